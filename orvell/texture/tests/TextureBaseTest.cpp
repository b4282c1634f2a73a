// The texture base: defaults, level-of-detail selection and blending, data key, deletion
// callbacks and the file-cache index.
#include <orvell/texture/Texture2D.h>

#include "ClTestEnvironment.h"

#include <gtest/gtest.h>

#include <vector>

using namespace Orvell;

namespace
{
// A texture whose lookups report their arguments: sample gives (u, v, level, 0).
class ProbeTexture : public TextureBase
{
public:
    ProbeTexture() : TextureBase(TYPE_RGBA8) {}
    // Writes the base class's size and level count directly, so the level-of-detail code can be
    // tried on large images and long chains without storing a texel.
    void setUp(int w, int h, int levels)
    {
        m_res = make_int2(w, h);
        m_maxLodLevel = levels;
    }
    void setData(const void* data) { m_data = data; }
    float4 sample(float u, float v, int level) const override { return float4(u, v, float(level), 0.f); }
    float4 fetch(int i, int j, int level) const override { return float4(float(i), float(j), float(level), 1.f); }
    u64 getDataSize() const override { return 0; }
    void copyData(void*) const override {}
    const void* getData() const override { return m_data; }
    s32 getOptions() const override { return m_options; }
    bool isEmpty() const override { return m_data == nullptr; }

private:
    const void* m_data = nullptr;
};

class RecordingCallback : public CallbackBase
{
public:
    // Runs while the texture is being destroyed. The pointer is kept for comparing addresses and
    // must not be dereferenced later.
    void invoke(TextureBase* texture) override { m_seen.push_back(texture); }
    std::vector<TextureBase*> m_seen;
};
}  // namespace

TEST(TextureBase, FreshTextureHasTheDefaults)
{
    ProbeTexture t;
    EXPECT_EQ(t.getType(), TextureBase::TYPE_RGBA8);
    EXPECT_EQ(t.getOptions(), 6);
    EXPECT_EQ(t.getMaxLodLevel(), 1);
    EXPECT_EQ(t.getLodMax(), 16);
    EXPECT_EQ(t.getLodOffset(), 0.f);
    EXPECT_FALSE(t.getMipmap());
    EXPECT_EQ(t.getGamma(), -1.f);
    EXPECT_EQ(t.getFileCacheIdx(), -1);
    EXPECT_EQ(t.getNumDeleteCallbacks(), 0u);
    EXPECT_EQ(t.getNodeType(), NODE_TEXTURE);
    EXPECT_EQ(t.getChangeFlag(), CHANGE_TEXTURE);
    EXPECT_STREQ(t.getName(), "");
}

TEST(TextureBase, LevelOfDetailWithoutDerivativesSkipsLevelsOfLargeImages)
{
    struct Case
    {
        int w, h, levels;
        float expected;
    };
    const Case cases[] = {{4096, 4096, 10, 3.f}, {1024, 600, 2, 1.f}, {1024, 600, 9, 1.f},
                          {512, 512, 8, 0.f},    {8192, 64, 1, 0.f},  {2048, 2048, 2, 1.f}};
    for (const Case& c : cases)
    {
        ProbeTexture t;
        t.setUp(c.w, c.h, c.levels);
        // The zero dTdx alone selects this path, as dTdy is not zero here. The expected values
        // follow log2 of the larger side over 512, limited to the last level: 4096 / 512 = 8 gives
        // 3, while 2048 gives 2 but has two levels and ends at 1.
        EXPECT_EQ(t.computeLod(make_float2(0.f, 0.f), make_float2(0.3f, 0.1f)), c.expected) << c.w << "x" << c.h;
    }
}

TEST(TextureBase, LevelOfDetailFromDerivativesStaysInTheChain)
{
    ProbeTexture t;
    t.setUp(256, 128, 6);
    // dTdx scaled by the width: 4 texels per pixel gives level 2.
    EXPECT_FLOAT_EQ(t.computeLod(make_float2(4.f / 256.f, 0.f), make_float2(0.f, 1.f / 128.f)), 2.f);
    // dTdy scaled by the height.
    EXPECT_FLOAT_EQ(t.computeLod(make_float2(1.f / 256.f, 0.f), make_float2(0.f, 8.f / 128.f)), 3.f);
    for (float offset : {-20.f, -1.f, 0.f, 2.5f, 40.f})
    {
        t.setLodOffset(offset);
        for (int lodMax : {1, 3, 16})
        {
            t.setLodMax(lodMax);
            const float lod = t.computeLod(make_float2(1.f, 1.f), make_float2(1.f, 1.f));
            EXPECT_GE(lod, 0.f);
            // getLodMax() limits the number of levels, not the index: 1 leaves level 0 alone, 3
            // allows up to level 2, and 16 is cut to the chain's six levels, so up to 5. Offsets
            // cannot push the result out of that range.
            EXPECT_LE(lod, float((lodMax < 6 ? lodMax : 6) - 1)) << offset << " " << lodMax;
        }
    }
}

