// The plug-in's self-tests: run from the host's self-test facility with the module loaded, and
// their shared checks against graphs, descriptions, translators and bakes made to fail.
#include "ContextTestSupport.h"
#include "NodeMaterialSupport.h"

#include "unittest/unittests.h"

#include <hostsim/testing.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace glintwork_test
{
namespace
{

std::vector<String> Names(const std::vector<UnitTestResult>& results)
{
  std::vector<String> names;
  for (const UnitTestResult& r : results)
    names.push_back(r.name);
  return names;
}

std::vector<String> Failures(const std::vector<UnitTestResult>& results)
{
  std::vector<String> failed;
  for (const UnitTestResult& r : results)
    if (r.error)
      failed.push_back(r.name + ": " + r.error->GetMessage());
  return failed;
}

std::vector<String> DiagnosticTexts()
{
  std::vector<String> texts;
  for (const hostsim::ConsoleLine& line : hostsim::GetConsoleLines())
    if (line.flags == OUTPUT_DIAGNOSTIC)
      texts.push_back(line.text);
  return texts;
}

// The colour the flat bakes of the checks give every port.
Vec4f s_bakeColour{};

// ---------------------------------------------------------------------------------------------
// The module's self-tests through the host's runner
// ---------------------------------------------------------------------------------------------

class ModuleSelfTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    _folder = StartTestHost();
    // The application folder holds the preview scenes and the UV nodes' placement picture.
    hostsim::SetFolder(FolderKind::APPLICATION, Url::FromPath(GLINTWORK_HOST_APPLICATION_DIR));
    ASSERT_TRUE(hostsim::LoadCoreNodes().IsSuccess());
    Result<hostsim::ModuleRef> m = hostsim::LoadModule(Url::FromPath(GLINTWORK_MODULE));
    ASSERT_TRUE(m.IsSuccess()) << m.GetError().ToString();
    _module = m.GetValue();
  }
  void TearDown() override
  {
    // What the module left for the main thread runs while its code is still loaded.
    hostsim::ProcessMainThreadJobs();
    if (_module)
      hostsim::UnloadModule(_module);
    StopTestHost(_folder);
  }
  // Runs a test of the module; every case must pass.
  std::vector<UnitTestResult> RunPassing(const Id& id)
  {
    Result<hostsim::UnitTestRun> run = hostsim::RunUnitTest(id);
    EXPECT_TRUE(run.IsSuccess()) << (run ? "" : run.GetError().ToString());
    if (!run)
      return {};
    EXPECT_FALSE(run.GetValue().runError) << run.GetValue().runError->ToString();
    EXPECT_EQ(Failures(run.GetValue().results), std::vector<String>{});
    return run.GetValue().results;
  }
  String _folder;
  hostsim::ModuleRef _module;
};

TEST_F(ModuleSelfTest, FourTestClassesComeAndGoWithTheModule)
{
  for (const Id& id : {UNITTEST_CONTEXT, UNITTEST_NODEMATERIAL, UNITTEST_NODES, UNITTEST_CORENODES})
    EXPECT_TRUE(UnitTestClasses().Find(id).has_value()) << id.GetString();
  hostsim::UnloadModule(_module);
  _module.reset();
  for (const Id& id : {UNITTEST_CONTEXT, UNITTEST_NODEMATERIAL, UNITTEST_NODES, UNITTEST_CORENODES})
    EXPECT_FALSE(UnitTestClasses().Find(id).has_value()) << id.GetString();
}

TEST_F(ModuleSelfTest, ContextCasesPassOnTheCpu)
{
  const std::vector<UnitTestResult> results = RunPassing(UNITTEST_CONTEXT);
  EXPECT_EQ(Names(results),
            (std::vector<String>{"Test Initialize Context Manager", "Test if renderer is supported",
                                 "Test Get Device List", "Test Find any CPU device", "Test Get device name",
                                 "Test Get device id", "Test Create Unit Test Context", "Test Destructing a context",
                                 "Test Get VLM internal context", "Test Acquire Scene Lock", "Test Release Scene Lock",
                                 "Test Release Context Manager"}));
  // The manager was shut down at the end: a second run builds a new one and passes again.
  EXPECT_EQ(RunPassing(UNITTEST_CONTEXT).size(), 12u);
}

