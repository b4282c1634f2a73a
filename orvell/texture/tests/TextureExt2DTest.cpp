// Externally backed textures: in-place lookups with repeat wrapping, sampling, the record that
// reads back as an in-memory texture, and creation by image format.
#include <orvell/texture/TextureExt2D.h>

#include "ClTestEnvironment.h"

#include <orvellcommon/serialization/stream/DataStream.h>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace Orvell;

namespace
{
// 4 x 2 texels (x, y, 0, 1), row-major.
std::vector<float4> pixels()
{
    // Each texel holds its own column and row, so the x and y of a lookup tell which texel was
    // read.
    std::vector<float4> px;
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x)
            px.push_back(float4(float(x), float(y), 0.f, 1.f));
    return px;
}
}  // namespace

TEST(TextureExt2D, FetchRepeatsAndReadsLevelZeroInPlace)
{
    const std::vector<float4> px = pixels();
    // The texture keeps the pointer it is given, as the getData() check shows, so the pixel vector
    // has to outlive it.
    TextureExt2D<float4, f4_f4> t(make_int2(4, 2), px.data());
    t.setOptions(cl::TEXTURE_FILTER_LINEAR | cl::TEXTURE_WRAP_CLAMP_TO_EDGE);
    // Clamping is set, yet the fetch repeats: column -1 of 4 becomes 3 and row -1 of 2 becomes 1.
    // Level 3 is accepted and reads level 0.
    const float4 v = t.fetch(-1, -1, 3);
    EXPECT_EQ(v.x, 3.f);
    EXPECT_EQ(v.y, 1.f);
    EXPECT_EQ(t.getData(), px.data());
    EXPECT_EQ(t.getDataPointer(), px.data());
    EXPECT_EQ(t.getResolution().x, 4);
    EXPECT_EQ(t.compile(), 0);
}

TEST(TextureExt2D, SampleOnTexelCentresAndBetweenThem)
{
    const std::vector<float4> px = pixels();
    // No options are set here, so the first samples run with the defaults, which blend bilinearly.
    TextureExt2D<float4, f4_f4> t(make_int2(4, 2), px.data());
    // 0.125 * 4 = 0.5 and 0.25 * 2 = 0.5 are the centre of texel (0, 0), so the blend gives that
    // texel alone. Adding 1 to u lands on the same place by repeating.
    const float4 centre = t.sample(0.125f, 0.25f, 0);
    EXPECT_EQ(centre.x, 0.f);
    EXPECT_EQ(centre.y, 0.f);
    EXPECT_EQ(t.sample(1.125f, 0.25f, 0).x, centre.x);
    // Bilinear between columns 1 and 2.
    EXPECT_FLOAT_EQ(t.sample(0.5f, 0.25f, 0).x, 1.5f);
    // Without linear filtering: the nearest texel (not a per-channel minimum of the four).
    t.setOptions(cl::TEXTURE_FILTER_NEAREST | cl::TEXTURE_WRAP_REPEAT);
    // The four neighbours are columns 0 and 1 of rows 0 and 1. Their minimum would be (0, 0), so
    // the expected (1, 1) proves that one texel was chosen.
    const float4 near = t.sample(0.3f, 0.7f, 0);  // x = 0.7 -> column 1, y = 0.9 -> row 1
    EXPECT_EQ(near.x, 1.f);
    EXPECT_EQ(near.y, 1.f);
    const float4 low = t.sample(0.2f, 0.3f, 0);  // x = 0.3, y = 0.1: texel (0, 0)
    EXPECT_EQ(low.x, 0.f);
    EXPECT_EQ(low.y, 0.f);
    // Unlike fetch, which ignores the level, sample refuses any level it is given here other than
    // 0.
    EXPECT_OV_ERROR(t.sample(0.5f, 0.5f, 1), 4);
}

TEST(TextureExt2D, RecordReadsBackAsTheInMemoryTexture)
{
    const std::vector<u8x4> px = {{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 11, 12}};
    TextureExt2D<u8x4, u8x4_f4> t(make_int2(3, 1), px.data());
    DataStream out;
    t.write(&out);
    DataStream in(out.getData(), out.getSize());
    // A different class reads the record, so the external texture has to write its size and texels
    // in the form the in-memory one expects.
    TextureRgba8 back;
    back.read(&in, 2);
    EXPECT_EQ(back.getRes().x, 3);
    EXPECT_EQ(back.getRes().y, 1);
    back.setOptions(cl::TEXTURE_FILTER_NEAREST | cl::TEXTURE_WRAP_CLAMP_TO_EDGE);
    // Comparing fetch with fetch keeps the test independent of how bytes are scaled to float.
    EXPECT_EQ(back.fetch(2, 0, 0).x, t.fetch(2, 0, 0).x);
    EXPECT_EQ(back.fetch(1, 0, 0).w, t.fetch(1, 0, 0).w);
}

TEST(TextureExt2D, CreationByImageFormat)
{
    const std::vector<float4> px = pixels();
    struct Case
    {
        u32 components, type;
        int texelType;  // -1: none
    };
    // Only three pairs of component count and type give a texture; three components, and one
    // component of type 3, do not.
    const Case cases[] = {{1, 1, TextureBase::TYPE_R8},  {4, 1, TextureBase::TYPE_RGBA8},
                          {4, 3, TextureBase::TYPE_RGBA32F}, {3, 1, -1},
                          {4, 2, -1},                    {1, 3, -1}};
    for (const Case& c : cases)
    {
        // The 8 float4 of the buffer are more than any 2 x 2 image here needs. Only the type and
        // the pointer are checked, so the contents don't matter.
        TextureBase* t = createFromImageNode(c.components, c.type, 2, 2, px.data());
        if (c.texelType < 0)
        {
            EXPECT_EQ(t, nullptr);
            continue;
        }
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->getType(), c.texelType);
        EXPECT_EQ(t->getData(), px.data());
        // Releasing must leave the pixels alone: the vector owns them and the next cases use them
        // again.
        t->release();
    }
    // A zero width and a null pixel pointer are both refused with null, even for a format that is
    // otherwise accepted.
    EXPECT_EQ(createFromImageNode(4, 3, 0, 2, px.data()), nullptr);
    EXPECT_EQ(createFromImageNode(4, 3, 2, 2, nullptr), nullptr);
}
