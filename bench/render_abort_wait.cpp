// The wait after an abort: the sample program's Cornell box (256x256 by default) rendered through
// the public C interface with the engine plug-in, one render call of endless passes on a second
// thread, aborted from the first after a delay drawn between --after-ms=LO-HI (default 20-60).
// Per run it takes the time from the abort request to the render call's return, then the resolve
// and read of the colour frame buffer that follow, then a render of one pass; and it prints for
// each its median, 99th percentile and maximum over the runs, beside the median time of a render
// of one pass, of a pass within a call of 16 and of a resolve and read after one pass, measured
// first.
//
//   render_abort_wait [--device=cpu|opencl|opencl2|all] [--runs=N] [--after-ms=LO-HI]
//                     [--size=N] [--bounces=N] [--engine=PATH]
//
// opencl2 renders on two OpenCL devices: with PoCL the process needs two of them, so that unless
// POCL_DEVICES is set the program sets it to "pthread pthread" before the runtime loads, for every
// path of the run (the one-device OpenCL path then uses the first of the two). --bounces=N sets the
// paths' length (the context's default when not given).
#include <Vlm/VelkorLumetra.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "CornellBoxSession.h"

namespace {

std::string g_enginePath = LUMETRA_ENGINE_PLUGIN;
vlm_uint g_size = 256;
int g_runs = 20;
int g_afterLo = 20;
int g_afterHi = 60;
int g_bounces = -1;

double Ms()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return 1e3 * double(t.tv_sec) + 1e-6 * double(t.tv_nsec);
}

struct Stats {
    double median = 0, p99 = 0, max = 0;
};

Stats StatsOf(std::vector<double> v)
{
    Stats s;
    if (v.empty())
        return s;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    s.median = n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
    // Nearest rank.
    const size_t rank = std::min(n - 1, size_t(std::ceil(0.99 * double(n))) - 1);
    s.p99 = v[rank];
    s.max = v.back();
    return s;
}

std::string Failure(const char* what, vlm_int status, vlm_context context)
{
    return CornellBoxFailure(what, status, context);
}

// The context, the box and the colour frame buffer with its resolve target and read-back storage.
struct Session : CornellBoxSession {
    vlm_framebuffer resolved = nullptr;
    std::vector<float> pixels;

    ~Session()
    {
        if (resolved)
            vlmObjectDelete(resolved);
    }

    std::string open(vlm_uint flags)
    {
        const std::string error = CornellBoxSession::open(g_enginePath, flags, g_size);
        if (!error.empty())
            return error;
        const vlm_framebuffer_format format = {4, VLM_COMPONENT_TYPE_FLOAT32};
        const vlm_framebuffer_desc desc = {g_size, g_size};
        vlm_int status = VLM_SUCCESS;
        if ((g_bounces >= 0 && (status = vlmContextSetParameter1u(context, "maxRecursion", vlm_uint(g_bounces))) !=
                                   VLM_SUCCESS) ||
            (status = vlmContextCreateFrameBuffer(context, format, &desc, &resolved)) != VLM_SUCCESS)
            return Failure("render set-up", status, context);
        pixels.resize(size_t(g_size) * g_size * 4);
        return {};
    }

    vlm_int iterations(vlm_uint n) { return vlmContextSetParameter1u(context, "iterations", n); }

    // Resolves the colour into its target and reads the target back.
    vlm_int resolveAndRead()
    {
        vlm_int status = vlmContextResolveFrameBuffer(context, colour, resolved, 1);
        if (status == VLM_SUCCESS)
            status = vlmFrameBufferGetInfo(resolved, VLM_FRAMEBUFFER_DATA, pixels.size() * sizeof(float),
                                           pixels.data(), nullptr);
        return status;
    }
};

