/*
 * Checks the info queries of contexts, cameras, buffers and composites, which share one signature
 * and one size protocol: ask with a size of 0 and no buffer, then read into a buffer of the size
 * answered. InfoQueries wraps those two steps, so a test names a query, an object and a key. Some
 * keys are answered by the library and others are handed on to the engine, where the recorder
 * supplies the answer or the failure. The remaining cases are the exceptions: keys that need no
 * context, keys that have a size but give no answer, and reads that write less than they ask for.
 */
#include "ContextFixture.h"

namespace {

using Query = vlm_int (*)(void*, vlm_uint, size_t, void*, size_t*);

// Read does the two-step query and ReadAs turns its bytes into a value. Both take the query as a
// parameter, so they work for any object whose query has the common signature.
class InfoQueries : public ContextTest {
 protected:
  // Size query, then a read into a buffer of exactly that size.
  std::vector<unsigned char> Read(Query query, void* object, vlm_uint key) {
    size_t size = 0;
    EXPECT_EQ(query(object, key, 0, nullptr, &size), VLM_SUCCESS) << "key " << key;
    std::vector<unsigned char> bytes(size);
    EXPECT_EQ(query(object, key, size, bytes.data(), nullptr), VLM_SUCCESS) << "key " << key;
    return bytes;
  }
  template <class T>
  T ReadAs(Query query, void* object, vlm_uint key) {
    std::vector<unsigned char> bytes = Read(query, object, key);
    T value{};
    EXPECT_EQ(bytes.size(), sizeof(T)) << "key " << key;
    // Copies no more than either side holds. A size mismatch is reported by the check above and
    // leaves the rest of the value zero.
    std::memcpy(&value, bytes.data(), std::min(bytes.size(), sizeof(T)));
    return value;
  }
};

// These assignments compile only while each function has exactly the type Query, so a changed
// signature shows up here first.
const Query kContextInfo = &vlmContextGetInfo;
const Query kCameraInfo = &vlmCameraGetInfo;
const Query kBufferInfo = &vlmBufferGetInfo;
const Query kCompositeInfo = &vlmCompositeGetInfo;

TEST_F(InfoQueries, ApiVersionsNeedNoContext) {
  std::uint32_t version = 0;
  size_t size = 0;
  EXPECT_EQ(vlmContextGetInfo(nullptr, 334, 4, &version, &size), VLM_SUCCESS);
  EXPECT_EQ(version, 0x10033300u);
  EXPECT_EQ(size, 4u);
  // All bits are set so that a write of just four bytes would show: the upper half has to become
  // zero for the comparison below to hold.
  std::uint64_t minor = ~0ull;
  EXPECT_EQ(vlmContextGetInfo(nullptr, 335, 8, &minor, nullptr), VLM_SUCCESS);
  EXPECT_EQ(minor, 0xAC4368B1ull);
  // A size query, or too small a buffer, takes the ordinary way.
  EXPECT_EQ(vlmContextGetInfo(nullptr, 334, 0, nullptr, &size), VLM_ERROR_INVALID_PARAMETER);
  // Four bytes are enough for key 334 but not for key 335, which needs eight.
  EXPECT_EQ(vlmContextGetInfo(context, 335, 4, &version, &size), VLM_ERROR_INVALID_PARAMETER);
  EXPECT_EQ(InfoSize(335), 8);
  EXPECT_EQ(Info<std::uint32_t>(334), 0x10033300u);
}

TEST_F(InfoQueries, ContextKeys) {
  EXPECT_EQ(Info<std::uint64_t>(263), 99u);
  EXPECT_EQ(Info<void*>(265), nullptr);
  vlm_scene scene = nullptr;
  ASSERT_EQ(vlmContextCreateScene(context, &scene), VLM_SUCCESS);
  ASSERT_EQ(vlmContextSetScene(context, scene), VLM_SUCCESS);
  // The same key that gave null before the scene was set now gives the handle that was passed in.
  EXPECT_EQ(Info<void*>(265), scene);
  EXPECT_EQ(Info<vlm_uint>(258), 0u);
  EXPECT_EQ(Info<vlm_uint>(260), 0u);
  EXPECT_EQ(Info<vlm_uint>(262), 0u);
  EXPECT_EQ(InfoText(259), "");
  // Refused already at the size query, even with nowhere to put a size.
  EXPECT_EQ(vlmContextGetInfo(context, 264, 0, nullptr, nullptr), VLM_ERROR_UNIMPLEMENTED);

  // The first and last of the four counters are set, so the reads below show that the whole array
  // is carried over in order.
  recorder->statistics[0] = 11;
  recorder->statistics[3] = 44;
  std::uint64_t statistics[4] = {};
  ASSERT_EQ(vlmContextGetInfo(context, VLM_CONTEXT_RENDER_STATISTICS, sizeof(statistics), statistics, nullptr),
            VLM_SUCCESS);
  EXPECT_EQ(statistics[0], 11u);
  EXPECT_EQ(statistics[3], 44u);
  EXPECT_EQ(vlmObjectDelete(scene), VLM_SUCCESS);
}

TEST_F(InfoQueries, ContextKeysOfTheRenderer) {
  recorder->contextInfo[0x3001] = "1234567";  // eight bytes with the zero
  // The library has no answer of its own for this key and passes it to the renderer.
  EXPECT_EQ(Read(kContextInfo, context, 0x3001).size(), 8u);
  // Read queries twice, but the size query goes to the engine as GetContextInfoSize, so
  // GetContextInfo is counted once.
  EXPECT_EQ(recorder->Count("GetContextInfo"), 1);
  recorder->FailWith("GetContextInfoSize", VLM_ERROR_INVALID_PARAMETER, "Invalid context info requested");
  // The engine's refusal comes back with its code and its message, here already at the size query.
  EXPECT_EQ(vlmContextGetInfo(context, 0x9999, 0, nullptr, nullptr), VLM_ERROR_INVALID_PARAMETER);
  EXPECT_TRUE(LastErrorIs("Invalid context info requested"));
}

TEST_F(InfoQueries, EmptyDeviceNames) {
  // A device name the context does not have: size 1, and the read answers the zero byte and fails.
  EXPECT_EQ(InfoSize(296), 1);
  char byte = 'x';
  // The buffer is large enough, so the status speaks of the missing name and not of the size. The
  // byte starts as 'x' to show that the zero is written although the call fails.
  EXPECT_EQ(vlmContextGetInfo(context, 296, 1, &byte, nullptr), VLM_ERROR_UNSUPPORTED);
  EXPECT_EQ(byte, '\0');
  // Driver versions have no such rule.
  EXPECT_EQ(InfoText(349), "");
}

TEST_F(InfoQueries, DeviceNamesCopiedAtCreation) {
  // Has to be in place before the context below is created, since that is when the names are
  // copied. The fixture's own context already exists and is not the one read here.
  recorder->contextInfo = {{295, "gpu zero"}};
  const vlm_int id = FakePluginId();
  // A list of key and value pairs ended by 0: one property, switched on with 1.
  const vlm_context_properties props[] = {VLM_CREATION_PROPERTY_QUERY_DEVICE_NAMES, 1, 0};
  vlm_context named = nullptr;
  ASSERT_EQ(vlmCreateContext(VLM_API_VERSION, &id, 1, VLM_CREATION_FLAGS_ENABLE_GPU0, props, nullptr, &named),
            VLM_SUCCESS);
  const std::vector<unsigned char> name = Read(kContextInfo, named, 295);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(name.data())), "gpu zero");
  // The fixture deletes its own context only, and its TearDown expects as many renderers deleted
  // as created, so this one has to go here.
  EXPECT_EQ(vlmObjectDelete(named), VLM_SUCCESS);
}

