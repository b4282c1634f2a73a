// Loading a serialised render context of many small meshes (a quad each) into a fresh engine and
// releasing it with the engine: the time per mesh stays the same whatever their number, since
// every engine allocation is freed in constant time.
#include <orvell/orvell/Api.h>
#include <orvell/orvell/ObjectApi.h>
#include <orvell/rendercontext/RenderContextApi.h>
#include <orvell/rendercontext/RenderContextNode.h>
#include <orvell/scene/Scene.h>
#include <orvell/shape/ShapeBase.h>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

using namespace Orvell;

namespace
{
struct Engine
{
    Engine()
    {
        context = CreateRenderContext(api, "rc");
        setCurrent(api, context);
        scene = CreateScene(api, "s", context);
    }
    ~Engine()
    {
        releaseObject(scene);
        destroy(api);
    }
    Api* api = create(DEVICE_CPU, 64, 64, 0);
    RenderContextNode* context = nullptr;
    Scene* scene = nullptr;
};

// The stream of a context whose scene holds n quads side by side.
std::string contextOfQuads(int n)
{
    Engine engine;
    const s32 indices[] = {0, 1, 2, 3};
    const s32 corners[] = {4};
    for (int i = 0; i < n; ++i)
    {
        const float x = float(i);
        const float vertices[] = {x, 0, 0, x + 1, 0, 0, x + 1, 1, 0, x, 1, 0};
        ShapeBase* quad = CreateMesh(engine.api, "quad", vertices, 4, 12, nullptr, 0, 0, nullptr, 0, 0, indices, 4,
                                     nullptr, 0, nullptr, 0, nullptr, 0, corners, 1, nullptr, 2);
        sceneAttach(engine.api, engine.scene, quad);
        releaseObject(quad);
    }
    u64 size = 0;
    void* block = serializeContext(engine.api, engine.context, &size);
    std::string bytes(static_cast<const char*>(block), size_t(size));
    freeData(engine.api, block);
    return bytes;
}

void BM_ContextStreamLoadAndRelease(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    const std::string bytes = contextOfQuads(n);
    for (auto _ : state)
    {
        state.PauseTiming();
        Engine* engine = new Engine();
        state.ResumeTiming();
        deserializeContext(engine->api, engine->context, bytes.data(), bytes.size());
        if (getLastError(engine->api) != 0 || engine->scene->getShapes().size() != size_t(n))
        {
            state.SkipWithError("the context stream did not load");
            delete engine;
            break;
        }
        delete engine;
    }
    state.SetItemsProcessed(state.iterations() * n);
    state.counters["bytes"] = double(bytes.size());
}
BENCHMARK(BM_ContextStreamLoadAndRelease)->Arg(300)->Arg(1000)->Arg(4000)->Unit(benchmark::kMillisecond);
}  // namespace

BENCHMARK_MAIN();
