// The GPU light samplers on the OpenCL device against the CPU path tracer's samplers: for the
// light list of a compiled scene every device choice (light and probability) equals the CPU
// sampler's choice for the same uniform number, and the probabilities the implicit connection asks
// for equal the CPU's. Also the tables, groups, masks and the edge cases: no light, lights without
// power, a lone environment, environment overrides only, shadow-catcher paths, rebuilds after a
// light edit, and the refused calls.
#include <orvell/world/worldrtgpu/algorithm/LightSamplers.h>

#include "ClTestEnvironment.h"

#include <cmx/Buffer.h>
#include <cmx/SoaBuffer.h>
#include <orvell/ClKernels/host/GpuDataKernel.h>
#include <orvell/ClKernels/host/RandomKernel.h>
#include <orvell/light/AnalyticLights.h>
#include <orvell/light/SkyLight.h>
#include <orvell/material/graphmaterialsystem/GraphMaterialSystem.h>
#include <orvell/scene/Camera.h>
#include <orvell/scene/Scene.h>
#include <orvell/world/worldrt/tests/WorldTestScene.h>
#include <orvell/world/worldrtgpu/WorldRTGpu.h>
#include <orvell/world/worldrtgpu/factory/WorldRTGpuFactory.h>
#include <orvell/world/worldrtgpu/tests/GpuTestScene.h>
#include <orvell/world/worldrtgpu/tests/PathStateImage.h>
#include <orvell/world/worldrtgpu/tests/NullRayCastFunc.h>
#include <orvell/world/worldrt/WorldRT.h>
#include <orvell/world/worldrt/WorldRTEmbreeFactory.h>
#include <orvell/world/worldrtpt/EmbreePathTracer.h>
#include <orvell/world/worldrtpt/LightSamplers.h>
#include <orvell/world/worldrtpt/tests/PtTestUtil.h>
#include <orvellcommon/base/thread/ThreadPool.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace Orvell;

