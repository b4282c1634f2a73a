#include "ClTestEnvironment.h"

#include <orvell/ClKernels/host/CameraKernel.h>
#include <orvell/framebuffer/FrameBuffer.h>
#include <orvell/scene/Scene.h>
#include <orvell/shape/TransformNode.h>
#include <orvell/world/worldrt/HitCorners.h>
#include <orvell/world/worldrt/HitQueries.h>
#include <orvell/world/worldrt/RandomNumbers.h>
#include <orvell/world/worldrt/RtEmbree.h>
#include <orvell/world/worldrt/WorldRT.h>
#include <orvellcommon/base/Assert.h>
#include <orvellcommon/base/memory/Allocator.h>
#include <orvellcommon/base/thread/ThreadPool.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

using namespace Orvell;

namespace
{
const float4 kQuad[4] = {float4(0, 0, 0, 0), float4(1, 0, 0, 0), float4(1, 1, 0, 0), float4(0, 1, 0, 0)};
const u32 kQuadIdx[4] = {0, 1, 2, 3};
const float4 kTri[3] = {float4(0, 0, 0, 0), float4(1, 0, 0, 0), float4(0, 1, 0, 0)};
const u32 kTriIdx[4] = {0, 1, 2, 2};

TransformNode placement(const float4& t, const Quaternion& r, const float4& s)
{
    TransformNode n(0, "shape", 0);
    n.setTranslation(t);
    n.setRotation(r);
    n.setScale(s);
    n.setLinearMotion(float4(0.0f));
    n.setAngularMotion(float4(0.0f));
    n.setScaleMotion(float4(0.0f));
    return n;
}

TransformNode identity() { return placement(float4(0.0f), qtGetIdentity(), float4(1, 1, 1, 0)); }

// p placed by the row-major 3x4 matrix m.
float4 transformed(const float m[12], const float4& p)
{
    return float4(m[0] * p.x + m[1] * p.y + m[2] * p.z + m[3], m[4] * p.x + m[5] * p.y + m[6] * p.z + m[7],
                  m[8] * p.x + m[9] * p.y + m[10] * p.z + m[11], 0.0f);
}

Ray down(float x, float y, float z = 1.0f, float time = 0.0f)
{
    return makeRay(make_float3(x, y, z), make_float3(0, 0, -1), 0.0f, 100.0f, time);
}

// One sub-scene per entry, each placed once: a static one in world space unless inWorld is false.
struct SceneBuilder
{
    explicit SceneBuilder(RtEmbree& a, u64 n, bool inWorld = true) : alg(a)
    {
        alg.m_meshesInWorld = inWorld;
        alg.beginSceneBuild(n);
    }
    void quad(u64 i, const float4* v, u32 nv, const u32* idx, u32 nq, const TransformNode& node, u32 mask = ~0u,
              float exposure = 1.0f)
    {
        RTCScene sub = alg.buildQuadMeshScene(i, v, nv, idx, nq);
        alg.m_shapeIdx[i] = alg.createInstance(sub, node, exposure, mask);
    }
    RtEmbree& alg;
};
}  // namespace

TEST(RtEmbreeGeometry, TransformMatrixIsTranslationRotationScale)
{
    float m[12];
    makeTransformMatrix(float4(2, 3, 4, 0), qtSet(float4(0, 0, 1, 0), float(M_PI / 2)), float4(5, 6, 7, 0), m);
    const float expect[12] = {0, -3, 0, 5, 2, 0, 0, 6, 0, 0, 4, 7};
    for (int i = 0; i < 12; ++i)
        EXPECT_NEAR(m[i], expect[i], 1e-6f) << i;
}

TEST(RtEmbreeGeometry, MotionStepCounts)
{
    float step, sign;
    EXPECT_EQ(RtEmbree::motionSteps(1.0f, 1.0f, &step, &sign), 6);
    EXPECT_NEAR(step, 0.2f, 1e-6f);
    EXPECT_EQ(sign, 1.0f);
    EXPECT_EQ(RtEmbree::motionSteps(0.0f, 1.0f, &step, &sign), 2);
    EXPECT_EQ(sign, 0.0f);
    EXPECT_EQ(RtEmbree::motionSteps(-0.1f, 1.0f, &step, &sign), 2);
    EXPECT_NEAR(step, 0.1f, 1e-6f);
    EXPECT_EQ(sign, -1.0f);

    // A turn that is not finite (or whose product with the exposure is not) turns nothing; a very
    // large one takes the caster's largest number of time steps.
    const float inf = std::numeric_limits<float>::infinity();
    const struct
    {
        float angle, exposure;
    } still[] = {{std::numeric_limits<float>::quiet_NaN(), 1.0f}, {inf, 1.0f}, {-inf, 1.0f}, {1e30f, 1e30f}};
    for (const auto& c : still)
    {
        step = sign = -1.0f;
        EXPECT_EQ(RtEmbree::motionSteps(c.angle, c.exposure, &step, &sign), 2) << c.angle << " " << c.exposure;
        EXPECT_EQ(step, 0.0f);
        EXPECT_EQ(sign, 0.0f);
    }
    EXPECT_EQ(RtEmbree::motionSteps(-1e30f, 1.0f, &step, &sign), RTC_MAX_TIME_STEP_COUNT);
    EXPECT_FLOAT_EQ(step, 1e30f / float(RTC_MAX_TIME_STEP_COUNT - 1));
    EXPECT_EQ(sign, -1.0f);
    EXPECT_EQ(RtEmbree::motionSteps(0.19634955f * 200.0f, 1.0f, &step, &sign), RTC_MAX_TIME_STEP_COUNT);
}

// The two ways a static mesh is placed: world-space triangles in the top-level scene, or an
// instance of the mesh's own scene. Hits read the same either way.
class RtEmbreePlacement : public testing::TestWithParam<bool>
{
};
INSTANTIATE_TEST_SUITE_P(Meshes, RtEmbreePlacement, testing::Bool(), [](const testing::TestParamInfo<bool>& info) {
    return std::string(info.param ? "InWorld" : "Instanced");
});

