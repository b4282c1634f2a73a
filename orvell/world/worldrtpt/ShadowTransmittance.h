#pragma once
// How much of a light sample arrives through transparent surfaces and participating media along
// a shadow ray.

#include <orvell/ClKernels/host/ShadingKernels.h>
#include <orvellcommon/math/Math.h>

namespace Orvell
{
// A shadow ray: hits count between tnear and tfar.
struct ShadowSegment
{
    float4 m_origin;
    float4 m_dir;
    float m_tnear;
    float m_tfar;
};

// What the shadow walk needs of a hit.
struct ShadowHit
{
    float m_t;             // distance along the ray
    float4 m_ng;           // geometric normal at time 0, unit length
    int m_instanceId;      // the hit shape's instance
    bool m_hasVolume;      // the hit material has a volume
};

// The scene as the shadow walk sees it.
class ShadowScene
{
public:
    virtual ~ShadowScene() = default;
    // The closest hit of the segment; false without one.
    virtual bool intersect(const ShadowSegment& ray, ShadowHit* hit) const = 0;
    // Transmittance of the volume of the hit material over [t0, t1] of the ray.
    virtual float4 volumeTransmittance(const ShadowHit& hit, const ShadowSegment& ray, float t0, float t1) const = 0;
    // The closure of the hit surface (evaluated for shadow rays), and whether its lobe transmits.
    virtual ClosureParams surfaceClosure(const ShadowHit& hit, bool* transmission) const = 0;
};

// The closure types the shadow walk looks at.
constexpr int kClosureRefract = 4;
constexpr int kClosureTransparent = 9;

// A closure is see-through for shadow rays when it is transparent, or a transmitting refraction
// without caustics; then factor = (coefficients, 0) / pdf. False for any other closure.
bool shadowSeeThroughFactor(const ClosureParams& closure, bool transmission, float4* factor);

// Walks the shadow ray through at most maxHits hits: volumes attenuate between their entry and
// exit, see-through surfaces multiply their factor, any other surface blocks (0). A hit at the
// distance of the previous one is stepped over (tnear moves past it by the ray offset at the hit,
// epsilon its floor) instead of being met again.
// What lies beyond maxHits hits is not tested.
float4 shadowTransmittance(const ShadowScene& scene, const ShadowSegment& shadowRay, int maxHits, float epsilon);
}  // namespace Orvell
