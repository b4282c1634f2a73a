#include <orvellcommon/acc/tree/AabbKernel.h>

namespace Orvell
{
bool Aabb::overlaps(const float4& p) const
{
    const clk::Aabb box = clk::toKernel(*this);
    return clk::AabbOverlapsPoint(&box, p);
}

bool Aabb::overlaps(const Aabb& other) const
{
    return clk::AabbOverlaps(clk::toKernel(*this), clk::toKernel(other));
}

bool Aabb::intersectSegment(const float4& from, const float4& invDir) const
{
    // The kernel test reads only from and the inverse direction.
    return clk::AabbIntersect(clk::toKernel(*this), &from, &from, &invDir);
}
}  // namespace Orvell
