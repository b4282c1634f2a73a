// Polygon mesh compile: tangents and the face hierarchy of a fresh render mesh, the face boxes,
// and a pass-through render-mesh build of a mesh that is already compiled.
#include "BenchGrid.h"

#include <orvell/shape/PolygonMesh.h>

#include <benchmark/benchmark.h>

using namespace Orvell;

namespace
{
using namespace benchgrid;

void BM_MeshCompile(benchmark::State& state)
{
    // The grid is shared by the iterations; only the mesh is made anew.
    const Grid g = makeGrid(int(state.range(0)));
    for (auto _ : state)
    {
        // compile() leaves its results in the mesh, so a second call on the same one would not
        // measure a fresh build. Making and releasing the mesh is kept out of the time.
        state.PauseTiming();
        PolygonMesh* m = makeMesh(g);
        state.ResumeTiming();
        // The three steps run in this order on the new mesh, and the measured time is their sum.
        m->computeAabbsForElements();
        m->prepareFaces();
        m->compile();
        benchmark::DoNotOptimize(m->getBvh());
        state.PauseTiming();
        m->release();
        state.ResumeTiming();
    }
    // Work is counted in entries of the grid's size list, not in meshes.
    state.SetItemsProcessed(state.iterations() * int64_t(g.sizes.size()));
}
BENCHMARK(BM_MeshCompile)->Arg(100)->Arg(300)->Unit(benchmark::kMillisecond);

void BM_FaceBoxes(benchmark::State& state)
{
    const Grid g = makeGrid(int(state.range(0)));
    // One mesh serves the whole loop: the boxes are computed again on it in each iteration.
    PolygonMesh* m = makeMesh(g);
    for (auto _ : state)
    {
        m->computeAabbsForElements();
        benchmark::DoNotOptimize(m->getAabbsForElements());
    }
    state.SetItemsProcessed(state.iterations() * int64_t(g.sizes.size()));
    m->release();
}
BENCHMARK(BM_FaceBoxes)->Arg(300)->Unit(benchmark::kMicrosecond);

void BM_RenderMeshPassThrough(benchmark::State& state)
{
    const Grid g = makeGrid(int(state.range(0)));
    PolygonMesh* m = makeMesh(g);
    // The first build is done before timing, so the loop measures a repeated call on a mesh that
    // has already been through it.
    m->buildRenderMesh(nullptr, nullptr, nullptr);
    for (auto _ : state)
        benchmark::DoNotOptimize(m->buildRenderMesh(nullptr, nullptr, nullptr));
    state.SetItemsProcessed(state.iterations() * int64_t(g.sizes.size()));
    m->release();
}
BENCHMARK(BM_RenderMeshPassThrough)->Arg(300)->Unit(benchmark::kMicrosecond);
}  // namespace

BENCHMARK_MAIN();
