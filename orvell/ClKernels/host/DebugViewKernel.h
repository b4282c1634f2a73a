#pragma once
// The host build of the diagnostic views' formulas (DebugViews.cl), in namespace Orvell::cl.

#include <orvell/ClKernels/host/ClHostShim.h>

#include <cfloat>

namespace Orvell
{
namespace cl
{
#include <orvell/ClKernels/DebugViews.cl>
}  // namespace cl
}  // namespace Orvell
