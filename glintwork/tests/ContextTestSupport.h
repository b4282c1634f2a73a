// A headless host with the test host root (the engine plug-in below its resource folder), a
// temporary user folder and the plug-in's strings, for the tests of render contexts and jobs.
#pragma once

#include "contextmanager.h"

#include <hostsim/testing.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

extern brevix::String g_gpuVerbosity;

namespace glintwork_test
{
using namespace brevix;

class ContextTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    char pattern[] = "/tmp/glintwork-context-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    _userFolder = pattern;
    hostsim::HostOptions options;
    options.forbidGui = true;
    options.manualClock = true;
    options.folders[FolderKind::RESOURCE] = Url::FromPath(GLINTWORK_HOST_ROOT);
    options.folders[FolderKind::USERDATA] = Url::FromPath(_userFolder);
    hostsim::StartHost(options);
    const String res = std::filesystem::path(GLINTWORK_MODULE).parent_path().string() + "/res";
    ASSERT_TRUE(InitPluginResource(Url::FromPath(res)).IsSuccess());
    SetWorldContainer(glintwork::PREFS_CONTAINER_ID, BaseContainer(glintwork::PREFS_CONTAINER_ID));
    g_gpuVerbosity = "none";
  }
  void TearDown() override
  {
    glintwork::FreeContextManager();
    hostsim::SetActiveDocument(nullptr);
    g_gpuVerbosity = "none";
    hostsim::StopHost();
    std::error_code ec;
    std::filesystem::remove_all(_userFolder, ec);
  }

  // The manager, which the test expects to be made.
  glintwork::ContextManagerRef Manager()
  {
    Result<glintwork::ContextManagerRef> m = glintwork::GetContextManager(true);
    EXPECT_TRUE(m.IsSuccess()) << (m.IsError() ? m.GetError().ToString() : "");
    return m.IsSuccess() ? m.GetValue() : nullptr;
  }

  String _userFolder;
};

}  // namespace glintwork_test