TEST_F(InfoQueries, ObjectNames) {
  ASSERT_EQ(vlmObjectSetName(context, "main"), VLM_SUCCESS);
  // The same key answers the name of a context and of a camera. An object without a name answers
  // an empty text, which is the single zero byte expected for the camera below.
  EXPECT_EQ(InfoText(0x777777), "main");
  vlm_camera camera = nullptr;
  ASSERT_EQ(vlmContextCreateCamera(context, &camera), VLM_SUCCESS);
  EXPECT_EQ(Read(kCameraInfo, camera, 0x777777), std::vector<unsigned char>{0});
  EXPECT_EQ(vlmObjectDelete(camera), VLM_SUCCESS);
}

// The size protocol, the same for every query.
TEST_F(InfoQueries, SizeProtocol) {
  vlm_camera camera = nullptr;
  ASSERT_EQ(vlmContextCreateCamera(context, &camera), VLM_SUCCESS);
  vlm_composite composite = nullptr;
  ASSERT_EQ(vlmContextCreateComposite(context, VLM_COMPOSITE_CONSTANT, &composite), VLM_SUCCESS);
  // One row for each path through the protocol: a text and a plain value of the context, then a
  // camera and a composite. Key 0x151 is 337, index 70 of the parameter list.
  struct Case {
    const char* what;
    Query query;
    void* object;
    vlm_uint key;
  } cases[] = {
      {"context text", kContextInfo, context, 0x151},
      {"context value", kContextInfo, context, 267},
      {"camera", kCameraInfo, camera, VLM_CAMERA_FOCAL_LENGTH},
      {"composite", kCompositeInfo, composite, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.query(c.object, c.key, 0, nullptr, nullptr), VLM_SUCCESS);
    size_t needed = 0;
    ASSERT_EQ(c.query(c.object, c.key, 0, nullptr, &needed), VLM_SUCCESS);
    // The test stops here on a size of 0, because needed - 1 would then wrap to a huge buffer
    // size.
    ASSERT_GT(needed, 0u);
    std::vector<unsigned char> buffer(needed, 0xAB);
    // A marker that must survive the failed read, as must the 0xAB bytes: the size is checked
    // before anything is written.
    size_t size = 12345;
    EXPECT_EQ(c.query(c.object, c.key, needed - 1, buffer.data(), &size), VLM_ERROR_INVALID_PARAMETER);
    EXPECT_EQ(size, 12345u);
    EXPECT_EQ(buffer, std::vector<unsigned char>(needed, 0xAB));
    EXPECT_EQ(c.query(nullptr, c.key, 0, nullptr, &size), VLM_ERROR_INVALID_PARAMETER);
  }
  // A context is no camera, so the kind of the object is checked even for a bare size query.
  EXPECT_EQ(vlmCameraGetInfo(context, VLM_CAMERA_FOCAL_LENGTH, 0, nullptr, nullptr), VLM_ERROR_INVALID_PARAMETER);
  EXPECT_TRUE(LastErrorIs("invalid argument type"));
  EXPECT_EQ(vlmObjectDelete(camera), VLM_SUCCESS);
  EXPECT_EQ(vlmObjectDelete(composite), VLM_SUCCESS);
}

