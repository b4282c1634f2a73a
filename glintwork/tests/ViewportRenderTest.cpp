// The interactive viewport renderer: the camera model and projection kinds, texture keys and banded
// transfers, the settings hash and tone mapping, the first redraw and resizes, progressive
// resolution and stop limits, denoising points, the viewport image and its row order, overlays,
// deactivation, a held-up denoise beside another document's final render, and the viewport image of
// the end-to-end document against its final frame.
#include "FinalRenderSupport.h"

#include "core/camera.h"
#include "viewport_render/displaycolorconverter.h"
#include "viewport_render/viewportcamera.h"
#include "viewport_render/viewportrenderer.h"

#include <hostsim/bitmapsavers.h>
#include <hostsim/docbuilder.h>
#include <hostsim/drawport.h>
#include <hostsim/module.h>
#include <hostsim/testing.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>

// The log level, set directly by the tests.
extern brevix::String g_gpuVerbosity;

using namespace brevix;
using namespace brevix::glintwork;

namespace glintwork_test
{
namespace
{

// ---------------------------------------------------------------------------------------------
// Pure parts
// ---------------------------------------------------------------------------------------------

TEST(ViewportCameraTest, FrameOfPerspectiveAndParallelCameras)
{
  BaseContainer camera;
  ViewportCameraFrame f;
  ComputeViewportCameraFrame(camera, {10, 20, 200, 100}, 1, 1, false, Vec2{{0, 0}}, false, f);
  EXPECT_DOUBLE_EQ(f.centre[0], 110);
  EXPECT_DOUBLE_EQ(f.centre[1], 70);
  EXPECT_DOUBLE_EQ(f.scale[0], 200);  // 36 / 36 x w
  EXPECT_DOUBLE_EQ(f.scale[1], -200);
  EXPECT_DOUBLE_EQ(f.zoom[0], 1);
  EXPECT_DOUBLE_EQ(f.zoom[1], 1);

  ViewportCameraFrame p;
  ComputeViewportCameraFrame(camera, {0, 0, 1024, 512}, 1, 2, false, Vec2{{0, 0}}, true, p);
  EXPECT_DOUBLE_EQ(p.scale[0], 1);
  EXPECT_DOUBLE_EQ(p.scale[1], -2);

  // Fit with a film aspect of 0 takes the r > 1 branch as aspect 1 when the window is tall.
  ViewportCameraFrame fit;
  ComputeViewportCameraFrame(camera, {0, 0, 100, 200}, 1, 1, true, Vec2{{0, 0.1}}, false, fit);
  EXPECT_DOUBLE_EQ(fit.zoom[1], 100.0 / 200);  // n = w / a
  EXPECT_DOUBLE_EQ(fit.centre[1], 100 - 100 * 0.1);
  EXPECT_NEAR(fit.fieldOfView, 2 * std::atan(0.5 * 200 / 100), 1e-12);
}

TEST(ViewportCameraTest, ProjectionKinds)
{
  Matrix a;
  a.off = Vec3{{1, 2, 3}};
  a.v1 = Vec3{{0, 0, -1}};
  a.v3 = Vec3{{1, 0, 0}};
  Matrix b = a;
  b.v2 = Vec3{{0, -1, 0}};
  struct Case
  {
    Int32 kind;
    Vec3 x, y, z;
    Vec2 result;
  };
  const Case cases[] = {
    {0, a.v1, a.v2, a.v3, Vec2{{0, 0}}},
    {1, a.v1, a.v2, a.v3, Vec2{{0, 0}}},
    {2, Vec3{{-1, 0, 0}}, b.v2, b.v1, Vec2{{0, 0}}},
    {4, b.v1, b.v2, b.v3, Vec2{{0, 0}}},
    {11, Vec3{{1, 0, 0}}, Vec3{{0, 1, 0}}, Vec3{{0, 0, 1}}, Vec2{{0.3535533905932738, -0.3535533905932738}}},
  };
  for (const Case& c : cases)
  {
    Matrix out;
    const Vec2 r = ComputeProjectionMatrix(a, b, c.kind, out);
    EXPECT_EQ(out.off, a.off) << c.kind;
    EXPECT_EQ(out.v1, c.x) << c.kind;
    EXPECT_EQ(out.v2, c.y) << c.kind;
    EXPECT_EQ(out.v3, c.z) << c.kind;
    EXPECT_NEAR(r[0], c.result[0], 1e-15) << c.kind;
    EXPECT_NEAR(r[1], c.result[1], 1e-15) << c.kind;
  }
  Matrix out;
  EXPECT_EQ(ComputeProjectionMatrix(a, b, 9, out)[1], 2.0);
  ComputeProjectionMatrix(a, b, 14, out);  // outside the kinds: identity axes, A's offset
  EXPECT_EQ(out.v1, (Vec3{{1, 0, 0}}));
  EXPECT_EQ(out.off, a.off);
}

TEST(ViewportDrawingTest, TextureKeyAndBandsOfTransfers)
{
  const std::vector<std::uint8_t> key = ViewportTextureKey(1, 640, 0x01020304);
  ASSERT_EQ(key.size(), 21u);
  UInt64 id = 0;
  std::memcpy(&id, key.data(), 8);
  EXPECT_EQ(id, Id(VIEWPORT_TEXTURE_ID).GetHash());
  EXPECT_EQ(key[8], 1);
  UInt32 w = 0, h = 0, zero = 1;
  std::memcpy(&w, key.data() + 9, 4);
  std::memcpy(&h, key.data() + 13, 4);
  std::memcpy(&zero, key.data() + 17, 4);
  EXPECT_EQ(w, 640u);
  EXPECT_EQ(h, 0x01020304u);
  EXPECT_EQ(zero, 0u);

  DrawPortTexture texture;
  DrawPortTextureDescription d;
  d.width = 16;
  d.height = 64;
  ASSERT_TRUE(texture.PrivateInitTexture(d).IsSuccess());
  const Int64 whole = 16 * 64 * 16;
  struct Case
  {
    Int64 limit, rows;
  };
  for (const Case& c : {Case{whole * 2, 64}, Case{whole, 64}, Case{whole / 3, 16}, Case{whole / 2 - 1, 16}})
  {
    DrawPort port;
    BaseContainer caps;
    caps.SetInt64(DRAWPORT_CAPABILITY_MAX_TRANSFER_BYTES, c.limit);
    port.SetCapabilities(caps);
    DrawPortRegion region;
    Int64 transfer = 0, rowBytes = 0;
    Result<Int64> rows = FitTextureTransferRows(port, texture, region, transfer, rowBytes);
    ASSERT_TRUE(rows.IsSuccess());
    EXPECT_EQ(rows.GetValue(), c.rows) << c.limit;
    EXPECT_EQ(rowBytes, 16 * 16);
    EXPECT_LE(transfer, c.limit);
    EXPECT_EQ(region.f[4], 64);
  }
}

TEST(ViewportDrawingTest, DenoisePoints)
{
  for (Int32 n = 0; n < 32; ++n)
    EXPECT_FALSE(GlintworkViewportRenderer::IsDenoisePoint(n, false)) << n;
  for (Int32 n : {32, 64, 128, 256, 512, 768, 1024, 1280, -1})
    EXPECT_TRUE(GlintworkViewportRenderer::IsDenoisePoint(n, false)) << n;
  for (Int32 n : {33, 63, 96, 300, 513})
    EXPECT_FALSE(GlintworkViewportRenderer::IsDenoisePoint(n, false)) << n;
  EXPECT_TRUE(GlintworkViewportRenderer::IsDenoisePoint(5, true));
}

// ---------------------------------------------------------------------------------------------
// With a host and the end-to-end document
// ---------------------------------------------------------------------------------------------

// Lets the worker's render calls through as the test allows them, one or all. A call without a
// permit is answered as aborted at once (the worker never waits inside a render call, where it
// holds the scene lock); once the permits are used up the job is paused, so that no slice moves it
// on (a new resolution level clears the frame buffers) until the next Allow resumes it.
struct RenderGate
{
  Renderer* renderer = nullptr;
  std::atomic<Int64> job{-1};
  std::atomic<Int64> permits{0};
  std::atomic<Int64> calls{0};  // render calls asked for, let through or not
  std::function<void()> during;  // run after a render call that was let through (set before Allow)

