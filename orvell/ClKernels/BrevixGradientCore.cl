// Colour ramps defined by knots: the knot record, the knot buffer, the knot search and the nine
// segment interpolations.
// Needs Math.cl, BrevixMath.cl (BoxStep, SmoothStep) and BrevixUtils.cl first on the device; the
// host compiles the same text as C++ (ClKernels/host).

// Without the texts it needs before it, the text compiles to nothing.
#if !defined(BREVIX_GRADIENT_CORE_CL) && defined(BREVIX_UTILS_CL) && defined(BREVIX_MATH_CL)
#define BREVIX_GRADIENT_CORE_CL

typedef enum
{
    GRADIENT_INTERPOLATION_CUBICKNOT = 0,
    GRADIENT_INTERPOLATION_CUBICBIAS = 1,
    GRADIENT_INTERPOLATION_SMOOTHKNOT = 2,
    GRADIENT_INTERPOLATION_LINEARKNOT = 3,
    GRADIENT_INTERPOLATION_LINEAR = 4,
    GRADIENT_INTERPOLATION_NONE = 5,
    GRADIENT_INTERPOLATION_EXP_UP = 6,
    GRADIENT_INTERPOLATION_EXP_DOWN = 7,
    GRADIENT_INTERPOLATION_BLEND = 8
} GradientInterpolationType;

// One knot (36 bytes). The brightness is already multiplied into the colour by the writer; the
// interpolation type and the bias belong to the segment that begins at this knot.
typedef struct
{
    float _colorR;
    float _colorG;
    float _colorB;
    float _colorA;
    float _brightness;
    float _pos;
    float _bias;
    int _index;
    int _interpolationType;
} GradientKnot;

#define GRADIENT_KNOT_BYTES 36
// Knot buffer: (byte offset of the first knot, cap of the cubic-knot interpolation, knot count).
#define GRADIENT_KNOT_BUFFER_HEADER_BYTES 12

// A ramp: points into a knot buffer and owns nothing. No knots (or a refused buffer) has
// _knotsCount 0.
typedef struct
{
    GLOBAL(const GradientKnot) _gradientKnots;
    float _knotMaxColor;
    int _knotsCount;
} Gradient;

static inline float4 GradientKnotColor(GLOBAL(const GradientKnot) knots, int i)
{
    return make_float4(knots[i]._colorR, knots[i]._colorG, knots[i]._colorB, knots[i]._colorA);
}

// Fills a ramp from a knot buffer of sizeBytes bytes. A buffer that is missing, too short, or
// whose offset or count would reach outside it yields a ramp without knots; returns whether the
// buffer was accepted.
static inline bool LoadGradient(GLOBAL(const uchar) data, int sizeBytes, Gradient* gradient)
{
    gradient->_gradientKnots = 0;
    gradient->_knotMaxColor = 1.f;
    gradient->_knotsCount = 0;
    if (data == 0 || sizeBytes < GRADIENT_KNOT_BUFFER_HEADER_BYTES)
        return false;
    int offset = BrevixReadInt(data, 0);
    int count = BrevixReadInt(data, 8);
    if (!BrevixRangeInside(offset, count, GRADIENT_KNOT_BYTES, sizeBytes))
        return false;
    gradient->_gradientKnots = (GLOBAL(const GradientKnot))(data + offset);
    gradient->_knotMaxColor = BrevixReadFloat(data, 4);
    gradient->_knotsCount = count;
    return true;
}

static inline float4 GradientLerp(float4 a, float4 c, float t)
{
    return a + (c - a) * t;
}

static inline float4 CalculateCatMullROMInterpolation(float position, float4 k1, float4 k2, float4 k3, float4 k4)
{
    float4 c1 = -0.5f * k1 + 1.5f * k2 - 1.5f * k3 + 0.5f * k4;
    float4 c2 = k1 - 2.5f * k2 + 2.f * k3 - 0.5f * k4;
    float4 c3 = -0.5f * k1 + 0.5f * k3;
    float4 c4 = k2;
    float t = position;
    return ((c1 * t + c2) * t + c3) * t + c4;
}

static inline float4 CalculateSplineInterpolation(float position, float4 k1, float4 k2, float4 k3, float4 k4)
{
    float t = position;
    float s = 1.f - t;
    return s * s * s * k1 + 3.f * t * s * s * k2 + 3.f * t * t * s * k3 + t * t * t * k4;
}

