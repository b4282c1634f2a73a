#pragma once

#include <orvell/ClKernels/host/LightKernel.h>
#include <orvellcommon/randomnumber/RandomNumberCmj.h>

namespace Orvell
{
using cl::SphericalCrdUtils_angleToVec;
using cl::SphericalCrdUtils_vecToAngle;
using cl::getRandomUnitDiskImpl;

// lo + min(r, 32766) / 32767 (hi - lo) for the next 15-bit value r of the C library's generator
// (the top 15 of its 31 bits); never returns hi when lo < hi.
float randomFloat(float lo, float hi);

// Two randomFloat(0, 1) values.
float2 randomFloatPair();

// The generator's pair (getFloat2), or two randomFloat(0, 1) values without a generator.
inline float2 randomPair(RandomNumberGenBase* generator)
{
    return generator != nullptr ? drawFloat2(generator) : randomFloatPair();
}

// A uniformly distributed point of the unit disk from the generator's pair, or from two
// randomFloat(0, 1) values without a generator.
float2 getRandomUnitDisk(RandomNumberGenBase* generator);

// A cosine-weighted unit direction about the unit normal n (density |dot3(n, d)| / pi).
float4 getRandomHemiSphericalCosWeighted(const float4& n, RandomNumberGenBase* generator);
}  // namespace Orvell