TEST_F(ModuleSelfTest, NodeMaterialCasesPass)
{
  const std::vector<UnitTestResult> results = RunPassing(UNITTEST_NODEMATERIAL);
  EXPECT_EQ(Names(results),
            (std::vector<String>{"Test Create VLM Node Material Graph with Uber Surface and Material End",
                                 "Test Node Material Creation", "Test Find end node in material",
                                 "Test Get end node GraphNode", "Test Traverse node graph without update",
                                 "Test Find end node from graph", "Test Find emissive node from graph",
                                 "Test change node material",
                                 "Test compute dirtiness of uber surface node after modifications to the graph",
                                 "Test node material observes graph dirtiness",
                                 "Test Traverse node graph after it has changed"}));
}

// The core nodes as the host describes them hold the shapes the translations were written for,
// and every translated core node is tested.
TEST_F(ModuleSelfTest, CoreNodeCasesHoldAgainstTheHostsDescriptions)
{
  hostsim::ClearConsole();
  const std::vector<UnitTestResult> results = RunPassing(UNITTEST_CORENODES);
  ASSERT_EQ(results.size(), 112u);
  EXPECT_EQ(results[0].name, "Testing input port count for: \"Core Node: NODE::ARITHMETIC\" | expected: 4 was: 4");
  EXPECT_EQ(results[1].name, "Testing output port count for: \"Core Node: NODE::ARITHMETIC\" | expected: 1 was: 1");
  EXPECT_EQ(results[2].name, "Testing number of operations for: \"Core Node: NODE::ARITHMETIC\" | expected: 4 was: 4");
  EXPECT_EQ(results[111].name,
            "Test if all core nodes that are supported by Lumetra are unit tested. Expected: 37 was: 37");
  const std::vector<String> lines = DiagnosticTexts();
  ASSERT_EQ(lines.size(), 3u);  // the header, no warning
  EXPECT_EQ(lines[0], "Test Core Nodes");
}

// The pattern cases bake through the plug-in's preview provider and hold their measured colours,
// the UV nodes' cases with the placement picture of the host's application folder.
TEST_F(ModuleSelfTest, PatternCasesHoldTheirExpectations)
{
  ASSERT_TRUE(PreviewProviderRegistry().Find(Id("brevix.glintwork.previewprovider.roundrobin")))
    << "the module registers the node bake's preview provider";
  hostsim::ClearConsole();
  Result<hostsim::UnitTestRun> run = hostsim::RunUnitTest(UNITTEST_NODES);
  ASSERT_TRUE(run.IsSuccess()) << run.GetError().ToString();
  EXPECT_FALSE(run.GetValue().runError);
  const std::vector<UnitTestResult>& results = run.GetValue().results;
  EXPECT_EQ(results.size(), 85u);
  std::vector<String> failed;
  for (const UnitTestResult& r : results)
    if (r.error)
      failed.push_back(r.name);
  // A failure names the case; its measured average is in the diagnostic lines.
  EXPECT_EQ(failed, std::vector<String>{}) << ::testing::PrintToString(DiagnosticTexts());
}

// A checkerboard that translates with a wrong colour fails its case through the real bake, while
// a case that writes both colours itself still holds.
TEST_F(ModuleSelfTest, WrongCheckerboardColourFailsItsPatternCase)
{
  ASSERT_TRUE(PreviewProviderRegistry().Find(Id("brevix.glintwork.previewprovider.roundrobin")))
    << "the module registers the node bake's preview provider";
  const Id checker = ids::NODE_CHECKERBOARD;
  const std::shared_ptr<const NodeDescription> original = *BuiltinNodesRegistry().Find(checker);
  NodeDescription changed = *original;
  bool swapped = false;
  for (PortDescription& p : changed.ports)
    if (p.id == Id("brevix.glintwork.node.checkerboard.color1"))
    {
      Result<Data> wrong = Data::MakeVector(p.defaultValue.GetType(), Vec4{{0.2, 0.9, 0.4, 0}});
      ASSERT_TRUE(wrong.IsSuccess());
      p.defaultValue = wrong.GetValue();
      swapped = true;
    }
  ASSERT_TRUE(swapped);
  BuiltinNodesRegistry().Erase(checker);
  ASSERT_TRUE(BuiltinNodesRegistry().Insert(checker, std::make_shared<const NodeDescription>(changed)).IsSuccess());
  Result<hostsim::UnitTestRun> run = hostsim::RunUnitTest(UNITTEST_NODES);
  BuiltinNodesRegistry().Erase(checker);
  (void)BuiltinNodesRegistry().Insert(checker, original);
  ASSERT_TRUE(run.IsSuccess()) << run.GetError().ToString();
  const std::vector<UnitTestResult>& results = run.GetValue().results;
  ASSERT_GE(results.size(), 2u);
  EXPECT_EQ(results[0].name, "Test: \"Checkerboard Default\"");
  EXPECT_TRUE(results[0].error);
  EXPECT_EQ(results[1].name, "Test: \"Checkerboard Red Green\"");
  EXPECT_FALSE(results[1].error);
}

