// Post effects on the device. The program is built for one source storage and one
// destination storage, each named by a define:
//   PARAM_IMAGE_{SRC,DST}_FRAMEBUFFER   a 2D image (a texture shared with the display)
//   PARAM_RGBA32_{SRC,DST}_FRAMEBUFFER  one float4 per pixel
//   PARAM_RGBA16_{SRC,DST}_FRAMEBUFFER  four halves per pixel
//   PARAM_RGB16_{SRC,DST}_FRAMEBUFFER   three halves per pixel (alpha reads as 1)
// and optionally a work buffer (PARAM_RGBA32_ORG_FRAMEBUFFER or PARAM_RGB16_ORG_FRAMEBUFFER).
// Pixel (x, y) is element x + y * width. The per-pixel formulas in the middle part are also
// compiled for the host (_CPU), where the source is a float4 array.

#ifndef _CPU

#define make_float4 (float4)
#define PI 3.1415f

__constant sampler_t postSampler = CLK_NORMALIZED_COORDS_FALSE | CLK_ADDRESS_CLAMP | CLK_FILTER_NEAREST;

#if defined(PARAM_IMAGE_SRC_FRAMEBUFFER)
#define SRC_BUFFER __read_only image2d_t
#elif defined(PARAM_RGBA32_SRC_FRAMEBUFFER)
#define SRC_BUFFER __global float4*
#elif defined(PARAM_RGBA16_SRC_FRAMEBUFFER) || defined(PARAM_RGB16_SRC_FRAMEBUFFER)
#define SRC_BUFFER __global half*
#else
#error "Internal error in PostKernels src buffer definition !"
#endif

#if defined(PARAM_IMAGE_DST_FRAMEBUFFER)
#define DST_BUFFER __write_only image2d_t
#elif defined(PARAM_RGBA32_DST_FRAMEBUFFER)
#define DST_BUFFER __global float4*
#elif defined(PARAM_RGBA16_DST_FRAMEBUFFER) || defined(PARAM_RGB16_DST_FRAMEBUFFER)
#define DST_BUFFER __global half*
#else
#error "Internal error in PostKernels dst buffer definition !"
#endif

#define POST_SRC_ARG SRC_BUFFER

float4 ReadPixel(SRC_BUFFER src, int2 size, int x, int y)
{
#if defined(PARAM_RGBA32_SRC_FRAMEBUFFER)
    return src[x + y * size.x];
#elif defined(PARAM_RGBA16_SRC_FRAMEBUFFER)
    return vload_half4(x + y * size.x, src);
#elif defined(PARAM_RGB16_SRC_FRAMEBUFFER)
    int i = (x + y * size.x) * 3;
    return (float4)(vload_half(i, src), vload_half(i + 1, src), vload_half(i + 2, src), 1.f);
#elif defined(PARAM_IMAGE_SRC_FRAMEBUFFER)
    return read_imagef(src, postSampler, (int2)(x, y));
#else
#error "Internal error in PostKernels definitions !"
#endif
}

#if defined(PARAM_RGBA32_ORG_FRAMEBUFFER)
float4 ReadPixelOrg(__global float4* work, int2 size, int x, int y)
{
    return work[x + y * size.x];
}
#elif defined(PARAM_RGB16_ORG_FRAMEBUFFER)
float4 ReadPixelOrg(__global half* work, int2 size, int x, int y)
{
    int i = (x + y * size.x) * 3;
    return (float4)(vload_half(i, work), vload_half(i + 1, work), vload_half(i + 2, work), 1.f);
}
#endif

