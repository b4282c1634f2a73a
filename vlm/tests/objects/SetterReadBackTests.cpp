// One-value setters of cameras, shapes and lights: each value is read back, byte for byte, under
// its key through the object's information query; scene and portal detaches undo their attaches.

#include <functional>

#include "ObjectsFixture.h"

namespace {

using Query = vlm_int (*)(void*, vlm_uint, size_t, void*, size_t*);

// Packs the values in the machine's own float layout, so a property of several components compares
// as one block: Floats({0.25f, -0.5f}) gives 8 bytes. Setters that take three floats but store
// four need the trailing 0.0f written out in the expected value, because the comparison covers
// length as well as content.
std::vector<unsigned char> Floats(std::initializer_list<float> values) {
  std::vector<unsigned char> bytes(values.size() * sizeof(float));
  std::memcpy(bytes.data(), values.begin(), bytes.size());
  return bytes;
}
// The template argument fixes how many bytes are expected, so callers name it explicitly: a count
// has to be Value<size_t>(1), as a plain 1 would give an int's width and differ from the answer
// where size_t is wider. For Value<void*> the bytes are the handle itself, not what it points to.
// T has to be trivially copyable for the memcpy to be valid.
template <class T>
std::vector<unsigned char> Value(T value) {
  std::vector<unsigned char> bytes(sizeof(T));
  std::memcpy(bytes.data(), &value, sizeof(T));
  return bytes;
}

// The answer of an information query, sized by the query itself; empty on failure.
std::vector<unsigned char> Read(Query query, void* handle, vlm_uint key) {
  // Two calls are needed: a size of 0 with a null buffer asks only for the length, then the second
  // call passes a buffer of exactly that length and no size pointer.
  size_t size = 0;
  if (query(handle, key, 0, nullptr, &size) != VLM_SUCCESS) {
    // An empty result cannot equal an expected value here, since those hold at least one byte, so
    // a failed query surfaces as a mismatch in the caller's comparison.
    return {};
  }
  std::vector<unsigned char> bytes(size);
  if (query(handle, key, size, bytes.data(), nullptr) != VLM_SUCCESS) {
    return {};
  }
  return bytes;
}

// These three wrappers give the camera, shape and light queries one common signature, so that a
// table row can hold any of them as a plain Query pointer.
vlm_int CameraQuery(void* h, vlm_uint k, size_t s, void* d, size_t* r) { return vlmCameraGetInfo(h, k, s, d, r); }
vlm_int ShapeQuery(void* h, vlm_uint k, size_t s, void* d, size_t* r) { return vlmShapeGetInfo(h, k, s, d, r); }
vlm_int LightQuery(void* h, vlm_uint k, size_t s, void* d, size_t* r) { return vlmLightGetInfo(h, k, s, d, r); }

// Table-driven: one object of each needed kind is made first, then each row runs its setter,
// queries the result and counts the announcement. A new setter needs only a new row, plus a new
// object if none of these fits.
TEST_F(ObjectsTest, OneValueSettersReadBack) {
  void* camera = Make(vlmContextCreateCamera);
  vlm_shape mesh = MakeMesh();
  void* sky = Make(vlmContextCreateSkyLight);
  void* spot = Make(vlmContextCreateSpotLight);
  void* directional = Make(vlmContextCreateDirectionalLight);
  void* environment = Make(vlmContextCreateEnvironmentLight);
  void* volume = Make(vlmContextCreateHeteroVolume);
  // The lambda fixes the extra middle argument to 0, which brings this creation call into the
  // (context, out) form that Make takes.
  void* system = Make([](vlm_context c, void** out) { return vlmContextCreateMaterialSystem(c, 0, out); });
  vlm_material_node material = nullptr;
  // The node comes from the material system rather than from the context, with an extra type
  // argument, so it is created directly and handed to Keep instead of going through Make.
  ASSERT_EQ(vlmMaterialSystemCreateNode(system, VLM_MATERIAL_NODE_DIFFUSE, &material), VLM_SUCCESS);
  Keep(material);
  // Four bytes are exactly one texel of the format used below, four components of 8 bits each,
  // which is all a 1 by 1 image reads.
  const unsigned char texel[4] = {1, 2, 3, 4};
  const vlm_image_desc imageDesc{1, 1, 0, 0, 0};
  vlm_image image = nullptr;
  ASSERT_EQ(vlmContextCreateImage(context, vlm_image_format{4, VLM_COMPONENT_TYPE_UINT8}, &imageDesc, texel, &image),
            VLM_SUCCESS);
  Keep(image);

  struct Case {
    const char* setter;
    // The setters are stored as closures that capture the handles above by reference. They may
    // only run while this test's locals are alive, which holds because the loop below is their
    // sole caller.
    std::function<vlm_int()> set;
    Query query;
    void* handle;
    vlm_uint key;
    // For a row with answered set to false only the length of this value is compared; its content
    // is never looked at.
    std::vector<unsigned char> expected;
    bool answered = true;  // false: the query sizes the key but does not answer it
  };
  // Two points are easy to miss in the rows. Linear motion and sky direction take three floats but
  // read back as four with a zero at the end, 16 bytes in all. vlmShapeSetVisibilityInSpecular
  // appears twice because one call writes both the reflection and the refraction flag, and a row
  // can check one key; its second run stores the same 0 again and must still be announced.
  const Case cases[] = {
      {"vlmCameraSetExposure", [&] { return vlmCameraSetExposure(camera, 2.5f); }, CameraQuery, camera,
       VLM_CAMERA_EXPOSURE, Floats({2.5f})},
      {"vlmCameraSetFStop", [&] { return vlmCameraSetFStop(camera, 4.0f); }, CameraQuery, camera, VLM_CAMERA_FSTOP,
       Floats({4.0f})},
      {"vlmCameraSetFarPlane", [&] { return vlmCameraSetFarPlane(camera, 900.0f); }, CameraQuery, camera,
       VLM_CAMERA_FAR_PLANE, Floats({900.0f})},
      {"vlmCameraSetFocalTilt", [&] { return vlmCameraSetFocalTilt(camera, 0.125f); }, CameraQuery, camera,
       VLM_CAMERA_FOCAL_TILT, Floats({0.125f})},
      {"vlmCameraSetIPD", [&] { return vlmCameraSetIPD(camera, 0.0625f); }, CameraQuery, camera, VLM_CAMERA_IPD,
       Floats({0.0625f})},
      {"vlmCameraSetLensShift", [&] { return vlmCameraSetLensShift(camera, 0.25f, -0.5f); }, CameraQuery, camera,
       VLM_CAMERA_LENS_SHIFT, Floats({0.25f, -0.5f})},
      {"vlmCameraSetOrthoHeight", [&] { return vlmCameraSetOrthoHeight(camera, 3.0f); }, CameraQuery, camera,
       VLM_CAMERA_ORTHO_HEIGHT, Floats({3.0f})},
      {"vlmCameraSetOrthoWidth", [&] { return vlmCameraSetOrthoWidth(camera, 5.0f); }, CameraQuery, camera,
       VLM_CAMERA_ORTHO_WIDTH, Floats({5.0f})},
      {"vlmCameraSetTiltCorrection", [&] { return vlmCameraSetTiltCorrection(camera, 0.75f, 1.5f); }, CameraQuery,
       camera, VLM_CAMERA_TILT_CORRECTION, Floats({0.75f, 1.5f})},

      {"vlmShapeSetColor", [&] { return vlmShapeSetColor(mesh, 1.0f, 0.5f, 0.25f); }, ShapeQuery, mesh, 0x41A,
       Floats({1.0f, 0.5f, 0.25f, 0.0f}), false},
      {"vlmShapeSetDisplacementScale", [&] { return vlmShapeSetDisplacementScale(mesh, 0.125f, 2.0f); }, ShapeQuery,
       mesh, VLM_SHAPE_DISPLACEMENT_SCALE, Floats({0.125f, 2.0f})},
      {"vlmShapeSetLinearMotion", [&] { return vlmShapeSetLinearMotion(mesh, 1.0f, 2.0f, 3.0f); }, ShapeQuery, mesh,
       VLM_SHAPE_LINEAR_MOTION, Floats({1.0f, 2.0f, 3.0f, 0.0f})},
      {"vlmShapeSetLayerMask", [&] { return vlmShapeSetLayerMask(mesh, 5u); }, ShapeQuery, mesh, VLM_SHAPE_LAYER_MASK,
       Value<vlm_uint>(5)},
      {"vlmShapeSetLightGroupID", [&] { return vlmShapeSetLightGroupID(mesh, 2u); }, ShapeQuery, mesh,
       VLM_SHAPE_LIGHT_GROUP_ID, Value<vlm_uint>(2)},
      {"vlmShapeSetObjectGroupID", [&] { return vlmShapeSetObjectGroupID(mesh, 7u); }, ShapeQuery, mesh,
       VLM_SHAPE_OBJECT_GROUP_ID, Value<vlm_uint>(7)},
      {"vlmShapeSetMaterialId", [&] { return vlmShapeSetMaterialId(mesh, 9); }, ShapeQuery, mesh, 0x425,
       Value<vlm_int>(9), false},
      {"vlmShapeSetShadowCatcher", [&] { return vlmShapeSetShadowCatcher(mesh, 1); }, ShapeQuery, mesh,
       VLM_SHAPE_SHADOW_CATCHER_FLAG, Value<vlm_int>(1)},
      {"vlmShapeSetSubdivisionBoundaryInterop", [&] { return vlmShapeSetSubdivisionBoundaryInterop(mesh, 1u); },
       ShapeQuery, mesh, VLM_SHAPE_SUBDIVISION_BOUNDARYINTEROP, Value<vlm_uint>(1)},
      {"vlmShapeSetSubdivisionCreaseWeight", [&] { return vlmShapeSetSubdivisionCreaseWeight(mesh, 0.5f); },
       ShapeQuery, mesh, VLM_SHAPE_SUBDIVISION_CREASEWEIGHT, Floats({0.5f})},
      {"vlmShapeSetSubdivisionFactor", [&] { return vlmShapeSetSubdivisionFactor(mesh, 3u); }, ShapeQuery, mesh,
       VLM_SHAPE_SUBDIVISION_FACTOR, Value<vlm_uint>(3)},
      {"vlmShapeSetUseParentTransform", [&] { return vlmShapeSetUseParentTransform(mesh, 1u); }, ShapeQuery, mesh,
       0x417, Value<vlm_uint>(1)},
      {"vlmShapeSetVisibilityFlags", [&] { return vlmShapeSetVisibilityFlags(mesh, 0x5u); }, ShapeQuery, mesh, 0x416,
       Value<vlm_uint>(5), false},
      {"vlmShapeSetVisibilityInSpecular (reflection)", [&] { return vlmShapeSetVisibilityInSpecular(mesh, 0); },
       ShapeQuery, mesh, VLM_SHAPE_VISIBILITY_REFLECTION, Value<vlm_int>(0)},
      {"vlmShapeSetVisibilityInSpecular (refraction)", [&] { return vlmShapeSetVisibilityInSpecular(mesh, 0); },
       ShapeQuery, mesh, VLM_SHAPE_VISIBILITY_REFRACTION, Value<vlm_int>(0)},
      {"vlmShapeSetVolumeMaterial", [&] { return vlmShapeSetVolumeMaterial(mesh, material); }, ShapeQuery, mesh,
       VLM_SHAPE_VOLUME_MATERIAL, Value<void*>(material)},
      {"vlmShapeSetDisplacementMaterial", [&] { return vlmShapeSetDisplacementMaterial(mesh, material); }, ShapeQuery,
       mesh, VLM_SHAPE_DISPLACEMENT_MATERIAL, Value<void*>(material)},
      {"vlmShapeSetHeteroVolume", [&] { return vlmShapeSetHeteroVolume(mesh, volume); }, ShapeQuery, mesh,
       VLM_SHAPE_HETERO_VOLUME, Value<void*>(volume)},

      {"vlmSkyLightSetAlbedo", [&] { return vlmSkyLightSetAlbedo(sky, 0.25f); }, LightQuery, sky, 0x813,
       Floats({0.25f})},
      {"vlmSkyLightSetDirection", [&] { return vlmSkyLightSetDirection(sky, 0.0f, 1.0f, 0.5f); }, LightQuery, sky,
       0x815, Floats({0.0f, 1.0f, 0.5f, 0.0f})},
      {"vlmSkyLightSetScale", [&] { return vlmSkyLightSetScale(sky, 2.0f); }, LightQuery, sky, 0x814, Floats({2.0f})},
      {"vlmSkyLightSetTurbidity", [&] { return vlmSkyLightSetTurbidity(sky, 3.0f); }, LightQuery, sky, 0x812,
       Floats({3.0f})},
      {"vlmSpotLightSetConeShape", [&] { return vlmSpotLightSetConeShape(spot, 0.25f, 0.5f); }, LightQuery, spot,
       0x80C, Floats({0.25f, 0.5f})},
      {"vlmDirectionalLightSetShadowSoftness", [&] { return vlmDirectionalLightSetShadowSoftness(directional, 0.5f); },
       LightQuery, directional, 0x809, Floats({0.5f})},
      {"vlmEnvironmentLightSetIntensityScale", [&] { return vlmEnvironmentLightSetIntensityScale(environment, 4.0f); },
       LightQuery, environment, 0x810, Floats({4.0f})},
      {"vlmEnvironmentLightSetImage", [&] { return vlmEnvironmentLightSetImage(environment, image); }, LightQuery,
       environment, 0x80F, Value<void*>(image)},
  };
  for (const Case& c : cases) {
    // Without this, announcements from creating the objects or from an earlier row could be
    // counted below, such as those of the first specular row in the second one.
    recorder->events.clear();
    // A failed setter ends the whole test, since reading back a value that was never stored says
    // nothing. The setter's name is streamed so that a failure points at its row.
    ASSERT_EQ(c.set(), VLM_SUCCESS) << c.setter;
    if (c.answered) {
      EXPECT_EQ(Read(c.query, c.handle, c.key), c.expected) << c.setter;
    } else {
      // For these keys the length request succeeds while the data request is refused, even with a
      // buffer of the right size. The colour row, for example, must report 16 bytes and then
      // return VLM_ERROR_INVALID_PARAMETER for a 16-byte buffer.
      size_t size = 0;
      EXPECT_EQ(c.query(c.handle, c.key, 0, nullptr, &size), VLM_SUCCESS) << c.setter;
      EXPECT_EQ(size, c.expected.size()) << c.setter;
      std::vector<unsigned char> bytes(size);
      EXPECT_EQ(c.query(c.handle, c.key, size, bytes.data(), nullptr), VLM_ERROR_INVALID_PARAMETER) << c.setter;
    }
    // Checked for both kinds of row. Where the query gives no data, this announcement is the only
    // sign here that the setter acted on the expected key.
    EXPECT_EQ(Events(SceneGraphEvent::PropertyChanged, c.key), 1) << c.setter;
  }
  // The shape links are dropped before their targets go (the client's part of the contract).
  ASSERT_EQ(vlmShapeSetVolumeMaterial(mesh, nullptr), VLM_SUCCESS);
  // Null is a valid argument for these setters and removes the link, so it must succeed although
  // null is no material or volume.
  ASSERT_EQ(vlmShapeSetDisplacementMaterial(mesh, nullptr), VLM_SUCCESS);
  ASSERT_EQ(vlmShapeSetHeteroVolume(mesh, nullptr), VLM_SUCCESS);
  // The environment light refers to the image in the same way as the mesh refers to its material
  // and volume, so this link is cut as well.
  ASSERT_EQ(vlmEnvironmentLightSetImage(environment, nullptr), VLM_SUCCESS);
}

// An unsigned material input is written on the node and announced under its key.
TEST_F(ObjectsTest, UnsignedMaterialInputIsAnnounced) {
  void* system = Make([](vlm_context c, void** out) { return vlmContextCreateMaterialSystem(c, 0, out); });
  vlm_material_node arithmetic = nullptr;
  ASSERT_EQ(vlmMaterialSystemCreateNode(system, VLM_MATERIAL_NODE_ARITHMETIC, &arithmetic), VLM_SUCCESS);
  Keep(arithmetic);
  // Creating the node may announce properties of its own; clearing here leaves only what the input
  // setter causes.
  recorder->events.clear();
  ASSERT_EQ(vlmMaterialNodeSetInputU(arithmetic, "op", 3u), VLM_SUCCESS);
  EXPECT_EQ(Events(SceneGraphEvent::PropertyChanged, VLM_MATERIAL_INPUT_OP), 1);
  // The two refusals tell different mistakes apart. "color0" is an input of this node but does not
  // take an unsigned value, which gives the type error; a name that the node does not have gives
  // the plain parameter error.
  EXPECT_EQ(vlmMaterialNodeSetInputU(arithmetic, "color0", 3u), VLM_ERROR_INVALID_PARAMETER_TYPE);
  EXPECT_EQ(vlmMaterialNodeSetInputU(arithmetic, "no such input", 3u), VLM_ERROR_INVALID_PARAMETER);
}

// Each detach undoes its attach, announced once; detaching what is not attached changes nothing.
TEST_F(ObjectsTest, DetachesUndoAttaches) {
  void* scene = Make(vlmContextCreateScene);
  vlm_shape mesh = MakeMesh();
  void* volume = Make(vlmContextCreateHeteroVolume);
  void* sky = Make(vlmContextCreateSkyLight);
  // The count key is what the holder is asked for, while the list key is the one under which a
  // change is announced; the two are separate properties of the same holder.
  struct Case {
    const char* what;
    std::function<vlm_int()> attach, detach;
    Query query;
    void* holder;
    vlm_uint countKey, listKey;
  };
  // It captures nothing, which is what lets it convert to the plain function pointer in Case;
  // adding a capture would stop the table from compiling.
  auto sceneQuery = [](void* h, vlm_uint k, size_t s, void* d, size_t* r) { return vlmSceneGetInfo(h, k, s, d, r); };
  // In the portal row the scene is passed to attach and detach, yet the portal count is kept by
  // the light, so the light is the holder to query.
  const Case cases[] = {
      {"shape", [&] { return vlmSceneAttachShape(scene, mesh); }, [&] { return vlmSceneDetachShape(scene, mesh); },
       sceneQuery, scene, VLM_SCENE_SHAPE_COUNT, VLM_SCENE_SHAPE_LIST},
      {"volume", [&] { return vlmSceneAttachHeteroVolume(scene, volume); },
       [&] { return vlmSceneDetachHeteroVolume(scene, volume); }, sceneQuery, scene, VLM_SCENE_HETEROVOLUME_COUNT,
       VLM_SCENE_HETEROVOLUME_LIST},
      {"sky portal", [&] { return vlmSkyLightAttachPortal(scene, sky, mesh); },
       [&] { return vlmSkyLightDetachPortal(scene, sky, mesh); }, LightQuery, sky, 0x821, 0x820},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(c.attach(), VLM_SUCCESS) << c.what;
    EXPECT_EQ(Read(c.query, c.holder, c.countKey), Value<size_t>(1)) << c.what;
    // Drops the announcement made by the attach, so that the one counted after the detach is the
    // detach's own.
    recorder->events.clear();
    ASSERT_EQ(c.detach(), VLM_SUCCESS) << c.what;
    EXPECT_EQ(Read(c.query, c.holder, c.countKey), Value<size_t>(0)) << c.what;
    EXPECT_EQ(Events(SceneGraphEvent::PropertyChanged, c.listKey), 1) << c.what;
    // The events are deliberately not cleared before this second detach. It must succeed, and the
    // count must stay at 1; if it announced anything, the check below would see 2.
    ASSERT_EQ(c.detach(), VLM_SUCCESS) << c.what;
    EXPECT_EQ(Events(SceneGraphEvent::PropertyChanged, c.listKey), 1) << c.what;
  }
}

}  // namespace
