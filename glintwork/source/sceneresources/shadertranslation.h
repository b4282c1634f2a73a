// Host shaders as library material nodes: the dispatcher that turns one host shader into one node
// (rebuilt from library nodes for the shader types the engine knows, an image texture of the
// shader's bitmap or bake otherwise), and the two helpers through which the classic material's
// channels use it.
#pragma once

#include "sceneresources/creationhelpers.h"
#include "sceneresources/materialbase.h"

#include <optional>

namespace brevix::glintwork
{

// What a shader translation gives: an error, a node, both or neither. No node and no error asks the
// caller to use an image of the shader instead.
struct ShaderNodeResult
{
  std::optional<Error> error;
  vlm_material_node node = nullptr;
};

// The shader as one node of the material system, scaled by `scale`. A translator failure gives the
// magenta constant node; a shader whose image cannot be made gives no node.
ShaderNodeResult CreateVlmNodeFromShader(SceneEditContext& context, PerMaterialData& data, vlm_material_system system,
                                         const ConversionSettings& settings, BaseShader* shader, Float64 scale,
                                         bool alpha, bool bump, ReleasePool& pool);

// Translates the shader and connects the node to the target's input of that name (when a node
// results and the target is set). A shader without node leaves the target unchanged.
Result<void> ConnectShaderToInput(SceneEditContext& context, PerMaterialData& data, vlm_material_system system,
                                  const ConversionSettings& settings, BaseShader* shader, Float64 scale,
                                  const char* inputName, vlm_material_node* target, ReleasePool& pool);

// A classic colour channel: its colour and texture combined by the channel's mix mode and strength.
ShaderNodeResult CreateColorWithTextureNode(SceneEditContext& context, PerMaterialData& data,
                                            vlm_material_system system, const ConversionSettings& settings,
                                            const ChannelParameters& channel, ReleasePool& pool);

}  // namespace brevix::glintwork
