// Translated scenes and the scene manager on the CPU path: the default environment without and with
// a visible light, the sweep of vanished objects and stop requests, statistics, one scene per key
// under concurrent requests, delayed destruction on the manual clock, clearing the delayed list while
// scenes are released, and a host document with a polygon object rendered through its scene, plain,
// through instances of it and with a red node material.
#include "ContextTestSupport.h"
#include "NodeMaterialSupport.h"
#include "SceneRenderSupport.h"

#include "core/camera.h"
#include "core/scene.h"
#include "sceneresources/implicit_node.h"
#include "sceneresources/light_node.h"
#include "sceneresources/polygon_node.h"
#include "sceneresources/sky_node.h"
#include "settingskeys.h"
#include "utility.h"

#include <stb_image_write.h>

#include <hostsim/docbuilder.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <cmath>
#include <thread>

using namespace brevix;
using namespace brevix::glintwork;

namespace glintwork_test
{
namespace
{

// A 2 x 2 m square (document units are centimetres) in the XY plane, facing -Z.
PolygonObject* AddSquare(hostsim::DocBuilder& doc, const String& name)
{
  return doc.AddPolygonObject(name, {Vec3{{-100, -100, 0}}, Vec3{{-100, 100, 0}}, Vec3{{100, 100, 0}}, Vec3{{100, -100, 0}}},
                              {CPolygon{0, 1, 2, 3}});
}

// The mesh of the object's polygon node, or null.
vlm_shape MeshOf(const Scene& scene, const BaseObject* object)
{
  auto node = std::dynamic_pointer_cast<PolygonNode>(scene.FindResource(object));
  return node ? node->GetShape() : nullptr;
}

// The linear motion the library holds for a shape.
Vec3 LinearMotion(vlm_shape shape)
{
  float linear[4] = {};
  EXPECT_EQ(vlmShapeGetInfo(shape, VLM_SHAPE_LINEAR_MOTION, sizeof(linear), linear, nullptr), VLM_SUCCESS);
  return Vec3{{linear[0], linear[1], linear[2]}};
}

// Marks a mesh with a motion a rebuilt mesh would not have; Marked tells whether it is still there.
void Mark(vlm_shape shape) { ASSERT_EQ(vlmShapeSetLinearMotion(shape, 1, 2, 3), VLM_SUCCESS); }
bool Marked(vlm_shape shape) { return LinearMotion(shape) == Vec3{{1, 2, 3}}; }

Int32 Statistic(BaseDocument* doc, Int32 id)
{
  const BaseContainer* stats = doc->GetData().GetContainer(SCENE_STATISTICS_CONTAINER);
  return stats ? stats->GetInt32(id, -1) : -1;
}

// Waits (bounded, real time) until the condition holds; jobs of the destruction queue run on their
// own thread.
template <typename F>
bool Eventually(F condition)
{
  for (int i = 0; i < 100000; ++i)
  {
    if (condition())
      return true;
    std::this_thread::yield();
  }
  return condition();
}

class SceneTest : public SharedHostTest
{
protected:
  void SetUp() override
  {
    _manager = Manager();
    ASSERT_TRUE(_manager);
    _savedCacheSec = g_vlmCacheSec;
  }
  void TearDown() override
  {
    if (_manager)
      _manager->GetSceneManager().ClearDelayedScenes();
    g_vlmCacheSec = _savedCacheSec;
    _manager.reset();
  }

  RenderContextRef ContextOf(hostsim::DocBuilder& doc, UInt8 option = 0)
  {
    Result<RenderContextRef> c = _manager->GetContextForDocument(doc.GetDocument().get(), RENDERTYPE_FINAL, option, false);
    EXPECT_TRUE(c.IsSuccess()) << (c.IsError() ? c.GetError().ToString() : "");
    return c.IsSuccess() ? c.GetValue() : nullptr;
  }
  SceneRef Build(hostsim::DocBuilder& doc, const RenderContextRef& context)
  {
    Result<SceneRef> s = _manager->GetSceneManager().GetScene(context, doc.GetDocument().get(), nullptr, false,
                                                              nullptr, true);
    EXPECT_TRUE(s.IsSuccess()) << (s.IsError() ? s.GetError().ToString() : "");
    return s.IsSuccess() ? s.GetValue() : nullptr;
  }

  // The scene of a document holding one square, built for the document's context.
  SceneRef BuildSquare(hostsim::DocBuilder& doc, RenderContextRef& context)
  {
    AddSquare(doc, "square");
    context = ContextOf(doc);
    return context ? Build(doc, context) : nullptr;
  }

  // Places a camera 3 m in front of the origin, builds the document's scene and renders it.
  std::vector<float> RenderFromFront(hostsim::DocBuilder& doc);

  // A square carrying a node material over the graph, built into `scene`; answers the scene's
  // translated node material (null when there is none).
  NodeMaterial* TranslateOnSquare(hostsim::DocBuilder& doc, const NodeGraph& graph, SceneRef& scene)
  {
    PolygonObject* square = AddSquare(doc, "square");
    BaseMaterial* material = doc.AddNodeMaterial("graph", ids::NODESPACE, std::make_shared<NodeMaterialGraph>(graph));
    doc.AddTextureTag(square, material);
    scene = Build(doc, ContextOf(doc));
    NodeMaterial* translated = nullptr;
    if (scene)
      for (const auto& [key, resource] : scene->_materials)
        if (auto* m = dynamic_cast<NodeMaterial*>(resource.get()))
          translated = m;
    return translated;
  }

