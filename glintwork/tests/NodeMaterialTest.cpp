// Node materials on the fake engine: the default graph's surface, the uber surface's parameters,
// removal of the end node, implicit-conversion nodes, how graph changes are classified, a translation
// that settles after two passes (and one that never does), a diamond graph walked once per node, a
// deep chain, notifications after the material is gone, overrides that are cleared, and the scene's
// material cache shared by texture tags.
#include "NodeMaterialSupport.h"
#include "TranslationTestContext.h"

#include "nodematerial/glintwork_nodes.h"
#include "nodematerial/ids.h"
#include "nodematerial/vlmnodes/vlm_nodes.h"
#include "sceneresources/base_node.h"

#include <hostsim/docbuilder.h>
#include <hostsim/testing.h>

#include <map>

#include <pthread.h>

namespace glintwork_test
{
namespace
{

// Test nodes: a source with outputs of several types and a pattern node with two colour inputs.
const char* TEST_NODES = R"(
node glintworktest.node.source pattern
in seed float 0
out value float
out vector vec2
end
node glintworktest.node.plain core
in red float 0
out result col3
end
node glintworktest.node.displacement pattern
in strength float 1
in height float 1
in subdivisions int 2
in type id Intensity
out result col4
end
node glintworktest.node.pattern pattern
in v vec2
in a col4
in b col4
out result col4
end
)";
// These three get a counting translator in SetUp. "glintworktest.node.plain" gets none, which the
// classification test uses as its node without a translator class.
const Id SOURCE{"glintworktest.node.source"};
const Id PATTERN{"glintworktest.node.pattern"};
const Id DISPLACEMENT{"glintworktest.node.displacement"};

// A pattern translator that counts what the node material asks of it. `changes` pass report a
// change from UpdateVLMNodes (-1: every pass).
struct Counts
{
  // Both maps are keyed by node path, so a test can tell one node visited twice from two nodes
  // visited once.
  std::map<NodePath, int> inputParameters;
  std::map<NodePath, int> updates;
  int changes = 0;
};
// Global because the registry's factory creates translators without arguments; SetUp resets it for
// every test.
Counts g_counts;

// Stands for all three test templates. It builds one constant texture node, so downstream inputs
// have a library node to refer to.
class CountingNode : public VlmGraphNodeBase
{
public:
  // The return value tells the material whether another translation pass is needed. The node is
  // created before the update is counted, so a failed creation is not counted.
  Result<bool> UpdateVLMNodes(SceneEditContext*, MaterialContext& context, NodeMaterial&) override
  {
    Result<void> made = CreateVlmMaterialNode(context, VLM_MATERIAL_NODE_CONSTANT_TEXTURE);
    if (!made)
      return made.GetError();
    ++g_counts.updates[_nodePath];
    // With changes at 1 the first update answers true and lowers it to 0, and the next answers
    // false. At -1 it is not lowered, so every update answers true. The counter is shared by all
    // counting nodes, not kept for each.
    if (g_counts.changes != 0)
    {
      if (g_counts.changes > 0)
        --g_counts.changes;
      return true;
    }
    return false;
  }
  // The constant texture has no inputs to wire, and false reports that nothing changed.
  Result<bool> ConnectInputs(NodeMaterial&) override { return false; }
  Result<void> SetInputParameter(const GraphNode& port, const GraphNode& source, bool connected, MaterialContext& context,
                                 NodeMaterial& material) override
  {
    // Only counts and then leaves the work to the base class, which stores the parameter and makes
    // the conversion node the tests look up.
    ++g_counts.inputParameters[_nodePath];
    return VlmGraphNodeBase::SetInputParameter(port, source, connected, context, material);
  }
};

// Runs node materials on the translation fixture's context, with the test templates, their
// translators and an uber context in place. Each test builds its graph first and then a material
// on it.
class NodeMaterialTest : public SceneTranslationTest
{
protected:
  void SetUp() override
  {
    SceneTranslationTest::SetUp();
    g_counts = Counts{};
    registration = std::make_unique<NodeRegistration>(TEST_NODES);
    ASSERT_TRUE(registration->ok);
    // The translator is registered under the id derived from the template's, not under the
    // template id itself: "brevix.glintwork.node.uber" becomes "brevix.glintwork.node.uber.impl".
    for (const Id& id : {SOURCE, PATTERN, DISPLACEMENT})
      ASSERT_TRUE(GraphNodeRegistry()
                    .Insert(VlmGraphNodeInterface::GetVlmGraphNodeId(id), [] { return std::make_shared<CountingNode>(); })
                    .IsSuccess());
    // The uber surface cannot be translated without this context;
    // UberWithoutSupportContextFailsWithAClearError shows the error.
    ASSERT_EQ(vlmxCreateContext(info._materialSystem, 1, &info._uberContext), VLM_SUCCESS);
  }
  void TearDown() override
  {
    // The counting translators were inserted after the registration and go before it.
    for (const Id& id : {SOURCE, PATTERN, DISPLACEMENT})
      GraphNodeRegistry().Erase(VlmGraphNodeInterface::GetVlmGraphNodeId(id));
    registration.reset();
    // The pointer is null when a test has deleted the context itself.
    if (info._uberContext)
    {
      EXPECT_EQ(vlmxDeleteContext(info._uberContext), VLM_SUCCESS);
    }
    info._uberContext = nullptr;
    // Takes out the hooks RecordUberCalls may have installed, so later tests do not write into
    // g_recorded.
    GetUberMaterialCalls() = UberMaterialCalls{};
    SceneTranslationTest::TearDown();
  }

  // Initializes the material but does not translate it, so a test can still change something
  // before the first Update.
  std::unique_ptr<NodeMaterial> Material(const NodeGraph& graph)
  {
    auto material = std::make_unique<NodeMaterial>(context.get(), graph);
    EXPECT_TRUE(material->Initialize().IsSuccess());
    return material;
  }
  static void ExpectSuccess(const Result<void>& r) { EXPECT_TRUE(r.IsSuccess()) << (r ? "" : r.GetError().ToString()); }

