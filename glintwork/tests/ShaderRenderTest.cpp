// A classic colour channel with a checkerboard texture rendered on the CPU path: the channel's mix
// of colour and texture, translated into material nodes, against the checkerboard whose two
// colours are already mixed, built directly through the public header.
#include "FinalRenderSupport.h"

#include "sceneresources/shadertranslation.h"

namespace glintwork_test
{
namespace
{

// Edits run straight away (the direct scene has no render running while it is built).
class DirectEditContext : public SceneEditContext
{
public:
  vlm_context GetVlmContext() const override { return nullptr; }
  Int32 ExecuteLocked(const std::function<Int32()>& edit) override { return edit(); }
  bool IsOutOfCoreTextureCacheEnabled() const override { return false; }
  bool IsFinalRender() const override { return true; }
  ImageCache* GetImageCache() override { return nullptr; }
};

// A diffuse surface whose colour is the node.
vlm_material_node Diffuse(vlm_material_system materials, vlm_material_node color, std::vector<void*>& made)
{
  vlm_material_node diffuse = nullptr;
  if (!color || vlmMaterialSystemCreateNode(materials, VLM_MATERIAL_NODE_DIFFUSE, &diffuse) != VLM_SUCCESS)
    return nullptr;
  made.push_back(diffuse);
  return vlmMaterialNodeSetInputN(diffuse, "color", color) == VLM_SUCCESS ? diffuse : nullptr;
}

DirectResult RenderCube(const std::function<vlm_material_node(vlm_material_system)>& make,
                        const std::function<void()>& release)
{
  DirectScene scene(PointLight());
  scene.cubeMaterial = make;
  scene.releaseCubeMaterial = release;
  DirectResult r = scene.Render();
  EXPECT_TRUE(r.ok);
  return r;
}

class ShaderRenderTest : public FinalRenderFixture
{
};

TEST_F(ShaderRenderTest, ColourChannelWithCheckerboardRendersLikeTheMixedCheckerboard)
{
  // Mode 0 (add) at strength 0.25: colour x 0.75 + checkerboard x 0.25.
  const Vec3 a{{0.9, 0.1, 0.1}}, b{{0.1, 0.1, 0.9}}, c{{0.2, 0.8, 0.2}};
  auto checker = BaseShader::Alloc(5800);
  checker->SetParameterVector(1000, a);
  checker->SetParameterVector(1001, b);
  ChannelParameters channel;
  channel.mixMode = 0;
  channel.mixStrength = 0.25;
  channel.shader = checker.get();
  channel.color = c;

  DirectEditContext edits;
  ReleasePool pool;
  PerMaterialData data;
  std::vector<void*> made;
  const DirectResult translatedFrame = RenderCube(
    [&](vlm_material_system materials) -> vlm_material_node {
      ShaderNodeResult r = CreateColorWithTextureNode(edits, data, materials, ConversionSettings{}, channel, pool);
      EXPECT_FALSE(r.error);
      return Diffuse(materials, r.node, made);
    },
    [&] {
      EXPECT_TRUE(pool.Release(edits));
      for (void* object : made)
        (void)vlmObjectDelete(object);
      made.clear();
    });

  const auto mixed = [&](const Vec3& v) {
    return std::array<vlm_float, 4>{static_cast<vlm_float>(0.75 * c[0] + 0.25 * v[0]),
                                    static_cast<vlm_float>(0.75 * c[1] + 0.25 * v[1]),
                                    static_cast<vlm_float>(0.75 * c[2] + 0.25 * v[2]), 1.0f};
  };
  const DirectResult directFrame = RenderCube(
    [&](vlm_material_system materials) -> vlm_material_node {
      vlm_material_node node = nullptr;
      if (vlmMaterialSystemCreateNode(materials, VLM_MATERIAL_NODE_CHECKER_TEXTURE, &node) != VLM_SUCCESS)
        return nullptr;
      made.push_back(node);
      const auto ca = mixed(a), cb = mixed(b);
      if (vlmMaterialNodeSetInputF(node, "uv_scale", 2.5f, 2.5f, 1, 1) != VLM_SUCCESS ||
          vlmMaterialNodeSetInputF(node, "color0", ca[0], ca[1], ca[2], ca[3]) != VLM_SUCCESS ||
          vlmMaterialNodeSetInputF(node, "color1", cb[0], cb[1], cb[2], cb[3]) != VLM_SUCCESS)
        return nullptr;
      return Diffuse(materials, node, made);
    },
    [&] {
      for (void* object : made)
        (void)vlmObjectDelete(object);
      made.clear();
    });
  ASSERT_TRUE(translatedFrame.ok && directFrame.ok);

  // The cube's sides: the same mean colour within the noise of the renders.
  const Vec3 ours = CubeSideColour(translatedFrame.colour, translatedFrame.normal);
  const Vec3 theirs = CubeSideColour(directFrame.colour, directFrame.normal);
  for (int ch = 0; ch < 3; ++ch)
    EXPECT_NEAR(ours[ch], theirs[ch], 0.004 + 0.03 * theirs[ch]) << "channel " << ch;

  // Each 8 x 8 block's mean within the noise of the renders; the scene is lit.
  const Vec3 mean = ExpectColourBlocksMatch(translatedFrame.colour, directFrame.colour);
  EXPECT_GT((mean[0] + mean[1] + mean[2]) / 3, 0.05);
}

}  // namespace
}  // namespace glintwork_test
