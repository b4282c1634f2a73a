// Subdivision of a bumpy grid: uniform Catmull-Clark refinement with limit normals by level, and
// the adaptive tessellation (patches, edge rating, dicing, stitching and the welding of the
// faces' points) by subdivision factor, up to a high factor whose welding handles millions of
// points. The counter s/Mtri is the time per million output triangles (a quad counts as two).
// Fresh memory is a large part of the cost where page faults are expensive (virtual machines).
#include "BenchGrid.h"

#include <orvell/shape/Subdivision.h>

#include <benchmark/benchmark.h>

using namespace Orvell;

namespace
{
using namespace benchgrid;

constexpr int GRID_CELLS = 32;

double triangles(const PolygonMesh& m)
{
    double n = 0.0;
    for (int f = 0; f < m.getNumFaces(); ++f)
        n += m.getFaceArray()[u64(f)].m_type == FACE_QUAD ? 2.0 : 1.0;
    return n;
}

// Times tessellate(src) on a grid of the given size and reports the time per million triangles.
template <typename Tessellate>
void timeTessellation(benchmark::State& state, int cells, Tessellate tessellate)
{
    PolygonMesh* src = makeMesh(makeGrid(cells));
    double tris = 0.0;
    for (auto _ : state)
    {
        PolygonMesh* r = tessellate(*src);
        state.PauseTiming();
        tris = triangles(*r);
        r->release();
        state.ResumeTiming();
    }
    state.counters["Mtri"] = tris / 1e6;
    state.counters["s/Mtri"] =
        benchmark::Counter(tris / 1e6, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    src->release();
}

void BM_SubdivideUniform(benchmark::State& state)
{
    const int level = int(state.range(0));
    timeTessellation(state, GRID_CELLS, [level](const PolygonMesh& src) { return subdivideUniform(src, level); });
}
BENCHMARK(BM_SubdivideUniform)->DenseRange(1, 4)->Unit(benchmark::kMillisecond);

// Arguments: grid cells per side, subdivision factor. The camera one grid width above the grid's
// middle; the pixel measure of a 1920-pixel-wide view of 60 degrees. The last case, a coarse grid
// at the same factor, cuts every edge into hundreds of segments and welds about a million points
// per base face.
void BM_TessellateAdaptive(benchmark::State& state)
{
    const float pixel = 2.f * 0.57735f / 1920.f;
    const float4 camera = make_float4(0.5f, 1.f, 0.5f, 0.f);
    const s32 factor = s32(state.range(1));
    timeTessellation(state, int(state.range(0)), [&](const PolygonMesh& src) {
        return tessellateAdaptive(src, camera, pixel * pixel, factor);
    });
}
BENCHMARK(BM_TessellateAdaptive)
    ->Args({GRID_CELLS, 2})
    ->Args({GRID_CELLS, 4})
    ->Args({GRID_CELLS, 6})
    ->Args({2, 6})
    ->Unit(benchmark::kMillisecond);
}  // namespace

BENCHMARK_MAIN();
