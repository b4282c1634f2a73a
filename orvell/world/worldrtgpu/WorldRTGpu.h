#pragma once
// The render world of one OpenCL device: it owns every device-side resource a GPU render needs
// (the compiled scene buffers, the texture and grid pools, the light tables, the camera record,
// the accumulation and AOV buffers, the ray-cast function and the rendering algorithm). The GPU
// world factory creates one per device and compiles the scene into it; the path tracer binds its
// buffers as kernel arguments; the render operations drive the path tracer.

#include <cmx/Buffer.h>
#include <cmx/DeviceMemManager.h>
#include <orvell/ClKernels/host/CameraKernel.h>
#include <orvell/ClKernels/host/TextureKernel.h>
#include <orvell/world/WorldBase.h>
#include <orvell/world/worldrtgpu/ObjToMemSegment.h>
#include <orvellcommon/base/memory/Allocator.h>
#include <orvellcommon/math/Array.h>
#include <orvellcommon/math/Math.h>

#include <cstddef>
#include <string>

namespace Orvell
{
class FileCache;
class FileCacheDevice;
class RayCastAccelBase;
class RayCastFuncBase;
class RtGpuAlgorithmBase;
struct RenderTileTargets;

// Bounds of a compiled scene, maximum first as the kernels store boxes; empty: every maximum
// component -FLT_MAX, every minimum +FLT_MAX.
struct SceneAabb
{
    float4 m_max = make_float4(-FLT_MAX, -FLT_MAX, -FLT_MAX, -FLT_MAX);
    float4 m_min = make_float4(FLT_MAX, FLT_MAX, FLT_MAX, FLT_MAX);

    bool isEmpty() const { return m_max.x < m_min.x || m_max.y < m_min.y || m_max.z < m_min.z; }
};
static_assert(sizeof(SceneAabb) == 32, "scene bounds are copied as 32 bytes");

// Tile edge for a device whose largest single allocation is maxAllocSize bytes: 512 below 1 GB,
// 1024 below 2 GB, 2048 from 2 GB on (1 GB = 1000^3 bytes). gigabytes receives the size in
// those gigabytes, in single precision, when not null.
u32 chooseTileSize(u64 maxAllocSize, float* gigabytes);

class WorldRTGpu : public WorldBase
{
public:
    OV_DECLARE_ALLOCATOR(WorldRTGpu)

    // Host twin of the kernels' data-buffer header.
    struct DataBufferHeader
    {
        u32 m_offset;    // first float of the buffer in the data-buffer pool
        u32 m_channels;  // channels per element
        u32 m_size;      // elements
        u32 m_type;      // element type of the data buffer
    };

    // Device memory in use under one buffer name.
    struct GPUMemoryUsageData
    {
        char m_name[128];
        u32 m_id;    // hash of the name
        u64 m_size;  // bytes
        GPUMemoryUsageData() = default;
        // A null name leaves the name field as it was.
        GPUMemoryUsageData(const char* name, u32 id, u64 size);
    };

    // Accumulated time of one profiled kernel.
    struct ProfileData
    {
        char m_name[128];
        u32 m_id;
        float m_time;
        int m_count;
        ProfileData() = default;
        // A null name leaves the name field as it was.
        ProfileData(const char* name, u32 id, float time, int count);
    };

    // The in-memory kernel profiler: one entry per launch key (the hash of the reported name plus
    // the launch's position in the current render), in order of first appearance. The profiler
    // that also writes the statistics file derives from it (KernelProfiler.h).
    class ProfilerBase
    {
    public:
        virtual ~ProfilerBase() = default;
        // Starts a recording run: the launch numbering restarts.
        virtual void open();
        // One timed launch: its time adds to the entry of its key (a new entry for a new key).
        virtual void record(const char* name, float timeMs, int globalX, int globalY, int localX, int localY,
                            const char* fileName, const char* options);
        // Key of the next launch of a kernel reported under name; advances the launch numbering.
        u32 nextKey(const char* name);
        // Index of the entry with the key; -1 when there is none.
        int findEntry(u32 key) const;

        int m_launchCount = 0;
        Array<ProfileData> m_pdata;
    };

    // Builds the world on device (code 14 for a null device): its placeholder buffers, the render
    // buffer of 512 x 512 pixels, the ray-cast function, the tile size and the two memory pools.
    // The first world of the process adds " -D USE_SPLIT_SCENE=1" to the process-wide build
    // options. A failure frees what was built and propagates.
    explicit WorldRTGpu(cmx::Device* device);
    ~WorldRTGpu() override;

