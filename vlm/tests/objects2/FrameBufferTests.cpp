/*
 * Checks the frame buffer exports: size queries, reads of the descriptor, texels and native
 * handle, clearing and saving. Each test builds a node with MakeFrameBuffer, calls the exports and
 * then asks the recorder, which logs the calls that reach the fake renderer, whether an answer
 * came from the node or from the renderer. Refusals are checked by status and mostly also by the
 * context's last-error text.
 */
#include <cstring>

#include "ObjectsFixture.h"

namespace {

class FrameBuffer : public ObjectsTest {
 protected:
  // Writes the properties straight onto the graph node instead of going through a creation export,
  // so a test can choose any size and type, even 0 x 0.
  HalvexSG::Node* MakeFrameBuffer(vlm_uint width, vlm_uint height, vlm_uint components, vlm_uint type) {
    return Graph().CreateNode(NodeTypes::FrameBuffer, [&](HalvexSG::Node* n) {
      n->SetProperty<vlm::NodeRef>(HxKey::Context, context);
      n->SetProperty<_vlm_image_format>(VLM_FRAMEBUFFER_FORMAT, _vlm_image_format{components, type});
      n->SetProperty<_vlm_framebuffer_desc>(VLM_FRAMEBUFFER_DESC, _vlm_framebuffer_desc{width, height});
    });
  }
};

TEST_F(FrameBuffer, SizesComeFromTheNodeWithoutTheRenderer) {
  HalvexSG::Node* fb = MakeFrameBuffer(640, 480, 4, VLM_COMPONENT_TYPE_FLOAT32);
  size_t size = 0;
  ASSERT_EQ(vlmFrameBufferGetInfo(fb, VLM_FRAMEBUFFER_DATA, 0, nullptr, &size), VLM_SUCCESS);
  // 640 * 480 texels * 4 components * 4 bytes = 4915200.
  EXPECT_EQ(size, 4915200u);
  ASSERT_EQ(vlmFrameBufferGetInfo(fb, VLM_FRAMEBUFFER_DESC, 0, nullptr, &size), VLM_SUCCESS);
  EXPECT_EQ(size, 8u);
  // A count of 0 shows that both size queries were computed from the node's format and descriptor.
  EXPECT_EQ(recorder->Count("FrameBufferGetData"), 0);

  _vlm_framebuffer_desc desc{};
  ASSERT_EQ(vlmFrameBufferGetInfo(fb, VLM_FRAMEBUFFER_DESC, sizeof(desc), &desc, nullptr), VLM_SUCCESS);
  EXPECT_EQ(desc.fb_width, 640u);
  EXPECT_EQ(desc.fb_height, 480u);

  HalvexSG::Node* empty = MakeFrameBuffer(0, 0, 4, VLM_COMPONENT_TYPE_FLOAT16);
  ASSERT_EQ(vlmFrameBufferGetInfo(empty, VLM_FRAMEBUFFER_DATA, 0, nullptr, &size), VLM_SUCCESS);
  EXPECT_EQ(size, 0u);
}

TEST_F(FrameBuffer, TexelsAndHandleComeFromTheRenderer) {
  HalvexSG::Node* fb = MakeFrameBuffer(2, 1, 1, VLM_COMPONENT_TYPE_FLOAT32);
  // 2 x 1 texels of one 4-byte float take exactly these 8 bytes, so the last one must arrive in
  // texels[7].
  recorder->data = {1, 2, 3, 4, 5, 6, 7, 8};
  unsigned char texels[8] = {};
  ASSERT_EQ(vlmFrameBufferGetInfo(fb, VLM_FRAMEBUFFER_DATA, sizeof(texels), texels, nullptr), VLM_SUCCESS);
  EXPECT_EQ(recorder->Count("FrameBufferGetData"), 1);
  EXPECT_EQ(texels[7], 8);

  recorder->objectInfo = 0x1234;
  size_t size = 0;
  ASSERT_EQ(vlmFrameBufferGetInfo(fb, VLM_FRAMEBUFFER_NATIVE_HANDLE, 0, nullptr, &size), VLM_SUCCESS);
  EXPECT_EQ(size, 8u);
  std::uint64_t handle = 0;
  ASSERT_EQ(vlmFrameBufferGetInfo(fb, VLM_FRAMEBUFFER_NATIVE_HANDLE, sizeof(handle), &handle, nullptr), VLM_SUCCESS);
  EXPECT_EQ(handle, 0x1234u);
}

TEST_F(FrameBuffer, RefusedKeysFormatsAndHandles) {
  HalvexSG::Node* bytes = MakeFrameBuffer(4, 4, 4, VLM_COMPONENT_TYPE_UINT8);
  size_t size = 0;
  ASSERT_EQ(vlmFrameBufferGetInfo(bytes, VLM_FRAMEBUFFER_DATA, 0, nullptr, &size), VLM_SUCCESS);
  // 4 * 4 texels * 4 components * 1 byte = 64. The size is answered even though reading this
  // format is refused next.
  EXPECT_EQ(size, 64u);
  unsigned char texels[64];
  EXPECT_EQ(vlmFrameBufferGetInfo(bytes, VLM_FRAMEBUFFER_DATA, sizeof(texels), texels, nullptr),
            VLM_ERROR_UNSUPPORTED_IMAGE_FORMAT);
  EXPECT_TRUE(LastErrorIs("OrvellFrameBuffer: Unsupported framebuffer format"));
  // The format is refused before the renderer is asked for data.
  EXPECT_EQ(recorder->Count("FrameBufferGetData"), 0);

  for (vlm_uint key : {0x1304u, 0x1305u, 0x1306u, 0x1300u}) {
    EXPECT_EQ(vlmFrameBufferGetInfo(bytes, key, 0, nullptr, &size), VLM_ERROR_INVALID_PARAMETER);
    EXPECT_TRUE(LastErrorIs("Invalid framebuffer info requested"));
  }
  // A live node of the wrong type, so the refusals below come from the type check and not from a
  // dead handle.
  HalvexSG::Node* image = MakeNode(NodeTypes::Image);
  EXPECT_EQ(vlmFrameBufferClear(image), VLM_ERROR_INVALID_PARAMETER);
  EXPECT_EQ(vlmFrameBufferSaveToFile(image, "out.png"), VLM_ERROR_INVALID_PARAMETER);
  EXPECT_EQ(vlmFrameBufferGetInfo(image, VLM_FRAMEBUFFER_DESC, 0, nullptr, &size), VLM_ERROR_INVALID_PARAMETER);
  EXPECT_TRUE(LastErrorIs("invalid argument type"));
}

TEST_F(FrameBuffer, ClearAndSaveGoToTheActiveRenderer) {
  HalvexSG::Node* fb = MakeFrameBuffer(4, 4, 4, VLM_COMPONENT_TYPE_FLOAT32);
  ASSERT_EQ(vlmFrameBufferClear(fb), VLM_SUCCESS);
  ASSERT_EQ(vlmFrameBufferSaveToFile(fb, "out.exr"), VLM_SUCCESS);
  ASSERT_NE(recorder->Last("FrameBufferSaveToFile"), nullptr);
  EXPECT_EQ(recorder->Last("FrameBufferSaveToFile")->text, "out.exr");
  EXPECT_EQ(recorder->Count("FrameBufferClear"), 1);

  // The status the renderer fails with must come back from the export unchanged.
  recorder->FailWith("FrameBufferSaveToFile", VLM_ERROR_UNSUPPORTED_IMAGE_FORMAT, "can't export in this format");
  EXPECT_EQ(vlmFrameBufferSaveToFile(fb, "out.xyz"), VLM_ERROR_UNSUPPORTED_IMAGE_FORMAT);

  // This step comes last because it takes the active renderer away from the context for the rest
  // of the test.
  context->GetProperty<vlm::SharedRenderer>(HxKey::ActivePlugin).reset();
  EXPECT_EQ(vlmFrameBufferClear(fb), VLM_ERROR_INVALID_OBJECT);
  EXPECT_TRUE(LastErrorIs("No active compute API set"));
}

}  // namespace
