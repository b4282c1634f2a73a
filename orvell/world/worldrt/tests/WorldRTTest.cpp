/*
 * Renders through a WorldRT whose algorithm is a fake that writes a known function of the pixel
 * position, so expected results can be computed pixel by pixel. A render call goes from the world
 * to the fake, which fills a tile for the region; the tests then read what arrived in the target,
 * the variance AOV, the AOV tiles or the render buffer. The fake also records its calls, the frame
 * size and the AOV pointers it was given, which shows what the world did before the algorithm ran.
 * Tests change the fake's status or value function between renders.
 */
#include "ClTestEnvironment.h"

#include <orvell/framebuffer/FrameBuffer.h>
#include <orvell/scene/Camera.h>
#include <orvell/world/worldrt/WorldRT.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

using namespace Orvell;

namespace
{
// Writes value(x, y) for every pixel of the region and returns a chosen status.
class FakeAlgorithm : public RtAlgorithmBase
{
public:
    // Ranges are half open and tileOut is row-major with the region's width, not the frame's: for
    // x 10..12 and y 20..22, pixel (11, 21) goes to entry 1 + 1 * 2 = 3. Nothing is resized here,
    // so the array must already hold the whole region.
    int render(int2 xRange, int2 yRange, int2 frameSize, Array<float4>* tileOut, Option* option) override
    {
        // Counted ahead of the status check, so a count of 0 proves the algorithm was not reached
        // at all, not merely that it failed.
        ++m_calls;
        m_lastFrame = frameSize;
        // The pointers are copied during the call because the world may replace entries of the
        // options beforehand; tests compare these with what the options hold afterwards.
        for (int i = 0; i < NUM_AOVS; ++i)
            m_seenAovs[i] = option->m_aovs[i];
        // A failing call leaves the tile unwritten.
        if (m_status != 0)
            return m_status;
        const int w = xRange.y - xRange.x;
        for (int y = yRange.x; y < yRange.y; ++y)
            for (int x = xRange.x; x < xRange.y; ++x)
                (*tileOut)[u64(x - xRange.x) + u64(y - yRange.x) * u64(w)] = m_value(x, y);
        return 0;
    }
    int m_status = 0;
    int m_calls = 0;
    int2 m_lastFrame = {0, 0};
    FrameBufferBase* m_seenAovs[NUM_AOVS] = {};
    // x and y drive different channels, so swapped axes or a wrong row width show up. The steps of
    // 1/256 are exact in float: pixel (10, 20) gives 0.2890625 and 0.421875.
    std::function<float4(int, int)> m_value = [](int x, int y) {
        return float4(0.25f + x / 256.0f, 0.5f - y / 256.0f, 0.125f, 1.0f);
    };
};

// A fresh world and fake for each test. The destructor releases only the world; alg is a plain
// pointer for steering the fake while the world is alive.
struct WorldFixture : ::testing::Test
{
    WorldFixture()
    {
        world = new WorldRT();
        alg = new FakeAlgorithm();
        world->setAlgorithm(alg);
    }
    ~WorldFixture() override { world->release(); }

    WorldRT* world;
    FakeAlgorithm* alg;
};

// Returns a row-major copy as float4 whatever the buffer's own format, so pixel (x, y) is at y *
// width + x and later renders do not alter it.
std::vector<float4> readAll(FrameBufferBase* fb)
{
    const int2 s = fb->getSize();
    std::vector<float4> px(size_t(s.x) * size_t(s.y));
    fb->readRect(0, s.x, 0, s.y, px.data());
    return px;
}

void fill(FrameBufferBase* fb, const float4& v)
{
    const int2 s = fb->getSize();
    std::vector<float4> px(size_t(s.x) * size_t(s.y), v);
    fb->writeRect(0, s.x, 0, s.y, px.data());
}

// One buffer format and where it lives. opencl is read only when device is true, and tolerance is
// an absolute error per channel.
struct FormatCase
{
    // Becomes the test's name suffix, so it must be unique within the suite and made of characters
    // GoogleTest accepts.
    const char* name;
    int format;
    bool device;
    bool opencl;
    float tolerance;
};
}  // namespace