  std::unique_ptr<NodeRegistration> registration;
};

// Null when the graph has no uber translator, or one of another class.
vlm_material_node UberSurface(const NodeMaterial& material)
{
  const auto* uber = dynamic_cast<const VlmUberSurfaceNode*>(material.FindUberTranslator().get());
  return uber ? uber->GetSurfaceNode() : nullptr;
}

// The expected node is asked from the uber library itself, so the test checks that the material
// passes on that very handle and does not wrap or copy it.
TEST_F(NodeMaterialTest, DefaultGraphsSurfaceIsTheUberMaterialsSurfaceNode)
{
  NodeGraph graph = MakeDefaultGraph();
  auto material = Material(graph);
  ExpectSuccess(material->Update(nullptr, info));

  vlm_material_node expected = nullptr;
  ASSERT_TRUE(material->GetUberMaterial());
  ASSERT_EQ(vlmxMaterialGetSurfaceNode(info._uberContext, material->GetUberMaterial(), &expected), VLM_SUCCESS);
  ASSERT_NE(expected, nullptr);
  EXPECT_EQ(*material->GetSurfaceMaterial(), expected);
  EXPECT_EQ(material->GetVlmMaterial(), expected);
  // One translator for the end node and one for the uber node.
  EXPECT_EQ(material->GetTranslatorMap().size(), 2u);
  EXPECT_TRUE(material->IsTranslationValid());
  // The unconnected alpha holds a constant: the end node's constant node answers it.
  EXPECT_TRUE(material->HasAlpha());
  EXPECT_EQ(*material->GetVolumeMaterial(), nullptr);
  EXPECT_EQ(NodeMaterial::FindSurfaceNode(graph).GetPath(), "uber");

  // Nothing changed: a second update keeps every handle.
  ExpectSuccess(material->Update(nullptr, info));
  // Equal handles show that the update reused the nodes rather than building them again.
  EXPECT_EQ(*material->GetSurfaceMaterial(), expected);
}

// The parameters a pass gives the uber material, by number.
struct Recorded
{
  // One map for each setter, keyed by parameter number. A number set twice in a pass keeps its
  // last value.
  std::map<vlm_uint, std::array<float, 4>> f;
  std::map<vlm_uint, vlm_uint> u;
  std::map<vlm_uint, vlm_material_node> n;
};
// The hooks capture nothing, so what they record has to live here. Each case empties it before its
// update.
Recorded g_recorded;

// Every hook records the value and then makes the real library call, so the material is still
// built and its surface node stays usable.
void RecordUberCalls()
{
  UberMaterialCalls& calls = GetUberMaterialCalls();
  calls.setF = [](vlmx_context c, vlmx_material m, vlm_uint n, vlm_float x, vlm_float y, vlm_float z, vlm_float w) {
    g_recorded.f[n] = {x, y, z, w};
    return vlmxMaterialSetParameterF(c, m, n, x, y, z, w);
  };
  calls.setU = [](vlmx_context c, vlmx_material m, vlm_uint n, vlm_uint v) {
    g_recorded.u[n] = v;
    return vlmxMaterialSetParameterU(c, m, n, v);
  };
  calls.setN = [](vlmx_context c, vlmx_material m, vlm_uint n, vlm_material_node v) {
    g_recorded.n[n] = v;
    return vlmxMaterialSetParameterN(c, m, n, v);
  };
}

// Each case changes a few ports of the default graph and checks the numbered parameters of one
// translation: those with a given value, and those that must not be touched in that mode.
TEST_F(NodeMaterialTest, UberParametersFollowTheFresnelTransparencyAndEmissionModes)
{
  RecordUberCalls();
  using F4 = std::array<float, 4>;
  struct Case
  {
    const char* name;
    std::vector<std::pair<const char*, Data>> ports;
    std::map<vlm_uint, F4> f;        // expected four-float parameters
    std::map<vlm_uint, vlm_uint> u;  // expected unsigned parameters
    std::vector<vlm_uint> unset;     // parameters the pass does not set
  };
  // With ior 1.5 the dielectric case expects 1.5 in both 266 and 272. The metallic case expects
  // its metalness 0.75 in 266 instead, does not pass ior 1.3 to 272, and changes 265 from 1 to 2.
  // Scattering sends the base colour to 301, which both refraction cases leave unset.
  const std::vector<Case> cases = {
    {"metallic with refraction",
     {{"base.fresneltype", Data(Id("metallic"))}, {"base.metalness", Data(0.75)}, {"ior", Data(1.3)}},
     {{266, F4{0.75f, 0.75f, 0.75f, 0.75f}}, {272, F4{1000, 1000, 1000, 1000}}, {300, F4{0, 0, 0, 0}}},
     {{265, 2}, {281, 1}},
     {301}},
    {"dielectric with refraction",
     {{"ior", Data(1.5)}},
     {{266, F4{1.5f, 1.5f, 1.5f, 1.5f}}, {272, F4{1.5f, 1.5f, 1.5f, 1.5f}}, {256, F4{0.8f, 0.8f, 0.8f, 1}},
      {288, F4{1, 1, 1, 1}}},
     {{265, 1}},
     {301}},
    {"scattering",
     {{"base.transparency.type", Data(Id("scattering"))}, {"base.transparency.scattering.strength", Data(0.25)},
      {"base.color", Color(0.1, 0.2, 0.3)}},
     {{301, F4{0.1f, 0.2f, 0.3f, 1}}, {300, F4{0.25f, 0.25f, 0.25f, 0.25f}}, {270, F4{0, 0, 0, 0}}},
     {{265, 1}},
     {269, 271, 272, 274, 277}},
    {"black emission is off whatever the intensity",
     {{"emission.intensity", Data(5.0)}},
     {{290, F4{0, 0, 0, 0}}, {306, F4{0, 0, 0, 0}}},
     {},
     {292}},
    {"coloured emission is on",
     {{"emission.color", Color(1, 1, 1)}, {"emission.intensity", Data(2.0)}},
     {{306, F4{2, 2, 2, 2}}},
     {{292, 1}},
     {}},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    NodeGraph graph = MakeDefaultGraph();
    // The ports are set before the material exists, so its first update already translates the
    // values of the case.
    for (const auto& [port, value] : c.ports)
      SetPortValue(graph, "uber", port, value);
    // Emptied for each case, since a parameter left from the one before would hide a missing call
    // and break the check for unset ones.
    g_recorded = Recorded{};
    auto material = Material(graph);
    ExpectSuccess(material->Update(nullptr, info));
    for (const auto& [number, value] : c.f)
    {
      // Checked before the lookup below, because operator[] would add a zero entry and report a
      // wrong value instead of a missing call.
      ASSERT_TRUE(g_recorded.f.count(number)) << number;
      EXPECT_EQ(g_recorded.f[number], value) << number;
    }
    for (const auto& [number, value] : c.u)
    {
      ASSERT_TRUE(g_recorded.u.count(number)) << number;
      EXPECT_EQ(g_recorded.u[number], value) << number;
    }
    // All three maps are searched, because a parameter must not arrive through any of the setters.
    for (vlm_uint number : c.unset)
      EXPECT_FALSE(g_recorded.f.count(number) || g_recorded.u.count(number) || g_recorded.n.count(number)) << number;
    // Parameter 290 comes in two forms: black emission sets it as four zero floats, while emission
    // that is switched on by 292 feeds it from a node.
    if (c.u.count(292))
    {
      EXPECT_NE(g_recorded.n[290], nullptr);
    }
    // Nothing is connected to the bump maps: the normals are detached.
    for (vlm_uint number : {259u, 268u, 273u, 284u})
      EXPECT_EQ(g_recorded.n.at(number), nullptr) << number;
  }
}

// A graph without an end node is a valid state and not an error: the update succeeds, and each
// output must drop the handle it held before, so that nobody renders with the old surface.
TEST_F(NodeMaterialTest, RemovingTheEndNodeEmptiesTheOutputsAndTheUpdateSucceeds)
{
  NodeGraph graph = MakeDefaultGraph();
  auto material = Material(graph);
  ExpectSuccess(material->Update(nullptr, info));
  ASSERT_NE(*material->GetSurfaceMaterial(), nullptr);

  ASSERT_TRUE(graph.BeginTransaction().IsSuccess());
  ASSERT_TRUE(graph.GetNode("material").GetValue().Remove().IsSuccess());
  ASSERT_TRUE(graph.Commit().IsSuccess());
  ExpectSuccess(material->Update(nullptr, info));
  UInt64 stamp = 0;
  EXPECT_EQ(*material->GetSurfaceMaterial(), nullptr);
  EXPECT_EQ(*material->GetVolumeMaterial(), nullptr);
  EXPECT_EQ(*material->GetDisplacementMaterial(stamp), nullptr);
  EXPECT_FALSE(material->HasAlpha());
  EXPECT_EQ(material->GetVlmMaterial(), nullptr);
  Float64 lo = 7, hi = 9;
  UInt32 subdivision = 0, boundary = 0;
  Float64 crease = 0;
  // False means there is no displacement, so the caller's values are not to be used.
  EXPECT_FALSE(material->GetDisplacementSettings(lo, hi, subdivision, crease, boundary));
}

// The source's "value" is a float and the pattern's "v" a vec2, so the first connection needs a
// conversion node. Its "vector" output has the type of the input, so reconnecting has to remove
// that node.
TEST_F(NodeMaterialTest, FloatIntoVectorGetsAConversionNodeThatGoesWithTheNextConnection)
{
  NodeGraph graph = NodeGraph::Create();
  ASSERT_TRUE(graph.BeginTransaction().IsSuccess());
  AddNode(graph, "material", ids::NODE_MATERIALEND);
  AddNode(graph, "pattern", PATTERN);
  AddNode(graph, "source", SOURCE);
  Connect(graph, "pattern", "result", "material", "brevix.glintwork.node.materialend.surface");
  Connect(graph, "source", "value", "pattern", "v");
  ASSERT_TRUE(graph.Commit().IsSuccess());
  auto material = Material(graph);
  ExpectSuccess(material->Update(nullptr, info));

  // The translator is fetched once and asked again after the second update, which also shows that
  // it survives an edit of its inputs.
  auto pattern = std::dynamic_pointer_cast<VlmGraphNodeBase>(material->FindTranslator(graph.GetNode("pattern").GetValue()));
  ASSERT_TRUE(pattern);
  vlm_material_node converter = pattern->GetConverterNode(Id("v"));
  ASSERT_NE(converter, nullptr);
  // The two type numbers are packed as from * 65536 + to: 2 * 65536 + 3 = 131075. Such values stay
  // below 2^24, so a float holds them exactly.
  EXPECT_EQ(InputFloats(converter, 50)[0], 131075.0f);  // Float64 (2) into vec2 (3)
  // With a conversion the parameter holds the converter's handle; with a direct connection it
  // holds the source port, as checked further down.
  EXPECT_EQ(pattern->GetParameter("v").kind, InputParameter::Kind::HANDLE);
  EXPECT_EQ(pattern->GetParameter("v").handle, converter);
  // A pattern at the surface input is no surface: the material answers none rather than a node a
  // later sweep may delete.
  EXPECT_EQ(*material->GetSurfaceMaterial(), nullptr);

  // Fed by a vec2 instead: no conversion, the parameter refers to the new source.
  ASSERT_TRUE(graph.BeginTransaction().IsSuccess());
  // The old source is taken off in the same transaction that connects the new one, so the material
  // sees both as one change.
  ASSERT_TRUE(Port(graph, "pattern", '<', "v").Disconnect().IsSuccess());
  Connect(graph, "source", "vector", "pattern", "v");
  ASSERT_TRUE(graph.Commit().IsSuccess());
  ExpectSuccess(material->Update(nullptr, info));
  EXPECT_EQ(pattern->GetConverterNode(Id("v")), nullptr);
  ASSERT_EQ(pattern->GetParameter("v").kind, InputParameter::Kind::PORT);
  EXPECT_EQ(pattern->GetParameter("v").port.GetPath(), "source>vector");
}

// CollectChanges sorts the edits since the last update into a retranslation, a parameter update
// and a node to start from. Each case makes a single edit, so the three answers belong to that
// edit alone.
TEST_F(NodeMaterialTest, ChangesAreClassifiedByKindAndTranslator)
{
  struct Case
  {
    const char* name;
    // Runs after the first update and commits its own transaction.
    std::function<void(NodeGraph&)> edit;
    bool retranslate, updateParameters;
    const char* startNode;  // path, or empty
  };
  const std::vector<Case> cases = {
    {"value of a translated node's input", [](NodeGraph& g) { SetPortValue(g, "uber", "base.color", Color(1, 0, 0)); },
     false, false, ""},
    {"a new untranslated node connected to a translated one",
     [](NodeGraph& g) {
       // The new node has no translator yet, so the walk has to start at "material", the
       // translated node it now feeds.
       ASSERT_TRUE(g.BeginTransaction().IsSuccess());
       AddNode(g, "fresh", PATTERN);
       Connect(g, "fresh", "result", "material", "brevix.glintwork.node.materialend.volume");
       ASSERT_TRUE(g.Commit().IsSuccess());
     },
     true, true, "material"},
    {"a removed node", [](NodeGraph& g) {
       // "loose" was never connected, yet its removal asks for a retranslation. No parameters
       // change, and there is no node to start from.
       ASSERT_TRUE(g.BeginTransaction().IsSuccess());
       ASSERT_TRUE(g.GetNode("loose").GetValue().Remove().IsSuccess());
       ASSERT_TRUE(g.Commit().IsSuccess());
     },
     true, false, ""},
    {"an input of a node without translator class", [](NodeGraph& g) { SetPortValue(g, "plain", "red", Data(0.5)); },
     true, true, ""},
    {"an attribute of a translated node", [](NodeGraph& g) {
       // A new name does not affect the rendering, so none of the three answers is set.
       ASSERT_TRUE(g.BeginTransaction().IsSuccess());
       ASSERT_TRUE(g.GetNode("uber").GetValue().SetAttribute(Id("brevix.node.attribute.name"), Data("Red")).IsSuccess());
       ASSERT_TRUE(g.Commit().IsSuccess());
     },
     false, false, ""},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    NodeGraph graph = MakeDefaultGraph();
    // Both extra nodes are left unconnected; they are there for the cases that remove or edit a
    // node outside the surface's branch.
    ASSERT_TRUE(graph.BeginTransaction().IsSuccess());
    AddNode(graph, "loose", PATTERN);
    AddNode(graph, "plain", Id("glintworktest.node.plain"));
    ASSERT_TRUE(graph.Commit().IsSuccess());
    auto material = Material(graph);
    // Brings the material up to the graph's current state. Without it CollectChanges would report
    // the building of the graph as well as the edit.
    ExpectSuccess(material->Update(nullptr, info));
    c.edit(graph);
    GraphChangeSummary summary;
    Result<bool> collected = material->CollectChanges(info, summary);
    ASSERT_TRUE(collected.IsSuccess()) << collected.GetError().ToString();
    EXPECT_EQ(summary.retranslate, c.retranslate);
    EXPECT_EQ(summary.updateParameters, c.updateParameters);
    // An invalid start node is compared as an empty path, the way the cases write it.
    EXPECT_EQ(summary.startNode.IsValid() ? summary.startNode.GetPath() : String(), String(c.startNode));
  }
  // From stamp 0 the whole graph counts as changed.
  NodeGraph graph = MakeDefaultGraph();
  // Neither initialized nor updated, so its stamp is still 0.
  auto fresh = std::make_unique<NodeMaterial>(context.get(), graph);
  GraphChangeSummary summary;
  ASSERT_TRUE(fresh->CollectChanges(info, summary).IsSuccess());
  EXPECT_TRUE(summary.retranslate && summary.updateParameters);
}

// A chain end <- p0 <- p1 <- ... of pattern nodes.
NodeGraph MakeChain(int length, bool diamond)
{
  NodeGraph graph = NodeGraph::Create();
  EXPECT_TRUE(graph.BeginTransaction().IsSuccess());
  AddNode(graph, "material", ids::NODE_MATERIALEND);
  // All nodes are added first, because each link below joins a node to the following one.
  for (int i = 0; i < length; ++i)
    AddNode(graph, ("p" + std::to_string(i)).c_str(), PATTERN);
  Connect(graph, "p0", "result", "material", "brevix.glintwork.node.materialend.surface");
  // A length of 1 makes no link at all, just p0 at the end node. With diamond set, both colour
  // inputs of a node read the same upstream node, so the number of paths doubles with every link.
  for (int i = 0; i + 1 < length; ++i)
  {
    const String down = "p" + std::to_string(i), up = "p" + std::to_string(i + 1);
    Connect(graph, up, "result", down, "a");
    if (diamond)
      Connect(graph, up, "result", down, "b");
  }
  EXPECT_TRUE(graph.Commit().IsSuccess());
  return graph;
}

// Thirteen nodes have twelve double links, so 2^12 = 4096 paths lead to p12. A walk along paths
// would show as counts in the thousands; one along nodes visits each of them once.
TEST_F(NodeMaterialTest, DiamondGraphIsWalkedOncePerNode)
{
  // Depth 12: 4096 paths reach the deepest node.
  NodeGraph graph = MakeChain(13, true);
  auto material = Material(graph);
  ExpectSuccess(material->Update(nullptr, info));
  // The thirteen pattern nodes and the end node.
  EXPECT_EQ(material->GetTranslatorMap().size(), 14u);
  ASSERT_EQ(g_counts.inputParameters.size(), 13u);
  for (const auto& [path, calls] : g_counts.inputParameters)
    EXPECT_EQ(calls, 3) << path;  // v, a and b once each
  // No translator reports a change here, so a single pass is enough and each node is updated once.
  for (const auto& [path, calls] : g_counts.updates)
    EXPECT_EQ(calls, 1) << path;
}

// Runs the function on a thread with a small stack.
void RunOnSmallStack(size_t stackSize, const std::function<void()>& function)
{
  pthread_attr_t attributes;
  ASSERT_EQ(pthread_attr_init(&attributes), 0);
  // The system refuses a size below its minimum, and the assertion then ends the function before a
  // thread is started.
  ASSERT_EQ(pthread_attr_setstacksize(&attributes, stackSize), 0);
  pthread_t thread;
  // A lambda without captures converts to the plain function pointer pthread_create needs; the
  // function object travels through the void pointer.
  auto run = [](void* f) -> void* {
    (*static_cast<const std::function<void()>*>(f))();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attributes, run, const_cast<std::function<void()>*>(&function)), 0);
  // Waiting here keeps the caller's function object and everything it captured by reference alive
  // until the thread is done.
  ASSERT_EQ(pthread_join(thread, nullptr), 0);
  pthread_attr_destroy(&attributes);
}

