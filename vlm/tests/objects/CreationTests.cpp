#include <climits>

#include "ObjectsFixture.h"

namespace {

using PlainCreate = vlm_int (*)(vlm_context, void**);

struct PlainCase {
  const char* name;
  PlainCreate create;
  NodeTypes type;
};

const PlainCase kPlain[] = {
    {"scene", vlmContextCreateScene, NodeTypes::Scene},
    {"camera", vlmContextCreateCamera, NodeTypes::Camera},
    {"point", vlmContextCreatePointLight, NodeTypes::PointLight},
    {"directional", vlmContextCreateDirectionalLight, NodeTypes::DirectionalLight},
    {"spot", vlmContextCreateSpotLight, NodeTypes::SpotLight},
    {"environment", vlmContextCreateEnvironmentLight, NodeTypes::EnvironmentLight},
    {"sky", vlmContextCreateSkyLight, NodeTypes::SkyLight},
    {"ies", vlmContextCreateIESLight, NodeTypes::IESLight},
    {"volume", vlmContextCreateHeteroVolume, NodeTypes::HeteroVolume},
};

NodeTypes TypeOf(void* handle) { return *static_cast<NodeTypes*>(handle); }

}  // namespace

TEST_F(ObjectsTest, PlainObjectsAreAnnouncedOnceAndRefuseBadContexts) {
  void* camera = Make(vlmContextCreateCamera);
  for (const PlainCase& c : kPlain) {
    SCOPED_TRACE(c.name);
    recorder->events.clear();
    void* handle = Make(c.create);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(TypeOf(handle), c.type);
    ASSERT_EQ(recorder->CountEvents(SceneGraphEvent::NodeCreated), 1);
    EXPECT_EQ(recorder->events[0].node, handle);

    void* out = reinterpret_cast<void*>(1);
    EXPECT_EQ(c.create(nullptr, &out), VLM_ERROR_INVALID_PARAMETER);
    EXPECT_EQ(out, nullptr);
    out = reinterpret_cast<void*>(1);
    EXPECT_EQ(c.create(camera, &out), VLM_ERROR_INVALID_PARAMETER);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(LastError(), "invalid argument type");
    EXPECT_EQ(c.create(context, nullptr), VLM_ERROR_INVALID_PARAMETER);
  }
}

TEST_F(ObjectsTest, PostEffectTypesAndComposites) {
  vlm_post_effect effect = nullptr;
  EXPECT_EQ(vlmContextCreatePostEffect(context, 6, &effect), VLM_ERROR_INVALID_PARAMETER);
  EXPECT_EQ(effect, nullptr);
  EXPECT_EQ(LastError(), "Invalid material type");
  // The refused node is gone and the graph still announces new objects.
  recorder->events.clear();
  Make(vlmContextCreateCamera);
  EXPECT_EQ(recorder->CountEvents(SceneGraphEvent::NodeCreated), 1);

  ASSERT_EQ(vlmContextCreatePostEffect(context, VLM_POST_EFFECT_BLOOM, &effect), VLM_SUCCESS);
  Keep(effect);
  vlm_composite composite = nullptr;
  ASSERT_EQ(vlmContextCreateComposite(context, 99, &composite), VLM_SUCCESS);
  Keep(composite);
}

TEST_F(ObjectsTest, InstanceBaseShapeMustBeAShape) {
  void* camera = Make(vlmContextCreateCamera);
  vlm_shape instance = nullptr;
  EXPECT_EQ(vlmContextCreateInstance(context, camera, &instance), VLM_ERROR_INVALID_PARAMETER);
  EXPECT_EQ(LastError(), "invalid argument type");
  ASSERT_EQ(vlmContextCreateInstance(context, nullptr, &instance), VLM_SUCCESS);
  Keep(instance);
  vlm_shape base = camera;
  EXPECT_EQ(vlmInstanceGetBaseShape(instance, &base), VLM_SUCCESS);
  EXPECT_EQ(base, nullptr);
  vlm_shape mesh = MakeMesh();
  vlm_shape of = nullptr;
  ASSERT_EQ(vlmContextCreateInstance(context, mesh, &of), VLM_SUCCESS);
  Keep(of);
  vlm_shape nested = nullptr;
  ASSERT_EQ(vlmContextCreateInstance(context, of, &nested), VLM_SUCCESS);
  Keep(nested);
  EXPECT_EQ(vlmInstanceGetBaseShape(of, &base), VLM_SUCCESS);
  EXPECT_EQ(base, mesh);
  EXPECT_EQ(vlmInstanceGetBaseShape(mesh, &base), VLM_ERROR_INVALID_PARAMETER);
}

