// Pooled creation of material nodes, images and buffers, the node algebra's edge cases, the memory
// checks before an image is made, and the release pool.
#include "TranslationTestContext.h"

#include "sceneresources/creationhelpers.h"

#include <cstring>

using namespace glintwork_test;

namespace
{

using CreationHelpersTest = TranslationTest;

// The buffer is stored as whole floats, so the byte count is rounded up: 10 bytes become 3
// elements, or 12 bytes, and the last 2 are zero.
TEST_F(CreationHelpersTest, BufferOfAPartialFloatIsPaddedWithZeros)
{
  ReleasePool pool;
  const unsigned char bytes[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  Result<vlm_buffer> made = CreatePooledBuffer(*context, DataBlock{bytes, 10}, pool);
  ASSERT_TRUE(made) << made.GetError().ToString();
  vlm_buffer_desc desc{};
  ASSERT_EQ(vlmBufferGetInfo(made.GetValue(), VLM_BUFFER_DESC, sizeof(desc), &desc, nullptr), VLM_SUCCESS);
  EXPECT_EQ(desc.nb_element, 3u);
  EXPECT_EQ(desc.element_type, vlm_uint(VLM_BUFFER_ELEMENT_TYPE_FLOAT32));
  unsigned char stored[12] = {};
  ASSERT_EQ(vlmBufferGetInfo(made.GetValue(), VLM_BUFFER_DATA, sizeof(stored), stored, nullptr), VLM_SUCCESS);
  EXPECT_EQ(std::memcmp(stored, bytes, 10), 0);
  EXPECT_EQ(stored[10], 0);
  EXPECT_EQ(stored[11], 0);
  // The pool records each handle it has to release, so the test never deletes the buffer itself.
  EXPECT_EQ(pool.handles.count(made.GetValue()), 1u);

  // Size zero, a negative size and a null pointer with a valid size are all refused with the same
  // message.
  for (const DataBlock& bad : {DataBlock{bytes, 0}, DataBlock{bytes, -4}, DataBlock{nullptr, 8}})
  {
    Result<vlm_buffer> refused = CreatePooledBuffer(*context, bad, pool);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.GetError().GetMessage(), "Glintwork: No valid data buffer given to create the vlm buffer!");
  }
  // A release also empties the handle set, so the pool cannot release a handle twice.
  ASSERT_TRUE(pool.Release(*context));
  EXPECT_TRUE(pool.handles.empty());
}

// Follows the pool's handle count through the node helpers to show which calls make nodes and
// which hand back what they were given.
TEST_F(CreationHelpersTest, NodeAlgebraEdgeCases)
{
  ReleasePool pool;
  vlm_material_system system = context->GetMaterialSystem();
  Result<vlm_material_node> red = CreateConstantColorNode(*context, system, Vec3{{1, 0, 0}}, pool);
  ASSERT_TRUE(red) << red.GetError().ToString();
  EXPECT_EQ(GetMaterialNodeType(red.GetValue()), vlm_uint(VLM_MATERIAL_NODE_CONSTANT_TEXTURE));
  ASSERT_EQ(pool.handles.size(), 1u);

  // A null side: the other side, no node made.
  Result<vlm_material_node> sum = AddShaders(*context, system, pool, red.GetValue(), nullptr);
  ASSERT_TRUE(sum);
  EXPECT_EQ(sum.GetValue(), red.GetValue());
  // Blending two null shaders succeeds with a null node even though a weight is given. Callers
  // have to test the node as well as the result.
  Result<vlm_material_node> none = BlendShaders(*context, system, pool, nullptr, nullptr, red.GetValue());
  ASSERT_TRUE(none);
  EXPECT_EQ(none.GetValue(), nullptr);
  EXPECT_EQ(pool.handles.size(), 1u);

  // A small offset changes nothing; a colour product replaces the node with a pooled arithmetic node.
  vlm_material_node node = red.GetValue();
  // The node is passed by reference and replaced only if the colour matters. An offset of 0.005
  // per channel counts as nothing, so the pointer stays the same.
  AddColor(*context, system, pool, Vec3{{0.005, 0.005, 0.005}}, node);
  EXPECT_EQ(node, red.GetValue());
  MultiplyByColor(*context, system, pool, Vec3{{0.5, 0.5, 0.5}}, node);
  EXPECT_NE(node, red.GetValue());
  EXPECT_EQ(GetMaterialNodeType(node), vlm_uint(VLM_MATERIAL_NODE_ARITHMETIC));
  EXPECT_EQ(pool.handles.count(node), 1u);

  Result<vlm_material_node> transform = CreateLookupTransformNode(*context, system, 0, pool);
  ASSERT_TRUE(transform) << transform.GetError().ToString();
  EXPECT_EQ(GetMaterialNodeType(transform.GetValue()), vlm_uint(VLM_MATERIAL_NODE_TRANSFORM));
  // The red, arithmetic and transform nodes make three; the calls above pooled one more handle on
  // the way, which has to be released as well.
  EXPECT_EQ(pool.handles.size(), 4u);
  ASSERT_TRUE(pool.Release(*context));
  EXPECT_TRUE(pool.handles.empty());
}

// Feeds made-up memory figures to the recorder and checks that each limit refuses the image, and
// that out-of-core mode lifts both.
TEST_F(CreationHelpersTest, ImageBeyondTheDeviceMemoryIsRefusedUnlessOutOfCore)
{
  fake::Recorder* recorder = context->GetRecorder();
  ASSERT_NE(recorder, nullptr);
  ReleasePool pool;
  const Vec3 grey{{0.5, 0.5, 0.5}};
  struct Case
  {
    const char* name;
    std::uint64_t used, total, largest;
    const char* error;  // null: the image is made
  };
  // A 4 x 4 float image is estimated at 256 bytes.
  const Case cases[] = {
    {"largest block too small", 0, 100000, 255, "GPU maximum allocation size reached"},
    {"memory left too small", 99800, 100000, 0, "GPU Memory limit reached"},
    {"fits", 1000, 100000, 256, nullptr},
    {"no figures", 0, 0, 0, nullptr},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    // The slots are read by position: used, total, then largest block.
    recorder->statistics[0] = c.used;
    recorder->statistics[1] = c.total;
    recorder->statistics[2] = c.largest;
    for (bool outOfCore : {false, true})
    {
      context->outOfCore = outOfCore;
      Result<vlm_image> image = CreateConstantColorImage(*context, grey, pool, false);
      if (c.error && !outOfCore)
      {
        ASSERT_FALSE(image);
        // Both refusals share one error kind, so only the message tells which limit was hit.
        EXPECT_EQ(image.GetError().GetKind(), ErrorKind::OUT_OF_MEMORY);
        EXPECT_EQ(image.GetError().GetMessage(), c.error);
      }
      else
      {
        ASSERT_TRUE(image) << image.GetError().ToString();
        EXPECT_EQ(pool.handles.count(image.GetValue()), 1u);
      }
    }
  }
  ASSERT_TRUE(pool.Release(*context));
}

// Modes 2 and 5 count as having a projection node, yet GetProjectionNodeType fails for them, so
// HasProjectionNode does not promise a type. Modes -1, 6 and 9 fit none of the three functions.
TEST_F(CreationHelpersTest, ProjectionModes)
{
  for (Int32 mode = -1; mode <= 9; ++mode)
  {
    const Result<vlm_uint> type = GetProjectionNodeType(mode);
    EXPECT_EQ(bool(type), mode == 0 || mode == 1 || mode == 3 || mode == 7) << mode;
    EXPECT_EQ(HasProjectionNode(mode), mode == 0 || mode == 1 || mode == 2 || mode == 3 || mode == 5 || mode == 7) << mode;
    EXPECT_EQ(IsCameraProjection(mode), mode == 4 || mode == 8) << mode;
  }
  EXPECT_EQ(GetProjectionNodeType(2).GetError().GetMessage(),
            "Glintwork: No valid HX proj node exists for the provided projection mode!");
  EXPECT_EQ(GetProjectionNodeType(7).GetValue(), vlm_uint(VLM_MATERIAL_NODE_PROJ_SHRINK_WRAP));
}

TEST_F(CreationHelpersTest, InverseOfAPlacement)
{
  // The axes are turned by 90 degrees and scaled by 2, 3 and 0.5, with an offset, so a plain
  // transpose would not pass as the inverse.
  Matrix m;
  m.off = Vec3{{10, -20, 5}};
  m.v1 = Vec3{{0, 2, 0}};
  m.v2 = Vec3{{-3, 0, 0}};
  m.v3 = Vec3{{0, 0, 0.5}};
  const Matrix product = m * InverseOrIdentity(m);
  const Matrix identity;
  const Vec3* got[4] = {&product.off, &product.v1, &product.v2, &product.v3};
  const Vec3* want[4] = {&identity.off, &identity.v1, &identity.v2, &identity.v3};
  // Compared with a tolerance, because the inverse and the product may round.
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 3; ++c)
      EXPECT_NEAR((*got[r])[c], (*want[r])[c], 1e-12) << r << " " << c;
  Matrix flat = m;
  // A zero axis makes the matrix singular. The fallback is the exact identity, so plain equality
  // is enough here.
  flat.v3 = Vec3{};
  EXPECT_TRUE(InverseOrIdentity(flat) == Matrix{});
}

}  // namespace
