#pragma once
// The kernel profiler that also writes every timed launch of a GPU world as one row of the
// statistics file "kernels_stat.csv" in the current directory. The file is opened and closed for
// each launch, so the runs of every world and process collect in it until it is deleted.

#include <orvell/world/worldrtgpu/WorldRTGpu.h>
#include <orvellcommon/base/Profile.h>

namespace Orvell
{
class Profiler : public WorldRTGpu::ProfilerBase
{
public:
    static constexpr const char* FILE_NAME = "kernels_stat.csv";

    // Restarts the numbering and the clock; writes the header into an empty file and an
    // "-- Iter #0" line.
    void open() override;
    // Records the launch in memory and appends its row; a recurrence of the first entry starts a
    // new iteration and writes its line first.
    void record(const char* name, float timeMs, int globalX, int globalY, int localX, int localY,
                const char* fileName, const char* options) override;

    Stopwatch m_timer;
    u64 m_iterStart = 0;
    u64 m_lastTime = 0;
    int m_iteration = 0;
};
}  // namespace Orvell