void WritePixel(DST_BUFFER dst, int2 size, int x, int y, float4 rgba)
{
#if defined(PARAM_RGBA32_DST_FRAMEBUFFER)
    dst[x + y * size.x] = rgba;
#elif defined(PARAM_RGBA16_DST_FRAMEBUFFER)
    vstore_half4(rgba, x + y * size.x, dst);
#elif defined(PARAM_RGB16_DST_FRAMEBUFFER)
    int i = (x + y * size.x) * 3;
    vstore_half(rgba.x, i, dst);
    vstore_half(rgba.y, i + 1, dst);
    vstore_half(rgba.z, i + 2, dst);
#elif defined(PARAM_IMAGE_DST_FRAMEBUFFER)
    write_imagef(dst, (int2)(x, y), rgba);
#else
#error "Internal error in PostKernels definitions !"
#endif
}

float dot3F4(float4 a, float4 b)
{
    return a.x * b.x + a.y * b.y + a.z * b.z;
}

#endif // !_CPU

// ---------------------------------------------------------------------------
// Per-pixel formulas (device and host)

#include "GammaCurve.cl"

inline static int postInside(int2 res, int x, int y)
{
    return x >= 0 && y >= 0 && x < res.x && y < res.y;
}

// Box average of the r x r source block of destination pixel (x, y); pixels past the source
// edge are left out, and a block wholly outside gives (0, 0, 0, 1).
inline static float4 downSamplePixel(POST_SRC_ARG src, int2 srcRes, int x, int y, int ratio)
{
    int r = ratio < 1 ? 1 : ratio;
    // A block that starts past the source edge is wholly outside; this also keeps x * r and
    // y * r inside the source's range.
    if (x < 0 || y < 0 || srcRes.x < 1 || srcRes.y < 1 || x > (srcRes.x - 1) / r || y > (srcRes.y - 1) / r)
        return make_float4(0.f, 0.f, 0.f, 1.f);
    int x0 = x * r;
    int y0 = y * r;
    int nx = min(r, srcRes.x - x0);
    int ny = min(r, srcRes.y - y0);
    float4 sum = make_float4(0.f, 0.f, 0.f, 0.f);
    for (int j = 0; j < ny; j++)
        for (int i = 0; i < nx; i++)
            sum += ReadPixel(src, srcRes, x0 + i, y0 + j);
    int count = nx * ny;
    return sum / (float)count;
}

// Difference of two running means (x over y, z over w) after the display curve 1/2.2.
inline static float4 varianceOfPixel(float4 p)
{
    float a = p.x / p.y;
    float b = p.z / p.w;
    float v = fabs(pow(a, 0.45454544f) - pow(b, 0.45454544f));
    return make_float4(v, v, v, 1.f);
}

// Average of an accumulated pixel (sums in red, green, blue, weight in alpha). A pixel whose
// aligned 4 x 4 block holds fewer weights than pixels takes the block's average.
inline static float4 normalizePixel(POST_SRC_ARG src, int2 srcRes, int x, int y)
{
    if (!postInside(srcRes, x, y))
        return make_float4(0.f, 0.f, 0.f, 1.f);
    float4 p = ReadPixel(src, srcRes, x, y);
    int bx = x - x % 4;
    int by = y - y % 4;
    float4 s = make_float4(0.f, 0.f, 0.f, 0.f);
    for (int j = by; j < by + 4 && j < srcRes.y; j++)
        for (int i = bx; i < bx + 4 && i < srcRes.x; i++)
            s += ReadPixel(src, srcRes, i, j);
    float4 r = p;
    if (s.w < 16.f)
    {
        if (s.w != 0.f)
            r = s / s.w;
    }
    else if (p.w != 0.f)
        r = p / p.w;
    r.w = 1.f;
    return r;
}

// Shadow opacity of a shadow-catcher pixel: x light that reached through shadow rays, y the
// same light unoccluded, z samples on shadow catchers, w samples. The occluded fraction,
// clamped to [0, 1], weighted by the catchers' coverage; unsampled pixels are (0, 0, 0, 0).
inline static float4 shadowNormalizePixel(float4 p)
{
    if (p.w == 0.f || p.z == 0.f)
        return make_float4(0.f, 0.f, 0.f, 0.f);
    float g = 0.f;
    if (p.y != 0.f)
        g = clamp(1.f - p.x / p.y, 0.f, 1.f) * (p.z / p.w);
    return make_float4(g, g, g, 1.f);
}

