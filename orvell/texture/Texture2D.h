#pragma once
// The in-memory 2D texture: level 0 and its mip chain in one array, in 4 x 4 tiles with every
// level padded to multiples of 4 (the layout the kernels read), over a texel type T and a
// converter Conv between T and float4.

#include <orvell/framebuffer/FrameBuffer.h>
#include <orvell/texture/TextureBase.h>

#include <orvellcommon/base/Error.h>

#include <climits>

namespace Orvell
{
// One 8-bit channel, read back in all four lanes.
struct u8_f4
{
    typedef unsigned char Stored;
    static float4 toFloat4(const unsigned char& v)
    {
        const float f = float(v) / 255.0f;
        return float4(f, f, f, f);
    }
    // x lane times 255, truncated toward zero; the low 8 bits are kept.
    static unsigned char fromFloat4(const float4& v);
};

// One 16-bit float channel, read back in all four lanes.
struct half_f4
{
    typedef half Stored;
    static float4 toFloat4(const half& v)
    {
        const float f = halfToFloat(v);
        return float4(f, f, f, f);
    }
    static half fromFloat4(const float4& v) { return floatToHalf(v.x); }
};

// The texel type of each instantiation.
template <typename T>
struct TexelType;
template <>
struct TexelType<float4>
{
    static constexpr s32 value = TextureBase::TYPE_RGBA32F;
};
template <>
struct TexelType<half4>
{
    static constexpr s32 value = TextureBase::TYPE_RGBA16F;
};
template <>
struct TexelType<u8x4>
{
    static constexpr s32 value = TextureBase::TYPE_RGBA8;
};
template <>
struct TexelType<unsigned char>
{
    static constexpr s32 value = TextureBase::TYPE_R8;
};
template <>
struct TexelType<half>
{
    static constexpr s32 value = TextureBase::TYPE_R16F;
};

template <typename T, typename Conv>
class Texture2D : public TextureBase
{
public:
    OV_DECLARE_ALLOCATOR(Texture2D)

    Texture2D();
    // Frees the texels; the base then calls the deletion callbacks.
    ~Texture2D() override = default;

    // With mip-mapping on and no chain yet, builds the chain. Returns 0. A texture in an
    // out-of-core cache keeps the levels it was attached with.
    s32 compile() override;
    // As the base; after attaching to a cache that keeps its own copy of the data the resident
    // texels are given up (the count stays). Detaching first brings texels held only by the cache
    // back into memory, so a detached texture keeps its data.
    void setFileCache(FileCache* cache) override;
    // Record: m_res (2 x int32), then the texel array (u64 count, u64 capacity, texels).
    void write(StreamBase* stream) const override;
    // Version > 1: the tiled array as stored (each side of the size rounded up to whole tiles).
    // Version <= 1: level 0 row-major, unpadded, which is tiled and padded here. A record whose
    // counts do not fit its resolution raises code 5 and leaves the texture as it was.
    void read(StreamBase* stream, s32 version) override;

    float4 sample(float u, float v, int level) const override;
    float4 sampleFromBottom(float u, float v, int level) const override;
    float4 fetch(int i, int j, int level) const override;
    u64 getDataSize() const override { return u64(m_nTexels) * sizeof(T); }
    void copyData(void* dst) const override;
    const void* getData() const override { return m_texels.getSize() > 0 ? m_texels.begin() : nullptr; }
    s32 getOptions() const override { return m_options; }
    bool isEmpty() const override { return m_texels.getSize() == 0; }

