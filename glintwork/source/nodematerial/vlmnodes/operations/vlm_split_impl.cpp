// Split nodes: one arithmetic node selecting a component for each output in use, all fed the
// index through one clamping node.
#include "nodematerial/node_material.h"
#include "nodematerial/vlmnodes/operations/vlm_operation_nodes.h"

#include <new>

namespace brevix::glintwork
{

// Prepares the shared index node and one selecting node per output in use; ConnectInputs wires
// them later. The index node clamps to 0 and _indexMaximum: with a maximum of 3, an index of 7
// gives 3 and -1 gives 0.
Result<bool> VlmSplitImpl::UpdateVLMNodes(SceneEditContext* renderContext, MaterialContext& context,
                                          NodeMaterial& material)
{
  (void)renderContext;
  Result<void> r = CreateNamedVlmMaterialNode(context, _indexNode, VLM_MATERIAL_NODE_ARITHMETIC, nullptr);
  if (r)
    r = SetVlmNodeInputs(_indexNode, material, InputParameter::Constant(Data(static_cast<Int32>(OP_CLAMP))),
                         VLM_MATERIAL_INPUT_OP);
  if (r)
    r = SetVlmNodeInputs(_indexNode, material, InputParameter::Constant(Data(0.0)), VLM_MATERIAL_INPUT_COLOR1);
  if (r)
    r = SetVlmNodeInputs(_indexNode, material, InputParameter::Constant(Data(_indexMaximum)), VLM_MATERIAL_INPUT_COLOR2);
  if (!r)
    return r.GetError();
  const GraphNode preview = GetPreviewPort(material);
  for (const SplitOutput& output : _outputs)
  {
    Result<void> updated = UpdateSplitOutputNode(context, material, output, preview);
    if (!updated)
      return updated.GetError();
  }
  return false;
}

// Keeps _outputNodes in step with use: an entry exists just while its output is needed. A needed
// output that already has a node is left untouched.
Result<void> VlmSplitImpl::UpdateSplitOutputNode(MaterialContext& context, NodeMaterial& material,
                                                 const SplitOutput& output, const GraphNode& previewPort)
{
  const Id id(output.port);
  // An output is needed when something is connected to it, when the node is shown solo, or when it
  // is the port being previewed.
  const bool needed = IsPortConnected(id, material, PORT_DIR_OUTPUT) || IsSoloNode(material) ||
                      (material.IsPreview() && previewPort.IsValid() && previewPort.GetId() == id);
  auto it = _outputNodes.find(id);
  if (needed && it == _outputNodes.end())
  {
    vlm_material_node node = nullptr;
    Result<void> made = CreateNamedVlmMaterialNode(context, node, VLM_MATERIAL_NODE_ARITHMETIC, nullptr);
    if (!made)
      return made;
    // Until the map holds the handle nothing else owns the node, so a failed insertion has to
    // delete it.
    try
    {
      _outputNodes.emplace(id, node);
    }
    catch (const std::bad_alloc&)
    {
      (void)DeleteVlmNode(node);
      return OutOfMemoryError(BREVIX_SOURCE_POS);
    }
    // The component choice is fixed for each output, so it is set once, at creation.
    return SetVlmNodeInputs(node, material, InputParameter::Constant(Data(static_cast<Int32>(output.op))),
                            VLM_MATERIAL_INPUT_OP);
  }
  if (!needed && it != _outputNodes.end())
  {
    (void)DeleteVlmNode(it->second);
    // Erasing invalidates the iterator, so the library node is deleted through it first.
    _outputNodes.erase(it);
  }
  return OK();
}

// Feeds the value and the clamped index to each selecting node. Outputs without a node are
// skipped, so UpdateVLMNodes has to run first.
Result<bool> VlmSplitImpl::ConnectInputs(NodeMaterial& material)
{
  const InputParameter value = GetParameter(_inputPort);
  const InputParameter index = GetParameter("index");
  for (const SplitOutput& output : _outputs)
  {
    auto it = _outputNodes.find(Id(output.port));
    if (it == _outputNodes.end())
      continue;
    Result<void> r = SetVlmNodeInputs(_indexNode, material, index, VLM_MATERIAL_INPUT_COLOR0);
    if (r)
      r = SetVlmNodeInputs(it->second, material, value, VLM_MATERIAL_INPUT_COLOR0);
    // The index node is passed as a handle wrapped in constant data, as it belongs to no graph
    // port.
    if (r)
      r = SetVlmNodeInputs(it->second, material, InputParameter::Constant(Data(static_cast<void*>(_indexNode))),
                           VLM_MATERIAL_INPUT_COLOR1);
    if (!r)
      return r.GetError();
  }
  return false;
}

// Gives null for an invalid port and for an output that has no node.
vlm_material_node VlmSplitImpl::GetVLMNode(const GraphNode& port)
{
  if (!port.IsValid())
    return nullptr;
  auto it = _outputNodes.find(port.GetId());
  return it == _outputNodes.end() ? nullptr : it->second;
}

vlm_material_node VlmSplitImpl::GetOutputNode(const char* port) const
{
  auto it = _outputNodes.find(Id(port));
  return it == _outputNodes.end() ? nullptr : it->second;
}

Result<void> VlmSplitImpl::Cleanup()
{
  for (auto& [id, node] : _outputNodes)
    (void)DeleteVlmNode(node);
  // The handles are dead after the loop, so the entries go too.
  _outputNodes.clear();
  (void)DeleteVlmNode(_indexNode);
  _mainNode = nullptr;
  return VlmGraphNodeBase::Cleanup();
}

}  // namespace brevix::glintwork