// Quad (u, v) and the second-triangle convention against hand-computed hits.
TEST_P(RtEmbreePlacement, QuadAndTriangleParametrisation)
{
    RtEmbree alg(false);
    SceneBuilder b(alg, 2, GetParam());
    b.quad(0, kQuad, 4, kQuadIdx, 1, identity());
    b.quad(1, kTri, 3, kTriIdx, 1, placement(float4(0, 0, -5, 0), qtGetIdentity(), float4(1, 1, 1, 0)));
    alg.endSceneBuild();

    // The face goes to the library from its corner 1: (u, v) = (y, 1 - x) on the unit square, and
    // the second triangle (3, 0, 2) lies above the diagonal from corner 0 to corner 2 (y > x).
    struct Case
    {
        float x, y;
        bool second;
    } cases[] = {{0.25f, 0.5f, true}, {0.75f, 0.5f, false}, {0.1f, 0.9f, true}, {0.9f, 0.8f, false}};
    for (const Case& c : cases)
    {
        Ray r = down(c.x, c.y);
        alg.intersect(r);
        ASSERT_TRUE(hasHit(r));
        EXPECT_EQ(r.instID, alg.m_shapeIdx[0]);
        EXPECT_EQ(r.primID, 0u);
        EXPECT_NEAR(r.tfar, 1.0f, 1e-6f);
        EXPECT_NEAR(r.u, c.y, 1e-5f);
        EXPECT_NEAR(r.v, 1.0f - c.x, 1e-5f);
        EXPECT_EQ(isSecondTriangle(r), c.second);
        // The selected corners rebuild the hit point.
        const HitCorners hc = selectHitCorners(r.u, r.v);
        const float4 p = interpolateCorners(hc, kQuad[hc.m_corner[0]], kQuad[hc.m_corner[1]], kQuad[hc.m_corner[2]]);
        EXPECT_NEAR(p.x, c.x, 1e-5f);
        EXPECT_NEAR(p.y, c.y, 1e-5f);
        // Counter-clockwise seen from +z: the record's normal points to -z.
        EXPECT_LT(r.Ng[2], 0.0f);
        EXPECT_NEAR(r.Ng[0], 0.0f, 1e-6f);
    }
    const HitCorners q = selectHitCorners(0.75f, 0.5f);
    EXPECT_EQ(q.m_corner[0], 3);
    EXPECT_EQ(q.m_corner[1], 0);
    EXPECT_EQ(q.m_corner[2], 2);
    EXPECT_FLOAT_EQ(q.m_u, 0.25f);
    EXPECT_FLOAT_EQ(q.m_v, 0.5f);
    const HitCorners first = selectHitCorners(0.25f, 0.5f);
    EXPECT_EQ(first.m_corner[0], 1);
    EXPECT_EQ(first.m_corner[1], 2);
    EXPECT_EQ(first.m_corner[2], 0);

    // The triangle stored as (a, b, c, c): u + v <= 1 and corners 1, 2, 0.
    alg.beginSceneBuild(1);
    b.quad(0, kTri, 3, kTriIdx, 1, identity());
    alg.endSceneBuild();
    for (float x : {0.2f, 0.45f, 0.05f})
    {
        Ray r = down(x, 0.5f - x / 2);
        alg.intersect(r);
        ASSERT_TRUE(hasHit(r));
        EXPECT_LE(r.u + r.v, 1.0f);
        const HitCorners hc = selectHitCorners(r.u, r.v);
        EXPECT_EQ(hc.m_corner[2], 0);
        const float4 p = interpolateCorners(hc, kTri[hc.m_corner[0]], kTri[hc.m_corner[1]], kTri[hc.m_corner[2]]);
        EXPECT_NEAR(p.x, x, 1e-5f);
        EXPECT_NEAR(p.y, 0.5f - x / 2, 1e-5f);
    }
    Ray miss = down(0.8f, 0.8f);
    alg.intersect(miss);
    EXPECT_FALSE(hasHit(miss));
    EXPECT_EQ(miss.instID, INVALID_GEOMETRY_ID);
    EXPECT_EQ(miss.geomID, INVALID_GEOMETRY_ID);
}

// A quad that is not flat is the two triangles either side of its diagonal from corner 0 to
// corner 2, as on the OpenCL path and in the engine's other face tests: with corner 3 raised to
// z = 1 the half below that diagonal is z = 0, the other the plane z = y - x (the other diagonal
// would give z = y there). The selected corners rebuild the hit point on both halves.
TEST_P(RtEmbreePlacement, BentQuadIsSplitAlongTheDiagonalFromCornerZero)
{
    const float4 bent[4] = {float4(0, 0, 0, 0), float4(1, 0, 0, 0), float4(1, 1, 0, 0), float4(0, 1, 1, 0)};
    RtEmbree alg(false);
    SceneBuilder b(alg, 1, GetParam());
    b.quad(0, bent, 4, kQuadIdx, 1, identity());
    alg.endSceneBuild();
    const struct
    {
        float x, y, z;
    } cases[] = {{0.75f, 0.25f, 0.0f}, {0.25f, 0.75f, 0.5f}, {0.1f, 0.6f, 0.5f}, {0.6f, 0.9f, 0.3f}};
    for (const auto& c : cases)
    {
        Ray r = down(c.x, c.y, 2.0f);
        alg.intersect(r);
        ASSERT_TRUE(hasHit(r)) << c.x << " " << c.y;
        EXPECT_NEAR(2.0f - r.tfar, c.z, 1e-5f) << c.x << " " << c.y;
        const HitCorners hc = selectHitCorners(r.u, r.v);
        const float4 p = interpolateCorners(hc, bent[hc.m_corner[0]], bent[hc.m_corner[1]], bent[hc.m_corner[2]]);
        EXPECT_NEAR(p.x, c.x, 1e-5f);
        EXPECT_NEAR(p.y, c.y, 1e-5f);
        EXPECT_NEAR(p.z, c.z, 1e-5f);
    }
}

