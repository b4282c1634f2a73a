/*
 * Creates objects through the C API and checks the return code, the out handle, the recorded error
 * text and the events that the fake engine collects. Handles go through the fixture: Make creates
 * and returns one, while Keep takes over one that a test created itself. Tests that count node
 * events empty the recorder's list first, so that the counts cover only the calls that follow.
 * Refused calls are followed by a valid one in several tests, which shows that a refusal leaves
 * the context usable. Out variables often start with a value the call must not leave behind, so an
 * unwritten result fails.
 */
#include <algorithm>
#include <climits>
#include <cstdint>
#include <utility>
#include <vector>

#include "ObjectsFixture.h"

namespace {

using PlainCreate = vlm_int (*)(vlm_context, void**);

// One row for each create function that takes nothing but a context and an out pointer. Functions
// with further arguments do not fit PlainCreate and have their own tests below.
struct PlainCase {
  // Used only for SCOPED_TRACE, so that a failure inside the shared loop names its row.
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

// Reads the type straight from the start of the object. This holds only while a handle is the
// node's own address and the type is stored at offset 0; a field or a vtable pointer placed before
// it would break the comparison.
NodeTypes TypeOf(void* handle) { return *static_cast<NodeTypes*>(handle); }

}  // namespace

TEST_F(ObjectsTest, PlainObjectsAreAnnouncedOnceAndRefuseBadContexts) {
  // A live object that is not a context, used below as the wrong argument. It is made before the
  // loop, so its own announcement is wiped by the first clear.
  void* camera = Make(vlmContextCreateCamera);
  for (const PlainCase& c : kPlain) {
    SCOPED_TRACE(c.name);
    // Cleared for each row; otherwise the count of 1 and events[0] would take in objects of
    // earlier rows.
    recorder->events.clear();
    void* handle = Make(c.create);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(TypeOf(handle), c.type);
    // Asserted rather than expected, because events[0] is read next and must exist. That read also
    // requires the creation to be the first event recorded.
    ASSERT_EQ(recorder->CountEvents(SceneGraphEvent::NodeCreated), 1);
    EXPECT_EQ(recorder->events[0].node, handle);

    // The out value starts as a non-null pattern, so reading null afterwards proves that the
    // failing call wrote it.
    void* out = reinterpret_cast<void*>(1);
    EXPECT_EQ(c.create(nullptr, &out), VLM_ERROR_INVALID_PARAMETER);
    EXPECT_EQ(out, nullptr);
    out = reinterpret_cast<void*>(1);
    // A valid handle of the wrong type is refused with the same code as a null context, and it
    // clears the out handle too.
    EXPECT_EQ(c.create(camera, &out), VLM_ERROR_INVALID_PARAMETER);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(LastError(), "invalid argument type");
    // With a null out pointer there is nowhere to return the object, so even a good context is
    // refused.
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
  // One announcement for one new camera: the refused effect neither blocks the graph nor adds a
  // late event of its own.
  Make(vlmContextCreateCamera);
  EXPECT_EQ(recorder->CountEvents(SceneGraphEvent::NodeCreated), 1);

  ASSERT_EQ(vlmContextCreatePostEffect(context, VLM_POST_EFFECT_BLOOM, &effect), VLM_SUCCESS);
  Keep(effect);
  vlm_composite composite = nullptr;
  // Unlike a post effect, a composite accepts a type it does not know; 99 succeeds and yields a
  // handle.
  ASSERT_EQ(vlmContextCreateComposite(context, 99, &composite), VLM_SUCCESS);
  Keep(composite);
}

TEST_F(ObjectsTest, InstanceBaseShapeMustBeAShape) {
  void* camera = Make(vlmContextCreateCamera);
  vlm_shape instance = nullptr;
  EXPECT_EQ(vlmContextCreateInstance(context, camera, &instance), VLM_ERROR_INVALID_PARAMETER);
  EXPECT_EQ(LastError(), "invalid argument type");
  // A null base is allowed, in contrast to a base of the wrong type: the instance is made and
  // reads back null.
  ASSERT_EQ(vlmContextCreateInstance(context, nullptr, &instance), VLM_SUCCESS);
  Keep(instance);
  // Starts as the camera, so the null expected below must come from the getter.
  vlm_shape base = camera;
  EXPECT_EQ(vlmInstanceGetBaseShape(instance, &base), VLM_SUCCESS);
  EXPECT_EQ(base, nullptr);
  vlm_shape mesh = MakeMesh();
  vlm_shape of = nullptr;
  ASSERT_EQ(vlmContextCreateInstance(context, mesh, &of), VLM_SUCCESS);
  Keep(of);
  vlm_shape nested = nullptr;
  // An instance counts as a shape, so it can itself be the base of another instance.
  ASSERT_EQ(vlmContextCreateInstance(context, of, &nested), VLM_SUCCESS);
  Keep(nested);
  EXPECT_EQ(vlmInstanceGetBaseShape(of, &base), VLM_SUCCESS);
  EXPECT_EQ(base, mesh);
  // A mesh is a shape but not an instance, so it has no base to report and the query is refused.
  EXPECT_EQ(vlmInstanceGetBaseShape(mesh, &base), VLM_ERROR_INVALID_PARAMETER);
}

TEST_F(ObjectsTest, BufferChecksAndSizes) {
  // Exactly the 30 floats that 10 elements of 3 components need.
  const float data[30] = {};
  vlm_buffer buffer = nullptr;
  vlm_buffer_desc desc{10, VLM_BUFFER_ELEMENT_TYPE_FLOAT32, 3};
  // The descriptor is valid here, which leaves the null out pointer as the only reason to refuse.
  EXPECT_EQ(vlmContextCreateBuffer(context, &desc, data, nullptr), VLM_ERROR_INVALID_PARAMETER);
  // Only the element type is wrong now; the size stays valid, so the error text tells which check
  // answered.
  desc.element_type = 3;
  EXPECT_EQ(vlmContextCreateBuffer(context, &desc, data, &buffer), VLM_ERROR_INVALID_PARAMETER);
  EXPECT_EQ(LastError(), "Invalid element_type");
  // No elements at all, with a valid element type, reaches the size check instead.
  desc = vlm_buffer_desc{0, VLM_BUFFER_ELEMENT_TYPE_INT32, 3};
  EXPECT_EQ(vlmContextCreateBuffer(context, &desc, data, &buffer), VLM_ERROR_INVALID_PARAMETER);
  EXPECT_EQ(LastError(), "Invalid buffer size");
  // A size beyond 64 bits is refused, not wrapped.
  desc = vlm_buffer_desc{UINT_MAX, VLM_BUFFER_ELEMENT_TYPE_INT32, UINT_MAX};
  // With 4-byte elements the size would be (2^32 - 1) * (2^32 - 1) * 4, just under 2^66.
  EXPECT_EQ(vlmContextCreateBuffer(context, &desc, data, &buffer), VLM_ERROR_INVALID_PARAMETER);
  EXPECT_EQ(buffer, nullptr);
  // The first descriptor again, this time with an out pointer: 10 * 3 * 4 = 120 bytes, the size of
  // data.
  desc = vlm_buffer_desc{10, VLM_BUFFER_ELEMENT_TYPE_FLOAT32, 3};
  ASSERT_EQ(vlmContextCreateBuffer(context, &desc, data, &buffer), VLM_SUCCESS);
  Keep(buffer);
}

// Rows are read at the caller's pitch (the buffer ends with the last packed row, so reading a
// whole pitch there would overrun it) and stored packed with a matching pitch.
TEST_F(ObjectsTest, PitchedImageIsStoredPacked) {
  const vlm_image_format format{4, VLM_COMPONENT_TYPE_UINT8};
  // Two texels a row, three rows and a pitch of 12. A row holds 2 * 4 = 8 bytes of texels,
  // followed by 4 bytes of padding.
  const vlm_image_desc desc{2, 3, 0, 12, 0};
  // Two full pitches and one packed row make 32 bytes; three full pitches would need 36.
  std::vector<unsigned char> texels(12 * 2 + 8, 7);
  vlm_image image = nullptr;
  ASSERT_EQ(vlmContextCreateImage(context, format, &desc, texels.data(), &image), VLM_SUCCESS);
  Keep(image);
  vlm_image_desc stored{};
  ASSERT_EQ(vlmImageGetInfo(image, 0x302, sizeof(stored), &stored, nullptr), VLM_SUCCESS);
  // The padding is dropped: 12 bytes a row in the caller's memory become 8 in the image.
  EXPECT_EQ(stored.image_row_pitch, 8u);
  uint64_t size = 0;
  ASSERT_EQ(vlmImageGetInfo(image, 0x304, sizeof(size), &size, nullptr), VLM_SUCCESS);
  // Three packed rows of 8 bytes; keeping the caller's pitch would give 36.
  EXPECT_EQ(size, 24u);

  // A width of 0 is refused even though the height and the texel pointer are usable.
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
  // Creation itself must have asked the renderer to clear, since the test makes no such call. The
  // assertion also guards the dereference on the next line.
  ASSERT_NE(recorder->Last("FrameBufferClear"), nullptr);
  EXPECT_EQ(recorder->Last("FrameBufferClear")->nodes[0], fb);

  vlm_lut lut = nullptr;
  EXPECT_EQ(vlmContextCreateLUTFromData(context, nullptr, &lut), VLM_ERROR_INVALID_PARAMETER);
  // The text has a size line and no table entries, and creation still accepts it.
  ASSERT_EQ(vlmContextCreateLUTFromData(context, "LUT_3D_SIZE 2", &lut), VLM_SUCCESS);
  Keep(lut);
}

// A frame buffer without pixels is refused before anything is made; one the renderer fails to
// clear goes again. Either way the out handle stays null.
TEST_F(ObjectsTest, RefusedFrameBuffersLeaveNoHandle) {
  const vlm_framebuffer_format format{4, VLM_COMPONENT_TYPE_FLOAT32};
  vlm_framebuffer fb = nullptr;
  recorder->events.clear();
  // One zero side is enough: 0 by 8 has no pixels.
  const vlm_framebuffer_desc empty{0, 8};
  EXPECT_EQ(vlmContextCreateFrameBuffer(context, format, &empty, &fb), VLM_ERROR_INVALID_PARAMETER);
  EXPECT_EQ(fb, nullptr);
  EXPECT_EQ(LastError(), "Invalid frame buffer size");
  EXPECT_EQ(recorder->CountEvents(SceneGraphEvent::NodeCreated), 0);

  // Makes the renderer's clear fail from here on, so the next creation gets as far as a node and
  // must undo it.
  recorder->FailWith("FrameBufferClear", VLM_ERROR_OUT_OF_VIDEO_MEMORY, "no memory");
  const vlm_framebuffer_desc desc{8, 8};
  EXPECT_EQ(vlmContextCreateFrameBuffer(context, format, &desc, &fb), VLM_ERROR_OUT_OF_VIDEO_MEMORY);
  EXPECT_EQ(fb, nullptr);
  // The list has not been cleared since the first attempt, but that one announced nothing. The one
  // creation and the one deletion therefore both belong to the second attempt.
  EXPECT_EQ(recorder->CountEvents(SceneGraphEvent::NodeCreated), 1);
  EXPECT_EQ(recorder->CountEvents(SceneGraphEvent::NodeDeleted), 1);
  recorder->failures.clear();
}

// Each composite and post-effect type is created with exactly the inputs (parameters) of its
// type and their initial values; unknown composite types keep the type they were given.
TEST_F(ObjectsTest, CompositesAndPostEffectsHoldTheKeysOfTheirType) {
  // Between them the rows use each key from 2 to 14 exactly once, so the loop below also checks
  // that an input of one type is refused by the other nine rows.
  const struct {
    vlm_uint type;
    std::vector<vlm_uint> keys;
  } composites[] = {
      {VLM_COMPOSITE_ARITHMETIC, {9, 10, 11}}, {VLM_COMPOSITE_LERP_VALUE, {6, 7, 8}},
      {VLM_COMPOSITE_INVERSE, {}},             {VLM_COMPOSITE_NORMALIZE, {3, 4}},
      {VLM_COMPOSITE_GAMMA_CORRECTION, {12}},  {VLM_COMPOSITE_TONEMAP_LINEAR, {}},
      {VLM_COMPOSITE_FRAMEBUFFER, {2}},        {VLM_COMPOSITE_CONSTANT, {5}},
      {VLM_COMPOSITE_LUT, {13, 14}},           {99, {}},
  };
  for (const auto& c : composites) {
    SCOPED_TRACE(c.type);
    vlm_composite composite = nullptr;
    ASSERT_EQ(vlmContextCreateComposite(context, c.type, &composite), VLM_SUCCESS);
    Keep(composite);
    vlm_uint type = 0;
    ASSERT_EQ(vlmCompositeGetInfo(composite, VLM_COMPOSITE_TYPE, sizeof(type), &type, nullptr), VLM_SUCCESS);
    EXPECT_EQ(type, c.type);
    for (vlm_uint key = 2; key <= 14; ++key) {
      const bool held = std::find(c.keys.begin(), c.keys.end(), key) != c.keys.end();
      unsigned char value[16];
      // Filled with a non-zero pattern, so the zeros expected below must have been written by the
      // query. Sixteen bytes fit the largest input.
      std::memset(value, 0xAB, sizeof(value));
      size_t size = 0;
      ASSERT_EQ(vlmCompositeGetInfo(composite, key, sizeof(value), value, &size),
                held ? VLM_SUCCESS : VLM_ERROR_INVALID_PARAMETER)
          << key;
      if (held) {  // null links, 0 for the unsigned inputs, (0, 0, 0, 0) for the constant
        // Key 5 takes four 4-byte floats, keys 4 and 11 an unsigned value and the others a
        // pointer. The 8 for pointers presumes a 64-bit build.
        EXPECT_EQ(size, key == 5 ? 16u : (key == 4 || key == 11) ? 4u : 8u) << key;
        EXPECT_TRUE(std::all_of(value, value + size, [](unsigned char b) { return b == 0; })) << key;
      }
    }
  }

  // Floats and unsigned values are listed apart because each must be read back with its own type.
  const struct {
    vlm_uint type;
    std::vector<std::pair<vlm_uint, float>> floats;
    std::vector<std::pair<vlm_uint, vlm_uint>> uints;
  } effects[] = {
      {VLM_POST_EFFECT_TONE_MAP, {}, {}},
      {VLM_POST_EFFECT_WHITE_BALANCE, {{5, 6500.0f}}, {{4, 1u}}},
      {VLM_POST_EFFECT_SIMPLE_TONEMAP, {{6, 0.0f}, {7, 1.0f}}, {{8, 0u}}},
      {VLM_POST_EFFECT_NORMALIZATION, {}, {}},
      {VLM_POST_EFFECT_GAMMA_CORRECTION, {}, {}},
      {VLM_POST_EFFECT_BLOOM, {{9, 0.1f}, {10, 1.0f}, {11, 0.1f}}, {}},
  };
  for (const auto& e : effects) {
    SCOPED_TRACE(e.type);
    vlm_post_effect effect = nullptr;
    ASSERT_EQ(vlmContextCreatePostEffect(context, e.type, &effect), VLM_SUCCESS);
    Keep(effect);
    size_t held = 0;
    for (vlm_uint key = 1; key <= 14; ++key) {
      size_t size = 0;
      // A null buffer of size 0 asks for the size only, so success means that the effect holds
      // this key, whatever its type.
      held += vlmPostEffectGetInfo(effect, key, 0, nullptr, &size) == VLM_SUCCESS ? 1 : 0;
    }
    // Matching the total rules out parameters beyond those listed: bloom must answer 3 of the 14
    // keys, tone mapping none.
    EXPECT_EQ(held, e.floats.size() + e.uints.size());
    for (const auto& [key, expected] : e.floats) {
      // No row expects -1 (nor 99 in the loop below), so a value the query leaves unwritten fails
      // the comparison.
      float value = -1.0f;
      ASSERT_EQ(vlmPostEffectGetInfo(effect, key, sizeof(value), &value, nullptr), VLM_SUCCESS) << key;
      EXPECT_EQ(value, expected) << key;
    }
    for (const auto& [key, expected] : e.uints) {
      vlm_uint value = 99;
      ASSERT_EQ(vlmPostEffectGetInfo(effect, key, sizeof(value), &value, nullptr), VLM_SUCCESS) << key;
      EXPECT_EQ(value, expected) << key;
    }
  }
}

// A frame buffer made from a texture keeps the default format and size and is not cleared; an
// image with a depth copies every slice.
TEST_F(ObjectsTest, TextureFrameBufferDefaultsAndImageDepth) {
  vlm_framebuffer fb = nullptr;
  ASSERT_EQ(vlmContextCreateFramebufferFromGLTexture2D(context, 0x0DE1, 0, 5, &fb), VLM_SUCCESS);
  Keep(fb);
  vlm_framebuffer_format format{};
  // Starts at 7 by 7, so the zeros below must come from the query.
  vlm_framebuffer_desc desc{7, 7};
  ASSERT_EQ(vlmFrameBufferGetInfo(fb, VLM_FRAMEBUFFER_FORMAT, sizeof(format), &format, nullptr), VLM_SUCCESS);
  ASSERT_EQ(vlmFrameBufferGetInfo(fb, VLM_FRAMEBUFFER_DESC, sizeof(desc), &desc, nullptr), VLM_SUCCESS);
  EXPECT_EQ(format.num_components, 4u);
  EXPECT_EQ(format.type, static_cast<vlm_uint>(VLM_COMPONENT_TYPE_UINT8));
  EXPECT_EQ(desc.fb_width, 0u);
  EXPECT_EQ(desc.fb_height, 0u);
  EXPECT_EQ(recorder->Count("FrameBufferClear"), 0);

  // 4 by 2 texels of 4 components; an unknown component type counts 4 bytes.
  const std::vector<unsigned char> texels(128, 5);
  // Bytes are width * height * components * component size * slices, and a depth of 0 counts as
  // one slice: 4 * 2 * 4 = 32, three slices make 96, and 4-byte components make 128. The texel
  // vector covers the largest row.
  const struct {
    vlm_uint depth;
    vlm_uint componentType;
    std::uint64_t bytes;
  } images[] = {{0, VLM_COMPONENT_TYPE_UINT8, 32}, {3, VLM_COMPONENT_TYPE_UINT8, 96}, {0, 7, 128}};
  for (const auto& i : images) {
    const vlm_image_format imageFormat{4, i.componentType};
    const vlm_image_desc imageDesc{4, 2, i.depth, 0, 0};
    vlm_image image = nullptr;
    ASSERT_EQ(vlmContextCreateImage(context, imageFormat, &imageDesc, texels.data(), &image), VLM_SUCCESS);
    Keep(image);
    std::uint64_t size = 0;
    ASSERT_EQ(vlmImageGetInfo(image, 0x304, sizeof(size), &size, nullptr), VLM_SUCCESS);
    EXPECT_EQ(size, i.bytes);
  }
}
