// Status checks and their texts, user messages, logging and the document utilities.
#include "nodematerial/descriptionhelpers.h"
#include "viewport_render/interactiverenderers.h"
#include "utility.h"

#include <hostsim/bitmapsavers.h>
#include <hostsim/jobs.h>
#include <hostsim/testing.h>

#include <gtest/gtest.h>

#include <thread>

// The log level; in the module it is a settings key, here the tests set it directly.
brevix::String g_gpuVerbosity = "none";

using namespace brevix;
using namespace brevix::glintwork;

namespace
{
// Every test starts with a host that forbids the user interface, an empty console, verbosity
// "none" and no stored status. The verbosity, the GUI flag and the last status outlive a single
// test, so they are set back here instead of relying on each test to do it.
class GlintworkUtilityTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    hostsim::HostOptions options;
    options.forbidGui = true;
    hostsim::StartHost(options);
    hostsim::ClearConsole();
    g_gpuVerbosity = "none";
    (void)TakeLastVlmStatus();
  }
  void TearDown() override
  {
    g_gpuVerbosity = "none";
    g_guiForbidden = false;
    hostsim::StopHost();
  }
};

// The check macro returns an error out of this function for a failing status, so OK() is reached
// only when the status passes. With -12 the caller gets an error, with 0 a success.
Result<void> FailingCall(Int32 status)
{
  GLINTWORK_VLM_CHECK(status);
  return OK();
}

TEST_F(GlintworkUtilityTest, StatusNames)
{
  // Besides named codes the table holds a gap between them (-4), the value just below the last
  // name (-29), zero, a positive number and the smallest Int32. A lookup by negated status must
  // not overflow on that last one or read outside its names.
  const std::pair<Int32, const char*> cases[] = {
    {-1, "VLM_ERROR_COMPUTE_API_NOT_SUPPORTED"}, {-3, "VLM_ERROR_OUT_OF_VIDEO_MEMORY"}, {-4, "Unknown Error"},
    {-5, "VLM_ERROR_INVALID_LIGHTPATH_EXPR"},   {-12, "VLM_ERROR_INVALID_PARAMETER"},   {-21, "VLM_ERROR_MATERIAL_STACK_OVERFLOW"},
    {-28, "VLM_ERROR_NODETYPE"},                {0, "Unknown Error"},                   {1, "Unknown Error"},
    {-29, "Unknown Error"},                     {INT32_MIN, "Unknown Error"},
  };
  for (const auto& [status, name] : cases)
    EXPECT_STREQ(GetVlmStatusName(status), name) << status;
}

TEST_F(GlintworkUtilityTest, FailedCallKeepsTheCallersErrorAndLogsOnlyWhenVerbose)
{
  Result<void> r = FailingCall(-12);
  ASSERT_TRUE(r.IsError());
  EXPECT_EQ(r.GetError().GetKind(), ErrorKind::UNKNOWN);
  EXPECT_STREQ(r.GetError().GetPosition().file, "utility");
  // The expected position is a fixed one in "utility", not the place in FailingCall where the
  // check stands. The console line further down carries another fixed line number, 100.
  EXPECT_EQ(r.GetError().GetPosition().line, 114);
  EXPECT_TRUE(hostsim::GetConsoleLines().empty());  // "none": nothing is written
  // Taking the status also clears it: the first call answers -12, the second 0. The status is kept
  // even though nothing was logged.
  EXPECT_EQ(TakeLastVlmStatus(), -12);
  EXPECT_EQ(TakeLastVlmStatus(), 0);

  g_gpuVerbosity = "error";
  EXPECT_TRUE(FailingCall(-4).IsError());
  std::vector<hostsim::ConsoleLine> lines = hostsim::GetConsoleLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].text, "Lumetra Error: Unknown Error");
  EXPECT_EQ(lines[0].file, "utility");
  EXPECT_EQ(lines[0].line, 100);
  EXPECT_EQ(lines[0].flags, OUTPUT_DIAGNOSTIC);
  EXPECT_EQ(TakeLastVlmStatus(), -4);
  // A passing check neither returns an error nor leaves a status behind.
  EXPECT_TRUE(FailingCall(0).IsSuccess());
  EXPECT_EQ(TakeLastVlmStatus(), 0);
}

