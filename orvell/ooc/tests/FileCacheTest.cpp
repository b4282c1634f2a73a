// The line cache's own rules, through the memory variant: geometry, set choice, header words,
// ages and eviction, host reads, registration.
#include <orvell/ooc/FileCacheMem.h>

#include "ClTestEnvironment.h"
#include "OocTestHelpers.h"

#include <orvell/texture/Texture2D.h>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace Orvell;
using ooctest::ByteTexture;

namespace
{
u64 setOf(const FileCache& cache, u64 file, u64 offset)
{
    u64 set, inLine;
    cache.getCacheLine(file, offset, &set, &inLine);
    return set;
}

// A cache of `lines` lines of 512 bytes with its own memory.
struct MemCache
{
    explicit MemCache(u64 lines)
    {
        cache.init(lines * 512, "", 512);
        memory.assign(cache.getCacheSize(), 0xEE);
        cache.setCacheData(memory.data());
    }
    FileCacheMem cache;
    std::vector<u8> memory;
};
}  // namespace

TEST(FileCache, InitRoundsLineSizeAndCapacity)
{
    FileCacheMem a;
    a.init(3000000, "", 500);
    EXPECT_EQ(a.getCacheLineSize(), 512u);
    EXPECT_EQ(a.getCacheSize(), 3000320u);
    EXPECT_EQ(a.getCacheSize() / 512, 5860u);
    EXPECT_EQ(a.getNumSets(), 1465u);
    EXPECT_EQ(a.getUsage(), 0.f);

    FileCacheMem b;
    b.init(134217728, "", 512);
    EXPECT_EQ(b.getHeaderTableBytes() / 8, 262144u);
    EXPECT_EQ(b.getNumSets(), 65536u);

    const std::pair<u64, u32> sizes[] = {{1, 16}, {16, 16}, {500, 512}, {513, 528}};
    for (const auto& s : sizes)
    {
        FileCacheMem c;
        c.init(1 << 20, "", s.first);
        EXPECT_EQ(c.getCacheLineSize(), s.second) << s.first;
    }
}

