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

// The selected lobe: 80 bytes, 16-byte aligned; kernels pass it between kernels in per-path
// buffers. The parameter variants share storage.
typedef struct
{
    float m_coeffx;  // lobe colour; volumes: the volume flag
    float m_coeffy;  // volumes: the grid index as a float value
    float m_coeffz;  // volumes: the emission grid index as a float value
    int m_type;      // BrdfType of the lobe, 0 (BRDF_DEFAULT) for none
    float m_nx, m_ny, m_nz;  // shading normal of the lobe
    float m_pdf;     // probability with which the lobe was selected, 0 when none was
    union
    {
        struct
        {
            float m_roughness;
        } m_diffuse;
        struct
        {
            float m_ior;
            float m_roughness;
#ifdef _CPU
            float m_anisotropic;
            float m_rotation;
#else
            float m_rotation;
            float m_anisotropic;
#endif
            float4 m_tangent;
            float m_caustics;
        } m_microfacet;
        struct
        {
            float m_ior;
            float m_caustics;
        } m_refraction;
        struct
        {
            float4 m_tangent;
            float m_roughnessX;
            float m_roughnessY;
            float m_rotation;
            int m_padd;
        } m_ward;
        struct
        {
            float m_sSx, m_sSy, m_sSz;  // scattering coefficient
            float m_sAx, m_sAy, m_sAz;  // absorption coefficient
            float m_ex, m_ey, m_ez;     // emission
            float m_gx, m_gy, m_gz;     // phase-function asymmetry
        } m_volume;
    } m_params;
} ClosureParams;

static inline void setCoeff(ClosureParams* p, float4 coeff)
{
    p->m_coeffx = coeff.x;
    p->m_coeffy = coeff.y;
    p->m_coeffz = coeff.z;
}

static inline void setN(ClosureParams* p, float4 n)
{
    p->m_nx = n.x;
    p->m_ny = n.y;
    p->m_nz = n.z;
}

static inline void setCoeffAndN(ClosureParams* p, float4 coeff, float4 n)
{
    setCoeff(p, coeff);
    setN(p, n);
}

static inline float4 getCoeff(const ClosureParams* p)
{
    return make_float4(p->m_coeffx, p->m_coeffy, p->m_coeffz, 0.f);
}

static inline float4 getN(const ClosureParams* p)
{
    return make_float4(p->m_nx, p->m_ny, p->m_nz, 0.f);
}

// Scattering, absorption and emission are kept non-negative lane by lane; the asymmetry is
// stored as given.
static inline void setVolumeProps(ClosureParams* p, float4 ss, float4 sa, float4 e, float4 g)
{
    p->m_params.m_volume.m_sSx = max(ss.x, 0.f);
    p->m_params.m_volume.m_sSy = max(ss.y, 0.f);
    p->m_params.m_volume.m_sSz = max(ss.z, 0.f);
    p->m_params.m_volume.m_sAx = max(sa.x, 0.f);
    p->m_params.m_volume.m_sAy = max(sa.y, 0.f);
    p->m_params.m_volume.m_sAz = max(sa.z, 0.f);
    p->m_params.m_volume.m_ex = max(e.x, 0.f);
    p->m_params.m_volume.m_ey = max(e.y, 0.f);
    p->m_params.m_volume.m_ez = max(e.z, 0.f);
    p->m_params.m_volume.m_gx = g.x;
    p->m_params.m_volume.m_gy = g.y;
    p->m_params.m_volume.m_gz = g.z;
}

static inline void getVolumeProps(const ClosureParams* p, float4* ss, float4* sa, float4* e, float4* g)
{
    *ss = make_float4(p->m_params.m_volume.m_sSx, p->m_params.m_volume.m_sSy, p->m_params.m_volume.m_sSz, 0.f);
    *sa = make_float4(p->m_params.m_volume.m_sAx, p->m_params.m_volume.m_sAy, p->m_params.m_volume.m_sAz, 0.f);
    *e = make_float4(p->m_params.m_volume.m_ex, p->m_params.m_volume.m_ey, p->m_params.m_volume.m_ez, 0.f);
    *g = make_float4(p->m_params.m_volume.m_gx, p->m_params.m_volume.m_gy, p->m_params.m_volume.m_gz, 0.f);
}

// The flag (the multiple-scattering switch) with both grid indices set to none (0xFFFFFFFF).
static inline void setVolumeFlags(ClosureParams* p, float flag)
{
    p->m_coeffx = flag;
    p->m_coeffy = -1.f;
    p->m_coeffz = -1.f;
}

// Single scattering (1) only for a flag of exactly 0, none (0) otherwise.
static inline uint getVolumeFlags(const ClosureParams* p)
{
    return (p->m_coeffx == 0.f) ? 1u : 0u;
}

// Grid indices travel as float values of the index taken as a signed integer, so that
// 0xFFFFFFFF (no grid) is stored as -1 and reads back as 0xFFFFFFFF; indices up to 2^24 are
// exact.
static inline void setGridIdx(ClosureParams* p, uint idx)
{
    p->m_coeffy = (float)(int)idx;
}

static inline uint getGridIdx(const ClosureParams* p)
{
    return (uint)convert_int(p->m_coeffy);
}

static inline void setEmissionGridIdx(ClosureParams* p, uint idx)
{
    p->m_coeffz = (float)(int)idx;
}

static inline uint getEmissionGridIdx(const ClosureParams* p)
{
    return (uint)convert_int(p->m_coeffz);
}

// No lobe: type BRDF_DEFAULT (0), pdf 0, colour 0; normal and parameters are left as they are.
static inline void ClosureParamsInit(ClosureParams* p)
{
    p->m_type = 0;
    p->m_pdf = 0.f;
    p->m_coeffx = 0.f;
    p->m_coeffy = 0.f;
    p->m_coeffz = 0.f;
}

#endif