// 64 KiB shared by 500 nodes leaves about 131 bytes for each, too little for a call frame per
// node, so the walk has to keep its pending nodes elsewhere than on the stack.
TEST_F(NodeMaterialTest, DeepChainTranslatesOnASmallStack)
{
  // A walk that recursed per node would need far more than this stack for the chain.
  constexpr int LENGTH = 500;
  NodeGraph graph = MakeChain(LENGTH, false);
  auto material = Material(graph);
  // The results are carried out of the thread and checked after the join, on the test's own
  // thread.
  Result<void> first = OK(), second = OK();
  RunOnSmallStack(64 * 1024, [&] {
    first = material->Update(nullptr, info);
    // Updates again without any edit, so that pass also has to get by with the small stack.
    second = material->Update(nullptr, info);
  });
  ExpectSuccess(first);
  ExpectSuccess(second);
  // Every node stays reachable, so the sweep keeps every translator.
  EXPECT_EQ(material->GetTranslatorMap().size(), static_cast<size_t>(LENGTH + 1));
  // Only pattern nodes count their inputs, so the end node is missing from this number.
  EXPECT_EQ(g_counts.inputParameters.size(), static_cast<size_t>(LENGTH));
}

// A translator that reports a change asks for another pass. The repetition has to stop by itself
// when nothing changes any more, and at a fixed limit when that does not happen.
TEST_F(NodeMaterialTest, TranslationRepeatsWhileTranslatorsReportChangesAndIsBounded)
{
  NodeGraph graph = MakeChain(1, false);
  {
    g_counts.changes = 1;  // a change on the first pass, none on the second
    auto material = Material(graph);
    ExpectSuccess(material->Update(nullptr, info));
    // The first pass used up the one change and reported it; the second reported none and ended
    // the loop.
    EXPECT_EQ(g_counts.updates["p0"], 2);
  }
  {
    // Clears the updates of the block above, which were counted under the same path "p0".
    g_counts = Counts{};
    g_counts.changes = -1;  // never settles
    auto material = Material(graph);
    Result<void> updated = material->Update(nullptr, info);
    ASSERT_TRUE(updated.IsError());
    EXPECT_NE(updated.GetError().GetMessage().find("did not settle"), String::npos);
    // Every allowed pass was run before the error was given, and the translation is not marked
    // valid afterwards.
    EXPECT_EQ(g_counts.updates["p0"], NodeMaterial::MAX_TRANSLATION_PASSES);
    EXPECT_FALSE(material->IsTranslationValid());
  }
}

