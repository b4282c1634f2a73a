// The disk variant: files written exactly, lines read back byte for byte, whole-file reads,
// batches, removal, and refusal of files that are missing, short, altered or not its own.
#include <orvell/ooc/FileCacheDisk.h>

#include "ClTestEnvironment.h"
#include "OocTestHelpers.h"

#include <gtest/gtest.h>

#include <fstream>
#include <vector>

using namespace Orvell;
using ooctest::ByteTexture;

namespace
{
struct DiskCache
{
    DiskCache(const std::string& dir, u64 lines)
    {
        cache.init(lines * 512, dir.c_str(), 512);
        memory.assign(cache.getCacheSize(), 0xEE);
        cache.setCacheData(memory.data());
    }
    const u8* slotBytes(u32 slot) const { return memory.data() + u64(slot) * 512; }
    FileCacheDisk cache;
    std::vector<u8> memory;
};

void overwriteByte(const std::string& path, long offset, u8 value)
{
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(offset);
    f.put(char(value));
}
}  // namespace

TEST(FileCacheDisk, StoreWritesExactBytesAndKeepsOtherEntries)
{
    ooctest::ScratchDir dir;
    const std::string oocdir = dir.sub("oocdir");
    DiskCache d(oocdir, 64);
    const std::vector<u8> bytes = ooctest::patternBytes(3000, 1);
    d.cache.store(5, "0000a3b4c5d0", bytes.data(), bytes.size());
    const std::string path = oocdir + "/0000a3b4c5d0.ovdc";
    EXPECT_EQ(d.cache.getPath(5), path);
    EXPECT_EQ(ooctest::readWholeFile(path), bytes);
    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    const std::vector<u8> other = ooctest::patternBytes(100, 2);
    d.cache.store(2, "0000000000aa", other.data(), other.size());
    EXPECT_EQ(d.cache.getPath(5), path);
    EXPECT_EQ(d.cache.getPath(2), oocdir + "/0000000000aa.ovdc");

    // Again without data: our own file is used as it is.
    d.cache.store(7, "0000a3b4c5d0", nullptr, 0);
    EXPECT_EQ(d.cache.getPath(7), path);
    EXPECT_EQ(ooctest::readWholeFile(path), bytes);

    // Names that would leave the storage directory are refused.
    d.cache.store(8, "../escape", bytes.data(), bytes.size());
    EXPECT_TRUE(d.cache.getPath(8).empty());
    EXPECT_FALSE(std::filesystem::exists(dir.sub("escape.ovdc")));
}

// A file of the same name that this cache did not write is neither trusted, overwritten nor
// deleted.
TEST(FileCacheDisk, ForeignFilesAreNeverUsed)
{
    ooctest::ScratchDir dir;
    const std::string oocdir = dir.sub("c");
    DiskCache d(oocdir, 64);
    const std::string foreign = oocdir + "/00000000beef.ovdc";
    {
        std::ofstream f(foreign, std::ios::binary);
        f << "someone else's bytes";
    }
    d.cache.store(0, "00000000beef", nullptr, 0);
    EXPECT_TRUE(d.cache.getPath(0).empty());
    EXPECT_FALSE(d.cache.loadLine(Request{0, 0}));

    const std::vector<u8> bytes = ooctest::patternBytes(700, 4);
    d.cache.store(1, "00000000beef", bytes.data(), bytes.size());
    EXPECT_TRUE(d.cache.getPath(1).empty());
    const std::vector<u8> kept = ooctest::readWholeFile(foreign);
    EXPECT_EQ(std::string(kept.begin(), kept.end()), "someone else's bytes");
    EXPECT_OV_ERROR(d.cache.readFile(1, std::vector<u8>(700).data(), 700), 3);

    // A file removed for a texture is only deleted when it is ours.
    ByteTexture texture(bytes, 1);
    d.cache.remove(&texture);
    EXPECT_TRUE(std::filesystem::exists(foreign));
}

TEST(FileCacheDisk, LoadLineReadsWholeLinesAndTheShortLastLine)
{
    ooctest::ScratchDir dir;
    DiskCache d(dir.sub("c"), 64);
    const std::vector<u8> bytes = ooctest::patternBytes(3000, 5);
    d.cache.store(0, "000000000001", bytes.data(), bytes.size());

    ASSERT_TRUE(d.cache.loadLine(Request{0, 1000}));
    const u32 at = d.cache.isAvailable(Request{0, 1000});
    ASSERT_NE(at, FileCache::NO_SLOT);
    EXPECT_EQ(std::vector<u8>(d.memory.begin() + at, d.memory.begin() + at + 512),
              std::vector<u8>(bytes.begin() + 512, bytes.begin() + 1024));
    EXPECT_EQ(d.cache.getHeaderEntry(at / 512), d.cache.getHeader(0, 1000));
    // Resident: nothing is read again.
    EXPECT_FALSE(d.cache.loadLine(Request{0, 600}));

    ASSERT_TRUE(d.cache.loadLine(Request{0, 2999}));
    const u32 last = d.cache.isAvailable(Request{0, 2560});
    EXPECT_EQ(std::vector<u8>(d.memory.begin() + last, d.memory.begin() + last + 440),
              std::vector<u8>(bytes.begin() + 2560, bytes.end()));
    for (u32 i = 440; i < 512; ++i)
        EXPECT_EQ(d.memory[last + i], 0xEE) << i;

    const u8* p = d.cache.fetch(0, 2047);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(*p, bytes[2047]);
}

