// The blend functions of the blend-shader node, one per blend mode. Each takes (background B,
// foreground F, background alpha, foreground alpha) and works on all four lanes; per-lane rules
// are lane masks and selects. Only BlendOver reads the alphas. Nothing clamps the colours.
// Needs Math.cl, BrevixColorConversion.cl and BrevixMath.cl first on the device; the host
// compiles the same text as C++ (ClKernels/host), where lane equality is tolerant (1e-4).

#ifndef BREVIX_BLEND_MODES_CL
#define BREVIX_BLEND_MODES_CL

// Programs list BrevixColorConversion.cl and BrevixMath.cl first; these declarations let the text
// also compile on its own.
#ifndef BREVIX_COLOR_CONVERSION_CL
float4 RgbToHsv(float4 c);
float4 HsvToRgb(float4 c);
float4 RgbToHsl(float4 c);
float4 HslToRgb(float4 c);
float Luminance(float4 c);
float AverageRGB(float4 c);
#endif
#ifndef BREVIX_MATH_CL
float SmoothStep(float lowerLimit, float upperLimit, float x);
#endif

static inline float4 BlendAdd(float4 B, float4 F, float bgA, float fgA)
{
    return F + B;
}

static inline float4 BlendAverage(float4 B, float4 F, float bgA, float fgA)
{
    return (F + B) / 2.f;
}

// Hue and saturation of F, value of B; alpha 1.
static inline float4 BlendColor(float4 B, float4 F, float bgA, float fgA)
{
    float4 f = RgbToHsv(F);
    float4 b = RgbToHsv(B);
    return HsvToRgb(make_float4(f.x, f.y, b.z, 0.f));
}

static inline float4 BlendColorBurn(float4 B, float4 F, float bgA, float fgA)
{
    float4 burn = max(1.f - (1.f - B) / F, 0.f);
    return select(burn, make_float4(0.f), isequal(F, make_float4(0.f)));
}

static inline float4 BlendColorDodge(float4 B, float4 F, float bgA, float fgA)
{
    float4 dodge = min(B / (1.f - F), 1.f);
    return select(dodge, make_float4(1.f), isequal(F, make_float4(1.f)));
}

static inline float4 BlendDarken(float4 B, float4 F, float bgA, float fgA)
{
    return min(B, F);
}

// The whole of the darker layer by luminance (alpha included).
static inline float4 BlendDarker(float4 B, float4 F, float bgA, float fgA)
{
    return (Luminance(B) < Luminance(F)) ? B : F;
}

static inline float4 BlendDifference(float4 B, float4 F, float bgA, float fgA)
{
    return fabs(B - F);
}

// Foreground lanes below 1e-4 divide by 1 + F instead.
static inline float4 BlendDivide(float4 B, float4 F, float bgA, float fgA)
{
    float4 d = select(F, 1.f + F, isless(F, make_float4(1e-4f)));
    return B / d;
}

static inline float4 BlendExclusion(float4 B, float4 F, float bgA, float fgA)
{
    return B + F - 2.f * B * F;
}

static inline float4 BlendFreeze(float4 B, float4 F, float bgA, float fgA)
{
    float4 t = 1.f - B;
    float4 v = max(1.f - t * t / F, 0.f);
    return select(v, make_float4(0.f), isless(t, make_float4(1e-4f)));
}

static inline float4 BlendGlow(float4 B, float4 F, float bgA, float fgA)
{
    float4 t = 1.f - B;
    float4 v = min(F * F / t, 1.f);
    return select(v, make_float4(1.f), isless(t, make_float4(1e-4f)));
}

static inline float4 BlendHardLight(float4 B, float4 F, float bgA, float fgA)
{
    float4 screen = 1.f - 2.f * (1.f - B) * (1.f - F);
    return select(screen, 2.f * B * F, isless(F, make_float4(0.5f)));
}

static inline float BlendHardMixFloat(float b, float f)
{
    if (b + f > 1.f)
    {
        if (f == 1.f)
            return 1.f;
        return min(b / (1.f - f), 1.f);
    }
    if (b == 1.f)
        return 1.f;
    if (b == 0.f)
        return 0.f;
    return max(1.f - (1.f - f) / b, 0.f);
}

static inline float4 BlendHardMix(float4 B, float4 F, float bgA, float fgA)
{
    return make_float4(BlendHardMixFloat(B.x, F.x), BlendHardMixFloat(B.y, F.y), BlendHardMixFloat(B.z, F.z),
                       BlendHardMixFloat(B.w, F.w));
}

static inline float4 BlendHeat(float4 B, float4 F, float bgA, float fgA)
{
    float4 t = 1.f - F;
    float4 v = max(1.f - t * t / B, 0.f);
    return select(v, make_float4(0.f), isless(t, make_float4(1e-4f)));
}

