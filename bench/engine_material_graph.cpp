// Scene-compile work of the graph material system: the BRDF mask of every material (asked on
// each compile) and saving and loading the node and material lists.
#include <orvell/material/graphmaterialsystem/GraphMaterialSystem.h>
#include <orvell/material/graphmaterialsystem/MaterialParamNames.h>
#include <orvell/material/graphmaterialsystem/ShaderNodes.h>

#include <orvellcommon/serialization/RelinkMap.h>
#include <orvellcommon/serialization/stream/DataStream.h>

#include <benchmark/benchmark.h>

#include <vector>

using namespace Orvell;
using namespace Orvell::gm;

namespace
{
// 'count' materials, each a blend of a glossy and a diffuse closure over a shared texture
// chain of a few value nodes.
GraphMaterialSystem* makeScene(int count)
{
    GraphMaterialSystem* system = new GraphMaterialSystem();
    // Creation and registration belong together: a node that is only wired up would not be in the
    // system's own node list.
    auto node = [&](u32 type) {
        ShaderNodeBase* n = createShaderNode(type);
        system->addNode(n);
        return n;
    };
    for (int i = 0; i < count; ++i)
    {
        ShaderNodeBase* lookup = node(NODE_INPUT_LOOKUP);
        ShaderNodeBase* checker = node(NODE_CHECKER_TEXTURE);
        ShaderNodeBase* arithmetic = node(NODE_ARITHMETIC);
        ShaderNodeBase* glossy = node(NODE_CLOSURE_MICROFACET);
        ShaderNodeBase* diffuse = node(NODE_CLOSURE_DIFFUSE);
        ShaderNodeBase* blend = node(NODE_BLEND_CLOSURE);
        checker->setInput(3, lookup);
        // The checker feeds both this node and the diffuse closure, while this node feeds both the
        // glossy closure and the blend weight. A walk from the root therefore reaches the same
        // nodes by several paths.
        arithmetic->setInput(0, checker);
        arithmetic->setOp(OP_MUL);
        glossy->setInput(0, arithmetic);
        diffuse->setInput(0, checker);
        blend->setInput(0, arithmetic);
        blend->setInput(1, glossy);
        blend->setInput(2, diffuse);
        GraphMaterialDesc* desc = new GraphMaterialDesc();
        // The blend is the root; the other five nodes of the material are reached from it through
        // inputs.
        desc->m_surfaceShader = blend;
        system->addMaterial(desc);
    }
    return system;
}
}  // namespace

static void BM_SceneBrdfTypes(benchmark::State& state)
{
    // The same system answers each query, and building it stays outside the timed loop.
    GraphMaterialSystem* system = makeScene(int(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(system->getSceneBrdfTypes(true));
    state.SetItemsProcessed(state.iterations() * state.range(0));
    system->release();
}
BENCHMARK(BM_SceneBrdfTypes)->Arg(1000);

static void BM_MaterialStreamRoundTrip(benchmark::State& state)
{
    GraphMaterialSystem* system = makeScene(int(state.range(0)));
    for (auto _ : state)
    {
        // Declared before the reading stream, so it outlives that stream and the pointer from
        // getData() stays valid during the read.
        DataStream out;
        system->write(&out);
        GraphMaterialSystem* loaded = new GraphMaterialSystem();
        RelinkMap map;
        DataStream in(out.getData(), out.getSize());
        loaded->readMaterials(&in, map, 12);
        // Relinking needs the map that was passed to readMaterials, so it has to come after the
        // read and use the same object.
        loaded->relink(map);
        benchmark::DoNotOptimize(loaded->getNumNodes());
        // Released inside the timed loop: an iteration covers write, read, relink and the teardown
        // of the loaded copy. Without it, each round would leave another 6000 nodes behind at the
        // argument 1000.
        loaded->release();
    }
    // Counts materials, not nodes; each material brings six nodes.
    state.SetItemsProcessed(state.iterations() * state.range(0));
    system->release();
}
BENCHMARK(BM_MaterialStreamRoundTrip)->Arg(1000);

BENCHMARK_MAIN();
