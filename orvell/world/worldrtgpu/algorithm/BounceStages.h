#pragma once
// Three stages of the path tracer's bounce loop, each a sequence of kernel launches over the
// current ray set: shading (every hit becomes a closure record, depth limits end paths), the
// implicit connection (light and environment found by hitting them, weighed against light
// sampling; paths ended by render mode and recursion) and direction sampling (surviving paths
// continue into the next ray set). The path tracer's loop calls them with the buffers of its path
// state; the world supplies the scene.

#include <orvell/world/worldrtgpu/algorithm/LightSamplers.h>
#include <orvell/world/worldrtgpu/algorithm/SamplingKernels.h>

#include <functional>
#include <string>
#include <vector>

namespace Orvell
{
class LightSamplerBase;

// Kernel selectors of the material system's buildKernels.
inline constexpr s32 kShaderExecute = 0;
inline constexpr s32 kBrdfEval = 1;
inline constexpr s32 kBrdfSample = 2;
inline constexpr s32 kImplicitConnection = 3;
inline constexpr s32 kPrepareImplicit = 4;
// The preparation and the implicit connection in one kernel (graph materials only).
inline constexpr s32 kPrepareAndConnectImplicit = 5;
// The ambient-occlusion render mode.
inline constexpr int kModeAo = 0x10000;
class MaterialSystemBase;
struct Option;

// The path state a stage works on.
struct BounceBuffers
{
    BounceRaySet m_current;
    BounceRaySet m_next;  // filled by direction sampling
    cmx::Buffer<cl::HitNormal>* m_hitNormals = nullptr;
    // The hit normals of the shadow walk's curve hits (a slot per shadow ray where the world has
    // curves, else one record that nothing reads).
    cmx::Buffer<cl::HitNormal>* m_shadowHitNormals = nullptr;
    cmx::Buffer<char>* m_pathData = nullptr;
    cmx::Buffer<uint2>* m_randSeeds = nullptr;
    cmx::BufferBase* m_closures = nullptr;  // one closure record per slot
    cmx::Buffer<float2>* m_lightSelectionInfo = nullptr;
    cmx::Buffer<float4>* m_renderBuffer = nullptr;
    cmx::BufferBase* m_indexMap = nullptr;  // next slot -> source slot (ints)
    uint4 m_randParam = {};
};

// Extra kernel arguments with the defines that ask for them.
struct StageAovs
{
    std::string m_defines;
    std::vector<cmx::BufferBase*> m_buffers;
};

// What the light samplers read: the current ray set and path state of the buffers, and the
// world's light buffers.
LightSamplingArgs lightSamplingArgs(cmx::Device* device, const BounceBuffers& buffers);
LightBufferArgs lightBufferArgs(WorldRTGpu* world);

// " -D LT<i>" for every set bit i of mask, appended to options.
void appendLightTypeDefines(std::string& options, u32 mask);
// " -D BRDF<i>" for every set bit i of mask, appended to options.
void appendBrdfDefines(std::string& options, u32 mask);

// Shading: the ambient-occlusion node pass, miss preparation, the material system's shading kernel
// with kernelOptions and the world's material options, then the depth limits (graph material
// system only). albedo, when given, receives the diffuse albedo of the hits. When the world's
// materials have ambient-occlusion nodes, aoNodes runs first and leaves each path's occluded
// fractions in the light-selection buffer (refused without it, 14). When the world's textures are
// out of core, oocShade runs the graph system's shading through the texture cache in place of the
// in-core kernel, with the options the in-core kernel would be built with (refused without it).
// The shading kernel is reported to the world's kernel profiler, as are the launches of the
// implicit connection and the continuation sampling below.
void shaderExecStage(WorldRTGpu* world, MaterialSystemBase* materials, const LaunchSize& launchSize,
                     const BounceBuffers& buffers, const std::string& kernelOptions, const Option* option,
                     cmx::BufferBase* albedo,
                     const std::function<void(const std::string& options)>& oocShade = nullptr,
                     const std::function<void()>& aoNodes = nullptr);

// Implicit connection: selection of the light each path found, its probability from the light
// sampler, the background (spread over frameSize), emitter hits and the ending of paths.
// illumination: the illumination AOVs present; debug: the debug AOVs of kernelOptions. The world's
// environment slot must lie inside its light header (code 4). bounce: the bounce of the wave (the
// depth of each of its paths), -1 when not known; a wave within the recursion limit has no path
// for the limit to end, so without a render mode that ends paths and without debug AOVs the
// ending is not launched.
void implicitConnectionStage(WorldRTGpu* world, MaterialSystemBase* materials, LightSamplerBase* sampler,
                             const LaunchSize& launchSize, const BounceBuffers& buffers,
                             const std::string& kernelOptions, const Option* option, int2 frameSize,
                             const StageAovs& illumination, const std::vector<cmx::BufferBase*>& debug,
                             int bounce = -1);

// Direction sampling: every path that continues is appended to the next ray set (whose counter the
// caller cleared).
void shaderSampleStage(WorldRTGpu* world, MaterialSystemBase* materials, const LaunchSize& launchSize,
                       const BounceBuffers& buffers, const std::string& kernelOptions, const Option* option);
}  // namespace Orvell
