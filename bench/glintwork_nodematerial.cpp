// Node-material translation on a context of the library's fake engine plug-in: the first translation
// of a graph of uber surfaces combined by layers of mix nodes, and the update after one port of it
// was edited (what every edit in the node editor costs), the noise node's table buffer, which is
// built again on every update of the node, and a volume's lookup tables from a spline-mapped density.
#include "nodematerial/ids.h"
#include "nodematerial/porttypes.h"
#include "nodematerial/node_material.h"
#include "nodematerial/vlmnodes/operations/vlm_operation_nodes.h"
#include "sceneresources/volume_node.h"

#include <hostsim/testing.h>

#include <benchmark/benchmark.h>

#include <VlmSupport/VlmSupport.h>

using namespace brevix;
using namespace brevix::glintwork;

brevix::String g_gpuVerbosity = "none";

namespace
{

// Host, engine context, registered nodes and a committed graph for one benchmark. A step that
// fails clears `ok` instead of throwing, so a benchmark has to test `ok` before it uses the graph;
// the destructor copes with a set-up that stopped halfway.
struct Fixture
{
  // `layers` levels of mix nodes over 2^layers uber surfaces.
  explicit Fixture(int layers)
  {
    hostsim::HostOptions options;
    options.forbidGui = true;
    options.manualClock = true;
    hostsim::StartHost(options);
    Result<std::vector<NodeDescription>> nodes =
      LoadNodeDescriptions(Url::FromPath(GLINTWORK_RES_DIR "/brevix.glintwork.module.txt"));
    if (nodes)
      for (NodeDescription& d : nodes.GetValue())
      {
        // The id is copied first because the description is moved from in the next statement. Only
        // ids that Insert accepted are remembered, so the destructor erases just what this fixture
        // added.
        const Id id = d.id;
        if (BuiltinNodesRegistry().Insert(id, std::make_shared<const NodeDescription>(std::move(d))))
          templates.push_back(id);
      }
    ok = nodes && RegisterGraphNodeTranslators();
    const vlm_int pluginId = vlmRegisterPlugin(VLM_FAKE_PLUGIN_PATH);
    // A failure here leaves `context` null, which the next check turns into `ok` = false.
    if (pluginId >= 0)
      (void)vlmCreateContext(VLM_API_VERSION, &pluginId, 1, VLM_CREATION_FLAGS_ENABLE_CPU, nullptr, nullptr, &context);
    // The order matters: the uber context is made from the material system, which is made from the
    // context, and && stops at the first that fails.
    ok = ok && context && vlmContextCreateMaterialSystem(context, 0, &info._materialSystem) == VLM_SUCCESS &&
         vlmxCreateContext(info._materialSystem, 1, &info._uberContext) == VLM_SUCCESS;
    graph = NodeGraph::Create();
    ok = ok && graph.BeginTransaction();
    ok = ok && graph.AddNode(Id("material"), ids::NODE_MATERIALEND);
    // The node n0_0 does not exist yet, so this connection waits in `pending` until a later
    // Connect call finds both ends.
    ok = ok && Connect(Name(0, 0), "material", "brevix.glintwork.node.materialend.surface");
    // A binary tree, root first: with 2 layers, n0_0, n1_0 and n1_1 are mix nodes and n2_0 to n2_3
    // are uber surfaces. Node i feeds node i / 2 of the level above, so n2_3 goes to bsdf2 of n1_1
    // and n2_2 to its bsdf1.
    for (int level = 0; level <= layers && ok; ++level)
      for (int i = 0; i < (1 << level) && ok; ++i)
      {
        ok = graph.AddNode(Id(Name(level, i)), level == layers ? ids::NODE_UBER : ids::NODE_MATERIAL_MIX).IsSuccess();
        if (level > 0)
          ok = ok && Connect(Name(level, i), Name(level - 1, i / 2), i % 2 ? "bsdf2" : "bsdf1");
      }
    ok = ok && graph.Commit();
    // The first uber surface, as far from the material's end node as the tree goes.
    edited = Name(layers, 0);
  }
  ~Fixture()
  {
    // Members are destroyed only after this body, when the host has already stopped, so the graph
    // is let go by hand first. The engine objects then go in the reverse order of their creation.
    graph = NodeGraph();
    if (info._uberContext)
      (void)vlmxDeleteContext(info._uberContext);
    if (info._materialSystem)
      (void)vlmObjectDelete(info._materialSystem);
    if (context)
      (void)vlmObjectDelete(context);
    UnregisterGraphNodeTranslators();
    for (const Id& id : templates)
      BuiltinNodesRegistry().Erase(id);
    hostsim::StopHost();
  }
  static String Name(int level, int i) { return "n" + std::to_string(level) + "_" + std::to_string(i); }
  // Connections are made once both nodes exist: the output's node is added after the input's.
  bool Connect(const String& from, const String& to, const String& input)
  {
    // Stored as the output node's name and the full path of the input, such as "n2_0" and
    // "n1_0<bsdf1".
    pending.emplace_back(from, to + "<" + input);
    // Each call retries everything that waits, not just the new pair. True means that no attempted
    // connection failed; some may still be waiting. An entry is dropped once tried, whether or not
    // it succeeded.
    bool all = true;
    for (auto it = pending.begin(); it != pending.end();)
    {
      Result<GraphNode> out = graph.GetNode(it->first + ">result");
      Result<GraphNode> in = graph.GetNode(it->second);
      if (out && in && out.GetValue().IsValid() && in.GetValue().IsValid())
      {
        all = all && out.GetValue().Connect(in.GetValue()).IsSuccess();
        it = pending.erase(it);
      }
      else
        ++it;
    }
    return all;
  }

