// Blending of a foreground layer over a background layer by one of 36 blend modes and the two
// layers' alphas (BlendRGBA), masking of a change by component (ApplyMask) and the alpha of the
// blended result (BlendHandleAlpha). Colours are not premultiplied.
// Needs Math.cl, BrevixColorConversion.cl, BrevixMath.cl and BrevixBlendModes.cl first on the
// device; the host compiles the same text as C++ (ClKernels/host).

#ifndef BREVIX_BLEND_CL
#define BREVIX_BLEND_CL

#ifndef BREVIX_BLEND_MODES_CL
// Programs list BrevixBlendModes.cl first; these declarations let the text also compile on its
// own.
float4 BlendAdd(float4 B, float4 F, float bgA, float fgA);
float4 BlendAverage(float4 B, float4 F, float bgA, float fgA);
float4 BlendColor(float4 B, float4 F, float bgA, float fgA);
float4 BlendColorBurn(float4 B, float4 F, float bgA, float fgA);
float4 BlendColorDodge(float4 B, float4 F, float bgA, float fgA);
float4 BlendDarken(float4 B, float4 F, float bgA, float fgA);
float4 BlendDarker(float4 B, float4 F, float bgA, float fgA);
float4 BlendDifference(float4 B, float4 F, float bgA, float fgA);
float4 BlendDivide(float4 B, float4 F, float bgA, float fgA);
float4 BlendExclusion(float4 B, float4 F, float bgA, float fgA);
float4 BlendFreeze(float4 B, float4 F, float bgA, float fgA);
float4 BlendGlow(float4 B, float4 F, float bgA, float fgA);
float4 BlendHardLight(float4 B, float4 F, float bgA, float fgA);
float4 BlendHardMix(float4 B, float4 F, float bgA, float fgA);
float4 BlendHeat(float4 B, float4 F, float bgA, float fgA);
float4 BlendHue(float4 B, float4 F, float bgA, float fgA);
float4 BlendHypot(float4 B, float4 F, float bgA, float fgA);
float4 BlendLevr(float4 B, float4 F, float bgA, float fgA);
float4 BlendLighten(float4 B, float4 F, float bgA, float fgA);
float4 BlendLighter(float4 B, float4 F, float bgA, float fgA);
float4 BlendLinearBurn(float4 B, float4 F, float bgA, float fgA);
float4 BlendLinearDodge(float4 B, float4 F, float bgA, float fgA);
float4 BlendLuminance(float4 B, float4 F, float bgA, float fgA);
float4 BlendMultiply(float4 B, float4 F, float bgA, float fgA);
float4 BlendOver(float4 B, float4 F, float bgA, float fgA);
float4 BlendOverlay(float4 B, float4 F, float bgA, float fgA);
float4 BlendPinLight(float4 B, float4 F, float bgA, float fgA);
float4 BlendReflect(float4 B, float4 F, float bgA, float fgA);
float4 BlendSaturation(float4 B, float4 F, float bgA, float fgA);
float4 BlendScreen(float4 B, float4 F, float bgA, float fgA);
float4 BlendSoftLight(float4 B, float4 F, float bgA, float fgA);
float4 BlendSubtract(float4 B, float4 F, float bgA, float fgA);
float4 BlendVividLight(float4 B, float4 F, float bgA, float fgA);
float4 BlendXor(float4 B, float4 F, float bgA, float fgA);
float4 BlendStamp(float4 B, float4 F, float bgA, float fgA);
#endif

