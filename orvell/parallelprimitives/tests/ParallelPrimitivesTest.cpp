/*
 * Compares the radix sorts and the exclusive scan with results worked out on the host by a
 * standard sort, the host radix sort or a running sum. The fixture gives each test a new
 * ParallelPrimitives and the OpenCL device, and restores the device's CPU flag afterwards. Data is
 * uploaded to a buffer, processed, and read back, with finishDevice before results on the OpenCL
 * device are examined, because the kernels are only queued. Sizes are chosen around the
 * 256-element block, and further tests cover refused arguments, the scan's block limit and the
 * host path.
 */
#include "ClTestEnvironment.h"

#include <orvell/parallelprimitives/ParallelPrimitives.h>
#include <orvellcommon/base/Log.h>
#include <orvellcommon/sort/RadixSort.h>
#include <orvellcommon/tests/TestHelpers.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

using namespace Orvell;
using OrvellTest::randomKeys;

namespace
{
// Runs the device kernels on the OpenCL device (on a machine without a GPU, the CPU device standing in for one).
class ParallelPrimitivesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_device = cmxtest::clDevice();
        ASSERT_NE(m_device, nullptr);
        m_wasCpu = m_device->m_isCpuDevice;
        // A device flagged as CPU would be sorted on the host and the kernels would never run. A
        // fatal failure here also stops the test body from running.
        ASSERT_EQ(m_wasCpu, 0);
        m_prims = new ParallelPrimitives();
    }
    void TearDown() override
    {
        delete m_prims;
        // One test sets this flag to 1 on the device, so it is put back for whoever uses the
        // device next.
        m_device->m_isCpuDevice = m_wasCpu;
    }

    cmx::Device* m_device = nullptr;
    int m_wasCpu = 0;
    ParallelPrimitives* m_prims = nullptr;
};

// Sorts a copy of the keys in a buffer sized exactly to them, leaving the caller's vector as the
// reference input.
std::vector<u32> deviceSort32(cmx::Device* device, ParallelPrimitives* prims, const std::vector<u32>& keys,
                              int sortBits)
{
    cmx::Buffer<u32> buffer(device, keys.size());
    buffer.write(keys.data(), keys.size());
    cmx::finishDevice(device);
    prims->sort32(device, &buffer, static_cast<int>(keys.size()), sortBits);
    cmx::finishDevice(device);
    std::vector<u32> out(keys.size());
    buffer.read(out.data(), out.size());
    cmx::finishDevice(device);
    return out;
}

// Stable order by the lowest sortBits bits.
std::vector<u32> hostSortOnBits(std::vector<u32> keys, int sortBits)
{
    // Shifting a 32-bit value by 32 is undefined, so the full mask is a separate case. For
    // sortBits = 12 the mask is 0xFFF; for 0 it is 0, all keys compare equal and the stable sort
    // keeps the input order.
    const u32 mask = sortBits >= 32 ? 0xFFFFFFFFu : ((1u << sortBits) - 1);
    std::stable_sort(keys.begin(), keys.end(), [mask](u32 a, u32 b) { return (a & mask) < (b & mask); });
    return keys;
}
}  // namespace

TEST_F(ParallelPrimitivesTest, Sort32MatchesTheHostSort)
{
    // From fewer blocks than work groups to several blocks per group with a partial last group.
    const size_t sizes[] = {256, 512, 256 * 7, 256 * 300, 256 * 2049 + 256 * 3};
    for (size_t n : sizes)
    {
        for (u32 range : {0u, 5u})
        {
            const std::vector<u32> keys = randomKeys(n, range, static_cast<u32>(n));
            std::vector<u32> expected = keys;
            radixSort32(expected.data(), static_cast<int>(n));
            EXPECT_EQ(deviceSort32(m_device, m_prims, keys, 32), expected) << "n " << n << " range " << range;
        }
    }
}

