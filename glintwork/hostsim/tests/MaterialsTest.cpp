// Colour transformations, bitmap modes and loading, shaders and classic materials.
#include <hostsim/docbuilder.h>
#include <hostsim/testing.h>

#include <orvellcommon/io/imagedecode/ImageDecode.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <vector>
#include <unistd.h>

using namespace brevix;

namespace
{
class HostSimMaterialsTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    hostsim::StartHost();
    char dir[] = "/tmp/hostsim_materials_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    _dir = dir;
  }
  void TearDown() override
  {
    DeleteFile(Url::FromPath(_dir));
    hostsim::StopHost();
  }
  String _dir;
};

// The transformations 1 and 2 are the sRGB curve and its inverse, written out here from their
// definition, including the linear segment and negative values.
TEST_F(HostSimMaterialsTest, TransformationsFollowTheSrgbCurve)
{
  auto toSrgb = [](double v) {
    double a = std::fabs(v);
    double r = a <= 0.0031308 ? 12.92 * a : 1.055 * std::pow(a, 1 / 2.4) - 0.055;
    return std::copysign(r, v);
  };
  auto toLinear = [](double v) {
    double a = std::fabs(v);
    double r = a <= 0.04045 ? a / 12.92 : std::pow((a + 0.055) / 1.055, 2.4);
    return std::copysign(r, v);
  };
  for (double v : {0.0, 0.001, 0.0031308, 0.04045, 0.18, 0.5, 1.0, 2.5, -0.3})
  {
    Vec3 c{{v, v * 0.5, 1.0}};
    Vec3 s = TransformColor(c, COLORSPACE_LINEAR_TO_SRGB);
    Vec3 l = TransformColor(c, COLORSPACE_SRGB_TO_LINEAR);
    for (int k = 0; k < 3; ++k)
    {
      EXPECT_NEAR(s[k], toSrgb(c[k]), 1e-12) << v;
      EXPECT_NEAR(l[k], toLinear(c[k]), 1e-12) << v;
      EXPECT_NEAR(TransformColor(s, COLORSPACE_SRGB_TO_LINEAR)[k], c[k], 1e-12);
    }
  }
  EXPECT_NEAR(TransformColor(Vec3{{0.5, 0.5, 0.5}}, COLORSPACE_SRGB_TO_LINEAR)[0], 0.214041140, 1e-9);
  EXPECT_EQ(TransformColor(Vec3{{0.5, 0.2, 0.1}}, COLORSPACE_NONE), (Vec3{{0.5, 0.2, 0.1}}));
  EXPECT_EQ(TransformColor(Vec3{{0.5, 0.2, 0.1}}, 77), (Vec3{{0.5, 0.2, 0.1}}));

  // The profile converter applies the same curve to colour components and keeps alpha.
  ColorProfileConverter conv;
  float px[4] = {0.5f, 0.25f, 1.0f, 0.5f};
  EXPECT_FALSE(conv.Convert(px, px, 1));  // nothing prepared
  ASSERT_TRUE(conv.Prepare(COLORMODE_ARGBf, ColorProfile::SRGB, COLORMODE_ARGBf, ColorProfile::LINEAR_RGB));
  ASSERT_TRUE(conv.Convert(px, px, 1));
  EXPECT_NEAR(px[0], toLinear(0.5), 1e-6);
  EXPECT_NEAR(px[1], toLinear(0.25), 1e-6);
  EXPECT_EQ(px[3], 0.5f);

  // A display's own profile decodes and encodes with its power curve; the empty profile and values
  // the host does not know cannot be converted.
  float g[3] = {0.5f, 0.0f, 1.0f};
  ASSERT_TRUE(conv.Prepare(COLORMODE_RGBf, ColorProfile::SRGB, COLORMODE_RGBf, ColorProfile::GAMMA22_RGB));
  ASSERT_TRUE(conv.Convert(g, g, 1));
  EXPECT_NEAR(g[0], std::pow(toLinear(0.5), 1 / 2.2), 1e-6);
  EXPECT_EQ(g[1], 0.0f);
  EXPECT_NEAR(g[2], 1.0f, 1e-6);
  EXPECT_FALSE(conv.Prepare(COLORMODE_RGBf, ColorProfile::EMPTY, COLORMODE_RGBf, ColorProfile::SRGB));
  EXPECT_FALSE(conv.Prepare(COLORMODE_RGBf, ColorProfile::SRGB, COLORMODE_RGBf, static_cast<ColorProfile>(42)));
}

