/*
 * Deletes objects while others still refer to them, then checks through getters and recorded
 * events that the holders let go. The tests link the objects first, empty the recorder so that the
 * linking is not counted, delete, and read the holders back. Handles the fixture keeps are deleted
 * in TearDown, so a test that deletes such an object itself calls Forget on it first. Two tests
 * also replace the fixture's context and must leave a live one in place at their end.
 */
#include "ObjectsFixture.h"

#include <cstdint>
#include <functional>

// A deleted object leaves every list that held it, each removal announced like a detach, so that
// later calls on those lists never meet a freed node.
TEST_F(ObjectsTest, DeletedObjectsLeaveTheListsThatHeldThem) {
  void* scene = Make(vlmContextCreateScene);
  void* environment = Make(vlmContextCreateEnvironmentLight);
  vlm_shape mesh = MakeMesh();
  vlm_shape portal = MakeMesh();
  ASSERT_EQ(vlmSceneAttachShape(scene, mesh), VLM_SUCCESS);
  ASSERT_EQ(vlmSceneAttachLight(scene, environment), VLM_SUCCESS);
  // The portal is attached to the light and never as a shape of the scene, so of the two meshes
  // only the first is due to change the shape list.
  ASSERT_EQ(vlmEnvironmentLightAttachPortal(scene, environment, portal), VLM_SUCCESS);

  const vlm_framebuffer_format format{4, VLM_COMPONENT_TYPE_FLOAT32};
  const vlm_framebuffer_desc desc{4, 4};
  vlm_framebuffer fb = nullptr;
  ASSERT_EQ(vlmContextCreateFrameBuffer(context, format, &desc, &fb), VLM_SUCCESS);
  ASSERT_EQ(vlmContextSetAOV(context, 3, fb), VLM_SUCCESS);
  vlm_post_effect effect = nullptr;
  ASSERT_EQ(vlmContextCreatePostEffect(context, VLM_POST_EFFECT_GAMMA_CORRECTION, &effect), VLM_SUCCESS);
  ASSERT_EQ(vlmContextAttachPostEffect(context, effect), VLM_SUCCESS);

  // The lambda fills in the extra argument of this create function, giving it the context and out
  // pointer form that Make calls.
  void* system = Make([](vlm_context c, void** out) { return vlmContextCreateMaterialSystem(c, 0, out); });
  vlm_material_node material = nullptr;
  vlm_material_node input = nullptr;
  ASSERT_EQ(vlmMaterialSystemCreateNode(system, VLM_MATERIAL_NODE_DIFFUSE, &material), VLM_SUCCESS);
  ASSERT_EQ(vlmMaterialSystemCreateNode(system, VLM_MATERIAL_NODE_DIFFUSE, &input), VLM_SUCCESS);
  // Only the outer node is kept: it must outlive its input, which the loop below deletes.
  Keep(material);
  ASSERT_EQ(vlmMaterialNodeSetInputN(material, "color", input), VLM_SUCCESS);

  // Attaching was announced under the same keys; without this clear the counts below would include
  // it.
  recorder->events.clear();
  for (void* object : {static_cast<void*>(mesh), portal, fb, effect, input}) {
    // Forgotten before the deletion, so that the fixture does not delete the object a second time
    // if an assertion ends the test early.
    Forget(object);
    ASSERT_EQ(vlmObjectDelete(object), VLM_SUCCESS);
  }
  // Each removal is expected once: 0 would mean a silent change, 2 a removal announced twice.
  EXPECT_EQ(Events(SceneGraphEvent::PropertyChanged, VLM_SCENE_SHAPE_LIST), 1);
  EXPECT_EQ(Events(SceneGraphEvent::PropertyChanged, 0x818), 1);
  EXPECT_EQ(Events(SceneGraphEvent::PropertyChanged, VLM_MATERIAL_INPUT_COLOR), 1);

  // Starts at 1, so the 0 must be written by the query.
  size_t count = 1;
  ASSERT_EQ(vlmSceneGetInfo(scene, VLM_SCENE_SHAPE_COUNT, sizeof(count), &count, nullptr), VLM_SUCCESS);
  EXPECT_EQ(count, 0u);
  // The environment light is still attached at this point. Clearing the scene detaches it without
  // deleting it, since the light is queried right after.
  EXPECT_EQ(vlmSceneClear(scene), VLM_SUCCESS);
  ASSERT_EQ(vlmLightGetInfo(environment, 0x819, sizeof(count), &count, nullptr), VLM_SUCCESS);
  EXPECT_EQ(count, 0u);
  // Starts as the deleted handle, so a getter that still returned it, or wrote nothing, would
  // fail.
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
  // One deletion gives one change of the context's setting, although nobody called
  // vlmContextSetScene with null.
  EXPECT_EQ(Events(SceneGraphEvent::PropertyChanged, 265), 1);
  // The old handle is only a starting value to compare against; it is never passed on as an
  // object.
  vlm_scene current = scene;
  ASSERT_EQ(vlmContextGetScene(context, &current), VLM_SUCCESS);
  EXPECT_EQ(current, nullptr);
}

