// Skies: the physical sky's image size and layout, the sky node's image sources and their change
// checks (physical sky, classic material), its switches, and the scene environment's sky modes.
#include "NodeMaterialSupport.h"
#include "TranslationTestContext.h"

#include "nodematerial/vlmgraphnode.h"
#include "sceneresources/sceneenvironment.h"
#include "sceneresources/sky_node.h"
#include "sceneresources/skyimages.h"
#include "utility.h"

#include <hostsim/docbuilder.h>
#include <hostsim/files.h>
#include <hostsim/testing.h>

#include <cmath>
#include <filesystem>

using namespace glintwork_test;

namespace
{

// Adds to the base fixture a document to put skies in, the list of sky nodes that a scene
// environment walks, and an optional environment. The names context and info used here are not
// declared in this class but come with the base.
class SkyNodeTest : public SceneTranslationTest
{
protected:
  void SetUp() override
  {
    // The base has to run first, because the conversion settings are stored in its info further
    // down.
    SceneTranslationTest::SetUp();
    // No default picture: the default image is the grey substitute.
    root = std::filesystem::path(::testing::TempDir()) / ("glintwork_sky_" + std::to_string(::getpid()));
    // The process id in the name keeps test processes running at the same time out of each other's
    // folder.
    std::filesystem::create_directories(root);
    hostsim::SetFolder(FolderKind::APPLICATION, Url::FromPath(root.string()));
    // Has to be set before FromDocument reads the document. The tests compare colours such as 0.5
    // as they were entered, without a conversion in between.
    builder.GetDocument()->SetParameter(DOCUMENT_LINEAR_WORKFLOW, Data(false));
    info._conversionSettings = ConversionSettings::FromDocument(builder.GetDocument().get());
  }
  // The sky nodes let go of their images first, then the environment, and the base comes last
  // because the resources belong to its context.
  void TearDown() override
  {
    for (auto& sky : skies)
    {
      if (auto node = std::dynamic_pointer_cast<SkyNode>(sky))
      {
        // A test may have released its node already, as the one for the switches does, so a second
        // release has to succeed as well.
        EXPECT_TRUE(node->ReleaseResources());
      }
    }
    skies.clear();
    if (env)
      env->Release();
    std::filesystem::remove_all(root);
    SceneTranslationTest::TearDown();
  }

  // The document keeps the object alive; the plain pointer returned is for access and does not own
  // anything.
  BaseObject* AddObject(Int32 type)
  {
    std::shared_ptr<BaseObject> object = AllocObject(type);
    builder.GetDocument()->InsertObject(object);
    return object.get();
  }
  // Horizon and ground have fixed colours, green and blue. With a red zenith, the three components
  // of a texel therefore tell directly which part of the sky it shows. The document is a parameter
  // because one test needs a sky material in a second document.
  BaseMaterial* AddSkyMaterial(const std::shared_ptr<BaseDocument>& doc, const Vec3& zenith)
  {
    auto material = BaseMaterial::Alloc(TYPE_SKY_MATERIAL);
    material->SetParameterVector(SKY_ZENITH_COLOR, zenith);
    material->SetParameterVector(SKY_HORIZON_COLOR, Vec3{{0, 1, 0}});
    material->SetParameterVector(SKY_GROUND_COLOR, Vec3{{0, 0, 1}});
    doc->InsertMaterial(material);
    return material.get();
  }
  // A classic material lighting with its luminance channel.
  BaseMaterial* AddLuminousMaterial(const Vec3& color)
  {
    // The colour channel is black and switched off, so any light found in the result must come
    // from luminance. Parameter 2300 is the luminance colour and 2301 the factor on it.
    BaseMaterial* material = builder.AddClassicMaterial("sky", Vec3{{0, 0, 0}});
    material->SetChannelState(CHANNEL_COLOR, false);
    material->SetChannelState(CHANNEL_LUMINANCE, true);
    material->SetParameterVector(2300, color);
    material->SetParameter(2301, Data(1.0));
    return material;
  }
  // Also enters the node in skies, from which TearDown releases it. The order of the calls is the
  // order of the list, and that decides which sky the environment takes as the first active one.
  std::shared_ptr<SkyNode> MakeSky(BaseObject* object, bool enabled = true)
  {
    auto node = std::make_shared<SkyNode>(context.get(), object, &info, enabled);
    skies.push_back(node);
    return node;
  }

  // A failed query leaves the description zeroed, so the size checks of the caller fail as well
  // instead of reading random values.
  vlm_image_desc Desc(vlm_image image)
  {
    vlm_image_desc desc{};
    EXPECT_EQ(vlmImageGetInfo(image, VLM_IMAGE_DESC, sizeof(desc), &desc, nullptr), VLM_SUCCESS);
    return desc;
  }
  // Asks the library rather than the environment's own records which image the light carries. It
  // needs env to be set and initialised.
  vlm_image LightImage()
  {
    vlm_image image = nullptr;
    EXPECT_EQ(vlmLightGetInfo(env->GetLight(), 0x80F, sizeof(image), &image, nullptr), VLM_SUCCESS);
    return image;
  }
  // Null stands for no background image set; the variable is preset to that so a failed query does
  // not yield a random handle.
  vlm_image Background()
  {
    vlm_image background = nullptr;
    EXPECT_EQ(vlmSceneGetBackgroundImage(info._vlmScene, &background), VLM_SUCCESS);
    return background;
  }

