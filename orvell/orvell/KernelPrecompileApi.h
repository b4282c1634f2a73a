#pragma once
// Building the path tracer's kernels on the engine's devices ahead of the first render.

#include <orvellcommon/base/Types.h>

namespace Orvell
{
class Api;

// Precompilation of every device of the engine's device list that is present (its OpenCL devices),
// on the engine's thread pool: a nonzero selector builds the fixed kernel list on each device and
// gives 0; selector 0 builds nothing and gives the sum over the devices of the list's rows whose
// kernel is not built yet. Guarded: a handle without engine state gives 0 with code 1; a failed
// build gives what the devices before it gave, with the build's code as the last error.
u32 precompileEngineKernels(Api* api, s32 selector);
} // namespace Orvell
