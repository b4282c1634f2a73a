/*
 * Times nested sections per thread index and reports them as an indented console list or a trace
 * of begin and end events. A ProfScope opens a slot and stamps its start on construction, then
 * stamps the end and closes on destruction. Times are milliseconds since the last reset, taken
 * from the ProfData's own stopwatch.
 */
#include <orvellcommon/base/Profile.h>

#include <orvellcommon/base/Log.h>
#include <orvellcommon/base/thread/ThreadPool.h>

#include <cstdio>
#include <cstring>
#include <ctime>

namespace Orvell
{
// The frequency is in ticks per second; now() counts nanoseconds, hence 1000000000.
Stopwatch::Stopwatch() : m_count(0), m_frequency(1000000000), m_samples{}
{
}

s64 Stopwatch::now()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<s64>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

float Stopwatch::toMs(s64 later, s64 earlier) const
{
    // Subtracting as integers first keeps the precision that large clock values would lose as
    // floats. A difference of 2500000 gives 2.5 ms.
    return float(double(later - earlier) * 1000.0) / float(m_frequency);
}

void Stopwatch::start()
{
    m_count = 1;
    m_samples[0] = now();
}

void Stopwatch::split()
{
    // Once all 12 samples are taken, further splits are ignored.
    if (m_count < MAX_SAMPLES)
    {
        m_samples[m_count] = now();
        m_count += 1;
    }
}

void Stopwatch::getMs(float* out, int n) const
{
    for (int i = 0; i < n; ++i)
        out[i] = 0.f;
    // Three samples hold two intervals: with n = 5, out[0] and out[1] are filled and the rest stay
    // 0.
    for (int i = 0; i < n && i < m_count - 1; ++i)
        out[i] = toMs(m_samples[i + 1], m_samples[i]);
}

float Stopwatch::getMs() const
{
    return toMs(m_samples[1], m_samples[0]);
}

float Stopwatch::getElapsedMs() const
{
    return toMs(now(), m_samples[0]);
}

void ProfData::Entry::setName(const char* name)
{
    std::strncpy(m_name, name, MAX_NAME_LENGTH);
    // strncpy adds no terminator when the name has 21 characters or more.
    m_name[MAX_NAME_LENGTH] = '\0';
}

ProfData::ProfData()
{
    m_clock.start();
    reset();
}

void ProfData::reset()
{
    for (int t = 0; t < MAX_THREADS; ++t)
    {
        if (m_entries[t].getCapacity() < MAX_ENTRIES)
            m_entries[t].resize(MAX_ENTRIES, true);
        m_entries[t].clear();
        m_depth[t] = 0;
    }
    // start() puts the time origin at this moment and drops the earlier samples, so entries made
    // after a reset count from here.
    m_clock.stop();
    m_clock.start();
}

int ProfData::open(int t)
{
    m_depth[t] += 1;
    const u64 size = m_entries[t].getSize();
    // With 10 entries the new slot is 10 and the size becomes 11. At 2047 or 2048 entries it is
    // slot 2047, so a full list keeps overwriting its last entry.
    const int slot = size < MAX_ENTRIES - 1 ? static_cast<int>(size) : MAX_ENTRIES - 1;
    m_entries[t].resize(static_cast<u64>(slot) + 1);
    return slot;
}

void ProfData::close(int t)
{
    m_depth[t] -= 1;
}

float ProfData::getTime() const
{
    return m_clock.getElapsedMs();
}

void ProfData::print() const
{
    consolePrintf("Profile ====\n");
    const GlobalArray<Entry>& entries = m_entries[0];
    for (u64 i = 0; i < entries.getSize(); ++i)
    {
        const Entry& e = entries[i];
        char blanks[256];
        // open() raises the depth before ProfScope stores it, so an outermost section has depth 1
        // and gets no indent.
        int depth = e.m_depth - 1;
        if (depth < 0)
            depth = 0;
        if (depth > 200)
            depth = 200;
        std::memset(blanks, ' ', static_cast<size_t>(depth));
        blanks[depth] = '\0';
        char line[256];
        formatString(line, sizeof(line), "%s%d [%s]: %3.1f, %3.1f\n", blanks, e.m_depth - 1, e.m_name,
                     double(e.m_start), double(e.m_end));
        // Passed as an argument, so a percent sign in a section name is not taken as a format.
        consolePrintf("%s", line);
    }
    consolePrintf("Profile ====\n");
}

namespace
{
void writeEvent(FILE* f, int thread, float ms, const char* phase, const char* name, const char* end)
{
    // Trace-event timestamps are in microseconds: 2.5 ms becomes 2500.
    const long long ts = static_cast<long long>(ms * 1000.f);
    std::fprintf(f, "{\"cat\": \"PERF\", \"pid\": %d, \"tid\": %d, \"ts\": %lld, \"ph\": \"%s\", \"name\": \"%s\", \"args\": {}}%s",
                 thread, thread, ts, phase, name, end);
}
}  // namespace

void ProfData::writeTrace() const
{
    char path[512];
    formatString(path, sizeof(path), "%s/orvell.json", Logger::getInstance()->getLogDir());
    Logger::getInstance()->print(LOG_BASE, "Profiled Data written to %s\n", path);

    FILE* f = std::fopen(path, "w");
    if (f == nullptr)
        return;
    std::fprintf(f, "{\"traceEvents\": [\n");
    for (int t = 0; t < MAX_THREADS; ++t)
    {
        const GlobalArray<Entry>& entries = m_entries[t];
        for (u64 i = 0; i < entries.getSize(); ++i)
        {
            const Entry& e = entries[i];
            writeEvent(f, t, e.m_start, "B", e.m_name, ",\n");
            writeEvent(f, t, e.m_end, "E", e.m_name, ",\n");
        }
    }
    // Each event above ends in a comma, which JSON forbids after the last element; this closing
    // event carries none.
    writeEvent(f, 0, 0.f, "I", "dummy", "\n");
    std::fprintf(f, "]}\n");
    std::fclose(f);
}

ProfScope::ProfScope(ProfData* profData, const char* name) : m_profData(profData), m_slot(0)
{
    if (m_profData == nullptr)
        return;
    const int t = ThreadPool::getThreadIndex();
    // Indices past 15 have no list. The destructor makes the same test, so open and close stay
    // paired.
    if (t >= ProfData::MAX_THREADS)
        return;
    m_slot = m_profData->open(t);
    ProfData::Entry& e = m_profData->getEntries(t)[static_cast<u64>(m_slot)];
    e.m_threadIdx = t;
    e.m_depth = m_profData->getDepth(t);
    e.m_start = m_profData->getTime();
    e.setName(name);
}

ProfScope::~ProfScope()
{
    if (m_profData == nullptr)
        return;
    // The index is looked up again while the slot is remembered, so a scope must end on the thread
    // that began it.
    const int t = ThreadPool::getThreadIndex();
    if (t >= ProfData::MAX_THREADS)
        return;
    m_profData->getEntries(t)[static_cast<u64>(m_slot)].m_end = m_profData->getTime();
    m_profData->close(t);
}
}  // namespace Orvell
