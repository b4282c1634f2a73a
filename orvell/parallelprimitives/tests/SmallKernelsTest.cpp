// The small programs that come with the sorts: element-wise fills and copies, and the local
// bitonic sort, built from the registry's lists and run on the OpenCL device.
#include "ClTestEnvironment.h"

#include <cmx/Buffer.h>
#include <cmx/BuiltinKernels.h>
#include <cmx/KernelRegistry.h>
#include <cmx/Launcher.h>
#include <orvellcommon/math/Math.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

using namespace Orvell;

TEST(SmallKernels, FillsAndCopiesStopAtTheCount)
{
    cmx::Device* device = cmxtest::clDevice();
    ASSERT_NE(device, nullptr);
    cmx::Kernel* fill = device->getKernel("Orvell/ClKernels/PrimsKernels", "FillU32Kernel", baseCompileOptions,
                                          clprograms::PrimsKernels, clprograms::PrimsKernelsCount, nullptr, 0, true);
    cmx::Kernel* copy = device->getKernel("Orvell/ClKernels/PrimsKernels", "CopyF4Kernel", baseCompileOptions,
                                          clprograms::PrimsKernels, clprograms::PrimsKernelsCount, nullptr, 0, true);
    ASSERT_NE(fill, nullptr);
    ASSERT_NE(copy, nullptr);

    std::vector<u32> zeros(100, 0);
    cmx::Buffer<u32> u(device, 100);
    u.write(zeros.data(), 100);
    {
        cmx::Launcher launcher(device, fill);
        cmx::BufferInfo info(&u);
        launcher.setBuffers(&info, 1);
        // The fill value comes before the count, matching the kernel's argument order.
        launcher.setConst(u32(7));
        launcher.setConst(int(70));
        // The launch covers all 100 elements although the count is 70, so items 70 to 99 run and
        // must write nothing.
        launcher.launch1D(100, 64);
    }
    std::vector<u32> filled(100);
    u.read(filled.data(), 100);
    cmx::finishDevice(device);
    EXPECT_EQ(std::count(filled.begin(), filled.begin() + 70, 7u), 70);
    EXPECT_EQ(std::count(filled.begin() + 70, filled.end(), 0u), 30);

    std::vector<float4> src(10), dst(10, float4(0.f));
    for (int i = 0; i < 10; ++i)
        src[i] = float4(float(i), 1.f, 2.f, 3.f);
    cmx::Buffer<float4> a(device, 10), b(device, 10);
    a.write(src.data(), 10);
    b.write(dst.data(), 10);
    {
        cmx::Launcher launcher(device, copy);
        // The destination is bound first, then the source.
        cmx::BufferInfo infos[] = {cmx::BufferInfo(&b), cmx::BufferInfo(&a, true)};
        launcher.setBuffers(infos, 2);
        // One less than the ten elements launched. Source element 9 has x = 9, so a zero there
        // afterwards shows that the copy stopped at the count.
        launcher.setConst(int(9));
        launcher.launch1D(10, 64);
    }
    b.read(dst.data(), 10);
    cmx::finishDevice(device);
    EXPECT_EQ(dst[8].x, 8.f);
    EXPECT_EQ(dst[8].w, 3.f);
    EXPECT_EQ(dst[9].x, 0.f);
}

TEST(SmallKernels, BitonicSortOrdersEachBatch)
{
    cmx::Device* device = cmxtest::clDevice();
    ASSERT_NE(device, nullptr);
    cmx::Kernel* kernel =
        device->getKernel("Orvell/ClKernels/LocalSortKernels", "bitonicSortLocal", baseCompileOptions,
                          clprograms::LocalSortKernels, clprograms::LocalSortKernelsCount, nullptr, 0, true);
    ASSERT_NE(kernel, nullptr);

    // The kernel orders runs of 2048 keys independently; two runs show that neither spills into
    // the other.
    const size_t batch = 2048;
    const size_t n = 2 * batch;
    std::mt19937 rng(4);
    std::vector<u32> keys(n), values(n);
    for (size_t i = 0; i < n; ++i)
    {
        keys[i] = static_cast<u32>(rng() % 5000);
        // Deriving the value from the key, not from its position, lets the pairing be checked
        // without assuming how equal keys are ordered. With 4096 draws from 5000 values,
        // duplicates are to be expected.
        values[i] = keys[i] ^ 0x5A5A5A5Au;  // travels with its key
    }
    cmx::Buffer<u32> srcKey(device, n), srcVal(device, n), dstKey(device, n), dstVal(device, n);
    srcKey.write(keys.data(), n);
    srcVal.write(values.data(), n);

    // 1 asks for ascending order and 0 for descending. Both runs read the same source buffers and
    // overwrite the same outputs.
    for (u32 sortDir : {1u, 0u})
    {
        {
            cmx::Launcher launcher(device, kernel);
            cmx::BufferInfo infos[] = {cmx::BufferInfo(&dstKey), cmx::BufferInfo(&dstVal),
                                       cmx::BufferInfo(&srcKey, true), cmx::BufferInfo(&srcVal, true)};
            launcher.setBuffers(infos, 4);
            launcher.setConst(sortDir);
            // Two groups of 256 items, one per batch, so each item accounts for 2048 / 256 = 8
            // pairs.
            launcher.launch1D(2 * 256, 256);
        }
        std::vector<u32> outKey(n), outVal(n);
        dstKey.read(outKey.data(), n);
        dstVal.read(outVal.data(), n);
        cmx::finishDevice(device);
        for (size_t b = 0; b < 2; ++b)
        {
            // Each batch is sorted on its own; sorting all 4096 keys together would give a
            // different expectation.
            std::vector<u32> expected(keys.begin() + b * batch, keys.begin() + (b + 1) * batch);
            std::sort(expected.begin(), expected.end());
            if (sortDir == 0)
                std::reverse(expected.begin(), expected.end());
            EXPECT_TRUE(std::equal(expected.begin(), expected.end(), outKey.begin() + b * batch)) << sortDir;
        }
        // Applying the same XOR to the sorted key must give its value, which fails if a key moved
        // without its partner.
        for (size_t i = 0; i < n; ++i)
            ASSERT_EQ(outVal[i], outKey[i] ^ 0x5A5A5A5Au);
    }
}
