#pragma once
// Which face corners and weights interpolate an attribute at a hit. Quads are split into the
// triangles (0, 1, 3) and (2, 3, 1); the hit's (u, v) lie in the quad's unit square and u + v > 1
// selects the second triangle with the weights flipped. A triangle repeats its third corner as the
// fourth, so it uses corners (0, 1, 2) and its second triangle never occurs.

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

inline HitCorners selectHitCorners(bool quad, float u, float v)
{
    if (u + v > 1.0f)
        return HitCorners{{2, 3, 1}, 1.0f - u, 1.0f - v};
    return HitCorners{{0, 1, quad ? 3 : 2}, u, v};
}

// A + u (B - A) + v (C - A).
inline float4 interpolateCorners(const HitCorners& c, const float4& a, const float4& b, const float4& cc)
{
    return a + (b - a) * c.m_u + (cc - a) * c.m_v;
}
}  // namespace Orvell
