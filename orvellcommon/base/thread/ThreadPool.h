#pragma once

#include <orvellcommon/base/ReferencedObject.h>
#include <orvellcommon/base/memory/Allocator.h>
#include <orvellcommon/base/thread/Job.h>

#include <thread>
#include <vector>

namespace Orvell
{
class ThreadPoolImpl;

// Worker pool for the engine's parallel host work. One batch: pushJob for every job, start,
// wait, all on the same thread; then the next batch may follow. With at most 64 workers,
// worker i is pinned to processor (affinityOffset + i) mod 64 (best effort) and runs one step
// below normal priority.
class ThreadPool : public ReferencedObject
{
public:
    OV_DECLARE_ALLOCATOR(ThreadPool)

    static constexpr int MAX_QUEUES = 64;
    static constexpr int GLOBAL_QUEUE = 0xFFFFFF;
    static constexpr int ALL_THREADS = 0xFFFFFF;

    ThreadPool(int threads, int affinityOffset);
    // Waits until every worker is idle, ends them and deletes the jobs still queued (not run).
    ~ThreadPool() override;

    // Hands the job to the pool: threadIdx in [0, min(workers, 64)) selects that worker's
    // queue, anything else (GLOBAL_QUEUE) the global queue. Wakes nobody.
    void pushJob(JobBase* job, int threadIdx = GLOBAL_QUEUE);
    // Lets the workers take jobs and wakes n of them (all when n >= the worker count).
    void start(int n = ALL_THREADS);
    // Returns when every pushed job has finished and resets the batch. When a job failed, the
    // failure is raised here once (Orvell::Exception with the job's code: its Orvell::Exception
    // code, or 5 for any other exception), after the reset, so the pool stays usable.
    void wait();

    int getNumThreads() const { return static_cast<int>(m_threads.size()); }

    // 1 + worker index for the workers of the first pool that had workers, else 0.
    static int getThreadIndex();
    static int getHardwareConcurrency();

private:
    std::vector<std::thread> m_threads;
    ThreadPoolImpl* m_impl;
};
}  // namespace Orvell
