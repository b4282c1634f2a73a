/*
 * Checks the random number generators behind pixel sampling and the helpers that seed and use
 * them. A pixel position becomes a seed, the seed and a sample index become a generator chosen by
 * sampler type, and the draws feed the stratified and sphere sampling. Most expectations are
 * exact, recomputed here or taken from a second generator in the same state, so a change in the
 * order of draws shows up as a failure.
 */
#include "ClTestEnvironment.h"

#include <orvell/world/worldrt/RandomNumbers.h>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <set>

using namespace Orvell;

TEST(RandomNumberGenRNG, ZeroStateStaysAtZero)
{
    RandomNumberGenRNG gen(0);
    // Both halves of the state are multiplied, so zero stays zero; the added 1 keeps the draw
    // above zero.
    const float expect = float((0.0 + 1.0) * 2.328306435454494e-10);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(gen.getFloat(), expect);
    EXPECT_EQ(gen.getState(), 0u);
}

TEST(RandomNumberGenRNG, FirstDrawsFollowTheTwoGenerators)
{
    // z = w = 1: z' = 36969, w' = 18000, r = (36969 << 16) + 18000.
    RandomNumberGenRNG gen((u64(1) << 32) | 1u);
    // Unsigned constants are needed: 36969 << 16 does not fit a signed 32-bit int.
    const u32 r = (36969u << 16) + 18000u;
    EXPECT_EQ(gen.getFloat(), float((double(r) + 1.0) * 2.328306435454494e-10));
    // The low half of the state holds z, the high half w.
    EXPECT_EQ(gen.getState(), (u64(18000) << 32) | 36969u);

    // getFloat2 returns (second draw, first draw).
    RandomNumberGenRNG a(0x1234567887654321ull), b(0x1234567887654321ull);
    // Separate statements fix which draw comes first; as arguments of one call their order would
    // be open.
    const float first = a.getFloat();
    const float second = a.getFloat();
    const float2 p = b.getFloat2();
    EXPECT_EQ(p.x, second);
    EXPECT_EQ(p.y, first);
}

// The sample index enters the plain generator's state: passes of one pixel draw different numbers,
// and the same pass the same numbers, so accumulation converges.
TEST(RandomNumberGenRNG, SampleIndexChangesTheSequence)
{
    const uint2 seed = makePixelSeed(0, uint2{7, 3});
    std::set<float> firsts;
    double sum = 0.0;
    const int passes = 4000;
    for (int i = 1; i <= passes; ++i)
    {
        std::unique_ptr<RandomNumberGenBase> g(createRandomNumberGen("random", i, seed));
        const float f = g->getFloat();
        firsts.insert(f);
        sum += f;
        std::unique_ptr<RandomNumberGenBase> again(createRandomNumberGen("random", i, seed));
        EXPECT_EQ(again->getFloat(), f);
    }
    // A few equal floats among 4000 passes are tolerated: more than 3960 must be distinct.
    EXPECT_GT(firsts.size(), size_t(passes * 0.99));
    // The mean of 4000 uniform draws has a standard error of about 0.0046, so 0.02 leaves ample
    // room.
    EXPECT_NEAR(sum / passes, 0.5, 0.02);
}

TEST(RandomNumbers, SamplerTypeSelectsGenerator)
{
    const uint2 seed{5, 9};
    struct Case
    {
        const char* type;
        int kind;
        bool cmj;
    } cases[] = {{"sobol", 1, true}, {"cmj", 2, true}, {"random", 0, false}, {"", 0, false}};
    for (const Case& c : cases)
    {
        EXPECT_EQ(getSamplerKind(c.type), c.kind) << c.type;
        std::unique_ptr<RandomNumberGenBase> g(createRandomNumberGen(c.type, 3, seed));
        // Kinds 1 and 2 share one class, so the cast tells only that class from the plain
        // generator.
        EXPECT_EQ(dynamic_cast<RandomNumberCmj*>(g.get()) != nullptr, c.cmj) << c.type;
    }
    // "sobol" and "cmj" give the same generator for the same seed and index.
    std::unique_ptr<RandomNumberGenBase> s(createRandomNumberGen("sobol", 3, seed));
    std::unique_ptr<RandomNumberGenBase> c(createRandomNumberGen("cmj", 3, seed));
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(s->getFloat(), c->getFloat());
}

