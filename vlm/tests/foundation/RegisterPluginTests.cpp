#include <gtest/gtest.h>

#include <FakeEngine.h>
#include <Vlm/VelkorLumetra.h>

namespace {

TEST(RegisterPlugin, IdsCountSuccessfulRegistrationsOnly) {
  EXPECT_EQ(vlmRegisterPlugin(VLM_FAKE_PLUGIN_PATH), 0);
  EXPECT_EQ(vlmRegisterPlugin("/nonexistent/libno_such_engine.so"), -1);
  EXPECT_EQ(vlmRegisterPlugin(VLM_FAKE_PLUGIN_PATH), 1);
  // A library without "DeleteRendererInstance" is refused.
  EXPECT_EQ(vlmRegisterPlugin(VLM_FAKE_PLUGIN_CREATE_ONLY_PATH), -1);
  EXPECT_EQ(vlmRegisterPlugin(nullptr), -1);
  EXPECT_EQ(vlmRegisterPlugin(""), -1);
  EXPECT_EQ(vlmRegisterPlugin(VLM_FAKE_PLUGIN_PATH), 2);
  // The library's registration loaded the plug-in, and its recorder is reachable.
  EXPECT_NE(fake::FindRecorder(VLM_FAKE_PLUGIN_PATH), nullptr);
}

}  // namespace
