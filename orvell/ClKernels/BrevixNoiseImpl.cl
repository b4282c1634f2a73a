// The noise types of the noise nodes, one function each, over the core of BrevixNoiseCore.cl.
// A type's position is (x, y, time, 0): offsets and per-type scales move the spatial lanes only
// (the mask (1, 1, 0, 0)), while the fractal sums scale all four lanes.
// Every type follows one pattern: an octave loop with a weighted fractional octave, an optional
// cut of the octave count by the sample radius, an optional blend toward the type's average
// (the filter) and, for absolute noise, the remap |2v - 1|.
// Needs BrevixMath.cl and BrevixNoiseCore.cl first; a program that lists this text without the
// core (the text built on its own) gets no definitions from it.

#if !defined(BREVIX_NOISE_IMPL_CL) && defined(BREVIX_NOISE_CORE_CL)
#define BREVIX_NOISE_IMPL_CL

// ---------------------------------------------------------------------------------------------
// Shared pieces of the types

// (x + a, y + a, z, w).
static inline float4 NoiseMoveXY(float4 p, float a)
{
    return make_float4(p.x + a, p.y + a, p.z, p.w);
}

// (x s, y s, z, 0): the spatial lanes scaled, the time lane kept.
static inline float4 NoiseScaleXY(float4 p, float s)
{
    return make_float4(p.x * s, p.y * s, p.z, 0.f);
}

static inline float NoiseCutoffBase(float sampleRadius)
{
    return sampleRadius > 0.f ? 0.5f / sampleRadius : 20.f;
}

// The octave count lowered toward the cut-off; min(o, 20) with sample radius 0.
static inline float NoiseCut(float o, float k, float sampleRadius)
{
    float c = NoiseCutoffBase(sampleRadius);
    if (c >= o)
        return o;
    return fmin(NoiseBlend(o, c, k), 20.f);
}

static inline float NoiseFilter(float v, float average, float sampleRadius)
{
    if (sampleRadius > 0.f)
        v = NoiseBlend(average, v, fmin(0.5f / sampleRadius, 1.f));
    return v;
}

static inline float NoiseRemap(float v, bool absolute)
{
    return absolute ? fabs(2.f * v - 1.f) : v;
}

// Sum of s 0.5^(k-1) over the whole octaves, the next term weighted by the fraction.
static inline float NoiseHalvingAverage(float s, float octaves)
{
    octaves = NoiseOctaveCap(octaves);
    int n = convert_int(octaves);
    float rem = octaves - (float)n;
    float sum = 0.f;
    float term = s;
    for (int k = 1; k <= n; k++)
    {
        sum += term;
        term = term * 0.5f;
    }
    return NoiseBlend(sum, sum + term, rem);
}

// ---------------------------------------------------------------------------------------------
// The types

static inline float BoxNoise3d(float2 xy, float time, bool absolute, float sampleRadius, NOISETABLE_ARGS)
{
    float nx = xy.x + SNoise3d(make_float4(xy.x, 0.f, time, 0.f), false, NOISETABLE_PASS);
    float ny = xy.y + SNoise3d(make_float4(0.f, xy.y, time, 0.f), false, NOISETABLE_PASS);
    float v = SNoise3d(make_float4(nx, ny, time, 0.f), false, NOISETABLE_PASS) * 0.5f + 0.5f;
    v = NoiseFilter(v, 0.5f, sampleRadius);
    return NoiseRemap(v, absolute);
}

static inline float BlisteredTurbulence(float4 p, float o, bool absolute, float sampleRadius, NOISETABLE_ARGS)
{
    float c = NoiseCutoffBase(sampleRadius);
    float o2 = o;
    if (c < o)
    {
        o2 = clamp(0.75f * o + 0.625f * c, 0.f, 20.f);
        o = clamp(NoiseBlend(o, o2, 0.25f), 0.f, 20.f);
    }
    float4 q = make_float4(p.x * 0.4f, p.y * 0.4f, p.z, p.w);
    float b = UnsafeBoxStep(-1.5f, 3.0f, Turbulence(q, o2, false, NOISETABLE_PASS));
    float v = BoxStep(0.5f - b, 0.5f + b, UnsafeBoxStep(-1.5f, 3.0f, Turbulence(p, o, absolute, NOISETABLE_PASS)));
    return NoiseRemap(v, absolute);
}

