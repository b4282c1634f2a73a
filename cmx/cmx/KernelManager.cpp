/*
 * Builds OpenCL kernels on request and keeps them in a table, so that a repeated request can get
 * the same record. Requests and queries form the same text key from context, program path, kernel
 * name and options; in getKernel a miss leads to a build from given sources or from the program's
 * file. The table owns its records. One mutex guards it but is not held during a build, so two
 * threads may build the same key, and the first to insert wins.
 */
#include <cmx/KernelManager.h>

#include <cmx/Common.h>
#include <cmx/Device.h>
#include <cmx/cl/DeviceCL.h>
#include <cmx/cl/KernelBuilder.h>

#include <cstdio>
#include <cstring>
#include <memory>

namespace cmx
{
namespace
{
// Stands for an absent program path in keys.
const char* const kNoProgramPath = "(null)";
const char* const kDefaultOptions = " -I ../../";
const char* const kNvidiaOptions = " -cl-nv-opt-level=2";
} // namespace

void releaseKernel(Kernel* kernel)
{
    if (kernel && kernel->m_kernel)
    {
        cl::api().clReleaseKernel(kernel->m_kernel);
        // Cleared so that a second call on the same record does not release the handle again.
        kernel->m_kernel = nullptr;
    }
}

KernelManager::~KernelManager()
{
    clear();
}

void KernelManager::clear()
{
    std::lock_guard<std::mutex> guard(m_lock);
    for (auto it = m_table.begin(); it != m_table.end();)
    {
        Kernel* kernel = it->second;
        OV_ASSERT(kernel->m_type == TYPE_CL, 5);
        releaseKernel(kernel);
        delete kernel;
        it = m_table.erase(it);
    }
}

size_t KernelManager::getNumKernels()
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_table.size();
}

bool KernelManager::isKernelBuilt(Device* device, const char* programPath, const char* kernelName,
                                  const char* options)
{
    const std::string key = makeKey(device, programPath, kernelName, options);
    std::lock_guard<std::mutex> guard(m_lock);
    return m_table.count(key) != 0;
}

// Gives one name per record, so a kernel built with two sets of options appears twice.
std::vector<std::string> KernelManager::getKernelNames()
{
    std::vector<std::string> names;
    std::lock_guard<std::mutex> guard(m_lock);
    for (const auto& entry : m_table)
        names.push_back(entry.second->m_name != nullptr ? entry.second->m_name : "");
    return names;
}

// Options enter the key as a hexadecimal hash of the caller's text, before makeBuildOptions adds
// anything. Null options add no hash, so they and an explicit copy of the default text get
// separate entries. With context 0, path "a/b", kernel "k" and null options the key is "0a/b.clk".
std::string KernelManager::makeKey(Device* device, const char* programPath, const char* kernelName,
                                   const char* options)
{
    char fullFineName[KERNEL_KEY_SIZE];
    int n = snprintf(fullFineName, sizeof(fullFineName), "%s.cl", programPath ? programPath : kNoProgramPath);
    OV_ASSERT(n >= 0 && n < KERNEL_KEY_SIZE, "program path too long", 4);
    int context = int(intptr_t(device->getContext()));
    const char* name = kernelName ? kernelName : "";
    char mapName[KERNEL_KEY_SIZE];
    if (options)
        n = snprintf(mapName, sizeof(mapName), "%d%s%s%x", context, fullFineName, name,
                     oneAtATimeHash(options, strlen(options)));
    else
        n = snprintf(mapName, sizeof(mapName), "%d%s%s", context, fullFineName, name);
    OV_ASSERT(n >= 0 && n < KERNEL_KEY_SIZE, "kernel key too long", 4);
    return mapName;
}