// Follows the flag that a graph notification sets: raised by an edit, cleared by an update, left
// alone for a preview material. It ends with edits to both graphs after the material is destroyed.
TEST_F(NodeMaterialTest, GraphNotificationsReachOnlyALiveMaterial)
{
  NodeGraph graph = MakeDefaultGraph();
  auto material = Material(graph);
  SetPortValue(graph, "uber", "base.strength", Data(0.5));
  EXPECT_TRUE(material->HasGraphChanged());
  ExpectSuccess(material->Update(nullptr, info));
  EXPECT_FALSE(material->HasGraphChanged());

  // A preview material ignores graph changes.
  material->SetPreview(true);
  SetPortValue(graph, "uber", "base.strength", Data(0.25));
  EXPECT_FALSE(material->HasGraphChanged());

  // The material was moved to another graph before it went: the first graph's notifications must
  // not reach it any more.
  NodeGraph other = MakeDefaultGraph();
  // Moving to another graph has to end the subscription to the first one as well as start the new
  // one.
  material->SetGraph(other);
  material.reset();
  // These edits carry no expectation beyond the commits in SetPortValue. What counts is that
  // neither graph still calls into the destroyed material.
  SetPortValue(graph, "uber", "base.strength", Data(0.75));
  SetPortValue(other, "uber", "base.strength", Data(0.75));
}

