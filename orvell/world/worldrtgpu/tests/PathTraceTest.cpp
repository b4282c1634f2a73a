// The GPU path tracer on the OpenCL device: the per-pixel random states against the host's
// generator, the random-number render mode, the primary rays of every camera model against the
// host build of the ray-generation text, the normals view of a closed box against the CPU path,
// and the world's render operations (sub-tiles, AOV buffers, variance tiles, readAov).
#include <orvell/world/worldrtgpu/algorithm/RtGpuPathTrace.h>

#include "BoxScene.h"
#include "OocTextures.h"
#include "ClTestEnvironment.h"

#include <cmx/BuiltinKernels.h>
#include <cmx/KernelRegistry.h>
#include <cmx/Launcher.h>
#include <orvell/world/worldrtgpu/PathTraceArgs.h>
#include <orvell/ClKernels/host/RayGenerationKernel.h>
#include <orvell/framebuffer/FrameBuffer.h>
#include <orvell/light/AnalyticLights.h>
#include <orvell/light/SkyLight.h>
#include <orvell/material/graphmaterialsystem/GraphMaterialDesc.h>
#include <orvell/ooc/FileCacheDisk.h>
#include <orvell/ooc/FileCacheMem.h>
#include <orvell/ooc/FileCacheDevice.h>
#include <orvell/material/graphmaterialsystem/MaterialParamNames.h>
#include <orvell/material/graphmaterialsystem/ShaderNodes.h>
#include <orvell/texture/TextureCreate.h>
#include <orvell/texture/TextureSystem.h>
#include <fstream>
#include <sstream>
#include <orvell/material/graphmaterialsystem/GraphMaterialSystem.h>
#include <orvell/orvell/Api.h>
#include <orvell/rendercontext/RenderContextNode.h>
#include <orvell/scene/Camera.h>
#include <orvell/scene/Scene.h>
#include <orvell/shading/Closure.h>
#include <orvell/shape/PolygonMesh.h>
#include <orvell/world/worldrt/RandomNumbers.h>
#include <orvell/world/worldrt/WorldRT.h>
#include <orvell/world/worldrt/WorldRTEmbreeFactory.h>
#include <orvell/world/worldrt/tests/AnalyticScenes.h>
#include <orvell/world/worldrt/tests/WorldTestScene.h>
#include <orvell/world/worldrtgpu/WorldRTGpu.h>
#include <orvell/world/worldrtgpu/algorithm/RtGpuPathTraceImpl.h>
#include <orvell/world/worldrtgpu/factory/WorldRTGpuFactory.h>
#include <orvell/world/worldrtgpu/funcs/CameraSetupFunc.h>
#include <orvell/world/worldrtgpu/funcs/DefaultRayCastFunc.h>
#include <orvell/world/worldrtpt/Aov.h>
#include <orvell/world/worldrtpt/EmbreePathTracer.h>
#include <orvellcommon/base/thread/ThreadPool.h>
#include <orvellcommon/randomnumber/RandomNumberCmj.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

using namespace Orvell;

namespace
{
using gputest::SavedOptions;

// A world on the OpenCL device with nothing compiled, its path tracer and a camera.
struct BareWorld
{
    BareWorld()
    {
        world = new WorldRTGpu(cmxtest::clDevice());
        tracer = new RtGpuPathTrace(cmxtest::clDevice(), nullptr);
        world->setAlgorithm(tracer);
        tracer->release();  // the world holds it
        camera = new Camera();
        camera->setTranslation(make_float4(0.f, 0.f, 5.f, 0.f));
        camera->setLookAtPoint(make_float4(0.f, 0.f, 0.f, 0.f));
        camera->setUp(make_float4(0.f, 1.f, 0.f, 0.f));
        world->setCamera(camera);
    }
    ~BareWorld()
    {
        world->release();
        camera->release();
    }
    RtGpuPathTraceImpl* impl() const { return tracer->getImpl(); }

    WorldRTGpu* world;
    RtGpuPathTrace* tracer;
    Camera* camera;
};

// Reads a structure-of-arrays buffer's bytes.
std::vector<char> readBytes(cmx::Buffer<char>* b)
{
    std::vector<char> out(b->getSize());
    b->read(out.data(), out.size());
    return out;
}

// Element e of array a of a structure-of-arrays buffer read back.
template <typename T>
T soaElement(const std::vector<char>& bytes, int a, u32 e)
{
    u32 header[8];
    std::memcpy(header, bytes.data(), sizeof(header));
    const u32 n = header[0] & 0xffffffu;
    const u32 size = header[a + 1] >> 24;
    const u32 prefix = header[a + 1] & 0xffffffu;
    T value;
    std::memcpy(&value, bytes.data() + 32 + u64(prefix) * n + u64(size) * e, sizeof(T));
    return value;
}

Option smallTileOption()
{
    Option option;
    option.m_tileSize = 16;
    option.m_iterations = 1;
    return option;
}
}  // namespace

// Sub-tiles: halve the larger side (rounded up to even) until at most t x t pixels.
TEST(GpuPathTraceWorld, SubTileSizes)
{
    struct Case
    {
        int w, h;
        u32 t;
        int sw, sh;
    };
    const Case cases[] = {
        {4096, 4096, 2048, 2048, 2048}, {1920, 1080, 1024, 960, 1080}, {1920, 1080, 512, 480, 540},
        {1001, 1001, 512, 501, 502},    {512, 512, 512, 512, 512},     {300, 2, 16, 75, 2},
        {1, 1, 1, 1, 1},
    };
    for (const Case& c : cases)
    {
        const int2 s = WorldRTGpu::subTileSize(c.w, c.h, c.t);
        EXPECT_EQ(s.x, c.sw) << c.w << "x" << c.h << " t " << c.t;
        EXPECT_EQ(s.y, c.sh) << c.w << "x" << c.h << " t " << c.t;
        EXPECT_LE(u64(s.x) * u64(s.y), u64(c.t) * c.t);
    }
}

TEST(GpuPathTraceWorld, AovDefines)
{
    std::string options = "-I ../";
    WorldRTGpu::appendAovDefines(0, options);
    EXPECT_EQ(options, "-I ../");
    WorldRTGpu::appendAovDefines((u64(1) << 0) | (u64(1) << 14), options);
    EXPECT_EQ(options, "-I ../ -D AOV_OPACITY=0 -D AOV_VARIANCE=14");
    options.clear();
    WorldRTGpu::appendAovDefines((u64(1) << 7) | (u64(1) << 11) | (u64(1) << 33), options);
    EXPECT_EQ(options, " -D AOV_DEPTH=7 -D AOV_SHADOW_CATCHER=11 -D AOV_FRAMEBUFFER=33");
}

// The sampler switch: the multi-jittered define goes into the world's own options at the next
// prepare, never into the process-wide ones, and the seed table follows the sampler.
TEST(GpuPathTraceRandom, SamplerTypeSwitchesTheWorldsGenerator)
{
    SavedOptions saved;
    std::snprintf(baseCompileOptions, sizeof(baseCompileOptions), "%s", "-I ../ -w -cl-denorms-are-zero");
    BareWorld w;
    BareWorld other;
    const std::string process = "-I ../ -w -cl-denorms-are-zero -D USE_SPLIT_SCENE=1";
    EXPECT_EQ(std::string(baseCompileOptions), process);
    const int2 frame = make_int2(16, 16);
    const int2 range = make_int2(0, 16);
    Option option = smallTileOption();
    auto cmjDefines = [](const std::string& options) {
        size_t n = 0;
        for (size_t at = options.find(" -D OV_CMJ=1"); at != std::string::npos; at = options.find(" -D OV_CMJ=1", at + 1))
            ++n;
        return n;
    };

    w.tracer->setSamplerType("cmj");
    EXPECT_EQ(w.impl()->m_randParam.x, 8u);
    ASSERT_EQ(w.tracer->prepare(w.world, range, range, frame, &option), 0);
    ASSERT_EQ(w.tracer->prepare(w.world, range, range, frame, &option), 0);
    EXPECT_EQ(cmjDefines(w.world->m_deviceOptions), 1u);

    w.tracer->setSamplerType("random");
    EXPECT_EQ(w.impl()->m_randParam.x, 0u);
    std::vector<uint2> seeds(128 * 128);
    w.impl()->m_randSeeds->read(seeds.data(), seeds.size());
    for (u32 y = 0; y < 128; y += 37)
        for (u32 x = 0; x < 128; x += 29)
        {
            const uint2 expected = makePixelSeed(0, uint2{x, y});
            EXPECT_EQ(seeds[x + y * 128].x, expected.x);
            EXPECT_EQ(seeds[x + y * 128].y, expected.y);
        }
    // The other world keeps its own generator.
    ASSERT_EQ(other.tracer->prepare(other.world, range, range, frame, &option), 0);
    ASSERT_EQ(w.tracer->prepare(w.world, range, range, frame, &option), 0);
    EXPECT_EQ(cmjDefines(w.world->m_deviceOptions), 0u);
    EXPECT_EQ(cmjDefines(other.world->m_deviceOptions), 1u);
    EXPECT_EQ(std::string(baseCompileOptions), process);

    w.tracer->setSamplerType("sobol");
    EXPECT_EQ(w.impl()->m_randParam.x, 8u);
    EXPECT_STREQ(w.tracer->getSamplerType(), "sobol");
    ASSERT_EQ(w.tracer->prepare(w.world, range, range, frame, &option), 0);
    EXPECT_EQ(cmjDefines(w.world->m_deviceOptions), 1u);
    EXPECT_EQ(std::string(baseCompileOptions), process);
}

// The states after the per-sample advance equal the host generator's, bit for bit: a jump to
// frame count + offset + 1, then one step per further sample.
TEST(GpuPathTraceRandom, DeviceStatesEqualTheHostGenerator)
{
    SavedOptions saved;
    BareWorld w;
    const int2 frame = make_int2(20, 12);
    const int2 xr = make_int2(2, 18);
    const int2 yr = make_int2(1, 12);
    Option option = smallTileOption();
    w.tracer->setRandomNumberOffset(70);  // crosses a pattern of 64 samples
    w.tracer->setFrameCount(3);
    ASSERT_EQ(w.tracer->prepare(w.world, xr, yr, frame, &option), 0);
    EXPECT_EQ(w.tracer->getFrameCount(), 4);
    Option again = option;
    again.m_iterations = 0;
    ASSERT_EQ(w.tracer->prepare(w.world, xr, yr, frame, &again), 0);
    EXPECT_EQ(w.tracer->getFrameCount(), 4);

    const int2 grid = w.impl()->m_randStateSize;
    std::vector<uint2> seeds(u64(grid.x) * grid.y);
    w.impl()->m_randSeeds->read(seeds.data(), seeds.size());
    const u32 count = 3 + 70 + 1;
    for (int y = 0; y < grid.y; ++y)
        for (int x = 0; x < grid.x; ++x)
        {
            const uint2 start = makePixelSeed(2, uint2{u32(x), u32(y)});
            cl::RandStruct host;
            host.m_seed = start;
            const bool inTile = x >= xr.x && x < xr.y && y >= yr.x && y < yr.y;
            if (inTile)
            {
                cl::cmjJump(&host, 8, count);
                cl::cmjNext(&host, 8);
            }
            const uint2 got = seeds[u64(x) + u64(y) * grid.x];
            ASSERT_EQ(got.x, host.m_seed.x) << x << "," << y;
            ASSERT_EQ(got.y, host.m_seed.y) << x << "," << y;
            if (!inTile)
                continue;
            // The sample generator of the host stands on the same sample and draws the same numbers.
            RandomNumberCmj reference(u64(start.y >> 16) << 32, 8);
            reference.setSampleIndex(count + 1);
            cl::RandStruct drawn = host;
            for (int k = 0; k < 3; ++k)
                ASSERT_EQ(cl::Random_cmjFloat(&drawn, 8), reference.getFloat()) << x << "," << y;
        }
}

