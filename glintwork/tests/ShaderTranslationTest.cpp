// Host shaders as material nodes: the dispatcher's node shapes (UV binding, scale multiply, magenta
// for failures, images for unknown types), the colour-with-texture mixes, bakes and bake sizes,
// the byte layouts of the gradient, Fresnel and noise buffers, and the subsurface translation.
#include "TranslationTestContext.h"

#include "sceneresources/shaderbuffers.h"
#include "sceneresources/shaderimages.h"
#include "sceneresources/shadertranslation.h"
#include "sceneresources/subsurface.h"
#include "settingskeys.h"
#include "utility.h"

#include <hostsim/docbuilder.h>
#include <hostsim/jobs.h>
#include <hostsim/renderframework.h>
#include <hostsim/testing.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include <stb_image_write.h>
#include <unistd.h>

using namespace glintwork_test;

namespace
{

// Translates host shaders into material nodes against a live device context and reads the
// resulting node inputs back. SetUp builds the UV lookup node that stands for the projection and
// puts it into data; a test then calls Translate or a single converter and follows the returned
// node through Unwrap and the input readers. All calls of one test share the same data, settings
// and pool, so UV consumers and image keys recorded by one translation are still there for the
// next. The pool has to be released while the context still exists, which fixes the order in
// TearDown.
class ShaderTranslationTest : public TranslationTest
{
protected:
  void SetUp() override
  {
    // The base set-up comes first because context is used from the next line on.
    TranslationTest::SetUp();
    system = context->GetMaterialSystem();
    Result<vlm_material_node> uv = CreatePooledMaterialNode(*context, system, VLM_MATERIAL_NODE_INPUT_LOOKUP, pool);
    ASSERT_TRUE(uv);
    // BoundToProjection later compares a node's UV input with this very handle, so it has to be in
    // place before a test translates anything.
    data._uvNode = uv.GetValue();
    // A raw pointer into doc. Both are members and doc is declared before settings, so the
    // document is destroyed after the settings that point to it.
    settings.document = doc.GetDocument().get();
  }
  void TearDown() override
  {
    // Releasing needs the context, so it precedes the base TearDown. EXPECT instead of ASSERT lets
    // the rest of the teardown run even when a release fails.
    EXPECT_TRUE(pool.Release(*context));
    // The flag is global and one test turns it on. Resetting it here, where control arrives even
    // after a fatal assertion, keeps later tests of the same process on the default bake path.
    g_vlmUseNewBaker = false;
    TranslationTest::TearDown();
  }

  // Runs the dispatcher with the fixture's shared state. A failing translator is expected to come
  // back as a substitute node rather than as an error, so callers check both r.error and the
  // node's type.
  ShaderNodeResult Translate(BaseShader* shader, Float64 scale = 1.0)
  {
    return CreateVlmNodeFromShader(*context, data, system, settings, shader, scale, false, false, pool);
  }
  // The node under a scale multiply: checks the multiply and answers its first operand.
  vlm_material_node Unwrap(vlm_material_node node, float scale)
  {
    EXPECT_EQ(NodeType(node), vlm_uint(VLM_MATERIAL_NODE_ARITHMETIC));
    EXPECT_EQ(InputUnsigned(node, VLM_MATERIAL_INPUT_OP), vlm_uint(VLM_ARITHMETIC_MUL));
    // The fourth factor stays 1 so that scaling never touches that component: a scale of 0.5 gives
    // (0.5, 0.5, 0.5, 1). The multiply is expected even at scale 1, where the factor is (1, 1, 1,
    // 1).
    const std::array<float, 4> factor{scale, scale, scale, 1.0f};
    EXPECT_EQ(InputFloats(node, VLM_MATERIAL_INPUT_COLOR1), factor);
    return static_cast<vlm_material_node>(InputObject(node, VLM_MATERIAL_INPUT_COLOR0));
  }
  bool BoundToProjection(vlm_material_node node)
  {
    // Binding has two sides that must agree: the node's UV input refers to the projection node,
    // and the node is listed among the consumers in data. Checking one alone would miss a node
    // that is wired but not recorded.
    return InputObject(node, VLM_MATERIAL_INPUT_UV) == data._uvNode && data._uvConsumers.count(node) == 1;
  }
  // The shader translated at the scale: a node of the type under the scale multiply, bound to the
  // projection; null when it is not.
  vlm_material_node TranslateBound(BaseShader* shader, float scale, vlm_uint type)
  {
    ShaderNodeResult r = Translate(shader, scale);
    EXPECT_FALSE(r.error);
    vlm_material_node inner = Unwrap(r.node, scale);
    EXPECT_EQ(NodeType(inner), type);
    EXPECT_TRUE(BoundToProjection(inner));
    // The EXPECT above only reports a wrong type and carries on. Answering null lets the caller
    // stop with ASSERT_NE before it reads inputs that belong to another node type.
    return NodeType(inner) == type ? inner : nullptr;
  }
  // The bytes of the buffer on the node's "data" input.
  static std::vector<std::uint8_t> DataBytes(vlm_material_node node)
  {
    auto buffer = static_cast<vlm_buffer>(InputObject(node, VLM_MATERIAL_INPUT_DATA));
    vlm_buffer_desc desc{};
    // A missing buffer or a failed query gives an empty vector. At does no bounds check, so
    // callers compare the size before they read fields.
    if (!buffer || vlmBufferGetInfo(buffer, VLM_BUFFER_DESC, sizeof desc, &desc, nullptr) != VLM_SUCCESS)
      return {};
    // The element count is taken in 4-byte words: a 76-byte header with three 36-byte knots is 184
    // bytes, which is 46 elements.
    std::vector<std::uint8_t> b(desc.nb_element * 4u);
    EXPECT_EQ(vlmBufferGetInfo(buffer, VLM_BUFFER_DATA, b.size(), b.data(), nullptr), VLM_SUCCESS);
    return b;
  }

