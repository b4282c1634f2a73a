// Change hashes of the plug-in: CRC-32C over mesh-sized buffers with the processor's instruction and
// with the lookup tables, and the polygon-object hash of a 100k-polygon mesh.
#include "core/hash.h"

#include <benchmark/benchmark.h>

#include <vector>

using namespace brevix;
using namespace brevix::glintwork;

namespace
{
// The bytes are i * 131 + 7 cut to 8 bits: 7, 138, then 269 - 256 = 13. As 131 is odd, all 256
// values come up before the pattern repeats, and both CRC benchmarks hash the same data.
std::vector<unsigned char> Buffer(size_t n)
{
  std::vector<unsigned char> b(n);
  for (size_t i = 0; i < n; ++i)
    b[i] = static_cast<unsigned char>(i * 131 + 7);
  return b;
}

void BM_Crc32cTables(benchmark::State& state)
{
  const auto buf = Buffer(static_cast<size_t>(state.range(0)));
  // Each iteration starts again from 0xFFFFFFFF instead of chaining the last result, so all do
  // identical work.
  for (auto _ : state)
    benchmark::DoNotOptimize(Crc32cUpdateTables(0xFFFFFFFFu, buf.data(), buf.size()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Crc32cTables)->Arg(64)->Arg(1 << 20);

void BM_Crc32cInstruction(benchmark::State& state)
{
  const auto buf = Buffer(static_cast<size_t>(state.range(0)));
  for (auto _ : state)
    benchmark::DoNotOptimize(Crc32cUpdateInstruction(0xFFFFFFFFu, buf.data(), buf.size()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Crc32cInstruction)->Arg(64)->Arg(1 << 20);

void BM_PolygonObjectHash(benchmark::State& state)
{
  PolygonObject op;
  std::vector<Vec3> points(100000);
  std::vector<CPolygon> polys(100000);
  // The indices wrap at the point count, so the last polygon is 99999, 0, 1, 2 and stays in range.
  // The mesh is built once, outside the timed loop.
  for (Int32 i = 0; i < 100000; ++i)
  {
    points[static_cast<size_t>(i)] = Vec3{{i * 0.5, i * 0.25, 1.0}};
    polys[static_cast<size_t>(i)] = CPolygon{i, (i + 1) % 100000, (i + 2) % 100000, (i + 3) % 100000};
  }
  op.SetGeometry(std::move(points), std::move(polys));
  for (auto _ : state)
    benchmark::DoNotOptimize(ComputePolygonObjectHash(&op));
}
BENCHMARK(BM_PolygonObjectHash);
}  // namespace

BENCHMARK_MAIN();
