// The image-based light: the hierarchical image sampler's tree walk, the latitude-longitude
// mapping of directions, and the light's record with its sampling and evaluation. Needs Math.cl
// and Directions.cl first. The host compiles this same text as C++ (ClKernels/host/IblKernel.h),
// so it keeps to what both sides understand: no vector literals or swizzles,
// make_float4/make_float2 for construction, static inline functions.
// The direction helpers come along with this text unless an earlier text brought them.
#ifndef OV_DIRECTIONS_CL
#include "Directions.cl"
#endif
#line 11 "Ibl.cl"

#define IBL_PI 3.14159265f
#define IBL_TWO_PI 6.28318531f
// 2 pi^2: the Jacobian of the latitude-longitude mapping.
#define IBL_LATLONG_JACOBIAN 19.73921f

// Node of the sampler's tree (32 bytes). A node is a leaf when m_child[0] is 0. An inner node
// holds the probability masses of its two subtrees and their texel rectangles; a leaf holds its
// unnormalised weighted luminance sum and its rectangle in entry 0.
typedef struct
{
    uint m_child[2];
    float m_values[2];
    ushort m_ox[2];
    ushort m_oy[2];
    ushort m_nx[2];
    ushort m_ny[2];
} HiNode;

// The fixed part of the light's record (80 bytes); the sampler block follows when m_useIS is 1:
// int2 resolution, int node count, then the nodes.
typedef struct
{
    float4 m_geomScale;
    float4 m_quaternion;  // inverse of the light's rotation
    float m_average;      // luminance of the average radiance
    float m_scale;
    int m_useIS;
    int m_pad;
    int m_groupIdx;
    int m_textureIdx;
    uint m_shaderIdx;
    int m_textureIdx2;
    float4 m_localQuaternion;  // inverse of the turn of the frame's own axes before the scale; none
                               // where its vector part is zero
} IblMem;

#define IBL_GEOMSCALE_OFFSET 0
#define IBL_QUATERNION_OFFSET 16
#define IBL_AVERAGE_OFFSET 32
#define IBL_SCALE_OFFSET 36
#define IBL_USEIS_OFFSET 40
#define IBL_GROUPIDX_OFFSET 48
#define IBL_TEXTURE_IDX 52
#define IBL_SHADER_IDX 56
#define IBL_LOCAL_QUATERNION_OFFSET 64
#define IBL_IS_MAP_OFFSET 80
#define IBL_IS_NODES_OFFSET 12

static inline bool HiNode_isLeaf(__global const HiNode* node)
{
    return node->m_child[0] == 0;
}

static inline int HiNode_getNTexels(__global const HiNode* node)
{
    return (int)node->m_nx[0] * (int)node->m_ny[0];
}

static inline bool HiNode_isInside(__global const HiNode* node, float x, float y)
{
    return (float)node->m_ox[0] <= x && x < (float)(node->m_ox[0] + node->m_nx[0]) && (float)node->m_oy[0] <= y &&
           y < (float)(node->m_oy[0] + node->m_ny[0]);
}

// Walks the tree with xi0 to a leaf and places (u, v) inside it with xi1, xi2; pdf receives the
// density with respect to (u, v).
static inline float2 HierachicalImgSampler_sampleTree(__global const HiNode* nodes, int2 res, float xi0, float xi1,
                                                      float xi2, float* pdf)
{
    uint node = 0;
    float accum = 0.f;
    float range = 1.f;
    while (!HiNode_isLeaf(&nodes[node]))
    {
        __global const HiNode* n = &nodes[node];
        if (xi0 < accum + n->m_values[0])
        {
            range = n->m_values[0];
            node = n->m_child[0];
        }
        else
        {
            accum += n->m_values[0];
            range = n->m_values[1];
            node = n->m_child[1];
        }
    }
    __global const HiNode* leaf = &nodes[node];
    *pdf = (1.f / (float)HiNode_getNTexels(leaf)) * range * (float)(res.x * res.y);
    return make_float2((xi1 * (float)leaf->m_nx[0] + (float)leaf->m_ox[0]) / (float)res.x,
                       (xi2 * (float)leaf->m_ny[0] + (float)leaf->m_oy[0]) / (float)res.y);
}

