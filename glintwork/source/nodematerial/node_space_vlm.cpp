/*
 * Supplies the host with a node space: the templates and variants its node system accepts, the
 * data describing the space, the start graph of a material and the handling of preview requests.
 * RegisterVlmNodeSpace registers the description database, lets VlmNodeSpace::Init complete the
 * base space data and then registers the space under a mutex. That data carries pointers to the
 * node-system class and to two delegates, which lead to CreateDefaultMaterialGraph and
 * ConfigurePreviewImageRequest. For gradient intents the latter relies on FindGradientPreviewPort,
 * which follows the wires from the requested subject to the gradient node.
 */
#include "node_space_vlm.h"

#include "nodematerial/ids.h"
#include "nodematerial/vlmgraphnode.h"
#include "nodematerial/previews/previewprovider.h"
#include "nodematerial/previews/viewportexporter.h"

#include <set>

namespace brevix::glintwork
{

namespace
{
const Id NODESPACE_DATABASE{"brevix.glintwork.nodespace"};
const Id PREVIEW_PROVIDER_ROUNDROBIN{"brevix.glintwork.previewprovider.roundrobin"};
const Id INTENT_GRADIENTBAR{"brevix.nodes.previewimagerequest.intent_gradientbar"};
const Id INTENT_GRADIENTAVERAGE{"brevix.nodes.previewimagerequest.intent_gradientaverage"};
constexpr Int64 FINAL_FRAME_RENDERER = 1037639;

const Id CORE_BLEND{"brevix.node.blend"};
const Id MIX_TEMPLATE{"brevix.glintwork.node.mix"};
const Id CORE_ROUND{"brevix.node.round"};
const Id ROUND_EVEN{"roundeven"};
const Id ROUND{"round"};
const Id COLOR_WITH_ALPHA{"brevix.parametrictype.col<4,float>"};
const Id COLOR_WITHOUT_ALPHA{"brevix.parametrictype.col<3,float>"};
const Id ACCEPTED_VOLUME_TEMPLATE{"volume_3627604be83e4982b3f13f3f0cafeaf1"};

// The delegates the space data points at; they live as long as the module.
const CreateMaterialGraphFunc s_createMaterialGraph = [](NodeGraph& graph) { return CreateDefaultMaterialGraph(graph); };
const ConfigurePreviewImageRequestFunc s_configurePreview = [](DataDictionary& request) {
  return ConfigurePreviewImageRequest(request);
};

// Guards s_registration, which both RegisterVlmNodeSpace and UnregisterVlmNodeSpace release and
// replace.
std::mutex s_registrationMutex;
NodeSpaceRegistration s_registration;

Result<bool> IsPreviewPort(const GraphNode& port)
{
  Result<Data> value = port.GetAttribute(Id(NODE_ATTRIBUTE_ISPREVIEWPORT));
  if (!value)
    return value.GetError();
  // An empty attribute means the port is not marked, which is an ordinary answer; a failed read or
  // a value that cannot be read as Bool is an error.
  if (value.GetValue().IsEmpty())
    return false;
  Result<Bool> flag = value.GetValue().Get<Bool>();
  if (!flag)
    return flag.GetError();
  return flag.GetValue();
}
}  // namespace

Id GetVlmNodeSpaceId() { return ids::NODESPACE; }

NodeSystemClassRef GetVlmNodeSystemClass()
{
  // Created on the first call and shared by all later ones. The identity matters: the support test
  // of the node templates compares the address of this object, so a second instance would not be
  // recognised.
  static const NodeSystemClassRef s_class = std::make_shared<const VlmNodeSystemClass>();
  return s_class;
}

Result<Data> MakeDataList(const std::vector<Data>& values)
{
  // Keys are the decimal positions, so {a, b, c} becomes "0" = a, "1" = b, "2" = c. An empty
  // vector gives an empty dictionary, not an error.
  DataDictionary list;
  for (size_t i = 0; i < values.size(); ++i)
  {
    Result<void> set = list.Set(Id(std::to_string(i)), values[i]);
    if (!set)
      return set.GetError();
  }
  return Data(list);
}

// ---------------------------------------------------------------------------------------------
// Node-system class
// ---------------------------------------------------------------------------------------------

Result<bool> VlmNodeSystemClass::SupportsTemplate(Id templateId) const
{
  // A template with a registered translator is accepted first, then the two fixed exceptions;
  // everything else is left to the base class.
  if (GraphNodeRegistry().Find(VlmGraphNodeInterface::GetVlmGraphNodeId(templateId)))
    return true;
  if (templateId == ACCEPTED_VOLUME_TEMPLATE || templateId == CORE_BLEND)
    return true;
  return NodeSystemClassInterface::SupportsTemplate(templateId);
}

Result<bool> VlmNodeSystemClass::SupportsVariant(Id templateId, Id variant) const
{
  // Each variant refused here needs a counterpart in GetVariantReplacement, so the two methods
  // have to change together. "roundeven" is refused for the round node alone, the four-component
  // colour for every template.
  if (templateId == CORE_ROUND && variant == ROUND_EVEN)
    return false;
  return variant != COLOR_WITH_ALPHA;
}

Result<Id> VlmNodeSystemClass::GetVariantReplacement(Id templateId, Id variant) const
{
  // For the round node "roundeven" gives "round"; for any template col<4,float> gives
  // col<3,float>, dropping the alpha. An empty Id means that no replacement is offered.
  if (templateId == CORE_ROUND && variant == ROUND_EVEN)
    return ROUND;
  if (variant == COLOR_WITH_ALPHA)
    return COLOR_WITHOUT_ALPHA;
  return Id();
}

Result<void> VlmNodeSystemClass::InstantiateTemplate(NodeGraph& graph, const GraphNode& node) const
{
  // The base class does its part first; the translator or the blend rebuild then works on its
  // result.
  Result<void> base = NodeSystemClassInterface::InstantiateTemplate(graph, node);
  if (!base)
    return base;
  Result<Id> templateId = GetNodeAssetId(node);
  if (!templateId)
    return templateId.GetError();
  // A translator takes precedence over the blend rule below: if one exists for the blend node, the
  // rebuild as a mix node is not reached, even when the translator has no instantiate step of its
  // own.
  VlmGraphNodeRef translator = VlmGraphNodeInterface::CreateVlmGraphNodeFromID(templateId.GetValue());
  if (translator)
    return translator->HasInstantiateImpl() ? translator->InstantiateImpl(node) : OK();
  // A blend node nothing translates is built as the renderer's mix node, the blend's system as reference.
  if (templateId.GetValue() == CORE_BLEND)
    return graph.RebuildNode(node, MIX_TEMPLATE);
  return OK();
}

// ---------------------------------------------------------------------------------------------
// Node space
// ---------------------------------------------------------------------------------------------

Result<void> VlmNodeSpace::Init(DataDictionary spaceData)
{
  _nodeSystemClass = GetVlmNodeSystemClass();
  if (!_nodeSystemClass)
    return IllegalStateError(BREVIX_SOURCE_POS, "Node system class " + ids::NODESYSTEMCLASS.GetString() + " not found");

  // Wraps each Id in a Data so that id lists can go through MakeDataList.
  auto idList = [](std::vector<Id> ids) {
    std::vector<Data> values(ids.begin(), ids.end());
    return MakeDataList(values);
  };
  Result<Data> endIds = idList({ids::NODE_MATERIALEND});
  if (!endIds)
    return endIds.GetError();
  Result<Data> previewIds = idList({ids::NODE_UBER, ids::NODE_VOLUME_HOMOGENOUS, ids::NODE_MATERIAL_ADD,
                                    ids::NODE_MATERIAL_MIX, ids::NODE_MATERIALEND});
  if (!previewIds)
    return previewIds.GetError();
  Result<Data> renderers = MakeDataList({Data(FINAL_FRAME_RENDERER)});
  if (!renderers)
    return renderers.GetError();
  DataDictionary imagePorts;
  // Maps a short role to the full port id, for example "sequence.framestart" to the image node's
  // id followed by ".sequence.framestart".
  for (const char* role : {"result", "url", "sequence.framestart", "sequence.frameend"})
  {
    Result<void> set = imagePorts.Set(Id(role), Data(Id(ids::NODE_IMAGE.GetString() + "." + role)));
    if (!set)
      return set;
  }
  Result<Data> bundles = idList({VIEWPORT_MATERIAL_BUNDLE});
  if (!bundles)
    return bundles.GetError();

  // The delegates and the node-system class go in as raw addresses. For the class it is the
  // address of the member _nodeSystemClass, so this space object must stay alive as long as anyone
  // reads the entry. The const_casts merely fit the pointer type: the delegates are const objects
  // and must not be written through these pointers.
  const std::pair<const char*, Data> entries[] = {
    {NODESPACE_CREATEMATERIALGRAPHFUNC, Data(const_cast<CreateMaterialGraphFunc*>(&s_createMaterialGraph))},
    {NODESPACE_CONFIGUREPREVIEWIMAGEREQUESTFUNC,
     Data(const_cast<ConfigurePreviewImageRequestFunc*>(&s_configurePreview))},
    {NODESPACE_MATERIALENDNODEIDS, endIds.GetValue()},
    {NODESPACE_MATERIALPREVIEWIDS, previewIds.GetValue()},
    {NODESPACE_RENDERERS, renderers.GetValue()},
    {NODESPACE_NODESYSTEMCLASS, Data(static_cast<void*>(&_nodeSystemClass))},
    {NODESPACE_IMAGENODEASSETID, Data(ids::NODE_IMAGE)},
    {NODESPACE_IMAGENODEPORTS, Data(imagePorts)},
    {NODESPACE_MATERIALEXCHANGEBUNDLEIDS, bundles.GetValue()},
    {NODESPACE_MATERIALEXCHANGECLASS, Data(GetViewportMaterialClass().GetId())},
  };
  for (const auto& [key, value] : entries)
  {
    Result<void> set = spaceData.Set(Id(key), value);
    if (!set)
      return set;
  }
  // Comes last because the dictionary is moved into the base class, which has to see the finished
  // set of keys.
  return NodeSpaceInterface::Init(std::move(spaceData));
}

Result<void> RegisterVlmNodeSpace(const Url& folder)
{
  if (folder.IsEmpty())
    return IllegalStateError(BREVIX_SOURCE_POS, "The module folder is unknown");
  // The database stays registered once made (the host keeps it for the process).
  if (!IsDescriptionDatabaseRegistered(NODESPACE_DATABASE))
  {
    Result<void> database = RegisterDescriptionDatabase(NODESPACE_DATABASE, folder);
    if (!database)
      return database;
  }
  DataDictionary spaceData = GetBaseSpaceData(ids::NODESPACE);
  auto space = std::make_shared<VlmNodeSpace>();
  Result<void> init = space->Init(std::move(spaceData));
  if (!init)
    return init;
  // Init has already succeeded here, so an Init error leaves an earlier registration untouched.
  // The earlier one is released before the new call because both use the same node space id.
  std::lock_guard<std::mutex> lock(s_registrationMutex);
  s_registration.Release();
  Result<NodeSpaceRegistration> registered = RegisterMaterialNodeSpace(ids::NODESPACE, space);
  if (!registered)
    return registered.GetError();
  s_registration = registered.GetValue();
  return OK();
}

void UnregisterVlmNodeSpace()
{
  std::lock_guard<std::mutex> lock(s_registrationMutex);
  s_registration.Release();
  // Returns to the default-constructed state that RegisterVlmNodeSpace also meets on its first
  // run, so the space can be registered again later.
  s_registration = NodeSpaceRegistration();
}

Result<void> CreateDefaultMaterialGraph(NodeGraph& graph)
{
  if (!graph.IsValid())
    return IllegalArgumentError(BREVIX_SOURCE_POS, "Null reference: no graph");
  Result<GraphNode> end = graph.AddNode(Id("material"), ids::NODE_MATERIALEND);
  if (!end)
    return end.GetError();
  Result<GraphNode> uber = graph.AddNode(Id("uber"), ids::NODE_UBER);
  if (!uber)
    return uber.GetError();
  // The port "result" is looked up below the outputs by its short name, whereas the end node's
  // surface port further down needs its full id.
  Result<GraphNode> outputs = uber.GetValue().GetOutputs();
  if (!outputs)
    return outputs.GetError();
  Result<GraphNode> result = outputs.GetValue().FindChild(Id("result"));
  if (!result)
    return result.GetError();
  Result<GraphNode> inputs = end.GetValue().GetInputs();
  if (!inputs)
    return inputs.GetError();
  Result<GraphNode> surface = inputs.GetValue().FindChild(Id("brevix.glintwork.node.materialend.surface"));
  if (!surface)
    return surface.GetError();
  // The wire runs from the uber node's output to the end node's input, so the new material shows
  // the uber surface at once.
  return result.GetValue().Connect(surface.GetValue(), WIRES_NORMAL);
}

Result<void> ConfigurePreviewImageRequest(DataDictionary& request)
{
  // Set before the intent is examined, so requests that are not about gradients get this provider
  // too.
  Result<void> provider = request.Set(Id(PREVIEWREQUEST_PROVIDER), Data(PREVIEW_PROVIDER_ROUNDROBIN));
  if (!provider)
    return provider;
  // Stands in when the request names no intent; an intent that is present but cannot be read as an
  // Id is an error.
  Id intent(PREVIEWREQUEST_INTENT_NODE2D);
  if (const Data* value = request.Get(Id(PREVIEWREQUEST_INTENT)))
  {
    Result<Id> read = value->Get<Id>();
    if (!read)
      return read.GetError();
    intent = read.GetValue();
  }
  if (intent != INTENT_GRADIENTBAR && intent != INTENT_GRADIENTAVERAGE)
    return OK();

  // The subject is a path in the graph the request carries.
  GraphNode subject;
  const NodeGraph graph = GetRequestGraph(request, Id(PREVIEWREQUEST_GRAPH));
  // A missing subject, an invalid graph or a path that leads to no node leaves the subject
  // default-constructed, and FindGradientPreviewPort then answers with its invalid-node error.
  if (const Data* value = request.Get(Id(PREVIEWREQUEST_SUBJECT)); value && graph.IsValid())
  {
    Result<String> path = value->Get<String>();
    if (!path)
      return path.GetError();
    Result<GraphNode> found = graph.GetNode(path.GetValue());
    if (found)
      subject = found.GetValue();
  }
  Result<GraphNode> port = FindGradientPreviewPort(subject, ids::NODE_GRADIENT);
  if (!port)
    return port.GetError();
  // Overwrites the requested subject with the path of the port found, so the preview is made for
  // the gradient and not for the element first asked about.
  Result<void> set = request.Set(Id(PREVIEWREQUEST_SUBJECT), Data(port.GetValue().GetPath()));
  if (!set)
    return set;
  // An average is a single colour, so one pixel is enough; the gradient bar keeps the size already
  // in the request.
  if (intent == INTENT_GRADIENTAVERAGE)
  {
    Result<Data> size = MakePreviewSize(1, 1);
    if (!size)
      return size.GetError();
    return request.Set(Id(PREVIEWREQUEST_TEXTURESIZE), size.GetValue());
  }
  return OK();
}

Result<GraphNode> FindGradientPreviewPort(const GraphNode& subject, Id wanted)
{
  if (!subject.IsValid())
    return IllegalArgumentError(BREVIX_SOURCE_POS, "Invalid node");

  // The host's graphs refuse wires that close a cycle; the walk still stops at a node met before,
  // so a graph from elsewhere cannot hold it in a loop.
  // The host's graph answers asset ids and outgoing connections for nodes; a port reached over a
  // connection stands for the node it belongs to.
  auto nodeOf = [](const GraphNode& element) -> Result<GraphNode> {
    if (element.GetKind() == NODE_KIND_NODE)
      return element;
    return element.GetOwnerNode();
  };
  Result<GraphNode> start = nodeOf(subject);
  if (!start)
    return start.GetError();
  GraphNode current = start.GetValue();
  // Holds the start node from the outset, so a chain A to B to A is caught: B is inserted, then
  // the second A is refused and the walk ends with the cycle error.
  std::set<NodePath> visited{current.GetPath()};
  for (;;)
  {
    Result<Id> assetId = GetNodeAssetId(current);
    if (!assetId)
      return assetId.GetError();
    if (assetId.GetValue() == wanted)
      break;
    GraphNode next = current;
    bool stopped = false;
    // Returning false ends the enumeration after the first connection, so further branches are not
    // explored. The flag tells a node with a connection from one without, since next starts out as
    // current.
    Result<void> walked = current.GetConnections(
      PORT_DIR_OUTPUT,
      [&](const GraphNode& connected) -> Result<bool> {
        next = connected;
        stopped = true;
        return false;
      },
      WIRES_FILTER_ALL);
    if (!walked)
      return walked.GetError();
    if (!stopped)
    {
      // Goes back to the original subject, not to the last node of the chain, so the preview still
      // shows what was asked for.
      current = subject;
      BREVIX_DIAGNOSTIC_OUTPUT("Unable to find the real gradient for preview.");
      break;
    }
    Result<GraphNode> nextNode = nodeOf(next);
    if (!nextNode)
      return nextNode.GetError();
    // Checked before the visited set, which already contains current: a wire back into the same
    // node ends the walk with that node.
    if (nextNode.GetValue() == current)
      break;
    if (!visited.insert(nextNode.GetValue().GetPath()).second)
      return IllegalStateError(BREVIX_SOURCE_POS, "The connections from " + subject.GetPath() +
                                                    " run in a cycle without reaching " + wanted.GetString());
    current = nextNode.GetValue();
  }

  // After the fallback current can be a port again, so the owning node is asked for before its
  // outputs are read.
  Result<GraphNode> node = current.GetOwnerNode();
  if (!node)
    return node.GetError();
  Result<GraphNode> outputs = node.GetValue().GetOutputs();
  if (!outputs)
    return outputs.GetError();
  GraphNode previewPort;
  GraphNode firstOutput;
  // A marked port wins and ends the enumeration; until then the first output port is remembered.
  // With outputs a, b and c, a mark on b gives b, and no mark at all gives a.
  Result<void> children = outputs.GetValue().GetChildren(
    [&](const GraphNode& child) -> Result<bool> {
      if (!child.IsValid() || child.GetKind() != NODE_KIND_OUTPORT)
        return true;
      Result<bool> preview = IsPreviewPort(child);
      if (!preview)
        return preview.GetError();
      if (preview.GetValue())
      {
        previewPort = child;
        return false;
      }
      if (!firstOutput.IsValid())
        firstOutput = child;
      return true;
    },
    NODE_KIND_ALL_MASK);
  if (!children)
    return children.GetError();
  return previewPort.IsValid() ? previewPort : firstOutput;
}

}  // namespace brevix::glintwork
