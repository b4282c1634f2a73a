// The interop kernels on the OpenCL device against a host loop over the same rectangles: clipping
// at every edge, empty and padded launches, accumulation against overwriting, half conversion at
// its limits, images of the display stand-in, the merges and the clear. All kernels come from one
// program, built once for the executable.
#include <orvell/world/worldrtgpu/interop/InteropLaunch.h>

#include "ClTestEnvironment.h"

#include <cmx/Buffer.h>
#include <cmx/cl/GlInterop.h>
#include <orvell/framebuffer/FrameBuffer.h>
#include <orvell/glstandin/StandInGlInterop.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

using namespace Orvell;

namespace
{
cmx::Device* device()
{
    return cmxtest::clDevice();
}

// Distinct, exactly representable values (multiples of 1/8 below 64): sums stay exact in float and
// in half, so device and host agree bit for bit.
std::vector<float4> pattern(int n, float base)
{
    // Holds at least one element even for a count of 0, so a buffer made from it is never empty.
    // The periods 37, 11 and 5 share no factor, so nearby pixels differ and a copy from a wrong
    // index shows. With base 20, pixel 39 is (20.25, 6, -2, 1).
    std::vector<float4> v(size_t(std::max(n, 1)));
    for (int i = 0; i < n; ++i)
        v[size_t(i)] = make_float4(base + float(i % 37) * 0.125f, float(i % 11), -float(i % 5) * 0.5f, 1.f);
    return v;
}

// Makes a device buffer with exactly the elements of v and hands its ownership to the caller.
// Later changes to the host vector need a new upload, which the tests use to let their expected
// values move on from the same start.
template <typename T>
std::unique_ptr<cmx::Buffer<T>> upload(const std::vector<T>& v)
{
    auto b = std::make_unique<cmx::Buffer<T>>(device(), v.size());
    b->write(v.data(), v.size());
    return b;
}

// Reads the first n elements, which may be fewer than the buffer holds. Finishing the device
// before returning means the launches made earlier have completed and the vector is filled.
template <typename T>
std::vector<T> download(cmx::Buffer<T>& b, size_t n)
{
    std::vector<T> v(n);
    b.read(v.data(), n);
    cmx::finishDevice(device());
    return v;
}

std::vector<half4> toHalf(const std::vector<float4>& v)
{
    std::vector<half4> h(v.size());
    for (size_t i = 0; i < v.size(); ++i)
        h[i] = make_half4(v[i].x, v[i].y, v[i].z, v[i].w);
    return h;
}

// Each half value has an exact float equivalent, so widening loses nothing; only the way back to
// half can round.
float4 widen(const half4& h)
{
    return make_float4(halfToFloat(h.x), halfToFloat(h.y), halfToFloat(h.z), halfToFloat(h.w));
}

// One copy to test: a window of the source, given by offset and size, goes to an offset in the
// destination. Both resolutions serve for clipping and as row lengths, and offsets may be negative
// or reach past an edge.
struct Rect
{
    const char* m_what;
    int2 m_srcOffset, m_srcSize, m_srcRes, m_dstOffset, m_destRes;
};

// The host loop the kernels must equal: f(srcIndex, dstIndex) for every copied pixel.
void hostSubRect(const Rect& r, const std::function<void(int, int)>& f)
{
    for (int y = 0; y < r.m_srcSize.y; ++y)
        for (int x = 0; x < r.m_srcSize.x; ++x)
        {
            const int sx = x + r.m_srcOffset.x, sy = y + r.m_srcOffset.y;
            const int dx = x + r.m_dstOffset.x, dy = y + r.m_dstOffset.y;
            // Both clips test x and y before the index is flattened. Without that, column 9 of a
            // frame 9 wide would silently become column 0 of the next row.
            if (sx < 0 || sy < 0 || sx >= r.m_srcRes.x || sy >= r.m_srcRes.y)
                continue;
            if (dx < 0 || dy < 0 || dx >= r.m_destRes.x || dy >= r.m_destRes.y)
                continue;
            // For the 5 x 4 tile at (6, 5) in a 9 x 7 frame, columns 0 to 2 and rows 0 to 1
            // survive, so 6 of 20 pixels are copied. The first goes from index 0 to 6 + 5 * 9 =
            // 51.
            f(sx + sy * r.m_srcRes.x, dx + dy * r.m_destRes.x);
        }
}

// Each entry isolates one way a launch can go wrong. In the last one, 143 is odd, so no
// power-of-two group size above one divides it and the final group has items without a pixel.
const Rect kRects[] = {
    {"tile inside the frame", {0, 0}, {5, 3}, {5, 3}, {2, 1}, {9, 7}},
    {"tile past the right and bottom edges", {0, 0}, {5, 4}, {5, 4}, {6, 5}, {9, 7}},
    {"tile past the left and top edges", {0, 0}, {4, 4}, {4, 4}, {-2, -1}, {9, 7}},
    {"window of a larger source", {2, 1}, {3, 3}, {9, 7}, {0, 0}, {3, 3}},
    {"source window past its edge", {7, 5}, {4, 4}, {9, 7}, {0, 0}, {4, 4}},
    {"empty width", {0, 0}, {0, 3}, {5, 3}, {0, 0}, {9, 7}},
    {"empty height", {0, 0}, {5, 0}, {5, 3}, {0, 0}, {9, 7}},
    {"143 items: a padded last group", {0, 0}, {13, 11}, {13, 11}, {0, 0}, {13, 11}},
};

int pixels(int2 res)
{
    return res.x * res.y;
}

// Compares bits and not values, so 0 and -0 count as different; the pattern contains -0 in z. The
// ASSERT macros leave only this helper at the first bad pixel, and the calling test carries on.
void expectEqual(const std::vector<float4>& got, const std::vector<float4>& want, const char* what)
{
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i)
        ASSERT_TRUE(std::memcmp(&got[i], &want[i], sizeof(float4)) == 0)
            << what << ": pixel " << i << " is (" << got[i].x << ", " << got[i].y << ", " << got[i].z << ", "
            << got[i].w << "), want (" << want[i].x << ", " << want[i].y << ", " << want[i].z << ", " << want[i].w
            << ")";
}