  hostsim::DocBuilder doc;
  vlm_material_system system = nullptr;
  // Collects what a translation creates: handles to be released, and the keys of images that the
  // context's cache owns. Translations of one test add to the same pool.
  ReleasePool pool;
  PerMaterialData data;
  ConversionSettings settings;
};

using Floats = std::array<float, 4>;

// The value of a constant-texture node.
Floats ConstantValue(vlm_material_node node)
{
  EXPECT_EQ(NodeType(node), vlm_uint(VLM_MATERIAL_NODE_CONSTANT_TEXTURE));
  // The property type is called float3 but also has a w. All four components are returned, so a
  // comparison with (1, 0, 1, 1) covers the fourth as well.
  const auto& v = static_cast<HalvexSG::Node*>(node)->GetProperty<VelkorLumetra::float3>(VLM_MATERIAL_INPUT_VALUE);
  return {v.x, v.y, v.z, v.w};
}

// The stand-in's sampled checker: two colours in squares of 1 / n.
std::shared_ptr<BaseShader> HostChecker(Float64 squares, const Vec3& a, const Vec3& b)
{
  // SHADER_CHECKER is a different type from SHADER_TYPE_CHECKERBOARD: the latter becomes a checker
  // node, while this one has no node of its own and is sampled. With squares = 2 a colour covers
  // half a unit in each direction, with 1 the whole unit square has colour a.
  auto shader = BaseShader::Alloc(SHADER_CHECKER);
  shader->SetParameterVector(1000, a);
  shader->SetParameterVector(1001, b);
  shader->SetParameter(1002, Data(squares));
  return shader;
}

// The two entry points treat null differently. The dispatcher answers a visible magenta constant
// without an error, whereas connecting a null shader to an input is refused.
TEST_F(ShaderTranslationTest, NullShaderGivesMagentaAndConnectingOneIsAnError)
{
  ShaderNodeResult r = Translate(nullptr);
  EXPECT_FALSE(r.error);
  ASSERT_NE(r.node, nullptr);
  EXPECT_EQ(NodeType(r.node), vlm_uint(VLM_MATERIAL_NODE_CONSTANT_TEXTURE));
  EXPECT_EQ(ConstantValue(r.node), (Floats{1, 0, 1, 1}));

  // The target is passed by address and could be replaced. Presetting it to a known node makes the
  // last check prove that the refused call left it alone.
  vlm_material_node target = r.node;
  Result<void> c = ConnectShaderToInput(*context, data, system, settings, nullptr, 1.0, "color", &target, pool);
  ASSERT_FALSE(c);
  EXPECT_EQ(c.GetError().ToString(), "Illegal argument: Condition baseShader != nullptr not fulfilled. ");
  EXPECT_EQ(target, r.node);
}

TEST_F(ShaderTranslationTest, CheckerboardScalesItsSquaresByAQuarterAndIsBoundAndMultiplied)
{
  auto checker = BaseShader::Alloc(SHADER_TYPE_CHECKERBOARD);
  ShaderNodeResult r = Translate(checker.get(), 0.5);
  ASSERT_FALSE(r.error);
  vlm_material_node inner = Unwrap(r.node, 0.5f);
  EXPECT_EQ(NodeType(inner), vlm_uint(VLM_MATERIAL_NODE_CHECKER_TEXTURE));
  // The square counts are multiplied by 0.25, so the untouched default gives 2.5, which
  // corresponds to a count of 10. The last two components are a fixed 1.
  EXPECT_EQ(InputFloats(inner, VLM_MATERIAL_INPUT_UV_SCALE), (Floats{2.5f, 2.5f, 1, 1}));
  EXPECT_EQ(InputFloats(inner, VLM_MATERIAL_INPUT_COLOR0), (Floats{1, 1, 1, 1}));
  EXPECT_EQ(InputFloats(inner, VLM_MATERIAL_INPUT_COLOR1), (Floats{0, 0, 0, 1}));
  EXPECT_TRUE(BoundToProjection(inner));

  // Colours go through the colour rule: sRGB to linear in a linear workflow of profile mode 0.
  checker->SetParameterVector(1000, Vec3{{0.5, 0.5, 0.5}});
  // Only the first direction is changed: 4 x 0.25 = 1.0, while the second keeps 2.5. That
  // separates the two parameters from each other.
  checker->SetParameter(1002, Data(4.0));
  settings.linearWorkflow = true;
  r = Translate(checker.get());
  inner = Unwrap(r.node, 1.0f);
  // About 0.214. It is narrowed to float before the comparison because the node stores floats and
  // the arrays are compared exactly.
  const float linear = static_cast<float>(SrgbToLinear(0.5));
  EXPECT_EQ(InputFloats(inner, VLM_MATERIAL_INPUT_COLOR0), (Floats{linear, linear, linear, 1}));
  EXPECT_EQ(InputFloats(inner, VLM_MATERIAL_INPUT_UV_SCALE), (Floats{1.0f, 2.5f, 1, 1}));
}

TEST_F(ShaderTranslationTest, FailingTranslatorGivesMagenta)
{
  // The checkerboard's setters are refused: its error becomes the magenta node, unbound, unscaled.
  auto checker = BaseShader::Alloc(SHADER_TYPE_CHECKERBOARD);
  // The refusal matches one exact value of the counter, two above where it stands now. Since it
  // tests for equality and not for "at least", edits after that one are accepted again, and the
  // magenta node can still be given its value.
  const int refused = context->lockedEdits + 2;
  context->refuseEdits = [this, refused] { return context->lockedEdits == refused; };
  ShaderNodeResult r = Translate(checker.get(), 0.5);
  // Lifted directly after the call, so that neither the checks nor the teardown run with refused
  // edits.
  context->refuseEdits = nullptr;
  EXPECT_FALSE(r.error);
  EXPECT_EQ(ConstantValue(r.node), (Floats{1, 0, 1, 1}));
  EXPECT_TRUE(data._uvConsumers.empty());
}

TEST_F(ShaderTranslationTest, ColourShaderFoldsTheScaleAndIsNeitherWrappedNorBound)
{
  auto color = BaseShader::Alloc(SHADER_TYPE_COLOR);
  color->SetParameterVector(1000, Vec3{{0.2, 0.4, 0.6}});
  color->SetParameter(1001, Data(0.5));
  // The colour is multiplied by the shader's brightness and by the scale inside the constant
  // itself: 0.2 x 0.5 x 2.0 = 0.2. Losing the scale would give 0.1, losing the brightness 0.4. The
  // factors are doubles, hence the float comparison with tolerance below.
  ShaderNodeResult r = Translate(color.get(), 2.0);
  ASSERT_FALSE(r.error);
  EXPECT_EQ(NodeType(r.node), vlm_uint(VLM_MATERIAL_NODE_CONSTANT_TEXTURE));
  const Floats value = ConstantValue(r.node);
  EXPECT_FLOAT_EQ(value[0], 0.2f);
  EXPECT_FLOAT_EQ(value[1], 0.4f);
  EXPECT_FLOAT_EQ(value[2], 0.6f);
  EXPECT_TRUE(data._uvConsumers.empty());
}

TEST_F(ShaderTranslationTest, FresnelIsMultipliedButNotBound)
{
  auto fresnel = BaseShader::Alloc(SHADER_TYPE_FRESNEL);
  fresnel->SetParameter(1010, Data(true));
  fresnel->SetParameter(1012, Data(true));
  fresnel->SetParameter(1002, Data(Int32(2003)));
  ShaderNodeResult r = Translate(fresnel.get(), 0.25);
  ASSERT_FALSE(r.error);
  vlm_material_node inner = Unwrap(r.node, 0.25f);
  EXPECT_EQ(NodeType(inner), vlm_uint(VLM_MATERIAL_NODE_BREVIX_FRESNEL));
  EXPECT_EQ(InputObject(inner, VLM_MATERIAL_INPUT_UV), nullptr);
  EXPECT_TRUE(data._uvConsumers.empty());
  // Physical: a dielectric Fresnel of the constant index, no gradient buffer; render type and flags.
  EXPECT_EQ(InputObject(inner, VLM_MATERIAL_INPUT_DATA), nullptr);
  // This input does not carry a colour here. Its first component is the render type 2003 set above
  // and its second the flag word, 3 with both switches on.
  EXPECT_EQ(InputFloats(inner, VLM_MATERIAL_INPUT_COLOR0), (Floats{2003, 3, 0, 1}));
  auto* dielectric = static_cast<vlm_material_node>(InputObject(inner, VLM_MATERIAL_INPUT_COLOR));
  EXPECT_EQ(NodeType(dielectric), vlm_uint(VLM_MATERIAL_NODE_FRESNEL));
  // The test sets no index, so 1.666 is the default. It is repeated in the first three components.
  EXPECT_EQ(InputFloats(dielectric, VLM_MATERIAL_INPUT_IOR), (Floats{1.666f, 1.666f, 1.666f, 1}));

  // Not physical and no gradient: no node from the translator.
  fresnel->SetParameter(1010, Data(false));
  // The translator is called directly because the dispatcher would hide this result: for a null
  // node without an error it goes on to bake the shader.
  ShaderNodeResult none = ConvertFresnelShader(*context, data, system, settings, fresnel.get(), pool);
  EXPECT_FALSE(none.error);
  EXPECT_EQ(none.node, nullptr);
}

TEST_F(ShaderTranslationTest, ColourWithTextureFollowsTheMixModeAndStrength)
{
  auto checker = BaseShader::Alloc(SHADER_TYPE_CHECKERBOARD);
  const Vec3 c{{0.8, 0.4, 0.2}};
  // One row of expectations. Fields that the outcome does not involve are not read: colorFactor is
  // ignored when the texture stands alone, textureScale and op when the colour does.
  struct Case
  {
    Int32 mode;
    Float64 strength;
    bool shader;
    int expect;          // 0 the colour alone, 1 the texture alone, 2 both mixed
    Float64 colorFactor;  // of the colour node
    float textureScale;
    vlm_uint op;
  };
  // Mode 0 interpolates: at strength 0.25 it is 0.25 x texture + 0.75 x colour. Mode 2 is texture
  // - strength x colour, so strength 0 leaves the texture alone. Modes 1 and 3 scale the texture
  // by the strength, then add or multiply the full colour. Without a shader the colour keeps
  // factor 1.0 even at strength 0.5, so a missing texture does not darken the channel.
  const Case cases[] = {
    {0, 1.0, true, 1, 0, 1.0f, 0},
    {2, 0.0, true, 1, 0, 1.0f, 0},
    {0, 0.5, false, 0, 1.0, 0, 0},
    {0, 0.0, true, 0, 1.0, 0, 0},
    {0, 0.25, true, 2, 0.75, 0.25f, VLM_ARITHMETIC_ADD},
    {2, 0.5, true, 2, 0.5, 1.0f, VLM_ARITHMETIC_SUB},
    {3, 0.5, true, 2, 1.0, 0.5f, VLM_ARITHMETIC_MUL},
    {1, 0.5, true, 2, 1.0, 0.5f, VLM_ARITHMETIC_ADD},
  };
  for (const Case& k : cases)
  {
    SCOPED_TRACE(::testing::Message() << "mode " << k.mode << " strength " << k.strength << " shader " << k.shader);
    ChannelParameters channel;
    channel.mixMode = k.mode;
    channel.mixStrength = k.strength;
    // A plain pointer; checker is held outside the loop and outlives every channel built from it.
    channel.shader = k.shader ? checker.get() : nullptr;
    channel.color = c;
    ShaderNodeResult r = CreateColorWithTextureNode(*context, data, system, settings, channel, pool);
    ASSERT_FALSE(r.error);
    // The factor is folded into the constant, not expressed by a further node. For mode 0 at
    // strength 0.25 the red component is 0.8 x 0.75 = 0.6.
    const auto colorOf = [&](vlm_material_node n) {
      EXPECT_EQ(NodeType(n), vlm_uint(VLM_MATERIAL_NODE_CONSTANT_TEXTURE));
      const Floats v = ConstantValue(n);
      EXPECT_FLOAT_EQ(v[0], static_cast<float>(0.8 * k.colorFactor));
      EXPECT_FLOAT_EQ(v[2], static_cast<float>(0.2 * k.colorFactor));
    };
    // The strength reaches the texture as the dispatcher's scale, so it shows up in the multiply
    // around the checker node. A texture that stands alone still has that multiply, with factor 1.
    const auto textureOf = [&](vlm_material_node n) {
      EXPECT_EQ(NodeType(Unwrap(n, k.textureScale)), vlm_uint(VLM_MATERIAL_NODE_CHECKER_TEXTURE));
    };
    if (k.expect == 0)
      colorOf(r.node);
    else if (k.expect == 1)
      textureOf(r.node);
    else
    {
      EXPECT_EQ(NodeType(r.node), vlm_uint(VLM_MATERIAL_NODE_ARITHMETIC));
      EXPECT_EQ(InputUnsigned(r.node, VLM_MATERIAL_INPUT_OP), k.op);
      // The operand order matters for the subtraction in mode 2: the texture is the first operand
      // and the colour is taken away from it.
      colorOf(static_cast<vlm_material_node>(InputObject(r.node, VLM_MATERIAL_INPUT_COLOR1)));
      textureOf(static_cast<vlm_material_node>(InputObject(r.node, VLM_MATERIAL_INPUT_COLOR0)));
    }
  }
}

TEST_F(ShaderTranslationTest, CloneAndObjectColourAreLookups)
{
  auto clone = BaseShader::Alloc(SHADER_TYPE_CLONE_COLOR);
  // The scale of 3 leaves no trace: the answer is the lookup node itself with no multiply around
  // it. Lookups are also left out of the UV consumers, which the last check of this test confirms
  // for all the translations together.
  ShaderNodeResult r = Translate(clone.get(), 3.0);
  EXPECT_EQ(NodeType(r.node), vlm_uint(VLM_MATERIAL_NODE_INPUT_LOOKUP));
  EXPECT_EQ(InputUnsigned(r.node, VLM_MATERIAL_INPUT_VALUE), 19u);

  clone->SetParameter(1000, Data(Int32(8)));
  r = Translate(clone.get());
  // For this mode the lookup is no longer the result but the first operand of an arithmetic node,
  // so the value has to be read one level down.
  EXPECT_EQ(InputUnsigned(r.node, VLM_MATERIAL_INPUT_OP), 7u);
  EXPECT_EQ(InputUnsigned(static_cast<vlm_material_node>(InputObject(r.node, VLM_MATERIAL_INPUT_COLOR0)),
                          VLM_MATERIAL_INPUT_VALUE),
            20u);

  // Inverted: 1 - ratio, its fourth component then set from (1, 1, 1, 1).
  clone->SetParameter(1001, Data(true));
  r = Translate(clone.get());
  EXPECT_EQ(InputUnsigned(r.node, VLM_MATERIAL_INPUT_OP), 58u);
  EXPECT_EQ(InputFloats(r.node, VLM_MATERIAL_INPUT_COLOR1), (Floats{1, 1, 1, 1}));
  auto* minus = static_cast<vlm_material_node>(InputObject(r.node, VLM_MATERIAL_INPUT_COLOR0));
  EXPECT_EQ(InputUnsigned(minus, VLM_MATERIAL_INPUT_OP), vlm_uint(VLM_ARITHMETIC_SUB));
  // The 0 in the fourth component means that the subtraction yields no usable alpha. For a ratio
  // of 0.3 the first three components become 0.7, and the outer node then puts the 1 back.
  EXPECT_EQ(InputFloats(minus, VLM_MATERIAL_INPUT_COLOR0), (Floats{1, 1, 1, 0}));

  auto object = BaseShader::Alloc(SHADER_TYPE_OBJECT_COLOR);
  r = Translate(object.get());
  EXPECT_EQ(NodeType(r.node), vlm_uint(VLM_MATERIAL_NODE_INPUT_LOOKUP));
  EXPECT_EQ(InputUnsigned(r.node, VLM_MATERIAL_INPUT_VALUE), 14u);
  EXPECT_TRUE(data._uvConsumers.empty());
}

TEST_F(ShaderTranslationTest, UnknownShaderIsBakedIntoAnImageTextureBoundAndMultiplied)
{
  // Red and blue squares of half a unit, baked at the shader's own 4 x 2 (no renderer settings).
  auto checker = HostChecker(2.0, Vec3{{1, 0, 0}}, Vec3{{0, 0, 1}});
  // 9101001 and 9101002 are the shader's own bake width and height. The sides differ, so
  // exchanging them would show in the image description.
  checker->SetParameter(9101001, Data(Int32(4)));
  checker->SetParameter(9101002, Data(Int32(2)));
  vlm_material_node texture = TranslateBound(checker.get(), 0.5f, VLM_MATERIAL_NODE_IMAGE_TEXTURE);
  ASSERT_NE(texture, nullptr);
  auto image = static_cast<vlm_image>(InputObject(texture, VLM_MATERIAL_INPUT_DATA));
  ASSERT_NE(image, nullptr);
  // The cache owns the image; the material holds its key.
  EXPECT_EQ(pool.handles.count(image), 0u);
  EXPECT_EQ(pool.imageKeys.size(), 1u);
  // One translation holds exactly one reference. The key in the pool is what allows the material
  // to give that reference back later.
  EXPECT_EQ(context->GetImageCache()->GetRefCount(*pool.imageKeys.begin()), 1);

  vlm_image_format format{};
  vlm_image_desc desc{};
  ASSERT_EQ(vlmImageGetInfo(image, VLM_IMAGE_FORMAT, sizeof format, &format, nullptr), VLM_SUCCESS);
  ASSERT_EQ(vlmImageGetInfo(image, VLM_IMAGE_DESC, sizeof desc, &desc, nullptr), VLM_SUCCESS);
  EXPECT_EQ(format.num_components, 3u);
  EXPECT_EQ(format.type, vlm_uint(VLM_COMPONENT_TYPE_UINT8));
  EXPECT_EQ(desc.image_width, 4u);
  EXPECT_EQ(desc.image_height, 2u);
  // v = 0.25 (the first sampled row) is stored last: image row 1 is red, red, blue, blue.
  ASSERT_EQ(checker->InitRender(InitRenderStruct{}), INITRENDERRESULT_OK);
  Result<BitmapPixels> texels = SampleShaderTexels(checker.get(), ChannelData{}, BakeResolution{4, 2, 8}, false, nullptr);
  // Released before the assertion, so that a failed sampling does not leave the shader
  // initialised.
  checker->FreeRender();
  ASSERT_TRUE(texels);
  // Texel centres lie at u = 0.125, 0.375, 0.625 and 0.875, so each square covers two texels. The
  // first twelve bytes are the row at v = 0.75, where the colours are swapped: blue, blue, red,
  // red.
  const std::vector<std::uint8_t> expected = {0, 0, 255, 0, 0, 255, 255, 0, 0, 255, 0, 0,
                                              255, 0, 0, 255, 0, 0, 0, 0, 255, 0, 0, 255};
  EXPECT_EQ(texels.GetValue().bytes, expected);
  EXPECT_FALSE(checker->IsRenderInitialized());

  // The same shader again: the cached image, no second bake.
  ShaderNodeResult again = Translate(checker.get(), 0.5);
  // The handle itself is compared, not the pixels: an equal image baked a second time would have
  // another handle.
  EXPECT_EQ(InputObject(Unwrap(again.node, 0.5f), VLM_MATERIAL_INPUT_DATA), image);
  EXPECT_EQ(context->GetImageCache()->GetEntryCount(), 1);
}

TEST_F(ShaderTranslationTest, TranslatorsWithoutNodeAreBakedWithTheirRowsFlags)
{
  // A gradient without gradient data: its bake, bound and multiplied like the gradient.
  auto gradient = BaseShader::Alloc(SHADER_TYPE_GRADIENT);
  // The flags belong to the shader type and not to the kind of node that results. An image that
  // replaces a gradient therefore needs the projection just as the gradient node would.
  EXPECT_NE(TranslateBound(gradient.get(), 1.0f, VLM_MATERIAL_NODE_IMAGE_TEXTURE), nullptr);
  // A Fresnel shader without gradient: its bake is multiplied but, like the Fresnel node, not bound.
  auto fresnel = BaseShader::Alloc(SHADER_TYPE_FRESNEL);
  ShaderNodeResult r = Translate(fresnel.get(), 0.5);
  ASSERT_FALSE(r.error);
  vlm_material_node image = Unwrap(r.node, 0.5f);
  EXPECT_EQ(NodeType(image), vlm_uint(VLM_MATERIAL_NODE_IMAGE_TEXTURE));
  // The image has no entry among the consumers even though an image texture made for a shader of
  // unknown type gets one.
  EXPECT_EQ(data._uvConsumers.count(image), 0u);
}

TEST_F(ShaderTranslationTest, BakesInFloatInvertedCancelledAndThroughTheHostBaker)
{
  auto checker = HostChecker(1.0, Vec3{{0.25, 2.0, 0}}, Vec3{{0, 0, 1}});
  // Float texels keep values above 1; inverted: 1 - c (8-bit: clamped first).
  ASSERT_EQ(checker->InitRender(InitRenderStruct{}), INITRENDERRESULT_OK);
  // With one square per unit both texels have the colour (0.25, 2.0, 0). Inverted this is (0.75,
  // -1, 1), and the negative value survives because float texels are not clamped.
  Result<BitmapPixels> texels = SampleShaderTexels(checker.get(), ChannelData{}, BakeResolution{2, 1, 32}, true, nullptr);
  ASSERT_TRUE(texels);
  EXPECT_EQ(texels.GetValue().componentType, vlm_uint(VLM_COMPONENT_TYPE_FLOAT32));
  std::vector<float> f(6);
  std::memcpy(f.data(), texels.GetValue().bytes.data(), 24);
  EXPECT_EQ(f, (std::vector<float>{0.75f, -1.0f, 1.0f, 0.75f, -1.0f, 1.0f}));
  texels = SampleShaderTexels(checker.get(), ChannelData{}, BakeResolution{1, 1, 8}, true, nullptr);
  // In 8 bits the 2.0 is clamped to 1 before the inversion and ends as 0 instead of a negative
  // value. The first component is 0.75, or 191.25 of 255, and is stored as 191.
  EXPECT_EQ(texels.GetValue().bytes, (std::vector<std::uint8_t>{191, 0, 255}));
  checker->FreeRender();

  // The shader's own 2 x 1 at 32 bits: a float image; the shader is released afterwards.
  checker->SetParameter(9101001, Data(Int32(2)));
  checker->SetParameter(9101002, Data(Int32(1)));
  // The depth is a choice and not a number of bits: 1 selects 32-bit texels here, and the 0 set
  // further down selects 8-bit ones.
  checker->SetParameter(9101003, Data(Int32(1)));
  Result<vlm_image> image = CreateVlmImageFromShader(*context, data, settings, checker.get(), pool, true, false, false);
  ASSERT_TRUE(image) << image.GetError().ToString();
  vlm_image_format format{};
  ASSERT_EQ(vlmImageGetInfo(image.GetValue(), VLM_IMAGE_FORMAT, sizeof format, &format, nullptr), VLM_SUCCESS);
  EXPECT_EQ(format.type, vlm_uint(VLM_COMPONENT_TYPE_FLOAT32));
  EXPECT_FALSE(checker->IsRenderInitialized());

  // A bake whose thread is asked to stop: no image, no error, the retry flag and message 64.
  Result<JobRef> job = Job::Create([&](Job& self) -> Result<void> {
    // The job cancels itself before the bake starts, so the bake finds the stop request as soon as
    // it asks the thread it runs on. Everything is captured by reference, so the job must finish
    // before these locals go away.
    self.Cancel();
    image = CreateVlmImageFromShader(*context, data, settings, checker.get(), pool, false, false, false);
    return OK();
  });
  ASSERT_TRUE(job);
  job.GetValue()->Run();
  // Success with a null image is a third outcome beside an image and an error. Callers have to
  // test the handle as well, and _retryBake tells them that the bake was interrupted and should be
  // repeated.
  ASSERT_TRUE(image);
  EXPECT_EQ(image.GetValue(), nullptr);
  EXPECT_TRUE(data._retryBake);
  EXPECT_EQ(checker->GetMessages(), std::vector<Int32>{64});
  // The interrupted path has to release the shader too, otherwise it would stay initialised for
  // rendering.
  EXPECT_FALSE(checker->IsRenderInitialized());

  // The host's baking service: the grid's size and depth.
  g_vlmUseNewBaker = true;
  checker->SetParameter(9101003, Data(Int32(0)));
  // The new size of 2 x 3 and the return to 8 bits both differ from the earlier float bake of 2 x
  // 1, so an image left over from before would fail the checks below.
  checker->SetParameter(9101002, Data(Int32(3)));
  image = CreateVlmImageFromShader(*context, data, settings, checker.get(), pool, false, false, false);
  ASSERT_TRUE(image) << image.GetError().ToString();
  ASSERT_NE(image.GetValue(), nullptr);
  vlm_image_desc desc{};
  ASSERT_EQ(vlmImageGetInfo(image.GetValue(), VLM_IMAGE_FORMAT, sizeof format, &format, nullptr), VLM_SUCCESS);
  ASSERT_EQ(vlmImageGetInfo(image.GetValue(), VLM_IMAGE_DESC, sizeof desc, &desc, nullptr), VLM_SUCCESS);
  EXPECT_EQ(format.type, vlm_uint(VLM_COMPONENT_TYPE_UINT8));
  EXPECT_EQ(format.num_components, 3u);
  EXPECT_EQ(desc.image_width, 2u);
  EXPECT_EQ(desc.image_height, 3u);
}

TEST_F(ShaderTranslationTest, ColourShaderImageIsAFourByFourConstant)
{
  auto color = BaseShader::Alloc(SHADER_TYPE_COLOR);
  color->SetParameterVector(1000, Vec3{{0.25, 0.5, 1.0}});
  Result<vlm_image> image = CreateVlmImageFromShader(*context, data, settings, color.get(), pool, true, false, false);
  ASSERT_TRUE(image);
  vlm_image_desc desc{};
  ASSERT_EQ(vlmImageGetInfo(image.GetValue(), VLM_IMAGE_DESC, sizeof desc, &desc, nullptr), VLM_SUCCESS);
  // No size is set on this shader, and a shader without size ids would be baked at 1 x 1. The 4 x
  // 4 therefore shows that a plain colour goes around the bake resolution altogether.
  EXPECT_EQ(desc.image_width, 4u);
  EXPECT_EQ(desc.image_height, 4u);
  // Unlike the dispatcher, which turns a null shader into magenta, the image function reports it
  // as an error.
  Result<vlm_image> none = CreateVlmImageFromShader(*context, data, settings, nullptr, pool, false, false, false);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.GetError().ToString(), "Illegal argument: Condition baseShader != nullptr not fulfilled. ");
}