TEST_F(ParallelPrimitivesTest, Sort32OnFewerBitsIsStableAndCopiesBack)
{
    const std::vector<u32> keys = randomKeys(256 * 40, 0, 11);
    // At 4 bits a pass, the nonzero widths take 1, 3, 5 and 7 passes. After an odd number of
    // passes, a sort that swaps keys and temporary each time ends in the temporary and has to copy
    // back. Width 0 must leave the keys as they were.
    for (int sortBits : {0, 4, 12, 20, 28})
        EXPECT_EQ(deviceSort32(m_device, m_prims, keys, sortBits), hostSortOnBits(keys, sortBits)) << sortBits;
}

TEST_F(ParallelPrimitivesTest, Sort32RefusesBadArguments)
{
    cmx::Buffer<u32> buffer(m_device, 512);
    EXPECT_OV_ERROR(m_prims->sort32(m_device, &buffer, 300, 32), 4);   // not a multiple of 256
    EXPECT_OV_ERROR(m_prims->sort32(m_device, &buffer, 256, 6), 4);    // not a multiple of 4
    // 36 is a multiple of 4, so only the upper limit of 32 rejects it.
    EXPECT_OV_ERROR(m_prims->sort32(m_device, &buffer, 256, 36), 4);
    // 768 is 3 * 256 and passes the argument checks, so the 512-element buffer is what raises code
    // 2.
    EXPECT_OV_ERROR(m_prims->sort32(m_device, &buffer, 768, 32), 2);   // beyond the buffer
}

TEST_F(ParallelPrimitivesTest, SortKeyValue32IsStableForAnyCountAndWritesNothingPastIt)
{
    // None of these is a multiple of 256, so the last block is partial every time.
    const size_t sizes[] = {1, 63, 100, 255, 257, 1000, 256 * 300 + 17, 300001};
    const u32 sentinel = 0xABCD1234u;
    for (size_t n : sizes)
    {
        for (int sortBits : {32, 16})
        {
            const std::vector<u32> keys = randomKeys(n, 7, static_cast<u32>(n) + 1);
            std::vector<SortData> expected(n);
            // The value is the input position, which makes stability visible: equal keys must come
            // out with rising values.
            for (size_t i = 0; i < n; ++i)
                expected[i] = SortData{keys[i], static_cast<u32>(i)};
            const u32 mask = sortBits == 32 ? 0xFFFFFFFFu : 0xFFFFu;
            std::stable_sort(expected.begin(), expected.end(),
                             [mask](const SortData& a, const SortData& b) { return (a.m_key & mask) < (b.m_key & mask); });

            // Five sentinel pairs follow the data. For n = 255, padding the caller's buffer to 256
            // would overwrite the first of them.
            std::vector<uint2> pairs(n + 5, uint2{sentinel, sentinel});
            for (size_t i = 0; i < n; ++i)
                pairs[i] = uint2{keys[i], static_cast<u32>(i)};
            cmx::Buffer<uint2> buffer(m_device, pairs.size());
            buffer.write(pairs.data(), pairs.size());
            m_prims->sortKeyValue32(m_device, &buffer, static_cast<int>(n), sortBits);
            cmx::finishDevice(m_device);
            buffer.read(pairs.data(), pairs.size());
            cmx::finishDevice(m_device);

            for (size_t i = 0; i < n; ++i)
            {
                ASSERT_EQ(pairs[i].x, expected[i].m_key) << "n " << n << " bits " << sortBits << " at " << i;
                ASSERT_EQ(pairs[i].y, expected[i].m_value) << "n " << n << " bits " << sortBits << " at " << i;
            }
            for (size_t i = n; i < pairs.size(); ++i)
            {
                EXPECT_EQ(pairs[i].x, sentinel);
                EXPECT_EQ(pairs[i].y, sentinel);
            }
        }
    }
}

