#line 2 "Light.cl"
// Lights on the device: the light records of the light data buffer (gLightHeader: x the kind, y
// the byte offset of the record in gLightData) and their sampling from a shading point during
// next-event estimation. A light kind's sampling is built only into programs compiled with its
// define LT<kind>. Needs Math.cl, Random.cl, Types.cl, Texture.cl, Camera.cl, Ibl.cl and Sky.cl
// first. The host compiles this same text as C++ (ClKernels/host/LightSampleKernel.h).
//
// Common arguments: surface, the shading point; n, its shading normal on the side the path
// arrives from; worldExtent, the scene's extent (the length of vectors to lights at infinity);
// time, the ray's time in the shutter (0: no motion). sampleVector (out): from the surface to the
// sampled point of the light; pdf (out): solid-angle density, 1 for singular lights, 0 for no
// sample.
#ifndef OV_DIRECTIONS_CL
#include "Directions.cl"
#endif
#ifndef OV_LIGHT_TYPES_CL
#include "LightTypes.cl"
#endif
#ifndef OV_LIGHT_COMMON_CL
#include "LightCommon.cl"
#endif
#ifndef OV_LIGHT_MOTION_CL
#include "LightMotion.cl"
#endif
#line 26 "Light.cl"

#ifndef OV_LIGHT_CL
#define OV_LIGHT_CL
// Without the texts it needs (listed above) before it, the text offers the light kinds and the
// shared formulas only.
#if defined(OV_RANDOM_CL) && defined(TEXTURE_ARGS) && defined(OV_CAMERA_CL) && defined(IBL_PI) && defined(SKY_PI)
// Tells the kernels that include this text that the light records can be read.
#define OV_LIGHT_RECORDS_CL 1

typedef GLOBAL(const char) LightPtr;

// The record of light idx.
static inline LightPtr Light_getPtr(int idx, GLOBAL(const int2) gLightHeader, GLOBAL(const char) gLightData)
{
    return gLightData + gLightHeader[idx].y;
}

static inline int Light_getType(int idx, GLOBAL(const int2) gLightHeader) { return gLightHeader[idx].x; }

static inline GLOBAL(const MeshLightMem) MeshLight_rec(LightPtr p) { return (GLOBAL(const MeshLightMem))p; }
static inline GLOBAL(const LightMem) Light_rec(LightPtr p) { return (GLOBAL(const LightMem))p; }

// ---------------------------------------------------------------------------------------------
// Record accessors.

static inline int MeshLight_getMeshType(LightPtr p) { return MeshLight_rec(p)->m_type.y; }
static inline float MeshLight_surfaceArea(LightPtr p) { return MeshLight_rec(p)->m_area.x; }
static inline float MeshLight_pdfSurfaceArea(LightPtr p)
{
    const float a = MeshLight_surfaceArea(p);
    return a > 0.f ? 1.f / a : 0.f;
}
static inline float4 MeshLight_getIntensity(LightPtr p) { return MeshLight_rec(p)->m_intensity; }
static inline void MeshLight_getVtxGlobal(LightPtr p, float4* v0, float4* v1, float4* v2, float4* v3, float4* n)
{
    GLOBAL(const MeshLightMem) m = MeshLight_rec(p);
    *v0 = m->m_v0;
    *v1 = m->m_v1;
    *v2 = m->m_v2;
    *v3 = m->m_v3;
    *n = m->m_n;
}
static inline void MeshLight_getUv(LightPtr p, float2* uv0, float2* uv1, float2* uv2, float2* uv3)
{
    GLOBAL(const MeshLightMem) m = MeshLight_rec(p);
    *uv0 = m->m_uv0;
    *uv1 = m->m_uv1;
    *uv2 = m->m_uv2;
    *uv3 = m->m_uv3;
}
static inline u32 MeshLight_getShapeFlags(LightPtr p) { return (u32)MeshLight_rec(p)->m_shapeFlags; }
static inline int MeshLight_getHasPortal(LightPtr p) { return MeshLight_rec(p)->m_portalIdx; }
static inline int MeshLight_getEnvLightType(LightPtr p) { return MeshLight_rec(p)->m_envLightType; }
static inline int MeshLight_getMaterialIdx(LightPtr p) { return MeshLight_rec(p)->m_materialIdx; }
static inline float4 MeshLight_getLinearMotion(LightPtr p) { return MeshLight_rec(p)->m_linearMotion; }
static inline float4 MeshLight_getAngularMotion(LightPtr p) { return MeshLight_rec(p)->m_angularMotion; }
static inline float4 MeshLight_getScaleMotion(LightPtr p) { return MeshLight_rec(p)->m_scaleMotion; }
// The point the face's motion turns and scales about: the emitter's position (y, z, w of the area
// word).
static inline float4 MeshLight_getMotionCentre(LightPtr p)
{
    const float4 a = MeshLight_rec(p)->m_area;
    return make_float4(a.y, a.z, a.w, 0.f);
}