// All four components are compared, although the message prints just x.
void expectEqual(const std::vector<half4>& got, const std::vector<half4>& want, const char* what)
{
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i)
        ASSERT_TRUE(std::memcmp(&got[i], &want[i], sizeof(half4)) == 0)
            << what << ": pixel " << i << " x " << float(got[i].x) << ", want " << float(want[i].x);
}

TEST(InteropKernels, FloatAccumulationAddsEveryCopiedPixelOnce)
{
    for (const Rect& r : kRects)
    {
        const std::vector<float4> src = pattern(pixels(r.m_srcRes), 1.f);
        // Starts as a copy of the destination, so pixels outside the clipped rectangle are checked
        // too: they must keep their old values.
        std::vector<float4> want = pattern(pixels(r.m_destRes), 20.f);
        auto s = upload(src);
        auto d = upload(want);
        for (int pass = 0; pass < 2; ++pass)  // twice: the destination gains the tile twice
        {
            launchSubRectKernel(device(), s.get(), r.m_srcOffset, r.m_srcSize, r.m_srcRes, d.get(), r.m_dstOffset,
                                r.m_destRes, "CopySubRectToF4Kernel");
            // For the first rectangle, source pixel 0 with x = 1 lands on destination index 11,
            // which starts at 21.375 and must hold 23.375 after both passes.
            hostSubRect(r, [&](int si, int di) { want[size_t(di)] = want[size_t(di)] + src[size_t(si)]; });
        }
        expectEqual(download(*d, want.size()), want, r.m_what);
    }
}

// Runs the adding and the overwriting kernel from identical destinations. The second pass tells
// them apart: the sum grows again, while the overwritten pixel stays at the source value.
TEST(InteropKernels, HalfDestinationsAddOrOverwrite)
{
    for (const Rect& r : kRects)
    {
        const std::vector<float4> src = pattern(pixels(r.m_srcRes), 1.f);
        const std::vector<half4> start = toHalf(pattern(pixels(r.m_destRes), 20.f));
        auto s = upload(src);
        auto added = upload(start);
        auto set = upload(start);
        std::vector<half4> wantAdded = start, wantSet = start;
        for (int pass = 0; pass < 2; ++pass)
        {
            launchSubRectKernel(device(), s.get(), r.m_srcOffset, r.m_srcSize, r.m_srcRes, added.get(),
                                r.m_dstOffset, r.m_destRes, "CopySubRectToH4Kernel");
            launchSubRectKernel(device(), s.get(), r.m_srcOffset, r.m_srcSize, r.m_srcRes, set.get(), r.m_dstOffset,
                                r.m_destRes, "SetSubRectToH4Kernel");
            hostSubRect(r, [&](int si, int di) {
                // Adds in float and narrows after each pass. The sums stay below 64, where halves
                // are at most 1/32 apart, so multiples of 1/8 survive the narrowing unchanged.
                const float4 sum = widen(wantAdded[size_t(di)]) + src[size_t(si)];
                wantAdded[size_t(di)] = make_half4(sum.x, sum.y, sum.z, sum.w);
                const float4 v = src[size_t(si)];
                wantSet[size_t(di)] = make_half4(v.x, v.y, v.z, v.w);  // twice gives what once gives
            });
        }
        expectEqual(download(*added, start.size()), wantAdded, r.m_what);
        expectEqual(download(*set, start.size()), wantSet, r.m_what);
    }
}