// ---------------------------------------------------------------------------------------------
// The checks, in the test program
// ---------------------------------------------------------------------------------------------

class Recorder : public UnitTestInterface
{
public:
  Result<void> Run() override { return OK(); }
};

class SelfTestChecks : public ::testing::Test
{
protected:
  void SetUp() override
  {
    hostsim::StartHost();
    ASSERT_TRUE(hostsim::LoadCoreNodes().IsSuccess());
    registration = std::make_unique<NodeRegistration>();
    ASSERT_TRUE(registration->ok);
    ASSERT_TRUE(PreviewProviderRegistry()
                  .Insert(Id("brevix.glintwork.previewprovider.roundrobin"),
                          [] { return std::make_unique<FlatColourPreviewProvider>(s_bakeColour); })
                  .IsSuccess());
    hostsim::ClearConsole();
  }
  void TearDown() override
  {
    PreviewProviderRegistry().Erase(Id("brevix.glintwork.previewprovider.roundrobin"));
    registration.reset();
    hostsim::StopHost();
  }
  std::unique_ptr<NodeRegistration> registration;
  Recorder test;
};

TEST_F(SelfTestChecks, PortCountsReportInputThenOutput)
{
  const TestGraphNode node = CreateTestGraphNode(Id("brevix.node.pow"));  // datatype, in1, in2 -> result
  ASSERT_TRUE(node.node.IsValid());
  ASSERT_TRUE(TestPortCounts(test, node.node, "pow", 3, 1).IsSuccess());
  ASSERT_TRUE(TestPortCounts(test, node.node, "pow", 2, 1).IsSuccess());
  const std::vector<UnitTestResult>& r = test.GetResults();
  ASSERT_EQ(r.size(), 4u);
  EXPECT_EQ(r[0].name, "Testing input port count for: \"pow\" | expected: 3 was: 3");
  EXPECT_FALSE(r[0].error);
  EXPECT_EQ(r[1].name, "Testing output port count for: \"pow\" | expected: 1 was: 1");
  EXPECT_FALSE(r[1].error);
  EXPECT_EQ(r[2].name, "Testing input port count for: \"pow\" | expected: 2 was: 3");
  ASSERT_TRUE(r[2].error);
  EXPECT_EQ(r[2].error->GetKind(), ErrorKind::UNIT_TEST);
  EXPECT_EQ(r[2].error->GetMessage(), "Failed: Number of input ports does not match expected value: 2");
  EXPECT_FALSE(r[3].error);

  // A node that could not be made: the host's graph error ends the caller's run.
  Result<void> empty = TestPortCounts(test, GraphNode(), "none", 1, 1);
  ASSERT_TRUE(empty.IsError());
  EXPECT_EQ(empty.GetError().GetMessage(), "Condition this->PrivateGetGraph() not fulfilled. ");
}

TEST_F(SelfTestChecks, OperationCountsTheEnumerationOfThePort)
{
  const TestGraphNode trig = CreateTestGraphNode(Id("brevix.node.trigonometry"));
  const TestGraphNode abs = CreateTestGraphNode(Id("brevix.node.abs"));
  ASSERT_TRUE(trig.node.IsValid() && abs.node.IsValid());
  const GraphNode operation = trig.graph.GetNode("node<operation").GetValue();
  const GraphNode notAnEnumeration = abs.graph.GetNode("node<in").GetValue();
  ASSERT_TRUE(TestOperationCount(test, operation, "trig", 9).IsSuccess());
  ASSERT_TRUE(TestOperationCount(test, notAnEnumeration, "abs", 0).IsSuccess());
  ASSERT_TRUE(TestOperationCount(test, GraphNode(), "none", 0).IsSuccess());  // an invalid port counts 0
  ASSERT_TRUE(TestOperationCount(test, operation, "trig", 10).IsSuccess());
  const std::vector<UnitTestResult>& r = test.GetResults();
  ASSERT_EQ(r.size(), 4u);
  EXPECT_EQ(r[0].name, "Testing number of operations for: \"trig\" | expected: 9 was: 9");
  EXPECT_FALSE(r[0].error || r[1].error || r[2].error);
  EXPECT_EQ(r[3].name, "Testing number of operations for: \"trig\" | expected: 10 was: 9");
  ASSERT_TRUE(r[3].error);
  EXPECT_EQ(r[3].error->GetMessage(), "Failed: Number of operations does not match expected value: 10");
}

