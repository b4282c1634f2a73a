/*
 * Launches the device kernels for one bounce of a path: the shading of the current ray set's hits,
 * the light those hits contribute directly, and the sampling of the next ray set. The stages pass
 * data through the buffers in BounceBuffers: the closures bound to the shading launch are bound
 * again by the later stages, and the sampling stage fills the next rays, their shading data and
 * their count. Each stage first validates its inputs, then builds an option string from the
 * scene's properties, fetches the kernel for exactly that string and binds its arguments.
 * Arguments are positional, so a define that adds a parameter and the bind that supplies it must
 * stay under the same condition and in the kernel's order.
 */
#include <orvell/world/worldrtgpu/algorithm/BounceStages.h>

#include <cmx/BuiltinKernels.h>
#include <cmx/Device.h>
#include <cmx/KernelRegistry.h>
#include <cmx/Launcher.h>
#include <orvell/material/MaterialSystemBase.h>
#include <orvell/material/graphmaterialsystem/GraphMaterialSystem.h>
#include <orvell/orvell/RayOffsets.h>
#include <orvell/orvell/RenderOptions.h>
#include <orvell/scene/Camera.h>
#include <orvell/world/worldrtgpu/WorldRTGpu.h>
#include <orvell/world/worldrtgpu/algorithm/LightSamplers.h>
#include <orvellcommon/base/Assert.h>

#include <cstring>

