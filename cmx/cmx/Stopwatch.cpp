/*
 * Records monotonic nanosecond timestamps in a fixed array: start empties it and takes the first,
 * split and stop append, and getMs reads the first two, giving 0 while fewer exist.
 */
#include <cmx/Stopwatch.h>

#include <cmx/Common.h>

#include <ctime>

namespace cmx
{
namespace
{
int64_t counter()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000000000ll + ts.tv_nsec;
}
} // namespace

Stopwatch::Stopwatch() : m_frequency(1000000000ll), m_samples{}, m_count(0)
{
}

void Stopwatch::start()
{
    m_count = 0;
    m_samples[0] = counter();
    m_count = 1;
}

void Stopwatch::split()
{
    OV_ASSERT(m_count < MAX_SAMPLES, 4);
    m_samples[m_count] = counter();
    m_count++;
}

void Stopwatch::stop()
{
    split();
}

float Stopwatch::getMs() const
{
    if (m_count < 2)
        return 0.f;
    // Samples of 5,000,000 and 7,500,000 ns give 2.5 ms.
    double ms = double(m_samples[1]) * 1000.0 - double(m_samples[0]) * 1000.0;
    return float(ms) / float(m_frequency);
}

} // namespace cmx
