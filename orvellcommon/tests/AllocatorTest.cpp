/*
 * Pins the bookkeeping of the tracking allocator (used and peak bytes, block list, block headers,
 * uids, leak reports) and the error codes it and the default allocator raise. Most tests build a
 * local MemCheckAllocator, so exact counter values can be expected; the class allocation test uses
 * the shared instance and measures a difference. Tests that read the log point it at a TempDir
 * first and then look at the file's text. A block is counted with 40 bytes on top of the requested
 * size throughout.
 */
#include "TestHelpers.h"

#include <orvellcommon/base/Error.h>
#include <orvellcommon/base/memory/Allocator.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <cstring>
#include <utility>
#include <vector>

using namespace Orvell;
using OrvellTest::readFile;
using OrvellTest::TempDir;

#if defined(__SANITIZE_ADDRESS__)
// Heap exhaustion is part of these tests: let the sanitizer's heap return null as the C heap does.
extern "C" __attribute__((visibility("default"))) const char* __asan_default_options()
{
    return "allocator_may_return_null=1";
}
#endif

namespace
{
bool aligned16(const void* p)
{
    return (reinterpret_cast<u64>(p) & 0xf) == 0;
}

// Frees the raw block of a tracked pointer whose allocator is gone (leak tests).
void freeRaw(void* p)
{
    // The slot just below p holds the start of the raw heap block. p itself lies further in, so
    // handing p to free would be invalid.
    std::free(reinterpret_cast<void**>(p)[-1]);
}
}  // namespace

TEST(MemCheckAllocator, CountsEveryBlockWithItsOverheadAndKeepsThePeak)
{
    MemCheckAllocator alloc;
    void* zero = alloc.allocate(0, "Zero", 1);
    ASSERT_NE(zero, nullptr);
    EXPECT_TRUE(aligned16(zero));
    EXPECT_EQ(alloc.getUsedMem(), 40u);

    void* hundred = alloc.allocate(100, "Hundred", 2);
    ASSERT_NE(hundred, nullptr);
    EXPECT_TRUE(aligned16(hundred));
    // 40 for the empty block plus 100 + 40 for this one.
    EXPECT_EQ(alloc.getUsedMem(), 180u);
    // The header's size includes the overhead, so it is the amount the counter must drop by when
    // the block is freed.
    EXPECT_EQ(MemCheckAllocator::getHeader(hundred)->m_size, 140u);
    EXPECT_STREQ(MemCheckAllocator::getHeader(hundred)->m_file, "Hundred");
    EXPECT_EQ(MemCheckAllocator::getHeader(hundred)->m_signature, 0xC0DE);

    alloc.deallocate(hundred);
    EXPECT_EQ(alloc.getUsedMem(), 40u);
    alloc.deallocate(zero);
    EXPECT_EQ(alloc.getUsedMem(), 0u);
    // The peak was reached while both blocks were live and does not fall with the usage.
    EXPECT_EQ(alloc.getMaxUsedMem(), 180u);
    EXPECT_TRUE(alloc.verifyEmpty());
}

TEST(MemCheckAllocator, ListStaysConsistentForEveryFreeOrder)
{
    // Front to back, back to front and two mixed orders, so that first, last and inner list nodes
    // are unlinked with different neighbours left.
    const std::vector<std::vector<int>> orders = {{0, 1, 2, 3, 4}, {4, 3, 2, 1, 0}, {2, 0, 4, 1, 3}, {1, 3, 0, 4, 2}};
    for (const std::vector<int>& order : orders)
    {
        MemCheckAllocator alloc;
        void* blocks[5];
        for (int i = 0; i < 5; ++i)
            blocks[i] = alloc.allocate(16 * (i + 1), "Block", i);
        EXPECT_EQ(alloc.getNumBlocks(), 5u);
        for (int i : order)
            alloc.deallocate(blocks[i]);
        EXPECT_EQ(alloc.getNumBlocks(), 0u);
        EXPECT_EQ(alloc.getUsedMem(), 0u);
        EXPECT_TRUE(alloc.verifyEmpty());
    }
}

// Callers may fill every byte they asked for, whatever the size: the list keeps every block and
// frees them in any order.
TEST(MemCheckAllocator, FullBlocksOfEverySizeLeaveTheListIntact)
{
    MemCheckAllocator alloc;
    std::vector<std::pair<void*, u64>> blocks;
    // Sizes 0 to 69 pass through each remainder modulo 16 at least four times.
    for (u64 size = 0; size < 70; ++size)
    {
        void* p = alloc.allocate(size, "Block", 1);
        ASSERT_NE(p, nullptr);
        // If a block were even one byte short, this would write past it into memory that belongs
        // to the heap or to another block's bookkeeping.
        std::memset(p, 0xA5, size);
        blocks.emplace_back(p, size);
    }
    EXPECT_EQ(alloc.getNumBlocks(), 70u);
    // Every third block first, from the middle of the list, then the rest from the end.
    for (size_t i = 1; i < blocks.size(); i += 3)
        alloc.deallocate(std::exchange(blocks[i].first, nullptr));
    // Indexes 1, 4, 7 and so on up to 67 make 23 freed blocks.
    EXPECT_EQ(alloc.getNumBlocks(), 70u - 23u);
    // The comparison comes before the decrement, so the body sees 69 down to 0 although i is
    // unsigned.
    for (size_t i = blocks.size(); i-- > 0;)
    {
        // A null entry was freed in the first pass, where std::exchange cleared it to prevent a
        // second free.
        if (blocks[i].first != nullptr)
            alloc.deallocate(blocks[i].first);
    }
    EXPECT_EQ(alloc.getUsedMem(), 0u);
    EXPECT_TRUE(alloc.verifyEmpty());
}

