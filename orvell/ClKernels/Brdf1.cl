// The scattering lobes of graph materials and their shared helpers: dielectric Fresnel, the
// isotropic microfacet distributions (GGX, Beckmann, Blinn-Phong) with their shadowing and
// half-vector sampling, the microfacet reflection and refraction lobes, Lambert and Oren-Nayar,
// the singular samplers (mirror, specular refraction, straight transmission), the anisotropic
// GGX lobes with visible-normal sampling and the Ward lobe.
//
// Conventions: inVector points toward the surface, wo = -inVector; outVector (wi) points away
// from it; n is the unit shading normal, ng the geometric normal; only x, y, z take part.
// Lobes carry no Fresnel factor and no colour, and their values are BSDF values without the
// cosine of the outgoing direction. The singular samplers return 1/|cos| with density 1.
//
// Needs Math.cl and Types.cl (cosToSin) first, and the caller's random source: R_ARGS (the parameter declaration),
// R_ARG_LIST (the argument), getRandom(R_ARG_LIST) (one number in [0, 1)) and getRandom2 (two).
// Cosine-weighted directions come from Directions.cl, which this text brings along unless an
// earlier text did. The host compiles this same text as C++ (ClKernels/host/ClosureKernels.h),
// where PI is the exact float value.
#ifndef OV_DIRECTIONS_CL
#include "Directions.cl"
#endif
#line 21 "Brdf1.cl"

#ifndef BRDF1_CL
#define BRDF1_CL

#ifndef R_ARGS
// Programs define the random source before this text; these declarations let the text also
// compile on its own.
#define R_ARGS uint* randomState
#define R_ARG_LIST randomState
float getRandom(R_ARGS);
float2 getRandom2(R_ARGS);
#endif

#define BRDF_FLT_EPSILON 1.1920929e-07f
#define BRDF_D_MAX 1000000.f

static inline float sqr(float x)
{
    return x * x;
}

// ---------------------------------------------------------------------------------------------
// Dielectric Fresnel

static inline float evalFresnelG2(float cosI, float eta)
{
    return eta * eta + cosI * cosI - 1.f;
}

// The unpolarised reflectance of a dielectric interface from g = sqrt(eta^2 + cosI^2 - 1).
static inline float evalFresnelDielectricFromG(float cosI, float g)
{
    const float a = g + cosI;
    const float b = g - cosI;
    const float t1 = b / a;
    const float t2 = (cosI * a - 1.f) / (cosI * b + 1.f);
    return 0.5f * t1 * t1 * (1.f + t2 * t2);
}

// Reflectance F; eta 0 switches Fresnel off (1, tir not written). tir is set under total
// internal reflection (F = 1).
static inline float evalFresnelDielectric(float cosI, float eta, uint* tir)
{
    if (eta == 0.f)
        return 1.f;
    cosI = fabs(cosI);
    const float g2 = evalFresnelG2(cosI, eta);
    *tir = (g2 <= 0.f) ? 1u : 0u;
    float f = 1.f;
    if (*tir == 0u)
    {
        f = evalFresnelDielectricFromG(cosI, sqrt(g2));
        if (f == 1.f)
            *tir = 1u;
    }
    return f;
}

// Refracts inVec (toward the surface) through the interface with the given normal and relative
// index eta; returns the transmittance 1 - F. A ray from the back of the normal uses 1/eta.
// Under total internal reflection the mirror direction is written and 0 returned.
static inline float fresnelRefraction(float4 inVec, float4 normal, float eta, float4* outVec, uint* tir)
{
    float cosI = -dot3F4(inVec, normal);
    if (cosI < 0.f)
    {
        normal = -normal;
        cosI = -cosI;
        eta = 1.f / eta;
    }
    float g = evalFresnelG2(cosI, eta);
    float t = 0.f;
    *tir = (g <= 0.f) ? 1u : 0u;
    if (*tir == 0u)
    {
        g = sqrt(g);
        t = 1.f - evalFresnelDielectricFromG(cosI, g);
        if (t == 0.f)
            *tir = 1u;
    }
    if (*tir == 0u)
        *outVec = ((cosI - g) * normal + inVec) * (1.f / eta);
    else
        *outVec = inVec + 2.f * cosI * normal;
    return t;
}

// The unit direction refracted through a (micro)surface of normal n; ior 0 counts as 1. inside
// is set when the viewer is behind n (the indices are swapped), tir under total internal
// reflection (the direction is computed all the same).
static inline float4 fresnelDielectric(float ior, float4 n, float4 inVector, uint* inside, uint* tir)
{
    *inside = 0u;
    *tir = 0u;
    float ei = 1.f;
    float et = (ior == 0.f) ? 1.f : ior;
    const float4 wo = -inVector;
    const float cosi = dot3F4(n, wo);
    if (cosi < 0.f)
    {
        const float t = ei;
        ei = et;
        et = t;
        *inside = 1u;
    }
    const float e = ei / et;
    const float sint2 = e * e * (1.f - cosi * cosi);
    if (sint2 > 1.f)
        *tir = 1u;
    float cost = sqrt(max(0.f, 1.f - sint2));
    if (cosi > 0.f)
        cost = -cost;
    float4 t;
    float4 b;
    getBasis(n, &t, &b);
    return normalize3(cost * n - e * dot3F4(wo, t) * t - e * dot3F4(wo, b) * b);
}

