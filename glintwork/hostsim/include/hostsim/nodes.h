// Node graphs of the headless host: node descriptions (templates) and their registry, graphs made of
// nodes, port lists and ports addressed by paths, connections, attributes (the "constant" value of
// a port evaluated through constant upstream nodes among them), transactions with 64-bit stamps and
// change enumeration, observers, and the node-space registry.
#pragma once

#include "hostsim/core.h"
#include "hostsim/jobs.h"
#include "hostsim/materials.h"

namespace brevix
{

// Kinds of graph elements; masks combine them.
enum NODE_KIND : Int32
{
  NODE_KIND_NODE = 1,
  NODE_KIND_INPUTS = 2,   // the input-port list "<" of a node
  NODE_KIND_OUTPUTS = 4,  // the output-port list ">" of a node
  NODE_KIND_INPORT = 8,
  NODE_KIND_OUTPORT = 16,
  NODE_KIND_ALL_MASK = 31,
};

// What changed at an element since a stamp (bits).
enum MODIFIED : UInt32
{
  MODIFIED_NONE = 0,
  MODIFIED_COMPLETE = 0x1,  // everything may have changed: the change log does not reach the stamp
  MODIFIED_DIRECT_ATTRIBUTE = 0x2,
  MODIFIED_DIRECT_META_ATTRIBUTE = 0x4,
  MODIFIED_INHERITED_ATTRIBUTE = 0x8,
  MODIFIED_SYNTHESIZED_ATTRIBUTE = 0x10,
  MODIFIED_USER_STATE_ATTRIBUTE = 0x20,
  MODIFIED_ATTRIBUTE_MASK = 0x3E,
  MODIFIED_NODE_ADDED = 0x40,
  MODIFIED_CHILD_REMOVED = 0x80,
  MODIFIED_INPUT_CONNECTION = 0x100,
  MODIFIED_OUTPUT_CONNECTION = 0x200,
};

// Port directions of connection queries.
enum PORT_DIR : Int32
{
  PORT_DIR_INPUT = 0,   // towards the ports that feed
  PORT_DIR_OUTPUT = 1,  // towards the ports fed
};

// Wire modes, one byte per wire slot; a connection value or a filter holds three slots.
enum WIRE_MODE : UInt32
{
  WIRE_MODE_NONE = 0,
  WIRE_MODE_NORMAL = 0x10,
  WIRE_MODE_REMOVE = 62,
  WIRE_MODE_ALL_INCLUDING_IMPLICIT = 127,
};
using Wires = UInt32;
constexpr Wires WIRES_NORMAL = 0x101010;  // an ordinary connection
constexpr Wires WIRES_REMOVE = 0x3E3E3E;  // removes the connection
constexpr Wires WIRES_FILTER_ALL = 0x7F7F7F;

// Attribute ids the host knows.
constexpr const char* NODE_ATTRIBUTE_ASSETID = "brevix.node.attribute.assetid";
constexpr const char* NODE_ATTRIBUTE_ISPREVIEWPORT = "brevix.node.attribute.ispreviewport";
constexpr const char* NODE_ATTRIBUTE_CONSTANT = "constant";      // synthesized: a port's constant value
constexpr const char* NODE_ATTRIBUTE_TYPE = "type";              // synthesized: a port's data type id
constexpr const char* NODE_ATTRIBUTE_DEFAULT = "defaultvalue";   // a port's declared default
constexpr const char* NODE_ATTRIBUTE_FIXEDTYPE = "fixedtype";    // a port whose type never changes
constexpr const char* NODE_ATTRIBUTE_CONSTANTPARAMETER = "constantparameter";  // a port that takes no wire
constexpr const char* NODE_ATTRIBUTE_TEMPLATEPARAMETER = "templateparameter";  // the node's "datatype" port

// ---------------------------------------------------------------------------------------------
// Node descriptions
// ---------------------------------------------------------------------------------------------

struct BREVIX_API PortDescription
{
  Id id;
  bool input = true;
  const DataType* type = nullptr;       // null: the port takes the type of the node's "datatype"
  Data defaultValue;
  std::vector<String> enumValues;       // an enumeration port: its values (ids) in order
  bool templateParameter = false;       // the node's type parameter ("datatype")
  bool constantParameter = false;       // takes no connection
  // A port that holds child ports instead of a value (type "list" in the text format), e.g. the
  // knots of a gradient, each a list of its own values.
  bool list = false;
  std::vector<PortDescription> children;  // in declaration order

