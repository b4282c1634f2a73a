// The analytic clear sky: the RGB model state, its radiance per channel, and the sky light's
// record with its sampling and evaluation. Needs Math.cl and Directions.cl first. The host
// compiles this same text as C++ (ClKernels/host/SkyKernel.h), so it keeps to what both sides
// understand: no vector literals or swizzles, make_float4/make_float2 for construction, static
// inline functions.
// The direction helpers come along with this text unless an earlier text brought them.
#ifndef OV_DIRECTIONS_CL
#include "Directions.cl"
#endif
#line 11 "Sky.cl"

#define SKY_HALF_PI 1.57079633f
#define SKY_PI 3.14159265f

// Model state (136 floats, 544 bytes). The RGB state uses rows 0 to 2 of configs and entries 0
// to 2 of radiances (R, G, B); the emission corrections are not used.
typedef struct
{
    float configs[11][9];
    float radiances[11];
    float turbidity;
    float solar_radius;
    float emission_correction_factor_sky[11];
    float emission_correction_factor_sun[11];
    float albedo;
    float elevation;
} ArHosekSkyModelState;

// The sky light's record (592 bytes).
typedef struct
{
    float4 m_quaternion;  // inverse of the light's rotation
    float4 m_sunDir;      // towards the sun, y up, as set (not normalised)
    float m_scale;
    float m_turbidity;
    float m_albedo;
    float m_average;
    ArHosekSkyModelState m_model;
} SkyMem;

#define SKY_QUATERNION_OFFSET 0
#define SKY_SUNDIR_OFFSET 16
#define SKY_SCALE_OFFSET 32
#define SKY_TURBIDITY_OFFSET 36
#define SKY_ALBEDO_OFFSET 40
#define SKY_AVERAGE_OFFSET 44
#define SKY_MODEL_OFFSET 48

// acos with its argument limited to [-1, 1], so that rounding or unnormalised vectors never
// give NaN.
static inline float thAcos(float x)
{
    return acos(clamp(x, -1.f, 1.f));
}

// Radiance of one channel's nine parameters c0..c8 for zenith angle theta and sun angle gamma.
// The model holds for the visible dome: theta is limited to [0, pi/2] (the horizon value
// continues below it) and gamma to [0, pi].
static inline float ArHosekSkyModel_GetRadianceInternal(__global const float* configuration, float theta, float gamma)
{
    theta = clamp(theta, 0.f, SKY_HALF_PI);
    gamma = clamp(gamma, 0.f, SKY_PI);
    // The float nearest pi/2 lies a hair beyond it: keep cos(theta) from going negative there.
    const float cosTheta = fmax(cos(theta), 0.f);
    const float cosGamma = cos(gamma);
    const float c8 = configuration[8];
    const float expM = exp(configuration[4] * gamma);
    const float rayM = cosGamma * cosGamma;
    const float mieM = (1.f + cosGamma * cosGamma) / pow(1.f + c8 * c8 - 2.f * c8 * cosGamma, 1.5f);
    const float zenith = sqrt(cosTheta);
    return (1.f + configuration[0] * exp(configuration[1] / (cosTheta + 0.01f))) *
           (configuration[2] + configuration[3] * expM + configuration[5] * rayM + configuration[6] * mieM +
            configuration[7] * zenith);
}

// Linear radiance of channel 0 (R), 1 (G) or 2 (B).
static inline float arhosek_tristim_skymodel_radiance(__global const ArHosekSkyModelState* state, float theta,
                                                     float gamma, int channel)
{
    return ArHosekSkyModel_GetRadianceInternal(state->configs[channel], theta, gamma) * state->radiances[channel];
}

static inline float4 Sky_getQuaternion(__global const SkyMem* gSky) { return gSky->m_quaternion; }
static inline float4 Sky_getSunDir(__global const SkyMem* gSky) { return gSky->m_sunDir; }
static inline float Sky_getScale(__global const SkyMem* gSky) { return gSky->m_scale; }
static inline float Sky_getTurbidity(__global const SkyMem* gSky) { return gSky->m_turbidity; }
static inline float Sky_getAlbedo(__global const SkyMem* gSky) { return gSky->m_albedo; }
static inline float Sky_getAverage(__global const SkyMem* gSky) { return gSky->m_average; }
static inline __global const ArHosekSkyModelState* Sky_getModel(__global const SkyMem* gSky) { return &gSky->m_model; }

// Density of the cosine-weighted direction d about the normal n.
static inline float Sky_getPdfNoPortal(float4 n, float4 d)
{
    return getHemiSphericalCosWeightedPdf(n, d);
}

// (zenith angle, sun angle) of the direction rayDir.
static inline float2 Sky_getThetaGamma(float4 rayDir, float4 sunDir)
{
    return make_float2(thAcos(rayDir.y), thAcos(dot3F4(rayDir, sunDir)));
}

// Scaled RGB radiance (w 0) of the model for direction d in the sky's own frame.
static inline float4 Sky_radianceInFrame(__global const ArHosekSkyModelState* model, float4 sunDir, float scale,
                                         float4 d)
{
    const float2 tg = Sky_getThetaGamma(d, sunDir);
    const float4 le = make_float4(arhosek_tristim_skymodel_radiance(model, tg.x, tg.y, 0),
                                  arhosek_tristim_skymodel_radiance(model, tg.x, tg.y, 1),
                                  arhosek_tristim_skymodel_radiance(model, tg.x, tg.y, 2), 0.f);
    return le * scale;
}

// d in the sky's frame: rotated by the record's quaternion unless that is the identity.
static inline float4 Sky_toFrame(float4 q, float4 d)
{
    return q.w != 1.f ? qtRotate(q, d) : d;
}

static inline float4 Sky_getRadianceImpl(__global const SkyMem* gSky, float4 d, float4 n)
{
    (void)n;
    return Sky_radianceInFrame(Sky_getModel(gSky), Sky_getSunDir(gSky), Sky_getScale(gSky),
                               Sky_toFrame(Sky_getQuaternion(gSky), d));
}

static inline float4 Sky_getRadiance(__global const SkyMem* gSky, float4 d, float4 surface, float4 n, float* pdf)
{
    (void)surface;
    *pdf = Sky_getPdfNoPortal(n, d);
    return Sky_getRadianceImpl(gSky, d, n);
}

// Sampling builds on the direction helpers of Directions.cl, so a program that lists this text
// without that one gets the evaluation above only.
#ifdef OV_DIRECTIONS_CL

// A cosine-weighted direction about n from the pair r (in [0, 1)^2), scaled to worldExtent.
static inline float4 Sky_sample(__global const SkyMem* gSky, float4 surface, float4 n, float worldExtent, float2 r,
                                float4* d, float* pdf)
{
    (void)surface;
    const float4 dir = getHemiSphericalCosWeightedFromSquare(n, r.x, r.y);
    *pdf = Sky_getPdfNoPortal(n, dir);
    const float4 le = Sky_getRadianceImpl(gSky, dir, n);
    *d = dir * worldExtent;
    return le;
}

#endif  // OV_DIRECTIONS_CL
