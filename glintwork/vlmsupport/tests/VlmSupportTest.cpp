// Uber materials on a context of the fake engine plug-in: parameters, the nodes a commit builds in
// the material system, the stable surface node, and deletion.
#include <VlmSupport/VlmSupport.h>

#include <FakeEngine.h>

#include <gtest/gtest.h>

#include <array>
#include <cmath>

namespace
{

class VlmSupportTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    pluginId = vlmRegisterPlugin(VLM_FAKE_PLUGIN_PATH);
    ASSERT_GE(pluginId, 0);
    recorder = fake::FindRecorder(VLM_FAKE_PLUGIN_PATH);
    ASSERT_NE(recorder, nullptr);
    recorder->Reset();
    ASSERT_EQ(vlmCreateContext(VLM_API_VERSION, &pluginId, 1, VLM_CREATION_FLAGS_ENABLE_CPU, nullptr, nullptr, &context),
              VLM_SUCCESS);
    ASSERT_EQ(vlmContextCreateMaterialSystem(context, 0, &system), VLM_SUCCESS);
    ASSERT_EQ(vlmxCreateContext(system, 1, &uber), VLM_SUCCESS);
    ASSERT_EQ(vlmxCreateMaterial(uber, VLMX_MATERIAL_UBER, &material), VLM_SUCCESS);
  }

  void TearDown() override
  {
    if (uber)
    {
      EXPECT_EQ(vlmxDeleteContext(uber), VLM_SUCCESS);
    }
    EXPECT_EQ(LiveMaterialNodes(), 0);
    EXPECT_EQ(vlmObjectDelete(system), VLM_SUCCESS);
    EXPECT_EQ(vlmObjectDelete(context), VLM_SUCCESS);
  }

  // Material nodes the engine was told of and not told gone again.
  int LiveMaterialNodes() const
  {
    int live = 0;
    for (const fake::Event& e : recorder->events)
      if (e.type == NodeTypes::MaterialNode)
        live += e.kind == SceneGraphEvent::NodeCreated ? 1 : e.kind == SceneGraphEvent::NodeDeleted ? -1 : 0;
    return live;
  }

  static vlm_uint Type(vlm_material_node node)
  {
    vlm_uint type = 0;
    EXPECT_EQ(vlmMaterialNodeGetInfo(node, 0x1101, sizeof(type), &type, nullptr), VLM_SUCCESS);
    return type;
  }
  static int InputIndex(vlm_material_node node, vlm_uint key)
  {
    size_t count = 0;
    EXPECT_EQ(vlmMaterialNodeGetInfo(node, 0x1103, sizeof(count), &count, nullptr), VLM_SUCCESS);
    for (vlm_int i = 0; i < static_cast<vlm_int>(count); ++i)
    {
      vlm_uint k = 0;
      if (vlmMaterialNodeGetInputInfo(node, i, 0x1103, sizeof(k), &k, nullptr) == VLM_SUCCESS && k == key) return i;
    }
    return -1;
  }
  // The node connected to an input (null when none).
  static vlm_material_node Input(vlm_material_node node, vlm_uint key)
  {
    const int i = InputIndex(node, key);
    EXPECT_GE(i, 0) << "key " << key;
    vlm_material_node input = nullptr;
    if (i >= 0)
    {
      EXPECT_EQ(vlmMaterialNodeGetInputInfo(node, i, 0x1106, sizeof(input), &input, nullptr), VLM_SUCCESS);
    }
    return input;
  }
  // The four floats of a constant fed to an input: the value of the constant-texture node that the
  // library made for it (read from the scene graph, since the fake engine answers no values).
  static std::array<float, 4> Constant(vlm_material_node node, vlm_uint key)
  {
    auto* constant = static_cast<HalvexSG::Node*>(node)->GetProperty<HalvexSG::Node*>(key);
    if (constant == nullptr || Type(constant) != VLM_MATERIAL_NODE_CONSTANT_TEXTURE) return {-1, -1, -1, -1};
    const auto& v = constant->GetProperty<VelkorLumetra::float3>(VLM_MATERIAL_INPUT_VALUE);
    return {v.x, v.y, v.z, v.w};
  }
  vlm_material_node Surface()
  {
    vlm_material_node node = nullptr;
    EXPECT_EQ(vlmxMaterialGetSurfaceNode(uber, material, &node), VLM_SUCCESS);
    return node;
  }
  void F(vlm_uint n, float x, float y, float z, float w)
  {
    ASSERT_EQ(vlmxMaterialSetParameterF(uber, material, n, x, y, z, w), VLM_SUCCESS) << n;
  }
  void F(vlm_uint n, float v) { F(n, v, v, v, v); }

  vlm_int pluginId = -1;
  fake::Recorder* recorder = nullptr;
  vlm_context context = nullptr;
  vlm_material_system system = nullptr;
  vlmx_context uber = nullptr;
  vlmx_material material = nullptr;
};

