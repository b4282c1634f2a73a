// The per-path integrator: one camera path per iteration through a slab of scattering medium
// between two see-through planes in front of a uniform environment.
#include <orvell/world/worldrtpt/tests/SlabScene.h>

#include <benchmark/benchmark.h>

using namespace Orvell;
using namespace pttest;

namespace
{
void tracePathThroughSlab(benchmark::State& state)
{
    UniformEnv env(1.f);
    SlabScene scene(&env, make_float4(0.2f, 0.3f, 0.4f, 0.f), make_float4(0.5f, 0.5f, 0.5f, 0.f));
    Option option;
    option.m_maxRecursion = 8;
    SeededGenerator gen(1);
    PathRay ray{};
    ray.dir = make_float4(0.f, 0.f, 1.f, 0.f);
    ray.tfar = 1000.f;
    ray.mask = kMaskCamera;
    ray.shape = -1;
    ray.primitive = -1;
    for (auto _ : state)
    {
        float4 pixel = make_float4(0.f, 0.f, 0.f, 0.f);
        tracePath(scene, ray, 0.f, option, &gen, pixel, 0);
        benchmark::DoNotOptimize(pixel);
    }
}
BENCHMARK(tracePathThroughSlab);
}  // namespace

BENCHMARK_MAIN();
