// Fresnel terms beside the dielectric ones of Brdf1.cl: Schlick's approximation (from a relative
// index of refraction, or from the reflectance at normal incidence) and the reflectance of a
// metal from its complex index of refraction, one colour channel per lane.
// Needs Math.cl first; the host compiles this same text as C++ (ClKernels/host/ClosureKernels.h).
#line 6 "ConductorFresnel.cl"

#ifndef CONDUCTOR_FRESNEL_CL
#define CONDUCTOR_FRESNEL_CL

// No reflection for eta <= 1.
static inline float fresnelSchlick(float eta, float cosi)
{
    if (eta <= 1.f)
        return 0.f;
    const float r = (1.f - eta) / (1.f + eta);
    const float f0 = r * r;
    return f0 + (1.f - f0) * pow(1.f - fabs(cosi), 5.f);
}

static inline float fresnelReflectanceSchlick(float f, float cosi)
{
    return f + (1.f - f) * pow(1.f - fabs(cosi), 5.f);
}

// c is the cosine of incidence, eta and k the real and imaginary parts of the index per lane.
static inline float4 ComputeFresnelConductor(float c, float4 eta, float4 k)
{
    const float4 s = eta * eta + k * k;
    const float c2 = c * c;
    const float4 t = 2.f * c * eta;
    const float4 one = make_f4(1.f);
    const float4 parallel = (s * c2 - t + one) / (s * c2 + t + one);
    const float4 perpendicular = (s - t + make_f4(c2)) / (s + t + make_f4(c2));
    return (parallel + perpendicular) * 0.5f;
}

#endif
