/*
 * Exercises buffers on an OpenCL device and on the host device: transfers, mapping, clearing,
 * resizing, range checks and memory accounting. The parameterized tests run on the two devices
 * shared by the test program, so they compare counters with values taken beforehand. Tests that
 * lower a device's limits create a device of their own, whose counters start at zero. Buffers have
 * to be gone before such a device is deleted, hence the inner scopes.
 */
#include "ClTestEnvironment.h"

#include <cmx/Buffer.h>

#include <cstring>
#include <numeric>
#include <vector>

using namespace cmx;

namespace
{
struct Hit // a 12-byte record
{
    int a, b, c;
};
struct HitNormal // an 80-byte record
{
    float v[20];
};

using cmxtest::DevicePtr;

class BufferOnDevice : public ::testing::TestWithParam<int>
{
protected:
    // The parameter is a device type, not a device, because the devices exist only once the test
    // environment has been set up.
    Device* device() const { return GetParam() == TYPE_CL ? cmxtest::clDevice() : cmxtest::hostDevice(); }
};

// Returns n consecutive values from first on; iota(40, 60) is 60 to 99.
std::vector<int> iota(size_t n, int first = 0)
{
    std::vector<int> v(n);
    std::iota(v.begin(), v.end(), first);
    return v;
}
} // namespace

TEST_P(BufferOnDevice, WriteReadMapAndCopy)
{
    Buffer<int> a(device(), 100, BUFFER, MEMTAG_GEOMETRY);
    ASSERT_TRUE(a.hasMemory());
    std::vector<int> data = iota(100);
    a.write(data.data(), 100);
    // The -1 filling differs from the data, so an element that read leaves untouched shows up.
    std::vector<int> back(40, -1);
    a.read(back.data(), 40, 60);
    EXPECT_EQ(back, iota(40, 60));

    int* mapped = a.map();
    ASSERT_NE(mapped, nullptr);
    EXPECT_EQ(mapped[99], 99);
    mapped[0] = 1234;
    // A change made through the mapping is only sure to be visible to later commands after the
    // unmap, so this comes before the read.
    a.unmap(mapped);
    a.read(back.data(), 1, 0);
    EXPECT_EQ(back[0], 1234);

    // 20 + 100 = 120, so the copy ends exactly at the end of b: element 20 comes from a[0],
    // changed through the mapping, and element 119 from a[99].
    Buffer<int> b(device(), 120);
    b.write(a, 100, 20); // the first 100 elements of a into b from 20 on
    finishDevice(device());
    std::vector<int> all(120);
    b.read(all.data(), 120);
    EXPECT_EQ(all[20], 1234);
    EXPECT_EQ(all[119], 99);
}

TEST_P(BufferOnDevice, ClearAndFill)
{
    for (uint64_t n : {3u, 4u}) // 36 bytes clear byte-wise, 48 bytes in 16-byte steps
    {
        Buffer<Hit> hits(device(), n);
        std::vector<Hit> data(n, Hit{1, 2, 3});
        hits.write(data.data(), n);
        hits.clear();
        finishDevice(device());
        // Filled with nines so that a read that transfers nothing cannot pass for a cleared
        // buffer.
        std::vector<Hit> back(n, Hit{9, 9, 9});
        hits.read(back.data(), n);
        for (const Hit& h : back)
            EXPECT_TRUE(h.a == 0 && h.b == 0 && h.c == 0) << n;
    }
    struct Case
    {
        const char* pattern;
        int size;
    } cases[] = {{"\x5a", 1}, {"\x01\x02\x03\x04", 4}, {"\x0a\x0b", 2}};
    for (const Case& c : cases)
    {
        Buffer<unsigned char> bytes(device(), 64);
        bytes.fill(c.pattern, c.size);
        finishDevice(device());
        unsigned char back[64];
        bytes.read(back, 64);
        // The pattern restarts after c.size bytes: with size 4, byte 6 must equal pattern[2].
        for (int i = 0; i < 64; i++)
            ASSERT_EQ(back[i], (unsigned char)c.pattern[i % c.size]) << c.size << " " << i;
    }
    // 10 bytes are no multiple of 4 (remainder 2), so the fill is refused rather than cut short.
    Buffer<unsigned char> odd(device(), 10);
    EXPECT_OV_ERROR(odd.fill("abcd", 4), 4);
}