static inline float BuyaNoise(float4 p, float o, bool absolute, float sampleRadius, NOISETABLE_ARGS)
{
    float f = Fbm(p, NoiseCut(o, 0.25f, sampleRadius), NOISETABLE_PASS) * 0.5f;
    float v = UnsafeBoxStep(0.f, 0.35f, f * f);
    return NoiseRemap(v, absolute);
}

// The x lane of the random entry of the lattice cell; no remap.
static inline float CellNoise3d(float2 xy, float time, float sampleRadius, NOISETABLE_ARGS)
{
    int ix = NoiseWrap(floor(xy.x + 0.000001f));
    int iy = NoiseWrap(floor(xy.y + 0.000001f));
    int it = NoiseWrap(floor(time));
    int k = NOISE_PERM(ix + NOISE_PERM(iy + NOISE_PERM(it)));
    float v = noiseRandomTable[4 * k];
    return NoiseFilter(v, 0.5f, sampleRadius);
}

static inline float CranalNoise(float4 p, float o, bool absolute, float sampleRadius, NOISETABLE_ARGS)
{
    float oc = NoiseCut(o, 0.25f, sampleRadius);
    float v = 0.5f;
    if (oc > 0.f)
    {
        v = 0.f;
        float4 q = p;
        int n = convert_int(oc);
        for (int k = 1; k <= n; k++)
        {
            v += pow(SNoise(q, true, NOISETABLE_PASS), 1.f / 3.f);
            q = NoiseMoveXY(q, 3.f);
        }
        float r = oc - (float)n;
        if (r > 0.001f)
            v += pow(SNoise(q, true, NOISETABLE_PASS), 1.f / 3.f);
        if (oc >= 1.f)
            v = v / oc;
        else
            v = v - r * 0.5f + 0.5f;
    }
    return NoiseRemap(v, absolute);
}

// Always the 4D lattice noise, the time in w; position is (x, y, 1.234, 0).
static inline float DentsNoise(float4 position, float time, float o, bool absolute, float sampleRadius,
                               NOISETABLE_ARGS)
{
    o = NoiseOctaveCap(o);
    int n = convert_int(o);
    float rem = o - (float)n;
    float v = 0.f;
    for (int k = 1; k <= n; k++)
    {
        float fk = (float)k;
        float4 q = make_float4(position.x + fk, position.y + fk, position.z + fk, time);
        v = max(UnsafeBoxStep(0.f, 0.65f, SNoise4d(q, true, NOISETABLE_PASS)), v);
    }
    if (rem > 0.001f)
    {
        float fk = (float)(n + 1);
        float4 q = make_float4(position.x + fk, position.y + fk, position.z + fk, time);
        v = max(rem * UnsafeBoxStep(0.f, 0.65f, SNoise4d(q, true, NOISETABLE_PASS)), v);
    }
    if (sampleRadius > 0.f)
        v = NoiseFilter(v, NoiseHalvingAverage(0.35f, o), sampleRadius);
    v = UnsafeBoxStep(0.25f, 1.f - 0.25f, v) * v;
    return NoiseRemap(v, absolute);
}

static inline float DisplacedTurbulenceTerm(float4 q, NOISETABLE_ARGS)
{
    float d = SNoise(q, false, NOISETABLE_PASS) + SNoise(q + q, false, NOISETABLE_PASS) * 0.5f;
    return SNoise(NoiseMoveXY(q, d), false, NOISETABLE_PASS) * 0.5f + 0.5f;
}

