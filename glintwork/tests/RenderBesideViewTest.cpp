// Renders started beside a running view of a document, each on a host thread of its own: a final
// frame of a copy of the document (as the host renders what the user sees) and a material preview,
// again and again while the view is redrawn. In the concurrency label, so that the thread
// sanitizer watches what the view's redraws share with the renders: the document's containers,
// which the copy took over, and the engine's one log folder, which every new context sets.
#include "LifecycleSupport.h"
#include "NodeMaterialSupport.h"

#include "nodematerial/previews/previewprovider.h"

#include <hostsim/testing.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace glintwork_test
{
namespace
{

constexpr int COPY_ROUNDS = 6;
constexpr Int32 GRID = 100;

class RenderBesideViewTest : public LifecycleFixture
{
protected:
  static void SetUpTestSuite()
  {
    LifecycleFixture::SetUpTestSuite();
    // The preview scenes lie in the host's application folder.
    hostsim::SetFolder(FolderKind::APPLICATION, Url::FromPath(GLINTWORK_HOST_APPLICATION_DIR));
  }
  static void TearDownTestSuite()
  {
    ReleasePreviewSceneCache();
    LifecycleFixture::TearDownTestSuite();
  }
  void SetUp() override
  {
    LifecycleFixture::SetUp();
    _savedPreviewIterations = g_vlmPreviewIterations;
    g_vlmPreviewIterations = 2;
  }
  void TearDown() override
  {
    g_vlmPreviewIterations = _savedPreviewIterations;
    LifecycleFixture::TearDown();
  }

  Int64 _savedPreviewIterations = 25;
};

// A material preview of a red matte surface through the plug-in's preview provider, run until its
// output is final; an empty text when it rendered, else what failed.
String RenderMaterialPreview(const NodeGraph& graph)
{
  DataDictionary request;
  Result<Data> size = MakePreviewSize(8, 8);
  if (!size || !request.Set(Id(PREVIEWREQUEST_TEXTURESIZE), size.GetValue()) ||
      !request.Set(Id(PREVIEWREQUEST_SUBJECT), Data(String())))
    return "request";
  ScopedRequestGraph held(request);
  if (!held.Set(graph))
    return "request graph";
  GlintworkPreviewImageProvider provider;
  Result<void> r = provider.Initialize(request, 0);
  for (int i = 0; r && i < 100; ++i)
  {
    r = provider.ComputeIteration();
    if (!r)
      break;
    Result<PreviewOutput> output = provider.TakeOutput();
    if (!output)
      return output.GetError().ToString();
    if (output.GetValue().final)
      return output.GetValue().images.empty() ? "no image" : "";
  }
  return r ? String("never final") : r.GetError().ToString();
}

// The view renders on (no stop limit) and is redrawn on this thread, the host's drawing thread,
// which also makes each copy between two redraws; the copy's final frame and a material preview
// then start at once on two threads of their own while the redraws go on.
TEST_F(RenderBesideViewTest, FinalFramesOfTheDocumentsCopyAndMaterialPreviewsBesideARunningView)
{
  NodeRegistration nodes;
  ASSERT_TRUE(nodes.ok);
  NodeGraph graph = MakeDefaultGraph();
  SetPortValue(graph, "uber", "base.color", Color(0.9, 0.1, 0.1));

  ViewedDocument d;
  VideoPostNode* settings = Show(d);
  ASSERT_TRUE(settings);
  settings->SetParameter(3001, Data(Int32(2)));
  // A large mesh below the camera, behind it: the copy's scene pass reports its progress when it
  // reaches the mesh (the camera made the first node) and then converts the mesh for a while, so
  // that the view's redraws meet the copy's first report.
  std::vector<Vec3> points;
  std::vector<CPolygon> polygons;
  for (Int32 y = 0; y <= GRID; ++y)
    for (Int32 x = 0; x <= GRID; ++x)
      points.push_back(Vec3{{x * 2.0 - GRID, y * 2.0 - GRID, -1000.0}});
  for (Int32 y = 0; y < GRID; ++y)
    for (Int32 x = 0; x < GRID; ++x)
    {
      const Int32 i = y * (GRID + 1) + x;
      polygons.push_back(CPolygon{i, i + 1, i + GRID + 2, i + GRID + 1});
    }
  PolygonObject* grid = d.builder->AddPolygonObject("grid", points, polygons);
  BaseObject* camera = nullptr;
  for (BaseObject* op : d.Get()->GetAllObjects())
    if (op->GetType() == TYPE_CAMERA)
      camera = op;
  ASSERT_TRUE(grid && camera);
  ASSERT_TRUE(camera->InsertUnderLast(grid->Remove()));
  GlintworkViewportRenderer view;
  ASSERT_TRUE(Redraw(view, d).IsSuccess());
  ASSERT_TRUE(view.IsInitialized());

  for (int round = 0; round < COPY_ROUNDS; ++round)
  {
    std::shared_ptr<BaseDocument> copy = d.Get()->Clone();
    std::atomic<int> started{0};
    std::atomic<bool> framed{false}, previewed{false};
    Int32 result = -1;
    String previewFailure;
    hostsim::FinalRenderDriver::Options options;
    options.renderFlags = RENDERFLAGS_EXTERNAL;
    hostsim::FinalRenderDriver driver(options);
    const ProgressDisplay& display = driver.GetVolumeData().GetProgressDisplay();
    std::thread finalFrame([&] {
      started.fetch_add(1);
      while (started.load() < 2)
        std::this_thread::yield();
      result = driver.Render(*copy);
      framed = true;
    });
    std::thread preview([&] {
      started.fetch_add(1);
      while (started.load() < 2)
        std::this_thread::yield();
      previewFailure = RenderMaterialPreview(graph);
      previewed = true;
    });
    // The redraws begin once the frame's progress display shows its first line (its scene is being
    // translated), a little later each round (the host redraws on its timer, whenever that is), and
    // run at least once before the renders are waited for.
    while (display.GetText().empty() && !framed.load())
      std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::microseconds(250 * round));
    do
    {
      EXPECT_TRUE(Redraw(view, d).IsSuccess()) << round;
      EXPECT_TRUE(view.Draw(&d.view.GetDrawPort(), DRAWPASS_SHADED, 0, nullptr, &d.view).IsSuccess()) << round;
      (void)hostsim::ProcessMainThreadJobs();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    } while (!framed.load() || !previewed.load());
    finalFrame.join();
    preview.join();
    EXPECT_EQ(result, RENDER_RESULT_OK) << round;
    EXPECT_EQ(previewFailure, "") << round;
    ASSERT_TRUE(view.IsInitialized()) << round;
    // The copy's render wrote its status into the copy, not into the document the view shows.
    const BaseContainer* shown = copy->GetData().GetContainer(PLUGIN_SETTINGS_ID);
    ASSERT_TRUE(shown);
    EXPECT_NE(shown->GetString(1000), "") << round;
    copy.reset();
  }
  EXPECT_TRUE(view.ViewportClosed().IsSuccess());
  (void)hostsim::ProcessMainThreadJobs();
}

}  // namespace
}  // namespace glintwork_test
