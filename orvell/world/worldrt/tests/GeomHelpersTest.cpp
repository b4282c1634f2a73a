/*
 * Checks the segment-triangle and segment-box tests on hand-computed cases. The triangle function
 * returns the hit's fraction along the segment, or -1 for no hit, and fills barycentric weights
 * when given a place for them. One test swaps the global light services table and puts it back,
 * since the table outlives the test.
 */
#include <orvell/light/LightServices.h>
#include <orvell/world/worldrt/GeomHelpers.h>

#include <gtest/gtest.h>

using namespace Orvell;

TEST(RayTriangleIntersect, HitsMissesAndEdges)
{
    const float4 a(0, 0, 0, 0), b(2, 0, 0, 0), c(0, 2, 0, 0);
    float4 w;
    // Segment from z = 4 to z = -4 through (0.5, 0.5): halfway.
    float t = rayTriangleIntersect(a, b, c, float4(0.5f, 0.5f, 4, 0), float4(0.5f, 0.5f, -4, 0), 0.0f, &w);
    EXPECT_FLOAT_EQ(t, 0.5f);
    // The weights belong to a, b, c in that order: 0.5 * a + 0.25 * b + 0.25 * c = (0.5, 0.5).
    EXPECT_FLOAT_EQ(w.x, 0.5f);
    EXPECT_FLOAT_EQ(w.y, 0.25f);
    EXPECT_FLOAT_EQ(w.z, 0.25f);
    // Exactly on the edge b-c: inclusive.
    EXPECT_FLOAT_EQ(rayTriangleIntersect(a, b, c, float4(1, 1, 1, 0), float4(1, 1, -1, 0), 0.0f, nullptr), 0.5f);
    // Outside, and inside only with a margin.
    EXPECT_EQ(rayTriangleIntersect(a, b, c, float4(1.1f, 1, 1, 0), float4(1.1f, 1, -1, 0), 0.0f, nullptr), -1.0f);
    // The weights here are -0.05, 0.55 and 0.5, so a margin of 0.1 admits the negative one.
    EXPECT_FLOAT_EQ(rayTriangleIntersect(a, b, c, float4(1.1f, 1, 1, 0), float4(1.1f, 1, -1, 0), 0.1f, nullptr), 0.5f);
    // The sign of t is not tested: the plane behind the segment start.
    EXPECT_FLOAT_EQ(rayTriangleIntersect(a, b, c, float4(0.5f, 0.5f, 1, 0), float4(0.5f, 0.5f, 2, 0), 0.0f, nullptr),
                    -1.0f);
    EXPECT_FLOAT_EQ(rayTriangleIntersect(a, b, c, float4(0.5f, 0.5f, 2, 0), float4(0.5f, 0.5f, 1, 0), 0.0f, nullptr),
                    2.0f);
    // Parallel to the plane.
    EXPECT_EQ(rayTriangleIntersect(a, b, c, float4(0.5f, 0.5f, 0, 0), float4(1.5f, 0.5f, 0, 0), 0.0f, nullptr), -1.0f);
}

TEST(RayTriangleIntersect, InstalledAsTheLightsFaceTest)
{
    LightServices before = getLightServices();
    LightServices s = {};
    s.getAverageRadiance = [](const LightBase*) { return float4(1.0f); };
    setLightServices(s);
    installCpuTracerLightServices();
    EXPECT_EQ(getLightServices().rayTriangleIntersect, &rayTriangleIntersect);
    // Installing must fill in its own entry and keep the callback set before it.
    EXPECT_NE(getLightServices().getAverageRadiance, nullptr);
    setLightServices(before);
}

TEST(IntersectAabb, SegmentAgainstBox)
{
    const Aabb box(float4(1, 1, 1, 0), float4(2, 2, 2, 0));
    struct Case
    {
        float4 s, e;
        bool hit;
    } cases[] = {
        {float4(0, 1.5f, 1.5f, 0), float4(3, 1.5f, 1.5f, 0), true},
        {float4(0, 1.5f, 1.5f, 0), float4(0.9f, 1.5f, 1.5f, 0), false},  // ends before the box
        {float4(2.5f, 1.5f, 1.5f, 0), float4(4, 1.5f, 1.5f, 0), false},  // starts after it
        {float4(1.5f, 1.5f, 1.5f, 0), float4(1.6f, 1.5f, 1.6f, 0), true},  // inside
        {float4(0, 0, 0, 0), float4(3, 3, 3, 0), true},
        {float4(0, 3, 0, 0), float4(3, 3, 3, 0), false},
    };
    for (const Case& c : cases)
    {
        // An axis without movement divides by zero, so the box test must cope with an infinite
        // inverse. The last case stays at y = 3, outside 1 to 2, and misses although x and z cross
        // the box.
        const float4 inv = float4(1.0f) / (c.e - c.s);
        EXPECT_EQ(intersectAabb(box, c.s, c.e, inv), c.hit) << c.s.x << "," << c.s.y << "," << c.s.z;
    }
}
