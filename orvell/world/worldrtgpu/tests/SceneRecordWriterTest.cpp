// The scene compile's record writers: growth of the append-only writer, 16-byte aligned records
// with their offset table, padding, and the refused stream operations.
#include <orvell/world/worldrtgpu/factory/WorldRTGpuFactoryImpl.h>

#include <orvellcommon/tests/TestHelpers.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

using namespace Orvell;

namespace
{
typedef WorldRTGpuFactoryImpl::ArchiveWriterWOffset Archive;

std::vector<char> bytes(size_t n, char first)
{
    std::vector<char> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = char(first + char(i));
    return v;
}

TEST(SceneRecordWriter, GrowsOnlyWhenAWriteReachesTheCapacity)
{
    struct Case
    {
        u64 capacity;
        u64 first, second;  // two writes
        u64 capacityAfter;
    };
    const Case cases[] = {
        {0, 24, 0, 24},    // a writer of capacity 0 grows to exactly the written size
        {64, 40, 24, 80},  // p + n == c still grows, to max(2p, c) = 80
        {64, 10, 54, 64},  // p + n == c with 2p < c: max(2p, c) = c
        {64, 40, 23, 64},  // below the capacity: no growth
        {16, 4, 100, 104}, // past it: p + n
    };
    for (const Case& c : cases)
    {
        DataStreamWriter w(c.capacity);
        EXPECT_EQ(w.getCapacity(), c.capacity);
        const std::vector<char> a = bytes(size_t(c.first), 1), b = bytes(size_t(c.second), 50);
        w.write(a.data(), a.size());
        w.write(b.data(), b.size());
        EXPECT_EQ(w.getSize(), c.first + c.second);
        EXPECT_EQ(w.getCapacity(), c.capacityAfter) << c.capacity << " " << c.first << " " << c.second;
        // The contents survive every growth.
        EXPECT_TRUE(std::equal(a.begin(), a.end(), w.getData()));
        EXPECT_TRUE(std::equal(b.begin(), b.end(), w.getData() + a.size()));
    }
}

TEST(SceneRecordWriter, RecordsStartOn16ByteBoundaries)
{
    Archive archive(64);
    const std::vector<char> first = bytes(20, 1), second = bytes(7, 40), third = bytes(16, 90);
    archive.writeRecord(first.data(), first.size());
    archive.writeRecord(second.data(), second.size());
    archive.writeRecord(third.data(), third.size());
    ASSERT_EQ(archive.getOffsets().getSize(), 3u);
    EXPECT_EQ(archive.getOffsets()[0], 0u);   // no padding before the first record
    EXPECT_EQ(archive.getOffsets()[1], 32u);  // 12 padding bytes after 20
    EXPECT_EQ(archive.getOffsets()[2], 48u);
    EXPECT_EQ(archive.getSize(), 64u);
    EXPECT_EQ(std::memcmp(archive.getData() + 32, second.data(), second.size()), 0);
    EXPECT_EQ(std::memcmp(archive.getData() + 48, third.data(), third.size()), 0);
    for (int i = 20; i < 32; ++i)
        EXPECT_EQ(archive.getData()[i], 0) << i;

    // reset: no records, offset 0 again, the capacity kept.
    const u64 capacity = archive.getCapacity();
    archive.reset();
    EXPECT_EQ(archive.getOffsets().getSize(), 0u);
    EXPECT_EQ(archive.getSize(), 0u);
    EXPECT_EQ(archive.getCapacity(), capacity);
    archive.writeRecord(second.data(), second.size());
    EXPECT_EQ(archive.getOffsets()[0], 0u);
}

TEST(SceneRecordWriter, AlignStreamPadsOnlyWhenNeeded)
{
    struct Case
    {
        u64 size, alignment, after;
    };
    const Case cases[] = {{32, 16, 32}, {33, 16, 48}, {0, 16, 0}, {5, 4, 8}, {7, 1, 7}, {7, 0, 7}};
    for (const Case& c : cases)
    {
        DataStreamWriter w(8);
        const std::vector<char> v = bytes(size_t(c.size), 1);
        w.write(v.data(), v.size());
        WorldRTGpuFactoryImpl::alignStream(w, c.alignment);
        EXPECT_EQ(w.getSize(), c.after) << c.size << " / " << c.alignment;
    }
}

TEST(SceneRecordWriter, ReadingIsRefused)
{
    DataStreamWriter w(16);
    Archive archive(16);
    char out[4];
    EXPECT_EQ(OrvellTest::errorCodeOf([&] { w.read(out, 4); }), 5);
    EXPECT_EQ(OrvellTest::errorCodeOf([&] { archive.read(out, 4); }), 5);
    EXPECT_EQ(OrvellTest::errorCodeOf([&] { archive.skip(4); }), 5);
    EXPECT_EQ(OrvellTest::errorCodeOf([&] { delete w.clone(); }), 5);
    w.skip(4);  // the plain writer ignores skips
    EXPECT_EQ(w.getSize(), 0u);
    // Objects write themselves through the stream interface.
    StreamBase& stream = archive;
    stream.write("abc", 3);
    EXPECT_EQ(stream.getPosition(), 3u);
}
}  // namespace
