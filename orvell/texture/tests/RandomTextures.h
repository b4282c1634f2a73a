#pragma once
// Textures of random texels for tests: an in-memory texture of any texel type and a
// block-compressed one, each with or without a mip chain.

#include <orvell/texture/Texture2D.h>
#include <orvell/texture/TextureBc.h>

#include <gtest/gtest.h>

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
}  // namespace texturetest
}  // namespace Orvell
