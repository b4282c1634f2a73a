// Jobs, queues, timers on the manual clock, the main-thread queue, locks and parallel loops.
#include <hostsim/testing.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace brevix;

namespace
{
// Checks jobs, queues, timers and locks with real worker threads but a clock that the tests move
// by hand. A timer test advances the clock, the firing puts a job on a queue, and the test waits
// for that queue or job before it reads its counters. Conditions and blocking jobs hold a queue at
// a known point, so that cancelling meets a job that is either still waiting or already running.
// Real-time limits on many of the waits turn a hang into a failure.
class HostSimJobsTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    hostsim::HostOptions options;
    options.manualClock = true;
    hostsim::StartHost(options);
  }
  void TearDown() override { hostsim::StopHost(); }

  // Waits (real time, at most 20 s) until the timer's firing has made its job.
  static bool WaitUntilPending(const Timer& timer)
  {
    for (int i = 0; i < 20000 && !timer.HasPendingJob(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return timer.HasPendingJob();
  }

  static JobQueueRef NamedQueue(const char* name)
  {
    // EXPECT is used because the ASSERT macros return without a value and do not compile in a
    // function that returns one.
    auto q = JobQueue::Create(JobQueueType::LOWPRIORITY, JobQueueMode::SPIN_ON_IDLE, 0, name);
    EXPECT_TRUE(q);
    return q.GetValue();
  }
};

TEST_F(HostSimJobsTest, OneShotTimerFiresOnceAtItsDelay)
{
  JobQueueRef queue = NamedQueue("Scene Destruction Queue");
  std::atomic<int> runs{0};
  auto held = std::make_shared<int>(0);  // stands for what the closure keeps alive
  auto timer = Timer::Start(queue, 10.0, 0.0, 1.0, [&runs, held] {
    ++runs;
    return OK();
  });
  ASSERT_TRUE(timer);
  held.reset();

  // The delay is 10 and the interval 0, so one firing is due at 10.0. At 9.99 nothing may run; the
  // next step of 0.01 reaches the delay.
  hostsim::AdvanceClock(9.99);
  // The closure runs as a job on the queue's thread, so the counter is read only once the queue is
  // idle.
  ASSERT_TRUE(queue->WaitIdle());
  EXPECT_EQ(runs.load(), 0);
  hostsim::AdvanceClock(0.01);
  ASSERT_TRUE(queue->WaitIdle());
  EXPECT_EQ(runs.load(), 1);
  hostsim::AdvanceClock(100.0);
  ASSERT_TRUE(queue->WaitIdle());
  EXPECT_EQ(runs.load(), 1);
  EXPECT_FALSE(timer.GetValue()->IsActive());
  EXPECT_EQ(timer.GetValue()->GetFireCount(), 1);
  EXPECT_DOUBLE_EQ(GetTimeSeconds(), 110.0);
  EXPECT_EQ(GetTimerMs(), 110000);
}

TEST_F(HostSimJobsTest, CancelledTimerNeverRunsAndReleasesItsClosure)
{
  JobQueueRef queue = NamedQueue("Scene Destruction Queue");
  auto held = std::make_shared<int>(0);
  std::weak_ptr<int> watch = held;
  std::atomic<int> runs{0};
  auto timer = Timer::Start(queue, 5.0, 0.0, 0.5, [&runs, held] {
    ++runs;
    return OK();
  });
  ASSERT_TRUE(timer);
  // From here the closure holds the only strong reference, so watch expires exactly when the
  // closure is destroyed.
  held.reset();
  EXPECT_FALSE(watch.expired());
  timer.GetValue()->Cancel();
  EXPECT_TRUE(watch.expired());
  hostsim::AdvanceClock(10.0);
  ASSERT_TRUE(queue->WaitIdle());
  EXPECT_EQ(runs.load(), 0);
}

// Both timers fire at 1.0 into a queue that the blocker occupies. One is cancelled while its job
// still waits, the other once its body has started.
TEST_F(HostSimJobsTest, CancelAfterFiringStopsTheQueuedJobAndWaitOutlastsTheRunningOne)
{
  JobQueueRef queue = NamedQueue("Scene Destruction Queue");
  // A job ahead in the queue holds the timers' jobs back.
  Condition release, started, proceed;
  auto blocker = Job::Create([&](Job&) {
    release.Wait();
    return OK();
  });
  ASSERT_TRUE(blocker);
  ASSERT_TRUE(blocker.GetValue()->Enqueue(queue));

  auto held = std::make_shared<int>(0);
  std::weak_ptr<int> watch = held;
  std::atomic<int> runs{0};
  auto queued = Timer::Start(queue, 1.0, 0.0, 0.1, [&runs, held] {
    ++runs;
    return OK();
  });
  std::atomic<bool> finished{false};
  auto running = Timer::Start(queue, 1.0, 0.0, 0.1, [&] {
    started.Set();
    proceed.Wait();
    finished = true;
    return OK();
  });
  ASSERT_TRUE(queued);
  ASSERT_TRUE(running);
  held.reset();
  hostsim::AdvanceClock(1.0);
  // The job may appear a little after the clock has moved. Cancelling before that would test an
  // unfired timer instead.
  ASSERT_TRUE(WaitUntilPending(*queued.GetValue()));
  EXPECT_FALSE(queued.GetValue()->IsActive());  // fired: its job waits in the queue
  queued.GetValue()->Cancel();
  EXPECT_TRUE(watch.expired());
  // A wait of 0.0 only polls. It succeeds although the blocker still holds the queue, so the
  // cancelled job does not need its turn to count as ended.
  EXPECT_TRUE(queued.GetValue()->Wait(0.0));
  EXPECT_FALSE(queued.GetValue()->HasPendingJob());

  release.Set();
  // Once started is set the body is inside proceed.Wait(), so the Cancel below meets a running
  // job.
  ASSERT_TRUE(started.Wait(20.0));
  running.GetValue()->Cancel();  // already running: it is asked to stop and ends by itself
  EXPECT_TRUE(running.GetValue()->HasPendingJob());
  EXPECT_FALSE(running.GetValue()->Wait(0.05));
  proceed.Set();
  EXPECT_TRUE(running.GetValue()->Wait());
  EXPECT_TRUE(finished.load());
  ASSERT_TRUE(queue->WaitIdle());
  // The queue has drained by now, so this also rules out a late run of the cancelled job.
  EXPECT_EQ(runs.load(), 0);
}

TEST_F(HostSimJobsTest, RepeatingTimerFiresEveryInterval)
{
  std::atomic<int> ticks{0};
  // With no queue given, the ticks run on the default queue, which is why the test waits for that
  // one.
  auto timer = Timer::Start(nullptr, 0.1, 0.1, 0.0, [&] {
    ++ticks;
    return OK();
  });
  ASSERT_TRUE(timer);
  for (int i = 0; i < 5; ++i)
  {
    hostsim::AdvanceClock(0.1);
    // Waiting after each step lets one tick finish before the next is due, so five steps of 0.1
    // give five ticks.
    ASSERT_TRUE(GetDefaultQueue()->WaitIdle());
  }
  EXPECT_EQ(ticks.load(), 5);
  // A jump over many intervals gives one tick, not a burst.
  hostsim::AdvanceClock(1.0);
  ASSERT_TRUE(GetDefaultQueue()->WaitIdle());
  EXPECT_EQ(ticks.load(), 6);
  timer.GetValue()->Cancel();
  hostsim::AdvanceClock(1.0);
  ASSERT_TRUE(GetDefaultQueue()->WaitIdle());
  EXPECT_EQ(ticks.load(), 6);
  EXPECT_FALSE(Timer::Start(nullptr, -1.0, 0.0, 0.0, [] { return OK(); }));
}

TEST_F(HostSimJobsTest, CancelRunsTheCancelObserverOnly)
{
  JobQueueRef queue = NamedQueue("Filter Denoiser Queue");
  Condition release;
  auto blocker = Job::Create([&](Job&) {
    release.Wait();
    return OK();
  });
  ASSERT_TRUE(blocker);
  ASSERT_TRUE(blocker.GetValue()->Enqueue(queue));

  struct Case
  {
    const char* name;
    bool whileRunning;
  };
  for (const Case c : {Case{"queued", false}, Case{"running", true}})
  {
    // The job's closures capture these by reference, so the job must have ended before this
    // iteration's scope closes.
    std::atomic<int> finished{0}, cancelled{0}, bodyRuns{0};
    Condition started;
    auto job = Job::Create([&](Job& self) {
      ++bodyRuns;
      started.Set();
      // The body leaves this loop only when it is told to stop, so it cannot finish before Cancel
      // is called.
      while (!ThreadBreak())
        std::this_thread::yield();
      EXPECT_TRUE(self.IsCancelled());
      return OK();
    });
    ASSERT_TRUE(job);
    ASSERT_TRUE(job.GetValue()->ObserveFinished([&](Job&) { ++finished; }));
    ASSERT_TRUE(job.GetValue()->ObserveCancelled([&](Job&) { ++cancelled; }));
    if (c.whileRunning)
    {
      // The blocker still occupies the named queue, so a job that has to be running needs another
      // one.
      ASSERT_TRUE(job.GetValue()->Enqueue());  // the default queue
      ASSERT_TRUE(started.Wait(60.0));
    }
    else
      ASSERT_TRUE(job.GetValue()->Enqueue(queue));  // waits behind the blocker
    job.GetValue()->Cancel();
    // In the queued case this returns while the blocker is still waiting: cancelling alone ends
    // the job.
    ASSERT_TRUE(job.GetValue()->Wait(60.0)) << c.name;
    EXPECT_EQ(finished.load(), 0) << c.name;
    EXPECT_EQ(cancelled.load(), 1) << c.name;
    EXPECT_EQ(bodyRuns.load(), c.whileRunning ? 1 : 0) << c.name;
    EXPECT_FALSE(job.GetValue()->ObserveCancelled([](Job&) {})) << c.name;  // the job has ended
  }
  release.Set();
  ASSERT_TRUE(queue->WaitIdle());

  // A job that is not cancelled runs its finish observer only, also when its body failed.
  std::atomic<int> finished{0}, cancelled{0};
  auto failing = Job::Create([](Job&) { return IllegalStateError(BREVIX_SOURCE_POS, "step failed"); });
  ASSERT_TRUE(failing);
  ASSERT_TRUE(failing.GetValue()->ObserveFinished([&](Job&) { ++finished; }));
  ASSERT_TRUE(failing.GetValue()->ObserveCancelled([&](Job&) { ++cancelled; }));
  ASSERT_TRUE(failing.GetValue()->Enqueue(queue));
  ASSERT_TRUE(failing.GetValue()->Wait(60.0));
  EXPECT_EQ(finished.load(), 1);
  EXPECT_EQ(cancelled.load(), 0);
  EXPECT_EQ(failing.GetValue()->GetResult().GetError().GetMessage(), "step failed");
  EXPECT_FALSE(failing.GetValue()->Enqueue(queue));  // a job runs once
}

TEST_F(HostSimJobsTest, MainThreadJobQueuedFromAWorkerDoesNotBlockIt)
{
  ASSERT_TRUE(IsMainThread());
  std::atomic<int> ranOnMain{0};
  std::atomic<bool> workerDone{false};
  auto worker = Job::Create([&](Job&) {
    EXPECT_FALSE(IsMainThread());
    // Adding 1 on the main thread and 100 elsewhere lets one number show both how often and where
    // the closure ran.
    Result<void> r = ExecuteOnMainThread([&] { ranOnMain += IsMainThread() ? 1 : 100; });
    workerDone = true;
    return r;
  });
  ASSERT_TRUE(worker);
  ASSERT_TRUE(worker.GetValue()->Enqueue());
  // The worker ends while the main thread has not processed its queue yet.
  ASSERT_TRUE(worker.GetValue()->Wait(60.0));
  EXPECT_TRUE(workerDone.load());
  EXPECT_TRUE(worker.GetValue()->GetResult());
  EXPECT_EQ(ranOnMain.load(), 0);
  EXPECT_EQ(hostsim::ProcessMainThreadJobs(), 1);
  EXPECT_EQ(ranOnMain.load(), 1);

  // On the main thread the closure runs at once.
  ASSERT_TRUE(ExecuteOnMainThread([&] { ++ranOnMain; }));
  EXPECT_EQ(ranOnMain.load(), 2);
  EXPECT_EQ(hostsim::ProcessMainThreadJobs(), 0);
}

TEST_F(HostSimJobsTest, ConditionWaitsAndTimesOut)
{
  Condition c;
  EXPECT_FALSE(c.Wait(0.0));
  c.Set();
  EXPECT_TRUE(c.Wait(0.0));
  // The condition stays set after a successful wait, so this second wait returns too; Reset clears
  // it.
  EXPECT_TRUE(c.Wait());
  c.Reset();
  EXPECT_FALSE(c.IsSet());
}

TEST_F(HostSimJobsTest, LocksSerialiseWriters)
{
  Spinlock lock;
  RWSpinlock rw;
  // These are plain integers, so the totals are reliable only if the locks keep writers apart.
  // readSum is atomic because several readers may hold the read lock together.
  Int64 counter = 0, rwCounter = 0;
  std::atomic<Int64> readSum{0};
  auto r = ParallelForDynamic(0, 4000, [&](Int i, Int) -> Result<void> {
    {
      ScopedLock<Spinlock> guard(lock);
      ++counter;
    }
    // Indices 0, 4, 8 and so on write, which makes 1000 of 4000; the other 3000 read and add 1
    // each.
    if (i % 4 == 0)
    {
      rw.WriteLock();
      ++rwCounter;
      rw.WriteUnlock();
    }
    else
    {
      rw.ReadLock();
      readSum += rwCounter >= 0 ? 1 : 0;
      rw.ReadUnlock();
    }
    return OK();
  });
  ASSERT_TRUE(r);
  EXPECT_EQ(counter, 4000);
  EXPECT_EQ(rwCounter, 1000);
  EXPECT_EQ(readSum.load(), 3000);
  EXPECT_TRUE(lock.AttemptLock());
  EXPECT_TRUE(lock.IsLocked());
  // The same thread already holds the lock and is still refused, so the lock is not recursive.
  EXPECT_FALSE(lock.AttemptLock());
  lock.Unlock();
}

TEST_F(HostSimJobsTest, ParallelLoopVisitsEveryIndexOnceAndReportsAnError)
{
  const Int n = 1000;
  // The vector gets its full size at once because atomics can be neither copied nor moved, which
  // growing would require.
  std::vector<std::atomic<int>> visits(static_cast<size_t>(n));
  std::atomic<bool> workerInRange{true};
  auto r = ParallelForDynamic(0, n, [&](Int i, Int worker) -> Result<void> {
    visits[static_cast<size_t>(i)]++;
    // Worker numbers must stay from 0 to the worker count minus 1, so they can index per-worker
    // data.
    if (worker < 0 || worker >= GetParallelWorkerCount())
      workerInRange = false;
    return OK();
  });
  ASSERT_TRUE(r);
  for (const auto& v : visits)
    ASSERT_EQ(v.load(), 1);
  EXPECT_TRUE(workerInRange.load());
  // The range from 5 to 5 is empty: the body is not called and its error cannot appear.
  EXPECT_TRUE(ParallelForDynamic(5, 5, [](Int, Int) { return Result<void>(IllegalStateError({}, "never")); }));

  auto failed = ParallelForDynamic(0, n, [](Int i, Int) -> Result<void> {
    if (i == 17)
      return OutOfMemoryError(BREVIX_SOURCE_POS);
    return OK();
  });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.GetError().GetKind(), ErrorKind::OUT_OF_MEMORY);
}

