/*
 * Turns OpenCL C text into built programs and keeps their binaries in a per-user disk cache. A
 * build request derives a file name from program, options, device and driver, digests its inputs,
 * and tries the cached binary when file times allow it. Whatever fails on the cache side leads to
 * a build from text, whose binary is then stored with a check file that ties it to its inputs.
 * Compile errors are logged and raised, not returned. A builder object holds the resulting
 * program, which must exist before kernels are created from it. The cache directory setting is
 * shared by the process and guarded by a mutex.
 */
#include <cmx/cl/KernelBuilder.h>

#include <cmx/Common.h>
#include <cmx/cl/DeviceCL.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>
#include <xxhash.h>

namespace cmx
{
namespace
{
// Largest cached binary the loader accepts.
const uint64_t kMaxBinarySize = 512ull << 20;

// Check-file layout: one-at-a-time checksum, digest of the binary, digest of the build inputs.
const size_t kCheckChecksum = 0;
// Two 64-bit words, low half first, in bytes 8 to 23; the input digest follows in bytes 24 to 39,
// which makes 40 bytes in all.
const size_t kCheckBinaryDigest = 8;
const size_t kCheckInputDigest = 24;
static_assert(kCheckInputDigest + 16 == size_t(CHECK_FILE_SIZE), "check-file layout");

// Together with the process id this gives each temporary file its own name, across threads and
// processes alike.
std::atomic<unsigned> g_tempCounter{0};

std::mutex g_cacheLock; // constant-initialised: usable from other units' static initialisers

// Empty until set or first used; made on first use, so that the setting may be made
// while other units are still being initialised.
std::string& cacheDirectorySetting()
{
    static std::string directory;
    return directory;
}

std::string defaultCacheDirectory()
{
    // A value that is unset or not an absolute path is passed over, so the default does not depend
    // on the working directory.
    const char* xdg = getenv("XDG_CACHE_HOME");
    if (xdg && xdg[0] == '/')
        return std::string(xdg) + "/lumetra/kernels";
    const char* home = getenv("HOME");
    if (home && home[0] == '/')
        return std::string(home) + "/.cache/lumetra/kernels";
    return "/tmp/lumetra-" + std::to_string(geteuid()) + "/kernels";
}

void callBuildCallback(Device* device, bool started)
{
    if (device->m_buildCallback)
        device->m_buildCallback(started, device->m_buildCallbackData);
}

// Checks the device type before the unchecked downcast; a device of another type raises code 13.
DeviceCL* asClDevice(Device* deviceData)
{
    OV_ASSERT(deviceData->m_type == TYPE_CL, 13);
    return static_cast<DeviceCL*>(deviceData);
}

// Opens a file for reading, reporting why it could not be opened as the up-to-date test does.
int openForTest(const char* path)
{
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd >= 0)
        return fd;
    if (errno == ENOENT)
        detail::logVerboseDebug("File not found %s\n", path);
    else if (errno == ENOTDIR)
        detail::logVerboseDebug("File path not found %s\n", path);
    else
    {
        Orvell::consolePrintf("Failed reading file with errorCode = %d\n", errno);
        Orvell::consolePrintf("%s\n", path);
    }
    return -1;
}

// Modification time in nanoseconds, or 0 when it cannot be read. A binary whose time reads as 0 is
// never newer than its source, so it counts as stale.
uint64_t fileTime(int fd)
{
    struct stat st;
    if (fstat(fd, &st) != 0)
        return 0;
    return uint64_t(st.st_mtim.tv_sec) * 1000000000ull + uint64_t(st.st_mtim.tv_nsec);
}

// Replaces a file as a whole: the data goes to a fresh private file that is then
// renamed over the path, so a reader never meets a half-written file and whatever
// stood at the path (a symlink, a file of another owner) is replaced, not followed.
bool replaceWholeFile(const char* path, const void* data, size_t size)
{
    // A short name in the same directory: the rename stays within one file system,
    // and the name fits wherever the final one does.
    std::string temp = path;
    // Keeps the directory part with its slash: for "/c/k.bin" in process 812 the first temporary
    // file is "/c/.tmp.812.0". Without a slash the file goes to the working directory, where the
    // final path lies too.
    const size_t slash = temp.rfind('/');
    temp.resize(slash == std::string::npos ? 0 : slash + 1);
    temp += ".tmp." + std::to_string(getpid()) + "." + std::to_string(g_tempCounter.fetch_add(1));
    // O_EXCL makes the open fail if the name already exists. Mode 0600 leaves the file without
    // group or other write permission, which readOwnedFile demands when it is loaded later.
    int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return false;
    const char* p = static_cast<const char*>(data);
    size_t left = size;
    bool ok = true;
    // write may accept fewer bytes than asked, so the loop advances by what was taken. An
    // interrupted call is repeated; a result of zero counts as failure, since repeating it might
    // never end.
    while (left > 0)
    {
        ssize_t n = write(fd, p, left);
        if (n <= 0)
        {
            if (n < 0 && errno == EINTR)
                continue;
            ok = false;
            break;
        }
        p += n;
        left -= size_t(n);
    }
    // close stands first in the expression so that it runs even after a failed write. Its own
    // result matters as well, because a delayed write error can surface there.
    ok = close(fd) == 0 && ok;
    // The rename happens only after a complete write and close; on failure the temporary file is
    // removed and the file at the path stays as it was.
    ok = ok && rename(temp.c_str(), path) == 0;
    if (!ok)
        unlink(temp.c_str());
    return ok;
}

BuildDigest digestBytes(const void* data, size_t size)
{
    XXH128_hash_t h = XXH3_128bits(data, size);
    BuildDigest d;
    d.m_low = h.low64;
    d.m_high = h.high64;
    return d;
}

// Writes the lowest byte first whatever the host's byte order, so 0x0102 becomes 02 01 followed by
// six zero bytes.
void putLe64(unsigned char* out, uint64_t v)
{
    for (int i = 0; i < 8; i++)
        out[i] = uint8_t(v >> (8 * i));
}

// Inverse of putLe64. The caller must guarantee eight bytes from `at` on, as there is no range
// check here.
uint64_t getLe64(const std::vector<char>& bytes, size_t at)
{
    uint64_t v = 0;
    // Starts at the highest byte and shifts the rest up. The uint8_t cast keeps a negative char
    // from setting the upper bits through sign extension.
    for (int i = 7; i >= 0; i--)
        v = (v << 8) | uint8_t(bytes[at + size_t(i)]);
    return v;
}

// Accepts 1 to 127 non-null texts. The upper limit protects the 128-entry length array in
// buildProgramFromStrings, so the two numbers must change together.
void checkSourceList(const char* const* sources, int count)
{
    int nSrc = count;
    OV_ASSERT(nSrc < 128, 4);
    OV_ASSERT(nSrc > 0, 4);
    OV_ASSERT(sources != 0, 4);
    for (int i = 0; i < nSrc; i++)
        OV_ASSERT(sources[i] != 0, "kernel source text missing", 4);
}

// Reads a cached file that this user owns and no one else may write; false otherwise.
bool readOwnedFile(const char* path, std::vector<char>& out, uint64_t maxSize)
{
    // O_NOFOLLOW refuses a symlink as the last path component. The tests below use the open
    // descriptor, not the path, so the file examined is the file that is read.
    int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return false;
    struct stat st;
    bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() &&
              (st.st_mode & (S_IWGRP | S_IWOTH)) == 0 && uint64_t(st.st_size) <= maxSize;
    if (ok)
    {
        out.resize(size_t(st.st_size));
        size_t got = 0;
        // Reads exactly the size seen by fstat. An early end of file means the file shrank
        // meanwhile and counts as failure; `out` may then hold partial data.
        while (got < out.size())
        {
            ssize_t n = read(fd, out.data() + got, out.size() - got);
            if (n <= 0)
            {
                if (n < 0 && errno == EINTR)
                    continue;
                ok = false;
                break;
            }
            got += size_t(n);
        }
    }
    close(fd);
    return ok;
}

bool checksumFileName(const char* binaryFileName, char* out)
{
    // snprintf returns the length it needed, so a result of BINARY_NAME_SIZE or more means the
    // name was cut; such a name is rejected rather than used.
    int n = snprintf(out, BINARY_NAME_SIZE, "%s.check", binaryFileName);
    return n >= 0 && n < BINARY_NAME_SIZE;
}
} // namespace

