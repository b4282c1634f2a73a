// Kernel warm-up: hashes, the decision to compile, the background compile job (on the CPU: a test
// device list whose GPU entry creates CPU contexts) and the clean-up of kernel caches.
#include "ContextTestSupport.h"
#include "NodeMaterialSupport.h"

#include "core/prefs.h"
#include "nodematerial/previews/previewprovider.h"
#include "nodematerial/previews/previewscenecache.h"
#include "utility.h"

#include <hostsim/files.h>

#include <filesystem>
#include <fstream>

namespace glintwork_test
{
namespace
{
using namespace brevix::glintwork;

DeviceEntry Gpu(UInt32 flag, const String& name, const String& driver)
{
  DeviceEntry e;
  e.flag = flag;
  e.nameKey = 295;
  e.driverKey = 349;
  e.name = name;
  e.driverVersion = driver;
  return e;
}

DeviceEntry Cpu()
{
  DeviceEntry e;
  e.flag = VLM_CREATION_FLAGS_ENABLE_CPU;
  e.nameKey = DeviceEntry::CPU_NAME_KEY;
  e.name = "CPU";
  return e;
}

bool ConsoleHas(const String& text)
{
  const std::vector<String> lines = hostsim::GetConsoleTexts();
  return std::find(lines.begin(), lines.end(), text) != lines.end();
}

class KernelCompileTest : public SharedHostTest
{
protected:
  static void SetUpTestSuite()
  {
    SharedHostTest::SetUpTestSuite();
    hostsim::SetFolder(FolderKind::APPLICATION, Url::FromPath(GLINTWORK_HOST_APPLICATION_DIR));
  }
  static void TearDownTestSuite()
  {
    ReleasePreviewSceneCache();
    SharedHostTest::TearDownTestSuite();
  }
  void SetUp() override
  {
    _manager = Manager();
    ASSERT_TRUE(_manager);
    _savedDevices = GetDevices();
    SetWorldContainer(PREFS_CONTAINER_ID, BaseContainer(PREFS_CONTAINER_ID));
    _manager->ResetKernelCheck();
    hostsim::ClearConsole();
  }
  void TearDown() override
  {
    _manager->StopKernelCompilation();
    (void)hostsim::ProcessMainThreadJobs();
    SetDevices(_savedDevices);
  }
  // Starts a forced compilation and waits until it has ended and its main-thread steps ran.
  bool CompileAndWait()
  {
    if (!_manager->StartKernelCompilation(true))
      return false;
    _manager->WaitForKernelCompilation();
    (void)hostsim::ProcessMainThreadJobs();
    return true;
  }

