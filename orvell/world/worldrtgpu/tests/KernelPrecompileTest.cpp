// Precompilation fills the device's kernel table and the binary cache with the path tracer's
// kernels; counting tells how many of them are still to be built and builds nothing.

#include "ClTestEnvironment.h"

#include <orvell/orvell/Api.h>
#include <orvell/orvell/KernelPrecompileApi.h>
#include <orvell/world/worldrtgpu/KernelPrecompile.h>

#include <cmx/BuiltinKernels.h>
#include <cmx/KernelRegistry.h>
#include <cmx/cl/KernelBuilder.h>
#include <orvellcommon/base/thread/ThreadPool.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

using namespace Orvell;

namespace
{
struct DeviceDeleter
{
    void operator()(cmx::Device* d) const { cmx::deleteDevice(d); }
};
typedef std::unique_ptr<cmx::Device, DeviceDeleter> DevicePtr;

const char* const kProbeSource = "__kernel void probe(__global int* v) { v[get_global_id(0)] = 7; }\n";
const char* const kProbeSources[] = {kProbeSource};
const char* const kMissingSources[] = {nullptr};

// Every case builds into its own binary cache, on devices whose kernel tables start empty; the
// device's build callback counts the programs compiled from source.
class KernelPrecompileTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_savedCache = cmx::getCacheDirectory();
        m_cache = m_temp.path() + "/cache";
        ASSERT_TRUE(cmx::setCacheDirectory(m_cache.c_str()));
        m_config.m_buildCallback = &KernelPrecompileTest::countBuild;
        m_config.m_buildCallbackData = &m_builds;
    }
    void TearDown() override { cmx::setCacheDirectory(m_savedCache.c_str()); }

    static void countBuild(bool started, void* data)
    {
        if (started)
            static_cast<std::atomic<int>*>(data)->fetch_add(1);
    }

    DevicePtr newDevice() { return DevicePtr(cmx::createDevice(cmx::TYPE_CL, &m_config)); }

    int cachedFiles() const
    {
        if (!std::filesystem::exists(m_cache))
            return 0;
        int n = 0;
        for (const auto& entry : std::filesystem::directory_iterator(m_cache))
            n += entry.path().extension() == ".bin";
        return n;
    }

    // The first row of the list with that kernel name.
    static KernelInfo row(const char* kernel)
    {
        int count = 0;
        const KernelInfo* rows = getPrecompileList(&count);
        for (int i = 0; i < count; i++)
            if (strcmp(rows[i].m_kernel, kernel) == 0)
                return rows[i];
        ADD_FAILURE() << kernel << " is not in the list";
        return KernelInfo{};
    }

    OrvellTest::TempDir m_temp;
    std::string m_savedCache;
    std::string m_cache;
    std::atomic<int> m_builds{0};
    cmx::DeviceConfig m_config;
};
} // namespace