static inline float DisplacedTurbulence(float4 p, float o, bool absolute, float sampleRadius, NOISETABLE_ARGS)
{
    float oc = NoiseCut(o, 0.25f, sampleRadius);
    int n = convert_int(oc);
    float r = oc - (float)n;
    float v = 0.5f;
    if (oc > 0.f)
    {
        v = 0.f;
        float4 q = p;
        for (int k = 1; k <= n; k++)
        {
            v += DisplacedTurbulenceTerm(q, NOISETABLE_PASS);
            q = NoiseMoveXY(q, 5.f);
        }
        if (r > 0.001f)
            v += DisplacedTurbulenceTerm(q, NOISETABLE_PASS) * r;
        if (oc >= 1.f)
            v = v / oc;
        else
            v = v - r * 0.5f + 0.5f;
    }
    return NoiseRemap(v, absolute);
}

static inline float FbmNoise(float4 p, float o, bool absolute, float sampleRadius, NOISETABLE_ARGS)
{
    float v = UnsafeBoxStep(-1.75f, 3.5f, Fbm(p, NoiseCut(o, 1.f, sampleRadius), NOISETABLE_PASS));
    return NoiseRemap(v, absolute);
}

static inline float HamaNoise(float4 p, float o, bool absolute, float sampleRadius, NOISETABLE_ARGS)
{
    o = NoiseOctaveCap(o);
    int n = convert_int(o);
    float rem = o - (float)n;
    float v = 0.f;
    for (int k = 1; k <= n; k++)
    {
        float s = SmoothStep(0.65f, 1.0f, 1.f - SNoise(NoiseMoveXY(p, (float)(k + 10)), true, NOISETABLE_PASS));
        v = max(v, s);
    }
    if (rem > 0.0001f)
    {
        float s =
            SmoothStep(0.65f, 1.0f, 1.f - SNoise(NoiseMoveXY(p, (float)(n + 11)), true, NOISETABLE_PASS)) * rem;
        v = max(v, s);
    }
    if (sampleRadius > 0.f)
        v = NoiseFilter(v, NoiseHalvingAverage(0.5f, o), sampleRadius);
    v = 1.f - v;
    return NoiseRemap(v, absolute);
}

static inline float LukaNoise(float4 p, float o, bool absolute, float sampleRadius, NOISETABLE_ARGS)
{
    float t = Turbulence(p, o, true, NOISETABLE_PASS);
    float d = SNoise(p, false, NOISETABLE_PASS) * 0.5f;
    float v = BoxStep(0.5f - t, 0.5f + t,
                      UnsafeBoxStep(-2.0f, 4.0f,
                                    Turbulence(NoiseMoveXY(p, d), NoiseCut(o, 0.25f, sampleRadius), true,
                                               NOISETABLE_PASS)));
    v = UnsafeBoxStep(0.5f, 0.3f, v);
    return NoiseRemap(v, absolute);
}

static inline float ModNoise3d(float2 xy, float time, float sampleRadius, NOISETABLE_ARGS)
{
    float v = SNoise3d(make_float4(floor(xy.x), floor(xy.y), time, 0.f), false, NOISETABLE_PASS) * 0.5f + 0.5f;
    return NoiseFilter(v, 0.5f, sampleRadius);
}

static inline float NakiNoise(float4 p, float o, bool absolute, float sampleRadius, NOISETABLE_ARGS)
{
    float d = Turbulence(p, NoiseCut(o, 0.25f, sampleRadius), true, NOISETABLE_PASS) * 0.5f;
    float v = SNoise(NoiseMoveXY(p, d), false, NOISETABLE_PASS) * 0.5f + 0.5f;
    v = UnsafeBoxStep(0.4f, 0.6f, (v + SmoothStep(0.4f, 0.6f, d * 0.25f + 0.5f)) * 0.5f);
    v = NoiseFilter(v, 0.5f, sampleRadius);
    return NoiseRemap(v, absolute);
}

static inline float NoiseNoise(float4 p, bool absolute, float sampleRadius, NOISETABLE_ARGS)
{
    float v = SNoise(p, false, NOISETABLE_PASS) * 0.5f + 0.5f;
    v = NoiseFilter(v, 0.5f, sampleRadius);
    return NoiseRemap(v, absolute);
}

