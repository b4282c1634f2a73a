#line 2 "Aov.cl"
// Accumulation into the illumination AOVs. An AOV exists only when the program is built with
// its define (the AOV's name, its index as the value); each is a buffer of four halves per
// pixel (red, green, blue, weight) indexed by the path's render-target pixel. Kernels that take
// illumination AOVs declare them with AOV_ILLUMINATION_ARG_TYPE_LIST and pass them on with
// AOV_ILLUMINATION_ARG_LIST, in index order 15 to 27; each entry carries its own trailing
// comma, so the lists go right before a further argument.
// Needs Math.cl, Types.cl and Pixel.cl first.

#ifndef OV_AOV_CL
#define OV_AOV_CL
// Without the texts it needs (listed above) before it, the text compiles to nothing.
#if defined(OV_TYPES_CL) && defined(PIXEL_CL)

#ifdef AOV_DIRECT_ILLUMINATION
#define AOV_ARG_DIRECT_ILLUMINATION gAovDirectIllumination,
#define AOV_TYPE_DIRECT_ILLUMINATION GLOBAL(half) gAovDirectIllumination,
#else
#define AOV_ARG_DIRECT_ILLUMINATION
#define AOV_TYPE_DIRECT_ILLUMINATION
#endif
#ifdef AOV_EMISSION
#define AOV_ARG_EMISSION gAovEmission,
#define AOV_TYPE_EMISSION GLOBAL(half) gAovEmission,
#else
#define AOV_ARG_EMISSION
#define AOV_TYPE_EMISSION
#endif
#ifdef AOV_INDIRECT_ILLUMINATION
#define AOV_ARG_INDIRECT_ILLUMINATION gAovIndirectIllumination,
#define AOV_TYPE_INDIRECT_ILLUMINATION GLOBAL(half) gAovIndirectIllumination,
#else
#define AOV_ARG_INDIRECT_ILLUMINATION
#define AOV_TYPE_INDIRECT_ILLUMINATION
#endif
#ifdef AOV_DIRECT_DIFFUSE
#define AOV_ARG_DIRECT_DIFFUSE gAovDirectDiffuse,
#define AOV_TYPE_DIRECT_DIFFUSE GLOBAL(half) gAovDirectDiffuse,
#else
#define AOV_ARG_DIRECT_DIFFUSE
#define AOV_TYPE_DIRECT_DIFFUSE
#endif
#ifdef AOV_DIRECT_REFLECT
#define AOV_ARG_DIRECT_REFLECT gAovDirectReflect,
#define AOV_TYPE_DIRECT_REFLECT GLOBAL(half) gAovDirectReflect,
#else
#define AOV_ARG_DIRECT_REFLECT
#define AOV_TYPE_DIRECT_REFLECT
#endif
#ifdef AOV_INDIRECT_DIFFUSE
#define AOV_ARG_INDIRECT_DIFFUSE gAovIndirectDiffuse,
#define AOV_TYPE_INDIRECT_DIFFUSE GLOBAL(half) gAovIndirectDiffuse,
#else
#define AOV_ARG_INDIRECT_DIFFUSE
#define AOV_TYPE_INDIRECT_DIFFUSE
#endif
#ifdef AOV_INDIRECT_REFLECT
#define AOV_ARG_INDIRECT_REFLECT gAovIndirectReflect,
#define AOV_TYPE_INDIRECT_REFLECT GLOBAL(half) gAovIndirectReflect,
#else
#define AOV_ARG_INDIRECT_REFLECT
#define AOV_TYPE_INDIRECT_REFLECT
#endif
#ifdef AOV_REFRACT
#define AOV_ARG_REFRACT gAovRefract,
#define AOV_TYPE_REFRACT GLOBAL(half) gAovRefract,
#else
#define AOV_ARG_REFRACT
#define AOV_TYPE_REFRACT
#endif
#ifdef AOV_VOLUME
#define AOV_ARG_VOLUME gAovVolume,
#define AOV_TYPE_VOLUME GLOBAL(half) gAovVolume,
#else
#define AOV_ARG_VOLUME
#define AOV_TYPE_VOLUME
#endif
#ifdef AOV_LIGHT_GROUP0
#define AOV_ARG_LIGHT_GROUP0 gAovLightGroup0,
#define AOV_TYPE_LIGHT_GROUP0 GLOBAL(half) gAovLightGroup0,
#else
#define AOV_ARG_LIGHT_GROUP0
#define AOV_TYPE_LIGHT_GROUP0
#endif
#ifdef AOV_LIGHT_GROUP1
#define AOV_ARG_LIGHT_GROUP1 gAovLightGroup1,
#define AOV_TYPE_LIGHT_GROUP1 GLOBAL(half) gAovLightGroup1,
#else
#define AOV_ARG_LIGHT_GROUP1
#define AOV_TYPE_LIGHT_GROUP1
#endif
#ifdef AOV_LIGHT_GROUP2
#define AOV_ARG_LIGHT_GROUP2 gAovLightGroup2,
#define AOV_TYPE_LIGHT_GROUP2 GLOBAL(half) gAovLightGroup2,
#else
#define AOV_ARG_LIGHT_GROUP2
#define AOV_TYPE_LIGHT_GROUP2
#endif
#ifdef AOV_LIGHT_GROUP3
#define AOV_ARG_LIGHT_GROUP3 gAovLightGroup3,
#define AOV_TYPE_LIGHT_GROUP3 GLOBAL(half) gAovLightGroup3,
#else
#define AOV_ARG_LIGHT_GROUP3
#define AOV_TYPE_LIGHT_GROUP3
#endif

