/*
 * Checks how getDeviceCLVersion reads a float out of a device's version text. A stub device
 * supplies that text, so each case picks its own string and device type. Failures are caught by
 * errorCodeOf, and their text is then read with getLastErrorMessage(nullptr). The last test asks
 * for a GL-shared device with null handles and expects null back.
 */
#include "ApiTestHelpers.h"

#include <cmx/Device.h>

#include <clocale>
#include <cstring>
#include <string>

using namespace Orvell;

namespace
{
// An OpenCL-typed device that reports a given version text.
struct VersionDevice : cmx::Device
{
    // Keeps the pointer without copying, so the text must outlive the device; the tests pass
    // string literals.
    explicit VersionDevice(const char* version, int type = cmx::TYPE_CL) : cmx::Device(type), m_version(version) {}
    void initialize(const cmx::DeviceConfig*) override {}
    void release() override {}
    void waitForSync(cmx::SyncObject*) override {}
    void finish() override {}
    bool isSyncComplete(cmx::SyncObject*) override { return true; }
    void flush() override {}
    uint64_t getExecutionTime(cmx::SyncObject*) override { return 0; }
    bool isExtensionSupported(int) const override { return false; }
    void getDeviceName(char* out) const override { std::strcpy(out, "test device"); }
    void getDeviceVersion(char* out) const override { std::strcpy(out, m_version); }

    const char* m_version;
};

TEST(DeviceSelectionTest, VersionIsTheSecondWordOfTheVersionText)
{
    struct Case
    {
        const char* text;
        float expected;
    } cases[] = {
        {"OpenCL 1.2 test", 1.2f},
        {"OpenCL 2.0 test", 2.0f},
        {"OpenCL 3.0 PoCL 3.1", 3.0f},
        {"  OpenCL   1.1", 1.1f},
    };
    // Copied into a string because a later setlocale call may overwrite the returned buffer.
    // Passing null only queries the locale.
    const std::string localeBefore = std::setlocale(LC_NUMERIC, nullptr);
    for (const Case& c : cases)
    {
        VersionDevice device(c.text);
        EXPECT_FLOAT_EQ(getDeviceCLVersion(&device), c.expected) << c.text;
    }
    // The numeric locale of the process is never switched.
    EXPECT_EQ(std::string(std::setlocale(LC_NUMERIC, nullptr)), localeBefore);
}

TEST(DeviceSelectionTest, VersionTextWithoutNumberIsCode11)
{
    // "1e99999" has the form of a number but is far beyond the range of a float, so it fails like
    // plain words do.
    for (const char* text : {"OpenCL abc", "OpenCL", "", "OpenCL 1e99999"})
    {
        VersionDevice device(text);
        const int code = OrvellTest::errorCodeOf([&] { getDeviceCLVersion(&device); });
        EXPECT_EQ(code, 11) << "'" << text << "'";
        EXPECT_NE(std::string(getLastErrorMessage(nullptr)).find("OV_ASSERT failed: "), std::string::npos);
    }
}

TEST(DeviceSelectionTest, VersionOfANonOpenClDeviceIsCode13)
{
    // The text is valid here, so only the device type can cause code 13.
    VersionDevice device("OpenCL 1.2", cmx::TYPE_HOST);
    EXPECT_EQ(OrvellTest::errorCodeOf([&] { getDeviceCLVersion(&device); }), 13);
    EXPECT_NE(std::string(getLastErrorMessage(nullptr)).find("devicetype is wrong"), std::string::npos);
}

TEST(DeviceSelectionTest, GlSharedDeviceNeedsACurrentGlContext)
{
    EXPECT_EQ(createGlSharedDevice(0, nullptr, nullptr), nullptr);
}
}  // namespace
