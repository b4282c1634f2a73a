// The device probes on the fake engine plug-in: the name list, one device, a set of devices.

#include <gtest/gtest.h>

#define CL_TARGET_OPENCL_VERSION 120
#include <CL/cl.h>

#include <string>

#include <FakeEngine.h>
#include <Vlm/VelkorLumetra.h>

namespace {

constexpr vlm_int kCpu = 16;
constexpr vlm_uint kGpuNameKey0 = 295;
constexpr vlm_uint kCpuNameKey = 311;
constexpr vlm_int kOtherMakerLeftOut = 2;

// Names from the list: an exact one, one of the other maker, and a partial one.
const char* const kExactName = "Solvane Pro Duo";
const char* const kOtherMakerName = "Tessaline Corvid K6000";
const char* const kPartialEntry = "Solvane Pro W9100";

// The name of this machine's first OpenCL CPU device, or "" when there is none.
std::string OpenClCpuDeviceName() {
  cl_platform_id platforms[8];
  cl_uint platformCount = 0;
  if (clGetPlatformIDs(8, platforms, &platformCount) != CL_SUCCESS) {
    return "";
  }
  for (cl_uint p = 0; p < platformCount && p < 8; ++p) {
    cl_device_id device = nullptr;
    cl_uint deviceCount = 0;
    if (clGetDeviceIDs(platforms[p], CL_DEVICE_TYPE_CPU, 1, &device, &deviceCount) != CL_SUCCESS || deviceCount == 0) {
      continue;
    }
    char name[512] = {};
    if (clGetDeviceInfo(device, CL_DEVICE_NAME, sizeof(name) - 1, name, nullptr) == CL_SUCCESS) {
      return name;
    }
  }
  return "";
}

struct NameCase {
  std::string name;
  vlm_int platform;
  bool listed;
};

TEST(DeviceNameList, ExactAndPartialMatches) {
  const NameCase cases[] = {
      {kExactName, 0, true},
      {"sOLVANE pro dUO", 0, true},                    // case is ignored
      {"Solvane Pro Duo 2", 0, false},                 // an exact entry must be equal
      {"x Solvane Pro Duo", 0, false},
      {kOtherMakerName, 0, true},
      {"tessaline corvid k6000", 0, true},
      {"TESSALINE CORVID K6000", kOtherMakerLeftOut, false},  // platform 2 leaves the other maker out
      {kExactName, kOtherMakerLeftOut, true},
      {kPartialEntry, 0, true},
      {"QUORVANE SOLVANE PRO W9100 (GFX9-XT)", 0, true},   // contains a partial entry, any case
      {"Quorvane Solvane(TM) Pro W9100", kOtherMakerLeftOut, true},
      {"Solvane Pro W91", 0, false},                   // a part of an entry is not enough
      {"", 0, false},
  };
  for (const NameCase& c : cases) {
    EXPECT_EQ(IsDeviceNameWhitelisted(c.name.c_str(), c.platform), c.listed) << c.name << " / " << c.platform;
  }
  EXPECT_FALSE(IsDeviceNameWhitelisted(nullptr, 0));
}

TEST(DeviceNameList, TheOpenClCpuDeviceOfThisMachineIsNotListed) {
  const std::string name = OpenClCpuDeviceName();
  if (name.empty()) {
    GTEST_SKIP() << "no OpenCL CPU device";
  }
  EXPECT_FALSE(IsDeviceNameWhitelisted(name.c_str(), 0)) << name;
  EXPECT_FALSE(IsDeviceNameWhitelisted(name.c_str(), kOtherMakerLeftOut)) << name;
}

class DeviceProbeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The plug-in is loaded once so that its recorder can be reached before the first probe.
    static const vlm_int loaded = vlmRegisterPlugin(VLM_FAKE_PLUGIN_PATH);
    ASSERT_GE(loaded, 0);
    recorder = fake::FindRecorder(VLM_FAKE_PLUGIN_PATH);
    ASSERT_NE(recorder, nullptr);
    recorder->Reset();
  }

  void TearDown() override {
    // Every probe context is deleted again, and with it its renderer.
    EXPECT_EQ(recorder->renderersCreated, recorder->renderersDeleted);
  }

  VLM_TOOLS_COMPATIBILITY Probe(vlm_int device, bool testNames, vlm_int platform = 0) {
    return vlmIsDeviceCompatible(VLM_FAKE_PLUGIN_PATH, device, nullptr, testNames, platform, 0);
  }

  fake::Recorder* recorder = nullptr;
};

