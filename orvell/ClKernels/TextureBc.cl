// BC3 (DXT5) block decoding, shared by the texture kernels and the host texture code.
//
// Block of 16 bytes: alpha endpoints a0, a1 (bytes 0, 1); 3-bit alpha codes of texel
// t = x + 4y at bits 3t .. 3t+2 of the little-endian 48-bit field at bytes 2 .. 7; colour
// endpoints c0, c1 as RGB 5:6:5 (bytes 8, 9 and 10, 11, little-endian); 2-bit colour codes of
// texel t at bits 2t, 2t+1 of the little-endian 32-bit field at bytes 12 .. 15.
//
// Colours are interpolated on the raw 5- and 6-bit endpoint fields and widened to 8 bits
// afterwards; the three-colour mode is chosen when c0 <= c1. A decoded texel is packed as
// red | green << 8 | blue << 16 | alpha << 24.

static inline uint TextureBc_expand5To8(uint v)
{
    return (v << 3) | (v >> 2);
}

static inline uint TextureBc_expand6To8(uint v)
{
    return (v << 2) | (v >> 4);
}

// Raw fields (red 5 bits, green 6 bits, blue 5 bits, 0) of a 5:6:5 endpoint.
static inline int4 TextureBc_splitColor(uint c)
{
    return make_int4((int)((c >> 11) & 31u), (int)((c >> 5) & 63u), (int)(c & 31u), 0);
}

static inline int TextureBc_blendComponent(int c0, int c1, uint code, int threeColourMode)
{
    if (code == 0u)
        return c0;
    if (code == 1u)
        return c1;
    if (threeColourMode)
        return code == 2u ? (c0 + c1) / 2 : 0;
    return code == 2u ? (2 * c0 + c1) / 3 : (c0 + 2 * c1) / 3;
}

// The colour of a 2-bit code between two endpoints in raw fields.
static inline int4 TextureBc_interpolateColor(int4 c0, int4 c1, uint code, int threeColourMode)
{
    return make_int4(TextureBc_blendComponent(c0.x, c1.x, code, threeColourMode),
                     TextureBc_blendComponent(c0.y, c1.y, code, threeColourMode),
                     TextureBc_blendComponent(c0.z, c1.z, code, threeColourMode), 0);
}

// Raw fields widened to 8 bits and packed as red | green << 8 | blue << 16.
static inline uint TextureBc_packColor(int4 c)
{
    return TextureBc_expand5To8((uint)c.x) | (TextureBc_expand6To8((uint)c.y) << 8) |
           (TextureBc_expand5To8((uint)c.z) << 16);
}

static inline uint TextureBc_decodeAlpha(__global const uchar* block, uint t)
{
    const uint bit = 3u * t;
    const uint byteIdx = 2u + (bit >> 3);
    const uint pair = (uint)block[byteIdx] | ((uint)block[byteIdx + 1u] << 8);
    const uint code = (pair >> (bit & 7u)) & 7u;
    const uint a0 = (uint)block[0];
    const uint a1 = (uint)block[1];
    if (code == 0u)
        return a0;
    if (code == 1u)
        return a1;
    if (a0 > a1)
        return ((8u - code) * a0 + (code - 1u) * a1) / 7u;
    if (code == 6u)
        return 0u;
    if (code == 7u)
        return 255u;
    return ((6u - code) * a0 + (code - 1u) * a1) / 5u;
}

// The texel (px, py), each 0 .. 3, of one block.
static inline uint TextureBc_decodeBlockTexel(__global const uchar* block, int px, int py)
{
    const uint t = (uint)(px + 4 * py);
    const uint alpha = TextureBc_decodeAlpha(block, t);
    const uint c0 = (uint)block[8] | ((uint)block[9] << 8);
    const uint c1 = (uint)block[10] | ((uint)block[11] << 8);
    const uint codes = (uint)block[12] | ((uint)block[13] << 8) | ((uint)block[14] << 16) | ((uint)block[15] << 24);
    const uint code = (codes >> (2u * t)) & 3u;
    const int4 colour =
        TextureBc_interpolateColor(TextureBc_splitColor(c0), TextureBc_splitColor(c1), code, c0 <= c1 ? 1 : 0);
    return TextureBc_packColor(colour) | (alpha << 24);
}

// The texel (x, y) of an image of size.x x size.y texels (both multiples of 4) stored as
// row-major blocks, size.x / 4 blocks per row.
static inline uint TextureBc_fetchTexel(__global const uchar* blocks, int2 size, int x, int y)
{
    const int blockIdx = (y >> 2) * (size.x >> 2) + (x >> 2);
    return TextureBc_decodeBlockTexel(blocks + 16 * blockIdx, x & 3, y & 3);
}
