// The classic material's translation against the fake engine: the nodes each channel makes (read back
// from the library's scene graph), the order in which the channels are combined, the weights they
// hand down, the texture tag's projection and tile mask, the layering of stacked texture tags and the
// materials of polygon groups under restricted tags.
#include "MetalTables.h"
#include "TranslationTestContext.h"

#include "sceneresources/classicmaterial.h"
#include "sceneresources/metalpresets.h"
#include "sceneresources/polygon_node.h"
#include "sceneresources/shaderimages.h"

#include <hostsim/docbuilder.h>
#include <hostsim/testing.h>

#include <cmath>
#include <cstring>

namespace glintwork_test
{
namespace
{

constexpr Int32 LAYER = 0;  // the id of the first reflectance layer
// Where a layer's parameters start.
Int32 Base(Int32 id)
{
  ReflectionLayer layer;
  layer.id = id;
  return layer.GetDataId();
}

class ClassicMaterialTest : public SceneTranslationTest
{
protected:
  void SetUp() override
  {
    SceneTranslationTest::SetUp();
    Result<vlm_material_node> fallback = CreateConstantColorNode(*context, info._materialSystem, Vec3{}, defaultPool);
    ASSERT_TRUE(fallback);
    info._defaultMaterial = fallback.GetValue();
    material = BaseMaterial::Alloc();
  }
  void TearDown() override
  {
    legacy.reset();
    if (context)
      (void)defaultPool.Release(*context);
    SceneTranslationTest::TearDown();
  }
  LegacyMaterial& Legacy()
  {
    if (!legacy)
      legacy = std::make_unique<LegacyMaterial>(context.get(), material.get(), &info);
    return *legacy;
  }
  vlm_material_node Surface()
  {
    const vlm_material_node* surface = Legacy().GetSurfaceMaterial();
    return surface ? *surface : nullptr;
  }
  // A visible reflectance layer at LAYER with its distribution and roughness.
  void AddLayer(Int32 distribution, Float64 roughness, Int32 id = LAYER)
  {
    material->SetChannelState(CHANNEL_REFLECTION, true);
    ReflectionLayer layer;
    layer.id = id;
    material->AddReflectionLayer(layer);
    material->SetParameter(Base(id) + 16, Data(distribution));
    material->SetParameter(Base(id) + 32, Data(roughness));
  }
  static void ExpectFloats(const std::array<float, 4>& v, float x, float y, float z, float w)
  {
    EXPECT_NEAR(v[0], x, 1e-5);
    EXPECT_NEAR(v[1], y, 1e-5);
    EXPECT_NEAR(v[2], z, 1e-5);
    EXPECT_NEAR(v[3], w, 1e-5);
  }
  // Rebuilds the material: the nodes of the last build go, as many come again.
  void ExpectRebuildKeepsTheNodeCount()
  {
    vlm_int nodes = 0;
    EXPECT_EQ(vlmMaterialSystemGetSize(info._materialSystem, &nodes), VLM_SUCCESS);
    ASSERT_TRUE(Legacy().Update(material.get(), info));
    vlm_int again = 0;
    EXPECT_EQ(vlmMaterialSystemGetSize(info._materialSystem, &again), VLM_SUCCESS);
    EXPECT_EQ(again, nodes);
  }
  static vlm_material_node Input(vlm_material_node node, vlm_uint key)
  {
    return static_cast<vlm_material_node>(InputObject(node, key));
  }

