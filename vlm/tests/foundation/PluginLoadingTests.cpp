/*
 * Tests plug-in loading from the bottom up: opening a library, registering plug-ins under ids,
 * holding one renderer, and attaching renderers to a context. The manager and holder tests use a
 * manager of their own, so their ids start at 0. The context tests go through the process-wide
 * manager, whose ids carry on from earlier tests, and so work relative to the first id they get.
 * The recorder is shared by the whole process too, which is why the fixtures reset it once the
 * plug-in is registered.
 */
#include <algorithm>
#include <set>
#include <thread>

#include "FakeContext.h"
#include "plugin/HxRendererEncalps.h"
#include "plugin/Library.h"

namespace {

const char* const kMissing = "/nonexistent/libno_such_engine.so";

TEST(Library, LoadsByPathAndFindsSymbols) {
  vlm::Library missing;
  EXPECT_FALSE(missing.Load(kMissing));
  EXPECT_FALSE(missing.IsLoaded());
  EXPECT_NE(missing.GetError().find("libno_such_engine.so"), std::string::npos) << missing.GetError();
  // Looking up a symbol with no library loaded gives null rather than searching the running
  // program.
  EXPECT_EQ(missing.GetSymbol("CreateRendererInstance"), nullptr);

  // An empty path names no library (the loader would hand back the running program).
  vlm::Library empty;
  EXPECT_FALSE(empty.Load(""));
  EXPECT_FALSE(empty.IsLoaded());

  vlm::Library engine;
  ASSERT_TRUE(engine.Load(VLM_FAKE_PLUGIN_PATH)) << engine.GetError();
  EXPECT_NE(engine.GetSymbol("CreateRendererInstance"), nullptr);
  EXPECT_NE(engine.GetSymbol("DeleteRendererInstance"), nullptr);
  EXPECT_EQ(engine.GetSymbol("NoSuchSymbol"), nullptr);
}

// The calls return 0, -1, -1, 1: neither failure uses up an id, and registering the same path
// again gives a new one.
TEST(PluginManager, IdsAreRegistrationIndicesAndFailuresTakeNone) {
  HxPluginManager manager;
  EXPECT_EQ(manager.RegisterPlugin(VLM_FAKE_PLUGIN_PATH), 0);
  EXPECT_EQ(manager.RegisterPlugin(kMissing), -1);
  // This library loads, but it is refused because one of the two required functions is absent; the
  // error names which.
  EXPECT_EQ(manager.RegisterPlugin(VLM_FAKE_PLUGIN_CREATE_ONLY_PATH), -1);
  EXPECT_NE(manager.GetLastError().find("DeleteRendererInstance"), std::string::npos) << manager.GetLastError();
  EXPECT_EQ(manager.RegisterPlugin(VLM_FAKE_PLUGIN_PATH), 1);
  EXPECT_EQ(manager.GetPluginCount(), 2u);

  HxPluginFunctions functions;
  // One below the range, one just past the last id (1), and one far outside; 'functions' must stay
  // empty for each.
  for (int id : {-1, 2, 1000}) {
    EXPECT_FALSE(manager.GetPluginFunctions(id, functions)) << id;
    EXPECT_EQ(functions.create, nullptr);
  }
  ASSERT_TRUE(manager.GetPluginFunctions(1, functions));
  EXPECT_NE(functions.create, nullptr);
  EXPECT_NE(functions.destroy, nullptr);
}

TEST(PluginManager, FindsTheFirstRegistrationOfAPath) {
  HxPluginManager manager;
  EXPECT_EQ(manager.FindPlugin(VLM_FAKE_PLUGIN_PATH), -1);
  ASSERT_EQ(manager.RegisterPlugin(kMissing), -1);
  ASSERT_EQ(manager.RegisterPlugin(VLM_FAKE_PLUGIN_PATH), 0);
  ASSERT_EQ(manager.RegisterPlugin(VLM_FAKE_PLUGIN_PATH), 1);
  // Ids 0 and 1 share this path, and the lower one is returned.
  EXPECT_EQ(manager.FindPlugin(VLM_FAKE_PLUGIN_PATH), 0);
  EXPECT_EQ(manager.FindPlugin(kMissing), -1);  // a failed registration leaves no entry
  // A path that merely begins with a registered one does not match.
  EXPECT_EQ(manager.FindPlugin(std::string(VLM_FAKE_PLUGIN_PATH) + "x"), -1);
  EXPECT_EQ(manager.FindPlugin(""), -1);
}

TEST(PluginManager, ConcurrentRegistrationsGetDistinctConsecutiveIds) {
  HxPluginManager manager;
  // Each thread appends to its own vector, so the manager is the only object they share; the
  // vectors are read after both joins.
  std::vector<int> ids[2];
  std::thread threads[2];
  for (int t = 0; t < 2; ++t) {
    threads[t] = std::thread([&, t] {
      for (int i = 0; i < 8; ++i) {
        ids[t].push_back(manager.RegisterPlugin(VLM_FAKE_PLUGIN_PATH));
      }
    });
  }
  for (std::thread& t : threads) {
    t.join();
  }
  std::set<int> all(ids[0].begin(), ids[0].end());
  all.insert(ids[1].begin(), ids[1].end());
  // Two threads register 8 times each. Sixteen distinct ids with lowest 0 and highest 15 leave no
  // room for a gap or a duplicate.
  ASSERT_EQ(all.size(), 16u);
  EXPECT_EQ(*all.begin(), 0);
  EXPECT_EQ(*all.rbegin(), 15);
}

class RendererHolder : public ::testing::Test {
 protected:
  void SetUp() override {
    id = manager.RegisterPlugin(VLM_FAKE_PLUGIN_PATH);
    ASSERT_EQ(id, 0);
    // FindRecorder finds only a library that is already loaded, so registration has to come first.
    recorder = fake::FindRecorder(VLM_FAKE_PLUGIN_PATH);
    ASSERT_NE(recorder, nullptr);
    recorder->Reset();
  }
  HxPluginManager manager;
  int id = -1;
  fake::Recorder* recorder = nullptr;
};

TEST_F(RendererHolder, CreatesAndHandsBackItsRenderer) {
  {
    HxRendererEncalps holder(id, manager);
    EXPECT_NE(holder.GetRenderer(), nullptr);
    EXPECT_EQ(holder.GetPluginId(), id);
    EXPECT_EQ(recorder->renderersCreated, 1);
    EXPECT_EQ(recorder->renderersDeleted, 0);
  }
  // Leaving the block destroyed the holder, which gave its renderer back to the plug-in.
  EXPECT_EQ(recorder->renderersDeleted, 1);
  {
    // Id 7 was never registered with this manager, so the holder stays empty.
    HxRendererEncalps unknown(7, manager);
    EXPECT_EQ(unknown.GetRenderer(), nullptr);
    recorder->createReturnsNull = true;
    HxRendererEncalps none(id, manager);
    EXPECT_EQ(none.GetRenderer(), nullptr);
  }
  // Both counts are still those of the first block: neither empty holder made a renderer or
  // deleted one.
  EXPECT_EQ(recorder->renderersCreated, 1);
  EXPECT_EQ(recorder->renderersDeleted, 1);
}

class ContextRenderers : public ::testing::Test {
 protected:
  void SetUp() override {
    first = HxPluginManager::Instance().RegisterPlugin(VLM_FAKE_PLUGIN_PATH);
    second = HxPluginManager::Instance().RegisterPlugin(VLM_FAKE_PLUGIN_PATH);
    ASSERT_GE(first, 0);
    // The absolute ids depend on how many registrations ran before in this process; only their
    // being consecutive is fixed.
    ASSERT_EQ(second, first + 1);
    recorder = fake::FindRecorder(VLM_FAKE_PLUGIN_PATH);
    ASSERT_NE(recorder, nullptr);
    recorder->Reset();
    context = vlm::CreateContextNode(VLM_CREATION_FLAGS_ENABLE_CPU, "/tmp/cache");
  }
  void TearDown() override {
    vlm::DiscardContext(context);
    // Every renderer made since the last Reset must have been handed back by now, also after a
    // failed attach.
    EXPECT_EQ(recorder->renderersCreated, recorder->renderersDeleted);
  }
  // Gives -1 while no renderer is active, a value no registered plug-in has as its id.
  int ActiveId() {
    const vlm::SharedRenderer& active = context->GetProperty<vlm::SharedRenderer>(HxKey::ActivePlugin);
    return active ? active->GetPluginId() : -1;
  }
  int first = -1;
  int second = -1;
  fake::Recorder* recorder = nullptr;
  HalvexSG::Node* context = nullptr;
};

TEST_F(ContextRenderers, ContextNodeHoldsItsCreationSettingsAndGraph) {
  EXPECT_EQ(context->GetType(), NodeTypes::Context);
  EXPECT_EQ(context->GetProperty<unsigned int>(HxKey::CreationFlags), unsigned(VLM_CREATION_FLAGS_ENABLE_CPU));
  EXPECT_EQ(context->GetProperty<std::string>(HxKey::CachePath), "/tmp/cache");
  EXPECT_TRUE(context->GetProperty<vlm::SharedSceneGraph>(HxKey::SceneGraph));
  HalvexSG::Node* other = vlm::CreateContextNode(0, nullptr);
  // A null cache path is stored as an empty text, so the property can still be read.
  EXPECT_EQ(other->GetProperty<std::string>(HxKey::CachePath), "");
  vlm::DiscardContext(other);
}

TEST_F(ContextRenderers, UnknownIdsAreSkippedAndTheLastAcceptedIsActive) {
  // 99 and -1 are meant to be unknown, which for 99 holds as long as fewer than 100 plug-ins have
  // been registered in this process. Of the four ids two are accepted, and the later one becomes
  // active.
  const vlm_int ids[] = {99, first, -1, second};
  ASSERT_EQ(vlm::AttachRenderers(context, ids, 4), VLM_SUCCESS);
  EXPECT_EQ(recorder->Count("CreateContext"), 2);
  EXPECT_EQ(recorder->Last("CreateContext")->nodes[0], context);
  EXPECT_EQ(context->GetProperty<vlm::RendererMap>(HxKey::Renderers).size(), 2u);
  EXPECT_EQ(ActiveId(), second);
}

TEST_F(ContextRenderers, NoRendererAcceptedFailsWithInternalError) {
  const vlm_int ids[] = {99};
  try {
    vlm::AttachRenderers(context, ids, 1);
    ADD_FAILURE() << "no exception";
  } catch (const HxException& e) {
    EXPECT_EQ(e.GetErrorCode(), VLM_ERROR_INTERNAL_ERROR);
    EXPECT_STREQ(e.what(), "No compute API plugin loaded!");
  }
  EXPECT_EQ(context->GetProperty<std::string>(HxKey::LastError).rfind("No compute API plugin loaded!", 0), 0u);
  // A registered plug-in that returns no renderer counts as not accepted either, so the same kind
  // of exception follows.
  recorder->createReturnsNull = true;
  EXPECT_THROW(vlm::AttachRenderers(context, &first, 1), HxException);
}

TEST_F(ContextRenderers, RefusingRendererStopsAndIsHandedBack) {
  // The renderer's own non-zero result is returned as it is, without an exception; the renderer is
  // deleted and none becomes active.
  recorder->createContextResult = 5;
  EXPECT_EQ(vlm::AttachRenderers(context, &first, 1), 5);
  EXPECT_EQ(recorder->renderersDeleted, 1);
  EXPECT_EQ(ActiveId(), -1);

  // Sets the counts back to 0, so the single deletion expected below belongs to the throwing
  // attempt alone.
  recorder->Reset();
  recorder->FailWith("CreateContext", VLM_ERROR_INVALID_PARAMETER, "creating already existing Context node.");
  EXPECT_THROW(vlm::AttachRenderers(context, &first, 1), HxException);
  EXPECT_EQ(recorder->renderersDeleted, 1);
}

TEST_F(ContextRenderers, RenderersHearOfLaterNodesAndEndWithTheirContext) {
  ASSERT_EQ(vlm::AttachRenderers(context, &first, 1), VLM_SUCCESS);
  // Takes a shared reference of its own, which keeps the graph alive after the context is gone.
  auto graph = context->GetProperty<vlm::SharedSceneGraph>(HxKey::SceneGraph);
  HalvexSG::Node* scene = graph->CreateNode(NodeTypes::Scene);
  ASSERT_EQ(recorder->CountEvents(SceneGraphEvent::NodeCreated), 1);
  EXPECT_EQ(recorder->events.back().node, scene);
  EXPECT_EQ(recorder->events.back().type, NodeTypes::Scene);
  // The context goes while the graph lives on (held here): its renderer is handed back and
  // hears nothing afterwards.
  vlm::DiscardContext(context);
  // Keeps TearDown from discarding the same node a second time.
  context = nullptr;
  EXPECT_EQ(recorder->renderersDeleted, 1);
  // Taken after the discard, so events raised by the discard itself do not matter. Deleting the
  // scene would add one more if the renderer's callbacks were still registered.
  const std::size_t heard = recorder->events.size();
  graph->DeleteNode(scene);
  EXPECT_EQ(recorder->events.size(), heard);
}

}  // namespace
