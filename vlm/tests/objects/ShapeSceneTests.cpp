/*
 * Exercises the rules by which shapes and scenes accept, refuse and report state through the C
 * interface. The tests make their objects through the shared fixture, call setters with good and
 * bad input, then look at three things: the returned code, the last error text and the values that
 * queries give back. Where announcements matter, the recorder's event list is cleared just before
 * the calls being counted, so the order of clearing and calling is part of each check. The
 * bounding box test also feeds the recorder the box that the scene query should return.
 */
#include <cfloat>
#include <cmath>

#include "ObjectsFixture.h"

namespace {

// Asks for the length alone, with no buffer. It uses EXPECT because gtest's fatal assertions need
// a function returning void; a failed query is reported and the size normally stays 0, so the
// caller's comparison fails too.
size_t InfoSize(vlm_shape shape, vlm_uint key) {
  size_t size = 0;
  EXPECT_EQ(vlmShapeGetInfo(shape, key, 0, nullptr, &size), VLM_SUCCESS);
  return size;
}

}  // namespace

TEST_F(ObjectsTest, PerFaceMaterials) {
  vlm_shape mesh = MakeMesh();  // 2 faces
  void* system = Make([](vlm_context c, void** out) { return vlmContextCreateMaterialSystem(c, 0, out); });
  vlm_material_node a = nullptr;
  vlm_material_node b = nullptr;
  ASSERT_EQ(vlmMaterialSystemCreateNode(system, VLM_MATERIAL_NODE_DIFFUSE, &a), VLM_SUCCESS);
  ASSERT_EQ(vlmMaterialSystemCreateNode(system, VLM_MATERIAL_NODE_DIFFUSE, &b), VLM_SUCCESS);
  Keep(a);
  Keep(b);
  void* camera = Make(vlmContextCreateCamera);

  // The mesh has faces 0 and 1. The second list starts with the valid index 1 and ends with 2, one
  // past the last face, so it shows that one bad index refuses the whole call.
  const vlm_int both[2] = {0, 1};
  const vlm_int outside[2] = {1, 2};
  const vlm_int negative[1] = {-1};
  EXPECT_EQ(vlmShapeSetMaterialFaces(mesh, camera, both, 2), VLM_ERROR_INVALID_PARAMETER);
  EXPECT_EQ(vlmShapeSetMaterialFaces(mesh, a, outside, 2), VLM_ERROR_INVALID_PARAMETER);
  EXPECT_EQ(vlmShapeSetMaterialFaces(mesh, a, negative, 1), VLM_ERROR_INVALID_PARAMETER);
  EXPECT_EQ(vlmShapeSetMaterialFaces(mesh, a, nullptr, 1), VLM_ERROR_INVALID_PARAMETER);
  // 9 bytes is the length of the block when no face has a material of its own; a partly applied
  // call above would have made it longer.
  EXPECT_EQ(InfoSize(mesh, VLM_SHAPE_MATERIALS_PER_FACE), 9u);  // nothing changed

  recorder->events.clear();
  // The count of 1 limits each call to one entry of the array: the first assigns face 0, and both
  // + 1 starts at the second entry, so b goes to face 1.
  ASSERT_EQ(vlmShapeSetMaterialFaces(mesh, a, both, 1), VLM_SUCCESS);
  ASSERT_EQ(vlmShapeSetMaterialFaces(mesh, b, both + 1, 1), VLM_SUCCESS);
  // With a count of 0 there is no face to assign, and a null material is accepted; this call is
  // the third of the three events expected below.
  ASSERT_EQ(vlmShapeSetMaterialFaces(mesh, nullptr, both, 0), VLM_SUCCESS);  // notifies all the same
  EXPECT_EQ(Events(SceneGraphEvent::PropertyChanged, VLM_SHAPE_MATERIALS_PER_FACE), 3);
  const size_t size = InfoSize(mesh, VLM_SHAPE_MATERIALS_PER_FACE);
  // The fixed 9 bytes plus two entries of 16 + 4 bytes make 49.
  ASSERT_EQ(size, 9u + 2 * (16 + 4));
  std::vector<unsigned char> block(size);
  ASSERT_EQ(vlmShapeGetInfo(mesh, VLM_SHAPE_MATERIALS_PER_FACE, size, block.data(), nullptr), VLM_SUCCESS);
  EXPECT_EQ(block[0], 100);
  size_t meshSize = 0;
  // The mesh query must answer this shape key too, with the same length as the shape query.
  EXPECT_EQ(vlmMeshGetInfo(mesh, VLM_SHAPE_MATERIALS_PER_FACE, 0, nullptr, &meshSize), VLM_SUCCESS);
  EXPECT_EQ(meshSize, size);
  EXPECT_EQ(vlmMeshGetInfo(mesh, VLM_SHAPE_MATERIALS_PER_FACE, size, block.data(), nullptr), VLM_SUCCESS);

  // Giving the whole shape one material discards the per-face assignments, so the block shrinks
  // from 49 bytes back to 9.
  ASSERT_EQ(vlmShapeSetMaterial(mesh, a), VLM_SUCCESS);
  EXPECT_EQ(InfoSize(mesh, VLM_SHAPE_MATERIALS_PER_FACE), 9u);
  EXPECT_EQ(vlmShapeSetMaterial(mesh, camera), VLM_ERROR_INVALID_PARAMETER);

  vlm_shape instance = nullptr;
  ASSERT_EQ(vlmContextCreateInstance(context, mesh, &instance), VLM_SUCCESS);
  Keep(instance);
  // Both the face index and the material were accepted for the mesh, so the refusal comes from the
  // shape being an instance. The error text is checked because a bad index returns the same code.
  EXPECT_EQ(vlmShapeSetMaterialFaces(instance, a, both, 1), VLM_ERROR_INVALID_PARAMETER);
  EXPECT_EQ(LastError(), "Can't apply material per faces for instances.");
  // On an instance even the length request fails, so InfoSize, which expects success, cannot be
  // used here.
  EXPECT_EQ(vlmShapeGetInfo(instance, VLM_SHAPE_MATERIALS_PER_FACE, 0, nullptr, nullptr), VLM_ERROR_INVALID_PARAMETER);
}