TEST_F(InfoQueries, Camera) {
  vlm_camera camera = nullptr;
  ASSERT_EQ(vlmContextCreateCamera(context, &camera), VLM_SUCCESS);
  EXPECT_EQ(ReadAs<float>(kCameraInfo, camera, VLM_CAMERA_FOCAL_LENGTH), 35.0f);
  EXPECT_EQ(ReadAs<vlm_uint>(kCameraInfo, camera, VLM_CAMERA_MODE), VLM_CAMERA_MODE_PERSPECTIVE);

  // Points: 16 bytes asked, 12 written.
  float position[4] = {9, 9, 9, 9};
  size_t size = 0;
  // The size answered is 16 although three floats are written, so the fourth element keeps its 9.
  // Callers must not rely on it being set.
  ASSERT_EQ(vlmCameraGetInfo(camera, VLM_CAMERA_POSITION, sizeof(position), position, &size), VLM_SUCCESS);
  EXPECT_EQ(size, 16u);
  EXPECT_EQ(position[2], 3.5f);
  EXPECT_EQ(position[3], 9.0f);
  // Twelve bytes would hold all that is written, but the check goes by the 16 the key asks for.
  EXPECT_EQ(vlmCameraGetInfo(camera, VLM_CAMERA_POSITION, 12, position, &size), VLM_ERROR_INVALID_PARAMETER);

  ASSERT_EQ(vlmCameraSetLinearMotion(camera, 1, 2, 3), VLM_SUCCESS);
  float motion[4] = {9, 9, 9, 9};
  ASSERT_EQ(vlmCameraGetInfo(camera, VLM_CAMERA_LINEAR_MOTION, sizeof(motion), motion, nullptr), VLM_SUCCESS);
  EXPECT_EQ(motion[0], 1);
  EXPECT_EQ(motion[1], 2);
  EXPECT_EQ(motion[2], 3);
  // Unlike the position, this key writes all four floats, and the last one is 0.
  EXPECT_EQ(motion[3], 0);

  float transform[16];
  for (int i = 0; i < 16; ++i) {
    // Sixteen different values, so a transposed or shifted matrix would fail the comparison.
    transform[i] = static_cast<float>(i + 1);
  }
  ASSERT_EQ(vlmCameraSetTransform(camera, 0, transform), VLM_SUCCESS);
  std::vector<unsigned char> stored = Read(kCameraInfo, camera, VLM_CAMERA_TRANSFORM);
  ASSERT_EQ(stored.size(), sizeof(transform));
  EXPECT_EQ(std::memcmp(stored.data(), transform, sizeof(transform)), 0);

  // Keys the camera lacks, and the camera's link to its context, are not answered; only the
  // latter is recorded as an error.
  const std::string before = LastError();
  // A key the camera does not have fails by status alone and leaves the last-error text as it was.
  EXPECT_EQ(vlmCameraGetInfo(camera, 0x999, 0, nullptr, &size), VLM_ERROR_INVALID_PARAMETER);
  EXPECT_EQ(LastError(), before);
  // The camera does hold this key, its link to the context, but will not hand it out. That refusal
  // is recorded.
  EXPECT_EQ(vlmCameraGetInfo(camera, static_cast<vlm_uint>(-5), 0, nullptr, &size), VLM_ERROR_INVALID_PARAMETER);
  EXPECT_TRUE(LastErrorIs("Invalid camera info requested"));
  EXPECT_EQ(vlmObjectDelete(camera), VLM_SUCCESS);
}

