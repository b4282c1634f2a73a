#pragma once
// The host build of the post effects' per-pixel formulas: the same kernel text, compiled as
// C++ with the source storage fixed to a float4 array. Everything lives in Orvell::postcl.

#include <orvellcommon/math/Math.h>

#include <cmath>

namespace Orvell
{
namespace postcl
{
// The kernel language's built-ins that the formulas use, with their kernel meaning.
inline float pow(float a, float b) { return std::pow(a, b); }
inline float fabs(float a) { return std::fabs(a); }
inline int min(int a, int b) { return a < b ? a : b; }
inline float clamp(float v, float lo, float hi) { return std::fmin(std::fmax(v, lo), hi); }

#define _CPU 1
#define POST_SRC_ARG const float4*
#define ReadPixel(SRC, SIZE, PX, PY) ((SRC)[(PX) + (PY) * (SIZE).x])
#include <orvell/ClKernels/PostKernels.cl>
#undef ReadPixel
#undef POST_SRC_ARG
#undef _CPU
}  // namespace postcl
}  // namespace Orvell