  NodeRegistration _nodes;
  ContextManagerRef _manager;
  DeviceList _savedDevices;
};

TEST(KernelHashTest, HashesFollowTheGpuDriversAndTheBuild)
{
  const DeviceList a = {Gpu(1, "G", "1.0"), Cpu()};
  const DeviceList b = {Gpu(1, "G", "1.1"), Cpu()};
  DeviceList cpuChanged = a;
  cpuChanged.back().driverVersion = "9";
  EXPECT_NE(ComputeKernelHash(a), ComputeKernelHash(b));
  EXPECT_NE(ComputeDeviceHash(a), ComputeDeviceHash(b));
  // The CPU entry takes no part, nor does a GPU's name.
  EXPECT_EQ(ComputeKernelHash(a), ComputeKernelHash(cpuChanged));
  DeviceList renamed = a;
  renamed.front().name = "other";
  EXPECT_EQ(ComputeDeviceHash(a), ComputeDeviceHash(renamed));
  // The kernel hash covers the build id as well, so it differs from the device hash.
  EXPECT_NE(ComputeKernelHash(a), ComputeDeviceHash(a));
  EXPECT_NE(ComputeKernelComparisonValue(1, 2), ComputeKernelComparisonValue(2, 1));
}

TEST_F(KernelCompileTest, UpToDateOrDeclinedKernelsAreNotCompiled)
{
  ASSERT_TRUE(_nodes.ok);
  SetDevices({Gpu(VLM_CREATION_FLAGS_ENABLE_CPU, "Test GPU", "1.0"), Cpu()});
  const DeviceList devices = GetDevices();
  BaseContainer prefs = GetPreferencesContainer();
  prefs.SetData(PREF_KERNEL_HASH, Data(static_cast<Int32>(ComputeKernelHash(devices))));
  prefs.SetData(PREF_DEVICE_HASH, Data(static_cast<Int32>(ComputeDeviceHash(devices))));
  prefs.SetData(PREF_COMPILE_PROMPT, Data(Int32{1}));
  SetPreferencesContainer(prefs);
  EXPECT_FALSE(_manager->StartKernelCompilation(false));
  EXPECT_FALSE(ConsoleHas("Lumetra: Kernels might require a re-compilation."));
  EXPECT_EQ(GetPreferencesContainer().GetInt32(PREF_COMPILE_PROMPT, -1), 1);

  // A new driver: the check ran once already, so nothing happens until it is reset; then, without
  // a user to answer, the question counts as declined.
  SetDevices({Gpu(VLM_CREATION_FLAGS_ENABLE_CPU, "Test GPU", "2.0"), Cpu()});
  EXPECT_FALSE(_manager->StartKernelCompilation(false));
  EXPECT_FALSE(ConsoleHas("Lumetra: Kernels might require a re-compilation."));
  _manager->ResetKernelCheck();
  EXPECT_FALSE(_manager->StartKernelCompilation(false));
  EXPECT_TRUE(ConsoleHas("Lumetra: Kernels might require a re-compilation."));
  EXPECT_EQ(GetPreferencesContainer().GetInt32(PREF_COMPILE_PROMPT, -1), 0);
  EXPECT_FALSE(_manager->IsCompilingKernels());
}

// An update of the operating system changes the kernel hash alone, and the next check asks to
// compile again; the same build asks nothing.
TEST_F(KernelCompileTest, NewOsBuildAsksForTheWarmUp)
{
  ASSERT_TRUE(_nodes.ok);
  struct BuildReset
  {
    ~BuildReset() { hostsim::SetOsBuildNumber(std::nullopt); }
  } reset;
  SetDevices({Gpu(VLM_CREATION_FLAGS_ENABLE_CPU, "Test GPU", "1.0"), Cpu()});
  const DeviceList devices = GetDevices();
  hostsim::SetOsBuildNumber(19045);
  EXPECT_EQ(GetMachineInfo().GetInt64(MACHINEINFO_OS_BUILD_NUMBER, 0), 19045);
  const UInt32 kernelHash = ComputeKernelHash(devices);
  const UInt32 deviceHash = ComputeDeviceHash(devices);
  BaseContainer prefs = GetPreferencesContainer();
  prefs.SetData(PREF_KERNEL_HASH, Data(static_cast<Int32>(kernelHash)));
  prefs.SetData(PREF_DEVICE_HASH, Data(static_cast<Int32>(deviceHash)));
  prefs.SetData(PREF_COMPILE_PROMPT, Data(Int32{1}));
  SetPreferencesContainer(prefs);

  // The same build: nothing to do.
  EXPECT_FALSE(_manager->StartKernelCompilation(false));
  EXPECT_FALSE(ConsoleHas("Lumetra: Kernels might require a re-compilation."));
  EXPECT_EQ(GetPreferencesContainer().GetInt32(PREF_COMPILE_PROMPT, -1), 1);

  // A new build: only the kernel hash moves, and the check asks (unanswered here: declined, so no
  // kernel is built).
  hostsim::SetOsBuildNumber(19046);
  EXPECT_NE(ComputeKernelHash(devices), kernelHash);
  EXPECT_EQ(ComputeDeviceHash(devices), deviceHash);
  _manager->ResetKernelCheck();
  EXPECT_FALSE(_manager->StartKernelCompilation(false));
  EXPECT_TRUE(ConsoleHas("Lumetra: Kernels might require a re-compilation."));
  EXPECT_EQ(GetPreferencesContainer().GetInt32(PREF_COMPILE_PROMPT, -1), 0);
  EXPECT_FALSE(_manager->IsCompilingKernels());
}

TEST_F(KernelCompileTest, HashesAreStoredOnlyWhenEveryDeviceCompiled)
{
  ASSERT_TRUE(_nodes.ok);
  // A device whose contexts cannot be made: the job fails and stores nothing.
  SetDevices({Gpu(1u << 15, "Missing GPU", "1.0"), Cpu()});
  ASSERT_TRUE(CompileAndWait());
  EXPECT_TRUE(ConsoleHas("Lumetra: Async compiling shaders failed"));
  EXPECT_FALSE(ConsoleHas("Lumetra: Compiling kernels successful. Time: 0 seconds"));
  EXPECT_EQ(GetPreferencesContainer().GetInt32(PREF_KERNEL_HASH, 0), 0);
  EXPECT_EQ(GetPreferencesContainer().GetInt32(PREF_DEVICE_HASH, 0), 0);
  EXPECT_FALSE(_manager->IsCompilingKernels());

  // A device that compiles (its contexts run on the CPU): both hashes are stored.
  hostsim::ClearConsole();
  const DeviceList devices = {Gpu(VLM_CREATION_FLAGS_ENABLE_CPU, "Test GPU", "1.0"), Cpu()};
  SetDevices(devices);
  BaseContainer prefs = GetPreferencesContainer();
  prefs.SetData(PREF_COMPILE_PROMPT, Data(Int32{1}));
  SetPreferencesContainer(prefs);
  ASSERT_TRUE(CompileAndWait());
  EXPECT_FALSE(ConsoleHas("Lumetra: Async compiling shaders failed"));
  EXPECT_EQ(static_cast<UInt32>(GetPreferencesContainer().GetInt32(PREF_KERNEL_HASH, 0)), ComputeKernelHash(devices));
  EXPECT_EQ(static_cast<UInt32>(GetPreferencesContainer().GetInt32(PREF_DEVICE_HASH, 0)), ComputeDeviceHash(devices));
  EXPECT_EQ(GetPreferencesContainer().GetInt32(PREF_COMPILE_PROMPT, -1), 0);
  EXPECT_FALSE(_manager->IsCompilingKernels());
  // Now up to date: an unforced check finds nothing to do.
  _manager->ResetKernelCheck();
  EXPECT_FALSE(_manager->StartKernelCompilation(false));
}

// The compilation is held inside its first preview (the test holds the preview scene cache).
TEST_F(KernelCompileTest, DeviceListIsNotRebuiltWhileKernelsCompile)
{
  ASSERT_TRUE(_nodes.ok);
  SetDevices({Gpu(VLM_CREATION_FLAGS_ENABLE_CPU, "Test GPU", "1.0"), Cpu()});
  std::shared_ptr<PreviewSceneCache> cache = GetPreviewSceneCache();
  ASSERT_TRUE(cache);
  {
    ScopedLock<Spinlock> hold(cache->GetLock());
    ASSERT_TRUE(_manager->StartKernelCompilation(true));
    EXPECT_TRUE(_manager->IsCompilingKernels());
    EXPECT_FALSE(_manager->StartKernelCompilation(true));
    ASSERT_TRUE(_manager->GetDeviceList(false).IsSuccess());
    const DeviceList devices = GetDevices();
    ASSERT_EQ(devices.size(), 2u);
    EXPECT_EQ(devices.front().name, "Test GPU");
    // The preferences page keeps its device option and clean button off, and its compile button
    // cancels.
    GlintworkPrefs page;
    BaseContainer hostContainer;
    EXPECT_FALSE(page.GetDEnabling(hostContainer, PREFS_DEVICE_OPTION));
    EXPECT_FALSE(page.GetDEnabling(hostContainer, PREFS_CLEAN_BUTTON));
    EXPECT_TRUE(page.Command(hostContainer, PREFS_COMPILE_BUTTON));
    EXPECT_FALSE(_manager->IsCompilingKernels());
    EXPECT_TRUE(page.GetDEnabling(hostContainer, PREFS_DEVICE_OPTION));
  }
  _manager->StopKernelCompilation();
  (void)hostsim::ProcessMainThreadJobs();
  EXPECT_TRUE(ConsoleHas("Lumetra: Compiling kernels cancelled"));
  EXPECT_EQ(GetPreferencesContainer().GetInt32(PREF_KERNEL_HASH, 0), 0);
  // Once the compilation is over, the list is built again from the probe.
  ASSERT_TRUE(_manager->GetDeviceList(false).IsSuccess());
  for (const DeviceEntry& e : GetDevices())
    EXPECT_NE(e.name, "Test GPU");
}

TEST_F(KernelCompileTest, CleaningDeletesOnlyCacheFoldersAndNeverFollowsLinks)
{
  namespace fs = std::filesystem;
  const fs::path data = GetPluginDataFolder().GetSystemPath();
  const fs::path outside = fs::path(s_userFolder) / "outside";
  fs::create_directories(data / "ac4368b1" / "kernels");
  fs::create_directories(data / "0badf00d" / "kernels");
  fs::create_directories(outside);
  std::ofstream(outside / "keep.txt") << "x";
  std::ofstream(data / "notes.txt") << "x";
  fs::create_directories(data / "Tracer");
  fs::create_directory_symlink(outside, data / "deadbeef");

  _manager->CleanKernelCache(false);
  EXPECT_TRUE(fs::exists(data / "ac4368b1" / "kernels"));
  EXPECT_FALSE(fs::exists(data / "0badf00d"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(data / "deadbeef")));
  EXPECT_TRUE(fs::exists(outside / "keep.txt"));
  EXPECT_TRUE(fs::exists(data / "notes.txt"));
  EXPECT_TRUE(fs::exists(data / "Tracer"));
  EXPECT_TRUE(ConsoleHas("Lumetra: Deleted kernel cache " + (data / "0badf00d").string()));

  _manager->CleanKernelCache(true);
  EXPECT_FALSE(fs::exists(data / "ac4368b1"));
  EXPECT_TRUE(fs::exists(data / "notes.txt"));
  EXPECT_TRUE(fs::exists(outside / "keep.txt"));
}

}  // namespace
}  // namespace glintwork_test