TEST_F(VlmSupportTest, CommitBuildsTheLayersInTheMaterialSystem)
{
  vlm_material_node surface = Surface();
  ASSERT_NE(surface, nullptr);
  EXPECT_EQ(LiveMaterialNodes(), 1);  // the surface alone before the first commit

  // Base only: the surface carries a diffuse node of base colour x base weight.
  F(256, 0.2f, 0.4f, 0.6f, 1.0f);
  F(257, 0.5f);
  F(258, 0.25f);
  ASSERT_EQ(vlmxMaterialCommit(uber, material), VLM_SUCCESS);
  EXPECT_EQ(Surface(), surface);
  vlm_material_node top = Input(surface, VLM_MATERIAL_INPUT_COLOR0);
  ASSERT_NE(top, nullptr);
  EXPECT_EQ(Input(surface, VLM_MATERIAL_INPUT_COLOR1), top);  // blended with itself
  EXPECT_EQ(Type(top), static_cast<vlm_uint>(VLM_MATERIAL_NODE_DIFFUSE));
  EXPECT_EQ(Constant(top, VLM_MATERIAL_INPUT_COLOR), (std::array<float, 4>{0.1f, 0.2f, 0.3f, 1.0f}));
  EXPECT_EQ(Constant(top, VLM_MATERIAL_INPUT_ROUGHNESS), (std::array<float, 4>{0.25f, 0.25f, 0.25f, 0.25f}));

  // Reflection, coating and emission: each a layer over what is below.
  F(261, 0.7f);
  ASSERT_EQ(vlmxMaterialSetParameterU(uber, material, 265, 1), VLM_SUCCESS);
  F(266, 1.5f);
  F(279, 0.3f);
  F(282, 1.6f);
  F(290, 2.0f, 1.0f, 0.0f, 0.0f);
  ASSERT_EQ(vlmxMaterialSetParameterU(uber, material, 292, 1), VLM_SUCCESS);
  F(306, 2.0f);
  ASSERT_EQ(vlmxMaterialCommit(uber, material), VLM_SUCCESS);
  EXPECT_EQ(Surface(), surface);  // the same node across commits
  top = Input(surface, VLM_MATERIAL_INPUT_COLOR0);
  ASSERT_EQ(Type(top), static_cast<vlm_uint>(VLM_MATERIAL_NODE_ADD));
  vlm_material_node emission = Input(top, VLM_MATERIAL_INPUT_COLOR1);
  EXPECT_EQ(Type(emission), static_cast<vlm_uint>(VLM_MATERIAL_NODE_EMISSIVE));
  EXPECT_EQ(Constant(emission, VLM_MATERIAL_INPUT_COLOR), (std::array<float, 4>{2, 1, 0, 0}));
  vlm_material_node coating = Input(top, VLM_MATERIAL_INPUT_COLOR0);
  ASSERT_EQ(Type(coating), static_cast<vlm_uint>(VLM_MATERIAL_NODE_BLEND));
  // A dielectric layer covers what is below by its weight times its Fresnel reflectance, not by its
  // weight alone: a white reflection of weight 1 over a red base leaves the base red.
  auto expectFresnelWeight = [](vlm_material_node blend, float weight, float ior) {
    vlm_material_node product = Input(blend, VLM_MATERIAL_INPUT_WEIGHT);
    ASSERT_EQ(Type(product), static_cast<vlm_uint>(VLM_MATERIAL_NODE_ARITHMETIC));
    EXPECT_EQ(Constant(product, VLM_MATERIAL_INPUT_COLOR0)[0], weight);
    vlm_material_node fresnel = Input(product, VLM_MATERIAL_INPUT_COLOR1);
    ASSERT_EQ(Type(fresnel), static_cast<vlm_uint>(VLM_MATERIAL_NODE_FRESNEL));
    EXPECT_EQ(Constant(fresnel, VLM_MATERIAL_INPUT_IOR)[0], ior);
  };
  expectFresnelWeight(coating, 0.3f, 1.6f);
  EXPECT_EQ(Constant(Input(coating, VLM_MATERIAL_INPUT_COLOR1), VLM_MATERIAL_INPUT_IOR)[0], 1.6f);
  vlm_material_node reflection = Input(coating, VLM_MATERIAL_INPUT_COLOR0);
  ASSERT_EQ(Type(reflection), static_cast<vlm_uint>(VLM_MATERIAL_NODE_BLEND));
  expectFresnelWeight(reflection, 0.7f, 1.5f);
  EXPECT_EQ(Type(Input(reflection, VLM_MATERIAL_INPUT_COLOR0)), static_cast<vlm_uint>(VLM_MATERIAL_NODE_DIFFUSE));

  // A commit replaces the last commit's nodes: committing again leaves the count as it is.
  const int live = LiveMaterialNodes();
  ASSERT_EQ(vlmxMaterialCommit(uber, material), VLM_SUCCESS);
  EXPECT_EQ(LiveMaterialNodes(), live);

  // A node parameter: the caller's node feeds the input and stays the caller's.
  vlm_material_node normal = nullptr;
  ASSERT_EQ(vlmMaterialSystemCreateNode(system, VLM_MATERIAL_NODE_NORMAL_MAP, &normal), VLM_SUCCESS);
  ASSERT_EQ(vlmxMaterialSetParameterN(uber, material, 259, normal), VLM_SUCCESS);
  ASSERT_EQ(vlmxMaterialCommit(uber, material), VLM_SUCCESS);
  vlm_material_node base = Input(Input(Input(Input(surface, VLM_MATERIAL_INPUT_COLOR0), 1), 1), 1);
  EXPECT_EQ(Type(base), static_cast<vlm_uint>(VLM_MATERIAL_NODE_DIFFUSE));
  EXPECT_EQ(Input(base, VLM_MATERIAL_INPUT_NORMAL), normal);

  // Deleting the material removes every node it made; the caller's node stays.
  ASSERT_EQ(vlmxMaterialDelete(uber, material), VLM_SUCCESS);
  EXPECT_EQ(LiveMaterialNodes(), 1);
  EXPECT_EQ(vlmObjectDelete(normal), VLM_SUCCESS);
  EXPECT_EQ(LiveMaterialNodes(), 0);
  EXPECT_EQ(vlmxMaterialDelete(uber, material), VLM_ERROR_INVALID_OBJECT);
}