  ReleasePool defaultPool;
  std::shared_ptr<BaseMaterial> material;
  std::unique_ptr<LegacyMaterial> legacy;
};

TEST_F(ClassicMaterialTest, WithoutChannelsTheSurfaceIsTheDefaultMaterial)
{
  material->SetChannelState(CHANNEL_COLOR, false);
  ASSERT_TRUE(Legacy().Update(material.get(), info));
  EXPECT_EQ(Surface(), info._defaultMaterial);
  EXPECT_EQ(Legacy().GetVlmMaterial(), info._defaultMaterial);
  EXPECT_FALSE(Legacy().IsEmissive());
  EXPECT_EQ(Legacy().GetVolumeMaterial(), nullptr);
  EXPECT_TRUE(Legacy().IsChanged());
}

TEST_F(ClassicMaterialTest, ColourChannelIsAnOrenNayarLobeOfItsColourTimesTheWeight)
{
  material->SetParameterVector(MATERIAL_COLOR_COLOR, Vec3{{0.5, 0.25, 1}});
  material->SetParameter(MATERIAL_COLOR_BRIGHTNESS, Data(0.5));
  material->SetParameter(1135, Data(0.3));
  ASSERT_TRUE(Legacy().Update(material.get(), info));
  const vlm_material_node surface = Surface();
  ASSERT_EQ(NodeType(surface), vlm_uint(VLM_MATERIAL_NODE_ORENNAYAR));
  EXPECT_EQ(surface, Legacy().GetChannelNode(LEGACY_COLOR));
  ExpectFloats(InputFloats(surface, VLM_MATERIAL_INPUT_ROUGHNESS), 0.3f, 0.3f, 0.3f, 1.0f);
  EXPECT_EQ(Input(surface, VLM_MATERIAL_INPUT_NORMAL), nullptr);
  // colour = colour x brightness times the weight (1 without transparency).
  const vlm_material_node color = Input(surface, VLM_MATERIAL_INPUT_COLOR);
  ASSERT_EQ(NodeType(color), vlm_uint(VLM_MATERIAL_NODE_ARITHMETIC));
  EXPECT_EQ(InputUnsigned(color, VLM_MATERIAL_INPUT_OP), vlm_uint(VLM_ARITHMETIC_MUL));
  ExpectFloats(InputFloats(color, VLM_MATERIAL_INPUT_COLOR0), 0.25f, 0.125f, 0.5f, 1.0f);
  ExpectFloats(InputFloats(color, VLM_MATERIAL_INPUT_COLOR1), 1, 1, 1, 1);

  // Switched off: a plain diffuse lobe without roughness.
  material->SetParameter(2110, Data(false));
  ASSERT_TRUE(Legacy().Update(material.get(), info));
  EXPECT_EQ(NodeType(Surface()), vlm_uint(VLM_MATERIAL_NODE_DIFFUSE));
}

// Transparency: the node type by index of refraction and blur, its inputs, and the weight it leaves.
TEST_F(ClassicMaterialTest, TransparencyNodeByIndexOfRefractionAndBlur)
{
  struct Case
  {
    Float64 ior, blur;
    vlm_uint type;
    bool ior_, roughness;
  };
  const Case cases[] = {
    {1.0, 0.0, VLM_MATERIAL_NODE_TRANSPARENT, false, false},
    {1.0, 0.4, VLM_MATERIAL_NODE_TRANSPARENT, false, false},
    {1.5, 0.0, VLM_MATERIAL_NODE_REFRACTION, true, false},
    {1.5, 0.4, VLM_MATERIAL_NODE_MICROFACET_REFRACTION, true, true},
  };
  material->SetChannelState(CHANNEL_COLOR, false);
  material->SetChannelState(CHANNEL_TRANSPARENCY, true);
  material->SetChannelState(CHANNEL_BUMP, true);
  auto bump = BaseShader::Alloc(SHADER_COLOR);
  material->SetParameterLink(8006, bump);
  material->SetParameterVector(2400, Vec3{{0.25, 0.5, 0.75}});
  for (const Case& c : cases)
  {
    SCOPED_TRACE(::testing::Message() << "ior " << c.ior << " blur " << c.blur);
    material->SetParameter(1005, Data(c.ior));
    material->SetParameter(8020, Data(c.blur));
    ASSERT_TRUE(Legacy().Update(material.get(), info));
    const vlm_material_node node = Legacy().GetChannelNode(LEGACY_TRANSPARENCY);
    EXPECT_EQ(Surface(), node);
    ASSERT_EQ(NodeType(node), c.type);
    if (c.ior_)
      ExpectFloats(InputFloats(node, VLM_MATERIAL_INPUT_IOR), 1.5f, 1.5f, 1.5f, 0);
    else
      EXPECT_EQ(Input(node, VLM_MATERIAL_INPUT_IOR), nullptr);
    if (c.roughness)
      ExpectFloats(InputFloats(node, VLM_MATERIAL_INPUT_ROUGHNESS), 0.4f, 0.4f, 0.4f, 0);
    else
      EXPECT_EQ(Input(node, VLM_MATERIAL_INPUT_ROUGHNESS), nullptr);
    // The bump channel's texture gives the perturbed normal a refraction takes; a plain
    // transparency has none.
    if (c.type == VLM_MATERIAL_NODE_TRANSPARENT)
      EXPECT_EQ(Input(node, VLM_MATERIAL_INPUT_NORMAL), nullptr);
    else
      EXPECT_NE(Input(node, VLM_MATERIAL_INPUT_NORMAL), nullptr);
    ExpectFloats(InputFloats(node, VLM_MATERIAL_INPUT_COLOR), 0.25f, 0.5f, 0.75f, 1);
  }
}

// The transparency's reflection layer: the refraction and the layer blended by the Fresnel term of
// the transparency's index of refraction; a hidden layer or one of brightness 0 leaves the refraction.
TEST_F(ClassicMaterialTest, TransparencyReflectionLayerBlendsByFresnel)
{
  material->SetChannelState(CHANNEL_COLOR, false);
  material->SetChannelState(CHANNEL_TRANSPARENCY, true);
  material->SetParameter(1005, Data(1.5));
  material->SetParameter(8020, Data(0.0));
  ReflectionLayer layer;
  layer.id = 7;
  material->SetTransparencyReflectionLayer(layer);
  material->SetParameter(Base(7) + 36, Data(0.5));
  material->SetParameter(Base(7) + 32, Data(0.0));
  ASSERT_TRUE(Legacy().Update(material.get(), info));
  const vlm_material_node blend = Legacy().GetChannelNode(LEGACY_TRANSPARENCY);
  ASSERT_EQ(NodeType(blend), vlm_uint(VLM_MATERIAL_NODE_BLEND));
  const vlm_material_node fresnel = Input(blend, VLM_MATERIAL_INPUT_WEIGHT);
  ASSERT_EQ(NodeType(fresnel), vlm_uint(VLM_MATERIAL_NODE_FRESNEL));
  ExpectFloats(InputFloats(fresnel, VLM_MATERIAL_INPUT_IOR), 1.5f, 1.5f, 1.5f, 0);
  EXPECT_EQ(NodeType(Input(blend, VLM_MATERIAL_INPUT_COLOR0)), vlm_uint(VLM_MATERIAL_NODE_REFRACTION));
  const vlm_material_node mirror = Input(blend, VLM_MATERIAL_INPUT_COLOR1);
  ASSERT_EQ(NodeType(mirror), vlm_uint(VLM_MATERIAL_NODE_REFLECTION));
  ExpectFloats(InputFloats(mirror, VLM_MATERIAL_INPUT_COLOR), 0.5f, 0.5f, 0.5f, 1);

  material->SetParameter(Base(7) + 36, Data(0.0));
  ASSERT_TRUE(Legacy().Update(material.get(), info));
  EXPECT_EQ(NodeType(Legacy().GetChannelNode(LEGACY_TRANSPARENCY)), vlm_uint(VLM_MATERIAL_NODE_REFRACTION));
  material->SetParameter(Base(7) + 36, Data(0.5));
  layer.flags = 0;
  material->SetTransparencyReflectionLayer(layer);
  ASSERT_TRUE(Legacy().Update(material.get(), info));
  EXPECT_EQ(NodeType(Legacy().GetChannelNode(LEGACY_TRANSPARENCY)), vlm_uint(VLM_MATERIAL_NODE_REFRACTION));
}

// The channels are summed in their fixed order (transparency, reflectance, colour, luminance), and
// what the transparency leaves (1 - its average) weighs the colour and the luminance.
TEST_F(ClassicMaterialTest, ChannelsAddUpInOrderWeighedByWhatTransparencyLeaves)
{
  material->SetChannelState(CHANNEL_TRANSPARENCY, true);
  material->SetChannelState(CHANNEL_LUMINANCE, true);
  material->SetParameter(1005, Data(1.0));
  material->SetParameterVector(2400, Vec3{{0.25, 0.5, 0.75}});
  material->SetParameterVector(2300, Vec3{{1, 1, 0}});
  AddLayer(3, 0.5);
  ASSERT_TRUE(Legacy().Update(material.get(), info));
  EXPECT_TRUE(Legacy().IsEmissive());

  const vlm_material_node t = Legacy().GetChannelNode(LEGACY_TRANSPARENCY);
  const vlm_material_node r = Legacy().GetChannelNode(LEGACY_REFLECTANCE);
  const vlm_material_node c = Legacy().GetChannelNode(LEGACY_COLOR);
  const vlm_material_node l = Legacy().GetChannelNode(LEGACY_LUMINANCE);
  ASSERT_TRUE(t && r && c && l);
  EXPECT_EQ(NodeType(l), vlm_uint(VLM_MATERIAL_NODE_EMISSIVE));
  // ((T + R) + C) + L
  const vlm_material_node top = Surface();
  ASSERT_EQ(NodeType(top), vlm_uint(VLM_MATERIAL_NODE_ADD));
  EXPECT_EQ(Input(top, VLM_MATERIAL_INPUT_COLOR1), l);
  const vlm_material_node second = Input(top, VLM_MATERIAL_INPUT_COLOR0);
  ASSERT_EQ(NodeType(second), vlm_uint(VLM_MATERIAL_NODE_ADD));
  EXPECT_EQ(Input(second, VLM_MATERIAL_INPUT_COLOR1), c);
  const vlm_material_node first = Input(second, VLM_MATERIAL_INPUT_COLOR0);
  ASSERT_EQ(NodeType(first), vlm_uint(VLM_MATERIAL_NODE_ADD));
  EXPECT_EQ(Input(first, VLM_MATERIAL_INPUT_COLOR0), t);
  EXPECT_EQ(Input(first, VLM_MATERIAL_INPUT_COLOR1), r);

  // The luminance's colour is its colour times 1 - average(transparency colour).
  const vlm_material_node emission = Input(l, VLM_MATERIAL_INPUT_COLOR);
  ExpectFloats(InputFloats(emission, VLM_MATERIAL_INPUT_COLOR0), 1, 1, 0, 1);
  // (the reflectance passes it on times clamp(1 - its coverage), which is 1 here)
  const vlm_material_node passed = Input(emission, VLM_MATERIAL_INPUT_COLOR1);
  ASSERT_EQ(InputUnsigned(passed, VLM_MATERIAL_INPUT_OP), vlm_uint(VLM_ARITHMETIC_MUL));
  EXPECT_EQ(Input(Input(Legacy().GetChannelNode(LEGACY_COLOR), VLM_MATERIAL_INPUT_COLOR), VLM_MATERIAL_INPUT_COLOR1),
            passed);
  const vlm_material_node left = Input(passed, VLM_MATERIAL_INPUT_COLOR0);
  ASSERT_EQ(NodeType(left), vlm_uint(VLM_MATERIAL_NODE_ARITHMETIC));
  EXPECT_EQ(InputUnsigned(left, VLM_MATERIAL_INPUT_OP), vlm_uint(VLM_ARITHMETIC_SUB));
  ExpectFloats(InputFloats(left, VLM_MATERIAL_INPUT_COLOR0), 1, 1, 1, 1);
  const vlm_material_node average = Input(left, VLM_MATERIAL_INPUT_COLOR1);
  EXPECT_EQ(InputUnsigned(average, VLM_MATERIAL_INPUT_OP), vlm_uint(VLM_ARITHMETIC_AVERAGE_XYZ));
  ExpectFloats(InputFloats(average, VLM_MATERIAL_INPUT_COLOR0), 0.25f, 0.5f, 0.75f, 1);

  // Switch 1004 keeps the full weight below the transparency.
  material->SetParameter(1004, Data(true));
  ASSERT_TRUE(Legacy().Update(material.get(), info));
  ExpectFloats(InputFloats(Input(Input(Legacy().GetChannelNode(LEGACY_LUMINANCE), VLM_MATERIAL_INPUT_COLOR),
                                 VLM_MATERIAL_INPUT_COLOR1),
                           VLM_MATERIAL_INPUT_COLOR0),
               1, 1, 1, 1);
}

// A subsurface shader on the luminance channel: the material's volume instead of an emission, and
// its transmissive lobe blended into the surface unless a transparency took the surface's place.
TEST_F(ClassicMaterialTest, SubsurfaceLuminanceGivesTheVolumeAndBlendsItsLobeIntoTheSurface)
{
  auto sss = BaseShader::Alloc(SHADER_TYPE_SUBSURFACE);
  sss->SetParameter(9503, Data(0.25));
  sss->SetParameter(9509, Data(true));
  sss->SetParameterVector(9511, Vec3{{0.5, 1, 0.5}});
  sss->SetParameter(9506, Data(10.0));
  sss->SetParameterVector(9505, Vec3{{1, 1, 1}});
  material->SetChannelState(CHANNEL_LUMINANCE, true);
  material->SetParameterLink(8002, sss);
  ASSERT_TRUE(Legacy().Update(material.get(), info));

  ASSERT_NE(Legacy().GetVolumeMaterial(), nullptr);
  const vlm_material_node volume = *Legacy().GetVolumeMaterial();
  EXPECT_EQ(NodeType(volume), vlm_uint(VLM_MATERIAL_NODE_VOLUME));
  EXPECT_EQ(InputFloats(volume, VLM_MATERIAL_INPUT_G)[3], 1.0f);
  EXPECT_GT(InputFloats(volume, VLM_MATERIAL_INPUT_SCATTERING)[0], 0.0f);
  EXPECT_FALSE(Legacy().IsEmissive());
  EXPECT_EQ(Legacy().GetChannelNode(LEGACY_LUMINANCE), nullptr);

  // surface = blend(colour lobe, transparent lobe of 9511, weight 9503)
  const vlm_material_node colour = Legacy().GetChannelNode(LEGACY_COLOR);
  ASSERT_NE(colour, nullptr);
  const vlm_material_node blend = Surface();
  ASSERT_EQ(NodeType(blend), vlm_uint(VLM_MATERIAL_NODE_BLEND));
  EXPECT_EQ(Legacy().GetVlmMaterial(), blend);
  EXPECT_EQ(Input(blend, VLM_MATERIAL_INPUT_COLOR0), colour);
  ExpectFloats(InputFloats(blend, VLM_MATERIAL_INPUT_WEIGHT), 0.25f, 0.25f, 0.25f, 1);
  const vlm_material_node lobe = Input(blend, VLM_MATERIAL_INPUT_COLOR1);
  ASSERT_EQ(NodeType(lobe), vlm_uint(VLM_MATERIAL_NODE_TRANSPARENT));
  ExpectFloats(InputFloats(lobe, VLM_MATERIAL_INPUT_COLOR), 0.5f, 1, 0.5f, 1);

  // The last build's blend and volume went with their pool.
  ExpectRebuildKeepsTheNodeCount();

  // With a transparency the surface is the channels' sum, without blend; the volume stays.
  material->SetChannelState(CHANNEL_TRANSPARENCY, true);
  material->SetParameter(1005, Data(1.0));
  ASSERT_TRUE(Legacy().Update(material.get(), info));
  ASSERT_NE(Legacy().GetChannelNode(LEGACY_TRANSPARENCY), nullptr);
  ASSERT_NE(Legacy().GetVolumeMaterial(), nullptr);
  EXPECT_EQ(NodeType(Surface()), vlm_uint(VLM_MATERIAL_NODE_ADD));
  EXPECT_EQ(Input(Surface(), VLM_MATERIAL_INPUT_COLOR1), Legacy().GetChannelNode(LEGACY_COLOR));

  // Any other shader on the channel is an emission again.
  material->SetChannelState(CHANNEL_TRANSPARENCY, false);
  auto colourShader = BaseShader::Alloc(SHADER_TYPE_COLOR);
  material->SetParameterLink(8002, colourShader);
  ASSERT_TRUE(Legacy().Update(material.get(), info));
  EXPECT_EQ(Legacy().GetVolumeMaterial(), nullptr);
  EXPECT_TRUE(Legacy().IsEmissive());
}

// Reflectance layers: the lobe by distribution, the roughness as sqrt(r^3), a smooth microfacet
// layer as a mirror, and the index of refraction only with a Fresnel mode.
TEST_F(ClassicMaterialTest, ReflectanceLayerLobeByDistribution)
{
  struct Case
  {
    Int32 distribution;
    Float64 roughness;
    Int32 fresnel;
    vlm_uint type;
    const char* roughnessInputs;  // "r": roughness, "xy": roughness_x and _y, "": none
    bool ior;
  };
  const Case cases[] = {
    {3, 0.0, 1, VLM_MATERIAL_NODE_REFLECTION, "", false},
    {0, 0.5, 0, VLM_MATERIAL_NODE_MICROFACET, "r", false},
    {3, 0.5, 1, VLM_MATERIAL_NODE_MICROFACET, "r", true},
    {2, 0.5, 1, VLM_MATERIAL_NODE_MICROFACET_BECKMANN, "r", true},
    {4, 0.5, 1, VLM_MATERIAL_NODE_PHONG, "r", true},
    {5, 0.5, 1, VLM_MATERIAL_NODE_WARD, "xy", false},
    {8, 0.5, 1, VLM_MATERIAL_NODE_ORENNAYAR, "r", false},
    {7, 0.5, 1, VLM_MATERIAL_NODE_DIFFUSE, "", false},
  };
  material->SetChannelState(CHANNEL_COLOR, false);
  AddLayer(3, 0.5);
  material->SetParameter(Base(LAYER) + 150, Data(1.6));
  for (const Case& c : cases)
  {
    SCOPED_TRACE(::testing::Message() << "distribution " << c.distribution << " roughness " << c.roughness);
    material->SetParameter(Base(LAYER) + 16, Data(c.distribution));
    material->SetParameter(Base(LAYER) + 32, Data(c.roughness));
    material->SetParameter(Base(LAYER) + 145, Data(c.fresnel));
    ASSERT_TRUE(Legacy().Update(material.get(), info));
    // A single layer is the channel's node, without an ADD.
    const vlm_material_node node = Legacy().GetChannelNode(LEGACY_REFLECTANCE);
    ASSERT_EQ(NodeType(node), c.type);
    const float r = static_cast<float>(std::sqrt(c.roughness * c.roughness * c.roughness));
    const String inputs = c.roughnessInputs;
    if (inputs == "r")
      ExpectFloats(InputFloats(node, VLM_MATERIAL_INPUT_ROUGHNESS), r, 0, 0, 0);
    else
      EXPECT_EQ(Input(node, VLM_MATERIAL_INPUT_ROUGHNESS), nullptr);
    if (inputs == "xy")
    {
      ExpectFloats(InputFloats(node, VLM_MATERIAL_INPUT_ROUGHNESS_X), r, 0, 0, 0);
      ExpectFloats(InputFloats(node, VLM_MATERIAL_INPUT_ROUGHNESS_Y), r, 0, 0, 0);
    }
    if (c.ior)
      ExpectFloats(InputFloats(node, VLM_MATERIAL_INPUT_IOR), 1.6f, 0, 0, 0);
    else
      EXPECT_EQ(Input(node, VLM_MATERIAL_INPUT_IOR), nullptr);
  }
}

// Two layers: L0 + L1 in layer order; a layer's colour is its colour x amount x opacity x
// brightness; a hidden or fully transparent layer is left out; with a separation mode the layers
// take their share from the colour channel below.
TEST_F(ClassicMaterialTest, ReflectanceLayersChainInOrderAndCoverTheColourChannel)
{
  AddLayer(3, 0.2, LAYER);
  AddLayer(3, 0.4, LAYER + 1);
  ReflectionLayer hidden;
  hidden.id = LAYER + 2;
  hidden.flags = 0;
  material->AddReflectionLayer(hidden);
  AddLayer(3, 0.6, LAYER + 3);
  material->SetParameter(Base(LAYER + 3) + 82, Data(0.0));  // fully transparent
  material->SetParameterVector(Base(LAYER) + 65, Vec3{{1, 0, 0}});
  material->SetParameterVector(Base(LAYER) + 81, Vec3{{0.5, 0.5, 0.5}});
  material->SetParameter(Base(LAYER) + 82, Data(0.5));
  material->SetParameter(Base(LAYER) + 36, Data(0.8));
  material->SetParameter(32944, Data(0.5));

  ASSERT_TRUE(Legacy().Update(material.get(), info));
  const vlm_material_node chain = Legacy().GetChannelNode(LEGACY_REFLECTANCE);
  ASSERT_EQ(NodeType(chain), vlm_uint(VLM_MATERIAL_NODE_ADD));
  const vlm_material_node l0 = Input(chain, VLM_MATERIAL_INPUT_COLOR0);
  const vlm_material_node l1 = Input(chain, VLM_MATERIAL_INPUT_COLOR1);
  ASSERT_EQ(NodeType(l0), vlm_uint(VLM_MATERIAL_NODE_MICROFACET));
  ASSERT_EQ(NodeType(l1), vlm_uint(VLM_MATERIAL_NODE_MICROFACET));
  EXPECT_NEAR(InputFloats(l0, VLM_MATERIAL_INPUT_ROUGHNESS)[0], std::sqrt(0.008), 1e-6);
  EXPECT_NEAR(InputFloats(l1, VLM_MATERIAL_INPUT_ROUGHNESS)[0], std::sqrt(0.064), 1e-6);
  // tinted = colour x ((amount x opacity x weight) x brightness x strength)
  const vlm_material_node tinted = Input(l0, VLM_MATERIAL_INPUT_COLOR);
  ExpectFloats(InputFloats(tinted, VLM_MATERIAL_INPUT_COLOR0), 1, 0, 0, 1);
  const vlm_material_node scaled = Input(tinted, VLM_MATERIAL_INPUT_COLOR1);
  ExpectFloats(InputFloats(scaled, VLM_MATERIAL_INPUT_COLOR1), 0.4f, 0.4f, 0.4f, 1);
  const vlm_material_node weighted = Input(scaled, VLM_MATERIAL_INPUT_COLOR0);
  const vlm_material_node amount = Input(weighted, VLM_MATERIAL_INPUT_COLOR0);
  ExpectFloats(InputFloats(amount, VLM_MATERIAL_INPUT_COLOR0), 0.5f, 0.5f, 0.5f, 1);
  ExpectFloats(InputFloats(amount, VLM_MATERIAL_INPUT_COLOR1), 0.5f, 0.5f, 0.5f, 1);

  // Separation mode 3 (the default) leaves the colour channel its weight of 1 x clamp(1 - 0).
  auto colourWeight = [&] { return Input(Input(Legacy().GetChannelNode(LEGACY_COLOR), VLM_MATERIAL_INPUT_COLOR), VLM_MATERIAL_INPUT_COLOR1); };
  {
    const vlm_material_node weight = colourWeight();
    ASSERT_EQ(InputUnsigned(weight, VLM_MATERIAL_INPUT_OP), vlm_uint(VLM_ARITHMETIC_MUL));
    const vlm_material_node clamp = Input(weight, VLM_MATERIAL_INPUT_COLOR1);
    EXPECT_EQ(InputUnsigned(clamp, VLM_MATERIAL_INPUT_OP), vlm_uint(VLM_ARITHMETIC_MAX));
    const vlm_material_node inverted = Input(clamp, VLM_MATERIAL_INPUT_COLOR0);
    ExpectFloats(InputFloats(inverted, VLM_MATERIAL_INPUT_COLOR1), 0, 0, 0, 1);
  }
  // Separation modes reduce the layer's tinted colour into the coverage.
  const std::pair<Int32, vlm_uint> modes[] = {{0, VLM_ARITHMETIC_AVERAGE_XYZ}, {1, VLM_ARITHMETIC_MIN},
                                              {2, VLM_ARITHMETIC_MAX}, {4, VLM_ARITHMETIC_AVERAGE_XYZ}};
  for (const auto& [mode, op] : modes)
  {
    SCOPED_TRACE(mode);
    material->SetParameter(Base(LAYER) + 17, Data(mode));
    ASSERT_TRUE(Legacy().Update(material.get(), info));
    const vlm_material_node clamp = Input(colourWeight(), VLM_MATERIAL_INPUT_COLOR1);
    const vlm_material_node coverage = Input(Input(clamp, VLM_MATERIAL_INPUT_COLOR0), VLM_MATERIAL_INPUT_COLOR1);
    ASSERT_EQ(InputUnsigned(coverage, VLM_MATERIAL_INPUT_OP), vlm_uint(VLM_ARITHMETIC_ADD));
    const vlm_material_node reduce = Input(coverage, VLM_MATERIAL_INPUT_COLOR1);
    EXPECT_EQ(InputUnsigned(reduce, VLM_MATERIAL_INPUT_OP), op);
    EXPECT_NE(Input(reduce, VLM_MATERIAL_INPUT_COLOR0), nullptr);
  }

  // A global strength of 0 turns the channel off.
  material->SetParameter(32944, Data(0.0));
  ASSERT_TRUE(Legacy().Update(material.get(), info));
  EXPECT_EQ(Legacy().GetChannelNode(LEGACY_REFLECTANCE), nullptr);
}

TEST_F(ClassicMaterialTest, ConductorLayerTakesItsPresetsColours)
{
  material->SetChannelState(CHANNEL_COLOR, false);
  AddLayer(3, 0.3);
  material->SetParameter(Base(LAYER) + 145, Data(Int32(2)));
  material->SetParameter(Base(LAYER) + 147, Data(Int32(1)));
  ASSERT_TRUE(Legacy().Update(material.get(), info));
  const vlm_material_node layer = Legacy().GetChannelNode(LEGACY_REFLECTANCE);
  ASSERT_EQ(NodeType(layer), vlm_uint(VLM_MATERIAL_NODE_MICROFACET));
  // amount x ((1 - s) + F s) with the conductor's Fresnel term.
  const vlm_material_node factor =
    Input(Input(Input(Input(Input(layer, VLM_MATERIAL_INPUT_COLOR), VLM_MATERIAL_INPUT_COLOR1), VLM_MATERIAL_INPUT_COLOR0),
                VLM_MATERIAL_INPUT_COLOR0),
          VLM_MATERIAL_INPUT_COLOR1);
  ASSERT_EQ(InputUnsigned(factor, VLM_MATERIAL_INPUT_OP), vlm_uint(VLM_ARITHMETIC_ADD));
  const vlm_material_node fresnel = Input(Input(factor, VLM_MATERIAL_INPUT_COLOR1), VLM_MATERIAL_INPUT_COLOR0);
  ASSERT_EQ(NodeType(fresnel), vlm_uint(VLM_MATERIAL_NODE_FRESNEL_CONDUCTOR));
  ExpectFloats(InputFloats(fresnel, VLM_MATERIAL_INPUT_METAL_INDEX), 1, 1, 1, 1);
  Vec3 n{}, k{};
  GetMetalPresetColors(material->GetData(), Base(LAYER), 1, n, k);
  const auto ior = InputFloats(fresnel, VLM_MATERIAL_INPUT_IOR);
  const auto absorption = InputFloats(fresnel, 41);  // "absorption"
  for (int c = 0; c < 3; ++c)
  {
    EXPECT_NEAR(ior[c], n[c], 1e-5);
    EXPECT_NEAR(absorption[c], k[c], 1e-5);
  }
}

// A flat spectrum of 1 is the equal-energy white (X = Y = Z = 1 within the table's rounding): the
// average of the two transforms' row sums. The custom preset reads its two vectors; others change
// nothing.
TEST_F(ClassicMaterialTest, MetalPresetColours)
{
  const Vec3 white = SpectrumToRgb({{550, 1, 0}}, false);
  EXPECT_NEAR(white[0], 0.5 * (1.204794 + 1.0), 2e-3);
  EXPECT_NEAR(white[1], 0.5 * (0.948292 + 1.0), 2e-3);
  EXPECT_NEAR(white[2], 0.5 * (0.908916 + 1.0), 2e-3);
  EXPECT_EQ(SpectrumToRgb({}, false), Vec3{});
  // Rows that end below 795 nm (presets 9, 10 and 16 do): the red end keeps the last row's value,
  // not the ultraviolet first row's.
  const Vec3 short_ = SpectrumToRgb({{300, 0, 0}, {301, 2, 0}}, false);
  for (int c = 0; c < 3; ++c)
    EXPECT_NEAR(short_[c], 2 * white[c], 1e-9);
  // Linear between rows: a ramp's colour lies between those of its two ends.
  const Vec3 ramp = SpectrumToRgb({{300, 1, 0}, {800, 3, 0}}, false);
  EXPECT_GT(ramp[1], white[1]);
  EXPECT_LT(ramp[1], 3 * white[1]);

  BaseContainer data;
  data.SetVector(Base(LAYER) + 158, Vec3{{0.2, 0.3, 0.4}});
  data.SetVector(Base(LAYER) + 159, Vec3{{3, 2, 1}});
  Vec3 n{{9, 9, 9}}, k{{9, 9, 9}};
  GetMetalPresetColors(data, Base(LAYER), 0, n, k);
  EXPECT_EQ(n, (Vec3{{9, 9, 9}}));
  GetMetalPresetColors(data, Base(LAYER), 27, n, k);
  EXPECT_EQ(k, (Vec3{{9, 9, 9}}));
  GetMetalPresetColors(data, Base(LAYER), 26, n, k);
  EXPECT_EQ(n, (Vec3{{0.2, 0.3, 0.4}}));
  EXPECT_EQ(k, (Vec3{{3, 2, 1}}));

  // Preset 8, without a table, is the flat spectrum of its 550 nm values.
  GetMetalPresetColors(data, Base(LAYER), 8, n, k);
  for (int c = 0; c < 3; ++c)
  {
    EXPECT_NEAR(n[c], 2.65 * white[c], 1e-9);
    EXPECT_NEAR(k[c], 3.34 * white[c], 1e-9);
  }
  // The published spectra are not flat: gold's n is far lower in red than in blue and its k higher,
  // which makes it yellow; silver's n is low throughout, aluminium's k high and nearly flat.
  Vec3 goldN, goldK, silverN, silverK, aluminiumN, aluminiumK;
  GetMetalPresetColors(data, Base(LAYER), 6, goldN, goldK);
  GetMetalPresetColors(data, Base(LAYER), 18, silverN, silverK);
  GetMetalPresetColors(data, Base(LAYER), 1, aluminiumN, aluminiumK);
  EXPECT_LT(goldN[0], 0.5 * goldN[2]);
  EXPECT_GT(goldK[0], 1.3 * goldK[2]);
  for (int c = 0; c < 3; ++c)
  {
    EXPECT_LT(silverN[c], 0.3);
    EXPECT_GT(aluminiumK[c], 5.0);
  }
}

// Presets 1 .. 25 hold the published tables of the data files (which the build turned into source)
// row for row, sorted by wavelength; their row counts and values near 550 nm are the presets' own.
// Preset 8 has no file and keeps its single 550 nm row.
TEST_F(ClassicMaterialTest, MetalPresetsHoldThePublishedTables)
{
  struct Preset
  {
    Int32 preset;
    size_t rows;
    Float64 first, last, n550, k550, tolerance;
  };
  const Preset presets[] = {
    {1, 56, 298.8, 885.6, 0.963, 6.70, 5e-3},   {2, 14, 310.0, 885.6, 3.39, 3.17, 5e-3},
    {3, 28, 300.2, 885.6, 3.18, 4.41, 5e-3},    {4, 55, 302.4, 885.6, 0.950, 2.577, 6e-4},
    {5, 12, 350.0, 899.7, 3.10, 0.19, 5e-3},    {6, 56, 298.8, 885.6, 0.346, 2.731, 6e-4},
    {7, 28, 302.4, 885.6, 2.18, 4.26, 5e-3},    {9, 9, 306.1, 751.4, 0.206, 2.48, 5e-3},
    {10, 30, 310.0, 767.7, 1.741, 0, 6e-4},     {11, 14, 310.0, 885.6, 1.62, 4.751, 5e-3},
    {12, 34, 302.4, 885.6, 1.75, 3.19, 5e-3},   {13, 26, 310.0, 855.0, 2.93, 2.87, 5e-3},
    {14, 15, 305.0, 861.0, 0.049, 1.43, 5e-3},  {15, 27, 302.4, 885.6, 1.94, 4.94, 5e-3},
    {16, 13, 310.0, 688.8, 3.07, 0.73, 5e-3},   {17, 26, 310.0, 826.5, 2.663, 0, 6e-4},
    {18, 56, 298.8, 885.6, 0.124, 3.348, 6e-4}, {19, 14, 312.3, 861.0, 0.059, 2.23, 5e-3},
    {20, 22, 310.0, 885.6, 2.56, 1.86, 5e-3},   {21, 43, 310.0, 885.6, 4.81, 3.63, 5e-3},
    {22, 21, 311.6, 867.5, 1.989, 0, 6e-4},     {23, 6, 310.0, 826.5, 1.20, 1.65, 5e-3},
    {24, 54, 302.4, 885.6, 3.50, 2.73, 5e-3},   {25, 28, 302.4, 885.6, 3.68, 3.05, 5e-3},
  };
  for (const Preset& p : presets)
  {
    SCOPED_TRACE(p.preset);
    const std::optional<std::vector<MetalSample>> table = ReadMetalTable(p.preset);
    ASSERT_TRUE(table);
    const std::vector<MetalSample>& rows = GetMetalPresetRows(p.preset);
    ASSERT_EQ(rows.size(), table->size());
    for (size_t i = 0; i < rows.size(); ++i)
    {
      EXPECT_EQ(rows[i].wavelength, (*table)[i].wavelength) << i;
      EXPECT_EQ(rows[i].n, (*table)[i].n) << i;
      EXPECT_EQ(rows[i].k, (*table)[i].k) << i;
      if (i > 0)
      {
        EXPECT_GE(rows[i].wavelength, rows[i - 1].wavelength) << i;
      }
    }
    EXPECT_EQ(rows.size(), p.rows);
    EXPECT_NEAR(rows.front().wavelength, p.first, 0.05);
    EXPECT_NEAR(rows.back().wavelength, p.last, 0.05);
    const MetalSample* nearest = &rows.front();
    for (const MetalSample& s : rows)
      if (std::fabs(s.wavelength - 550) < std::fabs(nearest->wavelength - 550))
        nearest = &s;
    EXPECT_NEAR(nearest->n, p.n550, p.tolerance);
    EXPECT_NEAR(nearest->k, p.k550, p.tolerance);
  }
  EXPECT_FALSE(ReadMetalTable(8));
  const std::vector<MetalSample>& eight = GetMetalPresetRows(8);
  ASSERT_EQ(eight.size(), 1u);
  EXPECT_EQ(eight[0].wavelength, 550.0);
  EXPECT_EQ(eight[0].n, 2.65);
  EXPECT_EQ(eight[0].k, 3.34);
  EXPECT_TRUE(GetMetalPresetRows(0).empty());
  EXPECT_TRUE(GetMetalPresetRows(26).empty());
}

TEST_F(ClassicMaterialTest, RebuildReplacesTheNodesOfTheLastBuild)
{
  material->SetChannelState(CHANNEL_LUMINANCE, true);
  ASSERT_TRUE(Legacy().Update(material.get(), info));
  const vlm_material_node first = Surface();
  ExpectRebuildKeepsTheNodeCount();
  EXPECT_NE(Surface(), nullptr);
  (void)first;

  // Another material type is kept but not translated.
  auto other = BaseMaterial::Alloc(5702);
  ASSERT_TRUE(Legacy().Update(other.get(), info));
  EXPECT_EQ(Legacy().GetBaseMaterial(), other.get());
  EXPECT_NE(Surface(), nullptr);
  Result<void> refused = Legacy().Rebuild(info._materialSystem, info._defaultMaterial, info._conversionSettings);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.GetError().ToString(),
            "Illegal state: Condition _perMaterialData._baseMaterial->GetType() == 5703 not fulfilled. ");
  ASSERT_TRUE(Legacy().Update(nullptr, info));
  refused = Legacy().Rebuild(info._materialSystem, info._defaultMaterial, info._conversionSettings);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.GetError().ToString(), "Illegal state: Condition _perMaterialData._baseMaterial != nullptr not fulfilled. ");

