/*
 * Cuts RGBA8 images into 4 x 4 blocks for stb_dxt, and forwards single-texel decoding and colour
 * helpers to the kernel functions in the cl namespace.
 */
#include <orvellcommon/io/imageio/BcCodec.h>

#include <orvell/ClKernels/host/TextureKernel.h>

#include <cstring>

extern "C" {
#include <stb_dxt.h>
}

namespace Orvell
{
bool compressBcImage(const u8* source, const int2& size, u8* destination)
{
    if (source == nullptr || destination == nullptr || size.x <= 0 || size.y <= 0 || size.x % 4 != 0 ||
        size.y % 4 != 0)
        return false;
    // Offsets are computed in 64 bits, so large images do not overflow an int.
    const u64 width = static_cast<u64>(size.x);
    u8 block[64];
    for (u64 y = 0; y < static_cast<u64>(size.y); y += 4)
    {
        for (u64 x = 0; x < width; x += 4)
        {
            // Gathers four texels from each of four image rows. With width 8, the block at x = 4,
            // y = 0 takes row i = 1 from byte 4 * (8 + 4) = 48.
            for (u64 i = 0; i < 4; ++i)
                std::memcpy(block + 16 * i, source + 4 * ((y + i) * width + x), 16);
            compressBcBlock(destination, block);
            destination += 16;
        }
    }
    return true;
}

void compressBcBlock(u8* destination, const u8* texels)
{
    // The 1 requests an alpha block too, giving the 16 bytes by which compressBcImage advances.
    stb_compress_dxt_block(destination, texels, 1, STB_DXT_NORMAL);
}

u32 fetchBcTexel(const u8* blocks, const int2& size, int x, int y)
{
    return cl::TextureBc_fetchTexel(blocks, size, x, y);
}

u32 decodeBcTexel(const u8* block, int px, int py) { return cl::TextureBc_decodeBlockTexel(block, px, py); }

int4 interpolateBcColor(const int4& c0, const int4& c1, u32 code, bool threeColourMode)
{
    return cl::TextureBc_interpolateColor(c0, c1, code, threeColourMode ? 1 : 0);
}

u32 packBcColor(const int4& colour) { return cl::TextureBc_packColor(colour); }
u32 expand5To8(u32 v) { return cl::TextureBc_expand5To8(v); }
u32 expand6To8(u32 v) { return cl::TextureBc_expand6To8(v); }
}  // namespace Orvell