  std::filesystem::path root;
  hostsim::DocBuilder builder;
  // Held as the general resource type because the environment's Update takes the list in this
  // form; TearDown casts back to reach the sky nodes.
  std::vector<std::shared_ptr<SceneResource>> skies;
  std::unique_ptr<SceneEnvironment> env;
};

TEST_F(SkyNodeTest, PhysicalSkyImageSizeFollowsTheExponent)
{
  struct Case
  {
    std::optional<Int32> exponent;
    Int32 width;
  };
  // From 6 on the width is two to the power of the exponent: 6 gives 64, 10 gives 1024, 14 gives
  // 16384. A missing exponent and the small or negative ones listed all fall back to 256.
  const Case cases[] = {{std::nullopt, 256}, {2, 256}, {5, 256}, {0, 256}, {-4, 256}, {6, 64}, {10, 1024}, {14, 16384}};
  for (const Case& c : cases)
  {
    // For the case without an exponent the container stays empty, so a missing entry is tested and
    // not a stored zero.
    BaseContainer params;
    if (c.exponent)
      params.SetInt32(PHYSICAL_SKY_RESOLUTION, *c.exponent);
    Result<std::pair<Int32, Int32>> size = PhysicalSkyResolution(params);
    ASSERT_TRUE(size) << c.width;
    EXPECT_EQ(size.GetValue().first, c.width);
    // The height is half the width, because the image spans a full turn across and half a turn
    // from top to bottom.
    EXPECT_EQ(size.GetValue().second, c.width / 2);
  }
  // Wider images would overflow the library's 32-bit image description: refused.
  for (Int32 exponent : {15, 31, 40})
  {
    BaseContainer params;
    // At 12 bytes per texel, exponent 15 would need 32768 x 16384 x 12 = 6442450944 bytes, beyond
    // what 32 bits hold, while 14 needs 1610612736 and fits. For 31 and 40 the width itself no
    // longer fits an Int32, so the exponent has to be checked before a width is computed from it.
    params.SetInt32(PHYSICAL_SKY_RESOLUTION, exponent);
    EXPECT_FALSE(PhysicalSkyResolution(params)) << exponent;
  }
  // A column of a 256 wide image covers 2 pi / 256, so column 0 is sampled in its middle, pi / 256
  // away from the edge at pi / 2. Rows are not shifted this way: row 0 lies exactly at the zenith.
  EXPECT_DOUBLE_EQ(SkyColumnAzimuth(0, 256), M_PI / 2 - M_PI / 256);
  EXPECT_DOUBLE_EQ(SkyRowElevation(0, 128), M_PI / 2);
}

TEST_F(SkyNodeTest, PhysicalSkyImageHasTheZenithRowLast)
{
  BaseMaterial* sky = AddSkyMaterial(builder.GetDocument(), Vec3{{1, 0, 0}});
  Result<std::vector<Float32>> rendered = RenderPhysicalSky(*sky, info._conversionSettings, 64, 32);
  ASSERT_TRUE(rendered);
  const std::vector<Float32>& texels = rendered.GetValue();
  // Asserted before any indexing: three floats per texel, without padding at the end of a row.
  ASSERT_EQ(texels.size(), 64u * 32u * 3u);
  // The last row in memory looks straight up (the zenith: red); the first row looks down but pi/h
  // (the ground: blue).
  const size_t last = 31u * 64u * 3u;
  for (Int32 j = 0; j < 64; ++j)
  {
    EXPECT_FLOAT_EQ(texels[last + 3 * j + 0], 1.0f) << j;
    EXPECT_FLOAT_EQ(texels[last + 3 * j + 1], 0.0f) << j;
    // The first row in memory is row 31, with elevation pi/2 - 31 pi/32 = -15 pi/32. Below the
    // horizon this sky shows the plain ground colour.
    EXPECT_FLOAT_EQ(texels[3 * j + 2], 1.0f) << j;
  }
  // Row i shows elevation pi/2 - pi i / h: the horizon's green blends into red with its sine.
  const Int32 row = 8;  // elevation pi/4
  // Rows are stored bottom up, so row 8 is found at memory row 31 - 8 = 23. Column 5 stands for
  // any other, since this sky's colour does not depend on the direction around.
  const size_t at = static_cast<size_t>(31 - row) * 64u * 3u + 5u * 3u;
  // With sin(pi/4) = 0.707, red comes to about 0.707 and green to the remaining 0.293.
  EXPECT_NEAR(texels[at + 0], std::sin(M_PI / 4), 1e-6);
  EXPECT_NEAR(texels[at + 1], 1 - std::sin(M_PI / 4), 1e-6);
  EXPECT_NEAR(texels[16u * 64u * 3u + 1u], 1 - std::sin(M_PI / 32), 1e-6);  // row 15: elevation pi/32
  // The sky material's render resources are freed again.
  EXPECT_FALSE(hostsim::IsSkyRenderInitialized(sky));

  BaseContainer params;
  // Exponent 6 gives 2^6 = 64 columns and 32 rows, the same size as rendered directly above.
  params.SetInt32(PHYSICAL_SKY_RESOLUTION, 6);
  ReleasePool pool;
  Result<vlm_image> image = CreatePhysicalSkyImage(*context, info._conversionSettings, sky, params, pool);
  ASSERT_TRUE(image) << image.GetError().ToString();
  const vlm_image_desc desc = Desc(image.GetValue());
  EXPECT_EQ(desc.image_width, 64u);
  EXPECT_EQ(desc.image_height, 32u);
  // Both pitches count bytes: three components of 4 bytes make 12 per texel, so a row has 768 and
  // the whole image 24576.
  EXPECT_EQ(desc.image_row_pitch, 64u * 12u);
  EXPECT_EQ(desc.image_slice_pitch, 64u * 32u * 12u);
  vlm_image_format format{};
  ASSERT_EQ(vlmImageGetInfo(image.GetValue(), VLM_IMAGE_FORMAT, sizeof(format), &format, nullptr), VLM_SUCCESS);
  EXPECT_EQ(format.num_components, 3u);
  EXPECT_EQ(format.type, vlm_uint(VLM_COMPONENT_TYPE_FLOAT32));
  // The new image is entered in the pool once, and the pool's Release is what frees it.
  EXPECT_EQ(pool.handles.count(image.GetValue()), 1u);
  EXPECT_FALSE(hostsim::IsSkyRenderInitialized(sky));
  // Emptying the pool here gives the error cases below a clean start, so the last check can show
  // that none of them left an image behind.
  EXPECT_TRUE(pool.Release(*context));

  // Errors: no material, a material of another type, an exponent too large.
  Result<vlm_image> none = CreatePhysicalSkyImage(*context, info._conversionSettings, nullptr, params, pool);
  ASSERT_FALSE(none);
  // The error text quotes the condition that failed, so rewording the condition in the code
  // changes this string too.
  EXPECT_EQ(none.GetError().ToString(), "Illegal argument: Condition skyMaterial not fulfilled.");
  BaseMaterial* classic = builder.AddClassicMaterial("classic", Vec3{{1, 1, 1}});
  Result<vlm_image> wrong = CreatePhysicalSkyImage(*context, info._conversionSettings, classic, params, pool);
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.GetError().ToString(), "Illegal argument: Condition skyMaterial->IsInstanceOf(1011149) not fulfilled.");
  params.SetInt32(PHYSICAL_SKY_RESOLUTION, 31);
  // The size refusal for a large exponent reaches the caller as an error of the whole image
  // creation.
  EXPECT_FALSE(CreatePhysicalSkyImage(*context, info._conversionSettings, sky, params, pool));
  EXPECT_TRUE(pool.handles.empty());
}