static inline float4 DirectionalLight_getSampleDirection(LightPtr p) { return Light_rec(p)->m_data[0]; }
static inline float4 DirectionalLight_getIntensity(LightPtr p) { return Light_rec(p)->m_data[1]; }
static inline float4 PointLight_getPosition(LightPtr p) { return Light_rec(p)->m_data[0]; }
static inline float4 PointLight_intensity(LightPtr p) { return Light_rec(p)->m_data[1]; }

// The goniophotometric record holds the handedness of its frame in m_data[2] (the signs of the
// light's scale as -1 or +1; the zeros of older records read as unmirrored) and continues behind
// its light record with the light's rotation (offset 112) and the row of its profile among the
// texture headers (offset 128, -1 none).
static inline float4 GonioPhotoLight_getHandedness(LightPtr p) { return Light_rec(p)->m_data[2]; }
static inline Quaternion GonioPhotoLight_getRotation(LightPtr p) { return *(GLOBAL(const float4))(p + 112); }
static inline int GonioPhotoLight_getProfileIdx(LightPtr p) { return *(GLOBAL(const int))(p + 128); }

static inline bool LightHasPortal(int type, LightPtr p) { return type == LIGHT_MESH && MeshLight_getHasPortal(p) != -1; }

// ---------------------------------------------------------------------------------------------
// Singular lights.

static inline float4 PointLight_sample(LightPtr p, float4 surface, float4* sampleVector, float* pdf, R_ARGS)
{
    (void)randState;
    *sampleVector = PointLight_getPosition(p) - surface;
    *pdf = 1.f;
    return PointLight_radiance(PointLight_intensity(p), *sampleVector);
}

// Position m_data[0], intensity m_data[1], axis m_data[2], cone cosines m_data[3] (inner, outer).
static inline float4 SpotLight_sample(LightPtr p, float4 surface, float4* sampleVector, float* pdf, R_ARGS)
{
    (void)randState;
    GLOBAL(const LightMem) m = Light_rec(p);
    const float4 position = m->m_data[0];
    *sampleVector = position - surface;
    *pdf = 1.f;
    const float c = dot3F4(normalize3(surface - position), m->m_data[2]);
    return PointLight_radiance(m->m_data[1] * SpotLight_getFallOff(c, m->m_data[3].x, m->m_data[3].y), *sampleVector);
}

// m_data[0]: xyz towards the light, w the softness angle; m_data[1]: the radiance.
static inline float4 DirectionalLight_sample(LightPtr p, float4 surface, float4* sampleVector, float* pdf, R_ARGS,
                                             float worldExtent)
{
    (void)surface;
    float4 d = DirectionalLight_getSampleDirection(p);
    const float softness = d.w;
    d.w = 0.f;
    *sampleVector = d * worldExtent;
    if (softness != 0.f)
    {
        const float2 r = getRandom2(R_ARG_LIST);
        *sampleVector = DirectionalLight_spreadDirection(d, softness, getRandomUnitDiskImpl(r.x, r.y)) * worldExtent;
    }
    *pdf = 1.f;
    return DirectionalLight_getIntensity(p);
}

