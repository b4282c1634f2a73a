#pragma once
// A ray-cast function that builds nothing and casts nothing: for tests and benchmarks that look at
// what the world and its compile do around the cast.
#include <orvell/world/worldrtgpu/funcs/RayCastFuncBase.h>

namespace Orvell
{
class NullRayCastFunc : public RayCastFuncBase
{
public:
    int build(CompileContext*, WorldRTGpu*, CompiledSceneData*, ThreadPool*, cmx::Device*, RayCastAccelBase**) override
    {
        return 0;
    }
    void update(const Array<ShapeBase*>&, RayCastAccelBase*, float) override {}
    void castRays(WorldRTGpu*, cmx::Buffer<char>*, cmx::Buffer<cl::Hit>*, cmx::Buffer<cl::HitNormal>*,
                  cmx::Buffer<s32>*, const LaunchSize&, const RayCastParams&, cmx::Buffer<s32>*) override
    {
    }
    void castShadowRays(WorldRTGpu*, cmx::Buffer<char>*, cmx::Buffer<cl::Hit>*, cmx::Buffer<s32>*,
                        const LaunchSize&, const RayCastParams&) override
    {
    }
};
}  // namespace Orvell
