// The node space: its registration, space data and default material graph, the node-system
// class's rules, preview requests, gradient preview subjects and the node-template registration.
#include "NodeMaterialSupport.h"

#include "nodematerial/node_space_vlm.h"
#include "nodematerial/node_templates.h"

#include <hostsim/testing.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

// Registration of node templates logs one console line per inserted template while this is true.
// The flag outlives a test that sets it, which is why NodeTemplateTest::TearDown puts it back to
// false.
extern brevix::Bool g_vlmNodeFeatureHighlight;

namespace glintwork_test
{
namespace
{

// A list in space data is a nested dictionary whose keys are the positions written as text: "0",
// "1" and so on. A missing key or a value that is not a dictionary gives an empty vector, so the
// comparison in the calling test fails instead of the read.
std::vector<Data> ListOf(const DataDictionary& data, const char* key)
{
  std::vector<Data> values;
  const Data* list = data.Get(Id(key));
  if (!list)
    return values;
  Result<DataDictionary> dict = list->Get<DataDictionary>();
  if (!dict)
    return values;
  // The entry count bounds the index, so the keys must run from 0 without gaps. With entries "0"
  // and "2" the count is 2, keys "0" and "1" are tried, and the result holds one value.
  for (Int i = 0; i < dict.GetValue().GetCount(); ++i)
    if (const Data* v = dict.GetValue().Get(Id(std::to_string(i))))
      values.push_back(*v);
  return values;
}

TEST(NodeSpaceTest, RegistryEntryLivesFromRegistrationToWithdrawal)
{
  NodeRegistration nodes;
  ASSERT_TRUE(nodes.ok);
  UnregisterVlmNodeSpace();  // nothing registered: nothing happens
  EXPECT_FALSE(MaterialNodeSpaceRegistry().Find(ids::NODESPACE));

  Result<void> registered = RegisterVlmNodeSpace(Url::FromPath(GLINTWORK_RES_DIR));
  ASSERT_TRUE(registered.IsSuccess()) << registered.GetError().ToString();
  // Fatal on purpose: the result of the same lookup is dereferenced further down to read the space
  // data.
  ASSERT_TRUE(MaterialNodeSpaceRegistry().Find(ids::NODESPACE));
  // A second registration replaces the first entry.
  registered = RegisterVlmNodeSpace(Url::FromPath(GLINTWORK_RES_DIR));
  ASSERT_TRUE(registered.IsSuccess()) << registered.GetError().ToString();

  const DataDictionary data = (*MaterialNodeSpaceRegistry().Find(ids::NODESPACE))->GetData();
  EXPECT_EQ(ListOf(data, NODESPACE_MATERIALENDNODEIDS), std::vector<Data>{Data(ids::NODE_MATERIALEND)});
  EXPECT_EQ(ListOf(data, NODESPACE_MATERIALPREVIEWIDS),
            (std::vector<Data>{Data(ids::NODE_UBER), Data(ids::NODE_VOLUME_HOMOGENOUS), Data(ids::NODE_MATERIAL_ADD),
                               Data(ids::NODE_MATERIAL_MIX), Data(ids::NODE_MATERIALEND)}));
  EXPECT_EQ(ListOf(data, NODESPACE_RENDERERS), std::vector<Data>{Data(Int64(1037639))});
  EXPECT_EQ(*data.Get(Id(NODESPACE_IMAGENODEASSETID)), Data(ids::NODE_IMAGE));
  EXPECT_EQ(*data.Get(Id(NODESPACE_ID)), Data(ids::NODESPACE));

  // A new material of the space: the end node fed by the uber surface, nothing else wired.
  Result<std::shared_ptr<NodeMaterialGraph>> made = NewNodeMaterialGraph(ids::NODESPACE);
  ASSERT_TRUE(made.IsSuccess()) << made.GetError().ToString();
  const NodeGraph graph = made.GetValue()->GetGraph();
  std::vector<String> children;
  // Returning true keeps the iteration going. The kind filter leaves ports out, and the comparison
  // below also fixes the order: the end node comes before the surface node.
  ASSERT_TRUE(graph.GetRoot().GetChildren([&](const GraphNode& n) -> Result<bool> {
    children.push_back(n.GetId().GetString());
    return true;
  }, NODE_KIND_NODE).IsSuccess());
  EXPECT_EQ(children, (std::vector<String>{"material", "uber"}));
  // '<' selects an input port and '>' an output port, the same signs that separate node and port
  // in a path such as "uber>result".
  Result<GraphNode> fed = Port(graph, "material", '<', "brevix.glintwork.node.materialend.surface").GetConnectedPort();
  ASSERT_TRUE(fed.IsSuccess());
  EXPECT_EQ(fed.GetValue().GetPath(), "uber>result");
  for (const char* other : {"displacement", "surfacealpha", "volume"})
  {
    // An unwired port answers with success and an invalid node. An error would mean something
    // else, such as a port that could not be queried, so the two are checked separately.
    Result<GraphNode> none =
      Port(graph, "material", '<', String("brevix.glintwork.node.materialend.") + other).GetConnectedPort();
    ASSERT_TRUE(none.IsSuccess());
    EXPECT_FALSE(none.GetValue().IsValid()) << other;
  }

  UnregisterVlmNodeSpace();
  EXPECT_FALSE(MaterialNodeSpaceRegistry().Find(ids::NODESPACE));
  // Withdrawing twice must be harmless, just like the withdrawal before any registration at the
  // top.
  UnregisterVlmNodeSpace();
}

TEST(NodeSpaceTest, DefaultGraphKeepsTheEndNodeWhenTheUberTemplateIsMissing)
{
  NodeRegistration nodes;
  ASSERT_TRUE(nodes.ok);
  // Kept so that the entry can be put back at the end of the test; the registry is reached through
  // a global accessor and not owned by this test.
  const auto uber = BuiltinNodesRegistry().Find(ids::NODE_UBER);
  BuiltinNodesRegistry().Erase(ids::NODE_UBER);
  NodeGraph graph = NodeGraph::Create(GetVlmNodeSystemClass());
  ASSERT_TRUE(graph.BeginTransaction().IsSuccess());
  // The failure does not undo what was already added: the end node goes in before the surface
  // template is looked up, and the commit below still succeeds and keeps it.
  EXPECT_TRUE(CreateDefaultMaterialGraph(graph).IsError());
  EXPECT_TRUE(graph.Commit().IsSuccess());
  EXPECT_TRUE(graph.GetNode("material").GetValue().IsValid());
  EXPECT_FALSE(graph.GetNode("uber").GetValue().IsValid());
  ASSERT_TRUE(BuiltinNodesRegistry().Insert(ids::NODE_UBER, *uber).IsSuccess());
  // A default-constructed graph, unlike one from NodeGraph::Create, cannot take the nodes, and
  // that has to come back as an error.
  NodeGraph empty;
  EXPECT_TRUE(CreateDefaultMaterialGraph(empty).IsError());
}

TEST(NodeSpaceTest, VariantsAndReplacements)
{
  const VlmNodeSystemClass system;
  // One question to the system class: may this template use this choice, and which choice takes
  // its place if not.
  struct Case
  {
    const char* templateId;
    const char* choice;
    bool supported;
    const char* replacement;
  };
  // The rounding rule is tied to one template: "roundeven" is refused for round, with "round" in
  // its place, yet accepted for abs. The four-component float colour is refused for both and
  // replaced by the three-component one.
  const Case cases[] = {
    {"brevix.node.round", "roundeven", false, "round"},
    {"brevix.node.round", "round", true, ""},
    {"brevix.node.round", "brevix.parametrictype.col<4,float>", false, "brevix.parametrictype.col<3,float>"},
    {"brevix.node.abs", "brevix.parametrictype.col<4,float>", false, "brevix.parametrictype.col<3,float>"},
    {"brevix.node.abs", "brevix.parametrictype.col<3,float>", true, ""},
    {"brevix.node.abs", "roundeven", true, ""},
  };
  for (const Case& c : cases)
  {
    EXPECT_EQ(system.SupportsVariant(Id(c.templateId), Id(c.choice)).GetValue(), c.supported) << c.templateId << " " << c.choice;
    EXPECT_EQ(system.GetVariantReplacement(Id(c.templateId), Id(c.choice)).GetValue(), Id(c.replacement))
      << c.templateId << " " << c.choice;
  }
}

TEST(NodeSpaceTest, TemplatesWithATranslatorAreSupported)
{
  NodeRegistration nodes;
  ASSERT_TRUE(nodes.ok);
  const VlmNodeSystemClass system;
  EXPECT_TRUE(system.SupportsTemplate(ids::NODE_UBER).GetValue());
  EXPECT_TRUE(system.SupportsTemplate(Id("volume_3627604be83e4982b3f13f3f0cafeaf1")).GetValue());
  EXPECT_TRUE(system.SupportsTemplate(Id("brevix.node.blend")).GetValue());
  // Instantiating a translator that keeps the default hook changes nothing.
  NodeGraph graph = NodeGraph::Create(GetVlmNodeSystemClass());
  ASSERT_TRUE(graph.BeginTransaction().IsSuccess());
  AddNode(graph, "uber", ids::NODE_UBER);
  ASSERT_TRUE(graph.Commit().IsSuccess());
  EXPECT_TRUE(Port(graph, "uber", '>', "result").IsValid());
}

// The host's blend node and a mix node template of this space (with a port of the blend's id and
// type, one of the same id but another type, and one of its own).
const char* const BLEND_NODES = R"(
node brevix.node.blend core
in in1 float 0
in in2 float 0
in in3 float 0.5
out result float
end
node brevix.glintwork.node.mix pattern
in in1 float 9
in in3 col3 0,0,0
in amount float 0.25
out mixed float
end
)";

// Builds the host's blend template in a graph of this plugin's node system. Whether the result
// stays a blend node or turns into the mix node depends on the translator registered under the
// template id plus ".impl".
class BlendInstantiationTest : public ::testing::Test
{
protected:
  // Adds the node "blend" of the host's blend template.
  Result<GraphNode> AddBlend()
  {
    // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
    // returns a value. The commit runs even if AddNode failed; the caller gets that error through
    // the returned result.
    EXPECT_TRUE(graph.BeginTransaction().IsSuccess());
    Result<GraphNode> node = graph.AddNode(Id("blend"), Id("brevix.node.blend"));
    EXPECT_TRUE(graph.Commit().IsSuccess());
    return node;
  }
  Id AssetId(const GraphNode& node) const { return GetNodeAssetId(node).GetValue(); }

