// Linked into every benchmark that builds kernels: their binaries go to a cache
// directory of this build tree, never to the user's.

#include <cmx/cl/KernelBuilder.h>

namespace
{
const bool g_benchCacheSet = cmx::setCacheDirectory(LUMETRA_BENCH_KERNEL_CACHE);
} // namespace