bool setCacheDirectory(const char* directory)
{
    // A null, empty or overlong directory leaves the present setting untouched. The directory is
    // not created here; prepareCacheDirectory does that when a build needs it.
    if (!directory || !directory[0] || strlen(directory) >= size_t(CACHE_DIRECTORY_SIZE))
        return false;
    std::lock_guard<std::mutex> guard(g_cacheLock);
    cacheDirectorySetting() = directory;
    return true;
}

// Returns a copy, so the caller holds no reference to the string once the lock is released.
std::string getCacheDirectory()
{
    std::lock_guard<std::mutex> guard(g_cacheLock);
    std::string& directory = cacheDirectorySetting();
    if (directory.empty())
    {
        // The default is worked out once and kept, so later changes to the environment have no
        // effect. A home path that is too long gives way to the short one under /tmp.
        directory = defaultCacheDirectory();
        if (directory.size() >= size_t(CACHE_DIRECTORY_SIZE))
            directory = "/tmp/lumetra-" + std::to_string(geteuid()) + "/kernels";
    }
    return directory;
}

// Must succeed before anything is stored or loaded; callers that get false build without the
// cache.
bool prepareCacheDirectory()
{
    const std::string dir = getCacheDirectory();
    // Create missing parents and the directory itself, each private to this user.
    for (size_t pos = 1; pos <= dir.size(); pos++)
    {
        // Starting at 1 skips the root slash. For "/a/b" the loop stops at position 2 to create
        // "/a" and at position 4, the end, to create "/a/b".
        if (pos == dir.size() || dir[pos] == '/')
        {
            std::string part = dir.substr(0, pos);
            if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
                return false;
        }
    }
    // mkdir also reports EEXIST when the name belongs to something other than a directory or to
    // another user, so type, owner and write permissions are tested afterwards.
    struct stat st;
    if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return false;
    return st.st_uid == geteuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// Returns a pointer into `text`, valid as long as `text` is: "k" for "a/b/k" with "/", and the
// whole text when the separator does not occur.
const char* afterLast(const char* text, const char* separator)
{
    const char* result = text;
    size_t n = strlen(separator);
    // An empty separator matches at every position, including the terminator, and the loop below
    // would then step past the end of the text.
    if (n == 0)
        return text;
    for (const char* p = strstr(text, separator); p; p = strstr(p + 1, separator))
        result = p + n;
    return result;
}

// Replaces each byte outside letters, digits, dot, underscore and hyphen, so "GPU 3/a" becomes
// "GPU_3_a". Without this a slash in a device name would be taken for a directory. Null gives an
// empty string.
std::string sanitizeFileNamePart(const char* text)
{
    std::string out = text ? text : "";
    for (char& c : out)
    {
        bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                    c == '_' || c == '-';
        if (!keep)
            c = '_';
    }
    return out;
}

// Identifies what a binary was built from. Any change to the order of these updates alters every
// digest, and binaries already cached are then rebuilt.
BuildDigest digestBuildInputs(const char* const* sources, int count, const char* options)
{
    checkSourceList(sources, count);
    XXH3_state_t* state = XXH3_createState();
    OV_ASSERT(state != 0, 14);
    XXH3_128bits_reset(state);
    // Every text is preceded by its length, so that no two lists hash alike by
    // moving text from one entry to the next; absent options differ from empty ones.
    auto addWord = [state](uint64_t value) {
        unsigned char word[8];
        putLe64(word, value);
        XXH3_128bits_update(state, word, sizeof(word));
    };
    auto addText = [state, &addWord](const char* text) {
        const size_t length = strlen(text);
        addWord(length);
        XXH3_128bits_update(state, text, length);
    };
    // Null options hash as the word 0 alone; empty options hash as 1 followed by a length of 0.
    addWord(options ? 1 : 0);
    if (options)
        addText(options);
    addWord(uint64_t(count));
    for (int i = 0; i < count; i++)
        addText(sources[i]);
    XXH128_hash_t h = XXH3_128bits_digest(state);
    XXH3_freeState(state);
    BuildDigest d;
    d.m_low = h.low64;
    d.m_high = h.high64;
    return d;
}

// `out` must hold BINARY_NAME_SIZE bytes. On failure it is an empty string, and the callers go on
// without the cache. Device version and driver version are part of the name, so a driver update
// leads to a new file.
bool getBinaryFileName(Device* device, const char* programPath, const char* options, char* out)
{
    out[0] = 0;
    if (!programPath)
        return false;
    char deviceName[256] = {};
    char driverVersion[256] = {};
    device->getDeviceName(deviceName);
    device->getDriverVersion(driverVersion);
    // Strips up to the last backslash and then up to the last slash: "src\cl/Mesh" becomes
    // "cl/Mesh" and then "Mesh".
    const char* fileName = afterLast(afterLast(programPath, "\\"), "/");
    char optionHash[16] = "0x0";
    if (options)
    {
        // Hashes the full path, not the bare file name, so programs of the same name in different
        // directories normally get separate files. Without options the fixed text stays, and the
        // input digest in the check file tells such programs apart.
        std::string joined = std::string(programPath) + options;
        snprintf(optionHash, sizeof(optionHash), "%08x", oneAtATimeHash(joined.data(), joined.size()));
    }
    const std::string dir = getCacheDirectory();
    int n = snprintf(out, BINARY_NAME_SIZE, "%s/%s-%s.v.%llx.%s.%s_%d.bin", dir.c_str(), fileName, optionHash,
                     (unsigned long long)device->getVersion(), sanitizeFileNamePart(deviceName).c_str(),
                     sanitizeFileNamePart(driverVersion).c_str(), 64);
    if (n < 0 || n >= BINARY_NAME_SIZE)
    {
        out[0] = 0;
        return false;
    }
    return true;
}

// Takes a path where fileTime takes a descriptor; 0 stands for a file that cannot be examined.
uint64_t getLastWriteTime(const char* path)
{
    struct stat st;
    if (stat(path, &st) != 0)
        return 0;
    return uint64_t(st.st_mtim.tv_sec) * 1000000000ull + uint64_t(st.st_mtim.tv_nsec);
}

bool isBinaryUpToDate(const char* binaryFileName, const char* sourcePath)
{
    int binary = openForTest(binaryFileName);
    if (binary < 0)
        return false;
    // With no source path, the existence of a readable binary is enough.
    if (sourcePath == nullptr)
    {
        close(binary);
        return true;
    }
    int source = openForTest(sourcePath);
    // A source that cannot be opened gives no time to compare, so the binary still counts as
    // current; the input digest remains as the test of content.
    if (source < 0)
    {
        close(binary);
        return true;
    }
    // Strictly older: equal times count as stale, since the source may have been written just
    // after the binary within the clock's resolution.
    bool upToDate = fileTime(source) < fileTime(binary);
    close(source);
    close(binary);
    return upToDate;
}

// Null means "build from source" and is not an error. The small check file is tested first, so a
// binary built from other inputs is rejected before its possibly large file is read. A returned
// program is built and belongs to the caller.
cl_program loadProgramBinary(Device* device, const char* binaryFileName, const char* options,
                             const BuildDigest& inputs)
{
    DeviceCL* cl = asClDevice(device);
    char checkName[BINARY_NAME_SIZE];
    if (!checksumFileName(binaryFileName, checkName))
        return nullptr;
    std::vector<char> check;
    // readOwnedFile sets the upper limit and the comparison excludes shorter files, so the getLe64
    // offsets below stay within the 40 bytes.
    if (!readOwnedFile(checkName, check, CHECK_FILE_SIZE) || check.size() != size_t(CHECK_FILE_SIZE))
        return nullptr;
    uint64_t checksumValue = getLe64(check, kCheckChecksum);
    // Zero is not accepted as a checksum; a binary that happened to hash to zero would be rebuilt
    // each time.
    if (checksumValue == 0)
        return nullptr;
    BuildDigest builtFrom;
    builtFrom.m_low = getLe64(check, kCheckInputDigest);
    builtFrom.m_high = getLe64(check, kCheckInputDigest + 8);
    if (builtFrom != inputs)
    {
        detail::logVerboseDebug("Cached binary built from other sources %s\n", binaryFileName);
        return nullptr;
    }
    std::vector<char> binary;
    if (!readOwnedFile(binaryFileName, binary, kMaxBinarySize) || binary.empty())
        return nullptr;
    uint32_t hash = oneAtATimeHash(binary.data(), binary.size());
    // The 32-bit hash is widened for the comparison, so a stored word with anything in its upper
    // half fails too.
    if (hash != checksumValue)
    {
        Orvell::consolePrintf("cmx::checksum doesn't match %x : %x\n", hash, unsigned(checksumValue));
        return nullptr;
    }
    // The driver trusts what it is handed: only bytes exactly as they were stored reach it.
    BuildDigest stored;
    stored.m_low = getLe64(check, kCheckBinaryDigest);
    stored.m_high = getLe64(check, kCheckBinaryDigest + 8);
    if (digestBytes(binary.data(), binary.size()) != stored)
    {
        Orvell::consolePrintf("cmx::digest doesn't match %s\n", binaryFileName);
        return nullptr;
    }
    const cl::Api& api = cl::api();
    size_t length = binary.size();
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(binary.data());
    cl_int binaryStatus = CL_SUCCESS;
    cl_int status = CL_SUCCESS;
    cl_device_id id = cl->getDeviceId();
    cl_program program = api.clCreateProgramWithBinary(cl->m_context, 1, &id, &length, &bytes, &binaryStatus, &status);
    // The driver reports on the call and on the device's binary separately; the two are folded
    // into one status so that either leads to the fallback below.
    if (status == CL_SUCCESS && binaryStatus != CL_SUCCESS)
        status = binaryStatus;
    // OpenCL requires a build step even for a program made from a binary, before kernels can be
    // created from it.
    if (status == CL_SUCCESS)
        status = api.clBuildProgram(program, 1, &id, options, nullptr, nullptr);
    if (status != CL_SUCCESS)
    {
        // The driver refused the cached binary: build from source instead.
        detail::logError("CL Kernel Load Failure: %d\n", int(status));
        detail::logError("%s\n", binaryFileName);
        if (program)
            api.clReleaseProgram(program);
        return nullptr;
    }
    return program;
}

// The cache directory must exist already. False means the pair is not complete, which the loader
// detects by itself.
bool storeBinaryFiles(const char* binaryFileName, const void* binary, size_t size, const BuildDigest& inputs)
{
    char checkName[BINARY_NAME_SIZE];
    if (!binaryFileName || !checksumFileName(binaryFileName, checkName))
        return false;
    // The binary goes first and its check file last. If the process stops in between, an older
    // check file does not match the new bytes and the loader turns the pair down.
    if (!replaceWholeFile(binaryFileName, binary, size))
        return false;
    detail::logVerboseDebug("Cached file created %s\n", binaryFileName);
    unsigned char check[CHECK_FILE_SIZE];
    putLe64(check + kCheckChecksum, oneAtATimeHash(static_cast<const char*>(binary), size));
    BuildDigest digest = digestBytes(binary, size);
    putLe64(check + kCheckBinaryDigest, digest.m_low);
    putLe64(check + kCheckBinaryDigest + 8, digest.m_high);
    putLe64(check + kCheckInputDigest, inputs.m_low);
    putLe64(check + kCheckInputDigest + 8, inputs.m_high);
    return replaceWholeFile(checkName, check, sizeof(check));
}

void storeProgramBinary(Device* device, cl_program program, const char* binaryFileName, const BuildDigest& inputs)
{
    asClDevice(device);
    const cl::Api& api = cl::api();
    // Both queries return one entry per device of the program; room is given for a single one.
    size_t size = 0;
    cl_int status = api.clGetProgramInfo(program, CL_PROGRAM_BINARY_SIZES, sizeof(size), &size, nullptr);
    OV_ASSERT(status == CL_SUCCESS, 13);
    std::vector<unsigned char> binary(size);
    unsigned char* target = binary.data();
    // This query takes an array of destination pointers, so the size passed is that of the
    // pointer, not of the binary.
    status = api.clGetProgramInfo(program, CL_PROGRAM_BINARIES, sizeof(target), &target, nullptr);
    OV_ASSERT(status == CL_SUCCESS, 13);
    // The result is ignored on purpose of control flow: the program is usable even if it could not
    // be cached, and the next run builds it again.
    storeBinaryFiles(binaryFileName, binary.data(), binary.size(), inputs);
}

// Returns a built program owned by the caller; failures are raised, so callers need no null test.
// The build callback is told of the end before an error is raised.
cl_program buildProgramFromStrings(Device* device, const char* const* sources, int count, const char* options)
{
    Device* deviceData = device;
    OV_ASSERT(deviceData->m_type == TYPE_CL, 13);
    DeviceCL* cl = static_cast<DeviceCL*>(device);
    int nSrc = count;
    checkSourceList(sources, count);
    size_t lengths[128];
    for (int i = 0; i < nSrc; i++)
        lengths[i] = strlen(sources[i]);
    callBuildCallback(device, true);
    const cl::Api& api = cl::api();
    cl_int status = CL_SUCCESS;
    cl_program program = api.clCreateProgramWithSource(cl->m_context, cl_uint(nSrc), const_cast<const char**>(sources),
                                                       lengths, &status);
    // Must come before the assertion, which would otherwise leave the callback without its closing
    // call.
    if (status != CL_SUCCESS)
        callBuildCallback(device, false);
    OV_ASSERT(status == CL_SUCCESS, 13);
    detail::logVerboseDebug("Build program (from string) \n\t with options: %s\n", options ? options : "");
    cl_device_id id = cl->getDeviceId();
    status = api.clBuildProgram(program, 1, &id, options, nullptr, nullptr);
    callBuildCallback(device, false);
    if (status != CL_SUCCESS)
        reportBuildFailure(device, program, status);
    return program;
}

// Takes one text and calls no build callback. With `build` false the program is created but not
// compiled, and the caller has to build it before making kernels.
cl_program buildProgramFromSource(Device* device, const char* source, const char* options, bool build)
{
    Device* deviceData = device;
    OV_ASSERT(deviceData->m_type == TYPE_CL, 13);
    OV_ASSERT(source != 0, 4);
    DeviceCL* cl = static_cast<DeviceCL*>(device);
    const cl::Api& api = cl::api();
    cl_int status = CL_SUCCESS;
    size_t length = strlen(source);
    cl_program program = api.clCreateProgramWithSource(cl->m_context, 1, &source, &length, &status);
    OV_ASSERT(status == CL_SUCCESS, 13);
    if (build)
    {
        detail::logVerboseDebug("Build program (from file) \n\t with options: %s\n", options ? options : "");
        cl_device_id id = cl->getDeviceId();
        status = api.clBuildProgram(program, 1, &id, options, nullptr, nullptr);
        if (status != CL_SUCCESS)
            reportBuildFailure(device, program, status);
    }
    return program;
}

// Takes over `program` and releases it, then raises code 5; control does not come back, so callers
// must not rely on code after the call.
void reportBuildFailure(Device* device, cl_program program, cl_int buildStatus)
{
    DeviceCL* cl = asClDevice(device);
    const cl::Api& api = cl::api();
    cl_device_id id = cl->getDeviceId();
    size_t size = 0;
    cl_int status = api.clGetProgramBuildInfo(program, id, CL_PROGRAM_BUILD_LOG, 0, nullptr, &size);
    // The first query gives the log's size and the second its text. The extra byte guarantees a
    // terminator, so even an empty or unreadable log prints as a string.
    std::vector<char> log(size + 1, 0);
    if (status == CL_SUCCESS)
        status = api.clGetProgramBuildInfo(program, id, CL_PROGRAM_BUILD_LOG, size, log.data(), nullptr);
    log[size] = 0;
    detail::logError("CL Kernel Load Failure: %d\n", int(buildStatus));
    detail::logError("%s\n", log.data());
    Orvell::consolePrintf("%s\n", log.data());
    if (program)
        api.clReleaseProgram(program);
    // A log that could not be fetched raises code 13 and takes precedence over code 5 for the
    // failed build.
    OV_ASSERT(status == CL_SUCCESS, 13);
    OV_ASSERT(0, 5);
    __builtin_unreachable();
}

// `out` changes only on success; a read error part way leaves the caller's text as it was.
bool readTextFile(std::string& out, const char* path)
{
    FILE* file = fopen(path, "rb");
    if (!file)
        return false;
    std::string text;
    char chunk[65536];
    size_t n;
    while ((n = fread(chunk, 1, sizeof(chunk), file)) > 0)
        text.append(chunk, n);
    // fread returns 0 both at the end of the file and on an error, so ferror has to tell them
    // apart.
    bool ok = !ferror(file);
    fclose(file);
    if (ok)
        out.swap(text);
    return ok;
}

// Returns false only when the program text cannot be read; build errors are raised. `*programOut`
// must be null on entry, because a non-null value is taken as a finished program and skips the
// build.
bool buildProgramFromFile(Device* device, const char* programPath, const char* options, bool addExtension,
                          bool useCache, const char* const* dependencyPaths, int dependencyCount,
                          cl_program* programOut)
{
    OV_ASSERT(programPath != 0, 4);
    OV_ASSERT(programOut != 0, 4);
    if (!options)
        options = "-I ../../";
    std::string fileNameWithExtension = addExtension ? std::string(programPath) + ".cl" : std::string(programPath);
    // buildProgramFromStrings reports its own start and end within this pair, so a successful
    // build from text calls back with true, true, false, false. The callback must accept such
    // nesting.
    callBuildCallback(device, true);
    // The text is read first: a cached binary is used only for the text it was built from.
    std::string kernelFile;
    if (!readTextFile(kernelFile, fileNameWithExtension.c_str()))
    {
        detail::logVerboseDebug("Kernel not found %s\n", fileNameWithExtension.c_str());
        fflush(stdout);
        callBuildCallback(device, false);
        return false;
    }
    char binaryFileName[BINARY_NAME_SIZE];
    bool cacheUsable = getBinaryFileName(device, programPath, options, binaryFileName);
    bool upToDate = cacheUsable && isBinaryUpToDate(binaryFileName, fileNameWithExtension.c_str());
    // One dependency newer than the binary is enough to end the loop and force a rebuild.
    for (int i = 0; upToDate && dependencyPaths && i < dependencyCount; i++)
        upToDate = isBinaryUpToDate(binaryFileName, dependencyPaths[i]);
    // If the directory cannot be used, both loading and storing are dropped, and the digest below
    // is not needed.
    cacheUsable = cacheUsable && prepareCacheDirectory();
    BuildDigest inputs;
    if (cacheUsable)
    {
        // The program text and then each dependency (its path and its text, when readable).
        std::vector<std::string> texts(1, kernelFile);
        for (int i = 0; dependencyPaths && i < dependencyCount; i++)
        {
            // An unreadable dependency stays empty but keeps its place in the list, so the digest
            // changes once the file can be read.
            std::string dependency;
            if (dependencyPaths[i] && readTextFile(dependency, dependencyPaths[i]))
                dependency.insert(0, std::string(dependencyPaths[i]) + '\n');
            texts.push_back(dependency);
        }
        std::vector<const char*> pointers;
        // Pointers are collected after the list is complete, because growing the vector could move
        // the strings and leave earlier pointers dangling.
        for (const std::string& text : texts)
            pointers.push_back(text.c_str());
        // checkSourceList allows at most 127 texts: the program and 126 dependencies. Dependencies
        // beyond that still take part in the time test above.
        const int count = int(pointers.size() < 127 ? pointers.size() : 127);
        inputs = digestBuildInputs(pointers.data(), count, options);
    }
    if (cacheUsable && useCache && upToDate)
        *programOut = loadProgramBinary(device, binaryFileName, options, inputs);
    if (!*programOut)
    {
        // Only the program text goes to the compiler; dependency texts serve the digest, and the
        // compiler finds includes through the options.
        const char* text = kernelFile.c_str();
        *programOut = buildProgramFromStrings(device, &text, 1, options);
        // Stored even when `useCache` is false: that flag stops loading, so it forces a rebuild
        // that refreshes the cache.
        if (cacheUsable)
            storeProgramBinary(device, *programOut, binaryFileName, inputs);
    }
    callBuildCallback(device, false);
    return true;
}

// Kernels already created keep their own reference to the program in OpenCL, so they outlive this
// release.
KernelBuilder::~KernelBuilder()
{
    if (m_program)
        cl::api().clReleaseProgram(m_program);
}

bool KernelBuilder::setFromFile(Device* device, const char* programPath, const char* options, bool addExtension,
                                bool useCache, const char* const* dependencyPaths, int dependencyCount)
{
    m_device = device;
    return buildProgramFromFile(device, programPath, options, addExtension, useCache, dependencyPaths,
                                dependencyCount, &m_program);
}

// A null `programPath` turns caching off altogether. Otherwise the path serves to name the binary,
// and the texts themselves come from `sources`.
void KernelBuilder::setFromStringLists(Device* device, const char* const* sources, int count, const char* options,
                                       const char* programPath, bool useCache)
{
    m_device = device;
    char binaryFileName[BINARY_NAME_SIZE] = {};
    bool upToDate = false;
    bool cacheUsable = false;
    BuildDigest inputs;
    if (programPath)
    {
        inputs = digestBuildInputs(sources, count, options);
        cacheUsable = getBinaryFileName(device, programPath, options, binaryFileName);
        // The texts come with the call, and their digest decides whether a cached binary is
        // theirs: no program file beside the path is looked for (there is none to find).
        upToDate = cacheUsable && isBinaryUpToDate(binaryFileName, nullptr);
        cacheUsable = cacheUsable && prepareCacheDirectory();
    }
    if (cacheUsable && useCache && upToDate)
        m_program = loadProgramBinary(device, binaryFileName, options, inputs);
    if (!m_program)
    {
        m_program = buildProgramFromStrings(device, sources, count, options);
        // `cacheUsable` is true only for a non-null path, so the character test cannot dereference
        // null. A binary for an empty path is not stored.
        if (cacheUsable && programPath[0] != 0)
            storeProgramBinary(device, m_program, binaryFileName, inputs);
    }
}

// One of the two setFrom methods must have produced a program first, or code 13 is raised. The new
// handle is left in `kernel`, and this builder does not release it.
void KernelBuilder::createKernel(const char* kernelName, Kernel* kernel)
{
    OV_ASSERT(m_program != 0, 13);
    cl_int status = CL_SUCCESS;
    kernel->m_kernel = cl::api().clCreateKernel(m_program, kernelName, &status);
    OV_ASSERT(status == CL_SUCCESS, 13);
    m_error = status != CL_SUCCESS;
    kernel->m_type = TYPE_CL;
}

} // namespace cmx
