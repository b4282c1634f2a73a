/*
 * Handles the parts of a light sample that need no scene query: which lobes may see a mesh light,
 * where a moving light's sample lies at time t, and what a shadow catcher records.
 */
#include <orvell/world/worldrtpt/Connection.h>

#include <orvell/ClKernels/host/PathTraceKernels.h>
#include <orvell/shape/TransformNode.h>
#include <orvell/world/worldrt/Ray.h>

#include <cfloat>

namespace Orvell
{
bool meshLightVisibleToLobe(u32 shapeFlags, int lobeClass)
{
    if (lobeClass == LOBE_VIS_NONE)
        return true;
    // The class values are the flag bits themselves: flags 0x900 show the light to diffuse (0x800)
    // and hide it from specular refraction (0x200).
    return (shapeFlags & u32(lobeClass)) != 0;
}

void moveMeshLightSample(float4& q, float4& n, const TransformNode& node, float t)
{
    cl::LightMotion_apply(&q, &n, node.getTranslation(), node.getLinearMotion(), node.getAngularMotion(),
                          node.getScaleMotion(), t);
}

bool movesOverTheShutter(const TransformNode& node)
{
    return hasMotion(node.getLinearMotion(), node.getAngularMotion(), node.getScaleMotion());
}

float4 shadowCatcherValue(bool catcher, const float4& transmittance, const float4& le, const float4& n,
                          const float4& wi, float invPdf)
{
    if (!catcher)
        return make_float4(0.f, 0.f, 0.f, 1.f);
    const float c = std::fmax(0.f, dot3F4(n, wi));
    const float4 third = make_float4(1.f / 3.f, 1.f / 3.f, 1.f / 3.f, 0.f);
    // Averages the three channels: le (3, 3, 3) with c 0.5 and invPdf 2 gives y = 3, and a
    // transmittance of 0.5 gives x = 1.5.
    const float x = dot3F4(third, transmittance * le) * c * invPdf;
    const float y = dot3F4(third, le) * c * invPdf;
    return make_float4(x, y, 1.f, 0.f);
}
}  // namespace Orvell
