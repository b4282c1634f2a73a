// OpenCL side of the buffer layer that is not templated: memory creation and
// release, clearing and filling with the built-in kernels.

#include <cmx/Buffer.h>
#include <cmx/BuiltinKernels.h>
#include <cmx/Launcher.h>

#include <cstring>
#include <new>

namespace cmx
{

BufferBase::~BufferBase() = default;

namespace detail
{
// Sizes are printed in units of 1024 × 1024 bytes, so 1,572,864 bytes show as 1.50MB.
void logAllocationFailure(uint64_t bytes, uint64_t used)
{
    logError("CL Memory Allocation Failure: %3.2fMB, Total used memory: %3.2fMB\n", double(float(bytes) / 1024.f / 1024.f),
             double(float(used) / 1024.f / 1024.f));
}

void logMaxAllocSize(DeviceCL* device)
{
    cl_ulong size = 0;
    cl::api().clGetDeviceInfo(device->getDeviceId(), CL_DEVICE_MAX_MEM_ALLOC_SIZE, sizeof(size), &size, nullptr);
    logError("CL Max Memory Allocation Size: %3.2fMB\n", double(float(size) / 1024.f / 1024.f));
}

// Returns null on failure. *hostBlock is set only when the memory lies over a host block; the
// caller must then keep that block as long as the cl_mem and pass both to releaseClMemory.
cl_mem createClMemory(DeviceCL* device, uint64_t bytes, int type, void** hostBlock)
{
    *hostBlock = nullptr;
    cl_int status = CL_SUCCESS;
    if (bytes == device->getMaxAllocSize())
    {
        // A request of exactly the largest allocation is served over a host block.
        char* block = new (std::nothrow) char[size_t(bytes)];
        if (!block)
            return nullptr;
        cl_mem mem = cl::api().clCreateBuffer(device->m_context, CL_MEM_READ_WRITE | CL_MEM_USE_HOST_PTR,
                                              size_t(bytes), block, &status);
        if (!mem || status != CL_SUCCESS)
        {
            // *hostBlock is still null here, so the caller could not free the block itself.
            delete[] block;
            return nullptr;
        }
        *hostBlock = block;
        return mem;
    }
    cl_mem_flags flags = CL_MEM_READ_WRITE;
    if (type == BUFFER_WRITE_ONLY)
        flags = CL_MEM_WRITE_ONLY;
    else if (type == BUFFER_ZERO_COPY)
        flags = CL_MEM_READ_WRITE | CL_MEM_ALLOC_HOST_PTR;
    cl_mem mem = cl::api().clCreateBuffer(device->m_context, flags, size_t(bytes), nullptr, &status);
    if (status != CL_SUCCESS)
    {
        if (mem)
            cl::api().clReleaseMemObject(mem);
        return nullptr;
    }
    return mem;
}

// The memory object goes first because a CL_MEM_USE_HOST_PTR buffer has the block as its storage.
// Either argument may be null.
void releaseClMemory(cl_mem mem, void* hostBlock)
{
    if (mem)
        cl::api().clReleaseMemObject(mem);
    delete[] static_cast<char*>(hostBlock);
}
} // namespace detail

void DeviceCL::launchClear(BufferBase* buf, uint64_t bytes)
{
    if (bytes == 0 || !buf->m_ptr)
        return;
    // Sizes divisible by 16 are cleared 16 bytes per work item: 64 bytes take 4 items, while 40
    // bytes fall back to 40 single-byte items.
    const bool wide = bytes % 16 == 0;
    const char* source = wide ? kMemclearU4Source : kMemclearCSource;
    const char* name = wide ? "_memclear_u4" : "_memclear_c";
    uint64_t count = wide ? bytes / 16 : bytes;
    // The item count is handed to launch1D as an int, hence the limit of 2^31 - 1.
    OV_ASSERT(count <= 0x7fffffffu, "buffer too large to clear", 4);
    Kernel* kernel = getKernel(nullptr, name, nullptr, &source, 1, nullptr, 0, true);
    Launcher launcher(this, kernel);
    BufferInfo info;
    info.m_buffer = buf;
    launcher.setBuffers(&info, 1);
    launcher.setConst(count);
    launcher.launch1D(int(count), runsOnHostCores() ? streamGroupSize() : 256, nullptr);
}

// Patterns of 1 or 4 bytes run a built-in kernel; other lengths go to the runtime's own fill. The
// buffer size must be a multiple of the pattern length, and an empty buffer is left alone.
void DeviceCL::fill(Buffer<unsigned char>* buf, const char* pattern, int patternSize)
{
    OV_ASSERT(pattern != 0 && patternSize > 0, 4);
    if (buf->m_size == 0 || !buf->m_ptr)
        return;
    OV_ASSERT(buf->getSize()%patternSize == 0, 4);
    if (patternSize == 1 || patternSize == 4)
    {
        const bool bytes = patternSize == 1;
        const char* source = bytes ? kFillCSource : kFillISource;
        const char* name = bytes ? "fillC" : "fillI";
        uint64_t count = bytes ? buf->m_size : buf->m_size / 4;
        OV_ASSERT(count <= 0x7fffffffu, "buffer too large to fill", 4);
        Kernel* kernel = getKernel(nullptr, name, nullptr, &source, 1, nullptr, 0, true);
        Launcher launcher(this, kernel);
        BufferInfo info(buf);
        launcher.setBuffers(&info, 1);
        launcher.setConst(uint32_t(count));
        if (bytes)
            launcher.setConst(pattern[0]);
        else
        {
            int32_t value;
            // Copied bytewise because pattern is a char pointer and need not be aligned for an
            // int.
            memcpy(&value, pattern, 4);
            launcher.setConst(value);
        }
        launcher.launch1D(int(count), 64, nullptr);
        return;
    }
    // OpenCL takes only power-of-two pattern lengths up to 128 here. The call just queues the
    // fill, but the pattern may be reused as soon as it returns.
    cl_int status = cl::api().clEnqueueFillBuffer(m_commandQueue, cl_mem(buf->m_ptr), pattern, size_t(patternSize), 0,
                                                  size_t(buf->m_size), 0, nullptr, nullptr);
    OV_ASSERT(status == CL_SUCCESS, 13);
}

} // namespace cmx
