// How long the host plug-in's lock takers wait while two interactive views of one context render:
// the render worker renders both jobs slice by slice, and after each slice the job's callback
// reads the job's image through the scene lock, as a view does. From a thread of its own, one
// taker after another, with a pause of a few milliseconds between tries so that the tries meet
// every phase of a slice:
//
//   edit               an edit of the context (ExecuteLockedOnce): waits for the scene lock
//   image read         a read of job A's colour (ReadJobFramebuffers): scene lock and A's render lock
//   progressive levels A's levels switched (SetProgressiveLevels): A's render lock
//   seed               A's seed switched (SetFrameCount): A's render lock
//
// For each: the median, the 99th percentile and the largest wait in milliseconds, and the same in
// slices the worker rendered meanwhile. The context is one of the library's fake engine plug-in;
// a render call is a fixed amount of arithmetic (about --slice-ms milliseconds on an idle core,
// measured at the start), so a slice costs what it costs the processor the worker gets.
//
//   glintwork_locks [--tries=N] [--slice-ms=M] [--budget-s=S] [--views=1|2]
//
// (default 200 tries, slices of 2 ms, two views; a taker whose tries have taken S seconds, default
// 120, stops early and tells how many it made, so that waits of many seconds end the run too. With
// one view the worker renders A alone, slice after slice.)
//
// Under load: taskset -c 0,1 glintwork_locks, beside two `taskset -c 0,1 sh -c 'while :; do :; done'`.
#include "HostStandInContext.h"
#include "core/renderer.h"
#include "core/scene.h"

#include <hostsim/docbuilder.h>
#include <hostsim/testing.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

using namespace brevix;
using namespace brevix::glintwork;

brevix::String g_gpuVerbosity = "none";

namespace
{
using Clock = std::chrono::steady_clock;

constexpr Float64 JOB_SIZE = 32;

double Milliseconds(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// A render call's work: `rounds` steps of a dependent chain of arithmetic.
double Work(long rounds)
{
  volatile double x = 1.0;
  double y = x;
  for (long i = 0; i < rounds; ++i)
    y = y * 1.0000001 + 1e-9;
  x = y;
  return x;
}

// The rounds of Work that take about `ms` on this thread now (the median of a few runs).
long Calibrate(double ms)
{
  const long probe = 1000000;
  std::vector<double> runs;
  for (int i = 0; i < 9; ++i)
  {
    const Clock::time_point start = Clock::now();
    (void)Work(probe);
    runs.push_back(Milliseconds(Clock::now() - start));
  }
  std::sort(runs.begin(), runs.end());
  return std::max(1L, static_cast<long>(probe * ms / std::max(runs[runs.size() / 2], 1e-6)));
}

struct Waits
{
  std::vector<double> ms, slices;
};

double Percentile(std::vector<double> v, double p)
{
  if (v.empty())
    return 0;
  std::sort(v.begin(), v.end());
  const size_t i = std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5));
  return v[i];
}

void Print(const char* name, const Waits& w)
{
  std::printf("%-19s %4zu tries  ms: median %8.3f  p99 %8.3f  max %8.3f   slices: median %4.0f  p99 %4.0f  max %4.0f\n", name,
              w.ms.size(), Percentile(w.ms, 0.5), Percentile(w.ms, 0.99), Percentile(w.ms, 1.0), Percentile(w.slices, 0.5),
              Percentile(w.slices, 0.99), Percentile(w.slices, 1.0));
}
}  // namespace

