// The per-pixel formulas of the diagnostic views (render stages 6 wireframe and 7 texture level):
// heat colour, texture-level colour, wireframe shade and the distance of a hit to its face's
// edges. Each path gathers its own inputs (footprints, uv derivatives, face corners); the colours
// come from here. Needs Math.cl first; RayTraceWorldGpuKernels_FirstHit.cl carries this text and
// the host compiles it as C++ (ClKernels/host/DebugViewKernel.h).
#line 7 "DebugViews.cl"

#ifndef DEBUG_VIEWS_CL
#define DEBUG_VIEWS_CL

// min(max(x, lo), hi), with a NaN x giving lo on both sides.
static inline float DebugView_clamp(float x, float lo, float hi)
{
    return fmin(fmax(x, lo), hi);
}

// Blue at lo, green half way, red at hi; w 0. With m = (lo + hi) / 2: b = 2 clamp(1 - v / m, 0, 1),
// r = 2 clamp(v / m - 1, 0, 1), g = 2 - r - b, each clamped to [0, 1].
static inline float4 DebugView_heatColor(float v, float lo, float hi)
{
    const float m = (lo + hi) * 0.5f;
    const float b = 2.f * DebugView_clamp(1.f - v / m, 0.f, 1.f);
    const float r = 2.f * DebugView_clamp(v / m - 1.f, 0.f, 1.f);
    const float g = 2.f - r - b;
    return make_float4(DebugView_clamp(r, 0.f, 1.f), DebugView_clamp(g, 0.f, 1.f), DebugView_clamp(b, 0.f, 1.f),
                       0.f);
}

// The texture-level view from the uv derivatives of a pixel: the footprint on a 1024 texel
// texture, level = clamp(log2(max(1024 |(du/dx, dv/dx)|, 1024 |(du/dy, dv/dy)|)), 0, 128), shown
// as heatColor(7 - level, 0, 7), or red at level 0 (a footprint of a texel or less); w 0.
static inline float4 DebugView_textureLevelColor(float dudx, float dvdx, float dudy, float dvdy)
{
    const float a = 1024.f * sqrt(dudx * dudx + dvdx * dvdx);
    const float b = 1024.f * sqrt(dudy * dudy + dvdy * dvdy);
    const float level = DebugView_clamp(log2(fmax(fmax(a, b), 1e-20f)), 0.f, 128.f);
    if (level == 0.f)
        return make_float4(1.f, 0.f, 0.f, 0.f);
    return DebugView_heatColor(7.f - level, 0.f, 7.f);
}

// The wireframe view's grey from the pixel footprint l on the hit plane and the hit's edge
// distance d: 1 - (l - d) / l when d < l, else 1 (also without a footprint, l 0 or NaN).
static inline float DebugView_wireframeShade(float footprint, float edgeDistance)
{
    const float w = (footprint > 0.f && edgeDistance < footprint) ? (footprint - edgeDistance) / footprint : 0.f;
    return 1.f - w;
}

// Distance from p to the segment a-b (to a when the segment is a point).
static inline float DebugView_distanceToSegment(float4 p, float4 a, float4 b)
{
    const float4 ab = b - a;
    const float l2 = dot3F4(ab, ab);
    const float t = l2 > 0.f ? DebugView_clamp(dot3F4(p - a, ab) / l2, 0.f, 1.f) : 0.f;
    return length3(p - (a + ab * t));
}

// The edge distance of a hit p in the triangle a, b, c: the smallest distance to its edges.
// diagonal names the edge that is a quad's diagonal and does not count (0 a-b, 1 b-c, 2 c-a); any
// other value (-1 for a triangle face) counts all three.
static inline float DebugView_edgeDistance(float4 p, float4 a, float4 b, float4 c, int diagonal)
{
    const float dab = diagonal == 0 ? FLT_MAX : DebugView_distanceToSegment(p, a, b);
    const float dbc = diagonal == 1 ? FLT_MAX : DebugView_distanceToSegment(p, b, c);
    const float dca = diagonal == 2 ? FLT_MAX : DebugView_distanceToSegment(p, c, a);
    return fmin(fmin(dab, dbc), dca);
}

#endif
