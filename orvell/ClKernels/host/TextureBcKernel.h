#pragma once
// The host build of the BC3 block decoder text, in namespace Orvell::cl.

#include <orvell/ClKernels/host/ClHostShim.h>

namespace Orvell
{
namespace cl
{
typedef unsigned char uchar;
#include <orvell/ClKernels/TextureBc.cl>
}  // namespace cl
}  // namespace Orvell
