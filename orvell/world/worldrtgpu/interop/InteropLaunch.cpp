/*
 * Runs the interop kernels that move float4 and half4 pixels between a world's buffers and frame
 * buffers. The public launch functions are thin wrappers: buffer types choose the overload, and
 * two file-local templates bind the buffers, then the constants, and start the launch. Each launch
 * fetches its kernel by name through one lookup, so a kernel that cannot be built stops the call
 * before any argument is bound. The tile function sits on top: it checks the target first, then
 * takes one of two paths depending on whether the frame buffer is shared.
 */
#include <orvell/world/worldrtgpu/interop/InteropLaunch.h>

#include <cmx/BuiltinKernels.h>
#include <cmx/KernelRegistry.h>
#include <cmx/Launcher.h>
#include <orvell/framebuffer/FrameBuffer.h>
#include <orvellcommon/base/Assert.h>

namespace Orvell
{
// The kernels take int2 by value and address half4 pixels as four halves.
static_assert(sizeof(int2) == 8 && sizeof(half4) == 8 && sizeof(float4) == 16, "interop kernel argument layouts");

const char* const kInteropProgram = "Orvell/ClKernels/InteropKernels";

// The assertion on the result lets the launch functions hand the kernel straight to a launcher
// without a null test of their own.
cmx::Kernel* getInteropKernel(cmx::Device* device, const char* name)
{
    OV_ASSERT(device != nullptr, "device", 14);
    char path[KERNEL_PATH_SIZE];
    getKernelPath(kInteropProgram, path);
    cmx::Kernel* kernel = device->getKernel(path, name, baseCompileOptions, clprograms::InteropKernels,
                                            clprograms::InteropKernelsCount, nullptr, 0, true);
    OV_ASSERT(kernel != nullptr, "interop kernel not available", 13);
    return kernel;
}

namespace
{
// The pixel types shape only the host side; nothing tells the kernel about them. The caller must
// therefore pass a kernelName whose kernel reads TSrc and writes TDst. Constants are bound by
// position, so their order has to match the kernel's parameters.
template <typename TSrc, typename TDst>
void launchSubRect(cmx::Device* device, cmx::Buffer<TSrc>* src, int2 srcOffset, int2 srcSize, int2 srcRes,
                   cmx::Buffer<TDst>* dst, int2 dstOffset, int2 destRes, const char* kernelName)
{
    cmx::Launcher launcher(device, getInteropKernel(device, kernelName));
    cmx::BufferInfo infos[] = {cmx::BufferInfo(src), cmx::BufferInfo(dst)};
    launcher.setBuffers(infos, 2);
    launcher.setConst(srcOffset);
    launcher.setConst(srcSize);
    launcher.setConst(srcRes);
    launcher.setConst(dstOffset);
    launcher.setConst(destRes);
    // An empty rectangle still runs one group, whose items all return at once.
    const s64 n = srcSize.x > 0 && srcSize.y > 0 ? s64(srcSize.x) * s64(srcSize.y) : 0;
    // The product is formed in 64 bits because launch1D takes an int: 65536 x 32768 is 2147483648,
    // one more than the limit, and is refused here instead of wrapping negative.
    OV_ASSERT(n <= s64(0x7fffffff), "rectangle too large for one launch", 4);
    launcher.launch1D(int(n), 64);
}

template <typename TSrc>
void launchMergeKernel(cmx::Device* device, cmx::Buffer<TSrc>* src, cmx::Buffer<float4>* dst, const MergeRanges& r,
                       const char* kernelName)
{
    cmx::Launcher launcher(device, getInteropKernel(device, kernelName));
    cmx::BufferInfo infos[] = {cmx::BufferInfo(src), cmx::BufferInfo(dst)};
    launcher.setBuffers(infos, 2);
    launcher.setConst(r.m_siRange);
    launcher.setConst(r.m_sjRange);
    launcher.setConst(r.m_diRange);
    launcher.setConst(r.m_djRange);
    launcher.setConst(r.m_res);
    launcher.setConst(s32(0));  // copyFromHead
    launcher.setConst(s32(r.m_srcOffset));
    // One work item runs per pixel of the share, not of the target: siRange (100, 228) and sjRange
    // (0, 64) launch 128 x 64 items, or 16 x 8 groups.
    launcher.launch2D(r.m_siRange.y - r.m_siRange.x, r.m_sjRange.y - r.m_sjRange.x, 8, 8);
}
}  // namespace

void launchSubRectKernel(cmx::Device* device, cmx::Buffer<float4>* src, int2 srcOffset, int2 srcSize, int2 srcRes,
                         cmx::Buffer<float4>* dst, int2 dstOffset, int2 destRes, const char* kernelName)
{
    launchSubRect(device, src, srcOffset, srcSize, srcRes, dst, dstOffset, destRes, kernelName);
}

void launchSubRectKernel(cmx::Device* device, cmx::Buffer<half4>* src, int2 srcOffset, int2 srcSize, int2 srcRes,
                         cmx::Buffer<float4>* dst, int2 dstOffset, int2 destRes, const char* kernelName)
{
    launchSubRect(device, src, srcOffset, srcSize, srcRes, dst, dstOffset, destRes, kernelName);
}

void launchSubRectKernel(cmx::Device* device, cmx::Buffer<float4>* src, int2 srcOffset, int2 srcSize, int2 srcRes,
                         cmx::Buffer<half4>* dst, int2 dstOffset, int2 destRes, const char* kernelName)
{
    launchSubRect(device, src, srcOffset, srcSize, srcRes, dst, dstOffset, destRes, kernelName);
}

void launchF4ToH4(cmx::Device* device, cmx::Buffer<float4>* src, cmx::Buffer<half4>* dst, int n)
{
    cmx::Launcher launcher(device, getInteropKernel(device, "F4_H4Kernel"));
    cmx::BufferInfo infos[] = {cmx::BufferInfo(src), cmx::BufferInfo(dst)};
    launcher.setBuffers(infos, 2);
    launcher.setConst(s32(n));
    launcher.launch1D(n, 64);
}

void launchClear(cmx::Device* device, cmx::Buffer<float4>* dst, int n)
{
    cmx::Launcher launcher(device, getInteropKernel(device, "ClearKernel"));
    cmx::BufferInfo info(dst);
    launcher.setBuffers(&info, 1);
    launcher.setConst(s32(n));
    launcher.launch1D(n, 64);
}

// The source type fixes the kernel name in this overload and the next, so a caller cannot pair
// half4 pixels with the float4 kernel.
void launchMerge(cmx::Device* device, cmx::Buffer<float4>* src, cmx::Buffer<float4>* dst, const MergeRanges& r)
{
    launchMergeKernel(device, src, dst, r, "MergeKernel");
}

void launchMerge(cmx::Device* device, cmx::Buffer<half4>* src, cmx::Buffer<float4>* dst, const MergeRanges& r)
{
    launchMergeKernel(device, src, dst, r, "Merge16Kernel");
}

void addTileToFrameBuffer(cmx::Device* device, cmx::Buffer<float4>* tile, int2 xRange, int2 yRange,
                          FrameBufferBase* target)
{
    OV_ASSERT(device != nullptr && tile != nullptr && target != nullptr, "no device, tile or frame buffer", 4);
    OV_ASSERT(target->isGpu(), "a GPU world renders only into device frame buffers", 4);
    // Tested ahead of the general format check below so that half4 targets get the message
    // explaining the reason.
    OV_ASSERT(target->getFbFormat() != FB_RGBA16,
              "half-precision frame buffers cannot accumulate samples (sums stop growing past 2048 samples); "
              "render into a float4 frame buffer",
              5);
    OV_ASSERT(target->getFbFormat() == FB_RGBA32, "a GPU world renders only into float4 frame buffers", 5);
    const int w = xRange.y - xRange.x;
    const int h = yRange.y - yRange.x;
    // The signs are tested before the casts, since a negative extent would turn into a huge u64.
    // Ranges (64, 128) and (0, 32) need a tile of at least 2048 pixels.
    OV_ASSERT(w >= 0 && h >= 0 && u64(w) * u64(h) <= tile->getSize(), "tile larger than its buffer", 4);
    // The downcast relies on the device and format checks above, so they must stay ahead of it.
    auto* fb = static_cast<FrameBufferGpuF4*>(target);
    const int2 origin = make_int2(0, 0);
    const int2 size = make_int2(w, h);
    const int2 at = make_int2(xRange.x, yRange.x);
    if (fb->isInteropBuffer())
    {
        // The lock spans both launches and is released on return, by which time the device has
        // finished them.
        FrameBufferInteropLock lock(fb);
        // The tile is passed as source although it receives the sums here. This must run before
        // the copy: with 5 in the image and 1 in the tile, the tile becomes 6 and 6 is written
        // back, whereas copying first would lose the 5. Afterwards the tile holds accumulated
        // sums, not the samples it came with.
        launchSubRectKernel(device, tile, origin, size, size, fb->getBuffer(), at, fb->getSize(),
                            "AddSubRectFromImageKernel");
        launchSubRectKernel(device, tile, origin, size, size, fb->getBuffer(), at, fb->getSize(),
                            "CopySubRectToImageKernel");
        return;
    }
    const int2 res = fb->getSize();
    OV_ASSERT(fb->getBuffer()->getSize() >= u64(res.x) * u64(res.y) && fb->getBuffer()->hasMemory(),
              "frame buffer has no storage", 2);
    launchSubRectKernel(device, tile, origin, size, size, fb->getBuffer(), at, res, "CopySubRectToF4Kernel");
}
}  // namespace Orvell
