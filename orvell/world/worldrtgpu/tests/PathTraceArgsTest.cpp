/*
 * Checks that the argument records handed to the path tracing code have the layout and contents
 * that their users expect. One OpenCL source holds two kernels: the first reports sizes and
 * offsets as the device compiler sees them, the second echoes constant blocks passed by value. The
 * host side is compared with the same expected numbers, so host and device are tied together
 * through one table. The tests of the larger records run without a device: they compare offsets
 * with a table and build records from made-up pointers that are only compared. The tests share no
 * state and can run in any order.
 */
#include "ClTestEnvironment.h"

#include <cmx/BuiltinKernels.h>
#include <cmx/Launcher.h>
#include <orvell/world/worldrtgpu/PathTraceArgs.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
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

// Copies the bits without converting the value, so 0.5f gives 0x3F000000 and not 0. This is the
// host counterpart of as_int in EchoKernel.
int floatBits(float f)
{
    int i;
    std::memcpy(&i, &f, 4);
    return i;
}

// Distinct addresses that stand for buffers and pointers; never dereferenced.
template <typename T = void>
T* fake(std::uintptr_t n)
{
    // Multiples of 0x1000: fake(1) is 0x1000 and fake(2) is 0x2000, so two swapped arguments
    // compare unequal. Use n from 1 up, since 0 would give an address that can't be told from a
    // null member.
    return reinterpret_cast<T*>(std::uintptr_t(0x1000) * n);
}
}  // namespace

TEST(PathTraceArgs, ConstantBlocksHaveTheKernelLayout)
{
    // The order follows the out[] indices of LayoutKernel, because both sides are compared with
    // expected by index. A new entry has to be added to the kernel, here and to expected at the
    // same place.
    const int host[] = {
        int(sizeof(IBLSetMatIdx)), int(offsetof(IBLSetMatIdx, m_ibl)), int(offsetof(IBLSetMatIdx, m_iblTransp)),
        int(sizeof(IcConsts)),     int(offsetof(IcConsts, m_radianceMax)), int(offsetof(IcConsts, m_onlyIndirect)),
        int(offsetof(IcConsts, m_padd1)),
        int(sizeof(Options)),      int(offsetof(Options, cb_pdfThreshold)), int(offsetof(Options, cbRadianceMax)),
        int(offsetof(Options, cOnlyIndirect)), int(offsetof(Options, m_padd)),
    };
    // Five 4-byte ints give 20, with the second at 4 and the fifth at 16. In the other two blocks
    // a 16-byte uint4 comes first, so the scalars sit at 16, 20, 24 and 28 and the size is 32.
    const int expected[] = {20, 4, 16, 32, 16, 20, 28, 32, 16, 20, 24, 28};
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(host[i], expected[i]) << i;

    // The host comparison above needs no device, so its result is reported even when the assertion
    // below ends the test.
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
        // A single work item is enough: the kernel ignores its global id and writes all 12 results
        // itself.
        launcher.launch1D(1, 1);
    }
    int device_[12];
    out.read(device_, 12);
    cmx::finishDevice(device);
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(device_[i], expected[i]) << i;
}

