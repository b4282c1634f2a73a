// Operation nodes on the fake engine: one table over the operation components (node, mode value,
// operation code, operands), the blend node's modes and masks, the range mapper, root and type
// nodes, the data-type choice a new node offers, noise defaults and the noise-table buffer against
// the bounds the engine's reader walks, projection and split nodes, and string nodes.
#include "NodeMaterialSupport.h"
#include "TranslationTestContext.h"

#include "nodematerial/porttypes.h"
#include "nodematerial/vlmnodes/operations/vlm_operation_nodes.h"

#include <cmath>
#include <cstring>
#include <map>

namespace glintwork_test
{
namespace
{

// Shared fixture. A test builds a graph, sets port values, calls Translate once and Update for
// later passes, then fetches the translator by node name and reads the inputs of the library nodes
// it made. References returned by Translate stay usable until TearDown because the fixture owns
// the materials.
class OperationNodesTest : public SceneTranslationTest
{
protected:
  // A fatal assertion in SetUp makes googletest skip the test body, so a registration that did not
  // succeed shows up here rather than as a row of missing translators. TearDown still runs in that
  // case.
  void SetUp() override
  {
    SceneTranslationTest::SetUp();
    registration = std::make_unique<NodeRegistration>(OperationNodeDescriptions());
    ASSERT_TRUE(registration->ok);
  }
  void TearDown() override
  {
    // The materials were built on the fixture's context and hold translators, so they are
    // destroyed first, while the registration and the base fixture's state are still in place.
    materials.clear();
    registration.reset();
    SceneTranslationTest::TearDown();
  }

  // A graph whose end node's surface is fed by the node "op" of the kind.
  NodeGraph GraphWith(const Id& kind)
  {
    NodeGraph graph = NodeGraph::Create();
    // The ASSERT macros return without a value and so cannot be used in a function that returns a
    // graph. A failure in this helper is recorded and the test goes on.
    EXPECT_TRUE(graph.BeginTransaction().IsSuccess());
    AddNode(graph, "material", ids::NODE_MATERIALEND);
    AddNode(graph, "op", kind);
    Connect(graph, "op", FirstOutput(kind), "material", "brevix.glintwork.node.materialend.surface");
    EXPECT_TRUE(graph.Commit().IsSuccess());
    return graph;
  }
  // Takes the first non-input port in the order of the node's description. A kind that is not
  // registered, or that has no output port, yields "result".
  static String FirstOutput(const Id& kind)
  {
    std::optional<std::shared_ptr<const NodeDescription>> d = BuiltinNodesRegistry().Find(kind);
    if (d && *d)
      for (const PortDescription& p : (*d)->ports)
        if (!p.input)
          return p.id.GetString();
    return "result";
  }
  NodeMaterial& Translate(const NodeGraph& graph)
  {
    // Each material sits behind its own pointer, so the returned reference stays valid when a
    // later call makes the vector grow. The table test relies on this kind of repeated call within
    // one test.
    materials.push_back(std::make_unique<NodeMaterial>(context.get(), graph));
    NodeMaterial& material = *materials.back();
    EXPECT_TRUE(material.Initialize().IsSuccess());
    Update(material);
    // The host folds nodes it can evaluate into constants; such an "op" is translated on its own.
    Result<GraphNode> op = graph.GetNode("op");
    // Graphs without a node named "op", such as the split ones, skip this step, and so do graphs
    // whose "op" already got a translator from the pass above. The fallback therefore does not
    // translate a node a second time.
    if (op && op.GetValue().IsValid() && !material.FindTranslator(op.GetValue()))
    {
      Result<void> translated = material.TranslateFrom(info, op.GetValue(), true);
      // GetError is asked for only when the result failed; on success the message stays empty.
      EXPECT_TRUE(translated.IsSuccess()) << (translated ? "" : translated.GetError().ToString());
    }
    return material;
  }
  void Update(NodeMaterial& material)
  {
    // Runs one more pass over the same material, so its translators are reused. Tests change a
    // port value, call this and compare node handles to see whether a node was kept or made again.
    Result<void> updated = material.Update(nullptr, info);
    EXPECT_TRUE(updated.IsSuccess()) << (updated ? "" : updated.GetError().ToString());
  }
  template <typename T = VlmGraphNodeBase>
  std::shared_ptr<T> Translator(NodeMaterial& material, const NodeGraph& graph, const char* node = "op")
  {
    // The cast gives null both when the node has no translator and when its translator is of
    // another type. Callers assert the pointer before using it. The named node itself must exist
    // in the graph, because GetValue is called on the lookup without a check.
    return std::dynamic_pointer_cast<T>(material.FindTranslator(graph.GetNode(node).GetValue()));
  }
  // A value of the port's type with every component v.
  static Data ValueFor(const NodeGraph& graph, const String& node, const String& port, Float64 v)
  {
    // The port's declared type decides the form of the value. For v = 0.5 a vector port gets 0.5
    // in each component, an integer port gets 0, and any other port, or one whose type cannot be
    // found, gets the plain number. A vector that cannot be made comes back as empty Data.
    Result<const DataType*> type = GetPortDataType(Port(graph, node, '<', port));
    if (type && type.GetValue() && type.GetValue()->GetKind() == DataKind::VECTOR)
    {
      Result<Data> vec = Data::MakeVector(type.GetValue(), Vec4{{v, v, v, v}});
      return vec ? vec.GetValue() : Data();
    }
    // The cast cuts toward zero, so 1.5 is written as 1.
    if (type && type.GetValue() && type.GetValue()->GetKind() == DataKind::INT64)
      return Data(static_cast<Int64>(v));
    return Data(v);
  }