// A cosine-weighted direction about n (over the sphere without a normal); radiance m_data[1].
static inline float4 UniformLight_sample(LightPtr p, float4 surface, float4 n, float4* sampleVector, float* pdf, R_ARGS,
                                         float worldExtent)
{
    (void)surface;
    const float2 r = getRandom2(R_ARG_LIST);
    const float4 d = getHemiSphericalCosWeightedFromSquare(n, r.x, r.y);
    *pdf = getHemiSphericalCosWeightedPdf(n, d);
    *sampleVector = d * worldExtent;
    return Light_rec(p)->m_data[1];
}

// A point source whose intensity is scaled by its profile image in the emission direction. A
// light without a profile emits nothing.
static inline float4 GonioPhotoLight_sample(LightPtr p, float4 surface, float4* sampleVector, float* pdf, TEXTURE_ARGS,
                                            R_ARGS)
{
    (void)randState;
    *sampleVector = PointLight_getPosition(p) - surface;
    *pdf = 1.f;
    const int profile = GonioPhotoLight_getProfileIdx(p);
    if (profile < 0)
        return make_float4(0.f, 0.f, 0.f, 0.f);
    const float4 l = GonioPhotoLight_frameDirection(GonioPhotoLight_getRotation(p), GonioPhotoLight_getHandedness(p),
                                                    *sampleVector);
    const float2 uv = GonioPhotoLight_profileCoords(l);
    float4 tex = Texture_fetchRaw(profile, uv.x, 1.f - uv.y, TEXTURE_ARGS_PASS);
    tex.w = 1.f;
    return PointLight_radiance(tex * PointLight_intensity(p), *sampleVector);
}

// ---------------------------------------------------------------------------------------------
// Mesh lights.

// The face's corners and normal moved by its motion at the time. Out of line: few scenes move
// their lights, and without this code the samplers that read the face inline into their callers.
static __attribute__((noinline)) void MeshLight_moveFace(LightPtr p, float4* v0, float4* v1, float4* v2, float4* v3,
                                                         float4* n, float time)
{
    const float4 lm = MeshLight_getLinearMotion(p);
    const float4 am = MeshLight_getAngularMotion(p);
    const float4 sm = MeshLight_getScaleMotion(p);
    const float4 c = MeshLight_getMotionCentre(p);
    *v0 = LightMotion_point(*v0, c, lm, am, sm, time);
    *v1 = LightMotion_point(*v1, c, lm, am, sm, time);
    *v2 = LightMotion_point(*v2, c, lm, am, sm, time);
    *v3 = LightMotion_point(*v3, c, lm, am, sm, time);
    *n = LightMotion_vector(*n, am, sm, time);
}

static inline void MeshLight_getVtxGlobalT(LightPtr p, float4* v0, float4* v1, float4* v2, float4* v3, float4* n,
                                           float time)
{
    MeshLight_getVtxGlobal(p, v0, v1, v2, v3, n);
    if (time > 0.f)
    {
        // The call takes a copy of its own: the caller's corners have no address taken, so that they
        // stay in registers (a runtime that keeps a work group's addressed variables in arrays over
        // its items writes and reads them back for every sample otherwise).
        float4 f[5] = {*v0, *v1, *v2, *v3, *n};
        MeshLight_moveFace(p, &f[0], &f[1], &f[2], &f[3], &f[4], time);
        *v0 = f[0];
        *v1 = f[1];
        *v2 = f[2];
        *v3 = f[3];
        *n = f[4];
    }
}

// The point of the face for the pair r (the host mesh light's point for the same pair) and its
// normal.
static inline void MeshLight_pointAndNormal(LightPtr p, float4* point, float4* normal, float time, float2 r)
{
    float4 v0, v1, v2, v3;
    MeshLight_getVtxGlobalT(p, &v0, &v1, &v2, &v3, normal, time);
    *point = MeshLight_pointOnFace(MeshLight_getMeshType(p), v0, v1, v2, v3, r.x, r.y);
}

