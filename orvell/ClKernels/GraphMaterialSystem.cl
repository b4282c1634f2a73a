// The vocabulary of material graphs shared by the host and the material kernels: shader-node
// types, the operations of arithmetic nodes, the shading-point quantities of input lookups and
// the mappings of procedural UV nodes. Compiled material programs store these values in their
// instruction words, so they are part of the host-to-device data format: never renumber them.
// The host includes this same text (orvell/material/ShaderNodeTypes.h), so it keeps to plain C.
#line 7 "GraphMaterialSystem.cl"

#ifndef OV_GRAPH_MATERIAL_SYSTEM_CL
#define OV_GRAPH_MATERIAL_SYSTEM_CL

// Node types. Groups start at fixed bases: closure operations at 0, closures at 0xff, value
// nodes at 0x1ff, procedural textures at 0x2ff, 3D textures at 0x3ff, constants and inputs at
// 0x4ff; values inside a group are consecutive. NODE_NULL marks an unconnected input.
typedef enum
{
    NODE_ROOT = 0,
    NODE_ADD_CLOSURE = 1,
    NODE_BLEND_CLOSURE = 2,
    NODE_SELECT_SIDE_CLOSURE = 3,
    NODE_CLOSURE_OPS_END = 4,
    NODE_CLOSURE_DIFFUSE = 255,
    NODE_CLOSURE_DIFFUSE_REFRACTION = 256,
    NODE_CLOSURE_DIFFUSE_OREN_NAYAR = 257,
    NODE_CLOSURE_MICROFACET = 258,
    NODE_CLOSURE_MICROFACET_BECKMANN = 259,
    NODE_CLOSURE_MICROFACET_REFRACTION = 260,
    NODE_CLOSURE_MICROFACET_ANISOTROPIC_REFLECTION = 261,
    NODE_CLOSURE_MICROFACET_ANISOTROPIC_REFRACTION = 262,
    NODE_CLOSURE_REFLECTION = 263,
    NODE_CLOSURE_REFRACTION = 264,
    NODE_CLOSURE_TRANSPARENT = 265,
    NODE_CLOSURE_PASSTHROUGH = 266,
    NODE_CLOSURE_EMISSIVE = 267,
    NODE_CLOSURE_WARD = 268,
    NODE_CLOSURE_VOLUME = 269,
    NODE_CLOSURE_PHONG = 270,
    NODE_CLOSURE_END = 271,
    NODE_RGB2LUM = 511,
    NODE_LERP_VALUE = 512,
    NODE_ARITHMETIC = 513,
    NODE_FRESNEL = 514,
    NODE_FRESNEL_SCHLICK_REFLECTANCE = 515,
    NODE_TRANSFORM = 516,
    NODE_PROJ_SPHERICAL = 517,
    NODE_PROJ_CYLINDRICAL = 518,
    NODE_PROJ_SHRINK_WRAP = 519,
    NODE_PROJ_CUBIC = 520,
    NODE_RESTRICT_UVW = 521,
    NODE_BREVIX_FRESNEL = 522,
    NODE_BREVIX_GRADIENT = 523,
    NODE_BREVIX_NOISE = 524,
    NODE_BREVIX_PLACEMENT_2D = 525,
    NODE_BREVIX_BLENDSHADER = 526,
    NODE_BREVIX_NOISENBM = 527,
    NODE_BREVIX_NOISENBM0 = 528,
    NODE_BREVIX_NOISENBM1 = 529,
    NODE_BREVIX_NOISENBM2 = 530,
    NODE_BREVIX_GRADIENTNBM = 531,
    NODE_BREVIX_RANGEMAPPER = 532,
    NODE_BREVIX_PLACEMENT_3D = 533,
    NODE_BREVIX_CONVERTTOFLOAT = 534,
    NODE_BREVIX_COLORMASK = 535,
    NODE_BREVIX_COLORPROFILE = 536,
    NODE_BREVIX_HASH = 537,
    NODE_BREVIX_IMPLICITCONVERSION = 538,
    NODE_BREVIX_UVDISTORT = 539,
    NODE_BREVIX_UVREPROJECT = 540,
    NODE_NORMAL_MAP = 541,
    NODE_BUMP_MAP = 542,
    NODE_AO_MAP = 543,
    NODE_BUFFER_SAMPLER = 544,
    NODE_IMAGE_TEXTURE = 545,
    NODE_UV_PROCEDURAL = 546,
    NODE_UV_TRIPLANAR = 547,
    NODE_NOISE2D_TEXTURE = 767,
    NODE_DOT_TEXTURE = 768,
    NODE_GRADIENT_TEXTURE = 769,
    NODE_CHECKER_TEXTURE = 770,
    NODE_VORONOI_TEXTURE = 771,
    NODE_NORMAL_DIRECTION = 772,
    NODE_FRESNEL_CONDUCTOR = 773,
    NODE_THRESHOLD = 774,
    NODE_USER_TEXTURE_0 = 775,
    NODE_USER_TEXTURE_1 = 776,
    NODE_USER_TEXTURE_2 = 777,
    NODE_USER_TEXTURE_3 = 778,
    NODE_3D_TEXTURE = 1023,
    NODE_3D_NOISE_TEXTURE = 1024,
    NODE_3D_CHECKER_TEXTURE = 1025,
    NODE_CONSTANT_TEXTURE = 1279,
    NODE_INPUT_LOOKUP = 1280,
    NODE_NULL = 0xffffffffu
} ShaderNodeType;

