// The final-frame renderer with a classic material: the cube of the end-to-end document carries a
// classic material (an orange colour channel and one glossy reflectance layer) and is compared with
// the same scene built directly through the public header, the cube's material the lobes the
// classic material's channels stand for.
#include "FinalRenderSupport.h"
#include "MetalTables.h"

#include "sceneresources/metalpresets.h"
#include "sceneresources/sceneresource.h"
#include "sceneresources/shaderimages.h"

#include <algorithm>
#include <cmath>

namespace glintwork_test
{
namespace
{

constexpr Int32 LAYER = 0;  // the reflectance layer's id
const Vec3 ORANGE{{0.9, 0.45, 0.1}};
constexpr Float64 LAYER_ROUGHNESS = 0.3, LAYER_BRIGHTNESS = 0.3;

vlm_float F(Float64 v) { return static_cast<vlm_float>(v); }

// The nodes of a direct scene's cube material: made in the scene's material system and deleted, last
// first, once the scene lets go of the material.
class MadeNodes
{
public:
  // A node of the type; null when the library refuses it.
  vlm_material_node Node(vlm_material_system materials, vlm_uint type)
  {
    vlm_material_node node = nullptr;
    if (vlmMaterialSystemCreateNode(materials, type, &node) != VLM_SUCCESS)
      return nullptr;
    _nodes.push_back(node);
    return node;
  }
  void Release()
  {
    for (auto it = _nodes.rbegin(); it != _nodes.rend(); ++it)
      (void)vlmObjectDelete(*it);
    _nodes.clear();
  }
  // The scene makes its cube material with `make` and releases these nodes.
  void Attach(DirectScene& scene, std::function<vlm_material_node(vlm_material_system)> make)
  {
    scene.cubeMaterial = std::move(make);
    scene.releaseCubeMaterial = [this] { Release(); };
  }

private:
  std::vector<vlm_material_node> _nodes;
};

// Oren-Nayar of the linear colour plus a microfacet lobe of roughness sqrt(r^3) and the layer's
// brightness as its colour.
class ClassicLobes : public MadeNodes
{
public:
  explicit ClassicLobes(const Vec3& linearColour) : _colour(linearColour) {}
  vlm_material_node Make(vlm_material_system materials)
  {
    vlm_material_node diffuse = Node(materials, VLM_MATERIAL_NODE_ORENNAYAR);
    vlm_material_node glossy = Node(materials, VLM_MATERIAL_NODE_MICROFACET);
    vlm_material_node sum = Node(materials, VLM_MATERIAL_NODE_ADD);
    if (!diffuse || !glossy || !sum)
      return nullptr;
    const vlm_float r = static_cast<vlm_float>(std::sqrt(LAYER_ROUGHNESS * LAYER_ROUGHNESS * LAYER_ROUGHNESS));
    const vlm_float g = static_cast<vlm_float>(LAYER_BRIGHTNESS);
    const bool ok =
      vlmMaterialNodeSetInputF(diffuse, "roughness", 0.5f, 0.5f, 0.5f, 1.0f) == VLM_SUCCESS &&
      vlmMaterialNodeSetInputF(diffuse, "color", static_cast<vlm_float>(_colour[0]), static_cast<vlm_float>(_colour[1]),
                               static_cast<vlm_float>(_colour[2]), 1.0f) == VLM_SUCCESS &&
      vlmMaterialNodeSetInputF(glossy, "roughness", r, 0, 0, 0) == VLM_SUCCESS &&
      vlmMaterialNodeSetInputF(glossy, "color", g, g, g, 1.0f) == VLM_SUCCESS &&
      vlmMaterialNodeSetInputN(sum, "color0", glossy) == VLM_SUCCESS &&
      vlmMaterialNodeSetInputN(sum, "color1", diffuse) == VLM_SUCCESS;
    return ok ? sum : nullptr;
  }

private:
  Vec3 _colour;
};

class FinalRenderClassicMaterialTest : public FinalRenderFixture
{
};

TEST_F(FinalRenderClassicMaterialTest, ClassicMaterialRendersLikeItsLobesBuiltThroughThePublicHeader)
{
  hostsim::DocBuilder doc;
  VideoPostNode* node = BuildDocument(doc, PointLight());
  BaseObject* cube = doc.GetDocument()->SearchObject("cube");
  ASSERT_TRUE(cube);
  BaseMaterial* classic = doc.AddClassicMaterial("orange", ORANGE);
  classic->SetChannelState(CHANNEL_REFLECTION, true);
  ReflectionLayer layer;
  layer.id = LAYER;
  classic->AddReflectionLayer(layer);
  classic->SetParameter(layer.GetDataId() + 16, Data(Int32(3)));
  classic->SetParameter(layer.GetDataId() + 32, Data(LAYER_ROUGHNESS));
  classic->SetParameter(layer.GetDataId() + 36, Data(LAYER_BRIGHTNESS));
  classic->SetParameterVector(layer.GetDataId() + 65, Vec3{{1, 1, 1}});
  classic->SetParameterVector(layer.GetDataId() + 81, Vec3{{1, 1, 1}});
  doc.AddTextureTag(cube, classic);
  HostFrame frame;
  RenderHostDocument(doc, node, frame);
  ASSERT_FALSE(HasFatalFailure());

  ClassicLobes lobes(ConversionSettings::FromDocument(doc.GetDocument().get()).ConvertColor(ORANGE));
  DirectScene direct(PointLight());
  lobes.Attach(direct, [&lobes](vlm_material_system materials) { return lobes.Make(materials); });
  const DirectResult expected = direct.Render();
  ASSERT_TRUE(expected.ok);
  (void)ExpectFramesMatch(frame, expected);

  // The cube's lit sides are orange: more red than green, more green than blue.
  const Vec3 side = CubeSideColour(frame);
  EXPECT_GT(side[0], side[1]);
  EXPECT_GT(side[1], side[2]);
}

// A conductor preset on a reflectance layer of full Fresnel strength: the layer's colour is the
// conductor's Fresnel term of the preset's n and k colours. Gold and aluminium under the grey default
// environment are compared with a microfacet lobe whose Fresnel term is given the colours computed
// from the published tables (read from the data files here); gold comes out yellow, aluminium a
// bright neutral grey.
TEST_F(FinalRenderClassicMaterialTest, ConductorPresetsRenderInTheColoursOfTheirPublishedTables)
{
  constexpr Float64 ROUGHNESS = 0.3;
  struct Metal
  {
    Int32 preset;
    const char* name;
  };
  for (const Metal& metal : {Metal{6, "gold"}, Metal{1, "aluminium"}})
  {
    SCOPED_TRACE(metal.name);
    const std::optional<std::vector<MetalSample>> table = ReadMetalTable(metal.preset);
    ASSERT_TRUE(table);
    const Vec3 n = SpectrumToRgb(*table, false), k = SpectrumToRgb(*table, true);

    hostsim::DocBuilder doc;
    VideoPostNode* node = BuildDocument(doc);
    BaseObject* cube = doc.GetDocument()->SearchObject("cube");
    ASSERT_TRUE(cube);
    BaseMaterial* classic = doc.AddClassicMaterial(metal.name, Vec3{{1, 1, 1}});
    classic->SetChannelState(CHANNEL_COLOR, false);
    classic->SetChannelState(CHANNEL_REFLECTION, true);
    ReflectionLayer layer;
    layer.id = LAYER;
    classic->AddReflectionLayer(layer);
    const Int32 b = layer.GetDataId();
    classic->SetParameter(b + 16, Data(Int32(3)));
    classic->SetParameter(b + 32, Data(ROUGHNESS));
    classic->SetParameterVector(b + 65, Vec3{{1, 1, 1}});
    classic->SetParameterVector(b + 81, Vec3{{1, 1, 1}});
    classic->SetParameter(b + 145, Data(Int32(2)));
    classic->SetParameter(b + 147, Data(metal.preset));
    classic->SetParameter(b + 149, Data(1.0));
    doc.AddTextureTag(cube, classic);
    HostFrame frame;
    RenderHostDocument(doc, node, frame);
    ASSERT_FALSE(HasFatalFailure());

    MadeNodes made;
    DirectScene direct;
    made.Attach(direct, [&](vlm_material_system materials) -> vlm_material_node {
      const vlm_material_node fresnel = made.Node(materials, VLM_MATERIAL_NODE_FRESNEL_CONDUCTOR);
      const vlm_material_node lobe = made.Node(materials, VLM_MATERIAL_NODE_MICROFACET);
      const vlm_float r = F(std::sqrt(ROUGHNESS * ROUGHNESS * ROUGHNESS));
      const bool ok =
        fresnel && lobe &&
        vlmMaterialNodeSetInputF(fresnel, "ior", F(n[0]), F(n[1]), F(n[2]), 1.0f) == VLM_SUCCESS &&
        vlmMaterialNodeSetInputF(fresnel, "absorption", F(k[0]), F(k[1]), F(k[2]), 1.0f) == VLM_SUCCESS &&
        vlmMaterialNodeSetInputF(lobe, "roughness", r, 0, 0, 0) == VLM_SUCCESS &&
        vlmMaterialNodeSetInputF(lobe, "ior", 0, 0, 0, 0) == VLM_SUCCESS &&
        vlmMaterialNodeSetInputN(lobe, "color", fresnel) == VLM_SUCCESS;
      return ok ? lobe : nullptr;
    });
    const DirectResult expected = direct.Render();
    ASSERT_TRUE(expected.ok);
    (void)ExpectFramesMatch(frame, expected);

    const Vec3 side = CubeSideColour(frame);
    if (metal.preset == 6)
    {
      EXPECT_GT(side[0], side[1]);
      EXPECT_GT(side[1], 1.2 * side[2]);
    }
    else
    {
      EXPECT_LT(std::max({side[0], side[1], side[2]}), 1.1 * std::min({side[0], side[1], side[2]}));
      EXPECT_GT(side[1], 0.3);
    }
  }
}

// A checkerboard of two colours on the colour channel, mapped through the texture tag's UVs.
TEST_F(FinalRenderClassicMaterialTest, TexturedColourChannelRendersLikeTheCheckerBuiltThroughThePublicHeader)
{
  const Vec3 first{{0.9, 0.2, 0.1}}, second{{0.1, 0.3, 0.8}};
  constexpr Float64 SQUARES = 8;  // per unit of u and of v; the texture's UV scale is a quarter of it
  hostsim::DocBuilder doc;
  VideoPostNode* node = BuildDocument(doc, PointLight());
  BaseObject* cube = doc.GetDocument()->SearchObject("cube");
  ASSERT_TRUE(cube);
  BaseMaterial* classic = doc.AddClassicMaterial("checked", Vec3{{0.5, 0.5, 0.5}});
  auto checker = BaseShader::Alloc(SHADER_TYPE_CHECKERBOARD);
  checker->SetParameterVector(1000, first);
  checker->SetParameterVector(1001, second);
  checker->SetParameter(1002, Data(SQUARES));
  checker->SetParameter(1003, Data(SQUARES));
  classic->SetChannelShader(CHANNEL_COLOR, checker);
  classic->SetParameterLink(8000, checker);
  doc.AddTextureTag(cube, classic);
  HostFrame frame;
  RenderHostDocument(doc, node, frame);
  ASSERT_FALSE(HasFatalFailure());

  const ConversionSettings settings = ConversionSettings::FromDocument(doc.GetDocument().get());
  MadeNodes made;
  DirectScene direct(PointLight());
  direct.planarUvs = true;
  made.Attach(direct, [&](vlm_material_system materials) -> vlm_material_node {
    const vlm_material_node texture = made.Node(materials, VLM_MATERIAL_NODE_CHECKER_TEXTURE);
    const vlm_material_node diffuse = made.Node(materials, VLM_MATERIAL_NODE_ORENNAYAR);
    const Vec3 a = settings.ConvertColor(first), b = settings.ConvertColor(second);
    const bool ok =
      texture && diffuse &&
      vlmMaterialNodeSetInputF(texture, "color0", F(a[0]), F(a[1]), F(a[2]), 1.0f) == VLM_SUCCESS &&
      vlmMaterialNodeSetInputF(texture, "color1", F(b[0]), F(b[1]), F(b[2]), 1.0f) == VLM_SUCCESS &&
      vlmMaterialNodeSetInputF(texture, "uv_scale", F(SQUARES / 4), F(SQUARES / 4), 1.0f, 1.0f) == VLM_SUCCESS &&
      vlmMaterialNodeSetInputF(diffuse, "roughness", 0.5f, 0.5f, 0.5f, 1.0f) == VLM_SUCCESS &&
      vlmMaterialNodeSetInputN(diffuse, "color", texture) == VLM_SUCCESS;
    return ok ? diffuse : nullptr;
  });
  const DirectResult expected = direct.Render();
  ASSERT_TRUE(expected.ok);
  (void)ExpectFramesMatch(frame, expected);
}

}  // namespace
}  // namespace glintwork_test
