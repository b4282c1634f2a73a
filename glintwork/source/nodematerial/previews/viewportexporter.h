// The viewport material of node materials: the plug-in's material graph (the uber surface behind
// the material end node) turned into the host viewport's simplified material parameters, with the
// parameters that need a baked texture marked and stamped by their last change.
#pragma once

#include "nodematerial/previews/viewportports.h"

#include <hostsim/materialexchange.h>
#include <hostsim/nodes.h>

#include <map>
#include <optional>

namespace brevix::glintwork
{

inline const Id VIEWPORT_MATERIAL_BUNDLE{"brevix.nodespace.exchange.bundle.viewportmaterial"};
inline const Id VIEWPORT_MATERIAL_CLASS{"brevix.class.nodespaceviewportmaterial.vlm"};
// The module step that registers the class; steps that use the class depend on it.
constexpr const char* VIEWPORT_MATERIAL_DEPENDENCY = "VLMViewportPreviewDependency";

// The material-exchange class "brevix.class.nodespaceviewportmaterial.vlm".
class VlmViewportPreview : public MaterialExchangeInterface
{
public:
  // Keeps the bundle asked for, the material graph and its end node's path; resets the stamps.
  Result<void> Initialize(Id materialType, const NodeGraph& graph, const NodePath& endNodePath,
                          Data argument) override;
  // The viewport parameters; none when the graph has no uber surface.
  Result<std::optional<MaterialParameters>> GetMaterialParameters() override;
  // Points a texture request at the plug-in's preview provider with the latest graph copy.
  Result<void> ConfigureTextureProviderRequest(DataDictionary& request) const override;

  UInt64 GetExportStamp() const { return _exportStamp; }
  const NodeGraph& GetGraphClone() const { return _graphClone; }
  const std::array<Float32, 4>& GetNormalProbe() const { return _normalProbe; }

private:
  Result<void> AddTexturedParameters(MaterialParameters& parameters, const GraphNode& uber, const GraphNode& end,
                                     bool metallic, bool refractive, UInt64 current);
  Result<void> AddNormalParameters(MaterialParameters& parameters, const GraphNode& uber, const GraphNode& end,
                                   UInt64 current);
  // The texture state of a port of the copy, asked of the same port of the material's own graph (the
  // copy's change log starts at the copy).
  PortTextureState TextureState(const GraphNode& port) const;

  NodeGraph _graph;
  NodeGraph _graphClone;
  Id _materialType;
  NodePath _endNodePath;
  Data _initArgument;
  NodePath _uberNodePath;
  UInt64 _exportStamp = 0;
  UInt64 _baseColorStamp = 0;
  UInt64 _specularColorStamp = 0;
  UInt64 _roughnessStamp = 0;
  UInt64 _emissionStamp = 0;
  UInt64 _transmissivityStamp = 0;
  UInt64 _alphaStamp = 0;
  UInt64 _normalWeightStamp = 0;
  UInt64 _normalStamp = 0;
  std::array<Float32, 4> _normalProbe{{1.0f, 2.0f, 3.0f, 4.0f}};
};

// The class's registration with the host, and the registered class (the null class without it).
Result<void> RegisterViewportMaterialClass();
void UnregisterViewportMaterialClass();
MaterialExchangeClass GetViewportMaterialClass();

}  // namespace brevix::glintwork
