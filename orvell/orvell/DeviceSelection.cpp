/*
 * Turns a device bit mask into a list of OpenCL devices and builds the engine state from it. Bit l
 * of the mask picks GPU index l, and a null list entry stands for the CPU. DeviceList deletes the
 * devices it holds unless an ApiImpl has taken them over. create() falls back to the CPU when
 * OpenCL is missing, whereas createWithGlInterop() gives null unless it finds a device that shares
 * the current GL context. Both call initialize() first and give that back through
 * detail::releaseStartup() when an exception ends the selection.
 */
#include <orvell/orvell/ApiImpl.h>
#include <orvell/orvell/CallGuard.h>
#include <orvell/orvell/ProcessState.h>

#include <cmx/Device.h>
#include <cmx/cl/DeviceCL.h>
#include <cmx/cl/GlInterop.h>
#include <orvellcommon/base/Assert.h>
#include <orvellcommon/base/Log.h>

#include <algorithm>
#include <charconv>
#include <cstring>

namespace Orvell
{
namespace
{
constexpr float MIN_CL_VERSION = 1.2f;
constexpr int GPU_VENDOR_MASK = cmx::VENDOR_QUORVANE | cmx::VENDOR_INTEL | cmx::VENDOR_NVIDIA | cmx::VENDOR_APPLE;
// Keeps usable indices at 0 to 29, so the shift 1u << l in the selection loops does not reach bits
// 30 and 31.
constexpr s32 MAX_GPU_BITS = 30;
constexpr int SELECTION_TEXT_SIZE = 256;

// Cleared and refilled by each getDeviceCLVersion call, so the text in these two buffers lasts
// only until the next one.
char s_deviceName[SELECTION_TEXT_SIZE];
char s_deviceVersion[SELECTION_TEXT_SIZE];

// Number of set bits among bits 0 to 30.
s32 requiredDeviceCount(u32 mask)
{
    // Mask 0x5 needs two devices; 0x80000003 also needs two, because bit 31 is masked off before
    // counting.
    return s32(__builtin_popcount(mask & 0x7fffffffu));
}

// GPU indices below this are usable; counted again on every call.
s32 usableGpuCount()
{
    return std::min<s32>(MAX_GPU_BITS, cmx::getNumDevices(cmx::TYPE_CL, 0, GPU_VENDOR_MASK));
}

cmx::DeviceConfig plainDeviceConfig(s32 index, void* identifier0, void* identifier1)
{
    cmx::DeviceConfig config;
    config.m_useCpu = 0;
    config.m_deviceIndex = index;
    config.m_vendorMask = GPU_VENDOR_MASK;
    // The two identifiers arrive as untyped pointers: the first has to be a function of type
    // cmx::BuildCallback, or null, and the second is the data that goes with it.
    config.m_buildCallback = reinterpret_cast<cmx::BuildCallback>(identifier0);
    config.m_buildCallbackData = identifier1;
    return config;
}

// Devices made during a selection; the ones not handed to an engine state are deleted.
struct DeviceList
{
    Array<cmx::Device*> m_list;
    bool m_handedOver = false;