TEST_F(SkyNodeTest, PhysicalSkyIsBuiltFromTheDocumentsSkyMaterialAndWithoutOneHasNoImage)
{
  BaseObject* object = AddObject(TYPE_PHYSICAL_SKY);
  // No sky material: no image, nothing read.
  std::shared_ptr<SkyNode> node = MakeSky(object);
  // True for the physical sky, while a classic sky answers false although it is made from an
  // object as well.
  EXPECT_TRUE(node->HasSkyObject());
  // UpdateEnvironment reports whether the image changed, not whether one exists. Without an image
  // before or after, the answer is false.
  EXPECT_FALSE(node->UpdateEnvironment(info));
  EXPECT_EQ(node->GetImage(), nullptr);

  BaseMaterial* sky = AddSkyMaterial(builder.GetDocument(), Vec3{{1, 0, 0}});
  EXPECT_TRUE(node->UpdateEnvironment(info));
  ASSERT_NE(node->GetImage(), nullptr);
  // No resolution has been set on the object, so the fallback size of 256 x 128 applies.
  EXPECT_EQ(Desc(node->GetImage()).image_width, 256u);
  EXPECT_EQ(Desc(node->GetImage()).image_height, 128u);
  EXPECT_FLOAT_EQ(node->GetIntensity(), 1.0f);
  // Nothing was edited since the last call, so the image is kept and no change is reported.
  EXPECT_FALSE(node->UpdateEnvironment(info));

  // An edit of the material or of the object builds it again, once.
  sky->SetParameterVector(SKY_ZENITH_COLOR, Vec3{{0, 0, 1}});
  EXPECT_TRUE(node->UpdateEnvironment(info));
  // The repeated call shows that the node remembers the state it built from; otherwise it would
  // render the sky again on every update.
  EXPECT_FALSE(node->UpdateEnvironment(info));
  object->SetParameter(PHYSICAL_SKY_RESOLUTION, Data(Int32(7)));
  EXPECT_TRUE(node->UpdateEnvironment(info));
  // Exponent 7 gives 2^7 = 128 columns.
  EXPECT_EQ(Desc(node->GetImage()).image_width, 128u);

  // Another sky material takes over in the same call.
  hostsim::DocBuilder other;
  other.GetDocument()->InsertObject(object->Clone());
  ASSERT_NE(AddSkyMaterial(other.GetDocument(), Vec3{{0, 1, 1}}), nullptr);
  // The node keeps its object; just the document in the settings changes. The sky material is
  // looked up through that document, so this alone makes the node see a different one.
  info._conversionSettings.document = other.GetDocument().get();
  EXPECT_TRUE(node->UpdateEnvironment(info));
  EXPECT_NE(node->GetImage(), nullptr);

  // The sky material goes: the image goes too, and the next call has nothing to report.
  hostsim::DocBuilder empty;
  info._conversionSettings.document = empty.GetDocument().get();
  // Losing an image counts as a change, so the caller learns that it has to let go of the old one.
  // The absence that follows does not, hence false on the next call.
  EXPECT_TRUE(node->UpdateEnvironment(info));
  EXPECT_EQ(node->GetImage(), nullptr);
  EXPECT_FALSE(node->UpdateEnvironment(info));
}