  // Lives for one test; its construction makes the operation translators available and its
  // destruction withdraws them.
  std::unique_ptr<NodeRegistration> registration;
  std::vector<std::unique_ptr<NodeMaterial>> materials;
};

using Floats = std::array<float, 4>;
// The form in which a single number is expected back from a four-float input: v in the first three
// components and 1 in the last. Splat(5) is {5, 5, 5, 1}, and even Splat(0) ends in 1.
Floats Splat(float v)
{
  return {v, v, v, 1};
}

// ---------------------------------------------------------------------------------------------
// The operation table
// ---------------------------------------------------------------------------------------------

struct Operand
{
  const char* port = nullptr;  // the port whose value is written
  // NaN marks "no constant", since 0 is a real mode number in the table. Code must test it with
  // isnan, because NaN compares unequal even to itself.
  Float64 constant = NAN;      // or a fixed number (a mode)
  static Operand Of(const char* p) { return {p, NAN}; }
  static Operand Number(Float64 v) { return {nullptr, v}; }
};
// Neither a port nor a number: the input is expected to hold no node at all, which differs from
// holding the constant 0.
const Operand UNWRITTEN{};

// One row of the table. Operand i is expected in input COLORi, and inputs past the end of the list
// are expected to be unwritten. modePort is used only when mode is set.
struct OperationCase
{
  const char* node;
  const char* modePort;
  const char* mode;  // null: the mode port has no value
  UInt32 code;
  std::vector<Operand> operands;  // COLOR0 to COLOR3
};

// Distinct operand values by port.
Float64 ValueOf(const String& port)
{
  // The values differ from each other so that swapped operands are noticed: in1 gives 0.5 and in2
  // gives 1.5. They are all multiples of a quarter, which a float holds exactly, so the narrowing
  // from Float64 loses nothing.
  static const std::map<String, Float64> values = {
    {"in", 0.25},  {"in1", 0.5},    {"in2", 1.5},  {"in3", 2.5},  {"x", 3.5},
    {"y", 4.5},    {"z", 5.5},      {"red", 6.5},  {"green", 7.5}, {"blue", 8.5},
    {"brevix.glintwork.node.anyall.in", 9.5},     {"brevix.glintwork.node.average.in1", 10.5},
    {"brevix.glintwork.node.average.in2", 11.5},  {"brevix.glintwork.node.minmax.in1", 12.5},
    {"brevix.glintwork.node.minmax.in2", 13.5},
  };
  // A port that is not in the map gets -100, both when it is written and when it is expected. Two
  // unlisted ports would thus look the same, so a new port used in the table needs its own value
  // above.
  auto it = values.find(port);
  return it == values.end() ? -100 : it->second;
}

// Each row gets a fresh graph: the operand ports are filled, the mode is set if there is one, the
// graph is translated, and the operation code and the four colour inputs are read back from the
// resulting node. Afterwards the set of kinds seen is compared with the registered translators.
TEST_F(OperationNodesTest, EveryOperationWritesItsCodeAndOperandsInOrder)
{
  const auto P = Operand::Of;
  const auto N = Operand::Number;
  const char* ANYALL = "brevix.glintwork.node.anyall.operation";
  const char* MINMAX = "brevix.glintwork.node.minmax.operation";
  // Rows without a mode pin the default, and rows with an unlisted spelling pin the fallback. Mode
  // ids are matched with case: "floor" gives 23, while "Floor" gives 33 just as no mode does. Some
  // modes change the code, as "div" gives 3; others keep the code and travel as a constant in the
  // next free input, as "xor" puts 5 in COLOR2. The operand order is part of the check too: "if"
  // passes in3, in2, in1.
  const std::vector<OperationCase> cases = {
    {"brevix.node.abs", nullptr, nullptr, 25, {P("in")}},
    {"brevix.glintwork.node.anyall", ANYALL, "all", 38, {P("brevix.glintwork.node.anyall.in")}},
    {"brevix.glintwork.node.anyall", ANYALL, "any", 37, {P("brevix.glintwork.node.anyall.in")}},
    {"brevix.glintwork.node.anyall", ANYALL, nullptr, 37, {P("brevix.glintwork.node.anyall.in")}},
    {"brevix.node.arithmetic", "operation", "div", 3, {P("in1"), P("in2")}},
    {"brevix.node.arithmetic", "operation", "sub", 1, {P("in1"), P("in2")}},
    {"brevix.node.arithmetic", "operation", "mul", 2, {P("in1"), P("in2")}},
    {"brevix.node.arithmetic", "operation", "mod", 0, {P("in1"), P("in2")}},
    {"brevix.node.arithmetic", "operation", "Add", 0, {P("in1"), P("in2")}},
    {"brevix.node.arithmetic", "operation", nullptr, 0, {P("in1"), P("in2")}},
    {"brevix.node.atan2", nullptr, nullptr, 76, {P("in1"), P("in2")}},
    {"brevix.glintwork.node.average", nullptr, nullptr, 20,
     {P("brevix.glintwork.node.average.in1"), P("brevix.glintwork.node.average.in2")}},
    {"brevix.node.booleanoperator", "operation", "xor", 47, {P("in1"), P("in2"), N(5)}},
    {"brevix.node.booleanoperator", "operation", "nand", 47, {P("in1"), P("in2"), N(1)}},
    {"brevix.node.booleanoperator", "operation", "not", 47, {P("in1"), P("in2"), N(0)}},
    {"brevix.node.boxstep", nullptr, nullptr, 48, {P("in1"), P("in2"), P("in3")}},
    {"brevix.node.clamp", nullptr, nullptr, 39, {P("in1"), P("in2"), P("in3")}},
    {"brevix.node.compare", "operation", nullptr, 40, {P("in1"), P("in2"), N(2)}},
    {"brevix.node.compare", "operation", "equals", 40, {P("in1"), P("in2"), N(0)}},
    {"brevix.node.compare", "operation", "notequals", 40, {P("in1"), P("in2"), N(5)}},
    {"brevix.pattern.node.conversion.composecolor", nullptr, nullptr, 36, {P("red"), P("green"), P("blue")}},
    {"brevix.pattern.node.conversion.composevector2", nullptr, nullptr, 36, {P("x"), P("y"), N(0)}},
    {"brevix.pattern.node.conversion.composevector3", nullptr, nullptr, 36, {P("x"), P("y"), P("z")}},
    {"brevix.node.cross", nullptr, nullptr, 12, {P("in1"), P("in2")}},
    {"brevix.node.distance", "operation", "manhatten", 49, {P("in1"), P("in2"), N(1)}},
    {"brevix.node.distance", "operation", "manhattan", 49, {P("in1"), P("in2"), N(0)}},
    {"brevix.node.dot", nullptr, nullptr, 11, {P("in1"), P("in2")}},
    {"brevix.node.fraction", nullptr, nullptr, 66, {P("in")}},
    {"brevix.node.if", nullptr, nullptr, 64, {P("in3"), P("in2"), P("in1")}},
    {"brevix.node.length", "operation", nullptr, 51, {P("in"), N(1)}},
    {"brevix.node.length", "operation", "average", 51, {P("in"), N(0)}},
    {"brevix.node.length", "operation", "squared", 51, {P("in"), N(2)}},
    {"brevix.node.length", "operation", "sum", 51, {P("in"), N(3)}},
    {"brevix.glintwork.node.minmax", MINMAX, "max", 22,
     {P("brevix.glintwork.node.minmax.in1"), P("brevix.glintwork.node.minmax.in2")}},
    {"brevix.glintwork.node.minmax", MINMAX, "min", 21,
     {P("brevix.glintwork.node.minmax.in1"), P("brevix.glintwork.node.minmax.in2")}},
    {"brevix.node.blend", nullptr, nullptr, 77, {P("in1"), P("in2"), P("in3")}},
    {"brevix.node.modulo", nullptr, nullptr, 24, {P("in1"), P("in2")}},
    {"brevix.node.normalize", "datatype", "brevix.parametrictype.vec<3,float>", 14, {P("in")}},
    {"brevix.node.normalize", "datatype", "brevix.parametrictype.vec<2,float>", 52, {P("in")}},
    {"brevix.node.normalize", "datatype", nullptr, 52, {P("in")}},
    {"brevix.node.pow", nullptr, nullptr, 15, {P("in1"), P("in2")}},
    {"brevix.node.quantize", nullptr, nullptr, 54, {P("in1"), P("in2")}},
    {"brevix.node.reflect", nullptr, nullptr, 45, {P("in1"), P("in2")}},
    {"brevix.node.round", "operation", "floor", 23, {P("in")}},
    {"brevix.node.round", "operation", "ceil", 32, {P("in")}},
    {"brevix.node.round", "operation", "Floor", 33, {P("in")}},
    {"brevix.node.round", "operation", nullptr, 33, {P("in")}},
    {"brevix.node.sign", nullptr, nullptr, 41, {P("in")}},
    {"brevix.node.smoothstep", nullptr, nullptr, 42, {P("in1"), P("in2"), P("in3")}},
    {"brevix.node.step", nullptr, nullptr, 43, {P("in1"), P("in2")}},
    {"brevix.node.trigonometry", "operation", "tanh", 57, {P("in")}},
    {"brevix.node.trigonometry", "operation", "acos", 16, {P("in")}},
    {"brevix.node.trigonometry", "operation", "SIN", 4, {P("in")}},
    {"brevix.node.trigonometry", "operation", nullptr, 4, {P("in")}},
  };
  // Position i in this list is the input that operand i of a row is compared with.
  static constexpr vlm_uint KEYS[] = {VLM_MATERIAL_INPUT_COLOR0, VLM_MATERIAL_INPUT_COLOR1, VLM_MATERIAL_INPUT_COLOR2,
                                      VLM_MATERIAL_INPUT_COLOR3};
  // Filled by the loop and read after it. It is a set, so a kind with several rows, such as the
  // arithmetic node, counts once.
  std::set<String> covered;
  for (const OperationCase& c : cases)
  {
    SCOPED_TRACE(String(c.node) + " " + (c.mode ? c.mode : "(no mode)"));
    covered.insert(c.node);
    NodeGraph graph = GraphWith(Id(c.node));
    // Values go in before translation, each shaped to the type of its port. Numbered operands are
    // skipped because the translator is expected to supply them itself.
    for (const Operand& operand : c.operands)
      if (operand.port)
        SetPortValue(graph, "op", operand.port, ValueFor(graph, "op", operand.port, ValueOf(operand.port)));
    // With a null mode the port is left untouched, so the row sees what the translator does
    // without a value.
    if (c.mode)
      SetPortValue(graph, "op", c.modePort, Data(Id(c.mode)));
    NodeMaterial& material = Translate(graph);
    auto translator = Translator(material, graph);
    // A fatal failure here ends the whole test, including the rows that follow and the coverage
    // check at the end.
    ASSERT_TRUE(translator);
    vlm_material_node node = translator->GetVlmRootNode();
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(NodeType(node), static_cast<vlm_uint>(VLM_MATERIAL_NODE_ARITHMETIC));
    EXPECT_EQ(InputUnsigned(node, VLM_MATERIAL_INPUT_OP), c.code);
    // The loop runs over four inputs whatever the length of the row, so a surplus operand is
    // caught as well. For "abs", with one operand, COLOR1 to COLOR3 must hold nothing.
    for (size_t i = 0; i < 4; ++i)
    {
      const Operand operand = i < c.operands.size() ? c.operands[i] : UNWRITTEN;
      // Comparing the first component is enough for scalar and vector ports alike, since ValueFor
      // puts the same number in each component. The rest is left open because it depends on the
      // port's type.
      if (operand.port)
        EXPECT_FLOAT_EQ(InputFloats(node, KEYS[i])[0], static_cast<float>(ValueOf(operand.port))) << "operand " << i;
      else if (!std::isnan(operand.constant))
        EXPECT_EQ(InputFloats(node, KEYS[i]), Splat(static_cast<float>(operand.constant))) << "operand " << i;
      else
        EXPECT_EQ(InputObject(node, KEYS[i]), nullptr) << "operand " << i << " is not written";
    }
    // Every output of the node answers the arithmetic node.
    EXPECT_EQ(translator->GetVLMNode(Port(graph, "op", '>', FirstOutput(Id(c.node)))), node);
  }
  // Every operation on one arithmetic node is in the table.
  size_t common = 0;
  // A translator is made from each entry just to learn its type. A newly registered operation of
  // this type without a row in the table fails here under its node id.
  for (const OperationTranslatorEntry& entry : OperationTranslators())
    if (std::dynamic_pointer_cast<VlmArithmeticOperationNode>(entry.make()))
    {
      ++common;
      EXPECT_EQ(covered.count(entry.nodeId.GetString()), 1u) << entry.nodeId.GetString();
    }
  // The table names 30 distinct kinds, so this number ties the two lists together from the other
  // side. It also keeps the loop from passing with nothing checked if no entry matched the cast.
  // Adding an operation means adding a row and raising the number.
  EXPECT_EQ(common, 30u);
}

// The order of the entries is fixed by a few positions, then each entry is looked up in the global
// registry, and finally the registration is dropped and made again.
TEST_F(OperationNodesTest, OperationsAreRegisteredInOrderAndWithdrawnAgain)
{
  const std::vector<OperationTranslatorEntry>& entries = OperationTranslators();
  // The groups add up to 46 entries. The first one has 34, which is why index 33 below is its last
  // entry, the type node.
  ASSERT_EQ(entries.size(), 34u + 7u + 1u + 1u + 3u);
  EXPECT_EQ(entries.front().nodeId, Id("brevix.node.abs"));
  EXPECT_EQ(entries[5].nodeId, Id("brevix.glintwork.node.blend"));
  EXPECT_EQ(entries[33].nodeId, Id("brevix.node.type"));
  // The registry is keyed by an id derived from the node id, not by the node id itself:
  // "brevix.node.abs" is found as "brevix.node.abs.impl", the name used directly after the reset.
  for (const OperationTranslatorEntry& entry : entries)
    EXPECT_TRUE(GraphNodeRegistry().Find(VlmGraphNodeInterface::GetVlmGraphNodeId(entry.nodeId)).has_value())
      << entry.nodeId.GetString();
  registration.reset();
  EXPECT_FALSE(GraphNodeRegistry().Find(Id("brevix.node.abs.impl")).has_value());
  // Brings the fixture back to the state SetUp left, so TearDown has a registration to withdraw.
  registration = std::make_unique<NodeRegistration>(OperationNodeDescriptions());
}

// Two properties of the shared arithmetic translator: a later pass writes into the node it already
// has, and a write without a node is reported as an error.
TEST_F(OperationNodesTest, SecondPassKeepsTheNodeAndAnOperationWithoutItsNodeFails)
{
  NodeGraph graph = GraphWith(Id("brevix.node.pow"));
  SetPortValue(graph, "op", "in1", Data(2.0));
  NodeMaterial& material = Translate(graph);
  auto pow = Translator(material, graph);
  vlm_material_node node = pow->GetVlmRootNode();
  // in2 has no value from the test in the first pass, so the 3 found in COLOR1 afterwards must
  // come from the second one.
  SetPortValue(graph, "op", "in2", Data(3.0));
  Update(material);
  // The same handle has to survive, since other nodes may already refer to it as an input.
  EXPECT_EQ(pow->GetVlmRootNode(), node);
  EXPECT_EQ(InputFloats(node, VLM_MATERIAL_INPUT_COLOR1), Splat(3));

  // A translator whose node was never made fails at its first write instead of writing nothing.
  auto* fresh = new VlmArithmeticOperationNode(static_cast<const VlmArithmeticOperationNode&>(*pow).GetSpec());
  // Takes ownership of the raw pointer at once, so the translator is freed even if an expectation
  // below fails.
  std::unique_ptr<VlmArithmeticOperationNode> guard(fresh);
  Result<bool> connected = fresh->ConnectInputs(material);
  EXPECT_TRUE(connected.IsError());
}

// The offered list is stored as an attribute on the node's "datatype" port. The attribute holds
// the id of an enumeration type, and the test resolves that id and reads the names in their stored
// order.
TEST_F(OperationNodesTest, ANewNodeOffersItsListOfDataTypesInOrder)
{
  NodeGraph graph = NodeGraph::Create();
  ASSERT_TRUE(graph.BeginTransaction().IsSuccess());
  // A node with a "datatype" port, as the host's operation nodes have.
  GraphNode node = AddNode(graph, "op", Id("brevix.node.normalize"));
  // The translator for abs is applied to a normalize node on purpose: what counts is that the node
  // has a "datatype" port, not that its kind matches.
  VlmGraphNodeRef abs = VlmGraphNodeInterface::CreateVlmGraphNodeFromID(Id("brevix.node.abs"));
  ASSERT_TRUE(abs && abs->HasInstantiateImpl());
  ASSERT_TRUE(abs->InstantiateImpl(node).IsSuccess());
  // The attribute must exist and must hold an id; both are checked before the id is taken out,
  // because the next line unpacks it without a check.
  Result<Data> fixed = Port(graph, "op", '<', "datatype").GetAttribute(Id(NODE_ATTRIBUTE_FIXEDTYPE));
  ASSERT_TRUE(fixed.IsSuccess() && fixed.GetValue().Get<Id>().IsSuccess());
  const DataType* choice = FindDataType(fixed.GetValue().Get<Id>().GetValue());
  ASSERT_TRUE(choice && choice->GetEnumInfo());
  std::vector<String> names;
  // Values are kept as a sequence of value and name pairs, so the comparison below covers the
  // order as well as the content. Reordering the offered types breaks the test.
  for (const auto& [value, name] : choice->GetEnumInfo()->values)
    names.push_back(name);
  EXPECT_EQ(names, (std::vector<String>{"float", "brevix.parametrictype.vec<3,float>",
                                        "brevix.parametrictype.vec<2,float>", "brevix.parametrictype.col<3,float>"}));
  // The type node offers ten types, beginning with bool; cross keeps the host's choice.
  VlmGraphNodeRef type = VlmGraphNodeInterface::CreateVlmGraphNodeFromID(Id("brevix.node.type"));
  // Applied to the same node a second time, so the new list has to replace the earlier one: four
  // names before, ten now.
  ASSERT_TRUE(type->InstantiateImpl(node).IsSuccess());
  fixed = Port(graph, "op", '<', "datatype").GetAttribute(Id(NODE_ATTRIBUTE_FIXEDTYPE));
  ASSERT_TRUE(fixed.IsSuccess() && fixed.GetValue().Get<Id>().IsSuccess());
  choice = FindDataType(fixed.GetValue().Get<Id>().GetValue());
  ASSERT_TRUE(choice && choice->GetEnumInfo());
  ASSERT_EQ(choice->GetEnumInfo()->values.size(), 10u);
  EXPECT_EQ(choice->GetEnumInfo()->values.front().second, "bool");
  // Having no instantiate step is how a translator leaves the node's types as they are.
  EXPECT_FALSE(VlmGraphNodeInterface::CreateVlmGraphNodeFromID(Id("brevix.node.cross"))->HasInstantiateImpl());
  // A node without a "datatype" port cannot take a choice.
  GraphNode sign = AddNode(graph, "sign", Id("brevix.node.sign"));
  Result<void> refused = abs->InstantiateImpl(sign);
  ASSERT_TRUE(refused.IsError());
  // The text of the failed condition is matched, not just the failure, so rewording that condition
  // in the translator needs a change here as well.
  EXPECT_NE(refused.GetError().ToString().find("Condition this->GetNodeSystem() not fulfilled. "), String::npos);
  ASSERT_TRUE(graph.Commit().IsSuccess());
}

// ---------------------------------------------------------------------------------------------
// Range mapper, root and type
// ---------------------------------------------------------------------------------------------

TEST_F(OperationNodesTest, RangeMapperTakesFiveInputsAndNoOperation)
{
  // The five inputs get the values 1 to 5, so the number read back tells which port it came from.
  NodeGraph graph = GraphWith(Id("brevix.node.maprange"));
  for (int i = 1; i <= 5; ++i)
    SetPortValue(graph, "op", "in" + std::to_string(i), Data(Float64(i)));
  NodeMaterial& material = Translate(graph);
  vlm_material_node node = Translator(material, graph)->GetVlmRootNode();
  EXPECT_EQ(NodeType(node), static_cast<vlm_uint>(VLM_MATERIAL_NODE_BREVIX_RANGEMAPPER));
  // The names are shifted by one: in1 goes to COLOR, in2 to COLOR0, and so on up to in5 in COLOR3.
  // Input i of this list must therefore hold i + 1.
  const vlm_uint keys[] = {VLM_MATERIAL_INPUT_COLOR, VLM_MATERIAL_INPUT_COLOR0, VLM_MATERIAL_INPUT_COLOR1,
                           VLM_MATERIAL_INPUT_COLOR2, VLM_MATERIAL_INPUT_COLOR3};
  for (int i = 0; i < 5; ++i)
    EXPECT_EQ(InputFloats(node, keys[i]), Splat(static_cast<float>(i + 1))) << i;
  // A further pass must write into the existing node rather than make another.
  Update(material);
  EXPECT_EQ(Translator(material, graph)->GetVlmRootNode(), node);
}

// Covers both modes on one translator. The square root goes through a clamp node, the cube root
// takes the input directly, and the second input of the main node, 1 or -1, tells the modes apart.
TEST_F(OperationNodesTest, RootTakesTheSquareRootOfTheClampedInputOrTheCubeRoot)
{
  NodeGraph graph = GraphWith(Id("brevix.node.root"));
  SetPortValue(graph, "op", "in", Data(-4.0));
  SetPortValue(graph, "op", "operation", Data(Id("square")));
  NodeMaterial& material = Translate(graph);
  auto root = Translator<VlmRootNode>(material, graph);
  ASSERT_TRUE(root);
  vlm_material_node node = root->GetVlmRootNode();
  vlm_material_node clamp = root->GetClampNode();
  // Code 22 is the one the "max" row of the operation table expects. With 0 and the input -4 as
  // operands the clamp gives max(0, -4) = 0, so a negative number does not reach the square root.
  EXPECT_EQ(InputUnsigned(clamp, VLM_MATERIAL_INPUT_OP), 22u);
  EXPECT_EQ(InputFloats(clamp, VLM_MATERIAL_INPUT_COLOR0), Splat(0));
  EXPECT_EQ(InputFloats(clamp, VLM_MATERIAL_INPUT_COLOR1), Splat(-4));
  // In square mode the main node reads the clamp node instead of the raw value.
  EXPECT_EQ(InputObject(node, VLM_MATERIAL_INPUT_COLOR0), clamp);
  EXPECT_EQ(InputUnsigned(node, VLM_MATERIAL_INPUT_OP), 44u);
  EXPECT_EQ(InputFloats(node, VLM_MATERIAL_INPUT_COLOR1), Splat(1));

  SetPortValue(graph, "op", "in", Data(-8.0));
  SetPortValue(graph, "op", "operation", Data(Id("cubic")));
  Update(material);
  // Switching the mode rewires the existing nodes. The clamp node is kept although the cube root
  // does not read it, so switching back needs no new node.
  EXPECT_EQ(root->GetVlmRootNode(), node);
  EXPECT_EQ(root->GetClampNode(), clamp);
  // A negative number has a real cube root, so -8 arrives unclamped.
  EXPECT_EQ(InputFloats(node, VLM_MATERIAL_INPUT_COLOR0), Splat(-8));
  EXPECT_EQ(InputFloats(node, VLM_MATERIAL_INPUT_COLOR1), Splat(-1));
  ASSERT_TRUE(root->Cleanup().IsSuccess());
  EXPECT_EQ(root->GetClampNode(), nullptr);
  EXPECT_EQ(root->GetVlmRootNode(), nullptr);
}

// The translator's root node is either its own constant node or a node that belongs to another
// translator. Cleanup must keep the two apart.
TEST_F(OperationNodesTest, TypeHoldsAConstantOrPassesTheConnectedNodeThrough)
{
  NodeGraph graph = GraphWith(Id("brevix.node.type"));
  SetPortValue(graph, "op", "in", Data(0.5));
  NodeMaterial& material = Translate(graph);
  auto type = Translator<VlmTypeNode>(material, graph);
  ASSERT_TRUE(type);
  vlm_material_node constant = type->GetConstantNode();
  EXPECT_EQ(NodeType(constant), static_cast<vlm_uint>(VLM_MATERIAL_NODE_CONSTANT_TEXTURE));
  EXPECT_EQ(type->GetVlmRootNode(), constant);
  EXPECT_EQ(InputFloats(constant, VLM_MATERIAL_INPUT_VALUE)[0], -1.0f);  // the value itself, not a node
  // Together with the line above, this tells a value stored in the node from a connected node:
  // nothing is linked to the input, and the float helper reads -1 instead of the 0.5 set on the
  // port.
  EXPECT_EQ(InputObject(constant, VLM_MATERIAL_INPUT_VALUE), nullptr);

  // Fed by a sign node: its node passes through, the constant node stays until cleaned up.
  ASSERT_TRUE(graph.BeginTransaction().IsSuccess());
  AddNode(graph, "sign", Id("brevix.node.sign"));
  Connect(graph, "sign", "result", "op", "in");
  ASSERT_TRUE(graph.Commit().IsSuccess());
  // The same translator now switches from its own constant to the node upstream, without being
  // made again.
  Update(material);
  vlm_material_node sign = Translator(material, graph, "sign")->GetVlmRootNode();
  ASSERT_NE(sign, nullptr);
  EXPECT_EQ(type->GetVlmRootNode(), sign);
  EXPECT_EQ(type->GetConstantNode(), constant);
  // Cleanup destroys the constant node, which the type translator made, and must leave the sign
  // node alone, since that belongs to the translator of "sign". Reading the sign node's type
  // afterwards needs a living node.
  ASSERT_TRUE(type->Cleanup().IsSuccess());
  EXPECT_EQ(type->GetConstantNode(), nullptr);
  EXPECT_EQ(NodeType(sign), static_cast<vlm_uint>(VLM_MATERIAL_NODE_ARITHMETIC));  // still alive
}

// ---------------------------------------------------------------------------------------------
// Blend
// ---------------------------------------------------------------------------------------------

TEST_F(OperationNodesTest, BlendModesAlphaModesAndMasks)
{
  // The lookup expects the full id. An unknown mode, a bare name such as "normal" and an empty id
  // all give 0, which is also the number of "add", so the result does not tell a fallback from a
  // real match.
  EXPECT_EQ(VlmBlendNode::GetBlendMode(Id("brevix.render.blendmode.over")), 25u);
  EXPECT_EQ(VlmBlendNode::GetBlendMode(Id("brevix.render.blendmode.add")), 0u);
  EXPECT_EQ(VlmBlendNode::GetBlendMode(Id("brevix.render.blendmode.divide")), 9u);
  EXPECT_EQ(VlmBlendNode::GetBlendMode(Id("brevix.render.blendmode.stamp")), 35u);
  EXPECT_EQ(VlmBlendNode::GetBlendMode(Id("brevix.render.blendmode.dissolve")), 0u);
  EXPECT_EQ(VlmBlendNode::GetBlendMode(Id("normal")), 0u);
  EXPECT_EQ(VlmBlendNode::GetBlendMode(Id()), 0u);
  EXPECT_EQ(VlmBlendNode::GetAlphaMode(Id("one")), 5u);
  // "compositing" shares 0 with the fallback, so an unknown alpha mode behaves like compositing.
  EXPECT_EQ(VlmBlendNode::GetAlphaMode(Id("compositing")), 0u);
  EXPECT_EQ(VlmBlendNode::GetAlphaMode(Id("bogus")), 0u);

  struct Case
  {
    const char* blendmode;
    const char* alpha;
    bool red, alphaMask;
    // modes holds the blend number twice and then the alpha number twice; mask holds red, green,
    // blue and alpha, with -1 for a channel that is on and 0 for one that is off.
    Floats modes, mask;
  };
  // In the second row "screen" gives 30 and "zero" gives 4, hence {30, 30, 4, 4}, and red switched
  // off gives a mask starting with 0. Green and blue are not set by the test and are expected to
  // be on by default. In the third row both lookups end at 0.
  const Case cases[] = {
    {"brevix.render.blendmode.over", "foreground", true, false, {25, 25, 3, 3}, {-1, -1, -1, 0}},
    {"brevix.render.blendmode.screen", "zero", false, false, {30, 30, 4, 4}, {0, -1, -1, 0}},
    {"brevix.render.blendmode.dissolve", "compositing", true, true, {0, 0, 0, 0}, {-1, -1, -1, -1}},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.blendmode);
    NodeGraph graph = GraphWith(Id("brevix.glintwork.node.blend"));
    SetPortValue(graph, "op", "blendmode", Data(Id(c.blendmode)));
    SetPortValue(graph, "op", "alphahandling", Data(Id(c.alpha)));
    SetPortValue(graph, "op", "maskred", Data(c.red));
    SetPortValue(graph, "op", "maskalpha", Data(c.alphaMask));
    SetPortValue(graph, "op", "foreground", Color(0.25, 0.5, 0.75));
    // This value is visible in the result only when the alpha mask is off; the alpha node then
    // carries it.
    SetPortValue(graph, "op", "backgroundalpha", Data(0.125));
    NodeMaterial& material = Translate(graph);
    auto blend = Translator<VlmBlendNode>(material, graph);
    ASSERT_TRUE(blend);
    vlm_material_node shader = blend->GetVlmRootNode();
    EXPECT_EQ(NodeType(shader), static_cast<vlm_uint>(VLM_MATERIAL_NODE_BREVIX_BLENDSHADER));
    // The two inputs are addressed by number: 47 holds the four mode numbers and 48 the channel
    // mask.
    EXPECT_EQ(InputFloats(shader, 47), c.modes);
    EXPECT_EQ(InputFloats(shader, 48), c.mask);
    // Foreground and background reach the shader through a node each, so the colour set on the
    // port is found in the foreground node's COLOR0 and not in the shader itself.
    EXPECT_EQ(InputObject(shader, VLM_MATERIAL_INPUT_COLOR0), blend->GetForegroundNode());
    EXPECT_EQ(InputObject(shader, VLM_MATERIAL_INPUT_COLOR1), blend->GetBackgroundNode());
    EXPECT_EQ(InputUnsigned(blend->GetForegroundNode(), VLM_MATERIAL_INPUT_OP), 58u);
    EXPECT_EQ(InputFloats(blend->GetForegroundNode(), VLM_MATERIAL_INPUT_COLOR0), (Floats{0.25f, 0.5f, 0.75f, 1}));
    EXPECT_EQ(InputUnsigned(blend->GetBackgroundNode(), VLM_MATERIAL_INPUT_OP), 58u);
    // The source of the alpha output depends on the mask. With alpha on, the alpha node reads the
    // shader's result; with alpha off, it bypasses the shader and passes the background alpha,
    // here 0.125, as {0.125, 0.125, 0.125, 1}.
    if (c.alphaMask)
    {
      EXPECT_EQ(InputUnsigned(blend->GetAlphaNode(), VLM_MATERIAL_INPUT_OP), 30u);
      EXPECT_EQ(InputObject(blend->GetAlphaNode(), VLM_MATERIAL_INPUT_COLOR0), shader);
    }
    else
    {
      EXPECT_EQ(InputUnsigned(blend->GetAlphaNode(), VLM_MATERIAL_INPUT_OP), 7u);
      EXPECT_EQ(InputFloats(blend->GetAlphaNode(), VLM_MATERIAL_INPUT_COLOR0), Splat(0.125f));
    }
    EXPECT_EQ(blend->GetVLMNode(Port(graph, "op", '>', "result")), shader);
    // The node has two outputs with different library nodes behind them, so the port's name has to
    // be looked at. Asking for an input port gives null.
    EXPECT_EQ(blend->GetVLMNode(Port(graph, "op", '>', "resultalpha")), blend->GetAlphaNode());
    EXPECT_EQ(blend->GetVLMNode(Port(graph, "op", '<', "foreground")), nullptr);
    // A second pass makes no further nodes.
    Update(material);
    EXPECT_EQ(blend->GetVlmRootNode(), shader);
  }
}

// ---------------------------------------------------------------------------------------------
// Noise
// ---------------------------------------------------------------------------------------------

TEST_F(OperationNodesTest, NoiseDefaultsKindsAndClampedOctaves)
{
  // Follows one noise node through four stages: defaults, a change of noise type, a pass that
  // fails half-way, and the mapping from type ids to indices.
  NodeGraph graph = GraphWith(Id("brevix.glintwork.node.noise"));
  SetPortValue(graph, "op", "octaves", Data(40.0));
  NodeMaterial& material = Translate(graph);
  auto noise = Translator<VlmNoiseImpl>(material, graph);
  ASSERT_TRUE(noise);
  const NoiseNBMParameters& p = noise->GetParameters();
  // The test sets just the octaves, so type 13, seed 42, lacunarity 2.1 and gain 0.5 are the
  // values used when the ports are left alone.
  EXPECT_EQ(p._type, 13);
  EXPECT_EQ(p._seed, 42u);
  EXPECT_FLOAT_EQ(p._lacunarity, 2.1f);
  EXPECT_FLOAT_EQ(p._gain, 0.5f);
  vlm_material_node main = noise->GetVlmRootNode();
  EXPECT_EQ(NodeType(main), static_cast<vlm_uint>(VLM_MATERIAL_NODE_BREVIX_NOISENBM));
  // The stored kind is finer than the type the node reports: the node says NOISENBM, while the
  // translator remembers the NOISENBM0 variant. That stored kind is what shows a change of range
  // below.
  EXPECT_EQ(noise->GetStoredNodeKind(), VLM_MATERIAL_NODE_BREVIX_NOISENBM0);
  vlm_material_node kind = noise->GetKindNode();
  EXPECT_EQ(InputUnsigned(kind, VLM_MATERIAL_INPUT_OP), 46u);
  // The kind node carries the octave count in COLOR0 and the kernel kind in COLOR1, and feeds the
  // main node's COLOR0.
  EXPECT_EQ(InputFloats(kind, VLM_MATERIAL_INPUT_COLOR1), Splat(528));
  // The fbm table holds 15 octaves: more are cut before they reach the kernel.
  EXPECT_EQ(InputFloats(kind, VLM_MATERIAL_INPUT_COLOR0), Splat(15));
  EXPECT_EQ(InputObject(main, VLM_MATERIAL_INPUT_COLOR0), kind);
  vlm_buffer first = noise->GetNoiseTableBuffer();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(InputObject(main, VLM_MATERIAL_INPUT_DATA), first);

  // perlin (13) to fbm (8): another range of ten; the main node is made again, kind 527.
  SetPortValue(graph, "op", "noisetype", Data(Id("brevix.render.rendernoiseclass.fbm")));
  // The lower end of the range: -3 octaves must arrive as 0, as 40 arrived as 15 before.
  SetPortValue(graph, "op", "octaves", Data(-3.0));
  Update(material);
  EXPECT_EQ(noise->GetParameters()._type, 8);
  EXPECT_EQ(noise->GetStoredNodeKind(), VLM_MATERIAL_NODE_BREVIX_NOISENBM);
  EXPECT_EQ(InputFloats(noise->GetKindNode(), VLM_MATERIAL_INPUT_COLOR1), Splat(527));
  EXPECT_EQ(InputFloats(noise->GetKindNode(), VLM_MATERIAL_INPUT_COLOR0), Splat(0));
  // The buffer is rebuilt on every pass and the old one is gone.
  EXPECT_NE(noise->GetNoiseTableBuffer(), first);
  // The main node has to be pointed at the new buffer in the same pass, or it would go on reading
  // the one that was replaced.
  EXPECT_EQ(InputObject(noise->GetVlmRootNode(), VLM_MATERIAL_INPUT_DATA), noise->GetNoiseTableBuffer());

  // A rebuild that fails keeps the node reading the tables it had, not a deleted buffer.
  vlm_buffer kept = noise->GetNoiseTableBuffer();
  ASSERT_NE(context->GetRecorder(), nullptr);
  // The pass that follows has new parameters to build tables from, and the injected error stops it
  // at node creation.
  SetPortValue(graph, "op", "seed", Data(Int64(7)));
  context->GetRecorder()->FailWith("NodeCreated", VLM_ERROR_INVALID_PARAMETER, "refused");
  EXPECT_TRUE(material.Update(nullptr, info).IsError());
  // The injected error would otherwise hit later calls as well, the teardown among them.
  context->GetRecorder()->failures.clear();
  EXPECT_EQ(noise->GetNoiseTableBuffer(), kept);
  EXPECT_EQ(InputObject(noise->GetVlmRootNode(), VLM_MATERIAL_INPUT_DATA), kept);
  vlm_buffer_desc desc{};
  // Asking the library for the buffer's description shows that the handle still refers to a living
  // buffer, which comparing pointers alone would not.
  EXPECT_EQ(vlmBufferGetInfo(kept, VLM_BUFFER_DESC, sizeof(desc), &desc, nullptr), VLM_SUCCESS);

  // "perlinx" is no known type and gives 0, as does the empty id below; a name that merely starts
  // like a known one is not accepted.
  for (const auto& [name, index] : std::vector<std::pair<const char*, Int32>>{
         {"electric", 32}, {"gaseous", 33}, {"ridgedmultifractal", 34}, {"box", 1}, {"sema", 19}, {"perlinx", 0}})
    EXPECT_EQ(GetNoiseTypeIndex(Id(String("brevix.render.rendernoiseclass.") + name)), index) << name;
  EXPECT_EQ(GetNoiseTypeIndex(Id()), 0);
}

// Builds the raw bytes without an engine node and takes them apart as a reader would: a 64-byte
// head with the parameters and five offsets, followed by the tables for fbm, permutation,
// gradients in three and four dimensions, and random values.
TEST_F(OperationNodesTest, NoiseTableBufferStaysWithinTheReadersBounds)
{
  // The permutation depends on the seed, so the bounds are tried at both ends of the 32-bit range
  // and at the default of 42.
  for (UInt32 seed : {0u, 42u, 0xFFFFFFFFu})
  {
    SCOPED_TRACE(seed);
    NoiseNBMParameters parameters;
    parameters._type = 13;
    parameters._seed = seed;
    parameters._lacunarity = 2.1f;
    parameters._gain = 0.5f;
    parameters._time = 1.5f;
    Result<std::vector<std::uint8_t>> built = BuildNoiseTableBytes(parameters);
    ASSERT_TRUE(built.IsSuccess()) << built.GetError().ToString();
    const std::vector<std::uint8_t>& bytes = built.GetValue();
    ASSERT_GE(bytes.size(), 64u);
    // Copies the bytes instead of casting the pointer, since a byte vector gives no right to read
    // a UInt32 in place.
    auto u32 = [&](size_t at) {
      UInt32 v;
      std::memcpy(&v, bytes.data() + at, 4);
      return v;
    };
    // The head starts with the parameter structure itself, byte for byte, so its size and field
    // order are part of the buffer's format. The offsets follow at 32 to 48, and the rest up to 64
    // is zero.
    EXPECT_EQ(std::memcmp(bytes.data(), &parameters, 32), 0);
    for (size_t at = 52; at < 64; ++at)
      EXPECT_EQ(bytes[at], 0) << at;
    const UInt32 fbm = u32(32), permutation = u32(36), gradient3 = u32(40), gradient4 = u32(44), random = u32(48);
    EXPECT_EQ(fbm, 64u);
    // The offsets must rise strictly, because the sizes below are differences between neighbours;
    // with unsigned numbers a wrong order would wrap to a huge count and let the bounds pass.
    ASSERT_TRUE(fbm < permutation && permutation < gradient3 && gradient3 < gradient4 && gradient4 < random &&
                random < bytes.size());
    // Each count is the gap up to the next table divided by the element size: 4 bytes for a float,
    // 2 for a permutation entry, 16 for four floats. Filler between two tables would be counted
    // along, so these are upper limits on the entries.
    const size_t fbmCount = (permutation - fbm) / 4, permutationCount = (gradient3 - permutation) / 2;
    const size_t g3Count = (gradient4 - gradient3) / 16, g4Count = (random - gradient4) / 16;
    const size_t randomCount = (bytes.size() - random) / 16;
    EXPECT_EQ((bytes.size() - random) % 16, 0u);  // the last table ends at the end
    // The fbm table: the lacunarity, then 15 octave amplitudes.
    ASSERT_GE(fbmCount, 16u);
    float lacunarity;
    std::memcpy(&lacunarity, bytes.data() + fbm, 4);
    EXPECT_FLOAT_EQ(lacunarity, 2.1f);
    // The reader: permutation at (i & 1023) + 1 and at (j & 1023) + e + 1 for an entry e; gradients
    // at a masked index plus an entry plus one; random up to two past a masked index.
    ASSERT_GE(permutationCount, 1024u + 1);
    // Finds the largest entry the first lookup can return. That lookup reaches index 1023 + 1 =
    // 1024, so 1025 entries are examined.
    UInt16 largest = 0;
    for (size_t i = 0; i < 1024 + 1; ++i)
    {
      UInt16 e;
      std::memcpy(&e, bytes.data() + permutation + 2 * i, 2);
      largest = std::max(largest, e);
    }
    // The worst second lookup is 1023 + largest + 1. With a largest entry of 1023 that is index
    // 2047, which needs a table of at least 2048 entries. The gradient tables are reached with the
    // same sum and need the same length.
    EXPECT_LT(1023u + largest + 1, permutationCount);
    EXPECT_LT(1023u + largest + 1, g3Count);
    EXPECT_LT(1023u + largest + 1, g4Count);
    // The highest random index is 1023 + 2 = 1025, hence 1026 entries.
    EXPECT_GE(randomCount, 1024u + 2);
  }
}

// The library buffer consists of whole elements of four bytes. The helper rounds the byte count up
// and records the buffer in the caller's set, through which it is deleted later.
TEST_F(OperationNodesTest, BufferBytesThatAreNoWholeElementsArePaddedWithZeros)
{
  VlmBufferSet buffers;
  Result<vlm_buffer> made = CreateVlmBufferFromBytes(context.get(), {1, 2, 3, 4, 5}, buffers);
  ASSERT_TRUE(made.IsSuccess());
  vlm_buffer_desc desc{};
  ASSERT_EQ(vlmBufferGetInfo(made.GetValue(), VLM_BUFFER_DESC, sizeof(desc), &desc, nullptr), VLM_SUCCESS);
  // Five bytes need two elements, that is eight bytes, and the last three are filler.
  EXPECT_EQ(desc.nb_element, 2u);
  std::uint8_t data[8] = {};
  ASSERT_EQ(vlmBufferGetInfo(made.GetValue(), VLM_BUFFER_DATA, sizeof(data), data, nullptr), VLM_SUCCESS);
  EXPECT_EQ(std::vector<std::uint8_t>(data, data + 8), (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 0, 0, 0}));
  EXPECT_EQ(buffers.size(), 1u);
  // Deleting also empties the set, so no handle of a deleted buffer stays behind, and the set can
  // be used again for the next call.
  EXPECT_TRUE(DeleteVlmBuffers(buffers).IsSuccess());
  EXPECT_TRUE(buffers.empty());
  // An empty input is refused with a message instead of giving a buffer of no elements.
  Result<vlm_buffer> empty = CreateVlmBufferFromBytes(context.get(), {}, buffers);
  ASSERT_TRUE(empty.IsError());
  EXPECT_NE(empty.GetError().ToString().find("No valid data buffer given"), String::npos);
}

