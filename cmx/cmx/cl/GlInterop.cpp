/*
 * Supplies the GL-sharing layer that applies when none is installed, and routes image hand-overs
 * to whichever layer is current. The default layer refuses its requests and zeroes the outputs it
 * is given, so callers see a plain failure instead of stale values. One atomic pointer, shared by
 * the process, selects the layer. A hand-over takes the queue from the buffer's own device, passes
 * it with the memory object to that layer, and turns a failing status into code 13.
 */
#include <cmx/cl/GlInterop.h>

#include <cmx/Buffer.h>
#include <cmx/cl/DeviceCL.h>

#include <atomic>

namespace cmx
{
namespace gl
{
namespace
{
GlInterop g_default;
std::atomic<GlInterop*> g_current{nullptr};
} // namespace

GlInterop::~GlInterop() = default;

bool GlInterop::getCurrentContext(void** context, void** display)
{
    if (context)
        *context = nullptr;
    if (display)
        *display = nullptr;
    return false;
}

bool GlInterop::getTextureInfo(unsigned, int, int* width, int* height, int* internalFormat)
{
    if (width)
        *width = 0;
    if (height)
        *height = 0;
    if (internalFormat)
        *internalFormat = 0;
    return false;
}

bool GlInterop::bindTexture(unsigned)
{
    return false;
}

void GlInterop::unbindTexture()
{
}

cl_mem GlInterop::createFromTexture(cl_context, cl_mem_flags, unsigned, int, unsigned, cl_int* status)
{
    if (status)
        *status = CL_INVALID_GL_OBJECT;
    return nullptr;
}

cl_int GlInterop::acquire(cl_command_queue, cl_mem)
{
    return CL_INVALID_GL_OBJECT;
}

cl_int GlInterop::release(cl_command_queue, cl_mem)
{
    return CL_INVALID_GL_OBJECT;
}

// Calls getCurrentContext virtually, so a layer that overrides just that method still gets the
// real driver query here.
cl_device_id GlInterop::currentDeviceForContext(cl_platform_id platform, const cl_context_properties* properties)
{
    // Without a current GL context there is nothing to ask the driver about.
    if (!getCurrentContext(nullptr, nullptr) || !properties)
        return nullptr;
    // The query is an extension: bound once per process and kept.
    static clGetGLContextInfoKHR_fn query =
        reinterpret_cast<clGetGLContextInfoKHR_fn>(cl::getExtensionFunction(platform, "clGetGLContextInfoKHR"));
    if (!query)
        return nullptr;
    cl_device_id device = nullptr;
    if (query(properties, CL_CURRENT_DEVICE_FOR_GL_CONTEXT_KHR, sizeof(device), &device, nullptr) != CL_SUCCESS)
        return nullptr;
    return device;
}

GlInterop& glInterop()
{
    // Loaded once into a local: a concurrent setGlInterop cannot swap the pointer between the null
    // test and the dereference.
    GlInterop* layer = g_current.load();
    return layer ? *layer : g_default;
}

void setGlInterop(GlInterop* layer)
{
    g_current.store(layer);
}

} // namespace gl

namespace
{
cl_int handOver(BufferBase* buffer, bool acquire)
{
    Device* device = buffer->m_device;
    // The type test must precede the static_cast below, which checks nothing itself.
    OV_ASSERT(device != 0 && device->getType() == TYPE_CL, 13);
    cl_command_queue queue = static_cast<DeviceCL*>(device)->getQueue();
    cl_mem mem = cl_mem(buffer->m_ptr);
    return acquire ? gl::glInterop().acquire(queue, mem) : gl::glInterop().release(queue, mem);
}
} // namespace

void acquireGlObject(BufferBase* buffer)
{
    if (!buffer)
        return;
    cl_int e = handOver(buffer, true);
    OV_ASSERT(e == CL_SUCCESS, 13);
}

void releaseGlObject(BufferBase* buffer)
{
    if (!buffer)
        return;
    cl_int e = handOver(buffer, false);
    OV_ASSERT(e == CL_SUCCESS, 13);
}

} // namespace cmx