TEST_F(HostSimJobsTest, StoppingTheHostCancelsQueuedAndRunningJobs)
{
  JobQueueRef queue = NamedQueue("Blocked Queue");
  Condition started;
  std::atomic<int> waitingRuns{0}, blockerCancelled{0};
  auto blocker = Job::Create([&](Job&) {
    started.Set();
    while (!ThreadBreak())
      std::this_thread::yield();
    return OK();
  });
  auto waiting = Job::Create([&](Job&) {
    ++waitingRuns;
    return OK();
  });
  ASSERT_TRUE(blocker && waiting);
  ASSERT_TRUE(blocker.GetValue()->ObserveCancelled([&](Job&) { ++blockerCancelled; }));
  ASSERT_TRUE(blocker.GetValue()->Enqueue(queue));
  // The blocker must be running before the second job is queued and the host stops, so that the
  // stop meets one job in each state.
  ASSERT_TRUE(started.Wait(60.0));
  ASSERT_TRUE(waiting.GetValue()->Enqueue(queue));
  // TearDown calls StopHost again, so stopping a host that is already stopped has to be harmless.
  hostsim::StopHost();
  // Polling is enough: both jobs must have ended by the time StopHost returns, and the references
  // held here stay usable afterwards.
  EXPECT_TRUE(blocker.GetValue()->Wait(0.0));
  EXPECT_TRUE(waiting.GetValue()->Wait(0.0));
  EXPECT_EQ(blockerCancelled.load(), 1);
  EXPECT_EQ(waitingRuns.load(), 0);
  EXPECT_EQ(waiting.GetValue()->GetState(), JobState::CANCELLED);
}

}  // namespace
