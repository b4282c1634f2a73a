// In-memory 2D textures: tiled layout with padding, mip chains, stream records (with damaged
// records refused), and the host fetch, sample and four-texel gather.
#include <orvell/texture/Texture2D.h>
#include <orvell/texture/tests/FilterModes.h>

#include "ClTestEnvironment.h"

#include <orvellcommon/serialization/stream/DataStream.h>

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

using namespace Orvell;

namespace
{
using texturetest::LINEAR;
using texturetest::NEAREST;

// Texture of w x h float texels (x, y, level marker 0, 1).
std::vector<float4> coordPixels(int w, int h)
{
    // Row-major order: texel (x, y) is element y * w + x, so in a 5-wide image (3, 2) is element
    // 13. The value carries its source coordinates, so a later lookup tells which texel it read.
    std::vector<float4> px(size_t(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            px[size_t(y) * w + x] = float4(float(x), float(y), 0.f, 1.f);
    return px;
}

// The bytes are copied out so that the result outlives the stream; record() relies on this, as its
// stream is a local.
std::vector<char> bytesOf(const DataStream& s)
{
    return std::vector<char>(s.getData(), s.getData() + s.getSize());
}

// Record of a texture: resolution, count, capacity, then the elements.
template <typename T>
std::vector<char> record(int w, int h, u64 count, u64 capacity, const std::vector<T>& texels)
{
    // The header takes 24 bytes, 8 for each of the three fields. Count and capacity are written as
    // given and not derived from texels, so a caller can build a header that disagrees with its
    // payload.
    DataStream s;
    const int2 res = make_int2(w, h);
    s.write(&res, sizeof(res));
    s.write(&count, 8);
    s.write(&capacity, 8);
    if (!texels.empty())
        s.write(texels.data(), texels.size() * sizeof(T));
    return bytesOf(s);
}
std::vector<char> truncated(std::vector<char> bytes, size_t drop)
{
    bytes.resize(bytes.size() - drop);
    return bytes;
}
}  // namespace

// Storage consists of 4 x 4 tiles, so both sides are rounded up to a multiple of 4: 5 x 3 becomes
// 8 x 4, or 32 texels of 16 bytes. getRes() gives the image size, which lookups go by;
// getLevelSize() gives the stored size, which raw indexing needs.
TEST(Texture2D, TexelsArePaddedAndTiled)
{
    TextureRgba32f t;
    const std::vector<float4> px = coordPixels(5, 3);
    ASSERT_EQ(t.setTexels(px.data(), make_int2(5, 3)), 0);
    // The texture keeps the image's size; its storage is 8 x 4, the last row and column repeated.
    EXPECT_EQ(t.getRes().x, 5);
    EXPECT_EQ(t.getRes().y, 3);
    EXPECT_EQ(t.getLevelSize(0).x, 8);
    EXPECT_EQ(t.getLevelSize(0).y, 4);
    EXPECT_EQ(t.getNumTexels(), 32);
    EXPECT_EQ(t.getDataSize(), 32u * 16u);
    for (int y = 0; y < 4; ++y)
    {
        for (int x = 0; x < 8; ++x)
        {
            const float4 v = t.getTexels()[TextureRgba32f::getTexelIndex(x, y, make_int2(8, 4))];
            EXPECT_EQ(v.x, float(x < 4 ? x : 4));
            EXPECT_EQ(v.y, float(y < 2 ? y : 2));
        }
    }
    // Lookups wrap over the image's own size.
    t.setOptions(NEAREST | cl::TEXTURE_WRAP_REPEAT);
    // (5, 3) is one past the image both ways and must read (0, 0). Wrapping at the stored 8 x 4
    // would read the padding there and return (4, 2).
    EXPECT_EQ(t.fetch(5, 3, 0).x, 0.f);
    EXPECT_EQ(t.fetch(5, 3, 0).y, 0.f);
    EXPECT_EQ(t.fetch(-1, -1, 0).x, 4.f);
    EXPECT_EQ(t.fetch(-1, -1, 0).y, 2.f);
    // Nearest sampling scales by the image size and drops the fraction: 0.99 * 5 = 4.95 gives
    // column 4, and 0.5 * 3 = 1.5 gives row 1.
    EXPECT_EQ(t.sample(0.99f, 0.99f, 0).x, 4.f);
    EXPECT_EQ(t.sample(0.5f, 0.5f, 0).x, 2.f);
    EXPECT_EQ(t.sample(0.5f, 0.5f, 0).y, 1.f);
    // Tile order: texel (4, 0) starts the second block.
    EXPECT_EQ(TextureRgba32f::getTexelIndex(4, 0, make_int2(8, 4)), 16);
    EXPECT_EQ(TextureRgba32f::getTexelIndex(3, 1, make_int2(8, 4)), 7);
    // Coordinates past the given size are clamped: (9, 7) becomes (7, 3), which is 16 + 3 * 4 + 3
    // = 31 in the second tile.
    EXPECT_EQ(TextureRgba32f::getTexelIndex(9, 7, make_int2(8, 4)), 31);
}

// A zero in either dimension makes setTexels return 2 and leaves the texture empty with a null
// data pointer. A fetch then raises error 5 instead of reading through it.
TEST(Texture2D, EmptySizeStoresNothing)
{
    TextureRgba8 t;
    const u8x4 px = {1, 2, 3, 4};
    EXPECT_EQ(t.setTexels(&px, make_int2(0, 5)), 2);
    EXPECT_EQ(t.setTexels(&px, make_int2(3, 0)), 2);
    EXPECT_TRUE(t.isEmpty());
    EXPECT_EQ(t.getData(), nullptr);
    EXPECT_OV_ERROR(t.fetch(0, 0, 0), 5);
}

TEST(Texture2D, MipChainLevelsAndOffsets)
{
    struct Case
    {
        int w, h, levels;
        std::vector<u32> offsets;
        int total;
    };
    // Offsets and totals count stored texels, not bytes. Halving stops before the smaller side
    // would fall below 2, and there is at least one level. 8 x 8 gives levels of 8, 4 and 2 a
    // side; the last is stored as 4 x 4, so the offsets are 0, 64 and 64 + 16 = 80 and the total
    // is 96. For 1024 x 4 the second level is 512 x 2, stored as 512 x 4, which adds 2048 to 4096.
    const Case cases[] = {{8, 8, 3, {0, 64, 80}, 96},
                          {1024, 4, 2, {0, 4096}, 6144},
                          {4, 4, 2, {0, 16}, 32},
                          {1, 1, 1, {0}, 16},
                          {6, 2, 1, {0}, 32},
                          // 18, 9, 4 and 2 texels a side, stored 20, 12, 4 and 4.
                          {18, 18, 4, {0, 400, 544, 560}, 576}};
    for (const Case& c : cases)
    {
        TextureR8 t;
        std::vector<unsigned char> px(size_t(c.w) * c.h, 7);
        ASSERT_EQ(t.setTexels(px.data(), make_int2(c.w, c.h)), 0);
        t.setMipmap(true);
        EXPECT_EQ(t.compile(), 0);
        ASSERT_EQ(t.getMaxLodLevel(), c.levels) << c.w << "x" << c.h;
        for (int l = 0; l < c.levels; ++l)
            EXPECT_EQ(t.getLodOffset(l), c.offsets[l]) << c.w << "x" << c.h << " level " << l;
        EXPECT_EQ(t.getNumTexels(), c.total);
        // A uniform 8-bit texture keeps its value at every level.
        for (int l = 0; l < c.levels; ++l)
            EXPECT_FLOAT_EQ(t.fetch(1, 1, l).x, 7.f / 255.f);
        // Compiling again does not rebuild the chain.
        t.compile();
        // Appending the levels a second time would raise the total, for 8 x 8 from 96 to 128.
        EXPECT_EQ(t.getNumTexels(), c.total);
    }
}

TEST(Texture2D, MipLevelsAreBoxFilteredWithEdgesRepeated)
{
    TextureRgba32f t;
    const std::vector<float4> px = coordPixels(8, 8);
    ASSERT_EQ(t.setTexels(px.data(), make_int2(8, 8)), 0);
    t.setMipmap(true);
    t.compile();
    t.setOptions(NEAREST | cl::TEXTURE_WRAP_CLAMP_TO_EDGE);
    // Level 1 (4 x 4): means of 2 x 2 blocks.
    EXPECT_FLOAT_EQ(t.fetch(1, 2, 1).x, 2.5f);
    EXPECT_FLOAT_EQ(t.fetch(1, 2, 1).y, 4.5f);
    // Level 2 (2 x 2 padded to 4 x 4): columns 2 and 3 average level 1's last column only.
    EXPECT_FLOAT_EQ(t.fetch(0, 0, 2).x, (0.5f + 2.5f) / 2.f);
    // Its padding repeats the level's last column and row.
    const int2 stored = t.getLevelSize(2);
    // The offset counts texels, so it can be added to the typed pointer; level 2 starts at 64 + 16
    // = 80. Tile indices restart at 0 in a level and use that level's stored size.
    const float4* level2 = t.getTexels() + t.getLodOffset(2);
    EXPECT_FLOAT_EQ(level2[TextureRgba32f::getTexelIndex(2, 0, stored)].x, (4.5f + 6.5f) / 2.f);
    EXPECT_FLOAT_EQ(level2[TextureRgba32f::getTexelIndex(3, 3, stored)].y, (4.5f + 6.5f) / 2.f);
}

TEST(Texture2D, MipLevelsOfOddSizesAverageTheirImages)
{
    // A 6 x 5 image: level 1 is 3 x 2 (stored 4 x 4), texel (x, y) the mean of texels (2x, 2y)
    // to (2x + 1, 2y + 1); the last row of level 0 is left out, as a box filter halving the size
    // does.
    TextureRgba32f t;
    const std::vector<float4> px = coordPixels(6, 5);
    ASSERT_EQ(t.setTexels(px.data(), make_int2(6, 5)), 0);
    t.setMipmap(true);
    t.compile();
    ASSERT_EQ(t.getMaxLodLevel(), 2);
    EXPECT_EQ(t.getLevelImageRes(1).x, 3);
    EXPECT_EQ(t.getLevelImageRes(1).y, 2);
    t.setOptions(NEAREST | cl::TEXTURE_WRAP_REPEAT);
    for (int y = 0; y < 2; ++y)
    {
        for (int x = 0; x < 3; ++x)
        {
            EXPECT_FLOAT_EQ(t.fetch(x, y, 1).x, 2.f * x + 0.5f) << x << ", " << y;
            EXPECT_FLOAT_EQ(t.fetch(x, y, 1).y, 2.f * y + 0.5f) << x << ", " << y;
        }
    }
    // Coordinates span the level's image: u = 5/6 is column 2 of 3, wrapping at 3.
    EXPECT_FLOAT_EQ(t.sample(5.f / 6.f, 0.25f, 1).x, 4.5f);
    // The stored level has a column 3, but it is padding that holds 4.5. Reading 0.5 shows that
    // the wrap uses the level's image width of 3.
    EXPECT_FLOAT_EQ(t.fetch(3, 0, 1).x, 0.5f);
}

TEST(Texture2D, EightBitMeansAreTruncated)
{
    TextureRgba8 t;
    // The first 2 x 2 block of a 4 x 4 image (2 levels: 4 x 4 and 2 x 2).
    std::vector<u8x4> px(16, u8x4{0, 0, 0, 0});
    px[0] = {255, 0, 9, 255};
    px[1] = {255, 0, 9, 255};
    px[4] = {255, 1, 9, 255};
    px[5] = {254, 1, 10, 255};
    ASSERT_EQ(t.setTexels(px.data(), make_int2(4, 4)), 0);
    t.setMipmap(true);
    t.compile();
    ASSERT_EQ(t.getMaxLodLevel(), 2);
    const u8x4 top = t.getTexels()[t.getLodOffset(1)];
    EXPECT_EQ(top.x, 254);  // (255 + 255 + 255 + 254) / 4 truncated
    EXPECT_EQ(top.y, 0);
    EXPECT_EQ(top.z, 9);
    EXPECT_EQ(top.w, 255);
}

TEST(Texture2D, RecordRoundTripKeepsTheWholeChain)
{
    TextureRgba16f t;
    std::vector<half4> px(12 * 10);
    for (size_t k = 0; k < px.size(); ++k)
        px[k] = make_half4(float(k), 0.5f, -2.f, 1.f);
    ASSERT_EQ(t.setTexels(px.data(), make_int2(12, 10)), 0);
    t.setMipmap(true);
    t.compile();
    DataStream out;
    t.write(&out);
    EXPECT_EQ(out.getSize(), 8u + 16u + t.getDataSize());

    DataStream in(out.getData(), out.getSize());
    TextureRgba16f back;
    back.read(&in, 2);
    EXPECT_EQ(back.getRes().x, 12);
    EXPECT_EQ(back.getRes().y, 10);
    EXPECT_EQ(back.getNumTexels(), t.getNumTexels());
    // The record has no field for the number of levels, so the reader reports one level although
    // it holds the texels of the whole chain.
    EXPECT_EQ(back.getMaxLodLevel(), 1);
    EXPECT_EQ(std::memcmp(back.getData(), t.getData(), t.getDataSize()), 0);
}

TEST(Texture2D, OldRecordIsTiledAndPadded)
{
    const std::vector<unsigned char> rows = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    const std::vector<char> bytes = record(3, 3, 9, 9, rows);
    DataStream in(bytes.data(), bytes.size());
    TextureR8 t;
    // Version 1 stores the image row by row without padding, nine texels for 3 x 3. Reading it has
    // to tile the texels and pad them to 16, whereas version 2 texels are stored ready-made.
    t.read(&in, 1);
    EXPECT_EQ(t.getRes().x, 3);
    EXPECT_EQ(t.getRes().y, 3);
    ASSERT_EQ(t.getNumTexels(), 16);
    const unsigned char* stored = t.getTexels();
    EXPECT_EQ(stored[TextureR8::getTexelIndex(3, 0, make_int2(4, 4))], 3);
    EXPECT_EQ(stored[TextureR8::getTexelIndex(1, 3, make_int2(4, 4))], 8);
    EXPECT_EQ(stored[TextureR8::getTexelIndex(3, 3, make_int2(4, 4))], 9);
    t.setOptions(NEAREST | cl::TEXTURE_WRAP_REPEAT);
    EXPECT_FLOAT_EQ(t.fetch(3, 0, 0).x, 1.f / 255.f);
    EXPECT_FLOAT_EQ(t.fetch(2, 2, 0).x, 9.f / 255.f);
}

TEST(Texture2D, DamagedRecordsAreRefusedWithoutTouchingTheTexture)
{
    const std::vector<float4> four(16, float4(1.f));
    struct Case
    {
        const char* what;
        std::vector<char> bytes;
        s32 version;
    };
    // The payload starts as 16 texels of 16 bytes, and the header is varied against it. 8 x 8
    // needs 64 texels; 5 x 4 is stored as 8 x 4 and needs 32. In version 1 the count must equal w
    // * h, which is 9 for 3 x 3. The truncated record has a consistent header but 236 of its 256
    // payload bytes.
    const Case cases[] = {
        {"count beyond the stream", record(4, 4, 1000000000ull, 1000000000ull, four), 2},
        {"count above the capacity", record(4, 4, 16, 8, four), 2},
        {"texels do not cover the size", record(8, 8, 16, 16, four), 2},
        {"texels do not cover the rounded-up size", record(5, 4, 16, 16, four), 2},
        {"negative size", record(-4, 4, 16, 16, four), 2},
        {"old record with a wrong count", record(3, 3, 16, 16, four), 1},
        {"truncated", truncated(record(4, 4, 16, 16, four), 20), 2},
    };
    for (const Case& c : cases)
    {
        TextureRgba32f t;
        const std::vector<float4> px = coordPixels(4, 4);
        ASSERT_EQ(t.setTexels(px.data(), make_int2(4, 4)), 0);
        DataStream in(c.bytes.data(), c.bytes.size());
        // The record must be judged before the texture is changed: texel (3, 2) has to keep x = 3,
        // where the record's texels hold 1.
        EXPECT_OV_ERROR(t.read(&in, c.version), 5) << c.what;
        EXPECT_EQ(t.getRes().x, 4) << c.what;
        EXPECT_EQ(t.getNumTexels(), 16) << c.what;
        EXPECT_EQ(t.fetch(3, 2, 0).x, 3.f) << c.what;
    }
}

TEST(Texture2D, FetchAppliesTheWrapModes)
{
    TextureRgba32f t;
    const std::vector<float4> px = coordPixels(8, 4);
    ASSERT_EQ(t.setTexels(px.data(), make_int2(8, 4)), 0);
    struct Case
    {
        s32 options;
        int i, j;
        float ex, ey;  // -1: the border value 0, -2: the border value 1
    };
    // Repeat gives a non-negative remainder, so row -5 of 4 is row 3. Mirroring doubles the edge
    // texel: -1 reads 0 and 8 reads 7. The zero border wins when TEX_WRAP_CLAMP_ONE is set as
    // well, and a border mode leaves lookups inside the image alone, as (7, 3) shows.
    const Case cases[] = {
        {cl::TEXTURE_WRAP_REPEAT, -1, 0, 7, 0},
        {cl::TEXTURE_WRAP_REPEAT, 8, -5, 0, 3},
        {cl::TEXTURE_WRAP_MIRRORED_REPEAT, -1, 0, 0, 0},
        {cl::TEXTURE_WRAP_MIRRORED_REPEAT, 8, 4, 7, 3},
        {cl::TEXTURE_WRAP_CLAMP_TO_EDGE, -3, 9, 0, 3},
        {cl::TEXTURE_WRAP_CLAMP_TO_BORDER, -1, 0, -1, -1},
        {cl::TEXTURE_WRAP_CLAMP_TO_BORDER | cl::TEX_WRAP_CLAMP_ONE, 8, 0, -1, -1},
        {cl::TEX_WRAP_CLAMP_ONE, -1, 0, -2, -2},
        {cl::TEX_WRAP_CLAMP_ZERO, 0, 4, -1, -1},
        {cl::TEX_WRAP_CLAMP_ONE, 7, 3, 7, 3},
        // No wrap bit: outside reads the zero border, as on the device.
        {LINEAR, -1, 0, -1, -1},
        {0, 2, 1, 2, 1},
    };
    for (const Case& c : cases)
    {
        t.setOptions(c.options);
        const float4 v = t.fetch(c.i, c.j, 0);
        // The markers work because no expected coordinate is negative. z and w are compared too,
        // since texel (0, 0) has x = y = 0 like the zero border but w = 1, and texel (1, 1)
        // differs from the one border in z.
        if (c.ex == -1.f)
            EXPECT_TRUE(v.x == 0.f && v.y == 0.f && v.z == 0.f && v.w == 0.f) << c.options << " " << c.i;
        else if (c.ex == -2.f)
            EXPECT_TRUE(v.x == 1.f && v.y == 1.f && v.z == 1.f && v.w == 1.f) << c.options << " " << c.i;
        else
            EXPECT_TRUE(v.x == c.ex && v.y == c.ey) << c.options << " " << c.i << ", " << c.j;
    }
}

TEST(Texture2D, BorderCountsPaddingAsOutside)
{
    TextureRgba32f t;
    const std::vector<float4> px(18 * 18, float4(0.5f));
    ASSERT_EQ(t.setTexels(px.data(), make_int2(18, 18)), 0);
    t.setMipmap(true);
    t.compile();
    EXPECT_EQ(t.getRes().x, 18);
    // Level 1 is 9 texels wide, stored 12.
    ASSERT_EQ(t.getLevelSize(1).x, 12);
    t.setOptions(LINEAR | cl::TEXTURE_WRAP_CLAMP_TO_BORDER);
    EXPECT_EQ(t.fetch(8, 0, 1).x, 0.5f);
    // Columns 9 to 11 are stored and hold 0.5 like the rest, yet they lie outside the 9-wide image
    // and must read as border.
    for (int i = 9; i <= 11; ++i)
        EXPECT_EQ(t.fetch(i, 0, 1).x, 0.f) << i;
    EXPECT_EQ(t.fetch(17, 0, 0).x, 0.5f);
    EXPECT_EQ(t.fetch(18, 0, 0).x, 0.f);
    // Beyond the chain: the last level.
    t.setOptions(NEAREST | cl::TEXTURE_WRAP_REPEAT);
    EXPECT_EQ(t.fetch(0, 0, 9).x, t.fetch(0, 0, t.getMaxLodLevel() - 1).x);
}

TEST(Texture2D, SampleNearestAndBilinear)
{
    TextureRgba32f t;
    const std::vector<float4> px = coordPixels(8, 4);
    ASSERT_EQ(t.setTexels(px.data(), make_int2(8, 4)), 0);
    t.setOptions(NEAREST | cl::TEXTURE_WRAP_REPEAT);
    EXPECT_EQ(t.sample(1.f, 0.1f, 0).x, 0.f);
    EXPECT_EQ(t.sample(0.99f, 0.1f, 0).x, 7.f);
    // Without mip-mapping the level is ignored.
    EXPECT_EQ(t.sample(0.5f, 0.5f, 3).x, t.sample(0.5f, 0.5f, 0).x);
    t.setOptions(LINEAR | cl::TEXTURE_WRAP_REPEAT);
    // Texel centres lie at half steps: 0 * 8 - 0.5 = -0.5 is halfway between columns -1 and 0, and
    // -1 repeats to 7. For v, 0.375 * 4 - 0.5 = 1 hits row 1 exactly, so no rows mix.
    EXPECT_FLOAT_EQ(t.sample(0.f, 0.375f, 0).x, 0.5f * 7.f + 0.5f * 0.f);
    t.setOptions(LINEAR | cl::TEXTURE_WRAP_CLAMP_TO_EDGE);
    EXPECT_FLOAT_EQ(t.sample(0.f, 0.375f, 0).x, 0.f);
    // No wrap bit: bilinear lookups read the zero border instead of failing.
    t.setOptions(LINEAR);
    // w is compared because the texels hold 1 there: half texel and half border make 0.5.
    EXPECT_FLOAT_EQ(t.sample(0.f, 0.375f, 0).w, 0.5f);
    // Neither filter bit: the nearest texel.
    t.setOptions(cl::TEXTURE_WRAP_REPEAT);
    EXPECT_EQ(t.sample(0.3f, 0.6f, 0).x, 2.f);
}

TEST(Texture2D, GatherEqualsFourFetches)
{
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> val(0.f, 1.f);
    std::uniform_int_distribution<int> crd(-30, 30);
    TextureRgba16f t;
    std::vector<half4> px(10 * 6);
    for (half4& p : px)
        p = make_half4(val(rng), val(rng), val(rng), val(rng));
    ASSERT_EQ(t.setTexels(px.data(), make_int2(10, 6)), 0);
    t.setMipmap(true);
    t.compile();
    const s32 modes[] = {cl::TEXTURE_WRAP_REPEAT, cl::TEXTURE_WRAP_CLAMP_TO_EDGE, cl::TEXTURE_WRAP_MIRRORED_REPEAT,
                         cl::TEXTURE_WRAP_CLAMP_TO_BORDER, cl::TEX_WRAP_CLAMP_ONE, 0};
    for (s32 mode : modes)
    {
        t.setOptions(LINEAR | mode);
        for (int k = 0; k < 50; ++k)
        {
            int c[8];
            for (int& x : c)
                x = crd(rng);
            const float w[4] = {val(rng), val(rng), val(rng), val(rng)};
            // A 10 x 6 image has two levels, so level 2 also covers the fallback to the last
            // level.
            const int level = k % 3;
            const float4 g = t.fetch4(c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7], w[0], w[1], w[2], w[3], level);
            // The products are added in a fixed order, because float sums depend on it. The
            // weights are random and need not add up to 1, so fetch4 must not normalise them.
            const float4 f = ((t.fetch(c[0], c[1], level) * w[0] + t.fetch(c[2], c[3], level) * w[1]) +
                              t.fetch(c[4], c[5], level) * w[2]) +
                             t.fetch(c[6], c[7], level) * w[3];
            for (int ch = 0; ch < 4; ++ch)
                EXPECT_FLOAT_EQ(g.s[ch], f.s[ch]) << mode;
        }
    }
}

TEST(Texture2D, OneChannelTexelsReadInAllLanes)
{
    TextureR8 t;
    const unsigned char v = 128;
    ASSERT_EQ(t.setTexels(&v, make_int2(1, 1)), 0);
    const float4 r = t.fetch(0, 0, 0);
    for (int c = 0; c < 4; ++c)
        EXPECT_NEAR(r.s[c], 0.50196f, 1e-5f);
    TextureR16f h;
    const half hv = floatToHalf(-3.5f);
    ASSERT_EQ(h.setTexels(&hv, make_int2(1, 1)), 0);
    EXPECT_EQ(h.fetch(2, 2, 0).w, -3.5f);
}

// The mean of four equal values is that value, but means are truncated, so the slightest loss in
// the arithmetic would give v - 1. Whether that happens can depend on v, hence the loop over the
// 256 values.
TEST(Texture2D, UniformEightBitTexturesKeepEveryValueInTheChain)
{
    for (int v = 0; v < 256; ++v)
    {
        const std::vector<u8x4> px(16, u8x4{u8(v), u8(v), u8(v), u8(v)});
        TextureRgba8 t;
        ASSERT_EQ(t.setTexels(px.data(), make_int2(4, 4)), 0);
        t.setMipmap(true);
        t.compile();
        const u8x4 top = t.getTexels()[t.getLodOffset(1)];
        EXPECT_TRUE(top.x == v && top.w == v) << v;
        const std::vector<unsigned char> r(16, u8(v));
        TextureR8 s;
        ASSERT_EQ(s.setTexels(r.data(), make_int2(4, 4)), 0);
        s.setMipmap(true);
        s.compile();
        EXPECT_EQ(s.getTexels()[s.getLodOffset(1)], v);
    }
}
