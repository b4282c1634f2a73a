#pragma once
// Which face corners and weights interpolate an attribute at a hit. A face is split along the
// diagonal from corner 0 to corner 2, as on the OpenCL path: the library's quad holds the face
// from its corner 1 (RtEmbree::buildQuadMeshScene), so its triangles are the face's (1, 2, 0) and
// (3, 0, 2). The hit's (u, v) lie in the library quad's unit square and u + v > 1 selects the
// second triangle with the weights flipped. A triangle repeats its third corner as the fourth, so
// it uses corners (1, 2, 0) and its second triangle never occurs.

#include <orvell/world/worldrt/Ray.h>

namespace Orvell
{
struct HitCorners
{
    int m_corner[3];  // A, B, C
    float m_u;        // weight of B - A
    float m_v;        // weight of C - A
};

inline bool isSecondTriangle(const Ray& ray) { return hasHit(ray) && ray.u + ray.v > 1.0f; }

inline HitCorners selectHitCorners(float u, float v)
{
    if (u + v > 1.0f)
        return HitCorners{{3, 0, 2}, 1.0f - u, 1.0f - v};
    return HitCorners{{1, 2, 0}, u, v};
}

// A + u (B - A) + v (C - A).
inline float4 interpolateCorners(const HitCorners& c, const float4& a, const float4& b, const float4& cc)
{
    return a + (b - a) * c.m_u + (cc - a) * c.m_v;
}
}  // namespace Orvell