TEST_F(SkyNodeTest, ClassicSkyMaterialGivesItsLuminanceColourAndIsBuiltAgainOnlyAfterAChange)
{
  BaseObject* object = AddObject(TYPE_SKY);
  std::shared_ptr<SkyNode> node = MakeSky(object);
  // For a classic sky the image comes from the material on its texture tag, not from the object
  // itself.
  EXPECT_FALSE(node->HasSkyObject());
  // Without texture tag nothing; a tag added later builds the image.
  EXPECT_FALSE(node->UpdateEnvironment(info));
  BaseMaterial* material = AddLuminousMaterial(Vec3{{1, 0.5, 0.25}});
  builder.AddTextureTag(object, material);
  EXPECT_TRUE(node->UpdateEnvironment(info));
  ASSERT_NE(node->GetImage(), nullptr);
  // A constant colour needs no real resolution, so it is stored in an image just 4 texels wide.
  EXPECT_EQ(Desc(node->GetImage()).image_width, 4u);
  EXPECT_EQ(ReadEnvironmentSource(material, info._conversionSettings).color, (Vec3{{1, 0.5, 0.25}}));
  EXPECT_FLOAT_EQ(node->GetIntensity(), 1.0f);
  EXPECT_FALSE(node->UpdateEnvironment(info));

  material->SetParameter(2301, Data(2.0));
  EXPECT_TRUE(node->UpdateEnvironment(info));
  // The factor is multiplied into the colour: 2 x (1, 0.5, 0.25) = (2, 1, 0.5). Values above 1 are
  // kept and not clipped.
  EXPECT_EQ(ReadEnvironmentSource(material, info._conversionSettings).color, (Vec3{{2, 1, 0.5}}));
  EXPECT_FALSE(node->UpdateEnvironment(info));

  // The tag goes: nothing to report, and the next tag is built even for the same material.
  object->KillTag(TYPE_TAG_TEXTURE);
  // Unlike a physical sky that loses its material, a classic sky without its tag reports no
  // change. It does forget what it was built from, which is why the same material is built again
  // below.
  EXPECT_FALSE(node->UpdateEnvironment(info));
  builder.AddTextureTag(object, material);
  EXPECT_TRUE(node->UpdateEnvironment(info));
}

TEST_F(SkyNodeTest, ClassicSkyMaterialChannelsAndTextures)
{
  struct Case
  {
    const char* what;
    bool luminance, colour;
    Float64 strength;
    Vec3 expected;
  };
  // Luminance wins over colour when both are on, and with neither the sky is black rather than
  // without an image. The last two rows differ in the texture strength: at 1 the shader's green is
  // used, at 0 the channel's own (0.25, 0, 0).
  const Case cases[] = {
    {"neither channel: black", false, false, 1.0, Vec3{{0, 0, 0}}},
    {"colour channel alone", false, true, 1.0, Vec3{{0.5, 0.5, 0.5}}},
    {"luminance before colour", true, true, 1.0, Vec3{{0, 1, 0}}},
    {"texture strength 0 ignores the texture", true, false, 0.0, Vec3{{0.25, 0, 0}}},
  };
  for (const Case& c : cases)
  {
    // A new material for each case keeps channel states and shaders of the previous one out of the
    // result.
    BaseMaterial* material = builder.AddClassicMaterial(c.what, Vec3{{0.5, 0.5, 0.5}});
    material->SetChannelState(CHANNEL_COLOR, c.colour);
    material->SetChannelState(CHANNEL_LUMINANCE, c.luminance);
    material->SetParameterVector(2300, Vec3{{0.25, 0, 0}});
    material->SetParameter(2302, Data(c.strength));
    material->SetParameterVector(2100, Vec3{{0.5, 0.5, 0.5}});
    material->SetParameter(2101, Data(1.0));
    // A colour shader on the luminance channel: its colour replaces the channel's.
    auto shader = BaseShader::Alloc(SHADER_COLOR);
    shader->SetParameterVector(1000, Vec3{{0, 1, 0}});
    shader->SetParameter(1001, Data(1.0));
    // The shader is made known in two places, as the channel's shader and as a link in parameter
    // 8002, in the same way as the checkerboard in the bake test.
    material->SetChannelShader(CHANNEL_LUMINANCE, shader);
    material->SetParameterLink(8002, shader);
    const EnvironmentSource source = ReadEnvironmentSource(material, info._conversionSettings);
    EXPECT_EQ(source.color, c.expected) << c.what;
    // A plain colour shader is resolved to its colour while the source is read, so no texture is
    // left to bake.
    EXPECT_EQ(source.texture, nullptr) << c.what;
    ReleasePool pool;
    // Starts at 0 so that the check for 1 proves the call has written it.
    Float32 intensity = 0;
    Result<vlm_image> image = CreateEnvironmentImageFromMaterial(*context, info._conversionSettings, material, pool, intensity);
    ASSERT_TRUE(image) << c.what;
    EXPECT_FLOAT_EQ(intensity, 1.0f) << c.what;
    EXPECT_EQ(Desc(image.GetValue()).image_width, 4u) << c.what;
    EXPECT_TRUE(pool.Release(*context));
  }
}

