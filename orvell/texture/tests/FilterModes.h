#pragma once
// The texture filter modes by their short names, for the texture tests.

#include <orvell/ClKernels/host/TextureKernel.h>

namespace Orvell
{
namespace texturetest
{
constexpr s32 LINEAR = cl::TEXTURE_FILTER_LINEAR;
constexpr s32 NEAREST = cl::TEXTURE_FILTER_NEAREST;
}  // namespace texturetest
}  // namespace Orvell
