// The render status record of a render context: progress figures and a phase, turned into one
// status line for the host's status display.
#pragma once

#include <hostsim/core.h>
#include <hostsim/document.h>
#include <hostsim/jobs.h>
#include <hostsim/render.h>

#include <atomic>
#include <memory>

namespace brevix::glintwork
{

// Phases of a render as the status line shows them.
enum RENDER_STATE : Int32
{
  RENDER_STATE_RENDERING = 0,  // also any value above 5
  RENDER_STATE_NOTEXT = 1,
  RENDER_STATE_PREPARING = 2,
  RENDER_STATE_LOADING = 3,
  RENDER_STATE_FINISHING = 4,
  RENDER_STATE_COMPILING = 5,
};

// The count of kernel compilations running for a context, raised and lowered by the engine.
using CompileCounter = std::shared_ptr<std::atomic<Int32>>;

class RenderStatus
{
public:
  RenderStatus() = default;
  RenderStatus(const RenderStatus&) = delete;
  RenderStatus& operator=(const RenderStatus&) = delete;

  // The figures are set from the threads that publish the record (a render's thread, its job's
  // callback, a scene's pass): each under the record's lock.
  void SetIterations(Int32 iteration, Int32 count)
  {
    ScopedLock<Spinlock> lock(_lock);
    _iteration = iteration;
    _iterationCount = count;
  }
  void SetTime(Int32 value, bool asClock)
  {
    ScopedLock<Spinlock> lock(_lock);
    _timeValue = value;
    _timeAsClock = asClock;
  }
  void SetRates(Int32 a, Int32 b)
  {
    ScopedLock<Spinlock> lock(_lock);
    _rateA = a;
    _rateB = b;
  }
  void SetBuckets(Int32 bucket, Int32 count)
  {
    ScopedLock<Spinlock> lock(_lock);
    _bucket = bucket;
    _bucketCount = count;
  }
  void SetProgress(Float64 percent)
  {
    ScopedLock<Spinlock> lock(_lock);
    _progress = percent < 100.0 ? percent : 100.0;
  }
  void SetShowPrefix(bool show)
  {
    ScopedLock<Spinlock> lock(_lock);
    _showPrefix = show;
  }
  void MarkStart()
  {
    ScopedLock<Spinlock> lock(_lock);
    _startTime = static_cast<Int32>(GetTimerMs());
  }
  String GetText() const;

  void SetCompileCounter(CompileCounter counter) { _compileCounter = std::move(counter); }
  const CompileCounter& GetCompileCounter() const { return _compileCounter; }

  // A moving average of a throughput over `window` updates, in integer arithmetic: `count` units
  // (times `multiplier`, at least 1) since `startMs`.
  static void UpdateRate(Int32& value, Int32 window, Int64 count, Int32 multiplier, Int64 startMs);

  // Builds the line for the state (the compiling line whenever kernels are being compiled) and
  // hands it on: to the container as its string 1000, to the progress display, or without one
  // (for the phases above "no text") to the host's status bar on the main thread.
  void SetState(Int32 state, BaseContainer* container, ProgressDisplay* statusTarget);

  Int32 GetState() const
  {
    ScopedLock<Spinlock> lock(_lock);
    return _state;
  }
  Float64 GetProgress() const
  {
    ScopedLock<Spinlock> lock(_lock);
    return _progress;
  }

private:
  void BuildStatusText();

  Int32 _state = RENDER_STATE_PREPARING;
  Int32 _iteration = 0;
  Int32 _iterationCount = 0;
  Int32 _timeValue = -1;
  Int32 _rateA = 0;
  Int32 _rateB = 0;
  Int32 _bucket = -1;
  Int32 _bucketCount = -1;
  Float64 _progress = -1.0;
  bool _timeAsClock = false;
  bool _showPrefix = true;
  String _text;
  Int32 _startTime = 0;
  Int32 _longWait = 15000;
  CompileCounter _compileCounter;
  mutable Spinlock _lock;
};

}  // namespace brevix::glintwork
