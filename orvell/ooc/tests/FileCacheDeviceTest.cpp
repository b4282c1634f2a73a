// The device copy of the line cache on the OpenCL device: buffers after build, request
// collection, fault-flag resets, and passes that place lines and header words on the device.
#include <orvell/ooc/FileCacheDevice.h>
#include <orvell/ooc/FileCacheMem.h>

#include "ClTestEnvironment.h"
#include "OocTestHelpers.h"


#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace Orvell;

namespace
{
struct Fixture
{
    Fixture()
    {
        cache.init(64 * 512, "", 512);
        memory.assign(cache.getCacheSize(), 0);
        cache.setCacheData(memory.data());
        a = ooctest::patternBytes(4000, 1);
        b = ooctest::patternBytes(1500, 2);
        cache.store(0, "", a.data(), a.size());
        cache.store(1, "", b.data(), b.size());
    }
    // Writes page requests and the counter as the kernels would.
    void postRequests(FileCacheDevice& mirror, const std::vector<int2>& requests, u32 counter)
    {
        if (!requests.empty())
            mirror.getRequests()->write(requests.data(), requests.size());
        mirror.getRequestCounter()->write(&counter, 1);
        cmx::finishDevice(device);
    }
    std::vector<u8> deviceBytes(cmx::Buffer<u8>* buffer)
    {
        std::vector<u8> out(buffer->getSize());
        buffer->read(out.data(), out.size());
        cmx::finishDevice(device);
        return out;
    }

    cmx::Device* device = cmxtest::clDevice();
    FileCacheMem cache;
    std::vector<u8> memory;
    std::vector<u8> a, b;
};
}  // namespace

TEST(FileCacheDevice, CollectRequestsSortsAndRemovesDuplicates)
{
    FileCacheDevice::RequestScratch scratch;
    std::vector<int2> same(20, int2{3, 7});
    FileCacheDevice::collectRequests(same.data(), 20, 512, &scratch);
    ASSERT_EQ(scratch.m_requests.size(), 1u);
    EXPECT_EQ(scratch.m_requests[0].m_fileIdx, 3u);
    EXPECT_EQ(scratch.m_requests[0].m_offset, 7u * 512);

    // Files 5 and 4101 share a sort key (only 12 bits of the file take part) and stay apart.
    std::vector<int2> shared = {{5, 7}, {4101, 7}, {2, 1}, {2, 1}};
    FileCacheDevice::collectRequests(shared.data(), 4, 512, &scratch);
    ASSERT_EQ(scratch.m_requests.size(), 3u);
    EXPECT_EQ(scratch.m_requests[0].m_fileIdx, 2u);
    EXPECT_EQ(scratch.m_requests[1].m_fileIdx, 5u);
    EXPECT_EQ(scratch.m_requests[2].m_fileIdx, 4101u);
}

TEST(FileCacheDevice, BuildMirrorsTheCacheAndResetsFlags)
{
    Fixture f;
    ASSERT_NE(f.device, nullptr);
    f.cache.loadLine(Request{0, 0});
    FileCacheDevice mirror;
    EXPECT_EQ(mirror.getUsedMemory(), 0u);
    mirror.build(f.device, &f.cache);
    std::vector<u8> headers = f.deviceBytes(mirror.getHeaderBuffer());
    ASSERT_EQ(headers.size(), f.cache.getHeaderTableBytes());
    EXPECT_EQ(std::memcmp(headers.data(), f.cache.getHeaders(), headers.size()), 0);
    EXPECT_EQ(mirror.getLineBuffer()->getSize(), f.cache.getCacheSize());
    EXPECT_EQ(mirror.getRequests()->getSize(), 1u);

    mirror.setRequestCapacity(1000);
    const int4 cfg = mirror.getCacheConfig();
    EXPECT_EQ(cfg.x, 512);
    EXPECT_EQ(cfg.y, 4);
    EXPECT_EQ(cfg.z, 16);
    EXPECT_EQ(cfg.w, 1000);
    EXPECT_EQ(mirror.getUsedMemory(), 4u + 8u * 1000 + 64 * 8 + 64 * 512 + 8 * 1 + 128 + 128 + 128);

    mirror.resetRequests(1000);
    mirror.resetRequests(10);
    EXPECT_EQ(f.deviceBytes(mirror.getFaultFlags()), std::vector<u8>(1000, 1));
    std::vector<u8> flags(1000, 1);
    flags[3] = 0;
    mirror.getFaultFlags()->write(flags.data(), flags.size());
    f.postRequests(mirror, {}, 77);
    mirror.resetRequests(0);
    EXPECT_EQ(f.deviceBytes(mirror.getFaultFlags()), flags);
    u32 counter = 1;
    mirror.getRequestCounter()->read(&counter, 1);
    cmx::finishDevice(f.device);
    EXPECT_EQ(counter, 0u);
}