// ---------------------------------------------------------------------------------------------
// Isotropic microfacet distributions: 0 GGX, 1 Beckmann, anything else Blinn-Phong.

static inline float beckmannG1(float roughness, float c)
{
    const float a = 1.f / (roughness * sqrt((1.f - c * c) / (c * c)));
    if (a < 1.6f)
        return (3.535f * a + 2.181f * a * a) / (1.f + 2.276f * a + 2.577f * a * a);
    return 1.f;
}

static inline float ggxG1(float alpha2, float c)
{
    return 2.f / (1.f + sqrt(1.f + alpha2 * (1.f - c * c) / (c * c)));
}

// D of the half-vector hr about N, at most 1e6; G (when g is not null) from the two cosines;
// the cosine of hr to N through cosThetaM (when not null).
static inline float evaluateD1(int distributionType, float* g, float* cosThetaM, float roughness, float cosNO,
                               float cosNI, float4 N, float4 hr)
{
    const float alpha2 = max(0.0000001f, roughness * roughness);
    const float cm = fabs(dot3F4(N, hr));
    const float c2 = cm * cm;
    const float tan2 = (1.f - c2) / c2;
    const float c4 = c2 * c2;
    float d;
    if (distributionType == 0)
    {
        const float s = alpha2 + tan2;
        d = alpha2 / (PI * c4 * s * s);
        if (g)
            *g = ggxG1(alpha2, cosNI) * ggxG1(alpha2, cosNO);
    }
    else
    {
        if (distributionType == 1)
        {
            d = exp(-tan2 / alpha2) / (PI * alpha2 * c4);
        }
        else
        {
            const float power = 2.f / alpha2 - 2.f;
            d = (1.f / (PI * alpha2)) * pow(max(0.f, cm), power);
        }
        if (g)
            *g = beckmannG1(roughness, cosNO) * beckmannG1(roughness, cosNI);
    }
    if (cosThetaM)
        *cosThetaM = cm;
    return min(d, BRDF_D_MAX);
}

// A half-vector about n drawn with density D * cos(theta_m) of the distribution (two draws);
// below roughness 1e-4 n itself, without drawing.
static inline float4 calcMicrofacetNormal(int distributionType, float roughness, float4 n, float4 inVector, R_ARGS)
{
    (void)inVector;
    if (roughness < 1.e-4f)
        return n;
    const float alpha2 = max(0.0000001f, roughness * roughness);
    const float u = getRandom(R_ARG_LIST);
    float cosTheta;
    if (distributionType == 0)
    {
        const float tan2 = alpha2 * u / (1.f - u);
        cosTheta = 1.f / sqrt(1.f + tan2);
    }
    else if (distributionType == 1)
    {
        const float tan2 = -alpha2 * log(1.f - u);
        cosTheta = 1.f / sqrt(1.f + tan2);
    }
    else
    {
        // Blinn-Phong: cos^(power + 2) is uniform, so the half-vector follows D * cos.
        const float power = 2.f / alpha2 - 2.f;
        cosTheta = pow(1.f - u, 1.f / (power + 2.f));
    }
    const float sinTheta = cosToSin(cosTheta);
    const float phi = getRandom(R_ARG_LIST) * 2.f * PI;
    float4 t;
    float4 b;
    getBasis(n, &t, &b);
    return sinTheta * cos(phi) * t + sinTheta * sin(phi) * b + cosTheta * n;
}

// ---------------------------------------------------------------------------------------------
// Microfacet reflection

static inline float MicrofacetEvaluate(float roughness, float4 n, float4 inVector, float4 outVector,
                                       int distributionType)
{
    const float4 wo = -inVector;
    const float4 wi = outVector;
    const float cos0 = fabs(dot3F4(n, wo));
    const float cos1 = fabs(dot3F4(n, wi));
    const float4 wh = normalize3(wi + wo);
    float g = 0.f;
    const float d = evaluateD1(distributionType, &g, 0, roughness, cos1, cos0, n, wh);
    if (cos1 > 0.f && cos0 > 0.f)
        return d * g / (4.f * cos1 * cos0);
    return 0.f;
}

static inline float MicrofacetGetPdf(float roughness, float4 n, float4 inVector, float4 outVector,
                                     int distributionType)
{
    const float4 wh = normalize3(-inVector + outVector);
    float cosThetaM = 0.f;
    const float d = evaluateD1(distributionType, 0, &cosThetaM, roughness, 0.f, 0.f, n, wh);
    return max(0.f, d * cosThetaM / (4.f * fabs(dot3F4(wh, -inVector))));
}