enum BrevixBlendMode
{
    BREVIX_BLEND_MODE_ADD = 0,
    BREVIX_BLEND_MODE_AVERAGE,
    BREVIX_BLEND_MODE_COLOR,
    BREVIX_BLEND_MODE_COLORBURN,
    BREVIX_BLEND_MODE_COLORDODGE,
    BREVIX_BLEND_MODE_DARKEN,
    BREVIX_BLEND_MODE_DARKER,
    BREVIX_BLEND_MODE_DIFFERENCE,
    BREVIX_BLEND_MODE_DISSOLVE,
    BREVIX_BLEND_MODE_DIVIDE,
    BREVIX_BLEND_MODE_EXCLUSION,
    BREVIX_BLEND_MODE_FREEZE,
    BREVIX_BLEND_MODE_GLOW,
    BREVIX_BLEND_MODE_HARDLIGHT,
    BREVIX_BLEND_MODE_HARDMIX,
    BREVIX_BLEND_MODE_HEAT,
    BREVIX_BLEND_MODE_HUE,
    BREVIX_BLEND_MODE_HYPOT,
    BREVIX_BLEND_MODE_LEVR,
    BREVIX_BLEND_MODE_LIGHTEN,
    BREVIX_BLEND_MODE_LIGHTER,
    BREVIX_BLEND_MODE_LINEARBURN,
    BREVIX_BLEND_MODE_LINEARDODGE,
    BREVIX_BLEND_MODE_LUMINANCE,
    BREVIX_BLEND_MODE_MULTIPLY,
    BREVIX_BLEND_MODE_OVER,
    BREVIX_BLEND_MODE_OVERLAY,
    BREVIX_BLEND_MODE_PINLIGHT,
    BREVIX_BLEND_MODE_REFLECT,
    BREVIX_BLEND_MODE_SATURATION,
    BREVIX_BLEND_MODE_SCREEN,
    BREVIX_BLEND_MODE_SOFTLIGHT,
    BREVIX_BLEND_MODE_SUBTRACT,
    BREVIX_BLEND_MODE_VIVIDLIGHT,
    BREVIX_BLEND_MODE_XOR,
    BREVIX_BLEND_MODE_STAMP
};

enum BrevixAlphaMode
{
    BREVIX_BLEND_ALPHA_MODE_COMPOSITING = 0,
    BREVIX_BLEND_ALPHA_MODE_BLEND,
    BREVIX_BLEND_ALPHA_MODE_BACKGROUND,
    BREVIX_BLEND_ALPHA_MODE_FOREGROUND,
    BREVIX_BLEND_ALPHA_MODE_ZERO,
    BREVIX_BLEND_ALPHA_MODE_ONE
};

