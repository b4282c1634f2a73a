// The AOV passes of the GPU path tracer (OpenCL; PoCL on a machine without a GPU): a 128 x 128
// render in the AOV-only mode of a closed room, with the geometric AOVs of the first hit, and with
// the ambient-occlusion AOV (one AO ray per pixel, cast against the room).
#include <orvell/framebuffer/FrameBuffer.h>
#include <orvell/material/graphmaterialsystem/GraphMaterialSystem.h>
#include <orvell/orvell/RenderOptions.h>
#include <orvell/scene/Camera.h>
#include <orvell/scene/Scene.h>
#include <orvell/shape/PolygonMesh.h>
#include <orvell/world/worldrt/tests/WorldTestScene.h>
#include <orvell/world/worldrtgpu/WorldRTGpu.h>
#include <orvell/world/worldrtgpu/factory/WorldRTGpuFactory.h>
#include <orvellcommon/base/thread/ThreadPool.h>

#include "BenchDevice.h"

#include <benchmark/benchmark.h>

#include <vector>

using namespace Orvell;

namespace
{
constexpr int kEdge = 128;

// The room, its GPU world and the AOV frame buffers of one benchmark.
struct Room
{
    Room(cmx::Device* device, const std::vector<int>& aovs) : pool(new ThreadPool(2, 0))
    {
        scene = new Scene();
        scene->setThreadPool(pool);
        materials = new GraphMaterialSystem();
        scene->setMaterialSystem(materials, &worldtest::kMaterialOps);
        camera = new Camera();
        camera->setTranslation(make_float4(0.05f, 0.1f, 0.9f, 0.f));
        camera->setLookAtPoint(make_float4(0.f, -0.2f, -1.f, 0.f));
        camera->setUp(make_float4(0.f, 1.f, 0.f, 0.f));
        camera->setFov(75.f);
        scene->setCamera(camera);
        room = worldtest::makeInwardBox(worldtest::addLambert(materials, "white", 0.7f));
        scene->attach(room);
        factory = new WorldRTGpuFactory(device);
        ok = factory->create(scene, worlds, &settings) == 0 && worlds.getSize() > 0;
        if (!ok)
            return;
        world = static_cast<WorldRTGpu*>(worlds[0]);
        world->setCamera(camera);
        option.m_stage = 10;
        option.m_iterations = 1;
        option.m_tileSize = kEdge;
        for (int slot : aovs)
        {
            FrameBufferBase* fb = createFrameBuffer(FB_RGBA32, device);
            fb->resize(kEdge, kEdge);
            buffers.push_back(fb);
            option.m_aovs[slot] = fb;
        }
    }
    ~Room()
    {
        for (u64 i = 0; i < worlds.getSize(); ++i)
            worlds[i]->release();
        factory->release();
        for (FrameBufferBase* fb : buffers)
            fb->release();
        scene->setMaterialSystem(nullptr);
        scene->release();
        camera->release();
        room->release();
        materials->release();
        pool->release();
    }
    // The frame-buffer render of a call of several passes: colour and AOVs added into the frame
    // buffers, the AOV buffers drained between the passes.
    bool renderPasses(int passes)
    {
        if (target == nullptr)
        {
            target = createFrameBuffer(FB_RGBA32, world->getDevice());
            target->resize(kEdge, kEdge);
            buffers.push_back(target);
        }
        const int2 range = make_int2(0, kEdge);
        Option copy = option;
        copy.m_iterations = passes;
        return world->prepare(range, range, make_int2(kEdge, kEdge), &copy) == 0 &&
               world->render(range, range, target, &copy) == 0;
    }
    bool render()
    {
        const int2 range = make_int2(0, kEdge);
        Option copy = option;
        return world->prepare(range, range, make_int2(kEdge, kEdge), &copy) == 0 &&
               world->renderToRenderBuffer(range, range, make_int2(kEdge, kEdge), &copy, false) == 0;
    }

    ThreadPool* pool;
    Scene* scene;
    GraphMaterialSystem* materials;
    Camera* camera;
    PolygonMesh* room;
    WorldRTGpuFactory* factory;
    RenderContextSettings settings;
    Array<WorldBase*> worlds;
    WorldRTGpu* world = nullptr;
    Option option;
    std::vector<FrameBufferBase*> buffers;
    FrameBufferBase* target = nullptr;
    bool ok = false;
};

void run(benchmark::State& state, const std::vector<int>& aovs)
{
    cmx::Device* device = openClDevice();
    if (device == nullptr)
    {
        state.SkipWithError("no OpenCL device");
        return;
    }
    Room room(device, aovs);
    if (!room.ok || !room.render())  // the first render builds the kernels
    {
        state.SkipWithError("the room cannot be rendered");
        return;
    }
    for (auto _ : state)
        room.render();
    state.SetItemsProcessed(state.iterations() * kEdge * kEdge);
}

// Cast, first-hit weights and the geometric AOVs (position, uv, material, normals, depth, ids,
// background, velocity).
void BM_GeometricAovs(benchmark::State& state)
{
    run(state, {1, 2, 3, 5, 6, 7, 8, 9, 12, 13});
}
BENCHMARK(BM_GeometricAovs)->UseRealTime()->Unit(benchmark::kMillisecond);

// The geometric AOVs of a render call of eight passes into frame buffers.
void BM_GeometricAovsEightPasses(benchmark::State& state)
{
    cmx::Device* device = openClDevice();
    if (device == nullptr)
    {
        state.SkipWithError("no OpenCL device");
        return;
    }
    Room room(device, {1, 2, 3, 5, 6, 7, 8, 9, 12, 13});
    if (!room.ok || !room.renderPasses(8))
    {
        state.SkipWithError("the room cannot be rendered");
        return;
    }
    for (auto _ : state)
        room.renderPasses(8);
    state.SetItemsProcessed(state.iterations() * kEdge * kEdge * 8);
}
BENCHMARK(BM_GeometricAovsEightPasses)->UseRealTime()->Unit(benchmark::kMillisecond);

// Cast and the ambient-occlusion AOV.
void BM_AmbientOcclusionAov(benchmark::State& state)
{
    run(state, {10});
}
BENCHMARK(BM_AmbientOcclusionAov)->UseRealTime()->Unit(benchmark::kMillisecond);
}  // namespace

BENCHMARK_MAIN();
