/*
 * Holds the steps that the concrete effects share. An effect calls prepare to check its frames and
 * pick a path. On the device path it builds options from the two storage formats and hands them to
 * launchOverFrames, which fetches the kernel, binds both buffers and launches over the
 * destination. On the host path it reads the source into a float4 vector, computes the pixels and
 * writes them back.
 */
#include <orvell/posteffect/PostEffect.h>

#include <cmx/BuiltinKernels.h>
#include <cmx/KernelRegistry.h>
#include <cmx/Launcher.h>

#include <cstring>

namespace Orvell
{
PostEffectBase::PostEffectBase() : Node(NODE_POST_EFFECT)
{
}

void PostEffectBase::setParameter(const char*, const float*)
{
}

bool PostEffectBase::isParameterName(const char* name, const char* expected)
{
    // Case-sensitive comparison; a null name matches nothing, so callers need not test it.
    return name != nullptr && std::strcmp(name, expected) == 0;
}

bool PostEffectBase::prepare() const
{
    OV_ASSERT(m_src != 0 && m_dst != 0, "post effect without source or destination", 4);
    // One host frame is enough to send the effect down the host path, even if the other lives on
    // the device.
    return m_src->isGpu() && m_dst->isGpu();
}

void PostEffectBase::appendStorageDefine(std::string& out, FrameBufferBase* fb, const char* role, bool quiet)
{
    // The interop test comes before the format tests, so a shared texture is named IMAGE whatever
    // format it reports.
    bool image = false;
    if (auto* f4 = dynamic_cast<FrameBufferGpuF4*>(fb))
        image = f4->isInteropBuffer();
    std::string storage;
    if (image)
        storage = "IMAGE";
    else if (fb->getFbFormat() == FB_RGBA32)
        storage = "RGBA32";
    else if (fb->getFbFormat() == FB_RGBA16)
        storage = "RGBA16";
    else if (quiet)
        OV_ASSERT(0, 5);
    else
        OV_ASSERT(0, "not implemented", 5);
    // The leading space lets the defines be chained, as in " -D PARAM_RGBA32_SRC_FRAMEBUFFER".
    out += " -D PARAM_" + storage + "_" + role + "_FRAMEBUFFER";
}

std::string PostEffectBase::makeKernelOptions(FrameBufferBase* src, FrameBufferBase* dst, const char* own, bool quiet)
{
    OV_ASSERT(src != 0 && dst != 0, 4);
    std::string options = baseCompileOptions;
    appendStorageDefine(options, src, "SRC", quiet);
    appendStorageDefine(options, dst, "DST", quiet);
    // Appended as it is, so `own` must begin with a space of its own.
    if (own)
        options += own;
    return options;
}

cmx::BufferBase* PostEffectBase::kernelBuffer(FrameBufferBase* fb, cmx::Device* device)
{
    cmx::BufferBase* buffer = nullptr;
    cmx::Device* owner = nullptr;
    if (auto* f4 = dynamic_cast<FrameBufferGpuF4*>(fb))
        buffer = f4->getBuffer(), owner = f4->getDevice();
    else if (auto* h4 = dynamic_cast<FrameBufferGpuH4*>(fb))
        buffer = h4->getBuffer(), owner = h4->getDevice();
    else if (auto* u8 = dynamic_cast<FrameBufferGpuU8*>(fb))
        buffer = u8->getBuffer(), owner = u8->getDevice();
    // A frame of none of the three classes, such as a host frame, leaves the buffer null and stops
    // here.
    OV_ASSERT(buffer != 0, "not a device frame buffer", 4);
    OV_ASSERT(owner == device, "frame buffer on another device", 4);
    const int2 size = fb->getSize();
    if (size.x > 0 && size.y > 0)
        OV_ASSERT(buffer->m_ptr != 0, "frame buffer has no storage", 2);
    return buffer;
}

cmx::Kernel* PostEffectBase::getPostKernel(cmx::Device* device, const char* name, const std::string& options)
{
    OV_ASSERT(device != 0, "post effect without a compute device", 14);
    char path[KERNEL_PATH_SIZE];
    getKernelPath("Orvell/ClKernels/PostKernels", path);
    return device->getKernel(path, name, options.c_str(), clprograms::PostKernels, clprograms::PostKernelsCount,
                             nullptr, 0, true);
}

std::vector<float4> PostEffectBase::readFrame(FrameBufferBase* fb)
{
    const int2 size = fb->getSize();
    // Widened before multiplying, so that a large frame does not overflow an int.
    std::vector<float4> pixels(size_t(size.x) * size_t(size.y));
    fb->readRect(0, size.x, 0, size.y, pixels.data());
    return pixels;
}

void PostEffectBase::writeFrame(FrameBufferBase* fb, const std::vector<float4>& pixels)
{
    const int2 size = fb->getSize();
    fb->writeRect(0, size.x, 0, size.y, pixels.data());
}
void PostEffectBase::launchOverFrames(const PostEffectParams& params, const char* name, const std::string& options,
                                      const std::function<void(cmx::Launcher&)>& setConsts) const
{
    // Fetched first, so a null device raises code 14 before a launcher is made on it.
    cmx::Kernel* kernel = getPostKernel(params.m_device, name, options);
    cmx::Launcher launcher(params.m_device, kernel);
    cmx::BufferInfo infos[2];
    infos[0].m_buffer = kernelBuffer(m_src, params.m_device);
    infos[1].m_buffer = kernelBuffer(m_dst, params.m_device);
    launcher.setBuffers(infos, 2);
    launcher.setConst(m_src->getSize());
    const int2 dstRes = m_dst->getSize();
    launcher.setConst(dstRes);
    // Calling an empty std::function would throw, and effects without constants of their own pass
    // none.
    if (setConsts)
        setConsts(launcher);
    launcher.launch2D(dstRes.x, dstRes.y, 8, 8);
}
}  // namespace Orvell
