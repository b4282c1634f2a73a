// Render jobs and the render worker on the CPU path: frame counting, callbacks for aborted and
// failed render calls, the worker's start and stop with its jobs, tiles of a scaled region, two
// jobs sharing one context, post effects replaced while the worker renders, and teardown while
// jobs, scenes and contexts are still held.
#include "ContextTestSupport.h"

#include "core/camera.h"
#include "core/renderer.h"
#include "core/scene.h"
#include "settingskeys.h"

#include <hostsim/docbuilder.h>

#include <atomic>
#include <mutex>
#include <thread>

using namespace brevix;
using namespace brevix::glintwork;

namespace glintwork_test
{
namespace
{
constexpr Int32 SIZE = 8;

// What a job's status callback heard, for a test to wait on.
struct Events
{
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<Int32> codes;
  std::vector<UInt32> frames;  // the job's frame count after each rendered slice

  void Add(Int32 code, UInt32 frame)
  {
    std::lock_guard<std::mutex> lock(mutex);
    codes.push_back(code);
    if (code == JOB_STATUS_RENDERED)
      frames.push_back(frame);
    changed.notify_all();
  }
  size_t Count(Int32 code)
  {
    std::lock_guard<std::mutex> lock(mutex);
    return static_cast<size_t>(std::count(codes.begin(), codes.end(), code));
  }
  // Waits (real time, bounded) until the callback heard the code n times.
  bool WaitFor(Int32 code, size_t n)
  {
    std::unique_lock<std::mutex> lock(mutex);
    const bool ok = changed.wait_for(lock, std::chrono::seconds(10), [&] {
      return static_cast<size_t>(std::count(codes.begin(), codes.end(), code)) >= n;
    });
    if (!ok)
      for (Int32 c : codes)
        ADD_FAILURE() << "heard " << c;
    return ok;
  }
};

// One host and one manager for the whole suite.
class RenderJobTest : public SharedHostTest
{
protected:
  void SetUp() override
  {
    _manager = Manager();
    ASSERT_TRUE(_manager);
    Result<RenderContextRef> c = _manager->GetContextForDocument(_doc.GetDocument().get(), RENDERTYPE_FINAL, 0, false);
    ASSERT_TRUE(c.IsSuccess()) << c.GetError().ToString();
    _context = c.GetValue();
    Result<SceneRef> s = Scene::Create(_context, _doc.GetDocument().get());
    ASSERT_TRUE(s.IsSuccess()) << s.GetError().ToString();
    _scene = s.GetValue();
    AddWhiteEnvironment();
  }
  void TearDown() override
  {
    // Every test waits until its jobs are destroyed: none is left for the next one.
    if (_manager)
    {
      EXPECT_EQ(_manager->GetRenderer().GetJobCount(), 0u);
    }
    g_vlmPrintLastErrorMessage = false;
    if (_manager)
      _manager->GetRenderer().SetRenderCall(nullptr);
    DropEnvironment();
    _scene.reset();
    if (_context && _manager)
      _manager->RemoveContext(static_cast<UInt32>(_context->GetContextKey()));
    _context.reset();
    _manager.reset();
  }

  void AddWhiteEnvironment() { _environment.Add(_context, _scene); }
  void DropEnvironment() { _environment.Drop(); }

  RenderJobSettings Settings(Int32 kind = 0, UInt32 frameCount = 0xFFFFFFFF)
  {
    RenderJobSettings s;
    s.kind = kind;
    s.width = SIZE;
    s.height = SIZE;
    s.region = {0, 0, SIZE, SIZE};
    s.aovs.push_back(AovDescription{VLM_AOV_COLOR, {4, VLM_COMPONENT_TYPE_FLOAT32}, 0, false});
    s.frameCount = frameCount;
    s.camera = _manager->CreateCamera(_context, _doc.GetDocument().get(), &_view);
    return s;
  }

  // Settings with one post effect of the type.
  RenderJobSettings WithEffect(UInt32 type)
  {
    RenderJobSettings s = Settings();
    s.postEffects.push_back(PostEffectDescription{DataDictionary(), type});
    return s;
  }

