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

// One of the three colour channels for a uniform number r in [0, 1).
static inline int Volume_SampleSpectrumUniform(float r) { return min((int)(3.f * r), 2); }

static inline float4 Volume_expAttenuation(float4 sigmaT, float d)
{
    return make_float4(exp(-d * sigmaT.x), exp(-d * sigmaT.y), exp(-d * sigmaT.z), 1.f);
}

static inline void Volume_HomogeneousAttenuation(float4 sigmaS, float4 sigmaA, float4 le, float d,
                                                 float4* transmittance, float4* emission)
{
    *transmittance = make_float4(1.f, 1.f, 1.f, 1.f);
    sigmaS.w = 1.f;
    sigmaA.w = 1.f;
    const float4 sigmaT = sigmaA + sigmaS;
    if (!isZero3(sigmaT))
        *transmittance = *transmittance * Volume_expAttenuation(sigmaT, d);
    *emission = *transmittance * d * le;
}

// Samples a free-flight distance up to dMax in one colour channel; returns the distance of the
// scattering event, or -1 when the segment is passed without scattering.
static inline float Volume_HomogeneousScatter(float4 sigmaS, float4 sigmaA, float4 le, u32 flags, bool scattered, R_ARGS,
                                              float dMax, float4* transmittance, float4* emission)
{
    *transmittance = make_float4(1.f, 1.f, 1.f, 1.f);
    bool scatter = false;
    float d = dMax;
    sigmaS.w = 1.f;
    sigmaA.w = 1.f;
    const float4 sigmaT = sigmaA + sigmaS;
    const int i = Volume_SampleSpectrumUniform(getRandom(R_ARG_LIST));
    const float k = i == 0 ? sigmaT.x : (i == 1 ? sigmaT.y : sigmaT.z);
    if (k > 0.f && !(scattered && (flags & VFLAGS_SINGLE_SCATTER) != 0u))
    {
        const float s = -log(1.f - getRandom(R_ARG_LIST)) / k;
        scatter = s < dMax;
        d = scatter ? s : dMax;
        const float4 att = Volume_expAttenuation(sigmaT, d);
        const float pdf = scatter ? (att.x * sigmaT.x + att.y * sigmaT.y + att.z * sigmaT.z) / 3.f
                                  : (att.x + att.y + att.z) / 3.f;
        *transmittance = *transmittance / pdf;
    }
    if (!isZero3(sigmaT))
        *transmittance = *transmittance * Volume_expAttenuation(sigmaT, d) *
                         (scatter ? sigmaS : make_float4(1.f, 1.f, 1.f, 1.f));
    *emission = *transmittance * d * le;
    return scatter ? d : -1.f;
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

static inline float4 Volume_PhaseHG(float4 g, float4 in, float4 out)
{
    const float g0 = clamp(g.x, -1.f, 1.f);
    const float f = 1.f + g0 * g0 + 2.f * g0 * dot3F4(in, out);
    const float p = (1.f / (4.f * M_PI)) * (1.f - g0 * g0) / (f * sqrt(f));
    return make_float4(p, p, p, 1.f);
}

static inline float Volume_albedoWeight(float s, float a) { return s > 0.f ? s / (s + a) : 1.f; }

static inline float4 Volume_HG_Evaluate(float4 sigmaS, float4 sigmaA, float4 g, float4 in, float4 out)
{
    const float4 fact = make_float4(Volume_albedoWeight(sigmaS.x, sigmaA.x), Volume_albedoWeight(sigmaS.y, sigmaA.y),
                                    Volume_albedoWeight(sigmaS.z, sigmaA.z), 1.f);
    return fact * Volume_PhaseHG(g, in, out);
}

// Draws a direction from the phase function around -in; weight and pdf are both 1.
static inline float4 Volume_HG_Sample(float4 sigmaS, float4 sigmaA, float4 g, R_ARGS, float4 in, float4* out)
{
    const float2 r = getRandom2(R_ARG_LIST);
    const float g0 = clamp(g.x, -1.f, 1.f);
    float cosTheta;
    if (fabs(g0) < 1.0e-6f)
        cosTheta = 1.f - 2.f * r.x;
    else
    {
        const float k = (1.f - g0 * g0) / (1.f - g0 + 2.f * g0 * r.x);
        cosTheta = (1.f + g0 * g0 - k * k) / (2.f * g0);
    }
    cosTheta = clamp(cosTheta, -1.f, 1.f);
    const float sinTheta = sqrt(1.f - cosTheta * cosTheta);
    const float phi = 2.f * M_PI * r.y;
    const float4 n = make_float4(sinTheta * cos(phi), sinTheta * sin(phi), cosTheta, 0.f);
    float4 tn, bn;
    const float4 axis = -in;
    getBasis(axis, &tn, &bn);
    *out = tn * n.x + bn * n.y + axis * n.z;
    return make_float4(1.f, 1.f, 1.f, 1.f);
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
