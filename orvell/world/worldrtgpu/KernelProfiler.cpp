/*
 * Sums kernel launch times per position in the launch sequence and prints their means.
 * profileKernel creates the recorder on the first profiled launch: mode 1 keeps the sums in
 * memory, other nonzero modes also append a log row per launch. An entry's key is the name's hash
 * plus a running launch counter, so resetKernelProfile has to return that counter to 0 before a
 * repeated sequence can find its entries again.
 */
#include <orvell/world/worldrtgpu/KernelProfiler.h>

#include <cmx/Device.h>
#include <orvellcommon/base/Log.h>

#include <cstdio>
#include <cstring>

namespace Orvell
{
namespace
{
// Row of one entry: the index, the names and keys, the launch sizes, the times and the texts.
void writeRow(FILE* file, int index, const WorldRTGpu::ProfileData& entry, u32 hash, int globalX, int globalY,
              int localX, int localY, u64 now, u64 fromIterStart, u64 delta, float timeMs, bool isNew,
              const char* fileName, const char* options)
{
    // Hash and key are unsigned but printed as signed, so values from 2^31 up appear negative.
    std::fprintf(file, " m_pdata[%3d], %35s, %12d, %12d", index, entry.m_name, int(hash), int(entry.m_id));
    std::fprintf(file, ", %6dx%-4d, %2dx%-2d", globalX, globalY, localX, localY);
    // The divisors are 32-bit integers (wrapping, never undefined) turned into floats.
    const u32 launches = u32(entry.m_count) + 1u;
    const float mean = entry.m_time / float(s32(launches));
    // Uses the size of the current launch for the whole sum: 8 ms over 4 launches of 100x50 gives
    // 8 / 20000 = 0.0004 ms per item.
    const float meanPerItem = entry.m_time / float(s32(launches * u32(globalX) * u32(globalY)));
    const char* const format = isNew ? ", %12lld, %12lld, %12lld, %7.2f, %7.2f, %6.2f, %8.6f"
                                     : ", %12lld, %12lld, %12lld, %7.2f, %7.2f, %10.8f, %10.8f";
    std::fprintf(file, format, (long long)now, (long long)fromIterStart, (long long)delta, double(timeMs),
                 double(entry.m_time), double(mean), double(meanPerItem));
    if (fileName != nullptr)
        std::fprintf(file, ", %s", fileName);
    if (options != nullptr)
        std::fprintf(file, ", %s", options);
    std::fprintf(file, "\n");
}
}  // namespace

void WorldRTGpu::ProfilerBase::open()
{
    m_launchCount = 0;
}

// The counter tells repeated launches of one kernel apart: with hash h, launches 2 and 5 get the
// keys h+2 and h+5. Each call advances it, so a launch must take its key exactly once.
u32 WorldRTGpu::ProfilerBase::nextKey(const char* name)
{
    const char* const text = name != nullptr ? name : "";
    const u32 key = cmx::oneAtATimeHash(text, std::strlen(text)) + u32(m_launchCount);
    ++m_launchCount;
    return key;
}

int WorldRTGpu::ProfilerBase::findEntry(u32 key) const
{
    for (u64 i = 0; i < m_pdata.getSize(); ++i)
        if (m_pdata[i].m_id == key)
            return int(i);
    return -1;
}

// Only name and time count here. m_count holds the launches after the first, which is why averages
// divide by m_count + 1.
void WorldRTGpu::ProfilerBase::record(const char* name, float timeMs, int, int, int, int, const char*, const char*)
{
    const u32 key = nextKey(name);
    const int i = findEntry(key);
    if (i >= 0)
    {
        m_pdata[i].m_time += timeMs;
        m_pdata[i].m_count += 1;
    }
    else
        m_pdata.pushBack(ProfileData(name != nullptr ? name : "", key, timeMs, 0));
}

void Profiler::open()
{
    m_launchCount = 0;
    m_iteration = 0;
    m_lastTime = 0;
    m_iterStart = 0;
    FILE* file = std::fopen(FILE_NAME, "a+");
    if (file == nullptr)
        consolePrintf("Failed to open file <%s> for write.\n", FILE_NAME);
    else
    {
        consolePrintf("Opened file <%s> for write.\n", FILE_NAME);
        // The starting position of a stream opened for appending varies by platform, so the size
        // is read only after seeking to the end. Column titles go into an empty file only.
        std::fseek(file, 0, SEEK_END);
        if (std::ftell(file) == 0)
            std::fprintf(file, "m_pdata[i], name, hash, id, global XxY, local XxY, Time (us), "
                               "TimeFromIterStart (us), DeltaTime (us), kernelTime, totalKernelTime, "
                               "meanKernelTime, meanKernelTime/(WxH), Filename, Compiler Options\n");
        std::fprintf(file, "\n-- Iter #0  --, ******, ******, ******, ******, ******, ******, ******, ******, "
                           "******, ******, ******, ******\n");
        std::fclose(file);
    }
    // Started last, so the file work above is not part of the logged times.
    m_timer.start();
}

void Profiler::record(const char* name, float timeMs, int globalX, int globalY, int localX, int localY,
                      const char* fileName, const char* options)
{
    const char* const text = name != nullptr ? name : "";
    const u32 key = nextKey(text);
    const float elapsedMs = m_timer.getElapsedMs();
    // Milliseconds to whole microseconds, 1.5 becoming 1500. Converting a negative float to
    // unsigned would be undefined, hence the 0.
    const u64 now = elapsedMs > 0.f ? u64(double(elapsedMs) * 1000.0) : 0;
    const u64 delta = now - m_lastTime;
    m_lastTime = now;
    // Taken before entry 0 moves m_iterStart below, so the row that begins an iteration shows the
    // length of the one before.
    u64 fromIterStart = now - m_iterStart;

    FILE* file = std::fopen(FILE_NAME, "a+");
    // Without the file the times are still summed; only the rows are lost.
    if (file == nullptr)
        consolePrintf("Failed to open file <%s> for update.\n", FILE_NAME);

    const int i = findEntry(key);
    if (i >= 0)
    {
        WorldRTGpu::ProfileData& entry = m_pdata[i];
        entry.m_time += timeMs;
        entry.m_count += 1;
        // Meeting entry 0 again means the launch sequence has restarted. Its first launch takes
        // the other branch, under the "Iter #0" line from open.
        if (i == 0)
        {
            ++m_iteration;
            // In microseconds; the division below drops the fraction, so 16700 prints as 16 ms.
            // The first period counts from open.
            const u64 period = now - m_iterStart;
            m_iterStart = now;
            if (file != nullptr)
                std::fprintf(file, "--Iter #%-3d --,-- Period = %4lld ms  --\n", m_iteration,
                             (long long)(period / 1000));
        }
        if (file != nullptr)
            writeRow(file, i, entry, cmx::oneAtATimeHash(text, std::strlen(text)), globalX, globalY, localX, localY,
                     now, fromIterStart, delta, timeMs, false, fileName, options);
    }
    else
    {
        m_pdata.pushBack(WorldRTGpu::ProfileData(text, key, timeMs, 0));
        if (file != nullptr)
            writeRow(file, int(m_pdata.getSize() - 1), m_pdata[m_pdata.getSize() - 1],
                     cmx::oneAtATimeHash(text, std::strlen(text)), globalX, globalY, localX, localY, now,
                     fromIterStart, delta, timeMs, true, fileName, options);
    }
    if (file != nullptr)
        std::fclose(file);
}

void WorldRTGpu::profileKernel(const char* name, float timeMs, int globalX, int globalY, int localX, int localY,
                               const char* fileName, const char* options)
{
    const int profile = getProfile();
    if (profile == 0)
        return;
    // The mode is read for the kind of recorder only here; a later switch between nonzero modes
    // keeps the existing one.
    if (m_profiler == nullptr)
    {
        m_profiler = profile == 1 ? new ProfilerBase() : new Profiler();
        m_profiler->open();
    }
    m_profiler->record(name, timeMs, globalX, globalY, localX, localY, fileName, options);
}

void WorldRTGpu::resetKernelProfile()
{
    // Entries and their sums stay, so the next pass adds to them.
    if (m_profiler != nullptr)
        m_profiler->m_launchCount = 0;
}

void WorldRTGpu::printKernelStatistics()
{
    if (m_profiler == nullptr || m_profiler->m_pdata.getSize() == 0)
        return;
    const Array<ProfileData>& entries = m_profiler->m_pdata;
    // The sum of the means, not of all times: means of 3 and 1 ms give shares of 75% and 25%,
    // however often each entry ran.
    float sum = 0.f;
    for (u64 i = 0; i < entries.getSize(); ++i)
        sum += entries[i].m_time / float(entries[i].m_count + 1);
    Logger* log = Logger::getInstance();
    log->print(LOG_BASE, "\n>> Per Kernel Statistics (ms)\n");
    for (u64 i = 0; i < entries.getSize(); ++i)
    {
        const float mean = entries[i].m_time / float(entries[i].m_count + 1);
        // A sum of 0 (every launch measured 0 ms) gives every entry a share of 0.
        const float share = sum > 0.f ? 100.f * mean / sum : 0.f;
        log->print(LOG_BASE, "%5.2f (%4.1f%%) %s\n", double(mean), double(share), entries[i].m_name);
    }
}
}  // namespace Orvell