// Edge cases of the jump: count = 64 k + r gives sample r + 1 with pattern start initial + k, or
// sample 0 of the next pattern when r + 1 = 64.
TEST(GpuPathTraceRandom, JumpLandsOnTheSampleAfterCount)
{
    struct Case
    {
        u32 count;
        u32 sample;
        u32 startOffset;
    };
    const Case cases[] = {{0, 1, 0}, {62, 63, 0}, {63, 0, 1}, {64 * 3 + 5, 6, 3}, {64 * 1023 + 63, 0, 1024}};
    for (const Case& c : cases)
    {
        cl::RandStruct r;
        r.m_seed = uint2{0, (0xfff0u << 16) | 0xfff0u};
        cl::cmjJump(&r, 8, c.count);
        EXPECT_EQ(r.m_seed.x & 0xffffu, c.sample) << c.count;
        const u32 start = (0xfff0u + c.startOffset) & 0xffffu;
        EXPECT_EQ(r.m_seed.x >> 16, start) << c.count;
        EXPECT_EQ(r.m_seed.y, (0xfff0u << 16) | start) << c.count;
    }
}

// Render mode 0 through the world in sub-tiles: each sample adds one number of the pixel's state
// to red, green and blue and 1 to the weight. The numbers are the host generator's.
TEST(GpuPathTraceRender, RandomNumberModeAddsOneUniformPerSample)
{
    SavedOptions saved;
    BareWorld w;
    const int2 frame = make_int2(32, 24);
    const int2 xr = make_int2(0, 32);
    const int2 yr = make_int2(0, 24);
    Option option = smallTileOption();
    option.m_stage = 0;
    option.m_iterations = 3;
    option.m_aa = 1;
    ASSERT_EQ(w.world->prepare(xr, yr, frame, &option), 0);
    ASSERT_EQ(w.world->renderToRenderBuffer(xr, yr, frame, &option, false), 0);
    std::vector<float4> image(32 * 24);
    w.world->readRenderBuffer(image.data(), int(image.size()));

    // The host: the primary-ray draws (the anti-aliasing pair), then the test's number.
    std::vector<float> aa(1);
    const CameraData camera = w.camera->getCameraData();
    std::vector<char> table = buildImageFilterTable(option.m_imageFilter);
    double sum = 0;
    for (int j = 0; j < 24; ++j)
        for (int i = 0; i < 32; ++i)
        {
            const float4 v = image[u64(i) + u64(j) * 32];
            ASSERT_EQ(v.w, 3.f) << i << "," << j;
            ASSERT_EQ(v.x, v.y);
            ASSERT_EQ(v.x, v.z);
            cl::RandStruct state;
            state.m_seed = makePixelSeed(2, uint2{u32(i), u32(j)});
            cl::cmjJump(&state, 8, 1);
            float expected = 0.f;
            for (int k = 0; k < 3; ++k)
            {
                if (k > 0)
                    cl::cmjNext(&state, 8);
                cl::RandStruct path = state;
                cl::RayGeneration_sample(&camera, 0, reinterpret_cast<const float*>(table.data()), &path, 8, i, j,
                                         frame, std::tan(camera.m_fov / 180.f * 3.14159265f / 2.f), 0, 1, 1);
                expected += cl::Random_cmjFloat(&path, 8);
            }
            ASSERT_EQ(v.x, expected) << i << "," << j;
            sum += v.x / 3.0;
        }
    EXPECT_NEAR(sum / (32 * 24), 0.5, 0.03);
    // Every pixel counted its three samples.
    std::vector<u32> counter(32 * 24);
    w.impl()->m_sampleCounter->read(counter.data(), counter.size());
    for (u32 c : counter)
        ASSERT_EQ(c, 3u);
}

// Primary rays of every camera model equal the host build of the generation text, stored in
// 8 x 8 blocks; the preview interleave and the y flip.
TEST(GpuPathTraceCamera, PrimaryRaysOfEveryModelEqualTheHost)
{
    SavedOptions saved;
    BareWorld w;
    RtGpuPathTraceImpl& s = *w.impl();
    const int2 frame = make_int2(36, 20);  // a multiple of 6 and 12 for the cube maps
    const int2 xr = make_int2(3, 33);      // 30 x 13: partial blocks at the right and the bottom
    const int2 yr = make_int2(5, 18);
    const int nx = 30, ny = 13;
    // The set-up runs without a prepare, which builds the world's kernels for the path tracer's
    // generator: the test does that itself.
    w.world->setSamplerDefine(s.m_randParam.x);
    ASSERT_EQ(s.allocatePathState(w.world, nx * ny, frame, 0), 0);
    ASSERT_EQ(w.world->m_flagBuffer->getSize() >= 1, true);
    w.world->m_flagBuffer->resize(nx * ny, false);
    w.world->m_flagBuffer->clear();

    // The storage position of each tile pixel, enumerated block by block.
    std::vector<int> position(nx * ny, -1);
    int next = 0;
    for (int by = 0; by < ny; by += 8)
        for (int bx = 0; bx < nx; bx += 8)
            for (int y = by; y < std::min(by + 8, ny); ++y)
                for (int x = bx; x < std::min(bx + 8, nx); ++x)
                    position[x + y * nx] = next++;

    DefaultCameraSetupFunc setup;
    ImageFilterDesc filter;
    filter.m_type = IF_GAUSSIAN;
    filter.m_radius = 1.5f;
    filter.m_param1 = 2.f;
    const std::vector<char> table = buildImageFilterTable(filter);

    auto run = [&](int previewCount) {
        const PrimaryRayInputs in = s.primaryRayInputs(w.world, make_int2(nx, ny), make_int2(0, 0));
        const PrimaryRayTargets out = s.primaryRayTargets();
        PrimaryRaySettings settings;
        settings.m_previewCount = previewCount;
        settings.m_imageFilter = &filter;
        setup.setup(w.world, xr, yr, frame, 1, s.m_randStateSize, in, out, settings);
    };

    for (int mode = 0; mode <= 6; ++mode)
    {
        w.camera->setType(mode);
        w.camera->setFov(mode == 0 ? 50.f : 70.f);
        w.camera->setNear(0.25f);
        w.camera->setFar(40.f);
        w.camera->setShutterInterval(0.5f);
        w.camera->setOrthoWidth(4.f);
        w.camera->setOrthoHeight(3.f);
        w.camera->setIpd(0.1f);
        w.camera->setLensr(mode == 0 ? 0.05f : 0.f);
        w.camera->setNBlades(5);
        w.world->setCamera(w.camera);
        run(65535);
        EXPECT_EQ(setup.getNRays(w.world), nx * ny);
        int nRays = 0;
        s.m_nRays[0]->read(&nRays, 1);
        ASSERT_EQ(nRays, nx * ny);
        const std::vector<char> rays = readBytes(s.m_rays[0]->m_buffer);
        const std::vector<char> shading = readBytes(s.m_shadingData[0]->m_buffer);
        const CameraData camera = w.camera->getCameraData();
        const float fov = (mode == 4 || mode == 5) ? 90.f : camera.m_fov;
        const float tanFov = float(std::tan(double(fov) / 180.0 * M_PI / 2.0));
        std::vector<uint2> seeds(s.m_randSeeds->getSize());
        s.m_randSeeds->read(seeds.data(), seeds.size());
        for (int y = 0; y < ny; ++y)
            for (int x = 0; x < nx; ++x)
            {
                const int i = xr.x + x, j = yr.x + y;
                const u32 at = u32(position[x + y * nx]);
                cl::RandStruct state;
                state.m_seed = seeds[u64(i) + u64(j) * s.m_randStateSize.x];
                const cl::PrimarySample host = cl::RayGeneration_sample(
                    &camera, mode, reinterpret_cast<const float*>(table.data()), &state, 8, i, j, frame, tanFov, 0, 1, 1);
                const cl::Ray ray = soaElement<cl::Ray>(rays, 0, at);
                const float scale = 1.f + std::fabs(host.m_to.x) + std::fabs(host.m_to.y) + std::fabs(host.m_to.z);
                const float tol = 2e-4f * scale;
                ASSERT_NEAR(ray.m_from.x, host.m_from.x, tol) << "mode " << mode << " pixel " << i << "," << j;
                ASSERT_NEAR(ray.m_from.y, host.m_from.y, tol) << "mode " << mode << " pixel " << i << "," << j;
                ASSERT_NEAR(ray.m_from.z, host.m_from.z, tol) << "mode " << mode << " pixel " << i << "," << j;
                ASSERT_NEAR(ray.m_to.x, host.m_to.x, tol) << "mode " << mode << " pixel " << i << "," << j;
                ASSERT_NEAR(ray.m_to.y, host.m_to.y, tol) << "mode " << mode << " pixel " << i << "," << j;
                ASSERT_NEAR(ray.m_to.z, host.m_to.z, tol) << "mode " << mode << " pixel " << i << "," << j;
                ASSERT_EQ(ray.m_from.w, 1.f);
                ASSERT_NEAR(ray.m_to.w, host.m_to.w, 1e-6f);
                // Path slot (the ray's own position), pixel index, the state after the draws.
                ASSERT_EQ(soaElement<u32>(shading, 2, at), at);
                ASSERT_EQ(soaElement<u32>(shading, 3, at), u32(x + y * nx));
                const uint2 stored = soaElement<uint2>(shading, 1, at);
                ASSERT_EQ(stored.x, state.m_seed.x);
                ASSERT_EQ(stored.y, state.m_seed.y);
            }
    }

    // Preview frame 5: one live pixel per 4 x 4 block of the frame, the one at (1, 1) of it.
    w.camera->setType(0);
    w.camera->setLensr(0.f);
    w.camera->setShutterInterval(0.f);
    w.world->setCamera(w.camera);
    run(5);
    const std::vector<char> rays = readBytes(s.m_rays[0]->m_buffer);
    const std::vector<char> shading = readBytes(s.m_shadingData[0]->m_buffer);
    for (int y = 0; y < ny; ++y)
        for (int x = 0; x < nx; ++x)
        {
            const int i = xr.x + x, j = yr.x + y;
            const u32 at = u32(position[x + y * nx]);
            const bool live = (i % 4) + 4 * (j % 4) == 5;
            EXPECT_EQ(soaElement<cl::Ray>(rays, 0, at).m_from.w, live ? 1.f : 0.f) << i << "," << j;
            EXPECT_EQ(soaElement<u32>(shading, 2, at), live ? at : 0xffffffffu);
        }
}

// The y flip: with anti-aliasing off and no filter, pixel row 0 looks along the top row of the
// camera image (the direction of row height - 1 without the flip).
TEST(GpuPathTraceCamera, YFlipMakesRowZeroTheTop)
{
    cl::Camera camera = Camera().getCameraData();
    camera.m_translation = make_float4(0.f, 0.f, 5.f, 0.f);
    camera.m_lookAt = make_float4(0.f, 0.f, -5.f, 0.f);
    camera.m_up = make_float4(0.f, 1.f, 0.f, 0.f);
    camera.m_fov = 60.f;
    camera.m_near = 0.f;
    camera.m_far = 10.f;
    const s32 noFilter[3] = {0, 32, 0};
    const int2 frame = make_int2(8, 8);
    const float t = std::tan(30.f * 3.14159265f / 180.f);
    cl::RandStruct r;
    r.m_seed = uint2{0, 0};
    const cl::PrimarySample top = cl::RayGeneration_sample(&camera, 0, reinterpret_cast<const float*>(noFilter), &r,
                                                           8, 3, 0, frame, t, 0, 1, 0);
    const cl::PrimarySample unflipped = cl::RayGeneration_sample(
        &camera, 0, reinterpret_cast<const float*>(noFilter), &r, 8, 3, 7, frame, t, 0, 0, 0);
    EXPECT_GT(top.m_to.y, 0.f);
    EXPECT_FLOAT_EQ(top.m_to.y, unflipped.m_to.y);
    EXPECT_EQ(top.m_location.y, 0.f);  // the stored sample location stays unflipped
}

