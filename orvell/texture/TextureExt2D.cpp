/*
 * Samples, fetches and serializes a texture whose texels stay in a caller's buffer. sample turns
 * normalized coordinates into texel indices and leaves wrapping and bounds checks to fetch, the
 * one place that reads a texel. createFromImageNode picks the instantiation that matches an
 * image's component type and count.
 */
#include <orvell/texture/TextureExt2D.h>

#include <orvellcommon/base/Assert.h>

#include <climits>
#include <cmath>

namespace Orvell
{
template <typename T, typename Conv>
TextureExt2D<T, Conv>::TextureExt2D(int2 res, const T* data) : m_data(data)
{
    this->m_res = res;
}

template <typename T, typename Conv>
float4 TextureExt2D<T, Conv>::fetch(int i, int j, int /*level*/) const
{
    // The level argument is ignored, since level 0 is the only one.
    const int2 res = this->m_res;
    OV_ASSERT(m_data != nullptr && res.x > 0 && res.y > 0, "the texture has no image data", 5);
    const int level = 0;
    // Wrapping lets sample ask for i + 1 at the right edge: with width 4, index 4 becomes 0.
    i = cl::Texture_coordMod(i, res.x);
    j = cl::Texture_coordMod(j, res.y);
    OV_ASSERT(i >= 0, 4);
    OV_ASSERT(j >= 0, 4);
    OV_ASSERT(i < (this->m_res.x >> level), 4);
    OV_ASSERT(j < (this->m_res.y >> level), 4);
    // The index is computed in 64 bits, so large images do not overflow int.
    return Conv::toFloat4(m_data[u64(i) + u64(j) * u64(res.x)]);
}

template <typename T, typename Conv>
float4 TextureExt2D<T, Conv>::sample(float u, float v, int level) const
{
    OV_ASSERT(level == 0, 4);
    const int2 res = this->m_res;
    OV_ASSERT(m_data != nullptr && res.x > 0 && res.y > 0, "the texture has no image data", 5);
    // Moves texel centres onto whole numbers. With width 4, u = 0.125 lands on texel 0 exactly,
    // while u = 0 becomes -0.125, wraps to 0.875 and gives x = 3.5, halfway between texel 3 and
    // texel 0.
    u = u - 0.5f / float(res.x);
    v = v - 0.5f / float(res.y);
    u = u - std::floor(u);
    v = v - std::floor(v);
    // Exactly 1 is allowed: a tiny negative u minus its floor can round up to 1. Then i equals the
    // width and fetch wraps it to 0.
    OV_ASSERT(u <= 1.f, 4);
    OV_ASSERT(v <= 1.f, 4);
    const float x = u * float(res.x), y = v * float(res.y);
    const int i = int(x), j = int(y);
    const float fx = x - float(i), fy = y - float(j);
    // On a texel centre the other three weights are zero, so one fetch is enough in either filter
    // mode.
    if (fx == 0.f && fy == 0.f)
        return fetch(i, j, 0);
    if (this->getOptions() & cl::TEXTURE_FILTER_LINEAR)
    {
        return (fetch(i + 1, j + 1, 0) * fx + fetch(i, j + 1, 0) * (1.f - fx)) * fy +
               (fetch(i + 1, j, 0) * fx + fetch(i, j, 0) * (1.f - fx)) * (1.f - fy);
    }
    // Without linear filtering: the nearest of the four texels.
    return fetch(fx < 0.5f ? i : i + 1, fy < 0.5f ? j : j + 1, 0);
}

template <typename T, typename Conv>
void TextureExt2D<T, Conv>::write(StreamBase* stream) const
{
    // Going through a temporary in-memory texture means a second copy of the texels exists while
    // writing. Without data the empty texture is written.
    Texture2D<T, Conv> copy;
    if (m_data != nullptr && this->m_res.x > 0 && this->m_res.y > 0)
        copy.setTexels(m_data, this->m_res);
    copy.write(stream);
}

TextureBase* createFromImageNode(u32 numComponents, u32 componentType, u32 width, u32 height, const void* data)
{
    // The sizes arrive unsigned but are kept in a signed int2, hence the upper limit.
    if (data == nullptr || width == 0 || height == 0 || width > u32(INT_MAX) || height > u32(INT_MAX))
        return nullptr;
    const int2 res = make_int2(int(width), int(height));
    if (componentType == TextureExt2D<u8x4, u8x4_f4>::COMPONENT_TYPE_UINT8 && numComponents == 1)
        return new TextureExt2D<unsigned char, u8_f4>(res, static_cast<const unsigned char*>(data));
    if (componentType == TextureExt2D<u8x4, u8x4_f4>::COMPONENT_TYPE_UINT8 && numComponents == 4)
        return new TextureExt2D<u8x4, u8x4_f4>(res, static_cast<const u8x4*>(data));
    if (componentType == TextureExt2D<u8x4, u8x4_f4>::COMPONENT_TYPE_FLOAT32 && numComponents == 4)
        return new TextureExt2D<float4, f4_f4>(res, static_cast<const float4*>(data));
    return nullptr;
}

// The member definitions are in this source file, so a further texel type needs its own line here
// and a matching extern declaration in the header.
template class TextureExt2D<unsigned char, u8_f4>;
template class TextureExt2D<u8x4, u8x4_f4>;
template class TextureExt2D<float4, f4_f4>;
}  // namespace Orvell
