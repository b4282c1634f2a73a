// Lifetimes of the shared render objects in the orders a host produces: a viewport after the context
// manager was made again (a device change), a viewport closed or destroyed after its document went,
// the release messages and document events with their effects, and a scene that outlives the manager
// that built it.
#include "LifecycleSupport.h"

#include "main.h"
#include "menus.h"
#include "core/scene.h"
#include "settingskeys.h"

#include <hostsim/testing.h>

#include <chrono>
#include <functional>
#include <optional>
#include <thread>

// The log level the units read (a settings key of the module).
brevix::String g_gpuVerbosity = "none";

namespace glintwork_test
{
namespace
{

// Redraw events the redraw timer of a viewport posted for its view.
size_t TicksFor(const BaseDraw& view)
{
  size_t n = 0;
  for (const hostsim::PostedEvent& e : hostsim::GetPostedEvents())
    n += e.id == EVENT_REDRAW && e.p1 == static_cast<Int64>(reinterpret_cast<std::uintptr_t>(&view));
  return n;
}

class LifecycleTest : public LifecycleFixture
{
protected:
  void SetUp() override
  {
    LifecycleFixture::SetUp();
    _savedCacheSec = g_vlmCacheSec;
    // The tests make the manager again; each asks for the current one.
    _manager.reset();
  }
  void TearDown() override
  {
    if (IsContextManagerCreated())
      Manager()->GetSceneManager().ClearDelayedScenes();
    g_vlmCacheSec = _savedCacheSec;
    LifecycleFixture::TearDown();
  }

