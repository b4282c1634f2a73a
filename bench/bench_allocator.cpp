// Allocation through the tracking allocator against plain new, and Array growth.
#include <orvellcommon/base/memory/Allocator.h>
#include <orvellcommon/math/Array.h>

#include <benchmark/benchmark.h>

#include <vector>

namespace
{
struct Tracked
{
    OV_DECLARE_ALLOCATOR(Tracked)
    char bytes[64];
};

struct Plain
{
    char bytes[64];
};

void BM_TrackedNewDelete(benchmark::State& state)
{
    for (auto _ : state)
    {
        Tracked* t = new Tracked();
        benchmark::DoNotOptimize(t);
        delete t;
    }
}
BENCHMARK(BM_TrackedNewDelete);

void BM_PlainNewDelete(benchmark::State& state)
{
    for (auto _ : state)
    {
        Plain* p = new Plain();
        benchmark::DoNotOptimize(p);
        delete p;
    }
}
BENCHMARK(BM_PlainNewDelete);

// Many live blocks freed oldest first (the allocator's constant-time order).
void BM_TrackedBatchOldestFirst(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    std::vector<Tracked*> blocks(static_cast<size_t>(n));
    for (auto _ : state)
    {
        for (int i = 0; i < n; ++i)
            blocks[static_cast<size_t>(i)] = new Tracked();
        for (int i = 0; i < n; ++i)
            delete blocks[static_cast<size_t>(i)];
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_TrackedBatchOldestFirst)->Arg(1024);

void BM_PlainBatchOldestFirst(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    std::vector<Plain*> blocks(static_cast<size_t>(n));
    for (auto _ : state)
    {
        for (int i = 0; i < n; ++i)
            blocks[static_cast<size_t>(i)] = new Plain();
        for (int i = 0; i < n; ++i)
            delete blocks[static_cast<size_t>(i)];
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_PlainBatchOldestFirst)->Arg(1024);

void BM_ArrayPushBack(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    for (auto _ : state)
    {
        Orvell::Array<int> a;
        for (int i = 0; i < n; ++i)
            a.pushBack(i);
        benchmark::DoNotOptimize(a.begin());
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_ArrayPushBack)->Arg(100000);
}  // namespace

BENCHMARK_MAIN();