// WorldFixture already derives from Test, so only the parameter interface is added; each format
// still gets its own world and fake.
class WorldAccumulation : public WorldFixture, public ::testing::WithParamInterface<FormatCase>
{
};

// A 2 x 2 region at (10, 20) of a 64 x 64 frame: only those pixels change, each by its tile entry.
TEST_P(WorldAccumulation, RegionAddsIntoEveryFormat)
{
    const FormatCase& c = GetParam();
    cmx::Device* device = !c.device ? nullptr : (c.opencl ? cmxtest::clDevice() : cmxtest::hostDevice());
    std::unique_ptr<FrameBufferBase> fb(createFrameBuffer(c.format, device));
    fb->resize(64, 64);
    const float4 start(0.1f, 0.2f, 0.3f, 2.0f);
    fill(fb.get(), start);
    // The start values are read back instead of assumed, because the format may have changed them:
    // 8 bits cannot hold a w of 2, and 0.1 falls between two steps of 1/255.
    const std::vector<float4> before = readAll(fb.get());

    Option option;
    ASSERT_EQ(world->render(make_int2(10, 12), make_int2(20, 22), fb.get(), &option), 0);
    EXPECT_EQ(alg->m_lastFrame.x, 64);
    EXPECT_EQ(alg->m_lastFrame.y, 64);

    const std::vector<float4> after = readAll(fb.get());
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x)
        {
            const size_t i = size_t(y) * 64 + size_t(x);
            float4 expect = before[i];
            if (x >= 10 && x < 12 && y >= 20 && y < 22)
                expect = before[i] + alg->m_value(x, y);
            // The 8-bit format saturates: w is at most 1 beforehand and the tile adds 1, yet 1 is
            // the most it can store.
            if (c.format == FB_RGBA8)
                expect = float4(std::min(expect.x, 1.f), std::min(expect.y, 1.f), std::min(expect.z, 1.f),
                                std::min(expect.w, 1.f));
            ASSERT_NEAR(after[i].x, expect.x, c.tolerance) << x << "," << y;
            ASSERT_NEAR(after[i].y, expect.y, c.tolerance) << x << "," << y;
            ASSERT_NEAR(after[i].z, expect.z, c.tolerance) << x << "," << y;
            ASSERT_NEAR(after[i].w, expect.w, c.tolerance) << x << "," << y;
        }
}

// Float targets must match the sum exactly. A half has steps of about 0.00195 between 2 and 4,
// where w ends up, and 8 bits may be off by half a step of 1/255 plus a little float error.
INSTANTIATE_TEST_SUITE_P(Formats, WorldAccumulation,
                         ::testing::Values(FormatCase{"HostF4", FB_RGBA32, false, false, 0.0f},
                                           FormatCase{"HostH4", FB_RGBA16, false, false, 2e-3f},
                                           FormatCase{"HostU8", FB_RGBA8, false, false, 0.5f / 255.f + 1e-6f},
                                           FormatCase{"DeviceF4", FB_RGBA32, true, false, 0.0f},
                                           FormatCase{"DeviceH4", FB_RGBA16, true, false, 2e-3f},
                                           FormatCase{"DeviceU8", FB_RGBA8, true, false, 0.5f / 255.f + 1e-6f},
                                           FormatCase{"OpenClF4", FB_RGBA32, true, true, 0.0f},
                                           FormatCase{"OpenClH4", FB_RGBA16, true, true, 2e-3f}),
                         [](const ::testing::TestParamInfo<FormatCase>& i) { return std::string(i.param.name); });

