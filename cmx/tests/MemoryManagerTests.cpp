/*
 * Checks a pool that hands out ranges of one device buffer, and a structure-of-arrays buffer that
 * starts with a 32-byte header. In the pool, resizing supplies the space, allocating takes from
 * the free list and freeing gives back to it, so the tests read the list's entries after each
 * sequence. Contents are written and read through the underlying buffer to show what survives
 * growth. The header tests compare the host's copy with the words stored on the device.
 */
#include "ClTestEnvironment.h"

#include <cmx/DeviceMemManager.h>
#include <cmx/SoaBuffer.h>

#include <memory>
#include <vector>

using namespace Orvell;

namespace
{
// Lets unique_ptr hand the manager back through release() instead of delete.
struct Releaser
{
    void operator()(DeviceMemManager* m) const { m->release(); }
};
typedef std::unique_ptr<DeviceMemManager, Releaser> ManagerPtr;

ManagerPtr makeManager(cmx::Device* device)
{
    return ManagerPtr(new DeviceMemManager(device, cmx::MEMTAG_TEXTURE));
}
// 64 bits wide, so that products such as 6 * 1024 * MiB are not cut to 32 bits.
const u64 MiB = 1u << 20;
} // namespace

TEST(DeviceMemManager, StartsAsOneByteAndAppliesTheFifthRule)
{
    ManagerPtr manager = makeManager(cmxtest::hostDevice());
    EXPECT_EQ(manager->getNumFreeSegments(), 1u);
    EXPECT_EQ(manager->getSize(), 1u);
    // One free byte can't hold 16, and the answer is an empty segment, not an error.
    EXPECT_TRUE(manager->allocate(16, 0).isEmpty());

    // A leftover of 20 on a request of 100 is handed out with the segment, while 21 is split off
    // and stays free. The last case has the same proportion as the first, 2 on 10, yet is split,
    // so the ratio alone does not settle it.
    struct Case
    {
        u64 freeSize, request, handedOut, left;
    } cases[] = {{120, 100, 120, 0}, {121, 100, 100, 21}, {12, 10, 10, 2}};
    for (const Case& c : cases)
    {
        manager = makeManager(cmxtest::hostDevice());
        manager->resize(c.freeSize, false);
        MemSegment s = manager->allocate(c.request, 77);
        ASSERT_FALSE(s.isEmpty());
        EXPECT_EQ(s.m_size, c.handedOut) << c.freeSize;
        EXPECT_EQ(s.m_owner, 77u);
        if (c.left)
        {
            ASSERT_EQ(manager->getNumFreeSegments(), 1u);
            // The segment is cut from the front, so the remainder starts right behind the request.
            EXPECT_EQ(manager->getFreeSegment(0).m_offset, c.request);
            EXPECT_EQ(manager->getFreeSegment(0).m_size, c.left);
        }
        else
            EXPECT_EQ(manager->getNumFreeSegments(), 0u);
    }
}

TEST(DeviceMemManager, FreeMergesEveryTenthAndRefusesStrangers)
{
    ManagerPtr manager = makeManager(cmxtest::hostDevice());
    manager->resize(1000, false);
    std::vector<MemSegment> segments;
    for (int i = 0; i < 10; i++)
        segments.push_back(manager->allocate(10, u64(i)));
    // free() empties the segment it is given, so a second attempt needs a copy with the old
    // values.
    MemSegment copy = segments[0];
    // The ten segments fill bytes 0 to 99 and the tail is free from 100. After nine frees, bytes 0
    // to 89 become one entry, and the segment still in use at 90 keeps it apart from the tail.
    for (int i = 0; i < 9; i++)
        manager->free(segments[i]);
    EXPECT_TRUE(segments[0].isEmpty());
    // The ninth free brought the list to 10 entries: neighbours were joined.
    ASSERT_EQ(manager->getNumFreeSegments(), 2u);
    EXPECT_OV_ERROR(manager->free(copy), 0); // freed already
    manager->resize(2000, false);            // forgets every segment
    EXPECT_EQ(manager->getNumUsedSegments(), 0u);
    // This segment was never freed and is not empty, but the manager no longer knows it.
    EXPECT_OV_ERROR(manager->free(segments[9]), 0);
}

