#include "sceneresources/shadertranslation.h"

namespace brevix::glintwork
{

// Placeholder until the shader translators land: no shader gives a node, a channel is its colour.
ShaderNodeResult CreateVlmNodeFromShader(SceneEditContext&, PerMaterialData&, vlm_material_system,
                                         const ConversionSettings&, BaseShader*, Float64, bool, bool, ReleasePool&)
{
  return {};
}

Result<void> ConnectShaderToInput(SceneEditContext&, PerMaterialData&, vlm_material_system, const ConversionSettings&,
                                  BaseShader*, Float64, const char*, vlm_material_node*, ReleasePool&)
{
  return OK();
}

ShaderNodeResult CreateColorWithTextureNode(SceneEditContext& context, PerMaterialData&, vlm_material_system system,
                                            const ConversionSettings&, const ChannelParameters& channel,
                                            ReleasePool& pool)
{
  Result<vlm_material_node> node = CreateConstantColorNode(context, system, channel.color, pool);
  if (node.IsError())
    return {node.GetError(), nullptr};
  return {std::nullopt, node.GetValue()};
}

}  // namespace brevix::glintwork
