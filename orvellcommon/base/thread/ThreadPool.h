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
// below normal priority; with affinityOffset UNPINNED the workers only run one step lower and may
// run on every processor the process may use.
class ThreadPool : public ReferencedObject
{
public:
    OV_DECLARE_ALLOCATOR(ThreadPool)

    static constexpr int MAX_QUEUES = 64;
    static constexpr int GLOBAL_QUEUE = 0xFFFFFF;
    static constexpr int ALL_THREADS = 0xFFFFFF;

    // Affinity offset of a pool whose workers are not pinned: pools that work at the same time (in
    // one process or in several) then spread over the machine instead of sharing the processors
    // their offsets name.
    static constexpr int UNPINNED = -0x7fffffff - 1;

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
    // The affinity offset the pool was made with (UNPINNED for one whose workers are not pinned).
    int getAffinityOffset() const { return m_affinityOffset; }

    // 1 + worker index for the workers of the first pool that had workers, else 0.
    static int getThreadIndex();
    static int getHardwareConcurrency();

    // The processors worker `worker` of a pool of `threads` workers made with `affinityOffset` may
    // run on, given the processors the process may use (`allowed`, in ascending order): the one it
    // is pinned to, or every allowed one when it is not pinned (UNPINNED, more than 64 workers, or
    // an empty list: the affinity is left as it is).
    static std::vector<int> workerProcessors(const std::vector<int>& allowed, int threads, int affinityOffset,
                                             int worker);

private:
    std::vector<std::thread> m_threads;
    ThreadPoolImpl* m_impl;
    int m_affinityOffset;
};
}  // namespace Orvell