// Here the source is the half buffer, so its pixels have to be read at half the size of a float4
// and widened before they are added.
TEST(InteropKernels, HalfSourcesAreWidenedIntoFloatDestinations)
{
    for (const Rect& r : kRects)
    {
        const std::vector<half4> src = toHalf(pattern(pixels(r.m_srcRes), 3.f));
        std::vector<float4> want = pattern(pixels(r.m_destRes), 20.f);
        auto s = upload(src);
        auto d = upload(want);
        launchSubRectKernel(device(), s.get(), r.m_srcOffset, r.m_srcSize, r.m_srcRes, d.get(), r.m_dstOffset,
                            r.m_destRes, "CopySubRectH4ToF4Kernel");
        hostSubRect(r, [&](int si, int di) { want[size_t(di)] = want[size_t(di)] + widen(src[size_t(si)]); });
        expectEqual(download(*d, want.size()), want, r.m_what);
    }
}

TEST(InteropKernels, NarrowingKeepsTheLargestHalfAndOverflowsAboveIt)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The first row surrounds the overflow limit. 65504 is the largest finite half; 65519 is still
    // nearer to it than to the next step and rounds down, while 65520 is the midpoint and already
    // goes to infinity.
    const std::vector<float4> src = {make_float4(65504.f, 65519.f, 65520.f, 70000.f),
                                     make_float4(-65520.f, nan, 1.f / 3.f, 2049.f),
                                     make_float4(0.1f, -0.f, 1e-3f, 1.f)};
    auto s = upload(src);
    auto viaF4H4 = std::make_unique<cmx::Buffer<half4>>(device(), 4);
    auto viaSet = std::make_unique<cmx::Buffer<half4>>(device(), 3);
    launchF4ToH4(device(), s.get(), viaF4H4.get(), 3);
    launchSubRectKernel(device(), s.get(), make_int2(0, 0), make_int2(3, 1), make_int2(3, 1), viaSet.get(),
                        make_int2(0, 0), make_int2(3, 1), "SetSubRectToH4Kernel");
    // Two kernels narrow the same three pixels, the plain conversion and the overwriting copy, and
    // both have to follow the same rounding rules.
    for (const std::vector<half4>& got : {download(*viaF4H4, 3), download(*viaSet, 3)})
    {
        EXPECT_EQ(halfToFloat(got[0].x), 65504.f);
        EXPECT_EQ(halfToFloat(got[0].y), 65504.f);
        EXPECT_TRUE(std::isinf(halfToFloat(got[0].z)) && halfToFloat(got[0].z) > 0.f);
        EXPECT_TRUE(std::isinf(halfToFloat(got[0].w)));
        EXPECT_TRUE(std::isinf(halfToFloat(got[1].x)) && halfToFloat(got[1].x) < 0.f);
        EXPECT_TRUE(std::isnan(halfToFloat(got[1].y)));
        // The other values round to nearest, ties to even, as the host conversion does.
        EXPECT_EQ(got[1].z.bits(), floatToHalf(1.f / 3.f).bits());
        // Between 2048 and 4096 halves are 2 apart. 2049 is a tie between 2048 and 2050 and goes
        // to 2048, whose last significand bit is even.
        EXPECT_EQ(halfToFloat(got[1].w), 2048.f);
        EXPECT_EQ(got[2].x.bits(), floatToHalf(0.1f).bits());
        EXPECT_EQ(got[2].z.bits(), floatToHalf(1e-3f).bits());
    }
}