inline static float4 gammaPixel(POST_SRC_ARG src, int2 srcRes, int x, int y, float gamma)
{
    if (!postInside(srcRes, x, y))
        return make_float4(0.f, 0.f, 0.f, 1.f);
    return applyGammaCorrection(gamma, ReadPixel(src, srcRes, x, y));
}

inline static float4 shadowPixel(POST_SRC_ARG src, int2 srcRes, int x, int y)
{
    if (!postInside(srcRes, x, y))
        return make_float4(0.f, 0.f, 0.f, 1.f);
    return shadowNormalizePixel(ReadPixel(src, srcRes, x, y));
}


// Colour-space conversion: linear RGB to CIE XYZ (rows rgb2xyz0..2), then XYZ to the target RGB
// space (rows xyz2rgb0..2); alpha passes through. Nothing is clamped.
inline static float4 colorSpaceTransform(float4 p, float4 rgb2xyz0, float4 rgb2xyz1, float4 rgb2xyz2,
                                         float4 xyz2rgb0, float4 xyz2rgb1, float4 xyz2rgb2)
{
    float4 xyz = make_float4(dot3F4(rgb2xyz0, p), dot3F4(rgb2xyz1, p), dot3F4(rgb2xyz2, p), 0.f);
    return make_float4(dot3F4(xyz2rgb0, xyz), dot3F4(xyz2rgb1, xyz), dot3F4(xyz2rgb2, xyz), p.w);
}

// The colour-space conversion of source pixel (x, y); outside the source (0, 0, 0, 1).
inline static float4 colorSpacePixel(POST_SRC_ARG src, int2 srcRes, int x, int y, float4 rgb2xyz0, float4 rgb2xyz1,
                                     float4 rgb2xyz2, float4 xyz2rgb0, float4 xyz2rgb1, float4 xyz2rgb2)
{
    if (!postInside(srcRes, x, y))
        return make_float4(0.f, 0.f, 0.f, 1.f);
    return colorSpaceTransform(ReadPixel(src, srcRes, x, y), rgb2xyz0, rgb2xyz1, rgb2xyz2, xyz2rgb0, xyz2rgb1,
                               xyz2rgb2);
}

// Filmic curve of one channel: raised to at least 0, x (2.51 x + 0.03) / (x (2.43 x + 0.59) + 0.14),
// clamped to [0, 1].
inline static float ACESFilmChannel(float x)
{
    x = max(x, 0.f);
    return clamp(x * (2.51f * x + 0.03f) / (x * (2.43f * x + 0.59f) + 0.14f), 0.f, 1.f);
}

inline static float4 ACESFilm(float4 c)
{
    return make_float4(ACESFilmChannel(c.x), ACESFilmChannel(c.y), ACESFilmChannel(c.z), c.w);
}

// Exposure and contrast about mid grey (params.x exposure in stops, params.y contrast), then the
// filmic curve when applyToneMap is not 0; alpha 1.
inline static float4 simpleToneMap(float4 s, float4 params, int applyToneMap)
{
    float4 g = make_float4(0.5f, 0.5f, 0.5f, 0.f);
    float4 o = ((s - g) * params.y + g) * pow(2.f, params.x);
    if (applyToneMap != 0)
        o = ACESFilm(o);
    o.w = 1.f;
    return o;
}

// Simple tone mapping of source pixel (x, y); outside the source (0, 0, 0, 1).
inline static float4 simpleToneMapPixel(POST_SRC_ARG src, int2 srcRes, int x, int y, float4 params, int applyToneMap)
{
    if (!postInside(srcRes, x, y))
        return make_float4(0.f, 0.f, 0.f, 1.f);
    return simpleToneMap(ReadPixel(src, srcRes, x, y), params, applyToneMap);
}