// The generator made in place draws what the allocated one of the same kind draws.
TEST(RandomNumbers, PixelGeneratorMatchesCreatedOne)
{
    const uint2 seed{5, 9};
    for (const char* type : {"sobol", "cmj", "random"})
        for (int index : {0, 3, 70})
        {
            std::unique_ptr<RandomNumberGenBase> made(createRandomNumberGen(type, index, seed));
            const PixelRandomNumberGen inPlace(getSamplerKind(type), index, seed);
            EXPECT_EQ(dynamic_cast<RandomNumberCmj*>(inPlace.get()) != nullptr,
                      dynamic_cast<RandomNumberCmj*>(made.get()) != nullptr) << type;
            for (int i = 0; i < 6; ++i)
                EXPECT_EQ(made->getFloat(), inPlace.get()->getFloat()) << type << " " << index << " " << i;
            // Comparing pairs after six single draws also shows that both generators have advanced
            // equally far.
            const float2 a = made->getFloat2(), b = inPlace.get()->getFloat2();
            EXPECT_EQ(a.x, b.x);
            EXPECT_EQ(a.y, b.y);
        }
}

TEST(RandomNumbers, PixelSeeds)
{
    for (u32 y = 0; y < 4; ++y)
        for (u32 x = 0; x < 4; ++x)
        {
            // Each call advances the state through the pointer, so f1 has to be drawn before f2.
            u64 state = (u64(y) << 32) | x;
            const float f1 = teaRandomFloat(&state);
            const float f2 = teaRandomFloat(&state);
            const uint2 s0 = makePixelSeed(0, uint2{x, y});
            // The product is formed in double because a float cannot hold 4294967295 exactly.
            EXPECT_EQ(s0.x, u32(s64(double(f1) * 4294967295.0)));
            EXPECT_EQ(s0.y, u32(s64(double(f2) * 4294967295.0)));
            const uint2 s1 = makePixelSeed(1, uint2{x, y});
            EXPECT_EQ(s1.x, 0u);
            // Kind 1 packs two 16-bit values into y, f1 above f2; f1 = 0.5 gives 32767 in the
            // upper half.
            EXPECT_EQ(s1.y >> 16, u32(int(f1 * 65535.0f)) & 0xFFFFu);
            EXPECT_EQ(s1.y & 0xFFFFu, u32(int(f2 * 65535.0f)) & 0xFFFFu);
            const uint2 s2 = makePixelSeed(2, uint2{x, y});
            EXPECT_EQ(s2.x, 0u);
            // Kind 2 repeats the value of f2 in both halves.
            EXPECT_EQ(s2.y >> 16, s2.y & 0xFFFFu);
            EXPECT_EQ(s2.y & 0xFFFFu, s1.y & 0xFFFFu);
        }
    EXPECT_NE(makePixelSeed(0, uint2{1, 0}).x, makePixelSeed(0, uint2{0, 1}).x);
    EXPECT_OV_ERROR(makePixelSeed(3, uint2{0, 0}), 0);
}

TEST(RandomNumbers, Stratified2DStaysInItsCell)
{
    RandomNumberGenRNG raw(0xabcdef0123ull), gen(0xabcdef0123ull);
    // With n = 1 the single cell is the whole square, so the result must equal the raw pair
    // whatever the index.
    const float2 p = getStratified2D(&gen, 5, 1);
    const float2 q = raw.getFloat2();
    EXPECT_EQ(p.x, q.x);
    EXPECT_EQ(p.y, q.y);
    for (int a = 0; a < 40; ++a)
    {
        const int n = 3;
        const float2 s = getStratified2D(&gen, a, n);
        // Index 7 with n = 3 means column 1, row 2: x from 1/3 to 2/3, y from 2/3 to 1. From 9 on
        // the cells repeat. The upper bounds allow for rounding in the product.
        EXPECT_GE(s.x * n, float(a % n));
        EXPECT_LT(s.x * n, float(a % n + 1) + 1e-5f);
        EXPECT_GE(s.y * n, float((a / n) % n));
        EXPECT_LT(s.y * n, float((a / n) % n + 1) + 1e-5f);
    }
}

TEST(RandomNumbers, UniformSphereDirections)
{
    RandomNumberGenRNG gen(0x5555aaaa1234ull);
    float4 mean(0.0f);
    for (int i = 0; i < 4000; ++i)
    {
        const float4 d = sampleUniformSphere(&gen);
        EXPECT_NEAR(length3(d), 1.0f, 1e-5f);
        // length3 leaves w out, so w is checked separately.
        EXPECT_EQ(d.w, 0.0f);
        mean = mean + d;
    }
    EXPECT_NEAR(mean.x / 4000, 0.0f, 0.05f);
    EXPECT_NEAR(mean.z / 4000, 0.0f, 0.05f);
    // A null generator is accepted and still yields a unit direction.
    EXPECT_NEAR(length3(sampleUniformSphere(nullptr)), 1.0f, 1e-5f);
}
