/*
 * Answers questions about devices: names, versions, memory figures and raw OpenCL handles. Most
 * calls look up an entry of an existing engine through deviceAt, where null can mean no engine
 * state or the CPU. getDeviceInfo needs no engine and makes short-lived devices of its own. Text
 * answers are either literals or sit in one of two static buffers, so a caller has to copy them
 * before the next call writes there.
 */
#include <orvell/orvell/ApiImpl.h>
#include <orvell/orvell/CallGuard.h>

#include <cmx/Device.h>
#include <cmx/cl/DeviceCL.h>
#include <orvellcommon/base/CpuName.h>
#include <orvellcommon/base/Log.h>

#include <embree3/rtcore_config.h>

#include <cstdio>
#include <cstring>

namespace Orvell
{
namespace
{
constexpr int INFO_BUFFER_SIZE = 256;
constexpr int DEVICE_INFO_BUFFER_SIZE = 512;
constexpr int DEVICE_TEXT_SIZE = 256;
constexpr int GPU_VENDORS = cmx::VENDOR_QUORVANE | cmx::VENDOR_INTEL | cmx::VENDOR_NVIDIA | cmx::VENDOR_APPLE;

char s_infoBuffer[INFO_BUFFER_SIZE];
char s_deviceInfoBuffer[DEVICE_INFO_BUFFER_SIZE];

// Entry of the device list at the index, or null (no list, or the CPU entry).
cmx::Device* deviceAt(Api* api, s32 index)
{
    ApiImpl* impl = getImpl(api);
    if (impl == nullptr)
        return nullptr;
    // A negative index means the first entry; converted without this test, -1 would become a huge
    // unsigned index.
    return impl->getDevice(index < 0 ? 0 : u64(index));
}

cmx::DeviceCL* clDeviceAt(Api* api, s32 index)
{
    cmx::Device* device = deviceAt(api, index);
    if (device == nullptr || device->getType() != cmx::TYPE_CL)
        return nullptr;
    // The type test above is what permits the unchecked cast.
    return static_cast<cmx::DeviceCL*>(device);
}

// Writes the CPU path's description: the version of the ray-tracing kernel library that serves it.
const char* cpuDriverVersion()
{
    // The numbers come from the Embree header, so they are the version this code was compiled
    // against.
    std::snprintf(s_infoBuffer, sizeof(s_infoBuffer), "embree(%d.%d)", RTC_VERSION_MAJOR, RTC_VERSION_MINOR);
    return s_infoBuffer;
}

void writeDeviceText(cmx::Device* device, s32 type)
{
    char text[DEVICE_TEXT_SIZE] = {};
    switch (type)
    {
    case 0:
        device->getVendorName(text);
        break;
    case 1:
        device->getDeviceName(text);
        break;
    case 2:
        device->getBoardName(text);
        break;
    // getDeviceInfo lets only 0 to 3 through, so this branch serves type 3.
    default:
        device->getDriverVersion(text);
        break;
    }
    text[DEVICE_TEXT_SIZE - 1] = '\0';
    // The text holds at most 255 characters and fits the 512-byte buffer whole.
    std::snprintf(s_deviceInfoBuffer, sizeof(s_deviceInfoBuffer), "%s", text);
}
}  // namespace

const char* getInfo(Api* api, const char* name, s32 deviceIndex)
{
    return callGuarded<const char*>(nullptr, [&]() -> const char* {
        OV_ASSERT(name != nullptr, "name is null", OV_ERROR_NULL);
        // This name and the next are answered before the engine is looked at, so they work with
        // any handle.
        if (equals(name, "version"))
            return "v0.000.0";
        if (equals(name, "commit"))
            return "xxxx";
        const bool driverVersion = equals(name, "driverversion");
        const bool deviceName = equals(name, "devicename");
        // An unknown name gives null without a code and without asking for an engine state.
        if (!driverVersion && !deviceName)
            return nullptr;
        ApiImpl* impl = getImpl(api);
        OV_ASSERT(impl != nullptr, "engine has no state", OV_ERROR_NO_OBJECT);
        cmx::Device* device = deviceAt(api, deviceIndex);
        if (driverVersion)
        {
            if (device == nullptr)
                return cpuDriverVersion();
            char text[DEVICE_TEXT_SIZE] = {};
            device->getDeviceVersion(text);
            text[DEVICE_TEXT_SIZE - 1] = '\0';
            std::snprintf(s_infoBuffer, sizeof(s_infoBuffer), "%s", text);
            return s_infoBuffer;
        }
        // An empty list means the engine runs on the CPU alone, and the processor's real name is
        // given. A null entry in a list that has entries gets the plain word "cpu" below.
        if (impl->getNumDevices() == 0)
        {
            getCpuName(s_infoBuffer);
            return s_infoBuffer;
        }
        if (device == nullptr)
            return "cpu";
        char deviceText[DEVICE_TEXT_SIZE] = {};
        char boardText[DEVICE_TEXT_SIZE] = {};
        device->getDeviceName(deviceText);
        device->getBoardName(boardText);
        deviceText[DEVICE_TEXT_SIZE - 1] = '\0';
        boardText[DEVICE_TEXT_SIZE - 1] = '\0';
        // Two texts of up to 255 characters plus the blank and brackets could need 513 characters,
        // so snprintf cuts the result to 255 and still terminates it.
        std::snprintf(s_infoBuffer, sizeof(s_infoBuffer), "%s [%s]", deviceText, boardText);
        return s_infoBuffer;
    });
}

const char* getDeviceInfo(u32 deviceMask, s32 type)
{
    // Cleared outside the guard, so an early failure returns an empty text and not the answer of
    // the previous call. The neutral value is the buffer itself, not null.
    s_deviceInfoBuffer[0] = '\0';
    return callGuarded<const char*>(s_deviceInfoBuffer, [&]() -> const char* {
        if (deviceMask == DEVICE_ALL_GPUS)
        {
            std::snprintf(s_deviceInfoBuffer, sizeof(s_deviceInfoBuffer), "Currently support single device only");
            return s_deviceInfoBuffer;
        }
        if (type < 0 || type > 3)
        {
            std::snprintf(s_deviceInfoBuffer, sizeof(s_deviceInfoBuffer), "Unsupported info type: %d", type);
            return s_deviceInfoBuffer;
        }
        // The binding reference is held for this query only.
        struct Binding
        {
            bool available = cmx::initializeDeviceType(cmx::TYPE_CL);
            // The destructor runs when the lambda is left, after the loop has deleted its devices,
            // so no device outlives the binding it was made with.
            ~Binding() { cmx::quitDeviceType(cmx::TYPE_CL); }
        } binding;
        if (!binding.available)
        {
            std::snprintf(s_deviceInfoBuffer, sizeof(s_deviceInfoBuffer), "ocl not found\n");
            return s_deviceInfoBuffer;
        }
        // Each selected GPU writes over the same buffer: with mask 0x3 and two working GPUs the
        // answer describes GPU 1.
        for (s32 i = 0; i < 30 && i < cmx::getNumDevices(cmx::TYPE_CL, 0, GPU_VENDORS); ++i)
        {
            if ((deviceMask & (1u << i)) == 0)
                continue;
            cmx::DeviceConfig config;
            config.m_useCpu = 0;
            config.m_deviceIndex = i;
            config.m_vendorMask = GPU_VENDORS;
            cmx::Device* device = cmx::createDevice(cmx::TYPE_CL, &config);
            if (device == nullptr)
                continue;
            try
            {
                writeDeviceText(device, type);
            }
            catch (...)
            {
                // The device belongs to this loop alone, so it is deleted here before the
                // exception goes on to callGuarded.
                cmx::deleteDevice(device);
                throw;
            }
            cmx::deleteDevice(device);
        }
        if (deviceMask == DEVICE_CPU && type == 1)
            getCpuName(s_deviceInfoBuffer);
        return s_deviceInfoBuffer;
    });
}

u64 getStatistic(Api* api, const char* name, s32 deviceIndex)
{
    return callGuarded<u64>(0, [&]() -> u64 {
        char key[NAME_BUFFER_SIZE];
        // The name is lowered first, so "GpuMem" and "gpumem" ask for the same figure; the keys
        // below have to stay in lower case.
        toLowerName(name, key);
        cmx::Device* device = deviceAt(api, deviceIndex);
        static const char* const tagNames[] = {"gpumem.untagged", "gpumem.others", "gpumem.system",
                                               "gpumem.texture",  "gpumem.geometry", "gpumem.bvh",
                                               "gpumem.framebuffer"};
        if (equals(key, "gpumem"))
            return device != nullptr ? device->getUsedMemory() : 0;
        // The position in tagNames is the tag number handed to the device, so "gpumem.texture"
        // asks for tag 3. Reordering the table would change which figure a name returns.
        for (int tag = 0; tag < int(sizeof(tagNames) / sizeof(tagNames[0])); ++tag)
        {
            if (equals(key, tagNames[tag]))
                return device != nullptr ? u64(device->getMemTagUsage(tag)) : 0;
        }
        if (equals(key, "maxgpumem"))
            return device != nullptr ? device->queryGlobalMemSize() : 0;
        if (equals(key, "maxgpumemallocsize"))
            return device != nullptr ? device->getMaxAllocSize() : 0;
        // This figure and the peak come from the one allocator instance, so neither the handle nor
        // the device index affects them.
        if (equals(key, "systemmem"))
            return MemCheckAllocator::getInstance()->getUsedMem();
        if (equals(key, "systemmempeak"))
            return MemCheckAllocator::getInstance()->getMaxUsedMem();
        // "shapes", "lights" and "textures" count the current render context's scene and textures;
        // they stay 0 while no render context is current.
        return 0;
    });
}

void* getCLContext(Api* api, s32 deviceIndex)
{
    cmx::DeviceCL* device = clDeviceAt(api, deviceIndex);
    // Null covers a missing engine state, the CPU entry and a device of another type alike; the
    // last error is not set here to tell them apart.
    return device != nullptr ? device->getContext() : nullptr;
}

void* getCLCommandQueue(Api* api, s32 deviceIndex)
{
    cmx::DeviceCL* device = clDeviceAt(api, deviceIndex);
    return device != nullptr ? static_cast<void*>(device->getQueue()) : nullptr;
}

u64 getCLDevice(Api* api, s32 deviceIndex)
{
    cmx::DeviceCL* device = clDeviceAt(api, deviceIndex);
    // The device id is a pointer passed on as an integer, with 0 standing for no OpenCL device.
    return device != nullptr ? reinterpret_cast<u64>(device->getDeviceId()) : 0;
}

DataBufferManager* getDataBufferManager(Api* api)
{
    ApiImpl* impl = getImpl(api);
    return impl != nullptr ? impl->getDataBufferManager() : nullptr;
}
}  // namespace Orvell
