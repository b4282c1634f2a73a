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

void report(benchmark::State& state, double tris)
{
    state.counters["Mtri"] = tris / 1e6;
    state.counters["s/Mtri"] =
        benchmark::Counter(tris / 1e6, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_SubdivideUniform(benchmark::State& state)
{
    PolygonMesh* src = makeMesh(makeGrid(GRID_CELLS));
    double tris = 0.0;
    for (auto _ : state)
    {
        PolygonMesh* r = subdivideUniform(*src, int(state.range(0)));
        state.PauseTiming();
        tris = triangles(*r);
        r->release();
        state.ResumeTiming();
    }
    report(state, tris);
    src->release();
}
BENCHMARK(BM_SubdivideUniform)->DenseRange(1, 4)->Unit(benchmark::kMillisecond);

// Arguments: grid cells per side, subdivision factor. The camera one grid width above the grid's
// middle; the pixel measure of a 1920-pixel-wide view of 60 degrees. The last case, a coarse grid
// at the same factor, cuts every edge into hundreds of segments and welds about a million points
// per base face.
void BM_TessellateAdaptive(benchmark::State& state)
{
    PolygonMesh* src = makeMesh(makeGrid(int(state.range(0))));
    const float pixel = 2.f * 0.57735f / 1920.f;
    const float4 camera = make_float4(0.5f, 1.f, 0.5f, 0.f);
    double tris = 0.0;
    for (auto _ : state)
    {
        PolygonMesh* r = tessellateAdaptive(*src, camera, pixel * pixel, s32(state.range(1)));
        state.PauseTiming();
        tris = triangles(*r);
        r->release();
        state.ResumeTiming();
    }
    report(state, tris);
    src->release();
}
BENCHMARK(BM_TessellateAdaptive)
    ->Args({GRID_CELLS, 2})
    ->Args({GRID_CELLS, 4})
    ->Args({GRID_CELLS, 6})
    ->Args({2, 6})
    ->Unit(benchmark::kMillisecond);
}  // namespace

BENCHMARK_MAIN();
