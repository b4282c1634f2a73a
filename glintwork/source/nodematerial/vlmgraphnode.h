// Translators of node-material graph nodes: the interface every node kind implements, the registry
// that finds a node kind's translator by "<node id>.impl", the static helpers over graph ports, and
// the shared base every translator builds on (node path, touched mark, main library node, recorded
// input parameters and implicit-conversion nodes).
#pragma once

#include "nodematerial/enums.h"
#include "sceneresources/editcontext.h"
#include "sceneresources/sceneresource.h"

#include <hostsim/nodes.h>

#include <Vlm/VelkorLumetra.h>

#include <functional>
#include <memory>
#include <unordered_map>

namespace brevix::glintwork
{

class NodeMaterial;

// A value recorded for an input port: a constant of a host data type, a reference to the output
// port feeding the input, or the handle of a library node that stands in for a connection (an
// implicit-conversion node).
struct InputParameter
{
  enum class Kind : Int32
  {
    EMPTY,
    CONSTANT,
    PORT,
    HANDLE,
  };
  Kind kind = Kind::EMPTY;
  Data value;
  GraphNode port;
  vlm_material_node handle = nullptr;

  static InputParameter Constant(Data v);
  static InputParameter Port(GraphNode p);
  static InputParameter Handle(vlm_material_node h);
  bool IsEmpty() const { return kind == Kind::EMPTY || (kind == Kind::CONSTANT && value.IsEmpty()); }
};
using InputParameters = std::unordered_map<Id, InputParameter, IdHash>;

// The material context translators work in: the scene's translation record (material system,
// uber-material context, document).
using MaterialContext = SceneTranslationInfo;

class VlmGraphNodeInterface;
using VlmGraphNodeRef = std::shared_ptr<VlmGraphNodeInterface>;

// The interface of a graph-node translator; the node material calls it in the order: per input
// port SetInputParameter, then UpdateVLMNodes, ConnectConverterNodes and ConnectInputs.
class VlmGraphNodeInterface
{
public:
  virtual ~VlmGraphNodeInterface() = default;

  virtual void Init(const NodePath& path) = 0;
  virtual bool IsTouched() const = 0;
  virtual void Touch() = 0;
  virtual void Untouch() = 0;
  virtual Result<void> Cleanup() = 0;
  virtual Result<bool> UpdateVLMNodes(SceneEditContext* renderContext, MaterialContext& context, NodeMaterial& material) = 0;
  virtual Result<void> ConnectConverterNodes(NodeMaterial& material) = 0;
  virtual Result<bool> ConnectInputs(NodeMaterial& material) = 0;
  virtual vlm_material_node GetVLMNode(const GraphNode& port) = 0;
  virtual Result<void> SetInputParameter(const GraphNode& port, const GraphNode& source, bool connected,
                                         MaterialContext& context, NodeMaterial& material) = 0;
  virtual const InputParameters& GetInputParameters() const = 0;
  virtual const NodePath& GetNodePath() const = 0;
  virtual bool IsPortConnected(Id portId, NodeMaterial& material, Int32 direction) = 0;
  virtual vlm_material_node GetVlmRootNode() const = 0;
  virtual VLMNODETYPE GetNodeType() const = 0;
  virtual vlm_material_node GetPreviewMaterial(const GraphNode& port) = 0;
  virtual GraphNode GetPreviewPort(NodeMaterial& material) = 0;
  // Set-up of a new graph node of this kind inside an open transaction; nothing by default.
  virtual Result<void> InstantiateImpl(const GraphNode& node) { (void)node; return OK(); }
  // Whether InstantiateImpl does something (the node space asks only those that do).
  virtual bool HasInstantiateImpl() const { return false; }

