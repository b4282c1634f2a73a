#include "ClTestEnvironment.h"

#include <cmx/BuiltinKernels.h>
#include <cmx/Launcher.h>
#include <orvell/world/worldrtgpu/PathTraceArgs.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <vector>

using namespace Orvell;

namespace
{
// The kernel structs as the kernels declare them; the kernel reports their layout.
const char* const kLayoutKernel = R"CL(
typedef struct { int m_iblBackground; int m_ibl; int m_iblSpecRefl; int m_iblSpecRefr; int m_iblTransp; } IBLSetMatIdx;
typedef struct { uint4 m_randParam; float m_radianceMax; uint m_onlyIndirect; uint m_padd0; uint m_padd1; } IcConsts;
typedef struct { uint4 cb_randParam; float cb_pdfThreshold; float cbRadianceMax; uint cOnlyIndirect; uint m_padd; } Options;
#define OFFSET(s, f) (int)((__private char*)&s.f - (__private char*)&s)
__kernel void LayoutKernel(__global int* out)
{
    IBLSetMatIdx a; IcConsts b; Options c;
    out[0] = sizeof(IBLSetMatIdx); out[1] = OFFSET(a, m_ibl); out[2] = OFFSET(a, m_iblTransp);
    out[3] = sizeof(IcConsts); out[4] = OFFSET(b, m_radianceMax); out[5] = OFFSET(b, m_onlyIndirect);
    out[6] = OFFSET(b, m_padd1);
    out[7] = sizeof(Options); out[8] = OFFSET(c, cb_pdfThreshold); out[9] = OFFSET(c, cbRadianceMax);
    out[10] = OFFSET(c, cOnlyIndirect); out[11] = OFFSET(c, m_padd);
}
// Echoes the constant blocks as the kernels receive them by value.
__kernel void EchoKernel(__global int* out, IBLSetMatIdx a, IcConsts b, Options c)
{
    out[0] = a.m_iblBackground; out[1] = a.m_ibl; out[2] = a.m_iblTransp;
    out[3] = b.m_randParam.w; out[4] = as_int(b.m_radianceMax); out[5] = b.m_onlyIndirect;
    out[6] = c.cb_randParam.x; out[7] = as_int(c.cb_pdfThreshold); out[8] = as_int(c.cbRadianceMax);
    out[9] = c.cOnlyIndirect;
}
)CL";

int floatBits(float f)
{
    int i;
    std::memcpy(&i, &f, 4);
    return i;
}
}  // namespace

TEST(PathTraceArgs, ConstantBlocksHaveTheKernelLayout)
{
    const int host[] = {
        int(sizeof(IBLSetMatIdx)), int(offsetof(IBLSetMatIdx, m_ibl)), int(offsetof(IBLSetMatIdx, m_iblTransp)),
        int(sizeof(IcConsts)),     int(offsetof(IcConsts, m_radianceMax)), int(offsetof(IcConsts, m_onlyIndirect)),
        int(offsetof(IcConsts, m_padd1)),
        int(sizeof(Options)),      int(offsetof(Options, cb_pdfThreshold)), int(offsetof(Options, cbRadianceMax)),
        int(offsetof(Options, cOnlyIndirect)), int(offsetof(Options, m_padd)),
    };
    const int expected[] = {20, 4, 16, 32, 16, 20, 28, 32, 16, 20, 24, 28};
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(host[i], expected[i]) << i;

    cmx::Device* device = cmxtest::clDevice();
    ASSERT_NE(device, nullptr);
    const char* const sources[] = {kLayoutKernel};
    cmx::Kernel* kernel = device->getKernel("Orvell/ClKernels/PathTraceArgsLayoutTest", "LayoutKernel",
                                            baseCompileOptions, sources, 1, nullptr, 0, true);
    ASSERT_NE(kernel, nullptr);
    cmx::Buffer<int> out(device, 12);
    {
        cmx::Launcher launcher(device, kernel);
        cmx::BufferInfo info(&out);
        launcher.setBuffers(&info, 1);
        launcher.launch1D(1, 1);
    }
    int device_[12];
    out.read(device_, 12);
    cmx::finishDevice(device);
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(device_[i], expected[i]) << i;
}

TEST(PathTraceArgs, ConstantBlocksArriveByValue)
{
    cmx::Device* device = cmxtest::clDevice();
    ASSERT_NE(device, nullptr);
    const char* const sources[] = {kLayoutKernel};
    cmx::Kernel* kernel = device->getKernel("Orvell/ClKernels/PathTraceArgsLayoutTest", "EchoKernel",
                                            baseCompileOptions, sources, 1, nullptr, 0, true);
    ASSERT_NE(kernel, nullptr);

    IBLSetMatIdx ibl;
    EXPECT_EQ(ibl.m_iblBackground, -1);
    EXPECT_EQ(ibl.m_ibl, -1);
    EXPECT_EQ(ibl.m_iblSpecRefl, -1);
    EXPECT_EQ(ibl.m_iblSpecRefr, -1);
    EXPECT_EQ(ibl.m_iblTransp, -1);
    ibl.m_ibl = 3;
    const IcConsts ic(uint4{1, 2, 3, 4}, 2.5f, 1);
    const Options options(uint4{9, 8, 7, 6}, 0.125f, 100.f, 0);

    cmx::Buffer<int> out(device, 10);
    {
        cmx::Launcher launcher(device, kernel);
        cmx::BufferInfo info(&out);
        launcher.setBuffers(&info, 1);
        launcher.setConst(ibl);
        launcher.setConst(ic);
        launcher.setConst(options);
        launcher.launch1D(1, 1);
    }
    int echo[10];
    out.read(echo, 10);
    cmx::finishDevice(device);
    const int expected[] = {-1, 3, -1, 4, floatBits(2.5f), 1, 9, floatBits(0.125f), floatBits(100.f), 0};
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(echo[i], expected[i]) << i;
}

TEST(PathTraceArgs, EnsureSizeGrowsOnlySmallerBuffers)
{
    cmx::Device* device = cmxtest::clDevice();
    ASSERT_NE(device, nullptr);
    cmx::Buffer<float2> buffer(device, 4);
    const float2 values[] = {{1, 2}, {3, 4}, {5, 6}, {7, 8}};
    buffer.write(values, 4);
    const void* memory = buffer.m_ptr;

    for (u64 n : {u64(4), u64(2)})
    {
        ensureSize(&buffer, n);
        EXPECT_EQ(buffer.getSize(), 4u);
        EXPECT_EQ(buffer.m_ptr, memory);
        float2 back[4];
        buffer.read(back, 4);
        cmx::finishDevice(device);
        EXPECT_EQ(back[3].x, 7.f);
    }

    ensureSize(&buffer, 9);
    EXPECT_EQ(buffer.getSize(), 9u);
    EXPECT_TRUE(buffer.hasMemory());
}
