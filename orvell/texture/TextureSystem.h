#pragma once
// The registry of a scene's textures. A texture's index is its position in the registry, which
// changes only when another texture is removed (the last texture moves into the gap). Compiled
// materials and lights store these indices: the index version tells their compilers when the
// indices they stored may be stale.

#include <orvell/texture/TextureBase.h>

#include <memory>
#include <mutex>
#include <set>
#include <vector>

namespace Orvell
{
class TextureSystemBase : public ReferencedObject
{
public:
    OV_DECLARE_ALLOCATOR(TextureSystemBase)

    class IteratorBase
    {
    public:
        virtual ~IteratorBase() = default;
        virtual TextureBase* get() const = 0;
        virtual IteratorBase* next() = 0;
        virtual bool isValid() const = 0;
    };

    explicit TextureSystemBase(s32 kind) : m_kind(kind) {}
    ~TextureSystemBase() override = default;

    // Registers the texture (one reference) and returns its index; a registered texture keeps its
    // index and takes no further reference.
    virtual s32 addTexture(TextureBase* texture) = 0;
    // As addTexture, but an already registered texture takes one more reference.
    virtual s32 addTextureRef(TextureBase* texture) = 0;
    // Releases one reference while more than one is held; otherwise removes the texture.
    virtual void releaseTexture(TextureBase* texture) = 0;
    // The registered texture of that name, or the image file of that path loaded as a texture.
    virtual TextureBase* loadTexture(const char* path) = 0;
    virtual s32 findTexture(const char* name) const = 0;
    virtual s32 getTextureIndex(const TextureBase* texture) const = 0;
    virtual void removeTexture(TextureBase* texture) = 0;
    virtual TextureBase* getTexture(s32 index) const = 0;
    // New iterators owned by the caller.
    virtual IteratorBase* begin() = 0;
    virtual IteratorBase* end() = 0;
    virtual void clear() {}
    virtual FileCache* getFileCache() const { return nullptr; }
    // The texture's data for upload; mustFree tells whether freeTextureData must give it back.
    virtual const void* getTextureData(const TextureBase* texture, bool* mustFree) const = 0;
    virtual void freeTextureData(const void* data) const = 0;
    virtual void setFlag(bool flag) { m_flag = flag; }
    virtual bool getFlag() const { return m_flag; }
    virtual s32 getNumTextures() const = 0;
    // Gamma of the textures whose own gamma is not set (0 or less); 1 after construction. The
    // render context hands over its texture gamma when it compiles.
    float getGamma() const { return m_gamma; }
    void setGamma(float gamma) { m_gamma = gamma; }
    // Counts the changes that take an index from a registered texture: every removal (the removed
    // texture loses its index, the last texture moves into it), emptying and reading the registry.
    // Registering a texture leaves every index as it was and the version too.
    u32 getIndexVersion() const { return m_indexVersion; }
    virtual void write(StreamBase* stream) const = 0;
    virtual void read(StreamBase* stream, s32 version, Array<u64, 0>* keys) = 0;

protected:
    void indicesChanged() { ++m_indexVersion; }

    s32 m_kind;
    float m_gamma = 1.f;
    bool m_flag = false;
    u32 m_indexVersion = 0;
};

class DefaultTextureSystem : public TextureSystemBase
{
public:
    OV_DECLARE_ALLOCATOR(DefaultTextureSystem)

    DefaultTextureSystem() : TextureSystemBase(0) {}
    ~DefaultTextureSystem() override;

    s32 addTexture(TextureBase* texture) override;
    s32 addTextureRef(TextureBase* texture) override;
    void releaseTexture(TextureBase* texture) override;
    TextureBase* loadTexture(const char* path) override;
    s32 findTexture(const char* name) const override;
    s32 getTextureIndex(const TextureBase* texture) const override;
    // Tells the texture's deletion callbacks, detaches it from the out-of-core cache (the textures
    // attached after it move down one cache index), removes it (the last texture moves into its
    // index, a new index version) and releases one reference.
    void removeTexture(TextureBase* texture) override;
    TextureBase* getTexture(s32 index) const override;
    IteratorBase* begin() override;
    IteratorBase* end() override;
    // Releases one reference of every texture in index order and empties the registry; a texture
    // that others still hold leaves the out-of-core cache with its texels back in memory.
    void clear() override;
    // A texture in the out-of-core cache: a copy read from the cache (mustFree true); any other
    // registered texture: its resident data.
    const void* getTextureData(const TextureBase* texture, bool* mustFree) const override;
    // Frees a copy made by getTextureData; anything else is left alone.
    void freeTextureData(const void* data) const override;
    s32 getNumTextures() const override { return s32(m_textures.getSize()); }

    // Out-of-core mode: on (flag) it keeps a disk cache of 128 MiB in 512-byte lines under path
    // and attaches every registered texture to it in index order (textures registered later are
    // attached as they come); off it drops the cache. The new cache is made before the old one
    // goes, so a path that cannot be used raises the error and leaves mode and cache as they were.
    // Textures leave the old cache with their texels back in memory.
    void setOocCache(bool flag, const char* path);
    bool getOocMode() const { return m_oocMode; }
    FileCache* getFileCache() const override { return m_fileCache.get(); }

    // Record: count (int32), then per texture its type (int32), its key (8 bytes) and its body.
    void write(StreamBase* stream) const override;
    // Reads a record written by write(). The textures are built aside and replace the registry
    // (whose old entries are released) only when the whole record was read; on failure the
    // registry is unchanged and the error is raised. keys, when given, receives each texture's
    // stored key in index order (for re-linking).
    void read(StreamBase* stream, s32 version, Array<u64, 0>* keys) override;

private:
    // Attaches the texture to the cache in out-of-core mode; a texture the cache cannot take
    // (logged) stays resident.
    void attach(TextureBase* texture);
    // Every texture in the cache leaves it, its texels back in memory.
    void detachAll();
    bool inOocMode() const { return m_oocMode && m_fileCache != nullptr; }

    Array<TextureBase*> m_textures;
    bool m_oocMode = false;
    std::shared_ptr<FileCache> m_fileCache;
    std::vector<u8> m_fileCacheMemory;
    // Copies handed out by getTextureData.
    mutable std::mutex m_dataLock;
    mutable std::set<const void*> m_dataCopies;
};

// Iterates over a texture array by index.
class TextureArrayIterator : public TextureSystemBase::IteratorBase
{
public:
    OV_DECLARE_ALLOCATOR(TextureArrayIterator)

    TextureArrayIterator(const Array<TextureBase*>* textures, s32 index) : m_textures(textures), m_index(index) {}
    TextureBase* get() const override { return (*m_textures)[u64(m_index)]; }
    IteratorBase* next() override
    {
        ++m_index;
        return this;
    }
    bool isValid() const override { return u64(m_index) != m_textures->getSize(); }
    s32 getIndex() const { return m_index; }
    bool operator==(const TextureArrayIterator& other) const { return m_index == other.m_index; }
    bool operator!=(const TextureArrayIterator& other) const { return m_index != other.m_index; }

private:
    const Array<TextureBase*>* m_textures;
    s32 m_index;
};
}  // namespace Orvell