TEST(TextureBase, SampleLodBlendsTwoLevels)
{
    ProbeTexture one;
    one.setUp(64, 64, 1);
    EXPECT_EQ(one.sampleLod(0.2f, 0.4f, 3.7f).z, 0.f);
    ProbeTexture t;
    t.setUp(64, 64, 5);
    // 2.25 blends levels 2 and 3 with weights 0.75 and 0.25. The probe returns the level in z, so
    // the blended z is 2.25 itself.
    const float4 r = t.sampleLod(0.2f, 0.4f, 2.25f);
    EXPECT_FLOAT_EQ(r.z, 2.f * 0.75f + 3.f * 0.25f);
    EXPECT_FLOAT_EQ(r.x, 0.2f);
}

TEST(TextureBase, DataKeyIsTheResidentDataOrTheResolution)
{
    ProbeTexture t;
    t.setUp(640, 480, 1);
    // Without data the key packs the width into the upper 32 bits and the height into the lower;
    // with data it is the data's address.
    EXPECT_EQ(t.getDataKey(), (u64(640) << 32) | 480u);
    int data = 0;
    t.setData(&data);
    EXPECT_EQ(t.getDataKey(), reinterpret_cast<u64>(&data));
}

TEST(TextureBase, DeletionCallbacksAreKeptOnceAndCalledOnceOnDestruction)
{
    RecordingCallback a, b, c;
    TextureBase* seen = nullptr;
    {
        ProbeTexture* t = new ProbeTexture();
        seen = t;
        t->addDeleteCallback(&a);
        t->addDeleteCallback(&a);
        t->addDeleteCallback(&b);
        t->addDeleteCallback(&c);
        EXPECT_EQ(t->getNumDeleteCallbacks(), 3u);
        t->removeDeleteCallback(&b);
        t->removeDeleteCallback(&b);
        EXPECT_EQ(t->getNumDeleteCallbacks(), 2u);
        // Dropping the last reference destroys the texture and runs the callbacks. They are
        // declared outside the block so that they outlive it, and a is called once although it was
        // added twice.
        t->release();
    }
    EXPECT_EQ(a.m_seen, std::vector<TextureBase*>{seen});
    EXPECT_TRUE(b.m_seen.empty());
    EXPECT_EQ(c.m_seen, std::vector<TextureBase*>{seen});
}

TEST(TextureBase, FileCacheIndexAndDetachingAnUnattachedTexture)
{
    ProbeTexture t;
    t.setFileCacheIdx(4);
    // With no file cache attached the index stays -1, even after being set to 4.
    EXPECT_EQ(t.getFileCacheIdx(), -1);
    t.setFileCache(nullptr);
    EXPECT_EQ(t.getFileCacheIdx(), -1);
    EXPECT_EQ(t.getFileCache(), nullptr);
}

TEST(TextureBase, AverageIsTheMeanOfLevelZero)
{
    std::vector<float4> px = {float4(1.f, 0.f, 0.f, 1.f), float4(0.f, 1.f, 0.f, 0.f), float4(0.f, 0.f, 1.f, 1.f),
                              float4(1.f, 1.f, 1.f, 0.f)};
    TextureRgba32f t;
    ASSERT_EQ(t.setTexels(px.data(), make_int2(2, 2)), 0);
    // The image's four texels; the padding of the stored 4 x 4 tile takes no part.
    const float4 avg = t.getAverage();
    // x is 1 in two of the four texels. Averaging the stored tile would count texel (1, 1) nine
    // times and texel (0, 0) once, giving 10 / 16 instead of 0.5.
    EXPECT_FLOAT_EQ(avg.x, 2.f / 4.f);
    EXPECT_FLOAT_EQ(avg.w, 2.f / 4.f);
    EXPECT_FLOAT_EQ(avg.y, 2.f / 4.f);
}
