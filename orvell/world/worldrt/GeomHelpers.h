#pragma once
// Segment tests of the CPU tracer used outside the ray-tracing library: segment against triangle
// (also the mesh lights' face test) and segment against box.

#include <orvellcommon/math/Math.h>

namespace Orvell
{
// Fraction t along the segment from -> to at which it meets triangle (v0, v1, v2), or -1 when a
// barycentric weight leaves [-margin, 1 + margin]; the weights (u, v, w) of v0, v1, v2 go to bary
// when it is given. The sign of t is not tested; a segment parallel to the plane gives -1.
float rayTriangleIntersect(const float4& v0, const float4& v1, const float4& v2, const float4& from,
                           const float4& to, float margin, float4* bary);

// Whether the segment start -> end (parameter 0 .. 1, invDir = 1 / (end - start)) touches the box.
bool intersectAabb(const Aabb& box, const float4& start, const float4& end, const float4& invDir);

// Installs the CPU tracer's triangle test as the lights' face test, keeping the other services.
void installCpuTracerLightServices();
}  // namespace Orvell