    ~DeviceList()
    {
        if (m_handedOver)
            return;
        for (u64 i = 0; i < m_list.getSize(); ++i)
        {
            // The CPU entry has no device behind it.
            if (m_list[i] == nullptr)
                continue;
            // A destructor is noexcept by default, so an exception leaving this one would end the
            // process.
            try
            {
                cmx::deleteDevice(m_list[i]);
            }
            catch (const Exception&)
            {
                // A device that cannot be deleted is left to the process; the selection has failed anyway.
            }
        }
    }
    s32 size() const { return s32(m_list.getSize()); }
};

bool isBelowMinimumVersion(cmx::Device* device)
{
    // The comparison is strict, so a device reporting exactly 1.2 passes: parsing "1.2" as a float
    // gives the same value as the constant. A version text that cannot be read raises instead of
    // returning true.
    return MIN_CL_VERSION > getDeviceCLVersion(device);
}
}  // namespace

float getDeviceCLVersion(cmx::Device* device)
{
    OV_ASSERT(device != nullptr, "device is null", 14);
    OV_ASSERT(device->getType() == cmx::TYPE_CL, "devicetype is wrong", 13);
    std::memset(s_deviceName, 0, sizeof(s_deviceName));
    std::memset(s_deviceVersion, 0, sizeof(s_deviceVersion));
    device->getDeviceName(s_deviceName);
    device->getDeviceVersion(s_deviceVersion);
    s_deviceVersion[SELECTION_TEXT_SIZE - 1] = '\0';

    // The second blank-separated word, read without the process locale.
    const char* p = s_deviceVersion;
    // For "OpenCL 3.0 Extra" the three loops step over "OpenCL" and the blank to the 3, then end
    // moves to the blank after the 0, and the parsed value is 3.0.
    while (*p == ' ')
        ++p;
    while (*p != '\0' && *p != ' ')
        ++p;
    while (*p == ' ')
        ++p;
    const char* end = p;
    while (*end != '\0' && *end != ' ')
        ++end;
    float version = 0.0f;
    const std::from_chars_result parsed = std::from_chars(p, end, version);
    // A text of one word leaves p equal to end. Characters after the number within the word are
    // accepted, so "1.2x" still reads as 1.2.
    if (p == end || parsed.ec != std::errc())
        assertFailed(__FILE__, __LINE__, "std::from_chars(version)", "device version text has no version number",
                     OV_ERROR_NOT_SUPPORTED);
    return version;
}

cmx::Device* createGlSharedDevice(s32 index, void* identifier0, void* identifier1)
{
    void* context = nullptr;
    void* display = nullptr;
    // The GL context has to be current at the time of the call; without one there is nothing to
    // share and no device is tried.
    if (!cmx::gl::glInterop().getCurrentContext(&context, &display) || context == nullptr)
        return nullptr;
    // Key and value pairs closed by a 0. The array lives on the stack, so the config that points
    // to it must not outlast this call.
    const intptr_t properties[] = {intptr_t(cmx::gl::kGlContextKey), reinterpret_cast<intptr_t>(context),
                                   intptr_t(cmx::gl::kGlDisplayKey), reinterpret_cast<intptr_t>(display), 0};
    cmx::DeviceConfig config;
    config.m_deviceIndex = index;
    config.m_glContextProperties = properties;
    config.m_buildCallback = reinterpret_cast<cmx::BuildCallback>(identifier0);
    config.m_buildCallbackData = identifier1;
    cmx::Device* device = cmx::createDevice(cmx::TYPE_CL, &config);
    // A device that came up without sharing is no use to the caller, so it is deleted and reported
    // like one that could not be made.
    if (device != nullptr && !device->isGlShared())
    {
        cmx::deleteDevice(device);
        device = nullptr;
    }
    return device;
}

Api::Api(u32 deviceMask, s32 /*width*/, s32 /*height*/, u32 threadLimit, void* identifier0, void* identifier1)
{
    Logger* log = Logger::getInstance();
    const s32 required = requiredDeviceCount(deviceMask);
    DeviceList devices;
    // A mask of exactly the CPU leaves the list empty, while the CPU together with GPUs adds a
    // null entry after them.
    if (deviceMask != DEVICE_CPU)
    {
        for (s32 l = 0; l < usableGpuCount(); ++l)
        {
            if ((deviceMask & (1u << l)) == 0)
                continue;
            const cmx::DeviceConfig config = plainDeviceConfig(l, identifier0, identifier1);
            cmx::Device* device = cmx::createDevice(cmx::TYPE_CL, &config);
            if (device == nullptr)
                continue;
            // Added before the version check, so the list already owns the device if that check
            // fails or raises.
            devices.m_list.pushBack(device);
            if (isBelowMinimumVersion(device))
            {
                log->print(LOG_ERROR, "OpenCL version is below %3.0f", double(MIN_CL_VERSION));
                setLastError(OV_ERROR_NOT_SUPPORTED);
                return;
            }
        }
        if (deviceMask & DEVICE_CPU)
            devices.m_list.pushBack(nullptr);
        // Devices that could not be made were skipped above and are noticed here: mask 0x3 with
        // only GPU 0 working gives 1 of 2 and is refused. Returning leaves m_impl unassigned, and
        // the list deletes what it holds.
        if (devices.size() < required)
        {
            log->print(LOG_ERROR, "Cannot allocate required number of devices. Required %d but allocated %d", required,
                       devices.size());
            setLastError(OV_ERROR_NOT_SUPPORTED);
            return;
        }
    }
    m_impl = new ApiImpl(deviceMask, devices.m_list, threadLimit);
    // Set only once the ApiImpl exists; if its constructor raises, the list still deletes the
    // devices.
    devices.m_handedOver = true;
}

Api* create(u32 deviceMask, s32 width, s32 height, u32 threadLimit, void* identifier0, void* identifier1)
{
    return callGuarded<Api*>(nullptr, [&]() -> Api* {
        // Stands outside the try block, so a failing initialize() is not answered with a
        // releaseStartup().
        initialize();
        try
        {
            if (!detail::isOpenClAvailable())
            {
                Logger::getInstance()->print(LOG_ERROR, "OCL not available. Changing the device to CPU\n");
                // Replaces the whole mask, so the GPU bits no longer count towards the required
                // number.
                deviceMask = DEVICE_CPU;
            }
            return new Api(deviceMask, width, height, threadLimit, identifier0, identifier1);
        }
        catch (...)
        {
            detail::releaseStartup();
            throw;
        }
    });
}

namespace
{
// Device selection of createWithGlInterop; null when it fails. The devices it made are deleted
// before it returns, so the caller can give back the start-up references afterwards.
Api* selectGlInteropDevices(u32 deviceMask, void* identifier0, void* identifier1)
{
    Logger* log = Logger::getInstance();
    if (!detail::isOpenClAvailable() || deviceMask == DEVICE_CPU)
        return nullptr;
    const s32 required = requiredDeviceCount(deviceMask);
    DeviceList devices;

    s32 sharingIndex = -1;
    // Stops at the first selected GPU that can share. That device becomes entry 0 of the list,
    // ahead of the plain ones.
    for (s32 k = 0; k < usableGpuCount(); ++k)
    {
        if ((deviceMask & (1u << k)) == 0)
            continue;
        cmx::Device* device = createGlSharedDevice(k, identifier0, identifier1);
        if (device == nullptr)
            continue;
        devices.m_list.pushBack(device);
        if (isBelowMinimumVersion(device))
        {
            log->print(LOG_DEBUG, "OpenCL version is below %3.0f.", double(MIN_CL_VERSION));
            return nullptr;
        }
        sharingIndex = k;
        break;
    }
    if (sharingIndex < 0)
    {
        log->print(LOG_ERROR, "Device not supported.");
        return nullptr;
    }

    for (s32 l = 0; l < usableGpuCount(); ++l)
    {
        if (devices.size() >= required)
            break;
        // The sharing device is already in the list; making it again would count one GPU twice.
        if (l == sharingIndex || (deviceMask & (1u << l)) == 0)
            continue;
        const cmx::DeviceConfig config = plainDeviceConfig(l, identifier0, identifier1);
        cmx::Device* device = cmx::createDevice(cmx::TYPE_CL, &config);
        if (device == nullptr)
            continue;
        devices.m_list.pushBack(device);
        if (isBelowMinimumVersion(device))
        {
            log->print(LOG_DEBUG, "OpenCL version is below %3.0f.", double(MIN_CL_VERSION));
            return nullptr;
        }
    }
    if (deviceMask & DEVICE_CPU)
        devices.m_list.pushBack(nullptr);

    // The all-GPUs mask is exempt from the count: it takes whichever devices are there, as long as
    // one of them shares the GL context.
    if (devices.size() < required && deviceMask != DEVICE_ALL_GPUS)
    {
        log->print(LOG_DEBUG, "Cannot allocate required number of devices. Required %d but allocated %d", required,
                   devices.size());
        return nullptr;
    }
    ApiImpl* impl = new ApiImpl(deviceMask, devices.m_list, 0);
    // Set before new Api can raise. From here clean-up goes through delete impl, and the list must
    // not delete the same devices as well.
    devices.m_handedOver = true;
    try
    {
        return new Api(impl);
    }
    catch (...)
    {
        delete impl;
        throw;
    }
}
}  // namespace

Api* createWithGlInterop(u32 deviceMask, s32 /*unused0*/, s32 /*unused1*/, void* identifier0, void* identifier1)
{
    return callGuarded<Api*>(nullptr, [&]() -> Api* {
        initialize();
        Api* api = nullptr;
        try
        {
            api = selectGlInteropDevices(deviceMask, identifier0, identifier1);
        }
        catch (...)
        {
            detail::releaseStartup();
            throw;
        }
        if (api == nullptr)
        {
            // A null result holds no start-up references: they are given back here, once.
            detail::releaseStartup();
            setLastError(OV_ERROR_NOT_SUPPORTED);
        }
        return api;
    });
}
}  // namespace Orvell
