#pragma once
// Run-time binding of the OpenCL runtime. The engine never links the OpenCL
// library: it opens the ICD loader with dlopen and looks up every entry point
// it calls. All OpenCL calls of the layer go through cmx::cl::api().

#ifndef CL_TARGET_OPENCL_VERSION
#define CL_TARGET_OPENCL_VERSION 120
#endif
#ifndef CL_USE_DEPRECATED_OPENCL_1_2_APIS
#define CL_USE_DEPRECATED_OPENCL_1_2_APIS
#endif
#include <CL/cl.h>
#include <CL/cl_gl.h>

namespace cmx
{
namespace cl
{

#define CMX_CL_ENTRY_POINTS(X)              \
    X(clGetPlatformIDs)                     \
    X(clGetPlatformInfo)                    \
    X(clGetDeviceIDs)                       \
    X(clGetDeviceInfo)                      \
    X(clCreateContext)                      \
    X(clReleaseContext)                     \
    X(clCreateCommandQueue)                 \
    X(clReleaseCommandQueue)                \
    X(clGetCommandQueueInfo)                \
    X(clCreateBuffer)                       \
    X(clCreateImage)                        \
    X(clRetainMemObject)                    \
    X(clReleaseMemObject)                   \
    X(clGetMemObjectInfo)                   \
    X(clEnqueueReadBuffer)                  \
    X(clEnqueueWriteBuffer)                 \
    X(clEnqueueCopyBuffer)                  \
    X(clEnqueueFillBuffer)                  \
    X(clEnqueueReadImage)                   \
    X(clEnqueueWriteImage)                  \
    X(clEnqueueMapBuffer)                   \
    X(clEnqueueUnmapMemObject)              \
    X(clEnqueueNDRangeKernel)               \
    X(clEnqueueMarkerWithWaitList)          \
    X(clFinish)                             \
    X(clFlush)                              \
    X(clWaitForEvents)                      \
    X(clRetainEvent)                        \
    X(clReleaseEvent)                       \
    X(clGetEventInfo)                       \
    X(clGetEventProfilingInfo)              \
    X(clCreateProgramWithSource)            \
    X(clCreateProgramWithBinary)            \
    X(clBuildProgram)                       \
    X(clGetProgramInfo)                     \
    X(clGetProgramBuildInfo)                \
    X(clRetainProgram)                      \
    X(clReleaseProgram)                     \
    X(clCreateKernel)                       \
    X(clRetainKernel)                       \
    X(clReleaseKernel)                      \
    X(clSetKernelArg)                       \
    X(clGetKernelInfo)                      \
    X(clGetExtensionFunctionAddressForPlatform)

// The table of bound entry points; every pointer is set while the runtime is loaded.
struct Api
{
#define CMX_CL_DECLARE_ENTRY(name) decltype(&::name) name = nullptr;
    CMX_CL_ENTRY_POINTS(CMX_CL_DECLARE_ENTRY)
#undef CMX_CL_DECLARE_ENTRY
};

// The bound entry points. Only valid between a successful loadOpenCL and the
// matching unloadOpenCL; calling through it while unloaded is a programming error.
const Api& api();

// True while the runtime is loaded and every entry point is bound.
bool isLoaded();

// Extension entry point of a platform (null when the platform lacks it).
void* getExtensionFunction(cl_platform_id platform, const char* name);

// The CPU runtime starts one worker per core of the machine, whatever cores the process may run
// on: under a narrower affinity (taskset, a container's CPU set) the extra workers would only
// share the allowed cores, switching between them at every launch. Unless the user set the
// worker count (POCL_MAX_PTHREAD_COUNT), it is set to the count of cores the process may use
// when that is below the machine's. Called before the runtime is opened, which reads it once.
void matchRuntimeWorkersToAffinity();

} // namespace cl

// Counts one more user of the OpenCL runtime and loads it unless it is loaded
// already; true when the runtime and all its entry points are available.
bool loadOpenCL();
// Drops one user; the runtime is unloaded when the last user goes.
void unloadOpenCL();

} // namespace cmx