// A reflection about a drawn half-vector, with the density of that direction (the one the
// density query gives). A reflection that falls below the geometric surface (ng not zero) is no
// sample: density 0 and a zero value. It is not folded back above the surface, since the folded
// direction could be reached two ways and its density would no longer be the query's. The
// density is signed: a half-vector facing away from wo gives a negative one.
static inline float4 MicrofacetSample(float roughness, float4 n, float4 ng, float4 inVector, float4* outVector,
                                      float* pdf, int distributionType, R_ARGS)
{
    const float4 wo = -inVector;
    float4 wh = calcMicrofacetNormal(distributionType, roughness, n, inVector, R_ARG_LIST);
    if (dot3F4(wo, n) * dot3F4(wh, n) < 0.f)
        wh = -wh;
    const float4 wi = -wo + 2.f * dot3F4(wo, wh) * wh;
    *outVector = wi;
    if (dot3F4(ng, ng) > 0.f && dot3F4(wi, ng) < BRDF_FLT_EPSILON)
    {
        *pdf = 0.f;
        return make_float4(0.f, 0.f, 0.f, 0.f);
    }
    const float cos0 = fabs(dot3F4(n, wo));
    const float cos1 = fabs(dot3F4(n, wi));
    float g = 0.f;
    float cosThetaM = 0.f;
    const float d = evaluateD1(distributionType, &g, &cosThetaM, roughness, cos1, cos0, n, wh);
    *pdf = d * cosThetaM / (4.f * dot3F4(wo, wh));
    *outVector = wi;
    if (cos1 == 0.f)
        return make_float4(0.f, 0.f, 0.f, 0.f);
    return make_f4(d * g / (4.f * cos1 * cos0));
}

// ---------------------------------------------------------------------------------------------
// Microfacet refraction (GGX); ior is the index of the far side relative to the side of n.

static inline float MicrofacetRefrEvaluate(float ior, float roughness, float4 n, float4 inVector, float4 outVector)
{
    const float4 wo = -inVector;
    const float4 wi = outVector;
    if (dot3F4(n, wo) < 0.f)
        ior = 1.f / ior;
    const float eta = 1.f / ior;
    const float cosi = dot3F4(wo, n);
    if (eta * eta * (1.f - cosi * cosi) > 1.f)
        return 0.f;
    // Only a pair on opposite sides of the surface is a transmission.
    if (dot3F4(n, wo) * dot3F4(n, wi) >= 0.f)
        return 0.f;
    const float cos0 = fabs(dot3F4(n, wo));
    const float cos1 = fabs(dot3F4(n, wi));
    const float4 whRaw = -(ior * wi + wo);
    // Only micro-normals on the normal's side refract from wo to wi.
    if (dot3F4(whRaw, n) <= 0.f)
        return 0.f;
    const float4 wh = normalize3(whRaw);
    float g = 0.f;
    const float d = evaluateD1(0, &g, 0, roughness, cos1, cos0, n, wh);
    const float cosHI = dot3F4(wh, wi);
    const float cosHO = dot3F4(wh, wo);
    // The two directions must lie on opposite sides of the microfacet too.
    if (cosHI * cosHO >= 0.f)
        return 0.f;
    const float invHt2 = 1.f / dot3F4(whRaw, whRaw);
    const float invDenom = (cos0 * cos1 > BRDF_FLT_EPSILON) ? 1.f / (cos0 * cos1) : 0.f;
    return fabs(cosHI * cosHO) * ior * ior * g * d * invHt2 * invDenom;
}

static inline float MicrofacetRefrGetPdf(float ior, float roughness, float4 n, float4 inVector, float4 outVector)
{
    const float4 wo = -inVector;
    const float4 wi = outVector;
    if (dot3F4(n, wo) < 0.f)
        ior = 1.f / ior;
    const float eta = 1.f / ior;
    const float cosi = dot3F4(wo, n);
    if (eta * eta * (1.f - cosi * cosi) > 1.f)
        return 0.f;
    if (dot3F4(n, wo) * dot3F4(n, wi) >= 0.f)
        return 0.f;
    const float4 whRaw = -(ior * wi + wo);
    if (dot3F4(whRaw, n) <= 0.f)
        return 0.f;
    const float4 wh = normalize3(whRaw);
    float cosThetaM = 0.f;
    const float d = evaluateD1(0, 0, &cosThetaM, roughness, 0.f, 0.f, n, wh);
    const float cosHI = dot3F4(wh, wi);
    if (cosHI * dot3F4(wh, wo) >= 0.f)
        return 0.f;
    return d * fabs(cosThetaM) * ior * ior * fabs(cosHI) / dot3F4(whRaw, whRaw);
}

// Refracts about a drawn micro-normal; density and value are those of the lobe about the
// shading normal n, so they agree with the density query of the same closure.
static inline float4 MicrofacetRefrSample(float ior, float roughness, float4 n, float4 inVector, float4* outVector,
                                          float* pdf, R_ARGS)
{
    const float4 m = calcMicrofacetNormal(0, roughness, n, inVector, R_ARG_LIST);
    uint inside = 0u;
    uint tir = 0u;
    *outVector = fresnelDielectric(ior, m, inVector, &inside, &tir);
    // A micro-normal facing away from the viewer would refract with the indices of the other
    // side: no sample.
    if (tir || (inside != 0u) != (dot3F4(n, inVector) > 0.f))
    {
        *pdf = 0.f;
        return make_float4(0.f, 0.f, 0.f, 0.f);
    }
    *pdf = MicrofacetRefrGetPdf(ior, roughness, n, inVector, *outVector);
    return make_f4(MicrofacetRefrEvaluate(ior, roughness, n, inVector, *outVector));
}

