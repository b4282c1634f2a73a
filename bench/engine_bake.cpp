// Material baking: pixels per second of a constant node baked into 256 x 256 four-float pixels,
// with one and with four subsamples per axis.
#include <orvell/material/graphmaterialsystem/GraphMaterialSystem.h>
#include <orvell/material/graphmaterialsystem/ShaderNodeBase.h>
#include <orvell/orvell/Api.h>
#include <orvell/orvell/ObjectApi.h>
#include <orvell/rendercontext/RenderContextApi.h>
#include <orvell/rendercontext/RenderContextNode.h>
#include <orvell/scene/Scene.h>

#include <benchmark/benchmark.h>

#include <vector>

using namespace Orvell;

namespace
{
void BM_BakeConstant(benchmark::State& state)
{
    // The option is set before the API object is created, and the material system fetched below is
    // then cast to GraphMaterialSystem.
    setOption("materialsystem", "graph");
    Api* api = create(DEVICE_CPU, 1980, 1080, 0);
    Node* context = CreateRenderContext(api, "context");
    setCurrent(api, context);
    Node* scene = CreateScene(api, "", context);
    setCurrent(api, scene);
    auto* system = dynamic_cast<GraphMaterialSystem*>(getMaterialSystem(api));
    auto* node = dynamic_cast<gm::ShaderNodeBase*>(CreateShaderNode(api, NODE_CONSTANT_TEXTURE));
    node->setFloat4(float4(0.25f, 0.5f, 1.0f, 1.0f));
    system->addNode(node);

    const u32 size = 256;
    const u32 samples = static_cast<u32>(state.range(0));
    // Four floats per pixel: 256 * 256 * 4 = 262144. Each iteration bakes into this same buffer,
    // allocated outside the timed loop.
    std::vector<float> pixels(size * size * 4);
    for (auto _ : state)
    {
        bakeMaterial(api, node, scene, 4, size, size, 4, 4, samples, false, false, pixels.data());
        benchmark::DoNotOptimize(pixels.data());
    }
    // Counts pixels, not subsamples: with an argument of 4 each pixel stands for 4 * 4 = 16
    // subsamples, so the two rates differ in work per item.
    state.SetItemsProcessed(state.iterations() * size * size);
    destroy(api);
}
BENCHMARK(BM_BakeConstant)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond);
}  // namespace

BENCHMARK_MAIN();
