#pragma once
// Program building for OpenCL devices: from source texts, from a source file and
// from the on-disk binary cache, and the builder the kernel manager uses.

#include <cmx/Kernel.h>

#include <cstdint>
#include <string>

namespace cmx
{

struct Device;

// Capacity of binary and checksum file names (terminator included).
constexpr int BINARY_NAME_SIZE = 512;
// Capacity of the cache-directory setting (terminator included).
constexpr int CACHE_DIRECTORY_SIZE = 400;

// The directory of the binary cache. Unless set, a per-user directory
// ($XDG_CACHE_HOME/lumetra/kernels, else $HOME/.cache/lumetra/kernels).
// Returns false (and keeps the old setting) for a null, empty or too long text.
bool setCacheDirectory(const char* directory);
std::string getCacheDirectory();
// Creates the cache directory (mode 0700, parents as needed) and checks that it
// is a directory owned by this user and writable by no one else; false otherwise.
bool prepareCacheDirectory();

// The part of `text` after the last occurrence of `separator` (the whole text when absent).
const char* afterLast(const char* text, const char* separator);
// Replaces every character outside [A-Za-z0-9._-] by '_'.
std::string sanitizeFileNamePart(const char* text);

// Digest of everything a program is built from: the options and every source
// text, in order. A cached binary is used only for the digest it was built from.
struct BuildDigest
{
    uint64_t m_low = 0;
    uint64_t m_high = 0;
    bool operator==(const BuildDigest& o) const { return m_low == o.m_low && m_high == o.m_high; }
    bool operator!=(const BuildDigest& o) const { return !(*this == o); }
};
BuildDigest digestBuildInputs(const char* const* sources, int count, const char* options);

// Size of a checksum file: the 64-bit one-at-a-time checksum of the binary, the
// 128-bit digest of the binary and the 128-bit digest of the build inputs.
constexpr int CHECK_FILE_SIZE = 40;

// Binary file name of a program build; false when it does not fit BINARY_NAME_SIZE.
bool getBinaryFileName(Device* device, const char* programPath, const char* options, char* out);
// Whether a cached binary may be used as far as the source file is concerned (sourcePath null:
// whether there is a binary at all).
bool isBinaryUpToDate(const char* binaryFileName, const char* sourcePath);
// Loads and builds a cached binary. The binary and its checksum file must be
// regular files (no symlinks) owned by this user and writable by no one else, the
// binary must match both its checksum and its digest, and it must have been built
// from `inputs`; otherwise, or when the driver refuses it, null (build from source).
cl_program loadProgramBinary(Device* device, const char* binaryFileName, const char* options,
                             const BuildDigest& inputs);
// Writes the program's binary and then its checksum file.
void storeProgramBinary(Device* device, cl_program program, const char* binaryFileName, const BuildDigest& inputs);
// Writes binary bytes and then their checksum file (each replaced as a whole,
// mode 0600); false when either cannot be written.
bool storeBinaryFiles(const char* binaryFileName, const void* binary, size_t size, const BuildDigest& inputs);
// Compiles a source list (fewer than 128 texts); build failures are reported and thrown.
cl_program buildProgramFromStrings(Device* device, const char* const* sources, int count, const char* options);
// Builds a program whose source is a file on disk, through the binary cache;
// false when the source file cannot be read.
bool buildProgramFromFile(Device* device, const char* programPath, const char* options, bool addExtension,
                          bool useCache, const char* const* dependencyPaths, int dependencyCount,
                          cl_program* programOut);
// Creates a program from one text and builds it when `build` is true.
cl_program buildProgramFromSource(Device* device, const char* source, const char* options, bool build);
// Reports a failed build (status and build log) and throws (code 5).
[[noreturn]] void reportBuildFailure(Device* device, cl_program program, cl_int status);

// Reads a whole file; false when it cannot be read.
bool readTextFile(std::string& out, const char* path);
// Last-write time of a file in nanoseconds; 0 when it cannot be read.
uint64_t getLastWriteTime(const char* path);

class KernelBuilder
{
public:
    KernelBuilder() = default;
    ~KernelBuilder();
    KernelBuilder(const KernelBuilder&) = delete;
    KernelBuilder& operator=(const KernelBuilder&) = delete;

    bool setFromFile(Device* device, const char* programPath, const char* options, bool addExtension, bool useCache,
                     const char* const* dependencyPaths, int dependencyCount);
    void setFromStringLists(Device* device, const char* const* sources, int count, const char* options,
                            const char* programPath, bool useCache);
    void createKernel(const char* kernelName, Kernel* kernel);

    Device* m_device = nullptr;
    cl_program m_program = nullptr;
    bool m_error = false;
};

} // namespace cmx
