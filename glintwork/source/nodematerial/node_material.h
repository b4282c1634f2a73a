// The node material: the scene resource of a host material whose graph belongs to the plug-in's node
// space. It keeps one translator per translated graph node, brings them up to date from the graph's
// change log on every update, and resolves the surface, alpha, volume and displacement nodes the
// geometry takes. Also the services that work on a graph from outside a scene update: whether a
// change since a stamp affects an output port, baking a pattern node, and the surface-node search.
#pragma once

#include "nodematerial/vlmgraphnode.h"
#include "sceneresources/materialbase.h"

#include <atomic>
#include <memory>
#include <unordered_map>
#include <unordered_set>

namespace brevix::glintwork
{

// What a change enumeration found for one update.
struct GraphChangeSummary
{
  bool retranslate = false;
  bool updateParameters = false;
  GraphNode startNode;
};

class NodeMaterial : public MaterialBase
{
public:
  // Over a host material: its graph in the node space (none when the material holds none).
  NodeMaterial(SceneEditContext* context, BaseMaterial* material, SceneTranslationInfo* owner);
  // Over a bare graph (previews, port checks, self-tests).
  NodeMaterial(SceneEditContext* context, const NodeGraph& graph);
  ~NodeMaterial() override;

  Result<void> Initialize() override;
  MATERIAL_TYPE GetMaterialType() const override { return MATERIAL_TYPE::NODE; }
  Result<void> Update(BaseMaterial* material, SceneTranslationInfo& info) override;
  // The node material answers the addresses of its handles also when they are empty.
  const vlm_material_node* GetSurfaceMaterial() const override { return &_surfaceNode; }
  const vlm_material_node* GetVolumeMaterial() const override { return &_volumeNode; }
  const vlm_material_node* GetDisplacementMaterial(UInt64& changeStamp) const override;
  bool GetDisplacementSettings(Float64& scaleMin, Float64& scaleMax, UInt32& subdivision, Float64& crease,
                               UInt32& boundaryInterop) const override;
  bool HasAlpha() const override { return _alphaNode != nullptr; }
  bool HasGraphChanged() const { return _observerState->graphChanged.load(); }
  // An edit of the graph asks the scene to update the material again.
  bool NeedsUpdate() const override { return HasGraphChanged(); }

  // ---- Translators ----
  VlmGraphNodeRef FindTranslator(const GraphNode& node) const;
  GraphNode GetTranslatorNode(const VlmGraphNodeInterface& translator) const;
  GraphNode GetNodeAtPath(const NodePath& path) const;
  VlmGraphNodeRef FindUberTranslator() const;
  // The uber material of the surface translator when it is an uber node; null otherwise.
  vlmx_material GetUberMaterial() const;
  // Translates again from the end node with parameters (after the texture projection changed); a
  // failure leaves the translation where it stopped.
  void RetranslateAll(SceneTranslationInfo& info);
  vlm_material_node GetAlphaNode() const { return _alphaNode; }
  const VlmGraphNodeRef& GetEndNodeTranslator() const { return _endNodeTranslator; }
  const std::unordered_map<NodePath, VlmGraphNodeRef>& GetTranslatorMap() const { return _translators; }
  const std::unordered_set<NodePath>& GetDisplacementPaths() const { return _displacementPaths; }
  UInt64 GetDisplacementStamp() const { return _displacementStamp; }
  void SetPreview(bool preview)
  {
    _isPreview = preview;
    _observerState->isPreview.store(preview);
  }
  bool IsPreview() const { return _isPreview; }
  // Set by the material-preview renderer on the material it builds for a node's 3-D preview (not on
  // port materials nor on a document's materials): a volume node then gives the preview object a
  // surface of its own.
  void SetPreviewMaterial(bool on) { _isPreviewMaterial = on; }
  bool IsPreviewMaterial() const { return _isPreviewMaterial; }
  void SetGraph(const NodeGraph& graph) { _graph = graph; }
  const NodeGraph& GetGraph() const { return _graph; }
  bool IsEndNodeValid() const;
  Float32 GetDocumentUnitScale(const SceneTranslationInfo& info) const;
  bool IsTranslationValid() const { return _translationValid; }

