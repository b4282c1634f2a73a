// A sphere primitive with its implicit switch on (as it comes) and a displacer below it, on the
// CPU path and on the OpenCL runtime's device as GPU 0: its final frame and its viewport against
// the final frame of the same sphere with the switch off, whose polygon cache the host deforms; the
// displacer switched off, on and edited in a running viewport; a sphere without deformer. A table
// of deformers switched off or deleted below a polygon object, below a sphere with its switch off
// and below a sphere shown by an instance and a multi-instance (and one switched on below the
// polygon object), in a running viewport and between two final frames, against the document built
// so. Two views of one document that stop at their iteration limit against one view alone, and two
// views of one document after edits that the first view's redraw takes over, against one view alone.
#include "FinalRenderSupport.h"

#include "sceneresources/implicit_node.h"
#include "viewport_render/viewportrenderer.h"

#include <hostsim/docbuilder.h>
#include <hostsim/testing.h>
#include <hostsim/views.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <utility>

using namespace brevix;
using namespace brevix::glintwork;

namespace glintwork_test
{
namespace
{

// Renderer settings: the document's own device boxes, GPU 0 and the CPU for final frames and for the
// viewport.
constexpr Int32 SET_OWN_DEVICES = 8103;
constexpr Int32 SET_GPU0_FINAL = 8000;
constexpr Int32 SET_GPU0_VIEWPORT = 8050;
constexpr Int32 SET_CPU_FINAL = 8100;
constexpr Int32 SET_CPU_VIEWPORT = 8101;

enum class Device
{
  CPU,
  OPENCL,
};

const char* Name(Device device) { return device == Device::CPU ? "CPU" : "OpenCL"; }

// The sphere of radius 55 beside the cube, and the displacer below it.
struct SphereSetup
{
  bool implicitSwitch = true;
  bool displacer = true;
  bool displacerEnabled = true;
  Float64 height = 25;
  // The displacer goes below the document's polygon cube instead of the sphere.
  bool displaceCube = false;
  // An instance of the sphere to the right of the cube and a multi-instance of it in front of both.
  bool instanced = false;
};

class ImplicitSphereRenderTest : public FinalRenderFixture, public ::testing::WithParamInterface<Device>
{
protected:
  void SetUp() override
  {
    FinalRenderFixture::SetUp();
    ASSERT_TRUE(RegisterViewportRenderClass().IsSuccess());
    // The device list as the manager builds it with an OpenCL runtime: its first device, then the CPU.
    _savedDevices = GetDevices();
    SetDevices({TestGpuEntry(VLM_CREATION_FLAGS_ENABLE_GPU0), CpuEntry()});
  }
  void TearDown() override
  {
    hostsim::CloseAllViews();
    (void)hostsim::ProcessMainThreadJobs();
    UnregisterViewportRenderClass();
    FinalRenderFixture::TearDown();
    SetDevices(_savedDevices);
  }

  static GlintworkViewportRenderer* Instance(BaseDraw* view)
  {
    return dynamic_cast<GlintworkViewportRenderer*>(hostsim::GetRenderInstance(view));
  }

  // The end-to-end document of a view (see OpenDocumentView) rendering on the test's device, with the
  // sphere; the host has evaluated it.
  BaseDraw* OpenSphereView(DocumentInViews& viewed, const SphereSetup& setup)
  {
    BaseDraw* view = OpenDocumentView(viewed.doc);
    if (!view)
      return nullptr;
    BaseDocument* doc = viewed.doc.GetDocument().get();
    RenderOnTheTestsDevice(doc);
    BaseContainer params;
    params.SetFloat(PRIM_SPHERE_RADIUS, 55.0);
    params.SetInt32(PRIM_SPHERE_SEGMENTS, 24);
    if (!setup.implicitSwitch)
      params.SetBool(IMPLICIT_SWITCH, false);
    _sphere = viewed.doc.AddPrimitive(TYPE_SPHERE, "sphere", params, MatrixMove(Vec3{{-140, 75, -40}}));
    _sphere->SetInfo(_sphere->GetInfo() | 2);  // shown in the view, as the view's other objects
    if (setup.instanced)
    {
      BaseObject* instance = viewed.doc.AddInstance(_sphere, MatrixMove(Vec3{{140, 75, -40}}));
      BaseObject* multi = viewed.doc.AddInstance(_sphere);
      hostsim::MultiInstanceData copies;
      copies.enabled = true;
      copies.count = 2;
      copies.matrices = {MatrixMove(Vec3{{-60, 40, -160}}), MatrixMove(Vec3{{60, 40, -160}})};
      hostsim::SetMultiInstanceData(*multi, copies);
      for (BaseObject* op : {instance, multi})
        op->SetInfo(op->GetInfo() | 2);
    }
    _cube = nullptr;
    for (BaseObject* op : doc->GetAllObjects())
      if (op->GetName() == "cube")
        _cube = op;
    EXPECT_TRUE(_cube);
    _displacer = nullptr;
    if (setup.displacer)
    {
      std::shared_ptr<BaseObject> displacer = AllocObject(TYPE_DISPLACER);
      displacer->SetParameter(DISPLACER_HEIGHT, Data(setup.height));
      displacer->SetEnabled(setup.displacerEnabled);
      _displacer = displacer.get();
      EXPECT_TRUE((setup.displaceCube ? _cube : _sphere)->InsertUnderLast(displacer));
    }
    doc->ExecutePasses();
    return view;
  }

