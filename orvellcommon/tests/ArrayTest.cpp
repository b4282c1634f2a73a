/*
 * Checks how the Array template grows, resizes, removes elements and behaves when storage is
 * refused. Exact capacities are pinned, because they show when a new block is taken and how large
 * it is. Refusals come from RefusingAllocator, a shared instance whose m_refuse flag a test sets
 * and must clear again. Growth and resize failures surface as exceptions with code 14 and failed
 * checks with code 4, while a constructor that gets no storage leaves an empty array.
 */
#include "TestHelpers.h"

#include <orvellcommon/base/Error.h>
#include <orvellcommon/base/memory/Allocator.h>
#include <orvellcommon/math/Array.h>
#include <orvellcommon/math/Math.h>

#include <gtest/gtest.h>

#include <limits>
#include <string>

using namespace Orvell;
using OrvellTest::errorCodeOf;
using OrvellTest::RefusingAllocator;

namespace
{
template <typename A>
void fill(A& a, unsigned n)
{
    // Slot i holds i * 10, so a value that was lost or landed in the wrong slot is recognisable.
    for (unsigned i = 0; i < n; ++i)
        a.pushBack(i * 10);
}
}  // namespace

TEST(Array, DefaultArrayHoldsAnAlignedTaggedBlock)
{
    MemCheckAllocator* alloc = MemCheckAllocator::getInstance();
    const u64 before = alloc->getUsedMem();
    {
        // The inner scope ends the array's life before the usage is compared again.
        Array<unsigned int> a;
        EXPECT_EQ(a.getSize(), 0u);
        EXPECT_EQ(a.getCapacity(), 128u);
        EXPECT_EQ(reinterpret_cast<u64>(a.begin()) & 0xf, 0u);
        EXPECT_STREQ(MemCheckAllocator::getHeader(a.begin())->m_file, "Array");
        // 128 slots of 4 bytes are 512, plus the 40 bytes of allocator overhead.
        EXPECT_EQ(alloc->getUsedMem(), before + 512 + 40);
    }
    EXPECT_EQ(alloc->getUsedMem(), before);
}

TEST(Array, GrowthKeepsValues)
{
    Array<unsigned int> a;
    // One more than the 128 default slots, which forces a single doubling.
    fill(a, 129);
    EXPECT_EQ(a.getCapacity(), 256u);
    EXPECT_EQ(a.getSize(), 129u);
    for (unsigned i = 0; i < 129; ++i)
        ASSERT_EQ(a[i], i * 10);

    // Doubling a capacity of 0 would stay at 0, so the first push takes 2 slots; the third push
    // then doubles them to 4.
    Array<int, 0> z;
    EXPECT_EQ(z.getCapacity(), 0u);
    z.pushBack(7);
    EXPECT_EQ(z.getCapacity(), 2u);
    z.pushBack(8);
    z.pushBack(9);
    EXPECT_EQ(z.getCapacity(), 4u);
    EXPECT_EQ(z[2], 9);
}

TEST(Array, PushBackOfOwnElementDuringGrowth)
{
    Array<int, 0> a;
    a.pushBack(41);
    a.pushBack(a[0]);  // full: the storage moves while the value lives in it
    // The first push gave 2 slots, so this third one must grow while its argument still refers
    // into the old block. The value has to be read before that block is freed.
    a.pushBack(a[1]);
    EXPECT_EQ(a.getSize(), 3u);
    EXPECT_EQ(a[2], 41);
}

TEST(Array, ResizeRules)
{
    struct Case
    {
        u64 n;
        u64 capacity;
    };
    // From 128 slots, 10 and 128 need no new block, 200 gets the doubled 256, and 300 exceeds the
    // doubled size and gets exactly 300. Size 0 shrinks the storage to one slot.
    for (const Case& c : {Case{10, 128}, Case{128, 128}, Case{200, 256}, Case{300, 300}, Case{0, 1}})
    {
        Array<int> a;
        fill(a, 5);
        a.resize(c.n);
        EXPECT_EQ(a.getSize(), c.n);
        EXPECT_EQ(a.getCapacity(), c.capacity) << c.n;
        // For n = 0 the one remaining slot still carries element 0, so it is read through begin()
        // although the size is 0.
        const u64 kept = c.n < 5 ? (c.n == 0 ? 1 : c.n) : 5;
        for (u64 i = 0; i < kept; ++i)
            EXPECT_EQ(a.begin()[i], int(i * 10)) << c.n;
    }
}