// Hue of F, saturation and value of B; alpha 1.
static inline float4 BlendHue(float4 B, float4 F, float bgA, float fgA)
{
    float4 f = RgbToHsv(F);
    float4 b = RgbToHsv(B);
    return HsvToRgb(make_float4(f.x, b.y, b.z, 0.f));
}

static inline float4 BlendHypot(float4 B, float4 F, float bgA, float fgA)
{
    return sqrt(B * B + F * F);
}

// One value in all lanes: a step of F.x at the background's average (both limits are that
// average, so the step is 0 up to it and 1 above).
static inline float4 BlendLevr(float4 B, float4 F, float bgA, float fgA)
{
    float low = AverageRGB(B);
    float high = mix(0.f, 1.f, low);
    return make_float4(SmoothStep(low, high, F.x));
}

static inline float4 BlendLighten(float4 B, float4 F, float bgA, float fgA)
{
    return max(B, F);
}

// The whole of the lighter layer by luminance (alpha included).
static inline float4 BlendLighter(float4 B, float4 F, float bgA, float fgA)
{
    return (Luminance(B) > Luminance(F)) ? B : F;
}

static inline float4 BlendLinearBurn(float4 B, float4 F, float bgA, float fgA)
{
    return max(B + F - 1.f, 0.f);
}

static inline float4 BlendLinearDodge(float4 B, float4 F, float bgA, float fgA)
{
    return min(B + F, 1.f);
}

// Hue and saturation of B, lightness of F; the background's alpha passes through.
static inline float4 BlendLuminance(float4 B, float4 F, float bgA, float fgA)
{
    float4 b = RgbToHsl(B);
    float4 f = RgbToHsl(F);
    return HslToRgb(make_float4(b.x, b.y, f.z, B.w));
}

static inline float4 BlendMultiply(float4 B, float4 F, float bgA, float fgA)
{
    return F * B;
}

static inline float4 BlendOver(float4 B, float4 F, float bgA, float fgA)
{
    return B + (F - B) * fgA;
}

static inline float4 BlendOverlay(float4 B, float4 F, float bgA, float fgA)
{
    float4 screen = 1.f - 2.f * (1.f - B) * (1.f - F);
    return select(screen, 2.f * B * F, isless(B, make_float4(0.5f)));
}

static inline float4 BlendPinLight(float4 B, float4 F, float bgA, float fgA)
{
    float4 light = max(B, 2.f * (F - 0.5f));
    float4 dark = min(B, 2.f * F);
    return select(light, dark, isless(F, make_float4(0.5f)));
}

static inline float4 BlendReflect(float4 B, float4 F, float bgA, float fgA)
{
    float4 t = 1.f - F;
    float4 v = min(B * B / t, 1.f);
    return select(v, make_float4(1.f), isless(t, make_float4(1e-4f)));
}

// Hue and lightness of B, saturation of F; the background's alpha passes through.
static inline float4 BlendSaturation(float4 B, float4 F, float bgA, float fgA)
{
    float4 b = RgbToHsl(B);
    float4 f = RgbToHsl(F);
    return HslToRgb(make_float4(b.x, f.y, b.z, B.w));
}

static inline float4 BlendScreen(float4 B, float4 F, float bgA, float fgA)
{
    return F + B - F * B;
}

static inline float4 BlendSoftLight(float4 B, float4 F, float bgA, float fgA)
{
    float4 t = 2.f * F * B;
    return t + F * F - t * F;
}

static inline float4 BlendSubtract(float4 B, float4 F, float bgA, float fgA)
{
    return B - F;
}

// Colour burn with 2F below F = 0.5, colour dodge with 2(F - 0.5) from there on.
static inline float4 BlendVividLight(float4 B, float4 F, float bgA, float fgA)
{
    float4 burn = BlendColorBurn(B, 2.f * F, bgA, fgA);
    float4 dodge = BlendColorDodge(B, 2.f * (F - 0.5f), bgA, fgA);
    return select(dodge, burn, isless(F, make_float4(0.5f)));
}

// Exclusive or of the 8-bit values (truncated toward zero), back to [0, 1].
static inline float4 BlendXor(float4 B, float4 F, float bgA, float fgA)
{
    int4 b = convert_int4(B * 255.f);
    int4 f = convert_int4(F * 255.f);
    return convert_float4(b ^ f) / 255.f;
}

static inline float4 BlendStamp(float4 B, float4 F, float bgA, float fgA)
{
    return clamp(B + 2.f * F - 1.f, 0.f, 1.f);
}

// 1 - |1 - B - F|; no blend mode selects it.
static inline float4 BlendNegative(float4 B, float4 F, float bgA, float fgA)
{
    return 1.f - fabs(1.f - B - F);
}

#endif