// No cut-off, filter or remap.
static inline float NutousNoise(float4 p, float o, bool absolute, NOISETABLE_ARGS)
{
    float d = Turbulence(p, o, false, NOISETABLE_PASS) * 0.5f;
    return UnsafeBoxStep(0.f, 0.5f, fabs(Turbulence(NoiseMoveXY(p, d), o, absolute, NOISETABLE_PASS)) * 0.5f);
}

static inline float OberNoise(float4 p, float o, bool absolute, float sampleRadius, NOISETABLE_ARGS)
{
    float t = Turbulence(p, o, true, NOISETABLE_PASS) * 0.5f;
    float d = SNoise(p, false, NOISETABLE_PASS);
    float4 q = make_float4(p.x + d, p.y + d, 0.f, 0.f);
    float v = BoxStep(0.5f - t, 0.5f + t,
                      UnsafeBoxStep(-0.5f, 1.1f, RidgedMultifractal3d(q, o, 0.25f, 1.0f, NOISETABLE_PASS)));
    v = SmoothStep(0.4f, 0.9f, 1.f - v);
    if (sampleRadius > 0.f)
        v = NoiseFilter(v, NoiseBlend(0.8f, 0.3f, UnsafeBoxStep(0.f, 4.f, o)), sampleRadius);
    return NoiseRemap(v, absolute);
}

static inline float PezoNoise(float4 p, float o, bool absolute, float sampleRadius, NOISETABLE_ARGS)
{
    float c1 = 20.f;
    float c2 = 20.f;
    float w = 20.f;
    if (sampleRadius > 0.f)
    {
        c1 = 0.5f / sampleRadius;
        w = c1;
        c2 = 0.1f * c1;
    }
    float oA = o;
    float oB = o;
    if (c1 < o || c2 < o)
    {
        oB = fmin(NoiseBlend(o, c2, 0.25f), 20.f);
        if (c1 < o)
            oA = fmin(NoiseBlend(o, c1, 0.25f), 20.f);
    }
    int n = convert_int(oA);
    float rem = oA - (float)n;
    float v = 1.f;
    float a = 0.5f;
    for (int k = 1; k <= n; k++)
    {
        v = v * SmoothStep(0.6f, 1.0f, 1.f - SNoise(NoiseMoveXY(p, (float)(20 * k)), true, NOISETABLE_PASS));
        a = a * 0.5f;
    }
    float u = v;
    if (rem > 0.0001f)
    {
        u = u * SmoothStep(0.6f, 1.0f, 1.f - SNoise(NoiseMoveXY(p, (float)(20 * (n + 1))), true, NOISETABLE_PASS));
        v = NoiseBlend(v, u, rem);
        a = NoiseBlend(a, a * 0.5f, rem);
    }
    v = NoiseBlend(a, v, clamp(w, 0.f, 1.f));
    float4 q = make_float4(p.x * 10.f, p.y * 10.f, 0.f, 0.f);
    float t = SmoothStep(-1.5f, 1.5f, Turbulence(q, oB, true, NOISETABLE_PASS));
    t = NoiseBlend(0.25f, t, clamp(0.1f * w, 0.f, 1.f));
    v = SmoothStep(0.f, 0.8f, NoiseBlend(0.25f, 1.0f, v) * t);
    return NoiseRemap(v, absolute);
}

static inline float PoxoNoise(float4 p, float o, bool absolute, NOISETABLE_ARGS)
{
    o = fmin(6.f, o);
    int n = convert_int(o);
    float rem = o - (float)n;
    float size = 1.f;
    float v = 0.f;
    for (int k = 1; k <= n; k++)
    {
        float t = Turbulence(NoiseScaleXY(p, size), 3.0f, true, NOISETABLE_PASS);
        v += fabs(t - v) * 0.5f;
        size = size * 2.f;
    }
    float t = Turbulence(NoiseScaleXY(p, size), 3.0f, true, NOISETABLE_PASS);
    v += fabs(t - v) * 0.5f * rem;
    if (o != 0.f)
        v = v / o;
    v = clamp(pow(v, 0.7369656f), 0.f, 1.f);
    v = UnsafeBoxStep(0.f, 0.5f, v * v * 2.f);
    return NoiseRemap(v, absolute);
}