// An aborted or failed algorithm leaves the target and the variance AOV untouched and its status
// comes back.
TEST_F(WorldFixture, AlgorithmStatusIsReturnedAndNothingIsAccumulated)
{
    // Two different non-zero values show that the status is passed through unchanged and not
    // reduced to a plain failure code.
    for (int status : {17, 3})
    {
        FrameBufferHostF4 target, variance;
        target.resize(8, 8);
        target.clear();
        variance.resize(8, 8);
        variance.clear();
        Option option;
        option.m_aovs[AOV_VARIANCE] = &variance;
        alg->m_status = status;
        EXPECT_EQ(world->render(make_int2(0, 8), make_int2(0, 8), &target, &option), status);
        EXPECT_EQ(world->renderToRenderBuffer(make_int2(0, 8), make_int2(0, 8), make_int2(8, 8), &option, false),
                  status);
        // The fake's channels are all positive within 8 x 8 pixels, so an accumulated tile would
        // make this sum greater than zero.
        for (const float4& p : readAll(&target))
            EXPECT_EQ(p.x + p.y + p.z + p.w, 0.0f);
        for (const float4& p : readAll(&variance))
            EXPECT_EQ(p.x + p.y + p.z + p.w, 0.0f);
    }
}

TEST(WorldRTBasics, WithoutAlgorithmRenderAndPrepareReturnOne)
{
    WorldRT* world = new WorldRT();
    FrameBufferHostF4 target;
    target.resize(4, 4);
    target.clear();
    Option option;
    EXPECT_EQ(world->render(make_int2(0, 4), make_int2(0, 4), &target, &option), 1);
    EXPECT_EQ(world->prepare(make_int2(0, 4), make_int2(0, 4), make_int2(4, 4), &option), 1);
    EXPECT_EQ(world->getKind(), WORLD_CPU);
    EXPECT_EQ(world->getWorkShare(0), 1.0f);
    EXPECT_EQ(world->getWorkShare(1), 0.0f);
    EXPECT_EQ(world->getDevice(), nullptr);
    world->release();
}

// Three calls that each add one sample: w counts all three, y only the call that ends on 2.
TEST_F(WorldFixture, VarianceCountsEvenAndAllCalls)
{
    FrameBufferHostF4 target, variance;
    target.resize(4, 4);
    target.clear();
    variance.resize(4, 4);
    variance.clear();
    alg->m_value = [](int, int) { return float4(0.3f, 0.6f, 0.9f, 1.0f); };
    for (int k = 0; k < 3; ++k)
    {
        Option option;
        option.m_aovs[AOV_VARIANCE] = &variance;
        ASSERT_EQ(world->render(make_int2(1, 3), make_int2(1, 3), &target, &option), 0);
    }
    const std::vector<float4> v = readAll(&variance);
    // The weight is 0.3333 per channel, not 1/3, so l is 0.59994; the tolerance of 1e-6 is tight
    // enough to tell the two apart.
    const float l = 0.3333f * (0.3f + 0.6f + 0.9f);
    // Entry 5 is pixel (1, 1) of the 4-wide buffer, the first one in the region. x and y take only
    // the second call, giving l and 1, while z and w take all three, giving 3 * l = 1.79982 and 3.
    EXPECT_EQ(v[5].w, 3.0f);
    EXPECT_EQ(v[5].y, 1.0f);
    EXPECT_NEAR(v[5].x, l, 1e-6f);
    EXPECT_NEAR(v[5].z, 3 * l, 1e-5f);
    EXPECT_EQ(v[0].w, 0.0f);  // outside the region

    // A tile with no samples changes the colour but never the variance.
    alg->m_value = [](int, int) { return float4(1.0f, 1.0f, 1.0f, 0.0f); };
    Option option;
    option.m_aovs[AOV_VARIANCE] = &variance;
    ASSERT_EQ(world->render(make_int2(1, 3), make_int2(1, 3), &target, &option), 0);
    EXPECT_EQ(readAll(&variance)[5].w, 3.0f);
    // Three calls added 0.3 each and the tile without samples added 1, so red is 1.9: colour is
    // summed whatever w is.
    EXPECT_NEAR(readAll(&target)[5].x, 1.9f, 1e-6f);
}