// A refused deletion leaves the mesh whole (its arrays readable); deleting it later frees them once.
TEST_F(ObjectsTest, RefusedDeletionKeepsTheMeshWhole) {
  vlm_shape mesh = MakeMesh(16);
  // The engine refuses the deletion notice, and vlmObjectDelete returns that error. The engine
  // therefore has to be asked before the mesh frees anything: with the arrays freed first, a
  // refusal would leave a live mesh without its data.
  recorder->FailWith("NodeDeleted", VLM_ERROR_INTERNAL_ERROR, "busy");
  EXPECT_EQ(vlmObjectDelete(mesh), VLM_ERROR_INTERNAL_ERROR);
  // Must be lifted before the test ends. The mesh was not forgotten, and the deletion in TearDown
  // would be refused as well.
  recorder->failures.clear();
  size_t size = 0;
  // The first query gives the size in bytes, which sizes the vector for the second.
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
  // The test deletes these itself below. The frame buffer was never given to Keep, so it needs no
  // Forget.
  Forget(mesh);
  Forget(scene);
  ASSERT_EQ(vlmObjectDelete(context), VLM_SUCCESS);
  // The remaining objects have no owning context any more: a failing call records no text and an
  // export that needs the renderer reports that there is none.
  EXPECT_EQ(vlmSceneAttachShape(scene, scene), VLM_ERROR_INVALID_PARAMETER);
  // The frame buffer handle is still valid, hence an invalid object error and not the invalid
  // parameter of the call above.
  EXPECT_EQ(vlmFrameBufferClear(fb), VLM_ERROR_INVALID_OBJECT);
  EXPECT_EQ(vlmObjectDelete(fb), VLM_SUCCESS);
  // The mesh is still attached to the scene here, so its deletion has to take it off the scene's
  // list with no context left to help. Deleting the scene first would not exercise that.
  EXPECT_EQ(vlmObjectDelete(mesh), VLM_SUCCESS);
  EXPECT_EQ(vlmObjectDelete(scene), VLM_SUCCESS);
  // Compared after the last deletion: the context's renderer must be gone, and none of the objects
  // that outlived it may have left one behind.
  EXPECT_EQ(recorder->renderersCreated, recorder->renderersDeleted);
  // The fixture's context was deleted above; a new one gives its clean-up a live object again.
  NewContext();
}

TEST_F(ObjectsTest, NamingAndNullHandles) {
  EXPECT_EQ(vlmObjectDelete(nullptr), VLM_ERROR_INVALID_PARAMETER);
  EXPECT_EQ(vlmObjectSetName(nullptr, "x"), VLM_ERROR_INVALID_PARAMETER);
  void* scene = Make(vlmContextCreateScene);
  // A null name is refused, while the empty name on the next line is a valid one.
  EXPECT_EQ(vlmObjectSetName(scene, nullptr), VLM_ERROR_INVALID_PARAMETER);
  ASSERT_EQ(vlmObjectSetName(scene, ""), VLM_SUCCESS);
  size_t size = 0;
  ASSERT_EQ(vlmSceneGetInfo(scene, VLM_OBJECT_NAME, 0, nullptr, &size), VLM_SUCCESS);
  // An empty name still takes one byte, its terminator.
  EXPECT_EQ(size, 1u);
  EXPECT_EQ(vlmObjectSetName(context, "ctx"), VLM_SUCCESS);
}

