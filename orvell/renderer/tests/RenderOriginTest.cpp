// The rendering origin: where it lies for a camera and a scene's bounds, its steps, and the
// centres meshes and curves modelled far are rebased about.

#include <orvell/renderer/RenderOrigin.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace Orvell
{
namespace
{
void expectPoint(const RenderPoint& p, double x, double y, double z, const char* what)
{
    EXPECT_EQ(p.x, x) << what;
    EXPECT_EQ(p.y, y) << what;
    EXPECT_EQ(p.z, z) << what;
}

TEST(RenderOrigin, StepsArePowersOfTwoBelowTheMagnitude)
{
    const struct
    {
        double magnitude, step;
    } rows[] = {{1.0, 1.0 / 64}, {1024.0, 16.0}, {2047.0, 16.0}, {2048.0, 32.0}, {1e5, 1024.0}, {1.5e5, 2048.0}};
    for (const auto& row : rows)
        EXPECT_EQ(renderOriginStep(row.magnitude), row.step) << row.magnitude;
}

struct OriginRow
{
    const char* name;
    RenderPoint camera, lo, hi;
    RenderPoint origin;
};

TEST(RenderOrigin, FollowsTheBoundsPointNearestTheCamera)
{
    constexpr double inf = std::numeric_limits<double>::infinity();
    const OriginRow rows[] = {
        // Near the world's origin: the world's origin.
        {"unit scene at the origin", {0.0, 0.6, 1.3}, {-4, -1, -4}, {4, 1, 4}, {0, 0, 0}},
        {"camera and scene within 2^10", {1000.0, 500.0, -1000.0}, {990, 490, -1010}, {1010, 510, -990}, {0, 0, 0}},
        // A camera far from a unit scene at the origin: the scene's nearest point is near it.
        {"camera 1e5 from a scene at the origin", {0.0, 2.2e5, 1.2e5}, {-1, 0, -1}, {1, 1, 1}, {0, 0, 0}},
        // A unit scene at (1e5, 5e4, -1e5) seen from close by: its nearest point, to steps of 1024.
        {"unit scene at 1e5", {1e5, 5e4 + 0.6, -1e5 + 1.3}, {1e5 - 4, 5e4, -1e5 - 4}, {1e5 + 4, 5e4 + 1, -1e5 + 4},
         {100352.0, 50176.0, -100352.0}},
        // The camera inside the bounds: the camera itself, rounded.
        {"camera inside far bounds", {3000.3, -2500.7, 10.0}, {2000, -3000, -10}, {4000, -2000, 20},
         {3008.0, -2496.0, 0.0}},
        // No bounds (an empty scene's box, or one not finite): the camera.
        {"empty bounds", {5000.0, 0.0, 0.0}, {inf, inf, inf}, {-inf, -inf, -inf}, {4992.0, 0.0, 0.0}},
        {"bounds not finite", {0.0, 0.0, 3e4}, {0, 0, -inf}, {1, 1, 1}, {0.0, 0.0, 29952.0}},
    };
    for (const OriginRow& row : rows)
    {
        const RenderPoint o = renderOriginFor(row.camera, row.lo, row.hi);
        expectPoint(o, row.origin.x, row.origin.y, row.origin.z, row.name);
    }
}

TEST(RenderOrigin, SmallCameraMovesKeepTheOrigin)
{
    const RenderPoint lo = {1e5 - 1, 5e4, -1e5 - 1}, hi = {1e5 + 1, 5e4 + 1, -1e5 + 1};
    const RenderPoint first = renderOriginFor({1e5, 5e4 + 2, -1e5 + 3}, lo, hi);
    for (const double d : {0.01, 0.5, 3.0, 20.0})
    {
        const RenderPoint moved = renderOriginFor({1e5 + d, 5e4 + 2 + d, -1e5 + 3 - d}, lo, hi);
        expectPoint(moved, first.x, first.y, first.z, "the camera moved a little");
    }
}

// A point of a unit scene at 1e5 less the origin is the float of its coordinate less the origin,
// exactly: the subtraction the engine sees loses nothing.
TEST(RenderOrigin, SubtractionsNearTheOriginAreExact)
{
    const RenderPoint o = renderOriginFor({1e5, 5e4, -1e5}, {1e5 - 2, 5e4 - 2, -1e5 - 2}, {1e5 + 2, 5e4 + 2, -1e5 + 2});
    for (const float v : {1e5f - 1.9f, 1e5f + 0.007f, 1e5f + 1.3f, 99999.992f})
    {
        const double d = double(v) - o.x;
        EXPECT_EQ(double(float(d)), d) << v;
        EXPECT_EQ(double(float(d)) + o.x, double(v)) << v;
    }
    EXPECT_EQ(double(float(o.x)), o.x);
    EXPECT_EQ(double(float(o.y)), o.y);
    EXPECT_EQ(double(float(o.z)), o.z);
}

TEST(RenderOrigin, MeshesModelledNearTheirOriginKeepTheirData)
{
    expectPoint(rebaseCentre({-1, -1, -1}, {1, 1, 1}), 0, 0, 0, "a unit mesh");
    expectPoint(rebaseCentre({-1000, 0, 0}, {1000, 1, 1}), 0, 0, 0, "a wide mesh about its origin");
    expectPoint(rebaseCentre({1e5 - 4, 5e4, -1e5 - 4}, {1e5 + 4, 5e4 + 1, -1e5 + 4}), 100352.0, 50176.0, -100352.0,
                "a floor modelled at 1e5");
}

// Points given 'stride' bytes apart, x, y, z first in each, the rest of each record filled with
// a value no coordinate has.
std::vector<unsigned char> strided(const std::vector<float>& xyz, std::size_t stride)
{
    std::vector<unsigned char> bytes(xyz.size() / 3 * stride, 0xEE);
    for (std::size_t i = 0; i < xyz.size() / 3; ++i)
        std::memcpy(bytes.data() + i * stride, &xyz[3 * i], 3 * sizeof(float));
    return bytes;
}

TEST(RenderOrigin, PointsModelledFarAreRebasedExactly)
{
    const struct
    {
        const char* name;
        std::vector<float> xyz;
        std::size_t stride;
        // The centre expected; (0, 0, 0): not rebased.
        double cx, cy, cz;
    } cases[] = {
        {"unit points about their origin", {-0.5f, 0.0f, 0.3f, 0.5f, 0.25f, -0.3f}, 12, 0, 0, 0},
        {"blades at 1e5", {1e5f - 0.15f, 5e4f, -1e5f + 0.1f, 1e5f + 0.12f, 5e4f + 0.25f, -1e5f - 0.09f}, 12,
         100352.0, 50176.0, -100352.0},
        // Records of 14 bytes: every point but the first lies off a float's alignment.
        {"points at 1e5 in longer records",
         {1e5f - 1.9f, 5e4f - 0.7f, -1e5f, 1e5f + 1.3f, 5e4f + 0.7f, -1e5f + 0.007f, 99999.992f, 5e4f, -1e5f}, 14,
         100352.0, 50176.0, -100352.0},
        // 0.3 less a centre near 1e5 does not round back to 0.3 in float.
        {"a strip from near its origin out to 2e5", {0.3f, 0.1f, 0.0f, 2e5f, 1.1f, 0.0f}, 12, 0, 0, 0},
    };
    for (const auto& c : cases)
    {
        const std::vector<unsigned char> bytes = strided(c.xyz, c.stride);
        std::vector<float> rebased = {1.0f};
        const RenderPoint centre = rebasePoints(bytes.data(), c.xyz.size() / 3, c.stride, rebased);
        expectPoint(centre, c.cx, c.cy, c.cz, c.name);
        if (c.cx == 0.0 && c.cy == 0.0 && c.cz == 0.0)
        {
            EXPECT_TRUE(rebased.empty()) << c.name;
            continue;
        }
        ASSERT_EQ(rebased.size(), c.xyz.size()) << c.name;
        const double at[3] = {centre.x, centre.y, centre.z};
        for (std::size_t k = 0; k < c.xyz.size(); ++k)
        {
            EXPECT_EQ(double(rebased[k]), double(c.xyz[k]) - at[k % 3]) << c.name << ", coordinate " << k;
            // Within the centre's step (1024 at 1e5) of it.
            EXPECT_LT(std::fabs(rebased[k]), 1024.0f) << c.name << ", coordinate " << k;
        }
    }
    std::vector<float> rebased;
    expectPoint(rebasePoints(nullptr, 3, 12, rebased), 0, 0, 0, "no points");
    const float one[3] = {1e5f, 0.0f, 0.0f};
    expectPoint(rebasePoints(one, 1, 8, rebased), 0, 0, 0, "records shorter than a point");
    EXPECT_TRUE(rebased.empty());
}
}  // namespace
}  // namespace Orvell
