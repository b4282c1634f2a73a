// Render benchmark: the Cornell box of the sample program, rendered through the public C interface
// with the engine plug-in, 512x512 pixels, 64 samples per pixel, paths of at most five bounces, on
// the CPU path and on the OpenCL path (the first OpenCL device), and by the plain path tracer of
// BaselinePathTracer.h in this process as the yardstick. Prints for each wall time, process CPU
// time (every engine thread and the OpenCL runtime's), samples per CPU-second and the image mean,
// then the ratios of the samples per CPU-second: CPU path / baseline, OpenCL path / CPU path. The
// first render call (scene compile and kernel set-up) is left out of the timing and shown apart.
// Running all three in one process keeps the ratios fair on a machine whose load changes.
// Then two CPU-path renders at once: two contexts (two engine states) render the same box side by
// side on two threads, as a host's viewport and final render do; printed is the wall time of both
// against that of the single CPU-path render.
//
//   render_cornellbox [--engine=PATH] [--device=baseline|cpu|opencl|cpu-twice] [--samples=N]
//                     [--bounces=N] [--rounds=N] [Google Benchmark options]
//
// --device runs one renderer only (cpu-twice: the single CPU-path render and the two at once);
// without it all run. --samples=N renders N samples per
// pixel instead of 64 (quicker comparisons). --bounces=N limits the paths to N bounces instead of
// five: --bounces=1 is the one-bounce benchmark to profile (camera rays, hit, shading, one light
// sample with its shadow ray, the continuation's hit), e.g.
//   perf record -g render_cornellbox --device=cpu --bounces=1
// --rounds=N runs the renderers N times in turn (baseline, CPU path, OpenCL path, then again) and
// prints each round's ratios and their medians: on a machine whose load drifts, the renderers of
// one round meet about the same load, which single runs one after the other do not.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "BaselinePathTracer.h"
#include "CornellBox.h"
#include "CornellBoxSession.h"

