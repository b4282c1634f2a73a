#include <orvell/orvell/ApiImpl.h>

#include <orvell/orvell/CallGuard.h>
#include <orvell/orvell/ProcessState.h>

#include <cmx/Device.h>
#include <orvell/io/meshio/MeshIo.h>
#include <orvell/io/meshio/obj/ObjIoFunc.h>
#include <orvell/light/EnvLightBase.h>
#include <orvell/material/defaultmaterialsystem/DefaultMaterialSystem.h>
#include <orvell/material/graphmaterialsystem/GraphMaterialSystem.h>
#include <orvell/scene/DataBuffer.h>
#include <orvell/texture/TextureSystem.h>
#include <orvellcommon/base/Log.h>
#include <orvellcommon/base/Node.h>
#include <orvellcommon/base/PathManager.h>
#include <orvellcommon/base/Profile.h>
#include <orvellcommon/base/thread/ThreadPool.h>
#include <orvellcommon/io/imageio/ImageIo.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>

namespace Orvell
{
namespace
{
// Engines are created and destroyed on any thread: one start-up runs at a time, and no start-up
// runs while another engine gives its references back.
std::mutex g_startupMutex;
std::atomic<bool> g_openClAvailable{false};
bool g_processStarted = false;
std::atomic<bool> g_logDirectoryChosen{false};
std::atomic<bool> g_environmentApplied{false};
std::atomic<StartupHook> g_startupHook{nullptr};
}  // namespace

namespace detail
{
bool isOpenClAvailable()
{
    return g_openClAvailable;
}

bool isLogDirectoryChosen()
{
    return g_logDirectoryChosen;
}

void setLogDirectoryChosen()
{
    g_logDirectoryChosen = true;
}
}  // namespace detail

void setStartupHook(StartupHook hook)
{
    g_startupHook.store(hook);
}

bool isEnvironmentApplied()
{
    return g_environmentApplied.load();
}

void setEnvironmentApplied(bool applied)
{
    g_environmentApplied.store(applied);
}

void initialize()
{
    std::lock_guard<std::mutex> lock(g_startupMutex);
    // Each start-up may follow a client's choice of log directory; only the first one of the process
    // sets the default, so no later engine empties or moves the log.
    if (!g_logDirectoryChosen)
    {
        Logger::getInstance()->setLogDir("./cache/");
        g_logDirectoryChosen = true;
    }
    if (!g_processStarted)
    {
        setDriverEnvironment();
        applyEnvironmentSettings(true, nullptr, nullptr);
        g_processStarted = true;
    }
    // References given back by destroy(): the OpenCL binding (taken even when it fails), the image
    // reader registry, the mesh reader registry and the search paths.
    g_openClAvailable = cmx::initializeDeviceType(cmx::TYPE_CL);
    ImageIo::acquireInstance();
    MeshIo* meshes = MeshIo::acquireInstance();
    PathManager::acquire()->addPath("../Resources/Textures/");
    // The registry keeps its own reference to the OBJ reader; entries are appended, never replaced.
    ObjIoFunc* obj = new ObjIoFunc();
    meshes->registerFunc(".obj", obj);
    obj->release();
    // Lights reach textures and environment radiance through these services.
    installEnvironmentLightServices();
    if (const StartupHook hook = g_startupHook.load())
        hook();
}

void releaseRegistries()
{
    std::lock_guard<std::mutex> lock(g_startupMutex);
    ImageIo::releaseInstance();
    MeshIo::releaseInstance();
    PathManager::releaseInstance();
}

void detail::releaseStartup()
{
    releaseRegistries();
    cmx::quitDeviceType(cmx::TYPE_CL);
}

void destroy(Api* api)
{
    callGuarded([&] {
        if (api == nullptr)
            return;
        releaseRegistries();
        // The OpenCL binding goes after the devices, also when their release fails.
        struct BindingRelease
        {
            ~BindingRelease() { cmx::quitDeviceType(cmx::TYPE_CL); }
        } binding;
        delete api;
    });
}

Api::~Api() noexcept(false)
{
    ApiImpl* impl = std::exchange(m_impl, nullptr);
    g_environmentApplied = false;
    delete impl;
}

ApiImpl* getImpl(Api* api)
{
    return api != nullptr ? api->m_impl : nullptr;
}

MaterialSystemBase* createGraphMaterialSystem(ApiImpl* /*impl*/)
{
    return new GraphMaterialSystem();
}

MaterialSystemBase* createDefaultMaterialSystem(ApiImpl* /*impl*/)
{
    return new DefaultMaterialSystem();
}

s32 computeReservedProcessors(s32 gpuCount)
{
    return gpuCount > 0 ? 2 : 0;
}

s32 computeWorkerCount(s32 hardwareThreads, s32 gpuCount, u32 threadLimit, bool cpuWithGpus)
{
    s64 n = s64(hardwareThreads) - computeReservedProcessors(gpuCount);
    if (threadLimit > 0)
        n = std::min<s64>(n, s64(threadLimit));
    n = std::max<s64>(n, gpuCount);
    if (cpuWithGpus)
        n = std::max<s64>(n, 2);
    return s32(std::min<s64>(n, ApiImpl::MAX_WORKERS));
}

ApiImpl::ApiImpl(u32 /*deviceMask*/, const Array<cmx::Device*>& devices, u32 threadLimit)
{
    m_devices.resize(devices.getSize());
    s32 gpuCount = 0;
    bool cpuWithGpus = false;
    for (u64 i = 0; i < devices.getSize(); ++i)
    {
        m_devices[i] = devices[i];
        if (devices[i] != nullptr)
            ++gpuCount;
        else
            cpuWithGpus = true;
    }
    // The devices belong to this state once it is built; a construction that fails leaves them to
    // the caller.
    try
    {
        // The CPU path renders with the graph material system.
        if (devices.getSize() == 0)
            setOption("materialsystem", "graph");
        m_materialSystem = getMaterialSystemCreator()(this);
        m_textureSystem = new DefaultTextureSystem();
        m_dataBufferManager = new DataBufferManager();
        m_tables.fill();

        const std::string pluginPath = PluginHolder::resolveEnginePluginPath();
        m_plugin = PluginHolder(pluginPath.empty() ? nullptr : pluginPath.c_str());

        const s32 workers =
            computeWorkerCount(ThreadPool::getHardwareConcurrency(), gpuCount, threadLimit, cpuWithGpus);
        // Not pinned: every engine state has its own pool, and the pools of renders that run at
        // the same time (several contexts of one process, or several processes) would otherwise
        // all sit on the same processors while the others idle.
        m_threadPool = new ThreadPool(workers, ThreadPool::UNPINNED);

        if (isProfiling())
            m_profData = new ProfData();
    }
    catch (...)
    {
        m_devices.clear();
        releaseAll();
        throw;
    }
}

ApiImpl::~ApiImpl() noexcept(false)
{
    releaseAll();
}

void ApiImpl::releaseAll()
{
    // Every member is released even when one of them fails; the first failure is raised at the end.
    int firstError = OV_NO_ERROR;
    auto step = [&firstError](auto&& release) {
        try
        {
            release();
        }
        catch (const Exception& e)
        {
            if (firstError == OV_NO_ERROR)
                firstError = e.getCode();
        }
    };
    step([&] {
        if (m_threadPool != nullptr)
            std::exchange(m_threadPool, nullptr)->release();
    });
    step([&] {
        if (m_bakeThreadPool != nullptr)
            std::exchange(m_bakeThreadPool, nullptr)->release();
    });
    step([&] {
        if (m_materialSystem != nullptr)
            std::exchange(m_materialSystem, nullptr)->release();
    });
    step([&] {
        if (m_textureSystem != nullptr)
            std::exchange(m_textureSystem, nullptr)->release();
    });
    step([&] {
        if (m_dataBufferManager != nullptr)
            std::exchange(m_dataBufferManager, nullptr)->release();
    });
    step([&] {
        if (m_profData != nullptr)
        {
            ProfData* profData = std::exchange(m_profData, nullptr);
            profData->writeTrace();
            profData->release();
        }
    });
    for (u64 i = 0; i < m_renderContexts.getSize(); ++i)
    {
        step([&] {
            if (m_renderContexts[i] != nullptr)
                std::exchange(m_renderContexts[i], nullptr)->release();
        });
    }
    m_renderContexts.clear();
    m_r = nullptr;
    // A device that still holds memory is reported (code 4) and left alone rather than deleted.
    for (u64 i = 0; i < m_devices.getSize(); ++i)
    {
        step([&] {
            if (m_devices[i] != nullptr)
                cmx::deleteDevice(std::exchange(m_devices[i], nullptr));
        });
    }
    m_devices.clear();
    m_plugin.unload();
    if (firstError != OV_NO_ERROR)
        throw Exception(firstError);
}

cmx::Device* ApiImpl::getDevice(u64 index) const
{
    const u64 n = m_devices.getSize();
    if (n == 0)
        return nullptr;
    return m_devices[std::min(index, n - 1)];
}

u64 ApiImpl::getNumGpus() const
{
    u64 n = 0;
    for (u64 i = 0; i < m_devices.getSize(); ++i)
        n += m_devices[i] != nullptr ? 1 : 0;
    return n;
}

const char* getNodeName(Api* /*api*/, Node* node)
{
    return callGuarded<const char*>(nullptr, [&]() -> const char* { return node != nullptr ? node->getName() : nullptr; });
}

s32 getObjectType(Api* /*api*/, Node* node)
{
    return callGuarded<s32>(0, [&]() -> s32 { return node != nullptr ? node->getNodeType() : 0; });
}

int getLastError(Api* /*api*/)
{
    return Orvell::getLastError();
}

const char* getLastErrorMessage(Api* /*api*/)
{
    return Orvell::getLastErrorMessage();
}
}  // namespace Orvell
