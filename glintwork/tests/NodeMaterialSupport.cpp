/*
 * Puts node descriptions and translators into the host's registries for the lifetime of one
 * object, and builds small graphs from those templates. A registration has to exist before nodes
 * of its templates are added. Adding and connecting nodes happens inside the caller's transaction,
 * while setting a port value opens and commits one of its own. A failure is recorded as a
 * non-fatal test expectation, so a test goes on with an empty node or value after it.
 */
#include "NodeMaterialSupport.h"

#include "nodematerial/porttypes.h"

#include <cstring>

namespace glintwork_test
{

// All descriptions are loaded and parsed before the first is inserted, so a parse error leaves the
// registry as it was.
NodeRegistration::NodeRegistration(const String& extraDescriptions)
{
  Result<std::vector<NodeDescription>> plugin =
    LoadNodeDescriptions(Url::FromPath(GLINTWORK_RES_DIR "/brevix.glintwork.module.txt"));
  EXPECT_TRUE(plugin.IsSuccess()) << (plugin ? "" : plugin.GetError().ToString());
  if (!plugin)
    return;
  std::vector<NodeDescription> all = plugin.GetValue();
  if (!extraDescriptions.empty())
  {
    Result<std::vector<NodeDescription>> extra = ParseNodeDescriptions(extraDescriptions, "test");
    EXPECT_TRUE(extra.IsSuccess()) << (extra ? "" : extra.GetError().ToString());
    if (!extra)
      return;
    all.insert(all.end(), extra.GetValue().begin(), extra.GetValue().end());
  }
  for (NodeDescription& d : all)
  {
    // The id is copied first because the description is moved from in the next statement.
    const Id id = d.id;
    EXPECT_TRUE(BuiltinNodesRegistry().Insert(id, std::make_shared<const NodeDescription>(std::move(d))).IsSuccess());
    _templates.push_back(id);
  }
  Result<void> translators = RegisterGraphNodeTranslators();
  EXPECT_TRUE(translators.IsSuccess());
  // Every early return above leaves this false, so a fixture can assert it before it builds a
  // graph.
  ok = translators.IsSuccess();
}

// Withdraws in the reverse order of registration: first the translators, then the templates they
// translate.
NodeRegistration::~NodeRegistration()
{
  UnregisterGraphNodeTranslators();
  for (const Id& id : _templates)
    BuiltinNodesRegistry().Erase(id);
}

GraphNode AddNode(NodeGraph& graph, const char* id, const Id& templateId)
{
  Result<GraphNode> node = graph.AddNode(Id(id), templateId);
  EXPECT_TRUE(node.IsSuccess()) << id << ": " << (node ? "" : node.GetError().ToString());
  return node ? node.GetValue() : GraphNode();
}

// The path is the node, the side and the port in a row: "uber", '<' and "ior" give "uber<ior".
GraphNode Port(const NodeGraph& graph, const String& node, char side, const String& port)
{
  Result<GraphNode> found = graph.GetNode(node + side + port);
  EXPECT_TRUE(found.IsSuccess() && found.GetValue().IsValid()) << node << side << port;
  return found ? found.GetValue() : GraphNode();
}

// Both ports are looked up by path, and a missing one is reported by Port before the connection
// itself fails.
void Connect(const NodeGraph& graph, const String& from, const String& output, const String& to, const String& input)
{
  Result<void> connected = Port(graph, from, '>', output).Connect(Port(graph, to, '<', input));
  EXPECT_TRUE(connected.IsSuccess()) << from << ">" << output << " -> " << to << "<" << input << ": "
                                     << (connected ? "" : connected.GetError().ToString());
}

NodeGraph MakeDefaultGraph()
{
  NodeGraph graph = NodeGraph::Create();
  EXPECT_TRUE(graph.BeginTransaction().IsSuccess());
  AddNode(graph, "material", ids::NODE_MATERIALEND);
  AddNode(graph, "uber", ids::NODE_UBER);
  Connect(graph, "uber", "result", "material", "brevix.glintwork.node.materialend.surface");
  EXPECT_TRUE(graph.Commit().IsSuccess());
  return graph;
}

// Callers commit their own transaction before this one is begun.
void SetPortValue(NodeGraph& graph, const String& node, const String& port, const Data& value)
{
  EXPECT_TRUE(graph.BeginTransaction().IsSuccess());
  Result<void> set = Port(graph, node, '<', port).SetDefaultValue(value);
  EXPECT_TRUE(set.IsSuccess()) << node << "<" << port << ": " << (set ? "" : set.GetError().ToString());
  EXPECT_TRUE(graph.Commit().IsSuccess());
}

Data Color(Float64 r, Float64 g, Float64 b)
{
  Result<const DataType*> type = GetDeclaredType(DeclaredType::COL3_F64);
  // The three-component colour type is filled from a four-component vector, whose last component
  // is just padding here.
  Result<Data> value = type ? Data::MakeVector(type.GetValue(), Vec4{{r, g, b, 0}}) : Result<Data>(type.GetError());
  EXPECT_TRUE(value.IsSuccess());
  return value ? value.GetValue() : Data();
}

// The host's operation nodes with the ports their translators read (the host defines these
// nodes; the test describes them as the translators expect them).
String OperationNodeDescriptions()
{
  // A port written "name:type" gets that type; a bare name becomes a float input with the default
  // 0.
  const std::pair<const char*, std::vector<const char*>> nodes[] = {
    {"brevix.node.abs", {"in"}},
    {"brevix.node.arithmetic", {"in1", "in2", "operation:id"}},
    {"brevix.node.atan2", {"in1", "in2"}},
    {"brevix.node.booleanoperator", {"in1", "in2", "operation:id"}},
    {"brevix.node.boxstep", {"in1", "in2", "in3"}},
    {"brevix.node.clamp", {"in1", "in2", "in3"}},
    {"brevix.node.compare", {"in1", "in2", "operation:id"}},
    {"brevix.pattern.node.conversion.composecolor", {"red", "green", "blue"}},
    {"brevix.pattern.node.conversion.composevector2", {"x", "y"}},
    {"brevix.pattern.node.conversion.composevector3", {"x", "y", "z"}},
    {"brevix.node.cross", {"in1", "in2"}},
    {"brevix.node.distance", {"in1", "in2", "operation:id"}},
    {"brevix.node.dot", {"in1", "in2"}},
    {"brevix.node.fraction", {"in"}},
    {"brevix.node.if", {"in1", "in2", "in3", "datatype:id"}},
    {"brevix.node.length", {"in", "operation:id"}},
    {"brevix.node.blend", {"in1", "in2", "in3"}},
    {"brevix.node.modulo", {"in1", "in2"}},
    {"brevix.node.normalize", {"in", "datatype:id"}},
    {"brevix.node.pow", {"in1", "in2"}},
    {"brevix.node.quantize", {"in1", "in2"}},
    {"brevix.node.maprange", {"in1", "in2", "in3", "in4", "in5"}},
    {"brevix.node.reflect", {"in1", "in2"}},
    {"brevix.node.root", {"in", "operation:id"}},
    {"brevix.node.round", {"in", "operation:id"}},
    {"brevix.node.sign", {"in"}},
    {"brevix.node.smoothstep", {"in1", "in2", "in3"}},
    {"brevix.node.step", {"in1", "in2"}},
    {"brevix.node.trigonometry", {"in", "operation:id"}},
    {"brevix.node.type", {"in"}},
    {"brevix.pattern.node.string.substr", {"string:string", "start", "count"}},
    {"glintworktest.node.nostart", {"string:string", "count"}},
  };
  String text;
  for (const auto& [id, ports] : nodes)
  {
    // For "brevix.node.length" the text is "node brevix.node.length core", "in in float 0", "in
    // operation id", "out result float" and "end", each on its own line.
    text += String("node ") + id + " core\n";
    for (const char* port : ports)
    {
      const char* colon = std::strchr(port, ':');
      // The range constructor takes the characters before the colon; the type starts one character
      // after it.
      text += colon ? "in " + String(port, colon) + " " + (colon + 1) + "\n" : "in " + String(port) + " float 0\n";
    }
    text += "out result float\nend\n";
  }
  return text;
}

// A request without a size, or with one that is no vector, is accepted and leaves the size at 0 by
// 0.
Result<void> FlatColourPreviewProvider::Initialize(const DataDictionary& request, UInt32)
{
  if (const Data* size = request.Get(Id(PREVIEWREQUEST_TEXTURESIZE)))
    if (Result<Vec4> v = size->GetVector())
    {
      _width = static_cast<Int>(v.GetValue()[0]);
      _height = static_cast<Int>(v.GetValue()[1]);
    }
  return OK();
}

Result<PreviewOutput> FlatColourPreviewProvider::TakeOutput()
{
  auto pixels = std::make_shared<std::vector<Float32>>();
  // The clamp keeps a negative product from turning into a huge size_t. A size of 2 by 1 reserves
  // 8 floats, four for each pixel.
  pixels->reserve(static_cast<size_t>(std::max<Int>(_width * _height, 0)) * 4);
  for (Int i = 0; i < _width * _height; ++i)
    for (int c = 0; c < 4; ++c)
      pixels->push_back(_colour[c]);
  PreviewOutput output;
  // The colour needs no refinement, so the first output is already the final one.
  output.final = true;
  output.images[Id()] = PreviewImage{_width, _height, pixels, true};
  return output;
}

}  // namespace glintwork_test