// Runs the aborted renders on one path: empty, or the first failure.
std::string Run(const char* name, vlm_uint flags)
{
    Session session;
    std::string error = session.open(flags);
    if (!error.empty())
        return error;
    vlm_int status = session.iterations(1);
    // The first render compiles the scene and builds the kernels: not measured.
    if (status == VLM_SUCCESS)
        status = vlmContextRender(session.context);
    if (status != VLM_SUCCESS)
        return Failure("first render", status, session.context);

    std::vector<double> onePass, readAfterOne;
    for (int i = 0; i < 10; ++i) {
        double t = Ms();
        if ((status = vlmContextRender(session.context)) != VLM_SUCCESS)
            return Failure("vlmContextRender", status, session.context);
        onePass.push_back(Ms() - t);
        t = Ms();
        if ((status = session.resolveAndRead()) != VLM_SUCCESS)
            return Failure("resolve and read", status, session.context);
        readAfterOne.push_back(Ms() - t);
    }

    // Passes in one call: the host queues them while the device runs.
    std::vector<double> manyPasses;
    const int kMany = 16;
    if ((status = session.iterations(vlm_uint(kMany))) != VLM_SUCCESS)
        return Failure("iterations", status, session.context);
    for (int i = 0; i < 5; ++i) {
        const double t = Ms();
        if ((status = vlmContextRender(session.context)) != VLM_SUCCESS)
            return Failure("vlmContextRender", status, session.context);
        manyPasses.push_back((Ms() - t) / kMany);
    }

    std::mt19937 random(12345u);
    std::uniform_int_distribution<int> after(g_afterLo, g_afterHi);
    std::vector<double> toReturn, toRead, nextRender;
    for (int run = 0; run < g_runs; ++run) {
        if ((status = session.iterations(100000)) != VLM_SUCCESS)
            return Failure("iterations", status, session.context);
        std::atomic<double> returned{0.0};
        vlm_int rendered = VLM_SUCCESS;
        std::thread rendering([&] {
            rendered = vlmContextRender(session.context);
            returned = Ms();
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(after(random)));
        const double requested = Ms();
        status = vlmContextAbortRender(session.context);
        rendering.join();
        if (status != VLM_SUCCESS)
            return Failure("vlmContextAbortRender", status, session.context);
        if (rendered != VLM_ERROR_RENDER_ABORTED)
            return Failure("aborted render", rendered, session.context);
        toReturn.push_back(returned - requested);
        double t = Ms();
        if ((status = session.resolveAndRead()) != VLM_SUCCESS)
            return Failure("resolve and read", status, session.context);
        toRead.push_back(Ms() - t);
        if ((status = session.iterations(1)) != VLM_SUCCESS)
            return Failure("iterations", status, session.context);
        t = Ms();
        if ((status = vlmContextRender(session.context)) != VLM_SUCCESS)
            return Failure("vlmContextRender", status, session.context);
        nextRender.push_back(Ms() - t);
    }

    const Stats pass = StatsOf(onePass), read = StatsOf(readAfterOne);
    std::printf("%s: %ux%u, %d aborts after %d-%d ms; one pass %.1f ms, per pass of %d in one call %.1f ms, "
                "resolve and read after one pass %.2f ms (medians)\n",
                name, g_size, g_size, g_runs, g_afterLo, g_afterHi, pass.median, kMany, StatsOf(manyPasses).median,
                read.median);
    const struct {
        const char* what;
        Stats s;
    } rows[] = {{"abort to return", StatsOf(toReturn)},
                {"resolve and read after it", StatsOf(toRead)},
                {"next render of one pass", StatsOf(nextRender)}};
    for (const auto& row : rows)
        std::printf("  %-26s median %9.2f ms   p99 %9.2f ms   max %9.2f ms\n", row.what, row.s.median, row.s.p99,
                    row.s.max);
    std::fflush(stdout);
    return {};
}

bool ParseInt(const char* text, int lo, int hi, int* out)
{
    char* end = nullptr;
    const long v = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || v < lo || v > hi)
        return false;
    *out = int(v);
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    std::string device = "all";
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        int n = 0;
        if (std::strncmp(a, "--device=", 9) == 0) {
            device = a + 9;
            if (device != "cpu" && device != "opencl" && device != "opencl2" && device != "all") {
                std::fprintf(stderr, "--device: cpu, opencl, opencl2 or all, not '%s'\n", a + 9);
                return 2;
            }
        } else if (std::strncmp(a, "--runs=", 7) == 0) {
            if (!ParseInt(a + 7, 1, 100000, &g_runs)) {
                std::fprintf(stderr, "--runs: a count from 1 to 100000, not '%s'\n", a + 7);
                return 2;
            }
        } else if (std::strncmp(a, "--after-ms=", 11) == 0) {
            const std::string range = a + 11;
            const size_t dash = range.find('-');
            if (dash == std::string::npos || !ParseInt(range.substr(0, dash).c_str(), 0, 600000, &g_afterLo) ||
                !ParseInt(range.substr(dash + 1).c_str(), g_afterLo, 600000, &g_afterHi)) {
                std::fprintf(stderr, "--after-ms: LO-HI in milliseconds, LO <= HI, not '%s'\n", a + 11);
                return 2;
            }
        } else if (std::strncmp(a, "--size=", 7) == 0) {
            if (!ParseInt(a + 7, 8, 4096, &n)) {
                std::fprintf(stderr, "--size: 8 to 4096 pixels, not '%s'\n", a + 7);
                return 2;
            }
            g_size = vlm_uint(n);
        } else if (std::strncmp(a, "--bounces=", 10) == 0) {
            if (!ParseInt(a + 10, 0, 64, &g_bounces)) {
                std::fprintf(stderr, "--bounces: 0 to 64, not '%s'\n", a + 10);
                return 2;
            }
        } else if (std::strncmp(a, "--engine=", 9) == 0) {
            g_enginePath = a + 9;
        } else {
            std::fprintf(stderr, "unknown argument '%s'\n", a);
            return 2;
        }
    }
    // The engine plug-in keeps its kernel binaries below the per-user cache folder.
    setenv("XDG_CACHE_HOME", LUMETRA_BENCH_USER_CACHE, 1);
    if (device == "opencl2" || device == "all")
        setenv("POCL_DEVICES", "pthread pthread", 0);

    const struct {
        const char* name;
        vlm_uint flags;
    } paths[] = {{"cpu", VLM_CREATION_FLAGS_ENABLE_CPU},
                 {"opencl", VLM_CREATION_FLAGS_ENABLE_GPU0},
                 {"opencl2", VLM_CREATION_FLAGS_ENABLE_GPU0 | VLM_CREATION_FLAGS_ENABLE_GPU1}};
    int failures = 0;
    for (const auto& path : paths) {
        if (device != "all" && device != path.name)
            continue;
        const std::string error = Run(path.name, path.flags);
        if (!error.empty()) {
            std::fprintf(stderr, "%s: %s\n", path.name, error.c_str());
            ++failures;
        }
    }
    return failures == 0 ? 0 : 1;
}
