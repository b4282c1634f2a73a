#pragma once
// The kernels already built for one OpenCL device, keyed by context, program,
// kernel name and options hash. Requests that miss build the program through
// the binary cache and store the kernel.

#include <cmx/Kernel.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace cmx
{

struct Device;

// Capacities of the key and option texts (terminator included).
constexpr int KERNEL_KEY_SIZE = 2048;
constexpr int KERNEL_OPTIONS_SIZE = 2048;

class KernelManager
{
public:
    KernelManager() = default;
    ~KernelManager();
    KernelManager(const KernelManager&) = delete;
    KernelManager& operator=(const KernelManager&) = delete;

    Kernel* getKernel(Device* device, const char* programPath, const char* kernelName, const char* options,
                      const char* const* sources, int sourceCount, const char* const* dependencyPaths,
                      int dependencyCount, bool useCache);
    bool isKernelAvailable(Device* device, const char* programPath, const char* kernelName, const char* options);
    // Releases every stored kernel; the table stays usable.
    void clear();

    size_t getNumKernels();
    // Whether this table holds the kernel (built or loaded on this device; the binary cache is
    // not looked at).
    bool isKernelBuilt(Device* device, const char* programPath, const char* kernelName, const char* options);
    // The function names of the kernels the table holds, one per entry.
    std::vector<std::string> getKernelNames();

    // The table key of a request ("%d%s%s%x", or "%d%s%s" without options).
    static std::string makeKey(Device* device, const char* programPath, const char* kernelName,
                               const char* options);
    // The options a request builds with: the requester's (or the default include
    // option), plus the vendor option of NVIDIA devices.
    static std::string makeBuildOptions(Device* device, const char* options);

private:
    bool hasCurrentBinary(Device* device, const char* programPath, const std::string& buildOptions);

    std::mutex m_lock; // guards m_table; builds run outside it
    std::map<std::string, Kernel*> m_table;
};

} // namespace cmx
