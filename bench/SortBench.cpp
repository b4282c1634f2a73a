// Keys sorted per second: the host radix sort and the OpenCL radix sort (on whatever OpenCL
// device there is; here PoCL on the CPU), for 1M and 16M random 32-bit keys.
#include <cmx/Buffer.h>
#include <cmx/Device.h>
#include <orvell/parallelprimitives/ParallelPrimitives.h>
#include <orvellcommon/base/Log.h>
#include <orvellcommon/sort/RadixSort.h>

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

namespace
{
std::vector<Orvell::u32> randomKeys(size_t n)
{
    // The fixed seed gives the same keys on every run, so both benchmarks sort identical input for
    // a given n.
    std::mt19937 rng(12345);
    std::vector<Orvell::u32> keys(n);
    for (Orvell::u32& k : keys)
        k = static_cast<Orvell::u32>(rng());
    return keys;
}

void BM_HostRadixSort(benchmark::State& state)
{
    const size_t n = static_cast<size_t>(state.range(0));
    const std::vector<Orvell::u32> keys = randomKeys(n);
    std::vector<Orvell::u32> work(n);
    for (auto _ : state)
    {
        // The sort works in place, so each iteration needs a fresh unsorted copy; the copying is
        // kept out of the timing.
        state.PauseTiming();
        work = keys;
        state.ResumeTiming();
        Orvell::radixSort32(work.data(), static_cast<int>(n));
        benchmark::DoNotOptimize(work.data());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(n));
}

void BM_OpenClRadixSort(benchmark::State& state)
{
    const size_t n = static_cast<size_t>(state.range(0));
    Orvell::setDebugPrintEnabled(false);
    if (!cmx::initializeDeviceType(cmx::TYPE_CL))
    {
        state.SkipWithError("no OpenCL runtime");
        return;
    }
    cmx::DeviceConfig config;
    cmx::Device* device = cmx::createDevice(cmx::TYPE_CL, &config);
    if (device == nullptr || !device->hasContext())
    {
        if (device != nullptr)
            cmx::deleteDevice(device);
        cmx::quitDeviceType(cmx::TYPE_CL);
        state.SkipWithError("no OpenCL device");
        return;
    }
    {
        // This inner scope destroys the buffer and the primitives before the device they were used
        // with is deleted below.
        const std::vector<Orvell::u32> keys = randomKeys(n);
        cmx::Buffer<Orvell::u32> buffer(device, n);
        Orvell::ParallelPrimitives prims;
        for (auto _ : state)
        {
            state.PauseTiming();
            buffer.write(keys.data(), n);
            // Waits for the upload to finish while the timer is paused, so that none of it is
            // counted as sorting.
            cmx::finishDevice(device);
            state.ResumeTiming();
            prims.sort32(device, &buffer, static_cast<int>(n), 32);
            // Work on the device can still be queued when sort32 returns; waiting here puts the
            // whole sort inside the measured time.
            cmx::finishDevice(device);
        }
        state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(n));
    }
    cmx::deleteDevice(device);
    cmx::quitDeviceType(cmx::TYPE_CL);
}
}  // namespace

BENCHMARK(BM_HostRadixSort)->Arg(1 << 20)->Arg(1 << 24)->Unit(benchmark::kMillisecond);
// Wall time is used because the sorting can run outside the benchmark's own thread, whose CPU time
// would then miss it.
BENCHMARK(BM_OpenClRadixSort)->Arg(1 << 20)->Arg(1 << 24)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