  bool ok = false;
  std::vector<Id> templates;
  std::vector<std::pair<String, String>> pending;
  vlm_context context = nullptr;
  SceneTranslationInfo info;
  NodeGraph graph;
  String edited;
};

void BM_NodeMaterialFirstTranslation(benchmark::State& state)
{
  Fixture fixture(static_cast<int>(state.range(0)));
  if (!fixture.ok)
  {
    state.SkipWithError("no graph");
    return;
  }
  // A new material per iteration keeps an earlier translation from being reused; its construction
  // and destruction are part of the measured time.
  for (auto _ : state)
  {
    NodeMaterial material(nullptr, fixture.graph);
    if (!material.Initialize() || !material.Update(nullptr, fixture.info))
    {
      state.SkipWithError("translation failed");
      return;
    }
    benchmark::DoNotOptimize(*material.GetSurfaceMaterial());
  }
  // Counts the graph's nodes: 2 layers give 1 + 2 + 4 = 7 tree nodes and the end node, which is 2
  // << 2 = 8.
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * (2 << state.range(0)));
}
BENCHMARK(BM_NodeMaterialFirstTranslation)->Arg(2)->Arg(6)->Unit(benchmark::kMillisecond);

void BM_NodeMaterialPortEdit(benchmark::State& state)
{
  Fixture fixture(static_cast<int>(state.range(0)));
  // Declared after the fixture, so it is destroyed before the contexts it was translated with. The
  // first full translation happens below, outside the timed loop, which leaves only the updates to
  // measure.
  NodeMaterial material(nullptr, fixture.graph);
  if (!fixture.ok || !material.Initialize() || !material.Update(nullptr, fixture.info))
  {
    state.SkipWithError("no graph");
    return;
  }
  Result<GraphNode> port = fixture.graph.GetNode(fixture.edited + "<base.strength");
  Float64 value = 0.5;
  for (auto _ : state)
  {
    // Alternates between 1.0 and 0.5, so every commit really changes the port; setting the same
    // value again could leave the update with nothing to do.
    value = 1.5 - value;
    if (!fixture.graph.BeginTransaction() || !port || !port.GetValue().SetDefaultValue(Data(value)) ||
        !fixture.graph.Commit() || !material.Update(nullptr, fixture.info))
    {
      state.SkipWithError("update failed");
      return;
    }
  }
}
BENCHMARK(BM_NodeMaterialPortEdit)->Arg(2)->Arg(6)->Unit(benchmark::kMicrosecond);

