// The pattern-node self-test: checkerboard, UV transform, UV reprojection, UV distort, noise and
// blend nodes baked at 16 x 16 through the preview renderer, each case's average against the colour
// the node's translation gives; and the bake check every case runs.
#include "unittest/unittests.h"

#include "core/contextmanager.h"
#include "nodematerial/ids.h"
#include "nodematerial/porttypes.h"
#include "nodematerial/vlmgraphnode.h"

#include <cctype>
#include <cmath>

namespace brevix::glintwork
{

namespace
{
constexpr Int64 BAKE_SIZE = 16;

// One input written before a case, as the port's default value.
struct InputChange
{
  enum class Kind
  {
    COLOR,        // three 64-bit floats
    VECTOR2,      // two 64-bit floats
    FLOAT64,
    FLOAT32,
    INTERNED_ID,  // the UV nodes' modes
    ID,           // the noise class and blend mode selections
  };
  String port;
  Kind kind;
  Vec4 value{};
  String id;
};

struct PatternCase
{
  String name;
  Id output;
  std::vector<InputChange> inputs;
  Vec4f expected;
};

struct PatternGroup
{
  const char* header;
  Id node;
  std::vector<PatternCase> cases;
};

InputChange Color(const char* port, Float64 r, Float64 g, Float64 b)
{
  return {port, InputChange::Kind::COLOR, Vec4{{r, g, b, 0}}, {}};
}
InputChange Vector2(const char* port, Float64 x, Float64 y)
{
  return {port, InputChange::Kind::VECTOR2, Vec4{{x, y, 0, 0}}, {}};
}
InputChange Real(const char* port, Float64 v) { return {port, InputChange::Kind::FLOAT64, Vec4{{v, 0, 0, 0}}, {}}; }
InputChange Real32(const char* port, Float64 v) { return {port, InputChange::Kind::FLOAT32, Vec4{{v, 0, 0, 0}}, {}}; }
InputChange Mode(const char* port, const char* value) { return {port, InputChange::Kind::INTERNED_ID, {}, value}; }
InputChange Selection(const char* port, const String& value) { return {port, InputChange::Kind::ID, {}, value}; }

Vec4f Rgba(Float32 r, Float32 g, Float32 b, Float32 a) { return Vec4f{{r, g, b, a}}; }

String Lower(String text)
{
  for (char& c : text)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The six groups in their order. The expected colours are the averages the translations give
// through the preview renderer. They are data: after a change of a translation or of the
// renderer, run the test and take each case's average from its diagnostic line ("Computing
// Lumetra Node Test: ... Average Value is: (r,g,b,a)"), rounded to three decimals. The noise
// values were measured that way on this build (CPU device, the plug-in's own preview provider);
// checkerboard and blend values are exact. The UV nodes' bakes show the host's placement preview
// picture laid out by the node, so their values hold for one picture: they were measured the same
// way with the host stand-in's picture (modules/tqv/placementpreview.png in its application
// folder, written by tools/placement-preview.py).
const std::vector<PatternGroup>& PatternGroups()
{
  static const std::vector<PatternGroup> groups = [] {
    const Id checker("brevix.glintwork.node.checkerboard.result");
    const Id transform("brevix.glintwork.node.uvtransform.result");
    const Id reprojection("brevix.glintwork.node.uvreprojection.result");
    const Id distort("brevix.glintwork.node.uvdistort.result");
    const Id result("result");
    std::vector<PatternGroup> g;
    g.push_back({"Test Checkerboard", ids::NODE_CHECKERBOARD,
                 {
                   {"Checkerboard Default", checker, {}, Rgba(0.5f, 0.5f, 0.5f, 1.0f)},
                   {"Checkerboard Red Green", checker,
                    {Color("brevix.glintwork.node.checkerboard.color0", 1, 0, 0),
                     Color("brevix.glintwork.node.checkerboard.color1", 0, 1, 0)},
                    Rgba(0.5f, 0.5f, 0.0f, 1.0f)},
                 }});
    g.push_back({"\nTest UV Transform", ids::NODE_UVTRANSFORM,
                 {
                   {"Uv Transform Default", transform, {}, Rgba(0.311f, 0.311f, 0.199f, 1.0f)},
                   {"Uv Transform Local Repetitions", transform,
                    {Vector2("brevix.glintwork.node.uvtransform.localrepetitions", 10.0, 5.0)},
                    Rgba(0.309f, 0.311f, 0.199f, 1.0f)},
                   {"Uv Transform Mode UV Repeat", transform,
                    {Vector2("brevix.glintwork.node.uvtransform.localrepetitions", 5.3, 7.1),
                     Mode("brevix.glintwork.node.uvtransform.localmodeu", "repeat"),
                     Mode("brevix.glintwork.node.uvtransform.localmodev", "repeat")},
                    Rgba(0.266f, 0.285f, 0.237f, 1.0f)},
                   {"Uv Transform Mode UV Mirror", transform,
                    {Vector2("brevix.glintwork.node.uvtransform.localrepetitions", 3.1, 8.4),
                     Mode("brevix.glintwork.node.uvtransform.localmodeu", "mirror"),
                     Mode("brevix.glintwork.node.uvtransform.localmodev", "mirror")},
                    Rgba(0.315f, 0.333f, 0.17f, 1.0f)},
                   {"Uv Transform Local Pivot Rotation", transform,
                    {Real("brevix.glintwork.node.uvtransform.localrotation", 42.0),
                     Vector2("brevix.glintwork.node.uvtransform.localpivot", 1.0, 1.0)},
                    Rgba(0.275f, 0.316f, 0.225f, 1.0f)},
                 }});
    const char* modePort = "brevix.glintwork.node.uvreprojection.mode";
    g.push_back(
        {"\nTest UV Reprojection",
         ids::NODE_UVREPROJECTION,
         {
             {"Uv Reprojection Default", reprojection, {}, Rgba(0.311f, 0.311f, 0.199f, 1.0f)},
             {"Uv Reprojection Angular", reprojection, {Mode(modePort, "angular")}, Rgba(0.311f, 0.311f, 0.199f, 1.0f)},
             {"Uv Reprojection Radial", reprojection, {Mode(modePort, "radial")}, Rgba(0.31f, 0.139f, 0.309f, 1.0f)},
             {"Uv Reprojection Circular",
              reprojection,
              {Mode(modePort, "circular")},
              Rgba(0.405f, 0.5f, 0.051f, 1.0f)},
             {"Uv Reprojection Box", reprojection, {Mode(modePort, "box")}, Rgba(0.471f, 0.5f, 0.051f, 1.0f)},
             {"Uv Reprojection Star", reprojection, {Mode(modePort, "star")}, Rgba(0.253f, 0.5f, 0.051f, 1.0f)},
             {"Uv Reprojection N_Angle", reprojection, {Mode(modePort, "n_angle")}, Rgba(0.313f, 0.31f, 0.199f, 1.0f)},
         }});
    // The first case reads a port the distort node does not have: an empty bake, all zero.
    g.push_back({"\nTest UV Distort", ids::NODE_UVDISTORT,
                 {
                   {"Uv Distort Default", reprojection, {}, Rgba(0.0f, 0.0f, 0.0f, 0.0f)},
                   {"Uv Distort Strength", distort, {Real32("brevix.glintwork.node.uvdistort.strength", 0.42)},
                    Rgba(0.289f, 0.334f, 0.199f, 1.0f)},
                   {"Uv Distort Center", distort, {Real32("brevix.glintwork.node.uvdistort.center", 0.84)},
                    Rgba(0.334f, 0.289f, 0.199f, 1.0f)},
                 }});
    const std::pair<const char*, Float32> noises[] = {
      {"PERLIN", 0.494f}, {"FBM", 0.496f}, {"TURBULENCE", 0.495f}, {"RIDGEDMULTIFRACTAL", 0.034f},
      {"GASEOUS", 0.312f}, {"ELECTRIC", 0.359f}, {"BOX", 0.492f}, {"BLISTEREDTURBULENCE", 0.493f},
      {"CRANAL", 0.507f}, {"BUYA", 0.037f}, {"DENTS", 0.11f}, {"CELL", -0.031f},
      {"DISPLACEDTURBULENCE", 0.497f}, {"HAMA", 0.067f}, {"LUKA", 0.407f}, {"MOD", 0.499f},
      {"NAKI", 0.39f}, {"NUTOUS", 0.145f}, {"OBER", 0.258f}, {"PEZO", 0.173f},
      {"POXO", 0.1f}, {"SEMA", 0.237f}, {"STUPL", 0.493f}, {"VL", 0.492f},
      {"WAVYTURBULENCE", 0.496f}, {"ZADA", 0.571f}, {"CELLVORONOI", 0.495f}, {"DISPLACEDVORONOI", 0.581f},
      {"VORONOI1", 0.58f}, {"VORONOI2", 0.776f}, {"VORONOI3", 0.103f},
    };
    PatternGroup noise{"\nTest Noises", ids::NODE_NOISE, {}};
    for (const auto& [name, grey] : noises)
      noise.cases.push_back({FormatString("Noise @", name), result,
                             {Selection("noisetype", "brevix.render.rendernoiseclass." + Lower(name))},
                             Rgba(grey, grey, grey, 1.0f)});
    g.push_back(std::move(noise));
    const std::pair<const char*, Vec4f> blends[] = {
      {"Add", Rgba(1.25f, 0.45f, 1.1f, 1.0f)},         {"Average", Rgba(0.812f, 0.275f, 0.8f, 1.0f)},
      {"Color", Rgba(0.875f, 0.35f, 0.6f, 1.0f)},      {"Colorburn", Rgba(0.75f, 0.1f, 1.0f, 1.0f)},
      {"Colordodge", Rgba(0.875f, 0.3f, 1.0f, 1.0f)},  {"Darken", Rgba(0.75f, 0.2f, 0.6f, 1.0f)},
      {"Darker", Rgba(0.75f, 0.2f, 1.0f, 1.0f)},       {"Difference", Rgba(0.5f, 0.25f, 0.9f, 1.0f)},
      {"Dissolve", Rgba(1.25f, 0.45f, 1.1f, 1.0f)},    {"Divide", Rgba(0.75f, 0.3f, 3.0f, 1.0f)},
      {"Exclusion", Rgba(0.5f, 0.35f, 0.9f, 1.0f)},    {"Freeze", Rgba(0.844f, 0.1f, 0.5f, 1.0f)},
      {"Glow", Rgba(0.875f, 0.256f, 1.0f, 1.0f)},      {"Hardlight", Rgba(0.875f, 0.2f, 0.7f, 1.0f)},
      {"Hardmix", Rgba(0.875f, 0.1f, 1.0f, 1.0f)},     {"Heat", Rgba(0.375f, 0.1f, 0.68f, 1.0f)},
      {"Hue", Rgba(0.875f, 0.35f, 0.6f, 1.0f)},        {"Hypot", Rgba(1.0f, 0.369f, 1.01f, 1.0f)},
      {"Levr", Rgba(0.875f, 0.6f, 1.0f, 1.0f)},        {"Lighten", Rgba(0.875f, 0.35f, 1.0f, 1.0f)},
      {"Lighter", Rgba(0.875f, 0.35f, 0.6f, 1.0f)},    {"Linearburn", Rgba(0.75f, 0.1f, 0.6f, 1.0f)},
      {"Lineardodge", Rgba(0.875f, 0.45f, 1.0f, 1.0f)}, {"Luminance", Rgba(0.75f, 0.2f, 1.0f, 1.0f)},
      {"Multiply", Rgba(0.75f, 0.15f, 0.6f, 1.0f)},    {"Over", Rgba(0.812f, 0.275f, 0.8f, 1.0f)},
      {"Overlay", Rgba(0.875f, 0.2f, 1.0f, 1.0f)},     {"Passfolder", Rgba(1.25f, 0.45f, 1.1f, 1.0f)},
      {"Pinlight", Rgba(0.875f, 0.2f, 0.7f, 1.0f)},    {"Reflect", Rgba(0.875f, 0.14f, 1.0f, 1.0f)},
      {"Saturation", Rgba(0.75f, 0.2f, 1.0f, 1.0f)},   {"Screen", Rgba(0.875f, 0.4f, 1.0f, 1.0f)},
      {"Softlight", Rgba(0.875f, 0.275f, 0.68f, 1.0f)}, {"Stamp", Rgba(0.875f, 0.2f, 0.7f, 1.0f)},
      {"Subtract", Rgba(0.25f, -0.05f, 0.9f, 1.0f)},   {"Vividlight", Rgba(0.875f, 0.2f, 1.0f, 1.0f)},
      {"Xor", Rgba(0.5f, 0.249f, 0.9f, 1.0f)},
    };
    PatternGroup blend{"\nTest Blend Node", ids::NODE_BLEND, {}};
    for (const auto& [name, expected] : blends)
    {
      PatternCase c{FormatString("Blend Mode @", name), result, {}, expected};
      if (blend.cases.empty())
        c.inputs = {Color("foreground", 1.0, 0.5, 0.2), Real("foregroundalpha", 0.5),
                    Color("background", 0.75, 0.2, 1.0), Real("backgroundalpha", 1.0)};
      c.inputs.push_back(Selection("blendmode", "brevix.render.blendmode." + Lower(name)));
      blend.cases.push_back(std::move(c));
    }
    g.push_back(std::move(blend));
    return g;
  }();
  return groups;
}

Result<Data> ValueOf(const InputChange& change)
{
  switch (change.kind)
  {
    case InputChange::Kind::COLOR:
    case InputChange::Kind::VECTOR2:
    {
      Result<const DataType*> type =
        GetDeclaredType(change.kind == InputChange::Kind::COLOR ? DeclaredType::COL3_F64 : DeclaredType::VEC2_F64);
      if (!type)
        return type.GetError();
      return Data::MakeVector(type.GetValue(), change.value);
    }
    case InputChange::Kind::FLOAT64: return Data(change.value[0]);
    case InputChange::Kind::FLOAT32: return Data(static_cast<Float32>(change.value[0]));
    case InputChange::Kind::INTERNED_ID:
    case InputChange::Kind::ID: return Data(Id(change.id));
  }
  return IllegalArgumentError(BREVIX_SOURCE_POS, "Unknown input kind");
}

// One transaction per input: the port's default value. A port the node does not have fails the
// write with the host's graph error.
Result<void> ApplyInput(const TestGraphNode& node, const InputChange& change)
{
  NodeGraph graph = node.graph;
  return EditInTransaction(graph, [&]() -> Result<void> {
    Result<GraphNode> inputs = node.node.GetInputs();
    if (!inputs)
      return inputs.GetError();
    Result<GraphNode> port = inputs.GetValue().FindChild(Id(change.port));
    if (!port)
      return port.GetError();
    Result<Data> value = ValueOf(change);
    if (!value)
      return value.GetError();
    return port.GetValue().SetDefaultValue(value.GetValue());
  });
}
}  // namespace

bool ColorsMatch(const Vec4f& average, const Vec4f& expected)
{
  for (int i = 0; i < 4; ++i)
    if (!(std::fabs(average[i] - expected[i]) <= NODE_TEST_TOLERANCE))
      return false;
  return true;
}

Result<void> ComputeNodeTest(UnitTestInterface& test, const GraphNode& node, Id outputPortId, const String& name,
                             const Vec4f& expected)
{
  Result<GraphNode> outputs = node.GetOutputs();
  if (!outputs)
    return outputs.GetError();
  Result<GraphNode> port = outputs.GetValue().FindChild(outputPortId);
  if (!port)
    return port.GetError();

  // An empty port or a node without translator leaves the pixels empty: an average of zero.
  std::vector<Float32> pixels;
  (void)VlmGraphNodeInterface::Bake(port.GetValue(), {BAKE_SIZE, BAKE_SIZE}, 1, pixels, false);
  Vec4f sum{};
  for (size_t i = 0; i + 3 < pixels.size(); i += 4)
    for (int c = 0; c < 4; ++c)
      sum[c] += pixels[i + static_cast<size_t>(c)];
  // Over the requested pixel count, whatever the bake returned.
  const Float32 factor = 1.0f / static_cast<Float32>(BAKE_SIZE * BAKE_SIZE);
  Vec4f average{};
  for (int c = 0; c < 4; ++c)
    average[c] = sum[c] * factor;
  WriteTestDiagnostic(BREVIX_SOURCE_POS,
                      FormatString("Computing Lumetra Node Test: \"@\". Average Value is: @ ", name, average));

  // Every channel is compared: a colour with the right mean but the wrong channels is wrong.
  Result<void> outcome = OK();
  if (!ColorsMatch(average, expected))
    outcome =
        MakeUnitTestError(BREVIX_SOURCE_POS, FormatString("Failed: Result does not match expected value: @", expected));
  test.AddResult(FormatString("Test: \"@\"", name), outcome);
  return OK();
}

Result<void> NodesUnitTest::Run()
{
  for (const PatternGroup& group : PatternGroups())
  {
    WriteTestDiagnostic(BREVIX_SOURCE_POS, group.header);
    const TestGraphNode node = CreateTestGraphNode(group.node);
    for (const PatternCase& c : group.cases)
    {
      for (const InputChange& change : c.inputs)
      {
        Result<void> applied = ApplyInput(node, change);
        if (!applied)
          return applied;
      }
      Result<void> checked = ComputeNodeTest(*this, node.node, c.output, c.name, c.expected);
      if (!checked)
        return checked;
    }
  }
  ReleaseContextManager();
  return OK();
}

}  // namespace brevix::glintwork