// The profile converter works on rows of every depth the host's bitmaps have: integer components are
// normalised by their maximum, converted and written back rounded; it touches nothing past the row's
// pixels, and it may change the depth but not the layout.
TEST_F(HostSimMaterialsTest, ProfileConverterHandlesEveryDepthWithinTheRow)
{
  const auto toLinear = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
  const Int32 pixels = 3;
  // Three pixels of grey-alpha (0.2, 1), (0.5, 0.5), (1, 0) in each depth, then guard bytes.
  const double grey[3] = {0.2, 0.5, 1.0}, alpha[3] = {1.0, 0.5, 0.0};
  struct Case
  {
    Int32 inMode, outMode;
  };
  for (const Case& c : {Case{COLORMODE_AGRAY, COLORMODE_AGRAY}, Case{COLORMODE_AGRAYw, COLORMODE_AGRAYw},
                        Case{COLORMODE_AGRAYf, COLORMODE_AGRAYf}, Case{COLORMODE_AGRAY, COLORMODE_AGRAYf},
                        Case{COLORMODE_AGRAYw, COLORMODE_AGRAY}})
  {
    SCOPED_TRACE(testing::Message() << c.inMode << " -> " << c.outMode);
    const Int32 inBytes = ColorModeComponentBytes(c.inMode), outBytes = ColorModeComponentBytes(c.outMode);
    std::vector<std::uint8_t> in(pixels * 2 * inBytes + 16, 0xA5), out(pixels * 2 * outBytes + 16, 0x5A);
    for (Int32 i = 0; i < pixels; ++i)
    {
      hostsim::WriteTestComponent(&in[(2 * i) * inBytes], inBytes, grey[i]);
      hostsim::WriteTestComponent(&in[(2 * i + 1) * inBytes], inBytes, alpha[i]);
    }
    ColorProfileConverter conv;
    ASSERT_TRUE(conv.Prepare(c.inMode, ColorProfile::SRGB_GREY, c.outMode, ColorProfile::LINEAR_GREY));
    const bool inPlace = c.inMode == c.outMode;
    std::uint8_t* target = inPlace ? in.data() : out.data();
    ASSERT_TRUE(conv.Convert(in.data(), target, pixels));
    const double step = outBytes == 4 ? 1e-6 : outBytes == 2 ? 1.0 / 65535 : 1.0 / 255;
    const double inStep = inBytes == 4 ? 0 : inBytes == 2 ? 1.0 / 65535 : 1.0 / 255;
    for (Int32 i = 0; i < pixels; ++i)
    {
      EXPECT_NEAR(hostsim::ReadTestComponent(target + 2 * i * outBytes, outBytes), toLinear(grey[i]), step + 3 * inStep) << i;
      EXPECT_NEAR(hostsim::ReadTestComponent(target + (2 * i + 1) * outBytes, outBytes), alpha[i], step + inStep) << i;
    }
    const std::vector<std::uint8_t>& buffer = inPlace ? in : out;
    for (size_t b = pixels * 2 * outBytes; b < buffer.size(); ++b)
      EXPECT_EQ(buffer[b], inPlace ? 0xA5 : 0x5A) << "byte " << b << " past the row";
  }

  // 8-bit sRGB 188 is linear 0.5 (127.5, rounded to 128); RGB keeps its layout, alpha stays.
  std::uint8_t rgba[8] = {188, 0, 255, 77, 1, 2, 3, 4};
  ColorProfileConverter conv;
  ASSERT_TRUE(conv.Prepare(COLORMODE_ARGB, ColorProfile::SRGB, COLORMODE_ARGB, ColorProfile::LINEAR_RGB));
  ASSERT_TRUE(conv.Convert(rgba, rgba, 1));
  EXPECT_EQ(rgba[0], 128);
  EXPECT_EQ(rgba[1], 0);
  EXPECT_EQ(rgba[2], 255);
  EXPECT_EQ(rgba[3], 77);
  EXPECT_EQ(rgba[4], 1);
  // Different layouts, CMYK, and a row converted onto itself into a larger pixel are refused.
  EXPECT_FALSE(conv.Prepare(COLORMODE_RGB, ColorProfile::SRGB, COLORMODE_ARGB, ColorProfile::LINEAR_RGB));
  EXPECT_FALSE(conv.Prepare(COLORMODE_CMYK, ColorProfile::SRGB, COLORMODE_CMYK, ColorProfile::LINEAR_RGB));
  ASSERT_TRUE(conv.Prepare(COLORMODE_ARGB, ColorProfile::SRGB, COLORMODE_ARGBf, ColorProfile::LINEAR_RGB));
  EXPECT_FALSE(conv.Convert(rgba, rgba, 1));
}