// The density of (u, v) with respect to (u, v).
static inline float HierachicalImgSampler_getPdfTree(__global const HiNode* nodes, int2 res, float u, float v)
{
    const float x = u * (float)res.x;
    const float y = v * (float)res.y;
    uint node = 0;
    float range = 1.f;
    while (!HiNode_isLeaf(&nodes[node]))
    {
        __global const HiNode* n = &nodes[node];
        if (HiNode_isInside(n, x, y))
        {
            range = n->m_values[0];
            node = n->m_child[0];
        }
        else
        {
            range = n->m_values[1];
            node = n->m_child[1];
        }
    }
    return (1.f / (float)HiNode_getNTexels(&nodes[node])) * range * (float)(res.x * res.y);
}

static inline int2 HierachicalImgSampler_getRes(__global const char* block)
{
    __global const int* header = (__global const int*)block;
    return make_int2(header[0], header[1]);
}

static inline __global const HiNode* HierachicalImgSampler_getNodes(__global const char* block)
{
    return (__global const HiNode*)(block + IBL_IS_NODES_OFFSET);
}

static inline float2 HierachicalImgSampler_sample(__global const char* block, float xi0, float xi1, float xi2,
                                                  float* pdf)
{
    return HierachicalImgSampler_sampleTree(HierachicalImgSampler_getNodes(block), HierachicalImgSampler_getRes(block),
                                            xi0, xi1, xi2, pdf);
}

static inline float HierachicalImgSampler_getPdf(__global const char* block, float u, float v)
{
    return HierachicalImgSampler_getPdfTree(HierachicalImgSampler_getNodes(block), HierachicalImgSampler_getRes(block),
                                            u, v);
}

// ---------------------------------------------------------------------------------------------
// Latitude-longitude mapping

static inline bool Ibl_isUnitScale(float4 s)
{
    return s.x == 1.f && s.y == 1.f && s.z == 1.f;
}

// Whether l (the inverse of the frame's local turn) turns anything: its vector part is not zero.
static inline bool Ibl_hasLocalTurn(float4 l)
{
    return l.x != 0.f || l.y != 0.f || l.z != 0.f;
}

// The identity for the local turn of Ibl_toFrame and the functions over it.
static inline float4 Ibl_noLocalTurn(void)
{
    return make_float4(0.f, 0.f, 0.f, 1.f);
}

// Direction d brought into the environment's frame, not normalised: rotated by q (the inverse of
// the light's rotation) unless that is the identity, divided by a non-unit geometry scale, then
// rotated by l (the inverse of the frame's local turn) where that turns anything. Any affine
// placement's linear part is a local turn, a scale and a rotation: directions follow it whole.
static inline float4 Ibl_toFrame(float4 q, float4 geomScale, float4 l, float4 d)
{
    if (q.w != 1.f)
        d = qtRotate(q, d);
    if (!Ibl_isUnitScale(geomScale))
        d = make_float4(d.x / geomScale.x, d.y / geomScale.y, d.z / geomScale.z, d.w);
    if (Ibl_hasLocalTurn(l))
        d = qtRotate(l, d);
    return d;
}

// (theta, phi) of direction d in the environment's frame (Ibl_toFrame, normalised); phi in
// [0, 2 pi).
static inline float2 Ibl_dirToAngles(float4 q, float4 geomScale, float4 l, float4 d)
{
    const float4 n = normalize3(Ibl_toFrame(q, geomScale, l, d));
    float2 a = make_float2(acos(clamp(n.y, -1.f, 1.f)), atan2(n.x, n.z));
    if (a.y < 0.f)
        a.y += IBL_TWO_PI;
    return a;
}

// The ratio of solid angles, frame over world, at the unit world direction d: a geometry scale S
// takes the frame direction e to the world direction R S e / |R S e|, which stretches solid
// angles by |det S| / |S e|^3, that is by 1 / (|det S| |S^-1 R^-1 d|^3). 1 for a unit scale, and
// for any uniform one. A local turn before the scale changes no length: the ratio is the same.
static inline float Ibl_frameSolidAngleRatio(float4 q, float4 geomScale, float4 d)
{
    if (Ibl_isUnitScale(geomScale))
        return 1.f;
    const float4 m = Ibl_toFrame(q, geomScale, Ibl_noLocalTurn(), d);
    const float l = sqrt(dot3F4(m, m) / dot3F4(d, d));
    return 1.f / (fabs(geomScale.x * geomScale.y * geomScale.z) * l * l * l);
}