TEST(KernelPrecompileList, HoldsThePathTracerKernelsInThreeOptionGroups)
{
    int count = 0;
    const KernelInfo* rows = getPrecompileList(&count);
    ASSERT_EQ(count, 79);

    // Source-list lengths of the programs as the registry holds them.
    const std::map<std::string, int> lengths = {
        {"InteropKernels", 2},
        {"RayTraceWorldGpuKernels", 21},
        {"RayTraceWorldGpuKernels_FirstHit", 23},
        {"RayTraceWorldGpuKernels_RayGeneration", 11},
        {"RayTraceWorldGpuKernels_RayCastTwoLevel", 11},
        {"RayCastFatNodeKernels", 11},
        {"GraphMaterialSystemKernels", 44},
        {"GraphMaterialSystemKernels1", 17},
        {"GraphMaterialSystemKernels2", 16},
        {"GraphMaterialSystemKernels3", 21},
        {"GraphMaterialSystemKernelsShadowRay", 44},
        {"GraphMaterialSystemKernelsShadowRay1", 25},
        {"LightSamplerSplitPowerKernels", 18},
        {"RayTraceWorldGpuKernels_sampling", 24},
        {"RayTraceWorldGpuKernelsTest", 22},
    };
    const std::string prefix = "Orvell/ClKernels/";
    for (int i = 0; i < count; i++)
    {
        const std::string program = rows[i].m_program;
        ASSERT_EQ(program.compare(0, prefix.size(), prefix), 0) << program;
        const auto it = lengths.find(program.substr(prefix.size()));
        ASSERT_NE(it, lengths.end()) << "row " << i << ": " << program;
        EXPECT_EQ(rows[i].m_nSources, it->second) << program;
        ASSERT_NE(rows[i].m_sources, nullptr);
        EXPECT_EQ(strncmp(rows[i].m_options, "-I ../", 6), 0);
    }

    struct Expected
    {
        int index;
        const char* program;
        const char* kernel;
        const char* optionsEnd; // the options' last define
    };
    const Expected spots[] = {
        {0, "Orvell/ClKernels/InteropKernels", "ClearKernel", "-I ../"},
        {4, "Orvell/ClKernels/RayTraceWorldGpuKernels_RayGeneration", "RayGeneration3Kernel", "-D OV_CAM_P=1"},
        {6, "Orvell/ClKernels/RayCastFatNodeKernels", "RayCastFlatKernel", "-D OV_QMC=1"},
        {18, "Orvell/ClKernels/GraphMaterialSystemKernelsShadowRay1", "GetActiveListPrepareKernel",
         "-D HVX_548_FIX=1"},
        {21, "Orvell/ClKernels/RayCastFatNodeKernels", "RayCastFlatKernel", "-D OV_INDEXED=1"},
        {23, "Orvell/ClKernels/GraphMaterialSystemKernels1", "BrdfEvalKernel", "-D BRDF1 -D BRDF5"},
        {26, "Orvell/ClKernels/RayTraceWorldGpuKernels_RayCastTwoLevel", "SetRayCastFlagsKernel", "-D OV_QMC=1"},
        {27, "Orvell/ClKernels/InteropKernels", "ClearKernel", "-I ../"},
        {33, "Orvell/ClKernels/RayCastFatNodeKernels", "RayCastTwoLevelMultiHitKernel", "-D OV_QMC=1"},
        {40, "Orvell/ClKernels/GraphMaterialSystemKernels3", "ImplicitConnectionKernel", "-D LT4"},
        {50, "Orvell/ClKernels/GraphMaterialSystemKernels1", "BrdfEvalKernel", "-D BRDF4 -D BRDF5 -D BRDF9"},
        {52, "Orvell/ClKernels/GraphMaterialSystemKernels2", "BrdfSampleKernel", "-D BRDF4 -D BRDF5 -D BRDF9"},
        {53, "Orvell/ClKernels/InteropKernels", "ClearKernel", "-I ../"},
        {66, "Orvell/ClKernels/RayTraceWorldGpuKernels_sampling", "BackgroundShader", "-D OV_QMC=1 -D LT5"},
        {69, "Orvell/ClKernels/RayTraceWorldGpuKernels_sampling", "ShadowRaySampleKernel", "-D HVX_548_FIX=1 -D LT5"},
        {76, "Orvell/ClKernels/GraphMaterialSystemKernels1", "BrdfEvalKernel", "-D HVX_548_FIX=1 -D BRDF1"},
        {77, "Orvell/ClKernels/RayTraceWorldGpuKernelsTest", "DirectIlluminationAccumKernel", "-D LT5"},
        {78, "Orvell/ClKernels/GraphMaterialSystemKernels2", "BrdfSampleKernel", "-D HVX_548_FIX=1 -D BRDF1"},
    };
    for (const Expected& e : spots)
    {
        const KernelInfo& r = rows[e.index];
        EXPECT_STREQ(r.m_program, e.program) << "row " << e.index;
        EXPECT_STREQ(r.m_kernel, e.kernel) << "row " << e.index;
        const std::string options = r.m_options;
        const std::string end = e.optionsEnd;
        EXPECT_TRUE(options.size() >= end.size() && options.compare(options.size() - end.size(), end.size(), end) == 0)
            << "row " << e.index << ": " << options;
    }
    // Positions 3 and 9 of a group name the same kernel with the same options.
    EXPECT_STREQ(rows[2].m_kernel, rows[8].m_kernel);
    EXPECT_EQ(rows[2].m_options, rows[8].m_options);
}

// A row whose program texts all exist must name a kernel those texts define, or it can never
// build and the counting never reaches 0. Rows of programs whose texts are still missing are
// left to the build of their texts.
TEST(KernelPrecompileList, EveryCompleteRowNamesAKernelOfItsProgram)
{
    int count = 0;
    const KernelInfo* rows = getPrecompileList(&count);
    int complete = 0;
    for (int i = 0; i < count; i++)
    {
        const KernelInfo& r = rows[i];
        if (!isClProgramComplete(r.m_sources, r.m_nSources))
            continue;
        ++complete;
        bool defined = false;
        const std::string name = std::string(r.m_kernel) + "(";
        for (int k = 0; k < r.m_nSources && !defined; k++)
        {
            const std::string text = r.m_sources[k];
            for (size_t at = text.find("__kernel"); at != std::string::npos && !defined;
                 at = text.find("__kernel", at + 1))
            {
                const size_t open = text.find('(', at);
                const size_t nameAt = text.rfind(' ', open == std::string::npos ? 0 : open);
                defined = open != std::string::npos && nameAt != std::string::npos &&
                          text.compare(nameAt + 1, name.size(), name) == 0;
            }
        }
        EXPECT_TRUE(defined) << "row " << i << ": " << r.m_kernel << " is not in " << r.m_program;
    }
    EXPECT_GT(complete, 60);
}

TEST_F(KernelPrecompileTest, CountingModeCountsEveryRowAndBuildsNothing)
{
    DevicePtr device = newDevice();
    ThreadPool pool(2, 0);
    EXPECT_EQ(precompileKernels(device.get(), false, &pool), 79);
    EXPECT_EQ(precompileKernels(device.get(), false, nullptr), 79);
    EXPECT_EQ(m_builds.load(), 0);
    EXPECT_EQ(cachedFiles(), 0);
    EXPECT_OV_ERROR(precompileKernels(nullptr, false, nullptr), 4);
}

