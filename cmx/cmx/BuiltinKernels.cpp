/*
 * Holds OpenCL source texts for clearing, filling and copying buffers and images, and keeps the
 * process-wide kernel root. Each text contains one kernel that handles one element or pixel per
 * work item and ignores items outside the sizes passed to it. setKernelRoot and getKernelPath use
 * the root under one lock, so a path is not built from a half-replaced root.
 */
#include <cmx/BuiltinKernels.h>

#include <cmx/Common.h>

#include <cstdio>
#include <cstring>
#include <mutex>

namespace cmx
{
// Here size counts uint4 elements of 16 bytes, so clearing 64 bytes takes size 4. The test on i
// lets the global size be rounded up past the element count without writing beyond it.
const char* const kMemclearU4Source =
    "__kernel void _memclear_u4(__global uint4* mem, ulong size)\n"
    "{\n"
    "    size_t i = get_global_id(0);\n"
    "    if (i < size)\n"
    "        mem[i] = (uint4)(0, 0, 0, 0);\n"
    "}\n";

const char* const kMemclearCSource =
    "__kernel void _memclear_c(__global char* mem, ulong size)\n"
    "{\n"
    "    size_t i = get_global_id(0);\n"
    "    if (i < size)\n"
    "        mem[i] = 0;\n"
    "}\n";

const char* const kFillCSource =
    "__kernel void fillC(__global char* mem, uint size, char value)\n"
    "{\n"
    "    size_t i = get_global_id(0);\n"
    "    if (i < size)\n"
    "        mem[i] = value;\n"
    "}\n";

const char* const kFillISource =
    "__kernel void fillI(__global int* mem, uint size, int value)\n"
    "{\n"
    "    size_t i = get_global_id(0);\n"
    "    if (i < size)\n"
    "        mem[i] = value;\n"
    "}\n";

const char* const kMemclearImgSource =
    "__kernel void memclearImg(__write_only image2d_t mem, uint size, uint sizey)\n"
    "{\n"
    "    int x = get_global_id(0);\n"
    "    int y = get_global_id(1);\n"
    "    if (x < size && y < sizey)\n"
    "        write_imagef(mem, (int2)(x, y), (float4)(0.f, 0.f, 0.f, 0.f));\n"
    "}\n";

const char* const kReadImgSource =
    "__constant sampler_t readImgSampler = CLK_NORMALIZED_COORDS_FALSE | CLK_ADDRESS_CLAMP | CLK_FILTER_NEAREST;\n"
    "__kernel void readImg(__read_only image2d_t gSrc, __global float4* gDst, uint size, uint sizey)\n"
    "{\n"
    "    int x = get_global_id(0);\n"
    "    int y = get_global_id(1);\n"
    "    if (x < size && y < sizey)\n"
    "        gDst[x + y * size] = read_imagef(gSrc, readImgSampler, (int2)(x, y));\n"
    "}\n";

// Reads the buffer row by row, in the layout readImg writes: with sizex 10, pixel (3, 2) comes
// from element 3 + 2 * 10 = 23. Both kernels must keep the same formula for a round trip.
const char* const kWriteImgSource =
    "__kernel void writeImg(__global float4* gSrc, __write_only image2d_t imgDst, uint sizex, uint sizey)\n"
    "{\n"
    "    int x = get_global_id(0);\n"
    "    int y = get_global_id(1);\n"
    "    if (x < sizex && y < sizey)\n"
    "        write_imagef(imgDst, (int2)(x, y), gSrc[x + y * sizex]);\n"
    "}\n";
} // namespace cmx

namespace Orvell
{
namespace
{
// Room kept in a kernel path for "Orvell/ClKernels/" and a program name.
const size_t kProgramNameRoom = 128;
std::mutex g_rootLock;
char g_kernelRoot[KERNEL_PATH_SIZE] = "../";
} // namespace

char baseCompileOptions[COMPILE_OPTIONS_SIZE] = "-I ../ -w -cl-denorms-are-zero";

bool setKernelRoot(const char* root)
{
    // The longest accepted root has 383 characters: 383 + 128 for the name + 1 for the terminator
    // fills the 512 exactly.
    if (!root || strlen(root) + kProgramNameRoom >= size_t(KERNEL_PATH_SIZE))
        return false;
    std::lock_guard<std::mutex> guard(g_rootLock);
    snprintf(g_kernelRoot, sizeof(g_kernelRoot), "%s", root);
    return true;
}

const char* getKernelRoot()
{
    return g_kernelRoot;
}

char* getKernelPath(const char* name, char* buffer)
{
    OV_ASSERT(name != 0 && buffer != 0, 4);
    int n;
    {
        std::lock_guard<std::mutex> guard(g_rootLock);
        n = snprintf(buffer, KERNEL_PATH_SIZE, "%s%s", g_kernelRoot, name);
    }
    // snprintf returns the length the whole path needs, so 512 already means a cut text: the
    // terminator takes one place.
    OV_ASSERT(n >= 0 && n < KERNEL_PATH_SIZE, "kernel path too long", 4);
    return buffer;
}
} // namespace Orvell
