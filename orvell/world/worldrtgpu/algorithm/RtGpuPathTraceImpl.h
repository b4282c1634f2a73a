#pragma once
// The state block of the GPU path tracer: the device buffers of the path state (ray sets, hits,
// hit normals, shading data, path data, closure records, work buffer), the per-pixel random
// states with their sampler parameters, and the small launches on them.

#include <cmx/Buffer.h>
#include <cmx/SoaBuffer.h>
#include <orvell/ClKernels/host/GpuDataKernel.h>
#include <orvell/orvell/RenderOptions.h>
#include <orvell/world/worldrtgpu/algorithm/RtGpuAlgorithmBase.h>
#include <orvell/world/worldrtgpu/funcs/CameraSetupFunc.h>
#include <orvellcommon/base/memory/Allocator.h>

#include <functional>
#include <string>

namespace Orvell
{
class Scene;
class MaterialSystemBase;

// Passes of the out-of-core page-fault loop at most.
constexpr int OOC_MAX_PASSES = 20;

// Path-state elements of each buffer at construction.
constexpr u32 PATH_STATE_INITIAL_COUNT = 16384;

// One ray set of a bounce (the current or the next one).
struct RaySet
{
    SoaBuffer* m_rays = nullptr;
    cmx::Buffer<cl::Hit>* m_hits = nullptr;
    SoaBuffer* m_shadingData = nullptr;
    cmx::Buffer<int>* m_nRays = nullptr;
};

// What every stage of one bounce reads besides its ray sets.
struct BounceContext
{
    Option m_option;  // a copy of the call's options
    s32 m_bounce = 0;
    uint4 m_randParam = uint4{0, 0, 0, 0};
    cmx::Buffer<uint2>* m_randSeeds = nullptr;
    cmx::Buffer<cl::HitNormal>* m_hitNormals = nullptr;
};

class RtGpuPathTraceImpl
{
public:
    OV_DECLARE_ALLOCATOR(RtGpuPathTraceImpl)

    // Every buffer at its initial size on device; logs the device memory in use.
    RtGpuPathTraceImpl(cmx::Device* device, Scene* scene);
    ~RtGpuPathTraceImpl();
    RtGpuPathTraceImpl(const RtGpuPathTraceImpl&) = delete;
    RtGpuPathTraceImpl& operator=(const RtGpuPathTraceImpl&) = delete;

    // Path state for n paths and a frame of frameSize pixels; 0, or 2 when a buffer stays empty.
    // closureBytes: the material system's closure record per path (0 without one).
    int allocatePathState(WorldRTGpu* world, u32 n, int2 frameSize, u32 closureBytes);
    // Grows a structure-of-arrays buffer to n elements (contents dropped); never shrinks.
    static void resizeSoa(SoaBuffer* soa, u32 n);
    // The rays' visibility masks into the work buffer before a cast; false where the scene needs
    // none (every ray sees every visible shape) and the cast takes no masks.
    bool prepareRayCast(WorldRTGpu* world, const RaySet& set, const LaunchSize& launchSize);
    // Advances the tile's random states: count -1 to the next sample, else to sample count + 1.
    void updateRandSeeds(WorldRTGpu* world, int2 xRange, int2 yRange, int count);
    // Render mode 0: one uniform number per live path slot of ray set 0 into the render buffer.
    void launchRandomNumberTest(WorldRTGpu* world, const LaunchSize& launchSize, cmx::Buffer<float4>* renderBuffer);
    // Sample weights of the primary paths into the render buffer and the illumination AOVs.
    void markFirstHit(WorldRTGpu* world, const RaySet& set, const LaunchSize& launchSize,
                      const RenderTileTargets& targets, int2 xRange, int2 yRange);
    // The visualisation modes: the colour of the first hit into the render buffer.
    void visualize(WorldRTGpu* world, const RaySet& set, const LaunchSize& launchSize, cmx::Buffer<float4>* renderBuffer,
                   int2 xRange, int2 yRange, int mode, float4 eyeVec, int2 normalFlip);
    // The geometric AOVs (indices 0 to 13) of the current ray set: opacity on every bounce, the
    // others at depth 0. Records the AOVs' memory; launches nothing without such an AOV, while the
    // background AOV meets the out-of-core texture cache, or when an AOV lives on another device.
    // Positions leave in world space: renderOrigin (the option's) added back.
    void fillAov(MaterialSystemBase* materials, WorldRTGpu* world, const RenderTileTargets& targets, int2 frameSize,
                 const RaySet& set, const LaunchSize& launchSize, const float4& renderOrigin);
    // The ambient-occlusion AOV on the first bounce: one cosine-weighted AO ray per path of set into
    // the ray set aoSet, cast for occluders, its outcome added to the AOV (white when it escapes).
    void aoAovPass(WorldRTGpu* world, const RaySet& set, const RaySet& aoSet, const LaunchSize& launchSize,
                   const RenderTileTargets& targets, const Option& option);
    // The AO rays of set into aoSet (rays, shading records and count), one per path.
    void sampleAoRays(WorldRTGpu* world, const RaySet& set, const RaySet& aoSet, const LaunchSize& launchSize,
                      const Option& option);
    // Adds the outcome of each path's AO ray to the ambient-occlusion AOV.
    void accumulateAo(WorldRTGpu* world, const LaunchSize& launchSize, const RaySet& set, const RaySet& aoSet,
                      const RenderTileTargets& targets);
    // The occluded fractions around the hits of materials with an occlusion radius into
    // m_lightSelectionInfo (x front, y back), "aoraycount" rays per side; aoSet is scratch.
    void sampleAoNodes(WorldRTGpu* world, const RaySet& set, const RaySet& aoSet, const LaunchSize& launchSize,
                       const Option& option);
    // The page-fault loop of the out-of-core texture cache around launch(pass), which sets its
    // kernel's arguments and the cache's and launches over n work items: at most
    // OOC_MAX_PASSES passes, until a pass leaves no page request. With logLimit, reaching the
    // last pass logs an error. Returns the number of passes run.
    static int runPageFaultLoop(WorldRTGpu* world, int n, bool logLimit, const std::function<void(int)>& launch);
    // Shading through the out-of-core cache (the surface closures of set's hits, or with
    // volumeOnly the closures of the media the paths travel in) into m_brdfData, under the
    // page-fault loop. options: the build options of the matching in-core shading. With shadow
    // (options of the emissive variant), the emission at the light points of shadow's rays,
    // recorded in m_workBuffer, becomes the light value of shadow's shading records; reaching the
    // pass limit is then not logged.
    int oocShaderExec(WorldRTGpu* world, const RaySet& set, const LaunchSize& launchSize, const Option& option,
                      const std::string& options, bool volumeOnly, const RaySet* shadow = nullptr);
    // The media along the paths of set (nothing without volumes in the world): the camera's medium
    // for paths at depth 0, the closure of each path's medium, then free flight through it
    // (scattering, transmittance, emission into renderBuffer). n: the tile's pixel count.
    void applyVolumes(MaterialSystemBase* materials, WorldRTGpu* world, int2 xRange, int2 yRange, const RaySet& set,
                      const Option& option, cmx::Buffer<float4>* renderBuffer);
    // The AOV buffers of targets with an index in [first, end), in index order, into out (which
    // holds room for them), and their build defines appended to options; returns their number.
    static int collectAovArgs(const RenderTileTargets& targets, std::string& options, cmx::Buffer<half4>** out,
                              int first, int end);
    // Element i = value for the first n float4 values.
    // Code 4 when n is negative or beyond the buffer.
    void fillFloat4(WorldRTGpu* world, cmx::Buffer<float4>* buffer, float4 value, int n);
    // Every hit below nRays[0] becomes a miss; code 4 when the launch reaches beyond the hits.
    void clearHits(WorldRTGpu* world, cmx::Buffer<cl::Hit>* hits, cmx::Buffer<int>* nRays,
                   const LaunchSize& launchSize);