  ContextManagerRef _manager;
  Int64 _savedCacheSec = 10;
};

TEST_F(SceneTest, NoLightLightsWithTheDefaultEnvironmentAVisibleLightDetachesIt)
{
  hostsim::DocBuilder doc;
  AddSquare(doc, "square");
  RenderContextRef context = ContextOf(doc);
  SceneRef scene = Build(doc, context);
  ASSERT_TRUE(scene);
  SceneEnvironment* env = scene->GetEnvironment();
  EXPECT_EQ(env->GetMode(), SceneEnvironment::MODE_DEFAULT);
  EXPECT_TRUE(env->IsAttached());
  ASSERT_NE(env->GetDefaultImage(), nullptr);  // the host root has no preview image: the grey substitute
  BaseDocument* d = doc.GetDocument().get();
  EXPECT_EQ(Statistic(d, SCENE_STAT_IMAGES), 1);  // the environment counts as one image
  EXPECT_EQ(Statistic(d, SCENE_STAT_SHAPES), 1);
  EXPECT_EQ(Statistic(d, SCENE_STAT_INSTANCES), 0);
  EXPECT_EQ(scene->_resources.size(), 1u);

  // A hidden light changes nothing; a visible one switches the environment off.
  BaseObject* light = doc.AddLight(0, Vec3{{1, 1, 1}}, 100);
  light->SetParameter(90009, Data(Int32(1)));
  Result<bool> hidden = scene->Update(nullptr, false, true, SCENE_UPDATE_ALL, false);
  ASSERT_TRUE(hidden.IsSuccess()) << hidden.GetError().ToString();
  EXPECT_EQ(env->GetMode(), SceneEnvironment::MODE_DEFAULT);
  light->SetParameter(90009, Data(Int32(0)));
  Result<bool> visible = scene->Update(nullptr, false, true, SCENE_UPDATE_ALL, false);
  ASSERT_TRUE(visible.IsSuccess()) << visible.GetError().ToString();
  EXPECT_TRUE(visible.GetValue());
  EXPECT_EQ(env->GetMode(), SceneEnvironment::MODE_NONE);
  EXPECT_FALSE(env->IsAttached());
  EXPECT_EQ(Statistic(d, SCENE_STAT_IMAGES), 0);
  // A pass that leaves the lights alone keeps the environment off.
  Result<bool> geometryOnly = scene->Update(nullptr, false, true, SCENE_UPDATE_GEOMETRY, false);
  ASSERT_TRUE(geometryOnly.IsSuccess());
  EXPECT_EQ(env->GetMode(), SceneEnvironment::MODE_NONE);
  EXPECT_FALSE(env->IsAttached());

  // The renderer's default-environment switch off: no environment either.
  light->Remove();
  Result<VideoPostNode*> vp = doc.AddVideoPost(GLINTWORK_VIDEOPOST_ID);
  ASSERT_TRUE(vp.IsSuccess());
  vp.GetValue()->SetParameter(1029, Data(false));
  ASSERT_TRUE(scene->Update(nullptr, false, true, SCENE_UPDATE_ALL, false).IsSuccess());
  EXPECT_EQ(env->GetMode(), SceneEnvironment::MODE_NONE);
  vp.GetValue()->SetParameter(1029, Data(true));
  ASSERT_TRUE(scene->Update(nullptr, false, true, SCENE_UPDATE_ALL, false).IsSuccess());
  EXPECT_EQ(env->GetMode(), SceneEnvironment::MODE_DEFAULT);
  EXPECT_TRUE(env->IsAttached());
}

TEST_F(SceneTest, VanishedObjectsAreSweptOnlyWithTheGeometryFlagAndNeverAfterAStop)
{
  hostsim::DocBuilder doc;
  PolygonObject* a = AddSquare(doc, "a");
  PolygonObject* b = AddSquare(doc, "b");
  RenderContextRef context = ContextOf(doc);
  SceneRef scene = Build(doc, context);
  ASSERT_TRUE(scene);
  ASSERT_EQ(scene->_resources.size(), 2u);
  ASSERT_TRUE(scene->FindResource(a));
  std::shared_ptr<BaseObject> removedB = b->Remove();

  // Stopped after the walk reached the remaining object: success, changed, nothing removed.
  int calls = 0;
  TranslationThread stopsDuringTheWalk = [&calls] { return calls++ >= 2; };
  Result<bool> stopped = scene->Update(stopsDuringTheWalk, false, false, SCENE_UPDATE_ALL, false);
  ASSERT_TRUE(stopped.IsSuccess()) << stopped.GetError().ToString();
  EXPECT_TRUE(stopped.GetValue());
  EXPECT_EQ(scene->_resources.size(), 2u);

  // Stopped before it began: nothing translated, nothing changed.
  Result<bool> notRun = scene->Update([] { return true; }, false, false, SCENE_UPDATE_ALL, false);
  ASSERT_TRUE(notRun.IsSuccess());
  EXPECT_FALSE(notRun.GetValue());
  EXPECT_EQ(scene->_resources.size(), 2u);

  // Without the geometry flag the vanished object's node stays.
  Result<bool> noGeometry = scene->Update(nullptr, false, true,
                                          SCENE_UPDATE_CAMERAS | SCENE_UPDATE_MATERIALS | SCENE_UPDATE_LIGHTS, false);
  ASSERT_TRUE(noGeometry.IsSuccess());
  EXPECT_EQ(scene->_resources.size(), 2u);

  Result<bool> swept = scene->Update(nullptr, false, true, SCENE_UPDATE_GEOMETRY, false);
  ASSERT_TRUE(swept.IsSuccess()) << swept.GetError().ToString();
  EXPECT_TRUE(swept.GetValue());
  EXPECT_EQ(scene->_resources.size(), 1u);
  EXPECT_TRUE(scene->FindResource(a));
  EXPECT_EQ(Statistic(doc.GetDocument().get(), SCENE_STAT_SHAPES), 1);
}

TEST_F(SceneTest, ContainerThatHidesItsChildrenHidesThemFromTheFirstPass)
{
  hostsim::DocBuilder doc;
  PolygonObject* square = AddSquare(doc, "square");
  auto container = std::make_shared<BaseObject>(431000174);
  container->SetBit(93, true);
  container->SetParameter(1011, Data(Int32(1)));
  doc.GetDocument()->InsertObject(container);
  ASSERT_TRUE(container->InsertUnderLast(square->Remove()).IsSuccess());
  RenderContextRef context = ContextOf(doc);
  SceneRef scene = Build(doc, context);
  ASSERT_TRUE(scene);
  auto node = std::dynamic_pointer_cast<BaseNode>(scene->FindResource(square));
  ASSERT_TRUE(node);
  EXPECT_FALSE(node->IsEnabled());

  container->SetParameter(1011, Data(Int32(0)));
  ASSERT_TRUE(scene->Update(nullptr, false, true, SCENE_UPDATE_ALL, false).IsSuccess());
  EXPECT_TRUE(node->IsEnabled());
  // Bit 94 hides an object inside a container whatever the switch says.
  square->SetBit(94, true);
  square->SetDirty(DIRTY_DATA);
  ASSERT_TRUE(scene->Update(nullptr, false, true, SCENE_UPDATE_ALL, false).IsSuccess());
  EXPECT_FALSE(node->IsEnabled());
}

TEST_F(SceneTest, DefaultObjectColourFollowsTheDocumentsColourSettings)
{
  hostsim::DocBuilder doc;
  BaseDocument* d = doc.GetDocument().get();
  d->SetParameter(DOCUMENT_COLOR_MODE, Data(Int32(2)));  // no conversion
  RenderContextRef context = ContextOf(doc);
  SceneRef scene = Build(doc, context);
  ASSERT_TRUE(scene);
  EXPECT_DOUBLE_EQ(scene->_defaultColor[0], 0.8);
  Result<bool> same = scene->UpdateDefaultColor();
  ASSERT_TRUE(same.IsSuccess());
  EXPECT_FALSE(same.GetValue());

  d->SetParameterVector(DOCUMENT_DEFAULT_COLOR, Vec3{{0.5, 0.25, 1.0}});
  ASSERT_TRUE(scene->Update(nullptr, false, true, SCENE_UPDATE_ALL, false).GetValue());
  EXPECT_DOUBLE_EQ(scene->_defaultColor[1], 0.25);

  // Profile mode 0 with the linear workflow: the colour is taken as sRGB and made linear.
  d->SetParameter(DOCUMENT_COLOR_MODE, Data(Int32(0)));
  d->SetParameter(DOCUMENT_LINEAR_WORKFLOW, Data(true));
  ASSERT_TRUE(scene->Update(nullptr, false, true, SCENE_UPDATE_ALL, false).GetValue());
  EXPECT_NEAR(scene->_defaultColor[0], 0.214041, 1e-5);
  EXPECT_NEAR(scene->_defaultColor[2], 1.0, 1e-9);
}

TEST_F(SceneTest, SceneRefusesBadUseWithClearErrors)
{
  hostsim::DocBuilder doc;
  RenderContextRef context = ContextOf(doc);
  Scene uninitialised(context);
  Result<bool> refused = uninitialised.Update(nullptr, false, true, SCENE_UPDATE_ALL, false);
  ASSERT_TRUE(refused.IsError());
  EXPECT_NE(refused.GetError().ToString().find("Scene not initialized!"), String::npos);

  SceneRef scene = Build(doc, context);
  ASSERT_TRUE(scene);
  Result<void> noCamera = scene->SetCamera(nullptr);
  ASSERT_TRUE(noCamera.IsError());
  EXPECT_EQ(noCamera.GetError().ToString(), "Illegal argument: Condition camera not fulfilled. ");
  EXPECT_EQ(scene->GetCameraSlot(), nullptr);

  hostsim::DocBuilder other;
  RenderContextRef otherContext = ContextOf(other);
  Result<bool> none = _manager->GetSceneManager().UpdateScene(otherContext.get(), other.GetDocument().get(), false,
                                                              nullptr, false, nullptr, SCENE_UPDATE_ALL, true);
  ASSERT_TRUE(none.IsError());
  EXPECT_NE(none.GetError().ToString().find("No scene to update found"), String::npos);
}

TEST_F(SceneTest, SharedPreviewSceneBorrowsTheMaterialSystemAndLeavesTheContextAlone)
{
  hostsim::DocBuilder doc;
  AddSquare(doc, "square");
  RenderContextRef context = ContextOf(doc);
  SceneRef owner = Build(doc, context);
  ASSERT_TRUE(owner);
  const UInt32 key = static_cast<UInt32>(context->GetContextKey());
  {
    Result<SceneRef> shared = _manager->GetSceneManager().CreateSharedScene(context, doc.GetDocument().get(), nullptr, *owner);
    ASSERT_TRUE(shared.IsSuccess()) << shared.GetError().ToString();
    EXPECT_TRUE(shared.GetValue()->SharesMaterialSystem());
    EXPECT_EQ(shared.GetValue()->_materialSystem, owner->_materialSystem);
  }
  EXPECT_EQ(_manager->GetSceneManager().FindScene(context.get()), owner);
  EXPECT_EQ(_manager->FindContext(key), context);
  // The owner's material system still makes nodes.
  vlm_material_node node = nullptr;
  EXPECT_EQ(hxMaterialSystemCreateNode(owner->_materialSystem, 1, &node), VLM_SUCCESS);
  if (node)
  {
    EXPECT_EQ(hxObjectDelete(node), VLM_SUCCESS);
  }
}

TEST_F(SceneTest, ConcurrentRequestsForOneKeyBuildOneScene)
{
  hostsim::DocBuilder doc;
  AddSquare(doc, "square");
  RenderContextRef context = ContextOf(doc);
  const UInt32 key = static_cast<UInt32>(context->GetContextKey());
  constexpr int THREADS = 4;
  std::vector<SceneRef> scenes(THREADS);
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < THREADS; ++i)
    threads.emplace_back([&, i] {
      ++ready;
      while (ready.load() < THREADS)
        std::this_thread::yield();
      Result<SceneRef> s = _manager->GetSceneManager().GetScene(context, doc.GetDocument().get(), nullptr, false,
                                                                nullptr, true);
      if (s.IsSuccess())
        scenes[i] = s.GetValue();
    });
  for (std::thread& t : threads)
    t.join();
  for (int i = 0; i < THREADS; ++i)
  {
    ASSERT_TRUE(scenes[i]) << i;
    EXPECT_EQ(scenes[i], scenes[0]) << i;
  }
  // The key's build lock went with the last request that waited on it.
  EXPECT_EQ(_manager->GetSceneManager().GetBuildLockCount(), 0u);
  // The winner's context is still cached under its key.
  EXPECT_EQ(_manager->FindContext(key), context);
  // An entry of a live scene is never removed on behalf of another scene.
  EXPECT_FALSE(_manager->GetSceneManager().RemoveScene(context->GetContextKey(), nullptr));
  EXPECT_EQ(_manager->GetSceneManager().FindScene(context.get()), scenes[0]);

