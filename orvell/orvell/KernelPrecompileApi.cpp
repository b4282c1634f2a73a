/*
 * Adds up what the kernel builder returns for each device under the call guard; the sum is
 * declared outside the guarded lambda, so an exception partway still leaves the earlier devices'
 * share to return.
 */
#include <orvell/orvell/KernelPrecompileApi.h>

#include <orvell/orvell/Api.h>
#include <orvell/orvell/ApiImpl.h>
#include <orvell/orvell/CallGuard.h>
#include <orvell/world/worldrtgpu/KernelPrecompile.h>

namespace Orvell
{
u32 precompileEngineKernels(Api* api, s32 selector)
{
    u32 sum = 0;
    callGuarded([&] {
        ApiImpl* impl = getImpl(api);
        if (impl == nullptr)
        {
            setLastError(1);
            return;
        }
        for (u64 i = 0; i < impl->getNumDevices(); i++)
        {
            cmx::Device* device = impl->getDevice(i);
            if (device != nullptr)
                sum += u32(precompileKernels(device, selector != 0, impl->getThreadPool()));
        }
    });
    return sum;
}
} // namespace Orvell
