// What the self-tests share: their registration, diagnostics, throwaway graphs and render contexts,
// the id lists of the node tests and the port and operation counts of the core-node test.
#include "unittest/unittests.h"

#include "core/contextmanager.h"
#include "nodematerial/ids.h"
#include "nodematerial/node_space_vlm.h"

namespace brevix::glintwork
{

// Holds one table that pairs each test id with a factory, and both registration and unregistration
// walk it, so a new test needs an id and a row there. The graph helpers make their changes through
// a transaction and hand back either a finished graph or a failure. The counting helpers keep two
// outcomes apart: a value that differs from the expected one is recorded on the test with
// AddResult(), while a graph that cannot be read comes back as an error and ends the calling test.
// The id lists and the case table are static locals, built on first use and returned by reference.
const Id UNITTEST_CONTEXT{"brevix.unittest.glintwork.context"};
const Id UNITTEST_NODEMATERIAL{"brevix.unittest.glintwork.nodematerial"};
const Id UNITTEST_NODES{"brevix.unittest.glintwork.nodes"};
const Id UNITTEST_CORENODES{"brevix.unittest.glintwork.corenodes"};

namespace
{
// Gives each test class its own captureless creator. Running out of memory becomes an error
// result, so that exception does not reach whoever calls the factory.
template <typename T>
UnitTestFactory Factory()
{
  return []() -> Result<std::unique_ptr<UnitTestInterface>> {
    try
    {
      return std::unique_ptr<UnitTestInterface>(std::make_unique<T>());
    }
    catch (const std::bad_alloc&)
    {
      return OutOfMemoryError(BREVIX_SOURCE_POS);
    }
  };
}

const std::vector<std::pair<Id, UnitTestFactory>>& TestClasses()
{
  // The first call copies the ids defined above, so it must come after this file's static
  // initialisation.
  static const std::vector<std::pair<Id, UnitTestFactory>> classes = {
    {UNITTEST_CONTEXT, Factory<ContextUnitTest>()},
    {UNITTEST_NODEMATERIAL, Factory<NodeMaterialUnitTest>()},
    {UNITTEST_NODES, Factory<NodesUnitTest>()},
    {UNITTEST_CORENODES, Factory<CoreNodesUnitTest>()},
  };
  return classes;
}

// The prefix must bring its own trailing dot, as nothing is put between the parts:
// "brevix.render.blendmode." and "add" give "brevix.render.blendmode.add".
std::vector<Id> Prefixed(const char* prefix, std::initializer_list<const char*> names)
{
  std::vector<Id> ids;
  for (const char* name : names)
    ids.emplace_back(String(prefix) + name);
  return ids;
}

// Counts the direct children of the kind in a node's port list.
Result<Int64> CountPorts(const Result<GraphNode>& list, Int32 kind)
{
  // Taking the whole Result lets callers pass GetInputs() or GetOutputs() straight in; a failed
  // lookup is forwarded from here.
  if (!list)
    return list.GetError();
  // An invalid list is an error and not a count of 0, which would look like a node that simply has
  // no ports.
  if (!list.GetValue().IsValid())
    return IllegalStateError(BREVIX_SOURCE_POS, "Condition this->PrivateGetGraph() not fulfilled. ");
  Int64 count = 0;
  Result<void> walked = list.GetValue().GetChildren(
    [&count](const GraphNode&) -> Result<bool> {
      ++count;
      return true;
    },
    kind);
  if (!walked)
    return walked.GetError();
  return count;
}

// Both texts are format patterns: failure takes the expected count, result takes name, expected
// and counted in that order. With 3 expected and 2 counted, the line ends in "expected: 3 was: 2".
// The return value is OK even on a mismatch, which shows up only in the recorded result.
Result<void> CheckCount(UnitTestInterface& test, const char* failure, const char* result, const String& name,
                        Int64 expected, Int64 counted)
{
  Result<void> outcome = OK();
  if (counted != expected)
    outcome = MakeUnitTestError(BREVIX_SOURCE_POS, FormatString(failure, expected));
  test.AddResult(FormatString(result, name, expected, counted), outcome);
  return OK();
}
}  // namespace

// Registers all the tests or none of them: if the third insert fails, the first two are erased
// again and the insert's error is returned.
Result<void> RegisterUnitTests()
{
  std::vector<Id> inserted;
  for (const auto& [id, factory] : TestClasses())
  {
    Result<void> added = UnitTestClasses().Insert(id, factory);
    if (!added)
    {
      // Only ids inserted by this call are erased. The id that failed is not among them, so an
      // entry already present under it stays.
      for (const Id& done : inserted)
        UnitTestClasses().Erase(done);
      return added;
    }
    inserted.push_back(id);
  }
  return OK();
}

void UnregisterUnitTests()
{
  for (const auto& entry : TestClasses())
    UnitTestClasses().Erase(entry.first);
}

// The caller passes its own source position, so the error points at the check that failed and not
// at this helper.
Result<void> CheckCase(bool passed, SourcePosition position, const char* message)
{
  if (passed)
    return OK();
  return MakeUnitTestError(position, message);
}

// Runs the edit between begin and commit. The callback is finished before this returns, so it may
// capture the caller's locals by reference. OK means the commit succeeded too.
Result<void> EditInTransaction(NodeGraph& graph, const std::function<Result<void>()>& edit)
{
  if (!graph.IsValid())
    return IllegalStateError(BREVIX_SOURCE_POS, "Condition this->PrivateGetGraph() not fulfilled. ");
  Result<void> begun = graph.BeginTransaction();
  if (!begun)
    return begun;
  Result<void> edited = edit();
  if (!edited)
  {
    // The edit's own error is returned after the rollback, since it tells the caller which step
    // failed.
    graph.Rollback();
    return edited;
  }
  return graph.Commit();
}

void WriteTestDiagnostic(SourcePosition position, const String& text)
{
  OutputToConsole(OUTPUT_DIAGNOSTIC, position, text);
}

// Reports failure without an error value: an unknown id, a graph that cannot be made or a failed
// edit all give a default-constructed TestGraphNode.
TestGraphNode CreateTestGraphNode(Id nodeId)
{
  const std::optional<std::shared_ptr<const NodeDescription>> found = BuiltinNodesRegistry().Find(nodeId);
  // Two misses are told apart from a hit: no entry under the id, and an entry whose description
  // pointer is null.
  if (!found || !*found)
    return {};
  // The host's own node system builds the core nodes; the plug-in's nodes are built only by the
  // node system of its node space.
  const NodeDescription& description = **found;
  // A description without a supportTest counts as buildable by the host. Otherwise the predicate
  // is asked about the null node system, the same value Create() gets for the host's own.
  const bool hostBuilds = !description.supportTest || description.supportTest(nullptr);
  TestGraphNode made;
  made.graph = NodeGraph::Create(hostBuilds ? nullptr : GetVlmNodeSystemClass());
  if (!made.graph.IsValid() || !made.graph.BeginTransaction())
    return {};
  Result<GraphNode> node = made.graph.AddNode(Id("node"), nodeId);
  if (!node)
  {
    made.graph.Rollback();
    return {};
  }
  if (!made.graph.Commit())
    return {};
  // The node is filled in only after the commit succeeded, and it travels together with the graph
  // it belongs to.
  made.node = node.GetValue();
  return made;
}

// Makes the smallest material the tests need: two nodes and one wire from the uber node's result
// to the material end's surface input.
Result<NodeGraph> CreateUberTestMaterialGraph()
{
  NodeGraph graph = NodeGraph::Create(GetVlmNodeSystemClass());
  // An invalid graph needs no check of its own here, because EditInTransaction() rejects it before
  // the callback runs.
  Result<void> built = EditInTransaction(graph, [&graph]() -> Result<void> {
    Result<GraphNode> material = graph.AddNode(Id("material"), ids::NODE_MATERIALEND);
    if (!material)
      return material.GetError();
    Result<GraphNode> uber = graph.AddNode(Id("uber"), ids::NODE_UBER);
    if (!uber)
      return uber.GetError();
    // The path starts with the name given to AddNode(), so renaming "uber" or "material" above
    // breaks these lookups. In these paths ">" leads to an output port and "<" to an input port.
    Result<GraphNode> result = graph.GetNode("uber>result");
    if (!result)
      return result.GetError();
    Result<GraphNode> surface = graph.GetNode("material<brevix.glintwork.node.materialend.surface");
    if (!surface)
      return surface.GetError();
    return result.GetValue().Connect(surface.GetValue(), WIRES_NORMAL);
  });
  if (!built)
    return built.GetError();
  return graph;
}

// The caller must keep the returned reference for as long as anything uses the context's raw
// pointer, as NodeMaterialUnitTest::Run() does.
Result<RenderContextRef> CreateUnitTestContext()
{
  Result<ContextManagerRef> manager = GetContextManager(false);
  if (!manager)
    return manager.GetError();
  // Scene locking on, no thread limit, no compile callback; null when it cannot be made.
  return manager.GetValue()->CreatePrivateContext(VLM_CREATION_FLAGS_ENABLE_CPU, -1, 1, nullptr);
}

// NodesUnitTest keeps its own table of the same noise names in upper case, with expected greys,
// and lowercases them into these ids. Neither list is derived from the other, so a new noise has
// to be added to both.
const std::vector<Id>& RenderNoiseClassIds()
{
  static const std::vector<Id> ids = Prefixed(
    "brevix.render.rendernoiseclass.",
    {"blisteredturbulence", "box", "buya", "cell", "cellvoronoi", "cranal", "dents", "displacedturbulence",
     "displacedvoronoi", "electric", "fbm", "gaseous", "hama", "luka", "mod", "naki", "nutous", "ober", "perlin",
     "pezo", "poxo", "ridgedmultifractal", "sema", "stupl", "turbulence", "vl", "voronoi1", "voronoi2", "voronoi3",
     "wavyturbulence", "zada"});
  return ids;
}

// The same modes, in the same order, appear with their expected colours in the blend table of
// NodesUnitTest, which has to be changed along with this list.
const std::vector<Id>& BlendModeIds()
{
  static const std::vector<Id> ids = Prefixed(
    "brevix.render.blendmode.",
    {"add", "average", "color", "colorburn", "colordodge", "darken", "darker", "difference", "dissolve", "divide",
     "exclusion", "freeze", "glow", "hardlight", "hardmix", "heat", "hue", "hypot", "levr", "lighten", "lighter",
     "linearburn", "lineardodge", "luminance", "multiply", "over", "overlay", "passfolder", "pinlight", "reflect",
     "saturation", "screen", "softlight", "stamp", "subtract", "vividlight", "xor"});
  return ids;
}

// A subset of the plug-in's nodes: checkerboard and UV transform, which NodesUnitTest also bakes,
// are not listed.
const std::vector<Id>& GlintworkNodeIds()
{
  static const std::vector<Id> ids = {ids::NODE_BLEND, ids::NODE_NOISE, ids::NODE_UVDISTORT, ids::NODE_UVREPROJECTION};
  return ids;
}

// CoreNodesUnitTest::Run() tests each row and then compares the number of distinct ids tested with
// the number of registered translators it counts. A new core-node translator therefore needs a row
// here, or that comparison fails.
const std::vector<CoreNodeCase>& CoreNodeIds()
{
  // The numbers are inputs, outputs and operations: arithmetic has 4 inputs, 1 output and 4
  // operations. A last number of 0 means no enum of operations is expected, as for pow.
  static const std::vector<CoreNodeCase> cases = {
    {"NODE::ARITHMETIC", "brevix.node.arithmetic", 4, 1, 4},
    {"PATTERN::NODE::CONVERSION::COMPOSECOLOR", "brevix.pattern.node.conversion.composecolor", 3, 1, 0},
    {"PATTERN::NODE::CONVERSION::COMPOSEVECTOR2", "brevix.pattern.node.conversion.composevector2", 2, 1, 0},
    {"PATTERN::NODE::CONVERSION::COMPOSEVECTOR3", "brevix.pattern.node.conversion.composevector3", 3, 1, 0},
    {"NODE::POW", "brevix.node.pow", 3, 1, 0},
    {"NODE::TRIGONOMETRY", "brevix.node.trigonometry", 3, 1, 9},
    {"NODE::STEP", "brevix.node.step", 3, 1, 0},
    {"NODE::SMOOTHSTEP", "brevix.node.smoothstep", 4, 1, 0},
    {"NODE::BOXSTEP", "brevix.node.boxstep", 4, 1, 0},
    {"NODE::SIGN", "brevix.node.sign", 2, 1, 0},
    {"NODE::REFLECT", "brevix.node.reflect", 2, 1, 0},
    {"NODE::NORMALIZE", "brevix.node.normalize", 2, 1, 0},
    {"NODE::IF", "brevix.node.if", 4, 1, 0},
    {"NODE::ABS", "brevix.node.abs", 2, 1, 0},
    {"NODE::ATAN2", "brevix.node.atan2", 3, 1, 0},
    {"NODE::BLEND", "brevix.node.blend", 4, 1, 0},
    {"NODE::DOT", "brevix.node.dot", 3, 1, 0},
    {"NODE::CROSS", "brevix.node.cross", 2, 1, 0},
    {"NODE::MODULO", "brevix.node.modulo", 3, 1, 0},
    {"NODE::BOOLEANOPERATOR", "brevix.node.booleanoperator", 3, 1, 6},
    {"NODE::CLAMP", "brevix.node.clamp", 4, 1, 0},
    {"NODE::COMPARE", "brevix.node.compare", 4, 1, 6},
    {"NODE::DISTANCE", "brevix.node.distance", 4, 1, 2},
    {"NODE::LENGTH", "brevix.node.length", 3, 1, 4},
    {"NODE::ROUND", "brevix.node.round", 3, 1, 4},
    {"NODE::ROOT", "brevix.node.root", 3, 1, 2},
    {"NODE::MAPRANGE", "brevix.node.maprange", 6, 1, 0},
    {"NODE::TYPE", "brevix.node.type", 2, 1, 0},
    {"NODE::FRACTION", "brevix.node.fraction", 2, 1, 0},
    {"NODE::QUANTIZE", "brevix.node.quantize", 3, 1, 0},
    {"PATTERN::NODE::STRING::CASE", "brevix.pattern.node.string.case", 2, 1, 0},
    {"PATTERN::NODE::STRING::CONCAT", "brevix.pattern.node.string.concat", 3, 1, 0},
    {"PATTERN::NODE::STRING::LENGTH", "brevix.pattern.node.string.length", 1, 1, 0},
    {"PATTERN::NODE::STRING::SUBSTR", "brevix.pattern.node.string.substr", 3, 1, 0},
    {"PATTERN::NODE::STRING::PREFIXSUFFIX", "brevix.pattern.node.string.prefixsuffix", 3, 1, 0},
    {"PATTERN::NODE::STRING::SEARCHANDREPLACE", "brevix.pattern.node.string.searchandreplace", 3, 1, 0},
    {"PATTERN::NODE::STRING::TRUNCATE", "brevix.pattern.node.string.truncate", 2, 1, 0},
  };
  return cases;
}

// A wrong input count does not keep the outputs from being checked, so one run reports both. An
// error is returned only when a port list cannot be read.
Result<void> TestPortCounts(UnitTestInterface& test, const GraphNode& node, const String& name,
                            Int64 expectedInputs, Int64 expectedOutputs)
{
  Result<Int64> inputs = CountPorts(node.GetInputs(), NODE_KIND_INPORT);
  if (!inputs)
    return inputs.GetError();
  (void)CheckCount(test, "Failed: Number of input ports does not match expected value: @",
                   "Testing input port count for: \"@\" | expected: @ was: @", name, expectedInputs, inputs.GetValue());
  Result<Int64> outputs = CountPorts(node.GetOutputs(), NODE_KIND_OUTPORT);
  if (!outputs)
    return outputs.GetError();
  return CheckCount(test, "Failed: Number of output ports does not match expected value: @",
                    "Testing output port count for: \"@\" | expected: @ was: @", name, expectedOutputs,
                    outputs.GetValue());
}

// Counts the values of the enum type declared on the operation port. An invalid port, an empty
// type attribute, an unknown type and a type that is not an enum all count as 0, which is how rows
// expecting 0 pass.
Result<void> TestOperationCount(UnitTestInterface& test, const GraphNode& operationPort, const String& name,
                                Int64 expectedOperations)
{
  Int64 count = 0;
  if (operationPort.IsValid())
  {
    Result<Data> typeId = operationPort.GetAttribute(Id(NODE_ATTRIBUTE_TYPE));
    if (!typeId)
      return typeId.GetError();
    if (!typeId.GetValue().IsEmpty())
    {
      Result<Id> id = typeId.GetValue().Get<Id>();
      if (!id)
        return id.GetError();
      const DataType* type = FindDataType(id.GetValue());
      if (type && type->GetKind() == DataKind::ENUM && type->GetEnumInfo())
        count = static_cast<Int64>(type->GetEnumInfo()->values.size());
    }
  }
  // If the enum behind compare grew from 6 to 7 values, this would record a failure reading
  // "expected: 6 was: 7".
  return CheckCount(test, "Failed: Number of operations does not match expected value: @",
                    "Testing number of operations for: \"@\" | expected: @ was: @", name, expectedOperations, count);
}

}  // namespace brevix::glintwork
