// The path tracer's kernels around shading and the implicit connection on the OpenCL device, each
// launched through its host function on a compiled world: which environment a ray leaving the
// scene sees (and its shader), the environment's contribution with and without the multiple
// importance weight, clamps and render-mode switches, and which paths end.
#include <orvell/world/worldrtgpu/algorithm/SamplingKernels.h>

#include "ClTestEnvironment.h"

#include <cmx/Buffer.h>
#include <cmx/BuiltinKernels.h>
#include <orvell/ClKernels/host/IblKernel.h>
#include <orvell/ClKernels/host/LightSampleKernel.h>
#include <orvell/light/SkyLight.h>
#include <orvell/material/graphmaterialsystem/GraphMaterialSystem.h>
#include <orvell/scene/Scene.h>
#include <orvell/world/worldrt/tests/WorldTestScene.h>
#include <orvell/world/worldrtgpu/WorldRTGpu.h>
#include <orvell/world/worldrtgpu/factory/WorldRTGpuFactory.h>
#include <orvell/world/worldrtgpu/tests/GpuTestScene.h>
#include <orvell/world/worldrtgpu/tests/NullRayCastFunc.h>
#include <orvell/world/worldrtgpu/tests/PathStateImage.h>
#include <orvellcommon/base/thread/ThreadPool.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

using namespace Orvell;

namespace
{
constexpr u32 kNoMaterial = 0xffffffffu;

// A compiled world of one quad and a sky as the main environment (light 0), with the path state
// of n slots (rays from the origin straight up, every slot a miss unless a test says otherwise).
struct SamplingWorld : ::testing::Test, pstest::GpuTestScene
{
    SamplingWorld()
    {
        hold(worldtest::makeQuad(0.f, 0.f, 1.f, 1.f, -1.f, nullptr), true);
        sky(-1);
        cmx::Device* device = cmxtest::clDevice();
        EXPECT_EQ(compile(device, new NullRayCastFunc()), 0);
        state.reset(new pstest::PathState(device, kSlots));
        set.m_rays = state->args.m_rays;
        set.m_hits = &state->hits;
        set.m_shadingData = state->args.m_shadingData;
        set.m_nRays = &state->nRays;
        std::vector<cl::Hit> misses(kSlots, cl::Hit{1.f, -1, -1});
        state->hits.write(misses.data(), kSlots);
    }
    cl::PathFlags& flags(u32 e) { return state->pathImage.at<cl::PathFlags>(3, e); }
    cl::PathDepth& depth(u32 e) { return state->pathImage.at<cl::PathDepth>(0, e); }
    // Sets slot e's path: primary or not, bounces so far, ray type and previous pdf.
    void setPath(u32 e, bool primary, int bounces, u32 rayType, float prevPdf)
    {
        cl::PathFlags& f = flags(e);
        f.m_flags = primary ? u16(cl::SDFLAGS_IS_PRIMARY) : u16(0);
        f.m_depth = u16(bounces);
        f.m_rayType = u8(rayType);
        f.m_prevPdf = prevPdf;
        depth(e).m_depthNonTransparent = u16(bounces);
    }
    void setHits(const std::vector<cl::Hit>& h) { state->hits.write(h.data(), h.size()); }
    std::vector<cl::Hit> getHits()
    {
        std::vector<cl::Hit> h(kSlots);
        state->hits.read(h.data(), kSlots);
        return h;
    }