#ifndef OV_OPS_DEFINED
#define OV_OPS_DEFINED
// Operation of a NODE_ARITHMETIC node (its input 4).
typedef enum
{
    OP_ADD = 0,
    OP_SUB = 1,
    OP_MUL = 2,
    OP_DIV = 3,
    OP_SIN = 4,
    OP_COS = 5,
    OP_TAN = 6,
    OP_BC_X = 7,
    OP_BC_Y = 8,
    OP_BC_Z = 9,
    OP_BC_W = 10,
    OP_COMBINE = 11,
    OP_DOT3 = 12,
    OP_DOT4 = 13,
    OP_CROSS3 = 14,
    OP_LENGTH3 = 15,
    OP_NORMALIZE3 = 16,
    OP_POW = 17,
    OP_ACOS = 18,
    OP_ASIN = 19,
    OP_ATAN = 20,
    OP_ATAN2 = 21,
    OP_AVERAGE_XYZ = 22,
    OP_AVERAGE = 23,
    OP_MIN = 24,
    OP_MAX = 25,
    OP_FLOOR = 26,
    OP_MOD = 27,
    OP_ABS = 28,
    OP_SHUFFLE_YZWX = 29,
    OP_SHUFFLE_ZWXY = 30,
    OP_SHUFFLE_WXYZ = 31,
    OP_MAT_MUL = 32,
    OP_CEIL = 33,
    OP_ROUND = 34,
    OP_SUM = 35,
    OP_LUM = 36,
    OP_COMBINE4 = 37,
    OP_ANY = 38,
    OP_ALL = 39,
    OP_CLAMP = 40,
    OP_COMPARE = 41,
    OP_FRACTION = 42,
    OP_SIGN = 43,
    OP_SMOOTHSTEP = 44,
    OP_STEP = 45,
    OP_ROOT = 46,
    OP_REFLECT = 47,
    OP_COMBINE2 = 48,
    OP_BOOL = 49,
    OP_BOXSTEP = 50,
    OP_DISTANCE = 51,
    OP_SELECT = 52,
    OP_BREVIX_LENGTH = 53,
    OP_NORMALIZE2 = 54,
    OP_NORMALIZE4 = 55,
    OP_QUANTIZE = 56,
    OP_SINH = 57,
    OP_COSH = 58,
    OP_TANH = 59,
    OP_SET_W = 60,
    OP_BC_XY = 61,
    OP_BC_XYZ = 62,
    OP_BC_COMP = 63,
    OP_ANGLE = 64,
    OP_COLOR_SPACE = 65,
    OP_IF = 66,
    OP_LOG = 67,
    LE_OP = 68,
    LT_OP = 69,
    GE_OP = 70,
    GT_OP = 71,
    EQ_OP = 72,
    NE_OP = 73,
    AND_OP = 74,
    OR_OP = 75,
    TERNARY_OP = 76,
    OP_MIX = 77,
} Ops;
#endif