TEST_F(ParallelPrimitivesTest, ExclusiveScanMatchesTheHostSum)
{
    // 257 needs a second block and 65539 needs 257 blocks, so there are more block sums than one
    // block holds. The last size is the largest accepted, 8191 full blocks.
    const size_t sizes[] = {1, 100, 256, 257, 1000, 65536 + 3, 8191 * 256};
    for (size_t n : sizes)
    {
        const std::vector<u32> src = OrvellTest::randomNumbers(n, 0, static_cast<u32>(n));  // sums wrap
        std::vector<u32> expected(n);
        u32 sum = 0;
        for (size_t i = 0; i < n; ++i)
        {
            // Stored before adding, which makes the scan exclusive: 3, 5, 2 gives 0, 3, 8 and a
            // total of 10.
            expected[i] = sum;
            sum += src[i];
        }

        cmx::Buffer<u32> in(m_device, n);
        cmx::Buffer<u32> out(m_device, n);
        in.write(src.data(), n);
        u32 total = 0;
        m_prims->exclusiveScan(m_device, &out, &in, static_cast<int>(n), &total);
        cmx::finishDevice(m_device);
        std::vector<u32> result(n);
        out.read(result.data(), n);
        cmx::finishDevice(m_device);
        EXPECT_EQ(result, expected) << "n " << n;
        EXPECT_EQ(total, sum) << "n " << n;
    }
}

TEST_F(ParallelPrimitivesTest, ExclusiveScanBeyondItsLimitOnlyLogs)
{
    // One block more than the limit of 8191.
    const size_t n = 8192 * 256;
    std::vector<u32> ones(n, 1);
    cmx::Buffer<u32> in(m_device, n);
    cmx::Buffer<u32> out(m_device, n);
    in.write(ones.data(), n);
    // The output starts as ones because a scan of ones would begin 0, 1, 2, 3. Finding 1, 1, 1, 1
    // afterwards shows that the start was not written, just as 77 shows it for the total.
    out.write(ones.data(), n);
    u32 total = 77;
    m_prims->exclusiveScan(m_device, &out, &in, static_cast<int>(n), &total);
    cmx::finishDevice(m_device);
    EXPECT_EQ(total, 77u);
    std::vector<u32> result(4);
    out.read(result.data(), 4);
    cmx::finishDevice(m_device);
    EXPECT_EQ(result, (std::vector<u32>{1, 1, 1, 1}));
}

TEST_F(ParallelPrimitivesTest, HostDevicesSortOnTheHost)
{
    cmx::Device* host = cmxtest::hostDevice();
    const std::vector<u32> keys = randomKeys(1000, 0, 5);
    std::vector<u32> expected = keys;
    std::sort(expected.begin(), expected.end());

    cmx::Buffer<u32> buffer(host, keys.size());
    buffer.write(keys.data(), keys.size());
    m_prims->sort32(host, &buffer, 1000, 32);  // any n on the host
    std::vector<u32> out(keys.size());
    buffer.read(out.data(), out.size());
    EXPECT_EQ(out, expected);

    cmx::Buffer<uint2> pairs(host, 3);
    // The two pairs with key 5 must keep their order, giving values 1, 0, 2.
    const uint2 in[] = {{5, 0}, {1, 1}, {5, 2}};
    pairs.write(in, 3);
    m_prims->sortKeyValue32(host, &pairs, 3, 32);
    uint2 sorted[3];
    pairs.read(sorted, 3);
    EXPECT_EQ(sorted[0].x, 1u);
    EXPECT_EQ(sorted[1].y, 0u);
    EXPECT_EQ(sorted[2].y, 2u);

    // A width of 28 is valid for the kernels, but the host path accepts only 32.
    EXPECT_OV_ERROR(m_prims->sort32(host, &buffer, 1000, 28), 4);
    cmx::Buffer<u32> other(host, 10);
    // The scan has no host path, so a host device and a null device raise the same code.
    EXPECT_OV_ERROR(m_prims->exclusiveScan(host, &other, &buffer, 10), 5);
    EXPECT_OV_ERROR(m_prims->exclusiveScan(nullptr, &other, &buffer, 10), 5);

    // A CPU OpenCL device sorts on the host as well.
    m_device->m_isCpuDevice = 1;
    // 1000 is not a multiple of 256, so the kernel path would raise code 4; a sorted result means
    // the host path was taken.
    EXPECT_EQ(deviceSort32(m_device, m_prims, keys, 32), expected);
}
