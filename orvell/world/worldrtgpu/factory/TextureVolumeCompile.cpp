// The texture and volume steps of the GPU scene compile: texel data in the world's texture pool
// with one header per texture, and the heterogeneous volumes' records with their grids and lookup
// tables in the grid pool. Pool segments are keyed by their object and live as long as it does,
// so unchanged data is never written twice.
#include <orvell/light/GonioPhotometricLight.h>
#include <orvell/ooc/FileCache.h>
#include <orvell/ooc/FileCacheDevice.h>
#include <orvell/scene/Scene.h>
#include <orvell/texture/TextureBase.h>
#include <orvell/texture/TextureSystem.h>
#include <orvell/volume/HeteroVolumeNode.h>
#include <orvell/volume/SparseGrid.h>
#include <orvell/ClKernels/host/SparseGridKernel.h>
#include <orvell/world/worldrtgpu/WorldRTGpu.h>
#include <orvell/world/worldrtgpu/factory/WorldRTGpuFactory.h>
#include <orvellcommon/base/Assert.h>
#include <orvellcommon/base/Log.h>
#include <orvellcommon/base/Profile.h>
#include <orvellcommon/base/thread/Job.h>
#include <orvellcommon/base/thread/ThreadPool.h>
#include <orvellcommon/serialization/stream/DataStreamWriter.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

