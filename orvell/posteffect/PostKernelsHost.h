#pragma once
// The host build of the post effects' per-pixel formulas: the same kernel text, compiled as C++
// through the kernel host shim (ClKernels/host) with the source storage fixed to a float4 array.
// The functions live in Orvell::cl::post, also named Orvell::postcl.

#include <orvell/ClKernels/host/ClHostShim.h>

namespace Orvell
{
namespace cl
{
namespace post
{
#define POST_SRC_ARG const float4*
#define ReadPixel(SRC, SIZE, PX, PY) ((SRC)[(PX) + (PY) * (SIZE).x])
#include <orvell/ClKernels/PostKernels.cl>
#undef ReadPixel
#undef POST_SRC_ARG
}  // namespace post
}  // namespace cl

namespace postcl = cl::post;
}  // namespace Orvell