// An override makes another node of the graph the material's output, and clearing it must bring
// back the same surface handle rather than an equal new one.
TEST_F(NodeMaterialTest, ClearedOverrideGivesTheOutputsBackToTheEndNode)
{
  NodeGraph graph = MakeDefaultGraph();
  ASSERT_TRUE(graph.BeginTransaction().IsSuccess());
  // Not connected to anything, so it can reach the output only through the override.
  AddNode(graph, "pattern", PATTERN);
  ASSERT_TRUE(graph.Commit().IsSuccess());
  hostsim::DocBuilder doc;
  BaseMaterial* host = doc.AddNodeMaterial("node", ids::NODESPACE, std::make_shared<NodeMaterialGraph>(graph));
  info._conversionSettings.document = doc.GetDocument().get();
  // Built from a host material this time and not from a bare graph, because the override path is
  // kept on the host material.
  NodeMaterial material(context.get(), host, &info);
  ExpectSuccess(material.Initialize());
  ExpectSuccess(material.Update(host, info));
  // Kept to compare against after the override has come and gone.
  const vlm_material_node surface = *material.GetSurfaceMaterial();
  ASSERT_NE(surface, nullptr);
  ASSERT_TRUE(material.HasAlpha());

  // The pattern node overrides the output: a pass-through of its node, no alpha.
  host->SetNodeOverridePath(ids::NODESPACE, "pattern");
  ExpectSuccess(material.Update(host, info));
  EXPECT_NE(*material.GetSurfaceMaterial(), surface);
  EXPECT_NE(*material.GetSurfaceMaterial(), nullptr);
  EXPECT_FALSE(material.HasAlpha());

  // An empty path clears the override.
  host->SetNodeOverridePath(ids::NODESPACE, "");
  ExpectSuccess(material.Update(host, info));
  EXPECT_EQ(*material.GetSurfaceMaterial(), surface);
  EXPECT_EQ(material.GetVlmMaterial(), surface);
  EXPECT_TRUE(material.HasAlpha());
}

// Being affected follows the connections upstream from the port: p1 feeds p0 and counts, while
// "aside" lies in the same graph but feeds nothing.
TEST_F(NodeMaterialTest, OutputPortIsAffectedOnlyByChangesUpstream)
{
  NodeGraph graph = MakeChain(2, false);
  ASSERT_TRUE(graph.BeginTransaction().IsSuccess());
  AddNode(graph, "aside", PATTERN);
  ASSERT_TRUE(graph.Commit().IsSuccess());
  const GraphNode output = Port(graph, "p0", '>', "result");
  // Taken after the last commit, so the building of the graph counts as old and just the edits
  // below are newer.
  const UInt64 stamp = graph.GetModificationStamp();
  EXPECT_FALSE(NodeMaterial::IsOutputPortAffected(output, stamp));
  SetPortValue(graph, "aside", "a", Color(1, 1, 1));
  EXPECT_FALSE(NodeMaterial::IsOutputPortAffected(output, stamp));
  SetPortValue(graph, "p1", "b", Color(1, 1, 1));
  EXPECT_TRUE(NodeMaterial::IsOutputPortAffected(output, stamp));
  EXPECT_TRUE(NodeMaterial::IsOutputPortAffected(output, 0));  // a complete change
  // Only output ports can be affected: an input port answers false even for a complete change.
  EXPECT_FALSE(NodeMaterial::IsOutputPortAffected(Port(graph, "p0", '<', "a"), 0));
}

