// Scalar functions of the node library: linear and smooth steps between two limits, two
// remainders, the integer hash FastHash, the pseudo-random sequence PseudoRandom01 and the
// unpacking of 8-bit colours. Integer arithmetic wraps around at 32 bits (it is done on
// unsigned values); right shifts of FastHash copy the sign bit.
// Needs Math.cl first on the device; the host compiles the same text as C++ (ClKernels/host).

#ifndef BREVIX_MATH_CL
#define BREVIX_MATH_CL

// x^2 (3 - 2x) for x already in [0, 1]; nothing is clamped.
static inline float SmoothStepNoNormalize(float x)
{
    return x * x * (3.f - 2.f * x);
}

// clamp((x - lowerLimit) / difference, 0, 1); the caller keeps difference away from 0.
static inline float UnsafeBoxStep(float lowerLimit, float difference, float x)
{
    return clamp((x - lowerLimit) / difference, 0.f, 1.f);
}

// Neither clamped nor guarded.
static inline float UnsafeSmoothStep(float lowerLimit, float difference, float x)
{
    float t = (x - lowerLimit) / difference;
    return t * t * (3.f - 2.f * t);
}

// Equal limits: 0 below the limit, 1 from it on.
static inline float BoxStep(float lowerLimit, float upperLimit, float x)
{
    float difference = upperLimit - lowerLimit;
    if (difference == 0.f)
        return (x < lowerLimit) ? 0.f : 1.f;
    return UnsafeBoxStep(lowerLimit, difference, x);
}

// 0 at or below the lower limit, 1 at or above the upper one (and above equal limits).
static inline float SmoothStep(float lowerLimit, float upperLimit, float x)
{
    if (x <= lowerLimit)
        return 0.f;
    float difference = upperLimit - lowerLimit;
    if (difference == 0.f || x >= upperLimit)
        return 1.f;
    float t = (x - lowerLimit) / difference;
    return t * t * (3.f - 2.f * t);
}

// 1 stays 1; otherwise the fraction made non-negative (2 gives 0, -0.25 gives 0.75).
static inline float ModuloOne(float a)
{
    if (a == 1.f)
        return 1.f;
    float r = a - (float)convert_int(a);
    if (r < 0.f)
        r = r + 1.f;
    return r;
}

// a when a equals b; 0 when b is 0; otherwise a - n b with n = a / b truncated, made
// non-negative by adding b.
static inline float Modulo(float a, float b)
{
    if (a == b)
        return a;
    if (b == 0.f)
        return 0.f;
    int n = convert_int(a / b);
    float r = a - (float)n * b;
    if (r < 0.f)
        r = r + b;
    return r;
}

static inline int FastHash(int a)
{
    uint u = (uint)a;
    u = (u + 0x7ed55d16u) + (u << 12);
    u = (u ^ 0xc761c23cu) ^ (uint)((int)u >> 19);
    u = (u + 0x165667b1u) + (u << 5);
    u = (u + 0xd3a2646cu) ^ (u << 9);
    u = (u + 0xfd7046c5u) + (u << 3);
    u = (u ^ 0xb55a4f09u) ^ (uint)((int)u >> 16);
    return (int)u;
}

// Advances the caller's state (always in [0, 2^31)) and returns it scaled into [0, 1].
static inline float PseudoRandom01(int* seed)
{
    uint s = ((uint)(*seed) + 1u) * 69069u;
    s = s & 0x7FFFFFFFu;
    *seed = (int)s;
    return (float)s * (1.f / (2147483648.f + 1.f));
}

// (red, green, blue, 1) from the three low bytes, red highest; channels from 0 to 255.
static inline float4 UnpackIntToFloat4(int value)
{
    return make_float4((float)((value >> 16) & 0xFF), (float)((value >> 8) & 0xFF), (float)(value & 0xFF), 1.f);
}

#endif
