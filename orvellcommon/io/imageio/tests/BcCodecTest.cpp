// BC3 blocks on the host: known blocks decode bit-exactly with the engine's arithmetic (colours
// blended on the 5- and 6-bit fields before widening), and compressed images decode back.
#include <orvellcommon/io/imageio/BcCodec.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

using namespace Orvell;

namespace
{
struct BcBlock
{
    u8 bytes[16];
};

// A block from its fields: alpha endpoints, 16 alpha codes, colour endpoints, 16 colour codes.
BcBlock makeBlock(u8 a0, u8 a1, const int (&alphaCodes)[16], u16 c0, u16 c1, const int (&colourCodes)[16])
{
    BcBlock b;
    std::memset(b.bytes, 0, 16);
    b.bytes[0] = a0;
    b.bytes[1] = a1;
    u64 alphaBits = 0;
    for (int t = 0; t < 16; ++t)
        alphaBits |= static_cast<u64>(alphaCodes[t] & 7) << (3 * t);
    for (int i = 0; i < 6; ++i)
        b.bytes[2 + i] = static_cast<u8>(alphaBits >> (8 * i));
    b.bytes[8] = static_cast<u8>(c0);
    b.bytes[9] = static_cast<u8>(c0 >> 8);
    b.bytes[10] = static_cast<u8>(c1);
    b.bytes[11] = static_cast<u8>(c1 >> 8);
    u32 colourBits = 0;
    for (int t = 0; t < 16; ++t)
        colourBits |= static_cast<u32>(colourCodes[t] & 3) << (2 * t);
    for (int i = 0; i < 4; ++i)
        b.bytes[12 + i] = static_cast<u8>(colourBits >> (8 * i));
    return b;
}

u32 rgba(u32 r, u32 g, u32 b, u32 a) { return r | (g << 8) | (b << 16) | (a << 24); }

const int kCodes0to7[16] = {0, 1, 2, 3, 4, 5, 6, 7, 0, 1, 2, 3, 4, 5, 6, 7};
const int kColour0to3[16] = {0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3};
}  // namespace

TEST(BcCodec, FieldWidening)
{
    EXPECT_EQ(expand5To8(31), 255u);
    EXPECT_EQ(expand5To8(0), 0u);
    EXPECT_EQ(expand5To8(20), 165u);
    EXPECT_EQ(expand6To8(63), 255u);
    EXPECT_EQ(expand6To8(32), 130u);
    EXPECT_EQ(packBcColor(make_int4(31, 32, 1, 0)), rgba(255, 130, 8, 0));
}

TEST(BcCodec, AlphaModes)
{
    // a0 > a1: eight levels, (8 - code) a0 + (code - 1) a1 over 7.
    const BcBlock eight = makeBlock(255, 0, kCodes0to7, 0, 0, kColour0to3);
    const u32 eightLevels[8] = {255, 0, 218, 182, 145, 109, 72, 36};
    // a0 <= a1: six levels, then 0 and 255.
    const BcBlock six = makeBlock(0, 255, kCodes0to7, 0, 0, kColour0to3);
    const u32 sixLevels[8] = {0, 255, 51, 102, 153, 204, 0, 255};
    const BcBlock uneven = makeBlock(10, 200, kCodes0to7, 0, 0, kColour0to3);
    const u32 unevenLevels[8] = {10, 200, (4 * 10 + 1 * 200) / 5, (3 * 10 + 2 * 200) / 5, (2 * 10 + 3 * 200) / 5,
                                 (1 * 10 + 4 * 200) / 5, 0, 255};
    for (int t = 0; t < 16; ++t)
    {
        EXPECT_EQ(decodeBcTexel(eight.bytes, t & 3, t >> 2) >> 24, eightLevels[t & 7]) << t;
        EXPECT_EQ(decodeBcTexel(six.bytes, t & 3, t >> 2) >> 24, sixLevels[t & 7]) << t;
        EXPECT_EQ(decodeBcTexel(uneven.bytes, t & 3, t >> 2) >> 24, unevenLevels[t & 7]) << t;
    }
}

