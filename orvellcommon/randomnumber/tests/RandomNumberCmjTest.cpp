#include <orvellcommon/base/Error.h>
#include <orvellcommon/randomnumber/RandomNumberCmj.h>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

using namespace Orvell;

namespace
{
u32 sampleOf(const RandomNumberCmj& g) { return static_cast<u32>(g.getState()) & 0xFFFFu; }
u32 patternOf(const RandomNumberCmj& g) { return static_cast<u32>(g.getState()) >> 16; }

// Positions the generator on pattern p, sample s (p >= 1).
void standOn(RandomNumberCmj& g, u32 N, u32 p, u32 s)
{
    g.setSampleIndex(p * N * N + s - 1);
    ASSERT_EQ(patternOf(g), p);
    ASSERT_EQ(sampleOf(g), s);
}

// Interval k of [0, 1) split into m parts; a coordinate rounded up to 1 has wrapped to 0.
u32 cellOf(float x, u32 m)
{
    EXPECT_GE(x, 0.f);
    EXPECT_LT(x, 1.f);
    const u32 k = static_cast<u32>(std::floor(static_cast<double>(x) * m));
    return k < m ? k : m - 1;
}

class Counter : public RandomNumberGenBase
{
public:
    void setState(u64) override {}
    float getFloat() override { return static_cast<float>(++m_n); }
    int m_n = 0;
};
}  // namespace

TEST(RandomNumberCmj, SettingTheStateStandsOnTheNextSample)
{
    RandomNumberCmj g(0, 8);
    EXPECT_EQ(g.getState(), 1u);  // pattern 0, sample 1

    g.setState((u64(7) << 32) | 63);  // pattern base 7, sample index 63 of 64: wraps
    EXPECT_EQ(sampleOf(g), 0u);
    EXPECT_EQ(patternOf(g), 8u);
    EXPECT_EQ(g.getState() >> 32, 7u);

    g.nextSample();
    EXPECT_EQ(sampleOf(g), 1u);
    EXPECT_EQ(patternOf(g), 8u);
}

// Made on a sample index, the generator stands where one made and then set to it stands.
TEST(RandomNumberCmj, MadeOnASampleIndexAsIfSetToIt)
{
    struct Case
    {
        u64 state;
        int N;
        u32 index;
    } cases[] = {{0, 8, 0}, {(u64(0x1234) << 32) | 0x5678u, 8, 63}, {(u64(0xFFFF) << 32) | 7u, 8, 200},
                 {u64(7) << 32, 4, 5}, {(u64(3) << 32) | 2u, 3, 80}};
    for (const Case& c : cases)
    {
        RandomNumberCmj set(c.state, c.N);
        set.setSampleIndex(c.index);
        RandomNumberCmj made(c.state, c.N, c.index);
        EXPECT_EQ(made.getState(), set.getState()) << c.N << " " << c.index;
        EXPECT_EQ(made.getFloat(), set.getFloat()) << c.N << " " << c.index;
    }
}

TEST(RandomNumberCmj, EveryDrawUsesTheNextPatternOfTheSameSample)
{
    RandomNumberCmj g(0, 8);
    RandomNumberCmj h(0, 8);
    const float2 a = g.getFloat2();
    EXPECT_EQ(sampleOf(g), 1u);
    EXPECT_EQ(patternOf(g), 1u);
    const float2 b = g.getFloat2();
    EXPECT_EQ(sampleOf(g), 1u);
    EXPECT_EQ(patternOf(g), 2u);
    EXPECT_FALSE(a.x == b.x && a.y == b.y);
    // Deterministic: the same state gives the same point.
    const float2 c = h.getFloat2();
    EXPECT_EQ(a.x, c.x);
    EXPECT_EQ(a.y, c.y);

    standOn(g, 8, 0xFFFF, 3);  // pattern 0xFFFF is followed by 0
    g.getFloat();
    EXPECT_EQ(patternOf(g), 0u);
    EXPECT_EQ(sampleOf(g), 3u);
}