  void Allow(Int64 n)
  {
    permits += n;
    if (job.load() >= 0)
      (void)renderer->ResumeJob(job.load());
  }
  void Open() { Allow(Int64(1) << 40); }
  Int32 Pass(vlm_context ctx, const vlm_uint* tile)
  {
    ++calls;
    Int64 p = permits.load();
    do
    {
      if (p <= 0)
        return VLM_STATUS_ABORTED;
    } while (!permits.compare_exchange_weak(p, p - 1));
    const Int32 status = tile ? vlmContextRenderTile(ctx, tile[0], tile[1], tile[2], tile[3]) : vlmContextRender(ctx);
    if (during)
      during();
    if (p == 1 && job.load() >= 0)
      (void)renderer->PauseJob(job.load());
    return status;
  }
};

// Lets every held render call through when the test ends, before the renderer stops its job.
struct GateOpener
{
  std::shared_ptr<RenderGate> gate;
  ~GateOpener() { gate->Open(); }
};

class ViewportRenderTest : public FinalRenderFixture
{
protected:
  // The end-to-end document shown in a view of FRAME_SIZE x FRAME_SIZE through its camera, with the
  // viewport halves of the settings: one sample per call, `levels` + 1 resolution levels.
  VideoPostNode* BuildViewportDocument(hostsim::DocBuilder& doc, BaseDraw& view, Int32 levels = 0,
                                       std::optional<LightSetup> light = PointLight())
  {
    VideoPostNode* node = BuildDocument(doc, light);
    if (!node)
      return nullptr;
    node->SetParameter(1001, Data(Int32(1)));
    node->SetParameter(1028, Data(levels + 1));
    node->SetParameter(3001, Data(Int32(0)));
    node->SetParameter(3005, Data(Int32(1000)));
    view.SetFrame(BaseDraw::Frame{0, 0, FRAME_SIZE - 1, FRAME_SIZE - 1});
    view.SetDocument(doc.GetDocument().get());
    for (BaseObject* op : doc.GetDocument()->GetAllObjects())
    {
      op->SetInfo(op->GetInfo() | 2);  // shown in the editor's views
      if (op->GetType() == 5103)
        view.SetSceneCamera(op);
    }
    doc.GetDocument()->SetActiveBaseDraw(&view);
    return node;
  }

  static JobRef RedrawJob()
  {
    Result<JobRef> job = Job::Create([](Job&) { return OK(); });
    return job.IsSuccess() ? job.GetValue() : nullptr;
  }

  // Redraws until a redraw restarts nothing (the first ones read the camera and the scene).
  static void Settle(GlintworkViewportRenderer& renderer, BaseDraw& view)
  {
    for (int i = 0; i < 5; ++i)
    {
      const Int32 restarts = renderer.GetRestartCount();
      ASSERT_TRUE(renderer.PrepareScene(&view.GetDrawPort(), &view, RedrawJob()).IsSuccess());
      if (restarts == renderer.GetRestartCount())
        return;
    }
    ADD_FAILURE() << "the viewport restarts at every redraw";
  }

  // Waits until a render slice that began after this call has asked for its render: a slice in
  // flight during the test's last redraw may still render what that redraw restarted.
  static void WaitForFreshSlice(const RenderGate& gate)
  {
    const Int64 calls = gate.calls.load();
    ASSERT_TRUE(WaitUntil([&] { return gate.calls.load() >= calls + 2; }));
  }

  // The first redraw, settled, then `n` iterations let through and counted.
  static void RenderIterations(GlintworkViewportRenderer& renderer, BaseDraw& view, RenderGate& gate, Int32 n)
  {
    ASSERT_TRUE(renderer.PrepareScene(&view.GetDrawPort(), &view, RedrawJob()).IsSuccess());
    Settle(renderer, view);
    WaitForFreshSlice(gate);
    gate.job = renderer.GetRenderJobId();
    gate.Allow(n);
    ASSERT_TRUE(WaitUntil([&] { return renderer.GetIterationCount() == n; }));
  }

  std::shared_ptr<RenderGate> HoldRenders()
  {
    auto gate = std::make_shared<RenderGate>();
    gate->renderer = &_manager->GetRenderer();
    _manager->GetRenderer().SetRenderCall([gate](vlm_context ctx, const vlm_uint* tile) { return gate->Pass(ctx, tile); });
    return gate;
  }

