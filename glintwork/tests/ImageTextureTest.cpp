// Host textures for the texture nodes: pixel conversion into library images, the time-to-frame
// mapping of sequences, and the image node's translator inside a node material.
#include "NodeMaterialSupport.h"
#include "TranslationTestContext.h"

#include "nodematerial/vlmnodes/vlm_nodes.h"
#include "nodematerial/vlmnodes/vlm_texture_nodes.h"

#include <hostsim/render.h>
#include <hostsim/testing.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <optional>
#include <cstring>
#include <filesystem>

#include <stb_image_write.h>

namespace glintwork_test
{
namespace
{

// Gives each test a folder on disk and a texture state. Files go through the same loading and
// conversion calls as in the translators, and the results are read back from the state or as raw
// bytes.
class ImageTextureTest : public SceneTranslationTest
{
protected:
  void SetUp() override
  {
    SceneTranslationTest::SetUp();
    // The process id in the name keeps test runs that happen at the same time out of each other's
    // files.
    folder = std::filesystem::temp_directory_path() / ("glintwork_images_" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
  }
  void TearDown() override
  {
    // The images were created in the base fixture's context, so they are deleted before the base
    // class takes that context down.
    DeleteStateImages(state);
    std::filesystem::remove_all(folder);
    SceneTranslationTest::TearDown();
  }
  Url WritePng(const char* name, int w, int h, int channels, const std::vector<unsigned char>& texels)
  {
    const std::string path = (folder / name).string();
    // The stride of w * channels means tightly packed rows. The check is an EXPECT because a fatal
    // assertion cannot be used in a function that returns a value.
    EXPECT_NE(stbi_write_png(path.c_str(), w, h, channels, texels.data(), w * channels), 0);
    return Url::FromPath(path);
  }
  // Loads the file and converts it with the given parameters.
  void Convert(const Url& url, InputParameters parameters = {})
  {
    // The parameters come in by value, so adding the URL does not touch the caller's map, which
    // the tests use again.
    parameters[imageports::URL] = InputParameter::Constant(Data(url));
    Result<TextureRef> texture = LoadImageTexture({}, parameters);
    ASSERT_TRUE(texture.IsSuccess());
    // Loading can succeed without an image, so the image is checked apart from the result.
    ASSERT_NE(texture.GetValue()->GetImage(), nullptr) << url.GetText();
    ThreadedTexture sampler;
    ASSERT_TRUE(sampler.Init(texture.GetValue()).IsSuccess());
    // What is made depends on the want flags in the state, which the test sets beforehand.
    CreateVlmImagesFromTexture(state, parameters, context.get(), texture.GetValue(), sampler);
  }
  // The texels the conversion writes for the file.
  ConvertedPixels Pixels(const Url& url, InputParameters parameters = {})
  {
    // Takes the same steps as Convert but stops before library images are made, so that a test can
    // compare the converted bytes.
    parameters[imageports::URL] = InputParameter::Constant(Data(url));
    Result<TextureRef> texture = LoadImageTexture({}, parameters);
    EXPECT_TRUE(texture && texture.GetValue()->GetImage());
    // The EXPECT above does not leave the function, so this return keeps the code below from using
    // a null image.
    if (!texture || !texture.GetValue()->GetImage())
      return {};
    ThreadedTexture sampler;
    EXPECT_TRUE(sampler.Init(texture.GetValue()).IsSuccess());
    Result<ConvertedPixels> pixels = ConvertTexturePixels(*texture.GetValue()->GetImage(), sampler, parameters);
    EXPECT_TRUE(pixels.IsSuccess());
    return pixels ? pixels.GetValue() : ConvertedPixels{};
  }
  static vlm_image_format Format(vlm_image image)
  {
    vlm_image_format format{};
    EXPECT_EQ(vlmImageGetInfo(image, VLM_IMAGE_FORMAT, sizeof format, &format, nullptr), VLM_SUCCESS);
    return format;
  }

  std::filesystem::path folder;
  // Input and output at once: the tests set _wantColor and _wantAlpha, and the conversion fills in
  // the images, the size, the rate and the length.
  ImageTextureState state;
};

TEST(ImageConversionTest, EightBitAndHalfValues)
{
  const std::pair<Float32, int> bytes[] = {{1.5f, 255}, {0.999f, 254}, {1.0f, 255}, {0.5f, 127}, {-0.25f, 0}, {NAN, 0}};
  // Values are clamped and then truncated: 0.999 * 255 = 254.7 gives 254 and 0.5 * 255 = 127.5
  // gives 127. Not-a-number gives 0.
  for (auto [x, q] : bytes)
    EXPECT_EQ(ToUnorm8(x), q) << x;
  // The table method truncates: 1 + 3/4096 lies nearer to the next half above 1 but gives 1.
  const std::pair<Float32, UInt16> halves[] = {
    {1.0f, 0x3C00}, {1.0f + 3.0f / 4096.0f, 0x3C00}, {-2.0f, 0xC000}, {65504.0f, 0x7BFF},
    {1e6f, 0x7C00}, {std::ldexp(1.0f, -20), 0x0010}, {1e-9f, 0x0000}, {0.333333f, 0x3555},
  };
  // The limits of the format: 65504 is the largest finite half, 1e6 becomes infinity (0x7C00),
  // 2^-20 is 16 steps of the smallest subnormal 2^-24 and so gives 0x0010, and 1e-9 lies below
  // that step and becomes 0.
  for (auto [x, h] : halves)
    EXPECT_EQ(ToHalf(x), h) << x;
}

TEST_F(ImageTextureTest, GreyEightBitGivesOneComponentImagesTexelByTexel)
{
  // Six distinct texels over two rows: each must land at its own place (the sampler is asked at
  // the texel corners x / W, y / H, which address that texel).
  const std::vector<unsigned char> grey = {0, 51, 102, 153, 204, 255};
  // Raw mode leaves the samples as stored. Without it they would be made linear and could not be
  // compared with the bytes in the file.
  InputParameters raw;
  raw[imageports::MODE] = InputParameter::Constant(Data(Id("raw")));
  state._wantColor = state._wantAlpha = true;
  const Url file = WritePng("grey.png", 3, 2, 1, grey);
  Convert(file, raw);
  ASSERT_NE(state._colorImage, nullptr);
  ASSERT_NE(state._alphaImage, nullptr);
  EXPECT_EQ(state._width, 3.0f);
  EXPECT_EQ(state._height, 2.0f);
  // A grey file has one channel, so the colour image also has a single component and is not
  // widened to four.
  for (vlm_image image : {state._colorImage, state._alphaImage})
  {
    const vlm_image_format format = Format(image);
    EXPECT_EQ(format.num_components, 1u);
    EXPECT_EQ(format.type, static_cast<vlm_uint>(VLM_COMPONENT_TYPE_UINT8));
  }
  const ConvertedPixels pixels = Pixels(file, raw);
  ASSERT_EQ(pixels.color.size(), 6u);
  // Dividing by 255 and multiplying again can land just below the whole number, and truncation
  // then loses one, hence the tolerance of 1.
  for (size_t i = 0; i < grey.size(); ++i)
    EXPECT_NEAR(pixels.color[i], grey[i], 1) << i;  // q() truncates v / 255 * 255
  // The source has no alpha channel, so each texel counts as fully opaque.
  EXPECT_EQ(pixels.alpha, std::vector<unsigned char>(6, 255));
}

TEST_F(ImageTextureTest, ColourWithAlphaSplitsIntoAnOpaqueColourImageAndAnAlphaImage)
{
  // Two texels: red with alpha 128 and green with alpha 255.
  const std::vector<unsigned char> rgba = {255, 0, 0, 128, 0, 255, 0, 255};
  InputParameters raw;
  raw[imageports::MODE] = InputParameter::Constant(Data(Id("raw")));
  state._wantColor = true;
  const Url file = WritePng("rgba.png", 2, 1, 4, rgba);
  Convert(file, raw);
  ASSERT_NE(state._colorImage, nullptr);
  EXPECT_EQ(state._alphaImage, nullptr);  // not wanted
  EXPECT_EQ(Format(state._colorImage).num_components, 4u);
  const ConvertedPixels pixels = Pixels(file, raw);
  // The first texel's alpha of 128 does not appear in the colour image, whose fourth component is
  // 255; it goes into the separate alpha bytes.
  EXPECT_EQ(pixels.color, (std::vector<unsigned char>{255, 0, 0, 255, 0, 255, 0, 255}));
  ASSERT_EQ(pixels.alpha.size(), 2u);
  EXPECT_NEAR(pixels.alpha[0], 128, 1);
  EXPECT_EQ(pixels.alpha[1], 255);

  // The state is used again for the next conversion. Deleting its images first makes the null
  // check on the colour image meaningful.
  DeleteStateImages(state);
  state._wantColor = false;
  state._wantAlpha = true;
  Convert(file, raw);
  EXPECT_EQ(state._colorImage, nullptr);
  ASSERT_NE(state._alphaImage, nullptr);
  EXPECT_EQ(Format(state._alphaImage).num_components, 1u);

  // Neither output wanted: the details are set and no image is made.
  DeleteStateImages(state);
  state._wantAlpha = false;
  // Cleared so that the width of 2 found below must come from this conversion and not from an
  // earlier one.
  state._width = 0;
  Convert(WritePng("rgba.png", 2, 1, 4, rgba), raw);
  EXPECT_EQ(state._width, 2.0f);
  EXPECT_EQ(state._colorImage, nullptr);
  EXPECT_EQ(state._alphaImage, nullptr);
}

TEST_F(ImageTextureTest, FloatImagesKeepValuesAboveOne)
{
  const std::string path = (folder / "bright.hdr").string();
  // These values survive the shared-exponent encoding of the file without loss: the largest, 2.5,
  // sets a step of 1/64, which gives 160, 32 and 16 steps.
  const float texels[] = {2.5f, 0.5f, 0.25f};
  ASSERT_NE(stbi_write_hdr(path.c_str(), 1, 1, 3, texels), 0);
  state._wantColor = true;
  // No mode is given, yet the values come back unchanged: float data is not put through the sRGB
  // curve.
  Convert(Url::FromPath(path));
  ASSERT_NE(state._colorImage, nullptr);
  EXPECT_EQ(Format(state._colorImage).type, static_cast<vlm_uint>(VLM_COMPONENT_TYPE_FLOAT32));
  const ConvertedPixels pixels = Pixels(Url::FromPath(path));
  // One texel of four floats is 16 bytes. The file had three channels; the fourth is filled with
  // 1.
  ASSERT_EQ(pixels.color.size(), 16u);
  float color[4];
  std::memcpy(color, pixels.color.data(), sizeof color);
  EXPECT_FLOAT_EQ(color[0], 2.5f);
  EXPECT_FLOAT_EQ(color[1], 0.5f);
  EXPECT_FLOAT_EQ(color[3], 1.0f);
}

// A 16-bit RGB bitmap gives four-component half-float colour: each sample as a half (made linear
// unless the mode is raw) and a fourth component of 1 in every pixel.
TEST_F(ImageTextureTest, SixteenBitColourGivesHalfFloatImagesWithAnOpaqueFourthComponent)
{
  // The image is built in memory, so the samples are known exactly and no file decoder takes part.
  auto image = std::make_shared<ImageInterface>();
  image->width = 2;
  image->height = 1;
  image->channels = 3;
  image->bitsPerComponent = 16;
  image->colorSpace = Id(IMAGE_COLORSPACE_RGB);
  image->pixels = {1.0f, 0.5f, 0.0f, 0.25f, 0.75f, 1.0f};
  const TextureRef texture = MakeTexture(image, Url::FromPath("/memory/sixteen.png"));
  ASSERT_NE(texture, nullptr);
  ThreadedTexture sampler;
  ASSERT_TRUE(sampler.Init(texture).IsSuccess());
  for (const bool raw : {true, false})
  {
    SCOPED_TRACE(raw ? "raw" : "colour");
    InputParameters parameters;
    if (raw)
      parameters[imageports::MODE] = InputParameter::Constant(Data(Id("raw")));
    Result<ConvertedPixels> converted = ConvertTexturePixels(*image, sampler, parameters);
    ASSERT_TRUE(converted.IsSuccess());
    const ConvertedPixels& pixels = converted.GetValue();
    EXPECT_EQ(pixels.type, static_cast<vlm_uint>(VLM_COMPONENT_TYPE_FLOAT16));
    EXPECT_EQ(pixels.components, 4u);
    // Two pixels of four components at two bytes each make 16 bytes.
    ASSERT_EQ(pixels.color.size(), 2u * 4u * 2u);
    std::array<UInt16, 8> halves{};
    std::memcpy(halves.data(), pixels.color.data(), sizeof halves);
    for (size_t i = 0; i < 6; ++i)
    {
      // The source has three samples per pixel and the result four, so sample i goes to i / 3 * 4
      // + i % 3. For i = 4, the second sample of the second pixel, that is 4 + 1 = 5.
      const Float32 v = image->pixels[i];
      // Linearising comes before the conversion to half: 0.5 stays 0.5 in raw mode and becomes
      // about 0.214 otherwise. The other order would round twice.
      const Float32 expected = raw ? v : static_cast<Float32>(SrgbToLinear(v));
      EXPECT_EQ(halves[i / 3 * 4 + i % 3], ToHalf(expected)) << i;
    }
    // 0x3C00 is the half-float 1. Places 3 and 7 are the fourth components, which the loop above
    // does not visit.
    EXPECT_EQ(halves[3], 0x3C00);
    EXPECT_EQ(halves[7], 0x3C00);
  }
  state._wantColor = true;
  CreateVlmImagesFromTexture(state, {}, context.get(), texture, sampler);
  ASSERT_NE(state._colorImage, nullptr);
  const vlm_image_format format = Format(state._colorImage);
  EXPECT_EQ(format.type, static_cast<vlm_uint>(VLM_COMPONENT_TYPE_FLOAT16));
  EXPECT_EQ(format.num_components, 4u);
  // A depth the host does not hold makes no texture.
  auto twelve = std::make_shared<ImageInterface>(*image);
  // Only the depth differs from the image accepted above, so the null texture must be due to it.
  twelve->bitsPerComponent = 12;
  EXPECT_EQ(MakeTexture(twelve, Url()), nullptr);
}

// The parameters of a sequence of frames 1 to 10 at the rate, played in the mode over 0 to 100 s.
InputParameters SequenceParameters(Float64 fps, const char* mode)
{
  InputParameters p;
  // Both ends belong to the sequence, so 1 to 10 are ten frames, which last 1 s at 10 frames per
  // second.
  p[imageports::FRAMESTART] = InputParameter::Constant(Data(Int32(1)));
  p[imageports::FRAMEEND] = InputParameter::Constant(Data(Int32(10)));
  p[imageports::FRAMERATE] = InputParameter::Constant(Data(fps));
  p[imageports::PLAYBACKMODE] = InputParameter::Constant(Data(Id(mode)));
  // The played range is far longer than the sequence, so the times in the tests lie inside it and
  // only the playback mode decides what happens past the last frame.
  p[imageports::PLAYBACKSTART] = InputParameter::Constant(Data(0.0));
  p[imageports::PLAYBACKEND] = InputParameter::Constant(Data(100.0));
  return p;
}

TEST(SequenceFrameTest, TimesMapToFramesByPlaybackMode)
{
  struct Case
  {
    const char* mode;
    Float64 fps;
    Float64 time;
    Float64 expectedTime;
    const char* expectedFile;
  };
  // Frames 1 to 10 at 10 frames per second, played range 0 to 100 s.
  const Case cases[] = {
    {"loop", 10, 2.5, 1.0, "seq_010.png"},     // held at the end of the sequence
    {"once", 10, 2.5, 0.5, "seq_006.png"},     // repeated
    {"pingpong", 10, 2.5, 0.7, "seq_008.png"},  // forwards in an even pass
    {"pingpong", 10, 3.5, 0.1, "seq_002.png"},  // backwards in an odd pass
    {"loop", 0, 2.5, 0.0, "seq_001.png"},       // no rate: no frame change
  };
  // At 10 fps the ten frames last 1 s, so 2.5 s repeated is 0.5 s, frame 1 + 5 = 6. Ping-pong
  // passes last nine steps, 0.9 s: 2.5 s is 0.7 s into pass 2, frame 8; 3.5 s is 0.8 s into pass
  // 3, which runs backwards, so 0.9 - 0.8 = 0.1 s, frame 2.
  for (const Case& c : cases)
  {
    const InputParameters p = SequenceParameters(c.fps, c.mode);
    // The call rewrites both arguments: the URL gets the number of the chosen frame, padded to the
    // width of the given name, and the time becomes the time within the sequence.
    Url url = Url::FromPath("/images/seq_001.png");
    Float64 t = c.time;
    ASSERT_TRUE(MapTimeToFrame(p, 0, url, t).IsSuccess()) << c.mode;
    EXPECT_NEAR(t, c.expectedTime, 1e-9) << c.mode << " " << c.time;
    EXPECT_EQ(url.GetName(), c.expectedFile) << c.mode << " " << c.time;
    // Only the file name may change; the folder has to stay.
    EXPECT_EQ(url.GetDirectory(), Url::FromPath("/images")) << c.mode;
  }

  // Before the played range the time is 0; a name without a number stays as it is.
  InputParameters p;
  // Both the 4.0 passed to the call and the time of 2.0 lie before the range's start at 5.0.
  p[imageports::PLAYBACKSTART] = InputParameter::Constant(Data(5.0));
  p[imageports::PLAYBACKEND] = InputParameter::Constant(Data(9.0));
  Url movie = Url::FromPath("/images/movie.png");
  Float64 t = 2.0;
  ASSERT_TRUE(MapTimeToFrame(p, 4.0, movie, t).IsSuccess());
  EXPECT_EQ(t, 0.0);
  EXPECT_EQ(movie.GetName(), "movie.png");
}

// A numbered sequence on disk played by loading: the sequence's frame rate, the time handed to the
// loader and the playback mode pick the frame file; the texture reports the rate it plays at.
TEST_F(ImageTextureTest, SequenceFramesLoadByFrameRateTimeAndMode)
{
  // Frames 1 to 10, each one grey texel of value 20 * frame.
  for (int frame = 1; frame <= 10; ++frame)
  {
    char name[32];
    std::snprintf(name, sizeof name, "seq_%03d.png", frame);
    // The grey value identifies the frame. Its largest value, 20 * 10 = 200, still fits into a
    // byte.
    WritePng(name, 1, 1, 1, {static_cast<unsigned char>(20 * frame)});
  }
  struct Case
  {
    Float64 fps;
    Float64 time;
    const char* mode;
    const char* given;
    int frame;
  };
  // In "loop" the frame is 1 plus the whole part of time * fps, held at the last one: 0.25 * 10 =
  // 2.5 gives frame 3, and 0.5 * 20 = 10 would give 11 and is held at 10. With rate 0 the time is
  // ignored and the given file is loaded.
  const Case cases[] = {
    {10, 0.25, "loop", "seq_001.png", 3},      // 2.5 frames in
    {10, 2.5, "loop", "seq_001.png", 10},      // held at the end
    {10, 2.5, "once", "seq_001.png", 6},       // repeated
    {10, 2.5, "pingpong", "seq_001.png", 8},   // forwards in an even pass
    {10, 3.5, "pingpong", "seq_001.png", 2},   // backwards in an odd pass
    {5, 0.5, "loop", "seq_001.png", 3},        // a slower sequence
    {20, 0.5, "loop", "seq_001.png", 10},      // the last frame, not one past it
    {0, 2.5, "loop", "seq_004.png", 4},        // no rate: the given file
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(testing::Message() << c.fps << " fps, " << c.time << " s, " << c.mode);
    InputParameters p = SequenceParameters(c.fps, c.mode);
    // The path is handed over as text here, not as a Url, so the loader has to take both.
    p[imageports::URL] = InputParameter::Constant(Data((folder / c.given).string()));
    p[imageports::MOVIETIME] = InputParameter::Constant(Data(c.time));
    Result<TextureRef> texture = LoadImageTexture({}, p);
    ASSERT_TRUE(texture.IsSuccess());
    ASSERT_NE(texture.GetValue()->GetImage(), nullptr);
    char expected[32];
    std::snprintf(expected, sizeof expected, "seq_%03d.png", c.frame);
    EXPECT_EQ(texture.GetValue()->GetUrl().GetName(), expected);
    // The name alone would not prove which file was read. Frame 3, for example, holds 60 / 255 =
    // 0.235.
    EXPECT_NEAR(texture.GetValue()->GetImage()->pixels[0], 20 * c.frame / 255.0, 1e-6);

    // The texture's details: ten frames at the host's rate for sequences (no document: 30).
    ThreadedTexture sampler;
    ASSERT_TRUE(sampler.Init(texture.GetValue()).IsSuccess());
    CreateVlmImagesFromTexture(state, p, context.get(), texture.GetValue(), sampler);
    // The reported rate does not depend on the case's fps, which only picks the frame. Ten frames
    // at 30 per second last a third of a second.
    EXPECT_EQ(state._fps, 30.0f);
    EXPECT_FLOAT_EQ(state._length, 10.0f / 30.0f);
    EXPECT_EQ(state._width, 1.0f);
  }
}

// ---- The image node in a node material ----

class ImageNodeTest : public ImageTextureTest
{
protected:
  void SetUp() override
  {
    // The base fixture comes first because the uber context is created from the material system in
    // its info. The node registration has to exist before a test builds a graph from these
    // templates.
    ImageTextureTest::SetUp();
    registration = std::make_unique<NodeRegistration>();
    ASSERT_TRUE(registration->ok);
    ASSERT_EQ(vlmxCreateContext(info._materialSystem, 1, &info._uberContext), VLM_SUCCESS);
  }
  void TearDown() override
  {
    // The material goes first, while the registration and the library contexts that its
    // translators work with still exist.
    material.reset();
    registration.reset();
    // TearDown also runs after a SetUp that stopped at a failed assertion, so the context may not
    // have been made.
    if (info._uberContext)
    {
      EXPECT_EQ(vlmxDeleteContext(info._uberContext), VLM_SUCCESS);
    }
    info._uberContext = nullptr;
    ImageTextureTest::TearDown();
  }
  // The default graph with an image node feeding the uber surface's base colour.
  NodeGraph ImageGraph(const Url& url)
  {
    // The nodes and the connection are made in one transaction. The port value is set after the
    // commit, when the node is in the graph.
    NodeGraph graph = MakeDefaultGraph();
    EXPECT_TRUE(graph.BeginTransaction().IsSuccess());
    AddNode(graph, "image", ids::NODE_IMAGE);
    Connect(graph, "image", "brevix.glintwork.node.image.result", "uber", "base.color");
    EXPECT_TRUE(graph.Commit().IsSuccess());
    SetPortValue(graph, "image", "brevix.glintwork.node.image.url", Data(url.GetSystemPath()));
    return graph;
  }
  VlmImageNodeImpl* Image()
  {
    // The tests have one image node at most, so the first match is the right one. The material
    // must exist; null means that it has no image translator.
    for (const auto& [path, translator] : material->GetTranslatorMap())
      if (auto* image = dynamic_cast<VlmImageNodeImpl*>(translator.get()))
        return image;
    return nullptr;
  }
  void Update()
  {
    // Translates into the library using the shared info. A failure is recorded without stopping
    // the test, so the checks that follow still run.
    Result<void> updated = material->Update(nullptr, info);
    EXPECT_TRUE(updated.IsSuccess()) << (updated ? "" : updated.GetError().ToString());
  }

