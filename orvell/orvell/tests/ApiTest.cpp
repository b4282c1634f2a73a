/*
 * Exercises the engine interface through real engine states: creation for the CPU and for devices,
 * failed creation, reference counts, logging, options, worker threads and exported symbols. A
 * global environment gives the run one log directory, an open log filter and a known set of
 * environment variables. The tests share this process-wide state, so those that change an option,
 * the log directory, a hook or an environment variable put back a value the later ones can work
 * with. Leak checks compare the tracked byte count before the first creation with the count after
 * the last destruction.
 */
#include "ApiTestHelpers.h"

#include <cmx/Device.h>
#include <cmx/cl/KernelBuilder.h>
#include <orvell/scene/Camera.h>
#include <orvell/scene/Scene.h>
#include <orvellcommon/base/Node.h>
#include <orvellcommon/base/PathManager.h>
#include <orvellcommon/io/imageio/ImageIo.h>
#include <orvellcommon/base/thread/ThreadPool.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <dlfcn.h>
#include <filesystem>
#include <sched.h>
#include <thread>

using namespace Orvell;
using namespace OrvellApiTest;

namespace OrvellApiTest
{
namespace
{
// Exists only between SetUp and TearDown of the environment below, which creates and deletes it.
OrvellTest::TempDir* g_logDir = nullptr;

class ApiEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        g_logDir = new OrvellTest::TempDir();
        // Choosing the directory before any engine starts matters, because later start-ups keep a
        // directory that was already chosen.
        setOption("logdir", g_logDir->path().c_str());
        ASSERT_EQ(getLastError(nullptr), 0);
        // The filter is emptied and then opened for all message bits, so that tests can look for
        // any log line.
        Logger::getInstance()->clearFilter();
        Logger::getInstance()->addFilter(0x7fffffffu);
        // Variables inherited from the shell would otherwise switch on profiling or the plug-in in
        // every test.
        unsetenv("OV_PROFILE");
        unsetenv(PLUGIN_ENABLE_VARIABLE);
    }
    void TearDown() override
    {
        delete g_logDir;
        g_logDir = nullptr;
    }
};

// Registration happens during static initialisation, before the tests run. The test framework
// takes ownership of the environment and deletes it.
const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new ApiEnvironment);
}  // namespace

const std::string& logDirectory()
{
    // The reference is valid only while the environment is set up.
    return g_logDir->path();
}
}  // namespace OrvellApiTest

