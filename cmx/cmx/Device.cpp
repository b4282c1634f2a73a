/*
 * Creates and destroys compute devices, supplies the default behaviour of the device interface and
 * formats the layer's messages. createDevice picks the implementation by type and initialises it;
 * deleteDevice expects the device's memory count to be back at zero, then releases and deletes it.
 * The defaults describe a device without context, names or kernels, for implementations to
 * override. Device counts and runtime loading go to the OpenCL functions for TYPE_CL and get fixed
 * answers for other types.
 */
#include <cmx/Device.h>

#include <cmx/Common.h>
#include <cmx/cl/DeviceCL.h>
#include <cmx/host/DeviceHost.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace cmx
{
namespace detail
{
namespace
{
// Formats one message and hands it to the logger under `category`; when `echo` is
// given the message goes to that console printer first.
void vlog(unsigned category, void (*echo)(const char*, ...), const char* fmt, va_list args)
{
    // Longer messages are cut at 4095 characters, as vsnprintf keeps the last place for the
    // terminator.
    char text[4096];
    vsnprintf(text, sizeof(text), fmt, args);
    // The finished text is passed as an argument of "%s", because a percent sign in it would
    // otherwise be read as a new format.
    if (echo != nullptr)
        echo("%s", text);
    Orvell::Logger::getInstance()->printText(category, text);
}
} // namespace

void logConsoleDebug(const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    vlog(Orvell::LOG_DEBUG, Orvell::debugPrintf, fmt, args);
    va_end(args);
}

void logVerboseDebug(const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    vlog(Orvell::LOG_DEBUG, Orvell::verbosePrintf, fmt, args);
    va_end(args);
}

void logError(const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    vlog(Orvell::LOG_ERROR, nullptr, fmt, args);
    va_end(args);
}
} // namespace detail

namespace
{
// Two of the engine maker's older boards: codename, marketing name, compute units.
struct KnownBoard
{
    const char* codename;
    const char* marketingName;
    int computeUnits;
};
const KnownBoard kKnownBoards[2] = {
    {"Tahlos", "Quorvane Radiant Q7970", 32},
    {"Pitvale", "Quorvane Radiant Q7870", 20},
};
} // namespace

Device::Device(int type) : m_type(type)
{
}

Device::~Device() = default;

bool Device::hasContext() const
{
    return false;
}

void* Device::getContext() const
{
    return nullptr;
}

void Device::getDeviceName(char* out) const
{
    out[0] = 0;
}

void Device::getBoardName(char* out) const
{
    out[0] = 0;
}

void Device::getVendorName(char* out) const
{
    out[0] = 0;
}

void Device::getDeviceVersion(char* out) const
{
    out[0] = 0;
}

void Device::getDriverVersion(char* out) const
{
    out[0] = 0;
}

bool Device::isKernelAvailable(const char*, const char*, const char*)
{
    return false;
}

// Asking a device that does not override this for a kernel is an error and fails the assertion,
// whereas isKernelAvailable simply answers false.
Kernel* Device::getKernel(const char*, const char*, const char*, const char* const*, int, const char* const*, int,
                          bool)
{
    OV_ASSERT(0, 5);
    return nullptr;
}

uint64_t Device::getMemoryUsage() const
{
    return m_memoryUsage;
}

uint64_t Device::getUsedMemory() const
{
    return m_memoryUsage;
}

uint64_t Device::getTotalMemory() const
{
    return m_totalMemory;
}

uint64_t Device::getPeakMemory() const
{
    return m_peakMemory;
}

uint64_t Device::queryGlobalMemSize() const
{
    return 0;
}

uint64_t Device::getMaxAllocSize() const
{
    return ~uint64_t(0);
}

void Device::setQueuePriority(bool)
{
}

void Device::addMemTagUsage(int tag, int64_t deltaBytes)
{
    // Valid tags run from 0 to 31; a negative deltaBytes lowers the counter.
    OV_ASSERT(tag >= 0 && tag < MEMTAG_MAX, 4);
    m_memTagUsage[tag] += deltaBytes;
}

Device* createDevice(int type, const DeviceConfig* config)
{
    Device* device = nullptr;
    if (type == TYPE_CL)
        device = new DeviceCL();
    else if (type == TYPE_HOST)
        device = new DeviceHost();
    else
        return nullptr;
    device->m_glShared = false;
    try
    {
        device->initialize(config);
    }
    catch (...)
    {
        // release must cope with a device whose initialisation stopped part way. The caller gets
        // the original exception and no device.
        device->release();
        delete device;
        throw;
    }
    // The callback is stored once initialize has succeeded, so this function does not provide it
    // for work done during initialisation.
    if (config && config->m_buildCallback)
    {
        device->m_buildCallback = config->m_buildCallback;
        device->m_buildCallbackData = config->m_buildCallbackData;
    }
    return device;
}

void deleteDevice(Device* device)
{
    if (!device)
        return;
    Device* deviceData = device;
    OV_ASSERT(deviceData->getUsedMemory() == 0, 4);
    // release is virtual and has to run before delete: called from the base destructor it would no
    // longer reach the derived class.
    device->release();
    delete device;
}

void Device::enqueueMarker(SyncObject* syncObj)
{
    // Waiting for everything replaces the marker, since no earlier command is pending once finish
    // returns. A handle already in syncObj is waited for as well.
    finish();
    if (syncObj != nullptr && syncObj->m_event != nullptr)
        waitForSync(syncObj);
}

void Device::releaseSync(SyncObject*)
{
}

void finishDevice(Device* device)
{
    device->finish();
}

void flushDevice(Device* device)
{
    device->flush();
}

bool initializeDeviceType(int type)
{
    if (type == TYPE_CL)
        return loadOpenCL();
    return false;
}

void quitDeviceType(int type)
{
    if (type == TYPE_CL)
        unloadOpenCL();
}

int getNumDevices(int type, int useCpu, int vendorMask)
{
    if (type == TYPE_CL)
        return getNumDevicesCL(useCpu, vendorMask);
    return 1;
}

int getNumComputeUnits(Device* device)
{
    if (device->getType() == TYPE_CL)
        return static_cast<DeviceCL*>(device)->queryComputeUnits();
    char name[256];
    device->getDeviceName(name);
    // The device's name is searched for inside the table's texts, not the reverse, so a part of a
    // marketing name is enough to match. Without a match the answer is 20.
    for (const KnownBoard& board : kKnownBoards)
    {
        if (strstr(board.codename, name) || strstr(board.marketingName, name))
            return board.computeUnits;
    }
    return 20;
}

// The single byte 'a' (97) leaves 0x18270 after the loop and returns 0xCA2E9442; length 0 returns
// 0.
uint32_t oneAtATimeHash(const char* bytes, uint64_t length)
{
    uint32_t state = 0;
    for (uint64_t i = 0; i < length; i++)
    {
        // The signed cast makes byte 0xFF add 0xFFFFFFFF, which subtracts 1, whether or not plain
        // char is signed on the platform.
        state += uint32_t(int32_t(static_cast<signed char>(bytes[i])));
        state += state << 10;
        state ^= state >> 6;
    }
    state += state << 3;
    state ^= state >> 11;
    state += state << 15;
    return state;
}

} // namespace cmx
