#pragma once
// The block-compressed texture: an 8-bit RGBA image held as BC3 blocks of 4 x 4 texels, with an
// optional mip chain. It receives its pixels uncompressed and compresses them in compile().

#include <orvell/texture/TextureBase.h>

namespace Orvell
{
class TextureBc : public TextureBase
{
public:
    OV_DECLARE_ALLOCATOR(TextureBc)

    TextureBc();
    ~TextureBc() override = default;

    // Compresses the raw pixels (with the mip chain when mip-mapping is on); a texture that is
    // already compressed is left as it is. Returns 0.
    s32 compile() override;
    // As the base; after attaching to a cache that keeps its own copy of the blocks the resident
    // words are given up (the count stays). Detaching first brings blocks held only by the cache
    // back into memory, so a detached texture keeps its data.
    void setFileCache(FileCache* cache) override;
    // Record: m_res (2 x int32), then the words (u64 count, u64 capacity, 32-bit words). While
    // in an out-of-core cache the words are read back from it (count and capacity both the count).
    void write(StreamBase* stream) const override;
    // Reads the record back as one level. A record whose count fits neither raw pixels nor blocks
    // of its resolution raises code 5 and leaves the texture as it was. A texture in an
    // out-of-core cache leaves it before taking the new words.
    void read(StreamBase* stream, s32 version) override;

    float4 sample(float u, float v, int level) const override;
    float4 sampleFromBottom(float u, float v, int level) const override;
    // While in an out-of-core cache the texel's block is read through the cache.
    float4 fetch(int i, int j, int level) const override;
    u64 getDataSize() const override { return u64(m_nWords) * 4; }
    void copyData(void* dst) const override;
    const void* getData() const override { return m_words.getSize() > 0 ? m_words.begin() : nullptr; }
    s32 getOptions() const override { return m_options; }
    bool isEmpty() const override { return m_words.getSize() == 0; }

    // Takes res.x x res.y RGBA8 pixels (R in the low byte), uncompressed until compile(). A
    // texture in an out-of-core cache leaves it first (compressWithMipmaps likewise).
    void setPixels(const u8x4* pixels, int2 res);
    // Builds the 8-bit mip pyramid of the pixels and compresses every level.
    void compressWithMipmaps(const u8x4* pixels, int2 res, float gamma);

    // Stored size of a level (its image's size rounded up to whole blocks).
    int2 getLevelRes(int level) const { return m_levelRes[level]; }
    u32 getNumWords() const { return m_nWords; }
    const u8x4* getWords() const { return m_words.begin(); }

private:
    // sample, or with fromBottom sampleFromBottom.
    float4 sampleRows(float u, float v, int level, bool fromBottom) const;
    void requireBlocks() const;

    Array<u8x4, 0> m_words;
    // Stored size of each level: its image rounded up to whole blocks.
    int2 m_levelRes[MAX_LOD_LEVEL] = {};
    // m_words holds blocks (else raw pixels).
    bool m_compressed = false;
    u32 m_nWords = 0;
};
}  // namespace Orvell
