/*
 * Runs the bounce loop over the abstract PathScene with its template flags left false, which keeps
 * media, AOVs and diagnostic stages in.
 */
#include <orvell/world/worldrtpt/PathTracer.h>

#include <orvell/world/worldrtpt/PathTracerLoop.h>

namespace Orvell
{
void tracePath(PathScene& scene, PathRay ray, float shadingTime, const Option& option, RandomNumberGenBase* gen,
               float4& pixel, const AovPixel& aovPixel, DirectLightStrategy strategy)
{
    tracePathWith(scene, ray, shadingTime, option, gen, pixel, aovPixel, strategy);
}
}  // namespace Orvell
