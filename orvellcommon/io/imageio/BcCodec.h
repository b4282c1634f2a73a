#pragma once
// BC3 (DXT5) texel blocks: compression of RGBA8 images and decoding of single texels on the host,
// with the same arithmetic as the texture kernels.

#include <orvellcommon/base/Types.h>
#include <orvellcommon/math/Math.h>

namespace Orvell
{
// Compresses size.x x size.y RGBA8 texels (4 bytes each, row-major; both sides multiples of 4)
// into size.x / 4 x size.y / 4 blocks of 16 bytes, block row by block row from the top.
// False, with nothing written, for null pointers or a size that is not a positive multiple of 4.
bool compressBcImage(const u8* source, const int2& size, u8* destination);

// Encodes one 4 x 4 block of RGBA8 texels (64 bytes, row by row) into 16 bytes.
void compressBcBlock(u8* destination, const u8* texels);

// The texel (x, y) of a compressed image, bytes red, green, blue, alpha from the lowest.
u32 fetchBcTexel(const u8* blocks, const int2& size, int x, int y);

// The texel (px, py), each 0 .. 3, of one 16-byte block.
u32 decodeBcTexel(const u8* block, int px, int py);

// The colour of a 2-bit code between endpoints given in raw 5:6:5 fields.
int4 interpolateBcColor(const int4& c0, const int4& c1, u32 code, bool threeColourMode);
// Raw fields widened to 8 bits: bytes red, green, blue, 0.
u32 packBcColor(const int4& colour);
u32 expand5To8(u32 v);
u32 expand6To8(u32 v);
}  // namespace Orvell
