// A classic colour channel with a checkerboard texture rendered on the CPU path: the channel's mix
// of colour and texture, translated into material nodes, against the checkerboard whose two
// colours are already mixed, built directly through the public header.
#include "FinalRenderSupport.h"

#include "sceneresources/shadertranslation.h"

#include <cmath>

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

// The cube carries the planar UVs of the document's polygon objects (each face 0 to 1).
DirectResult RenderCube(const std::function<vlm_material_node(vlm_material_system)>& make,
                        const std::function<void()>& release)
{
  DirectScene scene(PointLight());
  scene.planarUvs = true;
  scene.cubeMaterial = make;
  scene.releaseCubeMaterial = release;
  DirectResult r = scene.Render();
  EXPECT_TRUE(r.ok);
  return r;
}

class ShaderRenderTest : public FinalRenderFixture
{
};

// The cube's faces carry UVs from 0 to 1. The checkerboard's own squares (10 per unit of UV unless
// set) become the texture's UV scale of a quarter of them.
TEST_F(ShaderRenderTest, ColourChannelWithCheckerboardRendersLikeTheMixedCheckerboard)
{
  for (const Float64 squares : {0.0, 2.0})  // 0: the shader's default
  {
    SCOPED_TRACE(squares);
    // Mode 0 (add) at strength 0.25: colour x 0.75 + checkerboard x 0.25.
    const Vec3 a{{0.9, 0.1, 0.1}}, b{{0.1, 0.1, 0.9}}, c{{0.2, 0.8, 0.2}};
    auto checker = BaseShader::Alloc(5800);
    checker->SetParameterVector(1000, a);
    checker->SetParameterVector(1001, b);
    if (squares > 0)
    {
      checker->SetParameter(1002, Data(squares));
      checker->SetParameter(1003, Data(squares));
    }
    const vlm_float uvScale = squares > 0 ? static_cast<vlm_float>(squares / 4) : 2.5f;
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
        if (vlmMaterialNodeSetInputF(node, "uv_scale", uvScale, uvScale, 1, 1) != VLM_SUCCESS ||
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

    // With two squares a face, the cube's sides show the pattern through their UVs, not one colour:
    // the squares of the first colour are redder than blue, those of the second bluer than red, and
    // both appear. (Ten squares a face are finer than the pixels.)
    if (squares == 0)
      continue;
    for (const DirectResult* frame : {&translatedFrame, &directFrame})
    {
      Int32 reddish = 0, bluish = 0;
      for (size_t p = 0; p < static_cast<size_t>(FRAME_SIZE * FRAME_SIZE); ++p)
      {
        const float* n = &frame->normal[p * 4];
        if ((n[0] == 0 && n[1] == 0 && n[2] == 0) || std::fabs(n[1]) > 0.5f)
          continue;
        const float* px = &frame->colour[p * 4];
        reddish += px[0] > 1.5f * px[2] ? 1 : 0;
        bluish += px[2] > 1.5f * px[0] ? 1 : 0;
      }
      EXPECT_GE(reddish, 4);
      EXPECT_GE(bluish, 4);
    }
  }
}

}  // namespace
}  // namespace glintwork_test
