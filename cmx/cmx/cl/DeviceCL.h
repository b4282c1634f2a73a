#pragma once
// The compute device of one OpenCL device: platform and device choice, context
// (optionally shared with the current GL context), one in-order profiling queue,
// the kernel manager, device queries, events and timing.

#include <cmx/Device.h>
#include <cmx/cl/ClRuntime.h>

namespace cmx
{

template <typename T>
class Buffer;
class BufferBase;
class KernelManager;

// Vendor codes, one bit each so that a vendor mask can combine them.
enum : int
{
    VENDOR_QUORVANE = 1,
    VENDOR_INTEL = 2,
    VENDOR_NVIDIA = 4,
    VENDOR_APPLE = 8,
    VENDOR_OTHER = int(0x80000000u),
};

// Name of the environment variable that controls whether an OpenCL CPU device
// stands in for a GPU: unset = only when the installation has no GPU-type device,
// "1" = always, "0" = never.
constexpr const char* kCpuAsGpuVariable = "OV_CL_CPU_AS_GPU";

int getVendorCode(const char* vendorText);
// Fills `platforms` (capacity entries) and returns the platform count; the
// engine maker's first platform is moved to index 0.
int getPlatforms(cl_platform_id* platforms, int capacity);
int getNumDevicesCL(int useCpu, int vendorMask);
// True when a request for GPU devices is served by CPU devices (see kCpuAsGpuVariable).
bool cpuStandsInForGpu();

struct DeviceCL : public Device
{
    DeviceCL();
    ~DeviceCL() override;

    bool hasContext() const override;
    void* getContext() const override;
    void initialize(const DeviceConfig* config) override;
    void release() override;
    void waitForSync(SyncObject* syncObj) override;
    void finish() override;
    bool isSyncComplete(SyncObject* syncObj) override;
    void flush() override;
    void enqueueMarker(SyncObject* syncObj) override;
    void releaseSync(SyncObject* syncObj) override;
    void getDeviceName(char* out) const override;
    void getBoardName(char* out) const override;
    void getVendorName(char* out) const override;
    void getDeviceVersion(char* out) const override;
    void getDriverVersion(char* out) const override;
    bool isKernelAvailable(const char* programPath, const char* kernelName, const char* options) override;
    Kernel* getKernel(const char* programPath, const char* kernelName, const char* options,
                      const char* const* sources, int sourceCount, const char* const* dependencyPaths,
                      int dependencyCount, bool useCache) override;
    uint64_t queryGlobalMemSize() const override;
    uint64_t getMaxAllocSize() const override;
    void setQueuePriority(bool high) override;
    uint64_t getExecutionTime(SyncObject* syncObj) override;
    bool isExtensionSupported(int index) const override;

    int queryComputeUnits() const;
    // Lowers the largest single allocation (the smaller value wins).
    void lowerMaxAllocSize(uint64_t bytes);
    // Releases the event a SyncObject still holds and returns its storage (null for null).
    cl_event* prepareSyncEvent(SyncObject* syncObj);

    cl_command_queue getQueue() const { return m_commandQueue; }
    cl_device_id getDeviceId() const { return m_deviceId; }
    cl_platform_id getPlatformId() const { return m_platformId; }
    KernelManager* getKernelManager() const { return m_kernelManager; }
    int getVendor() const { return m_vendor; }
    int getMaxWorkItemSize(int dim) const { return (dim >= 0 && dim < 3) ? m_maxWorkItemSizes[dim] : 0; }

    // Memory operations of the buffer layer (defined with cmx::Buffer).
    template <typename T> void allocate(Buffer<T>* buf, uint64_t nElems, int type);
    template <typename T> void deallocate(Buffer<T>* buf);
    template <typename T>
    void readBuffer(T* dst, const Buffer<T>* src, uint64_t nElems, uint64_t offsetNElems, SyncObject* syncObj);
    template <typename T>
    void writeBuffer(Buffer<T>* dst, const T* src, uint64_t nElems, uint64_t offsetNElems, SyncObject* syncObj);
    template <typename T>
    void copyBuffer(Buffer<T>* dst, const Buffer<T>* src, uint64_t nElems, uint64_t dstOffsetNElems,
                    SyncObject* syncObj);
    template <typename T> void map(Buffer<T>* buf, uint64_t nElems, T** out, bool blocking);
    template <typename T> void unmap(Buffer<T>* buf, T* ptr);
    template <typename T> void clear(Buffer<T>* buf);
    void fill(Buffer<unsigned char>* buf, const char* pattern, int patternSize);

    cl_context m_context = nullptr;
    cl_command_queue m_commandQueue = nullptr;
    cl_device_id m_deviceId = nullptr;
    KernelManager* m_kernelManager = nullptr;
    char m_deviceName[256] = {};
    char m_driverVersion[256] = {};
    int m_maxWorkItemSizes[3] = {};
    int m_vendor = 0;
    uint64_t m_maxAllocSize = 0;
    const char* m_extensionNames[4];
    cl_platform_id m_platformId = nullptr;

    // Zeroes `bytes` bytes of an OpenCL buffer with the built-in clear kernels.
    void launchClear(BufferBase* buf, uint64_t bytes);
};

// Removes leading blanks (looking at no more than 128 characters).
void removeLeadingBlanks(char* text);

} // namespace cmx