TEST_F(SkyNodeTest, ClassicSkyTextureBakesIntoItsImage)
{
  // A checkerboard on the luminance channel, baked at its own 4 x 2 (no renderer settings).
  auto checker = BaseShader::Alloc(SHADER_CHECKER);
  checker->SetParameterVector(1000, Vec3{{1, 0, 0}});
  checker->SetParameterVector(1001, Vec3{{0, 0, 1}});
  checker->SetParameter(1002, Data(2.0));
  checker->SetParameter(9101001, Data(Int32(4)));
  checker->SetParameter(9101002, Data(Int32(2)));
  // The channel's own grey differs from both checker colours, so it would stand out if it were
  // used in place of the texture.
  BaseMaterial* material = AddLuminousMaterial(Vec3{{0.25, 0.25, 0.25}});
  material->SetChannelShader(CHANNEL_LUMINANCE, checker);
  material->SetParameterLink(8002, checker);
  material->SetParameter(2302, Data(1.0));
  // A checkerboard cannot be reduced to one colour, so the shader itself is handed on as the
  // texture to bake.
  EXPECT_EQ(ReadEnvironmentSource(material, info._conversionSettings).texture, checker.get());

  ReleasePool pool;
  Float32 intensity = 0;
  Result<vlm_image> image = CreateEnvironmentImageFromMaterial(*context, info._conversionSettings, material, pool, intensity);
  ASSERT_TRUE(image) << image.GetError().ToString();
  ASSERT_NE(image.GetValue(), nullptr);
  EXPECT_FLOAT_EQ(intensity, 1.0f);
  EXPECT_EQ(pool.handles.count(image.GetValue()), 1u);
  const vlm_image_desc desc = Desc(image.GetValue());
  EXPECT_EQ(desc.image_width, 4u);
  // The bake follows the shader's own size in both directions; nothing forces it to a square or to
  // a minimum.
  EXPECT_EQ(desc.image_height, 2u);
  vlm_image_format format{};
  ASSERT_EQ(vlmImageGetInfo(image.GetValue(), VLM_IMAGE_FORMAT, sizeof format, &format, nullptr), VLM_SUCCESS);
  EXPECT_EQ(format.num_components, 3u);
  // A baked shader is stored with 8 bits per component, unlike the physical sky's floating-point
  // image.
  EXPECT_EQ(format.type, vlm_uint(VLM_COMPONENT_TYPE_UINT8));
  // Baking has to initialise the shader for rendering; this checks that it is freed again
  // afterwards.
  EXPECT_FALSE(checker->IsRenderInitialized());
  EXPECT_TRUE(pool.Release(*context));

  // Through the sky node: the baked image, not the channel's constant colour.
  BaseObject* object = AddObject(TYPE_SKY);
  builder.AddTextureTag(object, material);
  std::shared_ptr<SkyNode> node = MakeSky(object);
  EXPECT_TRUE(node->UpdateEnvironment(info));
  ASSERT_NE(node->GetImage(), nullptr);
  EXPECT_EQ(Desc(node->GetImage()).image_width, 4u);
  // A constant colour gives an image of width 4 too, so the width alone would not tell the two
  // apart.
  EXPECT_EQ(Desc(node->GetImage()).image_height, 2u);
}