// A pass places the requested lines and their header words on the device; the stamp moves once
// per pass that found requests; a pass without requests changes nothing.
TEST(FileCacheDevice, UpdatePlacesLinesAndHeadersOnTheDevice)
{
    Fixture f;
    ASSERT_NE(f.device, nullptr);
    FileCacheDevice mirror;
    mirror.build(f.device, &f.cache);
    mirror.setRequestCapacity(64);

    mirror.resetRequests(4);
    EXPECT_EQ(mirror.update(), 0);
    EXPECT_EQ(f.cache.getPassStamp(), 0u);

    // Duplicates, the short last line of file 1 (bytes 1024 .. 1499) and a line of file 0.
    f.postRequests(mirror, {{1, 2}, {0, 5}, {1, 2}, {1, 2}, {0, 1}}, 5);
    EXPECT_EQ(mirror.update(), 3);
    EXPECT_EQ(f.cache.getPassStamp(), 1u);

    const std::vector<u8> lines = f.deviceBytes(mirror.getLineBuffer());
    const std::vector<u8> headers = f.deviceBytes(mirror.getHeaderBuffer());
    EXPECT_EQ(std::memcmp(headers.data(), f.cache.getHeaders(), headers.size()), 0);
    struct Expect
    {
        u32 file, line;
        const std::vector<u8>& bytes;
    };
    const Expect expected[] = {{0, 1, f.a}, {0, 5, f.a}, {1, 2, f.b}};
    for (const Expect& e : expected)
    {
        const u32 at = f.cache.isAvailable(Request{e.file, e.line * 512});
        ASSERT_NE(at, FileCache::NO_SLOT) << e.file << " " << e.line;
        const size_t n = std::min<size_t>(512, e.bytes.size() - e.line * 512);
        EXPECT_EQ(std::memcmp(lines.data() + at, e.bytes.data() + e.line * 512, n), 0) << e.file << " " << e.line;
    }

    // Requests the cache cannot serve (resident lines, unknown files) upload nothing.
    const std::vector<u8> before = lines;
    f.postRequests(mirror, {{0, 1}, {0, 5}, {9, 0}, {1, 2}, {7, 3}}, 5);
    EXPECT_EQ(mirror.update(), 0);
    EXPECT_EQ(f.cache.getPassStamp(), 2u);
    EXPECT_EQ(f.deviceBytes(mirror.getLineBuffer()), before);

    // More requests than the array holds: only the stored ones are read.
    mirror.resetRequests(0);
    std::vector<int2> many(64, int2{0, 7});
    many[63] = int2{0, 6};
    f.postRequests(mirror, many, 20000000);
    EXPECT_EQ(mirror.update(), 2);
    EXPECT_NE(f.cache.isAvailable(Request{0, 6 * 512}), FileCache::NO_SLOT);
    EXPECT_NE(f.cache.isAvailable(Request{0, 7 * 512}), FileCache::NO_SLOT);
}
