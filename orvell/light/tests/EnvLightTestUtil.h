#pragma once
// Fixtures of the environment-light tests: float4 textures from a texel function, a scripted
// generator and a seeded one.

#include <orvell/texture/Texture2D.h>

#include <orvellcommon/randomnumber/RandomNumberGenBase.h>

#include <algorithm>
#include <functional>
#include <random>
#include <vector>

namespace envtest
{
using namespace Orvell;

// A width x height float4 texture with texel (x, y) = f(x, y); the caller releases it.
inline TextureRgba32f* makeTexture(int width, int height, const std::function<float4(int x, int y)>& f)
{
    std::vector<float4> texels(size_t(width) * size_t(height));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            texels[size_t(y) * width + x] = f(x, y);
    TextureRgba32f* t = new TextureRgba32f();
    t->setTexels(texels.data(), make_int2(width, height));
    return t;
}

// A texture of any resolution whose texel (x, y) is f(x, y) (no padding); nearest lookup.
class FunctionTexture : public TextureBase
{
public:
    FunctionTexture(int width, int height, std::function<float4(int x, int y)> f)
        : TextureBase(TYPE_RGBA32F), m_f(std::move(f))
    {
        m_res = make_int2(width, height);
    }
    float4 sample(float u, float v, int) const override
    {
        const int x = std::min(std::max(int(u * m_res.x), 0), m_res.x - 1);
        const int y = std::min(std::max(int(v * m_res.y), 0), m_res.y - 1);
        return m_f(x, y);
    }
    float4 fetch(int i, int j, int) const override { return m_f(i, j); }
    u64 getDataSize() const override { return 0; }
    void copyData(void*) const override {}
    const void* getData() const override { return nullptr; }
    s32 getOptions() const override { return m_options; }
    bool isEmpty() const override { return false; }

private:
    std::function<float4(int, int)> m_f;
};

// Uniform numbers in [0, 1) from a seeded Mersenne twister.
class Seeded : public RandomNumberGenBase
{
public:
    explicit Seeded(u32 seed) : m_engine(seed) {}
    void setState(u64 state) override { m_engine.seed(u32(state)); }
    float getFloat() override
    {
        const float f = std::generate_canonical<float, 24>(m_engine);
        return f < 1.f ? f : 0.99999994f;
    }

private:
    std::mt19937 m_engine;
};

// Hands out a fixed list of numbers in order (then repeats it).
class Scripted : public RandomNumberGenBase
{
public:
    explicit Scripted(std::vector<float> values) : m_values(std::move(values)) {}
    void setState(u64) override { m_next = 0; }
    float getFloat() override { return m_values[m_next++ % m_values.size()]; }

private:
    std::vector<float> m_values;
    size_t m_next = 0;
};
}  // namespace envtest
