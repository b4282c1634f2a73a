/*
 * Owns the device buffers that carry path state from one kernel launch to the next, and issues a
 * number of the launches that work on them. The constructor creates small buffers, rebuildSeeds
 * makes the random states, and allocatePathState grows the rest to the tile and frame before work
 * starts. A launch then follows one pattern: build the option string, fetch the kernel, bind
 * buffers and constants in the kernel's argument order, launch, and in most cases report the time.
 * Rays, hits and shading data exist twice, so one set can be read while the other is written. The
 * work buffer, the index map and the light-selection buffer are scratch memory shared by several
 * passes, so what one pass leaves there lasts only until the next one uses it.
 */
#include <orvell/world/worldrtgpu/algorithm/RtGpuPathTraceImpl.h>

#include <cmx/BuiltinKernels.h>
#include <cmx/KernelRegistry.h>
#include <cmx/Launcher.h>
#include <orvell/material/MaterialSystemBase.h>
#include <orvell/ooc/FileCacheDevice.h>
#include <orvell/orvell/RayOffsets.h>
#include <orvell/world/worldrtgpu/PathTraceArgs.h>
#include <orvell/scene/Camera.h>
#include <orvell/world/WorldBase.h>
#include <orvell/world/worldrt/RandomNumbers.h>
#include <orvell/world/worldrtgpu/KernelPrograms.h>
#include <orvell/world/worldrtgpu/WorldRTGpu.h>
#include <orvell/world/worldrtgpu/factory/WorldRTGpuFactory.h>
#include <orvell/world/worldrtgpu/funcs/RayCastFuncBase.h>
#include <orvell/world/worldrtgpu/funcs/raycast/CurveRayCastFunc.h>
#include <orvell/world/worldrtgpu/funcs/raycast/FatNodeRayCastFunc.h>
#include <orvellcommon/base/Assert.h>
#include <orvellcommon/base/Log.h>
#include <orvellcommon/base/Profile.h>

#include <algorithm>

