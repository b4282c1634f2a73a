// One sample per pixel of a 64 x 64 image through the GPU world, up to five bounces: a Lambertian
// plane under a point light behind a see-through pane, so that every path vertex samples the
// light and walks its shadow ray through the pane (light sample, two walk passes, BRDF
// evaluation, accumulation). Two-level casts.
#include <cmx/Device.h>
#include <orvell/orvell/Api.h>
#include <orvell/orvell/RenderOptions.h>
#include <orvell/world/worldrt/tests/AnalyticScenes.h>
#include <orvell/world/worldrtgpu/WorldRTGpu.h>
#include <orvell/world/worldrtgpu/factory/WorldRTGpuFactory.h>

#include <benchmark/benchmark.h>

#include <vector>

using namespace Orvell;

namespace
{
constexpr int kSize = 64;

cmx::Device* device()
{
    static cmx::Device* d = [] {
        cmx::initializeDeviceType(cmx::TYPE_CL);
        cmx::DeviceConfig config;
        cmx::Device* created = cmx::createDevice(cmx::TYPE_CL, &config);
        return created != nullptr && created->hasContext() ? created : nullptr;
    }();
    return d;  // left to the process exit
}

void BM_GpuFrame(benchmark::State& bm)
{
    if (device() == nullptr)
    {
        bm.SkipWithError("no OpenCL device");
        return;
    }
    setOption("acceleration", "default");
    analytic::SceneBuilder s;
    s.pointLightPlane();
    RenderContextSettings settings;
    Array<WorldBase*> created;
    auto* factory = new WorldRTGpuFactory(device());
    if (factory->create(s.scene, created, &settings) != 0 || created.getSize() == 0)
    {
        bm.SkipWithError("no GPU world");
        factory->release();
        return;
    }
    auto* world = static_cast<WorldRTGpu*>(created[0]);
    world->setCamera(s.camera);
    Option option;
    option.m_maxRecursion = 4;
    option.m_iterations = 1;
    option.m_tileSize = 64;
    const int2 range = make_int2(0, kSize);
    const int2 frame = make_int2(kSize, kSize);
    std::vector<float4> out(u64(kSize) * kSize);
    // The first frame builds the kernels.
    world->prepare(range, range, frame, &option);
    world->renderToRenderBuffer(range, range, frame, &option, false);
    for (auto _ : bm)
    {
        world->prepare(range, range, frame, &option);
        world->renderToRenderBuffer(range, range, frame, &option, false);
        world->readRenderBuffer(out.data(), int(out.size()));
        benchmark::DoNotOptimize(out.data());
    }
    bm.SetItemsProcessed(bm.iterations() * kSize * kSize);
    for (u64 i = 0; i < created.getSize(); ++i)
        created[i]->release();
    factory->release();
    setOption("acceleration", "automatic");
}
BENCHMARK(BM_GpuFrame)->Unit(benchmark::kMillisecond);
}  // namespace

BENCHMARK_MAIN();
