#pragma once
// The engine state behind an engine handle: its compute devices, worker pools, systems, render
// contexts and the outside plug-in.

#include <orvell/orvell/Api.h>
#include <orvell/orvell/ParameterTables.h>
#include <orvell/orvell/PluginHolder.h>

#include <orvellcommon/base/memory/Allocator.h>
#include <orvellcommon/math/Array.h>

namespace cmx
{
struct Device;
}

namespace Orvell
{
namespace gm
{
class ShaderNodeBase;
}
class DataBufferManager;
class DefaultTextureSystem;
class MaterialSystemBase;
class Node;
class Observer;
class ProfData;
class RenderContextNode;
class ThreadPool;

// Worker count of the engine's pool, from the hardware thread count, the number of GPU devices, the
// thread limit (0: none) and whether the CPU is used together with GPUs. Never more than 2.
s32 computeWorkerCount(s32 hardwareThreads, s32 gpuCount, u32 threadLimit, bool cpuWithGpus);
// Hardware threads left to the GPU devices' drivers, which the worker count leaves out: 2 when GPUs
// are used, else 0.
s32 computeReservedProcessors(s32 gpuCount);

class ApiImpl
{
public:
    OV_DECLARE_ALLOCATOR(ApiImpl)

    static constexpr s32 MAX_WORKERS = 2;

    // Takes the devices of the list (a null entry stands for the CPU used with GPUs; the list is
    // empty for the CPU alone) and builds the engine state. The device mask is not consulted. When
    // construction fails the devices stay with the caller.
    ApiImpl(u32 deviceMask, const Array<cmx::Device*>& devices, u32 threadLimit);
    // Releases every member; a member whose release fails is reported by raising its code after the
    // others are released.
    ~ApiImpl() noexcept(false);
    ApiImpl(const ApiImpl&) = delete;
    ApiImpl& operator=(const ApiImpl&) = delete;

    // Entry min(index, count - 1) of the device list (possibly the null CPU entry); null for an empty
    // list.
    cmx::Device* getDevice(u64 index) const;
    u64 getNumDevices() const { return m_devices.getSize(); }
    // Number of OpenCL devices (non-null entries).
    u64 getNumGpus() const;

    MaterialSystemBase* getMaterialSystem() const { return m_materialSystem; }
    DefaultTextureSystem* getTextureSystem() const { return m_textureSystem; }
    DataBufferManager* getDataBufferManager() const { return m_dataBufferManager; }
    ThreadPool* getThreadPool() const { return m_threadPool; }
    ThreadPool* getBakeThreadPool() const { return m_bakeThreadPool; }
    ProfData* getProfData() const { return m_profData; }
    RenderContextNode* getRenderContext() const { return m_r; }
    Array<Node*>& getRenderContexts() { return m_renderContexts; }
    const PluginHolder& getPluginHolder() const { return m_plugin; }
    const ParameterTables& getParameterTables() const { return m_tables; }

    // Tells what depends on the object that it changed: shapes, lights, cameras and textures notify
    // their observers with every flag, a grid makes the scene update with its grid flags. Objects of
    // other kinds, and a null object, change nothing.
    void notifyObjectChanged(Node* object, Observer* scene);
    // Ends the creation of a frame buffer or render context: a render context enters this state's
    // list (one reference), any other object is attached to the current render context; then the
    // current scene hears of the object. An object already in the list changes nothing.
    void addToContext(Node* object);
    // A material (or description) changed: with a scene, a volume material marks the scene's
    // volume bits (0x14), then the material system tells its observers.
    void markMaterialDirty(Node* material, Observer* scene);

    Array<cmx::Device*> m_devices;
    // The material system (graph or default, after the process-wide choice), texture system and
    // data-buffer manager.
    MaterialSystemBase* m_materialSystem = nullptr;
    DefaultTextureSystem* m_textureSystem = nullptr;
    DataBufferManager* m_dataBufferManager = nullptr;
    ThreadPool* m_threadPool = nullptr;
    // Made by the first material bake.
    ThreadPool* m_bakeThreadPool = nullptr;
    // Present while profiling (OV_PROFILE); its trace is written when the state goes.
    ProfData* m_profData = nullptr;
    // The current render context; held through m_renderContexts.
    RenderContextNode* m_r = nullptr;
    // Render contexts of this engine, one reference each.
    Array<Node*> m_renderContexts;
    PluginHolder m_plugin;
    // Filled during construction, read-only afterwards.
    ParameterTables m_tables;
    // The zero input shared by the refraction closures (listed by the graph material system).
    gm::ShaderNodeBase* m_zeroRefractionInput = nullptr;

private:
    // Releases every member, in the order of destruction.
    void releaseAll();
};

// The engine's current render context; null without one.
inline RenderContextNode* currentContext(Api* api)
{
    ApiImpl* impl = getImpl(api);
    return impl != nullptr ? impl->getRenderContext() : nullptr;
}
}  // namespace Orvell
