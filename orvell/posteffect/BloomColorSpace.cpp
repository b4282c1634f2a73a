/*
 * Runs a two-pass glow on the compute device, and a colour-space conversion on the device or the
 * host. Parameters are stored by setParameter and read when apply runs, so they must be set first.
 * The glow's first pass fills a temporary half-float buffer, which the second reads together with
 * the source. The conversion goes from RGB to XYZ through a matrix fixed at construction, then to
 * the target space through one rebuilt on each apply from the chosen space and white.
 */
#include <orvell/posteffect/BloomColorSpace.h>

#include <orvell/posteffect/PostKernelsHost.h>

#include <cmx/BuiltinKernels.h>
#include <cmx/Launcher.h>
#include <orvellcommon/math/Color.h>

#include <climits>
#include <cmath>

namespace Orvell
{
// The row order is what a stored "colorspace" index means, so reordering rows changes the result
// of existing settings. Row 0 also serves as the source space in the ColorSpaceFilterGpu
// constructor.
const ColorSpacePrimaries kColorSpacePrimaries[NUM_COLOR_SPACES] = {
    {{0.64f, 0.33f}, {0.30f, 0.60f}, {0.15f, 0.06f}},     // sRGB (BT.709)
    {{0.64f, 0.33f}, {0.21f, 0.71f}, {0.15f, 0.06f}},     // Adobe RGB (1998)
    {{0.708f, 0.292f}, {0.170f, 0.797f}, {0.131f, 0.046f}},  // BT.2020
    {{0.68f, 0.32f}, {0.265f, 0.69f}, {0.15f, 0.06f}},    // DCI-P3
};

// ---------------------------------------------------------------------------------------------
// Bloom

void BloomFilter::setParameter(const char* name, const float* value)
{
    if (!value)
        return;
    static const FloatParameter<BloomFilter> kFloats[] = {
        {"radius", &BloomFilter::m_radius},
        {"threshold", &BloomFilter::m_threshold},
        {"weight", &BloomFilter::m_weight},
    };
    setFloatParameter(*this, kFloats, name, *value);
}

namespace
{
// Releases the device's hold on the work buffer before it goes, also when a launch fails.
struct FinishOnExit
{
    cmx::Device* m_device;
    ~FinishOnExit()
    {
        // A destructor is noexcept by default, so an Exception leaving it would terminate the
        // program, also while another one from a failed launch is unwinding. It is therefore
        // swallowed here.
        try
        {
            if (m_device)
                cmx::finishDevice(m_device);
        }
        catch (const Exception&)
        {
        }
    }
};
}  // namespace

void BloomFilter::apply(const PostEffectParams& params)
{
    OV_ASSERT(m_src != 0 && m_dst != 0, "post effect without source or destination", 4);
    OV_ASSERT(m_src->isGpu() && m_dst->isGpu(), "BloomFilter isn't implemented on the CPU", 5);
    // Pass 0 writes the work buffer with the destination's width and pass 1 reads it with the
    // source's: the two frames must match.
    const int2 srcRes = m_src->getSize();
    const int2 dstRes = m_dst->getSize();
    OV_ASSERT(srcRes.x == dstRes.x && srcRes.y == dstRes.y, "bloom needs source and destination of the same size", 4);

    // Each pass is built for the storage it touches: pass 0 reads the source and writes the RGB16
    // work buffer, pass 1 reads both and writes the destination.
    std::string options0 = baseCompileOptions;
    appendStorageDefine(options0, m_src, "SRC", false);
    options0 += " -D PARAM_RGB16_DST_FRAMEBUFFER";
    std::string options1 = baseCompileOptions;
    appendStorageDefine(options1, m_src, "SRC", false);
    appendStorageDefine(options1, m_dst, "DST", false);
    options1 += " -D PARAM_RGB16_ORG_FRAMEBUFFER";

    cmx::Device* device = params.m_device;
    cmx::Kernel* kernel0 = getPostKernel(device, "Bloom0FilterKernel", options0);
    cmx::Kernel* kernel1 = getPostKernel(device, "Bloom1FilterKernel", options1);
    cmx::BufferBase* src = kernelBuffer(m_src, device);
    cmx::BufferBase* dst = kernelBuffer(m_dst, device);
    // The return for an empty frame comes after the kernel and buffer lookups, so a missing device
    // or a frame on another device is still reported.
    if (dstRes.x <= 0 || dstRes.y <= 0)
        return;

    // Three halves per pixel, without alpha: 1920 x 1080 needs 6220800 elements. The factors are
    // widened to 64 bits before the multiplication, which could overflow an int.
    cmx::Buffer<half> work(device, u64(dstRes.x) * u64(dstRes.y) * 3u, cmx::BUFFER, 0);
    OV_ASSERT(work.hasMemory(), "bloom work buffer could not be allocated", 2);
    // Must stay declared after `work`: locals are destroyed in reverse order, so the device is
    // finished before the buffer is freed.
    FinishOnExit finish{device};
    const float4 constants = make_float4(m_radius, m_threshold, m_weight, 0.f);
    {
        cmx::Launcher launcher(device, kernel0);
        cmx::BufferInfo infos[2];
        infos[0].m_buffer = src;
        infos[1].m_buffer = &work;
        launcher.setBuffers(infos, 2);
        launcher.setConst(srcRes);
        launcher.setConst(dstRes);
        launcher.setConst(constants);
        launcher.launch2D(dstRes.x, dstRes.y, 8, 8);
    }
    {
        cmx::Launcher launcher(device, kernel1);
        cmx::BufferInfo infos[3];
        infos[0].m_buffer = &work;
        infos[1].m_buffer = src;
        infos[2].m_buffer = dst;
        launcher.setBuffers(infos, 3);
        launcher.setConst(srcRes);
        launcher.setConst(dstRes);
        launcher.setConst(constants);
        launcher.launch2D(dstRes.x, dstRes.y, 8, 8);
    }
}

// ---------------------------------------------------------------------------------------------
// Colour space

ColorSpaceFilterGpu::ColorSpaceFilterGpu()
{
    const ColorSpacePrimaries& srgb = kColorSpacePrimaries[0];
    m_rgb2xyz = calcMatrixRgb2Xyz(srgb.m_red, srgb.m_green, srgb.m_blue, m_white);
    // The matrix has to exist before this line, because chromaticityOf multiplies by it. It was
    // built with the D65 default of m_white and keeps that white; from here on m_white is only the
    // target white. The scaling by normalize3 cancels out in the chromaticity ratio.
    m_white = chromaticityOf(normalize3(kelvinToRgb(ORVELL_POSTEFFECT_DEFAULT_WHITE_BALANCE_COLOR_TEMPERATURE)));
}

float2 ColorSpaceFilterGpu::chromaticityOf(const float4& rgb) const
{
    const float X = dot3F4(m_rgb2xyz.m_row[0], rgb);
    const float Y = dot3F4(m_rgb2xyz.m_row[1], rgb);
    const float Z = dot3F4(m_rgb2xyz.m_row[2], rgb);
    const float sum = X + Y + Z;
    // A zero sum gives a NaN or an infinity rather than an error; setParameter tests for that
    // before it stores a white.
    return make_float2(X / sum, Y / sum);
}

void ColorSpaceFilterGpu::setParameter(const char* name, const float* value)
{
    if (!value)
        return;
    if (isParameterName(name, "colorspace"))
    {
        // Truncated toward zero; only the spaces of the primaries table exist.
        const float v = *value;
        // Tested as a float, before the conversion, since converting an out-of-range float to int
        // is undefined. -0.5 becomes 0 and 3.9 becomes 3, while 4 and a NaN are refused.
        OV_ASSERT(v > -1.f && v < float(NUM_COLOR_SPACES), "colour space index out of range", 4);
        m_colorSpace = int(v);
    }
    else if (isParameterName(name, "whitergb"))
    {
        // A colour without chromaticity (black, or components that cancel) cannot be a white.
        const float2 white = chromaticityOf(make_float4(value[0], value[1], value[2], 0.f));
        OV_ASSERT(std::isfinite(white.x) && std::isfinite(white.y), "white colour has no chromaticity", 4);
        m_white = white;
    }
}

Matrix3x3 ColorSpaceFilterGpu::xyzToRgb() const
{
    OV_ASSERT(m_colorSpace >= 0 && m_colorSpace < NUM_COLOR_SPACES, "colour space index out of range", 4);
    const ColorSpacePrimaries& p = kColorSpacePrimaries[m_colorSpace];
    return calcMatrixXyz2Rgb(p.m_red, p.m_green, p.m_blue, m_white);
}

void ColorSpaceFilterGpu::apply(const PostEffectParams& params)
{
    const bool device = prepare();
    const Matrix3x3 xyz2rgb = xyzToRgb();
    const Matrix3x3& m = m_rgb2xyz;
    if (device)
    {
        // The kernel receives the three RGB-to-XYZ rows first, then the three XYZ-to-RGB rows; the
        // host call below passes them in the same order. Capturing by reference works because
        // launchOverFrames calls the lambda before it returns.
        launchOverFrames(params, "ColorSpaceKernel", makeKernelOptions(m_src, m_dst), [&](cmx::Launcher& launcher) {
            for (int i = 0; i < 3; ++i)
                launcher.setConst(m.m_row[i]);
            for (int i = 0; i < 3; ++i)
                launcher.setConst(xyz2rgb.m_row[i]);
        });
        return;
    }
    const int2 srcRes = m_src->getSize();
    const int2 dstRes = m_dst->getSize();
    const std::vector<float4> src = readFrame(m_src);
    writeFrame(m_dst, mapPixels(dstRes, [&](int x, int y) {
                   return postcl::colorSpacePixel(src.data(), srcRes, x, y, m.m_row[0], m.m_row[1], m.m_row[2],
                                                  xyz2rgb.m_row[0], xyz2rgb.m_row[1], xyz2rgb.m_row[2]);
               }));
}
}  // namespace Orvell