// A mesh rotated 90 degrees about x, scaled by 2 and moved: the hit comes back in world distance
// with the normal in the object space of the mesh.
TEST_P(RtEmbreePlacement, HitKeepsObjectSpaceNormal)
{
    RtEmbree alg(false);
    SceneBuilder b(alg, 1, GetParam());
    b.quad(0, kQuad, 4, kQuadIdx, 1,
           placement(float4(5, 0, 0, 0), qtSet(float4(1, 0, 0, 0), float(M_PI / 2)), float4(2, 2, 2, 0)));
    alg.endSceneBuild();
    // Object (0.25, 0.5, 0) lies at world (5.5, 0, 1).
    Ray r = makeRay(make_float3(5.5f, 3.0f, 1.0f), make_float3(0, -1, 0), 0.0f, 100.0f, 0.0f);
    alg.intersect(r);
    ASSERT_TRUE(hasHit(r));
    EXPECT_NEAR(r.tfar, 3.0f, 1e-5f);
    // (u, v) = (y, 1 - x) of the object point (the quad goes in from its corner 1).
    EXPECT_NEAR(r.u, 0.5f, 1e-5f);
    EXPECT_NEAR(r.v, 0.75f, 1e-5f);
    EXPECT_NEAR(r.Ng[0], 0.0f, 1e-5f);
    EXPECT_NEAR(r.Ng[1], 0.0f, 1e-5f);
    EXPECT_LT(r.Ng[2], 0.0f);
}

// A mesh placed twice, once in world space and once as an instance of its scene (the placing of
// each chosen by the order and the switch). Rays shifted with the placement meet both alike: same
// face, (u, v), distance and object-space normal.
TEST(RtEmbreeQuery, WorldSpaceAndInstancedPlacementsHitAlike)
{
    // A unit cube with one corner pulled out (bent quads) and one side as two triangles.
    const float4 v[8] = {float4(0, 0, 0, 0), float4(1, 0, 0, 0), float4(0, 1, 0, 0), float4(1, 1, 0, 0),
                         float4(0, 0, 1, 0), float4(1, 0, 1, 0), float4(0, 1, 1, 0), float4(1.2f, 1.1f, 1.3f, 0)};
    const u32 faces[] = {0, 2, 3, 1, 4, 5, 7, 6, 0, 1, 5, 4, 2, 6, 7, 3, 0, 4, 6, 6, 0, 6, 2, 2, 1, 3, 7, 5};
    const Quaternion turn = qtSet(normalize3(float4(0.3f, 0.8f, 0.52f, 0)), 0.7f);
    const float4 scale(2.5f, 0.75f, 1.5f, 0), at(3, -2, 5, 0), shift(20, 0, 0, 0);
    RtEmbree alg(false);
    alg.beginSceneBuild(2);
    RTCScene sub = alg.buildQuadMeshScene(0, v, 8, faces, 7);
    alg.m_shapeIdx[0] = alg.createInstance(sub, placement(at, turn, scale), 1.0f, ~0u);
    alg.m_meshesInWorld = false;
    alg.m_shapeIdx[1] = alg.createInstance(sub, placement(at + shift, turn, scale), 1.0f, ~0u);
    alg.endSceneBuild();
    float m[12];
    makeTransformMatrix(scale, turn, at, m);

    std::mt19937 rng(5);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    int hits = 0;
    for (int n = 0; n < 2000; ++n)
    {
        // From a point outside towards a point inside the mesh.
        const float4 q =
            transformed(m, float4(0.1f + 0.8f * u(rng), 0.1f + 0.8f * u(rng), 0.1f + 0.8f * u(rng), 0));
        const float4 d = normalize3(float4(u(rng) - 0.5f, u(rng) - 0.5f, u(rng) - 0.5f, 0));
        const float4 o = q - d * 8.0f;
        Ray a = makeRay(make_float3(o.x, o.y, o.z), make_float3(d.x, d.y, d.z), 0.0f, 100.0f, 0.0f);
        Ray b = makeRay(make_float3(o.x + shift.x, o.y, o.z), make_float3(d.x, d.y, d.z), 0.0f, 100.0f, 0.0f);
        alg.intersect(a);
        alg.intersect(b);
        ASSERT_TRUE(hasHit(a) && hasHit(b)) << n;
        ++hits;
        EXPECT_EQ(a.instID, alg.m_shapeIdx[0]);
        EXPECT_EQ(b.instID, alg.m_shapeIdx[1]);
        EXPECT_EQ(a.geomID, b.geomID);
        EXPECT_EQ(a.primID, b.primID) << n;
        EXPECT_NEAR(a.tfar, b.tfar, 1e-4f) << n;
        EXPECT_NEAR(a.u, b.u, 1e-4f) << n;
        EXPECT_NEAR(a.v, b.v, 1e-4f) << n;
        const float4 na = normalize3(float4(a.Ng[0], a.Ng[1], a.Ng[2], 0));
        const float4 nb = normalize3(float4(b.Ng[0], b.Ng[1], b.Ng[2], 0));
        EXPECT_GT(dot3F4(na, nb), 0.99999f) << n;
    }
    EXPECT_EQ(hits, 2000);
}

