// String nodes: strings are no value of library material nodes, so these translators make no node;
// a new string node in this node space gets its inputs flagged as constant parameters, and its
// result reaches other translators as the constant of the port it feeds.
#include "nodematerial/vlmnodes/operations/vlm_operation_nodes.h"

namespace brevix::glintwork
{

namespace
{
const Id CONSTANT_PARAMETER{"constantparameter"};
Error NoNodeSystem()
{
  return IllegalStateError(BREVIX_SOURCE_POS, "Condition this->GetNodeSystem() not fulfilled. ");
}
}  // namespace

Result<void> VlmStringNode::InstantiateImpl(const GraphNode& node)
{
  Result<GraphNode> inputs = node.GetInputs();
  if (!inputs)
    return inputs.GetError();
  if (!inputs.GetValue().IsValid())
    return NoNodeSystem();
  if (_concat)
  {
    Result<GraphNode> strings = inputs.GetValue().FindChild(Id("strings"));
    if (!strings)
      return strings.GetError();
    if (!strings.GetValue().IsValid())
      return NoNodeSystem();
    Result<void> flagged = OK();
    Result<void> walked = strings.GetValue().GetChildren([&](const GraphNode& child) -> Result<bool> {
      if (child.GetId() == Id("#"))
        return true;
      flagged = child.SetAttribute(CONSTANT_PARAMETER, Data(true));
      return flagged.IsSuccess();
    });
    if (!flagged)
      return flagged;
    return walked;
  }
  for (const char* id : _ports)
  {
    Result<GraphNode> port = inputs.GetValue().FindChild(Id(id));
    if (!port)
      return port.GetError();
    if (!port.GetValue().IsValid())
      return NoNodeSystem();
    Result<void> set = port.GetValue().SetAttribute(CONSTANT_PARAMETER, Data(true));
    if (!set)
      return set;
  }
  return OK();
}

}  // namespace brevix::glintwork
