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
    // A curve has no face to split.
    if (!Scene_isCurve(hit->m_subShapeIdx, SCENE_ONLY_ARG_LIST) &&
        Scene_getType(hit->m_idx, hit->m_subShapeIdx, SCENE_ONLY_ARG_LIST) == FACE_QUAD)
    {
        float4 v0, v1, v2, v3;
        Scene_getVtx4T(hit->m_idx, &v0, &v1, &v2, &v3, hit->m_subShapeIdx, Ray_getTimeG(ray), SCENE_ONLY_ARG_LIST);
        const float4 n1 = cross3(v1 - v0, v2 - v0);
        const float4 n2 = cross3(v3 - v2, v0 - v2);
        ds->m_hitSecondTri = !isInside(ds->m_p, v0, v2, n1, n2);
    }
    HitNormalGetSurface(hn, &ds->m_nGeometric, &ds->m_n, &ds->m_uv, &ds->m_uv1);
}

// Texture coordinates (set 0) where the line from `from` along dir crosses the plane of the hit
// triangle (for the second triangle of a quad the corners 2, 3, 0), by barycentric weights of the
// crossing in the triangle's corners at time 0.
static inline float2 gmkUvOnTrianglePlane(float4 v0, float4 v1, float4 v2, float4 t0, float4 t1, float4 t2,
                                          float4 from, float4 dir)
{
    const float4 plane = createEquation(v0, v1, v2);
    const float4 p = from + dir * intersectPlaneLine(plane, dir, from);
    const float4 e0 = v1 - v0;
    const float4 e1 = v2 - v0;
    const float4 e2 = p - v0;
    const float d00 = dot3F4(e0, e0);
    const float d01 = dot3F4(e0, e1);
    const float d11 = dot3F4(e1, e1);
    const float d20 = dot3F4(e2, e0);
    const float d21 = dot3F4(e2, e1);
    const float denom = d00 * d11 - d01 * d01;
    const float u = (d11 * d20 - d01 * d21) / denom;
    const float v = (d00 * d21 - d01 * d20) / denom;
    const float4 t = t0 * (1.f - u - v) + t1 * u + t2 * v;
    return make_float2(t.x, t.y);
}

// Texture differentials of a hit: the change of the texture coordinates from the ray to its x and
// y neighbour rays (same origin, directions ddx and ddy). A degenerate triangle, a neighbour ray
// parallel to its plane, a face that is not a triangle or a quad, or a curve gives no footprint (0).
static inline void gmkTextureDifferentials(int faceIdx, int idx, bool secondTri, float4 from, float4 dir, float4 ddx,
                                           float4 ddy, float2* dxOut, float2* dyOut, SCENE_ONLY_ARGS)
{
    *dxOut = make_float2(0.f, 0.f);
    *dyOut = make_float2(0.f, 0.f);
    if (Scene_isCurve(idx, SCENE_ONLY_ARG_LIST))
        return;
    const u32 type = Scene_getType(faceIdx, idx, SCENE_ONLY_ARG_LIST);
    if (type != FACE_TRIANGLE && type != FACE_QUAD)
        return;
    float4 v[4];
    float4 t[4];
    Scene_getVtx4(faceIdx, &v[0], &v[1], &v[2], &v[3], idx, SCENE_ONLY_ARG_LIST);
    Scene_getTexCrd4(faceIdx, 0, &t[0], &t[1], &t[2], &t[3], idx, SCENE_ONLY_ARG_LIST);
    const int c0 = secondTri ? 2 : 0;
    const int c1 = secondTri ? 3 : 1;
    const int c2 = secondTri ? 0 : 2;
    const float2 base = gmkUvOnTrianglePlane(v[c0], v[c1], v[c2], t[c0], t[c1], t[c2], from, dir);
    const float2 bx = gmkUvOnTrianglePlane(v[c0], v[c1], v[c2], t[c0], t[c1], t[c2], from, ddx);
    const float2 by = gmkUvOnTrianglePlane(v[c0], v[c1], v[c2], t[c0], t[c1], t[c2], from, ddy);
    *dxOut = make_float2(bx.x - base.x, bx.y - base.y);
    *dyOut = make_float2(by.x - base.x, by.y - base.y);
    if (!(isfinite(dxOut->x) && isfinite(dxOut->y) && isfinite(dyOut->x) && isfinite(dyOut->y)))
    {
        *dxOut = make_float2(0.f, 0.f);
        *dyOut = make_float2(0.f, 0.f);
    }
}
#endif

#if defined(OV_LIGHT_RECORDS_CL) && defined(OV_SCENE_GEOMETRY_CL) && defined(OV_RAY_TRACE_WORLD_GPU_KERNELS_DATA_CL)
// The light of the face a hit lies on, -1 for none (a curve has no face); *portal: that light is a
// portal and the ray meets the face against its shading normals, so the portal counts.
static inline int hitFaceLight(GLOBAL(const Hit) hit, GLOBAL(const Ray) ray, GLOBAL(const int2) gLightHeader,
                               GLOBAL(const char) gLightData, bool* portal, SCENE_ONLY_ARGS)
{
    *portal = false;
    if (Scene_isCurve(hit->m_subShapeIdx, SCENE_ONLY_ARG_LIST))
        return -1;
    const int lightIdx = Scene_getFace(hit->m_idx, hit->m_subShapeIdx, SCENE_ONLY_ARG_LIST)->m_lightIdx;
    if (lightIdx != -1 && LightHasPortal(Light_getType(lightIdx, gLightHeader), Light_getPtr(lightIdx, gLightHeader, gLightData)))
    {
        float4 n0, n1, n2;
        Scene_getNormalT(hit->m_idx, &n0, &n1, &n2, hit->m_subShapeIdx, Ray_getTimeG(ray), SCENE_ONLY_ARG_LIST);
        *portal = dot3F4(n0 + n1 + n2, ray->m_to - ray->m_from) < 0.f;
    }
    return lightIdx;
}
#endif

#endif
#endif
