// Jobs, queues, timers, wait objects, locks and parallel loops of the headless host.
//
// Jobs are closures run by job queues: the default queue (a few worker threads), named queues (one
// worker each, jobs in order) and the main-thread queue, whose jobs run on the host's main thread
// when it processes its queue (hostsim::ProcessMainThreadJobs in tests). Timers enqueue their job on
// a queue when due, on the host clock, which is the real monotonic clock or, in tests, a manual
// clock that only moves when told to (hostsim::AdvanceClock).
#pragma once

#include "hostsim/core.h"

#include <condition_variable>
#include <thread>

namespace brevix
{

class JobQueue;
class Job;
using JobRef = std::shared_ptr<Job>;
using JobQueueRef = std::shared_ptr<JobQueue>;

// Infinite wait time: the largest double.
constexpr Float64 TIME_INFINITE = 1.7976931348623157e308;

// A one-shot wait object: Set wakes every waiter, now and later, until Reset.
class BREVIX_API Condition
{
public:
  void Set();
  void Reset();
  bool IsSet() const;
  // Waits up to the time in seconds (real time); true when the condition was set.
  bool Wait(Float64 seconds = TIME_INFINITE) const;

private:
  mutable std::mutex _mutex;
  mutable std::condition_variable _cv;
  bool _set = false;
};

// The state of a job.
enum class JobState : Int32
{
  CREATED,   // made, not enqueued
  QUEUED,    // waiting in a queue
  RUNNING,
  FINISHED,  // the body ran and returned (also after a cancel request during the run)
  CANCELLED, // cancelled before its body ran
};

// A closure job. The body gets the job itself, so it can ask whether it has been cancelled.
// Observers: on finish run when the job ended without having been cancelled; on cancel run when it
// was cancelled (before or during its run) - never both, each at most once, on the thread that ends
// the job. A job runs at most once.
class BREVIX_API Job : public std::enable_shared_from_this<Job>
{
public:
  using Body = std::function<Result<void>(Job& job)>;
  using Observer = std::function<void(Job& job)>;

  static Result<JobRef> Create(Body body);
  ~Job();

  // Hands the job to a queue (the default queue when null). A job that was enqueued or cancelled
  // already is an illegal-state error.
  Result<void> Enqueue(const JobQueueRef& queue = nullptr);
  // Asks the job to stop: a queued job is taken from its queue and never runs; a running job sees
  // IsCancelled (and ThreadBreak on its thread) and ends when its body returns.
  void Cancel();
  bool IsCancelled() const { return _cancelRequested.load(std::memory_order_acquire); }
  // Waits until the job has ended (finished or cancelled) and its observers have run; true when it
  // ended within the time. Waiting for a job that was never enqueued and is not cancelled waits
  // until it is.
  bool Wait(Float64 seconds = TIME_INFINITE) const;
  JobState GetState() const;
  // The body's result after it finished (success while it has not run).
  Result<void> GetResult() const;

  // Attaches observers; an illegal-state error once the job has ended.
  Result<void> ObserveFinished(Observer observer);
  Result<void> ObserveCancelled(Observer observer);

  // Runs the job on the calling thread (queues call this).
  void Run();

private:
  friend class JobQueue;
  explicit Job(Body body);
  void End(bool cancelled);
  Result<void> AddObserver(std::vector<Observer>& list, Observer observer);

  Body _body;
  std::atomic<bool> _cancelRequested{false};
  mutable std::mutex _mutex;
  JobState _state = JobState::CREATED;
  std::optional<Error> _error;
  std::vector<Observer> _onFinished, _onCancelled;
  std::weak_ptr<JobQueue> _queue;
  Condition _ended;
};

// The job the calling thread runs, or null.
BREVIX_API Job* GetCurrentJob();
// True when the job the calling thread runs has been asked to stop (a thread break).
BREVIX_API bool ThreadBreak();

// Kinds and modes of named queues, as the plug-in passes them.
enum class JobQueueType : Int32 { MAINTHREAD = 0, NORMAL = 1, HIGHPRIORITY = 2, LOWPRIORITY = 3 };
enum class JobQueueMode : Int32 { DEFAULT = 0, SPIN_ON_IDLE = 1, SLEEP_ON_IDLE = 2 };

// A job queue. Named queues run their jobs in order on a thread of their own.
class BREVIX_API JobQueue : public std::enable_shared_from_this<JobQueue>
{
public:
  // Creates a named queue; the type MAINTHREAD answers the main-thread queue. The mode and the
  // further value only tune waiting in a real host and change nothing here.
  static Result<JobQueueRef> Create(JobQueueType type, JobQueueMode mode, Int32 further, const String& name);
  ~JobQueue();

  const String& GetName() const { return _name; }
  bool IsMainThreadQueue() const { return _mainThread; }
  // Runs every job queued at the time of the call on the calling thread (the main-thread queue).
  Int ProcessPending();
  // Waits until no job of this queue is queued or running.
  bool WaitIdle(Float64 seconds = TIME_INFINITE);