TEST_F(SkyNodeTest, NodeMaterialSkyIsBakedAtTheDocumentsBakeResolution)
{
  NodeRegistration nodes;
  ASSERT_TRUE(nodes.ok);
  const Id provider("brevix.glintwork.previewprovider.roundrobin");
  // The provider answers with one flat colour, which is enough here because the test looks at
  // image sizes and not at texels.
  ASSERT_TRUE(PreviewProviderRegistry().Insert(provider, [] { return std::make_unique<FlatColourPreviewProvider>(Vec4f{{0.5f, 0.5f, 0.5f, 0.5f}}); }));
  // Takes the provider out of the registry on leaving the test, also when an assertion returns
  // early, so other tests do not find it. It is created after the insertion has been asserted, so
  // it erases just what was added here.
  struct Unregister
  {
    Id id;
    ~Unregister() { PreviewProviderRegistry().Erase(id); }
  } unregister{provider};
  VideoPostNode* renderer = builder.AddVideoPost(GLINTWORK_VIDEOPOST_ID).GetValue();
  ASSERT_NE(renderer, nullptr);
  // Parameters 1030 and 1032 hold width and height for the final frame, 1031 and 1033 those for
  // other renders. All four values differ, so reading the wrong one would show.
  renderer->SetParameter(1030, Data(Int32(64)));
  renderer->SetParameter(1032, Data(Int32(32)));
  renderer->SetParameter(1031, Data(Int32(16)));
  renderer->SetParameter(1033, Data(Int32(8)));
  NodeGraph graph = MakeDefaultGraph();
  // The node and its connection are made in one transaction and become part of the graph with
  // Commit.
  ASSERT_TRUE(graph.BeginTransaction());
  AddNode(graph, "checker", Id("brevix.glintwork.node.checkerboard"));
  Connect(graph, "checker", "brevix.glintwork.node.checkerboard.result", "uber", "emission.color");
  ASSERT_TRUE(graph.Commit());
  // Only an output port of a translated node can be baked.
  EXPECT_TRUE(VlmGraphNodeInterface::IsPortBakeable(Port(graph, "checker", '>', "brevix.glintwork.node.checkerboard.result")));
  // An input port is refused even though something is connected to it, and so is an empty node
  // handle.
  EXPECT_FALSE(VlmGraphNodeInterface::IsPortBakeable(Port(graph, "uber", '<', "emission.color")));
  EXPECT_FALSE(VlmGraphNodeInterface::IsPortBakeable(GraphNode()));
  ReleasePool pool;
  const GraphRecord none;
  struct Case
  {
    bool finalFrame;
    vlm_uint width, height;
  };
  for (const Case& c : {Case{true, 64, 32}, Case{false, 16, 8}})
  {
    // The context's flag alone chooses the pair of sizes: the same graph gives 64 x 32 with it and
    // 16 x 8 without.
    context->finalRender = c.finalFrame;
    Result<NodeEnvironmentImage> baked =
      CreateEnvironmentImageFromNodeMaterial(*context, info._conversionSettings, graph, none, pool);
    ASSERT_TRUE(baked) << baked.GetError().ToString();
    ASSERT_TRUE(baked.GetValue().made);
    EXPECT_EQ(Desc(baked.GetValue().image).image_width, c.width) << c.finalFrame;
    EXPECT_EQ(Desc(baked.GetValue().image).image_height, c.height) << c.finalFrame;
  }
  // A bake size below 1 is refused with its error, and no image is made.
  context->finalRender = true;
  // Just the width is invalid; the height is still 32, so one bad dimension must be enough to
  // refuse. The final flag is set first because 1030 is not read otherwise.
  renderer->SetParameter(1030, Data(Int32(0)));
  Result<NodeEnvironmentImage> refused =
    CreateEnvironmentImageFromNodeMaterial(*context, info._conversionSettings, graph, none, pool);
  // An error, in contrast to a graph without a usable surface, which succeeds with made set to
  // false.
  EXPECT_FALSE(refused);
  EXPECT_TRUE(pool.Release(*context));
}

TEST_F(SkyNodeTest, SwitchesAreReportedUntilCleared)
{
  BaseObject* object = AddObject(TYPE_SKY);
  std::shared_ptr<SkyNode> node = MakeSky(object);
  EXPECT_TRUE(node->IsActive());
  Result<bool> enabled = node->SetEnabled(false);
  ASSERT_TRUE(enabled);
  // The Result carries the new state and not the success of the call: the assertion above checks
  // that it worked, this line that the sky is now off.
  EXPECT_FALSE(enabled.GetValue());
  EXPECT_TRUE(node->IsEnabledChanged());
  EXPECT_FALSE(node->IsActive());
  ASSERT_TRUE(node->SetEnabled(true));
  // The switch is back at its first value and still counts as changed. The flag records that
  // something was set since the last ClearChanges and does not compare with the earlier state.
  EXPECT_TRUE(node->IsEnabledChanged());
  node->ClearChanges();
  EXPECT_FALSE(node->IsEnabledChanged());

  std::shared_ptr<BaseTag> tag = object->MakeTag(5637);
  tag->SetParameter(1002, Data(false));
  Result<bool> tagged = node->SetVisibilityTag(tag.get());
  ASSERT_TRUE(tagged);
  // As with SetEnabled, the value inside is the state taken from the tag, here "not visible to the
  // camera".
  EXPECT_FALSE(tagged.GetValue());
  EXPECT_TRUE(node->IsVisibilityChanged());
  EXPECT_FALSE(node->IsCameraVisible());

  Matrix m = MatrixMove(Vec3{{1, 2, 3}});
  ASSERT_TRUE(node->SetTransform(m));
  EXPECT_TRUE(node->IsTransformChanged());
  EXPECT_EQ(node->GetMatrix(), m);
  node->ClearChanges();
  // ClearChanges resets all three flags together, but leaves the values themselves as they are.
  EXPECT_FALSE(node->IsTransformChanged() || node->IsVisibilityChanged() || node->IsEnabledChanged());

  ASSERT_TRUE(node->ReleaseResources());
  // The sky is still switched on at this point, so IsActive must depend on the released resources
  // as well as on the switch.
  EXPECT_FALSE(node->IsActive());
}

