/*
 * Implements the small effects, most of which follow one pattern: prepare checks the frames, then
 * either launchOverFrames runs a kernel or the host maps the matching postcl function over the
 * destination. Both paths take their inputs from the stored parameters and the apply parameters.
 * The rectangle fill differs, since it has no source: it edits the destination in place and clips
 * its extent before drawing.
 */
#include <orvell/posteffect/SmallEffects.h>

#include <orvell/posteffect/PostKernelsHost.h>

#include <cmx/BuiltinKernels.h>
#include <cmx/Launcher.h>

#include <climits>
#include <cstring>

namespace Orvell
{
float4 applyGamma(float gamma, float4 rgba)
{
    // Calls the host build of the kernel formula, so engine code and the effects share one gamma
    // curve.
    return postcl::applyGammaCorrection(gamma, rgba);
}

// ---------------------------------------------------------------------------------------------

void DownSamplerGpu::setParameter(const char* name, const float* value)
{
    if (!value || !isParameterName(name, "downsample.scale"))
        return;
    // Truncated toward zero; a factor below 1 (or not a number) would divide by zero: 1.
    const float v = *value;
    // Written as a negation so that a NaN, which fails every comparison, also ends up as 1. 0.5
    // gives 1 and 2.9 gives 2.
    if (!(v >= 1.f))
        m_scale = 1;
    else if (v >= float(INT_MAX))
        m_scale = INT_MAX;
    else
        m_scale = s32(v);
}

void DownSamplerGpu::apply(const PostEffectParams& params)
{
    // The source is read before prepare has checked it, so a null one is replaced by an empty size
    // here and reported by prepare on the next line.
    const int2 srcRes = m_src ? m_src->getSize() : int2{0, 0};
    const bool device = prepare();
    const int2 dstRes = m_dst->getSize();
    const int scale = m_scale < 1 ? 1 : m_scale;
    if (device)
    {
        launchOverFrames(params, "DownSampleKernel", makeKernelOptions(m_src, m_dst), [&](cmx::Launcher& launcher) {
            // Integer division drops the remainder: a 1921 x 1080 source with scale 2 gives 960 x
            // 540.
            launcher.setConst(make_int2(srcRes.x / scale, srcRes.y / scale));
            launcher.setConst(s32(scale));
        });
        return;
    }
    const std::vector<float4> src = readFrame(m_src);
    writeFrame(m_dst, mapPixels(dstRes, [&](int x, int y) {
                   return postcl::downSamplePixel(src.data(), srcRes, x, y, scale);
               }));
}

// ---------------------------------------------------------------------------------------------

void GammaCorrectionFilterGpu::apply(const PostEffectParams& params)
{
    const bool device = prepare();
    const int2 srcRes = m_src->getSize();
    const int2 dstRes = m_dst->getSize();
    if (device)
    {
        // The gamma comes from the apply parameters at each run; this effect stores nothing
        // itself.
        launchOverFrames(params, "GammaCorrectionKernel", makeKernelOptions(m_src, m_dst),
                         [&](cmx::Launcher& launcher) { launcher.setConst(params.m_displayGamma); });
        return;
    }
    const std::vector<float4> src = readFrame(m_src);
    writeFrame(m_dst, mapPixels(dstRes, [&](int x, int y) {
                   return postcl::gammaPixel(src.data(), srcRes, x, y, params.m_displayGamma);
               }));
}

// ---------------------------------------------------------------------------------------------

void NormalizationFilterGpu::apply(const PostEffectParams& params)
{
    const bool device = prepare();
    const int2 srcRes = m_src->getSize();
    const int2 dstRes = m_dst->getSize();
    const bool variance = params.m_aovIndex == kAovVariance;
    if (device)
    {
        // The AOV is chosen when the kernel is built, through defines, so different AOVs use
        // different build options. The effect adds no launch constants.
        std::string own;
        if (params.m_aovIndex == kAovDepth)
            own += " -D POSTEFFECT_AOV_DEPTH";
        if (variance)
            own += " -D AOV_VARIANCE";
        launchOverFrames(params, "NormalizationKernel", makeKernelOptions(m_src, m_dst, own.c_str()));
        return;
    }
    const std::vector<float4> src = readFrame(m_src);
    writeFrame(m_dst, mapPixels(dstRes, [&](int x, int y) {
                   const float4 p = postcl::normalizePixel(src.data(), srcRes, x, y);
                   // The host takes the variance from the normalized pixel (block sums for sparse
                   // blocks).
                   return (variance && postcl::postInside(srcRes, x, y)) ? postcl::varianceOfPixel(p) : p;
               }));
}

// ---------------------------------------------------------------------------------------------

void NormalizationFilterShadow::apply(const PostEffectParams& params)
{
    // The AOV index is not examined here, so running this effect on the right AOV is up to the
    // caller.
    const bool device = prepare();
    const int2 srcRes = m_src->getSize();
    const int2 dstRes = m_dst->getSize();
    if (device)
    {
        launchOverFrames(params, "NormalizationShadowKernel", makeKernelOptions(m_src, m_dst));
        return;
    }
    const std::vector<float4> src = readFrame(m_src);
    writeFrame(m_dst, mapPixels(dstRes, [&](int x, int y) { return postcl::shadowPixel(src.data(), srcRes, x, y); }));
}

// ---------------------------------------------------------------------------------------------

void RenderLine::setParameter(const char* name, const float* value)
{
    if (!value)
        return;
    // The pointer carries the bits of two integers, not float values, so they are copied and not
    // converted. The integer 10 seen as a float is about 1.4e-44, which a conversion would turn
    // into 0.
    if (isParameterName(name, "offset"))
        std::memcpy(&m_offset, value, sizeof(m_offset));
    else if (isParameterName(name, "dim"))
        std::memcpy(&m_dim, value, sizeof(m_dim));
    else if (isParameterName(name, "color"))
        m_color = float4(value[0], value[1], value[2], value[3]);
}

namespace
{
// Columns (or rows) of the rectangle that can reach the destination: those past its far
// edge never do.
int reachableExtent(int dim, int offset, int res)
{
    // Computed in 64 bits because res - offset can overflow an int for a very negative offset.
    // With dim 100 and res 1920, offset 1900 leaves 20 columns. Offset -30 keeps all 100: the part
    // before the near edge is still counted and has to be skipped per pixel.
    const long long room = (long long)res - (long long)offset;
    long long n = dim < room ? dim : room;
    return n > 0 ? int(n) : 0;
}
}  // namespace

void RenderLine::apply(const PostEffectParams& params)
{
    // prepare is not used, as it would refuse an effect without a source.
    OV_ASSERT(m_dst != 0, "post effect without destination", 4);
    const int2 dstRes = m_dst->getSize();
    const int nx = reachableExtent(m_dim.x, m_offset.x, dstRes.x);
    const int ny = reachableExtent(m_dim.y, m_offset.y, dstRes.y);
    if (m_dst->isGpu())
    {
        std::string options = baseCompileOptions;
        // There is no source frame to take a storage from, so the source define is fixed to
        // RGBA32.
        options += " -D PARAM_RGBA32_SRC_FRAMEBUFFER";
        appendStorageDefine(options, m_dst, "DST", true);
        cmx::Kernel* kernel = getPostKernel(params.m_device, "RenderLineKernel", options);
        cmx::BufferInfo info;
        info.m_buffer = kernelBuffer(m_dst, params.m_device);
        // Nothing is launched for a rectangle wholly past the far edge or without area, but the
        // kernel and buffer checks above have already run.
        if (nx == 0 || ny == 0)
            return;
        cmx::Launcher launcher(params.m_device, kernel);
        launcher.setBuffers(&info, 1);
        launcher.setConst(dstRes);
        launcher.setConst(m_offset);
        launcher.setConst(m_dim);
        launcher.setConst(m_color);
        launcher.launch2D(nx, ny, 8, 8);
        return;
    }
    // The whole frame is read first because writeFrame stores the whole frame; pixels outside the
    // rectangle thus keep their values.
    std::vector<float4> dst = readFrame(m_dst);
    for (int j = 0; j < ny; ++j)
        for (int i = 0; i < nx; ++i)
        {
            const long long x = (long long)m_offset.x + i;
            const long long y = (long long)m_offset.y + j;
            // Skips the columns and rows before the near edge, which reachableExtent leaves in.
            // The coordinates are 64-bit, so neither the sum with the offset nor the index
            // overflows.
            if (x >= 0 && y >= 0 && x < dstRes.x && y < dstRes.y)
                dst[size_t(x + y * dstRes.x)] = m_color;
        }
    writeFrame(m_dst, dst);
}
}  // namespace Orvell
