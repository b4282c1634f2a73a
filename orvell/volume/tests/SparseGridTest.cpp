/*
 * Checks the sparse voxel tree through its public interface: how sizes are padded to whole top
 * cells, which nodes each way of filling the grid creates, what lookups return inside and outside
 * stored blocks, and how the byte image is written and read back. Most tests hold the grid in a
 * small owner that releases it on exit, fill it over a unit box and compare node counts and voxels
 * with hand-worked numbers. Values are chosen to be exact in half precision, so they can be
 * compared for equality.
 */
#include <orvell/volume/SparseGrid.h>

#include <orvellcommon/base/Error.h>
#include <orvellcommon/serialization/stream/DataStream.h>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

using namespace Orvell;

namespace
{
// The side is 1, so a voxel's size along an axis is 1 / resolution, taken before padding.
const Aabb kUnitBox(make_float4(-0.5f, -0.5f, -0.5f, 0.f), make_float4(0.5f, 0.5f, 0.5f, 0.f));

// Returns the code of the Exception that f raises, or -1 if it raises none. Zero could not stand
// for "no error", since queryValue fails with code 0.
int codeOf(const std::function<void()>& f)
{
    try
    {
        f();
    }
    catch (const Exception& e)
    {
        return e.getCode();
    }
    return -1;
}

// Releases the grid in its destructor, so that a failed ASSERT, which returns from the test early,
// still frees it. Use one holder per grid, since every holder releases.
struct GridHolder
{
    SparseGridHalf8* g = createSparseGrid();
    ~GridHolder() { g->release(); }
    SparseGridHalf8* operator->() { return g; }
};

void setValue(SparseGridHalf8* g, s32 i, s32 j, s32 k, float v)
{
    const s32 ijk[3] = {i, j, k};
    const half h(v);
    g->setVoxel(ijk, &h);
}

// Centre of voxel (i, j, k) of a grid with the voxel size d over a box starting at lo.
float4 centre(const float4& lo, float d, s32 i, s32 j, s32 k)
{
    return lo + make_float4((float(i) + 0.5f) * d, (float(j) + 0.5f) * d, (float(k) + 0.5f) * d, 0.f);
}

class CountingCallback : public GridCallbackBase
{
public:
    void invoke(GridCallback* source) override
    {
        ++calls;
        last = source;
    }
    int calls = 0;
    // Kept for comparing addresses only: when the call comes from the grid's destruction, the grid
    // is gone by the time a test looks at this.
    GridCallback* last = nullptr;
};
}  // namespace

TEST(SparseGrid, InitPadsTheBoxAndLeavesEveryTopCellEmpty)
{
    GridHolder g;
    EXPECT_EQ(g->getNodeType(), NODE_GRID_CALLBACK);
    EXPECT_EQ(g->getChangeFlag(), CHANGE_GRID_CALLBACK);
    g->init(kUnitBox, make_int4(100, 50, 1, 0), 0.2f);
    const int4 r0 = g->getResolution0(), r1 = g->getResolution1(), r2 = g->getResolution2();
    // Sizes round up twice: 100 voxels need 13 blocks of 8, and 13 blocks need 2 top cells of 8
    // blocks. The padded resolution is then 2 * 64 = 128.
    EXPECT_EQ(r1.x, 13);
    EXPECT_EQ(r1.y, 7);
    EXPECT_EQ(r1.z, 1);
    EXPECT_EQ(r2.x, 2);
    EXPECT_EQ(r2.y, 1);
    EXPECT_EQ(r2.z, 1);
    EXPECT_EQ(r0.x, 128);
    EXPECT_EQ(r0.y, 64);
    EXPECT_EQ(r0.z, 64);
    Aabb box;
    EXPECT_EQ(g->getAabb(&box), &box);
    // Padding keeps the voxel size and the minimum corner and moves only the maximum: -0.5 + 128 /
    // 100 = 0.78 in x, and -0.5 + 64 / 1 = 63.5 in z, where one voxel spans the whole box.
    EXPECT_NEAR(box.m_max.x, 0.78f, 1e-5f);
    EXPECT_NEAR(box.m_max.y, 0.78f, 1e-5f);
    EXPECT_NEAR(box.m_max.z, 63.5f, 1e-5f);
    EXPECT_EQ(box.m_min.x, -0.5f);
    ASSERT_EQ(g->getNumTopCells(), 2u);
    EXPECT_EQ(g->getTopCell(0), 0xFFFFFFFFu);
    EXPECT_EQ(g->getTopCell(1), 0xFFFFFFFFu);
    EXPECT_EQ(g->getHeaderSize(), 112u);
    // The 112-byte head plus two top cells of 4 bytes; the reserved room for blocks does not
    // count.
    EXPECT_EQ(g->getDataSize(), 120u);
    EXPECT_EQ(g->compile(), 0);
}

