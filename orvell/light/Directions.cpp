/*
 * Turns pairs of random numbers into disk points and cosine-weighted directions, using the C
 * library's generator when none is supplied.
 */
#include <orvell/light/Directions.h>

#include <orvellcommon/randomnumber/RandomNumberGenBase.h>

#include <cstdlib>

namespace Orvell
{
float randomFloat(float lo, float hi)
{
    // The C library's generator gives 31 bits here; the mapping wants 15.
    const int r = (std::rand() >> 16) & 0x7fff;
    return lo + float(r < 32766 ? r : 32766) / 32767.f * (hi - lo);
}

float2 randomFloatPair()
{
    // Separate statements fix the draw order; as function arguments, the two calls could run in
    // either order.
    const float x = randomFloat(0.f, 1.f);
    const float y = randomFloat(0.f, 1.f);
    return make_float2(x, y);
}

float2 getRandomUnitDisk(RandomNumberGenBase* generator)
{
    const float2 r = randomPair(generator);
    return getRandomUnitDiskImpl(r.x, r.y);
}

float4 getRandomHemiSphericalCosWeighted(const float4& n, RandomNumberGenBase* generator)
{
    const float2 r = randomPair(generator);
    return cl::getHemiSphericalCosWeightedFromSquare(n, r.x, r.y);
}
}  // namespace Orvell
