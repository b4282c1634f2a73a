// The scene lock of a render context (one lock per edit batch, held until UnlockScene, other
// threads wait for the batch) and the status lines of its render status.
#include "ContextTestSupport.h"

#include "core/renderstatus.h"

#include <hostsim/render.h>

#include <atomic>
#include <thread>

using namespace brevix;
using namespace brevix::glintwork;

namespace glintwork_test
{
namespace
{

TEST(RenderContextLockTest, OneLockPerEditBatch)
{
  RenderContext context(nullptr, 0, 7);
  EXPECT_FALSE(context.IsSceneLocked());
  context.UnlockScene();  // no batch: nothing happens
  EXPECT_FALSE(context.IsSceneLocked());

  Int32 runs = 0;
  EXPECT_EQ(context.ExecuteLocked([&] { ++runs; return 0; }), 0);
  EXPECT_TRUE(context.IsSceneLocked());
  // A second edit of the batch runs at once and hands its status back unchanged.
  EXPECT_EQ(context.ExecuteLocked([&] { ++runs; return -12; }), -12);
  EXPECT_EQ(runs, 2);
  EXPECT_TRUE(context.IsSceneLocked());
  context.UnlockScene();
  EXPECT_FALSE(context.IsSceneLocked());
  EXPECT_FALSE(context.IsEditPending());
}

TEST(RenderContextLockTest, WithoutLockingEditsRunDirectly)
{
  RenderContext context(nullptr, 0, -1);
  context.SetLockingEnabled(false);
  RenderContext::SceneLock render = context.LockScene();  // a render call holds the lock
  Int32 runs = 0;
  EXPECT_EQ(context.ExecuteLocked([&] { ++runs; return 0; }), 0);
  EXPECT_EQ(runs, 1);
  EXPECT_FALSE(context.IsEditPending());
}

TEST(RenderContextLockTest, AnEditWaitsForTheRenderCallAndAnotherThreadsBatch)
{
  RenderContext context(nullptr, 0, 1);
  std::atomic<bool> edited{false};
  {
    RenderContext::SceneLock render = context.LockScene();
    std::thread editor([&] {
      (void)context.ExecuteLocked([&] { edited = true; return 0; });
      context.UnlockScene();
    });
    while (!context.IsEditPending())
      std::this_thread::yield();
    EXPECT_FALSE(edited.load());  // announced, waiting for the render call
    render.Release();
    editor.join();
  }
  EXPECT_TRUE(edited.load());
  EXPECT_FALSE(context.IsSceneLocked());

  // A batch of this thread holds the lock: another thread's edit waits until the batch ends
  // instead of running unlocked.
  (void)context.ExecuteLocked([] { return 0; });
  std::atomic<bool> second{false};
  std::thread other([&] {
    (void)context.ExecuteLocked([&] { second = true; return 0; });
    context.UnlockScene();
  });
  while (!context.IsEditPending())
    std::this_thread::yield();
  EXPECT_FALSE(second.load());
  context.UnlockScene();
  other.join();
  EXPECT_TRUE(second.load());
  EXPECT_FALSE(context.IsSceneLocked());
}

TEST(RenderContextLockTest, DefaultContextWrapsNothing)
{
  RenderContext& context = GetDefaultRenderContext();
  EXPECT_EQ(context.GetVlmContext(), nullptr);
  EXPECT_EQ(context.GetContextKey(), 0);
  EXPECT_EQ(context.GetCreationFlags(), 0u);
  EXPECT_FALSE(context.IsSceneLocked());
  EXPECT_FALSE(context.IsOutOfCoreTextureCacheEnabled());
}

class RenderStatusTest : public ContextTest
{
protected:
  String R(Int32 id) { return LoadResourceString(id); }
};

TEST_F(RenderStatusTest, StatusLines)
{
  struct Case
  {
    const char* what;
    Int32 state;
    std::function<void(RenderStatus&)> set;
    String expected;
  };
  const String prefix = R(10001) + ": ";
  const std::vector<Case> cases = {
    {"preparing", 2, [](RenderStatus& s) { s.SetProgress(42.9); }, prefix + R(10012) + " 42%."},
    {"preparing, unknown progress", 2, [](RenderStatus&) {}, prefix + R(10012) + "."},
    {"loading", 3, [](RenderStatus& s) { s.SetProgress(7); }, prefix + R(10013) + " 7%."},
    {"finishing, no prefix", 4, [](RenderStatus& s) { s.SetShowPrefix(false); }, R(10014) + "."},
    {"rendering", 0,
     [](RenderStatus& s) {
       s.SetBuckets(2, 4);
       s.SetIterations(12, 10);
       s.SetProgress(150);
       s.SetTime(3725, true);
       s.SetRates(640, 2500000);
     },
     prefix + R(10004) + ": 2/4. " + R(10003) + ": 10/10. " + R(10005) + ": 100.00%. " + R(10011) +
       " 01:02:05. " + R(10006) + ": 640. " + R(10007) + ": 2.500" + R(10008) + "."},
    {"rendering, update period", 6,
     [](RenderStatus& s) {
       s.SetIterations(7, 0);
       s.SetTime(5, false);
     },
     prefix + R(10003) + ": 7. " + R(10010) + " 3 " + R(10009) + ". " + R(10006) + ": 0. " + R(10007) + ": 0.000" +
       R(10008) + "."},
  };
  for (const Case& c : cases)
  {
    RenderStatus status;
    c.set(status);
    status.SetState(c.state, nullptr, nullptr);
    EXPECT_EQ(status.GetText(), c.expected) << c.what;
  }
  // State 1 keeps the last line.
  RenderStatus status;
  status.SetState(4, nullptr, nullptr);
  const String last = status.GetText();
  status.SetState(1, nullptr, nullptr);
  EXPECT_EQ(status.GetText(), last);
}

TEST_F(RenderStatusTest, CompilingLineGainsItsSecondSentenceAfterFifteenSeconds)
{
  RenderStatus status;
  auto counter = std::make_shared<std::atomic<Int32>>(1);
  status.SetCompileCounter(counter);
  status.MarkStart();
  BaseContainer container;
  status.SetState(0, &container, nullptr);  // whatever was asked: kernels are compiling
  const String compiling = R(10001) + ": " + R(10015) + ".";
  EXPECT_EQ(status.GetText(), compiling);
  EXPECT_EQ(container.GetString(1000), compiling);
  hostsim::AdvanceClock(14.999);
  status.SetState(2, nullptr, nullptr);
  EXPECT_EQ(status.GetText(), compiling);
  hostsim::AdvanceClock(0.001);
  status.SetState(2, nullptr, nullptr);
  EXPECT_EQ(status.GetText(), compiling + " " + R(10016) + ".");
  counter->store(0);
  status.SetState(4, nullptr, nullptr);
  EXPECT_EQ(status.GetText(), R(10001) + ": " + R(10014) + ".");
}

TEST_F(RenderStatusTest, LineGoesToTheProgressDisplayOrTheStatusBar)
{
  RenderStatus status;
  ProgressDisplay display;
  status.SetProgress(25);
  status.SetState(2, nullptr, &display);
  EXPECT_EQ(display.GetText(), status.GetText());
  EXPECT_DOUBLE_EQ(display.GetBar(), 0.25);
  RenderStatus busy;
  busy.SetState(0, nullptr, &display);
  EXPECT_TRUE(display.IsBusy());

  // Without a display, the phases go to the host's status bar on the main thread.
  status.SetState(3, nullptr, nullptr);
  EXPECT_EQ(hostsim::GetStatusBar().text, status.GetText());
  EXPECT_EQ(hostsim::GetStatusBar().percent, 25);
}

TEST_F(RenderStatusTest, RateIsAMovingAverage)
{
  hostsim::AdvanceClock(2.0);
  Int32 value = 0;
  RenderStatus::UpdateRate(value, 4, 1000, 2, 0);  // 2000 units in 2 s: 1000 per second
  EXPECT_EQ(value, 250);
  RenderStatus::UpdateRate(value, 4, 1000, 2, 0);
  EXPECT_EQ(value, 250 + 250 - 62);
  Int32 none = 5;
  RenderStatus::UpdateRate(none, 1, -10, 1, 0);  // a negative rate counts as 0
  EXPECT_EQ(none, 0);
}

}  // namespace
}  // namespace glintwork_test