TEST(InteropKernels, MergesAddAShareIntoItsColumnsAndRows)
{
    MergeRanges r;
    // The ranges exclude their end: columns 3 to 6 and rows 1 to 3 make the share 4 x 3, which
    // shareW and shareH must match.
    r.m_siRange = make_int2(3, 7);
    r.m_sjRange = make_int2(1, 4);
    r.m_diRange = make_int2(0, 9);
    r.m_djRange = make_int2(0, 6);
    r.m_res = make_int2(9, 6);
    r.m_srcOffset = 5;
    const int shareW = 4, shareH = 3;
    // Three extra pixels follow the share and five precede it, so reading from a wrong offset
    // gives wrong values and not a read outside the buffer.
    const std::vector<float4> src = pattern(r.m_srcOffset + shareW * shareH + 3, 1.f);
    const std::vector<half4> src16 = toHalf(src);
    std::vector<float4> want = pattern(pixels(r.m_res), 20.f);
    auto d = upload(want);
    auto d16 = upload(want);
    auto s = upload(src);
    auto s16 = upload(src16);
    launchMerge(device(), s.get(), d.get(), r);
    launchMerge(device(), s16.get(), d16.get(), r);
    for (int gy = 0; gy < shareH; ++gy)
        for (int gx = 0; gx < shareW; ++gx)
        {
            // The share is packed with its own width, while the destination uses the full row
            // length. Its first pixel goes from source 5 to 3 + 1 * 9 = 12, its last from 16 to 6
            // + 3 * 9 = 33.
            const size_t di = size_t(gx + r.m_siRange.x + (gy + r.m_sjRange.x) * r.m_res.x);
            want[di] = want[di] + src[size_t(gx + gy * shareW + r.m_srcOffset)];
        }
    expectEqual(download(*d, want.size()), want, "float4 share");
    expectEqual(download(*d16, want.size()), want, "half4 share");  // the pattern is exact in half
}

TEST(InteropKernels, ClearZeroesTheFirstPixelsOnly)
{
    std::vector<float4> want = pattern(80, 4.f);
    auto d = upload(want);
    // The ten pixels after the count must keep their pattern, which catches a launch that also
    // clears for the surplus items of its last group.
    launchClear(device(), d.get(), 70);
    for (int i = 0; i < 70; ++i)
        want[size_t(i)] = make_float4(0.f, 0.f, 0.f, 0.f);
    expectEqual(download(*d, want.size()), want, "clear of 70 of 80");
}

// Installs its own interop object for the length of one test. It must be taken out again in
// TearDown, because it is a member and the global pointer would otherwise outlive it.
class InteropFrameBuffer : public ::testing::Test
{
protected:
    void SetUp() override { cmx::gl::setGlInterop(&m_gl); }
    void TearDown() override { cmx::gl::setGlInterop(nullptr); }

    // Reads the full frame as float4 whatever format the target stores, row by row, so that the
    // indices match those of hostSubRect.
    std::vector<float4> readAll(FrameBufferBase* fb)
    {
        const int2 size = fb->getSize();
        std::vector<float4> v(size_t(pixels(size)));
        fb->readRect(0, size.x, 0, size.y, v.data());
        return v;
    }

    StandInGlInterop m_gl;
};

TEST_F(InteropFrameBuffer, ImageKernelsAddThenWriteBackWithClipping)
{
    for (const Rect& r : kRects)
    {
        if (r.m_srcOffset.x != 0 || r.m_srcOffset.y != 0)
            continue;  // images are only ever destinations of whole tiles
        const unsigned tex = m_gl.createTexture(r.m_destRes.x, r.m_destRes.y);
        std::unique_ptr<FrameBufferGpuF4> fb(createFrameBufferFromTexture(device(), tex));
        ASSERT_NE(fb, nullptr);
        std::vector<float4> want = pattern(pixels(r.m_destRes), 20.f);
        fb->writeRect(0, r.m_destRes.x, 0, r.m_destRes.y, want.data());
        std::vector<float4> tile = pattern(pixels(r.m_srcRes), 1.f);
        auto s = upload(tile);
        {
            // The image's buffer is used only while this lock is held. The inner scope ends it
            // before readAll, which accesses the frame buffer again.
            FrameBufferInteropLock lock(fb.get());
            // The order of the two launches matters. The first adds the image's pixels to the
            // tile, the second writes the sums back; the other way round, the image would lose its
            // old content. The device copy of the tile is changed by this, the host copy is not.
            launchSubRectKernel(device(), s.get(), r.m_srcOffset, r.m_srcSize, r.m_srcRes, fb->getBuffer(),
                                r.m_dstOffset, r.m_destRes, "AddSubRectFromImageKernel");
            launchSubRectKernel(device(), s.get(), r.m_srcOffset, r.m_srcSize, r.m_srcRes, fb->getBuffer(),
                                r.m_dstOffset, r.m_destRes, "CopySubRectToImageKernel");
        }
        hostSubRect(r, [&](int si, int di) { want[size_t(di)] = want[size_t(di)] + tile[size_t(si)]; });
        expectEqual(readAll(fb.get()), want, r.m_what);
        m_gl.deleteTexture(tex);
    }
    // Each image taken for a launch must have been given back by now, including those of the
    // clipped and empty rectangles.
    EXPECT_EQ(m_gl.getHeldCount(), 0);
}

