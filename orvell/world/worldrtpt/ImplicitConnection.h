#pragma once
// Emission a path reaches by chance (a mesh light it hits, the environment on a miss), weighted
// against light sampling with the balance heuristic, and the bookkeeping of the continuation.

#include <orvell/orvell/RenderOptions.h>
#include <orvell/world/worldrtpt/Aov.h>
#include <orvellcommon/math/Math.h>

namespace Orvell
{
class ERandomLightSampler;
class LightBase;
class Scene;

// The previous scattering vertex of a path.
struct PathVertex
{
    float4 nPrev;  // oriented shading normal
    int brdfType;  // lobe type sampled there, 0 at the start
    float pdf;     // pdf of the sampled direction, 1 at the start
    // The point its lights were sampled from (the hit point on its face, not the next ray's start
    // off it; a medium's scattering point): an emitter the path hits next is weighed against the
    // light sample drawn from there.
    float4 point = make_float4(0.f, 0.f, 0.f, 0.f);
};

// Kept in place of a pdf after a surface that shadow rays do not see: read as 1.
constexpr float kPdfInvisibleToShadows = 123.f;

// How the previous lobe counts for the environment overrides and the weight.
struct LobeTraits
{
    bool singular;
    bool reflection;
    bool refraction;
    bool transparent;
    bool transmission;
    bool diffuse;
    bool glossyReflection;
    bool glossyRefraction;
    bool specReflection;
    bool specRefraction;
};

// The light a missed ray sees: the scene's background light while the path is a camera chain
// (when there is one), else its environment light; replaced by the reflection, refraction or
// transparency override that exists for the previous lobe (tested in that order). Null when the
// scene has none.
const LightBase* environmentLightForMiss(const Scene& scene, bool cameraChain, const LobeTraits& prevLobe);

// The scene's background image at screen position (sx, sy) in [0, 1] (y up): raised to the
// image's gamma, or the texture system's when the image sets none, w 0. False when the scene has
// no background image.
bool backgroundImageColour(const Scene& scene, float sx, float sy, float4* colour);

// The weight of emission reached by a path: 1 after a singular lobe with pdf 1 (or at the
// start); else prevPdf / (prevPdf + the light-sampling pdf of the same direction), 0 when both are
// 0. A light the sampler never picks has a light-sampling pdf of 0, and so has a direction whose
// density from its light is below pdfThreshold (light sampling drops such samples). An
// environment override is sampled in place of the environment the sampler picks: selectedAs
// names that light (whose selection probability counts), null for the light itself. A hitPdf of 0
// or more replaces the light's own pdf of the direction (the density light sampling at the
// previous vertex gives the point an emitter hit, PathScene::hitLightPdf).
float implicitMisWeight(const ERandomLightSampler& sampler, const LightBase* light, const PathVertex& prev,
                        const LobeTraits& prevLobe, const float4& rayOrigin, const float4& rayDir, float pdfThreshold,
                        const LightBase* selectedAs = nullptr, float hitPdf = -1.f);

// Adds c = T tr Le p w (w of c cleared, clamped per channel from the second non-transparent
// bounce on) to the pixel and the lighting AOVs, except for "stage" 257 below depth 2.
void addImplicitEmission(const float4& throughput, const float4& transmittance, const float4& le, float phase,
                         float weight, int depth, int nonTransparentDepth, int lobeClass, const Option& option,
                         float4& pixel, const AovPixel& aovPixel);

// Ray masks of the continuation by lobe (diffuse, specular reflection, specular refraction,
// transparent, glossy reflection, glossy refraction; 0xffff otherwise and for lobe type 0).
u32 continuationMask(int brdfType, const LobeTraits& lobe);
// The camera chain lasts while every bounce is a singular transmission.
bool cameraChainAfter(bool cameraChain, const LobeTraits& lobe);
// The pdf the path keeps for weighting the emission it reaches next: the marker after a surface at
// depth above 0 that shadow rays do not see.
float keptPdf(float pdf, bool surfaceEvent, int depth, u32 shapeFlags);
}  // namespace Orvell
