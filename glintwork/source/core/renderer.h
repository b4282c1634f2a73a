// Render jobs and the render worker. A job binds a translated scene to frame buffers (one per AOV),
// post effects and context parameters; one worker renders every job of the process, one iteration
// or tile per slice, sharing the devices among the jobs by a time-sliced round robin over three
// kinds (final frame 0, 1, interactive 2).
//
// Locks, always taken in this order: a job's callback lock (held while its status callback runs),
// the context's scene lock, the job's render lock, the job's settings lock; a read of the job's
// frame buffers (Renderer::ReadJobFramebuffers) takes its own locks after these. The worker calls a
// job's status callback without the scene lock, so a callback may wait for other threads; what it
// reads of the job's frame buffers it reads through ReadJobFramebuffers, which takes the scene lock
// as an edit does. A thread whose edit batch holds the scene lock therefore ends it (UnlockScene)
// before it ends a job (RemoveRenderJob takes the job's callback lock) or waits for the worker.
#pragma once

#include "scene.h"

#include <hostsim/jobs.h>

#include <Vlm/VelkorLumetra.h>

#include <array>
#include <functional>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

namespace brevix::glintwork
{

class Camera;
class ContextManager;

struct AovDescription
{
  UInt32 aov = VLM_AOV_COLOR;
  vlm_framebuffer_format format{4, VLM_COMPONENT_TYPE_FLOAT32};
  Int32 userValue = 0;     // kept for the front end
  bool noResolve = false;  // no resolved frame buffer: resolving answers the raw one
};

struct PostEffectDescription
{
  DataDictionary parameters;  // parameter name -> value (reals to the float setter, else unsigned)
  UInt32 type = VLM_POST_EFFECT_TONE_MAP;
};

struct RenderJobSettings
{
  Int32 kind = 0;  // 0 final frame, 1, 2 interactive (progressive levels, camera tracking, depth AOV)
  Float64 width = 0;
  Float64 height = 0;
  std::array<Int64, 4> region{{0, 0, 0, 0}};  // xmin, ymin, xmax, ymax
  DataDictionary parameters;                  // context parameters by name
  std::shared_ptr<Camera> camera;
  std::vector<AovDescription> aovs;
  std::vector<PostEffectDescription> postEffects;
  Int32 levels = 0;         // the first render uses the resolution scale 1 / 2^levels
  Int32 finalExponent = 0;  // the last level renders at 1 / 2^finalExponent
  UInt32 frameCount = 0xFFFFFFFF;  // first "framecount"; 0xFFFFFFFF: none
};

// Status codes of a job's callback.
enum JOB_STATUS : Int32
{
  JOB_STATUS_RENDERED = 0,
  JOB_STATUS_ENDED = 1,
  JOB_STATUS_PAUSED = 3,
  JOB_STATUS_ABORTED = 4,  // the render call was aborted (status -29); the job goes on
  JOB_STATUS_STACK_OVERFLOW = 7,
  JOB_STATUS_OUT_OF_MEMORY = 8,
  JOB_STATUS_FAILED = 9,
};
constexpr Int32 VLM_STATUS_ABORTED = VLM_ERROR_RENDER_ABORTED;

using JobStatusCallback = std::function<void(Int64 jobId, Int32 status)>;

class RenderJob
{
public:
  Int64 GetId() const { return _id; }
  const RenderJobSettings& GetSettings() const { return _settings; }
  bool IsFinished() const { return _finished.load(); }
  bool IsInitialized() const { return _initialized.load(); }
  Int32 GetLevel() const { return _level.load(); }
  UInt32 GetCurrentFrameCount() const { return _currentFrameCount; }
  // The job's frame buffer of an AOV (the accumulation buffer), or null.
  vlm_framebuffer GetFramebuffer(UInt32 aov) const;
  // The job's post effects in creation order.
  std::vector<vlm_post_effect> GetPostEffects() const;

private:
  friend class Renderer;
  friend class FramebufferReader;
  struct FbData
  {
    vlm_framebuffer framebuffer = nullptr;
    vlm_framebuffer resolved = nullptr;
    vlm_framebuffer resolvedNoInterop = nullptr;
  };