    // Holds function (one reference) in place of the held one, which is released.
    void setRayCastFunc(RayCastFuncBase* function);
    // Holds algorithm (one reference) in place of the held one, which is released.
    void setAlgorithm(RtGpuAlgorithmBase* algorithm);
    // Records the device bytes in use under the buffer name (replacing its earlier figure).
    void setMemoryUsage(const char* name, u64 bytes);
    // Bytes recorded under the name; 0 when none.
    u64 getMemoryUsage(const char* name) const;
    // Waits for the device's queue.
    void finish() override;
    RayCastFuncBase* getRayCastFunc() const { return m_rayCastFunc; }

    cmx::Device* getDevice() override { return m_device; }
    Camera* getCamera() const { return m_camera; }
    RtGpuAlgorithmBase* getAlgorithm() const { return m_algorithm; }
    bool hasVolume() const { return m_hasVolume; }
    bool hasAoNode() const { return m_hasAoNode; }
    u32 getBrdfTypeMask() const { return m_brdfTypeMask; }
    void setBrdfTypeMask(u32 mask) { m_brdfTypeMask = mask; }
    u32 getNumDisplacedShapes() const { return m_nDisplacedShapes; }
    cmx::Buffer<char>* getTextureMemory() const { return m_textureMemManager->getBuffer(); }
    cmx::Buffer<char>* getGridMemory() const { return m_gridMemManager->getBuffer(); }
    u64 getNumSampleLights() const { return m_sampleLightIdx->getSize(); }
    bool usesOocTextureCache() const { return m_oocTextureCacheMemory.getSize() != 0; }
    // Whether the shading reads rays' differentials: a material that reads the texture footprint,
    // or the out-of-core shading, which always computes it.
    bool shadingReadsRayDifferentials() const { return m_surfaceFrame || usesOocTextureCache(); }
    u32 getTileSize() const { return m_tileSize; }

    // Adds bytes to the figure recorded under the name (a new entry when there is none).
    void addMemoryUsage(const char* name, u64 bytes);

    // Records one timed kernel launch while the profile value is not 0. The first recorded
    // launch makes the profiler: in memory only for profile value 1, else also writing
    // "kernels_stat.csv" in the current directory; it keeps that kind for the world's life.
    void profileKernel(const char* name, float timeMs, int globalX, int globalY, int localX, int localY,
                       const char* fileName, const char* options);
    // Restarts the launch numbering (the path tracer calls it in each render before its samples).
    void resetKernelProfile();
    // Logs the mean time of every profiled launch and its share of the sum of the means.
    void printKernelStatistics() override;

    // The render operations. Per frame the render context calls setCamera, setFrameCount,
    // prepare and render; the multi-device world calls renderToRenderBuffer and readAov.
    // Keeps a reference to the camera and uploads its record.
    void setCamera(Camera* camera) override;
    // 1 without an algorithm; else the algorithm's prepare with the preallocation count capped at
    // one sub-tile.
    int prepare(int2 xRange, int2 yRange, int2 frameSize, const Option* option) override;
    // Renders the tile in sub-tiles of at most t x t pixels (t the smaller of the option's and the
    // device's tile edge) into the render buffer and the AOV buffers of the AOVs the option asks
    // for; 1 without an algorithm, else the first failing sub-tile's status. The AOVs' passes are
    // summed in float (drainAovs after each pass, the last one included), so that the
    // half-precision AOV buffers hold one pass at a time: their sums of many passes would leave
    // the half range (a miss's far distance in the depth AOV, 10000 by default, overflows after
    // seven) or lose precision. The variance AOV is updated in a float tile of its own.
    int renderToRenderBuffer(int2 xRange, int2 yRange, int2 frameSize, Option* option, bool flag) override;
    // renderToRenderBuffer, then adds the tile into target (a float4 device frame buffer) and each
    // AOV's float sum into its frame buffer; the variance AOV's tile is written in place.
    int render(int2 xRange, int2 yRange, FrameBufferBase* target, Option* option) override;
    // After a pass of a render call: adds each AOV buffer of the targets (but the variance's) into
    // its float sum of the call and zeroes it.
    void drainAovs(const RenderTileTargets& targets);
    void setSamplerType(const char* type) override;
    void setRandomNumberOffset(int offset) override;
    void updateLightSampler() override;
    void clearRenderBuffer(int2 size) override;
    // n half4 values of the AOV's float sum narrowed to half4 (AOV_MAX: the render buffer; the
    // variance AOV: its tile); nothing for an AOV without a buffer.
    void readAov(half4* out, int n, int aov) override;
    // n float4 values of the AOV's float sum (AOV_MAX: the render buffer; the variance AOV: its
    // tile); an AOV without one as readAov gives it.
    void readAovSum(float4* out, int n, int aov) override;
    void readRenderBuffer(float4* out, int n) override;
    void resetFrameCount() override;
    void setFrameCount(int frameCount) override;
    // Percentage of the out-of-core texture cache's lines in use (truncated); 0 without a cache.
    s64 getCacheUsage() override;