// Texture coordinates (u = phi / 2 pi, v = theta / pi, both limited to [0, 1]) of direction d.
static inline float2 Ibl_dirToUv(float4 q, float4 geomScale, float4 l, float4 d)
{
    const float2 a = Ibl_dirToAngles(q, geomScale, l, d);
    return make_float2(clamp(a.y / IBL_TWO_PI, 0.f, 1.f), clamp(a.x / IBL_PI, 0.f, 1.f));
}

// Solid-angle density in the environment's frame of a (u, v) density at polar angle v pi; 0 at
// the poles (|sin| <= epsilon).
static inline float Ibl_uvPdfToSolidAngle(float uvPdf, float v, float epsilon)
{
    const float s = sin(v * IBL_PI);
    return fabs(s) > epsilon ? uvPdf / (IBL_LATLONG_JACOBIAN * s) : 0.f;
}

// Solid-angle density in world space of a (u, v) density at the coordinates (u, v) of the world
// direction d: the frame's density times the ratio of solid angles of the geometry scale.
static inline float Ibl_uvPdfToWorldSolidAngle(float uvPdf, float v, float4 q, float4 geomScale, float4 d,
                                               float epsilon)
{
    return Ibl_uvPdfToSolidAngle(uvPdf, v, epsilon) * Ibl_frameSolidAngleRatio(q, geomScale, d);
}

// ---------------------------------------------------------------------------------------------
// The light record

#define IBL_DEVICE_POLE_EPSILON 0.00001f

static inline float Ibl_getAverage(__global const IblMem* gIbl) { return gIbl->m_average; }
static inline int Ibl_getGroupIdx(__global const IblMem* gIbl) { return gIbl->m_groupIdx; }
static inline uint Ibl_getShaderIdx(__global const IblMem* gIbl) { return gIbl->m_shaderIdx; }
static inline float Ibl_getScale(__global const IblMem* gIbl) { return gIbl->m_scale; }
static inline float4 Ibl_getGeomScale(__global const IblMem* gIbl) { return gIbl->m_geomScale; }
static inline float4 Ibl_getQuaternion(__global const IblMem* gIbl) { return gIbl->m_quaternion; }
static inline float4 Ibl_getLocalQuaternion(__global const IblMem* gIbl) { return gIbl->m_localQuaternion; }
static inline int Ibl_getTextureIdx(__global const IblMem* gIbl) { return gIbl->m_textureIdx; }
static inline bool Ibl_useIS(__global const IblMem* gIbl) { return gIbl->m_useIS != 0; }

static inline __global const char* IblGetHierachicalImgSampler(__global const IblMem* gIbl)
{
    return (__global const char*)gIbl + IBL_IS_MAP_OFFSET;
}

// The light's own factor on the environment material's colour: the scale, w the extent.
static inline float4 Ibl_getIntensity(__global const IblMem* gIbl, float4 d, float worldExtent)
{
    (void)d;
    const float s = Ibl_getScale(gIbl);
    return make_float4(s, s, s, worldExtent);
}

static inline float4 Ibl_getIntensityNoScale(void)
{
    return make_float4(1.f, 1.f, 1.f, 1.f);
}

static inline float Ibl_NO_IS_getPdf(float4 n, float4 d)
{
    return getHemiSphericalCosWeightedPdf(n, d);
}

static inline float4 Ibl_NO_IS_getRadiance(__global const IblMem* gIbl, float4 d, float4 n, float* pdf)
{
    *pdf = Ibl_NO_IS_getPdf(n, d);
    return Ibl_getIntensity(gIbl, d, 1.f);
}

static inline float Ibl_IS_getPdf(__global const IblMem* gIbl, float4 d)
{
    const float2 uv = Ibl_dirToUv(Ibl_getQuaternion(gIbl), Ibl_getGeomScale(gIbl), Ibl_getLocalQuaternion(gIbl), d);
    const float p = HierachicalImgSampler_getPdf(IblGetHierachicalImgSampler(gIbl), uv.x, uv.y);
    return Ibl_uvPdfToWorldSolidAngle(p, uv.y, Ibl_getQuaternion(gIbl), Ibl_getGeomScale(gIbl), d,
                                      IBL_DEVICE_POLE_EPSILON);
}