  PerMaterialData empty;
  ReleasePool pool;
  ChannelConverter c{*context, empty, info._materialSystem, info._conversionSettings, pool};
  Result<vlm_material_node> colour = ConvertColorChannel(c, nullptr, nullptr);
  ASSERT_FALSE(colour);
  EXPECT_EQ(colour.GetError().ToString(), "Illegal argument: Condition material != nullptr not fulfilled. ");
  Result<vlm_material_node> layer = ConvertReflectionLayer(c, nullptr, nullptr);
  ASSERT_FALSE(layer);
  EXPECT_EQ(layer.GetError().ToString(), "Illegal argument: Condition reflectionLayer != nullptr not fulfilled. ");
}

// The texture tag's projection: the position node always, the projection by mode, the tile mask when
// the tag does not tile, and the nodes consuming the UV reconnected.
TEST_F(ClassicMaterialTest, TextureTagProjectionByMode)
{
  hostsim::DocBuilder builder;
  BaseObject* op = builder.AddPolygonObject("square", {Vec3{{0, 0, 0}}, Vec3{{1, 0, 0}}, Vec3{{1, 1, 0}}},
                                            {CPolygon{0, 1, 2, 2}});
  struct Case
  {
    Int32 mode;
    vlm_uint type;  // 0: no projection node
  };
  const Case cases[] = {{0, VLM_MATERIAL_NODE_PROJ_SPHERICAL}, {1, VLM_MATERIAL_NODE_PROJ_CYLINDRICAL},
                        {3, VLM_MATERIAL_NODE_PROJ_CUBIC},     {7, VLM_MATERIAL_NODE_PROJ_SHRINK_WRAP},
                        {2, VLM_MATERIAL_NODE_ARITHMETIC},     {6, VLM_MATERIAL_NODE_ARITHMETIC},
                        {4, 0},                                {8, 0}};
  ReleasePool consumers;
  Result<vlm_material_node> texture =
    CreatePooledMaterialNode(*context, info._materialSystem, VLM_MATERIAL_NODE_CHECKER_TEXTURE, consumers);
  ASSERT_TRUE(texture);
  Legacy().GetPerMaterialData()._uvConsumers[texture.GetValue()] = 0;
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.mode);
    BaseTag* tag = builder.AddTextureTag(op, material.get(), c.mode);
    ASSERT_TRUE(Legacy().BuildTextureProjection(tag, info._materialSystem, Matrix{}));
    const PerMaterialData& d = Legacy().GetPerMaterialData();
    EXPECT_NE(d._positionNode, nullptr);
    EXPECT_EQ(d._normalNode != nullptr, c.mode == 3);
    EXPECT_EQ(d._tileMaskNode, nullptr);  // tiled, no offset
    if (c.type == 0)
      EXPECT_EQ(d._uvNode, nullptr);
    else
      ASSERT_EQ(NodeType(d._uvNode), c.type);
    if (c.mode == 0)
      ExpectFloats(InputFloats(d._uvNode, VLM_MATERIAL_INPUT_OFF_SCALE), 0, -0.5f, 1, 1);
    if (c.mode == 6)
    {
      // The mesh's UV, its z dropped.
      const vlm_material_node lookup = Input(d._uvNode, VLM_MATERIAL_INPUT_COLOR0);
      EXPECT_EQ(NodeType(lookup), vlm_uint(VLM_MATERIAL_NODE_INPUT_LOOKUP));
      ExpectFloats(InputFloats(d._uvNode, VLM_MATERIAL_INPUT_COLOR1), 1, 1, 0, 1);
    }
    EXPECT_EQ(Input(texture.GetValue(), VLM_MATERIAL_INPUT_UV), d._uvNode);
  }

  // Untiled: the tile mask is the z of a restriction to one tile.
  BaseTag* tag = builder.AddTextureTag(op, material.get(), 6);
  tag->SetParameter(1007, Data(false));
  ASSERT_TRUE(Legacy().BuildTextureProjection(tag, info._materialSystem, Matrix{}));
  const vlm_material_node mask = Legacy().GetTileMaskNode();
  ASSERT_EQ(NodeType(mask), vlm_uint(VLM_MATERIAL_NODE_ARITHMETIC));
  EXPECT_EQ(InputUnsigned(mask, VLM_MATERIAL_INPUT_OP), vlm_uint(VLM_ARITHMETIC_SELECT_Z));
  const vlm_material_node restrict = Input(mask, VLM_MATERIAL_INPUT_COLOR0);
  ASSERT_EQ(NodeType(restrict), vlm_uint(VLM_MATERIAL_NODE_RESTRICT_UVW));
  ExpectFloats(InputFloats(restrict, VLM_MATERIAL_INPUT_REPETITIONS), 1, 1, 0, 0);
  EXPECT_EQ(Input(restrict, VLM_MATERIAL_INPUT_UV), Legacy().GetPerMaterialData()._uvNode);
  Result<vlm_material_node> refused = BuildTileMask(*context, info._materialSystem, nullptr, nullptr, consumers);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.GetError().ToString(), "Illegal argument: Condition textureTag != nullptr not fulfilled. ");

  // Without a tag the textures take the mesh's UV.
  ASSERT_TRUE(Legacy().BuildTextureProjection(nullptr, info._materialSystem, Matrix{}));
  EXPECT_EQ(Legacy().GetPerMaterialData()._uvNode, nullptr);
  EXPECT_EQ(Legacy().GetPerMaterialData()._textureTagMatrix, Matrix{});
  EXPECT_TRUE(consumers.Release(*context));
}