// ---------------------------------------------------------------------------------------------
// Projection
// ---------------------------------------------------------------------------------------------

TEST_F(OperationNodesTest, ProjectionBuildsItsSubGraphAndReplacesTheProjectionNodeByType)
{
  const String prefix = "brevix.glintwork.node.projection.";
  NodeGraph graph = GraphWith(Id("brevix.glintwork.node.projection"));
  SetPortValue(graph, "op", prefix + "projectiontype", Data(Id("flat")));
  NodeMaterial& material = Translate(graph);
  auto projection = Translator<VlmProjectionNode>(material, graph);
  ASSERT_TRUE(projection);
  // The position lookup holds 8 here and changes to 6 once object space is chosen further down, so
  // the space is picked by this number and not by a different node.
  EXPECT_EQ(InputUnsigned(projection->GetPositionLookup(), VLM_MATERIAL_INPUT_VALUE), 8u);
  // A flat projection needs no projection node: its output is the end of the chain lookup,
  // transform, multiply, add. The projection node exists as a constant texture meanwhile.
  EXPECT_EQ(projection->GetVlmRootNode(), projection->GetAddNode());
  EXPECT_EQ(NodeType(projection->GetProjectionNode()), static_cast<vlm_uint>(VLM_MATERIAL_NODE_CONSTANT_TEXTURE));
  EXPECT_EQ(projection->GetPlacement(), Matrix{});
  EXPECT_EQ(InputObject(projection->GetMultiplyNode(), VLM_MATERIAL_INPUT_COLOR0), projection->GetPositionTransform());
  // Multiplying by (0.5, -0.5) and then adding (0.5, 0.5) maps -1..1 to 0..1 and turns y over: the
  // point (1, 1) becomes (1, 0), and (-1, -1) becomes (0, 1).
  EXPECT_EQ(InputFloats(projection->GetMultiplyNode(), VLM_MATERIAL_INPUT_COLOR1), (Floats{0.5f, -0.5f, 0, 1}));
  EXPECT_EQ(InputObject(projection->GetAddNode(), VLM_MATERIAL_INPUT_COLOR0), projection->GetMultiplyNode());
  EXPECT_EQ(InputFloats(projection->GetAddNode(), VLM_MATERIAL_INPUT_COLOR1), (Floats{0.5f, 0.5f, 0, 0}));
  EXPECT_EQ(InputObject(projection->GetPositionTransform(), VLM_MATERIAL_INPUT_VALUE), projection->GetPositionLookup());

  // flat to cubic in object space: a new cubic node is the output.
  SetPortValue(graph, "op", prefix + "projectiontype", Data(Id("cubic")));
  SetPortValue(graph, "op", prefix + "spacetype", Data(Id("object")));
  Update(material);
  vlm_material_node cubic = projection->GetProjectionNode();
  EXPECT_EQ(NodeType(cubic), static_cast<vlm_uint>(VLM_MATERIAL_NODE_PROJ_CUBIC));
  // The output moves from the add node to the projection node, so whatever reads this translator
  // has to ask for the root node again after a pass.
  EXPECT_EQ(projection->GetVlmRootNode(), cubic);
  EXPECT_EQ(InputUnsigned(projection->GetPositionLookup(), VLM_MATERIAL_INPUT_VALUE), 6u);
  EXPECT_EQ(InputUnsigned(projection->GetNormalLookup(), VLM_MATERIAL_INPUT_VALUE), 7u);
  // The cubic node reads the transformed position and the transformed normal, not the lookups, so
  // the placement affects both.
  EXPECT_EQ(InputObject(cubic, VLM_MATERIAL_INPUT_POSITION), projection->GetPositionTransform());
  EXPECT_EQ(InputObject(cubic, VLM_MATERIAL_INPUT_NORMAL), projection->GetNormalTransform());

  // To a type without a projection: the cubic node goes, and the output with it instead of
  // pointing at a deleted node.
  SetPortValue(graph, "op", prefix + "projectiontype", Data(Id("bogus")));
  Update(material);
  EXPECT_NE(projection->GetProjectionNode(), nullptr);
  EXPECT_EQ(NodeType(projection->GetProjectionNode()), static_cast<vlm_uint>(VLM_MATERIAL_NODE_PROJ_SPHERICAL));
  // The spherical node is there, but it is not offered as the output for an unknown type.
  EXPECT_EQ(projection->GetVlmRootNode(), nullptr);

  ASSERT_TRUE(projection->Cleanup().IsSuccess());
  EXPECT_EQ(projection->GetAddNode(), nullptr);
  EXPECT_EQ(projection->GetProjectionNode(), nullptr);
}

