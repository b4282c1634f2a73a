#include "ContextFixture.h"

namespace {

class ContextCreation : public FakePluginTest {
 protected:
  void TearDown() override {
    if (context != nullptr && context != kUntouched) {
      EXPECT_EQ(vlmObjectDelete(context), VLM_SUCCESS);
    }
    // Every renderer made for a context, kept or dropped, is handed back to the plug-in.
    EXPECT_EQ(recorder->renderersCreated, recorder->renderersDeleted);
  }

  vlm_int Create(const std::vector<vlm_int>& ids, vlm_uint flags = 0, const vlm_context_properties* props = nullptr,
                 const char* cachePath = nullptr) {
    return vlmCreateContext(VLM_API_VERSION, ids.empty() ? nullptr : ids.data(), ids.size(), flags, props, cachePath,
                            &context);
  }

  HalvexSG::Node* Node() { return static_cast<HalvexSG::Node*>(context); }

  template <class T>
  T Stored(unsigned key) {
    return Node()->GetProperty<T>(key);
  }

  static inline void* const kUntouched = reinterpret_cast<void*>(0x1);
  vlm_context context = kUntouched;
};

TEST_F(ContextCreation, HandsTheContextNodeToTheRenderer) {
  ASSERT_EQ(Create({FakePluginId()}, VLM_CREATION_FLAGS_ENABLE_GPU0), VLM_SUCCESS);
  ASSERT_NE(context, nullptr);
  EXPECT_EQ(recorder->Count("CreateContext"), 1);
  EXPECT_EQ(recorder->lastContext, Node());
  EXPECT_EQ(Stored<unsigned int>(258), VLM_CREATION_FLAGS_ENABLE_GPU0);
  EXPECT_EQ(Stored<std::string>(259), "");
  // The renderer is the active one.
  EXPECT_EQ(vlmContextRender(context), VLM_SUCCESS);
  EXPECT_EQ(recorder->Count("Render"), 1);
}

TEST_F(ContextCreation, FailuresKeepNothing) {
  const vlm_int id = FakePluginId();
  const vlm_int unregistered = 4096;
  const vlm_context_properties badProps[] = {0x608, 1, 0};
  struct Case {
    const char* what;
    vlm_int version;
    const vlm_int* ids;
    size_t count;
    const vlm_context_properties* props;
    vlm_int status;
  } cases[] = {
      {"version one above", VLM_API_VERSION + 1, &id, 1, nullptr, VLM_ERROR_INVALID_API_VERSION},
      {"null id list", VLM_API_VERSION, nullptr, 1, nullptr, VLM_ERROR_INVALID_PARAMETER},
      {"no ids", VLM_API_VERSION, &id, 0, nullptr, VLM_ERROR_INVALID_PARAMETER},
      {"unknown creation property", VLM_API_VERSION, &id, 1, badProps, VLM_ERROR_INVALID_PARAMETER},
      {"no registered plug-in", VLM_API_VERSION, &unregistered, 1, nullptr, VLM_ERROR_INTERNAL_ERROR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(vlmCreateContext(c.version, c.ids, c.count, 0, c.props, nullptr, &context), c.status);
    EXPECT_EQ(context, kUntouched);
  }
  EXPECT_EQ(recorder->renderersCreated, 0);
  // A null out pointer is refused before anything is made.
  EXPECT_EQ(vlmCreateContext(VLM_API_VERSION, &id, 1, 0, nullptr, nullptr, nullptr), VLM_ERROR_INVALID_PARAMETER);
  EXPECT_EQ(recorder->renderersCreated, 0);
}

TEST_F(ContextCreation, RendererFailuresDropTheContextAndItsRenderers) {
  const vlm_int id = FakePluginId();
  // A renderer that throws while it initialises: its code comes back.
  recorder->FailWith("CreateContext", VLM_ERROR_OUT_OF_VIDEO_MEMORY, "no memory");
  EXPECT_EQ(Create({id, id}), VLM_ERROR_OUT_OF_VIDEO_MEMORY);
  EXPECT_EQ(context, kUntouched);
  EXPECT_EQ(recorder->renderersCreated, 1);
  EXPECT_EQ(recorder->renderersDeleted, 1);

  // A renderer that refuses the context (a non-zero result).
  recorder->Reset();
  recorder->createContextResult = 3;
  EXPECT_NE(Create({id, id}), VLM_SUCCESS);
  EXPECT_EQ(context, kUntouched);
  EXPECT_EQ(recorder->renderersCreated, 1);
  EXPECT_EQ(recorder->renderersDeleted, 1);

  // A plug-in that creates no renderer.
  recorder->Reset();
  recorder->createReturnsNull = true;
  EXPECT_EQ(Create({id}), VLM_ERROR_INTERNAL_ERROR);
  EXPECT_EQ(context, kUntouched);
}

TEST_F(ContextCreation, SkipsUnknownIdsAndActivatesTheLastAccepted) {
  const vlm_int second = vlmRegisterPlugin(VLM_FAKE_PLUGIN_PATH);
  ASSERT_GT(second, FakePluginId());
  ASSERT_EQ(Create({4096, FakePluginId(), second}), VLM_SUCCESS);
  EXPECT_EQ(recorder->renderersCreated, 2);
  // Both are the context's plug-ins; an id not asked for is not.
  EXPECT_EQ(vlmContextSetActivePlugin(context, FakePluginId()), VLM_SUCCESS);
  EXPECT_EQ(vlmContextSetActivePlugin(context, second), VLM_SUCCESS);
  EXPECT_EQ(vlmContextSetActivePlugin(context, 4096), VLM_ERROR_INVALID_PARAMETER);
}

TEST_F(ContextCreation, AppliesCreationPropertiesInOrder) {
  int engineData = 0;
  const vlm_context_properties props[] = {VLM_CREATION_PROPERTY_LOAD_BALANCER, 1,
                                          VLM_CREATION_PROPERTY_LOAD_BALANCER, 2,
                                          VLM_CREATION_PROPERTY_CPU_THREAD_LIMIT, 7,
                                          VLM_CREATION_PROPERTY_ENGINE_POINTER_1,
                                          reinterpret_cast<vlm_context_properties>(&engineData),
                                          VLM_CREATION_PROPERTY_ACCELERATION_STRUCTURE, 1,
                                          VLM_CREATION_PROPERTY_DEBUG_LOGGING, 0,
                                          VLM_CREATION_PROPERTY_SAMPLER_TYPE, 0x100000003,  // low 32 bits
                                          0};
  ASSERT_EQ(Create({FakePluginId()}, 0, props, "/tmp/lumetra-cache"), VLM_SUCCESS);
  EXPECT_EQ(Stored<unsigned int>(326), 2u);
  EXPECT_EQ(Stored<unsigned int>(318), 7u);
  EXPECT_EQ(Stored<void*>(1537), &engineData);
  EXPECT_EQ(Stored<void*>(1538), nullptr);
  EXPECT_EQ(Stored<unsigned int>(327), 1u);
  EXPECT_EQ(Stored<unsigned int>(333), 0u);
  EXPECT_EQ(Stored<unsigned int>(344), 3u);
  EXPECT_EQ(Stored<std::string>(259), "/tmp/lumetra-cache");
}

TEST_F(ContextCreation, WithoutPropertiesKeepsTheDefaults) {
  ASSERT_EQ(Create({FakePluginId()}), VLM_SUCCESS);
  EXPECT_EQ(Stored<unsigned int>(318), 128u);
  EXPECT_EQ(Stored<unsigned int>(326), 2u);
  EXPECT_EQ(Stored<unsigned int>(327), 0u);
  EXPECT_EQ(Stored<unsigned int>(333), 1u);
  EXPECT_EQ(Stored<unsigned int>(344), 1u);
  EXPECT_EQ(Stored<void*>(1537), nullptr);
}

TEST_F(ContextCreation, CopiesTheNamesOfEnabledDevicesOnly) {
  recorder->contextInfo = {{295, "gpu zero"}, {296, "gpu one"}, {349, "driver zero"},
                           {350, "driver one"}, {311, "the cpu"}};
  const vlm_context_properties props[] = {VLM_CREATION_PROPERTY_QUERY_DEVICE_NAMES, 1, 0};
  ASSERT_EQ(Create({FakePluginId()}, VLM_CREATION_FLAGS_ENABLE_GPU1 | VLM_CREATION_FLAGS_ENABLE_CPU, props),
            VLM_SUCCESS);
  EXPECT_EQ(Stored<std::string>(296), "gpu one");
  EXPECT_EQ(Stored<std::string>(350), "driver one");
  EXPECT_EQ(Stored<std::string>(311), "the cpu");
  EXPECT_EQ(Stored<std::string>(295), "");
  EXPECT_EQ(Stored<std::string>(349), "");
  // The renderer heard each name as a change.
  int heard = 0;
  for (const fake::Event& e : recorder->events) {
    heard += e.kind == SceneGraphEvent::PropertyChanged && (e.key == 296 || e.key == 350 || e.key == 311) ? 1 : 0;
  }
  EXPECT_EQ(heard, 3);
}

TEST_F(ContextCreation, DeviceNamesAreCopiedOnlyWhenAskedFor) {
  recorder->contextInfo = {{295, "gpu zero"}};
  const vlm_context_properties props[] = {VLM_CREATION_PROPERTY_QUERY_DEVICE_NAMES, 1,
                                          VLM_CREATION_PROPERTY_QUERY_DEVICE_NAMES, 0, 0};
  ASSERT_EQ(Create({FakePluginId()}, VLM_CREATION_FLAGS_ENABLE_GPU0, props), VLM_SUCCESS);
  EXPECT_EQ(Stored<std::string>(295), "");
  EXPECT_EQ(recorder->Count("GetContextInfoSize"), 0);
}

}  // namespace