// Absolute acts inside the turbulence only; no remap.
static inline float SemaNoise(float4 p, float o, bool absolute, float sampleRadius, NOISETABLE_ARGS)
{
    o = NoiseOctaveCap(o);
    int n = convert_int(o);
    float rem = o - (float)n;
    float v = 0.f;
    for (int k = 1; k <= n; k++)
    {
        float4 q = make_float4(p.x + 21.f * (float)k, p.y + 11.f * (float)k, p.z, p.w);
        v = max(v, SmoothStep(0.875f, 0.999f, 1.f - SNoise(q, true, NOISETABLE_PASS)));
    }
    if (rem > 0.f)
    {
        float4 q = make_float4(p.x + 21.f * (float)(n + 1), p.y + 11.f * (float)(n + 1), p.z, p.w);
        float s = (1.f - SNoise(q, true, NOISETABLE_PASS)) * rem;
        if (SmoothStep(0.875f, 0.999f, s) > v)
            v = s;
    }
    v = UnsafeBoxStep(0.95f, 1.f - 0.95f, v) + (Turbulence(p, 1.0f, absolute, NOISETABLE_PASS) * 0.25f + 0.5f) * 0.05f;
    if (sampleRadius > 0.f)
        v = NoiseFilter(v, NoiseHalvingAverage(0.15f, o), sampleRadius);
    return v;
}

static inline float StuplNoise(float4 p, float o, bool absolute, float sampleRadius, NOISETABLE_ARGS)
{
    float t = Turbulence(p, o, true, NOISETABLE_PASS);
    float d = SNoise(p, false, NOISETABLE_PASS);
    float v = UnsafeBoxStep(-2.0f, 4.0f,
                            Turbulence(NoiseMoveXY(p, d), NoiseCut(o, 0.25f, sampleRadius), false, NOISETABLE_PASS));
    v = SmoothStepNoNormalize(BoxStep(0.5f - t, 0.5f + t, v));
    return NoiseRemap(v, absolute);
}

// No remap: absolute acts inside the turbulence.
static inline float TurbulenceNoise(float4 p, float o, bool absolute, float sampleRadius, NOISETABLE_ARGS)
{
    return UnsafeBoxStep(-1.75f, 3.5f, Turbulence(p, NoiseCut(o, 0.25f, sampleRadius), absolute, NOISETABLE_PASS));
}

static inline float VLNoise3d(float2 xy, float time, bool absolute, float sampleRadius, NOISETABLE_ARGS)
{
    float nx = xy.x + SNoise3d(make_float4(xy.x - 2.f, xy.y + 7.f, time, 0.f), false, NOISETABLE_PASS);
    float ny = xy.y + SNoise3d(make_float4(xy.x + 13.f, xy.y - 1.f, time, 0.f), false, NOISETABLE_PASS);
    float v = SNoise3d(make_float4(nx, ny, time, 0.f), false, NOISETABLE_PASS) * 0.5f + 0.5f;
    v = NoiseFilter(v, 0.5f, sampleRadius);
    return NoiseRemap(v, absolute);
}

static inline float WavyTurbulence(float4 p, float o, bool absolute, float sampleRadius, NOISETABLE_ARGS)
{
    float s = SNoise(p, false, NOISETABLE_PASS) * 0.3f;
    float t = Turbulence(NoiseMoveXY(p, s), NoiseCut(o, 0.25f, sampleRadius), true, NOISETABLE_PASS);
    float v = SNoise(NoiseMoveXY(p, t), false, NOISETABLE_PASS) * 0.5f + 0.5f;
    v = NoiseFilter(v, 0.5f, sampleRadius);
    return NoiseRemap(v, absolute);
}