// Stacked texture tags: a slot with a tile mask shows the slot below outside its tiles; a slot that
// does not let anything through hides the slots below; the bottom slot's alpha shows nothing (a
// transparent surface) where it is 0.
TEST_F(ClassicMaterialTest, LayeringOfStackedTextureTags)
{
  hostsim::DocBuilder builder;
  BaseObject* op = builder.AddPolygonObject("square", {Vec3{{0, 0, 0}}, Vec3{{1, 0, 0}}, Vec3{{1, 1, 0}}},
                                            {CPolygon{0, 1, 2, 2}});
  auto bottomHost = BaseMaterial::Alloc();
  auto topHost = BaseMaterial::Alloc();
  auto bottom = std::make_shared<LegacyMaterial>(context.get(), bottomHost.get(), &info);
  auto top = std::make_shared<LegacyMaterial>(context.get(), topHost.get(), &info);
  BaseTag* bottomTag = builder.AddTextureTag(op, bottomHost.get(), 6);
  BaseTag* topTag = builder.AddTextureTag(op, topHost.get(), 6);
  topTag->SetParameter(1007, Data(false));
  ASSERT_TRUE(bottom->BuildTextureProjection(bottomTag, info._materialSystem, Matrix{}));
  ASSERT_TRUE(top->BuildTextureProjection(topTag, info._materialSystem, Matrix{}));
  ASSERT_TRUE(bottom->Update(bottomHost.get(), info));
  ASSERT_TRUE(top->Update(topHost.get(), info));
  const std::vector<MaterialSlot> slots = {{bottomTag, bottom}, {topTag, top}};

  ReleasePool pool;
  std::unordered_map<void*, vlm_material_node> cache;
  Result<vlm_material_node> layered = BuildLayeredMaterial(*context, info, pool, cache, slots, {0b11}, 1);
  ASSERT_TRUE(layered);
  const vlm_material_node blend = layered.GetValue();
  ASSERT_EQ(NodeType(blend), vlm_uint(VLM_MATERIAL_NODE_BLEND));
  EXPECT_EQ(Input(blend, VLM_MATERIAL_INPUT_WEIGHT), top->GetTileMaskNode());
  EXPECT_EQ(Input(blend, VLM_MATERIAL_INPUT_COLOR1), *top->GetSurfaceMaterial());
  EXPECT_EQ(Input(blend, VLM_MATERIAL_INPUT_COLOR0), *bottom->GetSurfaceMaterial());

  // Only the top slot marked: outside its tiles the default material.
  layered = BuildLayeredMaterial(*context, info, pool, cache, slots, {0b10}, 1);
  ASSERT_TRUE(layered);
  EXPECT_EQ(Input(layered.GetValue(), VLM_MATERIAL_INPUT_COLOR0), info._defaultMaterial);
  // A single slot with a tile mask at the bottom: nothing lies below it, the default material shows
  // outside its tiles (the walk does not ask for a slot below index 0).
  const std::vector<MaterialSlot> single = {{topTag, top}};
  layered = BuildLayeredMaterial(*context, info, pool, cache, single, {0b1}, 0);
  ASSERT_TRUE(layered) << layered.GetError().ToString();
  EXPECT_EQ(Input(layered.GetValue(), VLM_MATERIAL_INPUT_WEIGHT), top->GetTileMaskNode());
  EXPECT_EQ(Input(layered.GetValue(), VLM_MATERIAL_INPUT_COLOR0), info._defaultMaterial);
  // Only the bottom slot: its surface as it is.
  layered = BuildLayeredMaterial(*context, info, pool, cache, slots, {0b01}, 1);
  ASSERT_TRUE(layered);
  EXPECT_EQ(layered.GetValue(), *bottom->GetSurfaceMaterial());
  // Nothing marked: nothing.
  layered = BuildLayeredMaterial(*context, info, pool, cache, slots, {0}, 1);
  ASSERT_TRUE(layered);
  EXPECT_EQ(layered.GetValue(), nullptr);
  // A tiled top slot covers the bottom one completely.
  topTag->SetParameter(1007, Data(true));
  ASSERT_TRUE(top->BuildTextureProjection(topTag, info._materialSystem, Matrix{}));
  layered = BuildLayeredMaterial(*context, info, pool, cache, slots, {0b11}, 1);
  ASSERT_TRUE(layered);
  EXPECT_EQ(layered.GetValue(), *top->GetSurfaceMaterial());

  Result<vlm_material_node> refused = BuildLayeredMaterial(*context, info, pool, cache, slots, {0b11}, 2);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.GetError().ToString(),
            "Illegal argument: Condition currentNodeIndex < materials.GetCount() not fulfilled. ");
  EXPECT_TRUE(pool.Release(*context));
}

