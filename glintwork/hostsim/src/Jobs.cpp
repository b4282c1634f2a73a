/*
 * Runs closures as jobs on worker queues or on the main thread's queue, and fires timers by
 * turning each firing into such a job. A job goes from Enqueue through Push to a worker or
 * ProcessPending, which calls Run; End then calls the observers and releases the waiters. Job,
 * queue, timer and the two global tables have a mutex each, and closures and observers are called
 * with none of these held. Shutdown stops the timers before the queues, so that no new firing
 * reaches a queue being emptied. Spinlocks and a parallel loop with its own threads stand apart
 * from the queues.
 */
#include "HostState.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace brevix
{
using hostsim::State;

// ---------------------------------------------------------------------------------------------
// Condition
// ---------------------------------------------------------------------------------------------

void Condition::Set()
{
  {
    // The inner scope frees the mutex before the notify, so a woken waiter doesn't block on it at
    // once.
    std::lock_guard<std::mutex> lock(_mutex);
    _set = true;
  }
  _cv.notify_all();
}

void Condition::Reset()
{
  std::lock_guard<std::mutex> lock(_mutex);
  _set = false;
}

bool Condition::IsSet() const
{
  std::lock_guard<std::mutex> lock(_mutex);
  return _set;
}

// Returns whether the condition was set in time. A negative time counts as 0 and just tests the
// flag; from 1e9 seconds on the wait has no limit.
bool Condition::Wait(Float64 seconds) const
{
  std::unique_lock<std::mutex> lock(_mutex);
  // Written as a negation so that NaN takes this branch too. A huge duration passed to wait_for
  // could overflow when it is added to the clock.
  if (!(seconds < 1e9))  // "infinite" and anything beyond thirty years
  {
    _cv.wait(lock, [this] { return _set; });
    return true;
  }
  return _cv.wait_for(lock, std::chrono::duration<double>(std::max(0.0, seconds)), [this] { return _set; });
}

// ---------------------------------------------------------------------------------------------
// Jobs
// ---------------------------------------------------------------------------------------------

namespace
{
// One pointer per thread, set by Run around the body. Outside a job it is null and ThreadBreak
// answers false.
thread_local Job* t_currentJob = nullptr;
}

Job* GetCurrentJob() { return t_currentJob; }
bool ThreadBreak() { return t_currentJob && t_currentJob->IsCancelled(); }

Job::Job(Body body) : _body(std::move(body)) {}
Job::~Job() = default;

// A job has to be owned by a JobRef from the start, because Enqueue and Cancel call
// shared_from_this.
Result<JobRef> Job::Create(Body body)
{
  BREVIX_CHECK_ARGUMENT(body != nullptr);
  return JobRef(new Job(std::move(body)));
}

// Works once per job: only the state CREATED passes, so a second call or a call after Cancel
// fails. A null queue means the default queue.
Result<void> Job::Enqueue(const JobQueueRef& queue)
{
  JobQueueRef q = queue ? queue : GetDefaultQueue();
  {
    std::lock_guard<std::mutex> lock(_mutex);
    if (_state != JobState::CREATED)
      return IllegalStateError(BREVIX_SOURCE_POS, "The job was enqueued or cancelled already");
    // Set before the push, since a worker may run the job before Push has even returned.
    _state = JobState::QUEUED;
    _queue = q;
  }
  // Called without the job's mutex: a stopping queue answers with Cancel, which locks that mutex
  // again.
  q->Push(shared_from_this());
  return OK();
}

// A job that hasn't started ends here, on the calling thread, observers included. A running job
// just gets the flag and goes on until its body looks at it and returns. For an ended job the call
// changes no state and calls no observer.
void Job::Cancel()
{
  _cancelRequested.store(true, std::memory_order_release);
  bool endNow = false;
  JobQueueRef queue;
  {
    std::lock_guard<std::mutex> lock(_mutex);
    if (_state == JobState::CREATED || _state == JobState::QUEUED)
    {
      // Cancel and Run both change the state under the mutex, so one of them wins and End is
      // called once for the job.
      endNow = true;
      queue = _queue.lock();
      _state = JobState::CANCELLED;
    }
  }
  if (endNow)
  {
    JobRef keep = shared_from_this();  // the queue may hold the last other reference
    // The queue may have handed the job out already. Remove then finds nothing, and Run returns at
    // once on seeing CANCELLED.
    if (queue)
      queue->Remove(this);
    End(true);
  }
}

void Job::Run()
{
  {
    std::lock_guard<std::mutex> lock(_mutex);
    if (_state != JobState::QUEUED && _state != JobState::CREATED)
      return;  // cancelled meanwhile
    _state = JobState::RUNNING;
  }
  // The outer job is kept and put back, so a job run from within another one doesn't lose the
  // outer job as the current one.
  Job* outer = t_currentJob;
  t_currentJob = this;
  Result<void> r = _body(*this);
  t_currentJob = outer;
  {
    // The error is stored before End sets the condition, so whoever returns from Wait can read the
    // result.
    std::lock_guard<std::mutex> lock(_mutex);
    _state = JobState::FINISHED;
    if (r.IsError())
      _error = r.GetError();
  }
  // A job cancelled while it ran has the state FINISHED, yet its cancel observers are the ones
  // called.
  End(IsCancelled());
}

// Observers run first, then the closure is released, then the waiters wake. When Wait returns
// true, both steps are done. An observer that waits for its own job without a limit would wait
// forever.
void Job::End(bool cancelled)
{
  std::vector<Observer> observers;
  {
    std::lock_guard<std::mutex> lock(_mutex);
    // Moved out under the lock and called without it, so an observer may query the job. The list
    // that doesn't apply is dropped. Late additions can't get lost, as AddObserver refuses once
    // the state is final.
    observers.swap(cancelled ? _onCancelled : _onFinished);
    _onCancelled.clear();
    _onFinished.clear();
  }
  for (auto& o : observers)
    o(*this);
  _body = nullptr;  // release what the closure captured
  _ended.Set();
}

bool Job::Wait(Float64 seconds) const { return _ended.Wait(seconds); }

JobState Job::GetState() const
{
  std::lock_guard<std::mutex> lock(_mutex);
  return _state;
}

// OK doesn't prove success: a job that is still waiting, still running or cancelled before its
// start gives OK too.
Result<void> Job::GetResult() const
{
  std::lock_guard<std::mutex> lock(_mutex);
  if (_error)
    return *_error;
  return OK();
}

// The list passed in is one of the job's own two, which _mutex guards. A job that has ended
// refuses, since End would not come round again to call the observer.
Result<void> Job::AddObserver(std::vector<Observer>& list, Observer observer)
{
  BREVIX_CHECK_ARGUMENT(observer != nullptr);
  std::lock_guard<std::mutex> lock(_mutex);
  BREVIX_CHECK_STATE(_state == JobState::CREATED || _state == JobState::QUEUED || _state == JobState::RUNNING);
  list.push_back(std::move(observer));
  return OK();
}

Result<void> Job::ObserveFinished(Observer observer) { return AddObserver(_onFinished, std::move(observer)); }
Result<void> Job::ObserveCancelled(Observer observer) { return AddObserver(_onCancelled, std::move(observer)); }

// ---------------------------------------------------------------------------------------------
// Queues
// ---------------------------------------------------------------------------------------------

JobQueue::JobQueue(String name, Int threads, bool mainThread) : _name(std::move(name)), _mainThread(mainThread), _threadCount(threads) {}

JobQueue::~JobQueue() { Shutdown(); }

// Workers start with the first push, so an unused queue costs no threads. The main thread's queue
// starts none; its jobs wait for ProcessPending.
void JobQueue::Push(JobRef job)
{
  {
    std::unique_lock<std::mutex> lock(_mutex);
    if (_stop)
    {
      // A queue that is shutting down runs nothing more: the job ends as cancelled.
      lock.unlock();
      // The mutex is released first, because Cancel calls Remove on this queue, which locks it.
      job->Cancel();
      return;
    }
    _pending.push_back(std::move(job));
    if (!_mainThread && _threads.empty() && !_stop)
      for (Int i = 0; i < _threadCount; ++i)
        _threads.emplace_back([this] { WorkerLoop(); });
  }
  _cv.notify_one();
}

// False means that the job was not waiting here, for example because a worker had taken it.
bool JobQueue::Remove(const Job* job)
{
  std::lock_guard<std::mutex> lock(_mutex);
  auto it = std::find_if(_pending.begin(), _pending.end(), [job](const JobRef& j) { return j.get() == job; });
  if (it == _pending.end())
    return false;
  _pending.erase(it);
  // Taking out the last waiting job can make the queue idle without a worker noticing, so WaitIdle
  // is woken here.
  if (_pending.empty() && _running == 0)
    _idleCv.notify_all();
  return true;
}

void JobQueue::WorkerLoop()
{
  std::unique_lock<std::mutex> lock(_mutex);
  for (;;)
  {
    // Stop is tested before the list, so a stopping worker leaves waiting jobs alone; Shutdown
    // cancels those.
    _cv.wait(lock, [this] { return _stop || !_pending.empty(); });
    if (_stop)
      return;
    JobRef job = std::move(_pending.front());
    _pending.erase(_pending.begin());
    // Raised under the same lock that took the job out. Otherwise WaitIdle could see an empty list
    // and no running job while this one is in hand.
    ++_running;
    // A plain pointer is enough: the local reference keeps the job alive until the entry is
    // erased.
    _runningJobs.push_back(job.get());
    lock.unlock();
    job->Run();
    lock.lock();
    _runningJobs.erase(std::find(_runningJobs.begin(), _runningJobs.end(), job.get()));
    lock.unlock();
    // Dropping the reference may destroy the job and with it objects of others, so the lock is not
    // held. It happens before the count goes down, so idle also means that the worker has let go
    // of its job.
    job.reset();
    lock.lock();
    --_running;
    if (_pending.empty() && _running == 0)
      _idleCv.notify_all();
  }
}

// Runs on the calling thread the jobs that were waiting at the start. With three waiting and the
// first pushing another, it returns 3 and leaves the new one for the next call. Jobs cancelled
// after the swap are counted as well, though their bodies don't run.
Int JobQueue::ProcessPending()
{
  std::vector<JobRef> jobs;
  {
    std::lock_guard<std::mutex> lock(_mutex);
    jobs.swap(_pending);
    // The whole batch counts as running from now on, as it is no longer in the list that WaitIdle
    // looks at.
    _running += static_cast<Int>(jobs.size());
  }
  for (auto& j : jobs)
  {
    j->Run();
    std::lock_guard<std::mutex> lock(_mutex);
    --_running;
  }
  {
    std::lock_guard<std::mutex> lock(_mutex);
    if (_pending.empty() && _running == 0)
      _idleCv.notify_all();
  }
  return static_cast<Int>(jobs.size());
}

// Returns false when time runs out. A job must not wait without a limit for its own queue: it
// counts as running itself, so the queue can't become idle.
bool JobQueue::WaitIdle(Float64 seconds)
{
  std::unique_lock<std::mutex> lock(_mutex);
  auto idle = [this] { return _pending.empty() && _running == 0; };
  if (!(seconds < 1e9))
  {
    _idleCv.wait(lock, idle);
    return true;
  }
  return _idleCv.wait_for(lock, std::chrono::duration<double>(std::max(0.0, seconds)), idle);
}

// Ends the waiting jobs as cancelled, asks the running ones to stop and waits for the workers. A
// body that ignores its cancellation holds this call up.
void JobQueue::Shutdown()
{
  std::vector<JobRef> left;
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> lock(_mutex);
    _stop = true;
    // Jobs and threads are moved out so that cancelling and joining happen without the lock; a
    // worker needs it to leave its loop.
    left.swap(_pending);
    threads.swap(_threads);
    // Running jobs are asked to stop; the workers end when their jobs return.
    for (Job* job : _runningJobs)
      job->Cancel();
  }
  _cv.notify_all();
  for (auto& j : left)
    j->Cancel();
  for (auto& t : threads)
    if (t.get_id() != std::this_thread::get_id())
      t.join();
    else
      t.detach();
  std::lock_guard<std::mutex> lock(_mutex);
  // Cleared after the joins, since a worker that missed the flag would go back to waiting. The
  // thread list is empty now, so the next push starts new workers.
  _stop = false;  // the queue may be used again after a host restart
  _idleCv.notify_all();
}