// A device variance AOV stays in the options and accumulates over the whole frame, addressed by
// its own size, for regions smaller than the frame.
TEST_F(WorldFixture, DeviceVarianceBufferIsNotSwappedAndAccumulates)
{
    FrameBufferHostF4 target;
    target.resize(16, 16);
    target.clear();
    std::unique_ptr<FrameBufferBase> variance(createFrameBuffer(FB_RGBA32, cmxtest::hostDevice()));
    variance->resize(16, 16);
    fill(variance.get(), float4(0.0f));
    // The two tiles cover x 0..8 and 8..16 of the same rows without overlapping, so each covered
    // pixel counts one sample. Pixel (8, 4) belongs at 4 * 16 + 8 = 72; addressing by the tile
    // would put it at 0.
    for (int tile = 0; tile < 2; ++tile)
    {
        Option option;
        option.m_aovs[AOV_VARIANCE] = variance.get();
        const int x0 = 8 * tile;
        ASSERT_EQ(world->render(make_int2(x0, x0 + 8), make_int2(4, 8), &target, &option), 0);
        EXPECT_EQ(alg->m_seenAovs[AOV_VARIANCE], variance.get());
        EXPECT_EQ(option.m_aovs[AOV_VARIANCE], variance.get());
    }
    const std::vector<float4> v = readAll(variance.get());
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            EXPECT_EQ(v[size_t(y) * 16 + size_t(x)].w, (y >= 4 && y < 8) ? 1.0f : 0.0f) << x << "," << y;
}

// Device AOV frame buffers are replaced, in the options, by host tiles of the region's size; host
// AOV buffers stay. The tile reads back through readAov and readAovSum.
TEST_F(WorldFixture, DeviceAovsAreSwappedForRegionTiles)
{
    FrameBufferHostF4 target, hostAov;
    target.resize(32, 32);
    target.clear();
    hostAov.resize(32, 32);
    hostAov.clear();
    std::unique_ptr<FrameBufferBase> deviceAov(createFrameBuffer(FB_RGBA16, cmxtest::hostDevice()));
    deviceAov->resize(32, 32);
    Option option;
    option.m_aovs[3] = deviceAov.get();
    option.m_aovs[5] = &hostAov;
    ASSERT_EQ(world->render(make_int2(4, 10), make_int2(2, 5), &target, &option), 0);

    FrameBufferHostF4* tile = world->getAovTileBuffer(3);
    ASSERT_NE(tile, nullptr);
    // The caller's options are changed and still point to the world's tile after the call, so the
    // device buffer must be set again, or a new Option used, before another render.
    EXPECT_EQ(option.m_aovs[3], tile);
    EXPECT_EQ(alg->m_seenAovs[3], tile);
    EXPECT_EQ(tile->getSize().x, 6);
    EXPECT_EQ(tile->getSize().y, 3);
    EXPECT_EQ(option.m_aovs[5], &hostAov);
    EXPECT_EQ(world->getAovTileBuffer(5), nullptr);

    // What the algorithm wrote into the tile comes back as half4 (readAov) or float4 (readAovSum);
    // beyond the tile, zeros.
    tile->getPixels()[7] = float4(1.5f, -2.0f, 0.25f, 3.0f);
    // The tile has 6 * 3 = 18 pixels, so entries 18 and 19 of the 20 lie beyond it. Entry 7 is
    // tile pixel (1, 1), which is frame pixel (5, 3).
    std::vector<half4> out(20);
    world->readAov(out.data(), 20, 3);
    EXPECT_EQ(float(out[7].x), 1.5f);
    EXPECT_EQ(float(out[7].y), -2.0f);
    EXPECT_EQ(float(out[7].w), 3.0f);
    EXPECT_EQ(float(out[19].x), 0.0f);
    // As float4 it comes back whole, also past the half range.
    tile->getPixels()[8] = float4(80000.5f, 3001.25f, -1.0f, 16.0f);
    // 80000.5 is above 65504, the largest finite half, so only a path that stays in float
    // throughout can return it.
    std::vector<float4> sums(20);
    world->readAovSum(sums.data(), 20, 3);
    EXPECT_EQ(sums[7].y, -2.0f);
    EXPECT_EQ(sums[8].x, 80000.5f);
    EXPECT_EQ(sums[8].y, 3001.25f);
    EXPECT_EQ(sums[8].w, 16.0f);
    EXPECT_EQ(sums[19].x, 0.0f);
    EXPECT_OV_ERROR(world->readAovSum(sums.data(), 2, 33), 4);

    // renderToRenderBuffer swaps the same way, and clearRenderBuffer clears the tiles.
    Option second;
    second.m_aovs[3] = deviceAov.get();
    ASSERT_EQ(world->renderToRenderBuffer(make_int2(0, 4), make_int2(0, 4), make_int2(32, 32), &second, false), 0);
    // The same tile object is reused and resized to the new region, so a pointer from
    // getAovTileBuffer stays the same here while its size and contents change.
    EXPECT_EQ(second.m_aovs[3], tile);
    EXPECT_EQ(tile->getSize().x, 4);
    tile->getPixels()[0] = float4(1.0f);
    world->clearRenderBuffer(make_int2(2, 2));
    world->readAov(out.data(), 1, 3);
    EXPECT_EQ(float(out[0].x), 0.0f);
}

