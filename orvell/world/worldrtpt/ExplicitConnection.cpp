/*
 * Instantiates the next-event estimation loop over the abstract hooks, so a caller holding just an
 * ExplicitConnectionHooks reference can use it, at the price of virtual calls inside the loop.
 */
#include <orvell/world/worldrtpt/ExplicitConnection.h>

#include <orvell/world/worldrtpt/ExplicitConnectionLoop.h>

namespace Orvell
{
int explicitConnection(const ERandomLightSampler& sampler, const Array<LightBase*>& lights,
                       ExplicitConnectionHooks& hooks, const ExplicitVertex& vertex, const Option& option,
                       const float4& throughput, RandomNumberGenBase* gen, int misMode, float4& pixel, const AovPixel& aovPixel)
{
    return explicitConnectionWith(sampler, lights, hooks, vertex, option, throughput, gen, misMode, pixel, aovPixel);
}
}  // namespace Orvell
