// The final-frame renderer with a node material: the cube of the end-to-end document carries a red
// node material (the default graph, its uber surface's base colour red) and is compared with the
// same scene built directly through the public header, the cube's material an uber material of
// the support library with the uber surface's parameters.
#include "FinalRenderSupport.h"
#include "NodeMaterialSupport.h"

#include <VlmSupport/VlmSupport.h>

namespace glintwork_test
{
namespace
{

// The uber material that the default graph's uber surface with a red base colour makes: its port
// defaults (dielectric reflection of roughness 0.2 and IOR 1.5, refraction without weight, no
// coating, no emission, no bump), the base colour red.
class RedUberMaterial
{
public:
  vlm_material_node Make(vlm_material_system materials)
  {
    if (vlmxCreateContext(materials, 1, &_context) != VLM_SUCCESS ||
        vlmxCreateMaterial(_context, VLMX_MATERIAL_UBER, &_material) != VLM_SUCCESS)
      return nullptr;
    struct F
    {
      vlm_uint number;
      vlm_float x, y, z, w;
    };
    const F floats[] = {
      {256, 1, 0, 0, 1},         {257, 1, 1, 1, 1},         {258, 0.2f, 0.2f, 0.2f, 0.2f}, {260, 1, 1, 1, 1},
      {261, 1, 1, 1, 1},         {262, 0.2f, 0.2f, 0.2f, 0.2f}, {263, 0, 0, 0, 0},      {264, 0, 0, 0, 0},
      {266, 1.5f, 1.5f, 1.5f, 1.5f}, {289, 0, 0, 0, 0},     {287, 1, 1, 1, 1},         {288, 1, 1, 1, 1},
      {269, 1, 0, 0, 1},         {270, 0, 0, 0, 0},         {271, 0, 0, 0, 0},         {272, 1.5f, 1.5f, 1.5f, 1.5f},
      {300, 0, 0, 0, 0},         {278, 1, 1, 1, 1},         {279, 0, 0, 0, 0},         {280, 0, 0, 0, 0},
      {282, 1.5f, 1.5f, 1.5f, 1.5f}, {286, 0, 0, 0, 0},     {290, 0, 0, 0, 0},         {306, 0, 0, 0, 0}};
    const std::pair<vlm_uint, vlm_uint> uints[] = {{265, 1}, {274, 0}, {277, 1}, {281, 1}};
    for (const F& f : floats)
      if (vlmxMaterialSetParameterF(_context, _material, f.number, f.x, f.y, f.z, f.w) != VLM_SUCCESS)
        return nullptr;
    for (const auto& [number, value] : uints)
      if (vlmxMaterialSetParameterU(_context, _material, number, value) != VLM_SUCCESS)
        return nullptr;
    vlm_material_node surface = nullptr;
    if (vlmxMaterialCommit(_context, _material) != VLM_SUCCESS ||
        vlmxMaterialGetSurfaceNode(_context, _material, &surface) != VLM_SUCCESS)
      return nullptr;
    return surface;
  }
  void Release()
  {
    if (_context)
      (void)vlmxDeleteContext(_context);
    _context = nullptr;
    _material = nullptr;
  }

private:
  vlmx_context _context = nullptr;
  vlmx_material _material = nullptr;
};

class FinalRenderNodeMaterialTest : public FinalRenderFixture
{
};

TEST_F(FinalRenderNodeMaterialTest, RedNodeMaterialRendersLikeTheUberMaterialBuiltThroughThePublicHeader)
{
  NodeRegistration nodes;
  ASSERT_TRUE(nodes.ok);
  hostsim::DocBuilder doc;
  VideoPostNode* node = BuildDocument(doc);
  BaseObject* cube = doc.GetDocument()->SearchObject("cube");
  ASSERT_TRUE(cube);
  NodeGraph graph = MakeDefaultGraph();
  SetPortValue(graph, "uber", "base.color", Color(1, 0, 0));
  BaseMaterial* red = doc.AddNodeMaterial("red", ids::NODESPACE, std::make_shared<NodeMaterialGraph>(graph));
  doc.AddTextureTag(cube, red);
  HostFrame frame;
  RenderHostDocument(doc, node, frame);
  ASSERT_FALSE(HasFatalFailure());

  RedUberMaterial uber;
  DirectScene direct;
  direct.cubeMaterial = [&uber](vlm_material_system materials) { return uber.Make(materials); };
  direct.releaseCubeMaterial = [&uber] { uber.Release(); };
  const DirectResult expected = direct.Render();
  ASSERT_TRUE(expected.ok);
  (void)ExpectFramesMatch(frame, expected);

  // The cube's sides are red: the base colour's red under the grey environment, green and blue only
  // from the white reflection (whose weight 1 must not hide the base).
  const Vec3 side = CubeSideColour(frame.colour, frame.normal);
  EXPECT_GT(side[0], 0.2);
  EXPECT_LT(side[1], 0.3 * side[0]);
  EXPECT_LT(side[2], 0.3 * side[0]);
}

}  // namespace
}  // namespace glintwork_test
