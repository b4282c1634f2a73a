// The two records of material evaluation: ShaderInputs, the shading point that the evaluation
// reads, and ClosureParams, the one lobe (closure) it selects, with their accessors, and the
// relative index of refraction of a surface.
// Needs Math.cl first on the device. The host compiles the same text as C++ (ClKernels/host)
// with its own shading-point record (orvell/shading/ShaderInputs.h) in place of the kernel's,
// and a ClosureParams whose microfacet variant holds the anisotropy before the rotation.

#ifndef SHADER_INPUTS_CL
#define SHADER_INPUTS_CL

#ifndef _CPU
// The shading point, private to one work item.
typedef struct
{
    float4 m_p;         // shading position (world space)
    float4 m_n;         // shading normal
    float4 m_ng;        // geometric normal
    float4 m_inVec;     // xyz: incoming direction (towards the surface); w: the ray's time
    float4 m_outVec;
    float4 m_origin;    // centre of the hit shape's bounds, about the rendering origin
    float4 m_dpdu;
    float4 m_dpdv;
    u16 m_rayDiffX[2];  // half-float (du, dv) footprint along the screen's x
    u16 m_rayDiffY[2];  // and y
    float3 m_uv;        // texture coordinates of set 0
    float m_outsideIor; // index of refraction on the far side of the surface from the material
    float3 m_uv1;       // texture coordinates of set 1
    u8 m_isEntering;    // 1 when the ray enters the material
    u8 m_normalIsInverted;  // 1 when the side hit disagrees with entering or leaving
    u8 m_ignoringIor;   // 1 when the material is not on top of the material stack
    u8 m_padd;
    float m_aoDist;     // ambient occlusion on the side of the normal
    float m_aoInvDist;  // and on the opposite side
    float m_renderOrigin[3];  // the scene's rendering origin in world space (setRenderOrigin)
    int m_faceIdx;
    int m_subShapeIdx;  // hit sub-shape (instance), -1 for none
} ShaderInputs;

// The stacked-IOR state of a fresh shading point; the shading kernel fills the geometry.
static inline void initShaderInputs(ShaderInputs* si)
{
    si->m_outsideIor = 1.f;
    si->m_isEntering = 1;
    si->m_normalIsInverted = 0;
    si->m_ignoringIor = 0;
    si->m_faceIdx = 0;
    si->m_subShapeIdx = -1;
    si->m_renderOrigin[0] = si->m_renderOrigin[1] = si->m_renderOrigin[2] = 0.f;
}
#endif

// Positions reach shading relative to the scene's rendering origin (a point near the camera, so
// that a scene far from the world's origin keeps small coordinates); setRenderOrigin records it
// (xyz) in the shading point.
static inline void setRenderOrigin(ShaderInputs* si, float4 origin)
{
    si->m_renderOrigin[0] = origin.x;
    si->m_renderOrigin[1] = origin.y;
    si->m_renderOrigin[2] = origin.z;
}

// A point p of the rendered scene in world space: p plus the rendering origin o (w kept).
static inline float4 renderedToWorld(float4 p, float4 o)
{
    return make_float4(p.x + o.x, p.y + o.y, p.z + o.z, p.w);
}

// The rendering origin of the shading point (w 0).
static inline float4 shadingRenderOrigin(const ShaderInputs* si)
{
    return make_float4(si->m_renderOrigin[0], si->m_renderOrigin[1], si->m_renderOrigin[2], 0.f);
}

// The shading position in world space, which every lookup of the hit's world position reads
// (differences of positions need not go through it).
static inline float4 shadingWorldPosition(const ShaderInputs* si)
{
    return renderedToWorld(si->m_p, shadingRenderOrigin(si));
}

// The centre of the hit shape's bounds (m_origin, taken about the rendering origin) in world space.
static inline float4 shadingWorldShapeOrigin(const ShaderInputs* si)
{
    return renderedToWorld(si->m_origin, shadingRenderOrigin(si));
}

// The world position of an object as its caller placed it: 'translation' is its placement's
// translation as the engine holds it (about the rendering origin, and taking up the centre its
// data are rebased about), 'turnedCentre' that centre in world space's axes (the placement's
// linear part applied to it).
static inline float4 objectWorldPosition(float4 translation, float4 turnedCentre, const ShaderInputs* si)
{
    float4 p = translation - turnedCentre;
    p.w = translation.w;
    return renderedToWorld(p, shadingRenderOrigin(si));
}

// Index of refraction of the surface relative to the medium the ray comes from; exactly 1
// becomes 1 + 1e-5, so that refraction never sees an index of 1.
static inline float calcRelativeIor(const ShaderInputs* si, float ior)
{
    float r;
    if (si->m_ignoringIor)
        r = 1.f;
    else if (si->m_normalIsInverted)
        r = si->m_outsideIor / ior;
    else
        r = ior / si->m_outsideIor;
    if (r == 1.f)
        return 1.0f + 1.0e-5f;
    return r;
}

