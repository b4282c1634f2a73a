/*
 * Tests segments against triangles and boxes on the CPU, and hands the triangle test to the light
 * code through a services struct.
 */
#include <orvell/world/worldrt/GeomHelpers.h>

#include <orvell/ClKernels/host/CameraKernel.h>

#include <orvell/light/LightServices.h>

#include <cmath>

namespace Orvell
{
float rayTriangleIntersect(const float4& v0, const float4& v1, const float4& v2, const float4& from,
                           const float4& to, float margin, float4* bary)
{
    // The camera kernel text's segment-triangle test, compiled for the host.
    return cl::RayCastUtils_castRayMargin(v0, v1, v2, from, to, margin, bary);
}

bool intersectAabb(const Aabb& box, const float4& start, const float4& end, const float4& invDir)
{
    (void)end;
    const float4 t0 = (box.m_max - start) * invDir;
    const float4 t1 = (box.m_min - start) * invDir;
    float nearT = -INFINITY, farT = INFINITY;
    for (int i = 0; i < 3; ++i)
    {
        // A zero direction with the start on a face plane gives 0 * infinity, a NaN, which fmin
        // and fmax drop in favour of the other operand.
        const float lo = std::fmin(t0.s[i], t1.s[i]);
        const float hi = std::fmax(t0.s[i], t1.s[i]);
        nearT = lo > nearT ? lo : nearT;
        farT = hi < farT ? hi : farT;
    }
    // Clipping to 0..1 turns the line into the segment: an overlap of 1.2 to 1.5 becomes 1.2 to 1,
    // a miss.
    farT = farT < 1.0f ? farT : 1.0f;
    nearT = nearT > 0.0f ? nearT : 0.0f;
    return nearT <= farT;
}

void installCpuTracerLightServices()
{
    LightServices s = {};
    s.rayTriangleIntersect = rayTriangleIntersect;
    installLightServices(s);
}
}  // namespace Orvell
