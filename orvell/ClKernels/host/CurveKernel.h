#pragma once
// The host build of the curve segment test (CurveSegment.cl) in namespace Orvell::cl: the CPU
// path's curve geometry intersects the segments through this same text as the OpenCL curve cast.

#include <orvell/ClKernels/host/ClHostShim.h>

namespace Orvell
{
namespace cl
{
#include <orvell/ClKernels/CurveSegment.cl>
}  // namespace cl
}  // namespace Orvell