namespace
{
using pstest::kDeadPath;
using pstest::kMissedPath;
constexpr u32 kPaths = 96;
const float2 kUntouched = make_float2(-7.f, -7.f);

// The number the device draws from a slot's seeds, and the seeds after the draw.
float drawnNumber(uint2 seeds, uint2* after)
{
    cl::RandStruct r;
    r.m_seed = seeds;
    const float u = cl::getRandom(&r);
    *after = r.m_seed;
    return u;
}

struct CpuDeleter
{
    void operator()(ELightSamplerBase* s) const { destroyLightSampler(s); }
};
using CpuSampler = std::unique_ptr<ERandomLightSampler, CpuDeleter>;

struct LightScene : ::testing::Test, pstest::GpuTestScene
{
    // One quad, so the scene has a box: (0,0,0) to (3,4,0), diagonal 5.
    LightScene() { hold(worldtest::makeQuad(0.f, 0.f, 3.f, 4.f, 0.f, nullptr), true); }
    ~LightScene() override { sampler.reset(); }
    PointLight* point(float intensity)
    {
        auto* l = hold(new PointLight(), true);
        l->setTranslation(make_float4(1.f, 1.f, 2.f, 0.f));
        l->setIntensity(make_float4(intensity, intensity, intensity, 0.f));
        return l;
    }
    DirectionalLight* directional(float intensity)
    {
        auto* l = hold(new DirectionalLight(), true);
        l->setDirection(make_float4(0.f, 0.f, -1.f, 0.f));
        l->setIntensity(make_float4(intensity, intensity, intensity, 0.f));
        return l;
    }
    // Compiles the scene into a world on the OpenCL device (light buffers included).
    void compile()
    {
        ASSERT_EQ(GpuTestScene::compile(cmxtest::clDevice(), world == nullptr ? new NullRayCastFunc() : nullptr), 0);
        buffers.m_lightIndices = world->m_sampleLightIdx;
        buffers.m_lightHeader = world->m_lightHeader;
        buffers.m_lightData = world->m_lightData;
    }
    void makeSampler(int type) { sampler.reset(LightSamplerBase::create(type, scene)); }
    // The light index of every sampled light, in the CPU samplers' list order.
    std::vector<int> sampledIndices() const
    {
        std::vector<int> out;
        const Array<TransformNode*>& all = scene->getLights();
        for (u64 i = 0; i < all.getSize(); ++i)
            if (!static_cast<LightBase*>(all[i])->isEnvLight() || all[i] == scene->getEnvironmentLight(-1))
                out.push_back(int(i));
        return out;
    }
    // The CPU sampler of the type over the scene's sampled lights, with the GPU's scene size.
    CpuSampler cpuSampler(int type)
    {
        Array<LightBase*> lights;
        scene->getSampledLights(lights);
        CpuSampler s(createLightSampler(type));
        s->setLights(scene, lights.begin(), int(lights.getSize()), kDiagonal);
        return s;
    }
    // Runs the implicit stage's call with x = -1 everywhere, so that the tables exist.
    void buildTables(pstest::PathState& state)
    {
        state.setSelection(std::vector<float2>(kPaths, make_float2(-1.f, 1.f)));
        sampler->calcLightSelectionPdf(&state.args, &buffers, &state.selection, &state.launch);
    }
    // Shadow-ray cast of the device sampler: for every path with a hit, the choice equals the CPU
    // sampler's for the number the device drew, and the seeds advanced by that one draw; other
    // paths are left as they were.
    void expectCastMatchesCpu(pstest::PathState& state, int iShadowRay, const ERandomLightSampler& cpu,
                              const ERandomLightSampler* shadowCatcherCpu = nullptr,
                              const std::vector<bool>& shadowCatcher = {})
    {
        const std::vector<int> indices = sampledIndices();
        const std::vector<uint2> before = state.seeds();
        state.setSelection(std::vector<float2>(kPaths, kUntouched));
        sampler->sampleLight(&state.args, &buffers, &state.selection, &state.launch, iShadowRay);
        const std::vector<float2> got = state.getSelection();
        const std::vector<uint2> after = state.seeds();
        for (u32 e = 0; e < kPaths; ++e)
        {
            if (e == kDeadPath || e == kMissedPath)
            {
                EXPECT_EQ(got[e].x, kUntouched.x) << e;
                EXPECT_EQ(after[e].x, before[e].x) << e;
                continue;
            }
            uint2 advanced;
            const float u = drawnNumber(before[e], &advanced);
            EXPECT_EQ(after[e].x, advanced.x) << e;
            EXPECT_EQ(after[e].y, advanced.y) << e;
            const bool catcher = e < shadowCatcher.size() && shadowCatcher[e];
            const ERandomLightSampler& reference = catcher ? *shadowCatcherCpu : cpu;
            pttest::ScriptedGenerator gen({u});
            int position = -1;
            float pdf = 0.f;
            reference.sampleLight(position, pdf, iShadowRay, &gen);
            ASSERT_GE(position, 0);
            EXPECT_EQ(int(got[e].x), indices[size_t(position)]) << "path " << e << " u " << u;
            EXPECT_FLOAT_EQ(got[e].y, pdf) << "path " << e << " u " << u;
        }
    }
    // The implicit stage's call: paths carry every light index (and -1) with y 1 or 0; y must
    // become what the CPU sampler gives for the light (multiplied in for the uniform kinds).
    void expectHitProbabilitiesMatchCpu(pstest::PathState& state, const ERandomLightSampler& cpu, bool multiplies)
    {
        const Array<TransformNode*>& all = scene->getLights();
        const int nAll = int(all.getSize());
        std::vector<float2> in(kPaths);
        for (u32 e = 0; e < kPaths; ++e)
            in[e] = make_float2(float(int(e % u32(nAll + 1)) - 1), (e / u32(nAll + 1)) % 2 == 0 ? 1.f : 0.f);
        state.setSelection(in);
        sampler->calcLightSelectionPdf(&state.args, &buffers, &state.selection, &state.launch);
        const std::vector<float2> got = state.getSelection();
        for (u32 e = 0; e < kPaths; ++e)
        {
            EXPECT_EQ(got[e].x, in[e].x) << e;
            if (in[e].x == -1.f)
            {
                EXPECT_EQ(got[e].y, in[e].y) << e;
                continue;
            }
            const auto* light = static_cast<const LightBase*>(all[int(in[e].x)]);
            const float p = cpu.getLightPdf(light, cpu.getShadowRayIndex(light));
            EXPECT_FLOAT_EQ(got[e].y, multiplies ? in[e].y * p : p) << "light " << in[e].x << " y " << in[e].y;
        }
    }
    std::vector<float> readCdf(cmx::Buffer<float>* cdf) const
    {
        std::vector<float> out(cdf->getSize());
        cdf->read(out.data(), out.size());
        return out;
    }