TEST_F(WorldFixture, ReadAovOfRenderBufferPadsWithZeros)
{
    Option option;
    ASSERT_EQ(world->renderToRenderBuffer(make_int2(0, 2), make_int2(0, 1), make_int2(2, 1), &option, false), 0);
    std::vector<half4> out(4);
    // AOV_MAX selects the render buffer itself instead of an AOV tile. It holds two pixels here,
    // so the last two of the four entries are padding.
    world->readAov(out.data(), 4, AOV_MAX);
    EXPECT_EQ(float(out[0].x), float(half(alg->m_value(0, 0).x)));
    EXPECT_EQ(float(out[1].x), float(half(alg->m_value(1, 0).x)));
    EXPECT_EQ(float(out[1].w), 1.0f);
    EXPECT_EQ(float(out[2].x), 0.0f);
    EXPECT_EQ(float(out[3].w), 0.0f);

    // An AOV that never had a tile reads as zero; indices outside 0..32 are refused.
    world->readAov(out.data(), 2, 7);
    // out[0] held 0.25 from the read before, so a zero shows that the output is overwritten and
    // not just left alone.
    EXPECT_EQ(float(out[0].x), 0.0f);
    EXPECT_OV_ERROR(world->readAov(out.data(), 2, 33), 4);
    EXPECT_OV_ERROR(world->readAov(out.data(), 2, -1), 4);

    float4 rb[2];
    world->readRenderBuffer(rb, 2);
    EXPECT_EQ(rb[1].x, alg->m_value(1, 0).x);
    // Unlike readAov, which pads, readRenderBuffer refuses a count larger than the buffer: 3 asked
    // for, 2 held.
    EXPECT_OV_ERROR(world->readRenderBuffer(rb, 3), 4);
}

TEST_F(WorldFixture, RenderToRenderBufferPutsRegionFirstAndSkipsEmptyRegions)
{
    Option option;
    // An empty range (3..3) and a reversed one (5..3) both count as success, and the algorithm is
    // never called.
    EXPECT_EQ(world->renderToRenderBuffer(make_int2(3, 3), make_int2(0, 4), make_int2(8, 8), &option, false), 0);
    EXPECT_EQ(world->renderToRenderBuffer(make_int2(5, 3), make_int2(0, 4), make_int2(8, 8), &option, false), 0);
    EXPECT_EQ(alg->m_calls, 0);
    ASSERT_EQ(world->renderToRenderBuffer(make_int2(2, 5), make_int2(6, 8), make_int2(8, 8), &option, false), 0);
    // The buffer is sized for the whole 8 x 8 frame, but the 3 x 2 region is packed at its front
    // with a row width of 3: entry 4 is 1 + 1 * 3, which is pixel (3, 7).
    EXPECT_EQ(world->getRenderBuffer().getSize(), 64u);
    float4 rb[6];
    world->readRenderBuffer(rb, 6);
    EXPECT_EQ(rb[0].x, alg->m_value(2, 6).x);
    EXPECT_EQ(rb[4].y, alg->m_value(3, 7).y);
}

