// Translators of the material end node, the material add and mix nodes and the uber surface node.
#pragma once

#include "nodematerial/vlmgraphnode.h"

#include <VlmSupport/VlmSupport.h>

#include <array>

namespace brevix::glintwork
{

// Input ports of the material end node.
inline const Id END_SURFACE{"brevix.glintwork.node.materialend.surface"};
inline const Id END_SURFACEALPHA{"brevix.glintwork.node.materialend.surfacealpha"};
inline const Id END_VOLUME{"brevix.glintwork.node.materialend.volume"};
inline const Id END_DISPLACEMENT{"brevix.glintwork.node.materialend.displacement"};

// The material end node: finds the translators feeding its surface, displacement and volume inputs
// and the node giving the surface alpha; its own library node holds a constant alpha.
class VlmEndNode : public VlmGraphNodeBase
{
public:
  Result<void> Cleanup() override;
  Result<bool> UpdateVLMNodes(SceneEditContext* renderContext, MaterialContext& context, NodeMaterial& material) override;
  Result<bool> ConnectInputs(NodeMaterial& material) override;
  vlm_material_node GetVLMNode(const GraphNode& port) override
  {
    (void)port;
    return nullptr;
  }
  VLMNODETYPE GetNodeType() const override { return VLMNODETYPE::MATERIAL; }

  VlmGraphNodeRef GetSurfaceTranslator() const { return _surfaceTranslator; }
  VlmGraphNodeRef GetDisplacementTranslator() const { return _displacementTranslator; }
  VlmGraphNodeRef GetVolumeTranslator() const { return _volumeTranslator; }
  vlm_material_node GetAlphaNode() const { return _constantAlpha ? _constantAlphaNode : _connectedAlphaNode; }
  vlm_material_node GetVolumeNode() const { return _volumeNode; }

private:
  VlmGraphNodeRef _surfaceTranslator;
  VlmGraphNodeRef _volumeTranslator;
  VlmGraphNodeRef _displacementTranslator;
  vlm_material_node _connectedAlphaNode = nullptr;
  vlm_material_node _constantAlphaNode = nullptr;
  vlm_material_node _volumeNode = nullptr;
  bool _constantAlpha = true;
};

// The material add ("bsdf1" + "bsdf2") and mix ("bsdf1", "bsdf2" blended by "blend") nodes.
class VlmMaterialCombineNode : public VlmGraphNodeBase
{
public:
  explicit VlmMaterialCombineNode(bool mix) : _mix(mix) {}
  Result<bool> UpdateVLMNodes(SceneEditContext* renderContext, MaterialContext& context, NodeMaterial& material) override;
  Result<bool> ConnectInputs(NodeMaterial& material) override;
  VLMNODETYPE GetNodeType() const override { return VLMNODETYPE::BXDF; }

private:
  bool _mix;
};

// The calls the uber surface makes of the uber-material library; tests replace them to watch the
// parameters a pass sets.
struct UberMaterialCalls
{
  vlm_int (*create)(vlmx_context, vlm_uint, vlmx_material*) = vlmxCreateMaterial;
  vlm_int (*setF)(vlmx_context, vlmx_material, vlm_uint, vlm_float, vlm_float, vlm_float, vlm_float) = vlmxMaterialSetParameterF;
  vlm_int (*setU)(vlmx_context, vlmx_material, vlm_uint, vlm_uint) = vlmxMaterialSetParameterU;
  vlm_int (*setN)(vlmx_context, vlmx_material, vlm_uint, vlm_material_node) = vlmxMaterialSetParameterN;
  vlm_int (*commit)(vlmx_context, vlmx_material) = vlmxMaterialCommit;
  vlm_int (*surface)(vlmx_context, vlmx_material, vlm_material_node*) = vlmxMaterialGetSurfaceNode;
  vlm_int (*destroy)(vlmx_context, vlmx_material) = vlmxMaterialDelete;
};
UberMaterialCalls& GetUberMaterialCalls();

// The uber surface: one uber material of the support library whose numbered parameters come from
// the node's ports, with two arithmetic nodes (emission colour times intensity, one minus the
// coating transmission) and four bump and normal-map nodes.
class VlmUberSurfaceNode : public VlmGraphNodeBase
{
public:
  Result<void> Cleanup() override;
  Result<bool> UpdateVLMNodes(SceneEditContext* renderContext, MaterialContext& context, NodeMaterial& material) override;
  Result<bool> ConnectInputs(NodeMaterial& material) override;
  vlm_material_node GetVLMNode(const GraphNode& port) override;
  vlm_material_node GetPreviewMaterial(const GraphNode& port) override { return GetVLMNode(port); }
  VLMNODETYPE GetNodeType() const override { return VLMNODETYPE::BXDF; }

  vlmx_context GetSupportContext() const { return _vlmxContext; }
  vlmx_material GetUberMaterial() const { return _uberMaterial; }
  // The uber material's surface node; null when the library gives none.
  vlm_material_node GetSurfaceNode() const;

private:
  Result<void> SetUberParameter(vlm_uint number, const InputParameter& value, NodeMaterial& material);
  Result<bool> PrepareBumpNode(vlm_material_node node, const InputParameter& strength, Id mapPort, bool withFlags,
                               bool fx, bool fy, bool fz, NodeMaterial& material);
  Result<void> BaseSection(NodeMaterial& material);
  Result<void> CoatingSection(NodeMaterial& material);
  Result<void> EmissionSection(NodeMaterial& material);
  Result<void> BumpSection(NodeMaterial& material);
  bool IdIs(const char* port, const char* value) const;
  bool BoolOf(const char* port) const;

  vlmx_context _vlmxContext = nullptr;
  vlmx_material _uberMaterial = nullptr;
  vlm_material_node _emissionProductNode = nullptr;
  vlm_material_node _oneMinusNode = nullptr;
  std::array<vlm_material_node, 4> _bumpNodes{};
};

}  // namespace brevix::glintwork
