#pragma once
// The host build of the pixel accumulation helpers (Pixel.cl) in namespace Orvell::cl: the same
// additions, non-finite filtering and half-float storage as the kernels, without the pixel locks
// and atomics (the host has one writer per pixel).

#include <orvell/ClKernels/host/ClHostShim.h>

#include <cfloat>

namespace Orvell
{
namespace cl
{
// The pixel locks keep the kernels' signature without using it.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"
#include <orvell/ClKernels/Pixel.cl>
#pragma GCC diagnostic pop
}  // namespace cl
}  // namespace Orvell
