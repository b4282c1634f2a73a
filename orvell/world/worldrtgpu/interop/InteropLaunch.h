#pragma once
// Host side of the interop kernels (program InteropKernels): the sub-rectangle copies that move
// a world's tile and AOV buffers into frame buffers, the float4 to half4 narrowing, the merge of
// several devices' shares of an image and the clear. Every launch returns after the device ran
// it (the launcher finishes the queue).

#include <cmx/Buffer.h>
#include <orvellcommon/math/Math.h>

namespace Orvell
{
class FrameBufferBase;

// Program path (below the kernel root) of the interop kernels.
extern const char* const kInteropProgram;

// Kernel `name` of the interop program on `device`, built with the process-wide build options.
// Raises code 13 when it cannot be built.
cmx::Kernel* getInteropKernel(cmx::Device* device, const char* name);

// Runs the sub-rectangle kernel `kernelName` over srcSize.x * srcSize.y work items (groups of 64):
// pixel delta of the rectangle goes from src at srcOffset + delta (a buffer of srcRes pixels) to
// dst at dstOffset + delta (destRes pixels); pixels outside either buffer are skipped. The
// destination of the float4 instance may also be a frame buffer's image (its m_ptr an image).
// Callers guarantee buffers of at least srcRes and destRes pixels.
void launchSubRectKernel(cmx::Device* device, cmx::Buffer<float4>* src, int2 srcOffset, int2 srcSize, int2 srcRes,
                         cmx::Buffer<float4>* dst, int2 dstOffset, int2 destRes, const char* kernelName);
void launchSubRectKernel(cmx::Device* device, cmx::Buffer<half4>* src, int2 srcOffset, int2 srcSize, int2 srcRes,
                         cmx::Buffer<float4>* dst, int2 dstOffset, int2 destRes, const char* kernelName);
void launchSubRectKernel(cmx::Device* device, cmx::Buffer<float4>* src, int2 srcOffset, int2 srcSize, int2 srcRes,
                         cmx::Buffer<half4>* dst, int2 dstOffset, int2 destRes, const char* kernelName);

// The first n pixels of src narrowed into dst (F4_H4Kernel).
void launchF4ToH4(cmx::Device* device, cmx::Buffer<float4>* src, cmx::Buffer<half4>* dst, int n);
// Sets the first n pixels of dst to zero (ClearKernel).
void launchClear(cmx::Device* device, cmx::Buffer<float4>* dst, int n);

// Adds one device's share of an image into the target's float4 pixels (MergeKernel /
// Merge16Kernel): share columns siRange, rows sjRange (first, one past last) of a target of res
// pixels; the share is stored densely in src from pixel srcOffset on. diRange and djRange are the
// rendered region. 2-D launch in groups of 8 x 8.
struct MergeRanges
{
    int2 m_siRange;
    int2 m_sjRange;
    int2 m_diRange;
    int2 m_djRange;
    int2 m_res;
    int m_srcOffset = 0;
};
void launchMerge(cmx::Device* device, cmx::Buffer<float4>* src, cmx::Buffer<float4>* dst, const MergeRanges& r);
void launchMerge(cmx::Device* device, cmx::Buffer<half4>* src, cmx::Buffer<float4>* dst, const MergeRanges& r);

// Adds a rendered tile (a compact float4 buffer of (x1 - x0) x (y1 - y0) pixels) into the target
// frame buffer at (x0, y0): into a float4 buffer directly, into a shared image by adding the
// image's pixels into the tile and writing the sums back. Frame buffers that cannot accumulate
// here are refused with code 4 and a message, their pixels untouched: host frame buffers, u8x4
// ones, and half4 ones, because a half sum stops growing once it reaches 2048 times the value
// added per frame (adding 1 to 2048 rounds back to 2048), so a progressive render would stall.
void addTileToFrameBuffer(cmx::Device* device, cmx::Buffer<float4>* tile, int2 xRange, int2 yRange,
                          FrameBufferBase* target);
}  // namespace Orvell