  // Declared before the graph, so the descriptions are registered before the graph is created and
  // withdrawn after it is destroyed.
  NodeRegistration _nodes{BLEND_NODES};
  NodeGraph graph = NodeGraph::Create(GetVlmNodeSystemClass());
};

TEST_F(BlendInstantiationTest, ATranslatedBlendNodeKeepsItsOwnSystem)
{
  ASSERT_TRUE(_nodes.ok);
  // Checks the precondition of this test: with a translator present the substitution by the mix
  // node must not set in.
  ASSERT_TRUE(GraphNodeRegistry().Find(Id("brevix.node.blend.impl")).has_value());
  Result<GraphNode> blend = AddBlend();
  ASSERT_TRUE(blend.IsSuccess()) << blend.GetError().GetMessage();
  EXPECT_EQ(AssetId(blend.GetValue()), Id("brevix.node.blend"));
  EXPECT_TRUE(Port(graph, "blend", '<', "in2").IsValid());
  EXPECT_TRUE(Port(graph, "blend", '>', "result").IsValid());
}

TEST_F(BlendInstantiationTest, ABlendNodeWithoutTranslatorIsBuiltAsTheMixNode)
{
  ASSERT_TRUE(_nodes.ok);
  // Held for the whole test so the translator can be registered again once both AddNode calls are
  // done.
  std::optional<TranslatorClass> translator = GraphNodeRegistry().Find(Id("brevix.node.blend.impl"));
  ASSERT_TRUE(translator.has_value());
  ASSERT_TRUE(GraphNodeRegistry().Erase(Id("brevix.node.blend.impl")));
  // Built while the mix template still exists. The result is judged further down, after the
  // translator is back, so that a fatal assertion here cannot leave the test with the registry
  // changed.
  Result<GraphNode> blend = AddBlend();
  // The mix template missing: the load error is the answer and no node is left.
  BuiltinNodesRegistry().Erase(Id("brevix.glintwork.node.mix"));
  // Rolled back instead of committed, since the node is expected to be refused. The lambda carries
  // the result out so that the checks can wait until the translator is restored.
  Result<GraphNode> refused = [&] {
    EXPECT_TRUE(graph.BeginTransaction().IsSuccess());
    Result<GraphNode> node = graph.AddNode(Id("other"), Id("brevix.node.blend"));
    graph.Rollback();
    return node;
  }();
  ASSERT_TRUE(GraphNodeRegistry().Insert(Id("brevix.node.blend.impl"), *translator).IsSuccess());

  ASSERT_TRUE(blend.IsSuccess()) << blend.GetError().GetMessage();
  EXPECT_EQ(AssetId(blend.GetValue()), Id("brevix.glintwork.node.mix"));
  // Ports that exist in the blend but not in the mix must be gone, here "in2" and "result"; the
  // mix's own output "mixed" takes over.
  EXPECT_FALSE(graph.GetNode("blend<in2").GetValue().IsValid());
  EXPECT_FALSE(graph.GetNode("blend>result").GetValue().IsValid());
  EXPECT_TRUE(Port(graph, "blend", '>', "mixed").IsValid());
  // The blend's system is the reference: a port of the same id and type keeps the blend's value;
  // in3 differs in type and takes the mix's default.
  EXPECT_EQ(Port(graph, "blend", '<', "in1").GetDefaultValue().GetValue().Get<Float64>().GetValue(), 0.0);
  // The mix alone has this port, so its own 0.25 stands. For "in1" above, both templates have a
  // float, and the blend's 0 wins over the mix's 9.
  EXPECT_EQ(Port(graph, "blend", '<', "amount").GetDefaultValue().GetValue().Get<Float64>().GetValue(), 0.25);
  // The blend declares "in3" as float 0.5 and the mix as a colour. A default that reads as a
  // vector shows that the mix's type and value were used.
  EXPECT_TRUE(Port(graph, "blend", '<', "in3").GetDefaultValue().GetValue().GetVector().IsSuccess());

  EXPECT_FALSE(refused.IsSuccess());
  EXPECT_FALSE(graph.GetNode("other").GetValue().IsValid());
}

// Nodes for the gradient walks: a gradient with two outputs of which the second is the preview
// port, and a pass-through node.
const char* const WALK_NODES = R"(
node test.gradient pattern
in input float 0
out result col3
out preview col3
end
node test.pass pattern
in in float 0
out first float
out second float
end
)";

