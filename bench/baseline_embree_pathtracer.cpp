// Baseline for the render benchmark: the plain path tracer of BaselinePathTracer.h rendering the
// sample program's Cornell box at 512x512 pixels, 64 samples per pixel, paths of at most five
// bounces, on one thread per hardware thread. It prints wall time, process CPU time and samples per
// CPU-second the way render_cornellbox does, and the image mean, which must agree with the engine's
// within noise. The scene build is left out of the timing. render_cornellbox runs the same renderer
// beside the engine and prints the ratio.
//
//   baseline_embree_pathtracer [--bounces=N] [Google Benchmark options]
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "BaselinePathTracer.h"

namespace {

int g_maxBounces = 5;

void BM_BaselineCornellBox512x512x64spp(benchmark::State& state)
{
    baseline::RunBaselineBenchmark(state, g_maxBounces, 64);
}

BENCHMARK(BM_BaselineCornellBox512x512x64spp)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime();

}  // namespace

int main(int argc, char** argv)
{
    // --bounces=N renders paths of at most N bounces; the other options go to Google Benchmark.
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--bounces=", 10) == 0) {
            char* end = nullptr;
            const long n = std::strtol(argv[i] + 10, &end, 10);
            if (end == argv[i] + 10 || *end != '\0' || n < 0 || n > 64) {
                std::fprintf(stderr, "--bounces takes a count from 0 to 64, not '%s'\n", argv[i] + 10);
                return 1;
            }
            g_maxBounces = int(n);
        } else {
            argv[kept++] = argv[i];
        }
    }
    argc = kept;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