  // The last user gone (no keep-alive): the scene goes, and its context with it.
  g_vlmCacheSec = 0;
  std::weak_ptr<Scene> weak = scenes[0];
  ASSERT_TRUE(_manager->GetSceneManager().ReleaseScene(scenes[0]).IsSuccess());
  EXPECT_FALSE(_manager->GetSceneManager().HasDelayedScenes());
  scenes.clear();
  EXPECT_TRUE(weak.expired());
  EXPECT_EQ(_manager->FindContext(key), nullptr);
  EXPECT_EQ(_manager->GetSceneManager().FindScene(context.get()), nullptr);
}

TEST_F(SceneTest, BuildStoppedByTheThreadAnswersNoSceneAndDropsTheContext)
{
  hostsim::DocBuilder doc;
  AddSquare(doc, "square");
  RenderContextRef context = ContextOf(doc);
  const UInt32 key = static_cast<UInt32>(context->GetContextKey());
  Result<SceneRef> s = _manager->GetSceneManager().GetScene(context, doc.GetDocument().get(), [] { return true; },
                                                            false, nullptr, false);
  ASSERT_TRUE(s.IsSuccess()) << s.GetError().ToString();
  EXPECT_EQ(s.GetValue(), nullptr);
  EXPECT_EQ(_manager->FindContext(key), nullptr);
  EXPECT_EQ(_manager->GetSceneManager().FindScene(context.get()), nullptr);
}

TEST_F(SceneTest, ReleasedScenesLiveForTheCacheTime)
{
  g_vlmCacheSec = 10;
  SceneManager& scenes = _manager->GetSceneManager();
  hostsim::DocBuilder docA, docB;
  AddSquare(docA, "a");
  AddSquare(docB, "b");
  RenderContextRef contextA = ContextOf(docA), contextB = ContextOf(docB);
  SceneRef a = Build(docA, contextA);
  ASSERT_TRUE(a);
  std::weak_ptr<Scene> weakA = a, weakB;
  ASSERT_TRUE(scenes.ReleaseScene(a).IsSuccess());
  a.reset();
  EXPECT_TRUE(scenes.HasDelayedScenes());
  EXPECT_FALSE(weakA.expired());

  // Asked for again while it waits: the same scene, not translated again.
  Result<SceneRef> again = scenes.GetScene(contextA, docA.GetDocument().get(), nullptr, false, nullptr, true);
  ASSERT_TRUE(again.IsSuccess());
  EXPECT_EQ(again.GetValue().get(), weakA.lock().get());
  again = Result<SceneRef>(SceneRef());

  hostsim::AdvanceClock(1.0);
  {
    SceneRef b = Build(docB, contextB);
    ASSERT_TRUE(b);
    weakB = b;
    ASSERT_TRUE(scenes.ReleaseScene(b).IsSuccess());
  }
  hostsim::AdvanceClock(8.999);
  EXPECT_FALSE(weakA.expired());
  EXPECT_FALSE(weakB.expired());
  // The first job empties the whole list. Dropping the second entry frees its timer, and with it
  // the second scene's own job, so a scene nobody took again goes with the first job.
  SceneRef userOfB = weakB.lock();
  hostsim::AdvanceClock(0.002);
  EXPECT_TRUE(Eventually([&] { return weakA.expired(); }));
  EXPECT_TRUE(Eventually([&] { return !scenes.HasDelayedScenes(); }));
  EXPECT_TRUE(Eventually([&] { return !_manager->FindContext(static_cast<UInt32>(contextA->GetContextKey())); }));
  ASSERT_TRUE(userOfB);
  std::weak_ptr<Scene> heldB = userOfB;
  userOfB.reset();
  EXPECT_TRUE(heldB.expired());
}

TEST_F(SceneTest, ClearingTheDelayedListWhileScenesAreReleased)
{
  g_vlmCacheSec = 10;
  SceneManager& scenes = _manager->GetSceneManager();
  hostsim::DocBuilder doc;
  RenderContextRef context;
  SceneRef scene = BuildSquare(doc, context);
  ASSERT_TRUE(scene);
  std::atomic<bool> done{false};
  std::thread releaser([&] {
    for (int i = 0; i < 200; ++i)
      EXPECT_TRUE(scenes.ReleaseScene(scene).IsSuccess());
    done = true;
  });
  while (!done.load())
    scenes.ClearDelayedScenes();
  releaser.join();
  scenes.ClearDelayedScenes();
  EXPECT_FALSE(scenes.HasDelayedScenes());
  std::weak_ptr<Scene> weak = scene;
  scene.reset();
  // Cancelled timers let go of their scene.
  EXPECT_TRUE(weak.expired());
}

// A delayed job that fired and runs (here held up destroying its scene, whose context's scene lock
// the test holds) is waited for: when ClearDelayedScenes returns, the job has ended and its scene
// is gone, so nothing of the job reaches the manager afterwards.
TEST_F(SceneTest, ClearingWaitsForADelayedJobThatAlreadyRuns)
{
  g_vlmCacheSec = 10;
  SceneManager& scenes = _manager->GetSceneManager();
  hostsim::DocBuilder doc;
  RenderContextRef context;
  SceneRef scene = BuildSquare(doc, context);
  ASSERT_TRUE(scene);
  std::weak_ptr<Scene> weak = scene;
  ASSERT_TRUE(scenes.ReleaseScene(scene).IsSuccess());
  scene.reset();
  ASSERT_EQ(context->ExecuteLocked([] { return Int32(VLM_SUCCESS); }), VLM_SUCCESS);  // held by the test
  hostsim::AdvanceClock(10.01);
  // The job has taken the list and is destroying the scene.
  ASSERT_TRUE(Eventually([&] { return !scenes.HasDelayedScenes(); }));
  std::atomic<bool> cleared{false}, goneAtReturn{false};
  std::thread clearer([&] {
    scenes.ClearDelayedScenes();
    goneAtReturn = weak.expired();
    cleared = true;
  });
  // Bounded: the clearing must still wait while the job cannot finish.
  for (int i = 0; i < 200 && !cleared.load(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_FALSE(cleared.load());
  context->UnlockScene();
  clearer.join();
  EXPECT_TRUE(goneAtReturn.load());
}

// Renders the document's scene from its camera at RENDER_SIZE x RENDER_SIZE and answers the colour buffer's
// average per pixel (-1 where nothing was accumulated).
constexpr Int32 RENDER_SIZE = 16;
std::vector<float> RenderDocument(hostsim::DocBuilder& doc, BaseObject* cameraObject, const RenderContextRef& context,
                                  const SceneRef& scene)
{
  std::vector<float> pixels =
    RenderSceneColour(doc.GetDocument().get(), context, *scene, cameraObject, RENDER_SIZE, 16);
  EXPECT_EQ(pixels.size(), size_t(RENDER_SIZE * RENDER_SIZE * 4));
  pixels.resize(RENDER_SIZE * RENDER_SIZE * 4);
  for (size_t i = 0; i < pixels.size(); i += 4)
    for (int c = 0; c < 3; ++c)
      pixels[i + c] = pixels[i + 3] > 0 ? pixels[i + c] / pixels[i + 3] : -1.0f;
  return pixels;
}

float At(const std::vector<float>& pixels, int x, int y, int c)
{
  return pixels[(static_cast<size_t>(y) * RENDER_SIZE + x) * 4 + c];
}

std::vector<float> SceneTest::RenderFromFront(hostsim::DocBuilder& doc)
{
  Matrix cameraPlace;
  cameraPlace.off = Vec3{{0, 0, -300}};
  BaseObject* cameraObject = doc.AddCamera(cameraPlace);
  RenderContextRef context = ContextOf(doc);
  SceneRef scene = Build(doc, context);
  EXPECT_TRUE(scene);
  return scene ? RenderDocument(doc, cameraObject, context, scene) : std::vector<float>(RENDER_SIZE * RENDER_SIZE * 4, -1.0f);
}

TEST_F(SceneTest, PolygonDocumentRendersThroughItsScene)
{
  hostsim::DocBuilder doc;
  AddSquare(doc, "square");
  const std::vector<float> pixels = RenderFromFront(doc);

  // The square, lit by the grey default environment, fills the middle; the background is black.
  for (int c = 0; c < 3; ++c)
  {
    EXPECT_GT(At(pixels, RENDER_SIZE / 2, RENDER_SIZE / 2, c), 0.2f) << c;
    EXPECT_EQ(At(pixels, 0, 0, c), 0.0f) << c;
  }
}

TEST_F(SceneTest, InstancesOfAPolygonRenderWhereTheyArePlacedAndCountInTheStatistics)
{
  hostsim::DocBuilder doc;
  // The square itself far out of view; two instances of it in the middle.
  PolygonObject* square = AddSquare(doc, "square");
  square->SetMl(MatrixMove(Vec3{{100000, 0, 0}}));
  doc.AddInstance(square);
  doc.AddInstance(square);
  const std::vector<float> pixels = RenderFromFront(doc);
  for (int c = 0; c < 3; ++c)
  {
    EXPECT_GT(At(pixels, RENDER_SIZE / 2, RENDER_SIZE / 2, c), 0.2f) << c;
    EXPECT_EQ(At(pixels, 0, 0, c), 0.0f) << c;
  }
  EXPECT_EQ(Statistic(doc.GetDocument().get(), SCENE_STAT_SHAPES), 1);
  EXPECT_EQ(Statistic(doc.GetDocument().get(), SCENE_STAT_INSTANCES), 2);
}

TEST_F(SceneTest, PolygonWithARedNodeMaterialRendersRed)
{
  NodeRegistration nodes;
  ASSERT_TRUE(nodes.ok);
  hostsim::DocBuilder doc;
  PolygonObject* square = AddSquare(doc, "square");
  NodeGraph graph = MakeDefaultGraph();
  SetPortValue(graph, "uber", "base.color", Color(1, 0, 0));
  SetPortValue(graph, "uber", "base.reflection.strength", Data(0.0));
  BaseMaterial* red = doc.AddNodeMaterial("red", ids::NODESPACE, std::make_shared<NodeMaterialGraph>(graph));
  doc.AddTextureTag(square, red);
  const std::vector<float> pixels = RenderFromFront(doc);

  // The square takes the uber surface's red base colour under the grey default environment.
  const float r = At(pixels, RENDER_SIZE / 2, RENDER_SIZE / 2, 0);
  EXPECT_GT(r, 0.2f);
  EXPECT_LT(At(pixels, RENDER_SIZE / 2, RENDER_SIZE / 2, 1), 0.05f * r);
  EXPECT_LT(At(pixels, RENDER_SIZE / 2, RENDER_SIZE / 2, 2), 0.05f * r);
  EXPECT_EQ(At(pixels, 0, 0, 0), 0.0f);
}

// Classic materials on a strip of two polygons: a whole-object red and a green restricted to one
// polygon's selection. The selected polygon shows the green (the pass's whole-shape material does not
// wipe the face group's), the other the red. The camera looks along +Z; the raw frame buffer read here
// (without the final render's x flip) has +X on its left, so the polygon at x below 0 lies in the
// right half. Selecting the other polygon swaps the sides.
TEST_F(SceneTest, RestrictedClassicMaterialColoursItsPolygonsOnly)
{
  for (const Int32 selected : {1, 0})
  {
    SCOPED_TRACE(selected);
    hostsim::DocBuilder doc;
    PolygonObject* strip = doc.AddPolygonObject(
      "strip", {Vec3{{-100, -100, 0}}, Vec3{{-100, 100, 0}}, Vec3{{0, 100, 0}}, Vec3{{0, -100, 0}}, Vec3{{100, 100, 0}},
                Vec3{{100, -100, 0}}},
      {CPolygon{0, 1, 2, 3}, CPolygon{3, 2, 4, 5}});
    auto selection = strip->MakeTag(TYPE_TAG_POLYGON_SELECTION);
    selection->SetParameter(SELECTION_NAME, Data(String("picked")));
    BaseSelect picked;
    picked.Select(selected);
    selection->SetSelection(picked);
    doc.AddTextureTag(strip, doc.AddClassicMaterial("red", Vec3{{1, 0, 0}}));
    doc.AddTextureTag(strip, doc.AddClassicMaterial("green", Vec3{{0, 1, 0}}), 6, "picked");
    const std::vector<float> pixels = RenderFromFront(doc);

    const Int32 y = RENDER_SIZE / 2;
    const float* sides[2] = {&pixels[(static_cast<size_t>(y) * RENDER_SIZE + RENDER_SIZE / 4) * 4],
                             &pixels[(static_cast<size_t>(y) * RENDER_SIZE + 3 * RENDER_SIZE / 4) * 4]};
    const float* green = sides[1 - selected];
    const float* red = sides[selected];
    EXPECT_GT(red[0], 0.1f);
    EXPECT_LT(red[1], 0.1f * red[0]);
    EXPECT_GT(green[1], 0.1f);
    EXPECT_LT(green[0], 0.1f * green[1]);
  }
}

// An image node feeding the uber surface's base colour: the square shows the texture's mean colour,
// as the same square whose base colour is that mean.
TEST_F(SceneTest, PolygonWithAnImageNodeMaterialRendersTheTexturesMeanColour)
{
  NodeRegistration nodes;
  ASSERT_TRUE(nodes.ok);
  const std::string path =
    (std::filesystem::temp_directory_path() / ("glintwork_scene_texture_" + std::to_string(::getpid()) + ".png")).string();
  // Mean texel (205, 50, 50) / 255.
  const unsigned char texels[] = {230, 25, 25, 180, 75, 75, 180, 75, 75, 230, 25, 25};
  ASSERT_NE(stbi_write_png(path.c_str(), 2, 2, 3, texels, 6), 0);

  auto render = [&](bool textured) {
    hostsim::DocBuilder doc;
    PolygonObject* square = AddSquare(doc, "square");
    NodeGraph graph = MakeDefaultGraph();
    if (textured)
    {
      EXPECT_TRUE(graph.BeginTransaction().IsSuccess());
      AddNode(graph, "image", ids::NODE_IMAGE);
      Connect(graph, "image", "brevix.glintwork.node.image.result", "uber", "base.color");
      EXPECT_TRUE(graph.Commit().IsSuccess());
      SetPortValue(graph, "image", "brevix.glintwork.node.image.url", Data(String(path)));
      SetPortValue(graph, "image", "brevix.glintwork.node.image.mode", Data(Id("raw")));
    }
    else
      SetPortValue(graph, "uber", "base.color", Color(205 / 255.0, 50 / 255.0, 50 / 255.0));
    SetPortValue(graph, "uber", "base.reflection.strength", Data(0.0));
    BaseMaterial* material = doc.AddNodeMaterial("m", ids::NODESPACE, std::make_shared<NodeMaterialGraph>(graph));
    doc.AddTextureTag(square, material);
    return RenderFromFront(doc);
  };
  const std::vector<float> textured = render(true);
  const std::vector<float> plain = render(false);
  std::filesystem::remove(path);

  double sumTextured[3] = {}, sumPlain[3] = {};
  int covered = 0;
  for (int y = 0; y < RENDER_SIZE; ++y)
    for (int x = 0; x < RENDER_SIZE; ++x)
    {
      if (At(plain, x, y, 0) <= 0.0f)
        continue;
      ++covered;
      for (int c = 0; c < 3; ++c)
      {
        sumTextured[c] += At(textured, x, y, c);
        sumPlain[c] += At(plain, x, y, c);
      }
    }
  ASSERT_GT(covered, RENDER_SIZE * RENDER_SIZE / 16);
  for (int c = 0; c < 3; ++c)
  {
    ASSERT_GT(sumPlain[c], 0.0) << c;
    EXPECT_NEAR(sumTextured[c] / sumPlain[c], 1.0, 0.1) << c;
  }
}

// The host renderer's motion records (renderer setting 1043 = 1): a moving object's mesh takes the
// record's motion; an object whose record says it stands still, one without a record and one whose
// only record is a light's get none; without the setting nothing is applied.
TEST_F(SceneTest, HostMotionMovesTheMeshesOfMovingObjectsOnly)
{
  hostsim::DocBuilder doc;
  PolygonObject* moving = AddSquare(doc, "moving");
  PolygonObject* still = AddSquare(doc, "still");
  PolygonObject* unlisted = AddSquare(doc, "unlisted");
  PolygonObject* lit = AddSquare(doc, "lit");
  BaseObject* light = doc.AddLight(0, Vec3{{1, 1, 1}}, 100);
  Result<VideoPostNode*> vp = doc.AddVideoPost(GLINTWORK_VIDEOPOST_ID);
  ASSERT_TRUE(vp.IsSuccess());
  Matrix turned = MatrixRotY(M_PI / 2);
  turned.off = Vec3{{50, 0, 0}};
  VolumeData vd;
  vd.AddRenderObject(RenderObject{moving, {MotionRecord{MOTIONRECORD_MOVING, Matrix{}, turned}}});
  vd.AddRenderObject(RenderObject{still, {MotionRecord{0, Matrix{}, turned}}});
  vd.AddRenderObject(RenderObject{nullptr, {MotionRecord{MOTIONRECORD_MOVING, Matrix{}, turned}}});
  vd.AddRenderLight(RenderLight{light, lit, {MotionRecord{MOTIONRECORD_MOVING, Matrix{}, turned}}});

  RenderContextRef context = ContextOf(doc);
  Result<SceneRef> built = _manager->GetSceneManager().GetScene(context, doc.GetDocument().get(), nullptr, false, &vd, true);
  ASSERT_TRUE(built.IsSuccess()) << built.GetError().ToString();
  SceneRef scene = built.GetValue();
  ASSERT_TRUE(scene);
  for (const BaseObject* op : {moving, still, unlisted, lit})
  {
    ASSERT_NE(MeshOf(*scene, op), nullptr) << op->GetName();
    EXPECT_EQ(LinearMotion(MeshOf(*scene, op)), Vec3{}) << op->GetName();
  }

  vp.GetValue()->SetParameter(1043, Data(Int32(1)));
  ASSERT_TRUE(scene->Update(nullptr, false, true, SCENE_UPDATE_ALL, false).IsSuccess());
  // 50 centimetres along X and a quarter turn about Y.
  const Vec3 linear = LinearMotion(MeshOf(*scene, moving));
  EXPECT_NEAR(linear[0], 0.5, 1e-6);
  EXPECT_NEAR(linear[1], 0.0, 1e-6);
  EXPECT_NEAR(linear[2], 0.0, 1e-6);
  float angular[4] = {};
  ASSERT_EQ(vlmShapeGetInfo(MeshOf(*scene, moving), VLM_SHAPE_ANGULAR_MOTION, sizeof(angular), angular, nullptr),
            VLM_SUCCESS);
  EXPECT_NEAR(std::fabs(angular[1]), 1.0f, 1e-6);
  EXPECT_NEAR(std::fabs(angular[3]), M_PI / 2, 1e-6);
  for (const BaseObject* op : {still, unlisted, lit})
    EXPECT_EQ(LinearMotion(MeshOf(*scene, op)), Vec3{}) << op->GetName();
}

// The walk reports its progress while it changes something: the render status goes to "preparing"
// and its line reaches the render's progress display and the document's statistics (text 1000).
TEST_F(SceneTest, WalkReportsItsProgressToTheRenderAndTheStatistics)
{
  hostsim::DocBuilder doc;
  AddSquare(doc, "a");
  AddSquare(doc, "b");
  RenderContextRef context = ContextOf(doc);
  VolumeData vd;
  Result<SceneRef> built = _manager->GetSceneManager().GetScene(context, doc.GetDocument().get(), nullptr, false, &vd, true);
  ASSERT_TRUE(built.IsSuccess()) << built.GetError().ToString();
  EXPECT_EQ(context->GetRenderStatus().GetState(), RENDER_STATE_PREPARING);
  EXPECT_EQ(vd.GetText(), "Preparing the scene 100%.");
  EXPECT_DOUBLE_EQ(vd.GetBar(), 1.0);
  const BaseContainer* stats = doc.GetDocument()->GetData().GetContainer(SCENE_STATISTICS_CONTAINER);
  ASSERT_NE(stats, nullptr);
  EXPECT_EQ(stats->GetString(1000), "Preparing the scene 100%.");
  EXPECT_EQ(stats->GetInt32(SCENE_STAT_SHAPES), 2);

  // A pass that reports nothing leaves the display alone.
  vd.SetText("untouched");
  ASSERT_TRUE(built.GetValue()->Update(nullptr, false, true, SCENE_UPDATE_ALL, false).IsSuccess());
  EXPECT_EQ(vd.GetText(), "untouched");
}

// Geometry that changed without a change of its object (a UV tag edit) is exported again only while
// the document's renderer (the plug-in of kind 9 its parameter 1020 names) has information bit 10.
TEST_F(SceneTest, DocumentRenderFlagExportsChangedGeometryAgain)
{
  struct Case
  {
    Int32 pluginInfo;  // -1: the document names no plug-in
    bool rebuilt;
  };
  const Case cases[] = {{-1, false}, {0x200, false}, {0x400, true}, {0x401, true}};
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.pluginInfo);
    hostsim::DocBuilder doc;
    const BaseTag::UVWRecord uv{Vec3{{0, 0, 0}}, Vec3{{0, 1, 0}}, Vec3{{1, 1, 0}}, Vec3{{1, 0, 0}}};
    PolygonObject* square = doc.AddPolygonObject(
      "square", {Vec3{{-100, -100, 0}}, Vec3{{-100, 100, 0}}, Vec3{{100, 100, 0}}, Vec3{{100, -100, 0}}},
      {CPolygon{0, 1, 2, 3}}, {uv});
    doc.AddLight(0, Vec3{{1, 1, 1}}, 100);  // keeps the default environment out of the passes' changes
    constexpr Int32 RENDERER_ID = 1099001;
    if (c.pluginInfo >= 0)
    {
      hostsim::SetHostPlugin(HostPluginInfo{9, RENDERER_ID, c.pluginInfo});
      doc.GetDocument()->SetParameter(1020, Data(RENDERER_ID));
    }
    RenderContextRef context = ContextOf(doc);
    SceneRef scene = Build(doc, context);
    ASSERT_TRUE(scene);
    Mark(MeshOf(*scene, square));
    square->GetTag(TYPE_TAG_UVW)->SetUVWs({BaseTag::UVWRecord{uv.d, uv.a, uv.b, uv.c}});
    Result<bool> updated = scene->Update(nullptr, false, true, SCENE_UPDATE_ALL, false);
    ASSERT_TRUE(updated.IsSuccess());
    EXPECT_EQ(!Marked(MeshOf(*scene, square)), c.rebuilt);
    // A new mesh is a change of the pass (it needs a new render), an untouched one is none.
    EXPECT_EQ(updated.GetValue(), c.rebuilt);
    hostsim::RemoveHostPlugin(9, RENDERER_ID);
  }
}

// Below a container the container's counter decides: it is taken on the first update, a change of
// anything below the container is a change of the pass, and the mesh is exported again when its
// object changed with it.
TEST_F(SceneTest, ContainerCounterDecidesWhetherItsShapesAreExportedAgain)
{
  hostsim::DocBuilder doc;
  PolygonObject* inside = AddSquare(doc, "inside");
  PolygonObject* other = AddSquare(doc, "other");
  auto container = std::make_shared<BaseObject>(431000174);
  doc.GetDocument()->InsertObject(container);
  ASSERT_TRUE(container->InsertUnderLast(inside->Remove()).IsSuccess());
  ASSERT_TRUE(container->InsertUnderLast(other->Remove()).IsSuccess());
  // A visible light, so that the default environment (whose image the test root lacks, so every
  // pass tries it again) changes nothing.
  doc.AddLight(0, Vec3{{1, 1, 1}}, 100);
  RenderContextRef context = ContextOf(doc);
  SceneRef scene = Build(doc, context);
  ASSERT_TRUE(scene);
  auto pass = [&] {
    Result<bool> r = scene->Update(nullptr, false, true, SCENE_UPDATE_ALL, false);
    EXPECT_TRUE(r.IsSuccess()) << (r.IsError() ? r.GetError().ToString() : "");
    return r.IsSuccess() && r.GetValue();
  };
  Mark(MeshOf(*scene, inside));
  EXPECT_TRUE(pass());   // the counter is taken
  EXPECT_FALSE(pass());  // and has not moved since
  EXPECT_TRUE(Marked(MeshOf(*scene, inside)));

  other->SetParameter(1234, Data(Int32(1)));
  EXPECT_TRUE(pass());
  EXPECT_TRUE(Marked(MeshOf(*scene, inside)));  // its own object did not change

  std::vector<Vec3> points = inside->GetPoints();
  points[0][2] = 10;
  inside->SetGeometry(points, inside->GetPolygons());
  EXPECT_TRUE(pass());
  ASSERT_NE(MeshOf(*scene, inside), nullptr);
  EXPECT_FALSE(Marked(MeshOf(*scene, inside)));
}

}  // namespace
}  // namespace glintwork_test