// Lattice noise at a point named by the nearest feature point's entry; no remap.
static inline float CellVoronoi(float4 p, float sampleRadius, NOISETABLE_ARGS)
{
    float distance[1];
    int index[1];
    Voronoi(p, 1, distance, index, NOISETABLE_PASS);
    int k = index[0];
    float4 q = make_float4((float)(k & PERMUTATIONTABLEMASK), (float)(NOISE_PERM(k + 1) & PERMUTATIONTABLEMASK),
                           (float)(NOISE_PERM(k + 2) & PERMUTATIONTABLEMASK), 0.f);
    float v = SNoise3d(q, false, NOISETABLE_PASS) * 0.5f + 0.5f;
    return NoiseFilter(v, 0.5f, sampleRadius);
}

static inline float DisplacedVoronoi3d(float4 p, float o, bool absolute, float sampleRadius, NOISETABLE_ARGS)
{
    float fx = Fbm(make_float4(2.2f * p.x, 2.2f * p.y, p.z, 0.f), o, NOISETABLE_PASS) * 0.15f;
    float fy = Fbm(make_float4(2.2f * (p.x + 7.f), 2.2f * (p.y + 9.f), p.z, 0.f), o, NOISETABLE_PASS) * 0.15f;
    float distance[1];
    int index[1];
    Voronoi3d(make_float4(p.x + fx, p.y + fy, p.z, 0.f), 1, distance, index, NOISETABLE_PASS);
    float v = sqrt(distance[0]);
    v = NoiseFilter(v, 0.5f, sampleRadius);
    return NoiseRemap(v, absolute);
}

static inline float Voronoi1(float4 p, bool absolute, float sampleRadius, NOISETABLE_ARGS)
{
    float distance[1];
    int index[1];
    Voronoi(p, 1, distance, index, NOISETABLE_PASS);
    float v = sqrt(distance[0]);
    v = NoiseFilter(v, 0.5f, sampleRadius);
    return NoiseRemap(v, absolute);
}

static inline float Voronoi2(float4 p, bool absolute, float sampleRadius, NOISETABLE_ARGS)
{
    float distance[2];
    int index[2];
    Voronoi(p, 2, distance, index, NOISETABLE_PASS);
    float v = sqrt(distance[1]);
    v = NoiseFilter(v, 0.75f, sampleRadius);
    return NoiseRemap(v, absolute);
}

static inline float Voronoi3(float4 p, bool absolute, float sampleRadius, NOISETABLE_ARGS)
{
    float distance[2];
    int index[2];
    Voronoi(p, 2, distance, index, NOISETABLE_PASS);
    float v = (sqrt(distance[1]) - sqrt(distance[0])) * 0.5f;
    v = NoiseFilter(v, 0.25f, sampleRadius);
    return NoiseRemap(v, absolute);
}

static inline float ZadaTerm(float4 q, float xo, float o, NOISETABLE_ARGS)
{
    float4 r = make_float4(q.x + xo, q.y, q.z, q.w);
    float s = SmoothStep(0.f, 0.25f, fabs(RidgedMultifractal3d(r, o, 0.25f, 1.0f, NOISETABLE_PASS)));
    return UnsafeBoxStep(0.6f, 1.f - 0.6f, pow(s, 0.0740006f));
}

static inline float ZadaNoise(float4 p, float o, bool absolute, float sampleRadius, NOISETABLE_ARGS)
{
    o = NoiseOctaveCap(o);
    int n = convert_int(o);
    float rem = o - (float)n;
    float d = SNoise(p, false, NOISETABLE_PASS);
    float4 q = make_float4(p.x + d, p.y + d, 0.f, 0.f);
    float v = 0.f;
    float xo = 0.f;
    for (int k = 1; k <= n; k++)
    {
        v = max(ZadaTerm(q, xo, o, NOISETABLE_PASS), v);
        xo += 5.f;
    }
    if (rem > 0.f)
        v = max(ZadaTerm(q, xo, o, NOISETABLE_PASS) * rem, v);
    if (sampleRadius > 0.f)
        v = NoiseFilter(v, NoiseHalvingAverage(0.5f, o), sampleRadius);
    return NoiseRemap(v, absolute);
}