// A skipped number leaves the generator where a drawn one does, the last pattern included.
TEST(RandomNumberCmj, SkippingMovesOnAsADraw)
{
    struct Case
    {
        int N;
        u32 pattern, sample;
    } cases[] = {{8, 3, 5}, {8, 0xFFFF, 63}, {4, 7, 6}, {3, 0xFFFF, 8}};
    for (const Case& c : cases)
    {
        RandomNumberCmj drawn(0, c.N), skipped(0, c.N);
        standOn(drawn, u32(c.N), c.pattern, c.sample);
        standOn(skipped, u32(c.N), c.pattern, c.sample);
        drawn.getFloat();
        skipped.skipFloat();
        EXPECT_EQ(skipped.getState(), drawn.getState()) << c.N << " " << c.pattern;
        const float2 a = drawn.getFloat2(), b = skipped.getFloat2();
        EXPECT_EQ(a.x, b.x);
        EXPECT_EQ(a.y, b.y);
    }
    // Without a skip of its own a generator skips by drawing.
    Counter counter;
    counter.skipFloat();
    EXPECT_EQ(counter.getFloat(), 2.f);
}

TEST(RandomNumberCmj, PatternsAreMultiJittered)
{
    const u32 sizes[] = {1, 2, 4, 8, 16};
    for (u32 N : sizes)
    {
        const u32 M = N * N;
        for (u32 p = 1; p < 4; ++p)
        {
            RandomNumberCmj g(0, static_cast<int>(N));
            std::vector<int> cells(M, 0), xs(M, 0), ys(M, 0), ones(M, 0);
            for (u32 s = 0; s < M; ++s)
            {
                standOn(g, N, p, s);
                const float2 q = g.getFloat2();
                ++cells[cellOf(q.y, N) * N + cellOf(q.x, N)];
                ++xs[cellOf(q.x, M)];
                ++ys[cellOf(q.y, M)];
                standOn(g, N, p, s);
                ++ones[cellOf(g.getFloat(), M)];
            }
            for (u32 k = 0; k < M; ++k)
            {
                EXPECT_EQ(cells[k], 1) << "N " << N << " p " << p << " cell " << k;
                EXPECT_EQ(xs[k], 1) << "N " << N << " p " << p << " x interval " << k;
                EXPECT_EQ(ys[k], 1) << "N " << N << " p " << p << " y interval " << k;
                EXPECT_EQ(ones[k], 1) << "N " << N << " p " << p << " interval " << k;
            }
        }
    }
}

TEST(RandomNumberCmj, PermuteIsAPermutation)
{
    const u32 lengths[] = {1, 3, 64, 100, 1000};
    const u32 seeds[] = {0u, 1u, 0xDEADBEEFu};
    for (u32 l : lengths)
    {
        for (u32 p : seeds)
        {
            std::vector<int> hits(l, 0);
            for (u32 i = 0; i < l; ++i)
            {
                const u32 v = cmjPermute(i, l, p);
                ASSERT_LT(v, l);
                ++hits[v];
            }
            for (u32 k = 0; k < l; ++k)
                EXPECT_EQ(hits[k], 1) << "l " << l << " p " << p;
        }
    }
}

// The grid of 8 x 8 reads its row and column permutations from a table keyed by a few bits of
// the pattern word: every pattern a draw can use, and words with every other bit set at random
// (a key missing a bit the permutation reads gives another element for some of them).
TEST(RandomNumberCmj, TabledPermutationsOfEightAreTheFormulas)
{
    u32 wrong = 0;
    for (u32 pattern = 0; pattern < 0x10000u; ++pattern)
        for (u32 p : {pattern * 0xa511e9b3u, pattern * 0x63d83595u})
            for (u32 i = 0; i < 8u; ++i)
                wrong += cl::cmjPermuteAxis(i, 8u, p) != cmjPermute(i, 8u, p);
    u64 x = 0x9E3779B97F4A7C15ull;
    for (int k = 0; k < 200000; ++k)
    {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        const u32 p = static_cast<u32>(x);
        for (u32 i = 0; i < 8u; ++i)
            wrong += cl::cmjPermuteAxis(i, 8u, p) != cmjPermute(i, 8u, p);
    }
    EXPECT_EQ(wrong, 0u);
    // Other lengths are worked out.
    EXPECT_EQ(cl::cmjPermuteAxis(3u, 4u, 0x51633E2Du), cmjPermute(3u, 4u, 0x51633E2Du));
}