// Compares placement matrices between settings rather than with fixed matrices, so the relations
// between order, space and scale are what is pinned.
TEST_F(OperationNodesTest, ProjectionPlacementFollowsOrderSpaceAndScale)
{
  const String prefix = "brevix.glintwork.node.projection.";
  Result<const DataType*> vec3 = GetDeclaredType(DeclaredType::VEC3_F64);
  ASSERT_TRUE(vec3.IsSuccess());
  auto vec = [&](Float64 x, Float64 y, Float64 z) { return Data::MakeVector(vec3.GetValue(), Vec4{{x, y, z, 0}}).GetValue(); };
  // Builds and translates a complete graph for each call. The deduced return type makes this a
  // copy of the matrix, independent of the translator it came from.
  auto placement = [&](const char* order, const char* space, Data position, Data scale) {
    NodeGraph graph = GraphWith(Id("brevix.glintwork.node.projection"));
    SetPortValue(graph, "op", prefix + "projectiontype", Data(Id("spherical")));
    SetPortValue(graph, "op", prefix + "spacetype", Data(Id(space)));
    SetPortValue(graph, "op", prefix + "spacerotationorder", Data(Id(order)));
    // Three different angles, none of them zero, so that a change in the order of rotation changes
    // the matrix.
    SetPortValue(graph, "op", prefix + "spacerotation", vec(0.3, 0.7, 1.1));
    SetPortValue(graph, "op", prefix + "spaceposition", position);
    SetPortValue(graph, "op", prefix + "spacescale", scale);
    NodeMaterial& material = Translate(graph);
    return Translator<VlmProjectionNode>(material, graph)->GetPlacement();
  };
  // A local order is the global order written backwards.
  EXPECT_EQ(placement("zyxglobal", "world", vec(1, 2, 3), vec(1, 1, 1)),
            placement("xyzlocal", "world", vec(1, 2, 3), vec(1, 1, 1)));
  // The counterpart to the check above: the same letters read as global and as local must differ,
  // or the equality would prove nothing about the reversal.
  EXPECT_NE(placement("xyzglobal", "world", vec(1, 2, 3), vec(1, 1, 1)),
            placement("xyzlocal", "world", vec(1, 2, 3), vec(1, 1, 1)));
  // Object space at unit scale 0.01: the offset is the position again, the axes grow by 100.
  const Matrix object = placement("yxzlocal", "object", vec(10, 20, 30), vec(1, 1, 1));
  EXPECT_NEAR(object.off[0], 10, 1e-9);
  EXPECT_NEAR(object.off[2], 30, 1e-9);
  // In world space the position is multiplied by the unit scale: 10 * 0.01 = 0.1. In object space
  // it stays 10, and the first axis is 100 times as long as here.
  const Matrix world = placement("yxzlocal", "world", vec(10, 20, 30), vec(1, 1, 1));
  EXPECT_NEAR(world.off[0], 0.1, 1e-6);  // the unit scale is a 32-bit float
  for (int i = 0; i < 3; ++i)
    EXPECT_NEAR(object.v1[i], 100 * world.v1[i], 1e-4);
}