// A small mesh's repeated placement is met exactly as the same placement alone in a scene, bit for
// bit: a scene showing a mesh through an instance renders as one that places the mesh there.
TEST(RtEmbreeQuery, RepeatedPlacementHitsAsAPlacementAlone)
{
    const Quaternion turn = qtSet(normalize3(float4(0.2f, 0.9f, 0.4f, 0)), 1.3f);
    const TransformNode far = placement(float4(100000, 0, 0, 0), qtGetIdentity(), float4(1, 1, 1, 0));
    const TransformNode here = placement(float4(0.3f, -0.2f, -1.7f, 0), turn, float4(1.5f, 0.5f, 2.0f, 0));
    RtEmbree twice(false), alone(false);
    SceneBuilder a(twice, 2);
    RTCScene sub = twice.buildQuadMeshScene(0, kQuad, 4, kQuadIdx, 1);
    twice.m_shapeIdx[0] = twice.createInstance(sub, far, 1.0f, ~0u);
    twice.m_shapeIdx[1] = twice.createInstance(sub, here, 1.0f, ~0u);
    twice.endSceneBuild();
    SceneBuilder b(alone, 1);
    b.quad(0, kQuad, 4, kQuadIdx, 1, here);
    alone.endSceneBuild();

    float m[12];
    makeTransformMatrix(here.getScale(), here.getRotation(), here.getTranslation(), m);
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    int hits = 0;
    for (int n = 0; n < 4000; ++n)
    {
        // Towards a point of the placed quad (or just beside it), from either side.
        const float4 q = transformed(m, float4(0.5f + 0.6f * u(rng), 0.5f + 0.6f * u(rng), 0, 0));
        const float4 d = normalize3(float4(u(rng), u(rng), u(rng), 0));
        const float4 p = q - d * 5.0f;
        Ray r1 = makeRay(make_float3(p.x, p.y, p.z), make_float3(d.x, d.y, d.z), 0.0f, 100.0f, 0.0f);
        Ray r2 = r1;
        twice.intersect(r1);
        alone.intersect(r2);
        ASSERT_EQ(hasHit(r1), hasHit(r2)) << n;
        if (!hasHit(r1))
            continue;
        ++hits;
        EXPECT_EQ(twice.m_shapeIdxReverse[r1.instID], 1u);
        EXPECT_EQ(r1.tfar, r2.tfar) << n;
        EXPECT_EQ(r1.u, r2.u) << n;
        EXPECT_EQ(r1.v, r2.v) << n;
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ(r1.Ng[k], r2.Ng[k]) << n;
    }
    EXPECT_GT(hits, 1000);
}

// A quad modelled 1e4 from the origin and placed back there, met from 1e4 above (a far camera):
// the hit's corners are those the cast met, in world space, on both triangles; what bounds their
// rounding is their world coordinates for a mesh placed in world space (cast as placed), their own
// coordinates at 1e4 carried through the placement for an instance. The hit point from the ray's
// length, off the quad by the length's rounding, is moved back onto it.
TEST_P(RtEmbreePlacement, HitCornersAreThoseTheCastMet)
{
    const float4 at(1e4f, 5e3f, -1e4f, 0.0f);
    float4 far[4];
    for (int k = 0; k < 4; ++k)
        far[k] = kQuad[k] + at;
    RtEmbree alg(false);
    SceneBuilder b(alg, 1, GetParam());
    b.quad(0, far, 4, kQuadIdx, 1, placement(at * -1.0f, qtGetIdentity(), float4(1, 1, 1, 0)));
    alg.endSceneBuild();
    const float eps = 1e-4f;
    for (const float2 xy : {float2{0.3f, 0.6f}, float2{0.8f, 0.7f}, float2{0.55f, 0.1f}})
    {
        Ray r = makeRay(make_float3(xy.x, xy.y, 1e4f), make_float3(0, 0, -1), 0.0f, 2e4f, 0.0f);
        alg.intersect(r);
        ASSERT_TRUE(hasHit(r)) << xy.x << " " << xy.y;
        float4 c[3], bound;
        ASSERT_TRUE(alg.hitCorners(r, true, c, &bound));
        for (int k = 0; k < 3; ++k)
        {
            EXPECT_EQ(c[k].z, 0.0f) << k;
            EXPECT_TRUE(c[k].x == 0.0f || c[k].x == 1.0f) << c[k].x;
            EXPECT_TRUE(c[k].y == 0.0f || c[k].y == 1.0f) << c[k].y;
        }
        // The point lies in the triangle of the corners given.
        const float4 e1 = c[1] - c[0], e2 = c[2] - c[0], q = float4(xy.x, xy.y, 0, 0) - c[0];
        const float z = e1.x * e2.y - e1.y * e2.x;
        const float w1 = (q.x * e2.y - q.y * e2.x) / z, w2 = (e1.x * q.y - e1.y * q.x) / z;
        EXPECT_TRUE(w1 >= 0.0f && w2 >= 0.0f && w1 + w2 <= 1.0f) << xy.x << " " << xy.y;
        if (GetParam())
        {
            EXPECT_EQ(bound.x, 1.0f);
            EXPECT_EQ(bound.y, 1.0f);
            EXPECT_EQ(bound.z, 0.0f);
        }
        else
        {
            EXPECT_FLOAT_EQ(bound.x, 1e4f + 1.0f);
            EXPECT_FLOAT_EQ(bound.y, 1.0f);
            EXPECT_FLOAT_EQ(bound.z, 1e4f);
        }
        float4 p = float4(r.org[0], r.org[1], r.org[2], 1.0f) + float4(r.dir[0], r.dir[1], r.dir[2], 0.0f) * r.tfar;
        float errorScale = 1e4f;
        ASSERT_TRUE(rebuildHitPoint(r, &alg, eps, p, errorScale));
        EXPECT_EQ(p.z, 0.0f);
        EXPECT_EQ(p.w, 1.0f);
        EXPECT_FLOAT_EQ(errorScale, GetParam() ? 1.0f : 1e4f + 1.0f);
    }
    // Met from near by: a mesh in world space keeps the point and the start's scale as they are.
    Ray r = down(0.3f, 0.6f);
    alg.intersect(r);
    ASSERT_TRUE(hasHit(r));
    float4 p = float4(0.3f, 0.6f, 1e-7f, 1.0f);
    float errorScale = 1.0f;
    EXPECT_EQ(rebuildHitPoint(r, &alg, eps, p, errorScale), !GetParam());
    EXPECT_EQ(p.z, GetParam() ? 1e-7f : 0.0f);
}