// Shading-point quantity returned by a NODE_INPUT_LOOKUP node (its input 0).
typedef enum
{
    INPUT_UV = 0,
    INPUT_N = 1,
    INPUT_P = 2,
    INPUT_IN = 3,
    INPUT_UV1 = 4,
    INPUT_LOCAL_P = 5,
    INPUT_LOCAL_N = 6,
    INPUT_PARENT_P = 7,
    INPUT_PARENT_N = 8,
    INPUT_NG = 9,
    INPUT_OBJECT_ID = 10,
    INPUT_MATERIAL_ID = 11,
    INPUT_POLYGON_ID = 12,
    INPUT_OBJECT_COLOR = 13,
    INPUT_OBJECT_P = 14,
    INPUT_RAY_DEPTH = 15,
    INPUT_DPDU = 16,
    INPUT_DPDV = 17,
    INPUT_KINETRIX_COLOR = 18,
    INPUT_KINETRIX_INDEX_RATIO = 19,
    INPUT_OBJECT_GROUP_ID = 20,
} Inputs;

// Mapping of a NODE_UV_PROCEDURAL node (its input 0).
typedef enum
{
    UV_PLANAR = 0,
    UV_CYLINDICAL = 1,
    UV_SPHERICAL = 2,
    UV_PROJECT = 3,
} UvProceduralTypes;

// Closures that let light through the surface; a material holding one is transmissive.
static inline bool isTransmissiveClosure(unsigned int type)
{
    return type == NODE_CLOSURE_DIFFUSE_REFRACTION || type == NODE_CLOSURE_MICROFACET_REFRACTION ||
           type == NODE_CLOSURE_MICROFACET_ANISOTROPIC_REFRACTION || type == NODE_CLOSURE_REFRACTION ||
           type == NODE_CLOSURE_TRANSPARENT;
}

// Per-lobe bounce accounting of a path: counts holds the bounces so far (x diffuse reflection,
// y glossy reflection, z specular refraction, transparency and volume, w glossy or diffuse
// refraction), limits the largest of each. Counts the bounce of the BRDF kind and returns true
// when it takes its lobe over the limit; kinds of no lobe count nothing. Needs Types.cl.
#ifdef OV_TYPES_CL
static inline bool countMaterialLobes(unsigned int kind, int4 limits, int4* counts)
{
    bool result = false;
    if (brdfIsDiffuseReflection(kind))
    {
        counts->x += 1;
        result = limits.x < counts->x;
    }
    if (brdfIsGlossyReflection(kind))
    {
        counts->y += 1;
        result = limits.y < counts->y;
    }
    if (brdfIsSpecRefraction(kind) || brdfIsTransparent(kind) || kind == BRDF_VOLUME)
    {
        counts->z += 1;
        result = limits.z < counts->z;
    }
    if (brdfIsGlossyRefraction(kind) || brdfIsDiffuseRefraction(kind))
    {
        counts->w += 1;
        result = limits.w < counts->w;
    }
    return result;
}

#ifdef OV_GPU_DATA_CL
// The bounce of a path of BRDF kind `kind` counted in its per-lobe depths d; a bounce over the
// limits ends the path (its hit is terminated) and leaves the depths as they were.
static inline void countPathBounce(unsigned int kind, int4 limits, GLOBAL(PathDepth) d, GLOBAL(Hit) hit)
{
    int4 counts = make_int4(d->m_depthDiffuse, d->m_depthGlossy, d->m_depthRefraction, d->m_depthGlossyRefraction);
    if (countMaterialLobes(kind, limits, &counts))
    {
        HitTerminate(hit);
        return;
    }
    d->m_depthDiffuse = (u16)counts.x;
    d->m_depthGlossy = (u16)counts.y;
    d->m_depthRefraction = (u16)counts.z;
    d->m_depthGlossyRefraction = (u16)counts.w;
}
#endif
#endif

