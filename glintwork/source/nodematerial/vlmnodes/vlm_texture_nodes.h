// Translators of the texture, pattern, lookup, UV and volume nodes of the node space.
#pragma once

#include "nodematerial/vlmnodes/gradientknot.h"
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
  const std::vector<Url>& GetSearchLocations() const { return _searchLocations; }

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

// The gradient's description finalizer: the first knot ("gradient", child "_0") starts black at
// position 0. An error when the description has no such knot or the values do not fit its ports.
Result<void> FinalizeGradientDescription(NodeDescription& description);
// Adds the finalizer to the host's description finalizers under the gradient's node id, and takes
// it out again.
Result<void> RegisterGradientDescriptionFinalizer();
void UnregisterGradientDescriptionFinalizer();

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

// ---- Ambient occlusion, checkerboard, Fresnel, displacement ----

class VlmAmbientOcclusionNodeImpl : public VlmGraphNodeBase
{
public:
  Result<bool> UpdateVLMNodes(SceneEditContext* renderContext, MaterialContext& context, NodeMaterial& material) override;
  Result<bool> ConnectInputs(NodeMaterial& material) override;

private:
  Float32 _unitScale = 0.01f;
};

// The checkerboard: the host's two colours cross over onto the library node's COLOR0 and COLOR1.
class VlmCheckerNodeImpl : public VlmGraphNodeBase
{
public:
  Result<bool> UpdateVLMNodes(SceneEditContext* renderContext, MaterialContext& context, NodeMaterial& material) override;
  Result<bool> ConnectInputs(NodeMaterial& material) override;
};

// The Fresnel conductor (with absorption) and dielectric nodes.
class VlmFresnelNodeImpl : public VlmGraphNodeBase
{
public:
  explicit VlmFresnelNodeImpl(bool conductor) : _conductor(conductor) {}
  Result<bool> UpdateVLMNodes(SceneEditContext* renderContext, MaterialContext& context, NodeMaterial& material) override;
  Result<bool> ConnectInputs(NodeMaterial& material) override;

private:
  Result<void> SetDirectionInput(NodeMaterial& material, const char* port, vlm_uint key);
  bool _conductor;
};

// The displacement node hands on the library node behind its "map" input; it owns none.
class VlmDisplacementNodeImpl : public VlmGraphNodeBase
{
public:
  Result<void> Cleanup() override;
  Result<bool> UpdateVLMNodes(SceneEditContext*, MaterialContext&, NodeMaterial&) override { return false; }
  Result<bool> ConnectInputs(NodeMaterial& material) override;
};

// ---- Lookups ----

// The shading-context node: one lookup node per output in use.
class VlmGetContextNodeImpl : public VlmGraphNodeBase
{
public:
  Result<void> Cleanup() override;
  Result<bool> UpdateVLMNodes(SceneEditContext* renderContext, MaterialContext& context, NodeMaterial& material) override;
  Result<bool> ConnectInputs(NodeMaterial&) override { return false; }
  vlm_material_node GetVLMNode(const GraphNode& port) override;
  vlm_material_node GetPreviewMaterial(const GraphNode& port) override { return GetVLMNode(port); }
  size_t GetLookupNodeCount() const { return _lookupNodes.size(); }

  // The lookup value of a context output port (0, the UV, for a port not in the table).
  static UInt32 LookupValue(Id port);

private:
  std::unordered_map<Id, vlm_material_node, IdHash> _lookupNodes;
};

// The clone node: the clone's colour (main node) and index ratio.
class VlmKinetrixNodeImpl : public VlmGraphNodeBase
{
public:
  Result<void> Cleanup() override;
  Result<bool> UpdateVLMNodes(SceneEditContext* renderContext, MaterialContext& context, NodeMaterial& material) override;
  Result<bool> ConnectInputs(NodeMaterial&) override { return false; }
  vlm_material_node GetVLMNode(const GraphNode& port) override;

private:
  vlm_material_node _indexRatioNode = nullptr;
};

// ---- Volumes ----

// The homogeneous volume (density-weighted absorption and scattering) and the heterogeneous
// volume, which only marks a material's volume input (the scene builds its medium).
class VlmVolumeImpl : public VlmGraphNodeBase
{
public:
  explicit VlmVolumeImpl(bool homogeneous) : _homogeneous(homogeneous) {}
  Result<void> Cleanup() override;
  Result<bool> UpdateVLMNodes(SceneEditContext* renderContext, MaterialContext& context, NodeMaterial& material) override;
  Result<bool> ConnectInputs(NodeMaterial& material) override;
  VLMNODETYPE GetNodeType() const override { return VLMNODETYPE::VOLUME; }
  vlm_material_node GetPreviewMaterial(const GraphNode& port) override
  {
    return _homogeneous ? _surfacePreviewNode : VlmGraphNodeBase::GetPreviewMaterial(port);
  }
  vlm_material_node GetAbsorptionNode() const { return _absorptionNode; }
  vlm_material_node GetScatteringNode() const { return _scatteringNode; }
  vlm_material_node GetTransmissionNode() const { return _transmissionNode; }

private:
  bool _homogeneous;
  vlm_material_node _transmissionNode = nullptr;
  vlm_material_node _absorptionNode = nullptr;
  vlm_material_node _scatteringNode = nullptr;
  vlm_material_node _surfacePreviewNode = nullptr;
};

// ---- UV nodes ----

// The UV distort, reprojection and transform nodes: one UV node whose output are the new
// coordinates, with combine nodes packing port values into vectors; in a port material an image
// texture samples the placement preview at those coordinates.
class VlmUvNodeImpl : public VlmGraphNodeBase, public ImageTextureState
{
public:
  enum class Kind
  {
    DISTORT,
    REPROJECTION,
    TRANSFORM,
  };
  explicit VlmUvNodeImpl(Kind kind) : _kind(kind) {}
  ~VlmUvNodeImpl() override;
  Result<void> Cleanup() override;
  Result<bool> UpdateVLMNodes(SceneEditContext* renderContext, MaterialContext& context, NodeMaterial& material) override;
  Result<bool> ConnectInputs(NodeMaterial& material) override;
  vlm_material_node GetPreviewMaterial(const GraphNode&) override { return _previewTextureNode; }

  const std::vector<vlm_material_node>& GetCombineNodes() const { return _combineNodes; }

private:
  Result<void> ConnectPreview();
  Kind _kind;
  vlm_material_node _previewTextureNode = nullptr;
  std::vector<vlm_material_node> _combineNodes;  // reprojection: 2, transform: 3, distort: none
};

// ---- 2D cache ----

// Bakes what feeds "color" into a float image, or shows a constant colour.
class VlmCache2dNodeImpl : public VlmGraphNodeBase
{
public:
  Result<void> Cleanup() override;
  Result<bool> UpdateVLMNodes(SceneEditContext* renderContext, MaterialContext& context, NodeMaterial& material) override;
  Result<bool> ConnectInputs(NodeMaterial& material) override;
  vlm_image GetBakedImage() const { return _bakedImage; }

private:
  vlm_material_node _textureNode = nullptr;
  vlm_material_node _constantNode = nullptr;
  vlm_image _bakedImage = nullptr;
  bool _useConstant = false;
  SceneEditContext* _vlmContext = nullptr;
};

}  // namespace brevix::glintwork