// The world's render operations: fault-free reuse of buffers across calls.
TEST(GpuPathTraceWorld, AovBuffersFlagsAndVarianceTiles)
{
    SavedOptions saved;
    BareWorld w;
    const int2 frame = make_int2(32, 16);
    std::unique_ptr<FrameBufferBase, void (*)(FrameBufferBase*)> beauty(
        createFrameBuffer(FB_RGBA32, cmxtest::clDevice()), [](FrameBufferBase* f) { f->release(); });
    std::unique_ptr<FrameBufferBase, void (*)(FrameBufferBase*)> variance(
        createFrameBuffer(FB_RGBA32, cmxtest::clDevice()), [](FrameBufferBase* f) { f->release(); });
    beauty->resize(frame.x, frame.y);
    beauty->clear();
    variance->resize(frame.x, frame.y);
    variance->clear();

    Option option = smallTileOption();
    option.m_stage = 0;
    option.m_aovs[AOV_VARIANCE] = variance.get();
    const int2 left = make_int2(0, 16), right = make_int2(16, 32), rows = make_int2(0, 16);
    // Stale flags of an earlier call: without the flag pass every pixel still samples.
    w.world->m_flagBuffer->resize(16 * 16, false);
    const std::vector<u32> ones(16 * 16, 1u);
    w.world->m_flagBuffer->write(ones.data(), ones.size());
    ASSERT_EQ(w.world->prepare(left, rows, frame, &option), 0);
    ASSERT_EQ(w.world->render(left, rows, beauty.get(), &option), 0);
    ASSERT_EQ(w.world->prepare(right, rows, frame, &option), 0);
    ASSERT_EQ(w.world->render(right, rows, beauty.get(), &option), 0);
    ASSERT_EQ(w.world->prepare(left, rows, frame, &option), 0);
    ASSERT_EQ(w.world->render(left, rows, beauty.get(), &option), 0);

    std::vector<float4> image(32 * 16), var(32 * 16);
    beauty->readRect(0, 32, 0, 16, image.data());
    variance->readRect(0, 32, 0, 16, var.data());
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 32; ++x)
        {
            const float samples = x < 16 ? 2.f : 1.f;
            // Frames add up in the target.
            ASSERT_EQ(image[x + y * 32].w, samples) << x << "," << y;
            // Each tile keeps its own variance counts: the later tiles did not erase them.
            ASSERT_EQ(var[x + y * 32].w, samples) << x << "," << y;
        }

        // With a threshold, a converged 8 x 8 block (even and all-sample means agree, enough samples)
    // stops sampling; a block whose means differ keeps sampling.
    beauty->clear();
    const int2 block = make_int2(0, 8);
    std::vector<float4> seeded(32 * 16, make_float4(0.f, 0.f, 0.f, 0.f));
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 16; ++x)
            seeded[x + y * 32] = x < 8 ? make_float4(0.5f, 10.f, 1.f, 20.f) : make_float4(0.5f, 10.f, 2.f, 20.f);
    variance->writeRect(0, 32, 0, 16, seeded.data());
    Option adaptive = smallTileOption();
    adaptive.m_stage = 0;
    adaptive.m_aovs[AOV_VARIANCE] = variance.get();
    adaptive.m_asThreshold = 0.01f;
    adaptive.m_asMinSpp = 8;
    ASSERT_EQ(w.world->prepare(left, block, frame, &adaptive), 0);
    ASSERT_EQ(w.world->render(left, block, beauty.get(), &adaptive), 0);
    beauty->readRect(0, 32, 0, 16, image.data());
    variance->readRect(0, 32, 0, 16, var.data());
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 16; ++x)
        {
            const bool converged = x < 8;
            ASSERT_EQ(image[x + y * 32].w, converged ? 0.f : 1.f) << x << "," << y;
            ASSERT_EQ(var[x + y * 32].w, converged ? 20.f : 21.f) << x << "," << y;
        }
    // The flags that call set do not hold back the next call without a threshold.
    beauty->clear();
    ASSERT_EQ(w.world->prepare(left, block, frame, &option), 0);
    ASSERT_EQ(w.world->render(left, block, beauty.get(), &option), 0);
    beauty->readRect(0, 32, 0, 16, image.data());
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 16; ++x)
            ASSERT_EQ(image[x + y * 32].w, 1.f) << x << "," << y;

// An AOV asked for in one call and not in the next gets no buffer in the next.
    struct Recorder : RtGpuAlgorithmBase
    {
        int render(WorldRTGpu*, int2, int2, int2, RenderTileTargets* targets, Option*) override
        {
            for (int i = 0; i < RenderTileTargets::NUM_AOV_BUFFERS; ++i)
                seen[i] = targets->m_aov[i] != nullptr;
            return 0;
        }
        int getNPrimaryRays(WorldRTGpu*) override { return 0; }
        bool seen[RenderTileTargets::NUM_AOV_BUFFERS] = {};
    };
    Recorder* recorder = new Recorder();
    w.world->setAlgorithm(recorder);
    recorder->release();  // the world holds it
    Option withEmission = smallTileOption();
    withEmission.m_aovs[16] = beauty.get();
    ASSERT_EQ(w.world->renderToRenderBuffer(left, rows, frame, &withEmission, false), 0);
    EXPECT_TRUE(recorder->seen[16]);
    Option without = smallTileOption();
    ASSERT_EQ(w.world->renderToRenderBuffer(make_int2(0, 32), rows, frame, &without, false), 0);
    EXPECT_FALSE(recorder->seen[16]);
    EXPECT_NE(w.world->m_aov[16], nullptr);  // kept for later calls
}

// A frame wider or taller than the random-state grid grows the grid to cover it (neither side
// shrinks: pixels of a wider frame keep their own states); the unused operation is refused; a call
// without samples leaves the frame count.
TEST(GpuPathTraceRandom, LargerFrameGrowsTheStateGrid)
{
    SavedOptions saved;
    OrvellTest::TempDir logDir;
    OrvellTest::setUpLog(logDir.path(), LOG_BASE | LOG_ERROR);
    BareWorld w;
    Option option = smallTileOption();
    const int2 tile = make_int2(0, 8);
    struct Case
    {
        int2 frame;
        int2 grid;
    };
    const Case cases[] = {
        {make_int2(200, 40), make_int2(200, 128)},
        {make_int2(64, 64), make_int2(200, 128)},
        {make_int2(100, 300), make_int2(200, 300)},
        {make_int2(32, 32), make_int2(200, 300)},
    };
    for (const Case& c : cases)
    {
        ASSERT_EQ(w.tracer->prepare(w.world, tile, tile, c.frame, &option), 0);
        EXPECT_EQ(w.impl()->m_randStateSize.x, c.grid.x);
        EXPECT_EQ(w.impl()->m_randStateSize.y, c.grid.y);
        EXPECT_GE(w.impl()->m_randSeeds->getSize(), u64(c.grid.x) * u64(c.grid.y));
    }
    // The rebuilt table holds each pixel's own seed.
    std::vector<uint2> seeds(200 * 300);
    w.impl()->m_randSeeds->read(seeds.data(), seeds.size());
    EXPECT_EQ(seeds[150 + 250 * 200].y, makePixelSeed(2, uint2{150, 250}).y);
    const std::string log = OrvellTest::readFile(logDir.path() + "/Lumetra.log");
    size_t n = 0;
    for (size_t at = log.find("Random State resized\n"); at != std::string::npos;
         at = log.find("Random State resized\n", at + 1))
        ++n;
    EXPECT_EQ(n, 2u) << log;
    Logger::getInstance()->clearFilter();

    const int before = w.tracer->getFrameCount();
    Option none = smallTileOption();
    none.m_iterations = 0;
    ASSERT_EQ(w.world->renderToRenderBuffer(make_int2(0, 8), make_int2(0, 8), make_int2(8, 8), &none, false), 0);
    EXPECT_EQ(w.tracer->getFrameCount(), before);
    EXPECT_OV_ERROR(w.tracer->reserved(), 5);
}

// Refusals of the render call: a host target after the tile was rendered (the AOV frame buffers
// stay as they were), a half-precision variance frame buffer before anything is rendered.
TEST(GpuPathTraceWorld, UnsupportedFrameBuffersAreRefused)
{
    SavedOptions saved;
    BareWorld w;
    const int2 frame = make_int2(8, 8);
    const int2 range = make_int2(0, 8);
    auto release = [](FrameBufferBase* f) { f->release(); };
    std::unique_ptr<FrameBufferBase, decltype(release)> host(new FrameBufferHostF4(), release);
    host->resize(8, 8);
    std::unique_ptr<FrameBufferBase, decltype(release)> aov(createFrameBuffer(FB_RGBA32, cmxtest::clDevice()),
                                                            release);
    aov->resize(8, 8);
    aov->clear();
    std::unique_ptr<FrameBufferBase, decltype(release)> half(createFrameBuffer(FB_RGBA16, cmxtest::clDevice()),
                                                             release);
    half->resize(8, 8);
    half->clear();

    Option option = smallTileOption();
    option.m_stage = 0;
    option.m_aovs[16] = aov.get();
    ASSERT_EQ(w.world->prepare(range, range, frame, &option), 0);
    EXPECT_OV_ERROR(w.world->render(range, range, host.get(), &option), 5);
    std::vector<float4> pixels(64);
    aov->readRect(0, 8, 0, 8, pixels.data());
    for (const float4& p : pixels)
        ASSERT_EQ(p.w, 0.f);
    // The path tracer ran: the render buffer holds the tile's sample.
    std::vector<float4> tile(64);
    w.world->readRenderBuffer(tile.data(), 64);
    EXPECT_EQ(tile[0].w, 1.f);

    Option variance = smallTileOption();
    variance.m_stage = 0;
    variance.m_aovs[AOV_VARIANCE] = half.get();
    w.world->clearRenderBuffer(frame);
    EXPECT_OV_ERROR(w.world->renderToRenderBuffer(range, range, frame, &variance, false), 99);
    w.world->readRenderBuffer(tile.data(), 64);
    EXPECT_EQ(tile[0].w, 0.f);
}

// The memory table: one entry per name key, set or added to.
TEST(GpuPathTraceWorld, MemoryTableKeepsOneEntryPerName)
{
    BareWorld w;
    const u64 entries = w.world->m_gpuMemoryUsage.getSize();
    w.world->setMemoryUsage("m_test", 64);
    w.world->setMemoryUsage("m_test", 128);
    EXPECT_EQ(w.world->m_gpuMemoryUsage.getSize(), entries + 1);
    EXPECT_EQ(w.world->getMemoryUsage("m_test"), 128u);
    w.world->addMemoryUsage("m_test", 16);
    EXPECT_EQ(w.world->getMemoryUsage("m_test"), 144u);
    const WorldRTGpu::GPUMemoryUsageData& e = w.world->m_gpuMemoryUsage[entries];
    EXPECT_STREQ(e.m_name, "m_test");
    EXPECT_EQ(e.m_id, cmx::oneAtATimeHash("m_test", 6));
    w.world->addMemoryUsage("m_other", 8);
    EXPECT_EQ(w.world->getMemoryUsage("m_other"), 8u);
}