// Per-material record of a compiled scene (40 bytes; one per material, in material order). Starts
// are indices of the first instruction record of a program in the shared material program;
// 0xffffffff marks "none".
typedef struct
{
    unsigned int m_surface;           // start of the surface program
    unsigned int m_diffuse;           // start of the first diffuse closure's sub-program
    unsigned int m_emissive;          // start of the last emissive closure's sub-program
    unsigned int m_volumeNode;        // start of the volume program
    unsigned int m_hasTransmission;   // 1 when the surface program holds a transmissive closure
    unsigned int m_heteroVolumeNode;  // index of the material's grid volume
    float m_aoFalloff;                // largest AO radius looking at the front side
    float m_aoFalloffInv;             // largest AO radius looking at the back side
    unsigned int m_matId;             // the material's id
    float m_materialIor;              // constant ior of the material, 0 when none
} GraphMaterialDescCmp;

#endif

// ---------------------------------------------------------------------------------------------
// The closure record: the one lobe that the evaluation of a material selects at a shading point,
// passed between the path tracer's kernels in per-path buffers. Kernel programs get it with
// this text; the host build of the shading texts asks for it (OV_CLOSURE_PARAMS_HOST) inside its
// own namespace, with a microfacet variant that holds the anisotropy before the rotation.
#if (defined(__OPENCL_VERSION__) || defined(OV_CLOSURE_PARAMS_HOST)) && !defined(OV_CLOSURE_PARAMS_CL)
#define OV_CLOSURE_PARAMS_CL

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

// The lobe rules of the light samples and the shadow-ray walk. Need Types.cl.
#ifdef OV_TYPES_CL
// The emission of an emissive lobe of coefficient coeff chosen with probability pdf, as a light
// sample takes it: kept non-negative and, for a surface lobe (not an image-based light's shader),
// divided by the probability of its choice.
static inline float4 emissiveLobeEmission(float4 coeff, float pdf, bool iblRay)
{
    float4 e = max(coeff, 0.f);
    if (!iblRay && pdf > 0.f)
        e = e / pdf;
    return e;
}

// Whether an emissive lobe emits towards a ray arriving along inVec at a surface of geometric
// normal ng: the back of a surface that was not chosen through a select-side branch does not.
static inline bool emissiveLobeFacesRay(float4 ng, float4 inVec, int selectedSide)
{
    return !(selectedSide && dot3F4(ng, inVec) > 0.f);
}

// Whether the material program runs for a shading normal n at all: a normal of (near) zero length
// gives the empty closure.
static inline bool shadingNormalUsable(float4 n) { return !(dot3F4(n, n) < 0.1f); }

// The emission a light sample takes from closure p of the sampled point (iblRay: the shader of an
// image-based light): an emissive lobe's coefficient, kept non-negative; for a surface whose
// emission is one lobe among others, divided by the pdf with which that lobe was chosen, so that
// the light point keeps its full emission on average. Other lobes give black.
static inline float4 lightSampleEmission(const ClosureParams* p, bool iblRay)
{
    float4 e = make_float4(0.f, 0.f, 0.f, 0.f);
    if (brdfIsEmissive((unsigned int)p->m_type))
        e = emissiveLobeEmission(getCoeff(p), p->m_pdf, iblRay);
    return e;
}

// Whether a shadow ray passes a surface of closure p, scaled by its coefficient over its pdf:
// see-through surfaces, and refraction without caustics (whose light arrives through shadow rays
// rather than refracted paths). Any other closure blocks it.
static inline bool shadowRayPasses(const ClosureParams* p)
{
    const bool passes = (unsigned int)p->m_type == BRDF_TRANSPARENT ||
                        ((unsigned int)p->m_type == BRDF_REFRACT && p->m_params.m_refraction.m_caustics == 0.f);
    return passes && p->m_pdf > 0.f;
}
#endif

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