int main(int argc, char** argv)
{
  int tries = 200;
  double sliceMs = 2.0;
  double budget = 120.0;
  int views = 2;
  for (int i = 1; i < argc; ++i)
  {
    if (std::strncmp(argv[i], "--tries=", 8) == 0)
      tries = std::max(1, std::atoi(argv[i] + 8));
    else if (std::strncmp(argv[i], "--slice-ms=", 11) == 0)
      sliceMs = std::max(0.01, std::atof(argv[i] + 11));
    else if (std::strncmp(argv[i], "--budget-s=", 11) == 0)
      budget = std::max(1.0, std::atof(argv[i] + 11));
    else if (std::strncmp(argv[i], "--views=", 8) == 0)
      views = std::clamp(std::atoi(argv[i] + 8), 1, 2);
    else
    {
      std::fprintf(stderr, "usage: %s [--tries=N] [--slice-ms=M] [--budget-s=S] [--views=1|2]\n", argv[0]);
      return 2;
    }
  }

  vlm_context ctx = StartHostWithFakeEngineContext();
  if (ctx == nullptr)
  {
    std::fprintf(stderr, "no context of the fake engine plug-in\n");
    return 1;
  }
  int exitCode = 0;
  {
    RenderContextRef context = std::make_shared<RenderContext>(ctx, VLM_CREATION_FLAGS_ENABLE_CPU, 1);
    hostsim::DocBuilder doc;
    Result<SceneRef> created = Scene::Create(context, doc.GetDocument().get());
    if (created.IsError())
    {
      std::fprintf(stderr, "no scene: %s\n", created.GetError().ToString().c_str());
      return 1;
    }
    SceneRef scene = created.GetValue();
    Renderer renderer(nullptr);

    const long rounds = Calibrate(sliceMs);
    std::atomic<long> slices{0};
    renderer.SetRenderCall([&](vlm_context, const vlm_uint*) {
      (void)Work(rounds);
      ++slices;
      return VLM_SUCCESS;
    });
    const auto settings = [] {
      RenderJobSettings s;
      s.kind = 2;
      s.width = s.height = JOB_SIZE;
      s.region = {0, 0, static_cast<Int64>(JOB_SIZE), static_cast<Int64>(JOB_SIZE)};
      s.aovs.push_back(AovDescription{VLM_AOV_COLOR, {4, VLM_COMPONENT_TYPE_FLOAT32}, 0, false});
      return s;
    };
    // Each view's callback reads its image after every slice.
    std::vector<Float32> imageA(static_cast<size_t>(JOB_SIZE * JOB_SIZE * 4)), imageB(imageA.size());
    const auto view = [&](std::vector<Float32>& image) {
      return [&renderer, &image](Int64 id, Int32 code) {
        if (code == JOB_STATUS_RENDERED)
          (void)renderer.ReadJobFramebuffers(id, [&](FramebufferReader& reader) { return reader.Read(VLM_AOV_COLOR, image); });
      };
    };
    Result<Int64> a = renderer.CreateRenderJob(settings(), scene, view(imageA));
    Result<Int64> b = views > 1 ? renderer.CreateRenderJob(settings(), scene, view(imageB)) : Result<Int64>(Int64(-1));
    if (a.IsError() || b.IsError())
    {
      std::fprintf(stderr, "no jobs\n");
      return 1;
    }
    const Int64 idA = a.GetValue();

    // The worker's slices as they are now (the calibration ran on this thread).
    const long startSlices = slices.load();
    const Clock::time_point startTime = Clock::now();
    while (slices.load() < startSlices + 50)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::printf("%d view(s), slice: %.3f ms (calibrated for %.3f ms), %d tries per taker\n", views,
                Milliseconds(Clock::now() - startTime) / 50.0, sliceMs, tries);

    std::vector<Float32> read(imageA.size());
    struct Taker
    {
      const char* name;
      std::function<void(int)> take;
    };
    const Taker takers[] = {
      {"edit", [&](int) { (void)context->ExecuteLockedOnce([] { return VLM_SUCCESS; }); }},
      {"image read",
       [&](int) {
         (void)renderer.ReadJobFramebuffers(idA, [&](FramebufferReader& reader) { return reader.Read(VLM_AOV_COLOR, read); });
       }},
      {"progressive levels", [&](int i) { (void)renderer.SetProgressiveLevels(idA, i % 2 ? 0 : 1, 0); }},
      {"seed", [&](int i) { (void)renderer.SetFrameCount(idA, i % 2 ? 0xFFFFFFFF : 1); }},
    };
    std::thread taking([&] {
      unsigned pause = 12345;
      for (const Taker& taker : takers)
      {
        Waits waits;
        const Clock::time_point begun = Clock::now();
        for (int i = 0; i < tries && Milliseconds(Clock::now() - begun) < budget * 1000.0; ++i)
        {
          pause = pause * 1103515245u + 12345u;
          std::this_thread::sleep_for(std::chrono::microseconds(1000 + (pause >> 8) % 4000));
          const long before = slices.load();
          const Clock::time_point start = Clock::now();
          taker.take(i);
          waits.ms.push_back(Milliseconds(Clock::now() - start));
          waits.slices.push_back(static_cast<double>(slices.load() - before));
        }
        Print(taker.name, waits);
        std::fflush(stdout);
      }
    });
    taking.join();
    if ((views > 1 && !renderer.RemoveRenderJob(b.GetValue())->Wait(60)) || !renderer.RemoveRenderJob(idA)->Wait(60))
      exitCode = 1;
    renderer.Shutdown();
    scene.reset();
  }
  hostsim::StopHost();
  return exitCode;
}
