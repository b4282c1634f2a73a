// The accumulation helpers of the kernels, run on the OpenCL device.
#include "ClTestEnvironment.h"
#include "HalfSumCases.h"

#include <cmx/Buffer.h>
#include <cmx/BuiltinKernels.h>
#include <cmx/KernelRegistry.h>
#include <cmx/Launcher.h>
#include <orvellcommon/math/Math.h>

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>
#include <vector>

using namespace Orvell;

namespace
{
// The single-shot kernels act only in work item 0, so extra work items would not repeat an
// addition. AccManyKernel instead lets the first n items write concurrently, spread over two
// pixels by the parity of their index.
const char* const kTestKernels = R"CL(
__kernel void AccKernel(__global float4* buf, float4 d)
{
    if (get_global_id(0) == 0)
        acc(buf, 0, d);
}
__kernel void AccManyKernel(__global float4* buf, int n)
{
    int i = get_global_id(0);
    if (i < n)
    {
        accXYZ(buf, i % 2, (float4)(1.f, 2.f, 0.5f, 100.f));
        accW(buf, i % 2, 1.f);
    }
}
__kernel void AddFKernel(__global float* p, float v)
{
    if (get_global_id(0) == 0)
        AtomicAddF(p, v);
}
__kernel void HalfKernel(__global half* h, float4 f)
{
    if (get_global_id(0) == 0)
    {
        writeHalf4(h, 0, f);
        accHalf4(h, 1, f);
        accHalf4xyz(h, 2, f);
        accHalf4w(h, 3, 2.f);
    }
}
__kernel void HalfSumKernel(__global half* h, float4 f)
{
    if (get_global_id(0) == 0)
    {
        accHalf4(h, 0, f);
        accHalf4xyz(h, 1, f);
        accHalf4w(h, 2, f.w);
    }
}
__kernel void LockKernel(__global int* lock, __global int* out)
{
    if (get_global_id(0) == 0)
    {
        lockPixel(lock, 0);
        lockPixel(lock, 1);
        out[0] = lock[0];
        out[1] = lock[1];
        unlockPixel(lock, 1);
        out[2] = lock[1];
    }
}
)CL";

// Builds one named kernel from three source texts. The test kernels come last because they call
// helpers that the texts before them supply, and the count 3 has to match the length of the array.
cmx::Kernel* pixelKernel(const char* name)
{
    const char* sources[] = {getClKernelText("Math.cl"), getClKernelText("Pixel.cl"), kTestKernels};
    return cmxtest::clDevice()->getKernel("Orvell/ClKernels/PixelTestKernels", name, baseCompileOptions, sources, 3,
                                          nullptr, 0, true);
}

}  // namespace

TEST(PixelKernels, AccSkipsNonFiniteChannels)
{
    // Every device test here follows the same path: fill a buffer from host data, bind the buffer
    // and then the constant in the order of the kernel's parameters, launch, and read the buffer
    // back before checking.
    cmx::Device* device = cmxtest::clDevice();
    const float inf = std::numeric_limits<float>::infinity();
    std::vector<float4> init(1, float4(1.f, 1.f, 1.f, 1.f));
    cmx::Buffer<float4> buf(device, 1);
    buf.write(init.data(), 1);
    cmx::Launcher launcher(device, pixelKernel("AccKernel"));
    cmx::BufferInfo info(&buf);
    launcher.setBuffers(&info, 1);
    launcher.setConst(float4(std::nanf(""), 1.f, inf, 2.f));
    launcher.launch1D(1, 1);
    buf.read(init.data(), 1);
    EXPECT_EQ(init[0].x, 1.f);
    EXPECT_EQ(init[0].y, 2.f);
    EXPECT_EQ(init[0].z, 1.f);
    EXPECT_EQ(init[0].w, 3.f);
}

TEST(PixelKernels, ConcurrentAdditionsAllArrive)
{
    cmx::Device* device = cmxtest::clDevice();
    // Half of the 4096 items go to each pixel, so 2048 additions compete for the same channels. A
    // lost update would leave a sum short.
    const int n = 4096;
    std::vector<float4> px(2, float4(0.f));
    cmx::Buffer<float4> buf(device, 2);
    buf.write(px.data(), 2);
    cmx::Launcher launcher(device, pixelKernel("AccManyKernel"));
    cmx::BufferInfo info(&buf);
    launcher.setBuffers(&info, 1);
    launcher.setConst(n);
    launcher.launch1D(n, 64);
    buf.read(px.data(), 2);
    for (int p = 0; p < 2; ++p)
    {
        // Per pixel, x is 2048 * 1, y is 2048 * 2 = 4096 and z is 2048 * 0.5 = 1024. Every partial
        // sum is exact in a float, so the order in which the items arrive cannot change the result
        // and an exact comparison works.
        EXPECT_EQ(px[size_t(p)].x, float(n / 2));
        EXPECT_EQ(px[size_t(p)].y, float(n));
        EXPECT_EQ(px[size_t(p)].z, float(n / 4));
        EXPECT_EQ(px[size_t(p)].w, float(n / 2));  // accXYZ leaves the weight alone
    }
}

