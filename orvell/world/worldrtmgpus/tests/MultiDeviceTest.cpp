// Several devices: two PoCL devices (this executable's tests run with POCL_DEVICES="pthread
// pthread"), each with its own OpenCL context, so that a buffer used on the wrong device shows.
// The factory compiles once and copies byte for byte; the strips split, balance and merge; one-
// and two-device images of the room agree, in the first-hit views exactly and fully shaded within
// noise and without a seam; a failed strip merges nothing; a bright strip of the second device
// stays finite; an abort leaves no queued passes on either device.
#include <orvell/world/worldrtmgpus/WorldRTMGpus.h>

#include "ClTestEnvironment.h"

#include <cmx/Buffer.h>
#include <cmx/BuiltinKernels.h>
#include <cmx/cl/DeviceCL.h>
#include <orvell/framebuffer/FrameBuffer.h>
#include <orvell/light/AnalyticLights.h>
#include <orvell/orvell/Api.h>
#include <orvell/world/worldrt/RtAlgorithmBase.h>
#include <orvell/world/worldrtgpu/WorldRTGpu.h>
#include <orvell/world/worldrtgpu/algorithm/RtGpuPathTrace.h>
#include <orvell/world/worldrtgpu/factory/MappedWorldBuffers.h>
#include <orvell/world/worldrtgpu/funcs/RayCastFuncBase.h>
#include <orvell/ooc/FileCacheDevice.h>
#include <orvell/world/worldrtgpu/tests/BoxScene.h>
#include <orvell/world/worldrtgpu/tests/OocTextures.h>
#include <orvell/world/worldrtmgpus/LoadBalancer.h>
#include <orvell/world/worldrtmgpus/factory/WorldRTMGpusFactory.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace Orvell;

namespace
{
// The second PoCL device, made once for the executable.
cmx::Device* secondDevice()
{
    static cmx::Device* device = [] {
        cmx::DeviceConfig config;
        config.m_deviceIndex = 1;
        return cmx::createDevice(cmx::TYPE_CL, &config);
    }();
    return device;
}

struct SavedOptions
{
    SavedOptions() { std::memcpy(m_saved, baseCompileOptions, sizeof(m_saved)); }
    ~SavedOptions() { std::memcpy(baseCompileOptions, m_saved, sizeof(m_saved)); }
    char m_saved[COMPILE_OPTIONS_SIZE];
};

template <typename T>
std::vector<char> bytesOf(cmx::Buffer<T>* buffer)
{
    std::vector<char> out(buffer != nullptr ? buffer->getByteSize() : 0);
    if (!out.empty())
        buffer->read(reinterpret_cast<T*>(out.data()), buffer->getSize());
    return out;
}

// The device worlds of the multi-device world `world`, the first device's and the second's; a fatal
// failure unless it is a multi-device world of two GPU-path worlds.
void twoDeviceWorlds(WorldBase* world, WorldRTGpu** a, WorldRTGpu** b)
{
    auto* multi = dynamic_cast<WorldRTMGpus*>(world);
    ASSERT_NE(multi, nullptr);
    ASSERT_EQ(multi->getWorlds().getSize(), 2u);
    *a = dynamic_cast<WorldRTGpu*>(multi->getWorlds()[0]);
    *b = dynamic_cast<WorldRTGpu*>(multi->getWorlds()[1]);
    ASSERT_TRUE(*a != nullptr && *b != nullptr);
}

// A device world that renders nothing: it records its strips and reports a chosen status.
struct StripWorld : WorldRTGpu
{
    explicit StripWorld(cmx::Device* device) : WorldRTGpu(device) {}
    int renderToRenderBuffer(int2 xRange, int2, int2, Option*, bool) override
    {
        strips.push_back(xRange);
        return status;
    }
    void finish() override {}
    std::vector<int2> strips;
    int status = 0;
};

// The semi-static balancer with the times of each device given by the test.
struct InjectedTimes : SemiStaticLoadBalancer
{
    InjectedTimes() : SemiStaticLoadBalancer(32) {}
    float endTiming(int i, float work, float work2) override
    {
        SemiStaticLoadBalancer::endTiming(i, work, work2);
        m_data[i].m_lastTime = times[i];
        return times[i];
    }
    float times[32] = {};
};

// Two strip worlds on the host device in one multi-device world with its own thread pool.
struct StripRig
{
    StripRig() : pool(new ThreadPool(2, 0)), scene(new Scene())
    {
        scene->setThreadPool(pool);
        a = new StripWorld(cmxtest::hostDevice());
        b = new StripWorld(cmxtest::hostDevice());
        Array<WorldBase*> worlds;
        worlds.pushBack(a);
        worlds.pushBack(b);
        world = new WorldRTMGpus();
        world->setScene(scene);
        world->setWorlds(worlds, true);
        // The multi-device world holds the device worlds; a and b stay valid while it lives.
        a->release();
        b->release();
    }
    ~StripRig()
    {
        world->release();
        scene->release();
        pool->release();
    }
    int run(int x0, int x1)
    {
        Option option;
        return world->getImpl()->renderJobs(world, make_int2(x0, x1), make_int2(0, 4), make_int2(x1, 4), option);
    }
    ThreadPool* pool;
    Scene* scene;
    StripWorld* a;
    StripWorld* b;
    WorldRTMGpus* world;
};
}  // namespace

TEST(MultiDevice, TwoPoclDevicesWithTheirOwnContexts)
{
    ASSERT_GE(cmx::getNumDevices(cmx::TYPE_CL, 0, -1), 2) << "POCL_DEVICES should give two devices";
    ASSERT_NE(secondDevice(), nullptr);
    ASSERT_TRUE(secondDevice()->hasContext());
    EXPECT_NE(secondDevice()->getContext(), cmxtest::clDevice()->getContext());
}