// ---------------------------------------------------------------------------------------------
// Diffuse lobes

static inline float LambertEvaluate(float4 n, float4 inVector, float4 outVector)
{
    (void)n;
    (void)inVector;
    (void)outVector;
    return 1.f / PI;
}

// A direction cosine-weighted about n from one two-number draw.
OV_HOT_INLINE float4 brdfCosineWeighted(float4 n, R_ARGS)
{
    const float2 r = getRandom2(R_ARG_LIST);
    return getHemiSphericalCosWeightedFromSquare(n, r.x, r.y);
}

// The Lambert sample of the direction dir drawn cosine-weighted about n: dir, its density and the
// lobe's value.
OV_HOT_INLINE float4 LambertSampled(float4 n, float4 dir, float4* outVector, float* pdf)
{
    *outVector = dir;
    // A product, not a quotient: the density is read right after the sample.
    *pdf = fabs(dot3F4(n, dir)) * (1.f / PI);
    return make_f4(1.f / PI);
}

// Cosine-weighted about n from the pair r of a two-number draw.
OV_HOT_INLINE float4 LambertSampleOf(float4 n, float2 r, float4* outVector, float* pdf)
{
    return LambertSampled(n, getHemiSphericalCosWeightedFromSquare(n, r.x, r.y), outVector, pdf);
}

// Cosine-weighted about n (one two-number draw).
OV_HOT_INLINE float4 LambertSample(float4 n, float4 inVector, float4* outVector, float* pdf, R_ARGS)
{
    (void)inVector;
    return LambertSampleOf(n, getRandom2(R_ARG_LIST), outVector, pdf);
}

// The full Oren-Nayar model with the interreflection term; rho is the diffuse colour.
static inline float4 OrenNayarEvaluate(float roughness, float4 n, float4 inVector, float4 outVector, float4 rho)
{
    const float4 N = normalize3(n);
    const float4 V = normalize3(-inVector);
    const float4 L = normalize3(outVector);
    const float NdotL = fabs(dot3F4(N, L));
    const float NdotV = fabs(dot3F4(N, V));
    const float thetaV = acos(min(NdotV, 1.f));
    const float thetaL = acos(min(NdotL, 1.f));
    const float alpha = max(thetaV, thetaL);
    const float beta = min(thetaV, thetaL);
    const float gamma = dot3F4(V - N * dot3F4(V, N), L - N * dot3F4(L, N));
    const float s2 = roughness * roughness;
    const float s9 = s2 / (s2 + 0.09f);
    const float c1 = 1.f - 0.5f * s2 / (s2 + 0.33f);
    float c2 = 0.45f * s9;
    const float b2pi = 2.f * beta / PI;
    if (gamma >= 0.f)
        c2 *= sin(alpha);
    else
        c2 *= (sin(alpha) - b2pi * b2pi * b2pi);
    const float ab = 4.f * alpha * beta / (PI * PI);
    const float c3 = 0.125f * s9 * ab * ab;
    const float a = gamma * c2 * tan(beta);
    const float b = (1.f - fabs(gamma)) * c3 * tan((alpha + beta) / 2.f);
    const float l1 = c1 + a + b;
    const float l2 = 0.17f * s2 / (s2 + 0.13f) * (1.f - gamma * b2pi * b2pi);
    return (make_f4(l1) + rho * l2) * (1.f / PI);
}

static inline float4 OrenNayarSample(float roughness, float4 n, float4 inVector, float4* outVector, float* pdf,
                                     float4 rho, R_ARGS)
{
    *outVector = brdfCosineWeighted(n, R_ARG_LIST);
    *pdf = fabs(dot3F4(n, *outVector)) / PI;
    return OrenNayarEvaluate(roughness, n, inVector, *outVector, rho);
}

// ---------------------------------------------------------------------------------------------
// Singular samplers

// Mirror reflection about n, or about ng when that direction falls below the geometric surface.
static inline float4 ReflectionSample(float4 n, float4 ng, float4 inVector, float4* outVector, float* pdf)
{
    float f = max(0.f, dot3F4(n, -inVector));
    *outVector = normalize3(inVector + 2.f * f * n);
    if (dot3F4(*outVector, ng) < BRDF_FLT_EPSILON)
    {
        f = max(0.f, dot3F4(ng, -inVector));
        *outVector = normalize3(inVector + 2.f * f * ng);
    }
    *pdf = 1.f;
    const float cost = fabs(dot3F4(n, *outVector));
    if (cost < BRDF_FLT_EPSILON)
        return make_float4(0.f, 0.f, 0.f, 0.f);
    return make_f4(1.f / cost);
}

