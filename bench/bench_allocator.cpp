// Allocation through the tracking allocator against plain new, and Array growth.
#include <orvellcommon/base/memory/Allocator.h>
#include <orvellcommon/math/Array.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <numeric>
#include <random>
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

// Many live blocks freed in a shuffled order, most of them from the middle of the live list: the
// time per allocation and free stays the same whatever the number of live blocks.
void BM_TrackedBatchShuffled(benchmark::State& state)
{
    const size_t n = static_cast<size_t>(state.range(0));
    std::vector<Tracked*> blocks(n);
    std::vector<size_t> order(n);
    std::iota(order.begin(), order.end(), size_t(0));
    std::shuffle(order.begin(), order.end(), std::mt19937(7));
    for (auto _ : state)
    {
        for (size_t i = 0; i < n; ++i)
            blocks[i] = new Tracked();
        for (size_t i : order)
            delete blocks[i];
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(n));
}
BENCHMARK(BM_TrackedBatchShuffled)->Arg(1000)->Arg(10000)->Arg(100000);

// One block allocated and freed while many others stay live.
void BM_TrackedNewDeleteAmongLiveBlocks(benchmark::State& state)
{
    std::vector<Tracked*> live(static_cast<size_t>(state.range(0)));
    for (Tracked*& t : live)
        t = new Tracked();
    for (auto _ : state)
    {
        Tracked* t = new Tracked();
        benchmark::DoNotOptimize(t);
        // Freed while a younger block exists, so it is not the last of the list.
        Tracked* younger = new Tracked();
        delete t;
        delete younger;
    }
    for (Tracked* t : live)
        delete t;
}
BENCHMARK(BM_TrackedNewDeleteAmongLiveBlocks)->Arg(0)->Arg(10000)->Arg(100000);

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
