/*
 * Maps image brightness with one of several operators, on the host or on the device. Both variants
 * validate with checkApply, then call computeConstants, passing callbacks that measure the image
 * in their own way, and finally apply the operator to each pixel. The host variant measures a
 * weighted copy in memory; the device variant reduces the image in groups, using two work buffers
 * it keeps between runs, and finishes the sum or maximum on the host. A simpler exposure and
 * contrast effect follows the usual device-or-host pattern.
 */
#include <orvell/posteffect/ToneMapping.h>

#include <orvell/posteffect/PostKernelsHost.h>
#include <orvell/posteffect/ToneMappingKernelsHost.h>

#include <cmx/Buffer.h>
#include <cmx/BuiltinKernels.h>
#include <cmx/KernelRegistry.h>
#include <cmx/Launcher.h>

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>

namespace Orvell
{
int nextPowerOfTwo(int n)
{
    // Subtracting 1 first keeps an exact power unchanged; the shifts then copy the highest set bit
    // into all lower ones. 300 gives 299, then 511, then 512, while 256 stays 256. 0 wraps around
    // and returns 0, and an input above 2^30 has no int result.
    unsigned v = unsigned(n) - 1u;
    v |= v >> 1;
    v |= v >> 2;
    v |= v >> 4;
    v |= v >> 8;
    v |= v >> 16;
    return int(v + 1u);
}

int roundUp(int a, int b)
{
    // For a >= 0 and b > 0, with a + b - 1 within int: 300 and 256 give 555 / 256 = 2, so 512.
    return ((a + b - 1) / b) * b;
}

namespace
{
// Truncated toward zero; values beyond the 32-bit range saturate and a NaN gives INT_MIN (no
// operator), so that no float reaches an undefined conversion.
s32 truncToS32(float v)
{
    if (std::isnan(v))
        return INT_MIN;
    // 2147483648 is 2^31, exactly representable as a float, whereas INT_MAX is not; the largest
    // float below it converts without overflow.
    if (v >= 2147483648.f)
        return INT_MAX;
    if (v <= -2147483648.f)
        return INT_MIN;
    return s32(v);
}

const int REDUCE_GROUP = 256;              // work items per reduction group
// Each work item accounts for two elements, which is why reduce launches n / 2 items.
const int REDUCE_ELEMENTS = 2 * REDUCE_GROUP;  // elements each group reduces
}  // namespace

// ---------------------------------------------------------------------------------------------

void ToneMappingBase::setParameter(const char* name, const float* value)
{
    // The return value of the table lookup below is not used, so an unknown name is ignored in the
    // same way as a null.
    if (!value || !name)
        return;
    static const FloatParameter<Settings> kFloats[] = {
        {"tonemapping.linear.scale", &Settings::m_linearScale},
        {"tonemapping.photolinear.sensitivity", &Settings::m_photoSensitivity},
        {"tonemapping.photolinear.exposure", &Settings::m_photoExposure},
        {"tonemapping.photolinear.fstop", &Settings::m_photoFstop},
        {"tonemapping.reinhard02.prescale", &Settings::m_reinhardPrescale},
        {"tonemapping.reinhard02.postscale", &Settings::m_reinhardPostscale},
        {"tonemapping.reinhard02.burn", &Settings::m_reinhardBurn},
        {"tonemapping.exponential.exposure", &Settings::m_expExposure},
    };
    Settings& s = m_settings;
    const float v = *value;
    // Any integer is stored here; checkApply refuses one outside the operator range when the
    // effect runs.
    if (isParameterName(name, "tonemapping.type"))
        s.m_type = truncToS32(v);
    else if (isParameterName(name, "tonemapping.exponential.intensity"))
        s.m_expIntensity = std::min(std::max(v, 0.f), 1.f);
    else
        setFloatParameter(s, kFloats, name, v);
}

void ToneMappingBase::checkApply() const
{
    OV_ASSERT(m_src != 0 && m_dst != 0, "post effect without source or destination", 4);
    const int2 srcRes = m_src->getSize();
    const int2 dstRes = m_dst->getSize();
    // The pixels are handled as one linear run with a single size, so the two frames must agree in
    // both dimensions.
    OV_ASSERT(srcRes.x == dstRes.x && srcRes.y == dstRes.y,
              "tone mapping needs source and destination of the same size", 4);
    OV_ASSERT(m_settings.m_type >= TM_NONE && m_settings.m_type <= TM_EXPONENTIAL, 5);
}

ToneMappingBase::Constants ToneMappingBase::computeConstants(float displayGamma, const std::function<float()>& meanY,
                                                             const std::function<float()>& maxChannel) const
{
    // The callbacks are costly, a pass over the image or a device reduction, so they are called
    // only for the operators that need them: the mean for auto-linear and Reinhard, the maximum
    // for max-white. The other operators never measure the image, and those without a case here
    // keep the defaults of Constants.
    const Settings& s = m_settings;
    Constants c;
    switch (s.m_type)
    {
    case TM_LINEAR:
        c.m_k = s.m_linearScale;
        break;
    case TM_PHOTO_LINEAR:
        c.m_k = tonemapcl::tmPhotoLinearScale(s.m_photoSensitivity, s.m_photoExposure, s.m_photoFstop, displayGamma);
        break;
    case TM_AUTO_LINEAR:
        c.m_k = tonemapcl::tmAutoLinearScale(meanY(), displayGamma);
        break;
    case TM_REINHARD02:
    {
        const float mean = meanY();
        c.m_invYw2 = tonemapcl::tmReinhardInvYw2(s.m_reinhardPrescale, s.m_reinhardBurn);
        c.m_pScale = tonemapcl::tmReinhardScale(s.m_reinhardPrescale, s.m_reinhardPostscale, mean);
        break;
    }
    case TM_MAX_WHITE:
        c.m_k = tonemapcl::tmMaxWhiteScale(maxChannel());
        break;
    default:
        break;
    }
    return c;
}

// ---------------------------------------------------------------------------------------------

void ToneMappingCpu::apply(const PostEffectParams& params)
{
    checkApply();
    const Settings& s = m_settings;
    const int2 res = m_src->getSize();
    std::vector<float4> pixels = readFrame(m_src);
    // The weighting must come before the statistics and the operator, since both work on these
    // values in place.
    for (float4& p : pixels)
        p = tonemapcl::tmWeighted(p);

    // The operators' constants from image statistics, as the device variant computes them; no
    // gamma curve is applied.
    const float gamma = 1.f;
    const size_t count = pixels.size();
    const Constants c = computeConstants(
        params.m_displayGamma,
        [&] {
            // Colours are summed first and the luminance is taken once, of the sum. An empty image
            // returns 0 instead of dividing by zero.
            float4 sum = make_float4(0.f, 0.f, 0.f, 0.f);
            for (const float4& p : pixels)
                sum += p;
            return count > 0 ? tonemapcl::tmLuminance(sum) / float(count) : 0.f;
        },
        [&] {
            float m = -FLT_MAX;
            for (const float4& p : pixels)
                m = std::max(m, std::max(p.x, std::max(p.y, p.z)));
            return m;
        });
    const float k = c.m_k;
    const float invYw2 = c.m_invYw2;
    const float pScale = c.m_pScale;

    for (float4& p : pixels)
    {
        // The default case serves the operators that come down to a single factor: linear,
        // photo-linear, auto-linear and max-white.
        switch (s.m_type)
        {
        case TM_NONE:
            p = postcl::applyGammaCorrection(gamma, p);
            break;
        case TM_REINHARD02:
            p = postcl::applyGammaCorrection(gamma, tonemapcl::tmReinhard02(p, invYw2, pScale));
            break;
        case TM_EXPONENTIAL:
            p = postcl::applyGammaCorrection(gamma, tonemapcl::tmExponential(p, s.m_expExposure, s.m_expIntensity));
            break;
        default:
            p = tonemapcl::tmScaled(p, k);
            break;
        }
    }
    m_dst->writeRect(0, res.x, 0, res.y, pixels.data());
}

// ---------------------------------------------------------------------------------------------

namespace
{
// `buffer` with at least n elements on `device`: made when missing, grown (contents dropped)
// when smaller, made anew when it lives on another device.
cmx::Buffer<float4>* ensureBuffer(cmx::Device* device, cmx::Buffer<float4>* buffer, u64 n)
{
    // The function takes over the pointer it is given and may delete it, so the caller must store
    // the result in its place. A buffer that is already large enough is returned as it is and
    // never shrunk.
    if (buffer != nullptr && buffer->m_device != device)
    {
        delete buffer;
        buffer = nullptr;
    }
    if (buffer == nullptr)
        buffer = new cmx::Buffer<float4>(device, n);
    else if (buffer->getSize() < n)
        buffer->resize(n, false);
    OV_ASSERT(buffer->hasMemory(), "tone mapping work buffer could not be allocated", 2);
    return buffer;
}

cmx::Kernel* toneMappingKernel(cmx::Device* device, const char* name, const std::string& options)
{
    OV_ASSERT(device != 0, "post effect without a compute device", 14);
    char path[KERNEL_PATH_SIZE];
    getKernelPath("Orvell/ClKernels/RayTraceWorldGpuKernels_ToneMapping", path);
    return device->getKernel(path, name, options.c_str(), clprograms::RayTraceWorldGpuKernels_ToneMApping,
                             clprograms::RayTraceWorldGpuKernels_ToneMAppingCount, nullptr, 0, true);
}
}  // namespace

ToneMappingGpu::~ToneMappingGpu()
{
    // Both buffers are owned by this object and made on the first reduction; deleting them is
    // harmless when they are still null.
    delete m_weightedBuffer;
    delete m_partialBuffer;
}

float4 ToneMappingGpu::reduce(const PostEffectParams& params, const std::string& options, bool maximum, int2 res)
{
    cmx::Device* device = params.m_device;
    const u64 pixels = u64(res.x) * u64(res.y);
    // Up to 2^30 pixels the next power of two is at most 2^30, so it and the rounding that follows
    // stay within int.
    OV_ASSERT(pixels <= u64(1) << 30, "image too large for the tone-mapping reduction", 4);
    // A whole number of full groups, and at least one: a small image is padded with empty
    // elements, which neither add to the sum nor raise the maximum above 0.
    const int n = std::max(roundUp(nextPowerOfTwo(int(pixels)), REDUCE_GROUP), REDUCE_ELEMENTS);
    m_weightedBuffer = ensureBuffer(device, m_weightedBuffer, u64(n));
    m_partialBuffer = ensureBuffer(device, m_partialBuffer, u64(n / REDUCE_GROUP));

    cmx::BufferBase* src = kernelBuffer(m_src, device);
    {
        cmx::Launcher launcher(device, toneMappingKernel(device, "CopyToWorkBuffer", options));
        cmx::BufferInfo infos[2];
        infos[0].m_buffer = src;
        infos[1].m_buffer = m_weightedBuffer;
        launcher.setBuffers(infos, 2);
        launcher.setConst(res);
        // Runs over all n elements and not just the pixels, so the padding is written as well.
        // Without that, a reused buffer would bring values of an earlier image into the result.
        launcher.launch1D(n, 64);
    }
    {
        cmx::Launcher launcher(
            device, toneMappingKernel(device, maximum ? "ComputeMaxRGB_Step" : "ComputeTotalRGB_Step", options));
        cmx::BufferInfo infos[2];
        infos[0].m_buffer = m_weightedBuffer;
        infos[1].m_buffer = m_partialBuffer;
        launcher.setBuffers(infos, 2);
        // n / 2 items in groups of 256 make n / 512 groups, each leaving one partial result:
        // 2097152 elements give 4096 partials.
        launcher.launch1D(n / 2, REDUCE_GROUP);
    }
    const int groups = n / REDUCE_ELEMENTS;
    std::vector<float4> partial(static_cast<size_t>(groups));
    m_partialBuffer->read(partial.data(), u64(groups));
    // The partial results are used only after the device has finished, so that the read is
    // complete when the loop below starts.
    cmx::finishDevice(device);

    // Zero is the start for both modes, so a maximum never comes out below 0.
    float4 acc = make_float4(0.f, 0.f, 0.f, 0.f);
    for (const float4& p : partial)
    {
        if (maximum)
            acc = make_float4(std::max(acc.x, p.x), std::max(acc.y, p.y), std::max(acc.z, p.z), 0.f);
        else
            acc += p;
    }
    return acc;
}

void ToneMappingGpu::apply(const PostEffectParams& params)
{
    checkApply();
    const Settings& s = m_settings;
    const std::string options = makeKernelOptions(m_src, m_dst, "", true);
    cmx::Device* device = params.m_device;
    const int2 res = m_dst->getSize();
    // Checked in 64 bits before the int product below is formed. Operators that measure the image
    // also meet the tighter limit of 2^30 pixels in reduce.
    OV_ASSERT(u64(res.x) * u64(res.y) <= u64(INT_MAX), "image too large for tone mapping on the device", 4);
    const int pixels = res.x * res.y;
    const float gamma = 1.f;
    const float displayGamma = params.m_displayGamma;

    const Constants c = computeConstants(
        displayGamma,
        [&] {
            // An empty image skips the reduction, and its mean is 0. Otherwise the sum is divided
            // by the real pixel count and not by the padded one, because the padding adds nothing.
            const float4 sum = pixels > 0 ? reduce(params, options, false, res) : make_float4(0.f);
            return pixels > 0 ? tonemapcl::tmLuminance(sum) / float(pixels) : 0.f;
        },
        [&] {
            const float4 m = pixels > 0 ? reduce(params, options, true, res) : make_float4(0.f);
            return std::max(m.x, std::max(m.y, m.z));
        });
    const float k = c.m_k;
    const float invYw2 = c.m_invYw2;
    const float pScale = c.m_pScale;
    // The scaling operators share this kernel and differ only in the factor k.
    const char* kernelName = "ApplyToneMapping_Linear";
    switch (s.m_type)
    {
    case TM_NONE:
        kernelName = "ApplyToneMapping_None";
        break;
    case TM_REINHARD02:
        kernelName = "ApplyToneMapping_Reinhard02";
        break;
    case TM_EXPONENTIAL:
        kernelName = "ApplyToneMapping_Exponential";
        break;
    default:
        break;
    }

    cmx::Kernel* kernel = toneMappingKernel(device, kernelName, options);
    cmx::BufferInfo infos[2];
    infos[0].m_buffer = kernelBuffer(m_src, device);
    infos[1].m_buffer = kernelBuffer(m_dst, device);
    // Returns only after the kernel and both buffers have been checked, so an empty frame still
    // reports a wrong device.
    if (pixels <= 0)
        return;
    cmx::Launcher launcher(device, kernel);
    launcher.setBuffers(infos, 2);
    launcher.setConst(res);
    // Constants are passed by position, so the order must match each kernel: the exponential one
    // takes its exposure before the gamma, the others start with the gamma.
    switch (s.m_type)
    {
    case TM_NONE:
        launcher.setConst(gamma);
        break;
    case TM_REINHARD02:
        launcher.setConst(gamma);
        launcher.setConst(invYw2);
        launcher.setConst(pScale);
        break;
    case TM_EXPONENTIAL:
        launcher.setConst(s.m_expExposure);
        launcher.setConst(gamma);
        launcher.setConst(s.m_expIntensity);
        break;
    default:
        launcher.setConst(gamma);
        launcher.setConst(k);
        break;
    }
    launcher.launch1D(pixels, 64);
}

// ---------------------------------------------------------------------------------------------

void SimpleToneMapping::setParameter(const char* name, const float* value)
{
    if (!value)
        return;
    static const FloatParameter<SimpleToneMapping> kFloats[] = {
        {"exposure", &SimpleToneMapping::m_exposure},
        {"contrast", &SimpleToneMapping::m_contrast},
    };
    // The NaN test is needed because truncToS32 turns a NaN into INT_MIN, which is not 0 and would
    // switch the mapping on. 0.5 truncates to 0 and leaves it off, while -1 turns it on.
    if (isParameterName(name, "tonemap"))
        m_applyToneMap = truncToS32(*value) != 0 && !std::isnan(*value) ? 1 : 0;
    else
        setFloatParameter(*this, kFloats, name, *value);
}

void SimpleToneMapping::apply(const PostEffectParams& params)
{
    const bool device = prepare();
    // Exposure and contrast travel in one float4, x and y, and the same value goes to the kernel
    // and to the host function.
    const float4 constants = make_float4(m_exposure, m_contrast, 0.f, 0.f);
    if (device)
    {
        launchOverFrames(params, "SimpleToneMappingKernel", makeKernelOptions(m_src, m_dst),
                         [&](cmx::Launcher& launcher) {
                             launcher.setConst(constants);
                             launcher.setConst(m_applyToneMap);
                         });
        return;
    }
    const int2 srcRes = m_src->getSize();
    const int2 dstRes = m_dst->getSize();
    const std::vector<float4> src = readFrame(m_src);
    writeFrame(m_dst, mapPixels(dstRes, [&](int x, int y) {
                   return postcl::simpleToneMapPixel(src.data(), srcRes, x, y, constants, m_applyToneMap);
               }));
}
}  // namespace Orvell
