// Sub-pixel offsets drawn from the tabulated filter distributions (once per camera sample),
// and the table set-up (once per filter change).
#include <orvell/imagefilter/ImageFilter.h>

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

using namespace Orvell;

namespace
{
// Times a draw from a tabulated Mitchell filter and the building of its table, both with size 32.
// The sampling benchmark builds its table once, before the loop.
ImageFilterDesc mitchell()
{
    ImageFilterDesc d;
    d.m_type = IF_MITCHELL;
    d.setDefaults();
    return d;
}

void BM_ImageFilterSample(benchmark::State& state)
{
    ImageFilter filter;
    filter.setup(mitchell(), 32);
    std::mt19937 rng(1);
    std::uniform_real_distribution<float> u(0.f, 1.f);
    std::vector<float> numbers(4096);
    for (float& v : numbers)
        v = u(rng);
    size_t i = 0;
    for (auto _ : state)
    {
        // The numbers are drawn ahead so that the generator stays out of the timing. The mask
        // wraps the index because 4096 is a power of two: i = 4094 reads entries 4094 and 4095,
        // and i = 4096 starts again at 0 and 1.
        float2 s = filter.sample(numbers[i & 4095], numbers[(i + 1) & 4095]);
        benchmark::DoNotOptimize(s);
        i += 2;
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_ImageFilterSample);

void BM_ImageFilterSetup(benchmark::State& state)
{
    ImageFilter filter;
    const ImageFilterDesc desc = mitchell();
    for (auto _ : state)
    {
        filter.setup(desc, int(state.range(0)));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_ImageFilterSetup)->Arg(32);
}  // namespace

BENCHMARK_MAIN();
