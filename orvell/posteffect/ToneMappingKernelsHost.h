#pragma once
// The host build of the tone-mapping formulas: the same kernel text, compiled as C++ through the
// kernel host shim (ClKernels/host) with the source storage fixed to a float4 array. The
// functions live in Orvell::cl::tonemap, also named Orvell::tonemapcl.

#include <orvell/ClKernels/host/ClHostShim.h>

namespace Orvell
{
namespace cl
{
namespace tonemap
{
#define TM_SRC_ARG const float4*
#define ReadPixel(SRC, SIZE, PX, PY) ((SRC)[(PX) + (PY) * (SIZE).x])
#include <orvell/ClKernels/RayTraceWorldGpuKernels_ToneMApping.cl>
#undef ReadPixel
#undef TM_SRC_ARG
#undef TM_MIDDLE_GREY
}  // namespace tonemap
}  // namespace cl

namespace tonemapcl = cl::tonemap;
}  // namespace Orvell
