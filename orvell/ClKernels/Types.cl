// Basic kernel types: the BRDF kinds of evaluated closures and the predicates that classify
// them, the scene buffer indices and scene arguments of kernels, and the shading-point surface.
// The host includes this same text (orvell/material/ShaderNodeTypes.h), so it keeps to plain C:
// plain types and static inline functions only.
#line 6 "Types.cl"

#ifndef OV_TYPES_CL
#define OV_TYPES_CL

// BRDF kind of an evaluated closure. The values are stored in device records and in bit masks
// (bit b stands for kind b): never renumber them.
typedef enum
{
    BRDF_DEFAULT = 0,
    BRDF_LAMBERT = 1,
    BRDF_MICROFACET = 2,
    BRDF_REFLECT = 3,
    BRDF_REFRACT = 4,
    BRDF_EMISSIVE = 5,
    BRDF_LAYERED = 6,
    BRDF_FUR = 7,
    BRDF_DIFFUSE_ORENNAYAR = 8,
    BRDF_TRANSPARENT = 9,
    BRDF_PHONG = 10,
    BRDF_WARD = 11,
    BRDF_ASHIKHMIN = 12,
    BRDF_MICROFACET_GGX = 13,
    BRDF_MICROFACET_REFRACTION = 14,
    BRDF_PASSTHROUGH = 15,
    BRDF_VOLUME = 16,
    BRDF_LAMBERT_REFRACTION = 17,
    BRDF_MICROFACET_ANISOTROPIC_REFLECTION = 18,
    BRDF_MICROFACET_ANISOTROPIC_REFRACTION = 19,
    BRDF_MICROFACET_BECKMANN = 20
} BrdfType;

// Marker stored as the previous event's pdf: the next emission hit is not weighted by multiple
// importance sampling.
#define IS_NOT_USE_MIS 123.f

// The nine scene buffers of a compiled scene, by index. Buffer i reaches kernels as gScene<i>.
typedef enum
{
    SCENE_OFFSET_IDX_VTX = 0,            // float4 vertex positions
    SCENE_OFFSET_IDX_N = 1,              // normals, then tangents (4 halves each)
    SCENE_OFFSET_IDX_TEXCRD = 2,         // first texture-coordinate set (4 halves)
    SCENE_OFFSET_IDX_TEXCRD1 = 3,        // second texture-coordinate set (4 halves)
    SCENE_OFFSET_IDX_FACE = 4,           // Face records
    SCENE_OFFSET_IDX_SUBSHAPE_DATA = 5,  // ShapeData records
    SCENE_OFFSET_IDX_MATERIAL = 6,       // compiled material records
    SCENE_OFFSET_IDX_MATERIAL_DESC = 7,  // compiled material descriptors
    SCENE_OFFSET_IDX_GRID3D = 8,         // heterogeneous volume records
    SCENE_OFFSET_INTERVAL = 4
} OffsetIdx;

// Scene arguments of a kernel: the nine scene buffers (each its own buffer; programs are built
// with USE_SPLIT_SCENE) and, for volume code, the grid byte pool.
#define SCENE_ONLY_ARGS                                                                                      \
    GLOBAL(char) gScene0, GLOBAL(char) gScene1, GLOBAL(char) gScene2, GLOBAL(char) gScene3, GLOBAL(char) gScene4, \
        GLOBAL(char) gScene5, GLOBAL(char) gScene6, GLOBAL(char) gScene7, GLOBAL(char) gScene8
#define SCENE_ONLY_ARG_LIST gScene0, gScene1, gScene2, gScene3, gScene4, gScene5, gScene6, gScene7, gScene8
#define SCENE_ARGS SCENE_ONLY_ARGS, GLOBAL(char) gGridData
#define SCENE_ARG_LIST SCENE_ONLY_ARG_LIST, gGridData

// Surface at a shading point (private to shading code).
typedef struct
{
    float4 m_p;
    float4 m_n;
    float4 m_nGeometric;
    float4 m_uv;
    float4 m_uv1;
    bool m_hitSecondTri;
} DifferentialSurface;

// Sets the position only.
static inline void DifferentialSurface_init(DifferentialSurface* ds, float4 p) { ds->m_p = p; }

static inline bool brdfIsDiffuseReflection(unsigned int type)
{
    return type == BRDF_LAMBERT || type == BRDF_DIFFUSE_ORENNAYAR;
}

static inline bool brdfIsDiffuseRefraction(unsigned int type) { return type == BRDF_LAMBERT_REFRACTION; }

static inline bool brdfIsDiffuse(unsigned int type)
{
    return brdfIsDiffuseReflection(type) || brdfIsDiffuseRefraction(type);
}

static inline bool brdfIsSpecReflection(unsigned int type) { return type == BRDF_REFLECT; }

static inline bool brdfIsSpecRefraction(unsigned int type) { return type == BRDF_REFRACT; }

static inline bool brdfIsSpecular(unsigned int type)
{
    return brdfIsSpecReflection(type) || brdfIsSpecRefraction(type);
}

static inline bool brdfIsGlossyReflection(unsigned int type)
{
    return type == BRDF_MICROFACET || type == BRDF_MICROFACET_BECKMANN || type == BRDF_PHONG ||
           type == BRDF_WARD || type == BRDF_MICROFACET_ANISOTROPIC_REFLECTION;
}

static inline bool brdfIsGlossyRefraction(unsigned int type)
{
    return type == BRDF_MICROFACET_REFRACTION || type == BRDF_MICROFACET_ANISOTROPIC_REFRACTION;
}