// The face's radiance along the segment from surface over sampleVector: its intensity when the
// light's shape flags are 0 or the segment's line crosses the (unmoved) face, else 0.
static inline float4 MeshLight_getIntensity1(LightPtr p, float4 surface, float4 sampleVector, TEXTURE_ARGS)
{
    const float4 intensity = MeshLight_getIntensity(p);
    if (MeshLight_getShapeFlags(p) == 0u)
        return intensity;
    float4 v0, v1, v2, v3, n, w;
    MeshLight_getVtxGlobal(p, &v0, &v1, &v2, &v3, &n);
    const float4 to = surface + sampleVector;
    if (RayCastUtils_castRay(v0, v1, v2, surface, to, &w) != -1.f)
        return intensity;
    if (MeshLight_getMeshType(p) == LIGHT_FACE_QUAD && RayCastUtils_castRay(v0, v2, v3, surface, to, &w) != -1.f)
        return intensity;
    return make_float4(0.f, 0.f, 0.f, 0.f);
}

// The sample of the face for the pair r drawn for its point (MeshLight_sample draws it from the
// path's state; a kernel may have drawn it ahead). A point drawn on the face lies on it by
// construction, so it is not tested against the face again (a moving face would miss its own
// unmoved triangle); the light's own radiance is emitted from the side the normal points to (a
// face's material may tell otherwise). Behind a portal face the sample is dropped. Inlined into the
// kernels that sample lights (their work-group loop runs without a call and the spills about it).
OV_HOT_INLINE float4 MeshLight_sampleAt(LightPtr p, float4 surface, float4* sampleVector, float* pdf, float time,
                                        float2 r)
{
    float4 point, n;
    MeshLight_pointAndNormal(p, &point, &n, time, r);
    point.w = 0.f;
    float4 s = surface;
    s.w = 0.f;
    *sampleVector = point - s;
    *pdf = MeshLight_areaPdfToSolidAngle(*sampleVector, n, MeshLight_surfaceArea(p));
    const bool behind = MeshLight_receiverBehind(*sampleVector, n);
    if (behind && LightHasPortal(LIGHT_MESH, p))
        *pdf = 0.f;
    if (behind)
        return make_float4(0.f, 0.f, 0.f, 0.f);
    return MeshLight_getIntensity(p);
}

static inline float4 MeshLight_sample(LightPtr p, float4 surface, float4* sampleVector, float* pdf, float time,
                                      TEXTURE_ARGS, R_ARGS)
{
    return MeshLight_sampleAt(p, surface, sampleVector, pdf, time, getRandom2(R_ARG_LIST));
}

// Material index of the face and, where the segment from surface over vector crosses it, the
// crossing's position and texture coordinates (uv in x and y); normal: the face's normal. A
// segment that misses the face leaves position and uv as they are.
static inline int MeshLight_getMaterialInformation(LightPtr p, float4* position, float4* normal, float4* uv,
                                                   float4 surface, float4 vector)
{
    float4 v0, v1, v2, v3, n, w;
    float2 t0, t1, t2, t3;
    MeshLight_getVtxGlobal(p, &v0, &v1, &v2, &v3, &n);
    MeshLight_getUv(p, &t0, &t1, &t2, &t3);
    const float4 to = surface + vector;
    *normal = n;
    if (RayCastUtils_castRay(v0, v1, v2, surface, to, &w) != -1.f)
    {
        *uv = make_float4(t0.x * w.x + t1.x * w.y + t2.x * w.z, t0.y * w.x + t1.y * w.y + t2.y * w.z, 0.f, 0.f);
        *position = v0 * w.x + v1 * w.y + v2 * w.z;
    }
    else if (MeshLight_getMeshType(p) == LIGHT_FACE_QUAD && RayCastUtils_castRay(v0, v2, v3, surface, to, &w) != -1.f)
    {
        *uv = make_float4(t0.x * w.x + t2.x * w.y + t3.x * w.z, t0.y * w.x + t2.y * w.y + t3.y * w.z, 0.f, 0.f);
        *position = v0 * w.x + v2 * w.y + v3 * w.z;
    }
    else if (MeshLight_getMeshType(p) != LIGHT_FACE_QUAD)
        return -1;
    return MeshLight_getMaterialIdx(p);
}

