#pragma once
// The explicit connection of the path tracer's bounce loop (next-event estimation): per live
// path a light sample and a shadow ray towards it (with the emission of lights that carry a
// material), the shadow rays' walk through see-through surfaces and media, the BRDF evaluation
// with multiple importance sampling and the accumulation into the render buffer and the
// illumination AOVs. The shadow rays live in the other ray set of the bounce.

#include <orvell/world/worldrtgpu/algorithm/BounceStages.h>

#include <functional>

namespace Orvell
{
class RayCastFuncBase;

// What the explicit stages read besides the bounce buffers.
struct ExplicitParams
{
    std::string m_kernelOptions;                  // the path tracer's main build options
    std::vector<cmx::BufferBase*> m_debugAovs;    // debug AOV buffers of those options (the light sampling's)
    StageAovs m_illumination;                     // illumination AOVs present (indices 15 to 27)
    cmx::BufferBase* m_shadowCatcher = nullptr;   // AOV 11 when present
    cmx::BufferBase* m_workBuffer = nullptr;      // scratch: emissive records, traversal stacks
    // The walk's count of listed shadow rays, zero on entry, and the next walk's, which the walk
    // zeroes (with the continuation's count, buffers.m_next.m_nRays) in its first launch.
    cmx::Buffer<s32>* m_walkCount = nullptr;
    cmx::Buffer<s32>* m_nextWalkCount = nullptr;
    u32 m_lightTypeMask = 255u;                   // light kinds the sampler may pick
    // The ambient-occlusion rays of the current set into the shadow set (ambient-occlusion render mode).
    std::function<void()> m_sampleAo;
    // The emissive shading through the out-of-core texture cache, built with the given options of
    // the in-core emissive kernel (worlds whose textures are out of core).
    std::function<void(const std::string& options)> m_oocEmissive;
};

// Light selection and shadow-ray generation for cast iShadowRay of the bounce; with graph
// materials also the emission of the sampled light points. The shadow set is buffers.m_next.
// In the ambient-occlusion render mode the shadow rays are the paths' ambient-occlusion rays
// (params.m_sampleAo) and no light is selected.
void sampleExplicitLightsStage(WorldRTGpu* world, MaterialSystemBase* materials, LightSamplerBase* sampler,
                               const LaunchSize& launchSize, const BounceBuffers& buffers, const Option* option,
                               const ExplicitParams& params, int iShadowRay);

// The transparency walk of the shadow rays in buffers.m_next ("maxdepth.shadow" passes, each
// casting only the live ones through rayCast's indexed cast; on a world whose textures are out of
// core each extension runs under the texture cache's page-fault loop; where no surface lets
// shadow rays through, no material holds a medium, no shadow catcher is rendered and rayCast has
// an occlusion cast, that one launch instead), then the BRDF evaluation
// and the accumulation of the light samples into buffers.m_renderBuffer. Leaves the counts
// buffers.m_next.m_nRays and params.m_nextWalkCount zero.
void explicitConnectionStage(WorldRTGpu* world, MaterialSystemBase* materials, RayCastFuncBase* rayCast,
                             const LaunchSize& launchSize, const BounceBuffers& buffers, const Option* option,
                             const ExplicitParams& params);
}  // namespace Orvell
