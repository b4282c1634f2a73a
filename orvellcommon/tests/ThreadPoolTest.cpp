/*
 * Checks that the pool runs queued jobs exactly once, in the expected order and on the expected
 * processors, and that it reports failures and frees its jobs. Jobs are pushed to the global queue
 * or to one worker's queue, start lets the workers at them, and wait blocks until the batch is
 * done and passes on a failure. Jobs report into a shared record that must outlive them, so the
 * tests read results only after wait or after the pool is released.
 */
#include <orvellcommon/base/Error.h>
#include <orvellcommon/base/thread/ThreadPool.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <sched.h>
#include <stdexcept>
#include <string>
#include <vector>

using namespace Orvell;

namespace
{
// Written by several workers at once, hence the atomics and the mutex around order. Job ids index
// runs and must stay below 256. The -1 values mean that no job has reported yet.
struct Record
{
    std::mutex mutex;
    std::vector<int> order;
    std::atomic<int> runs[256] = {};
    std::atomic<int> alive{0};
    std::atomic<int> workerIndex{-1};
    std::atomic<int> cpuCount{-1};
};

// Runs record what they did; the job counts itself alive until deleted.
struct RecordWork
{
    static void run(Record* r, int id)
    {
        r->runs[id].fetch_add(1);
        std::lock_guard<std::mutex> lock(r->mutex);
        r->order.push_back(id);
    }
};

// Keeps its own pointer to the record so that the destructor can count down. alive is therefore
// the number of jobs not yet deleted, whether or not they ran.
class TrackedJob : public Job<RecordWork, Record*, int>
{
public:
    TrackedJob(Record* r, int id) : Job<RecordWork, Record*, int>(r, id), m_record(r) { r->alive.fetch_add(1); }
    ~TrackedJob() override { m_record->alive.fetch_sub(1); }

private:
    Record* m_record;
};

// A positive code throws an engine exception with that code; 0 throws a foreign exception type,
// which carries no code the pool could pass on.
struct FailWork
{
    static void run(int code)
    {
        if (code > 0)
            throw Exception(code);
        throw std::runtime_error("not an engine error");
    }
};

struct WhereWork
{
    static void run(Record* r)
    {
        // Reports from inside the worker: its thread index, and the size of its own affinity mask,
        // since 0 means the calling thread.
        r->workerIndex = ThreadPool::getThreadIndex();
        cpu_set_t set;
        CPU_ZERO(&set);
        if (sched_getaffinity(0, sizeof(set), &set) == 0)
            r->cpuCount = CPU_COUNT(&set);
    }
};

// Called from the test's own thread, which is not a pool worker, so it gives the mask that
// unpinned workers must match.
int processCpuCount()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    sched_getaffinity(0, sizeof(set), &set);
    return CPU_COUNT(&set);
}

// Gives 0 when wait returns normally. Other exception types are not caught here and fail the test.
int waitCode(ThreadPool* pool)
{
    try
    {
        pool->wait();
    }
    catch (const Exception& e)
    {
        return e.getCode();
    }
    return 0;
}
}  // namespace

TEST(ThreadPool, BatchRunsEveryJobOnceAndPoolIsReusable)
{
    Record r;
    ThreadPool* pool = new ThreadPool(3, 0);
    EXPECT_EQ(pool->getNumThreads(), 3);
    EXPECT_STREQ(MemCheckAllocator::getHeader(pool)->m_file, "ThreadPool");
    for (int batch = 0; batch < 3; ++batch)
    {
        for (int i = 0; i < 200; ++i)
            pool->pushJob(new TrackedJob(&r, i), ThreadPool::GLOBAL_QUEUE);
        pool->start(ThreadPool::ALL_THREADS);
        pool->wait();
        // By the time wait returns, the jobs are not only run but deleted.
        EXPECT_EQ(r.alive.load(), 0);
        for (int i = 0; i < 200; ++i)
            ASSERT_EQ(r.runs[i].load(), batch + 1) << i;
    }
    pool->release();
}

