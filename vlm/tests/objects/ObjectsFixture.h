#pragma once

// A context on the fake engine plug-in, made and freed through the public interface. Objects made
// with Keep() are deleted before the context, so the leak checker sees everything the library
// allocated for them freed.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <FakeEngine.h>
#include <Vlm/VelkorLumetra.h>

class ObjectsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pluginId = vlmRegisterPlugin(VLM_FAKE_PLUGIN_PATH);
    ASSERT_GE(pluginId, 0);
    recorder = fake::FindRecorder(VLM_FAKE_PLUGIN_PATH);
    ASSERT_NE(recorder, nullptr);
    recorder->Reset();
    NewContext();
  }

  void NewContext() {
    context = nullptr;
    ASSERT_EQ(vlmCreateContext(VLM_API_VERSION, &pluginId, 1, VLM_CREATION_FLAGS_ENABLE_CPU, nullptr, nullptr,
                               &context),
              VLM_SUCCESS);
  }

  void TearDown() override {
    recorder->failures.clear();
    for (auto it = kept.rbegin(); it != kept.rend(); ++it) {
      EXPECT_EQ(vlmObjectDelete(*it), VLM_SUCCESS);
    }
    EXPECT_EQ(vlmObjectDelete(context), VLM_SUCCESS);
    // Every handle made is gone: so are the graphs and the renderers.
    EXPECT_EQ(recorder->LiveGraphs(), 0);
    EXPECT_EQ(recorder->renderersCreated, recorder->renderersDeleted);
  }

  template <class T>
  T Keep(T handle) {
    if (handle != nullptr) {
      kept.push_back(handle);
    }
    return handle;
  }
  void Forget(void* handle) {
    for (auto it = kept.begin(); it != kept.end(); ++it) {
      if (*it == handle) {
        kept.erase(it);
        return;
      }
    }
  }

  // The context's last error without its decoration.
  std::string LastError() {
    char text[1024] = {};
    size_t size = 0;
    if (vlmContextGetInfo(context, 319, sizeof(text), text, &size) != VLM_SUCCESS) {
      return "<no text>";
    }
    std::string s(text);
    const size_t cut = s.find("  //// HXEXCEPTION");
    return cut == std::string::npos ? s : s.substr(0, cut);
  }

  int Events(SceneGraphEvent kind, unsigned key) const {
    int n = 0;
    for (const fake::Event& e : recorder->events) {
      n += (e.kind == kind && e.key == key) ? 1 : 0;
    }
    return n;
  }

  // A mesh of one triangle and one quad over positions laid out with the given stride.
  vlm_shape MakeMesh(vlm_int stride = 12) {
    positions.assign(4 * stride / 4, 0.0f);
    for (int i = 0; i < 4; ++i) {
      positions[i * stride / 4] = float(i);
    }
    const vlm_int indices[7] = {0, 1, 2, 0, 1, 2, 3};
    const vlm_int counts[2] = {3, 4};
    vlm_shape mesh = nullptr;
    EXPECT_EQ(vlmContextCreateMesh(context, positions.data(), 4, stride, nullptr, 0, 0, nullptr, 0, 0, indices, 4,
                                   nullptr, 0, nullptr, 0, counts, 2, &mesh),
              VLM_SUCCESS);
    return Keep(mesh);
  }

  // An image of one texel (not kept).
  vlm_image MakeImage() {
    const unsigned char texel[4] = {1, 2, 3, 4};
    const vlm_image_format format{4, VLM_COMPONENT_TYPE_UINT8};
    const vlm_image_desc desc{1, 1, 0, 0, 0};
    vlm_image image = nullptr;
    EXPECT_EQ(vlmContextCreateImage(context, format, &desc, texel, &image), VLM_SUCCESS);
    return image;
  }

  template <class Create>
  void* Make(Create create) {
    void* handle = nullptr;
    EXPECT_EQ(create(context, &handle), VLM_SUCCESS);
    return Keep(handle);
  }

  vlm_int pluginId = -1;
  fake::Recorder* recorder = nullptr;
  vlm_context context = nullptr;
  std::vector<void*> kept;
  std::vector<float> positions;
};