  // The document renders its final frames and its viewports on the test's device.
  void RenderOnTheTestsDevice(BaseDocument* doc)
  {
    VideoPostNode* settings = FindVideoPost(doc, GLINTWORK_VIDEOPOST_ID);
    ASSERT_TRUE(settings);
    const bool gpu = GetParam() == Device::OPENCL;
    settings->SetParameter(SET_OWN_DEVICES, Data(true));
    settings->SetParameter(SET_GPU0_FINAL, Data(gpu));
    settings->SetParameter(SET_GPU0_VIEWPORT, Data(gpu));
    settings->SetParameter(SET_CPU_FINAL, Data(!gpu));
    settings->SetParameter(SET_CPU_VIEWPORT, Data(!gpu));
  }

  // The polygon object the host deforms with the displacer of the set-up: the cube itself, or the
  // polygons the sphere generates.
  BaseObject* DeformedByTheDisplacer(const SphereSetup& setup) const
  {
    return setup.displaceCube ? _cube : _sphere ? _sphere->GetCache() : nullptr;
  }

  // The final frame of a fresh document with the sphere as set up, on the test's device.
  void RenderFresh(const SphereSetup& setup, HostFrame& frame)
  {
    DocumentInViews viewed;
    ASSERT_TRUE(OpenSphereView(viewed, setup));
    RenderFrame(viewed, frame);
  }

  // The final frame of the document as it stands now, on the test's device. A render in the
  // document itself (not in a copy) keeps its scene for the next render of the document.
  void RenderFrame(DocumentInViews& viewed, HostFrame& frame, Int32 renderFlags = RENDERFLAGS_EXTERNAL)
  {
    BaseDocument* doc = viewed.doc.GetDocument().get();
    RenderHostDocument(viewed.doc, FindVideoPost(doc, GLINTWORK_VIDEOPOST_ID), frame, renderFlags);
    ExpectRenderedOnTheDevice(doc);
  }

  // The last render context made for the document was made for the test's device: it marks the
  // devices it uses in the document's plug-in container (GPU 0 at 1007, the CPU at 2000).
  void ExpectRenderedOnTheDevice(BaseDocument* doc)
  {
    const BaseContainer* used = doc->GetData().GetContainer(PLUGIN_SETTINGS_ID);
    ASSERT_TRUE(used);
    const bool gpu = GetParam() == Device::OPENCL;
    EXPECT_EQ(used->GetBool(1007), gpu);
    EXPECT_EQ(used->GetBool(2000), !gpu);
  }

  // The viewport's image once it has rendered VIEWPORT_ITERATIONS passes since its last restart.
  std::vector<float> ViewportImage(BaseDraw* view)
  {
    GlintworkViewportRenderer* renderer = Instance(view);
    EXPECT_TRUE(renderer);
    if (!renderer)
      return {};
    EXPECT_TRUE(WaitWithMainLoop([&] { return renderer->GetIterationCount() >= VIEWPORT_ITERATIONS; }));
    EXPECT_TRUE(hostsim::RedrawView(view).IsSuccess());
    Result<std::vector<Float32>> drawn = view->GetDrawPort().ReadColor(false);
    EXPECT_TRUE(drawn.IsSuccess());
    return drawn.IsSuccess() ? std::vector<float>(drawn.GetValue().begin(), drawn.GetValue().end()) : std::vector<float>{};
  }