TEST_P(BufferOnDevice, ResizeGrowsAndKeepsDataWhenAsked)
{
    Buffer<int> empty(device(), 0, BUFFER, MEMTAG_SYSTEM);
    EXPECT_FALSE(empty.m_allocated);
    EXPECT_EQ(empty.m_ptr, nullptr);
    // Taken while the empty buffer exists, which holds no memory; growing it to 10 ints then adds
    // 40 bytes.
    int64_t before = device()->getMemTagUsage(MEMTAG_SYSTEM);
    empty.resize(10, false);
    EXPECT_TRUE(empty.m_allocated);
    EXPECT_EQ(device()->getMemTagUsage(MEMTAG_SYSTEM), before + 40);

    Buffer<int> a(device(), 8, BUFFER, MEMTAG_SYSTEM);
    // The temporary vector dies at the end of this statement, so write must be done with the host
    // data when it returns.
    a.write(iota(8).data(), 8);
    a.resize(4, true); // never shrinks
    EXPECT_EQ(a.getSize(), 8u);
    a.resize(20, true);
    EXPECT_EQ(a.getSize(), 20u);
    std::vector<int> back(8);
    a.read(back.data(), 8);
    EXPECT_EQ(back, iota(8));
    // 20 ints are 80 bytes. The 32 bytes of the old block must have been given back, or the tag
    // would show 112 for this buffer.
    EXPECT_EQ(device()->getMemTagUsage(MEMTAG_SYSTEM), before + 40 + 80);
    a.resize(30, false);
    EXPECT_EQ(a.getSize(), 30u);
    EXPECT_EQ(device()->getMemTagUsage(MEMTAG_SYSTEM), before + 40 + 120);
}

TEST_P(BufferOnDevice, EveryTransferIsRangeChecked)
{
    Buffer<int> a(device(), 10);
    Buffer<int> small(device(), 4);
    std::vector<int> host(16, 0);
    // A count of zero is accepted before any range check, even with offset 1000 in a buffer of 10,
    // and below even without a device.
    a.write(host.data(), 0, 1000); // nothing to do
    Buffer<int> unbound;
    unbound.write(host.data(), 0);
    EXPECT_OV_ERROR(a.write(host.data(), 10, 1), 2);
    // 1 + (2^64 - 1) wraps to 0, so a check that merely compared the sum with the size would let
    // this through.
    EXPECT_OV_ERROR(a.write(host.data(), 1, ~uint64_t(0)), 2); // offset wrap-around
    EXPECT_OV_ERROR(a.read(host.data(), 11, 0), 2);
    EXPECT_OV_ERROR(a.read(host.data(), 2, 9), 2);
    EXPECT_OV_ERROR(a.read(host.data(), ~uint64_t(0), 2), 2);
    EXPECT_OV_ERROR(small.write(a, 5, 0), 2);  // longer than the destination
    EXPECT_OV_ERROR(a.write(small, 4, 7), 2);  // past the destination's end
    EXPECT_OV_ERROR(a.write(small, 5, 0), 2);  // longer than the source
    EXPECT_OV_ERROR(a.map(11), 2);
    EXPECT_OV_ERROR(a.allocate(device(), 4), 14); // bound once
    // A buffer never bound to a device cannot be resized or asked for its type; the two calls fail
    // with different codes.
    Buffer<int> none;
    EXPECT_OV_ERROR(none.resize(4, false), 14);
    EXPECT_OV_ERROR(none.getType(), 4);
}

TEST_P(BufferOnDevice, TagAccountingAnd64BitDeltas)
{
    const int64_t before = device()->getMemTagUsage(MEMTAG_OTHERS);
    const uint64_t used = device()->getUsedMemory();
    {
        Buffer<HitNormal> normals(device(), 100, BUFFER, MEMTAG_OTHERS);
        EXPECT_EQ(device()->getMemTagUsage(MEMTAG_OTHERS), before + 8000);
        // Used memory grows only on the OpenCL device, while the tag counter above grows on both.
        EXPECT_EQ(device()->getUsedMemory(), used + (GetParam() == TYPE_CL ? 8000u : 0u));
        const int64_t big = int64_t(5) << 30; // beyond 32 bits
        normals.setMemTag(MEMTAG_OTHERS, big);
        EXPECT_EQ(device()->getMemTagUsage(MEMTAG_OTHERS), before + 8000 + big);
        // The extra amount is taken back by hand, because the destructor returns only the buffer's
        // own 8000 bytes and the device is shared with other tests.
        normals.setMemTag(MEMTAG_OTHERS, -big);
    }
    EXPECT_EQ(device()->getMemTagUsage(MEMTAG_OTHERS), before);
    EXPECT_EQ(device()->getUsedMemory(), used);
}

TEST_P(BufferOnDevice, AnOutOfRangeTagLeavesNothingBehind)
{
    const uint64_t used = device()->getUsedMemory();
    {
        Buffer<int> refused;
        // MEMTAG_MAX is itself out of range. The refused call must leave the buffer unbound to
        // memory and the device's count unchanged.
        EXPECT_OV_ERROR(refused.allocate(device(), 16, BUFFER, MEMTAG_MAX), 4);
        EXPECT_EQ(refused.m_ptr, nullptr);
        EXPECT_FALSE(refused.m_allocated);
        EXPECT_EQ(device()->getUsedMemory(), used);

        Buffer<int> kept(device(), 4, BUFFER, MEMTAG_OTHERS);
        // The old tag has to survive the refusal, since the destructor gives the bytes back under
        // the stored tag.
        EXPECT_OV_ERROR(kept.setMemTag(-1, 0), 4);
        EXPECT_EQ(kept.m_memTag, int(MEMTAG_OTHERS));
    } // the destructors give back what was counted, without failing
    EXPECT_EQ(device()->getUsedMemory(), used);
}

