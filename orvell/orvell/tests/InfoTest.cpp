/*
 * Checks the query functions for names, versions, statistics and OpenCL handles, first without an
 * engine and then on CPU-only, mixed and single-device engines. Expected values are mostly read
 * from the device itself or from getCpuName, so the tests do not depend on particular hardware.
 * The last error is read through the null engine after the calls it concerns.
 */
#include "ApiTestHelpers.h"

#include <cmx/Device.h>
#include <orvellcommon/base/CpuName.h>

#include <embree3/rtcore_config.h>

#include <string>

using namespace Orvell;
using namespace OrvellApiTest;

namespace
{
std::string cpuName()
{
    char name[CPU_NAME_SIZE];
    getCpuName(name);
    return name;
}

TEST(InfoTest, ConstantsAreComparedExactly)
{
    // Constants need no engine. A name in the wrong case gives null and leaves the error at 0,
    // while a null name gives null and code 14.
    EXPECT_STREQ(getInfo(nullptr, "version", 0), "v0.000.0");
    EXPECT_EQ(getLastError(nullptr), 0);
    EXPECT_EQ(getInfo(nullptr, "Version", 0), nullptr);
    EXPECT_EQ(getLastError(nullptr), 0);
    EXPECT_STREQ(getInfo(nullptr, "commit", 0), "xxxx");
    EXPECT_EQ(getInfo(nullptr, nullptr, 0), nullptr);
    EXPECT_EQ(getLastError(nullptr), 14);
}

TEST(InfoTest, CpuEngineDescribesTheCpuPath)
{
    ApiHolder api(create(DEVICE_CPU, 1980, 1080, 0));
    const std::string embree = "embree(" + std::to_string(RTC_VERSION_MAJOR) + "." + std::to_string(RTC_VERSION_MINOR) + ")";
    EXPECT_EQ(std::string(getInfo(api.get(), "driverversion", 0)), embree);
    EXPECT_EQ(std::string(getInfo(api.get(), "devicename", 0)), cpuName());
    EXPECT_EQ(getLastError(nullptr), 0);

    // An unknown name also reads 0, so a zero by itself does not tell a known statistic from a
    // misspelt one.
    for (const char* name : {"gpumem", "gpumem.untagged", "gpumem.others", "gpumem.system", "gpumem.texture",
                             "gpumem.geometry", "gpumem.bvh", "gpumem.framebuffer", "maxgpumem", "maxgpumemallocsize",
                             "shapes", "lights", "textures", "nosuchstatistic"})
        EXPECT_EQ(getStatistic(api.get(), name, 0), 0u) << name;
    EXPECT_GT(getStatistic(api.get(), "systemmem", 0), 0u);
    EXPECT_GE(getStatistic(api.get(), "SystemMemPeak", 0), getStatistic(api.get(), "systemmem", 0));
    EXPECT_EQ(getCLContext(api.get(), 0), nullptr);
    EXPECT_EQ(getCLCommandQueue(api.get(), 0), nullptr);
    EXPECT_EQ(getCLDevice(api.get(), 0), 0u);
}

TEST(InfoTest, PoclEngineDescribesItsDeviceAndTheCpuEntry)
{
    // The device list then holds the OpenCL device at index 0 and the CPU entry at index 1.
    ApiHolder api(create(1u | DEVICE_CPU, 1980, 1080, 0));
    ASSERT_NE(api.impl(), nullptr);
    cmx::Device* device = api.impl()->getDevice(0);
    char name[256] = {};
    char board[256] = {};
    char version[256] = {};
    device->getDeviceName(name);
    device->getBoardName(board);
    device->getDeviceVersion(version);
    EXPECT_EQ(std::string(getInfo(api.get(), "devicename", 0)), std::string(name) + " [" + board + "]");
    EXPECT_EQ(std::string(getInfo(api.get(), "driverversion", 0)), std::string(version));
    EXPECT_STREQ(getInfo(api.get(), "devicename", 1), "cpu");
    // An index past the list names its last entry.
    EXPECT_STREQ(getInfo(api.get(), "devicename", 7), "cpu");

    EXPECT_NE(getCLContext(api.get(), 0), nullptr);
    EXPECT_NE(getCLCommandQueue(api.get(), 0), nullptr);
    EXPECT_NE(getCLDevice(api.get(), 0), 0u);
    // Index 1 is the CPU entry, which has no OpenCL context or device to hand out.
    EXPECT_EQ(getCLContext(api.get(), 1), nullptr);
    EXPECT_EQ(getCLDevice(api.get(), 1), 0u);
}

TEST(InfoTest, StatisticsOfTheDevice)
{
    ApiHolder api(create(1u, 1980, 1080, 0));
    ASSERT_NE(api.impl(), nullptr);
    cmx::Device* device = api.impl()->getDevice(0);
    // Statistic names ignore case, unlike the constants of getInfo.
    EXPECT_EQ(getStatistic(api.get(), "GPUMEM", 0), getStatistic(api.get(), "gpumem", 0));
    EXPECT_EQ(getStatistic(api.get(), "maxgpumem", 0), device->queryGlobalMemSize());
    EXPECT_GT(getStatistic(api.get(), "maxgpumem", 0), 0u);
    EXPECT_EQ(getStatistic(api.get(), "maxgpumemallocsize", 0), device->getMaxAllocSize());
    // An index past the list names the last device.
    EXPECT_EQ(getStatistic(api.get(), "maxgpumem", 5), getStatistic(api.get(), "maxgpumem", 0));
    // A name of 128 characters is refused with code 4, and the result is 0.
    const std::string tooLong(128, 's');
    EXPECT_EQ(getStatistic(api.get(), tooLong.c_str(), 0), 0u);
    EXPECT_EQ(getLastError(nullptr), 4);
}

TEST(InfoTest, DeviceInfoWithoutEngine)
{
    // Types 0 to 3 are the valid ones, so 4 is the first to give the unsupported text.
    for (s32 type = 0; type < 4; ++type)
        EXPECT_STREQ(getDeviceInfo(DEVICE_ALL_GPUS, type), "Currently support single device only");
    EXPECT_STREQ(getDeviceInfo(1u, 4), "Unsupported info type: 4");
    EXPECT_STREQ(getDeviceInfo(0u, 1), "");
    EXPECT_STREQ(getDeviceInfo(DEVICE_CPU, 0), "");
    EXPECT_EQ(std::string(getDeviceInfo(DEVICE_CPU, 1)), cpuName());

    // This device is made directly, without an engine. Its four texts are copied in the order of
    // the info types, before the device is deleted, so expected[type] can be compared by index
    // below.
    cmx::DeviceConfig config;
    cmx::Device* device = cmx::createDevice(cmx::TYPE_CL, &config);
    ASSERT_NE(device, nullptr);
    char expected[4][256] = {};
    device->getVendorName(expected[0]);
    device->getDeviceName(expected[1]);
    device->getBoardName(expected[2]);
    device->getDriverVersion(expected[3]);
    cmx::deleteDevice(device);
    for (s32 type = 0; type < 4; ++type)
    {
        EXPECT_STREQ(getDeviceInfo(1u, type), expected[type]) << type;
        EXPECT_EQ(getLastError(nullptr), 0);
    }
    // Without this, a device reporting only empty texts would pass the loop.
    EXPECT_STRNE(expected[1], "");
}
}  // namespace
