#include <orvell/world/worldrtgpu/funcs/RayCastFuncBase.h>

#include <orvell/world/worldrtgpu/funcs/DefaultRayCastFunc.h>
#include <orvell/world/worldrtgpu/funcs/raycast/FatNodeRayCastFunc.h>
#include <orvellcommon/base/Assert.h>

#include <cstring>
#include <memory>

namespace Orvell
{
DefaultRayCastAccel::DefaultRayCastAccel(cmx::Device* device)
    : m_nodeBuffer(new cmx::Buffer<char>(device, 0, cmx::BUFFER, cmx::MEMTAG_BVH))
{
}

DefaultRayCastAccel::~DefaultRayCastAccel()
{
    delete m_nodeBuffer;
}

u64 DefaultRayCastAccel::getMemorySize() const
{
    return m_nodeBuffer->getByteSize();
}

RayCastAccelBase* DefaultRayCastAccel::cloneToDevice(cmx::Device* device) const
{
    std::unique_ptr<DefaultRayCastAccel> copy(new DefaultRayCastAccel(device));
    const u64 n = m_nodeBuffer->getSize();
    if (n == 0)
        return copy.release();
    cmx::Buffer<char>* source = m_nodeBuffer;
    char* mapped = source->map(n, true);
    cmx::finishDevice(source->m_device);
    OV_ASSERT(mapped != nullptr, "acceleration data could not be mapped", 13);
    try
    {
        copy->m_nodeBuffer->resize(n, false);
        OV_ASSERT(copy->m_nodeBuffer->hasMemory() && copy->m_nodeBuffer->getSize() >= n,
                  "no device memory for the acceleration data", 2);
        copy->m_nodeBuffer->write(mapped, n);
        cmx::finishDevice(device);
    }
    catch (...)
    {
        source->unmap(mapped);
        cmx::finishDevice(source->m_device);
        throw;
    }
    source->unmap(mapped);
    cmx::finishDevice(source->m_device);
    return copy.release();
}

void RayCastFuncBase::castRaysIndexed(WorldRTGpu*, cmx::Buffer<u32>*, cmx::Buffer<char>*, cmx::Buffer<cl::Hit>*,
                                      cmx::Buffer<s32>*, const LaunchSize&, const RayCastParams&, cmx::Buffer<s32>*)
{
    OV_ASSERT(0, "this ray-cast function has no indexed cast", 0);
}

RayCastFuncKind chooseRayCastFunc(const char* deviceName, s32 accelerationKind)
{
    if (deviceName != nullptr && std::strstr(deviceName, "Drennick") != nullptr)
        return RAYCAST_FUNC_DEFAULT;
    if (accelerationKind == ACCELERATION_DEFAULT)
        return RAYCAST_FUNC_DEFAULT;
    return RAYCAST_FUNC_FATNODE;
}

RayCastFuncBase* createRayCastFunc(RayCastFuncKind kind)
{
    if (kind == RAYCAST_FUNC_DEFAULT)
        return new DefaultRayCastFunc();
    return new FatNodeRayCastFunc();
}

// ---------------------------------------------------------------------------------------------
// The casts themselves come with the kernels of each function.

namespace
{
[[noreturn]] void notBuiltYet(const char* what)
{
    assertFailed(__FILE__, __LINE__, "not implemented", what, 5);
}
}  // namespace

#define OV_RAYCAST_SLOTS(Class)                                                                                  \
    int Class::build(CompileContext*, WorldRTGpu*, CompiledSceneData*, ThreadPool*, cmx::Device*,              \
                     RayCastAccelBase**)                                                                        \
    {                                                                                                           \
        notBuiltYet(#Class "::build");                                                                          \
    }                                                                                                           \
    void Class::update(const Array<ShapeBase*>&, RayCastAccelBase*, float) { notBuiltYet(#Class "::update"); } \
    void Class::castRays(WorldRTGpu*, cmx::Buffer<char>*, cmx::Buffer<cl::Hit>*, cmx::Buffer<cl::HitNormal>*,   \
                         cmx::Buffer<s32>*, const LaunchSize&, const RayCastParams&, cmx::Buffer<s32>*)         \
    {                                                                                                           \
        notBuiltYet(#Class "::castRays");                                                                       \
    }                                                                                                           \
    void Class::castRaysIndexed(WorldRTGpu*, cmx::Buffer<u32>*, cmx::Buffer<char>*, cmx::Buffer<cl::Hit>*,      \
                                cmx::Buffer<s32>*, const LaunchSize&, const RayCastParams&, cmx::Buffer<s32>*)  \
    {                                                                                                           \
        notBuiltYet(#Class "::castRaysIndexed");                                                                \
    }                                                                                                           \
    void Class::castShadowRays(WorldRTGpu*, cmx::Buffer<char>*, cmx::Buffer<cl::Hit>*, cmx::Buffer<s32>*,       \
                               const LaunchSize&, const RayCastParams&)                                         \
    {                                                                                                           \
        notBuiltYet(#Class "::castShadowRays");                                                                 \
    }

OV_RAYCAST_SLOTS(DefaultRayCastFunc)
OV_RAYCAST_SLOTS(FatNodeRayCastFunc)
#undef OV_RAYCAST_SLOTS
}  // namespace Orvell