namespace glintwork_test
{
namespace
{
// A graph of operation nodes feeding the uber surface's colour, baked through the engine's host
// evaluation: red = pow(0.5, 2) * 3, green = |-0.2|, blue = square root of 0.36.
TEST_F(SceneTest, OperationGraphEvaluatesToTheValueComputedByHand)
{
  NodeRegistration nodes(OperationNodeDescriptions());
  ASSERT_TRUE(nodes.ok);
  NodeGraph graph = MakeDefaultGraph();
  ASSERT_TRUE(graph.BeginTransaction().IsSuccess());
  AddNode(graph, "pow", Id("brevix.node.pow"));
  AddNode(graph, "mul", Id("brevix.node.arithmetic"));
  AddNode(graph, "abs", Id("brevix.node.abs"));
  AddNode(graph, "root", Id("brevix.node.root"));
  AddNode(graph, "color", Id("brevix.pattern.node.conversion.composecolor"));
  Connect(graph, "pow", "result", "mul", "in1");
  Connect(graph, "mul", "result", "color", "red");
  Connect(graph, "abs", "result", "color", "green");
  Connect(graph, "root", "result", "color", "blue");
  Connect(graph, "color", "result", "uber", "base.color");
  ASSERT_TRUE(graph.Commit().IsSuccess());
  SetPortValue(graph, "pow", "in1", Data(0.5));
  SetPortValue(graph, "pow", "in2", Data(2.0));
  SetPortValue(graph, "mul", "in2", Data(3.0));
  SetPortValue(graph, "mul", "operation", Data(Id("mul")));
  SetPortValue(graph, "abs", "in", Data(-0.2));
  SetPortValue(graph, "root", "in", Data(0.36));
  SetPortValue(graph, "root", "operation", Data(Id("square")));

  hostsim::DocBuilder doc;
  SceneRef scene;
  NodeMaterial* translated = TranslateOnSquare(doc, graph, scene);
  ASSERT_NE(translated, nullptr);

  float pixel[4] = {-1, -1, -1, -1};
  Result<bool> baked = NodeMaterial::BakeNode(*translated, *scene, graph.GetNode("color").GetValue(),
                                              Port(graph, "color", '>', "result"), 1, 1, 1, false, false, pixel,
                                              nullptr, nullptr);
  ASSERT_TRUE(baked.IsSuccess()) << baked.GetError().ToString();
  ASSERT_TRUE(baked.GetValue());
  EXPECT_NEAR(pixel[0], 0.75f, 1e-5f);
  EXPECT_NEAR(pixel[1], 0.2f, 1e-5f);
  EXPECT_NEAR(pixel[2], 0.6f, 1e-5f);
}

// The bake call hands its three numbers and two flags on in the library's order: the third number is
// the thread count, the first the width and the second the height; the second flag mirrors u. A new
// gradient (black at u 0, white at u 1) baked 4 wide, 2 high on 3 threads with u mirrored: both rows
// fall from left to right, and nothing is written past the 4 x 2 pixels.
TEST_F(SceneTest, BakeNodeHandsItsNumbersAndFlagsOnInTheLibrarysOrder)
{
  NodeRegistration nodes;
  ASSERT_TRUE(nodes.ok);
  NodeGraph graph = MakeDefaultGraph();
  ASSERT_TRUE(graph.BeginTransaction().IsSuccess());
  AddNode(graph, "g", ids::NODE_GRADIENT);
  Connect(graph, "g", "result", "uber", "base.color");
  ASSERT_TRUE(graph.Commit().IsSuccess());
  hostsim::DocBuilder doc;
  SceneRef scene;
  NodeMaterial* translated = TranslateOnSquare(doc, graph, scene);
  ASSERT_NE(translated, nullptr);

  constexpr UInt32 WIDTH = 4, HEIGHT = 2, THREADS = 3;
  constexpr size_t GUARD = 16;
  std::vector<float> pixels(WIDTH * HEIGHT * 4 + GUARD, -7.0f);
  Result<bool> baked = NodeMaterial::BakeNode(*translated, *scene, graph.GetNode("g").GetValue(),
                                              Port(graph, "g", '>', "result"), WIDTH, HEIGHT, THREADS, false, true,
                                              pixels.data(), nullptr, nullptr);
  ASSERT_TRUE(baked.IsSuccess()) << baked.GetError().ToString();
  ASSERT_TRUE(baked.GetValue());
  const auto at = [&](UInt32 x, UInt32 y, int c) { return pixels[(y * WIDTH + x) * 4 + static_cast<size_t>(c)]; };
  for (UInt32 y = 0; y < HEIGHT; ++y)
    for (UInt32 x = 0; x < WIDTH; ++x)
    {
      EXPECT_EQ(at(x, y, 3), 1.0f) << x << " " << y;
      EXPECT_EQ(at(x, y, 0), at(x, 0, 0)) << x << " " << y;  // the rows are alike
      if (x > 0)
      {
        EXPECT_LT(at(x, y, 0), at(x - 1, y, 0)) << x << " " << y;  // mirrored in u
      }
    }
  EXPECT_GT(at(0, 0, 0) - at(WIDTH - 1, 0, 0), 0.3f);
  for (size_t i = WIDTH * HEIGHT * 4; i < pixels.size(); ++i)
    EXPECT_EQ(pixels[i], -7.0f) << "written past the bake at " << i;
}

TEST_F(SceneTest, ImplicitSphereIsMeshedByItsNodeAndNotAgainFromItsCache)
{
  hostsim::DocBuilder doc;
  BaseContainer params;
  params.SetInt32(PRIM_SPHERE_SEGMENTS, 8);
  BaseObject* sphere = doc.AddPrimitive(TYPE_SPHERE, "sphere", params);
  doc.GetDocument()->ExecutePasses();
  ASSERT_NE(sphere->GetCache(), nullptr);
  RenderContextRef context = ContextOf(doc);
  SceneRef scene = Build(doc, context);
  ASSERT_TRUE(scene);
  auto node = std::dynamic_pointer_cast<PolygonNode>(scene->FindResource(sphere));
  ASSERT_TRUE(node);
  EXPECT_TRUE(node->IsType(SCENERESOURCE_TYPE::IMPLICIT));
  ASSERT_NE(node->GetShape(), nullptr);
  EXPECT_EQ(scene->FindResource(sphere->GetCache()), nullptr);
  EXPECT_EQ(Statistic(doc.GetDocument().get(), SCENE_STAT_SHAPES), 1);

  // A new segment count meshes the sphere again in the next pass; a repeated pass changes nothing.
  sphere->SetParameter(PRIM_SPHERE_SEGMENTS, Data(Int32(16)));
  Mark(node->GetShape());
  Result<bool> updated = scene->Update(nullptr, false, true, SCENE_UPDATE_ALL, false);
  ASSERT_TRUE(updated) << updated.GetError().ToString();
  EXPECT_TRUE(updated.GetValue());
  ASSERT_NE(node->GetShape(), nullptr);
  EXPECT_FALSE(Marked(node->GetShape()));
  size_t faces = 0;
  ASSERT_EQ(vlmMeshGetInfo(node->GetShape(), VLM_MESH_POLYGON_COUNT, sizeof(faces), &faces, nullptr), VLM_SUCCESS);
  EXPECT_EQ(faces, 16u * 8u);
  Mark(node->GetShape());
  ASSERT_TRUE(scene->Update(nullptr, false, true, SCENE_UPDATE_ALL, false));
  EXPECT_TRUE(Marked(node->GetShape()));

  // With its switch off the sphere is exported from its cache like any generator.
  hostsim::DocBuilder plain;
  BaseObject* polygonal = plain.AddPrimitive(TYPE_SPHERE, "sphere", params);
  polygonal->SetParameter(1113, Data(false));
  plain.GetDocument()->ExecutePasses();
  RenderContextRef plainContext = ContextOf(plain, 1);
  SceneRef plainScene = Build(plain, plainContext);
  ASSERT_TRUE(plainScene);
  auto own = std::dynamic_pointer_cast<BaseNode>(plainScene->FindResource(polygonal));
  EXPECT_FALSE(own && own->IsType(SCENERESOURCE_TYPE::IMPLICIT));
  EXPECT_NE(plainScene->FindResource(polygonal->GetCache()), nullptr);
  EXPECT_EQ(Statistic(plain.GetDocument().get(), SCENE_STAT_SHAPES), 1);
}

// A sphere with its implicit switch on is meshed by its implicit node only while the host does not
// deform it: with an enabled displacer below it, the deformed copy of its cache is translated, as
// with the switch off. Each edit, made in a running scene and evaluated by the host, leaves the nodes,
// the shape count and the bounds a fresh scene of the document has: the sphere's top at its radius
// of 100, or at 100 plus the heights of its displacers.
TEST_F(SceneTest, SphereLeavesTheImplicitPathWhileADeformerBelowItIsOn)
{
  hostsim::DocBuilder doc;
  BaseContainer params;
  params.SetInt32(PRIM_SPHERE_SEGMENTS, 8);
  BaseObject* sphere = doc.AddPrimitive(TYPE_SPHERE, "sphere", params);
  std::shared_ptr<BaseObject> displacer = AllocObject(TYPE_DISPLACER);
  displacer->SetEnabled(false);
  ASSERT_TRUE(sphere->InsertUnderLast(displacer));
  std::shared_ptr<BaseObject> second = AllocObject(TYPE_DISPLACER);
  // The material the displacer may take its height from: its displacement channel on, at most 20.
  BaseMaterial* material = doc.AddClassicMaterial("bumps", Vec3{{0.5, 0.5, 0.5}});
  material->SetChannelState(CHANNEL_DISPLACEMENT, true);
  material->SetParameter(DISPLACEMENT_MAXIMUM_HEIGHT, Data(20.0));
  doc.AddTextureTag(sphere, material);
  doc.GetDocument()->ExecutePasses();
  RenderContextRef context = ContextOf(doc);
  SceneRef scene = Build(doc, context);
  ASSERT_TRUE(scene);

  struct Step
  {
    const char* edit;
    std::function<void()> apply;
    bool implicit;
    Float64 top;  // metres
  };
  const Step steps[] = {
    {"as built: the displacer off", [] {}, true, 1.0},
    {"displacer on", [&] { displacer->SetEnabled(true); }, false, 1.1},
    {"its height 30", [&] { displacer->SetParameter(DISPLACER_HEIGHT, Data(30.0)); }, false, 1.3},
    {"displacer off", [&] { displacer->SetEnabled(false); }, true, 1.0},
    {"displacer on, the switch off", [&] {
       displacer->SetEnabled(true);
       sphere->SetParameter(IMPLICIT_SWITCH, Data(false));
     }, false, 1.3},
    {"the switch on", [&] { sphere->SetParameter(IMPLICIT_SWITCH, Data(true)); }, false, 1.3},
    {"its height from the sphere's material", [&] { displacer->SetParameter(DISPLACER_USE_MATERIAL, Data(Int32(1))); },
     false, 1.2},
    {"a second displacer", [&] {
       second->SetParameter(DISPLACER_HEIGHT, Data(15.0));
       sphere->InsertUnderLast(second);
     }, false, 1.35},
    {"the first deleted", [&] { displacer->Remove(); }, false, 1.15},
    {"the second switched off", [&] { second->SetEnabled(false); }, true, 1.0},
  };
  for (const Step& step : steps)
  {
    SCOPED_TRACE(step.edit);
    step.apply();
    doc.GetDocument()->ExecutePasses();
    Result<bool> updated = scene->Update(nullptr, false, true, SCENE_UPDATE_ALL, false);
    ASSERT_TRUE(updated) << updated.GetError().ToString();
    auto node = std::dynamic_pointer_cast<BaseNode>(scene->FindResource(sphere));
    ASSERT_TRUE(node);
    EXPECT_EQ(node->IsType(SCENERESOURCE_TYPE::IMPLICIT), step.implicit);
    ASSERT_TRUE(sphere->GetCache());
    const BaseObject* deformed = sphere->GetCache()->GetDeformCache();
    EXPECT_EQ(deformed != nullptr, !step.implicit);
    if (step.implicit)
    {
      EXPECT_NE(std::static_pointer_cast<PolygonNode>(node)->GetShape(), nullptr);
      EXPECT_EQ(scene->FindResource(sphere->GetCache()), nullptr);  // the sweep took the cache's nodes
    }
    else if (deformed)
    {
      auto cacheNode = std::dynamic_pointer_cast<PolygonNode>(scene->FindResource(deformed));
      ASSERT_TRUE(cacheNode);
      EXPECT_NE(cacheNode->GetShape(), nullptr);
    }
    EXPECT_EQ(Statistic(doc.GetDocument().get(), SCENE_STAT_SHAPES), 1);
    EXPECT_NEAR(scene->_boundsMax[1], step.top, 1e-5);
    EXPECT_NEAR(scene->_boundsMin[1], -step.top, 1e-5);
  }
}

// A sky whose material glows in one colour, seen directly with nothing in front of it: every pixel is
// that colour, and the environment counts among the scene's images.
TEST_F(SceneTest, ConstantSkySeenDirectlyShowsItsColour)
{
  hostsim::DocBuilder doc;
  doc.GetDocument()->SetParameter(DOCUMENT_LINEAR_WORKFLOW, Data(false));
  std::shared_ptr<BaseObject> sky = AllocObject(TYPE_SKY);
  doc.GetDocument()->InsertObject(sky);
  BaseMaterial* glow = doc.AddClassicMaterial("glow", Vec3{{0, 0, 0}});
  glow->SetChannelState(CHANNEL_COLOR, false);
  glow->SetChannelState(CHANNEL_LUMINANCE, true);
  glow->SetParameterVector(2300, Vec3{{0.6, 0.3, 0.15}});
  glow->SetParameter(2301, Data(1.0));
  doc.AddTextureTag(sky.get(), glow);
  const std::vector<float> pixels = RenderFromFront(doc);
  const float expected[3] = {0.6f, 0.3f, 0.15f};
  for (int y = 0; y < RENDER_SIZE; ++y)
    for (int x = 0; x < RENDER_SIZE; ++x)
      for (int c = 0; c < 3; ++c)
        ASSERT_NEAR(At(pixels, x, y, c), expected[c], 1e-4f) << x << " " << y << " " << c;
  EXPECT_EQ(Statistic(doc.GetDocument().get(), SCENE_STAT_IMAGES), 1);
}

// A sky whose node material emits a constant colour at an intensity shows colour times intensity.
TEST_F(SceneTest, NodeMaterialSkySeenDirectlyShowsItsEmission)
{
  NodeRegistration nodes;
  ASSERT_TRUE(nodes.ok);
  hostsim::DocBuilder doc;
  std::shared_ptr<BaseObject> sky = AllocObject(TYPE_SKY);
  doc.GetDocument()->InsertObject(sky);
  NodeGraph graph = MakeDefaultGraph();
  SetPortValue(graph, "uber", "emission.color", Color(0.3, 0.2, 0.1));
  SetPortValue(graph, "uber", "emission.intensity", Data(2.0));
  BaseMaterial* glow = doc.AddNodeMaterial("glow", ids::NODESPACE, std::make_shared<NodeMaterialGraph>(graph));
  doc.AddTextureTag(sky.get(), glow);
  const std::vector<float> pixels = RenderFromFront(doc);
  const float expected[3] = {0.6f, 0.4f, 0.2f};
  for (int c = 0; c < 3; ++c)
  {
    EXPECT_NEAR(At(pixels, 0, 0, c), expected[c], 1e-4f) << c;
    EXPECT_NEAR(At(pixels, RENDER_SIZE / 2, RENDER_SIZE / 3, c), expected[c], 1e-4f) << c;
  }
}

// A material with a displacement shader: the pass exports the square from the host's subdivided copy,
// and from the square itself again once the displacement channel is switched off.
TEST_F(SceneTest, DisplacementMaterialExportsTheSubdividedCopy)
{
  NodeRegistration nodes;
  ASSERT_TRUE(nodes.ok);
  hostsim::DocBuilder doc;
  PolygonObject* square = AddSquare(doc, "square");
  BaseMaterial* material = doc.AddNodeMaterial("bumpy", ids::NODESPACE, std::make_shared<NodeMaterialGraph>(MakeDefaultGraph()));
  auto shader = BaseShader::Alloc(SHADER_COLOR);
  material->SetChannelShader(CHANNEL_DISPLACEMENT, shader);
  material->SetParameterLink(8009, shader);
  material->SetChannelState(CHANNEL_DISPLACEMENT, true);
  material->SetParameter(3202, Data(true));
  material->SetParameter(3203, Data(Int32(2)));
  doc.AddTextureTag(square, material);
  RenderContextRef context = ContextOf(doc);
  SceneRef scene = Build(doc, context);
  ASSERT_TRUE(scene);
  auto node = std::dynamic_pointer_cast<PolygonNode>(scene->FindResource(square));
  ASSERT_TRUE(node);
  auto faces = [&] {
    size_t count = 0;
    EXPECT_EQ(vlmMeshGetInfo(node->GetShape(), VLM_MESH_POLYGON_COUNT, sizeof(count), &count, nullptr), VLM_SUCCESS);
    return count;
  };
  // Displaced from the first pass on: a single-pass render shows the displaced copy.
  EXPECT_TRUE(node->IsDisplaced());
  EXPECT_EQ(faces(), 16u);
  vlm_material_node surface = nullptr;
  ASSERT_EQ(vlmShapeGetInfo(node->GetShape(), VLM_SHAPE_MATERIAL, sizeof(surface), &surface, nullptr), VLM_SUCCESS);
  EXPECT_NE(surface, nullptr);
  ASSERT_TRUE(scene->Update(nullptr, false, true, SCENE_UPDATE_ALL, false));
  EXPECT_EQ(faces(), 16u);

  material->SetChannelState(CHANNEL_DISPLACEMENT, false);
  ASSERT_TRUE(scene->Update(nullptr, false, true, SCENE_UPDATE_ALL, false));
  EXPECT_FALSE(node->IsDisplaced());
  EXPECT_EQ(faces(), 1u);
}
}  // namespace
}  // namespace glintwork_test