// The out-of-core texture cache: made once, dropped with size 0, made again in memory.
TEST(GpuPathTraceWorld, TextureCacheSetUp)
{
    BareWorld w;
    OrvellTest::TempDir dir;
    EXPECT_FALSE(w.world->usesOocTextureCache());
    EXPECT_EQ(w.world->getCacheUsage(), 0);
    w.world->setupOocTextureCache(2, 1, dir.path().c_str());
    EXPECT_TRUE(w.world->usesOocTextureCache());
    EXPECT_NE(dynamic_cast<FileCacheDisk*>(w.world->m_oocTextureCache), nullptr);
    EXPECT_NE(w.world->m_oocTextureCacheDevice, nullptr);
    FileCache* first = w.world->m_oocTextureCache;
    w.world->setupOocTextureCache(4, 0, "");  // an existing cache stays
    EXPECT_EQ(w.world->m_oocTextureCache, first);
    EXPECT_EQ(first->getCacheSize(), 2u << 20);
    w.world->setupOocTextureCache(0, 0, "");
    EXPECT_FALSE(w.world->usesOocTextureCache());
    EXPECT_EQ(w.world->m_oocTextureCache, nullptr);
    EXPECT_EQ(w.world->m_oocTextureCacheDevice, nullptr);
    w.world->setupOocTextureCache(1, 0, "");
    EXPECT_TRUE(w.world->usesOocTextureCache());
    ASSERT_NE(dynamic_cast<FileCacheMem*>(w.world->m_oocTextureCache), nullptr);
    EXPECT_EQ(w.world->m_oocTextureCache->getCacheSize(), 1u << 20);
    EXPECT_EQ(w.world->m_oocTextureCacheMemory.getSize(), u64(1) << 20);
    EXPECT_EQ(w.world->m_oocTextureCache->getCacheData(), w.world->m_oocTextureCacheMemory.begin());
    EXPECT_EQ(w.world->getCacheUsage(), 0);  // no line in use yet
}

// A render context with one compute device gets the GPU world factory.
TEST(GpuPathTraceWorld, OneDeviceContextsGetTheGpuFactory)
{
    Array<cmx::Device*> devices;
    devices.pushBack(cmxtest::clDevice());
    ASSERT_EQ(chooseWorldFactoryKind(devices), WORLD_FACTORY_GPU);
    WorldFactoryBase* factory = createWorldFactory(devices);
    ASSERT_NE(factory, nullptr);
    auto* gpu = dynamic_cast<WorldRTGpuFactory*>(factory);
    ASSERT_NE(gpu, nullptr);
    EXPECT_EQ(gpu->getDevice(), cmxtest::clDevice());
    factory->release();
    EXPECT_EQ(makeGpuWorldFactory(Array<cmx::Device*>()), nullptr);
}

// prepare hands the algorithm a preallocation of at most one sub-tile; the scene extent of the
// options grows to 1.5 times the scene's diagonal and never shrinks.
TEST(GpuPathTraceWorld, PrepareCapsThePreallocationAndTheExtentOnlyGrows)
{
    struct Recorder : RtGpuAlgorithmBase
    {
        int prepare(WorldRTGpu*, int2, int2, int2, const Option* option) override
        {
            pixels = option->m_tilePixelCount;
            return 0;
        }
        int render(WorldRTGpu*, int2, int2, int2, RenderTileTargets*, Option*) override { return 0; }
        int getNPrimaryRays(WorldRTGpu*) override { return 0; }
        s32 pixels = -1;
    };
    BareWorld w;
    Recorder* recorder = new Recorder();
    w.world->setAlgorithm(recorder);
    recorder->release();  // the world holds it
    const int2 range = make_int2(0, 8);
    const int2 frame = make_int2(3840, 2160);
    struct Case
    {
        s32 requested;
        s32 passed;
    };
    for (const Case& c : {Case{3840 * 2160, 1024 * 1024}, Case{10000, 10000}, Case{0, 0}})
    {
        Option option;
        option.m_tileSize = 1024;
        option.m_tilePixelCount = c.requested;
        ASSERT_EQ(w.world->prepare(range, range, frame, &option), 0);
        EXPECT_EQ(recorder->pixels, c.passed) << c.requested;
    }

    w.world->m_sceneAabb.m_min = make_float4(0.f, 0.f, 0.f, 0.f);
    w.world->m_sceneAabb.m_max = make_float4(120.f, 160.f, 0.f, 0.f);  // diagonal 200
    Option option = smallTileOption();
    ASSERT_EQ(w.world->renderToRenderBuffer(range, range, make_int2(8, 8), &option, false), 0);
    EXPECT_FLOAT_EQ(option.m_worldExtent, 300.f);
    w.world->m_sceneAabb.m_max = make_float4(12.f, 16.f, 0.f, 0.f);
    ASSERT_EQ(w.world->renderToRenderBuffer(range, range, make_int2(8, 8), &option, false), 0);
    EXPECT_FLOAT_EQ(option.m_worldExtent, 300.f);
}

// readAov of the render buffer: n half4 values, 8 bytes each, and nothing past them.
TEST(GpuPathTraceWorld, ReadAovOfTheRenderBufferWritesNHalf4)
{
    BareWorld w;
    const float4 values[5] = {{1.f, 2.f, 3.f, 1.f}, {0.5f, 0.25f, 0.f, 2.f}, {65504.f, 1e6f, -1.f, 3.f},
                              {0.1f, 0.2f, 0.3f, 4.f}, {7.f, 8.f, 9.f, 5.f}};
    w.world->clearRenderBuffer(make_int2(4, 4));
    w.world->m_renderBuffer->write(values, 5);
    half4 out[6];
    std::memset(out, 0xAB, sizeof(out));
    w.world->readAov(out, 5, AOV_MAX);
    EXPECT_EQ(w.world->m_halfStagingBuffer->getSize(), 4u);  // at least (5 * 8) / 16 + 1 = 3
    for (int i = 0; i < 5; ++i)
    {
        EXPECT_EQ(float(out[i].x), float(half(values[i].x))) << i;
        EXPECT_EQ(float(out[i].w), values[i].w) << i;
    }
    unsigned char sentinel[sizeof(half4)];
    std::memset(sentinel, 0xAB, sizeof(sentinel));
    EXPECT_EQ(std::memcmp(&out[5], sentinel, sizeof(half4)), 0);
    // No buffer for that AOV: nothing written.
    w.world->readAov(out + 5, 1, 20);
    EXPECT_EQ(std::memcmp(&out[5], sentinel, sizeof(half4)), 0);
}

using gputest::BoxScene;

// The views of the room's first hits that both paths define alike (hit position, shading normal):
// the GPU path tracer's image equals the CPU path's within 1e-3, rendered in sub-tiles on the GPU
// side.
TEST_F(BoxScene, FirstHitViewsEqualTheCpuPath)
{
    SavedOptions saved;
    const int size = 32;
    for (int stage : {3, 2})
    {
        Option option;
        option.m_stage = stage;
        option.m_aa = 0;
        option.m_iterations = 1;
        option.m_tileSize = 16;
        const std::vector<float4> cpu = renderCpu(size, option);
        const std::vector<float4> gpu = renderGpu(size, option);
        int differing = 0;
        for (u64 i = 0; i < cpu.size() && differing <= 10; ++i)
        {
            ASSERT_EQ(gpu[i].w, 1.f) << i;
            const float w = cpu[i].w > 0.f ? cpu[i].w : 1.f;
            const float4 c = make_float4(cpu[i].x / w, cpu[i].y / w, cpu[i].z / w, 0.f);
            if (std::fabs(gpu[i].x - c.x) > 1e-3f || std::fabs(gpu[i].y - c.y) > 1e-3f ||
                std::fabs(gpu[i].z - c.z) > 1e-3f)
            {
                ++differing;
                ADD_FAILURE() << "stage " << stage << " pixel " << i % size << "," << i / size << ": gpu ("
                              << gpu[i].x << ", " << gpu[i].y << ", " << gpu[i].z << ") cpu (" << c.x << ", " << c.y
                              << ", " << c.z << ")";
            }
        }
        // Both see the room's walls and the block: many colours.
        int distinct = 0;
        for (u64 i = 1; i < gpu.size(); ++i)
            distinct += std::fabs(gpu[i].x - gpu[0].x) + std::fabs(gpu[i].y - gpu[0].y) +
                            std::fabs(gpu[i].z - gpu[0].z) >
                        0.1f;
        EXPECT_GT(distinct, 100) << "stage " << stage;
    }
}

// A block hidden from camera rays only is seen as a block hidden from every ray: the casts take
// each ray's visibility mask where a shape limits the kinds of rays that see it.
TEST_F(BoxScene, ABlockHiddenFromCameraRaysIsNotInTheFirstHits)
{
    SavedOptions saved;
    const int size = 24;
    Option option;
    option.m_stage = 3;
    option.m_aa = 0;
    option.m_iterations = 1;
    option.m_tileSize = 16;
    ShapeBase* block = static_cast<ShapeBase*>(owned[1]);
    const u32 flags = block->getFlags();
    const std::vector<float4> seen = renderGpu(size, option);
    block->setVisibility(cl::SHAPEDATA_FLAG_VISIBLE_PRIMARY, 0.f);
    const std::vector<float4> hiddenFromCamera = renderGpu(size, option);
    block->setFlags(flags & ~u32(cl::SHAPEDATA_FLAG_VISIBLE_ALL));
    const std::vector<float4> hidden = renderGpu(size, option);
    block->setFlags(flags);
    int differing = 0;
    for (u64 i = 0; i < hidden.size(); ++i)
    {
        ASSERT_EQ(hiddenFromCamera[i].x, hidden[i].x) << i;
        ASSERT_EQ(hiddenFromCamera[i].y, hidden[i].y) << i;
        ASSERT_EQ(hiddenFromCamera[i].z, hidden[i].z) << i;
        differing += seen[i].x != hidden[i].x || seen[i].y != hidden[i].y || seen[i].z != hidden[i].z;
    }
    // The block covers part of the view when camera rays see it.
    EXPECT_GT(differing, 20);
}

// The full bounce loop of a lit room runs through the bounces and the live-ray read-back: each
// sample of each pixel leaves its weight of 1 in the render buffer and in the emission AOV.
TEST_F(BoxScene, FullLoopCountsEverySample)
{
    SavedOptions saved;
    auto* light = add(new PointLight());
    light->setTranslation(make_float4(0.f, 0.8f, 0.f, 0.f));
    light->setIntensity(make_float4(1.f, 1.f, 1.f, 0.f));
    Option option;
    option.m_stage = 65535;
    option.m_iterations = 2;
    option.m_maxRecursion = 6;
    option.m_tileSize = 16;
    // An illumination AOV counts the samples too.
    auto release = [](FrameBufferBase* f) { f->release(); };
    std::unique_ptr<FrameBufferBase, decltype(release)> emission(createFrameBuffer(FB_RGBA32, cmxtest::clDevice()),
                                                                 release);
    emission->resize(24, 24);
    option.m_aovs[16] = emission.get();
    std::vector<half4> aov;
    const std::vector<float4> gpu = renderGpu(24, option, 16, &aov);
    for (u64 i = 0; i < gpu.size(); ++i)
    {
        ASSERT_EQ(gpu[i].w, 2.f) << i;
        ASSERT_EQ(float(aov[i].w), 2.f) << i;
    }
}