TEST(PixelKernels, SumLandingOnFloatMaxIsDropped)
{
    cmx::Device* device = cmxtest::clDevice();
    struct Case
    {
        float start, add, expected;
    };
    const float half = FLT_MAX / 2.f;
    // FLT_MAX / 2 is exact, so doubling it gives FLT_MAX itself rather than infinity. The first
    // case thus covers a finite sum that is still dropped, and the second shows that an ordinary
    // sum goes through.
    const Case cases[] = {{half, half, half}, {1.f, 2.f, 3.f}, {FLT_MAX, 0.f, FLT_MAX}};
    for (const Case& c : cases)
    {
        // A fresh buffer for each case keeps the result of one sum from becoming the start of the
        // next.
        cmx::Buffer<float> buf(device, 1);
        buf.write(&c.start, 1);
        cmx::Launcher launcher(device, pixelKernel("AddFKernel"));
        cmx::BufferInfo info(&buf);
        launcher.setBuffers(&info, 1);
        launcher.setConst(c.add);
        launcher.launch1D(1, 1);
        float out = 0.f;
        buf.read(&out, 1);
        EXPECT_EQ(out, c.expected) << c.start << " + " << c.add;
    }
}

TEST(PixelKernels, HalfPixelsAddPerChannel)
{
    cmx::Device* device = cmxtest::clDevice();
    // All four pixels start at 1, so an overwrite and an addition give different results: with x =
    // 0.5, pixel 0 reads 0.5 after writeHalf4 and pixel 1 reads 1.5 after accHalf4.
    std::vector<half4> px(4, make_half4(1.f, 1.f, 1.f, 1.f));
    cmx::Buffer<half4> buf(device, 4);
    buf.write(px.data(), 4);
    cmx::Launcher launcher(device, pixelKernel("HalfKernel"));
    cmx::BufferInfo info(&buf);
    launcher.setBuffers(&info, 1);
    // The kernel passes f to the first three helpers but adds a fixed 2 through accHalf4w, which
    // is why pixel 3 ends with w = 1 + 2 = 3 and not 4.
    launcher.setConst(float4(0.5f, 2.f, 1.f + 1.f / 2048.f, 3.f));
    launcher.launch1D(1, 1);
    buf.read(px.data(), 4);
    auto f = [](half h) { return halfToFloat(h); };
    EXPECT_EQ(f(px[0].x), 0.5f);
    EXPECT_EQ(f(px[0].z), 1.f);  // tie rounds to even
    EXPECT_EQ(f(px[0].w), 3.f);
    EXPECT_EQ(f(px[1].x), 1.5f);
    EXPECT_EQ(f(px[1].w), 4.f);
    EXPECT_EQ(f(px[2].y), 3.f);
    EXPECT_EQ(f(px[2].w), 1.f);
    EXPECT_EQ(f(px[3].x), 1.f);
    EXPECT_EQ(f(px[3].w), 3.f);
}

TEST(PixelKernels, HalfSumsPastTheHalfRangeStayFinite)
{
    cmx::Device* device = cmxtest::clDevice();
    for (const halfsums::Case& c : halfsums::kCases)
    {
        SCOPED_TRACE(testing::Message() << c.start << " + " << c.add);
        // Pixel 0 through accHalf4, 1 through accHalf4xyz, 2 through accHalf4w.
        std::vector<half4> px(3, make_half4(c.start, c.start, c.start, c.start));
        // The start values are uploaded anew for each case because the kernel sums in place. For
        // the start 60000 and the addition 10000, the exact sum 70000 is past the half range and
        // reads back as 65504.
        cmx::Buffer<half4> buf(device, 3);
        buf.write(px.data(), 3);
        cmx::Launcher launcher(device, pixelKernel("HalfSumKernel"));
        cmx::BufferInfo info(&buf);
        launcher.setBuffers(&info, 1);
        // All four channels carry the same addition, so expectSums can compare any summed channel
        // with the one expected value.
        launcher.setConst(float4(c.add, c.add, c.add, c.add));
        launcher.launch1D(1, 1);
        buf.read(px.data(), 3);
        halfsums::expectSums(px.data(), c);
    }
}

TEST(PixelKernels, LockGivesUpOnAHeldPixel)
{
    cmx::Device* device = cmxtest::clDevice();
    // Lock 0 starts out held and lock 1 free. Nothing in the kernel releases lock 0 before
    // lockPixel is called on it, so a lockPixel that waited without limit would never let the
    // launch finish.
    std::vector<int> locks = {1, 0};
    // The fill value -1 is neither lock state, so a result the kernel did not write fails the
    // checks below.
    std::vector<int> out(3, -1);
    cmx::Buffer<int> lockBuf(device, 2), outBuf(device, 3);
    lockBuf.write(locks.data(), 2);
    outBuf.write(out.data(), 3);
    cmx::Launcher launcher(device, pixelKernel("LockKernel"));
    // The order matches the kernel's parameters, the locks first and then the results.
    cmx::BufferInfo infos[] = {cmx::BufferInfo(&lockBuf), cmx::BufferInfo(&outBuf)};
    launcher.setBuffers(infos, 2);
    launcher.launch1D(1, 1);
    outBuf.read(out.data(), 3);
    EXPECT_EQ(out[0], 1);  // still held by someone else; the call returned anyway
    EXPECT_EQ(out[1], 1);  // taken
    EXPECT_EQ(out[2], 0);  // given back
}