TEST(MultiDeviceSplit, EqualThenBalancedStrips)
{
    StripRig rig;
    auto* balancer = new InjectedTimes();
    rig.world->setLoadBalancer(balancer);
    balancer->release();  // the world holds it
    balancer->times[0] = 400.f;
    balancer->times[1] = 600.f;
    // The first two renders split evenly: 500 + 501 of 1001 columns.
    ASSERT_EQ(rig.run(7, 1008), 0);
    ASSERT_EQ(rig.a->strips.size(), 1u);
    EXPECT_EQ(rig.a->strips[0].x, 7);
    EXPECT_EQ(rig.a->strips[0].y, 507);
    EXPECT_EQ(rig.b->strips[0].x, 507);
    EXPECT_EQ(rig.b->strips[0].y, 1008);
    EXPECT_EQ(rig.world->getImpl()->m_xRanges[1].y, 1008);
    // Second render of 1000 columns: even again (the balancer starts over).
    ASSERT_EQ(rig.run(0, 1000), 0);
    EXPECT_EQ(rig.a->strips[1].y, 500);
    // Third: the update adds the second render's 400 and 600 ms and rebalances: 565 + 435.
    ASSERT_EQ(rig.run(0, 1000), 0);
    EXPECT_EQ(rig.a->strips[2].y, 565);
    EXPECT_EQ(rig.b->strips[2].x, 565);
    EXPECT_EQ(rig.b->strips[2].y, 1000);
    EXPECT_NEAR(rig.world->getWorkShare(0), 0.5652f, 1e-4f);
    EXPECT_EQ(rig.world->getImpl()->m_frameCount, 3);
}

TEST(MultiDeviceSplit, AFailedStripIsReportedAndKeepsNoRange)
{
    StripRig rig;
    rig.b->status = 3;
    EXPECT_EQ(rig.run(0, 64), 3);
    EXPECT_EQ(rig.world->getImpl()->m_xRanges[0].y, 32);
    EXPECT_EQ(rig.world->getImpl()->m_xRanges[1].y, 0);
    // A share that leaves a device no columns: its job renders nothing.
    rig.b->status = 0;
    auto* balancer = new InjectedTimes();
    rig.world->setLoadBalancer(balancer);
    balancer->release();  // the world holds it
    rig.world->getImpl()->m_frameCount = 2;
    balancer->m_shares[1][0] = 1.f;
    balancer->m_shares[1][1] = 0.f;
    balancer->m_data[0].m_weight = 1.f;
    balancer->m_data[1].m_weight = 0.f;
    const size_t before = rig.b->strips.size();
    EXPECT_EQ(rig.run(0, 64), 0);
    EXPECT_EQ(rig.b->strips.size(), before);
    EXPECT_EQ(rig.world->getImpl()->m_xRanges[1].x, 64);
    EXPECT_EQ(rig.world->getImpl()->m_xRanges[1].y, 64);
}

namespace
{
// The worlds one factory made for the room, released with the factory; oocCacheMiB > 0: with the
// textures out of core (the settings' cache size).
struct Made
{
    Made(WorldFactoryBase* f, Scene* scene, s32 oocCacheMiB = 0) : factory(f)
    {
        settings.m_oocTexCacheSize = oocCacheMiB;
        status = factory->create(scene, worlds, &settings);
    }
    ~Made()
    {
        for (u64 i = 0; i < worlds.getSize(); ++i)
            worlds[i]->release();
        factory->release();
    }
    WorldBase* world() const { return worlds.getSize() != 0 ? worlds[0] : nullptr; }
    WorldFactoryBase* factory;
    Array<WorldBase*> worlds;
    RenderContextSettings settings;
    int status = 0;
};

struct MultiDeviceScene : gputest::BoxScene
{
    // The first count devices (1 or 2).
    static void devicesOf(int count, Array<cmx::Device*>& d)
    {
        d.pushBack(cmxtest::clDevice());
        if (count > 1)
            d.pushBack(secondDevice());
    }
    WorldFactoryBase* factoryOf(int nDevices)
    {
        Array<cmx::Device*> devices;
        devicesOf(nDevices, devices);
        return nDevices == 1 ? makeGpuWorldFactory(devices) : makeMultiGpuWorldFactory(devices);
    }
    // A size x size float4 frame buffer on device 0, cleared.
    static std::unique_ptr<FrameBufferBase> frameBuffer(int size)
    {
        std::unique_ptr<FrameBufferBase> fb(createFrameBuffer(FB_RGBA32, cmxtest::clDevice()));
        fb->resize(size, size);
        fb->clear();
        return fb;
    }
    static Option stageOption(int stage)
    {
        Option option;
        option.m_stage = stage;
        option.m_aa = 0;
        option.m_iterations = 1;
        option.m_tileSize = 16;
        return option;
    }
    // Renders frames of stage `stage` of the room with world into fb; returns fb's pixels.
    std::vector<float4> renderFrames(WorldBase* world, FrameBufferBase* fb, int stage, int frames)
    {
        const int size = fb->getSize().x;
        world->setSamplerType("cmj");
        world->setCamera(camera);
        for (int f = 0; f < frames; ++f)
        {
            Option option = stageOption(stage);
            const int2 range = make_int2(0, size);
            world->setFrameCount(f);
            EXPECT_EQ(world->prepare(range, range, make_int2(size, size), &option), 0);
            EXPECT_EQ(world->render(range, range, fb, &option), 0);
        }
        std::vector<float4> out(u64(size) * size);
        fb->readRect(0, size, 0, size, out.data());
        return out;
    }
    // The same through a new factory over the first nDevices devices.
    std::vector<float4> render(int nDevices, int size, int stage, int frames)
    {
        Made made(factoryOf(nDevices), scene, oocCacheMiB);
        EXPECT_EQ(made.status, 0);
        EXPECT_EQ(made.worlds.getSize(), 1u);
        if (made.world() == nullptr)
            return {};
        lastWorld = made.world()->getKind();
        std::unique_ptr<FrameBufferBase> fb = frameBuffer(size);
        return renderFrames(made.world(), fb.get(), stage, frames);
    }
    s32 lastWorld = -1;
    s32 oocCacheMiB = 0;  // the settings' out-of-core cache size of the factories' worlds
};
}  // namespace

