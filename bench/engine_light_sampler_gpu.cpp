// Light selection on the OpenCL device: one bounce's light-sampler work (the probabilities of hit
// lights, then every shadow-ray cast's choice) for 65536 paths, for each of the four kinds, over a
// compiled scene of a sky, four directional and 96 point lights.
#include <cmx/Device.h>
#include <orvell/light/AnalyticLights.h>
#include <orvell/light/SkyLight.h>
#include <orvell/material/graphmaterialsystem/GraphMaterialSystem.h>
#include <orvell/scene/Scene.h>
#include <orvell/shape/PolygonMesh.h>
#include <orvell/world/worldrtgpu/WorldRTGpu.h>
#include <orvell/world/worldrtgpu/algorithm/LightSamplers.h>
#include <orvell/world/worldrtgpu/factory/WorldRTGpuFactory.h>
#include <orvell/world/worldrtgpu/tests/PathStateImage.h>
#include <orvell/world/worldrtgpu/tests/NullRayCastFunc.h>
#include <orvellcommon/base/thread/ThreadPool.h>

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

using namespace Orvell;

namespace
{
void addNothing(Observable*, Node*) {}
void removeNothing(Observable*, Node*) {}
bool holdsNothing(Observable*, Node*) { return false; }
void visitNothing(Observable*, const SceneVisitor&) {}
const SceneMaterialSystemOps kOps = {&addNothing, &removeNothing, &holdsNothing, &visitNothing};

constexpr u32 kPaths = 65536;

struct Setup
{
    Setup()
    {
        cmx::initializeDeviceType(cmx::TYPE_CL);
        cmx::DeviceConfig config;
        device = cmx::createDevice(cmx::TYPE_CL, &config);
        if (device == nullptr || !device->hasContext())
            return;
        pool = new ThreadPool(2, 0);
        scene = new Scene();
        scene->setThreadPool(pool);
        materials = new GraphMaterialSystem();
        scene->setMaterialSystem(materials, &kOps);
        static const float3 p[] = {{0, 0, 0}, {10, 0, 0}, {10, 10, 0}, {0, 10, 0}};
        static const s32 pi[] = {0, 1, 2, 3};
        static const s32 sizes[] = {4};
        PolygonMesh::Geometry g;
        g.positions = p;
        g.numPositions = 4;
        g.positionIndices = pi;
        g.faceSizes = sizes;
        g.numFaces = 1;
        auto* mesh = new PolygonMesh();
        mesh->setGeometry(g);
        attach(mesh);
        auto* sky = new SkyLight();
        scene->setEnvironmentLight(sky, -1);
        owned.push_back(sky);
        for (int i = 0; i < 4; ++i)
        {
            auto* sun = new DirectionalLight();
            sun->setIntensity(make_float4(1.f + i, 1.f, 1.f, 0.f));
            attach(sun);
        }
        for (int i = 0; i < 96; ++i)
        {
            auto* l = new PointLight();
            l->setTranslation(make_float4(float(i % 10), float(i / 10), 2.f, 0.f));
            l->setIntensity(make_float4(0.5f + float(i % 7), 1.f, 1.f, 0.f));
            attach(l);
        }
        factory = new WorldRTGpuFactory(device);
        world = WorldRTGpuFactory::createWorld(device, &settings);
        world->setRayCastFunc(new NullRayCastFunc());
        worlds.pushBack(world);
        factory->update(int(GPU_CHANGE_ALL), scene, worlds, &settings);
        buffers.m_lightIndices = world->m_sampleLightIdx;
        buffers.m_lightHeader = world->m_lightHeader;
        buffers.m_lightData = world->m_lightData;
        state.reset(new pstest::PathState(device, kPaths));
    }
    void attach(Node* node)
    {
        scene->attach(node);
        owned.push_back(node);
    }
    cmx::Device* device = nullptr;
    ThreadPool* pool = nullptr;
    Scene* scene = nullptr;
    GraphMaterialSystem* materials = nullptr;
    std::vector<Node*> owned;
    WorldRTGpuFactory* factory = nullptr;
    WorldRTGpu* world = nullptr;
    Array<WorldBase*> worlds;
    RenderContextSettings settings;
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
    std::unique_ptr<LightSamplerBase> sampler(LightSamplerBase::create(int(bm.range(0)), s.scene));
    pstest::PathState& st = *s.state;
    const std::vector<float2> hitLights(kPaths, make_float2(5.f, 1.f));
    // Tables and kernel builds before timing.
    st.setSelection(hitLights);
    sampler->calcLightSelectionPdf(&st.args, &s.buffers, &st.selection, &st.launch);
    for (int cast = 0; cast < sampler->getNShadowRayCasts(); ++cast)
        sampler->sampleLight(&st.args, &s.buffers, &st.selection, &st.launch, cast);
    for (auto _ : bm)
    {
        sampler->calcLightSelectionPdf(&st.args, &s.buffers, &st.selection, &st.launch);
        for (int cast = 0; cast < sampler->getNShadowRayCasts(); ++cast)
            sampler->sampleLight(&st.args, &s.buffers, &st.selection, &st.launch, cast);
    }
    bm.SetItemsProcessed(int64_t(bm.iterations()) * kPaths);
}
BENCHMARK(BM_LightSamplerBounce)->ArgName("type")->DenseRange(0, 3)->UseRealTime()->Unit(benchmark::kMicrosecond);
}  // namespace

BENCHMARK_MAIN();
