// Block-compressed textures: compression with padding and mip chains, decoding on fetch, wrap
// modes, sampling and the stream record.
#include <orvellcommon/io/imageio/BcCodec.h>
#include <orvell/texture/TextureBc.h>
#include <orvell/texture/tests/FilterModes.h>

#include "ClTestEnvironment.h"

#include <orvellcommon/serialization/stream/DataStream.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

using namespace Orvell;

namespace
{
using texturetest::NEAREST;
using texturetest::LINEAR;

// The generator is seeded on entry, so equal arguments give equal images within a run; no test
// depends on particular pixel values.
std::vector<u8x4> randomPixels(int w, int h, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> d(0, 255);
    std::vector<u8x4> px(size_t(w) * h);
    for (u8x4& p : px)
        p = u8x4{u8(d(rng)), u8(d(rng)), u8(d(rng)), u8(d(rng))};
    return px;
}

// Exact comparison without a tolerance, meant for texels decoded from the same codes.
bool same(const float4& a, const float4& b)
{
    return a.x == b.x && a.y == b.y && a.z == b.z && a.w == b.w;
}
}  // namespace

TEST(TextureBc, UnevenImageIsPaddedWithItsLastRowAndColumn)
{
    const std::vector<u8x4> px = randomPixels(6, 5, 1);
    TextureBc t;
    t.setPixels(px.data(), make_int2(6, 5));
    // setPixels just keeps the raw pixels; there is no compressed data to report until compile()
    // has run.
    EXPECT_EQ(t.getDataSize(), 0u);
    EXPECT_EQ(t.compile(), 0);
    // The texture keeps the image's size; the blocks cover 8 x 8.
    EXPECT_EQ(t.getRes().x, 6);
    EXPECT_EQ(t.getRes().y, 5);
    EXPECT_EQ(t.getLevelRes(0).x, 8);
    EXPECT_EQ(t.getLevelRes(0).y, 8);
    // 8 x 8 texels make four 4 x 4 blocks of 16 bytes. A word is one four-byte u8x4, so that is 16
    // words or 64 bytes.
    EXPECT_EQ(t.getNumWords(), 16u);
    EXPECT_EQ(t.getDataSize(), 64u);
    // Equal source texels get equal codes: the padding repeats column 5 and row 4.
    const u8* blocks = reinterpret_cast<const u8*>(t.getWords());
    const int2 stored = t.getLevelRes(0);
    for (int j = 0; j < 4; ++j)
    {
        // Columns 5, 6 and 7 share the block of columns 4 to 7. Within one block equal source
        // texels decode to the same value, so the comparison can be exact although compression is
        // lossy.
        EXPECT_EQ(fetchBcTexel(blocks, stored, 6, j), fetchBcTexel(blocks, stored, 5, j)) << j;
        EXPECT_EQ(fetchBcTexel(blocks, stored, 7, j), fetchBcTexel(blocks, stored, 5, j)) << j;
    }
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_EQ(fetchBcTexel(blocks, stored, i, 5), fetchBcTexel(blocks, stored, i, 4)) << i;
        EXPECT_EQ(fetchBcTexel(blocks, stored, i, 7), fetchBcTexel(blocks, stored, i, 4)) << i;
    }
    // Lookups wrap over the image's own size.
    t.setOptions(NEAREST | cl::TEXTURE_WRAP_REPEAT);
    EXPECT_TRUE(same(t.fetch(6, 5, 0), t.fetch(0, 0, 0)));
    EXPECT_TRUE(same(t.fetch(-1, 0, 0), t.fetch(5, 0, 0)));
    EXPECT_TRUE(same(t.sample(0.99f, 0.99f, 0), t.fetch(5, 4, 0)));
}

TEST(TextureBc, SmallCompressedImagesReadBackAsBlocks)
{
    // 2 x 2 pixels compress to one block of four words, as many words as pixels: the record
    // still reads back as blocks, not as pixels to compress again.
    const std::vector<u8x4> px = randomPixels(2, 2, 4);
    TextureBc t;
    t.setPixels(px.data(), make_int2(2, 2));
    t.compile();
    ASSERT_EQ(t.getNumWords(), 4u);
    DataStream out;
    t.write(&out);
    DataStream in(out.getData(), out.getSize());
    TextureBc back;
    back.read(&in, 2);
    // Compiling must leave the blocks that were read alone. Taking the four words for the four
    // pixels of a 2 x 2 image would compress them a second time and change the texels compared
    // below.
    back.compile();
    EXPECT_EQ(back.getRes().x, 2);
    EXPECT_EQ(back.getRes().y, 2);
    t.setOptions(NEAREST | cl::TEXTURE_WRAP_REPEAT);
    back.setOptions(NEAREST | cl::TEXTURE_WRAP_REPEAT);
    for (int j = 0; j < 2; ++j)
        for (int i = 0; i < 2; ++i)
            EXPECT_TRUE(same(back.fetch(i, j, 0), t.fetch(i, j, 0))) << i << ", " << j;
}

