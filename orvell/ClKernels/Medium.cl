// Participating media: free-flight sampling in a homogeneous medium (one colour channel chosen
// per sample, weighted over all three), transmittance, and the Henyey-Greenstein phase function.
// Needs Math.cl first (getBasis). The host compiles this same text as C++ (ClKernels/host), so it
// keeps to what both sides understand; random numbers come in as arguments.
#line 6 "Medium.cl"

#ifndef OV_MEDIUM_CL
#define OV_MEDIUM_CL 1

#define MEDIUM_INV_4PI 0.07957747154594767f
#define MEDIUM_TWO_PI 6.2831853f

// The anisotropy the phase function accepts: [-0.999, 0.999].
static inline float Medium_clampPhaseG(float g)
{
    return clamp(g, -0.999f, 0.999f);
}

// Henyey-Greenstein phase value for the directions a and b (c = dot(a, b)); also its pdf.
static inline float Medium_henyeyGreenstein(float g, float4 a, float4 b)
{
    float c = dot3F4(a, b);
    float d = 1.f + g * g + 2.f * g * c;
    return MEDIUM_INV_4PI * (1.f - g * g) / (d * sqrt(d));
}

// Colour channel (0 x, 1 y, 2 z) whose coefficient a free-flight distance is sampled with.
static inline int Medium_pickChannel(float u)
{
    int c = (int)(3.f * u);
    return c < 2 ? c : 2;
}

static inline float Medium_channel(float4 v, int c)
{
    return c == 0 ? v.x : (c == 1 ? v.y : v.z);
}

// Whether a distance is drawn: the chosen channel attenuates and scattering is allowed (not right
// after a scattering event of a single-scattering medium).
static inline int Medium_drawsDistance(float4 sigmaT, int channel, int afterScatter, int singleScatter)
{
    return (Medium_channel(sigmaT, channel) > 0.f && (afterScatter == 0 || singleScatter == 0)) ? 1 : 0;
}

// What a homogeneous medium of extinction sigmaT emitting `emission` per unit length gives off
// towards the start of a segment of length d: the emission of each stretch attenuated by the
// medium in front of it, (1 - exp(-sigma d)) / sigma per colour channel (d where sigma is 0), with
// no share of the albedo (w 0). The expected value of what a grid medium gathers over its free
// flights (sparseGrid_emissionDistance), here in closed form.
static inline float4 Medium_homogeneousEmission(float4 sigmaT, float4 emission, float d)
{
    if (emission.x == 0.f && emission.y == 0.f && emission.z == 0.f)
        return make_float4(0.f, 0.f, 0.f, 0.f);
    const float ex = sigmaT.x > 0.f ? (1.f - exp(-sigmaT.x * d)) / sigmaT.x : d;
    const float ey = sigmaT.y > 0.f ? (1.f - exp(-sigmaT.y * d)) / sigmaT.y : d;
    const float ez = sigmaT.z > 0.f ? (1.f - exp(-sigmaT.z * d)) / sigmaT.z : d;
    return make_float4(ex * emission.x, ey * emission.y, ez * emission.z, 0.f);
}

// Free flight through a homogeneous medium over [0, tMax]. channel from Medium_pickChannel,
// uDist the distance number (read only when Medium_drawsDistance). Writes the path weight and the
// medium's emission over the whole segment (Medium_homogeneousEmission: the path's later
// segments start where this one scatters, so none of it is counted twice); returns the
// scattering distance, or -1 when the segment is crossed. When the sample's pdf is 0 or not
// finite (it underflows in long or dense media) the weight is 0, -1 is returned, and the caller
// ends the path.
static inline float Medium_sampleHomogeneous(float4 scattering, float4 absorption, float4 emission, int channel,
                                             int drawsDistance, float uDist, float tMax, float4* throughput,
                                             float4* emissionOut)
{
    float4 sigmaT = scattering + absorption;
    *emissionOut = Medium_homogeneousEmission(sigmaT, emission, tMax);
    float4 w = make_float4(1.f, 1.f, 1.f, 1.f);
    float t = tMax;
    int scattered = 0;
    if (drawsDistance)
    {
        float s = -log(1.f - uDist) / Medium_channel(sigmaT, channel);
        if (!isfinite(s))
            s = 0.f;
        scattered = tMax > s ? 1 : 0;
        t = scattered ? s : tMax;
        float px = (scattered ? sigmaT.x : 1.f) * exp(-t * sigmaT.x);
        float py = (scattered ? sigmaT.y : 1.f) * exp(-t * sigmaT.y);
        float pz = (scattered ? sigmaT.z : 1.f) * exp(-t * sigmaT.z);
        float pdf = (px + py + pz) / 3.f;
        if (!(pdf > 0.f) || !isfinite(pdf))
        {
            *throughput = make_float4(0.f, 0.f, 0.f, 0.f);
            return -1.f;
        }
        w = w / pdf;
    }
    if (sigmaT.x != 0.f || sigmaT.y != 0.f || sigmaT.z != 0.f || sigmaT.w != 0.f)
    {
        float4 tr = make_float4(exp(-t * sigmaT.x), exp(-t * sigmaT.y), exp(-t * sigmaT.z), 1.f);
        w = w * tr * (scattered ? scattering : make_float4(1.f, 1.f, 1.f, 1.f));
    }
    *throughput = w;
    return scattered ? t : -1.f;
}

// Transmittance over a distance x: exp(-sigma_t x) per colour channel (1 where sigma_t is 0),
// w = 1.
static inline float4 Medium_homogeneousTransmittance(float4 sigmaT, float x)
{
    return make_float4(sigmaT.x != 0.f ? exp(-sigmaT.x * x) : 1.f, sigmaT.y != 0.f ? exp(-sigmaT.y * x) : 1.f,
                       sigmaT.z != 0.f ? exp(-sigmaT.z * x) : 1.f, 1.f);
}

// A direction about dir, the direction of travel, distributed by the Henyey-Greenstein function
// of anisotropy g (mean cosine g about dir, density Medium_henyeyGreenstein(g, -dir, direction)),
// from the numbers u1, u2.
static inline float4 Medium_sampleHenyeyGreensteinDir(float g, float4 dir, float u1, float u2)
{
    float cosTheta;
    if (fabs(g) < 1e-6f)
        cosTheta = 1.f - 2.f * u1;
    else
    {
        float s = (1.f - g * g) / (1.f - g + 2.f * g * u1);
        cosTheta = (1.f + g * g - s * s) / (2.f * g);
    }
    float sinTheta = sqrt(max(0.f, 1.f - cosTheta * cosTheta));
    float phi = MEDIUM_TWO_PI * u2;
    float4 t, b;
    getBasis(dir, &t, &b);
    return t * (sinTheta * cos(phi)) + b * (sinTheta * sin(phi)) + dir * cosTheta;
}

#endif  // OV_MEDIUM_CL