TEST_F(VlmSupportTest, AFailedCommitKeepsTheLastSurface)
{
  F(256, 1.0f, 0.0f, 0.0f, 1.0f);
  ASSERT_EQ(vlmxMaterialCommit(uber, material), VLM_SUCCESS);
  vlm_material_node top = Input(Surface(), VLM_MATERIAL_INPUT_COLOR0);
  const int live = LiveMaterialNodes();

  // A node of another context cannot be linked: the commit fails and nothing changes.
  vlm_context other = nullptr;
  vlm_material_system otherSystem = nullptr;
  vlm_material_node foreign = nullptr;
  ASSERT_EQ(vlmCreateContext(VLM_API_VERSION, &pluginId, 1, VLM_CREATION_FLAGS_ENABLE_CPU, nullptr, nullptr, &other),
            VLM_SUCCESS);
  ASSERT_EQ(vlmContextCreateMaterialSystem(other, 0, &otherSystem), VLM_SUCCESS);
  ASSERT_EQ(vlmMaterialSystemCreateNode(otherSystem, VLM_MATERIAL_NODE_NORMAL_MAP, &foreign), VLM_SUCCESS);
  ASSERT_EQ(vlmxMaterialSetParameterN(uber, material, 259, foreign), VLM_SUCCESS);
  EXPECT_EQ(vlmxMaterialCommit(uber, material), VLM_ERROR_INVALID_PARAMETER);
  EXPECT_EQ(LiveMaterialNodes(), live + 1);  // + the foreign node
  EXPECT_EQ(Input(Surface(), VLM_MATERIAL_INPUT_COLOR0), top);
  EXPECT_EQ(vlmObjectDelete(foreign), VLM_SUCCESS);
  EXPECT_EQ(vlmObjectDelete(otherSystem), VLM_SUCCESS);
  EXPECT_EQ(vlmObjectDelete(other), VLM_SUCCESS);

  // Detached again, the commit succeeds. Deleting the context takes its materials along.
  ASSERT_EQ(vlmxMaterialSetParameterN(uber, material, 259, nullptr), VLM_SUCCESS);
  EXPECT_EQ(vlmxMaterialCommit(uber, material), VLM_SUCCESS);
  ASSERT_EQ(vlmxDeleteContext(uber), VLM_SUCCESS);
  uber = nullptr;
  EXPECT_EQ(LiveMaterialNodes(), 0);
}

