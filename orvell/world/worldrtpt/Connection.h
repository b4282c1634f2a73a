#pragma once
// Pieces of the light connection of the CPU path tracer that do not depend on the scene queries:
// the multiple-importance weight, the radiance clamp, the visibility of a mesh light to a lobe,
// the motion of a point sampled on a moving mesh light, and the shadow-catcher AOV value.

#include <orvellcommon/math/Math.h>

#include <cfloat>

namespace Orvell
{
class TransformNode;

// (The four below inline: every light sample and every hit on a light asks for them, and a vector
// returned from a call comes back in two halves.)

// Balance heuristic: a / (a + b), 0 when the sum is 0.
inline float balanceHeuristic(float a, float b)
{
    const float s = a + b;
    return s != 0.f ? a / s : 0.f;
}

// The clamp of a contribution: "radianceclamp" once the path has a non-transparent bounce behind
// it, else no clamp (the largest float).
inline float explicitClamp(float radianceClamp, int nonTransparentDepth)
{
    return nonTransparentDepth > 0 ? radianceClamp : FLT_MAX;
}
inline float implicitClamp(float radianceClamp, int nonTransparentDepth)
{
    return nonTransparentDepth >= 2 ? radianceClamp : FLT_MAX;
}
// Clamps r, g, b to the clamp and clears w: each lane c < clamp ? c : clamp, which is what the
// vector minimum gives lane by lane (a NaN lane becomes the clamp).
inline float4 clampContribution(const float4& c, float clamp)
{
    return withW(float4(_mm_min_ps(c.m_quad, _mm_set1_ps(clamp))), 0.f);
}

// Shape visibility bits of a mesh light's emitting shape.
enum ShapeVisibility
{
    VISIBLE_REFLECTION = 0x100,
    VISIBLE_REFRACTION = 0x200,
    VISIBLE_TRANSPARENT = 0x400,
    VISIBLE_DIFFUSE = 0x800,
    VISIBLE_REFLECTION_GLOSSY = 0x1000,
    VISIBLE_REFRACTION_GLOSSY = 0x2000,
    SHAPE_SHADOW_CATCHER = 0x10000,
};

// The lobe of a closure as far as a mesh light's visibility goes: the first matching class of
// diffuse, specular reflection, specular refraction, transparent, glossy reflection, glossy
// refraction; 0 for none.
enum LobeVisibilityClass
{
    LOBE_VIS_NONE = 0,
    LOBE_VIS_DIFFUSE = VISIBLE_DIFFUSE,
    LOBE_VIS_SPEC_REFLECTION = VISIBLE_REFLECTION,
    LOBE_VIS_SPEC_REFRACTION = VISIBLE_REFRACTION,
    LOBE_VIS_TRANSPARENT = VISIBLE_TRANSPARENT,
    LOBE_VIS_GLOSSY_REFLECTION = VISIBLE_REFLECTION_GLOSSY,
    LOBE_VIS_GLOSSY_REFRACTION = VISIBLE_REFRACTION_GLOSSY,
};
// False when the emitting shape hides from that lobe (its bit is cleared); lobes of no class see
// every light.
bool meshLightVisibleToLobe(u32 shapeFlags, int lobeClass);

// The point q and normal n sampled on a mesh light at time 0, moved to shutter time t by the
// motion of the light's transform node about its translation, where the ray-tracing instances
// place the face at that time.
void moveMeshLightSample(float4& q, float4& n, const TransformNode& node, float t);
// Whether the node translates, turns or grows over the shutter.
bool movesOverTheShutter(const TransformNode& node);

// The shadow-catcher AOV value of a light sample at depth 0: (0, 0, 0, 1) for a surface that is
// not a shadow catcher; else (shadowed, unshadowed, 1, 0) with the averages of T * Le and Le
// weighted by c = max(0, dot(N, wi)) and the inverse pdf.
float4 shadowCatcherValue(bool catcher, const float4& transmittance, const float4& le, const float4& n,
                          const float4& wi, float invPdf);
}  // namespace Orvell
