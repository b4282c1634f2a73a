// Primary rays of the GPU path tracer (OpenCL; PoCL on a machine without a GPU): one launch of the
// ray generation over a tile, per camera model, with anti-aliasing and a Gaussian reconstruction
// filter (the filter table is built once), and the per-sample advance of the tile's random states.
#include <cmx/Device.h>
#include <orvell/scene/Camera.h>
#include <orvell/world/worldrtgpu/WorldRTGpu.h>
#include <orvell/world/worldrtgpu/algorithm/RtGpuPathTrace.h>
#include <orvell/world/worldrtgpu/algorithm/RtGpuPathTraceImpl.h>
#include <orvell/world/worldrtgpu/funcs/CameraSetupFunc.h>
#include <orvellcommon/base/Log.h>

#include "BenchDevice.h"

#include <benchmark/benchmark.h>

using namespace Orvell;

namespace
{
// A world with its path tracer and a camera; the path state sized for an edge x edge tile.
struct Bench
{
    Bench(cmx::Device* device, int edge, int mode) : edge(edge)
    {
        world = new WorldRTGpu(device);
        tracer = new RtGpuPathTrace(device, nullptr);
        world->setAlgorithm(tracer);
        tracer->release();
        camera = new Camera();
        camera->setTranslation(make_float4(0.f, 0.f, 5.f, 0.f));
        camera->setLookAtPoint(make_float4(0.f, 0.f, 0.f, 0.f));
        camera->setUp(make_float4(0.f, 1.f, 0.f, 0.f));
        camera->setType(mode);
        world->setCamera(camera);
        RtGpuPathTraceImpl& s = *tracer->getImpl();
        frame = make_int2(edge, edge);
        s.m_randStateSize = frame;
        tracer->setSamplerType("cmj");
        ok = s.allocatePathState(world, u32(edge * edge), frame, 0) == 0;
        world->m_flagBuffer->resize(u64(edge) * edge, false);
        world->m_flagBuffer->clear();
        filter.m_type = IF_GAUSSIAN;
        filter.m_radius = 1.5f;
        filter.m_param1 = 2.f;
    }
    ~Bench()
    {
        world->release();
        camera->release();
    }
    void run()
    {
        RtGpuPathTraceImpl& s = *tracer->getImpl();
        const PrimaryRayInputs in = s.primaryRayInputs(world, frame, make_int2(0, 0));
        const PrimaryRayTargets out = s.primaryRayTargets();
        PrimaryRaySettings settings;
        settings.m_imageFilter = &filter;
        tracer->getPrimaryRaySetupFunc()->setup(world, make_int2(0, edge), make_int2(0, edge), frame, 1,
                                                s.m_randStateSize, in, out, settings);
    }
    int edge;
    int2 frame;
    WorldRTGpu* world;
    RtGpuPathTrace* tracer;
    Camera* camera;
    ImageFilterDesc filter;
    bool ok = false;
};

// Rays per second of one camera model (the argument) on a 256 x 256 tile.
void BM_PrimaryRays(benchmark::State& state)
{
    cmx::Device* device = openClDevice();
    if (device == nullptr)
    {
        state.SkipWithError("no OpenCL device");
        return;
    }
    Bench bench(device, 256, int(state.range(0)));
    if (!bench.ok)
    {
        state.SkipWithError("no device memory for the path state");
        return;
    }
    bench.run();  // builds the kernel and the filter table
    for (auto _ : state)
        bench.run();
    state.SetItemsProcessed(state.iterations() * 256 * 256);
}
BENCHMARK(BM_PrimaryRays)->DenseRange(0, 6)->UseRealTime()->Unit(benchmark::kMillisecond);

// The per-sample advance of a 256 x 256 tile's states.
void BM_UpdateRandSeeds(benchmark::State& state)
{
    cmx::Device* device = openClDevice();
    if (device == nullptr)
    {
        state.SkipWithError("no OpenCL device");
        return;
    }
    Bench bench(device, 256, 0);
    RtGpuPathTraceImpl& s = *bench.tracer->getImpl();
    s.updateRandSeeds(bench.world, make_int2(0, 256), make_int2(0, 256), -1);
    for (auto _ : state)
        s.updateRandSeeds(bench.world, make_int2(0, 256), make_int2(0, 256), -1);
    state.SetItemsProcessed(state.iterations() * 256 * 256);
}
BENCHMARK(BM_UpdateRandSeeds)->UseRealTime()->Unit(benchmark::kMillisecond);
}  // namespace

BENCHMARK_MAIN();
