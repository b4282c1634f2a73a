#pragma once
// The host build of the kernels' random numbers (Random.cl) in namespace Orvell::cl: the path's
// random state record, its draws and the multi-jittered hashes, which the host's sample
// generator (orvellcommon/randomnumber) computes through these same functions. The text's
// random-source macros stay local to this header.

#include <orvell/ClKernels/host/ClHostShim.h>

#include <cstddef>

namespace Orvell
{
namespace cl
{
#pragma push_macro("R_ARGS")
#pragma push_macro("R_ARG_LIST")
#undef R_ARGS
#undef R_ARG_LIST
#include <orvell/ClKernels/Random.cl>
#pragma pop_macro("R_ARG_LIST")
#pragma pop_macro("R_ARGS")
}  // namespace cl

// The state is copied byte for byte between host and device.
static_assert(sizeof(cl::RandStruct) == 8 && offsetof(cl::RandStruct, m_seed) == 0, "random state layout");
}  // namespace Orvell
