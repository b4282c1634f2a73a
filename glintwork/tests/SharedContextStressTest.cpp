// Jobs sharing one render context under load: a job's callback reads its frame buffers while
// another job of the context is resized and gets new post effects and parameters, and two views of
// one document drawn by the viewport renderer, one of them resized a few pixels per redraw as a
// dragged window is, while the camera's colour temperature switches. In the concurrency label: the
// thread sanitizer watches every read against every edit of the context. Bounded by rounds.
#include "LifecycleSupport.h"

#include "core/camera.h"

#include <hostsim/views.h>

#include <atomic>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

#include <pthread.h>
#include <sched.h>

namespace glintwork_test
{
namespace
{

constexpr Int32 JOB_SIZE = 8;
constexpr int JOB_ROUNDS = 16;
constexpr Int32 VIEW_SIZE = 12;
constexpr int VIEW_ROUNDS = 12;
constexpr Int32 CAMERA_COLOR_TEMPERATURE = 1311;

class SharedContextStressTest : public LifecycleFixture
{
protected:
  void SetUp() override
  {
    LifecycleFixture::SetUp();
    ASSERT_TRUE(RegisterViewportRenderClass().IsSuccess());
  }
  void TearDown() override
  {
    hostsim::CloseAllViews();
    (void)hostsim::ProcessMainThreadJobs();
    UnregisterViewportRenderClass();
    LifecycleFixture::TearDown();
  }

  static GlintworkViewportRenderer* Instance(BaseDraw* view)
  {
    return dynamic_cast<GlintworkViewportRenderer*>(hostsim::GetRenderInstance(view));
  }
};

// Post effects and tone mapping of a job: normalised and tone-mapped (of the given type, at the
// given linear scale), white-balanced when a colour temperature is given.
void SetLook(RenderJobSettings& settings, UInt32 toneMapType, Float32 linearScale, Float64 kelvin)
{
  ASSERT_TRUE(settings.parameters.Set(Id("tonemapping.type"), Data(toneMapType)).IsSuccess());
  ASSERT_TRUE(settings.parameters.Set(Id("tonemapping.linear.scale"), Data(linearScale)).IsSuccess());
  settings.postEffects = {PostEffectDescription{DataDictionary(), VLM_POST_EFFECT_NORMALIZATION},
                          PostEffectDescription{DataDictionary(), VLM_POST_EFFECT_TONE_MAP}};
  if (kelvin > 0)
  {
    PostEffectDescription whiteBalance{DataDictionary(), VLM_POST_EFFECT_WHITE_BALANCE};
    ASSERT_TRUE(whiteBalance.parameters.Set(Id("colortemp"), Data(kelvin)).IsSuccess());
    settings.postEffects.push_back(std::move(whiteBalance));
  }
}

// A document's interactive render context with a scene of it lit by a white environment (seen
// as the background too, so that the colour shows what the effects and tone mapping make), and
// the settings of jobs that render it; everything goes again at the end of the test.
struct SharedScene
{
  hostsim::DocBuilder doc;
  BaseDraw view;
  ContextManagerRef manager;
  RenderContextRef context;
  SceneRef scene;
  WhiteEnvironment environment;

