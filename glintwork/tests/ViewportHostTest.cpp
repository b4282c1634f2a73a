// The viewport renderer driven by the host: views on documents whose render class makes the host
// create, redraw and free the renderer; redraw events; the composite drawn through the view's draw
// port and read back against the final frame; the overlay pass's redraw helper from the host's class
// registry; and the viewport's wait while the kernels compile.
#include "FinalRenderSupport.h"
#include "NodeMaterialSupport.h"

#include "nodematerial/previews/previewprovider.h"
#include "nodematerial/previews/previewscenecache.h"
#include "viewport_render/viewportrenderer.h"

#include <hostsim/docbuilder.h>
#include <hostsim/testing.h>
#include <hostsim/views.h>

#include <chrono>
#include <cmath>
#include <thread>

using namespace brevix;
using namespace brevix::glintwork;

namespace glintwork_test
{
namespace
{

class ViewportHostTest : public FinalRenderFixture
{
protected:
  void SetUp() override
  {
    FinalRenderFixture::SetUp();
    ASSERT_TRUE(RegisterViewportRenderClass().IsSuccess());
  }
  void TearDown() override
  {
    hostsim::CloseAllViews();
    (void)hostsim::ProcessMainThreadJobs();
    UnregisterViewportRenderClass();
    FinalRenderFixture::TearDown();
  }

