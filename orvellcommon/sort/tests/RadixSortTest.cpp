/*
 * Checks the radix sort on key/value records and on bare u32 keys by running the standard
 * library's sorts on the same input and comparing slot by slot. Each record carries its original
 * index as its value, so two equal keys that changed places show up as a value mismatch. The other
 * tests pin the unsigned key order, the error codes for a negative count and a refused temporary,
 * and that the tracking allocator holds as many blocks after a sort as before it.
 */
#include <orvellcommon/base/Error.h>
#include <orvellcommon/sort/RadixSort.h>
#include <orvellcommon/sort/RadixSortImpl.h>
#include <orvellcommon/tests/TestHelpers.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

using namespace Orvell;
using OrvellTest::errorCodeOf;
using OrvellTest::RefusingAllocator;

namespace
{
// Records of random keys (see OrvellTest::randomKeys), each value its index.
std::vector<SortData> randomRecords(int n, u32 range, u32 seed)
{
    const std::vector<u32> keys = OrvellTest::randomKeys(static_cast<size_t>(n), range, seed);
    std::vector<SortData> v(keys.size());
    for (size_t i = 0; i < keys.size(); ++i)
        v[i] = SortData{keys[i], static_cast<u32>(i)};
    return v;
}

bool byKey(const SortData& a, const SortData& b) { return a.m_key < b.m_key; }
}  // namespace

TEST(RadixSort, SortsRecordsStablyAndKeysAscending)
{
    struct Case
    {
        int n;
        u32 range;
    };
    // A range far below n, as in 1001 keys over range 3, gives many duplicates, without which the
    // stability check would prove little.
    const Case cases[] = {{0, 1}, {1, 1}, {2, 2}, {255, 7}, {256, 1000}, {1001, 3}, {100000, 0xFFFFFFFFu}};
    for (const Case& c : cases)
    {
        std::vector<SortData> records = randomRecords(c.n, c.range, static_cast<u32>(c.n));
        std::vector<SortData> expected = records;
        std::stable_sort(expected.begin(), expected.end(), byKey);

        std::vector<u32> keys(records.size());
        for (size_t i = 0; i < records.size(); ++i)
            keys[i] = records[i].m_key;
        std::vector<u32> expectedKeys = keys;
        std::sort(expectedKeys.begin(), expectedKeys.end());

        radixSort32(records.data(), c.n);
        radixSort32(keys.data(), c.n);
        for (size_t i = 0; i < records.size(); ++i)
        {
            ASSERT_EQ(records[i].m_key, expected[i].m_key) << "n " << c.n << " at " << i;
            ASSERT_EQ(records[i].m_value, expected[i].m_value) << "n " << c.n << " at " << i;
            ASSERT_EQ(keys[i], expectedKeys[i]) << "n " << c.n << " at " << i;
        }
    }
}

TEST(RadixSort, KeysWithTheTopBitSortAfterSmallerOnes)
{
    // Read as signed numbers, 0x80000000 and 0xFFFFFFFF would be negative and come first; the
    // expected order holds only for unsigned keys.
    std::vector<u32> keys = {0x80000000u, 1u, 0xFFFFFFFFu, 0x7FFFFFFFu, 0u};
    radixSort32(keys.data(), static_cast<int>(keys.size()));
    EXPECT_EQ(keys, (std::vector<u32>{0u, 1u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu}));
}

TEST(RadixSort, RefusedTemporaryLeavesTheDataAndRaisesOutOfMemory)
{
    std::vector<SortData> records = {{3, 0}, {1, 1}, {2, 2}};
    const std::vector<SortData> before = records;
    // The allocator is one shared instance, so the flag must go back to false afterwards or later
    // users of it would be refused as well.
    RefusingAllocator::getInstance()->m_refuse = true;
    EXPECT_EQ(errorCodeOf([&] { radixsort::sort32<SortData, RefusingAllocator>(records.data(), 3); }), 14);
    RefusingAllocator::getInstance()->m_refuse = false;
    for (size_t i = 0; i < records.size(); ++i)
    {
        EXPECT_EQ(records[i].m_key, before[i].m_key);
        EXPECT_EQ(records[i].m_value, before[i].m_value);
    }
}

TEST(RadixSort, NegativeCountIsRefused)
{
    u32 key = 5;
    EXPECT_EQ(errorCodeOf([&] { radixSort32(&key, -1); }), 4);
    EXPECT_EQ(key, 5u);
}

TEST(RadixSort, TemporaryIsReturned)
{
    MemCheckAllocator* alloc = MemCheckAllocator::getInstance();
    // Only the difference counts, since other live blocks may belong to the same shared instance.
    const u64 blocks = alloc->getNumBlocks();
    std::vector<SortData> records = randomRecords(5000, 100, 1);
    radixSort32(records.data(), 5000);
    EXPECT_EQ(alloc->getNumBlocks(), blocks);
}