  // ---- Static helpers over graph ports ----
  // Whether the port has at least one connection in the direction (0 incoming, 1 outgoing).
  static bool IsPortConnected(const GraphNode& port, Int32 direction);
  // The port at the other end of the port's only connection in the direction; empty when it has
  // none, several, or the query fails.
  static GraphNode GetConnectedPort(const GraphNode& port, Int32 direction);
  // Follows connections through ports of untranslated nodes and answers the last port reached,
  // stopping at the first port whose node has a translator.
  static GraphNode GetConnectedAtomicPort(const GraphNode& port, Int32 direction);
  // A new translator for the node id; null when none is registered.
  static VlmGraphNodeRef CreateVlmGraphNodeFromID(Id nodeId);
  static bool IsGraphNodeRegistered(const GraphNode& node);
  // Whether the graph behind an output port can be baked: a valid output port whose node has a
  // translator. Anything else answers no.
  static bool IsPortBakeable(const GraphNode& port);
  static Id GetVlmGraphNodeId(Id nodeId);
  static bool IsConstantData(const InputParameter& value);
  // Renders the node's output into pixels through the plug-in's preview-image provider; on any
  // failure the pixels are emptied and the fallback resolution answered.
  static std::pair<Int64, Int64> Bake(const GraphNode& node, std::pair<Int64, Int64> fallback, UInt32 providerValue,
                                      std::vector<Float32>& pixels, bool takeImageNodeResolution);
};

// The registry "brevix.glintwork.registry.graphnodes": translator classes by "<node id>.impl".
using TranslatorClass = std::function<VlmGraphNodeRef()>;
Registry<TranslatorClass>& GraphNodeRegistry();
// Registers the translators of every node kind the plug-in translates; on failure nothing stays.
Result<void> RegisterGraphNodeTranslators();
void UnregisterGraphNodeTranslators();

// A library status as a result: success for 0, otherwise the error of the status (also logged).
Result<void> CheckVlmStatus(vlm_int status);

// The asset id of a graph node (empty when it has none); an error when the element is not valid.
Result<Id> GetNodeAssetId(const GraphNode& element);
// The data type a port's "type" attribute names; null when it has none.
Result<const DataType*> GetPortDataType(const GraphNode& port);
// The pair code of two ports' data types as read from their graphs (see core/porttypes.h); 255
// when either type cannot be read, for example for a port outside any graph.
UInt32 ClassifyPortTypePair(const GraphNode& first, const GraphNode& second);

// The shared base of translators.
class VlmGraphNodeBase : public VlmGraphNodeInterface
{
public:
  ~VlmGraphNodeBase() override = default;

  void Init(const NodePath& path) override
  {
    _nodePath = path;
    _touched = true;
  }
  bool IsTouched() const override { return _touched; }
  void Touch() override { _touched = true; }
  void Untouch() override { _touched = false; }
  Result<void> Cleanup() override;
  Result<void> ConnectConverterNodes(NodeMaterial& material) override;
  vlm_material_node GetVLMNode(const GraphNode& port) override
  {
    (void)port;
    return _mainNode;
  }
  Result<void> SetInputParameter(const GraphNode& port, const GraphNode& source, bool connected,
                                 MaterialContext& context, NodeMaterial& material) override;
  const InputParameters& GetInputParameters() const override { return _inputParameters; }
  const NodePath& GetNodePath() const override { return _nodePath; }
  bool IsPortConnected(Id portId, NodeMaterial& material, Int32 direction) override;
  vlm_material_node GetVlmRootNode() const override { return _mainNode; }
  VLMNODETYPE GetNodeType() const override { return VLMNODETYPE::PATTERN; }
  vlm_material_node GetPreviewMaterial(const GraphNode& port) override
  {
    (void)port;
    return _mainNode;
  }
  GraphNode GetPreviewPort(NodeMaterial& material) override;

  // ---- Helpers for node kinds ----
  Result<void> CreateVlmMaterialNode(MaterialContext& context, vlm_uint type);
  static Result<void> CreateNamedVlmMaterialNode(MaterialContext& context, vlm_material_node& slot, vlm_uint type,
                                                 const char* name);
  Result<void> SetRootVlmNodeInput(NodeMaterial& material, const InputParameter& value, vlm_uint key);
  static Result<void> SetVlmNodeInputs(vlm_material_node node, NodeMaterial& material, const InputParameter& value,
                                       vlm_uint key);
  static vlm_material_node GetConnectedVlmNode(const GraphNode& port, NodeMaterial& material);
  static Result<void> DeleteVlmNode(vlm_material_node& slot);
  Result<void> DeleteRootVlmNode();
  vlm_material_node GetUvVlmNode(NodeMaterial& material, Id portId);
  bool IsSoloNode(NodeMaterial& material);
  static bool NeedsConversion(const GraphNode& port, const GraphNode& source);
  // The recorded parameter of a port; an empty one when the port was never recorded.
  const InputParameter& GetParameter(Id portId) const;
  const InputParameter& GetParameter(const char* portId) const { return GetParameter(Id(portId)); }

  // The conversion node of an input port, when its connection needs one.
  vlm_material_node GetConverterNode(Id portId) const;

protected:
  // Each translator is dropped with its node: Cleanup deletes its library objects first.
  NodePath _nodePath;
  InputParameters _inputParameters;
  bool _touched = false;
  vlm_material_node _mainNode = nullptr;
  struct Converter
  {
    NodePath sourcePath;
    vlm_material_node node = nullptr;
  };
  std::unordered_map<Id, Converter, IdHash> _converters;
};

}  // namespace brevix::glintwork