  // The viewport image as four floats per pixel (alpha 1).
  static std::vector<float> ImagePixels(const BaseBitmap& image)
  {
    const Int32 w = image.GetWidth(), h = image.GetHeight();
    std::vector<float> out(static_cast<size_t>(w * h * 4), 1.0f);
    std::vector<float> row(static_cast<size_t>(w * 3));
    for (Int32 y = 0; y < h; ++y)
    {
      EXPECT_TRUE(image.GetPixelRow(y, COLORMODE_RGBf, row.data(), static_cast<Int>(row.size() * sizeof(float))).IsSuccess());
      for (Int32 x = 0; x < w; ++x)
        for (int c = 0; c < 3; ++c)
          out[static_cast<size_t>((y * w + x) * 4 + c)] = row[static_cast<size_t>(x * 3 + c)];
    }
    return out;
  }
};

TEST_F(ViewportRenderTest, FirstRedrawMakesTexturesSceneCameraAndOneJobAndAResizeKeepsIt)
{
  hostsim::DocBuilder doc;
  BaseDraw view;
  ASSERT_TRUE(BuildViewportDocument(doc, view));
  auto gate = HoldRenders();
  GlintworkViewportRenderer renderer;
  GateOpener opener{gate};
  const size_t jobsBefore = _manager->GetRenderer().GetJobCount();

  ASSERT_TRUE(renderer.PrepareScene(&view.GetDrawPort(), &view, RedrawJob()).IsSuccess());
  ASSERT_TRUE(renderer.IsInitialized());
  ASSERT_TRUE(renderer.IsEnabled());
  EXPECT_TRUE(renderer.GetScene());
  EXPECT_EQ(view.GetDrawPort().GetTextureCount(), 2);
  const Int64 id = renderer.GetRenderJobId();
  ASSERT_NE(id, -1);
  EXPECT_EQ(_manager->GetRenderer().GetJobCount(), jobsBefore + 1);
  Result<RenderJobRef> job = _manager->GetRenderer().GetRenderJobByID(id);
  ASSERT_TRUE(job.IsSuccess());
  EXPECT_EQ(job.GetValue()->GetSettings().kind, 2);
  EXPECT_EQ(job.GetValue()->GetSettings().aovs.size(), 2u);
  EXPECT_EQ(job.GetValue()->GetSettings().aovs[1].aov, 7u);
  // Normalisation and tone mapping; the camera keeps the neutral colour temperature.
  EXPECT_EQ(job.GetValue()->GetSettings().postEffects.size(), 2u);
  EXPECT_NE(view.GetDrawPort().GetViewMatrix(0), nullptr);
  EXPECT_NE(view.GetDrawPort().GetViewMatrix(1), nullptr);
  EXPECT_EQ(view.GetRenderClass(), RENDERCLASS_HOST);  // the host's own until it selects ours

  // A second redraw of the same size changes nothing; a larger view keeps the job.
  ASSERT_TRUE(renderer.PrepareScene(&view.GetDrawPort(), &view, RedrawJob()).IsSuccess());
  EXPECT_EQ(renderer.GetRenderJobId(), id);
  view.SetFrame(BaseDraw::Frame{0, 0, 47, 23});
  ASSERT_TRUE(renderer.PrepareScene(&view.GetDrawPort(), &view, RedrawJob()).IsSuccess());
  EXPECT_TRUE(renderer.IsInitialized());
  EXPECT_EQ(renderer.GetRenderJobId(), id);
  EXPECT_EQ(renderer.GetWindowFrame()[2], 48);
  EXPECT_EQ(view.GetDrawPort().GetTextureCount(), 4);  // the new size's pair
  job = _manager->GetRenderer().GetRenderJobByID(id);
  ASSERT_TRUE(job.IsSuccess());
  EXPECT_EQ(job.GetValue()->GetSettings().width, 48);
  EXPECT_EQ(job.GetValue()->GetSettings().height, 24);
}

TEST_F(ViewportRenderTest, QuarterResolutionCountsFromTheThirdEventAndTheImageRepeatsBlocks)
{
  std::vector<float> quarter[2];
  for (Int32 origin : {0, 1})
  {
    hostsim::DocBuilder doc;
    BaseDraw view;
    ASSERT_TRUE(BuildViewportDocument(doc, view, 2));
    view.GetDrawPort().SetFragCoordOrigin(origin);
    auto gate = HoldRenders();
    GlintworkViewportRenderer renderer;
    GateOpener opener{gate};
    ASSERT_TRUE(renderer.PrepareScene(&view.GetDrawPort(), &view, RedrawJob()).IsSuccess());
    ASSERT_TRUE(renderer.IsInitialized());
    Settle(renderer, view);
    WaitForFreshSlice(*gate);
    gate->job = renderer.GetRenderJobId();

    gate->Allow(1);
    ASSERT_TRUE(WaitUntil([&] { return renderer.GetResolutionScale() == 0.25f; }));
    EXPECT_EQ(renderer.GetIterationCount(), 0);
    Result<std::shared_ptr<BaseBitmap>> image = renderer.GetViewportImage();
    ASSERT_TRUE(image.IsSuccess()) << image.GetError().ToString();
    ASSERT_TRUE(image.GetValue());
    quarter[origin] = ImagePixels(*image.GetValue());
    const std::vector<float>& q = quarter[origin];
    Int32 lit = 0;
    for (Int32 y = 0; y < FRAME_SIZE; ++y)
      for (Int32 x = 0; x < FRAME_SIZE; ++x)
        for (int c = 0; c < 3; ++c)
        {
          const size_t i = static_cast<size_t>((y * FRAME_SIZE + x) * 4 + c);
          const size_t corner = static_cast<size_t>(((y / 4 * 4) * FRAME_SIZE + x / 4 * 4) * 4 + c);
          EXPECT_EQ(q[i], q[corner]) << x << "," << y;
          lit += q[i] > 0;
        }
    EXPECT_GT(lit, 16 * 3) << "origin " << origin;
    // The shaded pass uploads the new image once: the second pass finds nothing new to show.
    g_gpuVerbosity = "debug";
    hostsim::ClearConsole();
    ASSERT_TRUE(renderer.Draw(&view.GetDrawPort(), DRAWPASS_SHADED, 0, nullptr, &view).IsSuccess());
    ASSERT_TRUE(renderer.Draw(&view.GetDrawPort(), DRAWPASS_SHADED, 0, nullptr, &view).IsSuccess());
    g_gpuVerbosity = "none";
    EXPECT_EQ(hostsim::GetConsoleTexts(),
              (std::vector<String>{"Lumetra Debug: Interactive Renderer Paused.", "Lumetra Debug: Interactive Renderer Continued.",
                                   "Lumetra Debug: Interactive Renderer Paused."}));
    EXPECT_EQ(view.GetDrawPort().GetDrawCalls().back().parameters.at("resolutionScale")[0], 0.25);

    gate->Allow(1);
    ASSERT_TRUE(WaitUntil([&] { return renderer.GetResolutionScale() == 0.5f; }));
    EXPECT_EQ(renderer.GetIterationCount(), 0);
    gate->Allow(1);
    ASSERT_TRUE(WaitUntil([&] { return renderer.GetIterationCount() == 1; }));
    EXPECT_EQ(renderer.GetResolutionScale(), 1.0f);
  }
  // The two orders show one picture: the ground (lit) below the black sky in both.
  auto litRows = [](const std::vector<float>& q, Int32 from, Int32 to) {
    Int32 n = 0;
    for (Int32 y = from; y < to; ++y)
      for (Int32 x = 0; x < FRAME_SIZE; ++x)
        n += q[static_cast<size_t>((y * FRAME_SIZE + x) * 4)] > 0;
    return n;
  };
  EXPECT_EQ(litRows(quarter[0], 0, FRAME_SIZE / 2) > litRows(quarter[0], FRAME_SIZE / 2, FRAME_SIZE),
            litRows(quarter[1], 0, FRAME_SIZE / 2) > litRows(quarter[1], FRAME_SIZE / 2, FRAME_SIZE));
}

// A restart asked for while a slice renders (a redraw on the host's thread) makes that slice's
// image stale: its event counts no iteration and shows nothing.
TEST_F(ViewportRenderTest, RenderOvertakenByARestartIsNotCounted)
{
  hostsim::DocBuilder doc;
  BaseDraw view;
  ASSERT_TRUE(BuildViewportDocument(doc, view));
  auto gate = HoldRenders();
  GlintworkViewportRenderer renderer;
  GateOpener opener{gate};
  ASSERT_TRUE(renderer.PrepareScene(&view.GetDrawPort(), &view, RedrawJob()).IsSuccess());
  Settle(renderer, view);
  WaitForFreshSlice(*gate);
  const Int64 id = renderer.GetRenderJobId();
  Renderer& engine = _manager->GetRenderer();
  std::atomic<bool> restarted{false};
  gate->during = [&] {
    if (!restarted.exchange(true))
      (void)engine.InvalidateJob(id);
  };
  gate->Allow(1);
  ASSERT_TRUE(WaitUntil([&] { return restarted.load(); }));
  WaitForFreshSlice(*gate);  // the slice's event is handled before the next slice asks
  EXPECT_EQ(renderer.GetIterationCount(), 0);
  gate->Allow(1);
  ASSERT_TRUE(WaitUntil([&] { return renderer.GetIterationCount() == 1; }));
}

// One rendered frame read in both row orders: origin 1 keeps the rows, origin 0 turns them over.
TEST_F(ViewportRenderTest, ViewportImageRowOrderFollowsTheFragmentOrigin)
{
  hostsim::DocBuilder doc;
  BaseDraw view;
  ASSERT_TRUE(BuildViewportDocument(doc, view));
  view.GetDrawPort().SetFragCoordOrigin(1);
  auto gate = HoldRenders();
  GlintworkViewportRenderer renderer;
  GateOpener opener{gate};
  RenderIterations(renderer, view, *gate, 2);
  ASSERT_FALSE(HasFatalFailure());
  const std::vector<float> a = ImagePixels(*renderer.GetViewportImage().GetValue());
  view.GetDrawPort().SetFragCoordOrigin(0);
  ASSERT_TRUE(renderer.PrepareScene(&view.GetDrawPort(), &view, nullptr).IsSuccess());
  const std::vector<float> b = ImagePixels(*renderer.GetViewportImage().GetValue());
  for (Int32 y = 0; y < FRAME_SIZE; ++y)
    EXPECT_EQ(0, std::memcmp(&a[static_cast<size_t>(y * FRAME_SIZE * 4)],
                             &b[static_cast<size_t>((FRAME_SIZE - 1 - y) * FRAME_SIZE * 4)], FRAME_SIZE * 4 * sizeof(float)))
      << "row " << y;
}

TEST_F(ViewportRenderTest, TenIterationsPauseAtTheUpdateThatSeesEleven)
{
  hostsim::DocBuilder doc;
  BaseDraw view;
  VideoPostNode* node = BuildViewportDocument(doc, view);
  ASSERT_TRUE(node);
  node->SetParameter(3005, Data(Int32(10)));
  auto gate = HoldRenders();
  GlintworkViewportRenderer renderer;
  GateOpener opener{gate};
  ASSERT_TRUE(renderer.PrepareScene(&view.GetDrawPort(), &view, RedrawJob()).IsSuccess());
  EXPECT_EQ(renderer.GetMaxIterations(), 10);
  Settle(renderer, view);
  WaitForFreshSlice(*gate);
  const Int32 restarts = renderer.GetRestartCount();
  gate->job = renderer.GetRenderJobId();
  gate->Allow(10);
  ASSERT_TRUE(WaitUntil([&] { return renderer.GetIterationCount() == 10; }));
  ASSERT_TRUE(renderer.PrepareScene(&view.GetDrawPort(), &view, nullptr).IsSuccess());
  ASSERT_EQ(renderer.GetRestartCount(), restarts);
  EXPECT_FALSE(renderer.IsLimitReached());
  gate->Allow(1);
  ASSERT_TRUE(WaitUntil([&] { return renderer.GetIterationCount() == 11; }));
  ASSERT_TRUE(renderer.PrepareScene(&view.GetDrawPort(), &view, nullptr).IsSuccess());
  EXPECT_TRUE(renderer.IsLimitReached());
  EXPECT_EQ(renderer.GetIterationCount(), -1);
  // The status shows the finished render.
  EXPECT_FALSE(GetRenderStatusContainer(doc.GetDocument().get())->GetString(1000).empty());

  // A changed setting restarts the paused job.
  node->SetParameter(1011, Data(5.0));
  ASSERT_TRUE(renderer.PrepareScene(&view.GetDrawPort(), &view, nullptr).IsSuccess());
  EXPECT_FALSE(renderer.IsLimitReached());
  EXPECT_EQ(renderer.GetIterationCount(), 0);
}

TEST_F(ViewportRenderTest, SettingsHashFollowsValuesAndToneMappingTypeZeroIsWrittenOnce)
{
  hostsim::DocBuilder doc;
  BaseDraw view;
  VideoPostNode* node = BuildViewportDocument(doc, view);
  ASSERT_TRUE(node);
  GlintworkViewportRenderer renderer;
  renderer.Attach(doc.GetDocument().get(), &view);

  DataDictionary d;
  EXPECT_TRUE(renderer.UpdateContextParameters(d));
  const UInt32 first = renderer.GetSettingsHash();
  EXPECT_NE(first, 0u);
  EXPECT_TRUE(d.Get(Id("preview")));
  DataDictionary unchanged;
  EXPECT_FALSE(renderer.UpdateContextParameters(unchanged));
  EXPECT_EQ(unchanged.Get(Id("iterations")), nullptr);  // nothing written

  // The final half changes the dirty count but no value the viewport uses: written, not changed.
  node->SetParameter(1010, Data(7.0));
  DataDictionary rewritten;
  EXPECT_FALSE(renderer.UpdateContextParameters(rewritten));
  EXPECT_TRUE(rewritten.Get(Id("iterations")));
  EXPECT_EQ(renderer.GetSettingsHash(), first);

  // A viewport value changes the hash; putting it back restores it.
  node->SetParameter(1011, Data(3.0));
  DataDictionary c;
  EXPECT_TRUE(renderer.UpdateContextParameters(c));
  EXPECT_NE(renderer.GetSettingsHash(), first);
  ASSERT_TRUE(c.Get(Id("radianceclamp")));
  EXPECT_EQ(c.Get(Id("radianceclamp"))->Get<Float32>().GetValue(), 3.0f);
  node->SetParameter(1011, Data(10.0));
  DataDictionary back;
  EXPECT_TRUE(renderer.UpdateContextParameters(back));
  EXPECT_EQ(renderer.GetSettingsHash(), first);

  // The view's switch to the final halves: changed, the final clamp value is read.
  view.GetParameters().SetBool(6301, false);
  DataDictionary finals;
  EXPECT_TRUE(renderer.UpdateContextParameters(finals));
  EXPECT_EQ(finals.Get(Id("radianceclamp"))->Get<Float32>().GetValue(), 7.0f);
  EXPECT_EQ(finals.Get(Id("preview"))->Get<UInt32>().GetValue(), 0u);

  // Without a tone-mapping video post "tonemapping.type" 0 is written once.
  DataDictionary t1, t2;
  EXPECT_TRUE(renderer.UpdateToneMapping(t1));
  ASSERT_TRUE(t1.Get(Id("tonemapping.type")));
  EXPECT_EQ(t1.Get(Id("tonemapping.type"))->Get<UInt32>().GetValue(), 0u);
  EXPECT_FALSE(renderer.UpdateToneMapping(t2));
  EXPECT_EQ(t2.Get(Id("tonemapping.type")), nullptr);

  // With a tone-mapping post, only an output its saver writes as 32-bit float is tone mapped.
  RenderData* rd = doc.GetDocument()->GetActiveRenderData();
  ASSERT_TRUE(rd);
  Result<VideoPostNode*> toneMap = doc.AddVideoPost(1037876);
  ASSERT_TRUE(toneMap.IsSuccess());
  toneMap.GetValue()->SetParameter(1000, Data(Int32(3)));
  SetSaveFormat(*rd, BITMAPSAVER_EXR, SAVEDEPTH_32);
  DataDictionary floatOutput;
  EXPECT_TRUE(renderer.UpdateToneMapping(floatOutput));
  ASSERT_TRUE(floatOutput.Get(Id("tonemapping.type")));
  EXPECT_EQ(floatOutput.Get(Id("tonemapping.type"))->Get<UInt32>().GetValue(), 4u);
  SetSaveFormat(*rd, BITMAPSAVER_JPEG, SAVEDEPTH_32);  // a JPEG is written with 8 bits
  DataDictionary eightBit;
  EXPECT_TRUE(renderer.UpdateToneMapping(eightBit));
  ASSERT_TRUE(eightBit.Get(Id("tonemapping.type")));
  EXPECT_EQ(eightBit.Get(Id("tonemapping.type"))->Get<UInt32>().GetValue(), 0u);
}

TEST_F(ViewportRenderTest, SphericalCameraOverlaysAreRestoredAndDeactivateTwiceStopsOnce)
{
  hostsim::DocBuilder doc;
  BaseDraw view;
  ASSERT_TRUE(BuildViewportDocument(doc, view));
  auto gate = HoldRenders();
  GlintworkViewportRenderer renderer;
  GateOpener opener{gate};
  view.GetSceneCamera()->SetParameter(1160, Data(true));
  BaseContainer& options = view.GetParameters();
  options.SetInt32(3023, 1);
  options.SetInt32(3026, 0);
  options.SetInt32(3020, 1);
  ASSERT_TRUE(renderer.PrepareScene(&view.GetDrawPort(), &view, RedrawJob()).IsSuccess());
  ASSERT_TRUE(renderer.IsInitialized());
  auto passObject = AllocObject(5100);
  ASSERT_TRUE(renderer.Draw(&view.GetDrawPort(), DRAWPASS_OVERLAY, 0, passObject.get(), &view).IsSuccess());
  EXPECT_EQ(options.GetInt32(3023, -1), 1);
  EXPECT_EQ(options.GetInt32(3026, -1), 0);
  EXPECT_EQ(options.GetInt32(3020, -1), 1);
  EXPECT_EQ(options.GetInt32(3031, -1), 0);  // read as off, written back as off
  // Without the host object of the pass: an error, the options restored all the same.
  EXPECT_TRUE(renderer.Draw(&view.GetDrawPort(), DRAWPASS_OVERLAY, 0, nullptr, &view).IsError());
  EXPECT_EQ(options.GetInt32(3023, -1), 1);

  // The shaded pass draws the composite; the pick pass without bit 4 has no colour output.
  ASSERT_TRUE(renderer.Draw(&view.GetDrawPort(), DRAWPASS_SHADED, 0, nullptr, &view).IsSuccess());
  ASSERT_TRUE(renderer.Draw(&view.GetDrawPort(), DRAWPASS_PICK, 2, nullptr, &view).IsSuccess());
  // The first draw is the redraw helper's overlays (the failed pass drew none).
  const auto& all = view.GetDrawPort().GetDrawCalls();
  ASSERT_EQ(all.size(), 3u);
  EXPECT_TRUE(all[0].overlay);
  const std::vector<DrawPortDrawCall> calls(all.begin() + 1, all.end());
  EXPECT_EQ(calls[0].parameters.at("depthShift")[0], static_cast<Float64>(1e-5f));
  EXPECT_EQ(calls[1].parameters.at("depthShift")[0], 0.0);
  const DrawPortProgram& pick = view.GetDrawPort().GetProgram(calls[1].program);
  EXPECT_EQ(std::count(pick.declarations.begin(), pick.declarations.end(), "output f_color"), 0);
  EXPECT_EQ(pick.fragmentCode, VIEWPORT_FRAGMENT_DEPTH);

  const size_t jobs = _manager->GetRenderer().GetJobCount();
  renderer.Deactivate();
  EXPECT_EQ(renderer.GetRenderJobId(), -1);
  EXPECT_FALSE(renderer.IsEnabled());
  EXPECT_EQ(view.GetRenderClass(), RENDERCLASS_HOST);
  EXPECT_EQ(_manager->GetRenderer().GetJobCount(), jobs - 1);
  renderer.Deactivate();
  EXPECT_EQ(_manager->GetRenderer().GetJobCount(), jobs - 1);
  // A disabled renderer prepares nothing and its passes only clear.
  ASSERT_TRUE(renderer.PrepareScene(&view.GetDrawPort(), &view, RedrawJob()).IsSuccess());
  const Int clears = view.GetDrawPort().GetClearCount();
  ASSERT_TRUE(renderer.Draw(&view.GetDrawPort(), DRAWPASS_SHADED, 0, nullptr, &view).IsSuccess());
  EXPECT_EQ(view.GetDrawPort().GetClearCount(), clears + 1);
}

// A denoise held up in the filter never holds the render worker: the viewport goes on counting past
// its next denoising point and another document's final render finishes meanwhile.
TEST_F(ViewportRenderTest, HeldDenoiseDoesNotStallAnotherDocumentsFinalRender)
{
  hostsim::DocBuilder doc;
  BaseDraw view;
  ASSERT_TRUE(BuildViewportDocument(doc, view));
  ASSERT_TRUE(doc.AddVideoPost(HOST_VIDEOPOST_ID).IsSuccess());
  struct Hold
  {
    std::mutex lock;
    std::condition_variable changed;
    bool open = false;
    Int32 entered = 0;
  };
  auto hold = std::make_shared<Hold>();
  hostsim::SetFilterExecuteHook([hold] {
    std::unique_lock<std::mutex> g(hold->lock);
    ++hold->entered;
    hold->changed.notify_all();
    hold->changed.wait(g, [&] { return hold->open; });
  });
  struct Release
  {
    std::shared_ptr<Hold> hold;
    ~Release()
    {
      {
        std::lock_guard<std::mutex> g(hold->lock);
        hold->open = true;
      }
      hold->changed.notify_all();
      hostsim::SetFilterExecuteHook(nullptr);
    }
  };
  {
    GlintworkViewportRenderer renderer;
    Release release{hold};
    ASSERT_TRUE(renderer.PrepareScene(&view.GetDrawPort(), &view, RedrawJob()).IsSuccess());
    ASSERT_TRUE(renderer.IsDenoising());
    // Iteration 32 denoises: its job enters the filter and stays there.
    ASSERT_TRUE(WaitUntil([&] {
      std::lock_guard<std::mutex> g(hold->lock);
      return hold->entered == 1;
    }));
    // Iteration 64 asks for the next denoise while the first one is held; the render goes on.
    ASSERT_TRUE(WaitUntil([&] { return renderer.GetIterationCount() > 65; }));
    EXPECT_GE(renderer.GetDenoiseCount(), 2);

    hostsim::DocBuilder other;
    HostFrame frame;
    RenderHostDocument(other, BuildDocument(other, PointLight()), frame);
    EXPECT_FALSE(HasFailure());
  }
}

// With a display of its own profile the viewport hands the draw port the colour conversion into that
// profile (first, before the dither when that is on); the viewport image through it is the image
// converted for display. An unknown display profile is the redraw's error.
TEST_F(ViewportRenderTest, ViewportImageThroughTheColourPostEffectIsTheImageConvertedForDisplay)
{
  struct RestoreWorld
  {
    BaseContainer world = GetWorldContainer(0);
    ~RestoreWorld() { SetWorldContainer(0, world); }
  } restore;
  BaseContainer world = restore.world;
  world.SetData(WORLD_DISPLAY_COLORPROFILE, ColorProfileData(ColorProfile::GAMMA22_RGB));
  world.SetBool(1091, false);
  SetWorldContainer(0, world);

  hostsim::DocBuilder doc;
  BaseDraw view;
  ASSERT_TRUE(BuildViewportDocument(doc, view));
  auto gate = HoldRenders();
  GlintworkViewportRenderer renderer;
  GateOpener opener{gate};
  RenderIterations(renderer, view, *gate, 2);
  ASSERT_FALSE(HasFatalFailure());

  EXPECT_EQ(view.GetDrawPort().GetPostEffects(), std::vector<String>{"colorconversion"});
  EXPECT_EQ(renderer.GetDisplayColorProfile(), ColorProfile::GAMMA22_RGB);
  EXPECT_NEAR(renderer.TransformColor(Vec3{{0.5, 0.5, 0.5}}, 2)[0], std::pow(0.5, 1 / 2.2), 1e-6);
  // The overlays the host draws through the redraw helper take the same transform.
  auto passObject = AllocObject(5100);
  ASSERT_TRUE(renderer.Draw(&view.GetDrawPort(), DRAWPASS_OVERLAY, 0, passObject.get(), &view).IsSuccess());
  ASSERT_TRUE(renderer.GetRedrawHelper());
  EXPECT_TRUE(renderer.GetRedrawHelper()->GetSettings().allowColorTransformation);
  ASSERT_TRUE(view.GetDrawPort().GetDrawCalls().back().overlay);
  EXPECT_TRUE(view.GetDrawPort().GetDrawCalls().back().overlay->allowColorTransformation);
  EXPECT_NEAR(renderer.GetRedrawHelper()->TransformColor(Vec3{{0.5, 0.5, 0.5}}, 2)[0], std::pow(0.5, 1 / 2.2), 1e-6);
  Result<std::shared_ptr<BaseBitmap>> image = renderer.GetViewportImage();
  ASSERT_TRUE(image.IsSuccess() && image.GetValue());
  std::vector<float> shown = ImagePixels(*image.GetValue());
  const std::vector<float> rendered = shown;
  ASSERT_TRUE(view.GetDrawPort().GetPostEffectList()[0]->Apply(shown.data(), static_cast<Int>(shown.size() / 4)));

  DisplayColorConverter converter;
  ASSERT_TRUE(converter.Init(&view.GetParameters(), doc.GetDocument().get()));
  BaseBitmap target;
  std::shared_ptr<BaseBitmap> converted;
  bool usable = true;
  ASSERT_TRUE(converter.ConvertForDisplay(true, *image.GetValue(), COLORMODE_ARGBf, target, converted, usable));
  ASSERT_TRUE(converted);
  EXPECT_FALSE(usable);
  const std::vector<float> expected = ImagePixels(*converted);
  ASSERT_EQ(shown.size(), expected.size());
  size_t changed = 0;
  for (size_t i = 0; i < shown.size(); ++i)
  {
    ASSERT_NEAR(shown[i], expected[i], 1e-6) << "component " << i;
    changed += std::fabs(shown[i] - rendered[i]) > 1e-3f;
  }
  EXPECT_GT(changed, shown.size() / 8);  // a rendered picture, not an empty one

  // With dithering the colour conversion stays first; the dither works on its display values.
  world.SetBool(1091, true);
  SetWorldContainer(0, world);
  ASSERT_TRUE(renderer.PrepareScene(&view.GetDrawPort(), &view, nullptr).IsSuccess());
  EXPECT_EQ(view.GetDrawPort().GetPostEffects(), (std::vector<String>{"colorconversion", "dither"}));
  const Data* inverse = view.GetDrawPort().GetPostEffectList()[1]->GetParameter("brevix.drawport.posteffect.dither_apply_inverse_srgb");
  ASSERT_TRUE(inverse);
  EXPECT_EQ(*inverse, Data(false));

  // A view without colour handling gets no conversion.
  view.GetParameters().SetInt32(VIEW_COLOR_MANAGEMENT, 0);
  ASSERT_TRUE(renderer.PrepareScene(&view.GetDrawPort(), &view, nullptr).IsSuccess());
  EXPECT_EQ(view.GetDrawPort().GetPostEffects(), std::vector<String>{"dither"});
  EXPECT_FALSE(renderer.GetDisplayColorProfile().has_value());

  view.GetParameters().SetInt32(VIEW_COLOR_MANAGEMENT, 1);
  world.SetData(WORLD_DISPLAY_COLORPROFILE, ColorProfileData(static_cast<ColorProfile>(42)));
  SetWorldContainer(0, world);
  Result<void> r = renderer.PrepareScene(&view.GetDrawPort(), &view, nullptr);
  ASSERT_TRUE(r.IsError());
  EXPECT_EQ(r.GetError().GetMessage(), "Unknown colour profile 42");
}

// After enough iterations the viewport shows the final frame of the same document within noise, at
// every colour temperature of the camera. The white balance makes the chosen white neutral: set
// below 6500 K (for a warm light) it makes both pictures cooler than at 6500 K, their red over blue
// lower; set above it, warmer.
TEST_F(ViewportRenderTest, ViewportImageOfTheEndToEndDocumentEqualsItsFinalFrameAtEachColourTemperature)
{
  struct Case
  {
    Float64 kelvin;
    Int32 tint;  // 0 neutral (no white balance), -1 cooler, +1 warmer than neutral
  };
  const Case cases[] = {{6500, 0}, {3200, -1}, {9000, 1}};
  Float64 neutral[2] = {0, 0};  // red over blue of the final frame and of the viewport at 6500 K
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.kelvin);
    hostsim::DocBuilder doc;
    BaseDraw view;
    ASSERT_TRUE(BuildViewportDocument(doc, view));
    ASSERT_TRUE(view.GetSceneCamera());
    view.GetSceneCamera()->SetParameter(1311, Data(c.kelvin));
    HostFrame frame;
    RenderHostDocument(doc, FindVideoPost(doc.GetDocument().get(), GLINTWORK_VIDEOPOST_ID), frame);
    ASSERT_FALSE(HasFatalFailure());