TEST(SparseGrid, SetVoxelCreatesOneInternalNodeAndOneLeaf)
{
    GridHolder g;
    g->init(kUnitBox, make_int4(100, 50, 1, 0), 0.2f);
    // x = 65 falls in top cell 1 at local position (1, 3, 0). That is block 0 of the internal node
    // and cell 1 + 8 * 3 = 25 of the leaf.
    setValue(g.g, 65, 3, 0, 2.5f);
    // An internal node takes 512 * 4 = 2048 bytes and a leaf 512 * 2 = 1024.
    EXPECT_EQ(g->getDataSize(), 120u + 2048u + 1024u);
    EXPECT_EQ(g->getTopCell(0), 0xFFFFFFFFu);
    EXPECT_EQ(g->getTopCell(1), 0u);
    EXPECT_EQ(g->getInternalNode(0).m_data[0], 0u);
    for (int c = 1; c < 512; ++c)
        ASSERT_EQ(g->getInternalNode(0).m_data[c], 0xFFFFFFFFu) << c;
    EXPECT_EQ(float(g->getLeaf(0).m_data[25]), 2.5f);
    EXPECT_EQ(float(g->getLeaf(0).m_data[24]), 0.f);
    EXPECT_EQ(g->getVoxel(65, 3, 0), 2.5f);
    // A second voxel of the same block adds nothing; coordinates at or beyond the padded
    // resolution, and negative ones, are ignored.
    setValue(g.g, 66, 3, 0, 1.f);
    setValue(g.g, 128, 0, 0, 1.f);
    setValue(g.g, 0, 64, 0, 1.f);
    setValue(g.g, -1, 0, 0, 1.f);
    EXPECT_EQ(g->getNumInternalNodes(), 1u);
    EXPECT_EQ(g->getNumLeaves(), 1u);
    EXPECT_EQ(g->getVoxel(66, 3, 0), 1.f);
}

TEST(SparseGrid, SampleReturnsTheNearestVoxelInsideThePaddedBoxOnly)
{
    GridHolder g;
    g->init(kUnitBox, make_int4(4, 4, 4, 0), 0.2f);  // voxels of 0.25
    // Both voxels lie in block (0, 0, 0), so one leaf exists. Every other voxel of that block is
    // found with the value 0, while the other blocks give no value.
    setValue(g.g, 1, 2, 3, 0.75f);
    setValue(g.g, 0, 0, 0, -2.f);
    const float4 lo = kUnitBox.m_min;
    struct Case
    {
        float4 p;
        bool found;
        float value;
    } cases[] = {
        {centre(lo, 0.25f, 1, 2, 3), true, 0.75f},
        // The voxel's low corner belongs to it; a point just below belongs to the neighbour.
        {lo + make_float4(0.25f, 0.5f, 0.75f, 0.f), true, 0.75f},
        {lo + make_float4(0.2499f, 0.5f, 0.75f, 0.f), true, 0.f},
        {lo, true, -2.f},  // exactly on the minimum corner: voxel (0, 0, 0)
        {centre(lo, 0.25f, 3, 3, 3), true, 0.f},  // the padding of the same block
        {centre(lo, 0.25f, 9, 0, 0), false, 0.f},  // an empty block of the top cell
        {lo - make_float4(0.001f, 0.f, 0.f, 0.f), false, 0.f},
        {lo + make_float4(16.f, 0.1f, 0.1f, 0.f), false, 0.f},  // beyond the padded maximum (15.5)
    };
    for (const Case& c : cases)
    {
        // The starting value -7 is in none of the cases, so it shows that a failed lookup leaves
        // the output untouched.
        half out(-7.f);
        EXPECT_EQ(g->sample(c.p, &out), c.found) << c.p.x << " " << c.p.y << " " << c.p.z;
        if (c.found)
            EXPECT_EQ(float(out), c.value);
        else
            EXPECT_EQ(float(out), -7.f);
    }
}