  bool _restart = false;
  RenderJobSettings _settings;
  std::weak_ptr<Scene> _scene;
  // The job's frame buffers and post effects live in this context; holding it keeps them
  // deletable after the scene went.
  RenderContextRef _context;
  JobStatusCallback _statusCallback;
  std::atomic<bool> _dirty{false};
  std::atomic<bool> _initialized{false};
  std::atomic<bool> _finished{false};
  std::atomic<bool> _removed{false};  // taken by the one caller that finishes and removes the job
  std::atomic<bool> _paused{false};
  std::atomic<bool> _levelChanged{true};
  Int64 _id = -1;
  std::atomic<Int32> _level{0};  // moved on by the job's callback, reset by the worker and by edits
  // The resolution scale of the image in the frame buffers: that of the last render call that
  // succeeded (the level may already have moved on). Written by the worker under the scene lock and
  // the render lock.
  Float64 _renderedScale = 1.0;
  UInt32 _currentFrameCount = 0xFFFFFFFF;
  Int32 _finalLevelRenders = 0;
  // Renders since the frame buffers were last cleared, and whether another job has rendered in the
  // job's context (written by the worker and by reads under the scene lock).
  UInt32 _rendersSinceClear = 0;
  std::atomic<bool> _sharesContext{false};
  std::unordered_map<UInt32, FbData> _aovBuffers;
  std::vector<std::pair<UInt32, vlm_post_effect>> _postEffects;  // by type, in creation order
  // The callback lock is re-entrant: a status callback may end its own job.
  mutable std::recursive_mutex _callbackLock;
  // Held by the worker across each render call of the job: its waiters sleep and are served in
  // turn, and the worker skips the job's slice while anyone holds or waits for it.
  mutable QueuedLock _renderLock;
  mutable Spinlock _settingsLock;
};
using RenderJobRef = std::shared_ptr<RenderJob>;
using ConditionRef = std::shared_ptr<Condition>;

class Renderer;

// What a read of a job's frame buffers may do (Renderer::ReadJobFramebuffers): it runs under the
// context's scene lock and the job's render lock, with the job's own frame buffers, post effects
// and parameters bound to the context, so no binding, resize or post-effect change of any job of
// the context comes between the resolve and the copy.
class FramebufferReader
{
public:
  // Resolves the AOV into its resolve target and answers that; an AOV without one answers its raw
  // frame buffer. The handle is good while the read lasts.
  Result<vlm_framebuffer> Resolve(UInt32 aov);
  // Resolves the AOV and copies it into the CPU buffer (four floats per pixel), which must hold at
  // least the frame buffer.
  Result<void> Read(UInt32 aov, std::vector<Float32>& buffer);
  // The resolution scale of the image in the frame buffers (that of the job's last render).
  Float64 GetRenderedScale() const;

private:
  friend class Renderer;
  FramebufferReader(Renderer& renderer, RenderJob& job) : _renderer(renderer), _job(job) {}
  Renderer& _renderer;
  RenderJob& _job;
};

class Renderer
{
public:
  explicit Renderer(ContextManager* owner);
  ~Renderer();
  Renderer(const Renderer&) = delete;
  Renderer& operator=(const Renderer&) = delete;

  // Budgets, positions and the current job back to their start.
  void Reset();
  // Ends every job and the worker, and waits for it.
  void Shutdown();

  using PrepareDelegate = std::function<Result<void>()>;

  Result<Int64> CreateRenderJob(RenderJobSettings settings, const SceneRef& scene, JobStatusCallback callback);
  Result<RenderJobRef> GetRenderJobByID(Int64 id);
  // Ends the job; the worker destroys it at its next visit and then sets the condition.
  ConditionRef RemoveRenderJob(Int64 id);

