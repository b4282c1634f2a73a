// Translators of the texture nodes: the image node and the gradient node.
#pragma once

#include "nodematerial/vlmnodes/image_texture.h"

namespace brevix::glintwork
{

// The image node: a colour and an alpha image-texture node sampling the loaded file's images, a
// constant node showing the default colour while there is no colour image, and four constant
// nodes answering the texture's width, height, length and frame rate.
class VlmImageNodeImpl : public VlmGraphNodeBase, public ImageTextureState
{
public:
  ~VlmImageNodeImpl() override;
  Result<void> Cleanup() override;
  Result<bool> UpdateVLMNodes(SceneEditContext* renderContext, MaterialContext& context, NodeMaterial& material) override;
  Result<bool> ConnectInputs(NodeMaterial& material) override;
  vlm_material_node GetVLMNode(const GraphNode& port) override;

  bool HasNoImage() const { return _noImage; }

private:
  vlm_material_node _colorTextureNode = nullptr;
  vlm_material_node _alphaTextureNode = nullptr;
  bool _noImage = false;
  std::vector<Url> _searchLocations;
  vlm_material_node _defaultColorNode = nullptr;
  vlm_material_node _lengthNode = nullptr;
  vlm_material_node _fpsNode = nullptr;
  vlm_material_node _widthNode = nullptr;
  vlm_material_node _heightNode = nullptr;
  Id _lastAlphaMode;
  Id _lastColorMode;
};

}  // namespace brevix::glintwork