TEST_F(ObjectsTest, BufferChecksAndSizes) {
  const float data[30] = {};
  vlm_buffer buffer = nullptr;
  vlm_buffer_desc desc{10, VLM_BUFFER_ELEMENT_TYPE_FLOAT32, 3};
  EXPECT_EQ(vlmContextCreateBuffer(context, &desc, data, nullptr), VLM_ERROR_INVALID_PARAMETER);
  desc.element_type = 3;
  EXPECT_EQ(vlmContextCreateBuffer(context, &desc, data, &buffer), VLM_ERROR_INVALID_PARAMETER);
  EXPECT_EQ(LastError(), "Invalid element_type");
  desc = vlm_buffer_desc{0, VLM_BUFFER_ELEMENT_TYPE_INT32, 3};
  EXPECT_EQ(vlmContextCreateBuffer(context, &desc, data, &buffer), VLM_ERROR_INVALID_PARAMETER);
  EXPECT_EQ(LastError(), "Invalid buffer size");
  // A size beyond 64 bits is refused, not wrapped.
  desc = vlm_buffer_desc{UINT_MAX, VLM_BUFFER_ELEMENT_TYPE_INT32, UINT_MAX};
  EXPECT_EQ(vlmContextCreateBuffer(context, &desc, data, &buffer), VLM_ERROR_INVALID_PARAMETER);
  EXPECT_EQ(buffer, nullptr);
  desc = vlm_buffer_desc{10, VLM_BUFFER_ELEMENT_TYPE_FLOAT32, 3};
  ASSERT_EQ(vlmContextCreateBuffer(context, &desc, data, &buffer), VLM_SUCCESS);
  Keep(buffer);
}

// Rows are read at the caller's pitch (the buffer ends with the last packed row, so reading a
// whole pitch there would overrun it) and stored packed with a matching pitch.
TEST_F(ObjectsTest, PitchedImageIsStoredPacked) {
  const vlm_image_format format{4, VLM_COMPONENT_TYPE_UINT8};
  const vlm_image_desc desc{2, 3, 0, 12, 0};
  std::vector<unsigned char> texels(12 * 2 + 8, 7);
  vlm_image image = nullptr;
  ASSERT_EQ(vlmContextCreateImage(context, format, &desc, texels.data(), &image), VLM_SUCCESS);
  Keep(image);
  vlm_image_desc stored{};
  ASSERT_EQ(vlmImageGetInfo(image, 0x302, sizeof(stored), &stored, nullptr), VLM_SUCCESS);
  EXPECT_EQ(stored.image_row_pitch, 8u);
  uint64_t size = 0;
  ASSERT_EQ(vlmImageGetInfo(image, 0x304, sizeof(size), &size, nullptr), VLM_SUCCESS);
  EXPECT_EQ(size, 24u);

  const vlm_image_desc empty{0, 3, 0, 0, 0};
  EXPECT_EQ(vlmContextCreateImage(context, format, &empty, texels.data(), &image), VLM_ERROR_INVALID_PARAMETER);
  EXPECT_EQ(LastError(), "Invalid image size");
}

TEST_F(ObjectsTest, FrameBufferIsClearedAndLutsKeepTheirText) {
  const vlm_framebuffer_format format{4, VLM_COMPONENT_TYPE_FLOAT32};
  const vlm_framebuffer_desc desc{8, 8};
  vlm_framebuffer fb = nullptr;
  ASSERT_EQ(vlmContextCreateFrameBuffer(context, format, &desc, &fb), VLM_SUCCESS);
  Keep(fb);
  ASSERT_NE(recorder->Last("FrameBufferClear"), nullptr);
  EXPECT_EQ(recorder->Last("FrameBufferClear")->nodes[0], fb);

  vlm_lut lut = nullptr;
  EXPECT_EQ(vlmContextCreateLUTFromData(context, nullptr, &lut), VLM_ERROR_INVALID_PARAMETER);
  ASSERT_EQ(vlmContextCreateLUTFromData(context, "LUT_3D_SIZE 2", &lut), VLM_SUCCESS);
  Keep(lut);
}
