#include <orvell/world/worldrtgpu/algorithm/RtGpuPathTrace.h>

#include <cmx/BuiltinKernels.h>
#include <cmx/KernelRegistry.h>
#include <cmx/Launcher.h>
#include <orvell/material/MaterialSystemBase.h>
#include <orvell/ooc/FileCacheDevice.h>
#include <orvell/orvell/RenderOptions.h>
#include <orvell/scene/Camera.h>
#include <orvell/scene/Scene.h>
#include <orvell/world/worldrt/RtAlgorithmBase.h>
#include <orvell/world/worldrtgpu/KernelPrograms.h>
#include <orvell/world/worldrtgpu/WorldRTGpu.h>
#include <orvell/world/worldrtgpu/algorithm/BounceStages.h>
#include <orvell/world/worldrtgpu/algorithm/ExplicitStage.h>
#include <orvell/world/worldrtgpu/algorithm/LightSamplers.h>
#include <orvell/world/worldrtgpu/algorithm/RtGpuPathTraceImpl.h>
#include <orvell/world/worldrtgpu/factory/WorldRTGpuFactory.h>
#include <orvell/world/worldrtgpu/funcs/CameraSetupFunc.h>
#include <orvell/world/worldrtgpu/funcs/RayCastFuncBase.h>
#include <orvellcommon/base/Assert.h>
#include <orvellcommon/base/Error.h>
#include <orvellcommon/base/Log.h>
#include <orvellcommon/base/Profile.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <limits>

namespace Orvell
{
namespace
{
const char* const kAdaptiveProgram = "Orvell/ClKernels/AdaptiveSamplingKernels";

// BRDF kinds that let light through a surface: refraction, transparency, microfacet refraction,
// volume, Lambertian refraction, anisotropic microfacet refraction.
constexpr u32 kTransmissiveBrdfMask = 0xb4210u;

// Render modes.
constexpr int kModeRandomTest = 0;
constexpr int kModeAovOnly = 10;
constexpr int kModeDirectNoShadow = 255;
constexpr int kModeDirect = 256;
constexpr int kModeDirectOnce = 65537;

// The first render call of the process warms the first-hit kernel.
std::atomic<bool> g_firstHitWarmed{false};

// The illumination AOVs a tile asks for (indices 15 to 27), with their defines.
StageAovs illuminationAovsOf(const RenderTileTargets& targets)
{
    StageAovs illumination;
    u64 mask = 0;
    for (int i = 15; i < 28; ++i)
        if (targets.m_aov[i] != nullptr)
        {
            illumination.m_buffers.push_back(targets.m_aov[i]);
            mask |= u64(1) << i;
        }
    WorldRTGpu::appendAovDefines(mask, illumination.m_defines);
    return illumination;
}

cmx::Kernel* getWorldKernel(cmx::Device* device, const char* program, const char* name, const std::string& options,
                            const char* const* sources, int count)
{
    char path[KERNEL_PATH_SIZE];
    getKernelPath(program, path);
    cmx::Kernel* kernel = device->getKernel(path, name, options.c_str(), sources, count, nullptr, 0, true);
    OV_ASSERT(kernel != nullptr, "path-tracer kernel cannot be built", 13);
    return kernel;
}
}  // namespace

// The ends of the passes the path tracer has queued on its device, oldest first, kept until the
// device has run them (from one render call to the next: the passes a call leaves queued count
// for the next one). The queue runs in order, so the passes end in the order they were queued.
class RtGpuPassEnds
{
public:
    explicit RtGpuPassEnds(cmx::Device* device) : m_device(device) {}
    ~RtGpuPassEnds()
    {
        // The handles go; passes still queued run on.
        for (void*& event : m_events)
        {
            try
            {
                cmx::SyncObject sync{m_device, &event};
                m_device->releaseSync(&sync);
            }
            catch (...)
            {
            }
        }
    }
    RtGpuPassEnds(const RtGpuPassEnds&) = delete;
    RtGpuPassEnds& operator=(const RtGpuPassEnds&) = delete;