TEST_F(DeviceProbeTest, AnAcceptedDeviceIsCompatibleWhateverItsNameWhenNamesAreNotTested) {
  recorder->contextInfo[kGpuNameKey0] = "Unknown Board";
  EXPECT_EQ(Probe(0, false), VLM_TOOLS_COMPATIBILITY_OK);
  EXPECT_EQ(Probe(kCpu, false), VLM_TOOLS_COMPATIBILITY_OK);
  EXPECT_EQ(recorder->Count("CreateContext"), 2);
  EXPECT_EQ(recorder->Count("GetContextInfoSize"), 0);  // names were not asked for
}

// The probe context is created with the device names when they are to be tested, so a listed
// device passes the test.
TEST_F(DeviceProbeTest, NamesAreTestedAgainstTheList) {
  recorder->contextInfo[kGpuNameKey0] = "Quorvane Solvane Pro W9100 (rev 2)";
  recorder->contextInfo[kGpuNameKey0 + 3] = kOtherMakerName;
  recorder->contextInfo[kCpuNameKey] = "pthread-generic-cpu";
  EXPECT_EQ(Probe(0, true), VLM_TOOLS_COMPATIBILITY_OK);
  EXPECT_EQ(Probe(3, true), VLM_TOOLS_COMPATIBILITY_OK);
  EXPECT_EQ(Probe(3, true, kOtherMakerLeftOut), VLM_TOOLS_COMPATIBILITY_NOT_LISTED);
  EXPECT_EQ(Probe(kCpu, true), VLM_TOOLS_COMPATIBILITY_NOT_LISTED);
  // A device without a name: its name cannot be read.
  EXPECT_EQ(Probe(5, true), VLM_TOOLS_COMPATIBILITY_PROBE_FAILED);
}

TEST_F(DeviceProbeTest, TheOpenClCpuDeviceOfThisMachineIsNotListed) {
  const std::string name = OpenClCpuDeviceName();
  if (name.empty()) {
    GTEST_SKIP() << "no OpenCL CPU device";
  }
  recorder->contextInfo[kCpuNameKey] = name;
  EXPECT_EQ(Probe(kCpu, true), VLM_TOOLS_COMPATIBILITY_NOT_LISTED) << name;
  EXPECT_EQ(Probe(kCpu, false), VLM_TOOLS_COMPATIBILITY_OK);
}

TEST_F(DeviceProbeTest, ContextCreationFailures) {
  recorder->FailWith("CreateContext", VLM_ERROR_UNSUPPORTED, "device not supported");
  EXPECT_EQ(Probe(0, false), VLM_TOOLS_COMPATIBILITY_UNSUPPORTED);
  recorder->FailWith("CreateContext", VLM_ERROR_INVALID_OBJECT, "no device");
  EXPECT_EQ(Probe(0, true), VLM_TOOLS_COMPATIBILITY_CREATION_FAILED);
  recorder->failures.clear();
  recorder->createContextResult = 7;
  EXPECT_EQ(Probe(0, false), VLM_TOOLS_COMPATIBILITY_CREATION_FAILED);
  recorder->createContextResult = 0;
  recorder->createReturnsNull = true;  // "No compute API plugin loaded!"
  EXPECT_EQ(Probe(kCpu, false), VLM_TOOLS_COMPATIBILITY_CREATION_FAILED);
}

TEST_F(DeviceProbeTest, BadIndexOrPluginFailsWithoutAContext) {
  EXPECT_EQ(Probe(17, false), VLM_TOOLS_COMPATIBILITY_PROBE_FAILED);
  EXPECT_EQ(Probe(-1, false), VLM_TOOLS_COMPATIBILITY_PROBE_FAILED);
  EXPECT_EQ(vlmIsDeviceCompatible("/nonexistent/libNoEngine.so", 0, nullptr, false, 0, 0),
            VLM_TOOLS_COMPATIBILITY_PROBE_FAILED);
  EXPECT_EQ(vlmIsDeviceCompatible(nullptr, 0, nullptr, false, 0, 0), VLM_TOOLS_COMPATIBILITY_PROBE_FAILED);
  EXPECT_EQ(recorder->Count("CreateContext"), 0);
}

