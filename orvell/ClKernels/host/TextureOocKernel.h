#pragma once
// The host build of the out-of-core texture lookups, in namespace Orvell::cl, next to the texture
// lookups of TextureKernel.h.

#include <orvell/ClKernels/host/TextureKernel.h>

namespace Orvell
{
namespace cl
{
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"
#include <orvell/ClKernels/TextureOoc.cl>
#pragma GCC diagnostic pop
}  // namespace cl
}  // namespace Orvell
