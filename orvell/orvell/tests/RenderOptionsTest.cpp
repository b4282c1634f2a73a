/*
 * Checks the values that Option and RenderContextSettings start with, and how the settings treat
 * input that does not fit. Colour indices wrap and channels are clamped into a table of 65536
 * entries, with a flag raised on change. A cache path that is too long is refused whole.
 */
#include <orvell/orvell/RenderOptions.h>

#include <gtest/gtest.h>

#include <cstring>
#include <new>
#include <string>

using namespace Orvell;

namespace
{
TEST(RenderOptionsTest, OptionDefaultsAreSetEvenOverDirtyMemory)
{
    alignas(Option) unsigned char storage[sizeof(Option)];
    // A field the constructor skips would show 0xAB bytes here instead of a lucky zero.
    std::memset(storage, 0xAB, sizeof(storage));
    const Option* o = new (storage) Option();
    EXPECT_EQ(o->m_maxStackSize, 32);
    EXPECT_EQ(o->m_stage, 65535);
    EXPECT_EQ(o->m_maxRecursion, 4);
    EXPECT_EQ(o->m_maxDepthRefraction, 4095);
    EXPECT_EQ(o->m_maxDepthDiffuse, 65535);
    EXPECT_EQ(o->m_lightSampler, 3);
    EXPECT_EQ(o->m_tileSize, 2048);
    EXPECT_EQ(o->m_xFlip, 0);
    EXPECT_EQ(o->m_yFlip, 1);
    EXPECT_EQ(o->m_aa, 1);
    EXPECT_EQ(o->m_radianceClamp, FLT_MAX);
    EXPECT_EQ(o->m_maxMipmapLevel, 16);
    EXPECT_EQ(o->m_mipmapLodOffset, -1.0f);
    EXPECT_EQ(o->m_imageFilter.m_type, 0u);
    EXPECT_EQ(o->m_imageFilter.m_radius, 1.0f);
    EXPECT_EQ(o->m_imageFilter.m_param1, 0.0f);
    EXPECT_EQ(o->m_imageFilter.m_param2, 0.0f);
    EXPECT_EQ(o->m_postEffectParams.m_device, nullptr);
    EXPECT_EQ(o->m_postEffectParams.m_displayGamma, 1.0f);
    EXPECT_EQ(o->m_postEffectParams.m_aovIndex, 32);
    EXPECT_EQ(o->m_rrDepth, -1);
    EXPECT_EQ(o->m_frameCount, -1);
    EXPECT_EQ(o->m_layer, -1);
    EXPECT_EQ(o->m_asTileSize, 8);
    EXPECT_EQ(o->m_normalFlip.x, 0);
    EXPECT_EQ(o->m_clippingPlane.w, 0.0f);
    for (int i = 0; i < NUM_AOVS; ++i)
        EXPECT_EQ(o->m_aovs[i], nullptr);
    for (int i = 0; i < NUM_AOV_DEBUG; ++i)
        EXPECT_EQ(o->m_aovDebug[i], 0);
    // Placement new has no matching delete, so the destructor is called by hand and the storage
    // goes with the stack.
    o->~Option();
}

TEST(RenderOptionsTest, SettingsDefaults)
{
    RenderContextSettings s;
    EXPECT_STREQ(s.m_samplerType, "cmj");
    EXPECT_STREQ(s.m_oocCachePath, "cache");
    EXPECT_EQ(s.m_oocDiskCache, 0);
    EXPECT_EQ(s.m_oocTexCacheSize, 0);
    EXPECT_EQ(s.m_maxMipmapLevel, 16);
    EXPECT_EQ(s.m_profileData, nullptr);
    EXPECT_EQ(s.m_colorTable.getSize(), 65536u);
    EXPECT_EQ(s.m_colorTableChanged, 1);
}

TEST(RenderOptionsTest, ColorTable)
{
    RenderContextSettings s;
    // The initial table spreads the index over the bytes: 258 = 1 * 256 + 2 gives x 2 and y 1.
    const u8x4 c258 = s.getColor(258);
    EXPECT_EQ(c258.x, 2);
    EXPECT_EQ(c258.y, 1);
    EXPECT_EQ(c258.z, 0);
    EXPECT_EQ(c258.w, 0);
    // The flag starts at 1, so it is cleared first to let setColor show that it raises it.
    s.m_colorTableChanged = 0;

    // Indices wrap at 65536: 65541 lands on 5 and -1 on 65535. Channels are scaled by 255 and
    // rounded, so 0.5 gives 127.5 and is stored as 128. The fourth component is dropped; w stays 0
    // even for 1.0.
    struct Case
    {
        s32 index;
        float4 color;
        s32 entry;
        u8 r, g, b;
    } cases[] = {
        {65536 + 5, float4(1.0f, 0.5f, 0.0f, 1.0f), 5, 255, 128, 0},
        {-1, float4(0.2f, 0.4f, 0.6f, 0.0f), 65535, 51, 102, 153},
        {7, float4(2.0f, -0.3f, 1.0f / 255.0f, 1.0f), 7, 255, 0, 1},  // out-of-range colours clamp
    };
    for (const Case& c : cases)
    {
        s.setColor(c.index, c.color);
        const u8x4 e = s.m_colorTable[u64(c.entry)];
        EXPECT_EQ(e.x, c.r) << c.index;
        EXPECT_EQ(e.y, c.g) << c.index;
        EXPECT_EQ(e.z, c.b) << c.index;
        EXPECT_EQ(e.w, 0) << c.index;
        EXPECT_EQ(s.m_colorTableChanged, 1);
    }
}

TEST(RenderOptionsTest, OocCachePathMustFit)
{
    RenderContextSettings s;
    // 511 characters and the terminator make 512, so 512 characters is the first length refused.
    const std::string fits(511, 'p');
    EXPECT_TRUE(s.setOocCachePath(fits.c_str()));
    EXPECT_EQ(std::string(s.m_oocCachePath), fits);
    const std::string tooLong(512, 'q');
    EXPECT_FALSE(s.setOocCachePath(tooLong.c_str()));
    // A refusal must leave the previous path, not a shortened copy of the new one.
    EXPECT_EQ(std::string(s.m_oocCachePath), fits);
    EXPECT_FALSE(s.setOocCachePath(nullptr));
    EXPECT_TRUE(s.setOocCachePath(""));
    EXPECT_STREQ(s.m_oocCachePath, "");
}
}  // namespace
