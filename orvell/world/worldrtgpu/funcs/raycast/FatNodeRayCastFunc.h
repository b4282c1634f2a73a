#pragma once
// The fat-node ray cast: a two-level hierarchy of 64-byte nodes with a traversal stack per ray in
// the caller's work buffer, and the curve pass. Its build, refit and casts come with the fat-node
// kernels; until then each of them fails with "not implemented" (code 5).

#include <orvell/world/worldrtgpu/funcs/RayCastFuncBase.h>

namespace Orvell
{
class FatNodeRayCastFunc : public RayCastFuncBase
{
public:
    OV_DECLARE_ALLOCATOR(FatNodeRayCastFunc)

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
    // 64 bytes of stack per ray, kept from element nRays on in the caller's work buffer.
    u32 getStackSizePerRay() const override { return 64; }
};
}  // namespace Orvell