// Probing again does not register the plug-in again: the registry does not grow.
TEST_F(DeviceProbeTest, RepeatedProbesReuseThePluginId) {
  EXPECT_EQ(Probe(0, false), VLM_TOOLS_COMPATIBILITY_OK);
  const vlm_int before = vlmRegisterPlugin(VLM_FAKE_PLUGIN_PATH);
  vlm_uint answer = 0;
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(Probe(0, false), VLM_TOOLS_COMPATIBILITY_OK);
    vlmAreDevicesCompatible(VLM_FAKE_PLUGIN_PATH, nullptr, false, 0x1, &answer, 0, 0);
    EXPECT_EQ(answer, 0x1u);
  }
  const vlm_int after = vlmRegisterPlugin(VLM_FAKE_PLUGIN_PATH);
  EXPECT_EQ(after, before + 1);
}

// A path the client has registered is not registered again by the probes: they use its id. The
// path is spelt differently from the one the other tests use, so that no probe has seen it.
TEST_F(DeviceProbeTest, ProbesUseTheIdOfAPathTheClientRegistered) {
  std::string path = VLM_FAKE_PLUGIN_PATH;
  path.insert(path.rfind('/'), "/.");
  const vlm_int clientId = vlmRegisterPlugin(path.c_str());
  ASSERT_GE(clientId, 0);

  EXPECT_EQ(vlmIsDeviceCompatible(path.c_str(), 0, nullptr, false, 0, 0), VLM_TOOLS_COMPATIBILITY_OK);
  vlm_uint answer = 0;
  vlmAreDevicesCompatible(path.c_str(), nullptr, false, 0x10001, &answer, 0, 0);
  EXPECT_EQ(answer, 0x10001u);
  EXPECT_EQ(recorder->Count("CreateContext"), 3);

  // The client's own registration still gives a new id, the next one: the probes added none.
  EXPECT_EQ(vlmRegisterPlugin(path.c_str()), clientId + 1);
}

TEST_F(DeviceProbeTest, AreDevicesCompatibleClearsTheFailedDevices) {
  recorder->contextInfo[kGpuNameKey0] = kExactName;        // listed
  recorder->contextInfo[kCpuNameKey] = "pthread-generic-cpu";  // not listed; GPU 1 has no name
  vlm_uint answer = 0;
  vlmAreDevicesCompatible(VLM_FAKE_PLUGIN_PATH, nullptr, true, 0x10003, &answer, 0, 0);
  EXPECT_EQ(answer, 0x1u);
  EXPECT_EQ(recorder->Count("CreateContext"), 3);

  // Without the name test every device that accepts a context stays.
  vlmAreDevicesCompatible(VLM_FAKE_PLUGIN_PATH, nullptr, false, 0x10003, &answer, 0, 0);
  EXPECT_EQ(answer, 0x10003u);
}

TEST_F(DeviceProbeTest, AreDevicesCompatibleProbesOnlyDeviceBits) {
  vlm_uint answer = 0;
  vlmAreDevicesCompatible(VLM_FAKE_PLUGIN_PATH, nullptr, false, 0x40001, &answer, 0, 0);
  EXPECT_EQ(answer, 0x40001u);
  EXPECT_EQ(recorder->Count("CreateContext"), 1);

  recorder->FailWith("CreateContext", VLM_ERROR_UNSUPPORTED, "");
  vlmAreDevicesCompatible(VLM_FAKE_PLUGIN_PATH, nullptr, false, 0x40001 | 0x8000, &answer, 0, 0);
  EXPECT_EQ(answer, 0x40000u);
}

TEST_F(DeviceProbeTest, AreDevicesCompatibleWithAPluginThatDoesNotRegister) {
  vlm_uint answer = 0;
  vlmAreDevicesCompatible("/nonexistent/libNoEngine.so", nullptr, false, 0x50003, &answer, 0, 0);
  EXPECT_EQ(answer, 0x40000u);
  vlmAreDevicesCompatible(VLM_FAKE_PLUGIN_CREATE_ONLY_PATH, nullptr, false, 0x3, &answer, 0, 0);
  EXPECT_EQ(answer, 0u);
  vlmAreDevicesCompatible(VLM_FAKE_PLUGIN_PATH, nullptr, false, 0x1, nullptr, 0, 0);  // no answer wanted
  EXPECT_EQ(recorder->Count("CreateContext"), 0);
}

}  // namespace
