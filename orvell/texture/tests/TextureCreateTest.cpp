// Textures made from float, half and 8-bit pixels: the texture made for every format and channel
// count, the conversions, the status bits and the log lines.
#include <orvell/texture/Texture2D.h>
#include <orvell/texture/TextureBc.h>
#include <orvell/texture/TextureCreate.h>

#include "ClTestEnvironment.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Orvell;

namespace
{
// Creates through f, checks the type (or null), the status and the log line, and releases it.
struct Made
{
    // Raw pointer without a destructor behind it: make() hands the texture over, and each test
    // calls release() itself after its last read.
    TextureBase* texture = nullptr;
    int status = 0;
    std::string log;
};

class TextureCreate : public ::testing::Test
{
protected:
    void SetUp() override { OrvellTest::setUpLog(m_dir.path(), LOG_IO); }
    // The logger is a single shared instance, so a filter left set here would carry over into
    // tests that run later in the same process.
    void TearDown() override { Logger::getInstance()->clearFilter(); }

    // Runs one creation with its own log. The callable gets the address of the status, which
    // starts at 0, so a status of 0 afterwards means that nothing raised it.
    template <typename F>
    Made make(F&& f)
    {
        // Set up again for each creation, not just once per test: the cases that expect an empty
        // log run after others that have already logged to the same path.
        OrvellTest::setUpLog(m_dir.path(), LOG_IO);
        Made m;
        m.texture = f(&m.status);
        m.log = OrvellTest::readFile(m_dir.path() + "/Lumetra.log");
        return m;
    }

    // Google Test builds a new fixture for each test, so each test gets its own directory object;
    // the creations within one test share it.
    OrvellTest::TempDir m_dir;
};

// Changes the options of the texture for good: with nearest filtering and clamping, the fetch
// gives one stored texel as float4, neither blended nor wrapped.
float4 texel(TextureBase* t, int i, int j)
{
    t->setOptions(cl::TEXTURE_FILTER_NEAREST | cl::TEXTURE_WRAP_CLAMP_TO_EDGE);
    return t->fetch(i, j, 0);
}
}  // namespace

TEST_F(TextureCreate, FloatPixelsMakeTheTextureOfEachFormatAndChannelCount)
{
    // Enough floats for 3 x 2 pixels of four channels; the cases with fewer channels read only the
    // front part.
    const std::vector<float> px(3 * 2 * 4, 0.25f);
    struct Case
    {
        int format, channels;
        int type;  // -1: none
        const char* log;
    };
    // With one channel, formats 0, 1 and 5 end in half and 2, 3 and 4 in 8 bits. With more
    // channels the format picks the texel type, and formats 4 and 5 have none. Note that format 0
    // keeps 32-bit floats for several channels but not for one.
    const Case cases[] = {
        {0, 1, TextureBase::TYPE_R16F, "Texture loaded in half (3x2)"},
        {1, 1, TextureBase::TYPE_R16F, "Texture loaded in half (3x2)"},
        {5, 1, TextureBase::TYPE_R16F, "Texture loaded in half (3x2)"},
        {2, 1, TextureBase::TYPE_R8, "Texture loaded in r8(3x2)"},
        {3, 1, TextureBase::TYPE_R8, "Texture loaded in u8 (3x2)"},
        {4, 1, TextureBase::TYPE_R8, "Texture loaded in u8 (3x2)"},
        {0, 2, TextureBase::TYPE_RGBA32F, "Texture loaded in rgba4 (3x2)"},
        {0, 4, TextureBase::TYPE_RGBA32F, "Texture loaded in rgba4 (3x2)"},
        {1, 3, TextureBase::TYPE_RGBA16F, "Texture loaded in half4 (3x2)"},
        {2, 3, TextureBase::TYPE_RGBA8, "Texture loaded in rgba8 (3x2)"},
        {3, 4, TextureBase::TYPE_RGBA8_BC, "Texture loaded in rgba8bc (3x2)"},
        {4, 2, -1, ""},
        {5, 3, -1, ""},
    };
    for (const Case& c : cases)
    {
        Made m = make([&](int* s) { return createTextureFromF32(c.format, px.data(), make_int2(3, 2), c.channels, s); });
        // Checked before the null branch on purpose: a pair of format and channel count without a
        // texture leaves status 0, so callers have to test the pointer as well.
        EXPECT_EQ(m.status, 0) << c.format << "/" << c.channels;
        if (c.type < 0)
        {
            EXPECT_EQ(m.texture, nullptr);
            EXPECT_EQ(m.log, "");
            continue;
        }
        ASSERT_NE(m.texture, nullptr) << c.format << "/" << c.channels;
        EXPECT_EQ(m.texture->getType(), c.type) << c.format << "/" << c.channels;
        // Searched for rather than compared whole, because a creation can log more than this one
        // line, as the one-channel 8-bit case below does.
        EXPECT_NE(m.log.find(c.log), std::string::npos) << m.log;
        m.texture->release();
    }
    // One channel to 8 bits: the r8 line, then the 8-bit path's own line.
    Made m = make([&](int* s) { return createTextureFromF32(2, px.data(), make_int2(3, 2), 1, s); });
    // If the r8 line were missing, find() would give npos, the largest value, and the comparison
    // would fail as well.
    EXPECT_LT(m.log.find("r8(3x2)"), m.log.find("u8 (3x2)"));
    m.texture->release();
}