// With profiling on, the render's timed launches reach the world's profiler, numbered from 0 in
// every render: a second render adds to the same entries. The room has a sky and an emitter, so
// that every shading and implicit-connection launch of a full path-traced bounce is made.
TEST_F(BoxScene, RendersReportTheirLaunchesToTheProfiler)
{
    SavedOptions saved;
    auto* sky = new SkyLight();
    owned.push_back(sky);
    scene->setEnvironmentLight(sky, -1);
    add(worldtest::makeQuad(-0.2f, -0.2f, 0.2f, 0.2f, -0.95f, worldtest::addEmitter(materials, "lamp", 1.f)));
    Array<WorldBase*> worlds;
    RenderContextSettings settings;
    auto* factory = new WorldRTGpuFactory(cmxtest::clDevice());
    ASSERT_EQ(factory->create(scene, worlds, &settings), 0);
    auto* world = static_cast<WorldRTGpu*>(worlds[0]);
    world->setCamera(camera);
    world->setProfile(1);
    Option option;
    option.m_stage = 65535;
    option.m_iterations = 1;
    option.m_maxRecursion = 1;
    option.m_tileSize = 16;
    const int2 range = make_int2(0, 16);
    for (int render = 0; render < 2; ++render)
    {
        ASSERT_EQ(world->prepare(range, range, make_int2(16, 16), &option), 0);
        ASSERT_EQ(world->renderToRenderBuffer(range, range, make_int2(16, 16), &option, false), 0);
    }
    ASSERT_NE(world->m_profiler, nullptr);
    const Array<WorldRTGpu::ProfileData>& entries = world->m_profiler->m_pdata;
    bool rayGeneration = false, cast = false;
    std::set<std::string> names;
    for (u64 i = 0; i < entries.getSize(); ++i)
    {
        const std::string name = entries[i].m_name;
        names.insert(name);
        rayGeneration |= name == "RayGeneration3Kernel";
        cast |= name.find("RayCast") != std::string::npos;
        EXPECT_EQ(entries[i].m_count, 1) << name << ": launched once per render at the same position";
        EXPECT_GE(entries[i].m_time, 0.f);
    }
    EXPECT_TRUE(rayGeneration);
    EXPECT_TRUE(cast);
    for (const char* stage : {"ShaderExecuteKernel", "PrepareImplicitConnectionKernel", "BackgroundShader",
                              "ImplicitConnectionKernel", "BrdfSampleKernel"})
        EXPECT_EQ(names.count(stage), 1u) << stage;
    for (u64 i = 0; i < worlds.getSize(); ++i)
        worlds[i]->release();
    factory->release();
    scene->setEnvironmentLight(nullptr, -1);
}

// The geometric AOVs of the room's first hits, rendered in sub-tiles in the AOV-only mode, hold
// what the CPU path shows of the same hits: position and normal (its views 2 and 3), the depth
// along the view direction, the uv, the identification colour of each shape, no group id, no
// motion, a black background and one shadow-catcher sample, each with weight 1.
TEST_F(BoxScene, GeometricAovsEqualTheCpuPath)
{
    SavedOptions saved;
    const int size = 32;
    Option base;
    base.m_aa = 0;
    base.m_iterations = 1;
    base.m_tileSize = 16;
    std::vector<float4> cpu[3];
    for (int stage : {2, 3, 4})
    {
        Option option = base;
        option.m_stage = stage;
        cpu[stage - 2] = renderCpu(size, option);
    }

    const int slots[] = {AOV_WORLD_COORD, AOV_UV,         AOV_GEOM_NORMAL,  AOV_DEPTH,   AOV_OBJECT_ID,
                         AOV_OBJECT_GROUP_ID, AOV_SHADOW_CATCHER, AOV_BACKGROUND, AOV_VELOCITY};
    auto release = [](FrameBufferBase* f) { f->release(); };
    std::vector<std::unique_ptr<FrameBufferBase, decltype(release)>> buffers;
    Option option = base;
    option.m_stage = 10;
    for (int slot : slots)
    {
        buffers.emplace_back(createFrameBuffer(FB_RGBA32, cmxtest::clDevice()), release);
        buffers.back()->resize(size, size);
        option.m_aovs[slot] = buffers.back().get();
    }
    Array<WorldBase*> worlds;
    RenderContextSettings settings;
    auto* factory = new WorldRTGpuFactory(cmxtest::clDevice());
    ASSERT_EQ(factory->create(scene, worlds, &settings), 0);
    auto* world = static_cast<WorldRTGpu*>(worlds[0]);
    world->setCamera(camera);
    const int2 range = make_int2(0, size);
    ASSERT_EQ(world->prepare(range, range, make_int2(size, size), &option), 0);
    ASSERT_EQ(world->renderToRenderBuffer(range, range, make_int2(size, size), &option, false), 0);
    std::vector<half4> aov[AOV_VELOCITY + 1];
    for (int slot : slots)
    {
        aov[slot].assign(u64(size) * size, half4());
        world->readAov(aov[slot].data(), size * size, slot);
    }
    EXPECT_GT(world->getMemoryUsage("m_aov"), 0u);
    for (u64 i = 0; i < worlds.getSize(); ++i)
        worlds[i]->release();
    factory->release();

    const float4 eye = camera->getPositionAtTime(0.f);
    float4 view = camera->getLookAtAtTime(0.f) - eye;
    view.w = 0.f;
    view = normalize3(view);
    const float4 ids[2] = {idColor(0), idColor(1)};
    int seen[2] = {0, 0};
    auto get = [&](int slot, u64 i) {
        const half4& h = aov[slot][i];
        return make_float4(float(h.x), float(h.y), float(h.z), float(h.w));
    };
    // Half precision: about 3 significant decimal digits.
    auto near = [](float a, float b) { return std::fabs(a - b) <= 2e-3f * std::max(1.f, std::fabs(b)); };
    int failures = 0;
    for (u64 i = 0; i < u64(size) * size && failures < 10; ++i)
    {
        const float4 position = cpu[0][i], normal = cpu[1][i], uv = cpu[2][i];
        ASSERT_EQ(position.w != 0.f, true) << "the CPU path sees the room everywhere";
        const float4 p = get(AOV_WORLD_COORD, i), n = get(AOV_GEOM_NORMAL, i), t = get(AOV_UV, i),
                     d = get(AOV_DEPTH, i), id = get(AOV_OBJECT_ID, i);
        const float depth = dot3F4(make_float4(position.x, position.y, position.z, 0.f) - eye, view);
        const bool ok =
            near(p.x, position.x) && near(p.y, position.y) && near(p.z, position.z) && p.w == 1.f &&
            near(n.x, normal.x) && near(n.y, normal.y) && near(n.z, normal.z) && n.w == 1.f &&
            near(t.x - std::floor(t.x), uv.x) && near(t.y - std::floor(t.y), uv.y) && t.z == 0.f && t.w == 1.f &&
            near(d.x, depth) && d.x == d.y && d.y == d.z && d.w == 1.f;
        int shape = -1;
        for (int s = 0; s < 2; ++s)
            if (near(id.x, ids[s].x) && near(id.y, ids[s].y) && near(id.z, ids[s].z) && id.w == 1.f)
                shape = s;
        if (shape >= 0)
            ++seen[shape];
        const float4 group = get(AOV_OBJECT_GROUP_ID, i), catcher = get(AOV_SHADOW_CATCHER, i),
                     background = get(AOV_BACKGROUND, i), velocity = get(AOV_VELOCITY, i);
        const bool constant = group.x == 0.f && group.y == 0.f && group.z == 0.f && group.w == 1.f &&
                              catcher.x == 0.f && catcher.w == 1.f && background.x == 0.f && background.y == 0.f &&
                              background.z == 0.f && background.w == 1.f && velocity.x == 0.f &&
                              velocity.y == 0.f && velocity.z == 0.f && velocity.w == 1.f;
        if (!ok || shape < 0 || !constant)
        {
            ++failures;
            ADD_FAILURE() << "pixel " << i % size << "," << i / size << ": position (" << p.x << ", " << p.y << ", "
                          << p.z << ") cpu (" << position.x << ", " << position.y << ", " << position.z
                          << "), normal (" << n.x << ", " << n.y << ", " << n.z << ") cpu (" << normal.x << ", "
                          << normal.y << ", " << normal.z << "), uv (" << t.x << ", " << t.y << ") cpu (" << uv.x
                          << ", " << uv.y << "), depth " << d.x << " expected " << depth << ", id (" << id.x
                          << ", " << id.y << ", " << id.z << "), group w " << group.w << ", catcher w " << catcher.w
                          << ", background w " << background.w << ", velocity w " << velocity.w;
        }
    }
    // Both shapes are in view: the room and the block.
    EXPECT_GT(seen[0], 0);
    EXPECT_GT(seen[1], 0);
}

// The ambient-occlusion AOV counts one sample per pixel and sample: white where the AO ray
// escapes, black where it meets an occluder. Over an open plane every ray escapes (AO 1); inside
// the closed room rays longer than the room all meet a wall (AO 0). The ambient-occlusion render
// mode adds the same outcome to the render buffer; it runs only in a world with a light, which
// plays no part in it.
TEST_F(BoxScene, AmbientOcclusionOfAnOpenPlaneIsOneAndOfAClosedRoomZero)
{
    SavedOptions saved;
    const int size = 16;
    Option option;
    option.m_iterations = 2;
    option.m_tileSize = 16;
    auto release = [](FrameBufferBase* f) { f->release(); };
    std::unique_ptr<FrameBufferBase, decltype(release)> ao(createFrameBuffer(FB_RGBA32, cmxtest::clDevice()), release);
    ao->resize(size, size);

    struct Case
    {
        const char* name;
        bool plane;
        float length, expected;
    } cases[] = {{"closed room", false, 10.f, 0.f}, {"open plane", true, 5.f, 1.f}};
    for (const Case& c : cases)
    {
        if (c.plane)
        {
            // Only the floor of the room, looked at from above.
            for (ReferencedObject* o : owned)
                scene->detach(static_cast<Node*>(o));
            const float3 p[4] = {{-50.f, 0.f, -50.f}, {50.f, 0.f, -50.f}, {50.f, 0.f, 50.f}, {-50.f, 0.f, 50.f}};
            const s32 idx[4] = {0, 3, 2, 1};
            const s32 sizes[1] = {4};
            PolygonMesh::Geometry g;
            g.positions = p;
            g.numPositions = 4;
            g.positionIndices = idx;
            g.faceSizes = sizes;
            g.numFaces = 1;
            add(worldtest::makeMesh(g, worldtest::addLambert(materials, "floor", 0.5f)));
            camera->setTranslation(make_float4(0.f, 2.f, 0.f, 0.f));
            camera->setLookAtPoint(make_float4(0.f, 0.f, 0.1f, 0.f));
        }
        option.m_aoRayLength = c.length;
        {
            option.m_stage = 10;
            option.m_aovs[AOV_AO] = ao.get();
            std::vector<half4> aov;
            renderGpu(size, option, AOV_AO, &aov);
            ASSERT_EQ(aov.size(), u64(size) * size);
            for (u64 i = 0; i < aov.size(); ++i)
            {
                ASSERT_EQ(float(aov[i].w), 2.f) << c.name << " pixel " << i;
                ASSERT_EQ(float(aov[i].x), 2.f * c.expected) << c.name << " pixel " << i;
                ASSERT_EQ(float(aov[i].z), 2.f * c.expected) << c.name << " pixel " << i;
            }
        }
        {
            auto* light = new PointLight();
            light->setTranslation(make_float4(0.f, 1.f, 0.f, 0.f));
            light->setIntensity(make_float4(1.f, 1.f, 1.f, 0.f));
            add(light);
            option.m_stage = 0x10000;
            option.m_aovs[AOV_AO] = nullptr;
            const std::vector<float4> image = renderGpu(size, option);
            ASSERT_EQ(image.size(), u64(size) * size);
            for (u64 i = 0; i < image.size(); ++i)
            {
                const float4 v = image[i];
                ASSERT_NEAR(v.x, 2.f * c.expected, 1e-4f) << c.name << " pixel " << i << " w " << v.w;
                ASSERT_NEAR(v.y, 2.f * c.expected, 1e-4f) << c.name << " pixel " << i;
                ASSERT_NEAR(v.z, 2.f * c.expected, 1e-4f) << c.name << " pixel " << i;
            }
        }
    }
}

