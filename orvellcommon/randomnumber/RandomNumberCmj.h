#pragma once

#include <orvellcommon/randomnumber/RandomNumberGenBase.h>

namespace Orvell
{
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

private:
    u32 m_current;      // sample index in the low 16 bits, pattern in the high 16 bits
    u32 m_patternBase;
    int m_samplesPerAxis;
};

// Hashed permutation of 0 ... l - 1 selected by p, applied to i (l >= 1, otherwise code 4).
u32 cmjPermute(u32 i, u32 l, u32 p);
// Hashed value in [0, 1).
float cmjRandFloat(u32 i, u32 p);
// Advances the 64-bit state and returns a value in [0, 1).
float teaRandomFloat(u64* state);
}  // namespace Orvell
