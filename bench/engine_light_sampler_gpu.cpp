// Light selection on the OpenCL device: one bounce's light-sampler work (the probabilities of hit
// lights, then every shadow-ray cast's choice) for 65536 paths, for each of the four kinds, over a
// compiled scene of a sky, four directional and 96 point lights.
#include <cmx/Device.h>
#include <orvell/light/AnalyticLights.h>
#include <orvell/world/worldrtgpu/algorithm/LightSamplers.h>
#include <orvell/world/worldrtgpu/tests/GpuTestScene.h>
#include <orvell/world/worldrtgpu/tests/PathStateImage.h>
#include <orvell/world/worldrtgpu/tests/NullRayCastFunc.h>

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

using namespace Orvell;

namespace
{
// Compiles one scene of many lights for the device, once, and then times a light sampler over a
// fixed set of paths. The static Setup holds the scene, the light buffers taken from its world and
// the path state, and every sampler kind shares them. For each kind the benchmark creates its own
// sampler, runs one full bounce untimed and then repeats that bounce in the loop.
constexpr u32 kPaths = 65536;

struct Setup
{
    Setup()
    {
        cmx::initializeDeviceType(cmx::TYPE_CL);
        cmx::DeviceConfig config;
        device = cmx::createDevice(cmx::TYPE_CL, &config);
        // Leaving early keeps lights and state null. The benchmark tests state to learn that there
        // is no usable device.
        if (device == nullptr || !device->hasContext())
            return;
        lights.reset(new pstest::GpuTestScene());
        lights->hold(worldtest::makeQuad(0.f, 0.f, 10.f, 10.f, 0.f, nullptr), true);
        lights->sky(-1);
        for (int i = 0; i < 4; ++i)
        {
            auto* sun = lights->hold(new DirectionalLight(), true);
            // The red channel runs from 1 to 4 here, and from 0.5 to 6.5 in a cycle of seven for
            // the point lights, so the lights differ in strength.
            sun->setIntensity(make_float4(1.f + float(i), 1.f, 1.f, 0.f));
        }
        for (int i = 0; i < 96; ++i)
        {
            auto* l = lights->hold(new PointLight(), true);
            // The lights stand on a grid ten wide: i = 37 goes to (7, 3, 2). The last row, from i
            // = 90, holds only six.
            l->setTranslation(make_float4(float(i % 10), float(i / 10), 2.f, 0.f));
            l->setIntensity(make_float4(0.5f + float(i % 7), 1.f, 1.f, 0.f));
        }
        lights->compile(device, new NullRayCastFunc());
        WorldRTGpu* world = lights->world;
        // The buffers belong to the world that compile has just filled, so they can be fetched
        // only after that call.
        buffers.m_lightIndices = world->m_sampleLightIdx;
        buffers.m_lightHeader = world->m_lightHeader;
        buffers.m_lightData = world->m_lightData;
        state.reset(new pstest::PathState(device, kPaths));
    }
    cmx::Device* device = nullptr;
    // Members are destroyed in reverse order, so the path state goes before the scene. The device
    // is a plain pointer and is not deleted here.
    std::unique_ptr<pstest::GpuTestScene> lights;
    LightBufferArgs buffers;
    std::unique_ptr<pstest::PathState> state;
};

Setup& setup()
{
    static Setup s;  // left to the process exit: the device outlives every benchmark
    return s;
}

void BM_LightSamplerBounce(benchmark::State& bm)
{
    Setup& s = setup();
    if (s.state == nullptr)
    {
        bm.SkipWithError("no OpenCL device");
        return;
    }
    std::unique_ptr<LightSamplerBase> sampler(LightSamplerBase::create(int(bm.range(0)), s.lights->scene));
    pstest::PathState& st = *s.state;
    // Every path is given the same pair, so the input of the probability pass does not vary over
    // the paths.
    const std::vector<float2> hitLights(kPaths, make_float2(5.f, 1.f));
    // Tables and kernel builds before timing.
    st.setSelection(hitLights);
    sampler->calcLightSelectionPdf(&st.args, &s.buffers, &st.selection, &st.launch);
    for (int cast = 0; cast < sampler->getNShadowRayCasts(); ++cast)
        sampler->sampleLight(&st.args, &s.buffers, &st.selection, &st.launch, cast);
    for (auto _ : bm)
    {
        sampler->calcLightSelectionPdf(&st.args, &s.buffers, &st.selection, &st.launch);
        // The number of casts comes from the sampler, so one iteration may launch more work for
        // one kind than for another.
        for (int cast = 0; cast < sampler->getNShadowRayCasts(); ++cast)
            sampler->sampleLight(&st.args, &s.buffers, &st.selection, &st.launch, cast);
    }
    // Items are paths, not casts: one iteration counts 65536 however many shadow rays the sampler
    // asks for.
    bm.SetItemsProcessed(int64_t(bm.iterations()) * kPaths);
}
BENCHMARK(BM_LightSamplerBounce)->ArgName("type")->DenseRange(0, 3)->UseRealTime()->Unit(benchmark::kMicrosecond);
}  // namespace

BENCHMARK_MAIN();