TEST_F(SkyNodeTest, EnvironmentShowsTheFirstActiveSky)
{
  env = std::make_unique<SceneEnvironment>(context.get());
  ASSERT_TRUE(env->Init());
  // Mode 1: a sky without its own texture lights with the default image, no black background.
  BaseObject* plain = AddObject(TYPE_SKY);
  std::shared_ptr<SkyNode> plainSky = MakeSky(plain);
  Result<bool> first = env->Update(skies, info, true);
  ASSERT_TRUE(first) << first.GetError().ToString();
  // Update reports whether the environment changed; the first call has to, since the light is
  // attached by it.
  EXPECT_TRUE(first.GetValue());
  EXPECT_EQ(env->GetMode(), SceneEnvironment::MODE_SKY_DEFAULT);
  EXPECT_TRUE(env->IsAttached());
  ASSERT_NE(env->GetDefaultImage(), nullptr);
  // The light and the environment must agree on the image, so the handle is compared and not
  // merely checked for being set.
  EXPECT_EQ(LightImage(), env->GetDefaultImage());
  EXPECT_EQ(Background(), nullptr);
  EXPECT_EQ(env->GetActiveSky(), plainSky);

  // Mode 0: the sky's texture tag gives its image; the sky is placed, and a second sky lets go of its image.
  BaseMaterial* material = AddLuminousMaterial(Vec3{{1, 1, 1}});
  builder.AddTextureTag(plain, material);
  ASSERT_TRUE(plainSky->SetTransform(MatrixMove(Vec3{{0, 100, 0}})));
  BaseObject* second = AddObject(TYPE_SKY);
  builder.AddTextureTag(second, material);
  std::shared_ptr<SkyNode> secondSky = MakeSky(second);
  // Builds the second sky's image ahead of time. Without this it would have none, and the check
  // below that Update drops it would prove nothing.
  ASSERT_TRUE(secondSky->UpdateEnvironment(info));
  Result<bool> textured = env->Update(skies, info, true);
  ASSERT_TRUE(textured);
  EXPECT_TRUE(textured.GetValue());
  EXPECT_EQ(env->GetMode(), SceneEnvironment::MODE_SKY);
  // The default image belongs to the default mode and is given up as soon as a sky brings its own.
  EXPECT_EQ(env->GetDefaultImage(), nullptr);
  ASSERT_NE(plainSky->GetImage(), nullptr);
  EXPECT_EQ(LightImage(), plainSky->GetImage());
  EXPECT_EQ(secondSky->GetImage(), nullptr);
  EXPECT_EQ(Background(), nullptr);
  float m[16] = {};
  ASSERT_EQ(vlmLightGetInfo(env->GetLight(), 0x803, sizeof(m), m, nullptr), VLM_SUCCESS);
  // Index 7 is 1 x 4 + 3, the second row's fourth element, which holds the 100 that the sky was
  // moved along its second axis.
  EXPECT_FLOAT_EQ(m[7], 100.0f);  // the library keeps the placement by columns
  // Update takes the change flags of the sky it shows and clears them, so the call after this one
  // finds nothing to do.
  EXPECT_FALSE(plainSky->IsTransformChanged());
  EXPECT_FALSE(env->Update(skies, info, true).GetValue());

  // The camera switch off: a black background behind the same light.
  std::shared_ptr<BaseTag> tag = plain->MakeTag(5637);
  tag->SetParameter(1002, Data(false));
  // The tag affects what the camera sees and not the lighting, so the light's image below must
  // remain the sky's own.
  ASSERT_TRUE(plainSky->SetVisibilityTag(tag.get()));
  ASSERT_TRUE(env->Update(skies, info, true).GetValue());
  EXPECT_EQ(Background(), env->GetBlackImage());
  EXPECT_EQ(LightImage(), plainSky->GetImage());

  // The first sky switched off: the second one shows.
  ASSERT_TRUE(plainSky->SetEnabled(false));
  ASSERT_TRUE(env->Update(skies, info, true).GetValue());
  EXPECT_EQ(env->GetActiveSky(), secondSky);
  // This image was dropped while the first sky was shown, so it has to be built again on taking
  // over.
  ASSERT_NE(secondSky->GetImage(), nullptr);
  EXPECT_EQ(LightImage(), secondSky->GetImage());
  // The black background belonged to the first sky's camera switch. The second sky has no such
  // tag, so the background must be removed again.
  EXPECT_EQ(Background(), nullptr);

  // No sky left, a visible light: detached.
  ASSERT_TRUE(secondSky->SetEnabled(false));
  // The flag is set by hand because no light is translated in this test; the environment reads it
  // from info when no sky is active.
  info._hasVisibleLight = true;
  ASSERT_TRUE(env->Update(skies, info, true).GetValue());
  EXPECT_EQ(env->GetMode(), SceneEnvironment::MODE_NONE);
  EXPECT_FALSE(env->IsAttached());
  EXPECT_EQ(env->GetActiveSky(), nullptr);
}

TEST_F(SkyNodeTest, PhysicalSkyWithoutSkyMaterialLeavesTheLightDetached)
{
  env = std::make_unique<SceneEnvironment>(context.get());
  ASSERT_TRUE(env->Init());
  MakeSky(AddObject(TYPE_PHYSICAL_SKY));
  Result<bool> updated = env->Update(skies, info, true);
  ASSERT_TRUE(updated) << updated.GetError().ToString();
  // The mode remains that of a sky with its own image although there is none. A physical sky
  // without its material does not fall back to the default image as a classic sky does.
  EXPECT_EQ(env->GetMode(), SceneEnvironment::MODE_SKY);
  EXPECT_FALSE(env->IsAttached());
  // Counts in the library's scene to confirm that the light is really out of it and not just
  // marked as detached.
  EXPECT_EQ(SceneCount(VLM_SCENE_LIGHT_COUNT), 0u);
}

