#pragma once
// The host build of the light samplers' choice of a light (LightSelection.cl) in namespace
// Orvell::cl: the searches, the uniform and by-power picks and the light groups, so that the CPU
// and the GPU samplers choose with the same formulas.

#include <orvell/ClKernels/host/ClHostShim.h>

namespace Orvell
{
namespace cl
{
#include <orvell/ClKernels/LightSelection.cl>
}  // namespace cl
}  // namespace Orvell
