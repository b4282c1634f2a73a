// Frame buffers: pixel conversions, rectangle copies on host and device storage in the three
// pixel types, storage rules, refused input, and shared textures over the stand-in layer.
#include "ClTestEnvironment.h"

#include <orvell/framebuffer/FrameBuffer.h>
#include <orvell/glstandin/StandInGlInterop.h>

#include <cmx/cl/GlInterop.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <vector>

using namespace Orvell;

namespace
{
// Deleting through the base pointer reaches the right storage class because ~FrameBufferBase is
// virtual.
struct FbDeleter
{
    void operator()(FrameBufferBase* fb) const { delete fb; }
};
typedef std::unique_ptr<FrameBufferBase, FbDeleter> FbPtr;

// Gives the raw encoding, so tests can tell -0 from 0 and a finite maximum from infinity.
u16 halfBits(float f)
{
    half h = floatToHalf(f);
    u16 bits;
    std::memcpy(&bits, &h, sizeof(bits));
    return bits;
}

// Draws channels from -0.25 to 1.5, so 8-bit storage has to clamp at both ends. A fixed seed
// repeats the sequence within a build. The order in which the four draws reach the channels is
// unspecified, so tests compare with the returned vector and never with fixed numbers.
std::vector<float4> randomPixels(size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> d(-0.25f, 1.5f);
    std::vector<float4> out(n);
    for (auto& p : out)
        p = float4(d(rng), d(rng), d(rng), d(rng));
    return out;
}

// Stricter than ==: 0 and -0 differ, and equal NaN patterns match.
bool sameBits(const float4& a, const float4& b)
{
    return std::memcmp(&a, &b, sizeof(float4)) == 0;
}
}  // namespace

TEST(FrameBufferConversion, EightBitStorageSaturatesAndRounds)
{
    struct Case
    {
        float in;
        u8 stored;
    };
    // 0.999 scales to 254.745, plus a half 255.245, and truncates to 255. 0.5 lands on 128.0
    // exactly, and 0.498 reaches only 127.49. NaN fails every comparison and so takes the zero
    // path.
    const Case cases[] = {{1.0f, 255},  {0.999f, 255}, {0.5f, 128}, {0.498f, 127}, {0.0f, 0},
                          {1.5f, 255},  {-0.5f, 0},    {1e30f, 255}, {-std::numeric_limits<float>::infinity(), 0},
                          {std::numeric_limits<float>::quiet_NaN(), 0}};
    for (const Case& c : cases)
    {
        u8x4 b = u8x4_f4::fromFloat4(float4(c.in, c.in, c.in, c.in));
        EXPECT_EQ(b.x, c.stored) << c.in;
        EXPECT_EQ(b.w, c.stored) << c.in;
    }
    EXPECT_EQ(u8x4_f4::toFloat4(u8x4{0, 255, 127, 1}).x, 0.f);
    EXPECT_EQ(u8x4_f4::toFloat4(u8x4{0, 255, 127, 1}).y, 1.f);
    EXPECT_EQ(u8x4_f4::toFloat4(u8x4{0, 255, 127, 1}).z, 0.49803925f);
    // Every byte survives a round trip.
    for (int b = 0; b < 256; ++b)
        EXPECT_EQ(u8x4_f4::fromFloat4(u8x4_f4::toFloat4(u8x4{u8(b), 0, 0, 0})).x, b);
}

TEST(FrameBufferConversion, HalfStorageRoundsToNearestEven)
{
    struct Case
    {
        float in;
        u16 bits;
    };
    // 65520 lies midway between 65504 and 65536 and rounds to infinity, while 65519 still falls
    // back to 65504. 1 + 1/2048 is midway between 1 and the next half, and the even neighbour is
    // 1. 2^-25 is half the smallest subnormal and goes to zero, keeping its sign.
    const Case cases[] = {{65504.f, 0x7BFF}, {65519.f, 0x7BFF}, {65520.f, 0x7C00}, {1.f + 1.f / 2048.f, 0x3C00},
                          {-0.f, 0x8000},    {std::ldexp(1.f, -25), 0x0000}, {-std::ldexp(1.f, -25), 0x8000},
                          {1.f, 0x3C00}};
    for (const Case& c : cases)
    {
        half4 h = half4_f4::fromFloat4(float4(c.in, 0.f, 0.f, 0.f));
        u16 bits;
        std::memcpy(&bits, &h.x, sizeof(bits));
        EXPECT_EQ(bits, c.bits) << c.in;
    }
    EXPECT_EQ(halfBits(-65520.f), 0xFC00);
}

