// Node graphs of the headless host: core-node descriptions, change enumeration, constants, observers.
#include "hostsim/nodes.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using namespace brevix;

namespace
{

// Every test works on a graph of its own, but the core nodes are loaded once for the suite into a
// registry that all tests share. A test that inserts its own template must therefore erase it
// again.
class NodesTest : public ::testing::Test
{
protected:
  static void SetUpTestSuite() { ASSERT_TRUE(hostsim::LoadCoreNodes().IsSuccess()); }

  NodeGraph graph = NodeGraph::Create();

  // Adds a node and marks the test as failed on an error, but lets it run on with an empty
  // GraphNode. ASSERT cannot be used here because the function returns a value. Tests that expect
  // a refusal call graph.AddNode directly.
  GraphNode Add(const char* id, const char* templateId)
  {
    auto node = graph.AddNode(Id(id), Id(templateId));
    EXPECT_TRUE(node.IsSuccess()) << (node ? "" : node.GetError().ToString());
    return node ? node.GetValue() : GraphNode();
  }
  // Looks up a top-level port: true searches the inputs, false the outputs. Ports nested in list
  // ports are reached by path through graph.GetNode instead.
  static GraphNode Port(const GraphNode& node, bool input, const char* id)
  {
    auto list = input ? node.GetInputs() : node.GetOutputs();
    return list.GetValue().FindChild(Id(id)).GetValue();
  }
  // Collects path and flags of the elements changed after the given stamp, in the order reported,
  // so callers can compare exact lists. In the paths "a>result" is an output port, "b<in1" an
  // input port and "" the root.
  std::vector<std::pair<NodePath, UInt32>> Changes(UInt64 since)
  {
    std::vector<std::pair<NodePath, UInt32>> out;
    EXPECT_TRUE(graph
                    .GetChanges(since,
                                [&](const GraphNode& e, UInt32 flags) -> Result<bool> {
                                  // The path is stored rather than the GraphNode, which makes the
                                  // expected lists plain text.
                                  out.emplace_back(e.GetPath(), flags);
                                  return true;
                                })
                    .IsSuccess());
    return out;
  }
};

// The core nodes the plug-in's translators rely on: input and output ports and the number of values
// of the "operation" port.
TEST_F(NodesTest, CoreNodeDescriptionsMatchTheTranslatedShapes)
{
  // The last number counts the values of the input port named "operation" and is 0 where a node
  // has no such port. Arithmetic, for example, has the four inputs datatype, operation, in1 and
  // in2, one output, and four operations.
  struct Row { const char* id; Int inputs; Int outputs; size_t operations; };
  const Row rows[] = {
    {"brevix.node.arithmetic", 4, 1, 4}, {"brevix.pattern.node.conversion.composecolor", 3, 1, 0},
    {"brevix.pattern.node.conversion.composevector2", 2, 1, 0}, {"brevix.pattern.node.conversion.composevector3", 3, 1, 0},
    {"brevix.node.pow", 3, 1, 0}, {"brevix.node.trigonometry", 3, 1, 9}, {"brevix.node.step", 3, 1, 0},
    {"brevix.node.smoothstep", 4, 1, 0}, {"brevix.node.boxstep", 4, 1, 0}, {"brevix.node.sign", 2, 1, 0},
    {"brevix.node.reflect", 2, 1, 0}, {"brevix.node.normalize", 2, 1, 0}, {"brevix.node.if", 4, 1, 0},
    {"brevix.node.abs", 2, 1, 0}, {"brevix.node.atan2", 3, 1, 0}, {"brevix.node.blend", 4, 1, 0},
    {"brevix.node.dot", 3, 1, 0}, {"brevix.node.cross", 2, 1, 0}, {"brevix.node.modulo", 3, 1, 0},
    {"brevix.node.booleanoperator", 3, 1, 6}, {"brevix.node.clamp", 4, 1, 0}, {"brevix.node.compare", 4, 1, 6},
    {"brevix.node.distance", 4, 1, 2}, {"brevix.node.length", 3, 1, 4}, {"brevix.node.round", 3, 1, 4},
    {"brevix.node.root", 3, 1, 2}, {"brevix.node.maprange", 6, 1, 0}, {"brevix.node.type", 2, 1, 0},
    {"brevix.node.fraction", 2, 1, 0}, {"brevix.node.quantize", 3, 1, 0},
    {"brevix.pattern.node.string.case", 2, 1, 0}, {"brevix.pattern.node.string.concat", 3, 1, 0},
    {"brevix.pattern.node.string.length", 1, 1, 0}, {"brevix.pattern.node.string.substr", 3, 1, 0},
    {"brevix.pattern.node.string.prefixsuffix", 3, 1, 0}, {"brevix.pattern.node.string.searchandreplace", 3, 1, 0},
    {"brevix.pattern.node.string.truncate", 2, 1, 0},
  };
  // A row lost or added by accident shows up here, so the number has to change together with the
  // table.
  ASSERT_EQ(std::size(rows), 37u);
  // All rows go into one graph within one transaction that is never committed. The template id
  // serves as node id too, which works because no template appears twice.
  ASSERT_TRUE(graph.BeginTransaction().IsSuccess());
  for (const Row& row : rows)
  {
    // The trace adds the template id to any failure message of this pass through the loop.
    SCOPED_TRACE(row.id);
    auto description = BuiltinNodesRegistry().Find(Id(row.id));
    ASSERT_TRUE(description.has_value());
    EXPECT_EQ((*description)->GetInputCount(), row.inputs);
    EXPECT_EQ((*description)->GetOutputCount(), row.outputs);
    // The same counts through a node in a graph.
    GraphNode node = Add(row.id, row.id);
    Int inputs = 0;
    // The kind filter restricts the count to input ports, and answering true keeps the enumeration
    // going to the last one.
    ASSERT_TRUE(node.GetInputs().GetValue().GetChildren([&](const GraphNode&) -> Result<bool> { ++inputs; return true; },
                                                        NODE_KIND_INPORT).IsSuccess());
    EXPECT_EQ(inputs, row.inputs);
    size_t operations = 0;
    // The ports of a description hold inputs and outputs together, so the direction is checked
    // along with the id.
    for (const auto& port : (*description)->ports)
      if (port.input && port.id == Id("operation")) operations = port.enumValues.size();
    EXPECT_EQ(operations, row.operations);
  }
  EXPECT_TRUE(BuiltinNodesRegistry().Find(Id("brevix.pattern.node.generator.spline")).has_value());
}

TEST_F(NodesTest, ChangeEnumerationReportsFlagsPerElement)
{
  // A new graph has stamp 0, and a commit that changes something raises it by one, which is why s1
  // is 1 although two nodes were added.
  EXPECT_EQ(graph.GetModificationStamp(), 0u);
  ASSERT_TRUE(graph.BeginTransaction().IsSuccess());
  GraphNode a = Add("a", "brevix.node.value");
  GraphNode b = Add("b", "brevix.node.arithmetic");
  ASSERT_TRUE(graph.Commit().IsSuccess());
  const UInt64 s1 = graph.GetModificationStamp();
  EXPECT_EQ(s1, 1u);

  // From stamp 0 the log cannot tell: the root, COMPLETE alone.
  EXPECT_EQ(Changes(0), (std::vector<std::pair<NodePath, UInt32>>{{"", MODIFIED_COMPLETE}}));
  // The current stamp as starting point yields nothing, since just later commits count.
  EXPECT_EQ(Changes(s1).size(), 0u);

  ASSERT_TRUE(graph.BeginTransaction().IsSuccess());
  // One Connect marks both ends of the wire, the output first and then the input. The entries
  // below follow the order of the edits: the wire, the default of in2, then the attribute of b
  // itself.
  ASSERT_TRUE(Port(a, false, "result").Connect(Port(b, true, "in1")).IsSuccess());
  ASSERT_TRUE(Port(b, true, "in2").SetDefaultValue(Data(2.0)).IsSuccess());
  // An attribute of a node and a default of a port share the flag MODIFIED_DIRECT_ATTRIBUTE; the
  // path tells them apart.
  ASSERT_TRUE(b.SetAttribute(Id("brevix.node.attribute.name"), Data(String("mul"))).IsSuccess());
  ASSERT_TRUE(graph.Commit().IsSuccess());
  const UInt64 s2 = graph.GetModificationStamp();
  EXPECT_EQ(Changes(s1), (std::vector<std::pair<NodePath, UInt32>>{{"a>result", MODIFIED_OUTPUT_CONNECTION},
                                                                   {"b<in1", MODIFIED_INPUT_CONNECTION},
                                                                   {"b<in2", MODIFIED_DIRECT_ATTRIBUTE},
                                                                   {"b", MODIFIED_DIRECT_ATTRIBUTE}}));

  // Removing a node: its parent reports CHILD_REMOVED, and the wire it fed goes too.
  ASSERT_TRUE(graph.BeginTransaction().IsSuccess());
  GraphNode c = Add("c", "brevix.node.value");
  // The removed node is not reported under its own path. Its trace is the lost wire at b<in1 and
  // CHILD_REMOVED at the root, listed after c, which was added first.
  ASSERT_TRUE(a.Remove().IsSuccess());
  ASSERT_TRUE(graph.Commit().IsSuccess());
  EXPECT_FALSE(a.IsValid());
  // An unconnected port answers with a successful result holding an invalid node, so both levels
  // need a look.
  EXPECT_FALSE(Port(b, true, "in1").GetConnectedPort().GetValue().IsValid());
  EXPECT_EQ(Changes(s2), (std::vector<std::pair<NodePath, UInt32>>{{"c", MODIFIED_NODE_ADDED},
                                                                   {"b<in1", MODIFIED_INPUT_CONNECTION},
                                                                   {"", MODIFIED_CHILD_REMOVED}}));
  // A receiver answering false stops the enumeration.
  int calls = 0;
  // Three entries are waiting after s2, yet the receiver is called once. Stopping early still
  // counts as success.
  ASSERT_TRUE(graph.GetChanges(s2, [&](const GraphNode&, UInt32) -> Result<bool> { ++calls; return false; }).IsSuccess());
  EXPECT_EQ(calls, 1);
  // A copy keeps no log of its own past: COMPLETE again.
  auto copy = graph.Copy();
  ASSERT_TRUE(copy.IsSuccess());
  EXPECT_TRUE(copy.GetValue().GetNode("b<in2").GetValue().IsValid());
  // The receiver overwrites this flag on every call, so it ends true just when the last element
  // reported is the root with COMPLETE alone.
  bool complete = false;
  ASSERT_TRUE(copy.GetValue().GetChanges(s2, [&](const GraphNode& e, UInt32 f) -> Result<bool> {
    complete = e.IsRoot() && f == MODIFIED_COMPLETE;
    return true;
  }).IsSuccess());
  EXPECT_TRUE(complete);
  (void)c;
}

// Refused edits are mixed with valid ones inside one transaction. The commit must still succeed
// and keep the valid ones.
TEST_F(NodesTest, EditsAreCheckedAndRefusedWithoutDamage)
{
  // AddNode is called without BeginTransaction on purpose: the error comes back as a result and
  // the graph stays as it was.
  auto outside = graph.AddNode(Id("x"), Id("brevix.node.value"));
  ASSERT_TRUE(outside.IsError());
  EXPECT_EQ(outside.GetError().ToString(), "Illegal state: Graph edits need a transaction");
  ASSERT_TRUE(graph.BeginTransaction().IsSuccess());
  EXPECT_TRUE(graph.AddNode(Id("x"), Id("no.such.node")).IsError());
  GraphNode a = Add("a", "brevix.node.arithmetic");
  GraphNode b = Add("b", "brevix.node.arithmetic");
  EXPECT_TRUE(graph.AddNode(Id("a"), Id("brevix.node.value")).IsError());  // sibling ids are unique
  ASSERT_TRUE(Port(a, false, "result").Connect(Port(b, true, "in1")).IsSuccess());
  // The wire from a to b exists already, so feeding b back into a would close a loop.
  EXPECT_TRUE(Port(b, false, "result").Connect(Port(a, true, "in1")).IsError());  // a cycle
  // The port is shown to exist first, so the refusal on the next line is about the kind of port
  // and not about a missing one.
  EXPECT_TRUE(Port(b, true, "datatype").IsValid());
  EXPECT_TRUE(Port(a, false, "result").Connect(Port(b, true, "datatype")).IsError());  // constant parameter
  // "power" is not among the operations of the arithmetic node. The port keeps its previous
  // default "add", as the next line checks.
  EXPECT_TRUE(Port(a, true, "operation").SetDefaultValue(Data(Id("power"))).IsError());
  EXPECT_EQ(Port(a, true, "operation").GetDefaultValue().GetValue(), Data(Id("add")));
  ASSERT_TRUE(graph.Commit().IsSuccess());
  // The two GraphNode objects come from separate lookups and compare equal because they refer to
  // the same port.
  EXPECT_EQ(Port(b, true, "in1").GetConnectedPort().GetValue(), Port(a, false, "result"));

  // A reference outlives its graph: operations answer the graph-gone error.
  GraphNode port = Port(a, true, "in1");
  // Assigning an empty graph lets go of the old one. The port reference does not keep it alive, so
  // IsValid turns false and later calls return an error instead of touching freed data.
  graph = NodeGraph();
  EXPECT_FALSE(port.IsValid());
  EXPECT_EQ(port.GetAttribute(Id("constant")).GetError().ToString(),
            "Illegal state: Condition this->PrivateGetGraph() not fulfilled. ");
}

// The graph holds two chains. In the first, value feeds mul and everything is known; in the
// second, tex feeds mul2 and one operand stays unknown.
TEST_F(NodesTest, ConstantFlowsThroughConstantUpstreamNodesOnly)
{
  // A texture node of the test: it has no constant evaluation.
  auto texture = std::make_shared<NodeDescription>();
  texture->id = Id("hostsim.test.texture");
  // The initializers are positional, so they depend on the order of the members of
  // PortDescription. The false after the id makes this port an output.
  texture->ports.push_back(PortDescription{Id("result"), false, GetDataType(DataKind::FLOAT64), {}, {}, false, false, false, {}});
  (void)BuiltinNodesRegistry().Insert(texture->id, texture);

  ASSERT_TRUE(graph.BeginTransaction().IsSuccess());
  GraphNode value = Add("value", "brevix.node.value");
  GraphNode mul = Add("mul", "brevix.node.arithmetic");
  GraphNode tex = Add("tex", "hostsim.test.texture");
  GraphNode mul2 = Add("mul2", "brevix.node.arithmetic");
  // The value node hands its "in" default on to its result, which makes 3.0 the first operand of
  // mul.
  ASSERT_TRUE(Port(value, true, "in").SetDefaultValue(Data(3.0)).IsSuccess());
  ASSERT_TRUE(Port(mul, true, "operation").SetDefaultValue(Data(Id("multiply"))).IsSuccess());
  ASSERT_TRUE(Port(mul, true, "in2").SetDefaultValue(Data(2.5)).IsSuccess());
  ASSERT_TRUE(Port(value, false, "result").Connect(Port(mul, true, "in1")).IsSuccess());
  ASSERT_TRUE(Port(tex, false, "result").Connect(Port(mul2, true, "in1")).IsSuccess());
  ASSERT_TRUE(Port(mul2, true, "in2").SetDefaultValue(Data(1.0)).IsSuccess());
  ASSERT_TRUE(graph.Commit().IsSuccess());

  const Id constant("constant");
  // 3.0 arrives over the wire and 2.5 is the port's own default, so multiply gives 7.5.
  EXPECT_EQ(Port(mul, false, "result").GetAttribute(constant).GetValue(), Data(7.5));
  EXPECT_EQ(Port(mul, true, "in1").GetAttribute(constant).GetValue(), Data(3.0));  // through the wire
  // Not constant is no error: the attribute is read successfully and holds empty data. The unknown
  // texture value spreads along the wire to mul2, whose result stays empty although in2 is known
  // to be 1.0.
  EXPECT_TRUE(Port(tex, false, "result").GetAttribute(constant).GetValue().IsEmpty());
  EXPECT_TRUE(Port(mul2, true, "in1").GetAttribute(constant).GetValue().IsEmpty());
  EXPECT_TRUE(Port(mul2, false, "result").GetAttribute(constant).GetValue().IsEmpty());
  EXPECT_EQ(Port(mul, true, "in1").GetAttribute(Id("type")).GetValue(), Data(Id("float64")));
  EXPECT_EQ(mul.GetAttribute(Id(NODE_ATTRIBUTE_ASSETID)).GetValue(), Data(Id("brevix.node.arithmetic")));
  // The registry outlives this test, so its template has to go.
  BuiltinNodesRegistry().Erase(texture->id);
}

TEST_F(NodesTest, SplineMapperEvaluatesTheCurveAtP)
{
  // A curve is text made of position and value pairs. "0 0 0.5 1 1 0" rises from 0 to 1 at
  // position 0.5 and falls back to 0 at 1, so p = 0.75 lies halfway down and gives 0.5. Outside
  // the knots the nearest end value holds: the third curve gives 0.1 at p = 0 and 0.9 at p = 2. A
  // single knot is constant everywhere.
  struct Case { const char* curve; Float64 p; Float64 expected; };
  for (const Case& c : {Case{"0 0 1 1", 0.25, 0.25}, Case{"0 0 0.5 1 1 0", 0.75, 0.5}, Case{"0.2 0.1 0.8 0.9", 0.0, 0.1},
                        Case{"0.2 0.1 0.8 0.9", 2.0, 0.9}, Case{"0 1", 0.4, 1.0}})
  {
    SCOPED_TRACE(c.curve);
    EXPECT_DOUBLE_EQ(EvaluateSplineCurve(c.curve, c.p).GetValue(), c.expected);
  }
  // Refused in turn: no knots, a position without a value, two knots at the same position, falling
  // positions, and text that is not a number. Positions must therefore rise strictly.
  for (const char* bad : {"", "0 0 1", "0 0 0 1", "1 0 0.5 1", "0 0 x 1"})
    EXPECT_TRUE(EvaluateSplineCurve(bad, 0.5).IsError()) << bad;

  ASSERT_TRUE(graph.BeginTransaction().IsSuccess());
  GraphNode spline = Add("spline", "brevix.pattern.node.generator.spline");
  // The same evaluation, now reached through the node's constant attribute: input 0.25 lies
  // halfway between the knots at 0 and 0.5, hence 0.5.
  ASSERT_TRUE(Port(spline, true, "spline").SetDefaultValue(Data(String("0 0 0.5 1 1 0"))).IsSuccess());
  ASSERT_TRUE(Port(spline, true, "input").SetDefaultValue(Data(0.25)).IsSuccess());
  ASSERT_TRUE(graph.Commit().IsSuccess());
  EXPECT_EQ(Port(spline, false, "result").GetAttribute(Id("constant")).GetValue(), Data(0.5));
}

TEST_F(NodesTest, ObserversRunAfterCommitsThatChangeSomething)
{
  int calls = 0;
  // The handle is the sole way used here to take the observer out again; removing it a second time
  // answers false.
  const UInt64 handle = graph.AddObserver([&](const NodeGraph&) { ++calls; });
  ASSERT_TRUE(graph.BeginTransaction().IsSuccess());
  ASSERT_TRUE(graph.Commit().IsSuccess());  // nothing changed: no stamp, no call
  EXPECT_EQ(calls, 0);
  ASSERT_TRUE(graph.BeginTransaction().IsSuccess());
  Add("a", "brevix.node.value");
  ASSERT_TRUE(graph.Commit().IsSuccess());
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(graph.RemoveObserver(handle));
  EXPECT_FALSE(graph.RemoveObserver(handle));
  ASSERT_TRUE(graph.BeginTransaction().IsSuccess());
  // This commit does change the graph, so an unchanged count shows that the removed observer is no
  // longer called.
  Add("b", "brevix.node.value");
  ASSERT_TRUE(graph.Commit().IsSuccess());
  EXPECT_EQ(calls, 1);
}

TEST_F(NodesTest, WireModesAndConnectionQueries)
{
  ASSERT_TRUE(graph.BeginTransaction().IsSuccess());
  GraphNode a = Add("a", "brevix.node.value");
  GraphNode b = Add("b", "brevix.node.arithmetic");
  GraphNode c = Add("c", "brevix.node.arithmetic");
  // One output may feed several inputs: the wires below go to b<in1 and c<in2.
  GraphNode out = Port(a, false, "result");
  ASSERT_TRUE(out.Connect(Port(b, true, "in1"), WIRES_NORMAL).IsSuccess());
  ASSERT_TRUE(out.Connect(Port(c, true, "in2")).IsSuccess());
  // A wire mode of 0 is an error, not a silent no-op, and leaves no wire behind, as the queries
  // below confirm.
  EXPECT_TRUE(out.Connect(Port(c, true, "in1"), 0x000000).IsError());
  ASSERT_TRUE(graph.Commit().IsSuccess());
  // Taken after the commit, so that the later Changes(stamp) lists the removals and not the
  // building of the graph.
  const UInt64 stamp = graph.GetModificationStamp();

  // Gathers the far ends of the wires of an element. The element may be a port or a whole node,
  // and the direction selects which side of it is searched.
  auto collect = [](const GraphNode& element, PORT_DIR direction, Wires filter) {
    std::vector<NodePath> paths;
    EXPECT_TRUE(element.GetConnections(direction, [&](const GraphNode& p) -> Result<bool> {
      paths.push_back(p.GetPath());
      return true;
    }, filter).IsSuccess());
    return paths;
  };
  EXPECT_EQ(collect(out, PORT_DIR_OUTPUT, WIRES_FILTER_ALL), (std::vector<NodePath>{"b<in1", "c<in2"}));
  // Asking the node gives the same answer as asking its single output port.
  EXPECT_EQ(collect(a, PORT_DIR_OUTPUT, WIRES_FILTER_ALL), (std::vector<NodePath>{"b<in1", "c<in2"}));
  // From the input side the far end is the output that feeds c. The unconnected inputs of c add
  // nothing.
  EXPECT_EQ(collect(c, PORT_DIR_INPUT, WIRES_FILTER_ALL), (std::vector<NodePath>{"a>result"}));
  // A filter of 0 matches no wire, and an output port has no incoming wires. Both cases succeed
  // with an empty list.
  EXPECT_TRUE(collect(out, PORT_DIR_OUTPUT, 0).empty());
  EXPECT_TRUE(collect(out, PORT_DIR_INPUT, WIRES_FILTER_ALL).empty());

  // REMOVE in all three slots drops the wire; a wire that is not there is left alone.
  ASSERT_TRUE(graph.BeginTransaction().IsSuccess());
  ASSERT_TRUE(out.Connect(Port(b, true, "in1"), WIRES_REMOVE).IsSuccess());
  // No wire runs to b<in2, so this succeeds without effect. The change list below accordingly
  // names the two ends of the wire that was dropped and nothing for b<in2.
  ASSERT_TRUE(out.Connect(Port(b, true, "in2"), WIRES_REMOVE).IsSuccess());
  ASSERT_TRUE(graph.Commit().IsSuccess());
  EXPECT_EQ(collect(out, PORT_DIR_OUTPUT, WIRES_FILTER_ALL), (std::vector<NodePath>{"c<in2"}));
  EXPECT_EQ(Changes(stamp), (std::vector<std::pair<NodePath, UInt32>>{{"a>result", MODIFIED_OUTPUT_CONNECTION},
                                                                      {"b<in1", MODIFIED_INPUT_CONNECTION}}));
}

// A provider of the test: two iterations, the second final, one image of the requested size.
class CountingProvider : public PreviewImageProviderInterface
{
public:
  // Takes size and graph from the request. Size is mandatory and the argument must be 4, which
  // lets the test provoke an error of the provider by passing 1.
  Result<void> Initialize(const DataDictionary& request, UInt32 argument) override
  {
    const Data* size = request.Get(Id(PREVIEWREQUEST_TEXTURESIZE));
    // The null check has to come before size is dereferenced on the next line.
    BREVIX_CHECK_ARGUMENT(size != nullptr && argument == 4);
    _size = size->GetVector().GetValue();
    // A request without a graph is accepted here. The graph is then invalid, and TakeOutput never
    // marks an output as final.
    _graph = GetRequestGraph(request, Id(PREVIEWREQUEST_GRAPH));
    return OK();
  }
  Result<void> ComputeIteration() override
  {
    ++_iteration;
    return OK();
  }
  // Reports the state after the latest ComputeIteration: output 1 of 2 is not final, output 2 is,
  // provided that the request carried a graph.
  Result<PreviewOutput> TakeOutput() override
  {
    PreviewOutput out;
    out.progression = _iteration;
    out.total = 2;
    out.final = _iteration >= 2 && _graph.IsValid();
    PreviewImage image{static_cast<Int>(_size[0]), static_cast<Int>(_size[1]), nullptr, out.final};
    // Four floats per pixel, each 0.5. For a size of 8 by 4 that makes 8 * 4 * 4 = 128 values.
    image.pixels = std::make_shared<std::vector<Float32>>(static_cast<size_t>(image.width * image.height * 4), 0.5f);
    // The image is filed under the default Id, and the test looks it up with the same key.
    out.images[Id()] = image;
    return out;
  }

private:
  // Just the first two components are used, as width and height.
  Vec4 _size;
  Int _iteration = 0;
  NodeGraph _graph;
};

TEST_F(NodesTest, PreviewRequestsRunTheNamedProviderUntilFinal)
{
  // The registry takes a factory rather than an instance, because a provider carries its iteration
  // count and graph from Initialize through to its last output.
  ASSERT_TRUE(PreviewProviderRegistry().Insert(Id("hostsim.test.provider"), [] {
    return std::unique_ptr<PreviewImageProviderInterface>(new CountingProvider);
  }).IsSuccess());
  DataDictionary request;
  // The texture size is typed as a vector of two floats, while Vec4 has room for four. The last
  // two components are left at 0.
  auto vec2 = GetParametricType(Id("brevix.parametrictype.vec")).GetValue()->Instantiate(GetDataType(DataKind::FLOAT64), 2);
  ASSERT_TRUE(request.Set(Id(PREVIEWREQUEST_TEXTURESIZE), Data::MakeVector(vec2.GetValue(), Vec4{{8, 4, 0, 0}}).GetValue()).IsSuccess());
  ASSERT_TRUE(request.Set(Id(PREVIEWREQUEST_INTENT), Data(Id(PREVIEWREQUEST_INTENT_MATERIALEXCHANGE))).IsSuccess());
  // The request is completed step by step, and every stage fails in its own way: no provider
  // named, an unknown provider, then a provider that refuses the argument.
  EXPECT_EQ(RunPreviewRequest(request, 4).GetError().ToString(), "Illegal argument: The preview request names no provider");
  ASSERT_TRUE(request.Set(Id(PREVIEWREQUEST_PROVIDER), Data(Id("hostsim.test.nosuchprovider"))).IsSuccess());
  EXPECT_TRUE(RunPreviewRequest(request, 4).IsError());
  ASSERT_TRUE(request.Set(Id(PREVIEWREQUEST_PROVIDER), Data(Id("hostsim.test.provider"))).IsSuccess());
  EXPECT_TRUE(RunPreviewRequest(request, 1).IsError());  // the provider's own error

  // The graph clone travels with the request until released.
  auto clone = graph.Copy();
  ASSERT_TRUE(SetRequestGraph(request, Id(PREVIEWREQUEST_GRAPH), clone.GetValue()).IsSuccess());
  // Dropping the local handle shows that the request holds the graph by itself. Were it gone, the
  // run below would not reach a final output.
  clone = NodeGraph();
  auto outputs = RunPreviewRequest(request, 4);
  ASSERT_TRUE(outputs.IsSuccess()) << outputs.GetError().ToString();
  // The outputs of both iterations are returned, not just the final one.
  ASSERT_EQ(outputs.GetValue().size(), 2u);
  EXPECT_TRUE(outputs.GetValue()[1].final);
  EXPECT_EQ(outputs.GetValue()[1].images.at(Id()).width, 8);
  EXPECT_EQ(outputs.GetValue()[1].images.at(Id()).pixels->size(), 8u * 4u * 4u);
  // Releasing takes the graph out but leaves size and provider in the request, so it can be run
  // once more below, with an iteration bound of 3.
  ReleaseRequestGraph(request, Id(PREVIEWREQUEST_GRAPH));
  EXPECT_FALSE(GetRequestGraph(request, Id(PREVIEWREQUEST_GRAPH)).IsValid());
  // Without the graph this provider never finishes: the host stops after its iteration bound.
  EXPECT_EQ(RunPreviewRequest(request, 4, 3).GetError().ToString(),
            "Illegal state: The preview provider gave no final output");
  // The factory sits in a shared registry and would otherwise outlast the test.
  PreviewProviderRegistry().Erase(Id("hostsim.test.provider"));
}

// A node system of the test: builds arithmetic nodes only, and sets their operation to "multiply".
class MultiplyOnlySystem : public NodeSystemClassInterface
{
public:
  // Decides which templates may be added at all. A template that is turned down here fails in
  // AddNode even if it is a registered core node.
  Result<bool> SupportsTemplate(Id templateId) const override
  {
    return templateId == Id("brevix.node.arithmetic") || templateId == Id("brevix.node.value");
  }
  // Runs when the node and its ports already exist in the graph, so it can read attributes and set
  // defaults. An error returned from here makes AddNode fail and take the node out again.
  Result<void> InstantiateTemplate(NodeGraph&, const GraphNode& node) const override
  {
    // The refusal depends on the node's id, so the test can trigger it with a template that the
    // system does support.
    if (node.GetId() == Id("refused")) return IllegalStateError(BREVIX_SOURCE_POS, "refused");
    // Value nodes are supported too but need no setup, so they return before the lookup of the
    // "operation" port.
    if (node.GetAttribute(Id(NODE_ATTRIBUTE_ASSETID)).GetValue() != Data(Id("brevix.node.arithmetic"))) return OK();
    return node.GetInputs().GetValue().FindChild(Id("operation")).GetValue().SetDefaultValue(Data(Id("multiply")));
  }
};

TEST_F(NodesTest, NodeSpacesAndTheirNodeSystems)
{
  // The node system decides which templates a graph builds and sets up each new node.
  graph = NodeGraph::Create(std::make_shared<MultiplyOnlySystem>());
  ASSERT_TRUE(graph.BeginTransaction().IsSuccess());
  // The pow template is a known core node. It fails because SupportsTemplate answers false for it.
  EXPECT_TRUE(graph.AddNode(Id("x"), Id("brevix.node.pow")).IsError());
  EXPECT_TRUE(graph.AddNode(Id("refused"), Id("brevix.node.value")).IsError());
  EXPECT_FALSE(graph.GetNode("refused").GetValue().IsValid());  // taken out again
  GraphNode mul = Add("mul", "brevix.node.arithmetic");
  // Without the node system the default would be "add", as in the other tests.
  EXPECT_EQ(Port(mul, true, "operation").GetDefaultValue().GetValue(), Data(Id("multiply")));
  ASSERT_TRUE(graph.Commit().IsSuccess());

  // A space registers with its data; its delegate fills new material graphs.
  static const CreateMaterialGraphFunc create = [](NodeGraph& g) -> Result<void> {
    // No transaction is opened in this function: the edits rely on CreateMaterialGraph having one
    // open. The stamp of 1 checked below shows that the whole material is one commit.
    auto value = g.AddNode(Id("value"), Id("brevix.node.value"));
    if (!value) return value.GetError();
    auto end = g.AddNode(Id("material"), Id("brevix.node.arithmetic"));
    if (!end) return end.GetError();
    // Joins value>result to material<in1, the wire that the checks on new material graphs look
    // for.
    return value.GetValue().GetOutputs().GetValue().FindChild(Id("result")).GetValue().Connect(
        end.GetValue().GetInputs().GetValue().FindChild(Id("in1")).GetValue(), WIRES_NORMAL);
  };
  auto space = std::make_shared<NodeSpaceInterface>();
  DataDictionary data = GetBaseSpaceData(Id("hostsim.test.space"));
  // The data stores the address of the function object, not the object itself. It is static so
  // that it stays in place for as long as the space may use it. The casts are needed because the
  // value is kept as a plain void pointer.
  ASSERT_TRUE(data.Set(Id(NODESPACE_CREATEMATERIALGRAPHFUNC), Data(const_cast<void*>(static_cast<const void*>(&create)))).IsSuccess());
  int changes = 0;
  // The observer goes in before Init, so the single change counted below is the one that Init
  // makes.
  space->AddDataChangedObserver([&](const DataDictionary&) { ++changes; });
  ASSERT_TRUE(space->Init(data).IsSuccess());
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(*space->GetData().Get(Id(NODESPACE_ID)), Data(Id("hostsim.test.space")));
  auto handle = RegisterMaterialNodeSpace(Id("hostsim.test.space"), space);
  ASSERT_TRUE(handle.IsSuccess());
  // An id can be taken once; even the same space object is refused a second time.
  EXPECT_TRUE(RegisterMaterialNodeSpace(Id("hostsim.test.space"), space).IsError());

  NodeGraph material = NodeGraph::Create();
  ASSERT_TRUE(CreateMaterialGraph(Id("hostsim.test.space"), material).IsSuccess());
  EXPECT_EQ(material.GetModificationStamp(), 1u);
  EXPECT_TRUE(material.GetNode("material<in1").GetValue().GetConnectedPort().GetValue().IsValid());
  EXPECT_TRUE(CreateMaterialGraph(Id("hostsim.test.nospace"), material).IsError());

  // A node material's graph: built by the space, copied with the material.
  auto hook = NewNodeMaterialGraph(Id("hostsim.test.space"));
  // The message is printed on failure because building this graph runs the space's delegate, whose
  // errors may end up here.
  ASSERT_TRUE(hook.IsSuccess()) << hook.GetError().ToString();
  BaseMaterial materialNode;
  materialNode.SetNodeGraph(Id("hostsim.test.space"), hook.GetValue());
  NodeGraph held = GetMaterialNodeGraph(materialNode, Id("hostsim.test.space"));
  ASSERT_TRUE(held.IsValid());
  EXPECT_TRUE(held.GetNode("material<in1").GetValue().GetConnectedPort().GetValue().IsValid());
  // Clone is cast down to NodeMaterialGraph to reach its graph, and the cast gives null if the
  // clone is of another type.
  auto copy = std::dynamic_pointer_cast<NodeMaterialGraph>(hook.GetValue()->Clone());
  ASSERT_NE(copy, nullptr);
  // The clone has a graph of its own with the same content, so the handles differ while the path
  // value>result can be found in it.
  EXPECT_FALSE(copy->GetGraph() == held);
  EXPECT_TRUE(copy->GetGraph().GetNode("value>result").GetValue().IsValid());
  // An unknown space yields an invalid graph when reading from a material, but an error when a new
  // graph is to be built.
  EXPECT_FALSE(GetMaterialNodeGraph(materialNode, Id("hostsim.test.other")).IsValid());
  EXPECT_TRUE(NewNodeMaterialGraph(Id("hostsim.test.nospace")).IsError());

  // The handle owns the registration: releasing it empties the handle and removes the space from
  // the registry.
  handle.GetValue().Release();
  EXPECT_TRUE(handle.GetValue().IsEmpty());
  EXPECT_FALSE(MaterialNodeSpaceRegistry().Find(Id("hostsim.test.space")).has_value());
  handle.GetValue().Release();  // a second release does nothing
}

TEST(DescriptionDatabaseTest, DescriptionsComeFinalizedFromRegisteredDatabases)
{
  // The process id in the folder name keeps test runs at the same time from sharing files.
  const auto folder = std::filesystem::temp_directory_path() / ("hostsim_db_" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  // A database with id X is read from X.txt in the given folder. The temporary stream closes at
  // the end of the statement, so the text is complete on disk before the registration reads it.
  std::ofstream(folder / "hostsim.test.db.txt") << "node hostsim.test.gradient pattern\nin count int 2\nout result col3\nend\n";
  // The closing "end" is left out. Registration already fails on this, so the text is parsed then
  // and not at the first lookup.
  std::ofstream(folder / "hostsim.test.broken.txt") << "node hostsim.test.x core\n";
  const Url url = Url::FromPath(folder.string());
  ASSERT_TRUE(RegisterDescriptionDatabase(Id("hostsim.test.db"), url).IsSuccess());
  // Three refusals: an id that is already registered, a file with malformed text, and an id
  // without a file in the folder.
  EXPECT_TRUE(RegisterDescriptionDatabase(Id("hostsim.test.db"), url).IsError());
  EXPECT_TRUE(RegisterDescriptionDatabase(Id("hostsim.test.broken"), url).IsError());
  EXPECT_TRUE(RegisterDescriptionDatabase(Id("hostsim.test.missing"), url).IsError());

  // A finalizer is keyed by the node's id, not by the database, and may edit the parsed
  // description before callers get it.
  ASSERT_TRUE(DescriptionFinalizerRegistry().Insert(Id("hostsim.test.gradient"), [](NodeDescription& d) -> Result<void> {
    d.ports[0].defaultValue = Data(Int64(5));
    return OK();
  }).IsSuccess());
  auto description = FindNodeDescription(Id("hostsim.test.gradient"));
  ASSERT_TRUE(description.IsSuccess());
  // The file says 2 for count; 5 shows that the finalizer ran during the lookup.
  EXPECT_EQ(description.GetValue().ports[0].defaultValue, Data(Int64(5)));
  EXPECT_TRUE(FindNodeDescription(Id("hostsim.test.none")).IsError());
  DescriptionFinalizerRegistry().Erase(Id("hostsim.test.gradient"));
  // Unregistering removes the descriptions as well, so the lookup that worked above now fails.
  UnregisterDescriptionDatabase(Id("hostsim.test.db"));
  EXPECT_TRUE(FindNodeDescription(Id("hostsim.test.gradient")).IsError());
  std::filesystem::remove_all(folder);
}

TEST(NodeDescriptionsTest, MalformedTextNamesTheLine)
{
  // The second argument of the parser, "t", names the source and opens the message; line numbers
  // count from 1. Messages are compared in full, so rewording one in the parser means changing it
  // here too.
  struct Case { const char* text; const char* message; };
  const Case cases[] = {
    {"node a core\nin x float nope\nend\n", "t, line 2: malformed default nope"},
    {"node a core\nin x colour\nend\n", "t, line 2: unknown type colour"},
    {"in x float\n", "t, line 1: port outside a node"},
    {"node a core\n", "t, line 1: node a has no \"end\""},
    {"node a core\nin op enum:x|y z\nend\n", "t, line 2: default z is not a value of the enumeration"},
    // Child ports of list ports.
    {"node a core\nin g/_0 list\nend\n", "t, line 2: no port g declared before g/_0"},
    {"node a core\nin g float\nin g/_0 list\nend\n", "t, line 3: the port g is not a list"},
    {"node a core\nin g list 1\nend\n", "t, line 2: a list port takes no default"},
    {"node a core\nin g list\nin g//x float\nend\n", "t, line 3: malformed port path g//x"},
    {"node a core\nout g/x float\nend\n", "t, line 2: an output port has no child ports"},
    {"node a core\nin g list\nin g/x float\nin g/x float\nend\n", "t, line 4: port x declared twice"},
  };
  for (const Case& c : cases)
  {
    auto parsed = ParseNodeDescriptions(c.text, "t");
    // ASSERT rather than EXPECT, because the next line reads the error and needs one to be there.
    ASSERT_TRUE(parsed.IsError()) << c.text;
    EXPECT_EQ(parsed.GetError().GetMessage(), c.message);
  }
  // For a port of type id the word "float" is its default value, not a type. The two words after
  // it are flags, and both must be recognized behind the default.
  auto ok = ParseNodeDescriptions("node a core\nin c col3 1,0.5,0\nin d id float templateparameter constantparameter\nend\n", "t");
  ASSERT_TRUE(ok.IsSuccess());
  EXPECT_TRUE(ok.GetValue()[0].ports[1].templateParameter && ok.GetValue()[0].ports[1].constantParameter);
  EXPECT_EQ(ok.GetValue()[0].ports[1].defaultValue, Data(Id("float")));
  EXPECT_EQ(ok.GetValue()[0].ports[0].defaultValue.GetVector().GetValue()[1], 0.5);
}

// A gradient-like node: a list port of knots, each a list of a colour and a position.
const char* const KNOT_NODE_TEXT =
  "node hostsim.test.knots pattern\n"
  "in gradient list\n"
  "in gradient/_0 list\n"
  "in gradient/_0/color col3 1,1,1\n"
  "in gradient/_0/position float 0.5\n"
  "in gradient/_0/interpolation enum:cubicknot|none\n"
  "in gradient/_1 list\n"
  "in gradient/_1/position float 1\n"
  "in input float 0\n"
  "out result col3\n"
  "end\n";

TEST(NodeDescriptionsTest, ListPortsDeclareChildPortsByPath)
{
  auto parsed = ParseNodeDescriptions(KNOT_NODE_TEXT, "t");
  ASSERT_TRUE(parsed.IsSuccess()) << parsed.GetError().ToString();
  // The pointers taken below lead into this description, so parsed has to outlive them.
  NodeDescription& d = parsed.GetValue()[0];
  // Nine port lines give three top-level ports; the other six hang below gradient: the knots _0
  // and _1, three ports in _0 and one in _1.
  ASSERT_EQ(d.ports.size(), 3u);  // gradient, input, result
  PortDescription* gradient = d.FindPort(Id("gradient"));
  ASSERT_NE(gradient, nullptr);
  EXPECT_TRUE(gradient->list);
  ASSERT_EQ(gradient->children.size(), 2u);
  PortDescription* first = gradient->FindChild(Id("_0"));
  ASSERT_NE(first, nullptr);
  ASSERT_EQ(first->children.size(), 3u);
  EXPECT_EQ(first->FindChild(Id("position"))->defaultValue, Data(0.5));
  // FindPort searches the inputs unless told otherwise, and gives null rather than an error when
  // nothing matches.
  EXPECT_EQ(d.FindPort(Id("result")), nullptr);  // an output, asked as an input
  EXPECT_NE(d.FindPort(Id("result"), false), nullptr);

  // Defaults are set with the port's type only.
  PortDescription* color = first->FindChild(Id("color"));
  // The data type is looked up by its full name so that it equals the port's own. The zero vector
  // differs from the declared 1,1,1, which makes the change of default visible.
  auto col3 = Data::MakeVector(FindDataType(Id("brevix.parametrictype.col<3,float>")), Vec4{});
  ASSERT_TRUE(col3.IsSuccess());
  EXPECT_TRUE(color->SetDefaultValue(col3.GetValue()).IsSuccess());
  EXPECT_EQ(color->defaultValue, col3.GetValue());
  // A plain number is not widened to a colour. The message names both the port and the type it
  // expects.
  EXPECT_EQ(color->SetDefaultValue(Data(0.0)).GetError().GetMessage(),
            "The default of color must be of type brevix.parametrictype.col<3,float>");
  // Enumeration values are given as Ids and must be among the declared ones, here cubicknot and
  // none.
  EXPECT_TRUE(first->FindChild(Id("interpolation"))->SetDefaultValue(Data(Id("none"))).IsSuccess());
  EXPECT_TRUE(first->FindChild(Id("interpolation"))->SetDefaultValue(Data(Id("blend"))).IsError());
  // List ports have no value of their own and outputs take no default, so both refuse. The parser
  // likewise rejects a default on a list port.
  EXPECT_TRUE(gradient->SetDefaultValue(Data(0.0)).IsError());
  EXPECT_TRUE(d.FindPort(Id("result"), false)->SetDefaultValue(Data(0.0)).IsError());
}

TEST_F(NodesTest, ChildPortsAreMadeReadCountedAndRemoved)
{
  auto parsed = ParseNodeDescriptions(KNOT_NODE_TEXT, "t");
  ASSERT_TRUE(parsed.IsSuccess());
  const Id templateId("hostsim.test.knots");
  // The description is copied into a shared object, which the registry can keep after parsed is
  // gone.
  ASSERT_TRUE(BuiltinNodesRegistry().Insert(templateId, std::make_shared<NodeDescription>(parsed.GetValue()[0])).IsSuccess());
  // The template's finalizer runs for every node built from it.
  ASSERT_TRUE(DescriptionFinalizerRegistry().Insert(templateId, [](NodeDescription& d) -> Result<void> {
    // Replaces the 0.5 from the text. The chain follows the nesting of the ports: gradient, then
    // _0, then position.
    return d.FindPort(Id("gradient"))->FindChild(Id("_0"))->FindChild(Id("position"))->SetDefaultValue(Data(0.25));
  }).IsSuccess());

  ASSERT_TRUE(graph.BeginTransaction().IsSuccess());
  GraphNode n = Add("n", "hostsim.test.knots");
  ASSERT_TRUE(graph.Commit().IsSuccess());
  GraphNode gradient = Port(n, true, "gradient");
  EXPECT_EQ(gradient.GetChildCount().GetValue(), 2);
  // A list port has no value type, and the attribute reads as empty data, not as an error.
  EXPECT_TRUE(gradient.GetAttribute(Id(NODE_ATTRIBUTE_TYPE)).GetValue().IsEmpty());
  // Behind the "<" the path goes down one level per slash, from the list port through the knot to
  // its value port.
  GraphNode position = graph.GetNode("n<gradient/_0/position").GetValue();
  ASSERT_TRUE(position.IsValid());
  // 0.25 comes from the finalizer. The position in _1, which the finalizer leaves alone, keeps the
  // 1 from the text.
  EXPECT_EQ(position.GetDefaultValue().GetValue(), Data(0.25));
  EXPECT_EQ(position.GetKind(), NODE_KIND_INPORT);
  // However deep it is nested, a child port is still an input port and belongs to the node, not to
  // the port above it.
  EXPECT_EQ(position.GetOwnerNode().GetValue(), n);
  EXPECT_EQ(graph.GetNode("n<gradient/_1/position").GetValue().GetDefaultValue().GetValue(), Data(1.0));
  // The node's own port list still holds its top-level ports only.
  EXPECT_EQ(n.GetInputs().GetValue().GetChildCount().GetValue(), 2);

  // A new child port, with values of its own; ids are unique among siblings.
  const UInt64 before = graph.GetModificationStamp();
  ASSERT_TRUE(graph.BeginTransaction().IsSuccess());
  // Knot _2 does not occur in the template: a list port of a node can grow beyond its description.
  // The position port is then added by hand.
  Result<GraphNode> knot = gradient.AddChildPort(Id("_2"));
  ASSERT_TRUE(knot.IsSuccess());
  Result<GraphNode> value = knot.GetValue().AddChildPort(Id("position"));
  ASSERT_TRUE(value.IsSuccess());
  ASSERT_TRUE(value.GetValue().SetDefaultValue(Data(0.75)).IsSuccess());
  // Refused are an id taken by a sibling, an empty id, and a child below an output port. None of
  // them spoils the transaction.
  EXPECT_TRUE(gradient.AddChildPort(Id("_2")).IsError());
  EXPECT_TRUE(gradient.AddChildPort(Id()).IsError());
  EXPECT_TRUE(Port(n, false, "result").AddChildPort(Id("x")).IsError());
  ASSERT_TRUE(graph.Commit().IsSuccess());
  EXPECT_EQ(gradient.GetChildCount().GetValue(), 3);
  EXPECT_EQ(graph.GetNode("n<gradient/_2/position").GetValue(), value.GetValue());
  const auto changes = Changes(before);
  // The search looks for the entry of the list port alone, as the new child ports may add entries
  // of their own. The flag is tested with & because flags can be combined.
  EXPECT_NE(std::find_if(changes.begin(), changes.end(),
                         [](const auto& c) { return c.first == "n<gradient" && (c.second & MODIFIED_DIRECT_ATTRIBUTE); }),
            changes.end());

  // A copy carries the child ports.
  Result<NodeGraph> copy = graph.Copy();
  ASSERT_TRUE(copy.IsSuccess());
  EXPECT_EQ(copy.GetValue().GetNode("n<gradient/_2/position").GetValue().GetDefaultValue().GetValue(), Data(0.75));

  // Child ports go with their children, changing their port's content; a top-level port stays.
  EXPECT_TRUE(knot.GetValue().Remove().IsError());  // outside a transaction
  const UInt64 beforeRemoval = graph.GetModificationStamp();
  ASSERT_TRUE(graph.BeginTransaction().IsSuccess());
  EXPECT_TRUE(knot.GetValue().Remove().IsSuccess());
  // This error does not undo the removal of the knot just before it; the commit keeps that.
  EXPECT_TRUE(gradient.Remove().IsError());
  ASSERT_TRUE(graph.Commit().IsSuccess());
  // The removed ports are not listed themselves. Their loss counts as a change in the content of
  // gradient and is reported once.
  EXPECT_EQ(Changes(beforeRemoval), (std::vector<std::pair<NodePath, UInt32>>{{"n<gradient", MODIFIED_DIRECT_ATTRIBUTE}}));
  // This port was a child of the removed knot and went with it.
  EXPECT_FALSE(value.GetValue().IsValid());
  EXPECT_EQ(gradient.GetChildCount().GetValue(), 2);
  EXPECT_TRUE(gradient.IsValid());

  // A failing finalizer refuses the node.
  DescriptionFinalizerRegistry().Erase(templateId);
  // The finalizer now returns an error, to show that AddNode passes it on and creates no node.
  ASSERT_TRUE(DescriptionFinalizerRegistry().Insert(templateId, [](NodeDescription&) -> Result<void> {
    return IllegalArgumentError(BREVIX_SOURCE_POS, "no knot");
  }).IsSuccess());
  ASSERT_TRUE(graph.BeginTransaction().IsSuccess());
  // AddNode is called directly, as Add would record the expected error as a test failure.
  Result<GraphNode> refused = graph.AddNode(Id("m"), templateId);
  ASSERT_TRUE(refused.IsError());
  EXPECT_EQ(refused.GetError().GetMessage(), "no knot");
  EXPECT_FALSE(graph.GetNode("m").GetValue().IsValid());
  // Ends the open transaction without a commit, since nothing in it is to be kept.
  graph.Rollback();
  // Template and finalizer both sit in shared registries, so both are taken out.
  DescriptionFinalizerRegistry().Erase(templateId);
  BuiltinNodesRegistry().Erase(templateId);
}

}  // namespace
