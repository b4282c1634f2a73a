#line 2 "RayTraceWorldGpuKernels_FirstHit.cl"
// First-hit kernels of the GPU path tracer: the sample weights of the primary paths, and the
// visualisation render modes (1 to 9) that colour the first hit instead of shading it.

// The views' colour formulas, shared with the CPU path.
#include "DebugViews.cl"

// Adds the sample weight (throughput w) of every live path at depth 0 to the weight channel of
// the render buffer and of the illumination AOVs (the emission AOV included).
__kernel void MarkFirstHitKernel(SCENE_ARGS, TEXTURE_ARGS, __global const char* gRays, __global const Hit* gHits,
                                 __global const int* gNRays, __global char* gShadingData, __global char* gPathData,
                                 __global float4* gRenderBuffer, AOV_ILLUMINATION_ARG_TYPE_LIST int2 cb_iRange,
                                 int2 cb_jRange)
{
    const int k = get_global_id(0);
    if (k >= gNRays[0])
        return;
    if (!Ray_isAliveG(RAYDATA_RAY(gRays, k)))
        return;
    const u32 tileIdx = *SHADINGDATA_LOCALIDX(gShadingData, k);
    if (tileIdx == 0xffffffffu)
        return;
    if (PathFlagsGetPathDepthG(PATHDATA_PATHFLAGS(tileIdx)) != 0)
        return;
    const int pixel = (int)*SHADINGDATA_GLOBALIDX(gShadingData, k);
    const float w = SHADINGDATA_THROUGHPUT(gShadingData, k)->w;
    accW(gRenderBuffer, pixel, w);
    aovAccumulateColorW(AOV_ILLUMINATION_ARG_LIST w, pixel);
#ifdef AOV_EMISSION
    accHalf4w(gAovEmission, pixel, w);
#endif
}

// Where the ray from `from` along d meets the plane through p with normal n; p when parallel.
static inline float4 FirstHit_onPlane(float4 from, float4 d, float4 p, float4 n)
{
    const float dn = dot3F4(d, n);
    if (dn == 0.f)
        return p;
    return from + d * (dot3F4(p - from, n) / dn);
}

// Where the rays of the neighbouring pixels (the ray's differential directions from `from`) meet
// the plane through the hit p with normal n.
static inline void FirstHit_neighbourPoints(__global const RayDiffs* diffs, float4 from, float4 p, float4 n,
                                            float4* px, float4* py)
{
    const float4 ddx = vload_half4(0, (__global const half*)diffs->m_ddxDir);
    const float4 ddy = vload_half4(0, (__global const half*)diffs->m_ddyDir);
    *px = FirstHit_onPlane(from, make_float4(ddx.x, ddx.y, ddx.z, 0.f), p, n);
    *py = FirstHit_onPlane(from, make_float4(ddy.x, ddy.y, ddy.z, 0.f), p, n);
}

