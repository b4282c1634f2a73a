// The default material system's description walk (one per shading point) over a balanced tree
// of descriptions with Fresnel-weighted tops, and the conversion of library records into lobe
// trees.
#include <orvell/ClKernels/host/MaterialRecordsKernel.h>
#include <orvell/material/defaultmaterialsystem/DefaultMaterialSystem.h>

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

using namespace Orvell;

namespace
{
// A complete binary tree of descriptions of the given depth; leaves are materials.
std::vector<cl::MaterialDescCmp> balancedTree(int depth)
{
    // A full tree of depth d has 2^d - 1 nodes: 1, 15 and 255 for the depths 1, 4 and 8 used
    // below.
    const u32 n = (1u << depth) - 1u;
    std::vector<cl::MaterialDescCmp> descs(n);
    for (u32 i = 0; i < n; ++i)
    {
        cl::MaterialDescCmp m = cl::MaterialDescCmp_make();
        cl::MaterialDescCmp_setWeight(&m, 0.5f);
        // Heap order: the children of i are 2i + 1 and 2i + 2. A node is a leaf when the first
        // falls outside the array; with n = 15, nodes 7 to 14 are leaves because 2 * 7 + 1 = 15.
        const bool leaf = 2 * i + 1 >= n;
        // An inner node stores description indices, a leaf stores material indices, and the last
        // argument tells which. Leaf i uses materials i and i + n, so no two leaves share one.
        cl::MaterialDescCmp_setChild(&m, 0, leaf ? i : 2 * i + 1, leaf);
        cl::MaterialDescCmp_setChild(&m, 1, leaf ? i + n : 2 * i + 2, leaf);
        cl::MaterialDescCmp_setIor(&m, 1, 1.5f);
        descs[i] = m;
    }
    return descs;
}

void BM_DescriptionWalk(benchmark::State& state)
{
    std::vector<cl::MaterialDescCmp> descs = balancedTree(int(state.range(0)));
    // The largest material index is 2n - 1, which is 29 at depth 4, and 2 << 4 = 32 entries cover
    // it. Keep this size in step with the numbering in balancedTree.
    std::vector<cl::MaterialCmp> materials(size_t(2u << state.range(0)));
    // Raw views into the two vectors; resizing either vector would leave them dangling.
    char* scene6 = reinterpret_cast<char*>(materials.data());
    char* scene7 = reinterpret_cast<char*>(descs.data());
    char none[16] = {};
    const float4 n = make_float4(0.f, 0.f, 1.f, 0.f);
    // Unit length (0.36 + 0.64 = 1), with a cosine of 0.8 to the normal.
    const float4 wo = make_float4(0.f, 0.6f, 0.8f, 0.f);
    cl::RandStruct r;
    // Seeded once before the loop, so the generator state is not reset between walks.
    r.m_seed = uint2{12345u, 67890u};
    for (auto _ : state)
    {
        float pdf, fresnel;
        const u32 idx = cl::Scene_getMaterialIdx(0u, none, none, none, none, none, none, scene6, scene7, none, none, &r,
                                                 n, wo, &pdf, &fresnel, nullptr, nullptr, nullptr, nullptr, nullptr);
        benchmark::DoNotOptimize(idx);
        benchmark::DoNotOptimize(pdf);
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_DescriptionWalk)->Arg(1)->Arg(4)->Arg(8);

void BM_LibraryRecordConversion(benchmark::State& state)
{
    for (auto _ : state)
    {
        // The timer is stopped around construction and release, leaving just the 256 conversions
        // in the measurement. Each iteration starts with a new system, so records do not pile up.
        state.PauseTiming();
        auto* system = new DefaultMaterialSystem();
        state.ResumeTiming();
        for (int i = 0; i < 256; ++i)
        {
            Material m;
            // A distinct name per record, from m0 to m255.
            m.setName(("m" + std::to_string(i)).c_str());
            m.m_kd.setValue(make_float4(0.5f));
            m.m_ns.setValue(make_float4(float(i % 120)));
            // Every fifth record, 52 of the 256, gets 0.5 here, so the batch mixes two kinds of
            // input.
            m.m_d = (i % 5) == 0 ? 0.5f : 1.f;
            system->createSystemMaterials(&m, nullptr);
        }
        state.PauseTiming();
        system->release();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * 256);
}
BENCHMARK(BM_LibraryRecordConversion);
}  // namespace
BENCHMARK_MAIN();