  std::unique_ptr<NodeRegistration> registration;
  std::unique_ptr<NodeMaterial> material;
};

TEST_F(ImageNodeTest, ResultSwitchesBetweenTheTextureAndTheDefaultColour)
{
  const Url file = WritePng("red.png", 2, 2, 3, std::vector<unsigned char>(12, 200));
  // The first URL names a file that was not written, so the node begins in its default state
  // without an image.
  NodeGraph graph = ImageGraph(Url::FromPath((folder / "missing.png").string()));
  material = std::make_unique<NodeMaterial>(context.get(), graph);
  ASSERT_TRUE(material->Initialize().IsSuccess());
  Update();
  VlmImageNodeImpl* image = Image();
  ASSERT_NE(image, nullptr);
  EXPECT_TRUE(image->HasNoImage());
  // Kept so that the later checks can tell whether the answering node has changed.
  const vlm_material_node defaultNode = image->GetVlmRootNode();
  ASSERT_NE(defaultNode, nullptr);
  EXPECT_EQ(image->GetVLMNode(Port(graph, "image", '>', "brevix.glintwork.node.image.result")), defaultNode);

  // A loadable file: the colour texture node answers, with the texture's size on the width output.
  SetPortValue(graph, "image", "brevix.glintwork.node.image.url", Data(file.GetSystemPath()));
  Update();
  EXPECT_FALSE(image->HasNoImage());
  // The same output now leads to another node. The material's wiring has to be renewed in the same
  // update, or it would still show the default colour.
  EXPECT_NE(image->GetVlmRootNode(), defaultNode);
  ASSERT_NE(image->_colorImage, nullptr);
  EXPECT_EQ(image->_alphaImage, nullptr);  // result.alpha is not connected
  EXPECT_EQ(image->_width, 2.0f);
  vlm_uint filter = 0;
  ASSERT_EQ(vlmImageGetInfo(image->_colorImage, VLM_IMAGE_FILTER, sizeof filter, &filter, nullptr), VLM_SUCCESS);
  EXPECT_EQ(filter, static_cast<vlm_uint>(VLM_IMAGE_FILTER_TYPE_LINEAR));

  // "none" filters nearest without reloading the file.
  const vlm_image before = image->_colorImage;
  // Interpolation is a property of the library image. The unchanged handle shows that the existing
  // image got the new filter and was not made again.
  SetPortValue(graph, "image", "brevix.glintwork.node.image.interpolation", Data(Id("none")));
  Update();
  EXPECT_EQ(image->_colorImage, before);
  ASSERT_EQ(vlmImageGetInfo(image->_colorImage, VLM_IMAGE_FILTER, sizeof filter, &filter, nullptr), VLM_SUCCESS);
  EXPECT_EQ(filter, static_cast<vlm_uint>(VLM_IMAGE_FILTER_TYPE_NEAREST));

  // An unknown output answers nothing and stops critically.
  hostsim::ClearConsole();
  // The port belongs to another node, so its id is none of the image node's outputs.
  EXPECT_EQ(image->GetVLMNode(Port(graph, "uber", '>', "result")), nullptr);
  const std::vector<String> lines = hostsim::GetConsoleTexts();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Stop: Invalid VLM Image node output request"), lines.end());
}

// A file named without a folder is searched in the document's texture location and its "tex"
// folder, the document's folder and its "tex" folder, then the host's search paths - or only in the
// translation's own search locations when it has some.
TEST_F(ImageNodeTest, FilesNamedWithoutAFolderAreSearchedInTheDocumentsFolders)
{
  struct Case
  {
    std::vector<const char*> holders;  // folders (below the test folder) that hold the file
    bool ownLocations;                 // the translation brings its own search locations
    const char* found;                 // the folder the texture comes from; null: not found
  };
  // The case with three holders fixes the order: the texture location's "tex" folder wins over the
  // document's "tex" folder and the library. With own locations the document's folder is not
  // looked at, even when only it holds the file.
  const Case cases[] = {
    {{"doc"}, false, "doc"},
    {{"doc/tex"}, false, "doc/tex"},
    {{"assets"}, false, "assets"},
    {{"assets/tex"}, false, "assets/tex"},
    {{"library"}, false, "library"},
    {{"library", "doc/tex", "assets/tex"}, false, "assets/tex"},
    {{"doc", "library"}, true, "library"},
    {{"doc"}, true, nullptr},
    {{"elsewhere"}, false, nullptr},
  };
  auto document = BaseDocument::Alloc();
  // The scene file itself is not written; only the folder of its path matters for the search.
  document->SetDocumentPath(Url::FromPath((folder / "doc" / "scene.scn").string()));
  document->SetParameter(50012, Data(Url::FromPath((folder / "assets").string())));
  // These search paths belong to the host and not to this test, so they are emptied again at the
  // end.
  SetTextureSearchPaths({Url::FromPath((folder / "library").string())});
  for (const Case& c : cases)
  {
    SCOPED_TRACE(testing::Message() << c.holders[0] << (c.ownLocations ? " with own locations" : ""));
    for (const char* sub : {"doc", "doc/tex", "assets", "assets/tex", "library", "elsewhere"})
    {
      // Files from the previous case would otherwise be found in this one.
      std::filesystem::remove_all(folder / sub);
      std::filesystem::create_directories(folder / sub);
    }
    for (const char* holder : c.holders)
      WritePng((std::string(holder) + "/look.png").c_str(), 1, 1, 3, {10, 20, 30});
    // The info keeps a plain pointer to the document, so it is cleared below before the document
    // goes out of scope.
    info._conversionSettings.document = document.get();
    info._searchLocations.clear();
    if (c.ownLocations)
      info._searchLocations = {Url::FromPath((folder / "library").string())};

    // The URL holds just the name, which makes the loader search instead of opening a path.
    NodeGraph graph = ImageGraph(Url::FromPath("look.png"));
    material = std::make_unique<NodeMaterial>(context.get(), graph);
    ASSERT_TRUE(material->Initialize().IsSuccess());
    Update();
    VlmImageNodeImpl* image = Image();
    ASSERT_NE(image, nullptr);
    if (c.found)
    {
      ASSERT_NE(image->_texture, nullptr);
      // Every holder has the same texels, so only the path of the loaded texture tells which
      // folder was used.
      EXPECT_EQ(image->_texture->GetUrl().GetSystemPath(), (folder / c.found / "look.png").string());
      EXPECT_NE(image->_colorImage, nullptr);
      EXPECT_FALSE(image->HasNoImage());
    }
    else
    {
      // Not found: the node shows its default colour; the loader's error names the file.
      EXPECT_TRUE(image->HasNoImage());
      // The node hides the loader's error behind its default colour. Calling the loader with the
      // node's own locations brings the error out.
      Result<TextureRef> missing = LoadTexture(Url::FromPath("look.png"), image->GetSearchLocations(), false, nullptr, 0, {});
      ASSERT_TRUE(missing.IsError());
      EXPECT_EQ(missing.GetError().GetMessage(), "Image file not found: look.png");
    }
    material.reset();
  }

  // A texture location the host cannot search leaves the node without search locations.
  document->SetParameter(50012, Data(Url("http://example.invalid/textures")));
  // The file is put into the document's own folder and is still not found, since the node has no
  // locations to search at all.
  WritePng("doc/look.png", 1, 1, 3, {10, 20, 30});
  info._searchLocations.clear();
  NodeGraph graph = ImageGraph(Url::FromPath("look.png"));
  material = std::make_unique<NodeMaterial>(context.get(), graph);
  ASSERT_TRUE(material->Initialize().IsSuccess());
  Update();
  ASSERT_NE(Image(), nullptr);
  EXPECT_TRUE(Image()->GetSearchLocations().empty());
  EXPECT_TRUE(Image()->HasNoImage());
  material.reset();

  info._conversionSettings.document = nullptr;
  SetTextureSearchPaths({});
}

// ---- Gradient ----

struct KnotBytes
{
  // Layout of the buffer: three 4-byte header fields at bytes 0, 4 and 8, then the knots from byte
  // 12 on, 36 bytes each.
  Int32 offset;
  Float32 maximum;
  Int32 count;
  std::vector<GradientKnot> knots;
};
// Splits a knot buffer into its header and knots and checks that the size matches the count, so
// the tests can compare fields instead of bytes.
KnotBytes Decode(const std::vector<unsigned char>& bytes)
{
  KnotBytes k{};
  EXPECT_GE(bytes.size(), 12u);
  std::memcpy(&k.offset, &bytes[0], 4);
  std::memcpy(&k.maximum, &bytes[4], 4);
  std::memcpy(&k.count, &bytes[8], 4);
  EXPECT_EQ(bytes.size(), 12u + 36u * static_cast<size_t>(k.count));
  k.knots.resize(static_cast<size_t>(k.count));
  // With no knots the buffer ends at byte 12, and forming the address of that element would
  // already be out of range.
  if (k.count > 0)
    std::memcpy(k.knots.data(), &bytes[12], 36u * k.knots.size());
  return k;
}

TEST(GradientBufferTest, KnotsAreSortedByPositionBehindTheHeader)
{
  // Without knots the header is still written, with a maximum of 1 and a count of 0.
  const KnotBytes none = Decode(BuildGradientKnotBuffer({}, Id("linear")));
  EXPECT_EQ(none.offset, 12);
  EXPECT_EQ(none.maximum, 1.0f);
  EXPECT_EQ(none.count, 0);

  // The knots are given in falling position, so they come out swapped only if the builder sorts
  // them.
  const std::vector<GradientKnotValue> two = {
    {Vec3{{1, 0, 0}}, 0.8, 0.5, Id("blend")},
    {Vec3{{0, 0, 1}}, 0.2, 0.25, Id("whatever")},
  };
  const std::vector<unsigned char> bytes = BuildGradientKnotBuffer(two, Id("linear"));
  // 12 header bytes and 2 * 36 knot bytes.
  EXPECT_EQ(bytes.size(), 84u);
  const KnotBytes k = Decode(bytes);
  ASSERT_EQ(k.count, 2);
  EXPECT_EQ(k.knots[0]._colorB, 1.0f);
  EXPECT_EQ(k.knots[0]._pos, 0.2f);
  EXPECT_EQ(k.knots[0]._bias, 0.25f);
  // _index is the place in the input and not in the sorted list: the knot at 0.2 was given second
  // and so has 1.
  EXPECT_EQ(k.knots[0]._index, 1);
  // "whatever" is no known interpolation and falls back to code 0.
  EXPECT_EQ(k.knots[0]._interpolationType, 0);
  EXPECT_EQ(k.knots[1]._colorR, 1.0f);
  EXPECT_EQ(k.knots[1]._index, 0);
  EXPECT_EQ(k.knots[1]._interpolationType, 8);
  EXPECT_EQ(k.knots[1]._colorA, 1.0f);
  EXPECT_EQ(k.knots[1]._brightness, 1.0f);

  // The three components meet the parts of the sRGB curve: 0.5 gives 1.055 * 0.5^(1/2.4) - 0.055 =
  // 0.7354, 0.001 lies on the straight part and gives 12.92 * 0.001, and 1 stays 1.
  const KnotBytes srgb = Decode(BuildGradientKnotBuffer({{Vec3{{0.5, 0.001, 1.0}}, 0, 0, Id()}}, Id("srgb")));
  EXPECT_NEAR(srgb.knots[0]._colorR, 0.7354, 1e-4);
  EXPECT_NEAR(srgb.knots[0]._colorG, 0.01292, 1e-6);
  EXPECT_FLOAT_EQ(srgb.knots[0]._colorB, 1.0f);
  // The maximum is the largest colour component but at least 1: it is 2 here and stays 1 for an
  // empty gradient.
  EXPECT_EQ(Decode(BuildGradientKnotBuffer({{Vec3{{2.0, 0.5, 0.5}}, 0, 0, Id()}}, Id("linear"))).maximum, 2.0f);
  // An unknown colour space yields black, so the component of 2.0 does not raise the maximum
  // either.
  const KnotBytes unknown = Decode(BuildGradientKnotBuffer({{Vec3{{2.0, 0.5, 0.5}}, 0, 0, Id()}}, Id("aces")));
  EXPECT_EQ(unknown.knots[0]._colorR, 0.0f);
  EXPECT_EQ(unknown.maximum, 1.0f);

  const std::pair<const char*, Int32> codes[] = {{"cubicknot", 0}, {"smoothknot", 2}, {"linearknot", 3}, {"none", 5}, {"blend", 8}, {"", 0}};
  // Unknown and empty names share code 0 with "cubicknot", so the code alone does not tell whether
  // a name was recognised.
  for (auto [id, code] : codes)
    EXPECT_EQ(Decode(BuildGradientKnotBuffer({{Vec3{}, 0, 0, Id(id)}}, Id("linear"))).knots[0]._interpolationType, code) << id;
}

TEST_F(ImageNodeTest, GradientConnectsANewKnotBufferOnEveryPass)
{
  NodeGraph graph = MakeDefaultGraph();
  ASSERT_TRUE(graph.BeginTransaction().IsSuccess());
  AddNode(graph, "gradient", ids::NODE_GRADIENT);
  Connect(graph, "gradient", "result", "uber", "base.color");
  ASSERT_TRUE(graph.Commit().IsSuccess());
  material = std::make_unique<NodeMaterial>(context.get(), graph);
  ASSERT_TRUE(material->Initialize().IsSuccess());
  Update();
  VlmGradientNodeImpl* gradient = nullptr;
  for (const auto& [path, translator] : material->GetTranslatorMap())
    if (auto* g = dynamic_cast<VlmGradientNodeImpl*>(translator.get()))
      gradient = g;
  ASSERT_NE(gradient, nullptr);
  const vlm_buffer first = gradient->GetGradientBuffer();
  ASSERT_NE(first, nullptr);
  vlm_buffer_desc desc{};
  // The handle shows only that a buffer exists; its description shows how it was laid out.
  ASSERT_EQ(vlmBufferGetInfo(first, VLM_BUFFER_DESC, sizeof desc, &desc, nullptr), VLM_SUCCESS);
  // The size is counted in 4-byte floats: 84 / 4 = 21.
  EXPECT_EQ(desc.nb_element, 21u);  // the header and the new gradient's two knots: 12 + 2 * 36 bytes
  EXPECT_EQ(desc.element_type, static_cast<vlm_uint>(VLM_BUFFER_ELEMENT_TYPE_FLOAT32));
  EXPECT_EQ(desc.element_channel_size, 1u);

  // A further pass is made directly on the translator, without a change in the graph. It has to
  // build a new buffer all the same and connect that one.
  Result<bool> again = gradient->ConnectInputs(*material);
  ASSERT_TRUE(again.IsSuccess()) << again.GetError().ToString();
  EXPECT_FALSE(again.GetValue());
  EXPECT_NE(gradient->GetGradientBuffer(), nullptr);
  EXPECT_NE(gradient->GetGradientBuffer(), first);
  ASSERT_TRUE(gradient->Cleanup().IsSuccess());
  // The translator drops its handle on clean-up, so no use of a deleted buffer can follow.
  EXPECT_EQ(gradient->GetGradientBuffer(), nullptr);
}

// ---- Gradient knots in the graph and the gradient's description ----

TEST(GradientDescriptionTest, FinalizerStartsTheFirstKnotBlackAtZero)
{
  Result<std::vector<NodeDescription>> module =
    LoadNodeDescriptions(Url::FromPath(GLINTWORK_RES_DIR "/brevix.glintwork.module.txt"));
  ASSERT_TRUE(module.IsSuccess());
  auto found = std::find_if(module.GetValue().begin(), module.GetValue().end(),
                            [](const NodeDescription& d) { return d.id == ids::NODE_GRADIENT; });
  ASSERT_NE(found, module.GetValue().end());
  // Works on a copy, as the finalizer writes into the description it is given.
  NodeDescription gradient = *found;
  // Points into the copied description. It is read again after the finalizer, which therefore has
  // to fill in the defaults in place.
  PortDescription* first = gradient.FindPort(Id("gradient"))->FindChild(Id("_0"));
  ASSERT_NE(first, nullptr);
  // The module gives the first knot's colour no default; this is the gap that the finalizer
  // closes.
  EXPECT_TRUE(first->FindChild(Id("color"))->defaultValue.IsEmpty());
  ASSERT_TRUE(FinalizeGradientDescription(gradient).IsSuccess());
  EXPECT_EQ(first->FindChild(Id("color"))->defaultValue, Color(0, 0, 0));
  EXPECT_EQ(first->FindChild(Id("position"))->defaultValue, Data(Float64(0.0)));
  // The other knots keep their declared values.
  EXPECT_EQ(gradient.FindPort(Id("gradient"))->FindChild(Id("_1"))->FindChild(Id("position"))->defaultValue, Data(1.0));

  // Descriptions the finalizer cannot complete: the error names what is missing.
  struct Case
  {
    const char* text;
    const char* message;
  };
  // The texts show the order of the checks: the knot, then the colour with its type, then the
  // position. The last text has no position either, but its colour of the wrong type is reported
  // first.
  const Case cases[] = {
    {"node g pattern\nin input float 0\nend\n", "The description g has no gradient knot \"_0\""},
    {"node g pattern\nin gradient list\nin gradient/_1 list\nend\n", "The description g has no gradient knot \"_0\""},
    {"node g pattern\nin gradient list\nin gradient/_0 list\nin gradient/_0/position float\nend\n",
     "The first gradient knot has no port \"color\""},
    {"node g pattern\nin gradient list\nin gradient/_0 list\nin gradient/_0/color col3\nend\n",
     "The first gradient knot has no port \"position\""},
    {"node g pattern\nin gradient list\nin gradient/_0 list\nin gradient/_0/color float\nend\n",
     "The default of color must be of type float64"},
  };
  for (const Case& c : cases)
  {
    Result<std::vector<NodeDescription>> parsed = ParseNodeDescriptions(c.text, "test");
    ASSERT_TRUE(parsed.IsSuccess()) << c.text;
    Result<void> finalized = FinalizeGradientDescription(parsed.GetValue()[0]);
    ASSERT_TRUE(finalized.IsError()) << c.text;
    // The whole message is compared, so a change in wording or in the order of the checks shows
    // here.
    EXPECT_EQ(finalized.GetError().GetMessage(), c.message);
  }
}

class GradientNodeTest : public ImageNodeTest
{
protected:
  void SetUp() override
  {
    // The base fixture registers the node templates; the finalizer is added to them afterwards and
    // removed first in TearDown.
    ImageNodeTest::SetUp();
    ASSERT_TRUE(RegisterGradientDescriptionFinalizer().IsSuccess());
  }
  void TearDown() override
  {
    UnregisterGradientDescriptionFinalizer();
    ImageNodeTest::TearDown();
  }
  // A gradient feeding the uber base colour, in the colour space.
  void MakeGradient(const char* colorSpace)
  {
    // The graph is a member, so a test can go on editing it after the translation and call Update
    // again.
    graph = MakeDefaultGraph();
    ASSERT_TRUE(graph.BeginTransaction().IsSuccess());
    AddNode(graph, "g", ids::NODE_GRADIENT);
    Connect(graph, "g", "result", "uber", "base.color");
    ASSERT_TRUE(graph.Commit().IsSuccess());
    SetPortValue(graph, "g", "colorspace", Data(Id(colorSpace)));
  }
  void Translate()
  {
    // Builds a new material from the graph in its present state. A later change needs only Update,
    // which keeps the translators.
    material = std::make_unique<NodeMaterial>(context.get(), graph);
    ASSERT_TRUE(material->Initialize().IsSuccess());
    Update();
  }
  VlmGradientNodeImpl* Gradient()
  {
    for (const auto& [path, translator] : material->GetTranslatorMap())
      if (auto* g = dynamic_cast<VlmGradientNodeImpl*>(translator.get()))
        return g;
    return nullptr;
  }
  // The bytes of the translator's knot buffer as the library holds them.
  std::vector<unsigned char> BufferBytes()
  {
    VlmGradientNodeImpl* gradient = Gradient();
    EXPECT_NE(gradient, nullptr);
    // The EXPECT above does not leave the function. Without a buffer the result is empty, which a
    // comparison with a real one exposes, since that has at least its 12 header bytes.
    if (!gradient || !gradient->GetGradientBuffer())
      return {};
    vlm_buffer_desc desc{};
    EXPECT_EQ(vlmBufferGetInfo(gradient->GetGradientBuffer(), VLM_BUFFER_DESC, sizeof desc, &desc, nullptr), VLM_SUCCESS);
    // The buffer's elements are single floats, hence 4 bytes each.
    std::vector<unsigned char> bytes(desc.nb_element * 4u);
    EXPECT_EQ(vlmBufferGetInfo(gradient->GetGradientBuffer(), VLM_BUFFER_DATA, bytes.size(), bytes.data(), nullptr),
              VLM_SUCCESS);
    return bytes;
  }
  // Sets the values of a knot port (made when missing, with its value ports).
  void SetKnot(const String& knot, const GradientKnotValue& k)
  {
    ASSERT_TRUE(graph.BeginTransaction().IsSuccess());
    // Asking for a port that does not exist succeeds with an invalid node, so it is IsValid, not
    // the result, that tells whether the knot has to be made.
    GraphNode port = graph.GetNode("g<gradient/" + knot).GetValue();
    if (!port.IsValid())
    {
      Result<GraphNode> made = graph.GetNode("g<gradient").GetValue().AddChildPort(Id(knot));
      ASSERT_TRUE(made.IsSuccess());
      port = made.GetValue();
      // A port added by hand starts without children, so the four value ports are made before
      // their values are set below.
      for (const char* value : {"color", "position", "bias", "interpolation"})
        ASSERT_TRUE(port.AddChildPort(Id(value)).IsSuccess());
    }
    const std::pair<const char*, Data> values[] = {{"color", Color(k.color[0], k.color[1], k.color[2])},
                                                   {"position", Data(k.position)},
                                                   {"bias", Data(k.bias)},
                                                   {"interpolation", Data(k.interpolation)}};
    for (const auto& [id, value] : values)
    {
      // Not fatal, and the message names the knot and the port, so one refused value does not hide
      // the others.
      Result<void> set = port.FindChild(Id(id)).GetValue().SetDefaultValue(value);
      EXPECT_TRUE(set.IsSuccess()) << knot << " " << id << ": " << (set ? "" : set.GetError().ToString());
    }
    ASSERT_TRUE(graph.Commit().IsSuccess());
  }
  void RemoveKnot(const String& knot)
  {
    ASSERT_TRUE(graph.BeginTransaction().IsSuccess());
    // Removing the knot port takes its value ports with it; the gradient then has one knot fewer
    // at the next update.
    EXPECT_TRUE(graph.GetNode("g<gradient/" + knot).GetValue().Remove().IsSuccess()) << knot;
    ASSERT_TRUE(graph.Commit().IsSuccess());
  }

