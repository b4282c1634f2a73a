// Object lifetimes as a client sees them: deleting every handle made frees the whole context;
// refusals by the engine leave nothing dangling; objects never link across contexts.

#include "ObjectsFixture.h"

namespace {

int NodeEvents(const fake::Recorder& recorder, SceneGraphEvent kind) { return recorder.CountEvents(kind); }

class LifetimeTest : public ObjectsTest {
 protected:
  vlm_material_node Material(void* system, vlm_uint type) {
    vlm_material_node node = nullptr;
    EXPECT_EQ(vlmMaterialSystemCreateNode(system, type, &node), VLM_SUCCESS);
    return Keep(node);
  }
  void* MaterialSystem() {
    return Make([](vlm_context c, void** out) { return vlmContextCreateMaterialSystem(c, 0, out); });
  }
  vlm_framebuffer FrameBuffer() {
    const vlm_framebuffer_format format{4, VLM_COMPONENT_TYPE_FLOAT32};
    const vlm_framebuffer_desc desc{2, 2};
    vlm_framebuffer fb = nullptr;
    EXPECT_EQ(vlmContextCreateFrameBuffer(context, format, &desc, &fb), VLM_SUCCESS);
    return Keep(fb);
  }
};

// A client builds a scene with materials (four-float inputs, a standard material with its
// forwarded inputs), then deletes every handle it made, the context first: the graph and every
// node in it are freed and every renderer goes back to the plug-in.
TEST_F(LifetimeTest, DeletingEveryHandleFreesTheWholeContext) {
  void* scene = Make(vlmContextCreateScene);
  vlm_shape mesh = MakeMesh();
  void* system = MaterialSystem();
  vlm_material_node diffuse = Material(system, VLM_MATERIAL_NODE_DIFFUSE);
  ASSERT_EQ(vlmMaterialNodeSetInputF(diffuse, "color", 0.5f, 0.5f, 0.5f, 1.0f), VLM_SUCCESS);
  ASSERT_EQ(vlmMaterialNodeSetInputF(diffuse, "color", 0.25f, 0.5f, 0.5f, 1.0f), VLM_SUCCESS);
  vlm_material_node standard = Material(system, VLM_MATERIAL_NODE_STANDARD);
  ASSERT_EQ(vlmMaterialNodeSetInputF(standard, "diffuse.color", 1, 0, 0, 1), VLM_SUCCESS);
  ASSERT_EQ(vlmMaterialNodeSetInputF(standard, "weights.diffuse2refraction", 0.5f, 0.5f, 0.5f, 0.5f), VLM_SUCCESS);
  ASSERT_EQ(vlmMaterialNodeSetInputF(standard, "weights.diffuse2refraction", 0.1f, 0.1f, 0.1f, 0.1f), VLM_SUCCESS);
  ASSERT_EQ(vlmMaterialNodeSetInputN(standard, "diffuse.color", diffuse), VLM_SUCCESS);
  ASSERT_EQ(vlmShapeSetMaterial(mesh, standard), VLM_SUCCESS);
  ASSERT_EQ(vlmSceneAttachShape(scene, mesh), VLM_SUCCESS);
  ASSERT_EQ(vlmContextSetScene(context, scene), VLM_SUCCESS);
  EXPECT_EQ(recorder->LiveGraphs(), 1);

  ASSERT_EQ(vlmObjectDelete(context), VLM_SUCCESS);
  context = nullptr;
  for (void* handle : kept) {
    EXPECT_EQ(vlmObjectDelete(handle), VLM_SUCCESS);
  }
  kept.clear();
  EXPECT_EQ(recorder->LiveGraphs(), 0);
  EXPECT_EQ(recorder->renderersCreated, 1);
  EXPECT_EQ(recorder->renderersDeleted, 1);
  // Every node the engine heard of was deleted, and so was the context (whose creation its own
  // renderer does not hear).
  EXPECT_EQ(NodeEvents(*recorder, SceneGraphEvent::NodeCreated) + 1,
            NodeEvents(*recorder, SceneGraphEvent::NodeDeleted));
  NewContext();
}

// The same with the material nodes deleted before the context: the nodes the library made for
// them go with them, heard by the engine.
TEST_F(LifetimeTest, AMaterialNodeTakesWhatWasMadeForIt) {
  void* system = MaterialSystem();
  vlm_material_node standard = Material(system, VLM_MATERIAL_NODE_STANDARD);
  ASSERT_EQ(vlmMaterialNodeSetInputF(standard, "diffuse.color", 1, 0, 0, 1), VLM_SUCCESS);
  vlm_material_node diffuse = Material(system, VLM_MATERIAL_NODE_DIFFUSE);
  ASSERT_EQ(vlmMaterialNodeSetInputF(diffuse, "color", 1, 1, 1, 1), VLM_SUCCESS);
  const int created = NodeEvents(*recorder, SceneGraphEvent::NodeCreated);
  for (void* material : {static_cast<void*>(standard), static_cast<void*>(diffuse)}) {
    Forget(material);
    ASSERT_EQ(vlmObjectDelete(material), VLM_SUCCESS);
  }
  // Left of what the engine heard made: the material system.
  EXPECT_EQ(created - NodeEvents(*recorder, SceneGraphEvent::NodeDeleted), 1);
}

// A deletion the engine refuses changes nothing: the object stays in every list that holds it.
TEST_F(LifetimeTest, ARefusedDeletionUnlinksNothing) {
  void* scene = Make(vlmContextCreateScene);
  void* sky = Make(vlmContextCreateSkyLight);
  vlm_shape mesh = MakeMesh();
  vlm_framebuffer fb = FrameBuffer();
  vlm_post_effect effect = nullptr;
  ASSERT_EQ(vlmContextCreatePostEffect(context, VLM_POST_EFFECT_GAMMA_CORRECTION, &effect), VLM_SUCCESS);
  Keep(effect);
  void* system = MaterialSystem();
  vlm_material_node material = Material(system, VLM_MATERIAL_NODE_DIFFUSE);
  vlm_material_node input = Material(system, VLM_MATERIAL_NODE_DIFFUSE);
  ASSERT_EQ(vlmSceneAttachShape(scene, mesh), VLM_SUCCESS);
  ASSERT_EQ(vlmSceneAttachLight(scene, sky), VLM_SUCCESS);
  ASSERT_EQ(vlmSkyLightAttachPortal(scene, sky, mesh), VLM_SUCCESS);
  ASSERT_EQ(vlmContextSetScene(context, scene), VLM_SUCCESS);
  ASSERT_EQ(vlmContextSetAOV(context, 2, fb), VLM_SUCCESS);
  ASSERT_EQ(vlmContextAttachPostEffect(context, effect), VLM_SUCCESS);
  ASSERT_EQ(vlmMaterialNodeSetInputN(material, "color", input), VLM_SUCCESS);

  recorder->FailWith("NodeDeleted", VLM_ERROR_INTERNAL_ERROR, "busy");
  recorder->events.clear();
  for (void* object : {static_cast<void*>(mesh), sky, scene, fb, effect, static_cast<void*>(input)}) {
    EXPECT_EQ(vlmObjectDelete(object), VLM_ERROR_INTERNAL_ERROR);
  }
  EXPECT_EQ(Events(SceneGraphEvent::PropertyChanged, VLM_SCENE_SHAPE_LIST), 0);
  recorder->failures.clear();

  size_t count = 0;
  ASSERT_EQ(vlmSceneGetInfo(scene, VLM_SCENE_SHAPE_COUNT, sizeof(count), &count, nullptr), VLM_SUCCESS);
  EXPECT_EQ(count, 1u);
  ASSERT_EQ(vlmSceneGetInfo(scene, VLM_SCENE_LIGHT_COUNT, sizeof(count), &count, nullptr), VLM_SUCCESS);
  EXPECT_EQ(count, 1u);
  ASSERT_EQ(vlmLightGetInfo(sky, 0x821, sizeof(count), &count, nullptr), VLM_SUCCESS);
  EXPECT_EQ(count, 1u);
  vlm_scene current = nullptr;
  ASSERT_EQ(vlmContextGetScene(context, &current), VLM_SUCCESS);
  EXPECT_EQ(current, scene);
  vlm_framebuffer bound = nullptr;
  ASSERT_EQ(vlmContextGetAOV(context, 2, &bound), VLM_SUCCESS);
  EXPECT_EQ(bound, fb);
  vlm_uint effects = 0;
  ASSERT_EQ(vlmContextGetAttachedPostEffectCount(context, &effects), VLM_SUCCESS);
  EXPECT_EQ(effects, 1u);
  void* connected = nullptr;
  ASSERT_EQ(vlmMaterialNodeGetInputInfo(material, 0, 0x1106, sizeof connected, &connected, nullptr), VLM_SUCCESS);
  EXPECT_EQ(connected, input);
  // TearDown deletes everything for good, the graph and renderer included.
}

// Refused announcements: the attach and the four-float connection report the engine's code and
// leave nothing that a later call or deletion could trip over.
TEST_F(LifetimeTest, RefusedAttachAndFourFloatConnection) {
  void* scene = Make(vlmContextCreateScene);
  vlm_shape mesh = MakeMesh();
  void* system = MaterialSystem();
  vlm_material_node diffuse = Material(system, VLM_MATERIAL_NODE_DIFFUSE);
  ASSERT_EQ(vlmMaterialNodeSetInputF(diffuse, "color", 1, 1, 1, 1), VLM_SUCCESS);

  recorder->events.clear();
  recorder->FailWith("PropertyChanged", VLM_ERROR_INVALID_OBJECT, "refused");
  EXPECT_EQ(vlmSceneAttachShape(scene, mesh), VLM_ERROR_INVALID_OBJECT);
  EXPECT_EQ(vlmMaterialNodeSetInputF(diffuse, "color", 0, 0, 1, 1), VLM_ERROR_INVALID_OBJECT);
  recorder->failures.clear();

  // The input holds a live constant node (the refused change stays stored, as every refused
  // change does), which the engine is asked for its value.
  vlm_uint kind = 0;
  ASSERT_EQ(vlmMaterialNodeGetInputInfo(diffuse, 0, 0x1107, sizeof kind, &kind, nullptr), VLM_SUCCESS);
  EXPECT_EQ(kind, 1u);
  float value[4] = {};
  ASSERT_EQ(vlmMaterialNodeGetInputInfo(diffuse, 0, 0x1106, sizeof value, value, nullptr), VLM_SUCCESS);
  const fake::Call* asked = recorder->Last("MaterialNodeGetInputFloat4");
  ASSERT_NE(asked, nullptr);
  EXPECT_EQ(NodeEvents(*recorder, SceneGraphEvent::NodeDeleted), 1);  // only the first constant node
  // Replacing it deletes it once; deleting the mesh afterwards meets no freed node.
  ASSERT_EQ(vlmMaterialNodeSetInputF(diffuse, "color", 1, 0, 0, 1), VLM_SUCCESS);
  Forget(mesh);
  EXPECT_EQ(vlmObjectDelete(mesh), VLM_SUCCESS);
  EXPECT_EQ(vlmSceneClear(scene), VLM_SUCCESS);
}

// Links between objects of two contexts are refused, so that deleting an object never leaves a
// list of another context pointing at it.
TEST_F(LifetimeTest, LinksAcrossContextsAreRefused) {
  void* scene = Make(vlmContextCreateScene);
  void* sky = Make(vlmContextCreateSkyLight);
  void* environment = Make(vlmContextCreateEnvironmentLight);
  void* system = MaterialSystem();
  vlm_material_node material = Material(system, VLM_MATERIAL_NODE_DIFFUSE);
  vlm_material_node texture = Material(system, VLM_MATERIAL_NODE_IMAGE_TEXTURE);
  vlm_composite composite = nullptr;
  ASSERT_EQ(vlmContextCreateComposite(context, 1, &composite), VLM_SUCCESS);
  Keep(composite);
  vlm_composite fbComposite = nullptr;
  ASSERT_EQ(vlmContextCreateComposite(context, 12, &fbComposite), VLM_SUCCESS);
  Keep(fbComposite);
  vlm_context first = context;
  std::vector<void*> firstKept = kept;
  kept.clear();

  // The other context and its objects.
  NewContext();
  void* otherScene = Make(vlmContextCreateScene);
  vlm_shape mesh = MakeMesh();
  void* light = Make(vlmContextCreatePointLight);
  void* otherSystem = MaterialSystem();
  vlm_material_node otherMaterial = Material(otherSystem, VLM_MATERIAL_NODE_DIFFUSE);
  vlm_framebuffer fb = FrameBuffer();
  vlm_post_effect effect = nullptr;
  ASSERT_EQ(vlmContextCreatePostEffect(context, VLM_POST_EFFECT_GAMMA_CORRECTION, &effect), VLM_SUCCESS);
  Keep(effect);
  vlm_composite otherComposite = nullptr;
  ASSERT_EQ(vlmContextCreateComposite(context, 1, &otherComposite), VLM_SUCCESS);
  Keep(otherComposite);
  const vlm_buffer_desc bufferDesc{4, VLM_BUFFER_ELEMENT_TYPE_FLOAT32, 1};
  const float values[4] = {1, 2, 3, 4};
  vlm_buffer buffer = nullptr;
  ASSERT_EQ(vlmContextCreateBuffer(context, &bufferDesc, values, &buffer), VLM_SUCCESS);
  Keep(buffer);
  vlm_image image = Keep(MakeImage());
  ASSERT_EQ(vlmSceneAttachShape(otherScene, mesh), VLM_SUCCESS);
  const vlm_int face[1] = {0};
  vlm_shape instance = nullptr;

  struct Case {
    const char* what;
    vlm_int status;
  };
  const Case cases[] = {
      {"scene shape", vlmSceneAttachShape(scene, mesh)},
      {"scene light", vlmSceneAttachLight(scene, light)},
      {"sky portal", vlmSkyLightAttachPortal(scene, sky, mesh)},
      {"environment portal", vlmEnvironmentLightAttachPortal(scene, environment, mesh)},
      {"material input", vlmMaterialNodeSetInputN(material, "color", otherMaterial)},
      {"image input", vlmMaterialNodeSetInputImageData(texture, "data", image)},
      {"buffer input", vlmMaterialNodeSetInputBufferData(texture, "data", buffer)},
      {"AOV", vlmContextSetAOV(first, 2, fb)},
      {"post effect", vlmContextAttachPostEffect(first, effect)},
      {"current scene", vlmContextSetScene(first, otherScene)},
      {"composite input", vlmCompositeSetInputC(composite, "arithmetic.color0", otherComposite)},
      {"frame-buffer composite input", vlmCompositeSetInputFb(fbComposite, "framebuffer.input", fb)},
      {"shape material", vlmShapeSetMaterial(mesh, material)},
      {"face material", vlmShapeSetMaterialFaces(mesh, material, face, 1)},
      {"volume material", vlmShapeSetVolumeMaterial(mesh, material)},
      {"environment image", vlmEnvironmentLightSetImage(environment, image)},
      {"background image", vlmSceneSetBackgroundImage(scene, image)},
      {"override light", vlmSceneSetEnvironmentOverride(scene, VLM_SCENE_ENVIRONMENT_OVERRIDE_REFLECTION, light)},
      {"instance base", vlmContextCreateInstance(first, mesh, &instance)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.status, VLM_ERROR_INVALID_PARAMETER) << c.what;
  }
  EXPECT_EQ(instance, nullptr);

  // The other context's mesh goes, then the first context's scene is cleared: nothing to meet.
  Forget(mesh);
  ASSERT_EQ(vlmObjectDelete(mesh), VLM_SUCCESS);
  EXPECT_EQ(vlmSceneClear(scene), VLM_SUCCESS);
  EXPECT_EQ(vlmSceneClear(otherScene), VLM_SUCCESS);

  // Both contexts go, each with its own objects.
  for (void* handle : firstKept) {
    EXPECT_EQ(vlmObjectDelete(handle), VLM_SUCCESS);
  }
  EXPECT_EQ(vlmObjectDelete(first), VLM_SUCCESS);
  EXPECT_EQ(recorder->LiveGraphs(), 1);
}

}  // namespace
