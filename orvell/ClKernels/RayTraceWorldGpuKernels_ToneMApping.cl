// Tone mapping of an accumulation frame buffer: every pixel is first divided by its sample
// weight (alpha), then mapped by one of the operators. The device build takes one source and
// one destination storage, each named by a define:
//   PARAM_IMAGE_{SRC,DST}_FRAMEBUFFER   a 2D image (a texture shared with the display)
//   PARAM_RGBA32_{SRC,DST}_FRAMEBUFFER  one float4 per pixel
//   PARAM_RGBA16_{SRC,DST}_FRAMEBUFFER  four halves per pixel
// Pixel (x, y) is element x + y * width. The per-pixel formulas and the operators' scale
// factors in the middle part are also compiled for the host (_CPU), where the source is a
// float4 array. The program is built after the common kernel vocabulary (Math.cl).

#ifndef _CPU

#if defined(PARAM_IMAGE_SRC_FRAMEBUFFER)
#define TM_SRC_BUFFER __read_only image2d_t
#elif defined(PARAM_RGBA32_SRC_FRAMEBUFFER)
#define TM_SRC_BUFFER __global float4*
#elif defined(PARAM_RGBA16_SRC_FRAMEBUFFER)
#define TM_SRC_BUFFER __global half*
#else
#error "Internal error in Tone Mapping ReadPixel() definitions !"
#endif

#if defined(PARAM_IMAGE_DST_FRAMEBUFFER)
#define TM_DST_BUFFER __write_only image2d_t
#elif defined(PARAM_RGBA32_DST_FRAMEBUFFER)
#define TM_DST_BUFFER __global float4*
#elif defined(PARAM_RGBA16_DST_FRAMEBUFFER)
#define TM_DST_BUFFER __global half*
#else
#error "Internal error in Tone Mapping WritePixel() definitions !"
#endif

#define TM_SRC_ARG TM_SRC_BUFFER

__constant sampler_t tmSampler = CLK_NORMALIZED_COORDS_FALSE | CLK_ADDRESS_CLAMP | CLK_FILTER_NEAREST;

float4 ReadPixel(TM_SRC_BUFFER src, int2 res, int x, int y)
{
#if defined(PARAM_RGBA32_SRC_FRAMEBUFFER)
    return src[x + y * res.x];
#elif defined(PARAM_RGBA16_SRC_FRAMEBUFFER)
    return vload_half4(x + y * res.x, src);
#else
    return read_imagef(src, tmSampler, (int2)(x, y));
#endif
}

void WritePixel(TM_DST_BUFFER dst, int2 res, int x, int y, float4 rgba)
{
#if defined(PARAM_RGBA32_DST_FRAMEBUFFER)
    dst[x + y * res.x] = rgba;
#elif defined(PARAM_RGBA16_DST_FRAMEBUFFER)
    vstore_half4(rgba, x + y * res.x, dst);
#else
    write_imagef(dst, (int2)(x, y), rgba);
#endif
}

#endif // !_CPU

#include "GammaCurve.cl"

// ---------------------------------------------------------------------------
// Per-pixel formulas and scale factors (device and host)

// Reference grey of the photographic operators: 118/255 in single precision.
#define TM_MIDDLE_GREY 0.4627451f

// An accumulated pixel divided by its weight, alpha 1; an unsampled pixel is (0, 0, 0, 0).
inline static float4 tmWeighted(float4 p)
{
    if (p.w > 0.f)
        return make_float4(p.x / p.w, p.y / p.w, p.z / p.w, 1.f);
    return make_float4(0.f, 0.f, 0.f, 0.f);
}

inline static float4 ReadWeightedPixel(TM_SRC_ARG src, int2 res, int x, int y)
{
    return tmWeighted(ReadPixel(src, res, x, y));
}

inline static float tmLuminance(float4 c)
{
    return 0.212671f * c.x + 0.715160f * c.y + 0.072169f * c.z;
}

// Red, green and blue times k; alpha kept.
inline static float4 tmScaled(float4 w, float k)
{
    return make_float4(w.x * k, w.y * k, w.z * k, w.w);
}

inline static float4 tmReinhard02(float4 w, float invYw2, float pScale)
{
    float Y = tmLuminance(w);
    return tmScaled(w, pScale * (1.f + Y * invYw2) / (1.f + Y));
}

// Every channel (alpha included) times 2^exposure, then q / (q * intensity + 1).
inline static float4 tmExponential(float4 w, float exposure, float intensity)
{
    float4 q = w * pow(2.f, exposure);
    return make_float4(q.x / (q.x * intensity + 1.f), q.y / (q.y * intensity + 1.f), q.z / (q.z * intensity + 1.f),
                       q.w / (q.w * intensity + 1.f));
}

// Photographic linear scale of a camera of the given sensitivity, exposure time and f-number,
// for a display of the given gamma.
inline static float tmPhotoLinearScale(float sensitivity, float exposure, float fstop, float gamma)
{
    return (0.65f * exposure * sensitivity / (fstop * fstop) * 10.f) / pow(TM_MIDDLE_GREY, gamma);
}