TEST_F(SkyNodeTest, NodeMaterialEmissionBecomesTheEnvironment)
{
  NodeRegistration nodes;
  ASSERT_TRUE(nodes.ok);
  ReleasePool pool;
  const GraphRecord none;

  // Constant emission: a 4 x 4 image of colour times intensity, intensity 1.
  NodeGraph graph = MakeDefaultGraph();
  SetPortValue(graph, "uber", "emission.color", Color(1, 0, 0));
  // Both inputs are constants, so they are multiplied into the texels, (1, 0, 0) x 2 = (2, 0, 0),
  // and the intensity returned stays 1 to avoid applying the factor twice.
  SetPortValue(graph, "uber", "emission.intensity", Data(2.0));
  Result<NodeEnvironmentImage> constant =
    CreateEnvironmentImageFromNodeMaterial(*context, info._conversionSettings, graph, none, pool);
  ASSERT_TRUE(constant) << constant.GetError().ToString();
  ASSERT_TRUE(constant.GetValue().made);
  EXPECT_EQ(Desc(constant.GetValue().image).image_width, 4u);
  EXPECT_FLOAT_EQ(constant.GetValue().intensity, 1.0f);
  EXPECT_EQ(pool.handles.size(), 1u);

  // A connected colour with a constant intensity: the intensity goes out beside the image, which
  // replaces the one before in the pool.
  ASSERT_TRUE(graph.BeginTransaction());
  AddNode(graph, "checker", Id("brevix.glintwork.node.checkerboard"));
  Connect(graph, "checker", "brevix.glintwork.node.checkerboard.result", "uber", "emission.color");
  ASSERT_TRUE(graph.Commit());
  SetPortValue(graph, "uber", "emission.intensity", Data(3.0));
  Result<NodeEnvironmentImage> connected =
    CreateEnvironmentImageFromNodeMaterial(*context, info._conversionSettings, graph, none, pool);
  ASSERT_TRUE(connected) << connected.GetError().ToString();
  ASSERT_TRUE(connected.GetValue().made);
  EXPECT_FLOAT_EQ(connected.GetValue().intensity, 3.0f);
  // Still one handle: the image of the first call has been freed. The next check makes sure that
  // the remaining one is the new image.
  EXPECT_EQ(pool.handles.size(), 1u);
  EXPECT_EQ(pool.handles.count(connected.GetValue().image), 1u);

  // The intensity alone connected: it is baked as the image, the intensity constant goes out.
  NodeGraph alone = MakeDefaultGraph();
  ASSERT_TRUE(alone.BeginTransaction());
  AddNode(alone, "image", Id("brevix.glintwork.node.image"));
  Connect(alone, "image", "brevix.glintwork.node.image.result.alpha", "uber", "emission.intensity");
  ASSERT_TRUE(alone.Commit());
  SetPortValue(alone, "uber", "emission.intensity", Data(5.0));
  SetPortValue(alone, "uber", "emission.color", Color(0, 1, 0));
  Result<NodeEnvironmentImage> baked =
    CreateEnvironmentImageFromNodeMaterial(*context, info._conversionSettings, alone, none, pool);
  ASSERT_TRUE(baked) << baked.GetError().ToString();
  EXPECT_TRUE(baked.GetValue().made);
  EXPECT_FLOAT_EQ(baked.GetValue().intensity, 5.0f);
  EXPECT_TRUE(pool.Release(*context));

  // No uber surface behind the end node: no image and no error.
  NodeGraph bare = NodeGraph::Create();
  Result<NodeEnvironmentImage> nothing =
    CreateEnvironmentImageFromNodeMaterial(*context, info._conversionSettings, bare, none, pool);
  ASSERT_TRUE(nothing);
  EXPECT_FALSE(nothing.GetValue().made);
  Result<NodeEnvironmentImage> invalid =
    CreateEnvironmentImageFromNodeMaterial(*context, info._conversionSettings, NodeGraph(), none, pool);
  ASSERT_TRUE(invalid);
  EXPECT_FALSE(invalid.GetValue().made);
  EXPECT_TRUE(pool.handles.empty());
}

TEST_F(SkyNodeTest, NodeMaterialSkyIsBuiltAgainOnlyAfterAnEdit)
{
  NodeRegistration nodes;
  ASSERT_TRUE(nodes.ok);
  NodeGraph graph = MakeDefaultGraph();
  SetPortValue(graph, "uber", "emission.color", Color(0.5, 0.5, 0.5));
  // The material wraps the same graph the test holds, so the later edit through graph is seen by
  // the material without setting it again.
  BaseMaterial* material = builder.AddNodeMaterial("glow", ids::NODESPACE, std::make_shared<NodeMaterialGraph>(graph));
  BaseObject* object = AddObject(TYPE_SKY);
  builder.AddTextureTag(object, material);
  std::shared_ptr<SkyNode> node = MakeSky(object);
  EXPECT_TRUE(node->UpdateEnvironment(info));
  ASSERT_NE(node->GetImage(), nullptr);
  EXPECT_FALSE(node->UpdateEnvironment(info));
  // The colour stays as it was; a change of the intensity alone must be enough to have the sky
  // built again.
  SetPortValue(graph, "uber", "emission.intensity", Data(4.0));
  EXPECT_TRUE(node->UpdateEnvironment(info));
  // The edit is recorded with the build, so it triggers one rebuild and not one per update.
  EXPECT_FALSE(node->UpdateEnvironment(info));
}

}  // namespace
