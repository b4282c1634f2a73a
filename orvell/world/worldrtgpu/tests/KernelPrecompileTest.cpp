// Precompilation fills the device's kernel table and the binary cache with the path tracer's
// kernels; counting tells how many of them are still to be built and builds nothing.

#include "BoxScene.h"
#include "ClTestEnvironment.h"

#include <orvell/orvell/Api.h>
#include <orvell/orvell/KernelPrecompileApi.h>
#include <orvell/world/worldrtgpu/KernelPrecompile.h>
#include <orvell/world/worldrtgpu/WorldRTGpu.h>

#include <cmx/BuiltinKernels.h>
#include <cmx/KernelRegistry.h>
#include <cmx/KernelManager.h>
#include <cmx/cl/DeviceCL.h>
#include <cmx/cl/KernelBuilder.h>
#include <orvellcommon/base/thread/ThreadPool.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

using namespace Orvell;

namespace
{
using gputest::DevicePtr;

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

// The first row of each scene kind's block (every kind starts with the random states).
static std::vector<int> kindStarts(const KernelInfo* rows, int count)
{
    std::vector<int> starts;
    for (int i = 0; i < count; i++)
        if (strcmp(rows[i].m_kernel, "UpdateRandSeedsKernel") == 0)
            starts.push_back(i);
    return starts;
}

TEST(KernelPrecompileList, HoldsThePathTracerKernelsOfThreeSceneKinds)
{
    int count = 0;
    const KernelInfo* rows = getPrecompileList(&count);
    ASSERT_EQ(count, 42);
    EXPECT_EQ(kindStarts(rows, count), (std::vector<int>{0, 12, 27}));

    // Source-list lengths of the programs as the registry holds them; the shading and the shadow
    // walk have the user texture functions in front.
    const std::map<std::string, int> lengths = {
        {"RayTraceWorldGpuKernels", 21},
        {"RayTraceWorldGpuKernels_FirstHit", 23},
        {"RayTraceWorldGpuKernels_RayGeneration", 11},
        {"RayTraceWorldGpuKernels_RayCastTwoLevel", 12},
        {"RayCastFatNodeKernels", 11},
        {"GraphMaterialSystemKernels", 45},
        {"GraphMaterialSystemKernels1", 17},
        {"GraphMaterialSystemKernels2", 16},
        {"GraphMaterialSystemKernels3", 21},
        {"GraphMaterialSystemKernelsShadowRay", 45},
        {"GraphMaterialSystemKernelsShadowRay1", 25},
        {"RayTraceWorldGpuKernels_sampling", 24},
        {"RayTraceWorldGpuKernelsTest", 22},
    };
    const std::string prefix = "Orvell/ClKernels/";
    const std::string userText = GraphMaterialSystem::defaultUserTextureSourceText();
    const std::string userHash = GraphMaterialSystem::userTextureHashOption(userText);
    // The process-wide options with the define every GPU world adds to them.
    const std::string split = "-I ../ -w -cl-denorms-are-zero -D USE_SPLIT_SCENE=1";
    for (int i = 0; i < count; i++)
    {
        const std::string program = rows[i].m_program;
        ASSERT_EQ(program.compare(0, prefix.size(), prefix), 0) << program;
        const auto it = lengths.find(program.substr(prefix.size()));
        ASSERT_NE(it, lengths.end()) << "row " << i << ": " << program;
        EXPECT_EQ(rows[i].m_nSources, it->second) << program;
        ASSERT_NE(rows[i].m_sources, nullptr);
        const std::string options = rows[i].m_options;
        EXPECT_EQ(options.compare(0, split.size(), split), 0) << options;
        // The sampler define of the render's default sampler.
        EXPECT_EQ(options.find("OV_QMC"), std::string::npos) << "row " << i;
        const bool userFunctions = it->second == 45;
        EXPECT_EQ(userFunctions, options.find(userHash) != std::string::npos) << "row " << i << ": " << options;
        if (userFunctions)
        {
            EXPECT_EQ(rows[i].m_sources[0], userText) << "row " << i;
        }
    }

    struct Expected
    {
        int index;
        const char* kernel;
        const char* optionsEnd;  // the options' last defines
    };
    const Expected spots[] = {
        {0, "UpdateRandSeedsKernel", "USE_SPLIT_SCENE=1 -D OV_CMJ=1"},
        {1, "RayGeneration3Kernel", "-D OV_CMJ=1 -D OV_CAM_P=1 -D RAYGEN_NO_RAY_DIFFS=1"},
        {2, "RayCastTwoLevelMultiHitKernel", "-cl-denorms-are-zero -D USE_SPLIT_SCENE=1"},
        {3, "FillHitNormalNoUvKernel", "-D USE_SPLIT_SCENE=1"},
        // The box's surfaces are constant closures: the shading copies them from the table.
        {5, "ShaderExecuteKernel", "-D GMK_NO_SURFACE_FRAME=1 -D GMK_NO_PATH_UV=1 -D GMK_NO_AO=1 "
                                   "-D GMK_CONSTANT_SURFACES=1 -D STACK_SIZE=32 -D USE_NOISE_NBM=1 -D USE_GRADIENT=1 -D USE_FRESNEL=1 -D USE_BLEND=1"},
        // The preparation and the connection in one launch, with the sampler's probabilities.
        {6, "PrepareAndConnectImplicitKernel", "-D PIC_SPLIT_POWER_PDF=1 -D LT4 -D PIC_NO_PASSTHROUGH=1"},
        // The emitter is a constant: the sampling writes its emission, no emissive pass follows.
        {7, "ShadowRaySampleKernel",
         "-D HVX_548_FIX=1 -D LT -D LT4 -D SAMPLING_CONSTANT_EMITTERS=1 -D SAMPLING_SPLIT_POWER_SELECTION=1"},
        // Nothing lets light through: the shadow walk is one occlusion cast, built with the
        // options of the path rays' cast.
        {8, "RayCastTwoLevelOcclusionKernel", "-cl-denorms-are-zero -D USE_SPLIT_SCENE=1"},
        {9, "BrdfEvalKernel", "-D HVX_548_FIX=1 -D BRDF -D BRDF0 -D BRDF1 -D BRDF5"},
        {10, "DirectIlluminationAccumKernel", "-D OV_CMJ=1 -D LT4"},
        {11, "BrdfSampleKernel", "-D BRDF0 -D BRDF1 -D BRDF5 -D GMK_NO_RAY_DIFFS=1"},
        // Glass: the stack of media in the shading, a second pass of the shadow walk.
        {17, "ShaderExecuteKernel", "-D MATERIAL_STACK -D MATERIAL_STACK_SIZE=8 -D GMK_NO_PATH_UV=1 "
                                    "-D GMK_NO_AO=1 -D STACK_SIZE=32 -D USE_NOISE_NBM=1 -D USE_GRADIENT=1 "
                                    "-D USE_FRESNEL=1 -D USE_BLEND=1"},
        {20, "StartShadowWalkKernel", "-D HVX_548_FIX=1"},
        {21, "RayCastTwoLevelMultiHitKernel", "-D USE_SPLIT_SCENE=1 -D IS_SHADOW_RAY=1 -D OV_INDEXED=1"},
        {23, "GetActiveListKernel", "-D HVX_548_FIX=1"},
        {24, "BrdfEvalKernel", "-D BRDF1 -D BRDF3 -D BRDF4 -D BRDF5 -D BRDF9"},
        // The image-based light: the background, no emitting surface to connect to.
        {35, "BackgroundShader", "-D OV_CMJ=1 -D LT5"},
        {36, "ShadowRaySampleKernel",
         "-D HVX_548_FIX=1 -D LT -D LT5 -D SAMPLING_EMISSIVE_HITS=1 -D SAMPLING_SPLIT_POWER_SELECTION=1"},
        {38, "RayCastTwoLevelOcclusionKernel", "-cl-denorms-are-zero -D USE_SPLIT_SCENE=1"},
        {41, "BrdfSampleKernel", "-D BRDF0 -D BRDF1 -D GMK_NO_RAY_DIFFS=1"},
    };
    for (const Expected& e : spots)
    {
        const KernelInfo& r = rows[e.index];
        EXPECT_STREQ(r.m_kernel, e.kernel) << "row " << e.index;
        std::string options = r.m_options;
        if (options.size() >= userHash.size() && options.compare(options.size() - userHash.size(), userHash.size(), userHash) == 0)
            options.resize(options.size() - userHash.size());
        const std::string end = e.optionsEnd;
        EXPECT_TRUE(options.size() >= end.size() && options.compare(options.size() - end.size(), end.size(), end) == 0)
            << "row " << e.index << ": " << options;
    }
    // Under the image-based light the emission of the light samples is shaded by the same program
    // with its own define.
    EXPECT_STREQ(rows[37].m_kernel, "ShaderExecuteKernel");
    EXPECT_NE(std::string(rows[37].m_options).find("-D EMISSIVE_ONLY=1"), std::string::npos);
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
    EXPECT_EQ(complete, count);
}

TEST_F(KernelPrecompileTest, CountingModeCountsEveryRowAndBuildsNothing)
{
    DevicePtr device = newDevice();
    ThreadPool pool(2, 0);
    int count = 0;
    getPrecompileList(&count);
    EXPECT_EQ(precompileKernels(device.get(), false, &pool), count);
    EXPECT_EQ(precompileKernels(device.get(), false, nullptr), count);
    EXPECT_EQ(m_builds.load(), 0);
    EXPECT_EQ(cachedFiles(), 0);
    EXPECT_OV_ERROR(precompileKernels(nullptr, false, nullptr), 4);
}

TEST_F(KernelPrecompileTest, ASmallRunFillsTheBinaryCacheForTheNextRequest)
{
    // The list repeats rows; a repeated row may be built by two workers at once.
    const KernelInfo rows[] = {row("FillHitNormalNoUvKernel"), row("PrepareImplicitConnectionKernel"),
                               row("FillHitNormalNoUvKernel")};
    int count = 0;
    getPrecompileList(&count);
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
        // The hit normals stand in all three kinds with the same options, the preparation on its
        // own in the last.
        EXPECT_EQ(precompileKernels(device.get(), false, nullptr), count - 4);
    }