  using ReadDelegate = std::function<Result<void>(FramebufferReader& reader)>;
  // Runs `read` on the job's frame buffers, serialised with every edit of the job's context (job
  // bindings, resizes, post-effect changes, job ends, render calls); answers its result. The scene
  // lock is taken as an edit takes it (at once when the calling thread's edit batch holds it).
  // Locks that `read` takes come after the scene lock and the job's render lock.
  Result<void> ReadJobFramebuffers(Int64 id, const ReadDelegate& read);
  Result<void> ReadJobFramebuffers(RenderJob& job, const ReadDelegate& read);
  // One resolve as a read of its own; the handle answered is good until the next edit of the context.
  Result<void> ResolveAov(Int64 id, UInt32 aov);
  Result<vlm_framebuffer> ResolveFramebuffer(RenderJob* job, UInt32 aov);
  Result<void> InvalidateJob(Int64 id);
  Result<void> SetJobParameters(Int64 id, const DataDictionary& parameters);
  Result<void> SetJobPostEffects(Int64 id, const std::vector<PostEffectDescription>& effects);
  Result<bool> SetProgressiveLevels(Int64 id, Int32 levels, Int32 finalExponent);
  Result<Float64> GetResolutionScale(Int64 id);
  bool IsAtFinalLevel(Int64 id);
  Result<void> AdvanceLevel(Int64 id);
  Result<void> SetFrameCount(Int64 id, UInt32 n);
  Result<void> ResizeJob(Int64 id, Float64 width, Float64 height, const PrepareDelegate& prepare);
  Result<void> SetRenderRegion(Int64 id, Int64 xmin, Int64 ymin, Int64 xmax, Int64 ymax);
  Result<void> PauseJob(Int64 id);
  Result<void> ResumeJob(Int64 id);
  Result<void> SetAovUserValue(Int64 id, UInt32 aov, Int32 value);

  // The render call of a slice: the whole frame (tile null) or the tile xmin, xmax, ymin, ymax. The
  // library's render functions unless replaced; tests record or fail the calls through it.
  using RenderCall = std::function<Int32(vlm_context context, const vlm_uint* tile)>;
  void SetRenderCall(RenderCall call);

  bool IsRunning() const { return _running.load(); }
  size_t GetJobCount();

private:
  struct Queue
  {
    std::vector<Int64> ids;
    size_t position = 0;
    Float64 budget = 0;
    Float64 remaining = 0;
  };

  friend class FramebufferReader;
  using JobSize = std::optional<std::array<Float64, 2>>;

  // `size`: the job's new width and height (a resize), stored with its frame buffers.
  Result<void> InitializeJob(RenderJob& job, const PrepareDelegate& prepare, const JobSize& size = std::nullopt);
  // InitializeJob's part under the scene lock: size, buffers, bindings and effects.
  Result<void> BindNewJob(RenderJob& job, Scene& scene, const PrepareDelegate& prepare, const JobSize& size);
  // The resolve of one AOV; the caller holds the scene lock and the job's render lock.
  Result<vlm_framebuffer> ResolveLocked(RenderJob& job, UInt32 aov);
  // Makes the job the one whose parameters, frame buffers and post effects the context holds;
  // under the scene lock.
  Result<void> ActivateJob(RenderJob& job, Scene& scene);
  Result<void> CreatePostEffects(RenderJob& job);
  void ReleasePostEffects(RenderJob& job);
  Result<void> DeleteAovFramebuffers(RenderJob& job);
  Result<void> ClearFramebuffers(RenderJob& job);
  Result<void> SetContextParameterForJob(RenderJob& job);
  // Binds the job's frame buffers and only its post effects to the context.
  Result<void> BindJob(RenderJob& job, RenderContext& context);
  void ResetLevel(RenderJob& job);
  void EndJob(RenderJob& job);

  Result<void> StartWorker();
  Result<void> RenderLoop(Job& worker);
  Result<void> RenderSlice(Int64 id, Int64 previousJobId, Job& worker);
  void FinishAndRemoveJob(const RenderJobRef& job);
  void DestroyEndedJobs();

  void Enqueue(Int64 id, Int32 kind);
  Int64 NextJobId();
  void ConsumeTime(Int32 kind, Float64 ms);
  void RemoveFromQueue(Int64 id, Int32 kind);
  void RemoveFromAllQueues(Int64 id);
  void Requeue(Int64 id);

  std::unordered_map<Int64, RenderJobRef> _jobs;
  std::unordered_map<Int64, ConditionRef> _completions;
  Spinlock _jobMapLock;
  std::atomic<Int64> _nextJobId{0};

  std::array<Queue, 3> _queues;
  Int32 _currentQueue = 1;
  Spinlock _queueLock;
  std::vector<Int64> _priorityList;
  std::atomic<Int64> _currentJobId{-1};
  JobRef _worker;
  std::atomic<bool> _running{false};
  std::atomic<bool> _stopRequested{false};
  std::atomic<bool> _workerGone{false};  // set by Shutdown once the worker has ended
  Condition _wake;
  RenderCall _renderCall;
  Spinlock _renderCallLock;
};

}  // namespace brevix::glintwork
