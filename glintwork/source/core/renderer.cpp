#include "renderer.h"

#include "camera.h"
#include "contextmanager.h"
#include "utility.h"

#include <hostsim/render.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

namespace brevix::glintwork
{

namespace
{
constexpr UInt32 AOV_DEPTH = 7;
constexpr UInt32 FRAMECOUNT_NONE = 0xFFFFFFFF;
constexpr Float64 SWITCH_MS = 10000.0;
constexpr Float64 BUDGETS_MS[3] = {5.0, 250.0, 20.0};

Error RendererError(SourcePosition pos, const char* text) { return Error(ErrorKind::UNKNOWN, text, pos); }

Result<void> VlmResult(Int32 status)
{
  GLINTWORK_VLM_CHECK(status);
  return OK();
}

// A failed call whose status is only recorded.
void IgnoreStatus(Int32 status)
{
  if (status != VLM_SUCCESS)
    (void)VlmResult(status);
}

// The status the job's callback hears for a failed render call.
Int32 FailureCallbackCode(Int32 status)
{
  switch (status)
  {
    case VLM_ERROR_MATERIAL_STACK_OVERFLOW:
      return JOB_STATUS_STACK_OVERFLOW;
    case -26:
    case -24:
    case VLM_ERROR_OUT_OF_VIDEO_MEMORY:
    case VLM_ERROR_OUT_OF_SYSTEM_MEMORY:
      return JOB_STATUS_OUT_OF_MEMORY;
    default:
      return JOB_STATUS_FAILED;
  }
}

bool ResolvesWithDisplayGamma(UInt32 aov)
{
  switch (aov)
  {
    case 0:
    case 10:
    case 11:
    case 12:
    case 14:
    case 15:
    case 27:
      return true;
    default:
      return false;
  }
}

// A numeric value as a double; false for values that are not numbers.
bool ReadNumber(const Data& value, Float64& out)
{
  const DataType* type = value.GetType();
  if (!type)
    return false;
  switch (type->GetKind())
  {
    case DataKind::BOOL: out = value.Get<Bool>().GetValue() ? 1.0 : 0.0; return true;
    case DataKind::INT32: out = value.Get<Int32>().GetValue(); return true;
    case DataKind::INT64: out = static_cast<Float64>(value.Get<Int64>().GetValue()); return true;
    case DataKind::UINT32: out = value.Get<UInt32>().GetValue(); return true;
    case DataKind::UINT64: out = static_cast<Float64>(value.Get<UInt64>().GetValue()); return true;
    case DataKind::FLOAT32: out = value.Get<Float32>().GetValue(); return true;
    case DataKind::FLOAT64: out = value.Get<Float64>().GetValue(); return true;
    default: return false;
  }
}

vlm_uint FloatToUInt(Float32 v)
{
  if (!(v > 0))
    return 0;
  if (v >= 4294967295.0f)
    return 0xFFFFFFFF;
  return static_cast<vlm_uint>(v);
}
}  // namespace

vlm_framebuffer RenderJob::GetFramebuffer(UInt32 aov) const
{
  ScopedLock<QueuedLock> lock(_renderLock);
  auto it = _aovBuffers.find(aov);
  return it == _aovBuffers.end() ? nullptr : it->second.framebuffer;
}

std::vector<vlm_post_effect> RenderJob::GetPostEffects() const
{
  ScopedLock<QueuedLock> lock(_renderLock);
  std::vector<vlm_post_effect> effects;
  for (const auto& e : _postEffects)
    effects.push_back(e.second);
  return effects;
}

// ---------------------------------------------------------------------------------------------
// Jobs
// ---------------------------------------------------------------------------------------------

// The owning manager is not needed by the renderer itself.
Renderer::Renderer(ContextManager* /*owner*/) { Reset(); }

Renderer::~Renderer()
{
  Shutdown();
  DestroyEndedJobs();
}

void Renderer::Reset()
{
  ScopedLock<Spinlock> lock(_queueLock);
  for (size_t k = 0; k < _queues.size(); ++k)
  {
    _queues[k].budget = BUDGETS_MS[k];
    _queues[k].remaining = BUDGETS_MS[k];
    _queues[k].position = 0;
  }
  _currentJobId = -1;
  _stopRequested = false;
  _workerGone = false;
}

size_t Renderer::GetJobCount()
{
  ScopedLock<Spinlock> lock(_jobMapLock);
  return _jobs.size();
}

Result<RenderJobRef> Renderer::GetRenderJobByID(Int64 id)
{
  ScopedLock<Spinlock> lock(_jobMapLock);
  auto it = _jobs.find(id);
  if (it == _jobs.end())
    return RendererError(BREVIX_SOURCE_POS, "Glintwork - Renderer: GetRenderJobByID is called for an unknown jobID");
  return it->second;
}

Result<Int64> Renderer::CreateRenderJob(RenderJobSettings settings, const SceneRef& scene, JobStatusCallback callback)
{
  BREVIX_CHECK_ARGUMENT(scene != nullptr);
  const Int64 id = _nextJobId.fetch_add(1);
  RenderJobRef job;
  try
  {
    job = std::make_shared<RenderJob>();
  }
  catch (const std::bad_alloc&)
  {
    return OutOfMemoryError(BREVIX_SOURCE_POS);
  }
  job->_id = id;
  job->_settings = std::move(settings);
  job->_statusCallback = callback ? std::move(callback) : JobStatusCallback([](Int64, Int32) {});
  job->_currentFrameCount = job->_settings.frameCount;
  job->_scene = scene;
  job->_context = scene->GetRenderContextRef();
  const Int32 kind = std::clamp(job->_settings.kind, 0, 2);
  job->_settings.kind = kind;

  Result<void> r = InitializeJob(*job, [] { return OK(); });
  if (r.IsError())
  {
    // Nothing of a job that could not start stays behind in the context.
    ReleasePostEffects(*job);
    (void)DeleteAovFramebuffers(*job);
    RemoveFromAllQueues(id);
    return r.GetError();
  }
  // The job is in the map before its id is queued: a worker that meets a queued id it cannot find
  // takes the id out of the queues for good.
  bool startWorker = false;
  {
    ScopedLock<Spinlock> lock(_jobMapLock);
    if (_stopRequested.load())
    {
      // A renderer that was shut down (its manager released) renders nothing more.
      ReleasePostEffects(*job);
      (void)DeleteAovFramebuffers(*job);
      RemoveFromAllQueues(id);
      return RendererError(BREVIX_SOURCE_POS, "Glintwork - Renderer: the renderer has been shut down");
    }
    try
    {
      _jobs[id] = job;
    }
    catch (const std::bad_alloc&)
    {
      ReleasePostEffects(*job);
      (void)DeleteAovFramebuffers(*job);
      return OutOfMemoryError(BREVIX_SOURCE_POS);
    }
    // Decided under the job-map lock: the worker stops only when it finds the map empty under it.
    startWorker = !_running.load() && !_stopRequested.load();
    if (startWorker)
      _running = true;
  }
  Enqueue(id, kind);
  _wake.Set();
  if (!startWorker)
    return id;
  r = StartWorker();
  if (r.IsError())
  {
    {
      ScopedLock<Spinlock> lock(_jobMapLock);
      _jobs.erase(id);
    }
    RemoveFromAllQueues(id);
    FinishAndRemoveJob(job);
    return r.GetError();
  }
  return id;
}

Result<void> Renderer::InitializeJob(RenderJob& job, const PrepareDelegate& prepare, const JobSize& size)
{
  if (job._initialized.load())
    return RendererError(BREVIX_SOURCE_POS,
                         "Glintwork - Renderer: InitializeJob() is called for a renderjob that is already initialized!");
  SceneRef scene = job._scene.lock();
  if (!scene)
    return RendererError(BREVIX_SOURCE_POS, "Glintwork - Renderer: InitializeJob is called with an invalid scene!");
  RenderContext* context = scene->GetRenderContext();
  // The context's bindings change between two slices of the worker only.
  Result<void> result;
  (void)context->ExecuteLockedOnce([&] {
    result = BindNewJob(job, *scene, prepare, size);
    return VLM_SUCCESS;
  });
  if (result.IsError())
    return result;
  job._initialized = true;
  job._restart = true;
  job._finalLevelRenders = 0;
  return OK();
}

Result<void> Renderer::BindNewJob(RenderJob& job, Scene& scene, const PrepareDelegate& prepare, const JobSize& size)
{
  RenderContext* context = scene.GetRenderContext();
  vlm_context ctx = context->GetVlmContext();

  ScopedLock<QueuedLock> lock(job._renderLock);
  if (size)
  {
    // The worker reads the size under the render lock, the region under the settings lock.
    ScopedLock<Spinlock> settingsLock(job._settingsLock);
    job._settings.width = (*size)[0];
    job._settings.height = (*size)[1];
    job._settings.region = {0, 0, static_cast<Int64>((*size)[0]), static_cast<Int64>((*size)[1])};
  }
  // A job that is initialised again makes its effects again with its buffers.
  ReleasePostEffects(job);
  Result<void> r = DeleteAovFramebuffers(job);
  if (r.IsError())
    return r;
  if (prepare)
  {
    r = prepare();
    if (r.IsError())
      return r;
  }
  {
    ScopedLock<Spinlock> settingsLock(job._settingsLock);
    std::vector<AovDescription>& aovs = job._settings.aovs;
    // One variance buffer per job, also when the job is initialised again.
    if (context->IsAdaptiveSamplingEnabled() &&
        std::none_of(aovs.begin(), aovs.end(), [](const AovDescription& a) { return a.aov == VLM_AOV_VARIANCE; }))
      aovs.push_back(AovDescription{VLM_AOV_VARIANCE, {4, VLM_COMPONENT_TYPE_FLOAT32}, 0, false});
  }
  const vlm_framebuffer_desc desc{static_cast<vlm_uint>(std::max(0.0, job._settings.width)),
                                  static_cast<vlm_uint>(std::max(0.0, job._settings.height))};
  for (const AovDescription& a : job._settings.aovs)
  {
    RenderJob::FbData& fb = job._aovBuffers[a.aov];
    GLINTWORK_VLM_CHECK(hxContextCreateFrameBuffer(ctx, a.format, &desc, &fb.framebuffer));
    GLINTWORK_VLM_CHECK(hxFrameBufferClear(fb.framebuffer));
    if (!a.noResolve)
    {
      GLINTWORK_VLM_CHECK(hxContextCreateFrameBuffer(ctx, a.format, &desc, &fb.resolved));
      GLINTWORK_VLM_CHECK(hxFrameBufferClear(fb.resolved));
    }
    GLINTWORK_VLM_CHECK(hxContextSetAOV(ctx, a.aov, fb.framebuffer));
  }
  r = CreatePostEffects(job);
  if (r.IsError())
    return r;
  // The context's bindings now mix this job's buffers with another's: whichever job renders next
  // binds its own again.
  scene.SetActiveJobId(-1);
  return OK();
}

Result<void> Renderer::CreatePostEffects(RenderJob& job)
{
  SceneRef scene = job._scene.lock();
  if (!scene)
    return RendererError(BREVIX_SOURCE_POS, "Glintwork - Renderer: InitializeJob is called with an invalid scene!");
  vlm_context ctx = scene->GetRenderContext()->GetVlmContext();
  std::vector<PostEffectDescription> effects;
  {
    ScopedLock<Spinlock> lock(job._settingsLock);
    effects = job._settings.postEffects;
  }
  for (const PostEffectDescription& desc : effects)
  {
    vlm_post_effect effect = nullptr;
    GLINTWORK_VLM_CHECK(vlmContextCreatePostEffect(ctx, desc.type, &effect));
    job._postEffects.emplace_back(desc.type, effect);
    for (const Id& key : desc.parameters.GetKeys())
    {
      const Data* value = desc.parameters.Get(key);
      const String& name = key.GetString();
      Float64 number = 0;
      if (!ReadNumber(*value, number))
        return IllegalArgumentError(BREVIX_SOURCE_POS, "Post effect parameter " + name + " is not a number");
      // Each parameter goes to the setter of its type: reals (the viewport's colour temperature is a
      // 64-bit one) to the float setter, which the library's real parameters accept alone.
      const DataKind kind = value->GetType()->GetKind();
      if (kind == DataKind::FLOAT32 || kind == DataKind::FLOAT64)
        GLINTWORK_VLM_CHECK(vlmPostEffectSetParameter1f(effect, name.c_str(), static_cast<vlm_float>(number)));
      else
        GLINTWORK_VLM_CHECK(vlmPostEffectSetParameter1u(effect, name.c_str(), FloatToUInt(static_cast<Float32>(number))));
    }
    GLINTWORK_VLM_CHECK(vlmContextAttachPostEffect(ctx, effect));
  }
  return OK();
}

void Renderer::ReleasePostEffects(RenderJob& job)
{
  vlm_context ctx = job._context ? job._context->GetVlmContext() : nullptr;
  for (const auto& e : job._postEffects)
  {
    if (ctx)
      IgnoreStatus(vlmContextDetachPostEffect(ctx, e.second));
    (void)vlmObjectDelete(e.second);
  }
  job._postEffects.clear();
}

Result<void> Renderer::DeleteAovFramebuffers(RenderJob& job)
{
  // A buffer is forgotten as soon as it is deleted, so a walk that stops at a failure never deletes
  // a handle twice later.
  for (auto it = job._aovBuffers.begin(); it != job._aovBuffers.end();)
  {
    RenderJob::FbData& fb = it->second;
    for (vlm_framebuffer* handle : {&fb.framebuffer, &fb.resolved, &fb.resolvedNoInterop})
      if (*handle)
      {
        GLINTWORK_VLM_CHECK(hxObjectDelete(*handle));
        *handle = nullptr;
      }
    it = job._aovBuffers.erase(it);
  }
  return OK();
}

Result<void> Renderer::ClearFramebuffers(RenderJob& job)
{
  for (auto& entry : job._aovBuffers)
    GLINTWORK_VLM_CHECK(hxFrameBufferClear(entry.second.framebuffer));
  job._finalLevelRenders = 0;
  job._rendersSinceClear = 0;
  return OK();
}

Result<void> Renderer::SetContextParameterForJob(RenderJob& job)
{
  SceneRef scene = job._scene.lock();
  if (!scene)
    return RendererError(BREVIX_SOURCE_POS,
                         "Glintwork - Renderer: SetContextParameterForJob is called with an invalid scene!");
  vlm_context ctx = scene->GetRenderContext()->GetVlmContext();
  ScopedLock<Spinlock> lock(job._settingsLock);
  const DataDictionary& parameters = job._settings.parameters;
  for (const Id& key : parameters.GetKeys())
  {
    const Data* value = parameters.Get(key);
    const DataKind kind = value->GetType() ? value->GetType()->GetKind() : DataKind::NONE;
    if (kind == DataKind::FLOAT32)
      GLINTWORK_VLM_CHECK(hxContextSetParameter1f(ctx, key.GetString().c_str(), value->Get<Float32>().GetValue()));
    else if (kind == DataKind::UINT32)
      GLINTWORK_VLM_CHECK(hxContextSetParameter1u(ctx, key.GetString().c_str(), value->Get<UInt32>().GetValue()));
    else
      return RendererError(BREVIX_SOURCE_POS, "Unsupported context parameter type");
  }
  return OK();
}

Result<void> Renderer::BindJob(RenderJob& job, RenderContext& context)
{
  // Jobs of one context share its AOV slots and post-effect list: the job about to render binds its
  // own frame buffers, unbinds every other slot and keeps only its own post effects attached.
  vlm_context ctx = context.GetVlmContext();
  ScopedLock<QueuedLock> lock(job._renderLock);
  for (UInt32 aov = VLM_AOV_COLOR; aov <= VLM_AOV_VARIANCE; ++aov)
  {
    auto it = job._aovBuffers.find(aov);
    GLINTWORK_VLM_CHECK(hxContextSetAOV(ctx, aov, it == job._aovBuffers.end() ? nullptr : it->second.framebuffer));
  }
  vlm_uint attached = 0;
  GLINTWORK_VLM_CHECK(vlmContextGetAttachedPostEffectCount(ctx, &attached));
  for (vlm_uint i = attached; i > 0; --i)
  {
    vlm_post_effect effect = nullptr;
    GLINTWORK_VLM_CHECK(vlmContextGetAttachedPostEffect(ctx, i - 1, &effect));
    GLINTWORK_VLM_CHECK(vlmContextDetachPostEffect(ctx, effect));
  }
  for (const auto& e : job._postEffects)
    GLINTWORK_VLM_CHECK(vlmContextAttachPostEffect(ctx, e.second));
  return OK();
}

Result<void> Renderer::ActivateJob(RenderJob& job, Scene& scene)
{
  const Int64 previous = scene.GetActiveJobId();
  if (previous != -1 && previous != job._id && GetRenderJobByID(previous).IsSuccess())
    job._sharesContext = true;
  Result<void> r = SetContextParameterForJob(job);
  if (r.IsError())
    return r;
  r = BindJob(job, *scene.GetRenderContext());
  if (r.IsError())
    return r;
  scene.SetActiveJobId(job._id);
  return OK();
}

Result<void> Renderer::ReadJobFramebuffers(Int64 id, const ReadDelegate& read)
{
  Result<RenderJobRef> job = GetRenderJobByID(id);
  if (job.IsError())
    return job.GetError();
  BREVIX_CHECK_ARGUMENT(job.GetValue());
  return ReadJobFramebuffers(*job.GetValue(), read);
}

Result<void> Renderer::ReadJobFramebuffers(RenderJob& job, const ReadDelegate& read)
{
  SceneRef scene = job._scene.lock();
  if (!scene)
    return RendererError(BREVIX_SOURCE_POS, "Glintwork - Scene is invalid!");
  Result<void> result;
  (void)scene->GetRenderContext()->ExecuteLockedOnce([&] {
    // The engine resolves through the context's post effects, AOV slots and parameters, which are
    // those of the job that rendered or was read last: another job's are replaced by this job's
    // first, as before a render of it.
    if (job._initialized.load() && !job._finished.load() && scene->GetActiveJobId() != job._id)
    {
      result = ActivateJob(job, *scene);
      if (result.IsError())
        return VLM_SUCCESS;
    }
    ScopedLock<QueuedLock> lock(job._renderLock);
    FramebufferReader reader(*this, job);
    result = read ? read(reader) : OK();
    return VLM_SUCCESS;
  });
  return result;
}

Result<vlm_framebuffer> FramebufferReader::Resolve(UInt32 aov) { return _renderer.ResolveLocked(_job, aov); }

Result<void> FramebufferReader::Read(UInt32 aov, std::vector<Float32>& buffer)
{
  Result<vlm_framebuffer> fb = Resolve(aov);
  if (fb.IsError())
    return fb.GetError();
  size_t size = 0;
  GLINTWORK_VLM_CHECK(hxFrameBufferGetInfo(fb.GetValue(), VLM_FRAMEBUFFER_DATA, 0, nullptr, &size));
  if (buffer.size() / 4 < size / 16)
    return RendererError(BREVIX_SOURCE_POS,
                         "Glintwork - Renderer: GetResolvedCPUFramebuffer is called with a too small CPU buffer");
  GLINTWORK_VLM_CHECK(hxFrameBufferGetInfo(fb.GetValue(), VLM_FRAMEBUFFER_DATA, size, buffer.data(), nullptr));
  return OK();
}

Float64 FramebufferReader::GetRenderedScale() const { return _job._renderedScale; }

Result<vlm_framebuffer> Renderer::ResolveFramebuffer(RenderJob* job, UInt32 aov)
{
  BREVIX_CHECK_ARGUMENT(job);
  vlm_framebuffer target = nullptr;
  Result<void> r = ReadJobFramebuffers(*job, [&](FramebufferReader& reader) -> Result<void> {
    Result<vlm_framebuffer> resolved = reader.Resolve(aov);
    if (resolved.IsError())
      return resolved.GetError();
    target = resolved.GetValue();
    return OK();
  });
  if (r.IsError())
    return r.GetError();
  return target;
}

Result<vlm_framebuffer> Renderer::ResolveLocked(RenderJob& j, UInt32 aov)
{
  RenderJob* job = &j;
  SceneRef scene = job->_scene.lock();
  if (!scene)
    return RendererError(BREVIX_SOURCE_POS, "Glintwork - Scene is invalid!");
  RenderContext* context = scene->GetRenderContext();
  auto it = job->_aovBuffers.find(aov);
  RenderJob::FbData* fbData = it == job->_aovBuffers.end() ? nullptr : &it->second;
  BREVIX_CHECK_ARGUMENT(fbData);
  if (!fbData->resolved)
    return fbData->framebuffer;
  vlm_framebuffer target = fbData->resolved;
  if (context->HasGlInterop())
  {
    if (!fbData->resolvedNoInterop)
    {
      const AovDescription* aovDesc = nullptr;
      for (const AovDescription& a : job->_settings.aovs)
        if (a.aov == aov)
        {
          aovDesc = &a;
          break;
        }
      BREVIX_CHECK_ARGUMENT(aovDesc);
      const vlm_framebuffer_desc desc{static_cast<vlm_uint>(job->_settings.width),
                                      static_cast<vlm_uint>(job->_settings.height)};
      GLINTWORK_VLM_CHECK(vlmContextCreateFrameBuffer(context->GetVlmContext(), aovDesc->format, &desc,
                                                      &fbData->resolvedNoInterop));
      BREVIX_CHECK_ARGUMENT(fbData->resolvedNoInterop);
      GLINTWORK_VLM_CHECK(hxFrameBufferClear(fbData->resolvedNoInterop));
    }
    target = fbData->resolvedNoInterop;
  }
  const bool finalLevel = job->_level == job->_settings.levels - job->_settings.finalExponent;
  const vlm_uint noDisplayGamma = (ResolvesWithDisplayGamma(aov) && finalLevel) ? 0 : 1;
  GLINTWORK_VLM_CHECK(vlmContextResolveFrameBuffer(context->GetVlmContext(), fbData->framebuffer, target, noDisplayGamma));
  return target;
}

Result<void> Renderer::ResolveAov(Int64 id, UInt32 aov)
{
  Result<RenderJobRef> job = GetRenderJobByID(id);
  if (job.IsError())
    return job.GetError();
  BREVIX_CHECK_ARGUMENT(job.GetValue());
  RenderJob& j = *job.GetValue();
  if (!j._scene.lock())
    return OK();
  Result<vlm_framebuffer> r = ResolveFramebuffer(&j, aov);
  if (r.IsError())
    return r.GetError();
  return OK();
}

Result<void> Renderer::InvalidateJob(Int64 id)
{
  Result<RenderJobRef> job = GetRenderJobByID(id);
  if (job.IsError())
    return job.GetError();
  job.GetValue()->_dirty = true;
  return OK();
}

Result<void> Renderer::SetJobParameters(Int64 id, const DataDictionary& parameters)
{
  Result<RenderJobRef> job = GetRenderJobByID(id);
  if (job.IsError())
    return job.GetError();
  RenderJob& j = *job.GetValue();
  {
    ScopedLock<Spinlock> lock(j._settingsLock);
    j._settings.parameters = parameters;
  }
  SceneRef scene = j._scene.lock();
  if (!scene)
    return SetContextParameterForJob(j);
  // The context's parameters are those of the job that renders or is read: they change between
  // two render calls and reads only, and a job that is not the active one leaves its parameters
  // in the context for the active job to replace with its own before it renders or is read again.
  Result<void> result;
  (void)scene->GetRenderContext()->ExecuteLockedOnce([&] {
    result = SetContextParameterForJob(j);
    if (scene->GetActiveJobId() != j._id)
      scene->SetActiveJobId(-1);
    return VLM_SUCCESS;
  });
  return result;
}

Result<void> Renderer::SetJobPostEffects(Int64 id, const std::vector<PostEffectDescription>& effects)
{
  Result<RenderJobRef> found = GetRenderJobByID(id);
  if (found.IsError() || !found.GetValue())
    return RendererError(BREVIX_SOURCE_POS, "Job not found");
  RenderJob& job = *found.GetValue();
  RenderContextRef context = job._context;
  Result<void> result;
  auto replace = [&] {
    // Between two render calls of the worker: the job's effects and the context's list change
    // together.
    ScopedLock<QueuedLock> renderLock(job._renderLock);
    ReleasePostEffects(job);
    {
      ScopedLock<Spinlock> lock(job._settingsLock);
      try
      {
        job._settings.postEffects = effects;
      }
      catch (const std::bad_alloc&)
      {
        result = OutOfMemoryError(BREVIX_SOURCE_POS);
        return VLM_SUCCESS;
      }
    }
    result = CreatePostEffects(job);
    if (SceneRef scene = job._scene.lock())
      scene->SetActiveJobId(-1);
    return VLM_SUCCESS;
  };
  if (context)
    (void)context->ExecuteLockedOnce(replace);
  else
    (void)replace();
  return result;
}

void Renderer::ResetLevel(RenderJob& job)
{
  if (job._level != 0)
    job._levelChanged = true;
  job._level = 0;
}

Result<bool> Renderer::SetProgressiveLevels(Int64 id, Int32 levels, Int32 finalExponent)
{
  Result<RenderJobRef> found = GetRenderJobByID(id);
  if (found.IsError())
    return found.GetError();
  RenderJob& job = *found.GetValue();
  if (levels < finalExponent || finalExponent < 0)
    return false;
  if (levels == job._settings.levels && finalExponent == job._settings.finalExponent)
    return false;
  ScopedLock<QueuedLock> lock(job._renderLock);
  job._settings.levels = levels;
  job._settings.finalExponent = finalExponent;
  ResetLevel(job);
  job._levelChanged = true;
  job._dirty = true;
  return true;
}

Result<Float64> Renderer::GetResolutionScale(Int64 id)
{
  Result<RenderJobRef> found = GetRenderJobByID(id);
  if (found.IsError())
    return found.GetError();
  const RenderJob& job = *found.GetValue();
  return std::ldexp(1.0, -(job._settings.levels - job._level));
}

void Renderer::SetRenderCall(RenderCall call)
{
  ScopedLock<Spinlock> lock(_renderCallLock);
  _renderCall = std::move(call);
}

bool Renderer::IsAtFinalLevel(Int64 id)
{
  Result<RenderJobRef> found = GetRenderJobByID(id);
  if (found.IsError())
    return false;
  const RenderJob& job = *found.GetValue();
  return job._level == job._settings.levels - job._settings.finalExponent;
}

Result<void> Renderer::AdvanceLevel(Int64 id)
{
  Result<RenderJobRef> found = GetRenderJobByID(id);
  if (found.IsError())
    return found.GetError();
  RenderJob& job = *found.GetValue();
  if (job._level < job._settings.levels - job._settings.finalExponent)
  {
    ++job._level;
    job._levelChanged = true;
  }
  return OK();
}

Result<void> Renderer::SetFrameCount(Int64 id, UInt32 n)
{
  Result<RenderJobRef> found = GetRenderJobByID(id);
  if (found.IsError())
    return found.GetError();
  RenderJob& job = *found.GetValue();
  ScopedLock<QueuedLock> lock(job._renderLock);
  job._settings.frameCount = n;
  job._currentFrameCount = n;
  job._dirty = true;
  return OK();
}

Result<void> Renderer::ResizeJob(Int64 id, Float64 width, Float64 height, const PrepareDelegate& prepare)
{
  Result<RenderJobRef> found = GetRenderJobByID(id);
  if (found.IsError())
    return found.GetError();
  RenderJob& job = *found.GetValue();
  job._initialized = false;
  Result<void> r = InitializeJob(job, prepare, std::array<Float64, 2>{{width, height}});
  if (r.IsSuccess())
    job._dirty = true;
  return r;
}

Result<void> Renderer::SetRenderRegion(Int64 id, Int64 xmin, Int64 ymin, Int64 xmax, Int64 ymax)
{
  Result<RenderJobRef> found = GetRenderJobByID(id);
  if (found.IsError())
    return found.GetError();
  RenderJob& job = *found.GetValue();
  {
    ScopedLock<Spinlock> lock(job._settingsLock);
    job._settings.region = {xmin, ymin, xmax, ymax};
  }
  job._dirty = true;
  return OK();
}

Result<void> Renderer::PauseJob(Int64 id)
{
  Result<RenderJobRef> found = GetRenderJobByID(id);
  if (found.IsError())
    return found.GetError();
  found.GetValue()->_paused = true;
  return OK();
}

Result<void> Renderer::ResumeJob(Int64 id)
{
  Result<RenderJobRef> found = GetRenderJobByID(id);
  if (found.IsError())
    return found.GetError();
  found.GetValue()->_paused = false;
  _wake.Set();
  return OK();
}

Result<void> Renderer::SetAovUserValue(Int64 id, UInt32 aov, Int32 value)
{
  Result<RenderJobRef> found = GetRenderJobByID(id);
  if (found.IsError())
    return found.GetError();
  RenderJob& job = *found.GetValue();
  ScopedLock<Spinlock> lock(job._settingsLock);
  for (AovDescription& a : job._settings.aovs)
    if (a.aov == aov)
      a.userValue = value;
  return OK();
}

void Renderer::EndJob(RenderJob& job)
{
  std::lock_guard<std::recursive_mutex> lock(job._callbackLock);
  if (job._finished.load())
    return;
  if (job._statusCallback)
    job._statusCallback(job._id, JOB_STATUS_ENDED);
  job._statusCallback = [](Int64, Int32) {};
  job._finished = true;
}

ConditionRef Renderer::RemoveRenderJob(Int64 id)
{
  auto condition = std::make_shared<Condition>();
  RenderJobRef job;
  {
    ScopedLock<Spinlock> lock(_jobMapLock);
    auto it = _jobs.find(id);
    if (it != _jobs.end())
    {
      job = it->second;
      _completions[id] = condition;
    }
  }
  if (!job)
  {
    condition->Set();
    return condition;
  }
  EndJob(*job);
  _wake.Set();
  // After a shutdown no worker runs that could finish the job: the caller does.
  if (_workerGone.load())
    DestroyEndedJobs();
  return condition;
}

void Renderer::FinishAndRemoveJob(const RenderJobRef& job)
{
  if (job->_removed.exchange(true))
    return;
  RemoveFromQueue(job->_id, job->_settings.kind);
  RenderContext* context = job->_context.get();
  // The job's library objects change under the context's scene lock: the job may be finished by a
  // thread other than the worker (a renderer that was shut down), while others edit the context.
  auto locked = [context](const std::function<void()>& change) {
    if (context)
      (void)context->ExecuteLockedOnce([&change]() -> Int32 {
        change();
        return VLM_SUCCESS;
      });
    else
      change();
  };
  if (context && context->GetVlmContext())
  {
    locked([&] {
      // Unbind the job's own buffers only: a slot may already hold another job's buffer.
      for (const auto& entry : job->_aovBuffers)
      {
        vlm_framebuffer bound = nullptr;
        if (vlmContextGetAOV(context->GetVlmContext(), entry.first, &bound) == VLM_SUCCESS &&
            bound == entry.second.framebuffer)
          IgnoreStatus(hxContextSetAOV(context->GetVlmContext(), entry.first, nullptr));
      }
    });
  }
  if (SceneRef scene = job->_scene.lock())
    if (scene->GetActiveJobId() == job->_id)
      scene->SetActiveJobId(-1);
  EndJob(*job);
  locked([&] {
    ScopedLock<QueuedLock> lock(job->_renderLock);
    (void)DeleteAovFramebuffers(*job);
    job->_initialized = false;
    job->_levelChanged = false;
    ReleasePostEffects(*job);
  });
  ConditionRef completion;
  {
    ScopedLock<Spinlock> lock(_jobMapLock);
    auto it = _jobs.find(job->_id);
    if (it != _jobs.end() && it->second == job)
      _jobs.erase(it);
    if (_jobs.empty())
      _running = false;
    auto c = _completions.find(job->_id);
    if (c != _completions.end())
    {
      completion = c->second;
      _completions.erase(c);
    }
  }
  if (completion)
    completion->Set();
}

void Renderer::DestroyEndedJobs()
{
  std::vector<RenderJobRef> ended;
  {
    ScopedLock<Spinlock> lock(_jobMapLock);
    for (const auto& entry : _jobs)
      if (entry.second->_finished.load())
        ended.push_back(entry.second);
  }
  for (const RenderJobRef& job : ended)
    FinishAndRemoveJob(job);
}

void Renderer::Shutdown()
{
  std::vector<RenderJobRef> jobs;
  JobRef worker;
  {
    ScopedLock<Spinlock> lock(_jobMapLock);
    _stopRequested = true;
    _running = false;
    for (const auto& entry : _jobs)
      jobs.push_back(entry.second);
    worker = _worker;
  }
  for (const RenderJobRef& job : jobs)
    EndJob(*job);
  _wake.Set();
  if (worker)
  {
    worker->Cancel();
    worker->Wait();
  }
  // No worker finishes the ended jobs now: they are finished here, which also releases whoever
  // waits for their removal.
  _workerGone = true;
  DestroyEndedJobs();
}

// ---------------------------------------------------------------------------------------------
// Scheduling
// ---------------------------------------------------------------------------------------------

void Renderer::Enqueue(Int64 id, Int32 kind)
{
  ScopedLock<Spinlock> lock(_queueLock);
  if (kind == 2)
    _priorityList.push_back(id);
  else
    _queues[static_cast<size_t>(kind)].ids.push_back(id);
}

Int64 Renderer::NextJobId()
{
  ScopedLock<Spinlock> lock(_queueLock);
  if (!_priorityList.empty())
  {
    const Int64 id = _priorityList.back();
    _priorityList.pop_back();
    if (id >= 0)
    {
      _currentJobId = id;
      std::vector<Int64>& ids = _queues[2].ids;
      if (std::find(ids.begin(), ids.end(), id) == ids.end())
        ids.push_back(id);
      return id;
    }
  }
  for (int n = 0; n < 3; ++n)
  {
    Queue& q = _queues[static_cast<size_t>(_currentQueue)];
    if (!q.ids.empty())
    {
      if (q.position >= q.ids.size())
        q.position = 0;
      const Int64 id = q.ids[q.position];
      _currentJobId = id;
      return id;
    }
    _currentQueue = (_currentQueue + 1) % 3;
  }
  return -1;
}

void Renderer::ConsumeTime(Int32 kind, Float64 ms)
{
  ScopedLock<Spinlock> lock(_queueLock);
  Queue& q = _queues[static_cast<size_t>(kind)];
  q.remaining -= ms;
  if (q.remaining > 0)
    return;
  q.remaining = q.budget;
  q.position = q.ids.empty() ? 0 : (q.position + 1) % q.ids.size();
  _currentQueue = (_currentQueue + 1) % 3;
}

void Renderer::RemoveFromQueue(Int64 id, Int32 kind)
{
  ScopedLock<Spinlock> lock(_queueLock);
  if (_currentJobId == id)
    _currentJobId = -1;
  if (kind == 2)
    _priorityList.erase(std::remove(_priorityList.begin(), _priorityList.end(), id), _priorityList.end());
  Queue& q = _queues[static_cast<size_t>(kind)];
  auto it = std::find(q.ids.begin(), q.ids.end(), id);
  if (it == q.ids.end())
    return;
  const size_t index = static_cast<size_t>(it - q.ids.begin());
  q.ids.erase(it);
  // A queue holds an id once; a copy left behind would be scheduled after the job is gone.
  q.ids.erase(std::remove(q.ids.begin(), q.ids.end(), id), q.ids.end());
  if (index == q.position)
  {
    q.remaining = q.budget;
    q.position = q.ids.empty() ? 0 : (q.position + 1) % q.ids.size();
  }
  else if (index < q.position)
    --q.position;
  if (q.position >= q.ids.size())
    q.position = 0;
}

void Renderer::RemoveFromAllQueues(Int64 id)
{
  ScopedLock<Spinlock> lock(_queueLock);
  for (Queue& q : _queues)
  {
    q.ids.erase(std::remove(q.ids.begin(), q.ids.end(), id), q.ids.end());
    q.position = 0;
  }
  _priorityList.erase(std::remove(_priorityList.begin(), _priorityList.end(), id), _priorityList.end());
  if (_currentJobId == id)
    _currentJobId = -1;
}

void Renderer::Requeue(Int64 id)
{
  ScopedLock<Spinlock> lock(_queueLock);
  Queue& q = _queues[2];
  auto it = std::find(q.ids.begin(), q.ids.end(), id);
  if (it != q.ids.end())
  {
    const size_t index = static_cast<size_t>(it - q.ids.begin());
    q.ids.erase(it);
    if (index < q.position)
      --q.position;
    if (q.position >= q.ids.size())
      q.position = 0;
  }
  // Requeued twice in one slice (a dirty job whose level also changed), the job still goes to the
  // front once: a second copy would come back after the job is removed.
  if (std::find(_priorityList.begin(), _priorityList.end(), id) == _priorityList.end())
    _priorityList.push_back(id);
}

// ---------------------------------------------------------------------------------------------
// The worker
// ---------------------------------------------------------------------------------------------

Result<void> Renderer::StartWorker()
{
  Result<JobRef> job = Job::Create([this](Job& self) { return RenderLoop(self); });
  if (job.IsError())
  {
    _running = false;
    return job.GetError();
  }
  {
    ScopedLock<Spinlock> lock(_jobMapLock);
    _worker = job.GetValue();
  }
  Result<void> r = job.GetValue()->Enqueue(GetDefaultQueue());
  if (r.IsError())
  {
    _running = false;
    ScopedLock<Spinlock> lock(_jobMapLock);
    _worker.reset();
    return r;
  }
  return OK();
}

Result<void> Renderer::RenderLoop(Job& worker)
{
  auto isCurrentWorker = [&] {
    ScopedLock<Spinlock> lock(_jobMapLock);
    return _worker.get() == &worker;
  };
  while (_running.load() && !worker.IsCancelled() && isCurrentWorker())
  {
    const Int64 previous = _currentJobId.load();
    const Int64 id = NextJobId();
    if (id < 0)
    {
      _wake.Wait(0.1);
      _wake.Reset();
      continue;
    }
    Result<void> r = RenderSlice(id, previous, worker);
    if (r.IsError())
    {
      _running = false;
      (void)RemoveRenderJob(id);
      RemoveFromAllQueues(id);
      DestroyEndedJobs();
      return r;
    }
  }
  return OK();
}

Result<void> Renderer::RenderSlice(Int64 id, Int64 previousJobId, Job& worker)
{
  RenderJobRef job;
  {
    ScopedLock<Spinlock> lock(_jobMapLock);
    auto it = _jobs.find(id);
    if (it != _jobs.end())
      job = it->second;
  }
  if (!job)
  {
    RemoveFromAllQueues(id);
    return OK();
  }
  if (job->_finished.load())
  {
    FinishAndRemoveJob(job);
    return OK();
  }
  SceneRef scene = job->_scene.lock();
  if (!scene)
  {
    FinishAndRemoveJob(job);
    return OK();
  }
  const Int32 kind = job->_settings.kind;
  RenderContext* context = scene->GetRenderContext();
  vlm_context ctx = context->GetVlmContext();
  if (context->IsEditPending())
  {
    ConsumeTime(kind, SWITCH_MS);
    if (GetJobCount() == 1)
      _wake.Wait(0.05);
    return OK();
  }
  // A change or read of this job that waits for its render lock goes first too: the worker holds
  // nothing here, so a taker of the lock is another thread, and its wait ends when it gets its turn.
  if (job->_renderLock.IsLocked())
  {
    ConsumeTime(kind, SWITCH_MS);
    std::this_thread::yield();
    return OK();
  }
  RenderContext::SceneLock sceneLock = context->LockScene();

  // The camera.
  const std::shared_ptr<Camera>& camera = job->_settings.camera;
  if (camera)
  {
    BaseDocument* doc = scene->GetDocument();
    if (!doc)
    {
      sceneLock.Release();
      FinishAndRemoveJob(job);
      return OK();
    }
    if (kind == 2 && CheckIsRunning(0) && doc->GetActiveBaseDraw() != camera->GetView())
    {
      ConsumeTime(kind, SWITCH_MS);
      return OK();
    }
    Result<void> r = camera->SetParameters();
    if (r.IsError())
      return r;
    if (scene->GetCameraSlot() != camera.get())
    {
      r = scene->SetCamera(camera);
      if (r.IsError())
        return r;
    }
  }

  if (job->_paused.load())
  {
    ConsumeTime(kind, SWITCH_MS);
    sceneLock.Release();
    std::lock_guard<std::recursive_mutex> lock(job->_callbackLock);
    job->_statusCallback(id, JOB_STATUS_PAUSED);
    return OK();
  }
  if (!job->_initialized.load())
    return OK();

  if (scene->GetActiveJobId() != id || previousJobId != id)
  {
    Result<void> r = ActivateJob(*job, *scene);
    if (r.IsError())
      return r;
  }

  if (job->_dirty.load())
  {
    if (kind == 2)
    {
      Requeue(id);
      ResetLevel(*job);
    }
    UInt32 frameCount;
    {
      // The seed setting changes under the render lock, from the drawing thread.
      ScopedLock<QueuedLock> lock(job->_renderLock);
      frameCount = job->_currentFrameCount = job->_settings.frameCount;
    }
    if (frameCount == FRAMECOUNT_NONE)
      IgnoreStatus(vlmContextSetParameter1u(ctx, "framecount", FRAMECOUNT_NONE));
    if (kind == 2)
      if (vlm_framebuffer depth = job->GetFramebuffer(AOV_DEPTH))
        IgnoreStatus(vlmContextSetAOV(ctx, AOV_DEPTH, depth));
    ScopedLock<QueuedLock> lock(job->_renderLock);
    Result<void> r = ClearFramebuffers(*job);
    if (r.IsError())
      return r;
    job->_dirty = false;
  }

  bool finalLevel;
  {
    // So do the progressive levels.
    ScopedLock<QueuedLock> lock(job->_renderLock);
    finalLevel = job->_level == job->_settings.levels - job->_settings.finalExponent;
  }
  if (kind == 2 && finalLevel && job->_finalLevelRenders == 1)
    IgnoreStatus(vlmContextSetAOV(ctx, AOV_DEPTH, nullptr));

  const auto start = std::chrono::steady_clock::now();
  Int32 status = VLM_SUCCESS;
  {
    ScopedLock<QueuedLock> renderLock(job->_renderLock);
    Float64 s = 1.0;
    if (kind == 2)
    {
      if (job->_level < job->_settings.levels)
        s = std::ldexp(1.0, -(job->_settings.levels - job->_level));
      if (job->_levelChanged.load())
      {
        // The picture goes into the corner of the buffer's first rows and columns, the tile that
        // is rendered and shown; with rows bottom up ("yflip") that corner is the other way up.
        bool bottomUp = false;
        {
          ScopedLock<Spinlock> lock(job->_settingsLock);
          if (const Data* v = job->_settings.parameters.Get(Id("yflip")))
          {
            Float64 n = 0;
            bottomUp = ReadNumber(*v, n) && n == 1;
          }
        }
        const Float64 shift = 0.5 - s / 2;
        if (camera && camera->SetResolutionScale(Vec2{{s, s}}, Vec2{{shift, bottomUp ? shift : -shift}}))
        {
          Result<void> r = camera->SetParameters();
          if (r.IsError())
            return r;
          Requeue(id);
          r = ClearFramebuffers(*job);
          if (r.IsError())
            return r;
        }
        job->_levelChanged = false;
      }
    }
    std::array<Int64, 4> region;
    {
      ScopedLock<Spinlock> lock(job->_settingsLock);
      region = job->_settings.region;
    }
    bool tile;
    if (job->_restart)
      tile = false;
    else if (s < 1.0)
      tile = true;
    else
      tile = region[2] != static_cast<Int64>(job->_settings.width) ||
             region[3] != static_cast<Int64>(job->_settings.height);
    job->_restart = false;
    if (s < 1.0)
      IgnoreStatus(vlmContextSetParameter1u(ctx, "iterations", 0));

    // Without a frame count of its own a job renders with the engine's count of the context's
    // renders since the engine's last scene change. Beside another job that count is not this
    // job's: the other's renders move it on, and the changes a switch between the jobs makes (the
    // scene's camera among them) start it again, so that the first passes after a start, which
    // render a share of the pixels each, are all this job gets and its image never fills. Such a
    // job counts its own renders since its buffers were cleared.
    if (job->_currentFrameCount != FRAMECOUNT_NONE)
      status = vlmContextSetParameter1u(ctx, "framecount", job->_currentFrameCount);
    else if (job->_sharesContext.load())
      status = vlmContextSetParameter1u(ctx, "framecount", job->_rendersSinceClear);
    if (status == VLM_SUCCESS)
    {
      RenderCall call;
      {
        ScopedLock<Spinlock> lock(_renderCallLock);
        call = _renderCall;
      }
      try
      {
        // Every bound of the region is scaled, so a region away from the origin stays one.
        auto scaled = [s](Int64 v) { return static_cast<vlm_uint>(std::max<Int64>(0, static_cast<Int64>(v * s))); };
        const vlm_uint bounds[4] = {scaled(region[0]), scaled(region[2]), scaled(region[1]), scaled(region[3])};
        if (call)
          status = call(ctx, tile ? bounds : nullptr);
        else if (tile)
          status = vlmContextRenderTile(ctx, bounds[0], bounds[1], bounds[2], bounds[3]);
        else
          status = vlmContextRender(ctx);
      }
      catch (...)
      {
        status = VLM_ERROR_INTERNAL_ERROR;
      }
    }
    if (status == VLM_SUCCESS)
    {
      UInt32& frame = job->_currentFrameCount;
      if (frame != FRAMECOUNT_NONE)
        frame = frame < 0xFFFFFFFD ? frame + 1 : 1;
      if (finalLevel)
        ++job->_finalLevelRenders;
      ++job->_rendersSinceClear;
      job->_renderedScale = s;
      if (s < 1.0)
      {
        UInt32 iterations = 1;
        {
          ScopedLock<Spinlock> lock(job->_settingsLock);
          if (const Data* v = job->_settings.parameters.Get(Id("iterations")))
          {
            Float64 n = 1;
            if (ReadNumber(*v, n))
              iterations = FloatToUInt(static_cast<Float32>(n));
          }
        }
        IgnoreStatus(vlmContextSetParameter1u(ctx, "iterations", iterations));
      }
    }
  }
  ConsumeTime(kind, std::chrono::duration<Float64, std::milli>(std::chrono::steady_clock::now() - start).count());

  // The context's last error is that of this render call while the scene lock is held.
  const bool failed = status != VLM_SUCCESS && status != VLM_STATUS_ABORTED;
  if (failed)
    PrintLastVlmError(context, status);
  // The scene lock goes before the job hears of the slice: a callback that waits for other work or
  // edits the scene must not hold up the worker or every other job of the context. What the
  // callback reads of the job's frame buffers it reads under the scene lock again, with the job's
  // own bindings (ReadJobFramebuffers); the callback lock comes before the scene lock.
  sceneLock.Release();
  if (failed)
  {
    {
      std::lock_guard<std::recursive_mutex> lock(job->_callbackLock);
      job->_statusCallback(id, FailureCallbackCode(status));
    }
    RemoveFromAllQueues(id);
    EndJob(*job);
    DestroyEndedJobs();
    return OK();
  }
  // A restart asked for while this slice rendered makes its image stale: the next slice clears
  // it, so the job hears of it as aborted, not as a render of the restarted accumulation.
  const bool superseded = job->_dirty.load();
  {
    std::lock_guard<std::recursive_mutex> lock(job->_callbackLock);
    job->_statusCallback(id, status == VLM_SUCCESS && !superseded ? JOB_STATUS_RENDERED : JOB_STATUS_ABORTED);
  }
  DestroyEndedJobs();
  if (worker.IsCancelled())
    _running = false;
  return OK();
}

}  // namespace brevix::glintwork