    // Out-of-core texture cache of sizeMiB mebibytes (on disk in directory when onDisk is not 0,
    // else in memory); 0 removes the cache. An existing cache is kept as it is.
    void setupOocTextureCache(u32 sizeMiB, int onDisk, const char* directory);
    // Appends " -D <name>=<index>" for every AOV index (0 to 33) whose bit is set in mask.
    static void appendAovDefines(u64 mask, std::string& options);
    // The build define of the multi-jittered generator for a sampler grid size: " -D OV_CMJ=1"
    // when the size is not 0 (the kernels then read it with the states), else none.
    static const char* samplerDefine(u32 gridSize);
    // The build define of a vendor's own driver workaround: " -D __INTEL__=1" for a GPU whose
    // vendor name holds "Intel", none for any other device. A CPU device reports the processor's
    // maker as its vendor, so a CPU device never gets it.
    static const char* vendorDefine(bool cpuDevice, const char* vendor);
    // The same for an OpenCL device as it describes itself (its vendor name, whether it runs on
    // the host's cores).
    static const char* vendorDefine(const cmx::Device* device);
    // A world's own build options on a device of that vendor define for a sampler grid size: the
    // vendor define, then the sampler's. Its kernels take them after the process-wide options, and
    // so do the rows of the precompile list for that device.
    static std::string deviceOptions(const char* vendorDefine, u32 gridSize);
    // Sets the vendor define of this world's device (vendorDefine) and its own build options to
    // those of grid size 0.
    void setVendorDefine(const char* vendorDefine);
    // Puts the multi-jittered define into this world's own build options, or takes it out, so
    // that its kernels are built for the grid size its path tracer hands them.
    void setSamplerDefine(u32 gridSize);
    // Sub-tile edge for a w x h tile and tile edge t: halves the larger side (rounded up to even)
    // until the sub-tile holds at most t x t pixels.
    static int2 subTileSize(int w, int h, u32 t);