// Modes: components by layout, and reading rows converted into other modes (16-bit read as float).
TEST_F(HostSimMaterialsTest, BitmapModesAndRowConversion)
{
  struct ModeCase
  {
    Int32 mode, components, bytes;
  };
  const ModeCase modes[] = {{2, 1, 1}, {3, 2, 1}, {4, 3, 1}, {5, 4, 1}, {18, 1, 2}, {19, 2, 2}, {20, 3, 2},
                            {21, 4, 2}, {34, 1, 4}, {35, 2, 4}, {36, 3, 4}, {37, 4, 4}, {50, 0, 0}, {51, 0, 0}};
  for (const ModeCase& c : modes)
  {
    EXPECT_EQ(ColorModeComponents(c.mode), c.components) << c.mode;
    EXPECT_EQ(ColorModeComponentBytes(c.mode), c.bytes) << c.mode;
  }

  // A 16-bit RGB bitmap (mode 20) read as float RGB (mode 36).
  auto bmp = BaseBitmap::Alloc();
  ASSERT_TRUE(bmp->Init(2, 2, COLORMODE_RGBw));
  EXPECT_EQ(bmp->GetBitDepth(), 48);
  const std::uint16_t row[6] = {65535, 32768, 0, 0, 65535, 13107};
  ASSERT_TRUE(bmp->SetPixelRow(1, row, sizeof(row)));
  float out[6];
  ASSERT_TRUE(bmp->GetPixelRow(1, COLORMODE_RGBw + 16, out, sizeof(out)));
  const float expected[6] = {1.0f, 32768 / 65535.0f, 0.0f, 0.0f, 1.0f, 0.2f};
  for (int i = 0; i < 6; ++i)
    EXPECT_NEAR(out[i], expected[i], 1e-6) << i;

  // The same row as 8-bit RGBA: alpha 1, values rounded.
  std::uint8_t rgba[8];
  ASSERT_TRUE(bmp->GetPixelRow(1, COLORMODE_ARGB, rgba, sizeof(rgba)));
  const std::uint8_t expected8[8] = {255, 128, 0, 255, 0, 255, 51, 255};
  EXPECT_EQ(std::memcmp(rgba, expected8, 8), 0);

  // Grey from colour by luminance.
  float grey[2];
  ASSERT_TRUE(bmp->GetPixelRow(1, COLORMODE_GRAYf, grey, sizeof(grey)));
  EXPECT_NEAR(grey[1], 0.7152 + 0.0722 * 0.2, 1e-6);

  // Refusals: row outside, unknown output mode, short buffer, bad sizes and modes.
  EXPECT_FALSE(bmp->GetPixelRow(2, COLORMODE_RGBf, out, sizeof(out)));
  EXPECT_FALSE(bmp->GetPixelRow(-1, COLORMODE_RGBf, out, sizeof(out)));
  EXPECT_FALSE(bmp->GetPixelRow(0, 50, out, sizeof(out)));
  EXPECT_FALSE(bmp->GetPixelRow(0, COLORMODE_RGBf, out, 8));
  EXPECT_FALSE(bmp->Init(0, 4, COLORMODE_RGB));
  EXPECT_FALSE(bmp->Init(4, 4, 51));
  EXPECT_EQ(bmp->GetWidth(), 2);  // a refused Init keeps the bitmap
}