// Starts each test with three unconnected pass-through nodes and one gradient; the tests add the
// wires they need and then ask for the preview port of a subject.
class GradientWalkTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    // A fatal failure in SetUp keeps the test body from running, so the tests can rely on a
    // complete graph.
    ASSERT_TRUE(_nodes.ok);
    graph = NodeGraph::Create();
    ASSERT_TRUE(graph.BeginTransaction().IsSuccess());
    for (const char* id : {"a", "b", "c"})
      AddNode(graph, id, Id("test.pass"));
    AddNode(graph, "gradient", Id("test.gradient"));
    // Flags the second output, so an answer of "gradient>preview" proves that the flag was read
    // and not simply the first output taken.
    ASSERT_TRUE(Port(graph, "gradient", '>', "preview").SetAttribute(Id(NODE_ATTRIBUTE_ISPREVIEWPORT), Data(true)).IsSuccess());
    ASSERT_TRUE(graph.Commit().IsSuccess());
    // Drops anything logged during setup, so that Diagnosed() sees messages from the test itself.
    hostsim::ClearConsole();
  }
  // Uses a transaction of its own, so it must be called outside an open one.
  void Wire(const char* from, const char* output, const char* to, const char* input)
  {
    ASSERT_TRUE(graph.BeginTransaction().IsSuccess());
    Connect(graph, from, output, to, input);
    ASSERT_TRUE(graph.Commit().IsSuccess());
  }
  // The subject is a graph path and may name a node ("a") or one of its ports ("a<in").
  Result<GraphNode> Walk(const char* subject) { return FindGradientPreviewPort(graph.GetNode(subject).GetValue(), Id("test.gradient")); }
  bool Diagnosed() const
  {
    // Matches a whole console line, so any change to the wording of the message makes the fallback
    // tests fail.
    const std::vector<String> lines = hostsim::GetConsoleTexts();
    return std::find(lines.begin(), lines.end(), "Unable to find the real gradient for preview.") != lines.end();
  }

  NodeRegistration _nodes{WALK_NODES};
  NodeGraph graph;
};