std::string KernelManager::makeBuildOptions(Device* device, const char* options)
{
    std::string result = options ? options : kDefaultOptions;
    if (device->getType() == TYPE_CL && static_cast<DeviceCL*>(device)->getVendor() == VENDOR_NVIDIA)
        result += kNvidiaOptions;
    OV_ASSERT(result.size() < size_t(KERNEL_OPTIONS_SIZE), "build options too long", 4);
    return result;
}

Kernel* KernelManager::getKernel(Device* device, const char* programPath, const char* kernelName,
                                 const char* options, const char* const* sources, int sourceCount,
                                 const char* const* dependencyPaths, int dependencyCount, bool useCache)
{
    OV_ASSERT(device->m_type == TYPE_CL, 4);
    OV_ASSERT(kernelName != 0, 4);
    const std::string key = makeKey(device, programPath, kernelName, options);
    {
        std::lock_guard<std::mutex> guard(m_lock);
        auto it = m_table.find(key);
        if (it != m_table.end())
        {
            if (useCache)
                return it->second;
            // Without the cache the old record is destroyed before the rebuild, so pointers
            // obtained earlier for this key must no longer be used. If the rebuild then fails, the
            // key has no entry.
            releaseKernel(it->second);
            delete it->second;
            m_table.erase(it);
        }
    }

    // Build outside the lock, so that requests for other kernels are not held up.
    std::unique_ptr<Kernel> record(new Kernel());
    const std::string optionWithFlags = makeBuildOptions(device, options);
    OV_ASSERT(device->m_type == TYPE_CL, 5);
    {
        KernelBuilder builder;
        // Given sources take precedence over the program's file. When the file cannot be set up,
        // null is returned, the unique_ptr frees the record and the table stays without it.
        if (sources)
            builder.setFromStringLists(device, sources, sourceCount, optionWithFlags.c_str(), programPath, useCache);
        else if (!builder.setFromFile(device, programPath, optionWithFlags.c_str(), true, useCache, dependencyPaths,
                                      dependencyCount))
            return nullptr;
        builder.createKernel(kernelName, record.get());
        // Just the pointer is stored, and getKernelNames reads it later, so kernelName must
        // outlive the record.
        record->m_name = kernelName;
    }

    std::lock_guard<std::mutex> guard(m_lock);
    // emplace leaves an existing entry untouched and reports it through inserted.second, so a
    // kernel another thread already received is not replaced under it.
    auto inserted = m_table.emplace(key, record.get());
    if (!inserted.second)
    {
        // Another thread built the same key meanwhile: keep its kernel.
        releaseKernel(record.get());
        return inserted.first->second;
    }
    // The table holds the pointer from here on; without release the unique_ptr would delete the
    // record on return.
    return record.release();
}

// Answers without building: true when the table has the kernel or when a binary for these options
// is current. The binary check uses the completed options, as a build would, while the key uses
// the caller's.
bool KernelManager::isKernelAvailable(Device* device, const char* programPath, const char* kernelName,
                                      const char* options)
{
    OV_ASSERT(device->m_type == TYPE_CL, 4);
    const std::string key = makeKey(device, programPath, kernelName, options);
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_table.count(key))
            return true;
    }
    const std::string optionWithFlags = makeBuildOptions(device, options);
    OV_ASSERT(device->m_type == TYPE_CL, 5);
    return hasCurrentBinary(device, programPath, optionWithFlags);
}

bool KernelManager::hasCurrentBinary(Device* device, const char* programPath, const std::string& buildOptions)
{
    // Without a path there is no source file to compare with, so such kernels count as available
    // only while they are in the table.
    if (!programPath)
        return false;
    char binaryFileName[BINARY_NAME_SIZE];
    if (!getBinaryFileName(device, programPath, buildOptions.c_str(), binaryFileName))
        return false;
    // The path is given without its extension, so "a/b" is checked against "a/b.cl", the same
    // ending makeKey appends.
    std::string source = std::string(programPath) + ".cl";
    return isBinaryUpToDate(binaryFileName, source.c_str());
}

} // namespace cmx
