#pragma once
// The compute-device interface: one abstract device with an OpenCL and a host
// implementation, its creation configuration, completion handles, memory
// accounting and the free functions of the layer.

#include <cstddef>
#include <cstdint>

namespace cmx
{

typedef int DeviceType;
enum : int
{
    TYPE_CL = 0,
    TYPE_DX11 = 1,
    TYPE_HOST = 3,
};

// Memory tags: each buffer counts its bytes into one per-tag counter of its device.
typedef int MemTag;
enum : int
{
    MEMTAG_UNTAGGED = 0,
    MEMTAG_OTHERS = 1,
    MEMTAG_SYSTEM = 2,
    MEMTAG_TEXTURE = 3,
    MEMTAG_GEOMETRY = 4,
    MEMTAG_BVH = 5,
    MEMTAG_FRAMEBUFFER = 6,
    MEMTAG_MAX = 32,
};

// Extension indices of isExtensionSupported.
enum : int
{
    EXTENSION_FP16 = 0,
    EXTENSION_FP64 = 1,
    EXTENSION_MEDIA_OPS = 2,
    EXTENSION_MEDIA_OPS2 = 3,
};

typedef void (*BuildCallback)(bool started, void* data);

struct Kernel;
struct Device;

struct DeviceConfig
{
    int m_useCpu = 0;          // 0: an OpenCL GPU device; nonzero: an OpenCL CPU device
    int m_deviceIndex = 0;     // index into the usable devices of all platforms (clamped)
    int m_vendorMask = -1;     // OR of vendor codes whose platforms may be used
    const intptr_t* m_glContextProperties = nullptr; // (key, value) pairs ending at a zero key
    BuildCallback m_buildCallback = nullptr;
    void* m_buildCallbackData = nullptr;
};

// Completion handle of a queued command. The caller owns the event storage.
struct SyncObject
{
    Device* m_device = nullptr;
    void** m_event = nullptr; // storage of one OpenCL event handle; null handle = nothing pending
};

struct Device
{
    explicit Device(int type);
    virtual ~Device();

    virtual bool hasContext() const;
    virtual void* getContext() const;
    virtual void initialize(const DeviceConfig* config) = 0;
    virtual void release() = 0;
    virtual void waitForSync(SyncObject* syncObj) = 0;
    virtual void finish() = 0;
    virtual bool isSyncComplete(SyncObject* syncObj) = 0;
    virtual void flush() = 0;
    // Queues a marker that completes once every command queued before it has run, and keeps its
    // handle in syncObj (any handle it held is released first). A device that runs each command
    // as it is queued has nothing pending: it leaves the handle null.
    virtual void enqueueMarker(SyncObject* syncObj);
    // Drops the handle syncObj holds without waiting (its command still runs).
    virtual void releaseSync(SyncObject* syncObj);
    // Text outputs are caller buffers of at least 128 characters.
    virtual void getDeviceName(char* out) const;
    virtual void getBoardName(char* out) const;
    virtual void getVendorName(char* out) const;
    virtual void getDeviceVersion(char* out) const;
    virtual void getDriverVersion(char* out) const;
    virtual bool isKernelAvailable(const char* programPath, const char* kernelName, const char* options);
    virtual Kernel* getKernel(const char* programPath, const char* kernelName, const char* options,
                              const char* const* sources, int sourceCount, const char* const* dependencyPaths,
                              int dependencyCount, bool useCache);
    virtual uint64_t getMemoryUsage() const;
    virtual uint64_t getUsedMemory() const;
    virtual uint64_t getTotalMemory() const;
    virtual uint64_t getPeakMemory() const;
    virtual uint64_t queryGlobalMemSize() const;
    virtual uint64_t getMaxAllocSize() const;
    virtual void setQueuePriority(bool high);
    virtual uint64_t getExecutionTime(SyncObject* syncObj) = 0;
    virtual bool isExtensionSupported(int index) const = 0;

    int getType() const { return m_type; }
    int isCpuDevice() const { return m_isCpuDevice; }
    // Whether the kernels run on the host's own cores (an OpenCL CPU device, also one standing in
    // for a GPU): work-group sizes then trade GPU occupancy for fewer, longer work-item loops.
    bool runsOnHostCores() const { return m_runsOnHostCores; }
    // The most work items one group may have (0 when the device does not tell).
    int getMaxGroupSize() const { return m_maxGroupSize; }
    // Work items per group of a one-dimensional launch over a stream of items: 64 on a GPU; on the
    // host's cores up to 2048 within what the device takes (a group runs as one loop there, and
    // many small groups cost scheduling).
    int streamGroupSize() const
    {
        if (!m_runsOnHostCores || m_maxGroupSize < 64)
            return 64;
        return m_maxGroupSize < 2048 ? m_maxGroupSize : 2048;
    }
    void setProfileFlags(int flags) { m_profileFlags = flags == 0 ? 0 : (m_profileFlags | flags); }
    int getProfileFlags() const { return m_profileFlags; }
    void setVersion(uint64_t version) { m_version = version; }
    uint64_t getVersion() const { return m_version; }
    int64_t getMemTagUsage(int tag) const { return (tag >= 0 && tag < MEMTAG_MAX) ? m_memTagUsage[tag] : 0; }
    bool isGlShared() const { return m_glShared; }

    // Memory accounting of the buffers of this device (called by the buffer layer).
    void addMemTagUsage(int tag, int64_t deltaBytes);

    const int m_type;
    int m_isCpuDevice = 0;
    bool m_runsOnHostCores = false;
    int m_maxGroupSize = 0;
    uint64_t m_memoryUsage = 0;
    uint64_t m_totalMemory = 0;
    uint64_t m_peakMemory = 0;
    bool m_glShared = false;
    int m_profileFlags = 0;
    uint64_t m_version = 0;
    BuildCallback m_buildCallback = nullptr;
    void* m_buildCallbackData = nullptr;
    int64_t m_memTagUsage[MEMTAG_MAX] = {};
};

// Creates and initialises a device of type TYPE_CL or TYPE_HOST; null for any other type.
// An OpenCL device that found no usable device comes back without a context.
Device* createDevice(int type, const DeviceConfig* config);
// Releases and deletes a device whose buffers are all gone.
void deleteDevice(Device* device);
void finishDevice(Device* device);
void flushDevice(Device* device);

// Loads the runtime of a device type (OpenCL: reference counted); false when unavailable.
bool initializeDeviceType(int type);
void quitDeviceType(int type);

int getNumDevices(int type, int useCpu, int vendorMask);
int getNumComputeUnits(Device* device);

// Jenkins's one-at-a-time hash over bytes taken as signed values.
uint32_t oneAtATimeHash(const char* bytes, uint64_t length);

} // namespace cmx