// Specular refraction; ior 0 counts as 1. The transmittance is not applied.
static inline float4 RefractionSample(float ior, float4 n, float4 inVector, float4* outVector, float* pdf)
{
    const float eta = (ior == 0.f) ? 1.f : ior;
    uint tir = 0u;
    const float t = fresnelRefraction(inVector, n, eta, outVector, &tir);
    if (tir || t == 0.f)
    {
        *pdf = 0.f;
        return make_float4(0.f, 0.f, 0.f, 0.f);
    }
    const float cosO = fabs(dot3F4(n, *outVector));
    if (cosO < 1.0e-6f)
    {
        *pdf = 0.f;
        return make_float4(0.f, 0.f, 0.f, 0.f);
    }
    *pdf = 1.f;
    return make_float4(1.f / cosO, 1.f / cosO, 1.f / cosO, 0.f);
}

// The ray goes on unchanged; a direction in the tangent plane gives 0 instead of a division by
// zero.
static inline float4 TransparentSample(float4 n, float4 inVector, float4* outVector, float* pdf)
{
    *outVector = inVector;
    *pdf = 1.f;
    const float c = fabs(dot3F4(n, *outVector));
    if (c == 0.f)
        return make_float4(0.f, 0.f, 0.f, 0.f);
    return make_f4(1.f / c);
}

// ---------------------------------------------------------------------------------------------
// Anisotropic GGX in the local frame (z along the normal)

// The tangent pair of n and t, turned by rotation (radians) about n.
static inline void getBasis1(float4 n, float4 t, float4* a, float4* b, float rotation)
{
    const float4 bb = normalize3(cross3(n, t));
    const float4 aa = normalize3(cross3(bb, n));
    const float c = cos(rotation);
    const float s = sin(rotation);
    *a = aa * c - bb * s;
    *b = aa * s + bb * c;
}

static inline float4 toLocal(float4 w, float4 u, float4 v, float4 n)
{
    return make_float4(dot3F4(w, u), dot3F4(w, v), dot3F4(w, n), 0.f);
}

static inline float4 fromLocal(float4 w, float4 u, float4 v, float4 n)
{
    return w.x * u + w.y * v + w.z * n;
}

static inline float evalLambda(float ax, float ay, float4 w)
{
    const float d = sqr(w.x * ax) + sqr(w.y * ay);
    if (d == 0.f)
        return 0.f;
    const float a2 = w.z * w.z / d;
    return 0.5f * (-1.f + sqrt(1.f + 1.f / a2));
}

static inline float evalG1(float lambda)
{
    return 1.f / (lambda + 1.f);
}

static inline float evalG2(float lambdaI, float lambdaO)
{
    return 1.f / (lambdaI + lambdaO + 1.f);
}

static inline float evalD(float ax, float ay, float4 h)
{
    if (h.z <= 0.f)
        return 0.f;
    const float t = (sqr(h.x / ax) + sqr(h.y / ay)) / (h.z * h.z);
    const float h2 = h.z * h.z;
    return 1.f / (PI * sqr(1.f + t)) / (ax * ay * h2 * h2);
}

static inline float2 sampleSlope(float cosTheta, float randU, float randV)
{
    const float c = max(cosTheta, 1e-6f);
    const float q = (1.f + c) * randU - c;
    const float num = c * sqrt((1.f - c) * (1.f + c)) - q * sqrt((1.f - q) * (1.f + q));
    float den = (q - c) * (q + c);
    const float tiny = 1.f / 4294967296.f;
    if (fabs(den) < tiny)
        den = (den < 0.f) ? -tiny : tiny;
    const float slopeX = num / den;
    const float ru = 1.f - 2.f * randV;
    const float u2 = fabs(ru);
    const float z = (u2 * (u2 * (u2 * 0.27385f - 0.73369f) + 0.46341f)) /
                    (u2 * (u2 * (u2 * 0.093073f + 0.309420f) - 1.0f) + 0.597999f);
    const float slopeY = ((ru < 0.f) ? -1.f : 1.f) * z * sqrt(1.f + slopeX * slopeX);
    return make_float2(slopeX, slopeY);
}

// A visible normal for the local outgoing direction wL.
static inline float4 calcMicrofacetAnisoNormal(float ax, float ay, float4 wL, float randU, float randV)
{
    ax = max(0.002f * 1.5f, ax);
    ay = max(0.002f * 1.5f, ay);
    const float4 w = normalize3(make_float4(wL.x * ax, wL.y * ay, wL.z, 0.f));
    const float cosTheta = max(w.z, 0.f);
    float cosPhi = 1.f;
    float sinPhi = 0.f;
    if (cosTheta < 0.99999f)
    {
        const float l = sqrt(w.x * w.x + w.y * w.y);
        cosPhi = w.x / l;
        sinPhi = w.y / l;
    }
    const float2 s0 = sampleSlope(cosTheta, randU, randV);
    const float sx = (cosPhi * s0.x - sinPhi * s0.y) * ax;
    const float sy = (sinPhi * s0.x + cosPhi * s0.y) * ay;
    const float mLen = sqrt(sx * sx + sy * sy + 1.f);
    return make_float4((fabs(sx) < mLen) ? -sx / mLen : 1.f, (fabs(sy) < mLen) ? -sy / mLen : 1.f, 1.f / mLen, 0.f);
}