// Two objects carry a tag with the same material. With projection 6 both use one scene material,
// with projection 0 each gets its own.
TEST_F(NodeMaterialTest, TagsWithAnObjectIndependentProjectionShareTheSceneMaterial)
{
  for (const Int32 projection : {6, 0})
  {
    SCOPED_TRACE(projection);
    hostsim::DocBuilder doc;
    BaseMaterial* host = doc.AddNodeMaterial("node", ids::NODESPACE, std::make_shared<NodeMaterialGraph>(MakeDefaultGraph()));
    info._conversionSettings.document = doc.GetDocument().get();
    std::vector<std::shared_ptr<BaseNode>> nodes;
    for (const char* name : {"a", "b"})
    {
      // A polygon has four indices, so the triangle repeats its last one.
      PolygonObject* op = doc.AddPolygonObject(name, {Vec3{{0, 0, 0}}, Vec3{{1, 0, 0}}, Vec3{{1, 1, 0}}}, {CPolygon{0, 1, 2, 2}});
      doc.AddTextureTag(op, host, projection);
      nodes.push_back(std::make_shared<BaseNode>(context.get(), op, &info));
    }
    // The tags come first, since they create the tag's material; whether anything changed is then
    // handed on to UpdateMaterials.
    for (auto& node : nodes)
    {
      bool any = false, structure = false, changed = false;
      ExpectSuccess(node->UpdateTextureTags(info, nullptr, any, structure));
      EXPECT_TRUE(any && structure);
      changed = any;
      ExpectSuccess(node->UpdateMaterials(info, nullptr, changed));
      ASSERT_EQ(node->GetTextureTagMaterials().size(), 1u);
      EXPECT_EQ(node->GetTextureTagMaterials()[0].material->GetMaterialType(), MATERIAL_TYPE::NODE);
      EXPECT_NE(node->GetMaterial(), nullptr);
      EXPECT_NE(node->GetMaterial(), info._defaultMaterial);
    }
    // Counts the entries of the scene's cache, which starts out empty for each projection.
    EXPECT_EQ(info._materials.size(), projection == 6 ? 1u : 2u);
    EXPECT_EQ(nodes[0]->GetTextureTagMaterials()[0].material == nodes[1]->GetTextureTagMaterials()[0].material,
              projection == 6);
    // An edit of the graph makes the next pass update the scene material.
    const std::shared_ptr<MaterialBase> shared = nodes[0]->GetTextureTagMaterials()[0].material;
    // The graph object refers to the material's own graph, so an edit through it reaches the
    // material. The cast relies on the NODE type checked above.
    NodeGraph graph = static_cast<NodeMaterial&>(*shared).GetGraph();
    SetPortValue(graph, "uber", "base.color", Color(0, 0, 1));
    EXPECT_TRUE(shared->NeedsUpdate());
    // With the mark cleared, IsUsed further down can be true only because the next pass claimed
    // the material again.
    shared->ClearUsed();  // the end of the pass
    bool any = false, structure = false;
    // Refreshing the tags of one object is enough to update the material and mark it as used.
    ExpectSuccess(nodes[0]->UpdateTextureTags(info, nullptr, any, structure));
    EXPECT_FALSE(shared->NeedsUpdate());
    EXPECT_TRUE(shared->IsUsed());
    // The nodes release their resources and go before the cache is emptied, so the next projection
    // starts from a clean count.
    for (auto& node : nodes)
      ExpectSuccess(node->ReleaseResources());
    nodes.clear();
    info._materials.clear();
  }
}

// A null material and a material of a type without translation are both refused with an error,
// each with its own text, and neither yields an empty scene material.
TEST_F(NodeMaterialTest, SceneMaterialsOfOtherTypesAreRefused)
{
  Result<std::shared_ptr<MaterialBase>> none = CreateSceneMaterial(context.get(), nullptr, info);
  ASSERT_TRUE(none.IsError());
  EXPECT_EQ(none.GetError().ToString(), "Illegal argument: Condition baseMaterial not fulfilled. ");
  auto other = BaseMaterial::Alloc(5702);
  Result<std::shared_ptr<MaterialBase>> refused = CreateSceneMaterial(context.get(), other.get(), info);
  ASSERT_TRUE(refused.IsError());
  EXPECT_EQ(refused.GetError().GetMessage(), "Custom Material type, which is not supported by Lumetra");
}

// The range comes from height * strength: 2 * 0.5 = 1 gives 0 to 1 for Intensity and -1 to 1 for
// IntensityCentered. A negative product, such as -2 * 0.5 = -1, collapses to 0 to 0.
TEST_F(NodeMaterialTest, DisplacementRangeFollowsTypeHeightAndStrength)
{
  struct Case
  {
    const char* type;
    Float64 height, strength;
    Float64 min, max;  // expected; the caller's 7 and 9 stay for an unknown type
  };
  const std::vector<Case> cases = {
    {"IntensityCentered", 2, 0.5, -1, 1},
    {"Intensity", 2, 0.5, 0, 1},
    {"Intensity", -2, 0.5, 0, 0},
    {"IntensityCentered", 2, -0.5, 0, 0},
    {"Vector", 2, 0.5, 7, 9},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(String(c.type) + " " + std::to_string(c.height) + " " + std::to_string(c.strength));
    NodeGraph graph = MakeDefaultGraph();
    ASSERT_TRUE(graph.BeginTransaction().IsSuccess());
    AddNode(graph, "displace", DISPLACEMENT);
    Connect(graph, "displace", "result", "material", "brevix.glintwork.node.materialend.displacement");
    ASSERT_TRUE(graph.Commit().IsSuccess());
    // Set after the commit above, as each call opens a transaction of its own.
    SetPortValue(graph, "displace", "type", Data(Id(c.type)));
    SetPortValue(graph, "displace", "height", Data(c.height));
    SetPortValue(graph, "displace", "strength", Data(c.strength));
    auto material = Material(graph);
    ExpectSuccess(material->Update(nullptr, info));
    // 7 and 9 lie outside every computed range, so an untouched value is easy to tell from a
    // written one.
    Float64 lo = 7, hi = 9, crease = 0;
    UInt32 subdivisions = 0, boundary = 0;
    // True even for the unknown type "Vector": there is a displacement, it just leaves the range
    // alone.
    ASSERT_TRUE(material->GetDisplacementSettings(lo, hi, subdivisions, crease, boundary));
    EXPECT_EQ(lo, c.min);
    EXPECT_EQ(hi, c.max);
    // Two subdivisions are the default in the node's description. Crease and boundary have no port
    // on the test node, so the values below are those the material supplies itself.
    EXPECT_EQ(subdivisions, 2u);
    EXPECT_EQ(crease, 0.1);
    EXPECT_EQ(boundary, 1u);
    // The displacement node is the displacement branch, and its library node the displacement.
    UInt64 stamp = 0;
    EXPECT_NE(*material->GetDisplacementMaterial(stamp), nullptr);
    EXPECT_GT(stamp, 0u);
    // Only the translator in the displacement branch qualifies; the uber node belongs to the
    // surface.
    EXPECT_TRUE(material->IsDisplacementNode(material->FindTranslator(graph.GetNode("displace").GetValue())));
    EXPECT_FALSE(material->IsDisplacementNode(material->FindTranslator(graph.GetNode("uber").GetValue())));
  }
}