TEST_F(GlintworkUtilityTest, LogLevels)
{
  struct Case
  {
    const char* verbosity;
    bool info, error, debug;
  };
  // The levels are not cumulative. Errors show at "info", "error" and "debug", but "debug" does
  // not include info messages, nor "info" debug messages. The words are case-sensitive, and an
  // unknown one such as "Info" or "all" silences everything, just like "none".
  const Case cases[] = {
    {"none", false, false, false}, {"info", true, true, false}, {"error", false, true, false},
    {"debug", false, true, true},  {"Info", false, false, false}, {"all", false, false, false},
  };
  for (const Case& c : cases)
  {
    g_gpuVerbosity = c.verbosity;
    hostsim::ClearConsole();
    LogMessage("i", LOG_INFO);
    LogMessage("e", LOG_ERROR);
    LogMessage("d", LOG_DEBUG);
    // 7 is none of the three log levels, so no verbosity may let this message through; it never
    // appears in the expected list.
    LogMessage("x", 7);
    std::vector<String> expected;
    if (c.info)
      expected.push_back("Lumetra Info: i");
    if (c.error)
      expected.push_back("Lumetra Error: e");
    if (c.debug)
      expected.push_back("Lumetra Debug: d");
    EXPECT_EQ(hostsim::GetConsoleTexts(), expected) << c.verbosity;
  }
  g_gpuVerbosity = "none";
  EXPECT_EQ(GetVerbosity(), VERBOSITY::NONE);
  EXPECT_EQ(static_cast<Int32>(GetVerbosity()), 3);
}

TEST_F(GlintworkUtilityTest, StatusMessages)
{
  // Each row holds the status, the caller's default id and the id expected back. Four statuses
  // give 10025 and -21 gives 10026, whatever the default: -24 with default 1 still answers 10025.
  // Other statuses, here -5 and 0, hand the default back unchanged.
  const std::tuple<Int32, Int32, Int32> cases[] = {
    {-2, 10020, 10025}, {-3, 10020, 10025}, {-24, 1, 10025}, {-26, 1, 10025},
    {-21, 10020, 10026}, {-5, 10020, 10020}, {0, 10019, 10019},
  };
  for (const auto& [status, def, shown] : cases)
    EXPECT_EQ(GetStatusMessageId(status, def), shown) << status;

  // Without user interface the text reaches the console only.
  g_guiForbidden = true;
  ShowMessage("console only");
  EXPECT_EQ(hostsim::GetConsoleTexts(), std::vector<String>{"console only"});
  EXPECT_TRUE(hostsim::GetShownMessages().empty());
}

TEST_F(GlintworkUtilityTest, MessageFromAnotherThreadIsQueuedWithoutBlocking)
{
  // The fixture's host forbids the user interface, so the host is started again with it allowed,
  // and the module's own flag is cleared as well.
  hostsim::HostOptions options;
  options.forbidGui = false;
  hostsim::StartHost(options);
  g_guiForbidden = false;
  ShowMessage("main");
  std::thread worker([] { ShowMessage("worker"); });
  worker.join();  // returns without the main thread's help
  EXPECT_EQ(hostsim::GetShownMessages(), std::vector<String>{"main"});
  // The worker's message is waiting as exactly one job. It is shown only when the main thread runs
  // its jobs, hence after "main".
  EXPECT_EQ(hostsim::ProcessMainThreadJobs(), 1);
  EXPECT_EQ(hostsim::GetShownMessages(), (std::vector<String>{"main", "worker"}));
}

// The render data must be made active as well as inserted, because the saver and depth are looked
// up through the document's active render data.
std::shared_ptr<BaseDocument> DocumentSavingWith(Int32 saver, Int32 depth)
{
  auto doc = BaseDocument::Alloc();
  auto rd = std::make_shared<RenderData>();
  SetSaveFormat(*rd, saver, depth);
  doc->InsertRenderData(rd);
  doc->SetActiveRenderData(rd);
  return doc;
}

