/*
 * Maps nodes of the host's material graph to translators that build VLM nodes, and implements the
 * base those translators share. Registration, lookup and removal derive the registry key from the
 * node's asset id in the same way. In the base, SetInputParameter records for a port a constant,
 * an upstream port or a converter handle, and SetVlmNodeInputs turns such a record into an input
 * of a VLM node. Converter nodes are created while recording but get their upstream link in
 * ConnectConverterNodes, once the source's translator can supply a node.
 */
#include "nodematerial/vlmgraphnode.h"

#include "nodematerial/ids.h"
#include "nodematerial/porttypes.h"
#include "nodematerial/node_material.h"
#include "nodematerial/vlmnodes/operations/vlm_operation_nodes.h"
#include "nodematerial/vlmnodes/vlm_nodes.h"
#include "nodematerial/vlmnodes/vlm_texture_nodes.h"
#include "nodematerial/previews/previewprovider.h"
#include "utility.h"

#include <algorithm>
#include <new>
#include <unordered_set>

namespace brevix::glintwork
{

// Empty data becomes EMPTY, which SetVlmNodeInputs skips, so the VLM input keeps what it had. The
// kind is read before the move, since v is spent afterwards.
InputParameter InputParameter::Constant(Data v)
{
  InputParameter p;
  p.kind = v.IsEmpty() ? Kind::EMPTY : Kind::CONSTANT;
  p.value = std::move(v);
  return p;
}

InputParameter InputParameter::Port(GraphNode port)
{
  InputParameter p;
  p.kind = Kind::PORT;
  p.port = std::move(port);
  return p;
}

// Only the handle is recorded. For a converter, the node is still deleted through its entry in
// _converters.
InputParameter InputParameter::Handle(vlm_material_node h)
{
  InputParameter p;
  p.kind = Kind::HANDLE;
  p.handle = h;
  return p;
}

Registry<TranslatorClass>& GraphNodeRegistry()
{
  // Built on the first call, so code that runs during static initialization can use it without
  // depending on the order of other globals.
  static Registry<TranslatorClass> registry(ids::GRAPHNODE_REGISTRY);
  return registry;
}

namespace
{
struct TranslatorEntry
{
  // The entry refers to the id and keeps no copy, so the id it names has to outlive the entry.
  const Id& nodeId;
  TranslatorClass make;
};
std::vector<TranslatorEntry> TranslatorEntries()
{
  // Some translator classes serve two or three node types; the constructor argument picks the
  // variant, such as true for mix and false for add. Each factory call makes a fresh translator,
  // so no state is shared between graph nodes.
  std::vector<TranslatorEntry> entries = {
    {ids::NODE_MATERIALEND, [] { return std::make_shared<VlmEndNode>(); }},
    {ids::NODE_MATERIAL_ADD, [] { return std::make_shared<VlmMaterialCombineNode>(false); }},
    {ids::NODE_MATERIAL_MIX, [] { return std::make_shared<VlmMaterialCombineNode>(true); }},
    {ids::NODE_UBER, [] { return std::make_shared<VlmUberSurfaceNode>(); }},
    {ids::NODE_IMAGE, [] { return std::make_shared<VlmImageNodeImpl>(); }},
    {ids::NODE_GRADIENT, [] { return std::make_shared<VlmGradientNodeImpl>(); }},
    {ids::NODE_AMBIENTOCCLUSION, [] { return std::make_shared<VlmAmbientOcclusionNodeImpl>(); }},
    {ids::NODE_CHECKERBOARD, [] { return std::make_shared<VlmCheckerNodeImpl>(); }},
    {ids::NODE_FRESNELCONDUCTOR, [] { return std::make_shared<VlmFresnelNodeImpl>(true); }},
    {ids::NODE_FRESNELDIELECTRIC, [] { return std::make_shared<VlmFresnelNodeImpl>(false); }},
    {ids::NODE_DISPLACEMENT, [] { return std::make_shared<VlmDisplacementNodeImpl>(); }},
    {ids::NODE_GETCONTEXT, [] { return std::make_shared<VlmGetContextNodeImpl>(); }},
    {ids::NODE_KINETRIX, [] { return std::make_shared<VlmKinetrixNodeImpl>(); }},
    {ids::NODE_VOLUME_HOMOGENOUS, [] { return std::make_shared<VlmVolumeImpl>(true); }},
    {ids::NODE_VOLUME_HETEROGENOUS, [] { return std::make_shared<VlmVolumeImpl>(false); }},
    {ids::NODE_UVDISTORT, [] { return std::make_shared<VlmUvNodeImpl>(VlmUvNodeImpl::Kind::DISTORT); }},
    {ids::NODE_UVREPROJECTION, [] { return std::make_shared<VlmUvNodeImpl>(VlmUvNodeImpl::Kind::REPROJECTION); }},
    {ids::NODE_UVTRANSFORM, [] { return std::make_shared<VlmUvNodeImpl>(VlmUvNodeImpl::Kind::TRANSFORM); }},
    {ids::NODE_CACHE2D, [] { return std::make_shared<VlmCache2dNodeImpl>(); }},
  };
  for (const OperationTranslatorEntry& operation : OperationTranslators())
    entries.push_back({operation.nodeId, operation.make});
  return entries;
}
}  // namespace

// Registers all translators or none. When an insert fails, the keys added by this call are erased
// again and the error is returned; the key that failed is not among them, so an entry that was
// there before stays.
Result<void> RegisterGraphNodeTranslators()
{
  std::vector<Id> inserted;
  for (const TranslatorEntry& entry : TranslatorEntries())
  {
    const Id key = VlmGraphNodeInterface::GetVlmGraphNodeId(entry.nodeId);
    Result<void> added = GraphNodeRegistry().Insert(key, entry.make);
    if (!added)
    {
      for (const Id& done : inserted)
        GraphNodeRegistry().Erase(done);
      return added;
    }
    inserted.push_back(key);
  }
  return OK();
}

void UnregisterGraphNodeTranslators()
{
  // Uses the same list and key function as registration, so a new entry in the list needs no
  // change here.
  for (const TranslatorEntry& entry : TranslatorEntries())
    GraphNodeRegistry().Erase(VlmGraphNodeInterface::GetVlmGraphNodeId(entry.nodeId));
}

Result<void> CheckVlmStatus(vlm_int status)
{
  GLINTWORK_VLM_CHECK(status);
  return OK();
}

Result<Id> GetNodeAssetId(const GraphNode& element)
{
  if (!element.IsValid())
    return IllegalStateError(BREVIX_SOURCE_POS, "Condition this->PrivateGetGraph() not fulfilled. ");
  Result<Data> value = element.GetAttribute(Id(NODE_ATTRIBUTE_ASSETID));
  if (!value)
    return value.GetError();
  // A node without an asset id is no error: it answers an empty id, which IsGraphNodeRegistered
  // treats as not registered.
  if (value.GetValue().IsEmpty())
    return Id();
  Result<Id> id = value.GetValue().Get<Id>();
  if (!id)
    return id.GetError();
  return id.GetValue();
}

Result<const DataType*> GetPortDataType(const GraphNode& port)
{
  Result<Data> value = port.GetAttribute(Id(NODE_ATTRIBUTE_TYPE));
  if (!value)
    return value.GetError();
  // An untyped port answers a null type as a success, so callers must test the pointer as well as
  // the result. TypeOf maps null to OTHER, which leads to no conversion.
  if (value.GetValue().IsEmpty())
    return static_cast<const DataType*>(nullptr);
  Result<Id> id = value.GetValue().Get<Id>();
  if (!id)
    return id.GetError();
  return FindDataType(id.GetValue());
}

// The order of the ports matters to the caller: SetInputParameter passes the destination first and
// the source second. An unreadable first type gives 255 at once, while the second result is handed
// on with its error, if any, for the overload to judge.
UInt32 ClassifyPortTypePair(const GraphNode& first, const GraphNode& second)
{
  const Result<const DataType*> firstType = GetPortDataType(first);
  if (firstType.IsError())
    return 255;
  return ClassifyPortTypePair(firstType, GetPortDataType(second));
}

// ---------------------------------------------------------------------------------------------
// Static helpers
// ---------------------------------------------------------------------------------------------

namespace
{
// Keeps "no connections" apart from "could not find out" through failed. After a failed walk the
// list may hold only some of the ports, so callers test failed before they use it.
std::vector<GraphNode> ConnectionsOf(const GraphNode& port, Int32 direction, bool& failed)
{
  std::vector<GraphNode> found;
  failed = false;
  // The direction arrives as a plain integer, so it is checked before the cast to PORT_DIR.
  if (direction != PORT_DIR_INPUT && direction != PORT_DIR_OUTPUT)
  {
    failed = true;
    return found;
  }
  Result<void> walked = port.GetConnections(static_cast<PORT_DIR>(direction), [&](const GraphNode& other) -> Result<bool> {
    found.push_back(other);
    return true;
  });
  failed = walked.IsError();
  return found;
}
}  // namespace

bool VlmGraphNodeInterface::IsPortConnected(const GraphNode& port, Int32 direction)
{
  bool failed = false;
  const std::vector<GraphNode> found = ConnectionsOf(port, direction, failed);
  return !failed && !found.empty();
}

// Answers a port only when there is exactly one connection. An output that feeds two inputs gives
// an empty node, as the choice would be ambiguous.
GraphNode VlmGraphNodeInterface::GetConnectedPort(const GraphNode& port, Int32 direction)
{
  bool failed = false;
  const std::vector<GraphNode> found = ConnectionsOf(port, direction, failed);
  return !failed && found.size() == 1 ? found.front() : GraphNode();
}

// Follows single connections through ports whose nodes have no translator, until a port of a
// registered node is reached. If A leads to B on an unregistered node and B leads to C on a
// registered one, the answer is C; if nothing follows B, the answer is B. Without a first
// connection the result is an empty node.
GraphNode VlmGraphNodeInterface::GetConnectedAtomicPort(const GraphNode& port, Int32 direction)
{
  GraphNode current = port;
  GraphNode result;
  // Each step moves to another port; a chain cannot be longer than the graph has ports, so a
  // cycle of pass-through ports ends once it comes back to a port already reached.
  std::unordered_set<NodePath> reached;
  for (;;)
  {
    GraphNode next = GetConnectedPort(current, direction);
    // The start port is not in the set, so a cycle can come back to it once before the repeated
    // path ends the walk with the last port newly reached.
    if (!next.IsValid() || !reached.insert(next.GetPath()).second)
      return result;
    result = next;
    current = next;
    Result<GraphNode> owner = next.GetOwnerNode();
    if (owner && IsGraphNodeRegistered(owner.GetValue()))
      return result;
  }
}

// Appends the suffix that separates a translator's key from the node's own id: "x" becomes
// "x.impl". An empty id stays empty, so callers can still detect it instead of looking up a bare
// suffix.
Id VlmGraphNodeInterface::GetVlmGraphNodeId(Id nodeId)
{
  if (nodeId.IsEmpty())
    return Id();
  return Id(nodeId.GetString() + ".impl");
}

// Null stands for an empty id, an unregistered id, an empty factory or a failed allocation alike.
// Other exceptions from a translator's constructor pass through to the caller.
VlmGraphNodeRef VlmGraphNodeInterface::CreateVlmGraphNodeFromID(Id nodeId)
{
  const Id translatorId = GetVlmGraphNodeId(nodeId);
  if (translatorId.IsEmpty())
    return nullptr;
  std::optional<TranslatorClass> make = GraphNodeRegistry().Find(translatorId);
  if (!make || !*make)
    return nullptr;
  try
  {
    return (*make)();
  }
  catch (const std::bad_alloc&)
  {
    return nullptr;
  }
}

bool VlmGraphNodeInterface::IsGraphNodeRegistered(const GraphNode& node)
{
  if (!node.IsValid())
    return false;
  Result<Id> asset = GetNodeAssetId(node);
  if (!asset || asset.GetValue().IsEmpty())
    return false;
  return GraphNodeRegistry().Find(GetVlmGraphNodeId(asset.GetValue())).has_value();
}

// Accepts only output ports, whereas Bake itself checks just that the owner has a translator.
bool VlmGraphNodeInterface::IsPortBakeable(const GraphNode& port)
{
  if (!port.IsValid() || port.GetKind() != NODE_KIND_OUTPORT)
    return false;
  const Result<GraphNode> owner = port.GetOwnerNode();
  return owner && IsGraphNodeRegistered(owner.GetValue());
}

bool VlmGraphNodeInterface::IsConstantData(const InputParameter& value)
{
  if (value.kind != InputParameter::Kind::CONSTANT || value.value.IsEmpty())
    return false;
  // A pointer constant carries a VLM node handle, as SetVlmNodeInputs reads it, and so does not
  // count as plain data.
  return value.value.GetType()->GetKind() != DataKind::POINTER;
}

// Renders the port through the round-robin preview provider and copies the first image into
// pixels. Each failure returns the fallback size with pixels emptied, so the size alone does not
// tell whether it worked. On success the size is that of the image, which can differ from the
// fallback that was asked for.
std::pair<Int64, Int64> VlmGraphNodeInterface::Bake(const GraphNode& node, std::pair<Int64, Int64> fallback,
                                                    UInt32 providerValue, std::vector<Float32>& pixels,
                                                    bool takeImageNodeResolution)
{
  auto fail = [&]() {
    // Swapping with a temporary also gives back the memory, which clear() alone would not do.
    std::vector<Float32>().swap(pixels);
    return fallback;
  };
  // The port's node must have a translator (a node given instead of a port answers itself).
  const Result<GraphNode> owner = node.IsValid() ? node.GetOwnerNode() : Result<GraphNode>(GraphNode());
  if (!owner || !IsGraphNodeRegistered(owner.GetValue()))
  {
    SetCurrentError(IllegalArgumentError(BREVIX_SOURCE_POS, "GraphNode is not a registered Lumetra node"));
    return fail();
  }
  DataDictionary request;
  Result<Data> size =
    MakePreviewSize(static_cast<Float64>(fallback.first), static_cast<Float64>(fallback.second));
  // The subject travels as its path in the graph the request carries.
  Result<NodeGraph> graph = node.GetGraph();
  // Declared after the request it works on, so it is destroyed first. Its scope spans the
  // provider's run, during which the subject path has to be resolved against this graph.
  ScopedRequestGraph requestGraph(request);
  if (!size || !graph || !request.Set(Id(PREVIEWREQUEST_TEXTURESIZE), size.GetValue()) ||
      !request.Set(Id(PREVIEWREQUEST_SUBJECT), Data(node.GetPath())) ||
      !request.Set(Id("TakeImageNodeResolution"), Data(takeImageNodeResolution)) || !requestGraph.Set(graph.GetValue()))
    return fail();
  std::optional<PreviewProviderClass> providerClass =
    PreviewProviderRegistry().Find(Id("brevix.glintwork.previewprovider.roundrobin"));
  if (!providerClass || !*providerClass)
    return fail();
  std::unique_ptr<PreviewImageProviderInterface> provider = (*providerClass)();
  // The calls depend on this order: the provider takes the request, computes a single iteration,
  // and only then is its output taken.
  if (!provider || !provider->Initialize(request, providerValue) || !provider->ComputeIteration())
    return fail();
  Result<PreviewOutput> output = provider->TakeOutput();
  if (!output || output.GetValue().images.empty())
    return fail();
  const PreviewImage& image = output.GetValue().images.begin()->second;
  // The buffer must hold four floats for each pixel before its size is reported to the caller: an
  // image of 64 by 32 needs 8192 values.
  if (!image.pixels || image.pixels->size() != static_cast<size_t>(image.width * image.height * 4))
    return fail();
  try
  {
    pixels.assign(image.pixels->begin(), image.pixels->end());
  }
  catch (const std::bad_alloc&)
  {
    return fail();
  }
  return {image.width, image.height};
}

// ---------------------------------------------------------------------------------------------
// Host value types
// ---------------------------------------------------------------------------------------------

namespace
{
// Flat tags for the host types that the conversion table and the input code tell apart, so that
// both can switch on them. OTHER means that no rule here applies.
enum class ValueType
{
  OTHER,
  BOOL,
  INT32,
  UINT32,
  INT64,
  UINT64,
  FLOAT32,
  FLOAT64,
  VEC2,
  VEC3,
  COL3,
  COL4,
  VEC2_32,
  VEC3_32,
  VEC4_32,
  COL3_32,
  COL4_32,
};

ValueType TypeOf(const DataType* type)
{
  if (!type)
    return ValueType::OTHER;
  switch (type->GetKind())
  {
    case DataKind::BOOL: return ValueType::BOOL;
    case DataKind::INT32: return ValueType::INT32;
    case DataKind::UINT32: return ValueType::UINT32;
    case DataKind::INT64: return ValueType::INT64;
    case DataKind::UINT64: return ValueType::UINT64;
    case DataKind::FLOAT32: return ValueType::FLOAT32;
    case DataKind::FLOAT64: return ValueType::FLOAT64;
    // Vectors and colours share this kind, so they leave the switch and are told apart below by
    // parametric type, base type and component count. A "col" type over FLOAT64 with three
    // components becomes COL3; a combination that is not listed becomes OTHER.
    case DataKind::VECTOR: break;
    default: return ValueType::OTHER;
  }
  const ParametricType* parametric = type->GetParametricType();
  const DataType* base = type->GetBaseType();
  if (!parametric || !base)
    return ValueType::OTHER;
  const bool isColor = parametric->GetId() == Id("brevix.parametrictype.col");
  const bool isVector = parametric->GetId() == Id("brevix.parametrictype.vec");
  const bool f64 = base->GetKind() == DataKind::FLOAT64;
  const bool f32 = base->GetKind() == DataKind::FLOAT32;
  const Int n = type->GetCount();
  if (isVector && f64 && n == 2) return ValueType::VEC2;
  if (isVector && f64 && n == 3) return ValueType::VEC3;
  if (isColor && f64 && n == 3) return ValueType::COL3;
  if (isColor && f64 && n == 4) return ValueType::COL4;
  if (isVector && f32 && n == 2) return ValueType::VEC2_32;
  if (isVector && f32 && n == 3) return ValueType::VEC3_32;
  if (isVector && f32 && n == 4) return ValueType::VEC4_32;
  if (isColor && f32 && n == 3) return ValueType::COL3_32;
  if (isColor && f32 && n == 4) return ValueType::COL4_32;
  return ValueType::OTHER;
}

// The groups of the conversion table.
enum class TypeGroup
{
  NONE,
  BOOL,
  INTEGER,
  FLOAT,
  VECTOR2,
  VECTOR3,
  COLOR,
};

// Drops precision, signedness and a colour's alpha, so FLOAT32 into FLOAT64 or COL3 into COL4
// stays within one group and needs no converter.
TypeGroup GroupOf(ValueType t)
{
  switch (t)
  {
    case ValueType::BOOL: return TypeGroup::BOOL;
    case ValueType::INT32:
    case ValueType::UINT32:
    case ValueType::INT64:
    case ValueType::UINT64: return TypeGroup::INTEGER;
    case ValueType::FLOAT32:
    case ValueType::FLOAT64: return TypeGroup::FLOAT;
    case ValueType::VEC2:
    case ValueType::VEC2_32: return TypeGroup::VECTOR2;
    case ValueType::VEC3:
    case ValueType::VEC3_32: return TypeGroup::VECTOR3;
    case ValueType::COL3:
    case ValueType::COL4:
    case ValueType::COL3_32:
    case ValueType::COL4_32: return TypeGroup::COLOR;
    default: return TypeGroup::NONE;
  }
}

// Each row lists the destinations that a source group cannot feed directly. The table is not
// symmetric: FLOAT into INTEGER needs a converter, INTEGER into FLOAT does not. VECTOR3 and COLOR
// feed each other directly, and NONE needs no converter on either side because no row names it.
bool GroupNeedsConversion(TypeGroup source, TypeGroup destination)
{
  using G = TypeGroup;
  auto in = [destination](std::initializer_list<G> groups) {
    for (G g : groups)
      if (g == destination)
        return true;
    return false;
  };
  switch (source)
  {
    case G::BOOL: return in({G::VECTOR2, G::VECTOR3, G::COLOR});
    case G::INTEGER: return in({G::BOOL, G::VECTOR2});
    case G::FLOAT: return in({G::BOOL, G::INTEGER, G::VECTOR2});
    case G::VECTOR2: return in({G::BOOL, G::INTEGER, G::FLOAT, G::VECTOR3, G::COLOR});
    case G::VECTOR3:
    case G::COLOR: return in({G::BOOL, G::INTEGER, G::FLOAT, G::VECTOR2});
    default: return false;
  }
}
}  // namespace

// ---------------------------------------------------------------------------------------------
// The translator base
// ---------------------------------------------------------------------------------------------

Result<void> VlmGraphNodeBase::Cleanup()
{
  // The status of each delete is ignored so that one failure does not keep the remaining
  // converters and the main node from being released. Only the main node's delete can report an
  // error.
  for (auto& [id, converter] : _converters)
    if (converter.node)
      (void)vlmObjectDelete(converter.node);
  _converters.clear();
  return DeleteRootVlmNode();
}

// Does nothing without a main node, so it can be called repeatedly. Resetting the pointer is what
// lets CreateVlmMaterialNode build a new node afterwards.
Result<void> VlmGraphNodeBase::DeleteRootVlmNode()
{
  if (!_mainNode)
    return OK();
  GLINTWORK_VLM_CHECK(vlmObjectDelete(_mainNode));
  _mainNode = nullptr;
  return OK();
}

// Unlike the main node, the slot is reset even when the delete fails. It is taken by reference, so
// the caller's handle becomes null and CreateNamedVlmMaterialNode can fill it again.
Result<void> VlmGraphNodeBase::DeleteVlmNode(vlm_material_node& slot)
{
  if (slot)
    (void)vlmObjectDelete(slot);
  slot = nullptr;
  return OK();
}

// Second step for converters: SetInputParameter kept only the source's path, and here that path is
// resolved to a port and the upstream VLM node is linked as the converter's colour input. It has
// to run after the upstream translators have their nodes, because a missing upstream node is
// passed over without an error. The first real error stops the loop.
Result<void> VlmGraphNodeBase::ConnectConverterNodes(NodeMaterial& material)
{
  for (auto& [id, converter] : _converters)
  {
    const GraphNode source = material.GetNodeAtPath(converter.sourcePath);
    Result<void> set = SetVlmNodeInputs(converter.node, material, InputParameter::Port(source), VLM_MATERIAL_INPUT_COLOR);
    if (!set)
      return set;
  }
  return OK();
}

// The first argument is the destination and the second the source, and swapping them changes the
// answer: a FLOAT source into a BOOL port needs a converter, a BOOL source into a FLOAT port does
// not. Types that cannot be read, or that are the same object, need none.
bool VlmGraphNodeBase::NeedsConversion(const GraphNode& port, const GraphNode& source)
{
  Result<const DataType*> destination = GetPortDataType(port);
  Result<const DataType*> from = GetPortDataType(source);
  if (!destination || !from || destination.GetValue() == from.GetValue())
    return false;
  return GroupNeedsConversion(GroupOf(TypeOf(from.GetValue())), GroupOf(TypeOf(destination.GetValue())));
}

vlm_material_node VlmGraphNodeBase::GetConverterNode(Id portId) const
{
  auto it = _converters.find(portId);
  return it == _converters.end() ? nullptr : it->second.node;
}

const InputParameter& VlmGraphNodeBase::GetParameter(Id portId) const
{
  // One shared empty parameter lets an unknown id be answered by reference, without adding an
  // entry to the map.
  static const InputParameter empty;
  auto it = _inputParameters.find(portId);
  return it == _inputParameters.end() ? empty : it->second;
}

// Records where the port's value comes from, and the first case that fits wins. A connected source
// without a constant gives a converter handle or the upstream port; a constant is recorded next,
// even for a connected source; otherwise a zero of the source's type is used, and black when there
// is no type.
Result<void> VlmGraphNodeBase::SetInputParameter(const GraphNode& port, const GraphNode& source, bool connected,
                                                 MaterialContext& context, NodeMaterial& material)
{
  (void)material;
  const Id key = port.GetId();
  Data constant;
  if (source.IsValid())
  {
    Result<Data> read = source.GetAttribute(Id(NODE_ATTRIBUTE_CONSTANT));
    if (!read)
      return read.GetError();
    constant = read.GetValue();
  }
  try
  {
    if (source.IsValid() && connected && constant.IsEmpty())
    {
      if (NeedsConversion(port, source))
      {
        auto it = _converters.find(key);
        // An existing converter is reused, so translating the port again creates no second node
        // and only updates the path that ConnectConverterNodes will resolve.
        if (it == _converters.end() || !it->second.node)
        {
          vlm_material_node node = nullptr;
          GLINTWORK_VLM_CHECK(vlmMaterialSystemCreateNode(context._materialSystem, VLM_MATERIAL_NODE_BREVIX_IMPLICITCONVERSION, &node));
          it = _converters.insert_or_assign(key, Converter{source.GetPath(), node}).first;
        }
        else
        {
          it->second.sourcePath = source.GetPath();
        }
        // Set on reuse too, since the new source may have another type. Passed as a Float32
        // constant, a code of 3 reaches the input as (3, 3, 3, 1).
        const UInt32 code = ClassifyPortTypePair(port, source);
        Result<void> set = SetVlmNodeInputs(it->second.node, material, InputParameter::Constant(Data(static_cast<Float32>(code))), 50);
        if (!set)
          return set;
        _inputParameters[key] = InputParameter::Handle(it->second.node);
        return OK();
      }
      // The port now takes its source directly, so a converter from an earlier call is removed;
      // otherwise ConnectConverterNodes would go on linking it to its old source path.
      auto it = _converters.find(key);
      if (it != _converters.end())
      {
        if (it->second.node)
          (void)vlmObjectDelete(it->second.node);
        _converters.erase(it);
      }
      _inputParameters[key] = InputParameter::Port(source);
      return OK();
    }
    if (!constant.IsEmpty())
    {
      Result<Data> templateParameter = source.GetAttribute(Id(NODE_ATTRIBUTE_TEMPLATEPARAMETER));
      if (!templateParameter)
        return templateParameter.GetError();
      // A flag that holds no Bool counts as not set. For a template parameter the argument
      // replaces the constant, and the constant stands in while the argument is empty.
      Result<Bool> isTemplate = templateParameter.GetValue().Get<Bool>();
      if (isTemplate && isTemplate.GetValue())
      {
        Result<Data> argument = source.GetAttribute(Id("templateargument"));
        if (!argument)
          return argument.GetError();
        _inputParameters[key] = InputParameter::Constant(argument.GetValue().IsEmpty() ? constant : argument.GetValue());
        return OK();
      }
      _inputParameters[key] = InputParameter::Constant(constant);
      return OK();
    }
    // Reached when there is no constant and no usable connection. The zero takes the source's own
    // type, so SetVlmNodeInputs later picks the same setter as it would for a real value of that
    // type.
    Result<const DataType*> type = source.IsValid() ? GetPortDataType(source) : Result<const DataType*>(nullptr);
    if (type && type.GetValue())
    {
      Data value;
      const DataType* t = type.GetValue();
      switch (t->GetKind())
      {
        case DataKind::BOOL: value = Data(false); break;
        case DataKind::INT32: value = Data(Int32(0)); break;
        case DataKind::INT64: value = Data(Int64(0)); break;
        case DataKind::UINT32: value = Data(UInt32(0)); break;
        case DataKind::UINT64: value = Data(UInt64(0)); break;
        case DataKind::FLOAT32: value = Data(Float32(0)); break;
        case DataKind::FLOAT64: value = Data(Float64(0)); break;
        case DataKind::ID: value = Data(Id()); break;
        case DataKind::STRING: value = Data(String()); break;
        case DataKind::VECTOR:
        {
          Result<Data> v = Data::MakeVector(t, Vec4{});
          if (v)
            value = v.GetValue();
          break;
        }
        // A type without a case leaves value empty; it is then recorded as EMPTY and no VLM input
        // is set for it. The same happens when the zero vector cannot be made.
        default: break;
      }
      _inputParameters[key] = InputParameter::Constant(value);
      return OK();
    }
    Result<Data> black = MakeColor3Data(Vec3{});
    if (!black)
      return black.GetError();
    _inputParameters[key] = InputParameter::Constant(black.GetValue());
    return OK();
  }
  catch (const std::bad_alloc&)
  {
    return OutOfMemoryError(BREVIX_SOURCE_POS);
  }
}

// Keeps an existing main node whatever type is asked for, so the node must be deleted first to
// change its type.
Result<void> VlmGraphNodeBase::CreateVlmMaterialNode(MaterialContext& context, vlm_uint type)
{
  if (_mainNode)
    return OK();
  GLINTWORK_VLM_CHECK(vlmMaterialSystemCreateNode(context._materialSystem, type, &_mainNode));
  // A null handle is treated as an error even when the create call reported success, because the
  // main node is what SetRootVlmNodeInput writes to.
  if (!_mainNode)
    return UnknownError(BREVIX_SOURCE_POS, "Could not create VLM node");
  return OK();
}

// A filled slot is left alone, including its type and name. The name is given only on creation,
// and a null name skips that step.
Result<void> VlmGraphNodeBase::CreateNamedVlmMaterialNode(MaterialContext& context, vlm_material_node& slot, vlm_uint type,
                                                          const char* name)
{
  if (slot)
    return OK();
  GLINTWORK_VLM_CHECK(vlmMaterialSystemCreateNode(context._materialSystem, type, &slot));
  if (name && slot)
    GLINTWORK_VLM_CHECK(vlmObjectSetName(slot, name));
  return OK();
}

Result<void> VlmGraphNodeBase::SetRootVlmNodeInput(NodeMaterial& material, const InputParameter& value, vlm_uint key)
{
  return SetVlmNodeInputs(_mainNode, material, value, key);
}

// Applies one recorded parameter to one input of a VLM node. EMPTY, an invalid port and an
// upstream without a VLM node all return OK and leave the input untouched, so success does not
// mean that the input was set.
Result<void> VlmGraphNodeBase::SetVlmNodeInputs(vlm_material_node node, NodeMaterial& material,
                                                const InputParameter& value, vlm_uint key)
{
  auto F = [&](Float64 x, Float64 y, Float64 z, Float64 w) -> Result<void> {
    GLINTWORK_VLM_CHECK(vlmMaterialNodeSetInputFByKey(node, key, static_cast<vlm_float>(x), static_cast<vlm_float>(y),
                                                      static_cast<vlm_float>(z), static_cast<vlm_float>(w)));
    return OK();
  };
  switch (value.kind)
  {
    case InputParameter::Kind::EMPTY: return OK();
    case InputParameter::Kind::HANDLE:
      GLINTWORK_VLM_CHECK(vlmMaterialNodeSetInputNByKey(node, key, value.handle));
      return OK();
    case InputParameter::Kind::PORT:
    {
      if (!value.port.IsValid())
        return OK();
      Result<GraphNode> owner = value.port.GetOwnerNode();
      if (!owner)
        return owner.GetError();
      // The upstream translator is asked by port, which lets it answer a different node for each
      // of its outputs. It must have built that node already, or the link is left out.
      VlmGraphNodeRef translator = material.FindTranslator(owner.GetValue());
      vlm_material_node upstream = translator ? translator->GetVLMNode(value.port) : nullptr;
      if (upstream)
        GLINTWORK_VLM_CHECK(vlmMaterialNodeSetInputNByKey(node, key, upstream));
      return OK();
    }
    case InputParameter::Kind::CONSTANT: break;
  }
  const Data& v = value.value;
  const ValueType type = TypeOf(v.GetType());
  auto vec = [&]() {
    Result<Vec4> c = v.GetVector();
    // A vector that cannot be read counts as all zeros instead of failing the whole translation.
    return c ? c.GetValue() : Vec4{};
  };
  switch (type)
  {
    case ValueType::COL3: { const Vec4 c = vec(); return F(c[0], c[1], c[2], 1); }
    case ValueType::COL4: { const Vec4 c = vec(); return F(c[0], c[1], c[2], c[3]); }
    // The pair is repeated to fill four components: (0.25, 0.5) is sent as (0.25, 0.5, 0.25, 0.5).
    // Three-component values get 1 as the fourth component instead.
    case ValueType::VEC2: { const Vec4 c = vec(); return F(c[0], c[1], c[0], c[1]); }
    case ValueType::VEC3: { const Vec4 c = vec(); return F(c[0], c[1], c[2], 1); }
    case ValueType::VEC4_32: { const Vec4 c = vec(); return F(c[0], c[1], c[2], c[3]); }
    // A scalar fills the first three components with 1 as the fourth, so 0.5 is sent as (0.5, 0.5,
    // 0.5, 1).
    case ValueType::FLOAT64: { const Float64 f = v.Get<Float64>() ? v.Get<Float64>().GetValue() : 0.0; return F(f, f, f, 1); }
    case ValueType::FLOAT32: { const Float64 f = v.Get<Float32>() ? v.Get<Float32>().GetValue() : 0.0f; return F(f, f, f, 1); }
    case ValueType::INT64:
    {
      // Goes through Float32, so large values are rounded: 16777217 arrives as 16777216. The
      // 32-bit integers below use the unsigned setter instead and avoid that rounding.
      const Float64 f = static_cast<Float32>(v.Get<Int64>() ? v.Get<Int64>().GetValue() : 0);
      return F(f, f, f, 1);
    }
    case ValueType::INT32:
      // The unsigned cast makes a negative value wrap around to a large one.
      GLINTWORK_VLM_CHECK(vlmMaterialNodeSetInputUByKey(node, key, static_cast<vlm_uint>(v.Get<Int32>() ? v.Get<Int32>().GetValue() : 0)));
      return OK();
    case ValueType::UINT32:
      GLINTWORK_VLM_CHECK(vlmMaterialNodeSetInputUByKey(node, key, v.Get<UInt32>() ? v.Get<UInt32>().GetValue() : 0u));
      return OK();
    case ValueType::BOOL:
    {
      const Float64 f = v.Get<Bool>() && v.Get<Bool>().GetValue() ? 1.0 : 0.0;
      return F(f, f, f, 1);
    }
    default: break;
  }
  if (v.GetType() && v.GetType()->GetKind() == DataKind::POINTER)
  {
    // The cast cannot check its target, so a pointer constant must hold a vlm_material_node. A
    // pointer that cannot be read is passed on as null.
    Result<void*> pointer = v.Get<void*>();
    GLINTWORK_VLM_CHECK(vlmMaterialNodeSetInputNByKey(node, key, static_cast<vlm_material_node>(pointer ? pointer.GetValue() : nullptr)));
  }
  return OK();
}

// Looks up the upstream node as the PORT case above does, but returns it instead of linking it.
// Null covers an invalid port, an owner that cannot be read, a missing translator and a translator
// without a node for this port.
vlm_material_node VlmGraphNodeBase::GetConnectedVlmNode(const GraphNode& port, NodeMaterial& material)
{
  if (!port.IsValid())
    return nullptr;
  Result<GraphNode> owner = port.GetOwnerNode();
  if (!owner)
    return nullptr;
  VlmGraphNodeRef translator = material.FindTranslator(owner.GetValue());
  return translator ? translator->GetVLMNode(port) : nullptr;
}

// Finds the port by id on this translator's own node and leaves the test to the static overload. A
// missing port list or port also sets the current error, so false can mean a failed lookup; an
// unresolved node or a bad direction answers false without setting one here.
bool VlmGraphNodeBase::IsPortConnected(Id portId, NodeMaterial& material, Int32 direction)
{
  const GraphNode node = material.GetNodeAtPath(_nodePath);
  if (!node.IsValid())
    return false;
  if (direction != PORT_DIR_INPUT && direction != PORT_DIR_OUTPUT)
    return false;
  const bool outputs = direction == PORT_DIR_OUTPUT;
  Result<GraphNode> list = outputs ? node.GetOutputs() : node.GetInputs();
  if (!list || !list.GetValue().IsValid())
  {
    SetCurrentError(IllegalStateError(BREVIX_SOURCE_POS, outputs ? "Condition outputs.IsValid() not fulfilled. "
                                                                 : "Condition inputs.IsValid() not fulfilled. "));
    return false;
  }
  Result<GraphNode> port = list.GetValue().FindChild(portId);
  if (!port || !port.GetValue().IsValid())
  {
    SetCurrentError(IllegalStateError(BREVIX_SOURCE_POS, outputs ? "Condition outputPort.IsValid() not fulfilled. "
                                                                 : "Condition inputPort.IsValid() not fulfilled. "));
    return false;
  }
  return VlmGraphNodeInterface::IsPortConnected(port.GetValue(), direction);
}

// Prefers the output flagged as preview port and falls back to the first output. Without outputs
// the answer is an empty node.
GraphNode VlmGraphNodeBase::GetPreviewPort(NodeMaterial& material)
{
  const GraphNode node = material.GetNodeAtPath(_nodePath);
  if (!node.IsValid())
    return {};
  Result<GraphNode> outputs = node.GetOutputs();
  if (!outputs || !outputs.GetValue().IsValid())
    return {};
  GraphNode preview, first;
  (void)outputs.GetValue().GetChildren(
    [&](const GraphNode& port) -> Result<bool> {
      if (!first.IsValid())
        first = port;
      Result<Data> flag = port.GetAttribute(Id(NODE_ATTRIBUTE_ISPREVIEWPORT));
      if (flag && flag.GetValue().Get<Bool>() && flag.GetValue().Get<Bool>().GetValue())
      {
        preview = port;
        // Returning false ends the walk at the first flagged port. The walk's own result can be
        // ignored because the captured nodes carry the answer.
        return false;
      }
      return true;
    },
    NODE_KIND_OUTPORT);
  return preview.IsValid() ? preview : first;
}

// Answers the root node of the translator that feeds the UV input, or the material's shared UV
// node when the parameter is not a valid port or its owner has no translator. An owner that cannot
// be read is logged and gives null, without falling back to the shared node.
vlm_material_node VlmGraphNodeBase::GetUvVlmNode(NodeMaterial& material, Id portId)
{
  const InputParameter& parameter = GetParameter(portId);
  if (parameter.kind == InputParameter::Kind::PORT && parameter.port.IsValid())
  {
    Result<GraphNode> owner = parameter.port.GetOwnerNode();
    if (!owner)
    {
      LogMessage(FormatString("Could not get UV node for ID @ so it will be ignored", portId.GetString()), 0);
      return nullptr;
    }
    VlmGraphNodeRef translator = material.FindTranslator(owner.GetValue());
    if (translator && owner.GetValue().IsValid())
      return translator->GetVlmRootNode();
  }
  return material.GetPerMaterialData()._uvNode;
}

// Compares the host's solo path with this translator's node. The path is resolved to its owner
// node first, so a solo path that names a port of the node matches as well. A missing host
// material, graph or solo path answers false.
bool VlmGraphNodeBase::IsSoloNode(NodeMaterial& material)
{
  BaseMaterial* host = material.GetBaseMaterial();
  if (!host || !host->HasNodeGraph(ids::NODESPACE))
    return false;
  const String solo = host->GetNodeSoloPath(ids::NODESPACE);
  if (solo.empty())
    return false;
  const GraphNode element = material.GetNodeAtPath(solo);
  if (!element.IsValid())
    return false;
  Result<GraphNode> owner = element.GetOwnerNode();
  return owner && owner.GetValue().GetPath() == _nodePath;
}

}  // namespace brevix::glintwork