TEST_F(ObjectsTest, ShapeSettersAndQueries) {
  vlm_shape mesh = MakeMesh();
  // The 5 sits at index 4, row 1 and column 0. Passing 1 for transpose swaps rows and columns, so
  // it is read back at index 1.
  float m[16] = {1, 0, 0, 0, 5, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  ASSERT_EQ(vlmShapeSetTransform(mesh, 1, m), VLM_SUCCESS);
  float stored[16] = {};
  ASSERT_EQ(vlmShapeGetInfo(mesh, VLM_SHAPE_TRANSFORM, sizeof(stored), stored, nullptr), VLM_SUCCESS);
  EXPECT_EQ(stored[1], 5.0f);
  m[5] = std::nanf("");
  EXPECT_EQ(vlmShapeSetTransform(mesh, 0, m), VLM_ERROR_INVALID_PARAMETER);
  EXPECT_EQ(LastError(), "NAN float");

  // The limit lies between these two calls: the vector (0, 0, 0.0005) is refused as too short,
  // while (0, 0, 0.001) is accepted and becomes the turn that must survive the refusals below.
  EXPECT_EQ(vlmShapeSetAngularMotion(mesh, 0, 0, 0.0005f, 1), VLM_ERROR_INVALID_PARAMETER);
  EXPECT_EQ(vlmShapeSetAngularMotion(mesh, 0, 0, 0.001f, 1), VLM_SUCCESS);
  // Every value that is not finite is refused, the first one met named, and the turn stays.
  const float nan = std::nanf(""), inf = HUGE_VALF;
  // Components are examined in the order x, y, z, w. In the last row z is -inf and w is NaN, so
  // the message must speak of an infinite value; a check for NaN over all components first would
  // report the wrong one.
  const struct {
    float x, y, z, w;
    const char* message;
  } turns[] = {{0, 0, 1, nan, "NAN float"},   {0, 0, 1, inf, "Infinite float"}, {0, 0, 1, -inf, "Infinite float"},
               {nan, 0, 1, 1, "NAN float"},   {0, nan, nan, 1, "NAN float"},    {inf, 0, 0, 1, "Infinite float"},
               {0, 0, -inf, nan, "Infinite float"}};
  for (const auto& t : turns) {
    EXPECT_EQ(vlmShapeSetAngularMotion(mesh, t.x, t.y, t.z, t.w), VLM_ERROR_INVALID_PARAMETER) << t.message;
    EXPECT_EQ(LastError(), t.message);
  }
  float turn[4] = {};
  ASSERT_EQ(vlmShapeGetInfo(mesh, VLM_SHAPE_ANGULAR_MOTION, sizeof(turn), turn, nullptr), VLM_SUCCESS);
  EXPECT_EQ(turn[2], 0.001f);
  EXPECT_EQ(turn[3], 1.0f);
  ASSERT_EQ(vlmShapeSetScaleMotion(mesh, 2, 3, 4), VLM_SUCCESS);
  float v[4] = {};
  // The length is that of four floats although the setter takes three, and the data request is
  // then refused although the buffer fits.
  EXPECT_EQ(InfoSize(mesh, VLM_SHAPE_SCALE_MOTION), 16u);
  EXPECT_EQ(vlmShapeGetInfo(mesh, VLM_SHAPE_SCALE_MOTION, sizeof(v), v, nullptr), VLM_ERROR_INVALID_PARAMETER);

  ASSERT_EQ(vlmShapeSetVisibilityFlag(mesh, VLM_SHAPE_VISIBILITY_SHADOW, 0), VLM_SUCCESS);
  // Starts at 1 so that the 0 below can only come from the query.
  vlm_int flag = 1;
  ASSERT_EQ(vlmShapeGetInfo(mesh, VLM_SHAPE_SHADOW_FLAG, sizeof(flag), &flag, nullptr), VLM_SUCCESS);
  EXPECT_EQ(flag, 0);
  // The flag is written through VLM_SHAPE_VISIBILITY_SHADOW but read through
  // VLM_SHAPE_SHADOW_FLAG; the reading key is not accepted for writing.
  EXPECT_EQ(vlmShapeSetVisibilityFlag(mesh, VLM_SHAPE_SHADOW_FLAG, 0), VLM_ERROR_INVALID_PARAMETER);
  void* light = Make(vlmContextCreatePointLight);
  EXPECT_EQ(vlmShapeSetVisibility(light, 1), VLM_ERROR_INVALID_PARAMETER);
  EXPECT_EQ(LastError(), "invalid argument type");
  EXPECT_EQ(vlmShapeGetInfo(mesh, VLM_SHAPE_VIDMEM_USAGE, 0, nullptr, nullptr), VLM_ERROR_UNIMPLEMENTED);

  vlm_uint type = 0;
  ASSERT_EQ(vlmShapeGetInfo(mesh, VLM_SHAPE_TYPE, sizeof(type), &type, nullptr), VLM_SUCCESS);
  EXPECT_EQ(type, 1u);
  ASSERT_EQ(vlmObjectSetName(mesh, "abcde"), VLM_SUCCESS);
  // The length counts the terminating zero: five letters give 6 bytes.
  EXPECT_EQ(InfoSize(mesh, VLM_OBJECT_NAME), 6u);
  char name[6] = {};
  EXPECT_EQ(vlmMeshGetInfo(mesh, VLM_OBJECT_NAME, sizeof(name), name, nullptr), VLM_SUCCESS);
  EXPECT_STREQ(name, "abcde");
}

TEST_F(ObjectsTest, SceneMembersAndClear) {
  void* scene = Make(vlmContextCreateScene);
  vlm_shape mesh = MakeMesh();
  void* light = Make(vlmContextCreateSpotLight);
  void* camera = Make(vlmContextCreateCamera);
  void* image = nullptr;

  recorder->events.clear();
  EXPECT_EQ(vlmSceneAttachShape(scene, mesh), VLM_SUCCESS);
  // Attaching a member again succeeds but neither adds it nor announces it, hence one event here
  // and a shape count of 1 further down.
  EXPECT_EQ(vlmSceneAttachShape(scene, mesh), VLM_SUCCESS);
  EXPECT_EQ(Events(SceneGraphEvent::PropertyChanged, VLM_SCENE_SHAPE_LIST), 1);
  EXPECT_EQ(vlmSceneAttachShape(scene, light), VLM_ERROR_INVALID_PARAMETER);
  // The light is not attached yet, so the detach succeeds without an announcement.
  EXPECT_EQ(vlmSceneDetachLight(scene, light), VLM_SUCCESS);
  EXPECT_EQ(Events(SceneGraphEvent::PropertyChanged, VLM_SCENE_LIGHT_LIST), 0);
  EXPECT_EQ(vlmSceneAttachLight(scene, light), VLM_SUCCESS);
  ASSERT_EQ(vlmSceneSetCamera(scene, camera), VLM_SUCCESS);
  // 0x706 is refused as an override slot, although vlmSceneClear announces a change under that
  // same key below.
  EXPECT_EQ(vlmSceneSetEnvironmentOverride(scene, 0x706, light), VLM_ERROR_INVALID_PARAMETER);
  EXPECT_EQ(vlmSceneSetEnvironmentOverride(scene, VLM_SCENE_ENVIRONMENT_OVERRIDE_BACKGROUND, light), VLM_SUCCESS);

  size_t count = 0;
  ASSERT_EQ(vlmSceneGetInfo(scene, VLM_SCENE_SHAPE_COUNT, sizeof(count), &count, nullptr), VLM_SUCCESS);
  EXPECT_EQ(count, 1u);
  void* list[1] = {};
  ASSERT_EQ(vlmSceneGetInfo(scene, VLM_SCENE_LIGHT_LIST, sizeof(list), list, nullptr), VLM_SUCCESS);
  EXPECT_EQ(list[0], light);
  EXPECT_EQ(vlmSceneGetInfo(scene, 0x703, 0, nullptr, &count), VLM_ERROR_INVALID_PARAMETER);
  EXPECT_EQ(LastError(), "Invalid scene info requested");

  recorder->events.clear();
  ASSERT_EQ(vlmSceneClear(scene), VLM_SUCCESS);
  EXPECT_EQ(Events(SceneGraphEvent::PropertyChanged, VLM_SCENE_SHAPE_LIST), 1);
  EXPECT_EQ(Events(SceneGraphEvent::PropertyChanged, VLM_SCENE_LIGHT_LIST), 1);
  EXPECT_EQ(Events(SceneGraphEvent::PropertyChanged, 0x706), 1);
  // Preset to a handle that is not null, so the null below proves that the call wrote its output.
  void* out = camera;
  ASSERT_EQ(vlmSceneGetCamera(scene, &out), VLM_SUCCESS);
  EXPECT_EQ(out, nullptr);
  // Clearing empties the member lists and the camera but leaves the environment override in place.
  ASSERT_EQ(vlmSceneGetEnvironmentOverride(scene, VLM_SCENE_ENVIRONMENT_OVERRIDE_BACKGROUND, &out), VLM_SUCCESS);
  EXPECT_EQ(out, light);
  EXPECT_EQ(vlmSceneGetBackgroundImage(scene, nullptr), VLM_ERROR_INVALID_PARAMETER);
  ASSERT_EQ(vlmSceneGetBackgroundImage(scene, &image), VLM_SUCCESS);
  EXPECT_EQ(image, nullptr);
}

// The box is the renderer's measure of the current scene: asked of another scene it fails.
TEST_F(ObjectsTest, SceneBoundingBoxAnswersForTheSceneAsked) {
  void* current = Make(vlmContextCreateScene);
  void* other = Make(vlmContextCreateScene);
  ASSERT_EQ(vlmContextSetScene(context, current), VLM_SUCCESS);
  // Gives the recorder an inverted box, minimum above maximum, as an empty scene would have; the
  // query must hand it on unchanged.
  for (int i = 0; i < 3; ++i) {
    recorder->aabb[i] = FLT_MAX;
    recorder->aabb[i + 3] = -FLT_MAX;
  }
  float box[6] = {};
  // The box takes 24 bytes, so 23 is one byte too few and must be refused.
  EXPECT_EQ(vlmSceneGetInfo(current, VLM_SCENE_AABB, 23, box, nullptr), VLM_ERROR_INVALID_PARAMETER);
  ASSERT_EQ(vlmSceneGetInfo(current, VLM_SCENE_AABB, sizeof(box), box, nullptr), VLM_SUCCESS);
  EXPECT_EQ(box[0], FLT_MAX);
  EXPECT_EQ(box[5], -FLT_MAX);
  // Overwrites the FLT_MAX from the successful query, so the check after the refused one shows
  // that the buffer was left alone.
  box[0] = 0;
  EXPECT_EQ(vlmSceneGetInfo(other, VLM_SCENE_AABB, sizeof(box), box, nullptr), VLM_ERROR_INVALID_PARAMETER);
  EXPECT_EQ(box[0], 0.0f);
  // Unsets the current scene before the test ends, so the context no longer refers to it.
  ASSERT_EQ(vlmContextSetScene(context, nullptr), VLM_SUCCESS);
}
