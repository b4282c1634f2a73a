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
    float4 m_origin;    // origin of the hit shape's local frame in world space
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
    uint m_padd1;
    uint m_padd2;
    int m_faceIdx;
    int m_subShapeIdx;  // hit sub-shape (instance), -1 for none
    float m_padd3;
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
}
#endif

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

// The closure record ClosureParams and its accessors are defined with the material program's
// vocabulary (GraphMaterialSystem.cl), which every program holding this text lists before it;
// the host build takes them from there into its own namespace.
#ifdef _CPU
#define OV_CLOSURE_PARAMS_HOST 1
#include <orvell/ClKernels/GraphMaterialSystem.cl>
#endif

#endif
