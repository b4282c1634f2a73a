#pragma once

#include <orvellcommon/randomnumber/RandomNumberGenBase.h>
// The multi-jittered formulas are the kernels' own, compiled for the host.
#include <orvell/ClKernels/host/RandomKernel.h>

namespace Orvell
{
// The pairs of the usual 8 x 8 grid at one sample index, one for every pattern: a generator on
// that sample draws in pattern p the pair entry p holds (see RandomNumberCmj::usePairs). Every
// pixel's sample of a pass stands on the same index (the pixels differ in their patterns only), so
// one table serves a whole pass.
struct CmjSamplePairs
{
    static constexpr u32 kPatterns = 1u << 16;
    // Works out entries first ... first + count - 1 for the sample index `sample` (below 64).
    void fill(u32 first, u32 count);

    u32 sample = ~0u;
    float2 pairs[kPatterns];
};

// Correlated multi-jittered samples with a shuffled sample index. A pattern holds N x N
// samples; every number handed out uses the next pattern of the current sample, so the
// draws of one sample are independent dimensions of the same stratified sample.
class RandomNumberCmj final : public RandomNumberGenBase
{
public:
    // N (samples per axis) must lie in 1 ... 256, otherwise code 4.
    RandomNumberCmj(u64 state, int N);
    // As the generator above followed by setSampleIndex(sampleIndex), without the steps between.
    RandomNumberCmj(u64 state, int N, u32 sampleIndex);
    ~RandomNumberCmj() override {}

    void nextSample() override;
    // Low half: sample index (low 16 bits) and pattern; high half: the pattern base.
    void setState(u64 state) override;
    // Stands on sample i + 1 of the pattern sequence that starts at the pattern base.
    void setSampleIndex(u32 i) override;
    float getFloat() override;
    float2 getFloat2() override;
    // Moves to the next pattern without working out a number.
    void skipFloat() override;
    virtual u64 getState() const;

    // The grid size of the inline draws below.
    static constexpr u32 kUsualSamplesPerAxis = 8;
    // getFloat, getFloat2 and skipFloat of a generator of the usual grid (isUsualCmj()), with the
    // grid size known at compile time: the same numbers without the run-time bit smearing and
    // branches of the draw of any grid size.
    float getFloatUsual()
    {
        cl::RandStruct state;
        state.m_seed = uint2{m_current, 0};
        const float x = cl::Random_cmjFloat(&state, kUsualSamplesPerAxis);
        m_current = state.m_seed.x;
        return x;
    }
    float2 getFloat2Usual()
    {
        if (m_pairs != nullptr)
        {
            // The pattern is the high half: adding one there wraps it at 16 bits, as the draw does.
            const float2 q = m_pairs[m_current >> 16];
            m_current += 1u << 16;
            return q;
        }
        cl::RandStruct state;
        state.m_seed = uint2{m_current, 0};
        const float2 q = cl::Random_cmjFloat2(&state, kUsualSamplesPerAxis);
        m_current = state.m_seed.x;
        return q;
    }
    // From now until the sample changes, pairs come from the table if it holds this generator's
    // sample (and the grid is the usual one), else from the formula. The table must stay complete
    // and unchanged while in use. The entries of the next patterns are fetched into the cache.
    void usePairs(const CmjSamplePairs* table)
    {
        m_pairs = table != nullptr && m_usualCmj && table->sample == (m_current & 0xFFFFu) ? table->pairs : nullptr;
        if (m_pairs != nullptr)
        {
            const u32 p = m_current >> 16;
            for (u32 k = 0; k < 16u; k += 7u)
                _mm_prefetch(reinterpret_cast<const char*>(m_pairs + ((p + k) & 0xFFFFu)), _MM_HINT_T0);
        }
    }
    // A draw's only change of the state (Random_cmjStep): the pattern, 16 bits, moves on by one.
    void skipPattern()
    {
        cl::RandStruct state;
        state.m_seed = uint2{m_current, 0};
        cl::Random_cmjStep(&state);
        m_current = state.m_seed.x;
    }

private:
    u32 m_current;      // sample index in the low 16 bits, pattern in the high 16 bits
    const float2* m_pairs = nullptr;  // the current sample's pairs by pattern (usePairs), or null
    u32 m_patternBase;
    int m_samplesPerAxis;
};

// The draws of any generator: inline for the multi-jittered generator of the usual grid (the
// CPU path's hot draws), through the virtual calls otherwise; the same numbers either way.
inline float drawFloat(RandomNumberGenBase* g)
{
    return g->isUsualCmj() ? static_cast<RandomNumberCmj*>(g)->getFloatUsual() : g->getFloat();
}
inline float2 drawFloat2(RandomNumberGenBase* g)
{
    return g->isUsualCmj() ? static_cast<RandomNumberCmj*>(g)->getFloat2Usual() : g->getFloat2();
}
inline void drawSkip(RandomNumberGenBase* g)
{
    if (g->isUsualCmj())
        static_cast<RandomNumberCmj*>(g)->skipPattern();
    else
        g->skipFloat();
}

// Hashed permutation of 0 ... l - 1 selected by p, applied to i (l >= 1, otherwise code 4).
u32 cmjPermute(u32 i, u32 l, u32 p);
// Hashed value in [0, 1).
float cmjRandFloat(u32 i, u32 p);
// Advances the 64-bit state and returns a value in [0, 1).
float teaRandomFloat(u64* state);
}  // namespace Orvell