// Colour at the local position (0..1) of the segment that begins at knot leftKnot. A knot with
// an unknown interpolation type keeps its own colour over its segment.
static inline float4 CalculateGradientMix(float position, int leftKnot, GLOBAL(const GradientKnot) knots,
                                          float knotMaxColor, int knotsCount, bool isGrayScale)
{
    int l = leftKnot;
    int r = min(l + 1, knotsCount - 1);
    float p = position;
    float b = knots[l]._bias;
    float4 kl = GradientKnotColor(knots, l);
    float4 kr = GradientKnotColor(knots, r);
    float pb = p < b ? 0.5f * BoxStep(0.f, b, p) : 0.5f + 0.5f * BoxStep(b, 1.f, p);
    switch (knots[l]._interpolationType)
    {
    case GRADIENT_INTERPOLATION_CUBICKNOT:
    {
        float4 c = CalculateCatMullROMInterpolation(pb, GradientKnotColor(knots, max(l - 1, 0)), kl, kr,
                                                    GradientKnotColor(knots, min(l + 2, knotsCount - 1)));
        return make_float4(fmin(c.x, knotMaxColor), fmin(c.y, knotMaxColor), fmin(c.z, knotMaxColor),
                           fmin(c.w, knotMaxColor));
    }
    case GRADIENT_INTERPOLATION_CUBICBIAS:
        return CalculateSplineInterpolation(p, kl, GradientLerp(kl, kr, 0.75f * (1.f - b)),
                                            GradientLerp(kl, kr, (1.f - b) + 0.25f * b), kr);
    case GRADIENT_INTERPOLATION_SMOOTHKNOT:
        return GradientLerp(kl, kr, SmoothStep(0.f, 1.f, pb));
    case GRADIENT_INTERPOLATION_LINEARKNOT:
        return GradientLerp(kl, kr, pb);
    case GRADIENT_INTERPOLATION_LINEAR:
        return GradientLerp(kl, kr, p);
    case GRADIENT_INTERPOLATION_EXP_UP:
        return kl + (kr - kl) * log(p * 1.7182819f + 1.f);
    case GRADIENT_INTERPOLATION_EXP_DOWN:
        return kl + (kr - kl) * (1.f - log((1.f - p) * 1.7182819f + 1.f));
    case GRADIENT_INTERPOLATION_BLEND:
        return p < b ? kl : GradientLerp(kl, kr, BoxStep(b, 1.f, p));
    default:
        return kl;
    }
}

// The ramp's colour at a position. No knots: white for a grey-scale ramp, else zero; a NaN
// position gives zero.
static inline float4 CalcGradientPixel(float position, GLOBAL(const GradientKnot) knots, float knotMaxColor,
                                       int knotsCount, bool isGrayScale)
{
    if (knotsCount <= 0 || knots == 0)
        return isGrayScale ? make_float4(1.f, 1.f, 1.f, 1.f) : make_float4(0.f, 0.f, 0.f, 0.f);
    if (position <= knots[0]._pos)
        return GradientKnotColor(knots, 0);
    if (position >= knots[knotsCount - 1]._pos)
        return GradientKnotColor(knots, knotsCount - 1);
    int left = 0;
    int right = knotsCount - 1;
    int current = 0;
    float knotPosition = knots[0]._pos;
    float nextKnotPosition = knotPosition;
    for (int iteration = 0; iteration < 40 && left != right; iteration++)
    {
        current = (left + right) / 2;
        if (current < knotsCount - 1)
        {
            knotPosition = knots[current]._pos;
            nextKnotPosition = knots[current + 1]._pos;
        }
        if (knotPosition <= position && position <= nextKnotPosition)
            break;
        else if (position < knotPosition)
            right = current;
        else if (position > knotPosition)
            left = current + 1;
        else
            return make_float4(0.f, 0.f, 0.f, 0.f);
    }
    float delta = nextKnotPosition - knotPosition;
    if (delta == 0.f)
        return GradientKnotColor(knots, current);
    return CalculateGradientMix((position - knotPosition) / delta, current, knots, knotMaxColor, knotsCount,
                                isGrayScale);
}

// A plain knot ramp sampled at uv.x (no data: zero).
static inline float4 EvaluateNbmGradient(int dataId, float2 uv, TEXTURE_ARGS)
{
    Gradient g;
    LoadGradient(GetRawPointer(dataId, TEXTURE_ARGS_PASS), GetRawSize(dataId, TEXTURE_ARGS_PASS), &g);
    return CalcGradientPixel(uv.x, g._gradientKnots, g._knotMaxColor, g._knotsCount, false);
}

#endif