TEST(DeviceMemManager, GrowingKeepsSegmentsAndJoinsTheTail)
{
    for (cmx::Device* device : {cmxtest::hostDevice(), cmxtest::clDevice()})
    {
        ManagerPtr manager = makeManager(device);
        manager->resize(10 * MiB, false);
        MemSegment first = manager->allocate(MiB, 1);
        std::vector<char> data(MiB, 'x');
        manager->getBuffer()->write(data.data(), MiB, first.m_offset);
        // Nine segments of 1 MiB leave 1 MiB free at offset 9 MiB. Growth adds 10 MiB directly
        // behind it, so one entry of 11 MiB is expected, not two.
        for (int i = 1; i < 9; i++)
            manager->allocate(MiB, u64(i));
        ASSERT_EQ(manager->getNumFreeSegments(), 1u);
        EXPECT_TRUE(manager->resize(20 * MiB, true));
        ASSERT_EQ(manager->getNumFreeSegments(), 1u);
        EXPECT_EQ(manager->getFreeSegment(0).m_offset, 9 * MiB);
        EXPECT_EQ(manager->getFreeSegment(0).m_size, 11 * MiB);
        char back[4] = {};
        // The last four bytes of the first segment, which therefore has to lie at offset 0.
        manager->getBuffer()->read(back, 4, MiB - 4);
        EXPECT_EQ(std::string(back, 4), "xxxx");
    }
}

TEST(DeviceMemManager, MergesByFullOffsetBeyondFourGiB)
{
    // Host pages are only reserved, never touched.
    ManagerPtr manager = makeManager(cmxtest::hostDevice());
    ASSERT_TRUE(manager->resize(6 * 1024 * MiB, false));
    MemSegment a = manager->allocate(100, 0);
    // Fills the gap up to exactly 4 GiB. The 2 GiB left over is more than a fifth of the request,
    // so the segment isn't enlarged.
    MemSegment b = manager->allocate(4 * 1024 * MiB - 100, 0);
    MemSegment c = manager->allocate(50, 0);
    ASSERT_EQ(c.m_offset, 4 * 1024 * MiB); // same low 32 bits as a
    manager->free(c);
    manager->free(a);
    // The list has just three entries, too few for free() to join them itself. The segment at 4
    // GiB joins the tail behind it, while b, still in use, separates it from a.
    manager->mergeFreeSegments();
    ASSERT_EQ(manager->getNumFreeSegments(), 2u);
    EXPECT_EQ(manager->getFreeSegment(0).m_offset, 0u);
    EXPECT_EQ(manager->getFreeSegment(0).m_size, 100u);
    EXPECT_EQ(manager->getFreeSegment(1).m_offset, 4 * 1024 * MiB);
    EXPECT_EQ(manager->getFreeSegment(1).m_size, 2 * 1024 * MiB);
    manager->free(b);
}