// The second device's world holds a byte copy of every compiled buffer, its own acceleration data
// and the shared ray-cast function.
TEST_F(MultiDeviceScene, TheSecondDeviceGetsAByteCopyOfTheCompile)
{
    SavedOptions saved;
    Made made(factoryOf(2), scene);
    ASSERT_EQ(made.status, 0);
    EXPECT_EQ(made.settings.m_multiDevice, 1);
    ASSERT_EQ(made.worlds.getSize(), 1u);
    WorldRTGpu *a = nullptr, *b = nullptr;
    ASSERT_NO_FATAL_FAILURE(twoDeviceWorlds(made.world(), &a, &b));
    EXPECT_EQ(a->getDevice(), cmxtest::clDevice());
    EXPECT_EQ(b->getDevice(), secondDevice());
    EXPECT_EQ(made.world()->getDevice(), cmxtest::clDevice());

    int nonEmpty = 0;
    for (int i = 0; i < 9; ++i)
    {
        EXPECT_EQ(b->m_sceneBuffers[i]->m_device, secondDevice());
        const std::vector<char> x = bytesOf(a->m_sceneBuffers[i]);
        EXPECT_EQ(x, bytesOf(b->m_sceneBuffers[i])) << "scene buffer " << i;
        nonEmpty += !x.empty();
    }
    EXPECT_GE(nonEmpty, 3);
    EXPECT_EQ(bytesOf(a->m_dataBufferHeaders), bytesOf(b->m_dataBufferHeaders));
    EXPECT_EQ(bytesOf(a->m_textureHeaders), bytesOf(b->m_textureHeaders));
    EXPECT_EQ(bytesOf(a->m_sampleLightIdx), bytesOf(b->m_sampleLightIdx));
    EXPECT_EQ(bytesOf(a->m_lightHeader), bytesOf(b->m_lightHeader));
    EXPECT_EQ(bytesOf(a->m_cameraBuffer), bytesOf(b->m_cameraBuffer));
    EXPECT_EQ(std::memcmp(&a->m_sceneAabb, &b->m_sceneAabb, sizeof(SceneAabb)), 0);
    EXPECT_EQ(a->m_kernelOptions, b->m_kernelOptions);
    EXPECT_EQ(a->m_visibilityFlags, b->m_visibilityFlags);
    EXPECT_EQ(a->getRayCastFunc(), b->getRayCastFunc());
    ASSERT_NE(b->m_rayCastAccel, nullptr);
    EXPECT_NE(b->m_rayCastAccel, a->m_rayCastAccel);
    ASSERT_NE(b->getAlgorithm(), nullptr);

    // An update keeps the second world's path tracer (its sampler and frame count stay).
    RtGpuAlgorithmBase* algorithm = b->getAlgorithm();
    EXPECT_EQ(made.factory->update(int(GPU_CHANGE_ALL), scene, made.worlds, &made.settings), 0);
    EXPECT_EQ(b->getAlgorithm(), algorithm);
    EXPECT_EQ(bytesOf(a->m_sceneBuffers[0]), bytesOf(b->m_sceneBuffers[0]));
}

// Every device's world takes its own device's vendor define: the driver workaround of one
// vendor's GPUs on the second device alone when that is such a GPU, never on a CPU device of that
// maker (the second device is the tests' own describing itself as another).
TEST_F(MultiDeviceScene, EachDevicesWorldTakesItsOwnVendorDefine)
{
    SavedOptions saved;
    struct Case
    {
        const char* vendor;
        bool cpu;
        const char* define;
    };
    const Case cases[] = {
        {"Intel Vardane Graphics", false, " -D __INTEL__=1"},
        {"VardaneIntel", true, ""},
        {"Quorvane Silicon", false, ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.vendor) + (c.cpu ? ", CPU" : ", GPU"));
        gputest::DevicePtr second = gputest::describedDevice(c.vendor, c.cpu);
        ASSERT_TRUE(second->hasContext());
        Array<cmx::Device*> devices;
        devices.pushBack(cmxtest::clDevice());
        devices.pushBack(second.get());
        {
            Made made(makeMultiGpuWorldFactory(devices), scene);
            ASSERT_EQ(made.status, 0);
            WorldRTGpu *a = nullptr, *b = nullptr;
            ASSERT_NO_FATAL_FAILURE(twoDeviceWorlds(made.world(), &a, &b));
            EXPECT_EQ(a->m_deviceOptions, WorldRTGpu::vendorDefine(cmxtest::clDevice()));
            EXPECT_EQ(b->m_deviceOptions, c.define);
        }
    }
}

// The normals view and the random-number mode: one and two devices give the same image (the
// second device's strip travels as float4, so the values are equal, not only within half
// precision).
TEST_F(MultiDeviceScene, OneAndTwoDevicesGiveTheSameImage)
{
    SavedOptions saved;
    const int size = 24;
    for (int stage : {3, 0})
    {
        const std::vector<float4> single = render(1, size, stage, 2);
        const std::vector<float4> pair = render(2, size, stage, 2);
        ASSERT_EQ(pair.size(), single.size());
        EXPECT_EQ(lastWorld, WORLD_MULTI_GPU);
        int differing = 0;
        for (u64 i = 0; i < single.size(); ++i)
        {
            const bool same = std::fabs(single[i].x - pair[i].x) <= 1e-5f &&
                              std::fabs(single[i].y - pair[i].y) <= 1e-5f &&
                              std::fabs(single[i].z - pair[i].z) <= 1e-5f && single[i].w == pair[i].w;
            if (!same && ++differing <= 5)
                ADD_FAILURE() << "stage " << stage << " pixel " << i % size << "," << i / size << ": ("
                              << single[i].x << ", " << single[i].y << ", " << single[i].z << ", " << single[i].w
                              << ") vs (" << pair[i].x << ", " << pair[i].y << ", " << pair[i].z << ", "
                              << pair[i].w << ")";
        }
        EXPECT_EQ(differing, 0) << "stage " << stage;
        // Two frames were added: every pixel counts 2 samples.
        EXPECT_EQ(pair[0].w, 2.f);
        EXPECT_EQ(pair[size * size - 1].w, 2.f);
    }
}

