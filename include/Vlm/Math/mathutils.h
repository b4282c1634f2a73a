#pragma once

#include <cmath>

// Small vector types of the API library. Their layout is shared with the engine plug-in, which
// reads them from node properties: float2 is two floats, float3 is four floats (x, y, z, w).
// All arithmetic is single precision; the fourth component of a float3 takes no part in it.

namespace VelkorLumetra {

struct float2 {
  float x = 0.0f;
  float y = 0.0f;

  float2() = default;
  float2(float xx, float yy) : x(xx), y(yy) {}
};

struct float3 {
  float x = 0.0f;
  float y = 0.0f;
  float z = 0.0f;
  float w = 0.0f;

  float3() = default;
  float3(float xx, float yy, float zz, float ww = 0.0f) : x(xx), y(yy), z(zz), w(ww) {}

  // x*x + y*y + z*z.
  float sqnorm() const { return x * x + y * y + z * z; }

  // Subtracts x, y and z of the other vector; w stays.
  float3& operator-=(const float3& other) {
    x -= other.x;
    y -= other.y;
    z -= other.z;
    return *this;
  }

  // Multiplies x, y and z by the reciprocal of s, computed once; w stays.
  float3& operator/=(float s) {
    const float r = 1.0f / s;
    x *= r;
    y *= r;
    z *= r;
    return *this;
  }

  // Scales x, y and z to unit length in place; w stays. A zero vector gives non-finite
  // components: callers that cannot accept that test the length first.
  float3& normalize() { return *this /= std::sqrt(sqnorm()); }
};

// A copy of a with x, y and z of b subtracted; w is a's.
inline float3 operator-(float3 a, const float3& b) { return a -= b; }

// The cross product of x, y and z; w of the result is 0.
inline float3 cross(const float3& a, const float3& b) {
  return float3(a.y * b.z - b.y * a.z, b.x * a.z - a.x * b.z, a.x * b.y - a.y * b.x, 0.0f);
}

// A normalised copy of v (w unchanged).
inline float3 normalize(float3 v) { return v.normalize(); }

}  // namespace VelkorLumetra