TEST_F(TextureCreate, ConversionsOfFloatPixels)
{
    // Two RGB pixels, (1.5, -0.2, 0.999) and (70000, 0.5, 0), picked to lie above 1, below 0, just
    // under 1 and beyond the range of half.
    const std::vector<float> rgb = {1.5f, -0.2f, 0.999f, 70000.f, 0.5f, 0.f};
    Made f = make([&](int* s) { return createTextureFromF32(0, rgb.data(), make_int2(2, 1), 3, s); });
    // Three-channel input has no alpha, so it is filled with 1. The float texture keeps values as
    // they are, even the negative one.
    EXPECT_EQ(texel(f.texture, 1, 0).w, 1.f);
    EXPECT_EQ(texel(f.texture, 0, 0).y, -0.2f);
    f.texture->release();

    Made b = make([&](int* s) { return createTextureFromF32(2, rgb.data(), make_int2(2, 1), 3, s); });
    // The cast holds because format 2 with three channels makes a TYPE_RGBA8 texture; the stored
    // bytes are read directly, without the conversion to float.
    const u8x4 t0 = static_cast<TextureRgba8*>(b.texture)->getTexels()[0];
    // Values are clamped to 0..1, scaled by 255 and cut, not rounded: 1.5 gives 255, -0.2 gives 0,
    // and 0.999 * 255 = 254.745 gives 254.
    EXPECT_EQ(t0.x, 255);
    EXPECT_EQ(t0.y, 0);
    EXPECT_EQ(t0.z, 254);
    EXPECT_EQ(t0.w, 255);
    b.texture->release();

    Made h = make([&](int* s) { return createTextureFromF32(1, rgb.data(), make_int2(2, 1), 3, s); });
    const float4 h0 = texel(h.texture, 0, 0), h1 = texel(h.texture, 1, 0);
    EXPECT_EQ(h0.x, 1.5f);
    // Neither -0.2 nor 0.999 has an exact half, so the expected value goes through the same round
    // trip; 1.5 is exact and is compared directly.
    EXPECT_EQ(h0.y, halfToFloat(floatToHalf(-0.2f)));
    EXPECT_EQ(h0.z, halfToFloat(floatToHalf(0.999f)));
    // 70000 exceeds 65504, the largest finite half, and is stored as that value instead of
    // infinity.
    EXPECT_EQ(h1.x, 65504.f);
    EXPECT_EQ(h1.w, 1.f);
    h.texture->release();

    // One channel to half: values beyond the largest half saturate to it, of either sign.
    const std::vector<float> big = {1e6f, 65519.f, -70000.f, 42700.f};
    Made r = make([&](int* s) { return createTextureFromF32(0, big.data(), make_int2(4, 1), 1, s); });
    EXPECT_EQ(texel(r.texture, 0, 0).x, 65504.f);
    EXPECT_EQ(texel(r.texture, 1, 0).x, 65504.f);
    EXPECT_EQ(texel(r.texture, 2, 0).x, -65504.f);
    // Halves between 32768 and 65536 are 32 apart, so 42700 falls between 42688 and 42720 and
    // lands on the nearer, lower one. A value within the range is thus left alone by the
    // saturation.
    EXPECT_EQ(texel(r.texture, 3, 0).x, 42688.f);
    r.texture->release();
    // Likewise in four channels, below as above.
    const std::vector<float> low = {-1e6f, 0.f, 0.f, 1.f};
    Made l = make([&](int* s) { return createTextureFromF32(1, low.data(), make_int2(1, 1), 4, s); });
    EXPECT_EQ(texel(l.texture, 0, 0).x, -65504.f);
    l.texture->release();
}

TEST_F(TextureCreate, HalfPixels)
{
    // Read either as one RGB pixel or as three one-channel pixels, depending on the size and
    // channel count passed.
    const std::vector<half> px = {floatToHalf(0.5f), floatToHalf(2.f), floatToHalf(-1.f)};
    Made none = make([&](int* s) { return createTextureFromF16(0, px.data(), make_int2(1, 1), 3, s); });
    EXPECT_EQ(none.texture, nullptr);
    // Half input has no format 0 for three channels: null comes with status 4 here, while float
    // input with an unmatched format returns null with status 0.
    EXPECT_EQ(none.status, 4);

    Made h4 = make([&](int* s) { return createTextureFromF16(1, px.data(), make_int2(1, 1), 3, s); });
    ASSERT_NE(h4.texture, nullptr);
    EXPECT_EQ(h4.texture->getType(), TextureBase::TYPE_RGBA16F);
    const float4 v = texel(h4.texture, 0, 0);
    // All three values are exact in half, so plain equality works; the fourth channel is filled
    // with 1.
    EXPECT_TRUE(v.x == 0.5f && v.y == 2.f && v.z == -1.f && v.w == 1.f);
    h4.texture->release();

    Made one = make([&](int* s) { return createTextureFromF16(5, px.data(), make_int2(3, 1), 1, s); });
    EXPECT_EQ(one.texture->getType(), TextureBase::TYPE_R16F);
    EXPECT_EQ(texel(one.texture, 2, 0).x, -1.f);
    one.texture->release();

    Made bytes = make([&](int* s) { return createTextureFromF16(4, px.data(), make_int2(3, 1), 1, s); });
    EXPECT_EQ(bytes.texture->getType(), TextureBase::TYPE_R8);
    // The same clamp and cut as for floats: 0.5 * 255 = 127.5 gives 127, 2 gives 255 and -1 gives
    // 0.
    EXPECT_EQ(static_cast<TextureR8*>(bytes.texture)->getTexels()[0], 127);
    EXPECT_EQ(static_cast<TextureR8*>(bytes.texture)->getTexels()[1], 255);
    EXPECT_EQ(static_cast<TextureR8*>(bytes.texture)->getTexels()[2], 0);
    bytes.texture->release();
}