namespace
{
// Holds the two shared queues by strong reference. Named queues are held weakly, so they live as
// long as their users keep them.
struct QueueTable
{
  std::mutex mutex;
  JobQueueRef defaultQueue, mainQueue;
  std::vector<std::weak_ptr<JobQueue>> named;
};
// Made at the first use and not deleted, so it is still there while static objects are destroyed.
QueueTable& Queues()
{
  static auto* q = new QueueTable();
  return *q;
}
}  // namespace

JobQueueRef GetDefaultQueue()
{
  QueueTable& q = Queues();
  std::lock_guard<std::mutex> lock(q.mutex);
  if (!q.defaultQueue)
  {
    // Between 2 and 8 workers: 32 cores give 8, 6 cores give 6, and 0, which the library returns
    // when it can't tell, gives 2.
    const Int n = std::max<Int>(2, std::min<Int>(8, static_cast<Int>(std::thread::hardware_concurrency())));
    q.defaultQueue = std::make_shared<JobQueue>("Default Queue", n, false);
  }
  return q.defaultQueue;
}

JobQueueRef GetMainThreadQueue()
{
  QueueTable& q = Queues();
  std::lock_guard<std::mutex> lock(q.mutex);
  if (!q.mainQueue)
    q.mainQueue = std::make_shared<JobQueue>("Main Thread Queue", 0, true);
  return q.mainQueue;
}