// Equal layouts do not show that the launcher passes a block whole and in the right place, so here
// the values themselves go through a launch and come back.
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
    // Only one member differs from the default. The echo -1, 3, -1 then shows that its value did
    // not slip into a neighbour.
    ibl.m_ibl = 3;
    const IcConsts ic(uint4{1, 2, 3, 4}, 2.5f, 1);
    const Options options(uint4{9, 8, 7, 6}, 0.125f, 100.f, 0);

    cmx::Buffer<int> out(device, 10);
    {
        cmx::Launcher launcher(device, kernel);
        cmx::BufferInfo info(&out);
        launcher.setBuffers(&info, 1);
        // The blocks must be set in the order of the kernel's parameters after the buffer: a, b,
        // c.
        launcher.setConst(ibl);
        launcher.setConst(ic);
        launcher.setConst(options);
        launcher.launch1D(1, 1);
    }
    int echo[10];
    out.read(echo, 10);
    cmx::finishDevice(device);
    // Floats are compared as bits, matching as_int in the kernel. The 4 is the last component of
    // the IcConsts vector and the 9 the first of the Options vector, so both ends of a uint4 are
    // covered.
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
    // Kept to detect a reallocation, which the size alone would not show if the new memory had the
    // same size.
    const void* memory = buffer.m_ptr;

    // An equal and a smaller request: both must leave the size, the memory and the contents alone.
    for (u64 n : {u64(4), u64(2)})
    {
        ensureSize(&buffer, n);
        EXPECT_EQ(buffer.getSize(), 4u);
        EXPECT_EQ(buffer.m_ptr, memory);
        float2 back[4];
        buffer.read(back, 4);
        cmx::finishDevice(device);
        // The last element is the telling one: a buffer cut to 2 elements would have lost it.
        EXPECT_EQ(back[3].x, 7.f);
    }

    // Growth gives exactly the requested 9 elements, with no rounding up. Whether the old values
    // survive is not checked here, so don't rely on it.
    ensureSize(&buffer, 9);
    EXPECT_EQ(buffer.getSize(), 9u);
    EXPECT_TRUE(buffer.hasMemory());
}

// The numbers assume 8-byte pointers: RaySetArgs, for example, is four pointers and 32 bytes.
TEST(PathTraceArgs, HostRecordsHaveTheirLayout)
{
    struct Case
    {
        const char* what;
        std::size_t actual;
        std::size_t expected;
    };
    // Several offsets include padding. In LightSamplerRayArgs m_pointer3 ends at 72, but m_block
    // starts at 80, the next multiple of 16. In LightSamplerSceneArgs the 4-byte index at 24 is
    // followed by a pointer at 32. In BounceArgs m_bounce ends at 500 and m_randParam starts at
    // 512. Reordering members can therefore change a size as well as the offsets.
    const Case cases[] = {
        {"LightSamplerRayArgs size", sizeof(LightSamplerRayArgs), 96},
        {"LightSamplerRayArgs::m_value0", offsetof(LightSamplerRayArgs, m_value0), 8},
        {"LightSamplerRayArgs::m_pointer0", offsetof(LightSamplerRayArgs, m_pointer0), 24},
        {"LightSamplerRayArgs::m_charBuffer", offsetof(LightSamplerRayArgs, m_charBuffer), 32},
        {"LightSamplerRayArgs::m_hitNormals", offsetof(LightSamplerRayArgs, m_hitNormals), 48},
        {"LightSamplerRayArgs::m_pointer3", offsetof(LightSamplerRayArgs, m_pointer3), 64},
        {"LightSamplerRayArgs::m_block", offsetof(LightSamplerRayArgs, m_block), 80},
        {"LightSamplerSceneArgs size", sizeof(LightSamplerSceneArgs), 40},
        {"LightSamplerSceneArgs::m_sceneBuffer2", offsetof(LightSamplerSceneArgs, m_sceneBuffer2), 16},
        {"LightSamplerSceneArgs::m_envLightIdx", offsetof(LightSamplerSceneArgs, m_envLightIdx), 24},
        {"LightSamplerSceneArgs::m_worldPointer", offsetof(LightSamplerSceneArgs, m_worldPointer), 32},
        {"PrimaryRayArgs size", sizeof(PrimaryRayArgs), 64},
        {"PrimaryRayArgs::m_sampleCounters", offsetof(PrimaryRayArgs, m_sampleCounters), 16},
        {"PrimaryRayArgs::m_randParam", offsetof(PrimaryRayArgs, m_randParam), 32},
        {"PrimaryRayArgs::m_pointer1", offsetof(PrimaryRayArgs, m_pointer1), 56},
        {"PrimaryRayBuffers size", sizeof(PrimaryRayBuffers), 32},
        {"PrimaryRayBuffers::m_pointer", offsetof(PrimaryRayBuffers, m_pointer), 24},
        {"PrimaryRayFlags size", sizeof(PrimaryRayFlags), 16},
        {"PrimaryRayFlags::m_flag3", offsetof(PrimaryRayFlags, m_flag3), 12},
        {"RaySetArgs size", sizeof(RaySetArgs), 32},
        {"RaySetArgs::m_shadingData", offsetof(RaySetArgs, m_shadingData), 16},
        {"RaySetArgs::m_intBuffer", offsetof(RaySetArgs, m_intBuffer), 24},
        {"RayCastArgs size", sizeof(RayCastArgs), 48},
        {"RayCastArgs::m_optionBlock", offsetof(RayCastArgs, m_optionBlock), 16},
        {"RayCastArgs::m_value", offsetof(RayCastArgs, m_value), 32},
        {"RayCastArgs::m_optionBits", offsetof(RayCastArgs, m_optionBits), 36},
        {"RayCastArgs::m_workBuffer", offsetof(RayCastArgs, m_workBuffer), 40},
        {"BounceArgs size", sizeof(BounceArgs), 544},
        {"BounceArgs::m_bounce", offsetof(BounceArgs, m_bounce), 496},
        {"BounceArgs::m_randParam", offsetof(BounceArgs, m_randParam), 512},
        {"BounceArgs::m_uint2Buffer", offsetof(BounceArgs, m_uint2Buffer), 528},
        {"BounceArgs::m_hitNormals", offsetof(BounceArgs, m_hitNormals), 536},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.actual, c.expected) << c.what;
}