// Scale that brings the mean luminance meanY to the reference grey; 1 for a mean of 0 or less.
inline static float tmAutoLinearScale(float meanY, float gamma)
{
    if (meanY > 0.f)
        return 1.25f / meanY * pow(TM_MIDDLE_GREY, gamma);
    return 1.f;
}

// Scale that brings the brightest component maxRgb to 1; 1 when it is 0 or less.
inline static float tmMaxWhiteScale(float maxRgb)
{
    if (maxRgb > 0.f)
        return 1.f / maxRgb;
    return 1.f;
}

// 1 / Yw^2 of the Reinhard operator, Yw = prescale * 0.1 * burn.
inline static float tmReinhardInvYw2(float prescale, float burn)
{
    float Yw = prescale * 0.1f * burn;
    return 1.f / (Yw * Yw);
}

// Overall scale of the Reinhard operator; a mean luminance of 0 or less (a black image) has no
// finite scale and takes the mean as 1.
inline static float tmReinhardScale(float prescale, float postscale, float meanY)
{
    float s = postscale * prescale * 0.1f;
    if (meanY > 0.f)
        return s / meanY;
    return s;
}

#ifndef _CPU

// ---------------------------------------------------------------------------
// Kernels. The per-pixel kernels run one work item per pixel (i = x + y * res.x).

#define TM_PIXEL_OR_RETURN              \
    int i = get_global_id(0);           \
    if (i >= res.x * res.y)             \
        return;                         \
    int x = i % res.x;                  \
    int y = i / res.x;

// Element i of the work buffer: the weighted pixel i, or (0, 0, 0, 0) past the image.
__kernel void CopyToWorkBuffer(TM_SRC_BUFFER src, __global float4* work, int2 res)
{
    int i = get_global_id(0);
    float4 v = make_float4(0.f, 0.f, 0.f, 0.f);
    if (i < res.x * res.y)
        v = ReadWeightedPixel(src, res, i % res.x, i / res.x);
    work[i] = v;
}

#define WORKGROUP_SIZE 256

// Each group of 256 items reduces 512 consecutive elements of input to output[group].
__kernel __attribute__((reqd_work_group_size(WORKGROUP_SIZE, 1, 1))) void ComputeTotalRGB_Step(
    __global float4* input, __global float4* output)
{
    __local float4 lds[WORKGROUP_SIZE];
    int t = get_local_id(0);
    int i = get_global_id(0);
    lds[t] = input[2 * i] + input[2 * i + 1];
    GROUP_LDS_BARRIER;
    for (int s = WORKGROUP_SIZE / 2; s > 0; s >>= 1)
    {
        if (t < s)
            lds[t] += lds[t + s];
        GROUP_LDS_BARRIER;
    }
    if (t == 0)
        output[get_group_id(0)] = lds[0];
}

__kernel __attribute__((reqd_work_group_size(WORKGROUP_SIZE, 1, 1))) void ComputeMaxRGB_Step(
    __global float4* input, __global float4* output)
{
    __local float4 lds[WORKGROUP_SIZE];
    int t = get_local_id(0);
    int i = get_global_id(0);
    lds[t] = fmax(input[2 * i], input[2 * i + 1]);
    GROUP_LDS_BARRIER;
    for (int s = WORKGROUP_SIZE / 2; s > 0; s >>= 1)
    {
        if (t < s)
            lds[t] = fmax(lds[t], lds[t + s]);
        GROUP_LDS_BARRIER;
    }
    if (t == 0)
        output[get_group_id(0)] = lds[0];
}

__kernel void ApplyToneMapping_None(TM_SRC_BUFFER src, TM_DST_BUFFER dst, int2 res, float gamma)
{
    TM_PIXEL_OR_RETURN
    WritePixel(dst, res, x, y, applyGammaCorrection(gamma, ReadWeightedPixel(src, res, x, y)));
}

__kernel void ApplyToneMapping_Linear(TM_SRC_BUFFER src, TM_DST_BUFFER dst, int2 res, float gamma, float scale)
{
    TM_PIXEL_OR_RETURN
    WritePixel(dst, res, x, y, tmScaled(ReadWeightedPixel(src, res, x, y), scale));
}

__kernel void ApplyToneMapping_Reinhard02(TM_SRC_BUFFER src, TM_DST_BUFFER dst, int2 res, float gamma, float invYw2,
                                          float pScale)
{
    TM_PIXEL_OR_RETURN
    WritePixel(dst, res, x, y, applyGammaCorrection(gamma, tmReinhard02(ReadWeightedPixel(src, res, x, y), invYw2, pScale)));
}

__kernel void ApplyToneMapping_Exponential(TM_SRC_BUFFER src, TM_DST_BUFFER dst, int2 res, float exposure, float gamma,
                                           float intensity)
{
    TM_PIXEL_OR_RETURN
    WritePixel(dst, res, x, y,
               applyGammaCorrection(gamma, tmExponential(ReadWeightedPixel(src, res, x, y), exposure, intensity)));
}

#endif // !_CPU