// The visualisation modes: each live path with a hit adds the colour of its first hit (cb_type)
// to the render buffer. 1 ray direction, 2 hit position, 3 shading normal, 4 uv, 5 material
// colour, 6 wireframe, 7 texture level, 8 tangent, 9 bitangent.
__kernel void VisualizeMaterialyKernel(SCENE_ARGS, TEXTURE_ARGS, __global const char* gRays,
                                       __global const Hit* gHits, __global const HitNormal* gHitNormals,
                                       __global const int* gNRays, __global char* gShadingData,
                                       __global const uint2* gRandSeeds, __global float4* gRenderBuffer,
                                       __global const uchar4* gColors, uint4 cb_randParam, int2 cb_iRange,
                                       int2 cb_jRange, int cb_type, float4 cb_eyeVec, int2 cb_normalFlip,
                                       int cNColors)
{
    const int k = get_global_id(0);
    if (k >= gNRays[0])
        return;
    __global const Ray* ray = RAYDATA_RAY(gRays, k);
    if (!Ray_isAliveG(ray))
        return;
    __global const Hit* hit = gHits + k;
    if (!HitHasHit(hit))
        return;
    const u32 tileIdx = *SHADINGDATA_LOCALIDX(gShadingData, k);
    if (tileIdx == 0xffffffffu)
        return;
    const int pixel = (int)*SHADINGDATA_GLOBALIDX(gShadingData, k);
    __global const HitNormal* hn = gHitNormals + k;
    DifferentialSurface ds;
    fillDifferentialSurface(&ds, hit, ray, hn, SCENE_ONLY_ARG_LIST);
    const float4 from = make_float4(ray->m_from.x, ray->m_from.y, ray->m_from.z, 0.f);
    const float4 d = make_float4(ray->m_to.x, ray->m_to.y, ray->m_to.z, 0.f) - from;
    const float4 p = ds.m_p;
    const float time = Ray_getTimeG(ray);

    float4 c = make_float4(0.f, 0.f, 0.f, 0.f);
    switch (cb_type)
    {
    case 1:
        c = normalize3(d);
        break;
    case 2:
        c = p;
        c.w = length3(p - from);
        break;
    case 3:
        c = (ds.m_n + make_float4(1.f, 1.f, 1.f, 0.f)) * 0.5f;
        break;
    case 4:
        c = make_float4(ds.m_uv.x - floor(ds.m_uv.x), ds.m_uv.y - floor(ds.m_uv.y), 0.f, 0.f);
        break;
    case 5:
    {
        const u32 m = hn->m_materialIdx;
        if (m != 0xffffffffu && cNColors > 0)
        {
            __global const GraphMaterialDescCmp* desc =
                (__global const GraphMaterialDescCmp*)Scene_getMaterialDesc(SCENE_ONLY_ARG_LIST) + m;
            const uchar4 col = gColors[desc->m_matId % (u32)cNColors];
            c = make_float4((float)col.x / 255.f, (float)col.y / 255.f, (float)col.z / 255.f, 0.f);
        }
        break;
    }
    case 6:
    {
        // Distance to the nearest face edge (for a quad the two outer edges of the hit triangle)
        // against the pixel footprint on the hit plane. A curve has no face, so no edge: white.
        const int idx = hit->m_subShapeIdx;
        if (Scene_isCurve(idx, SCENE_ONLY_ARG_LIST))
        {
            c = make_float4(1.f, 1.f, 1.f, 0.f);
            break;
        }
        const bool second = ds.m_hitSecondTri;
        float4 v0, v1, v2, v3;
        Scene_getVtx4T(hit->m_idx, &v0, &v1, &v2, &v3, idx, time, SCENE_ONLY_ARG_LIST);
        // Both triangles of a quad have its diagonal between their third and first corners.
        const float dist = Scene_getType(hit->m_idx, idx, SCENE_ONLY_ARG_LIST) == FACE_QUAD
                               ? (second ? DebugView_edgeDistance(p, v2, v3, v0, 2)
                                         : DebugView_edgeDistance(p, v0, v1, v2, 2))
                               : DebugView_edgeDistance(p, v0, v1, v2, -1);
        float4 p1, p2;
        FirstHit_neighbourPoints(RAYDATA_RAYDIFFS(gRays, k), from, p, ds.m_nGeometric, &p1, &p2);
        const float l = fmin(length3(p1 - p), length3(p2 - p));
        const float m = DebugView_wireframeShade(l, dist);
        c = make_float4(m, m, m, 0.f);
        break;
    }
    case 7:
    {
        // Texture level from the uv derivatives of the neighbouring rays.
        float4 px, py;
        FirstHit_neighbourPoints(RAYDATA_RAYDIFFS(gRays, k), from, p, ds.m_nGeometric, &px, &py);
        float4 dpdu, dpdv;
        calcTangentAxi1(p, hit, ds.m_hitSecondTri, time, ds.m_n, &dpdu, &dpdv, SCENE_ONLY_ARG_LIST);
        const float lu = fmax(length3(dpdu), 1e-20f);
        const float lv = fmax(length3(dpdv), 1e-20f);
        const float dudx = dot3F4(px - p, dpdu) / (lu * lu);
        const float dvdx = dot3F4(px - p, dpdv) / (lv * lv);
        const float dudy = dot3F4(py - p, dpdu) / (lu * lu);
        const float dvdy = dot3F4(py - p, dpdv) / (lv * lv);
        c = DebugView_textureLevelColor(dudx, dvdx, dudy, dvdy);
        break;
    }
    case 8:
    case 9:
    {
        float4 dpdu, dpdv;
        calcTangentAxi1(p, hit, ds.m_hitSecondTri, time, ds.m_n, &dpdu, &dpdv, SCENE_ONLY_ARG_LIST);
        c = ((cb_type == 8 ? dpdu : dpdv) + make_float4(1.f, 1.f, 1.f, 0.f)) * 0.5f;
        break;
    }
    default:
        break;
    }
    accXYZ(gRenderBuffer, pixel, c);
}
