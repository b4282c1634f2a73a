// A batch of small jobs on the thread pool: push, start, wait.
#include <orvellcommon/base/thread/ThreadPool.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>

namespace
{
struct SmallWork
{
    // The amount of work is the same for any value: over 256 steps the low three bits take each of
    // 0 to 7 exactly 32 times, so local ends at 28 * 32 = 896.
    static void run(std::atomic<long>* sum, int value)
    {
        long local = 0;
        for (int i = 0; i < 256; ++i)
            local += (value ^ i) & 7;
        sum->fetch_add(local, std::memory_order_relaxed);
    }
};

void BM_ThreadPoolBatch(benchmark::State& state)
{
    const int jobs = static_cast<int>(state.range(0));
    const int workers = std::max(1, Orvell::ThreadPool::getHardwareConcurrency());
    Orvell::ThreadPool* pool = new Orvell::ThreadPool(workers, 0);
    // Jobs hold a pointer to this sum, so it must outlive them; the wait in each iteration comes
    // before it is read.
    std::atomic<long> sum{0};
    for (auto _ : state)
    {
        for (int i = 0; i < jobs; ++i)
            pool->pushJob(Orvell::makeJob<SmallWork>(&sum, i));
        pool->start();
        pool->wait();
    }
    benchmark::DoNotOptimize(sum.load());
    state.SetItemsProcessed(state.iterations() * jobs);
    state.counters["workers"] = workers;
    pool->release();
}
BENCHMARK(BM_ThreadPoolBatch)->Arg(64)->Arg(1024)->UseRealTime();
}  // namespace

BENCHMARK_MAIN();