    // Lays res.x x res.y row-major texels into the tiled level 0, the last row and column repeated
    // into the padding; the texture's size is res, however the storage rounds it up. Returns 0,
    // or 2 when nothing could be stored (empty size, no memory). A texture in an out-of-core
    // cache leaves it first (read likewise).
    s32 setTexels(const T* data, int2 res);
    // As setTexels, with texel k of the row-major image (k = y res.x + x) made by texel(k) as it
    // is laid in (a conversion needs no copy of the whole image); nothing is read when
    // `available` is false (code 2, as for null data).
    template <typename Source>
    s32 setTexelsFrom(int2 res, bool available, const Source& texel);
    // Builds levels 1 and up from level 0 (box filter; r, g, b averaged in the given gamma).
    // Refused (code 4) while the texture is in an out-of-core cache.
    void generateMipmaps(float gamma);
    // In-level index of texel (i, j) of a level of size levelSize; i and j limited from above.
    static int getTexelIndex(int i, int j, int2 levelSize);
    // w0 T(i0, j0) + w1 T(i1, j1) + w2 T(i2, j2) + w3 T(i3, j3), lane-wise.
    float4 fetch4(int i0, int j0, int i1, int j1, int i2, int j2, int i3, int j3, float w0, float w1, float w2,
                  float w3, int level) const;

    // Stored size of a level: its image's size rounded up to whole 4 x 4 tiles.
    int2 getLevelSize(int level) const;
    s32 getNumTexels() const { return m_nTexels; }
    const T* getTexels() const { return m_texels.begin(); }

protected:
    // sample, or with fromBottom sampleFromBottom.
    float4 sampleRows(float u, float v, int level, bool fromBottom) const;
    // Element index of texel (i, j) of a level (checked).
    u64 elementAt(int level, int i, int j) const;
    // Element k, from memory or, while attached, through the file cache.
    T texelAt(u64 k) const;
    // n (at most 4) elements through the file cache under the process-wide lock (code 3 when a
    // line cannot be read).
    void readCachedTexels(const u64* ks, int n, T* out) const;
    void requireTexels() const;

    Array<T> m_texels;
    s32 m_nTexels = 0;
};

// n rounded up to a multiple of 4.
inline int padToBlock(int n) { return (n / 4 + (n % 4 != 0 ? 1 : 0)) * 4; }

template <typename T, typename Conv>
template <typename Source>
s32 Texture2D<T, Conv>::setTexelsFrom(int2 res, bool available, const Source& texel)
{
    leaveFileCache();
    const int w = padToBlock(res.x), h = padToBlock(res.y);
    m_res = res;
    const u64 n = (res.x > 0 && res.y > 0) ? u64(w) * u64(h) : 0;
    if (n == 0 || n > u64(INT_MAX) || !available)
    {
        m_texels.clear();
        return 2;
    }
    try
    {
        m_texels.resize(n, false);
    }
    catch (const Exception&)
    {
        m_texels.clear();
        return 2;
    }
    u64 k = 0;
    for (int by = 0; by < h; by += 4)
    {
        for (int bx = 0; bx < w; bx += 4)
        {
            for (int r = 0; r < 4; ++r)
            {
                const int y = by + r < res.y - 1 ? by + r : res.y - 1;
                for (int c = 0; c < 4; ++c)
                {
                    const int x = bx + c < res.x - 1 ? bx + c : res.x - 1;
                    m_texels[k++] = texel(u64(y) * u64(res.x) + u64(x));
                }
            }
        }
    }
    m_lodOffsetTable[0] = 0;
    m_maxLodLevel = 1;
    m_nTexels = s32(n);
    return 0;
}

extern template class Texture2D<float4, f4_f4>;
extern template class Texture2D<half4, half4_f4>;
extern template class Texture2D<u8x4, u8x4_f4>;
extern template class Texture2D<unsigned char, u8_f4>;
extern template class Texture2D<half, half_f4>;

typedef Texture2D<float4, f4_f4> TextureRgba32f;
typedef Texture2D<half4, half4_f4> TextureRgba16f;
typedef Texture2D<u8x4, u8x4_f4> TextureRgba8;
typedef Texture2D<unsigned char, u8_f4> TextureR8;
typedef Texture2D<half, half_f4> TextureR16f;
}  // namespace Orvell
