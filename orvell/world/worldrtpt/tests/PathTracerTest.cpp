// The path integrator over a small scene of its own: a slab of absorbing medium between two
// see-through planes in front of a uniform environment transmits exp(-sigma_t d) per colour
// channel (within noise) on every path; camera misses, the transparent background, the recursion
// limit and medium samples that cannot be used.
#include <orvell/world/worldrtpt/PathTracer.h>

#include <orvell/scene/Scene.h>
#include <orvell/world/worldrtpt/LightSamplers.h>

#include "SlabScene.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace Orvell;
using namespace pttest;

namespace
{
// Traces rays through a small scene with tracePath and compares the pixel with values worked out
// by hand. cameraRay supplies the start, from the origin along +z, and some tests change its mask,
// origin or direction. The scene object holds switches that a test sets before tracing, and
// records the ray of an emission lookup for checking afterwards. Where nothing in the medium
// absorbs, one path gives the exact colour; the absorbing slab needs a mean over many.
PathRay cameraRay()
{
    PathRay r{};
    r.org = make_float4(0.f, 0.f, 0.f, 0.f);
    r.dir = make_float4(0.f, 0.f, 1.f, 0.f);
    r.tnear = 0.f;
    r.tfar = 1000.f;
    r.mask = kMaskCamera;
    // Zero from the initialisation above could be a real index, so -1 marks a ray that leaves no
    // surface.
    r.shape = -1;
    r.primitive = -1;
    return r;
}

bool isFinite4(const float4& v)
{
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z) && std::isfinite(v.w);
}
}  // namespace

TEST(PathTracer, AbsorbingSlabTransmitsExpMinusSigmaTD)
{
    UniformEnv env(2.f);
    SlabScene scene(&env, make_float4(0.5f, 1.f, 2.f, 0.f), make_float4(0.f, 0.f, 0.f, 0.f));
    Option option;
    option.m_maxRecursion = 8;
    SeededGenerator gen(21);
    const int n = 40000;
    double sum[3] = {0, 0, 0};
    for (int i = 0; i < n; ++i)
    {
        float4 pixel = make_float4(0.f, 0.f, 0.f, 1.f);
        tracePath(scene, cameraRay(), 0.f, option, &gen, pixel, 0);
        ASSERT_TRUE(isFinite4(pixel));
        EXPECT_EQ(pixel.w, 1.f);
        sum[0] += pixel.x;
        sum[1] += pixel.y;
        sum[2] += pixel.z;
    }
    const float sigma[3] = {0.5f, 1.f, 2.f};
    for (int c = 0; c < 3; ++c)
    {
        // The slab counts as one unit thick, so with radiance 2 the expected means are 2 exp(-0.5)
        // = 1.213, 2 exp(-1) = 0.736 and 2 exp(-2) = 0.271.
        const double expected = 2.0 * std::exp(-double(sigma[c]));
        EXPECT_NEAR(sum[c] / n, expected, 0.03 * expected) << "channel " << c;
    }
}

TEST(PathTracer, EmptySlabShowsTheEnvironment)
{
    UniformEnv env(1.5f);
    SlabScene scene(&env, make_float4(0.f, 0.f, 0.f, 0.f), make_float4(0.f, 0.f, 0.f, 0.f));
    Option option;
    SeededGenerator gen(3);
    float4 pixel = make_float4(0.f, 0.f, 0.f, 0.f);
    tracePath(scene, cameraRay(), 0.f, option, &gen, pixel, 0);
    EXPECT_FLOAT_EQ(pixel.x, 1.5f);
    EXPECT_FLOAT_EQ(pixel.z, 1.5f);
}

TEST(PathTracer, CameraMissAndTransparentBackground)
{
    UniformEnv env(1.f);
    SlabScene scene(&env, make_float4(0.f, 0.f, 0.f, 0.f), make_float4(0.f, 0.f, 0.f, 0.f));
    scene.m_planes = false;
    Option option;
    SeededGenerator gen(3);
    float4 pixel = make_float4(0.f, 0.f, 0.f, 0.f);
    tracePath(scene, cameraRay(), 0.f, option, &gen, pixel, 0);
    EXPECT_EQ(pixel.x, 1.f);
    option.m_transparentBackground = 1;
    // The 1 left by the trace before is cleared, so the 0 below is the work of this trace whether
    // the pixel is added to or overwritten.
    pixel = make_float4(0.f, 0.f, 0.f, 0.f);
    tracePath(scene, cameraRay(), 0.f, option, &gen, pixel, 0);
    EXPECT_EQ(pixel.x, 0.f);
    // A ray that is not a camera ray still sees the environment.
    PathRay reflected = cameraRay();
    reflected.mask = kMaskAny & ~kMaskCamera;
    tracePath(scene, reflected, 0.f, option, &gen, pixel, 0);
    EXPECT_EQ(pixel.x, 1.f);
}