  static GlintworkViewportRenderer* Instance(BaseDraw* view)
  {
    return dynamic_cast<GlintworkViewportRenderer*>(hostsim::GetRenderInstance(view));
  }
};

// The user picks the render class: the host makes the renderer at the next redraw, redraw events of
// its timer keep redrawing the view, and the image the view shows - the composite drawn through the
// draw port and read back - is the final frame of the same document in colour and depth. Handing the
// view back to the host's own class frees the renderer at the next redraw and ends its job.
TEST_F(ViewportHostTest, ViewShowsTheFinalFrameInColourAndDepthAndTheClassChoiceMakesAndFreesTheRenderer)
{
  DocumentInViews viewed;
  hostsim::DocBuilder& doc = viewed.doc;
  BaseDraw* view = OpenDocumentView(doc);
  ASSERT_TRUE(view);
  EXPECT_EQ(hostsim::GetViews(doc.GetDocument().get()), std::vector<BaseDraw*>{view});
  EXPECT_EQ(doc.GetDocument()->GetActiveBaseDraw(), view);
  HostFrame frame;
  RenderHostDocument(doc, FindVideoPost(doc.GetDocument().get(), GLINTWORK_VIDEOPOST_ID), frame);
  ASSERT_FALSE(HasFatalFailure());
  view->GetDrawPort().SetFragCoordOrigin(1);

  // The host's own class draws nothing of ours.
  const Int made = hostsim::GetRenderInstancesMade(), freed = hostsim::GetRenderInstancesFreed();
  ASSERT_TRUE(hostsim::RedrawView(view).IsSuccess());
  EXPECT_EQ(Instance(view), nullptr);
  EXPECT_EQ(hostsim::GetRenderInstancesMade(), made);

  const size_t jobs = _manager->GetRenderer().GetJobCount();
  view->SetRenderClass(RENDERCLASS_GPU);
  ASSERT_TRUE(hostsim::RedrawView(view).IsSuccess());
  GlintworkViewportRenderer* renderer = Instance(view);
  ASSERT_TRUE(renderer);
  EXPECT_EQ(hostsim::GetRenderInstancesMade(), made + 1);
  EXPECT_TRUE(renderer->IsInitialized());
  EXPECT_EQ(_manager->GetRenderer().GetJobCount(), jobs + 1);

  // The renderer's redraw timer posts redraw events; the host's main loop redraws the view.
  const Int redraws = hostsim::GetRedrawCount(view);
  ASSERT_TRUE(WaitWithMainLoop([&] { return hostsim::GetRedrawCount(view) >= redraws + 3; }));
  ASSERT_TRUE(WaitWithMainLoop([&] { return renderer->GetIterationCount() >= VIEWPORT_ITERATIONS; }));
  ASSERT_TRUE(hostsim::RedrawView(view).IsSuccess());
  EXPECT_EQ(Instance(view), renderer);  // the same instance, redraw after redraw

  // Colour: what the composite drew is the final frame; what the view shows is that through the
  // draw port's post effects (the display conversion), the final frame shown the same way.
  const DrawPort& port = view->GetDrawPort();
  ASSERT_EQ(port.GetTargetWidth(), FRAME_SIZE);
  Result<std::vector<Float32>> drawn = port.ReadColor(false);
  ASSERT_TRUE(drawn.IsSuccess());
  const Vec3 mean = ExpectColourBlocksMatch(std::vector<float>(drawn.GetValue().begin(), drawn.GetValue().end()), frame.colour);
  EXPECT_GT((mean[0] + mean[1] + mean[2]) / 3, 0.05);
  Result<std::vector<Float32>> shown = port.ReadColor();
  ASSERT_TRUE(shown.IsSuccess());
  std::vector<float> finalShown = frame.colour;
  for (const DrawPortPostEffectRef& effect : port.GetPostEffectList())
    ASSERT_TRUE(effect->Apply(finalShown.data(), static_cast<Int>(finalShown.size() / 4)));
  ExpectColourBlocksMatch(std::vector<float>(shown.GetValue().begin(), shown.GetValue().end()), finalShown);

  // Depth: the final frame's depth (metres in front of the camera) through the view's projection
  // (vectors as rows, the camera looking down -z), as window depth 0 .. 1, nudged by the composite's
  // small shift toward the back; nothing hit stays at the far end.
  const DrawPortMatrix* projection = port.GetViewMatrix(0);
  ASSERT_TRUE(projection);
  const std::vector<Float32> depth = port.ReadDepth();
  ASSERT_EQ(depth.size(), static_cast<size_t>(FRAME_SIZE * FRAME_SIZE));
  size_t hits = 0;
  for (size_t i = 0; i < depth.size(); ++i)
  {
    const Float64 metres = frame.depth[i * 4];
    if (!(metres > 0))
    {
      EXPECT_EQ(depth[i], 1.0f) << "pixel " << i;
      continue;
    }
    const Float64 z = -100.0 * metres;  // host units, in front of the camera
    const Float64 clipZ = z * (*projection)[10] + (*projection)[14];
    const Float64 clipW = z * (*projection)[11] + (*projection)[15];
    const Float64 window = std::min(1.0, (clipZ / clipW + 1) / 2 + 1e-5);
    EXPECT_NEAR(depth[i], window, 1e-5) << "pixel " << i;
    ++hits;
  }
  EXPECT_GT(hits, depth.size() / 2);

  // Back to the host's own class: freed at the next redraw, its job ended.
  view->SetRenderClass(RENDERCLASS_HOST);
  ASSERT_TRUE(hostsim::RedrawView(view).IsSuccess());
  EXPECT_EQ(Instance(view), nullptr);
  EXPECT_EQ(hostsim::GetRenderInstancesFreed(), freed + 1);
  EXPECT_EQ(_manager->GetRenderer().GetJobCount(), jobs);
}

// A view closed while its renderer renders: the renderer is told and freed, its job stopped.
TEST_F(ViewportHostTest, ClosingAViewFreesItsRendererAndEndsItsJob)
{
  DocumentInViews viewed;
  hostsim::DocBuilder& doc = viewed.doc;
  BaseDraw* view = OpenDocumentView(doc);
  ASSERT_TRUE(view);
  const size_t jobs = _manager->GetRenderer().GetJobCount();
  const Int freed = hostsim::GetRenderInstancesFreed();
  view->SetRenderClass(RENDERCLASS_GPU);
  ASSERT_TRUE(hostsim::RedrawView(view).IsSuccess());
  ASSERT_TRUE(Instance(view) && Instance(view)->IsInitialized());
  EXPECT_EQ(_manager->GetRenderer().GetJobCount(), jobs + 1);
  hostsim::CloseView(view);
  EXPECT_TRUE(hostsim::GetViews(doc.GetDocument().get()).empty());
  EXPECT_EQ(doc.GetDocument()->GetActiveBaseDraw(), nullptr);
  EXPECT_EQ(hostsim::GetRenderInstancesFreed(), freed + 1);
  EXPECT_EQ(_manager->GetRenderer().GetJobCount(), jobs);
  // Redraw events for it after it went make nothing.
  const Int made = hostsim::GetRenderInstancesMade();
  PostEvent(hostsim::EVENT_VIEW_REDRAW, reinterpret_cast<Int64>(view), 0);
  PostEvent(hostsim::EVENT_VIEW_REDRAW, 0, 0);
  (void)hostsim::ProcessMainThreadJobs();
  EXPECT_EQ(hostsim::GetRenderInstancesMade(), made);
  EXPECT_EQ(_manager->GetRenderer().GetJobCount(), jobs);
}

// The overlay pass takes its redraw helper from the host's class registry, once, and hands it its
// configuration as values; the draw port receives them with the helper's draw. Without the class in
// the registry the pass is the redraw's error, and a spherical camera's display options come back.
TEST_F(ViewportHostTest, OverlayHelperComesFromTheRegistryAndItsSettingsReachTheDrawPort)
{
  {
    DocumentInViews viewed;
    BaseDraw* view = OpenDocumentView(viewed.doc);
    ASSERT_TRUE(view);
    view->GetSceneCamera()->SetParameter(1160, Data(true));  // spherical
    view->GetParameters().SetInt32(3023, 1);
    RedrawHelperClass host = *RedrawHelperRegistry().Find(Id(REDRAWHELPER_DEFAULT_CLASS));
    RedrawHelperRegistry().Erase(Id(REDRAWHELPER_DEFAULT_CLASS));
    view->SetRenderClass(RENDERCLASS_GPU);
    const Result<void> r = hostsim::RedrawView(view);
    ASSERT_TRUE(RedrawHelperRegistry().Insert(Id(REDRAWHELPER_DEFAULT_CLASS), host));
    ASSERT_TRUE(r.IsError());
    EXPECT_EQ(r.GetError().GetMessage(), "No redraw helper class " + String(REDRAWHELPER_DEFAULT_CLASS));
    ASSERT_TRUE(Instance(view));
    EXPECT_FALSE(Instance(view)->GetRedrawHelper());
    EXPECT_EQ(view->GetParameters().GetInt32(3023, -1), 1);
    EXPECT_EQ(view->GetParameters().GetInt32(3026, -1), 0);
  }

  struct CountingHelper : DrawPortRedrawHelper
  {
  };
  static std::atomic<Int> helpersMade{0};
  helpersMade = 0;
  struct RegistryEntry
  {
    RegistryEntry()
    {
      RedrawHelperRegistry().Erase(Id(REDRAWHELPER_DEFAULT_CLASS));
      EXPECT_TRUE(RedrawHelperRegistry().Insert(Id(REDRAWHELPER_DEFAULT_CLASS), [] {
        ++helpersMade;
        return DrawPortRedrawHelperRef(std::make_shared<CountingHelper>());
      }));
    }
    ~RegistryEntry()
    {
      RedrawHelperRegistry().Erase(Id(REDRAWHELPER_DEFAULT_CLASS));
      (void)RedrawHelperRegistry().Insert(Id(REDRAWHELPER_DEFAULT_CLASS),
                                          [] { return std::make_shared<DrawPortRedrawHelper>(); });
    }
  } entry;

  DocumentInViews viewed;
  hostsim::DocBuilder& doc = viewed.doc;
  BaseDraw* view = OpenDocumentView(doc);
  ASSERT_TRUE(view);
  view->SetRenderClass(RENDERCLASS_GPU);
  ASSERT_TRUE(hostsim::RedrawView(view).IsSuccess());
  ASSERT_TRUE(hostsim::RedrawView(view).IsSuccess());
  GlintworkViewportRenderer* renderer = Instance(view);
  ASSERT_TRUE(renderer && renderer->GetRedrawHelper());
  EXPECT_EQ(helpersMade.load(), 1);  // made on first use, reused by the second pass
  EXPECT_TRUE(dynamic_cast<const CountingHelper*>(renderer->GetRedrawHelper()));
  const DrawPortRedrawHelper& helper = *renderer->GetRedrawHelper();
  EXPECT_EQ(helper.GetDrawPort(), &view->GetDrawPort());
  EXPECT_EQ(helper.GetContext(), view->GetDrawPort().GetContext());
  EXPECT_EQ(helper.GetDrawPass(), DRAWPASS_OVERLAY);
  EXPECT_EQ(helper.GetDrawCount(), 2);
  EXPECT_EQ(helper.GetResetCount(), 2);

  // World projection: the view matrix, then the projection, as the draw port holds them.
  const DrawPortMatrix* projection = view->GetDrawPort().GetViewMatrix(0);
  const DrawPortMatrix* world = view->GetDrawPort().GetViewMatrix(1);
  ASSERT_TRUE(projection && world && helper.GetProjectionMatrixWorld());
  for (size_t r = 0; r < 4; ++r)
    for (size_t c = 0; c < 4; ++c)
    {
      Float64 expected = 0;
      for (size_t k = 0; k < 4; ++k)
        expected += (*world)[r * 4 + k] * (*projection)[k * 4 + c];
      EXPECT_DOUBLE_EQ((*helper.GetProjectionMatrixWorld())[r * 4 + c], expected);
    }

  // The helper's draw as the draw port received it.
  const DrawPortDrawCall* overlay = nullptr;
  for (const DrawPortDrawCall& call : view->GetDrawPort().GetDrawCalls())
    if (call.overlay)
      overlay = &call;
  ASSERT_TRUE(overlay);
  EXPECT_EQ(overlay->overlay->alpha, 1.0);
  EXPECT_EQ(overlay->overlay->depthTestMode, 4);
  EXPECT_EQ(overlay->overlay->cullMode, 0);
  EXPECT_EQ(overlay->overlay->lineWidth, 1.0);
  EXPECT_FALSE(overlay->overlay->xRay);
  // The view's colour management: the overlays' colours take the viewport's transform.
  EXPECT_TRUE(overlay->overlay->allowColorTransformation);
  const Vec3 grey{{0.25, 0.5, 0.75}};
  for (size_t c = 0; c < 3; ++c)
    EXPECT_EQ(helper.TransformColor(grey, 2)[c], renderer->TransformColor(grey, 2)[c]);
  EXPECT_NE(helper.TransformColor(grey, 2)[0], grey[0]);
  ASSERT_FALSE(overlay->overlayLines.empty());
  EXPECT_EQ(overlay->overlayLines.front(), "prepare " + doc.GetDocument()->GetName());
}

// The kernels compile in the background: the redraw shows message 10058 and hands the view back to
// the host's own class, without a render job; the host frees the renderer at the next redraw.
TEST_F(ViewportHostTest, WhileKernelsCompileTheViewportShowsTheMessageAndHandsTheViewBack)
{
  NodeRegistration nodes;
  ASSERT_TRUE(nodes.ok);
  const DeviceList saved = GetDevices();
  SetDevices({TestGpuEntry(VLM_CREATION_FLAGS_ENABLE_CPU), CpuEntry()});
  hostsim::SetHostInfo(HOST_INFO_FORBID_GUI, 0);
  struct Restore
  {
    ContextManagerRef manager;
    DeviceList devices;
    ~Restore()
    {
      manager->StopKernelCompilation();
      (void)hostsim::ProcessMainThreadJobs();
      SetDevices(devices);
      hostsim::SetHostInfo(HOST_INFO_FORBID_GUI, 1);
    }
  } restore{_manager, saved};

  DocumentInViews viewed;
  hostsim::DocBuilder& doc = viewed.doc;
  BaseDraw* view = OpenDocumentView(doc);
  ASSERT_TRUE(view);
  const size_t jobs = _manager->GetRenderer().GetJobCount();
  const Int freed = hostsim::GetRenderInstancesFreed();
  std::shared_ptr<PreviewSceneCache> cache = GetPreviewSceneCache();
  ASSERT_TRUE(cache);
  {
    // The compilation is held inside its first preview.
    ScopedLock<Spinlock> hold(cache->GetLock());
    ASSERT_TRUE(_manager->StartKernelCompilation(true));
    ASSERT_TRUE(_manager->IsCompilingKernels());
    view->SetRenderClass(RENDERCLASS_GPU);
    ASSERT_TRUE(hostsim::RedrawView(view).IsSuccess());
    (void)hostsim::ProcessMainThreadJobs();
    ASSERT_FALSE(LoadResourceString(10058).empty());
    const std::vector<String> shown = hostsim::GetShownMessages();
    EXPECT_NE(std::find(shown.begin(), shown.end(), LoadResourceString(10058)), shown.end());
    EXPECT_EQ(view->GetRenderClass(), RENDERCLASS_HOST);
    GlintworkViewportRenderer* renderer = Instance(view);
    ASSERT_TRUE(renderer);  // freed at the next redraw, not inside its own
    EXPECT_FALSE(renderer->IsEnabled());
    EXPECT_FALSE(renderer->IsInitialized());
    EXPECT_EQ(renderer->GetRenderJobId(), -1);
    EXPECT_EQ(_manager->GetRenderer().GetJobCount(), jobs);
    ASSERT_TRUE(hostsim::RedrawView(view).IsSuccess());
    EXPECT_EQ(Instance(view), nullptr);
    EXPECT_EQ(hostsim::GetRenderInstancesFreed(), freed + 1);
  }
}

}  // namespace
}  // namespace glintwork_test
