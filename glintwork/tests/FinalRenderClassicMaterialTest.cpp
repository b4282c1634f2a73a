// The final-frame renderer with a classic material: the cube of the end-to-end document carries a
// classic material (an orange colour channel and one glossy reflectance layer) and is compared with
// the same scene built directly through the public header, the cube's material the lobes the
// classic material's channels stand for.
#include "FinalRenderSupport.h"

#include "sceneresources/sceneresource.h"

#include <cmath>

namespace glintwork_test
{
namespace
{

constexpr Int32 LAYER = 0;  // the reflectance layer's id
const Vec3 ORANGE{{0.9, 0.45, 0.1}};
constexpr Float64 LAYER_ROUGHNESS = 0.3, LAYER_BRIGHTNESS = 0.3;

// Oren-Nayar of the linear colour plus a microfacet lobe of roughness sqrt(r^3) and the layer's
// brightness as its colour.
class ClassicLobes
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
  void Release()
  {
    for (auto it = _nodes.rbegin(); it != _nodes.rend(); ++it)
      (void)vlmObjectDelete(*it);
    _nodes.clear();
  }

private:
  vlm_material_node Node(vlm_material_system materials, vlm_uint type)
  {
    vlm_material_node node = nullptr;
    if (vlmMaterialSystemCreateNode(materials, type, &node) != VLM_SUCCESS)
      return nullptr;
    _nodes.push_back(node);
    return node;
  }
  Vec3 _colour;
  std::vector<vlm_material_node> _nodes;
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
  direct.cubeMaterial = [&lobes](vlm_material_system materials) { return lobes.Make(materials); };
  direct.releaseCubeMaterial = [&lobes] { lobes.Release(); };
  const DirectResult expected = direct.Render();
  ASSERT_TRUE(expected.ok);
  (void)ExpectFramesMatch(frame, expected);

  // The cube's lit sides are orange: more red than green, more green than blue.
  const Vec3 side = CubeSideColour(frame);
  EXPECT_GT(side[0], side[1]);
  EXPECT_GT(side[1], side[2]);
}

}  // namespace
}  // namespace glintwork_test
