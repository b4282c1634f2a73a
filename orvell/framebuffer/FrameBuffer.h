#pragma once
// Frame buffers: the engine's RGBA images. Renderers accumulate into them, post effects and
// the compositor read and write them, clients read them back. One interface, storage on a
// compute device or in host memory, and three pixel types (float4, half4, u8x4); host code
// always exchanges pixels as float4 rectangles.

#include <cmx/Buffer.h>
#include <orvellcommon/base/Error.h>
#include <orvellcommon/base/Node.h>
#include <orvellcommon/math/Array.h>
#include <orvellcommon/math/Math.h>

namespace Orvell
{
// Format codes. Host frame buffers store their code plus FB_HOST.
enum FrameBufferFormat : int
{
    FB_RGBA32 = 0,
    FB_RGBA16 = 1,
    FB_RGBA8 = 2,
    FB_HOST = 0x1000,
};

// Pixels are shared with the kernels element for element.
static_assert(sizeof(float4) == 16 && sizeof(half4) == 8 && sizeof(u8x4) == 4, "pixel layouts");
static_assert(sizeof(int2) == 8, "kernel size argument layout");

// Pixel conversions between the stored type and float4.
struct f4_f4
{
    typedef float4 Stored;
    static float4 toFloat4(const float4& v) { return v; }
    static float4 fromFloat4(const float4& v) { return v; }
};

struct half4_f4
{
    typedef half4 Stored;
    static float4 toFloat4(const half4& v)
    {
        return float4(halfToFloat(v.x), halfToFloat(v.y), halfToFloat(v.z), halfToFloat(v.w));
    }
    // Round to nearest, ties to even; beyond 65504 after rounding gives an infinity.
    static half4 fromFloat4(const float4& v) { return make_half4(v.x, v.y, v.z, v.w); }
};

struct u8x4_f4
{
    typedef u8x4 Stored;
    // b * (1/255 rounded to float), so 255 reads back as exactly 1.0.
    static float4 toFloat4(const u8x4& v);
    // Each channel clamped to [0, 1] (NaN to 0) and rounded to the nearest of 0..255.
    static u8x4 fromFloat4(const float4& v);
    static u8 toByte(float f);
};

class FrameBufferBase : public Node
{
public:
    OV_DECLARE_ALLOCATOR(FrameBufferBase)

    explicit FrameBufferBase(int format);
    ~FrameBufferBase() override = default;

    // Sets the size; negative sizes raise code 4. Contents are undefined afterwards: callers clear.
    virtual void resize(int width, int height);
    // Rectangle [x0, x1) x [y0, y1) into out as float4, row by row (row length x1 - x0).
    virtual void readRect(int x0, int x1, int y0, int y1, float4* out) = 0;
    // The same rectangle from in.
    virtual void writeRect(int x0, int x1, int y0, int y1, const float4* in) = 0;
    // Every pixel to zero.
    virtual void clear() = 0;
    // Hand a texture shared with the display API to the compute device, and back; nothing on
    // every other frame buffer.
    virtual void acquireInterop() = 0;
    virtual void releaseInterop() = 0;
    // The native handle of the pixels (device memory handle, or the first host pixel).
    virtual void* getData();

    int getFbFormat() const { return m_fbFormat & ~FB_HOST; }
    bool isGpu() const { return (m_fbFormat & FB_HOST) == 0; }
    int getFormat() const { return m_fbFormat; }
    int2 getSize() const { return m_fbSize; }

protected:
    // Refuses (code 4) a rectangle outside the frame or a null pixel array for a non-empty one.
    void checkRect(int x0, int x1, int y0, int y1, const void* pixels) const;

    int m_fbFormat;
    int2 m_fbSize;
};

template <typename Conv>
struct FrameBufferFormatOf;
template <>
struct FrameBufferFormatOf<f4_f4>
{
    static constexpr int value = FB_RGBA32;
};
template <>
struct FrameBufferFormatOf<half4_f4>
{
    static constexpr int value = FB_RGBA16;
};
template <>
struct FrameBufferFormatOf<u8x4_f4>
{
    static constexpr int value = FB_RGBA8;
};

// Pixels in a buffer of a compute device. An interop frame buffer instead wraps an OpenCL
// image made from a display texture; it is read, written and cleared through image kernels.
template <typename T, typename Conv>
class FrameBufferGpuBase : public FrameBufferBase
{
public:
    OV_DECLARE_ALLOCATOR(FrameBufferGpuBase)

    // A null device raises code 14.
    explicit FrameBufferGpuBase(cmx::Device* device);
    ~FrameBufferGpuBase() override;