namespace
{
// A material whose diffuse colour comes from an ambient-occlusion node of the given radius (front
// side).
gm::GraphMaterialDesc* addAoMaterial(GraphMaterialSystem* materials, float radius)
{
    gm::ShaderNodeBase* length = createShaderNode(NODE_CONSTANT_TEXTURE);
    length->setFloat4(make_float4(radius, radius, radius, 1.f));
    materials->addNode(length);
    gm::ShaderNodeBase* ao = createShaderNode(NODE_AO_MAP);
    ao->setInput(0, length);
    materials->addNode(ao);
    gm::ShaderNodeBase* diffuse = createShaderNode(NODE_CLOSURE_DIFFUSE);
    diffuse->setInput(0, ao);
    materials->addNode(diffuse);
    auto* desc = new gm::GraphMaterialDesc();
    desc->setName("occlusion");
    desc->m_surfaceShader = diffuse;
    materials->addMaterial(desc);
    return desc;
}
}  // namespace

// The ambient-occlusion node pass before shading leaves in each path's light-selection entry the
// fraction of its occlusion rays that met something within the node's radius: none over an open
// plane, all inside the closed room; with a ray count of 0 it takes no sample and the entries stay
// zero. No back-side radius is set, so y stays zero. A visualisation mode stops the bounce after
// shading, before the implicit stage reuses the buffer.
TEST_F(BoxScene, AmbientOcclusionNodesGiveTheOccludedFractionBeforeShading)
{
    SavedOptions saved;
    const int size = 16;
    gm::GraphMaterialDesc* occlusion = addAoMaterial(materials, 10.f);
    for (ReferencedObject* o : owned)
        scene->detach(static_cast<Node*>(o));
    add(worldtest::makeInwardBox(occlusion));

    struct Case
    {
        const char* name;
        bool plane;
        int rayCount;
        float expected;
    } cases[] = {{"closed room", false, 2, 1.f}, {"closed room, no rays", false, 0, 0.f}, {"open plane", true, 3, 0.f}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        if (c.plane)
        {
            // A wide plane z = 0 looked at from above.
            for (ReferencedObject* o : owned)
                scene->detach(static_cast<Node*>(o));
            add(analytic::makePlane(occlusion, 50.f));
            camera->setTranslation(make_float4(0.f, 0.f, 2.f, 0.f));
            camera->setLookAtPoint(make_float4(0.f, 0.1f, 0.f, 0.f));
        }
        Array<WorldBase*> worlds;
        RenderContextSettings settings;
        auto* factory = new WorldRTGpuFactory(cmxtest::clDevice());
        ASSERT_EQ(factory->create(scene, worlds, &settings), 0);
        auto* world = static_cast<WorldRTGpu*>(worlds[0]);
        EXPECT_TRUE(world->hasAoNode());
        world->setCamera(camera);
        Option option;
        option.m_stage = 3;
        option.m_iterations = 1;
        option.m_tileSize = size;
        option.m_aoRayCount = c.rayCount;
        const int2 range = make_int2(0, size);
        ASSERT_EQ(world->prepare(range, range, make_int2(size, size), &option), 0);
        ASSERT_EQ(world->renderToRenderBuffer(range, range, make_int2(size, size), &option, false), 0);
        RtGpuPathTraceImpl* impl = static_cast<RtGpuPathTrace*>(world->getAlgorithm())->getImpl();
        std::vector<float2> fractions(u64(size) * size);
        impl->m_lightSelectionInfo->read(fractions.data(), fractions.size());
        for (u64 i = 0; i < fractions.size(); ++i)
        {
            ASSERT_EQ(fractions[i].x, c.expected) << "slot " << i;
            ASSERT_EQ(fractions[i].y, 0.f) << "slot " << i;
        }
        for (u64 i = 0; i < worlds.getSize(); ++i)
            worlds[i]->release();
        factory->release();
    }
}

namespace
{
// A plane painted with a pattern texture (RGBA8, side x side texels) on a diffuse material, a
// camera looking at it, and the GPU worlds that render its first hits.
struct TexturedPlane
{
    TexturedPlane(int side, bool mipmap) : pool(new ThreadPool(2, 0))
    {
        scene = new Scene();
        scene->setThreadPool(pool);
        materials = new GraphMaterialSystem();
        scene->setMaterialSystem(materials, &worldtest::kMaterialOps);
        camera = new Camera();
        scene->setCamera(camera);
        gm::ShaderNodeBase* image = gputest::addImageNode(materials, gputest::addPatternTexture(scene, side, mipmap));
        textures = gputest::textureSystemOf(scene);
        gm::ShaderNodeBase* diffuse = createShaderNode(NODE_CLOSURE_DIFFUSE);
        diffuse->setInput(0, image);
        materials->addNode(diffuse);
        auto* material = new gm::GraphMaterialDesc();
        material->setName("painted");
        material->m_surfaceShader = diffuse;
        materials->addMaterial(material);
        plane = worldtest::makeUvSquare(1.f, material);
        scene->attach(plane);
        camera->setTranslation(make_float4(0.01f, 0.02f, 4.f, 0.f));
        camera->setLookAtPoint(make_float4(0.01f, 0.02f, 0.f, 0.f));
        camera->setUp(make_float4(0.f, 1.f, 0.f, 0.f));
        camera->setFov(25.f);
    }
    ~TexturedPlane()
    {
        for (u64 i = 0; i < worlds.getSize(); ++i)
            worlds[i]->release();
        if (factory != nullptr)
            factory->release();
        scene->setMaterialSystem(nullptr);
        scene->release();
        camera->release();
        plane->release();
        materials->release();
        pool->release();
    }

    // A GPU world of the scene; cacheBytes > 0: its textures served through an in-memory
    // out-of-core cache of that many bytes.
    WorldRTGpu* makeWorld(u64 cacheBytes)
    {
        if (factory == nullptr)
            factory = new WorldRTGpuFactory(cmxtest::clDevice());
        Array<WorldBase*> made;
        EXPECT_EQ(factory->create(scene, made, &settings), 0);
        auto* world = static_cast<WorldRTGpu*>(made[0]);
        for (u64 i = 0; i < made.getSize(); ++i)
            worlds.pushBack(made[i]);
        world->setCamera(camera);
        if (cacheBytes > 0)
        {
            EXPECT_EQ(gputest::serveTexturesOutOfCore(scene, world, &settings, cacheBytes), 0);
        }
        return world;
    }

    // The first hits of a size x size image (the AOV-only mode stops after the cast).
    static Option castOnly()
    {
        Option option;
        option.m_stage = 10;
        option.m_aa = 0;
        option.m_iterations = 1;
        option.m_tileSize = 16;
        return option;
    }
    static void castFirstHits(WorldRTGpu* world, int size, Option* option)
    {
        const int2 range = make_int2(0, size);
        ASSERT_EQ(world->prepare(range, range, make_int2(size, size), option), 0);
        ASSERT_EQ(world->renderToRenderBuffer(range, range, make_int2(size, size), option, false), 0);
    }
    static RaySet firstSet(RtGpuPathTraceImpl* s) { return RaySet{s->m_rays[0], s->m_hits[0], s->m_shadingData[0], s->m_nRays[0]}; }
    std::vector<char> closures(RtGpuPathTraceImpl* s, int n)
    {
        // The closure records fill the buffer of 12-byte elements from its start.
        const size_t bytes = size_t(n) * size_t(materials->getWorkBufferBytes());
        std::vector<cl::BrdfData> raw((bytes + sizeof(cl::BrdfData) - 1) / sizeof(cl::BrdfData));
        s->m_brdfData->read(raw.data(), raw.size());
        cmx::finishDevice(cmxtest::clDevice());
        const char* first = reinterpret_cast<const char*>(raw.data());
        return std::vector<char>(first, first + bytes);
    }

    ThreadPool* pool;
    Scene* scene;
    GraphMaterialSystem* materials;
    DefaultTextureSystem* textures;
    Camera* camera;
    PolygonMesh* plane;
    RenderContextSettings settings;
    WorldRTGpuFactory* factory = nullptr;
    Array<WorldBase*> worlds;
};

RtGpuPathTraceImpl* implOf(WorldRTGpu* world)
{
    return static_cast<RtGpuPathTrace*>(world->getAlgorithm())->getImpl();
}
}  // namespace

// A render's shading stage, on a world whose textures stay out of core, shades a textured plane's
// first hits through the cache and leaves the same closures, byte for byte, as the in-core
// shading kernel reading the resident texture; shading again needs one pass of the page-fault
// loop, every line being resident.
TEST(GpuPathTraceOoc, ShadingThroughTheCacheEqualsInCoreShading)
{
    SavedOptions saved;
    TexturedPlane scene(16, true);
    const int size = 16;
    const int n = size * size;

    WorldRTGpu* resident = scene.makeWorld(0);
    ASSERT_FALSE(resident->usesOocTextureCache());
    Option option = TexturedPlane::castOnly();
    TexturedPlane::castFirstHits(resident, size, &option);
    RtGpuPathTraceImpl* a = implOf(resident);
    {
        cmx::Device* device = cmxtest::clDevice();
        char path[KERNEL_PATH_SIZE];
        getKernelPath("Orvell/ClKernels/GraphMaterialSystemKernels", path);
        cmx::Kernel* kernel = device->getKernel(path, "ShaderExecuteKernel", a->m_kernelOptions.c_str(),
                                                clprograms::GraphMaterialSystemKernels,
                                                clprograms::GraphMaterialSystemKernelsCount, nullptr, 0, true);
        ASSERT_NE(kernel, nullptr);
        cmx::Launcher launcher(device, kernel);
        cmx::BufferInfo scene10[10];
        for (int k = 0; k < 9; ++k)
            scene10[k] = cmx::BufferInfo(resident->m_sceneBuffers[k], true);
        scene10[9] = cmx::BufferInfo(resident->getGridMemory(), true);
        launcher.setBuffers(scene10, 10);
        cmx::BufferInfo rest[] = {cmx::BufferInfo(resident->getTextureMemory(), true),
                                  cmx::BufferInfo(resident->m_textureHeaders, true),
                                  cmx::BufferInfo(resident->m_dataBuffers, true),
                                  cmx::BufferInfo(resident->m_dataBufferHeaders, true),
                                  cmx::BufferInfo(a->m_rays[0]->m_buffer, true),
                                  cmx::BufferInfo(a->m_hits[0], true),
                                  cmx::BufferInfo(a->m_shadingData[0]->m_buffer),
                                  cmx::BufferInfo(a->m_nRays[0], true),
                                  cmx::BufferInfo(a->m_hitNormals, true),
                                  cmx::BufferInfo(a->m_lightSelectionInfo, true),
                                  cmx::BufferInfo(a->m_randSeeds, true),
                                  cmx::BufferInfo(a->m_brdfData),
                                  cmx::BufferInfo(a->m_pathData->m_buffer)};
        launcher.setBuffers(rest, 13);
        launcher.setConst(option.m_roughnessCap);
        launcher.setConst(a->m_randParam);
        launcher.setConst(IBLSetMatIdx());
        launcher.setConst(option.m_renderOrigin);
        launcher.launch1D(n, 64);
    }
    const std::vector<char> want = scene.closures(a, n);

    // Room for every line of the texture, but nothing resident at first.
    WorldRTGpu* paged = scene.makeWorld(16 * 512);
    ASSERT_TRUE(paged->usesOocTextureCache());
    option = TexturedPlane::castOnly();
    TexturedPlane::castFirstHits(paged, size, &option);
    // The render's own shading stage went through the cache, paging the texture in, and reported
    // the cache's device memory.
    EXPECT_GT(paged->getMemoryUsage("ooc related"), 0u);
    RtGpuPathTraceImpl* b = implOf(paged);
    LaunchSize launchSize;
    launchSize.m_globalX = n;
    const std::vector<char> got = scene.closures(b, n);
    ASSERT_EQ(got.size(), want.size());
    EXPECT_EQ(std::memcmp(got.data(), want.data(), got.size()), 0);
    // The texture shows: not every closure is the same.
    const size_t bytes = size_t(scene.materials->getWorkBufferBytes());
    int differing = 0;
    for (int k = 1; k < n; ++k)
        differing += std::memcmp(&got[k * bytes], &got[0], bytes) != 0;
    EXPECT_GT(differing, n / 2);
    // Shading again finds every line resident: one pass, the same closures.
    EXPECT_EQ(b->oocShaderExec(paged, TexturedPlane::firstSet(b), launchSize, option, b->m_kernelOptions, false), 1);
    const std::vector<char> again = scene.closures(b, n);
    EXPECT_EQ(std::memcmp(again.data(), want.data(), again.size()), 0);
}

