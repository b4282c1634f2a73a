// Host shading functions per shading point: the arithmetic node over all its operations, the
// blend-shader chain over all blend modes, and 3D lattice noise, as host material evaluation
// calls them.
#include <orvell/ClKernels/host/ShadingKernels.h>

#include <benchmark/benchmark.h>

using namespace Orvell;
namespace sh = Orvell::cl::shading;

// Every operation runs once per iteration on the same four inputs, and the results are added up so
// that DoNotOptimize on the sum keeps all the calls alive.
static void BM_ArithmeticNodeAllOps(benchmark::State& state)
{
    const float4 c0(0.3f, -1.2f, 2.5f, 0.7f), c1(1.5f, 0.25f, -0.5f, 2.f), c2(2.f, 1.f, 0.5f, 0.f),
        c3(0.1f, 0.2f, 0.3f, 0.4f);
    for (auto _ : state)
    {
        float4 sum(0.f);
        // OP_MIX is treated as the last operation, so the loop runs from 0 up to and including it.
        // The item count below repeats the same bound, and the two must change together for the
        // rate to stay per operation.
        for (unsigned op = 0; op < (sh::OP_MIX + 1); op++)
            sum += sh::ComputeArithmeticNode(c0, c1, c2, c3, op);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * (sh::OP_MIX + 1));
}
BENCHMARK(BM_ArithmeticNodeAllOps);

static void BM_BlendShaderAllModes(benchmark::State& state)
{
    const float4 background(0.2f, 0.5f, 0.8f, 0.9f), foreground(0.6f, 0.3f, 0.9f, 0.7f);
    const int4 mask{-1, -1, -1, 0};
    for (auto _ : state)
    {
        float4 sum(0.f);
        for (int mode = 0; mode < 36; mode++)
        {
            // The three steps depend on their order: the blend result is masked against the
            // background, and the alpha step then rewrites that masked colour in place through the
            // pointer.
            float4 r = sh::BlendRGBA(background, foreground, mode);
            r = sh::ApplyMask(background, r, 0.8f, mask);
            sh::BlendHandleAlpha(&r, background.w, foreground.w, sh::BREVIX_BLEND_ALPHA_MODE_COMPOSITING, 0.8f);
            sum += r;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * 36);
}
BENCHMARK(BM_BlendShaderAllModes);

static void BM_LatticeNoise3d(benchmark::State& state)
{
    // Moving the point each iteration avoids timing one fixed lattice cell; x crosses a unit
    // interval in about 77 steps.
    float x = 0.f;
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(sh::ugnoise3d(float4(x, 0.37f * x, 1.3f - 0.11f * x, 0.f)));
        x += 0.013f;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LatticeNoise3d);

BENCHMARK_MAIN();