TEST_P(RtEmbreePlacement, MasksSelectShapes)
{
    RtEmbree alg(false);
    SceneBuilder b(alg, 2, GetParam());
    b.quad(0, kQuad, 4, kQuadIdx, 1, identity(), 8u);
    b.quad(1, kQuad, 4, kQuadIdx, 1, placement(float4(0, 0, -2, 0), qtGetIdentity(), float4(1, 1, 1, 0)), 2u);
    alg.endSceneBuild();
    struct Case
    {
        u32 mask;
        u32 shape;
        float t;
    } cases[] = {{8u, 0, 1.0f}, {2u, 1, 3.0f}, {~0u, 0, 1.0f}};
    for (const Case& c : cases)
    {
        Ray r = down(0.5f, 0.25f);
        setRayMask(r, c.mask);
        alg.intersect(r);
        ASSERT_TRUE(hasHit(r));
        EXPECT_EQ(alg.m_shapeIdxReverse[r.instID], c.shape);
        EXPECT_NEAR(r.tfar, c.t, 1e-5f);
    }
    Ray none = down(0.5f, 0.25f);
    setRayMask(none, 0x100u);
    alg.intersect(none);
    EXPECT_FALSE(hasHit(none));
}

TEST(RtEmbreeQuery, LinearMotionAndClampedTime)
{
    RtEmbree alg(false);
    SceneBuilder b(alg, 1);
    TransformNode moving = identity();
    moving.setLinearMotion(float4(2, 0, 0, 0));
    b.quad(0, kQuad, 4, kQuadIdx, 1, moving, ~0u, 1.0f);
    alg.endSceneBuild();
    struct Case
    {
        float x, time;
        bool hit;
    } cases[] = {{0.5f, 0.0f, true}, {2.5f, 0.0f, false}, {2.5f, 1.0f, true}, {0.5f, 1.0f, false},
                 {1.5f, 0.5f, true}, {2.5f, 7.0f, true},  {0.5f, -3.0f, true}, {0.5f, NAN, true}};
    for (const Case& c : cases)
    {
        Ray r = down(c.x, 0.5f, 1.0f, c.time);
        alg.intersect(r);
        EXPECT_EQ(hasHit(r), c.hit) << c.x << " at " << c.time;
    }
}

// Rays the library must not be handed (a coordinate past the casters' range or not a number, an
// extent that is not a number) meet nothing in either query; an infinite tfar and the largest
// castable coordinate are taken.
TEST(RtEmbreeQuery, UncastableRaysMeetNothing)
{
    RtEmbree alg(false);
    SceneBuilder b(alg, 1);
    b.quad(0, kQuad, 4, kQuadIdx, 1, identity());
    alg.endSceneBuild();
    struct Case
    {
        const char* name;
        float4 org, dir;
        float tnear, tfar;
        bool hit;
    } cases[] = {
        {"plain", float4(0.5f, 0.5f, 1, 0), float4(0, 0, -1, 0), 0.0f, 100.0f, true},
        {"infinite tfar", float4(0.5f, 0.5f, 1, 0), float4(0, 0, -1, 0), 0.0f, INFINITY, true},
        {"largest coordinate", float4(0.5f, 0.5f, 1, 0), float4(0, 0, -RAYCAST_MAX_COORDINATE, 0), 0.0f, 1.0f, true},
        {"NaN tnear", float4(0.5f, 0.5f, 1, 0), float4(0, 0, -1, 0), NAN, 100.0f, false},
        {"NaN tfar", float4(0.5f, 0.5f, 1, 0), float4(0, 0, -1, 0), 0.0f, NAN, false},
        {"NaN origin", float4(0.5f, NAN, 1, 0), float4(0, 0, -1, 0), 0.0f, 100.0f, false},
        {"infinite direction", float4(0.5f, 0.5f, 1, 0), float4(0, 0, -INFINITY, 0), 0.0f, 100.0f, false},
        {"origin past the range", float4(0.5f, 0.5f, 2e18f, 0), float4(0, 0, -1, 0), 0.0f, INFINITY, false},
        {"direction past the range", float4(0.5f, 0.5f, 1, 0), float4(0, 0, -2e18f, 0), 0.0f, 1.0f, false},
    };
    for (const Case& c : cases)
    {
        Ray r;
        alg.intersect(c.org, c.dir, c.tnear, c.tfar, 0.0f, ~0u, r);
        EXPECT_EQ(hasHit(r), c.hit) << c.name;
        EXPECT_EQ(alg.occluded(c.org, c.dir, c.tnear, c.tfar, 0.0f, ~0u), c.hit) << c.name;
    }
}

TEST(RtEmbreeQuery, AngularMotionTurnsTheInstance)
{
    RtEmbree alg(false);
    SceneBuilder b(alg, 1);
    // A thin bar along +x, turned about z by a quarter turn over the exposure.
    const float4 bar[4] = {float4(0.5f, -0.05f, 0, 0), float4(2, -0.05f, 0, 0), float4(2, 0.05f, 0, 0),
                           float4(0.5f, 0.05f, 0, 0)};
    TransformNode turning = identity();
    turning.setAngularMotion(float4(0, 0, 1, float(M_PI / 2)));
    b.quad(0, bar, 4, kQuadIdx, 1, turning, ~0u, 1.0f);
    alg.endSceneBuild();
    Ray start = down(1.5f, 0.0f, 1.0f, 0.0f);
    alg.intersect(start);
    EXPECT_TRUE(hasHit(start));
    Ray end = down(0.0f, 1.5f, 1.0f, 1.0f);
    alg.intersect(end);
    EXPECT_TRUE(hasHit(end));
    Ray half = down(1.5f * std::cos(float(M_PI / 4)), 1.5f * std::sin(float(M_PI / 4)), 1.0f, 0.5f);
    alg.intersect(half);
    EXPECT_TRUE(hasHit(half));
    Ray wrong = down(1.5f, 0.0f, 1.0f, 1.0f);
    alg.intersect(wrong);
    EXPECT_FALSE(hasHit(wrong));
}

namespace
{
// One straight segment along x from 0 to 3 (control points evenly spaced), fourth value 0..1.
std::vector<u8> straightSegment(float radius)
{
    std::vector<u8> rec(CurveUserData::SEGMENT_SIZE, 0);
    for (int k = 0; k < 4; ++k)
    {
        const half4 h = make_half4(float(k), 0.0f, 0.0f, float(k) / 3.0f);
        std::memcpy(rec.data() + 8 * k, &h, sizeof(h));
    }
    const half r(radius);
    std::memcpy(rec.data() + 36, &r, sizeof(r));
    return rec;
}
}  // namespace