TEST_F(SelfTestChecks, ThrowawayGraphs)
{
  EXPECT_FALSE(CreateTestGraphNode(Id("glintworktest.node.nosuchnode")).node.IsValid());
  EXPECT_TRUE(hostsim::GetConsoleLines().empty());

  Result<NodeGraph> graph = CreateUberTestMaterialGraph();
  ASSERT_TRUE(graph.IsSuccess()) << graph.GetError().ToString();
  std::vector<String> children;
  ASSERT_TRUE(graph.GetValue().GetRoot().GetChildren([&](const GraphNode& n) -> Result<bool> {
    children.push_back(n.GetId().GetString());
    return true;
  }, NODE_KIND_NODE).IsSuccess());
  EXPECT_EQ(children, (std::vector<String>{"material", "uber"}));
  const GraphNode surface = graph.GetValue().GetNode("material<brevix.glintwork.node.materialend.surface").GetValue();
  EXPECT_EQ(surface.GetConnectedPort().GetValue().GetPath(), "uber>result");
  // Nothing else is wired.
  int wires = 0;
  for (const char* node : {"material", "uber"})
    ASSERT_TRUE(graph.GetValue()
                    .GetNode(node)
                    .GetValue()
                    .GetConnections(PORT_DIR_INPUT,
                                    [&](const GraphNode&) -> Result<bool>
                                    {
                                      ++wires;
                                      return true;
                                    })
                    .IsSuccess());
  EXPECT_EQ(wires, 1);
}

// Each case of the coverage test stands on its own: a changed host node fails its one case, a
// translated core node without a test and a tested node without translator fail the coverage.
TEST_F(SelfTestChecks, CoreNodeCoverage)
{
  struct Case
  {
    const char* name;
    std::function<void()> change;
    std::function<void()> undo;
    Int64 translated;
    std::vector<String> warnings;
    std::vector<String> failures;
  };
  auto description = [](const Id& id) { return *BuiltinNodesRegistry().Find(id); };
  const Id trig("brevix.node.trigonometry");
  const std::shared_ptr<const NodeDescription> trigDescription = description(trig);
  auto noTranslator = [] { return VlmGraphNodeRef(); };
  const Case cases[] = {
      {"as built", [] {}, [] {}, 37, {}, {}},
      {"spline generator translated",
       [&] { (void)GraphNodeRegistry().Insert(Id("brevix.pattern.node.generator.spline.impl"), noTranslator); },
       [] { GraphNodeRegistry().Erase(Id("brevix.pattern.node.generator.spline.impl")); },
       37,
       {"Warning: There is no unit test for core node brevix.pattern.node.generator.spline.impl"},
       {}},
      {"a translator without test",
       [&] { (void)GraphNodeRegistry().Insert(Id("brevix.node.value.impl"), noTranslator); },
       [] { GraphNodeRegistry().Erase(Id("brevix.node.value.impl")); },
       38,
       {"Warning: There is no unit test for core node brevix.node.value.impl"},
       {"Test if all core nodes that are supported by Lumetra are unit tested. Expected: 38 was: 37: Not all core "
        "nodes that Lumetra supports are unit tested! Did you add a VlmGraphNode without unit testing it?"}},
      {"a tested node without translator",
       [] { GraphNodeRegistry().Erase(Id("brevix.node.abs.impl")); },
       [&] { (void)GraphNodeRegistry().Insert(Id("brevix.node.abs.impl"), noTranslator); },
       36,
       {},
       {"Test if all core nodes that are supported by Lumetra are unit tested. Expected: 36 was: 37: Not all core "
        "nodes that Lumetra supports are unit tested! Did you add a VlmGraphNode without unit testing it?"}},
      {"the host's node gained an operation",
       [&]
       {
         NodeDescription changed = *trigDescription;
         for (PortDescription& p : changed.ports)
           if (p.id == Id("operation"))
           {
             p.enumValues.push_back("sec");
             Result<std::vector<NodeDescription>> parsed = ParseNodeDescriptions(
                 "node x core\nin operation enum:sin|cos|tan|asin|acos|atan|sinh|cosh|tanh|sec\nend\n", "x");
             p.type = parsed.GetValue()[0].ports[0].type;
           }
         BuiltinNodesRegistry().Erase(trig);
         (void)BuiltinNodesRegistry().Insert(trig, std::make_shared<const NodeDescription>(changed));
       },
       [&]
       {
         BuiltinNodesRegistry().Erase(trig);
         (void)BuiltinNodesRegistry().Insert(trig, trigDescription);
       },
       37,
       {},
       {"Testing number of operations for: \"Core Node: NODE::TRIGONOMETRY\" | expected: 9 was: 10: Failed: Number of "
        "operations does not match expected value: 9"}},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    c.change();
    hostsim::ClearConsole();
    CoreNodesUnitTest coverage;
    Result<void> run = coverage.Run();
    c.undo();
    ASSERT_TRUE(run.IsSuccess()) << run.GetError().ToString();
    EXPECT_EQ(coverage.GetResults().size(), 112u);
    EXPECT_EQ(Failures(coverage.GetResults()), c.failures);
    const std::vector<String> lines = DiagnosticTexts();
    EXPECT_EQ(std::vector<String>(lines.begin() + 3, lines.end()), c.warnings);
    EXPECT_EQ(coverage.GetResults().back().name,
              FormatString("Test if all core nodes that are supported by Lumetra are unit tested. Expected: @ was: 37",
                           c.translated));
  }
}

