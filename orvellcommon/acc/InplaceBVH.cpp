#include <orvellcommon/acc/InplaceBVH.h>

#include <orvellcommon/base/Assert.h>

namespace Orvell
{
namespace
{
// A box seen through the closed point test of the split's checks.
struct SpaceView
{
    const Aabb& m_box;
    bool overlaps(const float4& p) const
    {
        for (int i = 0; i < 3; ++i)
        {
            if (!(m_box.m_min.s[i] <= p.s[i] && p.s[i] <= m_box.m_max.s[i]))
                return false;
        }
        return true;
    }
};

// Every point of the left positions lies in leftSpace, every point of the right ones in
// rightSpace.
void checkSplit(const SpaceView leftSpace, const SpaceView rightSpace, u32 start, const float4* points,
                const u32* indices, int n, int numLeft)
{
    for (int i = 0; i < n; ++i)
    {
        const float4& c = points[indices[start + static_cast<u32>(i)]];
        if (i < numLeft)
            OV_ASSERT(leftSpace.overlaps( c ), 4);
        else
            OV_ASSERT(rightSpace.overlaps( c ), 4);
    }
}
}  // namespace

int InplaceBVH::split(const Aabb& space, u32 start, const float4* points, u32* indices, int n, Aabb& leftSpace,
                      Aabb& rightSpace)
{
    OV_ASSERT(n >= 2, "a split needs at least two elements", 4);
    leftSpace.setEmpty();
    rightSpace.setEmpty();
    if (n == 2)
        return 1;

    const int axis = space.getMaxExtentAxis();
    const float pos = space.getCenter().s[axis];
    const float extent = space.getExtent().s[axis];
    const bool degenerate = extent < 100.f * 1.1920928955078125e-07f || pos == space.m_max.s[axis] ||
                            pos == space.m_min.s[axis];

    int numLeft;
    if (degenerate)
    {
        numLeft = n / 2;
        for (int i = 0; i < n; ++i)
        {
            const float4& p = points[indices[start + static_cast<u32>(i)]];
            if (i < numLeft)
                leftSpace.includePoint(p);
            else
                rightSpace.includePoint(p);
        }
    }
    else
    {
        // Positions as signed 64-bit values: the bounds below only matter for a space that is
        // not the box of the points, which the checks then report.
        const s64 first = start;
        const s64 last = first + n - 1;
        s64 lo = first;
        s64 hi = last;
        auto coord = [&](s64 at) -> const float4& { return points[indices[at]]; };
        for (;;)
        {
            while (hi >= first && coord(hi).s[axis] >= pos)
            {
                rightSpace.includePoint(coord(hi));
                --hi;
            }
            while (lo <= last && coord(lo).s[axis] < pos)
            {
                leftSpace.includePoint(coord(lo));
                ++lo;
            }
            if (lo >= hi)
                break;
            const u32 t = indices[lo];
            indices[lo] = indices[hi];
            indices[hi] = t;
            rightSpace.includePoint(coord(hi));
            leftSpace.includePoint(coord(lo));
            ++lo;
            --hi;
        }
        numLeft = static_cast<int>(lo - first);
    }

    const int numRight = n - numLeft;
    OV_ASSERT(numLeft > 0, 4);
    OV_ASSERT(numRight > 0, 4);
    checkSplit(SpaceView{leftSpace}, SpaceView{rightSpace}, start, points, indices, n, numLeft);
    return numLeft;
}
}  // namespace Orvell
