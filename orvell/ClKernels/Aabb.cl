#line 2 "Aabb.cl"
// Axis-aligned boxes of the hierarchies: the box record (maximum corner first, as on the host),
// overlap tests, growth, and the segment/box test that every hierarchy walk uses. The host
// compiles this same text for its own walks, so both sides agree on every box a segment crosses.

#ifndef OV_INLINE
#define OV_INLINE
#endif

typedef struct
{
    float4 m_max;
    float4 m_min;
} Aabb;

// Touching boxes overlap; only x, y and z take part.
OV_INLINE bool AabbOverlaps(Aabb a, Aabb b)
{
    if (a.m_max.x < b.m_min.x || a.m_min.x > b.m_max.x)
        return false;
    if (a.m_max.y < b.m_min.y || a.m_min.y > b.m_max.y)
        return false;
    if (a.m_max.z < b.m_min.z || a.m_min.z > b.m_max.z)
        return false;
    return true;
}

// Points on the boundary are inside; a NaN coordinate is outside.
OV_INLINE bool AabbOverlapsPoint(const Aabb* box, float4 p)
{
    const float4 a = box->m_max - p;
    const float4 b = p - box->m_min;
    return a.x >= 0.f && a.y >= 0.f && a.z >= 0.f && b.x >= 0.f && b.y >= 0.f && b.z >= 0.f;
}

OV_INLINE void AabbSetEmpty(Aabb* box)
{
    box->m_max = make_float4(-FLT_MAX, -FLT_MAX, -FLT_MAX, -FLT_MAX);
    box->m_min = make_float4(FLT_MAX, FLT_MAX, FLT_MAX, FLT_MAX);
}

OV_INLINE void AabbIncludeVolume(Aabb* box, const Aabb* other)
{
    box->m_max.x = max2(box->m_max.x, other->m_max.x);
    box->m_max.y = max2(box->m_max.y, other->m_max.y);
    box->m_max.z = max2(box->m_max.z, other->m_max.z);
    box->m_min.x = min2(box->m_min.x, other->m_min.x);
    box->m_min.y = min2(box->m_min.y, other->m_min.y);
    box->m_min.z = min2(box->m_min.z, other->m_min.z);
}

OV_INLINE void AabbIncludePoint(Aabb* box, float4 p)
{
    box->m_max.x = max2(box->m_max.x, p.x);
    box->m_max.y = max2(box->m_max.y, p.y);
    box->m_max.z = max2(box->m_max.z, p.z);
    box->m_min.x = min2(box->m_min.x, p.x);
    box->m_min.y = min2(box->m_min.y, p.y);
    box->m_min.z = min2(box->m_min.z, p.z);
}

OV_INLINE void AabbExpandBy(Aabb* box, float4 r)
{
    box->m_max = box->m_max + r;
    box->m_min = box->m_min - r;
}

// Entry parameter t in [0, 1] of the segment from -> from + 1 / invDir into the box, or FLT_MAX
// when the segment misses it. A segment that ends exactly on a face hits it.
OV_INLINE float AabbIntersect1(Aabb box, const float4* from, const float4* to, const float4* invDir)
{
    const float4 dFar = (box.m_max - *from) * (*invDir);
    const float4 dNear = (box.m_min - *from) * (*invDir);
    const float fx = dFar.x > dNear.x ? dFar.x : dNear.x, nx = dFar.x < dNear.x ? dFar.x : dNear.x;
    const float fy = dFar.y > dNear.y ? dFar.y : dNear.y, ny = dFar.y < dNear.y ? dFar.y : dNear.y;
    const float fz = dFar.z > dNear.z ? dFar.z : dNear.z, nz = dFar.z < dNear.z ? dFar.z : dNear.z;
    float minFar = fy < fz ? fy : fz;
    minFar = fx < minFar ? fx : minFar;
    minFar = 1.f < minFar ? 1.f : minFar;
    float maxNear = ny > nz ? ny : nz;
    maxNear = nx > maxNear ? nx : maxNear;
    maxNear = 0.f > maxNear ? 0.f : maxNear;
    (void)to;
    return minFar >= maxNear ? maxNear : FLT_MAX;
}

OV_INLINE bool AabbIntersect(Aabb box, const float4* from, const float4* to, const float4* invDir)
{
    return AabbIntersect1(box, from, to, invDir) != FLT_MAX;
}

OV_INLINE float AabbIntersectSlow(Aabb box, const float4* from, const float4* to)
{
    const float4 invDir = make_float4(1.f, 1.f, 1.f, 1.f) / (*to - *from);
    return AabbIntersect1(box, from, to, &invDir);
}

#undef OV_INLINE