// Widths of the anisotropic lobes: the squared roughness split by the anisotropy.
static inline void anisoWidths(float roughness, float anisotropic, float* ax, float* ay)
{
    const float r = roughness * roughness;
    const float aspect = sqrt(1.f - 0.9f * anisotropic);
    *ax = max(0.002f, r / aspect);
    *ay = max(0.002f, r * aspect);
}

// The anisotropic lobe's widths and the viewer and light directions in its local frame; false
// unless both lie above the shading surface.
static inline int anisoLocalDirections(float roughness, float anisotropic, float4 tangent, float rotation, float4 n,
                                       float4 inVec, float4 outVec, float* ax, float* ay, float4* woL, float4* wiL)
{
    anisoWidths(roughness, anisotropic, ax, ay);
    float4 u;
    float4 v;
    getBasis1(n, tangent, &u, &v, rotation * 2.f * PI);
    *woL = toLocal(-inVec, u, v, n);
    *wiL = toLocal(outVec, u, v, n);
    return woL->z > 0.f && wiL->z > 0.f;
}

static inline float MicrofacetAnisoReflectGetPdf(float ior, float roughness, float anisotropic, float4 tangent,
                                                 float rotation, float4 n, float4 inVec, float4 outVec)
{
    (void)ior;
    float ax;
    float ay;
    float4 woL;
    float4 wiL;
    if (!anisoLocalDirections(roughness, anisotropic, tangent, rotation, n, inVec, outVec, &ax, &ay, &woL, &wiL))
        return 0.f;
    const float4 m = normalize3(wiL + woL);
    const float d = evalD(ax, ay, m);
    const float g1 = evalG1(evalLambda(ax, ay, woL));
    return g1 * d * 0.25f / woL.z;
}

static inline float MicrofacetAnisoReflectEvaluate(float ior, float roughness, float anisotropic, float4 tangent,
                                                   float rotation, float4 n, float4 inVec, float4 outVec)
{
    (void)ior;
    float ax;
    float ay;
    float4 woL;
    float4 wiL;
    if (!anisoLocalDirections(roughness, anisotropic, tangent, rotation, n, inVec, outVec, &ax, &ay, &woL, &wiL))
        return 0.f;
    const float4 m = normalize3(wiL + woL);
    const float d = evalD(ax, ay, m);
    const float lo = evalLambda(ax, ay, woL);
    const float li = evalLambda(ax, ay, wiL);
    const float g2 = evalG2(li, lo);
    const float g1 = evalG1(lo);
    const float invDenom = (fabs(woL.z) > BRDF_FLT_EPSILON) ? 1.f / fabs(woL.z) : 0.f;
    const float pdf = g1 * d * 0.25f * invDenom;
    return (g2 / g1) * pdf / dot3F4(n, outVec);
}

// Draws a visible normal (one two-number draw). A viewer below the shading hemisphere draws
// with the mirrored direction and gets a negative density; callers discard such samples.
static inline float MicrofacetAnisoReflectSample(float ior, float roughness, float anisotropic, float4 tangent,
                                                 float rotation, float4 n, float4 inVec, float4* outVec, float* pdf,
                                                 R_ARGS)
{
    (void)ior;
    float ax;
    float ay;
    anisoWidths(roughness, anisotropic, &ax, &ay);
    float4 u;
    float4 v;
    getBasis1(n, tangent, &u, &v, rotation * 2.f * PI);
    float4 woL = toLocal(-inVec, u, v, n);
    const float cosNO = woL.z;
    if (!(cosNO > 0.f))
        woL.z = -woL.z;
    const float2 r = getRandom2(R_ARG_LIST);
    const float4 m = calcMicrofacetAnisoNormal(ax, ay, woL, r.x, r.y);
    const float4 wiL = 2.f * dot3F4(m, woL) * m - woL;
    const float d = evalD(ax, ay, m);
    const float lo = evalLambda(ax, ay, woL);
    const float li = evalLambda(ax, ay, wiL);
    const float g2 = evalG2(li, lo);
    const float g1 = evalG1(lo);
    *outVec = fromLocal(wiL, u, v, n);
    // A viewer in the tangent plane has no density to divide by, and a reflection below the
    // shading surface is none (its value would be negative).
    if (cosNO == 0.f || !(wiL.z > 0.f))
    {
        *pdf = 0.f;
        return 0.f;
    }
    *pdf = g1 * d * 0.25f / cosNO;
    return (g2 / g1) * *pdf / dot3F4(n, *outVec);
}