namespace
{
TEST(ApiTest, CpuEngineIsCreatedAndDestroyedRepeatedlyWithoutLeak)
{
    const u64 before = trackedBytes();
    // Repeating the cycle shows that a later start works after a full shutdown, and the byte count
    // at the end would reveal a loss in any round.
    for (int round = 0; round < 3; ++round)
    {
        Api* api = create(DEVICE_CPU, 1980, 1080, 0);
        ASSERT_NE(api, nullptr);
        EXPECT_EQ(getLastError(api), 0);
        EXPECT_STREQ(getLastErrorMessage(api), "");
        ApiImpl* impl = getImpl(api);
        ASSERT_NE(impl, nullptr);
        EXPECT_EQ(impl->getNumDevices(), 0u);
        EXPECT_EQ(impl->getDevice(0), nullptr);
        ASSERT_NE(impl->getThreadPool(), nullptr);
        // The expected number comes from the engine's own function, because it depends on the
        // processors of the machine.
        EXPECT_EQ(impl->getThreadPool()->getNumThreads(),
                  computeWorkerCount(ThreadPool::getHardwareConcurrency(), 0, 0, false));
        EXPECT_EQ(impl->getBakeThreadPool(), nullptr);
        EXPECT_EQ(impl->getProfData(), nullptr);
        EXPECT_EQ(impl->getRenderContext(), nullptr);
        destroy(api);
        // The handle is gone, so the error state is read without one.
        EXPECT_EQ(getLastError(nullptr), 0);
    }
    EXPECT_EQ(trackedBytes(), before);
}

TEST(ApiTest, PoclEngineIsCreatedAndDestroyedRepeatedlyWithoutLeak)
{
    const u64 before = trackedBytes();
    for (int round = 0; round < 3; ++round)
    {
        // The holder ends with each round, so no engine is alive when the bytes are compared after
        // the loop.
        ApiHolder api(create(1u, 1980, 1080, 0));
        ASSERT_NE(api.get(), nullptr);
        ASSERT_EQ(getLastError(nullptr), 0);
        ASSERT_NE(api.impl(), nullptr);
        ASSERT_EQ(api.impl()->getNumDevices(), 1u);
        cmx::Device* device = api.impl()->getDevice(0);
        ASSERT_NE(device, nullptr);
        EXPECT_EQ(device->getType(), cmx::TYPE_CL);
        EXPECT_GE(getDeviceCLVersion(device), 1.2f);
        // One GPU: workers pinned from processor 2, never more than 2.
        EXPECT_EQ(api.impl()->getThreadPool()->getNumThreads(),
                  computeWorkerCount(ThreadPool::getHardwareConcurrency(), 1, 0, false));
    }
    EXPECT_EQ(trackedBytes(), before);
}

// An empty device mask is no error; it gives a working engine without devices.
TEST(ApiTest, MaskZeroIsTheCpuPath)
{
    ApiHolder api(create(0u, 1980, 1080, 0));
    ASSERT_NE(api.impl(), nullptr);
    EXPECT_EQ(getLastError(nullptr), 0);
    EXPECT_EQ(api.impl()->getNumDevices(), 0u);
}

TEST(ApiTest, CpuTogetherWithGpuAddsTheEmptyCpuEntry)
{
    ApiHolder api(create(DEVICE_CPU | 1u, 1980, 1080, 0));
    ASSERT_NE(api.impl(), nullptr);
    // The CPU counts as a device with a null pointer and comes after the GPU, so code that walks
    // the devices must expect null entries.
    ASSERT_EQ(api.impl()->getNumDevices(), 2u);
    EXPECT_NE(api.impl()->m_devices[0], nullptr);
    EXPECT_EQ(api.impl()->m_devices[1], nullptr);
    EXPECT_EQ(api.impl()->getNumGpus(), 1u);
    // A fixed number is possible here: a GPU together with the CPU gives two workers even on a
    // machine with one hardware thread.
    EXPECT_EQ(api.impl()->getThreadPool()->getNumThreads(), 2);
}

TEST(ApiTest, MissingGpuGivesHandleWithoutStateAndCode11)
{
    const u64 before = trackedBytes();
    clearLog();
    // Bit 29 names a GPU that this machine does not have.
    Api* api = create(1u << 29, 1980, 1080, 0);
    // A failed creation still returns a handle, through which the error can be read. That handle
    // has no state behind it and must be destroyed like any other.
    ASSERT_NE(api, nullptr);
    EXPECT_EQ(getImpl(api), nullptr);
    EXPECT_EQ(getLastError(api), 11);
    EXPECT_TRUE(logContains("Cannot allocate required number of devices. Required 1 but allocated 0"));
    destroy(api);
    EXPECT_EQ(getLastError(nullptr), 0);
    EXPECT_EQ(trackedBytes(), before);
}

TEST(ApiTest, MissingSecondGpuDeletesTheDeviceAlreadyMade)
{
    const u64 before = trackedBytes();
    // Bit 0 names a device that can be made and bit 29 one that cannot. The byte count then shows
    // whether the first device was given back.
    Api* api = create(1u | (1u << 29), 1980, 1080, 0);
    ASSERT_NE(api, nullptr);
    EXPECT_EQ(getImpl(api), nullptr);
    EXPECT_EQ(getLastError(api), 11);
    destroy(api);
    EXPECT_EQ(trackedBytes(), before);
}

TEST(ApiTest, GlInteropFailsCleanlyWithoutAGlContext)
{
    // This engine keeps start-up references alive, so a failed creation that gave back one too
    // many would show up as a lower count.
    ApiHolder other(create(DEVICE_CPU, 1980, 1080, 0));
    const s32 refs = PathManager::getInstance()->getRefCount();
    clearLog();
    // The interop path is tried with one device, with the CPU alone and with all GPUs; each must
    // fail in the same way.
    for (u32 mask : {1u, u32(DEVICE_CPU), u32(DEVICE_ALL_GPUS)})
    {
        Api* api = createWithGlInterop(mask, 0, 0, nullptr, nullptr);
        EXPECT_EQ(api, nullptr);
        EXPECT_EQ(getLastError(nullptr), 11) << mask;
        // The owner's deleter runs for the null result too; it must not give references back again.
        destroy(api);
        EXPECT_EQ(getLastError(nullptr), 0);
        EXPECT_EQ(PathManager::getInstance()->getRefCount(), refs) << mask;
    }
    EXPECT_TRUE(logContains("Device not supported."));
}

TEST(ApiTest, StartUpReferencesFollowTheHandles)
{
    const u64 before = trackedBytes();
    Api* a = create(DEVICE_CPU, 1980, 1080, 0);
    Api* b = create(DEVICE_CPU, 1980, 1080, 0);
    // Both counts are read while two engines live, so destroying one must lower each by exactly
    // one.
    const s32 refs = PathManager::getInstance()->getRefCount();
    const s32 imageRefs = ImageIo::getInstance()->getRefCount();
    destroy(a);
    EXPECT_EQ(PathManager::getInstance()->getRefCount(), refs - 1);
    EXPECT_EQ(ImageIo::getInstance()->getRefCount(), imageRefs - 1);
    destroy(b);
    // The last handle took the search paths with it.
    EXPECT_EQ(trackedBytes(), before);
}

TEST(ApiTest, TwoEnginesKeepTheLogAndKernelCacheDirectories)
{
    const std::string cacheBefore = cmx::getCacheDirectory();
    const std::string logPath = logDirectory() + "/Lumetra.log";
    // The marker is written before either engine starts. Finding it afterwards shows that the
    // start-ups neither emptied the log nor moved it.
    Logger::getInstance()->print(LOG_BASE, "marker before the engines\n");
    ApiHolder a(create(DEVICE_CPU, 1980, 1080, 0));
    ApiHolder b(create(1u, 1980, 1080, 0));
    ASSERT_NE(a.impl(), nullptr);
    ASSERT_NE(b.impl(), nullptr);
    EXPECT_EQ(std::string(getOption("logdir")), logPath);
    EXPECT_TRUE(logContains("marker before the engines"));
    EXPECT_EQ(cmx::getCacheDirectory(), cacheBefore);

    // A new log directory moves the log only.
    OrvellTest::TempDir other;
    const std::string otherLog = other.path() + "/logs";
    // The directory does not exist yet, and setting the option has to create it. Reading the
    // option back gives the path of the log file, not of the directory.
    setOption("logdir", otherLog.c_str());
    EXPECT_EQ(getLastError(nullptr), 0);
    EXPECT_TRUE(std::filesystem::is_directory(otherLog));
    EXPECT_EQ(std::string(getOption("logdir")), otherLog + "/Lumetra.log");
    EXPECT_EQ(cmx::getCacheDirectory(), cacheBefore);
    // The shared directory is put back before other goes out of scope, so that later tests log
    // where logDirectory() points.
    setOption("logdir", logDirectory().c_str());
}

TEST(ApiTest, CpuEngineUsesTheGraphMaterialSystemChoice)
{
    // Creating a CPU engine replaces this choice with "graph", whereas the device engine further
    // down leaves it alone.
    setOption("materialsystem", "default");
    EXPECT_STREQ(getOption("materialsystem"), "default");
    {
        ApiHolder api(create(DEVICE_CPU, 1980, 1080, 0));
        ASSERT_NE(api.impl(), nullptr);
        EXPECT_STREQ(getOption("materialsystem"), "graph");
    }
    // The first engine has overwritten the option, so it is set again for the second case.
    setOption("materialsystem", "default");
    {
        ApiHolder api(create(1u, 1980, 1080, 0));
        ASSERT_NE(api.impl(), nullptr);
        EXPECT_STREQ(getOption("materialsystem"), "default");
    }
    setOption("materialsystem", "graph");
}

TEST(ApiTest, ProfilingStateWritesItsTraceWhenDestroyed)
{
    const std::string trace = logDirectory() + "/orvell.json";
    // A trace left by an earlier run would make the final check pass without proving anything.
    std::filesystem::remove(trace);
    // The value is empty on purpose: it is enough that the variable is set.
    setenv("OV_PROFILE", "", 1);
    {
        ApiHolder api(create(DEVICE_CPU, 1980, 1080, 0));
        ASSERT_NE(api.impl(), nullptr);
        EXPECT_NE(api.impl()->getProfData(), nullptr);
    }
    // The engine has ended with the block above, which is when the trace gets written.
    unsetenv("OV_PROFILE");
    EXPECT_TRUE(std::filesystem::exists(trace));
}

TEST(ApiTest, DestroyingAHandleClearsTheEnvironmentAppliedFlag)
{
    Api* api = create(DEVICE_CPU, 1980, 1080, 0);
    // The flag belongs to the process and not to the handle, so it is raised by hand and must be
    // down again after any engine is destroyed.
    setEnvironmentApplied(true);
    destroy(api);
    EXPECT_FALSE(isEnvironmentApplied());
}

TEST(ApiTest, NodeHelpersAnswerNullNodes)
{
    // These helpers accept a null node and a null handle, and answer without recording an error.
    EXPECT_EQ(getNodeName(nullptr, nullptr), nullptr);
    EXPECT_EQ(getObjectType(nullptr, nullptr), 0);
    EXPECT_EQ(getLastError(nullptr), 0);
    Node node(NODE_SCENE, "scene1");
    EXPECT_STREQ(getNodeName(nullptr, &node), "scene1");
    EXPECT_EQ(getObjectType(nullptr, &node), s32(NODE_SCENE));

    // A list of the engine's: its one entry, nothing outside it.
    Scene* scene = new Scene("scene2");
    Camera* camera = new Camera();
    scene->setCamera(camera);
    camera->release();  // the scene holds it
    // The list is separate from the scene and has to be given back with freeNodeList. Indices on
    // both sides of its single entry must answer null.
    Node** list = getNodeList(nullptr, scene, NODE_CAMERA);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(getNodeListItem(nullptr, list, 0), camera);
    EXPECT_EQ(getNodeListItem(nullptr, list, -1), nullptr);
    EXPECT_EQ(getNodeListItem(nullptr, list, 1), nullptr);
    freeNodeList(nullptr, list);
    EXPECT_EQ(getLastError(nullptr), 0);
    scene->release();
}

// One row of inputs for computeWorkerCount and the number of workers it has to give.
struct WorkerCase
{
    s32 hardwareThreads;
    s32 gpus;
    u32 threadLimit;
    bool cpuWithGpus;
    s32 expected;
};

TEST(ApiTest, WorkerCountNeverExceedsTwo)
{
    const WorkerCase cases[] = {
        {2, 1, 0, false, 1},           // one GPU on a 2-thread machine
        {2, 0, 0, false, 2},           // the CPU alone
        {64, 0, 0, false, 2},          // many threads still give 2
        {1, 1, 0, true, 2},            // GPUs and the CPU on a 1-thread machine
        {8, 0, 1, false, 1},           // thread limit 1
        {1, 0, 0, false, 1},           // a 1-thread machine
        {8, 0, 0xffffffffu, false, 2}, // a huge limit is no limit
        {2, 3, 0, false, 2},           // at least one per GPU, capped at 2
    };
    // The inputs are printed on a failure, since the line number alone would not tell which row
    // was wrong.
    for (const WorkerCase& c : cases)
        EXPECT_EQ(computeWorkerCount(c.hardwareThreads, c.gpus, c.threadLimit, c.cpuWithGpus), c.expected)
            << c.hardwareThreads << " " << c.gpus << " " << c.threadLimit << " " << c.cpuWithGpus;
    // Without a GPU nothing is reserved; with one GPU the first two processors are, so workers
    // start at processor 2.
    EXPECT_EQ(computeReservedProcessors(0), 0);
    EXPECT_EQ(computeReservedProcessors(1), 2);
}

// Whether every worker can be given a processor of its own among those it may run on.
bool distinctProcessorsFor(const std::vector<std::vector<int>>& workers, size_t next = 0,
                           std::vector<int> taken = {})
{
    if (next == workers.size())
        return true;
    // Tries each processor for the current worker and backs out when the rest cannot be placed.
    // For {0, 1} and {0}, giving 0 to the first worker leaves none for the second, so 0 is taken
    // back, the first gets 1 and the second gets 0. The search is exponential, which is fine for
    // the four workers tested here.
    for (int cpu : workers[next])
    {
        if (std::find(taken.begin(), taken.end(), cpu) != taken.end())
            continue;
        taken.push_back(cpu);
        if (distinctProcessorsFor(workers, next + 1, taken))
            return true;
        taken.pop_back();
    }
    return false;
}

// A job that waits for all the others and then records the processors its thread may run on.
struct WorkerMask
{
    static void run(std::atomic<int>* started, int expected, cpu_set_t* mask)
    {
        // Every worker of both pools is inside a job at once, as during two renders.
        started->fetch_add(1);
        // No job leaves before expected jobs have started, so each must have a thread of its own.
        // With fewer threads than expected jobs this loop would never end.
        while (started->load() < expected)
            std::this_thread::yield();
        CPU_ZERO(mask);
        // Process id 0 stands for the calling thread, here the pool's worker.
        sched_getaffinity(0, sizeof(*mask), mask);
    }
};

// Two engine states that render at the same time: their workers are not confined to the same
// processors. The placement is checked for given processor sets (a many-core machine, a container's
// set), and the workers of two live engine states run with the whole processor set of the thread
// that made them.
TEST(ApiTest, WorkersOfTwoEngineStatesAtOnceRunOnDifferentProcessors)
{
    // Both engines must be alive together, as the test is about how their workers share the
    // processors.
    Api* apis[2] = {create(DEVICE_CPU, 64, 64, 0), create(DEVICE_CPU, 64, 64, 0)};
    ASSERT_NE(apis[0], nullptr);
    ASSERT_NE(apis[1], nullptr);
    ThreadPool* pools[2] = {getImpl(apis[0])->getThreadPool(), getImpl(apis[1])->getThreadPool()};

    // Fixed sets make this part independent of the machine. The second has exactly four processors
    // for four workers, so any overlap that cannot be resolved fails.
    const std::vector<std::vector<int>> processorSets = {
        {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14},
        {3, 5, 8, 13},
    };
    for (const std::vector<int>& allowed : processorSets)
    {
        const int workers = computeWorkerCount(s32(allowed.size()), 0, 0, false);
        EXPECT_EQ(workers, 2);
        std::vector<std::vector<int>> placement;
        // The two pools differ only in their affinity offset, which is what has to keep their
        // workers apart.
        for (const ThreadPool* pool : pools)
            for (int j = 0; j < workers; ++j)
                placement.push_back(ThreadPool::workerProcessors(allowed, workers, pool->getAffinityOffset(), j));
        EXPECT_TRUE(distinctProcessorsFor(placement)) << allowed.size() << " processors";
    }

    // The mask of this thread is the reference, because it created both engines and their workers
    // should run with the same set.
    cpu_set_t creator;
    CPU_ZERO(&creator);
    ASSERT_EQ(sched_getaffinity(0, sizeof(creator), &creator), 0);
    std::atomic<int> started{0};
    // Each pool gets MAX_QUEUES slots, so worker 1 of the second pool writes to slot MAX_QUEUES +
    // 1 and no two jobs share an entry.
    std::vector<cpu_set_t> masks(2 * ThreadPool::MAX_QUEUES);
    int expected = 0;
    // The total has to be complete before the first job is made, since each job receives it by
    // value.
    for (int p = 0; p < 2; ++p)
        expected += pools[p]->getNumThreads();
    for (int p = 0; p < 2; ++p)
    {
        // The queue number j gives each worker exactly one of the waiting jobs.
        for (int j = 0; j < pools[p]->getNumThreads(); ++j)
            pools[p]->pushJob(makeJob<WorkerMask>(&started, expected, &masks[size_t(p * ThreadPool::MAX_QUEUES + j)]), j);
        pools[p]->start();
    }
    // Waiting needs a loop of its own. The jobs of the first pool finish only once those of the
    // second have started, so waiting inside the loop above would block for good.
    for (ThreadPool* pool : pools)
        pool->wait();
    for (int p = 0; p < 2; ++p)
        for (int j = 0; j < pools[p]->getNumThreads(); ++j)
            EXPECT_TRUE(CPU_EQUAL(&masks[size_t(p * ThreadPool::MAX_QUEUES + j)], &creator))
                << "engine state " << p << ", worker " << j << ": "
                << CPU_COUNT(&masks[size_t(p * ThreadPool::MAX_QUEUES + j)]) << " of " << CPU_COUNT(&creator)
                << " processors";
    destroy(apis[0]);
    destroy(apis[1]);
}
}  // namespace