namespace Orvell
{
namespace
{
constexpr u32 kEmissiveBit = 1u << 5;      // BRDF_EMISSIVE
constexpr u32 kPassThroughBit = 1u << 15;  // BRDF_PASSTHROUGH

// Adds one define per set bit, numbered by the bit's position: prefix "LT" with mask 5 appends "
// -D LT0 -D LT2". A mask of 0 appends nothing. Each define starts with a space, so the string can
// be extended without a separator.
void appendBitDefines(std::string& options, const char* prefix, u32 mask)
{
    for (int i = 0; i < 32; ++i)
        if ((mask >> i) & 1u)
            options += std::string(" -D ") + prefix + std::to_string(i);
}

// Common precondition of the three stages; a failure carries code 14. It covers only the current
// ray set and the buffers the stages share. The next ray set and the index map are left to
// shaderSampleStage, so the other two stages can run without them.
void checkStage(WorldRTGpu* world, MaterialSystemBase* materials, const BounceBuffers& b, const Option* option)
{
    // The order matters: world is tested before getDevice is called through it.
    OV_ASSERT(world != nullptr && world->getDevice() != nullptr && materials != nullptr && option != nullptr,
              "stage arguments", 14);
    OV_ASSERT(b.m_current.m_rays != nullptr && b.m_current.m_hits != nullptr && b.m_current.m_shadingData != nullptr &&
                  b.m_current.m_nRays != nullptr && b.m_hitNormals != nullptr && b.m_pathData != nullptr &&
                  b.m_randSeeds != nullptr && b.m_closures != nullptr && b.m_lightSelectionInfo != nullptr &&
                  b.m_renderBuffer != nullptr,
              "path state", 14);
}

// Asks the material system for the kernel behind selector, built with these options, and turns a
// null result into code 13, so that callers can hand the result straight to a Launcher.
cmx::Kernel* materialKernel(MaterialSystemBase* materials, cmx::Device* device, s32 selector, const std::string& options)
{
    cmx::Kernel* kernel = materials->buildKernels(device, selector, options.c_str());
    OV_ASSERT(kernel != nullptr, "material kernel not available", 13);
    return kernel;
}

// Binds one buffer known only by its base type, as the closures, the albedo target and the index
// map are here, by filling the BufferInfo fields by hand. The read-only mark is off unless the
// caller asks for it.
void bindBase(cmx::Launcher& launcher, cmx::BufferBase* buffer, bool readOnly = false)
{
    cmx::BufferInfo info;
    info.m_buffer = buffer;
    info.m_isReadOnly = readOnly;
    launcher.setBuffers(&info, 1);
}

// Binds a ray set as four consecutive arguments: rays, hits, shading data, ray count. Kernels that
// take these in another order, such as IncrementDepthKernel, need their own list.
void bindRaySet(cmx::Launcher& launcher, const BounceRaySet& set)
{
    cmx::BufferInfo infos[] = {cmx::BufferInfo(set.m_rays), cmx::BufferInfo(set.m_hits),
                               cmx::BufferInfo(set.m_shadingData), cmx::BufferInfo(set.m_nRays)};
    launcher.setBuffers(infos, 4);
}

// The leading arguments of the implicit-connection and sampling kernels: scene, textures, the
// random seeds and the current ray set.
void bindSeededHead(cmx::Launcher& launcher, WorldRTGpu* world, const BounceBuffers& buffers)
{
    bindSceneArgs(launcher, world);
    bindTextureArgs(launcher, world);
    cmx::BufferInfo seeds(buffers.m_randSeeds);
    launcher.setBuffers(&seeds, 1);
    bindRaySet(launcher, buffers.m_current);
}
}  // namespace

// Packs the current ray set and path state for a light sampler that runs its own kernels. The
// pointers are borrowed from buffers, and the selection-info output is not part of the record: it
// is passed separately to calcLightSelectionPdf.
LightSamplingArgs lightSamplingArgs(cmx::Device* device, const BounceBuffers& buffers)
{
    LightSamplingArgs args;
    args.m_device = device;
    args.m_rays = buffers.m_current.m_rays;
    args.m_hits = buffers.m_current.m_hits;
    args.m_shadingData = buffers.m_current.m_shadingData;
    args.m_nRays = buffers.m_current.m_nRays;
    args.m_pathData = buffers.m_pathData;
    args.m_hitNormals = buffers.m_hitNormals;
    args.m_randSeeds = buffers.m_randSeeds;
    args.m_randParam = buffers.m_randParam;
    return args;
}

// Borrows the world's three light tables. The world keeps ownership, so the result must not
// outlive a rebuild of those buffers.
LightBufferArgs lightBufferArgs(WorldRTGpu* world)
{
    LightBufferArgs lights;
    lights.m_lightIndices = world->m_sampleLightIdx;
    lights.m_lightHeader = world->m_lightHeader;
    lights.m_lightData = world->m_lightData;
    return lights;
}

void appendLightTypeDefines(std::string& options, u32 mask) { appendBitDefines(options, "LT", mask); }

// A mask of 33 (bits 0 and 5) gives " -D BRDF0 -D BRDF5", so the options, and with them the
// kernel, change whenever the scene's set of lobe types does.
void appendBrdfDefines(std::string& options, u32 mask) { appendBitDefines(options, "BRDF", mask); }

// Evaluates the materials at the current hits. The order is fixed: occlusion estimates first, then
// the miss records, then the shading launch that reads both, and last the depth count where
// shading did not do it. albedo may be null; oocShade is needed only with the out-of-core texture
// cache and graph materials, aoNodes only when the world has ambient-occlusion nodes.
void shaderExecStage(WorldRTGpu* world, MaterialSystemBase* materials, const LaunchSize& launchSize,
                     const BounceBuffers& buffers, const std::string& kernelOptions, const Option* option,
                     cmx::BufferBase* albedo, const std::function<void(const std::string& options)>& oocShade,
                     const std::function<void()>& aoNodes)
{
    checkStage(world, materials, buffers, option);
    // Null for any other material system. The out-of-core path, the constant depth counting and
    // the separate depth kernel are then all skipped.
    auto* graph = dynamic_cast<GraphMaterialSystem*>(materials);
    // Both callbacks are checked before anything is launched, so a missing one fails the stage
    // without leaving half-updated path state.
    OV_ASSERT(!world->hasAoNode() || aoNodes, "ambient-occlusion node pass", 14);
    const bool outOfCore = graph != nullptr && world->usesOocTextureCache();
    OV_ASSERT(!outOfCore || oocShade, "out-of-core shading not implemented", 5);
    cmx::Device* device = world->getDevice();

    // The occlusion estimate the shading kernel reads for the materials' ambient-occlusion nodes.
    if (world->hasAoNode())
        aoNodes();

    // The ray cast left no material on the misses; only an environment's shader and the light
    // portals change the records.
    if (hasBackground(world) || world->m_nPortalShapes != 0)
        launchUpdateHitInfoForMiss(world, launchSize, buffers.m_current, buffers.m_hitNormals, buffers.m_pathData);

    // From here on the string decides the kernel's parameter list as well as its code: the albedo,
    // depth-count and constant-surface defines each have a matching bind further down, under the
    // same condition.
    std::string options = kernelOptions + " " + world->m_kernelOptions;
    if (world->m_materialStack)
        options += " -D MATERIAL_STACK -D MATERIAL_STACK_SIZE=8";
    if (option->m_stage == 258)
        options += " -D FORCE_DIFFUSE=1";
    if (albedo != nullptr)
        options += " -D AOV_DIFFUSE_ALBEDO";
    // Component order is diffuse, glossy, refraction, glossy refraction; both the shading kernel
    // and IncrementDepthKernel receive the limits packed this way. With m_maxRecursion 8, a limit
    // of 8 can still end a path and turns counting on, while four limits of 9 or more turn it off.
    const int4 maxDepth = make_int4(option->m_maxDepthDiffuse, option->m_maxDepthGlossy, option->m_maxDepthRefraction,
                                    option->m_maxDepthRefractionGlossy);
    // A bounce counts each lobe kind at most once and a path is shaded at most m_maxRecursion + 1
    // times: limits above m_maxRecursion never end a path, and the bounces are then not counted
    // at all (the counters have no other reader).
    const bool limitsBind = maxDepth.x <= option->m_maxRecursion || maxDepth.y <= option->m_maxRecursion ||
                            maxDepth.z <= option->m_maxRecursion || maxDepth.w <= option->m_maxRecursion;
    // With graph materials the shading kernel counts each path's bounce itself (one launch and
    // one read of the closures fewer); the out-of-core shading leaves it to IncrementDepthKernel.
    const bool countInShading = graph != nullptr && !outOfCore && limitsBind;
    if (countInShading)
        options += " -D GMK_COUNT_DEPTH=1";
    // Without media nothing reads the path's texture coordinates; without ambient-occlusion
    // nodes nothing reads the occlusion estimates.
    if (!outOfCore && !world->hasVolume())
        options += " -D GMK_NO_PATH_UV=1";
    if (!outOfCore && !world->hasAoNode())
        options += " -D GMK_NO_AO=1";
    // The hits on materials whose surface closure is a constant but for the normal get the
    // world's record of it (the media's stack of nested dielectrics reads the shading point).
    const bool constantSurfaces = !outOfCore && world->m_constantSurfaces && !world->m_materialStack;
    if (constantSurfaces)
        options += " -D GMK_CONSTANT_SURFACES=1";
    // The out-of-core callback gets the options without any of the GMK_ defines above, since each
    // of them requires outOfCore to be false.
    if (outOfCore)
        oocShade(options);
    else
    {
        cmx::Launcher launcher(device, materialKernel(materials, device, kShaderExecute, options));
        bindSceneArgs(launcher, world);
        bindTextureArgs(launcher, world);
        bindRaySet(launcher, buffers.m_current);
        cmx::BufferInfo infos[] = {cmx::BufferInfo(buffers.m_hitNormals), cmx::BufferInfo(buffers.m_lightSelectionInfo),
                                   cmx::BufferInfo(buffers.m_randSeeds)};
        launcher.setBuffers(infos, 3);
        bindBase(launcher, buffers.m_closures);
        cmx::BufferInfo path(buffers.m_pathData);
        launcher.setBuffers(&path, 1);
        // Optional argument, present only together with AOV_DIFFUSE_ALBEDO. It sits between the
        // path data and the constants, so every later argument shifts by one when it is there.
        if (albedo != nullptr)
            bindBase(launcher, albedo);
        launcher.setConst(option->m_roughnessCap);
        launcher.setConst(buffers.m_randParam);
        launcher.setConst(getIblSlots(world));
        launcher.setConst(option->m_renderOrigin);
        // The two optional arguments go last, depth limits before surface constants, so neither
        // disturbs the positions of the fixed ones.
        if (countInShading)
            launcher.setConst(maxDepth);
        if (constantSurfaces)
            bindBase(launcher, world->m_surfaceConstants, true);
        launchProfiled(launcher, world, launchSize, "ShaderExecuteKernel", "GraphMaterialSystemKernels.cl", options);
    }
    // Past this point only one case is left: graph materials shaded out of core with at least one
    // limit that can end a path.
    if (graph == nullptr || countInShading || !limitsBind)
        return;
    char path[KERNEL_PATH_SIZE];
    getKernelPath("Orvell/ClKernels/GraphMaterialSystemKernels2", path);
    // Leaves out the material defines, so this kernel does not vary with the scene's materials,
    // only with the process-wide and the device's own options.
    const std::string depthOptions = baseCompileOptions + world->m_deviceOptions;
    cmx::Kernel* kernel = device->getKernel(path, "IncrementDepthKernel", depthOptions.c_str(),
                                            clprograms::GraphMaterialSystemKernels2,
                                            clprograms::GraphMaterialSystemKernels2Count, nullptr, 0, true);
    OV_ASSERT(kernel != nullptr, "depth kernel not available", 13);
    cmx::Launcher launcher(device, kernel);
    // The path data comes before the ray count and the rays are absent, which is why bindRaySet is
    // not used.
    cmx::BufferInfo infos[] = {cmx::BufferInfo(buffers.m_current.m_hits), cmx::BufferInfo(buffers.m_current.m_shadingData),
                               cmx::BufferInfo(buffers.m_pathData), cmx::BufferInfo(buffers.m_current.m_nRays)};
    launcher.setBuffers(infos, 4);
    bindBase(launcher, buffers.m_closures);
    launcher.setConst(maxDepth);
    launchLinear(launcher, launchSize);
}

// Adds the light that the current hits and misses contribute themselves, then ends paths where
// needed. The preparation fills the light-selection info, the background shader and the connection
// read it, and the kill pass runs last. With graph materials, a cooperating sampler and no
// background, preparation and connection merge into one launch.
void implicitConnectionStage(WorldRTGpu* world, MaterialSystemBase* materials, LightSamplerBase* sampler,
                             const LaunchSize& launchSize, const BounceBuffers& buffers,
                             const std::string& kernelOptions, const Option* option, int2 frameSize,
                             const StageAovs& illumination, const std::vector<cmx::BufferBase*>& debug,
                             int bounce)
{
    checkStage(world, materials, buffers, option);
    OV_ASSERT(sampler != nullptr, "light sampler", 14);
    // The cast keeps the comparison signed: an index of -1, meaning no environment light, passes
    // even when the header is empty, where an unsigned comparison would turn it into a huge value.
    OV_ASSERT(world->m_envLightIdx < (int)world->m_lightHeader->getSize(), 4);
    cmx::Device* device = world->getDevice();
    // Options of the separate background and connection kernels. The merged kernel does not use
    // them and starts from prepareOptions instead. The illumination defines must go with the
    // illumination buffers bound in bindConnection.
    std::string stageOptions = baseCompileOptions + world->m_deviceOptions + illumination.m_defines;
    LightBufferArgs lightBuffers = lightBufferArgs(world);
    // Where the sampler lets it, the preparation of graph materials also writes the selection
    // probabilities.
    std::string prepareOptions = kernelOptions;
    // The sampler is asked only for graph materials and may add its own defines to prepareOptions,
    // so this call has to come before that string is used or copied. When it answers true,
    // bindSelectionPdf must supply the matching arguments at launch.
    const bool pdfInPreparation = dynamic_cast<GraphMaterialSystem*>(materials) != nullptr &&
                                  sampler->selectionPdfInPreparation(device, &lightBuffers, &prepareOptions);
    // Without emissive or pass-through lobes and without portals no hit has anything to connect,
    // so the connection is dropped; the preparation still runs. A type mask of 32 (bit 5 alone) is
    // enough to keep it.
    const bool connect =
        (world->getBrdfTypeMask() & (kEmissiveBit | kPassThroughBit)) != 0 || world->m_nPortalShapes != 0;
    const bool background = hasBackground(world);
    // Nothing runs between the preparation and the connection: one launch does both.
    const bool together = connect && pdfInPreparation && !background;
    const s32 envLightIdx = s32(world->m_envLightIdx);
    const u8 backgrounds = u8(world->m_backgroundLightIdx != -1 || world->m_backgroundTextureIdx != -1 ? 1 : 0);
    // The stage 257 flag repeats the test behind params.m_onlyIndirect below; the two must agree,
    // or background and surface hits would follow different rules in the same render.
    const IcConsts icConsts(buffers.m_randParam, option->m_radianceClamp, option->m_stage == 257 ? 1u : 0u);
    // The connection's arguments from the random seeds on.
    auto bindConnection = [&](cmx::Launcher& launcher) {
        // Shared by the merged and the separate connection kernel, so a change to this list
        // affects both signatures. The selection info is marked read-only only in the separate
        // case: the merged kernel also writes it.
        bindSeededHead(launcher, world, buffers);
        bindBase(launcher, buffers.m_closures);
        cmx::BufferInfo infos[] = {cmx::BufferInfo(buffers.m_lightSelectionInfo, !together),
                                   cmx::BufferInfo(world->m_lightHeader, true), cmx::BufferInfo(world->m_lightData, true),
                                   cmx::BufferInfo(buffers.m_renderBuffer), cmx::BufferInfo(buffers.m_pathData)};
        launcher.setBuffers(infos, 5);
        bindBufferList(launcher, illumination.m_buffers);
        launcher.setConst(icConsts);
    };
    if (together)
    {
        // The merged kernel needs the defines of both halves: the preparation's, including those
        // the sampler added, then the illumination and light-type defines of the connection.
        std::string options = prepareOptions + illumination.m_defines;
        appendLightTypeDefines(options, sampler->getLightTypeMask());
        // Without pass-through lobes only the hits on a light read their closure.
        if ((world->getBrdfTypeMask() & kPassThroughBit) == 0)
            options += " -D PIC_NO_PASSTHROUGH=1";
        cmx::Launcher launcher(device, materialKernel(materials, device, kPrepareAndConnectImplicit, options));
        bindConnection(launcher);
        // The preparation's own arguments follow the connection's, in the order the separate
        // preparation uses: environment index, background flag, then whatever the sampler binds.
        launcher.setConst(envLightIdx);
        launcher.setConst(backgrounds);
        sampler->bindSelectionPdf(launcher);
        launchProfiled(launcher, world, launchSize, "PrepareAndConnectImplicitKernel", "GraphMaterialSystemKernels3.cl",
                       options);
    }
    else
    {
        {
            cmx::Launcher launcher(device, materialKernel(materials, device, kPrepareImplicit, prepareOptions));
            bindSceneArgs(launcher, world);
            bindTextureArgs(launcher, world);
            bindRaySet(launcher, buffers.m_current);
            bindBase(launcher, buffers.m_closures);
            cmx::BufferInfo infos[] = {cmx::BufferInfo(buffers.m_pathData), cmx::BufferInfo(world->m_lightHeader, true),
                                       cmx::BufferInfo(world->m_lightData, true),
                                       cmx::BufferInfo(buffers.m_lightSelectionInfo)};
            launcher.setBuffers(infos, 4);
            launcher.setConst(envLightIdx);
            launcher.setConst(backgrounds);
            if (pdfInPreparation)
                sampler->bindSelectionPdf(launcher);
            launchProfiled(launcher, world, launchSize, "PrepareImplicitConnectionKernel",
                           "GraphMaterialSystemKernels3.cl", prepareOptions);
        }
        // The sampler computes the probabilities with its own launch here. It has to follow the
        // preparation and precede the background shader and the connection, which both take the
        // selection info.
        if (!pdfInPreparation)
        {
            LightSamplingArgs samplingArgs = lightSamplingArgs(device, buffers);
            // calcLightSelectionPdf takes a non-const pointer, so it gets a copy and the later
            // launches keep the caller's size.
            LaunchSize size = launchSize;
            sampler->calcLightSelectionPdf(&samplingArgs, &lightBuffers, buffers.m_lightSelectionInfo, &size);
        }
        // Appended once, ahead of both users, so the background shader and the connection are
        // built for the same light types.
        appendLightTypeDefines(stageOptions, sampler->getLightTypeMask());

        if (background)
        {
            BackgroundParams params;
            params.m_frameSize = frameSize;
            // Falls back to type 0 when the world has no camera.
            params.m_cameraType = world->getCamera() != nullptr ? int(world->getCamera()->getType()) : 0;
            params.m_radianceMax = option->m_radianceClamp;
            params.m_onlyIndirect = option->m_stage == 257;
            params.m_transparentBackground = option->m_transparentBackground != 0;
            params.m_pdfThreshold = option->m_pdfThreshold;
            launchBackgroundShader(world, launchSize, buffers.m_current, buffers.m_pathData,
                                   buffers.m_lightSelectionInfo, buffers.m_closures, buffers.m_renderBuffer,
                                   stageOptions, illumination.m_buffers, params);
        }
        if (connect)
        {
            cmx::Launcher launcher(device, materialKernel(materials, device, kImplicitConnection, stageOptions));
            bindConnection(launcher);
            launchProfiled(launcher, world, launchSize, "ImplicitConnectionKernel", "GraphMaterialSystemKernels3.cl",
                           stageOptions);
        }
    }
    const int forceKill = forceKillOf(option->m_stage);
    // The kill pass is skipped when it would have nothing to do: no forced kill, no debug buffers
    // and a bounce within the recursion limit. With m_maxRecursion 4, bounces 0 to 4 return here
    // and bounce 5 launches it. A negative bounce launches it too, whatever the limit.
    if (forceKill == 0 && bounce >= 0 && bounce <= option->m_maxRecursion && debug.empty())
        return;
    launchKillRays(world, launchSize, buffers.m_current, buffers.m_randSeeds, buffers.m_pathData, buffers.m_renderBuffer,
                   kernelOptions, debug, forceKill, option->m_maxRecursion);
}

// Samples a continuation direction from each hit's closure and writes the surviving paths as the
// next ray set. It must follow the shading of the same hits, whose closures it reads.
void shaderSampleStage(WorldRTGpu* world, MaterialSystemBase* materials, const LaunchSize& launchSize,
                       const BounceBuffers& buffers, const std::string& kernelOptions, const Option* option)
{
    checkStage(world, materials, buffers, option);
    // The next set's hits are neither required nor bound: they belong to the cast of the new rays,
    // which comes later.
    OV_ASSERT(buffers.m_next.m_rays != nullptr && buffers.m_next.m_shadingData != nullptr &&
                  buffers.m_next.m_nRays != nullptr && buffers.m_indexMap != nullptr,
              "next ray set", 14);
    cmx::Device* device = world->getDevice();
    std::string options = kernelOptions;
    appendBrdfDefines(options, world->getBrdfTypeMask());
    // Only the shading reads a continuation ray's differentials.
    if (!world->shadingReadsRayDifferentials())
        options += " -D GMK_NO_RAY_DIFFS=1";
    cmx::Launcher launcher(device, materialKernel(materials, device, kBrdfSample, options));
    bindSeededHead(launcher, world, buffers);
    cmx::BufferInfo infos[] = {cmx::BufferInfo(buffers.m_hitNormals), cmx::BufferInfo(buffers.m_next.m_rays),
                               cmx::BufferInfo(buffers.m_next.m_shadingData), cmx::BufferInfo(buffers.m_next.m_nRays)};
    launcher.setBuffers(infos, 4);
    bindBase(launcher, buffers.m_closures);
    cmx::BufferInfo path(buffers.m_pathData);
    launcher.setBuffers(&path, 1);
    bindBase(launcher, buffers.m_indexMap);
    cl::BrdfEvalConstants constants;
    // Clears the whole record, padding included, because it is handed to the kernel as raw bytes;
    // a field not assigned below then arrives as 0. It must stay ahead of the assignments.
    std::memset(static_cast<void*>(&constants), 0, sizeof(constants));
    constants.m_randParam = buffers.m_randParam;
    constants.m_epsilon = rayOffsetFloor(*option);
    // Counts the entries of the light header, not those of the sampled-light index list.
    constants.m_nLights = s32(world->m_lightHeader->getSize());
    constants.m_onlyReflection = 0;
    constants.m_worldExtent = option->m_worldExtent;
    constants.m_roughnessCap = option->m_roughnessCap;
    constants.m_rrDepth = option->m_rrDepth;
    constants.m_rrMinThreshold = option->m_rrMinThreshold;
    constants.m_diffuseRayDepth = option->m_diffuseRayDepth;
    constants.m_pdfThreshold = option->m_pdfThreshold;
    constants.m_worldVolumeShaderIdx = 0xffffffffu;
    launcher.setConst(constants);
    launchProfiled(launcher, world, launchSize, "BrdfSampleKernel", "GraphMaterialSystemKernels2.cl", options);
}
}  // namespace Orvell