// The shared part of the anisotropic refraction value and density; 0 when the pair is not a
// transmission from the front, under total internal reflection, or for ft <= 0.
static inline float anisoRefractPdf(float ior, float roughness, float anisotropic, float4 tangent, float rotation,
                                    float4 n, float4 inVec, float4 outVec, int checkHt, float* g2g1)
{
    *g2g1 = 0.f;
    float ax;
    float ay;
    anisoWidths(roughness, anisotropic, &ax, &ay);
    const float4 wo = -inVec;
    const float4 wi = outVec;
    const float cosi = dot3F4(wo, n);
    const float eta = (dot3F4(n, wo) < 0.f) ? ior : 1.f / ior;
    if (eta * eta * (1.f - cosi * cosi) > 1.f)
        return 0.f;
    float4 u;
    float4 v;
    getBasis1(n, tangent, &u, &v, rotation * 2.f * PI);
    const float4 woL = toLocal(wo, u, v, n);
    const float4 wiL = toLocal(wi, u, v, n);
    if (!(wiL.z < 0.f && woL.z > 0.f))
        return 0.f;
    float4 ht = -(ior * wiL + woL);
    if (ior < 1.f)
        ht = -ht;
    const float invHt2 = 1.f / dot3F4(ht, ht);
    ht = normalize3(ht);
    const float cosHO = dot3F4(ht, woL);
    uint tir = 0u;
    const float ft = 1.f - evalFresnelDielectric(cosHO, ior, &tir);
    if (!(ft > 0.f))
        return 0.f;
    if (checkHt && ht.z <= 0.f)
        return 0.f;
    const float cosHI = dot3F4(ht, wiL);
    // Only a micro-normal that the viewer sees, with wi behind it, refracts wo into wi.
    if (cosHO <= 0.f || cosHI >= 0.f)
        return 0.f;
    const float dt = evalD(ax, ay, ht);
    const float lo = evalLambda(ax, ay, woL);
    const float li = evalLambda(ax, ay, wiL);
    const float g2 = evalG2(li, lo);
    const float g1 = evalG1(lo);
    *g2g1 = g2 / g1;
    const float invDenom = (fabs(woL.z) > BRDF_FLT_EPSILON) ? 1.f / fabs(woL.z) : 0.f;
    return fabs(cosHI * cosHO) * ior * ior * (g1 * dt) * invHt2 * invDenom;
}

static inline float MicrofacetAnisoRefractEvaluate(float ior, float roughness, float anisotropic, float4 tangent,
                                                   float rotation, float4 n, float4 inVec, float4 outVec)
{
    float g2g1 = 0.f;
    const float pdf = anisoRefractPdf(ior, roughness, anisotropic, tangent, rotation, n, inVec, outVec, 0, &g2g1);
    if (pdf == 0.f)
        return 0.f;
    return g2g1 * pdf / fabs(dot3F4(n, outVec));
}

static inline float MicrofacetAnisoRefractGetPdf(float ior, float roughness, float anisotropic, float4 tangent,
                                                 float rotation, float4 n, float4 inVec, float4 outVec)
{
    float g2g1 = 0.f;
    return anisoRefractPdf(ior, roughness, anisotropic, tangent, rotation, n, inVec, outVec, 1, &g2g1);
}

static inline float MicrofacetAnisoRefractSample(float ior, float roughness, float anisotropic, float4 tangent,
                                                 float rotation, float4 n, float4 inVec, float4* outVec, float* pdf,
                                                 R_ARGS)
{
    float ax;
    float ay;
    anisoWidths(roughness, anisotropic, &ax, &ay);
    const float4 wo = -inVec;
    float4 u;
    float4 v;
    getBasis1(n, tangent, &u, &v, rotation * 2.f * PI);
    const float4 woL = toLocal(wo, u, v, n);
    const float cosNO = woL.z;
    const float sgn = (cosNO <= 0.f) ? -1.f : 1.f;
    const float2 r = getRandom2(R_ARG_LIST);
    const float4 m = calcMicrofacetAnisoNormal(ax, ay, sgn * woL, r.x, r.y);
    const float4 worldM = fromLocal(m, u, v, n);
    float4 wi;
    uint tir = 0u;
    fresnelRefraction(inVec, worldM, ior, &wi, &tir);
    if (tir)
    {
        *pdf = 0.f;
        return 0.f;
    }
    const float4 wiL = toLocal(wi, u, v, n);
    const float cosHO = fabs(dot3F4(woL, m));
    const float cosHI = fabs(dot3F4(wiL, m));
    const float d = evalD(ax, ay, m);
    const float lo = evalLambda(ax, ay, woL);
    const float li = evalLambda(ax, ay, wiL);
    const float g2 = evalG2(li, lo);
    const float g1 = evalG1(lo);
    const float4 ht = -(ior * wiL + woL);
    const float invHt2 = 1.f / dot3F4(ht, ht);
    const float invDenom = (fabs(woL.z) > BRDF_FLT_EPSILON) ? 1.f / fabs(woL.z) : 0.f;
    *pdf = fabs(cosHI * cosHO) * ior * ior * (g1 * d) * invHt2 * invDenom;
    *outVec = wi;
    const float cosThetaO = dot3F4(n, wi);
    return (g2 / g1) * *pdf * ((fabs(cosThetaO) > BRDF_FLT_EPSILON) ? 1.f / fabs(cosThetaO) : 0.f);
}

