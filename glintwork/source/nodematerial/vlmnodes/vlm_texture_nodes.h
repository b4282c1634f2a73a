// Translators of the texture nodes: the image node and the gradient node.
#pragma once

#include "nodematerial/vlmnodes/image_texture.h"

#include <cstddef>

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

// ---- Gradient ----

// A knot of the gradient-knot buffer the engine's gradient kernel reads (its 36-byte record).
struct GradientKnot
{
  Float32 _colorR = 0;
  Float32 _colorG = 0;
  Float32 _colorB = 0;
  Float32 _colorA = 1;
  Float32 _brightness = 1;
  Float32 _pos = 0;
  Float32 _bias = 0;
  Int32 _index = 0;
  Int32 _interpolationType = 0;
};
static_assert(sizeof(GradientKnot) == 36, "the kernel reads 36-byte knots");
static_assert(offsetof(GradientKnot, _pos) == 20 && offsetof(GradientKnot, _index) == 28 &&
                offsetof(GradientKnot, _interpolationType) == 32,
              "knot fields at the kernel's offsets");
constexpr size_t GRADIENT_KNOT_BUFFER_HEADER_BYTES = 12;

// A knot as the gradient port holds it.
struct GradientKnotValue
{
  Vec3 color{};
  Float64 position = 0;
  Float64 bias = 0;
  Id interpolation;
};

// The knot buffer: header (offset 12, the largest knot colour component but at least 1, knot
// count) and the knots sorted by position, their colours converted for the colour space ("srgb"
// encodes, "linear" keeps, anything else gives black).
std::vector<unsigned char> BuildGradientKnotBuffer(const std::vector<GradientKnotValue>& knots, Id colorSpace);

// The gradient node: one gradient material node reading the knot buffer on its "data" input.
class VlmGradientNodeImpl : public VlmGraphNodeBase
{
public:
  ~VlmGradientNodeImpl() override;
  Result<void> Cleanup() override;
  Result<bool> UpdateVLMNodes(SceneEditContext* renderContext, MaterialContext& context, NodeMaterial& material) override;
  Result<bool> ConnectInputs(NodeMaterial& material) override;

  vlm_buffer GetGradientBuffer() const { return _gradientBuffer; }

private:
  Result<std::vector<GradientKnotValue>> ReadKnots(NodeMaterial& material) const;

  vlm_buffer _gradientBuffer = nullptr;
  vlm_context _vlmContext = nullptr;
};

}  // namespace brevix::glintwork