// The hit records a render's first bounce leaves: on a plane whose material reads the texture
// coordinates (the image texture) they are those of the AOV-only cast, which always fills them,
// byte for byte, and the texture's coordinates vary over the image; on the same plane with a
// constant material the render leaves the coordinates out (0) and the rest of each record equal.
TEST(GpuPathTraceWorld, HitRecordsKeepTheTextureCoordinatesWhereAMaterialReadsThem)
{
    SavedOptions saved;
    const int size = 16;
    const int n = size * size;
    for (const bool readsUv : {true, false})
    {
        SCOPED_TRACE(readsUv ? "textured" : "constant");
        TexturedPlane scene(16, true);
        if (!readsUv)
        {
            // The painted material (and the system's default one) as a plain diffuse.
            gm::ShaderNodeBase* diffuse = createShaderNode(NODE_CLOSURE_DIFFUSE);
            scene.materials->addNode(diffuse);
            for (u32 k = 0; k < scene.materials->getNumMaterials(); ++k)
                scene.materials->getMaterial(k)->m_surfaceShader = diffuse;
        }
        WorldRTGpu* world = scene.makeWorld(0);
        EXPECT_EQ(world->m_surfaceUv, readsUv);
        RtGpuPathTraceImpl* impl = implOf(world);
        auto recordsOf = [&](int stage) {
            Option option = TexturedPlane::castOnly();
            option.m_stage = stage;
            option.m_maxRecursion = 0;
            TexturedPlane::castFirstHits(world, size, &option);
            std::vector<cl::HitNormal> records(static_cast<size_t>(n));
            impl->m_hitNormals->read(records.data(), records.size());
            cmx::finishDevice(cmxtest::clDevice());
            return records;
        };
        const std::vector<cl::HitNormal> rendered = recordsOf(Option().m_stage);
        const std::vector<cl::HitNormal> cast = recordsOf(10);
        int differing = 0;
        for (int i = 0; i < n; ++i)
        {
            const cl::HitNormal& got = rendered[size_t(i)];
            const cl::HitNormal& want = cast[size_t(i)];
            ASSERT_EQ(std::memcmp(&got.m_ng, &want.m_ng, sizeof(got.m_ng)), 0) << i;
            ASSERT_EQ(std::memcmp(&got.m_ns, &want.m_ns, sizeof(got.m_ns)), 0) << i;
            ASSERT_EQ(got.m_materialIdx, want.m_materialIdx) << i;
            ASSERT_EQ(got.m_flags, want.m_flags) << i;
            ASSERT_TRUE(want.m_uv.x >= 0.f && want.m_uv.x <= 1.f && want.m_uv.y >= 0.f && want.m_uv.y <= 1.f) << i;
            if (readsUv)
            {
                ASSERT_EQ(std::memcmp(&got.m_uv, &want.m_uv, sizeof(got.m_uv)), 0) << i;
                ASSERT_EQ(std::memcmp(&got.m_uv1, &want.m_uv1, sizeof(got.m_uv1)), 0) << i;
            }
            else
            {
                ASSERT_EQ(got.m_uv.x, 0.f) << i;
                ASSERT_EQ(got.m_uv.y, 0.f) << i;
                ASSERT_EQ(got.m_uv1.x, 0.f) << i;
            }
            differing += want.m_uv.x != cast[0].m_uv.x || want.m_uv.y != cast[0].m_uv.y;
        }
        EXPECT_GT(differing, n / 2);
    }
}

// A cache far smaller than what one bounce reads: the loop stops at its pass limit and says so.
TEST(GpuPathTraceOoc, TooSmallACacheEndsAtThePassLimitWithTheMessage)
{
    SavedOptions saved;
    char pattern[] = "/tmp/ooc-log-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string dir = pattern;
    Logger::getInstance()->setLogDir(dir.c_str());
    Logger::getInstance()->addFilter(LOG_ERROR);
    {
        TexturedPlane scene(256, false);
        WorldRTGpu* world = scene.makeWorld(4 * 512);
        Option option = TexturedPlane::castOnly();
        TexturedPlane::castFirstHits(world, 16, &option);
        RtGpuPathTraceImpl* s = implOf(world);
        LaunchSize launchSize;
        launchSize.m_globalX = 256;
        EXPECT_EQ(s->oocShaderExec(world, TexturedPlane::firstSet(s), launchSize, option, s->m_kernelOptions, false),
                  OOC_MAX_PASSES);
    }
    std::ifstream in(dir + "/Lumetra.log");
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_NE(text.str().find("OOC: max iteration reached\n"), std::string::npos) << text.str();
    Logger::getInstance()->clearFilter();
    std::remove((dir + "/Lumetra.log").c_str());
    std::remove(dir.c_str());
}

// The room filled with an absorbing medium, the camera inside it: after the first cast every
// primary path has gone through the medium up to the wall it hit. Free flight either absorbs the
// path (throughput 0) or lets it through with the transmittance over its density (throughput 1),
// so that over many samples the surviving share is the mean of exp(-sigma_a d) over the distances d.
TEST_F(BoxScene, FirstSegmentThroughAnAbsorbingMediumKeepsExpMinusSigmaD)
{
    SavedOptions saved;
    const float sigma = 0.8f;
    ASSERT_NE(fillRoom(0.f, sigma), nullptr);

    const int size = 16;
    Array<WorldBase*> worlds;
    RenderContextSettings settings;
    auto* factory = new WorldRTGpuFactory(cmxtest::clDevice());
    ASSERT_EQ(factory->create(scene, worlds, &settings), 0);
    auto* world = static_cast<WorldRTGpu*>(worlds[0]);
    world->setCamera(camera);
    ASSERT_TRUE(world->hasVolume());
    ASSERT_GE(world->m_cameraVolumeMaterialIdx, 0);
    Option option;
    option.m_stage = 10;
    option.m_aa = 0;
    option.m_iterations = 1;
    option.m_tileSize = 16;
    const int2 range = make_int2(0, size);
    RtGpuPathTraceImpl* s = static_cast<RtGpuPathTrace*>(world->getAlgorithm())->getImpl();
    double survived = 0.0, expected = 0.0, variance = 0.0;
    int samples = 0;
    const int renders = 16;
    for (int render = 0; render < renders; ++render)
    {
        ASSERT_EQ(world->prepare(range, range, make_int2(size, size), &option), 0);
        ASSERT_EQ(world->renderToRenderBuffer(range, range, make_int2(size, size), &option, false), 0);
        const std::vector<char> shading = readBytes(s->m_shadingData[0]->m_buffer);
        cmx::finishDevice(cmxtest::clDevice());
        for (u32 k = 0; k < u32(size * size); ++k)
        {
            const float4 t = soaElement<float4>(shading, 0, k);
            ASSERT_TRUE((t.x == 0.f || std::fabs(t.x - 1.f) < 1e-5f) && t.x == t.y && t.y == t.z)
                << "path " << k << ": throughput (" << t.x << ", " << t.y << ", " << t.z << ")";
            survived += t.x;
        }
        samples += size * size;
    }
    // The walls' distances from the camera along each pixel's ray: the CPU path's view of the
    // first hits' positions.
    Option positions = option;
    positions.m_stage = 2;
    const std::vector<float4> hitPoints = renderCpu(size, positions);
    const float4 eye = camera->getPositionAtTime(0.f);
    for (const float4& h : hitPoints)
    {
        const float distance = length3(make_float4(h.x - eye.x, h.y - eye.y, h.z - eye.z, 0.f));
        const double p = std::exp(-double(sigma) * distance);
        expected += renders * p;
        variance += renders * p * (1.0 - p);
    }
    const double bound = 4.0 * std::sqrt(variance) / samples;
    EXPECT_NEAR(survived / samples, expected / samples, bound);
    EXPECT_LT(bound, 0.03);
    for (u64 i = 0; i < worlds.getSize(); ++i)
        worlds[i]->release();
    factory->release();
}

// The room filled with a dense scattering medium (every primary path scatters long before a wall):
// after the first bounce's shading every path holds the medium's closure, not the closure of the
// surface beyond its scattering point.
TEST_F(BoxScene, ScatteringPointsKeepTheMediumsClosure)
{
    SavedOptions saved;
    ASSERT_NE(fillRoom(50.f, 0.f), nullptr);

    const int size = 8;
    Array<WorldBase*> worlds;
    RenderContextSettings settings;
    auto* factory = new WorldRTGpuFactory(cmxtest::clDevice());
    ASSERT_EQ(factory->create(scene, worlds, &settings), 0);
    auto* world = static_cast<WorldRTGpu*>(worlds[0]);
    world->setCamera(camera);
    Option option;
    option.m_stage = 10;  // the first bounce's cast, media and shading
    option.m_aa = 0;
    option.m_iterations = 1;
    option.m_tileSize = 16;
    const int2 range = make_int2(0, size);
    ASSERT_EQ(world->prepare(range, range, make_int2(size, size), &option), 0);
    ASSERT_EQ(world->renderToRenderBuffer(range, range, make_int2(size, size), &option, false), 0);
    RtGpuPathTraceImpl* s = static_cast<RtGpuPathTrace*>(world->getAlgorithm())->getImpl();
    const u64 bytes = u64(materials->getWorkBufferBytes());
    ASSERT_GE(bytes, sizeof(ClosureParams));
    std::vector<char> closures(u64(size) * size * bytes);
    std::vector<cl::BrdfData> raw((closures.size() + sizeof(cl::BrdfData) - 1) / sizeof(cl::BrdfData));
    s->m_brdfData->read(raw.data(), raw.size());
    cmx::finishDevice(cmxtest::clDevice());
    std::memcpy(closures.data(), raw.data(), closures.size());
    for (int k = 0; k < size * size; ++k)
    {
        ClosureParams c;
        std::memcpy(static_cast<void*>(&c), &closures[u64(k) * bytes], sizeof(c));
        EXPECT_EQ(c.m_type, int(BRDF_VOLUME)) << "path " << k;
    }
    for (u64 i = 0; i < worlds.getSize(); ++i)
        worlds[i]->release();
    factory->release();
}

// The room filled with a scattering medium, its walls textured, lit by a point light: paths scatter
// in the medium, so that shadow rays also end inside it and are attenuated over their length. With
// the textures served through a cache of a few lines, empty at first, the image equals the in-core
// one (the same random numbers give the same samples).
TEST_F(BoxScene, OutOfCoreTexturesInAScatteringMediumRenderAsInCore)
{
    SavedOptions saved;
    gm::GraphMaterialDesc* room = fillRoom(0.6f, 0.3f);
    ASSERT_NE(room, nullptr);
    room->m_surfaceShader->setInput(0, gputest::addImageNode(materials, gputest::addPatternTexture(scene, 16, false)));
    auto* light = add(new PointLight());
    light->setTranslation(make_float4(-0.2f, 0.6f, 0.f, 0.f));
    light->setIntensity(make_float4(2.f, 2.f, 2.f, 0.f));

    Option option;
    option.m_maxRecursion = 2;
    option.m_iterations = 2;
    option.m_tileSize = 16;
    const int size = 8;
    const std::vector<float4> inCore = renderGpu(size, option);
    const std::vector<float4> outOfCore = renderGpu(size, option, -1, nullptr, 16 * gputest::kOocLineBytes);
    ASSERT_EQ(outOfCore.size(), inCore.size());
    double sum = 0.0;
    for (u64 i = 0; i < inCore.size(); ++i)
    {
        EXPECT_EQ(outOfCore[i].w, inCore[i].w) << i;
        EXPECT_NEAR(outOfCore[i].x, inCore[i].x, 1e-4f * std::fmax(1.f, inCore[i].x)) << i;
        EXPECT_NEAR(outOfCore[i].y, inCore[i].y, 1e-4f * std::fmax(1.f, inCore[i].y)) << i;
        EXPECT_NEAR(outOfCore[i].z, inCore[i].z, 1e-4f * std::fmax(1.f, inCore[i].z)) << i;
        sum += inCore[i].x;
    }
    EXPECT_GT(sum, 0.0) << "the room is lit";
}