namespace
{
// The two mangled names are the C++ functions initialize() and destroy(Api*), which must stay
// hidden. Only the entry points with plain C names may be found.
TEST(ApiTest, EngineLibraryExportsOnlyThePluginEntryPoints)
{
    void* module = dlopen(ORVELL64_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr) << dlerror();
    EXPECT_EQ(dlsym(module, "_ZN6Orvell10initializeEv"), nullptr);
    EXPECT_EQ(dlsym(module, "_ZN6Orvell7destroyEPNS_3ApiE"), nullptr);
    EXPECT_NE(dlsym(module, "CreateRendererInstance"), nullptr);
    EXPECT_NE(dlsym(module, "DeleteRendererInstance"), nullptr);
    dlclose(module);
}
}  // namespace

namespace
{
TEST(ApiTest, DeviceStillHoldingMemoryIsReportedNotCrashed)
{
    Api* api = create(1u, 1980, 1080, 0);
    ASSERT_NE(getImpl(api), nullptr);
    cmx::Device* device = getImpl(api)->getDevice(0);
    // Pretends that 64 bytes are still allocated on the device, so that its deletion runs into the
    // check for used memory.
    device->m_memoryUsage = 64;
    destroy(api);
    EXPECT_EQ(getLastError(nullptr), 4);
    // The message carries the text of the failed condition, which tells this error from others
    // with the same code.
    EXPECT_NE(std::string(getLastErrorMessage(nullptr)).find("getUsedMemory() == 0"), std::string::npos);
    // The device was left alone; its owner can still give it back.
    device->m_memoryUsage = 0;
    // With the count back at zero the deletion goes through, and the test leaves no device behind.
    cmx::deleteDevice(device);
}
}  // namespace