TEST(RtEmbreeQuery, CurveHitsCopyTheInstanceAndHonourTheRay)
{
    RtEmbree alg(false);
    SceneBuilder b(alg, 2);
    b.quad(0, kQuad, 4, kQuadIdx, 1, placement(float4(10, 0, 0, 0), qtGetIdentity(), float4(1, 1, 1, 0)));
    const std::vector<u8> seg = straightSegment(0.5f);
    const Aabb box(float4(-0.5f, -0.5f, -0.5f, 0), float4(3.5f, 0.5f, 0.5f, 0));
    RTCScene sub = alg.buildCurveScene(1, seg.data(), &box, 1);
    alg.m_shapeIdx[1] = alg.createInstance(sub, placement(float4(0, 0, 1, 0), qtGetIdentity(), float4(1, 1, 1, 0)),
                                           1.0f, ~0u);
    alg.endSceneBuild();

    Ray r = makeRay(make_float3(1.6f, 0, 5), make_float3(0, 0, -1), 0.0f, 100.0f, 0.0f);
    alg.intersect(r);
    ASSERT_TRUE(hasHit(r));
    EXPECT_EQ(r.instID, alg.m_shapeIdx[1]);
    EXPECT_EQ(alg.m_shapeIdxReverse[r.instID], 1u);
    EXPECT_EQ(r.primID, 0u);
    EXPECT_NEAR(r.tfar, 3.5f, 1e-3f);
    EXPECT_NEAR(r.v, 1.6f / 3.0f, 2e-3f);
    EXPECT_NEAR(r.Ng[2], -1.0f, 1e-3f);

    // tfar bounds the search.
    Ray shortRay = makeRay(make_float3(1.6f, 0, 5), make_float3(0, 0, -1), 0.0f, 3.0f, 0.0f);
    alg.intersect(shortRay);
    EXPECT_FALSE(hasHit(shortRay));

    // A segment with a negative radius is never hit.
    alg.beginSceneBuild(1);
    const std::vector<u8> neg = straightSegment(-0.5f);
    sub = alg.buildCurveScene(0, neg.data(), &box, 1);
    alg.m_shapeIdx[0] = alg.createInstance(sub, identity(), 1.0f, ~0u);
    alg.endSceneBuild();
    Ray n = makeRay(make_float3(1.6f, 0, 5), make_float3(0, 0, -1), 0.0f, 100.0f, 0.0f);
    alg.intersect(n);
    EXPECT_FALSE(hasHit(n));
}

// A segment is stored about the shape's origin plus its group's offset: the callback takes the ray
// there, and a segment naming a group that was not given is refused.
TEST(RtEmbreeQuery, CurveSegmentsAreTestedAboutTheirGroup)
{
    RtEmbree alg(false);
    std::vector<u8> seg = straightSegment(0.5f);
    const u16 group = 1;
    std::memcpy(seg.data() + CurveUserData::GROUP_AT, &group, sizeof(group));
    const float4 groups[2] = {float4(0.0f), float4(10.0f, 0.0f, 0.0f, 0.0f)};
    const float4 origin(0.0f, 2.0f, 0.0f, 0.0f);
    const Aabb box(float4(9.5f, 1.5f, -0.5f, 0), float4(13.5f, 2.5f, 0.5f, 0));
    alg.beginSceneBuild(1);
    RTCScene sub = alg.buildCurveScene(0, seg.data(), &box, 1, origin, groups, 2);
    alg.m_shapeIdx[0] = alg.createInstance(sub, identity(), 1.0f, ~0u);
    alg.endSceneBuild();
    Ray r = makeRay(make_float3(11.6f, 2.0f, 5.0f), make_float3(0, 0, -1), 0.0f, 100.0f, 0.0f);
    alg.intersect(r);
    ASSERT_TRUE(hasHit(r));
    EXPECT_NEAR(r.tfar, 4.5f, 1e-3f);
    EXPECT_NEAR(r.v, 1.6f / 3.0f, 2e-3f);

    alg.beginSceneBuild(1);
    try
    {
        alg.buildCurveScene(0, seg.data(), &box, 1, origin, groups, 1);
        ADD_FAILURE() << "a segment of a group not given was taken";
    }
    catch (const Exception& e)
    {
        EXPECT_EQ(e.getCode(), 5);
    }
    alg.endSceneBuild();
}

// Curve records and sub-scenes go with each rebuild; nothing accumulates.
TEST(RtEmbreeGeometry, RebuildsReleaseCurveData)
{
    RtEmbree alg(false);
    const std::vector<u8> seg = straightSegment(0.5f);
    const Aabb box(float4(-0.5f, -0.5f, -0.5f, 0), float4(3.5f, 0.5f, 0.5f, 0));
    u64 blocks = 0;
    for (int round = 0; round < 5; ++round)
    {
        alg.beginSceneBuild(3);
        for (u64 i = 0; i < 3; ++i)
        {
            RTCScene sub = alg.buildCurveScene(i, seg.data(), &box, 1);
            alg.m_shapeIdx[i] = alg.createInstance(sub, identity(), 1.0f, ~0u);
        }
        alg.endSceneBuild();
        if (round == 1)
            blocks = MemCheckAllocator::getInstance()->getNumBlocks();
        if (round > 1)
        {
            EXPECT_EQ(MemCheckAllocator::getInstance()->getNumBlocks(), blocks);
        }
    }
}

TEST(RtEmbreeGeometry, ReverseTableSkipsShapesWithoutInstance)
{
    RtEmbree alg(false);
    alg.m_shapeIdx.resize(4);
    const u32 ids[4] = {1, INVALID_GEOMETRY_ID, 0, 2};
    for (int i = 0; i < 4; ++i)
        alg.m_shapeIdx[u64(i)] = ids[i];
    alg.buildShapeIdxReverse();
    EXPECT_EQ(alg.m_shapeIdxReverse[0], 2u);
    EXPECT_EQ(alg.m_shapeIdxReverse[1], 0u);
    EXPECT_EQ(alg.m_shapeIdxReverse[2], 3u);
}