TEST_F(InfoQueries, Buffer) {
  std::vector<float> values(30);
  for (size_t i = 0; i < values.size(); ++i) {
    values[i] = static_cast<float>(i);
  }
  // Ten elements of three floats: 10 * 3 * 4 = 120 bytes, which matches the 30 values above and
  // the size expected for the data.
  const vlm_buffer_desc desc{10, VLM_BUFFER_ELEMENT_TYPE_FLOAT32, 3};
  vlm_buffer buffer = nullptr;
  ASSERT_EQ(vlmContextCreateBuffer(context, &desc, values.data(), &buffer), VLM_SUCCESS);

  const vlm_buffer_desc read = ReadAs<vlm_buffer_desc>(kBufferInfo, buffer, VLM_BUFFER_DESC);
  EXPECT_EQ(read.nb_element, 10u);
  EXPECT_EQ(read.element_channel_size, 3u);
  const std::vector<unsigned char> data = Read(kBufferInfo, buffer, VLM_BUFFER_DATA);
  ASSERT_EQ(data.size(), 120u);
  EXPECT_EQ(std::memcmp(data.data(), values.data(), 120), 0);

  // The owning-context key: a size, but no answer.
  size_t size = 0;
  EXPECT_EQ(vlmBufferGetInfo(buffer, static_cast<vlm_uint>(-5), 0, nullptr, &size), VLM_SUCCESS);
  EXPECT_EQ(size, sizeof(void*));
  void* owner = nullptr;
  // The size query accepts the key and the read refuses it, so a successful size query does not
  // promise a value. The pointer stays null.
  EXPECT_EQ(vlmBufferGetInfo(buffer, static_cast<vlm_uint>(-5), sizeof(owner), &owner, nullptr),
            VLM_ERROR_INVALID_PARAMETER);
  EXPECT_TRUE(LastErrorIs("Invalid buffer info requested"));
  EXPECT_EQ(owner, nullptr);
  // A key the buffer lacks fails even as a data query.
  EXPECT_EQ(vlmBufferGetInfo(buffer, 0x352, sizeof(owner), &owner, &size), VLM_ERROR_INVALID_PARAMETER);
  EXPECT_EQ(vlmObjectDelete(buffer), VLM_SUCCESS);
}

