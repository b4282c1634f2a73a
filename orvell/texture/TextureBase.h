#pragma once
// The engine's textures: a two-dimensional image with a texel type, sampling options, an
// optional chain of mip levels and a list of objects to notify when it goes away. The concrete
// forms are the in-memory texture (Texture2D), the block-compressed texture (TextureBc) and the
// externally backed texture (TextureExt2D).

#include <orvell/ClKernels/host/TextureKernel.h>
#include <orvellcommon/base/Node.h>
#include <orvellcommon/math/Array.h>
#include <orvellcommon/math/Math.h>

namespace Orvell
{
class FileCache;
class TextureBase;

// Told when a texture is destroyed or removed from a texture system; called with that texture.
class CallbackBase
{
public:
    virtual ~CallbackBase() = default;
    virtual void invoke(TextureBase* texture) = 0;
};

class TextureBase : public Observable
{
public:
    OV_DECLARE_ALLOCATOR(TextureBase)

    // Texel types; the kernels' TextureType has the same values.
    enum Type : s32
    {
        TYPE_RGBA32F = cl::TEX_RGBA32F,
        TYPE_RGBA16F = cl::TEX_RGBA16F,
        TYPE_RGBA8 = cl::TEX_RGBA8,
        TYPE_RGBA8_BC = cl::TEX_RGBA8_BC,
        TYPE_R8 = cl::TEX_R8,
        TYPE_R16F = cl::TEX_R16F,
    };

    static constexpr int MAX_LOD_LEVEL = cl::MAX_TEXTURE_LOD_LEVEL;
    static constexpr s32 DEFAULT_OPTIONS = cl::TEXTURE_FILTER_LINEAR | cl::TEXTURE_WRAP_REPEAT;

    explicit TextureBase(s32 type);
    // Calls every deletion callback with this texture, in order, and leaves its file cache.
    ~TextureBase() override;
    TextureBase(const TextureBase&) = delete;
    TextureBase& operator=(const TextureBase&) = delete;

    virtual void setMipmap(bool mipmap) { m_mipmap = mipmap; }
    // Attaches the texture to an out-of-core cache: compiles it, registers its data with the cache
    // and keeps the registration's index. Null detaches it (the cache forgets its data); a texture
    // attached to no cache is left as it is. A texture attached elsewhere is detached first;
    // attaching it to the cache it is attached to changes nothing.
    virtual void setFileCache(FileCache* cache);
    // Mean of all level-0 texels (alpha included).
    virtual float4 getAverage() const;
    // Filtered lookup at normalised coordinates in one level.
    virtual float4 sample(float u, float v, int level) const = 0;
    // The same lookup at the kernels' coordinates: v = 0 is the far edge of the image's last row
    // and v = 1 that of its first, and a coordinate on the edge between two texels reads the one
    // below it, as the device's lookups do. By default sample(u, 1 - v, level).
    virtual float4 sampleFromBottom(float u, float v, int level) const { return sample(u, 1.f - v, level); }
    // One texel of a level at integer coordinates, after the wrap mode.
    virtual float4 fetch(int i, int j, int level) const = 0;
    // Bytes of the whole element array (all levels).
    virtual u64 getDataSize() const = 0;
    // Copies getDataSize() bytes into dst.
    virtual void copyData(void* dst) const = 0;
    // The resident element array, or null when no data is resident.
    virtual const void* getData() const = 0;
    virtual s32 getOptions() const = 0;
    virtual bool isEmpty() const = 0;

    s32 getType() const { return m_type; }
    // Size of level 0: the image's own size (storage may round it up, see the subclasses).
    int2 getRes() const { return m_res; }
    // Size of a level's image, over which texture coordinates run: level 0's size halved `level`
    // times, at least one texel (the kernels' Texture_levelRes).
    int2 getLevelImageRes(int level) const
    {
        const int l = level < 0 ? 0 : (level > 30 ? 30 : level);
        return make_int2((m_res.x >> l) > 1 ? m_res.x >> l : 1, (m_res.y >> l) > 1 ? m_res.y >> l : 1);
    }
    float getGamma() const { return m_gamma; }
    s32 getFileCacheIdx() const { return m_fileCacheIdx; }
    FileCache* getFileCache() const { return m_fileCache; }
    // Stores the index only while the texture is attached (index not -1).
    void setFileCacheIdx(s32 idx);
    bool getMipmap() const { return m_mipmap; }
    s32 getMaxLodLevel() const { return m_maxLodLevel; }
    s32 getLodMax() const { return m_lodMax; }
    float getLodOffset() const { return m_lodOffset; }
    u32 getLodOffset(int level) const { return m_lodOffsetTable[level]; }