// Every channel of the average is compared: a colour with the expected mean but swapped channels
// is a failure, as is an empty bake against a colour whose channels merely average zero.
TEST_F(SelfTestChecks, BakeCheckComparesEveryChannel)
{
  const TestGraphNode node = CreateTestGraphNode(ids::NODE_CHECKERBOARD);
  ASSERT_TRUE(node.node.IsValid());
  const Id result("brevix.glintwork.node.checkerboard.result");
  const Float32 nan = std::numeric_limits<Float32>::quiet_NaN();
  const struct
  {
    const char* name;
    Id port;
    Vec4f baked;
    Vec4f expected;
    bool passes;
  } cases[] = {
      {"equal", result, {{0.6f, 0.4f, 0.5f, 1.0f}}, {{0.6f, 0.4f, 0.5f, 1.0f}}, true},
      {"within the tolerance", result, {{0.6f, 0.4f, 0.5f, 1.0f}}, {{0.6009f, 0.3991f, 0.5f, 1.0f}}, true},
      {"one channel off", result, {{0.6f, 0.4f, 0.5f, 1.0f}}, {{0.6f, 0.4f, 0.5015f, 1.0f}}, false},
      {"same mean, swapped channels", result, {{0.4f, 0.6f, 0.5f, 1.0f}}, {{0.6f, 0.4f, 0.5f, 1.0f}}, false},
      {"not a number", result, {{nan, 0.4f, 0.5f, 1.0f}}, {{0.6f, 0.4f, 0.5f, 1.0f}}, false},
      {"no such port, zero expected",
       Id("brevix.glintwork.node.uvreprojection.result"),
       {{1, 1, 1, 1}},
       {{0, 0, 0, 0}},
       true},
      {"no such port, zero mean expected",
       Id("brevix.glintwork.node.uvreprojection.result"),
       {{1, 1, 1, 1}},
       {{0.5f, -0.5f, 0, 0}},
       false},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.name);
    s_bakeColour = c.baked;
    Recorder recorder;
    hostsim::ClearConsole();
    ASSERT_TRUE(ComputeNodeTest(recorder, node.node, c.port, c.name, c.expected).IsSuccess());
    ASSERT_EQ(recorder.GetResults().size(), 1u);
    const UnitTestResult& r = recorder.GetResults()[0];
    EXPECT_EQ(r.name, FormatString("Test: \"@\"", c.name));
    EXPECT_EQ(!r.error, c.passes);
    if (r.error)
    {
      EXPECT_EQ(r.error->GetMessage(), FormatString("Failed: Result does not match expected value: @", c.expected));
    }
    const std::vector<String> lines = DiagnosticTexts();
    ASSERT_EQ(lines.size(), 1u);
    if (c.port != result)
    {
      EXPECT_EQ(lines[0], FormatString("Computing Lumetra Node Test: \"@\". Average Value is: (0,0,0,0) ", c.name));
    }
  }
  // The port lookup's error ends the caller's run; nothing is reported.
  Recorder recorder;
  EXPECT_TRUE(ComputeNodeTest(recorder, GraphNode(), result, "gone", {}).IsError());
  EXPECT_TRUE(recorder.GetResults().empty());
}