TEST(TextureBc, DecodedTexelsStayCloseToTheSource)
{
    // A smooth image compresses well: every channel within a few steps.
    const int w = 32, h = 16;
    // The gradients stay within a byte: x reaches 31 * 8 = 248, y reaches 15 * 16 = 240 and alpha
    // falls to 255 - 124 = 131. A wrapped value would put a hard edge into the image.
    std::vector<u8x4> px(w * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            px[y * w + x] = u8x4{u8(x * 8), u8(y * 16), u8(128), u8(255 - x * 4)};
    TextureBc t;
    t.setPixels(px.data(), make_int2(w, h));
    t.compile();
    t.setOptions(NEAREST | cl::TEXTURE_WRAP_REPEAT);
    float worst = 0.f, sum = 0.f;
    for (int y = 0; y < h; ++y)
    {
        for (int x = 0; x < w; ++x)
        {
            const float4 v = t.fetch(x, y, 0);
            const u8x4 s = px[y * w + x];
            worst = std::fmax(worst, std::fabs(v.x - s.x / 255.f));
            worst = std::fmax(worst, std::fabs(v.y - s.y / 255.f));
            worst = std::fmax(worst, std::fabs(v.z - s.z / 255.f));
            worst = std::fmax(worst, std::fabs(v.w - s.w / 255.f));
            sum += std::fabs(v.x - s.x / 255.f) + std::fabs(v.y - s.y / 255.f) + std::fabs(v.z - s.z / 255.f) +
                   std::fabs(v.w - s.w / 255.f);
        }
    }
    // One limit holds for the worst single channel, the tighter one for the mean over the 4 * w *
    // h channel values, so a few poor texels pass but a general drift does not.
    EXPECT_LT(worst, 20.f / 255.f);
    EXPECT_LT(sum / float(4 * w * h), 4.f / 255.f);
    // The single-texel decoder reads the same texel as the one of a whole level.
    const u8* words = reinterpret_cast<const u8*>(t.getData());
    const int bx = 3, by = 2;
    // Blocks are stored row by row, 16 bytes each. Block (3, 2) of the 8 in a row is number 2 * 8
    // + 3 = 19, at byte 304, and its texel (1, 2) is texel (13, 10) of the level.
    EXPECT_EQ(decodeBcTexel(words + 16 * (by * (w / 4) + bx), 1, 2),
              fetchBcTexel(words, make_int2(w, h), 4 * bx + 1, 4 * by + 2));
}

TEST(TextureBc, MipChainLevels)
{
    struct Case
    {
        int w, h, levels;
        int lastW, lastH;
    };
    // Halving stops before the smaller side would fall below 4, the side of a block. 1024 x 512
    // thus has eight levels, down to 8 x 4, and 12 x 12 has two, as 6 would halve to 3. lastW and
    // lastH are stored sizes, so that 6 x 6 level counts as 8 x 8.
    const Case cases[] = {{1024, 512, 8, 8, 4}, {12, 12, 2, 8, 8}, {8, 8, 2, 4, 4}, {4, 4, 1, 4, 4}};
    for (const Case& c : cases)
    {
        const std::vector<u8x4> px(size_t(c.w) * c.h, u8x4{200, 100, 50, 255});
        TextureBc t;
        t.setPixels(px.data(), make_int2(c.w, c.h));
        t.setMipmap(true);
        t.compile();
        ASSERT_EQ(t.getMaxLodLevel(), c.levels) << c.w << "x" << c.h;
        EXPECT_EQ(t.getLevelRes(c.levels - 1).x, c.lastW);
        EXPECT_EQ(t.getLevelRes(c.levels - 1).y, c.lastH);
        u32 words = 0;
        for (int l = 0; l < c.levels; ++l)
        {
            EXPECT_EQ(t.getLodOffset(l), words);
            // Offsets count words, and 16 texels take four of them, so a level needs its stored
            // area over 4: 16 words for 8 x 8.
            words += u32(t.getLevelRes(l).x * t.getLevelRes(l).y / 4);
        }
        EXPECT_EQ(t.getNumWords(), words);
        // A uniform image decodes to its colour (within the 5:6:5 steps) at every level.
        t.setOptions(NEAREST | cl::TEXTURE_WRAP_REPEAT);
        for (int l = 0; l < c.levels; ++l)
        {
            const float4 v = t.fetch(1, 1, l);
            EXPECT_NEAR(v.x, 200.f / 255.f, 5.f / 255.f);
            EXPECT_NEAR(v.y, 100.f / 255.f, 3.f / 255.f);
            EXPECT_EQ(v.w, 1.f);
        }
    }
    // 12 x 12: level 1 is 6 x 6 stored as 8 x 8 (four blocks).
    const std::vector<u8x4> px = randomPixels(12, 12, 5);
    TextureBc t;
    t.setPixels(px.data(), make_int2(12, 12));
    t.setMipmap(true);
    t.compile();
    EXPECT_EQ(t.getNumWords(), 36u + 16u);
}

TEST(TextureBc, CompilingTwiceCompressesOnce)
{
    const std::vector<u8x4> px = randomPixels(8, 8, 2);
    for (bool mipmap : {false, true})
    {
        TextureBc t;
        t.setPixels(px.data(), make_int2(8, 8));
        t.setMipmap(mipmap);
        t.compile();
        // The words are copied because the second compile() works on the same texture; comparing
        // through the old pointer could compare the storage with itself. The size is asserted
        // before memcmp so that it cannot read past the end.
        const std::vector<u8x4> first(t.getWords(), t.getWords() + t.getNumWords());
        t.compile();
        ASSERT_EQ(t.getNumWords(), first.size());
        EXPECT_EQ(std::memcmp(t.getWords(), first.data(), first.size() * 4), 0);
    }
}

TEST(TextureBc, FetchWrapsAndReadsBorders)
{
    const std::vector<u8x4> px = randomPixels(8, 8, 3);
    TextureBc t;
    t.setPixels(px.data(), make_int2(8, 8));
    t.compile();
    t.setOptions(NEAREST | cl::TEXTURE_WRAP_REPEAT);
    EXPECT_TRUE(same(t.fetch(-1, 0, 0), t.fetch(7, 0, 0)));
    t.setOptions(NEAREST | cl::TEXTURE_WRAP_MIRRORED_REPEAT);
    EXPECT_TRUE(same(t.fetch(-1, 0, 0), t.fetch(0, 0, 0)));
    t.setOptions(NEAREST | cl::TEX_WRAP_CLAMP_ONE);
    EXPECT_TRUE(same(t.fetch(-1, 3, 0), float4(1.f)));
    EXPECT_TRUE(same(t.fetch(8, 3, 0), float4(1.f)));
    // When several border bits are set, the zero border wins: TEXTURE_WRAP_CLAMP_TO_BORDER
    // overrides TEX_WRAP_CLAMP_ONE here, and TEX_WRAP_CLAMP_ZERO does so below.
    t.setOptions(NEAREST | cl::TEX_WRAP_CLAMP_ONE | cl::TEXTURE_WRAP_CLAMP_TO_BORDER);
    EXPECT_TRUE(same(t.fetch(-1, 3, 0), float4(0.f)));
    t.setOptions(NEAREST | cl::TEX_WRAP_CLAMP_ONE | cl::TEX_WRAP_CLAMP_ZERO);
    EXPECT_TRUE(same(t.fetch(3, 9, 0), float4(0.f)));
    // No wrap bit: the zero border, as on the device.
    t.setOptions(LINEAR);
    EXPECT_TRUE(same(t.fetch(-1, 0, 0), float4(0.f)));
    // At (0, 0) a bilinear lookup also touches column -1 and row -1, so it reaches outside the
    // image with no wrap bit set.
    EXPECT_NO_THROW(t.sample(0.f, 0.f, 0));
}

TEST(TextureBc, SampleNearestAndBilinear)
{
    const std::vector<u8x4> px = randomPixels(4, 4, 4);
    TextureBc t;
    t.setPixels(px.data(), make_int2(4, 4));
    t.compile();
    t.setOptions(NEAREST | cl::TEXTURE_WRAP_REPEAT);
    EXPECT_TRUE(same(t.sample(0.5f, 0.5f, 0), t.fetch(2, 2, 0)));
    t.setOptions(LINEAR | cl::TEXTURE_WRAP_REPEAT);
    // Halfway between texel centres (1, 1) and (2, 1).
    const float4 mid = t.sample(0.5f, 0.375f, 0);
    // 0.5 * 4 - 0.5 = 1.5 weighs columns 1 and 2 equally, and 0.375 * 4 - 0.5 = 1 lies exactly on
    // row 1, so two texels decide the result.
    const float4 expect = (t.fetch(1, 1, 0) + t.fetch(2, 1, 0)) * 0.5f;
    for (int c = 0; c < 4; ++c)
        EXPECT_NEAR(mid.s[c], expect.s[c], 1e-6f);
}

TEST(TextureBc, FetchWithoutCompressedDataIsRefused)
{
    TextureBc t;
    EXPECT_OV_ERROR(t.fetch(0, 0, 0), 5);
    const std::vector<u8x4> px = randomPixels(4, 4, 4);
    t.setPixels(px.data(), make_int2(4, 4));
    // Raw pixels alone are not enough: lookups decode blocks, so until compile() has run they
    // raise the same error as on an empty texture.
    EXPECT_OV_ERROR(t.sample(0.5f, 0.5f, 0), 5);
}

TEST(TextureBc, RecordRoundTrip)
{
    const std::vector<u8x4> px = randomPixels(12, 8, 6);
    TextureBc t;
    t.setPixels(px.data(), make_int2(12, 8));
    t.compile();
    DataStream out;
    t.write(&out);
    DataStream in(out.getData(), out.getSize());
    TextureBc back;
    back.read(&in, 2);
    EXPECT_EQ(back.getRes().x, 12);
    EXPECT_EQ(back.getRes().y, 8);
    ASSERT_EQ(back.getNumWords(), t.getNumWords());
    EXPECT_EQ(std::memcmp(back.getData(), t.getData(), t.getDataSize()), 0);
    back.setOptions(NEAREST | cl::TEXTURE_WRAP_REPEAT);
    t.setOptions(NEAREST | cl::TEXTURE_WRAP_REPEAT);
    EXPECT_TRUE(same(back.fetch(9, 5, 0), t.fetch(9, 5, 0)));

    // A texture written before compilation reads back raw and compresses on compile.
    TextureBc raw;
    raw.setPixels(px.data(), make_int2(12, 8));
    DataStream rawOut;
    raw.write(&rawOut);
    DataStream rawIn(rawOut.getData(), rawOut.getSize());
    TextureBc rawBack;
    rawBack.read(&rawIn, 2);
    // The record held 96 raw pixels, not the 24 words of six blocks. Compressing them after
    // reading must give the same bytes as compressing the source directly, so the compressor has
    // to be deterministic.
    rawBack.compile();
    EXPECT_EQ(rawBack.getNumWords(), t.getNumWords());
    EXPECT_EQ(std::memcmp(rawBack.getData(), t.getData(), t.getDataSize()), 0);
}

TEST(TextureBc, DamagedRecordsAreRefused)
{
    auto record = [](int w, int h, u64 count, u64 capacity, u64 words) {
        DataStream s;
        const int2 res = make_int2(w, h);
        s.write(&res, 8);
        s.write(&count, 8);
        s.write(&capacity, 8);
        // The payload length is independent of the count written above, which lets a header claim
        // more than follows it. The words are zero, as the checks concern sizes and not block
        // contents.
        const std::vector<u32> data(words, 0);
        if (words > 0)
            s.write(data.data(), words * 4);
        return std::vector<char>(s.getData(), s.getData() + s.getSize());
    };
    // 8 x 8 needs four blocks or 16 words, so 8 words fall short. For 6 x 5 a count could be 30
    // raw pixels or, padded to 8 x 8, 16 words; 12 is neither.
    const std::vector<char> cases[] = {
        record(8, 8, u64(1) << 40, u64(1) << 40, 16),  // count beyond the stream
        record(8, 8, 16, 4, 16),                       // count above the capacity
        record(8, 8, 8, 8, 8),                         // too few blocks for the size
        record(6, 5, 12, 12, 12),                      // neither raw pixels nor blocks
        record(8, -8, 16, 16, 16),                     // negative size
    };
    for (const std::vector<char>& bytes : cases)
    {
        DataStream in(bytes.data(), bytes.size());
        TextureBc t;
        EXPECT_OV_ERROR(t.read(&in, 2), 5);
        // A refused record must leave nothing behind in the texture.
        EXPECT_EQ(t.getNumWords(), 0u);
    }
}

TEST(TextureBc, NewPixelsAreCompressedAgain)
{
    TextureBc t;
    const std::vector<u8x4> first = randomPixels(16, 16, 8);
    t.setPixels(first.data(), make_int2(16, 16));
    t.setMipmap(true);
    t.compile();
    ASSERT_EQ(t.getMaxLodLevel(), 3);
    const std::vector<u8x4> second(64, u8x4{0, 255, 0, 255});
    // New pixels must discard the old blocks, or compile() would take the texture as done and keep
    // the 16 x 16 chain. The mipmap setting survives, so 8 x 8 gets levels of 16 and 4 words.
    t.setPixels(second.data(), make_int2(8, 8));
    t.compile();
    EXPECT_EQ(t.getMaxLodLevel(), 2);
    EXPECT_EQ(t.getNumWords(), 16u + 4u);
    t.setOptions(cl::TEXTURE_FILTER_NEAREST | cl::TEXTURE_WRAP_REPEAT);
    // The second image has full green throughout, so an exact 1 shows that its blocks are the ones
    // being read.
    EXPECT_EQ(t.fetch(5, 5, 0).y, 1.f);
}
