// A plain library context of the fake engine plug-in, wrapped as the edit context scene translation
// works in: edits run under a mutex and are counted, and the context keeps an image cache.
#pragma once

#include "core/imagecache.h"
#include "sceneresources/editcontext.h"
#include "sceneresources/sceneresource.h"

#include <FakeEngine.h>

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

// The log level; in the module it is a settings key, here the tests set it directly.
extern brevix::String g_gpuVerbosity;

namespace glintwork_test
{
using namespace brevix;
using namespace brevix::glintwork;

class PlainEditContext : public SceneEditContext
{
public:
  PlainEditContext();
  ~PlainEditContext() override;

  vlm_context GetVlmContext() const override { return _context; }
  Int32 ExecuteLocked(const std::function<Int32()>& edit) override;
  bool IsOutOfCoreTextureCacheEnabled() const override { return outOfCore; }
  bool IsFinalRender() const override { return finalRender; }
  ImageCache* GetImageCache() override { return _cache.get(); }

  vlm_material_system GetMaterialSystem() const { return _system; }
  fake::Recorder* GetRecorder() const { return _recorder; }
  int lockedEdits = 0;
  // While set and answering true, locked edits are refused (not run) with an error status.
  std::function<bool()> refuseEdits;
  bool outOfCore = false;
  bool finalRender = true;

private:
  std::mutex _mutex;
  vlm_context _context = nullptr;
  vlm_material_system _system = nullptr;
  fake::Recorder* _recorder = nullptr;
  std::unique_ptr<ImageCache> _cache;
};

// Starts a headless host for each test and makes the context.
class TranslationTest : public ::testing::Test
{
protected:
  void SetUp() override;
  void TearDown() override;
  std::unique_ptr<PlainEditContext> context;
};

// A translation record that keeps the progress shown through it: (status state, percent).
struct RecordingTranslationInfo : SceneTranslationInfo
{
  void ShowProgress(Int32 state, Float64 percent) override { progress.emplace_back(state, percent); }
  std::vector<std::pair<Int32, Float64>> progress;
};

// The same with a translation record holding a library scene and the context's material system.
class SceneTranslationTest : public TranslationTest
{
protected:
  void SetUp() override;
  void TearDown() override;
  // A count of the scene (VLM_SCENE_SHAPE_COUNT, VLM_SCENE_LIGHT_COUNT).
  size_t SceneCount(vlm_uint key);
  RecordingTranslationInfo info;
};

// What a material node's input holds, read from the library's scene graph (the fake engine answers
// no values). The four floats of a float input (the value of the constant-texture node the library
// made for them); {-1, -1, -1, -1} when the input holds no such node.
std::array<float, 4> InputFloats(vlm_material_node node, vlm_uint key);
// An unsigned input's value; `fallback` when the node has no such input.
vlm_uint InputUnsigned(vlm_material_node node, vlm_uint key, vlm_uint fallback = 0xFFFFFFFFu);
// The node (or image or buffer) an input is connected to; null when none.
void* InputObject(vlm_material_node node, vlm_uint key);
// The library type of a material node.
vlm_uint NodeType(vlm_material_node node);

}  // namespace glintwork_test