TEST_F(HostSimMaterialsTest, BitmapLoadingThroughTheImageDecoders)
{
  const String exr = _dir + "/img.exr";
  const float px[2 * 1 * 4] = {0.25f, 0.5f, 2.0f, 1.0f, 0.0f, 0.125f, 0.0f, 0.5f};
  ASSERT_TRUE(Orvell::ImageDecode::WriteExrRgba(exr, px, 2, 1, false));

  auto bmp = BaseBitmap::Alloc();
  ASSERT_EQ(bmp->Load(Url::FromPath(exr)), IMAGERESULT_OK);
  EXPECT_EQ(bmp->GetColorMode(), COLORMODE_ARGBf);
  EXPECT_EQ(bmp->GetWidth(), 2);
  EXPECT_EQ(bmp->GetHeight(), 1);
  float row[8];
  ASSERT_TRUE(bmp->GetPixelRow(0, COLORMODE_ARGBf, row, sizeof(row)));
  for (int i = 0; i < 8; ++i)
    EXPECT_FLOAT_EQ(row[i], px[i]);

  // Failures leave the bitmap as it was.
  const String bad = _dir + "/bad.png";
  std::ofstream(bad) << "not a picture";
  std::ofstream(_dir + "/x.xyz") << "x";
  EXPECT_EQ(bmp->Load(Url::FromPath(_dir + "/missing.png")), IMAGERESULT_NOTEXISTING);
  EXPECT_EQ(bmp->Load(Url::FromPath(_dir + "/x.xyz")), IMAGERESULT_UNSUPPORTED);
  EXPECT_EQ(bmp->Load(Url::FromPath(bad)), IMAGERESULT_FILESTRUCTURE);
  EXPECT_EQ(bmp->Load(Url("http://example.invalid/a.png")), IMAGERESULT_NOTEXISTING);
  EXPECT_EQ(bmp->GetColorMode(), COLORMODE_ARGBf);
  EXPECT_EQ(bmp->GetWidth(), 2);

  // A bitmap shader loads its file at render initialisation and samples it.
  auto shader = BaseShader::Alloc(SHADER_BITMAP);
  shader->SetParameter(1000, Data(exr));
  EXPECT_EQ(shader->GetBitmap(), nullptr);
  ASSERT_EQ(shader->InitRender(InitRenderStruct()), INITRENDERRESULT_OK);
  ASSERT_NE(shader->GetBitmap(), nullptr);
  ChannelData cd;
  cd.p = Vec3{{0.75, 0.5, 0}};
  EXPECT_EQ(shader->Sample(cd), (Vec3{{0.0, 0.125, 0.0}}));
  shader->FreeRender();
  EXPECT_EQ(shader->GetBitmap(), nullptr);
  shader->SetParameter(1000, Data(_dir + "/missing.png"));
  EXPECT_EQ(shader->InitRender(InitRenderStruct()), INITRENDERRESULT_ASSETMISSING);
}

TEST_F(HostSimMaterialsTest, ClassicMaterialChannelsShadersAndGraphs)
{
  auto mat = BaseMaterial::Alloc();
  EXPECT_TRUE(mat->GetChannelState(CHANNEL_COLOR));
  EXPECT_FALSE(mat->GetChannelState(CHANNEL_BUMP));
  mat->SetChannelState(CHANNEL_BUMP, true);
  EXPECT_TRUE(mat->GetChannelState(CHANNEL_BUMP));

  auto color = BaseShader::Alloc(SHADER_COLOR);
  color->SetParameterVector(1000, Vec3{{1, 0.5, 0}});
  color->SetParameter(1001, Data(0.5));
  mat->SetChannelShader(CHANNEL_COLOR, color);
  mat->SetChannelShader(CHANNEL_LUMINANCE, color);
  EXPECT_EQ(mat->GetChannelShader(CHANNEL_COLOR), color.get());
  EXPECT_EQ(mat->GetShaders().size(), 1u);
  EXPECT_TRUE(color->IsInstanceOf(TYPE_SHADER));
  EXPECT_EQ(color->Sample(ChannelData()), (Vec3{{0, 0, 0}}));  // not initialised
  ASSERT_EQ(color->InitRender(InitRenderStruct()), INITRENDERRESULT_OK);
  EXPECT_EQ(color->Sample(ChannelData()), (Vec3{{0.5, 0.25, 0}}));
  mat->SetChannelShader(CHANNEL_COLOR, nullptr);
  EXPECT_EQ(mat->GetShaders().size(), 1u);  // still the luminance channel's
  mat->SetChannelShader(CHANNEL_LUMINANCE, nullptr);
  EXPECT_TRUE(mat->GetShaders().empty());

  ReflectionLayer layer;
  layer.name = "Default Specular";
  layer.id = 1;
  layer.data.SetFloat(10001, 0.2);
  mat->AddReflectionLayer(layer);
  ASSERT_EQ(mat->GetReflectionLayers().size(), 1u);
  EXPECT_DOUBLE_EQ(mat->GetReflectionLayers()[0].data.GetFloat(10001), 0.2);

  const Id space("brevix.glintwork.nodespace");
  EXPECT_FALSE(mat->HasNodeGraph(space));
  auto hook = std::make_shared<MaterialGraphHook>();
  mat->SetNodeGraph(space, hook);
  EXPECT_TRUE(mat->HasNodeGraph(space));
  EXPECT_EQ(mat->GetNodeGraph(space), hook.get());
  EXPECT_EQ(mat->GetNodeGraph(Id("brevix.other")), nullptr);
}