TEST(SparseGrid, DenseBuildOfNothingPositiveMakesNoNodes)
{
    GridHolder g;
    std::vector<half> values(5 * 6 * 7, half(0.f));
    // A negative value does not make a block worth storing in a dense build, whereas setVoxel does
    // store negative values.
    values[17] = half(-1.f);
    g->build(kUnitBox, make_int4(5, 6, 7, 0), values.data());
    EXPECT_EQ(g->getNumInternalNodes(), 0u);
    EXPECT_EQ(g->getNumLeaves(), 0u);
    half out;
    for (float x : {-0.45f, 0.f, 0.45f})
        EXPECT_FALSE(g->sample(make_float4(x, x, x, 0.f), &out));
}

TEST(SparseGrid, DenseBuildPadsWithTheEdgeBlock)
{
    GridHolder g;
    std::vector<half> values(9, half(0.f));
    // Voxel 8 is the first of the second block along x; the first block holds only zeros.
    values[8] = half(3.f);
    g->build(kUnitBox, make_int4(9, 1, 1, 0), values.data());
    EXPECT_EQ(g->getResolution1().x, 2);
    EXPECT_EQ(g->getNumTopCells(), 1u);
    ASSERT_EQ(g->getNumInternalNodes(), 1u);
    // The build repeats the edge voxels out to the padded resolution. All blocks with x index 1 to
    // 7 therefore hold 3, in each of the 8 * 8 rows: 7 * 64 = 448 leaves. Only the 64 blocks with
    // x index 0 stay empty.
    ASSERT_EQ(g->getNumLeaves(), 448u);
    const SparseGridHalf8::Internal& node = g->getInternalNode(0);
    for (int k = 0; k < 8; ++k)
        for (int l = 0; l < 8; ++l)
            for (int m = 0; m < 8; ++m)
                ASSERT_EQ(node.m_data[m + 8 * l + 64 * k] == 0xFFFFFFFFu, m == 0) << m << l << k;
    for (u64 i = 0; i < g->getNumLeaves(); ++i)
        for (int c = 0; c < 512; ++c)
            ASSERT_EQ(float(g->getLeaf(i).m_data[c]), 3.f);
}

TEST(SparseGrid, DenseBuildKeepsEveryVoxel)
{
    GridHolder g;
    const int4 res = make_int4(10, 3, 9, 0);
    std::vector<half> values(10 * 3 * 9);
    for (size_t i = 0; i < values.size(); ++i)
        values[i] = half(float(i % 13) * 0.25f);
    g->build(kUnitBox, res, values.data());
    for (s32 k = 0; k < res.z; ++k)
        for (s32 j = 0; j < res.y; ++j)
            for (s32 i = 0; i < res.x; ++i)
                ASSERT_EQ(g->getVoxel(i, j, k), float(values[size_t(i + 10 * (j + 3 * k))])) << i << j << k;
}

