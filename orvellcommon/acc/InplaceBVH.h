#pragma once

#include <orvellcommon/base/Types.h>
#include <orvellcommon/math/Math.h>

namespace Orvell
{
// In-place bounding volume hierarchy. The centre split below is the step that the in-place
// builds share: the light trees call it once per inner node.
class InplaceBVH
{
public:
    // Splits the elements at positions [start, start + n) of indices (ids into points) in the
    // middle of the longest axis of space, which must be the box of those points. Reorders
    // only those positions and returns numLeft: [start, start + numLeft) is the left child.
    // leftSpace and rightSpace receive the boxes of the two halves (n = 2 returns 1 at once
    // and leaves them empty). Elements on the cut go right. A node that cannot be cut
    // (extent below 100 ulp of 1, or a centre equal to a side) is halved in order.
    // An inconsistent space raises code 4; n below 2 raises code 4.
    static int split(const Aabb& space, u32 start, const float4* points, u32* indices, int n, Aabb& leftSpace,
                     Aabb& rightSpace);
};
}  // namespace Orvell
