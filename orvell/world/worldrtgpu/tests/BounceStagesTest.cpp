// The shading and implicit-connection stages on a compiled world, with camera rays cast by the
// world's own ray-cast function: a camera facing an emitter sees exactly its radiance (no
// multiple-importance weight), and a path ended by its depth limit picks up no environment while
// a camera ray that leaves the scene sees the environment's radiance.
#include <orvell/world/worldrtgpu/algorithm/BounceStages.h>

#include "ClTestEnvironment.h"

#include <cmx/Buffer.h>
#include <orvell/ClKernels/host/LightSampleKernel.h>
#include <orvell/light/SkyLight.h>
#include <orvell/material/graphmaterialsystem/GraphMaterialSystem.h>
#include <orvell/orvell/RenderOptions.h>
#include <orvell/scene/Scene.h>
#include <orvell/shading/Closure.h>
#include <orvell/world/worldrt/tests/WorldTestScene.h>
#include <orvell/world/worldrtgpu/WorldRTGpu.h>
#include <orvell/world/worldrtgpu/algorithm/LightSamplers.h>
#include <orvell/world/worldrtgpu/factory/WorldRTGpuFactory.h>
#include <orvell/world/worldrtgpu/funcs/RayCastFuncBase.h>
#include <orvell/world/worldrtgpu/tests/GpuTestScene.h>
#include <orvell/world/worldrtgpu/tests/PathStateImage.h>
#include <orvellcommon/base/thread/ThreadPool.h>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

using namespace Orvell;

namespace
{
constexpr u32 kSlots = 64;

// One unit quad in the plane z = 0 with the material, optionally under a sky; camera paths of
// kSlots slots from above the quad: even slots look down onto it, odd slots straight up.
struct StageWorld : pstest::GpuTestScene
{
    StageWorld(bool emitter, bool withSky)
    {
        gm::GraphMaterialDesc* material = emitter ? worldtest::addEmitter(materials, "emitter", 2.5f)
                                                  : worldtest::addLambert(materials, "grey", 0.5f);
        hold(worldtest::makeQuad(0.f, 0.f, 1.f, 1.f, 0.f, material), true);
        if (withSky)
            sky(-1);
        cmx::Device* device = cmxtest::clDevice();
        status = compile(device);

        state.reset(new pstest::PathState(device, kSlots));
        for (u32 e = 0; e < kSlots; ++e)
        {
            cl::Ray& ray = state->rayImage.at<cl::Ray>(0, e);
            ray.m_from = make_float4(0.5f, 0.5f, 1.f, 1.f);
            ray.m_to = e % 2 == 0 ? make_float4(0.5f, 0.5f, -1.f, 0.f) : make_float4(0.5f, 0.5f, 3.f, 0.f);
            state->shadingImage.at<float4>(0, e) = make_float4(1.f, 1.f, 1.f, 1.f);
            cl::PathFlags& f = state->pathImage.at<cl::PathFlags>(3, e);
            f.m_flags = u16(cl::SDFLAGS_IS_PRIMARY);
            f.m_rayType = u8(BRDF_TRANSPARENT);
            f.m_prevPdf = 1.f;
            f.m_currentVolMaterialIdx = 0xffffffffu;
            f.m_sampledBrdfType = f.m_firstHitBrdf = 0xff;
            state->pathImage.at<float4>(4, e) = make_float4(0.f, 0.f, 1.f, 1.f);
        }
        state->rayImage.upload();
        state->shadingImage.upload();
        state->pathImage.upload();
        // The closures an earlier bounce left in every slot (a diffuse lobe): a stage must not take
        // them for the closures of this bounce's misses.
        static_assert(sizeof(ClosureParams) == 80, "closure record");
        std::vector<ClosureParams> stale(kSlots);
        for (ClosureParams& c : stale)
        {
            std::memset(static_cast<void*>(&c), 0, sizeof(c));
            c.m_type = int(BRDF_LAMBERT);
        }
        closures.reset(new cmx::Buffer<char>(device, sizeof(ClosureParams) * kSlots));
        closures->write(reinterpret_cast<const char*>(stale.data()), closures->getSize());
        image.reset(new cmx::Buffer<float4>(device, kSlots));
        std::vector<float4> black(kSlots, make_float4(0.f, 0.f, 0.f, 0.f));
        image->write(black.data(), kSlots);

        buffers.m_current.m_rays = state->args.m_rays;
        buffers.m_current.m_hits = &state->hits;
        buffers.m_current.m_shadingData = state->args.m_shadingData;
        buffers.m_current.m_nRays = &state->nRays;
        buffers.m_hitNormals = &state->hitNormals;
        buffers.m_pathData = state->args.m_pathData;
        buffers.m_randSeeds = &state->randSeeds;
        buffers.m_closures = closures.get();
        buffers.m_lightSelectionInfo = &state->selection;
        buffers.m_renderBuffer = image.get();
    }
    // The camera rays cast by the world's function, with hit normals.
    void cast()
    {
        cmx::Device* device = cmxtest::clDevice();
        RayCastFuncBase* f = world->getRayCastFunc();
        cmx::Buffer<u32> stack(device, u64(kSlots) * (f->getStackSizePerRay() / 4 + 1) + 1);
        cmx::Buffer<s32> flags(device, kSlots);
        const std::vector<s32> visibleToAll(kSlots, s32(cl::SHAPEDATA_FLAG_VISIBLE_ALL));
        flags.write(visibleToAll.data(), kSlots);
        RayCastParams params;
        params.m_stack = &stack;
        f->castRays(world, buffers.m_current.m_rays, &state->hits, &state->hitNormals, &state->nRays, state->launch,
                    params, &flags);
    }
    std::vector<float4> pixels()
    {
        std::vector<float4> out(kSlots);
        image->read(out.data(), kSlots);
        return out;
    }
    // One bounce's shading and implicit connection with the sampler kind.
    void shadeAndConnect(const Option& option, int samplerType)
    {
        shaderExecStage(world, materials, state->launch, buffers, world->m_kernelOptions, &option, nullptr);
        std::unique_ptr<LightSamplerBase> sampler(LightSamplerBase::create(samplerType, scene));
        implicitConnectionStage(world, materials, sampler.get(), state->launch, buffers, world->m_kernelOptions, &option,
                                make_int2(8, 8), StageAovs(), {});
    }