// The requested output depth restricted by what the chosen image saver writes.
TEST_F(GlintworkUtilityTest, EffectiveRenderMode)
{
  // Four made-up savers, one without any flag and three with a single flag, reach the fallbacks
  // that the host's own savers do not.
  for (const auto& [id, info] : {std::pair<Int32, Int32>{900000, 0}, {900001, 0x1}, {900002, 0x4}, {900003, 0x2}})
    hostsim::SetHostPlugin(HostPluginInfo{PLUGIN_KIND_BITMAPSAVER, id, info});
  struct Case
  {
    Int32 saver, requested, effective;
  };
  // Depths 0, 1 and 2 mean 8, 16 and 32 bits. PNG asked for 2 drops to 1, its highest, and JPEG
  // always ends at 0. The fallback is not simply the nearest depth: OpenEXR asked for 0 goes to 2,
  // although it also writes 16 bits.
  const Case cases[] = {
    // The host's savers: PNG 8/16, JPEG 8, OpenEXR 16/32, TIFF 8/16/32.
    {BITMAPSAVER_PNG, 0, 0},  {BITMAPSAVER_PNG, 1, 1},  {BITMAPSAVER_PNG, 2, 1},
    {BITMAPSAVER_JPEG, 0, 0}, {BITMAPSAVER_JPEG, 1, 0}, {BITMAPSAVER_JPEG, 2, 0},
    {BITMAPSAVER_EXR, 0, 2},  {BITMAPSAVER_EXR, 1, 1},  {BITMAPSAVER_EXR, 2, 2},
    {BITMAPSAVER_TIFF, 0, 0}, {BITMAPSAVER_TIFF, 1, 1}, {BITMAPSAVER_TIFF, 2, 2},
    // Savers with one flag or none; an unknown depth stays; an unknown saver leaves the request.
    {900000, 0, 2}, {900000, 1, 2}, {900000, 2, 2}, {900000, 7, 7},
    {900001, 2, 2}, {900001, 1, 2}, {900002, 2, 1}, {900002, 0, 2},
    {900003, 2, 0}, {900003, 1, 0}, {123, 1, 1},    {0, 2, 2},
  };
  for (const Case& c : cases)
    EXPECT_EQ(GetEffectiveRenderMode(DocumentSavingWith(c.saver, c.requested).get()), c.effective)
      << c.saver << " " << c.requested;
  EXPECT_EQ(GetEffectiveRenderMode(nullptr), -1);
  EXPECT_EQ(GetEffectiveRenderMode(std::make_shared<BaseDocument>().get()), -1);  // no render data
  for (Int32 id : {900000, 900001, 900002, 900003})
    hostsim::RemoveHostPlugin(PLUGIN_KIND_BITMAPSAVER, id);
}

TEST_F(GlintworkUtilityTest, MemoryUsageInWholeMebibytes)
{
  auto node = std::make_shared<BaseList2D>(1);
  RenderStatistics stats;
  // One byte short of 3 MiB, 3145727 bytes, must be stored as 2.0: the division drops the
  // remainder and does not round up.
  stats.systemMemory = 3 * 1048576 - 1;
  StoreMemoryUsage(node.get(), stats);
  EXPECT_EQ(node->GetData().GetContainer(PLUGIN_SETTINGS_ID)->GetFloat(PLUGIN_SETTINGS_MEMORY), 2.0);
  // System memory is still set from before, yet 5.0 is expected, so the two figures are not added
  // together.
  stats.gpuMemory = 5 * 1048576;
  StoreMemoryUsage(node.get(), stats);
  EXPECT_EQ(node->GetData().GetContainer(PLUGIN_SETTINGS_ID)->GetFloat(PLUGIN_SETTINGS_MEMORY), 5.0);
  // A null node has to be tolerated: nothing is stored, and no settings container comes back.
  StoreMemoryUsage(nullptr, stats);
  EXPECT_EQ(GetOrCreatePluginSettings(nullptr), nullptr);
}