TEST_F(WorldFixture, RegionOutsideTheTargetIsRefused)
{
    FrameBufferHostF4 target;
    target.resize(8, 8);
    target.clear();
    Option option;
    EXPECT_OV_ERROR(world->render(make_int2(4, 9), make_int2(0, 2), &target, &option), 4);
    EXPECT_OV_ERROR(world->render(make_int2(0, 2), make_int2(0, 2), nullptr, &option), 4);
    // Both refusals come before the algorithm runs, so a bad region or a null target costs no
    // rendering.
    EXPECT_EQ(alg->m_calls, 0);
}

TEST(WorldRTBasics, IdColours)
{
    WorldRT* world = new WorldRT();
    float4 c = world->getIdColor(5);
    EXPECT_FLOAT_EQ(c.x, 5.0f / 255.0f);
    EXPECT_EQ(c.w, 1.0f);
    // With a table the id wraps around its size: 5 mod 4 = 1 picks (10, 20, 30). Without one, as
    // above, red is the id itself over 255.
    world->m_colorTable.resize(4);
    for (int i = 0; i < 4; ++i)
        world->m_colorTable[u64(i)] = u8x4{u8(10 * i), u8(20 * i), u8(30 * i), 255};
    c = world->getIdColor(5);
    EXPECT_FLOAT_EQ(c.x, 10.0f / 255.0f);
    EXPECT_FLOAT_EQ(c.z, 30.0f / 255.0f);
    EXPECT_FLOAT_EQ(c.w, 1.0f);
    c = world->getIdColor(-1);  // taken as unsigned: 0xffffffff mod 4 = 3
    EXPECT_FLOAT_EQ(c.x, 30.0f / 255.0f);
    world->release();
}

TEST(WorldRTBasics, SetCameraKeepsOneReference)
{
    Camera* camera = new Camera();
    camera->addRef();
    WorldRT* world = new WorldRT();
    world->setCamera(camera);
    // This count includes the world's reference. Setting the same camera again must leave it
    // unchanged, and releasing the world must give back exactly one.
    const s32 held = camera->getRefCount();
    world->setCamera(camera);
    EXPECT_EQ(camera->getRefCount(), held);
    world->release();
    EXPECT_EQ(camera->getRefCount(), held - 1);
    camera->release();
    camera->release();
}

TEST(WorldRTBasics, AovPixelIsAddressedByTheBuffersOwnSize)
{
    FrameBufferHostF4 tile, full;
    tile.resize(4, 2);
    full.resize(16, 16);
    const int2 xr = make_int2(8, 12), yr = make_int2(3, 5);
    // The tile has the region's size, so it is addressed from the region's corner: (9 - 8) + (4 -
    // 3) * 4 = 5. The 16 x 16 buffer is addressed by frame position instead.
    EXPECT_EQ(WorldRT::aovPixel(&tile, xr, yr, 9, 4), tile.getPixels() + 5);
    EXPECT_EQ(WorldRT::aovPixel(&full, xr, yr, 9, 4), full.getPixels() + 4 * 16 + 9);
    EXPECT_EQ(WorldRT::aovPixel(&full, xr, yr, 16, 4), nullptr);
    // x = 12 is the exclusive end of the region, so it has no pixel in the tile, although the full
    // buffer would have one there.
    EXPECT_EQ(WorldRT::aovPixel(&tile, xr, yr, 12, 4), nullptr);
    FrameBufferHostH4 half;
    half.resize(4, 2);
    // The size matches the region, but a half4 buffer has no float4 pixels to point to, so the
    // result is null.
    EXPECT_EQ(WorldRT::aovPixel(&half, xr, yr, 9, 4), nullptr);
}