// A slot's blend over the layer below, by which of alpha, tile mask and lower layer exist.
TEST_F(ClassicMaterialTest, LayerBlendByAlphaTileMaskAndLowerLayer)
{
  ReleasePool pool;
  auto constant = [&](Float64 v) {
    Result<vlm_material_node> node = CreateConstantColorNode(*context, info._materialSystem, Vec3{{v, v, v}}, pool);
    EXPECT_TRUE(node);
    return node ? node.GetValue() : nullptr;
  };
  const vlm_material_node surface = constant(0.1), lower = constant(0.2), alpha = constant(0.3), tile = constant(0.4);
  const vlm_material_node fallback = info._defaultMaterial;

  EXPECT_EQ(BlendLayer(*context, info, pool, surface, lower, nullptr, nullptr), surface);

  struct Case
  {
    const char* name;
    vlm_material_node alpha, tile, lower;
  };
  const Case cases[] = {{"tile mask alone, nothing below", nullptr, tile, nullptr},
                        {"tile mask over a layer", nullptr, tile, lower},
                        {"alpha over a layer", alpha, nullptr, lower},
                        {"alpha and tile mask over a layer", alpha, tile, lower},
                        {"alpha alone, nothing below", alpha, nullptr, nullptr},
                        {"alpha and tile mask, nothing below", alpha, tile, nullptr}};
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    const vlm_material_node blend = BlendLayer(*context, info, pool, surface, c.lower, c.alpha, c.tile);
    ASSERT_EQ(NodeType(blend), vlm_uint(VLM_MATERIAL_NODE_BLEND));
    vlm_material_node inner = blend;
    if (c.alpha && c.tile && !c.lower)
    {
      // The default material outside the tiles, the alpha-blended layer inside.
      EXPECT_EQ(Input(blend, VLM_MATERIAL_INPUT_WEIGHT), c.tile);
      EXPECT_EQ(Input(blend, VLM_MATERIAL_INPUT_COLOR0), fallback);
      inner = Input(blend, VLM_MATERIAL_INPUT_COLOR1);
      ASSERT_EQ(NodeType(inner), vlm_uint(VLM_MATERIAL_NODE_BLEND));
    }
    EXPECT_EQ(Input(inner, VLM_MATERIAL_INPUT_COLOR1), surface);
    const vlm_material_node weight = Input(inner, VLM_MATERIAL_INPUT_WEIGHT);
    if (c.alpha && c.tile && c.lower)
    {
      ASSERT_EQ(InputUnsigned(weight, VLM_MATERIAL_INPUT_OP), vlm_uint(VLM_ARITHMETIC_MUL));
      EXPECT_EQ(Input(weight, VLM_MATERIAL_INPUT_COLOR0), alpha);
      EXPECT_EQ(Input(weight, VLM_MATERIAL_INPUT_COLOR1), tile);
    }
    else
      EXPECT_EQ(weight, c.alpha ? c.alpha : c.tile);
    const vlm_material_node below = Input(inner, VLM_MATERIAL_INPUT_COLOR0);
    if (c.lower)
      EXPECT_EQ(below, c.lower);
    else if (!c.alpha)
      EXPECT_EQ(below, fallback);
    else
      EXPECT_EQ(NodeType(below), vlm_uint(VLM_MATERIAL_NODE_TRANSPARENT));
  }
  EXPECT_TRUE(pool.Release(*context));
}