    static constexpr u32 kSlots = 64;
    std::unique_ptr<pstest::PathState> state;
    BounceRaySet set;
};

// Light buffers of six image-based lights (shaders 10 to 14, the sixth without a shader), a sky
// (light 6) and a mesh light that is the portal of light 1 (light 7), in place of the world's own
// while a test runs.
struct FakeEnvironments
{
    explicit FakeEnvironments(WorldRTGpu* w) : world(w), savedHeader(w->m_lightHeader), savedData(w->m_lightData)
    {
        const u64 stride = sizeof(IblMem);
        std::vector<int2> header;
        std::vector<char> data(7 * stride + sizeof(MeshLightMem), 0);
        for (int i = 0; i < 7; ++i)
        {
            header.push_back(make_int2(i < 6 ? LIGHT_IBL : LIGHT_SKY, int(i * stride)));
            IblMem rec;
            std::memset(static_cast<void*>(&rec), 0, sizeof(rec));
            rec.m_geomScale = make_float4(1.f, 1.f, 1.f, 0.f);
            rec.m_quaternion = make_float4(0.3f * float(i), 0.f, 0.f, 1.f);
            const float len = std::sqrt(1.f + 0.09f * float(i * i));
            rec.m_quaternion = rec.m_quaternion * (1.f / len);
            rec.m_shaderIdx = i < 5 ? u32(10 + i) : kNoMaterial;
            records.push_back(rec);
            std::memcpy(data.data() + i * stride, &rec, sizeof(rec));
        }
        MeshLightMem portal;
        std::memset(static_cast<void*>(&portal), 0, sizeof(portal));
        portal.m_type = int4{LIGHT_MESH, 0, 0, 0};
        portal.m_portalIdx = 1;
        portal.m_envLightType = LIGHT_IBL;
        std::memcpy(data.data() + 7 * stride, &portal, sizeof(portal));
        header.push_back(make_int2(LIGHT_MESH, int(7 * stride)));
        w->m_lightHeader = new cmx::Buffer<int2>(w->getDevice(), header.size());
        w->m_lightHeader->write(header.data(), header.size());
        w->m_lightData = new cmx::Buffer<char>(w->getDevice(), data.size());
        w->m_lightData->write(data.data(), data.size());
    }
    ~FakeEnvironments()
    {
        delete world->m_lightHeader;
        delete world->m_lightData;
        world->m_lightHeader = savedHeader;
        world->m_lightData = savedData;
    }
    WorldRTGpu* world;
    cmx::Buffer<int2>* savedHeader;
    cmx::Buffer<char>* savedData;
    std::vector<IblMem> records;
};
}  // namespace

// A miss sees the main environment; a primary miss the background light; after a bounce the
// reflection, refraction and transparency overrides by ray type. Image-based lights with a shader
// give it and the image coordinates of the ray; anything else leaves no material. Hits on faces
// that are no portal and dead rays are left alone.
TEST_F(SamplingWorld, MissesGetTheShaderOfTheEnvironmentTheySee)
{
    FakeEnvironments env(world);
    struct Case
    {
        const char* name;
        bool primary;
        int bounces;
        u32 rayType;
        int slots[5];  // background, main, reflection, refraction, transparency
        int expectedLight;  // -1: no material
    } cases[] = {
        {"primary with background", true, 0, BRDF_TRANSPARENT, {0, 1, 2, 3, 4}, 0},
        {"primary without background", true, 0, BRDF_TRANSPARENT, {-1, 1, 2, 3, 4}, 1},
        {"first segment keeps the main one", false, 0, BRDF_REFLECT, {0, 1, 2, 3, 4}, 1},
        {"reflection", false, 1, BRDF_REFLECT, {0, 1, 2, 3, 4}, 2},
        {"glossy reflection", false, 2, BRDF_MICROFACET, {0, 1, 2, 3, 4}, 2},
        {"refraction", false, 1, BRDF_REFRACT, {0, 1, 2, 3, 4}, 3},
        {"transparent", false, 1, BRDF_TRANSPARENT, {0, 1, 2, 3, 4}, 4},
        {"diffuse", false, 1, BRDF_LAMBERT, {0, 1, 2, 3, 4}, 1},
        {"reflection without override", false, 1, BRDF_REFLECT, {0, 1, -1, 3, 4}, 1},
        {"light without shader", false, 1, BRDF_LAMBERT, {0, 5, 2, 3, 4}, -1},
        {"sky", false, 1, BRDF_LAMBERT, {0, 6, 2, 3, 4}, -1},
        {"no environment", false, 1, BRDF_LAMBERT, {-1, -1, -1, -1, -1}, -1},
    };
    const float4 dir = normalize3(make_float4(0.3f, 0.4f, 1.f, 0.f));
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        world->m_backgroundLightIdx = c.slots[0];
        world->m_envLightIdx = c.slots[1];
        world->m_envLightReflIdx = c.slots[2];
        world->m_envLightRefrIdx = c.slots[3];
        world->m_envLightTranspIdx = c.slots[4];
        std::vector<cl::Hit> hits(kSlots, cl::Hit{1.f, -1, -1});
        hits[5] = cl::Hit{0.5f, 0, 0};  // a face without light
        setHits(hits);
        for (u32 e = 0; e < kSlots; ++e)
        {
            setPath(e, c.primary, c.bounces, c.rayType, 1.f);
            state->rayImage.at<cl::Ray>(0, e).m_to = dir;
        }
        state->rayImage.upload();
        state->pathImage.upload();
        std::vector<cl::HitNormal> before(kSlots);
        for (cl::HitNormal& h : before)
        {
            h.m_materialIdx = 77;
            h.m_uv = make_float4(-5.f, -5.f, 0.f, 0.f);
        }
        state->hitNormals.write(before.data(), kSlots);
        launchUpdateHitInfoForMiss(world, state->launch, set, &state->hitNormals, state->args.m_pathData);
        std::vector<cl::HitNormal> after(kSlots);
        state->hitNormals.read(after.data(), kSlots);
        for (u32 e = 0; e < kSlots; ++e)
        {
            if (e == pstest::kDeadPath || e == 5)
            {
                EXPECT_EQ(after[e].m_materialIdx, 77u) << e;
                continue;
            }
            if (c.expectedLight < 0)
            {
                EXPECT_EQ(after[e].m_materialIdx, kNoMaterial) << e;
                continue;
            }
            const IblMem& rec = env.records[size_t(c.expectedLight)];
            const float2 uv = cl::Ibl_getUV(&rec, dir);
            EXPECT_EQ(after[e].m_materialIdx, rec.m_shaderIdx) << e;
            EXPECT_NEAR(after[e].m_uv.x, uv.x, 1e-5f) << e;
            EXPECT_NEAR(after[e].m_uv.y, uv.y, 1e-5f) << e;
            EXPECT_NEAR(after[e].m_ns.z, -dir.z, 1e-6f) << e;
            EXPECT_NEAR(after[e].m_ng.x, -dir.x, 1e-6f) << e;
        }
    }
}

