#include <orvell/world/worldrtgpu/WorldRTGpu.h>

#include <cmx/BuiltinKernels.h>
#include <orvell/ooc/FileCache.h>
#include <orvell/ooc/FileCacheDevice.h>
#include <orvell/orvell/Api.h>
#include <orvell/scene/Camera.h>
#include <orvell/world/worldrtgpu/algorithm/RtGpuAlgorithmBase.h>
#include <orvell/world/worldrtgpu/funcs/RayCastFuncBase.h>
#include <orvellcommon/base/Assert.h>
#include <orvellcommon/base/Log.h>

#include <cstdio>
#include <cstring>

namespace Orvell
{
namespace
{
// The nine scene arguments of every kernel need the split-scene layout; the first world adds its
// define to the process-wide build options, later worlds find it there.
void requireSplitSceneOption()
{
    if (std::strstr(baseCompileOptions, "USE_SPLIT_SCENE") != nullptr)
        return;
    const char* const define = " -D USE_SPLIT_SCENE=1";
    OV_ASSERT(std::strlen(baseCompileOptions) + std::strlen(define) < sizeof(baseCompileOptions),
              "kernel build options too long", 4);
    std::strcat(baseCompileOptions, define);
}

void copyName(char (&field)[128], const char* name)
{
    if (name != nullptr)
        std::snprintf(field, sizeof(field), "%s", name);
}

template <typename T>
void deleteBuffer(cmx::Buffer<T>*& buffer)
{
    delete buffer;
    buffer = nullptr;
}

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

WorldRTGpu::WorldRTGpu(cmx::Device* device) : WorldBase(WORLD_GPU)
{
    OV_ASSERT(device, 14);
    m_device = device;
    try
    {
        for (cmx::Buffer<char>*& buffer : m_sceneBuffers)
            buffer = new cmx::Buffer<char>(m_device, 0, cmx::BUFFER, cmx::MEMTAG_UNTAGGED);
        requireSplitSceneOption();
        m_sceneAuxBuffer = new cmx::Buffer<char>(m_device, 1, cmx::BUFFER, cmx::MEMTAG_UNTAGGED);
        m_textureHeaders = new cmx::Buffer<GpuTextureHeader>(m_device, 1, cmx::BUFFER, cmx::MEMTAG_TEXTURE);
        m_dataBuffers = new cmx::Buffer<float>(m_device, 1, cmx::BUFFER, cmx::MEMTAG_TEXTURE);
        m_dataBufferHeaders = new cmx::Buffer<DataBufferHeader>(m_device, 1, cmx::BUFFER, cmx::MEMTAG_TEXTURE);
        m_sampleLightIdx = new cmx::Buffer<int>(m_device, 1, cmx::BUFFER, cmx::MEMTAG_UNTAGGED);
        m_lightHeader = new cmx::Buffer<int2>(m_device, 1, cmx::BUFFER, cmx::MEMTAG_UNTAGGED);
        m_lightData = new cmx::Buffer<char>(m_device, 1, cmx::BUFFER, cmx::MEMTAG_UNTAGGED);
        m_cameraBuffer = new cmx::Buffer<CameraData>(m_device, 1, cmx::BUFFER, cmx::MEMTAG_UNTAGGED);
        m_renderBuffer = new cmx::Buffer<float4>(m_device, 512 * 512, cmx::BUFFER, cmx::MEMTAG_SYSTEM);
        m_flagBuffer = new cmx::Buffer<u32>(m_device, 1, cmx::BUFFER, cmx::MEMTAG_SYSTEM);
        m_halfStagingBuffer = new cmx::Buffer<float4>(m_device, 4, cmx::BUFFER, cmx::MEMTAG_SYSTEM);
        m_colorTable = new cmx::Buffer<u8x4>(m_device, 1, cmx::BUFFER, cmx::MEMTAG_SYSTEM);

        char name[128] = {};
        m_device->getDeviceName(name);
        name[sizeof(name) - 1] = 0;
        m_rayCastFunc = createRayCastFunc(chooseRayCastFunc(name, getAccelerationKind()));

        m_sceneAabb = SceneAabb();
        float gigabytes = 0.f;
        m_tileSize = chooseTileSize(m_device->getMaxAllocSize(), &gigabytes);
        Logger::getInstance()->print(LOG_BASE, "tile: %d (%3.2fGB)\n", int(m_tileSize), gigabytes);

        m_textureMemManager = new DeviceMemManager(m_device, cmx::MEMTAG_TEXTURE);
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

void WorldRTGpu::releaseResources()
{
    delete m_profiler;
    m_profiler = nullptr;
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

    releaseHeld(m_camera);

    deleteBuffer(m_cameraBuffer);
    deleteBuffer(m_renderBuffer);
    for (cmx::Buffer<half4>*& aov : m_aov)
        deleteBuffer(aov);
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
// Render operations: they come with the path tracer.

namespace
{
[[noreturn]] void renderOpNotBuiltYet(const char* what)
{
    assertFailed(__FILE__, __LINE__, "not implemented", what, 5);
}
}  // namespace

void WorldRTGpu::setCamera(Camera*)
{
    renderOpNotBuiltYet("WorldRTGpu::setCamera");
}

int WorldRTGpu::prepare(int2, int2, int2, const Option*)
{
    renderOpNotBuiltYet("WorldRTGpu::prepare");
}

int WorldRTGpu::renderToRenderBuffer(int2, int2, int2, Option*, bool)
{
    renderOpNotBuiltYet("WorldRTGpu::renderToRenderBuffer");
}

int WorldRTGpu::render(int2, int2, FrameBufferBase*, Option*)
{
    renderOpNotBuiltYet("WorldRTGpu::render");
}

void WorldRTGpu::clearRenderBuffer(int2)
{
    renderOpNotBuiltYet("WorldRTGpu::clearRenderBuffer");
}

void WorldRTGpu::readAov(half4*, int, int)
{
    renderOpNotBuiltYet("WorldRTGpu::readAov");
}

void WorldRTGpu::readRenderBuffer(float4*, int)
{
    renderOpNotBuiltYet("WorldRTGpu::readRenderBuffer");
}
}  // namespace Orvell
