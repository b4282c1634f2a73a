// The core-node coverage self-test: every core node the plug-in translates still has the input and
// output ports and operations its translation was written for, and every translated core node is
// among the tested ones.
#include "unittest/unittests.h"

#include "core/contextmanager.h"
#include "nodematerial/vlmgraphnode.h"

namespace brevix::glintwork
{

namespace
{
const Id SPLINE_TRANSLATOR{"brevix.pattern.node.generator.spline.impl"};
}  // namespace

Result<void> CoreNodesUnitTest::Run()
{
  WriteTestDiagnostic(BREVIX_SOURCE_POS, "Test Core Nodes");
  WriteTestDiagnostic(BREVIX_SOURCE_POS, "These tests ensure that no node operations are added / removed and that "
                                         "the number of inputs stay the same");
  WriteTestDiagnostic(BREVIX_SOURCE_POS, "If one of these tests fail you have to adapt the Lumetra implementation of "
                                         "the CoreNode by either adding the feature or by substitution");
  for (const CoreNodeCase& row : CoreNodeIds())
  {
    const TestGraphNode node = CreateTestGraphNode(Id(row.nodeId));
    const String name = FormatString("Core Node: @", row.label);
    Result<void> ports = TestPortCounts(*this, node.node, name, row.inputs, row.outputs);
    if (!ports)
      return ports;
    Result<GraphNode> inputs = node.node.GetInputs();
    if (!inputs)
      return inputs.GetError();
    Result<GraphNode> operation = inputs.GetValue().FindChild(Id("operation"));
    if (!operation)
      return operation.GetError();
    Result<void> operations = TestOperationCount(*this, operation.GetValue(), name, row.operations);
    if (!operations)
      return operations;
    try
    {
      _testedIds.insert(VlmGraphNodeInterface::GetVlmGraphNodeId(Id(row.nodeId)));
    }
    catch (const std::bad_alloc&)
    {
      return OutOfMemoryError(BREVIX_SOURCE_POS);
    }
  }

  // Every core node with a translator (the plug-in's own nodes aside) must have been tested.
  Int64 translated = 0;
  for (const Id& id : GraphNodeRegistry().GetKeys())
  {
    if (id.GetString().find("brevix.glintwork") != String::npos)
      continue;
    if (_testedIds.count(id) == 0)
      WriteTestDiagnostic(BREVIX_SOURCE_POS, FormatString("Warning: There is no unit test for core node @", id));
    if (id != SPLINE_TRANSLATOR)
      ++translated;
  }
  const Int64 tested = static_cast<Int64>(_testedIds.size());
  Result<void> coverage = OK();
  if (translated != tested)
    coverage = MakeUnitTestError(BREVIX_SOURCE_POS, "Not all core nodes that Lumetra supports are unit tested! Did "
                                                    "you add a VlmGraphNode without unit testing it?");
  AddResult(FormatString("Test if all core nodes that are supported by Lumetra are unit tested. Expected: @ was: @",
                         translated, tested),
            coverage);
  ReleaseContextManager();
  return OK();
}

}  // namespace brevix::glintwork