TEST_F(InfoQueries, Composite) {
  vlm_composite normalize = nullptr, arithmetic = nullptr, constant = nullptr, lerp = nullptr;
  ASSERT_EQ(vlmContextCreateComposite(context, VLM_COMPOSITE_NORMALIZE, &normalize), VLM_SUCCESS);
  ASSERT_EQ(vlmContextCreateComposite(context, VLM_COMPOSITE_ARITHMETIC, &arithmetic), VLM_SUCCESS);
  ASSERT_EQ(vlmContextCreateComposite(context, VLM_COMPOSITE_CONSTANT, &constant), VLM_SUCCESS);
  ASSERT_EQ(vlmContextCreateComposite(context, VLM_COMPOSITE_LERP_VALUE, &lerp), VLM_SUCCESS);

  EXPECT_EQ(ReadAs<vlm_uint>(kCompositeInfo, normalize, VLM_COMPOSITE_TYPE), VLM_COMPOSITE_NORMALIZE);
  ASSERT_EQ(vlmCompositeSetInput1u(normalize, "normalize.aovtype", 5), VLM_SUCCESS);
  EXPECT_EQ(ReadAs<vlm_uint>(kCompositeInfo, normalize, 4), 5u);
  // Key 4 belongs to the normalize composite. Other types do not hold it, so here even the size
  // query fails.
  EXPECT_EQ(vlmCompositeGetInfo(arithmetic, 4, 0, nullptr, nullptr), VLM_ERROR_INVALID_PARAMETER);
  ASSERT_EQ(vlmCompositeSetInputOp(arithmetic, "arithmetic.op", 3), VLM_SUCCESS);
  EXPECT_EQ(ReadAs<vlm_uint>(kCompositeInfo, arithmetic, 11), 3u);

  ASSERT_EQ(vlmCompositeSetInput4f(constant, "constant.input", 1, 0.5f, 0, 1), VLM_SUCCESS);
  const std::vector<unsigned char> color = Read(kCompositeInfo, constant, 5);
  ASSERT_EQ(color.size(), 16u);
  float c[4];
  std::memcpy(c, color.data(), sizeof(c));
  EXPECT_EQ(c[1], 0.5f);
  EXPECT_EQ(c[3], 1.0f);

  // An input that can take another composite answers null until one is set, and afterwards the
  // very handle that was passed in.
  EXPECT_EQ(ReadAs<void*>(kCompositeInfo, lerp, 6), nullptr);
  ASSERT_EQ(vlmCompositeSetInputC(lerp, "lerp.color0", constant), VLM_SUCCESS);
  EXPECT_EQ(ReadAs<void*>(kCompositeInfo, lerp, 6), constant);

  // A held key that is no input: a size, but "wrong parameter".
  size_t size = 0;
  EXPECT_EQ(vlmCompositeGetInfo(lerp, static_cast<vlm_uint>(-5), 0, nullptr, &size), VLM_SUCCESS);
  void* owner = nullptr;
  // The status differs from the buffer's answer to the same key: VLM_ERROR_INTERNAL_ERROR here,
  // VLM_ERROR_INVALID_PARAMETER there.
  EXPECT_EQ(vlmCompositeGetInfo(lerp, static_cast<vlm_uint>(-5), size, &owner, nullptr), VLM_ERROR_INTERNAL_ERROR);
  EXPECT_TRUE(LastErrorIs("wrong parameter"));

  // The constant is deleted while the lerp still has it as an input, and both deletions must
  // succeed.
  for (vlm_composite composite : {normalize, arithmetic, constant, lerp}) {
    EXPECT_EQ(vlmObjectDelete(composite), VLM_SUCCESS);
  }
}

}  // namespace