TEST(FileCacheDisk, ReadFileChecksLengthAndContent)
{
    ooctest::ScratchDir dir;
    DiskCache d(dir.sub("c"), 64);
    const std::vector<u8> bytes = ooctest::patternBytes(3000, 6);
    d.cache.store(5, "000000000005", bytes.data(), bytes.size());

    std::vector<u8> out(3000, 0);
    d.cache.readFile(5, out.data(), 3000);
    EXPECT_EQ(out, bytes);

    std::vector<u8> untouched(3000, 0x11);
    EXPECT_OV_ERROR(d.cache.readFile(5, untouched.data(), 2999), 3);
    EXPECT_NE(std::string(getLastErrorMessage()).find("Ooc texture cache inconsistent"), std::string::npos);
    EXPECT_NE(std::string(getLastErrorMessage()).find("fsize == fileSize"), std::string::npos);
    EXPECT_EQ(untouched, std::vector<u8>(3000, 0x11));

    // Unknown index: refused, not a crash.
    EXPECT_OV_ERROR(d.cache.readFile(40, untouched.data(), 3000), 3);
}

// A file altered or cut short behind the cache's back: the lines it no longer holds are refused
// (the slot keeps what it had), the lines still intact are served.
TEST(FileCacheDisk, CorruptedOrTruncatedFilesAreRefused)
{
    ooctest::ScratchDir dir;
    DiskCache d(dir.sub("c"), 64);
    const std::vector<u8> bytes = ooctest::patternBytes(3000, 7);
    d.cache.store(0, "000000000010", bytes.data(), bytes.size());
    d.cache.store(1, "000000000011", bytes.data(), bytes.size());
    const std::string altered = d.cache.getPath(0);
    const std::string cut = d.cache.getPath(1);

    overwriteByte(altered, 1030, u8(bytes[1030] ^ 0x5A));
    std::filesystem::resize_file(cut, 1500);

    const u32 slot = d.cache.findLineSlot(Request{0, 1024});
    ASSERT_NE(slot, FileCache::NO_SLOT);
    const u64 before = d.cache.getHeaderEntry(slot);
    EXPECT_FALSE(d.cache.loadLine(Request{0, 1024}));
    EXPECT_EQ(d.cache.getHeaderEntry(slot), before);
    EXPECT_EQ(d.cache.isAvailable(Request{0, 1024}), FileCache::NO_SLOT);
    EXPECT_EQ(d.cache.fetch(0, 1030), nullptr);
    EXPECT_TRUE(d.cache.loadLine(Request{0, 0}));

    EXPECT_TRUE(d.cache.loadLine(Request{1, 512}));
    EXPECT_FALSE(d.cache.loadLine(Request{1, 1024}));  // 476 of 512 bytes left
    EXPECT_FALSE(d.cache.loadLine(Request{1, 2560}));  // gone

    std::vector<u8> out(3000);
    EXPECT_OV_ERROR(d.cache.readFile(0, out.data(), 3000), 3);
    EXPECT_OV_ERROR(d.cache.readFile(1, out.data(), 3000), 3);

    // A batch serves only what it could read, in order, and leaves the refused slots as they were.
    std::vector<u32> slots(4, 0xAAAAAAAA);
    std::vector<u64> headers(4, 0);
    std::vector<u8> area(4 * 512, 0);
    const Request batch[] = {{0, 1024}, {0, 2560}, {1, 2048}, {1, 0}};
    const int served = d.cache.requestLines(batch, 4, slots.data(), area.data(), headers.data());
    ASSERT_EQ(served, 2);
    EXPECT_EQ(headers[0], d.cache.getHeader(0, 2560));
    EXPECT_EQ(headers[1], d.cache.getHeader(1, 0));
    EXPECT_EQ(std::vector<u8>(area.begin(), area.begin() + 440), std::vector<u8>(bytes.begin() + 2560, bytes.end()));
    EXPECT_EQ(std::vector<u8>(area.begin() + 512, area.begin() + 1024), std::vector<u8>(bytes.begin(), bytes.begin() + 512));
    EXPECT_EQ(d.cache.getHeaderEntry(slots[0]), headers[0]);
    EXPECT_EQ(d.cache.isAvailable(Request{0, 1024}), FileCache::NO_SLOT);
    EXPECT_EQ(d.cache.isAvailable(Request{1, 2048}), FileCache::NO_SLOT);
}