  // The child port of that id; null when there is none.
  PortDescription* FindChild(Id childId);
  const PortDescription* FindChild(Id childId) const;
  // Sets the declared default ("brevix.description.data.base.defaultvalue"): the value must have
  // the port's type (an enumeration port takes one of its values as an id); an illegal-argument
  // error otherwise, for a list port and for an output port.
  Result<void> SetDefaultValue(const Data& value);
};

class NodeSystemClassInterface;

struct BREVIX_API NodeDescription
{
  Id id;
  String classification;                // "core", "pattern", "material", ...
  std::vector<PortDescription> ports;   // inputs and outputs in declaration order
  // The description's info classification ("node", "portbundle", "template", "attribute"); empty
  // when the description carries no info (line "info <classification>" in the text format).
  String infoClassification;
  // A template's support test: whether a node system may build nodes of it (null: any system).
  std::function<bool(const NodeSystemClassInterface*)> supportTest;
  Int GetInputCount() const;
  Int GetOutputCount() const;
  // The top-level port of that id and direction; null when there is none.
  PortDescription* FindPort(Id portId, bool input = true);
  const PortDescription* FindPort(Id portId, bool input = true) const;
};

// The attribute id under which a description's port keeps its default value.
constexpr const char* DESCRIPTION_DEFAULTVALUE = "brevix.description.data.base.defaultvalue";

// Parses node descriptions in the host's text format:
//   # comment
//   node <id> <classification>
//   in <port id> <type> [<default>] [templateparameter] [constantparameter]
//   out <port id> <type>
//   info <classification>
//   end
// An input port id written as a path "<port>/<child>" (any depth) declares a child port of a list
// port declared before it: "in gradient list", "in gradient/_0 list", "in gradient/_0/color col3".
// Types: bool, int, float, string, id, vec2, vec3, col3, col4, list, "enum:<v1>|<v2>|..." (values are ids;
// the default of an enumeration is its first value unless given; the port's type is an enumeration
// type "brevix.datatype.enum<v1|v2|...>" whose enumerators are the values) and "template" (the type of the
// node's template parameter). Defaults: numbers separated by commas for vectors, true/false, text
// up to the end of the line for strings. Errors name the line.
BREVIX_API Result<std::vector<NodeDescription>> ParseNodeDescriptions(const String& text, const String& sourceName);
BREVIX_API Result<std::vector<NodeDescription>> LoadNodeDescriptions(const Url& file);

// The host's template repository "brevix.node.registry.builtinnodes": its core nodes (read from the
// host's resource file when the host starts, see hostsim::LoadCoreNodes) and what plug-ins register.
BREVIX_API Registry<std::shared_ptr<const NodeDescription>>& BuiltinNodesRegistry();

// ---------------------------------------------------------------------------------------------
// Graphs
// ---------------------------------------------------------------------------------------------

class NodeGraph;
class NodeSystemClassInterface;
using NodeSystemClassRef = std::shared_ptr<const NodeSystemClassInterface>;
struct GraphImpl;

// A path of a graph element: node ids joined by "/", then "<" or ">" for a port list and the port id,
// e.g. "group/mul<in1"; child ports follow their port after "/", e.g. "gradient<gradient/_0/color".
// The root is the empty path.
using NodePath = String;

// A reference to one element of a graph. It stays a value: when its element or graph goes it is no
// longer valid and operations on it fail with an illegal-state error.
class BREVIX_API GraphNode
{
public:
  GraphNode() = default;
  bool IsValid() const;
  bool IsRoot() const;
  Int32 GetKind() const;        // NODE_KIND_*; 0 when not valid
  Id GetId() const;             // node or port id
  NodePath GetPath() const;
  Result<NodeGraph> GetGraph() const;

  Result<GraphNode> GetInputs() const;    // the node's "<" list
  Result<GraphNode> GetOutputs() const;   // the node's ">" list
  Result<GraphNode> FindChild(Id id) const;  // a port of a list, a node of a node; invalid when none
  // Calls the receiver for every child whose kind is in the mask, in order; false from the receiver
  // stops; an error ends the walk and is returned.
  Result<void> GetChildren(const std::function<Result<bool>(const GraphNode&)>& receiver,
                           Int32 mask = NODE_KIND_ALL_MASK) const;
  // The nearest ancestor of kind NODE (a node answers itself).
  Result<GraphNode> GetOwnerNode() const;