    // The device buffer only grows; an interop frame buffer cannot be resized (code 4).
    void resize(int width, int height) override;
    void readRect(int x0, int x1, int y0, int y1, float4* out) override;
    void writeRect(int x0, int x1, int y0, int y1, const float4* in) override;
    // Enqueues a zero fill (not waited for); storage must exist (code 2).
    void clear() override;
    void acquireInterop() override;
    void releaseInterop() override;
    void* getData() override;

    bool isInteropBuffer() const { return m_interop; }
    cmx::Buffer<T>* getBuffer() { return m_data; }
    cmx::Device* getDevice() const { return m_device; }

    // Makes this an interop frame buffer over `image` (an OpenCL 2D image of width x height),
    // which it owns from then on and releases when it goes. The old storage is freed.
    void attachInteropImage(void* image, int width, int height);

private:
    void readRectInterop(int x0, int x1, int y0, int y1, float4* out);
    void writeRectInterop(int x0, int x1, int y0, int y1, const float4* in);
    void checkStorage() const;
    // Maps the storage and calls rowFn(pixel x0 of row y, y - y0) for each row y0 <= y < y1;
    // nothing for an empty frame buffer.
    template <typename RowFn>
    void forEachMappedRow(int x0, int y0, int y1, RowFn&& rowFn);

    cmx::Device* m_device;
    cmx::Buffer<T>* m_data;
    bool m_interop = false;
};

// Pixels in host memory.
template <typename T, typename Conv>
class FrameBufferHostBase : public FrameBufferBase
{
public:
    OV_DECLARE_ALLOCATOR(FrameBufferBase)

    FrameBufferHostBase();

    // Keeps the first pixels in index order.
    void resize(int width, int height) override;
    void readRect(int x0, int x1, int y0, int y1, float4* out) override;
    void writeRect(int x0, int x1, int y0, int y1, const float4* in) override;
    void clear() override;
    void acquireInterop() override {}
    void releaseInterop() override {}
    void* getData() override { return getPixels(); }

    T* getPixels() { return m_hostData.begin(); }

private:
    Array<T, 128, MemCheckAllocator> m_hostData;
};

typedef FrameBufferGpuBase<float4, f4_f4> FrameBufferGpuF4;
typedef FrameBufferGpuBase<half4, half4_f4> FrameBufferGpuH4;
typedef FrameBufferGpuBase<u8x4, u8x4_f4> FrameBufferGpuU8;
typedef FrameBufferHostBase<float4, f4_f4> FrameBufferHostF4;
typedef FrameBufferHostBase<half4, half4_f4> FrameBufferHostH4;
typedef FrameBufferHostBase<u8x4, u8x4_f4> FrameBufferHostU8;

extern template class FrameBufferGpuBase<float4, f4_f4>;
extern template class FrameBufferGpuBase<half4, half4_f4>;
extern template class FrameBufferGpuBase<u8x4, u8x4_f4>;
extern template class FrameBufferHostBase<float4, f4_f4>;
extern template class FrameBufferHostBase<half4, half4_f4>;
extern template class FrameBufferHostBase<u8x4, u8x4_f4>;

// A frame buffer of format code FB_RGBA32, FB_RGBA16 or FB_RGBA8: on `device` when it is not
// null, else in host memory. Any other code raises code 4.
FrameBufferBase* createFrameBuffer(int format, cmx::Device* device);

// An interop float4 frame buffer on `device` (an OpenCL device) over the display texture
// `texture`, sized as the texture; null when the texture is unknown or cannot be shared (the
// reason is logged).
FrameBufferGpuF4* createFrameBufferFromTexture(cmx::Device* device, unsigned texture);

// Holds a frame buffer's shared texture for the compute device while it lives.
class FrameBufferInteropLock
{
public:
    explicit FrameBufferInteropLock(FrameBufferBase* fb) : m_fb(fb)
    {
        if (m_fb)
            m_fb->acquireInterop();
    }
    // A failing release has already been recorded as the last error by its assertion; it must
    // not leave a destructor.
    ~FrameBufferInteropLock()
    {
        if (!m_fb)
            return;
        try
        {
            m_fb->releaseInterop();
        }
        catch (const Exception&)
        {
        }
    }
    FrameBufferInteropLock(const FrameBufferInteropLock&) = delete;
    FrameBufferInteropLock& operator=(const FrameBufferInteropLock&) = delete;

private:
    FrameBufferBase* m_fb;
};
}  // namespace Orvell