    // Marks the end of the pass just queued.
    void markPassEnd()
    {
        m_events.push_back(nullptr);
        cmx::SyncObject sync{m_device, &m_events.back()};
        m_device->enqueueMarker(&sync);
    }
    // Waits until at most `count` of the queued passes are still to run.
    void waitUntilAtMost(u64 count)
    {
        while (m_events.size() > count)
        {
            cmx::SyncObject sync{m_device, &m_events.front()};
            m_device->waitForSync(&sync);
            m_events.pop_front();
        }
    }
    // The queued passes the device has not run yet.
    u64 pending()
    {
        while (!m_events.empty())
        {
            cmx::SyncObject sync{m_device, &m_events.front()};
            if (!m_device->isSyncComplete(&sync))
                break;
            m_events.pop_front();
        }
        return m_events.size();
    }

private:
    cmx::Device* m_device;
    std::deque<void*> m_events;
};

RtGpuPathTrace::RtGpuPathTrace(cmx::Device* device, Scene* scene)
{
    m_impl = new RtGpuPathTraceImpl(device, scene);
    try
    {
        m_passEnds = new RtGpuPassEnds(device);
        setSamplerType("cmj");
        m_primaryRaySetupFunc = new DefaultCameraSetupFunc();
        m_lightSampler = new RandomLightSampler();
    }
    catch (...)
    {
        if (m_primaryRaySetupFunc != nullptr)
            m_primaryRaySetupFunc->release();
        delete m_passEnds;
        delete m_impl;
        throw;
    }
    if (scene != nullptr)
        m_materialSystem = scene->getMaterialSystem();
    m_frameCount = 0;
}

RtGpuPathTrace::~RtGpuPathTrace()
{
    delete m_lightSampler;
    delete m_passEnds;
    delete m_impl;
    if (m_primaryRaySetupFunc != nullptr)
        m_primaryRaySetupFunc->release();
}

void RtGpuPathTrace::setSamplerType(const char* type)
{
    RtGpuAlgorithmBase::setSamplerType(type);
    const bool cmj = std::strcmp(m_samplerType, "sobol") == 0 || std::strcmp(m_samplerType, "cmj") == 0;
    m_impl->rebuildSeeds(cmj ? 2 : 0);
}

void RtGpuPathTrace::updateLightSampler()
{
    if (m_lightSampler != nullptr)
        m_lightSampler->update();
}

int RtGpuPathTrace::reserved()
{
    OV_ASSERT(0, "0", 5);
    return 0;
}

int RtGpuPathTrace::getNPrimaryRays(WorldRTGpu* world)
{
    return m_primaryRaySetupFunc->getNRays(world);
}

int RtGpuPathTrace::prepare(WorldRTGpu* world, int2 xRange, int2 yRange, int2 frameSize, const Option* option)
{
    OV_ASSERT(world != nullptr && option != nullptr, "no world or options", 4);
    ProfScope section(world->getProfData(), "Prepare");
    world->setSamplerDefine(m_impl->m_randParam.x);
    if (m_impl->m_randStateSize.x < frameSize.x || m_impl->m_randStateSize.y < frameSize.y)
    {
        // Each side grows to cover the frame; neither shrinks, so that a taller but narrower frame
        // does not make pixels of a wider one share their states.
        m_impl->m_randStateSize = make_int2(std::max(m_impl->m_randStateSize.x, frameSize.x),
                                            std::max(m_impl->m_randStateSize.y, frameSize.y));
        setSamplerType(m_samplerType);
        Logger::getInstance()->print(LOG_BASE, "Random State resized\n");
    }
    // Sample indices wrap around (a count that has reached the largest value goes on from the smallest).
    const int count =
        option->m_iterations != 0 ? s32(u32(m_frameCount) + u32(m_randomNumberOffset) + 1u) : -1;
    m_impl->updateRandSeeds(world, xRange, yRange, count);
    // Saturates: a call may ask for as many iterations as the count holds (and be aborted).
    m_frameCount = s32(std::min<s64>(s64(m_frameCount) + option->m_iterations, std::numeric_limits<s32>::max()));
    if (option->m_tilePixelCount != 0)
    {
        const u32 closure = m_materialSystem != nullptr ? u32(std::max(m_materialSystem->getWorkBufferBytes(), 0)) : 0;
        return m_impl->allocatePathState(world, u32(option->m_tilePixelCount), frameSize, closure);
    }
    return 0;
}

int RtGpuPathTrace::render(WorldRTGpu* world, int2 xRange, int2 yRange, int2 frameSize, RenderTileTargets* targets,
                           Option* option)
{
    OV_ASSERT(world != nullptr && targets != nullptr && option != nullptr, "no world, targets or options", 4);
    OV_ASSERT(targets->m_renderBuffer != nullptr, "no render buffer", 4);
    cmx::Device* device = world->getDevice();
    ProfScope section(world->getProfData(), "Render");
    world->setSamplerDefine(m_impl->m_randParam.x);

    if (!g_firstHitWarmed.exchange(true))
    {
        try
        {
            char path[KERNEL_PATH_SIZE];
            getKernelPath("Orvell/ClKernels/RayTraceWorldGpuKernels_FirstHit", path);
            std::string options = baseCompileOptions;
            options += world->m_deviceOptions;
            if (device->getKernel(path, "MarkFirstHitKernel", options.c_str(),
                                  clprograms::RayTraceWorldGpuKernels_FirstHit,
                                  clprograms::RayTraceWorldGpuKernels_FirstHitCount, nullptr, 0, true) == nullptr)
                return 1;
        }
        catch (const Exception&)
        {
            return 1;
        }
    }

    if ((world->getBrdfTypeMask() & kTransmissiveBrdfMask) == 0)
        option->m_maxDepthShadow = 1;
    // A path tracer without a scene has no light to choose from: its uniform sampler stays.
    if (m_lightSampler->m_lightSamplerType != option->m_lightSampler && m_impl->m_scene != nullptr)
    {
        LightSamplerBase* sampler = LightSamplerBase::create(option->m_lightSampler, m_impl->m_scene);
        delete m_lightSampler;
        m_lightSampler = sampler;
    }

    // Main build options: the process-wide and the world's own options, the debug AOVs, the
    // material system's defines. (No define that depends on the device's vendor.)
    std::string& options = m_impl->m_kernelOptions;
    options = baseCompileOptions;
    options += world->m_deviceOptions;
    m_impl->m_nAovArgs = RtGpuPathTraceImpl::collectAovArgs(*targets, options, m_impl->m_aovArgs, 28, 32);
    if (targets->m_aov[28] != nullptr && option->m_aovDebug[0] != 0 && option->m_aovDebug[0] != 6)
    {
        options += " -D AOVDBG_TYPE0=" + std::to_string(option->m_aovDebug[0]);
        options += " -D AOVDBG_DEPTH=" + std::to_string(option->m_aovDebugDepth);
    }
    if (m_materialSystem != nullptr)
    {
        char materialOptions[COMPILE_OPTIONS_SIZE] = "";
        m_materialSystem->appendCompileOptions(materialOptions);
        materialOptions[sizeof(materialOptions) - 1] = 0;
        options += materialOptions;
    }
    options += " -D HVX_548_FIX=1";

    const int w = xRange.y - xRange.x;
    const int h = yRange.y - yRange.x;
    OV_ASSERT(w > 0 && h > 0, "empty tile", 4);
    const u32 n = u32(w) * u32(h);
    OV_ASSERT(m_impl->m_randSeeds != nullptr && m_impl->m_randSeeds->getSize() >= n, "not implemented", 5);
    world->setMemoryUsage("m_randSeeds", m_impl->m_randSeeds->getByteSize());
    world->setMemoryUsage("m_renderBuffer", world->m_renderBuffer->getByteSize());

    const u32 closure = m_materialSystem != nullptr ? u32(std::max(m_materialSystem->getWorkBufferBytes(), 0)) : 0;
    if (m_impl->allocatePathState(world, n, frameSize, closure) != 0)
        return 2;
    if (m_materialSystem != nullptr)
    {
        const u64 elements = (u64(closure) * n + 11) / 12;
        if (m_impl->m_brdfData->getSize() < elements)
            m_impl->m_brdfData->resize(elements, false);
        world->setMemoryUsage("m_brdfData", m_impl->m_brdfData->getByteSize());
    }
    if (option->m_stage == kModeDirect || option->m_stage == kModeDirectNoShadow)
        option->m_maxRecursion = 1;

    // Adaptive sampling: with the variance AOV.
    cmx::Buffer<float4>* variance = targets->m_variance;
    const bool adaptive = variance != nullptr;
    const bool flagging = adaptive && option->m_asThreshold != 0.f;
    if (adaptive)
    {
        const u64 pixels = u64(frameSize.x) * u64(frameSize.y);
        if (m_impl->m_varianceTmp == nullptr)
            m_impl->m_varianceTmp = new cmx::Buffer<float>(device, pixels, cmx::BUFFER, cmx::MEMTAG_UNTAGGED);
        else if (m_impl->m_varianceTmp->getSize() < pixels)
            m_impl->m_varianceTmp->resize(pixels, false);
    }
    // Flags left from an earlier call with flagging would keep their pixels from ever sampling
    // again: without the flag pass this call samples every pixel. Only the flag pass sets flags,
    // so a buffer zeroed since then is not zeroed again.
    if (!flagging && world->m_flagsMayBeSet && world->m_flagBuffer->getSize() >= n)
    {
        world->m_flagBuffer->clear();
        world->m_flagsMayBeSet = false;
    }

    const std::string base = std::string(baseCompileOptions) + world->m_deviceOptions;
    // The pixel addressing of the adaptive-sampling kernels: ranges, offset, accumulation size.
    auto setTileConsts = [&](cmx::Launcher& launcher) {
        launcher.setConst(xRange);
        launcher.setConst(yRange);
        launcher.setConst(targets->m_offset);
        launcher.setConst(targets->m_tileSize);
    };
    // The host queues a pass once the device has run all but the last pass before it: the device
    // always has a pass to run meanwhile, and holds no more than two beyond the abort test below.
    RtGpuPassEnds& passEnds = *m_passEnds;
    m_passesQueued.store(0, std::memory_order_relaxed);
    m_passesLeftOnDevice.store(0, std::memory_order_relaxed);
    for (int k = 0; k < option->m_iterations; ++k)
    {
        passEnds.waitUntilAtMost(1);
        if (k > 0)
        {
            Option advance = *option;
            advance.m_iterations = 0;
            prepare(world, xRange, yRange, frameSize, &advance);
        }
        world->resetKernelProfile();
        if (adaptive)
        {
            cmx::Launcher store(device, getWorldKernel(device, kWorldProgram, "StoreFbKernel", base,
                                                       clprograms::RayTraceWorldGpuKernels,
                                                       clprograms::RayTraceWorldGpuKernelsCount));
            cmx::BufferInfo infos[] = {cmx::BufferInfo(targets->m_renderBuffer, true),
                                       cmx::BufferInfo(m_impl->m_varianceTmp)};
            store.setBuffers(infos, 2);
            setTileConsts(store);
            store.launch1D(int(n), 64);
            if (flagging)
            {
                cmx::Launcher flag(device, getWorldKernel(device, kAdaptiveProgram, "SetFlag1Kernel", base,
                                                          clprograms::AdaptiveSamplingKernels,
                                                          clprograms::AdaptiveSamplingKernelsCount));
                cmx::BufferInfo flagInfos[] = {cmx::BufferInfo(variance, true), cmx::BufferInfo(world->m_flagBuffer)};
                flag.setBuffers(flagInfos, 2);
                setTileConsts(flag);
                flag.setConst(s32(option->m_asMinSpp));
                flag.setConst(s32(option->m_asTileSize));
                flag.setConst(option->m_asThreshold);
                flag.launch2D(w, h, 8, 8);
                world->m_flagsMayBeSet = true;
            }
        }
        renderImpl(world, xRange, yRange, frameSize, *targets, *option);
        if (adaptive)
        {
            cmx::Launcher update(device, getWorldKernel(device, kWorldProgram, "UpdateVarianceKernel", base,
                                                        clprograms::RayTraceWorldGpuKernels,
                                                        clprograms::RayTraceWorldGpuKernelsCount));
            cmx::BufferInfo infos[] = {cmx::BufferInfo(targets->m_renderBuffer, true),
                                       cmx::BufferInfo(m_impl->m_varianceTmp, true), cmx::BufferInfo(variance),
                                       cmx::BufferInfo(m_impl->m_randSeeds, true),
                                       cmx::BufferInfo(world->m_flagBuffer, true)};
            update.setBuffers(infos, 5);
            setTileConsts(update);
            update.launch1D(int(n), 64);
        }
        if (targets->m_drainAovs && k + 1 < option->m_iterations)
            world->drainAovs(*targets);
        passEnds.markPassEnd();
        m_passesQueued.store(k + 1, std::memory_order_relaxed);
        // An abort request ends the call after the pass, as on the CPU path: the passes queued
        // run before the call returns, so that nothing of it is left on the device. The caller
        // of the render clears the request.
        if (m_impl->m_scene != nullptr && m_impl->m_scene->isAbortRequested() != 0)
        {
            device->finish();
            m_passesLeftOnDevice.store(s32(passEnds.pending()), std::memory_order_relaxed);
            return RENDER_STATUS_ABORTED;
        }
    }
    // The call's last passes run to their end before the abort is tested once more: a request
    // made while they ran ends the call too (the test above comes right after a pass is queued),
    // and the frame gets nothing of it.
    passEnds.waitUntilAtMost(0);
    m_passesLeftOnDevice.store(0, std::memory_order_relaxed);
    if (m_impl->m_scene != nullptr && m_impl->m_scene->isAbortRequested() != 0)
        return RENDER_STATUS_ABORTED;
    return 0;
}

namespace
{
BounceRaySet raySetOf(const RaySet* set)
{
    BounceRaySet out;
    if (set != nullptr)
    {
        out.m_rays = set->m_rays != nullptr ? set->m_rays->getBuffer() : nullptr;
        out.m_hits = set->m_hits;
        out.m_shadingData = set->m_shadingData != nullptr ? set->m_shadingData->getBuffer() : nullptr;
        out.m_nRays = set->m_nRays;
    }
    return out;
}

// The path state of a bounce as the stages take it.
BounceBuffers bounceBuffers(const RtGpuPathTraceImpl& s, const RaySet* current, const RaySet* next,
                            const BounceContext* context, cmx::Buffer<float4>* renderBuffer)
{
    OV_ASSERT(current != nullptr && context != nullptr, "bounce state", 14);
    BounceBuffers b;
    b.m_current = raySetOf(current);
    b.m_next = raySetOf(next);
    b.m_hitNormals = context->m_hitNormals;
    b.m_shadowHitNormals = s.m_shadowHitNormals;
    b.m_pathData = s.m_pathData != nullptr ? s.m_pathData->getBuffer() : nullptr;
    b.m_randSeeds = context->m_randSeeds;
    b.m_closures = s.m_brdfData;
    b.m_lightSelectionInfo = s.m_lightSelectionInfo;
    b.m_renderBuffer = renderBuffer;
    b.m_indexMap = s.m_workBuffer;
    b.m_randParam = context->m_randParam;
    return b;
}
}  // namespace

void RtGpuPathTrace::shaderExec(WorldRTGpu* world, LaunchSize* launchSize, RaySet* current, RaySet* next,
                                BounceContext* context, RenderTileTargets* albedo)
{
    if (m_materialSystem == nullptr)
        return;
    OV_ASSERT(launchSize != nullptr && world != nullptr, "bounce state", 14);
    const BounceBuffers b = bounceBuffers(*m_impl, current, next, context, world->m_renderBuffer);
    const LaunchSize size = *launchSize;
    // The ambient-occlusion node pass uses the next ray set as scratch.
    auto aoNodes = [&] {
        OV_ASSERT(next != nullptr, "bounce state", 14);
        m_impl->sampleAoNodes(world, *current, *next, size, context->m_option);
    };
    shaderExecStage(
        world, m_materialSystem, size, b, m_impl->m_kernelOptions, &context->m_option,
        albedo != nullptr ? albedo->m_aov[4] : nullptr,
        [&](const std::string& options) {
            std::string oocOptions = options;
            m_materialSystem->appendUserTextureOptions(oocOptions);
            m_impl->oocShaderExec(world, *current, size, context->m_option, oocOptions, false);
            if (world->m_oocTextureCacheDevice != nullptr)
                world->setMemoryUsage("ooc related", world->m_oocTextureCacheDevice->getUsedMemory());
        },
        aoNodes);
}

void RtGpuPathTrace::implicitConnection(WorldRTGpu* world, int2 xRange, int2 yRange, int2 frameSize,
                                        LaunchSize* launchSize, RaySet* current, RenderTileTargets* targets,
                                        BounceContext* context, cmx::Buffer<float4>* renderBuffer)
{
    (void)xRange;
    (void)yRange;
    if (m_materialSystem == nullptr)
        return;
    OV_ASSERT(launchSize != nullptr && targets != nullptr && renderBuffer != nullptr, "bounce state", 14);
    const BounceBuffers b = bounceBuffers(*m_impl, current, nullptr, context, renderBuffer);
    const StageAovs illumination = illuminationAovsOf(*targets);
    std::vector<cmx::BufferBase*> debug(m_impl->m_aovArgs, m_impl->m_aovArgs + m_impl->m_nAovArgs);
    implicitConnectionStage(world, m_materialSystem, m_lightSampler, *launchSize, b, m_impl->m_kernelOptions,
                            &context->m_option, frameSize, illumination, debug, context->m_bounce);
}

namespace
{
// What the explicit stages take besides the bounce buffers.
ExplicitParams explicitParams(RtGpuPathTraceImpl& s, const RenderTileTargets* targets,
                              const LightSamplerBase* sampler)
{
    ExplicitParams p;
    p.m_kernelOptions = s.m_kernelOptions;
    p.m_debugAovs.assign(s.m_aovArgs, s.m_aovArgs + s.m_nAovArgs);
    if (targets != nullptr)
    {
        p.m_illumination = illuminationAovsOf(*targets);
        p.m_shadowCatcher = targets->m_aov[11];
    }
    p.m_workBuffer = s.m_workBuffer;
    // The walks take turns with two counts: each zeroes the other's for the next.
    p.m_walkCount = s.m_nRays[2 + (s.m_walks & 1u)];
    p.m_nextWalkCount = s.m_nRays[3 - (s.m_walks & 1u)];
    if (sampler != nullptr)
        p.m_lightTypeMask = sampler->getLightTypeMask();
    return p;
}
}  // namespace

void RtGpuPathTrace::sampleExplicitLights(WorldRTGpu* world, LaunchSize* launchSize, RaySet* current, RaySet* next,
                                          BounceContext* context, int iShadowRay)
{
    OV_ASSERT(world != nullptr && launchSize != nullptr && m_materialSystem != nullptr, "bounce state", 14);
    BounceBuffers b = bounceBuffers(*m_impl, current, next, context, world->m_renderBuffer);
    b.m_indexMap = m_impl->m_indexMap;
    ExplicitParams params = explicitParams(*m_impl, nullptr, m_lightSampler);
    const LaunchSize size = *launchSize;
    const Option& option = context->m_option;
    params.m_sampleAo = [&] { m_impl->sampleAoRays(world, *current, *next, size, option); };
    params.m_oocEmissive = [&](const std::string& options) {
        m_impl->oocShaderExec(world, *current, size, option, options, false, next);
    };
    sampleExplicitLightsStage(world, m_materialSystem, m_lightSampler, size, b, &option, params, iShadowRay);
}

void RtGpuPathTrace::explicitConnection(WorldRTGpu* world, int2 xRange, int2 yRange, int2 frameSize,
                                        RayCastFuncBase* rayCast, LaunchSize* launchSize, RaySet* current, RaySet* next,
                                        RenderTileTargets* targets, BounceContext* context,
                                        cmx::Buffer<float4>* renderBuffer)
{
    (void)xRange;
    (void)yRange;
    (void)frameSize;
    if (m_materialSystem == nullptr)
        return;
    OV_ASSERT(launchSize != nullptr && renderBuffer != nullptr, "bounce state", 14);
    BounceBuffers b = bounceBuffers(*m_impl, current, next, context, renderBuffer);
    b.m_indexMap = m_impl->m_indexMap;
    const ExplicitParams params = explicitParams(*m_impl, targets, m_lightSampler);
    ++m_impl->m_walks;
    try
    {
        explicitConnectionStage(world, m_materialSystem, rayCast, *launchSize, b, &context->m_option, params);
    }
    catch (...)
    {
        // A walk cut short may not have zeroed the next one's count.
        params.m_nextWalkCount->clear();
        throw;
    }
}

void RtGpuPathTrace::shaderSample(WorldRTGpu* world, LaunchSize* launchSize, RaySet* current, RaySet* next,
                                  BounceContext* context)
{
    if (m_materialSystem == nullptr)
        return;
    OV_ASSERT(launchSize != nullptr && world != nullptr, "bounce state", 14);
    const BounceBuffers b = bounceBuffers(*m_impl, current, next, context, world->m_renderBuffer);
    shaderSampleStage(world, m_materialSystem, *launchSize, b, m_impl->m_kernelOptions, &context->m_option);
}

void RtGpuPathTrace::renderImpl(WorldRTGpu* world, int2 xRange, int2 yRange, int2 frameSize,
                                const RenderTileTargets& targets, const Option& option)
{
    ProfScope section(world->getProfData(), "RenderImpl");
    cmx::Device* device = world->getDevice();
    device->setProfileFlags(world->getProfile() != 0 ? 2 : 0);
    RtGpuPathTraceImpl& s = *m_impl;
    const int n = (xRange.y - xRange.x) * (yRange.y - yRange.x);
    const int mode = option.m_stage;
    // Without illumination AOVs the generation adds the new paths' sample weights to the render
    // buffer itself, and the first-hit pass is not run (in the modes that run it).
    const bool weightsAtGeneration =
        illuminationAovsOf(targets).m_buffers.empty() && mode != kModeRandomTest && mode != kModeAovOnly;

    {
        ProfScope primary(world->getProfData(), "SetupPrimary");
        OV_ASSERT(m_primaryRaySetupFunc != nullptr, "m_primaryRaySetupFunc", 14);
        Camera* camera = world->getCamera();
        OV_ASSERT(camera != nullptr, "the world has no camera", 14);
        const PrimaryRayInputs inputs = s.primaryRayInputs(world, targets.m_tileSize, targets.m_offset);
        PrimaryRayTargets rayTargets = s.primaryRayTargets();
        if (weightsAtGeneration)
            rayTargets.m_renderBuffer = targets.m_renderBuffer;
        PrimaryRaySettings settings;
        settings.m_xFlip = option.m_xFlip;
        settings.m_yFlip = option.m_yFlip;
        settings.m_aaCellSize = std::max(1, int(option.m_aaCellSize));
        settings.m_nBlades = camera->getNBlades();
        settings.m_aa = option.m_aa;
        settings.m_previewCount = option.m_preview == 1 ? m_frameCount : 65535;
        settings.m_imageFilter = &option.m_imageFilter;
        // The camera rays' differentials are read by the shading and the diagnostic views alone.
        settings.m_rayDiffs = world->shadingReadsRayDifferentials() || mode < kModeDirectNoShadow;
        m_primaryRaySetupFunc->setup(world, xRange, yRange, frameSize, 1, s.m_randStateSize, inputs, rayTargets,
                                     settings);
    }
    LaunchSize launchSize;
    launchSize.m_globalX = n;
    launchSize.m_localX = linearGroupSize(device);
    if (mode == kModeRandomTest)
    {
        s.launchRandomNumberTest(world, launchSize, targets.m_renderBuffer);
        return;
    }

    const bool anyAov = WorldBase::hasAov(option);
    const bool hasLight = world->m_lightHeader->getSize() != 0 && world->getNumSampleLights() != 0;
    RenderTileTargets bounceTargets = targets;
    for (int i = 0; i < option.m_maxRecursion + 1; ++i)
    {
        ProfScope iterate(world->getProfData(), "Iterate");
        const int cur = i % 2;
        const int next = (i + 1) % 2;
        RaySet current{s.m_rays[cur], s.m_hits[0], s.m_shadingData[cur], s.m_nRays[cur]};
        RaySet following{s.m_rays[next], s.m_hits[1], s.m_shadingData[next], s.m_nRays[next]};
        BounceContext context;
        context.m_option = option;
        context.m_bounce = i;
        context.m_randParam = s.m_randParam;
        context.m_randSeeds = s.m_randSeeds;
        context.m_hitNormals = s.m_hitNormals;
        // The next set's count needs no clear here: the shadow-ray and occlusion sampling copy the
        // current count into it, and the walk zeroes it for the continuation (cleared below where
        // no walk ran).
        {
            ProfScope prep(world->getProfData(), "RayCastPrep");
            RayCastParams params;
            params.m_rayDepth = i;
            params.m_clipPlane = option.m_clippingPlane;
            params.m_maxMultiHits = 1;
            params.m_renderLayerMask = shapeLayerMask(option.m_layer);
            // The AOVs, the diagnostic views and the out-of-core shading read the coordinates
            // whatever the materials read.
            params.m_hitUv = world->m_surfaceUv || anyAov || world->usesOocTextureCache() ||
                             mode < kModeDirectNoShadow || mode == kModeAo;
            cmx::BufferView<u32> stack(*s.m_workBuffer);
            cmx::BufferView<s32> rayFlags(*s.m_workBuffer);
            params.m_stack = &stack;
            const bool masks = s.prepareRayCast(world, current, launchSize);
            {
                ProfScope cast(world->getProfData(), "RayCast");
                RayCastFuncBase* function = world->getRayCastFunc();
                OV_ASSERT(function != nullptr, "the world has no ray-cast function", 14);
                function->castRays(world, current.m_rays->m_buffer, current.m_hits, s.m_hitNormals, current.m_nRays,
                                   launchSize, params, masks ? &rayFlags : nullptr);
            }
            // Only the first wave holds paths at depth 0 (every continuation counts a bounce), so
            // only its launch can mark first hits.
            if (mode != kModeAovOnly && i == 0 && !weightsAtGeneration)
                s.markFirstHit(world, current, launchSize, targets, xRange, yRange);
        }
        {
            ProfScope volumes(world->getProfData(), "Volume");
            s.applyVolumes(m_materialSystem, world, xRange, yRange, current, option, targets.m_renderBuffer);
        }
        {
            ProfScope shade(world->getProfData(), "ShaderExec");
            const bool albedo = i == 0 && anyAov && option.m_aovs[4] != nullptr;
            shaderExec(world, &launchSize, &current, &following, &context, albedo ? &bounceTargets : nullptr);
        }
        // The geometric AOVs on the first bounce, and on every bounce with the opacity AOV.
        if (anyAov && (i == 0 || option.m_aovs[0] != nullptr))
        {
            ProfScope aov(world->getProfData(), "Aov");
            s.fillAov(m_materialSystem, world, targets, frameSize, current, launchSize, option.m_renderOrigin);
        }
        if (i == 0 && anyAov && option.m_aovs[10] != nullptr)
        {
            ProfScope ao(world->getProfData(), "Aov");
            s.aoAovPass(world, current, following, launchSize, targets, option);
        }
        if (mode == kModeAovOnly && option.m_aovs[0] == nullptr)
            break;
        if (mode != kModeAovOnly && mode < kModeDirectNoShadow)
        {
            Camera* camera = world->getCamera();
            const float4 view = normalize3(camera->getViewAtTime(0.f));
            s.visualize(world, current, launchSize, targets.m_renderBuffer, xRange, yRange, mode, view,
                        option.m_normalFlip);
            break;
        }
        if (mode != kModeAovOnly && mode != kModeAo)
        {
            ProfScope implicit(world->getProfData(), "Implicit");
            implicitConnection(world, xRange, yRange, frameSize, &launchSize, &current, &bounceTargets, &context,
                               targets.m_renderBuffer);
        }
        // Nothing further can reach the camera without lights, emitting volumes or a background.
        if (!hasLight && !world->m_hasEmissiveVolume && world->m_backgroundTextureIdx == -1)
            break;
        if (i == option.m_maxRecursion)
            break;
        bool nextCountZeroed = false;
        if (hasLight && mode != kModeAovOnly)
        {
            ProfScope explicitSection(world->getProfData(), "Explicit");
            // One cast of the ambient-occlusion rays in that render mode.
            const int casts =
                m_materialSystem == nullptr ? 0 : mode == kModeAo ? 1 : m_lightSampler->getNShadowRayCasts();
            for (int k = 0; k < casts; ++k)
            {
                sampleExplicitLights(world, &launchSize, &current, &following, &context, k);
                explicitConnection(world, xRange, yRange, frameSize, world->getRayCastFunc(), &launchSize, &current,
                                   &following, &bounceTargets, &context, targets.m_renderBuffer);
            }
            nextCountZeroed = casts > 0;
        }
        if (mode == kModeAo || mode == kModeDirectOnce)
            break;
        if (!nextCountZeroed)
            s.m_nRays[next]->clear();
        {
            ProfScope sample(world->getProfData(), "ShaderSample");
            shaderSample(world, &launchSize, &current, &following, &context);
        }
        if ((i + 1) % 5 == 0)
        {
            // The read returns with the count: the paths' one host wait inside a pass.
            int live = 0;
            s.m_nRays[next]->read(&live, 1);
            if (live == 0)
                break;
            launchSize.m_globalX = live;
        }
    }
}
}  // namespace Orvell
