#line 2 "RayTraceWorldGpuKernels_Funcs.cl"
// Helpers of the path tracer's kernels on top of the scene access functions. Needs Math.cl,
// Types.cl, GpuData.cl, RayTraceWorldGpuKernels_Data.cl and Scene.cl first.

#ifndef OV_RAY_TRACE_WORLD_GPU_KERNELS_FUNCS_CL
#define OV_RAY_TRACE_WORLD_GPU_KERNELS_FUNCS_CL
// Without the texts it needs (listed above) before it, the text compiles to nothing.
#if defined(OV_GPU_DATA_CL)

// Multiple importance weights of a sample drawn with pdf a against a strategy with pdf b.
static inline float balanceH(float a, float b) { return a / (a + b); }
static inline float powerH(float a, float b) { return (a * a) / (a * a + b * b); }

// v projected onto the plane of axis, dotted with v.
static inline float dotWithNormalPlane(float4 axis, float4 v) { return dot3F4(v - axis * dot3F4(v, axis), v); }

#if defined(OV_SCENE_GEOMETRY_CL) && defined(OV_TYPES_CL) && defined(OV_RAY_TRACE_WORLD_GPU_KERNELS_DATA_CL)
// The surface at a hit: the point at the hit fraction along the ray; for a quad, whether it lies
// in the second triangle (v2, v3, v0) rather than the first (v0, v1, v2); the shading normal (as
// stored, not renormalised), the geometric normal and both uv sets from the hit normal.
static inline void fillDifferentialSurface(DifferentialSurface* ds, GLOBAL(const Hit) hit, GLOBAL(const Ray) ray,
                                           GLOBAL(const HitNormal) hn, SCENE_ONLY_ARGS)
{
    float4 from = ray->m_from;
    float4 to = ray->m_to;
    from.w = 0.f;
    to.w = 0.f;
    ds->m_p = from + (to - from) * hit->m_fraction;
    ds->m_hitSecondTri = false;
    if (Scene_getType(hit->m_idx, hit->m_subShapeIdx, SCENE_ONLY_ARG_LIST) == FACE_QUAD)
    {
        float4 v0, v1, v2, v3;
        Scene_getVtx4T(hit->m_idx, &v0, &v1, &v2, &v3, hit->m_subShapeIdx, Ray_getTimeG(ray), SCENE_ONLY_ARG_LIST);
        const float4 n1 = cross3(v1 - v0, v2 - v0);
        const float4 n2 = cross3(v3 - v2, v0 - v2);
        ds->m_hitSecondTri = !isInside(ds->m_p, v0, v2, n1, n2);
    }
    ds->m_n = hn->m_ns;
    ds->m_nGeometric = hn->m_ng;
    ds->m_uv = hn->m_uv;
    ds->m_uv1 = hn->m_uv1;
}
#endif

#endif
#endif