TEST(Array, RemoveAtPopBackFindAndClear)
{
    Array<char> a;
    a.pushBack('a');
    a.pushBack('b');
    a.pushBack('c');
    a.pushBack('b');
    EXPECT_EQ(a.find('b'), 1);
    EXPECT_EQ(a.find('z'), -1);
    a.removeAt(0);
    // The last element fills the gap instead of the rest moving down, so order is not kept: "abcb"
    // without index 0 becomes "bbc".
    EXPECT_EQ(std::string(a.begin(), a.getSize()), "bbc");
    EXPECT_EQ(a.popBack(), 'c');
    a.removeAt(1);  // the last element onto itself
    EXPECT_EQ(std::string(a.begin(), a.getSize()), "b");
    a.clear();
    EXPECT_EQ(a.getSize(), 0u);
    EXPECT_EQ(a.getCapacity(), 128u);
    EXPECT_EQ(a.find('b'), -1);

    EXPECT_EQ(errorCodeOf([&] { a.popBack(); }), 4);
    EXPECT_NE(std::string(getLastErrorMessage()).find("m_size>0"), std::string::npos);
    EXPECT_EQ(errorCodeOf([&] { a.removeAt(0); }), 4);
    EXPECT_NE(std::string(getLastErrorMessage()).find("idx<m_size"), std::string::npos);
}

TEST(Array, FailedGrowthKeepsTheOldBlockAndRaisesOutOfMemory)
{
    RefusingAllocator* alloc = RefusingAllocator::getInstance();
    {
        Array<int, 4, RefusingAllocator> a;
        EXPECT_STREQ(alloc->m_lastTag, "Array");
        fill(a, 4);
        // Remembered to show that the refused calls leave the array on the same block.
        int* block = a.begin();
        alloc->m_refuse = true;

        // pushBack on a full array, a larger resize (with and without copy), resize to 0.
        EXPECT_EQ(errorCodeOf([&] { a.pushBack(99); }), 14);
        EXPECT_EQ(errorCodeOf([&] { a.resize(100, true); }), 14);
        EXPECT_EQ(errorCodeOf([&] { a.resize(100, false); }), 14);
        // Shrinking to size 0 also needs a new block, for its single slot, so it can fail just as
        // growth can.
        EXPECT_EQ(errorCodeOf([&] { a.resize(0); }), 14);
        EXPECT_EQ(std::string(getLastErrorMessage()).rfind("OV_ASSERT failed: ", 0), 0u);

        EXPECT_EQ(a.begin(), block);
        EXPECT_EQ(a.getSize(), 4u);
        EXPECT_EQ(a.getCapacity(), 4u);
        for (unsigned i = 0; i < 4; ++i)
            EXPECT_EQ(a[i], int(i * 10));

        alloc->m_refuse = false;
        a.pushBack(40);
        EXPECT_EQ(a.getCapacity(), 8u);
        EXPECT_EQ(a[4], 40);
        EXPECT_EQ(a[0], 0);
    }
    // Read after the inner scope, when the array's destructor has run.
    EXPECT_EQ(alloc->m_live, 0);
}

TEST(Array, RefusedStorageInTheConstructorGivesAnEmptyArray)
{
    RefusingAllocator* alloc = RefusingAllocator::getInstance();
    // Has to be set before the declaration, since the constructor itself allocates.
    alloc->m_refuse = true;
    Array<int, 4, RefusingAllocator> a;
    EXPECT_EQ(a.begin(), nullptr);
    EXPECT_EQ(a.getSize(), 0u);
    EXPECT_EQ(a.getCapacity(), 0u);
    EXPECT_EQ(errorCodeOf([&] { a.pushBack(1); }), 14);
    alloc->m_refuse = false;
    a.pushBack(1);
    // Growth from capacity 0 starts at 2, whatever initial capacity the template names.
    EXPECT_EQ(a.getCapacity(), 2u);
}

TEST(Array, SizesBeyondTheAddressSpaceRaiseOutOfMemory)
{
    Array<float4> a;
    a.pushBack(float4(1.f));
    // This is 2^61 - 1; times 16 it is 2^65 - 16, which wraps to 2^64 - 16.
    const u64 huge = std::numeric_limits<u64>::max() / 8;  // times 16 bytes overflows
    EXPECT_EQ(errorCodeOf([&] { a.resize(huge); }), 14);
    EXPECT_EQ(a.getSize(), 1u);
    EXPECT_EQ(a[0].x, 1.f);
    Array<char> b(~u64(0) - 8);  // the tracking allocator refuses it
    EXPECT_EQ(b.getCapacity(), 0u);
}

TEST(Array, SizedConstructorDefaultInitialisesSlots)
{
    Array<half4> a(3);
    EXPECT_EQ(a.getSize(), 3u);
    EXPECT_EQ(a.getCapacity(), 3u);
    a[2] = make_half4(1.f, 2.f, 3.f, 4.f);
    EXPECT_EQ(float(a[2].w), 4.f);
}