TEST_F(GradientWalkTest, TheGradientItselfAnswersItsPreviewPort)
{
  Result<GraphNode> port = Walk("gradient");
  ASSERT_TRUE(port.IsSuccess()) << port.GetError().ToString();
  EXPECT_EQ(port.GetValue().GetPath(), "gradient>preview");
}

// Node a feeds the gradient from its first output and b from its second. The walk takes the first
// wire and arrives; had it taken the second, it would have ended at b.
TEST_F(GradientWalkTest, OnlyTheFirstConnectionIsFollowed)
{
  Wire("a", "first", "gradient", "input");
  Wire("a", "second", "b", "in");
  Result<GraphNode> port = Walk("a");
  ASSERT_TRUE(port.IsSuccess()) << port.GetError().ToString();
  EXPECT_EQ(port.GetValue().GetPath(), "gradient>preview");
}

TEST_F(GradientWalkTest, AChainWithoutTheGradientFallsBackToTheSubjectsFirstOutput)
{
  Wire("a", "first", "b", "in");
  // The subject is an input port. The walk goes from its node a to b, finds no further wire, and
  // falls back to the first output of the node that owns the port.
  Result<GraphNode> port = Walk("a<in");
  ASSERT_TRUE(port.IsSuccess()) << port.GetError().ToString();
  EXPECT_EQ(port.GetValue().GetPath(), "a>first");
  EXPECT_TRUE(Diagnosed());
}

