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

float2 getRandomUnitDisk(RandomNumberGenBase* generator)
{
    if (generator != nullptr)
    {
        const float2 r = generator->getFloat2();
        return getRandomUnitDiskImpl(r.x, r.y);
    }
    const float x = randomFloat(0.f, 1.f);
    const float y = randomFloat(0.f, 1.f);
    return getRandomUnitDiskImpl(x, y);
}

float4 getRandomHemiSphericalCosWeighted(const float4& n, RandomNumberGenBase* generator)
{
    return cl::getHemiSphericalCosWeightedFromDisk(n, getRandomUnitDisk(generator));
}
}  // namespace Orvell
