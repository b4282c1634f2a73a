#pragma once
// BC3 texel decoding on the host, with the kernels' decoding rules.

#include <orvellcommon/math/Math.h>

namespace Orvell
{
// Texel (i, j) of a level of row-major 16-byte BC3 blocks (width / 4 blocks per row), packed
// RGBA8 with R in the low byte and alpha in the high byte.
u32 decodeTexelBC3(const void* blocks, int2 res, int i, int j);
// Texel (x, y), both 0 to 3, of one 16-byte block.
u32 decodeBlockTexelBC3(const void* block, int x, int y);
}  // namespace Orvell
