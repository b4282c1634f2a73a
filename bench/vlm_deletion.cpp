// Tearing a scene down through the public C interface on the engine plug-in's CPU path: n meshes,
// each wearing a diffuse (or emissive: a scene of many lamps) material of its own, attached to one
// scene, then deleted object by object (each mesh, then its material, or every material first and
// then the meshes), and the same context deleted whole (the context first, then every object it
// made). The time per object stays the same whatever n: a deletion visits only what holds the
// deleted object.
//
//   vlm_deletion [--plugin=<engine plug-in>] --benchmark_filter='/(4000|8000|16000)/'
#include <Vlm/VelkorLumetra.h>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace
{
std::string g_enginePath = LUMETRA_ENGINE_PLUGIN;

struct Built
{
    vlm_context context = nullptr;
    vlm_scene scene = nullptr;
    vlm_material_system system = nullptr;
    std::vector<vlm_shape> meshes;
    std::vector<vlm_material_node> materials;
};

// A context with one scene of n quads, each wearing its own diffuse or emissive material. False on
// a failure.
bool Build(int n, bool emissive, Built* b)
{
    const vlm_int plugin = vlmRegisterPlugin(g_enginePath.c_str());
    if (plugin < 0 ||
        vlmCreateContext(VLM_API_VERSION, &plugin, 1, VLM_CREATION_FLAGS_ENABLE_CPU, nullptr, nullptr, &b->context) !=
            VLM_SUCCESS ||
        vlmContextCreateScene(b->context, &b->scene) != VLM_SUCCESS ||
        vlmContextCreateMaterialSystem(b->context, 0, &b->system) != VLM_SUCCESS)
        return false;
    const vlm_int indices[4] = {0, 1, 2, 3};
    const vlm_int corners[1] = {4};
    for (int i = 0; i < n; ++i)
    {
        const float x = float(i);
        const float vertices[12] = {x, 0, 0, x + 1, 0, 0, x + 1, 1, 0, x, 1, 0};
        vlm_shape mesh = nullptr;
        vlm_material_node material = nullptr;
        if (vlmContextCreateMesh(b->context, vertices, 4, 12, nullptr, 0, 0, nullptr, 0, 0, indices, 4, nullptr, 0,
                                 nullptr, 0, corners, 1, &mesh) != VLM_SUCCESS)
            return false;
        b->meshes.push_back(mesh);
        if (vlmMaterialSystemCreateNode(b->system, emissive ? VLM_MATERIAL_NODE_EMISSIVE : VLM_MATERIAL_NODE_DIFFUSE,
                                        &material) != VLM_SUCCESS)
            return false;
        b->materials.push_back(material);
        if (vlmShapeSetMaterial(mesh, material) != VLM_SUCCESS || vlmSceneAttachShape(b->scene, mesh) != VLM_SUCCESS)
            return false;
    }
    return true;
}

// The orders of a one-by-one tear-down.
enum Order
{
    kOldestFirst,       // each mesh and then its material, oldest first
    kNewestFirst,       // the same, newest first
    kMaterialsFirst,    // every material (oldest first), then every mesh
};

bool DeleteObjects(Built& b, Order order = kOldestFirst)
{
    bool ok = true;
    const std::size_t n = b.meshes.size();
    if (order == kMaterialsFirst)
    {
        for (const std::vector<void*>* objects : {&b.materials, &b.meshes})
            for (void* object : *objects)
                ok = vlmObjectDelete(object) == VLM_SUCCESS && ok;
        return ok;
    }
    for (std::size_t k = 0; k < n; ++k)
    {
        const std::size_t i = order == kNewestFirst ? n - 1 - k : k;
        ok = vlmObjectDelete(b.meshes[i]) == VLM_SUCCESS && ok;
        ok = vlmObjectDelete(b.materials[i]) == VLM_SUCCESS && ok;
    }
    return ok;
}

// Runs the benchmark's iterations: each builds a scene of n meshes (not timed) and times `tearDown`
// on it, false where a deletion failed. Two objects per mesh count as processed.
template <typename TearDown>
void TimeTearDowns(benchmark::State& state, int n, bool emissive, TearDown tearDown)
{
    for (auto _ : state)
    {
        state.PauseTiming();
        Built b;
        if (!Build(n, emissive, &b))
        {
            state.SkipWithError("the scene could not be built");
            break;
        }
        state.ResumeTiming();
        if (!tearDown(b))
        {
            state.SkipWithError("a deletion failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * n * 2);
}

// Object by object, then the rest of the context (not timed). The arguments after n: the order
// (0 each mesh and its material, oldest first; 1 the same, newest first; 2 every material first,
// then the meshes) and the materials (0 diffuse, 1 emissive).
void BM_DeleteMeshesOneByOne(benchmark::State& state)
{
    const Order order = static_cast<Order>(state.range(1));
    TimeTearDowns(state, static_cast<int>(state.range(0)), state.range(2) != 0, [&](Built& b) {
        const bool ok = DeleteObjects(b, order);
        state.PauseTiming();
        for (void* object : {static_cast<void*>(b.scene), static_cast<void*>(b.system), static_cast<void*>(b.context)})
            vlmObjectDelete(object);
        state.ResumeTiming();
        return ok;
    });
}

// The context goes first, then every object it made, the scene last. The argument after n: the
// materials (0 diffuse, 1 emissive).
void BM_DeleteWholeContext(benchmark::State& state)
{
    TimeTearDowns(state, static_cast<int>(state.range(0)), state.range(1) != 0, [](Built& b) {
        bool ok = vlmObjectDelete(b.context) == VLM_SUCCESS;
        ok = DeleteObjects(b) && ok;
        ok = vlmObjectDelete(b.system) == VLM_SUCCESS && ok;
        ok = vlmObjectDelete(b.scene) == VLM_SUCCESS && ok;
        return ok;
    });
}

constexpr int kSizes[] = {1000, 2000, 4000, 8000, 16000, 32000};

void SizesAndMaterials(benchmark::internal::Benchmark* b)
{
    for (int emissive : {0, 1})
        for (int n : kSizes)
            b->Args({n, emissive});
    b->Iterations(1)->Unit(benchmark::kMillisecond);
}

void SizesOrdersAndMaterials(benchmark::internal::Benchmark* b)
{
    for (int emissive : {0, 1})
        for (int order : {kOldestFirst, kNewestFirst, kMaterialsFirst})
            for (int n : kSizes)
                b->Args({n, order, emissive});
    b->Iterations(1)->Unit(benchmark::kMillisecond);
}
BENCHMARK(BM_DeleteMeshesOneByOne)->Apply(SizesOrdersAndMaterials);
BENCHMARK(BM_DeleteWholeContext)->Apply(SizesAndMaterials);
}  // namespace

int main(int argc, char** argv)
{
    // Before the plug-in is loaded: whatever it caches goes to this build tree, not the user's cache.
    setenv("XDG_CACHE_HOME", LUMETRA_BENCH_USER_CACHE, 1);
    int kept = 1;
    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];
        if (arg.rfind("--plugin=", 0) == 0)
            g_enginePath = arg.substr(9);
        else
            argv[kept++] = argv[i];
    }
    argc = kept;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
