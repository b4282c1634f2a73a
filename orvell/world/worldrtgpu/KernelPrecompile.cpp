#include <orvell/world/worldrtgpu/KernelPrecompile.h>

#include <cmx/BuiltinKernels.h>
#include <cmx/Device.h>
#include <cmx/KernelRegistry.h>
#include <orvellcommon/base/Assert.h>
#include <orvellcommon/base/thread/ThreadPool.h>

namespace Orvell
{
namespace
{
// The options are built from shared stems so that every program of one family gets the same
// text (the binary cache keys on it).
#define OV_PRE_SPLIT "-I ../ -w -cl-denorms-are-zero -D USE_SPLIT_SCENE=1 -D OV_QMC=1"
#define OV_PRE_STACK OV_PRE_SPLIT " -D STACK_SIZE=32 -D HVX_548_FIX=1"

const char* const O1 = "-I ../";
const char* const O2 = OV_PRE_SPLIT;
const char* const O3 = OV_PRE_SPLIT " -D OV_CAM_P=1";
const char* const O4 = OV_PRE_STACK " -D MATERIAL_STACK -D MATERIAL_STACK_SIZE=8";
const char* const O5 = OV_PRE_STACK;
const char* const O6 = OV_PRE_SPLIT " -D LT4";
const char* const O7 = OV_PRE_STACK " -D LT4";
const char* const O8 = OV_PRE_STACK " -D EMISSIVE_ONLY=1";
const char* const O9 = OV_PRE_SPLIT " -D IS_SHADOW_RAY=1 -D OV_INDEXED=1";
const char* const O10 = OV_PRE_STACK " -D BRDF1 -D BRDF5";
const char* const O11 = OV_PRE_STACK " -D BRDF1 -D BRDF3 -D BRDF4 -D BRDF5 -D BRDF9";
const char* const O12 = OV_PRE_SPLIT " -D LT5";
const char* const O13 = OV_PRE_STACK " -D LT5";
const char* const O14 = OV_PRE_STACK " -D BRDF1";

#undef OV_PRE_STACK
#undef OV_PRE_SPLIT

#define OV_PRECOMPILE_PROGRAM(name) "Orvell/ClKernels/" #name, clprograms::name, &clprograms::name##Count

// A program of the list: its path below the kernel root and its source list.
struct Program
{
    const char* m_path;
    const char* const* m_sources;
    const int* m_count;
};

const Program kInterop = {OV_PRECOMPILE_PROGRAM(InteropKernels)};
const Program kWorld = {OV_PRECOMPILE_PROGRAM(RayTraceWorldGpuKernels)};
const Program kFirstHit = {OV_PRECOMPILE_PROGRAM(RayTraceWorldGpuKernels_FirstHit)};
const Program kRayGeneration = {OV_PRECOMPILE_PROGRAM(RayTraceWorldGpuKernels_RayGeneration)};
const Program kTwoLevel = {OV_PRECOMPILE_PROGRAM(RayTraceWorldGpuKernels_RayCastTwoLevel)};
const Program kFatNode = {OV_PRECOMPILE_PROGRAM(RayCastFatNodeKernels)};
const Program kMaterial = {OV_PRECOMPILE_PROGRAM(GraphMaterialSystemKernels)};
const Program kMaterial1 = {OV_PRECOMPILE_PROGRAM(GraphMaterialSystemKernels1)};
const Program kMaterial2 = {OV_PRECOMPILE_PROGRAM(GraphMaterialSystemKernels2)};
const Program kMaterial3 = {OV_PRECOMPILE_PROGRAM(GraphMaterialSystemKernels3)};
const Program kShadowRay = {OV_PRECOMPILE_PROGRAM(GraphMaterialSystemKernelsShadowRay)};
// The active-list and previous-volume kernels live in the second shadow-ray program.
const Program kShadowRay1 = {OV_PRECOMPILE_PROGRAM(GraphMaterialSystemKernelsShadowRay1)};
const Program kLightSampler = {OV_PRECOMPILE_PROGRAM(LightSamplerSplitPowerKernels)};
const Program kSampling = {OV_PRECOMPILE_PROGRAM(RayTraceWorldGpuKernels_sampling)};
const Program kWorldTest = {OV_PRECOMPILE_PROGRAM(RayTraceWorldGpuKernelsTest)};

#undef OV_PRECOMPILE_PROGRAM

// One position of a group, with its program, kernel and options in groups A, B and C.
struct Position
{
    const Program* m_program[3];
    const char* m_kernel[3];
    const char* m_options[3];
};

#define OV_SAME3(x) {x, x, x}

const Position kPositions[] = {
    {OV_SAME3(&kInterop), OV_SAME3("ClearKernel"), OV_SAME3(O1)},
    {OV_SAME3(&kWorld), OV_SAME3("UpdateRandSeedsKernel"), OV_SAME3(O2)},
    {OV_SAME3(&kFirstHit), OV_SAME3("MarkFirstHitKernel"), OV_SAME3(O2)},
    {OV_SAME3(&kWorld), OV_SAME3("InitHitNormalKernel"), OV_SAME3(O2)},
    {OV_SAME3(&kRayGeneration), OV_SAME3("RayGeneration3Kernel"), OV_SAME3(O3)},
    {OV_SAME3(&kTwoLevel), OV_SAME3("SetRayCastFlagsKernel"), OV_SAME3(O2)},
    {OV_SAME3(&kFatNode), {"RayCastFlatKernel", "RayCastTwoLevelMultiHitKernel", "RayCastTwoLevelMultiHitKernel"},
     OV_SAME3(O2)},
    {OV_SAME3(&kTwoLevel), OV_SAME3("FillHitNormalKernel"), OV_SAME3(O2)},
    {OV_SAME3(&kFirstHit), OV_SAME3("MarkFirstHitKernel"), OV_SAME3(O2)},
    {OV_SAME3(&kMaterial), OV_SAME3("ShaderExecuteKernel"), OV_SAME3(O4)},
    {OV_SAME3(&kMaterial2), OV_SAME3("IncrementDepthKernel"), OV_SAME3(O2)},
    {OV_SAME3(&kMaterial3), OV_SAME3("PrepareImplicitConnectionKernel"), OV_SAME3(O5)},
    {OV_SAME3(&kLightSampler), OV_SAME3("CalcLightSelectionPdfKernel"), OV_SAME3(O2)},
    {{&kMaterial3, &kMaterial3, &kSampling},
     {"ImplicitConnectionKernel", "ImplicitConnectionKernel", "BackgroundShader"},
     {O6, O6, O12}},
    {OV_SAME3(&kSampling), OV_SAME3("KillRaysKernel"), OV_SAME3(O5)},
    {OV_SAME3(&kLightSampler), OV_SAME3("SampleLightKernel"), OV_SAME3(O2)},
    {OV_SAME3(&kSampling), OV_SAME3("ShadowRaySampleKernel"), {O7, O7, O13}},
    {OV_SAME3(&kMaterial), OV_SAME3("ShaderExecuteKernel"), OV_SAME3(O8)},
    {OV_SAME3(&kShadowRay1), OV_SAME3("GetActiveListPrepareKernel"), OV_SAME3(O5)},
    {OV_SAME3(&kShadowRay1), OV_SAME3("GetActiveListKernel"), OV_SAME3(O5)},
    {OV_SAME3(&kShadowRay1), OV_SAME3("FillPrevVolumeMaterialKernel"), OV_SAME3(O5)},
    {OV_SAME3(&kFatNode), {"RayCastFlatKernel", "RayCastTwoLevelMultiHitKernel", "RayCastTwoLevelMultiHitKernel"},
     OV_SAME3(O9)},
    {OV_SAME3(&kShadowRay), OV_SAME3("ExtendShadowRayKernel"), OV_SAME3(O5)},
    {OV_SAME3(&kMaterial1), OV_SAME3("BrdfEvalKernel"), {O10, O11, O14}},
    {OV_SAME3(&kWorldTest), OV_SAME3("DirectIlluminationAccumKernel"), {O6, O6, O12}},
    {OV_SAME3(&kMaterial2), OV_SAME3("BrdfSampleKernel"), {O10, O11, O14}},
};
#undef OV_SAME3

const int kPositionCount = int(sizeof(kPositions) / sizeof(kPositions[0]));
static_assert(sizeof(kPositions) / sizeof(kPositions[0]) == 26, "every group runs through 26 positions");
// Group A ends with one more row.
const Position kGroupATail = {{&kTwoLevel, nullptr, nullptr}, {"SetRayCastFlagsKernel", nullptr, nullptr},
                              {O2, nullptr, nullptr}};
const int kListSize = 3 * kPositionCount + 1;

KernelInfo makeRow(const Position& position, int group)
{
    const Program* program = position.m_program[group];
    return KernelInfo{program->m_path, position.m_kernel[group], position.m_options[group], program->m_sources,
                      *program->m_count};
}

struct PrecompileList
{
    KernelInfo m_rows[kListSize];
    PrecompileList()
    {
        int n = 0;
        for (int group = 0; group < 3; group++)
        {
            for (int i = 0; i < kPositionCount; i++)
                m_rows[n++] = makeRow(kPositions[i], group);
            if (group == 0)
                m_rows[n++] = makeRow(kGroupATail, 0);
        }
    }
};

void buildRow(cmx::Device* device, const KernelInfo& row)
{
    char path[KERNEL_PATH_SIZE];
    // Only the device's kernel table and the binary cache are filled; the kernel is not used here.
    device->getKernel(getKernelPath(row.m_program, path), row.m_kernel, row.m_options, row.m_sources,
                      row.m_nSources, nullptr, 0, true);
}
} // namespace

const KernelInfo* getPrecompileList(int* count)
{
    // Made on first use: the source lists are another unit's constants.
    static const PrecompileList list;
    if (count)
        *count = kListSize;
    return list.m_rows;
}

void KernelCompileJob::run(cmx::Device* device, const KernelInfo* row)
{
    buildRow(device, *row);
}

int precompileKernelList(cmx::Device* device, bool compile, ThreadPool* pool, const KernelInfo* rows, int count)
{
    OV_ASSERT(device != nullptr, "no device to precompile for", 4);
    OV_ASSERT(count >= 0 && (rows != nullptr || count == 0), 4);
    if (!compile)
    {
        int missing = 0;
        char path[KERNEL_PATH_SIZE];
        for (int i = 0; i < count; i++)
        {
            if (!device->isKernelAvailable(getKernelPath(rows[i].m_program, path), rows[i].m_kernel,
                                           rows[i].m_options))
                missing++;
        }
        return missing;
    }
    if (pool)
    {
        for (int i = 0; i < count; i++)
            pool->pushJob(makeJob<KernelCompileJob>(device, &rows[i]), ThreadPool::GLOBAL_QUEUE);
        pool->start(ThreadPool::ALL_THREADS);
        pool->wait();
        return 0;
    }
    for (int i = 0; i < count; i++)
        buildRow(device, rows[i]);
    return 0;
}

int precompileKernels(cmx::Device* device, bool compile, ThreadPool* pool)
{
    int count = 0;
    const KernelInfo* rows = getPrecompileList(&count);
    return precompileKernelList(device, compile, pool, rows, count);
}
} // namespace Orvell
