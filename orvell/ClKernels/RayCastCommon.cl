#line 2 "RayCastCommon.cl"
// Helpers every ray-cast program shares: the reciprocal segment used by the box tests and the
// cleared hit. Included by the ray-cast texts (after Aabb.cl and GpuData.cl).

#ifndef OV_RAY_CAST_COMMON_CL
#define OV_RAY_CAST_COMMON_CL

// 1 / d per lane, FLT_MAX for a zero lane (the box test then only looks at the other lanes).
static inline float4 RayCast_invDir(float4 from, float4 to)
{
    const float4 d = to - from;
    return make_float4(d.x == 0.f ? FLT_MAX : 1.f / d.x, d.y == 0.f ? FLT_MAX : 1.f / d.y,
                       d.z == 0.f ? FLT_MAX : 1.f / d.z, d.w == 0.f ? FLT_MAX : 1.f / d.w);
}

static inline void RayCast_clearHit(Hit* h)
{
    h->m_fraction = 1.f;
    h->m_idx = -1;
    h->m_subShapeIdx = -1;
}

#endif