// ---------------------------------------------------------------------------------------------
// Split
// ---------------------------------------------------------------------------------------------

TEST_F(OperationNodesTest, SplitMakesANodePerUsedOutputWithAClampedIndex)
{
  // The graph is built by hand because the tested node is "split", which starts out unconnected,
  // while "abs" feeds the material.
  NodeGraph graph = NodeGraph::Create();
  ASSERT_TRUE(graph.BeginTransaction().IsSuccess());
  AddNode(graph, "material", ids::NODE_MATERIALEND);
  AddNode(graph, "split", Id("brevix.glintwork.node.splitcolor"));
  AddNode(graph, "abs", Id("brevix.node.abs"));
  Connect(graph, "abs", "result", "material", "brevix.glintwork.node.materialend.surface");
  ASSERT_TRUE(graph.Commit().IsSuccess());
  SetPortValue(graph, "split", "index", Data(Int64(5)));
  SetPortValue(graph, "split", "color", Color(0.1, 0.2, 0.3));
  NodeMaterial& material = Translate(graph);
  EXPECT_FALSE(material.FindTranslator(graph.GetNode("split").GetValue()));  // not reached yet

  ASSERT_TRUE(graph.BeginTransaction().IsSuccess());
  Connect(graph, "split", "resultgreen", "abs", "in");
  ASSERT_TRUE(graph.Commit().IsSuccess());
  Update(material);
  auto split = Translator<VlmSplitImpl>(material, graph, "split");
  ASSERT_TRUE(split);
  vlm_material_node index = split->GetIndexNode();
  // The index is limited inside the graph, not by the translator: the 5 is passed on unchanged,
  // and a node with the clamp code 39 limits it to 0..2, giving 2 for a colour's three components.
  EXPECT_EQ(InputUnsigned(index, VLM_MATERIAL_INPUT_OP), 39u);
  EXPECT_EQ(InputFloats(index, VLM_MATERIAL_INPUT_COLOR0), Splat(5));
  EXPECT_EQ(InputFloats(index, VLM_MATERIAL_INPUT_COLOR1), Splat(0));
  EXPECT_EQ(InputFloats(index, VLM_MATERIAL_INPUT_COLOR2), Splat(2));
  vlm_material_node green = split->GetOutputNode("resultgreen");
  ASSERT_NE(green, nullptr);
  // Outputs that nothing reads get no node, so asking for one gives null, and so does GetVLMNode
  // for its port below.
  EXPECT_EQ(split->GetOutputNode("resultred"), nullptr);
  EXPECT_EQ(split->GetOutputNode("resultcomponent"), nullptr);
  EXPECT_EQ(InputUnsigned(green, VLM_MATERIAL_INPUT_OP), 8u);
  EXPECT_EQ(InputFloats(green, VLM_MATERIAL_INPUT_COLOR0), (Floats{0.1f, 0.2f, 0.3f, 1}));
  EXPECT_EQ(InputObject(green, VLM_MATERIAL_INPUT_COLOR1), index);
  EXPECT_EQ(split->GetVLMNode(Port(graph, "split", '>', "resultgreen")), green);
  EXPECT_EQ(split->GetVLMNode(Port(graph, "split", '>', "resultred")), nullptr);
  // The consumer must be wired to the node of the very output it is connected to.
  EXPECT_EQ(InputObject(Translator(material, graph, "abs")->GetVlmRootNode(), VLM_MATERIAL_INPUT_COLOR0), green);

  // Component by index instead of green: green's node goes, the component's comes.
  ASSERT_TRUE(graph.BeginTransaction().IsSuccess());
  // Both changes share one transaction, and the next pass runs after the commit, so it sees the
  // new connection in place of the old.
  ASSERT_TRUE(Port(graph, "abs", '<', "in").Disconnect().IsSuccess());
  Connect(graph, "split", "resultcomponent", "abs", "in");
  ASSERT_TRUE(graph.Commit().IsSuccess());
  Update(material);
  EXPECT_EQ(split->GetOutputNode("resultgreen"), nullptr);
  vlm_material_node component = split->GetOutputNode("resultcomponent");
  ASSERT_NE(component, nullptr);
  EXPECT_EQ(InputUnsigned(component, VLM_MATERIAL_INPUT_OP), 61u);
  // The index node is shared between the outputs and outlives the change from one to the other.
  EXPECT_EQ(split->GetIndexNode(), index);
  ASSERT_TRUE(split->Cleanup().IsSuccess());
  EXPECT_EQ(split->GetIndexNode(), nullptr);
  EXPECT_EQ(split->GetOutputNode("resultcomponent"), nullptr);
}

