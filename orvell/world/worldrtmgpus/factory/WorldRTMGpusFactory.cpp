/*
 * Builds and updates a multi-device world out of one factory and one world per device. create lets
 * the first device's factory build the scene in full, then makes worlds for the other GPUs and
 * fills them through distribute, which copies from the main world's mapped buffers; a null device
 * stands for the CPU, whose factory builds from the scene itself. Devices, factories and device
 * worlds share one index throughout. update follows the same flow for changed data and expects a
 * world that create made.
 */
#include <orvell/world/worldrtmgpus/factory/WorldRTMGpusFactory.h>

#include <orvell/orvell/Api.h>
#include <orvell/world/worldrt/WorldRTEmbreeFactory.h>
#include <orvell/world/worldrtgpu/WorldRTGpu.h>
#include <orvell/world/worldrtgpu/factory/MappedWorldBuffers.h>
#include <orvell/world/worldrtgpu/factory/WorldRTGpuFactory.h>
#include <orvell/world/worldrtmgpus/WorldRTMGpus.h>
#include <orvell/world/worldrtpt/EmbreePathTracer.h>
#include <orvellcommon/base/Assert.h>
#include <orvellcommon/base/Log.h>
#include <orvellcommon/base/Profile.h>

namespace Orvell
{
namespace
{
// Gives up this array's references; clearing it keeps a second call from releasing them again.
void releaseAll(Array<WorldBase*>& worlds)
{
    for (u64 i = 0; i < worlds.getSize(); ++i)
        if (worlds[i] != nullptr)
            worlds[i]->release();
    worlds.clear();
}
}  // namespace

WorldRTMGpusFactory::WorldRTMGpusFactory(const Array<cmx::Device*>& devices)
{
    OV_ASSERT(devices.getSize() != 0 && devices.getSize() <= u64(WorldRTMGpusImpl::MAX_DEVICES),
              "a multi-device factory takes 1 to 32 devices", 4);
    OV_ASSERT(devices[0] != nullptr, "the first device of a multi-device factory must be a GPU", 4);
    for (u64 i = 0; i < devices.getSize(); ++i)
        m_devices.pushBack(devices[i]);
}

WorldRTMGpusFactory::~WorldRTMGpusFactory()
{
    for (u64 i = 0; i < m_factories.getSize(); ++i)
        if (m_factories[i] != nullptr)
            m_factories[i]->release();
}

void WorldRTMGpusFactory::distribute(WorldRTGpu* main, const Array<WorldBase*>& deviceWorlds, Scene* scene,
                                     RenderContextSettings* settings, u32 flags)
{
    ProfScope section(main->getProfData(), "Distribute");
    // Mapped once and shared by all the copies, so it has to outlive the loop. Index 0 is the
    // source itself, and CPU entries are skipped because their own factory builds their data.
    MappedWorldBuffers mapped(main);
    for (u64 i = 1; i < m_devices.getSize(); ++i)
    {
        if (m_devices[i] == nullptr)
            continue;
        auto* factory = dynamic_cast<WorldRTGpuFactory*>(m_factories[i]);
        auto* dst = dynamic_cast<WorldRTGpu*>(deviceWorlds[i]);
        OV_ASSERT(factory != nullptr && dst != nullptr, "dst != nullptr", 4);
        factory->copyDatas(m_devices[i], dst, scene, main, settings, mapped, flags);
    }
}

int WorldRTMGpusFactory::create(Scene* scene, Array<WorldBase*>& worlds, RenderContextSettings* settings)
{
    OV_ASSERT(scene != nullptr && settings != nullptr, "no scene or settings", 4);
    // Set before any factory runs, as each of them is handed these settings.
    settings->m_multiDevice = 1;
    const u64 n = m_devices.getSize();
    for (u64 i = 0; i < m_factories.getSize(); ++i)
        if (m_factories[i] != nullptr)
            m_factories[i]->release();
    // Null slots come first, so that each factory can be stored at its device's index and the
    // destructor copes with a create that stopped halfway.
    m_factories.clear();
    for (u64 i = 0; i < n; ++i)
        m_factories.pushBack(nullptr);

    // One world per device, in device order; released again on failure.
    Array<WorldBase*> deviceWorlds;
    int status = 0;
    try
    {
        auto* mainFactory = new WorldRTGpuFactory(m_devices[0]);
        m_factories[0] = mainFactory;
        Array<WorldBase*> made;
        status = mainFactory->create(scene, made, settings);
        for (u64 k = 0; k < made.getSize(); ++k)
            deviceWorlds.pushBack(made[k]);
        if (status == 0)
        {
            // The first factory must add exactly one world, because the loop appends the others
            // from index 1 on and distribute pairs worlds with devices by index.
            auto* main = dynamic_cast<WorldRTGpu*>(deviceWorlds.getSize() != 0 ? deviceWorlds[0] : nullptr);
            OV_ASSERT(main != nullptr, "worldgpu != nullptr", 4);
            for (u64 i = 1; i < n; ++i)
            {
                if (m_devices[i] != nullptr)
                {
                    auto* factory = new WorldRTGpuFactory(m_devices[i]);
                    m_factories[i] = factory;
                    // Made without the scene; its data arrives in distribute below.
                    WorldRTGpu* world = WorldRTGpuFactory::createWorld(m_devices[i], settings);
                    // Its kernels are built on its own device, with that device's vendor define.
                    world->setVendorDefine(WorldRTGpu::vendorDefine(m_devices[i]));
                    deviceWorlds.pushBack(world);
                }
                else
                {
                    auto* factory = new WorldRTEmbreeFactory(&createEmbreePathTracer);
                    m_factories[i] = factory;
                    Array<WorldBase*> cpu;
                    // A failing CPU build does not stop the loop; the status is looked at after
                    // distribute.
                    status |= factory->create(scene, cpu, settings);
                    OV_ASSERT(cpu.getSize() == 1, "the CPU factory makes one world", 4);
                    deviceWorlds.pushBack(cpu[0]);
                }
            }
            distribute(main, deviceWorlds, scene, settings, GPU_CHANGE_ALL);
        }
    }
    catch (...)
    {
        releaseAll(deviceWorlds);
        throw;
    }
    if (status != 0)
    {
        releaseAll(deviceWorlds);
        return status;
    }

    auto* world = new WorldRTMGpus();
    world->setProfData(settings->m_profileData);
    world->setScene(scene);
    try
    {
        world->setWorlds(deviceWorlds, isSemiStaticLoadBalancing());
    }
    catch (...)
    {
        // Two sets of references may exist here: these are the ones from creation, and deleting
        // world drops those that setWorlds had already taken.
        releaseAll(deviceWorlds);
        delete world;
        throw;
    }
    // The multi-device world holds the only references now.
    releaseAll(deviceWorlds);
    worlds.pushBack(world);
    return 0;
}

int WorldRTMGpusFactory::update(int changeFlags, Scene* scene, Array<WorldBase*>& worlds,
                                RenderContextSettings* settings)
{
    OV_ASSERT(scene != nullptr && settings != nullptr, "no scene or settings", 4);
    OV_ASSERT(worlds.getSize() != 0 && worlds[0] != nullptr && worlds[0]->getKind() == WORLD_MULTI_GPU,
              "no multi-device world", 4);
    auto* world = static_cast<WorldRTMGpus*>(worlds[0]);
    world->setScene(scene);
    const Array<WorldBase*>& deviceWorlds = world->getWorlds();
    OV_ASSERT(deviceWorlds.getSize() == m_factories.getSize() && m_factories.getSize() == m_devices.getSize(),
              "the factory did not make this world", 4);
    // Compares the whole value, so a camera change on its own copies nothing, while camera plus
    // another flag does. WorldRTMGpus::setCamera hands the camera to the device worlds.
    const bool copies = changeFlags != 0 && u32(changeFlags) != GPU_CHANGE_CAMERA;
    int status = 0;
    if (copies)
    {
        ProfScope section(world->getProfData(), "hasChanged(CPU)");
        // CPU worlds are updated before the main one, so they may already hold the new scene when
        // the main compile turns out unfinished; a repeated call with the same flags updates them
        // again.
        for (u64 i = 0; i < deviceWorlds.getSize(); ++i)
            if (deviceWorlds[i]->getDevice() == nullptr)
            {
                Array<WorldBase*> one;
                one.pushBack(deviceWorlds[i]);
                status |= m_factories[i]->update(changeFlags, scene, one, settings);
            }
    }
    int mainStatus = 0;
    {
        ProfScope section(world->getProfData(), "hasChanged(GPU)");
        Array<WorldBase*> one;
        one.pushBack(deviceWorlds[0]);
        mainStatus = m_factories[0]->update(changeFlags, scene, one, settings);
    }
    // An unfinished compile is not copied: the caller keeps the change flags and asks again.
    if (mainStatus == 0 && copies)
    {
        auto* main = dynamic_cast<WorldRTGpu*>(deviceWorlds[0]);
        OV_ASSERT(main != nullptr, "worldgpu != nullptr", 4);
        distribute(main, deviceWorlds, scene, settings, u32(changeFlags));
    }
    // Runs whatever the statuses are, so all device worlds count frames from the same point again.
    for (u64 i = 0; i < deviceWorlds.getSize(); ++i)
        deviceWorlds[i]->resetFrameCount();
    // An aborted compile is returned on its own: mixing in status bits from a CPU world could turn
    // it into a value the caller does not recognise.
    return mainStatus == GPU_COMPILE_ABORTED ? GPU_COMPILE_ABORTED : (status | mainStatus);
}

WorldFactoryBase* makeMultiGpuWorldFactory(const Array<cmx::Device*>& devices)
{
    // The same conditions that the constructor asserts, tested here first so that a bad device
    // list gives a log line and null.
    if (devices.getSize() == 0 || devices[0] == nullptr || devices.getSize() > u64(WorldRTMGpusImpl::MAX_DEVICES))
    {
        Logger::getInstance()->print(LOG_ERROR,
                                     "A multi-device render needs a GPU as its first device and at most 32 devices\n");
        return nullptr;
    }
    return new WorldRTMGpusFactory(devices);
}
}  // namespace Orvell
