/*
 * Keeps the state the concrete textures share: the link to an out-of-core cache, the delete
 * callbacks and the level-of-detail lookups. setFileCache compiles the texture, registers it and
 * then sets m_fileCache and m_fileCacheIdx as a pair; readFileBack, readCached and copyCached use
 * that pair and need an attached texture. Averaging and level blending are built on the virtual
 * fetch and sample, so a subclass supplies the lookup within one level.
 */
#include <orvell/texture/TextureBase.h>

#include <orvell/ooc/FileCache.h>
#include <orvell/orvell/Api.h>
#include <orvellcommon/base/Assert.h>
#include <orvellcommon/base/SpinLock.h>

#include <algorithm>
#include <cstring>

namespace Orvell
{
TextureBase::TextureBase(s32 type) : Observable(NODE_TEXTURE, nullptr, CHANGE_TEXTURE), m_type(type)
{
}

TextureBase::~TextureBase()
{
    // The derived part is already destroyed here, so a callback may use the pointer as an identity
    // but must not call lookups such as sample. The callbacks are not owned and are not deleted.
    for (u64 i = 0; i < m_deleteCallbacks.getSize(); ++i)
        m_deleteCallbacks[i]->invoke(this);
    // The cache must not keep a file, or a pointer, of a texture that is gone.
    if (m_fileCache != nullptr)
    {
        // An exception escaping a destructor would end the program, so a failed removal is
        // swallowed.
        try
        {
            m_fileCache->remove(this);
        }
        catch (...)
        {
        }
    }
}

void TextureBase::setFileCache(FileCache* cache)
{
    if (cache != nullptr && cache == m_fileCache)
        return;
    if (m_fileCache != nullptr)
    {
        // Index and pointer are cleared only after remove returns. With both cleared, a compile()
        // below that calls leaveFileCache finds nothing to leave.
        m_fileCache->remove(this);
        m_fileCacheIdx = -1;
        m_fileCache = nullptr;
    }
    if (cache == nullptr)
        return;
    // The data handed to the cache must be final.
    const s32 status = compile();
    // A failure here leaves the texture detached, as the former cache has already been left.
    OV_ASSERT(status == 0, "the texture could not be compiled for the out-of-core cache", 5);
    const u32 index = cache->add(this);
    cache->setHolder(index, this);
    m_fileCacheIdx = s32(index);
    m_fileCache = cache;
    // A texture without data stays attached although it has no file.
    if (getDataSize() > 0 && !cache->hasFile(index))
    {
        // The cache could not take the data (the write failed): the texture stays as it was.
        cache->remove(this);
        m_fileCacheIdx = -1;
        m_fileCache = nullptr;
        OV_ASSERT(false, "the texture's data could not be stored in the out-of-core cache", 3);
    }
}

void TextureBase::leaveFileCache()
{
    // The qualified call bypasses a subclass's override, which would first read the old data back
    // into memory.
    if (m_fileCache != nullptr)
        TextureBase::setFileCache(nullptr);
}

void TextureBase::readFileBack(void* dst) const
{
    m_fileCache->readFile(u32(m_fileCacheIdx), dst, u32(getDataSize()));
}

bool TextureBase::cacheHoldsCopy() const
{
    return m_fileCache != nullptr && m_fileCacheIdx != -1 && m_fileCache->holdsCopy(u32(m_fileCacheIdx));
}

void TextureBase::readCached(const u64* offsets, int n, u32 size, void* out) const
{
    bool ok = true;
    {
        // Each piece is copied while the guard is held, so no pointer from fetch is used after the
        // lock is released. The error is raised outside the lock.
        SpinLock guard;
        for (int m = 0; m < n && ok; ++m)
        {
            const u8* p = m_fileCache->fetch(u64(m_fileCacheIdx), offsets[m]);
            ok = p != nullptr;
            if (ok)
                std::memcpy(static_cast<u8*>(out) + u64(m) * size, p, size);
        }
    }
    OV_ASSERT(ok, "a texel could not be read from the out-of-core cache", 3);
}

void TextureBase::copyCached(void* dst) const
{
    const u64 size = getDataSize();
    const u64 line = m_fileCache->getCacheLineSize();
    u64 offset = 0;
    bool ok = true;
    {
        SpinLock guard;
        while (offset < size && ok)
        {
            const u8* p = m_fileCache->fetch(u64(m_fileCacheIdx), offset);
            ok = p != nullptr;
            // Stops at the end of the data or of the cache line, whichever is nearer: with
            // 4096-byte lines, 10000 bytes are copied as 4096, 4096 and 1808.
            const u64 n = std::min(size - offset, line - offset % line);
            if (ok)
                std::memcpy(static_cast<u8*>(dst) + offset, p, n);
            offset += n;
        }
    }
    OV_ASSERT(ok, "texels could not be read from the out-of-core cache", 3);
}

void TextureBase::setFileCacheIdx(s32 idx)
{
    if (m_fileCacheIdx != -1)
        m_fileCacheIdx = idx;
}

float4 TextureBase::getAverage() const
{
    float4 sum(0.f);
    for (int j = 0; j < m_res.y; ++j)
    {
        for (int i = 0; i < m_res.x; ++i)
            sum += fetch(i, j, 0);
    }
    return sum / float(m_res.x * m_res.y);
}

float TextureBase::computeLod(float2 dTdx, float2 dTdy) const
{
    return cl::Texture_computeLodImpl(m_res.x, m_res.y, m_maxLodLevel, m_lodMax, m_lodOffset, dTdx, dTdy);
}

namespace
{
// The blend of the two levels around lod of a level lookup.
template <typename Sample>
float4 blendLevels(s32 maxLodLevel, float lod, Sample sample)
{
    if (maxLodLevel <= 1)
        return sample(0);
    // A lod of 2.25 gives l0 = 2 and f = 0.25, so level 2 counts 0.75 and level 3 counts 0.25. l0
    // + 1 can lie past the last level, so the sampler has to accept that.
    const int l0 = int(lod);
    const float f = lod - float(l0);
    return sample(l0) * (1.f - f) + sample(l0 + 1) * f;
}
}  // namespace

float4 TextureBase::sampleLod(float u, float v, float lod) const
{
    return blendLevels(m_maxLodLevel, lod, [&](int level) { return sample(u, v, level); });
}

float4 TextureBase::sampleLodFromBottom(float u, float v, float lod) const
{
    return blendLevels(m_maxLodLevel, lod, [&](int level) { return sampleFromBottom(u, v, level); });
}

u64 TextureBase::getDataKey() const
{
    const void* data = getData();
    if (data != nullptr)
        return reinterpret_cast<u64>(data);
    return (u64(s64(m_res.x)) << 32) | u64(s64(m_res.y));
}

void TextureBase::addDeleteCallback(CallbackBase* callback)
{
    // A callback is listed once however often it is added, so one removal is enough.
    if (m_deleteCallbacks.find(callback) < 0)
        m_deleteCallbacks.pushBack(callback);
}

void TextureBase::removeDeleteCallback(CallbackBase* callback)
{
    const s64 idx = m_deleteCallbacks.find(callback);
    if (idx >= 0)
        m_deleteCallbacks.removeAt(u64(idx));
}

void TextureBase::invokeDeleteCallbacks()
{
    for (u64 i = 0; i < m_deleteCallbacks.getSize(); ++i)
        m_deleteCallbacks[i]->invoke(this);
    // With the list emptied, the destructor does not notify the same callbacks again.
    m_deleteCallbacks.clear();
}

u32 TextureBase::getElementBytes(s32 type)
{
    // Indexed directly by the texel type, so the entries must stay in the order of the type
    // values.
    static const u32 bytes[] = {16, 8, 4, 4, 1, 2};
    return isValidType(type) ? bytes[type] : 0;
}
}  // namespace Orvell