TEST_F(GradientWalkTest, AChainEndsWhereTheGraphRefusesTheWireClosingACycle)
{
  Wire("a", "first", "b", "in");
  Wire("b", "first", "c", "in");
  ASSERT_TRUE(graph.BeginTransaction().IsSuccess());
  // With a to b to c in place, this wire would close a loop of three nodes; the next one would
  // connect a to itself. Both are refused by the graph, so the walk runs out at c and needs no
  // loop in the wires to be handled.
  EXPECT_TRUE(Port(graph, "c", '>', "first").Connect(Port(graph, "a", '<', "in")).IsError());
  EXPECT_TRUE(Port(graph, "a", '>', "first").Connect(Port(graph, "a", '<', "in")).IsError());
  ASSERT_TRUE(graph.Commit().IsSuccess());
  Result<GraphNode> port = Walk("a");
  ASSERT_TRUE(port.IsSuccess()) << port.GetError().ToString();
  EXPECT_EQ(port.GetValue().GetPath(), "a>first");
  EXPECT_TRUE(Diagnosed());
}

TEST_F(GradientWalkTest, InvalidSubjectAndUnreadablePreviewFlag)
{
  Result<GraphNode> none = FindGradientPreviewPort(GraphNode(), ids::NODE_GRADIENT);
  ASSERT_TRUE(none.IsError());
  EXPECT_EQ(none.GetError().ToString(), "Illegal argument: Invalid node");

  ASSERT_TRUE(graph.BeginTransaction().IsSuccess());
  // Text where a boolean is expected. The error must reach the caller even though "preview" still
  // carries a valid flag.
  ASSERT_TRUE(Port(graph, "gradient", '>', "result").SetAttribute(Id(NODE_ATTRIBUTE_ISPREVIEWPORT), Data("yes")).IsSuccess());
  ASSERT_TRUE(graph.Commit().IsSuccess());
  EXPECT_TRUE(Walk("gradient").IsError());
}