namespace Orvell
{
namespace
{
// Program names are turned into paths by getKernelPath when a kernel is requested. The embedded
// source array passed beside a name has to belong to the same program.
const char* const kUtilsProgram = "Orvell/ClKernels/RayTraceWorldGpuKernels_Utils";
const char* const kFirstHitProgram = "Orvell/ClKernels/RayTraceWorldGpuKernels_FirstHit";
const char* const kGbufferProgram = "Orvell/ClKernels/RayTraceWorldGpuKernels_gbuffer";
const char* const kAoProgram = "Orvell/ClKernels/RayTraceWorldGpuKernels_AoSampling";
const char* const kOocShaderProgram = "Orvell/ClKernels/OocShaderExec";
const char* const kMaterialProgram = "Orvell/ClKernels/GraphMaterialSystemKernels";
const char* const kVolumeProgram = "Orvell/ClKernels/RayTraceWorldGpuKernels_Volume";
// The ambient-occlusion AOV.
constexpr int kAovAo = 10;

// The background AOV: its environment lookups cannot go through the out-of-core texture cache.
constexpr int kAovBackground = 12;

// Bytes per element of the three structure-of-arrays layouts.
constexpr u32 kRayBytes = 48;
// Used in this file for the memory report alone: 1000 paths with two sets of shading data are
// listed as 64000 bytes. The figures have to follow the layouts by hand if those change.
constexpr u32 kShadingBytes = 32;
constexpr u32 kPathBytes = 128;

// Resolves the program path and asks the device for the kernel built with these options. The
// option string is part of the request, so callers must finish all defines before calling. A null
// kernel trips the assert here, which is why callers hand the result straight to a launcher.
cmx::Kernel* getPathTraceKernel(cmx::Device* device, const char* program, const char* name, const char* options,
                                const char* const* sources, int count)
{
    char path[KERNEL_PATH_SIZE];
    getKernelPath(program, path);
    cmx::Kernel* kernel = device->getKernel(path, name, options, sources, count, nullptr, 0, true);
    OV_ASSERT(kernel != nullptr, "path-tracer kernel cannot be built", 13);
    return kernel;
}

// Makes room for at least n elements and tells whether that worked. It never shrinks, so a small
// tile after a large one keeps the larger buffer and costs no allocation.
template <typename T>
bool growTo(cmx::Buffer<T>* buffer, u64 n)
{
    if (buffer->getSize() < n)
        buffer->resize(n, false);
    // Size and memory are checked separately because the buffer can report them separately.
    // Callers turn false into result code 2.
    return buffer->getSize() >= n && buffer->hasMemory();
}

// Whether the world's ray-cast function has curves to cast.
bool castsCurves(WorldRTGpu* world)
{
    // The cast gives null both for a world without a ray-cast function and for a function of
    // another type, so either case counts as having no curves.
    const auto* function = dynamic_cast<const FatNodeRayCastFunc*>(world->getRayCastFunc());
    return function != nullptr && function->getCurveFunc() != nullptr && function->getCurveFunc()->getNumCurves() != 0;
}

// The kernel arguments SCENE_ARGS: the nine scene buffers and the grid pool.
void setSceneArgs(cmx::Launcher& launcher, WorldRTGpu* world)
{
    // These ten buffers take the first ten argument places of a kernel that uses them. Successive
    // setBuffers calls on one launcher append, so this has to be the first binding and the order
    // must match the kernel's.
    cmx::BufferInfo scene[10];
    for (int k = 0; k < 9; ++k)
        scene[k] = cmx::BufferInfo(world->m_sceneBuffers[k], true);
    scene[9] = cmx::BufferInfo(world->getGridMemory(), true);
    launcher.setBuffers(scene, 10);
}

// SCENE_ARGS and TEXTURE_ARGS.
void setSceneAndTextureArgs(cmx::Launcher& launcher, WorldRTGpu* world)
{
    // Scene buffers fill places 0 to 9 and the four texture buffers places 10 to 13, so whatever a
    // caller binds next lands at place 14.
    setSceneArgs(launcher, world);
    cmx::BufferInfo textures[] = {cmx::BufferInfo(world->getTextureMemory(), true),
                                  cmx::BufferInfo(world->m_textureHeaders, true),
                                  cmx::BufferInfo(world->m_dataBuffers, true),
                                  cmx::BufferInfo(world->m_dataBufferHeaders, true)};
    launcher.setBuffers(textures, 4);
}

// The element count sits in the low 24 bits of the first header word, and the upper 8 bits are
// masked away: a word of 0x02000400 gives 0x400, or 1024 elements.
u32 soaCount(const SoaBuffer* soa)
{
    return soa->m_header[0] & 0xffffffu;
}
}  // namespace

// Gives the defines shared by the kernels here. The two strings are joined with nothing between
// them, so a separating space has to come from one of them. Callers that add defines of their own
// work on the returned copy.
std::string RtGpuPathTraceImpl::baseOptions(WorldRTGpu* world)
{
    std::string options = baseCompileOptions;
    options += world->m_deviceOptions;
    return options;
}

// Creates the path state at a small starting size so that later code can resize without testing
// for null. The random states are the exception: they stay unset until rebuildSeeds knows the
// sampler kind and the table size.
RtGpuPathTraceImpl::RtGpuPathTraceImpl(cmx::Device* device, Scene* scene) : m_device(device), m_scene(scene)
{
    OV_ASSERT(device != nullptr, "no device", 14);
    try
    {
        // Each counter is a small device buffer of four ints, so kernels can read and write the
        // number of live rays without a round trip to the host.
        for (cmx::Buffer<int>*& counter : m_nRays)
        {
            counter = new cmx::Buffer<int>(device, 4, cmx::BUFFER, cmx::MEMTAG_UNTAGGED);
            // The first walk's count starts at zero; each walk zeroes the next one's.
            counter->clear();
        }
        for (int k = 0; k < 2; ++k)
        {
            // Two sets of rays and hits let a bounce read the current set while it writes the
            // next. Set 0 is the one that primaryRayTargets hands out for camera rays.
            m_rays[k] = createRayDataSoa(device, PATH_STATE_INITIAL_COUNT, cmx::MEMTAG_SYSTEM);
            m_hits[k] = new cmx::Buffer<cl::Hit>(device, PATH_STATE_INITIAL_COUNT, cmx::BUFFER, cmx::MEMTAG_SYSTEM);
        }
        m_hitNormals = new cmx::Buffer<cl::HitNormal>(device, PATH_STATE_INITIAL_COUNT, cmx::BUFFER, cmx::MEMTAG_SYSTEM);
        // One element is enough to have a valid buffer to bind. allocatePathState grows it to the
        // path count when the world casts curves.
        m_shadowHitNormals = new cmx::Buffer<cl::HitNormal>(device, 1, cmx::BUFFER, cmx::MEMTAG_SYSTEM);
        m_sampleCounter = new cmx::Buffer<u32>(device, PATH_STATE_INITIAL_COUNT, cmx::BUFFER, cmx::MEMTAG_SYSTEM);
        // Counters start at zero, as they do after every growth.
        m_sampleCounter->clear();
        m_pathData = createPathDataSoa(device, PATH_STATE_INITIAL_COUNT, cmx::MEMTAG_SYSTEM);
        m_lightSelectionInfo = new cmx::Buffer<float2>(device, PATH_STATE_INITIAL_COUNT, cmx::BUFFER, cmx::MEMTAG_SYSTEM);
        m_workBuffer = new cmx::Buffer<float>(device, PATH_STATE_INITIAL_COUNT, cmx::BUFFER, cmx::MEMTAG_SYSTEM);
        // Declared as bytes but used as 32-bit indices through a view, which is why
        // allocatePathState asks for four elements per path.
        m_indexMap = new cmx::Buffer<char>(device, PATH_STATE_INITIAL_COUNT, cmx::BUFFER, cmx::MEMTAG_SYSTEM);
        for (SoaBuffer*& set : m_shadingData)
            set = createShadingDataSoa(device, PATH_STATE_INITIAL_COUNT, cmx::MEMTAG_SYSTEM);
        m_brdfData = new cmx::Buffer<cl::BrdfData>(device, PATH_STATE_INITIAL_COUNT, cmx::BUFFER, cmx::MEMTAG_SYSTEM);
    }
    catch (...)
    {
        // A destructor does not run for an object whose constructor threw, so the buffers made so
        // far must be freed here. This relies on pointers not reached yet being null.
        release();
        throw;
    }
    Logger::getInstance()->print(LOG_GPU, "GPU Memory Usage (RayTraceWorldInit):\t%3.2fMB\n",
                                 double(device->getUsedMemory()) / 1024.0 / 1024.0);
}

RtGpuPathTraceImpl::~RtGpuPathTraceImpl()
{
    release();
}

// Deletes the owned buffers and nulls the pointers. Deleting null does nothing, so it works on a
// partly built object and can be called twice. The device and the scene are borrowed and stay
// untouched.
void RtGpuPathTraceImpl::release()
{
    for (cmx::Buffer<int>*& counter : m_nRays)
    {
        delete counter;
        counter = nullptr;
    }
    for (int k = 0; k < 2; ++k)
    {
        delete m_rays[k];
        delete m_hits[k];
        delete m_shadingData[k];
        m_rays[k] = nullptr;
        m_hits[k] = nullptr;
        m_shadingData[k] = nullptr;
    }
    delete m_hitNormals;
    delete m_shadowHitNormals;
    delete m_randSeeds;
    delete m_brdfData;
    delete m_workBuffer;
    delete m_indexMap;
    delete m_lightSelectionInfo;
    delete m_sampleCounter;
    delete m_pathData;
    delete m_varianceTmp;
    m_hitNormals = nullptr;
    m_shadowHitNormals = nullptr;
    m_randSeeds = nullptr;
    m_brdfData = nullptr;
    m_workBuffer = nullptr;
    m_indexMap = nullptr;
    m_lightSelectionInfo = nullptr;
    m_sampleCounter = nullptr;
    m_pathData = nullptr;
    m_varianceTmp = nullptr;
}

// The count has to fit the 24 bits that soaCount reads back. A tile of 4096 x 4096 has 16777216
// paths, one more than the limit, and its count would read back as 0, so the assert stops it
// before the resize.
void RtGpuPathTraceImpl::resizeSoa(SoaBuffer* soa, u32 n)
{
    OV_ASSERT(n <= 0xffffffu, "structure-of-arrays buffers hold at most 16777215 elements", 4);
    soa->resize(n);
}

// Sizes the path state for n paths and the sample counter for the whole frame. Returns 0 on
// success and 2 when something could not be allocated. It carries on after a failure so that the
// usage report is still filled in, but nothing may be launched on a nonzero result. closureBytes
// is the closure storage per path that the work buffer must hold.
int RtGpuPathTraceImpl::allocatePathState(WorldRTGpu* world, u32 n, int2 frameSize, u32 closureBytes)
{
    int result = 0;
    // Unlike growTo, this passes every new count on to the buffer, because the header must carry
    // it. Afterwards the memory must exist and the header count must reach n.
    auto soaReady = [&](SoaBuffer* soa) {
        resizeSoa(soa, n);
        if (soa->m_buffer == nullptr || !soa->m_buffer->hasMemory() || soaCount(soa) < n)
            result |= 2;
    };
    for (int k = 0; k < 2; ++k)
    {
        soaReady(m_shadingData[k]);
        soaReady(m_rays[k]);
        if (!growTo(m_hits[k], n))
            result |= 2;
    }
    // This figure, like the others computed from n, states what the paths need. The buffer may be
    // larger, left over from a bigger tile.
    world->setMemoryUsage("m_shadingData", u64(n) * 2 * kShadingBytes);
    world->setMemoryUsage("m_rays", u64(n) * 2 * kRayBytes);
    world->setMemoryUsage("m_hits", u64(n) * 2 * sizeof(cl::Hit));

    // The chain stops at the first buffer that fails and leaves the ones after it at their old
    // size, which the nonzero result covers.
    if (!growTo(m_hitNormals, n) || !growTo(m_brdfData, n) || !growTo(m_lightSelectionInfo, n))
        result |= 2;
    soaReady(m_pathData);
    world->setMemoryUsage("m_hitNormals", u64(n) * sizeof(cl::HitNormal));
    // Shadow rays need hit normals only where curves are cast. Without curves the buffer keeps its
    // current size and no usage is reported for it here.
    if (castsCurves(world))
    {
        if (!growTo(m_shadowHitNormals, n))
            result |= 2;
        world->setMemoryUsage("m_shadowHitNormals", m_shadowHitNormals->getByteSize());
    }
    world->setMemoryUsage("m_brdfData", u64(n) * sizeof(cl::BrdfData));
    world->setMemoryUsage("m_lightSelectionInfo", u64(n) * sizeof(float2));
    world->setMemoryUsage("m_pathData", u64(n) * kPathBytes);

    // The sample counter covers the frame and not the tile, so its size does not depend on n.
    // Negative sides count as 0, and the product is taken in 64 bits: 3840 x 2160 gives 8294400
    // counters.
    const u64 pixels = u64(std::max(frameSize.x, 0)) * u64(std::max(frameSize.y, 0));
    if (m_sampleCounter->getSize() < pixels)
    {
        // Cleared only when it grows. A call with the same or a smaller frame keeps the counts
        // gathered so far, which lets sampling go on across calls.
        m_sampleCounter->resize(pixels, false);
        if (m_sampleCounter->hasMemory())
            m_sampleCounter->clear();
        if (m_sampleCounter->getSize() < pixels || !m_sampleCounter->hasMemory())
            result |= 2;
    }
    world->setMemoryUsage("m_sampleCounter", m_sampleCounter->getByteSize());

    // Stays 0 without a ray-cast function, so the stack term of the work size shrinks to the 4
    // extra bytes per ray.
    u32 stackBytes = 0;
    if (world->getRayCastFunc() != nullptr)
        stackBytes = world->getRayCastFunc()->getStackSizePerRay();
    // Also two float4 per path: the emissive records of the light samples.
    const u64 work = std::max({u64(n), u64(n) * closureBytes / 4 + 4, u64(n) * (stackBytes + 4) / 4 + 4,
                               8 * u64(n) + 4});
    // One buffer serves several uses at different times, so it takes the largest need, counted in
    // floats. With n = 1000, 256 closure bytes and 128 stack bytes the candidates are 1000, 64004,
    // 33004 and 8004, and 64004 wins. The added 4 leaves room for rounding in the divisions.
    if (!growTo(m_workBuffer, work))
        result |= 2;
    world->setMemoryUsage("m_workBuffer", m_workBuffer->getByteSize());
    // Four bytes make one 32-bit index per path: 1000 paths need 4000 elements here.
    if (!growTo(m_indexMap, 4 * u64(n)))
        result |= 2;
    return result;
}

// Writes one value into the first n float4 elements on the device. A view over another buffer
// works too, as prepareRayCast shows, with n counted in elements of the view.
void RtGpuPathTraceImpl::fillFloat4(WorldRTGpu* world, cmx::Buffer<float4>* buffer, float4 value, int n)
{
    // Checked even for n = 0, so a null buffer is refused before the early return.
    OV_ASSERT(buffer != nullptr && n >= 0 && buffer->getSize() >= u64(n), "fill beyond the buffer", 4);
    if (n == 0)
        return;
    const std::string options = baseOptions(world);
    cmx::Launcher launcher(m_device, getPathTraceKernel(m_device, kWorldProgram, "FiiF4Kernel", options.c_str(),
                                                        clprograms::RayTraceWorldGpuKernels,
                                                        clprograms::RayTraceWorldGpuKernelsCount));
    cmx::BufferInfo infos[] = {cmx::BufferInfo(buffer)};
    launcher.setBuffers(infos, 1);
    launcher.setConst(value);
    launcher.setConst(s32(n));
    // The group size comes from the device here, where other launches use a fixed size or the one
    // in their launch size.
    const int group = m_device->streamGroupSize();
    const float ms = launcher.launch1D(n, group);
    world->profileKernel("FiiF4Kernel", ms, n, 1, group, 1, "RayTraceWorldGpuKernels.cl", options.c_str());
}

// Resets the hit records for the rays counted in nRays before a cast writes into them. The count
// must already be final, so this comes after the kernel that generates the rays.
void RtGpuPathTraceImpl::clearHits(WorldRTGpu* world, cmx::Buffer<cl::Hit>* hits, cmx::Buffer<int>* nRays,
                                   const LaunchSize& launchSize)
{
    OV_ASSERT(hits != nullptr && nRays != nullptr && nRays->getSize() != 0, "hits or count", 4);
    // The launch may be larger than the number of live rays, so the buffer is checked against the
    // launch, which is the upper bound known on the host.
    OV_ASSERT(hits->getSize() >= u64(launchSize.m_globalX) * u64(launchSize.m_globalY), "launch beyond the hits", 4);
    const std::string options = baseOptions(world);
    cmx::Launcher launcher(m_device, getPathTraceKernel(m_device, kTwoLevelProgram, "ClearHitKernel", options.c_str(),
                                                        clprograms::RayTraceWorldGpuKernels_RayCastTwoLevel,
                                                        clprograms::RayTraceWorldGpuKernels_RayCastTwoLevelCount));
    cmx::BufferInfo infos[] = {cmx::BufferInfo(hits), cmx::BufferInfo(nRays, true)};
    launcher.setBuffers(infos, 2);
    // The two-dimensional launch size is flattened to one dimension: 1024 x 4 in groups of 64 x 1
    // becomes 4096 items in groups of 64.
    const float ms =
        launcher.launch1D(launchSize.m_globalX * launchSize.m_globalY, launchSize.m_localX * launchSize.m_localY);
    world->profileKernel("ClearHitKernel", ms, launchSize.m_globalX, launchSize.m_globalY, launchSize.m_localX,
                         launchSize.m_localY, "RayTraceWorldGpuKernels_RayCastTwoLevel.cl", options.c_str());
}

// Prepares the per-ray flags in the work buffer and returns whether it did. There are three cases:
// with visibility bits set but no difference between ray kinds it does nothing and returns false;
// with a difference a kernel writes the flags; with no bits set the flags are zeroed. The last two
// return true. The flags must be used before another pass takes the work buffer as scratch.
bool RtGpuPathTraceImpl::prepareRayCast(WorldRTGpu* world, const RaySet& set, const LaunchSize& launchSize)
{
    const int n = launchSize.m_globalX;
    // Where every shape is seen by every kind of ray the mask of any ray gives the same hits.
    if ((world->m_visibilityFlags & 0xffffu) != 0 && !world->m_rayKindVisibility)
        return false;
    // The early return has dealt with worlds that do not tell ray kinds apart, so the flags
    // written here depend on the kind of each ray, which the kernel reads from the path state.
    if ((world->m_visibilityFlags & 0xffffu) != 0)
    {
        const std::string options = baseOptions(world);
        cmx::Launcher launcher(
            m_device, getPathTraceKernel(m_device, kTwoLevelProgram, "SetRayCastFlagsKernel", options.c_str(),
                                         clprograms::RayTraceWorldGpuKernels_RayCastTwoLevel,
                                         clprograms::RayTraceWorldGpuKernels_RayCastTwoLevelCount));
        cmx::BufferInfo infos[] = {cmx::BufferInfo(set.m_rays->m_buffer, true),
                                   cmx::BufferInfo(set.m_shadingData->m_buffer, true),
                                   cmx::BufferInfo(m_pathData->m_buffer, true), cmx::BufferInfo(m_workBuffer),
                                   cmx::BufferInfo(set.m_nRays, true)};
        launcher.setBuffers(infos, 5);
        launcher.launch1D(n * launchSize.m_globalY, launchSize.m_localX * launchSize.m_localY);
        return true;
    }
    // The work buffer is a float buffer; its first (n * 4) / 16 + 1 float4 values are cleared.
    const int count = (n * 4) / 16 + 1;
    // Seen as float4, the buffer has a quarter as many elements, hence the factor 4 in the assert.
    // For n = 1001 the count is 4004 / 16 + 1 = 251, which clears 4016 bytes and covers the 4004
    // needed. The added 1 makes up for the remainder the division drops.
    cmx::BufferView<float4> view(*m_workBuffer);
    OV_ASSERT(m_workBuffer->getSize() >= u64(count) * 4, "work buffer smaller than the live rays", 4);
    fillFloat4(world, &view, make_float4(0.f, 0.f, 0.f, 0.f), count);
    return true;
}

// Advances the random states of the tile in place. rebuildSeeds must have run before. The current
// random parameter and the table size go along, so the kernel can find a pixel's state inside a
// table whose size differs from the tile's.
void RtGpuPathTraceImpl::updateRandSeeds(WorldRTGpu* world, int2 xRange, int2 yRange, int count)
{
    OV_ASSERT(m_randSeeds != nullptr, "no random states", 14);
    const std::string options = baseOptions(world);
    cmx::Launcher launcher(m_device, getPathTraceKernel(m_device, kWorldProgram, "UpdateRandSeedsKernel",
                                                        options.c_str(), clprograms::RayTraceWorldGpuKernels,
                                                        clprograms::RayTraceWorldGpuKernelsCount));
    cmx::BufferInfo infos[] = {cmx::BufferInfo(m_randSeeds)};
    launcher.setBuffers(infos, 1);
    launcher.setConst(m_randParam);
    launcher.setConst(xRange);
    launcher.setConst(yRange);
    launcher.setConst(m_randStateSize);
    launcher.setConst(s32(count));
    // Ranges hold begin in x and end in y, with the end excluded: an x range of 256 to 512
    // launches 256 items across.
    launcher.launch2D(xRange.y - xRange.x, yRange.y - yRange.x, 8, 8);
}

// Draws random numbers through the usual states and puts them out to the render buffer. It writes
// into shading set 0, so it cannot run between stages that still need that set.
void RtGpuPathTraceImpl::launchRandomNumberTest(WorldRTGpu* world, const LaunchSize& launchSize,
                                                cmx::Buffer<float4>* renderBuffer)
{
    const std::string options = baseOptions(world);
    cmx::Launcher launcher(m_device, getPathTraceKernel(m_device, kUtilsProgram, "RandomNumberGeneration1Kernel",
                                                        options.c_str(), clprograms::RayTraceWorldGpuKernels_Utils,
                                                        clprograms::RayTraceWorldGpuKernels_UtilsCount));
    cmx::BufferInfo infos[] = {cmx::BufferInfo(m_randSeeds, true), cmx::BufferInfo(m_shadingData[0]->m_buffer),
                               cmx::BufferInfo(m_nRays[0], true), cmx::BufferInfo(renderBuffer)};
    launcher.setBuffers(infos, 4);
    launcher.setConst(m_randParam);
    launcher.launch1D(launchSize.m_globalX, 64);
}

// Processes the first hits of the paths: reads rays and hits, and updates shading data, path data,
// the render buffer and the illumination AOVs that are present. It needs a finished cast for the
// set.
void RtGpuPathTraceImpl::markFirstHit(WorldRTGpu* world, const RaySet& set, const LaunchSize& launchSize,
                                      const RenderTileTargets& targets, int2 xRange, int2 yRange)
{
    // The illumination AOVs present this call, in index order, and their defines.
    std::string options = baseOptions(world);
    // Sized for the full number of AOVs so that no selection can overrun it, though only the first
    // nAovs entries are filled.
    cmx::Buffer<half4>* present[RenderTileTargets::NUM_AOV_BUFFERS];
    // Takes indices 15 to 27, as the end is excluded. This has to happen before the kernel is
    // requested, because it appends the defines that tell the kernel which AOV arguments to
    // expect.
    const int nAovs = collectAovArgs(targets, options, present, 15, 28);
    cmx::BufferInfo aovs[RenderTileTargets::NUM_AOV_BUFFERS];
    for (int i = 0; i < nAovs; ++i)
        aovs[i] = cmx::BufferInfo(present[i]);
    cmx::Launcher launcher(m_device, getPathTraceKernel(m_device, kFirstHitProgram, "MarkFirstHitKernel",
                                                        options.c_str(), clprograms::RayTraceWorldGpuKernels_FirstHit,
                                                        clprograms::RayTraceWorldGpuKernels_FirstHitCount));
    setSceneAndTextureArgs(launcher, world);
    cmx::BufferInfo io[] = {cmx::BufferInfo(set.m_rays->m_buffer, true), cmx::BufferInfo(set.m_hits, true),
                            cmx::BufferInfo(set.m_nRays, true), cmx::BufferInfo(set.m_shadingData->m_buffer),
                            cmx::BufferInfo(m_pathData->m_buffer), cmx::BufferInfo(targets.m_renderBuffer)};
    launcher.setBuffers(io, 6);
    // The AOVs follow the six fixed buffers. With none present the constants come directly after
    // those six, matching a kernel built without AOV defines.
    if (nAovs > 0)
        launcher.setBuffers(aovs, nAovs);
    launcher.setConst(xRange);
    launcher.setConst(yRange);
    const float ms =
        launcher.launch1D(launchSize.m_globalX * launchSize.m_globalY, launchSize.m_localX * launchSize.m_localY);
    world->profileKernel("MarkFirstHitKernel", ms, launchSize.m_globalX, launchSize.m_globalY, launchSize.m_localX,
                         launchSize.m_localY, "RayTraceWorldGpuKernels_FirstHit.cl", options.c_str());
}

// Packs the AOVs present in [first, end) into out without gaps, appends the matching defines and
// returns how many there are. With only 15 and 17 set in a range from 15 to 28, out gets those two
// in that order, the mask is 0x28000 and the result is 2. Buffers and defines come from the same
// loop, so the kernel's argument list and the bound buffers stay in step.
int RtGpuPathTraceImpl::collectAovArgs(const RenderTileTargets& targets, std::string& options,
                                       cmx::Buffer<half4>** out, int first, int end)
{
    int n = 0;
    u64 mask = 0;
    for (int i = first; i < end; ++i)
        if (targets.m_aov[i] != nullptr)
        {
            out[n++] = targets.m_aov[i];
            // The one is widened to 64 bits first, so the shift stays defined for indices past 31.
            mask |= u64(1) << i;
        }
    WorldRTGpu::appendAovDefines(mask, options);
    return n;
}

// Fills AOVs 0 to 13 from the hits, normals and shading data of a set. It leaves early, writing
// nothing, when an AOV lives on another device, when none in its range is present, or when the
// background AOV meets the out-of-core texture cache. These tests end the pass for all AOVs, not
// just for the one concerned.
void RtGpuPathTraceImpl::fillAov(MaterialSystemBase* materials, WorldRTGpu* world, const RenderTileTargets& targets,
                                 int2 frameSize, const RaySet& set, const LaunchSize& launchSize,
                                 const float4& renderOrigin)
{
    // Set to zero first so that leaving on a foreign buffer does not keep the figure of an earlier
    // call.
    world->setMemoryUsage("m_aov", 0);
    u64 bytes = 0;
    for (cmx::Buffer<half4>* aov : targets.m_aov)
        if (aov != nullptr)
        {
            bytes += 16 * aov->getSize();
            // Looks at the whole AOV array and not just at the range filled below, so one foreign
            // buffer at any index ends the pass.
            if (aov->m_device != m_device)
                return;
        }
    world->setMemoryUsage("m_aov", bytes);

    std::string options = baseOptions(world);
    // Decides two things that must agree: the define that gives the kernel its closure argument,
    // and the binding of the closure buffer further down.
    const bool graph = materials != nullptr && materials->getKind() == MaterialSystemBase::KIND_GRAPH;
    if (graph)
        options += " -D GRAPH_MAT=1";
    cmx::Buffer<half4>* present[RenderTileTargets::NUM_AOV_BUFFERS];
    const int nAovs = collectAovArgs(targets, options, present, 0, 14);
    if (nAovs == 0 || (targets.m_aov[kAovBackground] != nullptr && world->usesOocTextureCache()))
        return;
    cmx::BufferInfo aovs[RenderTileTargets::NUM_AOV_BUFFERS];
    for (int i = 0; i < nAovs; ++i)
        aovs[i] = cmx::BufferInfo(present[i]);
    options += " -D STACK_SIZE=8";
    if (materials != nullptr)
        materials->appendUserTextureOptions(options);

    Camera* camera = world->getCamera();
    OV_ASSERT(camera != nullptr, "the world has no camera", 14);
    // Value-initialized, so fields not assigned below reach the kernel as zero.
    cl::FillAovF4KernelArgs args{};
    args.m_constants.cEyePos = camera->getPositionAtTime(0.f);
    args.m_constants.cEyePos.w = 0.f;
    const float4 view = camera->getViewAtTime(0.f);
    args.m_constants.cEyeVec = normalize3(view);
    args.m_constants.cFbRes = frameSize;
    args.m_constants.cNColors = s32(world->m_colorTable->getSize());
    // An index of -1 means there is no such light. A background light wins over the environment
    // light: with -1 and 3 the result is 3, with 5 and 3 it is 5.
    args.m_constants.cBgIbl = world->m_backgroundLightIdx != -1 ? world->m_backgroundLightIdx : world->m_envLightIdx;
    args.m_constants.cBgTextureIdx = world->m_backgroundTextureIdx;
    args.m_constants.cCameraFar = camera->getFar();
    // The conditional operator binds more loosely than the or, so the whole test selects the
    // value: portals are hidden as soon as there is either a background light or a background
    // texture.
    args.m_constants.cHidePortals = world->m_backgroundLightIdx != -1 || world->m_backgroundTextureIdx != -1 ? 1 : 0;
    args.m_constants.cRenderOrigin = renderOrigin;
    args.m_randParam = m_randParam;

    cmx::Launcher launcher(m_device, getPathTraceKernel(m_device, kGbufferProgram, "FillAOVF4Kernel", options.c_str(),
                                                        clprograms::RayTraceWorldGpuKernels_gbuffer,
                                                        clprograms::RayTraceWorldGpuKernels_gbufferCount));
    setSceneAndTextureArgs(launcher, world);
    cmx::BufferInfo io[] = {cmx::BufferInfo(world->m_lightHeader, true),
                            cmx::BufferInfo(world->m_lightData, true),
                            cmx::BufferInfo(set.m_rays->m_buffer, true),
                            cmx::BufferInfo(set.m_hits, true),
                            cmx::BufferInfo(m_hitNormals, true),
                            cmx::BufferInfo(set.m_nRays, true),
                            cmx::BufferInfo(set.m_shadingData->m_buffer, true),
                            cmx::BufferInfo(m_pathData->m_buffer, true),
                            cmx::BufferInfo(world->m_colorTable, true),
                            cmx::BufferInfo(m_randSeeds, true)};
    launcher.setBuffers(io, 10);
    // The closures come after the ten fixed buffers and before the AOVs. Binding them without the
    // graph define would shift every AOV by one place.
    if (graph)
    {
        cmx::BufferInfo closures[] = {cmx::BufferInfo(m_brdfData, true)};
        launcher.setBuffers(closures, 1);
    }
    launcher.setBuffers(aovs, nAovs);
    launcher.setConst(args);
    const float ms =
        launcher.launch1D(launchSize.m_globalX * launchSize.m_globalY, launchSize.m_localX * launchSize.m_localY);
    world->profileKernel("FillAOVF4Kernel", ms, launchSize.m_globalX, launchSize.m_globalY, launchSize.m_localX,
                         launchSize.m_localY, "RayTraceWorldGpuKernels_gbuffer.cl", options.c_str());
}

// Starts ambient-occlusion rays at the hits of one set and writes them, with their count and
// shading data, into another. The source rays, hits and count are only read, so the path can
// continue from them afterwards.
void RtGpuPathTraceImpl::sampleAoRays(WorldRTGpu* world, const RaySet& set, const RaySet& aoSet,
                                      const LaunchSize& launchSize, const Option& option)
{
    const std::string options = baseOptions(world);
    cmx::Launcher launcher(m_device, getPathTraceKernel(m_device, kAoProgram, "ShadowRayAoSamplingKernel",
                                                        options.c_str(), clprograms::RayTraceWorldGpuKernels_AoSampling,
                                                        clprograms::RayTraceWorldGpuKernels_AoSamplingCount));
    setSceneAndTextureArgs(launcher, world);
    cmx::BufferInfo io[] = {cmx::BufferInfo(set.m_rays->m_buffer, true),  cmx::BufferInfo(set.m_hits, true),
                            cmx::BufferInfo(set.m_shadingData->m_buffer),  cmx::BufferInfo(set.m_nRays, true),
                            cmx::BufferInfo(m_hitNormals, true),           cmx::BufferInfo(m_randSeeds, true),
                            cmx::BufferInfo(aoSet.m_shadingData->m_buffer), cmx::BufferInfo(aoSet.m_rays->m_buffer),
                            cmx::BufferInfo(aoSet.m_nRays)};
    launcher.setBuffers(io, 9);
    // Constants are positional just like buffers, so these five calls must keep their order and
    // their types.
    launcher.setConst(m_randParam);
    launcher.setConst(rayOffsetFloor(option));
    launcher.setConst(s32(1));
    launcher.setConst(option.m_aoRayLength);
    launcher.setConst(option.m_normalFlip);
    const float ms =
        launcher.launch1D(launchSize.m_globalX * launchSize.m_globalY, launchSize.m_localX * launchSize.m_localY);
    world->profileKernel("ShadowRayAoSamplingKernel", ms, launchSize.m_globalX, launchSize.m_globalY,
                         launchSize.m_localX, launchSize.m_localY, "RayTraceWorldGpuKernels_AoSampling.cl",
                         options.c_str());
}

// Adds the outcome of the occlusion rays to the ambient-occlusion AOV. The target is bound without
// a null test, so callers check it first, as aoAovPass does.
void RtGpuPathTraceImpl::accumulateAo(WorldRTGpu* world, const LaunchSize& launchSize, const RaySet& set,
                                      const RaySet& aoSet, const RenderTileTargets& targets)
{
    const std::string options = baseOptions(world);
    cmx::Launcher launcher(m_device, getPathTraceKernel(m_device, kAoProgram, "AoAccumulateKernel", options.c_str(),
                                                        clprograms::RayTraceWorldGpuKernels_AoSampling,
                                                        clprograms::RayTraceWorldGpuKernels_AoSamplingCount));
    cmx::BufferInfo io[] = {cmx::BufferInfo(m_randSeeds, true),          cmx::BufferInfo(set.m_rays->m_buffer, true),
                            cmx::BufferInfo(set.m_hits, true),           cmx::BufferInfo(set.m_shadingData->m_buffer),
                            cmx::BufferInfo(set.m_nRays, true),          cmx::BufferInfo(aoSet.m_rays->m_buffer, true),
                            cmx::BufferInfo(aoSet.m_hits, true),         cmx::BufferInfo(targets.m_aov[kAovAo])};
    launcher.setBuffers(io, 8);
    const float ms =
        launcher.launch1D(launchSize.m_globalX * launchSize.m_globalY, launchSize.m_localX * launchSize.m_localY);
    world->profileKernel("AoAccumulateKernel", ms, launchSize.m_globalX, launchSize.m_globalY, launchSize.m_localX,
                         launchSize.m_localY, "RayTraceWorldGpuKernels_AoSampling.cl", options.c_str());
}

// Runs one ambient-occlusion sample for the AOV in four steps: generate rays, clear their hits,
// cast them as shadow rays, accumulate. Does nothing when the AOV is absent. aoSet is overwritten,
// so it must not hold rays that are still needed.
void RtGpuPathTraceImpl::aoAovPass(WorldRTGpu* world, const RaySet& set, const RaySet& aoSet,
                                   const LaunchSize& launchSize, const RenderTileTargets& targets, const Option& option)
{
    if (targets.m_aov[kAovAo] == nullptr)
        return;
    sampleAoRays(world, set, aoSet, launchSize, option);
    // Must stand between sampling and casting: it reads the ray count that sampling wrote, and the
    // cast then starts from empty hit records.
    clearHits(world, aoSet.m_hits, aoSet.m_nRays, launchSize);
    RayCastFuncBase* function = world->getRayCastFunc();
    OV_ASSERT(function != nullptr, "the world has no ray-cast function", 14);
    RayCastParams params;
    params.m_rayDepth = 0;
    params.m_clipPlane = make_float4(0.f, 0.f, 0.f, 0.f);
    params.m_maxMultiHits = option.m_maxDepthShadow;
    params.m_renderLayerMask = shapeLayerMask(option.m_layer);
    // The traversal stack is the work buffer seen as 32-bit words. allocatePathState sized it from
    // the stack bytes per ray of this function, and the cast destroys whatever was stored there.
    cmx::BufferView<u32> stack(*m_workBuffer);
    params.m_stack = &stack;
    function->castShadowRays(world, aoSet.m_rays->m_buffer, aoSet.m_hits, aoSet.m_nRays, launchSize, params);
    accumulateAo(world, launchSize, set, aoSet, targets);
}

// Computes the occlusion that ambient-occlusion nodes in materials ask for, on both sides of the
// surface. Each round generates rays, casts them and resolves the result into the light-selection
// buffer: a ray count of 4 gives 2 x 4 = 8 rounds. The buffer is borrowed, so any light selection
// in it is lost and the occlusion must be read before lights are selected again.
void RtGpuPathTraceImpl::sampleAoNodes(WorldRTGpu* world, const RaySet& set, const RaySet& aoSet,
                                       const LaunchSize& launchSize, const Option& option)
{
    // Happens ahead of the loops because results build up over the rounds, and because zeros must
    // remain when the ray count is 0 and no round runs.
    m_lightSelectionInfo->clear();
    const std::string options = baseOptions(world);
    RayCastFuncBase* function = world->getRayCastFunc();
    OV_ASSERT(function != nullptr, "the world has no ray-cast function", 14);
    const int global = launchSize.m_globalX * launchSize.m_globalY;
    const int local = launchSize.m_localX * launchSize.m_localY;
    // The byte buffer is viewed as 32-bit indices, one per path. The sampling kernel writes them,
    // and the cast and the resolve use them to lead from a ray back to its path.
    cmx::BufferView<u32> indexMapView(*m_indexMap);
    cmx::Buffer<u32>* indexMap = &indexMapView;
    // A count of 0 takes no sample: the occluded fractions stay zero.
    const int rays = std::max(0, int(option.m_aoRayCount));
    for (int side = 0; side < 2; ++side)
        for (int j = 0; j < rays; ++j)
        {
            // The ray count starts again from zero in each round, so rays of the previous side or
            // sample are not counted a second time.
            aoSet.m_nRays->clear();
            {
                cmx::Launcher launcher(m_device,
                                       getPathTraceKernel(m_device, kAoProgram, "AoNodeSamplingKernel", options.c_str(),
                                                          clprograms::RayTraceWorldGpuKernels_AoSampling,
                                                          clprograms::RayTraceWorldGpuKernels_AoSamplingCount));
                setSceneArgs(launcher, world);
                cmx::BufferInfo io[] = {cmx::BufferInfo(set.m_rays->m_buffer, true), cmx::BufferInfo(set.m_hits, true),
                                        cmx::BufferInfo(set.m_shadingData->m_buffer), cmx::BufferInfo(set.m_nRays, true),
                                        cmx::BufferInfo(m_hitNormals, true),          cmx::BufferInfo(m_randSeeds, true),
                                        cmx::BufferInfo(aoSet.m_rays->m_buffer),      cmx::BufferInfo(aoSet.m_nRays),
                                        cmx::BufferInfo(indexMap)};
                launcher.setBuffers(io, 9);
                launcher.setConst(m_randParam);
                launcher.setConst(rayOffsetFloor(option));
                launcher.setConst(s32(side));
                const float ms = launcher.launch1D(global, local);
                world->profileKernel("AoNodeSamplingKernel", ms, launchSize.m_globalX, launchSize.m_globalY,
                                     launchSize.m_localX, launchSize.m_localY, "RayTraceWorldGpuKernels_AoSampling.cl",
                                     options.c_str());
            }
            {
                ProfScope cast(world->getProfData(), "AoRayCast");
                RayCastParams params;
                params.m_rayDepth = RAY_DEPTH_SHADOW;
                params.m_clipPlane = make_float4(0.f, 0.f, 0.f, 0.f);
                // One hit settles whether the sample is occluded, so no further hits are asked
                // for.
                params.m_maxMultiHits = 1;
                params.m_renderLayerMask = shapeLayerMask(option.m_layer);
                cmx::BufferView<u32> stack(*m_workBuffer);
                cmx::BufferView<s32> rayFlags(*m_workBuffer);
                params.m_stack = &stack;
                function->castRaysIndexed(world, indexMap, aoSet.m_rays->m_buffer, aoSet.m_hits, aoSet.m_nRays,
                                          launchSize, params, &rayFlags);
            }
            cmx::Launcher launcher(m_device, getPathTraceKernel(m_device, kAoProgram, "AoNodeResolveKernel",
                                                                options.c_str(),
                                                                clprograms::RayTraceWorldGpuKernels_AoSampling,
                                                                clprograms::RayTraceWorldGpuKernels_AoSamplingCount));
            setSceneArgs(launcher, world);
            cmx::BufferInfo io[] = {cmx::BufferInfo(aoSet.m_rays->m_buffer, true), cmx::BufferInfo(aoSet.m_hits, true),
                                    cmx::BufferInfo(aoSet.m_nRays, true), cmx::BufferInfo(indexMap, true),
                                    cmx::BufferInfo(m_lightSelectionInfo)};
            // The kernel learns the side, the sample number and the total, so it can weight a
            // sample by the total: with 4 rays j runs from 0 to 3.
            launcher.setBuffers(io, 5);
            launcher.setConst(s32(side));
            launcher.setConst(s32(j));
            launcher.setConst(s32(rays));
            const float ms = launcher.launch1D(global, local);
            world->profileKernel("AoNodeResolveKernel", ms, launchSize.m_globalX, launchSize.m_globalY,
                                 launchSize.m_localX, launchSize.m_localY, "RayTraceWorldGpuKernels_AoSampling.cl",
                                 options.c_str());
        }
}

// Repeats a launch until the texture cache has nothing more to load. A launch records the pages it
// missed, update() brings them in, and the next launch finds them. If the first launch leads to
// 120 loaded pages and the second to none, the result is 2. The launch is told its pass number,
// and at least one pass runs as long as OOC_MAX_PASSES is positive.
int RtGpuPathTraceImpl::runPageFaultLoop(WorldRTGpu* world, int n, bool logLimit,
                                         const std::function<void(int)>& launch)
{
    FileCacheDevice* cache = world->m_oocTextureCacheDevice;
    OV_ASSERT(cache != nullptr, "the world has no out-of-core texture cache", 14);
    int pass = 0;
    while (pass < OOC_MAX_PASSES)
    {
        // Passes the item count on the first pass and 0 on later ones, which lets the cache tell a
        // new job from the repetition of one.
        cache->resetRequests(pass == 0 ? n : 0);
        {
            ProfScope execute(world->getProfData(), "X");
            launch(pass);
        }
        // Counted before the cache is updated, so the result includes the launch that turned out
        // to be the last.
        ++pass;
        int served = 0;
        {
            ProfScope load(world->getProfData(), "L");
            served = cache->update();
        }
        // With nothing loaded, another launch would see the same cache contents, so repeating it
        // gains nothing.
        if (served == 0)
            break;
    }
    if (logLimit && pass == OOC_MAX_PASSES)
        Logger::getInstance()->print(LOG_ERROR, "OOC: max iteration reached\n");
    return pass;
}

// Runs shading with textures paged in on demand, in one of three forms with different argument
// lists: surface shading, volume shading (volumeOnly), and shading for shadow rays when a shadow
// set is given. The options passed in must contain the defines for the chosen form, since this
// function adds only the cache define. Returns the number of passes.
int RtGpuPathTraceImpl::oocShaderExec(WorldRTGpu* world, const RaySet& set, const LaunchSize& launchSize,
                                      const Option& option, const std::string& options, bool volumeOnly,
                                      const RaySet* shadow)
{
    const std::string oocOptions = options + " -D USE_OOC=1";
    // Fetched once outside the loop, because kernel and options stay the same over all passes. The
    // launcher, in contrast, is built anew for every pass and gets its arguments again.
    cmx::Kernel* kernel =
        getPathTraceKernel(m_device, kOocShaderProgram, "OocShaderExecKernel", oocOptions.c_str(),
                           clprograms::OocShaderExec, clprograms::OocShaderExecCount);
    cl::ShaderExecConsts consts{};
    consts.m_randParam = m_randParam;
    consts.m_roughnessCap = option.m_roughnessCap;
    consts.m_cIblLightIdx.m_iblBackground = world->m_backgroundLightIdx;
    consts.m_cIblLightIdx.m_ibl = world->m_envLightIdx;
    consts.m_cIblLightIdx.m_iblSpecRefl = world->m_envLightReflIdx;
    consts.m_cIblLightIdx.m_iblSpecRefr = world->m_envLightRefrIdx;
    consts.m_cIblLightIdx.m_iblTransp = world->m_envLightTranspIdx;
    consts.m_renderOrigin = option.m_renderOrigin;
    // Volume shading runs over the tile's pixels, surface shading over the live rays.
    const int n = launchSize.m_globalX * launchSize.m_globalY;
    // The limit message is switched off for shadow sets. The lambda captures by reference, which
    // is fine because the loop finishes before this function returns.
    return runPageFaultLoop(world, n, shadow == nullptr, [&](int) {
        cmx::Launcher launcher(m_device, kernel);
        setSceneAndTextureArgs(launcher, world);
        // The rays come from the shadow set while shading data and ray count belong to the path
        // set, so results can be tied to the paths that sent the shadow rays.
        if (shadow != nullptr)
        {
            cmx::BufferInfo io[] = {cmx::BufferInfo(shadow->m_rays->m_buffer, true),
                                    cmx::BufferInfo(set.m_shadingData->m_buffer), cmx::BufferInfo(set.m_nRays, true),
                                    cmx::BufferInfo(m_randSeeds, true),           cmx::BufferInfo(m_workBuffer, true),
                                    cmx::BufferInfo(shadow->m_shadingData->m_buffer),
                                    cmx::BufferInfo(m_pathData->m_buffer)};
            launcher.setBuffers(io, 7);
        }
        else
        {
            cmx::BufferInfo rays[] = {cmx::BufferInfo(set.m_rays->m_buffer, true)};
            launcher.setBuffers(rays, 1);
            // Volume shading has no surface, so hits and normals drop out of the list: surface
            // shading binds eight buffers here, volume shading six. The separate small bindings
            // keep the remaining ones in order.
            if (!volumeOnly)
            {
                cmx::BufferInfo hits[] = {cmx::BufferInfo(set.m_hits, true)};
                launcher.setBuffers(hits, 1);
            }
            cmx::BufferInfo io[] = {cmx::BufferInfo(set.m_shadingData->m_buffer), cmx::BufferInfo(set.m_nRays, true)};
            launcher.setBuffers(io, 2);
            if (!volumeOnly)
            {
                cmx::BufferInfo normals[] = {cmx::BufferInfo(m_hitNormals, true)};
                launcher.setBuffers(normals, 1);
            }
            cmx::BufferInfo out[] = {cmx::BufferInfo(m_randSeeds, true), cmx::BufferInfo(m_brdfData),
                                     cmx::BufferInfo(m_pathData->m_buffer)};
            launcher.setBuffers(out, 3);
        }
        // The cache's own arguments sit between the buffers and the constants, so this call cannot
        // move.
        world->m_oocTextureCacheDevice->setKernelArgs(launcher);
        launcher.setConst(consts);
        const float ms = launcher.launch1D(n, 64);
        world->profileKernel("OocShaderExecKernel", ms, n, 1, 64, 1, "OocShaderExec.cl", oocOptions.c_str());
    });
}

// Handles the volumes along the rays in three steps: set up the volume indices of the paths, shade
// the volumes into the closure buffer, then apply them to rays, hits and path state. Returns at
// once for a world without volumes. The caller must have set m_kernelOptions and the AOV arguments
// before, as both are used here.
void RtGpuPathTraceImpl::applyVolumes(MaterialSystemBase* materials, WorldRTGpu* world, int2 xRange, int2 yRange,
                                      const RaySet& set, const Option& option, cmx::Buffer<float4>* renderBuffer)
{
    if (!world->hasVolume())
        return;
    // Covers all pixels of the tile, since the host does not know the live count. The kernels get
    // it from the set's counter buffer.
    const int n = (xRange.y - xRange.x) * (yRange.y - yRange.x);
    // A copy, because the volume defines appended to it must not reach the last launch, which uses
    // m_kernelOptions unchanged.
    std::string volumeOptions = m_kernelOptions;
    if (materials != nullptr)
        materials->appendUserTextureOptions(volumeOptions);
    // The material defines (stack size, node features) as for the surface shading.
    volumeOptions += " " + world->m_kernelOptions + " -D VOLUME_ONLY=1";

    {
        cmx::Launcher launcher(m_device, getPathTraceKernel(m_device, kMaterialProgram, "FillVolumeIdxKernel",
                                                            volumeOptions.c_str(), clprograms::GraphMaterialSystemKernels,
                                                            clprograms::GraphMaterialSystemKernelsCount));
        cmx::BufferInfo io[] = {cmx::BufferInfo(set.m_shadingData->m_buffer, true),
                                cmx::BufferInfo(m_pathData->m_buffer), cmx::BufferInfo(set.m_nRays, true)};
        launcher.setBuffers(io, 3);
        // The conversion turns a material index of -1 into 0xffffffff, the same value as the
        // second component.
        launcher.setConst(uint2{u32(world->m_cameraVolumeMaterialIdx), 0xffffffffu});
        launcher.launch1D(n, 64);
    }

    // Puts the whole tile into the first dimension, the form in which oocShaderExec takes its item
    // count.
    LaunchSize tile;
    tile.m_globalX = n;
    // Both branches shade the same volumes into the same closure buffer. They differ in whether
    // textures are paged in over several passes or are already on the device.
    if (world->usesOocTextureCache())
        oocShaderExec(world, set, tile, option, volumeOptions, true);
    else
    {
        cmx::Launcher launcher(m_device, getPathTraceKernel(m_device, kMaterialProgram, "ShaderExecuteKernel",
                                                            volumeOptions.c_str(), clprograms::GraphMaterialSystemKernels,
                                                            clprograms::GraphMaterialSystemKernelsCount));
        setSceneAndTextureArgs(launcher, world);
        cmx::BufferInfo io[] = {cmx::BufferInfo(set.m_rays->m_buffer, true), cmx::BufferInfo(set.m_hits, true),
                                cmx::BufferInfo(set.m_shadingData->m_buffer), cmx::BufferInfo(set.m_nRays, true),
                                cmx::BufferInfo(m_hitNormals, true),          cmx::BufferInfo(m_lightSelectionInfo, true),
                                cmx::BufferInfo(m_randSeeds, true),           cmx::BufferInfo(m_brdfData),
                                cmx::BufferInfo(m_pathData->m_buffer)};
        launcher.setBuffers(io, 9);
        // The five light indices match those that oocShaderExec sends. A change to one of the two
        // places is needed in the other as well.
        IBLSetMatIdx ibl;
        ibl.m_iblBackground = world->m_backgroundLightIdx;
        ibl.m_ibl = world->m_envLightIdx;
        ibl.m_iblSpecRefl = world->m_envLightReflIdx;
        ibl.m_iblSpecRefr = world->m_envLightRefrIdx;
        ibl.m_iblTransp = world->m_envLightTranspIdx;
        launcher.setConst(option.m_roughnessCap);
        launcher.setConst(m_randParam);
        launcher.setConst(ibl);
        launcher.setConst(option.m_renderOrigin);
        const float ms = launcher.launch1D(n, 64);
        world->profileKernel("ShaderExecuteKernel", ms, n, 1, 64, 1, "GraphMaterialSystemKernels.cl",
                             volumeOptions.c_str());
    }

    // Reads the closures that the shading step wrote, so it has to come last. It may change hits,
    // path data and the random states, and it adds to the render buffer and the AOVs bound below.
    cmx::Launcher launcher(m_device, getPathTraceKernel(m_device, kVolumeProgram, "ApplyVolumeToPathRayKernel",
                                                        m_kernelOptions.c_str(),
                                                        clprograms::RayTraceWorldGpuKernels_Volume,
                                                        clprograms::RayTraceWorldGpuKernels_VolumeCount));
    setSceneArgs(launcher, world);
    cmx::BufferInfo io[] = {cmx::BufferInfo(m_randSeeds),          cmx::BufferInfo(set.m_rays->m_buffer, true),
                            cmx::BufferInfo(set.m_hits),           cmx::BufferInfo(set.m_shadingData->m_buffer),
                            cmx::BufferInfo(m_pathData->m_buffer), cmx::BufferInfo(set.m_nRays, true),
                            cmx::BufferInfo(renderBuffer),         cmx::BufferInfo(m_brdfData, true)};
    launcher.setBuffers(io, 8);
    // The number of buffers bound here must match the defines in m_kernelOptions. With m_nAovArgs
    // at 0 the constants follow the eight fixed buffers directly.
    for (int i = 0; i < m_nAovArgs; ++i)
    {
        cmx::BufferInfo debug[] = {cmx::BufferInfo(m_aovArgs[i])};
        launcher.setBuffers(debug, 1);
    }
    launcher.setConst(m_randParam);
    launcher.setConst(xRange);
    launcher.setConst(yRange);
    const float ms = launcher.launch1D(n, 64);
    world->profileKernel("ApplyVolumeToPathRayKernel", ms, n, 1, 64, 1, "RayTraceWorldGpuKernels_Volume.cl",
                         m_kernelOptions.c_str());
}

// Draws a diagnostic view of the first hits into the render buffer, with mode passed on for the
// kernel to choose the view. The launch size is ignored in favour of the tile ranges.
void RtGpuPathTraceImpl::visualize(WorldRTGpu* world, const RaySet& set, const LaunchSize&,
                                   cmx::Buffer<float4>* renderBuffer, int2 xRange, int2 yRange, int mode,
                                   float4 eyeVec, int2 normalFlip)
{
    const std::string options = baseOptions(world);
    cmx::Launcher launcher(m_device, getPathTraceKernel(m_device, kFirstHitProgram, "VisualizeMaterialyKernel",
                                                        options.c_str(), clprograms::RayTraceWorldGpuKernels_FirstHit,
                                                        clprograms::RayTraceWorldGpuKernels_FirstHitCount));
    setSceneAndTextureArgs(launcher, world);
    cmx::BufferInfo io[] = {cmx::BufferInfo(set.m_rays->m_buffer, true), cmx::BufferInfo(set.m_hits, true),
                            cmx::BufferInfo(m_hitNormals, true),         cmx::BufferInfo(set.m_nRays, true),
                            cmx::BufferInfo(set.m_shadingData->m_buffer), cmx::BufferInfo(m_randSeeds, true),
                            cmx::BufferInfo(renderBuffer),               cmx::BufferInfo(world->m_colorTable, true)};
    launcher.setBuffers(io, 8);
    launcher.setConst(m_randParam);
    launcher.setConst(xRange);
    launcher.setConst(yRange);
    launcher.setConst(s32(mode));
    launcher.setConst(eyeVec);
    launcher.setConst(normalFlip);
    // The table size goes along because the kernel gets the color table as a bare buffer without a
    // length.
    launcher.setConst(s32(world->m_colorTable->getSize()));
    // One item per tile pixel: ranges of 256 by 128 pixels give 32768 items in groups of 64.
    launcher.launch1D((xRange.y - xRange.x) * (yRange.y - yRange.x), 64);
}

// Collects what camera-ray generation reads. The buffers are borrowed and stay owned by this
// object and the world. The random parameter is copied as it stands now, so the struct has to be
// made anew after that changes.
PrimaryRayInputs RtGpuPathTraceImpl::primaryRayInputs(WorldRTGpu* world, int2 targetResolution,
                                                      int2 targetOffset) const
{
    PrimaryRayInputs inputs;
    inputs.m_randSeeds = m_randSeeds;
    inputs.m_camera = world->m_cameraBuffer;
    inputs.m_sampleCounter = m_sampleCounter;
    inputs.m_flagBuffer = world->m_flagBuffer;
    inputs.m_randParam = m_randParam;
    inputs.m_targetResolution = targetResolution;
    inputs.m_targetOffset = targetOffset;
    return inputs;
}

// Camera rays always go to set 0, whichever set later bounces use. The inner buffers are looked up
// at the time of the call, so ask for the targets after allocatePathState and do not keep them
// across a resize.
PrimaryRayTargets RtGpuPathTraceImpl::primaryRayTargets() const
{
    PrimaryRayTargets targets;
    targets.m_rays = m_rays[0]->m_buffer;
    targets.m_shadingData = m_shadingData[0]->m_buffer;
    targets.m_pathData = m_pathData->m_buffer;
    targets.m_nRays = m_nRays[0];
    return targets;
}

// Rebuilds the table of random states for a sampler kind and resets the random parameter, so
// sampling starts over. m_randStateSize must be set before. The table is filled on the host, one
// seed per entry, and then handed to the device.
void RtGpuPathTraceImpl::rebuildSeeds(int kind)
{
    m_randParam = uint4{0, 0, 0, 0};
    if (kind == 2)
        m_randParam.x = 8;
    const u64 w = u64(m_randStateSize.x);
    const u64 h = u64(m_randStateSize.y);
    // Reallocates only when the number of entries changes. A table of 512 x 256 turned into 256 x
    // 512 keeps its memory, and the loop below writes it again in the new row length.
    if (m_randSeeds == nullptr)
        m_randSeeds = new cmx::Buffer<uint2>(m_device, w * h, cmx::BUFFER, cmx::MEMTAG_SYSTEM);
    else if (m_randSeeds->getSize() != w * h)
        m_randSeeds->resize(w * h, false);
    OV_ASSERT(m_randSeeds->hasMemory() && m_randSeeds->getSize() >= w * h, "no device memory for the random states",
              2);
    // Maps the whole table, and the loop below writes every entry, so no seed of the previous
    // sampler kind survives.
    uint2* seeds = m_randSeeds->map(w * h, true);
    OV_ASSERT(seeds != nullptr, "random states could not be mapped", 13);
    // Rows are stored one after another: with a width of 512 the entry for x = 3, y = 2 is 3 + 2 *
    // 512 = 1027.
    for (u64 y = 0; y < h; ++y)
        for (u64 x = 0; x < w; ++x)
            seeds[x + y * w] = makePixelSeed(kind, uint2{u32(x), u32(y)});
    // The pointer is dead from here on. Waiting for the device afterwards makes sure the new
    // states are in place before any kernel reads them.
    m_randSeeds->unmap(seeds);
    m_device->finish();
    m_device->finish();
}
}  // namespace Orvell
