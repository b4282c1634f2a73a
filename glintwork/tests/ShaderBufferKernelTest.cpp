// The classic gradient, Fresnel and noise buffers read by the engine's kernels (their host build):
// accepted by the kernels' buffer checks, fields where the readers look for them, and ramps that
// evaluate to the knots' colours.
#include "sceneresources/shaderbuffers.h"

#include <orvell/ClKernels/host/NoiseKernels.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>

namespace
{
using namespace brevix;
using namespace brevix::glintwork;
namespace sh = Orvell::cl::shading;

// The plug-in's records are the kernels' records.
static_assert(sizeof(GradientKnot) == sizeof(sh::GradientKnot) &&
                offsetof(GradientKnot, _pos) == offsetof(sh::GradientKnot, _pos) &&
                offsetof(GradientKnot, _interpolationType) == offsetof(sh::GradientKnot, _interpolationType),
              "gradient knot");
// Both sides are compared at compile time because the kernels read the plug-in's bytes through
// their own struct. A field added ahead of one of these three, or a changed size, stops the build
// instead of shifting every later read.
static_assert(sizeof(GradientShaderParameters) == sizeof(sh::GradientShaderParameters) &&
                offsetof(GradientShaderParameters, _knotMaxColor) == offsetof(sh::GradientShaderParameters, _knotMaxColor) &&
                offsetof(GradientShaderParameters, _turbulence) == offsetof(sh::GradientShaderParameters, _turbulence) &&
                offsetof(GradientShaderParameters, _flags) == offsetof(sh::GradientShaderParameters, _flags),
              "gradient-shader header");
static_assert(sizeof(NoiseShaderParameters) == sizeof(Orvell::NoiseParameters) &&
                offsetof(NoiseShaderParameters, _timePeriod) == offsetof(Orvell::NoiseParameters, _timePeriod) &&
                offsetof(NoiseShaderParameters, _type) == offsetof(Orvell::NoiseParameters, _type) &&
                offsetof(NoiseShaderParameters, _flags) == offsetof(Orvell::NoiseParameters, _flags),
              "noise record");

// Gives two knots listed from the far end: blue at position 1.0 comes before red at 0.0. The
// colours expected below, red at 0 and blue at 1, therefore depend on the positions and not on the
// order of the list.
Data RedToBlue(Int32 interpolation)
{
  return MakeGradientData({{Vec3{{0, 0, 1}}, 1.0, 1.0, 0.5, 1, interpolation},
                           {Vec3{{1, 0, 0}}, 1.0, 0.0, 0.5, 0, interpolation}});
}

// Builds the same gradient twice, first with turbulence to see its tables found in the buffer,
// then without it so that the colour at a given u can be worked out by hand.
TEST(ShaderBufferKernelTest, GradientShaderBufferEvaluatesToItsKnots)
{
  GradientShaderParameters header;
  header._gradientShaderType = 2000;  // along u
  header._turbulence = 0.5f;
  header._octaves = 2;
  header._scale = 1;
  Result<std::vector<std::uint8_t>> bytes =
    BuildGradientShaderBytes(ConversionSettings{}, RedToBlue(4), header, 665);
  // Has to be an assertion that ends the test, since the value is taken from the result right
  // after it.
  ASSERT_TRUE(bytes);
  const std::vector<std::uint8_t>& b = bytes.GetValue();
  const int size = static_cast<int>(b.size());
  // The last argument is true for a buffer built with a gradient-shader header; the Fresnel
  // buffer, built from knots alone, is checked with false.
  EXPECT_EQ(sh::GradientBufferCheck(b.data(), size, true), GRADIENT_BUFFER_OK);
  sh::GradientShader gs;
  ASSERT_TRUE(sh::InitGradientShaderParameters(b.data(), size, &gs));
  EXPECT_EQ(gs._knotsCount, 2);
  EXPECT_EQ(gs._gradientShaderType, 2000);
  EXPECT_NE(gs._permutationTable, nullptr);  // the turbulence tables lie inside the buffer

  // Without turbulence: a linear ramp from red at u = 0 to blue at u = 1.
  header._turbulence = 0;
  // Assigning the new result replaces the bytes that gs was pointing into, so gs must be
  // initialised again before anything is evaluated with it.
  bytes = BuildGradientShaderBytes(ConversionSettings{}, RedToBlue(4), header, 665);
  ASSERT_TRUE(sh::InitGradientShaderParameters(bytes.GetValue().data(), static_cast<int>(bytes.GetValue().size()), &gs));
  // A quarter of the way along u leaves 1 - 0.25 = 0.75 of red and brings in 0.25 of blue. The v
  // of 0.5 plays no part in a ramp along u.
  const Orvell::float4 c = sh::TransformUVsAndCalculateGradient(&gs, Orvell::make_float2(0.25f, 0.5f),
                                                                Orvell::make_float4(0, 0, 0, 0));
  EXPECT_FLOAT_EQ(c.x, 0.75f);
  EXPECT_FLOAT_EQ(c.y, 0.0f);
  EXPECT_FLOAT_EQ(c.z, 0.25f);
}

TEST(ShaderBufferKernelTest, FresnelKnotBufferLoadsAsARamp)
{
  Result<std::vector<std::uint8_t>> bytes = BuildFresnelGradientBytes(ConversionSettings{}, RedToBlue(4));
  ASSERT_TRUE(bytes);
  const std::vector<std::uint8_t>& b = bytes.GetValue();
  EXPECT_EQ(sh::GradientBufferCheck(b.data(), static_cast<int>(b.size()), false), GRADIENT_BUFFER_OK);
  sh::Gradient g;
  ASSERT_TRUE(sh::LoadGradient(b.data(), static_cast<int>(b.size()), &g));
  EXPECT_EQ(g._knotsCount, 2);
  // Halfway between the knots each colour weighs one half.
  const Orvell::float4 c = sh::CalcGradientPixel(0.5f, g._gradientKnots, g._knotMaxColor, g._knotsCount, false);
  EXPECT_FLOAT_EQ(c.x, 0.5f);
  EXPECT_FLOAT_EQ(c.z, 0.5f);
}

TEST(ShaderBufferKernelTest, NoiseBlockPassesTheKernelCheckAndReadsBack)
{
  NoiseShaderParameters p;
  p._type = 13;
  p._octaves = 3;
  p._lowClip = 0;
  p._highClip = 1;
  p._cycles = 0;
  p._flags = 1;
  Result<std::vector<std::uint8_t>> bytes = BuildNoiseShaderBytes(p, 665);
  ASSERT_TRUE(bytes);
  const std::vector<std::uint8_t>& b = bytes.GetValue();
  // The check comes before the read because InitNoiseParameters takes no size and so cannot tell
  // where the block ends.
  EXPECT_EQ(Orvell::checkNoiseDataBlock(b.data(), b.size(), false), NOISE_BLOCK_OK);
  Orvell::NoiseParameters read;
  sh::InitNoiseParameters(b.data(), &read);
  EXPECT_EQ(read._type, 13);
  EXPECT_EQ(read._octaves, 3.0f);
  EXPECT_EQ(read._flags, 1);

  // The noise varies over the plane and stays in [0, 1].
  const Orvell::float4 scale = Orvell::make_float4(1, 1, 1, 4);
  const float a = sh::Noise(b.data(), scale, Orvell::make_float4(0.1f, 0.2f, 0, 0));
  const float c = sh::Noise(b.data(), scale, Orvell::make_float4(0.6f, 0.7f, 0, 0));
  EXPECT_NE(a, c);
  for (float v : {a, c})
  {
    EXPECT_GE(v, 0.0f);
    EXPECT_LE(v, 1.0f);
  }

  // Tables right after five offset words, as if the record had only those, are refused.
  std::vector<std::uint8_t> tight(b.begin(), b.end());
  // The five words start at byte 64 and end at 64 + 5 * 4 = 84. Taking 12 off each moves its
  // target three 4-byte words forward in the block, so an offset of 96 becomes 84. Only the
  // offsets change; the table bytes stay where they were.
  for (int i = 0; i < 5; ++i)
  {
    UInt32 offset;
    // Copied through memcpy because the buffer is a plain byte array, which may not be read as a
    // UInt32 through a cast pointer.
    std::memcpy(&offset, tight.data() + 64 + 4 * i, 4);
    offset -= 12;
    std::memcpy(tight.data() + 64 + 4 * i, &offset, 4);
  }
  // The exact code is compared, so a refusal for some other reason would not pass.
  EXPECT_EQ(Orvell::checkNoiseDataBlock(tight.data(), tight.size(), false), NOISE_BLOCK_BAD_OFFSET);
}

}  // namespace