TEST_F(GradientWalkTest, PreviewRequests)
{
  // The renderer's gradient node, whose first output is its preview.
  ASSERT_TRUE(graph.BeginTransaction().IsSuccess());
  AddNode(graph, "ramp", ids::NODE_GRADIENT);
  ASSERT_TRUE(graph.Commit().IsSuccess());
  Wire("a", "first", "ramp", "input");
  // What a request with this intent should look like afterwards: whether the subject moved to the
  // gradient's port, and whether a texture size was added.
  struct Case
  {
    const char* intent;
    bool resolved;
    bool unitSize;
  };
  // Both gradient intents turn subject "a" into "ramp>result". The average also asks for a 1 by 1
  // texture, while the plain node intent keeps "a" and gets no size.
  const Case cases[] = {
    {"brevix.nodes.previewimagerequest.intent_gradientbar", true, false},
    {"brevix.nodes.previewimagerequest.intent_gradientaverage", true, true},
    {"brevix.nodes.previewimagerequest.intent_node2d", false, false},
  };
  for (const Case& c : cases)
  {
    // A new dictionary per case, so a texture size or subject written for one intent cannot show
    // up in the next.
    DataDictionary request;
    ASSERT_TRUE(request.Set(Id(PREVIEWREQUEST_INTENT), Data(Id(c.intent))).IsSuccess());
    ASSERT_TRUE(request.Set(Id(PREVIEWREQUEST_SUBJECT), Data(String("a"))).IsSuccess());
    ASSERT_TRUE(SetRequestGraph(request, Id(PREVIEWREQUEST_GRAPH), graph).IsSuccess());
    // The request is rewritten in place. The provider is set for all three intents, including the
    // one whose subject stays untouched.
    Result<void> configured = ConfigurePreviewImageRequest(request);
    ASSERT_TRUE(configured.IsSuccess()) << c.intent << ": " << configured.GetError().ToString();
    EXPECT_EQ(*request.Get(Id(PREVIEWREQUEST_PROVIDER)), Data(Id("brevix.glintwork.previewprovider.roundrobin")));
    EXPECT_EQ(request.Get(Id(PREVIEWREQUEST_SUBJECT))->Get<String>().GetValue(), c.resolved ? "ramp>result" : "a")
      << c.intent;
    const Data* size = request.Get(Id(PREVIEWREQUEST_TEXTURESIZE));
    EXPECT_EQ(size != nullptr, c.unitSize) << c.intent;
    if (size)
    {
      const Vec4 v = size->GetVector().GetValue();
      EXPECT_EQ(v[0], 1.0);
      EXPECT_EQ(v[1], 1.0);
    }
    // Counterpart of SetRequestGraph above; the graph attached to this request is released before
    // the dictionary goes out of scope.
    ReleaseRequestGraph(request, Id(PREVIEWREQUEST_GRAPH));
  }
}

// ---- Node templates ----

class NodeTemplateTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    // The process id keeps test processes that run at the same time out of each other's folder.
    _folder = std::filesystem::temp_directory_path() / ("glintwork_templates_" + std::to_string(::getpid()));
    std::filesystem::create_directories(_folder);
    hostsim::ClearConsole();
  }
  void TearDown() override
  {
    g_vlmNodeFeatureHighlight = false;
    std::filesystem::remove_all(_folder);
  }
  void WriteDatabase(const String& text)
  {
    // The temporary stream closes at the end of the statement, so the text is on disk before
    // registration reads it. Opening truncates, so a second call replaces the earlier database.
    std::ofstream(_folder / "brevix.glintwork.module.txt") << text;
  }
  Url Folder() const { return Url::FromPath(_folder.string()); }
  std::filesystem::path _folder;
};

// Two descriptions marked as nodes enclose one marked as a port bundle and one without any mark.
// Finding "two" registered shows that skipped entries do not end the scan.
const char* const TEMPLATE_DATABASE = R"(
node test.tmpl.one pattern
info node
out result float
end
node test.tmpl.bundle pattern
info portbundle
out result float
end
node test.tmpl.plain pattern
out result float
end
node test.tmpl.two pattern
info node
out result float
end
)";