// The mix node blends the add node with the uber surface, which also feeds the first input of the
// add node. One surface is thus shared by two consumers, and the add node's second input stays
// open.
TEST_F(NodeMaterialTest, MixAndAddCombineTwoSurfacesAndAlphaFollowsItsPort)
{
  NodeGraph graph = NodeGraph::Create();
  ASSERT_TRUE(graph.BeginTransaction().IsSuccess());
  AddNode(graph, "material", ids::NODE_MATERIALEND);
  AddNode(graph, "mix", ids::NODE_MATERIAL_MIX);
  AddNode(graph, "add", ids::NODE_MATERIAL_ADD);
  AddNode(graph, "uber", ids::NODE_UBER);
  AddNode(graph, "alpha", PATTERN);
  Connect(graph, "mix", "result", "material", "brevix.glintwork.node.materialend.surface");
  Connect(graph, "add", "result", "mix", "bsdf1");
  Connect(graph, "uber", "result", "mix", "bsdf2");
  Connect(graph, "uber", "result", "add", "bsdf1");
  ASSERT_TRUE(graph.Commit().IsSuccess());
  // A value other than an even blend, so that it can be recognised in the weight below.
  SetPortValue(graph, "mix", "blend", Data(0.25));
  auto material = Material(graph);
  ExpectSuccess(material->Update(nullptr, info));

  VlmGraphNodeRef mix = material->FindTranslator(graph.GetNode("mix").GetValue());
  VlmGraphNodeRef add = material->FindTranslator(graph.GetNode("add").GetValue());
  ASSERT_TRUE(mix && add);
  EXPECT_EQ(mix->GetNodeType(), VLMNODETYPE::BXDF);
  EXPECT_EQ(add->GetNodeType(), VLMNODETYPE::BXDF);
  vlm_uint type = 0;
  // Asks the library for the type of the node that was really created, since the translator's own
  // type is BXDF for both mix and add.
  ASSERT_EQ(vlmMaterialNodeGetInfo(mix->GetVlmRootNode(), 0x1101, sizeof(type), &type, nullptr), VLM_SUCCESS);
  EXPECT_EQ(type, static_cast<vlm_uint>(VLM_MATERIAL_NODE_BLEND));
  ASSERT_EQ(vlmMaterialNodeGetInfo(add->GetVlmRootNode(), 0x1101, sizeof(type), &type, nullptr), VLM_SUCCESS);
  EXPECT_EQ(type, static_cast<vlm_uint>(VLM_MATERIAL_NODE_ADD));
  // The surface is the mix node's own; its weight is the blend constant.
  EXPECT_EQ(*material->GetSurfaceMaterial(), mix->GetVlmRootNode());
  // The float is spread over the three colour components, and the fourth is 1.
  EXPECT_EQ(InputFloats(mix->GetVlmRootNode(), VLM_MATERIAL_INPUT_WEIGHT), (std::array<float, 4>{0.25f, 0.25f, 0.25f, 1}));
  // The handle points at the engine's own node, so its inputs can be read directly. They show the
  // order of the operands: bsdf1 goes to COLOR0 and bsdf2 to COLOR1.
  auto* node = static_cast<HalvexSG::Node*>(mix->GetVlmRootNode());
  EXPECT_EQ(node->GetProperty<HalvexSG::Node*>(VLM_MATERIAL_INPUT_COLOR0), add->GetVlmRootNode());
  EXPECT_EQ(node->GetProperty<HalvexSG::Node*>(VLM_MATERIAL_INPUT_COLOR1), UberSurface(*material));

  // A constant alpha is held by the end node's constant node.
  const auto* end = dynamic_cast<const VlmEndNode*>(material->GetEndNodeTranslator().get());
  ASSERT_TRUE(end);
  const vlm_material_node constantAlpha = end->GetAlphaNode();
  ASSERT_NE(constantAlpha, nullptr);
  const auto& value = static_cast<HalvexSG::Node*>(constantAlpha)->GetProperty<VelkorLumetra::float3>(VLM_MATERIAL_INPUT_VALUE);
  EXPECT_EQ((std::array<float, 4>{value.x, value.y, value.z, value.w}), (std::array<float, 4>{1, 1, 1, 1}));
  EXPECT_EQ(material->GetAlphaNode(), constantAlpha);
  // Connected, it is the upstream node's.
  ASSERT_TRUE(graph.BeginTransaction().IsSuccess());
  Connect(graph, "alpha", "result", "material", "brevix.glintwork.node.materialend.surfacealpha");
  ASSERT_TRUE(graph.Commit().IsSuccess());
  ExpectSuccess(material->Update(nullptr, info));
  VlmGraphNodeRef alpha = material->FindTranslator(graph.GetNode("alpha").GetValue());
  ASSERT_TRUE(alpha);
  // A colour into the float alpha: the conversion node stands in, fed by the pattern's node.
  const vlm_material_node converter = end->GetConverterNode(END_SURFACEALPHA);
  ASSERT_NE(converter, nullptr);
  EXPECT_EQ(material->GetAlphaNode(), converter);
  // The chain is complete: the material answers the converter, and the converter reads the
  // pattern's root node.
  EXPECT_EQ(static_cast<HalvexSG::Node*>(converter)->GetProperty<HalvexSG::Node*>(VLM_MATERIAL_INPUT_COLOR),
            alpha->GetVlmRootNode());
  EXPECT_EQ(InputFloats(converter, 50)[0], 5 * 65536.0f + 2);  // colour (5) into float (2)
}