TEST(RtEmbreeGeometry, OutOfRangeFaceIndexIsRefused)
{
    RtEmbree alg(false);
    alg.beginSceneBuild(1);
    const u32 bad[4] = {0, 1, 2, 9};
    EXPECT_OV_ERROR(alg.buildQuadMeshScene(0, kQuad, 4, bad, 1), 4);
    EXPECT_OV_ERROR(alg.buildQuadMeshScene(3, kQuad, 4, kQuadIdx, 1), 4);
}

// ---- render driver -------------------------------------------------------------------------

namespace
{
// Render driver over its own pool; each pixel of a taken row gets (1, x, y) per pass.
class DriverAlgorithm : public RtEmbree
{
public:
    explicit DriverAlgorithm(bool noPoolWait) : RtEmbree(noPoolWait), m_pool(3, 0) {}
    ThreadPool* getThreadPool() const override { return const_cast<ThreadPool*>(&m_pool); }
    bool isAbortRequested() const override { return m_abort.load(); }
    void clearAbortRequest() override { m_abort = false; }
    void renderImpl(CpuPtJobArgs& a) override
    {
        int row;
        while ((row = takeRow(a)) >= 0)
        {
            if (m_throwOnRow == row)
                OV_ASSERT(false, "test failure", 7);
            const int w = a.m_xRange.y - a.m_xRange.x;
            for (int x = a.m_xRange.x; x < a.m_xRange.y; ++x)
            {
                float4& p = (*a.m_tile)[u64(row - a.m_yRange.x) * u64(w) + u64(x - a.m_xRange.x)];
                p = p + float4(1.0f, float(x), float(row), 0.0f);
            }
            if (m_abortInPass == a.m_pass)
                m_abort = true;
        }
    }
    mutable ThreadPool m_pool;
    std::atomic<bool> m_abort{false};
    int m_throwOnRow = -1;
    int m_abortInPass = -1;
};

Array<float4>& sizedTile(Array<float4>& a, u64 n, const float4& v)
{
    a.resize(n);
    for (u64 i = 0; i < n; ++i)
        a[i] = v;
    return a;
}
}  // namespace

TEST(RtEmbreeDriver, PassesAccumulateAndCountSamples)
{
    for (bool noPoolWait : {false, true})
    {
        DriverAlgorithm alg(noPoolWait);
        Option option;
        option.m_iterations = 3;
        Array<float4> tile;
        sizedTile(tile, 6 * 5, float4(-1.0f));
        ASSERT_EQ(alg.render(make_int2(2, 8), make_int2(1, 6), make_int2(16, 16), &tile, &option), 0);
        for (int y = 1; y < 6; ++y)
            for (int x = 2; x < 8; ++x)
            {
                const float4& p = tile[u64(y - 1) * 6 + u64(x - 2)];
                EXPECT_EQ(p.x, 3.0f);
                EXPECT_EQ(p.y, 3.0f * x);
                EXPECT_EQ(p.z, 3.0f * y);
                EXPECT_EQ(p.w, 3.0f);
            }
        EXPECT_EQ(alg.m_frameCount, 3);
        EXPECT_EQ(alg.m_pendingJobs.load(), 0);
    }
}

TEST(RtEmbreeDriver, PreviewPatternSamplesOnePixelPerBlock)
{
    DriverAlgorithm alg(false);
    alg.setFrameCount(3);
    Option option;
    option.m_preview = 1;
    option.m_iterations = 2;
    Array<float4> tile;
    sizedTile(tile, 8 * 8, float4(0.0f));
    ASSERT_EQ(alg.render(make_int2(0, 8), make_int2(0, 8), make_int2(8, 8), &tile, &option), 0);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            EXPECT_EQ(tile[u64(y) * 8 + u64(x)].w, ((x % 4) + 4 * (y % 4) == 3) ? 2.0f : 0.0f) << x << "," << y;
    EXPECT_TRUE(alg.isPixelActive(16, 0, 0, &option));
}

TEST(RtEmbreeDriver, AbortReturns17AndLeavesTheTile)
{
    DriverAlgorithm alg(false);
    alg.m_abortInPass = 1;
    Option option;
    option.m_iterations = 3;
    Array<float4> tile;
    sizedTile(tile, 4 * 4, float4(7.0f));
    EXPECT_EQ(alg.render(make_int2(0, 4), make_int2(0, 4), make_int2(4, 4), &tile, &option), RENDER_STATUS_ABORTED);
    for (u64 i = 0; i < tile.getSize(); ++i)
        EXPECT_EQ(tile[i].x, 7.0f);
    EXPECT_EQ(alg.m_frameCount, 2);
    EXPECT_FALSE(alg.m_abort.load());
}

// A job that throws still counts down, so render returns, and the failure is raised with its code.
TEST(RtEmbreeDriver, FailingJobIsReportedAndDoesNotHang)
{
    for (bool noPoolWait : {false, true})
    {
        DriverAlgorithm alg(noPoolWait);
        alg.m_throwOnRow = 2;
        Option option;
        Array<float4> tile;
        sizedTile(tile, 4 * 4, float4(0.0f));
        EXPECT_OV_ERROR(alg.render(make_int2(0, 4), make_int2(0, 4), make_int2(4, 4), &tile, &option), 7);
        EXPECT_EQ(alg.m_pendingJobs.load(), 0);
        // The pool and the algorithm stay usable.
        alg.m_throwOnRow = -1;
        EXPECT_EQ(alg.render(make_int2(0, 4), make_int2(0, 4), make_int2(4, 4), &tile, &option), 0);
        EXPECT_EQ(tile[0].w, 1.0f);
    }
}

namespace
{
// A 16x8 frame of two 8x8 blocks for adaptive sampling, rendered once at the minimum sample count:
// the variance buffer's two luminance estimates agree in the left block and differ in the right.
struct TwoAdaptiveBlocks
{
    DriverAlgorithm alg{false};
    FrameBufferHostF4 variance;
    Option option;
    Array<float4> tile;