TEST(FrameBuffer, FormatCodes)
{
    struct Case
    {
        int format;
        bool gpu;
        int stored;
    };
    // The last column is the raw code: the format itself on the device, plus 0x1000 on the host.
    // getFbFormat must give the plain format back in both cases.
    const Case cases[] = {{FB_RGBA32, true, 0},         {FB_RGBA16, true, 1},         {FB_RGBA8, true, 2},
                          {FB_RGBA32, false, 0x1000},   {FB_RGBA16, false, 0x1001},   {FB_RGBA8, false, 0x1002}};
    for (const Case& c : cases)
    {
        FbPtr fb(createFrameBuffer(c.format, c.gpu ? cmxtest::clDevice() : nullptr));
        EXPECT_EQ(fb->getFbFormat(), c.format);
        EXPECT_EQ(fb->getFormat(), c.stored);
        EXPECT_EQ(fb->isGpu(), c.gpu);
        EXPECT_EQ(fb->getNodeType(), NODE_FRAME_BUFFER);
        EXPECT_EQ(fb->getSize().x, 0);
    }
    // 3 is the first code past FB_RGBA8 and is refused before any storage is chosen.
    EXPECT_OV_ERROR(createFrameBuffer(3, nullptr), 4);
    EXPECT_OV_ERROR(FrameBufferGpuF4(nullptr), 14);
}

// Every pixel type, on the device and on the host, stores the same pixels for the same writes,
// and a partial write leaves the rest of the frame as it was.
TEST(FrameBuffer, HostAndDeviceStorageAgreeForEveryPixelType)
{
    const int w = 13, h = 7;
    const std::vector<float4> frame = randomPixels(size_t(w * h), 1);
    // Five by three pixels, the size of the rectangle [4, 9) x [2, 5) written below.
    const std::vector<float4> patch = randomPixels(5 * 3, 2);
    for (int format : {FB_RGBA32, FB_RGBA16, FB_RGBA8})
    {
        // Index 0 holds the host result and index 1 the device result.
        std::vector<float4> results[2];
        for (int gpu = 0; gpu < 2; ++gpu)
        {
            FbPtr fb(createFrameBuffer(format, gpu ? cmxtest::clDevice() : nullptr));
            fb->resize(w, h);
            fb->clear();
            fb->writeRect(0, w, 0, h, frame.data());
            fb->writeRect(4, 9, 2, 5, patch.data());
            fb->writeRect(3, 3, 0, h, nullptr);  // empty: nothing happens
            results[gpu].resize(size_t(w * h));
            fb->readRect(0, w, 0, h, results[gpu].data());

            // A rectangle read gives the same pixels as the whole-frame read.
            std::vector<float4> part(5 * 3);
            fb->readRect(4, 9, 2, 5, part.data());
            for (int y = 2; y < 5; ++y)
                for (int x = 4; x < 9; ++x)
                    EXPECT_TRUE(sameBits(part[size_t((y - 2) * 5 + x - 4)], results[gpu][size_t(y * w + x)]));
        }
        for (int i = 0; i < w * h; ++i)
        {
            const int x = i % w, y = i / w;
            // Maps a frame index back to the patch: i = 30 is x = 4, y = 2 and so patch pixel 0,
            // while i = 29 is x = 3 and still comes from the first write.
            const bool inPatch = x >= 4 && x < 9 && y >= 2 && y < 5;
            const float4 written = inPatch ? patch[size_t((y - 2) * 5 + x - 4)] : frame[size_t(i)];
            // Float storage must return the written value unchanged, negative and above 1
            // included. The other two formats must return what one trip through their conversion
            // gives.
            float4 expected = written;
            if (format == FB_RGBA16)
                expected = half4_f4::toFloat4(half4_f4::fromFloat4(written));
            else if (format == FB_RGBA8)
                expected = u8x4_f4::toFloat4(u8x4_f4::fromFloat4(written));
            EXPECT_TRUE(sameBits(results[0][size_t(i)], expected)) << "format " << format << " pixel " << i;
            EXPECT_TRUE(sameBits(results[1][size_t(i)], expected)) << "format " << format << " pixel " << i;
        }
    }
}