TEST(ThreadPool, OneWorkerTakesTheNewestJobFirst)
{
    Record r;
    ThreadPool* pool = new ThreadPool(1, 0);
    // All four jobs are queued before start, so the single worker finds both queues full and the
    // order is fixed. A push without an index goes to the global queue.
    pool->pushJob(makeJob<RecordWork>(&r, 1));
    pool->pushJob(makeJob<RecordWork>(&r, 2), 0);
    pool->pushJob(makeJob<RecordWork>(&r, 3));
    pool->pushJob(makeJob<RecordWork>(&r, 4), 0);
    pool->start(1);
    pool->wait();
    // The worker's own queue first (newest first), then the global queue.
    EXPECT_EQ(r.order, (std::vector<int>{4, 2, 3, 1}));
    pool->release();
}

TEST(ThreadPool, FailedJobIsReportedOnceAndThePoolRecovers)
{
    struct Case
    {
        int thrown;
        int reported;
    };
    // An engine exception keeps its code, 13; a foreign one is reported as code 5.
    for (const Case& c : {Case{13, 13}, Case{0, 5}})
    {
        Record r;
        ThreadPool* pool = new ThreadPool(2, 0);
        for (int i = 0; i < 20; ++i)
            pool->pushJob(new TrackedJob(&r, i));
        // Pushed last and the global queue hands out the newest job first, so the failure comes
        // early and the 20 older jobs must still run after it.
        pool->pushJob(makeJob<FailWork>(c.thrown));
        pool->start();
        // Clears the text left by the previous case, which would satisfy the search below by
        // itself.
        setLastErrorMessage("");
        EXPECT_EQ(waitCode(pool), c.reported);
        EXPECT_NE(std::string(getLastErrorMessage()).find("\"(m_impl->m_error == OV_NO_ERROR)\" [thread has thrown an error]"),
                  std::string::npos);
        for (int i = 0; i < 20; ++i)
            EXPECT_EQ(r.runs[i].load(), 1);
        EXPECT_EQ(r.alive.load(), 0);

        // The next batch runs and reports no stale failure.
        for (int i = 0; i < 20; ++i)
            pool->pushJob(new TrackedJob(&r, i));
        pool->start();
        EXPECT_EQ(waitCode(pool), 0);
        for (int i = 0; i < 20; ++i)
            EXPECT_EQ(r.runs[i].load(), 2);
        pool->release();
    }
}

TEST(ThreadPool, JobsStillQueuedAtDestructionAreFreedWithoutRunning)
{
    Record r;
    ThreadPool* pool = new ThreadPool(2, 0);
    // Jobs 0, 3, 6 and 9 go to worker 1's queue and the other six to the global one, so the
    // destructor has to empty both kinds.
    for (int i = 0; i < 10; ++i)
        pool->pushJob(new TrackedJob(&r, i), i % 3 == 0 ? 1 : ThreadPool::GLOBAL_QUEUE);
    EXPECT_EQ(r.alive.load(), 10);
    pool->release();  // never started
    EXPECT_EQ(r.alive.load(), 0);
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(r.runs[i].load(), 0);
}

// Worker numbering belongs to the first pool of a process: checked in a fresh process.
int checkFirstPoolNumbering()
{
    // Index 0 belongs to threads that are not numbered workers, such as the main thread.
    if (ThreadPool::getThreadIndex() != 0)
        return 1;
    ThreadPool* first = new ThreadPool(2, 0);
    // Created while the first pool is alive; its worker must still get no number.
    ThreadPool* second = new ThreadPool(1, 0);
    int result = 0;
    // One job at a time goes into one worker's own queue, so the report is known to come from that
    // worker.
    for (int worker = 0; worker < 2 && result == 0; ++worker)
    {
        Record r;
        first->pushJob(makeJob<WhereWork>(&r), worker);
        first->start();
        first->wait();
        if (r.workerIndex.load() != worker + 1)
            result = 2;  // the first pool's workers are numbered 1, 2, ...
        else if (r.cpuCount.load() != 1)
            result = 3;  // a worker of a small pool runs on one processor
    }
    Record r;
    second->pushJob(makeJob<WhereWork>(&r), 0);
    second->start();
    second->wait();
    if (result == 0 && r.workerIndex.load() != 0)
        result = 4;  // only the first pool's workers are numbered
    second->release();
    first->release();
    return result;
}