TEST(SparseGrid, VoxelListBuildStoresEachValue)
{
    GridHolder g;
    // The voxels fall in blocks (0, 0, 0), (0, 1, 1) and (7, 7, 7) of the first top cell and in
    // the first block of the second. This makes four leaves under two internal nodes.
    const s32 coords[] = {0, 0, 0, 7, 8, 9, 63, 63, 63, 64, 0, 0};
    const half values[] = {half(1.f), half(2.f), half(3.f), half(4.f)};
    g->buildFromVoxels(kUnitBox, make_int4(70, 64, 64, 0), coords, values, 4);
    EXPECT_EQ(g->getNumTopCells(), 2u);
    EXPECT_EQ(g->getNumInternalNodes(), 2u);
    EXPECT_EQ(g->getNumLeaves(), 4u);
    EXPECT_EQ(g->getVoxel(0, 0, 0), 1.f);
    EXPECT_EQ(g->getVoxel(7, 8, 9), 2.f);
    EXPECT_EQ(g->getVoxel(63, 63, 63), 3.f);
    EXPECT_EQ(g->getVoxel(64, 0, 0), 4.f);
    // Shares a leaf with voxel (0, 0, 0) but was not listed, so it reads 0.
    EXPECT_EQ(g->getVoxel(1, 0, 0), 0.f);
}

TEST(SparseGrid, BadResolutionsAndQueriesFail)
{
    GridHolder g;
    EXPECT_EQ(codeOf([&] { g->init(kUnitBox, make_int4(0, 4, 4, 0), 0.2f); }), 1);
    EXPECT_EQ(codeOf([&] { g->init(kUnitBox, make_int4(4, -1, 4, 0), 0.2f); }), 1);
    // Rounding this up to a multiple of 64 would give 2^31, which no longer fits a signed 32-bit
    // coordinate.
    EXPECT_EQ(codeOf([&] { g->init(kUnitBox, make_int4(0x7FFFFFFF, 4, 4, 0), 0.2f); }), 1);
    EXPECT_EQ(codeOf([&] { g->queryValue(); }), 0);
    EXPECT_EQ(g->getParameter(2).x, 0.f);
}

TEST(SparseGrid, WriteAndReadRoundTripExactly)
{
    GridHolder a;
    a->init(kUnitBox, make_int4(70, 20, 5, 0), 0.f);
    // Voxels 69 and 64 share the second top cell but lie in different blocks, as y = 19 is in
    // block row 2. With voxel (1, 2, 3) in the first top cell that makes two internal nodes and
    // three leaves.
    setValue(a.g, 69, 19, 4, 0.125f);
    setValue(a.g, 1, 2, 3, 1000.f);
    setValue(a.g, 64, 0, 0, -3.5f);
    DataStream out;
    a->write(&out);
    ASSERT_EQ(out.getSize(), a->getDataSize());
    // The head as the kernels read it.
    const char* bytes = out.getData();
    int counts[4];
    u32 offsets[4];
    std::memcpy(counts, bytes + 80, 16);
    std::memcpy(offsets, bytes + 96, 16);
    EXPECT_EQ(counts[0], 2);
    EXPECT_EQ(counts[1], 2);
    EXPECT_EQ(counts[2], 3);
    EXPECT_EQ(offsets[0], 112u);
    // Each level starts where the one before ends: 112 + 2 * 4 = 120, then two internal nodes of
    // 2048 bytes.
    EXPECT_EQ(offsets[1], 120u);
    EXPECT_EQ(offsets[2], 120u + 2 * 2048u);
    float maxX;
    std::memcpy(&maxX, bytes, 4);
    EXPECT_NEAR(maxX, -0.5f + 128.f / 70.f, 1e-5f);

    GridHolder b;
    DataStream in(out.getData(), out.getSize());
    b->read(&in, 0);
    // The read must stop exactly at the end of the image, so that data following it in a stream
    // stays aligned.
    EXPECT_EQ(in.getRemaining(), 0u);
    EXPECT_EQ(b->getDataSize(), a->getDataSize());
    EXPECT_EQ(b->getVoxel(69, 19, 4), 0.125f);
    EXPECT_EQ(b->getVoxel(1, 2, 3), 1000.f);
    EXPECT_EQ(b->getVoxel(64, 0, 0), -3.5f);
    DataStream again;
    b->write(&again);
    ASSERT_EQ(again.getSize(), out.getSize());
    // Comparing bytes also covers the node order and the head, which the voxel checks above would
    // miss.
    EXPECT_EQ(std::memcmp(again.getData(), out.getData(), out.getSize()), 0);
}

