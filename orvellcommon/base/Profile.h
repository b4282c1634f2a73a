#pragma once

#include <orvellcommon/base/ReferencedObject.h>
#include <orvellcommon/base/Types.h>
#include <orvellcommon/base/memory/Allocator.h>
#include <orvellcommon/math/Array.h>

namespace Orvell
{
// Monotonic-clock stopwatch: a start and up to 11 splits; intervals in milliseconds.
class Stopwatch
{
public:
    static constexpr int MAX_SAMPLES = 12;

    Stopwatch();

    void start();
    void split();
    void stop() { split(); }

    // Fills out[0..n) with 0, then the intervals between consecutive samples.
    void getMs(float* out, int n) const;
    // Interval from the start to the first split or stop.
    float getMs() const;
    // Milliseconds from the start to now.
    float getElapsedMs() const;

    int getNumSamples() const { return m_count; }

private:
    static s64 now();
    float toMs(s64 later, s64 earlier) const;

    int m_count;
    s64 m_frequency;
    s64 m_samples[MAX_SAMPLES];
};

// An Array over the untracked allocator (kept out of the memory accounting).
template <typename T>
class GlobalArray : public Array<T, 128, DefaultAllocator>
{
};

// Named, nested sections per thread index, written as a trace-event JSON file
// "<log directory>/orvell.json". Thread index 0 is every thread that is not a registered pool
// worker; 1..15 are the first pool's workers 0..14. Created with the global new (untracked).
class ProfData : public ReferencedObject
{
public:
    static constexpr int MAX_THREADS = 16;
    static constexpr int MAX_ENTRIES = 2048;

    struct Entry
    {
        static constexpr int NAME_SIZE = 24;
        static constexpr int MAX_NAME_LENGTH = 21;

        int m_depth;
        int m_threadIdx;
        float m_start;
        float m_end;
        char m_name[NAME_SIZE];

        // Keeps the first 21 characters.
        void setName(const char* name);
    };

    ProfData();
    ~ProfData() override = default;

    void reset();
    // Opens a section on thread index t; returns its slot (the last slot is reused when full).
    int open(int t);
    void close(int t);
    float getTime() const;
    int getDepth(int t) const { return m_depth[t]; }

    void print() const;
    void writeTrace() const;

    GlobalArray<Entry>& getEntries(int t) { return m_entries[t]; }
    const GlobalArray<Entry>& getEntries(int t) const { return m_entries[t]; }

private:
    GlobalArray<Entry> m_entries[MAX_THREADS];
    int m_depth[MAX_THREADS];
    Stopwatch m_clock;
};

// Scoped section; does nothing when profData is null (profiling off).
class ProfScope
{
public:
    ProfScope(ProfData* profData, const char* name);
    ~ProfScope();
    ProfScope(const ProfScope&) = delete;
    ProfScope& operator=(const ProfScope&) = delete;

private:
    ProfData* m_profData;
    int m_slot;
};
}  // namespace Orvell