#ifndef _CPU

// ---------------------------------------------------------------------------
// Kernels, launched over the destination in 8 x 8 groups.

#define POST_PIXEL_OR_RETURN                          \
    int x = get_global_id(0);                         \
    int y = get_global_id(1);                         \
    if (x >= cDstRes.x || y >= cDstRes.y)             \
        return;

__kernel void DownSampleKernel(SRC_BUFFER src, DST_BUFFER dst, int2 cSrcRes, int2 cDstRes, int2 cWIs, int cRatio)
{
    POST_PIXEL_OR_RETURN
    WritePixel(dst, cDstRes, x, y, downSamplePixel(src, cSrcRes, x, y, cRatio));
}

__kernel void NormalizationKernel(SRC_BUFFER src, DST_BUFFER dst, int2 cSrcRes, int2 cDstRes)
{
    POST_PIXEL_OR_RETURN
#if defined(AOV_VARIANCE)
    float4 v = make_float4(0.f, 0.f, 0.f, 1.f);
    if (postInside(cSrcRes, x, y))
        v = varianceOfPixel(ReadPixel(src, cSrcRes, x, y));
    WritePixel(dst, cDstRes, x, y, v);
#else
    WritePixel(dst, cDstRes, x, y, normalizePixel(src, cSrcRes, x, y));
#endif
}

__kernel void GammaCorrectionKernel(SRC_BUFFER src, DST_BUFFER dst, int2 cSrcRes, int2 cDstRes, float cGamma)
{
    POST_PIXEL_OR_RETURN
    WritePixel(dst, cDstRes, x, y, gammaPixel(src, cSrcRes, x, y, cGamma));
}

__kernel void NormalizationShadowKernel(SRC_BUFFER src, DST_BUFFER dst, int2 cSrcRes, int2 cDstRes)
{
    POST_PIXEL_OR_RETURN
    WritePixel(dst, cDstRes, x, y, shadowPixel(src, cSrcRes, x, y));
}

// Fills the dim.x x dim.y rectangle at cDstOffset with one colour, inside the destination only.
__kernel void RenderLineKernel(DST_BUFFER dst, int2 cDstRes, int2 cDstOffset, int2 dim, float4 color)
{
    int i = get_global_id(0);
    int j = get_global_id(1);
    if (i >= dim.x || j >= dim.y)
        return;
    int x = cDstOffset.x + i;
    int y = cDstOffset.y + j;
    if (postInside(cDstRes, x, y))
        WritePixel(dst, cDstRes, x, y, color);
}


__kernel void ColorSpaceKernel(SRC_BUFFER src, DST_BUFFER dst, int2 cSrcRes, int2 cDstRes, float4 cRgb2Xyz0,
                               float4 cRgb2Xyz1, float4 cRgb2Xyz2, float4 cXyz2Rgb0, float4 cXyz2Rgb1,
                               float4 cXyz2Rgb2)
{
    POST_PIXEL_OR_RETURN
    WritePixel(dst, cDstRes, x, y,
               colorSpacePixel(src, cSrcRes, x, y, cRgb2Xyz0, cRgb2Xyz1, cRgb2Xyz2, cXyz2Rgb0, cXyz2Rgb1, cXyz2Rgb2));
}

__kernel void SimpleToneMappingKernel(SRC_BUFFER src, DST_BUFFER dst, int2 cSrcRes, int2 cDstRes, float4 cParams,
                                      int cApplyToneMap)
{
    POST_PIXEL_OR_RETURN
    WritePixel(dst, cDstRes, x, y, simpleToneMapPixel(src, cSrcRes, x, y, cParams, cApplyToneMap));
}