// Within a record, neighbouring pointers of one type get different fake numbers, so a constructor
// that mixes them up fails even though it compiles.
TEST(PathTraceArgs, ConstructorsStoreTheirArgumentsInOrder)
{
    const uint4 block{11, 12, 13, 14};

    // The first u64 needs more than 32 bits: if it were narrowed on the way, 2 would arrive.
    const LightSamplerRayArgs ray(fake<cmx::Device>(1), u64(0x100000002), u64(3), fake(4), fake<cmx::Buffer<char>>(5),
                                  fake(6), fake<cmx::Buffer<HitNormal>>(7), fake(8), block);
    EXPECT_EQ(ray.m_device, fake<cmx::Device>(1));
    EXPECT_EQ(ray.m_value0, u64(0x100000002));
    EXPECT_EQ(ray.m_value1, u64(3));
    EXPECT_EQ(ray.m_pointer0, fake(4));
    EXPECT_EQ(ray.m_charBuffer, fake<cmx::Buffer<char>>(5));
    EXPECT_EQ(ray.m_pointer1, fake(6));
    EXPECT_EQ(ray.m_hitNormals, fake<cmx::Buffer<HitNormal>>(7));
    EXPECT_EQ(ray.m_pointer2, fake(8));
    // Not a constructor argument: the record has to start with it null.
    EXPECT_EQ(ray.m_pointer3, nullptr);
    EXPECT_EQ(std::memcmp(&ray.m_block, &block, 16), 0);

    // The index is -1 to show that a negative value is kept.
    const LightSamplerSceneArgs scene(fake<cmx::Buffer<char>>(1), fake<cmx::Buffer<char>>(2),
                                      fake<cmx::Buffer<char>>(3), -1, fake(4));
    EXPECT_EQ(scene.m_sceneBuffer0, fake<cmx::Buffer<char>>(1));
    EXPECT_EQ(scene.m_sceneBuffer1, fake<cmx::Buffer<char>>(2));
    EXPECT_EQ(scene.m_sceneBuffer2, fake<cmx::Buffer<char>>(3));
    EXPECT_EQ(scene.m_envLightIdx, -1);
    EXPECT_EQ(scene.m_worldPointer, fake(4));

    const PrimaryRayArgs primary(fake<cmx::Buffer<uint2>>(1), fake(2), fake<cmx::Buffer<unsigned int>>(3),
                                 fake<cmx::Buffer<unsigned int>>(4), block, fake(5), fake(6));
    EXPECT_EQ(primary.m_uint2Buffer, fake<cmx::Buffer<uint2>>(1));
    EXPECT_EQ(primary.m_worldPointer, fake(2));
    EXPECT_EQ(primary.m_sampleCounters, fake<cmx::Buffer<unsigned int>>(3));
    EXPECT_EQ(primary.m_uintBuffer, fake<cmx::Buffer<unsigned int>>(4));
    EXPECT_EQ(std::memcmp(&primary.m_randParam, &block, 16), 0);
    EXPECT_EQ(primary.m_pointer0, fake(5));
    EXPECT_EQ(primary.m_pointer1, fake(6));

    const PrimaryRayBuffers first(fake<cmx::Buffer<char>>(1), fake<cmx::Buffer<char>>(2), fake<cmx::Buffer<char>>(3),
                                  fake(4));
    EXPECT_EQ(first.m_rayData, fake<cmx::Buffer<char>>(1));
    EXPECT_EQ(first.m_shadingData, fake<cmx::Buffer<char>>(2));
    EXPECT_EQ(first.m_pathData, fake<cmx::Buffer<char>>(3));
    EXPECT_EQ(first.m_pointer, fake(4));

    const RaySetArgs set(fake<cmx::Buffer<char>>(1), fake(2), fake<cmx::Buffer<char>>(3), fake<cmx::Buffer<int>>(4));
    EXPECT_EQ(set.m_rayData, fake<cmx::Buffer<char>>(1));
    EXPECT_EQ(set.m_pointer, fake(2));
    EXPECT_EQ(set.m_shadingData, fake<cmx::Buffer<char>>(3));
    EXPECT_EQ(set.m_intBuffer, fake<cmx::Buffer<int>>(4));

    // The fourth argument is an int that carries the bits of a float, so the caller converts with
    // floatBits and not with a cast, which would turn 0.5f into 0.
    const RayCastArgs cast(2, block, 1, floatBits(0.5f), fake<cmx::Buffer<float>>(5));
    EXPECT_EQ(cast.m_bounce, 2);
    EXPECT_EQ(std::memcmp(&cast.m_optionBlock, &block, 16), 0);
    EXPECT_EQ(cast.m_value, 1);
    EXPECT_EQ(cast.m_optionBits, floatBits(0.5f));
    EXPECT_EQ(cast.m_workBuffer, fake<cmx::Buffer<float>>(5));

    const PrimaryRayFlags flags;
    EXPECT_EQ(flags.m_flag3, 0);
}

