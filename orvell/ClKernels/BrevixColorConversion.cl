// Colour functions of the node library: transfer functions between linear light and encoded
// values (gamma, sRGB, Rec. 709, Cineon log), conversions between the colour spaces RGB, HSV,
// HSL, XYZ and CMY, luminance and average, and the two dispatchers (colour profiles and colour
// spaces). Colours are float4 (red, green, blue, alpha), not premultiplied. HSV hue runs from
// 0 to 1, HSL hue in degrees (pure red is 360).
// Needs Math.cl first on the device; the host compiles the same text as C++ (ClKernels/host).

#ifndef BREVIX_COLOR_CONVERSION_CL
#define BREVIX_COLOR_CONVERSION_CL

// Colour spaces of the arithmetic node's colour-space operation.
enum ColorSpaces
{
    RGB = 0,
    HSV = 1,
    HSL = 2,
    XYZ = 3,
    CMY = 4
};

// Colour profiles of BrevixConvertColor; any other value counts as linear.
#define BREVIX_PROFILE_LINEAR 0
#define BREVIX_PROFILE_SRGB 1
#define BREVIX_PROFILE_GAMMA 2
#define BREVIX_PROFILE_REC709 3
#define BREVIX_PROFILE_CINEON 4

// ---------------------------------------------------------------------------
// Transfer functions, lane by lane on all four lanes. Two-branch rules compute both branches
// and keep one per lane.

static inline float4 LinearToGamma(float4 c, float gamma)
{
    if (gamma > 0.f)
        return pow(c, make_float4(1.f / gamma));
    return make_float4(0.f);
}

static inline float4 GammaToLinear(float4 c, float gamma)
{
    return pow(c, make_float4(gamma));
}

static inline float4 LinearToSRGB(float4 c)
{
    float4 curve = 1.055f * pow(c, make_float4(0.41667f)) - 0.055f;
    return select(curve, 12.92f * c, islessequal(c, make_float4(0.0031308f)));
}

static inline float4 SRGBToLinear(float4 c)
{
    float4 curve = pow((c + 0.055f) / 1.055f, make_float4(2.4f));
    return select(curve, c / 12.92f, islessequal(c, make_float4(0.04045f)));
}

static inline float4 LinearToRec709(float4 c)
{
    float4 curve = 1.099f * pow(c, make_float4(0.45f)) - 0.099f;
    return select(4.5f * c, curve, isgreaterequal(c, make_float4(0.018f)));
}

static inline float4 Rec709ToLinear(float4 c)
{
    float4 curve = pow((c + 0.099f) / 1.099f, make_float4(2.222f));
    return select(c / 4.5f, curve, isgreaterequal(c, make_float4(0.081f)));
}

// Cineon: k.x black point, k.y white point, k.z film gamma.
static inline float4 LinearToLog(float4 c, float4 k)
{
    if (k.z > 0.f)
        return (k.x * log10(0.9892f * pow(c, make_float4(1.f / k.z)) + 0.0108f) + k.y) / 1023.f;
    return make_float4(0.f);
}

static inline float4 LogToLinear(float4 c, float4 k)
{
    if (k.x > 0.f)
        return (pow(make_float4(10.f), (1023.f * pow(c, make_float4(k.z)) - k.y) / k.x) - 0.0108f) / 0.9892f;
    return make_float4(0.f);
}

// Re-encodes a colour from one profile to another through linear light, all four lanes.
static inline float4 BrevixConvertColor(float4 inColor, float gamma, float4 cineon, int source, int destination)
{
    float4 c = inColor;
    switch (source)
    {
    case BREVIX_PROFILE_SRGB:
        c = SRGBToLinear(c);
        break;
    case BREVIX_PROFILE_GAMMA:
        c = GammaToLinear(c, gamma);
        break;
    case BREVIX_PROFILE_REC709:
        c = Rec709ToLinear(c);
        break;
    case BREVIX_PROFILE_CINEON:
        c = LogToLinear(c, cineon);
        break;
    default:
        break;
    }
    switch (destination)
    {
    case BREVIX_PROFILE_SRGB:
        c = LinearToSRGB(c);
        break;
    case BREVIX_PROFILE_GAMMA:
        c = LinearToGamma(c, gamma);
        break;
    case BREVIX_PROFILE_REC709:
        c = LinearToRec709(c);
        break;
    case BREVIX_PROFILE_CINEON:
        c = LinearToLog(c, cineon);
        break;
    default:
        break;
    }
    return c;
}

