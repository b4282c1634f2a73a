/*
 * Connects path hits to lights by explicit sampling, in two stages per bounce. The first chooses a
 * light, writes one shadow ray per path slot into the next ray set and settles the emission the
 * ray would carry. The second finds how much of that survives on the way to the light, weighs it
 * with the BRDF and adds it to the render buffer. The stages communicate through the shared path
 * buffers alone, so sampling has to run before connection, and connection has to finish before
 * direction sampling refills the next ray set with continuing paths.
 */
#include <orvell/world/worldrtgpu/algorithm/ExplicitStage.h>

#include <cmx/BuiltinKernels.h>
#include <cmx/Device.h>
#include <cmx/KernelRegistry.h>
#include <cmx/Launcher.h>
#include <orvell/material/MaterialSystemBase.h>
#include <orvell/material/graphmaterialsystem/GraphMaterialSystem.h>
#include <orvell/light/LightBase.h>
#include <orvell/ooc/FileCacheDevice.h>
#include <orvell/orvell/RayOffsets.h>
#include <orvell/orvell/RenderOptions.h>
#include <orvell/world/worldrtgpu/WorldRTGpu.h>
#include <orvell/world/worldrtgpu/algorithm/LightSamplers.h>
#include <orvell/world/worldrtgpu/algorithm/RtGpuPathTraceImpl.h>
#include <orvell/world/worldrtgpu/factory/WorldRTGpuFactory.h>
#include <orvell/world/worldrtgpu/funcs/RayCastFuncBase.h>
#include <orvellcommon/base/Assert.h>
#include <orvellcommon/base/Profile.h>

#include <cstdlib>
#include <cstring>

