// The reflectance of a metal from its complex index of refraction, one colour channel per lane
// (the dielectric Fresnel terms are in Brdf1.cl, Schlick's in MaterialCmp.cl).
// Needs Math.cl first; the host compiles this same text as C++ (ClKernels/host/ClosureKernels.h).
#line 5 "ConductorFresnel.cl"

#ifndef CONDUCTOR_FRESNEL_CL
#define CONDUCTOR_FRESNEL_CL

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
