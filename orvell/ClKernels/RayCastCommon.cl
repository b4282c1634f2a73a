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

// A segment that starts far outside the box of everything it can meet (a camera far from the scene
// it sees) is cast from a start moved along it to shortly before that box. The face tests work
// with the vectors from the segment's start to a face's corners: their rounding follows the
// start's coordinates, and two faces sharing an edge, each tested from its own corner, then
// disagree about which side of the edge a ray passes, so that some rays pass between them (from
// 5e4 away some 2 % of the rays through a unit mesh's faces, from 1e5 3 %). From a start near the
// box they round as for a camera near the scene. The start moves only when it lies farther from
// the box than 64 times the box's size (up to there the roundings stay far below a face's size),
// to the box's size before it (and no less than 64 float spacings of the start's coordinates,
// which the moved start is rounded within): every face lies beyond the moved start, and a segment
// that starts inside or near the box, or misses it, keeps its start, so its cast is the same as
// without the move. Returns the fraction of the segment at which the cast starts (0: it is not
// moved) and sets *from to that start (its w word kept); fractions of the cast map to the
// segment's own by RayCast_segmentFraction and back by RayCast_castFraction.
static inline float RayCast_nearStart(Aabb box, float4* from, float4 to)
{
    const float4 start = *from;
    const float4 e = box.m_max - box.m_min;
    const float size = fmax(e.x, fmax(e.y, e.z));
    // Within 64 times the box's size of the box, or a box of not-a-number corners (nothing in it):
    // as it is.
    const float reach = 64.f * size;
    if (!(start.x < box.m_min.x - reach || start.x > box.m_max.x + reach || start.y < box.m_min.y - reach ||
          start.y > box.m_max.y + reach || start.z < box.m_min.z - reach || start.z > box.m_max.z + reach))
        return 0.f;
    const float4 inv = RayCast_invDir(start, to);
    const float entry = AabbIntersect1(box, &start, &to, &inv);
    if (entry == FLT_MAX)
        return 0.f;
    const float4 d = to - start;
    const float length = sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
    const float m = fmax(fabs(start.x), fmax(fabs(start.y), fabs(start.z)));
    const float back = fmax(size, 64.f * FLT_EPSILON * m);
    const float f = entry - back / length;
    if (!(f > 0.f && f < 1.f))
        return 0.f;
    float4 moved = start + d * f;
    moved.w = start.w;
    *from = moved;
    return f;
}

// The fraction of a segment cast from the moved start at f (RayCast_nearStart) that corresponds
// to the segment's own fraction t, and back.
static inline float RayCast_castFraction(float t, float f) { return (t - f) / (1.f - f); }
static inline float RayCast_segmentFraction(float t, float f) { return f + t * (1.f - f); }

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