// A bright strip of the second device (sums far above the largest half) merges as it is.
TEST_F(MultiDeviceScene, BrightStripsOfTheSecondDeviceStayFinite)
{
    SavedOptions saved;
    Made made(factoryOf(2), scene);
    ASSERT_EQ(made.status, 0);
    auto* multi = static_cast<WorldRTMGpus*>(made.world());
    const int size = 16;
    std::unique_ptr<FrameBufferBase> fb = frameBuffer(size);
    renderFrames(multi, fb.get(), 3, 1);
    // The second device's strip, written over with 1e6 per channel, merged once more.
    auto* b = static_cast<WorldRTGpu*>(multi->getWorlds()[1]);
    WorldRTMGpusImpl* impl = multi->getImpl();
    const int n = (impl->m_xRanges[1].y - impl->m_xRanges[1].x) * size;
    ASSERT_GT(n, 0);
    std::vector<float4> bright(u64(n), make_float4(1e6f, 1e6f, 1e6f, 1.f));
    b->m_renderBuffer->write(bright.data(), u64(n));
    b->finish();
    fb->clear();
    const int2 range = make_int2(0, size);
    impl->merge(multi, range, range, fb.get(), false, "Merge16Kernel", AOV_MAX);
    std::vector<float4> out(u64(size) * size);
    fb->readRect(0, size, 0, size, out.data());
    const int x = impl->m_xRanges[1].x;
    EXPECT_EQ(out[x].x, 1e6f);
    EXPECT_EQ(out[size * size - 1].z, 1e6f);
    EXPECT_LT(out[0].x, 1e6f) << "the main device's strip is its own";

    // A half frame buffer is refused after the strips are rendered.
    std::unique_ptr<FrameBufferBase> half(createFrameBuffer(FB_RGBA16, cmxtest::clDevice()));
    half->resize(size, size);
    Option option = stageOption(3);
    EXPECT_OV_ERROR(multi->render(range, range, half.get(), &option), 5);
}

// A host entry gets a CPU world that compiles the scene itself; its strip travels through host
// memory and the image equals the one-device image within the first-hit views' tolerance.
TEST_F(MultiDeviceScene, AHostEntryGetsACpuWorld)
{
    SavedOptions saved;
    const int size = 24;
    const std::vector<float4> single = render(1, size, 3, 2);
    Array<cmx::Device*> devices;
    devices.pushBack(cmxtest::clDevice());
    devices.pushBack(nullptr);
    Made made(new WorldRTMGpusFactory(devices), scene);
    ASSERT_EQ(made.status, 0);
    auto* multi = static_cast<WorldRTMGpus*>(made.world());
    ASSERT_EQ(multi->getWorlds().getSize(), 2u);
    EXPECT_EQ(multi->getWorlds()[1]->getKind(), WORLD_CPU);
    EXPECT_TRUE(multi->hasCpuWorld());
    EXPECT_EQ(multi->getDevice(), cmxtest::clDevice());
    std::unique_ptr<FrameBufferBase> fb = frameBuffer(size);
    const std::vector<float4> out = renderFrames(multi, fb.get(), 3, 2);
    int differing = 0;
    for (u64 i = 0; i < out.size(); ++i)
    {
        const float w = out[i].w > 0.f ? out[i].w : 1.f;
        const float sw = single[i].w > 0.f ? single[i].w : 1.f;
        if (std::fabs(out[i].x / w - single[i].x / sw) > 1e-3f || std::fabs(out[i].z / w - single[i].z / sw) > 1e-3f)
            if (++differing <= 5)
                ADD_FAILURE() << "pixel " << i % size << "," << i / size << ": " << out[i].x << "/" << out[i].w
                              << " vs " << single[i].x << "/" << single[i].w;
    }
    EXPECT_EQ(differing, 0);

    // Flags of a camera move alone: the main world is updated, nothing copied, frame counts reset.
    EXPECT_EQ(made.factory->update(int(GPU_CHANGE_CAMERA), scene, made.worlds, &made.settings), 0);
}

// A compile that stops on device 0 appends nothing and reports the status; so does an update.
TEST_F(MultiDeviceScene, AnAbortedCompileIsReported)
{
    SavedOptions saved;
    scene->requestAbort();
    {
        Made aborted(factoryOf(2), scene);
        EXPECT_EQ(aborted.status, GPU_COMPILE_ABORTED);
        EXPECT_EQ(aborted.worlds.getSize(), 0u);
    }
    scene->clearAbortRequest();
    Made made(factoryOf(2), scene);
    ASSERT_EQ(made.status, 0);
    ASSERT_EQ(made.worlds.getSize(), 1u);
    scene->requestAbort();
    EXPECT_EQ(made.factory->update(int(GPU_CHANGE_ALL), scene, made.worlds, &made.settings), GPU_COMPILE_ABORTED);
    scene->clearAbortRequest();
    EXPECT_EQ(made.factory->update(int(GPU_CHANGE_ALL), scene, made.worlds, &made.settings), 0);

    // Bad device lists are refused with a message, not a crash.
    Array<cmx::Device*> bad;
    bad.pushBack(nullptr);
    bad.pushBack(cmxtest::clDevice());
    EXPECT_EQ(makeMultiGpuWorldFactory(bad), nullptr);
    EXPECT_OV_ERROR(new WorldRTMGpusFactory(bad), 4);
}

// The copy needs a GPU world as its source.
TEST_F(MultiDeviceScene, CopyingFromANonGpuWorldIsRefused)
{
    WorldRTGpu* dst = WorldRTGpuFactory::createWorld(secondDevice(), nullptr);
    WorldRTGpu* src = WorldRTGpuFactory::createWorld(cmxtest::clDevice(), nullptr);
    {
        MappedWorldBuffers mapped(src);
        WorldRTMGpus notGpu;
        auto* factory = new WorldRTGpuFactory(secondDevice());
        RenderContextSettings settings;
        EXPECT_OV_ERROR(factory->copyDatas(secondDevice(), dst, scene, &notGpu, &settings, mapped, GPU_CHANGE_ALL),
                        14);
        factory->release();
    }
    dst->release();
    src->release();
}