  // An edit of the document between redraws, as the user makes it on the host's main thread: the
  // host evaluates the document after it, and the next redraw takes it over.
  template <typename F>
  void Edit(BaseDraw* view, BaseDocument* doc, F edit)
  {
    ASSERT_TRUE(hostsim::RedrawView(view).IsSuccess());  // the redraws queued before have run
    const Int restarts = Instance(view)->GetRestartCount();
    edit();
    doc->ExecutePasses();
    ASSERT_TRUE(hostsim::RedrawView(view).IsSuccess());
    EXPECT_GT(Instance(view)->GetRestartCount(), restarts) << "the edit restarts the render";
  }

  // The views of the document switched to this render class and redrawn once each: every view has
  // its renderer, rendering on the test's device.
  void StartRendering(const std::vector<BaseDraw*>& views, BaseDocument* doc)
  {
    for (BaseDraw* view : views)
      view->SetRenderClass(RENDERCLASS_GPU);
    for (BaseDraw* view : views)
    {
      EXPECT_TRUE(hostsim::RedrawView(view).IsSuccess());
      EXPECT_TRUE(Instance(view) && Instance(view)->IsInitialized());
    }
    ExpectRenderedOnTheDevice(doc);
  }

  // The view's image once it has reached its iteration limit and its job is paused.
  std::vector<float> SettledImage(BaseDraw* view)
  {
    GlintworkViewportRenderer* renderer = Instance(view);
    EXPECT_TRUE(renderer);
    if (!renderer)
      return {};
    EXPECT_TRUE(WaitWithMainLoop([&] { return renderer->IsLimitReached(); }));
    EXPECT_TRUE(hostsim::RedrawView(view).IsSuccess());
    Result<std::vector<Float32>> drawn = view->GetDrawPort().ReadColor(false);
    EXPECT_TRUE(drawn.IsSuccess());
    return drawn.IsSuccess() ? std::vector<float>(drawn.GetValue().begin(), drawn.GetValue().end()) : std::vector<float>{};
  }