TEST_F(ShaderTranslationTest, BakeResolutionSources)
{
  auto shader = BaseShader::Alloc(SHADER_CHECKER);
  // No renderer settings: the shader's own size whatever its switch says; 1 x 1 without ids;
  // 128 x 128 without shader.
  Result<BakeResolution> r = GetBakeResolution(true, doc.GetDocument().get(), shader.get());
  ASSERT_TRUE(r);
  EXPECT_EQ(r.GetValue().width, 1);
  EXPECT_EQ(r.GetValue().height, 1);
  EXPECT_EQ(r.GetValue().depth, 8);
  r = GetBakeResolution(true, doc.GetDocument().get(), nullptr);
  EXPECT_EQ(r.GetValue().width, 128);
  EXPECT_EQ(r.GetValue().height, 128);

  VideoPostNode* renderer = doc.AddVideoPost(GLINTWORK_VIDEOPOST_ID).GetValue();
  // 1030 and 1032 are the width and height of the final frame and 1034 switches it to 32 bits;
  // 1031 and 1033 are the size for other renders. All sizes differ, so a value taken from the
  // wrong pair is noticed.
  renderer->SetParameter(1030, Data(Int32(512)));
  renderer->SetParameter(1032, Data(Int32(256)));
  renderer->SetParameter(1034, Data(true));
  renderer->SetParameter(1031, Data(Int32(64)));
  renderer->SetParameter(1033, Data(Int32(32)));
  shader->SetParameter(9101001, Data(Int32(16)));
  shader->SetParameter(9101002, Data(Int32(8)));
  struct Case
  {
    bool finalFrame, own;
    Int32 width, height, depth;
  };
  // The final frame takes 512 x 256 at 32 bits. Any other render takes 64 x 32 and stays at 8
  // bits, because 1034 concerns the final frame. With its own switch on, the shader's 16 x 8 wins
  // over the renderer's size.
  for (const Case& c : {Case{true, false, 512, 256, 32}, Case{false, false, 64, 32, 8}, Case{false, true, 16, 8, 8}})
  {
    // 9101004 makes the shader's own size count. It matters only now that renderer settings exist.
    shader->SetParameter(9101004, Data(c.own));
    r = GetBakeResolution(c.finalFrame, doc.GetDocument().get(), shader.get());
    ASSERT_TRUE(r);
    EXPECT_EQ(r.GetValue().width, c.width);
    EXPECT_EQ(r.GetValue().height, c.height);
    EXPECT_EQ(r.GetValue().depth, c.depth);
  }

  // Sizes below 1 are refused; sizes whose pixels no 32-bit pitch holds are cut.
  renderer->SetParameter(1030, Data(Int32(0)));
  EXPECT_FALSE(GetBakeResolution(true, doc.GetDocument().get(), nullptr));
  // At 32 bits an RGB pixel takes 12 bytes, so a row of 2^30 pixels would need 12 x 2^30 bytes,
  // three times what a 32-bit pitch can express. The width is reduced to the limit and the call
  // still succeeds, in contrast to the size of 0.
  renderer->SetParameter(1030, Data(Int32(1 << 30)));
  r = GetBakeResolution(true, doc.GetDocument().get(), nullptr);
  ASSERT_TRUE(r);
  EXPECT_EQ(r.GetValue().width, MAX_BAKE_SIDE);
  Result<BakeResolution> noDoc = GetBakeResolution(true, nullptr, nullptr);
  ASSERT_FALSE(noDoc);
  EXPECT_EQ(noDoc.GetError().ToString(), "Illegal argument: Document is null");
}