#if !defined(_CPU) && defined(OV_SCENE_GEOMETRY_CL) && defined(OV_RAY_TRACE_WORLD_GPU_KERNELS_DATA_CL)
// Where a shadow ray of the transparency walk stops: the point, its geometric normal, the ray's
// direction, whether the ray leaves the inside of the surface there, and the length covered.
typedef struct
{
    float4 m_point;
    float4 m_ng;
    float4 m_dir;
    float m_length;
    bool m_exiting;
} ShadowRayStop;

// The stop of shadow ray `ray` with hit `hit`, and the shading inputs there (without the shape
// origin): on the hit's triangle, on a curve the surface of its hit normal hn (which the cast's
// curve pass writes; a curve has no face), or at the ray's end when it ended inside a medium
// without a hit (terminatedInVolume: normals +y, uv 0, leaving the medium, the whole length).
static inline ShadowRayStop shadowRayStop(const Ray* ray, GLOBAL(const Hit) hit, GLOBAL(const HitNormal) hn,
                                          bool terminatedInVolume, ShaderInputs* si, SCENE_ONLY_ARGS)
{
    ShadowRayStop stop;
    const float4 segment = ray->m_to - ray->m_from;
    stop.m_dir = normalize3(segment);
    const float time = ray->m_to.w;
    float4 ns, uv, uv1;
    if (terminatedInVolume)
    {
        stop.m_point = ray->m_to;
        stop.m_ng = ns = make_float4(0.f, 1.f, 0.f, 0.f);
        uv = uv1 = make_float4(0.f, 0.f, 0.f, 0.f);
        stop.m_exiting = true;
        stop.m_length = length3(segment);
    }
    else
    {
        stop.m_point = ray->m_from + segment * hit->m_fraction;
        stop.m_point.w = 0.f;
        if (Scene_isCurve(hit->m_subShapeIdx, SCENE_ONLY_ARG_LIST))
            HitNormalGetSurface(hn, &stop.m_ng, &ns, &uv, &uv1);
        else
            Scene_getTriangleInfo(hit->m_idx, hit->m_subShapeIdx, stop.m_point, time, &stop.m_ng, &ns, &uv, &uv1,
                                  SCENE_ONLY_ARG_LIST);
        stop.m_exiting = dot3F4(stop.m_ng, stop.m_dir) > 0.f;
        stop.m_length = hit->m_fraction * length3(segment);
    }
    stop.m_point.w = 0.f;

    initShaderInputs(si);
    si->m_p = stop.m_point;
    si->m_n = ns;
    si->m_ng = stop.m_ng;
    si->m_uv = make_float3(uv.x, uv.y, uv.z);
    si->m_uv1 = make_float3(uv1.x, uv1.y, uv1.z);
    si->m_inVec = stop.m_dir;
    si->m_inVec.w = time;
    si->m_outVec = make_float4(0.f, 0.f, 0.f, 0.f);
    si->m_origin = make_float4(0.f, 0.f, 0.f, 0.f);
    si->m_faceIdx = hit->m_idx;
    si->m_subShapeIdx = hit->m_subShapeIdx;
    getBasis(ns, &si->m_dpdu, &si->m_dpdv);
    si->m_rayDiffX[0] = si->m_rayDiffX[1] = 0;
    si->m_rayDiffY[0] = si->m_rayDiffY[1] = 0;
    return stop;
}

#if defined(OV_VOLUME_CL) && defined(OV_SPARSE_GRID_CL) && defined(OV_MATERIAL_CMP_CL) && defined(OV_TYPES_CL) && \
    defined(OV_RANDOM_CL) && defined(OV_CLOSURE_PARAMS_CL)
// The transmittance (w = 1) of the medium of volume closure v over the stretch of a shadow ray that
// ends at stop, from `from`: through the medium's grid when heteroNode is not 0xFFFFFFFF.
static inline float4 shadowRayMediumTransmittance(const ClosureParams* v, u32 heteroNode, float4 from,
                                                  const ShadowRayStop* stop, R_ARGS, SCENE_ARGS)
{
    Volume volume;
    getVolumeProps(v, &volume.m_homogeneous.m_sigmaS, &volume.m_homogeneous.m_sigmaA, &volume.m_homogeneous.m_emission,
                   &volume.m_homogeneous.m_g);
    volume.m_type = VOLUME_HOMOGENEOUS;
    volume.m_flags = getVolumeFlags(v);
    float4 transmittance, emission;
    if (heteroNode != 0xffffffffu)
        sparseGridTransmission(SCENE_ARG_LIST, (int)heteroNode, false, R_ARG_LIST, from,
                               from + stop->m_dir * stop->m_length, &transmittance, &emission);
    else
        Volume_Attenuation(SCENE_ARG_LIST, &volume, false, R_ARG_LIST, stop->m_length, &transmittance, &emission);
    transmittance.w = 1.f;
    return transmittance;
}
#endif
#endif

// The closure record ClosureParams and its accessors are defined with the material program's
// vocabulary (GraphMaterialSystem.cl), which every program holding this text lists before it;
// the host build takes them from there into its own namespace.
#ifdef _CPU
#define OV_CLOSURE_PARAMS_HOST 1
#include <orvell/ClKernels/GraphMaterialSystem.cl>
#endif

#endif