TEST_F(VlmSupportTest, BadArgumentsAreRefusedWithAStatus)
{
  const float nan = std::nanf("");
  struct Case { const char* what; vlm_int status; vlm_int expected; };
  vlmx_context bogusContext = reinterpret_cast<vlmx_context>(&recorder);
  vlmx_material bogusMaterial = reinterpret_cast<vlmx_material>(&recorder);
  vlm_material_node node = nullptr;
  vlmx_material created = nullptr;
  vlmx_context otherUber = nullptr, refused = reinterpret_cast<vlmx_context>(&node);
  ASSERT_EQ(vlmxCreateContext(system, 1, &otherUber), VLM_SUCCESS);
  const Case cases[] = {
    {"number below the range", vlmxMaterialSetParameterF(uber, material, 255, 1, 1, 1, 1), VLM_ERROR_INVALID_PARAMETER},
    {"number above the range", vlmxMaterialSetParameterU(uber, material, 307, 1), VLM_ERROR_INVALID_PARAMETER},
    {"not finite", vlmxMaterialSetParameterF(uber, material, 256, nan, 0, 0, 1), VLM_ERROR_INVALID_PARAMETER},
    {"first and last numbers", vlmxMaterialSetParameterU(uber, material, 256, 1) | vlmxMaterialSetParameterU(uber, material, 306, 1), VLM_SUCCESS},
    {"unknown context", vlmxMaterialCommit(bogusContext, material), VLM_ERROR_INVALID_OBJECT},
    {"unknown material", vlmxMaterialCommit(uber, bogusMaterial), VLM_ERROR_INVALID_OBJECT},
    {"material of another context", vlmxMaterialCommit(otherUber, material), VLM_ERROR_INVALID_OBJECT},
    {"null material", vlmxMaterialGetSurfaceNode(uber, nullptr, &node), VLM_ERROR_INVALID_OBJECT},
    {"null out node", vlmxMaterialGetSurfaceNode(uber, material, nullptr), VLM_ERROR_INVALID_PARAMETER},
    {"other material kind", vlmxCreateMaterial(uber, 2, &created), VLM_ERROR_INVALID_PARAMETER},
    {"null material system", vlmxCreateContext(nullptr, 1, &refused), VLM_ERROR_INVALID_OBJECT},
    {"null out context", vlmxCreateContext(system, 1, nullptr), VLM_ERROR_INVALID_PARAMETER},
    {"unknown context deleted", vlmxDeleteContext(bogusContext), VLM_ERROR_INVALID_OBJECT},
  };
  for (const Case& c : cases) EXPECT_EQ(c.status, c.expected) << c.what;
  EXPECT_EQ(created, nullptr);
  EXPECT_EQ(node, nullptr);
  EXPECT_EQ(refused, nullptr);  // out handles are null on failure
  // Unsigned values for colours build all the same (the value in every component).
  EXPECT_EQ(vlmxMaterialCommit(uber, material), VLM_SUCCESS);
  EXPECT_EQ(vlmxDeleteContext(otherUber), VLM_SUCCESS);
}

}  // namespace
