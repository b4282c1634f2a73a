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

// The light kinds of the light header and lightIsSingular. The host reads them from its light
// headers (ClKernels/host/LightKernel.h), in their own namespace.
#if !defined(__cplusplus) && !defined(OV_LIGHT_TYPES_CL)
#include "LightTypes.cl"
#endif
#line 143 "Types.cl"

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
