// The context manager: once-only creation, the sticky failure, shared contexts per document, render
// type and option, the device list without an OpenCL runtime, context creation on the CPU and the
// release order of cameras and contexts.
#include "ContextTestSupport.h"

#include "core/camera.h"
#include "core/hash.h"
#include "settingskeys.h"
#include "utility.h"

#include <hostsim/docbuilder.h>
#include <hostsim/render.h>

#include <thread>

using namespace brevix;
using namespace brevix::glintwork;

namespace glintwork_test
{
namespace
{
// Drives the context manager through a headless host that the fixture starts and stops around each
// test, so no manager is carried from one test to the next. A test gets the manager, asks it for
// contexts by document, render type and option, then compares pointers, counts and the values
// written to preferences or document settings. Registration ids, the once-only message and the
// global switches belong to the process and outlive a manager, so ids are checked relative to a
// probe and switches are set back right after use. The constant is the message expected from a
// failed creation.
constexpr const char* INVALID = "Glintwork ContextManager is invalid!";

String EnginePath() { return String(GLINTWORK_HOST_ROOT) + "/libs/linux64/libOrvell64.so"; }

TEST_F(ContextTest, TwoThreadsGetOneManagerAndOneEngineRegistration)
{
  // Both results start as errors, so a thread that never stored its answer would fail the checks
  // below.
  Result<ContextManagerRef> a = IllegalStateError(BREVIX_SOURCE_POS, "unset");
  Result<ContextManagerRef> b = IllegalStateError(BREVIX_SOURCE_POS, "unset");
  // Each thread writes only its own result, and both are joined before either is read, so the test
  // itself adds no data race.
  std::thread first([&] { a = GetContextManager(true); });
  std::thread second([&] { b = GetContextManager(true); });
  first.join();
  second.join();
  ASSERT_TRUE(a.IsSuccess()) << a.GetError().ToString();
  ASSERT_TRUE(b.IsSuccess()) << b.GetError().ToString();
  EXPECT_EQ(a.GetValue().get(), b.GetValue().get());
  EXPECT_TRUE(IsContextManagerCreated());
  // Registration ids count up per registration in the process: the next one follows the manager's.
  const Int32 id = a.GetValue()->GetPluginId();
  ASSERT_GE(id, 0);
  // The probe takes an id itself. If the manager holds 5, the probe must get 6; a second
  // registration by the other thread would have pushed it to 7.
  EXPECT_EQ(vlmRegisterPlugin(EnginePath().c_str()), id + 1);
  EXPECT_EQ(a.GetValue()->GetPluginPath(), EnginePath());
}

// A failed creation is remembered: later calls return the same error until FreeContextManager
// clears it, even though no manager was ever made.
TEST_F(ContextTest, BadEnginePathIsStickyUntilFree)
{
  hostsim::SetFolder(FolderKind::RESOURCE, Url::FromPath(_userFolder));  // no engine below it
  Result<ContextManagerRef> m = GetContextManager(true);
  ASSERT_TRUE(m.IsError());
  EXPECT_EQ(m.GetError().GetMessage(), INVALID);
  EXPECT_FALSE(IsContextManagerCreated());

  // With the engine in place again, the failure stays without a new attempt.
  hostsim::SetFolder(FolderKind::RESOURCE, Url::FromPath(GLINTWORK_HOST_ROOT));
  // Counts registrations from outside. If this probe gets 4, the failing call below must take no
  // id, so the next probe gets 5 and the manager made after the release gets 6.
  const Int32 before = vlmRegisterPlugin(EnginePath().c_str());
  m = GetContextManager(true);
  ASSERT_TRUE(m.IsError());
  EXPECT_EQ(m.GetError().GetMessage(), INVALID);
  EXPECT_EQ(vlmRegisterPlugin(EnginePath().c_str()), before + 1);

  FreeContextManager();
  m = GetContextManager(true);
  ASSERT_TRUE(m.IsSuccess()) << m.GetError().ToString();
  EXPECT_EQ(m.GetValue()->GetPluginId(), before + 2);
}

TEST_F(ContextTest, ContextsAreSharedPerDocumentTypeAndOption)
{
  ContextManagerRef manager = Manager();
  ASSERT_TRUE(manager);
  hostsim::DocBuilder builder;
  BaseDocument* doc = builder.GetDocument().get();

  // The last argument true means look up only: with no context yet the call fails and adds no
  // entry. It has to run before the first creating call to see the empty state.
  Result<RenderContextRef> missing = manager->GetContextForDocument(doc, RENDERTYPE_FINAL, 0, true);
  ASSERT_TRUE(missing.IsError());
  EXPECT_EQ(missing.GetError().GetMessage(), "GPU context is missing and should not be created!");
  EXPECT_EQ(manager->GetContextCount(), 0u);

  Result<RenderContextRef> first = manager->GetContextForDocument(doc, RENDERTYPE_FINAL, 0, false);
  ASSERT_TRUE(first.IsSuccess()) << first.GetError().ToString();
  // Look up only again, so success proves that the context made above was found and not built
  // anew.
  Result<RenderContextRef> again = manager->GetContextForDocument(doc, RENDERTYPE_FINAL, 0, true);
  ASSERT_TRUE(again.IsSuccess());
  EXPECT_EQ(first.GetValue().get(), again.GetValue().get());
  // The context keeps its key as a signed Int32 while the hash is unsigned, hence the cast. Keys
  // above 0x7FFFFFFF show up negative in the context.
  EXPECT_EQ(static_cast<UInt32>(first.GetValue()->GetContextKey()), ComputeContextKey(doc, RENDERTYPE_FINAL, 0));
  EXPECT_TRUE(first.GetValue()->IsFinalRender());

  Result<RenderContextRef> option = manager->GetContextForDocument(doc, RENDERTYPE_FINAL, 1, false);
  ASSERT_TRUE(option.IsSuccess());
  EXPECT_NE(option.GetValue().get(), first.GetValue().get());
  EXPECT_EQ(manager->GetContextCount(), 2u);

  // A null document is refused even when creation is allowed, and the count stays at 2, so the
  // failed call leaves no entry behind.
  Result<RenderContextRef> none = manager->GetContextForDocument(nullptr, RENDERTYPE_FINAL, 0, false);
  ASSERT_TRUE(none.IsError());
  EXPECT_EQ(none.GetError().GetMessage(), "Context cannot be created!");
  EXPECT_EQ(manager->GetContextCount(), 2u);
}

TEST_F(ContextTest, ContextKeyFollowsItsInputs)
{
  // CRC-32C of 0xFFFFFFFF, two bytes and eight zero bytes, little-endian, for no document.
  const UInt8 bytes[] = {0xFF, 0xFF, 0xFF, 0xFF, 1, 2, 0, 0, 0, 0, 0, 0, 0, 0};
  // The 14 bytes are 4 of 0xFF, render type 1, option 2 and 8 zeros in place of a document. A
  // change in field order or width changes every key and fails here.
  EXPECT_EQ(ComputeContextKey(nullptr, 1, 2), Crc32c(bytes, sizeof(bytes)));
  hostsim::DocBuilder builder;
  BaseDocument* doc = builder.GetDocument().get();
  EXPECT_NE(ComputeContextKey(doc, 0, 0), ComputeContextKey(doc, 1, 0));
  EXPECT_NE(ComputeContextKey(doc, 0, 0), ComputeContextKey(doc, 0, 1));
  EXPECT_EQ(ComputeContextKey(doc, 0, 0), ComputeContextKey(doc, 0, 0));
}

TEST_F(ContextTest, ContextsOfFiftyDocumentsKeepTheirAddresses)
{
  ContextManagerRef manager = Manager();
  ASSERT_TRUE(manager);
  // The builders live until the end of the test, because the second loop looks the same documents
  // up again.
  std::vector<hostsim::DocBuilder> docs(50);
  std::vector<RenderContextRef> held;
  std::vector<RenderContext*> addresses;
  for (hostsim::DocBuilder& d : docs)
  {
    Result<RenderContextRef> c = manager->GetContextForDocument(d.GetDocument().get(), RENDERTYPE_INTERACTIVE, 0, false);
    ASSERT_TRUE(c.IsSuccess()) << c.GetError().ToString();
    addresses.push_back(c.GetValue().get());
    // Holding a reference to each context lets the last part use one after the manager has dropped
    // it.
    held.push_back(c.GetValue());
  }
  // The map grew many times over; every context is where it was and is still the shared one.
  for (size_t i = 0; i < docs.size(); ++i)
  {
    Result<RenderContextRef> c = manager->GetContextForDocument(docs[i].GetDocument().get(), RENDERTYPE_INTERACTIVE, 0, true);
    ASSERT_TRUE(c.IsSuccess());
    EXPECT_EQ(c.GetValue().get(), addresses[i]);
    // The key is recomputed with a literal 0 for the render type, so this also relies on
    // RENDERTYPE_INTERACTIVE being hashed as 0.
    EXPECT_EQ(addresses[i]->GetContextKey(), static_cast<Int32>(ComputeContextKey(docs[i].GetDocument().get(), 0, 0)));
  }
  // A removed context stays usable for the one still holding it.
  const UInt32 key = static_cast<UInt32>(held[0]->GetContextKey());
  // The key is read before the removal. Removing drops the manager's reference only; the one in
  // held keeps the context and its library context alive.
  manager->RemoveContext(key);
  EXPECT_EQ(manager->FindContext(key), nullptr);
  EXPECT_NE(held[0]->GetVlmContext(), nullptr);
}

// The message is shown once per process: the test has a suite of its own, so that it runs in a
// process of its own also when the tests of a suite share one.
using OpenClProbeTest = ContextTest;
TEST_F(OpenClProbeTest, CpuOnlyDeviceListWithoutOpenClRuntime)
{
  // Precondition of the test: a library in the process that exports clCreateContext would make the
  // manager probe OpenCL devices as well.
  for (const Url& lib : GetLoadedLibraries())
    ASSERT_EQ(FindSymbolInLoadedLibrary(lib, "clCreateContext"), nullptr) << lib.GetText();
  // Set before the manager is made, because the CPU entry takes its name from the host then. The
  // console is cleared first too, so that the message of this manager is counted.
  hostsim::SetProcessorName("Test Processor 9000");
  hostsim::ClearConsole();
  ContextManagerRef manager = Manager();
  ASSERT_TRUE(manager);
  const DeviceList devices = GetDevices();
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(devices[0].flag, 0x10000u);
  EXPECT_EQ(devices[0].nameKey, 311u);
  EXPECT_EQ(devices[0].name, "Test Processor 9000");
  EXPECT_TRUE(devices[0].driverVersion.empty());
  const BaseContainer prefs = GetPreferencesContainer();
  // The default of -1 tells a stored 0 from a missing entry. 4050 holds the number of GPUs without
  // the CPU, and with none there is no name at 4000 either.
  EXPECT_EQ(prefs.GetInt32(4050, -1), 0);
  EXPECT_EQ(prefs.GetDataPointer(4000), nullptr);

  // The missing runtime is told once per process, also across managers.
  FreeContextManager();
  // The device list lives and dies with the manager: empty after the release, filled again by the
  // next one.
  EXPECT_TRUE(GetDevices().empty());
  ASSERT_TRUE(Manager());
  const String message = LoadResourceString(10019);
  ASSERT_FALSE(message.empty());
  Int shown = 0;
  // The console holds the output of both managers, so a total of 1 means that the second one
  // stayed silent.
  for (const String& line : hostsim::GetConsoleTexts())
    shown += line == message;
  EXPECT_EQ(shown, 1);
  EXPECT_EQ(GetDevices().size(), 1u);
}

// Calls FilterDevices on lists built by hand, so no real hardware is needed. Intel GPUs go unless
// allowed, names containing "No Device" in either case go even then, and an unknown name stays.
TEST_F(ContextTest, DeviceNameFilter)
{
  struct Case
  {
    std::vector<String> gpus;
    bool allowIntel;
    std::vector<String> kept;
  };
  const Case cases[] = {
    {{"Quillon Vector 7", "Intel(R) Test Graphics 12", "Marrowfield Compute 5"},
     false,
     {"Quillon Vector 7", "Marrowfield Compute 5"}},
    {{"iNtEl Test Adapter", "Marrowfield Compute 5"}, true, {"iNtEl Test Adapter", "Marrowfield Compute 5"}},
    {{"No Device", "gpu with NO DEVICE attached", "Marrowfield Compute 5"}, true, {"Marrowfield Compute 5"}},
    {{"Unknown"}, false, {"Unknown"}},
    {{}, false, {}},
  };
  for (const Case& c : cases)
  {
    DeviceList list;
    for (size_t i = 0; i < c.gpus.size(); ++i)
    {
      DeviceEntry e;
      // GPU i gets flag 1 << i and name key 295 + i. The CPU below follows the same numbering at
      // position 16: 1 << 16 is 0x10000 and 295 + 16 is 311.
      e.flag = 1u << i;
      e.nameKey = 295 + static_cast<UInt32>(i);
      e.name = c.gpus[i];
      list.push_back(e);
    }
    DeviceEntry cpu;
    cpu.flag = 0x10000;
    cpu.nameKey = 311;
    cpu.name = "Intel Test Processor";  // the CPU is never filtered
    list.push_back(cpu);
    BaseContainer prefs;
    g_vlmEnableIntelDevicesWin = c.allowIntel;
    const DeviceList kept = FilterDevices(std::move(list), prefs);
    // Set back before the first ASSERT, which leaves the test on failure and would otherwise leave
    // the switch on for later tests.
    g_vlmEnableIntelDevicesWin = false;
    ASSERT_EQ(kept.size(), c.kept.size() + 1);
    for (size_t k = 0; k < c.kept.size(); ++k)
    {
      EXPECT_EQ(kept[k].name, c.kept[k]);
      // Kept names are stored without gaps. In the first case the GPUs at 0 and 2 survive, and the
      // latter is written at 4001, not 4002.
      EXPECT_EQ(prefs.GetString(4000 + static_cast<Int32>(k)), c.kept[k]);
    }
    // The entry after the last kept name is absent, and the count at 4050 leaves out the CPU: 2 in
    // the first case, although the returned list has 3 devices.
    EXPECT_EQ(prefs.GetDataPointer(4000 + static_cast<Int32>(c.kept.size())), nullptr);
    EXPECT_TRUE(kept.back().IsCpu());
    EXPECT_EQ(prefs.GetInt32(4050, -1), static_cast<Int32>(c.kept.size()));
  }
}

TEST_F(ContextTest, CreationLogAndFlagsOnTheCpu)
{
  // The fixture starts with "none"; "info" is needed for the creation message checked below.
  g_gpuVerbosity = "info";
  hostsim::SetProcessorName("Test Processor 9000");
  ContextManagerRef manager = Manager();
  ASSERT_TRUE(manager);
  hostsim::ClearConsole();
  hostsim::DocBuilder builder;
  BaseDocument* doc = builder.GetDocument().get();
  Result<RenderContextRef> c = manager->GetContextForDocument(doc, RENDERTYPE_FINAL, 0, false);
  ASSERT_TRUE(c.IsSuccess()) << c.GetError().ToString();
  EXPECT_EQ(c.GetValue()->GetCreationFlags(), 0x10000u);
  EXPECT_TRUE(c.GetValue()->UsesCpu());
  EXPECT_FALSE(c.GetValue()->HasGlInterop());
  const std::vector<String> lines = hostsim::GetConsoleTexts();
  ASSERT_FALSE(lines.empty());
  // Only the last line is compared, so other output may come before it.
  EXPECT_EQ(lines.back(),
            "Lumetra Info: VLM context created\n\t Rendertype: Offline Rendering\n\t OpenGL Interop: Disabled"
            "\n\t Device [0]: Test Processor 9000\n\t API: CPU Embree");
  // The document records the device it renders on.
  const BaseContainer* block = doc->GetData().GetContainer(PLUGIN_SETTINGS_ID);
  ASSERT_NE(block, nullptr);
  EXPECT_TRUE(block->GetBool(2000));
  // No out-of-core cache without renderer settings.
  EXPECT_FALSE(c.GetValue()->IsOutOfCoreTextureCacheEnabled());

  // Another render type of the same document makes a second context, which logs its own message.
  Result<RenderContextRef> preview = manager->GetContextForDocument(doc, RENDERTYPE_INTERACTIVE, 0, false);
  ASSERT_TRUE(preview.IsSuccess());
  EXPECT_NE(hostsim::GetConsoleTexts().back().find("Rendertype: Preview Rendering"), String::npos);
  EXPECT_FALSE(preview.GetValue()->IsFinalRender());
}

// Covers both places a device choice can live. Boxes 1100 and 1101 in the preferences and 8100 and
// 8101 in the document settings stand for final and interactive rendering; creation checks only
// the box of its own render type.
TEST_F(ContextTest, DeviceChoiceIsWrittenBackWhereItWasRead)
{
  ContextManagerRef manager = Manager();
  ASSERT_TRUE(manager);
  // Nothing checked in the preferences: the first device renders and its box gets checked there.
  hostsim::DocBuilder byPrefs;
  ASSERT_TRUE(byPrefs.AddVideoPost(GLINTWORK_VIDEOPOST_ID).IsSuccess());
  ASSERT_TRUE(manager->GetContextForDocument(byPrefs.GetDocument().get(), RENDERTYPE_FINAL, 0, false).IsSuccess());
  BaseContainer prefs = GetPreferencesContainer();
  EXPECT_TRUE(prefs.GetBool(1100));
  EXPECT_EQ(prefs.GetDataPointer(1101), nullptr);  // only the render type's box
  ASSERT_TRUE(GetDevices().front().useOffline);

  // The document chooses its own devices (8103): its settings are read and written, the
  // preferences stay.
  SetPreferencesContainer(BaseContainer(PREFS_CONTAINER_ID));
  hostsim::DocBuilder own;
  VideoPostNode* settings = own.AddVideoPost(GLINTWORK_VIDEOPOST_ID).GetValue();
  // Has to be set before the context is requested, since the devices are chosen during creation.
  settings->SetParameter(8103, Data(true));
  Result<RenderContextRef> c = manager->GetContextForDocument(own.GetDocument().get(), RENDERTYPE_INTERACTIVE, 0, false);
  ASSERT_TRUE(c.IsSuccess());
  EXPECT_TRUE(settings->GetData().GetBool(8101));
  EXPECT_FALSE(settings->GetData().GetBool(8100));
  EXPECT_EQ(GetPreferencesContainer().GetDataPointer(1101), nullptr);
  EXPECT_TRUE(c.GetValue()->UsesCpu());
  EXPECT_EQ(ComputeViewportDeviceHash(nullptr), 0u);
  const UInt32 hash = ComputeViewportDeviceHash(own.GetDocument().get());
  // Clears the box that creation had checked. The hash was taken while it was on, so it must
  // differ now.
  settings->SetParameter(8101, Data(false));
  EXPECT_NE(ComputeViewportDeviceHash(own.GetDocument().get()), hash);
}

TEST_F(ContextTest, OutOfCoreSettings)
{
  ContextManagerRef manager = Manager();
  ASSERT_TRUE(manager);
  struct Case
  {
    Int32 mode;
    Float64 cache;
    vlm_uint expected;
  };
  // The cache value is multiplied by 100 in both modes: 0.5 gives 50 and 2.25 gives 225. A
  // negative value ends at 0, which also reports the cache as disabled.
  for (const Case& c : {Case{1, 0.5, 50}, Case{0, 2.25, 225}, Case{1, -3, 0}})
  {
    hostsim::DocBuilder doc;
    VideoPostNode* settings = doc.AddVideoPost(GLINTWORK_VIDEOPOST_ID).GetValue();
    settings->SetParameter(1212, Data(true));
    settings->SetParameter(1211, Data(c.mode));
    settings->SetParameter(1210, Data(c.cache));
    Result<RenderContextRef> r = manager->GetContextForDocument(doc.GetDocument().get(), RENDERTYPE_FINAL, 0, false);
    ASSERT_TRUE(r.IsSuccess()) << r.GetError().ToString();
    // Starts at a value no case expects, so a query that wrote nothing would be noticed.
    vlm_uint texCache = 1234;
    ASSERT_EQ(vlmContextGetInfo(r.GetValue()->GetVlmContext(), 316, sizeof(texCache), &texCache, nullptr), VLM_SUCCESS);
    EXPECT_EQ(texCache, c.expected) << c.cache;
    EXPECT_EQ(r.GetValue()->IsOutOfCoreTextureCacheEnabled(), c.expected > 0);
  }
}

// Private contexts bypass the shared map: each call makes a new one, the key reads -1 and the
// manager's count stays 0.
TEST_F(ContextTest, PrivateContextsAreNotShared)
{
  ContextManagerRef manager = Manager();
  ASSERT_TRUE(manager);
  RenderContextRef a = manager->CreatePrivateContext(0x10000, 1, 0, nullptr);
  RenderContextRef b = manager->CreatePrivateContext(0x10000, -1, 1, nullptr);
  ASSERT_TRUE(a && b);
  EXPECT_NE(a.get(), b.get());
  EXPECT_NE(a->GetVlmContext(), nullptr);
  EXPECT_EQ(a->GetContextKey(), -1);
  EXPECT_TRUE(a->IsFinalRender());
  EXPECT_EQ(manager->GetContextCount(), 0u);
  Result<RenderContextRef> test = CreateTestRenderContext();
  ASSERT_TRUE(test.IsSuccess());
  EXPECT_TRUE(test.GetValue()->UsesCpu());
}

// Taking the status also resets it, so a second take gives 0 and an old error is not reported
// twice.
TEST_F(ContextTest, LastStatusIsTakenOnce)
{
  SetLastVlmStatus(-12);
  EXPECT_EQ(TakeLastVlmStatus(), -12);
  EXPECT_EQ(TakeLastVlmStatus(), 0);
}

TEST_F(ContextTest, PrintLastErrorOnlyWhenAsked)
{
  ContextManagerRef manager = Manager();
  ASSERT_TRUE(manager);
  RenderContextRef c = manager->CreatePrivateContext(0x10000, 1, 1, nullptr);
  hostsim::ClearConsole();
  // With the switch off the same call prints nothing; only the switch differs between the two
  // calls.
  PrintLastVlmError(c.get(), -12);
  EXPECT_TRUE(hostsim::GetConsoleTexts().empty());
  g_vlmPrintLastErrorMessage = true;
  PrintLastVlmError(c.get(), -12);
  g_vlmPrintLastErrorMessage = false;
  const std::vector<String> lines = hostsim::GetConsoleTexts();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), "VLM type of error: -12");
}

