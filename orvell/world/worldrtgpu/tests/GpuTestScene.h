#pragma once
// A scene with a graph material system on a small thread pool, and its compile into one GPU world
// on a device: the set-up of the path-tracer stage tests and benchmarks. Objects handed to hold
// are released after the scene.
#include <orvell/light/SkyLight.h>
#include <orvell/material/graphmaterialsystem/GraphMaterialSystem.h>
#include <orvell/scene/Scene.h>
#include <orvell/world/worldrt/tests/WorldTestScene.h>
#include <orvell/world/worldrtgpu/WorldRTGpu.h>
#include <orvell/world/worldrtgpu/factory/WorldRTGpuFactory.h>
#include <orvell/world/worldrtgpu/funcs/RayCastFuncBase.h>
#include <orvellcommon/base/thread/ThreadPool.h>

#include <vector>

namespace Orvell
{
namespace pstest
{
struct GpuTestScene
{
    GpuTestScene() : pool(new ThreadPool(2, 0)), scene(new Scene()), materials(new GraphMaterialSystem())
    {
        scene->setThreadPool(pool);
        scene->setMaterialSystem(materials, &worldtest::kMaterialOps);
    }
    ~GpuTestScene()
    {
        if (world != nullptr)
            world->release();
        if (factory != nullptr)
            factory->release();
        scene->setEnvironmentLight(nullptr, -1);
        scene->setEnvironmentLight(nullptr, Scene::LOBE_REFLECT);
        scene->setMaterialSystem(nullptr);
        scene->release();
        for (ReferencedObject* o : owned)
            o->release();
        materials->release();
        pool->release();
    }
    GpuTestScene(const GpuTestScene&) = delete;
    GpuTestScene& operator=(const GpuTestScene&) = delete;

    // Keeps object until the end (attached to the scene when asked).
    template <class T>
    T* hold(T* object, bool attach)
    {
        if (attach)
            scene->attach(object);
        owned.push_back(object);
        return object;
    }
    // A sky in the environment slot of the lobe (-1: the main environment).
    SkyLight* sky(s32 lobe)
    {
        auto* l = hold(new SkyLight(), false);
        scene->setEnvironmentLight(l, lobe);
        return l;
    }
    // Compiles everything into the world on device, made on first use; the world casts with cast
    // when given, else with its own function. The creator's reference to cast passes to the call
    // (the world holds it; a world made before keeps its function). The compile's status.
    int compile(cmx::Device* device, RayCastFuncBase* cast = nullptr)
    {
        if (world == nullptr)
        {
            factory = new WorldRTGpuFactory(device);
            world = WorldRTGpuFactory::createWorld(device, &settings);
            if (cast != nullptr)
                world->setRayCastFunc(cast);
            worlds.pushBack(world);
        }
        if (cast != nullptr)
            cast->release();
        return factory->update(int(GPU_CHANGE_ALL), scene, worlds, &settings);
    }

    ThreadPool* pool;
    Scene* scene;
    GraphMaterialSystem* materials;
    std::vector<ReferencedObject*> owned;
    WorldRTGpuFactory* factory = nullptr;
    WorldRTGpu* world = nullptr;
    Array<WorldBase*> worlds;
    RenderContextSettings settings;
};
}  // namespace pstest
}  // namespace Orvell