    static constexpr float kDiagonal = 5.f;
    LightBufferArgs buffers;
    std::unique_ptr<LightSamplerBase> sampler;
};

// The scene of the acceptance check: a sky as the environment, two directional and five point
// lights of different strengths, and a second sky that only overrides reflections.
void addMixedLights(LightScene& t)
{
    t.point(1.f);
    t.sky(-1)->setIntensity(make_float4(2.f, 2.f, 2.f, 0.f));
    t.directional(0.5f);
    t.point(3.f);
    t.sky(Scene::LOBE_REFLECT);
    t.point(0.25f);
    t.directional(2.f);
    t.point(6.f);
    t.point(2.f);
}
}  // namespace

TEST_F(LightScene, EveryKindChoosesAsTheCpuSamplerForTheSameNumber)
{
    addMixedLights(*this);
    compile();
    ASSERT_EQ(world->m_lightHeader->getSize(), 9u);
    ASSERT_EQ(world->getNumSampleLights(), 8u);
    pstest::PathState state(cmxtest::clDevice(), kPaths);
    const int expectedCasts[4] = {1, 1, 3, 3};
    for (int type = 0; type < 4; ++type)
    {
        SCOPED_TRACE("type " + std::to_string(type));
        makeSampler(type);
        EXPECT_EQ(sampler->m_lightSamplerType, type);
        buildTables(state);
        CpuSampler cpu = cpuSampler(type);
        ASSERT_EQ(sampler->getNShadowRayCasts(), expectedCasts[type]);
        ASSERT_EQ(cpu->getNShadowRayCasts(), expectedCasts[type]);
        for (int cast = 0; cast < sampler->getNShadowRayCasts(); ++cast)
            expectCastMatchesCpu(state, cast, *cpu);
        expectHitProbabilitiesMatchCpu(state, *cpu, type == 0 || type == 2);
    }
}

