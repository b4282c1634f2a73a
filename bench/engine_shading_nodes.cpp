// Host node functions per shading point: colour ramps over their knot search and every
// interpolation, the gradient shader over its 2D and 3D types, the cellular texture, and the UV
// placement, reprojection and projection chain, as host material evaluation calls them.
#include <orvell/ClKernels/host/ShadingKernels.h>

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

using namespace Orvell;
namespace sh = Orvell::cl::shading;

namespace
{
// A gradient-shader buffer of nine knots (one per interpolation type), without turbulence.
std::vector<float> shaderBuffer(int type)
{
    // Value initialisation zeroes every parameter that is not assigned below.
    sh::GradientShaderParameters p{};
    // The knots follow the parameter block directly, so this byte offset has to match the
    // destination of the knot copies at the end of the loop.
    p._offsetToKnots = int(sizeof(p));
    p._knotMaxColor = 1.f;
    p._knotsCount = 9;
    p._gradientShaderType = type;
    p._endX = 1.f;
    p._endY = 2.f;
    p._radius = 2.f;
    // Sine 0.5 and cosine 0.8660254 belong to the same angle, 30 degrees; changing one requires
    // changing the other.
    p._sinAngle = 0.5f;
    p._cosAngle = 0.8660254f;
    // The size is worked out in bytes and divided by 4 because the buffer is a vector of floats.
    // The structs are copied in with memcpy, so integer fields keep their bits instead of being
    // converted to float.
    std::vector<float> words((sizeof(p) + 9 * sizeof(sh::GradientKnot)) / 4, 0.f);
    std::memcpy(words.data(), &p, sizeof(p));
    for (int i = 0; i < 9; i++)
    {
        sh::GradientKnot k{};
        k._colorR = 0.1f * float(i);
        k._colorG = 1.f - 0.1f * float(i);
        k._colorB = 0.5f;
        k._colorA = 1.f;
        // Positions rise from 0 to 1 in steps of 0.125, so the knot with i = 4 sits at 0.5 and the
        // last one exactly at 1.
        k._pos = float(i) / 8.f;
        k._bias = 0.4f;
        k._interpolationType = i;
        std::memcpy(reinterpret_cast<char*>(words.data()) + sizeof(p) + size_t(i) * sizeof(k), &k, sizeof(k));
    }
    return words;
}
}  // namespace

static void BM_GradientShader(benchmark::State& state)
{
    std::vector<float> words = shaderBuffer(int(state.range(0)));
    // The second header component carries the buffer length in bytes, hence the factor of 4 on the
    // word count.
    const int4 header = make_int4(0, int(words.size() * 4), 0, 0);
    float u = 0.f;
    for (auto _ : state)
    {
        // The step gives about 73 different positions per pass over the unit interval, and the
        // subtraction brings u back once it exceeds 1.
        u += 0.0137f;
        if (u > 1.f)
            u -= 1.f;
        const float4 r = sh::EvaluateGradient(0, float4(u, 1.f - u, 0.f, 0.f), float4(u, 0.5f, 0.25f, 0.f), nullptr,
                                              nullptr, words.data(), &header);
        benchmark::DoNotOptimize(r);
    }
    state.SetItemsProcessed(state.iterations());
}
// DenseRange includes both ends, so this registers eleven runs, each passing its argument on as
// the gradient type.
BENCHMARK(BM_GradientShader)->DenseRange(2000, 2010);

static void BM_VoronoiTexture(benchmark::State& state)
{
    float u = 0.f;
    for (auto _ : state)
    {
        u += 0.0137f;
        const float4 r = sh::voronoi(float2{u, 0.37f * u}, 0.95f, 20.f);
        benchmark::DoNotOptimize(r);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_VoronoiTexture);

// Each stage takes its coordinates from the one before, so keeping only the final projection alive
// keeps the whole chain alive. One item is a pass through all four calls.
static void BM_PlacementReprojectProject(benchmark::State& state)
{
    float u = 0.f;
    for (auto _ : state)
    {
        u += 0.0137f;
        float4 uv = sh::BrevixPlacement2D(float4(u, 0.5f, 0.f, 0.f), 0.3f, float4(0.f, 0.f, 2.f, 3.f),
                                          float4(0.5f, 0.5f, 2.f, 2.f), float4(0.1f, 0.2f, 1.5f, 1.5f));
        uv = sh::BrevixPlacement3D(uv, float4(0.f), float4(0.1f, 0.2f, 0.3f, 0.f), float4(1.f), float4(0.f),
                                   float4(0.f, 1.f, 2.f, 1.f));
        // The last argument steps through the values 0 to 5 as u grows: u = 0.25 gives 2, and u =
        // 0.73 gives 7 % 6 = 1. It changes about every seven iterations.
        const float2 r = sh::BrevixReproject(float2{uv.x, uv.y}, float4(1.f, 1.f, 0.f, 5.f), float4(0.2f, 0.f, 2.f, 0.f),
                                             float(int(u * 10.f) % 6));
        const float4 p = sh::SphericalProjection(float4(0.f, 0.f, 1.f, 1.f), float4(r.x, r.y, 0.5f, 0.f));
        benchmark::DoNotOptimize(p);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PlacementReprojectProject);

BENCHMARK_MAIN();
