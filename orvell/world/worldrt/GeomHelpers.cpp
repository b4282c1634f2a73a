#include <orvell/world/worldrt/GeomHelpers.h>

#include <orvell/light/LightServices.h>

#include <cmath>

namespace Orvell
{
float rayTriangleIntersect(const float4& v0, const float4& v1, const float4& v2, const float4& from,
                           const float4& to, float margin, float4* bary)
{
    const float4 ab = v1 - v0;
    const float4 ac = v2 - v0;
    const float4 qp = from - to;
    const float4 n = cross3(ab, ac);
    const float d = dot3F4(qp, n);
    // A segment in the triangle's plane (or a degenerate triangle) has no single crossing.
    if (d == 0.0f)
        return -1.0f;
    const float od = 1.0f / d;
    const float4 ap = from - v0;
    const float t = dot3F4(ap, n) * od;
    const float4 e = cross3(qp, ap);
    const float v = dot3F4(ac, e) * od;
    if (!(v >= -margin && v <= 1.0f + margin))
        return -1.0f;
    const float w = -dot3F4(ab, e) * od;
    if (!(w >= -margin && w <= 1.0f + margin))
        return -1.0f;
    const float u = 1.0f - v - w;
    if (!(u >= -margin && u <= 1.0f + margin))
        return -1.0f;
    if (bary)
        *bary = float4(u, v, w, 0.0f);
    return t;
}

bool intersectAabb(const Aabb& box, const float4& start, const float4& end, const float4& invDir)
{
    (void)end;
    const float4 t0 = (box.m_max - start) * invDir;
    const float4 t1 = (box.m_min - start) * invDir;
    float nearT = -INFINITY, farT = INFINITY;
    for (int i = 0; i < 3; ++i)
    {
        const float lo = std::fmin(t0.s[i], t1.s[i]);
        const float hi = std::fmax(t0.s[i], t1.s[i]);
        nearT = lo > nearT ? lo : nearT;
        farT = hi < farT ? hi : farT;
    }
    farT = farT < 1.0f ? farT : 1.0f;
    nearT = nearT > 0.0f ? nearT : 0.0f;
    return nearT <= farT;
}

void installCpuTracerLightServices()
{
    LightServices s = getLightServices();
    s.rayTriangleIntersect = rayTriangleIntersect;
    setLightServices(s);
}
}  // namespace Orvell