    cmx::Device* m_device = nullptr;
    u32 m_tileSize = 512;
    cmx::Buffer<char>* m_sceneBuffers[9] = {};
    cmx::Buffer<char>* m_sceneAuxBuffer = nullptr;
    SceneAabb m_sceneAabb;
    RayCastAccelBase* m_rayCastAccel = nullptr;
    cmx::Buffer<GpuTextureHeader>* m_textureHeaders = nullptr;
    cmx::Buffer<float>* m_dataBuffers = nullptr;
    cmx::Buffer<DataBufferHeader>* m_dataBufferHeaders = nullptr;
    cmx::Buffer<int>* m_sampleLightIdx = nullptr;
    cmx::Buffer<int2>* m_lightHeader = nullptr;
    cmx::Buffer<char>* m_lightData = nullptr;
    // Per material, the emission light samples take from it where it is a constant
    // (GraphMaterialSystem::constantEmissions), and whether every emitter of the scene is one: the
    // light sampling then writes the emission itself and the emissive pass is not run.
    cmx::Buffer<float4>* m_emitterConstants = nullptr;
    bool m_constantEmitters = false;
    // Per material, the closure record of a surface program that is a constant but for the hit's
    // normal (GraphMaterialSystem::constantSurfaces), and whether some material has one: the
    // shading then gives their hits that record instead of running their programs.
    cmx::Buffer<float4>* m_surfaceConstants = nullptr;
    bool m_constantSurfaces = false;
    int m_envLightIdx = -1;
    int m_envLightReflIdx = -1;
    int m_envLightRefrIdx = -1;
    int m_envLightTranspIdx = -1;
    int m_backgroundLightIdx = -1;
    int m_backgroundTextureIdx = -1;
    Array<int> m_directionalLightIdx;
    int m_cameraVolumeMaterialIdx = -1;
    bool m_hasVolume = false;
    bool m_hasAoNode = false;
    u32 m_visibilityFlags = 0;
    // Some shape is hidden from some kinds of rays (camera, diffuse, reflection ...): the casts of
    // the path tracer need each ray's visibility mask. Else every ray sees every visible shape.
    bool m_rayKindVisibility = false;
    Camera* m_camera = nullptr;
    cmx::Buffer<CameraData>* m_cameraBuffer = nullptr;
    cmx::Buffer<float4>* m_renderBuffer = nullptr;
    cmx::Buffer<half4>* m_aov[32] = {};
    // The float sums of the AOVs' passes of the last render call (drainAovs).
    cmx::Buffer<float4>* m_aovSum[32] = {};
    // The variance AOV's tile of the last render call, in float: the sums and counts it holds
    // grow over every call, past what half precision keeps exactly.
    cmx::Buffer<float4>* m_variance = nullptr;
    cmx::Buffer<u32>* m_flagBuffer = nullptr;
    // Whether the flag buffer may hold set flags: the adaptive-sampling flag pass ran since it was
    // last zeroed, or it was never zeroed.
    bool m_flagsMayBeSet = true;
    cmx::Buffer<float4>* m_halfStagingBuffer = nullptr;
    cmx::Buffer<u8x4>* m_colorTable = nullptr;
    RtGpuAlgorithmBase* m_algorithm = nullptr;
    RayCastFuncBase* m_rayCastFunc = nullptr;
    // Build options of the material-dependent kernels: the process-wide options and the material
    // system's defines (grown as needed, never cut).
    std::string m_kernelOptions;
    Array<GPUMemoryUsageData> m_gpuMemoryUsage;
    u32 m_brdfTypeMask = 0;
    // Whether a material can change or read the paths' stacks of nested dielectrics: else the
    // shading kernel is built without them.
    bool m_materialStack = true;
    // Whether a material can read the hit's tangent frame or texture footprint: else the shading
    // kernel leaves them out and the continuation rays carry no differentials.
    bool m_surfaceFrame = true;
    // Whether a material can read a hit's texture coordinates (its surface, emission or volume,
    // which takes them from the surface hit that starts the segment).
    bool m_surfaceUv = true;
    // Whether a material's surface can let a shadow ray through (its program holds a transmitting
    // closure): else, without media, the first surface on a shadow ray's way blocks it.
    bool m_transmittingSurfaces = true;
    u32 m_nDisplacedShapes = 0;
    // Compiled shapes that are a light's portal.
    u32 m_nPortalShapes = 0;
    // Build defines of this world alone (deviceOptions: a vendor's own define, the sampler's
    // define), added to the kernels built for this world; never to the process-wide options.
    std::string m_deviceOptions;
    // The vendor define of the world's device (static text).
    const char* m_vendorDefine = "";
    bool m_hasEmissiveVolume = false;
    DeviceMemManager* m_textureMemManager = nullptr;
    ObjToMemSegment<TextureBase> m_textureSegments;
    DeviceMemManager* m_gridMemManager = nullptr;
    ObjToMemSegment<GridCallback> m_gridSegments;
    FileCache* m_oocTextureCache = nullptr;
    FileCacheDevice* m_oocTextureCacheDevice = nullptr;
    Array<u8> m_oocTextureCacheMemory;
    ProfilerBase* m_profiler = nullptr;

private:
    // Gives back everything built so far, in the destruction order; safe on a half-built world.
    void releaseResources();
    // The float buffer readAov and readAovSum read for the AOV (AOV_MAX: the render buffer); null
    // for an AOV without a float sum; the variance AOV's tile for AOV_VARIANCE.
    cmx::Buffer<float4>* aovSumOf(int aov);
    // Makes buffer (made when null) hold at least n values; code 2 with the failure text when the
    // device gives no memory for it.
    void growFloatBuffer(cmx::Buffer<float4>*& buffer, u64 n, const char* failure);
};

static_assert(sizeof(WorldRTGpu::DataBufferHeader) == 16 && offsetof(WorldRTGpu::DataBufferHeader, m_channels) == 4 &&
                  offsetof(WorldRTGpu::DataBufferHeader, m_size) == 8 &&
                  offsetof(WorldRTGpu::DataBufferHeader, m_type) == 12,
              "data-buffer header layout");
}  // namespace Orvell