namespace glintwork_test
{
namespace
{

// An area light lending its emission to a polygon object's mesh: one pass lights the mesh whether
// the light comes before or after the object in the document, and a pass without edits keeps it.
TEST_F(SceneTest, AreaLightLendingItsEmissionToAMeshLightsItInTheFirstPassAndKeepsIt)
{
  for (bool lightFirst : {true, false})
  {
    SCOPED_TRACE(lightFirst ? "light first" : "object first");
    hostsim::DocBuilder doc;
    PolygonObject* square = lightFirst ? nullptr : AddSquare(doc, "square");
    BaseObject* light = doc.AddLight(HOST_LIGHT_AREA, Vec3{{1, 1, 1}}, 100);
    if (lightFirst)
      square = AddSquare(doc, "square");
    light->SetParameter(LIGHT_PARAM_AREA_SHAPE, Data(Int32(AREA_SHAPE_OBJECT)));
    light->SetParameterLink(LIGHT_PARAM_AREA_OBJECT, square->GetShared());
    RenderContextRef context = ContextOf(doc);
    SceneRef scene = Build(doc, context);
    ASSERT_TRUE(scene);
    auto node = std::dynamic_pointer_cast<LightNode>(scene->FindResource(light));
    ASSERT_TRUE(node);
    const vlm_shape mesh = MeshOf(*scene, square);
    ASSERT_NE(mesh, nullptr);
    ASSERT_NE(node->GetEmissiveMaterial(), nullptr);
    vlm_material_node material = nullptr;
    ASSERT_EQ(vlmShapeGetInfo(mesh, VLM_SHAPE_MATERIAL, sizeof(material), &material, nullptr), VLM_SUCCESS);
    EXPECT_EQ(material, node->GetEmissiveMaterial());

    // A pass without edits leaves the lent emission as it is and reports no change.
    const vlm_material_node emission = node->GetEmissiveMaterial();
    Result<bool> again = scene->Update(nullptr, false, true, SCENE_UPDATE_ALL, false);
    ASSERT_TRUE(again.IsSuccess());
    EXPECT_FALSE(again.GetValue());
    EXPECT_EQ(node->GetEmissiveMaterial(), emission);
  }
}

// An area light's camera switch (100021) reaches its mesh in every pass that converts the light, also
// when its shape stays as it was and the mesh is kept.
TEST_F(SceneTest, AreaLightCameraSwitchReachesItsKeptMesh)
{
  hostsim::DocBuilder doc;
  AddSquare(doc, "square");
  BaseObject* light = doc.AddLight(HOST_LIGHT_AREA, Vec3{{1, 1, 1}}, 100, MatrixMove(Vec3{{0, 0, -200}}));
  light->SetParameter(LIGHT_PARAM_AREA_SHAPE, Data(Int32(AREA_SHAPE_RECTANGLE)));
  light->SetParameter(LIGHT_PARAM_AREA_SEEN_BY_CAMERA, Data(Int32(1)));
  RenderContextRef context = ContextOf(doc);
  SceneRef scene = Build(doc, context);
  ASSERT_TRUE(scene);
  auto node = std::dynamic_pointer_cast<LightNode>(scene->FindResource(light));
  ASSERT_TRUE(node);
  const vlm_shape mesh = node->GetAreaShape();
  ASSERT_NE(mesh, nullptr);
  auto flag = [&](vlm_uint which) {
    Int32 value = -1;
    EXPECT_EQ(vlmShapeGetInfo(mesh, which, sizeof(value), &value, nullptr), VLM_SUCCESS);
    return value;
  };
  EXPECT_EQ(flag(VLM_SHAPE_VISIBILITY_LIGHT), 1);
  for (Int32 seen : {0, 1, 0})
  {
    light->SetParameter(LIGHT_PARAM_AREA_SEEN_BY_CAMERA, Data(seen));
    Result<bool> updated = scene->Update(nullptr, false, true, SCENE_UPDATE_ALL, false);
    ASSERT_TRUE(updated.IsSuccess()) << (updated.IsError() ? updated.GetError().ToString() : "");
    ASSERT_EQ(node->GetAreaShape(), mesh);  // the shape did not change: the mesh stays
    EXPECT_EQ(flag(VLM_SHAPE_VISIBILITY_LIGHT), seen);
    EXPECT_EQ(flag(VLM_SHAPE_VISIBILITY_SHADOW), seen);
  }
}

// Lights that show nothing (type "none", an area light without geometry) are converted again in a
// pass only after an edit: a pass without edits reports no change.
TEST_F(SceneTest, LightsShowingNothingReportNoChangeInPassesWithoutEdits)
{
  struct Case
  {
    const char* what;
    Int32 type, areaShape;
  };
  const Case cases[] = {{"no light", HOST_LIGHT_NONE, 0}, {"area light without geometry", HOST_LIGHT_AREA, AREA_SHAPE_NONE}};
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.what);
    hostsim::DocBuilder doc;
    AddSquare(doc, "square");
    doc.AddLight(0, Vec3{{1, 1, 1}}, 100);  // keeps the default environment out of the passes' changes
    BaseObject* light = doc.AddLight(c.type, Vec3{{1, 1, 1}}, 100);
    light->SetParameter(LIGHT_PARAM_AREA_SHAPE, Data(c.areaShape));
    RenderContextRef context = ContextOf(doc);
    SceneRef scene = Build(doc, context);
    ASSERT_TRUE(scene);
    Result<bool> again = scene->Update(nullptr, false, true, SCENE_UPDATE_ALL, false);
    ASSERT_TRUE(again.IsSuccess());
    EXPECT_FALSE(again.GetValue());
    // An edit converts it again.
    light->SetParameter(LIGHT_PARAM_INTENSITY, Data(2.0));
    again = scene->Update(nullptr, false, true, SCENE_UPDATE_ALL, false);
    ASSERT_TRUE(again.IsSuccess());
    EXPECT_TRUE(again.GetValue());
  }
}

}  // namespace
}  // namespace glintwork_test

