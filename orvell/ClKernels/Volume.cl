#line 2 "Volume.cl"
// Participating media along path segments on the device: attenuation, emission and distance
// sampling through homogeneous media, and the Henyey-Greenstein phase function. Needs Math.cl,
// Random.cl, Types.cl and MaterialCmp.cl first.

#ifndef OV_VOLUME_CL
#define OV_VOLUME_CL
// Without the texts it needs (listed above) before it, the text compiles to nothing.
#if defined(OV_TYPES_CL) && defined(OV_RANDOM_CL) && defined(OV_MATERIAL_CMP_CL)

#ifndef M_PI
#define M_PI 3.1415926535898f
#endif

// The formulas themselves (free flight, transmittance, phase function) are those of Medium.cl,
// which the host compiles too; the functions here bring them to the device's records.
#ifndef OV_MEDIUM_CL
#include "Medium.cl"
#endif
#line 21 "Volume.cl"

// One of the three colour channels for a uniform number r in [0, 1).
static inline int Volume_SampleSpectrumUniform(float r) { return Medium_pickChannel(r); }

static inline void Volume_HomogeneousAttenuation(float4 sigmaS, float4 sigmaA, float4 le, float d,
                                                 float4* transmittance, float4* emission)
{
    *transmittance = Medium_homogeneousTransmittance(sigmaS + sigmaA, d);
    *emission = Medium_homogeneousEmission(sigmaS + sigmaA, le, d);
}

// Samples a free-flight distance up to dMax in one colour channel; returns the distance of the
// scattering event, or -1 when the segment is passed without scattering (also when the sample's
// pdf underflows: the transmittance is then 0 and the path ends). *emission is the medium's
// emission over the segment (Medium_sampleHomogeneous).
static inline float Volume_HomogeneousScatter(float4 sigmaS, float4 sigmaA, float4 le, u32 flags, bool scattered, R_ARGS,
                                              float dMax, float4* transmittance, float4* emission)
{
    sigmaS.w = 1.f;
    sigmaA.w = 1.f;
    const int channel = Volume_SampleSpectrumUniform(getRandom(R_ARG_LIST));
    const int draws = Medium_drawsDistance(sigmaS + sigmaA, channel, scattered ? 1 : 0,
                                           (flags & VFLAGS_SINGLE_SCATTER) != 0u ? 1 : 0);
    const float u = draws ? getRandom(R_ARG_LIST) : 0.f;
    return Medium_sampleHomogeneous(sigmaS, sigmaA, le, channel, draws, u, dMax, transmittance, emission);
}

static inline void Volume_Attenuation(SCENE_ARGS, const Volume* volume, bool scattered, R_ARGS, float distance,
                                      float4* transmittance, float4* emission)
{
    if (volume->m_type == VOLUME_HOMOGENEOUS)
    {
        Volume_HomogeneousAttenuation(volume->m_homogeneous.m_sigmaS, volume->m_homogeneous.m_sigmaA,
                                      volume->m_homogeneous.m_emission, distance, transmittance, emission);
        return;
    }
    *transmittance = make_float4(1.f, 1.f, 1.f, 1.f);
    *emission = make_float4(0.f, 0.f, 0.f, 0.f);
}

static inline float Volume_Scatter(SCENE_ARGS, const Volume* volume, bool scattered, R_ARGS, float4 from, float4 to,
                                   float4* transmittance, float4* emission)
{
    if (volume->m_type == VOLUME_HOMOGENEOUS)
        return Volume_HomogeneousScatter(volume->m_homogeneous.m_sigmaS, volume->m_homogeneous.m_sigmaA,
                                         volume->m_homogeneous.m_emission, volume->m_flags, scattered, R_ARG_LIST,
                                         length3(to - from), transmittance, emission);
    *transmittance = make_float4(1.f, 1.f, 1.f, 1.f);
    *emission = make_float4(0.f, 0.f, 0.f, 0.f);
    return -1.f;
}

// The phase function towards out for a path arriving along -in (in points back along the ray),
// with its density in w: Volume_HG_Sample draws directions distributed as this function, so its
// value is also the density per solid angle that multiple importance sampling weighs a scattering
// point's light samples against (the light's density is per solid angle too). A constant in its
// place would weigh the two strategies by the scene's units, and a light sample whose phase
// continuation the recursion limit cuts (a see-through face on the way counts as a bounce) would
// keep only that arbitrary share.
static inline float4 Volume_PhaseHG(float4 g, float4 in, float4 out)
{
    const float p = Medium_henyeyGreenstein(Medium_clampPhaseG(g.x), in, out);
    return make_float4(p, p, p, p);
}

// The phase function at a scattering point. The albedo is not applied here: the free flight that
// chose the point weighed the path with it already (Volume_HomogeneousScatter), for light samples
// and phase continuations alike.
static inline float4 Volume_HG_Evaluate(float4 sigmaS, float4 sigmaA, float4 g, float4 in, float4 out)
{
    (void)sigmaS;
    (void)sigmaA;
    return Volume_PhaseHG(g, in, out);
}

// Draws a direction from the phase function for a path travelling along in (distributed as
// Volume_PhaseHG(g, -in, out)) and gives the phase function's value there, its density in w: the
// sample's weight (value over density) is 1.
static inline float4 Volume_HG_Sample(float4 sigmaS, float4 sigmaA, float4 g, R_ARGS, float4 in, float4* out)
{
    (void)sigmaS;
    (void)sigmaA;
    const float2 r = getRandom2(R_ARG_LIST);
    *out = Medium_sampleHenyeyGreensteinDir(Medium_clampPhaseG(g.x), in, r.x, r.y);
    return Volume_PhaseHG(g, -in, *out);
}

static inline float4 Volume_Evaluate(const Volume* volume, R_ARGS, float4 hitPoint, float4 in, float4 out)
{
    if (volume->m_type == VOLUME_HOMOGENEOUS)
        return Volume_HG_Evaluate(volume->m_homogeneous.m_sigmaS, volume->m_homogeneous.m_sigmaA,
                                  volume->m_homogeneous.m_g, in, out);
    return make_float4(0.f, 0.f, 0.f, 0.f);
}

static inline float4 Volume_Sample(const Volume* volume, R_ARGS, float4 hitPoint, float4 in, float4* out)
{
    if (volume->m_type == VOLUME_HOMOGENEOUS)
        return Volume_HG_Sample(volume->m_homogeneous.m_sigmaS, volume->m_homogeneous.m_sigmaA,
                                volume->m_homogeneous.m_g, R_ARG_LIST, -in, out);
    return make_float4(0.f, 0.f, 0.f, 0.f);
}

#endif
#endif
