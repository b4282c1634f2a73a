// Small arithmetic on host vectors of three doubles, as the translation of placements needs it.
#pragma once

#include <hostsim/core.h>

#include <cmath>

namespace brevix::glintwork
{

inline Vec3 Add(const Vec3& a, const Vec3& b) { return Vec3{{a[0] + b[0], a[1] + b[1], a[2] + b[2]}}; }
inline Vec3 Sub(const Vec3& a, const Vec3& b) { return Vec3{{a[0] - b[0], a[1] - b[1], a[2] - b[2]}}; }
inline Vec3 Scale(const Vec3& a, Float64 s) { return Vec3{{a[0] * s, a[1] * s, a[2] * s}}; }
inline Float64 Dot(const Vec3& a, const Vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
inline Vec3 Cross(const Vec3& a, const Vec3& b)
{
  return Vec3{{a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]}};
}
inline Float64 Length(const Vec3& a) { return std::sqrt(Dot(a, a)); }
// Divided by its length; a zero vector (or one of non-finite length) stays zero.
inline Vec3 Normalize(const Vec3& a)
{
  const Float64 length = Length(a);
  return length > 0.0 && std::isfinite(length) ? Scale(a, 1.0 / length) : Vec3{};
}

}  // namespace brevix::glintwork