// A deleted object leaves every setting that held it as well, each cleared as storing null would
// be: shapes that wore a deleted material keep rendering with the default one and can wear another
// material afterwards; no query hands out the deleted handle.
TEST_F(ObjectsTest, DeletedObjectsLeaveTheSettingsThatHeldThem) {
  void* system = Make([](vlm_context c, void** out) { return vlmContextCreateMaterialSystem(c, 0, out); });
  vlm_material_node worn = nullptr;
  vlm_material_node other = nullptr;
  ASSERT_EQ(vlmMaterialSystemCreateNode(system, VLM_MATERIAL_NODE_DIFFUSE, &worn), VLM_SUCCESS);
  ASSERT_EQ(vlmMaterialSystemCreateNode(system, VLM_MATERIAL_NODE_DIFFUSE, &other), VLM_SUCCESS);
  Keep(other);
  vlm_shape mesh = MakeMesh();
  // Made through the fixture but deleted by the test while the instance still refers to it, hence
  // the Forget on the next line.
  vlm_shape base = MakeMesh();
  Forget(base);
  vlm_shape instance = nullptr;
  ASSERT_EQ(vlmContextCreateInstance(context, base, &instance), VLM_SUCCESS);
  Keep(instance);
  const vlm_int faces[2] = {0, 1};
  // One material now sits in four settings of the mesh and one of the instance, so a single
  // deletion has five places to clear.
  ASSERT_EQ(vlmShapeSetMaterial(mesh, worn), VLM_SUCCESS);
  ASSERT_EQ(vlmShapeSetMaterialFaces(mesh, worn, faces, 2), VLM_SUCCESS);
  ASSERT_EQ(vlmShapeSetVolumeMaterial(mesh, worn), VLM_SUCCESS);
  ASSERT_EQ(vlmShapeSetDisplacementMaterial(mesh, worn), VLM_SUCCESS);
  ASSERT_EQ(vlmShapeSetMaterial(instance, worn), VLM_SUCCESS);

  void* scene = Make(vlmContextCreateScene);
  void* camera = Make(vlmContextCreateCamera);
  Forget(camera);
  void* environment = Make(vlmContextCreateEnvironmentLight);
  Forget(environment);
  vlm_image image = MakeImage();
  ASSERT_EQ(vlmSceneSetCamera(scene, camera), VLM_SUCCESS);
  ASSERT_EQ(vlmSceneSetBackgroundImage(scene, image), VLM_SUCCESS);
  ASSERT_EQ(vlmSceneSetEnvironmentOverride(scene, VLM_SCENE_ENVIRONMENT_OVERRIDE_REFLECTION, environment),
            VLM_SUCCESS);
  // Despite its name this is a second environment light. It shares the image with the scene's
  // background, which gives the image two holders.
  void* sky = Make(vlmContextCreateEnvironmentLight);
  ASSERT_EQ(vlmEnvironmentLightSetImage(sky, image), VLM_SUCCESS);

  void* volume = Make(vlmContextCreateHeteroVolume);
  // A 2 by 2 by 2 grid with a single entry: index 0 holds 1.0f.
  const std::uint64_t gridIndex[1] = {0};
  const vlm_float gridValue[1] = {1.0f};
  vlm_grid grid = nullptr;
  ASSERT_EQ(vlmContextCreateGrid(context, &grid, 2, 2, 2, gridIndex, 1, VLM_GRID_INDICES_TOPOLOGY_I_U64, gridValue,
                                 sizeof(gridValue), 0),
            VLM_SUCCESS);
  // Two volumes are needed: the one worn by the mesh is deleted, while this one must survive to
  // show what becomes of its grid.
  void* cloud = Make(vlmContextCreateHeteroVolume);
  ASSERT_EQ(vlmHeteroVolumeSetDensityGrid(cloud, grid), VLM_SUCCESS);
  ASSERT_EQ(vlmShapeSetHeteroVolume(mesh, volume), VLM_SUCCESS);
  Forget(volume);

  const vlm_framebuffer_format format{4, VLM_COMPONENT_TYPE_FLOAT32};
  const vlm_framebuffer_desc desc{4, 4};
  vlm_framebuffer fb = nullptr;
  ASSERT_EQ(vlmContextCreateFrameBuffer(context, format, &desc, &fb), VLM_SUCCESS);
  vlm_composite composite = nullptr;
  ASSERT_EQ(vlmContextCreateComposite(context, VLM_COMPOSITE_FRAMEBUFFER, &composite), VLM_SUCCESS);
  Keep(composite);
  ASSERT_EQ(vlmCompositeSetInputFb(composite, "framebuffer.input", fb), VLM_SUCCESS);

  recorder->events.clear();
  // Only objects that are held are deleted. The mesh, instance, scene, second light, second volume
  // and composite all stay alive, because they are queried afterwards.
  for (void* object : {worn, camera, environment, image, grid, volume, base, fb}) {
    ASSERT_EQ(vlmObjectDelete(object), VLM_SUCCESS);
  }
  // Counts by node as well as by key. The mesh and the instance both announce VLM_SHAPE_MATERIAL,
  // and a count by key alone would mix them.
  auto eventsOn = [&](void* node, unsigned key) {
    int n = 0;
    for (const fake::Event& e : recorder->events) {
      n += (e.kind == SceneGraphEvent::PropertyChanged && e.node == node && e.key == key) ? 1 : 0;
    }
    return n;
  };
  // One row per setting: who holds it, the key its change is announced under and how to read it
  // back.
  struct Setting {
    const char* what;
    void* holder;
    unsigned key;
    std::function<vlm_int(void**)> read;
    // A row that gives no number expects exactly one announcement; only the grid row overrides
    // this.
    int announcements = 1;
  };
  // The inner lambda copies shape and key, since these parameters are gone by the time the table
  // calls it. The lambdas written in the table may capture by reference, as they run while the
  // test's locals still exist.
  auto shapeInfo = [](vlm_shape shape, vlm_uint key) {
    return [shape, key](void** out) { return vlmShapeGetInfo(shape, key, sizeof(void*), out, nullptr); };
  };
  const Setting settings[] = {
      {"shape material", mesh, VLM_SHAPE_MATERIAL, shapeInfo(mesh, VLM_SHAPE_MATERIAL)},
      {"volume material", mesh, VLM_SHAPE_VOLUME_MATERIAL, shapeInfo(mesh, VLM_SHAPE_VOLUME_MATERIAL)},
      {"displacement material", mesh, VLM_SHAPE_DISPLACEMENT_MATERIAL,
       shapeInfo(mesh, VLM_SHAPE_DISPLACEMENT_MATERIAL)},
      {"instance material", instance, VLM_SHAPE_MATERIAL, shapeInfo(instance, VLM_SHAPE_MATERIAL)},
      {"shape volume", mesh, VLM_SHAPE_HETERO_VOLUME, shapeInfo(mesh, VLM_SHAPE_HETERO_VOLUME)},
      {"instance base", instance, VLM_INSTANCE_BASE_SHAPE, [&](void** out) { return vlmInstanceGetBaseShape(instance, out); }},
      {"scene camera", scene, 0x706, [&](void** out) { return vlmSceneGetCamera(scene, out); }},
      {"background image", scene, 0x708, [&](void** out) { return vlmSceneGetBackgroundImage(scene, out); }},
      {"override light", scene, VLM_SCENE_ENVIRONMENT_OVERRIDE_REFLECTION,
       [&](void** out) { return vlmSceneGetEnvironmentOverride(scene, VLM_SCENE_ENVIRONMENT_OVERRIDE_REFLECTION, out); }},
      {"environment image", sky, 0x80F,
       [&](void** out) { return vlmLightGetInfo(sky, 0x80F, sizeof(void*), out, nullptr); }},
      {"composite input", composite, 2,
       [&](void** out) { return vlmCompositeGetInfo(composite, 2, sizeof(void*), out, nullptr); }},
      // The engine keeps its own reference to the grid: the volume renders on with it.
      {"volume grid", cloud, VLM_HETERO_VOLUME_DENSITY_GRID,
       [&](void** out) {
         // The handle must read null here as in the other rows; only the announcement is absent,
         // which the 0 below states.
         return vlmHeteroVolumeGetInfo(cloud, VLM_HETERO_VOLUME_DENSITY_GRID, sizeof(void*), out, nullptr);
       },
       0},
  };
  for (const Setting& s : settings) {
    // Starts as the holder, a non-null handle, so a getter that reports success without writing
    // anything is caught.
    void* value = s.holder;
    EXPECT_EQ(s.read(&value), VLM_SUCCESS) << s.what;
    EXPECT_EQ(value, nullptr) << s.what;
    EXPECT_EQ(eventsOn(s.holder, s.key), s.announcements) << s.what;
  }
  // The per-face materials: both faces lose the material in one change.
  EXPECT_EQ(eventsOn(mesh, VLM_SHAPE_MATERIALS_PER_FACE), 1);
  // The layout of the per-face block is not relied on. The test fetches it whole and looks for the
  // deleted handle at each byte offset, so padding or a change of field order cannot hide it.
  size_t size = 0;
  ASSERT_EQ(vlmShapeGetInfo(mesh, VLM_SHAPE_MATERIALS_PER_FACE, 0, nullptr, &size), VLM_SUCCESS);
  std::vector<unsigned char> block(size);
  ASSERT_EQ(vlmShapeGetInfo(mesh, VLM_SHAPE_MATERIALS_PER_FACE, size, block.data(), nullptr), VLM_SUCCESS);
  // Adding to i instead of subtracting from the size matters for a short block: size() -
  // sizeof(void*) is unsigned and would wrap. With 8-byte pointers a block of 24 bytes is searched
  // at offsets 0 to 16.
  for (size_t i = 0; i + sizeof(void*) <= block.size(); ++i) {
    void* word = nullptr;
    // Copied rather than read through a cast pointer, because most offsets are not aligned for a
    // pointer.
    std::memcpy(&word, block.data() + i, sizeof(void*));
    EXPECT_NE(word, worn) << "at byte " << i;
  }

  // Wearing another material afterwards reaches no deleted node.
  EXPECT_EQ(vlmShapeSetMaterial(mesh, other), VLM_SUCCESS);
  // Replaces the per-face entries that were just cleared; a leftover reference to the old material
  // would be followed here.
  EXPECT_EQ(vlmShapeSetMaterialFaces(mesh, other, faces, 2), VLM_SUCCESS);
  EXPECT_EQ(vlmShapeSetMaterial(instance, other), VLM_SUCCESS);
  EXPECT_EQ(vlmSceneClear(scene), VLM_SUCCESS);
}