// The pattern test's flow over a bake that always gives the same colour: 85 cases in order,
// six headers, a failure where the colour differs, and the run goes on.
TEST_F(SelfTestChecks, PatternTestRunsEveryCase)
{
  s_bakeColour = {{0.5f, 0.5f, 0.5f, 1.0f}};
  NodesUnitTest nodes;
  Result<void> run = nodes.Run();
  ASSERT_TRUE(run.IsSuccess()) << run.GetError().ToString();
  const std::vector<UnitTestResult>& r = nodes.GetResults();
  ASSERT_EQ(r.size(), 85u);
  EXPECT_EQ(r[0].name, "Test: \"Checkerboard Default\"");
  EXPECT_FALSE(r[0].error);  // the flat grey is the default checkerboard's colour
  EXPECT_TRUE(r[1].error);   // red and green are not grey
  EXPECT_EQ(r[14].name, "Test: \"Uv Distort Default\"");
  EXPECT_FALSE(r[14].error);  // a port the node lacks bakes nothing: zero, as expected
  EXPECT_EQ(r[17].name, "Test: \"Noise PERLIN\"");
  EXPECT_EQ(r[48].name, "Test: \"Blend Mode Add\"");
  EXPECT_EQ(r[84].name, "Test: \"Blend Mode Xor\"");
  const std::vector<String> lines = DiagnosticTexts();
  ASSERT_EQ(lines.size(), 6u + 85u);
  EXPECT_EQ(lines[0], "Test Checkerboard");
  EXPECT_EQ(lines[3], "\nTest UV Transform");
}

// A port the node does not have cannot be written: the host's error ends the run, the cases
// reported so far stay.
TEST_F(SelfTestChecks, PatternTestEndsOnAWriteError)
{
  const Id transform = ids::NODE_UVTRANSFORM;
  const std::shared_ptr<const NodeDescription> original = *BuiltinNodesRegistry().Find(transform);
  NodeDescription changed = *original;
  changed.ports.erase(std::remove_if(changed.ports.begin(), changed.ports.end(),
                                     [](const PortDescription& p) {
                                       return p.id == Id("brevix.glintwork.node.uvtransform.localrepetitions");
                                     }),
                      changed.ports.end());
  BuiltinNodesRegistry().Erase(transform);
  ASSERT_TRUE(BuiltinNodesRegistry().Insert(transform, std::make_shared<const NodeDescription>(changed)).IsSuccess());
  s_bakeColour = {{0.5f, 0.5f, 0.5f, 1.0f}};
  NodesUnitTest nodes;
  Result<void> run = nodes.Run();
  BuiltinNodesRegistry().Erase(transform);
  (void)BuiltinNodesRegistry().Insert(transform, original);
  ASSERT_TRUE(run.IsError());
  EXPECT_EQ(run.GetError().GetMessage(), "Condition this->PrivateGetGraph() not fulfilled. ");
  EXPECT_EQ(nodes.GetResults().size(), 3u);  // two checkerboard cases and the transform's default
}

// A context manager that cannot come up: the test context gives the manager's error and no
// context, and the context test ends with that error before reporting any case.
TEST(ContextSelfTest, ManagerThatCannotComeUpEndsTheRun)
{
  const String folder = StartTestHost();
  hostsim::SetFolder(FolderKind::RESOURCE, Url::FromPath(folder));  // no engine below it
  Result<RenderContextRef> context = CreateUnitTestContext();
  ASSERT_TRUE(context.IsError());
  EXPECT_EQ(context.GetError().GetMessage(), "Glintwork ContextManager is invalid!");
  ContextUnitTest test;
  Result<void> run = test.Run();
  ASSERT_TRUE(run.IsError());
  EXPECT_EQ(run.GetError().GetMessage(), "Glintwork ContextManager is invalid!");
  EXPECT_TRUE(test.GetResults().empty());
  StopTestHost(folder);
}

}  // namespace
}  // namespace glintwork_test