// ---- Bitmaps ----

TEST(BitmapImageTest, ModesRowsAndLevels)
{
  ConversionSettings settings;
  // A 16-bit RGB bitmap reads as 3 floats; the first row is stored last.
  auto rgb16 = BaseBitmap::Alloc();
  ASSERT_TRUE(rgb16->Init(1, 2, COLORMODE_RGBw));
  // A full 16-bit component of 65535 becomes 1.0. A red row above a blue one must come back as 0,
  // 0, 1, 1, 0, 0; without the vertical flip the two triples would be exchanged.
  const std::uint16_t top[3] = {65535, 0, 0}, bottom[3] = {0, 0, 65535};
  ASSERT_TRUE(rgb16->SetPixelRow(0, top, 6));
  ASSERT_TRUE(rgb16->SetPixelRow(1, bottom, 6));
  Result<BitmapPixels> read = ReadBitmapPixels(rgb16.get(), settings, -1, BitmapLevels{}, false, false);
  ASSERT_TRUE(read);
  EXPECT_EQ(read.GetValue().components, 3u);
  EXPECT_EQ(read.GetValue().componentType, vlm_uint(VLM_COMPONENT_TYPE_FLOAT32));
  std::vector<float> f(6);
  std::memcpy(f.data(), read.GetValue().bytes.data(), 24);
  EXPECT_EQ(f, (std::vector<float>{0, 0, 1, 1, 0, 0}));

  // 8-bit CMYK reads as 8-bit RGB.
  auto cmyk = BaseBitmap::Alloc();
  ASSERT_TRUE(cmyk->Init(2, 1, COLORMODE_CMYK));
  // No pixels were written to this bitmap, so only the format of the result is meaningful: four
  // ink components become three colour components of the same depth.
  read = ReadBitmapPixels(cmyk.get(), settings, -1, BitmapLevels{}, false, false);
  ASSERT_TRUE(read);
  EXPECT_EQ(read.GetValue().components, 3u);
  EXPECT_EQ(read.GetValue().componentType, vlm_uint(VLM_COMPONENT_TYPE_UINT8));

  // The bitmap shader's neutral levels copy every 8-bit value; white = black zeroes the colour but
  // not the alpha.
  auto grey = BaseBitmap::Alloc();
  ASSERT_TRUE(grey->Init(256, 1, COLORMODE_AGRAY));
  std::vector<std::uint8_t> row(512);
  for (int v = 0; v < 256; ++v)
  {
    // Each pixel is a grey byte followed by its alpha. Alpha runs backwards, and since v never
    // equals 255 - v for a whole number, exchanging the two bytes would be seen at all 256 pixels.
    // For v = 10 the pair is 10, 245.
    row[2 * v] = static_cast<std::uint8_t>(v);
    row[2 * v + 1] = static_cast<std::uint8_t>(255 - v);
  }
  ASSERT_TRUE(grey->SetPixelRow(0, row.data(), 512));
  BaseContainer shader;
  // The container is still empty, so these are the defaults. They must come out as exactly 1.0,
  // because the row is then expected back byte for byte.
  const BitmapLevels neutral = ReadBitmapShaderLevels(shader, settings, *grey);
  EXPECT_EQ(neutral.exposureFactor, 1.0);
  EXPECT_EQ(neutral.gammaExponent, 1.0);
  EXPECT_EQ(neutral.rangeFactor, 1.0);
  read = ReadBitmapPixels(grey.get(), settings, -1, neutral, false, false);
  ASSERT_TRUE(read);
  EXPECT_EQ(read.GetValue().bytes, row);
  shader.SetFloat(2013, 0.5);
  shader.SetFloat(2014, 0.5);
  // With both limits at 0.5 the range is 0, and dividing by it would give infinity. A factor of 0
  // is used instead, which turns the colour black.
  const BitmapLevels flat = ReadBitmapShaderLevels(shader, settings, *grey);
  EXPECT_EQ(flat.rangeFactor, 0.0);
  read = ReadBitmapPixels(grey.get(), settings, -1, flat, false, false);
  ASSERT_TRUE(read);
  for (int v = 0; v < 256; ++v)
  {
    EXPECT_EQ(read.GetValue().bytes[2 * v], 0);
    EXPECT_EQ(read.GetValue().bytes[2 * v + 1], 255 - v);
  }

  // Gamma counts only for float bitmaps of colour-profile mode 2 outside a linear workflow.
  shader.SetFloat(2011, 2.0);
  // The exposure acts as a power of two, so 1.0 doubles the values, and the gamma of 2.0 becomes
  // the exponent 1 / 2.0 = 0.5.
  shader.SetFloat(2010, 1.0);
  auto rgbf = BaseBitmap::Alloc();
  ASSERT_TRUE(rgbf->Init(1, 1, COLORMODE_RGBf));
  settings.colorProfile = 2;
  EXPECT_EQ(ReadBitmapShaderLevels(shader, settings, *rgbf).gammaExponent, 0.5);
  EXPECT_EQ(ReadBitmapShaderLevels(shader, settings, *rgbf).exposureFactor, 2.0);
  // The same container gives exponent 1.0 for the 8-bit bitmap, so the levels depend on the bitmap
  // as well as on the shader. They must be read again when the bitmap changes.
  EXPECT_EQ(ReadBitmapShaderLevels(shader, settings, *grey).gammaExponent, 1.0);
  settings.linearWorkflow = true;
  EXPECT_EQ(ReadBitmapShaderLevels(shader, settings, *rgbf).gammaExponent, 1.0);

  // A bump slot gets no profile conversion: an sRGB float bitmap in a linear workflow stays as read.
  settings.colorProfile = 0;
  const float half[3] = {0.5f, 0.5f, 0.5f};
  ASSERT_TRUE(rgbf->SetPixelRow(0, half, 12));
  rgbf->SetProfile(ColorProfile::SRGB);
  float out[3];
  // The last argument marks the bump slot. Heights are data and not colours, so the 0.5 stays,
  // while the otherwise identical call below turns it into about 0.214.
  read = ReadBitmapPixels(rgbf.get(), settings, 0, BitmapLevels{}, false, true);
  std::memcpy(out, read.GetValue().bytes.data(), 12);
  EXPECT_EQ(out[0], 0.5f);
  read = ReadBitmapPixels(rgbf.get(), settings, 0, BitmapLevels{}, false, false);
  std::memcpy(out, read.GetValue().bytes.data(), 12);
  EXPECT_NEAR(out[0], SrgbToLinear(0.5), 1e-6);
}