  DeviceList _savedDevices;
  BaseObject* _sphere = nullptr;
  BaseObject* _cube = nullptr;
  BaseObject* _displacer = nullptr;
};

// Reports how far a render lies from its reference, and expects it within the noise.
void ExpectBlocksMatch(const char* what, const std::vector<float>& colour, const std::vector<float>& expected)
{
  ASSERT_EQ(colour.size(), expected.size()) << what;
  const BlockDifference d = CompareColourBlocks(colour, expected);
  std::printf("[ figures  ] %s: %d of %d blocks apart, largest block %.3f of the image mean, %d values bit-equal\n",
              what, d.blocksApart, (FRAME_SIZE / 8) * (FRAME_SIZE / 8), d.largestShare, d.bitEqualValues);
  ExpectColourBlocksMatch(colour, expected);
}

// The implicit sphere with an enabled displacer renders as its deformed polygon cache does with the
// switch off; the displacer shows (the plain sphere differs). The displacer switched off between
// final frames of one document, or in a running viewport, gives the plain sphere; switched on again
// with another height, or edited, the sphere so deformed.
TEST_P(ImplicitSphereRenderTest, DeformedSphereRendersLikeItsDeformedCacheInFramesAndInTheViewport)
{
  SphereSetup displaced, polygonal, plain, higherPolygonal;
  polygonal.implicitSwitch = false;
  plain.displacer = false;
  higherPolygonal.implicitSwitch = false;
  higherPolygonal.height = 40;

  HostFrame polygonalFrame, plainFrame, higherFrame, frame;
  RenderFresh(polygonal, polygonalFrame);
  RenderFresh(plain, plainFrame);
  RenderFresh(higherPolygonal, higherFrame);
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_GT(CompareColourBlocks(plainFrame.colour, polygonalFrame.colour).blocksApart, 0) << "the displacer shows";
  EXPECT_GT(CompareColourBlocks(higherFrame.colour, polygonalFrame.colour).blocksApart, 0) << "the height shows";
  const String device = Name(GetParam());

  // Final frames of one document, edited between them (the scene of the first render kept).
  {
    DocumentInViews framed;
    ASSERT_TRUE(OpenSphereView(framed, displaced));
    BaseObject* displacer = _displacer;
    RenderFrame(framed, frame);
    ExpectBlocksMatch((device + " final frame, implicit displaced vs switch off").c_str(), frame.colour,
                      polygonalFrame.colour);
    displacer->SetEnabled(false);
    RenderFrame(framed, frame);
    ExpectBlocksMatch((device + " final frame, displacer off vs plain sphere").c_str(), frame.colour, plainFrame.colour);
    displacer->SetParameter(DISPLACER_HEIGHT, Data(40.0));
    displacer->SetEnabled(true);
    RenderFrame(framed, frame);
    ExpectBlocksMatch((device + " final frame, displacer on at 40 vs switch off").c_str(), frame.colour,
                      higherFrame.colour);
  }

  DocumentInViews viewed;
  BaseDraw* view = OpenSphereView(viewed, displaced);
  ASSERT_TRUE(view);
  BaseDocument* doc = viewed.doc.GetDocument().get();
  view->SetRenderClass(RENDERCLASS_GPU);
  ASSERT_TRUE(hostsim::RedrawView(view).IsSuccess());
  ASSERT_TRUE(Instance(view) && Instance(view)->IsInitialized());
  ExpectRenderedOnTheDevice(doc);
  ExpectBlocksMatch((device + " viewport, implicit displaced vs switch off").c_str(), ViewportImage(view),
                    polygonalFrame.colour);

  Edit(view, doc, [&] { _displacer->SetEnabled(false); });
  ExpectBlocksMatch((device + " viewport, displacer off vs plain sphere").c_str(), ViewportImage(view), plainFrame.colour);

  Edit(view, doc, [&] {
    _displacer->SetParameter(DISPLACER_HEIGHT, Data(40.0));
    _displacer->SetEnabled(true);
  });
  ExpectBlocksMatch((device + " viewport, displacer on at 40 vs switch off").c_str(), ViewportImage(view),
                    higherFrame.colour);

  Edit(view, doc, [&] { _displacer->SetParameter(DISPLACER_HEIGHT, Data(25.0)); });
  ExpectBlocksMatch((device + " viewport, displacer edited to 25 vs switch off").c_str(), ViewportImage(view),
                    polygonalFrame.colour);
}

// A deformer edit: the displacer switched off or deleted, or switched on.
enum class DeformerEdit
{
  SWITCHED_OFF,
  DELETED,
  SWITCHED_ON,
};

struct DeformerRow
{
  const char* name;
  SphereSetup setup;  // as the document starts
  DeformerEdit edit;
};

SphereSetup Edited(SphereSetup setup, DeformerEdit edit)
{
  if (edit == DeformerEdit::SWITCHED_OFF)
    setup.displacerEnabled = false;
  else if (edit == DeformerEdit::DELETED)
    setup.displacer = false;
  else
    setup.displacerEnabled = true;
  return setup;
}

// Switched on, the displacer shrinks the cube (the cube's faces wind so that its height moves them
// inwards), so that the cube undeformed would show around the deformed one.
const DeformerRow DEFORMER_ROWS[] = {
  {"polygon cube, displacer on", {true, true, false, 25, true, false}, DeformerEdit::SWITCHED_ON},
  {"polygon cube, displacer off", {true, true, true, 25, true, false}, DeformerEdit::SWITCHED_OFF},
  {"polygon cube, displacer deleted", {true, true, true, 25, true, false}, DeformerEdit::DELETED},
  {"sphere switch off, displacer off", {false, true, true, 25, false, false}, DeformerEdit::SWITCHED_OFF},
  {"sphere switch off, displacer deleted", {false, true, true, 25, false, false}, DeformerEdit::DELETED},
  {"instanced sphere, displacer off", {false, true, true, 25, false, true}, DeformerEdit::SWITCHED_OFF},
  {"instanced sphere, displacer deleted", {false, true, true, 25, false, true}, DeformerEdit::DELETED},
};

// A polygon object the host stops deforming (its deformer switched off or deleted) renders as it
// does undeformed in a document built so, and one it starts deforming as it does deformed: in a
// running viewport and in the next final frame of the document. The host's evaluation makes the
// deformed cache and takes it away again.
TEST_P(ImplicitSphereRenderTest, ObjectWhoseDeformerGoesOrComesRendersAsTheDocumentBuiltSo)
{
  const String device = Name(GetParam());
  for (const DeformerRow& row : DEFORMER_ROWS)
  {
    SCOPED_TRACE(row.name);
    const SphereSetup edited = Edited(row.setup, row.edit);
    HostFrame fresh, freshInPlace, frame;
    {
      DocumentInViews built;
      ASSERT_TRUE(OpenSphereView(built, edited));
      RenderFrame(built, fresh);
      RenderFrame(built, freshInPlace, RENDERFLAGS_NODOCUMENTCLONE);
    }
    ASSERT_FALSE(HasFatalFailure());
    const bool deforms = row.edit == DeformerEdit::SWITCHED_ON;
    const auto edit = [&](BaseDocument* doc) {
      BaseObject* target = DeformedByTheDisplacer(row.setup);
      ASSERT_TRUE(target);
      ASSERT_EQ(target->GetDeformCache() != nullptr, !deforms) << "the host deforms the object before the edit";
      if (row.edit == DeformerEdit::DELETED)
        (void)_displacer->Remove();
      else
        _displacer->SetEnabled(deforms);
      _displacer = nullptr;
      doc->ExecutePasses();
      EXPECT_EQ(DeformedByTheDisplacer(row.setup)->GetDeformCache() != nullptr, deforms)
        << "the host deforms the object after the edit";
    };

    // Two final frames rendered in one document (the scene of the first kept), the edit between
    // them.
    {
      DocumentInViews framed;
      ASSERT_TRUE(OpenSphereView(framed, row.setup));
      BaseDocument* doc = framed.doc.GetDocument().get();
      RenderFrame(framed, frame, RENDERFLAGS_NODOCUMENTCLONE);
      EXPECT_GT(CompareColourBlocks(frame.colour, freshInPlace.colour).blocksApart, 0) << "the displacer shows";
      edit(doc);
      ASSERT_FALSE(HasFatalFailure());
      RenderFrame(framed, frame, RENDERFLAGS_NODOCUMENTCLONE);
      ExpectBlocksMatch((device + " second final frame, " + row.name).c_str(), frame.colour, freshInPlace.colour);
    }

    DocumentInViews viewed;
    BaseDraw* view = OpenSphereView(viewed, row.setup);
    ASSERT_TRUE(view);
    BaseDocument* doc = viewed.doc.GetDocument().get();
    view->SetRenderClass(RENDERCLASS_GPU);
    ASSERT_TRUE(hostsim::RedrawView(view).IsSuccess());
    ASSERT_TRUE(Instance(view) && Instance(view)->IsInitialized());
    EXPECT_GT(CompareColourBlocks(ViewportImage(view), fresh.colour).blocksApart, 0) << "the displacer shows";
    Edit(view, doc, [&] { edit(doc); });
    ExpectBlocksMatch((device + " viewport, " + row.name).c_str(), ViewportImage(view), fresh.colour);
    ASSERT_FALSE(HasFatalFailure());
  }
}

// Two views of one document share its render context, each stopping at the iteration limit: each
// view's image, once both have stopped, is the image one view alone stops at.
TEST_P(ImplicitSphereRenderTest, TwoViewsOfOneDocumentStopAtTheirLimitWithTheImageOfOneView)
{
  constexpr Int32 VIEWPORT_ITERATION_LIMIT = 2 * FRAME_ITERATIONS;
  const auto open = [&](DocumentInViews& viewed, size_t count) {
    std::vector<BaseDraw*> views;
    for (size_t i = 0; i < count; ++i)
      views.push_back(OpenDocumentView(viewed.doc));
    BaseDocument* doc = viewed.doc.GetDocument().get();
    RenderOnTheTestsDevice(doc);
    FindVideoPost(doc, GLINTWORK_VIDEOPOST_ID)->SetParameter(3005, Data(VIEWPORT_ITERATION_LIMIT));
    StartRendering(views, doc);
    return views;
  };
  std::vector<float> alone;
  {
    DocumentInViews one;
    std::vector<BaseDraw*> views = open(one, 1);
    ASSERT_FALSE(HasFatalFailure());
    alone = SettledImage(views[0]);
  }
  DocumentInViews two;
  std::vector<BaseDraw*> views = open(two, 2);
  ASSERT_FALSE(HasFatalFailure());
  // The host redraws both views until both have stopped.
  ASSERT_TRUE(WaitWithMainLoop([&] {
    for (BaseDraw* view : views)
      (void)hostsim::RedrawView(view);
    return Instance(views[0])->IsLimitReached() && Instance(views[1])->IsLimitReached();
  }));
  const String device = Name(GetParam());
  ExpectBlocksMatch((device + " first of two views at the limit vs one view").c_str(), SettledImage(views[0]), alone);
  ExpectBlocksMatch((device + " second of two views at the limit vs one view").c_str(), SettledImage(views[1]), alone);
}

// The image with each pixel replaced by the median of its 3 x 3 neighbourhood (per channel, the
// border pixels of their neighbours inside): single bright or dark pixels, in which any two renders
// differ, leave the block means alone.
std::vector<float> WithoutSinglePixelOutliers(const std::vector<float>& image)
{
  std::vector<float> out(image.size());
  for (Int32 y = 0; y < FRAME_SIZE; ++y)
    for (Int32 x = 0; x < FRAME_SIZE; ++x)
      for (size_t c = 0; c < 4; ++c)
      {
        std::vector<float> around;
        for (Int32 dy = -1; dy <= 1; ++dy)
          for (Int32 dx = -1; dx <= 1; ++dx)
            if (x + dx >= 0 && x + dx < FRAME_SIZE && y + dy >= 0 && y + dy < FRAME_SIZE)
              around.push_back(image[static_cast<size_t>(((y + dy) * FRAME_SIZE + x + dx) * 4) + c]);
        std::nth_element(around.begin(), around.begin() + static_cast<std::ptrdiff_t>(around.size() / 2), around.end());
        out[static_cast<size_t>((y * FRAME_SIZE + x) * 4) + c] = around[around.size() / 2];
      }
  return out;
}

// Edits of a document that two of its views show.
enum class SharedEdit
{
  LIGHT_INTENSITY,
  DISPLACER_ON,
  DISPLACER_DELETED,
};

// Two views of one document share its scene: an edit that the first view's redraw brings into the
// scene restarts the second view's render too, which then settles as one view of a document built
// in the edited state does. With the stop at the iteration limit (the second view had stopped
// before the edit) and without a limit (it renders on). The edits one after the other: the key
// light's intensity doubled, the displacer below the cube switched on, then deleted.
TEST_P(ImplicitSphereRenderTest, AnEditReachesEveryViewOfTheDocumentAsOneViewAloneShowsIt)
{
  constexpr Int32 ITERATIONS = 2 * FRAME_ITERATIONS;
  constexpr Int32 STOP_AT_LIMIT = 0, NO_LIMIT = 2;
  constexpr Float64 INTENSITY = 8;  // the light's: the edit doubles it
  const SphereSetup cube = DEFORMER_ROWS[0].setup;  // its displacer switched off
  SphereSetup displaced = cube;
  displaced.displacerEnabled = true;

  const auto light = [](BaseDocument* doc) -> BaseObject* {
    for (BaseObject* op : doc->GetAllObjects())
      if (op->GetType() == TYPE_LIGHT)
        return op;
    ADD_FAILURE() << "no light";
    return nullptr;
  };
  // Views of a document with the set-up, rendering with the stop mode.
  const auto open = [&](DocumentInViews& viewed, const SphereSetup& setup, Float64 intensity, Int32 stopMode,
                        size_t count) {
    std::vector<BaseDraw*> views{OpenSphereView(viewed, setup)};
    BaseDocument* doc = viewed.doc.GetDocument().get();
    while (views.size() < count)
      views.push_back(OpenDocumentView(viewed.doc));
    VideoPostNode* settings = FindVideoPost(doc, GLINTWORK_VIDEOPOST_ID);
    settings->SetParameter(3001, Data(stopMode));
    settings->SetParameter(3005, Data(ITERATIONS));
    if (BaseObject* key = light(doc))
      key->SetParameter(hostsim::LIGHT_INTENSITY, Data(intensity));
    doc->ExecutePasses();
    StartRendering(views, doc);
    return views;
  };
  // The host redraws the views in turn until each has settled: stopped at its limit, or without a
  // limit rendered `passes` since its last restart. The first round of redraws runs in any case
  // (the one that takes an edit over).
  const auto settle = [&](const std::vector<BaseDraw*>& views, Int32 stopMode, Int32 passes) {
    bool first = true;
    EXPECT_TRUE(WaitWithMainLoop([&] {
      for (BaseDraw* view : views)
        (void)hostsim::RedrawView(view);
      if (std::exchange(first, false))
        return false;
      for (BaseDraw* view : views)
        if (stopMode == STOP_AT_LIMIT ? !Instance(view)->IsLimitReached()
                                      : Instance(view)->GetIterationCount() < passes)
          return false;
      return true;
    }));
  };
  const auto image = [&](BaseDraw* view) {
    EXPECT_TRUE(hostsim::RedrawView(view).IsSuccess());
    Result<std::vector<Float32>> drawn = view->GetDrawPort().ReadColor(false);
    EXPECT_TRUE(drawn.IsSuccess());
    return drawn.IsSuccess() ? WithoutSinglePixelOutliers(std::vector<float>(drawn.GetValue().begin(), drawn.GetValue().end()))
                             : std::vector<float>{};
  };

  // One view alone of a document built in the state after the edits.
  const auto alone = [&](const SphereSetup& setup) {
    DocumentInViews one;
    std::vector<BaseDraw*> views = open(one, setup, INTENSITY, STOP_AT_LIMIT, 1);
    settle(views, STOP_AT_LIMIT, ITERATIONS);
    return image(views[0]);
  };
  const std::vector<float> brighter = alone(cube), brighterDisplaced = alone(displaced);
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_GT(CompareColourBlocks(brighterDisplaced, brighter).blocksApart, 0) << "the displacer shows";

  const String device = Name(GetParam());
  for (Int32 stopMode : {STOP_AT_LIMIT, NO_LIMIT})
  {
    const String mode = stopMode == STOP_AT_LIMIT ? " stopping at the limit" : " without a limit";
    DocumentInViews two;
    std::vector<BaseDraw*> views = open(two, cube, INTENSITY / 2, stopMode, 2);
    ASSERT_FALSE(HasFatalFailure());
    BaseDocument* doc = two.doc.GetDocument().get();
    // Without a limit the views render well beyond the passes compared before the first edit, so
    // that a view still holding what it rendered before an edit shows it.
    settle(views, stopMode, 4 * ITERATIONS);
    for (SharedEdit edit : {SharedEdit::LIGHT_INTENSITY, SharedEdit::DISPLACER_ON, SharedEdit::DISPLACER_DELETED})
    {
      const char* what = edit == SharedEdit::LIGHT_INTENSITY ? ", light doubled"
                         : edit == SharedEdit::DISPLACER_ON  ? ", displacer on"
                                                             : ", displacer deleted";
      SCOPED_TRACE(device + mode + what);
      const std::vector<float>& expected = edit == SharedEdit::DISPLACER_ON ? brighterDisplaced : brighter;
      const std::vector<float> before = image(views[1]);
      // The edit as the user makes it on the host's main thread; the host evaluates the document.
      if (edit == SharedEdit::LIGHT_INTENSITY)
      {
        if (BaseObject* key = light(doc))
          key->SetParameter(hostsim::LIGHT_INTENSITY, Data(INTENSITY));
      }
      else if (edit == SharedEdit::DISPLACER_ON)
        _displacer->SetEnabled(true);
      else
        (void)_displacer->Remove();
      doc->ExecutePasses();
      EXPECT_GT(CompareColourBlocks(before, expected).blocksApart, 0) << "the edit shows";
      settle(views, stopMode, ITERATIONS);
      for (size_t v = 0; v < views.size(); ++v)
        ExpectBlocksMatch((device + (v == 0 ? " first" : " second") + " of two views" + mode + what + " vs one view").c_str(),
                          image(views[v]), expected);
      ASSERT_FALSE(HasFatalFailure());
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Devices, ImplicitSphereRenderTest, ::testing::Values(Device::CPU, Device::OPENCL),
                         [](const ::testing::TestParamInfo<Device>& info) { return String(Name(info.param)); });

}  // namespace
}  // namespace glintwork_test
