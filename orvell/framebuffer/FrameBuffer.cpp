/*
 * Keeps RGBA pixels in a compute-device buffer, in an OpenCL image shared with a display texture,
 * or in host memory, and copies float4 rectangles in and out of each. Transfers first pass
 * checkRect; device buffers are then mapped and walked row by row, while shared images go through
 * a kernel and a full-size float4 staging buffer. Pixels lie row after row, so pixel (x, y) has
 * index x + y * width. A device buffer needs resize before clear or a non-empty transfer, because
 * construction asks for no pixels. A shared image must be acquired around kernel use: clear does
 * that itself, reads and writes leave it to the caller.
 */
#include <orvell/framebuffer/FrameBuffer.h>

#include <cmx/BuiltinKernels.h>
#include <cmx/Launcher.h>
#include <cmx/cl/GlInterop.h>

#include <orvellcommon/base/Log.h>

#include <cstring>
#include <type_traits>
#include <memory>
#include <vector>

namespace Orvell
{
// ---------------------------------------------------------------------------------------------
// Conversions

float4 u8x4_f4::toFloat4(const u8x4& v)
{
    // 1/255 rounded to single precision (bit pattern 0x3B808081).
    const u32 bits = 0x3B808081u;
    // memcpy reinterprets the bits without breaking the aliasing rules. With this factor 255 gives
    // exactly 1.0f and 127 gives 0.49803925f.
    float scale;
    std::memcpy(&scale, &bits, sizeof(scale));
    return float4(float(v.x) * scale, float(v.y) * scale, float(v.z) * scale, float(v.w) * scale);
}

// Rounds by adding a half before the cast truncates: 0.5 becomes 128.0 and so 128, 0.498 becomes
// 127.49 and so 127. The two early returns leave only 0 < f < 1 for the cast, so its argument
// stays below 256.
u8 u8x4_f4::toByte(float f)
{
    // Values above 1 (HDR) saturate instead of wrapping around; NaN counts as 0.
    if (!(f > 0.f))
        return 0;
    if (f >= 1.f)
        return 255;
    return u8(f * 255.f + 0.5f);
}

u8x4 u8x4_f4::fromFloat4(const float4& v)
{
    return u8x4{toByte(v.x), toByte(v.y), toByte(v.z), toByte(v.w)};
}

// ---------------------------------------------------------------------------------------------
// Base

FrameBufferBase::FrameBufferBase(int format) : Node(NODE_FRAME_BUFFER), m_fbFormat(format), m_fbSize{0, 0}
{
}

// Records the size only; the derived classes manage the storage and call this from their own
// resize. A refused size leaves the old one in place.
void FrameBufferBase::resize(int width, int height)
{
    OV_ASSERT(width >= 0 && height >= 0, "negative frame-buffer size", 4);
    m_fbSize = make_int2(width, height);
}

void* FrameBufferBase::getData()
{
    return nullptr;
}

// The chained bounds also refuse a reversed rectangle such as x0 = 2, x1 = 1. The ends are
// exclusive, so x1 may equal the width and y1 the height.
void FrameBufferBase::checkRect(int x0, int x1, int y0, int y1, const void* pixels) const
{
    OV_ASSERT(0 <= x0 && x0 <= x1 && x1 <= m_fbSize.x && 0 <= y0 && y0 <= y1 && y1 <= m_fbSize.y,
              "rectangle outside the frame buffer", 4);
    // A null array passes when either side is empty, as in (3, 3, 0, 7), because no pixel is
    // touched then.
    OV_ASSERT(pixels != 0 || x0 == x1 || y0 == y1, "no pixel array", 4);
}

// ---------------------------------------------------------------------------------------------
// Device frame buffers

namespace
{
cmx::Kernel* imageKernel(cmx::Device* device, const char* name, const char* source)
{
    return device->getKernel(nullptr, name, nullptr, &source, 1, nullptr, 0, true);
}

// Binds the buffers in array order, then width and height as u32, so a kernel must declare its
// arguments in that order. Nothing here waits for the kernel: a caller whose buffers end with its
// scope has to finish the device first.
void launchImageKernel(cmx::Device* device, cmx::Kernel* kernel, cmx::BufferInfo* buffers, int count, int width,
                       int height)
{
    cmx::Launcher launcher(device, kernel);
    launcher.setBuffers(buffers, count);
    launcher.setConst(u32(width));
    launcher.setConst(u32(height));
    launcher.launch2D(width, height, 8, 8);
}
}  // namespace

// Creates the buffer object with zero elements, so m_data is non-null from here on while the
// device memory itself waits for resize.
template <typename T, typename Conv>
FrameBufferGpuBase<T, Conv>::FrameBufferGpuBase(cmx::Device* device)
    : FrameBufferBase(FrameBufferFormatOf<Conv>::value), m_device(device), m_data(nullptr)
{
    OV_ASSERT(m_device != 0, 14);
    m_data = new cmx::Buffer<T>(m_device, 0, cmx::BUFFER, cmx::MEMTAG_FRAMEBUFFER);
}

// Deleting the buffer object is the only cleanup, so for a shared texture it is also what lets go
// of the wrapped image.
template <typename T, typename Conv>
FrameBufferGpuBase<T, Conv>::~FrameBufferGpuBase()
{
    delete m_data;
}

template <typename T, typename Conv>
void FrameBufferGpuBase<T, Conv>::resize(int width, int height)
{
    // Checked before anything changes, so a refused call on a shared texture keeps its size and
    // image.
    OV_ASSERT(!m_interop, "a shared texture cannot be resized", 4);
    OV_ASSERT(width >= 0 && height >= 0, "negative frame-buffer size", 4);
    FrameBufferBase::resize(width, height);
    // The factors are widened before multiplying: 65536 x 65536 would overflow a 32-bit product.
    // The buffer may stay larger than the frame, as after 64x64 then 32x32, which still has 4096
    // elements.
    m_data->resize(u64(width) * u64(height), false);
}

// Accepts a buffer larger than the frame, since resize never shrinks it.
template <typename T, typename Conv>
void FrameBufferGpuBase<T, Conv>::checkStorage() const
{
    const u64 n = u64(m_fbSize.x) * u64(m_fbSize.y);
    OV_ASSERT(m_data->m_ptr != 0 && m_data->getSize() >= n, "frame buffer has no storage", 2);
}

template <typename T, typename Conv>
template <typename RowFn>
void FrameBufferGpuBase<T, Conv>::forEachMappedRow(int x0, int y0, int y1, RowFn&& rowFn)
{
    const u64 n = u64(m_fbSize.x) * u64(m_fbSize.y);
    // Leaves before checkStorage, so a frame buffer that was never resized accepts an empty
    // transfer instead of raising code 2.
    if (n == 0)
        return;
    checkStorage();
    // The whole frame is mapped, however small the rectangle. Finishing the device afterwards
    // completes earlier work and the mapping before the host touches a pixel.
    T* pixels = m_data->map(n);
    cmx::finishDevice(m_device);
    const int w = m_fbSize.x;
    for (int y = y0; y < y1; ++y)
        rowFn(pixels + x0 + u64(y) * u64(w), y - y0);
    // The second finish makes the unmap complete before returning, so rows changed by writeRect
    // are in device memory by then.
    m_data->unmap(pixels);
    cmx::finishDevice(m_device);
}

template <typename T, typename Conv>
void FrameBufferGpuBase<T, Conv>::readRect(int x0, int x1, int y0, int y1, float4* out)
{
    checkRect(x0, x1, y0, y1, out);
    if (m_interop)
    {
        readRectInterop(x0, x1, y0, y1, out);
        return;
    }
    const int rw = x1 - x0;
    forEachMappedRow(x0, y0, y1, [&](const T* row, int j) {
        float4* dst = out + u64(j) * u64(rw);
        // Stored float4 pixels are copied bit for bit. This is a plain if, so both branches must
        // compile for every T, although the memcpy size is right only for float4.
        if (std::is_same<T, float4>::value)
            std::memcpy(static_cast<void*>(dst), static_cast<const void*>(row), sizeof(float4) * size_t(rw));
        else
            for (int x = 0; x < rw; ++x)
                dst[x] = Conv::toFloat4(row[x]);
    });
}

// Mirrors readRect: rows of the input are packed x1 - x0 apart, rows of the storage a full frame
// width apart. Pixels outside the rectangle keep their values, unlike in writeRectInterop.
template <typename T, typename Conv>
void FrameBufferGpuBase<T, Conv>::writeRect(int x0, int x1, int y0, int y1, const float4* in)
{
    checkRect(x0, x1, y0, y1, in);
    if (m_interop)
    {
        writeRectInterop(x0, x1, y0, y1, in);
        return;
    }
    const int rw = x1 - x0;
    forEachMappedRow(x0, y0, y1, [&](T* row, int j) {
        const float4* src = in + u64(j) * u64(rw);
        for (int x = 0; x < rw; ++x)
            row[x] = Conv::fromFloat4(src[x]);
    });
}

template <typename T, typename Conv>
void FrameBufferGpuBase<T, Conv>::clear()
{
    if (m_device->getType() == cmx::TYPE_CL)
        OV_ASSERT(m_data->m_ptr, 2);
    if (!m_interop)
    {
        // Zeroes the whole buffer, including elements beyond the current frame after a shrink.
        m_data->clear();
        return;
    }
    // Declared before the launch, so the image is acquired first and handed back when the function
    // returns; releaseInterop then finishes the device.
    FrameBufferInteropLock lock(this);
    cmx::BufferInfo info(m_data);
    launchImageKernel(m_device, imageKernel(m_device, "memclearImg", cmx::kMemclearImgSource), &info, 1, m_fbSize.x,
                      m_fbSize.y);
}

// Copies the entire image into a buffer the host can map, even for one pixel, then picks out the
// rectangle. Staging is float4 whatever T is, so Conv plays no part. Unlike clear, this takes no
// lock, and OpenCL requires a GL-made image to be acquired before a kernel uses it.
template <typename T, typename Conv>
void FrameBufferGpuBase<T, Conv>::readRectInterop(int x0, int x1, int y0, int y1, float4* out)
{
    OV_ASSERT(isInteropBuffer(), 4);
    const int w = m_fbSize.x, h = m_fbSize.y;
    if (u64(w) * u64(h) == 0)
        return;
    cmx::Buffer<float4> staging(m_device, u64(w) * u64(h), cmx::BUFFER, cmx::MEMTAG_UNTAGGED);
    OV_ASSERT(staging.m_ptr != 0, "no memory for the image copy", 14);
    // Source first, destination second; writeRectInterop swaps the two for its kernel.
    cmx::BufferInfo infos[] = {cmx::BufferInfo(m_data), cmx::BufferInfo(&staging)};
    launchImageKernel(m_device, imageKernel(m_device, "readImg", cmx::kReadImgSource), infos, 2, w, h);
    cmx::finishDevice(m_device);
    float4* pixels = staging.map(u64(w) * u64(h));
    cmx::finishDevice(m_device);
    const int rw = x1 - x0;
    for (int y = y0; y < y1; ++y)
        std::memcpy(static_cast<void*>(out + u64(y - y0) * u64(rw)),
                    static_cast<const void*>(pixels + x0 + u64(y) * u64(w)), sizeof(float4) * size_t(rw));
    staging.unmap(pixels);
    cmx::finishDevice(m_device);
}

template <typename T, typename Conv>
void FrameBufferGpuBase<T, Conv>::writeRectInterop(int x0, int x1, int y0, int y1, const float4* in)
{
    OV_ASSERT(isInteropBuffer(), 4);
    const int w = m_fbSize.x, h = m_fbSize.y;
    if (u64(w) * u64(h) == 0)
        return;
    // The whole image is rewritten: everything outside the rectangle becomes zero.
    std::vector<float4> frame(size_t(w) * size_t(h), float4(0.f));
    const int rw = x1 - x0;
    for (int y = y0; y < y1; ++y)
        std::memcpy(static_cast<void*>(frame.data() + x0 + size_t(y) * size_t(w)),
                    static_cast<const void*>(in + u64(y - y0) * u64(rw)), sizeof(float4) * size_t(rw));
    cmx::Buffer<float4> staging(m_device, u64(w) * u64(h), cmx::BUFFER, cmx::MEMTAG_UNTAGGED);
    OV_ASSERT(staging.m_ptr != 0, "no memory for the image copy", 14);
    staging.write(frame.data(), frame.size(), 0);
    // Completes the upload from frame before the kernel reads staging.
    cmx::finishDevice(m_device);
    cmx::BufferInfo infos[] = {cmx::BufferInfo(&staging), cmx::BufferInfo(m_data)};
    launchImageKernel(m_device, imageKernel(m_device, "writeImg", cmx::kWriteImgSource), infos, 2, w, h);
    // Staging is freed on return, so the kernel must have finished with it by here.
    cmx::finishDevice(m_device);
}

// Does nothing for an ordinary buffer, which lets FrameBufferInteropLock wrap any frame buffer.
// Each acquire needs its matching releaseInterop.
template <typename T, typename Conv>
void FrameBufferGpuBase<T, Conv>::acquireInterop()
{
    if (!m_interop)
        return;
    cmx::acquireGlObject(m_data);
    cmx::finishDevice(m_device);
}

template <typename T, typename Conv>
void FrameBufferGpuBase<T, Conv>::releaseInterop()
{
    if (!m_interop)
        return;
    cmx::releaseGlObject(m_data);
    cmx::finishDevice(m_device);
}

template <typename T, typename Conv>
void* FrameBufferGpuBase<T, Conv>::getData()
{
    return m_data->m_ptr;
}

// Turns an ordinary frame buffer into a shared one for the rest of its life, as m_interop is never
// reset. The arguments are checked first, so a refused call leaves the old storage usable.
template <typename T, typename Conv>
void FrameBufferGpuBase<T, Conv>::attachInteropImage(void* image, int width, int height)
{
    OV_ASSERT(image != 0, 4);
    OV_ASSERT(width >= 0 && height >= 0, "negative frame-buffer size", 4);
    OV_ASSERT(m_device->getType() == cmx::TYPE_CL, "shared textures need an OpenCL device", 5);
    // The replacement is fully set up before the old buffer goes; if a step throws, unique_ptr
    // frees the wrapper and m_data still points at valid storage.
    std::unique_ptr<cmx::Buffer<T>> wrapper(new cmx::Buffer<T>(m_device, 0, cmx::BUFFER, cmx::MEMTAG_UNTAGGED));
    wrapper->setRawPtr(m_device, static_cast<T*>(image), 0, cmx::BUFFER);
    wrapper->markAllocated(cmx::MEMTAG_UNTAGGED);
    delete m_data;
    m_data = wrapper.release();
    m_fbSize = make_int2(width, height);
    m_interop = true;
}

// ---------------------------------------------------------------------------------------------
// Host frame buffers

template <typename T, typename Conv>
FrameBufferHostBase<T, Conv>::FrameBufferHostBase() : FrameBufferBase(FB_HOST | FrameBufferFormatOf<Conv>::value)
{
}

template <typename T, typename Conv>
void FrameBufferHostBase<T, Conv>::resize(int width, int height)
{
    OV_ASSERT(width >= 0 && height >= 0, "negative frame-buffer size", 4);
    // Storage grows before the size is recorded, so a failed allocation leaves m_fbSize describing
    // the old pixels. Index order is kept, not position: going from 4x2 to 2x2 turns old pixels 2
    // and 3 of row 0 into row 1.
    m_hostData.resize(u64(width) * u64(height), true);
    FrameBufferBase::resize(width, height);
}

template <typename T, typename Conv>
void FrameBufferHostBase<T, Conv>::readRect(int x0, int x1, int y0, int y1, float4* out)
{
    checkRect(x0, x1, y0, y1, out);
    const T* pixels = m_hostData.begin();
    const int w = m_fbSize.x;
    const int rw = x1 - x0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x)
            out[u64(y - y0) * u64(rw) + u64(x - x0)] = Conv::toFloat4(pixels[u64(x) + u64(y) * u64(w)]);
}