TEST_F(OperationNodesTest, SplitIndexMaximumFollowsTheKind)
{
  // The maximum is the number of components less one: 1 for two dimensions, 2 for three. The
  // output names differ as well, which shows that a node is made for a combined output such as
  // "resultxy" too.
  for (const auto& [kind, output, maximum] :
       std::vector<std::tuple<const char*, const char*, float>>{{"brevix.glintwork.node.splitvector2d", "resulty", 1.0f},
                                                                {"brevix.glintwork.node.splitvector3d", "resultxy", 2.0f}})
  {
    NodeGraph graph = NodeGraph::Create();
    ASSERT_TRUE(graph.BeginTransaction().IsSuccess());
    AddNode(graph, "material", ids::NODE_MATERIALEND);
    AddNode(graph, "split", Id(kind));
    AddNode(graph, "abs", Id("brevix.node.abs"));
    Connect(graph, "abs", "result", "material", "brevix.glintwork.node.materialend.surface");
    Connect(graph, "split", output, "abs", "in");
    ASSERT_TRUE(graph.Commit().IsSuccess());
    NodeMaterial& material = Translate(graph);
    auto split = Translator<VlmSplitImpl>(material, graph, "split");
    ASSERT_TRUE(split);
    EXPECT_EQ(InputFloats(split->GetIndexNode(), VLM_MATERIAL_INPUT_COLOR2), Splat(maximum)) << kind;
    EXPECT_NE(split->GetOutputNode(output), nullptr) << kind;
  }
}