    view.GetDrawPort().SetFragCoordOrigin(1);
    GlintworkViewportRenderer renderer;
    ASSERT_TRUE(renderer.PrepareScene(&view.GetDrawPort(), &view, RedrawJob()).IsSuccess());
    ASSERT_TRUE(renderer.IsEnabled());  // not handed back to the host
    ASSERT_TRUE(WaitUntil([&] { return renderer.GetIterationCount() >= 4 * FRAME_ITERATIONS; }));
    Result<std::shared_ptr<BaseBitmap>> image = renderer.GetViewportImage();
    ASSERT_TRUE(image.IsSuccess() && image.GetValue());
    const std::vector<float> pixels = ImagePixels(*image.GetValue());
    const Vec3 mean = ExpectColourBlocksMatch(pixels, frame.colour);
    EXPECT_GT((mean[0] + mean[1] + mean[2]) / 3, 0.05);
    Vec3 finalMean{};
    for (size_t i = 0; i + 3 < frame.colour.size(); i += 4)
      for (int k = 0; k < 3; ++k)
        finalMean[k] += frame.colour[i + k];
    const Float64 ratios[2] = {finalMean[0] / finalMean[2], mean[0] / mean[2]};
    for (int k = 0; k < 2; ++k)
    {
      SCOPED_TRACE(k == 0 ? "final frame" : "viewport");
      if (c.tint == 0)
        neutral[k] = ratios[k];
      else if (c.tint < 0)
        EXPECT_LT(ratios[k], 0.8 * neutral[k]);
      else
        EXPECT_GT(ratios[k], 1.1 * neutral[k]);
    }
  }
}

}  // namespace
}  // namespace glintwork_test