// ---------------------------------------------------------------------------
// Colour spaces

static inline float Luminance(float4 c)
{
    return 0.2125f * c.x + 0.7154f * c.y + 0.0721f * c.z;
}

static inline float AverageRGB(float4 c)
{
    return (c.x + c.y + c.z) / 3.f;
}

// (hue in [0, 1), saturation, value, 1). A colour whose largest component is not positive is
// (0, 0, 0, 1); a nearly grey one has the minimum as its value.
static inline float4 RgbToHsv(float4 c)
{
    float r = c.x, g = c.y, b = c.z;
    float mx = r;
    if (g > mx)
        mx = g;
    if (b > mx)
        mx = b;
    float mn = r;
    if (g < mn)
        mn = g;
    if (b < mn)
        mn = b;
    if (mx <= 0.f)
        return make_float4(0.f, 0.f, 0.f, 1.f);
    float s = 1.f - mn / mx;
    if (s < 0.001f)
        return make_float4(0.f, 0.f, mn, 1.f);
    float d = mx - mn;
    float h;
    if (r == mx)
        h = (g - b) / d;
    else if (g == mx)
        h = 2.f + (b - r) / d;
    else
        h = 4.f + (r - g) / d;
    h = h / 6.f;
    if (h < 0.f)
        h = h + 1.f;
    return make_float4(h, s, mx, 1.f);
}

// Hue 1 is hue 0; a hue outside [0, 1) uses the first sector. Alpha is 1.
static inline float4 HsvToRgb(float4 c)
{
    float h = c.x, s = c.y, v = c.z;
    float r, g, b;
    if (s < 0.001f)
    {
        r = v;
        g = v;
        b = v;
    }
    else
    {
        if (h == 1.f)
            h = 0.f;
        h = 6.f * h;
        float i = floor(h);
        float f = h - i;
        float p = v * (1.f - s);
        float q = v * (1.f - s * f);
        float t = v * (1.f - s * (1.f - f));
        switch (convert_int(i))
        {
        case 1:
            r = q;
            g = v;
            b = p;
            break;
        case 2:
            r = p;
            g = v;
            b = t;
            break;
        case 3:
            r = p;
            g = q;
            b = v;
            break;
        case 4:
            r = t;
            g = p;
            b = v;
            break;
        case 5:
            r = v;
            g = p;
            b = q;
            break;
        default:
            r = v;
            g = t;
            b = p;
            break;
        }
    }
    return make_float4(r, g, b, 1.f);
}

// (hue in degrees, saturation, lightness, the input's alpha). Greys have hue 0.
static inline float4 RgbToHsl(float4 c)
{
    float r = c.x, g = c.y, b = c.z;
    float v = max(r, max(g, b));
    float m = min(r, min(g, b));
    float l = (m + v) / 2.f;
    float h = 0.f, s = 0.f;
    if (l > 0.f)
    {
        float vm = v - m;
        if (vm > 0.f)
        {
            float divisor = (l <= 0.5f) ? (v + m) : (2.f - v - m);
            s = (divisor != 0.f) ? vm / divisor : vm;
            float r2 = (v - r) / vm;
            float g2 = (v - g) / vm;
            float b2 = (v - b) / vm;
            if (r == v)
                h = (g == m) ? 5.f + b2 : 1.f - g2;
            else if (g == v)
                h = (b == m) ? 1.f + r2 : 3.f - b2;
            else
                h = (r == m) ? 3.f + g2 : 5.f - r2;
            h = h * 60.f;
            if (h < 0.f)
                h = h + 360.f;
        }
    }
    return make_float4(h, s, l, c.w);
}

