/*
 * Holds the device buffers, memory pools and reference-counted helpers of a GPU world and drives
 * the rendering of one tile of a frame. render passes the tile to renderToRenderBuffer, which
 * sizes and clears the tile buffers, cuts the tile into sub-tiles and runs the algorithm on each;
 * drainAovs then brings the half-precision AOVs into float sums, and render moves the results into
 * the caller's frame buffers. An algorithm and a camera must be set first: without an algorithm
 * the render calls return 1, without a camera they stop at an assertion. The tile buffers grow
 * when needed and are kept between calls, so the read methods can fetch their contents afterwards.
 */
#include <orvell/world/worldrtgpu/WorldRTGpu.h>

#include <cmx/BuiltinKernels.h>
#include <orvell/framebuffer/FrameBuffer.h>
#include <orvell/ooc/FileCache.h>
#include <orvell/ooc/FileCacheDevice.h>
#include <orvell/ooc/FileCacheDisk.h>
#include <orvell/ooc/FileCacheMem.h>
#include <orvell/orvell/Api.h>
#include <orvell/scene/Camera.h>
#include <orvell/world/worldrtgpu/algorithm/RtGpuAlgorithmBase.h>
#include <orvell/world/worldrtgpu/funcs/RayCastFuncBase.h>
#include <orvellcommon/base/Assert.h>
#include <orvellcommon/base/Log.h>
#include <orvellcommon/base/Profile.h>
#include <orvell/world/worldrtgpu/interop/InteropLaunch.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

