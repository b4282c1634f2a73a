#pragma once
// The next-event estimation loop of ExplicitConnection.h as a template over the hooks' type: a
// world whose hooks are a final class gets direct (inlinable) calls; explicitConnection is the
// same loop over the abstract hooks.

#include <orvell/ClKernels/host/LightKernel.h>
#include <orvell/light/LightBase.h>
#include <orvell/orvell/RayOffsets.h>
#include <orvell/world/worldrtpt/Aov.h>
#include <orvell/world/worldrtpt/Connection.h>
#include <orvell/world/worldrtpt/ExplicitConnection.h>
#include <orvell/world/worldrtpt/LightSamplers.h>
#include <orvell/world/worldrtpt/PtAssert.h>
#include <orvell/world/worldrtpt/PtConstants.h>

#include <cmath>

namespace Orvell
{
// What a medium vertex scatters towards wi: isotropic in a heterogeneous medium, else the
// medium's Henyey-Greenstein phase function.
inline BsdfEvalResult mediumPhase(const ExplicitVertex& vertex, const float4& wi)
{
    const float p = vertex.m_volume.kind == VOLUME_HETEROGENEOUS
                        ? pt::kInv4Pi
                        : henyeyGreenstein(clampPhaseG(vertex.m_volume.phase.x), vertex.m_inVec * -1.f, wi);
    return BsdfEvalResult{make_float4(p, p, p, 0.f), p, 16, false, make_float4(0.f, 0.f, 0.f, 0.f)};
}

template <class Hooks>
int explicitConnectionWith(const ERandomLightSampler& sampler, const Array<LightBase*>& lights, Hooks& hooks,
                           const ExplicitVertex& vertex, const Option& option, const float4& throughput,
                           RandomNumberGenBase* gen, int misMode, float4& pixel, const AovPixel& aovPixel)
{
    int closureType = 0;
    if (lights.getSize() == 0)
        return closureType;
    const float clamp = explicitClamp(option.m_radianceClamp, vertex.m_nonTransparentDepth);
    const float floorOffset = rayOffsetFloor(option);
    const float eps = cl::RayOffset_atScale(vertex.m_p, vertex.m_errorScale, floorOffset);
    const int casts = sampler.getNShadowRayCasts();
    for (int i = 0; i < casts; ++i)
    {
        int lightIdx = -1;
        float selectPdf = 0.f;
        sampler.chooseLight(lightIdx, selectPdf, i, gen);
        if (lightIdx < 0 || u64(lightIdx) >= lights.getSize())
            continue;
        const LightBase* light = lights[lightIdx];
        if (!hooks.lightVisible(light))
            continue;
        light = hooks.environmentOverride(light);
        if (light == nullptr)
            continue;

        float4 origin = vertex.m_p + vertex.m_ng * (vertex.m_side * eps);
        LightSampleResult ls = hooks.sampleLight(light, gen);
        const int lightType = light->getLightType();
        if (lightType == LIGHT_DIRECTIONAL)
            ls.m_toLight = ls.m_toLight * option.m_worldExtent;
        else if (lightType == LIGHT_IBL || lightType == LIGHT_SKY)
        {
            // An environment lies beyond the scene: its shadow ray runs the world extent (the
            // light's own vector has a length of its own, which a large scene outgrows).
            const float l = length3(ls.m_toLight);
            if (l > 0.f)
                ls.m_toLight = ls.m_toLight * (option.m_worldExtent / l);
        }
        if (!cl::lightSampleUsable(ls.m_pdf, option.m_pdfThreshold))
            continue;

        const float dist = length3(ls.m_toLight);
        if (!(dist > 0.f) || !std::isfinite(dist))
            continue;
        const float4 wi = ls.m_toLight / dist;

        // Built in place: a copy of the record just written field by field would stall on the
        // read of its vectors.
        BsdfEvalResult b = vertex.m_mediumEvent ? mediumPhase(vertex, wi) : hooks.evalBsdf(wi);
        // A closure that gives nothing towards this light: only this sample is dropped.
        if (b.m_f.x + b.m_f.y + b.m_f.z == 0.f)
            continue;

        const float pdfL = ls.m_pdf * selectPdf;
        const float invPdf = pdfL > 0.f ? 1.f / pdfL : 0.f;

        if (!vertex.m_mediumEvent)
        {
            OV_PT_CHECK(vertex.m_surface, "curHitInfo.m_surfaceHit", 14);
            closureType = b.m_closureType;
            if (!cl::lightOnLeavingSide(vertex.m_ng, wi, vertex.m_inVec, b.m_transmission))
                continue;
            const float cosL = dot3F4(wi, b.m_n);
            if (b.m_closureType == kClosurePassthrough)
            {
                const float4 v = b.m_f * throughput;
                pixel.x += v.x < clamp ? v.x : clamp;
                pixel.y += v.y < clamp ? v.y : clamp;
                pixel.z += v.z < clamp ? v.z : clamp;
                return closureType;
            }
            if (b.m_transmission)
            {
                origin = vertex.m_p - vertex.m_ng * (vertex.m_side * eps);
                if (dot3F4(wi, b.m_n) * dot3F4(b.m_n, vertex.m_inVec * -1.f) > 0.f)
                    continue;
                b.m_f = b.m_f * std::fabs(cosL);
            }
            else
            {
                if (cosL < 0.f)
                    continue;
                b.m_f = b.m_f * (cosL > 0.f ? cosL : 0.f);
            }
        }

        // The shadow ray runs from the origin (off the surface, on the side it leaves) to the light
        // point's own offset; the closure is weighed along wi, from the shading point itself.
        const float4 end =
            cl::RayOffset_shadowEnd(origin, vertex.m_p, vertex.m_p + ls.m_toLight, ls.m_lightNormal, floorOffset);
        const float4 segment = withW(end - origin, 0.f);
        const float tfar = length3(segment);
        const float4 dir = tfar > 0.f ? segment / tfar : wi;

        float weight = 1.f;
        if (misMode == kMisBalance && !light->isSingular())
            weight = balanceHeuristic(pdfL, b.m_pdf);
        // A closure of no density towards the light (a singular lobe) adds nothing. A small density
        // is kept: light that arrives at a grazing angle (a lamp close to a wall) has the small
        // density of its direction, and the light's sample stands on the light's own density.
        if (b.m_f.x + b.m_f.y + b.m_f.z == 0.f || !(b.m_pdf > 0.f))
            continue;

        // A sample that brings no radiance adds nothing whatever the shadow ray meets (the
        // shadow-catcher value does not read the transmittance without radiance either).
        const bool dark = ls.m_le.x == 0.f && ls.m_le.y == 0.f && ls.m_le.z == 0.f;
        const bool ask = (vertex.m_mediumEvent || option.m_stage != 255) && !(dark && hooks.shadowQueryIsPure());
        if (ask && !aovPixel.bound && hooks.defersShadows())
        {
            // The contribution of an unblocked ray (a transmittance of 1 changes no bit of it),
            // added by the scene once the ray is asked.
            hooks.deferShadow(origin, dir, tfar, vertex.m_depth == 0,
                              clampContribution(throughput * ls.m_le * b.m_f * (weight * invPdf), clamp), pixel);
            continue;
        }
        float4 t;
        if (ask)
            t = hooks.shadowTransmittance(origin, dir, tfar, gen);
        else
            t = make_float4(1.f, 1.f, 1.f, 1.f);
        float4 c = throughput * t * ls.m_le * b.m_f * (weight * invPdf);

        if (!vertex.m_mediumEvent && vertex.m_depth == 0 && aovPixel.bound)
            addToAov(option, AOV_SHADOW_CATCHER, aovPixel,
                     shadowCatcherValue(vertex.m_shadowCatcher, t, ls.m_le, b.m_n, wi, invPdf));

        c = clampContribution(c, clamp);
        pixel.x += c.x;
        pixel.y += c.y;
        pixel.z += c.z;
        if (!vertex.m_mediumEvent && aovPixel.bound)
            splatLightingAovs(c, aovPixel, vertex.m_lobeClass, option, vertex.m_nonTransparentDepth);
    }
    return closureType;
}
}  // namespace Orvell
