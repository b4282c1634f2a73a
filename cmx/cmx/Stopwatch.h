#pragma once

#include <cstdint>

namespace cmx
{

// A monotonic-clock stopwatch with up to 64 samples; getMs gives the
// milliseconds between the first two.
class Stopwatch
{
public:
    enum
    {
        MAX_SAMPLES = 64
    };

    Stopwatch();
    void start();
    void split();
    void stop();
    float getMs() const;
    int getCount() const { return m_count; }

    int64_t m_frequency;
    int64_t m_samples[MAX_SAMPLES];
    int m_count;
};

} // namespace cmx
