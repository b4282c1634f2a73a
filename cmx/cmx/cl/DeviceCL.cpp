/*
 * Chooses an OpenCL device and owns the context, command queue and kernel manager made for it.
 * Every call goes through the cl::api() table, so loadOpenCL must have succeeded first. initialize
 * lines up the devices of the accepted platforms in one list, takes one by index and caches its
 * limits and names. Counting and choosing share getPlatforms and deviceQueryFor, so an index means
 * the same in both. Sync objects carry an event slot, which prepareSyncEvent empties before reuse
 * and which waitForSync and isSyncComplete empty once the work is done.
 */
#include <cmx/cl/DeviceCL.h>

#include <cmx/Common.h>
#include <cmx/KernelManager.h>
#include <cmx/cl/GlInterop.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace cmx
{
namespace
{
const int kMaxPlatforms = 16;
const int kMaxDevices = 32;

// Asks only for the number of devices. OpenCL reports a platform without GPUs as an error
// (CL_DEVICE_NOT_FOUND), so a failed query simply means none here.
bool anyGpuDevice(const cl_platform_id* platforms, int count)
{
    const cl::Api& cl = cl::api();
    for (int i = 0; i < count; i++)
    {
        cl_uint n = 0;
        if (cl.clGetDeviceIDs(platforms[i], CL_DEVICE_TYPE_GPU, 0, nullptr, &n) == CL_SUCCESS && n > 0)
            return true;
    }
    return false;
}

// The device type to look for, and whether the vendor mask applies, for a request.
struct DeviceQuery
{
    cl_device_type type;
    bool applyVendorMask;
    // True when a CPU device is used in answer to a GPU request.
    bool standIn;
};

DeviceQuery deviceQueryFor(int useCpu, const cl_platform_id* platforms, int count)
{
    if (useCpu)
        return {CL_DEVICE_TYPE_CPU, true, false};
    const char* mode = getenv(kCpuAsGpuVariable);
    bool standIn = false;
    if (mode && strcmp(mode, "1") == 0)
        standIn = true;
    else if (mode && strcmp(mode, "0") == 0)
        standIn = false;
    else
        standIn = !anyGpuDevice(platforms, count);
    // The vendor mask is dropped here: it was given for a GPU request and could rule out the
    // platform that offers the CPU.
    if (standIn)
        return {CL_DEVICE_TYPE_CPU, false, true};
    return {CL_DEVICE_TYPE_GPU, true, false};
}

// The buffer is emptied first and terminated last, so vendor is a valid string even if the answer
// fills it.
void queryPlatformVendor(cl_platform_id platform, char* vendor, size_t size)
{
    vendor[0] = 0;
    cl_int status = cl::api().clGetPlatformInfo(platform, CL_PLATFORM_VENDOR, size - 1, vendor, nullptr);
    OV_ASSERT(status == CL_SUCCESS, 13);
    vendor[size - 1] = 0;
}
} // namespace

bool cpuStandsInForGpu()
{
    cl_platform_id platforms[kMaxPlatforms];
    int n = getPlatforms(platforms, kMaxPlatforms);
    return deviceQueryFor(0, platforms, n).standIn;
}

// The match is exact, including case and punctuation. The codes are also used as bits of a vendor
// mask, as in getNumDevicesCL.
int getVendorCode(const char* vendorText)
{
    if (!vendorText)
        return VENDOR_OTHER;
    if (strcmp(vendorText, "NVIDIA Corporation") == 0)
        return VENDOR_NVIDIA;
    if (strcmp(vendorText, "Quorvane, Inc.") == 0)
        return VENDOR_QUORVANE;
    if (strcmp(vendorText, "Intel(R) Corporation") == 0)
        return VENDOR_INTEL;
    if (strcmp(vendorText, "Apple") == 0)
        return VENDOR_APPLE;
    return VENDOR_OTHER;
}

// Fills platforms and returns their number. The count must stay below capacity, so 16 slots take
// at most 15 platforms.
int getPlatforms(cl_platform_id* platforms, int capacity)
{
    const cl::Api& cl = cl::api();
    cl_uint nPlatforms = 0;
    cl_int status = cl.clGetPlatformIDs(0, nullptr, &nPlatforms);
    detail::logConsoleDebug("CL %d platforms\n", int(nPlatforms));
    OV_ASSERT(status == CL_SUCCESS, 13);
    cl_uint maxPlatforms = cl_uint(capacity);
    OV_ASSERT(nPlatforms < maxPlatforms, 4);
    if (nPlatforms == 0)
        return 0;
    status = cl.clGetPlatformIDs(nPlatforms, platforms, nullptr);
    OV_ASSERT(status == CL_SUCCESS, 13);
    for (cl_uint i = 0; i < nPlatforms; i++)
    {
        char vendor[512];
        queryPlatformVendor(platforms[i], vendor, sizeof(vendor));
        // The first Quorvane platform is swapped to the front, so its devices get the lowest
        // indices: A, B, Q becomes Q, B, A. The others are not kept in the runtime's order.
        if (getVendorCode(vendor) == VENDOR_QUORVANE)
        {
            cl_platform_id first = platforms[0];
            platforms[0] = platforms[i];
            platforms[i] = first;
            break;
        }
    }
    return int(nPlatforms);
}

// Counts the devices that initialize can index for the same CPU flag and vendor mask. The platform
// filters must stay equivalent in both, or an index would point to a different device.
int getNumDevicesCL(int useCpu, int vendorMask)
{
    cl_platform_id platforms[kMaxPlatforms];
    int nPlatforms = getPlatforms(platforms, kMaxPlatforms);
    DeviceQuery query = deviceQueryFor(useCpu, platforms, nPlatforms);
    bool makerSeen = false;
    int total = 0;
    for (int i = 0; i < nPlatforms; i++)
    {
        char vendor[512];
        queryPlatformVendor(platforms[i], vendor, sizeof(vendor));
        int code = getVendorCode(vendor);
        if (query.applyVendorMask && (code & vendorMask) == 0)
            continue;
        if (code == VENDOR_QUORVANE)
        {
            // Only the first accepted Quorvane platform counts; a further one is reported and
            // skipped.
            if (makerSeen)
            {
                detail::logError("WARNING : the system has more than 1 Quorvane platform installed\n");
                continue;
            }
            makerSeen = true;
        }
        cl_uint n = 0;
        if (cl::api().clGetDeviceIDs(platforms[i], query.type, 0, nullptr, &n) != CL_SUCCESS)
            n = 0;
        total += int(n);
    }
    return total;
}

// Edits the text in place. For two blanks before "GPU" it moves 4 bytes, the terminator included;
// memmove is needed because source and target overlap.
void removeLeadingBlanks(char* text)
{
    int blanks = 0;
    while (blanks < 128 && text[blanks] == ' ')
        blanks++;
    if (blanks > 0)
        memmove(text, text + blanks, strlen(text + blanks) + 1);
}

namespace
{
// Text queries of a device into a 128-character buffer (terminator included).

// An answer a device may lack: empty when refused, leading blanks removed.
void queryOptionalText(cl_device_id deviceId, cl_device_info what, char* out)
{
    out[0] = 0;
    if (cl::api().clGetDeviceInfo(deviceId, what, 127, out, nullptr) != CL_SUCCESS)
    {
        // A refused query may have left something in the buffer, so it is emptied again.
        out[0] = 0;
        return;
    }
    out[127] = 0;
    removeLeadingBlanks(out);
}

// An answer every device gives: a refused query fails with code 13.
void queryRequiredText(cl_device_id deviceId, cl_device_info what, char* out)
{
    out[0] = 0;
    cl_int status = cl::api().clGetDeviceInfo(deviceId, what, 127, out, nullptr);
    out[127] = 0;
    OV_ASSERT(status == CL_SUCCESS, 13);
}
} // namespace

DeviceCL::DeviceCL() : Device(TYPE_CL)
{
    // The positions are the indices that isExtensionSupported takes, so reordering the names
    // changes what its callers ask for.
    m_extensionNames[0] = "cl_khr_fp16";
    m_extensionNames[1] = "cl_khr_fp64";
    m_extensionNames[2] = "cl_quorvane_media_ops";
    m_extensionNames[3] = "cl_quorvane_media_ops2";
}

DeviceCL::~DeviceCL() = default;

// Tells whether initialize found a device: it returns without an error when there is none, and the
// context then stays null.
bool DeviceCL::hasContext() const
{
    return m_context != nullptr;
}

void* DeviceCL::getContext() const
{
    return m_context;
}

// A null config means the default settings. The steps depend on each other: platforms, device
// list, chosen device, context, queue, and then the cached properties.
void DeviceCL::initialize(const DeviceConfig* config)
{
    DeviceConfig defaults;
    if (!config)
        config = &defaults;
    const cl::Api& cl = cl::api();
    detail::logConsoleDebug("> CL Initialization\n");

    cl_platform_id platforms[kMaxPlatforms];
    int nPlatforms = getPlatforms(platforms, kMaxPlatforms);
    DeviceQuery query = deviceQueryFor(config->m_useCpu, platforms, nPlatforms);
    // A CPU device standing in for a GPU is used as that GPU would be: only an explicit CPU
    // request makes a CPU device, so the device kernels (sorts, scans) run on the stand-in too.
    m_isCpuDevice = config->m_useCpu ? 1 : 0;

    cl_uint counts[kMaxPlatforms] = {};
    bool makerSeen = false;
    for (int i = 0; i < nPlatforms; i++)
    {
        char vendor[512];
        queryPlatformVendor(platforms[i], vendor, sizeof(vendor));
        cl_uint n = 0;
        if (cl.clGetDeviceIDs(platforms[i], query.type, 0, nullptr, &n) != CL_SUCCESS)
            n = 0;
        int code = getVendorCode(vendor);
        if (query.applyVendorMask && (code & config->m_vendorMask) == 0)
            n = 0;
        if (code == VENDOR_QUORVANE)
        {
            // A second Quorvane platform gets a count of zero, as in getNumDevicesCL, so both
            // number the devices alike.
            if (makerSeen)
                n = 0;
            makerSeen = true;
        }
        counts[i] = n;
        detail::logConsoleDebug("CL: %d device (%s)\n", int(n), vendor);
    }

    // Parallel arrays: entry i of the second is the platform that device i came from, which the
    // shared context needs later. Devices beyond the first 32 are left out.
    cl_device_id devices[kMaxDevices];
    cl_platform_id devicePlatforms[kMaxDevices];
    int nDevices = 0;
    for (int i = 0; i < nPlatforms && nDevices < kMaxDevices; i++)
    {
        if (counts[i] == 0)
            continue;
        std::vector<cl_device_id> ids(counts[i]);
        if (cl.clGetDeviceIDs(platforms[i], query.type, counts[i], ids.data(), nullptr) != CL_SUCCESS)
            continue;
        for (cl_uint j = 0; j < counts[i] && nDevices < kMaxDevices; j++)
        {
            devices[nDevices] = ids[j];
            devicePlatforms[nDevices] = platforms[i];
            nDevices++;
        }
    }
    if (nDevices == 0)
        return;

    m_context = nullptr;
    int index = config->m_deviceIndex;
    // An index out of range is clamped, not refused: with 3 devices, 7 picks device 2 and -1 picks
    // device 0.
    if (index > nDevices - 1)
        index = nDevices - 1;
    if (index < 0)
        index = 0;
    m_deviceId = devices[index];
    m_platformId = devicePlatforms[index];

    cl_int status = CL_SUCCESS;
    if (config->m_glContextProperties)
    {
        cl_context_properties props[32];
        int n = 0;
        // The properties are key and value pairs ended by a zero key. At most 14 pairs are copied,
        // so n ends at 28 or less and the platform pair and the closing zero still fit in the 32
        // entries.
        for (const intptr_t* p = config->m_glContextProperties; p[0] != 0 && n + 2 < 30; p += 2)
        {
            props[n++] = p[0];
            props[n++] = p[1];
        }
        props[n++] = CL_CONTEXT_PLATFORM;
        props[n++] = cl_context_properties(m_platformId);
        props[n] = 0;
        cl_device_id glDevice = gl::glInterop().currentDeviceForContext(m_platformId, props);
        // A shared context is tried only if the GL context runs on the very device chosen above;
        // otherwise the plain context below is made.
        if (glDevice == m_deviceId)
        {
            m_context = cl.clCreateContext(props, 1, &m_deviceId, nullptr, nullptr, &status);
            if (m_context)
                m_glShared = true;
        }
    }
    // Also the fallback when the shared context could not be made. It overwrites status, so the
    // earlier failure does not reach the assertion.
    if (!m_context)
        m_context = cl.clCreateContext(nullptr, 1, &m_deviceId, nullptr, nullptr, &status);
    OV_ASSERT(status == CL_SUCCESS, 13);

    char name[512] = {};
    status = cl.clGetDeviceInfo(m_deviceId, CL_DEVICE_NAME, sizeof(name) - 1, name, nullptr);
    OV_ASSERT(status == CL_SUCCESS, 13);
    detail::logConsoleDebug("[%s]\n", name);

    // Profiling must be enabled on the queue, or getExecutionTime could not read the start and end
    // times of its events.
    m_commandQueue = cl.clCreateCommandQueue(m_context, m_deviceId, CL_QUEUE_PROFILING_ENABLE, &status);
    // Running out of host memory is told apart from other queue failures by its own code, 16
    // instead of 13.
    if (status == CL_OUT_OF_HOST_MEMORY)
        OV_ASSERT(status == CL_SUCCESS, 16);
    OV_ASSERT(status == CL_SUCCESS, 13);
    DeviceCL* deviceData = this;
    OV_ASSERT(deviceData->m_commandQueue != 0, 13);

    m_kernelManager = new KernelManager();

    getDeviceName(m_deviceName);
    cl.clGetDeviceInfo(m_deviceId, CL_DRIVER_VERSION, sizeof(m_driverVersion) - 1, m_driverVersion, nullptr);

    cl_device_type deviceType = 0;
    cl.clGetDeviceInfo(m_deviceId, CL_DEVICE_TYPE, sizeof(deviceType), &deviceType, nullptr);
    // Taken from the device itself, not from the request: a CPU standing in for a GPU has
    // m_isCpuDevice 0 but m_runsOnHostCores true.
    m_runsOnHostCores = (deviceType & CL_DEVICE_TYPE_CPU) != 0;

    size_t sizes[3] = {};
    size_t groupSize = 0;
    cl_uint dims = 0;
    cl.clGetDeviceInfo(m_deviceId, CL_DEVICE_MAX_WORK_ITEM_SIZES, sizeof(sizes), sizes, nullptr);
    cl.clGetDeviceInfo(m_deviceId, CL_DEVICE_MAX_WORK_GROUP_SIZE, sizeof(groupSize), &groupSize, nullptr);
    cl.clGetDeviceInfo(m_deviceId, CL_DEVICE_MAX_WORK_ITEM_DIMENSIONS, sizeof(dims), &dims, nullptr);
    for (int i = 0; i < 3; i++)
        m_maxWorkItemSizes[i] = int(sizes[i]);
    // Capped at 2^30 before the conversion, so a huge size_t answer cannot overflow the int.
    m_maxGroupSize = int(std::min<size_t>(groupSize, size_t(1) << 30));
    detail::logConsoleDebug("CL_DEVICE_MAX_WORK_ITEM_SIZES  : %d, %d, %d\n", m_maxWorkItemSizes[0],
                            m_maxWorkItemSizes[1], m_maxWorkItemSizes[2]);
    detail::logConsoleDebug("CL_DEVICE_MAX_WORK_GROUP_SIZE  : %d\n", int(groupSize));
    detail::logConsoleDebug("CL_DEVICE_MAX_WORK_ITEM_DIMENSIONS : %d\n", int(dims));

    char vendor[128];
    // This is the vendor of the device, while the vendor mask above was tested against that of the
    // platform; the two can differ.
    getVendorName(vendor);
    m_vendor = getVendorCode(vendor);

    cl_ulong maxAlloc = 0;
    cl.clGetDeviceInfo(m_deviceId, CL_DEVICE_MAX_MEM_ALLOC_SIZE, sizeof(maxAlloc), &maxAlloc, nullptr);
    m_maxAllocSize = maxAlloc;
    m_totalMemory = queryGlobalMemSize();
    detail::logConsoleDebug("< CL Initialization\n");
}

void DeviceCL::release()
{
    // Memory use must be back to zero before the context goes, so buffers have to be released
    // ahead of the device.
    OV_ASSERT(m_memoryUsage == 0, 4);
    const cl::Api& cl = cl::api();
    // Releasing the queue only flushes it: the runtime would go on preparing (compiling) and running
    // the kernels still queued on threads of its own after the device is gone, and a process that
    // ends meanwhile takes the runtime's compiler away under them in its static destructors.
    if (m_commandQueue)
    {
        cl.clFinish(m_commandQueue);
        cl.clReleaseCommandQueue(m_commandQueue);
    }
    if (m_context)
        cl.clReleaseContext(m_context);
    if (m_kernelManager)
    {
        delete m_kernelManager;
        m_kernelManager = nullptr;
    }
}

// Blocks until the event completes, then releases it and empties the slot, so a second wait on the
// same object returns at once. A null object or an empty slot means there is nothing to wait for.
void DeviceCL::waitForSync(SyncObject* syncObj)
{
    if (!syncObj)
        return;
    OV_ASSERT(syncObj->m_device->getType() == TYPE_CL, 13);
    if (!syncObj->m_event || !*syncObj->m_event)
        return;
    cl_event event = cl_event(*syncObj->m_event);
    cl_int status = cl::api().clWaitForEvents(1, &event);
    OV_ASSERT(status == CL_SUCCESS, 13);
    status = cl::api().clReleaseEvent(event);
    OV_ASSERT(status == CL_SUCCESS, 13);
    *syncObj->m_event = nullptr;
}

// Waits for everything queued, but leaves the events in their sync objects, where getExecutionTime
// can still read them.
void DeviceCL::finish()
{
    if (m_commandQueue)
        cl::api().clFinish(m_commandQueue);
}

// Polls without blocking. Once it finds the work complete it releases the event, as waitForSync
// does, and later calls return true because the slot is empty.
bool DeviceCL::isSyncComplete(SyncObject* syncObj)
{
    if (!syncObj)
        return true;
    OV_ASSERT(syncObj->m_device->getType() == TYPE_CL, 13);
    if (!syncObj->m_event || !*syncObj->m_event)
        return true;
    cl_event event = cl_event(*syncObj->m_event);
    cl_int value = -1;
    cl_int er = cl::api().clGetEventInfo(event, CL_EVENT_COMMAND_EXECUTION_STATUS, sizeof(value), &value, nullptr);
    OV_ASSERT(er == CL_SUCCESS, 13);
    if (value != CL_COMPLETE)
        return false;
    er = cl::api().clReleaseEvent(event);
    OV_ASSERT(er == CL_SUCCESS, 13);
    *syncObj->m_event = nullptr;
    return true;
}

// Submits the queued commands to the device without waiting for them; finish is the call that
// waits.
void DeviceCL::flush()
{
    if (m_commandQueue)
        cl::api().clFlush(m_commandQueue);
}

void DeviceCL::enqueueMarker(SyncObject* syncObj)
{
    if (!syncObj)
        return;
    OV_ASSERT(syncObj->m_device->getType() == TYPE_CL && syncObj->m_event != nullptr, 4);
    cl_event* event = prepareSyncEvent(syncObj);
    OV_ASSERT(m_commandQueue != nullptr, 13);
    // With an empty wait list the marker completes only after all commands queued before it, so
    // waiting on syncObj covers the work enqueued up to this point.
    const cl_int status = cl::api().clEnqueueMarkerWithWaitList(m_commandQueue, 0, nullptr, event);
    OV_ASSERT(status == CL_SUCCESS, 13);
}

// Gives up the event without waiting for its work; null and empty objects are accepted.
void DeviceCL::releaseSync(SyncObject* syncObj)
{
    prepareSyncEvent(syncObj);
}

// out must hold 128 characters. At most 127 are requested, so the last one stays free for the
// terminator.
void DeviceCL::getDeviceName(char* out) const
{
    memset(out, 0, 128);
    cl_int status = cl::api().clGetDeviceInfo(m_deviceId, CL_DEVICE_NAME, 127, out, nullptr);
    out[127] = 0;
    removeLeadingBlanks(out);
    OV_ASSERT(status == CL_SUCCESS, 13);
}

void DeviceCL::getBoardName(char* out) const
{
    const cl_device_info boardNameQuery = 0x4038;
    // The optional query is used because a device may not know this code; out is then an empty
    // string.
    queryOptionalText(m_deviceId, boardNameQuery, out);
}

void DeviceCL::getVendorName(char* out) const
{
    queryRequiredText(m_deviceId, CL_DEVICE_VENDOR, out);
}

void DeviceCL::getDeviceVersion(char* out) const
{
    queryOptionalText(m_deviceId, CL_DEVICE_VERSION, out);
}

void DeviceCL::getDriverVersion(char* out) const
{
    queryRequiredText(m_deviceId, CL_DRIVER_VERSION, out);
}

// Answers false while there is no kernel manager, that is before a successful initialize and after
// release, whereas getKernel asserts that one exists.
bool DeviceCL::isKernelAvailable(const char* programPath, const char* kernelName, const char* options)
{
    if (!m_kernelManager)
        return false;
    return m_kernelManager->isKernelAvailable(this, programPath, kernelName, options);
}

Kernel* DeviceCL::getKernel(const char* programPath, const char* kernelName, const char* options,
                            const char* const* sources, int sourceCount, const char* const* dependencyPaths,
                            int dependencyCount, bool useCache)
{
    OV_ASSERT(m_kernelManager != 0, 13);
    return m_kernelManager->getKernel(this, programPath, kernelName, options, sources, sourceCount,
                                      dependencyPaths, dependencyCount, useCache);
}

uint64_t DeviceCL::queryGlobalMemSize() const
{
    cl_ulong size = 0;
    cl::api().clGetDeviceInfo(m_deviceId, CL_DEVICE_GLOBAL_MEM_SIZE, sizeof(size), &size, nullptr);
    return size;
}

uint64_t DeviceCL::getMaxAllocSize() const
{
    return m_maxAllocSize;
}

// The limit can only go down. createClMemory compares against it, so it also moves the request
// size that is served over a host block.
void DeviceCL::lowerMaxAllocSize(uint64_t bytes)
{
    if (bytes < m_maxAllocSize)
        m_maxAllocSize = bytes;
}

void DeviceCL::setQueuePriority(bool high)
{
    if (m_vendor != VENDOR_QUORVANE)
        return;
    // The engine maker's driver-thread query; raising the thread's priority is
    // not available on this platform, so only the query is made and reported.
    const cl_command_queue_info driverThreadQuery = 0x403E;
    uint64_t thread = 0;
    cl_int e = cl::api().clGetCommandQueueInfo(m_commandQueue, driverThreadQuery, sizeof(thread), &thread, nullptr);
    OV_ASSERT(e == CL_SUCCESS, 0);
    (void)high;
    detail::logError("Set OCL queue priority high\n");
}

// Returns the run time in nanoseconds, or 0 without an event. Call it when the work has finished
// but before the slot is emptied: after waitForSync, or an isSyncComplete that returned true, the
// event is gone and the result is 0.
uint64_t DeviceCL::getExecutionTime(SyncObject* syncObj)
{
    if (!syncObj || !syncObj->m_event || !*syncObj->m_event)
        return 0;
    cl_event event = cl_event(*syncObj->m_event);
    cl_ulong start = 0, end = 0;
    cl::api().clGetEventProfilingInfo(event, CL_PROFILING_COMMAND_START, sizeof(start), &start, nullptr);
    cl::api().clGetEventProfilingInfo(event, CL_PROFILING_COMMAND_END, sizeof(end), &end, nullptr);
    return end - start;
}

bool DeviceCL::isExtensionSupported(int index) const
{
    if (index < 0 || index > 3)
        return false;
    size_t size = 0;
    if (cl::api().clGetDeviceInfo(m_deviceId, CL_DEVICE_EXTENSIONS, 0, nullptr, &size) != CL_SUCCESS || size == 0)
        return false;
    // The list is read in two steps, length first. The extra zeroed byte keeps it terminated for
    // strstr whatever the runtime writes.
    std::vector<char> list(size + 1, 0);
    cl::api().clGetDeviceInfo(m_deviceId, CL_DEVICE_EXTENSIONS, size, list.data(), nullptr);
    return strstr(list.data(), m_extensionNames[index]) != nullptr;
}

// Gives 0 when the query is refused, since units is then left as it was set.
int DeviceCL::queryComputeUnits() const
{
    cl_uint units = 0;
    cl::api().clGetDeviceInfo(m_deviceId, CL_DEVICE_MAX_COMPUTE_UNITS, sizeof(units), &units, nullptr);
    return int(units);
}

// Returns the slot for an enqueue call to write its new event into. The old event is released
// first, or overwriting it would leak the reference. A null syncObj gives null, which OpenCL
// enqueue calls take to mean that no event is wanted.
cl_event* DeviceCL::prepareSyncEvent(SyncObject* syncObj)
{
    if (!syncObj)
        return nullptr;
    OV_ASSERT(syncObj->m_device->getType() == TYPE_CL, 4);
    if (syncObj->m_event && *syncObj->m_event)
    {
        cl_int status = cl::api().clReleaseEvent(cl_event(*syncObj->m_event));
        OV_ASSERT(status == CL_SUCCESS, 13);
        *syncObj->m_event = nullptr;
    }
    return reinterpret_cast<cl_event*>(syncObj->m_event);
}

} // namespace cmx