// A foreground alpha of 0 gives the background unchanged. Otherwise the coverage-weighted sum
// of foreground only, background only and both (the blend function's value); it is not divided
// by an output alpha. DISSOLVE and unknown modes blend as OVER.
static inline float4 BlendRGBA(float4 background, float4 foreground, int mode)
{
    float4 B = background;
    float4 F = foreground;
    if (F.w == 0.f)
        return B;
    float fa = F.w * (1.f - B.w);
    float ba = B.w * (1.f - F.w);
    float ca = F.w * B.w;
    float bgA = B.w;
    float fgA = F.w;
    float4 b;
    switch (mode)
    {
    case BREVIX_BLEND_MODE_ADD:
        b = BlendAdd(B, F, bgA, fgA);
        break;
    case BREVIX_BLEND_MODE_AVERAGE:
        b = BlendAverage(B, F, bgA, fgA);
        break;
    case BREVIX_BLEND_MODE_COLOR:
        b = BlendColor(B, F, bgA, fgA);
        break;
    case BREVIX_BLEND_MODE_COLORBURN:
        b = BlendColorBurn(B, F, bgA, fgA);
        break;
    case BREVIX_BLEND_MODE_COLORDODGE:
        b = BlendColorDodge(B, F, bgA, fgA);
        break;
    case BREVIX_BLEND_MODE_DARKEN:
        b = BlendDarken(B, F, bgA, fgA);
        break;
    case BREVIX_BLEND_MODE_DARKER:
        b = BlendDarker(B, F, bgA, fgA);
        break;
    case BREVIX_BLEND_MODE_DIFFERENCE:
        b = BlendDifference(B, F, bgA, fgA);
        break;
    case BREVIX_BLEND_MODE_DIVIDE:
        b = BlendDivide(B, F, bgA, fgA);
        break;
    case BREVIX_BLEND_MODE_EXCLUSION:
        b = BlendExclusion(B, F, bgA, fgA);
        break;
    case BREVIX_BLEND_MODE_FREEZE:
        b = BlendFreeze(B, F, bgA, fgA);
        break;
    case BREVIX_BLEND_MODE_GLOW:
        b = BlendGlow(B, F, bgA, fgA);
        break;
    case BREVIX_BLEND_MODE_HARDLIGHT:
        b = BlendHardLight(B, F, bgA, fgA);
        break;
    case BREVIX_BLEND_MODE_HARDMIX:
        b = BlendHardMix(B, F, bgA, fgA);
        break;
    case BREVIX_BLEND_MODE_HEAT:
        b = BlendHeat(B, F, bgA, fgA);
        break;
    case BREVIX_BLEND_MODE_HUE:
        b = BlendHue(B, F, bgA, fgA);
        break;
    case BREVIX_BLEND_MODE_HYPOT:
        b = BlendHypot(B, F, bgA, fgA);
        break;
    case BREVIX_BLEND_MODE_LEVR:
        b = BlendLevr(B, F, bgA, fgA);
        break;
    case BREVIX_BLEND_MODE_LIGHTEN:
        b = BlendLighten(B, F, bgA, fgA);
        break;
    case BREVIX_BLEND_MODE_LIGHTER:
        b = BlendLighter(B, F, bgA, fgA);
        break;
    case BREVIX_BLEND_MODE_LINEARBURN:
        b = BlendLinearBurn(B, F, bgA, fgA);
        break;
    case BREVIX_BLEND_MODE_LINEARDODGE:
        b = BlendLinearDodge(B, F, bgA, fgA);
        break;
    case BREVIX_BLEND_MODE_LUMINANCE:
        b = BlendLuminance(B, F, bgA, fgA);
        break;
    case BREVIX_BLEND_MODE_MULTIPLY:
        b = BlendMultiply(B, F, bgA, fgA);
        break;
    case BREVIX_BLEND_MODE_OVERLAY:
        b = BlendOverlay(B, F, bgA, fgA);
        break;
    case BREVIX_BLEND_MODE_PINLIGHT:
        b = BlendPinLight(B, F, bgA, fgA);
        break;
    case BREVIX_BLEND_MODE_REFLECT:
        b = BlendReflect(B, F, bgA, fgA);
        break;
    case BREVIX_BLEND_MODE_SATURATION:
        b = BlendSaturation(B, F, bgA, fgA);
        break;
    case BREVIX_BLEND_MODE_SCREEN:
        b = BlendScreen(B, F, bgA, fgA);
        break;
    case BREVIX_BLEND_MODE_SOFTLIGHT:
        b = BlendSoftLight(B, F, bgA, fgA);
        break;
    case BREVIX_BLEND_MODE_SUBTRACT:
        b = BlendSubtract(B, F, bgA, fgA);
        break;
    case BREVIX_BLEND_MODE_VIVIDLIGHT:
        b = BlendVividLight(B, F, bgA, fgA);
        break;
    case BREVIX_BLEND_MODE_XOR:
        b = BlendXor(B, F, bgA, fgA);
        break;
    case BREVIX_BLEND_MODE_STAMP:
        b = BlendStamp(B, F, bgA, fgA);
        break;
    default:  // OVER, DISSOLVE and unknown modes
        b = BlendOver(B, F, bgA, fgA);
        break;
    }
    return fa * F + ba * B + ca * b;
}

// base + (modified - base) * maskblend, where a mask lane with its sign bit set takes the
// modified value and any other lane keeps the base value. The mask is turned into -1/0 lanes
// first, so that both builds pick whole lanes.
static inline float4 ApplyMask(float4 base, float4 modified, float maskblend, int4 mask)
{
    int4 takes = isless(convert_float4(mask), make_float4(0.f));
    float4 r = select(base, modified, takes);
    return base + (r - base) * maskblend;
}

// Sets result->w by the alpha mode; unknown modes composite.
static inline void BlendHandleAlpha(float4* result, float backgroundAlpha, float foregroundAlpha, int mode,
                                    float weight)
{
    switch (mode)
    {
    case BREVIX_BLEND_ALPHA_MODE_BLEND:
        break;
    case BREVIX_BLEND_ALPHA_MODE_BACKGROUND:
        result->w = backgroundAlpha;
        break;
    case BREVIX_BLEND_ALPHA_MODE_FOREGROUND:
        result->w = foregroundAlpha;
        break;
    case BREVIX_BLEND_ALPHA_MODE_ZERO:
        result->w = 0.f;
        break;
    case BREVIX_BLEND_ALPHA_MODE_ONE:
        result->w = 1.f;
        break;
    default:
    {
        float a = weight * foregroundAlpha;
        result->w = a + backgroundAlpha - backgroundAlpha * a;
        break;
    }
    }
}

#endif