// Signed octave sum; no cut-off, filter or remap.
static inline float FireNoise(float4 p, float o, NOISETABLE_ARGS)
{
    o = NoiseOctaveCap(o);
    int n = convert_int(o);
    float rem = o - (float)n;
    float v = 0.f;
    float s = 1.f;
    for (int k = 1; k <= n; k++)
    {
        v += SNoise(NoiseScaleXY(p, s), false, NOISETABLE_PASS) / s;
        s = s * 2.f;
    }
    if (rem > 0.f)
        v += rem * SNoise(NoiseScaleXY(p, s), false, NOISETABLE_PASS) / s;
    return v;
}

static inline float ElectricTerm(float4 q, float L, float t, float t3)
{
    return fabs(sin(q.y + sin(q.x + t3) + sin(L - t) * cos(q.x + t3) * NOISE_PI * cos(q.z + t3) + t3) +
                cos(q.x + cos(q.y - t3) + cos(L - t) * sin(q.y - t3) * NOISE_PI * sin(q.z - t3) - t3));
}

static inline float NoiseLength4(float4 q)
{
    return sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
}

// Uses no table; q is (x, y, 1.234, 0). In [0, 1].
static inline float ElectricNoise(float4 q, float t, float o)
{
    float L = NoiseLength4(q);
    float t3 = 0.1f * t;
    float sum = 0.f;
    float acc = 0.f;
    float f = 1.f;
    float left = NoiseOctaveCap(o);
    while (left >= 1.f)
    {
        sum += f;
        acc += f * ElectricTerm(q, L, t, t3);
        q = q * 2.f;
        L = L * 2.f;
        f = f * 0.5f;
        left -= 1.f;
    }
    if (left > 0.f)
    {
        f = f * left;
        sum += f;
        acc += f * ElectricTerm(q, L, t, t3);
    }
    if (sum > 0.f)
        acc = acc / (2.f * sum);
    return acc;
}

static inline float GaseousTerm(float4 q, float L, float t, float t3)
{
    float t4 = cos(L + t + cos(q.x + t3) * NOISE_HALF_PI + cos(q.z + t3) * NOISE_HALF_PI);
    float t5 = sin(L + t + sin(q.y + t3) * NOISE_HALF_PI + sin(q.z + t3) * NOISE_HALF_PI);
    return fabs(sin(q.y + t3 + t4 * NOISE_HALF_PI) * t4 + cos(q.x - t3 + t5 * NOISE_HALF_PI) * t5);
}

// As the electric type with its own octave term; only q doubles. In [0, 1].
static inline float GaseousNoise(float4 q, float t, float o)
{
    float L = NoiseLength4(q);
    float t3 = 0.1f * t;
    float sum = 0.f;
    float acc = 0.f;
    float f = 1.f;
    float left = NoiseOctaveCap(o);
    while (left >= 1.f)
    {
        sum += f;
        acc += f * GaseousTerm(q, L, t, t3);
        q = q * 2.f;
        f = f * 0.5f;
        left -= 1.f;
    }
    if (left > 0.f)
    {
        f = f * left;
        sum += f;
        acc += f * GaseousTerm(q, L, t, t3);
    }
    if (sum > 0.f)
        acc = acc / (2.f * sum);
    return acc;
}

static inline float RidgedMultifractalNoise(float4 p, float o, bool absolute, float sampleRadius, NOISETABLE_ARGS)
{
    float v = BoxStep(0.f, 0.6f, RidgedMultifractal(p, NoiseCut(o, 1.f, sampleRadius), 0.25f, 1.0f, NOISETABLE_PASS));
    return NoiseRemap(v, absolute);
}

#endif