    // A device with an empty kernel table finds them in the binary cache.
    m_builds = 0;
    DevicePtr fresh = newDevice();
    EXPECT_EQ(precompileKernels(fresh.get(), false, nullptr), count - 4);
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

// The whole list: every row missing on an empty cache, none after the build. Minutes of PoCL builds,
// so it runs only when LUMETRA_FULL_PRECOMPILE is set to 1. It can pass only once every program
// of the list has its texts.
TEST_F(KernelPrecompileTest, AFullBuildLeavesNoRowMissing)
{
    const char* full = std::getenv("LUMETRA_FULL_PRECOMPILE");
    if (full == nullptr || std::strcmp(full, "1") != 0)
        GTEST_SKIP() << "set LUMETRA_FULL_PRECOMPILE=1 to build the whole list";
    DevicePtr device = newDevice();
    int count = 0;
    getPrecompileList(&count);
    EXPECT_EQ(precompileKernels(device.get(), false, nullptr), count);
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
    int count = 0;
    getPrecompileList(&count);
    EXPECT_EQ(precompileEngineKernels(gpu, 0), u32(count));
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

using gputest::BoxScene;

// A lit room: diffuse walls and block, an emitting patch (the first kind of scene of the list).
struct LitRoom : BoxScene
{
    LitRoom() { add(worldtest::makeQuad(-0.2f, -0.2f, 0.2f, 0.2f, -0.95f, worldtest::addEmitter(materials, "lamp", 1.f))); }

    // One path-traced sample of every pixel of a 16 x 16 image on the device.
    void render(cmx::Device* device)
    {
        gputest::SavedOptions saved;
        Option option;
        option.m_stage = 65535;
        option.m_iterations = 1;
        option.m_maxRecursion = 2;
        option.m_tileSize = 16;
        renderGpu(16, option, -1, nullptr, 0, device);
    }

    // The rows of the first kind for a device of that vendor define.
    static std::vector<KernelInfo> firstKind(const char* vendorDefine)
    {
        int count = 0;
        const KernelInfo* rows = getPrecompileList(&count, vendorDefine);
        const std::vector<int> starts = kindStarts(rows, count);
        EXPECT_GE(starts.size(), 2u);
        return starts.size() < 2 ? std::vector<KernelInfo>() : std::vector<KernelInfo>(rows, rows + starts[1]);
    }
};

// On a device of its own the room's render asks for the first kind's kernels with the options
// the list of that device holds, and for no other kernel but the compute layer's own clears: on
// the installation's device as it is, on a GPU of the vendor whose drivers get their own define,
// on a CPU device of that maker (which names the processor's maker as its vendor) and on another
// maker's CPU device.
TEST_F(LitRoom, ARenderAsksForTheFirstKindsRowsAndNoOther)
{
    struct Case
    {
        const char* vendor;  // null: the device as it describes itself
        bool cpu;
        const char* define;  // the vendor define its world takes
    };
    const Case cases[] = {
        {nullptr, false, nullptr},
        {"Intel Vardane Graphics", false, " -D __INTEL__=1"},
        {"VardaneIntel", true, ""},
        {"Quorvane Silicon", true, ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.vendor != nullptr ? c.vendor : "the installation's device");
        cmx::DeviceConfig config;
        DevicePtr device(c.vendor == nullptr ? cmx::createDevice(cmx::TYPE_CL, &config)
                                             : gputest::describedDevice(c.vendor, c.cpu).release());
        ASSERT_NE(device, nullptr);
        ASSERT_TRUE(device->hasContext());
        const char* define = WorldRTGpu::vendorDefine(device.get());
        if (c.define != nullptr)
        {
            EXPECT_STREQ(define, c.define);
        }
        render(device.get());

        // The first render of the process builds the first-hit kernel ahead of the loop; later
        // renders build it only when they launch it.
        const bool warmed = &c != &cases[0];
        cmx::KernelManager* manager = static_cast<cmx::DeviceCL*>(device.get())->getKernelManager();
        std::set<std::string> keys;
        char path[KERNEL_PATH_SIZE];
        for (const KernelInfo& row : firstKind(define))
        {
            getKernelPath(row.m_program, path);
            const bool built = manager->isKernelBuilt(device.get(), path, row.m_kernel, row.m_options);
            if (built)
                keys.insert(cmx::KernelManager::makeKey(device.get(), path, row.m_kernel, row.m_options));
            else if (!warmed || std::strcmp(row.m_kernel, "MarkFirstHitKernel") != 0)
                ADD_FAILURE() << row.m_kernel << " with " << row.m_options << " was not asked for";
        }
        size_t own = 0;
        for (const std::string& name : manager->getKernelNames())
            own += !name.empty() && name[0] == '_';
        EXPECT_EQ(manager->getNumKernels(), keys.size() + own);
    }
}

// After the first kind's rows are precompiled into an empty binary cache, the room's render
// compiles none of its kernels from source (the compute layer's own clears aside). Minutes of
// PoCL builds: runs only when LUMETRA_FULL_PRECOMPILE is set to 1.
TEST_F(LitRoom, AfterThePrecompilationARenderCompilesNoKernelOfTheList)
{
    const char* full = std::getenv("LUMETRA_FULL_PRECOMPILE");
    if (full == nullptr || std::strcmp(full, "1") != 0)
        GTEST_SKIP() << "set LUMETRA_FULL_PRECOMPILE=1 to build the first kind's rows";
    OrvellTest::TempDir temp;
    const std::string saved = cmx::getCacheDirectory();
    const std::string cache = temp.path() + "/cache";
    ASSERT_TRUE(cmx::setCacheDirectory(cache.c_str()));
    std::vector<KernelInfo> rows;
    {
        cmx::DeviceConfig config;
        DevicePtr device(cmx::createDevice(cmx::TYPE_CL, &config));
        rows = firstKind(WorldRTGpu::vendorDefine(device.get()));
        ThreadPool pool(2, 0);
        EXPECT_EQ(precompileKernelList(device.get(), true, &pool, rows.data(), int(rows.size())), 0);
    }
    std::vector<std::string> compiled;
    cmx::DeviceConfig config;
    config.m_buildCallback = [](bool started, void* data) {
        if (started)
            static_cast<std::vector<std::string>*>(data)->push_back("build");
    };
    config.m_buildCallbackData = &compiled;
    DevicePtr device(cmx::createDevice(cmx::TYPE_CL, &config));
    render(device.get());
    // The clears are built from their text in the compute layer, the first time on each device.
    cmx::KernelManager* manager = static_cast<cmx::DeviceCL*>(device.get())->getKernelManager();
    size_t own = 0;
    for (const std::string& name : manager->getKernelNames())
        own += !name.empty() && name[0] == '_';
    EXPECT_LE(compiled.size(), own);
    cmx::setCacheDirectory(saved.c_str());
}
