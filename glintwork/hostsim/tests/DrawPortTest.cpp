// The draw port without graphics: staging sizes and banded transfers under capability 202, the
// texture cache, recorded programs, attribute sets, states and draws.
#include <hostsim/colormanagement.h>
#include <hostsim/docbuilder.h>
#include <hostsim/testing.h>

#include <gtest/gtest.h>

#include <cmath>

using namespace brevix;

namespace
{
// Halves the rows of a whole-texture region until a transfer fits the draw port's limit, as a
// viewport sizes its uploads.
Int64 BandRows(const DrawPort& port, const DrawPortTexture& tex)
{
  const BaseContainer& caps = port.GetCapabilities().GetIds().empty() ? DrawPort::HostDefaultCapabilities() : port.GetCapabilities();
  const Int64 limit = caps.GetInt64(DRAWPORT_CAPABILITY_MAX_TRANSFER_BYTES, 0);
  DrawPortRegion region;
  auto size = tex.GetStagingBufferSize(region);
  EXPECT_TRUE(size);
  Int64 rows = region.f[4];
  while (size.GetValue() > limit && rows > 0)
  {
    rows /= 2;
    DrawPortRegion band;
    band.f[4] = rows;
    size = tex.GetStagingBufferSize(band);
    if (!size)
      return rows;
  }
  return rows;
}

TEST(HostSimDrawPortTest, TextureBandsFollowTheTransferLimit)
{
  DrawPort port;
  auto made = port.GetTexture({1, 2, 3}, [](const std::vector<std::uint8_t>&, DrawPortTexture& t) {
    DrawPortTextureDescription d;
    d.width = 64;
    d.height = 48;
    d.format = DrawPortPixelFormat::RGBA32F;
    return t.PrivateInitTexture(d);
  });
  ASSERT_TRUE(made);
  DrawPortTexture& tex = *made.GetValue();

  // The whole-texture region is completed by the texture: the fifth field holds the rows.
  DrawPortRegion whole;
  auto size = tex.GetStagingBufferSize(whole);
  ASSERT_TRUE(size);
  EXPECT_EQ(size.GetValue(), 64 * 48 * 16);
  EXPECT_EQ(whole.f, (std::array<Int64, 6>{0, 0, 0, 64, 48, 1}));

  struct Case
  {
    Int64 limit;
    Int64 rows;
  };
  const Int64 total = 64 * 48 * 16;
  const Case cases[] = {{total * 2, 48}, {total, 48}, {total / 2, 24}, {total / 3, 12}, {1024 * 5, 3}, {1, 0}};
  for (const Case& c : cases)
  {
    BaseContainer caps;
    caps.SetInt64(DRAWPORT_CAPABILITY_MAX_TRANSFER_BYTES, c.limit);
    port.SetCapabilities(caps);
    EXPECT_EQ(BandRows(port, tex), c.rows) << c.limit;
  }
  port.SetCapabilities(BaseContainer());  // the host's defaults: one band
  EXPECT_EQ(BandRows(port, tex), 48);

  // Banded upload and whole download agree.
  std::vector<Float32> pixels(64 * 48 * 4);
  for (size_t i = 0; i < pixels.size(); ++i)
    pixels[i] = Float32(i);
  for (Int64 y = 0; y < 48; y += 12)
  {
    DrawPortRegion band;
    band.f[1] = y;
    band.f[4] = 12;
    ASSERT_TRUE(tex.Upload(band, pixels.data() + y * 64 * 4, 64 * 12 * 16));
  }
  std::vector<Float32> back(pixels.size());
  ASSERT_TRUE(tex.Download(DrawPortRegion(), back.data(), Int64(back.size() * 4)));
  EXPECT_EQ(back, pixels);
  EXPECT_EQ(tex.GetTransfers(), (std::vector<Int64>{12288, 12288, 12288, 12288, 49152}));

  // Regions outside the texture and short buffers are refused.
  DrawPortRegion outside;
  outside.f[1] = 40;
  outside.f[4] = 12;
  EXPECT_FALSE(tex.GetStagingBufferSize(outside));
  EXPECT_FALSE(tex.Upload(DrawPortRegion(), pixels.data(), 100));

  // The cache answers the same texture for the key and makes nothing on a failed create.
  auto again = port.GetTexture({1, 2, 3}, nullptr);
  ASSERT_TRUE(again);
  EXPECT_EQ(again.GetValue(), &tex);
  auto failed = port.GetTexture({9}, [](const std::vector<std::uint8_t>&, DrawPortTexture& t) {
    DrawPortTextureDescription d;  // zero size
    return t.PrivateInitTexture(d);
  });
  EXPECT_FALSE(failed);
  EXPECT_EQ(port.GetTextureCount(), 1);
}

TEST(HostSimDrawPortTest, ProgramsStatesAndDrawsAreRecorded)
{
  BaseDraw view;
  view.SetFrame({0, 0, 95, 63});
  DrawPort& port = view.GetDrawPort();
  EXPECT_FALSE(port.IsOpenGL());

  DrawPortProgram& program = port.GetProgram("composite");
  program.fragmentCode = "\tf_color = vec4(1.0);\n";
  DrawPortAttributeSet& attrs = port.GetAttributeSet("composite");
  ASSERT_TRUE(attrs.Assign("position", "position"));
  ASSERT_TRUE(attrs.Assign("texUv", "uv"));
  EXPECT_FALSE(attrs.Assign("normal", "normal"));
  DrawPortStates& states = port.GetStates("composite");
  states.depthWrite = true;
  states.depthTest = DrawPortDepthTest::ALWAYS;
  states.cullFace = DrawPortCullMode::NONE;

  DrawPortDrawCall call;
  call.program = "composite";
  call.states = states;
  call.primitiveCount = 2;
  port.Draw(call);

  ASSERT_EQ(port.GetDrawCalls().size(), 1u);
  EXPECT_EQ(port.GetDrawCalls()[0].program, "composite");
  EXPECT_EQ(static_cast<Int32>(port.GetDrawCalls()[0].states.depthTest), 8);
  EXPECT_EQ(static_cast<Int32>(port.GetDrawCalls()[0].states.cullFace), 0);
  EXPECT_EQ(port.GetProgram("composite").fragmentCode, "\tf_color = vec4(1.0);\n");
  EXPECT_EQ(port.GetAttributeSet("composite").assignments.size(), 2u);
  EXPECT_EQ(view.GetFrame().right, 95);
}

// Post effects: one object per name and key, their parameters, the colour conversion between the
// profiles given (with the inverse sRGB step when asked), and the names of the list handed over.
TEST(HostSimDrawPortTest, PostEffects)
{
  DrawPort port;
  EXPECT_FALSE(port.GetPostEffect("bloom"));
  Result<DrawPortPostEffectRef> a = port.GetPostEffect("colorconversion", "k");
  ASSERT_TRUE(a);
  EXPECT_EQ(port.GetPostEffect("colorconversion", "k").GetValue(), a.GetValue());
  EXPECT_NE(port.GetPostEffect("colorconversion", "other").GetValue(), a.GetValue());
  DrawPortPostEffect& conversion = *a.GetValue();
  EXPECT_FALSE(conversion.SetParameter("brevix.drawport.posteffect.dither_apply_inverse_srgb", Data(true)));

  float px[8] = {0.5f, 0.0f, 1.0f, 0.25f, 0.2f, 0.2f, 0.2f, 1.0f};
  EXPECT_FALSE(conversion.Apply(px, 2));  // no profiles yet
  ASSERT_TRUE(conversion.SetParameter("brevix.drawport.posteffect.colorconversion_source", ColorProfileData(ColorProfile::LINEAR_RGB)));
  ASSERT_TRUE(conversion.SetParameter("brevix.drawport.posteffect.colorconversion_target", ColorProfileData(ColorProfile::GAMMA22_RGB)));
  ASSERT_TRUE(conversion.Apply(px, 2));
  EXPECT_NEAR(px[0], std::pow(0.5, 1 / 2.2), 1e-6);
  EXPECT_EQ(px[1], 0.0f);
  EXPECT_NEAR(px[2], 1.0f, 1e-6);
  EXPECT_EQ(px[3], 0.25f);
  EXPECT_NEAR(px[4], std::pow(0.2, 1 / 2.2), 1e-6);

  float q[4] = {0.5f, 0.5f, 0.5f, 1.0f};
  ASSERT_TRUE(conversion.SetParameter("brevix.drawport.posteffect.colorconversion_apply_inverse_srgb", Data(true)));
  ASSERT_TRUE(conversion.Apply(q, 1));
  EXPECT_NEAR(q[0], SrgbToLinear(std::pow(0.5, 1 / 2.2)), 1e-6);

  ASSERT_TRUE(conversion.SetParameter("brevix.drawport.posteffect.colorconversion_target", ColorProfileData(static_cast<ColorProfile>(9))));
  EXPECT_FALSE(conversion.Apply(q, 1));

  Result<DrawPortPostEffectRef> dither = port.GetPostEffect("dither");
  ASSERT_TRUE(dither);
  ASSERT_TRUE(dither.GetValue()->SetParameter("brevix.drawport.posteffect.dither_apply_inverse_srgb", Data(true)));
  float d[4] = {0.3f, 0.4f, 0.5f, 1.0f};
  ASSERT_TRUE(dither.GetValue()->Apply(d, 1));
  EXPECT_EQ(d[0], 0.3f);
  port.SetPostEffects({a.GetValue(), dither.GetValue()});
  EXPECT_EQ(port.GetPostEffects(), (std::vector<String>{"colorconversion", "dither"}));
}

// Colour-profile values and the display profile of the world preferences (sRGB when unset).
TEST(HostSimDrawPortTest, DisplayProfile)
{
  EXPECT_EQ(ColorProfileFromData(nullptr), std::nullopt);
  Data other(Int32(1));
  EXPECT_EQ(ColorProfileFromData(&other), std::nullopt);
  Data gamma = ColorProfileData(ColorProfile::GAMMA22_RGB);
  EXPECT_EQ(ColorProfileFromData(&gamma), ColorProfile::GAMMA22_RGB);

  const BaseContainer before = GetWorldContainer(0);
  EXPECT_EQ(GetDisplayColorProfile(), ColorProfile::SRGB);
  BaseContainer world = before;
  world.SetData(WORLD_DISPLAY_COLORPROFILE, gamma);
  SetWorldContainer(0, world);
  EXPECT_EQ(GetDisplayColorProfile(), ColorProfile::GAMMA22_RGB);
  SetWorldContainer(0, before);
}

}  // namespace
