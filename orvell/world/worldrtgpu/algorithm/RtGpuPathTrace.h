#pragma once
// The GPU path tracer: a wavefront path tracer that renders one sample per tile pixel per
// iteration, every stage of a bounce one or a few kernel launches over all live paths, the path
// state in device buffers between launches (RtGpuPathTraceImpl).

#include <orvell/world/worldrtgpu/algorithm/RtGpuAlgorithmBase.h>
#include <orvellcommon/base/memory/Allocator.h>

#include <atomic>

namespace Orvell
{
class LightSamplerBase;
class MaterialSystemBase;
class RayCastFuncBase;
struct BounceContext;
struct RaySet;
class PrimaryRaySetupFuncBase;
class RtGpuPassEnds;
class RtGpuPathTraceImpl;
class Scene;

class RtGpuPathTrace : public RtGpuAlgorithmBase
{
public:
    OV_DECLARE_ALLOCATOR(RtGpuPathTrace)

    // The state block on device, the "cmj" sampler, the camera set-up; the scene's material
    // system when a scene is given.
    RtGpuPathTrace(cmx::Device* device, Scene* scene);
    ~RtGpuPathTrace() override;
    RtGpuPathTrace(const RtGpuPathTrace&) = delete;
    RtGpuPathTrace& operator=(const RtGpuPathTrace&) = delete;

    int render(WorldRTGpu* world, int2 xRange, int2 yRange, int2 frameSize, RenderTileTargets* targets,
               Option* option) override;
    int prepare(WorldRTGpu* world, int2 xRange, int2 yRange, int2 frameSize, const Option* option) override;
    void setFrameCount(int frameCount) override { m_frameCount = frameCount; }
    // Selects the sampler and rebuilds the seed table; the world's kernels are built with or
    // without the multi-jittered define to match at the next prepare or render.
    void setSamplerType(const char* type) override;
    // Not used by the engine: fails (code 5).
    int reserved() override;
    int getNPrimaryRays(WorldRTGpu* world) override;
    // The light sampler rebuilds its tables from the scene at its next use.
    void updateLightSampler() override;
    void resetFrameCount() override { m_frameCount = 0; }

    // The stages of a bounce after the ray cast: shading of the hits (albedo: the targets of the
    // diffuse-albedo AOV on the first bounce, else null), the implicit connection (light the
    // paths reach by themselves), the explicit connection (light sampling with shadow rays) and
    // the sampling of the continuing directions into the next ray set. Without a material system
    // shading, the implicit connection and sampling do nothing; the explicit connection comes
    // with the light-sampling pass.
    virtual void shaderExec(WorldRTGpu* world, LaunchSize* launchSize, RaySet* current, RaySet* next,
                            BounceContext* context, RenderTileTargets* albedo);
    virtual void implicitConnection(WorldRTGpu* world, int2 xRange, int2 yRange, int2 frameSize,
                                    LaunchSize* launchSize, RaySet* current, RenderTileTargets* targets,
                                    BounceContext* context, cmx::Buffer<float4>* renderBuffer);
    // Light selection and shadow-ray generation of shadow-ray cast iShadowRay into the next ray
    // set (the shadow set), with the emission of lights that carry a material.
    void sampleExplicitLights(WorldRTGpu* world, LaunchSize* launchSize, RaySet* current, RaySet* next,
                              BounceContext* context, int iShadowRay);
    virtual void explicitConnection(WorldRTGpu* world, int2 xRange, int2 yRange, int2 frameSize,
                                    RayCastFuncBase* rayCast, LaunchSize* launchSize, RaySet* current, RaySet* next,
                                    RenderTileTargets* targets, BounceContext* context,
                                    cmx::Buffer<float4>* renderBuffer);
    virtual void shaderSample(WorldRTGpu* world, LaunchSize* launchSize, RaySet* current, RaySet* next,
                              BounceContext* context);

    int getFrameCount() const { return m_frameCount; }
    // The passes the running (or the last) render call has queued on the device so far; safe to
    // read from another thread while the call runs.
    s32 getPassesQueued() const { return m_passesQueued.load(std::memory_order_relaxed); }
    // The passes of the last render call that the device had still to run when the call returned.
    s32 getPassesLeftOnDevice() const { return m_passesLeftOnDevice.load(std::memory_order_relaxed); }
    RtGpuPathTraceImpl* getImpl() const { return m_impl; }
    MaterialSystemBase* getMaterialSystem() const { return m_materialSystem; }
    PrimaryRaySetupFuncBase* getPrimaryRaySetupFunc() const { return m_primaryRaySetupFunc; }
    LightSamplerBase* getLightSampler() const { return m_lightSampler; }

private:
    // One sample for every pixel of the tile.
    void renderImpl(WorldRTGpu* world, int2 xRange, int2 yRange, int2 frameSize, const RenderTileTargets& targets,
                    const Option& option);

    RtGpuPathTraceImpl* m_impl = nullptr;
    RtGpuPassEnds* m_passEnds = nullptr;
    PrimaryRaySetupFuncBase* m_primaryRaySetupFunc = nullptr;
    MaterialSystemBase* m_materialSystem = nullptr;
    // Starts uniform; a render call with another kind in its options replaces it.
    LightSamplerBase* m_lightSampler = nullptr;
    s32 m_frameCount = 0;
    std::atomic<s32> m_passesQueued{0};
    std::atomic<s32> m_passesLeftOnDevice{0};
};
}  // namespace Orvell