// A source whose textures went out of core with no cache size in the settings (as when they do not
// fit the device) still gives the copy a cache of its own, of the source's size (whole MiB), so
// that the copied headers are never read as in-core ones; with the source back in core, the next
// copy releases it.
TEST_F(MultiDeviceScene, TheCopyFollowsASourceWhoseTexturesAreOutOfCore)
{
    SavedOptions saved;
    gputest::addPatternTexture(scene, 16, false);
    Made made(factoryOf(1), scene);
    ASSERT_EQ(made.status, 0);
    auto* src = dynamic_cast<WorldRTGpu*>(made.world());
    ASSERT_NE(src, nullptr);
    ASSERT_EQ(made.settings.m_oocTexCacheSize, 0);
    EXPECT_EQ(gputest::serveTexturesOutOfCore(scene, src, &made.settings, 16 * gputest::kOocLineBytes), 0);
    WorldRTGpu* dst = WorldRTGpuFactory::createWorld(secondDevice(), &made.settings);
    auto* factory = new WorldRTGpuFactory(secondDevice());
    {
        MappedWorldBuffers mapped(src);
        factory->copyDatas(secondDevice(), dst, scene, src, &made.settings, mapped, GPU_CHANGE_ALL);
    }
    ASSERT_TRUE(dst->usesOocTextureCache());
    ASSERT_NE(dst->m_oocTextureCacheDevice, nullptr);
    EXPECT_EQ(dst->m_oocTextureCache->getCacheSize(), u64(1) << 20);
    EXPECT_EQ(dst->m_oocTextureCache->getTotalSize(), src->m_oocTextureCache->getTotalSize());
    EXPECT_EQ(dst->m_oocTextureCacheDevice->getLineBuffer()->m_device, secondDevice());

    src->setupOocTextureCache(0, 0, nullptr);
    {
        MappedWorldBuffers mapped(src);
        factory->copyDatas(secondDevice(), dst, scene, src, &made.settings, mapped, GPU_CHANGE_ALL);
    }
    EXPECT_FALSE(dst->usesOocTextureCache());
    EXPECT_EQ(dst->m_oocTextureCacheDevice, nullptr);
    factory->release();
    dst->release();
}

// The AOVs merge too: the emission AOV of a full sample counts one sample in every pixel of both
// strips, and the variance AOV is neither rendered nor merged.
TEST_F(MultiDeviceScene, AovsOfEveryStripAreMerged)
{
    SavedOptions saved;
    Made made(factoryOf(2), scene);
    ASSERT_EQ(made.status, 0);
    WorldBase* multi = made.world();
    const int size = 16;
    std::unique_ptr<FrameBufferBase> fb = frameBuffer(size);
    std::unique_ptr<FrameBufferBase> emission = frameBuffer(size);
    std::unique_ptr<FrameBufferBase> variance = frameBuffer(size);
    Option option = stageOption(65535);
    option.m_maxRecursion = 1;
    option.m_aovs[16] = emission.get();
    option.m_aovs[AOV_VARIANCE] = variance.get();
    multi->setSamplerType("cmj");
    multi->setCamera(camera);
    const int2 range = make_int2(0, size);
    ASSERT_EQ(multi->prepare(range, range, make_int2(size, size), &option), 0);
    ASSERT_EQ(multi->render(range, range, fb.get(), &option), 0);
    EXPECT_EQ(option.m_aovs[AOV_VARIANCE], nullptr);
    std::vector<float4> colour(u64(size) * size), aov(u64(size) * size), var(u64(size) * size);
    fb->readRect(0, size, 0, size, colour.data());
    emission->readRect(0, size, 0, size, aov.data());
    variance->readRect(0, size, 0, size, var.data());
    for (u64 i = 0; i < aov.size(); ++i)
    {
        ASSERT_EQ(colour[i].w, 1.f) << i;
        ASSERT_EQ(aov[i].w, 1.f) << i;
        ASSERT_EQ(var[i].w, 0.f) << i;
    }
}

namespace
{
// The room lit by a point light under its ceiling, rendered with the full path tracer frame by
// frame (kIterations samples per pixel each): per frame, the mean of each pixel's new samples.
struct ShadedRoom : MultiDeviceScene
{
    static constexpr int kSize = 16;
    static constexpr int kFrames = 8;
    static constexpr int kIterations = 8;
    static constexpr int kBlock = 4;  // block means over kBlock x kBlock pixels
    using Frames = std::vector<std::vector<float4>>;

    void SetUp() override
    {
        setOption("acceleration", "default");
        auto* light = add(new PointLight());
        light->setTranslation(make_float4(-0.2f, 0.8f, 0.f, 0.f));
        light->setIntensity(make_float4(2.f, 2.f, 2.f, 0.f));
    }
    void TearDown() override { setOption("acceleration", "automatic"); }

    // boundaries: per frame, the first column of the second device's strip (two devices).
    Frames renderShaded(int nDevices, std::vector<int>* boundaries)
    {
        Frames frames;
        Made made(factoryOf(nDevices), scene, oocCacheMiB);
        EXPECT_EQ(made.status, 0);
        if (made.world() == nullptr)
            return frames;
        WorldBase* world = made.world();
        std::unique_ptr<FrameBufferBase> fb = frameBuffer(kSize);
        world->setSamplerType("cmj");
        world->setCamera(camera);
        const int2 range = make_int2(0, kSize);
        std::vector<float4> previous(u64(kSize) * kSize, make_float4(0.f, 0.f, 0.f, 0.f));
        for (int f = 0; f < kFrames; ++f)
        {
            Option option = stageOption(65535);
            option.m_iterations = kIterations;
            option.m_maxRecursion = 3;
            world->setFrameCount(f);
            EXPECT_EQ(world->prepare(range, range, make_int2(kSize, kSize), &option), 0);
            EXPECT_EQ(world->render(range, range, fb.get(), &option), 0);
            std::vector<float4> sum(previous.size());
            fb->readRect(0, kSize, 0, kSize, sum.data());
            std::vector<float4> added(sum.size());
            for (u64 i = 0; i < sum.size(); ++i)
            {
                EXPECT_EQ(sum[i].w, float((f + 1) * kIterations)) << "frame " << f << " pixel " << i;
                const float n = float(kIterations);
                added[i] = make_float4((sum[i].x - previous[i].x) / n, (sum[i].y - previous[i].y) / n,
                                       (sum[i].z - previous[i].z) / n, 1.f);
            }
            if (auto* multi = dynamic_cast<WorldRTMGpus*>(world))
            {
                const int2 strip = multi->getImpl()->m_xRanges[1];
                EXPECT_EQ(strip.y, kSize) << "frame " << f;
                boundaries->push_back(strip.x);
            }
            previous = sum;
            frames.push_back(std::move(added));
        }
        return frames;
    }