  Int64 _savedCacheSec = 10;
};

// A device change makes the context manager again; its release resets the viewport. The viewport's
// next redraw registers it with the new manager, whose own release then stops it in turn.
TEST_F(LifecycleTest, ViewportRegistersWithTheManagerMadeAfterAReset)
{
  ViewedDocument d;
  ASSERT_TRUE(Show(d));
  GlintworkViewportRenderer renderer;
  ASSERT_TRUE(Redraw(renderer, d).IsSuccess());
  ASSERT_TRUE(renderer.IsInitialized());
  EXPECT_TRUE(Manager()->GetInteractiveRenderers().Contains(&renderer));

  Result<ContextManagerRef> again = ResetContextManager();
  ASSERT_TRUE(again.IsSuccess());
  EXPECT_FALSE(renderer.IsInitialized());
  EXPECT_EQ(renderer.GetRenderJobId(), -1);
  EXPECT_FALSE(renderer.GetScene());

  ASSERT_TRUE(Redraw(renderer, d).IsSuccess());
  ASSERT_TRUE(renderer.IsInitialized());
  ContextManagerRef manager = Manager();
  EXPECT_TRUE(manager->GetInteractiveRenderers().Contains(&renderer));
  EXPECT_EQ(manager->GetRenderer().GetJobCount(), 1u);

  FreeContextManager();
  EXPECT_FALSE(renderer.IsInitialized());
  EXPECT_EQ(renderer.GetRenderJobId(), -1);
  EXPECT_FALSE(renderer.GetScene());
  EXPECT_FALSE(renderer.GetCamera());
  EXPECT_EQ(manager->GetRenderer().GetJobCount(), 0u);
}

// A viewport whose document went (without the host telling the plug-in) is closed or destroyed
// afterwards: its job, scene, redraw timer and registry entry go all the same.
TEST_F(LifecycleTest, ViewportEndedAfterItsDocumentWentLeavesNothingBehind)
{
  for (const bool destroy : {false, true})
  {
    ViewedDocument d;
    ASSERT_TRUE(Show(d));
    std::optional<GlintworkViewportRenderer> renderer;
    renderer.emplace();
    ASSERT_TRUE(Redraw(*renderer, d).IsSuccess());
    ASSERT_TRUE(renderer->IsInitialized());
    // The shaded pass starts the redraw timer, which ticks on the host clock.
    ASSERT_TRUE(renderer->Draw(&d.view.GetDrawPort(), DRAWPASS_SHADED, 0, nullptr, &d.view).IsSuccess());
    const size_t ticks = TicksFor(d.view);
    hostsim::AdvanceClock(0.2);
    ASSERT_TRUE(WaitUntil([&] { return TicksFor(d.view) > ticks; }));
    ContextManagerRef manager = Manager();
    const GlintworkViewportRenderer* address = &*renderer;

    std::shared_ptr<BaseDocument> doc = d.builder->GetDocument();
    d.builder.reset();
    doc.reset();  // gone, and nobody said so
    ASSERT_EQ(renderer->GetDocument(), nullptr);
    if (destroy)
      renderer.reset();
    else
    {
      ASSERT_TRUE(renderer->ViewportClosed().IsSuccess());
      EXPECT_EQ(renderer->GetRenderJobId(), -1) << destroy;
      EXPECT_FALSE(renderer->GetScene()) << destroy;
      EXPECT_FALSE(renderer->GetCamera()) << destroy;
    }
    EXPECT_FALSE(manager->GetInteractiveRenderers().Contains(address)) << destroy;
    EXPECT_TRUE(WaitUntil([&] { return manager->GetRenderer().GetJobCount() == 0; })) << destroy;
    EXPECT_EQ(manager->GetCameraCount(), 0u) << destroy;
    // No tick of the timer follows.
    const size_t after = TicksFor(d.view);
    hostsim::AdvanceClock(1.0);
    EXPECT_FALSE(WaitUntil([&] { return TicksFor(d.view) > after; }, std::chrono::milliseconds(200))) << destroy;
  }
}

// The plug-in messages 1001 and 1001084, a closed document and the flush event release the render
// caches: the viewports stop and the scenes kept for delayed destruction go at once. Other document
// events leave both alone.
TEST_F(LifecycleTest, ReleaseMessagesAndDocumentEventsStopViewportsAndFlushDelayedScenes)
{
  ASSERT_TRUE(RegisterSceneHook());
  auto event = [](BaseDocument* doc, Int32 kind) { (void)SendSceneHookMessage(doc, MSG_DOCUMENT_EVENT, &kind); };
  struct Case
  {
    const char* what;
    std::function<void(ViewedDocument& kept)> send;
    bool releases;
  };
  const Case cases[] = {
    {"message 1001", [](ViewedDocument&) { EXPECT_FALSE(HandlePluginMessage(MSG_RELEASE_CACHES, nullptr)); }, true},
    {"message 1001084", [](ViewedDocument&) { EXPECT_FALSE(HandlePluginMessage(MSG_RELEASE_CACHES_2, nullptr)); },
     true},
    {"document closed", [](ViewedDocument& kept) { kept.Close(); }, true},
    {"flush", [&](ViewedDocument& kept) { event(kept.Get(), DOCUMENT_EVENT_FLUSH); }, true},
    {"other event", [&](ViewedDocument& kept) { event(kept.Get(), 5); }, false},
    {"other message", [](ViewedDocument&) { EXPECT_FALSE(HandlePluginMessage(4711, nullptr)); }, false},
  };
  g_vlmCacheSec = 10;
  for (const Case& c : cases)
  {
    ViewedDocument shown, kept;
    ASSERT_TRUE(Show(shown));
    ASSERT_TRUE(Show(kept));
    GlintworkViewportRenderer renderer;
    ASSERT_TRUE(Redraw(renderer, shown).IsSuccess()) << c.what;
    ASSERT_TRUE(renderer.IsInitialized()) << c.what;
    // A render of the user's own document hands its scene to the delayed destruction.
    hostsim::FinalRenderDriver::Options options;
    options.renderFlags = 2;
    hostsim::FinalRenderDriver driver(options);
    ASSERT_EQ(driver.Render(*kept.Get()), RENDER_RESULT_OK) << c.what;
    ContextManagerRef manager = Manager();
    ASSERT_TRUE(manager->GetSceneManager().HasDelayedScenes()) << c.what;
    const UInt32 key = ComputeContextKey(kept.Get(), RENDERTYPE_FINAL, 0);
    std::weak_ptr<Scene> scene = manager->GetSceneManager().FindScene(manager->FindContext(key).get());
    ASSERT_FALSE(scene.expired()) << c.what;

    c.send(kept);
    EXPECT_EQ(!manager->GetSceneManager().HasDelayedScenes(), c.releases) << c.what;
    EXPECT_EQ(scene.expired(), c.releases) << c.what;
    EXPECT_EQ(manager->FindContext(key) == nullptr, c.releases) << c.what;
    EXPECT_EQ(renderer.IsInitialized(), !c.releases) << c.what;
    EXPECT_EQ(renderer.GetRenderJobId() == -1, c.releases) << c.what;
    EXPECT_EQ(manager->GetRenderer().GetJobCount(), c.releases ? 0u : 1u) << c.what;
    manager->GetSceneManager().ClearDelayedScenes();
  }
  UnregisterSceneHookPlugin(SCENEHOOK_ID);
}

// A scene its user still holds when the manager goes (the viewport let go of a scene a final render
// still renders, say) calls back into nothing when it goes at last.
TEST_F(LifecycleTest, SceneOutlivingItsManagerCallsNothingBack)
{
  ViewedDocument d;
  ASSERT_TRUE(Show(d));
  SceneRef scene;
  {
    ContextManagerRef manager = Manager();
    Result<RenderContextRef> context = manager->GetContextForDocument(d.Get(), RENDERTYPE_FINAL, 0, false);
    ASSERT_TRUE(context.IsSuccess());
    Result<SceneRef> built = manager->GetSceneManager().GetScene(context.GetValue(), d.Get(), nullptr, false, nullptr, true);
    ASSERT_TRUE(built.IsSuccess());
    scene = built.GetValue();
    ASSERT_TRUE(scene);
  }
  FreeContextManager();
  ContextManagerRef next = Manager();
  // The next manager's key of the document is its own business.
  Result<RenderContextRef> context = next->GetContextForDocument(d.Get(), RENDERTYPE_FINAL, 0, false);
  ASSERT_TRUE(context.IsSuccess());
  scene.reset();
  EXPECT_EQ(next->FindContext(ComputeContextKey(d.Get(), RENDERTYPE_FINAL, 0)), context.GetValue());
}

}  // namespace
}  // namespace glintwork_test