// In a linear workflow an sRGB bitmap is linearised in every depth the host reads: 8-bit rows stay
// 8-bit, 16-bit rows are read as float. Each row is converted once and within itself, so the rows of
// the image (stored bottom-up, one after the other) do not disturb each other.
TEST(BitmapImageTest, SrgbBitmapsOfEveryDepthAreLinearisedRowByRow)
{
  ConversionSettings settings;
  settings.linearWorkflow = true;
  const double values[3] = {188.0 / 255, 1.0, 0.0};  // sRGB 188 is linear 0.5029
  // The modes cover 8-bit colour, 8-bit grey with alpha, 16-bit colour and float colour with
  // alpha. Between them they reach both output depths, with and without a component that must
  // escape the curve.
  for (const Int32 mode : {COLORMODE_RGB, COLORMODE_AGRAY, COLORMODE_RGBw, COLORMODE_ARGBf})
  {
    SCOPED_TRACE(mode);
    const Int32 components = ColorModeComponents(mode), bytes = ColorModeComponentBytes(mode);
    const Int32 width = 5, height = 3;
    auto bitmap = BaseBitmap::Alloc();
    ASSERT_TRUE(bitmap->Init(width, height, mode));
    // The profile has to suit the number of colour channels: one or two components mean grey,
    // possibly with alpha, more mean RGB.
    bitmap->SetProfile(components <= 2 ? ColorProfile::SRGB_GREY : ColorProfile::SRGB);
    // Colour component c of pixel (x, y) holds values[(x + y + c) % 3], alpha holds 0.5.
    const bool hasAlpha = components % 2 == 0;
    // Neighbours in x, in y and among the components differ. Pixel (0, 0) holds 188/255, 1, 0 and
    // the pixel below it 1, 0, 188/255, so a conversion that runs into the next row or is applied
    // twice changes a value that is checked.
    const auto source = [&](Int32 x, Int32 y, Int32 c) { return hasAlpha && c == components - 1 ? 0.5 : values[(x + y + c) % 3]; };
    for (Int32 y = 0; y < height; ++y)
    {
      std::vector<std::uint8_t> row(static_cast<size_t>(width * components * bytes));
      for (Int32 x = 0; x < width; ++x)
        for (Int32 c = 0; c < components; ++c)
          hostsim::WriteTestComponent(row.data() + (x * components + c) * bytes, bytes, source(x, y, c));
      ASSERT_TRUE(bitmap->SetPixelRow(y, row.data(), static_cast<Int>(row.size())));
    }
    Result<BitmapPixels> read = ReadBitmapPixels(bitmap.get(), settings, 0, BitmapLevels{}, false, false);
    ASSERT_TRUE(read);
    const BitmapPixels& pixels = read.GetValue();
    const bool isFloat = pixels.componentType == VLM_COMPONENT_TYPE_FLOAT32;
    // Only one-byte components keep their depth; two-byte and four-byte sources both arrive as
    // floats.
    EXPECT_EQ(isFloat, bytes != 1);
    ASSERT_EQ(pixels.bytes.size(), size_t(width * height * components) * (isFloat ? 4 : 1));
    for (Int32 y = 0; y < height; ++y)
      for (Int32 x = 0; x < width; ++x)
        for (Int32 c = 0; c < components; ++c)
        {
          // The row is counted from the bottom. For three components, x = 1, y = 0 and c = 2 the
          // index is ((3 - 1 - 0) x 5 + 1) x 3 + 2 = 35.
          const size_t at = (size_t(height - 1 - y) * width + x) * components + c;
          const double got = hostsim::ReadTestComponent(pixels.bytes.data() + at * (isFloat ? 4 : 1), isFloat ? 4 : 1);
          const double v = source(x, y, c);
          // Alpha is coverage and not light, so it passes unchanged while the colours follow the
          // sRGB curve.
          const double expected = hasAlpha && c == components - 1 ? v : SrgbToLinear(v);
          // For bytes the tolerance is a little over half a step: linear 0.5029 is 128.2 of 255
          // and can only be stored as 128. For floats it leaves room for the 16-bit source, whose
          // steps are about 0.000015.
          EXPECT_NEAR(got, expected, isFloat ? 1e-4 : 0.6 / 255) << "x " << x << " y " << y << " c " << c;
        }
  }
}

