#include <orvellcommon/base/thread/ThreadPool.h>

#include <orvellcommon/base/Assert.h>
#include <orvellcommon/base/Log.h>
#include <orvellcommon/math/Array.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <mutex>

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

namespace Orvell
{
class ThreadPoolImpl
{
public:
    std::atomic<bool> m_quit{false};
    bool m_ownsThreadIds = false;
    Array<JobBase*> m_globalQueue;
    Array<JobBase*> m_queues[ThreadPool::MAX_QUEUES];
    int m_numPushed = 0;
    std::atomic<int> m_numFinished{0};
    std::atomic<int> m_numWaiting{0};
    std::atomic<bool> m_started{false};
    std::mutex m_mutex;
    std::condition_variable m_condition;
    // Signalled when the last pushed job of a batch has finished (wait sleeps on it).
    std::condition_variable m_batchDone;
    std::atomic<int> m_error{OV_NO_ERROR};
    int m_numThreads = 0;

    void deleteQueuedJobs()
    {
        for (Array<JobBase*>& queue : m_queues)
        {
            for (u64 i = 0; i < queue.getSize(); ++i)
                delete queue[i];
            queue.clear();
        }
        for (u64 i = 0; i < m_globalQueue.getSize(); ++i)
            delete m_globalQueue[i];
        m_globalQueue.clear();
    }
};

namespace
{
// The workers of the first pool with workers are numbered process-wide (profiling sections).
std::atomic<bool> s_workerListClaimed{false};
thread_local int t_threadIndex = 0;

// Pins the calling thread to one processor and lowers its priority by one step. Best effort:
// a container may refuse either, which is ignored.
void pinAndLower(int cpu)
{
    if (cpu >= 0)
    {
        cpu_set_t set;
        CPU_ZERO(&set);
        CPU_SET(cpu, &set);
        pthread_setaffinity_np(pthread_self(), sizeof(set), &set);
    }
    const id_t tid = static_cast<id_t>(gettid());
    errno = 0;
    const int nice = getpriority(PRIO_PROCESS, tid);
    if (errno == 0 && nice < 19)
        setpriority(PRIO_PROCESS, tid, nice + 1);
}

// Processor for worker i of a pool of `count` workers: bit (offset + i) mod 64, taken among the
// processors this process may use so that small machines and container cpusets still spread the
// workers. -1: not pinned (only the priority is lowered); -2: more than 64 workers, neither
// affinity nor priority is set.
int processorFor(const std::vector<int>& allowed, int count, int offset, int i)
{
    if (count > 64)
        return -2;
    if (allowed.empty() || offset == ThreadPool::UNPINNED)
        return -1;
    const int bit = ((offset + i) % 64 + 64) % 64;
    return allowed[static_cast<size_t>(bit) % allowed.size()];
}

void workerLoop(ThreadPoolImpl* s, int i, int cpu)
{
    if (s->m_ownsThreadIds)
        t_threadIndex = i + 1;
    if (cpu != -2)
        pinAndLower(cpu);

    while (!s->m_quit.load())
    {
        JobBase* job = nullptr;
        {
            std::unique_lock<std::mutex> lock(s->m_mutex);
            if (s->m_started.load())
            {
                if (i < ThreadPool::MAX_QUEUES && s->m_queues[i].getSize() > 0)
                    job = s->m_queues[i].popBack();
                else if (s->m_globalQueue.getSize() > 0)
                    job = s->m_globalQueue.popBack();
            }
            // The quit flag is set under this mutex, so testing it here (and not only at the top
            // of the loop) means no worker waits after the destructor's last wake-up.
            if (job == nullptr && !s->m_quit.load())
            {
                s->m_numWaiting.fetch_add(1);
                s->m_condition.wait(lock);
                s->m_numWaiting.fetch_sub(1);
            }
        }
        if (job != nullptr)
        {
            try
            {
                job->run();
            }
            catch (const Exception& e)
            {
                s->m_error.store(e.getCode());
            }
            catch (...)
            {
                s->m_error.store(5);
            }
            try
            {
                delete job;
            }
            catch (...)
            {
                s->m_error.store(5);
            }
            s->m_numFinished.fetch_add(1);
            // Under the mutex: the batch's owner tests the count under it before it sleeps.
            std::lock_guard<std::mutex> lock(s->m_mutex);
            if (s->m_numFinished.load() == s->m_numPushed)
                s->m_batchDone.notify_all();
        }
    }
}
}  // namespace

ThreadPool::ThreadPool(int threads, int affinityOffset) : m_affinityOffset(affinityOffset)
{
    Logger::getInstance()->print(LOG_BASE, "%d threads executed\n", threads);

    m_impl = new ThreadPoolImpl();
    const int count = threads > 0 ? threads : 0;
    m_impl->m_numThreads = count;
    bool expected = false;
    if (count > 0 && s_workerListClaimed.compare_exchange_strong(expected, true))
        m_impl->m_ownsThreadIds = true;

    std::vector<int> allowed;
    if (count <= 64 && affinityOffset != UNPINNED)
    {
        cpu_set_t set;
        CPU_ZERO(&set);
        if (sched_getaffinity(0, sizeof(set), &set) == 0)
        {
            for (int c = 0; c < CPU_SETSIZE; ++c)
            {
                if (CPU_ISSET(c, &set))
                    allowed.push_back(c);
            }
        }
    }

    m_threads.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
        m_threads.emplace_back(workerLoop, m_impl, i, processorFor(allowed, count, affinityOffset, i));
}

ThreadPool::~ThreadPool()
{
    const int count = getNumThreads();
    while (m_impl->m_numWaiting.load() < count)
        std::this_thread::yield();
    {
        // Every worker counted as waiting is now inside the condition wait.
        std::lock_guard<std::mutex> lock(m_impl->m_mutex);
        m_impl->m_quit.store(true);
        m_impl->m_condition.notify_all();
    }
    for (std::thread& t : m_threads)
        t.join();
    m_impl->deleteQueuedJobs();
    delete m_impl;
    m_impl = nullptr;
}

void ThreadPool::pushJob(JobBase* job, int threadIdx)
{
    std::lock_guard<std::mutex> lock(m_impl->m_mutex);
    try
    {
        if (threadIdx >= 0 && threadIdx < getNumThreads() && threadIdx < MAX_QUEUES)
            m_impl->m_queues[threadIdx].pushBack(job);
        else
            m_impl->m_globalQueue.pushBack(job);
    }
    catch (...)
    {
        // The pool owns the job from here on: a job it could not queue is dropped.
        delete job;
        throw;
    }
    m_impl->m_numPushed += 1;
}

void ThreadPool::start(int n)
{
    std::lock_guard<std::mutex> lock(m_impl->m_mutex);
    m_impl->m_started.store(true);
    if (n < getNumThreads())
    {
        for (int i = 0; i < n; ++i)
            m_impl->m_condition.notify_one();
    }
    else
    {
        m_impl->m_condition.notify_all();
    }
}

void ThreadPool::wait()
{
    {
        // Sleeps instead of spinning: the waiting thread leaves the processors to the workers.
        std::unique_lock<std::mutex> lock(m_impl->m_mutex);
        m_impl->m_batchDone.wait(lock, [this] { return m_impl->m_numPushed == m_impl->m_numFinished.load(); });
    }

    const int error = m_impl->m_error.exchange(OV_NO_ERROR);
    {
        std::lock_guard<std::mutex> lock(m_impl->m_mutex);
        m_impl->m_started.store(false);
        m_impl->m_numPushed = 0;
        m_impl->m_numFinished.store(0);
    }
    if (error != OV_NO_ERROR)
        assertFailed(__FILE__, __LINE__, "m_impl->m_error == OV_NO_ERROR", "thread has thrown an error", error);
}

int ThreadPool::getThreadIndex()
{
    return t_threadIndex;
}

int ThreadPool::getHardwareConcurrency()
{
    return static_cast<int>(std::thread::hardware_concurrency());
}

std::vector<int> ThreadPool::workerProcessors(const std::vector<int>& allowed, int threads, int affinityOffset,
                                              int worker)
{
    const int cpu = processorFor(allowed, threads, affinityOffset, worker);
    return cpu >= 0 ? std::vector<int>{cpu} : allowed;
}
}  // namespace Orvell