  // Connections: an input port takes at most one wire. Connect is called on an output port; with
  // WIRES_REMOVE it removes the wire between the two ports (none there: nothing happens); any other
  // value without a WIRE_MODE_NORMAL slot is an illegal-argument error.
  Result<void> Connect(const GraphNode& inputPort, Wires wires = WIRES_NORMAL) const;
  Result<void> Disconnect() const;                          // called on an input port: drops its wire
  // The output port that feeds this input port; invalid when none.
  Result<GraphNode> GetConnectedPort() const;
  // The ports connected to this port in the direction (for a node: to each of its ports of that
  // side), in order; the filter selects wire modes (all wires here are normal).
  Result<void> GetConnections(PORT_DIR direction, const std::function<Result<bool>(const GraphNode&)>& receiver,
                              Wires filter = WIRES_FILTER_ALL) const;

  // Attributes: read and write. "constant" and "type" are computed.
  Result<Data> GetAttribute(Id id) const;
  Result<void> SetAttribute(Id id, const Data& value) const;
  // The value of an input port (its default until set).
  Result<void> SetDefaultValue(const Data& value) const;
  Result<Data> GetDefaultValue() const;

  // Child ports of an input port (the knots of a gradient and their values): AddChildPort makes an
  // empty child port of this input port with an id unique among its children (needs a transaction);
  // the new port takes values and children of its own. GetChildCount counts an element's children.
  Result<GraphNode> AddChildPort(Id id) const;
  Result<Int> GetChildCount() const;

  // Removes a node with its wires, or a child port with its children; top-level ports stay.
  Result<void> Remove() const;

  bool operator==(const GraphNode& o) const;
  bool operator!=(const GraphNode& o) const { return !(*this == o); }

private:
  friend class NodeGraph;
  friend struct GraphImpl;
  friend struct GraphNodeAccess;
  Result<GraphNode> GetPortList(Int32 kind) const;
  std::weak_ptr<GraphImpl> _graph;
  UInt64 _element = 0;  // element number within the graph; 0 the root
};

// A change as the enumeration reports it.
using ChangeReceiver = std::function<Result<bool>(const GraphNode& element, UInt32 flags)>;
using GraphObserver = std::function<void(const NodeGraph& graph)>;

// A node graph over the host's template repository. Copies refer to the same graph.
class BREVIX_API NodeGraph
{
public:
  NodeGraph() = default;
  // A graph whose nodes the node-system class builds (the host's plain system when none).
  static NodeGraph Create(NodeSystemClassRef nodeSystem = nullptr);
  bool IsValid() const { return _impl != nullptr; }

  GraphNode GetRoot() const;
  Result<GraphNode> GetNode(const NodePath& path) const;

  // Edits happen inside a transaction; Commit gives the graph a new stamp and notifies observers.
  Result<void> BeginTransaction();
  Result<void> Commit();
  void Rollback();  // drops nothing already made, only ends the transaction without notifying
  bool InTransaction() const;

  // Adds a node made from the template `templateId` under `parent` (the root when invalid) with
  // the node id `id` (unique among its siblings). The graph's node system must support the
  // template; its InstantiateTemplate runs on the new node (a failure removes the node again).
  Result<GraphNode> AddNode(Id id, Id templateId, const GraphNode& parent = {});
  // The host's modification of a node's system: rebuilds `node` (made from a template) from the
  // template `templateId`, its present system serving as reference - input ports of the same id and
  // type keep their values; the node's wires are dropped. Needs a transaction; an
  // illegal-argument error for a missing template or one that refuses the graph's node system.
  Result<void> RebuildNode(const GraphNode& node, Id templateId);
  // Adds an empty group node.
  Result<GraphNode> AddGroup(Id id, const GraphNode& parent = {});
  // A copy of the whole graph (new elements, same paths); its stamp starts at the copy's.
  Result<NodeGraph> Copy() const;

  // The node-space context the host keeps with a material's graph (a dictionary, see
  // NODESPACE_DOCUMENTPATH): empty for a graph of no document. Copies take it along.
  Result<DataDictionary> GetNodeSpaceContext() const;
  Result<void> SetNodeSpaceContext(const DataDictionary& context);

  // The stamp of the last committed transaction (0: none yet).
  UInt64 GetModificationStamp() const;
  // Reports each element changed after `since`, once, with the union of its flags, in order of its
  // first change; the root with COMPLETE alone when the log does not reach back to `since` (stamp 0
  // or an older log than kept) or the graph was copied since.
  Result<void> GetChanges(UInt64 since, const ChangeReceiver& receiver) const;