// ---------------------------------------------------------------------------------------------
// Strings
// ---------------------------------------------------------------------------------------------

TEST_F(OperationNodesTest, StringNodesMakeNoLibraryNodeAndFlagTheirInputs)
{
  // A string node gets a translator that takes part in a pass without error, although it has
  // nothing to hand to a consumer: both the root node and the output port give null.
  NodeGraph graph = GraphWith(Id("brevix.pattern.node.string.substr"));
  NodeMaterial& material = Translate(graph);
  auto substr = Translator(material, graph);
  ASSERT_TRUE(substr);
  EXPECT_EQ(substr->GetVlmRootNode(), nullptr);
  EXPECT_EQ(substr->GetVLMNode(Port(graph, "op", '>', "result")), nullptr);

  // New nodes are set up inside the host's transaction.
  ASSERT_TRUE(graph.BeginTransaction().IsSuccess());
  ASSERT_TRUE(substr->InstantiateImpl(graph.GetNode("op").GetValue()).IsSuccess());
  // Setting up a new node marks these three inputs with the attribute "constantparameter".
  for (const char* port : {"string", "start", "count"})
  {
    Result<Data> flag = Port(graph, "op", '<', port).GetAttribute(Id("constantparameter"));
    ASSERT_TRUE(flag.IsSuccess());
    EXPECT_EQ(flag.GetValue(), Data(true)) << port;
  }
  // A node without "start": "string" is flagged, the error returned, "count" left alone.
  AddNode(graph, "short", Id("glintworktest.node.nostart"));
  // The ports are handled in the order string, start, count, and the first one missing ends the
  // work. What was flagged before stays flagged; there is no rollback, as the two checks after the
  // commit show.
  EXPECT_TRUE(substr->InstantiateImpl(graph.GetNode("short").GetValue()).IsError());
  ASSERT_TRUE(graph.Commit().IsSuccess());
  EXPECT_EQ(Port(graph, "short", '<', "string").GetAttribute(Id("constantparameter")).GetValue(), Data(true));
  EXPECT_NE(Port(graph, "short", '<', "count").GetAttribute(Id("constantparameter")).GetValue(), Data(true));
}

}  // namespace
}  // namespace glintwork_test
