/*
 * Launches three kernels of the sampling program on the device of a WorldRTGpu: hit preparation
 * for misses, the background shader and the ending of paths. Each launch function checks its
 * buffers, fetches its kernel, binds the buffers, then the constants, and launches over the
 * flattened launch size. Arguments are bound by position, so the sequence of bind calls in a
 * function has to mirror the kernel's parameter list, including buffers that exist only under
 * certain build options. The binding and launch helpers hold no state of their own; what they bind
 * accumulates in the launcher passed to them.
 */
#include <orvell/world/worldrtgpu/algorithm/SamplingKernels.h>

#include <cmx/BuiltinKernels.h>
#include <cmx/Device.h>
#include <cmx/KernelRegistry.h>
#include <cmx/Launcher.h>
#include <orvell/world/worldrtgpu/WorldRTGpu.h>
#include <orvellcommon/base/Assert.h>

namespace Orvell
{
namespace
{
const char* const kSamplingProgram = "Orvell/ClKernels/RayTraceWorldGpuKernels_sampling";

// A kernel that cannot be obtained raises code 13 here, so the launch functions hand the result
// straight to a Launcher without testing it. The options have to carry the defines that match the
// buffers the caller binds afterwards.
cmx::Kernel* samplingKernel(cmx::Device* device, const char* name, const std::string& options)
{
    char path[KERNEL_PATH_SIZE];
    getKernelPath(kSamplingProgram, path);
    cmx::Kernel* kernel = device->getKernel(path, name, options.c_str(), clprograms::RayTraceWorldGpuKernels_sampling,
                                            clprograms::RayTraceWorldGpuKernels_samplingCount, nullptr, 0, true);
    OV_ASSERT(kernel != nullptr, "sampling kernel not available", 13);
    return kernel;
}

// Runs first in each launch function because they go on to use the world's device and the set's
// buffers unchecked. It tests the pointers, not the sizes or contents of the buffers.
void checkRaySet(WorldRTGpu* world, const BounceRaySet& set)
{
    OV_ASSERT(world != nullptr && world->getDevice() != nullptr, "world", 14);
    OV_ASSERT(set.m_rays != nullptr && set.m_hits != nullptr && set.m_shadingData != nullptr && set.m_nRays != nullptr,
              "ray set", 14);
}

}  // namespace

void bindBufferList(cmx::Launcher& launcher, const std::vector<cmx::BufferBase*>& buffers)
{
    // An empty list binds nothing and leaves the next argument position unchanged; each further
    // entry moves all later arguments by one.
    for (cmx::BufferBase* b : buffers)
    {
        OV_ASSERT(b != nullptr, "AOV buffer", 14);
        cmx::BufferInfo info;
        info.m_buffer = b;
        launcher.setBuffers(&info, 1);
    }
}

float launchLinear(cmx::Launcher& launcher, const LaunchSize& s)
{
    // The two-dimensional size is flattened: 1920 x 1080 with local size 8 x 8 becomes 2073600
    // work items in groups of 64.
    return launcher.launch1D(s.m_globalX * s.m_globalY, s.m_localX * s.m_localY);
}

void launchProfiled(cmx::Launcher& launcher, WorldRTGpu* world, const LaunchSize& s, const char* name,
                    const char* file, const std::string& options)
{
    // The launch happens whether or not a file is given; a null file only skips the report to the
    // profiler.
    const float ms = launchLinear(launcher, s);
    if (file != nullptr)
        world->profileKernel(name, ms, s.m_globalX, s.m_globalY, s.m_localX, s.m_localY, file, options.c_str());
}

void bindSceneArgs(cmx::Launcher& launcher, WorldRTGpu* world)
{
    cmx::BufferInfo scene[10];
    // The nine scene buffers take positions 0 to 8 and the grid pool position 9. A null scene
    // buffer raises code 14, so the world has to be compiled before a kernel with scene arguments
    // is launched.
    for (int k = 0; k < 9; ++k)
    {
        OV_ASSERT(world->m_sceneBuffers[k] != nullptr, "compiled scene", 14);
        scene[k] = cmx::BufferInfo(world->m_sceneBuffers[k], true);
    }
    scene[9] = cmx::BufferInfo(world->getGridMemory(), true);
    launcher.setBuffers(scene, 10);
}

void bindTextureArgs(cmx::Launcher& launcher, WorldRTGpu* world)
{
    cmx::BufferInfo textures[] = {cmx::BufferInfo(world->getTextureMemory(), true),
                                  cmx::BufferInfo(world->m_textureHeaders, true),
                                  cmx::BufferInfo(world->m_dataBuffers, true),
                                  cmx::BufferInfo(world->m_dataBufferHeaders, true)};
    launcher.setBuffers(textures, 4);
}

IBLSetMatIdx getIblSlots(const WorldRTGpu* world)
{
    // Slots are copied as they stand, including negative ones for lights that are not set.
    IBLSetMatIdx slots;
    slots.m_iblBackground = world->m_backgroundLightIdx;
    slots.m_ibl = world->m_envLightIdx;
    slots.m_iblSpecRefl = world->m_envLightReflIdx;
    slots.m_iblSpecRefr = world->m_envLightRefrIdx;
    slots.m_iblTransp = world->m_envLightTranspIdx;
    return slots;
}

void launchUpdateHitInfoForMiss(WorldRTGpu* world, const LaunchSize& launchSize, const BounceRaySet& set,
                                cmx::Buffer<cl::HitNormal>* hitNormals, cmx::Buffer<char>* pathData)
{
    checkRaySet(world, set);
    OV_ASSERT(hitNormals != nullptr && pathData != nullptr, "path state", 14);
    cmx::Device* device = world->getDevice();
    // Built from the base and device options alone, whereas the other two launches receive their
    // option string from the caller.
    cmx::Launcher launcher(device, samplingKernel(device, "UpdateHitInfoForMissKernel", baseCompileOptions + world->m_deviceOptions));
    bindSceneArgs(launcher, world);
    cmx::BufferInfo buffers[] = {cmx::BufferInfo(set.m_rays, true),         cmx::BufferInfo(set.m_hits, true),
                                 cmx::BufferInfo(set.m_shadingData, true),  cmx::BufferInfo(set.m_nRays, true),
                                 cmx::BufferInfo(hitNormals),               cmx::BufferInfo(world->m_lightHeader, true),
                                 cmx::BufferInfo(world->m_lightData, true), cmx::BufferInfo(pathData, true)};
    // The scene arguments come first, then these eight buffers, and the light slots last as one
    // constant structure.
    launcher.setBuffers(buffers, 8);
    launcher.setConst(getIblSlots(world));
    launchLinear(launcher, launchSize);
}

bool hasBackground(const WorldRTGpu* world)
{
    // Index 0 is a valid light or texture, so the tests are for >= 0 and not for non-zero.
    return world->m_envLightIdx >= 0 || world->m_envLightReflIdx >= 0 || world->m_envLightRefrIdx >= 0 ||
           world->m_envLightTranspIdx >= 0 || world->m_backgroundLightIdx >= 0 || world->m_backgroundTextureIdx >= 0;
}

int2 backgroundResolution(int2 frameSize, int cameraType)
{
    // Integer division drops a remainder. A 1920 x 1080 frame gives 1920 x 540 for camera type 3;
    // 6144 x 1024 gives 1024 x 1024 for type 4, and 12288 x 1024 gives the same for type 5.
    switch (cameraType)
    {
    case 3:
        return make_int2(frameSize.x, frameSize.y / 2);
    case 4:
        return make_int2(frameSize.x / 6, frameSize.y);
    case 5:
        return make_int2(frameSize.x / 12, frameSize.y);
    default:
        return frameSize;
    }
}

void launchBackgroundShader(WorldRTGpu* world, const LaunchSize& launchSize, const BounceRaySet& set,
                            cmx::Buffer<char>* pathData, cmx::Buffer<float2>* lightSelectionInfo,
                            cmx::BufferBase* closures, cmx::Buffer<float4>* renderBuffer, const std::string& options,
                            const std::vector<cmx::BufferBase*>& aovBuffers, const BackgroundParams& params)
{
    checkRaySet(world, set);
    OV_ASSERT(pathData != nullptr && lightSelectionInfo != nullptr && closures != nullptr && renderBuffer != nullptr,
              "path state", 14);
    cmx::Device* device = world->getDevice();
    cmx::Launcher launcher(device, samplingKernel(device, "BackgroundShader", options));
    bindTextureArgs(launcher, world);
    cmx::BufferInfo buffers[] = {cmx::BufferInfo(set.m_rays, true),        cmx::BufferInfo(set.m_hits, true),
                                 cmx::BufferInfo(set.m_shadingData, true), cmx::BufferInfo(pathData, true),
                                 cmx::BufferInfo(set.m_nRays, true),       cmx::BufferInfo(world->m_lightHeader, true),
                                 cmx::BufferInfo(world->m_lightData, true), cmx::BufferInfo(lightSelectionInfo, true)};
    launcher.setBuffers(buffers, 8);
    // The closures come as an untyped BufferBase and go through the list helper; they must stay
    // between the eight buffers above and the render buffer.
    bindBufferList(launcher, {closures});
    cmx::BufferInfo out(renderBuffer);
    launcher.setBuffers(&out, 1);
    // The constants follow directly after the AOV buffers, so the length of this list has to agree
    // with the defines in options; otherwise the constants land at the wrong positions.
    bindBufferList(launcher, aovBuffers);
    launcher.setConst(make_int4(world->m_envLightIdx, world->m_envLightReflIdx, world->m_envLightRefrIdx,
                                world->m_envLightTranspIdx));
    // A separate background light takes precedence over the main environment. With background -1
    // and environment 4 the kernel gets 4; with both at -1 it gets -1.
    launcher.setConst(s32(world->m_backgroundLightIdx != -1 ? world->m_backgroundLightIdx : world->m_envLightIdx));
    launcher.setConst(s32(world->m_backgroundTextureIdx));
    launcher.setConst(backgroundResolution(params.m_frameSize, params.m_cameraType));
    launcher.setConst(params.m_radianceMax);
    // Flags are passed as 32-bit integers because OpenCL does not allow bool as a kernel argument
    // type.
    launcher.setConst(u32(params.m_onlyIndirect ? 1 : 0));
    launcher.setConst(u32(params.m_transparentBackground ? 1 : 0));
    launcher.setConst(params.m_pdfThreshold);
    launchProfiled(launcher, world, launchSize, "BackgroundShader", "RayTraceWorldGpuKernels_sampling.cl", options);
}

int forceKillOf(int renderMode) { return (renderMode == 65535 || renderMode == 257 || renderMode == 258) ? 0 : 1; }

void launchKillRays(WorldRTGpu* world, const LaunchSize& launchSize, const BounceRaySet& set,
                    cmx::Buffer<uint2>* randSeeds, cmx::Buffer<char>* pathData, cmx::Buffer<float4>* renderBuffer,
                    const std::string& options, const std::vector<cmx::BufferBase*>& debugAovs, int forceKill,
                    int maxRecursion)
{
    checkRaySet(world, set);
    OV_ASSERT(randSeeds != nullptr && pathData != nullptr && renderBuffer != nullptr, "path state", 14);
    cmx::Device* device = world->getDevice();
    cmx::Launcher launcher(device, samplingKernel(device, "KillRaysKernel", options));
    cmx::BufferInfo buffers[] = {cmx::BufferInfo(randSeeds),           cmx::BufferInfo(set.m_rays, true),
                                 cmx::BufferInfo(set.m_hits),          cmx::BufferInfo(set.m_shadingData, true),
                                 cmx::BufferInfo(set.m_nRays, true),   cmx::BufferInfo(pathData, true),
                                 cmx::BufferInfo(renderBuffer)};
    launcher.setBuffers(buffers, 7);
    // The debug AOVs sit between the fixed buffers and the two constants, so their number must
    // match the defines in options here too.
    bindBufferList(launcher, debugAovs);
    launcher.setConst(s32(forceKill));
    launcher.setConst(s32(maxRecursion));
    launchLinear(launcher, launchSize);
}
}  // namespace Orvell