    int render()
    {
        variance.resize(16, 8);
        float4* v = variance.getPixels();
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 16; ++x)
                v[y * 16 + x] = x < 8 ? float4(1.0f, 2.0f, 2.0f, 4.0f) : float4(1.0f, 1.0f, 1.0f, 4.0f);
        option.m_aovs[AOV_VARIANCE] = &variance;
        option.m_asMinSpp = 4;
        option.m_asTileSize = 8;
        option.m_asThreshold = 0.01f;
        alg.setFrameCount(4);
        sizedTile(tile, 16 * 8, float4(0.0f));
        return alg.render(make_int2(0, 16), make_int2(0, 8), make_int2(16, 8), &tile, &option);
    }
};
}  // namespace

// Blocks whose two luminance estimates agree switch off once the minimum sample count is reached.
TEST(RtEmbreeDriver, AdaptiveSamplingSwitchesConvergedBlocksOff)
{
    TwoAdaptiveBlocks b;
    ASSERT_EQ(b.render(), 0);
    ASSERT_EQ(b.alg.m_blockVariance.getSize(), 2u);
    EXPECT_EQ(b.alg.m_blockVariance[0], 0.0f);
    EXPECT_NEAR(b.alg.m_blockVariance[1], 1.0f - std::pow(0.25f, 0.45454544f), 1e-5f);
    EXPECT_EQ(b.tile[0].w, 0.0f);
    EXPECT_EQ(b.tile[9].w, 1.0f);
    // Below the minimum sample count every pixel is active; without variance AOV as well.
    EXPECT_TRUE(b.alg.isPixelActive(3, 0, 0, &b.option));
    b.option.m_aovs[AOV_VARIANCE] = nullptr;
    EXPECT_TRUE(b.alg.isPixelActive(40, 0, 0, &b.option));
}

// A pass said to have every pixel active (the per-pixel question then skipped) skips none: the
// preview's interleaved passes and adaptive sampling with converged blocks, over frame counts
// around their limits.
TEST(RtEmbreeDriver, EveryPixelActiveOnlyWhereNoPixelIsSkipped)
{
    TwoAdaptiveBlocks b;
    ASSERT_EQ(b.render(), 0);
    int skipping = 0;
    for (int preview : {0, 1})
        for (bool withVariance : {false, true})
            for (int frame : {0, 3, 4, 15, 16, 40})
            {
                b.option.m_preview = preview;
                b.option.m_aovs[AOV_VARIANCE] = withVariance ? &b.variance : nullptr;
                bool all = true;
                for (int y = 0; y < 8; ++y)
                    for (int x = 0; x < 16; ++x)
                        all = all && b.alg.isPixelActive(frame, x, y, &b.option);
                skipping += all ? 0 : 1;
                if (RtEmbree::everyPixelActive(frame, b.option))
                    EXPECT_TRUE(all) << "preview " << preview << " variance " << withVariance << " frame " << frame;
                else
                    EXPECT_TRUE(preview == 1 || withVariance) << "frame " << frame;
            }
    // Both kinds of skip occur among the cases.
    EXPECT_GE(skipping, 4);
}

TEST(RtEmbreeDriver, SeedTableGrowsToLargerFrames)
{
    RtEmbree alg(false);
    EXPECT_EQ(alg.m_seedSize.x, 128);
    EXPECT_EQ(alg.m_seedSize.y, 128);
    const uint2 s = alg.getSeed(5, 7);
    const uint2 expect = makePixelSeed(2, uint2{5, 7});
    EXPECT_EQ(s.x, expect.x);
    EXPECT_EQ(s.y, expect.y);
    Option option;
    alg.prepare(make_int2(0, 1), make_int2(0, 1), make_int2(64, 64), &option);
    EXPECT_EQ(alg.m_seedSize.x, 128);
    alg.setSamplerType("random");
    alg.prepare(make_int2(0, 1), make_int2(0, 1), make_int2(200, 100), &option);
    EXPECT_EQ(alg.m_seedSize.x, 200);
    EXPECT_EQ(alg.m_seedSize.y, 100);
    EXPECT_EQ(alg.getSeed(150, 99).x, makePixelSeed(0, uint2{150, 99}).x);
}

// Through a world: the pool and the abort request come from the world's scene.
TEST(RtEmbreeDriver, SceneServicesThroughTheWorld)
{
    struct SceneAlgorithm : RtEmbree
    {
        SceneAlgorithm() : RtEmbree(false) {}
        void renderImpl(CpuPtJobArgs& a) override
        {
            int row;
            while ((row = takeRow(a)) >= 0)
            {
                (*a.m_tile)[u64(row - a.m_yRange.x) * u64(a.m_xRange.y - a.m_xRange.x)].x += 1.0f;
                if (a.m_pass == m_abortPass)
                    getWorld()->getScene()->requestAbort();
            }
        }
        int m_abortPass = -1;
    };
    ThreadPool pool(2, 0);
    Scene* scene = new Scene();
    scene->setThreadPool(&pool);
    WorldRT* world = new WorldRT();
    world->setScene(scene);
    auto* alg = new SceneAlgorithm();
    world->setAlgorithm(alg);
    FrameBufferHostF4 target;
    target.resize(4, 4);
    target.clear();
    Option option;
    option.m_iterations = 2;
    ASSERT_EQ(world->render(make_int2(0, 4), make_int2(0, 4), &target, &option), 0);
    EXPECT_EQ(target.getPixels()[4].x, 2.0f);
    EXPECT_EQ(target.getPixels()[4].w, 2.0f);
    alg->m_abortPass = 0;
    EXPECT_EQ(world->render(make_int2(0, 4), make_int2(0, 4), &target, &option), RENDER_STATUS_ABORTED);
    EXPECT_EQ(target.getPixels()[4].x, 2.0f);
    EXPECT_EQ(scene->isAbortRequested(), 0u);
    world->release();
    scene->release();
}