// A generator reading a pass's pair table draws what it works out without one, bit for bit and
// with the same state, across the last pattern and between single draws and skips; on another
// sample, or once it moves to the next sample, it ignores the table.
TEST(RandomNumberCmj, PairTableGivesTheWorkedOutPairs)
{
    auto table = std::make_unique<CmjSamplePairs>();
    table->sample = 37;
    table->fill(0, CmjSamplePairs::kPatterns);
    u32 wrong = 0;
    for (u32 pattern : {1u, 2u, 0x1234u, 0xFFF9u, 0xFFFFu})
    {
        RandomNumberCmj worked(0, 8), tabled(0, 8);
        standOn(worked, 8, pattern, 37);
        standOn(tabled, 8, pattern, 37);
        tabled.usePairs(table.get());
        for (int k = 0; k < 12; ++k)
        {
            const float2 a = k % 5 == 3 ? float2{worked.getFloat(), 0.f} : worked.getFloat2();
            const float2 b = k % 5 == 3 ? float2{tabled.getFloat(), 0.f} : drawFloat2(&tabled);
            wrong += a.x != b.x || a.y != b.y || worked.getState() != tabled.getState();
            if (k % 4 == 1)
            {
                worked.skipFloat();
                drawSkip(&tabled);
            }
        }
        // The next sample is not the table's.
        worked.nextSample();
        tabled.nextSample();
        const float2 a = worked.getFloat2(), b = drawFloat2(&tabled);
        wrong += a.x != b.x || a.y != b.y;
    }
    EXPECT_EQ(wrong, 0u);

    // A generator on another sample draws its own pairs.
    RandomNumberCmj other(0, 8), plain(0, 8);
    standOn(other, 8, 5, 36);
    standOn(plain, 8, 5, 36);
    other.usePairs(table.get());
    const float2 a = plain.getFloat2(), b = drawFloat2(&other);
    EXPECT_EQ(a.x, b.x);
    EXPECT_EQ(a.y, b.y);
    EXPECT_FALSE(b.x == table->pairs[5].x && b.y == table->pairs[5].y);

    // The table's sample reads its entries.
    table->pairs[9] = float2{0.25f, 0.75f};
    RandomNumberCmj reader(0, 8);
    standOn(reader, 8, 9, 37);
    reader.usePairs(table.get());
    const float2 q = reader.getFloat2();
    EXPECT_EQ(q.x, 0.25f);
    EXPECT_EQ(q.y, 0.75f);
}

TEST(RandomNumberCmj, HashedFloatsStayBelowOne)
{
    u64 state = 0;
    u64 previous = state;
    for (int i = 0; i < 200000; ++i)
    {
        const float x = teaRandomFloat(&state);
        ASSERT_GE(x, 0.f);
        ASSERT_LT(x, 1.f);
        ASSERT_NE(state, previous);
        previous = state;
    }
    for (u32 i = 0; i < 200000; ++i)
    {
        const float x = cmjRandFloat(i, i * 0x9E3779B9u);
        ASSERT_GE(x, 0.f);
        ASSERT_LT(x, 1.f);
    }
    EXPECT_LT(cmjRandFloat(0xFFFFFFFFu, 0), 1.f);
}

TEST(RandomNumberCmj, BadArgumentsAreRefused)
{
    for (int N : {0, -1, 257})
    {
        int code = 0;
        try
        {
            RandomNumberCmj g(0, N);
        }
        catch (const Exception& e)
        {
            code = e.getCode();
        }
        EXPECT_EQ(code, 4) << N;
    }
    int code = 0;
    try
    {
        cmjPermute(0, 0, 1);
    }
    catch (const Exception& e)
    {
        code = e.getCode();
    }
    EXPECT_EQ(code, 4);
}

TEST(RandomNumberGenBase, PairTakesXFromTheSecondDraw)
{
    Counter c;
    const float2 q = c.getFloat2();
    EXPECT_EQ(q.x, 2.f);
    EXPECT_EQ(q.y, 1.f);
}