TEST(SparseGrid, BadImagesAreRefusedAndChangeNothing)
{
    GridHolder a;
    a->init(kUnitBox, make_int4(8, 8, 8, 0), 0.f);
    setValue(a.g, 1, 1, 1, 5.f);
    DataStream out;
    a->write(&out);
    // One top cell, one internal node and one leaf. The top cell is at byte 112, so the internal
    // node starts at 116 with its first leaf index. The counts of the three levels are at 80, 84
    // and 88.
    const std::vector<char> good(out.getData(), out.getData() + out.getSize());

    struct Case
    {
        const char* what;
        std::function<void(std::vector<char>&)> spoil;
    } cases[] = {
        {"truncated", [](std::vector<char>& b) { b.resize(b.size() - 1); }},
        {"huge leaf count", [](std::vector<char>& b) { const int n = 0x7FFFFFFF; std::memcpy(b.data() + 88, &n, 4); }},
        {"negative count", [](std::vector<char>& b) { const int n = -1; std::memcpy(b.data() + 84, &n, 4); }},
        {"top count against resolution", [](std::vector<char>& b) { const int n = 2; std::memcpy(b.data() + 80, &n, 4); }},
        {"leaf index out of range", [](std::vector<char>& b) { const u32 n = 7; std::memcpy(b.data() + 116, &n, 4); }},
        {"top cell out of range", [](std::vector<char>& b) { const u32 n = 3; std::memcpy(b.data() + 112, &n, 4); }},
        {"padded resolution", [](std::vector<char>& b) { const int n = 65; std::memcpy(b.data() + 32, &n, 4); }},
    };
    for (const Case& c : cases)
    {
        std::vector<char> bytes = good;
        c.spoil(bytes);
        GridHolder b;
        b->init(kUnitBox, make_int4(4, 4, 4, 0), 0.f);
        // The good image holds no such value at (2, 2, 2), so finding 9 after the failed read
        // proves that the old leaf is still there.
        setValue(b.g, 2, 2, 2, 9.f);
        DataStream in(bytes.data(), bytes.size());
        EXPECT_EQ(codeOf([&] { b->read(&in, 0); }), 5) << c.what;
        EXPECT_EQ(b->getVoxel(2, 2, 2), 9.f) << c.what;
        EXPECT_EQ(b->getResolution0().x, 64) << c.what;
    }
}

TEST(GridCallback, CallbacksAreKeptOnceAndToldAtDestruction)
{
    CountingCallback one, two, stranger;
    // Held by a plain pointer, as the release has to happen before the final checks.
    SparseGridHalf8* g = createSparseGrid();
    g->addCallback(&one);
    g->addCallback(&one);
    g->addCallback(&two);
    EXPECT_EQ(g->getNumCallbacks(), 2u);
    // Removing a callback that was never added does nothing.
    g->removeCallback(&stranger);
    EXPECT_EQ(g->getNumCallbacks(), 2u);
    g->removeCallback(&one);
    g->addCallback(&one);
    EXPECT_EQ(g->getNumCallbacks(), 2u);
    g->release();
    // One call each, although the first callback was added three times and removed once.
    EXPECT_EQ(one.calls, 1);
    EXPECT_EQ(two.calls, 1);
    EXPECT_EQ(one.last, static_cast<GridCallback*>(g));
}