// The material index MeshLight_getMaterialInformation gives for the same segment, without the
// crossing: a quad's always, a triangle's only where the segment's line crosses it (else -1).
static inline int MeshLight_getMaterialIdxAlong(LightPtr p, float4 surface, float4 vector)
{
    if (MeshLight_getMeshType(p) != LIGHT_FACE_QUAD)
    {
        GLOBAL(const MeshLightMem) m = MeshLight_rec(p);
        if (CollideUtils_castRay(m->m_v0, m->m_v1, m->m_v2, surface, surface + vector) == -1.f)
            return -1;
    }
    return MeshLight_getMaterialIdx(p);
}

// ---------------------------------------------------------------------------------------------
// Dispatch by kind.

// Point, spot, directional, goniophotometric and uniform lights; other kinds give no sample.
static inline float4 uberLightSampleSingular(int type, LightPtr p, float4 surface, float4 n, float worldExtent,
                                             float4* sampleVector, float* pdf, TEXTURE_ARGS, R_ARGS)
{
    if (type == LIGHT_DIRECTIONAL)
        return DirectionalLight_sample(p, surface, sampleVector, pdf, R_ARG_LIST, worldExtent);
    if (type == LIGHT_POINT)
        return PointLight_sample(p, surface, sampleVector, pdf, R_ARG_LIST);
    if (type == LIGHT_GONIOPHOTO)
        return GonioPhotoLight_sample(p, surface, sampleVector, pdf, TEXTURE_ARGS_PASS, R_ARG_LIST);
    if (type == LIGHT_SPOT)
        return SpotLight_sample(p, surface, sampleVector, pdf, R_ARG_LIST);
    if (type == LIGHT_UNIFORM)
        return UniformLight_sample(p, surface, n, sampleVector, pdf, R_ARG_LIST, worldExtent);
    *pdf = 0.f;
    *sampleVector = make_float4(0.f, 0.f, 0.f, 0.f);
    return make_float4(0.f, 0.f, 0.f, 0.f);
}

// The sky's sampling is left out of builds for one vendor's GPU drivers.
#if defined(LT7) && !defined(__INTEL__)
#define OV_SKY_SAMPLED 1
#endif

// Whether uber_light_sample draws light kind type in this build. The hits that find a kind it
// cannot draw are that light's only strategy and take the full weight.
static inline bool uber_light_canSample(int type)
{
    bool drawn = false;
#ifdef LT0
    drawn = drawn || type == LIGHT_POINT;
#endif
#ifdef LT1
    drawn = drawn || type == LIGHT_SPOT;
#endif
#ifdef LT2
    drawn = drawn || type == LIGHT_DIRECTIONAL;
#endif
#ifdef LT3
    drawn = drawn || type == LIGHT_UNIFORM;
#endif
#ifdef LT4
    drawn = drawn || type == LIGHT_MESH;
#endif
#ifdef LT5
    drawn = drawn || type == LIGHT_IBL;
#endif
#ifdef LT6
    drawn = drawn || type == LIGHT_GONIOPHOTO;
#endif
#ifdef OV_SKY_SAMPLED
    drawn = drawn || type == LIGHT_SKY;
#endif
    (void)type;
    return drawn;
}