TEST_F(GlintworkUtilityTest, FoldersAndVideoPosts)
{
  char dir[] = "/tmp/glintwork_util_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  // The user data folder is redirected to a fresh directory before the first path query. The
  // plug-in folder does not exist there yet, so finding it afterwards shows that the query created
  // it.
  hostsim::SetFolder(FolderKind::USERDATA, Url::FromPath(dir));
  const Url data = GetPluginDataFolder();
  EXPECT_EQ(data.GetSystemPath(), String(dir) + "/Glintwork");
  EXPECT_TRUE(FolderExists(data));
  auto node = std::make_shared<BaseList2D>(1);
  EXPECT_EQ(GetOocCachePath(node.get()).GetSystemPath(), String(dir) + "/Glintwork/ac4368b1/ooc");
  // A path in parameter 1012 replaces the whole default location, and only "ooc" is appended to
  // it.
  node->SetParameter(1012, Data(String("/srv/cache")));
  EXPECT_EQ(GetOocCachePath(node.get()).GetSystemPath(), "/srv/cache/ooc");
  EXPECT_TRUE(DeleteFile(Url::FromPath(dir)));

  auto doc = BaseDocument::Alloc();
  EXPECT_EQ(FindGlintworkVideoPost(doc.get()), nullptr);
  auto rd = std::make_shared<RenderData>();
  doc->InsertRenderData(rd);
  doc->SetActiveRenderData(rd);
  VideoPostRegistration r;
  r.id = GLINTWORK_VIDEOPOST_ID;
  r.alloc = [] { return new VideoPostData; };
  // Registration has to come before Create, which needs a registered id. It is undone at the end
  // of the test so that the type does not stay registered.
  ASSERT_TRUE(RegisterVideoPostPlugin(r));
  auto first = VideoPostNode::Create(GLINTWORK_VIDEOPOST_ID).GetValue();
  auto second = VideoPostNode::Create(GLINTWORK_VIDEOPOST_ID).GetValue();
  // Both posts have the same id. The search must answer the one inserted first, and
  // FindGlintworkVideoPost returns that node's plug-in data instead of the node.
  rd->InsertVideoPost(first);
  rd->InsertVideoPost(second);
  EXPECT_EQ(FindVideoPost(doc.get(), GLINTWORK_VIDEOPOST_ID), first.get());
  EXPECT_EQ(FindGlintworkVideoPost(doc.get()), &first->GetData());
  EXPECT_EQ(FindHostVideoPost(doc.get()), nullptr);
  UnregisterVideoPostPlugin(GLINTWORK_VIDEOPOST_ID);
}

// The target is linked through parameter 1001 and not inserted below the instance, so a walk
// reaches it only by following the link.
std::shared_ptr<BaseObject> Instance(const std::shared_ptr<BaseObject>& target)
{
  auto inst = AllocObject(TYPE_INSTANCE);
  inst->SetParameterLink(1001, target);
  inst->SetParameter(1002, Data(true));
  return inst;
}

std::shared_ptr<BaseObject> Polygon(const String& name)
{
  auto p = AllocObject(TYPE_POLYGON);
  p->SetName(name);
  return p;
}

// Sorted, so that comparisons do not depend on the order of the walk. Duplicates stay in the list
// and would make a comparison fail.
std::vector<String> Names(const std::vector<BaseObject*>& list)
{
  std::vector<String> names;
  for (BaseObject* op : list)
    names.push_back(op->GetName());
  std::sort(names.begin(), names.end());
  return names;
}

TEST_F(GlintworkUtilityTest, InstanceCycleBelowTheRootEnds)
{
  // root -> instance of A; A holds an instance of B; B holds an instance of A again.
  auto doc = BaseDocument::Alloc();
  auto root = AllocObject(TYPE_NULL);
  auto a = AllocObject(TYPE_NULL);
  auto b = AllocObject(TYPE_NULL);
  doc->InsertObject(root);
  doc->InsertObject(a);
  doc->InsertObject(b);
  ASSERT_TRUE(root->InsertUnderLast(Polygon("P")));
  ASSERT_TRUE(root->InsertUnderLast(Instance(a)));
  ASSERT_TRUE(a->InsertUnderLast(Polygon("PA")));
  ASSERT_TRUE(a->InsertUnderLast(Instance(b)));
  ASSERT_TRUE(b->InsertUnderLast(Polygon("PB")));
  ASSERT_TRUE(b->InsertUnderLast(Instance(a)));
  std::vector<BaseObject*> list;
  // The walk takes P from the root, PA through the link to a and PB through the link to b. There
  // it meets a again and must stop, or it would never end. Each polygon is listed once.
  ASSERT_TRUE(CollectPolygonObjects(root.get(), doc.get(), list));
  EXPECT_EQ(Names(list), (std::vector<String>{"P", "PA", "PB"}));

  // A link back to the root ends the walk with what it has collected.
  auto root2 = AllocObject(TYPE_NULL);
  doc->InsertObject(root2);
  ASSERT_TRUE(root2->InsertUnderLast(Instance(root2)));
  ASSERT_TRUE(root2->InsertUnderLast(Polygon("Q")));
  list.clear();
  ASSERT_TRUE(CollectPolygonObjects(root2.get(), doc.get(), list));
  // Both outcomes are accepted: Q may be missing because the link before it ended the walk. What
  // is fixed is that the walk ends, succeeds and does not list Q twice.
  EXPECT_TRUE(list.empty() || Names(list) == std::vector<String>{"Q"});

  // An instance switched off for rendering is not followed; objects marked ignored are skipped.
  auto root3 = AllocObject(TYPE_NULL);
  // PA and PB would be reachable through this link, so an empty list shows that it was not
  // followed.
  auto off = Instance(a);
  off->SetRenderMode(1);
  ASSERT_TRUE(root3->InsertUnderLast(off));
  auto ignored = Polygon("ignored");
  ignored->SetBit(0x200, true);
  ASSERT_TRUE(root3->InsertUnderLast(ignored));
  list.clear();
  ASSERT_TRUE(CollectPolygonObjects(root3.get(), doc.get(), list));
  EXPECT_TRUE(list.empty());

  // The other walks do not follow links: root, its two children.
  list.clear();
  ASSERT_TRUE(CollectObjects(root.get(), list));
  EXPECT_EQ(list.size(), 3u);
  Int visited = 0;
  // The callback fails on the second of three objects. The walk must pass that error on and not
  // visit the third.
  EXPECT_TRUE(VisitObjects(root.get(), [&](BaseObject*) -> Result<void> {
    if (++visited == 2)
      return IllegalStateError(BREVIX_SOURCE_POS, "stop");
    return OK();
  }).IsError());
  EXPECT_EQ(visited, 2);
}

