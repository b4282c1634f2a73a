// The lifecycle under load: documents opened and shown in viewports on the host's main thread, final
// renders on render threads (half of them of the user's own document, whose scene waits for its
// delayed destruction), the device choice switched (the context manager made again, by the viewport
// itself or directly) and documents closed, in loops, while the host's clock, queues and timers run
// on their threads. Bounded by rounds, not by time.
#include "LifecycleSupport.h"

#include "menus.h"
#include "core/scene.h"
#include "settingskeys.h"

#include <hostsim/testing.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace glintwork_test
{
namespace
{

constexpr int ROUNDS = 6;
constexpr int REDRAWS = 4;
constexpr int RENDER_THREADS = 2;

class LifecycleStressTest : public LifecycleFixture
{
protected:
  void SetUp() override
  {
    LifecycleFixture::SetUp();
    _manager.reset();
    _savedCacheSec = g_vlmCacheSec;
    // Released scenes wait a second of the host clock, which the clock thread moves on quickly.
    g_vlmCacheSec = 1;
    ASSERT_TRUE(RegisterSceneHook());
  }
  void TearDown() override
  {
    UnregisterSceneHookPlugin(SCENEHOOK_ID);
    FreeContextManager();
    g_vlmCacheSec = _savedCacheSec;
    LifecycleFixture::TearDown();
  }

  Int64 _savedCacheSec = 10;
};

// Flips the viewport device choice of the preferences (a device switch the viewport notices).
void SwitchViewportDevices()
{
  BaseContainer prefs = GetPreferencesContainer();
  prefs.SetBool(1251, !prefs.GetBool(1251, true));
  SetPreferencesContainer(prefs);
}

TEST_F(LifecycleStressTest, DocumentsViewportsFinalRendersAndDeviceSwitches)
{
  std::atomic<bool> stop{false};
  std::atomic<int> rendered{0}, ended{0}, unexpected{0};

  // The host clock: delayed releases come due while everything else goes on.
  std::thread clock([&] {
    while (!stop.load())
    {
      hostsim::AdvanceClock(0.25);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });

  // Final renders. The documents are closed by the host's main thread, as a host closes them.
  std::vector<std::thread> renderers;
  for (int t = 0; t < RENDER_THREADS; ++t)
    renderers.emplace_back([&, t] {
      for (int n = 0; !stop.load(); ++n)
      {
        auto d = std::make_shared<ViewedDocument>();
        if (!Show(*d))
        {
          ++unexpected;
          return;
        }
        hostsim::FinalRenderDriver::Options options;
        options.renderFlags = (n + t) % 2 ? 2 : RENDERFLAGS_EXTERNAL;
        hostsim::FinalRenderDriver driver(options);
        const Int32 result = driver.Render(*d->Get());
        // A render whose manager is released under it (a device switch) ends as stopped (its job
        // was ended) or fails (its job was refused); nothing else may happen.
        if (result == RENDER_RESULT_OK)
          ++rendered;
        else if (result == RENDER_RESULT_USERBREAK || result == RENDER_RESULT_FAILED)
          ++ended;
        else
        {
          ++unexpected;
          ADD_FAILURE() << "render result " << result;
        }
        (void)ExecuteOnMainThread([d] { d->Close(); });
      }
    });

  for (int round = 0; round < ROUNDS; ++round)
  {
    ViewedDocument closed, dropped;
    ASSERT_TRUE(Show(closed));
    ASSERT_TRUE(Show(dropped));
    auto first = std::make_unique<GlintworkViewportRenderer>();
    auto second = std::make_unique<GlintworkViewportRenderer>();
    for (int i = 0; i < REDRAWS; ++i)
    {
      for (auto [renderer, d] : {std::pair{first.get(), &closed}, std::pair{second.get(), &dropped}})
      {
        EXPECT_TRUE(Redraw(*renderer, *d).IsSuccess()) << round;
        EXPECT_TRUE(renderer->Draw(&d->view.GetDrawPort(), DRAWPASS_SHADED, 0, nullptr, &d->view).IsSuccess()) << round;
      }
      (void)hostsim::ProcessMainThreadJobs();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // A device switch: every other round the viewport of a new document's view notices it itself
    // (it makes the manager again when scenes wait for their destruction), in between the
    // preferences page does.
    if (round % 2 == 0)
    {
      SwitchViewportDevices();
      ViewedDocument opened;
      ASSERT_TRUE(Show(opened));
      GlintworkViewportRenderer third;
      EXPECT_TRUE(Redraw(third, opened).IsSuccess()) << round;
    }
    else
      EXPECT_TRUE(ResetContextManager().IsSuccess()) << round;
    EXPECT_TRUE(Redraw(*first, closed).IsSuccess()) << round;

    // One document is closed (the plug-in hears of it), the other goes without a word; its viewport
    // is closed afterwards, the other one destroyed.
    closed.Close();
    first.reset();
    std::shared_ptr<BaseDocument> gone = dropped.builder->GetDocument();
    dropped.builder.reset();
    gone.reset();
    EXPECT_TRUE(second->ViewportClosed().IsSuccess()) << round;
    second.reset();
    (void)hostsim::ProcessMainThreadJobs();
  }

  stop = true;
  for (std::thread& t : renderers)
    t.join();
  clock.join();
  // The render threads' documents still waiting to be closed.
  while (hostsim::ProcessMainThreadJobs() > 0)
  {
  }
  EXPECT_EQ(unexpected.load(), 0);
  EXPECT_GT(rendered.load(), 0);
  ContextManagerRef manager = Manager();
  ASSERT_TRUE(manager);
  manager->GetSceneManager().ClearDelayedScenes();
  EXPECT_FALSE(manager->GetSceneManager().HasDelayedScenes());
  EXPECT_EQ(manager->GetRenderer().GetJobCount(), 0u);
  EXPECT_EQ(manager->GetCameraCount(), 0u);
  EXPECT_TRUE(manager->GetInteractiveRenderers().GetRenderers().empty());
  // The last renders' scenes may still be let go on worker threads (a cancelled delayed release, a
  // job's end) a moment after the calls above returned; a context goes with its scene.
  (void)WaitUntil([&] { return manager->GetContextCount() == 0; }, std::chrono::seconds(10));
  EXPECT_EQ(manager->GetContextCount(), 0u);
}

}  // namespace
}  // namespace glintwork_test