template <typename T, typename Conv>
void FrameBufferHostBase<T, Conv>::writeRect(int x0, int x1, int y0, int y1, const float4* in)
{
    checkRect(x0, x1, y0, y1, in);
    T* pixels = m_hostData.begin();
    const int w = m_fbSize.x;
    const int rw = x1 - x0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x)
            pixels[u64(x) + u64(y) * u64(w)] = Conv::fromFloat4(in[u64(y - y0) * u64(rw) + u64(x - x0)]);
}

template <typename T, typename Conv>
void FrameBufferHostBase<T, Conv>::clear()
{
    // All-zero bytes mean 0 in float, half and u8 alike, so one memset serves the three pixel
    // types.
    if (m_hostData.getSize() > 0)
        std::memset(static_cast<void*>(m_hostData.begin()), 0, size_t(m_hostData.getSize()) * sizeof(T));
}

// The header declares these six as extern templates and the member bodies live here, so a new
// pixel type needs a line in both places or it will not link.
template class FrameBufferGpuBase<float4, f4_f4>;
template class FrameBufferGpuBase<half4, half4_f4>;
template class FrameBufferGpuBase<u8x4, u8x4_f4>;
template class FrameBufferHostBase<float4, f4_f4>;
template class FrameBufferHostBase<half4, half4_f4>;
template class FrameBufferHostBase<u8x4, u8x4_f4>;