// Exact outputs of the hash and pattern formulas for a few inputs: a wrong constant or
// shift keeps every property above but changes these values.
TEST(RandomNumberCmj, FixedValuesOfTheHashes)
{
    struct PermuteCase
    {
        u32 i, l, p, expected;
    } permutes[] = {
        {5u, 64u, 0x68BC21EBu, 48u},     {63u, 64u, 0xDEADBEEFu, 50u}, {7u, 100u, 0x3039u, 88u},
        {999u, 1000u, 0xFFFFFFFFu, 841u}, {0u, 1u, 0x4Du, 0u},          {3u, 8u, 0x51633E2Du, 7u},
        {7u, 100u, 0xFFFFFFF0u, 86u},     {50u, 100u, 0x80000001u, 27u}, // the final sum wraps
    };
    for (const PermuteCase& c : permutes)
        EXPECT_EQ(cmjPermute(c.i, c.l, c.p), c.expected) << c.i << " " << c.l << " " << c.p;

    struct RandCase
    {
        u32 i, p;
        float expected;
    } rands[] = {
        {0u, 0x0u, 0x1.bedcbcp-1f},          {1u, 0x0u, 0x1.4f66b2p-6f},          {12345u, 0xA399D265u, 0x1.a5a2f2p-1f},
        {0xFFFFFFFFu, 0x0u, 0x1.6240f8p-3f}, {7u, 0x711AD6A5u, 0x1.1f7c5p-2f}, {42u, 0xFFFFFFFFu, 0x1.71af4ap-2f},
    };
    for (const RandCase& c : rands)
        EXPECT_EQ(cmjRandFloat(c.i, c.p), c.expected) << c.i << " " << c.p;

    struct TeaCase
    {
        u64 next;
        float expected;
    } teas[] = {
        {0x54CE08BA5DF5F2BFull, 0x1.ebe58p-1f},
        {0x259DC3C2A3A150DDull, 0x1.42a1bcp-1f},
        {0x97D44D9B86AD522Dull, 0x1.5aa45cp-1f},
    };
    u64 state = 0;
    for (const TeaCase& c : teas)
    {
        EXPECT_EQ(teaRandomFloat(&state), c.expected);
        EXPECT_EQ(state, c.next);
    }
    state = 0x0123456789ABCDEFull;
    EXPECT_EQ(teaRandomFloat(&state), 0x1.a2c728p-1f);
    EXPECT_EQ(state, 0x3C24C120BCD16393ull);
}

TEST(RandomNumberCmj, FixedValuesOfThePatterns)
{
    // N = 8 from state 0: pattern 0, sample 1, then one pattern per draw.
    RandomNumberCmj one(0, 8);
    const float ones[] = {0x1.814f66p-4f, 0x1.df9d76p-1f, 0x1.54abe4p-4f};
    for (float expected : ones)
        EXPECT_EQ(one.getFloat(), expected);
    EXPECT_EQ(one.getState(), 0x30001u);

    RandomNumberCmj two(0, 8);
    const float twos[][2] = {{0x1.81c23ep-1f, 0x1.4e11ecp-4f}, {0x1.01bd5cp-1f, 0x1.d65e9ep-2f},
                             {0x1.0e8986p-1f, 0x1.dbad9p-1f}};
    for (const auto& expected : twos)
    {
        const float2 q = two.getFloat2();
        EXPECT_EQ(q.x, expected[0]);
        EXPECT_EQ(q.y, expected[1]);
    }
    EXPECT_EQ(two.getState(), 0x30001u);

    // N = 4, pattern base 7, sample index 5: stands on pattern 7, sample 6.
    RandomNumberCmj mixed((u64(7) << 32) | 5, 4);
    float2 q = mixed.getFloat2();
    EXPECT_EQ(q.x, 0x1.b2f36p-1f);
    EXPECT_EQ(q.y, 0x1.c95e14p-1f);
    q = mixed.getFloat2();
    EXPECT_EQ(q.x, 0x1.f36676p-2f);
    EXPECT_EQ(q.y, 0x1.8d953cp-6f);
    EXPECT_EQ(mixed.getFloat(), 0x1.d33a02p-1f);
    EXPECT_EQ(mixed.getState(), (u64(7) << 32) | 0xa0006u);

    // N = 3 (a grid that is not a power of two takes the division path): same start as above.
    RandomNumberCmj odd((u64(7) << 32) | 5, 3);
    q = odd.getFloat2();
    EXPECT_EQ(q.x, 0x1.c3e19ep-2f);
    EXPECT_EQ(q.y, 0x1.31e46ap-1f);
    q = odd.getFloat2();
    EXPECT_EQ(q.x, 0x1.b9c7fep-1f);
    EXPECT_EQ(q.y, 0x1.1824e6p-2f);
    EXPECT_EQ(odd.getFloat(), 0x1.27eab2p-2f);
    EXPECT_EQ(odd.getState(), (u64(7) << 32) | 0xa0006u);
}
