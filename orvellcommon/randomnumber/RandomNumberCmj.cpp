/*
 * Keeps a multi-jittered generator's place in one 32-bit word, sample index in the low half and
 * pattern in the high half, and hands that word to the kernel formulas as their seed. setState and
 * setSampleIndex split a linear index into sample and pattern, then nextSample steps one further;
 * each draw reads the word and stores it back with the next pattern. Any change of sample drops
 * the pair table, so usePairs has to be called again after it.
 */
#include <orvellcommon/randomnumber/RandomNumberCmj.h>

#include <orvellcommon/base/Assert.h>

namespace Orvell
{
namespace cl
{
constexpr CmjAxisTable kCmjAxisTable = CmjAxisTable::make();
}  // namespace cl

u32 cmjPermute(u32 i, u32 l, u32 p)
{
    OV_ASSERT(l > 0, "empty permutation", 4);
    return cl::Random_cmjPermute(i, l, p);
}

float cmjRandFloat(u32 i, u32 p)
{
    return cl::Random_cmjRandFloat(i, p);
}

float teaRandomFloat(u64* state)
{
    static const u32 k0 = 0xA341316Cu, k1 = 0xC8013EA4u, k2 = 0xAD90777Du, k3 = 0x7E95761Eu;
    u32 a = static_cast<u32>(*state);
    u32 b = static_cast<u32>(*state >> 32);
    u32 sum = 0;
    for (int round = 0; round < 4; ++round)
    {
        sum += 0x9E3779B9u;
        // b is mixed with the a just updated, so each round can be undone and two different states
        // never lead to the same next state.
        a += ((b << 4) + k0) ^ (b + sum) ^ ((b >> 5) + k1);
        b += ((a << 4) + k2) ^ (a + sum) ^ ((a >> 5) + k3);
    }
    *state = (static_cast<u64>(b) << 32) | a;
    float x = static_cast<float>(a & 0xFFFFFFu) / 16777215.f;
    // All 24 bits set divides to exactly 1, which wraps to 0 here to keep the range half open.
    if (x >= 1.f)
        x -= 1.f;
    return x;
}

RandomNumberCmj::RandomNumberCmj(u64 state, int N) : m_current(0), m_patternBase(0), m_samplesPerAxis(N)
{
    m_usualCmj = static_cast<u32>(N) == kUsualSamplesPerAxis;
    OV_ASSERT(N >= 1 && N <= 256, "samples per axis out of 1 ... 256", 4);
    setState(state);
}

RandomNumberCmj::RandomNumberCmj(u64 state, int N, u32 sampleIndex)
    : m_current(0), m_patternBase(static_cast<u32>(state >> 32)), m_samplesPerAxis(N)
{
    m_usualCmj = static_cast<u32>(N) == kUsualSamplesPerAxis;
    OV_ASSERT(N >= 1 && N <= 256, "samples per axis out of 1 ... 256", 4);
    // setState's own sample index only sets the current sample, which setSampleIndex replaces.
    setSampleIndex(sampleIndex);
}

void CmjSamplePairs::fill(u32 first, u32 count)
{
    // sample starts as ~0u, so it must be set before the first fill. Comparing count with
    // kPatterns - first avoids the overflow that first + count could have.
    OV_ASSERT(sample < RandomNumberCmj::kUsualSamplesPerAxis * RandomNumberCmj::kUsualSamplesPerAxis &&
                  first <= kPatterns && count <= kPatterns - first,
              "pair table range", 4);
    for (u32 p = first; p < first + count; ++p)
    {
        cl::RandStruct state;
        state.m_seed = uint2{(p << 16) | sample, 0};
        pairs[p] = cl::Random_cmjFloat2(&state, RandomNumberCmj::kUsualSamplesPerAxis);
    }
}

void RandomNumberCmj::nextSample()
{
    m_pairs = nullptr;
    const u32 M = static_cast<u32>(m_samplesPerAxis * m_samplesPerAxis);
    u32 s = (m_current & 0xFFFFu) + 1;
    u32 p = m_current >> 16;
    // With N = 8, sample 63 becomes sample 0 of the next pattern. With N = 256, s can reach 65536,
    // which would spill into the pattern bits if it were packed unwrapped.
    if (s >= M)
    {
        s %= M;
        p = (p + 1) & 0xFFFFu;
    }
    m_current = (p << 16) | s;
}

// Bits 16 to 31 of the state have no lasting effect: the pattern is rebuilt from the high half and
// the sample index.
void RandomNumberCmj::setState(u64 state)
{
    m_pairs = nullptr;
    m_current = static_cast<u32>(state);
    m_patternBase = static_cast<u32>(state >> 32);
    setSampleIndex(static_cast<u32>(state & 0xFFFFu));
}

void RandomNumberCmj::setSampleIndex(u32 i)
{
    m_pairs = nullptr;
    const u32 M = static_cast<u32>(m_samplesPerAxis * m_samplesPerAxis);
    // For N = 8 and i = 200 this gives sample 8 and pattern base + 3, and the closing nextSample
    // moves to sample 9.
    const u32 s = i % M;
    const u32 p = (m_patternBase + i / M) & 0xFFFFu;
    m_current = (p << 16) | s;
    nextSample();
}

namespace
{
// Draws of a grid of any size, kept out of the draws of the usual 8 x 8 grid so that those stay
// small leaf functions.
[[gnu::noinline]] float cmjFloatAnyGrid(u32* current, u32 N)
{
    OV_ASSERT((*current & 0xFFFFu) < N * N, 0);
    cl::RandStruct state;
    state.m_seed = uint2{*current, 0};
    const float x = cl::Random_cmjFloat(&state, N);
    *current = state.m_seed.x;
    return x;
}

[[gnu::noinline]] float2 cmjFloat2AnyGrid(u32* current, u32 N)
{
    OV_ASSERT((*current & 0xFFFFu) < N * N, 0);
    cl::RandStruct state;
    state.m_seed = uint2{*current, 0};
    const float2 q = cl::Random_cmjFloat2(&state, N);
    *current = state.m_seed.x;
    return q;
}
}  // namespace

float RandomNumberCmj::getFloat()
{
    const u32 N = static_cast<u32>(m_samplesPerAxis);
    if (N != kUsualSamplesPerAxis)
        return cmjFloatAnyGrid(&m_current, N);
    OV_ASSERT((m_current & 0xFFFFu) < kUsualSamplesPerAxis * kUsualSamplesPerAxis, 0);
    return getFloatUsual();
}

float2 RandomNumberCmj::getFloat2()
{
    const u32 N = static_cast<u32>(m_samplesPerAxis);
    if (N != kUsualSamplesPerAxis)
        return cmjFloat2AnyGrid(&m_current, N);
    OV_ASSERT((m_current & 0xFFFFu) < kUsualSamplesPerAxis * kUsualSamplesPerAxis, 0);
    return getFloat2Usual();
}

void RandomNumberCmj::skipFloat()
{
    // The step needs no grid size, so one version serves every N.
    skipPattern();
}

u64 RandomNumberCmj::getState() const
{
    return (static_cast<u64>(m_patternBase) << 32) | m_current;
}
}  // namespace Orvell
