#pragma once
// The point of a mesh light that a shading point samples: uniform by area on the face, moved over
// the shutter with the light's motion, pushed off the face towards the shading point, with its
// solid-angle pdf.

#include <orvell/light/MeshLight.h>
#include <orvell/shading/ShaderInputs.h>
#include <orvell/world/worldrtpt/ExplicitConnection.h>
#include <orvellcommon/math/Math.h>

namespace Orvell
{
class LightBase;
class MeshLight;
class RandomNumberGenBase;

struct MeshLightPoint
{
    float4 q;        // the sample, pushed off the face by epsilon towards the shading point's side
    float4 n;        // the face normal at the sample (moved, not normalised again)
    float4 toLight;  // from the offset shading point to q
    float pdf;       // solid angle: d^2 / (|cos| area), 0 for a face seen edge-on or of zero area
    bool front;      // the shading point sees the face's front
};

// p = m_p + m_ng * facing sign * epsilon is the offset shading point. With a shutter interval
// above 0, one number picks the shutter time of the light's motion.
MeshLightPoint sampleMeshLightPoint(const MeshLight& light, const ShaderInputs& si, float epsilon,
                                    float shutterInterval, RandomNumberGenBase* gen);

// A light sample towards position for a ray of the given time (0..1 over the exposure): a mesh
// light that moves is sampled where the ray-tracing instances place its face at that time (its
// scale motion included); any other light, and a still one, samples as it stands.
LightSampleResult sampleLightAtRayTime(const LightBase& light, const float4& normal, const float4& position,
                                       float rayTime, float exposure, float epsilon, RandomNumberGenBase* gen);

// A point q of the face drawn uniformly by area with the face normal n, both where the face is at
// the ray's time (0..1 over the exposure) when it translates or turns, and the texture coordinate
// of the point on the face (not worked out when uv is null; the same point is drawn either way).
// (Inline: every light sample of an emissive face draws one; the motion out of line.)
void moveMeshLightSampleAtTime(const MeshLight& light, float motionTime, float4* q, float4* n);
inline void sampleMeshLightAtRayTime(const MeshLight& light, float rayTime, float exposure, RandomNumberGenBase* gen,
                                     float4* q, float4* n, float2* uv)
{
    if (uv != nullptr)
        light.samplePointOnSurface(q, n, uv, gen);
    else
        light.samplePointOnSurface(q, n, gen);
    const float motionTime = rayTime * exposure;
    if (motionTime > 0.f)
        moveMeshLightSampleAtTime(light, motionTime, q, n);
    *q = withW(*q, 0.f);
    *n = withW(*n, 0.f);
}

// The solid-angle pdf sampleLightAtRayTime gives the point toHit away from the shading point on a
// mesh light it samples as moving at that ray time (the face's normal turned to that time, its
// area); -1 for a light it samples as it stands.
float movingMeshLightPdf(const LightBase& light, const float4& toHit, float rayTime, float exposure);
}  // namespace Orvell
