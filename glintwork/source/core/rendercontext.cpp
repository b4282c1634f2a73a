/*
 * Groups a thread's scene edits into a batch under one lock. AcquireForEdit takes the lock and
 * records the owning thread, ExecuteLocked skips that step when the caller is already the owner,
 * and UnlockScene clears the record before it frees the lock.
 */
#include "rendercontext.h"

#include "imagecache.h"
#include "settingskeys.h"
#include "utility.h"

namespace brevix::glintwork
{

RenderContext::RenderContext(vlm_context context, UInt32 creationFlags, Int32 contextKey)
  : _vlmContext(context), _contextKey(contextKey), _creationFlags(creationFlags)
{
  if (_vlmContext)
    _imageCache = std::make_unique<ImageCache>(this);
}

RenderContext::~RenderContext()
{
  if (!_vlmContext)
    return;
  if (_lockingEnabled && !(_lockedByEdit.load() && _editOwner.load() == std::this_thread::get_id()))
    AcquireForEdit();
  // The cached images go before the library context they live in.
  _imageCache.reset();
  (void)vlmContextClearMemory(_vlmContext);
  (void)vlmObjectDelete(_vlmContext);
  _vlmContext = nullptr;
  UnlockScene();
}

void RenderContext::AcquireForEdit()
{
  // Counted, not flagged: the worker's own read between two slices comes through here too, and
  // must not take back the announcement of an edit that is still waiting.
  _editsWaiting.fetch_add(1);
  // The wait is announced before the abort, so a worker whose render call ends early already finds
  // IsEditPending true.
  if (_sceneLock.IsLocked() && g_vlmAbort)
    (void)vlmContextAbortRender(_vlmContext);
  if (!_sceneLock.AttemptLock())
    _sceneLock.Lock();
  _editsWaiting.fetch_sub(1);
  _editOwner.store(std::this_thread::get_id());
  _lockedByEdit.store(true);
}

Int32 RenderContext::ExecuteLocked(const std::function<Int32()>& edit)
{
  // QueuedLock is not reentrant: a holder with ticket 0 would draw ticket 1 and wait for its own
  // unlock. Only a thread itself stores its id as owner, so this comparison cannot mistake another
  // thread's batch for the caller's.
  if (_lockingEnabled && !(_lockedByEdit.load() && _editOwner.load() == std::this_thread::get_id()))
    AcquireForEdit();
  return edit ? edit() : VLM_ERROR_INVALID_PARAMETER;
}

Int32 RenderContext::ExecuteLockedOnce(const std::function<Int32()>& edit)
{
  // Must be read before ExecuteLocked, which may itself open the batch.
  const bool batchOpen = _lockedByEdit.load() && _editOwner.load() == std::this_thread::get_id();
  const Int32 status = ExecuteLocked(edit);
  if (!batchOpen)
    UnlockScene();
  return status;
}

void RenderContext::UnlockScene()
{
  if (!_lockedByEdit.load() || _editOwner.load() != std::this_thread::get_id())
    return;
  _lockedByEdit.store(false);
  _editOwner.store(std::thread::id());
  _sceneLock.Unlock();
}

bool RenderContext::IsOutOfCoreTextureCacheEnabled() const
{
  vlm_uint value = 0;
  const Int32 status = vlmContextGetInfo(_vlmContext, 316, sizeof(value), &value, nullptr);
  if (status != VLM_SUCCESS)
  {
    Result<void> dropped;
    VlmStatusToResult(status, dropped, Error(ErrorKind::UNKNOWN, {}, VLM_CHECK_POSITION));
    return false;
  }
  return value > 0;
}

namespace
{
// With a null handle the constructor makes no image cache and the destructor returns at once, so
// this static object makes no library calls at program start or exit.
RenderContext s_defaultRenderContext(nullptr, 0, 0);
}  // namespace

RenderContext& GetDefaultRenderContext() { return s_defaultRenderContext; }

}  // namespace brevix::glintwork
