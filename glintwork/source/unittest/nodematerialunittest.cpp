// The node-material self-test: a node material over an uber node and a material end node finds its
// end node, walks the graph, finds the end and surface nodes, and notices that a checkerboard node
// was connected to the uber node's base colour.
#include "unittest/unittests.h"

#include "core/contextmanager.h"
#include "nodematerial/ids.h"
#include "nodematerial/node_material.h"

namespace brevix::glintwork
{

namespace
{
// Builds a small material graph, lets a NodeMaterial walk it, edits the graph behind the
// material's back and walks it again. Run() owns the graph, the context and the material, and its
// steps depend on order: the surface node found in the first half is the one ConnectCheckerboard()
// wires up, and the modification stamp is read before that edit. A failed check is recorded
// through AddResult() and the run goes on, while an error from a graph or material call ends Run()
// at once.
const Id CHECKERBOARD_RESULT{"brevix.glintwork.node.checkerboard.result"};

// Adds a checkerboard node feeding the surface node's base colour, in one transaction.
Result<void> ConnectCheckerboard(NodeGraph& graph, const GraphNode& surface)
{
  // Adding the node and wiring it form one edit, so an error at a later step also rolls back the
  // checkerboard node added first.
  return EditInTransaction(graph, [&]() -> Result<void> {
    Result<GraphNode> checkerboard = graph.AddNode(Id("checkerboard"), ids::NODE_CHECKERBOARD);
    if (!checkerboard)
      return checkerboard.GetError();
    Result<GraphNode> outputs = checkerboard.GetValue().GetOutputs();
    if (!outputs)
      return outputs.GetError();
    Result<GraphNode> output = outputs.GetValue().FindChild(CHECKERBOARD_RESULT);
    if (!output)
      return output.GetError();
    Result<GraphNode> inputs = surface.GetInputs();
    if (!inputs)
      return inputs.GetError();
    Result<GraphNode> baseColor = inputs.GetValue().FindChild(Id("base.color"));
    if (!baseColor)
      return baseColor.GetError();
    // A lookup can succeed and still hand back an invalid handle, so the port is tested before
    // Connect() is called on it.
    if (!output.GetValue().IsValid())
      return IllegalStateError(BREVIX_SOURCE_POS, "Condition this->PrivateGetGraph() not fulfilled. ");
    return output.GetValue().Connect(baseColor.GetValue(), WIRES_NORMAL);
  });
}
}  // namespace

Result<void> NodeMaterialUnitTest::Run()
{
  Result<NodeGraph> created = CreateUberTestMaterialGraph();
  if (!created)
    return created.GetError();
  NodeGraph graph = created.GetValue();
  AddResult("Test Create VLM Node Material Graph with Uber Surface and Material End",
            CheckCase(graph.IsValid(), BREVIX_SOURCE_POS, "Failed to create the lumetra node graph"));

  Result<RenderContextRef> context = CreateUnitTestContext();
  if (!context)
    return context.GetError();
  // Declared after the context, so that an early return destroys the material before the context
  // whose raw pointer it was given.
  std::unique_ptr<NodeMaterial> material;
  try
  {
    material = std::make_unique<NodeMaterial>(context.GetValue().get(), graph);
  }
  catch (const std::bad_alloc&)
  {
    return OutOfMemoryError(BREVIX_SOURCE_POS);
  }
  Result<void> initialized = material->Initialize();
  if (!initialized)
    return initialized;
  AddResult("Test Node Material Creation", OK());

  const VlmGraphNodeRef& end = material->GetEndNodeTranslator();
  AddResult("Test Find end node in material",
            CheckCase(end != nullptr, BREVIX_SOURCE_POS, "Failed to find the lumetra end node"));
  // The check above only records a missing end node and does not stop the run, so a null
  // translator is replaced here by an empty path instead of being dereferenced.
  const GraphNode endNode = material->GetNodeAtPath(end ? end->GetNodePath() : NodePath());
  AddResult("Test Get end node GraphNode",
            CheckCase(endNode.IsValid(), BREVIX_SOURCE_POS, "Failed to find endnode graphnode"));

  // A walk without updates: every node reached gets its translator, none builds library nodes.
  SceneTranslationInfo info;
  Result<void> walked = material->TranslateNode(endNode, false, info, false);
  if (!walked)
    return walked;
  // Two entries are expected because the graph holds two nodes, the material end and the uber node
  // wired to it.
  AddResult("Test Traverse node graph without update",
            CheckCase(material->GetTranslatorMap().size() == 2, BREVIX_SOURCE_POS, "Wrong number of nodes found."));
  AddResult("Test Find end node from graph", CheckCase(NodeMaterial::FindMaterialEndNode(graph).IsValid(),
                                                       BREVIX_SOURCE_POS, "Could not find end node from graph."));
  const GraphNode surface = NodeMaterial::FindSurfaceNode(graph);
  AddResult("Test Find emissive node from graph",
            CheckCase(surface.IsValid(), BREVIX_SOURCE_POS, "Could not find emissive node from graph."));

  // Taken before the edit: the dirtiness query below asks what changed since this stamp, and a
  // later one would already include the new wire.
  const UInt64 stamp = graph.GetModificationStamp();
  Result<void> changed = ConnectCheckerboard(graph, surface);
  if (!changed)
    return changed;
  AddResult("Test change node material", OK());

  Result<GraphNode> outputs = surface.GetOutputs();
  if (!outputs)
    return outputs.GetError();
  Result<GraphNode> result = outputs.GetValue().FindChild(Id("result"));
  if (!result)
    return result.GetError();
  // The wire went into the base.color input, but the question is put to the result output, so the
  // change has to be traced through the node.
  AddResult("Test compute dirtiness of uber surface node after modifications to the graph",
            CheckCase(NodeMaterial::IsOutputPortAffected(result.GetValue(), stamp), BREVIX_SOURCE_POS,
                      "Uber node should be dirty!."));
  AddResult("Test node material observes graph dirtiness",
            CheckCase(material->HasGraphChanged(), BREVIX_SOURCE_POS, "Node material missed the graph modification!."));

  walked = material->TranslateNode(endNode, false, info, false);
  if (!walked)
    return walked;
  // The new wire makes the checkerboard reachable from the end node, which raises the expected
  // count from 2 to 3.
  AddResult("Test Traverse node graph after it has changed",
            CheckCase(material->GetTranslatorMap().size() == 3, BREVIX_SOURCE_POS, "Wrong number of nodes found."));

  // Teardown runs from user to owner: first the material, which was given the context's raw
  // pointer, then this reference to the context, then the context manager.
  material.reset();
  context = RenderContextRef();
  ReleaseContextManager();
  return OK();
}

}  // namespace brevix::glintwork