TEST(FileCacheDisk, BatchOf1537LinesServedInRequestOrder)
{
    ooctest::ScratchDir dir;
    FileCacheDisk cache;
    cache.init(u64(64) << 20, dir.sub("c").c_str(), 512);
    const int n = 1537;
    const std::vector<u8> bytes = ooctest::patternBytes(size_t(n) * 512, 8);
    cache.store(0, "000000000020", bytes.data(), bytes.size());

    // Lines in a scrambled order.
    std::vector<Request> requests;
    for (int i = 0; i < n; ++i)
        requests.push_back(Request{0, u32((i * 7 % n) * 512 + 3)});
    std::vector<u32> slots(n);
    std::vector<u64> headers(n);
    std::vector<u8> area(size_t(n) * 512);
    ASSERT_EQ(cache.requestLines(requests.data(), n, slots.data(), area.data(), headers.data()), n);
    for (int k = 0; k < n; ++k)
    {
        const u32 line = requests[size_t(k)].m_offset / 512;
        EXPECT_EQ(headers[size_t(k)], cache.getHeader(0, requests[size_t(k)].m_offset));
        EXPECT_EQ(cache.getHeaderEntry(slots[size_t(k)]), headers[size_t(k)]);
        ASSERT_EQ(std::memcmp(area.data() + size_t(k) * 512, bytes.data() + size_t(line) * 512, 512), 0) << k;
    }
    // All resident now: a second batch serves nothing and writes nothing.
    std::vector<u32> slots2(n, 0xABCD);
    EXPECT_EQ(cache.requestLines(requests.data(), n, slots2.data(), area.data(), headers.data()), 0);
    EXPECT_EQ(slots2, std::vector<u32>(n, 0xABCD));
}

TEST(FileCacheDisk, RemoveShiftsOffsetsAndDeletesItsOwnFile)
{
    ooctest::ScratchDir dir;
    DiskCache d(dir.sub("c"), 64);
    ByteTexture t0(ooctest::patternBytes(100, 1));
    ByteTexture t1(ooctest::patternBytes(200, 2));
    ByteTexture t2(ooctest::patternBytes(50, 3));
    TextureBase* list[] = {&t0, &t1, &t2};
    d.cache.setTextures(list, 3);
    EXPECT_EQ(d.cache.getFileOffsets(), (std::vector<u64>{0, 100, 300}));
    const std::string path = d.cache.getPath(1);
    ASSERT_TRUE(std::filesystem::exists(path));

    ByteTexture unattached(ooctest::patternBytes(10, 1));
    d.cache.remove(&unattached);
    EXPECT_EQ(d.cache.getTotalSize(), 350u);

    // The gap closes: the file after it takes its index, its offset lowered by its size.
    const std::string after = d.cache.getPath(2);
    t1.setCacheIndex(1);
    d.cache.remove(&t1);
    EXPECT_EQ(d.cache.getFileOffsets(), (std::vector<u64>{0, 100}));
    EXPECT_EQ(d.cache.getTotalSize(), 150u);
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_TRUE(std::filesystem::exists(d.cache.getPath(0)));
    EXPECT_EQ(d.cache.getPath(1), after);
    std::vector<u8> out(50);
    d.cache.readFile(1, out.data(), 50);
    EXPECT_EQ(out, t2.m_bytes);
}

// Host reads of a file of six lines through a disk cache of one set: the first four lines fill
// the ways, later lines evict the line placed longest ago (reading a resident line again does not
// make it younger), and every byte read back is the file's.
TEST(FileCacheDisk, ReadsEvictTheOldestLinesAndKeepExactBytes)
{
    ooctest::ScratchDir dir;
    DiskCache d(dir.sub("c"), 4);
    const std::vector<u8> bytes = ooctest::patternBytes(6 * 512, 9);
    d.cache.store(0, "000000000030", bytes.data(), bytes.size());

    const u32 order[] = {0, 1, 2, 3, 2, 4, 5, 0};
    // Lines resident after each read, in line numbers.
    const std::vector<std::vector<u32>> resident = {{0},          {0, 1},       {0, 1, 2},    {0, 1, 2, 3},
                                                    {0, 1, 2, 3}, {1, 2, 3, 4}, {2, 3, 4, 5}, {0, 3, 4, 5}};
    for (size_t k = 0; k < 8; ++k)
    {
        const u32 line = order[k];
        for (u32 at : {0u, 77u, 511u})
        {
            const u8* p = d.cache.fetch(0, line * 512 + at);
            ASSERT_NE(p, nullptr);
            EXPECT_EQ(*p, bytes[line * 512 + at]) << line << " " << at;
        }
        std::vector<u32> held;
        for (u32 l = 0; l < 6; ++l)
            if (d.cache.isAvailable(Request{0, l * 512}) != FileCache::NO_SLOT)
                held.push_back(l);
        EXPECT_EQ(held, resident[k]) << "after reading line " << line;
        EXPECT_LE(d.cache.getUsage(), 100.f);
    }
}