// Bloom. Source and destination have the same size. cParams: x radius as a fraction of the
// image width, y threshold on the largest colour channel, z weight of the glow. The glow is a
// Gaussian of standard deviation r / 3 (r = radius in pixels) cut at r, normalised analytically,
// in two separable passes through a work buffer of three halves per pixel.

// Taps j of a pass at position p along an axis of n pixels: (int)(-r) <= j <= r and
// 0 <= p + j < n. *first > *last when there is none.
inline static void bloomTapRange(float r, int p, int n, int* first, int* last)
{
    *first = (-r < (float)(-p)) ? -p : (int)(-r);
    *last = (r > (float)(n - 1 - p)) ? n - 1 - p : (int)r;
}

// The Gaussian weight of tap j in *w; 0 for a tap at or beyond the cut r, which is then not read.
inline static int bloomTapWeight(int j, float r, float sigma, float* w)
{
    float d2 = (float)j * (float)j;
    if (d2 >= r * r)
        return 0;
    *w = exp(-d2 / (2.f * sigma * sigma));
    return 1;
}

// The analytic normalisation of the Gaussian.
inline static float bloomNorm(float sigma) { return 1.f / (sqrt(2.f * PI) * sigma); }

// Pass 0 (vertical): the thresholded source blurred along y into the work buffer (built with
// the work buffer as destination, PARAM_RGB16_DST_FRAMEBUFFER). With no radius the source
// pixel is copied as it is.
__kernel void Bloom0FilterKernel(SRC_BUFFER src, DST_BUFFER dst, int2 cSrcRes, int2 cDstRes, float4 cParams)
{
    POST_PIXEL_OR_RETURN
    float4 result;
    if (cParams.x > 0.f)
    {
        float r = (float)cSrcRes.x * cParams.x;
        float sigma = r / 3.f;
        float4 sum = make_float4(0.f, 0.f, 0.f, 0.f);
        int first, last;
        bloomTapRange(r, y, cSrcRes.y, &first, &last);
        if (x >= cSrcRes.x)
            last = first - 1;
        for (int j = first; j <= last; j++)
        {
            float w;
            if (!bloomTapWeight(j, r, sigma, &w))
                continue;
            float4 p = ReadPixel(src, cSrcRes, x, y + j);
            if (max(p.x, max(p.y, p.z)) < cParams.y)
                p = make_float4(0.f, 0.f, 0.f, 0.f);
            sum += p * w;
        }
        result = sum * bloomNorm(sigma);
    }
    else
        result = ReadPixel(src, cSrcRes, x, y);
    WritePixel(dst, cDstRes, x, y, result);
}

#if defined(PARAM_RGB16_ORG_FRAMEBUFFER)
// Pass 1 (horizontal): the work buffer blurred along x, times the weight, added to the source;
// alpha 1.
__kernel void Bloom1FilterKernel(__global half* work, SRC_BUFFER src, DST_BUFFER dst, int2 cSrcRes, int2 cDstRes,
                                 float4 cParams)
{
    POST_PIXEL_OR_RETURN
    float4 bloom = make_float4(0.f, 0.f, 0.f, 0.f);
    if (cParams.x > 0.f)
    {
        float r = (float)cSrcRes.x * cParams.x;
        float sigma = r / 3.f;
        float4 sum = make_float4(0.f, 0.f, 0.f, 0.f);
        int first, last;
        bloomTapRange(r, x, cSrcRes.x, &first, &last);
        if (y >= cSrcRes.y)
            last = first - 1;
        for (int i = first; i <= last; i++)
        {
            float w;
            if (!bloomTapWeight(i, r, sigma, &w))
                continue;
            sum += ReadPixelOrg(work, cSrcRes, x + i, y) * w;
        }
        bloom = sum * bloomNorm(sigma) * cParams.z;
    }
    bloom += ReadPixel(src, cSrcRes, x, y);
    bloom.w = 1.f;
    WritePixel(dst, cDstRes, x, y, bloom);
}
#endif

#endif // !_CPU