  // ---- Translation (the body of Update) ----
  bool FindEndNode();
  Result<void> TranslateFrom(SceneTranslationInfo& info, const GraphNode& start, bool updateParameters);
  Result<void> TranslateNode(const GraphNode& node, bool updateParameters, SceneTranslationInfo& info,
                             bool displacement);
  Result<VlmGraphNodeRef> GetOrCreateTranslator(const GraphNode& node);
  Result<bool> ConnectAll();
  Result<bool> UpdateAllTranslators(SceneTranslationInfo& info);
  Result<void> CleanupUntouched();
  Result<void> TouchReachable(const GraphNode& element);
  void ResolveRoot();
  Result<bool> FindOverrideRoot(SceneTranslationInfo& info, VlmGraphNodeRef& translator, GraphNode& port);
  Result<void> ApplyOverrideRoot(SceneTranslationInfo& info);
  Result<bool> UpdateNodeInput(const VlmGraphNodeRef& translator, const GraphNode& port, SceneTranslationInfo& info);
  Result<void> SetInputFromConnection(const VlmGraphNodeRef& translator, const GraphNode& port,
                                      SceneTranslationInfo& info);
  bool IsDisplacementNode(const VlmGraphNodeRef& translator) const;
  Result<bool> CollectChanges(SceneTranslationInfo& info, GraphChangeSummary& summary);

  // ---- Services over a graph ----
  static bool IsOutputPortAffected(const GraphNode& outputPort, UInt64 stamp);
  static Result<bool> BakeNode(NodeMaterial& material, SceneTranslationInfo& info, const GraphNode& node,
                               const GraphNode& previewArgument, UInt32 a, UInt32 b, UInt32 c, bool e, bool f,
                               void* image, void (*completion)(void* context, void* image), void* completionContext);
  static GraphNode FindSurfaceNode(const NodeGraph& graph);
  // The graph's material end node; an empty node when it has none.
  static GraphNode FindMaterialEndNode(const NodeGraph& graph);

  // The most passes of TranslateFrom one update makes while translators keep reporting changes.
  static constexpr int MAX_TRANSLATION_PASSES = 64;

private:
  friend struct NodeMaterialReceivers;
  // The input-port step of TranslateNode for one port; queues the node feeding it.
  Result<void> WalkInputPort(const GraphNode& port, const VlmGraphNodeRef& translator, bool displacement,
                             bool updateParameters, SceneTranslationInfo& info,
                             std::vector<std::pair<GraphNode, bool>>& pending);
  // UpdateVLMNodes, ConnectConverterNodes and ConnectInputs of one translator; true when either
  // reports a change.
  Result<bool> RefreshTranslator(const VlmGraphNodeRef& translator, SceneTranslationInfo& info);
  Result<bool> ClassifyChange(const GraphNode& element, UInt32 flags, SceneTranslationInfo& info,
                              GraphChangeSummary& summary);

  // What the graph observer writes; shared with the observer so that a notification that arrives
  // after the material is gone finds nothing to write into.
  struct ObserverState
  {
    std::atomic<bool> graphChanged{false};
    std::atomic<bool> isPreview{false};
  };

  VlmGraphNodeRef _endNodeTranslator;
  std::unordered_map<NodePath, VlmGraphNodeRef> _translators;
  std::unordered_set<NodePath> _displacementPaths;
  UInt64 _observerHandle = 0;
  NodeGraph _observedGraph;  // the graph the observer was added to
  UInt64 _graphStamp = 0;
  bool _translationValid = true;
  bool _isPreview = false;
  bool _isPreviewMaterial = false;
  bool _overrideApplied = false;
  NodeGraph _graph;
  vlm_material_node _surfaceNode = nullptr;
  vlm_material_node _alphaNode = nullptr;
  vlm_material_node _volumeNode = nullptr;
  vlm_material_node _displacementNode = nullptr;
  vlm_material_node _passthroughNode = nullptr;
  vlm_material_node _transparentNode = nullptr;
  UInt64 _displacementStamp = 0;
  std::shared_ptr<ObserverState> _observerState = std::make_shared<ObserverState>();
};

}  // namespace brevix::glintwork