void BM_NoiseTableBytes(benchmark::State& state)
{
  NoiseNBMParameters parameters;
  parameters._type = 13;
  parameters._lacunarity = 2.1f;
  parameters._gain = 0.5f;
  for (auto _ : state)
  {
    // Another seed each time, so no iteration asks for the tables of the one before.
    ++parameters._seed;
    Result<std::vector<std::uint8_t>> bytes = BuildNoiseTableBytes(parameters);
    if (!bytes)
    {
      state.SkipWithError("the noise tables could not be built");
      break;
    }
    benchmark::DoNotOptimize(bytes.GetValue().data());
  }
}
BENCHMARK(BM_NoiseTableBytes)->Unit(benchmark::kMicrosecond);

// The lookup tables of a volume whose density comes from a spline mapper: 512 evaluations of the
// mapper on a copy of the graph, each in a transaction of its own.
void BM_VolumeSplineLookups(benchmark::State& state)
{
  // Used for its host, contexts and registered nodes; the graph under test is a separate one,
  // built below.
  Fixture fixture(0);
  const Id spline("brevix.pattern.node.generator.spline");
  Result<std::vector<NodeDescription>> mapper = ParseNodeDescriptions(
    "node brevix.pattern.node.generator.spline pattern\nin spline string 0 0 0.5 2 1 1\nin input float 0\n"
    "out result float\nend\n",
    "bench");
  const bool registered =
    mapper && BuiltinNodesRegistry().Insert(spline, std::make_shared<const NodeDescription>(mapper.GetValue().front()));
  NodeGraph graph = NodeGraph::Create();
  bool ok = fixture.ok && registered && graph.BeginTransaction() && graph.AddNode(Id("material"), ids::NODE_MATERIALEND) &&
            graph.AddNode(Id("volume"), ids::NODE_VOLUME_HETEROGENOUS) && graph.AddNode(Id("curve"), spline);
  // Gives an empty node when the path is not found.
  auto port = [&](const String& path) {
    Result<GraphNode> p = graph.GetNode(path);
    return p ? p.GetValue() : GraphNode();
  };
  // The curve drives the volume's density, and the volume goes into the end node's volume input.
  // Both connections belong to the transaction opened above and take effect with its Commit.
  ok = ok && port("volume>result").Connect(port("material<brevix.glintwork.node.materialend.volume")) &&
       port("curve>result").Connect(port("volume<density.value")) && graph.Commit();
  NodeMaterial material(nullptr, graph);
  // The volume's translator node is made directly, without Initialize or Update of the material,
  // so the loop times the table building alone. The name given to Init has to be the id that the
  // volume node was added under.
  VlmGraphNodeRef volume = VlmGraphNodeInterface::CreateVlmGraphNodeFromID(ids::NODE_VOLUME_HETEROGENOUS);
  if (!ok || !volume)
  {
    state.SkipWithError("no volume graph");
    return;
  }
  volume->Init("volume");
  for (auto _ : state)
  {
    Result<VolumeLookups> tables = BuildVolumeLookups(&material, volume.get());
    if (!tables)
    {
      state.SkipWithError("no tables");
      break;
    }
    benchmark::DoNotOptimize(tables.GetValue().density.data());
  }
  // One item is one table entry, so the rate reads as lookups per second.
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * VOLUME_LOOKUP_SIZE);
  if (registered)
    BuiltinNodesRegistry().Erase(spline);
}
BENCHMARK(BM_VolumeSplineLookups)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