// A scene's camera may be one of another context; when it is deleted (here after its own context)
// the scene lets go of it as well, announced as storing null would be, so that the getter hands
// out no deleted handle.
TEST_F(ObjectsTest, ACameraOfAnotherContextIsLetGoOfWhenDeleted) {
  void* scene = Make(vlmContextCreateScene);
  // The fixture has room for one context and one list of kept handles. Both are set aside before
  // NewContext and restored at the end, so that TearDown cleans up the first context and its
  // scene.
  vlm_context first = context;
  std::vector<void*> firstKept = kept;
  kept.clear();

  NewContext();
  vlm_context second = context;
  void* camera = nullptr;
  // Created directly and not through Make, so the camera never enters the kept list; the test
  // deletes it itself.
  ASSERT_EQ(vlmContextCreateCamera(second, &camera), VLM_SUCCESS);
  ASSERT_EQ(vlmSceneSetCamera(scene, camera), VLM_SUCCESS);
  // The camera outlives its context. Its deletion below therefore has to reach a scene of the
  // first context without help from an owner.
  ASSERT_EQ(vlmObjectDelete(second), VLM_SUCCESS);

  recorder->events.clear();
  ASSERT_EQ(vlmObjectDelete(camera), VLM_SUCCESS);
  // Starts as the scene's handle, so null must have been written by the getter.
  void* held = scene;
  EXPECT_EQ(vlmSceneGetCamera(scene, &held), VLM_SUCCESS);
  EXPECT_EQ(held, nullptr);
  int announced = 0;
  for (const fake::Event& e : recorder->events) {
    // Only a change on the scene itself counts; events of the camera or under other keys are
    // passed over.
    announced += (e.kind == SceneGraphEvent::PropertyChanged && e.node == scene && e.key == 0x706) ? 1 : 0;
  }
  EXPECT_EQ(announced, 1);
  // The deleted handles stay refused everywhere.
  EXPECT_EQ(vlmSceneSetCamera(scene, camera), VLM_ERROR_INVALID_PARAMETER);
  // A second deletion of the same handle returns an error instead of freeing the node again.
  EXPECT_EQ(vlmObjectDelete(camera), VLM_ERROR_INVALID_PARAMETER);

  // The second context is already deleted, so leaving it here would hand the fixture a dead
  // handle.
  context = first;
  kept = firstKept;
}