  Int64 Create(RenderJobSettings settings, Events& events)
  {
    Renderer& renderer = _manager->GetRenderer();
    Result<Int64> id = renderer.CreateRenderJob(std::move(settings), _scene, [&events, &renderer](Int64 job, Int32 code) {
      Result<RenderJobRef> j = renderer.GetRenderJobByID(job);
      events.Add(code, j.IsSuccess() ? j.GetValue()->GetCurrentFrameCount() : 0);
    });
    EXPECT_TRUE(id.IsSuccess()) << (id.IsError() ? id.GetError().ToString() : "");
    return id.IsSuccess() ? id.GetValue() : -1;
  }

  // Removes the job and waits until the worker destroyed it.
  void Remove(Int64 id) { EXPECT_TRUE(_manager->GetRenderer().RemoveRenderJob(id)->Wait(60)); }

  // The sum over the frame buffer's four channels.
  static Float64 Sum(vlm_framebuffer fb)
  {
    std::vector<float> texels(SIZE * SIZE * 4);
    EXPECT_EQ(vlmFrameBufferGetInfo(fb, VLM_FRAMEBUFFER_DATA, texels.size() * sizeof(float), texels.data(), nullptr),
              VLM_SUCCESS);
    Float64 sum = 0;
    for (float v : texels)
      sum += v;
    return sum;
  }