    // What the primary-ray set-up reads (the path tracer's states, sample counters and parameters,
    // the world's camera and flags) for accumulation buffers of targetResolution pixels with the
    // sub-tile at targetOffset, and what it writes (ray set 0, the path data).
    PrimaryRayInputs primaryRayInputs(WorldRTGpu* world, int2 targetResolution, int2 targetOffset) const;
    PrimaryRayTargets primaryRayTargets() const;

    // Sampler kind 2 (multi-jittered, grid 8) for "cmj" and "sobol", else 0 (plain); rebuilds the
    // seed table for the random-state grid.
    void rebuildSeeds(int kind);

    cmx::Device* m_device;
    Scene* m_scene;
    // Counts (in element 0): of ray sets 0 and 1, and the two that the shadow walks take turns
    // with (walk m_walks counts into 2 + m_walks % 2).
    cmx::Buffer<int>* m_nRays[4] = {};
    u32 m_walks = 0;
    SoaBuffer* m_rays[2] = {};
    cmx::Buffer<cl::Hit>* m_hits[2] = {};
    cmx::Buffer<cl::HitNormal>* m_hitNormals = nullptr;
    // The shadow walk's curve hits: a record per path-state slot where the world has curves.
    cmx::Buffer<cl::HitNormal>* m_shadowHitNormals = nullptr;
    cmx::Buffer<uint2>* m_randSeeds = nullptr;
    int2 m_randStateSize = make_int2(128, 128);
    SoaBuffer* m_shadingData[2] = {};
    cmx::Buffer<cl::BrdfData>* m_brdfData = nullptr;
    cmx::Buffer<float>* m_workBuffer = nullptr;
    cmx::Buffer<char>* m_indexMap = nullptr;
    cmx::Buffer<float2>* m_lightSelectionInfo = nullptr;
    cmx::Buffer<u32>* m_sampleCounter = nullptr;
    SoaBuffer* m_pathData = nullptr;
    cmx::Buffer<float>* m_varianceTmp = nullptr;
    uint4 m_randParam = uint4{0, 0, 0, 0};
    // Build options of the main kernels for the current render call.
    std::string m_kernelOptions;
    // The debug AOV buffers (indices 28 to 31) of the current render call.
    cmx::Buffer<half4>* m_aovArgs[4] = {};
    int m_nAovArgs = 0;

private:
    void release();
    // Build options of the utility kernels: the process-wide options and the world's own.
    static std::string baseOptions(WorldRTGpu* world);
};
}  // namespace Orvell