TEST_F(HostSimMaterialsTest, GradientValuesAndTheShaderBakingService)
{
  const std::vector<GradientKnotData> knots = {{Vec3{{1, 0.5, 0}}, 2, 0.75, 0.25, 3, 4}, {Vec3{{0, 0, 1}}, 1, 0.1, 0.5, 1, 0}};
  Result<std::vector<GradientKnotData>> read = GetGradientKnots(MakeGradientData(knots));
  ASSERT_TRUE(read);
  ASSERT_EQ(read.GetValue().size(), 2u);
  EXPECT_EQ(read.GetValue()[0].color[1], 0.5);
  EXPECT_EQ(read.GetValue()[0].brightness, 2);
  EXPECT_EQ(read.GetValue()[0].position, 0.75);
  EXPECT_EQ(read.GetValue()[0].index, 3);
  EXPECT_EQ(read.GetValue()[1].interpolation, 0);
  HostValue cut = *MakeGradientData(knots).GetHostValue();
  cut.bytes.resize(cut.bytes.size() - 1);
  EXPECT_FALSE(GetGradientKnots(Data(cut)));
  EXPECT_FALSE(GetGradientKnots(Data(Int32(1))));

  // A shader holding another shader is not for direct use.
  auto checker = BaseShader::Alloc(SHADER_CHECKER);
  EXPECT_TRUE(IsShaderUsableDirectly(checker.get()));
  EXPECT_FALSE(IsShaderUsableDirectly(nullptr));

  // Baking samples the texel centres, row 0 at v near 0, and leaves the shader released.
  checker->SetParameterVector(1000, Vec3{{1, 0, 0}});
  checker->SetParameterVector(1001, Vec3{{0, 0, 1}});
  checker->SetParameter(1002, Data(2.0));
  hostsim::DocBuilder doc;
  auto bitmap = BaseBitmap::Alloc();
  ASSERT_TRUE(bitmap->Init(2, 2, COLORMODE_RGB));
  EXPECT_TRUE(BakeShaderIntoBitmap(checker.get(), doc.GetDocument().get(), *bitmap, 0, 0, 1, 1, nullptr, false, 0,
                                   true, false));
  EXPECT_FALSE(checker->IsRenderInitialized());
  unsigned char row[6];
  ASSERT_TRUE(bitmap->GetPixelRow(1, COLORMODE_RGB, row, 6));
  EXPECT_EQ(std::vector<unsigned char>(row, row + 6), (std::vector<unsigned char>{0, 0, 255, 255, 0, 0}));
  // A rectangle outside the bitmap, a depth the bitmap lacks or a missing document bake nothing.
  EXPECT_FALSE(BakeShaderIntoBitmap(checker.get(), doc.GetDocument().get(), *bitmap, 0, 0, 2, 1, nullptr, false, 0,
                                    true, false));
  EXPECT_FALSE(BakeShaderIntoBitmap(checker.get(), doc.GetDocument().get(), *bitmap, 0, 0, 1, 1, nullptr, false, 0,
                                    true, true));
  EXPECT_FALSE(BakeShaderIntoBitmap(checker.get(), nullptr, *bitmap, 0, 0, 1, 1, nullptr, false, 0, true, false));
}

}  // namespace