namespace
{
// Kept at namespace scope so that the hook, a lambda without captures, can reach it.
int g_hookCalls = 0;

TEST(ApiTest, StartUpSetsTheDriverVariableAndRunsTheHook)
{
    g_hookCalls = 0;
    setStartupHook([] { ++g_hookCalls; });
    {
        ApiHolder api(create(DEVICE_CPU, 1980, 1080, 0));
        ASSERT_NE(api.impl(), nullptr);
    }
    // Without this, engines created by later tests would still call the hook.
    setStartupHook(nullptr);
    EXPECT_EQ(g_hookCalls, 1);
    // The engine is already destroyed here, so the variable is expected to outlive it in the
    // process environment.
    const char* value = std::getenv("GPU_ADD_QLMV_SIZE");
    ASSERT_NE(value, nullptr);
    EXPECT_STREQ(value, "1");
}

TEST(ApiTest, DebugVariableOpensTheLogFilterAtStartUp)
{
    const u32 saved = Logger::getInstance()->getFilter();
    // The filter is emptied with 0 before the wanted bits go in; the last two lines restore the
    // saved filter in the same way.
    setLogFilter(0);
    setLogFilter(LOG_BASE);
    clearLog();
    // The value "2" must leave the filter as it is; only the "1" set afterwards opens it.
    setenv("OV_DEBUG", "2", 1);
    applyEnvironmentSettings(true, nullptr, nullptr);
    EXPECT_EQ(Logger::getInstance()->getFilter(), u32(LOG_BASE));
    setenv("OV_DEBUG", "1", 1);
    applyEnvironmentSettings(true, nullptr, nullptr);
    // Removed before the checks, so that the variable does not reach the engines of later tests.
    unsetenv("OV_DEBUG");
    EXPECT_EQ(Logger::getInstance()->getFilter(), 0x7fffffffu);
    EXPECT_TRUE(logContains("Log filter set from env. variable.\n"));
    setLogFilter(0);
    setLogFilter(s32(saved));
}
}  // namespace
