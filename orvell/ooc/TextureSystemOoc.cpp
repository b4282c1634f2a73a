// The texture system's out-of-core cache.
#include <orvell/ooc/FileCacheDisk.h>
#include <orvell/texture/TextureSystem.h>

#include <orvellcommon/base/Assert.h>

namespace Orvell
{
namespace
{
constexpr u64 kTextureCacheBytes = 134217728;
constexpr u64 kTextureCacheLine = 512;
}  // namespace

void DefaultTextureSystem::setOocCache(bool flag, const char* path)
{
    OV_ASSERT(path != nullptr, "no out-of-core cache path", 14);
    if (!flag)
    {
        detachAll();
        m_oocMode = false;
        m_fileCache.reset();
        m_fileCacheMemory = std::vector<u8>();
        return;
    }
    // Built aside; init raises when the directory cannot be used.
    std::shared_ptr<FileCacheDisk> cache = std::make_shared<FileCacheDisk>();
    cache->init(kTextureCacheBytes, path, kTextureCacheLine);
    std::vector<u8> memory(cache->getCacheSize());
    cache->setCacheData(memory.data());
    // The textures leave the old cache, their texels back in memory, before it goes.
    detachAll();
    m_fileCache = cache;
    m_fileCacheMemory.swap(memory);
    m_oocMode = true;
    for (u64 i = 0; i < m_textures.getSize(); ++i)
        attach(m_textures[i]);
}
}  // namespace Orvell
