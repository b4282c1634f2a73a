#pragma once
// Texture helpers of the texture kernel tests: textures of random texels (an in-memory texture of
// any texel type and a block-compressed one, each with or without a mip chain), and packing a
// texture's texels into a device data block with its header.

#include <orvell/texture/Texture2D.h>
#include <orvell/texture/TextureBc.h>
#include <orvell/ClKernels/host/TextureKernel.h>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

namespace Orvell
{
namespace texturetest
{
template <typename T, typename Conv>
std::unique_ptr<Texture2D<T, Conv>> makeTexture(int w, int h, std::mt19937& rng, bool mipmap)
{
    std::uniform_real_distribution<float> dist(0.f, 1.f);
    std::vector<T> pixels(size_t(w) * h);
    for (T& p : pixels)
        p = Conv::fromFloat4(float4(dist(rng), dist(rng), dist(rng), dist(rng)));
    auto t = std::make_unique<Texture2D<T, Conv>>();
    EXPECT_EQ(t->setTexels(pixels.data(), make_int2(w, h)), 0);
    t->setMipmap(mipmap);
    return t;
}

inline std::unique_ptr<TextureBc> makeBc(int w, int h, std::mt19937& rng, bool mipmap)
{
    std::uniform_int_distribution<int> dist(0, 255);
    std::vector<u8x4> pixels(size_t(w) * h);
    for (u8x4& p : pixels)
        p = u8x4{u8(dist(rng)), u8(dist(rng)), u8(dist(rng)), u8(dist(rng))};
    auto t = std::make_unique<TextureBc>();
    t->setPixels(pixels.data(), make_int2(w, h));
    t->setMipmap(mipmap);
    return t;
}
// Builds the texture with the given options and appends its data to bytes (16-byte aligned),
// returning the header that addresses it there.
inline GpuTextureHeader packTexture(TextureBase& t, s32 options, float gamma, std::vector<unsigned char>& bytes)
{
    t.setOptions(options);
    t.compile();
    GpuTextureHeader h;
    std::memset(&h, 0, sizeof(h));
    bytes.resize((bytes.size() + 15) / 16 * 16);
    h.m_offset = bytes.size();
    h.m_type = u16(t.getType());
    h.m_options = u16(options);
    h.m_gamma = gamma;
    h.m_width = u32(t.getRes().x);
    h.m_height = u32(t.getRes().y);
    h.m_maxLodLevel = u8(t.getMipmap() ? t.getMaxLodLevel() : 1);
    h.m_lodMax = u8(t.getLodMax());
    h.m_lodOffset = t.getLodOffset();
    for (int l = 0; l < t.getMaxLodLevel(); ++l)
        h.m_lodOffsetTable[l] = t.getLodOffset(l) * TextureBase::getElementBytes(t.getType());
    const u64 n = t.getDataSize();
    bytes.resize(bytes.size() + n);
    t.copyData(bytes.data() + h.m_offset);
    return h;
}
}  // namespace texturetest
}  // namespace Orvell