TEST(FileCache, InitRefusesBadArguments)
{
    ooctest::ScratchDir dir;
    const std::string file = dir.sub("plain");
    std::fclose(std::fopen(file.c_str(), "wb"));
    FileCacheMem notDir;
    EXPECT_OV_ERROR(notDir.init(1 << 20, file.c_str(), 512), 4);
    EXPECT_NE(std::string(getLastErrorMessage()).find("storage path doesn't exist"), std::string::npos);
    EXPECT_EQ(notDir.getCacheSize(), 0u);

    // A directory others may write to is not used for the user's texture data.
    const std::string shared = dir.sub("shared");
    ASSERT_EQ(::mkdir(shared.c_str(), 0777), 0);
    ASSERT_EQ(::chmod(shared.c_str(), 0777), 0);
    FileCacheMem open;
    EXPECT_OV_ERROR(open.init(1 << 20, shared.c_str(), 512), 4);

    // Fewer than four lines make no set.
    FileCacheMem tiny;
    EXPECT_OV_ERROR(tiny.init(3 * 512, "", 512), 4);
    EXPECT_EQ(tiny.getNumSets(), 0u);
    EXPECT_EQ(tiny.findLineSlot(Request{0, 0}), FileCache::NO_SLOT);
    EXPECT_EQ(tiny.fetch(0, 0), nullptr);

    FileCacheMem longPath;
    EXPECT_OV_ERROR(longPath.init(1 << 20, std::string(600, 'a').c_str(), 512), 4);

    // A missing directory is made, private to the user.
    const std::string made = dir.sub("made");
    FileCacheMem fresh;
    fresh.init(1 << 20, made.c_str(), 512);
    struct stat st;
    ASSERT_EQ(::stat(made.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(FileCache, SetChoiceAndHeaderWords)
{
    EXPECT_EQ(FileCache::mixBits(0), 0u);
    EXPECT_EQ(FileCache::mixBits(1), 0xccde22c1faa4d20full);
    EXPECT_EQ(FileCache::mixBits(1 | (u64(1) << 32)), 0xa9d1949c3e6143efull);

    FileCacheMem big;
    big.init(134217728, "", 512);
    EXPECT_EQ(setOf(big, 0, 0), 0u);
    EXPECT_EQ(setOf(big, 1, 0), 53775u);
    EXPECT_EQ(setOf(big, 1, 512), 17392u);
    EXPECT_EQ(setOf(big, 3, 1000), 63478u);
    u64 set, inLine;
    big.getCacheLine(3, 1000, &set, &inLine);
    EXPECT_EQ(inLine, 488u);

    FileCacheMem small;
    small.init(3000000, "", 500);
    EXPECT_EQ(setOf(small, 2, 5000), 1305u);

    for (int i = 0; i < 7; ++i)
        big.advancePassStamp();
    const u64 h7 = big.getHeader(3, 1000);
    EXPECT_EQ(h7, 0x8000001000000307ull);
    for (int i = 0; i < 249; ++i)
        big.advancePassStamp();
    EXPECT_EQ(big.getPassStamp(), 0u);
    const u64 h0 = big.getHeader(3, 1000);
    EXPECT_EQ(h0, 0x8000001000000300ull);
    EXPECT_TRUE(FileCache::isSameHeader(h7, h0));
    EXPECT_FALSE(FileCache::isSameHeader(h0, big.getHeader(3, 1024)));
    EXPECT_FALSE(FileCache::isSameHeader(0, h0));
}

TEST(FileCache, AgesAndEvictionOrder)
{
    MemCache m(4);  // one set of four ways
    FileCache& c = m.cache;
    for (int i = 0; i < 7; ++i)
        c.advancePassStamp();
    EXPECT_EQ(c.getAge(5), 260u);
    EXPECT_EQ(c.getAge(9), 9u);
    EXPECT_EQ(c.getAge(7), 262u);

    // Ways 0 and 1 in use: a new line goes to way 2 without eviction.
    c.getHeaderEntry(0) = c.getHeader(9, 0);
    c.getHeaderEntry(1) = c.getHeader(9, 512);
    EXPECT_EQ(c.findLineSlot(Request{9, 1024}), 2u);
    // A resident line needs no slot.
    EXPECT_EQ(c.findLineSlot(Request{9, 700}), FileCache::NO_SLOT);
    EXPECT_EQ(c.isAvailable(Request{9, 700}), 512u);

    // All four placed in this pass: nothing may be evicted; after one pass way 0 is chosen.
    c.getHeaderEntry(2) = c.getHeader(9, 1024);
    c.getHeaderEntry(3) = c.getHeader(9, 1536);
    EXPECT_EQ(c.findLineSlot(Request{9, 4096}), FileCache::NO_SLOT);
    c.advancePassStamp();
    EXPECT_EQ(c.findLineSlot(Request{9, 4096}), 0u);

    // At stamp 0, ways stamped 255, 255, 254, 0: way 2 is the oldest.
    while (c.getPassStamp() != 0)
        c.advancePassStamp();
    const u64 base = c.getHeader(1, 0) & ~u64(0xFF);
    c.getHeaderEntry(0) = base | 255;
    c.getHeaderEntry(1) = (base + (u64(1) << 36)) | 255;
    c.getHeaderEntry(2) = (base + (u64(2) << 36)) | 254;
    c.getHeaderEntry(3) = (base + (u64(3) << 36)) | 0;
    EXPECT_EQ(c.findLineSlot(Request{1, 512 * 40}), 2u);
}

// Host reads through one set: every line lands in it, the oldest line makes room, and the cache
// never holds more than its four lines.
TEST(FileCache, FetchLoadsEvictsOldestAndKeepsCapacity)
{
    MemCache m(4);
    FileCacheMem& c = m.cache;
    const std::vector<u8> bytes = ooctest::patternBytes(512 * 6, 3);
    c.store(0, "x", bytes.data(), bytes.size());

    for (u32 line = 0; line < 4; ++line)
    {
        const u8* p = c.fetch(0, line * 512 + 5);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(*p, bytes[line * 512 + 5]);
    }
    EXPECT_EQ(c.getUsage(), 100.f);
    EXPECT_EQ(c.getPassStamp(), 4u);

    // A resident line: its address, and the stamp moves by exactly one.
    const u8* again = c.fetch(0, 512 + 9);
    EXPECT_EQ(again, m.memory.data() + c.isAvailable(Request{0, 512}) + 9);
    EXPECT_EQ(c.getPassStamp(), 5u);

    // Line 4 replaces line 0 (stamp 0, the oldest); line 5 then replaces line 1.
    const u32 slotOfLine0 = c.isAvailable(Request{0, 0});
    ASSERT_NE(c.fetch(0, 4 * 512), nullptr);
    EXPECT_EQ(c.isAvailable(Request{0, 0}), FileCache::NO_SLOT);
    EXPECT_EQ(c.isAvailable(Request{0, 4 * 512}), slotOfLine0);
    const u32 slotOfLine1 = c.isAvailable(Request{0, 512});
    ASSERT_NE(c.fetch(0, 5 * 512 + 511), nullptr);
    EXPECT_EQ(c.isAvailable(Request{0, 512}), FileCache::NO_SLOT);
    EXPECT_EQ(c.isAvailable(Request{0, 5 * 512}), slotOfLine1);
    EXPECT_EQ(std::vector<u8>(m.memory.begin() + slotOfLine1, m.memory.begin() + slotOfLine1 + 512),
              std::vector<u8>(bytes.begin() + 5 * 512, bytes.end()));
    int used = 0;
    for (u64 s = 0; s < 4; ++s)
        used += c.getHeaderEntry(s) != 0 ? 1 : 0;
    EXPECT_EQ(used, 4);

    // A line outside every file cannot be read: null, never an endless retry.
    EXPECT_EQ(c.fetch(7, 0), nullptr);
}

TEST(FileCache, RegistrationOffsetsAndTotals)
{
    std::vector<std::unique_ptr<Texture2D<float4, f4_f4>>> textures;
    const int2 sizes[] = {{256, 256}, {512, 256}, {768, 256}};
    for (int2 s : sizes)
    {
        std::vector<float4> pixels(size_t(s.x) * s.y, float4(0.5f));
        textures.push_back(std::make_unique<Texture2D<float4, f4_f4>>());
        ASSERT_EQ(textures.back()->setTexels(pixels.data(), s), 0);
    }
    TextureBase* list[] = {textures[0].get(), textures[1].get(), textures[2].get()};

    MemCache m(64);
    m.cache.getHeaderEntry(3) = m.cache.getHeader(1, 0);
    m.cache.setTextures(list, 3);
    EXPECT_EQ(m.cache.getFileOffsets(), (std::vector<u64>{0, 1048576, 3145728}));
    EXPECT_EQ(m.cache.getTotalSize(), 6291456u);
    EXPECT_EQ(m.cache.getUsage(), 0.f);
    for (u32 i = 0; i < 3; ++i)
    {
        EXPECT_EQ(m.cache.getFileData(i), list[i]->getData());
        EXPECT_EQ(m.cache.getFileSize(i), list[i]->getDataSize());
    }

    // A texture registered before passes no bytes, still counts in the offsets and the total.
    ByteTexture known(ooctest::patternBytes(300, 1), 2);
    EXPECT_EQ(m.cache.add(&known), 3u);
    EXPECT_EQ(m.cache.getFileData(2), nullptr);
    EXPECT_EQ(m.cache.getFileOffsets().back(), 6291456u);
    EXPECT_EQ(m.cache.getTotalSize(), 6291756u);
}

TEST(FileCache, FileNamesAreTwelveHexDigitsAndStable)
{
    ByteTexture a(ooctest::patternBytes(16, 1));
    ByteTexture b(ooctest::patternBytes(16, 2));
    const std::string na = FileCache::fileNameOf(&a);
    EXPECT_EQ(na.size(), 12u);
    EXPECT_EQ(na.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(FileCache::fileNameOf(&a), na);
    const std::string nb = FileCache::fileNameOf(&b);
    EXPECT_NE(nb, na);
    // A texture that goes away takes its name along: nothing later inherits it.
    b.invokeDeleteCallbacks();
    EXPECT_NE(FileCache::fileNameOf(&b), nb);
    // The name says nothing about where the texture lives.
    char address[32];
    std::snprintf(address, sizeof(address), "%012x", unsigned(reinterpret_cast<uintptr_t>(&a)));
    EXPECT_NE(na, std::string(address));
}
