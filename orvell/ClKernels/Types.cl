// Basic kernel types: the BRDF kinds of evaluated closures and the predicates that classify
// them. The host includes this same text (orvell/material/ShaderNodeTypes.h), so it keeps to
// plain C: integer types and static inline functions only.
#line 5 "Types.cl"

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

#endif
