#include "ObjectsFixture.h"

// A deleted object leaves every list that held it, each removal announced like a detach, so that
// later calls on those lists never meet a freed node.
TEST_F(ObjectsTest, DeletedObjectsLeaveTheListsThatHeldThem) {
  void* scene = Make(vlmContextCreateScene);
  void* environment = Make(vlmContextCreateEnvironmentLight);
  vlm_shape mesh = MakeMesh();
  vlm_shape portal = MakeMesh();
  ASSERT_EQ(vlmSceneAttachShape(scene, mesh), VLM_SUCCESS);
  ASSERT_EQ(vlmSceneAttachLight(scene, environment), VLM_SUCCESS);
  ASSERT_EQ(vlmEnvironmentLightAttachPortal(scene, environment, portal), VLM_SUCCESS);

  const vlm_framebuffer_format format{4, VLM_COMPONENT_TYPE_FLOAT32};
  const vlm_framebuffer_desc desc{4, 4};
  vlm_framebuffer fb = nullptr;
  ASSERT_EQ(vlmContextCreateFrameBuffer(context, format, &desc, &fb), VLM_SUCCESS);
  ASSERT_EQ(vlmContextSetAOV(context, 3, fb), VLM_SUCCESS);
  vlm_post_effect effect = nullptr;
  ASSERT_EQ(vlmContextCreatePostEffect(context, VLM_POST_EFFECT_GAMMA_CORRECTION, &effect), VLM_SUCCESS);
  ASSERT_EQ(vlmContextAttachPostEffect(context, effect), VLM_SUCCESS);

  void* system = Make([](vlm_context c, void** out) { return vlmContextCreateMaterialSystem(c, 0, out); });
  vlm_material_node material = nullptr;
  vlm_material_node input = nullptr;
  ASSERT_EQ(vlmMaterialSystemCreateNode(system, VLM_MATERIAL_NODE_DIFFUSE, &material), VLM_SUCCESS);
  ASSERT_EQ(vlmMaterialSystemCreateNode(system, VLM_MATERIAL_NODE_DIFFUSE, &input), VLM_SUCCESS);
  Keep(material);
  ASSERT_EQ(vlmMaterialNodeSetInputN(material, "color", input), VLM_SUCCESS);

  recorder->events.clear();
  for (void* object : {static_cast<void*>(mesh), portal, fb, effect, input}) {
    Forget(object);
    ASSERT_EQ(vlmObjectDelete(object), VLM_SUCCESS);
  }
  EXPECT_EQ(Events(SceneGraphEvent::PropertyChanged, VLM_SCENE_SHAPE_LIST), 1);
  EXPECT_EQ(Events(SceneGraphEvent::PropertyChanged, 0x818), 1);
  EXPECT_EQ(Events(SceneGraphEvent::PropertyChanged, VLM_MATERIAL_INPUT_COLOR), 1);

  size_t count = 1;
  ASSERT_EQ(vlmSceneGetInfo(scene, VLM_SCENE_SHAPE_COUNT, sizeof(count), &count, nullptr), VLM_SUCCESS);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(vlmSceneClear(scene), VLM_SUCCESS);
  ASSERT_EQ(vlmLightGetInfo(environment, 0x819, sizeof(count), &count, nullptr), VLM_SUCCESS);
  EXPECT_EQ(count, 0u);
  vlm_framebuffer bound = fb;
  ASSERT_EQ(vlmContextGetAOV(context, 3, &bound), VLM_SUCCESS);
  EXPECT_EQ(bound, nullptr);
  vlm_uint effects = 1;
  ASSERT_EQ(vlmContextGetAttachedPostEffectCount(context, &effects), VLM_SUCCESS);
  EXPECT_EQ(effects, 0u);
  // Setting the input again must not touch the deleted node.
  EXPECT_EQ(vlmMaterialNodeSetInputN(material, "color", nullptr), VLM_SUCCESS);
}

