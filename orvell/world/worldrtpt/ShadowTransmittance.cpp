/*
 * Carries a running transmittance along a shadow ray from one closest hit to the next, until the
 * segment has no further hit, a surface blocks or the hit budget runs out. Distances stay measured
 * from the original origin, so hits and volume spans compare directly. The closure test decides at
 * a surface whether the walk goes on.
 */
#include <orvell/world/worldrtpt/ShadowTransmittance.h>

#include <orvell/ClKernels/host/LightKernel.h>

#include <cfloat>
#include <cmath>

namespace Orvell
{
bool shadowSeeThroughFactor(const ClosureParams& closure, bool transmission, float4* factor)
{
    const int type = static_cast<int>(closure.m_type);
    const bool seeThrough = type == kClosureTransparent ||
                            (transmission && type == kClosureRefract && closure.m_params.m_refraction.m_caustics == 0);
    if (!seeThrough)
        return false;
    *factor = make_float4(closure.m_coeffx, closure.m_coeffy, closure.m_coeffz, 0.f) / closure.m_pdf;
    return true;
}

float4 shadowTransmittance(const ShadowScene& scene, const ShadowSegment& shadowRay, int maxHits, float epsilon)
{
    float4 t = make_float4(1.f, 1.f, 1.f, 1.f);
    ShadowSegment r = shadowRay;
    float prev = 0.f;
    int entry = -1;
    for (int i = 0; i < maxHits; ++i)
    {
        ShadowHit hit;
        if (!scene.intersect(r, &hit))
            break;
        // A repeat adds no second factor, but it does use up one of the maxHits iterations.
        if (std::fabs(hit.m_t - prev) < FLT_EPSILON)
        {
            // The hit just accepted, found again: step past it.
            r.m_tnear = hit.m_t + cl::RayOffset_atHit(r.m_origin + r.m_dir * hit.m_t, r.m_origin, epsilon);
            continue;
        }
        if (hit.m_hasVolume)
        {
            if (dot3F4(r.m_dir, hit.m_ng) <= 0.f)
            {
                entry = hit.m_instanceId;
            }
            else
            {
                // An entry at 2 followed directly by an exit at 5 attenuates over [2, 5]; an exit
                // at 5 without an entry covers [0, 5].
                if (entry == -1)
                    prev = 0.f;  // the ray started inside the volume
                t = t * scene.volumeTransmittance(hit, r, prev, hit.m_t);
                entry = -1;
            }
        }
        bool transmission = false;
        const ClosureParams closure = scene.surfaceClosure(hit, &transmission);
        float4 factor;
        if (!shadowSeeThroughFactor(closure, transmission, &factor))
            return make_float4(0.f, 0.f, 0.f, 0.f);
        // The factor's w is 0, so the result's w falls from 1 to 0 at the first see-through
        // surface.
        t = t * factor;
        r.m_origin = shadowRay.m_origin;
        r.m_tnear = hit.m_t + cl::RayOffset_atHit(r.m_origin + r.m_dir * hit.m_t, r.m_origin, epsilon);
        r.m_tfar = shadowRay.m_tfar;
        prev = hit.m_t;
    }
    return t;
}
}  // namespace Orvell
