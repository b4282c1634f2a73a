#pragma once
// The two-level ray cast over in-place BVH nodes: one lower tree per shape, an upper tree over the
// shapes. Its build, refit and casts come with the two-level cast kernels; until then each of
// them fails with "not implemented" (code 5).

#include <orvell/world/worldrtgpu/funcs/RayCastFuncBase.h>

namespace Orvell
{
class DefaultRayCastFunc : public RayCastFuncBase
{
public:
    OV_DECLARE_ALLOCATOR(DefaultRayCastFunc)

    int build(CompileContext* context, WorldRTGpu* world, CompiledSceneData* sceneData, ThreadPool* threadPool,
              cmx::Device* device, RayCastAccelBase** accelSlot) override;
    void update(const Array<ShapeBase*>& shapes, RayCastAccelBase* accel, float shutterInterval) override;
    void castRays(WorldRTGpu* world, cmx::Buffer<char>* rays, cmx::Buffer<cl::Hit>* hits,
                  cmx::Buffer<cl::HitNormal>* hitNormals, cmx::Buffer<s32>* nRays, const LaunchSize& launchSize,
                  const RayCastParams& params, cmx::Buffer<s32>* rayFlags) override;
    void castRaysIndexed(WorldRTGpu* world, cmx::Buffer<u32>* idxMap, cmx::Buffer<char>* rays,
                         cmx::Buffer<cl::Hit>* hits, cmx::Buffer<s32>* nRays, const LaunchSize& launchSize,
                         const RayCastParams& params, cmx::Buffer<s32>* rayFlags) override;
    void castShadowRays(WorldRTGpu* world, cmx::Buffer<char>* rays, cmx::Buffer<cl::Hit>* hits,
                        cmx::Buffer<s32>* nRays, const LaunchSize& launchSize, const RayCastParams& params) override;
};
}  // namespace Orvell
