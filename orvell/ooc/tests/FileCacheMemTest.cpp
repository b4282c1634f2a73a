// The memory variant: lines copied from the textures' own memory, grouped by file, in request
// order, never past a file's end.
#include <orvell/ooc/FileCacheMem.h>

#include "ClTestEnvironment.h"
#include "OocTestHelpers.h"

#include <gtest/gtest.h>

#include <vector>

using namespace Orvell;

namespace
{
struct MemFileCache
{
    // The cache keeps a raw pointer into memory, so the vector gets its final size before
    // setCacheData and must not be resized afterwards. The 0xEE fill makes bytes that no copy
    // touched recognisable.
    MemFileCache()
    {
        cache.init(64 * 512, "", 512);
        memory.assign(cache.getCacheSize(), 0xEE);
        cache.setCacheData(memory.data());
    }
    FileCacheMem cache;
    std::vector<u8> memory;
};

// The range must lie inside v: from + n may not exceed its size.
std::vector<u8> slice(const std::vector<u8>& v, size_t from, size_t n)
{
    return std::vector<u8>(v.begin() + long(from), v.begin() + long(from + n));
}
}  // namespace

TEST(FileCacheMem, LastLineCopiesOnlyTheFilesBytes)
{
    MemFileCache m;
    const std::vector<u8> bytes = ooctest::patternBytes(3000, 1);
    m.cache.store(0, "unused", bytes.data(), bytes.size());

    ASSERT_TRUE(m.cache.loadLine(Request{0, 2600}));
    // isAvailable gives a byte offset into the cache memory, not a slot number. Offsets 2600 and
    // 2560 fall in the same line, so either one finds it.
    const u32 at = m.cache.isAvailable(Request{0, 2560});
    EXPECT_EQ(slice(m.memory, at, 440), slice(bytes, 2560, 440));
    // 3000 - 2560 leaves 440 bytes to copy, and the other 72 of the slot must keep the fill.
    EXPECT_EQ(slice(m.memory, at + 440, 72), std::vector<u8>(72, 0xEE));

    std::vector<u8> area(512, 0x33);
    u32 slot = 0;
    u64 header = 0;
    const Request r = {0, 2048};
    ASSERT_EQ(m.cache.requestLines(&r, 1, &slot, area.data(), &header), 1);
    EXPECT_EQ(slice(area, 0, 512), slice(bytes, 2048, 512));
    const Request last = {0, 2560};
    m.cache.clearHeaders();
    ASSERT_EQ(m.cache.requestLines(&last, 1, &slot, area.data(), &header), 1);
    EXPECT_EQ(slice(area, 0, 440), slice(bytes, 2560, 440));
    EXPECT_EQ(slice(area, 440, 72), slice(bytes, 2048 + 440, 72));  // the earlier line's bytes stay
}

TEST(FileCacheMem, RequestLinesKeepsRequestOrderAcrossFileGroups)
{
    MemFileCache m;
    const std::vector<u8> a = ooctest::patternBytes(2048, 2);
    const std::vector<u8> b = ooctest::patternBytes(1024, 3);
    m.cache.store(2, "", a.data(), a.size());
    m.cache.store(5, "", b.data(), b.size());

    struct Case
    {
        std::vector<Request> requests;
        std::vector<std::pair<u32, u32>> expected;  // (file, line start) of each served line
    };
    // The second case comes back to file 2 after file 5, so three groups are copied and the output
    // must not be regrouped by file.
    const Case cases[] = {
        {{{2, 0}, {2, 512}, {5, 0}}, {{2, 0}, {2, 512}, {5, 0}}},
        {{{2, 0}, {5, 0}, {2, 1024}}, {{2, 0}, {5, 0}, {2, 1024}}},
        // The resident line (2, 0) is skipped; (2, 1536) still follows in order.
        {{{2, 700}, {2, 0}, {2, 1536}}, {{2, 512}, {2, 1536}}},
    };
    for (const Case& c : cases)
    {
        // The cases share one cache, so lines placed by an earlier case would otherwise be skipped
        // as resident.
        m.cache.clearHeaders();
        // Compares addresses, which works because c is a reference into the array.
        if (&c == &cases[2])
        {
            ASSERT_TRUE(m.cache.loadLine(Request{2, 0}));
        }
        const int n = int(c.requests.size());
        std::vector<u32> slots(n, 0xFFFF);
        std::vector<u64> headers(n, 0);
        std::vector<u8> area(size_t(n) * 512, 0);
        ASSERT_EQ(m.cache.requestLines(c.requests.data(), n, slots.data(), area.data(), headers.data()),
                  int(c.expected.size()));
        for (size_t k = 0; k < c.expected.size(); ++k)
        {
            const std::vector<u8>& file = c.expected[k].first == 2 ? a : b;
            EXPECT_EQ(slice(area, k * 512, 512), slice(file, c.expected[k].second, 512)) << k;
            // The header word is the same for any offset within a line: the third case requests
            // offset 700 and expects the word for 512.
            EXPECT_EQ(headers[k], m.cache.getHeader(c.expected[k].first, c.expected[k].second));
            EXPECT_EQ(m.cache.getHeaderEntry(slots[k]), headers[k]);
        }
    }
}

// Lines of a file registered without data, of an index never registered, or past a file's end
// are not placed: nothing is copied and nothing is served.
TEST(FileCacheMem, LinesOutsideTheirFilesAreNotServed)
{
    MemFileCache m;
    const std::vector<u8> bytes = ooctest::patternBytes(1000, 4);
    m.cache.store(0, "", bytes.data(), bytes.size());
    m.cache.store(1, "", nullptr, 0);

    // In order: a file without data, an index beyond the two registered, and two offsets past the
    // 1000 bytes of file 0, whose last line starts at 512.
    const Request bad[] = {{1, 0}, {9, 0}, {0, 1024}, {0, 4096}};
    for (const Request& r : bad)
        EXPECT_FALSE(m.cache.loadLine(r)) << r.m_fileIdx << " " << r.m_offset;
    std::vector<u32> slots(4, 7);
    std::vector<u64> headers(4, 0);
    std::vector<u8> area(4 * 512, 0);
    EXPECT_EQ(m.cache.requestLines(bad, 4, slots.data(), area.data(), headers.data()), 0);
    // The fill of 7 shows that no slot number was written for a refused line, and the usage of 0
    // that none was marked resident.
    EXPECT_EQ(slots, std::vector<u32>(4, 7));
    EXPECT_EQ(m.cache.getUsage(), 0.f);

    // readFile leaves its destination as it was; remove forgets the texture's memory.
    std::vector<u8> out(1000, 0x42);
    m.cache.readFile(0, out.data(), 1000);
    EXPECT_EQ(out, std::vector<u8>(1000, 0x42));
    EXPECT_EQ(m.cache.getFileData(0), bytes.data());
    // The texture needs cache index 0 here, since remove returns early for an index of -1.
    ooctest::ByteTexture t(bytes, 0);
    m.cache.remove(&t);
    // The empty file 1 moves down to index 0, so the pointer found there is now null.
    EXPECT_NE(m.cache.getFileData(0), bytes.data());
}