  NodeGraph graph;
};

TEST_F(GradientNodeTest, KnotsReadFromTheGraphGiveTheBufferOfTheSameKnotsGivenDirectly)
{
  MakeGradient("srgb");
  // Three knots in graph order with unsorted positions; the third is a knot the user added.
  const std::vector<GradientKnotValue> knots = {
    {Vec3{{1.0, 0.0, 0.0}}, 0.9, 0.2, Id("linearknot")},
    {Vec3{{0.0, 0.5, 0.0}}, 0.1, 0.7, Id("blend")},
    {Vec3{{2.0, 0.5, 0.25}}, 0.5, 0.4, Id("none")},
  };
  // "_0" and "_1" come with the template and only get new values, while "_2" is created by
  // SetKnot.
  SetKnot("_0", knots[0]);
  SetKnot("_1", knots[1]);
  SetKnot("_2", knots[2]);
  // A "#" child is not a knot.
  ASSERT_TRUE(graph.BeginTransaction().IsSuccess());
  // This child even has a "position", so it can only be its name that keeps it out of the knots.
  Result<GraphNode> hash = graph.GetNode("g<gradient").GetValue().AddChildPort(Id("#"));
  ASSERT_TRUE(hash.IsSuccess());
  ASSERT_TRUE(hash.GetValue().AddChildPort(Id("position")).IsSuccess());
  ASSERT_TRUE(graph.Commit().IsSuccess());
  Translate();

  const std::vector<unsigned char> bytes = BufferBytes();
  // Byte equality covers the header, the sorting, the numbering and the colour encoding in one
  // check. A "#" child taken for a knot would make the buffer 36 bytes longer.
  EXPECT_EQ(bytes, BuildGradientKnotBuffer(knots, Id("srgb")));
  const KnotBytes k = Decode(bytes);
  ASSERT_EQ(k.count, 3);
  // The positions 0.1, 0.5 and 0.9 belong to the knots read second, third and first.
  EXPECT_EQ(k.knots[0]._index, 1);  // sorted by position, numbered in reading order
  EXPECT_EQ(k.knots[1]._index, 2);
  EXPECT_EQ(k.knots[2]._index, 0);
  EXPECT_EQ(k.knots[0]._interpolationType, 8);
  // 1.055 * 2^(1/2.4) - 0.055 is about 1.353, so the maximum is taken from the encoded colour and
  // not from the 2.0 in the port.
  EXPECT_GT(k.maximum, 1.3f);  // the sRGB encoding of 2.0

  // A changed knot is read again by the next update.
  SetPortValue(graph, "g", "gradient/_1/position", Data(0.95));
  Update();
  const KnotBytes moved = Decode(BufferBytes());
  ASSERT_EQ(moved.count, 3);
  // Moving "_1" from 0.1 to 0.95 takes it past the knot at 0.9, so it goes from first to last
  // place but keeps its reading number 1.
  EXPECT_EQ(moved.knots[2]._pos, 0.95f);
  EXPECT_EQ(moved.knots[2]._index, 1);
}

TEST_F(GradientNodeTest, NoKnotOneKnotAndTheNewGradientsKnots)
{
  MakeGradient("linear");
  Translate();
  // A new gradient: black at 0 (its finalizer) and white at 1.
  KnotBytes k = Decode(BufferBytes());
  // No knot was set by the test, so these two come from the node's description alone.
  ASSERT_EQ(k.count, 2);
  EXPECT_EQ(k.knots[0]._pos, 0.0f);
  EXPECT_EQ(k.knots[0]._colorR, 0.0f);
  EXPECT_EQ(k.knots[0]._bias, 0.5f);
  EXPECT_EQ(k.knots[1]._pos, 1.0f);
  EXPECT_EQ(k.knots[1]._colorG, 1.0f);
  // The black is stored as the port's default in the graph; it is not a value the translator fills
  // in on reading.
  EXPECT_EQ(Port(graph, "g", '<', "gradient/_0/color").GetDefaultValue().GetValue(), Color(0, 0, 0));

  // One knot left, then none: the header alone.
  RemoveKnot("_0");
  Update();
  k = Decode(BufferBytes());
  ASSERT_EQ(k.count, 1);
  EXPECT_EQ(k.knots[0]._pos, 1.0f);
  EXPECT_EQ(k.knots[0]._index, 0);
  RemoveKnot("_1");
  Update();
  const std::vector<unsigned char> header = BufferBytes();
  // An emptied gradient still gets a buffer, made of the header only, so the library node has
  // something to read.
  EXPECT_EQ(header.size(), 12u);
  k = Decode(header);
  EXPECT_EQ(k.offset, 12);
  EXPECT_EQ(k.maximum, 1.0f);
  EXPECT_EQ(k.count, 0);

  // A knot without value ports reads as zeros with the first interpolation code.
  ASSERT_TRUE(graph.BeginTransaction().IsSuccess());
  // Added without its value ports, unlike in SetKnot. The missing values must read as zeros and
  // must not make the update fail.
  ASSERT_TRUE(graph.GetNode("g<gradient").GetValue().AddChildPort(Id("_5")).IsSuccess());
  ASSERT_TRUE(graph.Commit().IsSuccess());
  Update();
  k = Decode(BufferBytes());
  ASSERT_EQ(k.count, 1);
  EXPECT_EQ(k.knots[0]._pos, 0.0f);
  EXPECT_EQ(k.knots[0]._colorB, 0.0f);
  EXPECT_EQ(k.knots[0]._interpolationType, 0);
}

// ---- Pattern, lookup, volume and UV nodes ----
// The library answers the wiring of a node's inputs; their numeric values are the engine's to
// report, which the fake engine does only when told to answer from its nodes.

// The node connected to an input of a library node (null for none); false when the node has no
// such input.
bool LinkOf(vlm_material_node node, vlm_uint key, vlm_material_node& linked)
{
  // Asks for the number of inputs first and then goes through them, because the library addresses
  // inputs by index while the tests know their keys.
  UInt64 count = 0;
  if (vlmMaterialNodeGetInfo(node, 0x1103, sizeof count, &count, nullptr) != VLM_SUCCESS)
    return false;
  for (vlm_int i = 0; i < static_cast<vlm_int>(count); ++i)
  {
    vlm_uint k = 0;
    // An input that cannot be read is passed over like one with another key.
    if (vlmMaterialNodeGetInputInfo(node, i, 0x1103, sizeof k, &k, nullptr) != VLM_SUCCESS || k != key)
      continue;
    // Written only once the input is found, so the caller's value survives when the node has no
    // such input.
    linked = nullptr;
    return vlmMaterialNodeGetInputInfo(node, i, 0x1106, sizeof linked, &linked, nullptr) == VLM_SUCCESS;
  }
  return false;
}
vlm_material_node Linked(vlm_material_node node, vlm_uint key)
{
  // Two outcomes must not be mixed up: an existing input with nothing connected returns null
  // quietly, while an input that does not exist fails the test.
  vlm_material_node linked = nullptr;
  EXPECT_TRUE(LinkOf(node, key, linked)) << "key " << key;
  return linked;
}
vlm_uint TypeOf(vlm_material_node node)
{
  vlm_uint type = 0;
  // Also serves as a check that the node still exists, since the query has to succeed.
  EXPECT_EQ(vlmMaterialNodeGetInfo(node, 0x1101, sizeof type, &type, nullptr), VLM_SUCCESS);
  return type;
}

class NodeTranslatorTest : public ImageNodeTest
{
protected:
  // A graph whose uber base colour (or another input) is fed by a node of the template; answers
  // the translator of that node after one update.
  template <typename T>
  T* Translate(const Id& templateId, const char* output, const char* input = "base.color", const char* to = "uber",
               const std::function<void(NodeGraph&)>& setUp = {})
  {
    // The member graph is replaced here. A test that calls this more than once drops its material
    // first, because that still refers to the old graph.
    graph = MakeDefaultGraph();
    EXPECT_TRUE(graph.BeginTransaction().IsSuccess());
    AddNode(graph, "n", templateId);
    Connect(graph, "n", output, to, input);
    EXPECT_TRUE(graph.Commit().IsSuccess());
    // Runs after the commit and before the material is made, so the very first update already sees
    // these values. The function may open transactions of its own.
    if (setUp)
      setUp(graph);
    material = std::make_unique<NodeMaterial>(context.get(), graph);
    EXPECT_TRUE(material->Initialize().IsSuccess());
    Update();
    for (const auto& [path, translator] : material->GetTranslatorMap())
      if (path == "n")
        return dynamic_cast<T*>(translator.get());
    return nullptr;
  }
  NodeGraph graph;
};

TEST_F(NodeTranslatorTest, PatternNodesMakeTheirLibraryNode)
{
  struct Case
  {
    Id templateId;
    vlm_uint type;
    const char* output;
  };
  // Each template has its own output name, and connecting a wrong one would leave the node out of
  // the translation.
  const Case cases[] = {
    {ids::NODE_AMBIENTOCCLUSION, 50, "result"},
    {ids::NODE_CHECKERBOARD, VLM_MATERIAL_NODE_CHECKER_TEXTURE, "brevix.glintwork.node.checkerboard.result"},
    {ids::NODE_FRESNELCONDUCTOR, VLM_MATERIAL_NODE_FRESNEL_CONDUCTOR, "result"},
    {ids::NODE_FRESNELDIELECTRIC, VLM_MATERIAL_NODE_FRESNEL, "result"},
  };
  for (const Case& c : cases)
  {
    material.reset();
    VlmGraphNodeBase* node = Translate<VlmGraphNodeBase>(c.templateId, c.output);
    ASSERT_NE(node, nullptr) << c.templateId.GetString();
    ASSERT_NE(node->GetVlmRootNode(), nullptr);
    // The translator's class is not enough, as the templates are translated through a common base
    // here; the type of the library node tells them apart.
    EXPECT_EQ(TypeOf(node->GetVlmRootNode()), c.type) << c.templateId.GetString();
  }
}

// The four floats of a constant input of a library node, as the engine reports them.
std::array<float, 4> ConstantOf(vlm_material_node node, vlm_uint key)
{
  // The start value of -1 lies outside the values expected in the tests, so an input that was not
  // read cannot pass for 0 or 1.
  std::array<float, 4> value{-1, -1, -1, -1};
  UInt64 count = 0;
  EXPECT_EQ(vlmMaterialNodeGetInfo(node, 0x1103, sizeof count, &count, nullptr), VLM_SUCCESS);
  for (vlm_int i = 0; i < static_cast<vlm_int>(count); ++i)
  {
    vlm_uint k = 0;
    if (vlmMaterialNodeGetInputInfo(node, i, 0x1103, sizeof k, &k, nullptr) != VLM_SUCCESS || k != key)
      continue;
    // Reads 16 bytes where LinkOf reads a node handle from the same query. It needs
    // inputsFromNodes to be set, or the engine has no values to report.
    EXPECT_EQ(vlmMaterialNodeGetInputInfo(node, i, 0x1106, sizeof value, value.data(), nullptr), VLM_SUCCESS) << "key " << key;
    return value;
  }
  ADD_FAILURE() << "no input " << key;
  return value;
}

// The image node's detail outputs answer the loaded texture's size, frame rate and length: a
// sequence of four frames plays at the active document's 25 frames per second.
TEST_F(NodeTranslatorTest, ImageDetailOutputsAnswerTheSequencesRateAndLength)
{
  // Set for this test only and taken back at its end, because it changes how the engine answers.
  context->GetRecorder()->inputsFromNodes = true;
  for (const char* name : {"clip_01.png", "clip_02.png", "clip_03.png", "clip_04.png"})
    WritePng(name, 3, 2, 3, std::vector<unsigned char>(18, 100));
  auto document = BaseDocument::Alloc();
  document->SetParameter(DOCUMENT_FPS, Data(Int32(25)));
  // The rate comes from the active document, which is shared by the whole host. It is therefore
  // reset at the end of the test.
  hostsim::SetActiveDocument(document);
  struct Case
  {
    const char* output;
    float value;
  };
  // Four files at 25 frames per second last 4 / 25 = 0.16 s. Each file is 3 x 2 texels.
  const Case cases[] = {
    {"brevix.glintwork.node.image.result.fps", 25.0f},
    {"brevix.glintwork.node.image.result.length", 4.0f / 25.0f},
    {"brevix.glintwork.node.image.result.width", 3.0f},
    {"brevix.glintwork.node.image.result.height", 2.0f},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.output);
    // The detail feeds a gradient's looked-up value, whose library input then holds it.
    VlmGradientNodeImpl* gradient =
      Translate<VlmGradientNodeImpl>(ids::NODE_GRADIENT, "result", "base.color", "uber", [&](NodeGraph& g) {
        // A failed assertion in here leaves only the lambda; the checks after Translate then catch
        // the incomplete graph.
        ASSERT_TRUE(g.BeginTransaction().IsSuccess());
        AddNode(g, "image", ids::NODE_IMAGE);
        Connect(g, "image", c.output, "n", "input");
        ASSERT_TRUE(g.Commit().IsSuccess());
        // The second file is named on purpose: the length must count the whole sequence and not
        // just the files from the given one on.
        SetPortValue(g, "image", "brevix.glintwork.node.image.url", Data((folder / "clip_02.png").string()));
      });
    ASSERT_NE(gradient, nullptr);
    const std::array<float, 4> value = ConstantOf(gradient->GetVlmRootNode(), VLM_MATERIAL_INPUT_COLOR);
    EXPECT_FLOAT_EQ(value[0], c.value);
    // A single number fills all four components, the last one included, so both ends of the value
    // are looked at.
    EXPECT_FLOAT_EQ(value[3], c.value);
  }
  hostsim::SetActiveDocument(nullptr);
  context->GetRecorder()->inputsFromNodes = false;
}

TEST_F(NodeTranslatorTest, PatternNodesSetTheirInputValues)
{
  // The engine answers the values its nodes hold.
  context->GetRecorder()->inputsFromNodes = true;
  using Values = std::array<float, 4>;
  // Both settings change between the two cases, and each has its own library input.
  struct AoCase
  {
    Float64 radius;
    bool inverse;
    Values radiusInput;
    Values visibleInput;
  };
  // The radius goes over in scene units (the document's centimetres here); the library's flag
  // is the opposite of "inverse".
  const AoCase aoCases[] = {
    {10, false, {0.1f, 0.1f, 0.1f, 1}, {1, 1, 1, 1}},
    {250, true, {2.5f, 2.5f, 2.5f, 1}, {0, 0, 0, 1}},
  };
  // The radius is multiplied by 0.01: 10 becomes 0.1 and 250 becomes 2.5. A false "inverse" gives
  // a flag of 1 and a true one gives 0.
  for (const AoCase& c : aoCases)
  {
    material.reset();
    VlmGraphNodeBase* ao = Translate<VlmGraphNodeBase>(ids::NODE_AMBIENTOCCLUSION, "result", "base.color", "uber",
                                                       [&](NodeGraph& g) {
                                                         SetPortValue(g, "n", "brevix.glintwork.node.ambientocclusion.radius", Data(c.radius));
                                                         SetPortValue(g, "n", "brevix.glintwork.node.ambientocclusion.inverse", Data(Bool(c.inverse)));
                                                       });
    ASSERT_TRUE(ao && ao->GetVlmRootNode());
    // Both values are spread over three components while the fourth stays 1, which is why whole
    // vectors are compared.
    const Values radius = ConstantOf(ao->GetVlmRootNode(), 56);
    const Values visible = ConstantOf(ao->GetVlmRootNode(), 57);
    for (int i = 0; i < 4; ++i)
    {
      EXPECT_FLOAT_EQ(radius[i], c.radiusInput[i]) << c.radius;
      EXPECT_FLOAT_EQ(visible[i], c.visibleInput[i]) << c.inverse;
    }
  }

  // The checker's colours go over crossed, its UV scale is a quarter.
  material.reset();
  VlmGraphNodeBase* checker = Translate<VlmGraphNodeBase>(
    ids::NODE_CHECKERBOARD, "brevix.glintwork.node.checkerboard.result", "base.color", "uber", [](NodeGraph& g) {
      SetPortValue(g, "n", "brevix.glintwork.node.checkerboard.color0", Color(0.2, 0.4, 0.6));
      SetPortValue(g, "n", "brevix.glintwork.node.checkerboard.color1", Color(0.9, 0.8, 0.7));
    });
  ASSERT_TRUE(checker && checker->GetVlmRootNode());
  // COLOR0 has to hold the "color1" port's value and the other way round. Wiring them by name
  // would swap the checker's squares.
  const Values first = ConstantOf(checker->GetVlmRootNode(), VLM_MATERIAL_INPUT_COLOR0);
  const Values second = ConstantOf(checker->GetVlmRootNode(), VLM_MATERIAL_INPUT_COLOR1);
  const Values scale = ConstantOf(checker->GetVlmRootNode(), VLM_MATERIAL_INPUT_UV_SCALE);
  // The colours list three components and are compared up to the third; the scale is compared in
  // all four, with only its first two reduced.
  const Values firstWanted{0.9f, 0.8f, 0.7f}, secondWanted{0.2f, 0.4f, 0.6f}, scaleWanted{0.25f, 0.25f, 1, 1};
  for (int i = 0; i < 3; ++i)
  {
    EXPECT_FLOAT_EQ(first[i], firstWanted[i]);
    EXPECT_FLOAT_EQ(second[i], secondWanted[i]);
  }
  for (int i = 0; i < 4; ++i)
    EXPECT_FLOAT_EQ(scale[i], scaleWanted[i]);
  context->GetRecorder()->inputsFromNodes = false;
}

TEST_F(NodeTranslatorTest, FresnelNormalIsUnconnectedOutsideAPortMaterial)
{
  auto* fresnel = Translate<VlmFresnelNodeImpl>(ids::NODE_FRESNELDIELECTRIC, "result");
  ASSERT_NE(fresnel, nullptr);
  // Null here means that the input exists but has nothing connected, since Linked itself fails
  // when the input is absent.
  EXPECT_EQ(Linked(fresnel->GetVlmRootNode(), VLM_MATERIAL_INPUT_NORMAL), nullptr);
  EXPECT_EQ(Linked(fresnel->GetVlmRootNode(), VLM_MATERIAL_INPUT_INVEC), nullptr);
  // A connected normal is wired to its node.
  ASSERT_TRUE(graph.BeginTransaction().IsSuccess());
  AddNode(graph, "context", ids::NODE_GETCONTEXT);
  Connect(graph, "context", "ns", "n", "normal");
  ASSERT_TRUE(graph.Commit().IsSuccess());
  // The translator found before the change is used again afterwards: an update rewires the
  // existing node and does not replace the translator.
  Update();
  const vlm_material_node normal = Linked(fresnel->GetVlmRootNode(), VLM_MATERIAL_INPUT_NORMAL);
  ASSERT_NE(normal, nullptr);
  EXPECT_EQ(TypeOf(normal), static_cast<vlm_uint>(VLM_MATERIAL_NODE_INPUT_LOOKUP));
}

TEST_F(NodeTranslatorTest, DisplacementHandsOnTheNodeBehindItsMap)
{
  auto* displacement = Translate<VlmDisplacementNodeImpl>(ids::NODE_DISPLACEMENT, "result",
                                                          "brevix.glintwork.node.materialend.displacement", "material");
  ASSERT_NE(displacement, nullptr);
  // With nothing on "map" there is no node to pass on, and the displacement makes none of its own.
  EXPECT_EQ(displacement->GetVlmRootNode(), nullptr);
  ASSERT_TRUE(graph.BeginTransaction().IsSuccess());
  AddNode(graph, "checker", ids::NODE_CHECKERBOARD);
  Connect(graph, "checker", "brevix.glintwork.node.checkerboard.result", "n", "map");
  ASSERT_TRUE(graph.Commit().IsSuccess());
  Update();
  VlmGraphNodeRef checker = material->GetTranslatorMap().at("checker");
  ASSERT_NE(checker->GetVlmRootNode(), nullptr);
  // The displacement answers the very node of the checker. It only borrows it, so deleting it in
  // its own clean-up would break the checker.
  EXPECT_EQ(displacement->GetVlmRootNode(), checker->GetVlmRootNode());
  // Its clean-up leaves the checker's node alone.
  ASSERT_TRUE(displacement->Cleanup().IsSuccess());
  // The type query would fail if the node had been deleted.
  EXPECT_EQ(TypeOf(checker->GetVlmRootNode()), static_cast<vlm_uint>(VLM_MATERIAL_NODE_CHECKER_TEXTURE));
}

TEST_F(NodeTranslatorTest, ContextNodeKeepsOneLookupPerOutputInUse)
{
  auto* lookup = Translate<VlmGetContextNodeImpl>(ids::NODE_GETCONTEXT, "ng");
  ASSERT_NE(lookup, nullptr);
  EXPECT_EQ(lookup->GetLookupNodeCount(), 1u);
  const vlm_material_node ng = lookup->GetVLMNode(Port(graph, "n", '>', "ng"));
  ASSERT_NE(ng, nullptr);
  EXPECT_EQ(TypeOf(ng), static_cast<vlm_uint>(VLM_MATERIAL_NODE_INPUT_LOOKUP));
  // An output that nothing is wired to has no lookup node and answers null.
  EXPECT_EQ(lookup->GetVLMNode(Port(graph, "n", '>', "position")), nullptr);
  // "position" wired as well, then "ng" taken away: its node goes at the next pass.
  ASSERT_TRUE(graph.BeginTransaction().IsSuccess());
  Connect(graph, "n", "position", "uber", "base.reflection.color");
  ASSERT_TRUE(graph.Commit().IsSuccess());
  Update();
  // The two outputs in use have one lookup each; the first is kept when the second is added.
  EXPECT_EQ(lookup->GetLookupNodeCount(), 2u);
  ASSERT_TRUE(graph.BeginTransaction().IsSuccess());
  // Disconnecting alone does not remove the lookup; the update that follows does, and the count
  // falls from 2 to 1.
  ASSERT_TRUE(Port(graph, "uber", '<', "base.color").Disconnect().IsSuccess());
  ASSERT_TRUE(graph.Commit().IsSuccess());
  Update();
  EXPECT_EQ(lookup->GetLookupNodeCount(), 1u);
  EXPECT_EQ(lookup->GetVLMNode(Port(graph, "n", '>', "ng")), nullptr);

  const std::pair<const char*, UInt32> values[] = {{"position", 2}, {"ns", 1}, {"ng", 10}, {"raydir", 3}, {"localpos", 6},
                                                   {"objectcolor", 14}, {"groupid", 21}, {"uv", 0}, {"other", 0}};
  // Port names without an entry give 0, the same as "uv", so 0 does not tell an unknown port from
  // that one.
  for (auto [port, value] : values)
    EXPECT_EQ(VlmGetContextNodeImpl::LookupValue(Id(port)), value) << port;
}

TEST_F(NodeTranslatorTest, CloneNodeOwnsTheColourAndIndexRatioLookups)
{
  auto* clone = Translate<VlmKinetrixNodeImpl>(ids::NODE_KINETRIX, "brevix.glintwork.node.kinetrix.color");
  ASSERT_NE(clone, nullptr);
  const vlm_material_node color = clone->GetVLMNode(Port(graph, "n", '>', "brevix.glintwork.node.kinetrix.color"));
  // Nothing is wired to this output, yet it has a node. Unlike the context node, this one makes
  // both lookups whatever is in use.
  const vlm_material_node ratio = clone->GetVLMNode(Port(graph, "n", '>', "brevix.glintwork.node.kinetrix.indexratio"));
  ASSERT_NE(color, nullptr);
  ASSERT_NE(ratio, nullptr);
  EXPECT_NE(color, ratio);
  EXPECT_EQ(TypeOf(ratio), static_cast<vlm_uint>(VLM_MATERIAL_NODE_INPUT_LOOKUP));
  hostsim::ClearConsole();
  EXPECT_EQ(clone->GetVLMNode(Port(graph, "uber", '>', "result")), nullptr);
  // The whole console is compared, so the request may write this line and no other.
  EXPECT_EQ(hostsim::GetConsoleTexts(), std::vector<String>{"Stop: Invalid VLM Kinetrix node output request"});
}

TEST_F(NodeTranslatorTest, HomogeneousVolumeWeightsItsCoefficientsByDensity)
{
  auto* volume = Translate<VlmVolumeImpl>(ids::NODE_VOLUME_HOMOGENOUS, "result", "brevix.glintwork.node.materialend.volume",
                                          "material", [](NodeGraph& g) { SetPortValue(g, "n", "type", Data(Id("absorption"))); });
  ASSERT_NE(volume, nullptr);
  EXPECT_EQ(TypeOf(volume->GetVlmRootNode()), static_cast<vlm_uint>(VLM_MATERIAL_NODE_VOLUME));
  // The volume node does not read the coefficients directly. Each passes through a node that
  // multiplies it by the density, and those products are what is connected.
  EXPECT_EQ(Linked(volume->GetVlmRootNode(), VLM_MATERIAL_INPUT_ABSORBTION), volume->GetAbsorptionNode());
  EXPECT_EQ(Linked(volume->GetVlmRootNode(), VLM_MATERIAL_INPUT_SCATTERING), volume->GetScatteringNode());
  // Absorption given directly: the absorption product does not read the transmission node.
  vlm_material_node first = nullptr;
  (void)LinkOf(volume->GetAbsorptionNode(), VLM_MATERIAL_INPUT_COLOR0, first);
  // The input may hold a constant and have no link to report. The result of the query is then
  // ignored and the handle stays null, which also differs from the transmission node.
  EXPECT_NE(first, volume->GetTransmissionNode());
  EXPECT_EQ(volume->GetPreviewMaterial(GraphNode()), nullptr);

  // Transmission: the absorption product reads (1 - transmission).
  SetPortValue(graph, "n", "type", Data(Id("transmission")));
  Update();
  // Only the source of the absorption product changes with the type; the product node and its
  // place on the volume node remain.
  EXPECT_EQ(Linked(volume->GetAbsorptionNode(), VLM_MATERIAL_INPUT_COLOR0), volume->GetTransmissionNode());
}

// The surface-preview node exists only in the material the preview renderer builds for a node's
// 3-D preview: a port material (flat bakes, viewport textures) and a document's material have none.
TEST_F(NodeTranslatorTest, HomogeneousVolumeMakesItsPreviewSurfaceOnlyForThePreviewMaterial)
{
  context->GetRecorder()->inputsFromNodes = true;
  struct Case
  {
    bool portMaterial, previewMaterial;
  };
  for (const Case c : {Case{false, false}, Case{true, false}, Case{false, true}})
  {
    SCOPED_TRACE(testing::Message() << "port " << c.portMaterial << " preview " << c.previewMaterial);
    // The old material is dropped before its graph is replaced on the next line.
    material.reset();
    graph = MakeDefaultGraph();
    ASSERT_TRUE(graph.BeginTransaction().IsSuccess());
    AddNode(graph, "n", ids::NODE_VOLUME_HOMOGENOUS);
    Connect(graph, "n", "result", "material", "brevix.glintwork.node.materialend.volume");
    ASSERT_TRUE(graph.Commit().IsSuccess());
    material = std::make_unique<NodeMaterial>(context.get(), graph);
    // Both flags are set before Initialize and the first update, so the translators already find
    // them when they make their nodes.
    material->SetPreview(c.portMaterial);
    material->SetPreviewMaterial(c.previewMaterial);
    ASSERT_TRUE(material->Initialize().IsSuccess());
    Update();
    VlmVolumeImpl* volume = nullptr;
    for (const auto& [path, translator] : material->GetTranslatorMap())
      if (path == "n")
        volume = dynamic_cast<VlmVolumeImpl*>(translator.get());
    ASSERT_NE(volume, nullptr);
    const vlm_material_node surface = volume->GetPreviewMaterial(GraphNode());
    // The first two cases, the port material among them, must give no surface; only the preview
    // flag brings one.
    if (!c.previewMaterial)
    {
      EXPECT_EQ(surface, nullptr);
      continue;
    }
    ASSERT_NE(surface, nullptr);
    EXPECT_EQ(TypeOf(surface), static_cast<vlm_uint>(VLM_MATERIAL_NODE_TRANSPARENT));
    // The surface is a plain white transparent one, so it does not tint the volume behind it.
    EXPECT_EQ(ConstantOf(surface, VLM_MATERIAL_INPUT_COLOR), (std::array<float, 4>{1, 1, 1, 1}));
  }
}

TEST_F(NodeTranslatorTest, HomogeneousVolumeSetsItsCoefficientsAndDensity)
{
  context->GetRecorder()->inputsFromNodes = true;
  // Leaves out the fourth component, which is not part of a colour's value here.
  auto rgb = [](const std::array<float, 4>& v) { return std::array<float, 3>{v[0], v[1], v[2]}; };
  using Rgb = std::array<float, 3>;
  auto* volume = Translate<VlmVolumeImpl>(ids::NODE_VOLUME_HOMOGENOUS, "result", "brevix.glintwork.node.materialend.volume",
                                          "material", [](NodeGraph& g) {
                                            SetPortValue(g, "n", "type", Data(Id("absorption")));
                                            SetPortValue(g, "n", "absorption", Color(0.5, 0.5, 0.5));
                                            SetPortValue(g, "n", "scattering", Color(0.1, 0.2, 0.3));
                                            SetPortValue(g, "n", "density", Data(2.0));
                                            SetPortValue(g, "n", "phase", Data(0.4));
                                          });
  ASSERT_TRUE(volume && volume->GetVlmRootNode());
  // Absorption and scattering are each multiplied by the density.
  EXPECT_EQ(rgb(ConstantOf(volume->GetAbsorptionNode(), VLM_MATERIAL_INPUT_COLOR0)), (Rgb{0.5f, 0.5f, 0.5f}));
  // The density is spread over the three components and multiplied in the library: 0.5 * 2 = 1 for
  // absorption, and 0.2, 0.4, 0.6 for scattering.
  EXPECT_EQ(rgb(ConstantOf(volume->GetAbsorptionNode(), VLM_MATERIAL_INPUT_COLOR1)), (Rgb{2, 2, 2}));
  EXPECT_EQ(rgb(ConstantOf(volume->GetScatteringNode(), VLM_MATERIAL_INPUT_COLOR0)), (Rgb{0.1f, 0.2f, 0.3f}));
  EXPECT_EQ(rgb(ConstantOf(volume->GetScatteringNode(), VLM_MATERIAL_INPUT_COLOR1)), (Rgb{2, 2, 2}));
  EXPECT_FLOAT_EQ(ConstantOf(volume->GetVlmRootNode(), VLM_MATERIAL_INPUT_G)[0], 0.4f);

  // Transmission 0.25: the transmission node takes it as the value subtracted, the absorption
  // product reads that node and the density.
  SetPortValue(graph, "n", "type", Data(Id("transmission")));
  SetPortValue(graph, "n", "transmission", Color(0.25, 0.25, 0.25));
  Update();
  // The library subtracts this from 1 and then multiplies by the density, so the absorption comes
  // to (1 - 0.25) * 2 = 1.5.
  EXPECT_EQ(rgb(ConstantOf(volume->GetTransmissionNode(), VLM_MATERIAL_INPUT_COLOR1)), (Rgb{0.25f, 0.25f, 0.25f}));
  EXPECT_EQ(Linked(volume->GetAbsorptionNode(), VLM_MATERIAL_INPUT_COLOR0), volume->GetTransmissionNode());
  // The density input must still be there after the first input was switched from a constant to a
  // node.
  EXPECT_EQ(rgb(ConstantOf(volume->GetAbsorptionNode(), VLM_MATERIAL_INPUT_COLOR1)), (Rgb{2, 2, 2}));
}

TEST_F(NodeTranslatorTest, HeterogeneousVolumeMakesNoNode)
{
  auto* volume = Translate<VlmVolumeImpl>(ids::NODE_VOLUME_HETEROGENOUS, "result", "brevix.glintwork.node.materialend.volume", "material");
  ASSERT_NE(volume, nullptr);
  // The translator exists and reports itself as a volume but has no library node, so callers must
  // be ready for null.
  EXPECT_EQ(volume->GetVlmRootNode(), nullptr);
  EXPECT_EQ(volume->GetNodeType(), VLMNODETYPE::VOLUME);
}

TEST_F(NodeTranslatorTest, UvNodesSetTheirModeCodesAndValues)
{
  context->GetRecorder()->inputsFromNodes = true;
  // (The host refuses values outside a port's enumeration, so "angular" stands for the others.)
  const std::pair<const char*, float> reprojection[] = {
    {"star", 4}, {"radial", 1}, {"circular", 2}, {"box", 3}, {"n_angle", 5}, {"angular", 0}};
  for (const auto& entry : reprojection)
  {
    // Named copies rather than a structured binding: the graph lambda below captures them.
    const char* const mode = entry.first;
    const float code = entry.second;
    material.reset();
    auto* uv = Translate<VlmUvNodeImpl>(ids::NODE_UVREPROJECTION, "brevix.glintwork.node.uvreprojection.result", "base.color",
                                        "uber", [&](NodeGraph& g) {
                                          SetPortValue(g, "n", "brevix.glintwork.node.uvreprojection.mode", Data(Id(mode)));
                                          SetPortValue(g, "n", "brevix.glintwork.node.uvreprojection.rotation", Data(0.5));
                                          SetPortValue(g, "n", "brevix.glintwork.node.uvreprojection.repetitions", Data(3.0));
                                        });
    ASSERT_TRUE(uv && uv->GetVlmRootNode()) << mode;
    // The mode goes over as a float spread over three components. "angular" has code 0.
    EXPECT_EQ(ConstantOf(uv->GetVlmRootNode(), 50), (std::array<float, 4>{code, code, code, 1})) << mode;
    // The single settings travel in groups on combine nodes: rotation is the first value of the
    // first node and repetitions the second.
    ASSERT_EQ(uv->GetCombineNodes().size(), 2u);
    EXPECT_FLOAT_EQ(ConstantOf(uv->GetCombineNodes()[0], VLM_MATERIAL_INPUT_COLOR0)[0], 0.5f);
    EXPECT_FLOAT_EQ(ConstantOf(uv->GetCombineNodes()[0], VLM_MATERIAL_INPUT_COLOR1)[0], 3.0f);
  }

  // Transform wrap modes: U on COLOR2, V on COLOR3 of the third combine node, which feeds key 46.
  material.reset();
  auto* transform = Translate<VlmUvNodeImpl>(ids::NODE_UVTRANSFORM, "brevix.glintwork.node.uvtransform.result", "base.color",
                                             "uber", [](NodeGraph& g) {
                                               SetPortValue(g, "n", "brevix.glintwork.node.uvtransform.localmodeu", Data(Id("mirror")));
                                               SetPortValue(g, "n", "brevix.glintwork.node.uvtransform.localmodev", Data(Id("clamp")));
                                             });
  ASSERT_TRUE(transform && transform->GetCombineNodes().size() == 3u);
  // The order of the combine nodes is fixed: the wrap modes sit on the third, after two that this
  // test does not look into.
  const vlm_material_node modes = transform->GetCombineNodes()[2];
  // "mirror" has code 3 and "clamp" code 1. Using different modes for U and V shows a swap of the
  // two.
  EXPECT_EQ(ConstantOf(modes, VLM_MATERIAL_INPUT_COLOR2), (std::array<float, 4>{3, 3, 3, 1}));
  EXPECT_EQ(ConstantOf(modes, VLM_MATERIAL_INPUT_COLOR3), (std::array<float, 4>{1, 1, 1, 1}));
  EXPECT_EQ(Linked(transform->GetVlmRootNode(), 46), modes);
}

TEST_F(NodeTranslatorTest, UvNodesWireTheirCombineNodesOnce)
{
  struct Case
  {
    Id templateId;
    const char* output;
    vlm_uint type;
    std::vector<vlm_uint> combineKeys;
  };
  // The distort node has no combine nodes, so its key list is empty and the loop over them does
  // nothing.
  const Case cases[] = {
    {ids::NODE_UVDISTORT, "brevix.glintwork.node.uvdistort.result", 94, {}},
    {ids::NODE_UVREPROJECTION, "brevix.glintwork.node.uvreprojection.result", 95, {67, 68}},
    {ids::NODE_UVTRANSFORM, "brevix.glintwork.node.uvtransform.result", 80, {44, 45, 46}},
  };
  for (const Case& c : cases)
  {
    material.reset();
    auto* uv = Translate<VlmUvNodeImpl>(c.templateId, c.output);
    ASSERT_NE(uv, nullptr) << c.templateId.GetString();
    EXPECT_EQ(TypeOf(uv->GetVlmRootNode()), c.type);
    const std::vector<vlm_material_node> combine = uv->GetCombineNodes();
    ASSERT_EQ(combine.size(), c.combineKeys.size());
    for (size_t i = 0; i < combine.size(); ++i)
    {
      EXPECT_EQ(TypeOf(combine[i]), static_cast<vlm_uint>(VLM_MATERIAL_NODE_ARITHMETIC));
      // Compares node and key at the same place in both lists, so a combine node on the wrong
      // input fails even though it exists.
      EXPECT_EQ(Linked(uv->GetVlmRootNode(), c.combineKeys[i]), combine[i]) << c.templateId.GetString() << " " << i;
    }
    // Outside a port material there is no preview node; later passes make nothing new.
    EXPECT_EQ(uv->GetPreviewMaterial(GraphNode()), nullptr);
    // Each pass calls the node update again on the same translator. Nodes made anew would have
    // other handles, and the list comparison after the loop would fail.
    for (int pass = 0; pass < 3; ++pass)
    {
      Result<bool> again = uv->UpdateVLMNodes(context.get(), info, *material);
      ASSERT_TRUE(again.IsSuccess());
    }
    EXPECT_EQ(uv->GetCombineNodes(), combine);
  }
}

// A preview provider that answers a grey image of its own size, whatever size is asked for.
class FixedSizeProvider : public PreviewImageProviderInterface
{
public:
  // Deliberately far from the size the cache asks for, so the test can tell the delivered size
  // from the requested one. The two sides differ, which also shows a swap of width and height.
  static inline Int width = 8, height = 4;
  // The requested settings are ignored, and the output is complete at once without an iteration
  // doing work.
  Result<void> Initialize(const DataDictionary&, UInt32) override { return OK(); }
  Result<void> ComputeIteration() override { return OK(); }
  Result<PreviewOutput> TakeOutput() override
  {
    PreviewOutput out;
    out.final = true;
    PreviewImage image;
    image.width = width;
    image.height = height;
    // Four floats per pixel: 8 * 4 * 4 = 128 values.
    image.pixels = std::make_shared<const std::vector<Float32>>(static_cast<size_t>(width * height * 4), 0.5f);
    image.final = true;
    // The image is filed under the empty id, where the cache picks it up.
    out.images[Id()] = image;
    return out;
  }
};

TEST_F(NodeTranslatorTest, CacheBakesAtTheDeliveredSizeAndMakesNoImageFromAFailedBake)
{
  // The cache looks its baking provider up under this id. While nothing is registered there, a
  // bake fails.
  const Id provider("brevix.glintwork.previewprovider.roundrobin");
  auto* cache = Translate<VlmCache2dNodeImpl>(ids::NODE_CACHE2D, "result", "base.color", "uber", [](NodeGraph& g) {
    SetPortValue(g, "n", "color", Color(0.2, 0.4, 0.6));
  });
  ASSERT_NE(cache, nullptr);
  // A constant colour: no image, the constant node answers.
  EXPECT_EQ(cache->GetBakedImage(), nullptr);
  // A constant needs no bake, so the cache answers with a constant node and costs no image.
  ASSERT_NE(cache->GetVlmRootNode(), nullptr);
  EXPECT_EQ(TypeOf(cache->GetVlmRootNode()), static_cast<vlm_uint>(VLM_MATERIAL_NODE_CONSTANT_TEXTURE));

  // A checker on "color" and no provider to bake it: the bake fails, no image is made and the
  // checker's own node answers.
  ASSERT_TRUE(graph.BeginTransaction().IsSuccess());
  AddNode(graph, "checker", ids::NODE_CHECKERBOARD);
  Connect(graph, "checker", "brevix.glintwork.node.checkerboard.result", "n", "color");
  ASSERT_TRUE(graph.Commit().IsSuccess());
  // The update is expected to succeed although the bake fails: the cache falls back to the
  // uncached input, so the material still shows the checker.
  Update();
  EXPECT_EQ(cache->GetBakedImage(), nullptr);
  EXPECT_EQ(cache->GetVlmRootNode(), material->GetTranslatorMap().at("checker")->GetVlmRootNode());

  // A provider answering 8 x 4 for the 256 x 256 asked: the image has the delivered size.
  ASSERT_TRUE(PreviewProviderRegistry().Insert(provider, [] { return std::make_unique<FixedSizeProvider>(); }).IsSuccess());
  // Called directly on the translator, so just this one bake runs while the provider is
  // registered.
  Result<bool> connected = cache->ConnectInputs(*material);
  // Erased before the result is asserted, so a failure cannot leave the provider behind for later
  // tests.
  PreviewProviderRegistry().Erase(provider);
  ASSERT_TRUE(connected.IsSuccess()) << connected.GetError().ToString();
  ASSERT_NE(cache->GetBakedImage(), nullptr);
  vlm_image_desc desc{};
  ASSERT_EQ(vlmImageGetInfo(cache->GetBakedImage(), VLM_IMAGE_DESC, sizeof desc, &desc, nullptr), VLM_SUCCESS);
  // 256 would mean that the requested size was used, and the copy would then read beyond the 128
  // delivered floats.
  EXPECT_EQ(desc.image_width, 8u);
  EXPECT_EQ(desc.image_height, 4u);
  // Each pixel is four floats of 4 bytes, so a row is 8 * 16 = 128 bytes.
  EXPECT_EQ(desc.image_row_pitch, 8u * 16u);
  EXPECT_EQ(TypeOf(cache->GetVlmRootNode()), static_cast<vlm_uint>(VLM_MATERIAL_NODE_IMAGE_TEXTURE));

  // Sizes outside what an image can hold are refused before anything is baked.
  SetPortValue(graph, "n", "width", Data(Int32(0)));
  // Update is called on the material itself because the fixture's helper expects success. The
  // refusal has to reach the caller as an error and does not fall back like a failed bake.
  Result<void> refused = material->Update(nullptr, info);
  ASSERT_TRUE(refused.IsError());
  EXPECT_EQ(refused.GetError().GetKind(), ErrorKind::ILLEGAL_ARGUMENT);
  // Clean-up still works after a refused update and clears the image.
  ASSERT_TRUE(cache->Cleanup().IsSuccess());
  EXPECT_EQ(cache->GetBakedImage(), nullptr);
}

}  // namespace
}  // namespace glintwork_test