namespace Orvell
{
namespace
{
// The nine scene arguments of every kernel need the split-scene layout; the first world adds its
// define to the process-wide build options, later worlds find it there.
void requireSplitSceneOption()
{
    // Without this test each further world would append the define again and use up the fixed-size
    // option array.
    if (std::strstr(baseCompileOptions, "USE_SPLIT_SCENE") != nullptr)
        return;
    const char* const define = " -D USE_SPLIT_SCENE=1";
    // Strictly less, because strcat also writes a terminating zero after the two lengths counted
    // here.
    OV_ASSERT(std::strlen(baseCompileOptions) + std::strlen(define) < sizeof(baseCompileOptions),
              "kernel build options too long", 4);
    std::strcat(baseCompileOptions, define);
}

// Cuts a name to 127 characters plus the terminating zero. A null name leaves the field as it was.
void copyName(char (&field)[128], const char* name)
{
    if (name != nullptr)
        std::snprintf(field, sizeof(field), "%s", name);
}

// Takes the pointer by reference so that the member itself becomes null; a second release of the
// same member then does nothing.
template <typename T>
void deleteBuffer(cmx::Buffer<T>*& buffer)
{
    delete buffer;
    buffer = nullptr;
}

// Gives back the one reference the world holds. The object lives on if others still hold it, but
// the world's pointer is null either way.
template <typename T>
void releaseHeld(T*& object)
{
    if (object != nullptr)
        object->release();
    object = nullptr;
}
}  // namespace

u32 chooseTileSize(u64 maxAllocSize, float* gigabytes)
{
    // The size is reported in single-precision gigabytes, but the bounds are compared exactly:
    // as a float, 999 999 999 bytes already reads 1.0 GB.
    if (gigabytes != nullptr)
        *gigabytes = float(maxAllocSize) / 1000.f / 1000.f / 1000.f;
    // Both bounds are decimal and exclusive: 999 999 999 bytes gives 512, 1 000 000 000 gives 1024
    // and 2 000 000 000 gives 2048.
    if (maxAllocSize < 1000000000ull)
        return 512;
    if (maxAllocSize < 2000000000ull)
        return 1024;
    return 2048;
}

WorldRTGpu::GPUMemoryUsageData::GPUMemoryUsageData(const char* name, u32 id, u64 size) : m_id(id), m_size(size)
{
    copyName(m_name, name);
}

WorldRTGpu::ProfileData::ProfileData(const char* name, u32 id, float time, int count)
    : m_id(id), m_time(time), m_count(count)
{
    copyName(m_name, name);
}

// The device is only borrowed: it is used by every buffer made here but is not released with them,
// so it must outlive the world.
WorldRTGpu::WorldRTGpu(cmx::Device* device) : WorldBase(WORLD_GPU)
{
    OV_ASSERT(device, 14);
    m_device = device;
    // The destructor does not run for an object whose constructor throws, so the catch block has
    // to release what was created up to that point.
    try
    {
        for (cmx::Buffer<char>*& buffer : m_sceneBuffers)
            buffer = new cmx::Buffer<char>(m_device, 0, cmx::BUFFER, cmx::MEMTAG_UNTAGGED);
        // Set before the ray-cast function is created below, so that the define is already in the
        // options when the world's later kernel launches need them.
        requireSplitSceneOption();
        m_sceneAuxBuffer = new cmx::Buffer<char>(m_device, 1, cmx::BUFFER, cmx::MEMTAG_UNTAGGED);
        m_textureHeaders = new cmx::Buffer<GpuTextureHeader>(m_device, 1, cmx::BUFFER, cmx::MEMTAG_TEXTURE);
        m_dataBuffers = new cmx::Buffer<float>(m_device, 1, cmx::BUFFER, cmx::MEMTAG_TEXTURE);
        m_dataBufferHeaders = new cmx::Buffer<DataBufferHeader>(m_device, 1, cmx::BUFFER, cmx::MEMTAG_TEXTURE);
        m_sampleLightIdx = new cmx::Buffer<int>(m_device, 1, cmx::BUFFER, cmx::MEMTAG_UNTAGGED);
        m_lightHeader = new cmx::Buffer<int2>(m_device, 1, cmx::BUFFER, cmx::MEMTAG_UNTAGGED);
        m_lightData = new cmx::Buffer<char>(m_device, 1, cmx::BUFFER, cmx::MEMTAG_UNTAGGED);
        m_emitterConstants = new cmx::Buffer<float4>(m_device, 1, cmx::BUFFER, cmx::MEMTAG_UNTAGGED);
        m_surfaceConstants = new cmx::Buffer<float4>(m_device, 5, cmx::BUFFER, cmx::MEMTAG_UNTAGGED);
        m_cameraBuffer = new cmx::Buffer<CameraData>(m_device, 1, cmx::BUFFER, cmx::MEMTAG_UNTAGGED);
        // Only a starting size, 262 144 pixels; prepareTileBuffers and clearRenderBuffer enlarge
        // it for bigger tiles.
        m_renderBuffer = new cmx::Buffer<float4>(m_device, 512 * 512, cmx::BUFFER, cmx::MEMTAG_SYSTEM);
        m_flagBuffer = new cmx::Buffer<u32>(m_device, 1, cmx::BUFFER, cmx::MEMTAG_SYSTEM);
        // Four float4 elements are 64 bytes. By the size formula in readAov that serves up to 7
        // half4 pixels; a read of 8 asks for 5 elements and enlarges the buffer.
        m_halfStagingBuffer = new cmx::Buffer<float4>(m_device, 4, cmx::BUFFER, cmx::MEMTAG_SYSTEM);
        m_colorTable = new cmx::Buffer<u8x4>(m_device, 1, cmx::BUFFER, cmx::MEMTAG_SYSTEM);

        char name[128] = {};
        m_device->getDeviceName(name);
        // Ends the string even if the device name filled the whole array.
        name[sizeof(name) - 1] = 0;
        // Stored without addRef: the reference that comes with the new object is the one that
        // setRayCastFunc or releaseResources later gives back.
        m_rayCastFunc = createRayCastFunc(chooseRayCastFunc(name, getAccelerationKind()));

        m_sceneAabb = SceneAabb();
        float gigabytes = 0.f;
        // This edge is an upper limit: tileEdge takes the smaller of it and the option's own tile
        // size for each call.
        m_tileSize = chooseTileSize(m_device->getMaxAllocSize(), &gigabytes);
        Logger::getInstance()->print(LOG_BASE, "tile: %d (%3.2fGB)\n", int(m_tileSize), gigabytes);

        m_textureMemManager = new DeviceMemManager(m_device, cmx::MEMTAG_TEXTURE);
        // The segment map needs its pool before any object it holds can go away, since onRemove
        // asserts on a null pool.
        m_textureSegments.setManager(m_textureMemManager);
        m_gridMemManager = new DeviceMemManager(m_device, cmx::MEMTAG_TEXTURE);
        m_gridSegments.setManager(m_gridMemManager);
    }
    catch (...)
    {
        releaseResources();
        throw;
    }
}

WorldRTGpu::~WorldRTGpu()
{
    releaseResources();
}

// Replaces the held algorithm and takes a reference of its own; the new one is taken first so that
// setting the same algorithm again cannot destroy it. Null detaches it, after which prepare and
// the render calls return 1.
void WorldRTGpu::setAlgorithm(RtGpuAlgorithmBase* algorithm)
{
    if (algorithm != nullptr)
        algorithm->addRef();
    releaseHeld(m_algorithm);
    m_algorithm = algorithm;
}

// Sets the size of an entry, replacing any earlier value, or appends a new entry. The key covers
// the whole name although the stored copy is cut to 127 characters, so long names that differ only
// near their end are still looked up by their full text.
void WorldRTGpu::setMemoryUsage(const char* name, u64 bytes)
{
    OV_ASSERT(name != nullptr, "no memory-usage name", 4);
    // Entries are keyed by the name's hash (the device layer's one-at-a-time hash).
    const u32 key = cmx::oneAtATimeHash(name, std::strlen(name));
    for (u64 i = 0; i < m_gpuMemoryUsage.getSize(); ++i)
        if (m_gpuMemoryUsage[i].m_id == key)
        {
            m_gpuMemoryUsage[i].m_size = bytes;
            return;
        }
    m_gpuMemoryUsage.pushBack(GPUMemoryUsageData(name, key, bytes));
}

// An unknown name gives 0, which addMemoryUsage relies on to start a new entry.
u64 WorldRTGpu::getMemoryUsage(const char* name) const
{
    OV_ASSERT(name != nullptr, "no memory-usage name", 4);
    const u32 key = cmx::oneAtATimeHash(name, std::strlen(name));
    for (u64 i = 0; i < m_gpuMemoryUsage.getSize(); ++i)
        if (m_gpuMemoryUsage[i].m_id == key)
            return m_gpuMemoryUsage[i].m_size;
    return 0;
}

void WorldRTGpu::finish()
{
    if (m_device != nullptr)
        m_device->finish();
}

// Shared by the destructor and the constructor's catch block. Each pointer is nulled once its
// object is gone, so the function can meet members that were already released.
void WorldRTGpu::releaseResources()
{
    delete m_profiler;
    m_profiler = nullptr;
    // The cache works in m_oocTextureCacheMemory, so it is deleted here while that memory, a
    // member of the world, still exists.
    delete m_oocTextureCache;
    m_oocTextureCache = nullptr;
    delete m_oocTextureCacheDevice;
    m_oocTextureCacheDevice = nullptr;

    for (cmx::Buffer<char>*& buffer : m_sceneBuffers)
        deleteBuffer(buffer);
    deleteBuffer(m_sceneAuxBuffer);
    delete m_rayCastAccel;
    m_rayCastAccel = nullptr;

    deleteBuffer(m_textureHeaders);
    deleteBuffer(m_dataBuffers);
    deleteBuffer(m_dataBufferHeaders);
    deleteBuffer(m_sampleLightIdx);
    deleteBuffer(m_lightHeader);
    deleteBuffer(m_lightData);
    deleteBuffer(m_emitterConstants);
    deleteBuffer(m_surfaceConstants);

    releaseHeld(m_camera);

    deleteBuffer(m_cameraBuffer);
    deleteBuffer(m_renderBuffer);
    for (cmx::Buffer<half4>*& aov : m_aov)
        deleteBuffer(aov);
    for (cmx::Buffer<float4>*& sum : m_aovSum)
        deleteBuffer(sum);
    deleteBuffer(m_variance);
    deleteBuffer(m_flagBuffer);
    deleteBuffer(m_halfStagingBuffer);
    deleteBuffer(m_colorTable);

    releaseHeld(m_algorithm);
    releaseHeld(m_rayCastFunc);
    // The segment maps stay: their destructors only unregister from the objects.
    releaseHeld(m_textureMemManager);
    releaseHeld(m_gridMemManager);
}

void WorldRTGpu::setRayCastFunc(RayCastFuncBase* function)
{
    // The new reference first, so that handing in the held function never frees it.
    if (function != nullptr)
        function->addRef();
    releaseHeld(m_rayCastFunc);
    m_rayCastFunc = function;
}

// ---------------------------------------------------------------------------------------------
// Render operations.

namespace
{
// The position of a name is the value its define gets, for example AOV_DEPTH 7 and AOV_VARIANCE
// 14. An entry inserted in the middle would shift every later value, so the order must stay in
// step with the AOV constants the host uses.
const char* const kAovDefineNames[34] = {
    "AOV_OPACITY",          "AOV_WORLD_COORD",       "AOV_UV",
    "AOV_MATERIAL_IDX",     "AOV_DIFFUSE_ALBEDO",    "AOV_GEOM_NORMAL",
    "AOV_SHADING_NORMAL",   "AOV_DEPTH",             "AOV_OBJECT_ID",
    "AOV_OBJECT_GROUP_ID",  "AOV_AO",                "AOV_SHADOW_CATCHER",
    "AOV_BACKGROUND",       "AOV_VELOCITY",          "AOV_VARIANCE",
    "AOV_DIRECT_ILLUMINATION", "AOV_EMISSION",       "AOV_INDIRECT_ILLUMINATION",
    "AOV_DIRECT_DIFFUSE",   "AOV_DIRECT_REFLECT",    "AOV_INDIRECT_DIFFUSE",
    "AOV_INDIRECT_REFLECT", "AOV_REFRACT",           "AOV_VOLUME",
    "AOV_LIGHT_GROUP0",     "AOV_LIGHT_GROUP1",      "AOV_LIGHT_GROUP2",
    "AOV_LIGHT_GROUP3",     "AOV_DEBUG0",            "AOV_DEBUG1",
    "AOV_DEBUG2",           "AOV_DEBUG3",            "AOV_MAX",
    "AOV_FRAMEBUFFER"};

// The scene extent (1.5 times the diagonal of the scene box) raises the option's, never lowers it;
// the diagonal is the option's scene size.
void raiseSceneExtent(const SceneAabb& box, Option* option)
{
    // An empty box has no meaningful diagonal; both option values then stay as the caller set
    // them.
    if (box.isEmpty())
        return;
    // A box with edges 3, 4 and 0 has the diagonal 5: the scene size becomes 5, and a world extent
    // below 7.5 is raised to 7.5.
    const float4 e = box.m_max - box.m_min;
    const float diagonal = std::sqrt(e.x * e.x + e.y * e.y + e.z * e.z);
    if (std::isfinite(diagonal))
        option->m_sceneSize = diagonal;
    const float d = 1.5f * diagonal;
    if (option->m_worldExtent < d)
        option->m_worldExtent = d;
}

// The variance frame buffer must be a float4 device buffer.
FrameBufferGpuF4* varianceFrameBuffer(FrameBufferBase* fb)
{
    OV_ASSERT(fb->isGpu(), "fbIn->isGpu()", 4);
    OV_ASSERT(fb->getFbFormat() == FB_RGBA32 || fb->getFbFormat() == FB_RGBA16, "not implemented", 5);
    // FB_RGBA16 passes the check above and is stopped here, because the kernels used on this
    // buffer work on float4 pixels.
    OV_ASSERT(fb->getFbFormat() == FB_RGBA32, "0", 99);
    // static_cast verifies nothing at run time, so the device and format checks have to come
    // before it.
    auto* f4 = static_cast<FrameBufferGpuF4*>(fb);
    OV_ASSERT(!f4->isInteropBuffer(), "0", 99);
    return f4;
}

// An AOV frame buffer that AOV tiles can be added into.
FrameBufferGpuF4* aovFrameBuffer(FrameBufferBase* fb)
{
    OV_ASSERT(fb->isGpu(), "fbOut->isGpu()", 4);
    OV_ASSERT(fb->getFbFormat() == FB_RGBA32 || fb->getFbFormat() == FB_RGBA16, "not implemented", 5);
    OV_ASSERT(fb->getFbFormat() == FB_RGBA32, "0", 99);
    auto* f4 = static_cast<FrameBufferGpuF4*>(fb);
    OV_ASSERT(!f4->isInteropBuffer(), "0", 99);
    return f4;
}

// The tile edge for this call: the option's, but no larger than the device allows. With an option
// of 256 and a device edge of 1024 it is 256.
u32 tileEdge(const Option* option, u32 deviceTile)
{
    const u32 t = std::min(u32(option->m_tileSize), deviceTile);
    // With an edge of 0 the pixel limit in subTileSize would be 0 and its loop would never end.
    OV_ASSERT(t != 0, "tile size 0", 4);
    return t;
}

// Grows the render buffer and the flag buffer to n pixels and zero-fills the render buffer.
void prepareTileBuffers(WorldRTGpu* world, u64 n)
{
    if (world->m_renderBuffer->getSize() < n)
        world->m_renderBuffer->resize(n, false);
    OV_ASSERT(world->m_renderBuffer->hasMemory(), "no device memory for the render buffer", 2);
    if (world->m_flagBuffer->getSize() < n)
    {
        // Growing does not keep the contents, so the flags must be cleared and m_flagsMayBeSet
        // reset with them. When the buffer is already large enough, both stay as the earlier work
        // left them.
        world->m_flagBuffer->resize(n, false);
        OV_ASSERT(world->m_flagBuffer->hasMemory(), "no device memory for the flag buffer", 2);
        world->m_flagBuffer->clear();
        world->m_flagsMayBeSet = false;
        world->setMemoryUsage("m_flagBuffer", world->m_flagBuffer->getByteSize());
    }
    // Cleared on every call, not only after growth: the buffer still holds the previous tile, and
    // render adds its contents into the frame buffer.
    world->m_renderBuffer->clear();
    world->setMemoryUsage("m_renderBuffer", world->m_renderBuffer->getByteSize());
}
}  // namespace

// Accumulates where setMemoryUsage replaces: adding 100 and then 50 under a new name leaves 150.
void WorldRTGpu::addMemoryUsage(const char* name, u64 bytes)
{
    setMemoryUsage(name, getMemoryUsage(name) + bytes);
}

void WorldRTGpu::appendAovDefines(u64 mask, std::string& options)
{
    // A mask of 0x81 has bits 0 and 7 set and appends " -D AOV_OPACITY=0 -D AOV_DEPTH=7". The mask
    // needs 64 bits because the last two names use bits 32 and 33.
    for (int i = 0; i < 34; ++i)
        if ((mask >> i) & 1u)
        {
            options += " -D ";
            options += kAovDefineNames[i];
            options += "=" + std::to_string(i);
        }
}

// The leading space lets the result be appended directly to other options; a grid size of 0 adds
// nothing.
const char* WorldRTGpu::samplerDefine(u32 gridSize)
{
    return gridSize != 0 ? " -D OV_CMJ=1" : "";
}

// A device that runs on host cores gets no define even when its vendor name matches, and neither
// does a null vendor.
const char* WorldRTGpu::vendorDefine(bool cpuDevice, const char* vendor)
{
    return !cpuDevice && vendor != nullptr && std::strstr(vendor, "Intel") != nullptr ? " -D __INTEL__=1" : "";
}

const char* WorldRTGpu::vendorDefine(const cmx::Device* device)
{
    char vendor[128] = "";
    device->getVendorName(vendor);
    vendor[sizeof(vendor) - 1] = 0;
    return vendorDefine(device->runsOnHostCores(), vendor);
}

std::string WorldRTGpu::deviceOptions(const char* vendorDefine, u32 gridSize)
{
    return std::string(vendorDefine != nullptr ? vendorDefine : "") + samplerDefine(gridSize);
}

// Keeps the pointer and not a copy of the text, so the string must outlive its use here; the
// literals returned by vendorDefine do. The options are rebuilt with a grid size of 0, which drops
// the sampler define: call setSamplerDefine after this, not before.
void WorldRTGpu::setVendorDefine(const char* vendorDefine)
{
    m_vendorDefine = vendorDefine != nullptr ? vendorDefine : "";
    m_deviceOptions = deviceOptions(m_vendorDefine, 0);
}

// Rebuilds the options from the stored vendor define instead of appending, so repeated calls do
// not pile up defines.
void WorldRTGpu::setSamplerDefine(u32 gridSize)
{
    m_deviceOptions = deviceOptions(m_vendorDefine, gridSize);
}

// Halves the longer side, or the height when both are equal, until the area fits into t by t
// pixels. For 1920 x 1080 and t = 512 the limit is 262 144: 960 x 1080, 960 x 540, then 480 x 540
// with 259 200 pixels, which covers the tile in 4 by 2 passes.
int2 WorldRTGpu::subTileSize(int w, int h, u32 t)
{
    int2 s = make_int2(w, h);
    // The areas are computed in 64 bits, since the product of two int sides can exceed 32 bits.
    const u64 limit = u64(t) * u64(t);
    while (u64(s.x) * u64(s.y) > limit)
    {
        // Odd sides are made even first so that halving rounds up: 1001 becomes 1002 and then 501,
        // and two passes cover it. Rounding down to 500 would need a third pass one pixel wide.
        s.x += s.x & 1;
        s.y += s.y & 1;
        if (s.x > s.y)
            s.x >>= 1;
        else
            s.y >>= 1;
    }
    return s;
}

void WorldRTGpu::setCamera(Camera* camera)
{
    // The references change only for a different camera, but the record is uploaded below in
    // either case, so calling again with the same camera brings its changed data to the device.
    if (camera != m_camera)
    {
        if (camera != nullptr)
            camera->addRef();
        releaseHeld(m_camera);
        m_camera = camera;
    }
    // A null camera leaves the old record on the device; renderToRenderBuffer refuses to run on it
    // because it checks m_camera.
    if (m_camera == nullptr)
        return;
    // The write returns once the record is on the device.
    const CameraData record = m_camera->getCameraData();
    m_cameraBuffer->write(&record, 1);
}

int WorldRTGpu::prepare(int2 xRange, int2 yRange, int2 frameSize, const Option* option)
{
    if (m_algorithm == nullptr)
        return 1;
    OV_ASSERT(option != nullptr, "no options", 4);
    // The cap is applied to a copy, so the caller's pixel count keeps its value.
    Option copy = *option;
    const u32 t = tileEdge(option, m_tileSize);
    // An edge of 512 caps the count at 262 144 pixels. The largest edge chooseTileSize gives,
    // 2048, makes 4 194 304, which still fits the s32 field.
    const s64 cap = s64(t) * s64(t);
    if (s64(copy.m_tilePixelCount) > cap)
        copy.m_tilePixelCount = s32(cap);
    return m_algorithm->prepare(this, xRange, yRange, frameSize, &copy);
}

// Ranges are half-open, with the start in x and the end in y: (0, 512) covers pixels 0 to 511.
// Returns 1 without an algorithm, the algorithm's status if a sub-tile fails, and otherwise 0. The
// scene size and world extent are updated in the caller's option.
int WorldRTGpu::renderToRenderBuffer(int2 xRange, int2 yRange, int2 frameSize, Option* option, bool)
{
    if (m_algorithm == nullptr)
        return 1;
    OV_ASSERT(option != nullptr, "no options", 4);
    const int w = xRange.y - xRange.x;
    const int h = yRange.y - yRange.x;
    OV_ASSERT(w > 0 && h > 0, "empty tile", 4);
    const u64 n = u64(w) * u64(h);
    OV_ASSERT(m_camera != nullptr, "render before setCamera", 4);
    prepareTileBuffers(this, n);
    raiseSceneExtent(m_sceneAabb, option);
    const u32 t = tileEdge(option, m_tileSize);
    const int2 sub = subTileSize(w, h, t);

    RenderTileTargets targets;
    targets.m_renderBuffer = m_renderBuffer;
    for (int i = 0; i < RenderTileTargets::NUM_AOV_BUFFERS; ++i)
    {
        FrameBufferBase* fb = option->m_aovs[i];
        // AOVs not asked for this call get no buffer: their kernels must not see an older, smaller
        // buffer kept from an earlier call.
        if (fb == nullptr)
            continue;
        if (i == AOV_VARIANCE)
        {
            // The path tracer updates the variance collected so far: load the tile, in float.
            FrameBufferGpuF4* variance = varianceFrameBuffer(fb);
            growFloatBuffer(m_variance, n, "no device memory for the variance tile");
            // Copies the tile from its place in the frame buffer to the origin of m_variance;
            // render writes it back to the same place afterwards. This overwrites the w x h
            // pixels, so the buffer needs no clear.
            launchSubRectKernel(m_device, variance->getBuffer(), make_int2(xRange.x, yRange.x), make_int2(w, h),
                                variance->getSize(), m_variance, make_int2(0, 0), make_int2(w, h),
                                "SetSubRectToF4Kernel");
            targets.m_variance = m_variance;
            continue;
        }
        // Each requested AOV has two buffers: half precision for the algorithm to write and float
        // for the sum that render copies out. Both are kept between calls and are therefore
        // cleared here, or values of an earlier tile would be mixed in.
        if (m_aov[i] == nullptr)
            m_aov[i] = new cmx::Buffer<half4>(m_device, n, cmx::BUFFER, cmx::MEMTAG_FRAMEBUFFER);
        else if (m_aov[i]->getSize() < n)
            m_aov[i]->resize(n, false);
        OV_ASSERT(m_aov[i]->hasMemory(), "no device memory for an AOV buffer", 2);
        m_aov[i]->clear();
        growFloatBuffer(m_aovSum[i], n, "no device memory for an AOV sum");
        m_aovSum[i]->clear();
        targets.m_aov[i] = m_aov[i];
    }
    targets.m_drainAovs = true;
    targets.m_tileSize = make_int2(w, h);

    for (int y = yRange.x; y < yRange.y; y += sub.y)
        for (int x = xRange.x; x < xRange.y; x += sub.x)
        {
            RenderTileTargets tile = targets;
            // The buffers start at the tile's corner, not the frame's, so the sub-tile's position
            // is given relative to it, while render receives frame coordinates. The tile size
            // stays that of the whole tile.
            tile.m_offset = make_int2(x - xRange.x, y - yRange.x);
            tile.m_tileSize = make_int2(w, h);
            // Every sub-tile starts from a fresh copy, so option values the algorithm changes in
            // one pass do not carry over to the next or to the caller.
            Option copy = *option;
            // The end is clipped to the tile: with 1001 pixels and a step of 501 the passes cover
            // 0 to 500 and 501 to 1000, the second being 500 wide.
            const int status = m_algorithm->render(this, make_int2(x, std::min(xRange.y, x + sub.x)),
                                                   make_int2(y, std::min(yRange.y, y + sub.y)), frameSize, &tile,
                                                   &copy);
            // A failure ends the call at once: the remaining sub-tiles are not rendered and the
            // final drain is skipped.
            if (status != 0)
                return status;
        }
    // The last pass joins the sums.
    drainAovs(targets);
    return 0;
}

// Renders one tile and adds it into target, which may be larger than the tile: the frame size
// comes from target, the position from the ranges. A non-zero status returns before any frame
// buffer is touched.
int WorldRTGpu::render(int2 xRange, int2 yRange, FrameBufferBase* target, Option* option)
{
    if (m_algorithm == nullptr)
        return 1;
    OV_ASSERT(target != nullptr && option != nullptr, "no frame buffer or options", 4);
    raiseSceneExtent(m_sceneAabb, option);
    const int2 frameSize = target->getSize();
    const int w = xRange.y - xRange.x;
    const int h = yRange.y - yRange.x;
    OV_ASSERT(w > 0 && h > 0, "empty tile", 4);
    // renderToRenderBuffer grows and zero-fills the tile's buffers itself.
    Option copy = *option;
    const int status = renderToRenderBuffer(xRange, yRange, frameSize, &copy, false);
    // Of the copy, only the world extent is handed back to the caller.
    option->m_worldExtent = copy.m_worldExtent;
    if (status != 0)
        return status;
    {
        ProfScope section(getProfData(), "getResult");
        if (!target->isGpu())
            assertFailed(__FILE__, __LINE__, "0", "not implemented", 5);
        addTileToFrameBuffer(m_device, m_renderBuffer, xRange, yRange, target);
    }
    const int2 origin = make_int2(0, 0);
    const int2 size = make_int2(w, h);
    for (int i = 0; i < RenderTileTargets::NUM_AOV_BUFFERS; ++i)
    {
        FrameBufferBase* fb = option->m_aovs[i];
        cmx::Buffer<float4>* sum = aovSumOf(i);
        // Frame buffers that were not requested are skipped, even if a sum buffer from an earlier
        // call still exists for that AOV.
        if (fb == nullptr || sum == nullptr)
            continue;
        FrameBufferGpuF4* out = aovFrameBuffer(fb);
        const int2 at = make_int2(xRange.x, yRange.x);
        // Each AOV's sum is added into its frame buffer; the variance of the tile replaces the
        // frame buffer's older values of that tile only: the other tiles' variance stays.
        launchSubRectKernel(m_device, sum, origin, size, size, out->getBuffer(), at, out->getSize(),
                            i == AOV_VARIANCE ? "SetSubRectToF4Kernel" : "CopySubRectToF4Kernel");
    }
    // Waits for the device so that the launches above are complete when the caller uses the frame
    // buffers.
    finish();
    return 0;
}

void WorldRTGpu::drainAovs(const RenderTileTargets& targets)
{
    const int2 origin = make_int2(0, 0);
    const int2 size = targets.m_tileSize;
    for (int i = 0; i < RenderTileTargets::NUM_AOV_BUFFERS; ++i)
    {
        // The variance is already kept in float and has no half buffer to drain. Testing the
        // targets' pointers instead of the world's leaves out AOVs that were not requested for
        // this call.
        if (i == AOV_VARIANCE || targets.m_aov[i] == nullptr || m_aovSum[i] == nullptr)
            continue;
        launchSubRectKernel(m_device, targets.m_aov[i], origin, size, size, m_aovSum[i], origin, size,
                            "DrainSubRectH4ToF4Kernel");
    }
}

// This and the following setters only forward to the current algorithm. Without one the call is
// dropped and not remembered, so they must follow setAlgorithm and be repeated after the algorithm
// is exchanged.
void WorldRTGpu::setSamplerType(const char* type)
{
    if (m_algorithm != nullptr)
        m_algorithm->setSamplerType(type);
}

void WorldRTGpu::setRandomNumberOffset(int offset)
{
    if (m_algorithm != nullptr)
        m_algorithm->setRandomNumberOffset(offset);
}

void WorldRTGpu::updateLightSampler()
{
    if (m_algorithm != nullptr)
        m_algorithm->updateLightSampler();
}

void WorldRTGpu::resetFrameCount()
{
    if (m_algorithm != nullptr)
        m_algorithm->resetFrameCount();
}

void WorldRTGpu::setFrameCount(int frameCount)
{
    if (m_algorithm != nullptr)
        m_algorithm->setFrameCount(frameCount);
}

// Makes room for size pixels and clears the whole buffer, including any part beyond that size. An
// area of 0 is allowed and does not require device memory.
void WorldRTGpu::clearRenderBuffer(int2 size)
{
    OV_ASSERT(size.x >= 0 && size.y >= 0, "negative size", 4);
    const u64 n = u64(size.x) * u64(size.y);
    if (m_renderBuffer->getSize() < n)
        m_renderBuffer->resize(n, false);
    OV_ASSERT(m_renderBuffer->hasMemory() || n == 0, "no device memory for the render buffer", 2);
    if (m_renderBuffer->hasMemory())
        m_renderBuffer->clear();
}

// Maps an AOV index to the float buffer holding its result: AOV_MAX stands for the render buffer
// and AOV_VARIANCE for the variance tile. Null means the index is out of range or the buffer has
// not been created, so callers must test it.
cmx::Buffer<float4>* WorldRTGpu::aovSumOf(int aov)
{
    if (aov == AOV_MAX)
        return m_renderBuffer;
    if (aov == AOV_VARIANCE)
        return m_variance;
    return aov >= 0 && aov < AOV_MAX ? m_aovSum[aov] : nullptr;
}

// Takes the pointer by reference so that a missing buffer is created in place. The buffer never
// shrinks, and growth loses its contents, so callers clear or overwrite it afterwards.
void WorldRTGpu::growFloatBuffer(cmx::Buffer<float4>*& buffer, u64 n, const char* failure)
{
    if (buffer == nullptr)
        buffer = new cmx::Buffer<float4>(m_device, n, cmx::BUFFER, cmx::MEMTAG_FRAMEBUFFER);
    else if (buffer->getSize() < n)
        buffer->resize(n, false);
    OV_ASSERT(buffer->hasMemory(), failure, 2);
}

// Prefers the float sum, converted to half on the device, and falls back to the AOV's own half
// buffer. With neither buffer, or with an index out of range, out is left as it was.
void WorldRTGpu::readAov(half4* out, int n, int aov)
{
    if (n <= 0 || out == nullptr)
        return;
    if (cmx::Buffer<float4>* sum = aovSumOf(aov))
    {
        OV_ASSERT(u64(n) <= sum->getSize(), "more pixels than the AOV buffer holds", 4);
        // A half4 has 8 bytes and a float4 16, so two pixels share an element. The extra one
        // covers an odd count: 5 pixels are 40 bytes, which gives 2 + 1 = 3 elements, or 48 bytes.
        const u64 elements = (u64(n) * 8) / 16 + 1;
        if (m_halfStagingBuffer->getSize() < elements)
            m_halfStagingBuffer->resize(elements, false);
        auto* staging = reinterpret_cast<cmx::Buffer<half4>*>(m_halfStagingBuffer);
        launchF4ToH4(m_device, sum, staging, n);
        // The staging buffer counts float4 elements: its bytes are read as n half4 values.
        std::vector<float4> bytes(elements);
        m_halfStagingBuffer->read(bytes.data(), elements);
        // The staging data can be longer than the n pixels out has room for, so only n half4
        // values are copied from the intermediate vector.
        std::memcpy(out, bytes.data(), size_t(n) * sizeof(half4));
        return;
    }
    if (aov < 0 || aov >= AOV_MAX || m_aov[aov] == nullptr)
        return;
    OV_ASSERT(u64(n) <= m_aov[aov]->getSize(), "more pixels than the AOV buffer holds", 4);
    m_aov[aov]->read(out, u64(n));
}

void WorldRTGpu::readAovSum(float4* out, int n, int aov)
{
    if (n <= 0 || out == nullptr)
        return;
    cmx::Buffer<float4>* sum = aovSumOf(aov);
    // Without a float sum the base class decides what the caller gets.
    if (sum == nullptr)
    {
        WorldBase::readAovSum(out, n, aov);
        return;
    }
    OV_ASSERT(u64(n) <= sum->getSize(), "more pixels than the AOV buffer holds", 4);
    sum->read(out, u64(n));
}

void WorldRTGpu::readRenderBuffer(float4* out, int n)
{
    if (n <= 0 || out == nullptr)
        return;
    OV_ASSERT(u64(n) <= m_renderBuffer->getSize(), "more pixels than the render buffer holds", 4);
    m_renderBuffer->read(out, u64(n));
}

s64 WorldRTGpu::getCacheUsage()
{
    return m_oocTextureCache != nullptr ? s64(m_oocTextureCache->getUsage()) : 0;
}

// Size 0 tears the cache down. Otherwise only what does not exist yet is created: a call with
// another size, kind or directory does not alter an existing cache, so call with 0 first to change
// them.
void WorldRTGpu::setupOocTextureCache(u32 sizeMiB, int onDisk, const char* directory)
{
    if (sizeMiB == 0)
    {
        // The cache goes before its memory is given up, because it holds a pointer into that
        // memory.
        delete m_oocTextureCache;
        m_oocTextureCache = nullptr;
        delete m_oocTextureCacheDevice;
        m_oocTextureCacheDevice = nullptr;
        m_oocTextureCacheMemory.resize(0);
        return;
    }
    if (m_oocTextureCache == nullptr)
    {
        FileCache* cache = onDisk != 0 ? static_cast<FileCache*>(new FileCacheDisk())
                                       : static_cast<FileCache*>(new FileCacheMem());
        try
        {
            // The size is widened before the multiplication: 4096 MiB is 4 294 967 296 bytes, one
            // more than 32 bits can hold.
            cache->init(u64(sizeMiB) * 1048576ull, directory != nullptr ? directory : "", 512);
            // init must come first; the memory is sized by what the cache then reports, not by the
            // requested size.
            m_oocTextureCacheMemory.resize(cache->getCacheSize());
            OV_ASSERT(m_oocTextureCacheMemory.getSize() == cache->getCacheSize(),
                      "no host memory for the texture cache", 2);
            // The cache now uses the world's memory directly, so the array must not be resized
            // while the cache exists.
            cache->setCacheData(m_oocTextureCacheMemory.begin());
        }
        catch (...)
        {
            delete cache;
            m_oocTextureCacheMemory.resize(0);
            throw;
        }
        // Stored only after every step has succeeded. A failure above leaves the member null, so a
        // later call can try again.
        m_oocTextureCache = cache;
    }
    // Tested separately from the cache, so a call that finds only the cache in place still creates
    // the device part.
    if (m_oocTextureCacheDevice == nullptr)
        m_oocTextureCacheDevice = new FileCacheDevice();
}
}  // namespace Orvell