  // Internal: queues a job; the job's state is already QUEUED.
  void Push(JobRef job);
  bool Remove(const Job* job);
  void Shutdown();

  JobQueue(String name, Int threads, bool mainThread);

private:
  void WorkerLoop();
  String _name;
  bool _mainThread;
  Int _threadCount;
  std::mutex _mutex;
  std::condition_variable _cv, _idleCv;
  std::vector<JobRef> _pending;
  std::vector<Job*> _runningJobs;
  Int _running = 0;
  bool _stop = false;
  std::vector<std::thread> _threads;
};

BREVIX_API JobQueueRef GetDefaultQueue();
BREVIX_API JobQueueRef GetMainThreadQueue();

// Main thread: the thread that started the host (hostsim::StartHost), or the first thread that asked.
BREVIX_API bool IsMainThread();
// Runs a closure on the main thread: at once when called there, else as a job on the main-thread
// queue; with wait the caller blocks until it ran (the main thread must then process its queue).
BREVIX_API Result<void> ExecuteOnMainThread(std::function<void()> fn, bool wait = false);

// Host time: seconds and milliseconds of the host clock (manual in tests that ask for it).
BREVIX_API Float64 GetTimeSeconds();
BREVIX_API Int64 GetTimerMs();

// A timer: when due it enqueues a new job running its closure on its queue; one-shot timers
// (interval 0) fire once, repeating ones every interval after the first delay. A timer lives as long
// as a reference to it: when the last one goes it stops. The closure and what it captures are released
// when the timer is cancelled, after a one-shot timer fired and ran, or with the timer. Cancelling also
// cancels the jobs the timer enqueued that have not ended (a queued one never runs, a running one is
// asked to stop); Wait then waits until they have ended, so that what the closure captured may go.
class BREVIX_API Timer
{
public:
  using Body = std::function<Result<void>()>;
  // Starts a timer on the queue (the default queue when null): first due after delay seconds,
  // allowed to fire up to tolerance seconds late, then every interval seconds when interval > 0.
  // Negative or non-finite times are an illegal-argument error.
  static Result<std::shared_ptr<Timer>> Start(const JobQueueRef& queue, Float64 delay, Float64 interval,
                                               Float64 tolerance, Body body);
  ~Timer();
  void Cancel();
  // Waits until every job the timer enqueued has ended (real time); true when they ended in time.
  bool Wait(Float64 seconds = TIME_INFINITE) const;
  bool IsActive() const;
  // True while a job the timer enqueued has not ended.
  bool HasPendingJob() const;
  Int GetFireCount() const;

  // Internal: the timer service fires due timers.
  Timer(JobQueueRef queue, Float64 due, Float64 interval, Float64 tolerance, Body body);
  Float64 GetDue() const;
  void Fire(Float64 now);

private:
  mutable std::mutex _mutex;
  JobQueueRef _queue;
  Float64 _due, _interval;
  Body _body;
  bool _active = true;
  Int _fired = 0;
  std::vector<JobRef> _jobs;  // the jobs enqueued by the timer that had not ended at the last look
};
using TimerRef = std::shared_ptr<Timer>;

// A spin lock over a 32-bit word: compare-exchange 0 -> 1 with yielding back-off, release stores 0.
class BREVIX_API Spinlock
{
public:
  void Lock();
  bool AttemptLock();
  void Unlock();
  bool IsLocked() const { return _word.load(std::memory_order_relaxed) != 0; }

private:
  std::atomic<Int32> _word{0};
};

// A reader/writer spin lock: many readers or one writer; a waiting writer keeps new readers out.
class BREVIX_API RWSpinlock
{
public:
  void ReadLock();
  void ReadUnlock();
  void WriteLock();
  void WriteUnlock();

private:
  std::atomic<Int32> _readers{0};
  std::atomic<Int32> _writer{0};
};

template <typename L>
class ScopedLock
{
public:
  explicit ScopedLock(L& lock) : _lock(lock) { _lock.Lock(); }
  ~ScopedLock() { _lock.Unlock(); }
  ScopedLock(const ScopedLock&) = delete;
  ScopedLock& operator=(const ScopedLock&) = delete;

private:
  L& _lock;
};

// Dynamic parallel loop over [from, to): workers take the next index as they get free. The body gets
// the index and the worker's number (0 .. GetParallelWorkerCount() - 1), so per-worker records can
// be indexed. Runs on the calling thread and helper threads; answers the first error a body
// returned (the remaining indices are skipped then).
BREVIX_API Int GetParallelWorkerCount();
BREVIX_API Result<void> ParallelForDynamic(Int from, Int to, const std::function<Result<void>(Int index, Int worker)>& body);

}  // namespace brevix