  hostsim::DocBuilder _doc;
  BaseDraw _view;
  ContextManagerRef _manager;
  RenderContextRef _context;
  SceneRef _scene;
  WhiteEnvironment _environment;
};


TEST_F(RenderJobTest, FrameCountAfterEachRender)
{
  struct Case
  {
    UInt32 start;
    std::vector<UInt32> frames;  // after the first renders
  };
  const Case cases[] = {
    {0xFFFFFFFC, {0xFFFFFFFD, 1, 2}},
    {0xFFFFFFFD, {1, 2}},
    {0xFFFFFFFE, {1, 2}},
    {0xFFFFFFFF, {0xFFFFFFFF, 0xFFFFFFFF}},  // no frame count stays none
  };
  for (const Case& c : cases)
  {
    Events events;
    const Int64 id = Create(Settings(0, c.start), events);
    ASSERT_TRUE(events.WaitFor(JOB_STATUS_RENDERED, c.frames.size()));
    Remove(id);
    std::lock_guard<std::mutex> lock(events.mutex);
    EXPECT_EQ(std::vector<UInt32>(events.frames.begin(), events.frames.begin() + c.frames.size()), c.frames) << c.start;
    EXPECT_EQ(events.codes.back(), JOB_STATUS_ENDED);
  }
}

TEST_F(RenderJobTest, AbortedRenderKeepsTheJobAndFailuresEndIt)
{
  Renderer& renderer = _manager->GetRenderer();
  std::atomic<Int32> calls{0};
  renderer.SetRenderCall([&](vlm_context, const vlm_uint*) { return ++calls == 1 ? VLM_STATUS_ABORTED : VLM_SUCCESS; });
  Events events;
  const Int64 id = Create(Settings(), events);
  ASSERT_TRUE(events.WaitFor(JOB_STATUS_RENDERED, 1));
  EXPECT_EQ(events.Count(JOB_STATUS_ABORTED), 1u);
  {
    std::lock_guard<std::mutex> lock(events.mutex);
    EXPECT_EQ(events.codes.front(), JOB_STATUS_ABORTED);
  }
  EXPECT_TRUE(renderer.GetRenderJobByID(id).IsSuccess());
  Remove(id);

  struct Case
  {
    Int32 status;
    Int32 code;
  };
  for (const Case& c : {Case{VLM_ERROR_MATERIAL_STACK_OVERFLOW, JOB_STATUS_STACK_OVERFLOW}, Case{-26, JOB_STATUS_OUT_OF_MEMORY},
                        Case{-24, JOB_STATUS_OUT_OF_MEMORY}, Case{VLM_ERROR_OUT_OF_SYSTEM_MEMORY, JOB_STATUS_OUT_OF_MEMORY},
                        Case{VLM_ERROR_INVALID_PARAMETER, JOB_STATUS_FAILED}})
  {
    renderer.SetRenderCall([&](vlm_context, const vlm_uint*) { return c.status; });
    Events failed;
    const Int64 job = Create(Settings(), failed);
    ASSERT_TRUE(failed.WaitFor(JOB_STATUS_ENDED, 1)) << c.status;
    {
      std::lock_guard<std::mutex> lock(failed.mutex);
      ASSERT_EQ(failed.codes.size(), 2u) << c.status;
      EXPECT_EQ(failed.codes[0], c.code) << c.status;
    }
    Remove(job);  // ended: wait until the worker destroyed it
  }
}

TEST_F(RenderJobTest, TheLastJobsRemovalStopsTheWorker)
{
  Renderer& renderer = _manager->GetRenderer();
  EXPECT_FALSE(renderer.IsRunning());
  Events events;
  const Int64 first = Create(Settings(), events);
  EXPECT_TRUE(renderer.IsRunning());
  ASSERT_TRUE(events.WaitFor(JOB_STATUS_RENDERED, 1));
  Remove(first);
  EXPECT_FALSE(renderer.IsRunning());
  EXPECT_EQ(renderer.GetJobCount(), 0u);
  Result<RenderJobRef> gone = renderer.GetRenderJobByID(first);
  ASSERT_TRUE(gone.IsError());
  EXPECT_EQ(gone.GetError().GetMessage(), "Glintwork - Renderer: GetRenderJobByID is called for an unknown jobID");

  Events again;
  const Int64 second = Create(Settings(), again);
  EXPECT_EQ(second, first + 1);
  EXPECT_TRUE(renderer.IsRunning());
  ASSERT_TRUE(again.WaitFor(JOB_STATUS_RENDERED, 1));
  Remove(second);
  // Removing an unknown job answers a condition that is already set.
  EXPECT_TRUE(renderer.RemoveRenderJob(12345)->IsSet());
}

TEST_F(RenderJobTest, OffOriginRegionAtHalfScaleRendersTheScaledTile)
{
  Renderer& renderer = _manager->GetRenderer();
  std::mutex mutex;
  std::vector<std::array<vlm_uint, 4>> tiles;
  renderer.SetRenderCall([&](vlm_context ctx, const vlm_uint* tile) {
    if (tile)
    {
      std::lock_guard<std::mutex> lock(mutex);
      tiles.push_back({tile[0], tile[1], tile[2], tile[3]});
      return vlmContextRenderTile(ctx, tile[0], tile[1], tile[2], tile[3]);
    }
    return vlmContextRender(ctx);
  });
  RenderJobSettings settings = Settings(2);
  settings.levels = 1;  // the first level renders at half resolution
  Events events;
  const Int64 id = Create(std::move(settings), events);
  ASSERT_TRUE(renderer.SetRenderRegion(id, 4, 2, 8, 6).IsSuccess());
  ASSERT_TRUE(events.WaitFor(JOB_STATUS_RENDERED, 3));
  EXPECT_DOUBLE_EQ(renderer.GetResolutionScale(id).GetValue(), 0.5);
  Remove(id);
  std::lock_guard<std::mutex> lock(mutex);
  ASSERT_FALSE(tiles.empty());
  // xmin, xmax, ymin, ymax of the region 4..8 x 2..6, all four scaled by 0.5.
  const std::array<vlm_uint, 4> expected{2, 4, 1, 3};
  EXPECT_EQ(tiles.back(), expected);
}

TEST_F(RenderJobTest, InteractiveJobWaitsWhileTheUserWorksInAnotherView)
{
  BaseDraw other;
  _doc.GetDocument()->SetActiveBaseDraw(&other);
  hostsim::SetRunningState(0, true);
  Events events;
  const Int64 id = Create(Settings(2), events);
  // The worker passes the job over; a second job proves that it keeps running meanwhile.
  Events witness;
  const Int64 final = Create(Settings(0), witness);
  ASSERT_TRUE(witness.WaitFor(JOB_STATUS_RENDERED, 3));
  EXPECT_EQ(events.Count(JOB_STATUS_RENDERED), 0u);
  Remove(final);
  _doc.GetDocument()->SetActiveBaseDraw(&_view);
  ASSERT_TRUE(events.WaitFor(JOB_STATUS_RENDERED, 1));
  hostsim::SetRunningState(0, false);
  _doc.GetDocument()->SetActiveBaseDraw(nullptr);
  Remove(id);
}

TEST_F(RenderJobTest, TwoJobsOnOneContextRenderIntoTheirOwnBuffers)
{
  Renderer& renderer = _manager->GetRenderer();
  Events eventsA, eventsB;
  auto pause = [&](Int64 id, Events& events) {
    const size_t paused = events.Count(JOB_STATUS_PAUSED);
    ASSERT_TRUE(renderer.PauseJob(id).IsSuccess());
    ASSERT_TRUE(events.WaitFor(JOB_STATUS_PAUSED, paused + 1));  // the worker saw it
  };
  const Int64 a = Create(WithEffect(VLM_POST_EFFECT_TONE_MAP), eventsA);
  pause(a, eventsA);
  const Int64 b = Create(WithEffect(VLM_POST_EFFECT_SIMPLE_TONEMAP), eventsB);  // bound last
  pause(b, eventsB);
  RenderJobRef jobA = renderer.GetRenderJobByID(a).GetValue();
  RenderJobRef jobB = renderer.GetRenderJobByID(b).GetValue();
  const Float64 sumA = Sum(jobA->GetFramebuffer(VLM_AOV_COLOR));
  const Float64 sumB = Sum(jobB->GetFramebuffer(VLM_AOV_COLOR));

  ASSERT_TRUE(renderer.ResumeJob(a).IsSuccess());
  ASSERT_TRUE(eventsA.WaitFor(JOB_STATUS_RENDERED, eventsA.Count(JOB_STATUS_RENDERED) + 2));
  pause(a, eventsA);
  EXPECT_GT(Sum(jobA->GetFramebuffer(VLM_AOV_COLOR)), sumA);  // A's renders went into A's buffer
  EXPECT_EQ(Sum(jobB->GetFramebuffer(VLM_AOV_COLOR)), sumB);  // and none into B's
  // Only the rendering job's post effect is attached to the context.
  vlm_uint attached = 0;
  ASSERT_EQ(vlmContextGetAttachedPostEffectCount(_context->GetVlmContext(), &attached), VLM_SUCCESS);
  ASSERT_EQ(attached, 1u);
  vlm_post_effect effect = nullptr;
  ASSERT_EQ(vlmContextGetAttachedPostEffect(_context->GetVlmContext(), 0, &effect), VLM_SUCCESS);
  EXPECT_EQ(effect, jobA->GetPostEffects().at(0));
  Remove(a);
  Remove(b);
}

TEST_F(RenderJobTest, PostEffectsReplacedWhileTheWorkerRenders)
{
  Renderer& renderer = _manager->GetRenderer();
  Events events;
  const Int64 id = Create(WithEffect(VLM_POST_EFFECT_TONE_MAP), events);
  ASSERT_TRUE(events.WaitFor(JOB_STATUS_RENDERED, 1));
  for (int i = 0; i < 20; ++i)
  {
    DataDictionary tonemap;
    ASSERT_TRUE(tonemap.Set(Id("exposure"), Data(Float32(0.5f))).IsSuccess());
    ASSERT_TRUE(tonemap.Set(Id("tonemap"), Data(Int32(1))).IsSuccess());  // not a float: passed as unsigned
    std::vector<PostEffectDescription> effects{{tonemap, VLM_POST_EFFECT_SIMPLE_TONEMAP}};
    if (i % 2)
      effects.push_back(PostEffectDescription{DataDictionary(), VLM_POST_EFFECT_TONE_MAP});
    ASSERT_TRUE(renderer.SetJobPostEffects(id, effects).IsSuccess());
  }
  const size_t rendered = events.Count(JOB_STATUS_RENDERED);
  ASSERT_TRUE(events.WaitFor(JOB_STATUS_RENDERED, rendered + 1));
  // Once the worker has seen the pause it binds nothing more: the context's effects can be read.
  ASSERT_TRUE(renderer.PauseJob(id).IsSuccess());
  ASSERT_TRUE(events.WaitFor(JOB_STATUS_PAUSED, events.Count(JOB_STATUS_PAUSED) + 1));
  // The context holds the job's last two effects, not every set made so far.
  vlm_uint attached = 0;
  ASSERT_EQ(vlmContextGetAttachedPostEffectCount(_context->GetVlmContext(), &attached), VLM_SUCCESS);
  EXPECT_EQ(attached, 2u);
  EXPECT_EQ(renderer.GetRenderJobByID(id).GetValue()->GetPostEffects().size(), 2u);
  ASSERT_TRUE(renderer.ResolveAov(id, VLM_AOV_COLOR).IsSuccess());
  // A resize makes the job's effects again instead of adding a second set.
  ASSERT_TRUE(renderer.ResizeJob(id, 4, 4, nullptr).IsSuccess());
  EXPECT_EQ(renderer.GetRenderJobByID(id).GetValue()->GetPostEffects().size(), 2u);
  ASSERT_EQ(vlmContextGetAttachedPostEffectCount(_context->GetVlmContext(), &attached), VLM_SUCCESS);
  EXPECT_EQ(attached, 2u);
  Result<void> missing = renderer.SetJobPostEffects(99999, {});
  ASSERT_TRUE(missing.IsError());
  EXPECT_EQ(missing.GetError().GetMessage(), "Job not found");
  Remove(id);
}

TEST_F(RenderJobTest, JobOperationsAndTheirErrors)
{
  Renderer& renderer = _manager->GetRenderer();
  Events events;
  RenderJobSettings settings = Settings(2);
  settings.aovs.push_back(AovDescription{7u, {4, VLM_COMPONENT_TYPE_FLOAT32}, 0, true});
  const Int64 id = Create(std::move(settings), events);
  ASSERT_TRUE(renderer.PauseJob(id).IsSuccess());
  RenderJobRef job = renderer.GetRenderJobByID(id).GetValue();

  EXPECT_FALSE(renderer.SetProgressiveLevels(id, 1, 2).GetValue());  // below the final exponent
  EXPECT_FALSE(renderer.SetProgressiveLevels(id, 0, 0).GetValue());  // unchanged
  EXPECT_TRUE(renderer.SetProgressiveLevels(id, 2, 1).GetValue());
  EXPECT_DOUBLE_EQ(renderer.GetResolutionScale(id).GetValue(), 0.25);
  EXPECT_FALSE(renderer.IsAtFinalLevel(id));
  ASSERT_TRUE(renderer.AdvanceLevel(id).IsSuccess());
  EXPECT_TRUE(renderer.IsAtFinalLevel(id));
  ASSERT_TRUE(renderer.AdvanceLevel(id).IsSuccess());  // no level beyond the last
  EXPECT_EQ(job->GetLevel(), 1);
  EXPECT_FALSE(renderer.IsAtFinalLevel(424242));

  // A raw AOV resolves to its own buffer.
  Result<vlm_framebuffer> depth = renderer.ResolveFramebuffer(job.get(), 7u);
  ASSERT_TRUE(depth.IsSuccess());
  EXPECT_EQ(depth.GetValue(), job->GetFramebuffer(7u));
  Result<vlm_framebuffer> none = renderer.ResolveFramebuffer(job.get(), 17);
  ASSERT_TRUE(none.IsError());
  EXPECT_EQ(none.GetError().GetMessage(), "Condition fbData not fulfilled. ");

  // Parameters: the entries before an unsupported one are applied.
  DataDictionary params;
  ASSERT_TRUE(params.Set(Id("aoraycount"), Data(UInt32(9))).IsSuccess());
  ASSERT_TRUE(params.Set(Id("iterations"), Data(String("many"))).IsSuccess());
  Result<void> r = renderer.SetJobParameters(id, params);
  ASSERT_TRUE(r.IsError());
  EXPECT_EQ(r.GetError().GetMessage(), "Unsupported context parameter type");
  vlm_uint rays = 0;
  ASSERT_EQ(vlmContextGetInfo(_context->GetVlmContext(), 342, sizeof(rays), &rays, nullptr), VLM_SUCCESS);
  EXPECT_EQ(rays, 9u);

  // A resize makes the buffers again; a second initialisation is refused.
  ASSERT_TRUE(renderer.ResizeJob(id, 4, 4, [] { return OK(); }).IsSuccess());
  EXPECT_TRUE(job->IsInitialized());
  EXPECT_EQ(job->GetSettings().region[2], 4);
  Result<void> failedPrepare = renderer.ResizeJob(id, 4, 4, [] { return Result<void>(UnknownError(BREVIX_SOURCE_POS, "prepare")); });
  ASSERT_TRUE(failedPrepare.IsError());
  EXPECT_EQ(failedPrepare.GetError().GetMessage(), "prepare");
  ASSERT_TRUE(renderer.SetAovUserValue(id, 7u, 5).IsSuccess());
  EXPECT_EQ(job->GetSettings().aovs[1].userValue, 5);
  Remove(id);
  EXPECT_TRUE(renderer.InvalidateJob(id).IsError());
}

TEST_F(RenderJobTest, AdaptiveSamplingAddsOneVarianceBuffer)
{
  g_vlmEnableAS = true;
  hostsim::DocBuilder other;
  Result<RenderContextRef> c = _manager->GetContextForDocument(other.GetDocument().get(), RENDERTYPE_FINAL, 0, false);
  g_vlmEnableAS = false;
  ASSERT_TRUE(c.IsSuccess());
  ASSERT_TRUE(c.GetValue()->IsAdaptiveSamplingEnabled());
  Result<SceneRef> scene = Scene::Create(c.GetValue(), other.GetDocument().get());
  ASSERT_TRUE(scene.IsSuccess());
  Renderer& renderer = _manager->GetRenderer();
  Result<Int64> id = renderer.CreateRenderJob(Settings(), scene.GetValue(), nullptr);
  ASSERT_TRUE(id.IsSuccess());
  ASSERT_TRUE(renderer.PauseJob(id.GetValue()).IsSuccess());
  ASSERT_TRUE(renderer.ResizeJob(id.GetValue(), 4, 4, nullptr).IsSuccess());
  ASSERT_TRUE(renderer.ResizeJob(id.GetValue(), 6, 6, nullptr).IsSuccess());
  const std::vector<AovDescription>& aovs = renderer.GetRenderJobByID(id.GetValue()).GetValue()->GetSettings().aovs;
  EXPECT_EQ(std::count_if(aovs.begin(), aovs.end(), [](const AovDescription& a) { return a.aov == VLM_AOV_VARIANCE; }), 1);
  Remove(id.GetValue());
}

// Ends the manager: a suite of its own, so that it runs in a process of its own also when the
// tests of a suite share one.
using RenderTeardownTest = RenderJobTest;
TEST_F(RenderTeardownTest, TeardownWhileJobsScenesAndContextsAreHeld)
{
  // The scene goes and its context leaves the manager while a job still renders it: the job's
  // buffers and effects are deleted in a context that still exists (checked by the address
  // sanitizer), then the context goes with its last user.
  Events events;
  const Int64 id = Create(WithEffect(VLM_POST_EFFECT_TONE_MAP), events);
  ASSERT_TRUE(events.WaitFor(JOB_STATUS_RENDERED, 1));
  const UInt32 key = static_cast<UInt32>(_context->GetContextKey());
  DropEnvironment();
  _scene.reset();
  _manager->RemoveContext(key);
  _context.reset();
  ASSERT_TRUE(events.WaitFor(JOB_STATUS_ENDED, 1));  // the worker found the scene gone
  Remove(id);

  // Jobs still running when the manager is released end with it.
  Result<RenderContextRef> c = _manager->GetContextForDocument(_doc.GetDocument().get(), RENDERTYPE_FINAL, 0, false);
  ASSERT_TRUE(c.IsSuccess());
  _context = c.GetValue();
  _scene = Scene::Create(_context, _doc.GetDocument().get()).GetValue();
  Events running;
  (void)Create(Settings(), running);
  ASSERT_TRUE(running.WaitFor(JOB_STATUS_RENDERED, 1));
  _scene.reset();
  _context.reset();
  _manager.reset();
  FreeContextManager();
  EXPECT_EQ(running.Count(JOB_STATUS_ENDED), 1u);
}

}  // namespace
}  // namespace glintwork_test
