// Light kinds, the light records of the light data buffer and the formulas that the host lights
// and the device light samplers share. Needs Math.cl and Directions.cl first. The host compiles
// this same text as C++ (ClKernels/host), so it keeps to what both sides understand: no vector
// literals or swizzles, make_float4/make_float2 for construction, static inline functions.
#line 6 "LightCommon.cl"

#ifndef OV_LIGHT_COMMON_CL
#define OV_LIGHT_COMMON_CL

#ifndef OV_LIGHT_TYPES_CL
#include "LightTypes.cl"
#endif

// Face kind of a mesh light that is a quad (any other value is a triangle).
#define LIGHT_FACE_QUAD 2

// The record every point, spot, directional and goniophotometric light begins with (112 bytes):
// m_type = (kind, light group, 0, 0); the m_data words per kind.
typedef struct
{
    int4 m_type;
    float4 m_data[6];
} LightMem;

// The record of one emissive face (224 bytes).
typedef struct
{
    int4 m_type;            // (LIGHT_MESH, face kind, light group, 0)
    float4 m_area;          // x: face area; y, z, w: the emitter's position, about which the
                            // face's motion turns and scales it
    float4 m_intensity;     // emitted radiance
    float4 m_v0;            // corners; m_v3 only for quads
    float4 m_v1;
    float4 m_v2;
    float4 m_v3;
    float4 m_n;             // unit normal of the emitting side
    float2 m_uv0;
    float2 m_uv1;
    float2 m_uv2;
    float2 m_uv3;
    int m_shapeFlags;       // visibility flags of the owning shape
    int m_portalIdx;        // index of the portal's environment light, -1 none
    int m_envLightType;     // kind of that light, -1 none
    int m_materialIdx;
    float4 m_linearMotion;
    float4 m_angularMotion;
    float4 m_scaleMotion;
} MeshLightMem;

static inline float4 lerpF4(float4 a, float4 b, float f)
{
    return a * (1.f - f) + b * f;
}

// Radiance that a point-like source of intensity I delivers over the vector toLight.
static inline float4 PointLight_radiance(float4 intensity, float4 toLight)
{
    return intensity / dot3F4(toLight, toLight);
}

// Smooth cone edge: 0 below the outer cosine, 1 above the inner one, d^4 in between with
// d = (c - outer) / (inner - outer). A hard edge (equal cosines) lights its own boundary.
static inline float SpotLight_getFallOff(float c, float cosInner, float cosOuter)
{
    if (c < cosOuter)
        return 0.f;
    if (c > cosInner || cosInner <= cosOuter)
        return 1.f;
    const float d = (c - cosOuter) / (cosInner - cosOuter);
    const float d2 = d * d;
    return d2 * d2;
}

// Unit direction inside the cone of half-angle softness about toLight, for the disk point
// disk (uniform on the unit disk).
static inline float4 DirectionalLight_spreadDirection(float4 toLight, float softness, float2 disk)
{
    const float4 z = normalize3(toLight);
    float4 x;
    float4 y;
    getBasis(z, &x, &y);
    const float s = tan(softness);
    return normalize3(z + x * (disk.x * s) + y * (disk.y * s));
}

// Point of a face for the pair (r1, r2) in [0, 1)^2: uniform on a triangle, uniform in the
// bilinear parameters of a quad.
static inline float4 MeshLight_pointOnFace(int faceType, float4 v0, float4 v1, float4 v2, float4 v3, float r1, float r2)
{
    if (faceType == LIGHT_FACE_QUAD)
        return lerpF4(lerpF4(v0, v1, r2), lerpF4(v3, v2, r2), r1);
    const float s = sqrt(r1);
    return v0 + (v1 - v0) * (1.f - s) + (v2 - v0) * (r2 * s);
}

// The texture coordinate of the point MeshLight_pointOnFace gives for (r1, r2), from the corners'
// coordinates interpolated with the same weights.
static inline float2 MeshLight_uvOnFace(int faceType, float2 t0, float2 t1, float2 t2, float2 t3, float r1, float r2)
{
    if (faceType == LIGHT_FACE_QUAD)
    {
        const float2 a = t0 + (t1 - t0) * r2;
        const float2 b = t3 + (t2 - t3) * r2;
        return a + (b - a) * r1;
    }
    const float s = sqrt(r1);
    return t0 + (t1 - t0) * (1.f - s) + (t2 - t0) * (r2 * s);
}

// Solid-angle density of a point chosen uniformly on a face of the given area, seen over the
// vector toLight: |toLight|^2 / (c area) with the cosine c = |dot3(n, toLight)| / |toLight|;
// 0 for grazing directions (c <= 1e-5), faces without area and a density past the float range.
// No length or area decides more than that: a face of any size lights as its size says, however
// small the scene. Written as |toLight|^2 / (|dot3(n, toLight)| area) |toLight|: one square root
// and one division, rounding less than normalising toLight first, and no intermediate overflows
// before the result does.
static inline float MeshLight_areaPdfToSolidAngle(float4 toLight, float4 n, float area)
{
    const float d2 = dot3F4(toLight, toLight);
    const float d = sqrt(d2);
    const float cd = fabs(dot3F4(n, toLight));
    const float projected = cd * area;
    const float pdf = projected > 0.f ? d2 / projected * d : 0.f;
    return (cd > 1e-5f * d && pdf <= FLT_MAX) ? pdf : 0.f;
}

// Whether a receiver lies behind a face of normal n, toLight being the vector from the receiver to
// a point of the face: on the side the normal does not point to (a receiver in the face's plane is
// in front, as the emissive closure's side test has it). A face without a material lights its
// front alone; a face's material tells the sides apart itself, and a two-sided one emits from the
// back as well, so its samples behind the face go on to the material.
static inline bool MeshLight_receiverBehind(float4 toLight, float4 n) { return dot3F4(toLight, n) > 0.f; }

// The unit emission direction towards a point that lies at toLight from the light, in the light's
// frame: turned back by the light's rotation q, then mirrored along each axis whose handedness
// component is negative (the signs of the light's scale).
static inline float4 GonioPhotoLight_frameDirection(float4 q, float4 handedness, float4 toLight)
{
    const float4 l = qtInvRotate(q, make_float4(-toLight.x, -toLight.y, -toLight.z, 0.f));
    return normalize3(make_float4(handedness.x < 0.f ? -l.x : l.x, handedness.y < 0.f ? -l.y : l.y,
                                  handedness.z < 0.f ? -l.z : l.z, 0.f));
}

// Profile-image coordinates of the unit emission direction l in the light's frame:
// u = azimuth atan2(l.z, l.x) / 2 pi in [0, 1) along the rows, v = 1 - polar angle / pi. The
// host reads the profile at (u, v); the device fetch, which addresses rows bottom-up, at
// (u, 1 - v): both read the same texel.
static inline float2 GonioPhotoLight_profileCoords(float4 l)
{
    float phi = atan2(l.z, l.x);
    if (phi < 0.f)
        phi += 6.28318531f;
    const float theta = acos(clamp(l.y, -1.f, 1.f));
    return make_float2(phi / 6.28318531f, 1.f - theta / 3.14159265f);
}

#endif  // OV_LIGHT_COMMON_CL