namespace
{
// One background case: the path of a slot and what it must add.
struct BackgroundCase
{
    const char* name;
    bool primary;
    int bounces;
    u32 rayType;
    float prevPdf;
    float2 selection;
    bool miss;
    float throughput;
    // Expected weight of the environment's radiance times the throughput: < 0 for the balance
    // heuristic of prevPdf against the light pdf times selection.y; 0 for nothing added.
    float weight;
};
}  // namespace

// The environment a ray leaving the scene sees: unweighted from the camera (directly or through
// transparent surfaces) and after a specular bounce, weighed by the balance heuristic otherwise;
// nothing for rays that hit, ended paths (selection -1) and paths without throughput. Also the
// clamp after the second surface, the indirect-only mode and the transparent background. Built
// without the sky's light kind (its sampling left out, so the explicit connection never draws
// it), or where the sky's density is below the light-sample threshold (light sampling drops such
// samples), the hits take the full weight.
TEST_F(SamplingWorld, BackgroundAddsTheEnvironmentWithItsWeight)
{
    ASSERT_EQ(world->m_envLightIdx, 0);
    const BackgroundCase cases[] = {
        {"camera ray", true, 0, BRDF_TRANSPARENT, 1.f, {0.f, 1.f}, true, 1.f, 1.f},
        {"after a diffuse bounce", false, 1, BRDF_LAMBERT, 0.5f, {0.f, 1.f}, true, 0.5f, -1.f},
        {"selection probability", false, 1, BRDF_LAMBERT, 0.5f, {0.f, 0.25f}, true, 1.f, -1.f},
        {"after a mirror", false, 1, BRDF_REFLECT, 0.7f, {0.f, 0.f}, true, 1.f, 1.f},
        {"through glass after a bounce", false, 2, BRDF_TRANSPARENT, 0.5f, {0.f, 1.f}, true, 1.f, -1.f},
        {"no weighting wanted", false, 1, BRDF_LAMBERT, IS_NOT_USE_MIS, {0.f, 1.f}, true, 1.f, 1.f},
        {"ended by a depth limit", false, 1, BRDF_LAMBERT, 0.5f, {-1.f, 0.f}, true, 1.f, 0.f},
        {"hit", false, 1, BRDF_LAMBERT, 0.5f, {0.f, 1.f}, false, 1.f, 0.f},
        {"no throughput", false, 1, BRDF_LAMBERT, 0.5f, {0.f, 1.f}, true, 0.f, 0.f},
    };
    const u32 nCases = u32(sizeof(cases) / sizeof(cases[0]));
    // The sky's radiance and pdf upwards from the origin, by the host build of the same text.
    std::vector<char> data(world->m_lightData->getSize());
    world->m_lightData->read(data.data(), data.size());
    std::vector<int2> header(world->m_lightHeader->getSize());
    world->m_lightHeader->read(header.data(), header.size());
    const float4 up = make_float4(0.f, 0.f, 1.f, 0.f);
    float lightPdf = 0.f;
    const float4 radiance = cl::uber_env_light_getRadiance(header[0].x, data.data() + header[0].y,
                                                           make_float4(0.f, 0.f, 0.f, 1.f), up, up, &lightPdf, nullptr,
                                                           nullptr, nullptr, nullptr);
    ASSERT_GT(radiance.y, 0.f);
    ASSERT_GT(lightPdf, 0.f);

    cmx::Buffer<float4> image(world->getDevice(), kSlots);
    cmx::Buffer<char> closures(world->getDevice(), 80 * kSlots);
    std::vector<char> zeros(80 * kSlots, 0);
    closures.write(zeros.data(), zeros.size());
    struct Mode
    {
        const char* name;
        BackgroundParams params;
        bool skySampled = true;  // built with the sky's light kind, as a render of a sky
    } modes[6];
    modes[0].name = "plain";
    modes[1].name = "indirect only";
    modes[1].params.m_onlyIndirect = true;
    modes[2].name = "transparent background, clamped";
    modes[2].params.m_transparentBackground = true;
    modes[2].params.m_radianceMax = 1e-3f;
    modes[3].name = "the sky's sampling left out";
    modes[3].skySampled = false;
    // Light sampling drops a direction whose density from the light is below the threshold: the
    // hits then take the full weight; at the threshold the sample is kept and weighed as before.
    modes[4].name = "light density below the threshold";
    modes[4].params.m_pdfThreshold = lightPdf * 1.01f;
    modes[5].name = "light density at the threshold";
    modes[5].params.m_pdfThreshold = lightPdf;
    for (const Mode& mode : modes)
    {
        SCOPED_TRACE(mode.name);
        std::vector<float2> selection(kSlots);
        std::vector<cl::Hit> hits(kSlots);
        for (u32 e = 0; e < kSlots; ++e)
        {
            const BackgroundCase& c = cases[e % nCases];
            setPath(e, c.primary, c.bounces, c.rayType, c.prevPdf);
            state->pathImage.at<float4>(4, e) = up;  // previous normal
            state->shadingImage.at<float4>(0, e) = make_float4(c.throughput, c.throughput, c.throughput, 1.f);
            selection[e] = c.selection;
            hits[e] = c.miss ? cl::Hit{1.f, -1, -1} : cl::Hit{0.5f, 0, 0};
        }
        state->pathImage.upload();
        state->shadingImage.upload();
        state->setSelection(selection);
        setHits(hits);
        std::vector<float4> black(kSlots, make_float4(0.f, 0.f, 0.f, 0.f));
        image.write(black.data(), kSlots);
        const std::string options = std::string(baseCompileOptions) + (mode.skySampled ? " -D LT7" : "");
        launchBackgroundShader(world, state->launch, set, state->args.m_pathData, &state->selection, &closures, &image,
                               options, {}, mode.params);
        std::vector<float4> got(kSlots);
        image.read(got.data(), kSlots);
        for (u32 e = 0; e < kSlots; ++e)
        {
            const BackgroundCase& c = cases[e % nCases];
            float w = c.weight;
            if (w < 0.f)
                w = mode.skySampled && lightPdf >= mode.params.m_pdfThreshold
                        ? c.prevPdf / (c.prevPdf + lightPdf * c.selection.y)
                        : 1.f;
            float4 expected = radiance * (w * c.throughput);
            if (e == pstest::kDeadPath)
                expected = make_float4(0.f, 0.f, 0.f, 0.f);
            if (mode.params.m_onlyIndirect && c.bounces < 2)
                expected = make_float4(0.f, 0.f, 0.f, 0.f);
            if (mode.params.m_transparentBackground && c.primary && c.rayType == BRDF_TRANSPARENT)
                expected = make_float4(0.f, 0.f, 0.f, 0.f);
            if (c.bounces >= 2)
            {
                expected.x = std::min(expected.x, mode.params.m_radianceMax);
                expected.y = std::min(expected.y, mode.params.m_radianceMax);
                expected.z = std::min(expected.z, mode.params.m_radianceMax);
            }
            EXPECT_NEAR(got[e].x, expected.x, 1e-5f * std::fabs(expected.x) + 1e-9f) << c.name << " slot " << e;
            EXPECT_NEAR(got[e].y, expected.y, 1e-5f * std::fabs(expected.y) + 1e-9f) << c.name << " slot " << e;
            EXPECT_NEAR(got[e].z, expected.z, 1e-5f * std::fabs(expected.z) + 1e-9f) << c.name << " slot " << e;
            EXPECT_EQ(got[e].w, 0.f) << c.name;
        }
    }
}