TEST_F(InteropFrameBuffer, TilesAccumulateAlikeIntoBuffersAndImages)
{
    const int2 res = make_int2(9, 7);
    // The ends are exclusive. Columns 9 and 10 lie outside the frame, so 9 of the 15 tile pixels
    // arrive.
    const int2 xRange = make_int2(6, 11), yRange = make_int2(4, 7);  // 5 x 3, cut at the right edge
    const std::vector<float4> tile = pattern(15, 1.f);
    const std::vector<float4> start = pattern(pixels(res), 20.f);
    std::vector<float4> want = start;
    // Adds the tile twice in one go, to match the two passes that each target gets below.
    hostSubRect({"tile", {0, 0}, {5, 3}, {5, 3}, {6, 4}, res},
                [&](int si, int di) { want[size_t(di)] = want[size_t(di)] + tile[size_t(si)] + tile[size_t(si)]; });

    std::unique_ptr<FrameBufferBase> buffer(createFrameBuffer(FB_RGBA32, device()));
    buffer->resize(res.x, res.y);
    buffer->writeRect(0, res.x, 0, res.y, start.data());
    const unsigned tex = m_gl.createTexture(res.x, res.y);
    std::unique_ptr<FrameBufferGpuF4> image(createFrameBufferFromTexture(device(), tex));
    ASSERT_NE(image, nullptr);
    image->writeRect(0, res.x, 0, res.y, start.data());
    // Both kinds of target go through the same call, so the caller need not know whether the tile
    // ends up in a buffer or in an image.
    for (FrameBufferBase* target : {buffer.get(), static_cast<FrameBufferBase*>(image.get())})
        for (int pass = 0; pass < 2; ++pass)
        {
            auto t = upload(tile);  // the image path adds into the tile: a fresh copy per pass
            addTileToFrameBuffer(device(), t.get(), xRange, yRange, target);
        }
    expectEqual(readAll(buffer.get()), want, "float4 frame buffer");
    expectEqual(readAll(image.get()), want, "shared image");
    EXPECT_EQ(m_gl.getHeldCount(), 0);
}

// A half sum stops growing at 2048 times the added value: such targets are refused, untouched.
// A device buffer of another format is not implemented (code 5), a host buffer a wrong argument
// (code 4).
TEST_F(InteropFrameBuffer, HalfAndOtherTargetsAreRefusedUntouched)
{
    const std::vector<float4> tile = pattern(4, 1.f);
    auto t = upload(tile);
    const std::vector<float4> start = pattern(4, 2.f);
    struct Case
    {
        int format;
        bool onDevice;
        int code;
    };
    const Case cases[] = {{FB_RGBA16, true, 5}, {FB_RGBA8, true, 5}, {FB_RGBA32, false, 4}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE("format " + std::to_string(c.format) + (c.onDevice ? " on the device" : " on the host"));
        // A null device makes a frame buffer in host memory, which is the case that expects code
        // 4.
        std::unique_ptr<FrameBufferBase> fb(createFrameBuffer(c.format, c.onDevice ? device() : nullptr));
        fb->resize(2, 2);
        fb->writeRect(0, 2, 0, 2, start.data());
        // Read back from the target and not taken from start, because a narrower format may not
        // return the written values exactly.
        const std::vector<float4> before = readAll(fb.get());
        // The tile covers the whole 2 x 2 target, so any write made before the refusal would show
        // in the comparison that follows.
        EXPECT_OV_ERROR(addTileToFrameBuffer(device(), t.get(), make_int2(0, 2), make_int2(0, 2), fb.get()), c.code);
        expectEqual(readAll(fb.get()), before, "refused target");
    }
    // The reason, on the device: adding 1 to a half 2048 leaves 2048.
    auto stalled = upload(std::vector<half4>{make_half4(2048.f, 2048.f, 2048.f, 2048.f)});
    auto one = upload(std::vector<float4>{make_float4(1.f, 1.f, 1.f, 1.f)});
    // The sum 2049 has no half of its own and rounds back to 2048, so further additions of 1 would
    // be lost in the same way.
    launchSubRectKernel(device(), one.get(), make_int2(0, 0), make_int2(1, 1), make_int2(1, 1), stalled.get(),
                        make_int2(0, 0), make_int2(1, 1), "CopySubRectToH4Kernel");
    EXPECT_EQ(halfToFloat(download(*stalled, 1)[0].w), 2048.f);
}
}  // namespace