TEST(PathTracer, HiddenLightLooksUpTheBackgroundAlongTheCameraRay)
{
    UniformEnv env(0.75f);
    // These coefficients would dim the background to a few thousandths over one unit; the
    // unchanged 0.75 below shows that the slab plays no part once the light is hidden.
    SlabScene scene(&env, make_float4(5.f, 5.f, 5.f, 0.f), make_float4(0.f, 0.f, 0.f, 0.f));
    scene.m_hide = true;
    Option option;
    SeededGenerator gen(3);
    float4 pixel = make_float4(0.f, 0.f, 0.f, 0.f);
    PathRay ray = cameraRay();
    // An origin and direction off the axis tell the camera's own ray from one restarted at the
    // plane that was hit.
    ray.org = make_float4(0.5f, -0.25f, 0.f, 0.f);
    ray.dir = normalize3(make_float4(0.1f, 0.2f, 1.f, 0.f));
    tracePath(scene, ray, 0.f, option, &gen, pixel, 0);
    EXPECT_EQ(pixel.x, 0.75f);
    EXPECT_EQ(scene.m_emissionRay.org.x, 0.5f);
    EXPECT_EQ(scene.m_emissionRay.org.y, -0.25f);
    EXPECT_EQ(scene.m_emissionRay.dir.y, ray.dir.y);
    EXPECT_FALSE(scene.m_emissionRay.hit);
}

TEST(PathTracer, DiagnosticViews)
{
    UniformEnv env(1.f);
    SlabScene scene(&env, make_float4(0.f, 0.f, 0.f, 0.f), make_float4(0.f, 0.f, 0.f, 0.f));
    SeededGenerator gen(3);
    // Stage 3 shows each normal component n as 0.5 n + 0.5, so (0, 0, -1) becomes (0.5, 0.5, 0).
    const struct
    {
        int stage;
        bool planes;
        float4 expected;
    } cases[] = {
        {3, true, make_float4(0.5f, 0.5f, 0.f, 0.f)},       // normal -z of the entry plane
        {5, true, make_float4(0.25f, 0.5f, 0.75f, 0.f)},    // material colour
        {3, false, make_float4(0.f, 0.f, 0.f, 0.f)},        // a miss ends the path black
        {300, true, make_float4(1.f, 1.f, 1.f, 0.f)},       // no view: normal rendering
    };
    for (const auto& c : cases)
    {
        scene.m_planes = c.planes;
        Option option;
        option.m_stage = c.stage;
        float4 pixel = make_float4(0.f, 0.f, 0.f, 1.f);
        tracePath(scene, cameraRay(), 0.f, option, &gen, pixel, 0);
        EXPECT_EQ(pixel.x, c.expected.x) << c.stage;
        EXPECT_EQ(pixel.y, c.expected.y) << c.stage;
        EXPECT_EQ(pixel.z, c.expected.z) << c.stage;
        EXPECT_EQ(pixel.w, 1.f) << c.stage;
    }
}

TEST(PathTracer, RecursionLimitEndsThePath)
{
    UniformEnv env(1.f);
    SlabScene scene(&env, make_float4(0.f, 0.f, 0.f, 0.f), make_float4(0.f, 0.f, 0.f, 0.f));
    Option option;
    SeededGenerator gen(3);
    // Reaching the environment takes three casts (two planes, then the miss).
    for (int maxRecursion : {0, 1, 2})
    {
        // The camera ray counts as depth 0, so a limit of 2 allows three casts; 0 and 1 stop at a
        // plane and leave the pixel black.
        option.m_maxRecursion = maxRecursion;
        float4 pixel = make_float4(0.f, 0.f, 0.f, 0.f);
        tracePath(scene, cameraRay(), 0.f, option, &gen, pixel, 0);
        EXPECT_EQ(pixel.x, maxRecursion == 2 ? 1.f : 0.f) << maxRecursion;
    }
}

TEST(PathTracer, UnusableMediumSamplesEndThePathWithoutNaN)
{
    UniformEnv env(1.f);
    const float inf = std::numeric_limits<float>::infinity();
    // Only red is infinite, so paths that sample another channel draw a finite distance and still
    // have the infinity in their coefficients. The loop runs 200 paths to cover both kinds.
    SlabScene scene(&env, make_float4(inf, 1.f, 1.f, 0.f), make_float4(0.f, 0.f, 0.f, 0.f));
    Option option;
    SeededGenerator gen(5);
    for (int i = 0; i < 200; ++i)
    {
        float4 pixel = make_float4(0.f, 0.f, 0.f, 1.f);
        tracePath(scene, cameraRay(), 0.f, option, &gen, pixel, 0);
        ASSERT_TRUE(isFinite4(pixel));
    }
}
