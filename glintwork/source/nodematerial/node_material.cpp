/*
 * Turns a material's node graph into connected VLM material nodes and keeps them in step with
 * edits. Update reads the graph's changes since the last stamp, sorts them into single updates and
 * full passes, and walks upstream from the material end node with one translator per node path.
 * The translators then update and connect their nodes, and ResolveRoot takes surface, alpha,
 * volume and displacement from the end node. An override path may replace these outputs, after
 * which translators whose nodes left the graph are cleaned up. The static services at the end work
 * on a temporary material or on a single node.
 */
#include "nodematerial/node_material.h"

#include "nodematerial/ids.h"
#include "nodematerial/vlmnodes/vlm_nodes.h"
#include "utility.h"

#include <new>

namespace brevix::glintwork
{

namespace
{

// Goes by the translator's class, not by the node's asset id. An empty reference gives false,
// since dynamic_cast of a null pointer is null.
bool IsUberTranslator(const VlmGraphNodeRef& translator)
{
  return dynamic_cast<const VlmUberSurfaceNode*>(translator.get()) != nullptr;
}
}  // namespace

// Without a material no graph is fetched, which is why the other methods test _graph.IsValid()
// before they use it.
NodeMaterial::NodeMaterial(SceneEditContext* context, BaseMaterial* material, SceneTranslationInfo* owner)
  : MaterialBase(context, material, owner)
{
  if (material)
    _graph = GetMaterialNodeGraph(*material, ids::NODESPACE);
}

// Serves a bare graph with no host material behind it, as IsOutputPortAffected needs.
NodeMaterial::NodeMaterial(SceneEditContext* context, const NodeGraph& graph)
  : MaterialBase(context, nullptr, nullptr), _graph(graph)
{
}

NodeMaterial::~NodeMaterial()
{
  // The observer only holds a weak reference to the state it writes, so a notification that still
  // arrives after a failed removal finds nothing.
  if (_observedGraph.IsValid() && _observerHandle)
    (void)_observedGraph.RemoveObserver(_observerHandle);
  // Cleanup has to run before the map is cleared: dropping a reference is not the same as telling
  // the translator to release what it holds.
  for (auto& [path, translator] : _translators)
    if (translator)
      (void)translator->Cleanup();
  // ApplyOverrideRoot creates these two helper nodes on demand. They belong to this object and to
  // no translator, so they are deleted here; a null handle means that no override needed one.
  for (vlm_material_node node : {_passthroughNode, _transparentNode})
    if (node)
      (void)vlmObjectDelete(node);
  _translators.clear();
  _endNodeTranslator.reset();
}

// May be called again: the previous observer is removed before a new one is added. A graph without
// an end node is accepted here, because Update searches again.
Result<void> NodeMaterial::Initialize()
{
  if (!_graph.IsValid())
    return OK();
  (void)FindEndNode();
  if (_observedGraph.IsValid() && _observerHandle)
    (void)_observedGraph.RemoveObserver(_observerHandle);
  std::weak_ptr<ObserverState> weak = _observerState;
  // The notification just sets a flag and translates nothing itself. The lambda captures the weak
  // state and not this object, so it does not keep the material alive.
  _observerHandle = _graph.AddObserver([weak](const NodeGraph&) {
    if (std::shared_ptr<ObserverState> state = weak.lock())
      if (!state->isPreview.load())
        state->graphChanged.store(true);
  });
  _observedGraph = _graph;
  return OK();
}

// The pointer refers to a member: it is valid as long as this material lives, and the handle
// behind it can change with later updates. The stamp lets a caller notice a changed displacement
// even when the handle stays the same.
const vlm_material_node* NodeMaterial::GetDisplacementMaterial(UInt64& changeStamp) const
{
  changeStamp = _displacementStamp;
  return &_displacementNode;
}

// Returns false, with the arguments untouched, if there is no end node or nothing feeds its
// displacement. With height 2 and strength 0.5, x is 1: "Intensity" gives the range 0 to 1,
// "IntensityCentered" gives -1 to 1. Without one of these two types the scales keep the values the
// caller passed in.
bool NodeMaterial::GetDisplacementSettings(Float64& scaleMin, Float64& scaleMax, UInt32& subdivision, Float64& crease,
                                           UInt32& boundaryInterop) const
{
  const auto* end = dynamic_cast<const VlmEndNode*>(_endNodeTranslator.get());
  if (!end)
    return false;
  VlmGraphNodeRef displacement = end->GetDisplacementTranslator();
  if (!displacement)
    return false;
  const InputParameters& parameters = displacement->GetInputParameters();
  // Reads a constant number whatever width it was stored in. A missing or connected input, or a
  // value of another type, gives no number.
  auto number = [&](const char* key) -> std::optional<Float64> {
    auto it = parameters.find(Id(key));
    if (it == parameters.end() || it->second.kind != InputParameter::Kind::CONSTANT)
      return std::nullopt;
    const Data& v = it->second.value;
    if (auto f = v.Get<Float64>()) return f.GetValue();
    if (auto f = v.Get<Float32>()) return f.GetValue();
    if (auto i = v.Get<Int64>()) return static_cast<Float64>(i.GetValue());
    if (auto i = v.Get<Int32>()) return static_cast<Float64>(i.GetValue());
    if (auto u = v.Get<UInt32>()) return static_cast<Float64>(u.GetValue());
    return std::nullopt;
  };
  auto nonNegative = [](std::optional<Float64> v) { return v && *v >= 0 ? *v : 0.0; };  // NaN fails the test
  // If either factor is missing or negative it counts as 0, and the product is then 0 too.
  const Float64 x = nonNegative(number("height")) * nonNegative(number("strength"));
  crease = 0.1;
  boundaryInterop = 1;
  const std::optional<Float64> subdivisions = number("subdivisions");
  // The range is tested before the cast, because converting a double that does not fit into UInt32
  // is undefined. 3.7 becomes 3; -1, 4294967296 and NaN become 0.
  subdivision = subdivisions && *subdivisions >= 0 && *subdivisions < 4294967296.0 ? static_cast<UInt32>(*subdivisions) : 0;
  auto type = parameters.find(Id("type"));
  if (type != parameters.end() && type->second.kind == InputParameter::Kind::CONSTANT)
  {
    Result<Id> id = type->second.value.Get<Id>();
    if (id && id.GetValue() == Id("Intensity"))
    {
      scaleMin = 0;
      scaleMax = x;
    }
    else if (id && id.GetValue() == Id("IntensityCentered"))
    {
      scaleMin = -x;
      scaleMax = x;
    }
  }
  return true;
}

// ---------------------------------------------------------------------------------------------
// Translators
// ---------------------------------------------------------------------------------------------

VlmGraphNodeRef NodeMaterial::FindTranslator(const GraphNode& node) const
{
  if (!node.IsValid())
    return nullptr;
  // The path is the key, so different handles to the same node lead to the same translator.
  auto it = _translators.find(node.GetPath());
  return it == _translators.end() ? nullptr : it->second;
}

// An invalid graph and a failed lookup both give an invalid node, so callers test IsValid and see
// no error.
GraphNode NodeMaterial::GetNodeAtPath(const NodePath& path) const
{
  if (!_graph.IsValid())
    return {};
  Result<GraphNode> node = _graph.GetNode(path);
  return node ? node.GetValue() : GraphNode();
}

// Looks the node up again by its stored path on each call. A translator whose node was deleted
// thus yields an invalid node, which is how Update and IsEndNodeValid notice a lost end node.
GraphNode NodeMaterial::GetTranslatorNode(const VlmGraphNodeInterface& translator) const
{
  return GetNodeAtPath(translator.GetNodePath());
}

// With several uber nodes, the first in the map's order is returned, whether or not it feeds the
// surface. GetUberMaterial follows the end node's surface input instead.
VlmGraphNodeRef NodeMaterial::FindUberTranslator() const
{
  for (const auto& [path, translator] : _translators)
    if (IsUberTranslator(translator))
      return translator;
  return nullptr;
}

// Gives null unless the node on the end node's surface input has the uber asset id and its
// translator is of the uber class.
vlmx_material NodeMaterial::GetUberMaterial() const
{
  const auto* end = dynamic_cast<const VlmEndNode*>(_endNodeTranslator.get());
  if (!end)
    return nullptr;
  VlmGraphNodeRef surface = end->GetSurfaceTranslator();
  if (!surface)
    return nullptr;
  Result<Id> asset = GetNodeAssetId(GetTranslatorNode(*surface));
  const auto* uber = dynamic_cast<const VlmUberSurfaceNode*>(surface.get());
  return asset && asset.GetValue() == ids::NODE_UBER && uber ? uber->GetUberMaterial() : nullptr;
}

// Runs the full translation from the end node with parameters. The result is dropped, so a caller
// learns nothing of a failure here.
void NodeMaterial::RetranslateAll(SceneTranslationInfo& info)
{
  if (_endNodeTranslator)
    (void)TranslateFrom(info, GetTranslatorNode(*_endNodeTranslator), true);
}

bool NodeMaterial::IsEndNodeValid() const
{
  return _translationValid && _endNodeTranslator && GetTranslatorNode(*_endNodeTranslator).IsValid();
}

Float32 NodeMaterial::GetDocumentUnitScale(const SceneTranslationInfo& info) const
{
  return static_cast<Float32>(info.GetUnitScale());
}

// ---------------------------------------------------------------------------------------------
// Update
// ---------------------------------------------------------------------------------------------

Result<void> NodeMaterial::Update(BaseMaterial* material, SceneTranslationInfo& info)
{
  (void)material;
  if (_renderContext)
    (void)_renderContext->ExecuteLocked([]() -> Int32 { return VLM_SUCCESS; });
  // Cleared before the changes are read: an edit that arrives during the update sets the flag
  // again and is not lost.
  _observerState->graphChanged.store(false);
  _changed = false;

  bool forced = false;
  // The end node may be missing, or its graph node may have been deleted since the last update. A
  // newly found one forces a translation from there. With none at all, ResolveRoot empties the
  // outputs and the update still succeeds, as such a graph is not an error.
  if (!_endNodeTranslator || !_graph.IsValid() || !GetTranslatorNode(*_endNodeTranslator).IsValid())
  {
    if (!FindEndNode())
    {
      ResolveRoot();
      _changed = true;
      return OK();
    }
    forced = true;
  }
  // Errors of the steps below leave through here, so that IsEndNodeValid answers false and the
  // material is reported as changed.
  auto fail = [&](const Error& error) -> Result<void> {
    _translationValid = false;
    _changed = true;
    return error;
  };
  GraphChangeSummary summary;
  Result<bool> collected = CollectChanges(info, summary);
  if (!collected)
    return fail(collected.GetError());
  forced = forced || summary.retranslate;

  Result<void> step = OK();
  if (_endNodeTranslator && (forced || !_translationValid))
    step = TranslateFrom(info, forced ? GetTranslatorNode(*_endNodeTranslator) : summary.startNode, summary.updateParameters);
  // The order matters: the override looks for translators that the translation creates and may add
  // more, and the clean-up removes entries from the map the earlier steps work on. After an error
  // the remaining steps are skipped.
  if (step)
    step = ApplyOverrideRoot(info);
  if (step)
    step = CleanupUntouched();
  if (!step)
    return fail(step.GetError());
  _translationValid = true;
  return OK();
}

Result<bool> NodeMaterial::CollectChanges(SceneTranslationInfo& info, GraphChangeSummary& summary)
{
  if (!_graph.IsValid())
    return false;
  // The visitor's answer steers the walk: true goes on to the next change, false ends it early
  // without an error.
  Result<void> walked = _graph.GetChanges(_graphStamp, [&](const GraphNode& element, UInt32 flags) {
    return ClassifyChange(element, flags, info, summary);
  });
  if (!walked)
    return walked.GetError();
  // The stamp moves on after a successful walk. After a failed one the same changes are delivered
  // again next time.
  _graphStamp = _graph.GetModificationStamp();
  // Single updates may have given the end node other outputs, so these are read again even if no
  // full pass follows.
  if (_changed)
    ResolveRoot();
  return summary.retranslate;
}

// Sorts one change into no action, a single translator's update, a walk that creates missing
// translators, or a full pass with parameters. The result of the last two is left in the summary,
// and Update acts on it once all changes are read.
Result<bool> NodeMaterial::ClassifyChange(const GraphNode& element, UInt32 flags, SceneTranslationInfo& info,
                                          GraphChangeSummary& summary)
{
  auto full = [&]() {
    summary.retranslate = true;
    summary.updateParameters = true;
  };
  // A single update of a port's translator: full when it reports a change.
  auto single = [&](const VlmGraphNodeRef& translator, const GraphNode& port) -> Result<void> {
    Result<bool> changed = UpdateNodeInput(translator, port, info);
    if (!changed)
      return changed.GetError();
    if (changed.GetValue())
      full();
    return OK();
  };
  // The whole graph counts as modified, so looking at further single changes would add nothing.
  if (flags & MODIFIED_COMPLETE)
  {
    full();
    return false;
  }
  if (flags & MODIFIED_CHILD_REMOVED)
  {
    // A removed child alters no remaining parameter by itself, so a walk without parameters is
    // requested. CleanupUntouched later drops the translator of the removed node.
    summary.retranslate = true;
    return true;
  }
  if (element.IsRoot())
    return true;
  const Int32 kind = element.GetKind();
  if (kind == NODE_KIND_INPORT)
  {
    Result<GraphNode> owner = element.GetOwnerNode();
    if (!owner)
      return owner.GetError();
    VlmGraphNodeRef translator = FindTranslator(owner.GetValue());
    const bool registered = VlmGraphNodeInterface::IsGraphNodeRegistered(owner.GetValue());
    if (flags & MODIFIED_INPUT_CONNECTION)
    {
      const GraphNode source = VlmGraphNodeInterface::GetConnectedPort(element, PORT_DIR_INPUT);
      if (source.IsValid())
      {
        Result<GraphNode> sourceOwner = source.GetOwnerNode();
        if (!sourceOwner)
          return sourceOwner.GetError();
        VlmGraphNodeRef sourceTranslator = FindTranslator(sourceOwner.GetValue());
        // With a translator at both ends of the wire it is enough to update this one input; the
        // full pass follows when that reports a change.
        if (translator && sourceTranslator)
        {
          Result<void> updated = single(translator, element);
          if (!updated)
            return updated.GetError();
        }
        else if (translator)
        {
          // The source has no translator yet. A full pass walks upstream and creates it along with
          // whatever feeds it.
          full();
          summary.startNode = owner.GetValue();
        }
        else if (!registered)
        {
          full();
        }
      }
      else if (translator)
      {
        // A cut wire makes the input fall back to its own value. Even if the translator reports no
        // change, a walk without parameters is still requested.
        Result<bool> changed = UpdateNodeInput(translator, element, info);
        if (!changed)
          return changed.GetError();
        if (changed.GetValue())
          full();
        else
          summary.retranslate = true;
      }
      else
      {
        full();
      }
    }
    // Tested separately from the connection flag, since one port can carry both flags; its
    // translator is then updated for each.
    if (flags & MODIFIED_ATTRIBUTE_MASK)
    {
      if (translator)
      {
        Result<void> updated = single(translator, element);
        if (!updated)
          return updated.GetError();
      }
      else if (!registered)
      {
        full();
      }
    }
    return true;
  }
  if (kind == NODE_KIND_OUTPORT && (flags & MODIFIED_OUTPUT_CONNECTION))
  {
    Result<GraphNode> owner = element.GetOwnerNode();
    if (!owner)
      return owner.GetError();
    VlmGraphNodeRef translator = FindTranslator(owner.GetValue());
    if (translator && VlmGraphNodeInterface::IsGraphNodeRegistered(owner.GetValue()))
    {
      // For an output port SetInputFromConnection does nothing, so this call comes down to
      // refreshing the owner's nodes and connections.
      Result<void> updated = single(translator, element);
      if (!updated)
        return updated.GetError();
    }
    else
    {
      full();
    }
    return true;
  }
  if (kind == NODE_KIND_NODE)
  {
    // A node added at a path that already has a translator may differ from the one translated
    // there, hence the full pass. A new node without a translator has no effect yet.
    if ((flags & MODIFIED_NODE_ADDED) && FindTranslator(element))
      full();
    if (flags & MODIFIED_ATTRIBUTE_MASK)
    {
      VlmGraphNodeRef translator = FindTranslator(element);
      // The stamp rises before the refresh, so an attribute change in the displacement branch is
      // noticed even when the refresh reports no change.
      if (translator && IsDisplacementNode(translator))
        ++_displacementStamp;
      if (translator)
      {
        Result<bool> refreshed = RefreshTranslator(translator, info);
        if (!refreshed)
          return refreshed.GetError();
        if (refreshed.GetValue())
          full();
        _changed = true;
      }
    }
  }
  return true;
}

namespace
{
// The first top-level node, in the graph's order, whose asset id is the material end node's.
GraphNode FindEndNodeOf(const NodeGraph& graph)
{
  GraphNode end;
  if (!graph.IsValid())
    return end;
  Result<void> walked = graph.GetRoot().GetChildren(
    [&](const GraphNode& node) -> Result<bool> {
      Result<Id> asset = GetNodeAssetId(node);
      if (!asset)
        return asset.GetError();
      if (asset.GetValue() == ids::NODE_MATERIALEND)
      {
        end = node;
        return false;
      }
      return true;
    },
    NODE_KIND_NODE);
  // An asset id that cannot be read ends the walk with an error, and the search then counts as
  // having found nothing.
  return walked ? end : GraphNode();
}
}  // namespace

bool NodeMaterial::FindEndNode()
{
  const GraphNode end = FindEndNodeOf(_graph);
  if (!end.IsValid())
  {
    // This drops the member alone. The map's entry stays until CleanupUntouched finds that its
    // node is gone.
    _endNodeTranslator.reset();
    return false;
  }
  // The same translator goes into the member and into the map, so the walk finds this object at
  // the end node's path instead of making a second one. Each call makes a new translator and
  // replaces the map's former entry.
  _endNodeTranslator = VlmGraphNodeInterface::CreateVlmGraphNodeFromID(ids::NODE_MATERIALEND);
  if (!_endNodeTranslator)
    return false;
  _endNodeTranslator->Init(end.GetPath());
  // Inserting into the map can throw; the exception is turned into an error here because the
  // callers work with return values.
  try
  {
    _translators[end.GetPath()] = _endNodeTranslator;
  }
  catch (const std::bad_alloc&)
  {
    SetCurrentError(OutOfMemoryError(BREVIX_SOURCE_POS));
    return false;
  }
  return true;
}

// Repeats walk, update, connect and root lookup until a pass reports no change. If the first pass
// changes something and the second is quiet, the function returns after two. Reaching
// MAX_TRANSLATION_PASSES without a quiet pass is an error.
Result<void> NodeMaterial::TranslateFrom(SceneTranslationInfo& info, const GraphNode& start, bool updateParameters)
{
  // Translators that keep reporting changes would repeat the pass for ever: the passes are bounded.
  for (int pass = 0; pass < MAX_TRANSLATION_PASSES; ++pass)
  {
    // Collected anew in each pass, so a node that no longer lies in the displacement branch does
    // not stay listed.
    _displacementPaths.clear();
    Result<void> walked = TranslateNode(start, updateParameters, info, false);
    if (!walked)
      return walked;
    // Without parameters the walk alone is wanted: it creates missing translators and leaves
    // values and connections as they are.
    if (!updateParameters)
      return OK();
    Result<bool> updated = UpdateAllTranslators(info);
    if (!updated)
      return updated.GetError();
    Result<bool> connected = ConnectAll();
    if (!connected)
      return connected.GetError();
    ResolveRoot();
    // Counts a pass with a displacement as a change even if the handle is the same, because its
    // parameters may differ.
    if (_displacementNode)
      ++_displacementStamp;
    _changed = true;
    if (!updated.GetValue() && !connected.GetValue())
      return OK();
  }
  return IllegalStateError(BREVIX_SOURCE_POS, "The node graph's translation did not settle");
}

Result<bool> NodeMaterial::UpdateAllTranslators(SceneTranslationInfo& info)
{
  bool changed = false;
  // A copy: a translator's update must not see the map change under it.
  std::vector<VlmGraphNodeRef> translators;
  translators.reserve(_translators.size());
  for (const auto& [path, translator] : _translators)
    translators.push_back(translator);
  for (const VlmGraphNodeRef& translator : translators)
  {
    Result<bool> updated = translator->UpdateVLMNodes(_renderContext, info, *this);
    if (!updated)
      return updated.GetError();
    // The update runs before the "or" is evaluated, so one reported change does not keep the
    // remaining translators from being updated.
    changed = changed || updated.GetValue();
  }
  return changed;
}

Result<void> NodeMaterial::TranslateNode(const GraphNode& node, bool updateParameters, SceneTranslationInfo& info,
                                         bool displacement)
{
  if (!node.IsValid())
    return OK();
  // One visit per node and branch in a pass, however many paths reach it; the walk keeps its own
  // list of pending nodes instead of recursing, so deep graphs cannot exhaust the stack.
  std::unordered_set<NodePath> visited[2];
  // The bool tells whether the node was reached through the displacement input; everything found
  // upstream of it inherits the value.
  std::vector<std::pair<GraphNode, bool>> pending{{node, displacement}};
  while (!pending.empty())
  {
    // Named copies rather than a structured binding: the port walk below captures them.
    const GraphNode current = pending.back().first;
    const bool inDisplacement = pending.back().second;
    pending.pop_back();
    // A node wired to two inputs of the surface branch is handled once. One that feeds both
    // surface and displacement is handled twice, once for each set. The check also ends the walk
    // on a cycle.
    if (!current.IsValid() || !visited[inDisplacement ? 1 : 0].insert(current.GetPath()).second)
      continue;
    Result<VlmGraphNodeRef> translator = GetOrCreateTranslator(current);
    if (!translator)
      return translator.GetError();
    Result<GraphNode> inputs = current.GetInputs();
    if (!inputs)
      return inputs.GetError();
    // Marks where this node's own entries begin. The list is used as a stack, so after ports A, B
    // and C are queued, turning round just these three makes A the next node taken. Entries queued
    // earlier keep their place.
    const size_t queued = pending.size();
    Result<void> walked = inputs.GetValue().GetChildren(
      [&](const GraphNode& port) -> Result<bool> {
        Result<void> step = WalkInputPort(port, translator.GetValue(), inDisplacement, updateParameters, info, pending);
        if (!step)
          return step.GetError();
        return true;
      },
      NODE_KIND_INPORT);
    if (!walked)
      return walked;
    // Upstream nodes in port order.
    std::reverse(pending.begin() + static_cast<std::ptrdiff_t>(queued), pending.end());
  }
  return OK();
}

// Handles one input of a translated node: it passes the input's source to the translator and, for
// a real wire, queues the node at the other end.
Result<void> NodeMaterial::WalkInputPort(const GraphNode& port, const VlmGraphNodeRef& translator, bool displacement,
                                         bool updateParameters, SceneTranslationInfo& info,
                                         std::vector<std::pair<GraphNode, bool>>& pending)
{
  if (port.GetKind() != NODE_KIND_INPORT)
    return OK();
  // The flag starts at the input named END_DISPLACEMENT and stays set for the nodes queued from
  // there.
  const bool inDisplacement = displacement || port.GetId() == END_DISPLACEMENT;
  if (inDisplacement)
  {
    try
    {
      // Records the node that owns the port, not the one connected to it. IsDisplacementNode looks
      // these paths up later.
      _displacementPaths.insert(translator ? translator->GetNodePath() : NodePath());
    }
    catch (const std::bad_alloc&)
    {
      return OutOfMemoryError(BREVIX_SOURCE_POS);
    }
  }
  const GraphNode connected = VlmGraphNodeInterface::GetConnectedPort(port, PORT_DIR_INPUT);
  if (connected.IsValid())
  {
    Result<GraphNode> owner = connected.GetOwnerNode();
    if (!owner)
      return owner.GetError();
    Result<Data> constant = connected.GetAttribute(Id(NODE_ATTRIBUTE_CONSTANT));
    if (!constant)
      return constant.GetError();
    if (!constant.GetValue().IsEmpty() || !translator)
    {
      // A constant needs nothing upstream, and the walk ends at a node without translator.
      if (translator && updateParameters)
        return translator->SetInputParameter(port, port, false, info, *this);
      return OK();
    }
    if (updateParameters)
    {
      // The upstream node may have no translator yet, so just the source port is handed over here;
      // the nodes themselves are linked in ConnectAll after the walk.
      Result<void> set = translator->SetInputParameter(port, connected, true, info, *this);
      if (!set)
        return set;
    }
    pending.emplace_back(owner.GetValue(), inDisplacement);
    return OK();
  }
  // An unconnected input is passed as its own source, with false for the connection.
  if (translator && updateParameters)
    return translator->SetInputParameter(port, port, false, info, *this);
  return OK();
}

// An asset id without a translator type gives an empty reference and no error. Callers must
// therefore test both the result and the reference.
Result<VlmGraphNodeRef> NodeMaterial::GetOrCreateTranslator(const GraphNode& node)
{
  if (VlmGraphNodeRef found = FindTranslator(node))
    return found;
  Result<Id> asset = GetNodeAssetId(node);
  if (!asset)
    return asset.GetError();
  // The map is filled after Init, so a translator found there already knows its path.
  VlmGraphNodeRef translator = VlmGraphNodeInterface::CreateVlmGraphNodeFromID(asset.GetValue());
  if (!translator)
    return VlmGraphNodeRef();
  translator->Init(node.GetPath());
  try
  {
    _translators[node.GetPath()] = translator;
  }
  catch (const std::bad_alloc&)
  {
    return OutOfMemoryError(BREVIX_SOURCE_POS);
  }
  return translator;
}

Result<bool> NodeMaterial::ConnectAll()
{
  bool changed = false;
  std::vector<VlmGraphNodeRef> uber, others;
  for (const auto& [path, translator] : _translators)
    (IsUberTranslator(translator) ? uber : others).push_back(translator);
  // Uber translators are connected before the others. For each one the converter nodes come before
  // the inputs, and both steps are repeated in every pass with parameters.
  for (const std::vector<VlmGraphNodeRef>* group : {&uber, &others})
    for (const VlmGraphNodeRef& translator : *group)
    {
      Result<void> converted = translator->ConnectConverterNodes(*this);
      if (!converted)
        return converted.GetError();
      Result<bool> connected = translator->ConnectInputs(*this);
      if (!connected)
        return connected.GetError();
      changed = changed || connected.GetValue();
    }
  return changed;
}

// Copies the end node's current outputs into this object and hands the surface to the base class.
// It creates no nodes and must run again whenever translators have changed their handles.
void NodeMaterial::ResolveRoot()
{
  const auto* end = dynamic_cast<const VlmEndNode*>(_endNodeTranslator.get());
  if (!end)
  {
    // Without an end node nothing is left to render, so old handles must not remain in the
    // outputs.
    _surfaceNode = _alphaNode = _volumeNode = _displacementNode = nullptr;
    _translationValid = false;
    SetVlmMaterial(nullptr);
    return;
  }
  VlmGraphNodeRef surface = end->GetSurfaceTranslator();
  if (!surface)
  {
    _surfaceNode = nullptr;
    _translationValid = false;
  }
  else
  {
    Result<Id> asset = GetNodeAssetId(GetTranslatorNode(*surface));
    if (!asset)
      return;
    // An uber node supplies its surface through GetSurfaceNode, whereas another BXDF node uses its
    // root node.
    if (asset.GetValue() == ids::NODE_UBER)
    {
      const auto* uber = dynamic_cast<const VlmUberSurfaceNode*>(surface.get());
      _surfaceNode = uber ? uber->GetSurfaceNode() : nullptr;
      if (!_surfaceNode)
        _translationValid = false;
    }
    else if (surface->GetNodeType() == VLMNODETYPE::BXDF)
    {
      _surfaceNode = surface->GetVlmRootNode();
      if (!_surfaceNode)
        _translationValid = false;
    }
    else
    {
      // Not a surface: the handle it held may belong to a translator that is dropped later.
      _surfaceNode = nullptr;
    }
  }
  // Alpha, volume and displacement are taken from the end node even when it has no surface.
  _alphaNode = end->GetAlphaNode();
  _volumeNode = end->GetVolumeNode();
  VlmGraphNodeRef displacement = end->GetDisplacementTranslator();
  _displacementNode = displacement ? displacement->GetVlmRootNode() : nullptr;
  SetVlmMaterial(_surfaceNode);
}

// False means that no override applies. True can still come with an empty translator, so the
// caller has to test that too; port and translator are written just when an owner node was found.
Result<bool> NodeMaterial::FindOverrideRoot(SceneTranslationInfo& info, VlmGraphNodeRef& translator, GraphNode& port)
{
  BaseMaterial* host = GetBaseMaterial();
  if (!host || !host->HasNodeGraph(ids::NODESPACE))
    return false;
  const String path = host->GetNodeOverridePath(ids::NODESPACE);
  if (path.empty())
    return false;
  const GraphNode element = GetNodeAtPath(path);
  if (!element.IsValid())
    return false;
  GraphNode owner, chosen;
  if (element.GetKind() == NODE_KIND_NODE)
  {
    owner = element;
    Result<GraphNode> outputs = element.GetOutputs();
    if (!outputs)
      return outputs.GetError();
    GraphNode preview, first;
    Result<void> walked = outputs.GetValue().GetChildren([&](const GraphNode& child) -> Result<bool> {
      if (child.GetKind() != NODE_KIND_OUTPORT)
        return true;
      Result<Data> flag = child.GetAttribute(Id(NODE_ATTRIBUTE_ISPREVIEWPORT));
      // An output marked as the preview port wins and ends the search. Otherwise the first output
      // is taken, so outputs A, B and C with B marked give B, and with no mark give A.
      if (flag && flag.GetValue().Get<Bool>() && flag.GetValue().Get<Bool>().GetValue())
      {
        preview = child;
        return false;
      }
      if (!first.IsValid())
        first = child;
      return true;
    });
    if (!walked)
      return walked.GetError();
    chosen = preview.IsValid() ? preview : first;
  }
  else if (element.GetKind() == NODE_KIND_OUTPORT)
  {
    chosen = element;
    Result<GraphNode> o = element.GetOwnerNode();
    if (!o)
      return o.GetError();
    owner = o.GetValue();
  }
  if (chosen.IsValid())
  {
    // The chosen output may itself be fed by another port. The override then moves one step to
    // that port and its owner, as the value is produced there.
    const GraphNode feeding = VlmGraphNodeInterface::GetConnectedPort(chosen, PORT_DIR_INPUT);
    if (feeding.IsValid())
    {
      Result<GraphNode> o = feeding.GetOwnerNode();
      if (!o)
        return o.GetError();
      chosen = feeding;
      owner = o.GetValue();
    }
  }
  if (owner.IsValid())
  {
    port = chosen;
    translator = FindTranslator(owner);
    if (!translator)
    {
      // An overridden node need not be connected to the end node, so the normal walk may have
      // missed it. It is translated here from its own position.
      Result<void> translated = TranslateFrom(info, owner, true);
      if (!translated)
        return translated.GetError();
      translator = FindTranslator(owner);
    }
  }
  return true;
}

Result<void> NodeMaterial::ApplyOverrideRoot(SceneTranslationInfo& info)
{
  VlmGraphNodeRef translator;
  GraphNode port;
  Result<bool> found = FindOverrideRoot(info, translator, port);
  if (!found)
    return found.GetError();
  // No override, no translator and no node for the port all come out as null and share the path
  // below.
  vlm_material_node v = found.GetValue() && translator ? translator->GetVLMNode(port) : nullptr;
  if (!v)
  {
    // An override that went away gives the outputs back to the end node.
    if (_overrideApplied)
    {
      _overrideApplied = false;
      ResolveRoot();
      _changed = true;
    }
    return OK();
  }
  switch (translator->GetNodeType())
  {
    // A BXDF node can serve as the surface directly.
    case VLMNODETYPE::BXDF:
      _surfaceNode = v;
      _volumeNode = nullptr;
      break;
    case VLMNODETYPE::PATTERN:
    {
      // A pattern yields a value, not a surface, so it is shown as the colour of a pass-through
      // node. That node is created once and reused; each update just connects its input anew.
      if (!_passthroughNode)
      {
        Result<void> made = CheckVlmStatus(vlmMaterialSystemCreateNode(info._materialSystem, VLM_MATERIAL_NODE_PASSTHROUGH, &_passthroughNode));
        if (!made)
          return made;
      }
      Result<void> set = CheckVlmStatus(vlmMaterialNodeSetInputNByKey(_passthroughNode, VLM_MATERIAL_INPUT_COLOR, v));
      if (!set)
        return set;
      _surfaceNode = _passthroughNode;
      _volumeNode = nullptr;
      break;
    }
    case VLMNODETYPE::VOLUME:
    {
      // A volume needs a surface around it. The transparent node gets the colour 1, 1, 1, 1 once
      // on creation and is kept for later updates.
      if (!_transparentNode)
      {
        Result<void> made = CheckVlmStatus(vlmMaterialSystemCreateNode(info._materialSystem, VLM_MATERIAL_NODE_TRANSPARENT, &_transparentNode));
        if (made)
          made = CheckVlmStatus(vlmMaterialNodeSetInputFByKey(_transparentNode, VLM_MATERIAL_INPUT_COLOR, 1, 1, 1, 1));
        if (!made)
          return made;
      }
      _surfaceNode = _transparentNode;
      _volumeNode = v;
      break;
    }
    // Other node types cannot be shown on their own, so the outputs found by ResolveRoot stay in
    // force.
    default:
      SetVlmMaterial(_surfaceNode);
      return OK();
  }
  // Alpha and displacement belong to the full material and would distort the single node's
  // picture. The flag makes a later update without an override restore them from the end node.
  _alphaNode = nullptr;
  _displacementNode = nullptr;
  _overrideApplied = true;
  SetVlmMaterial(_surfaceNode);
  return OK();
}

// Works in two steps: translators whose nodes are still in the graph are touched, then the
// untouched ones are cleaned up and erased. Being in the graph is what counts, so an unconnected
// node keeps its translator.
Result<void> NodeMaterial::CleanupUntouched()
{
  if (_graph.IsValid())
  {
    Result<void> touched = TouchReachable(_graph.GetRoot());
    if (!touched)
      return touched;
  }
  for (auto it = _translators.begin(); it != _translators.end();)
  {
    if (it->second->IsTouched())
    {
      // Takes the mark back, or the translator would pass the next clean-up even after its node
      // was removed.
      it->second->Untouch();
      ++it;
      continue;
    }
    // Cleanup precedes the erase; if it fails, the entry stays in the map and remains reachable.
    Result<void> cleaned = it->second->Cleanup();
    if (!cleaned)
      return cleaned;
    it = _translators.erase(it);
  }
  return OK();
}

Result<void> NodeMaterial::TouchReachable(const GraphNode& element)
{
  if (!element.IsValid())
    return IllegalStateError(BREVIX_SOURCE_POS, "Condition this->PrivateGetGraph() not fulfilled. ");
  // The element tree is walked with a list of its own, not by recursion.
  std::vector<GraphNode> pending{element};
  while (!pending.empty())
  {
    const GraphNode current = pending.back();
    pending.pop_back();
    Result<void> walked = current.GetChildren([&](const GraphNode& child) -> Result<bool> {
      // Touches the children and not the starting element itself. Ports are visited too, but an
      // element whose path has no translator has no effect apart from leading to its own children.
      auto it = _translators.find(child.GetPath());
      if (it != _translators.end())
        it->second->Touch();
      pending.push_back(child);
      return true;
    });
    if (!walked)
      return walked;
  }
  return OK();
}

// Sets one input and refreshes the translator's nodes. The returned bool says whether a full pass
// is needed; _changed is set either way, because a new parameter value matters even when no node
// was replaced.
Result<bool> NodeMaterial::UpdateNodeInput(const VlmGraphNodeRef& translator, const GraphNode& port,
                                           SceneTranslationInfo& info)
{
  if (!translator)
    return IllegalArgumentError(BREVIX_SOURCE_POS, "Mustn't be nullptr");
  Result<void> set = SetInputFromConnection(translator, port, info);
  if (!set)
    return set.GetError();
  Result<bool> refreshed = RefreshTranslator(translator, info);
  if (!refreshed)
    return refreshed;
  _changed = true;
  if (IsDisplacementNode(translator))
    ++_displacementStamp;
  return refreshed;
}

Result<bool> NodeMaterial::RefreshTranslator(const VlmGraphNodeRef& translator, SceneTranslationInfo& info)
{
  Result<bool> updated = translator->UpdateVLMNodes(_renderContext, info, *this);
  if (!updated)
    return updated.GetError();
  Result<void> converted = translator->ConnectConverterNodes(*this);
  if (!converted)
    return converted.GetError();
  Result<bool> connected = translator->ConnectInputs(*this);
  if (!connected)
    return connected.GetError();
  // All three steps have run by now, so a change reported by the update does not skip the
  // connecting.
  return updated.GetValue() || connected.GetValue();
}

Result<void> NodeMaterial::SetInputFromConnection(const VlmGraphNodeRef& translator, const GraphNode& port,
                                                  SceneTranslationInfo& info)
{
  if (port.GetKind() != NODE_KIND_INPORT)
    return OK();
  const GraphNode connected = VlmGraphNodeInterface::GetConnectedPort(port, PORT_DIR_INPUT);
  if (connected.IsValid())
  {
    Result<GraphNode> owner = connected.GetOwnerNode();
    if (!owner)
      return owner.GetError();
    // Unlike the walk, this creates the source's translator at once, since no later step of a
    // single update would. If the source type has no translator, the input falls back to its own
    // value below.
    Result<VlmGraphNodeRef> source = GetOrCreateTranslator(owner.GetValue());
    if (!source)
      return source.GetError();
    if (source.GetValue())
      return translator->SetInputParameter(port, connected, true, info, *this);
  }
  return translator->SetInputParameter(port, port, false, info, *this);
}

bool NodeMaterial::IsDisplacementNode(const VlmGraphNodeRef& translator) const
{
  if (!translator || !_graph.IsValid())
    return false;
  const GraphNode node = GetTranslatorNode(*translator);
  if (node.IsValid() && node.GetId() == ids::NODE_DISPLACEMENT)
    return true;
  // Goes by the paths recorded in the latest walk, so a node wired into the branch since then
  // counts after the next one.
  return _displacementPaths.count(translator->GetNodePath()) != 0;
}

// ---------------------------------------------------------------------------------------------
// Services over a graph
// ---------------------------------------------------------------------------------------------

bool NodeMaterial::IsOutputPortAffected(const GraphNode& outputPort, UInt64 stamp)
{
  if (!outputPort.IsValid() || outputPort.GetKind() != NODE_KIND_OUTPORT)
    return false;
  Result<NodeGraph> graph = outputPort.GetGraph();
  if (!graph)
    return false;
  // A temporary material holds the translators of this query and cleans them up when it goes out
  // of scope; the caller's own material is not involved.
  std::unique_ptr<NodeMaterial> material;
  try
  {
    material = std::make_unique<NodeMaterial>(nullptr, graph.GetValue());
  }
  catch (const std::bad_alloc&)
  {
    return false;
  }
  // Set before Initialize adds the observer, whose notifications are ignored while the state is
  // marked as a preview.
  material->SetPreview(true);
  if (!material->Initialize())
    return false;
  SceneTranslationInfo info;
  Result<GraphNode> owner = outputPort.GetOwnerNode();
  if (!owner)
    return false;
  material->_displacementPaths.clear();
  if (owner.GetValue().IsValid())
  {
    // Without parameters the walk only follows connections: every upstream node gets a translator.
    Result<void> walked = material->TranslateNode(owner.GetValue(), false, info, false);
    if (!walked)
      return false;
  }
  bool affected = false;
  Result<void> changes = graph.GetValue().GetChanges(stamp, [&](const GraphNode& element, UInt32 flags) -> Result<bool> {
    if (flags & MODIFIED_COMPLETE)
    {
      affected = true;
      return false;
    }
    // A change to a port counts for the node that owns it, because the map holds the paths of
    // nodes.
    GraphNode node = element;
    if (element.GetKind() != NODE_KIND_NODE)
    {
      Result<GraphNode> o = element.GetOwnerNode();
      if (!o)
        return o.GetError();
      node = o.GetValue();
    }
    if (material->_translators.count(node.GetPath()) != 0)
    {
      affected = true;
      return false;
    }
    return true;
  });
  // A failed walk answers false, even if an affected node was already found.
  return changes && affected;
}

// False means that nothing was baked and is not an error: the node is invalid, has no translator,
// is not a pattern or has no preview material. A failing bake call is returned as an error.
Result<bool> NodeMaterial::BakeNode(NodeMaterial& material, SceneTranslationInfo& info, const GraphNode& node,
                                    const GraphNode& previewArgument, UInt32 a, UInt32 b, UInt32 c, bool e, bool f,
                                    void* image, void (*completion)(void* context, void* image), void* completionContext)
{
  if (!node.IsValid())
    return false;
  VlmGraphNodeRef translator = material.FindTranslator(node);
  if (!translator)
  {
    // The material may not have translated this node yet. Translating from it brings in its
    // upstream nodes as well, which the preview needs.
    Result<void> translated = material.TranslateFrom(info, node, true);
    if (!translated)
      return translated.GetError();
    translator = material.FindTranslator(node);
    if (!translator)
      return false;
  }
  if (translator->GetNodeType() != VLMNODETYPE::PATTERN)
    return false;
  vlm_material_node preview = translator->GetPreviewMaterial(previewArgument);
  if (!preview)
    return false;
  Result<void> baked = CheckVlmStatus(vlmMaterialNodeBake(preview, c, a, static_cast<vlm_int>(b), 4, 4, 1, f ? 1 : 0, e ? 1 : 0, image));
  if (!baked)
    return baked.GetError();
  // Called directly, before this function returns, and after a successful bake only; a caller
  // waiting for it must also handle the results false and error.
  if (completion)
    completion(completionContext, image);
  return true;
}

GraphNode NodeMaterial::FindMaterialEndNode(const NodeGraph& graph)
{
  return FindEndNodeOf(graph);
}

GraphNode NodeMaterial::FindSurfaceNode(const NodeGraph& graph)
{
  const GraphNode end = FindEndNodeOf(graph);
  if (!end.IsValid())
    return {};
  Result<GraphNode> inputs = end.GetInputs();
  if (!inputs)
    return {};
  GraphNode surface;
  Result<void> walked = inputs.GetValue().GetChildren(
    [&](const GraphNode& port) -> Result<bool> {
      if (port.GetId() != END_SURFACE)
        return true;
      const GraphNode connected = VlmGraphNodeInterface::GetConnectedPort(port, PORT_DIR_INPUT);
      // Counts a connection just when it comes from a port with the id "result"; a surface input
      // wired to another output leaves the returned node invalid.
      if (connected.IsValid() && connected.GetId() == Id("result"))
      {
        Result<GraphNode> owner = connected.GetOwnerNode();
        if (!owner)
          return owner.GetError();
        surface = owner.GetValue();
      }
      return true;
    },
    NODE_KIND_INPORT);
  return walked ? surface : GraphNode();
}

}  // namespace brevix::glintwork