namespace glintwork_test
{
namespace
{

// The module enters the render class and its shader folder at start and takes both out at its end.
TEST(ViewportRenderClassTest, ModuleRegistersTheRenderClassAndTheShaderFolder)
{
  hostsim::HostOptions options;
  options.edition = 10;
  options.folders[FolderKind::RESOURCE] = Url::FromPath(GLINTWORK_HOST_ROOT);
  hostsim::StartHost(options);
  Result<hostsim::ModuleRef> m = hostsim::LoadModule(Url::FromPath(GLINTWORK_MODULE));
  ASSERT_TRUE(m.IsSuccess()) << m.GetError().ToString();
  ASSERT_TRUE(hostsim::StartModule(m.GetValue()));
  {
    // The factory and what it made are module code: both go before the module does.
    std::optional<RenderClassFactory> factory = RenderClassRegistry().Find(Id(RENDERCLASS_GPU));
    ASSERT_TRUE(factory && *factory);
    std::unique_ptr<ViewportRenderInterface> instance = (*factory)();
    ASSERT_TRUE(instance);
    EXPECT_STREQ(instance->GetType(), RENDERCLASS_GPU);
    EXPECT_EQ(instance->GetRedrawFlags(), 0);
    EXPECT_EQ(instance->GetClearBackgroundOperations(), 3);
    Result<std::shared_ptr<BaseBitmap>> image = instance->GetViewportImage();
    ASSERT_TRUE(image.IsSuccess());
    EXPECT_FALSE(image.GetValue());  // no scene yet

    // Instances cannot be copied: a not-implemented error with the host's diagnostic line, and
    // neither instance changes.
    std::unique_ptr<ViewportRenderInterface> copy = (*factory)();
    ASSERT_TRUE(copy);
    const size_t lines = hostsim::GetConsoleTexts().size();
    Result<void> copied = CopyRenderClassInstance(Id(RENDERCLASS_GPU), *instance, *copy);
    ASSERT_TRUE(copied.IsError());
    EXPECT_EQ(copied.GetError().GetKind(), ErrorKind::NOT_IMPLEMENTED);
    const std::vector<String> texts = hostsim::GetConsoleTexts();
    ASSERT_EQ(texts.size(), lines + 1);
    EXPECT_EQ(texts.back(), String("Component ") + RENDERCLASS_GPU + " cannot be copied.");
    for (ViewportRenderInterface* kept : {instance.get(), copy.get()})
    {
      EXPECT_EQ(kept->GetWindowFrame(), (std::array<Int64, 4>{{0, 0, 0, 0}}));
      Result<std::shared_ptr<BaseBitmap>> none = kept->GetViewportImage();
      ASSERT_TRUE(none.IsSuccess());
      EXPECT_FALSE(none.GetValue());
    }
  }
  std::optional<Url> shaders = DrawPortShaderFolders().Find(Id("brevix"));
  ASSERT_TRUE(shaders);
  EXPECT_EQ(*shaders, Url::FromPath(GLINTWORK_HOST_ROOT).Append("shaders"));
  hostsim::EndModule(m.GetValue());
  hostsim::UnloadModule(m.GetValue());
  EXPECT_FALSE(RenderClassRegistry().Find(Id(RENDERCLASS_GPU)));
  EXPECT_FALSE(DrawPortShaderFolders().Find(Id("brevix")));
  hostsim::StopHost();
}

}  // namespace
}  // namespace glintwork_test