// One channel of HslToRgb: levels a and b, hue in degrees (wrapped once into [0, 360]).
static inline float HslToValue(float a, float b, float hue)
{
    if (hue > 360.f)
        hue = hue - 360.f;
    if (hue < 0.f)
        hue = hue + 360.f;
    if (hue < 60.f)
        return a + (b - a) * hue / 60.f;
    if (hue < 180.f)
        return b;
    if (hue < 240.f)
        return a + (b - a) * (240.f - hue) / 60.f;
    return a;
}

// The input's alpha passes through.
static inline float4 HslToRgb(float4 c)
{
    float h = c.x, s = c.y, l = c.z;
    float m2 = (l <= 0.5f) ? l * (1.f + s) : l + s - l * s;
    float m1 = 2.f * l - m2;
    if (s == 0.f || h == -1.f)
        return make_float4(l, l, l, c.w);
    return make_float4(HslToValue(m1, m2, h + 120.f), HslToValue(m1, m2, h), HslToValue(m1, m2, h - 120.f), c.w);
}

// CIE XYZ of linear RGB; the input's alpha passes through.
static inline float4 RgbToXyz(float4 c)
{
    return make_float4(0.412453f * c.x + 0.357580f * c.y + 0.180423f * c.z,
                       0.212671f * c.x + 0.715160f * c.y + 0.072169f * c.z,
                       0.019334f * c.x + 0.119193f * c.y + 0.950227f * c.z, c.w);
}

static inline float4 XyzToRgb(float4 c)
{
    return make_float4(3.240479f * c.x - 1.537150f * c.y - 0.498535f * c.z,
                       -0.969256f * c.x + 1.875991f * c.y + 0.041556f * c.z,
                       0.055648f * c.x - 0.204043f * c.y + 1.057311f * c.z, c.w);
}

// (1 - x, 1 - y, 1 - z, 0): its own inverse.
static inline float4 RgbToCmy(float4 c)
{
    c.w = 1.f;
    return make_float4(1.f) - c;
}

static inline float4 CmyToRgb(float4 c)
{
    return RgbToCmy(c);
}

// ---------------------------------------------------------------------------
// Space dispatch: (colour, its space) to the target space, through RGB. A colour already in
// the target space, or of an unknown space, comes back unchanged.

static inline float4 ConvertToRGBColorSpace(float4 c, int from)
{
    switch (from)
    {
    case HSV:
        return HsvToRgb(c);
    case HSL:
        return HslToRgb(c);
    case XYZ:
        return XyzToRgb(c);
    case CMY:
        return CmyToRgb(c);
    default:
        return c;
    }
}

static inline float4 ConvertToHSVColorSpace(float4 c, int from)
{
    switch (from)
    {
    case RGB:
        return RgbToHsv(c);
    case HSL:
        return RgbToHsv(HslToRgb(c));
    case XYZ:
        return RgbToHsv(XyzToRgb(c));
    case CMY:
        return RgbToHsv(CmyToRgb(c));
    default:
        return c;
    }
}

static inline float4 ConvertToHSLColorSpace(float4 c, int from)
{
    switch (from)
    {
    case RGB:
        return RgbToHsl(c);
    case HSV:
        return RgbToHsl(HsvToRgb(c));
    case XYZ:
        return RgbToHsl(XyzToRgb(c));
    case CMY:
        return RgbToHsl(CmyToRgb(c));
    default:
        return c;
    }
}

static inline float4 ConvertToXYZColorSpace(float4 c, int from)
{
    switch (from)
    {
    case RGB:
        return RgbToXyz(c);
    case HSV:
        return RgbToXyz(HsvToRgb(c));
    case HSL:
        return RgbToXyz(HslToRgb(c));
    case CMY:
        return RgbToXyz(CmyToRgb(c));
    default:
        return c;
    }
}

static inline float4 ConvertToCMYColorSpace(float4 c, int from)
{
    switch (from)
    {
    case RGB:
        return RgbToCmy(c);
    case HSV:
        return RgbToCmy(HsvToRgb(c));
    case HSL:
        return RgbToCmy(HslToRgb(c));
    case XYZ:
        return RgbToCmy(XyzToRgb(c));
    default:
        return c;
    }
}

#endif
