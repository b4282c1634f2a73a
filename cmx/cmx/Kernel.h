#pragma once

#include <cmx/cl/ClRuntime.h>

namespace cmx
{

// One built kernel, owned by the kernel manager of its device.
struct Kernel
{
    int m_type = 0;              // device type; TYPE_CL once created
    cl_kernel m_kernel = nullptr; // owned
    const char* m_name = nullptr; // the requester's text (static lifetime), not copied
};

// Releases the record's OpenCL kernel.
void releaseKernel(Kernel* kernel);

} // namespace cmx