// MAINTHREAD returns the shared main queue and ignores the name and mode. The other types get a
// queue with one worker, so its jobs run one after another in push order. Priority and idle mode
// are checked but have no effect on it.
Result<JobQueueRef> JobQueue::Create(JobQueueType type, JobQueueMode mode, Int32 further, const String& name)
{
  (void)further;
  if (type == JobQueueType::MAINTHREAD)
    return GetMainThreadQueue();
  BREVIX_CHECK_ARGUMENT(type == JobQueueType::NORMAL || type == JobQueueType::HIGHPRIORITY || type == JobQueueType::LOWPRIORITY);
  BREVIX_CHECK_ARGUMENT(mode == JobQueueMode::DEFAULT || mode == JobQueueMode::SPIN_ON_IDLE || mode == JobQueueMode::SLEEP_ON_IDLE);
  auto queue = std::make_shared<JobQueue>(name, 1, false);
  QueueTable& q = Queues();
  std::lock_guard<std::mutex> lock(q.mutex);
  q.named.push_back(queue);
  return queue;
}

// The first thread to ask becomes the main thread if none has been set, so the real one has to be
// set or has to ask before others do.
bool IsMainThread()
{
  auto& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (!s.mainThreadSet)
  {
    s.mainThread = std::this_thread::get_id();
    s.mainThreadSet = true;
  }
  return s.mainThread == std::this_thread::get_id();
}

