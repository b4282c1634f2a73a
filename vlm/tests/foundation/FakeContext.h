#pragma once

// A context on the fake engine plug-in, made with the library core's own context building blocks.

#include <gtest/gtest.h>

#include <FakeEngine.h>

#include "ContextSupport.h"
#include "ExportFrame.h"
#include "plugin/HxPluginManager.h"

class FakeContextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pluginId = HxPluginManager::Instance().RegisterPlugin(VLM_FAKE_PLUGIN_PATH);
    ASSERT_GE(pluginId, 0) << HxPluginManager::Instance().GetLastError();
    recorder = fake::FindRecorder(VLM_FAKE_PLUGIN_PATH);
    ASSERT_NE(recorder, nullptr);
    recorder->Reset();
    context = vlm::CreateContextNode(0, nullptr);
    ASSERT_EQ(vlm::AttachRenderers(context, &pluginId, 1), VLM_SUCCESS);
  }

  void TearDown() override {
    vlm::DiscardContext(context);
    if (recorder != nullptr) {
      EXPECT_EQ(recorder->renderersCreated, recorder->renderersDeleted);
      EXPECT_EQ(recorder->LiveGraphs(), 0);
    }
  }

  HalvexSG::SceneGraph& Graph() { return *context->GetProperty<vlm::SharedSceneGraph>(HxKey::SceneGraph); }

  // A node of the context (owning context set, as every object of a context has).
  HalvexSG::Node* MakeNode(NodeTypes type) {
    return Graph().CreateNode(type, [this](HalvexSG::Node* n) { n->SetProperty<vlm::NodeRef>(HxKey::Context, context); });
  }

  std::string LastError() { return context->GetProperty<std::string>(HxKey::LastError); }

  HxRenderer* Renderer() { return context->GetProperty<vlm::SharedRenderer>(HxKey::ActivePlugin)->GetRenderer(); }

  int pluginId = -1;
  fake::Recorder* recorder = nullptr;
  HalvexSG::Node* context = nullptr;
};
