#pragma once
// Gamma decoding of the host image-texture node, applied after the filtered fetch.

#include <orvell/texture/TextureSystem.h>

#include <cmath>

namespace Orvell
{
// Raises red, green and blue (never alpha) to the texture's gamma, or to the texture system's
// gamma when the texture's is not set (0 or less). A gamma of 0 or less, a missing system or an
// index without a texture leave the colour unchanged.
inline float4 applyTextureGamma(const float4& colour, const TextureSystemBase* textureSystem, s32 textureIndex)
{
    if (textureSystem == nullptr)
        return colour;
    const TextureBase* texture = textureSystem->getTexture(textureIndex);
    if (texture == nullptr)
        return colour;
    float gamma = texture->getGamma();
    if (gamma <= 0.f)
        gamma = textureSystem->getGamma();
    if (!(gamma > 0.f))
        return colour;
    return float4(std::pow(colour.x, gamma), std::pow(colour.y, gamma), std::pow(colour.z, gamma), colour.w);
}
}  // namespace Orvell