TEST_F(KernelPrecompileTest, ASmallRunFillsTheBinaryCacheForTheNextRequest)
{
    // The list repeats rows; a repeated row may be built by two workers at once.
    const KernelInfo rows[] = {row("IncrementDepthKernel"), row("PrepareImplicitConnectionKernel"),
                               row("IncrementDepthKernel")};
    for (const KernelInfo& r : rows)
        ASSERT_TRUE(isClProgramComplete(r.m_sources, r.m_nSources)) << r.m_program;
    {
        DevicePtr device = newDevice();
        ThreadPool pool(3, 0);
        EXPECT_EQ(precompileKernelList(device.get(), true, &pool, rows, 3), 0);
        EXPECT_GE(m_builds.load(), 2);
        EXPECT_LE(m_builds.load(), 3);
        EXPECT_EQ(cachedFiles(), 2);
        EXPECT_EQ(precompileKernelList(device.get(), false, nullptr, rows, 2), 0);
        // Each of the two rows stands in all three groups with the same options.
        EXPECT_EQ(precompileKernels(device.get(), false, nullptr), 79 - 6);
    }

    // A device with an empty kernel table finds them in the binary cache.
    m_builds = 0;
    DevicePtr fresh = newDevice();
    EXPECT_EQ(precompileKernels(fresh.get(), false, nullptr), 79 - 6);
    char path[KERNEL_PATH_SIZE];
    for (const KernelInfo& r : rows)
    {
        cmx::Kernel* kernel = fresh->getKernel(getKernelPath(r.m_program, path), r.m_kernel, r.m_options,
                                               r.m_sources, r.m_nSources, nullptr, 0, true);
        EXPECT_NE(kernel, nullptr);
    }
    EXPECT_EQ(m_builds.load(), 0) << "a cached kernel was compiled again";

    // Without a pool the rows are taken in the calling thread, here all from the cache.
    DevicePtr serial = newDevice();
    EXPECT_EQ(precompileKernelList(serial.get(), true, nullptr, rows, 2), 0);
    EXPECT_EQ(m_builds.load(), 0);
    EXPECT_EQ(precompileKernelList(serial.get(), false, nullptr, rows, 2), 0);
}

// The whole list: 79 rows missing on an empty cache, none after the build. Minutes of PoCL builds,
// so it runs only when LUMETRA_FULL_PRECOMPILE is set to 1. It can pass only once every program
// of the list has its texts.
TEST_F(KernelPrecompileTest, AFullBuildLeavesNoRowMissing)
{
    const char* full = std::getenv("LUMETRA_FULL_PRECOMPILE");
    if (full == nullptr || std::strcmp(full, "1") != 0)
        GTEST_SKIP() << "set LUMETRA_FULL_PRECOMPILE=1 to build the whole list";
    DevicePtr device = newDevice();
    EXPECT_EQ(precompileKernels(device.get(), false, nullptr), 79);
    ThreadPool pool(3, 0);
    EXPECT_EQ(precompileKernels(device.get(), true, &pool), 0);
    EXPECT_EQ(precompileKernels(device.get(), false, nullptr), 0);
    DevicePtr fresh = newDevice();
    EXPECT_EQ(precompileKernels(fresh.get(), false, nullptr), 0);
}

TEST_F(KernelPrecompileTest, AFailedRowIsRaisedAfterTheOtherRowsAreBuilt)
{
    const KernelInfo rows[] = {
        {"Orvell/ClKernels/PrecompileMissing", "probe", "-I ../", kMissingSources, 1},
        {"Orvell/ClKernels/PrecompileProbe", "probe", "-I ../ -w", kProbeSources, 1},
    };
    DevicePtr device = newDevice();
    ThreadPool pool(2, 0);
    EXPECT_OV_ERROR(precompileKernelList(device.get(), true, &pool, rows, 2), 4);
    EXPECT_EQ(precompileKernelList(device.get(), false, nullptr, rows, 2), 1);
    // The pool takes the next batch.
    EXPECT_EQ(precompileKernelList(device.get(), true, &pool, rows + 1, 1), 0);
    EXPECT_OV_ERROR(precompileKernelList(device.get(), true, nullptr, rows, 1), 4);
}

TEST_F(KernelPrecompileTest, EngineEntryCountsOverTheEnginesOpenClDevices)
{
    Api* gpu = create(1u, 64, 64, 0);
    ASSERT_NE(getImpl(gpu), nullptr);
    EXPECT_EQ(precompileEngineKernels(gpu, 0), 79u);
    EXPECT_EQ(getLastError(nullptr), 0);
    destroy(gpu);

    Api* cpu = create(DEVICE_CPU, 64, 64, 0);
    ASSERT_NE(getImpl(cpu), nullptr);
    EXPECT_EQ(precompileEngineKernels(cpu, 0), 0u);
    EXPECT_EQ(precompileEngineKernels(cpu, 1), 0u);
    EXPECT_EQ(getLastError(nullptr), 0);
    destroy(cpu);

    EXPECT_EQ(precompileEngineKernels(nullptr, 1), 0u);
    EXPECT_EQ(getLastError(nullptr), 1);
}
