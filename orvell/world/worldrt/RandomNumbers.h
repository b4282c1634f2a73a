#pragma once
// Random numbers of the CPU path tracer: the plain multiply-with-carry generator, the choice of
// generator by sampler type, per-pixel seeds and a few sample warps.

#include <orvellcommon/randomnumber/RandomNumberCmj.h>
#include <orvellcommon/randomnumber/RandomNumberGenBase.h>

#include <cstddef>

namespace Orvell
{
class RtAlgorithmBase;

// Two 16-bit multiply-with-carry generators; the state's low word is z, the high word w.
class RandomNumberGenRNG final : public RandomNumberGenBase
{
public:
    explicit RandomNumberGenRNG(u64 seed) : m_state(seed) {}
    ~RandomNumberGenRNG() override {}

    void setState(u64 seed) override { m_state = seed; }
    void setSeed(u64 seed) { setState(seed); }
    // Mixes the sample index into the state, so successive samples of one pixel differ.
    void setSampleIndex(u32 index) override;
    float getFloat() override;
    u64 getState() const { return m_state; }

private:
    u64 m_state;
};

// Pixel-seed kinds of the sampler types: "sobol" 1, "cmj" 2, anything else 0.
int getSamplerKind(const char* samplerType);

// A new generator (owned by the caller) for the algorithm's sampler type: "sobol" and "cmj" give the
// correlated multi-jittered generator with 8 x 8 samples, anything else the plain one; the seed's x
// is the low word. The generator stands on the given sample index.
RandomNumberGenBase* createRandomNumberGen(const RtAlgorithmBase* algorithm, int sampleIndex, uint2 seed);
RandomNumberGenBase* createRandomNumberGen(const char* samplerType, int sampleIndex, uint2 seed);

// The generator createRandomNumberGen gives for a pixel-seed kind, made in place for one pixel's
// sample (no heap allocation per pixel).
class PixelRandomNumberGen
{
public:
    PixelRandomNumberGen(int samplerKind, int sampleIndex, uint2 seed);
    ~PixelRandomNumberGen() { m_gen->~RandomNumberGenBase(); }
    PixelRandomNumberGen(const PixelRandomNumberGen&) = delete;
    PixelRandomNumberGen& operator=(const PixelRandomNumberGen&) = delete;

    RandomNumberGenBase* get() const { return m_gen; }

private:
    static constexpr size_t kBytes =
        sizeof(RandomNumberCmj) > sizeof(RandomNumberGenRNG) ? sizeof(RandomNumberCmj) : sizeof(RandomNumberGenRNG);
    alignas(RandomNumberCmj) alignas(RandomNumberGenRNG) unsigned char m_storage[kBytes];
    RandomNumberGenBase* m_gen;
};

// The seed of pixel (column, row) for a pixel-seed kind; another kind raises code 0.
uint2 makePixelSeed(int kind, uint2 pixel);

// A point of cell (index mod n, (index div n) mod n) of an n x n grid; n 1 (or less) gives the raw pair.
float2 getStratified2D(RandomNumberGenBase* generator, int index, int n);

// A uniform unit direction (w 0); without a generator the C library's rand() draws.
float4 sampleUniformSphere(RandomNumberGenBase* generator);
}  // namespace Orvell