TEST(BcCodec, ColoursBlendOnTheFieldsBeforeWidening)
{
    // Pure red and black, four-colour mode: code 2 is red field 20, widened to 165 (not 170).
    const int alpha[16] = {};
    const BcBlock red = makeBlock(200, 100, alpha, 0xF800, 0x0000, kColour0to3);
    EXPECT_EQ(decodeBcTexel(red.bytes, 0, 0), rgba(255, 0, 0, 200));
    EXPECT_EQ(decodeBcTexel(red.bytes, 1, 0), rgba(0, 0, 0, 200));
    EXPECT_EQ(decodeBcTexel(red.bytes, 2, 0), rgba(165, 0, 0, 200));
    EXPECT_EQ(decodeBcTexel(red.bytes, 3, 0), rgba(expand5To8(10), 0, 0, 200));

    // A mixed pair: green and blue blend on 6- and 5-bit fields.
    const u16 c0 = (31 << 11) | (40 << 5) | 3, c1 = (1 << 11) | (10 << 5) | 30;
    const BcBlock mixed = makeBlock(0, 0, alpha, c0, c1, kColour0to3);
    EXPECT_EQ(decodeBcTexel(mixed.bytes, 2, 1),
              rgba(expand5To8(21), expand6To8(30), expand5To8(12), 0));  // (2 c0 + c1) / 3
    EXPECT_EQ(decodeBcTexel(mixed.bytes, 3, 1),
              rgba(expand5To8(11), expand6To8(20), expand5To8(21), 0));  // (c0 + 2 c1) / 3

    // Equal endpoints: three-colour mode, code 2 is the endpoint, code 3 black with the alpha.
    const BcBlock same = makeBlock(77, 77, alpha, c0, c0, kColour0to3);
    const u32 endpoint = packBcColor(make_int4(31, 40, 3, 0));
    EXPECT_EQ(decodeBcTexel(same.bytes, 2, 3), endpoint | (77u << 24));
    EXPECT_EQ(decodeBcTexel(same.bytes, 3, 3), rgba(0, 0, 0, 77));
    // c0 < c1 is three-colour too: code 2 is the truncated mean.
    const BcBlock lower = makeBlock(0, 0, alpha, c1, c0, kColour0to3);
    EXPECT_EQ(decodeBcTexel(lower.bytes, 2, 0), rgba(expand5To8(16), expand6To8(25), expand5To8(16), 0));
    EXPECT_EQ(decodeBcTexel(lower.bytes, 3, 0), 0u);

    EXPECT_EQ(packBcColor(interpolateBcColor(make_int4(31, 0, 0, 0), make_int4(0, 0, 0, 0), 2, false)),
              rgba(165, 0, 0, 0));
    EXPECT_EQ(packBcColor(interpolateBcColor(make_int4(31, 63, 31, 0), make_int4(0, 0, 0, 0), 2, true)),
              rgba(expand5To8(15), expand6To8(31), expand5To8(15), 0));
}

TEST(BcCodec, FetchFindsTheBlockAndTheCodeBits)
{
    // A 16 x 12 image: 4 x 3 blocks. Texel (5, 9) lies in block 9 at (1, 1): its alpha code at
    // bits 15 .. 17 of the alpha field, its colour code at bits 10, 11.
    std::vector<BcBlock> blocks(12);
    for (int i = 0; i < 12; ++i)
    {
        int alphaCodes[16] = {};
        int colourCodes[16] = {};
        if (i == 9)
        {
            alphaCodes[5] = 7;
            colourCodes[5] = 1;
        }
        blocks[i] = makeBlock(static_cast<u8>(i * 20), static_cast<u8>(i * 20), alphaCodes,
                              static_cast<u16>(i << 11), static_cast<u16>(0xFFFF), colourCodes);
    }
    const u8* data = blocks[0].bytes;
    EXPECT_EQ(fetchBcTexel(data, make_int2(16, 12), 5, 9), rgba(255, 255, 255, 255));
    EXPECT_EQ(fetchBcTexel(data, make_int2(16, 12), 4, 9), rgba(expand5To8(9), 0, 0, 180));
    EXPECT_EQ(fetchBcTexel(data, make_int2(16, 12), 15, 11), rgba(expand5To8(11), 0, 0, 220));
    EXPECT_EQ(fetchBcTexel(data, make_int2(16, 12), 0, 0), rgba(0, 0, 0, 0));
}

TEST(BcCodec, CompressedImagesDecodeBack)
{
    // Four solid blocks of colours that 5:6:5 holds exactly: encoded and decoded exactly.
    const u32 colours[4] = {rgba(255, 0, 255, 255), rgba(0, 255, 0, 0), rgba(expand5To8(20), expand6To8(7), 0, 128),
                            rgba(255, 255, 255, 17)};
    const int2 size = make_int2(8, 8);
    std::vector<u8> image(4 * 64);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            std::memcpy(&image[4 * (y * 8 + x)], &colours[(y / 4) * 2 + x / 4], 4);
    std::vector<u8> blocks(16 * 4, 0xCD);
    ASSERT_TRUE(compressBcImage(image.data(), size, blocks.data()));
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            EXPECT_EQ(fetchBcTexel(blocks.data(), size, x, y), colours[(y / 4) * 2 + x / 4]) << x << ", " << y;

    // A smooth grey ramp (one colour axis, as a block encoder fits it) decodes close to its source.
    const int2 gsize = make_int2(16, 8);
    std::vector<u8> gradient(4 * 128);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 16; ++x)
        {
            u8* p = &gradient[4 * (y * 16 + x)];
            p[0] = p[1] = p[2] = static_cast<u8>(x * 12 + y * 8);
            p[3] = static_cast<u8>(255 - x * 8);
        }
    std::vector<u8> gblocks(16 * 8);
    ASSERT_TRUE(compressBcImage(gradient.data(), gsize, gblocks.data()));
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 16; ++x)
        {
            const u32 t = fetchBcTexel(gblocks.data(), gsize, x, y);
            for (int c = 0; c < 4; ++c)
                EXPECT_LE(std::abs(int((t >> (8 * c)) & 255) - int(gradient[4 * (y * 16 + x) + c])), 16)
                    << x << ", " << y << " channel " << c;
        }

    // Sizes that are not positive multiples of 4 are refused untouched.
    std::vector<u8> untouched(64, 0xCD);
    EXPECT_FALSE(compressBcImage(image.data(), make_int2(6, 8), untouched.data()));
    EXPECT_FALSE(compressBcImage(image.data(), make_int2(8, 0), untouched.data()));
    EXPECT_FALSE(compressBcImage(nullptr, size, untouched.data()));
    EXPECT_EQ(untouched, std::vector<u8>(64, 0xCD));
}