// Split groups: environment, directional, other, with probabilities 1, 1/2 and 1/5 inside them;
// the split-power mask has the bits of the sky (7), the directional (2) and the point (0) kinds.
TEST_F(LightScene, SplitGroupsOfTheMixedScene)
{
    addMixedLights(*this);
    compile();
    pstest::PathState state(cmxtest::clDevice(), kPaths);
    OrvellTest::TempDir logDir;
    OrvellTest::setUpLog(logDir.path(), LOG_LIGHT);
    makeSampler(3);
    EXPECT_EQ(sampler->getLightTypeMask(), 0u);
    buildTables(state);
    Logger::getInstance()->clearFilter();
    auto* split = static_cast<SplitPowerLightSampler*>(sampler.get());
    EXPECT_EQ(split->getLightTypeMask(), (1u << 7) | (1u << 2) | 1u);
    const s32 counts[3] = {1, 2, 5}, offsets[4] = {0, 1, 3, 8}, cdfOffsets[4] = {0, 2, 5, 11};
    for (int g = 0; g < 3; ++g)
        EXPECT_EQ(split->m_nLights[g], counts[g]);
    for (int g = 0; g < 4; ++g)
    {
        EXPECT_EQ(split->m_lightIdxOffsets[g], offsets[g]);
        EXPECT_EQ(split->m_cdfOffsets[g], cdfOffsets[g]);
    }
    std::vector<u32> list(split->m_lightIdx->getSize());
    split->m_lightIdx->read(list.data(), list.size());
    EXPECT_EQ(list, (std::vector<u32>{1, 2, 6, 0, 3, 5, 7, 8}));
    // Directional by their intensities times pi d^2 (1 : 4), points 1 : 3 : 0.25 : 6 : 2.
    const std::vector<float> cdf = readCdf(split->m_cdf);
    const std::vector<float> expected = {0.f, 1.f, 0.f, 0.2f, 1.f, 0.f, 1.f / 12.25f, 4.f / 12.25f, 4.25f / 12.25f,
                                         10.25f / 12.25f, 1.f};
    ASSERT_EQ(cdf.size(), expected.size());
    for (size_t i = 0; i < cdf.size(); ++i)
        EXPECT_NEAR(cdf[i], expected[i], 1e-6f) << i;
    const std::string log = OrvellTest::readFile(logDir.path() + "/Lumetra.log");
    EXPECT_NE(log.find("1 IBL lights"), std::string::npos) << log;
    EXPECT_NE(log.find("2 directional lights"), std::string::npos);
    EXPECT_NE(log.find("5 other lights"), std::string::npos);

    makeSampler(2);
    buildTables(state);
    const float expectedPdf[3] = {1.f, 0.5f, 0.2f};
    for (int cast = 0; cast < 3; ++cast)
    {
        state.setSelection(std::vector<float2>(kPaths, kUntouched));
        sampler->sampleLight(&state.args, &buffers, &state.selection, &state.launch, cast);
        const std::vector<float2> got = state.getSelection();
        for (u32 e = 3; e < kPaths; ++e)
            EXPECT_EQ(got[e].y, expectedPdf[cast]) << cast;
    }
}

// The power tables each path tracer builds for itself from one scene are equal: the CPU path
// tracer measures the lights over the disc of the scene's diagonal as the OpenCL path does (the
// directional lights' power grows with that disc, so another scene size changes the tables).
TEST_F(LightScene, PowerTablesOfBothPathTracersAreEqual)
{
    addMixedLights(*this);
    compile();
    pstest::PathState state(cmxtest::clDevice(), kPaths);
    Camera* camera = hold(new Camera(), false);
    scene->setCamera(camera);
    for (int type : {1, 3})
    {
        SCOPED_TRACE("type " + std::to_string(type));
        makeSampler(type);
        buildTables(state);
        const std::vector<float> gpu =
            readCdf(type == 1 ? static_cast<PowerLightSampler*>(sampler.get())->m_cdf
                              : static_cast<SplitPowerLightSampler*>(sampler.get())->m_cdf);

        Array<WorldBase*> worlds;
        auto* factory = new WorldRTEmbreeFactory(&createEmbreePathTracer);
        ASSERT_EQ(factory->create(scene, worlds, &settings), 0);
        auto* cpuWorld = static_cast<WorldRT*>(worlds[0]);
        cpuWorld->setCamera(camera);
        Option option;
        option.m_lightSampler = type;
        option.m_iterations = 1;
        const int2 range = make_int2(0, 2);
        EXPECT_EQ(cpuWorld->prepare(range, range, make_int2(2, 2), &option), 0);
        EXPECT_EQ(cpuWorld->renderToRenderBuffer(range, range, make_int2(2, 2), &option, false), 0);
        std::vector<float> cpu;
        const ERandomLightSampler* built = static_cast<RtEmbreePathTracer*>(cpuWorld->getAlgorithm())->m_sampler;
        if (type == 1)
        {
            const Array<float>& c = static_cast<const EPowerLightSampler*>(built)->m_cdf;
            cpu.assign(c.begin(), c.begin() + c.getSize());
        }
        else
            for (const Array<float>& c : static_cast<const ESplitPowerLightSampler*>(built)->m_cdf)
                cpu.insert(cpu.end(), c.begin(), c.begin() + c.getSize());
        for (u64 i = 0; i < worlds.getSize(); ++i)
            worlds[i]->release();
        factory->release();

        ASSERT_EQ(cpu.size(), gpu.size());
        for (size_t i = 0; i < cpu.size(); ++i)
            EXPECT_NEAR(cpu[i], gpu[i], 1e-6f) << i;
    }
    scene->setCamera(nullptr);
}

