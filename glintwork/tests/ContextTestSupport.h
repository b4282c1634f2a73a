// A headless host with the test host root (the engine plug-in below its resource folder), a
// temporary user folder and the plug-in's strings, for the tests of render contexts and jobs.
#pragma once

#include "core/contextmanager.h"
#include "core/scene.h"

#include <hostsim/render.h>
#include <hostsim/testing.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

extern brevix::String g_gpuVerbosity;

namespace glintwork_test
{
using namespace brevix;

// Starts the host (manual clock, no user interface) with a fresh user folder; answers the folder.
inline String StartTestHost()
{
  char pattern[] = "/tmp/glintwork-context-XXXXXX";
  if (!mkdtemp(pattern))
    return {};
  const String folder = pattern;
  hostsim::HostOptions options;
  options.forbidGui = true;
  options.manualClock = true;
  options.folders[FolderKind::RESOURCE] = Url::FromPath(GLINTWORK_HOST_ROOT);
  options.folders[FolderKind::USERDATA] = Url::FromPath(folder);
  hostsim::StartHost(options);
  const String res = std::filesystem::path(GLINTWORK_MODULE).parent_path().string() + "/res";
  EXPECT_TRUE(InitPluginResource(Url::FromPath(res)).IsSuccess());
  SetWorldContainer(glintwork::PREFS_CONTAINER_ID, BaseContainer(glintwork::PREFS_CONTAINER_ID));
  g_gpuVerbosity = "none";
  return folder;
}

inline void StopTestHost(const String& folder)
{
  glintwork::FreeContextManager();
  hostsim::SetActiveDocument(nullptr);
  g_gpuVerbosity = "none";
  hostsim::StopHost();
  std::error_code ec;
  if (!folder.empty())
    std::filesystem::remove_all(folder, ec);
}

// The manager, which the test expects to be made.
inline glintwork::ContextManagerRef Manager()
{
  Result<glintwork::ContextManagerRef> m = glintwork::GetContextManager(true);
  EXPECT_TRUE(m.IsSuccess()) << (m.IsError() ? m.GetError().ToString() : "");
  return m.IsSuccess() ? m.GetValue() : nullptr;
}

// A host per test: each test makes its own manager.
class ContextTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    _userFolder = StartTestHost();
    ASSERT_FALSE(_userFolder.empty());
  }
  void TearDown() override { StopTestHost(_userFolder); }

  String _userFolder;
};

// One host and one manager for a whole suite: rendering loads the OpenCL runtime into the process,
// and a manager made after that would probe the OpenCL devices too.
class SharedHostTest : public ::testing::Test
{
protected:
  static void SetUpTestSuite()
  {
    s_userFolder = StartTestHost();
    (void)Manager();
  }
  static void TearDownTestSuite() { StopTestHost(s_userFolder); }

  static inline String s_userFolder;
};

// A constant white environment light in a scene, so that every rendered pixel gets light. The scene
// deletes only what it made itself: the light and its image go first, in an edit like any other (the
// worker may be rendering the scene).
struct WhiteEnvironment
{
  glintwork::RenderContextRef context;
  glintwork::SceneRef scene;
  vlm_image image = nullptr;
  vlm_light light = nullptr;

  void Add(const glintwork::RenderContextRef& c, const glintwork::SceneRef& s)
  {
    context = c;
    scene = s;
    vlm_context ctx = context->GetVlmContext();
    const float white[4] = {1, 1, 1, 1};
    const vlm_image_desc desc{1, 1, 0, 0, 0};
    ASSERT_EQ(vlmContextCreateImage(ctx, {4, VLM_COMPONENT_TYPE_FLOAT32}, &desc, white, &image), VLM_SUCCESS);
    ASSERT_EQ(vlmContextCreateEnvironmentLight(ctx, &light), VLM_SUCCESS);
    ASSERT_EQ(vlmEnvironmentLightSetImage(light, image), VLM_SUCCESS);
    ASSERT_EQ(vlmSceneAttachLight(scene->GetVlmScene(), light), VLM_SUCCESS);
    ASSERT_EQ(vlmContextSetParameter1u(ctx, "iterations", 1), VLM_SUCCESS);
  }
  void Drop()
  {
    if (scene && light)
    {
      EXPECT_EQ(context->ExecuteLocked([&] {
        Int32 status = vlmSceneDetachLight(scene->GetVlmScene(), light);
        if (status == VLM_SUCCESS)
          status = vlmObjectDelete(light);
        if (status == VLM_SUCCESS)
          status = vlmObjectDelete(image);
        return status;
      }), VLM_SUCCESS);
      context->UnlockScene();
    }
    light = nullptr;
    image = nullptr;
    scene.reset();
    context.reset();
  }
};

}  // namespace glintwork_test