TEST_F(GlintworkUtilityTest, RenderEnabledFollowsTheFirstDecidingParent)
{
  auto top = AllocObject(TYPE_NULL);
  auto mid = AllocObject(TYPE_NULL);
  auto leaf = AllocObject(TYPE_NULL);
  ASSERT_TRUE(top->InsertUnderLast(mid));
  ASSERT_TRUE(mid->InsertUnderLast(leaf));
  EXPECT_TRUE(IsRenderEnabled(leaf.get(), nullptr));
  // The leaf has no setting of its own, nor has mid, so the search climbs to top, where mode 1
  // switches rendering off.
  top->SetRenderMode(1);
  EXPECT_FALSE(IsRenderEnabled(leaf.get(), nullptr));
  // The second argument ends the climb at mid, so top's setting is not reached and the leaf counts
  // as enabled.
  EXPECT_TRUE(IsRenderEnabled(leaf.get(), mid.get()));
  // Mode 0 on mid is an explicit yes and is met before top's 1. The leaf's own mode 1 below then
  // overrides both.
  mid->SetRenderMode(0);
  EXPECT_TRUE(IsRenderEnabled(leaf.get(), nullptr));
  leaf->SetRenderMode(1);
  EXPECT_FALSE(IsRenderEnabled(leaf.get(), nullptr));
  EXPECT_FALSE(IsRenderEnabled(nullptr, nullptr));
}

TEST_F(GlintworkUtilityTest, SelectionsAndModelling)
{
  BaseSelect sel;
  for (Int32 i : {1, 2, 5, 9})
    sel.Select(i);
  std::vector<Int32> seen;
  // The limit is inclusive: with 5, index 5 is still visited and 9 is left out.
  EXPECT_TRUE(ForEachSelected(sel, 5, [&](Int32 i) -> Result<void> { seen.push_back(i); return OK(); }));
  EXPECT_EQ(seen, (std::vector<Int32>{1, 2, 5}));
  seen.clear();
  // An error from the callback stops the loop and is returned. The failing index 2 has already
  // been noted, while 5 and 9 are not reached.
  EXPECT_TRUE(ForEachSelected(sel, 100, [&](Int32 i) -> Result<void> {
    seen.push_back(i);
    return i == 2 ? Result<void>(IllegalStateError(BREVIX_SOURCE_POS, "x")) : OK();
  }).IsError());
  EXPECT_EQ(seen, (std::vector<Int32>{1, 2}));

  auto doc = BaseDocument::Alloc();
  auto cube = AllocObject(TYPE_CUBE);
  doc->InsertObject(cube);
  std::shared_ptr<BaseObject> made = RunModelingCommand(doc.get(), cube.get());
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->GetType(), TYPE_POLYGON);
  // Without an object there is nothing to convert, and the answer is null instead of an error.
  EXPECT_EQ(RunModelingCommand(doc.get(), nullptr), nullptr);
}