TEST(ThreadPoolDeathTest, WorkersOfTheFirstPoolAreNumberedAndPinned)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child's exit status is the result code, so a failure tells which check went wrong.
    EXPECT_EXIT(std::exit(checkFirstPoolNumbering()), ::testing::ExitedWithCode(0), "");
}

// The position is (offset + worker) mod 64, wrapped again over the number of allowed processors,
// and it selects from the list instead of being a processor number. For {4, 6, 9} with offset 2,
// worker 0 gets position 2, processor 9, and worker 1 gets 3 mod 3 = 0, processor 4. Unpinned
// pools and pools of more than 64 workers get the whole list.
TEST(ThreadPool, WorkerPlacementOverTheProcessorsTheProcessMayUse)
{
    const std::vector<int> sixteen = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    const std::vector<int> cpuset = {4, 6, 9};  // a container's processor set
    struct Case
    {
        const std::vector<int>* allowed;
        int threads;
        int offset;
        int worker;
        std::vector<int> expected;
    };
    const Case cases[] = {
        {&sixteen, 2, 0, 0, {0}},
        {&sixteen, 2, 0, 1, {1}},
        {&sixteen, 2, 2, 1, {3}},
        {&sixteen, 2, 15, 1, {0}},      // (15 + 1) mod 64 = 16 wraps over the 16 processors
        {&sixteen, 2, -1, 0, {15}},     // a negative offset counts back from bit 64
        {&cpuset, 2, 2, 0, {9}},        // bit 2 of a set of three
        {&cpuset, 2, 2, 1, {4}},
        {&cpuset, 2, ThreadPool::UNPINNED, 0, cpuset},
        {&cpuset, 2, ThreadPool::UNPINNED, 1, cpuset},
        {&sixteen, 64, 0, 63, {15}},    // still pinned at 64 workers
        {&sixteen, 65, 0, 0, sixteen},  // more than 64: the affinity is left alone
    };
    for (const Case& c : cases)
        EXPECT_EQ(ThreadPool::workerProcessors(*c.allowed, c.threads, c.offset, c.worker), c.expected)
            << c.allowed->size() << " processors, " << c.threads << " workers, offset " << c.offset << ", worker "
            << c.worker;
    // With no processors there is nothing to wrap over, so the result is empty too.
    EXPECT_TRUE(ThreadPool::workerProcessors({}, 2, 0, 0).empty());
}

TEST(ThreadPool, UnpinnedWorkersMayRunOnEveryProcessorOfTheProcess)
{
    ThreadPool* pool = new ThreadPool(2, ThreadPool::UNPINNED);
    EXPECT_EQ(pool->getAffinityOffset(), ThreadPool::UNPINNED);
    for (int worker = 0; worker < 2; ++worker)
    {
        // A new record for each worker, so a job that fails to report leaves -1 and cannot pass on
        // the previous worker's count.
        Record r;
        pool->pushJob(makeJob<WhereWork>(&r), worker);
        pool->start();
        pool->wait();
        EXPECT_EQ(r.cpuCount.load(), processCpuCount()) << "worker " << worker;
    }
    pool->release();
}

TEST(ThreadPool, MoreThanSixtyFourWorkers)
{
    ThreadPool* pool = new ThreadPool(80, 0);
    Record r;
    // Index 70 has no queue of its own: the job goes to the global queue.
    pool->pushJob(makeJob<RecordWork>(&r, 70), 70);
    // Whichever worker runs this must see the full processor set, as none of the 80 is pinned.
    pool->pushJob(makeJob<WhereWork>(&r), 63);
    pool->start();
    pool->wait();
    // The job with the index out of range was neither lost nor run twice.
    EXPECT_EQ(r.runs[70].load(), 1);
    EXPECT_EQ(r.cpuCount.load(), processCpuCount()) << "no affinity is set with more than 64 workers";
    pool->release();
}