// A bump channel whose texture gives no node has no perturbed normal: the error is logged, the
// material is built without it, and the texture's colour-conversion switch is as it was.
TEST_F(ClassicMaterialTest, BumpWithoutTextureNodeIsLoggedAndLeftOut)
{
  g_gpuVerbosity = "error";
  hostsim::ClearConsole();
  material->SetChannelState(CHANNEL_BUMP, true);
  // A bitmap whose file is missing makes no image and so no node.
  auto texture = BaseShader::Alloc(SHADER_BITMAP);
  texture->SetParameter(1000, Data(String("missing-bump.png")));
  material->SetParameterLink(8006, texture);
  ASSERT_TRUE(Legacy().Update(material.get(), info));
  EXPECT_EQ(Legacy().GetChannelNode(LEGACY_NORMAL), nullptr);
  EXPECT_TRUE(Legacy().HasChannelPool(LEGACY_NORMAL));
  EXPECT_FALSE(texture->GetData().GetBool(1001070, false));
  bool logged = false;
  for (const String& line : hostsim::GetConsoleTexts())
    logged = logged || line.find("Bump node could not be created, so it can't be used.") != String::npos;
  EXPECT_TRUE(logged);
  EXPECT_EQ(NodeType(Surface()), vlm_uint(VLM_MATERIAL_NODE_ORENNAYAR));
}

