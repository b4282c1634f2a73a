#pragma once
// Host launches of the path tracer's per-bounce kernels around shading and the implicit
// connection (program RayTraceWorldGpuKernels_sampling): the hit preparation of rays that left
// the scene (shading stage), the background and environment seen by those rays and the ending of
// paths by render mode and recursion limit (implicit stage). The callers pass the buffers of the
// bounce; the world supplies the scene, texture and light buffers.

#include <cmx/Buffer.h>
#include <orvell/ClKernels/host/GpuDataKernel.h>
#include <orvell/world/worldrtgpu/PathTraceArgs.h>
#include <orvell/world/worldrtgpu/algorithm/RtGpuAlgorithmBase.h>
#include <orvellcommon/math/Math.h>

#include <string>
#include <vector>

namespace cmx
{
class Launcher;
}  // namespace cmx

namespace Orvell
{
class WorldRTGpu;

// The buffers of the current ray set of a bounce.
struct BounceRaySet
{
    cmx::Buffer<char>* m_rays = nullptr;         // structure of arrays
    cmx::Buffer<cl::Hit>* m_hits = nullptr;
    cmx::Buffer<char>* m_shadingData = nullptr;  // structure of arrays
    cmx::Buffer<s32>* m_nRays = nullptr;         // live rays (element 0)
};

// Binds the world's nine scene buffers and its grid pool (the kernels' SCENE_ARGS).
void bindSceneArgs(cmx::Launcher& launcher, WorldRTGpu* world);
// Binds the world's texture pool, texture headers, data buffers and data-buffer headers (the
// kernels' TEXTURE_ARGS).
void bindTextureArgs(cmx::Launcher& launcher, WorldRTGpu* world);

// Binds each buffer of the list as the next kernel argument, in order (code 14 for a missing one).
void bindBufferList(cmx::Launcher& launcher, const std::vector<cmx::BufferBase*>& buffers);
// Launches one work item per element of the launch size, in groups of its local size; returns the
// launch's time in milliseconds.
float launchLinear(cmx::Launcher& launcher, const LaunchSize& size);
// As launchLinear, reporting the launch to the world's kernel profiler as name from file, built
// with options (not reported without a file).
void launchProfiled(cmx::Launcher& launcher, WorldRTGpu* world, const LaunchSize& size, const char* name,
                    const char* file, const std::string& options);

// The world's image-based-light slots in the order the kernels read them.
IBLSetMatIdx getIblSlots(const WorldRTGpu* world);

// Miss preparation of the shading stage: the hit-normal record of every live ray that left the
// scene gets the material and image coordinates of the environment it sees (material -1 when that
// is no image-based light with a shader); hits on light portals get those of the portal's light.
void launchUpdateHitInfoForMiss(WorldRTGpu* world, const LaunchSize& launchSize, const BounceRaySet& set,
                                cmx::Buffer<cl::HitNormal>* hitNormals, cmx::Buffer<char>* pathData);

// True when the world has an environment (main, a per-ray-type override or a background light) or
// a background image: only then is the background stage launched.
bool hasBackground(const WorldRTGpu* world);
// Resolution the background image is spread over: the frame, with half its height for a
// latitude-longitude stereo camera (3), a sixth of its width for a cube-map camera (4) and a
// twelfth for a stereo cube-map camera (5).
int2 backgroundResolution(int2 frameSize, int cameraType);

// What the background stage adds.
struct BackgroundParams
{
    int2 m_frameSize = make_int2(0, 0);
    int m_cameraType = 0;
    float m_radianceMax = FLT_MAX;      // clamp of contributions after the second surface
    bool m_onlyIndirect = false;        // nothing added at path depths 0 and 1 (render mode 257)
    bool m_transparentBackground = false;
    float m_pdfThreshold = 0.f;         // light samples of a lower density are dropped (weighed as none)
};

// Background stage: adds, for every ray that left the scene, the environment it sees weighed
// against light sampling (or the background image for primary rays). options are the stage's
// build options (with the light-kind and illumination-AOV defines); aovBuffers the illumination
// AOV buffers of those defines, in index order.
void launchBackgroundShader(WorldRTGpu* world, const LaunchSize& launchSize, const BounceRaySet& set,
                            cmx::Buffer<char>* pathData, cmx::Buffer<float2>* lightSelectionInfo,
                            cmx::BufferBase* closures, cmx::Buffer<float4>* renderBuffer, const std::string& options,
                            const std::vector<cmx::BufferBase*>& aovBuffers, const BackgroundParams& params);

// 0 for the render modes that trace full paths (65535, 257, 258), else 1: the other modes end
// every path after its first hit.
int forceKillOf(int renderMode);

// Ends paths: a path deeper than maxRecursion, or past its first hit when forceKill is set, loses
// its hit unless its previous pdf is 1. debugAovs are the debug AOV buffers of options' defines.
void launchKillRays(WorldRTGpu* world, const LaunchSize& launchSize, const BounceRaySet& set,
                    cmx::Buffer<uint2>* randSeeds, cmx::Buffer<char>* pathData, cmx::Buffer<float4>* renderBuffer,
                    const std::string& options, const std::vector<cmx::BufferBase*>& debugAovs, int forceKill,
                    int maxRecursion);
}  // namespace Orvell
