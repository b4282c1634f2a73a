/*
 * Tests the middle split on its own, without building a tree. The helpers make points, an index
 * list and the box of a range, which split requires as its space; the tests then compare the
 * returned count, the reordered indices and the two boxes with values worked out by hand or
 * recomputed from the points. One test passes a box that does not fit the points and expects an
 * error.
 */
#include <orvellcommon/acc/tree/InplaceBVH.h>
#include <orvellcommon/base/Error.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

using namespace Orvell;

namespace
{
// Goes through ids as split does, so that start and n mean the same positions in both.
Aabb boxOf(const std::vector<float4>& points, const std::vector<u32>& ids, u32 start, int n)
{
    Aabb b;
    b.setEmpty();
    for (int i = 0; i < n; ++i)
        b.includePoint(points[ids[start + i]]);
    return b;
}

// Constant y and z leave x as the only axis with an extent, so the cut falls on x.
std::vector<float4> onX(const std::vector<float>& xs)
{
    std::vector<float4> p;
    for (float x : xs)
        p.push_back(float4(x, 2.f, 3.f, 0.f));
    return p;
}

std::vector<u32> identity(size_t n)
{
    std::vector<u32> ids(n);
    for (size_t i = 0; i < n; ++i)
        ids[i] = static_cast<u32>(i);
    return ids;
}
}  // namespace

TEST(InplaceBVHSplit, CutsTheLongestAxisInTheMiddle)
{
    struct Case
    {
        std::vector<float> xs;
        int numLeft;
        float leftMaxX;
        float rightMinX;
    };
    // The cuts lie at 1.5, 1, 1 and 1.5. In the last case 0.5, 0 and 1 lie below 1.5, which gives
    // three on the left.
    const Case cases[] = {
        {{0, 1, 2, 3}, 2, 1, 2},
        {{0, 1, 1, 2}, 1, 0, 1},  // points on the cut go right
        {{0, 0, 2}, 2, 0, 2},
        {{3, 0, 2, 1, 0.5f}, 3, 1, 2},
    };
    for (const Case& c : cases)
    {
        const std::vector<float4> points = onX(c.xs);
        std::vector<u32> ids = identity(points.size());
        const int n = static_cast<int>(points.size());
        Aabb left, right;
        const int numLeft = InplaceBVH::split(boxOf(points, ids, 0, n), 0, points.data(), ids.data(), n, left, right);
        EXPECT_EQ(numLeft, c.numLeft);
        EXPECT_EQ(left.m_max.x, c.leftMaxX);
        EXPECT_EQ(right.m_min.x, c.rightMinX);
        EXPECT_EQ(left.m_min.x, *std::min_element(c.xs.begin(), c.xs.end()));
        EXPECT_EQ(right.m_max.x, *std::max_element(c.xs.begin(), c.xs.end()));
        // The outer sides of the two boxes give back the full range on x, and so the cut. Each
        // position must lie on the side that numLeft assigns to it.
        for (int i = 0; i < n; ++i)
            EXPECT_EQ(points[ids[i]].x < 0.5f * (left.m_min.x + right.m_max.x), i < numLeft) << i;
        // Sorting shows that the split only permuted the ids and neither lost nor doubled one.
        std::vector<u32> sorted = ids;
        std::sort(sorted.begin(), sorted.end());
        EXPECT_EQ(sorted, identity(points.size()));
    }
}

TEST(InplaceBVHSplit, DegenerateNodesAreHalvedInOrder)
{
    const std::vector<float4> points(8, float4(1.f, 1.f, 1.f, 0.f));
    // Descending ids would reveal any reordering; an ascending list could hide a sort.
    std::vector<u32> ids = {7, 6, 5, 4, 3, 2, 1, 0};
    const std::vector<u32> before = ids;
    Aabb left, right;
    EXPECT_EQ(InplaceBVH::split(boxOf(points, ids, 0, 8), 0, points.data(), ids.data(), 8, left, right), 4);
    EXPECT_EQ(ids, before);
    EXPECT_EQ(left.m_min.x, 1.f);
    EXPECT_EQ(right.m_max.x, 1.f);

    // An extent below the threshold counts as degenerate too.
    const std::vector<float4> close = {float4(0.f), float4(5e-6f, 0.f, 0.f, 0.f), float4(1e-5f, 0.f, 0.f, 0.f)};
    // The extent of 1e-5 is below the limit of about 1.19e-5, so 3 / 2 = 1 element goes left. A
    // cut in the middle would also return 1 but would move id 0 to the front, so the order is what
    // tells the two apart.
    std::vector<u32> ids3 = {2, 0, 1};
    EXPECT_EQ(InplaceBVH::split(boxOf(close, ids3, 0, 3), 0, close.data(), ids3.data(), 3, left, right), 1);
    EXPECT_EQ(ids3, (std::vector<u32>{2, 0, 1}));
}