#define AOV_ILLUMINATION_ARG_LIST                                                                               \
    AOV_ARG_DIRECT_ILLUMINATION AOV_ARG_EMISSION AOV_ARG_INDIRECT_ILLUMINATION AOV_ARG_DIRECT_DIFFUSE          \
        AOV_ARG_DIRECT_REFLECT AOV_ARG_INDIRECT_DIFFUSE AOV_ARG_INDIRECT_REFLECT AOV_ARG_REFRACT AOV_ARG_VOLUME \
            AOV_ARG_LIGHT_GROUP0 AOV_ARG_LIGHT_GROUP1 AOV_ARG_LIGHT_GROUP2 AOV_ARG_LIGHT_GROUP3
#define AOV_ILLUMINATION_ARG_TYPE_LIST                                                                              \
    AOV_TYPE_DIRECT_ILLUMINATION AOV_TYPE_EMISSION AOV_TYPE_INDIRECT_ILLUMINATION AOV_TYPE_DIRECT_DIFFUSE          \
        AOV_TYPE_DIRECT_REFLECT AOV_TYPE_INDIRECT_DIFFUSE AOV_TYPE_INDIRECT_REFLECT AOV_TYPE_REFRACT AOV_TYPE_VOLUME \
            AOV_TYPE_LIGHT_GROUP0 AOV_TYPE_LIGHT_GROUP1 AOV_TYPE_LIGHT_GROUP2 AOV_TYPE_LIGHT_GROUP3

// Splits a contribution of the image into the illumination AOVs: direct (depth below 1) or
// indirect, each also by diffuse or other reflection of the path's first-hit BRDF kind; the
// refraction and volume AOVs and the light group's AOV whatever the depth. x, y, z only.
static inline void aovAccumulateColor(AOV_ILLUMINATION_ARG_TYPE_LIST float4 value, int pixel, u8 brdfType, int depth,
                                      int lightGroup)
{
    if (depth < 1)
    {
#ifdef AOV_DIRECT_ILLUMINATION
        accHalf4xyz(gAovDirectIllumination, pixel, value);
#endif
#ifdef AOV_DIRECT_DIFFUSE
        if (brdfIsDiffuseReflection(brdfType))
            accHalf4xyz(gAovDirectDiffuse, pixel, value);
#endif
#ifdef AOV_DIRECT_REFLECT
        if (brdfIsReflection(brdfType))
            accHalf4xyz(gAovDirectReflect, pixel, value);
#endif
    }
    else
    {
#ifdef AOV_INDIRECT_ILLUMINATION
        accHalf4xyz(gAovIndirectIllumination, pixel, value);
#endif
#ifdef AOV_INDIRECT_DIFFUSE
        if (brdfIsDiffuseReflection(brdfType))
            accHalf4xyz(gAovIndirectDiffuse, pixel, value);
#endif
#ifdef AOV_INDIRECT_REFLECT
        if (brdfIsReflection(brdfType))
            accHalf4xyz(gAovIndirectReflect, pixel, value);
#endif
    }
#ifdef AOV_REFRACT
    if (brdfIsDiffuseRefraction(brdfType) || brdfIsRefraction(brdfType))
        accHalf4xyz(gAovRefract, pixel, value);
#endif
#ifdef AOV_VOLUME
    if (brdfType == BRDF_VOLUME)
        accHalf4xyz(gAovVolume, pixel, value);
#endif
#ifdef AOV_LIGHT_GROUP0
    if (lightGroup == 0)
        accHalf4xyz(gAovLightGroup0, pixel, value);
#endif
#ifdef AOV_LIGHT_GROUP1
    if (lightGroup == 1)
        accHalf4xyz(gAovLightGroup1, pixel, value);
#endif
#ifdef AOV_LIGHT_GROUP2
    if (lightGroup == 2)
        accHalf4xyz(gAovLightGroup2, pixel, value);
#endif
#ifdef AOV_LIGHT_GROUP3
    if (lightGroup == 3)
        accHalf4xyz(gAovLightGroup3, pixel, value);
#endif
}

// Adds a sample weight to the weight channel of every present illumination AOV but emission.
static inline void aovAccumulateColorW(AOV_ILLUMINATION_ARG_TYPE_LIST float weight, int pixel)
{
#ifdef AOV_DIRECT_ILLUMINATION
    accHalf4w(gAovDirectIllumination, pixel, weight);
#endif
#ifdef AOV_INDIRECT_ILLUMINATION
    accHalf4w(gAovIndirectIllumination, pixel, weight);
#endif
#ifdef AOV_DIRECT_DIFFUSE
    accHalf4w(gAovDirectDiffuse, pixel, weight);
#endif
#ifdef AOV_DIRECT_REFLECT
    accHalf4w(gAovDirectReflect, pixel, weight);
#endif
#ifdef AOV_INDIRECT_DIFFUSE
    accHalf4w(gAovIndirectDiffuse, pixel, weight);
#endif
#ifdef AOV_INDIRECT_REFLECT
    accHalf4w(gAovIndirectReflect, pixel, weight);
#endif
#ifdef AOV_REFRACT
    accHalf4w(gAovRefract, pixel, weight);
#endif
#ifdef AOV_VOLUME
    accHalf4w(gAovVolume, pixel, weight);
#endif
#ifdef AOV_LIGHT_GROUP0
    accHalf4w(gAovLightGroup0, pixel, weight);
#endif
#ifdef AOV_LIGHT_GROUP1
    accHalf4w(gAovLightGroup1, pixel, weight);
#endif
#ifdef AOV_LIGHT_GROUP2
    accHalf4w(gAovLightGroup2, pixel, weight);
#endif
#ifdef AOV_LIGHT_GROUP3
    accHalf4w(gAovLightGroup3, pixel, weight);
#endif
}

#endif
#endif