    int status = -1;
    std::unique_ptr<pstest::PathState> state;
    std::unique_ptr<cmx::Buffer<char>> closures;
    std::unique_ptr<cmx::Buffer<float4>> image;
    BounceBuffers buffers;
};
}  // namespace

TEST(BounceStages, CameraFacingAnEmitterSeesItsRadiance)
{
    for (int samplerType : {0, 3})
    {
        SCOPED_TRACE("sampler " + std::to_string(samplerType));
        StageWorld w(true, false);
        ASSERT_EQ(w.status, 0);
        w.cast();
        Option option;
        w.shadeAndConnect(option, samplerType);
        const std::vector<float4> got = w.pixels();
        for (u32 e = 0; e < kSlots; ++e)
        {
            const float expected = (e % 2 == 0 && e != pstest::kDeadPath) ? 2.5f : 0.f;
            EXPECT_EQ(got[e].x, expected) << e;
            EXPECT_EQ(got[e].y, expected) << e;
            EXPECT_EQ(got[e].z, expected) << e;
        }
    }
}

TEST(BounceStages, DepthLimitEndsThePathWithoutEnvironment)
{
    for (int limit : {0, 65535})
    {
        SCOPED_TRACE("diffuse limit " + std::to_string(limit));
        StageWorld w(false, true);
        ASSERT_EQ(w.status, 0);
        ASSERT_GE(w.world->m_envLightIdx, 0);
        w.cast();
        Option option;
        option.m_maxDepthDiffuse = limit;
        w.shadeAndConnect(option, 3);
        std::vector<cl::Hit> hits(kSlots);
        w.state->hits.read(hits.data(), kSlots);
        // The sky seen straight up from the rays' origin, by the host build of the same text.
        std::vector<char> data(w.world->m_lightData->getSize());
        w.world->m_lightData->read(data.data(), data.size());
        std::vector<int2> header(w.world->m_lightHeader->getSize());
        w.world->m_lightHeader->read(header.data(), header.size());
        const int env = w.world->m_envLightIdx;
        const float4 up = make_float4(0.f, 0.f, 1.f, 0.f);
        float pdf = 0.f;
        const float4 sky = cl::uber_env_light_getRadiance(header[env].x, data.data() + header[env].y,
                                                          make_float4(0.5f, 0.5f, 1.f, 1.f), up, up, &pdf, nullptr,
                                                          nullptr, nullptr, nullptr);
        ASSERT_GT(sky.y, 0.f);
        const std::vector<float4> got = w.pixels();
        for (u32 e = 0; e < kSlots; ++e)
        {
            if (e == pstest::kDeadPath)
                continue;
            if (e % 2 == 0)
            {
                // The quad: ended by the limit (terminated hit) or kept, never lit by the sky.
                EXPECT_EQ(hits[e].m_idx, limit == 0 ? -1 : 0) << e;
                EXPECT_EQ(hits[e].m_subShapeIdx, limit == 0 ? -2 : 0) << e;
                EXPECT_EQ(got[e].y, 0.f) << e;
                continue;
            }
            EXPECT_NEAR(got[e].x, sky.x, 1e-5f * sky.x) << e;
            EXPECT_NEAR(got[e].y, sky.y, 1e-5f * sky.y) << e;
            EXPECT_NEAR(got[e].z, sky.z, 1e-5f * sky.z) << e;
        }
    }
}