    // One call of `iterations` passes of the full path tracer over the whole room into fb, after
    // the world's prepare; the render's status.
    int renderCall(WorldBase* world, FrameBufferBase* fb, int iterations)
    {
        const int2 range = make_int2(0, kSize);
        Option option = stageOption(65535);
        option.m_iterations = iterations;
        option.m_maxRecursion = 3;
        EXPECT_EQ(world->prepare(range, range, make_int2(kSize, kSize), &option), 0);
        return world->render(range, range, fb, &option);
    }
    // The weights the pixels of fb hold (the passes each has).
    static std::set<float> weightsOf(FrameBufferBase* fb)
    {
        std::vector<float4> pixels(u64(kSize) * kSize);
        fb->readRect(0, kSize, 0, kSize, pixels.data());
        std::set<float> w;
        for (const float4& p : pixels)
            w.insert(p.w);
        return w;
    }

    // The mean of channel c over the pixels x0..x1 x y0..y1 and its variance, from the spread of
    // each pixel's frame means (the pixels' own expected values may differ).
    struct Estimate
    {
        double mean = 0.0;
        double varOfMean = 0.0;
    };
    static Estimate estimate(const Frames& frames, int c, int x0, int x1, int y0, int y1)
    {
        const int pixels = (x1 - x0) * (y1 - y0);
        const int n = int(frames.size());
        Estimate e;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x)
            {
                double sum = 0.0, sq = 0.0;
                for (const std::vector<float4>& frame : frames)
                {
                    const float4& v = frame[u64(y) * kSize + x];
                    const double s = c == 0 ? v.x : c == 1 ? v.y : v.z;
                    sum += s;
                    sq += s * s;
                }
                const double mean = sum / n;
                const double variance = std::fmax(sq - n * mean * mean, 0.0) / (n - 1);
                e.mean += mean / pixels;
                e.varOfMean += variance / n / (double(pixels) * pixels);
            }
        return e;
    }
};
}  // namespace

// The full path tracer on the room: the two devices' strips join to the one-device image within
// noise, with no NaN or infinity and no seam at the strip boundary.
//
// Noise bound: each pixel gets 8 frames of 8 samples (64); the variance of a pixel's mean is
// s^2 / 8, s^2 the spread of its 8 frame means, and a 4 x 4 block mean has the variance
// sum(s^2 / 8) / 16^2. The two images' block means may differ by five standard deviations of their
// difference, sqrt(v1 + v2), plus 1e-4 of the mean for the float sums: for normally distributed
// block means, 16 blocks x 3 channels fail by chance fewer than once in 10^4 runs. The strips are
// column ranges; the seam: the means of the two columns either side of a boundary (16 pixels of
// 64 samples each) may differ no more than the largest difference of the other neighbouring
// columns plus five deviations of that difference.
TEST_F(ShadedRoom, OneAndTwoDevicesAgreeWithinNoise)
{
    SavedOptions saved;
    std::vector<int> none, boundaries;
    const Frames single = renderShaded(1, &none);
    const Frames pair = renderShaded(2, &boundaries);
    ASSERT_EQ(single.size(), size_t(kFrames));
    ASSERT_EQ(pair.size(), size_t(kFrames));
    EXPECT_TRUE(none.empty());
    ASSERT_EQ(boundaries.size(), size_t(kFrames));
    // The first two renders split the tile in halves; later ones follow the measured times, and a
    // device whose strip became empty (a share that rounds to no column) keeps its empty strip.
    for (size_t f = 0; f < boundaries.size(); ++f)
    {
        if (f < 2)
        {
            EXPECT_EQ(boundaries[f], kSize / 2) << "frame " << f;
        }
        ASSERT_GE(boundaries[f], 0);
        ASSERT_LE(boundaries[f], kSize);
    }

    for (const Frames* frames : {&single, &pair})
        for (const std::vector<float4>& frame : *frames)
            for (u64 i = 0; i < frame.size(); ++i)
                ASSERT_TRUE(std::isfinite(frame[i].x) && std::isfinite(frame[i].y) && std::isfinite(frame[i].z))
                    << "pixel " << i;

    double total = 0.0;
    for (int c = 0; c < 3; ++c)
        total += estimate(single, c, 0, kSize, 0, kSize).mean;
    ASSERT_GT(total, 0.01) << "the room is lit";

    for (int c = 0; c < 3; ++c)
        for (int by = 0; by < kSize; by += kBlock)
            for (int bx = 0; bx < kSize; bx += kBlock)
            {
                const Estimate a = estimate(single, c, bx, bx + kBlock, by, by + kBlock);
                const Estimate b = estimate(pair, c, bx, bx + kBlock, by, by + kBlock);
                const double bound = 5.0 * std::sqrt(a.varOfMean + b.varOfMean) + 1e-4 * std::fabs(a.mean);
                EXPECT_NEAR(b.mean, a.mean, bound) << "channel " << c << " block " << bx << "," << by;
            }

    // No seam at any boundary the balancer chose: column means of the two-device image, red
    // channel.
    std::vector<Estimate> columns;
    for (int x = 0; x < kSize; ++x)
        columns.push_back(estimate(pair, 0, x, x + 1, 0, kSize));
    std::vector<int> seams = boundaries;
    std::sort(seams.begin(), seams.end());
    seams.erase(std::unique(seams.begin(), seams.end()), seams.end());
    seams.erase(std::remove_if(seams.begin(), seams.end(), [](int b) { return b == 0 || b == kSize; }), seams.end());
    for (int seam : seams)
    {
        double largestOther = 0.0;
        for (int x = 0; x + 1 < kSize; ++x)
            if (std::find(boundaries.begin(), boundaries.end(), x + 1) == boundaries.end())
                largestOther = std::fmax(largestOther, std::fabs(columns[x + 1].mean - columns[x].mean));
        const double step = std::fabs(columns[seam].mean - columns[seam - 1].mean);
        const double bound = largestOther + 5.0 * std::sqrt(columns[seam].varOfMean + columns[seam - 1].varOfMean);
        EXPECT_LE(step, bound) << "columns " << seam - 1 << " and " << seam;
    }
}

