// The BC3 decoder of the texture text on the OpenCL device against its host build: every texel of random and
// hand-made blocks decodes to the same packed value on both sides.
#include <orvellcommon/io/imageio/BcCodec.h>

#include "ClTestEnvironment.h"

#include <cmx/Buffer.h>
#include <cmx/BuiltinKernels.h>
#include <cmx/KernelRegistry.h>
#include <cmx/Launcher.h>

#include <gtest/gtest.h>

#include <vector>

using namespace Orvell;

namespace
{
const char* const kTestKernels = R"CL(
__kernel void bcFetch(__global const uchar* blocks, int width, int height, __global uint* out)
{
    int gIdx = get_global_id(0);
    if (gIdx >= width * height)
        return;
    out[gIdx] = TextureBc_fetchTexel(blocks, make_int2(width, height), gIdx % width, gIdx / width);
}
)CL";

cmx::Kernel* getTestKernel(const char* name)
{
    static const char* sources[3] = {getClKernelText("Math.cl"), getClKernelText("Texture.cl"), kTestKernels};
    return cmxtest::buildKernel(name, baseCompileOptions, sources, 3);
}
}  // namespace

TEST(BcKernel, DeviceDecodesEveryTexelAsTheHost)
{
    ASSERT_NE(getClKernelText("Texture.cl"), nullptr);
    cmx::Device* device = cmxtest::clDevice();
    ASSERT_NE(device, nullptr);
    cmx::Kernel* kernel = getTestKernel("bcFetch");
    ASSERT_NE(kernel, nullptr) << "Texture.cl does not build on the device";

    // 32 x 16 texels: 32 blocks of random bytes, then blocks that reach each mode on purpose.
    const int width = 32, height = 16, numBlocks = (width / 4) * (height / 4);
    std::vector<u8> blocks(16 * numBlocks);
    u32 state = 12345u;
    for (u8& b : blocks)
    {
        state = state * 1664525u + 1013904223u;
        b = static_cast<u8>(state >> 24);
    }
    const u8 red[16] = {255, 0, 0x92, 0x24, 0x49, 0x92, 0x24, 0x49, 0x00, 0xF8, 0x00, 0x00, 0xE4, 0xE4, 0xE4, 0xE4};
    const u8 equal[16] = {0, 255, 0x88, 0xC6, 0xFA, 0x88, 0xC6, 0xFA, 0x34, 0x12, 0x34, 0x12, 0xE4, 0xE4, 0xE4, 0xE4};
    const u8 lower[16] = {9, 9, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x10, 0xFF, 0xFF, 0x1B, 0x1B, 0x1B, 0x1B};
    std::copy(red, red + 16, blocks.begin());
    std::copy(equal, equal + 16, blocks.begin() + 16);
    std::copy(lower, lower + 16, blocks.begin() + 32);

    cmx::Buffer<u8> in(device, blocks.size());
    in.write(blocks.data(), blocks.size());
    cmx::Buffer<u32> out(device, width * height);
    {
        cmx::Launcher launcher(device, kernel);
        cmx::BufferInfo infos[] = {cmx::BufferInfo(&in, true)};
        launcher.setBuffers(infos, 1);
        launcher.setConst(width);
        launcher.setConst(height);
        cmx::BufferInfo outInfo[] = {cmx::BufferInfo(&out)};
        launcher.setBuffers(outInfo, 1);
        launcher.launch1D(width * height, 64);
    }
    std::vector<u32> decoded(width * height);
    out.read(decoded.data(), decoded.size());
    cmx::finishDevice(device);

    const int2 size = make_int2(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            ASSERT_EQ(decoded[y * width + x], fetchBcTexel(blocks.data(), size, x, y)) << x << ", " << y;
    // The red block's code 2 texel: field 20 widened to 165, alpha code 2 of 255 .. 0 is 218.
    EXPECT_EQ(decoded[2], 165u | (218u << 24));
}