// Tables are absent until first use, dropped by update and rebuilt from the edited scene.
TEST_F(LightScene, UpdateRebuildsFromTheEditedScene)
{
    PointLight* a = point(1.f);
    PointLight* b = point(3.f);
    compile();
    pstest::PathState state(cmxtest::clDevice(), kPaths);
    makeSampler(1);
    auto* power = static_cast<PowerLightSampler*>(sampler.get());
    EXPECT_EQ(power->m_cdf, nullptr);
    buildTables(state);
    std::vector<float> cdf = readCdf(power->m_cdf);
    EXPECT_NEAR(cdf[1], 0.25f, 1e-6f);
    a->setIntensity(make_float4(3.f, 3.f, 3.f, 0.f));
    DirectionalLight* sun = directional(1.f);
    compile();
    power->update();
    EXPECT_EQ(power->m_cdf, nullptr);
    buildTables(state);
    cdf = readCdf(power->m_cdf);
    ASSERT_EQ(cdf.size(), 4u);
    // The directional light measured over pi d^2 with d the scene's diagonal (5).
    const float area = 3.1415927f * 25.f;
    const float p[3] = {a->getPower(area), b->getPower(area), sun->getPower(area)};
    EXPECT_EQ(p[0], p[1]);
    const float sum = p[0] + p[1] + p[2];
    EXPECT_NEAR(cdf[1], p[0] / sum, 1e-6f);
    EXPECT_NEAR(cdf[2], (p[0] + p[1]) / sum, 1e-6f);

    makeSampler(3);
    buildTables(state);
    EXPECT_EQ(sampler->getNShadowRayCasts(), 2);
    EXPECT_EQ(sampler->getLightTypeMask(), (1u << 2) | 1u);
    directional(1.f)->setIntensity(make_float4(0.f, 0.f, 0.f, 0.f));
    sky(-1);
    compile();
    sampler->update();
    buildTables(state);
    EXPECT_EQ(sampler->getNShadowRayCasts(), 3);
    EXPECT_EQ(sampler->getLightTypeMask(), (1u << 7) | (1u << 2) | 1u);
}

// No lights at all: nothing to launch for the probabilities, no split casts, the power table the
// single entry 1, and the uniform and power casts choose "no light".
TEST_F(LightScene, NoLights)
{
    compile();
    ASSERT_EQ(world->m_lightHeader->getSize(), 0u);
    pstest::PathState state(cmxtest::clDevice(), kPaths);
    for (int type = 0; type < 4; ++type)
    {
        SCOPED_TRACE("type " + std::to_string(type));
        makeSampler(type);
        buildTables(state);
        if (type >= 2)
        {
            EXPECT_EQ(sampler->getNShadowRayCasts(), 0);
            EXPECT_OV_ERROR(sampler->sampleLight(&state.args, &buffers, &state.selection, &state.launch, 0), 4);
            continue;
        }
        if (type == 1)
        {
            EXPECT_EQ(readCdf(static_cast<PowerLightSampler*>(sampler.get())->m_cdf), std::vector<float>{1.f});
        }
        state.setSelection(std::vector<float2>(kPaths, kUntouched));
        sampler->sampleLight(&state.args, &buffers, &state.selection, &state.launch, 0);
        const std::vector<float2> got = state.getSelection();
        for (u32 e = 3; e < kPaths; ++e)
        {
            EXPECT_EQ(got[e].x, -1.f) << e;
            EXPECT_EQ(got[e].y, 0.f) << e;
        }
    }
}