TEST(SamplingKernelsHost, BackgroundResolutionByCamera)
{
    const int2 frame = make_int2(1200, 600);
    const struct
    {
        int camera;
        int2 expected;
    } cases[] = {{0, {1200, 600}}, {3, {1200, 300}}, {4, {200, 600}}, {5, {100, 600}}, {6, {1200, 600}}};
    for (const auto& c : cases)
    {
        const int2 r = backgroundResolution(frame, c.camera);
        EXPECT_EQ(r.x, c.expected.x) << c.camera;
        EXPECT_EQ(r.y, c.expected.y) << c.camera;
    }
    EXPECT_EQ(forceKillOf(65535), 0);
    EXPECT_EQ(forceKillOf(257), 0);
    EXPECT_EQ(forceKillOf(258), 0);
    EXPECT_EQ(forceKillOf(0), 1);
    EXPECT_EQ(forceKillOf(3), 1);
}

// Paths past the recursion limit, or past their first hit when the render mode ends paths there,
// lose their hit, unless their previous pdf is 1; scattering points inside a medium are kept.
TEST_F(SamplingWorld, KillRaysEndsPathsByModeAndRecursion)
{
    const struct
    {
        const char* name;
        int bounces;
        float prevPdf;
        bool scatter;
        int forceKill;
        int maxRecursion;
        bool cleared;
    } cases[] = {
        {"within the limit", 3, 0.5f, false, 0, 3, false},
        {"past the limit", 4, 0.5f, false, 0, 3, true},
        {"past the limit, pdf 1", 4, 1.f, false, 0, 3, false},
        {"scattering point", 4, 0.5f, true, 0, 3, false},
        {"forced, first hit", 0, 0.5f, false, 1, 10, false},
        {"forced, later hit", 1, 0.5f, false, 1, 10, true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        for (u32 e = 0; e < kSlots; ++e)
        {
            setPath(e, false, c.bounces, BRDF_LAMBERT, c.prevPdf);
            if (c.scatter)
                flags(e).m_flags |= u16(cl::SDFLAGS_SCATTER_EVENT);
        }
        state->pathImage.upload();
        setHits(std::vector<cl::Hit>(kSlots, cl::Hit{0.5f, 0, 0}));
        cmx::Buffer<float4> image(world->getDevice(), kSlots);
        launchKillRays(world, state->launch, set, &state->randSeeds, state->args.m_pathData, &image, baseCompileOptions,
                       {}, c.forceKill, c.maxRecursion);
        const std::vector<cl::Hit> hits = getHits();
        for (u32 e = 0; e < kSlots; ++e)
            EXPECT_EQ(hits[e].m_idx, c.cleared ? -1 : 0) << e;
    }
}

// A hit on a face whose light is the portal of an image-based light shows that light's shader at
// the ray's image coordinates; a hit on a curve (marked in its hit normal) has no face and is left
// alone, as are hits on faces without a light.
TEST_F(SamplingWorld, PortalHitsShowTheirEnvironmentAndCurvesAreNoPortals)
{
    FakeEnvironments env(world);
    world->m_envLightIdx = 2;
    // Face 0 of the quad becomes the portal's face.
    cmx::Buffer<char>* faces = world->m_sceneBuffers[4];
    const s32 portalLight = 7;
    faces->write(reinterpret_cast<const char*>(&portalLight), sizeof(portalLight), offsetof(cl::Face, m_lightIdx));
    setHits(std::vector<cl::Hit>(kSlots, cl::Hit{0.5f, 0, 0}));
    const float4 dir = normalize3(make_float4(-0.2f, 0.1f, -1.f, 0.f));
    std::vector<cl::HitNormal> before(kSlots);
    for (u32 e = 0; e < kSlots; ++e)
    {
        setPath(e, false, 1, BRDF_LAMBERT, 0.5f);
        state->rayImage.at<cl::Ray>(0, e).m_to = dir;
        before[e].m_materialIdx = 77;
        before[e].m_uv = make_float4(-5.f, -5.f, 0.f, 0.f);
        before[e].m_uv1 = make_float4(e % 4 == 3 ? CURVE_HIT_MARKER : 0.f, 0.f, 0.f, 0.f);
    }
    state->rayImage.upload();
    state->pathImage.upload();
    state->hitNormals.write(before.data(), kSlots);
    launchUpdateHitInfoForMiss(world, state->launch, set, &state->hitNormals, state->args.m_pathData);
    const s32 noLight = -1;
    faces->write(reinterpret_cast<const char*>(&noLight), sizeof(noLight), offsetof(cl::Face, m_lightIdx));
    std::vector<cl::HitNormal> after(kSlots);
    state->hitNormals.read(after.data(), kSlots);
    const float2 uv = cl::Ibl_getUV(&env.records[1], dir);
    for (u32 e = 0; e < kSlots; ++e)
    {
        if (e == pstest::kDeadPath || e % 4 == 3)
        {
            EXPECT_EQ(after[e].m_materialIdx, 77u) << e;
            EXPECT_EQ(after[e].m_uv.x, -5.f) << e;
            continue;
        }
        EXPECT_EQ(after[e].m_materialIdx, env.records[1].m_shaderIdx) << e;
        EXPECT_NEAR(after[e].m_uv.x, uv.x, 1e-5f) << e;
        EXPECT_NEAR(after[e].m_uv.y, uv.y, 1e-5f) << e;
    }
}

// With the first debug AOV showing live rays, the path-ending kernel paints every live primary
// ray's pixel white for a hit and red for a miss; other paths leave their pixel alone.
TEST_F(SamplingWorld, KillRaysPaintsLivePrimaryRaysIntoTheDebugAov)
{
    std::vector<cl::Hit> hits(kSlots);
    for (u32 e = 0; e < kSlots; ++e)
    {
        setPath(e, e % 3 != 2, 0, BRDF_TRANSPARENT, 1.f);
        hits[e] = e % 2 == 0 ? cl::Hit{0.5f, 0, 0} : cl::Hit{1.f, -1, -1};
    }
    state->pathImage.upload();
    setHits(hits);
    cmx::Buffer<half4> debug(world->getDevice(), kSlots);
    const std::vector<half4> blank(kSlots, make_half4(0.f, 0.f, 0.f, 0.f));
    debug.write(blank.data(), kSlots);
    cmx::Buffer<float4> image(world->getDevice(), kSlots);
    const std::string options = std::string(baseCompileOptions) + " -D AOV_DEBUG0=28 -D AOVDBG_TYPE0=3";
    launchKillRays(world, state->launch, set, &state->randSeeds, state->args.m_pathData, &image, options, {&debug}, 0,
                   10);
    std::vector<half4> got(kSlots);
    debug.read(got.data(), kSlots);
    for (u32 e = 0; e < kSlots; ++e)
    {
        const bool painted = e % 3 != 2 && e != pstest::kDeadPath;
        const float g = e % 2 == 0 ? 1.f : 0.f;
        EXPECT_EQ(halfToFloat(got[e].x), painted ? 1.f : 0.f) << e;
        EXPECT_EQ(halfToFloat(got[e].y), painted ? g : 0.f) << e;
        EXPECT_EQ(halfToFloat(got[e].w), painted ? 1.f : 0.f) << e;
    }
}