TEST(BounceStages, RefusedCalls)
{
    StageWorld w(true, false);
    Option option;
    EXPECT_OV_ERROR(shaderExecStage(nullptr, w.materials, w.state->launch, w.buffers, "", &option, nullptr), 14);
    EXPECT_OV_ERROR(shaderExecStage(w.world, w.materials, w.state->launch, w.buffers, "", nullptr, nullptr), 14);
    BounceBuffers missing = w.buffers;
    missing.m_closures = nullptr;
    EXPECT_OV_ERROR(shaderSampleStage(w.world, w.materials, w.state->launch, missing, "", &option), 14);
    // The environment slot must name a light of the header.
    std::unique_ptr<LightSamplerBase> sampler(LightSamplerBase::create(0, w.scene));
    w.world->m_envLightIdx = int(w.world->m_lightHeader->getSize());
    EXPECT_OV_ERROR(implicitConnectionStage(w.world, w.materials, sampler.get(), w.state->launch, w.buffers, "",
                                            &option, make_int2(8, 8), StageAovs(), {}),
                    4);
    EXPECT_NE(std::string(getLastErrorMessage()).find("world->m_envLightIdx < (int)world->m_lightHeader->getSize()"),
              std::string::npos);
    w.world->m_envLightIdx = -1;
}

TEST(BounceStages, LightKindAndBrdfDefines)
{
    std::string options = "-I ../";
    appendLightTypeDefines(options, (1u << 7) | (1u << 2) | 1u);
    EXPECT_EQ(options, "-I ../ -D LT0 -D LT2 -D LT7");
    options.clear();
    appendBrdfDefines(options, (1u << 31) | (1u << 5));
    EXPECT_EQ(options, " -D BRDF5 -D BRDF31");
}

// Direction sampling after a diffuse hit: every camera path that hit the grey quad continues into
// the next ray set from the quad's surface, upwards, with the albedo as its throughput (a
// cosine-sampled Lambertian weighs f cos / pdf = albedo); the index map names the source slots.
TEST(BounceStages, DiffuseHitsContinueIntoTheNextSet)
{
    StageWorld w(false, false);
    ASSERT_EQ(w.status, 0);
    w.cast();
    Option option;
    option.m_rrDepth = -1;
    shaderExecStage(w.world, w.materials, w.state->launch, w.buffers, w.world->m_kernelOptions, &option, nullptr);
    pstest::PathState next(cmxtest::clDevice(), kSlots);
    const s32 none = 0;
    next.nRays.write(&none, 1);
    cmx::Buffer<s32> indexMap(cmxtest::clDevice(), kSlots);
    BounceBuffers b = w.buffers;
    b.m_next.m_rays = next.args.m_rays;
    b.m_next.m_hits = &next.hits;
    b.m_next.m_shadingData = next.args.m_shadingData;
    b.m_next.m_nRays = &next.nRays;
    b.m_indexMap = &indexMap;
    shaderSampleStage(w.world, w.materials, w.state->launch, b, w.world->m_kernelOptions, &option);
    s32 count = 0;
    next.nRays.read(&count, 1);
    ASSERT_EQ(count, s32(kSlots / 2));
    std::vector<s32> sources(kSlots);
    indexMap.read(sources.data(), kSlots);
    next.rayImage.download();
    next.shadingImage.download();
    std::vector<bool> seen(kSlots, false);
    for (s32 i = 0; i < count; ++i)
    {
        const s32 source = sources[size_t(i)];
        ASSERT_TRUE(source >= 0 && source < s32(kSlots) && source % 2 == 0) << source;
        EXPECT_FALSE(seen[size_t(source)]);
        seen[size_t(source)] = true;
        const cl::Ray& ray = next.rayImage.at<cl::Ray>(0, u32(i));
        EXPECT_EQ(ray.m_from.w, 1.f);
        EXPECT_NEAR(ray.m_from.z, 0.f, 1e-3f);
        EXPECT_GT(ray.m_to.z, ray.m_from.z);
        const float4 t = next.shadingImage.at<float4>(0, u32(i));
        EXPECT_NEAR(t.x, 0.5f, 1e-4f) << i;
        EXPECT_NEAR(t.y, 0.5f, 1e-4f) << i;
        EXPECT_EQ(next.shadingImage.at<u32>(2, u32(i)), u32(source));
    }
}