TEST(InplaceBVHSplit, TwoElementsGiveOneEach)
{
    // The larger point comes first and stays first: with two elements the split returns before it
    // compares coordinates.
    const std::vector<float4> points = {float4(5.f), float4(-5.f)};
    std::vector<u32> ids = {0, 1};
    Aabb left, right;
    EXPECT_EQ(InplaceBVH::split(boxOf(points, ids, 0, 2), 0, points.data(), ids.data(), 2, left, right), 1);
    EXPECT_EQ(ids, (std::vector<u32>{0, 1}));
}

TEST(InplaceBVHSplit, RandomSubrangesPartitionWithinTheirPositions)
{
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> coord(-10.f, 10.f);
    std::vector<float4> points(500);
    for (float4& p : points)
        p = float4(coord(rng), 0.5f * coord(rng), 2.f * coord(rng), 0.f);
    std::vector<u32> ids = identity(points.size());
    std::shuffle(ids.begin(), ids.end(), rng);
    // The range covers positions 100 to 356, with other ids before and after it that must not
    // move.
    const u32 start = 100;
    const int n = 257;
    const std::vector<u32> before = ids;

    const Aabb space = boxOf(points, ids, start, n);
    Aabb left, right;
    const int numLeft = InplaceBVH::split(space, start, points.data(), ids.data(), n, left, right);
    ASSERT_GT(numLeft, 0);
    ASSERT_LT(numLeft, n);

    // Positions outside the node are untouched; inside, the same ids reordered.
    for (u32 i = 0; i < ids.size(); ++i)
    {
        if (i < start || i >= start + n)
        {
            EXPECT_EQ(ids[i], before[i]);
        }
    }
    // Comparing sorted copies leaves the order free but requires the same ids within the range.
    std::vector<u32> a(ids.begin() + start, ids.begin() + start + n);
    std::vector<u32> b(before.begin() + start, before.begin() + start + n);
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    EXPECT_EQ(a, b);

    // The two spaces are exactly the boxes of the two halves, split on z (the longest axis).
    const Aabb l = boxOf(points, ids, start, numLeft);
    const Aabb r = boxOf(points, ids, start + numLeft, n - numLeft);
    for (int k = 0; k < 3; ++k)
    {
        EXPECT_EQ(left.m_min.s[k], l.m_min.s[k]);
        EXPECT_EQ(left.m_max.s[k], l.m_max.s[k]);
        EXPECT_EQ(right.m_min.s[k], r.m_min.s[k]);
        EXPECT_EQ(right.m_max.s[k], r.m_max.s[k]);
    }
    const float pos = space.getCenter().z;
    EXPECT_LT(left.m_max.z, pos);
    // Equality is allowed on this side only, because points on the cut go right.
    EXPECT_GE(right.m_min.z, pos);
}

TEST(InplaceBVHSplit, AWrongSpaceIsReportedNotOverrun)
{
    // The space does not hold the points: every point lies right of its centre.
    const std::vector<float4> points = onX({5, 6, 7, 8});
    std::vector<u32> ids = identity(4);
    // The centre on x is 1 while the points start at 5, so the cursor from the right runs past
    // position 0 and numLeft comes out as 0.
    const Aabb wrong(float4(0.f, 2.f, 3.f, 0.f), float4(2.f, 2.f, 3.f, 0.f));
    Aabb left, right;
    int code = 0;
    try
    {
        InplaceBVH::split(wrong, 0, points.data(), ids.data(), 4, left, right);
    }
    catch (const Exception& e)
    {
        code = e.getCode();
    }
    EXPECT_EQ(code, 4);
    // The message carries the failed condition, which shows that the count check raised the error
    // and not the later box check.
    EXPECT_NE(std::string(getLastErrorMessage()).find("numLeft > 0"), std::string::npos);
}