namespace Orvell
{
namespace
{
// Extra space, 50 MiB, requested on top of the texel sum when the texture pool is rebuilt, so that
// a few textures added later can fit without another rebuild.
constexpr u64 kTexturePoolHeadroom = 0x3200000;
// The grid pool grows in whole steps of 10 MiB, so a run of small grids doesn't cause a resize for
// each one.
constexpr u64 kGridPoolStep = 0xA00000;
constexpr u64 kGridWriterCapacity = 0x10000;

// Rounds v up to a multiple of m, which must not be zero: roundUp(20, 16) is 35 / 16 * 16 = 32,
// while 32 stays 32 and 0 stays 0.
u64 roundUp(u64 v, u64 m) { return (v + m - 1) / m * m; }

// Builds each texture's level chain; job m of n takes the textures m, m + n, ...
struct TextureCompileJob
{
    // The stride keeps the jobs disjoint without a lock. With 10 textures and 4 jobs, job 1
    // compiles textures 1, 5 and 9; a job whose first index is past the end does nothing.
    static void run(WorldRTGpu* world, TextureBase** textures, int first, unsigned stride, u64 count)
    {
        ProfScope section(world->getProfData(), "TextureCompileJob");
        for (int i = first; i < int(count); i += int(stride))
            textures[i]->compile();
    }
};

// The size must agree with what the object's write produces, because placeGridObject reserves the
// segment from it before serializing. An object that is neither a grid nor a remap function counts
// as 0 bytes.
u64 serializedSize(GridCallback* object)
{
    if (auto* grid = dynamic_cast<GridBase*>(object))
        return grid->getDataSize();
    if (auto* remap = dynamic_cast<RemapFunction*>(object))
        return remap->getDataSize();
    return 0;
}

// The pool offset of object, uploaded on first use.
u32 placeGridObject(WorldRTGpu* world, GridCallback* object, DataStreamWriter& writer)
{
    // Lookup is by object address, so a grid shared by several volumes is stored once and each of
    // their records gets the same offset.
    ObjToMemSegment<GridCallback>& segments = world->m_gridSegments;
    if (const MemSegment* known = segments.find(object))
        return u32(known->m_offset);
    DeviceMemManager* pool = world->m_gridMemManager;
    const u64 len = roundUp(serializedSize(object), 16);
    MemSegment mem = pool->allocate(len, 0);
    if (mem.isEmpty())
    {
        // Growth keeps the old contents when the pool is larger than one byte, because offsets
        // handed out earlier are already in records. A 10 MiB pool that can't place 112 more bytes
        // becomes 20 MiB.
        const u64 size = pool->getSize();
        pool->resize(roundUp(size + len, kGridPoolStep), size > 1);
        mem = pool->allocate(len, 0);
    }
    OV_ASSERT(!mem.isEmpty(), "!mem.isEmpty()", 0);
    segments.insert(object, mem);
    writer.reset();
    object->write(&writer);
    // Both sides are rounded to 16, so a declared 20 bytes and a written 30 agree at 32, while 33
    // written bytes would need 48 and trip the assertion.
    OV_ASSERT(len == roundUp(writer.getSize(), 16), "size == NEXTMULTIPLEOF( writer.getSize(), 16 )", 0);
    if (writer.getSize() != 0)
        mem.m_buffer->write(writer.getData(), writer.getSize(), mem.m_offset);
    // The caller passes the same writer for the next object, whose reset reuses the memory just
    // handed to the buffer write, so the queue is drained first.
    world->finish();
    return u32(mem.m_offset);
}
}  // namespace

// Translates a compiled texture into its device header. Offset is the byte position of the texels
// in the pool, or 0 for a texture that isn't resident there. Gamma and the mipmap limits combine
// the texture's own values with the render settings, so headers are refilled on each compile even
// when the texels are kept.
void fillGpuHeader(const TextureBase* tb, u64 offset, GpuTextureHeader* h, const RenderContextSettings* settings)
{
    // Indexed by the texture type, 0 to 5; a new type needs an entry here and a wider range check
    // below.
    static const u32 bytesPerUnit[] = {16, 8, 4, 4, 1, 2};
    // A texture gamma of zero or less means the texture has none of its own, and the global
    // setting applies.
    h->m_gamma = tb->getGamma() > 0.f ? tb->getGamma() : settings->m_textureGamma;
    h->m_width = u32(tb->getRes().x);
    h->m_height = u32(tb->getRes().y);
    for (u32& e : h->m_lodOffsetTable)
        e = 0;
    OV_ASSERT(tb->getMaxLodLevel() < TextureBase::MAX_LOD_LEVEL, "tb->m_maxLodLevel < MAX_TEXTURE_LOD_LEVEL", 4);
    OV_ASSERT(tb->getLodOffset(0) == 0, "tb->m_lodOffsetTable[0] == 0", 4);
    h->m_maxLodLevel = u8(tb->getMipmap() ? tb->getMaxLodLevel() : 1);
    // Here the settings win over the texture: MAX_MIPMAP_LEVEL stands for no global limit, just as
    // a global level offset of 0 on the next field leaves the texture's own in force.
    h->m_lodMax = u8(settings->m_maxMipmapLevel != RenderContextSettings::MAX_MIPMAP_LEVEL ? settings->m_maxMipmapLevel
                                                                                          : tb->getLodMax());
    h->m_lodOffset = settings->m_mipmapLodOffset != 0.f ? settings->m_mipmapLodOffset : tb->getLodOffset();
    if (tb->getType() < 0 || tb->getType() > 5)
        assertFailed(__FILE__, __LINE__, "0", "", 5);
    const u32 unit = bytesPerUnit[tb->getType()];
    h->m_offset = offset;
    h->m_type = u16(tb->getType());
    h->m_options = u16(tb->getOptions());
    // The texture counts level offsets in units and the header in bytes: for type 2, at 4 bytes a
    // unit, a level starting at unit 4096 gets 16384. Entries past the last level keep the zero
    // set above.
    for (int i = 0; i < tb->getMaxLodLevel(); ++i)
        h->m_lodOffsetTable[i] = unit * tb->getLodOffset(i);
}

u32 clampOocCacheSize(cmx::Device* device, u32 sizeMiB)
{
    // The limit comes in bytes and is turned into MiB to match sizeMiB. With a 2 GiB limit, a
    // request for 4096 yields 2048.
    const u32 maxAllocMiB = u32(float(device->getMaxAllocSize()) / 1024.f / 1024.f);
    return std::min(sizeMiB, maxAllocMiB);
}

namespace
{
// The texture's segment in the pool when it still holds the texture's texels (same identity tag)
// and is big enough for them; otherwise the segment is freed and null returned.
const MemSegment* keptSegment(WorldRTGpu* world, TextureBase* tb)
{
    const MemSegment* known = world->m_textureSegments.find(tb);
    // A segment larger than needed is reused as it is; a changed data key or a larger data size
    // forces a new upload. On null the caller must allocate and insert a segment again.
    if (known != nullptr && (known->m_owner != tb->getDataKey() || known->m_size < tb->getDataSize()))
    {
        world->m_textureSegments.onRemove(tb);
        known = nullptr;
    }
    return known;
}

// The out-of-core texture path: a few textures (the light profiles and the background) stay
// resident in the pool, every texture is registered with the world's file cache and served to
// kernels through the device cache. setUp: create the cache first (the textures did not fit).
void compileTexturesOutOfCore(Scene* scene, WorldRTGpu* world, RenderContextSettings* settings,
                              Array<TextureBase*>& textures, bool fullUpload, u32* uploads)
{
    Logger* log = Logger::getInstance();
    cmx::Device* device = world->getDevice();
    const u64 maxAlloc = device->getMaxAllocSize();
    if (!fullUpload)
    {
        const u64 used = device->getUsedMemory() / 1024 / 1024;
        const u64 total = device->getTotalMemory() / 1024 / 1024;
        const u64 maxAllocMiB = maxAlloc / 1024 / 1024;
        // The values are unsigned, so used memory above the total is caught here and gives 0
        // instead of wrapping to a huge number.
        const u64 available = total > used ? total - used : 0;
        const u64 freeMiB = std::min(available, std::min(u64(512), maxAllocMiB));
        log->print(LOG_TEX, "%3.2f%% GPU memory used\n", total != 0 ? 100.0 * double(used) / double(total) : 0.0);
        log->print(LOG_TEX, "%3.2f%% allocated for OOC texture cache\n",
                   freeMiB != 0 ? 100.0 * double(available) / double(freeMiB) * 0.5 : 0.0);
        // The configured size can raise the cache above the computed share but not lower it. With
        // 6144 MiB available and a large allocation limit the share is 512: a setting of 0 or 256
        // gives 512, and 2048 gives 2048 before the clamp.
        const u32 wanted = std::max(u32(std::max(settings->m_oocTexCacheSize, 0)), u32(freeMiB));
        world->setupOocTextureCache(clampOocCacheSize(device, wanted), settings->m_oocDiskCache == 1 ? 1 : 0,
                                    settings->m_oocCachePath);
    }

    // The resident textures: every goniophotometric light's profile, then the background image.
    std::vector<TextureBase*> resident;
    const Array<TransformNode*>& lights = scene->getLights();
    for (u64 i = 0; i < lights.getSize(); ++i)
        if (auto* gonio = dynamic_cast<GonioPhotometricLight*>(lights[i]))
            if (gonio->getProfileTexture() != nullptr)
                resident.push_back(gonio->getProfileTexture());
    // The index refers to this same texture list, so compileTextures must have set it before
    // calling here.
    if (world->m_backgroundTextureIdx >= 0)
        resident.push_back(textures[u64(world->m_backgroundTextureIdx)]);
    auto isResident = [&](TextureBase* tb) { return std::find(resident.begin(), resident.end(), tb) != resident.end(); };

    if (world->m_textureHeaders == nullptr)
        world->m_textureHeaders = new cmx::Buffer<GpuTextureHeader>(device, textures.getSize(), cmx::BUFFER, 0);
    else
        world->m_textureHeaders->resize(textures.getSize(), false);
    u32 uploaded = 0;
    TextureSystemBase* system = scene->getTextureSystem<TextureSystemBase>();
    if (textures.getSize() != 0)
    {
        // Starting at 1 keeps the requested pool size above zero when no texture is resident.
        u64 needed = 1;
        for (TextureBase* tb : resident)
            needed += tb->getDataSize();
        DeviceMemManager* pool = world->m_textureMemManager;
        if (pool->getSize() < needed)
        {
            // Contents are kept here, unlike the rebuild in compileTextures, so segments already
            // in the table stay usable and their textures aren't uploaded again.
            pool->resize(std::min(needed, maxAlloc), true);
            world->m_textureHeaders->resize(textures.getSize(), false);
        }
        GpuTextureHeader* headers = world->m_textureHeaders->map(textures.getSize(), true);
        world->finish();
        for (u64 i = 0; i < textures.getSize(); ++i)
        {
            TextureBase* tb = textures[i];
            // Non-resident textures keep offset 0 but still get a full header, since their
            // resolution, type and level table are filled in the same way.
            u64 offset = 0;
            if (isResident(tb))
            {
                const u64 size = tb->getDataSize();
                const u64 tag = tb->getDataKey();
                const MemSegment* known = keptSegment(world, tb);
                MemSegment mem = known ? *known : MemSegment();
                if (known == nullptr)
                {
                    mem = pool->allocate(size, tag);
                    OV_ASSERT(!mem.isEmpty(), "this shouldn't happen", 0);
                    world->m_textureSegments.insert(tb, mem);
                    // The texture system may hand out a temporary copy and set mustFree. The copy
                    // has to outlive the write, so the queue is drained before it is given back.
                    bool mustFree = false;
                    const void* data = system != nullptr ? system->getTextureData(tb, &mustFree) : tb->getData();
                    if (size != 0 && data != nullptr)
                        mem.m_buffer->write(static_cast<const char*>(data), size, mem.m_offset);
                    if (mustFree)
                    {
                        world->finish();
                        system->freeTextureData(data);
                    }
                    ++uploaded;
                }
                offset = mem.m_offset;
            }
            fillGpuHeader(tb, offset, &headers[i], settings);
        }
        world->finish();
        ProfScope copy(world->getProfData(), "Copy2GPU");
        world->m_textureHeaders->unmap(headers);
        world->finish();
    }
    if (uploads != nullptr)
        *uploads = uploaded;

    // Runs even for an empty list and also includes the resident textures, so a file's index in
    // the cache equals its header index.
    registerOocTextures(world, textures);
}
}  // namespace

// Appends in iterator order, and that order fixes the index of each header, cache file and the
// background texture. Null entries are skipped, leaving no gaps; without a texture system nothing
// is added.
void collectTextures(Scene* scene, Array<TextureBase*>& out)
{
    if (TextureSystemBase* system = scene->getTextureSystem<TextureSystemBase>())
    {
        std::unique_ptr<TextureSystemBase::IteratorBase> it(system->begin());
        for (; it && it->isValid(); it->next())
            if (it->get() != nullptr)
                out.pushBack(it->get());
    }
}

void registerOocTextures(WorldRTGpu* world, Array<TextureBase*>& textures)
{
    // Every texture of the list is a file of the cache, in header order.
    FileCache* cache = world->m_oocTextureCache;
    FileCacheDevice* cacheDevice = world->m_oocTextureCacheDevice;
    // On a compile where all textures fit, the cache is not set up again, so it must still exist
    // from an earlier one.
    OV_ASSERT(cache != nullptr && cacheDevice != nullptr, "the out-of-core texture cache is not set up", 14);
    cache->setTextures(textures.begin(), int(textures.getSize()));
    cacheDevice->build(world->getDevice(), cache);
    cacheDevice->setRequestCapacity(0x1000000);
}

int compileTextures(Scene* scene, WorldRTGpu* world, RenderContextSettings* settings, u32* uploads)
{
    ProfData* prof = world->getProfData();
    ProfScope section(prof, "Texture");
    const auto start = std::chrono::steady_clock::now();
    Logger* log = Logger::getInstance();
    cmx::Device* device = world->getDevice();
    Array<TextureBase*> textures;
    collectTextures(scene, textures);
    {
        ProfScope compile(prof, "TexCompile");
        ThreadPool* pool = scene->getThreadPool();
        const int n = pool->getNumThreads();
        for (int m = 0; m < n; ++m)
            pool->pushJob(makeJob<TextureCompileJob>(world, textures.begin(), m, unsigned(n), textures.getSize()),
                          ThreadPool::GLOBAL_QUEUE);
        pool->start(n);
        // All level chains must be finished before the sizes and data keys are read below.
        pool->wait();
    }
    // Reset on each compile, so -1 remains when the background plane isn't one of the collected
    // textures.
    world->m_backgroundTextureIdx = -1;
    for (u64 i = 0; i < textures.getSize(); ++i)
        if (static_cast<Node*>(textures[i]) == scene->getBackgroundPlane())
            world->m_backgroundTextureIdx = int(i);
    u64 sum = 0;
    for (u64 i = 0; i < textures.getSize(); ++i)
        sum += textures[i]->getDataSize();
    const u64 maxAlloc = device->getMaxAllocSize();
    // Full upload needs both an unset cache size and a texel sum within one device allocation, as
    // the pool is capped at that limit. With a 2 GiB limit, 3 GiB of textures go out of core
    // however much memory the device has.
    const bool fullUpload = settings->m_oocTexCacheSize == 0 && sum <= maxAlloc;
    // Once the world uses the cache it stays on this path even if the textures would now fit;
    // fullUpload then only tells the callee to keep the existing cache.
    if (!fullUpload || world->usesOocTextureCache())
    {
        compileTexturesOutOfCore(scene, world, settings, textures, fullUpload, uploads);
        log->print(LOG_DEBUG, "\t%5.1fms: Compile Texture\n",
                   std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        return 0;
    }
    DeviceMemManager* pool = world->m_textureMemManager;
    if (pool->getSize() < sum)
    {
        // The sum is known to be within maxAlloc here, so the cap can cut the headroom but never
        // the space for the texels: 100 MiB asks for 150 MiB.
        pool->resize(std::min(sum + kTexturePoolHeadroom, maxAlloc), false);
        // Every old segment went with the old contents.
        for (auto& entry : world->m_textureSegments.m_segments)
            SegmentOwnerTraits<TextureBase>::remove(entry.first, &world->m_textureSegments);
        // Cleared after the loop, which needs the keys to detach each texture from this table.
        world->m_textureSegments.m_segments.clear();
    }
    if (world->m_textureHeaders == nullptr)
        world->m_textureHeaders = new cmx::Buffer<GpuTextureHeader>(device, textures.getSize(), cmx::BUFFER, 0);
    else
        world->m_textureHeaders->resize(textures.getSize(), false);
    u32 uploaded = 0;
    if (textures.getSize() != 0)
    {
        GpuTextureHeader* headers = world->m_textureHeaders->map(textures.getSize(), true);
        world->finish();
        for (u64 i = 0; i < textures.getSize(); ++i)
        {
            TextureBase* tb = textures[i];
            const u64 size = tb->getDataSize();
            const u64 tag = tb->getDataKey();
            const MemSegment* known = keptSegment(world, tb);
            MemSegment mem = known ? *known : MemSegment();
            if (known == nullptr)
            {
                mem = pool->allocate(size, tag);
                if (mem.isEmpty())
                {
                    // A pool large enough in total can still lack one free run of this size.
                    // Growing must preserve the contents, because headers filled earlier in this
                    // loop already point into them.
                    pool->resize(pool->getSize() + size, true);
                    mem = pool->allocate(size, tag);
                }
                OV_ASSERT(!mem.isEmpty(), "!mem.isEmpty()", 0);
                world->m_textureSegments.insert(tb, mem);
                if (size != 0 && tb->getData() != nullptr)
                    mem.m_buffer->write(static_cast<const char*>(tb->getData()), size, mem.m_offset);
                // Counts textures that received a new segment, so the log shows how many were not
                // reused.
                ++uploaded;
            }
            fillGpuHeader(tb, mem.m_offset, &headers[i], settings);
        }
        log->print(LOG_TEX, "Texture upload: %d/%d (%d free mem segments)\n", int(uploaded), int(textures.getSize()),
                   int(pool->getNumFreeSegments()));
        ProfScope copy(prof, "Copy2GPU");
        world->m_textureHeaders->unmap(headers);
        world->finish();
    }
    else
        log->print(LOG_TEX, "Texture upload: %d/%d (%d free mem segments)\n", 0, 0, int(pool->getNumFreeSegments()));
    if (uploads != nullptr)
        *uploads = uploaded;
    log->print(LOG_DEBUG, "\t%5.1fms: Compile Texture\n",
               std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    return 0;
}

void compileVolumes(u32, Scene* scene, WorldRTGpu* world, RenderContextSettings*, int index)
{
    // One writer serves all grids and remap functions; placeGridObject resets it before each use.
    DataStreamWriter writer(kGridWriterCapacity);
    Array<HeteroVolumeNodeData> records;
    const Array<Observable*>& volumes = scene->getVolumes();
    for (u64 i = 0; i < volumes.getSize(); ++i)
    {
        auto* node = dynamic_cast<HeteroVolumeNode*>(volumes[i]);
        // Other volume kinds leave no gap, so a record's index can differ from the volume's: with
        // hetero, other, hetero, the third volume is record 1.
        if (node == nullptr)
            continue;
        HeteroVolumeNodeData r;
        // Zeroes padding and any field not assigned below, so the raw bytes sent to the device are
        // fully defined.
        std::memset(static_cast<void*>(&r), 0, sizeof(r));
        r.m_translation = node->getTranslation();
        r.m_quat = node->getRotation();
        r.m_scale = node->getScale();
        r.m_localQuat = node->getLocalRotation();
        // The CPU path's medium tracks by the same bound.
        r.m_densityMajorant = node->getDensityMajorant();
        for (s32 n = 0; n < 3; ++n)
        {
            r.m_scaling[n] = node->getScaling(n);
            // The value 0xffffffff marks an empty slot and stays unless the node has a grid, or a
            // remap function, for that n.
            r.m_grids[n] = 0xffffffffu;
            r.m_remapFuncs[n] = 0xffffffffu;
            if (GridBase* grid = node->getGrid(n))
                r.m_grids[n] = placeGridObject(world, grid, writer);
            if (RemapFunction* remap = node->getRemapFunction(n))
                r.m_remapFuncs[n] = placeGridObject(world, remap, writer);
        }
        records.pushBack(r);
    }
    cmx::Buffer<char>*& buffer = world->m_sceneBuffers[index];
    const u64 bytes = sizeof(HeteroVolumeNodeData) * records.getSize();
    if (buffer == nullptr)
        buffer = new cmx::Buffer<char>(world->getDevice(), bytes, cmx::BUFFER, 4);
    else
        buffer->resize(bytes, false);
    if (bytes != 0)
        buffer->write(reinterpret_cast<const char*>(records.begin()), bytes);
    // The records are local to this function, so the write must have completed before they are
    // destroyed on return.
    world->finish();
}
}  // namespace Orvell