  void Build(const ContextManagerRef& m)
  {
    manager = m;
    Result<RenderContextRef> c = manager->GetContextForDocument(doc.GetDocument().get(), RENDERTYPE_INTERACTIVE, 0, false);
    ASSERT_TRUE(c.IsSuccess()) << c.GetError().ToString();
    context = c.GetValue();
    Result<SceneRef> s = Scene::Create(context, doc.GetDocument().get());
    ASSERT_TRUE(s.IsSuccess()) << s.GetError().ToString();
    scene = s.GetValue();
    environment.Add(context, scene);
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    ASSERT_EQ(context->ExecuteLockedOnce([&] { return vlmSceneSetBackgroundImage(scene->GetVlmScene(), environment.image); }),
              VLM_SUCCESS);
  }
  ~SharedScene()
  {
    if (!context)
      return;
    if (scene)
      (void)context->ExecuteLockedOnce([&] { return vlmSceneSetBackgroundImage(scene->GetVlmScene(), nullptr); });
    environment.Drop();
    scene.reset();
    manager->RemoveContext(static_cast<UInt32>(context->GetContextKey()));
  }
  RenderJobSettings Settings(Float64 size, Int32 kind = 0)
  {
    RenderJobSettings j;
    j.kind = kind;
    j.width = size;
    j.height = size;
    j.region = {0, 0, static_cast<Int64>(size), static_cast<Int64>(size)};
    j.aovs.push_back(AovDescription{VLM_AOV_COLOR, {4, VLM_COMPONENT_TYPE_FLOAT32}, 0, false});
    j.camera = manager->CreateCamera(context, doc.GetDocument().get(), &view);
    return j;
  }
};

// Job A renders, then is paused: its callback hears of every slice that skips it and reads its
// colour each time, while the test thread resizes job B of the same context and replaces its post
// effects and tone mapping, round after round. Every read of A is the resolve of A alone: its own
// buffers through its own effects and tone mapping, none of B's.
TEST_F(SharedContextStressTest, JobReadsItsOwnImageWhileAnotherJobOfItsContextIsResizedAndGetsNewEffects)
{
  Renderer& renderer = _manager->GetRenderer();
  SharedScene shared;
  shared.Build(_manager);
  ASSERT_FALSE(HasFatalFailure());
  const SceneRef& scene = shared.scene;
  const auto settings = [&](Float64 size) { return shared.Settings(size); };
  const auto remove = [&](Int64 id) { EXPECT_TRUE(renderer.RemoveRenderJob(id)->Wait(60)); };

  std::atomic<int> rendered{0}, paused{0}, reads{0}, differing{0}, failed{0};
  std::atomic<bool> armed{false};
  std::vector<Float32> reference(JOB_SIZE * JOB_SIZE * 4), seen(JOB_SIZE * JOB_SIZE * 4);
  RenderJobSettings a = settings(JOB_SIZE);
  SetLook(a, 6, 1.0f, 0);
  ASSERT_FALSE(HasFatalFailure());
  Result<Int64> createdA = renderer.CreateRenderJob(std::move(a), scene, [&](Int64 id, Int32 code) {
    if (code == JOB_STATUS_RENDERED)
      ++rendered;
    if (code != JOB_STATUS_PAUSED)
      return;
    ++paused;
    if (!armed.load())
      return;
    if (GetResolvedCPUFramebuffer(renderer, id, seen, VLM_AOV_COLOR).IsError())
      ++failed;
    else if (seen != reference)
      ++differing;
    ++reads;
  });
  ASSERT_TRUE(createdA.IsSuccess()) << createdA.GetError().ToString();
  const Int64 idA = createdA.GetValue();
  ASSERT_TRUE(WaitUntil([&] { return rendered.load() >= 2; }));
  ASSERT_TRUE(renderer.PauseJob(idA).IsSuccess());
  ASSERT_TRUE(WaitUntil([&] { return paused.load() >= 1; }));
  // A alone on the context.
  ASSERT_TRUE(GetResolvedCPUFramebuffer(renderer, idA, reference, VLM_AOV_COLOR).IsSuccess());
  Float64 sum = 0;
  for (size_t i = 0; i < reference.size(); i += 4)
    sum += reference[i] + reference[i + 1] + reference[i + 2];
  ASSERT_GT(sum, 0);

  RenderJobSettings b = settings(JOB_SIZE);
  SetLook(b, 1, 3.0f, 3200);
  ASSERT_FALSE(HasFatalFailure());
  Result<Int64> createdB = renderer.CreateRenderJob(std::move(b), scene, nullptr);
  ASSERT_TRUE(createdB.IsSuccess()) << createdB.GetError().ToString();
  const Int64 idB = createdB.GetValue();
  armed = true;
  for (int round = 0; round < JOB_ROUNDS; ++round)
  {
    const int before = reads.load();
    const Float64 size = round % 2 ? JOB_SIZE - 2 : JOB_SIZE;
    EXPECT_TRUE(renderer.ResizeJob(idB, size, size, nullptr).IsSuccess()) << round;
    RenderJobSettings look;
    SetLook(look, round % 2 ? 1 : 6, round % 2 ? 3.0f : 0.5f, round % 3 ? 9000 : 3200);
    EXPECT_TRUE(renderer.SetJobPostEffects(idB, look.postEffects).IsSuccess()) << round;
    EXPECT_TRUE(renderer.SetJobParameters(idB, look.parameters).IsSuccess()) << round;
    // A's callback read between this round's edits and the next's.
    ASSERT_TRUE(WaitUntil([&] { return reads.load() > before || failed.load() > 0; })) << round;
  }
  armed = false;
  remove(idB);
  EXPECT_EQ(failed.load(), 0);
  EXPECT_EQ(differing.load(), 0) << "of " << reads.load() << " reads";
  EXPECT_GE(reads.load(), JOB_ROUNDS);
  std::vector<Float32> alone(reference.size());
  ASSERT_TRUE(GetResolvedCPUFramebuffer(renderer, idA, alone, VLM_AOV_COLOR).IsSuccess());
  EXPECT_EQ(alone, reference);
  remove(idA);
}

// Two views of one document share its interactive render context. The second view's window is
// dragged larger and smaller a few pixels per redraw, and every few rounds the camera's colour
// temperature switches: each redraw resizes the job or replaces its post effects while the worker
// renders the other view's job and its callback reads the frame buffers, and the views' images are
// read between redraws. Both viewports keep rendering, and both show the lit document. The views
// render without a stop limit: the fixed view restarts only on the rounds that switch the colour
// temperature, and at a limit it would pause until then, so a round could not wait for its next
// iteration.
TEST_F(SharedContextStressTest, TwoViewsOfOneDocumentWhileOneIsResizedAndTheColourTemperatureSwitches)
{
  hostsim::DocBuilder doc;
  BaseDraw* fixed = OpenDocumentView(doc, VIEW_SIZE);
  BaseDraw* dragged = OpenDocumentView(doc, VIEW_SIZE);
  ASSERT_TRUE(fixed && dragged);
  VideoPostNode* post = FindVideoPost(doc.GetDocument().get(), GLINTWORK_VIDEOPOST_ID);
  ASSERT_TRUE(post);
  post->SetParameter(3001, Data(Int32(2)));  // the viewport's stop mode: no limit
  BaseObject* camera = fixed->GetSceneCamera();
  ASSERT_TRUE(camera);
  const Float64 temperatures[] = {6500, 3200, 9000};
  fixed->SetRenderClass(RENDERCLASS_GPU);
  dragged->SetRenderClass(RENDERCLASS_GPU);
  for (int round = 0; round < VIEW_ROUNDS; ++round)
  {
    if (round % 3 == 0)
      camera->SetParameter(CAMERA_COLOR_TEMPERATURE, Data(temperatures[(round / 3) % 3]));
    const Int32 grown = VIEW_SIZE + 2 * (round % 3);
    dragged->SetFrame(BaseDraw::Frame{0, 0, grown - 1, grown - 1});
    for (BaseDraw* view : {fixed, dragged})
    {
      ASSERT_TRUE(hostsim::RedrawView(view).IsSuccess()) << round;
      GlintworkViewportRenderer* renderer = Instance(view);
      ASSERT_TRUE(renderer) << round;
      // Deactivated, it would have handed the view back to the host.
      ASSERT_TRUE(renderer->IsEnabled() && renderer->IsInitialized()) << round;
      Result<std::shared_ptr<BaseBitmap>> image = renderer->GetViewportImage();
      ASSERT_TRUE(image.IsSuccess()) << round << ": " << image.GetError().ToString();
    }
    // Both jobs rendered since this round's restart (the fixed view's count goes on from the last
    // restart on the rounds that do not restart it).
    ASSERT_TRUE(WaitUntil([&] {
      return Instance(fixed)->GetIterationCount() >= 1 && Instance(dragged)->GetIterationCount() >= 1;
    })) << round;
  }
  for (BaseDraw* view : {fixed, dragged})
  {
    Result<std::shared_ptr<BaseBitmap>> image = Instance(view)->GetViewportImage();
    ASSERT_TRUE(image.IsSuccess() && image.GetValue());
    std::vector<Float32> row(static_cast<size_t>(image.GetValue()->GetWidth() * 3));
    Float64 sum = 0;
    for (Int32 y = 0; y < image.GetValue()->GetHeight(); ++y)
    {
      ASSERT_TRUE(image.GetValue()->GetPixelRow(y, COLORMODE_RGBf, row.data(), static_cast<Int>(row.size() * sizeof(Float32))).IsSuccess());
      for (Float32 v : row)
        sum += v;
    }
    EXPECT_GT(sum, 0);
  }
}

// Keeps the calling thread on one processor while it lives, then gives it back its own set.
class OnOneProcessor
{
public:
  explicit OnOneProcessor(int cpu)
  {
    _restore = pthread_getaffinity_np(pthread_self(), sizeof(_own), &_own) == 0;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    (void)pthread_setaffinity_np(pthread_self(), sizeof(one), &one);
  }
  ~OnOneProcessor()
  {
    if (_restore)
      (void)pthread_setaffinity_np(pthread_self(), sizeof(_own), &_own);
  }
  OnOneProcessor(const OnOneProcessor&) = delete;
  OnOneProcessor& operator=(const OnOneProcessor&) = delete;

