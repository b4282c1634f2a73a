#pragma once
// OpenGL sharing of the OpenCL device. This platform has no OpenGL: every GL
// call of the engine goes through this small layer, whose default reports that
// the calling thread has no current GL context, so every GL path fails cleanly.
// Tests (and a future GL-capable front end) install their own implementation.

#include <cmx/cl/ClRuntime.h>

namespace cmx
{
namespace gl
{

class GlInterop
{
public:
    virtual ~GlInterop();

    // The calling thread's current GL context and its display; false when there is none.
    virtual bool getCurrentContext(void** context, void** display);

    // Width, height and internal format of level `level` of texture `name`; false on failure.
    virtual bool getTextureInfo(unsigned name, int level, int* width, int* height, int* internalFormat);

    virtual bool bindTexture(unsigned name);
    virtual void unbindTexture();

    // An OpenCL memory object over a GL texture; null (status set) on failure.
    virtual cl_mem createFromTexture(cl_context context, cl_mem_flags flags, unsigned target, int level,
                                     unsigned name, cl_int* status);

    virtual cl_int acquire(cl_command_queue queue, cl_mem mem);
    virtual cl_int release(cl_command_queue queue, cl_mem mem);

    // The OpenCL device that is current for the GL context named in `properties`
    // (pairs ending at a zero key), on `platform`; null when there is none.
    virtual cl_device_id currentDeviceForContext(cl_platform_id platform, const cl_context_properties* properties);
};

// The installed layer (the default one unless a test installed another).
GlInterop& glInterop();
// Installs `layer` (not owned); null restores the default.
void setGlInterop(GlInterop* layer);

// Context-property keys of the shared context on this platform.
constexpr cl_context_properties kGlContextKey = CL_GL_CONTEXT_KHR; // 0x2008
constexpr cl_context_properties kGlDisplayKey = CL_GLX_DISPLAY_KHR; // 0x200A

} // namespace gl

class BufferBase;

// Hands the display texture behind `buffer` (an image made from it) to the buffer's OpenCL
// device, and back, on the device's queue through the installed layer; neither waits. A null
// buffer does nothing; a failure raises code 13.
void acquireGlObject(BufferBase* buffer);
void releaseGlObject(BufferBase* buffer);
} // namespace cmx