TEST(SoaBuffer, HeadersOfTheThreeLayouts)
{
    struct Case
    {
        SoaBuffer* (*create)(cmx::Device*, u32, int);
        // The header plus the item sizes times the count: for rays 32 + (32 + 16) * 16384 =
        // 786464.
        u64 bytes;
        // Word 0 pairs the header size with the item count. Each later pair is a field's size and
        // the sum of the field sizes before it; words not listed are zero.
        u32 words[8][2];
    } cases[] = {
        {createRayDataSoa, 786464, {{32, 16384}, {32, 0}, {16, 32}}},
        {createShadingDataSoa, 524320, {{32, 16384}, {16, 0}, {8, 16}, {4, 24}, {4, 28}}},
        {createPathDataSoa, 2359328, {{32, 16384}, {16, 0}, {8, 16}, {8, 24}, {16, 32}, {16, 48}, {64, 64}, {16, 128}}},
    };
    for (cmx::Device* device : {cmxtest::hostDevice(), cmxtest::clDevice()})
        for (const Case& c : cases)
        {
            std::unique_ptr<SoaBuffer> soa(c.create(device, 16384, cmx::MEMTAG_SYSTEM));
            EXPECT_EQ(soa->getBuffer()->getSize(), c.bytes);
            u32 device32[8];
            soa->getBuffer()->read(reinterpret_cast<char*>(device32), 32, 0);
            for (int k = 0; k < 8; k++)
            {
                EXPECT_EQ(soa->getHeader()[k], (c.words[k][0] << 24) | c.words[k][1]) << k;
                EXPECT_EQ(device32[k], soa->getHeader()[k]) << k;
            }
        }
    // 32 in the top byte and 16384 in the low 24 bits: 536870912 + 16384.
    EXPECT_EQ(soaPack(32, 16384), 536887296u);
}

TEST(SoaBuffer, ResizeGrowsAndRewritesTheCount)
{
    std::unique_ptr<SoaBuffer> soa(createShadingDataSoa(cmxtest::clDevice(), 100, cmx::MEMTAG_SYSTEM));
    soa->resize(50); // not larger: nothing changes
    EXPECT_EQ(soa->getBuffer()->getSize(), 32u + 3200u);
    soa->resize(200);
    EXPECT_EQ(soa->getBuffer()->getSize(), 32u + 6400u);
    u32 words[8];
    soa->getBuffer()->read(reinterpret_cast<char*>(words), 32, 0);
    u32 size, count;
    soaExtract(words[0], &size, &count);
    EXPECT_EQ(size, 32u);
    EXPECT_EQ(count, 200u);
    // Field words don't depend on the count, so growth leaves them as they were.
    EXPECT_EQ(words[2], soaPack(8, 16));
    // A buffer made for no items can still grow: 10 rays of 48 bytes follow the header.
    std::unique_ptr<SoaBuffer> empty(createRayDataSoa(cmxtest::hostDevice(), 0, 0));
    empty->resize(10);
    EXPECT_EQ(empty->getBuffer()->getSize(), 32u + 480u);
}

TEST(DeviceMemManager, RefusedGrowthKeepsThePoolAndItsSegments)
{
    cmx::Device* device = cmxtest::clDevice();
    ManagerPtr manager = makeManager(device);
    ASSERT_TRUE(manager->resize(4 * MiB, false));
    MemSegment a = manager->allocate(MiB, 1);
    MemSegment b = manager->allocate(MiB, 2);
    // Leaves a hole before b, so the refused growth has a free list of more than the tail to
    // preserve.
    manager->free(a);
    std::vector<char> data(MiB, 'k');
    manager->getBuffer()->write(data.data(), MiB, b.m_offset);
    const u64 freeBefore = manager->getNumFreeSegments();
    const u64 usedBefore = manager->getNumUsedSegments();

    // More than the device will hand out in one allocation.
    EXPECT_FALSE(manager->resize(device->getMaxAllocSize() + MiB, true));
    EXPECT_EQ(manager->getSize(), 4 * MiB);
    EXPECT_EQ(manager->getNumFreeSegments(), freeBefore);
    EXPECT_EQ(manager->getNumUsedSegments(), usedBefore);
    char back[4] = {};
    manager->getBuffer()->read(back, 4, b.m_offset + MiB - 4);
    EXPECT_EQ(std::string(back, 4), "kkkk");
    // The pool keeps working.
    MemSegment again = manager->allocate(MiB, 3);
    EXPECT_FALSE(again.isEmpty());
    manager->free(b);
    // An earlier refusal must not stop a later growth that fits.
    EXPECT_TRUE(manager->resize(8 * MiB, true));
    EXPECT_EQ(manager->getSize(), 8 * MiB);
}