// The main thread calls the function directly; other threads queue it. With wait set, the caller
// blocks until the main queue is processed or shut down, so the main thread must not be waiting
// for the caller meanwhile. The result tells whether the job was queued, not whether the function
// ran.
Result<void> ExecuteOnMainThread(std::function<void()> fn, bool wait)
{
  BREVIX_CHECK_ARGUMENT(fn != nullptr);
  if (IsMainThread())
  {
    fn();
    return OK();
  }
  auto job = Job::Create([fn = std::move(fn)](Job&) {
    fn();
    return OK();
  });
  if (!job)
    return job.GetError();
  Result<void> r = job.GetValue()->Enqueue(GetMainThreadQueue());
  if (r && wait)
    job.GetValue()->Wait();
  return r;
}

// ---------------------------------------------------------------------------------------------
// Clock and timers
// ---------------------------------------------------------------------------------------------

namespace
{
// Counts from its first call, on a clock that changes to the system time don't move.
Float64 RealSeconds()
{
  static const auto start = std::chrono::steady_clock::now();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The list is weak: registering a timer doesn't keep it alive, and entries that have gone are
// dropped in FireDueTimers.
struct TimerService
{
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<std::weak_ptr<Timer>> timers;
  std::thread thread;
  bool stop = false;
};
TimerService& Timers()
{
  static auto* t = new TimerService();
  return *t;
}

// Hands out the manual time even when the manual clock is off, so callers have to look at the
// result before using it.
bool ManualClock(Float64* now)
{
  auto& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (now)
    *now = s.manualNow;
  return s.manualClock;
}

// The real-clock thread: sleeps until the next due time, fires due timers.
void TimerLoop()
{
  TimerService& t = Timers();
  std::unique_lock<std::mutex> lock(t.mutex);
  while (!t.stop)
  {
    // Computed anew after each wake-up, so a spurious wake-up or a newly registered timer needs no
    // special case. Without an active timer it stays infinite.
    Float64 next = TIME_INFINITE;
    for (auto& w : t.timers)
      if (auto timer = w.lock(); timer && timer->IsActive())
        next = std::min(next, timer->GetDue());
    if (!ManualClock(nullptr) && next <= RealSeconds())
    {
      // FireDueTimers takes this same mutex.
      lock.unlock();
      hostsim::FireDueTimers();
      lock.lock();
      continue;
    }
    // Under the manual clock, sleeping doesn't bring a due time nearer, so the thread waits for a
    // notify. On the real clock, a due time of 12.5 at 12.0 gives a sleep of half a second.
    if (ManualClock(nullptr) || !(next < 1e9))
      t.cv.wait(lock);
    else
      t.cv.wait_for(lock, std::chrono::duration<double>(next - RealSeconds()));
  }
}
}  // namespace

Float64 GetTimeSeconds()
{
  Float64 now = 0;
  return ManualClock(&now) ? now : RealSeconds();
}

Int64 GetTimerMs() { return static_cast<Int64>(std::floor(GetTimeSeconds() * 1000.0)); }

// The stand-in fires a timer when it is due: the tolerance the host may use to batch timers is
// taken and not used.
Timer::Timer(JobQueueRef queue, Float64 due, Float64 interval, Float64 /*tolerance*/, Body body)
  : _queue(std::move(queue)), _due(due), _interval(interval), _body(std::move(body))
{
}

Timer::~Timer() = default;

// An interval of 0 makes a one-shot timer. Negative, infinite and NaN times are refused. The
// caller must keep the returned reference, since the service holds the timer weakly and a dropped
// one no longer fires.
Result<TimerRef> Timer::Start(const JobQueueRef& queue, Float64 delay, Float64 interval, Float64 tolerance, Body body)
{
  BREVIX_CHECK_ARGUMENT(body != nullptr);
  BREVIX_CHECK_ARGUMENT(std::isfinite(delay) && delay >= 0);
  BREVIX_CHECK_ARGUMENT(std::isfinite(interval) && interval >= 0);
  BREVIX_CHECK_ARGUMENT(std::isfinite(tolerance) && tolerance >= 0);
  auto timer = std::make_shared<Timer>(queue ? queue : GetDefaultQueue(), GetTimeSeconds() + delay, interval, tolerance,
                                       std::move(body));
  hostsim::RegisterTimer(timer);
  return timer;
}

namespace
{
// The state becomes final before the observers are called, so this can be true while Job::Wait
// still blocks.
bool HasEnded(const JobRef& job)
{
  const JobState state = job->GetState();
  return state == JobState::FINISHED || state == JobState::CANCELLED;
}
}  // namespace

// Stops future firings and cancels the jobs of earlier ones, but doesn't wait for a body that is
// running; call Wait for that.
void Timer::Cancel()
{
  // Declared outside the locked scope so that the closure is destroyed after the mutex is free.
  // Its captures may call back into this timer.
  Body released;
  std::vector<JobRef> jobs;
  {
    std::lock_guard<std::mutex> lock(_mutex);
    _active = false;
    released.swap(_body);
    jobs = _jobs;
  }
  // A job made by a firing that has not reached its queue yet ends here too: its enqueueing fails.
  for (const JobRef& job : jobs)
    job->Cancel();
}

// Waits for the jobs known at the start; later firings are not included. One deadline covers them
// together: with 5 seconds and a first job that takes 3, the second gets 2.
bool Timer::Wait(Float64 seconds) const
{
  std::vector<JobRef> jobs;
  {
    std::lock_guard<std::mutex> lock(_mutex);
    jobs = _jobs;
  }
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(std::min(seconds, 1e9));
  for (const JobRef& job : jobs)
  {
    const Float64 left = std::chrono::duration<double>(end - std::chrono::steady_clock::now()).count();
    if (!job->Wait(seconds < 1e9 ? std::max(0.0, left) : TIME_INFINITE))
      return false;
  }
  return true;
}

// Counts a running job as pending too.
bool Timer::HasPendingJob() const
{
  std::lock_guard<std::mutex> lock(_mutex);
  return std::any_of(_jobs.begin(), _jobs.end(), [](const JobRef& job) { return !HasEnded(job); });
}

bool Timer::IsActive() const
{
  std::lock_guard<std::mutex> lock(_mutex);
  return _active;
}

Int Timer::GetFireCount() const
{
  std::lock_guard<std::mutex> lock(_mutex);
  return _fired;
}

Float64 Timer::GetDue() const
{
  std::lock_guard<std::mutex> lock(_mutex);
  return _due;
}

// Makes a job for a due timer and enqueues it after the lock is released. The due test under the
// lock lets several threads call this at once: whoever comes second finds the due time moved on or
// the timer inactive.
void Timer::Fire(Float64 now)
{
  std::shared_ptr<Body> body;
  JobQueueRef queue;
  JobRef job;
  {
    std::lock_guard<std::mutex> lock(_mutex);
    if (!_active || now < _due)
      return;
    ++_fired;
    queue = _queue;
    if (_interval > 0)
    {
      // Each firing gets a copy, so a Cancel that empties the timer's closure doesn't take it from
      // a job in progress.
      body = std::make_shared<Body>(_body);
      // Ticks missed while the clock jumped are not repeated: the next one is due an interval
      // after the latest missed one.
      const Float64 missed = std::floor((now - _due) / _interval);
      // With a due time of 10, an interval of 2 and now at 15, two ticks were missed after the
      // first, and the next is due at 10 + 3 * 2 = 16. Firing exactly at 10 gives 12.
      _due += (missed + 1) * _interval;
    }
    else
    {
      // One-shot: the job takes the closure over; the timer keeps nothing.
      body = std::make_shared<Body>(std::move(_body));
      // A moved-from std::function has no defined content, so it is emptied explicitly.
      _body = nullptr;
      _active = false;
    }
    // The job is known to the timer before it is enqueued, so a cancel from now on reaches it. It
    // holds the closure alone: what the closure captured goes on the thread that ends the job.
    Result<JobRef> made = Job::Create([body = std::move(body)](Job&) { return (*body)(); });
    if (made.IsError())
      return;
    job = made.GetValue();
    // Ended jobs are dropped at each firing, or the list of a repeating timer would grow without
    // end.
    _jobs.erase(std::remove_if(_jobs.begin(), _jobs.end(), HasEnded), _jobs.end());
    _jobs.push_back(job);
  }
  (void)job->Enqueue(queue);
}

// ---------------------------------------------------------------------------------------------
// Locks
// ---------------------------------------------------------------------------------------------

namespace
{
// The first 63 calls return at once, for locks held briefly. From the 64th on, the thread gives up
// its time slice.
void Backoff(int& spins)
{
  if (++spins < 64)
    return;
  std::this_thread::yield();
}
}  // namespace

// Not recursive: a thread that locks twice waits for itself forever.
void Spinlock::Lock()
{
  int spins = 0;
  for (;;)
  {
    Int32 expected = 0;
    if (_word.compare_exchange_weak(expected, 1, std::memory_order_acquire, std::memory_order_relaxed))
      return;
    // Waits by reading alone and tries the exchange again when the word looks free. Repeated
    // exchanges would keep pulling the cache line between the cores.
    while (_word.load(std::memory_order_relaxed) != 0)
      Backoff(spins);
  }
}

// Uses the strong exchange because there is one attempt; the weak form may fail even on a free
// lock.
bool Spinlock::AttemptLock()
{
  Int32 expected = 0;
  return _word.compare_exchange_strong(expected, 1, std::memory_order_acquire, std::memory_order_relaxed);
}

// The release pairs with the acquire in Lock, so the next owner sees what was written under the
// lock.
void Spinlock::Unlock() { _word.store(0, std::memory_order_release); }

void RWSpinlock::ReadLock()
{
  int spins = 0;
  for (;;)
  {
    while (_writer.load(std::memory_order_acquire) != 0)
      Backoff(spins);
    // The reader counts itself first and then looks for a writer again. If one arrived in between,
    // it takes the count back and starts over, as that writer is waiting for the count to reach 0.
    _readers.fetch_add(1, std::memory_order_acquire);
    if (_writer.load(std::memory_order_acquire) == 0)
      return;
    _readers.fetch_sub(1, std::memory_order_release);
  }
}

void RWSpinlock::ReadUnlock() { _readers.fetch_sub(1, std::memory_order_release); }

// The flag is taken first, which holds off new readers, then the present ones are waited for. A
// thread that still holds the read lock must not call this: it would wait for itself.
void RWSpinlock::WriteLock()
{
  int spins = 0;
  for (;;)
  {
    Int32 expected = 0;
    if (_writer.compare_exchange_weak(expected, 1, std::memory_order_acquire, std::memory_order_relaxed))
      break;
    Backoff(spins);
  }
  while (_readers.load(std::memory_order_acquire) != 0)
    Backoff(spins);
}

void RWSpinlock::WriteUnlock() { _writer.store(0, std::memory_order_release); }

// ---------------------------------------------------------------------------------------------
// Parallel loops
// ---------------------------------------------------------------------------------------------

Int GetParallelWorkerCount()
{
  return std::max<Int>(1, std::min<Int>(16, static_cast<Int>(std::thread::hardware_concurrency())));
}

// Runs the body for each index of [from, to), in no fixed order. The caller is worker 0, and
// worker numbers stay below GetParallelWorkerCount, so they can index scratch data per worker.
// After an error no new index is started, but bodies under way finish. The error returned is the
// first one recorded, not that of the lowest index.
Result<void> ParallelForDynamic(Int from, Int to, const std::function<Result<void>(Int index, Int worker)>& body)
{
  BREVIX_CHECK_ARGUMENT(body != nullptr);
  if (to <= from)
    return OK();
  std::atomic<Int> next{from};
  std::atomic<bool> failed{false};
  std::mutex errorMutex;
  std::optional<Error> firstError;
  auto work = [&](Int worker) {
    for (;;)
    {
      if (failed.load(std::memory_order_relaxed))
        return;
      // The atomic step gives an index to one worker alone. The counter may run past the end by
      // one per worker, hence the test that follows.
      const Int i = next.fetch_add(1);
      if (i >= to)
        return;
      Result<void> r = body(i, worker);
      if (r.IsError())
      {
        std::lock_guard<std::mutex> lock(errorMutex);
        if (!firstError)
          firstError = r.GetError();
        failed.store(true);
      }
    }
  };
  // No more threads than indices: a range of 3 starts at most two helpers, and a single index runs
  // on the caller alone.
  const Int helpers = std::min<Int>(GetParallelWorkerCount(), to - from) - 1;
  std::vector<std::thread> threads;
  for (Int w = 1; w <= helpers; ++w)
    threads.emplace_back(work, w);
  work(0);
  for (auto& t : threads)
    t.join();
  // The joins are done, so reading the error needs no lock.
  if (firstError)
    return *firstError;
  return OK();
}

}  // namespace brevix