TEST_F(ContextTest, ManagerReleaseWithCamerasAndContextsStillHeld)
{
  // Cameras and contexts the front ends forgot to release go with the manager: each camera's
  // library camera is deleted while its context still exists (checked by the address sanitizer).
  ContextManagerRef manager = Manager();
  ASSERT_TRUE(manager);
  hostsim::DocBuilder builder;
  Result<RenderContextRef> c = manager->GetContextForDocument(builder.GetDocument().get(), RENDERTYPE_FINAL, 0, false);
  ASSERT_TRUE(c.IsSuccess());
  BaseDraw view;
  CameraRef camera = manager->CreateCamera(c.GetValue(), builder.GetDocument().get(), &view);
  ASSERT_TRUE(camera);
  EXPECT_NE(camera->GetVlmCamera(), nullptr);
  EXPECT_EQ(manager->GetCameraCount(), 1u);
  // The result holds a reference to the context, and storing an error in its place drops it. With
  // the camera reference gone too, only the manager still holds both.
  c = IllegalStateError(BREVIX_SOURCE_POS, "dropped");
  camera.reset();
  // The local reference has to go before the release, or it would keep the manager alive beyond
  // FreeContextManager.
  manager.reset();
  FreeContextManager();
  EXPECT_FALSE(IsContextManagerCreated());
  // The release leaves a state from which a new manager can be made.
  EXPECT_TRUE(Manager());
}

}  // namespace
}  // namespace glintwork_test
