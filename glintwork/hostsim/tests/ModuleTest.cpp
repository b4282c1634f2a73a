// Modules: declarations and init steps in order, free steps reversed, configuration keys set before
// their first read, the host API version gate of the entry, plug-in messages.
#include <hostsim/testing.h>

#include <gtest/gtest.h>

#include <algorithm>

using namespace brevix;

namespace
{
// Starting and stopping the host around a test gives it its own load sequence. The console is
// cleared after the start, so ModuleLines() sees what the test's own loads print.
class HostSimModuleTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    hostsim::StartHost();
    hostsim::ClearConsole();
  }
  void TearDown() override
  {
    // Set values would otherwise carry over: one test sets g_testCacheSec to 5, while the next
    // expects the default 10.
    hostsim::ClearConfigValues();
    hostsim::StopHost();
  }
  // The console lines written by the test module, in order.
  static std::vector<String> ModuleLines()
  {
    std::vector<String> lines;
    // Filtering by source file drops whatever the host prints itself, so tests can compare the
    // whole list of lines exactly.
    for (const auto& l : hostsim::GetConsoleLines())
      if (l.file.find("TestModule.cpp") != String::npos)
        lines.push_back(l.text);
    return lines;
  }
};

// These two ids probe different stages: the module info exists from load to unload, the unit test
// from start to end.
const Id kInfoId("brevix.moduleinfo.hostsimtest");
const Id kTestId("brevix.unittest.hostsimtest");

TEST_F(HostSimModuleTest, LoadStartEndUnloadInOrder)
{
  // Both values must be set before LoadModule, because the first init step reads and prints them
  // during the load. Set later, the line would show 10 and none.
  hostsim::SetConfigValue("g_testCacheSec", "5");
  hostsim::SetConfigValue("g_testVerbosity", "debug");
  auto module = hostsim::LoadModule(Url::FromPath(HOSTSIM_TEST_MODULE));
  ASSERT_TRUE(module) << module.GetError().ToString();
  EXPECT_EQ(hostsim::GetModuleId(module.GetValue()), "net.hostsim.testmodule");
  EXPECT_EQ(hostsim::GetModuleDependencies(module.GetValue()),
            (std::vector<String>{"brevix.core.framework", "brevix.misc.framework"}));
  EXPECT_TRUE(hostsim::IsConfigKeyRegistered("g_testCacheSec"));
  auto info = ModuleInfoRegistry().Find(kInfoId);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->Get(Id("brevix.moduleversioninfo.modulename"))->Get<String>().GetValue(), "hostsimtest");

  ASSERT_TRUE(hostsim::StartModule(module.GetValue()));
  auto run = hostsim::RunUnitTest(kTestId);  // a self-test registered by the module
  ASSERT_TRUE(run);
  // ASSERT stops the test here on a wrong size, since the next line indexes element 0.
  ASSERT_EQ(run.GetValue().results.size(), 1u);
  EXPECT_EQ(run.GetValue().results[0].name, "Test: \"module\"");
  // Starting from 0 shows that 10000 was written through the pointer by the message handler.
  Int32 answer = 0;
  EXPECT_TRUE(hostsim::SendPluginMessage(module.GetValue(), 0, &answer));
  EXPECT_EQ(answer, 10000);
  EXPECT_FALSE(hostsim::SendPluginMessage(module.GetValue(), 1001188, nullptr));
  // Ending takes back what the start registered, the unit test. What the load registered, the
  // module info and the configuration keys, stays until UnloadModule.
  hostsim::EndModule(module.GetValue());
  EXPECT_FALSE(UnitTestClasses().Find(kTestId));
  EXPECT_TRUE(ModuleInfoRegistry().Find(kInfoId));
  hostsim::UnloadModule(module.GetValue());
  EXPECT_FALSE(hostsim::IsConfigKeyRegistered("g_testCacheSec"));
  EXPECT_FALSE(ModuleInfoRegistry().Find(kInfoId));  // owned by the module

  EXPECT_EQ(ModuleLines(), (std::vector<String>{
                             "init first: g_testCacheSec=5 g_testVerbosity=debug",
                             "init second",
                             "init third",
                             "start",
                             "end",
                             "free third",
                             "free second",
                             "free first",
                           }));
}