namespace {

constexpr vlm_uint kSize = 512;
int g_samplesPerPixel = 64;
// Paths of at most this many bounces (--bounces=N).
vlm_uint g_maxBounces = 5;

std::string g_enginePath = LUMETRA_ENGINE_PLUGIN;

// Rounds of all renderers in turn (--rounds=N).
int g_rounds = 1;

// The render paths, with the creation flag that selects each.
struct Device {
    const char* name;
    vlm_uint flags;
    // Samples per CPU-second and wall seconds of each round, 0 where it did not run or failed.
    std::vector<double> samplesPerCpuSecond;
    std::vector<double> wallSeconds;
};
Device g_devices[] = {{"cpu", VLM_CREATION_FLAGS_ENABLE_CPU, {}, {}},
                      {"opencl", VLM_CREATION_FLAGS_ENABLE_GPU0, {}, {}}};
// Wall seconds of the two CPU-path renders at once in each round, 0 where they did not run.
std::vector<double> g_twiceWallSeconds;
// The baseline's figure of each round, 0 where it did not run.
std::vector<double> g_baselineSamplesPerCpuSecond;

double Seconds(clockid_t clock)
{
    timespec t{};
    clock_gettime(clock, &t);
    return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

std::string Failure(const char* what, vlm_int status, vlm_context context)
{
    return CornellBoxFailure(what, status, context);
}

// The mean of the accumulated colour (each pixel divided by its sample count), for comparison with
// the baseline's image.
void PrintImageMean(vlm_framebuffer colour)
{
    size_t bytes = 0;
    if (vlmFrameBufferGetInfo(colour, VLM_FRAMEBUFFER_DATA, 0, nullptr, &bytes) != VLM_SUCCESS ||
        bytes != size_t(kSize) * kSize * 4 * sizeof(float))
        return;
    std::vector<float> pixels(bytes / sizeof(float));
    if (vlmFrameBufferGetInfo(colour, VLM_FRAMEBUFFER_DATA, bytes, pixels.data(), nullptr) != VLM_SUCCESS)
        return;
    double sum[3] = {0, 0, 0};
    for (size_t i = 0; i < pixels.size(); i += 4)
        if (pixels[i + 3] > 0.f)
            for (int c = 0; c < 3; ++c)
                sum[c] += pixels[i + c] / pixels[i + 3];
    const double count = double(kSize) * kSize;
    std::printf("image: mean %.4f %.4f %.4f\n", sum[0] / count, sum[1] / count, sum[2] / count);
}

// The context, scene and frame buffer of one benchmark run, one pass per render call.
struct Session : CornellBoxSession {
    std::string open(vlm_uint flags)
    {
        const std::string error = CornellBoxSession::open(g_enginePath, flags, kSize);
        if (!error.empty())
            return error;
        vlm_int status = VLM_SUCCESS;
        if ((status = vlmContextSetParameter1u(context, "iterations", 1)) != VLM_SUCCESS ||
            (status = vlmContextSetParameter1u(context, "maxRecursion", g_maxBounces)) != VLM_SUCCESS)
            return Failure("render set-up", status, context);
        return {};
    }
};

// The samples of one image, one render call each: VLM_SUCCESS or the first failure.
vlm_int RenderImage(vlm_context context)
{
    for (int i = 0; i < g_samplesPerPixel; ++i) {
        const vlm_int status = vlmContextRender(context);
        if (status != VLM_SUCCESS)
            return status;
    }
    return VLM_SUCCESS;
}

// Opens the sessions with `flags`, then makes the first render call of each (scene compile and
// kernel set-up), which the timing leaves out: empty, or the first failure. `firstRender` gets the
// wall seconds of those first calls.
std::string StartSessions(Session* sessions, int count, vlm_uint flags, double* firstRender)
{
    for (int i = 0; i < count; ++i) {
        const std::string error = sessions[i].open(flags);
        if (!error.empty())
            return error;
    }
    const double start = Seconds(CLOCK_MONOTONIC);
    for (int i = 0; i < count; ++i) {
        const vlm_int status = vlmContextRender(sessions[i].context);
        if (status != VLM_SUCCESS)
            return Failure("vlmContextRender", status, sessions[i].context);
    }
    *firstRender = Seconds(CLOCK_MONOTONIC) - start;
    return {};
}

// A benchmark that could not start: reported with `error`, its iterations run through empty.
void Skip(benchmark::State& state, const std::string& error)
{
    state.SkipWithError(error.c_str());
    for (auto _ : state) {
    }
}

// Runs the benchmark's iterations: each clears the sessions' colour buffers and renders one image on
// every session at once, the first on this thread and each other on a thread of its own. Adds up
// their wall and process CPU seconds; a failure is reported and ends the run.
void TimeRenders(benchmark::State& state, Session* sessions, int count, double* wall, double* cpu)
{
    for (auto _ : state) {
        for (int i = 0; i < count; ++i)
            vlmFrameBufferClear(sessions[i].colour);
        std::vector<vlm_int> statuses(size_t(count), VLM_SUCCESS);
        std::vector<std::thread> others;
        others.reserve(size_t(count));
        const double wallStart = Seconds(CLOCK_MONOTONIC);
        const double cpuStart = Seconds(CLOCK_PROCESS_CPUTIME_ID);
        for (int i = 1; i < count; ++i)
            others.emplace_back([&statuses, sessions, i] { statuses[size_t(i)] = RenderImage(sessions[i].context); });
        statuses[0] = RenderImage(sessions[0].context);
        for (std::thread& other : others)
            other.join();
        *wall += Seconds(CLOCK_MONOTONIC) - wallStart;
        *cpu += Seconds(CLOCK_PROCESS_CPUTIME_ID) - cpuStart;
        for (int i = 0; i < count; ++i)
            if (statuses[size_t(i)] != VLM_SUCCESS && !state.error_occurred())
                state.SkipWithError(Failure("vlmContextRender", statuses[size_t(i)], sessions[i].context).c_str());
        if (state.error_occurred())
            break;
    }
}

// The counters of a timed run of `samples` samples in all.
void SetRenderCounters(benchmark::State& state, double wall, double cpu, double samples)
{
    state.counters["wall_s"] = wall;
    state.counters["cpu_s"] = cpu;
    state.counters["samples_per_cpu_s"] = cpu > 0 ? samples / cpu : 0.0;
    state.counters["samples_per_s"] = wall > 0 ? samples / wall : 0.0;
}

void BM_CornellBox512x512(benchmark::State& state, Device* device, int round)
{
    Session session;
    double firstRender = 0;
    const std::string error = StartSessions(&session, 1, device->flags, &firstRender);
    if (!error.empty())
        return Skip(state, error);

    double wall = 0, cpu = 0;
    TimeRenders(state, &session, 1, &wall, &cpu);
    const double samples = double(kSize) * kSize * g_samplesPerPixel * double(state.iterations());
    PrintImageMean(session.colour);
    SetRenderCounters(state, wall, cpu, samples);
    if (!state.error_occurred()) {
        device->samplesPerCpuSecond[size_t(round)] = cpu > 0 ? samples / cpu : 0.0;
        device->wallSeconds[size_t(round)] = wall / double(state.iterations());
    }
    state.counters["first_render_s"] = firstRender;
}

// Two CPU-path renders at once, each on a context of its own, one on a second thread; the first
// render call of each is left out as in the single run.
void BM_TwoCpuRendersAtOnce(benchmark::State& state, int round)
{
    Session sessions[2];
    double firstRenders = 0;
    const std::string error = StartSessions(sessions, 2, VLM_CREATION_FLAGS_ENABLE_CPU, &firstRenders);
    if (!error.empty())
        return Skip(state, error);

    double wall = 0, cpu = 0;
    TimeRenders(state, sessions, 2, &wall, &cpu);
    PrintImageMean(sessions[1].colour);
    const double samples = 2.0 * double(kSize) * kSize * g_samplesPerPixel * double(state.iterations());
    SetRenderCounters(state, wall, cpu, samples);
    if (!state.error_occurred())
        g_twiceWallSeconds[size_t(round)] = wall / double(state.iterations());
}

// The baseline path tracer on one thread per hardware thread; the scene build is left out.
void BM_BaselineCornellBox(benchmark::State& state, int round)
{
    g_baselineSamplesPerCpuSecond[size_t(round)] =
        baseline::RunBaselineBenchmark(state, int(g_maxBounces), g_samplesPerPixel);
}

// The benchmark's name: renderer, samples per pixel and bounces (and the round of several).
std::string Name(const char* renderer, int round)
{
    std::string name = std::string("BM_CornellBox512x512/") + renderer + "/spp:" + std::to_string(g_samplesPerPixel) +
                       "/bounces:" + std::to_string(g_maxBounces);
    if (g_rounds > 1)
        name += "/round:" + std::to_string(round + 1);
    return name;
}

// Registers every round's renderers in the order they run.
void RegisterBenchmarks(const char* only)
{
    static_assert(kSize == baseline::kSize, "the baseline renders the benchmark's image size");
    g_baselineSamplesPerCpuSecond.assign(size_t(g_rounds), 0.0);
    g_twiceWallSeconds.assign(size_t(g_rounds), 0.0);
    for (Device& device : g_devices) {
        device.samplesPerCpuSecond.assign(size_t(g_rounds), 0.0);
        device.wallSeconds.assign(size_t(g_rounds), 0.0);
    }
    const bool twice = only == nullptr || std::strcmp(only, "cpu-twice") == 0;
    for (int round = 0; round < g_rounds; ++round) {
        if (only == nullptr || std::strcmp(only, "baseline") == 0)
            benchmark::RegisterBenchmark(Name("baseline", round).c_str(), BM_BaselineCornellBox, round)
                ->Iterations(1)
                ->Unit(benchmark::kSecond)
                ->UseRealTime()
                ->MeasureProcessCPUTime();
        for (Device& device : g_devices) {
            // The two renders at once are set beside the single CPU-path render of their round.
            const bool single = twice && device.flags == VLM_CREATION_FLAGS_ENABLE_CPU;
            if (only != nullptr && std::strcmp(only, device.name) != 0 && !single)
                continue;
            benchmark::RegisterBenchmark(Name(device.name, round).c_str(), BM_CornellBox512x512, &device, round)
                ->Iterations(1)
                ->Unit(benchmark::kSecond)
                ->UseRealTime()
                ->MeasureProcessCPUTime();
        }
        if (twice)
            benchmark::RegisterBenchmark(Name("cpu-twice", round).c_str(), BM_TwoCpuRendersAtOnce, round)
                ->Iterations(1)
                ->Unit(benchmark::kSecond)
                ->UseRealTime()
                ->MeasureProcessCPUTime();
    }
}

// The median of the positive figures, 0 without any.
double Median(std::vector<double> figures)
{
    figures.erase(std::remove_if(figures.begin(), figures.end(), [](double f) { return !(f > 0); }), figures.end());
    if (figures.empty())
        return 0;
    std::sort(figures.begin(), figures.end());
    const size_t n = figures.size();
    return n % 2 == 1 ? figures[n / 2] : 0.5 * (figures[n / 2 - 1] + figures[n / 2]);
}

// The ratio of each round where both figures are there.
std::vector<double> Ratios(const std::vector<double>& numerator, const std::vector<double>& denominator)
{
    std::vector<double> ratios(numerator.size(), 0.0);
    for (size_t i = 0; i < numerator.size(); ++i)
        if (numerator[i] > 0 && denominator[i] > 0)
            ratios[i] = numerator[i] / denominator[i];
    return ratios;
}

// The figures and ratios of one round, or (label "median of N rounds") their medians.
void PrintFigures(const std::string& label, double base, double cpuPath, double openclPath, double cpuRatio,
                  double openclRatio, double openclBaseRatio)
{
    std::printf("%ssamples per CPU-second: baseline %.4g, CPU path %.4g, OpenCL path %.4g\n", label.c_str(), base,
                cpuPath, openclPath);
    if (cpuRatio > 0)
        std::printf("%sCPU path / baseline %.3f\n", label.c_str(), cpuRatio);
    if (openclRatio > 0)
        std::printf("%sOpenCL path / CPU path %.3f\n", label.c_str(), openclRatio);
    if (openclBaseRatio > 0)
        std::printf("%sOpenCL path / baseline %.3f\n", label.c_str(), openclBaseRatio);
}

// A count from lo to hi given to an option; anything else is reported.
bool ParseCount(const char* option, const char* text, long lo, long hi, long* count)
{
    char* end = nullptr;
    *count = std::strtol(text, &end, 10);
    if (end != text && *end == '\0' && *count >= lo && *count <= hi)
        return true;
    std::fprintf(stderr, "render_cornellbox: %s takes a count from %ld to %ld, not '%s'\n", option, lo, hi, text);
    return false;
}

}  // namespace

int main(int argc, char** argv)
{
    // --engine=PATH names another engine plug-in, --device=NAME runs one path; the other options
    // go to Google Benchmark.
    const char* only = nullptr;
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--engine=", 9) == 0) {
            g_enginePath = argv[i] + 9;
        } else if (std::strncmp(argv[i], "--device=", 9) == 0) {
            only = argv[i] + 9;
            if (std::strcmp(only, "baseline") != 0 && std::strcmp(only, "cpu") != 0 &&
                std::strcmp(only, "opencl") != 0 && std::strcmp(only, "cpu-twice") != 0) {
                std::fprintf(stderr, "render_cornellbox: bad device '%s' (baseline, cpu, opencl or cpu-twice)\n",
                             only);
                return 2;
            }
        } else if (std::strncmp(argv[i], "--bounces=", 10) == 0) {
            long n = 0;
            if (!ParseCount("--bounces", argv[i] + 10, 0, 64, &n))
                return 2;
            g_maxBounces = vlm_uint(n);
        } else if (std::strncmp(argv[i], "--samples=", 10) == 0) {
            long n = 0;
            if (!ParseCount("--samples", argv[i] + 10, 1, 4096, &n))
                return 2;
            g_samplesPerPixel = int(n);
        } else if (std::strncmp(argv[i], "--rounds=", 9) == 0) {
            long n = 0;
            if (!ParseCount("--rounds", argv[i] + 9, 1, 99, &n))
                return 2;
            g_rounds = int(n);
        } else {
            argv[kept++] = argv[i];
        }
    }
    argc = kept;
    // Before the plug-in is loaded: its kernel binaries go to this build tree, not the user's cache.
    setenv("XDG_CACHE_HOME", LUMETRA_BENCH_USER_CACHE, 1);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RegisterBenchmarks(only);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    const std::vector<double>& base = g_baselineSamplesPerCpuSecond;
    const std::vector<double>& cpuPath = g_devices[0].samplesPerCpuSecond;
    const std::vector<double>& openclPath = g_devices[1].samplesPerCpuSecond;
    const std::vector<double> cpuRatio = Ratios(cpuPath, base);
    const std::vector<double> openclRatio = Ratios(openclPath, cpuPath);
    const std::vector<double> openclBaseRatio = Ratios(openclPath, base);
    for (size_t i = 0; i < size_t(g_rounds); ++i)
        PrintFigures(g_rounds > 1 ? "round " + std::to_string(i + 1) + ": " : std::string(), base[i], cpuPath[i],
                     openclPath[i], cpuRatio[i], openclRatio[i], openclBaseRatio[i]);
    // Each ratio's median is of the rounds' ratios, not a ratio of the medians.
    if (g_rounds > 1)
        PrintFigures("median of " + std::to_string(g_rounds) + " rounds: ", Median(base), Median(cpuPath),
                     Median(openclPath), Median(cpuRatio), Median(openclRatio), Median(openclBaseRatio));
    // Two renders at once on processors of their own take about the time of one.
    const std::vector<double>& oneWall = g_devices[0].wallSeconds;
    const std::vector<double> twiceRatio = Ratios(g_twiceWallSeconds, oneWall);
    for (size_t i = 0; i < size_t(g_rounds); ++i)
        if (twiceRatio[i] > 0)
            std::printf("%stwo CPU-path renders at once: wall %.2f s against %.2f s for one (%.2f)\n",
                        g_rounds > 1 ? ("round " + std::to_string(i + 1) + ": ").c_str() : "", g_twiceWallSeconds[i],
                        oneWall[i], twiceRatio[i]);
    if (g_rounds > 1 && Median(twiceRatio) > 0)
        std::printf("median of %d rounds: two CPU-path renders at once / one %.2f\n", g_rounds, Median(twiceRatio));
    return 0;
}