class FakeRenderer : public InteractiveRendererHandle
{
public:
  FakeRenderer(InteractiveRendererRegistry& registry, BaseDocument* doc) : _registry(registry), _doc(doc) {}
  void Stop(ContextManager*, BaseDocument*, bool releaseScene, bool unregister) override
  {
    ++stops;
    released = releaseScene;
    // With unregister set, the renderer removes itself while the registry may still be stopping
    // others, so the registry must cope with its list changing during that loop.
    if (unregister)
      _registry.Remove(this);
    _doc = nullptr;
  }
  BaseDocument* GetDocument() const override { return _doc; }
  int stops = 0;
  bool released = false;

private:
  InteractiveRendererRegistry& _registry;
  BaseDocument* _doc;
};

TEST_F(GlintworkUtilityTest, InteractiveRendererRegistry)
{
  InteractiveRendererRegistry registry(nullptr);
  registry.StopAll(nullptr, true);  // empty: nothing happens
  auto doc = BaseDocument::Alloc();
  auto other = BaseDocument::Alloc();
  // a and c share a document and b, added between them, has another, so stopping by document has
  // to pick out entries that are not neighbours.
  FakeRenderer a(registry, doc.get()), b(registry, other.get()), c(registry, doc.get());
  registry.Add(&a);
  registry.Add(&b);
  registry.Add(&c);
  // A null document matches no renderer; it does not mean all of them.
  registry.StopForDocument(nullptr);
  EXPECT_EQ(a.stops + b.stops + c.stops, 0);
  registry.StopForDocument(doc.get());
  EXPECT_EQ(a.stops, 1);
  EXPECT_EQ(c.stops, 1);
  EXPECT_EQ(b.stops, 0);
  // The stopped renderers have left the registry, and b stays registered untouched.
  EXPECT_EQ(registry.GetRenderers(), std::vector<InteractiveRendererHandle*>{&b});
  registry.StopAll(nullptr, true);
  EXPECT_EQ(b.stops, 1);
  // The true given to StopAll must arrive in Stop as releaseScene.
  EXPECT_TRUE(b.released);
  EXPECT_TRUE(registry.GetRenderers().empty());
}

TEST_F(GlintworkUtilityTest, DescriptionElements)
{
  // Without a description both helpers answer false and do not use the pointer.
  EXPECT_FALSE(AddStaticTextElement(nullptr, nullptr, 5, "x", 0, 0));
  EXPECT_FALSE(AddBoolElement(nullptr, nullptr, 5, "x", true, 0, 1));
  Description desc;
  // The optional id pointer restricts the call to a single element. Here 6 is wanted and 5
  // offered, so nothing is added, yet the call succeeds, as skipping is no error. A null pointer
  // lets every element through, and a matching id, as for the bool element below, adds it.
  const Int32 otherId = 6;
  EXPECT_TRUE(AddStaticTextElement(&desc, &otherId, 5, "x", 0, 0));
  EXPECT_TRUE(desc.GetParameters().empty());
  EXPECT_TRUE(AddStaticTextElement(&desc, nullptr, 5, "Caption", 100, 64 | 16));
  EXPECT_TRUE(AddBoolElement(&desc, &otherId, 6, "Use device", true, 100, 3));
  ASSERT_EQ(desc.GetParameters().size(), 2u);
  const auto& text = desc.GetParameters()[0];
  EXPECT_EQ(text.dataType, 12);
  EXPECT_EQ(text.group, 100);
  EXPECT_EQ(text.attributes.GetString(1), "Caption");
  EXPECT_TRUE(text.attributes.GetBool(30));
  EXPECT_TRUE(text.attributes.GetBool(2403));  // 16 sets the same attribute as 8
  // Neither 64 nor 16 sets attribute 2400, so it has to stay unset.
  EXPECT_FALSE(text.attributes.GetBool(2400));
  const auto& box = desc.GetParameters()[1];
  EXPECT_EQ(box.dataType, 400006001);
  EXPECT_TRUE(box.attributes.GetBool(16));
  // The last argument, 3, is stored as a number in attribute 10.
  EXPECT_EQ(box.attributes.GetInt32(10), 3);
}

}  // namespace
