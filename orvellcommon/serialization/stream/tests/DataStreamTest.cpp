// The in-memory stream: buffer growth of write streams, bounded reads of read streams, reset,
// skip and clone.
#include <orvellcommon/serialization/stream/DataStream.h>

#include <orvellcommon/base/Error.h>
#include <orvellcommon/tests/TestHelpers.h>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <numeric>
#include <vector>

using namespace Orvell;
using OrvellTest::errorCodeOf;

namespace
{
// The step 7 shares no factor with 256, so values repeat only after 256 bytes and data copied to a
// slightly wrong offset compares unequal. Different seeds keep blocks written to one stream apart.
std::vector<char> pattern(size_t n, int seed)
{
    std::vector<char> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = char((i * 7 + seed) & 0xff);
    return v;
}
}  // namespace

TEST(DataStream, WriteStreamKeepsWhatWasWritten)
{
    DataStream s;
    EXPECT_TRUE(s.isWriting());
    EXPECT_EQ(s.getPosition(), 0u);
    EXPECT_EQ(s.getBufferSize(), DataStream::INITIAL_SIZE);
    const std::vector<char> bytes = pattern(10, 1);
    s.write(bytes.data(), bytes.size());
    EXPECT_EQ(s.getPosition(), 10u);
    EXPECT_EQ(std::memcmp(s.getData(), bytes.data(), 10), 0);

    DataStream nullSource(nullptr, 100);  // no outside bytes: a write stream
    EXPECT_TRUE(nullSource.isWriting());
}

TEST(DataStream, BufferGrowsAsWritesNeed)
{
    struct Case
    {
        u64 position;
        u64 bytes;
        u64 expectedSize;
    };
    // Growth starts when the end reaches the buffer size, not only when it passes it. For 8000 +
    // 200 the end 8200 reaches 8192 and max(16000, 8200) gives 16000; for 100 + 20000 the doubled
    // position is just 200, so the end 20100 is taken.
    const Case cases[] = {
        {0, 8192, 8192},        // ends exactly at the buffer's end: still grows (to max(0, 8192))
        {8000, 200, 16000},     // 2 * position wins
        {100, 20000, 20100},    // position + bytes wins
        {0, 8191, 8192},        // fits: no growth
    };
    for (const Case& c : cases)
    {
        DataStream s;
        const std::vector<char> head = pattern(c.position, 3);
        if (c.position > 0)
            s.write(head.data(), head.size());
        const std::vector<char> body = pattern(c.bytes, 5);
        s.write(body.data(), body.size());
        EXPECT_EQ(s.getBufferSize(), c.expectedSize) << c.position << "+" << c.bytes;
        ASSERT_EQ(s.getPosition(), c.position + c.bytes);
        if (!head.empty())  // an empty vector's data() may be null, which memcmp must not get
        {
            // The head was written before any growth caused by the body, so this also shows that
            // resizing keeps the content.
            EXPECT_EQ(std::memcmp(s.getData(), head.data(), head.size()), 0);
        }
        EXPECT_EQ(std::memcmp(s.getData() + c.position, body.data(), body.size()), 0);
    }
}

TEST(DataStream, ResetOverwritesFromTheStartAndKeepsTheBuffer)
{
    DataStream s;
    // 9000 bytes exceed INITIAL_SIZE, so the buffer has already grown when reset is called and a
    // return to the initial size would be noticed.
    const std::vector<char> a = pattern(9000, 1), b = pattern(4, 9);
    s.write(a.data(), a.size());
    const u64 size = s.getBufferSize();
    s.reset();
    EXPECT_EQ(s.getPosition(), 0u);
    s.write(b.data(), b.size());
    EXPECT_EQ(s.getBufferSize(), size);
    EXPECT_EQ(std::memcmp(s.getData(), b.data(), 4), 0);
    // Byte 4 is the first one after the new data; its old value shows that reset moves the
    // position and clears nothing.
    EXPECT_EQ(s.getData()[4], a[4]);
}

TEST(DataStream, ReadStreamReadsAndSkipsWithinItsLength)
{
    const std::vector<char> src = pattern(64, 2);
    DataStream s(src.data(), src.size());
    EXPECT_FALSE(s.isWriting());
    // The same pointer comes back because a read stream does not copy: src has to outlive s.
    EXPECT_EQ(s.getData(), src.data());
    char out[8];
    s.read(out, 8);
    EXPECT_EQ(std::memcmp(out, src.data(), 8), 0);
    s.skip(40);
    EXPECT_EQ(s.getPosition(), 48u);
    EXPECT_EQ(s.getRemaining(), 16u);
    s.read(out, 8);
    EXPECT_EQ(std::memcmp(out, src.data() + 48, 8), 0);
}

