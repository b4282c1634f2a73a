/*
 * Keeps a 2D texture's levels one after another in an array of 4 x 4 tiles, and builds, samples,
 * saves and loads them. setTexels and read fill level 0 and reset the chain to one level;
 * generateMipmaps, also reached through compile, appends the smaller levels and sets the offsets
 * and count that lookups rely on. A sample turns u and v into texel coordinates in sampleRows,
 * then fetch or fetch4 wraps them, elementAt finds and checks the element, and the texel comes
 * from memory or the file cache before Conv makes it a float4.
 */
#include <orvell/texture/MipChain.h>
#include <orvell/texture/Texture2D.h>
#include <orvell/texture/TextureStream.h>

#include <orvellcommon/base/Assert.h>
#include <orvellcommon/base/Error.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

namespace Orvell
{
namespace
{
// Converted value back to a texel for the mip chain: the converter's own inverse, except that
// 8-bit channels are truncated (the mean of 8-bit values never leaves 0..255).
template <typename Conv>
typename Conv::Stored mipTexel(const float4& v)
{
    return Conv::fromFloat4(v);
}

template <>
u8x4 mipTexel<u8x4_f4>(const float4& v)
{
    return mipchain::truncatedTexel(v);
}
}  // namespace

unsigned char u8_f4::fromFloat4(const float4& v)
{
    // The range test below is written so that NaN fails it too and gives 0.
    const float f = v.x * 255.f;
    // Truncation toward zero; values outside the int range keep no meaningful low bits.
    if (!(f > float(INT_MIN) && f < float(INT_MAX)))
        return 0;
    // Values above 1 wrap instead of saturating: 1.5 gives 382, whose low 8 bits are 126.
    return static_cast<unsigned char>(int(f) & 255);
}

template <typename T, typename Conv>
Texture2D<T, Conv>::Texture2D() : TextureBase(TexelType<T>::value)
{
}

template <typename T, typename Conv>
int2 Texture2D<T, Conv>::getLevelSize(int level) const
{
    // A 5 x 3 image is stored as 8 x 4.
    const int2 image = getLevelImageRes(level);
    return make_int2(padToBlock(image.x), padToBlock(image.y));
}

template <typename T, typename Conv>
int Texture2D<T, Conv>::getTexelIndex(int i, int j, int2 levelSize)
{
    if (i > levelSize.x - 1)
        i = levelSize.x - 1;
    if (j > levelSize.y - 1)
        j = levelSize.y - 1;
    // Whole tiles before this one, 16 texels each, then the place inside the tile. In a level 8
    // wide, texel (5, 2) is in tile 1, so its index is 16 + 2 * 4 + 1 = 25. Negative coordinates
    // are not limited here, so callers must pass 0 or more.
    return ((j / 4) * (levelSize.x / 4) + i / 4) * 16 + (j % 4) * 4 + i % 4;
}

template <typename T, typename Conv>
void Texture2D<T, Conv>::setFileCache(FileCache* cache)
{
    setFileCacheOf(cache, m_texels, u64(m_nTexels));
}

template <typename T, typename Conv>
s32 Texture2D<T, Conv>::setTexels(const T* data, int2 res)
{
    // The lambda is called only when data is not null, since the flag before it stops the copy
    // otherwise.
    return setTexelsFrom(res, data != nullptr, [data](u64 k) { return data[k]; });
}

template <typename T, typename Conv>
void Texture2D<T, Conv>::generateMipmaps(float gamma)
{
    OV_ASSERT(m_fileCache == nullptr, "the texture's texels are in an out-of-core cache", 4);
    const int smaller = m_res.x < m_res.y ? m_res.x : m_res.y;
    // Zero here makes the next check refuse an image with an empty side before its logarithm is
    // taken.
    u32 size = smaller > 0 ? 1u : 0u;
    OV_ASSERT(size > 0, 4);
    // The smaller side sets the number of levels, level 0 included: 256 x 64 gives log2(64) = 6,
    // unless MAX_LOD_LEVEL is lower. A smaller side of 1 to 3 gives just level 0.
    const int n = int(log2f(float(smaller)));
    m_maxLodLevel = n < 1 ? 1 : (n > MAX_LOD_LEVEL ? MAX_LOD_LEVEL : n);

    // Offsets count padded texels. An 8 x 8 image has levels of 64, 16 and 16 texels (the 2 x 2
    // level fills a whole tile), so they start at 0, 64 and 80. The 64-bit sum lets the size check
    // below see a total that would overflow an int.
    u64 o = 0;
    for (int l = 0; l < m_maxLodLevel; ++l)
    {
        m_lodOffsetTable[l] = u32(o);
        const int2 ls = getLevelSize(l);
        size = u32(ls.x) * u32(ls.y);
        OV_ASSERT(size > 0, 4);
        o += size;
    }
    OV_ASSERT(o <= u64(INT_MAX), "mip chain too large", 4);
    // Level 0 has to survive this resize, because the loop below derives every smaller level from
    // it.
    m_texels.resize(o, true);

    // Levels must be built in this order, as each one reads the level before it.
    for (int l = 1; l < m_maxLodLevel; ++l)
    {
        // Texel (x, y) of a level averages texels (2x, 2y) to (2x + 1, 2y + 1) of the level above,
        // both within their images; the padding repeats the image's last column and row.
        const int2 cur = getLevelSize(l);
        const int2 prev = getLevelSize(l - 1);
        const int2 curImage = getLevelImageRes(l);
        const int2 prevImage = getLevelImageRes(l - 1);
        // Both pointers are taken after the resize, so they refer to the final storage.
        const T* src = m_texels.begin() + m_lodOffsetTable[l - 1];
        T* dst = m_texels.begin() + m_lodOffsetTable[l];
        for (int y = 0; y < cur.y; ++y)
        {
            const int yi = y < curImage.y - 1 ? y : curImage.y - 1;
            for (int x = 0; x < cur.x; ++x)
            {
                // In an image 2 wide padded to 4, column 3 is computed as column 1 and so averages
                // columns 2 and 3 of the level above.
                const int xi = x < curImage.x - 1 ? x : curImage.x - 1;
                const int x0 = 2 * xi < prevImage.x - 1 ? 2 * xi : prevImage.x - 1;
                const int x1 = 2 * xi + 1 < prevImage.x - 1 ? 2 * xi + 1 : prevImage.x - 1;
                const int y0 = 2 * yi < prevImage.y - 1 ? 2 * yi : prevImage.y - 1;
                const int y1 = 2 * yi + 1 < prevImage.y - 1 ? 2 * yi + 1 : prevImage.y - 1;
                float4 s[4] = {Conv::toFloat4(src[getTexelIndex(x0, y0, prev)]),
                               Conv::toFloat4(src[getTexelIndex(x1, y0, prev)]),
                               Conv::toFloat4(src[getTexelIndex(x0, y1, prev)]),
                               Conv::toFloat4(src[getTexelIndex(x1, y1, prev)])};
                // blockMean may overwrite s, which is harmless because s is rebuilt for each
                // texel.
                dst[getTexelIndex(x, y, cur)] = mipTexel<Conv>(mipchain::blockMean(s, gamma));
            }
        }
    }
    // elementAt checks against this count, so the new levels become readable only once it includes
    // them.
    m_nTexels = s32(m_texels.getSize());
}

template <typename T, typename Conv>
s32 Texture2D<T, Conv>::compile()
{
    // An attached texture is skipped because generateMipmaps would raise an error for it. Gamma 1
    // averages the stored values as they are.
    if (m_mipmap && m_maxLodLevel < 2 && m_fileCache == nullptr)
        generateMipmaps(1.f);
    return 0;
}

template <typename T, typename Conv>
void Texture2D<T, Conv>::requireTexels() const
{
    // An attached texture may have given up its resident array, so its count stands in for the
    // array size.
    OV_ASSERT(m_texels.getSize() > 0 || (m_fileCache != nullptr && m_nTexels > 0), "the texture holds no texels", 5);
}

template <typename T, typename Conv>
void Texture2D<T, Conv>::readCachedTexels(const u64* ks, int n, T* out) const
{
    // Byte offsets into the texel data, computed in 64 bits. There is room for four, so n must not
    // exceed 4.
    u64 offsets[4];
    for (int m = 0; m < n; ++m)
        offsets[m] = ks[m] * sizeof(T);
    readCached(offsets, n, u32(sizeof(T)), out);
}

template <typename T, typename Conv>
T Texture2D<T, Conv>::texelAt(u64 k) const
{
    if (m_fileCache == nullptr)
        return m_texels[k];
    T t;
    readCachedTexels(&k, 1, &t);
    return t;
}

template <typename T, typename Conv>
u64 Texture2D<T, Conv>::elementAt(int level, int i, int j) const
{
    const int2 curRes = getLevelSize(level);
    OV_ASSERT(i >= 0, 4);
    OV_ASSERT(j >= 0, 4);
    OV_ASSERT(i < curRes.x, 4);
    OV_ASSERT(j < curRes.y, 4);
    OV_ASSERT(level >= 0, 4);
    // The tile arithmetic of getTexelIndex without its limiting, since the coordinates were just
    // checked. The bounds are those of the padded level, so padding texels can be addressed as
    // well.
    const u64 k = u64(m_lodOffsetTable[level]) + u64(((j / 4) * (curRes.x / 4) + i / 4) * 16 + (j % 4) * 4 + i % 4);
    OV_ASSERT(k < u64(m_nTexels), 4);
    return k;
}

template <typename T, typename Conv>
float4 Texture2D<T, Conv>::fetch(int i, int j, int level) const
{
    requireTexels();
    level = level < 0 ? 0 : (level > m_maxLodLevel - 1 ? m_maxLodLevel - 1 : level);
    const s32 o = m_options;
    const int2 image = getLevelImageRes(level);
    // wrapTexel changes i and j in place. Only a texel it did not wrap and that lies outside the
    // image takes a border value; one inside is read normally.
    if (!wrapTexel(image, i, j) && (i < 0 || j < 0 || i >= image.x || j >= image.y))
    {
        // The border modes; a texture without a wrap bit reads the border too, as on the device.
        if (o & cl::TEXTURE_WRAP_CLAMP_TO_BORDER)
            return float4(0.f);
        if (o & cl::TEX_WRAP_CLAMP_ZERO)
            return float4(0.f);
        if (o & cl::TEX_WRAP_CLAMP_ONE)
            return float4(1.f);
        return float4(0.f);
    }
    return Conv::toFloat4(texelAt(elementAt(level, i, j)));
}

template <typename T, typename Conv>
float4 Texture2D<T, Conv>::fetch4(int i0, int j0, int i1, int j1, int i2, int j2, int i3, int j3, float w0, float w1,
                                  float w2, float w3, int level) const
{
    const s32 o = m_options;
    // True only when a repeat or edge mode is set and no mirrored or border mode is, so that no
    // texel can need a border value and the result of wrapTexel can be ignored below.
    const bool fast = (o & (cl::TEXTURE_WRAP_REPEAT | cl::TEXTURE_WRAP_CLAMP_TO_EDGE)) != 0 &&
                      (o & (cl::TEXTURE_WRAP_MIRRORED_REPEAT | cl::TEXTURE_WRAP_CLAMP_TO_BORDER |
                            cl::TEX_WRAP_CLAMP_ZERO | cl::TEX_WRAP_CLAMP_ONE)) == 0;
    if (!fast)
    {
        // Some of the four may be border and others inside the image, so each goes through fetch
        // for its own decision.
        return ((fetch(i0, j0, level) * w0 + fetch(i1, j1, level) * w1) + fetch(i2, j2, level) * w2) +
               fetch(i3, j3, level) * w3;
    }
    requireTexels();
    level = level < 0 ? 0 : (level > m_maxLodLevel - 1 ? m_maxLodLevel - 1 : level);
    const int2 r = getLevelImageRes(level);
    int is[4] = {i0, i1, i2, i3};
    int js[4] = {j0, j1, j2, j3};
    for (int n = 0; n < 4; ++n)
        wrapTexel(r, is[n], js[n]);
    const u64 ks[4] = {elementAt(level, is[0], js[0]), elementAt(level, is[1], js[1]), elementAt(level, is[2], js[2]),
                       elementAt(level, is[3], js[3])};
    T texels[4];
    if (m_fileCache == nullptr)
    {
        for (int n = 0; n < 4; ++n)
            texels[n] = m_texels[ks[n]];
    }
    else
    {
        // One lock for the four reads.
        readCachedTexels(ks, 4, texels);
    }
    const float4 t0 = Conv::toFloat4(texels[0]);
    const float4 t1 = Conv::toFloat4(texels[1]);
    const float4 t2 = Conv::toFloat4(texels[2]);
    const float4 t3 = Conv::toFloat4(texels[3]);
    // Adds in the same order as the fallback above, because float sums depend on order.
    return ((t0 * w0 + t1 * w1) + t2 * w2) + t3 * w3;
}

template <typename T, typename Conv>
float4 Texture2D<T, Conv>::sampleRows(float u, float v, int level, bool fromBottom) const
{
    if (!m_mipmap)
        level = 0;
    const int2 r = getLevelImageRes(level);
    // The margin keeps the int conversions below, and the neighbour at s0 + 1, in range;
    // float(INT_MAX) alone rounds up to 2^31, which no int holds.
    const float lo = float(INT_MIN) * 0.95f, hi = float(INT_MAX) * 0.95f;
    float s = cl::clamp(u * float(r.x), lo, hi);
    float t = cl::clamp(v * float(r.y), lo, hi);
    // From the bottom, row j counted up from the last row is row r.y - 1 - j (the wrap modes
    // commute with that flip).
    const auto row = [&](int j) { return fromBottom ? r.y - 1 - j : j; };
    if (m_options & cl::TEXTURE_FILTER_LINEAR)
    {
        // Texel centres lie at half coordinates. With a width of 4, u = 0.5 gives s = 1.5, so
        // texels 1 and 2 are blended with weight 0.5 each.
        s -= 0.5f;
        t -= 0.5f;
        const int s0 = int(std::floor(s)), t0 = int(std::floor(t));
        const float ds = s - float(s0), dt = t - float(t0);
        // Each row is flipped on its own and the weights stay as they are: in a level 4 high, t0 =
        // 0 reads rows 3 and 2 from the bottom.
        const int j0 = row(t0), j1 = row(t0 + 1);
        return fetch4(s0, j0, s0 + 1, j0, s0, j1, s0 + 1, j1, (1.f - ds) * (1.f - dt), ds * (1.f - dt),
                      (1.f - ds) * dt, ds * dt, level);
    }
    // floor, not a plain cast, sends -0.5 to texel -1 for the wrap mode to handle; a cast would
    // give 0.
    return fetch(int(std::floor(s)), row(int(std::floor(t))), level);
}

template <typename T, typename Conv>
float4 Texture2D<T, Conv>::sample(float u, float v, int level) const
{
    return sampleRows(u, v, level, false);
}

template <typename T, typename Conv>
float4 Texture2D<T, Conv>::sampleFromBottom(float u, float v, int level) const
{
    return sampleRows(u, v, level, true);
}

template <typename T, typename Conv>
void Texture2D<T, Conv>::copyData(void* dst) const
{
    requireTexels();
    if (m_fileCache == nullptr)
    {
        // Copies all levels in their tiled, padded layout, so dst needs room for getDataSize()
        // bytes.
        std::memcpy(dst, m_texels.begin(), getDataSize());
        return;
    }
    // Line by line through the cache; a texel never straddles two lines.
    copyCached(dst);
}

template <typename T, typename Conv>
void Texture2D<T, Conv>::write(StreamBase* stream) const
{
    stream->write(&m_res, sizeof(m_res));
    // When only the cache holds the texels, they are read back into a temporary array, so the
    // record has the same form as for a resident texture.
    if (m_texels.getSize() == 0 && m_fileCache != nullptr && m_nTexels > 0)
    {
        Array<T, 0> all;
        all.resize(u64(m_nTexels), false);
        readFileBack(all.begin());
        TextureStream::writeArray(stream, all);
        return;
    }
    TextureStream::writeArray(stream, m_texels);
}

template <typename T, typename Conv>
void Texture2D<T, Conv>::read(StreamBase* stream, s32 version)
{
    // Size and texels are read into locals first; members change only after the checks, so a
    // rejected record leaves the texture intact.
    int2 res;
    stream->read(&res, sizeof(res));
    // A side of 0 would leave texel lookups nothing to wrap into.
    OV_ASSERT(res.x > 0 && res.y > 0 && u64(res.x) * u64(res.y) <= u64(INT_MAX), "stored texture size out of range", 5);
    Array<T, 0> stored;
    TextureStream::readArray(stream, stored, u64(INT_MAX));
    const u64 count = stored.getSize();
    if (version > 1)
    {
        // Tiled, each side rounded up to whole tiles.
        const auto tiled = [](int n) { return (u64(n) + 3) / 4 * 4; };
        // More texels than level 0 needs are accepted, since write stores the whole chain. A 5 x 3
        // texture needs at least 8 * 4 = 32.
        OV_ASSERT(count >= tiled(res.x) * tiled(res.y), "stored texels do not cover the texture", 5);
        // The record is sound: the texture leaves its cache for the new texels.
        leaveFileCache();
        m_texels.clear();
        if (count > 0)
        {
            m_texels.resize(count, false);
            std::memcpy(m_texels.begin(), stored.begin(), count * sizeof(T));
        }
        m_res = res;
    }
    else
    {
        // This layout has no padding, so the count must match exactly.
        OV_ASSERT(count == u64(res.x) * u64(res.y), "stored texels do not match the texture size", 5);
        const int w = padToBlock(res.x), h = padToBlock(res.y);
        // Padding can push a size that passed the first check over the limit.
        OV_ASSERT(u64(w) * u64(h) <= u64(INT_MAX), "stored texture size out of range", 5);
        // The record is sound: the texture leaves its cache for the new texels.
        leaveFileCache();
        m_texels.clear();
        if (count > 0)
        {
            m_texels.resize(u64(w) * u64(h), false);
            const int2 size = make_int2(w, h);
            for (int y = 0; y < h; ++y)
            {
                for (int x = 0; x < w; ++x)
                {
                    // Padding repeats the last row and column: in an image 5 wide, x = 5 to 7 read
                    // column 4.
                    const int sy = y < res.y - 1 ? y : res.y - 1;
                    const int sx = x < res.x - 1 ? x : res.x - 1;
                    m_texels[getTexelIndex(x, y, size)] = stored[u64(sy) * u64(res.x) + u64(sx)];
                }
            }
        }
        m_res = res;
    }
    // Only level 0 is addressable from here on, even if the record held more levels; compile can
    // rebuild the chain.
    m_lodOffsetTable[0] = 0;
    m_maxLodLevel = 1;
    m_nTexels = s32(m_texels.getSize());
}

// The member definitions are in this source file, so other files can link only these
// instantiations. A new texel type needs a line here, its extern declaration in the header and a
// TexelType entry.
template class Texture2D<float4, f4_f4>;
template class Texture2D<half4, half4_f4>;
template class Texture2D<u8x4, u8x4_f4>;
template class Texture2D<unsigned char, u8_f4>;
template class Texture2D<half, half_f4>;
}  // namespace Orvell