TEST_F(ShaderTranslationTest, BitmapShaderImageAndItsFailures)
{
  // The process id is part of the name so that test processes running side by side do not
  // overwrite or delete each other's file.
  const std::string path = ::testing::TempDir() + "glintwork_shader_" + std::to_string(::getpid()) + ".png";
  const unsigned char texels[12] = {10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120};
  ASSERT_NE(stbi_write_png(path.c_str(), 2, 2, 3, texels, 6), 0);
  auto bitmap = BaseShader::Alloc(SHADER_BITMAP);
  bitmap->SetParameter(1000, Data(String(path)));
  Result<vlm_image> image = ConvertBitmapShader(*context, settings, bitmap.get(), pool, false, false);
  ASSERT_TRUE(image) << image.GetError().ToString();
  ASSERT_NE(image.GetValue(), nullptr);
  vlm_image_format format{};
  vlm_image_desc desc{};
  ASSERT_EQ(vlmImageGetInfo(image.GetValue(), VLM_IMAGE_FORMAT, sizeof format, &format, nullptr), VLM_SUCCESS);
  ASSERT_EQ(vlmImageGetInfo(image.GetValue(), VLM_IMAGE_DESC, sizeof desc, &desc, nullptr), VLM_SUCCESS);
  EXPECT_EQ(format.num_components, 3u);
  EXPECT_EQ(format.type, vlm_uint(VLM_COMPONENT_TYPE_UINT8));
  EXPECT_EQ(desc.image_width, 2u);
  // Rows are packed without padding: 2 pixels x 3 components x 1 byte.
  EXPECT_EQ(desc.image_row_pitch, 6u);
  EXPECT_FALSE(bitmap->IsRenderInitialized());  // released after reading

  // While the host renders, its initialisation stands: nothing is initialised or released here.
  settings.hostRenderData = &settings;
  // With host render data present the converter relies on the shader being initialised already. It
  // is not, so there is no bitmap to read and the outcome is a null image without an error.
  image = ConvertBitmapShader(*context, settings, bitmap.get(), pool, false, false);
  ASSERT_TRUE(image);
  EXPECT_EQ(image.GetValue(), nullptr);  // the host has not loaded the bitmap
  EXPECT_FALSE(bitmap->IsRenderInitialized());
  // Back to the converter's own initialisation, which the missing-file case below has to go
  // through.
  settings.hostRenderData = nullptr;

  // A missing file: no image, no error, no reload notice; the dispatcher gives no node.
  std::remove(path.c_str());
  // The shader was released after the first read, so the file has to be opened again and its
  // absence takes effect.
  image = ConvertBitmapShader(*context, settings, bitmap.get(), pool, false, false);
  ASSERT_TRUE(image);
  EXPECT_EQ(image.GetValue(), nullptr);
  EXPECT_TRUE(bitmap->GetMessages().empty());
  ShaderNodeResult r = Translate(bitmap.get());
  EXPECT_FALSE(r.error);
  // A bitmap that cannot be loaded gives neither the magenta of a failed translator nor a bake.
  // Callers of the dispatcher therefore have to cope with a null node even when no error is set.
  EXPECT_EQ(r.node, nullptr);

  auto color = BaseShader::Alloc(SHADER_TYPE_COLOR);
  Result<vlm_image> wrong = ConvertBitmapShader(*context, settings, color.get(), pool, false, false);
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.GetError().ToString(),
            "Illegal argument: Condition baseShader->IsInstanceOf(5833) not fulfilled. ");
}

// ---- Buffers ----

Data ThreeKnots()
{
  // Each knot lists colour, brightness and position, then one more float and two integers that are
  // passed through to the buffer. The positions 0.8, 0.2, 0.5 are deliberately out of order so
  // that sorting is visible, and the trailing values differ so that a knot can be recognised after
  // it has moved.
  return MakeGradientData({{Vec3{{0.5, 0.5, 0.5}}, 2.0, 0.8, 0.25, 7, 4},
                           {Vec3{{0.1, 0.2, 0.3}}, 1.0, 0.2, 0.5, 3, 2},
                           {Vec3{{0.5, 0.0, 0.5}}, 1.0, 0.5, 0.5, 5, 6}});
}

template <typename T>
T At(const std::vector<std::uint8_t>& bytes, size_t offset)
{
  // Copying the bytes works at any offset and needs no aligned pointer. T must be trivially
  // copyable, and offset + sizeof(T) must not exceed the size of the vector, as nothing is checked
  // here.
  T v;
  std::memcpy(&v, bytes.data() + offset, sizeof v);
  return v;
}

TEST_F(ShaderTranslationTest, FresnelKnotBufferIsSortedWithBrightnessFolded)
{
  Result<std::vector<std::uint8_t>> bytes = BuildFresnelGradientBytes(settings, ThreeKnots());
  ASSERT_TRUE(bytes);
  const std::vector<std::uint8_t>& b = bytes.GetValue();
  // A header of 12 bytes and 36 bytes for each knot, 120 bytes in all. The header holds the offset
  // of the first knot, the brightest component and the number of knots.
  ASSERT_EQ(b.size(), 12u + 3 * 36);
  EXPECT_EQ(At<Int32>(b, 0), 12);
  EXPECT_EQ(At<Float32>(b, 4), 1.0f);  // the brightest raw component is 0.5
  EXPECT_EQ(At<Int32>(b, 8), 3);
  const float positions[3] = {0.2f, 0.5f, 0.8f};
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(At<Float32>(b, 12 + 36 * i + 20), positions[i]);
  // The knot at 0.8: colour (0.5, 0.5, 0.5) x brightness 2, alpha 0, its own fields as given.
  const size_t k = 12 + 36 * 2;
  // The colour is stored already multiplied, 0.5 x 2 = 1.0, and the brightness itself is kept as
  // well, 16 bytes into the knot.
  EXPECT_EQ(At<Float32>(b, k + 0), 1.0f);
  EXPECT_EQ(At<Float32>(b, k + 8), 1.0f);
  EXPECT_EQ(At<Float32>(b, k + 12), 0.0f);
  EXPECT_EQ(At<Float32>(b, k + 16), 2.0f);
  EXPECT_EQ(At<Float32>(b, k + 24), 0.25f);
  EXPECT_EQ(At<Int32>(b, k + 28), 7);
  EXPECT_EQ(At<Int32>(b, k + 32), 4);

  // A raw component of 3 is above 1 and is stored as it is, whereas the gradient above with its
  // maximum of 0.5 still stored 1.
  EXPECT_EQ(At<Float32>(BuildFresnelGradientBytes(settings, MakeGradientData({{Vec3{{3, 0, 0}}, 1, 0, 0, 0, 0}})).GetValue(), 4),
            3.0f);
  Result<std::vector<std::uint8_t>> empty = BuildFresnelGradientBytes(settings, MakeGradientData({}));
  ASSERT_TRUE(empty);
  // A gradient without knots is valid and leaves just the header. Only data that is no gradient at
  // all, as in the next check, is an error.
  EXPECT_EQ(empty.GetValue().size(), 12u);
  EXPECT_FALSE(BuildFresnelGradientBytes(settings, Data(Int32(3))));
}

