#pragma once
// Texels of a mip chain level computed from the level above it (host textures).

#include <orvellcommon/math/Math.h>

#include <cmath>

namespace Orvell
{
namespace mipchain
{
// The mean of a 2x2 block s; with a gamma other than 1, red, green and blue are raised to `gamma`
// before and to 1 / gamma after averaging (alpha is averaged as it is).
inline float4 blockMean(float4 s[4], float gamma)
{
    const auto toGamma = [](const float4& c, float g) {
        return float4(std::pow(c.x, g), std::pow(c.y, g), std::pow(c.z, g), c.w);
    };
    if (gamma != 1.f)
    {
        for (int k = 0; k < 4; ++k)
            s[k] = toGamma(s[k], gamma);
    }
    float4 mean = (((s[0] + s[1]) + s[2]) + s[3]) / 4.f;
    if (gamma != 1.f)
        mean = toGamma(mean, 1.f / gamma);
    return mean;
}

// An 8-bit texel of the chain: each channel x 255 truncated (the mean of 8-bit values never
// leaves 0..255).
inline u8x4 truncatedTexel(const float4& v)
{
    const auto trunc = [](float f) { return u8(int(f * 255.f) & 255); };
    return u8x4{trunc(v.x), trunc(v.y), trunc(v.z), trunc(v.w)};
}
}  // namespace mipchain
}  // namespace Orvell