TEST(PathTraceArgs, BounceArgsHoldsItsOwnCopyOfTheRenderOptions)
{
    // The record is followed by other bytes, which must not reach the copy.
    std::vector<unsigned char> options(BounceArgs::RENDER_OPTIONS_SIZE + 32, 0xEE);
    // The step of 7 makes the byte pattern repeat only after 256 bytes: it runs 1, 8, 15 and wraps
    // from 253 at index 36 to 4 at index 37. A copy shifted by a few bytes would not match.
    for (std::size_t i = 0; i < BounceArgs::RENDER_OPTIONS_SIZE; ++i)
        options[i] = static_cast<unsigned char>(i * 7 + 1);
    // Taken before the source is overwritten, and without the 32 trailing bytes.
    const std::vector<unsigned char> original(options.begin(), options.begin() + BounceArgs::RENDER_OPTIONS_SIZE);

    const uint4 randParam{5, 6, 7, 8};
    const BounceArgs bounce(options.data(), 3, randParam, fake<cmx::Buffer<uint2>>(1), fake<cmx::Buffer<HitNormal>>(2));
    // Clears the source after construction. A record that kept only a pointer to it would now read
    // zeros and fail the comparison below.
    std::fill(options.begin(), options.end(), 0);

    EXPECT_EQ(std::memcmp(bounce.m_renderOptions, original.data(), original.size()), 0);
    EXPECT_EQ(bounce.m_bounce, 3);
    EXPECT_EQ(std::memcmp(&bounce.m_randParam, &randParam, 16), 0);
    EXPECT_EQ(bounce.m_uint2Buffer, fake<cmx::Buffer<uint2>>(1));
    EXPECT_EQ(bounce.m_hitNormals, fake<cmx::Buffer<HitNormal>>(2));
}