// With the out-of-core cache the background image stays resident in the texture pool. When its
// texels change (here: a mip chain added, so the data also grows), compiling the textures again
// writes the new texels into a segment large enough for them instead of keeping the old segment.
TEST(GpuPathTraceOoc, ResidentTextureIsRewrittenWhenItsTexelsChange)
{
    SavedOptions saved;
    TexturedPlane scene(16, false);
    TextureBase* background = scene.textures->getTexture(0);
    ASSERT_NE(background, nullptr);
    scene.scene->setBackgroundPlane(background);
    WorldRTGpu* world = scene.makeWorld(16 * 512);
    ASSERT_EQ(world->m_backgroundTextureIdx, 0);
    auto residentBytes = [&](std::vector<char>* bytes) {
        GpuTextureHeader header;
        world->m_textureHeaders->read(&header, 1);
        cmx::finishDevice(cmxtest::clDevice());
        bytes->assign(background->getDataSize(), 0);
        world->getTextureMemory()->read(bytes->data(), bytes->size(), header.m_offset);
        cmx::finishDevice(cmxtest::clDevice());
    };
    std::vector<char> before;
    residentBytes(&before);
    ASSERT_EQ(std::memcmp(before.data(), background->getData(), before.size()), 0);

    const u64 oldSize = background->getDataSize();
    background->setMipmap(true);
    ASSERT_EQ(background->compile(), 0);
    ASSERT_GT(background->getDataSize(), oldSize);
    ASSERT_EQ(compileTextures(scene.scene, world, &scene.settings, nullptr), 0);
    std::vector<char> after;
    residentBytes(&after);
    EXPECT_EQ(std::memcmp(after.data(), background->getData(), after.size()), 0);
}

// fillFloat4 writes the value into the first n elements only; clearHits turns every hit below
// the count into a miss and leaves the others; requests beyond the buffers are refused (code 4)
// and change nothing.
TEST(GpuPathTraceWorld, FillFloat4AndClearHits)
{
    SavedOptions saved;
    BareWorld w;
    cmx::Device* device = cmxtest::clDevice();
    const float4 marker = make_float4(-7.f, -7.f, -7.f, -7.f);
    cmx::Buffer<float4> values(device, 100, cmx::BUFFER, cmx::MEMTAG_UNTAGGED);
    std::vector<float4> host(100, marker);
    values.write(host.data(), host.size());
    w.impl()->fillFloat4(w.world, &values, make_float4(1.f, 2.f, 3.f, 4.f), 70);
    EXPECT_OV_ERROR(w.impl()->fillFloat4(w.world, &values, make_float4(0.f, 0.f, 0.f, 0.f), 101), 4);
    EXPECT_OV_ERROR(w.impl()->fillFloat4(w.world, &values, make_float4(0.f, 0.f, 0.f, 0.f), -1), 4);
    values.read(host.data(), host.size());
    for (int i = 0; i < 100; ++i)
    {
        const float4 expected = i < 70 ? make_float4(1.f, 2.f, 3.f, 4.f) : marker;
        ASSERT_EQ(host[i].x, expected.x) << i;
        ASSERT_EQ(host[i].w, expected.w) << i;
    }

    cmx::Buffer<cl::Hit> hits(device, 128, cmx::BUFFER, cmx::MEMTAG_UNTAGGED);
    std::vector<cl::Hit> hostHits(128);
    for (cl::Hit& h : hostHits)
        h = cl::Hit{0.5f, 3, 2};
    hits.write(hostHits.data(), hostHits.size());
    cmx::Buffer<int> count(device, 1, cmx::BUFFER, cmx::MEMTAG_UNTAGGED);
    const int n = 90;
    count.write(&n, 1);
    LaunchSize size;
    size.m_globalX = 128;
    w.impl()->clearHits(w.world, &hits, &count, size);
    size.m_globalX = 129;
    EXPECT_OV_ERROR(w.impl()->clearHits(w.world, &hits, &count, size), 4);
    hits.read(hostHits.data(), hostHits.size());
    for (int i = 0; i < 128; ++i)
    {
        ASSERT_EQ(hostHits[i].m_idx, i < n ? -1 : 3) << i;
        ASSERT_EQ(hostHits[i].m_fraction, i < n ? 1.f : 0.5f) << i;
    }
}

namespace
{
// A grey diffuse object under the sky alone, filling the whole image, rendered on the CPU path,
// on the OpenCL path and on the OpenCL path of a GPU of the vendor whose kernels leave the sky's
// light sampling out (the tests' device describing itself as one). Without the sky's sampling the
// paths' hits of the sky are the only strategy left and take its full weight.
struct SkyOver : gputest::TwoPathScene
{
    static constexpr float kAlbedo = 0.5f;
    static constexpr int kSize = 16;
    static constexpr int kBlock = 4;

    SkyOver()
    {
        grey = worldtest::addLambert(materials, "grey", kAlbedo);
        sky = new SkyLight();
        owned.push_back(sky);
        scene->setEnvironmentLight(sky, -1);
    }
    ~SkyOver() override { scene->setEnvironmentLight(nullptr, -1); }

    // Means of the colour over blocks of kBlock x kBlock pixels of a (sum, weight) image.
    static std::vector<float4> blockMeans(const std::vector<float4>& image)
    {
        const int blocks = kSize / kBlock;
        std::vector<float4> means(u64(blocks) * blocks, make_float4(0.f, 0.f, 0.f, 0.f));
        for (int y = 0; y < kSize; ++y)
            for (int x = 0; x < kSize; ++x)
            {
                const float4& p = image[u64(y) * kSize + x];
                const float w = p.w > 0.f ? p.w : 1.f;
                float4& m = means[u64(y / kBlock) * blocks + x / kBlock];
                const float k = 1.f / float(kBlock * kBlock);
                m.x += p.x / w * k;
                m.y += p.y / w * k;
                m.z += p.z / w * k;
            }
        return means;
    }

    static bool near(float value, float expected, float tolerance)
    {
        return std::fabs(value - expected) <= tolerance * std::fabs(expected);
    }
    static bool near(const float4& value, const float4& expected, float tolerance)
    {
        return near(value.x, expected.x, tolerance) && near(value.y, expected.y, tolerance) &&
               near(value.z, expected.z, tolerance);
    }
    static std::string text(const float4& c)
    {
        return "(" + std::to_string(c.x) + ", " + std::to_string(c.y) + ", " + std::to_string(c.z) + ")";
    }

    // The block means of the three renders: CPU path, OpenCL path, OpenCL path without the sky's
    // light sampling.
    std::vector<std::vector<float4>> renderThree()
    {
        Option option;
        option.m_stage = 65535;
        option.m_iterations = 64;
        option.m_maxRecursion = 2;
        option.m_tileSize = kSize;
        std::vector<std::vector<float4>> images;
        images.push_back(blockMeans(renderCpu(kSize, option)));
        images.push_back(blockMeans(renderGpu(kSize, option)));
        gputest::DevicePtr vendorGpu = gputest::describedDevice("Intel Vardane Graphics", false);
        EXPECT_TRUE(vendorGpu->hasContext());
        EXPECT_STREQ(WorldRTGpu::vendorDefine(vendorGpu.get()), " -D __INTEL__=1");
        if (vendorGpu->hasContext())
            images.push_back(blockMeans(renderGpu(kSize, option, -1, nullptr, 0, vendorGpu.get())));
        return images;
    }

    gm::GraphMaterialDesc* grey;
    SkyLight* sky;
};

const char* const kSkyRenders[] = {"CPU path", "OpenCL path", "OpenCL path without sky sampling"};

// albedo / pi times the integral of the sky's radiance times the cosine over the half about the
// normal +z, by the midpoint rule in the cosine-weighted square.
float4 skyIrradianceTimesAlbedo(const SkyLight* sky, float albedo)
{
    const int n = 256;
    double sum[3] = {};
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j)
        {
            const double u = (i + 0.5) / n, v = (j + 0.5) / n;
            const double r = std::sqrt(u), phi = 2.0 * 3.14159265358979 * v;
            const float4 d =
                make_float4(float(r * std::cos(phi)), float(r * std::sin(phi)), float(std::sqrt(1.0 - u)), 0.f);
            const float4 l = sky->getRadiance(make_float4(0.f, 0.f, 0.f, 0.f), d);
            sum[0] += l.x;
            sum[1] += l.y;
            sum[2] += l.z;
        }
    const double k = double(albedo) / (double(n) * n);
    return make_float4(float(sum[0] * k), float(sum[1] * k), float(sum[2] * k), 0.f);
}

}  // namespace

// A grey floor seen from straight above, nothing on it: each of its points sees the whole half of
// the sky above it and shows the albedo times the sky's cosine-weighted mean radiance about the
// normal, on every render, block by block. Tolerance 6 %: the blocks of 16 x 64 samples scatter
// by less than 2 % about the reference; losing half of the sky's light would be 50 %.
TEST_F(SkyOver, AFloorRendersTheAlbedoTimesTheSkysMeanRadiance)
{
    SavedOptions saved;
    camera->setTranslation(make_float4(0.f, 0.f, 1.f, 0.f));
    camera->setLookAtPoint(make_float4(0.f, 0.f, 0.f, 0.f));
    camera->setUp(make_float4(0.f, 1.f, 0.f, 0.f));
    camera->setFov(10.f);
    add(worldtest::makeQuad(-200.f, -200.f, 200.f, 200.f, 0.f, grey));
    const float4 reference = skyIrradianceTimesAlbedo(sky, kAlbedo);
    ASSERT_GT(reference.z, 0.f);
    const std::vector<std::vector<float4>> images = renderThree();
    ASSERT_FALSE(HasFailure());
    for (u64 i = 0; i < images[0].size(); ++i)
    {
        SCOPED_TRACE("block " + std::to_string(i));
        for (u64 k = 0; k < images.size(); ++k)
            EXPECT_TRUE(near(images[k][i], reference, 0.06f))
                << kSkyRenders[k] << ": " << text(images[k][i]) << " against " << text(reference);
    }
}

// A grey sphere seen from its side, filling the image (normals from 60 degrees above to 60 below
// the view direction, each seeing its own part of the sky and of what lies below the horizon):
// the three renders agree block by block within 8 % of the CPU path's (the blocks' scatter is
// below 3 %; a render losing the sky's light where its sampling is left out shows about half).
TEST_F(SkyOver, ASphereRendersAlikeOnBothPaths)
{
    SavedOptions saved;
    camera->setTranslation(make_float4(4.f, 0.f, 0.f, 0.f));
    camera->setLookAtPoint(make_float4(0.f, 0.f, 0.f, 0.f));
    camera->setUp(make_float4(0.f, 0.f, 1.f, 0.f));
    camera->setFov(25.f);
    add(analytic::makeSphere(grey, 48, 96));
    const std::vector<std::vector<float4>> images = renderThree();
    ASSERT_FALSE(HasFailure());
    for (u64 i = 0; i < images[0].size(); ++i)
    {
        SCOPED_TRACE("block " + std::to_string(i));
        EXPECT_GT(images[0][i].z, 0.f);
        for (u64 k = 1; k < images.size(); ++k)
            EXPECT_TRUE(near(images[k][i], images[0][i], 0.08f))
                << kSkyRenders[k] << ": " << text(images[k][i]) << " against the CPU path's " << text(images[0][i]);
    }
}
