#pragma once
// Host side of what the light and direction kernel texts (Directions.cl, LightCommon.cl) take
// from Math.cl beyond ClHostShim.h. The Math.cl functions here
// compute the same formulas as their kernel namesakes, with the exact library functions where
// the device build may use its fast approximations.

#include <orvell/ClKernels/host/ClHostShim.h>

#include <cmath>

namespace Orvell
{
namespace cl
{
// ---------------------------------------------------------------------------------------------
// Math.cl vocabulary

// Tangent and bitangent of the unit vector up: tangent = normalize3(cross3(h, up)) with
// h = (0, 1, 0) when |up.x| > 0.0001, else (1, 0, 0); bitangent = normalize3(cross3(up, tangent)).
inline void getBasis(float4 up, float4* tangent, float4* bitangent)
{
    const float4 axis = (std::fabs(up.x) > 0.0001f) ? make_float4(0.f, 1.f, 0.f, 0.f) : make_float4(1.f, 0.f, 0.f, 0.f);
    *tangent = normalize3(cross3(axis, up));
    *bitangent = normalize3(cross3(up, *tangent));
}

// (polar angle acos(v.y), azimuth atan2(v.x, v.z)) of a unit vector; the azimuth lies in (-pi, pi].
inline float2 SphericalCrdUtils_vecToAngle(float4 v) { return make_float2(std::acos(v.y), std::atan2(v.x, v.z)); }
}  // namespace cl
}  // namespace Orvell
