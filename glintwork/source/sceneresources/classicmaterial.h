// The classic material's translation: each channel (colour, luminance, transparency, reflectance
// with its layers, bump and normal) as a small graph of library material nodes, the texture tag's
// projection and tile mask, and the layering of the texture-tag materials stacked on one object.
#pragma once

#include "sceneresources/base_node.h"
#include "sceneresources/materialbase.h"

#include <vector>

namespace brevix::glintwork
{

// Offsets of a reflectance layer's parameters from its data id.
enum LayerParameter : Int32
{
  LAYER_DISTRIBUTION = 16,
  LAYER_SEPARATION = 17,
  LAYER_MODE = 20,
  LAYER_ROUGHNESS = 32,
  LAYER_BRIGHTNESS = 36,
  LAYER_ROUGHNESS_LINK = 40,
  LAYER_TEXTURE_LINK = 44,
  LAYER_BUMP_STRENGTH = 48,
  LAYER_BUMP_MODE = 49,
  LAYER_BUMP_FACTOR = 51,
  LAYER_NORMAL_FACTOR = 52,
  // The layer's own normal map flips: x, y and the swap of its axes.
  LAYER_NORMAL_FLIP_X = 53,
  LAYER_NORMAL_FLIP_Y = 54,
  LAYER_NORMAL_SWAP = 55,
  LAYER_BUMP_STRENGTH_LINK = 58,
  LAYER_BUMP_TEXTURE = 59,
  LAYER_COLOR = 65,
  LAYER_COLOR_BRIGHTNESS = 66,
  LAYER_COLOR_SHADER = 67,
  LAYER_COLOR_MIX_MODE = 68,
  LAYER_COLOR_MIX_STRENGTH = 69,
  LAYER_AMOUNT = 81,
  LAYER_OPACITY = 82,
  LAYER_AMOUNT_SHADER = 83,
  LAYER_AMOUNT_MIX_MODE = 84,
  LAYER_AMOUNT_MIX_STRENGTH = 85,
  LAYER_FRESNEL_MODE = 145,
  LAYER_METAL_PRESET = 147,
  LAYER_FRESNEL_INVERT = 148,
  LAYER_FRESNEL_STRENGTH = 149,
  LAYER_IOR = 150,
  LAYER_EXTINCTION = 152,
  LAYER_FRESNEL_STRENGTH_LINK = 153,
  LAYER_IOR_LINK = 154,
  LAYER_CONDUCTOR_IOR_LINK = 155,
  LAYER_EXTINCTION_LINK = 156,
  LAYER_FRESNEL_OPAQUE = 157,
};

// What every channel converter works with: the context, the material's translation state, the
// material system, the conversion settings and the channel's pool that takes every node made.
struct ChannelConverter
{
  SceneEditContext& context;
  PerMaterialData& data;
  vlm_material_system system;
  const ConversionSettings& settings;
  ReleasePool& pool;
};

// The diffuse node of the colour channel, its colour times the weight.
Result<vlm_material_node> ConvertColorChannel(ChannelConverter& c, vlm_material_node normal, vlm_material_node weight);
// The emissive node of the luminance channel.
Result<vlm_material_node> ConvertLuminanceChannel(ChannelConverter& c, vlm_material_node weight);
// The refraction (or transparent) node of the transparency channel, blended with the channel's
// reflection layer by its Fresnel term; `weight` gets what the transparency leaves for the channels
// below (null when it leaves everything). Failures give no node.
vlm_material_node ConvertTransparencyChannel(ChannelConverter& c, vlm_material_node normal, vlm_material_node& weight);
// The sum of the visible reflectance layers (null without any); `weight` becomes the share they
// leave for the colour channel.
Result<vlm_material_node> ConvertReflectanceChannel(ChannelConverter& c, vlm_material_node normal,
                                                    vlm_material_node& weight);
// One reflectance layer's reflection node.
Result<vlm_material_node> ConvertReflectionLayer(ChannelConverter& c, const ReflectionLayer* layer,
                                                 vlm_material_node normal);
Result<vlm_material_node> ConvertBumpChannel(ChannelConverter& c);
Result<vlm_material_node> ConvertNormalChannel(ChannelConverter& c);
// A bump or normal-map node of the texture shader; no shader or no texture node: no node.
Result<vlm_material_node> CreateBumpNode(ChannelConverter& c, vlm_uint type, BaseShader* texture,
                                         vlm_material_node strength, vlm_material_node flip);

// The tag's projection into `pool`: the UV of the material's textures (null: none, also on any
// failure). Sets the position node and, for cubic projection, the normal node.
vlm_material_node BuildTextureTagProjection(SceneEditContext& context, vlm_material_system system,
                                            const BaseTag* tag, const Matrix& objectMatrix,
                                            vlm_material_node& positionNode, vlm_material_node& normalNode,
                                            ReleasePool& pool);
// 1 inside the tag's tiles, 0 outside.
Result<vlm_material_node> BuildTileMask(SceneEditContext& context, vlm_material_system system, const BaseTag* tag,
                                        vlm_material_node uv, ReleasePool& pool);

// A slot's surface over the layer below by its weight: the alpha, the tile mask, or their product
// when both exist and there is a layer below. Without a layer below, the default material shows
// outside a tile mask alone and a transparent surface where the alpha is 0 (with the default material
// outside the tiles). No weight: the surface; any failure: the surface.
vlm_material_node BlendLayer(SceneEditContext& context, SceneTranslationInfo& scene, ReleasePool& pool,
                             vlm_material_node surface, vlm_material_node lower, vlm_material_node alpha,
                             vlm_material_node tileMask);

// The layered surface of the slots marked in `mask`, from slot `currentIndex` down: each classic or
// node material lets the layers below show through its tile mask and alpha. Null when no marked
// slot gives one.
Result<vlm_material_node> BuildLayeredMaterial(SceneEditContext& context, SceneTranslationInfo& scene, ReleasePool& pool,
                                               std::unordered_map<void*, vlm_material_node>& layerCache,
                                               const std::vector<MaterialSlot>& slots, const std::vector<UInt64>& mask,
                                               size_t currentIndex);

}  // namespace brevix::glintwork