// An abort from another thread ends a render of endless passes, on one device and on two, with
// no more than a pass or two of it left on any device when the call returns (before, every pass
// the host had queued ahead still ran after the return: seconds of work for the calls that
// followed). Measured in passes: each device's path tracer counts the passes it queued and those
// its device had still to run at the return. The device ran exactly the passes counted (one
// sample of weight 1 each in its render buffer), and the frame buffer holds none of them: it
// keeps the earlier frame's samples, and the next frame adds its own only.
TEST_F(ShadedRoom, AnAbortLeavesNoQueuedPassesOnAnyDevice)
{
    SavedOptions saved;
    for (int nDevices : {1, 2})
    {
        SCOPED_TRACE(std::to_string(nDevices) + " device(s)");
        Made made(factoryOf(nDevices), scene);
        ASSERT_EQ(made.status, 0);
        WorldBase* world = made.world();
        std::vector<WorldRTGpu*> devices;
        if (nDevices == 1)
            devices.push_back(dynamic_cast<WorldRTGpu*>(world));
        else
        {
            WorldRTGpu *a = nullptr, *b = nullptr;
            ASSERT_NO_FATAL_FAILURE(twoDeviceWorlds(world, &a, &b));
            devices = {a, b};
        }
        std::vector<RtGpuPathTrace*> tracers;
        for (WorldRTGpu* device : devices)
        {
            ASSERT_NE(device, nullptr);
            tracers.push_back(dynamic_cast<RtGpuPathTrace*>(device->getAlgorithm()));
            ASSERT_NE(tracers.back(), nullptr);
        }
        std::unique_ptr<FrameBufferBase> fb = frameBuffer(kSize);
        world->setSamplerType("cmj");
        world->setCamera(camera);
        auto frame = [&](int iterations) { return renderCall(world, fb.get(), iterations); };
        auto weights = [&] { return weightsOf(fb.get()); };
        ASSERT_EQ(frame(kIterations), 0);

        std::atomic<bool> returned{false};
        int status = 0;
        std::thread rendering([&] {
            status = frame(1 << 30);
            returned = true;
        });
        // The request comes once every device has queued a few passes (more than the frame before
        // had, whose count the tracers show until the render starts).
        const s32 kBeforeRequest = kIterations + 4;
        std::vector<s32> atRequest(tracers.size());
        auto queuedEnough = [&] {
            for (RtGpuPathTrace* tracer : tracers)
                if (tracer->getPassesQueued() < kBeforeRequest)
                    return false;
            return true;
        };
        while (!returned && !queuedEnough())
            std::this_thread::yield();
        for (size_t d = 0; d < tracers.size(); ++d)
            atRequest[d] = tracers[d]->getPassesQueued();
        scene->requestAbort();
        rendering.join();
        scene->clearAbortRequest();
        EXPECT_EQ(status, RENDER_STATUS_ABORTED);

        for (size_t d = 0; d < tracers.size(); ++d)
        {
            SCOPED_TRACE("device " + std::to_string(d));
            const s32 queued = tracers[d]->getPassesQueued();
            EXPECT_GE(queued, kBeforeRequest);
            // The pass being queued at the request ends the call.
            EXPECT_LE(queued - atRequest[d], 2) << "passes queued after the request";
            EXPECT_LE(tracers[d]->getPassesLeftOnDevice(), 2) << "of " << queued << " passes queued";
            float4 first;
            devices[d]->readRenderBuffer(&first, 1);
            EXPECT_EQ(first.w, float(queued));
        }
        EXPECT_EQ(weights(), std::set<float>{float(kIterations)});
        ASSERT_EQ(frame(kIterations), 0);
        EXPECT_EQ(weights(), std::set<float>{float(2 * kIterations)});
    }
}

namespace
{
// An OpenCL device that runs a hook of the test's whenever the host waits for it (for a marker or
// for the whole queue): the moment a render call's host side has queued its work and waits for
// the device to run it. Made once per device index for the executable, as secondDevice().
struct WaitHookDevice : cmx::DeviceCL
{
    void waitForSync(cmx::SyncObject* sync) override
    {
        if (onWait)
            onWait();
        cmx::DeviceCL::waitForSync(sync);
    }
    void finish() override
    {
        if (onWait)
            onWait();
        cmx::DeviceCL::finish();
    }
    std::function<void()> onWait;
};

WaitHookDevice* waitHookDevice(int index)
{
    static WaitHookDevice* devices[2] = {};
    if (devices[index] == nullptr)
    {
        devices[index] = new WaitHookDevice();
        cmx::DeviceConfig config;
        config.m_deviceIndex = index;
        devices[index]->initialize(&config);
    }
    return devices[index];
}
}  // namespace

