/*
 * Manages the device buffer that holds acceleration data and the setup steps shared by the
 * ray-cast functions. A holder owns its node buffer and clones itself to another device by mapping
 * the bytes into host memory and writing them out again. The free functions pick and create a
 * ray-cast function, check and gather what a build reads, and launch the kernel that fills hit
 * normals once a cast has written its hits.
 */
#include <orvell/world/worldrtgpu/funcs/RayCastFuncBase.h>

#include <cmx/Launcher.h>
#include <orvell/scene/Camera.h>
#include <orvell/world/worldrtgpu/WorldRTGpu.h>
#include <orvell/world/worldrtgpu/factory/WorldRTGpuFactory.h>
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
    // The holder owns whichever buffer the pointer names at this moment, so code that swaps
    // m_nodeBuffer has to delete the old one itself.
    delete m_nodeBuffer;
}

u64 DefaultRayCastAccel::getMemorySize() const
{
    return m_nodeBuffer->getByteSize();
}

RayCastAccelBase* DefaultRayCastAccel::cloneToDevice(cmx::Device* device) const
{
    // The unique_ptr frees the half-made holder if the copy throws; release() then hands ownership
    // to the caller.
    std::unique_ptr<DefaultRayCastAccel> copy(new DefaultRayCastAccel(device));
    copyDeviceBytes(*m_nodeBuffer, copy->m_nodeBuffer, device);
    return copy.release();
}

void DefaultRayCastAccel::copyDeviceBytes(cmx::Buffer<char>& source, cmx::Buffer<char>* dst, cmx::Device* device)
{
    // An empty source returns before any mapping and leaves dst as it was, so cloning a holder
    // without data gives an empty one.
    const u64 n = source.getSize();
    if (n == 0)
        return;
    char* mapped = source.map(n, true);
    // The mapped pointer is read only after the source device has finished its queue.
    cmx::finishDevice(source.m_device);
    OV_ASSERT(mapped != nullptr, "acceleration data could not be mapped", 13);
    try
    {
        dst->resize(n, false);
        OV_ASSERT(dst->hasMemory() && dst->getSize() >= n, "no device memory for the acceleration data", 2);
        dst->write(mapped, n);
        cmx::finishDevice(device);
    }
    catch (...)
    {
        // The source must not stay mapped when the resize or write fails, so it is unmapped here
        // before the exception goes on.
        source.unmap(mapped);
        cmx::finishDevice(source.m_device);
        throw;
    }
    source.unmap(mapped);
    cmx::finishDevice(source.m_device);
}

void RayCastFuncBase::castRaysIndexed(WorldRTGpu*, cmx::Buffer<u32>*, cmx::Buffer<char>*, cmx::Buffer<cl::Hit>*,
                                      cmx::Buffer<s32>*, const LaunchSize&, const RayCastParams&, cmx::Buffer<s32>*)
{
    OV_ASSERT(0, "this ray-cast function has no indexed cast", 0);
}

RayCastBuildInput getRayCastBuildInput(CompileContext* context, CompiledSceneData* sceneData)
{
    OV_ASSERT(context != nullptr && context->m_shapes != nullptr && sceneData != nullptr, "compile context", 14);
    OV_ASSERT(sceneData->m_shapeData.getSize() == context->m_shapes->getSize(), "shape records", 4);
    const float shutter = context->m_camera != nullptr ? context->m_camera->getShutterInterval() : 0.f;
    return RayCastBuildInput{context->m_shapes, sceneData->m_shapeData.begin(), shutter};
}

RayCastFuncKind chooseRayCastFunc(const char* deviceName, s32 accelerationKind)
{
    // The device name is tested before the setting, so a match overrides even
    // ACCELERATION_FATNODE. The search is case-sensitive, and a null name goes straight to the
    // setting.
    if (deviceName != nullptr && std::strstr(deviceName, "Drennick") != nullptr)
        return RAYCAST_FUNC_DEFAULT;
    if (accelerationKind == ACCELERATION_DEFAULT)
        return RAYCAST_FUNC_DEFAULT;
    // ACCELERATION_AUTOMATIC ends here too, as does a value outside the enum.
    return RAYCAST_FUNC_FATNODE;
}

RayCastFuncBase* createRayCastFunc(RayCastFuncKind kind)
{
    if (kind == RAYCAST_FUNC_DEFAULT)
        return new DefaultRayCastFunc();
    return new FatNodeRayCastFunc();
}
void fillHitNormalsOfCast(WorldRTGpu* world, cmx::Kernel* kernel, cmx::Buffer<char>* rays, cmx::Buffer<cl::Hit>* hits,
                          cmx::Buffer<s32>* nRays, cmx::Buffer<cl::HitNormal>* hitNormals, int nThreads,
                          int localSize)
{
    cmx::BufferInfo scene[9];
    for (int k = 0; k < 9; ++k)
    {
        OV_ASSERT(world->m_sceneBuffers[k] != nullptr, "scene buffer", 14);
        scene[k] = cmx::BufferInfo(world->m_sceneBuffers[k], true);
    }
    cmx::Launcher launcher(world->getDevice(), kernel);
    launcher.setBuffers(scene, 9);
    // Buffers bind by position: the nine scene buffers first, then these four in this order, which
    // the kernel's parameter list has to match.
    cmx::BufferInfo io[] = {cmx::BufferInfo(rays, true), cmx::BufferInfo(hits, true), cmx::BufferInfo(nRays, true),
                            cmx::BufferInfo(hitNormals)};
    launcher.setBuffers(io, 4);
    launcher.launch1D(nThreads, localSize);
}
}  // namespace Orvell
