// The knot record of the engine's gradient kernels (36 bytes), shared by the node material's
// gradient node and the classic gradient and Fresnel shaders.
#pragma once

#include <hostsim/core.h>

#include <cstddef>
#include <vector>

namespace brevix::glintwork
{

struct GradientKnot
{
  Float32 _colorR = 0;
  Float32 _colorG = 0;
  Float32 _colorB = 0;
  Float32 _colorA = 1;
  Float32 _brightness = 1;
  Float32 _pos = 0;
  Float32 _bias = 0;
  Int32 _index = 0;
  Int32 _interpolationType = 0;
};
static_assert(sizeof(GradientKnot) == 36, "the kernel reads 36-byte knots");
static_assert(offsetof(GradientKnot, _colorA) == 12 && offsetof(GradientKnot, _brightness) == 16 &&
                offsetof(GradientKnot, _pos) == 20 && offsetof(GradientKnot, _bias) == 24 &&
                offsetof(GradientKnot, _index) == 28 && offsetof(GradientKnot, _interpolationType) == 32,
              "knot fields at the kernel's offsets");
// The knot buffer's header: offset of the first knot, largest knot colour, knot count.
constexpr size_t GRADIENT_KNOT_BUFFER_HEADER_BYTES = 12;

// The knot buffer: the header (offset 12, the maximum, the count) and the knots sorted by
// position. Throws std::bad_alloc when the bytes cannot be had.
std::vector<unsigned char> PackGradientKnots(std::vector<GradientKnot> records, Float32 maximum);

}  // namespace brevix::glintwork