// ---------------------------------------------------------------------------------------------
// Ward; the rotation is in radians.

static inline int wardHalfVector(float4 tangent, float roughnessX, float roughnessY, float rotation, float4 n,
                                 float4 inVec, float4 outVec, float* e, float4* wh, float* rx, float* ry)
{
    if (tangent.x == 0.f && tangent.y == 0.f && tangent.z == 0.f)
        return 0;
    const float4 wo = -inVec;
    const float4 wi = outVec;
    if (fabs(dot3F4(n, wi)) <= 0.f || fabs(dot3F4(n, wo)) <= 0.f)
        return 0;
    *wh = normalize3(wi + wo);
    float4 x;
    float4 y;
    getBasis1(n, tangent, &x, &y, rotation);
    *rx = max(1.0e-5f, roughnessX);
    *ry = max(1.0e-5f, roughnessY);
    const float hn = dot3F4(*wh, n);
    *e = (sqr(dot3F4(*wh, x) / *rx) + sqr(dot3F4(*wh, y) / *ry)) / (hn * hn);
    return 1;
}

static inline float WardEvaluate(float4 tangent, float roughnessX, float roughnessY, float rotation, float4 n,
                                 float4 inVec, float4 outVec)
{
    float e;
    float4 wh;
    float rx;
    float ry;
    if (!wardHalfVector(tangent, roughnessX, roughnessY, rotation, n, inVec, outVec, &e, &wh, &rx, &ry))
        return 0.f;
    const float denom = 4.f * PI * rx * ry * (fabs(dot3F4(n, outVec)) * fabs(dot3F4(n, inVec)));
    if (denom <= 0.f)
        return 0.f;
    return exp(-e) / denom;
}

static inline float WardGetPdf(float4 tangent, float roughnessX, float roughnessY, float rotation, float4 n,
                               float4 inVec, float4 outVec)
{
    float e;
    float4 wh;
    float rx;
    float ry;
    if (!wardHalfVector(tangent, roughnessX, roughnessY, rotation, n, inVec, outVec, &e, &wh, &rx, &ry))
        return 0.f;
    const float oh = dot3F4(wh, -inVec);
    const float hn = dot3F4(wh, n);
    const float denom = 4.f * PI * rx * ry * oh * hn * hn * hn;
    if (denom <= 0.f)
        return 0.f;
    return exp(-e) / denom;
}

// Draws a half-vector (one two-number draw). A direction below the geometric surface is drawn
// again in a frame about ng, and n is then replaced by ng.
static inline float WardSample(float4 tangent, float roughnessX, float roughnessY, float rotation, float4* n,
                               float4 ng, float4 inVec, float4* outVec, float* pdf, R_ARGS)
{
    *pdf = 0.f;
    *outVec = make_float4(0.f, 0.f, 0.f, 0.f);
    const float4 wo = -inVec;
    if (fabs(dot3F4(*n, wo)) <= 0.f)
        return 0.f;
    float4 x;
    float4 y;
    getBasis1(*n, tangent, &x, &y, rotation);
    const float rx = max(1.0e-5f, roughnessX);
    const float ry = max(1.0e-5f, roughnessY);
    const float alphaRatio = ry / rx;
    const float2 r = getRandom2(R_ARG_LIST);
    const float uu = r.x;
    const float vv = r.y;
    // Azimuth of the anisotropic distribution: tan(phi) = (ry / rx) tan(2 pi u), in the quadrant
    // of 2 pi u.
    const float tanPhi = alphaRatio * tan(2.f * PI * uu);
    const float k = 1.f / sqrt(1.f + tanPhi * tanPhi);
    const float cosPhi = (uu < 0.25f || uu >= 0.75f) ? k : -k;
    const float sinPhi = tanPhi * cosPhi;
    const float thetaDenom = cosPhi * cosPhi / (rx * rx) + sinPhi * sinPhi / (ry * ry);
    const float tan2 = -log(1.f - vv) / thetaDenom;
    const float cosTheta = 1.f / sqrt(1.f + tan2);
    const float sinTheta = cosTheta * sqrt(tan2);
    const float4 h = make_float4(sinTheta * cosPhi, sinTheta * sinPhi, cosTheta, 0.f);
    float4 wh = h.x * x + h.y * y + h.z * *n;
    float oh = fabs(dot3F4(wh, wo));
    *outVec = normalize3(2.f * oh * wh - wo);
    if (dot3F4(*outVec, ng) < BRDF_FLT_EPSILON)
    {
        getBasis1(ng, tangent, &x, &y, rotation);
        wh = h.x * x + h.y * y + h.z * ng;
        oh = fabs(dot3F4(wh, wo));
        *outVec = normalize3(2.f * oh * wh - wo);
        *n = ng;
    }
    *pdf = max(0.f, WardGetPdf(tangent, rx, ry, rotation, *n, inVec, *outVec));
    if (*pdf == 0.f)
        return 0.f;
    return WardEvaluate(tangent, rx, ry, rotation, *n, inVec, *outVec);
}

#endif
