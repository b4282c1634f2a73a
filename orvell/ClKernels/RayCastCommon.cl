#line 2 "RayCastCommon.cl"
// Helpers every ray-cast program shares: the reciprocal segment used by the box tests and the
// cleared hit. Included by the ray-cast texts (after Aabb.cl and GpuData.cl).

#ifndef OV_RAY_CAST_COMMON_CL
#define OV_RAY_CAST_COMMON_CL

// 1 / d per lane, FLT_MAX for a zero lane (the box test then only looks at the other lanes). One
// division of all lanes, then the zero lanes replaced.
static inline float4 RayCast_invDir(float4 from, float4 to)
{
    const float4 d = to - from;
    const float4 q = (float4)(1.f) / d;
    return d == (float4)(0.f) ? (float4)(FLT_MAX) : q;
}

static inline void RayCast_clearHit(Hit* h)
{
    h->m_fraction = 1.f;
    h->m_idx = -1;
    h->m_subShapeIdx = -1;
}

// The ray slot that work item i casts (kernels built with OV_INDEXED take a gIdxMap argument).
#ifdef OV_INDEXED
#define RC_SLOT(i) gIdxMap[i]
#else
#define RC_SLOT(i) ((u32)(i))
#endif

// The segment from -> to against the clipping plane (normal xyz, offset w; xyz all 0: none):
// false when both ends lie behind it; otherwise a crossing moves the lower bound up (from behind)
// or the hit fraction down (towards behind).
static inline bool RayCast_clipSegment(float4 from, float4 to, float4 plane, float* lowerBound, float* fraction)
{
    if (plane.x == 0.f && plane.y == 0.f && plane.z == 0.f)
        return true;
    const float sideFrom = dot3F4(from, plane) + plane.w;
    const float sideTo = dot3F4(to, plane) + plane.w;
    if (sideFrom < 0.f && sideTo < 0.f)
        return false;
    const float t = -(plane.w + dot3F4(from, plane)) / dot3F4(to - from, plane);
    if (0.f < t && t < 1.f)
    {
        if (sideFrom < 0.f)
            *lowerBound = t;
        else
            *fraction = t;
    }
    return true;
}

#endif
