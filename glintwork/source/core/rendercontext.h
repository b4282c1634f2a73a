// A render context: one library context with the state every user of it shares - its creation
// options, its render status and the scene lock that keeps scene edits and render calls apart.
//
// Scene edits go through ExecuteLocked: the first edit of a batch takes the scene lock and keeps
// it, further edits of the same thread run at once, and the batch ends with UnlockScene. The render
// worker takes the same lock around each render call (LockScene) and skips a slice while an edit
// waits (IsEditPending). Every thread that waits for the lock is counted, the worker's own reads
// between slices too, so one taker never hides another's wait; the lock serves its takers in the
// order they came, so a waiting edit gets it when the render call under way ends.
#pragma once

#include "renderstatus.h"
#include "sceneresources/editcontext.h"

#include <Vlm/VelkorLumetra.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace brevix::glintwork
{

class RenderContext;
// Contexts are shared by counted references: the context manager's map, the render jobs that render
// into it and the front ends that asked for it each hold one, so a context outlives every user.
using RenderContextRef = std::shared_ptr<RenderContext>;

class ImageCache;

// A lock that serves its takers in the order they came (a ticket lock): a taker that comes while
// the lock is held sleeps until its turn, so a wait that lasts a whole render call costs no
// processor, and a thread that takes the lock again and again cannot overtake one that waits. Cheap
// when free; whether it is held or waited for can be asked without blocking.
class QueuedLock
{
public:
  void Lock()
  {
    std::unique_lock<std::mutex> guard(_mutex);
    const UInt64 ticket = _next.load(std::memory_order_relaxed);
    _next.store(ticket + 1, std::memory_order_relaxed);
    _turn.wait(guard, [&] { return _serving.load(std::memory_order_relaxed) == ticket; });
  }
  bool AttemptLock()
  {
    std::lock_guard<std::mutex> guard(_mutex);
    const UInt64 ticket = _next.load(std::memory_order_relaxed);
    if (_serving.load(std::memory_order_relaxed) != ticket)
      return false;
    _next.store(ticket + 1, std::memory_order_relaxed);
    return true;
  }
  void Unlock()
  {
    {
      std::lock_guard<std::mutex> guard(_mutex);
      _serving.store(_serving.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    }
    _turn.notify_all();
  }
  // Held, or waited for (a taker whose turn has come is about to run): `_serving` is read first,
  // so a taker that comes meanwhile makes the answer true, never a wrong false.
  bool IsLocked() const
  {
    const UInt64 serving = _serving.load(std::memory_order_acquire);
    return _next.load(std::memory_order_acquire) != serving;
  }

private:
  std::mutex _mutex;
  std::condition_variable _turn;
  std::atomic<UInt64> _next{0};     // the ticket of the next taker
  std::atomic<UInt64> _serving{0};  // the ticket whose turn it is
};

class RenderContext : public SceneEditContext, public std::enable_shared_from_this<RenderContext>
{
public:
  // Wraps (and owns) the library context; a null handle makes an empty context.
  RenderContext(vlm_context context, UInt32 creationFlags, Int32 contextKey);
  ~RenderContext() override;
  RenderContext(const RenderContext&) = delete;
  RenderContext& operator=(const RenderContext&) = delete;

  vlm_context GetVlmContext() const override { return _vlmContext; }

  // Runs the edit under the scene lock and answers its status. Takes the lock unless locking is
  // off or the calling thread's batch holds it already; another thread's edit waits for the batch
  // to end. With g_vlmAbort set, a running render call is aborted before waiting.
  Int32 ExecuteLocked(const std::function<Int32()>& edit) override;
  // Ends the calling thread's edit batch: frees the scene lock it took. Does nothing otherwise.
  void UnlockScene();
  // Runs one edit under the scene lock, as ExecuteLocked does, and frees the lock again unless the
  // calling thread's batch held it already.
  Int32 ExecuteLockedOnce(const std::function<Int32()>& edit);

  // The scene lock around one render call.
  class SceneLock
  {
  public:
    explicit SceneLock(QueuedLock& lock) : _lock(&lock) { _lock->Lock(); }
    ~SceneLock() { Release(); }
    void Release()
    {
      if (_lock)
        _lock->Unlock();
      _lock = nullptr;
    }
    SceneLock(const SceneLock&) = delete;
    SceneLock& operator=(const SceneLock&) = delete;

  private:
    QueuedLock* _lock;
  };
  SceneLock LockScene() { return SceneLock(_sceneLock); }

  // True while any thread waits in ExecuteLocked for the scene lock.
  bool IsEditPending() const { return _editsWaiting.load() > 0; }
  bool IsSceneLocked() const { return _sceneLock.IsLocked(); }
  bool IsFinalRender() const override { return _finalRender; }
  bool UsesCpu() const { return (_creationFlags & VLM_CREATION_FLAGS_ENABLE_CPU) != 0; }
  bool HasGlInterop() const { return (_creationFlags & VLM_CREATION_FLAGS_ENABLE_GL_INTEROP) != 0; }
  bool IsAdaptiveSamplingEnabled() const { return _adaptiveSampling; }
  Int32 GetContextKey() const { return _contextKey; }
  UInt32 GetCreationFlags() const { return _creationFlags; }
  UInt64 GetTotalGpuMemory() const { return _totalGpuMemory; }
  // Whether the context keeps an out-of-core texture cache (its parameter "ooctexcache" above 0);
  // false when the value cannot be read.
  bool IsOutOfCoreTextureCacheEnabled() const override;
  // The images shared by the materials, lights and skies translated for this context; none for a
  // context without library context.
  ImageCache* GetImageCache() override { return _imageCache.get(); }
  RenderStatus& GetRenderStatus() { return _renderStatus; }

  // Set by the context manager when it creates a context.
  void SetTotalGpuMemory(UInt64 bytes) { _totalGpuMemory = bytes; }
  void SetFinalRender(bool final) { _finalRender = final; }
  void SetAdaptiveSampling(bool on) { _adaptiveSampling = on; }
  void SetLockingEnabled(bool on) { _lockingEnabled = on; }
  // What the engine's callback of a private context reads; kept until the library context is gone.
  void SetCallbackData(std::shared_ptr<const void> data) { _callbackData = std::move(data); }

private:
  void AcquireForEdit();

  vlm_context _vlmContext;
  UInt64 _totalGpuMemory = 0;
  QueuedLock _sceneLock;
  bool _lockingEnabled = true;
  std::atomic<bool> _lockedByEdit{false};
  std::atomic<std::thread::id> _editOwner{};
  bool _finalRender = false;
  bool _adaptiveSampling = false;
  Int32 _contextKey;
  UInt32 _creationFlags;
  // Threads between their announcement in AcquireForEdit and taking the scene lock.
  std::atomic<Int32> _editsWaiting{0};
  RenderStatus _renderStatus;
  std::shared_ptr<const void> _callbackData;
  std::unique_ptr<ImageCache> _imageCache;
};

// The process-wide default render context: no library context, key 0, no creation flags. Node
// materials that are not translated for a scene are made with it; it never renders.
RenderContext& GetDefaultRenderContext();

}  // namespace brevix::glintwork