namespace Orvell
{
namespace
{
// Render mode compared with m_stage at the accumulation. It does not skip the stage: the kernel
// still runs and receives a flag of 1.
constexpr int kModeOnlyIndirect = 257;

// Where a kernel's program comes from. The sources are borrowed pointers to text arrays, so a
// Program owns nothing and can be a constant.
struct Program
{
    const char* m_name;  // behind the kernel root
    const char* m_file;  // for the kernel profile
    // Array of m_count text pieces that together form the program, handed to the device in this
    // order.
    const char* const* m_sources;
    int m_count;
};

const Program kSampling = {"Orvell/ClKernels/RayTraceWorldGpuKernels_sampling", "RayTraceWorldGpuKernels_sampling.cl",
                           clprograms::RayTraceWorldGpuKernels_sampling,
                           clprograms::RayTraceWorldGpuKernels_samplingCount};
const Program kAccumulate = {"Orvell/ClKernels/RayTraceWorldGpuKernelsTest", "RayTraceWorldGpuKernelsTest.cl",
                             clprograms::RayTraceWorldGpuKernelsTest, clprograms::RayTraceWorldGpuKernelsTestCount};
// Holds both kernels that list the live shadow rays: StartShadowWalkKernel for the first pass of
// the walk and GetActiveListKernel for the later ones.
const Program kWalkList = {"Orvell/ClKernels/GraphMaterialSystemKernelsShadowRay1",
                           "GraphMaterialSystemKernelsShadowRay1.cl", clprograms::GraphMaterialSystemKernelsShadowRay1,
                           clprograms::GraphMaterialSystemKernelsShadowRay1Count};
// The in-core extension kernel. It and kOocExtend have the same kernel name,
// ExtendShadowRayKernel, so the choice of Program decides which one is built.
const Program kExtend = {"Orvell/ClKernels/GraphMaterialSystemKernelsShadowRay", "GraphMaterialSystemKernelsShadowRay.cl",
                         clprograms::GraphMaterialSystemKernelsShadowRay,
                         clprograms::GraphMaterialSystemKernelsShadowRayCount};
// The walk's pass through the out-of-core texture cache.
const Program kOocExtend = {"Orvell/ClKernels/OocShadowThroughput", "OocShadowThroughput.cl",
                            clprograms::OocShadowThroughput, clprograms::OocShadowThroughputCount};

// Fetches a kernel of one of the programs above, built with the given options. A non-empty prefix
// becomes an extra source in front of the program's own, so a program of 3 pieces is passed as 4.
// Failure to get the kernel is reported here with code 13, so callers use the result without a
// test of their own.
cmx::Kernel* programKernel(cmx::Device* device, const Program& program, const char* name, const std::string& options,
                           const std::string& prefix = std::string())
{
    char path[KERNEL_PATH_SIZE];
    getKernelPath(program.m_name, path);
    cmx::Kernel* kernel = nullptr;
    if (prefix.empty())
        kernel = device->getKernel(path, name, options.c_str(), program.m_sources, program.m_count, nullptr, 0, true);
    else
    {
        // Material texts with the user texture functions in front.
        std::vector<const char*> sources{prefix.c_str()};
        // These are pointers, not copies: prefix has to stay alive until getKernel returns, which
        // its reference parameter ensures.
        sources.insert(sources.end(), program.m_sources, program.m_sources + program.m_count);
        kernel = device->getKernel(path, name, options.c_str(), sources.data(), int(sources.size()), nullptr, 0, true);
    }
    OV_ASSERT(kernel != nullptr, "explicit-connection kernel not available", 13);
    return kernel;
}


// Preconditions shared by both stages, tested before anything is launched. Bad arguments or an
// incomplete path state are reported with code 14.
void checkExplicit(WorldRTGpu* world, const BounceBuffers& b, const Option* option, const ExplicitParams& p)
{
    OV_ASSERT(world != nullptr && world->getDevice() != nullptr && option != nullptr, "stage arguments", 14);
    // The two walk counts must be different buffers. The start of the walk counts the live rays in
    // m_walkCount and zeroes m_nextWalkCount in the same launch, so with one buffer the zeroing
    // would hit the count in use.
    OV_ASSERT(b.m_current.m_rays != nullptr && b.m_current.m_hits != nullptr && b.m_current.m_shadingData != nullptr &&
                  b.m_current.m_nRays != nullptr && b.m_next.m_rays != nullptr && b.m_next.m_hits != nullptr &&
                  b.m_next.m_shadingData != nullptr && b.m_next.m_nRays != nullptr && b.m_hitNormals != nullptr &&
                  b.m_shadowHitNormals != nullptr &&
                  b.m_pathData != nullptr && b.m_randSeeds != nullptr && b.m_lightSelectionInfo != nullptr &&
                  b.m_renderBuffer != nullptr && b.m_indexMap != nullptr && p.m_workBuffer != nullptr &&
                  p.m_walkCount != nullptr && p.m_nextWalkCount != nullptr && p.m_walkCount != p.m_nextWalkCount,
              "path state", 14);
}


// Returns the defines as a string of their own, for use inside a concatenation. A mask of 5 (bits
// 0 and 2) gives " -D LT0 -D LT2", and a mask of 0 gives an empty string.
std::string lightTypeDefines(u32 mask)
{
    std::string defines;
    appendLightTypeDefines(defines, mask);
    return defines;
}

// Constants of the shadow-ray generation and the BRDF evaluation; fields neither reads are 0.
cl::BrdfEvalConstants evalConstants(const BounceBuffers& b, const Option* option, const WorldRTGpu* world)
{
    cl::BrdfEvalConstants c;
    // Clears the whole struct, padding included, before the fields are set, so that no
    // indeterminate bytes are passed to the kernel.
    std::memset(static_cast<void*>(&c), 0, sizeof(c));
    c.m_randParam = b.m_randParam;
    c.m_normalFlip = option->m_normalFlip;
    // The transparency walk is given the same offset floor, so rays are generated and extended
    // with one setting.
    c.m_epsilon = rayOffsetFloor(*option);
    c.m_nLights = s32(world->m_lightHeader->getSize());
    c.m_worldExtent = option->m_worldExtent;
    c.m_roughnessCap = option->m_roughnessCap;
    c.m_rrDepth = option->m_rrDepth;
    c.m_rrMinThreshold = option->m_rrMinThreshold;
    c.m_diffuseRayDepth = option->m_diffuseRayDepth;
    c.m_pdfThreshold = option->m_pdfThreshold;
    c.m_worldVolumeShaderIdx = 0xffffffffu;
    return c;
}

// Whether the light sampling can write the emission of every light sample itself: every emitting
// material is a constant (the world's table), no image-based light (whose shader the emissive pass
// runs) and no portal, and the textures are in core (the out-of-core pass is left as it is).
bool emittersAreConstant(const WorldRTGpu* world, u32 lightTypes)
{
    // A true result makes the caller skip the emissive pass altogether, so all the conditions have
    // to hold together. The light type test uses the numbering of the LT defines: type i is bit 1
    // << i of the mask.
    return world->m_constantEmitters && world->m_emitterConstants != nullptr && world->m_nPortalShapes == 0 &&
           (lightTypes & (1u << LIGHT_IBL)) == 0 && !world->usesOocTextureCache();
}

// The emission of the sampled light points replaces the light value of shadow rays towards
// lights with a material (mesh lights, image-based lights with a shader). The shadow-ray sampling
// left where each live shadow ray meets its light's material in the work buffer.
void emissivePass(WorldRTGpu* world, GraphMaterialSystem* graph, const LaunchSize& launchSize,
                  const BounceBuffers& b, const Option* option, const ExplicitParams& p)
{
    ProfScope section(world->getProfData(), "Emissive");
    cmx::Device* device = world->getDevice();
    // The material system appends its own and the user-texture options.
    const std::string options = p.m_kernelOptions + " " + world->m_kernelOptions + " -D EMISSIVE_ONLY=1";
    if (world->usesOocTextureCache())
    {
        // Out of core, the caller's function runs the shading through the texture cache. Without
        // that function the pass is refused with code 5 before anything is launched.
        OV_ASSERT(bool(p.m_oocEmissive), "out-of-core emissive shading not implemented", 5);
        std::string oocOptions = options;
        // This route does not go through buildKernels, which would have appended the user-texture
        // options, so they are added by hand on a copy.
        graph->appendUserTextureOptions(oocOptions);
        p.m_oocEmissive(oocOptions);
        return;
    }
    // The material system's ordinary shading selector is used; the EMISSIVE_ONLY define turns it
    // into the emission variant, whose argument list is the one bound below.
    cmx::Kernel* kernel = graph->buildKernels(device, kShaderExecute, options.c_str());
    OV_ASSERT(kernel != nullptr, "emissive shading kernel not available", 13);
    cmx::Launcher launcher(device, kernel);
    bindSceneArgs(launcher, world);
    bindTextureArgs(launcher, world);
    // The shading kernel's ray set is the shadow rays with the paths' shading data; hits, hit
    // normals and occlusion inputs are not read in this variant.
    bindBufferList(launcher, {b.m_next.m_rays, b.m_current.m_hits, b.m_current.m_shadingData, b.m_current.m_nRays,
                    b.m_hitNormals, b.m_lightSelectionInfo, b.m_randSeeds, p.m_workBuffer, b.m_next.m_shadingData,
                    b.m_pathData});
    // Constants follow the buffers in the order of the kernel's parameters. Arguments are bound by
    // position, so inserting or moving one here requires the same change in the kernel.
    launcher.setConst(option->m_roughnessCap);
    launcher.setConst(b.m_randParam);
    launcher.setConst(getIblSlots(world));
    launcher.setConst(option->m_renderOrigin);
    launchProfiled(launcher, world, launchSize, "ShaderExecuteKernel", "GraphMaterialSystemKernels.cl", options);
}
}  // namespace

// Produces the shadow rays of one light sample per path. The steps depend on each other: the light
// choice goes to the light-selection buffer, the ray sampling reads it and may record emitter hits
// in the work buffer, and the emissive pass reads those. iShadowRay tells the sampler which of a
// path's shadow rays this is.
void sampleExplicitLightsStage(WorldRTGpu* world, MaterialSystemBase* materials, LightSamplerBase* sampler,
                               const LaunchSize& launchSize, const BounceBuffers& buffers, const Option* option,
                               const ExplicitParams& params, int iShadowRay)
{
    checkExplicit(world, buffers, option, params);
    OV_ASSERT(sampler != nullptr, "light sampler", 14);
    ProfScope section(world->getProfData(), "ShadowRayGen");
    // The ambient-occlusion mode replaces the whole stage: the caller's function provides the
    // rays, and neither the light sampler nor the emissive pass runs.
    if (option->m_stage == kModeAo)
    {
        OV_ASSERT(bool(params.m_sampleAo), "ambient-occlusion render mode not implemented", 5);
        // No light is selected: the accumulation then feeds no light-group AOV.
        buffers.m_lightSelectionInfo->clear();
        params.m_sampleAo();
        return;
    }
    cmx::Device* device = world->getDevice();

    LightSamplingArgs args = lightSamplingArgs(device, buffers);
    LightBufferArgs lights = lightBufferArgs(world);
    // The sampler takes the size through a non-const pointer, so it gets a copy. The launches
    // below keep using the caller's launchSize.
    LaunchSize size = launchSize;
    // Where the sampler lets it, the shadow-ray sampling makes the light choice itself.
    std::string selectionOptions;
    // When this returns true, the sampler has also filled selectionOptions. Those defines and the
    // arguments bound by bindSelection further down belong together: one without the other would
    // leave the kernel's parameters and the bound arguments out of step.
    const bool selectInSampling = sampler->selectionInShadowRays(device, &lights, iShadowRay, &selectionOptions);
    if (!selectInSampling)
    {
        // The sampler launches its own kernels, so launchProfiled cannot time them. The time is
        // taken around the call and reported to the kernel profiler by hand.
        Stopwatch clock;
        clock.start();
        sampler->sampleLight(&args, &lights, buffers.m_lightSelectionInfo, &size, iShadowRay);
        clock.stop();
        world->profileKernel("SampleLightKernel", clock.getMs(), launchSize.m_globalX, launchSize.m_globalY,
                             launchSize.m_localX, launchSize.m_localY, "LightSamplerSplitPowerKernels.cl",
                             params.m_kernelOptions.c_str());
    }

    // Null for other material systems, and also when materials itself is null. Neither emission
    // define is then set and no emissive pass runs.
    auto* graph = dynamic_cast<GraphMaterialSystem*>(materials);
    const u32 lightTypes = sampler->getLightTypeMask();
    // The sampler's mask decides which light types are compiled in. A mask of 5 appends " -D LT -D
    // LT0 -D LT2".
    std::string options = params.m_kernelOptions + " -D LT" + lightTypeDefines(lightTypes);
    // With graph materials the sampling also records where each shadow ray meets its light's
    // material, for the emissive pass (in the work buffer, its last buffer argument); where every
    // emitter is a constant and no light shades through an image-based light's shader, the
    // sampling writes the emission itself from the table of constants (the same argument) and the
    // pass is not run.
    const bool constantEmitters = graph != nullptr && emittersAreConstant(world, lightTypes);
    // Three cases. Graph materials with constant emitters: the table is bound and the emissive
    // pass is skipped. Graph materials with, say, an image-based light: the work buffer is bound,
    // hits are recorded and the pass runs. Other materials: no define, the work buffer still fills
    // the argument slot, and no pass runs.
    if (constantEmitters)
        options += " -D SAMPLING_CONSTANT_EMITTERS=1";
    else if (graph != nullptr)
        options += " -D SAMPLING_EMISSIVE_HITS=1";
    options += selectionOptions;
    {
        cmx::Launcher launcher(device, programKernel(device, kSampling, "ShadowRaySampleKernel", options));
        bindSceneArgs(launcher, world);
        bindTextureArgs(launcher, world);
        // The last entry changes its meaning with the defines chosen above, so this condition has
        // to stay the same as the one that picks SAMPLING_CONSTANT_EMITTERS. The cast gives both
        // branches of the conditional a common pointer type.
        bindBufferList(launcher, {buffers.m_current.m_rays, buffers.m_current.m_hits, buffers.m_current.m_shadingData,
                        buffers.m_current.m_nRays, buffers.m_hitNormals, world->m_lightHeader, world->m_lightData,
                        buffers.m_randSeeds, buffers.m_lightSelectionInfo, buffers.m_pathData,
                        buffers.m_next.m_shadingData, buffers.m_next.m_rays, buffers.m_next.m_nRays,
                        constantEmitters ? static_cast<cmx::BufferBase*>(world->m_emitterConstants)
                                         : params.m_workBuffer});
        // Debug AOVs come after the fixed buffers and before the constants. Their number has to
        // agree with the AOV defines in m_kernelOptions.
        bindBufferList(launcher, params.m_debugAovs);
        launcher.setConst(evalConstants(buffers, option, world));
        launcher.setConst(make_int4(world->m_envLightIdx, world->m_envLightReflIdx, world->m_envLightRefrIdx,
                                    world->m_envLightTranspIdx));
        // The selection's arguments come last, after the constants, so a kernel built without
        // selection has the same argument list up to this point.
        if (selectInSampling)
            sampler->bindSelection(launcher, iShadowRay);
        launchProfiled(launcher, world, launchSize, "ShadowRaySampleKernel", "RayTraceWorldGpuKernels_sampling.cl",
                    options);
    }
    // Has to follow the sampling launch, which leaves the hit records this pass reads in the work
    // buffer.
    if (graph != nullptr && !constantEmitters)
        emissivePass(world, graph, launchSize, buffers, option, params);
}

// Turns the sampled shadow rays into light on the image. Visibility comes from a single occlusion
// query where that suffices, else from a walk through transparent surfaces and media; BRDF
// evaluation and accumulation follow in both cases. Expects the closure records of the shading
// stage and the shadow rays of sampleExplicitLightsStage for the same wave.
void explicitConnectionStage(WorldRTGpu* world, MaterialSystemBase* materials, RayCastFuncBase* rayCast,
                             const LaunchSize& launchSize, const BounceBuffers& buffers, const Option* option,
                             const ExplicitParams& params)
{
    checkExplicit(world, buffers, option, params);
    OV_ASSERT(materials != nullptr && rayCast != nullptr, "material system or ray-cast function", 14);
    cmx::Device* device = world->getDevice();
    // During this stage the next ray set holds shadow rays, not continuing paths. They share slots
    // with the current paths, which is why launches below pair these buffers with
    // m_current.m_nRays.
    const BounceRaySet& shadow = buffers.m_next;
    auto* graph = dynamic_cast<GraphMaterialSystem*>(materials);
    // The walk needs the graph system's user-texture options and source text, so other material
    // systems are refused with code 5, even where the occlusion query alone could answer.
    OV_ASSERT(graph != nullptr, "shadow rays through this material system not implemented", 5);
    const bool outOfCore = world->usesOocTextureCache();

    // Where no surface lets a shadow ray through and no medium attenuates it, the walk is one
    // occlusion query per ray, where the ray-cast function has that cast. The shadow catcher
    // reads the records of the walk's start, which the query leaves out.
    bool answered = false;
    if (!world->m_transmittingSurfaces && !world->hasVolume() && params.m_shadowCatcher == nullptr)
    {
        ProfScope cast(world->getProfData(), "ShadowRayCast");
        RayCastParams castParams;
        castParams.m_rayDepth = RAY_DEPTH_SHADOW;
        castParams.m_renderLayerMask = shapeLayerMask(option->m_layer);
        // The work buffer now serves as the traversal stack. The emitter hits recorded there are
        // no longer needed, as the emissive pass has already read them. The view is a local that
        // castParams points to, so it has to outlive the cast.
        cmx::BufferView<u32> stack(*params.m_workBuffer);
        castParams.m_stack = &stack;
        OcclusionCast occlusion;
        occlusion.m_shadowRays = shadow.m_rays;
        occlusion.m_shadowShadingData = shadow.m_shadingData;
        occlusion.m_pathHits = buffers.m_current.m_hits;
        occlusion.m_nRays = buffers.m_current.m_nRays;
        // The walk's start kernel would zero these two counts. The query replaces that kernel, so
        // it is handed them instead; otherwise the continuation and the next walk would begin from
        // stale counts.
        occlusion.m_zero[0] = shadow.m_nRays;
        occlusion.m_zero[1] = params.m_nextWalkCount;
        // False means that the ray-cast function has no such cast, and the walk below does the
        // work.
        answered = rayCast->castOcclusion(world, occlusion, launchSize, castParams);
    }

    // The transparency walk.
    std::string extendOptions = params.m_kernelOptions + " " + world->m_kernelOptions;
    if (world->hasVolume())
        extendOptions += " -D HAS_VOLUME=1";
    // The extension kernel is built by programKernel and not by the material system, so the
    // user-texture options have to be added here.
    graph->appendUserTextureOptions(extendOptions);
    if (outOfCore)
    {
        extendOptions += " -D USE_OOC=1";
        // The presence of the variable is what counts; its value is not read.
        if (std::getenv("OV_OOC_STRALE_WORKAROUND") != nullptr)
            extendOptions += " -D HVX_0_OOC_STRALE_WORKAROUND";
    }
    const std::string userText = graph->getUserTextureSourceText();
    // Not built when the query has answered, as the loop then makes no pass. An empty user text is
    // replaced by a space so that programKernel still takes its prefix branch, which keeps the
    // number of sources the same with and without user textures.
    cmx::Kernel* extendKernel =
        answered ? nullptr
               : programKernel(device, outOfCore ? kOocExtend : kExtend, "ExtendShadowRayKernel", extendOptions,
                               userText.empty() ? std::string(" ") : userText);
    // The extension's arguments up to the cache's.
    auto bindExtend = [&](cmx::Launcher& launcher) {
        bindSceneArgs(launcher, world);
        bindTextureArgs(launcher, world);
        bindBufferList(launcher, {buffers.m_randSeeds, buffers.m_indexMap, buffers.m_current.m_shadingData,
                                  params.m_walkCount, shadow.m_rays, shadow.m_hits, buffers.m_shadowHitNormals,
                                  shadow.m_shadingData, buffers.m_pathData});
    };
    // A typed view of the untyped index map, since the indexed cast takes a buffer of u32. During
    // the walk the map lists the slots of live shadow rays and is rewritten in each pass.
    cmx::BufferView<u32> indexMapView(*buffers.m_indexMap);
    cmx::Buffer<u32>* indexMap = &indexMapView;
    // "maxdepth.shadow" is at least 1.
    const u32 passes = answered ? 0u : u32(std::max(option->m_maxDepthShadow, 1));
    // One pass lists the live rays, casts them and extends them through what they hit. The order
    // matters: the cast reads the list and its count, and the extension reads the hits and decides
    // which rays the next list contains.
    for (u32 pass = 0; pass < passes; ++pass)
    {
        {
            ProfScope list(world->getProfData(), "GetActiveListKernel");
            // Unlike later passes, the first does not clear m_walkCount from the host. Its kernel
            // zeroes m_nextWalkCount, so that buffer is ready for a walk that takes it as its
            // count.
            if (pass == 0)
            {
                // Retires the rays of paths without a hit, lists the live ones and sets the medium
                // each starts in; zeroes the continuation's and the next walk's counts.
                cmx::Launcher launcher(device, programKernel(device, kWalkList, "StartShadowWalkKernel",
                                                             params.m_kernelOptions));
                bindSceneArgs(launcher, world);
                bindBufferList(launcher, {shadow.m_rays, buffers.m_current.m_hits, shadow.m_shadingData,
                                          buffers.m_current.m_nRays, buffers.m_current.m_shadingData,
                                          buffers.m_pathData, buffers.m_indexMap, params.m_walkCount,
                                          shadow.m_nRays, params.m_nextWalkCount});
                launcher.setConst(world->hasVolume() ? 1u : 0u);
                launchProfiled(launcher, world, launchSize, "StartShadowWalkKernel", nullptr, params.m_kernelOptions);
            }
            else
            {
                // The list is built anew, so the count of the previous pass has to go first, or
                // the new entries would be added behind the old ones.
                params.m_walkCount->clear();
                cmx::Launcher launcher(device,
                                       programKernel(device, kWalkList, "GetActiveListKernel", params.m_kernelOptions));
                bindBufferList(launcher,
                               {shadow.m_rays, buffers.m_current.m_nRays, buffers.m_indexMap, params.m_walkCount});
                launchProfiled(launcher, world, launchSize, "GetActiveListKernel", nullptr, params.m_kernelOptions);
            }
        }
        {
            ProfScope cast(world->getProfData(), "ShadowRayCast");
            RayCastParams castParams;
            castParams.m_rayDepth = RAY_DEPTH_SHADOW;
            castParams.m_clipPlane = make_float4(0.f, 0.f, 0.f, 0.f);
            // One hit per ray and cast: surfaces along a shadow ray are handled one pass at a
            // time, which is what the pass limit counts.
            castParams.m_maxMultiHits = 1;
            castParams.m_renderLayerMask = shapeLayerMask(option->m_layer);
            castParams.m_curveHitNormals = buffers.m_shadowHitNormals;
            cmx::BufferView<u32> stack(*params.m_workBuffer);
            castParams.m_stack = &stack;
            // Casts the listed slots, with the number of live rays taken from m_walkCount on the
            // device. Hits go to the shadow set, so the paths' own hits stay intact for the BRDF
            // evaluation.
            rayCast->castRaysIndexed(world, indexMap, shadow.m_rays, shadow.m_hits, params.m_walkCount, launchSize,
                                     castParams, nullptr);
        }
        if (outOfCore)
        {
            // Over the tile's pixels, each pass running the rays that missed a line in the last.
            LaunchSize items;
            // The page-fault loop works on a flat range: a tile of 64 by 32 becomes 2048 items in
            // one dimension.
            items.m_globalX = launchSize.m_globalX * launchSize.m_globalY;
            RtGpuPathTraceImpl::runPageFaultLoop(world, items.m_globalX, true, [&](int) {
                cmx::Launcher launcher(device, extendKernel);
                bindExtend(launcher);
                // The cache's arguments sit between the shared buffers and the constants, which is
                // why bindExtend stops before the constants. A new launcher is made and bound for
                // each repetition of the loop.
                world->m_oocTextureCacheDevice->setKernelArgs(launcher);
                launcher.setConst(buffers.m_randParam);
                launcher.setConst(rayOffsetFloor(*option));
                launcher.setConst(option->m_renderOrigin);
                launchLinear(launcher, items);
            });
        }
        else
        {
            ProfScope section(world->getProfData(), "ShadowRayExtend");
            cmx::Launcher launcher(device, extendKernel);
            bindExtend(launcher);
            launcher.setConst(buffers.m_randParam);
            launcher.setConst(rayOffsetFloor(*option));
            launcher.setConst(option->m_renderOrigin);
            launchProfiled(launcher, world, launchSize, "ExtendShadowRayKernel", nullptr, extendOptions);
        }
    }

    // BRDF evaluation with the MIS weights.
    if (option->m_stage != kModeAo)
    {
        ProfScope section(world->getProfData(), "ShaderEval");
        std::string options = params.m_kernelOptions;
        // The define adds the kernel parameter that the buffer bound further down fills, so both
        // depend on the same test.
        if (params.m_shadowCatcher != nullptr)
            options += " -D AOV_SHADOW_CATCHER=1";
        options += " -D BRDF";
        // The world's mask limits the kernel to the BRDF types in use: a mask of 9 gives " -D BRDF
        // -D BRDF0 -D BRDF3".
        appendBrdfDefines(options, world->getBrdfTypeMask());
        cmx::Kernel* kernel = materials->buildKernels(device, kBrdfEval, options.c_str());
        OV_ASSERT(kernel != nullptr, "BRDF evaluation kernel not available", 13);
        cmx::Launcher launcher(device, kernel);
        bindSceneArgs(launcher, world);
        bindTextureArgs(launcher, world);
        bindBufferList(launcher, {buffers.m_current.m_rays, buffers.m_current.m_hits, buffers.m_current.m_shadingData,
                        buffers.m_current.m_nRays, buffers.m_hitNormals, world->m_lightHeader, world->m_lightData,
                        buffers.m_randSeeds, buffers.m_lightSelectionInfo, buffers.m_pathData, shadow.m_shadingData,
                        shadow.m_rays, buffers.m_closures});
        // The evaluation writes no debug AOV: the kernel takes none.
        if (params.m_shadowCatcher != nullptr)
            bindBufferList(launcher, {params.m_shadowCatcher});
        launcher.setConst(evalConstants(buffers, option, world));
        launchProfiled(launcher, world, launchSize, "BrdfEvalKernel", "GraphMaterialSystemKernels1.cl", options);
    }

    // Accumulation.
    const std::string options = std::string(baseCompileOptions) + world->m_deviceOptions +
                                params.m_illumination.m_defines + lightTypeDefines(params.m_lightTypeMask);
    cmx::Launcher launcher(device, programKernel(device, kAccumulate, "DirectIlluminationAccumKernel", options));
    bindSceneArgs(launcher, world);
    bindTextureArgs(launcher, world);
    bindBufferList(launcher, {buffers.m_randSeeds, buffers.m_current.m_shadingData, buffers.m_current.m_nRays,
                    shadow.m_shadingData, buffers.m_pathData, world->m_lightHeader, world->m_lightData,
                    buffers.m_lightSelectionInfo, buffers.m_renderBuffer});
    // The illumination AOVs follow the fixed buffers, in the order expected by the defines that
    // came with them in m_illumination.
    bindBufferList(launcher, params.m_illumination.m_buffers);
    // The last value tells the kernel that the indirect-only mode is on; the radiance clamp and
    // the pdf threshold are applied from the same struct.
    launcher.setConst(Options(buffers.m_randParam, option->m_pdfThreshold, option->m_radianceClamp,
                              option->m_stage == kModeOnlyIndirect ? 1u : 0u));
    launchProfiled(launcher, world, launchSize, "DirectIlluminationAccumKernel", "RayTraceWorldGpuKernelsTest.cl", options);
}
}  // namespace Orvell