INSTANTIATE_TEST_SUITE_P(Devices, BufferOnDevice, ::testing::Values(int(TYPE_CL), int(TYPE_HOST)),
                         [](const ::testing::TestParamInfo<int>& info) {
                             // The text becomes the suffix of the test name, where only letters,
                             // digits and underscores are allowed.
                             return info.param == TYPE_CL ? std::string("OpenCL") : std::string("Host");
                         });

TEST(BufferCL, RefusedAllocationChangesNoCounter)
{
    DeviceConfig config;
    DevicePtr device(createDevice(TYPE_CL, &config));
    auto* cl = static_cast<DeviceCL*>(device.get());
    cl->lowerMaxAllocSize(4096);
    const uint64_t total = cl->m_totalMemory;
    {
        // One byte over the limit. The refusal does not throw, so callers have to look at the
        // pointer or the size.
        Buffer<char> tooBig(device.get(), 4097, BUFFER, MEMTAG_TEXTURE);
        EXPECT_EQ(tooBig.m_ptr, nullptr);
        EXPECT_EQ(tooBig.getSize(), 0u);
        EXPECT_FALSE(tooBig.m_allocated);
        EXPECT_EQ(device->getUsedMemory(), 0u);
        EXPECT_EQ(device->getMemTagUsage(MEMTAG_TEXTURE), 0);

        // Exactly the largest allocation: served over a host block.
        Buffer<char> exact(device.get(), 4096, BUFFER, MEMTAG_TEXTURE);
        ASSERT_NE(exact.m_ptr, nullptr);
        EXPECT_NE(exact.m_hostPtr, nullptr);
        EXPECT_EQ(device->getUsedMemory(), 4096u);
        // A peak of exactly 4096 also shows that the refused request for 4097 bytes was not
        // counted.
        EXPECT_EQ(device->getPeakMemory(), 4096u);
        EXPECT_EQ(device->getMemTagUsage(MEMTAG_TEXTURE), 4096);
    }
    EXPECT_EQ(device->getUsedMemory(), 0u);
    EXPECT_EQ(device->getMemTagUsage(MEMTAG_TEXTURE), 0);

    // Less than 256 MiB of the total would stay free.
    cl->lowerMaxAllocSize(~uint64_t(0));
    cl->m_totalMemory = (256u << 20) + 1000;
    // 1001 bytes would leave one byte less than 256 MiB free; the 1000 bytes below leave exactly
    // that and are granted.
    Buffer<char> near(device.get(), 1001);
    EXPECT_EQ(near.m_ptr, nullptr);
    Buffer<char> fits(device.get(), 1000);
    EXPECT_NE(fits.m_ptr, nullptr);
    cl->m_totalMemory = total;
}

TEST(BufferCL, RefusedResizeKeepsTheData)
{
    DeviceConfig config;
    DevicePtr device(createDevice(TYPE_CL, &config));
    auto* cl = static_cast<DeviceCL*>(device.get());
    // The limit lies between the two sizes used: 16 ints take 64 bytes, 1000 ints take 4000.
    cl->lowerMaxAllocSize(1024);
    {
        Buffer<int> a(device.get(), 16, BUFFER, MEMTAG_BVH);
        a.write(iota(16).data(), 16);
        a.resize(1000, true); // 4000 bytes: refused
        EXPECT_EQ(a.getSize(), 16u);
        std::vector<int> back(16);
        a.read(back.data(), 16);
        EXPECT_EQ(back, iota(16));
        // The 64 bytes of the old block stay counted, and the refused 4000 leave no trace.
        EXPECT_EQ(device->getMemTagUsage(MEMTAG_BVH), 64);
        EXPECT_EQ(device->getUsedMemory(), 64u);
        // Here the old contents are lost although the new size is refused, so a caller must check
        // the size before using the buffer.
        a.resize(1000, false); // without copy the buffer is left empty
        EXPECT_EQ(a.getSize(), 0u);
        EXPECT_EQ(device->getMemTagUsage(MEMTAG_BVH), 0);
    }
    EXPECT_EQ(device->getUsedMemory(), 0u);
}

TEST(BufferCL, CopiesBetweenDeviceKinds)
{
    Buffer<int> onHost(cmxtest::hostDevice(), 8);
    Buffer<int> onCl(cmxtest::clDevice(), 8);
    // Starts at 5, giving 5 to 12, so zeroed memory or plain indices cannot pass for the copied
    // data.
    onHost.write(iota(8, 5).data(), 8);
    onCl.write(onHost, 8, 0);
    std::vector<int> back(8);
    onCl.read(back.data(), 8);
    EXPECT_EQ(back, iota(8, 5));
    EXPECT_OV_ERROR(onHost.write(onCl, 8, 0), 15); // OpenCL into host memory is not supported
}
