// The image exports: information queries, texel read-back and the sampling settings.

#include <gtest/gtest.h>
#include <stb_image_write.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "ImageFixture.h"

namespace {

// The tests call the exported functions on the fixture's context, then use the recorder to see
// which calls reached the engine and lastTexels to see which bytes it was given.
class ImageApiTest : public ImageTest {
 protected:
  // Makes an image of four 8-bit components with every byte set to 7. A rowPitch of 0 stands for
  // packed rows. The function returns a value, so it can't use ASSERT; after a failed creation the
  // caller gets null.
  vlm_image MakeImage(vlm_uint width, vlm_uint height, vlm_uint rowPitch = 0) {
    const vlm_image_format format{4, VLM_COMPONENT_TYPE_UINT8};
    const vlm_image_desc desc{width, height, 0, rowPitch, 0};
    const std::size_t pitch = rowPitch != 0 ? rowPitch : width * 4;
    // Sized by the pitch and not by the width, since the library reads rows at that distance: 4 by
    // 2 texels with a pitch of 20 need 40 bytes, not 32.
    std::vector<unsigned char> texels(pitch * height, 7);
    vlm_image image = nullptr;
    EXPECT_EQ(vlmContextCreateImage(context, format, &desc, texels.data(), &image), VLM_SUCCESS);
    return image;
  }
};

TEST_F(ImageApiTest, SizesDefaultsAndSetters) {
  vlm_image image = MakeImage(4, 2);
  struct Case {
    vlm_uint info;
    std::size_t size;
  };
  // The sizes follow from the types: a format is two 4-byte fields, a descriptor five, and the
  // data 4 * 2 texels of 4 bytes, which is 32. The empty name still takes 1 byte for its
  // terminator.
  for (const Case& c : {Case{VLM_IMAGE_FORMAT, 8}, Case{VLM_IMAGE_DESC, 20}, Case{VLM_IMAGE_GAMMA, 4},
                        Case{VLM_IMAGE_DATA_SIZE, 8}, Case{VLM_IMAGE_DATA, 32}, Case{VLM_OBJECT_NAME, 1}}) {
    std::size_t size = 0;
    // A null buffer with size 0 asks for the needed size only.
    EXPECT_EQ(vlmImageGetInfo(image, c.info, 0, nullptr, &size), VLM_SUCCESS) << c.info;
    EXPECT_EQ(size, c.size) << c.info;
  }
  // The size of the texel data is worked out without asking the renderer for the texels.
  EXPECT_EQ(recorder->Count("ImageGetData"), 0);

  vlm_uint wrap = 0, filter = 0;
  float gamma = 0;
  // Starts at 5 because the expected default is 0: a query that wrote nothing would otherwise
  // pass. The x characters in name serve the same end.
  vlm_int mipmap = 5;
  char name[4] = {'x', 'x', 'x', 'x'};
  ASSERT_EQ(vlmImageGetInfo(image, VLM_IMAGE_WRAP, 4, &wrap, nullptr), VLM_SUCCESS);
  ASSERT_EQ(vlmImageGetInfo(image, VLM_IMAGE_FILTER, 4, &filter, nullptr), VLM_SUCCESS);
  ASSERT_EQ(vlmImageGetInfo(image, VLM_IMAGE_GAMMA, 4, &gamma, nullptr), VLM_SUCCESS);
  ASSERT_EQ(vlmImageGetInfo(image, VLM_IMAGE_MIPMAP_ENABLED, 4, &mipmap, nullptr), VLM_SUCCESS);
  ASSERT_EQ(vlmImageGetInfo(image, VLM_OBJECT_NAME, sizeof name, name, nullptr), VLM_SUCCESS);
  EXPECT_EQ(wrap, 1u);
  EXPECT_EQ(filter, 2u);
  EXPECT_EQ(gamma, -1.0f);
  EXPECT_EQ(mipmap, 0);
  EXPECT_EQ(name[0], '\0');

  // The values set from here on all differ from the defaults just read, so a setter without effect
  // would show.
  ASSERT_EQ(vlmImageSetWrap(image, 4), VLM_SUCCESS);
  ASSERT_EQ(vlmImageSetFilter(image, VLM_IMAGE_FILTER_TYPE_NEAREST), VLM_SUCCESS);
  ASSERT_EQ(vlmImageSetGamma(image, 2.2f), VLM_SUCCESS);
  ASSERT_EQ(vlmImageSetMipmapEnabled(image, 1), VLM_SUCCESS);
  ASSERT_EQ(vlmImageGetInfo(image, VLM_IMAGE_WRAP, 4, &wrap, nullptr), VLM_SUCCESS);
  ASSERT_EQ(vlmImageGetInfo(image, VLM_IMAGE_FILTER, 4, &filter, nullptr), VLM_SUCCESS);
  ASSERT_EQ(vlmImageGetInfo(image, VLM_IMAGE_GAMMA, 4, &gamma, nullptr), VLM_SUCCESS);
  ASSERT_EQ(vlmImageGetInfo(image, VLM_IMAGE_MIPMAP_ENABLED, 4, &mipmap, nullptr), VLM_SUCCESS);
  EXPECT_EQ(wrap, 4u);
  EXPECT_EQ(filter, 1u);
  EXPECT_EQ(gamma, 2.2f);
  EXPECT_EQ(mipmap, 1);
}

TEST_F(ImageApiTest, RefusalsWriteNothing) {
  vlm_image image = MakeImage(4, 2);
  // One byte short of the 8 a format needs. The fill pattern and the 99 below reveal any write
  // made before the refusal.
  unsigned char format[7];
  std::memset(format, 0xAB, sizeof format);
  std::size_t size = 99;
  EXPECT_EQ(vlmImageGetInfo(image, VLM_IMAGE_FORMAT, sizeof format, format, &size), VLM_ERROR_INVALID_PARAMETER);
  EXPECT_EQ(size, 99u);
  EXPECT_EQ(format[0], 0xAB);
  // An unknown key is refused even though the 4 bytes offered lie within the buffer, and size
  // again keeps its 99.
  EXPECT_EQ(vlmImageGetInfo(image, 0x309, 4, format, &size), VLM_ERROR_INVALID_PARAMETER);
  EXPECT_EQ(size, 99u);
  // An internal key the image holds is answered by size only.
  std::uint64_t internal[4];
  // 32 bytes are plenty for a handle, so the refusal is due to the key and not to the space.
  EXPECT_EQ(vlmImageGetInfo(image, HxKey::Context, sizeof internal, internal, nullptr), VLM_ERROR_INVALID_PARAMETER);
  // rfind with position 0 can match only at the start, so this tests for a prefix and ignores
  // whatever follows in the message.
  EXPECT_EQ(LastError().rfind("Invalid image info requested", 0), 0u);

  vlm_framebuffer_format fbFormat{4, VLM_COMPONENT_TYPE_FLOAT32};
  vlm_framebuffer_desc fbDesc{2, 2};
  vlm_framebuffer frameBuffer = nullptr;
  ASSERT_EQ(vlmContextCreateFrameBuffer(context, fbFormat, &fbDesc, &frameBuffer), VLM_SUCCESS);
  // Framebuffer and image handles are interchangeable for the compiler, so the kind of object has
  // to be checked at run time.
  EXPECT_EQ(vlmImageSetWrap(frameBuffer, 1), VLM_ERROR_INVALID_PARAMETER);
  EXPECT_EQ(LastError().rfind("invalid argument type", 0), 0u);
  EXPECT_EQ(vlmImageGetInfo(frameBuffer, VLM_IMAGE_FORMAT, 8, format, nullptr), VLM_ERROR_INVALID_PARAMETER);
  EXPECT_EQ(vlmImageSetGamma(nullptr, 1.0f), VLM_ERROR_INVALID_PARAMETER);
  EXPECT_EQ(vlmObjectDelete(frameBuffer), VLM_SUCCESS);
}

TEST_F(ImageApiTest, TexelsComeBackFromTheRendererIntoAPackedBuffer) {
  // Rows of 4 texels given with a pitch of 20 bytes: stored packed (16 bytes a row).
  vlm_image image = MakeImage(4, 2, 20);
  ASSERT_NE(image, nullptr);
  const vlm_image_desc desc = Desc(image);
  EXPECT_EQ(desc.image_row_pitch, 16u);
  std::uint64_t bytes = 0;
  ASSERT_EQ(vlmImageGetInfo(image, VLM_IMAGE_DATA_SIZE, 8, &bytes, nullptr), VLM_SUCCESS);
  EXPECT_EQ(bytes, 32u);

  // The image was made from bytes of 7. Reading back 3 proves that the texels come from the
  // renderer and not from a copy kept in the node.
  recorder->data.assign(32, 3);
  std::vector<unsigned char> texels(32, 0);
  ASSERT_EQ(vlmImageGetInfo(image, VLM_IMAGE_DATA, texels.size(), texels.data(), nullptr), VLM_SUCCESS);
  EXPECT_EQ(recorder->Count("ImageGetData"), 1);
  EXPECT_EQ(texels, std::vector<unsigned char>(32, 3));

  // A stored pitch wider than a packed row would make the renderer write past the buffer.
  static_cast<HalvexSG::Node*>(image)->SetProperty<_vlm_image_desc>(VLM_IMAGE_DESC, vlm_image_desc{4, 2, 0, 64, 0});
  // Two rows of 64 bytes would need far more than the 32 bytes on offer.
  EXPECT_EQ(vlmImageGetInfo(image, VLM_IMAGE_DATA, texels.size(), texels.data(), nullptr), VLM_ERROR_INVALID_PARAMETER);
  // Still 1: the refusal comes before the renderer is called.
  EXPECT_EQ(recorder->Count("ImageGetData"), 1);
}

// Texels given with padded rows and slices reach the engine packed, each texel in its place (every
// byte of the caller's buffer differs, so a copy that ignored a pitch would show).
TEST_F(ImageApiTest, PitchedTexelsArePackedInPlace) {
  struct Case {
    vlm_uint depth, rowPitch, slicePitch;
  };
  // A packed row is 8 bytes. The cases cover padded rows in a flat image, padded rows in two
  // slices, slices of 28 bytes with 4 more after two rows of 12, and packed rows in slices of 20
  // with 4 bytes to spare.
  for (const Case& c : {Case{0, 12, 0}, Case{2, 12, 0}, Case{2, 12, 28}, Case{2, 0, 20}}) {
    const vlm_uint width = 2, height = 2, packedRow = width * 4;
    const vlm_uint depth = c.depth != 0 ? c.depth : 1;
    const vlm_uint rowPitch = c.rowPitch != 0 ? c.rowPitch : packedRow;
    const vlm_uint slicePitch = c.slicePitch != 0 ? c.slicePitch : rowPitch * height;
    std::vector<unsigned char> given(slicePitch * depth);
    for (std::size_t i = 0; i < given.size(); ++i) {
      // The largest case has 28 * 2 = 56 bytes, so the values run from 1 to 56 without wrapping
      // and no two are equal.
      given[i] = static_cast<unsigned char>(i + 1);
    }
    std::vector<unsigned char> packed;
    for (vlm_uint s = 0; s < depth; ++s) {
      for (vlm_uint r = 0; r < height; ++r) {
        // With pitches of 12 and 28, row 1 of slice 1 starts at 28 + 12 = 40, so it holds the
        // values 41 to 48.
        const auto row = given.begin() + s * slicePitch + r * rowPitch;
        packed.insert(packed.end(), row, row + packedRow);
      }
    }
    const vlm_image_format format{4, VLM_COMPONENT_TYPE_UINT8};
    // Passes the pitches and depth as the case gives them, zeros included, so the library has to
    // derive the same strides as the loop above.
    const vlm_image_desc desc{width, height, c.depth, c.rowPitch, c.slicePitch};
    vlm_image image = nullptr;
    // Cleared so that the texels of the case before can't satisfy the comparison.
    lastTexels.clear();
    ASSERT_EQ(vlmContextCreateImage(context, format, &desc, given.data(), &image), VLM_SUCCESS);
    EXPECT_EQ(lastTexels, packed) << c.depth << " " << c.rowPitch << " " << c.slicePitch;
    std::uint64_t bytes = 0;
    ASSERT_EQ(vlmImageGetInfo(image, VLM_IMAGE_DATA_SIZE, 8, &bytes, nullptr), VLM_SUCCESS);
    EXPECT_EQ(bytes, packed.size());
    EXPECT_EQ(Desc(image).image_row_pitch, c.rowPitch != 0 ? packedRow : 0u);  // 0 stays: packed
  }
}

TEST_F(ImageApiTest, TexelReadBackNeedsARenderer) {
  vlm_image image = MakeImage(1, 1);
  // The renderer is removed only after the image has been made. Only the read-back is then left
  // without one.
  context->SetProperty<vlm::SharedRenderer>(HxKey::ActivePlugin, vlm::SharedRenderer());
  unsigned char texel[4];
  EXPECT_EQ(vlmImageGetInfo(image, VLM_IMAGE_DATA, sizeof texel, texel, nullptr), VLM_ERROR_INVALID_PARAMETER);
  EXPECT_EQ(LastError().rfind("no renderer", 0), 0u);
}

TEST_F(ImageApiTest, AnImageFromAFileIsNamedAfterItsPath) {
  const unsigned char rgba[4] = {1, 2, 3, 4};
  const std::string path = Path("named.png");
  ASSERT_NE(stbi_write_png(path.c_str(), 1, 1, 4, rgba, 4), 0);
  vlm_image image = nullptr;
  ASSERT_EQ(vlmContextCreateImageFromFile(context, path.c_str(), &image), VLM_SUCCESS);
  std::size_t size = 0;
  // The size includes the terminating zero, which the std::string built from name.data() below
  // relies on.
  ASSERT_EQ(vlmImageGetInfo(image, VLM_OBJECT_NAME, 0, nullptr, &size), VLM_SUCCESS);
  std::vector<char> name(size);
  ASSERT_EQ(vlmImageGetInfo(image, VLM_OBJECT_NAME, name.size(), name.data(), nullptr), VLM_SUCCESS);
  EXPECT_EQ(std::string(name.data()), path);
  std::uint64_t bytes = 0;
  ASSERT_EQ(vlmImageGetInfo(image, VLM_IMAGE_DATA_SIZE, 8, &bytes, nullptr), VLM_SUCCESS);
  EXPECT_EQ(bytes, 4u);
  EXPECT_EQ(lastTexels, (std::vector<unsigned char>{1, 2, 3, 4}));
  // The node keeps no texels once the engine has them.
  EXPECT_FALSE(static_cast<HalvexSG::Node*>(image)->GetProperty<vlm::SharedBytes>(VLM_IMAGE_DATA));
}

}  // namespace
