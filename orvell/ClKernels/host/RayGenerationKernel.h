#pragma once
// The host build of the primary-ray generation text: the per-pixel camera sample of every camera
// model (random draws, sub-pixel offset and filter table, flips, depth of field, ray time), the
// 8 x 8 block order of the stored rays and the preview interleave, in namespace Orvell::cl.

#include <orvell/ClKernels/host/GpuDataKernel.h>
#include <orvell/ClKernels/host/PathTraceKernels.h>
#include <orvell/ClKernels/host/RandomKernel.h>

namespace Orvell
{
namespace cl
{
#include <orvell/ClKernels/RayTraceWorldGpuKernels_RayGeneration.cl>
}  // namespace cl
}  // namespace Orvell
