#include <orvell/world/worldrt/KernelIncludePath.h>

#include <orvell/world/worldrtgpu/KernelIncludeOption.h>

#include <cmx/BuiltinKernels.h>
#include <orvellcommon/base/Assert.h>

namespace Orvell
{
void setKernelIncludePath(const char* directory)
{
    // Everything that can refuse the directory runs before anything changes.
    rewriteIncludeOption(baseCompileOptions, directory);
    OV_ASSERT(setKernelRoot(directory), "kernel root text is too long", 4);
    updateIncludeOption();
}
} // namespace Orvell