  // Observers run after each commit on the committing thread. The handle removes it; removal answers
  // false when the observer is gone already.
  UInt64 AddObserver(GraphObserver observer);
  bool RemoveObserver(UInt64 handle);

  bool operator==(const NodeGraph& o) const { return _impl == o._impl; }

private:
  friend class GraphNode;
  friend struct NodeGraphAccess;
  Result<UInt64> AddChildNode(Id id, const GraphNode& parent);  // caller holds the graph's lock
  std::shared_ptr<GraphImpl> _impl;
};

// How "constant" is computed for an output port of a node whose every input is constant: evaluators
// by template id. The host has them for "brevix.node.value", "brevix.node.arithmetic" and the spline
// generator "brevix.pattern.node.generator.spline"; an output of another node is not constant.
using ConstantEvaluator = std::function<Result<Data>(const std::map<Id, Data>& inputs, Id outputPort)>;
BREVIX_API Registry<ConstantEvaluator>& ConstantEvaluatorRegistry();

// The spline generator's mapping: the curve is the text "x0 y0 x1 y1 ..." of knots with rising x;
// the value at p is linear between the knots and held at the end knots. An illegal-argument error for
// a malformed curve.
BREVIX_API Result<Float64> EvaluateSplineCurve(const String& curve, Float64 p);

// ---------------------------------------------------------------------------------------------
// Node-system classes, description databases, node spaces
// ---------------------------------------------------------------------------------------------

// The hooks of a node system: which templates it builds, template variants, and the set-up of a
// node made from a template. The base answers: every template, no variants, no replacement, nothing
// to set up.
class BREVIX_API NodeSystemClassInterface
{
public:
  virtual ~NodeSystemClassInterface() = default;
  virtual Result<bool> SupportsTemplate(Id templateId) const;
  virtual Result<bool> SupportsVariant(Id templateId, Id variant) const;
  virtual Result<Id> GetVariantReplacement(Id templateId, Id variant) const;
  virtual Result<void> InstantiateTemplate(NodeGraph& graph, const GraphNode& node) const;
};

// Description databases: node descriptions of a module, read from "<folder>/<database id>.txt" in
// the description text format. Registering a database id twice is an illegal-state error.
BREVIX_API Result<void> RegisterDescriptionDatabase(Id database, const Url& folder);
BREVIX_API void UnregisterDescriptionDatabase(Id database);
BREVIX_API bool IsDescriptionDatabaseRegistered(Id database);
// The ids of a registered database's descriptions in file order; an illegal-argument error for a
// database that is not registered.
BREVIX_API Result<std::vector<Id>> ListDescriptions(Id database);
// One description of a registered database (not finalized); an illegal-argument error when the
// database or the description is missing.
BREVIX_API Result<NodeDescription> LoadDescription(Id database, Id descriptionId);
// Finalizers ("brevix.node.registry.descriptionfinalizers", keyed by node id) edit a description
// each time it is looked up, and each time a node is built from the template of that id.
using DescriptionFinalizer = std::function<Result<void>(NodeDescription& description)>;
BREVIX_API Registry<DescriptionFinalizer>& DescriptionFinalizerRegistry();
// The description of a node id from the registered databases, finalized; an illegal-argument error
// when no database holds it, or the finalizer's error.
BREVIX_API Result<NodeDescription> FindNodeDescription(Id nodeId);

// Space-data keys of a node space.
constexpr const char* NODESPACE_ID = "brevix.nodes.nodespace.id";
constexpr const char* NODESPACE_CREATEMATERIALGRAPHFUNC = "brevix.nodes.nodespace.creatematerialgraphfunc";
constexpr const char* NODESPACE_CONFIGUREPREVIEWIMAGEREQUESTFUNC = "brevix.nodes.nodespace.configurepreviewimagerequestfunc";
constexpr const char* NODESPACE_MATERIALENDNODEIDS = "brevix.nodes.nodespace.materialendnodeids";
constexpr const char* NODESPACE_MATERIALPREVIEWIDS = "brevix.nodes.nodespace.materialpreviewids";
constexpr const char* NODESPACE_RENDERERS = "brevix.nodes.nodespace.renderers";
constexpr const char* NODESPACE_NODESYSTEMCLASS = "brevix.nodes.nodespace.nodesystemclass";
constexpr const char* NODESPACE_IMAGENODEASSETID = "brevix.nodes.nodespace.imagenodeassetid";
constexpr const char* NODESPACE_IMAGENODEPORTS = "brevix.nodes.nodespace.IMAGENODEPORTS";
constexpr const char* NODESPACE_MATERIALEXCHANGEBUNDLEIDS = "brevix.nodes.nodespace.materialexchangebundleids";
constexpr const char* NODESPACE_MATERIALEXCHANGECLASS = "brevix.nodes.nodespace.materialexchangeclass";
// In a graph's node-space context: the Url of the document that holds the graph's material
// (missing or empty: a document never saved).
constexpr const char* NODESPACE_DOCUMENTPATH = "brevix.nodes.nodespace.documentpath";

// Delegates and objects in space data are pointer values (Data(void*)) to these, owned by the
// node space that wrote them for as long as it is registered.
using CreateMaterialGraphFunc = std::function<Result<void>(NodeGraph& graph)>;
using ConfigurePreviewImageRequestFunc = std::function<Result<void>(DataDictionary& request)>;

// A node space: Init takes the space data (the host's base data completed by the space), GetData
// answers it, SetData replaces it and tells the observers.
class BREVIX_API NodeSpaceInterface
{
public:
  virtual ~NodeSpaceInterface() = default;
  virtual Result<void> Init(DataDictionary spaceData);
  DataDictionary GetData() const;
  Result<void> SetData(DataDictionary spaceData);
  UInt64 AddDataChangedObserver(std::function<void(const DataDictionary&)> observer);

private:
  mutable std::mutex _mutex;
  DataDictionary _data;
  std::map<UInt64, std::function<void(const DataDictionary&)>> _observers;
  UInt64 _nextObserver = 1;
};
using NodeSpaceRef = std::shared_ptr<NodeSpaceInterface>;

// The node-space helpers: the base space data of a space id (it holds NODESPACE_ID).
BREVIX_API DataDictionary GetBaseSpaceData(Id spaceId);

// The registry of material node spaces ("brevix.nodes.registry.materialnodespaces").
BREVIX_API Registry<NodeSpaceRef>& MaterialNodeSpaceRegistry();

// The handle of a registry entry: Release withdraws the entry (once); an empty handle does nothing.
class BREVIX_API NodeSpaceRegistration
{
public:
  NodeSpaceRegistration() = default;
  bool IsEmpty() const { return _id.IsEmpty(); }
  void Release();

private:
  friend BREVIX_API Result<NodeSpaceRegistration> RegisterMaterialNodeSpace(Id, NodeSpaceRef);
  Id _id;
};
// Inserts a node space into the registry and answers the handle that withdraws it.
BREVIX_API Result<NodeSpaceRegistration> RegisterMaterialNodeSpace(Id spaceId, NodeSpaceRef space);

// Fills a new material's graph through the space's NODESPACE_CREATEMATERIALGRAPHFUNC, in one
// transaction. An illegal-state error for an unknown space or a space without the delegate.
BREVIX_API Result<void> CreateMaterialGraph(Id spaceId, NodeGraph& graph);

// The graph of a node material: the hook a material keeps per node space, filled with a node
// graph. A copied material gets a copy of the graph.
class BREVIX_API NodeMaterialGraph : public MaterialGraphHook
{
public:
  explicit NodeMaterialGraph(NodeGraph graph) : _graph(std::move(graph)) {}
  const NodeGraph& GetGraph() const { return _graph; }
  std::shared_ptr<MaterialGraphHook> Clone() const override;

private:
  NodeGraph _graph;
};
// A new material graph of a space: built by the space's node system (NODESPACE_NODESYSTEMCLASS, a
// pointer value to a NodeSystemClassRef, when the space has one) and filled by CreateMaterialGraph.
BREVIX_API Result<std::shared_ptr<NodeMaterialGraph>> NewNodeMaterialGraph(Id spaceId);
// The graph a material holds for a space; an invalid graph when it holds none of the node framework.
BREVIX_API NodeGraph GetMaterialNodeGraph(const BaseMaterial& material, Id spaceId);

// ---------------------------------------------------------------------------------------------
// Preview requests
// ---------------------------------------------------------------------------------------------

// Keys of a preview request (a data dictionary the host sends to a preview-image provider).
constexpr const char* PREVIEWREQUEST_PROVIDER = "brevix.nodes.previewimagerequest.provider";        // Id of the class
constexpr const char* PREVIEWREQUEST_INTENT = "brevix.nodes.previewimagerequest.intent";            // Id
constexpr const char* PREVIEWREQUEST_SUBJECT = "brevix.nodes.previewimagerequest.subject";          // path (String)
constexpr const char* PREVIEWREQUEST_GRAPH = "graphclone";                                          // see SetRequestGraph
constexpr const char* PREVIEWREQUEST_ENDNODEPATH = "endNodePath";                                   // String
constexpr const char* PREVIEWREQUEST_TEXTURESIZE = "brevix.nodes.previewimagerequest.texturesize";  // vec2
constexpr const char* PREVIEWREQUEST_TEXTUREIDS = "brevix.nodes.previewimagerequest.textureids";    // dictionary of Ids
constexpr const char* PREVIEWREQUEST_INTENT_NODE2D = "brevix.nodes.previewimagerequest.intent_node2d";
constexpr const char* PREVIEWREQUEST_INTENT_MATERIALEXCHANGE = "brevix.nodes.previewimagerequest.intent_materialexchange";

// A request's texture size: a vector of two 64-bit floats (width, height).
BREVIX_API Result<Data> MakePreviewRequestSize(Float64 width, Float64 height);

// Graphs travel in a request by a handle text: SetRequestGraph stores the handle under the key and
// the host keeps the graph until ReleaseRequestGraph; GetRequestGraph answers it (an invalid graph
// for a missing or released handle).
BREVIX_API Result<void> SetRequestGraph(DataDictionary& request, Id key, const NodeGraph& graph);
BREVIX_API NodeGraph GetRequestGraph(const DataDictionary& request, Id key);
BREVIX_API void ReleaseRequestGraph(const DataDictionary& request, Id key);

// One image of a provider's output.
struct PreviewImage
{
  Int width = 0, height = 0;
  std::shared_ptr<const std::vector<Float32>> pixels;  // width x height x 4 floats
  bool final = false;
};
struct PreviewOutput
{
  Int progression = 0, total = 1;
  bool final = false;
  std::map<Id, PreviewImage> images;  // by texture id; the empty id for a single image
};

// A preview-image provider (a plug-in class): Initialize with the request and an argument, then
// ComputeIteration and TakeOutput until the output is final.
class PreviewImageProviderInterface
{
public:
  virtual ~PreviewImageProviderInterface() = default;
  virtual Result<void> Initialize(const DataDictionary& request, UInt32 argument) = 0;
  virtual Result<void> ComputeIteration() = 0;
  virtual Result<PreviewOutput> TakeOutput() = 0;
};
using PreviewProviderClass = std::function<std::unique_ptr<PreviewImageProviderInterface>()>;
// Provider classes by id ("brevix.registry.previewimageproviders").
BREVIX_API Registry<PreviewProviderClass>& PreviewProviderRegistry();

// The host's side of a preview request (material exchange among them): one host job on the default
// queue creates the provider the request names, initialises it and runs iterations until the output
// is final (at most `maxIterations`), taking every output; the provider is called from that job only
// and freed in it. Errors: no or an unknown provider, a provider error, no final output within the
// iterations, a cancelled run.
class BREVIX_API PreviewRun
{
public:
  static Result<std::shared_ptr<PreviewRun>> Start(const DataDictionary& request, UInt32 argument, Int maxIterations = 64);
  // Asks the run to stop: its job sees the request (the provider's iteration may end early) and no
  // further iteration starts.
  void Cancel();
  // Waits for the run's end and answers its outputs or its error.
  Result<std::vector<PreviewOutput>> Wait();

private:
  Result<void> Run(Job& job, const DataDictionary& request, UInt32 argument, Int maxIterations);
  JobRef _job;
  std::vector<PreviewOutput> _outputs;
};
// Start and Wait.
BREVIX_API Result<std::vector<PreviewOutput>> RunPreviewRequest(const DataDictionary& request, UInt32 argument,
                                                                Int maxIterations = 64);

}  // namespace brevix

namespace hostsim
{
// Loads the host's core-node descriptions (glintwork/hostsim/res/corenodes.txt by default, the
// file given otherwise) into the template repository; nodes loaded before are kept.
BREVIX_API brevix::Result<void> LoadCoreNodes(const brevix::Url& file = {});
}  // namespace hostsim
