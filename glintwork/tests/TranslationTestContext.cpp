/*
 * Sets up a library context on the fake plug-in for a test and takes it down in reverse order. The
 * base fixture starts the host before it makes the context. The scene fixture adds a scene, which
 * has to be deleted while that context still exists. Edits pass through one mutex and are counted.
 * The free functions read node inputs straight from the scene graph and answer a fallback value
 * where a lookup throws or finds the wrong node type.
 */
#include "TranslationTestContext.h"

#include <hostsim/testing.h>

brevix::String g_gpuVerbosity = "none";

namespace glintwork_test
{

PlainEditContext::PlainEditContext()
{
  const vlm_int pluginId = vlmRegisterPlugin(VLM_FAKE_PLUGIN_PATH);
  EXPECT_GE(pluginId, 0);
  // The lookup uses the same path as the registration above it. Resetting keeps calls recorded
  // earlier out of this test's results.
  _recorder = fake::FindRecorder(VLM_FAKE_PLUGIN_PATH);
  if (_recorder)
    _recorder->Reset();
  EXPECT_EQ(vlmCreateContext(VLM_API_VERSION, &pluginId, 1, VLM_CREATION_FLAGS_ENABLE_CPU, nullptr, nullptr, &_context),
            VLM_SUCCESS);
  EXPECT_EQ(vlmContextCreateMaterialSystem(_context, 0, &_system), VLM_SUCCESS);
  _cache = std::make_unique<ImageCache>(this);
}

PlainEditContext::~PlainEditContext()
{
  // The cache was built with a pointer to this object, so it goes first, while the system and
  // context handles are still valid.
  _cache.reset();
  if (_system)
  {
    EXPECT_EQ(vlmObjectDelete(_system), VLM_SUCCESS);
  }
  if (_context)
  {
    EXPECT_EQ(vlmObjectDelete(_context), VLM_SUCCESS);
  }
}

Int32 PlainEditContext::ExecuteLocked(const std::function<Int32()>& edit)
{
  std::lock_guard<std::mutex> guard(_mutex);
  // Counted before the refusal check, so a refused edit raises the count too. The mutex is not
  // recursive: an edit must not call ExecuteLocked again.
  ++lockedEdits;
  if (refuseEdits && refuseEdits())
    return VLM_ERROR_OUT_OF_SYSTEM_MEMORY;
  return edit();
}

void TranslationTest::SetUp()
{
  hostsim::HostOptions options;
  options.forbidGui = true;
  hostsim::StartHost(options);
  hostsim::ClearConsole();
  g_gpuVerbosity = "none";
  context = std::make_unique<PlainEditContext>();
}

void TranslationTest::TearDown()
{
  context.reset();
  g_gpuVerbosity = "none";
  hostsim::StopHost();
}

void SceneTranslationTest::SetUp()
{
  TranslationTest::SetUp();
  ASSERT_EQ(vlmContextCreateScene(context->GetVlmContext(), &info._vlmScene), VLM_SUCCESS);
  info._materialSystem = context->GetMaterialSystem();
}

void SceneTranslationTest::TearDown()
{
  if (info._vlmScene)
  {
    EXPECT_EQ(vlmObjectDelete(info._vlmScene), VLM_SUCCESS);
  }
  info._vlmScene = nullptr;
  TranslationTest::TearDown();
}

size_t SceneTranslationTest::SceneCount(vlm_uint key)
{
  size_t count = 0;
  EXPECT_EQ(vlmSceneGetInfo(info._vlmScene, key, sizeof(count), &count, nullptr), VLM_SUCCESS);
  return count;
}

vlm_uint NodeType(vlm_material_node node)
{
  vlm_uint type = 0xFFFFFFFFu;
  if (!node || vlmMaterialNodeGetInfo(node, 0x1101, sizeof(type), &type, nullptr) != VLM_SUCCESS)
    return 0xFFFFFFFFu;
  return type;
}

void* InputObject(vlm_material_node node, vlm_uint key)
{
  try
  {
    return static_cast<HalvexSG::Node*>(node)->GetProperty<HalvexSG::Node*>(key);
  }
  catch (const std::exception&)
  {
    return nullptr;
  }
}

std::array<float, 4> InputFloats(vlm_material_node node, vlm_uint key)
{
  // A throwing lookup arrives here as null, so it takes the same path as an unconnected input.
  auto* constant = static_cast<HalvexSG::Node*>(InputObject(node, key));
  if (!constant || NodeType(constant) != VLM_MATERIAL_NODE_CONSTANT_TEXTURE)
    return {-1, -1, -1, -1};
  const auto& v = constant->GetProperty<VelkorLumetra::float3>(VLM_MATERIAL_INPUT_VALUE);
  return {v.x, v.y, v.z, v.w};
}

vlm_uint InputUnsigned(vlm_material_node node, vlm_uint key, vlm_uint fallback)
{
  try
  {
    return static_cast<HalvexSG::Node*>(node)->GetProperty<unsigned int>(key);
  }
  catch (const std::exception&)
  {
    return fallback;
  }
}

}  // namespace glintwork_test
