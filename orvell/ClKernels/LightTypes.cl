#line 2 "LightTypes.cl"
// Light kinds and their classification, shared by the scene's light header, the light records
// and the kernels that only read a light's kind. Plain C: the host compiles it as C++ through
// LightCommon.cl (ClKernels/host/LightKernel.h).

#ifndef OV_LIGHT_TYPES_CL
#define OV_LIGHT_TYPES_CL

// Light kinds; the first int of every record and the x of the light header carry it.
enum LightType
{
    LIGHT_POINT = 0,
    LIGHT_SPOT = 1,
    LIGHT_DIRECTIONAL = 2,
    LIGHT_UNIFORM = 3,
    LIGHT_MESH = 4,
    LIGHT_IBL = 5,
    LIGHT_GONIOPHOTO = 6,
    LIGHT_SKY = 7,
};

// Lights that a ray cannot hit and whose sampled direction has no density.
static inline bool lightIsSingular(int type)
{
    return type == LIGHT_POINT || type == LIGHT_SPOT || type == LIGHT_DIRECTIONAL || type == LIGHT_GONIOPHOTO;
}

// Whether a light sample is used: its light drew it with a density of at least the threshold (the
// "pdfthreshold" option). The light's own density alone decides: a test that also took in the
// density of the path's step before it would drop samples that multiple importance sampling still
// counts on, and lose their light.
static inline bool lightSampleUsable(float lightPdf, float threshold)
{
    return lightPdf >= threshold;
}

// The density with which light sampling delivers a direction to which its light gives the density
// lightPdf: 0 where lightSampleUsable drops the sample. Emission that a path finds by its own
// sampling is weighed against this density, so that the weights of the two strategies still add
// up to one where light sampling gives up (a light whose density is spread thin there, such as an
// environment stretched by its placement).
static inline float lightSamplingPdf(float lightPdf, float threshold)
{
    return lightSampleUsable(lightPdf, threshold) ? lightPdf : 0.f;
}

// Whether the light in direction toLight lies on the side of the surface (geometric normal ng) to
// which a closure's rays leave: the side the ray (direction inDir) arrived from for reflection,
// the other for transmission. A shading normal that leans past the surface (a bump or normal map,
// interpolated normals) can face a light the surface itself hides; such a sample gives nothing,
// as the closure's own samples towards that side do, whether or not a ray offset lets its shadow
// ray slip past the surface's edge.
static inline bool lightOnLeavingSide(float4 ng, float4 toLight, float4 inDir, bool transmission)
{
    const float side = dot3F4(ng, toLight) * -dot3F4(ng, inDir);
    return transmission ? !(side > 0.f) : !(side < 0.f);
}

#endif  // OV_LIGHT_TYPES_CL