FrameBufferBase* createFrameBuffer(int format, cmx::Device* device)
{
    // Refuses host codes such as 0x1001 too: the device argument picks the storage, not FB_HOST.
    // After this check the default cases below can only mean FB_RGBA8. The result is 0x0 and
    // belongs to the caller.
    OV_ASSERT(format == FB_RGBA32 || format == FB_RGBA16 || format == FB_RGBA8, "unknown frame-buffer format", 4);
    if (device)
    {
        switch (format)
        {
        case FB_RGBA32:
            return new FrameBufferGpuF4(device);
        case FB_RGBA16:
            return new FrameBufferGpuH4(device);
        default:
            return new FrameBufferGpuU8(device);
        }
    }
    switch (format)
    {
    case FB_RGBA32:
        return new FrameBufferHostF4();
    case FB_RGBA16:
        return new FrameBufferHostH4();
    default:
        return new FrameBufferHostU8();
    }
}

// A wrong device raises an error, while a texture that cannot be shared is logged and gives null,
// so callers have to handle both.
FrameBufferGpuF4* createFrameBufferFromTexture(cmx::Device* device, unsigned texture)
{
    OV_ASSERT(device != 0, 14);
    OV_ASSERT(device->getType() == cmx::TYPE_CL, "shared textures need an OpenCL device", 5);
    cmx::gl::GlInterop& gl = cmx::gl::glInterop();
    int width = 0, height = 0, internalFormat = 0;
    if (!gl.getTextureInfo(texture, 0, &width, &height, &internalFormat))
    {
        Logger::getInstance()->print(LOG_ERROR, "texture %u cannot be shared: unknown texture\n", texture);
        return nullptr;
    }
    // Made before the image, so a throwing constructor leaves no OpenCL object behind.
    std::unique_ptr<FrameBufferGpuF4> fb(new FrameBufferGpuF4(device));
    const unsigned kTexture2D = 0x0DE1;
    cl_int status = CL_SUCCESS;
    cl_mem image = gl.createFromTexture(cl_context(device->getContext()), CL_MEM_READ_WRITE, kTexture2D, 0, texture,
                                        &status);
    // An image that arrives together with a failing status has no owner yet and is released here;
    // unique_ptr frees the unused frame buffer.
    if (!image || status != CL_SUCCESS)
    {
        Logger::getInstance()->print(LOG_ERROR, "texture %u cannot be shared: OpenCL status %d\n", texture,
                                     int(status));
        if (image)
            cmx::cl::api().clReleaseMemObject(image);
        return nullptr;
    }
    fb->attachInteropImage(image, width, height);
    return fb.release();
}
}  // namespace Orvell