TEST_F(HostSimModuleTest, KeysHoldTheirDefaultsWithoutConfiguration)
{
  auto module = hostsim::LoadModule(Url::FromPath(HOSTSIM_TEST_MODULE));
  ASSERT_TRUE(module);
  // The module is never started here, so the init line comes from the load alone. The console
  // keeps it after the unload.
  hostsim::UnloadModule(module.GetValue());
  ASSERT_FALSE(ModuleLines().empty());
  EXPECT_EQ(ModuleLines()[0], "init first: g_testCacheSec=10 g_testVerbosity=none");
}

TEST_F(HostSimModuleTest, OldHostApiVersionRegistersNothing)
{
  auto module = hostsim::LoadModule(Url::FromPath(HOSTSIM_TEST_MODULE));
  ASSERT_TRUE(module);
  // A refused start leaves the module loaded, so the same handle can be started further down with
  // an accepted version.
  EXPECT_FALSE(hostsim::StartModule(module.GetValue(), 22999));
  EXPECT_FALSE(UnitTestClasses().Find(kTestId));
  std::vector<String> lines = ModuleLines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "start"), 0);
  // Ending a plug-in that never started calls nothing.
  hostsim::EndModule(module.GetValue());
  // ModuleLines() returns a snapshot, so it has to be fetched again after every step that may
  // print.
  lines = ModuleLines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "end"), 0);

  // The oldest accepted version starts it; a nested start does not start it twice, and only the
  // last end ends it.
  EXPECT_TRUE(hostsim::StartModule(module.GetValue(), MINIMUM_HOST_API_VERSION));
  EXPECT_TRUE(hostsim::StartModule(module.GetValue(), MINIMUM_HOST_API_VERSION));
  // Two starts need two ends: after this one the unit test is still registered, after the second
  // it is gone.
  hostsim::EndModule(module.GetValue());
  EXPECT_TRUE(UnitTestClasses().Find(kTestId));
  hostsim::EndModule(module.GetValue());
  EXPECT_FALSE(UnitTestClasses().Find(kTestId));
  hostsim::UnloadModule(module.GetValue());
  lines = ModuleLines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "start"), 1);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "end"), 1);
}

TEST_F(HostSimModuleTest, FailedInitStepUnwindsTheLoad)
{
  // The first step succeeds and the second refuses, so just the first is freed. No UnloadModule
  // follows: the failed load itself takes back the configuration keys and the module info.
  auto module = hostsim::LoadModule(Url::FromPath(HOSTSIM_FAILING_MODULE));
  ASSERT_FALSE(module);
  EXPECT_EQ(module.GetError().GetMessage(), "second step refused");
  EXPECT_EQ(ModuleLines(), (std::vector<String>{"init first: g_testCacheSec=10 g_testVerbosity=none", "free first"}));
  EXPECT_FALSE(hostsim::IsConfigKeyRegistered("g_testCacheSec"));
  EXPECT_FALSE(ModuleInfoRegistry().Find(kInfoId));
}

TEST_F(HostSimModuleTest, UnknownStepDependencyFailsTheLoadBeforeAnyStep)
{
  auto module = hostsim::LoadModule(Url::FromPath(HOSTSIM_BAD_DEPENDENCY_MODULE));
  ASSERT_FALSE(module);
  // Dependencies are checked before any step runs. Unlike the failing module above, not even "init
  // first" is printed.
  EXPECT_EQ(module.GetError().GetMessage(), "Init step third depends on fourth, which net.hostsim.testmodule does not declare");
  EXPECT_TRUE(ModuleLines().empty());
  EXPECT_FALSE(hostsim::IsConfigKeyRegistered("g_testCacheSec"));
}

TEST_F(HostSimModuleTest, MissingLibraryOrEntryIsAnError)
{
  EXPECT_FALSE(hostsim::LoadModule(Url::FromPath("/nonexistent/libmodule.so")));
  EXPECT_FALSE(hostsim::LoadModule(Url("http://example.invalid/libmodule.so")));
  // A library without cvx_main: the C library itself.
  auto libc = hostsim::LoadModule(Url::FromPath("/lib/x86_64-linux-gnu/libc.so.6"));
  // The C library loads but lacks the entry, so the message has to name cvx_main rather than
  // report a library that cannot be opened.
  ASSERT_FALSE(libc);
  EXPECT_NE(libc.GetError().GetMessage().find("cvx_main"), String::npos);
}

}  // namespace