// Only environment overrides: the light header has entries but nothing may be sampled. The
// casts choose "no light" and a hit override gets probability 0 (never 1/0, never a read
// outside the tables).
TEST_F(LightScene, EnvironmentOverridesOnly)
{
    sky(Scene::LOBE_REFLECT);
    compile();
    ASSERT_EQ(world->m_lightHeader->getSize(), 1u);
    ASSERT_EQ(world->getNumSampleLights(), 0u);
    pstest::PathState state(cmxtest::clDevice(), kPaths);
    for (int type = 0; type < 4; ++type)
    {
        SCOPED_TRACE("type " + std::to_string(type));
        makeSampler(type);
        state.setSelection(std::vector<float2>(kPaths, make_float2(0.f, 1.f)));
        sampler->calcLightSelectionPdf(&state.args, &buffers, &state.selection, &state.launch);
        std::vector<float2> got = state.getSelection();
        for (u32 e = 0; e < kPaths; ++e)
            EXPECT_EQ(got[e].y, 0.f) << e;
        if (type >= 2)
        {
            EXPECT_EQ(sampler->getNShadowRayCasts(), 0);
            continue;
        }
        state.setSelection(std::vector<float2>(kPaths, kUntouched));
        sampler->sampleLight(&state.args, &buffers, &state.selection, &state.launch, 0);
        got = state.getSelection();
        for (u32 e = 3; e < kPaths; ++e)
            EXPECT_EQ(got[e].x, -1.f) << e;
    }
}

// Lights without power: the table is all 0 up to the last entry 1, so the choice is the last light
// with probability 1, in the power sampler and in a split-power group alike.
TEST_F(LightScene, LightsWithoutPowerGiveTheLastLight)
{
    point(0.f);
    point(0.f);
    directional(0.f);
    directional(0.f);
    compile();
    pstest::PathState state(cmxtest::clDevice(), kPaths);
    for (int type : {1, 3})
    {
        SCOPED_TRACE("type " + std::to_string(type));
        makeSampler(type);
        buildTables(state);
        for (int cast = 0; cast < sampler->getNShadowRayCasts(); ++cast)
        {
            state.setSelection(std::vector<float2>(kPaths, kUntouched));
            sampler->sampleLight(&state.args, &buffers, &state.selection, &state.launch, cast);
            const std::vector<float2> got = state.getSelection();
            const float last = type == 1 ? 3.f : (cast == 0 ? 3.f : 1.f);
            for (u32 e = 3; e < kPaths; ++e)
            {
                EXPECT_EQ(got[e].x, last) << e;
                EXPECT_EQ(got[e].y, 1.f) << e;
            }
        }
    }
}

// A lone environment: the split kinds cast one shadow ray, always to it, with probability 1.
TEST_F(LightScene, LoneEnvironment)
{
    sky(-1);
    compile();
    pstest::PathState state(cmxtest::clDevice(), kPaths);
    for (int type : {2, 3})
    {
        makeSampler(type);
        buildTables(state);
        ASSERT_EQ(sampler->getNShadowRayCasts(), 1);
        state.setSelection(std::vector<float2>(kPaths, kUntouched));
        sampler->sampleLight(&state.args, &buffers, &state.selection, &state.launch, 0);
        const std::vector<float2> got = state.getSelection();
        for (u32 e = 3; e < kPaths; ++e)
        {
            EXPECT_EQ(got[e].x, 0.f) << e;
            EXPECT_EQ(got[e].y, 1.f) << e;
        }
    }
}