static inline float4 Ibl_IS_getRadiance(__global const IblMem* gIbl, float4 d, float* pdf)
{
    *pdf = Ibl_IS_getPdf(gIbl, d);
    return Ibl_getIntensity(gIbl, d, 1.f);
}

static inline float4 Ibl_getRadiance(__global const IblMem* gIbl, float4 d, float4 n, float* pdf)
{
    return Ibl_useIS(gIbl) ? Ibl_IS_getRadiance(gIbl, d, pdf) : Ibl_NO_IS_getRadiance(gIbl, d, n, pdf);
}

// Texture coordinates of direction d for the device texture fetch, which addresses rows from the
// bottom: v is flipped against Ibl_dirToUv so both read the same texel.
static inline float2 Ibl_getUV(__global const IblMem* gIbl, float4 d)
{
    const float2 uv = Ibl_dirToUv(Ibl_getQuaternion(gIbl), Ibl_getGeomScale(gIbl), Ibl_getLocalQuaternion(gIbl), d);
    return make_float2(uv.x, 1.f - uv.y);
}

// ---------------------------------------------------------------------------------------------
// Sampling. It builds on the direction helpers of Directions.cl, so a program that lists this
// text without that one gets the lookups above only.
#ifdef OV_DIRECTIONS_CL

// The unit world direction of texture coordinates (u, v): the inverse of Ibl_dirToUv (the frame
// direction turned by the local turn, times a non-unit geometry scale, then turned by the light's
// rotation).
static inline float4 Ibl_uvToDir(float4 q, float4 geomScale, float4 l, float u, float v)
{
    float4 d = SphericalCrdUtils_angleToVec(v * IBL_PI, u * IBL_TWO_PI);
    if (Ibl_hasLocalTurn(l))
        d = qtRotate(qtInvert(l), d);
    if (!Ibl_isUnitScale(geomScale))
        d = make_float4(d.x * geomScale.x, d.y * geomScale.y, d.z * geomScale.z, d.w);
    if (q.w != 1.f)
        d = qtRotate(qtInvert(q), d);
    return normalize3(d);
}

static inline float4 Ibl_NO_IS_sample(__global const IblMem* gIbl, float4 n, float worldExtent, float2 r, float4* d,
                                      float* pdf)
{
    const float4 dir = getHemiSphericalCosWeightedFromSquare(n, r.x, r.y);
    const float4 radiance = Ibl_getIntensity(gIbl, dir, worldExtent);
    *pdf = Ibl_NO_IS_getPdf(n, dir);
    *d = dir * worldExtent;
    return radiance;
}

// Importance sampling: the pair r = (u0, u1) places the texel, xi picks the leaf.
static inline float4 Ibl_IS_sample(__global const IblMem* gIbl, float worldExtent, float2 r, float xi, float4* d,
                                   float* pdf)
{
    float iblDistPdf;
    const float2 uv = HierachicalImgSampler_sample(IblGetHierachicalImgSampler(gIbl), xi, r.x, r.y, &iblDistPdf);
    const float4 q = Ibl_getQuaternion(gIbl);
    const float4 geomScale = Ibl_getGeomScale(gIbl);
    const float4 dir = Ibl_uvToDir(q, geomScale, Ibl_getLocalQuaternion(gIbl), uv.x, uv.y);
    const float4 radiance = Ibl_getIntensity(gIbl, dir, worldExtent);
    *pdf = Ibl_uvPdfToWorldSolidAngle(iblDistPdf, uv.y, q, geomScale, dir, IBL_DEVICE_POLE_EPSILON);
    *d = dir * worldExtent;
    return radiance;
}

static inline float4 Ibl_sample(__global const IblMem* gIbl, float4 n, float worldExtent, float2 r, float xi,
                                float4* d, float* pdf)
{
    return Ibl_useIS(gIbl) ? Ibl_IS_sample(gIbl, worldExtent, r, xi, d, pdf)
                           : Ibl_NO_IS_sample(gIbl, n, worldExtent, r, d, pdf);
}

#endif  // OV_DIRECTIONS_CL
