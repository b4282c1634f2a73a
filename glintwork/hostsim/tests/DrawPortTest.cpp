// The draw port without graphics: staging sizes and banded transfers under capability 202, the
// texture cache, recorded programs, attribute sets, states and draws.
#include <hostsim/docbuilder.h>
#include <hostsim/testing.h>

#include <gtest/gtest.h>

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

}  // namespace
