#pragma once
// The layer's own small kernels (buffer clear and fill, image copies), the
// kernel root with the path of kernel programs, and the base build options.

#include <cstddef>

namespace cmx
{
// Single-kernel texts; each kernel's name is also its lookup name.
extern const char* const kMemclearU4Source;  // _memclear_u4 (global uint4* mem, ulong size)
extern const char* const kMemclearCSource;   // _memclear_c (global char* mem, ulong size)
extern const char* const kFillCSource;       // fillC (global char* mem, uint size, char value)
extern const char* const kFillISource;       // fillI (global int* mem, uint size, int value)
extern const char* const kMemclearImgSource; // memclearImg (write_only image2d_t, uint size, uint sizey)
extern const char* const kReadImgSource;     // readImg (read_only image2d_t, global float4*, uint, uint)
extern const char* const kWriteImgSource;    // writeImg (global float4*, write_only image2d_t, uint, uint)
} // namespace cmx

namespace Orvell
{
// Capacity of kernel paths (terminator included).
constexpr int KERNEL_PATH_SIZE = 512;
// Capacity of the base build options (terminator included).
constexpr int COMPILE_OPTIONS_SIZE = 2048;

// The process-wide base build options, initially "-I ../ -w -cl-denorms-are-zero".
// Builders copy them and append their own defines.
extern char baseCompileOptions[COMPILE_OPTIONS_SIZE];

// Sets the kernel root (initially "../"); refuses (false) a null root or one
// that would leave no room for program names in a kernel path.
bool setKernelRoot(const char* root);
const char* getKernelRoot();

// Writes the kernel root followed by `name` into `buffer` (KERNEL_PATH_SIZE
// characters) and returns it; fails (code 4) when the path does not fit.
char* getKernelPath(const char* name, char* buffer);
} // namespace Orvell
