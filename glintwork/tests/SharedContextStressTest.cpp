// Jobs sharing one render context under load: a job's callback reads its frame buffers while
// another job of the context is resized and gets new post effects and parameters, and two views of
// one document drawn by the viewport renderer, one of them resized a few pixels per redraw as a
// dragged window is, while the camera's colour temperature switches. In the concurrency label: the
// thread sanitizer watches every read against every edit of the context. Bounded by rounds.
#include "LifecycleSupport.h"

#include "core/camera.h"

#include <hostsim/views.h>

#include <atomic>
#include <vector>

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

// Job A renders, then is paused: its callback hears of every slice that skips it and reads its
// colour each time, while the test thread resizes job B of the same context and replaces its post
// effects and tone mapping, round after round. Every read of A is the resolve of A alone: its own
// buffers through its own effects and tone mapping, none of B's.
TEST_F(SharedContextStressTest, JobReadsItsOwnImageWhileAnotherJobOfItsContextIsResizedAndGetsNewEffects)
{
  hostsim::DocBuilder doc;
  BaseDraw view;
  Renderer& renderer = _manager->GetRenderer();
  Result<RenderContextRef> c = _manager->GetContextForDocument(doc.GetDocument().get(), RENDERTYPE_INTERACTIVE, 0, false);
  ASSERT_TRUE(c.IsSuccess()) << c.GetError().ToString();
  RenderContextRef context = c.GetValue();
  Result<SceneRef> s = Scene::Create(context, doc.GetDocument().get());
  ASSERT_TRUE(s.IsSuccess()) << s.GetError().ToString();
  SceneRef scene = s.GetValue();
  WhiteEnvironment environment;
  environment.Add(context, scene);
  ASSERT_FALSE(HasFatalFailure());
  // Seen as the background too, so that the colour shows what the effects and tone mapping make.
  ASSERT_EQ(context->ExecuteLockedOnce([&] { return vlmSceneSetBackgroundImage(scene->GetVlmScene(), environment.image); }),
            VLM_SUCCESS);
  struct Cleanup
  {
    ContextManagerRef manager;
    RenderContextRef context;
    SceneRef& scene;
    WhiteEnvironment& environment;
    ~Cleanup()
    {
      (void)context->ExecuteLockedOnce([&] { return vlmSceneSetBackgroundImage(scene->GetVlmScene(), nullptr); });
      environment.Drop();
      scene.reset();
      manager->RemoveContext(static_cast<UInt32>(context->GetContextKey()));
    }
  } cleanup{_manager, context, scene, environment};

  auto settings = [&](Float64 size) {
    RenderJobSettings j;
    j.width = size;
    j.height = size;
    j.region = {0, 0, static_cast<Int64>(size), static_cast<Int64>(size)};
    j.aovs.push_back(AovDescription{VLM_AOV_COLOR, {4, VLM_COMPONENT_TYPE_FLOAT32}, 0, false});
    j.camera = _manager->CreateCamera(context, doc.GetDocument().get(), &view);
    return j;
  };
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
// read between redraws. Both viewports keep rendering, and both show the lit document.
TEST_F(SharedContextStressTest, TwoViewsOfOneDocumentWhileOneIsResizedAndTheColourTemperatureSwitches)
{
  hostsim::DocBuilder doc;
  BaseDraw* fixed = OpenDocumentView(doc, VIEW_SIZE);
  BaseDraw* dragged = OpenDocumentView(doc, VIEW_SIZE);
  ASSERT_TRUE(fixed && dragged);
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
    // Both jobs rendered since this round's restart.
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

}  // namespace
}  // namespace glintwork_test
