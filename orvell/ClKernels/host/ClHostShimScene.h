#pragma once
// Host side of what the scene access text (Scene.cl) takes from Math.cl beyond ClHostShim.h and
// ClHostShimLight.h: half-float element reads and the side-of-diagonal test of quads.

#include <orvell/ClKernels/host/ClHostShimLight.h>

namespace Orvell
{
namespace cl
{
inline float4 makeFloat4From4HalfsG(const half* h) { return vload_half4(0, h); }

// True when x lies strictly on the side of the plane through the diagonal a-b, spanned by the
// diagonal and na + nb, that the cross product (b - a) x (na + nb) points to.
inline bool isInside(float4 x, float4 a, float4 b, float4 na, float4 nb)
{
    return dot3F4(cross3(b - a, na + nb), x - a) > 0.f;
}
}  // namespace cl
}  // namespace Orvell