// Goes through the helpers that translators use to query ports, ids, constants, previews, baking
// and cleanup, on a chain of two pattern nodes fed by a source.
TEST_F(NodeMaterialTest, PortHelpersOfTheTranslatorInterface)
{
  NodeGraph graph = MakeChain(2, false);
  ASSERT_TRUE(graph.BeginTransaction().IsSuccess());
  AddNode(graph, "source", SOURCE);
  Connect(graph, "source", "vector", "p1", "v");
  // Marks the second of the two outputs, so that an answer that merely takes the first one would
  // fail below.
  ASSERT_TRUE(Port(graph, "source", '>', "vector").SetAttribute(Id(NODE_ATTRIBUTE_ISPREVIEWPORT), Data(true)).IsSuccess());
  ASSERT_TRUE(graph.Commit().IsSuccess());
  auto material = Material(graph);
  ExpectSuccess(material->Update(nullptr, info));

  const GraphNode a = Port(graph, "p0", '<', "a");
  EXPECT_TRUE(VlmGraphNodeInterface::IsPortConnected(a, PORT_DIR_INPUT));
  EXPECT_FALSE(VlmGraphNodeInterface::IsPortConnected(Port(graph, "p0", '<', "b"), PORT_DIR_INPUT));
  // From an input port the answer is the output at the other end. An unconnected port gives an
  // invalid node, as the next check shows.
  EXPECT_EQ(VlmGraphNodeInterface::GetConnectedPort(a, PORT_DIR_INPUT).GetPath(), "p1>result");
  EXPECT_FALSE(VlmGraphNodeInterface::GetConnectedPort(Port(graph, "p0", '<', "b"), PORT_DIR_INPUT).IsValid());
  EXPECT_EQ(VlmGraphNodeInterface::GetConnectedAtomicPort(a, PORT_DIR_INPUT).GetPath(), "p1>result");
  EXPECT_EQ(VlmGraphNodeInterface::GetVlmGraphNodeId(ids::NODE_UBER), Id("brevix.glintwork.node.uber.impl"));
  // An empty id stays empty instead of becoming a bare suffix.
  EXPECT_TRUE(VlmGraphNodeInterface::GetVlmGraphNodeId(Id()).IsEmpty());
  // An id nobody registered gives no translator.
  EXPECT_FALSE(VlmGraphNodeInterface::CreateVlmGraphNodeFromID(Id("brevix.glintwork.node.unknown")));
  EXPECT_TRUE(VlmGraphNodeInterface::IsGraphNodeRegistered(graph.GetNode("p0").GetValue()));

  // Constant data: values, not connections, handles or nothing.
  EXPECT_TRUE(VlmGraphNodeInterface::IsConstantData(InputParameter::Constant(Data(0.5))));
  EXPECT_TRUE(VlmGraphNodeInterface::IsConstantData(InputParameter::Constant(Color(1, 0, 0))));
  EXPECT_TRUE(VlmGraphNodeInterface::IsConstantData(InputParameter::Constant(Data("text"))));
  EXPECT_FALSE(VlmGraphNodeInterface::IsConstantData(InputParameter()));
  EXPECT_FALSE(VlmGraphNodeInterface::IsConstantData(InputParameter::Constant(Data(static_cast<void*>(nullptr)))));
  EXPECT_FALSE(VlmGraphNodeInterface::IsConstantData(InputParameter::Port(a)));

  // The preview port: the output marked as such, not the first.
  VlmGraphNodeRef source = material->FindTranslator(graph.GetNode("source").GetValue());
  ASSERT_TRUE(source);
  EXPECT_EQ(source->GetPreviewPort(*material).GetPath(), "source>vector");
  EXPECT_TRUE(source->IsPortConnected(Id("vector"), *material, PORT_DIR_OUTPUT));
  EXPECT_FALSE(source->IsPortConnected(Id("value"), *material, PORT_DIR_OUTPUT));
  EXPECT_FALSE(source->IsPortConnected(Id("nothing"), *material, PORT_DIR_OUTPUT));
  // Asking for the missing port "nothing" leaves a current error behind. Taking it also clears it,
  // so it is not mistaken for one from the bakes below.
  EXPECT_TRUE(TakeCurrentError().has_value());

  // Baking without the preview provider answers the fallback and no pixels.
  std::vector<Float32> pixels(16, 1.0f);
  auto size = VlmGraphNodeInterface::Bake(graph.GetNode("p0").GetValue(), {8, 4}, 4, pixels, false);
  // The fallback is the size that was asked for.
  EXPECT_EQ(size, (std::pair<Int64, Int64>{8, 4}));
  EXPECT_TRUE(pixels.empty());
  // Filled again, and the error of the first bake is dropped, so that both checks below speak of
  // the second bake.
  pixels.assign(4, 1.0f);
  (void)TakeCurrentError();
  // The root is a graph node but not one with a registered translator, so the bake is refused
  // before any provider is needed.
  size = VlmGraphNodeInterface::Bake(graph.GetRoot(), {2, 2}, 1, pixels, false);
  EXPECT_TRUE(pixels.empty());
  std::optional<Error> error = TakeCurrentError();
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->ToString(), "Illegal argument: GraphNode is not a registered Lumetra node");

  // Cleanup deletes the translator's nodes once; a second Cleanup does nothing.
  VlmGraphNodeRef p1 = material->FindTranslator(graph.GetNode("p1").GetValue());
  // The root node has to exist first, or its absence after Cleanup would prove nothing.
  ASSERT_TRUE(p1 && p1->GetVlmRootNode());
  ExpectSuccess(p1->Cleanup());
  EXPECT_EQ(p1->GetVlmRootNode(), nullptr);
  ExpectSuccess(p1->Cleanup());
}

// Takes away the context SetUp made, so the uber node has nothing to create its material with. The
// update has to report that as an error, without a crash or an empty surface.
TEST_F(NodeMaterialTest, UberWithoutSupportContextFailsWithAClearError)
{
  NodeGraph graph = MakeDefaultGraph();
  ASSERT_EQ(vlmxDeleteContext(info._uberContext), VLM_SUCCESS);
  // Cleared so that TearDown does not delete the context a second time.
  info._uberContext = nullptr;
  auto material = Material(graph);
  Result<void> updated = material->Update(nullptr, info);
  ASSERT_TRUE(updated.IsError());
  EXPECT_EQ(updated.GetError().ToString(), "Illegal state: Cannot create Uber Surface material");
  EXPECT_FALSE(material->IsTranslationValid());
}

// The two marker types of displacement and volume ports, registered with their operations: a value
// is one zero byte, equal only to itself (a copy is another value), printed as the host's generic
// text ("nullptr" without a value); order and hash are not supported (a debug stop, then 0) and the
// conversion slot is not implemented.
TEST(RenderDataTypeTest, MarkerValuesEqualOnlyThemselves)
{
  // The registry of data types is shared by the whole process. The test withdraws the types at the
  // end only if they were not there before it.
  const bool wasRegistered = FindDataType(ids::DATATYPE_DISPLACEMENT) != nullptr;
  ASSERT_TRUE(RegisterRenderDataTypes());
  for (const Id& id : {ids::DATATYPE_DISPLACEMENT, ids::DATATYPE_VOLUME})
  {
    SCOPED_TRACE(id.GetString());
    const DataType* type = FindDataType(id);
    ASSERT_NE(type, nullptr);
    // The marker carries no data; a single byte gives each value an address of its own to be
    // compared by.
    EXPECT_EQ(type->GetSize(), 1);
    EXPECT_EQ(type->GetAlignment(), 1);
    const CustomTypeOperations* operations = type->GetOperations();
    ASSERT_NE(operations, nullptr);
    Result<Data> made = Data::MakeCustom(type);
    ASSERT_TRUE(made);
    const Data& value = made.GetValue();
    ASSERT_NE(value.GetCustomValue(), nullptr);
    EXPECT_EQ(*static_cast<const std::uint8_t*>(value.GetCustomValue()), 0);
    EXPECT_EQ(value, value);
    // The copy holds a byte of its own, so it equals the original in content but not in identity.
    const Data copy = value;
    EXPECT_NE(copy, value);
    EXPECT_EQ(value.ToString(), GenericValueText(type, value.GetCustomValue()));
    EXPECT_EQ(operations->toString(type, nullptr), "nullptr");

    // The count runs on across tests, so only the difference matters: compare and hash add one
    // stop each, which gives the 2 below.
    const Int stops = hostsim::GetDebugStopCount();
    hostsim::ClearConsole();
    // The 0 here is no statement of equality, as the same two values were unequal above; it is
    // what an unsupported order answers.
    EXPECT_EQ(operations->compare(value.GetCustomValue(), copy.GetCustomValue()), 0);
    EXPECT_EQ(operations->hash(value.GetCustomValue()), 0u);
    EXPECT_EQ(hostsim::GetDebugStopCount(), stops + 2);
    Result<void> converted = operations->convertFrom(nullptr, Data(Int32(1)));
    ASSERT_FALSE(converted);
    EXPECT_EQ(converted.GetError().GetKind(), ErrorKind::NOT_IMPLEMENTED);
  }
  if (!wasRegistered)
    UnregisterRenderDataTypes();
}

}  // namespace
}  // namespace glintwork_test