// An abort made while a call's last passes run ends the call, on one device and on two, for
// calls of 1, 2 and 5 passes: the request comes when the host, having queued every pass of the
// call, waits for a device (before, the host tested the abort only right after queueing each
// pass, so the call answered 0 and its passes reached the frame). The aborted call adds nothing
// to the frame, and the next call, not aborted, adds its own passes.
TEST_F(ShadedRoom, AnAbortWhileTheLastPassesRunEndsTheCall)
{
    SavedOptions saved;
    for (int nDevices : {1, 2})
    {
        SCOPED_TRACE(std::to_string(nDevices) + " device(s)");
        std::vector<WaitHookDevice*> hooked;
        Array<cmx::Device*> devices;
        for (int d = 0; d < nDevices; ++d)
        {
            hooked.push_back(waitHookDevice(d));
            ASSERT_TRUE(hooked.back()->hasContext());
            devices.pushBack(hooked.back());
        }
        Made made(nDevices == 1 ? makeGpuWorldFactory(devices) : makeMultiGpuWorldFactory(devices), scene);
        ASSERT_EQ(made.status, 0);
        WorldBase* world = made.world();
        std::vector<RtGpuPathTrace*> tracers;
        if (nDevices == 1)
            tracers.push_back(dynamic_cast<RtGpuPathTrace*>(dynamic_cast<WorldRTGpu*>(world)->getAlgorithm()));
        else
        {
            WorldRTGpu *a = nullptr, *b = nullptr;
            ASSERT_NO_FATAL_FAILURE(twoDeviceWorlds(world, &a, &b));
            tracers = {dynamic_cast<RtGpuPathTrace*>(a->getAlgorithm()),
                       dynamic_cast<RtGpuPathTrace*>(b->getAlgorithm())};
        }
        for (RtGpuPathTrace* tracer : tracers)
            ASSERT_NE(tracer, nullptr);
        std::unique_ptr<FrameBufferBase> fb(createFrameBuffer(FB_RGBA32, hooked[0]));
        fb->resize(kSize, kSize);
        fb->clear();
        world->setSamplerType("cmj");
        world->setCamera(camera);
        auto frame = [&](int iterations) { return renderCall(world, fb.get(), iterations); };
        auto weights = [&] { return weightsOf(fb.get()); };
        // Every call between the aborted ones has kIterations passes, none of the counts below:
        // a wait before a call's first pass sees the count of the call before.
        ASSERT_EQ(frame(kIterations), 0);
        float expected = float(kIterations);
        for (int passes : {1, 2, 5})
        {
            SCOPED_TRACE(std::to_string(passes) + " pass(es)");
            std::atomic<bool> requested{false};
            for (size_t d = 0; d < hooked.size(); ++d)
            {
                RtGpuPathTrace* tracer = tracers[d];
                hooked[d]->onWait = [&, tracer, passes] {
                    if (tracer->getPassesQueued() == passes && !requested.exchange(true))
                        scene->requestAbort();
                };
            }
            const int status = frame(passes);
            for (WaitHookDevice* device : hooked)
                device->onWait = nullptr;
            EXPECT_TRUE(requested.load()) << "no wait after the call's last pass was queued";
            scene->clearAbortRequest();
            EXPECT_EQ(status, RENDER_STATUS_ABORTED);
            EXPECT_EQ(weights(), std::set<float>{expected}) << "the aborted call added to the frame";
            ASSERT_EQ(frame(kIterations), 0);
            expected += float(kIterations);
            EXPECT_EQ(weights(), std::set<float>{expected});
        }
    }
}

// Out-of-core textures on two devices: the compile gives the first device's world its cache, the
// copy gives the second device's world a cache of its own, on its own device, over the same
// texture files. The textured room lit by a point light renders on two devices as on one.
TEST_F(ShadedRoom, OutOfCoreTexturesOnTwoDevicesRenderAsOnOne)
{
    SavedOptions saved;
    // The room's walls take their colour from a texture.
    gm::GraphMaterialDesc* walls = roomMaterial();
    ASSERT_NE(walls, nullptr);
    walls->m_surfaceShader->setInput(0, gputest::addImageNode(materials, gputest::addPatternTexture(scene, 16, false)));
    oocCacheMiB = 1;
    {
        Made made(factoryOf(2), scene, oocCacheMiB);
        ASSERT_EQ(made.status, 0);
        WorldRTGpu *a = nullptr, *b = nullptr;
        ASSERT_NO_FATAL_FAILURE(twoDeviceWorlds(made.world(), &a, &b));
        ASSERT_TRUE(a->usesOocTextureCache());
        ASSERT_TRUE(b->usesOocTextureCache());
        EXPECT_NE(b->m_oocTextureCache, a->m_oocTextureCache);
        ASSERT_NE(b->m_oocTextureCacheDevice, nullptr);
        EXPECT_NE(b->m_oocTextureCacheDevice, a->m_oocTextureCacheDevice);
        EXPECT_EQ(b->m_oocTextureCacheDevice->getFileCache(), b->m_oocTextureCache);
        EXPECT_EQ(b->m_oocTextureCacheDevice->getLineBuffer()->m_device, secondDevice());
        EXPECT_EQ(b->m_oocTextureCacheDevice->getFaultFlags()->m_device, secondDevice());
        EXPECT_EQ(a->m_oocTextureCacheDevice->getLineBuffer()->m_device, cmxtest::clDevice());
        EXPECT_EQ(b->m_oocTextureCache->getTotalSize(), a->m_oocTextureCache->getTotalSize());
        EXPECT_GT(b->m_oocTextureCache->getTotalSize(), 0u);
        // The settings' size, clamped to the device.
        EXPECT_EQ(b->m_oocTextureCache->getCacheSize(), u64(1) << 20);
    }
    const int size = 16;
    const std::vector<float4> single = render(1, size, 65535, 2);
    const std::vector<float4> pair = render(2, size, 65535, 2);
    ASSERT_EQ(pair.size(), single.size());
    int differing = 0;
    for (u64 i = 0; i < single.size(); ++i)
    {
        const bool same = std::fabs(single[i].x - pair[i].x) <= 1e-5f && std::fabs(single[i].y - pair[i].y) <= 1e-5f &&
                          std::fabs(single[i].z - pair[i].z) <= 1e-5f && single[i].w == pair[i].w;
        if (!same && ++differing <= 5)
            ADD_FAILURE() << "pixel " << i % size << "," << i / size << ": (" << single[i].x << ", " << single[i].y
                          << ", " << single[i].z << ", " << single[i].w << ") vs (" << pair[i].x << ", " << pair[i].y
                          << ", " << pair[i].z << ", " << pair[i].w << ")";
    }
    EXPECT_EQ(differing, 0);
}
