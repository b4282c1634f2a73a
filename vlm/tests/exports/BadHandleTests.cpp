// Every export that takes a handle, called with a null handle and with a handle of another kind:
// each fails with VLM_ERROR_INVALID_PARAMETER, a handle of the wrong kind leaves its text in the
// context's last-error record, a null handle leaves the record alone, the legacy name answers the
// same, and no exception leaves the library.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <FakeEngine.h>
#include <Vlm/VelkorLumetra.h>

#include "HeaderExports.h"

namespace {

// Which handle is "of another kind" for an export's first handle.
enum class Accepts {
  Context,  // contexts (among others): a camera is of another kind
  AnyKind,  // objects of every kind: only the null handle can be wrong
  Other,    // no context: a context is of another kind
};

// One row drives several tests: the call wrappers hide the differing parameter lists behind a
// single handle argument, so a loop can pass null, a handle of another kind or a deleted handle
// without knowing the export.
struct Row {
  // The full name with its "vlm" prefix. Failure messages print it, and the coverage test matches
  // it against the names read from the header, so it has to be spelled as declared there.
  const char* name;
  Accepts accepts;
  std::function<vlm_int(void*)> call;        // the "vlm" function with 'h' as its first handle
  std::function<vlm_int(void*)> legacyCall;  // the same through its "hx" name
};

// The suffix is pasted once after "vlm" and once after "hx", so the two calls cannot drift apart:
// ROW(ContextRender, Context, h) gives the name "vlmContextRender", Accepts::Context, and lambdas
// calling vlmContextRender(h) and hxContextRender(h). The handle must be spelled 'h' in the
// arguments, because that is the lambda's parameter. The arguments stand inside the lambda bodies,
// so they are evaluated at each call and not when the table is built.
#define ROW(suffix, accepts, ...)                                                       \
  Row {                                                                                 \
    "vlm" #suffix, Accepts::accepts, [&](void* h) { return vlm##suffix(__VA_ARGS__); }, \
        [&](void* h) { return hx##suffix(__VA_ARGS__); }                                \
  }

// An export with a handle after its first one: 'position' is that handle's place among the
// parameters (0 is the first), and the calls pass 'h' there and living objects of the right kinds
// everywhere else.
struct FurtherRow {
  // Not unique by itself: an export with two further handles has two rows of the same name, so
  // messages and set keys go through FurtherName(), which adds the position.
  const char* name;
  std::size_t position;
  std::function<vlm_int(void*)> call;
  std::function<vlm_int(void*)> legacyCall;
};

// Works as ROW does, but 'h' stands at a later place. The position is written by hand beside the
// arguments and the macro cannot compare the two, so both must be kept in step:
// FURTHER(ContextSetAOV, 2, ctx, VLM_AOV_COLOR, h) has 'h' as the third argument, which is
// position 2 counted from 0.
#define FURTHER(suffix, position, ...)                                                   \
  FurtherRow {                                                                           \
    "vlm" #suffix, position, [&](void* h) { return vlm##suffix(__VA_ARGS__); },          \
        [&](void* h) { return hx##suffix(__VA_ARGS__); }                                 \
  }

// Holds one living context with objects of the handle types the tables need, made anew for each
// test. The handle types convert freely to and from void*, so the compiler accepts a camera where
// a context belongs; only the library's own checks can refuse it, and those are what the tests
// exercise. A recorder of the fake engine lets them also see that a refused call had no effect.
class BadHandleTest : public ::testing::Test {
 protected:
  // The assertions are fatal: if one creation fails, GoogleTest skips the test body, so no table
  // is run with a handle that is null by accident. The order matters where one object is made from
  // another, as the material node is made from the material system.
  void SetUp() override {
    const vlm_int pluginId = vlmRegisterPlugin(VLM_FAKE_PLUGIN_PATH);
    ASSERT_GE(pluginId, 0);
    // The recorder is looked up by the same path that was registered, which ties it to the plug-in
    // the context below is created with.
    recorder = fake::FindRecorder(VLM_FAKE_PLUGIN_PATH);
    ASSERT_NE(recorder, nullptr);
    // Comes before the context is created, so that the context's renderer falls within the counts
    // that TearDown compares.
    recorder->Reset();
    ASSERT_EQ(vlmCreateContext(VLM_API_VERSION, &pluginId, 1, VLM_CREATION_FLAGS_ENABLE_CPU, nullptr, nullptr, &ctx),
              VLM_SUCCESS);

    ASSERT_EQ(vlmContextCreateScene(ctx, &scene), VLM_SUCCESS);
    ASSERT_EQ(vlmContextCreateCamera(ctx, &camera), VLM_SUCCESS);
    ASSERT_EQ(vlmContextCreateMesh(ctx, vertices, 3, 12, nullptr, 0, 0, nullptr, 0, 0, indices, 4, nullptr, 0,
                                   nullptr, 0, faceVertices, 1, &mesh),
              VLM_SUCCESS);
    ASSERT_EQ(vlmContextCreatePointLight(ctx, &light), VLM_SUCCESS);
    ASSERT_EQ(vlmContextCreateEnvironmentLight(ctx, &environmentLight), VLM_SUCCESS);
    ASSERT_EQ(vlmContextCreateSkyLight(ctx, &skyLight), VLM_SUCCESS);
    // Description and data agree: one texel of four 8-bit components is the 4 bytes of 'texel'.
    // The same pairing is kept for the other sample objects, since SetUp needs every creation to
    // succeed.
    const vlm_image_format imageFormat = {4, VLM_COMPONENT_TYPE_UINT8};
    const vlm_image_desc imageDesc = {1, 1, 0, 0, 0};
    const unsigned char texel[4] = {1, 2, 3, 4};
    ASSERT_EQ(vlmContextCreateImage(ctx, imageFormat, &imageDesc, texel, &image), VLM_SUCCESS);
    const vlm_buffer_desc bufferDesc = {4, VLM_BUFFER_ELEMENT_TYPE_FLOAT32, 1};
    const vlm_float bufferData[4] = {1, 2, 3, 4};
    ASSERT_EQ(vlmContextCreateBuffer(ctx, &bufferDesc, bufferData, &buffer), VLM_SUCCESS);
    const vlm_framebuffer_format fbFormat = {4, VLM_COMPONENT_TYPE_FLOAT32};
    const vlm_framebuffer_desc fbDesc = {4, 4};
    ASSERT_EQ(vlmContextCreateFrameBuffer(ctx, fbFormat, &fbDesc, &frameBuffer), VLM_SUCCESS);
    ASSERT_EQ(vlmContextCreateMaterialSystem(ctx, 0, &materialSystem), VLM_SUCCESS);
    ASSERT_EQ(vlmMaterialSystemCreateNode(materialSystem, VLM_MATERIAL_NODE_DIFFUSE, &materialNode), VLM_SUCCESS);
    ASSERT_EQ(vlmContextCreatePostEffect(ctx, VLM_POST_EFFECT_TONE_MAP, &postEffect), VLM_SUCCESS);
    ASSERT_EQ(vlmContextCreateComposite(ctx, VLM_COMPOSITE_CONSTANT, &composite), VLM_SUCCESS);
    ASSERT_EQ(vlmContextCreateLUTFromFile(ctx, "unused.cube", &lut), VLM_SUCCESS);
    ASSERT_EQ(vlmContextCreateHeteroVolume(ctx, &volume), VLM_SUCCESS);
    // The smallest useful grid: 2 by 2 by 2 cells with one index and one value. The value size is
    // sizeof(gridValue), 4 bytes for one float; the test of arguments checked before the handle
    // passes 8 in that place to get a refusal.
    const std::uint64_t gridIndex[1] = {0};
    const vlm_float gridValue[1] = {1.0f};
    ASSERT_EQ(vlmContextCreateGrid(ctx, &grid, 2, 2, 2, gridIndex, 1, VLM_GRID_INDICES_TOPOLOGY_I_U64, gridValue,
                                   sizeof(gridValue), 0),
              VLM_SUCCESS);
    // Twelve floats make four control points of 12 bytes each, lying on the x axis from 0 to 3,
    // and the four indices name each point once for a single curve.
    const vlm_float controlPoints[] = {0, 0, 0, 1, 0, 0, 2, 0, 0, 3, 0, 0};
    const vlm_uint curveIndices[] = {0, 1, 2, 3};
    const vlm_float radius[] = {0.1f};
    const vlm_int segments[] = {1};
    ASSERT_EQ(vlmContextCreateCurve(ctx, &curve, 4, controlPoints, 12, 4, 1, curveIndices, radius, nullptr, segments),
              VLM_SUCCESS);
  }

  // Runs after every test and so doubles as a check that the refused calls damaged nothing: each
  // fixture object must still be there to be deleted exactly once. A test that makes further
  // objects has to delete them itself.
  void TearDown() override {
    // The context goes first and its objects after it, and all of these deletions must succeed.
    // The tests thus rely on objects staying valid handles after their context has been deleted.
    EXPECT_EQ(vlmObjectDelete(ctx), VLM_SUCCESS);
    for (void* object : {scene, camera, mesh, light, environmentLight, skyLight, image, buffer, frameBuffer,
                         materialNode, materialSystem, postEffect, composite, lut, volume, grid, curve}) {
      EXPECT_EQ(vlmObjectDelete(object), VLM_SUCCESS);
    }
    // Once everything is deleted the engine side must be empty as well: each renderer created was
    // deleted and no scene graph is left. An object that was kept alive by a call that should have
    // been refused would show up here.
    EXPECT_EQ(recorder->renderersCreated, recorder->renderersDeleted);
    EXPECT_EQ(recorder->LiveGraphs(), 0);
  }

  // Reads the record back through the public query with key 319, the same key the event checks
  // look for. The buffer starts zeroed, so the result is an empty string if the query writes
  // nothing, and the conversion to std::string stops at the first zero byte.
  std::string LastError() {
    char text[1024] = {};
    size_t size = 0;
    EXPECT_EQ(vlmContextGetInfo(ctx, 319, sizeof(text), text, &size), VLM_SUCCESS);
    return text;
  }

  // Puts a known text into the context's last-error record.
  void MarkLastError() {
    // 0xFFFF is no scene info, so this query is itself refused and its text, which contains
    // "Invalid scene info requested", lands in the record of ctx. That text differs from all the
    // refusal texts the tests expect, so a later LastError() tells whether the call in between
    // wrote anything.
    EXPECT_EQ(vlmSceneGetInfo(scene, 0xFFFF, 0, nullptr, nullptr), VLM_ERROR_INVALID_PARAMETER);
  }

  // Both tables are built by methods and not kept as constants, because their calls use the
  // handles that SetUp creates for each test.
  std::vector<Row> Rows();
  std::vector<FurtherRow> FurtherRows();

  // A handle that names no living object, and what it stands for.
  struct BadHandle {
    // Goes into the failure messages only, to tell which of the bad handles a row was called with.
    const char* what;
    void* handle;
  };
  // Objects of a context of their own, deleted, then the context deleted too, and a block of
  // memory that was never a handle (zeros: its first field reads as a context's kind).
  std::vector<BadHandle> BadHandles();

  fake::Recorder* recorder = nullptr;
  vlm_context ctx = nullptr;
  vlm_scene scene = nullptr;
  vlm_camera camera = nullptr;
  vlm_shape mesh = nullptr;
  vlm_light light = nullptr;
  vlm_light environmentLight = nullptr;
  vlm_light skyLight = nullptr;
  vlm_image image = nullptr;
  vlm_buffer buffer = nullptr;
  vlm_framebuffer frameBuffer = nullptr;
  vlm_material_system materialSystem = nullptr;
  vlm_material_node materialNode = nullptr;
  vlm_post_effect postEffect = nullptr;
  vlm_composite composite = nullptr;
  vlm_lut lut = nullptr;
  vlm_hetero_volume volume = nullptr;
  vlm_grid grid = nullptr;
  vlm_curve curve = nullptr;

  // Arguments and answers of the calls: valid, so that only the handle under test is wrong.
  void* out = nullptr;
  // The calls may share these outputs, since no refused call is expected to deliver an answer. The
  // handle output 'out' is compared with null at the end of the tests, which covers in one check
  // every create and get call that was given it.
  vlm_uint outUint = 0;
  vlm_int outInt = 0;
  size_t outSize = 0;
  // Serves in both directions: as the destination of the info queries and of the bake, and as
  // texel data for image creation. Its size is passed along as sizeof(data), so it can be enlarged
  // without touching the table.
  unsigned char data[256] = {};
  // The identity matrix, a valid transform for every setter that takes one.
  vlm_float matrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  vlm_float values[3] = {0.5f, 0.5f, 0.5f};
  vlm_int faces[1] = {0};
  // One triangle: three corners of three floats, hence the count 3 and the stride 12 in the mesh
  // calls. The three indices below, 4 bytes apart, and the single face of 3 corners complete it.
  vlm_float vertices[9] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
  vlm_int indices[3] = {0, 1, 2};
  vlm_int faceVertices[1] = {3};
  // One-element arrays for the texture coordinate arguments of the extended mesh calls. The table
  // passes a layer count of 0 with them, so their null and zero entries describe no layer.
  const vlm_float* uvLayers[1] = {nullptr};
  size_t uvCounts[1] = {0};
  vlm_int uvStrides[1] = {0};
  const vlm_int* uvIndexLayers[1] = {nullptr};
  vlm_int uvIndexStrides[1] = {0};
  // 64 zeroed words, 512 bytes that the library never handed out as an object. The block is a
  // member so that it outlives BadHandles(), which returns a pointer to it.
  std::vector<std::uint64_t> neverIssued = std::vector<std::uint64_t>(64, 0);
};

// The table for first handles. Other handles in a row are living ones of the fixture, so that a
// refusal can be put down to 'h'. A new export with a leading handle needs a row here, or the
// coverage test fails. Its Accepts value has to follow what the export takes:
// vlmMaterialSystemGetSize also takes contexts, so it is marked Context and gets a camera as its
// wrong handle; marked Other, it would be given a context.
std::vector<Row> BadHandleTest::Rows() {
  const vlm_image_format imageFormat = {4, VLM_COMPONENT_TYPE_UINT8};
  const vlm_image_desc imageDesc = {1, 1, 0, 0, 0};
  const vlm_buffer_desc bufferDesc = {1, VLM_BUFFER_ELEMENT_TYPE_FLOAT32, 1};
  const vlm_framebuffer_format fbFormat = {4, VLM_COMPONENT_TYPE_FLOAT32};
  const vlm_framebuffer_desc fbDesc = {4, 4};
  const std::uint64_t gridIndex[1] = {0};
  const vlm_float controlPoints[12] = {0, 0, 0, 1, 0, 0, 2, 0, 0, 3, 0, 0};
  const vlm_uint curveIndices[4] = {0, 1, 2, 3};
  const vlm_int segments[1] = {1};
  return {
      // Context.
      ROW(ContextSetActivePlugin, Context, h, 0),
      ROW(ContextSetScene, Context, h, scene),
      ROW(ContextGetScene, Context, h, &out),
      ROW(ContextSetAOV, Context, h, VLM_AOV_COLOR, frameBuffer),
      ROW(ContextGetAOV, Context, h, VLM_AOV_COLOR, &out),
      ROW(ContextSetAOVindexLookup, Context, h, 0, 1, 1, 1, 1),
      ROW(ContextAttachPostEffect, Context, h, postEffect),
      ROW(ContextDetachPostEffect, Context, h, postEffect),
      ROW(ContextGetAttachedPostEffectCount, Context, h, &outUint),
      ROW(ContextGetAttachedPostEffect, Context, h, 0, &out),
      ROW(ContextRender, Context, h),
      ROW(ContextRenderTile, Context, h, 0, 1, 0, 1),
      ROW(ContextAbortRender, Context, h),
      ROW(ContextClearMemory, Context, h),
      ROW(ContextResolveFrameBuffer, Context, h, frameBuffer, frameBuffer, 0),
      ROW(ContextSetParameter1f, Context, h, "radianceclamp", 1.0f),
      ROW(ContextSetParameter1u, Context, h, "iterations", 1u),
      ROW(ContextSetParameter3f, Context, h, "backgroundcolor", 1, 1, 1),
      ROW(ContextSetParameter4f, Context, h, "backgroundcolor", 1, 1, 1, 1),
      ROW(ContextSetParameterString, Context, h, "cachepath", "x"),
      ROW(ContextGetParameterInfo, Context, h, 0, VLM_PARAMETER_INFO_ID, sizeof(data), data, &outSize),
      ROW(ContextGetInfo, Context, h, 319, sizeof(data), data, &outSize),
      // Creation.
      ROW(ContextCreateScene, Context, h, &out),
      ROW(ContextCreateCamera, Context, h, &out),
      ROW(ContextCreatePointLight, Context, h, &out),
      ROW(ContextCreateDirectionalLight, Context, h, &out),
      ROW(ContextCreateSpotLight, Context, h, &out),
      ROW(ContextCreateEnvironmentLight, Context, h, &out),
      ROW(ContextCreateSkyLight, Context, h, &out),
      ROW(ContextCreateIESLight, Context, h, &out),
      ROW(ContextCreateHeteroVolume, Context, h, &out),
      ROW(ContextCreateMaterialSystem, Context, h, 0, &out),
      ROW(ContextCreateComposite, Context, h, VLM_COMPOSITE_CONSTANT, &out),
      ROW(ContextCreatePostEffect, Context, h, VLM_POST_EFFECT_TONE_MAP, &out),
      ROW(ContextCreateLUTFromData, Context, h, "LUT_3D_SIZE 2", &out),
      ROW(ContextCreateLUTFromFile, Context, h, "unused.cube", &out),
      ROW(ContextCreateBuffer, Context, h, &bufferDesc, values, &out),
      ROW(ContextCreateImage, Context, h, imageFormat, &imageDesc, data, &out),
      ROW(ContextCreateImageFromFile, Context, h, "unused.png", &out),
      ROW(ContextCreateFrameBuffer, Context, h, fbFormat, &fbDesc, &out),
      ROW(ContextCreateFramebufferFromGLTexture2D, Context, h, 0x0DE1, 0, 1, &out),
      ROW(ContextCreateGrid, Context, h, &out, 2, 2, 2, gridIndex, 1, VLM_GRID_INDICES_TOPOLOGY_I_U64, values, 4, 0),
      ROW(ContextCreateMesh, Context, h, vertices, 3, 12, nullptr, 0, 0, nullptr, 0, 0, indices, 4, nullptr, 0,
          nullptr, 0, faceVertices, 1, &out),
      ROW(ContextCreateMeshEx, Context, h, vertices, 3, 12, nullptr, 0, 0, nullptr, 0, 0, 0, uvLayers, uvCounts,
          uvStrides, indices, 4, nullptr, 0, uvIndexLayers, uvIndexStrides, faceVertices, 1, &out),
      ROW(ContextCreateMeshEx2, Context, h, vertices, 3, 12, nullptr, 0, 0, nullptr, 0, 0, 0, uvLayers, uvCounts,
          uvStrides, indices, 4, nullptr, 0, uvIndexLayers, uvIndexStrides, faceVertices, 1, nullptr, &out),
      ROW(ContextCreateInstance, Context, h, mesh, &out),
      ROW(ContextCreateCurve, Context, h, &out, 4, controlPoints, 12, 4, 1, curveIndices, values, nullptr, segments),
      // Context and other kinds.
      ROW(MaterialSystemGetSize, Context, h, &outInt),
      // Any kind.
      ROW(ObjectDelete, AnyKind, h),
      ROW(ObjectSetName, AnyKind, h, "name"),
      // Queries of the other kinds.
      ROW(CameraGetInfo, Other, h, VLM_OBJECT_NAME, sizeof(data), data, &outSize),
      ROW(BufferGetInfo, Other, h, VLM_OBJECT_NAME, sizeof(data), data, &outSize),
      ROW(CompositeGetInfo, Other, h, VLM_OBJECT_NAME, sizeof(data), data, &outSize),
      ROW(SceneGetInfo, Other, h, VLM_OBJECT_NAME, sizeof(data), data, &outSize),
      ROW(ShapeGetInfo, Other, h, VLM_OBJECT_NAME, sizeof(data), data, &outSize),
      ROW(MeshGetInfo, Other, h, VLM_OBJECT_NAME, sizeof(data), data, &outSize),
      ROW(MeshPolygonGetInfo, Other, h, 0, VLM_OBJECT_NAME, sizeof(data), data, &outSize),
      ROW(CurveGetInfo, Other, h, VLM_OBJECT_NAME, sizeof(data), data, &outSize),
      ROW(LightGetInfo, Other, h, VLM_OBJECT_NAME, sizeof(data), data, &outSize),
      ROW(ImageGetInfo, Other, h, VLM_OBJECT_NAME, sizeof(data), data, &outSize),
      ROW(MaterialNodeGetInfo, Other, h, VLM_OBJECT_NAME, sizeof(data), data, &outSize),
      ROW(MaterialNodeGetInputInfo, Other, h, 0, VLM_OBJECT_NAME, sizeof(data), data, &outSize),
      ROW(PostEffectGetInfo, Other, h, VLM_OBJECT_NAME, sizeof(data), data, &outSize),
      ROW(FrameBufferGetInfo, Other, h, VLM_OBJECT_NAME, sizeof(data), data, &outSize),
      ROW(GridGetInfo, Other, h, VLM_OBJECT_NAME, sizeof(data), data, &outSize),
      ROW(HeteroVolumeGetInfo, Other, h, VLM_OBJECT_NAME, sizeof(data), data, &outSize),
      // Scene.
      ROW(SceneAttachShape, Other, h, mesh),
      ROW(SceneDetachShape, Other, h, mesh),
      ROW(SceneAttachLight, Other, h, light),
      ROW(SceneDetachLight, Other, h, light),
      ROW(SceneAttachHeteroVolume, Other, h, volume),
      ROW(SceneDetachHeteroVolume, Other, h, volume),
      ROW(SceneAttachCurve, Other, h, curve),
      ROW(SceneDetachCurve, Other, h, curve),
      ROW(SceneClear, Other, h),
      ROW(SceneSetCamera, Other, h, camera),
      ROW(SceneGetCamera, Other, h, &out),
      ROW(SceneSetBackgroundImage, Other, h, image),
      ROW(SceneGetBackgroundImage, Other, h, &out),
      ROW(SceneSetEnvironmentOverride, Other, h, VLM_SCENE_ENVIRONMENT_OVERRIDE_REFLECTION, environmentLight),
      ROW(SceneGetEnvironmentOverride, Other, h, VLM_SCENE_ENVIRONMENT_OVERRIDE_REFLECTION, &out),
      // Camera.
      ROW(CameraLookAt, Other, h, 0, 0, 1, 0, 0, 0, 0, 1, 0),
      ROW(CameraSetTransform, Other, h, 0, matrix),
      ROW(CameraSetAngularMotion, Other, h, 0, 0, 1, 0),
      ROW(CameraSetApertureBlades, Other, h, 6u),
      ROW(CameraSetExposure, Other, h, 1.0f),
      ROW(CameraSetFStop, Other, h, 2.0f),
      ROW(CameraSetFarPlane, Other, h, 100.0f),
      ROW(CameraSetFocalLength, Other, h, 0.035f),
      ROW(CameraSetFocalTilt, Other, h, 0.0f),
      ROW(CameraSetFocusDistance, Other, h, 1.0f),
      ROW(CameraSetIPD, Other, h, 0.06f),
      ROW(CameraSetLensShift, Other, h, 0, 0),
      ROW(CameraSetLinearMotion, Other, h, 0, 0, 0),
      ROW(CameraSetMode, Other, h, 1u),
      ROW(CameraSetNearPlane, Other, h, 0.01f),
      ROW(CameraSetOrthoHeight, Other, h, 1.0f),
      ROW(CameraSetOrthoWidth, Other, h, 1.0f),
      ROW(CameraSetSensorSize, Other, h, 0.036f, 0.024f),
      ROW(CameraSetTiltCorrection, Other, h, 0, 0),
      // Shapes, meshes, instances, curves.
      ROW(ShapeSetTransform, Other, h, 0, matrix),
      ROW(ShapeSetMaterial, Other, h, materialNode),
      ROW(ShapeSetMaterialFaces, Other, h, materialNode, faces, 1),
      ROW(ShapeSetVolumeMaterial, Other, h, materialNode),
      ROW(ShapeSetDisplacementMaterial, Other, h, materialNode),
      ROW(ShapeSetHeteroVolume, Other, h, volume),
      ROW(ShapeSetLinearMotion, Other, h, 0, 0, 0),
      ROW(ShapeSetAngularMotion, Other, h, 0, 0, 1, 0),
      ROW(ShapeSetScaleMotion, Other, h, 0, 0, 0),
      ROW(ShapeSetColor, Other, h, 1, 1, 1),
      ROW(ShapeSetDisplacementScale, Other, h, 0, 1),
      ROW(ShapeSetSubdivisionFactor, Other, h, 1u),
      ROW(ShapeSetSubdivisionCreaseWeight, Other, h, 1.0f),
      ROW(ShapeSetSubdivisionBoundaryInterop, Other, h, 1u),
      ROW(ShapeSetLayerMask, Other, h, 1u),
      ROW(ShapeSetObjectGroupID, Other, h, 1u),
      ROW(ShapeSetLightGroupID, Other, h, 1u),
      ROW(ShapeSetShadowCatcher, Other, h, 1),
      ROW(ShapeSetMaterialId, Other, h, 1),
      ROW(ShapeSetVisibilityFlags, Other, h, 1u),
      ROW(ShapeSetUseParentTransform, Other, h, 1u),
      ROW(ShapeSetVisibilityFlag, Other, h, VLM_SHAPE_VISIBILITY_SHADOW, 1),
      ROW(ShapeSetVisibility, Other, h, 1),
      ROW(ShapeSetVisibilityInSpecular, Other, h, 1),
      ROW(ShapeAutoAdaptSubdivisionFactor, Other, h, frameBuffer, camera, 1),
      ROW(InstanceGetBaseShape, Other, h, &out),
      ROW(CurveSetMaterial, Other, h, materialNode),
      ROW(CurveSetTransform, Other, h, 0, matrix),
      // Lights.
      ROW(LightSetTransform, Other, h, 0, matrix),
      ROW(LightSetGroupId, Other, h, 1u),
      ROW(PointLightSetRadiantPower3f, Other, h, 1, 1, 1),
      ROW(DirectionalLightSetRadiantPower3f, Other, h, 1, 1, 1),
      ROW(DirectionalLightSetShadowSoftness, Other, h, 0.5f),
      ROW(SpotLightSetRadiantPower3f, Other, h, 1, 1, 1),
      ROW(SpotLightSetConeShape, Other, h, 0.5f, 1.0f),
      ROW(EnvironmentLightSetImage, Other, h, image),
      ROW(EnvironmentLightSetIntensityScale, Other, h, 1.0f),
      ROW(EnvironmentLightAttachPortal, Other, h, environmentLight, mesh),
      ROW(EnvironmentLightDetachPortal, Other, h, environmentLight, mesh),
      ROW(SkyLightSetTurbidity, Other, h, 2.0f),
      ROW(SkyLightSetAlbedo, Other, h, 0.2f),
      ROW(SkyLightSetScale, Other, h, 1.0f),
      ROW(SkyLightSetDirection, Other, h, 0, 1, 0),
      ROW(SkyLightAttachPortal, Other, h, environmentLight, mesh),
      ROW(SkyLightDetachPortal, Other, h, environmentLight, mesh),
      ROW(IESLightSetRadiantPower3f, Other, h, 1, 1, 1),
      ROW(IESLightSetImageFromFile, Other, h, "unused.ies", 16, 16),
      ROW(IESLightSetImageFromIESdata, Other, h, "IESNA:LM-63-2002", 16, 16),
      // Images.
      ROW(ImageSetWrap, Other, h, 1u),
      ROW(ImageSetFilter, Other, h, 1u),
      ROW(ImageSetGamma, Other, h, 2.2f),
      ROW(ImageSetMipmapEnabled, Other, h, 1),
      // Materials.
      ROW(MaterialSystemCreateNode, Other, h, VLM_MATERIAL_NODE_DIFFUSE, &out),
      ROW(MaterialNodeSetInputF, Other, h, "color", 1, 1, 1, 1),
      ROW(MaterialNodeSetInputU, Other, h, "type", 1u),
      ROW(MaterialNodeSetInputN, Other, h, "color", materialNode),
      ROW(MaterialNodeSetInputImageData, Other, h, "data", image),
      ROW(MaterialNodeSetInputBufferData, Other, h, "data", buffer),
      ROW(MaterialNodeSetInputFByKey, Other, h, 0, 1, 1, 1, 1),
      ROW(MaterialNodeSetInputUByKey, Other, h, 0, 1u),
      ROW(MaterialNodeSetInputNByKey, Other, h, 0, materialNode),
      ROW(MaterialNodeSetInputImageDataByKey, Other, h, 0, image),
      ROW(MaterialNodeBake, Other, h, 0u, 0u, 0, 0, 0, 0, 0, 0, data),
      // Post effects, composites, frame buffers.
      ROW(PostEffectSetParameter1f, Other, h, "gamma", 2.2f),
      ROW(PostEffectSetParameter1u, Other, h, "gamma", 1u),
      ROW(PostEffectSetParameter3f, Other, h, "gamma", 1, 1, 1),
      ROW(PostEffectSetParameter4f, Other, h, "gamma", 1, 1, 1, 1),
      ROW(CompositeSetInput1u, Other, h, "arithmetic.op", 1u),
      ROW(CompositeSetInputOp, Other, h, "arithmetic.op", 1u),
      ROW(CompositeSetInput4f, Other, h, "constant.input", 1, 1, 1, 1),
      ROW(CompositeSetInputC, Other, h, "arithmetic.color0", composite),
      ROW(CompositeSetInputFb, Other, h, "framebuffer.input", frameBuffer),
      ROW(CompositeSetInputLUT, Other, h, "lut.lut", lut),
      ROW(CompositeCompute, Other, h, frameBuffer),
      ROW(FrameBufferClear, Other, h),
      ROW(FrameBufferSaveToFile, Other, h, "unused.png"),
      // Heterogeneous volumes.
      ROW(HeteroVolumeSetAlbedoGrid, Other, h, grid),
      ROW(HeteroVolumeSetDensityGrid, Other, h, grid),
      ROW(HeteroVolumeSetEmissionGrid, Other, h, grid),
      ROW(HeteroVolumeSetAlbedoLookup, Other, h, values, 1u),
      ROW(HeteroVolumeSetDensityLookup, Other, h, values, 1u),
      ROW(HeteroVolumeSetEmissionLookup, Other, h, values, 1u),
      ROW(HeteroVolumeSetAlbedoScale, Other, h, 1.0f),
      ROW(HeteroVolumeSetDensityScale, Other, h, 1.0f),
      ROW(HeteroVolumeSetEmissionScale, Other, h, 1.0f),
      ROW(HeteroVolumeSetTransform, Other, h, 0, matrix),
  };
}

// A first parameter that is an object handle (not a number, text or plug-in id).
bool TakesHandleFirst(const exports_test::DeclaredFunction& f) {
  const std::string& t = f.firstParameterType;
  // The exports for objects of any kind are declared with a plain pointer, which the prefix test
  // below would miss.
  if (t == "void*") {
    return true;
  }
  // rfind with start position 0 can only match at the beginning, so it is a prefix test. The
  // exclusions are a closed list: a new plain number type with the "vlm_" prefix has to be added
  // here, or exports that begin with it would be demanded in the table.
  return t.rfind("vlm_", 0) == 0 && t != "vlm_int" && t != "vlm_uint" && t != "vlm_float";
}

// Runs 'call', reporting an exception that left the library.
vlm_int CallCatching(const std::function<vlm_int(void*)>& call, void* handle, const std::string& what) {
  try {
    return call(handle);
  } catch (const std::exception& e) {
    ADD_FAILURE() << what << ": an exception left the library: " << e.what();
  } catch (...) {
    ADD_FAILURE() << what << ": an exception left the library";
  }
  // Reached only after an exception. The callers compare the result with
  // VLM_ERROR_INVALID_PARAMETER, so returning success makes that comparison fail too and an
  // exception cannot pass for a refusal.
  return VLM_SUCCESS;
}

// Compares the table with the public header in both directions, so a new export cannot be left out
// and a row for a removed one cannot linger. Legacy names need no lookup of their own, because ROW
// derives both calls from one suffix.
TEST_F(BadHandleTest, TheTableCoversEveryExportThatTakesAHandle) {
  std::set<std::string> inTable;
  for (const Row& row : Rows()) {
    // insert() reports false in 'second' when the name is already in the set, which turns a row
    // entered twice into a failure instead of letting the set swallow it.
    EXPECT_TRUE(inTable.insert(row.name).second) << row.name << " twice";
  }
  std::set<std::string> declared;
  for (const exports_test::DeclaredFunction& f : exports_test::ReadHeaderExports(VLM_PUBLIC_HEADER)) {
    if (f.name.rfind("vlm", 0) == 0 && TakesHandleFirst(f)) {
      declared.insert(f.name);
      EXPECT_EQ(inTable.count(f.name), 1u) << f.name << " is missing from the table";
    }
  }
  for (const std::string& name : inTable) {
    EXPECT_EQ(declared.count(name), 1u) << name << " is not an export that takes a handle first";
  }
}

// A null handle leads to no context, so there is no record its refusal could go to. The record of
// ctx must stay as it was even in rows whose other arguments are objects of ctx.
TEST_F(BadHandleTest, ANullHandleFailsAndLeavesTheLastErrorAlone) {
  // Marked once before the loop, because no row may change the text. If one does, the rows after
  // it are likely to be reported as well, so the first failure is the one to look at.
  MarkLastError();
  const std::string marked = LastError();
  // Makes sure the mark really arrived. Otherwise the comparisons below could hold between two
  // empty strings and prove nothing.
  ASSERT_NE(marked.find("Invalid scene info requested"), std::string::npos) << marked;
  for (const Row& row : Rows()) {
    EXPECT_EQ(CallCatching(row.call, nullptr, row.name), VLM_ERROR_INVALID_PARAMETER) << row.name;
    EXPECT_EQ(CallCatching(row.legacyCall, nullptr, row.name), VLM_ERROR_INVALID_PARAMETER) << "legacy " << row.name;
    EXPECT_EQ(LastError(), marked) << row.name;
  }
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(recorder->Count("Render"), 0);
}

TEST_F(BadHandleTest, AHandleOfAnotherKindFailsWithItsText) {
  // Only the beginning of the record is compared, up to and including "FILE="; whatever the
  // library writes after it is left open.
  const std::string expected = "invalid argument type  //// HXEXCEPTION : FILE=";
  for (const Row& row : Rows()) {
    // These exports accept every living object, so there is no wrong kind to try. It would also do
    // harm: vlmObjectDelete given the camera would really delete it, and the deletion in TearDown
    // would then fail.
    if (row.accepts == Accepts::AnyKind) {
      continue;
    }
    // Both candidates are living objects of the fixture, so the refusal can only be about the
    // kind. The camera belongs to ctx and ctx is its own context, so in either case the text is
    // expected in the record that LastError() reads.
    void* wrong = row.accepts == Accepts::Context ? camera : ctx;
    for (bool legacy : {false, true}) {
      // Needed before every single call: the expected text is the same for all rows, so without a
      // new mark the text left by the previous row would satisfy the check for a row that recorded
      // nothing.
      MarkLastError();
      const std::string what = std::string(legacy ? "legacy " : "") + row.name;
      EXPECT_EQ(CallCatching(legacy ? row.legacyCall : row.call, wrong, what), VLM_ERROR_INVALID_PARAMETER) << what;
      EXPECT_EQ(LastError().rfind(expected, 0), 0u) << what << ": " << LastError();
    }
  }
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(recorder->Count("Render"), 0);
}

}  // namespace

namespace {

// Creates a second context with objects of its own, keeps their handles and deletes them all,
// while the fixture's context stays alive. Failures are only added here, since GoogleTest's fatal
// assertions cannot be used in a function that returns a value; callers therefore check
// HasFailure() before using the result.
std::vector<BadHandleTest::BadHandle> BadHandleTest::BadHandles() {
  const vlm_int pluginId = vlmRegisterPlugin(VLM_FAKE_PLUGIN_PATH);
  vlm_context other = nullptr;
  EXPECT_EQ(vlmCreateContext(VLM_API_VERSION, &pluginId, 1, VLM_CREATION_FLAGS_ENABLE_CPU, nullptr, nullptr, &other),
            VLM_SUCCESS);
  // Sized to its six entries at the start, because the create calls below write through pointers
  // to the elements' handle fields. Growing the vector between those calls could move the
  // elements.
  std::vector<BadHandle> deleted(6);
  deleted[0].what = "camera";
  EXPECT_EQ(vlmContextCreateCamera(other, &deleted[0].handle), VLM_SUCCESS);
  deleted[1].what = "shape";
  EXPECT_EQ(vlmContextCreateMesh(other, vertices, 3, 12, nullptr, 0, 0, nullptr, 0, 0, indices, 4, nullptr, 0,
                                 nullptr, 0, faceVertices, 1, &deleted[1].handle),
            VLM_SUCCESS);
  deleted[2].what = "material";
  // The node needs a material system to be created from. The system is not one of the handles
  // under test, so it is held apart from the list and deleted on its own further down.
  vlm_material_system system = nullptr;
  EXPECT_EQ(vlmContextCreateMaterialSystem(other, 0, &system), VLM_SUCCESS);
  EXPECT_EQ(vlmMaterialSystemCreateNode(system, VLM_MATERIAL_NODE_DIFFUSE, &deleted[2].handle), VLM_SUCCESS);
  deleted[3].what = "light";
  EXPECT_EQ(vlmContextCreatePointLight(other, &deleted[3].handle), VLM_SUCCESS);
  deleted[4].what = "frame buffer";
  const vlm_framebuffer_format fbFormat = {4, VLM_COMPONENT_TYPE_FLOAT32};
  const vlm_framebuffer_desc fbDesc = {4, 4};
  EXPECT_EQ(vlmContextCreateFrameBuffer(other, fbFormat, &fbDesc, &deleted[4].handle), VLM_SUCCESS);
  // The context takes the last place, so the loop below deletes the five objects first and their
  // context after them. All six exist before the first deletion, so none of them can have been
  // given the address of another.
  deleted[5].what = "context";
  deleted[5].handle = other;
  for (const BadHandle& d : deleted) {
    EXPECT_EQ(vlmObjectDelete(d.handle), VLM_SUCCESS) << d.what;
  }
  // Deleted after its context 'other' is gone, which is expected to succeed just as it is for the
  // objects in TearDown.
  EXPECT_EQ(vlmObjectDelete(system), VLM_SUCCESS);
  // The seventh entry. This memory is still allocated, so reading it would give zeros without any
  // complaint from the address sanitizer; the refusal itself has to show in the status and the
  // text.
  deleted.push_back({"never-issued block", neverIssued.data()});
  return deleted;
}

// Handles of deleted objects, of a context of their own (deleted too), and a never-issued block,
// for every export of the table: each is refused with VLM_ERROR_INVALID_PARAMETER before anything
// behind it is read (the address sanitizer run shows that) and before anything is done. The record
// of the living context keeps its text, or, when the call names one of its objects too, holds the
// refusal's.
TEST_F(BadHandleTest, AHandleOfADeletedObjectIsRefusedUnread) {
  const std::vector<BadHandle> deleted = BadHandles();
  // Stops here if BadHandles() reported a problem, since a handle that was not created and deleted
  // as planned would make the loops below test something else.
  ASSERT_FALSE(HasFailure());
  const std::string refused = "deleted or unknown object  //// HXEXCEPTION : FILE=";
  // Empties only the list of events, which by now may hold the creations and deletions made by
  // BadHandles(). The renderer counts that TearDown compares are not touched.
  recorder->events.clear();
  for (const BadHandle& d : deleted) {
    for (const Row& row : Rows()) {
      for (bool legacy : {false, true}) {
        const std::string what = std::string(legacy ? "legacy " : "") + row.name + " with a " + d.what;
        MarkLastError();
        const std::string marked = LastError();
        EXPECT_EQ(CallCatching(legacy ? row.legacyCall : row.call, d.handle, what), VLM_ERROR_INVALID_PARAMETER)
            << what;
        const std::string text = LastError();
        // Either outcome passes for any row. For example, vlmCameraSetFStop(h, 2.0f) names no
        // living object, so the mark should stay, while vlmSceneAttachShape(h, mesh) also names a
        // mesh of ctx and may leave the refusal in the record of ctx.
        EXPECT_TRUE(text == marked || text.rfind(refused, 0) == 0) << what << ": " << text;
      }
    }
  }
  EXPECT_EQ(out, nullptr);
  // Nothing reached the engine but the records of the refusals.
  for (const fake::Event& e : recorder->events) {
    EXPECT_TRUE(e.kind == SceneGraphEvent::PropertyChanged && e.key == 319 && e.node == ctx)
        << "event " << static_cast<int>(e.kind) << " key " << e.key;
  }
  EXPECT_EQ(recorder->Count("Render"), 0);
}

// A deleted object as a further handle of a call on living objects: refused, and the text reaches
// the record of the living object's context.
TEST_F(BadHandleTest, ADeletedObjectBesideLivingOnesIsRefusedWithItsText) {
  // These six belong to the fixture's own context, unlike those of BadHandles(). That context
  // lives on, so what is tested is a deleted object inside a living context.
  vlm_camera goneCamera = nullptr;
  vlm_shape goneMesh = nullptr;
  vlm_light goneLight = nullptr;
  vlm_material_node goneMaterial = nullptr;
  vlm_framebuffer goneFrameBuffer = nullptr;
  vlm_image goneImage = nullptr;
  const vlm_framebuffer_format fbFormat = {4, VLM_COMPONENT_TYPE_FLOAT32};
  const vlm_framebuffer_desc fbDesc = {4, 4};
  ASSERT_EQ(vlmContextCreateCamera(ctx, &goneCamera), VLM_SUCCESS);
  ASSERT_EQ(vlmContextCreateMesh(ctx, vertices, 3, 12, nullptr, 0, 0, nullptr, 0, 0, indices, 4, nullptr, 0, nullptr,
                                 0, faceVertices, 1, &goneMesh),
            VLM_SUCCESS);
  ASSERT_EQ(vlmContextCreatePointLight(ctx, &goneLight), VLM_SUCCESS);
  ASSERT_EQ(vlmMaterialSystemCreateNode(materialSystem, VLM_MATERIAL_NODE_DIFFUSE, &goneMaterial), VLM_SUCCESS);
  ASSERT_EQ(vlmContextCreateFrameBuffer(ctx, fbFormat, &fbDesc, &goneFrameBuffer), VLM_SUCCESS);
  const vlm_image_format imageFormat = {4, VLM_COMPONENT_TYPE_UINT8};
  const vlm_image_desc imageDesc = {1, 1, 0, 0, 0};
  ASSERT_EQ(vlmContextCreateImage(ctx, imageFormat, &imageDesc, data, &goneImage), VLM_SUCCESS);
  // The loop passes copies of the handles, so the variables keep their old non-null values after
  // the deletion. All six were created before the first is deleted, so none can reuse the address
  // of another.
  for (void* handle : {goneCamera, goneMesh, goneLight, goneMaterial, goneFrameBuffer, goneImage}) {
    ASSERT_EQ(vlmObjectDelete(handle), VLM_SUCCESS);
  }

  // The call takes no handle, because each case already names the deleted object at its own place
  // among living ones.
  struct Case {
    const char* what;
    std::function<vlm_int()> call;
  };
  const Case cases[] = {
      {"scene camera", [&] { return vlmSceneSetCamera(scene, goneCamera); }},
      {"scene shape", [&] { return vlmSceneAttachShape(scene, goneMesh); }},
      {"scene light", [&] { return vlmSceneAttachLight(scene, goneLight); }},
      {"shape material", [&] { return vlmShapeSetMaterial(mesh, goneMaterial); }},
      {"face material", [&] { return vlmShapeSetMaterialFaces(mesh, goneMaterial, faces, 1); }},
      {"curve material", [&] { return vlmCurveSetMaterial(curve, goneMaterial); }},
      {"material input", [&] { return vlmMaterialNodeSetInputN(materialNode, "color", goneMaterial); }},
      {"material input by key", [&] { return vlmMaterialNodeSetInputNByKey(materialNode, 0, goneMaterial); }},
      {"image input", [&] { return vlmMaterialNodeSetInputImageData(materialNode, "data", goneImage); }},
      {"AOV", [&] { return vlmContextSetAOV(ctx, VLM_AOV_COLOR, goneFrameBuffer); }},
      {"resolve target", [&] { return vlmContextResolveFrameBuffer(ctx, frameBuffer, goneFrameBuffer, 0); }},
      {"instance base", [&] { return vlmContextCreateInstance(ctx, goneMesh, &out); }},
      {"auto subdivision camera", [&] { return vlmShapeAutoAdaptSubdivisionFactor(mesh, frameBuffer, goneCamera, 1); }},
  };
  const std::string expected = "deleted or unknown object  //// HXEXCEPTION : FILE=";
  for (const Case& c : cases) {
    // The mark in front of each case matters because all cases expect the same text; a case that
    // recorded nothing would otherwise pass on the text of the one before.
    MarkLastError();
    EXPECT_EQ(c.call(), VLM_ERROR_INVALID_PARAMETER) << c.what;
    EXPECT_EQ(LastError().rfind(expected, 0), 0u) << c.what << ": " << LastError();
  }
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(recorder->Count("Render"), 0);
}

// The exports that check other arguments before their handle report a bad argument with its own
// status beside a deleted or never-issued handle too, and name no object then: nothing behind the
// handle is read (the address sanitizer run shows that) and no living context's record changes.
TEST_F(BadHandleTest, ArgumentsCheckedBeforeTheHandleReadNothingBehindIt) {
  const std::vector<BadHandle> bad = BadHandles();
  ASSERT_FALSE(HasFailure());
  const std::uint64_t gridIndex[1] = {0};
  // Stands where the table of first handles passes a null pointer to the same export, so this
  // array is the only other argument that differs from an accepted call.
  const vlm_mesh_info badMeshInfo[] = {0x518, 4, 0};
  struct Case {
    const char* what;
    // Kept per case because the statuses differ: the light group id is refused with
    // VLM_ERROR_INVALID_OBJECT, the other arguments with VLM_ERROR_INVALID_PARAMETER.
    vlm_int status;
    std::function<vlm_int(void*)> call;
  };
  // Each case takes a call from the table and spoils one argument beside the handle: value size 8
  // for 4, topology 77 for a named one, group id 4 for 1, a layer count of 3 for 0, and a mesh
  // info array for null. In the group id case the status alone shows that the argument was judged
  // before the handle, since a bad handle gives another status.
  const Case cases[] = {
      {"grid value size", VLM_ERROR_INVALID_PARAMETER,
       [&](void* h) {
         return vlmContextCreateGrid(h, &out, 2, 2, 2, gridIndex, 1, VLM_GRID_INDICES_TOPOLOGY_I_U64, values, 8, 0);
       }},
      {"grid topology", VLM_ERROR_INVALID_PARAMETER,
       [&](void* h) { return vlmContextCreateGrid(h, &out, 2, 2, 2, gridIndex, 1, 77u, values, 4, 0); }},
      {"light group id", VLM_ERROR_INVALID_OBJECT, [&](void* h) { return vlmLightSetGroupId(h, 4u); }},
      {"texture layers", VLM_ERROR_INVALID_PARAMETER,
       [&](void* h) {
         return vlmContextCreateMeshEx(h, vertices, 3, 12, nullptr, 0, 0, nullptr, 0, 0, 3, uvLayers, uvCounts,
                                       uvStrides, indices, 4, nullptr, 0, uvIndexLayers, uvIndexStrides, faceVertices,
                                       1, &out);
       }},
      {"mesh info", VLM_ERROR_INVALID_PARAMETER,
       [&](void* h) {
         return vlmContextCreateMeshEx2(h, vertices, 3, 12, nullptr, 0, 0, nullptr, 0, 0, 0, uvLayers, uvCounts,
                                        uvStrides, indices, 4, nullptr, 0, uvIndexLayers, uvIndexStrides,
                                        faceVertices, 1, badMeshInfo, &out);
       }},
  };
  for (const BadHandle& b : bad) {
    for (const Case& c : cases) {
      MarkLastError();
      const std::string marked = LastError();
      EXPECT_EQ(c.call(b.handle), c.status) << c.what << " with a " << b.what;
      // The text must be exactly the mark here, stricter than in the test of the whole table,
      // where the refusal's text is accepted as well.
      EXPECT_EQ(LastError(), marked) << c.what << " with a " << b.what;
    }
  }
  EXPECT_EQ(out, nullptr);
}

// The table for handles after the first, 47 rows, one for each such place. An export with two of
// them appears twice, with the living object and 'h' changing places, so each check is reached
// separately. The image and data key rows use an input that a diffuse node lacks and still expect
// the handle's own refusal text, so they also rely on the handle being checked before the key.
std::vector<FurtherRow> BadHandleTest::FurtherRows() {
  return {
      // Context.
      FURTHER(ContextSetScene, 1, ctx, h),
      FURTHER(ContextSetAOV, 2, ctx, VLM_AOV_COLOR, h),
      FURTHER(ContextAttachPostEffect, 1, ctx, h),
      FURTHER(ContextDetachPostEffect, 1, ctx, h),
      FURTHER(ContextResolveFrameBuffer, 1, ctx, h, frameBuffer, 0),
      FURTHER(ContextResolveFrameBuffer, 2, ctx, frameBuffer, h, 0),
      FURTHER(ContextCreateInstance, 1, ctx, h, &out),
      // Scene.
      FURTHER(SceneAttachShape, 1, scene, h),
      FURTHER(SceneDetachShape, 1, scene, h),
      FURTHER(SceneAttachLight, 1, scene, h),
      FURTHER(SceneDetachLight, 1, scene, h),
      FURTHER(SceneAttachHeteroVolume, 1, scene, h),
      FURTHER(SceneDetachHeteroVolume, 1, scene, h),
      FURTHER(SceneAttachCurve, 1, scene, h),
      FURTHER(SceneDetachCurve, 1, scene, h),
      FURTHER(SceneSetCamera, 1, scene, h),
      FURTHER(SceneSetBackgroundImage, 1, scene, h),
      FURTHER(SceneSetEnvironmentOverride, 2, scene, VLM_SCENE_ENVIRONMENT_OVERRIDE_REFLECTION, h),
      // Shapes and curves.
      FURTHER(ShapeSetMaterial, 1, mesh, h),
      FURTHER(ShapeSetMaterialFaces, 1, mesh, h, faces, 1),
      FURTHER(ShapeSetVolumeMaterial, 1, mesh, h),
      FURTHER(ShapeSetDisplacementMaterial, 1, mesh, h),
      FURTHER(ShapeSetHeteroVolume, 1, mesh, h),
      FURTHER(ShapeAutoAdaptSubdivisionFactor, 1, mesh, h, camera, 1),
      FURTHER(ShapeAutoAdaptSubdivisionFactor, 2, mesh, frameBuffer, h, 1),
      FURTHER(CurveSetMaterial, 1, curve, h),
      // Lights.
      FURTHER(EnvironmentLightSetImage, 1, environmentLight, h),
      FURTHER(EnvironmentLightAttachPortal, 1, scene, h, mesh),
      FURTHER(EnvironmentLightAttachPortal, 2, scene, environmentLight, h),
      FURTHER(EnvironmentLightDetachPortal, 1, scene, h, mesh),
      FURTHER(EnvironmentLightDetachPortal, 2, scene, environmentLight, h),
      FURTHER(SkyLightAttachPortal, 1, scene, h, mesh),
      FURTHER(SkyLightAttachPortal, 2, scene, skyLight, h),
      FURTHER(SkyLightDetachPortal, 1, scene, h, mesh),
      FURTHER(SkyLightDetachPortal, 2, scene, skyLight, h),
      // Material inputs, by name and by key.
      FURTHER(MaterialNodeSetInputN, 2, materialNode, "color", h),
      FURTHER(MaterialNodeSetInputNByKey, 2, materialNode, VLM_MATERIAL_INPUT_COLOR, h),
      FURTHER(MaterialNodeSetInputImageData, 2, materialNode, "data", h),
      FURTHER(MaterialNodeSetInputImageDataByKey, 2, materialNode, VLM_MATERIAL_INPUT_DATA, h),
      FURTHER(MaterialNodeSetInputBufferData, 2, materialNode, "data", h),
      // Composites.
      FURTHER(CompositeSetInputC, 2, composite, "arithmetic.color0", h),
      FURTHER(CompositeSetInputFb, 2, composite, "framebuffer.input", h),
      FURTHER(CompositeSetInputLUT, 2, composite, "lut.lut", h),
      FURTHER(CompositeCompute, 1, composite, h),
      // Heterogeneous volumes.
      FURTHER(HeteroVolumeSetAlbedoGrid, 1, volume, h),
      FURTHER(HeteroVolumeSetDensityGrid, 1, volume, h),
      FURTHER(HeteroVolumeSetEmissionGrid, 1, volume, h),
  };
}

// Gives names such as "vlmContextResolveFrameBuffer #2", which keeps two rows of one export apart.
// The coverage test builds the same form from the header, so the format must be changed in both
// places together.
std::string FurtherName(const FurtherRow& row) { return std::string(row.name) + " #" + std::to_string(row.position); }

// Every handle an export takes after its first one, as the header declares them, has its row in
// the table of further handles, and every row names such a handle.
TEST_F(BadHandleTest, TheTableCoversEveryFurtherHandle) {
  // An exact list of type texts, not a prefix test as for the first parameter: later parameters
  // also include descriptions, formats and pointers to outputs, and "vlm_image_format" or
  // "vlm_scene*" must not count as handles. A new handle type has to be added here, or its
  // parameters go unnoticed.
  const std::set<std::string> handleTypes = {
      "vlm_context", "vlm_scene",           "vlm_camera",        "vlm_shape",       "vlm_curve",
      "vlm_light",   "vlm_image",           "vlm_buffer",        "vlm_framebuffer", "vlm_material_system",
      "vlm_material_node", "vlm_post_effect", "vlm_composite",   "vlm_lut",         "vlm_hetero_volume",
      "vlm_grid"};
  std::set<std::string> inTable;
  for (const FurtherRow& row : FurtherRows()) {
    EXPECT_TRUE(inTable.insert(FurtherName(row)).second) << FurtherName(row) << " twice";
  }
  std::set<std::string> declared;
  for (const exports_test::DeclaredFunction& f : exports_test::ReadHeaderExports(VLM_PUBLIC_HEADER)) {
    if (f.name.rfind("vlm", 0) != 0) {
      continue;
    }
    // Starts at 1 because the first parameter is covered by the other table and its own test.
    for (std::size_t i = 1; i < f.parameterTypes.size(); ++i) {
      if (handleTypes.count(f.parameterTypes[i]) != 0) {
        const std::string name = f.name + " #" + std::to_string(i);
        declared.insert(name);
        EXPECT_EQ(inTable.count(name), 1u) << name << " is missing from the table of further handles";
      }
    }
  }
  // The comparisons in both directions would also agree if the table and the header's answer had
  // shrunk together, even to nothing. This fixed floor rules that out; with 47 places covered it
  // leaves room for a few exports to go.
  EXPECT_GE(declared.size(), 40u);
  for (const std::string& name : inTable) {
    EXPECT_EQ(declared.count(name), 1u) << name << " is not a further handle of an export";
  }
}

// A further handle of another kind (a context, a material system: neither is ever a further
// handle) is refused as a first handle is, by name and by key alike: VLM_ERROR_INVALID_PARAMETER,
// and "invalid argument type" in the record of the living objects' context.
TEST_F(BadHandleTest, AFurtherHandleOfAnotherKindIsRefusedByNameAndByKey) {
  const std::string expected = "invalid argument type  //// HXEXCEPTION : FILE=";
  // Two wrong kinds, so that the refusal does not depend on something special about contexts. With
  // 47 rows and two names each, this makes 188 calls.
  for (void* wrong : {static_cast<void*>(ctx), static_cast<void*>(materialSystem)}) {
    for (const FurtherRow& row : FurtherRows()) {
      for (bool legacy : {false, true}) {
        const std::string what = std::string(legacy ? "legacy " : "") + FurtherName(row) +
                                 (wrong == ctx ? " given a context" : " given a material system");
        MarkLastError();
        EXPECT_EQ(CallCatching(legacy ? row.legacyCall : row.call, wrong, what), VLM_ERROR_INVALID_PARAMETER) << what;
        EXPECT_EQ(LastError().rfind(expected, 0), 0u) << what << ": " << LastError();
      }
    }
  }
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(recorder->Count("Render"), 0);
}

// A further handle of a deleted object (of a deleted context too) or a never-issued block, beside
// living objects: refused with VLM_ERROR_INVALID_PARAMETER before anything behind it is read (the
// address sanitizer run shows that), "deleted or unknown object" in the record of the living
// objects' context, and nothing reaches the engine but that record.
TEST_F(BadHandleTest, AFurtherHandleThatNamesNoLivingObjectIsRefusedUnread) {
  // Seven handles, 47 rows and two names for each row make 658 refused calls in the loops below.
  const std::vector<BadHandle> bad = BadHandles();
  ASSERT_FALSE(HasFailure());
  const std::string expected = "deleted or unknown object  //// HXEXCEPTION : FILE=";
  recorder->events.clear();
  for (const BadHandle& b : bad) {
    for (const FurtherRow& row : FurtherRows()) {
      for (bool legacy : {false, true}) {
        const std::string what = std::string(legacy ? "legacy " : "") + FurtherName(row) + " with a " + b.what;
        MarkLastError();
        EXPECT_EQ(CallCatching(legacy ? row.legacyCall : row.call, b.handle, what), VLM_ERROR_INVALID_PARAMETER)
            << what;
        // No unchanged record is accepted here, unlike for a bad first handle: every row starts
        // with a living object of ctx, so the library always has a context in which to record the
        // text.
        EXPECT_EQ(LastError().rfind(expected, 0), 0u) << what << ": " << LastError();
      }
    }
  }
  EXPECT_EQ(out, nullptr);
  for (const fake::Event& e : recorder->events) {
    EXPECT_TRUE(e.kind == SceneGraphEvent::PropertyChanged && e.key == 319 && e.node == ctx)
        << "event " << static_cast<int>(e.kind) << " key " << e.key;
  }
  EXPECT_EQ(recorder->Count("Render"), 0);
}

// A key that is not an input of the node's type is refused by every input setter by key (and by
// the buffer setter, which has no export by key, through a name the type lacks), by the "vlm"
// and the legacy names alike: VLM_ERROR_INVALID_PARAMETER, its text in the context's record (a
// setter by name records its own empty text), and nothing stored (no change reaches the engine). Above all the keys the library keeps on every
// node for itself: its owning context (an image stored there outlived its deletion), its type
// and its material system.
TEST_F(BadHandleTest, InputSettersByKeyRefuseKeysThatAreNoInputOfTheNode) {
  // A living node of the same material system, given to the node setters below so that only the
  // key can be the reason for a refusal. It is also the node that is connected at the end.
  vlm_material_node input = nullptr;
  ASSERT_EQ(vlmMaterialSystemCreateNode(materialSystem, VLM_MATERIAL_NODE_DIFFUSE, &input), VLM_SUCCESS);
  // Here the key is what varies, and the node and the value are fixed inside each call, the
  // reverse of the handle tables.
  struct Setter {
    const char* name;
    std::function<vlm_int(vlm_uint)> call;
    std::function<vlm_int(vlm_uint)> legacyCall;
  };
  const Setter setters[] = {
      {"F by key", [&](vlm_uint key) { return vlmMaterialNodeSetInputFByKey(materialNode, key, 1, 2, 3, 4); },
       [&](vlm_uint key) { return hxMaterialNodeSetInputFByKey(materialNode, key, 1, 2, 3, 4); }},
      {"U by key", [&](vlm_uint key) { return vlmMaterialNodeSetInputUByKey(materialNode, key, 14u); },
       [&](vlm_uint key) { return hxMaterialNodeSetInputUByKey(materialNode, key, 14u); }},
      {"N by key", [&](vlm_uint key) { return vlmMaterialNodeSetInputNByKey(materialNode, key, input); },
       [&](vlm_uint key) { return hxMaterialNodeSetInputNByKey(materialNode, key, input); }},
      {"image data by key", [&](vlm_uint key) { return vlmMaterialNodeSetInputImageDataByKey(materialNode, key, image); },
       [&](vlm_uint key) { return hxMaterialNodeSetInputImageDataByKey(materialNode, key, image); }},
  };
  // Owning context, type, material system; another type's input (weight, data); no node's key.
  const vlm_uint keys[] = {0xFFFFFFFBu, 0x1101u, 0x1102u, VLM_MATERIAL_INPUT_WEIGHT, VLM_MATERIAL_INPUT_DATA, 999u};
  const std::string expected = "not an input of the material node  //// HXEXCEPTION : FILE=";
  // Placed after the creation of 'input', so that the events checked below come only from the
  // refused calls and the marks.
  recorder->events.clear();
  for (const Setter& setter : setters) {
    for (vlm_uint key : keys) {
      for (bool legacy : {false, true}) {
        const std::string what = std::string(legacy ? "legacy " : "") + setter.name + " with key " + std::to_string(key);
        MarkLastError();
        EXPECT_EQ((legacy ? setter.legacyCall : setter.call)(key), VLM_ERROR_INVALID_PARAMETER) << what;
        EXPECT_EQ(LastError().rfind(expected, 0), 0u) << what << ": " << LastError();
      }
    }
  }
  // The same two inputs that the key list above takes from other node types, now by name. Only the
  // status is checked for them, not the text in the record.
  for (const char* name : {"data", "weight"}) {
    EXPECT_EQ(vlmMaterialNodeSetInputBufferData(materialNode, name, buffer), VLM_ERROR_INVALID_PARAMETER) << name;
  }
  // Has to come before the successful calls further down, which change the node and would add
  // events that this check does not allow.
  for (const fake::Event& e : recorder->events) {
    EXPECT_TRUE(e.kind == SceneGraphEvent::PropertyChanged && e.key == 319 && e.node == ctx)
        << "event " << static_cast<int>(e.kind) << " key " << e.key;
  }
  // The node is what it was: a diffuse node of its material system, whose inputs take values.
  vlm_uint type = 0;
  // Reads back key 0x1101, one of those the loop tried to overwrite, so a value stored there in
  // spite of the error status would show up as a wrong type.
  ASSERT_EQ(vlmMaterialNodeGetInfo(materialNode, 0x1101, sizeof(type), &type, nullptr), VLM_SUCCESS);
  EXPECT_EQ(type, static_cast<vlm_uint>(VLM_MATERIAL_NODE_DIFFUSE));
  // The refusals must not have left the node unusable. The next call gives the same node 'input'
  // to the setter that refused it under the other keys, now with a key the type does have, which
  // shows that the key was the reason.
  EXPECT_EQ(vlmMaterialNodeSetInputF(materialNode, "color", 1, 1, 1, 1), VLM_SUCCESS);
  EXPECT_EQ(vlmMaterialNodeSetInputNByKey(materialNode, VLM_MATERIAL_INPUT_COLOR, input), VLM_SUCCESS);
  // TearDown deletes only the fixture's members, so this node has to be deleted here. Its deletion
  // must succeed although it is still connected to the color input of materialNode.
  EXPECT_EQ(vlmObjectDelete(input), VLM_SUCCESS);
}

}  // namespace