// Polygons under restricted texture tags get one layered material per group: the whole-object tags
// with the group's own tags on top.
TEST_F(ClassicMaterialTest, FaceGroupsOfRestrictedTagsGetTheirLayeredMaterials)
{
  hostsim::DocBuilder builder;
  std::vector<Vec3> points;
  std::vector<CPolygon> polygons;
  for (int i = 0; i <= 2; ++i)
  {
    points.push_back(Vec3{{double(i), 0, 0}});
    points.push_back(Vec3{{double(i), 1, 0}});
  }
  polygons = {CPolygon{0, 2, 3, 1}, CPolygon{2, 4, 5, 3}};
  BaseObject* op = builder.AddPolygonObject("strip", points, polygons, {});
  auto selection = op->MakeTag(TYPE_TAG_POLYGON_SELECTION);
  selection->SetParameter(SELECTION_NAME, Data(String("right")));
  BaseSelect right;
  right.Select(1);
  selection->SetSelection(right);
  BaseMaterial* red = builder.AddClassicMaterial("red", Vec3{{1, 0, 0}});
  BaseMaterial* green = builder.AddClassicMaterial("green", Vec3{{0, 1, 0}});
  builder.AddTextureTag(op, red, 6);
  builder.AddTextureTag(op, green, 6, "right");
  info._conversionSettings.document = builder.GetDocument().get();

  auto node = std::make_shared<PolygonNode>(context.get(), op, &info, true);
  ASSERT_TRUE(node->CreateShape(op, &info, nullptr));
  bool changed = false, structure = false;
  ASSERT_TRUE(node->UpdateTextureTags(info, nullptr, changed, structure));
  ASSERT_TRUE(changed);
  ASSERT_TRUE(node->UpdateMaterials(info, nullptr, changed));
  const auto& slots = node->GetTextureTagMaterials();
  ASSERT_EQ(slots.size(), 2u);
  // The whole object: the red material; the right polygon: the green one over it (tiled: covering).
  EXPECT_EQ(node->GetMaterial(), *slots[0].material->GetSurfaceMaterial());
  const auto& groups = node->GetFaceGroups();
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(groups.begin()->second.polygons, std::vector<Int32>{1});
  EXPECT_EQ(groups.begin()->second.material, *slots[1].material->GetSurfaceMaterial());
  EXPECT_EQ(node->GetMaterialId(), PolygonNode::ComputeMaterialId(slots));
  // The mesh holds the group's material; an override (an area light's) replaces it, and when the
  // override goes the group's material comes back.
  auto faceGroups = [&] {
    unsigned char block[1024] = {};
    EXPECT_EQ(vlmShapeGetInfo(node->GetShape(), VLM_SHAPE_MATERIALS_PER_FACE, sizeof(block), block, nullptr),
              VLM_SUCCESS);
    UInt64 count = 0;
    std::memcpy(&count, block + 1, sizeof(count));
    return count;
  };
  EXPECT_EQ(faceGroups(), 1u);
  ASSERT_TRUE(node->SetOverrideMaterial(info._defaultMaterial));
  EXPECT_EQ(faceGroups(), 0u);
  ASSERT_TRUE(node->SetOverrideMaterial(nullptr));
  EXPECT_EQ(faceGroups(), 1u);
  // The red diffuse lobe's colour.
  ExpectFloats(InputFloats(Input(node->GetMaterial(), VLM_MATERIAL_INPUT_COLOR), VLM_MATERIAL_INPUT_COLOR0), 1, 0, 0, 1);
  node->ReleaseResources();
  node.reset();
  info._materials.clear();
}

}  // namespace
}  // namespace glintwork_test