namespace glintwork_test
{
namespace
{

// The view's scene camera of the document is handed back to the view at every redraw, so that a
// camera that left the document is no longer looked through; the view's projection is written to the
// camera the viewport looks through and reaches the library camera.
TEST_F(ViewportRenderTest, SceneCameraIsHandedBackAndTheViewsProjectionReachesTheCamera)
{
  hostsim::DocBuilder doc;
  BaseDraw view;
  ASSERT_TRUE(BuildViewportDocument(doc, view));
  BaseObject* sceneCamera = view.GetSceneCamera();
  ASSERT_TRUE(sceneCamera);
  auto editor = AllocObject(5103);
  editor->SetMl(sceneCamera->GetMg());
  view.SetEditorCamera(editor.get());
  view.SetProjection(1);
  view.SetSceneCamera(nullptr);
  std::shared_ptr<BaseObject> removed;
  auto gate = HoldRenders();
  GlintworkViewportRenderer renderer;
  GateOpener opener{gate};

  ASSERT_TRUE(renderer.PrepareScene(&view.GetDrawPort(), &view, RedrawJob()).IsSuccess());
  ASSERT_TRUE(renderer.IsInitialized());
  EXPECT_EQ(view.GetSceneCameraHandBacks(), 1);
  EXPECT_EQ(view.GetSceneCameraMode(), 1);
  EXPECT_EQ(renderer.GetHostCamera(), editor.get());
  EXPECT_EQ(editor->GetData().GetInt32(1001, -1), 1);
  const Int64 calls = gate->calls.load();
  gate->Allow(1);
  ASSERT_TRUE(WaitUntil([&] { return gate->calls.load() > calls; }));
  vlm_uint mode = 0;
  ASSERT_EQ(vlmCameraGetInfo(renderer.GetCamera()->GetVlmCamera(), VLM_CAMERA_MODE, sizeof(mode), &mode, nullptr),
            VLM_SUCCESS);
  EXPECT_EQ(mode, vlm_uint(VLM_CAMERA_MODE_ORTHOGRAPHIC));

  // Through the scene camera the view shows the camera's own projection, which stays.
  sceneCamera->SetParameter(1001, Data(Int32(0)));
  view.SetSceneCamera(sceneCamera);
  ASSERT_TRUE(renderer.PrepareScene(&view.GetDrawPort(), &view, RedrawJob()).IsSuccess());
  EXPECT_EQ(renderer.GetHostCamera(), sceneCamera);
  EXPECT_EQ(sceneCamera->GetData().GetInt32(1001, -1), 0);
  EXPECT_EQ(view.GetSceneCamera(), sceneCamera);

  // Taken out of the document, the camera is handed back as none: the editor camera again, which
  // takes the view's projection of now.
  view.SetProjection(2);
  removed = sceneCamera->Remove();
  ASSERT_TRUE(renderer.PrepareScene(&view.GetDrawPort(), &view, RedrawJob()).IsSuccess());
  EXPECT_EQ(view.GetSceneCamera(), nullptr);
  EXPECT_EQ(renderer.GetHostCamera(), editor.get());
  EXPECT_EQ(editor->GetData().GetInt32(1001, -1), 2);
  EXPECT_EQ(view.GetSceneCameraHandBacks(), 3);
  EXPECT_TRUE(renderer.IsEnabled());
}

void* ParameterPointer(const BaseContainer& parameters, Int32 id)
{
  const Data* d = parameters.GetDataPointer(id);
  if (!d)
    return nullptr;
  Result<void*> value = d->Get<void*>();
  return value.IsSuccess() ? value.GetValue() : nullptr;
}

// Each redraw sets the draw port's parameters; the first one the draw port refuses ends the redraw
// with its error, before the later ones and the projection.
TEST_F(ViewportRenderTest, DrawPortParametersOfARedrawAndTheFirstRefusedOne)
{
  hostsim::DocBuilder doc;
  BaseDraw view, other;
  ASSERT_TRUE(BuildViewportDocument(doc, view));
  other.SetFrame(view.GetFrame());
  other.SetDocument(doc.GetDocument().get());
  other.SetSceneCamera(view.GetSceneCamera());
  auto gate = HoldRenders();
  GlintworkViewportRenderer renderer, second;
  GateOpener opener{gate};

  ASSERT_TRUE(renderer.PrepareScene(&view.GetDrawPort(), &view, RedrawJob()).IsSuccess());
  const BaseContainer& p = view.GetDrawPort().GetParameters();
  for (const auto& [id, value] : {std::pair<Int32, bool>{17, false}, {18, true}, {19, true}, {4, false}})
  {
    ASSERT_TRUE(p.GetDataPointer(id)) << id;
    EXPECT_EQ(p.GetBool(id, !value), value) << id;
  }
  EXPECT_NE(ParameterPointer(p, 5), nullptr);
  EXPECT_EQ(ParameterPointer(p, 5), DrawPortParameterDefault(5).Get<void*>().GetValue());
  EXPECT_EQ(ParameterPointer(p, 23), DrawPortParameterDefault(23).Get<void*>().GetValue());
  Result<DrawPortObjectRef> object = GetDrawPortDefaultObject();
  ASSERT_TRUE(object.IsSuccess());
  EXPECT_EQ(ParameterPointer(p, 15), object.GetValue().get());

  other.GetDrawPort().RefuseParameter(23);
  Result<void> r = second.PrepareScene(&other.GetDrawPort(), &other, RedrawJob());
  ASSERT_TRUE(r.IsError());
  EXPECT_NE(r.GetError().GetMessage().find("23"), String::npos);
  const BaseContainer& q = other.GetDrawPort().GetParameters();
  EXPECT_EQ(ParameterPointer(q, 5), ParameterPointer(p, 5));
  EXPECT_EQ(q.GetDataPointer(23), nullptr);
  EXPECT_EQ(q.GetDataPointer(15), nullptr);
  EXPECT_EQ(other.GetDrawPort().GetViewMatrix(0), nullptr);
}

// The view's update mode (setting 6302) names what a redraw takes over from the document: a moved
// object waits while only cameras are taken over and restarts the render once geometry is.
TEST_F(ViewportRenderTest, ViewUpdateModeNamesWhatTheSceneTakesOver)
{
  hostsim::DocBuilder doc;
  BaseDraw view;
  ASSERT_TRUE(BuildViewportDocument(doc, view));
  BaseObject* moved = nullptr;
  for (BaseObject* op : doc.GetDocument()->GetAllObjects())
    if (op->IsInstanceOf(TYPE_POINT_OBJECT))
      moved = op;
  ASSERT_TRUE(moved);
  auto gate = HoldRenders();
  GlintworkViewportRenderer renderer;
  GateOpener opener{gate};
  Settle(renderer, view);
  ASSERT_FALSE(HasFatalFailure());

  view.GetParameters().SetInt32(6302, SCENE_UPDATE_CAMERAS);
  Matrix m = moved->GetMl();
  m.off[1] += 10;
  moved->SetMl(m);
  const Int32 restarts = renderer.GetRestartCount();
  ASSERT_TRUE(renderer.PrepareScene(&view.GetDrawPort(), &view, RedrawJob()).IsSuccess());
  EXPECT_EQ(renderer.GetRestartCount(), restarts);
  view.GetParameters().SetInt32(6302, SCENE_UPDATE_GEOMETRY);
  ASSERT_TRUE(renderer.PrepareScene(&view.GetDrawPort(), &view, RedrawJob()).IsSuccess());
  EXPECT_EQ(renderer.GetRestartCount(), restarts + 1);
}

// The projection clips with the document's view clipping inside the camera's planes (far at least
// near + 1); the axis views turn with the view's rotation, other kinds do not, nor does a turn of at
// most 0.00001.
TEST_F(ViewportRenderTest, ProjectionTakesTheDocumentsClippingAndTheViewsRotation)
{
  hostsim::DocBuilder doc;
  BaseDraw view;
  ASSERT_TRUE(BuildViewportDocument(doc, view));
  BaseDocument* document = doc.GetDocument().get();
  document->SetParameter(DOCUMENT_CLIP_NEAR, Data(10.0));
  document->SetParameter(DOCUMENT_CLIP_FAR, Data(5.0));
  auto gate = HoldRenders();
  GlintworkViewportRenderer renderer;
  GateOpener opener{gate};
  ASSERT_TRUE(renderer.PrepareScene(&view.GetDrawPort(), &view, RedrawJob()).IsSuccess());
  const DrawPortMatrix* p = view.GetDrawPort().GetViewMatrix(0);
  ASSERT_TRUE(p);
  const Float64 n = (*p)[14] / ((*p)[10] - 1), f = (*p)[14] / ((*p)[10] + 1);
  EXPECT_NEAR(n, std::max(10.0, renderer.GetCamera()->GetTranslation()->GetNearPlane()), 1e-9);
  EXPECT_NEAR(f, n + 1, 1e-9);

  BaseObject* camera = view.GetSceneCamera();
  auto viewMatrix = [&](Float64 rotation) {
    view.SetRotation(rotation);
    EXPECT_TRUE(renderer.PrepareScene(&view.GetDrawPort(), &view, RedrawJob()).IsSuccess());
    const DrawPortMatrix* v = view.GetDrawPort().GetViewMatrix(1);
    return v ? *v : DrawPortMatrix{};
  };
  for (const auto& [kind, turns] : {std::pair<Int32, bool>{4, true}, {2, true}, {7, true}, {1, false}, {0, false}})
  {
    camera->SetParameter(1001, Data(kind));
    const DrawPortMatrix still = viewMatrix(0), turned = viewMatrix(0.3), tiny = viewMatrix(0.000001);
    // The trace of the relative rotation of the two axis frames: 1 + 2 cos(angle).
    Float64 trace = 0;
    for (size_t r = 0; r < 3; ++r)
      for (size_t c = 0; c < 3; ++c)
        trace += still[r * 4 + c] * turned[r * 4 + c];
    EXPECT_NEAR(trace, turns ? 1 + 2 * std::cos(0.3) : 3.0, 1e-9) << kind;
    EXPECT_EQ(tiny, still) << kind;
  }
}

// The overlay pass draws the document's object lists (all objects drawn, the selected ones) through
// the host's own drawing, pass by pass, with the pass object's own draw result; what was recorded is
// drawn once the options are back.
TEST_F(ViewportRenderTest, OverlayPassDrawsTheDocumentsObjectListsPassByPass)
{
  hostsim::DocBuilder doc;
  BaseDraw view;
  ASSERT_TRUE(BuildViewportDocument(doc, view));
  BaseDocument* document = doc.GetDocument().get();
  String all;
  for (BaseObject* op : document->GetAllObjects())
    all += (all.empty() ? "" : ",") + op->GetName();
  BaseObject* selected = document->GetFirstObject();
  selected->SetBit(BIT_ACTIVE, true);
  auto passObject = AllocObject(5100);
  std::vector<Int32> passes;
  SetObjectDrawFunction(5100, [&](BaseObject& op, Int32 pass, BaseDraw& v, BaseDrawHelper& helper) {
    EXPECT_EQ(&op, passObject.get());
    EXPECT_EQ(&v, &view);
    EXPECT_EQ(helper.GetDocument(), document);
    passes.push_back(pass);
    return Int32(DRAWRESULT_OK | DRAWRESULT_CACHE);
  });
  struct Unset
  {
    ~Unset() { SetObjectDrawFunction(5100, nullptr); }
  } unset;
  auto gate = HoldRenders();
  GlintworkViewportRenderer renderer;
  GateOpener opener{gate};
  ASSERT_TRUE(renderer.PrepareScene(&view.GetDrawPort(), &view, RedrawJob()).IsSuccess());
  ASSERT_TRUE(renderer.Draw(&view.GetDrawPort(), DRAWPASS_OVERLAY, 0, passObject.get(), &view).IsSuccess());
  ASSERT_TRUE(renderer.GetRedrawHelper());
  const std::vector<String>& drawn = renderer.GetRedrawHelper()->GetDrawnLog();
  const auto first = std::find(drawn.begin(), drawn.end(), "prepare " + document->GetName());
  ASSERT_NE(first, drawn.end());
  const String lists = all + " | " + selected->GetName();
  const std::vector<String> expected = {"prepare " + document->GetName(),
                                        "pass value 0",
                                        "draw parameter 2 = 0",
                                        "draw parameter 10 = 2",
                                        "draw objects pass 0 result 1: " + lists,
                                        "draw parameter 2 = 1",
                                        "view value -128",
                                        "draw objects pass 1 result 1: " + lists,
                                        "draw parameter 2 = 0",
                                        "draw parameter 10 = 0",
                                        "draw parameter 16 = 0",
                                        "view value 0",
                                        "pass value 1",
                                        "draw parameter 2 = 1",
                                        "draw parameter 16 = 1",
                                        "view value 128",
                                        "pass value 2"};
  EXPECT_EQ(std::vector<String>(first, drawn.end()), expected);
  EXPECT_EQ(passes, (std::vector<Int32>{0, 1, 2}));
  EXPECT_EQ(BaseDrawHelper::GetLiveCount(), 0);
  EXPECT_EQ(view.GetRedrawHelper(), nullptr);
  EXPECT_EQ(renderer.GetRedrawHelper()->GetDrawCount(), 1);
}

}  // namespace
}  // namespace glintwork_test
