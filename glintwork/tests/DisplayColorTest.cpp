// Display colour conversion: the document's colour functions, the conversion into the view profile,
// images converted for display, the viewport's colour transforms and its colour post effect.
#include "viewport_render/displaycolorconverter.h"
#include "viewport_render/viewportcolorprofile.h"

#include <hostsim/render.h>

#include <gtest/gtest.h>

#include <cmath>

using namespace brevix;
using namespace brevix::glintwork;

namespace glintwork_test
{
namespace
{

constexpr Int32 DOC_COLOR_MODE = 2101;
constexpr Int32 DOC_LINEAR_WORKFLOW = 2102;

Float64 SrgbDecode(Float64 v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); }
Float64 SrgbEncode(Float64 v) { return v <= 0.0031308 ? v * 12.92 : 1.055 * std::pow(v, 1 / 2.4) - 0.055; }
Float64 Gamma22Encode(Float64 v) { return std::pow(v, 1 / 2.2); }

// Sets the display profile of the world preferences for one test and takes it out afterwards.
class DisplayColorTest : public ::testing::Test
{
protected:
  void TearDown() override
  {
    BaseContainer world = GetWorldContainer(0);
    world.Remove(WORLD_DISPLAY_COLORPROFILE);
    SetWorldContainer(0, world);
  }
  static void SetDisplayProfile(ColorProfile p)
  {
    BaseContainer world = GetWorldContainer(0);
    world.SetData(WORLD_DISPLAY_COLORPROFILE, ColorProfileData(p));
    SetWorldContainer(0, world);
  }
  static std::shared_ptr<BaseDocument> Document(Int32 mode, bool linearWorkflow)
  {
    std::shared_ptr<BaseDocument> doc = BaseDocument::Alloc();
    doc->SetParameter(DOC_COLOR_MODE, Data(mode));
    doc->SetParameter(DOC_LINEAR_WORKFLOW, Data(linearWorkflow));
    return doc;
  }
  // A 3 x 2 float image of known values (alpha 0.5).
  static std::shared_ptr<BaseBitmap> Image()
  {
    std::shared_ptr<BaseBitmap> image = BaseBitmap::Alloc();
    EXPECT_TRUE(image->Init(3, 2, COLORMODE_ARGBf));
    const float values[] = {0.0f, 0.0031308f, 0.5f, 1.0f, 0.25f, 0.75f};
    for (Int32 y = 0; y < 2; ++y)
    {
      std::vector<float> row;
      for (Int32 x = 0; x < 3; ++x)
        row.insert(row.end(), {values[y * 3 + x], values[(y * 3 + x + 1) % 6], values[(y * 3 + x + 2) % 6], 0.5f});
      EXPECT_TRUE(image->SetPixelRow(y, row.data(), static_cast<Int>(row.size() * sizeof(float))));
    }
    return image;
  }
  static std::vector<float> Pixels(const BaseBitmap& image)
  {
    std::vector<float> out(static_cast<size_t>(image.GetWidth() * image.GetHeight() * 4));
    const Int rowBytes = static_cast<Int>(image.GetWidth() * 4 * sizeof(float));
    for (Int32 y = 0; y < image.GetHeight(); ++y)
      EXPECT_TRUE(image.GetPixelRow(y, COLORMODE_ARGBf, &out[static_cast<size_t>(y * image.GetWidth() * 4)], rowBytes));
    return out;
  }
};

// The sRGB curve and its inverse at known points, through the document's colour functions of a
// document in colour mode 0 with linear workflow (sRGB colours, linear rendering).
TEST_F(DisplayColorTest, DocumentFunctionsFollowTheSrgbCurveAtKnownPoints)
{
  struct Point
  {
    Float64 value, decoded, encoded;
  };
  const Point points[] = {
    {0.0, 0.0, 0.0},
    {0.0031308, 0.0031308 / 12.92, 0.0031308 * 12.92},
    {0.5, 0.21404114048223255, 0.7353569830524495},
    {1.0, 1.0, 1.0},
  };
  std::shared_ptr<BaseDocument> doc = Document(0, true);
  DisplayColorConverter c;
  ASSERT_TRUE(c.Init(nullptr, doc.get()));
  ASSERT_TRUE(c.ToRender() && c.FromRender() && c.ToRenderF() && c.FromRenderF());
  EXPECT_EQ(c.GetTransformKind(), 1);
  for (const Point& p : points)
  {
    const Vec3 v{{p.value, p.value, p.value}};
    EXPECT_NEAR(c.ToRender()(v)[1], p.decoded, 1e-12) << p.value;
    EXPECT_NEAR(c.FromRender()(v)[2], p.encoded, 1e-12) << p.value;
    const Vec3f f{{static_cast<Float32>(p.value), 0.0f, 1.0f}};
    EXPECT_NEAR(c.ToRenderF()(f)[0], p.decoded, 1e-6) << p.value;
    EXPECT_NEAR(c.FromRenderF()(f)[0], p.encoded, 1e-6) << p.value;
    // There and back again.
    EXPECT_NEAR(c.FromRender()(c.ToRender()(v))[0], p.value, 1e-12) << p.value;
  }
}

// Which functions a document, its colour mode and linear workflow and the view's colour handling
// give: mode 0 with linear workflow decodes sRGB, mode 1 without it encodes, the others and a view
// without colour handling keep colours, mode 2 has none.
TEST_F(DisplayColorTest, ColourModesLinearWorkflowAndViewColourHandling)
{
  struct Case
  {
    bool document;
    Int32 mode;
    bool linearWorkflow;
    Int32 view1080;  // -1: no view settings
    Int32 kind;
    bool enabled, functions;
    Float64 toRender, fromRender;  // of 0.5
  };
  // A display that differs from either working profile: only colour handling that is off prepares
  // no conversion.
  SetDisplayProfile(ColorProfile::GAMMA22_RGB);
  const Float64 dec = SrgbDecode(0.5), enc = SrgbEncode(0.5);
  const Case cases[] = {
    {true, 0, true, -1, 1, true, true, dec, enc},
    {true, 0, true, 1, 1, true, true, dec, enc},
    {true, 1, false, -1, 2, true, true, enc, dec},
    {true, 1, true, -1, 0, true, true, 0.5, 0.5},
    {true, 0, false, -1, 0, true, true, 0.5, 0.5},
    {true, 2, true, -1, 0, true, false, 0, 0},
    {true, 0, true, 0, 0, false, true, 0.5, 0.5},  // colour handling off: mode 1, no linear workflow
    {false, 0, true, -1, 2, true, true, enc, dec},  // no document: mode 1 without linear workflow
  };
  for (const Case& t : cases)
  {
    SCOPED_TRACE(::testing::Message() << "document " << t.document << " mode " << t.mode << " linear "
                                      << t.linearWorkflow << " view " << t.view1080);
    std::shared_ptr<BaseDocument> doc = Document(t.mode, t.linearWorkflow);
    BaseContainer view;
    if (t.view1080 >= 0)
      view.SetInt32(VIEW_COLOR_MANAGEMENT, t.view1080);
    DisplayColorConverter c;
    ASSERT_TRUE(c.Init(t.view1080 >= 0 ? &view : nullptr, t.document ? doc.get() : nullptr));
    EXPECT_EQ(c.IsEnabled(), t.enabled);
    EXPECT_EQ(c.HasProfileConversion(), t.enabled);
    EXPECT_EQ(c.GetTransformKind(), t.kind);
    EXPECT_EQ(static_cast<bool>(c.ToRender()), t.functions);
    EXPECT_EQ(static_cast<bool>(c.FromRender()), t.functions);
    EXPECT_EQ(static_cast<bool>(c.ToRenderF()), t.functions);
    EXPECT_EQ(static_cast<bool>(c.FromRenderF()), t.functions);
    ASSERT_TRUE(c.ToViewF());  // always set
    if (!t.enabled)
    {
      EXPECT_EQ(c.ToViewF()(Vec3f{{0.5f, 0.5f, 0.5f}})[0], 0.5f);
      BaseBitmap target;
      target.SetProfile(ColorProfile::SRGB);
      std::shared_ptr<BaseBitmap> result = BaseBitmap::Alloc();
      bool usable = true;
      ASSERT_TRUE(c.ConvertForDisplay(true, *Image(), COLORMODE_ARGBf, target, result, usable));
      EXPECT_FALSE(result);
      EXPECT_FALSE(usable);
      EXPECT_EQ(target.GetProfile(), ColorProfile::EMPTY);
    }
    if (!t.functions)
      continue;
    EXPECT_NEAR(c.ToRender()(Vec3{{0.5, 0.5, 0.5}})[0], t.toRender, 1e-12);
    EXPECT_NEAR(c.FromRender()(Vec3{{0.5, 0.5, 0.5}})[0], t.fromRender, 1e-12);
  }
}

// The conversion into the view profile: none when the view profile is the working profile, else
// the working profile's curve decoded and the view's encoded; the fourth value stays.
TEST_F(DisplayColorTest, ViewTransformIntoTheDisplayProfile)
{
  struct Case
  {
    ColorProfile display;
    bool linearWorkflow;
    bool conversion;
    Float64 half;  // 0.5 in the view profile
  };
  const Case cases[] = {
    {ColorProfile::SRGB, false, false, 0.5},
    {ColorProfile::LINEAR_RGB, true, false, 0.5},
    {ColorProfile::SRGB, true, true, SrgbEncode(0.5)},
    {ColorProfile::LINEAR_RGB, false, true, SrgbDecode(0.5)},
    {ColorProfile::GAMMA22_RGB, true, true, Gamma22Encode(0.5)},
    {ColorProfile::GAMMA22_RGB, false, true, Gamma22Encode(SrgbDecode(0.5))},
  };
  for (const Case& t : cases)
  {
    SCOPED_TRACE(::testing::Message() << "display " << static_cast<int>(t.display) << " linear " << t.linearWorkflow);
    SetDisplayProfile(t.display);
    std::shared_ptr<BaseDocument> doc = Document(0, t.linearWorkflow);
    DisplayColorConverter c;
    ASSERT_TRUE(c.Init(nullptr, doc.get()));
    EXPECT_EQ(c.HasProfileConversion(), t.conversion);
    EXPECT_EQ(c.GetViewProfile(), t.display);
    EXPECT_NEAR(c.ToViewF()(Vec3f{{0.5f, 0.0f, 1.0f}})[0], t.half, 1e-6);
    EXPECT_NEAR(c.ToViewF()(Vec3f{{0.5f, 0.0f, 1.0f}})[2], 1.0, 1e-6);
    const Vec4f rgba = c.ToViewRgbaF()(Vec4f{{0.5f, 0.5f, 0.5f, 0.25f}});
    EXPECT_NEAR(rgba[1], t.half, 1e-6);
    EXPECT_EQ(rgba[3], 0.25f);
    // A given profile takes the display's place.
    DisplayColorConverter given;
    ASSERT_TRUE(given.Init(nullptr, doc.get(), true, GetStandardProfile(t.linearWorkflow ? 1 : 0)));
    EXPECT_FALSE(given.HasProfileConversion());
  }
  EXPECT_EQ(GetStandardProfile(1), ColorProfile::LINEAR_RGB);
  EXPECT_EQ(GetStandardProfile(0), ColorProfile::SRGB);
  EXPECT_EQ(GetStandardProfile(7), ColorProfile::EMPTY);
}

// A view profile the host cannot convert into is the host's error; the converter is left without a
// view conversion (colours pass unchanged) and with its document functions. An empty profile is
// no profile: nothing to convert, no error.
TEST_F(DisplayColorTest, UnknownViewProfileIsTheHostsErrorAndConvertsNothing)
{
  std::shared_ptr<BaseDocument> doc = Document(0, true);
  const ColorProfile unknown = static_cast<ColorProfile>(42);
  for (bool fromDisplay : {false, true})
  {
    SCOPED_TRACE(fromDisplay ? "display preference" : "given profile");
    if (fromDisplay)
      SetDisplayProfile(unknown);
    DisplayColorConverter c;
    Result<void> r = c.Init(nullptr, doc.get(), !fromDisplay, unknown);
    ASSERT_TRUE(r.IsError());
    EXPECT_EQ(r.GetError().GetKind(), ErrorKind::ILLEGAL_ARGUMENT);
    EXPECT_EQ(r.GetError().GetMessage(), "Unknown colour profile 42");
    EXPECT_FALSE(c.HasProfileConversion());
    EXPECT_EQ(c.ToViewF()(Vec3f{{0.5f, 0.5f, 0.5f}})[0], 0.5f);
    ASSERT_TRUE(c.ToRender());
    EXPECT_NEAR(c.ToRender()(Vec3{{0.5, 0.5, 0.5}})[0], SrgbDecode(0.5), 1e-12);
    BaseBitmap target;
    std::shared_ptr<BaseBitmap> result = BaseBitmap::Alloc();
    bool usable = true;
    ASSERT_TRUE(c.ConvertForDisplay(true, *Image(), COLORMODE_ARGBf, target, result, usable));
    EXPECT_FALSE(result);
    EXPECT_FALSE(usable);
  }
  DisplayColorConverter empty;
  EXPECT_TRUE(empty.Init(nullptr, doc.get(), true, ColorProfile::EMPTY));
  EXPECT_FALSE(empty.HasProfileConversion());
  EXPECT_EQ(empty.GetViewProfile(), ColorProfile::EMPTY);
}

// Images for display: unchanged with the attribute set to the default when the profiles agree;
// shown as they are when linear on an sRGB view; converted into a display's own profile otherwise.
TEST_F(DisplayColorTest, ImagesConvertedForDisplay)
{
  const std::shared_ptr<BaseBitmap> source = Image();
  const std::vector<float> in = Pixels(*source);
  struct Case
  {
    ColorProfile display;
    bool linearWorkflow, imageIsLinear;
    Int32 format;
    bool result, usable;
    ColorProfile attribute;
    Float64 (*expected)(Float64);  // per colour component of the result
  };
  const Case cases[] = {
    {ColorProfile::SRGB, false, false, COLORMODE_ARGBf, false, false, ColorProfile::EMPTY, nullptr},
    {ColorProfile::SRGB, true, true, COLORMODE_ARGBf, false, true, ColorProfile::LINEAR_RGB, nullptr},
    {ColorProfile::GAMMA22_RGB, true, true, COLORMODE_ARGBf, true, false, ColorProfile::GAMMA22_RGB, Gamma22Encode},
    {ColorProfile::GAMMA22_RGB, true, true, COLORMODE_RGBf, true, false, ColorProfile::GAMMA22_RGB, Gamma22Encode},
    {ColorProfile::GAMMA22_RGB, false, false, COLORMODE_ARGBf, true, false, ColorProfile::GAMMA22_RGB,
     [](Float64 v) { return Gamma22Encode(SrgbDecode(v)); }},
    // An image not in the working profile still ends up in the view profile.
    {ColorProfile::GAMMA22_RGB, true, false, COLORMODE_ARGBf, true, false, ColorProfile::GAMMA22_RGB,
     [](Float64 v) { return Gamma22Encode(SrgbDecode(v)); }},
    // A linear view keeps the pixels and names their profile.
    {ColorProfile::LINEAR_RGB, false, false, COLORMODE_ARGBf, true, false, ColorProfile::SRGB, [](Float64 v) { return v; }},
  };
  for (const Case& t : cases)
  {
    SCOPED_TRACE(::testing::Message() << "display " << static_cast<int>(t.display) << " linear workflow "
                                      << t.linearWorkflow << " linear image " << t.imageIsLinear << " format " << t.format);
    SetDisplayProfile(t.display);
    std::shared_ptr<BaseDocument> doc = Document(0, t.linearWorkflow);
    DisplayColorConverter c;
    ASSERT_TRUE(c.Init(nullptr, doc.get()));
    BaseBitmap target;
    target.SetProfile(ColorProfile::GAMMA22_RGB == t.attribute ? ColorProfile::SRGB : ColorProfile::GAMMA22_RGB);
    std::shared_ptr<BaseBitmap> result = BaseBitmap::Alloc();
    bool usable = !t.usable;
    ASSERT_TRUE(c.ConvertForDisplay(t.imageIsLinear, *source, t.format, target, result, usable));
    EXPECT_EQ(usable, t.usable);
    EXPECT_EQ(target.GetProfile(), t.attribute);
    ASSERT_EQ(static_cast<bool>(result), t.result);
    if (!result)
      continue;
    EXPECT_EQ(result->GetColorMode(), t.format);
    EXPECT_EQ(result->GetProfile(), t.attribute);
    const std::vector<float> out = Pixels(*result);
    ASSERT_EQ(out.size(), in.size());
    for (size_t i = 0; i < in.size(); ++i)
    {
      const Float64 want = i % 4 == 3 ? (t.format == COLORMODE_ARGBf ? 0.5 : 1.0) : t.expected(in[i]);
      EXPECT_NEAR(out[i], want, 1e-6) << "component " << i;
    }
  }

  // A pixel format that is not a float colour format, and an empty source, are errors.
  SetDisplayProfile(ColorProfile::GAMMA22_RGB);
  std::shared_ptr<BaseDocument> doc = Document(0, true);
  DisplayColorConverter c;
  ASSERT_TRUE(c.Init(nullptr, doc.get()));
  BaseBitmap target;
  std::shared_ptr<BaseBitmap> result;
  bool usable = false;
  EXPECT_FALSE(c.ConvertForDisplay(true, *source, COLORMODE_ARGB, target, result, usable));
  EXPECT_FALSE(c.ConvertForDisplay(true, BaseBitmap(), COLORMODE_ARGBf, target, result, usable));
  EXPECT_FALSE(result);
}

// The viewport's colour management: transforms by kind, the display profile while active, and the
// colour post effect, whose output is the image converted for display.
TEST_F(DisplayColorTest, ViewportTransformsAndColourPostEffect)
{
  SetDisplayProfile(ColorProfile::GAMMA22_RGB);
  std::shared_ptr<BaseDocument> doc = Document(0, true);
  BaseDraw view;
  ViewportColorProfile profile;
  ASSERT_TRUE(profile.Update(&view, doc.get()));
  EXPECT_TRUE(profile.IsColorManagementActive());
  EXPECT_EQ(profile.GetDisplayColorProfile(), ColorProfile::GAMMA22_RGB);
  const Vec3 half{{0.5, 0.5, 0.5}};
  EXPECT_NEAR(profile.TransformColor(half, 0)[0], SrgbDecode(0.5), 1e-12);
  EXPECT_NEAR(profile.TransformColor(half, 1)[0], SrgbEncode(0.5), 1e-12);
  EXPECT_NEAR(profile.TransformColor(half, 2)[0], Gamma22Encode(0.5), 1e-6);
  EXPECT_EQ(profile.TransformColor(half, 3), half);
  EXPECT_EQ(profile.TransformColor(half, -1), half);

  DrawPortPostEffectRef effect;
  bool inverse = true;
  ASSERT_TRUE(profile.SetupPostEffect(false, view.GetDrawPort(), "key", effect, inverse));
  ASSERT_TRUE(effect);
  EXPECT_FALSE(inverse);
  EXPECT_EQ(effect->GetName(), POSTEFFECT_COLORCONVERSION);
  // A later redraw updates the same effect.
  DrawPortPostEffectRef again;
  ASSERT_TRUE(profile.SetupPostEffect(false, view.GetDrawPort(), "key", again, inverse));
  EXPECT_EQ(again, effect);

  const std::shared_ptr<BaseBitmap> image = Image();
  std::vector<float> pixels = Pixels(*image);
  ASSERT_TRUE(effect->Apply(pixels.data(), static_cast<Int>(pixels.size() / 4)));
  BaseBitmap target;
  std::shared_ptr<BaseBitmap> converted;
  bool usable = false;
  ASSERT_TRUE(profile.GetConverter().ConvertForDisplay(true, *image, COLORMODE_ARGBf, target, converted, usable));
  ASSERT_TRUE(converted);
  const std::vector<float> expected = Pixels(*converted);
  for (size_t i = 0; i < pixels.size(); ++i)
    EXPECT_NEAR(pixels[i], expected[i], 1e-6) << "component " << i;

  // For a target that encodes with the sRGB curve the conversion ends with its inverse, and the
  // effects after it are told so.
  ASSERT_TRUE(profile.SetupPostEffect(true, view.GetDrawPort(), "key", effect, inverse));
  EXPECT_TRUE(inverse);
  std::vector<float> decoded = Pixels(*image);
  ASSERT_TRUE(effect->Apply(decoded.data(), static_cast<Int>(decoded.size() / 4)));
  for (size_t i = 0; i < decoded.size(); ++i)
    EXPECT_NEAR(decoded[i], i % 4 == 3 ? expected[i] : SrgbDecode(expected[i]), 1e-6) << "component " << i;

  // A view without colour handling: no transforms, no display profile, no effect.
  view.GetParameters().SetInt32(VIEW_COLOR_MANAGEMENT, 0);
  ASSERT_TRUE(profile.Update(&view, doc.get()));
  EXPECT_FALSE(profile.IsColorManagementActive());
  EXPECT_EQ(profile.GetDisplayColorProfile(), ColorProfile::EMPTY);
  for (Int32 kind : {0, 1, 2})
    EXPECT_EQ(profile.TransformColor(half, kind), half) << kind;
  ASSERT_TRUE(profile.SetupPostEffect(false, view.GetDrawPort(), "key", effect, inverse));
  EXPECT_FALSE(effect);

  // Colour mode 2: the document transforms are not set; the view transform still is.
  view.GetParameters().SetInt32(VIEW_COLOR_MANAGEMENT, 1);
  doc->SetParameter(DOC_COLOR_MODE, Data(Int32(2)));
  ASSERT_TRUE(profile.Update(&view, doc.get()));
  EXPECT_EQ(profile.TransformColor(half, 0), half);
  EXPECT_EQ(profile.TransformColor(half, 1), half);
  EXPECT_NEAR(profile.TransformColor(half, 2)[0], Gamma22Encode(0.5), 1e-6);

  // An unknown display profile is the update's error and leaves colour management off.
  SetDisplayProfile(static_cast<ColorProfile>(42));
  EXPECT_FALSE(profile.Update(&view, doc.get()));
  EXPECT_FALSE(profile.IsColorManagementActive());
  EXPECT_EQ(profile.TransformColor(half, 2), half);
}

}  // namespace
}  // namespace glintwork_test