TEST_F(ShaderTranslationTest, GradientShaderBufferLayout)
{
  auto gradient = BaseShader::Alloc(SHADER_TYPE_GRADIENT);
  gradient->SetParameter(1007, ThreeKnots());
  gradient->SetParameter(1001, Data(Int32(2009)));
  // The angle is set although type 2009 has no use for it. The sine of 0 and cosine of 1 expected
  // below show that it is dropped rather than passed on.
  gradient->SetParameter(1016, Data(0.7));
  gradient->SetParameterVector(1003, Vec3{{1, 2, 3}});
  gradient->SetParameterVector(1004, Vec3{{4, 5, 6}});
  gradient->SetParameter(1005, Data(0.5));
  gradient->SetParameter(1011, Data(0.25));
  gradient->SetParameter(1012, Data(3.0));
  gradient->SetParameter(1013, Data(2.0));
  gradient->SetParameter(1002, Data(true));
  gradient->SetParameter(1017, Data(Int32(4)));
  vlm_material_node inner = TranslateBound(gradient.get(), 1.0f, VLM_MATERIAL_NODE_BREVIX_GRADIENT);
  ASSERT_NE(inner, nullptr);
  const std::vector<std::uint8_t> b = DataBytes(inner);

  // The host noise of seed 4 + 665 gives the tables.
  std::unique_ptr<NoiseGenerator> noise = NoiseGenerator::Alloc();
  ASSERT_TRUE(noise->Init(669, 10));
  const std::vector<UInt16> permutation = noise->GetPermutationTable().GetValue();
  const std::vector<Vector4d32> gradient3 = noise->GetGradientTable(3).GetValue();
  // The sections follow one another without gaps: the header takes 76 bytes, three knots take 108,
  // so the permutation table starts at 184. Its entries have 2 bytes each and the gradient table
  // begins right behind the last one. The header stores these offsets, so a change to one section
  // moves all those after it.
  const Int32 knots = 76, perm = 76 + 3 * 36, grad = perm + 2 * static_cast<Int32>(permutation.size());
  ASSERT_EQ(b.size(), static_cast<size_t>(grad) + 16 * gradient3.size());
  EXPECT_EQ(At<Int32>(b, 0), knots);
  EXPECT_EQ(At<Int32>(b, 4), perm);
  EXPECT_EQ(At<Int32>(b, 8), grad);
  EXPECT_EQ(At<Float32>(b, 12), 1.0f);
  EXPECT_EQ(At<Int32>(b, 16), 3);
  EXPECT_EQ(At<Int32>(b, 20), 2009);
  EXPECT_EQ((std::array<float, 6>{At<Float32>(b, 24), At<Float32>(b, 28), At<Float32>(b, 32), At<Float32>(b, 36),
                                   At<Float32>(b, 40), At<Float32>(b, 44)}),
            (std::array<float, 6>{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(At<Float32>(b, 48), 0.5f);
  EXPECT_EQ(At<Float32>(b, 52), 0.25f);
  EXPECT_EQ(At<Float32>(b, 56), 3.0f);
  EXPECT_EQ(At<Float32>(b, 60), 2.0f);
  // A three-dimensional type: no angle, flag 8 with the cycle's 2.
  EXPECT_EQ(At<Float32>(b, 64), 0.0f);
  EXPECT_EQ(At<Float32>(b, 68), 1.0f);
  EXPECT_EQ(At<Int32>(b, 72), 2 | 8);
  EXPECT_EQ(At<Float32>(b, knots + 20), 0.2f);
  EXPECT_EQ(std::memcmp(b.data() + perm, permutation.data(), 2 * permutation.size()), 0);
  EXPECT_EQ(std::memcmp(b.data() + grad, gradient3.data(), 16 * gradient3.size()), 0);

  // A two-dimensional type keeps its angle.
  GradientShaderParameters header;
  header._gradientShaderType = 2001;
  header._sinAngle = std::sin(0.7f);
  // No knots are given, so the permutation table is expected directly behind the header, at byte
  // 76.
  Result<std::vector<std::uint8_t>> flat = BuildGradientShaderBytes(settings, MakeGradientData({}), header, 665);
  ASSERT_TRUE(flat);
  EXPECT_EQ(At<Int32>(flat.GetValue(), 4), 76);

  // A gradient shader the host keeps for itself is baked.
  gradient->InsertShader(BaseShader::Alloc(SHADER_TYPE_COLOR));
  // Null without an error tells the dispatcher to bake the shader instead.
  EXPECT_EQ(ConvertGradientShader(*context, data, system, settings, gradient.get(), pool).node, nullptr);
}

TEST_F(ShaderTranslationTest, NoiseShaderRecordTablesAndScale)
{
  auto shader = BaseShader::Alloc(SHADER_TYPE_NOISE);
  shader->SetParameterVector(1003, Vec3{{2, 0, 4}});
  shader->SetParameter(1002, Data(6.4));
  shader->SetParameter(1001, Data(Int32(2013)));
  shader->SetParameter(1007, Data(4.0));
  shader->SetParameter(1005, Data(2.0));
  shader->SetParameter(1023, Data(3.0));
  shader->SetParameterVector(1019, Vec3{{1, 0, 2}});
  shader->SetParameter(1020, Data(0.5));
  shader->SetParameter(1011, Data(true));
  shader->SetParameter(3000, Data(true));
  shader->SetParameterVector(1009, Vec3{{0.25, 0.5, 0.75}});
  vlm_material_node inner = TranslateBound(shader.get(), 2.0f, VLM_MATERIAL_NODE_BREVIX_NOISE);
  ASSERT_NE(inner, nullptr);
  // The first three components are reciprocals of the scale (2, 0, 4): 1/2, 0 and 1/4. A scale of
  // zero gives 0 instead of a division by zero.
  EXPECT_EQ(InputFloats(inner, VLM_MATERIAL_INPUT_COLOR), (Floats{0.5f, 0, 0.25f, 2}));
  EXPECT_EQ(InputFloats(inner, VLM_MATERIAL_INPUT_COLOR0), (Floats{0.25f, 0.5f, 0.75f, 1}));
  EXPECT_EQ(InputFloats(inner, VLM_MATERIAL_INPUT_COLOR1), (Floats{0, 0, 0, 1}));

  const std::vector<std::uint8_t> b = DataBytes(inner);
  ASSERT_GE(b.size(), 96u);
  EXPECT_EQ(At<Float32>(b, 0), 4.0f);
  EXPECT_EQ(At<Float32>(b, 4), 2.0f);
  EXPECT_EQ(At<Float32>(b, 8), 6.0f);
  // The vector (1, 0, 2) times the factor 0.5 times 1000.
  EXPECT_EQ((std::array<float, 3>{At<Float32>(b, 32), At<Float32>(b, 36), At<Float32>(b, 40)}),
            (std::array<float, 3>{500, 0, 1000}));
  // The type is stored relative to 2000, so the parameter value 2013 becomes 13.
  EXPECT_EQ(At<Int32>(b, 48), 13);
  EXPECT_EQ(At<Int32>(b, 52), 0);
  EXPECT_EQ(At<Int32>(b, 56), 1 | 8);

  // Tables of the host noise of seed 665 (the default) behind eight offset words.
  std::unique_ptr<NoiseGenerator> noise = NoiseGenerator::Alloc();
  ASSERT_TRUE(noise->Init(665, 10));
  // Both arguments and the seed have to match those used in the translation, otherwise the tables
  // compared below would differ even though the layout is right.
  const FbmData fbm = noise->InitFbm(2.1f, 0.5f).GetValue();
  const std::vector<Float32> f = noise->GetFbmTable(fbm).GetValue();
  const std::vector<UInt16> p = noise->GetPermutationTable().GetValue();
  const std::vector<Vector4d32> g3 = noise->GetGradientTable(3).GetValue();
  const std::vector<Vector4d32> g4 = noise->GetGradientTable(4).GetValue();
  const std::vector<Vector4d32> rnd = noise->GetRandomTable().GetValue();
  // The offset words occupy bytes 64 to 95, so the first table starts at 96. Entries take 4 bytes
  // in the fBm table, 2 in the permutation table and 16 in the others, and each table starts where
  // the one before it ends.
  const UInt32 o0 = 96, o1 = o0 + 4 * UInt32(f.size()), o2 = o1 + 2 * UInt32(p.size()), o3 = o2 + 16 * UInt32(g3.size()),
               o4 = o3 + 16 * UInt32(g4.size());
  EXPECT_EQ((std::array<UInt32, 5>{At<UInt32>(b, 64), At<UInt32>(b, 68), At<UInt32>(b, 72), At<UInt32>(b, 76),
                                    At<UInt32>(b, 80)}),
            (std::array<UInt32, 5>{o0, o1, o2, o3, o4}));
  // The last table has no offset behind it, so the total size is what confirms its length.
  ASSERT_EQ(b.size(), o4 + 16 * rnd.size());
  EXPECT_EQ(std::memcmp(b.data() + o0, f.data(), 4 * f.size()), 0);
  EXPECT_EQ(std::memcmp(b.data() + o1, p.data(), 2 * p.size()), 0);
  EXPECT_EQ(std::memcmp(b.data() + o4, rnd.data(), 16 * rnd.size()), 0);
}

TEST_F(ShaderTranslationTest, NoiseTypeAndOctavesAreCutToTheKernelsRanges)
{
  struct Case
  {
    Int32 type;
    Float32 octaves;
    Int32 storedType;
    Float32 storedOctaves;
  };
  // Types 0 to 34 and octaves 0 to 15 are kept, with both upper limits included. A type outside
  // becomes 0 and is not moved to the nearest limit: 35, -2000 and 1000 all give 0. Octaves do go
  // to the nearest limit, -3 to 0 and 16 or 1e30 to 15. NaN compares false with any limit, so it
  // needs care of its own; it ends at 15.
  for (const Case& c : {Case{13, 4.5f, 13, 4.5f}, Case{34, 15.0f, 34, 15.0f}, Case{35, 16.0f, 0, 15.0f},
                        Case{-2000, -3.0f, 0, 0.0f}, Case{1000, 1e30f, 0, 15.0f}, Case{7, NAN, 7, 15.0f}})
  {
    NoiseShaderParameters p;
    p._type = c.type;
    p._octaves = c.octaves;
    Result<std::vector<std::uint8_t>> bytes = BuildNoiseShaderBytes(p, 665);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(At<Int32>(bytes.GetValue(), 48), c.storedType) << c.type;
    EXPECT_EQ(At<Float32>(bytes.GetValue(), 0), c.storedOctaves) << c.octaves;
  }
}

// ---- Subsurface ----

TEST(SubsurfaceCoefficientsTest, DiffuseFresnelAndScattering)
{
  // The polynomial for an index of 1 and above: -1.4399 + 0.7099 + 0.6681 + 0.0636 = 0.0017. For
  // 1.5, checked below, it is about 0.597.
  EXPECT_NEAR(FresnelDiffuseReflectance(1.0), 0.0017, 5e-5);
  // An index just below 1 must join up with the value at 1 without a jump.
  EXPECT_NEAR(FresnelDiffuseReflectance(1.0 - 1e-9), FresnelDiffuseReflectance(1.0), 1e-6);
  EXPECT_NEAR(FresnelDiffuseReflectance(1.5), -1.4399 / 2.25 + 0.7099 / 1.5 + 0.6681 + 0.0636 * 1.5, 1e-12);

  std::array<Float64, 3> sa{}, ss{};
  ComputeScatteringCoefficients({0.4376, 0.4376, 0.4376}, {0.01, 0.02, 0.0}, 1.0, sa, ss);
  // One albedo for every channel; sigma_t scales with 1 / length, a zero length counts as 0.0001.
  const Float64 albedo0 = ss[0] / (sa[0] + ss[0]);
  EXPECT_NEAR(ss[1] / (sa[1] + ss[1]), albedo0, 1e-12);
  // Lengths of 0.01 and 0.02 give extinctions in the ratio 100 : 50, hence 2.
  EXPECT_NEAR((sa[0] + ss[0]) / (sa[1] + ss[1]), 2.0, 1e-9);
  // The zero length is replaced by 0.0001, a hundredth of the first one, so its extinction is a
  // hundred times as large and still finite.
  EXPECT_NEAR((sa[2] + ss[2]) / (sa[0] + ss[0]), 100.0, 1e-6);
  // The albedo reproduces the target through the diffusion reflectance.
  const Float64 fdr = FresnelDiffuseReflectance(1.0);
  // With the reflectance of 0.0017 at index 1 this is about 1.0034. The lines below apply the
  // reflectance formula forwards to the computed albedo and must arrive at the colour that was put
  // in.
  const Float64 a = (1 + fdr) / (1 - fdr);
  const Float64 s = std::sqrt(3 * (1 - albedo0));
  EXPECT_NEAR((1 + std::exp(-(4.0 / 3.0) * a * s)) * (albedo0 / 2) * std::exp(-s), 0.4376, 1e-4);
}

TEST_F(ShaderTranslationTest, SubsurfaceShaderBecomesAVolume)
{
  auto sss = BaseShader::Alloc(SHADER_TYPE_SUBSURFACE);
  sss->SetParameterVector(9500, Vec3{{0.5, 0.25, 1}});
  sss->SetParameter(9502, Data(2.0));
  sss->SetParameter(9506, Data(10.0));
  sss->SetParameterVector(9505, Vec3{{1, 0.5, 0}});
  sss->SetParameter(9507, Data(0.3));
  sss->SetParameter(9508, Data(true));
  ShaderNodeResult r = ConvertSubsurfaceShader(*context, data, system, settings, sss.get(), pool);
  ASSERT_FALSE(r.error);
  EXPECT_EQ(NodeType(r.node), vlm_uint(VLM_MATERIAL_NODE_VOLUME));
  // Colour times strength, (0.5, 0.25, 1) x 2. The third component passes 1 and is not clamped.
  EXPECT_EQ(InputFloats(r.node, VLM_MATERIAL_INPUT_EMISSION), (Floats{1, 0.5f, 2, 1}));
  EXPECT_EQ(InputFloats(r.node, VLM_MATERIAL_INPUT_G), (Floats{0.3f, 0.3f, 0.3f, 1}));
  EXPECT_EQ(InputFloats(r.node, VLM_MATERIAL_INPUT_MULTISCATTER), (Floats{1, 1, 1, 1}));
  std::array<Float64, 3> sa{}, ss{};
  // The float constant widened to double, about 0.00999999978, so that the expectation starts from
  // the same value in single precision as the conversion.
  const Float64 unit = static_cast<Float64>(0.01f);
  // The lengths are the colour (1, 0.5, 0) times 10 times the unit, so 0.1, 0.05 and 0. The third
  // channel thus also takes the path for a zero length.
  ComputeScatteringCoefficients({0.4376, 0.4376, 0.4376}, {10 * unit, 5 * unit, 0}, 1.0, sa, ss);
  const Floats sigmaS = InputFloats(r.node, VLM_MATERIAL_INPUT_SCATTERING);
  EXPECT_FLOAT_EQ(sigmaS[0], static_cast<float>(ss[0]));
  EXPECT_FLOAT_EQ(sigmaS[2], static_cast<float>(ss[2]));
  EXPECT_FLOAT_EQ(InputFloats(r.node, VLM_MATERIAL_INPUT_ABSORBTION)[1], static_cast<float>(sa[1]));

  ShaderNodeResult none = ConvertSubsurfaceShader(*context, data, system, settings, nullptr, pool);
  ASSERT_TRUE(none.error);
  EXPECT_EQ(none.error->ToString(), "Illegal argument: Condition shader != nullptr not fulfilled. ");
}

TEST_F(ShaderTranslationTest, SubsurfaceBlendRespectsTheFlaggedLayersFresnel)
{
  auto material = BaseMaterial::Alloc(TYPE_MATERIAL);
  data._baseMaterial = material.get();
  // A temporary layer works out the base of the parameter ids. The base follows from the layer's
  // id and not from its place in the list, so layer 2 is addressed the same way in both materials
  // below although it is third in one and second in the other.
  const auto layerParameter = [](Int32 id, Int32 offset) { return ReflectionLayer{"", id, BaseContainer(), 0}.GetDataId() + offset; };

  // No subsurface shader and no layers: a transparent white lobe at the constant 0.5 over a black
  // diffuse surface.
  vlm_material_node surface = nullptr;
  // The surface is both input and output. It starts as null here, and the blend has to supply the
  // base itself.
  ASSERT_TRUE(BlendSubsurfaceIntoSurface(*context, data, system, settings, surface, pool));
  ASSERT_EQ(NodeType(surface), vlm_uint(VLM_MATERIAL_NODE_BLEND));
  EXPECT_EQ(InputFloats(surface, VLM_MATERIAL_INPUT_WEIGHT), (Floats{0.5f, 0.5f, 0.5f, 1}));
  auto* base = static_cast<vlm_material_node>(InputObject(surface, VLM_MATERIAL_INPUT_COLOR0));
  EXPECT_EQ(NodeType(base), vlm_uint(VLM_MATERIAL_NODE_DIFFUSE));
  EXPECT_EQ(InputFloats(base, VLM_MATERIAL_INPUT_COLOR), (Floats{0, 0, 0, 0}));
  auto* lobe = static_cast<vlm_material_node>(InputObject(surface, VLM_MATERIAL_INPUT_COLOR1));
  EXPECT_EQ(NodeType(lobe), vlm_uint(VLM_MATERIAL_NODE_TRANSPARENT));
  EXPECT_EQ(InputFloats(lobe, VLM_MATERIAL_INPUT_COLOR), (Floats{1, 1, 1, 1}));

  // Layers 0 (dielectric, index 1.5), 1 (flagged, Fresnel none), 2 (unflagged conductor): the
  // flagged layer has no Fresnel, so the plain strength; then no flag at all: layer 0.
  auto sss = BaseShader::Alloc(SHADER_TYPE_SUBSURFACE);
  sss->SetParameter(9503, Data(0.25));
  sss->SetParameterVector(9511, Vec3{{0.5, 0.5, 1}});
  material->SetParameterLink(8002, sss);
  material->AddReflectionLayer(ReflectionLayer{"a", 0, BaseContainer(), 0});
  material->AddReflectionLayer(ReflectionLayer{"b", 1, BaseContainer(), 2});
  material->AddReflectionLayer(ReflectionLayer{"c", 2, BaseContainer(), 0});
  material->SetParameter(layerParameter(0, 145), Data(Int32(1)));
  material->SetParameter(layerParameter(0, 150), Data(1.5));
  material->SetParameter(layerParameter(2, 145), Data(Int32(2)));
  // The call overwrites surface with the new blend. The old handle is kept to show that the next
  // blend is laid on top of it as its first operand.
  vlm_material_node previous = surface;
  ASSERT_TRUE(BlendSubsurfaceIntoSurface(*context, data, system, settings, surface, pool));
  EXPECT_EQ(InputObject(surface, VLM_MATERIAL_INPUT_COLOR0), previous);
  // Layer 1 decides because it carries the flag. The dielectric in layer 0 would have made the
  // weight a node of its own instead of this constant.
  EXPECT_EQ(InputFloats(surface, VLM_MATERIAL_INPUT_WEIGHT), (Floats{0.25f, 0.25f, 0.25f, 1}));
  lobe = static_cast<vlm_material_node>(InputObject(surface, VLM_MATERIAL_INPUT_COLOR1));
  // With a subsurface shader linked, the lobe is a diffuse refraction in the shader's colour and
  // no longer the white transparent one.
  EXPECT_EQ(NodeType(lobe), vlm_uint(VLM_MATERIAL_NODE_DIFFUSE_REFRACTION));
  EXPECT_EQ(InputFloats(lobe, VLM_MATERIAL_INPUT_COLOR), (Floats{0.5f, 0.5f, 1, 1}));

  auto unflagged = BaseMaterial::Alloc(TYPE_MATERIAL);
  unflagged->SetParameterLink(8002, sss);
  unflagged->AddReflectionLayer(ReflectionLayer{"a", 0, BaseContainer(), 0});
  unflagged->AddReflectionLayer(ReflectionLayer{"c", 2, BaseContainer(), 0});
  unflagged->SetParameter(layerParameter(0, 145), Data(Int32(1)));
  unflagged->SetParameter(layerParameter(0, 150), Data(1.5));
  unflagged->SetParameter(layerParameter(2, 145), Data(Int32(2)));
  data._baseMaterial = unflagged.get();
  ASSERT_TRUE(BlendSubsurfaceIntoSurface(*context, data, system, settings, surface, pool));
  // weight = (1 - Fresnel(1.5)) x 0.25
  auto* weight = static_cast<vlm_material_node>(InputObject(surface, VLM_MATERIAL_INPUT_WEIGHT));
  EXPECT_EQ(InputUnsigned(weight, VLM_MATERIAL_INPUT_OP), vlm_uint(VLM_ARITHMETIC_MUL));
  // At normal incidence an index of 1.5 reflects 0.04, so the weight there is (1 - 0.04) x 0.25 =
  // 0.24. It falls further towards grazing angles as the reflection grows.
  EXPECT_EQ(InputFloats(weight, VLM_MATERIAL_INPUT_COLOR1), (Floats{0.25f, 0.25f, 0.25f, 1}));
  auto* inverted = static_cast<vlm_material_node>(InputObject(weight, VLM_MATERIAL_INPUT_COLOR0));
  EXPECT_EQ(InputUnsigned(inverted, VLM_MATERIAL_INPUT_OP), vlm_uint(VLM_ARITHMETIC_SUB));
  // The Fresnel node is the second operand and therefore the one that is subtracted.
  auto* fresnel = static_cast<vlm_material_node>(InputObject(inverted, VLM_MATERIAL_INPUT_COLOR1));
  EXPECT_EQ(NodeType(fresnel), vlm_uint(VLM_MATERIAL_NODE_FRESNEL));
  // Only the first component holds the index here, unlike the node made for a Fresnel shader,
  // which repeats it three times.
  EXPECT_EQ(InputFloats(fresnel, VLM_MATERIAL_INPUT_IOR), (Floats{1.5f, 0, 0, 0}));

  // Not a classic material: refused, the surface stays.
  auto other = BaseMaterial::Alloc(5702);
  data._baseMaterial = other.get();
  // Taken again because the last blend has replaced the surface. The check at the end shows that a
  // refusal happens without touching it.
  previous = surface;
  Result<void> refused = BlendSubsurfaceIntoSurface(*context, data, system, settings, surface, pool);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.GetError().ToString(),
            "Illegal state: Condition perMaterialData._baseMaterial->GetType() == 5703 not fulfilled. ");
  EXPECT_EQ(surface, previous);
}

}  // namespace
