#pragma once
// Building the path tracer's kernels ahead of the first render, or counting those not built yet.

namespace cmx
{
struct Device;
}

namespace Orvell
{
class ThreadPool;

// One kernel to build: its program, name, complete build options and the program's source list.
struct KernelInfo
{
    const char* m_program;          // "Orvell/ClKernels/<Program>", below the kernel root
    const char* m_kernel;           // kernel function name
    const char* m_options;          // complete build options (not appended to the process-wide ones)
    const char* const* m_sources;   // the program's source list: dependencies first, main text last
    int m_nSources;                 // length of that list
};

// The kernels a render of the path tracer builds for three kinds of scene (diffuse surfaces with an
// emitting one; the same with glass; diffuse surfaces under an image-based light), each kind's
// rows in the order the render asks for them and with the options it composes, so that a render
// after the precompilation builds none of them. Rows repeat across kinds. They point at static
// texts and live as long as the program. vendorDefine is the device's own build define as a GPU
// world takes it (WorldRTGpu::vendorDefine): the rows carry it where a render puts it.
const KernelInfo* getPrecompileList(int* count, const char* vendorDefine = "");

// Builds (compile) or counts (not compile) the whole list of the device (its vendor define
// included) on that OpenCL device; see precompileKernelList.
int precompileKernels(cmx::Device* device, bool compile, ThreadPool* pool);

// Counting mode (compile false): the number of rows whose kernel is neither in the device's kernel
// table nor in the binary cache; nothing is built. Compile mode: builds every row into the device's
// kernel table and the binary cache, as one pool job per row on the shared queue when a pool is
// given, else one after another in the calling thread; returns 0. A failed build is raised (with
// the pool, after every job has run). The rows must live until the call returns.
int precompileKernelList(cmx::Device* device, bool compile, ThreadPool* pool, const KernelInfo* rows, int count);

// The pool job of one row: builds the row's kernel on the device.
struct KernelCompileJob
{
    static void run(cmx::Device* device, const KernelInfo* row);
};
} // namespace Orvell