TEST(MemCheckAllocator, UidsWrapAtSixteenBits)
{
    MemCheckAllocator alloc;
    void* first = alloc.allocate(1, "First", 0);
    const u16 firstUid = MemCheckAllocator::getHeader(first)->m_uid;
    alloc.deallocate(first);
    void* second = alloc.allocate(1, "Second", 0);
    // The cast matters: firstUid + 1 is computed as an int, and after uid 65535 it would give
    // 65536 where the header holds 0.
    EXPECT_EQ(MemCheckAllocator::getHeader(second)->m_uid, u16(firstUid + 1));
    alloc.deallocate(second);
    // Two uids are used up already and this loop takes 65534 more. That makes 65536, so the next
    // allocation gets the first uid again.
    for (int i = 2; i < 65536; ++i)
        alloc.deallocate(alloc.allocate(1, "Fill", 0));
    void* wrapped = alloc.allocate(1, "Wrapped", 0);
    EXPECT_EQ(MemCheckAllocator::getHeader(wrapped)->m_uid, firstUid);
    alloc.deallocate(wrapped);
}

TEST(MemCheckAllocator, BadPointersRaiseCodeFourBeforeAnyCounterChanges)
{
    MemCheckAllocator alloc;
    void* p = alloc.allocate(32, "Victim", 0);
    const u64 used = alloc.getUsedMem();

    // A block whose back pointer leads to a zeroed header.
    alignas(16) unsigned char fake[64] = {};
    // The slot written is eight bytes below the pretended user pointer, where deallocate looks for
    // the header address. fake + 32 keeps the 16-byte alignment of a real block.
    reinterpret_cast<void**>(fake + 32)[-1] = fake;
    try
    {
        alloc.deallocate(fake + 32);
        FAIL();
    }
    catch (const Exception& e)
    {
        EXPECT_EQ(e.getCode(), 4);
        // Size and signature are both zero here, so finding the size text shows that the size is
        // checked first.
        EXPECT_NE(std::string(getLastErrorMessage()).find("\"(header->m_size > 0)\""), std::string::npos);
    }
    // A header with a size but no signature.
    reinterpret_cast<MemCheckAllocator::Header*>(fake)->m_size = 64;
    EXPECT_THROW(alloc.deallocate(fake + 32), Exception);
    EXPECT_NE(std::string(getLastErrorMessage()).find("header->m_signature == 0xc0de"), std::string::npos);
    // Both refused calls left the total alone, and p is still tracked and can be freed normally.
    EXPECT_EQ(alloc.getUsedMem(), used);
    alloc.deallocate(p);
}

TEST(MemCheckAllocator, BlocksOfFourGiBAndMoreAreCountedInFull)
{
    const u64 size = (u64(4) << 30) + 100;  // 4 GiB + 100: does not fit 32 bits
    MemCheckAllocator alloc;
    void* big = alloc.allocate(size, "Big", 0);
    if (big == nullptr)
        GTEST_SKIP() << "the heap refused 4 GiB of address space";
    // Cut to 32 bits this value would read 140 instead of 4294967436.
    EXPECT_EQ(MemCheckAllocator::getHeader(big)->m_size, size + 40);
    EXPECT_EQ(alloc.getUsedMem(), size + 40);
    EXPECT_EQ(alloc.getMaxUsedMem(), size + 40);
    alloc.deallocate(big);
    EXPECT_EQ(alloc.getUsedMem(), 0u);
    EXPECT_EQ(alloc.getMaxUsedMem(), size + 40);
}

TEST(MemCheckAllocator, ImpossibleSizeLogsAndReturnsNull)
{
    TempDir dir;
    OrvellTest::setUpLog(dir.path(), LOG_BASE);
    MemCheckAllocator alloc;
    // Adding the 40 bytes of overhead to this size wraps round to 31 in 64 bits. Null shows that
    // no tiny block was handed out for the huge request.
    EXPECT_EQ(alloc.allocate(~u64(0) - 8, "Huge", 0), nullptr);
    EXPECT_EQ(alloc.getUsedMem(), 0u);
    EXPECT_EQ(alloc.getNumBlocks(), 0u);
    const std::string log = readFile(dir.path() + "/Lumetra.log");
    // rfind with position 0 can match only at index 0, so this is a starts-with test.
    EXPECT_EQ(log.rfind(" Base:\tMemory Allocation Error (", 0), 0u) << log;
    EXPECT_NE(log.find("MB allocation)\n"), std::string::npos);
}