TEST(FrameBuffer, DeviceStorageOnlyGrows)
{
    cmx::Device* device = cmxtest::clDevice();
    FrameBufferGpuF4 fb(device);
    // Usage is compared as a difference, because other frame buffers on the same device may count
    // under this tag. 64 * 64 pixels of 16 bytes make 65536.
    const int64_t before = device->getMemTagUsage(cmx::MEMTAG_FRAMEBUFFER);
    fb.resize(64, 64);
    EXPECT_EQ(device->getMemTagUsage(cmx::MEMTAG_FRAMEBUFFER) - before, 64 * 64 * 16);
    fb.resize(32, 32);
    // The frame now has 1024 pixels, but the buffer keeps its 4096 elements.
    EXPECT_EQ(fb.getBuffer()->getSize(), 4096u);
    EXPECT_EQ(fb.getSize().x, 32);
    EXPECT_FALSE(fb.isInteropBuffer());
    // Fills the elements beyond the 32x32 frame as well, so the check below shows that clear
    // zeroes the whole buffer.
    const std::vector<float4> ones(4096, float4(1.f));
    fb.getBuffer()->write(ones.data(), 4096);
    fb.clear();
    // Starts at 7 so that a read which copied nothing would fail the zero check.
    std::vector<float4> all(4096, float4(7.f));
    fb.getBuffer()->read(all.data(), 4096);
    for (const float4& p : all)
        ASSERT_EQ(p.x, 0.f);
}

TEST(FrameBuffer, HostResizeKeepsPixelsInIndexOrder)
{
    FrameBufferHostF4 fb;
    fb.resize(4, 2);
    std::vector<float4> px(8);
    for (int i = 0; i < 8; ++i)
        px[size_t(i)] = float4(float(i));
    fb.writeRect(0, 4, 0, 2, px.data());
    // Now two pixels per row: row 0 holds old pixels 0 and 1, row 1 holds 2 and 3, so the values
    // still count upwards in index order.
    fb.resize(2, 2);
    std::vector<float4> out(4);
    fb.readRect(0, 2, 0, 2, out.data());
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(out[size_t(i)].x, float(i));
    EXPECT_EQ(fb.getData(), static_cast<void*>(fb.getPixels()));
}

TEST(FrameBuffer, RefusesBadInput)
{
    for (int gpu = 0; gpu < 2; ++gpu)
    {
        FbPtr fb(createFrameBuffer(FB_RGBA32, gpu ? cmxtest::clDevice() : nullptr));
        fb->resize(4, 4);
        // 64 pixels exceed every rectangle tried here, so only the frame bounds can be the reason
        // for a refusal.
        std::vector<float4> px(64, float4(1.f));
        EXPECT_OV_ERROR(fb->readRect(0, 5, 0, 1, px.data()), 4);
        EXPECT_OV_ERROR(fb->writeRect(-1, 2, 0, 1, px.data()), 4);
        // Reversed in x, with both edges inside the frame.
        EXPECT_OV_ERROR(fb->writeRect(2, 1, 0, 1, px.data()), 4);
        // A null array is refused here because the rectangle holds one pixel.
        EXPECT_OV_ERROR(fb->readRect(0, 1, 0, 1, nullptr), 4);
        // The size must still be 4x4 after this, or the full write that follows would be refused.
        EXPECT_OV_ERROR(fb->resize(-1, 4), 4);
        // Nothing was lost by the refused calls.
        fb->writeRect(0, 4, 0, 4, px.data());
        EXPECT_OV_ERROR(fb->writeRect(0, 4, 0, 5, px.data()), 4);
        std::vector<float4> out(16);
        fb->readRect(0, 4, 0, 4, out.data());
        EXPECT_EQ(out[15].x, 1.f);
        EXPECT_EQ(fb->getSize().x, 4);
    }
    // A device frame buffer that never got storage.
    FrameBufferGpuF4 empty(cmxtest::clDevice());
    // No resize has happened, so the buffer has no device memory and the OpenCL check in clear
    // raises code 2.
    EXPECT_OV_ERROR(empty.clear(), 2);
    EXPECT_FALSE(empty.isInteropBuffer());
    // Passes although there is no storage: the rectangle is empty, which allows the null array,
    // and a 0x0 frame returns before the storage check.
    empty.readRect(0, 0, 0, 0, nullptr);
    empty.acquireInterop();  // not shared: nothing
    empty.releaseInterop();
}

// ---------------------------------------------------------------------------------------------
// Shared textures

class SharedTexture : public ::testing::Test
{
protected:
    void SetUp() override { cmx::gl::setGlInterop(&m_gl); }
    void TearDown() override { cmx::gl::setGlInterop(nullptr); }
    StandInGlInterop m_gl;
};