// Shadow-catcher paths under the power kinds choose uniformly: as the uniform CPU samplers do.
TEST_F(LightScene, ShadowCatcherPathsChooseUniformly)
{
    addMixedLights(*this);
    compile();
    pstest::PathState state(cmxtest::clDevice(), kPaths);
    std::vector<bool> catcher(kPaths, false);
    for (u32 e = 0; e < kPaths; e += 3)
    {
        catcher[e] = true;
        state.setShadowCatcher(e);
    }
    for (int type : {1, 3})
    {
        SCOPED_TRACE("type " + std::to_string(type));
        makeSampler(type);
        buildTables(state);
        CpuSampler cpu = cpuSampler(type);
        CpuSampler uniform = cpuSampler(type - 1);
        for (int cast = 0; cast < sampler->getNShadowRayCasts(); ++cast)
            expectCastMatchesCpu(state, cast, *cpu, uniform.get(), catcher);
    }
}

TEST_F(LightScene, RefusedCalls)
{
    point(1.f);
    compile();
    pstest::PathState state(cmxtest::clDevice(), kPaths);
    EXPECT_OV_ERROR(LightSamplerBase::create(4, scene), 5);
    EXPECT_OV_ERROR(LightSamplerBase::create(-1, scene), 5);
    EXPECT_NE(std::string(getLastErrorMessage()).find("not implemented"), std::string::npos);
    for (int type = 1; type < 4; ++type)
        EXPECT_OV_ERROR(LightSamplerBase::create(type, nullptr), 14) << type;
    EXPECT_OV_ERROR(StochasticLightSampler s(scene), 5);
    // The uniform kind keeps no scene.
    makeSampler(0);
    EXPECT_EQ(sampler->getLightTypeMask(), 255u);
    EXPECT_OV_ERROR(sampler->sampleLight(nullptr, &buffers, &state.selection, &state.launch, 0), 14);
    makeSampler(2);
    buildTables(state);
    EXPECT_OV_ERROR(sampler->sampleLight(&state.args, &buffers, &state.selection, &state.launch, 1), 4);
    EXPECT_NE(std::string(getLastErrorMessage()).find("iShadowRay < getNShadowRayCasts()"), std::string::npos);
}

// A scene without geometry has no size: lights at infinity are measured over no area (power 0)
// instead of an infinite one, so the tables stay finite and the other lights keep their share.
TEST(GpuLightSamplersScene, SceneWithoutGeometry)
{
    pstest::GpuTestScene t;
    for (float intensity : {1.f, 3.f})
    {
        auto* sun = t.hold(new DirectionalLight(), true);
        sun->setIntensity(make_float4(intensity, intensity, intensity, 0.f));
    }
    auto* lamp = t.hold(new PointLight(), true);
    lamp->setIntensity(make_float4(1.f, 1.f, 1.f, 0.f));
    ASSERT_EQ(t.compile(cmxtest::clDevice(), new NullRayCastFunc()), 0);
    pstest::PathState state(cmxtest::clDevice(), kPaths);
    LightBufferArgs buffers;
    buffers.m_lightIndices = t.world->m_sampleLightIdx;
    buffers.m_lightHeader = t.world->m_lightHeader;
    buffers.m_lightData = t.world->m_lightData;
    std::unique_ptr<LightSamplerBase> power(LightSamplerBase::create(1, t.scene));
    state.setSelection(std::vector<float2>(kPaths, make_float2(2.f, 1.f)));
    power->calcLightSelectionPdf(&state.args, &buffers, &state.selection, &state.launch);
    std::vector<float> cdf(4);
    static_cast<PowerLightSampler*>(power.get())->m_cdf->read(cdf.data(), 4);
    EXPECT_EQ(cdf, (std::vector<float>{0.f, 0.f, 0.f, 1.f}));
    const std::vector<float2> got = state.getSelection();
    for (u32 e = 0; e < kPaths; ++e)
        EXPECT_EQ(got[e].y, 1.f) << e;
}