// Deleting the context's current scene leaves the context without one, announced.
TEST_F(ObjectsTest, DeletedCurrentSceneLeavesTheContext) {
  void* scene = Make(vlmContextCreateScene);
  ASSERT_EQ(vlmContextSetScene(context, scene), VLM_SUCCESS);
  recorder->events.clear();
  Forget(scene);
  ASSERT_EQ(vlmObjectDelete(scene), VLM_SUCCESS);
  EXPECT_EQ(Events(SceneGraphEvent::PropertyChanged, 265), 1);
  vlm_scene current = scene;
  ASSERT_EQ(vlmContextGetScene(context, &current), VLM_SUCCESS);
  EXPECT_EQ(current, nullptr);
}

// A refused deletion leaves the mesh whole (its arrays readable); deleting it later frees them once.
TEST_F(ObjectsTest, RefusedDeletionKeepsTheMeshWhole) {
  vlm_shape mesh = MakeMesh(16);
  recorder->FailWith("NodeDeleted", VLM_ERROR_INTERNAL_ERROR, "busy");
  EXPECT_EQ(vlmObjectDelete(mesh), VLM_ERROR_INTERNAL_ERROR);
  recorder->failures.clear();
  size_t size = 0;
  ASSERT_EQ(vlmMeshGetInfo(mesh, VLM_MESH_VERTEX_ARRAY, 0, nullptr, &size), VLM_SUCCESS);
  std::vector<float> p(size / sizeof(float));
  ASSERT_EQ(vlmMeshGetInfo(mesh, VLM_MESH_VERTEX_ARRAY, size, p.data(), nullptr), VLM_SUCCESS);
  EXPECT_EQ(p[9], 3.0f);
  // TearDown deletes it for good.
}

// The context may go first; the graph, held by the mesh, goes with the mesh's deletion.
TEST_F(ObjectsTest, ContextDeletedBeforeItsObjects) {
  vlm_shape mesh = MakeMesh();
  void* scene = Make(vlmContextCreateScene);
  ASSERT_EQ(vlmSceneAttachShape(scene, mesh), VLM_SUCCESS);
  const vlm_framebuffer_format format{4, VLM_COMPONENT_TYPE_FLOAT32};
  const vlm_framebuffer_desc desc{4, 4};
  vlm_framebuffer fb = nullptr;
  ASSERT_EQ(vlmContextCreateFrameBuffer(context, format, &desc, &fb), VLM_SUCCESS);
  Forget(mesh);
  Forget(scene);
  ASSERT_EQ(vlmObjectDelete(context), VLM_SUCCESS);
  // The remaining objects have no owning context any more: a failing call records no text and an
  // export that needs the renderer reports that there is none.
  EXPECT_EQ(vlmSceneAttachShape(scene, scene), VLM_ERROR_INVALID_PARAMETER);
  EXPECT_EQ(vlmFrameBufferClear(fb), VLM_ERROR_INVALID_OBJECT);
  EXPECT_EQ(vlmObjectDelete(fb), VLM_SUCCESS);
  EXPECT_EQ(vlmObjectDelete(mesh), VLM_SUCCESS);
  EXPECT_EQ(vlmObjectDelete(scene), VLM_SUCCESS);
  EXPECT_EQ(recorder->renderersCreated, recorder->renderersDeleted);
  NewContext();
}

TEST_F(ObjectsTest, NamingAndNullHandles) {
  EXPECT_EQ(vlmObjectDelete(nullptr), VLM_ERROR_INVALID_PARAMETER);
  EXPECT_EQ(vlmObjectSetName(nullptr, "x"), VLM_ERROR_INVALID_PARAMETER);
  void* scene = Make(vlmContextCreateScene);
  EXPECT_EQ(vlmObjectSetName(scene, nullptr), VLM_ERROR_INVALID_PARAMETER);
  ASSERT_EQ(vlmObjectSetName(scene, ""), VLM_SUCCESS);
  size_t size = 0;
  ASSERT_EQ(vlmSceneGetInfo(scene, VLM_OBJECT_NAME, 0, nullptr, &size), VLM_SUCCESS);
  EXPECT_EQ(size, 1u);
  EXPECT_EQ(vlmObjectSetName(context, "ctx"), VLM_SUCCESS);
}
