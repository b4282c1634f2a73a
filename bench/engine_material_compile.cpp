// Material compile of a scene: every graph material into the shared instruction program and the
// per-material records, with folding, simplification and stack estimates.
#include <orvell/material/graphmaterialsystem/GraphMaterialSystem.h>
#include <orvell/material/graphmaterialsystem/MaterialParamNames.h>
#include <orvell/material/graphmaterialsystem/NodeEvaluation.h>
#include <orvell/material/graphmaterialsystem/ShaderNodes.h>

#include <benchmark/benchmark.h>

using namespace Orvell;
using namespace Orvell::gm;

namespace
{
// 'count' materials: a blend of a glossy and a diffuse closure; the weight is a computed value,
// the colours mix a checker with a constant expression that folds.
GraphMaterialSystem* makeScene(int count)
{
    // The caller gets the only pointer to the system and ends its life with release().
    GraphMaterialSystem* system = new GraphMaterialSystem();
    // Creates a node and adds it to the system in one step, so wiring can start from the returned
    // pointer.
    auto node = [&](u32 type) {
        ShaderNodeBase* n = createShaderNode(type);
        system->addNode(n);
        return n;
    };
    for (int i = 0; i < count; ++i)
    {
        ShaderNodeBase* lookup = node(NODE_INPUT_LOOKUP);
        ShaderNodeBase* checker = node(NODE_CHECKER_TEXTURE);
        ShaderNodeBase* a = node(NODE_CONSTANT_TEXTURE);
        // The value cycles through 0, 0.25, 0.5 and 0.75 with i. Times the 0.5 of b, material 3
        // folds to 0.75 * 0.5 = 0.375.
        a->setFloat4(float4(0.25f * float(i % 4)));
        ShaderNodeBase* b = node(NODE_CONSTANT_TEXTURE);
        b->setFloat4(float4(0.5f));
        ShaderNodeBase* folded = node(NODE_ARITHMETIC);
        folded->setOp(OP_MUL);
        folded->setInput(0, a);
        folded->setInput(1, b);
        // One operand depends on the lookup through the checker, so the sum cannot fold as a
        // whole; its constant half can.
        ShaderNodeBase* colour = node(NODE_ARITHMETIC);
        colour->setOp(OP_ADD);
        colour->setInput(0, checker);
        colour->setInput(1, folded);
        ShaderNodeBase* weight = node(NODE_ARITHMETIC);
        weight->setOp(OP_SIN);
        weight->setInput(0, lookup);
        // The lookup now feeds both the weight's sine and the checker, so the graph has a shared
        // node and is not a plain tree.
        checker->setInput(3, lookup);
        ShaderNodeBase* glossy = node(NODE_CLOSURE_MICROFACET);
        ShaderNodeBase* diffuse = node(NODE_CLOSURE_DIFFUSE);
        // Both closures take the same colour node, which gives the compile a second shared
        // subgraph.
        glossy->setInput(0, colour);
        diffuse->setInput(0, colour);
        ShaderNodeBase* blend = node(NODE_BLEND_CLOSURE);
        // Slot 0 holds the blend weight; slots 1 and 2 hold the two closures.
        blend->setInput(0, weight);
        blend->setInput(1, glossy);
        blend->setInput(2, diffuse);
        GraphMaterialDesc* desc = new GraphMaterialDesc();
        desc->m_surfaceShader = blend;
        system->addMaterial(desc);
    }
    return system;
}
}  // namespace

static void BM_MaterialCompile(benchmark::State& state)
{
    // Built once, outside the loop, so that the timing covers compile() and not the creation of
    // nodes.
    GraphMaterialSystem* system = makeScene(int(state.range(0)));
    DataBufferList buffers;
    for (auto _ : state)
    {
        // Fresh outputs for each iteration, so a compile never appends to the previous result;
        // their construction and destruction count in the time.
        MaterialProgram program;
        MaterialDescCmpArray descs;
        bool emissiveVolume = false;
        s32 status = 0;
        system->compile(nullptr, buffers, program, descs, &emissiveVolume, &status);
        benchmark::DoNotOptimize(program.getSize());
    }
    // An item is one material, so the reported rate is materials per second.
    state.SetItemsProcessed(state.iterations() * state.range(0));
    system->release();
}
BENCHMARK(BM_MaterialCompile)->Arg(1000);

// Folds a two-level constant expression: the sum is 0.5 + 2 = 2.5, and the power takes it as base
// with b as exponent, 2.5^2 = 6.25. The value 2 serves both nodes.
static void BM_FoldConstant(benchmark::State& state)
{
    ConstantTexture a(float4(0.5f)), b(float4(2.f));
    Arithmetic add;
    add.setOp(OP_ADD);
    add.setInput(0, &a);
    add.setInput(1, &b);
    Arithmetic pow;
    pow.setOp(OP_POW);
    pow.setInput(0, &add);
    pow.setInput(1, &b);
    for (auto _ : state)
    {
        float4 v;
        // Both the return value and the output v are kept alive, so the compiler cannot drop
        // either part of the work.
        benchmark::DoNotOptimize(foldConstant(&pow, v));
        benchmark::DoNotOptimize(v);
    }
}
BENCHMARK(BM_FoldConstant);

BENCHMARK_MAIN();
