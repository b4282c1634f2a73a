#include <orvell/world/worldrtgpu/KernelPrecompile.h>

#include <cmx/BuiltinKernels.h>
#include <cmx/Device.h>
#include <cmx/KernelRegistry.h>
#include <orvell/material/graphmaterialsystem/GraphMaterialSystem.h>
#include <orvell/world/worldrtgpu/WorldRTGpu.h>
#include <orvell/world/worldrtgpu/algorithm/BounceStages.h>
#include <orvellcommon/base/Assert.h>
#include <orvellcommon/base/thread/ThreadPool.h>

#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Orvell
{
namespace
{
// The build options as the path tracer composes them for the usual scenes (the binary cache and
// the device's kernel table key on the exact text):
// - kSplit: the process-wide options with the split-scene define every GPU world adds; the ray
//   casts and the hit normals build with these alone;
// - world: kSplit and the world's own options on the device for the default sampler
//   (multi-jittered), as a world on that device composes them;
// - material: the defines graph materials of the usual scenes compile to (stack size, node features);
// - path: world, material and the path tracer's own define, the options of its material kernels;
// - the shading and the shadow walk add the world's material options and the user texture
//   functions (as source text in front of the program, and their hash as a define).
const char* const kSplit = "-I ../ -w -cl-denorms-are-zero -D USE_SPLIT_SCENE=1";
const char* const kMaterial = " -D STACK_SIZE=32 -D USE_NOISE_NBM=1 -D USE_GRADIENT=1 -D USE_FRESNEL=1 -D USE_BLEND=1";

// A kind of scene the list builds for: the BRDF kinds of its materials (bit 0, rays without a
// closure, always) and the light types its light sampler draws.
struct SceneKind
{
    u32 m_brdfMask;
    u32 m_lightTypeMask;
    bool m_background;     // a sky or image behind the scene
    bool m_materialStack;  // nested dielectrics: the shading keeps the stack of media
    // Every emitter a constant: the light sampling writes the emission and no emissive pass runs.
    bool m_constantEmitters;
    // Some surface closure a constant (but for the normal): the shading copies it from the table.
    bool m_constantSurfaces;
};

constexpr u32 kBrdfDefault = 1u << 0;
constexpr u32 kBrdfLambert = 1u << 1;
constexpr u32 kBrdfReflect = 1u << 3;
constexpr u32 kBrdfRefract = 1u << 4;
constexpr u32 kBrdfEmissive = 1u << 5;
constexpr u32 kBrdfTransparent = 1u << 9;
constexpr u32 kBrdfPassThrough = 1u << 15;
// BRDF kinds that let light through a surface: the shadow walk takes more than one pass.
constexpr u32 kTransmissiveBrdfMask = 0xb4210u;
constexpr u32 kMeshLight = 1u << 4;
constexpr u32 kImageLight = 1u << 5;

// A: diffuse surfaces lit by an emitting surface (the Cornell box); B: the same with glass;
// C: diffuse surfaces under an image-based light.
const SceneKind kKinds[] = {
    {kBrdfDefault | kBrdfLambert | kBrdfEmissive, kMeshLight, false, false, true, true},
    {kBrdfDefault | kBrdfLambert | kBrdfReflect | kBrdfRefract | kBrdfEmissive | kBrdfTransparent, kMeshLight, false,
     true, true, false},
    {kBrdfDefault | kBrdfLambert, kImageLight, true, false, false, true},
};

#define OV_PRECOMPILE_PROGRAM(name) "Orvell/ClKernels/" #name, clprograms::name, clprograms::name##Count

// A program of the list: its path below the kernel root and its source list.
struct Program
{
    const char* m_path;
    const char* const* m_sources;
    const int& m_count;
};

const Program kWorld = {OV_PRECOMPILE_PROGRAM(RayTraceWorldGpuKernels)};
const Program kFirstHit = {OV_PRECOMPILE_PROGRAM(RayTraceWorldGpuKernels_FirstHit)};
const Program kRayGeneration = {OV_PRECOMPILE_PROGRAM(RayTraceWorldGpuKernels_RayGeneration)};
const Program kTwoLevel = {OV_PRECOMPILE_PROGRAM(RayTraceWorldGpuKernels_RayCastTwoLevel)};
const Program kFatNode = {OV_PRECOMPILE_PROGRAM(RayCastFatNodeKernels)};
const Program kShading = {OV_PRECOMPILE_PROGRAM(GraphMaterialSystemKernels)};
const Program kEvaluation = {OV_PRECOMPILE_PROGRAM(GraphMaterialSystemKernels1)};
const Program kContinuation = {OV_PRECOMPILE_PROGRAM(GraphMaterialSystemKernels2)};
const Program kImplicit = {OV_PRECOMPILE_PROGRAM(GraphMaterialSystemKernels3)};
const Program kShadowWalk = {OV_PRECOMPILE_PROGRAM(GraphMaterialSystemKernelsShadowRay)};
const Program kShadowList = {OV_PRECOMPILE_PROGRAM(GraphMaterialSystemKernelsShadowRay1)};
const Program kSampling = {OV_PRECOMPILE_PROGRAM(RayTraceWorldGpuKernels_sampling)};
const Program kAccumulation = {OV_PRECOMPILE_PROGRAM(RayTraceWorldGpuKernelsTest)};

#undef OV_PRECOMPILE_PROGRAM

struct PrecompileList
{
    // Stable storage of the option texts and of the source lists with the user texture functions.
    std::deque<std::string> m_options;
    std::string m_userText;
    std::vector<const char*> m_shadingSources;
    std::vector<const char*> m_walkSources;
    std::vector<KernelInfo> m_rows;

    static std::vector<const char*> withUserText(const std::string& text, const Program& program)
    {
        std::vector<const char*> sources{text.c_str()};
        sources.insert(sources.end(), program.m_sources, program.m_sources + program.m_count);
        return sources;
    }

    void add(const Program& program, const char* kernel, const std::string& options)
    {
        m_options.push_back(options);
        m_rows.push_back(KernelInfo{program.m_path, kernel, m_options.back().c_str(), program.m_sources, program.m_count});
    }
    void add(const char* path, const std::vector<const char*>& sources, const char* kernel, const std::string& options)
    {
        m_options.push_back(options);
        m_rows.push_back(KernelInfo{path, kernel, m_options.back().c_str(), sources.data(), int(sources.size())});
    }

    // The kernels one render of the kind builds, in the order it asks for them.
    void addKind(const SceneKind& kind, const std::string& vendor)
    {
        const std::string world = std::string(kSplit) + WorldRTGpu::deviceOptions(vendor.c_str(), 1);
        const std::string path = world + kMaterial + " -D HVX_548_FIX=1";
        const std::string worldMaterial = std::string(kMaterial) + " -D GMK_NO_SURFACE_FRAME=1";
        const std::string userHash = GraphMaterialSystem::userTextureHashOption(m_userText);
        std::string lights;
        appendLightTypeDefines(lights, kind.m_lightTypeMask);
        std::string brdfs;
        appendBrdfDefines(brdfs, kind.m_brdfMask);

        add(kWorld, "UpdateRandSeedsKernel", world);
        // No material of the kinds reads the texture footprint: the camera rays get no differentials.
        add(kRayGeneration, "RayGeneration3Kernel", world + " -D OV_CAM_P=1 -D RAYGEN_NO_RAY_DIFFS=1");
        add(kFatNode, "RayCastTwoLevelMultiHitKernel", kSplit);
        add(kTwoLevel, "FillHitNormalNoUvKernel", kSplit);
        add(kFirstHit, "MarkFirstHitKernel", world);
        // The misses' records change only under an environment (or at light portals).
        if (kind.m_background)
            add(kSampling, "UpdateHitInfoForMissKernel", world);
        // The default lobe limits lie above the default bounce count: the shading counts no bounce.
        add(kShading.m_path, m_shadingSources, "ShaderExecuteKernel",
            path + " " + worldMaterial +
                (kind.m_materialStack ? " -D MATERIAL_STACK -D MATERIAL_STACK_SIZE=8" : "") +
                " -D GMK_NO_PATH_UV=1 -D GMK_NO_AO=1" +
                (kind.m_constantSurfaces ? " -D GMK_CONSTANT_SURFACES=1" : "") + kMaterial + userHash);
        // The split by-power sampler's probabilities come with the preparation; without a
        // background between them the preparation and the connection are one kernel.
        const std::string prepare = path + " -D PIC_SPLIT_POWER_PDF=1";
        if ((kind.m_brdfMask & kBrdfEmissive) != 0 && !kind.m_background)
            add(kImplicit, "PrepareAndConnectImplicitKernel",
                prepare + lights + ((kind.m_brdfMask & kBrdfPassThrough) == 0 ? " -D PIC_NO_PASSTHROUGH=1" : ""));
        else
        {
            add(kImplicit, "PrepareImplicitConnectionKernel", prepare);
            if (kind.m_background)
                add(kSampling, "BackgroundShader", world + lights);
            if ((kind.m_brdfMask & kBrdfEmissive) != 0)
                add(kImplicit, "ImplicitConnectionKernel", world + lights);
        }
        // The split by-power sampler's choice of the light comes with the shadow-ray sampling.
        const std::string selection = " -D SAMPLING_SPLIT_POWER_SELECTION=1";
        if (kind.m_constantEmitters)
            add(kSampling, "ShadowRaySampleKernel",
                path + " -D LT" + lights + " -D SAMPLING_CONSTANT_EMITTERS=1" + selection);
        else
        {
            add(kSampling, "ShadowRaySampleKernel", path + " -D LT" + lights + " -D SAMPLING_EMISSIVE_HITS=1" + selection);
            add(kShading.m_path, m_shadingSources, "ShaderExecuteKernel",
                path + " " + worldMaterial + " -D EMISSIVE_ONLY=1" + kMaterial + userHash);
        }
        // Where no surface lets light through, the shadow walk is one occlusion cast (of the path
        // rays' cast program); else its start, the indexed cast, the extension and more passes.
        if ((kind.m_brdfMask & kTransmissiveBrdfMask) == 0)
            add(kFatNode, "RayCastTwoLevelOcclusionKernel", kSplit);
        else
        {
            add(kShadowList, "StartShadowWalkKernel", path);
            add(kFatNode, "RayCastTwoLevelMultiHitKernel", std::string(kSplit) + " -D IS_SHADOW_RAY=1 -D OV_INDEXED=1");
            add(kShadowWalk.m_path, m_walkSources, "ExtendShadowRayKernel", path + " " + worldMaterial + userHash);
            add(kShadowList, "GetActiveListKernel", path);
        }
        add(kEvaluation, "BrdfEvalKernel", path + " -D BRDF" + brdfs);
        add(kAccumulation, "DirectIlluminationAccumKernel", world + lights);
        add(kContinuation, "BrdfSampleKernel", path + brdfs + " -D GMK_NO_RAY_DIFFS=1");
    }

    explicit PrecompileList(const std::string& vendor)
        : m_userText(GraphMaterialSystem::defaultUserTextureSourceText()),
          m_shadingSources(withUserText(m_userText, kShading)),
          m_walkSources(withUserText(m_userText, kShadowWalk))
    {
        for (const SceneKind& kind : kKinds)
            addKind(kind, vendor);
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

const KernelInfo* getPrecompileList(int* count, const char* vendorDefine)
{
    // One list per vendor define, made on first use (the source lists are another unit's
    // constants) and kept.
    static std::mutex lock;
    static std::map<std::string, std::unique_ptr<const PrecompileList>> lists;
    const std::string vendor = vendorDefine != nullptr ? vendorDefine : "";
    std::lock_guard<std::mutex> guard(lock);
    std::unique_ptr<const PrecompileList>& list = lists[vendor];
    if (!list)
        list.reset(new PrecompileList(vendor));
    if (count)
        *count = int(list->m_rows.size());
    return list->m_rows.data();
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
    OV_ASSERT(device != nullptr, "no device to precompile for", 4);
    int count = 0;
    const KernelInfo* rows = getPrecompileList(&count, WorldRTGpu::vendorDefine(device));
    return precompileKernelList(device, compile, pool, rows, count);
}
} // namespace Orvell
