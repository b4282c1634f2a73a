// The module in the headless host: start-up and registrations per host edition, a failing
// registration, plug-in messages, the scene hook, the view menu, the declared settings keys and
// enumerations, and an unload that leaves nothing of the module behind.
#include "main.h"
#include "menus.h"

#include <hostsim/commands.h>
#include <hostsim/materialexchange.h>
#include <hostsim/render.h>
#include <hostsim/testing.h>

#include <gtest/gtest.h>

using namespace brevix;

namespace
{
// Spelling the ids out as literals ties the tests to fixed numbers: a changed id in the module
// makes the lookups here fail instead of moving along with it.
constexpr Int32 VIDEOPOST_ID = 1037639;
constexpr Int32 TAG_ID = 1050995;
constexpr Int32 LIBRARY_ID = 1050997;
constexpr Int32 HOOK_ID = 1038569;
constexpr Int32 PREFS_ID = 1038496;
const Id EXPORTER_EXCHANGE_CLASS{"brevix.class.nodespaceviewportmaterial.vlm"};
const Id NODESPACE{"brevix.nodespace.vlm"};
// The order counts as well as the content, because the list is compared as a whole vector with
// what the host returns. The numbers are not contiguous: 300001088 is not among them.
const std::vector<Int32> COMMAND_IDS = {300001086, 300001087, 300001089, 300001090, 300001091,
                                        300001092, 300001093, 300001094, 300001095};

// Asks the host by id for the renderer, tag, library, scene hook, page, commands and descriptions.
// Settings keys, data types and module information are not part of the answer, so the unload test
// checks those separately.
bool NothingRegistered()
{
  return !FindVideoPostPlugin(VIDEOPOST_ID) && !FindTagPlugin(TAG_ID) && !CheckLibrary(LIBRARY_ID, 32) &&
         !FindSceneHookPlugin(HOOK_ID) && !FindPrefsPage(PREFS_ID) && GetCommandPluginIds().empty() &&
         FindDescription(VIDEOPOST_ID).empty() && FindDescription(TAG_ID).empty() && FindDescription(PREFS_ID).empty();
}

// Start is called by the tests themselves rather than from SetUp, because the host's edition
// differs between them and has to be fixed before the host starts.
class GlintworkModuleTest : public ::testing::Test
{
protected:
  // Brings up the host and loads the module, but does not start it, so a test can arrange menus or
  // rival registrations in between. If loading fails, ASSERT_TRUE leaves this function with
  // _module still empty, and TearDown then skips the module's part.
  void Start(Int32 edition)
  {
    hostsim::HostOptions options;
    options.edition = edition;
    hostsim::StartHost(options);
    // Clearing the menus here means a test has to set its own menu after Start, not before it.
    hostsim::ClearMenuResources();
    Result<hostsim::ModuleRef> m = hostsim::LoadModule(Url::FromPath(GLINTWORK_MODULE));
    ASSERT_TRUE(m.IsSuccess()) << m.GetError().ToString();
    _module = m.GetValue();
  }
  // Goes in the reverse order of the set-up: the module is ended, then unloaded, and the host
  // stops last. It also has to cope with an empty _module, since some tests take the module down
  // themselves.
  void TearDown() override
  {
    if (_module)
    {
      hostsim::EndModule(_module);
      hostsim::UnloadModule(_module);
    }
    hostsim::ClearMenuResources();
    hostsim::StopHost();
  }
  // Empty until Start succeeds. A test that unloads the module by hand resets it, so that TearDown
  // does not end the same module twice.
  hostsim::ModuleRef _module;
};

TEST_F(GlintworkModuleTest, Edition10RegistersEverythingInOrder)
{
  Start(10);
  // The id and the dependencies are read before StartModule, so loading alone must be enough to
  // provide them.
  EXPECT_EQ(hostsim::GetModuleId(_module), "brevix.cvx.glintwork");
  const std::vector<String> deps = hostsim::GetModuleDependencies(_module);
  // The size is asserted first because front() and back() must not be called on an empty vector.
  // The names between the two ends are not compared.
  ASSERT_EQ(deps.size(), 20u);
  EXPECT_EQ(deps.front(), "brevix.asset.framework");
  EXPECT_EQ(deps.back(), "brevix.volume.framework");

  ASSERT_TRUE(hostsim::StartModule(_module));
  std::optional<VideoPostRegistration> vp = FindVideoPostPlugin(VIDEOPOST_ID);
  ASSERT_TRUE(vp);
  EXPECT_EQ(vp->info, 0x20000008);
  EXPECT_EQ(vp->diskLevel, 3);
  EXPECT_EQ(vp->description, "VPGlintwork");
  EXPECT_FALSE(vp->name.empty());  // string 10001 of the plug-in's resource
  std::optional<TagRegistration> tag = FindTagPlugin(TAG_ID);
  ASSERT_TRUE(tag);
  EXPECT_EQ(tag->info, 9);
  EXPECT_EQ(tag->diskLevel, 1);
  EXPECT_EQ(tag->description, "tvolume");
  EXPECT_NE(CheckLibrary(LIBRARY_ID, 32), nullptr);
  std::optional<SceneHookRegistration> hook = FindSceneHookPlugin(HOOK_ID);
  ASSERT_TRUE(hook);
  EXPECT_EQ(hook->priority, 2000);
  EXPECT_EQ(hook->name, "GlintworkSceneHook");
  // Comparing whole vectors catches a missing, an additional and a reordered command alike.
  EXPECT_EQ(GetCommandPluginIds(), COMMAND_IDS);
  for (Int32 id : COMMAND_IDS)
    EXPECT_EQ(FindCommandPlugin(id)->info, 0x10000000) << id;
  std::optional<PrefsRegistration> prefs = FindPrefsPage(PREFS_ID);
  ASSERT_TRUE(prefs);
  EXPECT_EQ(prefs->name, "Lumetra");
  // The descriptions of the renderer, the tag and the page are filed under their ids.
  EXPECT_EQ(FindDescription(VIDEOPOST_ID), "VPGlintwork");
  EXPECT_EQ(FindDescription(TAG_ID), "tvolume");
  EXPECT_EQ(FindDescription(PREFS_ID), "PrefsGlintwork");
  Description page;
  // The unknown name in the next check shows that LoadDescription can fail, which gives this
  // success its meaning.
  EXPECT_TRUE(page.LoadDescription("PrefsGlintwork"));
  EXPECT_FALSE(page.LoadDescription("PrefsElsewhere"));
}

TEST_F(GlintworkModuleTest, OtherEditionsRegisterNothing)
{
  // Both editions run in one test, so the loop calls TearDown itself to get a fresh host for the
  // second pass. The framework calls TearDown once more afterwards, then with an empty _module.
  for (Int32 edition : {0, 5})
  {
    Start(edition);
    hostsim::SetMenuResource("M_VIEW_WINDOW", MenuContainer());
    // An edition without registrations is not an error: the start still reports success.
    EXPECT_TRUE(hostsim::StartModule(_module)) << edition;
    EXPECT_TRUE(NothingRegistered()) << edition;
    // Edition 5 is one the plug-in knows, so its view menu is still built; edition 0 gets none.
    EXPECT_FALSE(hostsim::SendPluginMessage(_module, glintwork::MSG_BUILD_MENU, nullptr));
    // The menu was set empty above, so the count is exactly what the module added: one submenu for
    // edition 5, nothing for edition 0.
    EXPECT_EQ(SearchMenuResource("M_VIEW_WINDOW")->entries.size(), edition == 5 ? 1u : 0u) << edition;
    TearDown();
    _module.reset();
  }
}

TEST_F(GlintworkModuleTest, FailingTagRegistrationLeavesOnlyTheRenderer)
{
  Start(10);
  // Another plug-in holds the volume tag's id, so the plug-in's registration fails.
  TagRegistration other;
  // This has to happen between Start and StartModule: the host must be running to take the
  // registration, and the id must be occupied before the module asks for it.
  other.id = TAG_ID;
  other.alloc = [] { return new TagData; };
  ASSERT_TRUE(RegisterTagPlugin(other));
  EXPECT_FALSE(hostsim::StartModule(_module));
  // The renderer is registered ahead of the tag and is not rolled back when the tag fails. The
  // library, hook, commands and page are not registered after the failure.
  EXPECT_TRUE(FindVideoPostPlugin(VIDEOPOST_ID));
  EXPECT_FALSE(CheckLibrary(LIBRARY_ID, 32));
  EXPECT_FALSE(FindSceneHookPlugin(HOOK_ID));
  EXPECT_TRUE(GetCommandPluginIds().empty());
  EXPECT_FALSE(FindPrefsPage(PREFS_ID));
  // The test made this registration, so it takes it back itself before the host stops.
  UnregisterTagPlugin(TAG_ID);
}

TEST_F(GlintworkModuleTest, Messages)
{
  Start(10);
  ASSERT_TRUE(hostsim::StartModule(_module));
  // Starts at a value other than the expected one, so the check proves that the message wrote
  // through the pointer. Without a pointer the query still counts as handled.
  Int32 answer = 0;
  EXPECT_TRUE(hostsim::SendPluginMessage(_module, glintwork::MSG_VERSION_QUERY, &answer));
  EXPECT_EQ(answer, 10000);
  EXPECT_TRUE(hostsim::SendPluginMessage(_module, glintwork::MSG_VERSION_QUERY, nullptr));

  // Message 1 resets the fifth member of the record the sixth member points at.
  UInt64 inner[5] = {1, 2, 3, 4, 5};
  // The sixth member, index 5, carries the address of inner as an integer. The module follows it
  // and clears inner[4], which goes from 5 to 0, while the neighbour inner[3] keeps its 4.
  UInt64 outer[6] = {0, 0, 0, 0, 0, reinterpret_cast<uintptr_t>(inner)};
  EXPECT_TRUE(hostsim::SendPluginMessage(_module, glintwork::MSG_RECORD_RESET, outer));
  EXPECT_EQ(inner[4], 0u);
  EXPECT_EQ(inner[3], 4u);
  // Here the sixth member is zero, so there is no inner record to follow. That case and a missing
  // outer record are both accepted as handled.
  UInt64 empty[6] = {};
  EXPECT_TRUE(hostsim::SendPluginMessage(_module, glintwork::MSG_RECORD_RESET, empty));
  EXPECT_TRUE(hostsim::SendPluginMessage(_module, glintwork::MSG_RECORD_RESET, nullptr));

  // Releasing caches before any render context exists is harmless and not "handled".
  EXPECT_FALSE(hostsim::SendPluginMessage(_module, glintwork::MSG_RELEASE_CACHES, nullptr));
  EXPECT_FALSE(hostsim::SendPluginMessage(_module, glintwork::MSG_RELEASE_CACHES_2, nullptr));
  EXPECT_FALSE(hostsim::SendPluginMessage(_module, 4711, nullptr));

  // The scene hook answers document events through its base.
  auto doc = BaseDocument::Alloc();
  // The answer is 1 for all three kinds and also when no kind is passed, so the hook must check
  // the data pointer before reading it.
  for (Int32 kind : {1000, 1008, 5})
    EXPECT_EQ(SendSceneHookMessage(doc.get(), glintwork::MSG_DOCUMENT_EVENT, &kind), 1) << kind;
  EXPECT_EQ(SendSceneHookMessage(doc.get(), glintwork::MSG_DOCUMENT_EVENT, nullptr), 1);
}

TEST_F(GlintworkModuleTest, ViewMenuHoldsNineCommandsAndThreeSeparators)
{
  Start(10);
  MenuContainer view;
  // The entry that is already there shows that the module appends its submenu: it is expected at
  // index 1, behind this one.
  view.Add(MENURESOURCE_COMMAND, String("IDM_SOMETHING"));
  hostsim::SetMenuResource("M_VIEW_WINDOW", view);
  ASSERT_TRUE(hostsim::StartModule(_module));
  const Int before = hostsim::GetMenuUpdateCount();
  // The message reports "not handled" although it changes the menu, so its result says nothing
  // about whether the menu was built.
  EXPECT_FALSE(hostsim::SendPluginMessage(_module, glintwork::MSG_BUILD_MENU, nullptr));
  EXPECT_EQ(hostsim::GetMenuUpdateCount(), before + 1);
  const MenuContainer* menu = SearchMenuResource("M_VIEW_WINDOW");
  ASSERT_EQ(menu->entries.size(), 2u);
  ASSERT_EQ(menu->entries[1].kind, MENURESOURCE_SUBMENU);
  const auto& sub = std::get<MenuContainer>(menu->entries[1].value).entries;
  // The submenu is flattened to strings so that one comparison covers kind, text and order. A
  // command becomes "3:PLUGIN_CMD_300001086" and a separator "-". std::get throws if an entry
  // holds another type than its kind promises, which fails the test too.
  std::vector<String> texts;
  for (const auto& e : sub)
  {
    if (e.kind == MENURESOURCE_SEPARATOR)
    {
      EXPECT_EQ(std::get<Int32>(e.value), 1);
      texts.push_back("-");
    }
    else
      texts.push_back(std::to_string(e.kind) + ":" + std::get<String>(e.value));
  }
  // Thirteen entries in all: the title, nine commands and three separators.
  const std::vector<String> expected = {
    "4:Lumetra", "3:PLUGIN_CMD_300001086", "3:PLUGIN_CMD_300001087", "-", "3:PLUGIN_CMD_300001089",
    "3:PLUGIN_CMD_300001090", "-", "3:PLUGIN_CMD_300001091", "3:PLUGIN_CMD_300001092", "3:PLUGIN_CMD_300001093",
    "3:PLUGIN_CMD_300001094", "-", "3:PLUGIN_CMD_300001095"};
  EXPECT_EQ(texts, expected);
}

TEST_F(GlintworkModuleTest, ViewMenuStaysWhenTheHostHasItsOwnEntry)
{
  Start(10);
  MenuContainer inner;
  // The command sits one level down, inside a submenu, so the module's search for it has to
  // descend and not just look at the top entries.
  inner.Add(MENURESOURCE_COMMAND, String("IDM_GPU_USEASPREVIEW"));
  MenuContainer view;
  view.Add(MENURESOURCE_SUBMENU, inner);
  hostsim::SetMenuResource("M_VIEW_WINDOW", view);
  ASSERT_TRUE(hostsim::StartModule(_module));
  hostsim::SendPluginMessage(_module, glintwork::MSG_BUILD_MENU, nullptr);
  EXPECT_EQ(SearchMenuResource("M_VIEW_WINDOW")->entries.size(), 1u);
}

TEST_F(GlintworkModuleTest, ModuleInformationKeysAndEnumerations)
{
  // The module is loaded but not started in this test, so the module information, settings keys
  // and data types below must be in place from loading alone.
  Start(10);
  std::optional<DataDictionary> info = ModuleInfoRegistry().Find(Id("brevix.moduleinfo.quorvanelumetra"));
  ASSERT_TRUE(info);
  EXPECT_EQ(info->GetKeys().size(), 3u);
  EXPECT_EQ(info->Get(Id("brevix.moduleversioninfo.modulename"))->Get<String>().GetValue(), "quorvanelumetra");
  EXPECT_EQ(info->Get(Id("brevix.moduleversioninfo.description"))->Get<String>().GetValue(), "Quorvane Velkor Lumetra");
  EXPECT_EQ(info->Get(Id("brevix.moduleversioninfo.versionnumberstring"))->Get<String>().GetValue(),
            "0x010033300_ac4368b1");

  struct Key
  {
    const char* name;
    ConfigType type;
    Data def;
  };
  const Key keys[] = {
    {"g_gpuVerbosity", ConfigType::STRING, Data("none")},
    {"g_vlmNodeFeatureHighlight", ConfigType::BOOL, Data(false)},
    {"g_vlmAORayCount", ConfigType::INT, Data(Int64(4))},
    {"g_vlmASThreshold", ConfigType::FLOAT, Data(0.05)},
    {"g_vlmASTileSize", ConfigType::INT, Data(Int64(8))},
    {"g_vlmAbort", ConfigType::BOOL, Data(false)},
    {"g_vlmAcceleration", ConfigType::INT, Data(Int64(0))},
    {"g_vlmCompileShaders", ConfigType::BOOL, Data(false)},
    {"g_vlmEnableAS", ConfigType::BOOL, Data(false)},
    {"g_vlmEnableAllDevicesOSX", ConfigType::BOOL, Data(false)},
    {"g_vlmEnableIntelDevicesWin", ConfigType::BOOL, Data(false)},
    {"g_vlmForceComputeAPI", ConfigType::STRING, Data("default")},
    {"g_vlmMinSPP", ConfigType::INT, Data(Int64(32))},
    {"g_vlmOocPath", ConfigType::STRING, Data("")},
    {"g_vlmPrintLastErrorMessage", ConfigType::BOOL, Data(false)},
    {"g_vlmOrvellAllowDebugOutput", ConfigType::BOOL, Data(false)},
    {"g_vlmTracer", ConfigType::BOOL, Data(false)},
    {"g_vlmUseSemiStaticLB", ConfigType::BOOL, Data(true)},
    {"g_vlmVisualizeLoad", ConfigType::BOOL, Data(false)},
    {"g_vlmEnableVolumeRendering", ConfigType::BOOL, Data(true)},
    {"g_vlmCacheSec", ConfigType::INT, Data(Int64(10))},
    {"g_vlmUseNewBaker", ConfigType::BOOL, Data(false)},
  };
  for (const Key& k : keys)
  {
    std::optional<ConfigKeyInfo> reg = hostsim::FindConfigKey(k.name);
    // An assertion rather than an expectation, since reg is dereferenced in the lines that follow.
    // The key's name is printed so a failure can be traced to its row.
    ASSERT_TRUE(reg) << k.name;
    EXPECT_EQ(reg->type, k.type) << k.name;
    EXPECT_EQ(reg->defaultValue, k.def) << k.name;
    EXPECT_EQ(reg->category, 1) << k.name;
  }
  EXPECT_EQ(hostsim::FindConfigKey("g_vlmCacheSec")->maximum, 10000);
  EXPECT_EQ(hostsim::FindConfigKey("g_vlmMinSPP")->minimum, 8);

  const DataType* verbosity = FindDataType(Id("VERBOSITY"));
  ASSERT_NE(verbosity, nullptr);
  EXPECT_EQ(EnumValueToString(*verbosity->GetEnumInfo(), 3), "NONE");
  const DataType* flags = FindDataType(Id("SCENE_UPDATEFLAGS"));
  ASSERT_NE(flags, nullptr);
  EXPECT_TRUE(flags->GetEnumInfo()->flags);
  // In a flags enumeration a combined value can have a name of its own: 0xffff gives "ALL".
  EXPECT_EQ(EnumValueToString(*flags->GetEnumInfo(), 0xffff), "ALL");
  EXPECT_NE(FindDataType(Id("NodePreviewRequest::INTEND")), nullptr);
  EXPECT_NE(FindDataType(Id("brevix.render.datatype.displacement")), nullptr);
  EXPECT_NE(FindDataType(Id("brevix.render.datatype.volume")), nullptr);
}

TEST_F(GlintworkModuleTest, UnloadLeavesNothingRegistered)
{
  Start(10);
  ASSERT_TRUE(hostsim::StartModule(_module));
  // Loaded, the module's node space names its viewport material class, which the host can make.
  ASSERT_FALSE(FindMaterialExchangeClass(EXPORTER_EXCHANGE_CLASS).IsNull());
  EXPECT_TRUE(FindMaterialExchangeClass(EXPORTER_EXCHANGE_CLASS).Create().IsSuccess());
  std::optional<NodeSpaceRef> space = MaterialNodeSpaceRegistry().Find(NODESPACE);
  ASSERT_TRUE(space && *space);
  EXPECT_EQ(*(*space)->GetData().Get(Id(NODESPACE_MATERIALEXCHANGECLASS)), Data(EXPORTER_EXCHANGE_CLASS));
  // Drops the test's reference to the node space before the module goes, so that nothing made by
  // the module is still held across the unload.
  space.reset();
  // Done by hand instead of through TearDown, because the host has to keep running to be asked
  // what is left.
  hostsim::EndModule(_module);
  hostsim::UnloadModule(_module);
  _module.reset();
  EXPECT_TRUE(NothingRegistered());
  EXPECT_FALSE(ModuleInfoRegistry().Find(Id("brevix.moduleinfo.quorvanelumetra")));
  EXPECT_FALSE(hostsim::IsConfigKeyRegistered("g_gpuVerbosity"));
  EXPECT_FALSE(hostsim::IsConfigKeyRegistered("g_vlmCacheSec"));
  EXPECT_EQ(FindDataType(Id("VERBOSITY")), nullptr);
  EXPECT_EQ(FindDataType(Id("brevix.render.datatype.volume")), nullptr);
  EXPECT_TRUE(FindMaterialExchangeClass(EXPORTER_EXCHANGE_CLASS).IsNull());

  // Loading it again works as the first time.
  Result<hostsim::ModuleRef> again = hostsim::LoadModule(Url::FromPath(GLINTWORK_MODULE));
  ASSERT_TRUE(again.IsSuccess()) << again.GetError().ToString();
  // Handing the second instance to _module lets TearDown end and unload it like any other.
  _module = again.GetValue();
  EXPECT_TRUE(hostsim::StartModule(_module));
  EXPECT_TRUE(FindVideoPostPlugin(VIDEOPOST_ID));
}

}  // namespace