TEST_F(SharedTexture, PartialWriteClearsTheRestAndReadsBack)
{
    cmx::Device* device = cmxtest::clDevice();
    const unsigned tex = m_gl.createTexture(9, 5);
    std::unique_ptr<FrameBufferGpuF4> fb(createFrameBufferFromTexture(device, tex));
    ASSERT_NE(fb, nullptr);
    EXPECT_TRUE(fb->isInteropBuffer());
    EXPECT_EQ(fb->getSize().x, 9);
    EXPECT_EQ(fb->getSize().y, 5);
    EXPECT_NE(fb->getData(), nullptr);

    const std::vector<float4> whole = randomPixels(45, 3);
    // Six pixels for the rectangle [2, 5) x [1, 3), three to a row.
    const std::vector<float4> patch = randomPixels(6, 4);
    {
        FrameBufferInteropLock lock(fb.get());
        fb->writeRect(0, 9, 0, 5, whole.data());
        std::vector<float4> back(45);
        fb->readRect(0, 9, 0, 5, back.data());
        for (int i = 0; i < 45; ++i)
            EXPECT_TRUE(sameBits(back[size_t(i)], whole[size_t(i)])) << i;

        // Unlike buffer storage, a shared image loses the first write outside this rectangle:
        // pixel (0, 0) held random data and must now read as zero.
        fb->writeRect(2, 5, 1, 3, patch.data());
        fb->readRect(0, 9, 0, 5, back.data());
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 9; ++x)
            {
                const bool in = x >= 2 && x < 5 && y >= 1 && y < 3;
                const float4 expected = in ? patch[size_t((y - 1) * 3 + x - 2)] : float4(0.f);
                EXPECT_TRUE(sameBits(back[size_t(y * 9 + x)], expected)) << x << "," << y;
            }
        std::vector<float4> part(6);
        fb->readRect(2, 5, 1, 3, part.data());
        // Entry 4 is column 1 of row 1 in the patch, which is frame pixel (3, 2).
        EXPECT_TRUE(sameBits(part[4], patch[4]));
        // Reads and writes do not acquire anything themselves, so the only hold is the lock's; it
        // ends with the scope.
        EXPECT_EQ(m_gl.getHeldCount(), 1);
    }
    EXPECT_EQ(m_gl.getHeldCount(), 0);

    const int acquiresBefore = m_gl.getAcquireCount();
    fb->clear();
    // clear takes its own lock, which adds exactly one acquire, and the matching release has
    // happened by the time it returns.
    EXPECT_EQ(m_gl.getAcquireCount(), acquiresBefore + 1);
    EXPECT_EQ(m_gl.getReleaseCount(), m_gl.getAcquireCount());
    // Filled with 3 so that a read which did nothing could not pass for a cleared image.
    std::vector<float4> back(45, float4(3.f));
    fb->readRect(0, 9, 0, 5, back.data());
    for (const float4& p : back)
        EXPECT_TRUE(sameBits(p, float4(0.f)));

    // Refused before the size is touched, so the width stays 9.
    EXPECT_OV_ERROR(fb->resize(4, 4), 4);
    EXPECT_EQ(fb->getSize().x, 9);
}

TEST_F(SharedTexture, UnknownTextureOrNoLayerGivesNoFrameBuffer)
{
    cmx::Device* device = cmxtest::clDevice();
    // An unknown texture is an expected outcome, reported by null and a log line, not by an
    // exception.
    EXPECT_EQ(createFrameBufferFromTexture(device, 12345u), nullptr);
    cmx::gl::setGlInterop(nullptr);  // the default layer: no display API at all
    EXPECT_EQ(createFrameBufferFromTexture(device, 1u), nullptr);
    // The device type is checked before the layer is asked for the texture, so this raises code 5
    // even with no display API installed.
    EXPECT_OV_ERROR(createFrameBufferFromTexture(cmxtest::hostDevice(), 1u), 5);
}

TEST_F(SharedTexture, FailedHandOverIsReported)
{
    cmx::Device* device = cmxtest::clDevice();
    // The returned frame buffer has not been acquired yet, so the release below has nothing to
    // match.
    std::unique_ptr<FrameBufferGpuF4> fb(createFrameBufferFromTexture(device, m_gl.createTexture(2, 2)));
    ASSERT_NE(fb, nullptr);
    // Handing back what was never handed over fails in the layer.
    EXPECT_OV_ERROR(fb->releaseInterop(), 13);
    // The lock's release failure stays inside its destructor.
    cmx::gl::setGlInterop(nullptr);
    // The 13 seen here comes from the acquire in the lock's constructor, since its destructor lets
    // no Exception out.
    EXPECT_OV_ERROR(FrameBufferInteropLock lock(fb.get()), 13);
}