TEST(DataStream, ReadsAndSkipsPastTheEndAreRefused)
{
    const std::vector<char> src = pattern(16, 2);
    DataStream s(src.data(), src.size());
    char out[32];
    std::memset(out, 0x5a, sizeof(out));
    s.read(out, 10);
    // 6 bytes are left, so 7 is the smallest length that must fail.
    EXPECT_EQ(errorCodeOf([&] { s.read(out, 7); }), 5);
    EXPECT_EQ(s.getPosition(), 10u);  // a refused read does not move
    EXPECT_EQ(errorCodeOf([&] { s.skip(7); }), 5);
    // With the position at 10 the sum would wrap to 9, which is below 16 and would pass a check
    // made on the sum.
    EXPECT_EQ(errorCodeOf([&] { s.skip(~u64(0)); }), 5);  // no wrap-around of position + n
    EXPECT_EQ(s.getPosition(), 10u);
    s.read(out, 6);  // the rest is still readable
    EXPECT_EQ(s.getRemaining(), 0u);
    // A zero-length read is allowed even at the very end, since 0 <= 0 remaining.
    s.read(out, 0);
    EXPECT_EQ(errorCodeOf([&] { s.read(out, 1); }), 5);
    EXPECT_NE(std::strstr(getLastErrorMessage(), "read past the end"), nullptr);
}

TEST(DataStream, WrongDirectionIsRefusedWithCodeFive)
{
    const char src[4] = {1, 2, 3, 4};
    DataStream reader(src, sizeof(src));
    DataStream writer;
    char c = 0;
    EXPECT_EQ(errorCodeOf([&] { reader.write(&c, 1); }), 5);
    // The message quotes the asserted condition as written, so rewording the condition in
    // DataStream::write or read breaks these checks.
    EXPECT_NE(std::strstr(getLastErrorMessage(), "\"(m_write)\""), nullptr);
    EXPECT_EQ(errorCodeOf([&] { writer.read(&c, 1); }), 5);
    EXPECT_NE(std::strstr(getLastErrorMessage(), "\"(!m_write)\""), nullptr);
    EXPECT_EQ(errorCodeOf([&] { writer.skip(1); }), 5);
}

TEST(DataStream, CloneStartsAgainAtZero)
{
    const std::vector<char> src = pattern(32, 4);
    DataStream s(src.data(), src.size());
    s.skip(20);
    // The caller owns the clone; deleting it through StreamBase works because that destructor is
    // virtual.
    std::unique_ptr<StreamBase> c(s.clone());
    EXPECT_EQ(c->getPosition(), 0u);
    char out[4];
    c->read(out, 4);
    EXPECT_EQ(std::memcmp(out, src.data(), 4), 0);
    // The clone has its own position, so reading from it leaves the original where it was.
    EXPECT_EQ(s.getPosition(), 20u);

    DataStream w;
    w.write(src.data(), 5);
    // The 5 written bytes do not carry over to the clone.
    std::unique_ptr<StreamBase> wc(w.clone());
    EXPECT_EQ(wc->getPosition(), 0u);
    EXPECT_TRUE(static_cast<DataStream*>(wc.get())->isWriting());
}

TEST(DataStream, WrittenBytesReadBackThroughAReadStream)
{
    DataStream w;
    // 5000 values take 20000 bytes, so the small writes cross two growths: to 16376 when the end
    // reaches 8192, then to 32744 when it reaches 16376.
    std::vector<u32> values(5000);
    std::iota(values.begin(), values.end(), 1u);
    for (u32 v : values)
        w.write(&v, sizeof(v));
    // The length is the written position, as the buffer is longer than its content. r reads
    // straight from w's buffer, so w must stay alive and unwritten while r is used: growth may
    // move the bytes.
    DataStream r(w.getData(), w.getPosition());
    std::vector<u32> back(values.size());
    r.read(back.data(), back.size() * sizeof(u32));
    EXPECT_EQ(back, values);
    EXPECT_EQ(r.getRemaining(), 0u);
}