TEST(MemCheckAllocator, VerifyEmptyListsLiveBlocksAndRaises)
{
    TempDir dir;
    OrvellTest::setUpLog(dir.path(), LOG_BASE);
    MemCheckAllocator alloc;
    void* p = alloc.allocate(10, "Live", 0);
    try
    {
        alloc.verifyEmpty();
        FAIL();
    }
    catch (const Exception& e)
    {
        EXPECT_EQ(e.getCode(), 4);
    }
    EXPECT_NE(std::string(getLastErrorMessage()).find("m_headers.begin() == 0"), std::string::npos);
    const std::string log = readFile(dir.path() + "/Lumetra.log");
    EXPECT_NE(log.find(" Base:\t- File: Live, Uid: "), std::string::npos) << log;
    // The listed size is the counted one: 10 + 40.
    EXPECT_NE(log.find(", Size: 50B\n"), std::string::npos) << log;
    // The exception left the block in the list, so it still has to be freed before the local
    // allocator is destroyed.
    alloc.deallocate(p);
    EXPECT_FALSE(alloc.checkError(3, 4));
    EXPECT_NE(readFile(dir.path() + "/Lumetra.log").find("MemCheckAllocator::checkError 3, 4\n"), std::string::npos);
}

TEST(MemCheckAllocator, LeakReportNeedsTheErrorBitAndALiveBlock)
{
    struct Case
    {
        u32 mask;
        bool leak;
        bool reported;
    };
    // The second case lacks the error bit and the third lacks a live block; either one alone keeps
    // the log empty.
    for (const Case& c : {Case{LOG_ERROR, true, true}, Case{LOG_BASE, true, false}, Case{LOG_ERROR, false, false}})
    {
        TempDir dir;
        OrvellTest::setUpLog(dir.path(), c.mask | LOG_BASE);
        // Created with new so that the destructor, which writes the report, can be run before the
        // log is read.
        auto* alloc = new MemCheckAllocator();
        void* leaked = alloc->allocate(24, "LeakyClass", 0);
        if (!c.leak)
            alloc->deallocate(leaked);
        delete alloc;
        if (c.leak)
            freeRaw(leaked);
        const std::string log = readFile(dir.path() + "/Lumetra.log");
        if (c.reported)
        {
            EXPECT_EQ(log.rfind("Error:\tMemLeakDetected\nError:\t- File: LeakyClass, Uid: ", 0), 0u) << log;
            EXPECT_NE(log.find(", Size: 64B\n"), std::string::npos) << log;
        }
        else
        {
            EXPECT_EQ(log, "") << c.mask;
        }
    }
}

// Written in the exit test's child; volatile so that the leaked block stays referenced.
void* volatile g_leakedAtExit = nullptr;

TEST(MemCheckAllocatorDeathTest, ProcessExitReportsLeakedClassBlocks)
{
    TempDir dir;
    // The statement runs in a child process, so its leak and log settings do not touch this one,
    // and the log file carries the result back. std::exit is needed because it runs the
    // destructors of static objects, which _exit would skip.
    EXPECT_EXIT(
        {
            OrvellTest::setUpLog(dir.path(), LOG_ERROR);
            struct Leaky
            {
                OV_DECLARE_ALLOCATOR(Leaky)
                char bytes[8];
            };
            g_leakedAtExit = new Leaky();
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    const std::string log = readFile(dir.path() + "/Lumetra.log");
    EXPECT_EQ(log.rfind("Error:\tMemLeakDetected\n", 0), 0u) << log;
    EXPECT_NE(log.find("- File: Leaky, Uid: "), std::string::npos) << log;
}

TEST(DefaultAllocator, ImpossibleSizeRaisesCodeFourteen)
{
    DefaultAllocator* alloc = DefaultAllocator::getInstance();
    void* p = alloc->allocate(0, "x", 0);
    EXPECT_NE(p, nullptr);
    alloc->deallocate(p);
    try
    {
        // MemCheckAllocator returns null for the same size; this allocator throws instead, so its
        // callers get no null to test for.
        alloc->allocate(~u64(0) - 8, "x", 0);
        FAIL();
    }
    catch (const Exception& e)
    {
        EXPECT_EQ(e.getCode(), 14);
    }
}

TEST(ClassAllocation, NewAndDeleteGoThroughTheTrackingAllocatorWithTheClassTag)
{
    struct Tracked
    {
        OV_DECLARE_ALLOCATOR(Tracked)
        double value[4];
    };
    MemCheckAllocator* alloc = MemCheckAllocator::getInstance();
    const u64 before = alloc->getUsedMem();
    Tracked* t = new Tracked();
    EXPECT_TRUE(aligned16(t));
    EXPECT_STREQ(MemCheckAllocator::getHeader(t)->m_file, "Tracked");
    // sizeof(Tracked) is 32 with four doubles, so the usage rises by 72.
    EXPECT_EQ(alloc->getUsedMem(), before + sizeof(Tracked) + 40);
    delete t;
    EXPECT_EQ(alloc->getUsedMem(), before);
}