TEST_F(NodeTemplateTest, NodeDescriptionsBecomeTemplatesOfThePluginsNodeSystemOnly)
{
  WriteDatabase(TEMPLATE_DATABASE);
  g_vlmNodeFeatureHighlight = true;
  Result<void> registered = RegisterNodeTemplates(Folder());
  ASSERT_TRUE(registered.IsSuccess()) << registered.GetError().ToString();
  EXPECT_TRUE(BuiltinNodesRegistry().Find(Id("test.tmpl.one")));
  EXPECT_TRUE(BuiltinNodesRegistry().Find(Id("test.tmpl.two")));
  EXPECT_FALSE(BuiltinNodesRegistry().Find(Id("test.tmpl.bundle")));
  EXPECT_FALSE(BuiltinNodesRegistry().Find(Id("test.tmpl.plain")));
  // Compares the complete console, so the skipped descriptions must not be logged either, and the
  // order follows the database.
  EXPECT_EQ(hostsim::GetConsoleTexts(), (std::vector<String>{"[NodeAsset] test.tmpl.one,", "[NodeAsset] test.tmpl.two,"}));

  NodeGraph ours = NodeGraph::Create(GetVlmNodeSystemClass());
  // Created without a system class, so it stands for a graph outside the plugin's node system,
  // where the same template must be refused.
  NodeGraph other = NodeGraph::Create();
  ASSERT_TRUE(ours.BeginTransaction().IsSuccess());
  ASSERT_TRUE(other.BeginTransaction().IsSuccess());
  EXPECT_TRUE(ours.AddNode(Id("n"), Id("test.tmpl.one")).IsSuccess());
  EXPECT_TRUE(other.AddNode(Id("n"), Id("test.tmpl.one")).IsError());
  ASSERT_TRUE(ours.Commit().IsSuccess());
  ASSERT_TRUE(other.Commit().IsSuccess());

  // Takes back both parts of the registration: the inserted templates and the description database
  // they came from.
  UnregisterNodeTemplates();
  EXPECT_FALSE(BuiltinNodesRegistry().Find(Id("test.tmpl.one")));
  EXPECT_FALSE(BuiltinNodesRegistry().Find(Id("test.tmpl.two")));
  EXPECT_FALSE(IsDescriptionDatabaseRegistered(Id("brevix.glintwork.module")));
}

TEST_F(NodeTemplateTest, AFailedRegistrationLeavesNothingRegistered)
{
  WriteDatabase(TEMPLATE_DATABASE);
  // The second template's id is taken: its insertion fails after the first one went in.
  auto taken = std::make_shared<const NodeDescription>();
  ASSERT_TRUE(BuiltinNodesRegistry().Insert(Id("test.tmpl.two"), taken).IsSuccess());
  EXPECT_TRUE(RegisterNodeTemplates(Folder()).IsError());
  EXPECT_FALSE(BuiltinNodesRegistry().Find(Id("test.tmpl.one")));
  // Shared pointers compare by address, so this proves that the entry inserted by the test is
  // still there: the cleanup after the failure must remove what the registration itself inserted,
  // not whatever has a matching id.
  EXPECT_EQ(*BuiltinNodesRegistry().Find(Id("test.tmpl.two")), taken);
  EXPECT_FALSE(IsDescriptionDatabaseRegistered(Id("brevix.glintwork.module")));
  BuiltinNodesRegistry().Erase(Id("test.tmpl.two"));

  // Without any node description the start succeeds and inserts nothing.
  WriteDatabase("node test.tmpl.bundle pattern\ninfo template\nend\n");
  ASSERT_TRUE(RegisterNodeTemplates(Folder()).IsSuccess());
  EXPECT_FALSE(BuiltinNodesRegistry().Find(Id("test.tmpl.bundle")));
  // The console was last cleared in SetUp, so this covers the failed attempt above as well: it
  // reported through its result and logged nothing.
  EXPECT_TRUE(hostsim::GetConsoleTexts().empty());
  UnregisterNodeTemplates();
  // A folder that does not exist is an error, unlike a readable database that merely has no node
  // descriptions.
  EXPECT_TRUE(RegisterNodeTemplates(Url::FromPath((_folder / "missing").string())).IsError());
}

}  // namespace
}  // namespace glintwork_test