  // The first processor the process may run on.
  static int First()
  {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) == 0)
      for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &set))
          return cpu;
    return 0;
  }

private:
  cpu_set_t _own;
  bool _restore = false;
};

// What waits for a lock of two rendering jobs of one context: an edit of the context and a read of
// job A's image wait for the scene lock, a change of A's progressive levels or of its seed for A's
// render lock.
enum class LockWaiter
{
  EDIT,
  IMAGE_READ,
  PROGRESSIVE_LEVELS,
  SEED
};

// Two interactive jobs of one context render (for A's render lock, A alone), and after every slice
// each job's callback reads its image through the scene lock, as a view's does. A waiter on its own
// thread comes while a render call of the context (of A, for A's render lock) is under way; the
// render call goes on once the wait has begun (for the scene lock, once the context tells an edit
// is pending). The wait ends with that slice: the worker renders no slice of the context (of A)
// while it waits, and the worker's read between the slices neither overtakes it nor takes back its
// announcement. The worker and the waiter share one processor, so the worker goes on from the end
// of its render call to its read and its next slice as it does on a busy machine, without the
// waiter running in between unless the waiter's turn makes it. Counted in slices, not in time.
TEST_F(SharedContextStressTest, AWaitingEditReadOrSettingChangeGetsItsLockWhenTheSliceUnderWayEnds)
{
  constexpr int ROUNDS = 4;
  constexpr int MOST_SLICES = 2;
  Renderer& renderer = _manager->GetRenderer();
  SharedScene shared;
  shared.Build(_manager);
  ASSERT_FALSE(HasFatalFailure());
  const RenderContextRef& context = shared.context;

  std::atomic<vlm_framebuffer> colourA{nullptr};
  RenderJobRef jobA;
  std::atomic<int> slices{0}, slicesA{0}, lostAnnouncements{0};
  // Set by the test to the round's number: the next render call (of A) waits for that round's
  // waiter. Set by the render call: a waiter for the scene lock has announced itself and not yet
  // got the lock.
  std::atomic<int> holdForScene{-1}, holdForA{-1}, roundsDone{0};
  std::atomic<bool> waiterStarted{false}, editWaiting{false};
  // A change of A's settings is awaited; the first render call of A that sees it counts the
  // slices of A since the waiter began.
  std::atomic<bool> changeAwaited{false};
  std::atomic<int> slicesBefore{0}, slicesWhileWaiting{-1};
  std::function<bool(const RenderJobSettings&)> changed;
  const int cpu = OnOneProcessor::First();
  std::atomic<bool> pinWorker{true}, workerFreed{false};
  std::optional<OnOneProcessor> workerPin;  // the worker's own
  renderer.SetRenderCall([&](vlm_context ctx, const vlm_uint* tile) {
    if (pinWorker.load() && !workerPin)
      workerPin.emplace(cpu);
    else if (!pinWorker.load() && workerPin)
    {
      workerPin.reset();
      workerFreed = true;
    }
    ++slices;
    vlm_framebuffer bound = nullptr;
    const bool isA = colourA.load() && vlmContextGetAOV(ctx, VLM_AOV_COLOR, &bound) == VLM_SUCCESS && bound == colourA.load();
    if (isA)
    {
      // The render lock of A is held here: A's settings change under it.
      if (changeAwaited.load() && changed(jobA->GetSettings()))
      {
        changeAwaited = false;
        slicesWhileWaiting = slicesA.load() - slicesBefore.load();
      }
      ++slicesA;
      const int held = holdForA.exchange(-1);
      if (held >= 0)
      {
        EXPECT_TRUE(WaitUntil([&] { return waiterStarted.load() || roundsDone.load() > held; }));
      }
    }
    const int held = holdForScene.exchange(-1);
    if (held >= 0)
    {
      // The waiter holds no lock: it has finished, or waits while this call holds the scene lock.
      EXPECT_TRUE(WaitUntil([&] { return context->IsEditPending() || roundsDone.load() > held; }));
      if (roundsDone.load() <= held)
        editWaiting = true;
    }
    return tile ? vlmContextRenderTile(ctx, tile[0], tile[1], tile[2], tile[3]) : vlmContextRender(ctx);
  });
  std::vector<Float32> imageA(JOB_SIZE * JOB_SIZE * 4), imageB(JOB_SIZE * JOB_SIZE * 4);
  const auto readOwnImage = [&](std::vector<Float32>& image) {
    return [&](Int64 id, Int32 code) {
      if (code != JOB_STATUS_RENDERED)
        return;
      (void)renderer.ReadJobFramebuffers(id, [&](FramebufferReader& reader) -> Result<void> {
        if (editWaiting.load() && !context->IsEditPending())
          ++lostAnnouncements;
        return reader.Read(VLM_AOV_COLOR, image);
      });
    };
  };
  Result<Int64> a = renderer.CreateRenderJob(shared.Settings(JOB_SIZE, 2), shared.scene, readOwnImage(imageA));
  ASSERT_TRUE(a.IsSuccess()) << a.GetError().ToString();
  const Int64 idA = a.GetValue();
  Result<Int64> b = renderer.CreateRenderJob(shared.Settings(JOB_SIZE, 2), shared.scene, readOwnImage(imageB));
  ASSERT_TRUE(b.IsSuccess()) << b.GetError().ToString();
  const Int64 idB = b.GetValue();
  Result<RenderJobRef> foundA = renderer.GetRenderJobByID(idA);
  ASSERT_TRUE(foundA.IsSuccess());
  jobA = foundA.GetValue();
  colourA = jobA->GetFramebuffer(VLM_AOV_COLOR);
  ASSERT_TRUE(colourA.load());
  ASSERT_TRUE(WaitUntil([&] { return slicesA.load() >= 2 && slices.load() > slicesA.load(); }));

  struct Case
  {
    LockWaiter waiter;
    const char* name;
  };
  bool withB = true;
  for (const Case& c : {Case{LockWaiter::EDIT, "edit"}, Case{LockWaiter::IMAGE_READ, "image read"},
                        Case{LockWaiter::PROGRESSIVE_LEVELS, "progressive levels"}, Case{LockWaiter::SEED, "seed"}})
    for (int round = 0; round < ROUNDS; ++round)
    {
      const bool forScene = c.waiter == LockWaiter::EDIT || c.waiter == LockWaiter::IMAGE_READ;
      if (!forScene && withB)
      {
        // A's render lock is waited for while A renders alone, slice after slice: with B, the lock
        // is free while B renders.
        EXPECT_TRUE(renderer.RemoveRenderJob(idB)->Wait(60));
        withB = false;
      }
      slicesWhileWaiting = -1;
      waiterStarted = false;
      const int number = roundsDone.load();
      const Int32 levels = round % 2 ? 0 : 1;
      const UInt32 frameCount = round % 2 ? 0xFFFFFFFF : 1;
      if (c.waiter == LockWaiter::PROGRESSIVE_LEVELS)
        changed = [levels](const RenderJobSettings& j) { return j.levels == levels; };
      else
        changed = [frameCount](const RenderJobSettings& j) { return j.frameCount == frameCount; };
      (forScene ? holdForScene : holdForA) = number;
      std::thread waiter([&] {
        OnOneProcessor pin(cpu);
        // The scene lock's waiters count from the context's whole slices, the render lock's from A's.
        slicesBefore = forScene ? slices.load() : slicesA.load();
        changeAwaited = !forScene;
        waiterStarted = true;
        const auto counted = [&] {
          editWaiting = false;
          slicesWhileWaiting = slices.load() - slicesBefore.load();
        };
        switch (c.waiter)
        {
          case LockWaiter::EDIT:
            (void)context->ExecuteLockedOnce([&] {
              counted();
              return VLM_SUCCESS;
            });
            break;
          case LockWaiter::IMAGE_READ:
          {
            std::vector<Float32> image(imageA.size());
            EXPECT_TRUE(renderer.ReadJobFramebuffers(idA, [&](FramebufferReader& reader) {
              counted();
              return reader.Read(VLM_AOV_COLOR, image);
            }).IsSuccess());
            break;
          }
          case LockWaiter::PROGRESSIVE_LEVELS:
            EXPECT_TRUE(renderer.SetProgressiveLevels(idA, levels, 0).IsSuccess());
            break;
          case LockWaiter::SEED:
            EXPECT_TRUE(renderer.SetFrameCount(idA, frameCount).IsSuccess());
            break;
        }
      });
      waiter.join();
      // A waiter that came between two slices held up no render call.
      holdForScene = holdForA = -1;
      editWaiting = false;
      ++roundsDone;
      // A change is seen by A's next render call.
      EXPECT_TRUE(WaitUntil([&] { return slicesWhileWaiting.load() >= 0; })) << c.name << " " << round;
      changeAwaited = false;
      EXPECT_LE(slicesWhileWaiting.load(), MOST_SLICES) << c.name << " " << round;
    }
  EXPECT_EQ(lostAnnouncements.load(), 0);
  pinWorker = false;
  EXPECT_TRUE(WaitUntil([&] { return workerFreed.load(); }));
  if (withB)
  {
    EXPECT_TRUE(renderer.RemoveRenderJob(idB)->Wait(60));
  }
  EXPECT_TRUE(renderer.RemoveRenderJob(idA)->Wait(60));
  renderer.SetRenderCall(nullptr);
}

}  // namespace
}  // namespace glintwork_test