TEST_F(TextureCreate, BytePixels)
{
    const std::vector<unsigned char> rg = {10, 20, 30, 40};
    Made two = make([&](int* s) { return createTextureFromU8(2, rg.data(), make_int2(2, 1), 2, s); });
    const u8x4 t = static_cast<TextureRgba8*>(two.texture)->getTexels()[1];
    // The second pixel holds bytes 30 and 40. Two-channel input is widened to four, with blue set
    // to 0 and alpha to 255.
    EXPECT_TRUE(t.x == 30 && t.y == 40 && t.z == 0 && t.w == 255);
    two.texture->release();

    // Format 3 compresses only the four-channel input below; a single channel stays plain 8-bit.
    Made one = make([&](int* s) { return createTextureFromU8(3, rg.data(), make_int2(4, 1), 1, s); });
    EXPECT_EQ(one.texture->getType(), TextureBase::TYPE_R8);
    one.texture->release();

    Made bc = make([&](int* s) { return createTextureFromU8(3, rg.data(), make_int2(1, 1), 4, s); });
    ASSERT_EQ(bc.texture->getType(), TextureBase::TYPE_RGBA8_BC);
    // Compiled before the size is read. Even a 1 x 1 image takes one whole 4 x 4 block, which is
    // 16 bytes.
    bc.texture->compile();
    EXPECT_EQ(bc.texture->getDataSize(), 16u);
    bc.texture->release();

    Made other = make([&](int* s) { return createTextureFromU8(0, rg.data(), make_int2(2, 1), 2, s); });
    EXPECT_EQ(other.texture, nullptr);
    EXPECT_EQ(other.log, "");

    int status = 0;
    // Three byte channels with format 4 end in error 4, and the message quotes the condition that
    // did not hold.
    EXPECT_OV_ERROR(createTextureFromU8(4, rg.data(), make_int2(1, 1), 3, &status), 4);
    EXPECT_NE(std::string(getLastErrorMessage()).find("nChannels == 1"), std::string::npos);
    std::vector<float> five(5, 0.f);
    EXPECT_OV_ERROR(createTextureFromF32(0, five.data(), make_int2(1, 1), 5, &status), 4);
    EXPECT_NE(std::string(getLastErrorMessage()).find("nChannels < 4"), std::string::npos);
}

TEST_F(TextureCreate, EmptyImageGivesATextureAndStatus2)
{
    const float f = 0.f;
    const half h = floatToHalf(0.f);
    const unsigned char b = 0;
    // Format 3 is left out because its four-channel texture is block-compressed and reports an
    // empty image differently; it is checked after the loop.
    for (int format : {0, 1, 2, 4, 5})
    {
        for (int channels : {1, 4})
        {
            int status = 0;
            TextureBase* t = createTextureFromF32(format, &f, make_int2(0, 3), channels, &status);
            // Formats 4 and 5 make no texture for several channels, so there is no status to check
            // and nothing to release.
            if (t == nullptr)
                continue;
            // Status 2 comes together with a valid texture, so a caller that treats it as a
            // failure must still release the texture.
            EXPECT_EQ(status, 2) << format << "/" << channels;
            t->release();
        }
        int status = 0;
        TextureBase* t = createTextureFromU8(format, &b, make_int2(4, 0), 1, &status);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(status, 2);
        t->release();
        // Reset so that the 2 left by the byte creation cannot pass for the result of the half
        // creation.
        status = 0;
        t = createTextureFromF16(format, &h, make_int2(0, 0), 1, &status);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(status, 2);
        t->release();
    }
    int status = 0;
    TextureBase* bc = createTextureFromU8(3, &b, make_int2(0, 2), 4, &status);
    ASSERT_NE(bc, nullptr);
    // The compressed texture accepts an empty image without a status bit, and compiling it
    // succeeds too.
    EXPECT_EQ(status, 0);
    EXPECT_EQ(bc->compile(), 0);
    bc->release();
    // No channels at all is refused.
    EXPECT_EQ(createTextureFromF32(0, &f, make_int2(1, 1), 0, &status), nullptr);
    EXPECT_EQ(status, 4);
}
