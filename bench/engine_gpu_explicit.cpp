// One sample per pixel of a 64 x 64 image through the GPU world, up to five bounces: a Lambertian
// plane under a point light behind a see-through pane, so that every path vertex samples the
// light and walks its shadow ray through the pane (light sample, two walk passes, BRDF
// evaluation, accumulation). Two-level casts. The same with a textured pane, its texture resident
// or read through a warm out-of-core cache (shading, emission and the walk under the page-fault
// loop).
#include <cmx/Device.h>
#include <orvell/orvell/Api.h>
#include <orvell/orvell/RenderOptions.h>
#include <orvell/world/worldrt/tests/AnalyticScenes.h>
#include <orvell/world/worldrtgpu/WorldRTGpu.h>
#include <orvell/world/worldrtgpu/factory/WorldRTGpuFactory.h>
#include <orvell/world/worldrtgpu/tests/OocTextures.h>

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

// Frames of the scene of s; cacheBytes > 0: its textures through an out-of-core cache of that size.
void renderFrames(benchmark::State& bm, analytic::SceneBuilder& s, u64 cacheBytes)
{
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
    if (cacheBytes > 0 && gputest::serveTexturesOutOfCore(s.scene, world, &settings, cacheBytes) != 0)
        bm.SkipWithError("no out-of-core cache");
    Option option;
    option.m_maxRecursion = 4;
    option.m_iterations = 1;
    option.m_tileSize = 64;
    const int2 range = make_int2(0, kSize);
    const int2 frame = make_int2(kSize, kSize);
    std::vector<float4> out(u64(kSize) * kSize);
    // The first frame builds the kernels (and fills the cache).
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
    renderFrames(bm, s, 0);
    setOption("acceleration", "automatic");
}
BENCHMARK(BM_GpuFrame)->Unit(benchmark::kMillisecond);

// The plane seen through a wide view under a pane coloured by a 64 x 64 texture: arg 0 resident,
// arg 1 through an out-of-core cache that holds it whole.
void BM_GpuFrameTexturedPane(benchmark::State& bm)
{
    if (device() == nullptr)
    {
        bm.SkipWithError("no OpenCL device");
        return;
    }
    setOption("acceleration", "default");
    analytic::SceneBuilder s;
    s.add(analytic::makePlane(s.lambert(0.6f), 10.f));
    gm::GraphMaterialDesc* glass = s.single(NODE_CLOSURE_TRANSPARENT);
    glass->m_surfaceShader->setInput(0, gputest::addImageNode(s.materials, gputest::addPatternTexture(s.scene, 64, false)));
    PolygonMesh* pane = analytic::makePlane(glass, 10.f);
    pane->setTranslation(make_float4(0.f, 0.f, 1.f, 0.f));
    s.add(pane);
    s.addPointLight(2.f, 8.f);
    s.lookDown(0.5f, 60.f);
    renderFrames(bm, s, bm.range(0) != 0 ? 64 * gputest::kOocLineBytes : 0);
    setOption("acceleration", "automatic");
}
BENCHMARK(BM_GpuFrameTexturedPane)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
}  // namespace

BENCHMARK_MAIN();
