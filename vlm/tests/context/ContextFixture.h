#pragma once

// A context made through vlmCreateContext on the fake engine plug-in, with helpers that read
// what the library answers.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <FakeEngine.h>
#include <Vlm/VelkorLumetra.h>
#include <scenegraph/Node.h>

// The fake plug-in's id in this process (registered once).
inline vlm_int FakePluginId() {
  static const vlm_int id = vlmRegisterPlugin(VLM_FAKE_PLUGIN_PATH);
  return id;
}

inline fake::Recorder* FakeRecorder() {
  FakePluginId();
  return fake::FindRecorder(VLM_FAKE_PLUGIN_PATH);
}

// The fake plug-in registered, its recorder reached and emptied.
class FakePluginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_GE(FakePluginId(), 0);
    recorder = FakeRecorder();
    ASSERT_NE(recorder, nullptr);
    recorder->Reset();
  }

  fake::Recorder* recorder = nullptr;
};

class ContextTest : public FakePluginTest {
 protected:
  void SetUp() override {
    FakePluginTest::SetUp();
    if (HasFatalFailure()) {
      return;
    }
    const vlm_int id = FakePluginId();
    ASSERT_EQ(vlmCreateContext(VLM_API_VERSION, &id, 1, 0, nullptr, nullptr, &context), VLM_SUCCESS);
    ASSERT_NE(context, nullptr);
  }

  void TearDown() override {
    if (context != nullptr) {
      EXPECT_EQ(vlmObjectDelete(context), VLM_SUCCESS);
    }
    EXPECT_EQ(recorder->renderersCreated, recorder->renderersDeleted);
    EXPECT_EQ(recorder->LiveGraphs(), 0);
  }

  HalvexSG::Node* AsNode(void* handle) { return static_cast<HalvexSG::Node*>(handle); }

  std::string LastError() { return AsNode(context)->GetProperty<std::string>(319); }

  // True when the last-error text is 'message' with the exception's decoration.
  bool LastErrorIs(const std::string& message) {
    return LastError().rfind(message + "  //// HXEXCEPTION : FILE=", 0) == 0;
  }

  // The needed size of a context information key (-1 when the size query fails).
  std::int64_t InfoSize(vlm_uint key) {
    size_t size = 0;
    if (vlmContextGetInfo(context, key, 0, nullptr, &size) != VLM_SUCCESS) {
      return -1;
    }
    return static_cast<std::int64_t>(size);
  }

  template <class T>
  T Info(vlm_uint key) {
    T value{};
    size_t size = 0;
    EXPECT_EQ(vlmContextGetInfo(context, key, sizeof(T), &value, &size), VLM_SUCCESS) << "key " << key;
    EXPECT_EQ(size, sizeof(T)) << "key " << key;
    return value;
  }

  std::string InfoText(vlm_uint key) {
    size_t size = 0;
    EXPECT_EQ(vlmContextGetInfo(context, key, 0, nullptr, &size), VLM_SUCCESS) << "key " << key;
    std::vector<char> text(size + 1, 'x');
    EXPECT_EQ(vlmContextGetInfo(context, key, size, text.data(), nullptr), VLM_SUCCESS) << "key " << key;
    EXPECT_EQ(text[size - 1], '\0');
    return std::string(text.data());
  }

  // The property-changed events of 'key' heard by the renderers.
  int ChangeEvents(void* node, unsigned key) {
    int n = 0;
    for (const fake::Event& e : recorder->events) {
      n += e.kind == SceneGraphEvent::PropertyChanged && e.node == AsNode(node) && e.key == key ? 1 : 0;
    }
    return n;
  }

  vlm_context context = nullptr;
};