// Samples light kind type from the surface. Only the kinds built in (LT<kind>) sample; any other
// kind gives radiance 0 and pdf 0.
OV_HOT_INLINE float4 uber_light_sample(int type, LightPtr p, float4 surface, float4 n, float worldExtent, float time,
                                       float4* sampleVector, float* pdf, TEXTURE_ARGS, R_ARGS)
{
    (void)n;
    (void)time;
    (void)worldExtent;
#ifdef LT2
    if (type == LIGHT_DIRECTIONAL)
        return DirectionalLight_sample(p, surface, sampleVector, pdf, R_ARG_LIST, worldExtent);
#endif
#ifdef LT4
    if (type == LIGHT_MESH)
        return MeshLight_sample(p, surface, sampleVector, pdf, time, TEXTURE_ARGS_PASS, R_ARG_LIST);
#endif
#ifdef LT0
    if (type == LIGHT_POINT)
        return PointLight_sample(p, surface, sampleVector, pdf, R_ARG_LIST);
#endif
#ifdef LT6
    if (type == LIGHT_GONIOPHOTO)
        return GonioPhotoLight_sample(p, surface, sampleVector, pdf, TEXTURE_ARGS_PASS, R_ARG_LIST);
#endif
#ifdef LT1
    if (type == LIGHT_SPOT)
        return SpotLight_sample(p, surface, sampleVector, pdf, R_ARG_LIST);
#endif
#ifdef LT3
    if (type == LIGHT_UNIFORM)
        return UniformLight_sample(p, surface, n, sampleVector, pdf, R_ARG_LIST, worldExtent);
#endif
#ifdef LT5
    if (type == LIGHT_IBL)
    {
        const float2 r = getRandom2(R_ARG_LIST);
        const float xi = getRandom(R_ARG_LIST);
        return Ibl_sample((GLOBAL(const IblMem))p, n, worldExtent, r, xi, sampleVector, pdf);
    }
#endif
#ifdef OV_SKY_SAMPLED
    if (type == LIGHT_SKY)
        return Sky_sample((GLOBAL(const SkyMem))p, surface, n, worldExtent, getRandom2(R_ARG_LIST), sampleVector, pdf);
#endif
    (void)type;
    (void)p;
    (void)surface;
    *pdf = 0.f;
    *sampleVector = make_float4(0.f, 0.f, 0.f, 0.f);
    return make_float4(0.f, 0.f, 0.f, 0.f);
}

// Light group of a light for the light-group AOVs.
static inline int getLightGroupIdx(int type, LightPtr p)
{
#ifdef LT4
    if (type == LIGHT_MESH)
        return MeshLight_rec(p)->m_type.z;
#endif
#ifdef LT5
    if (type == LIGHT_IBL)
        return Ibl_getGroupIdx((GLOBAL(const IblMem))p);
#endif
#ifdef LT7
    if (type == LIGHT_SKY)
        return 0;
#endif
    (void)type;
    return Light_rec(p)->m_type.y;
}

static inline int envlightGetGroupIdx(int type, LightPtr p)
{
    return type == LIGHT_IBL ? Ibl_getGroupIdx((GLOBAL(const IblMem))p) : 0;
}

// Radiance and pdf of an environment light along rayVec (a unit direction); other kinds give 0.
static inline float4 uber_env_light_getRadiance(int type, LightPtr p, float4 surface, float4 ns, float4 rayVec,
                                                float* pdf, TEXTURE_ARGS)
{
    if (type == LIGHT_IBL)
        return Ibl_getRadiance((GLOBAL(const IblMem))p, rayVec, ns, pdf);
    if (type == LIGHT_SKY)
        return Sky_getRadiance((GLOBAL(const SkyMem))p, rayVec, surface, ns, pdf);
    *pdf = 0.f;
    return make_float4(0.f, 0.f, 0.f, 0.f);
}

// A mesh light that is the portal of an environment light: that light's radiance and pdf along
// rayVec, and its kind in portalType. Any other light: (0, 0, 0, 0), pdf and portalType not
// written (callers preset pdf to 0).
static inline float4 LightEvaluatePortal(int type, LightPtr p, float4 surface, float4 ns, float4 rayVec, float* pdf,
                                         GLOBAL(const int2) gLightHeader, GLOBAL(const char) gLightData,
                                         int* portalType, TEXTURE_ARGS)
{
    if (!LightHasPortal(type, p))
        return make_float4(0.f, 0.f, 0.f, 0.f);
    const int e = MeshLight_getEnvLightType(p);
    *portalType = e;
    return uber_env_light_getRadiance(e, Light_getPtr(MeshLight_getHasPortal(p), gLightHeader, gLightData), surface, ns,
                                      rayVec, pdf, TEXTURE_ARGS_PASS);
}

#endif
#endif  // OV_LIGHT_CL
