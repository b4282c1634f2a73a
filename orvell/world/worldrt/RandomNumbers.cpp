/*
 * Turns a pixel and a sample index into a stream of random floats and warps that stream into
 * stratified points and sphere directions. A pixel is hashed into a seed, the seed's two words
 * become a generator's 64-bit state, and the sample index is applied before the first draw. Each
 * draw advances the generator, so the order of calls decides the values.
 */
#include <orvell/world/worldrt/RandomNumbers.h>

#include <orvell/world/worldrt/RtAlgorithmBase.h>
#include <orvellcommon/base/Assert.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

namespace Orvell
{
// The index is mixed into the current state, not stored, so a second call scrambles further
// instead of selecting that index afresh. Adding one to the index keeps state 0 with index 0 from
// reaching the finaliser as zero, which it would map to zero.
void RandomNumberGenRNG::setSampleIndex(u32 index)
{
    // Scramble state and index together (64-bit finaliser); either half left at zero would lock
    // its generator at zero, so it is set to one instead.
    u64 s = m_state + (u64(index) + 1u) * 0x9E3779B97F4A7C15ull;
    s = (s ^ (s >> 30)) * 0xBF58476D1CE4E5B9ull;
    s = (s ^ (s >> 27)) * 0x94D049BB133111EBull;
    s ^= s >> 31;
    if (u32(s) == 0)
        s |= 1u;
    if (u32(s >> 32) == 0)
        s |= u64(1) << 32;
    m_state = s;
}

float RandomNumberGenRNG::getFloat()
{
    u32 z = u32(m_state);
    u32 w = u32(m_state >> 32);
    z = 36969u * (z & 0xFFFFu) + (z >> 16);
    w = 18000u * (w & 0xFFFFu) + (w >> 16);
    m_state = (u64(w) << 32) | z;
    const u32 r = (z << 16) + w;
    // Adding one keeps r = 0 above zero. The largest r rounds to 1.0f as a float, which the next
    // line wraps to 0, so results stay in [0, 1).
    const float f = float((double(r) + 1.0) * 2.328306435454494e-10);
    return f >= 1.0f ? f - 1.0f : f;
}

int getSamplerKind(const char* samplerType)
{
    if (samplerType && std::strcmp(samplerType, "sobol") == 0)
        return 1;
    if (samplerType && std::strcmp(samplerType, "cmj") == 0)
        return 2;
    return 0;
}

RandomNumberGenBase* createRandomNumberGen(const char* samplerType, int sampleIndex, uint2 seed)
{
    const u64 s = (u64(seed.y) << 32) | u64(seed.x);
    RandomNumberGenBase* gen = nullptr;
    if (getSamplerKind(samplerType) != 0)
        gen = new RandomNumberCmj(s, 8);
    else
        gen = new RandomNumberGenRNG(s);
    gen->setSampleIndex(u32(sampleIndex));
    return gen;
}

PixelRandomNumberGen::PixelRandomNumberGen(int samplerKind, int sampleIndex, uint2 seed)
{
    const u64 s = (u64(seed.y) << 32) | u64(seed.x);
    if (samplerKind != 0)
    {
        // m_gen points into this object's own storage, so the destructor ends the generator's
        // lifetime without freeing memory.
        m_gen = new (m_storage) RandomNumberCmj(s, 8, u32(sampleIndex));
    }
    else
    {
        RandomNumberGenRNG* plain = new (m_storage) RandomNumberGenRNG(s);
        plain->setSampleIndex(u32(sampleIndex));
        m_gen = plain;
    }
}

RandomNumberGenBase* createRandomNumberGen(const RtAlgorithmBase* algorithm, int sampleIndex, uint2 seed)
{
    return createRandomNumberGen(algorithm ? algorithm->getSamplerType() : nullptr, sampleIndex, seed);
}

uint2 makePixelSeed(int kind, uint2 pixel)
{
    u64 state = (u64(pixel.y) << 32) | u64(pixel.x);
    const float f1 = teaRandomFloat(&state);
    const float f2 = teaRandomFloat(&state);
    uint2 seed;
    switch (kind)
    {
    case 0:
        // The product is taken in double because 4294967295 is not representable as a float.
        seed.x = u32(s64(double(f1) * 4294967295.0));
        seed.y = u32(s64(double(f2) * 4294967295.0));
        break;
    case 1:
        seed.x = 0;
        // Two 16-bit values share the word: f1 = 0.5 and f2 = 0.25 give 0x7FFF3FFF.
        seed.y = ((u32(int(f1 * 65535.0f)) & 0xFFFFu) << 16) | (u32(int(f2 * 65535.0f)) & 0xFFFFu);
        break;
    case 2:
    {
        // Uses the second draw, so f1 must still be drawn to advance the state.
        const u32 b = u32(int(f2 * 65535.0f)) & 0xFFFFu;
        seed.x = 0;
        seed.y = (b << 16) | b;
        break;
    }
    default:
        OV_ASSERT(false, 0);
    }
    return seed;
}

float2 getStratified2D(RandomNumberGenBase* generator, int index, int n)
{
    float2 p = generator->getFloat2();
    if (n <= 1)
        return p;
    // With index 6 and n = 4 the cell is (2, 1), so a raw pair (0.5, 0.5) becomes (0.625, 0.375).
    // Index 16 wraps to cell (0, 0).
    p.x += float(index % n);
    p.y += float((index / n) % n);
    const float inv = 1.0f / float(n);
    return float2{p.x * inv, p.y * inv};
}

float4 sampleUniformSphere(RandomNumberGenBase* generator)
{
    float u1, u2;
    if (generator)
    {
        const float2 p = generator->getFloat2();
        u1 = p.x;
        u2 = p.y;
    }
    else
    {
        const int a = std::rand();
        const int b = std::rand();
        u1 = float(a < 32766 ? a : 32766) / 32767.0f;
        u2 = float(b < 32766 ? b : 32766) / 32767.0f;
    }
    // This makes cos(theta) equal 1 - 2 * u1, uniform in height as equal areas require: u1 = 0.25
    // gives 60 degrees and z = 0.5.
    const float theta = 2.0f * std::acos(std::sqrt(1.0f - u1));
    const float phi = 6.2831855f * u2;
    return float4(std::sin(theta) * std::cos(phi), std::sin(theta) * std::sin(phi), std::cos(theta), 0.0f);
}
}  // namespace Orvell
