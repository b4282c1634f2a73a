#pragma once
// Next-event estimation at a path vertex: one light sample per shadow-ray cast of the light
// sampler, the BSDF or phase function towards it, the shadow walk, multiple-importance weighting
// and the clamp. The scene, material and shadow queries come through ExplicitConnectionHooks, so
// the loop is the same for every world that provides them.

#include <orvell/orvell/RenderOptions.h>
#include <orvell/world/worldrtpt/Aov.h>
#include <orvell/world/worldrtpt/Medium.h>
#include <orvellcommon/math/Array.h>
#include <orvellcommon/math/Math.h>

namespace Orvell
{
class ERandomLightSampler;
class LightBase;
class RandomNumberGenBase;

// A light's radiance towards the vertex, the unnormalised vector to the sample (a direction for
// directional lights) and the pdf of the sample.
struct LightSampleResult
{
    float4 m_le;
    float4 m_toLight;  // from the shading point to the light point (neither offset)
    float m_pdf;
    // The normal of the surface the light point lies on, 0 for a light without one: the shadow
    // ray ends at the light point's offset off that surface (cl::RayOffset_shadowEnd).
    float4 m_lightNormal = make_float4(0.f, 0.f, 0.f, 0.f);
};

// The closure (or phase function) evaluated towards a light direction.
struct BsdfEvalResult
{
    float4 m_f;
    float m_pdf;
    int m_closureType;
    bool m_transmission;
    float4 m_n;  // the shading normal the evaluation used
};

class ExplicitConnectionHooks
{
public:
    virtual ~ExplicitConnectionHooks() = default;
    // Whether the light may light this vertex's lobe (mesh lights whose shape hides from the
    // lobe do not); every other light may.
    virtual bool lightVisible(const LightBase* light) const = 0;
    // The light to sample in place of an environment light (reflection or refraction override).
    virtual const LightBase* environmentOverride(const LightBase* light) const { return light; }
    virtual LightSampleResult sampleLight(const LightBase* light, RandomNumberGenBase* gen) = 0;
    virtual BsdfEvalResult evalBsdf(const float4& wi) = 0;
    // Transmittance of the shadow ray (origin, unit direction, far distance).
    virtual float4 shadowTransmittance(const float4& origin, const float4& dir, float tfar,
                                       RandomNumberGenBase* gen) = 0;
    // Whether shadowTransmittance only answers whether the segment is blocked: it draws no random
    // numbers and changes nothing, so a light sample that brings no radiance need not ask it.
    virtual bool shadowQueryIsPure() const { return false; }
    // Whether the shadow rays may be asked later (pure occlusion queries, no AOV): then the loop
    // hands each one with the contribution it brings when nothing blocks it, and the scene adds
    // that contribution to pixel once it has asked the ray (with other rays, see deferShadow).
    virtual bool defersShadows() const { return false; }
    // A shadow ray asked later; firstVertex: from the path's first hit (such rays of neighbouring
    // pixels run alike).
    virtual void deferShadow(const float4& origin, const float4& dir, float tfar, bool firstVertex,
                             const float4& contribution, float4& pixel)
    {
        (void)origin;
        (void)dir;
        (void)tfar;
        (void)firstVertex;
        (void)contribution;
        (void)pixel;
    }
};

// The vertex: a surface hit, or a scattering point in a medium.
struct ExplicitVertex
{
    float4 m_p;
    float4 m_ng;
    float m_errorScale = 0.f;  // ShaderInputs::m_errorScale of the point
    float m_side;          // facing sign of the shading normal, +1 or -1
    float4 m_inVec;        // direction of the arriving ray
    bool m_surface;        // a surface was hit here
    bool m_mediumEvent;    // a scattering point inside a medium
    VolumeState m_volume;  // the medium of a medium event
    int m_depth;
    int m_nonTransparentDepth;
    int m_lobeClass;       // LightingLobeClass bits of the hit closure, for the lighting AOVs
    bool m_shadowCatcher;  // the hit shape is a shadow catcher
};

constexpr int kClosurePassthrough = 15;
constexpr int kMisBalance = 2;

// Adds the direct light of the vertex to pixel (w untouched) and to the lighting and
// shadow-catcher AOVs of aovPixel. A light sample whose closure value is zero is skipped; the
// other casts still sample their lights. Returns the closure type last evaluated (0 when none).
// The loop is explicitConnectionWith (ExplicitConnectionLoop.h), a template over the hooks' type.
int explicitConnection(const ERandomLightSampler& sampler, const Array<LightBase*>& lights,
                       ExplicitConnectionHooks& hooks, const ExplicitVertex& vertex, const Option& option,
                       const float4& throughput, RandomNumberGenBase* gen, int misMode, float4& pixel, const AovPixel& aovPixel);
}  // namespace Orvell