static inline bool brdfIsGlossy(unsigned int type)
{
    return brdfIsGlossyReflection(type) || brdfIsGlossyRefraction(type);
}

static inline bool brdfIsTransparent(unsigned int type) { return type == BRDF_TRANSPARENT; }

static inline bool brdfIsReflection(unsigned int type)
{
    return brdfIsSpecReflection(type) || brdfIsGlossyReflection(type);
}

static inline bool brdfIsRefraction(unsigned int type)
{
    return brdfIsSpecRefraction(type) || brdfIsGlossyRefraction(type);
}

static inline bool brdfIsTransmission(unsigned int type)
{
    return brdfIsDiffuseRefraction(type) || brdfIsRefraction(type) || brdfIsTransparent(type);
}

static inline bool brdfIsSingular(unsigned int type) { return brdfIsSpecular(type) || brdfIsTransparent(type); }

static inline bool brdfIsEmissive(unsigned int type) { return type == BRDF_EMISSIVE; }

// Pixel reconstruction filter of the camera rays (orvell/imagefilter/ImageFilter.h tabulates it).
typedef enum
{
    IF_NONE = 0,
    IF_BOX = 1,
    IF_TRIANGLE = 2,
    IF_GAUSSIAN = 3,
    IF_MITCHELL = 4,
    IF_LANCZOS = 5,
    IF_BLACKMANHARRIS = 6
} ImageFilterType;

// What a debug AOV shows: kernels compare these with the build define AOVDBG_TYPE0.
#define AOVDBG_NONE 0
#define AOVDBG_RAY_DIR 1
#define AOVDBG_SHADOW_RAY_DIR 2
#define AOVDBG_RAY_ALIVE 3
#define AOVDBG_EXPLICIT_HITS 4
#define AOVDBG_IMPLICIT_HITS 5
#define AOVDBG_VOLUME0 104
#define AOVDBG_VOLUME1 105
#define AOVDBG_VOLUME2 106
#define AOVDBG_VOLUME3 107
#define AOVDBG_VOLUME4 108
#define AOVDBG_VOLUME5 109
#define AOVDBG_VOLUME6 110
#define AOVDBG_VOLUME7 111
#define AOVDBG_VOLUME8 112
#define AOVDBG_VOLUME9 113
#define AOVDBG_VOLUME10 114
#define AOVDBG_VOLUME11 115

// sin of an angle from its cosine.
static inline float cosToSin(float c) { return sqrt(fmax(0.f, 1.f - c * c)); }

// Dot product of the xyz parts (w ignored).
static inline float typesDot3(float4 a, float4 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// Pdf of sampling wi from wo with a Phong-like microfacet lobe of exponent e around n: the
// half-vector density (e + 1) |n.h|^e / 2pi turned into a density of wi; 0 when wo faces away
// from the half vector.
static inline float getPdfDistributionFunc(float4 n, float4 wo, float4 wi, float e)
{
    float4 h = wo + wi;
    const float woDotSum = typesDot3(wo, h);
    if (woDotSum <= 0.f)
        return 0.f;
    const float invLength = 1.f / sqrt(typesDot3(h, h));
    h = h * invLength;
    const float woDotH = woDotSum * invLength;
    return (e + 1.f) * pow(fabs(typesDot3(n, h)), e) / (2.f * 3.14159265358979f * 4.f * woDotH);
}

// Geometric attenuation of the microfacet lobe (Cook-Torrance form).
static inline float evaluateG(float4 n, float4 wo, float4 wi, float4 h)
{
    const float nh = fabs(typesDot3(n, h));
    const float woh = fabs(typesDot3(wo, h));
    return fmin(1.f, fmin(2.f * nh * fabs(typesDot3(n, wo)) / woh, 2.f * nh * fabs(typesDot3(n, wi)) / woh));
}

// Normalised Blinn-Phong microfacet distribution of exponent e.
static inline float evaluateD(float4 n, float4 h, float e)
{
    return ((e + 2.f) / (2.f * 3.14159265358979f)) * pow(fmax(0.f, fabs(typesDot3(n, h))), e);
}

// The light kinds of the light header and lightIsSingular. The host reads them from its light
// headers (ClKernels/host/LightKernel.h), in their own namespace.
#if !defined(__cplusplus) && !defined(OV_LIGHT_TYPES_CL)
#include "LightTypes.cl"
#endif
#line 210 "Types.cl"

// Kind of a composite node. The compositor writes it into the low 16 bits of a node's first
// record and the composite evaluator (CompImpl.cl) dispatches on it: never renumber.
typedef enum
{
    CNODE_NULL = -1,
    CNODE_ARITHMETIC = 0,
    CNODE_LERP_VALUE = 1,
    CNODE_INVERSE = 2,
    CNODE_NORMALIZE = 3,
    CNODE_GAMMA_CORRECTION = 4,
    CNODE_EXPOSURE = 5,
    CNODE_CONTRAST = 6,
    CNODE_SIDE_BY_SIDE = 7,
    CNODE_COLOR_SPACE = 8,
    CNODE_VIGNETTE = 9,
    CNODE_TONEMAP_ACES = 10,
    CNODE_TONEMAP_REINHARD = 11,
    CNODE_TONEMAP_LINEAR = 12,
    CNODE_LUT = 13,
    CNODE_FRAMEBUFFER = 14,
    CNODE_CONSTANT = 15
} CompNodeType;

#endif