    void setOptions(s32 options) { m_options = options; }
    void setGamma(float gamma) { m_gamma = gamma; }
    void setLodMax(s32 lodMax) { m_lodMax = lodMax; }
    void setLodOffset(float lodOffset) { m_lodOffset = lodOffset; }

    // Level of detail from texture-coordinate derivatives (the kernels' rule).
    float computeLod(float2 dTdx, float2 dTdy) const;
    // Blend of the two levels around lod.
    float4 sampleLod(float u, float v, float lod) const;
    // As sampleLod, at the kernels' coordinates (sampleFromBottom).
    float4 sampleLodFromBottom(float u, float v, float lod) const;
    // Identity of the texture's data: the resident data's address, else the resolution.
    u64 getDataKey() const;

    void addDeleteCallback(CallbackBase* callback);
    // The last entry moves into the removed one's place.
    void removeDeleteCallback(CallbackBase* callback);
    u64 getNumDeleteCallbacks() const { return m_deleteCallbacks.getSize(); }
    // Calls every deletion callback with this texture once and empties the list.
    void invokeDeleteCallbacks();

    // Bytes per element of the texture's element array for a texel type; 0 for an unknown type.
    static u32 getElementBytes(s32 type);
    static bool isValidType(s32 type) { return type >= TYPE_RGBA32F && type <= TYPE_R16F; }

protected:
    // Host texel lookups: with a wrapping mode (repeat, mirrored repeat, clamp to edge) moves
    // texel (i, j) into a level of size res as the kernels do and returns true; with the border
    // modes (or no wrap bit) leaves it as it lies and returns false, for the caller's border test.
    bool wrapTexel(int2 res, int& i, int& j) const
    {
        const s32 wrapping = cl::TEXTURE_WRAP_REPEAT | cl::TEXTURE_WRAP_MIRRORED_REPEAT | cl::TEXTURE_WRAP_CLAMP_TO_EDGE;
        if ((m_options & wrapping) == 0)
            return false;
        const int2 c = cl::Texture_getTexelCoord(res, m_options, make_int2(i, j));
        i = c.x;
        j = c.y;
        return true;
    }

    // The out-of-core steps of the concrete textures, whose data is one resident element array.
    // setFileCache for such a texture: data held only by the cache it leaves comes back into
    // `elements` (`count` elements) before that cache forgets it, so a detached texture keeps its
    // data; after attaching to a cache that keeps its own copy the resident elements are given
    // up (the count stays with the texture).
    template <typename ElementArray>
    void setFileCacheOf(FileCache* cache, ElementArray& elements, u64 count);
    // Leaves the file cache without bringing data back (it is about to be replaced).
    void leaveFileCache();
    // Copies the whole cache file of the texture (getDataSize() bytes) into dst (code 3 when it
    // cannot be read).
    void readFileBack(void* dst) const;
    // True when the texture's cache keeps its own copy of the texture's data.
    bool cacheHoldsCopy() const;
    // Reads n pieces of `size` bytes at the given byte offsets of the texture's data through the
    // file cache, under the process-wide lock; a piece never straddles two cache lines. Code 3
    // when a line cannot be read.
    void readCached(const u64* offsets, int n, u32 size, void* out) const;
    // Copies getDataSize() bytes of the texture's data through the file cache into dst, line by
    // line (code 3 when a line cannot be read).
    void copyCached(void* dst) const;

    s32 m_type;
    s32 m_options = DEFAULT_OPTIONS;
    u32 m_lodOffsetTable[MAX_LOD_LEVEL] = {};
    s32 m_maxLodLevel = 1;
    s32 m_lodMax = MAX_LOD_LEVEL;
    float m_lodOffset = 0.f;
    bool m_mipmap = false;
    int2 m_res = {0, 0};
    float m_gamma = -1.f;
    FileCache* m_fileCache = nullptr;
    s32 m_fileCacheIdx = -1;
    Array<CallbackBase*> m_deleteCallbacks;
};

template <typename ElementArray>
void TextureBase::setFileCacheOf(FileCache* cache, ElementArray& elements, u64 count)
{
    if (cache != nullptr && cache == m_fileCache)
        return;
    if (m_fileCache != nullptr && elements.getSize() == 0 && count > 0)
    {
        elements.resize(count, false);
        try
        {
            readFileBack(elements.begin());
        }
        catch (...)
        {
            elements.resize(0, false);
            throw;
        }
    }
    TextureBase::setFileCache(cache);
    if (cache != nullptr && cacheHoldsCopy())
    {
        // Resizing to nothing replaces the storage with a block of one element.
        elements.resize(0, false);
    }
}
}  // namespace Orvell