namespace hostsim
{
using namespace brevix;

// Starts the timer thread for the first timer, and again after ShutdownJobs has joined the old
// one. The notify makes a sleeping loop take the new due time into account.
void RegisterTimer(const std::shared_ptr<Timer>& timer)
{
  TimerService& t = Timers();
  {
    std::lock_guard<std::mutex> lock(t.mutex);
    t.timers.push_back(timer);
    if (!t.thread.joinable())
    {
      t.stop = false;
      t.thread = std::thread(TimerLoop);
    }
  }
  t.cv.notify_all();
}

// Strong references are collected under the lock and fired without it, so a timer can't vanish
// between the two steps. Ended and inactive timers leave the list on the way.
void FireDueTimers()
{
  TimerService& t = Timers();
  std::vector<std::shared_ptr<Timer>> live;
  {
    std::lock_guard<std::mutex> lock(t.mutex);
    std::vector<std::weak_ptr<Timer>> keep;
    for (auto& w : t.timers)
      if (auto timer = w.lock(); timer && timer->IsActive())
      {
        live.push_back(timer);
        keep.push_back(w);
      }
    t.timers.swap(keep);
  }
  // Read once, so that the timers of this pass are measured against the same moment.
  const Float64 now = GetTimeSeconds();
  // Fire in order of due time, so that two timers due at one clock step run in their order.
  std::stable_sort(live.begin(), live.end(), [](const auto& a, const auto& b) { return a->GetDue() < b->GetDue(); });
  for (auto& timer : live)
    timer->Fire(now);
}

// Makes TimerLoop look at the clock again; needed after the manual clock is switched, because the
// loop may be waiting without a limit.
void ResetClockWaiters() { Timers().cv.notify_all(); }

void ShutdownJobs()
{
  TimerService& t = Timers();
  std::vector<std::shared_ptr<Timer>> timers;
  {
    std::lock_guard<std::mutex> lock(t.mutex);
    t.stop = true;
    for (auto& w : t.timers)
      if (auto timer = w.lock())
        timers.push_back(timer);
    t.timers.clear();
  }
  // Cancelled outside the service's lock: what a cancelled job's closure held goes here.
  for (auto& timer : timers)
    timer->Cancel();
  timers.clear();
  // The loop sees the stop flag only once it wakes and gets the mutex, so the join is made without
  // holding it.
  t.cv.notify_all();
  if (t.thread.joinable())
    t.thread.join();
  // References are copied out first, because a cancelled job's observers may ask for a queue and
  // would need the table's mutex.
  std::vector<JobQueueRef> queues;
  {
    QueueTable& q = Queues();
    std::lock_guard<std::mutex> lock(q.mutex);
    if (q.defaultQueue)
      queues.push_back(q.defaultQueue);
    if (q.mainQueue)
      queues.push_back(q.mainQueue);
    for (auto& w : q.named)
      if (auto queue = w.lock())
        queues.push_back(queue);
    q.named.clear();
  }
  for (auto& queue : queues)
    queue->Shutdown();
}

}  // namespace hostsim
