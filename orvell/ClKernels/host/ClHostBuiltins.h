#pragma once
// Host versions of the OpenCL built-ins that the shading texts call (material, node-function and
// noise code), on the engine's vector types. Part of the host shim: include ClHostShim.h, not this.
//
// They keep the OpenCL names and argument orders. Where the host behaves differently from the
// kernel language, on purpose, the difference is stated beside the function:
// - lane equality is tolerant: |a - b| < 1e-4 counts as equal (isequal, isnotequal);
// - fract keeps the sign of its argument (modff): fract(-1.25) = -0.25, whole part -1. Shared
//   texts that need a fraction in [0, 1) write x - floor(x);
// - select is bit-wise, (a AND NOT c) OR (b AND c); with -1/0 masks it picks b where c is -1;
// - shuffle does not mask its indices (they must lie in 0..3).
// Truth values of the relational built-ins are -1 (all bits set) and 0.
//
// Overload rule of this namespace: a built-in declared here hides the engine's functions of the
// same name for unqualified calls inside Orvell::cl (argument-dependent lookup still finds the
// engine's float4 forms), so every built-in that exists for float4 here also has its float form.

#include <orvellcommon/math/Math.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <emmintrin.h>

namespace Orvell
{
namespace cl
{
// ---------------------------------------------------------------------------------------------
// Scalar helpers of the kernel language

inline float fmod(float a, float b) { return std::fmod(a, b); }
inline float floor(float x) { return std::floor(x); }
inline float log2(float x) { return std::log2(x); }
inline float ceil(float x) { return std::ceil(x); }
inline float round(float x) { return std::round(x); }
inline float log(float x) { return std::log(x); }
inline float log10(float x) { return std::log10(x); }
inline float exp(float x) { return std::exp(x); }
inline float pow(float a, float b) { return std::pow(a, b); }
inline float sinh(float x) { return std::sinh(x); }
inline float cosh(float x) { return std::cosh(x); }
inline float tanh(float x) { return std::tanh(x); }
inline float cbrt(float x) { return std::cbrt(x); }
inline float asin(float x) { return std::asin(x); }
inline float acos(float x) { return std::acos(x); }
inline float atan(float x) { return std::atan(x); }
inline float atan2(float y, float x) { return std::atan2(y, x); }

// The kernel library's approximations are exact functions on the host.
inline float ovAcos(float x) { return std::acos(x); }
inline float ovAtan2(float y, float x) { return std::atan2(y, x); }
inline float ovTan(float x) { return std::tan(x); }
inline float ovSin(float x) { return std::sin(x); }
inline float ovCos(float x) { return std::cos(x); }

// a > b ? a : b and a < b ? a : b, as the engine's float4 forms: when one is NaN the second
// operand is returned (the OpenCL device here does the same).
inline float max(float a, float b) { return a > b ? a : b; }
inline float min(float a, float b) { return a < b ? a : b; }
inline int max(int a, int b) { return a > b ? a : b; }
inline int min(int a, int b) { return a < b ? a : b; }
// Integer clamp, as OpenCL: min(max(x, lo), hi).
inline int clamp(int x, int lo, int hi) { return x < lo ? lo : (x > hi ? hi : x); }
inline unsigned max(unsigned a, unsigned b) { return a > b ? a : b; }
inline unsigned min(unsigned a, unsigned b) { return a < b ? a : b; }

// +1 for x > 0, -1 for x < 0, 0 otherwise (+-0 and NaN).
inline float sign(float x) { return x > 0.f ? 1.f : (x < 0.f ? -1.f : 0.f); }

inline float mix(float a, float b, float t) { return a + (b - a) * t; }

// Truncation toward zero. Values outside the int range and NaN give INT_MIN, as the processor
// does, instead of undefined behaviour.
inline int convert_int(float x)
{
    return (x >= -2147483648.f && x < 2147483648.f) ? int(x) : (-2147483647 - 1);
}
inline int convert_int(int x) { return x; }
// Zero extension (permutation-table entries).
inline int convert_int(std::uint16_t x) { return int(x); }
inline float convert_float(int x) { return float(x); }
inline float convert_float(unsigned x) { return float(x); }
// Truncation toward zero to a signed integer, then taken as unsigned: -1.5 gives 4294967295.
inline unsigned convert_uint(float x) { return unsigned(convert_int(x)); }

// Bit patterns, as the kernel language's as_* reinterpretations.
inline float as_float(unsigned u)
{
    float f;
    std::memcpy(&f, &u, 4);
    return f;
}
inline float as_float(int i) { return as_float(unsigned(i)); }
inline unsigned as_uint(float f)
{
    unsigned u;
    std::memcpy(&u, &f, 4);
    return u;
}
inline int as_int(float f) { return int(as_uint(f)); }

// ---------------------------------------------------------------------------------------------
// Relational built-ins and selection (lanes -1 true, 0 false)

inline int laneMask(bool b) { return b ? -1 : 0; }

// Tolerant equality: |a - b| < 1e-4.
OV_VEC_INLINE int4 isequal(const float4& a, const float4& b)
{
    return int4{laneMask(std::fabs(a.x - b.x) < 1e-4f), laneMask(std::fabs(a.y - b.y) < 1e-4f),
                laneMask(std::fabs(a.z - b.z) < 1e-4f), laneMask(std::fabs(a.w - b.w) < 1e-4f)};
}
OV_VEC_INLINE int4 isnotequal(const float4& a, const float4& b)
{
    return int4{laneMask(!(std::fabs(a.x - b.x) < 1e-4f)), laneMask(!(std::fabs(a.y - b.y) < 1e-4f)),
                laneMask(!(std::fabs(a.z - b.z) < 1e-4f)), laneMask(!(std::fabs(a.w - b.w) < 1e-4f))};
}
OV_VEC_INLINE int2 isnotequal(const float2& a, const float2& b)
{
    return int2{laneMask(!(std::fabs(a.x - b.x) < 1e-4f)), laneMask(!(std::fabs(a.y - b.y) < 1e-4f))};
}

// Exact comparisons; a NaN lane is false.
OV_VEC_INLINE int4 isgreater(const float4& a, const float4& b)
{
    return int4{laneMask(a.x > b.x), laneMask(a.y > b.y), laneMask(a.z > b.z), laneMask(a.w > b.w)};
}
OV_VEC_INLINE int4 isgreaterequal(const float4& a, const float4& b)
{
    return int4{laneMask(a.x >= b.x), laneMask(a.y >= b.y), laneMask(a.z >= b.z), laneMask(a.w >= b.w)};
}
OV_VEC_INLINE int4 isless(const float4& a, const float4& b)
{
    return int4{laneMask(a.x < b.x), laneMask(a.y < b.y), laneMask(a.z < b.z), laneMask(a.w < b.w)};
}
OV_VEC_INLINE int4 islessequal(const float4& a, const float4& b)
{
    return int4{laneMask(a.x <= b.x), laneMask(a.y <= b.y), laneMask(a.z <= b.z), laneMask(a.w <= b.w)};
}

// Bit-wise select: (a AND NOT c) OR (b AND c) per lane.
OV_VEC_INLINE float4 select(const float4& a, const float4& b, const int4& c)
{
    const __m128 mask = _mm_castsi128_ps(_mm_load_si128(reinterpret_cast<const __m128i*>(&c)));
    return float4(_mm_or_ps(_mm_andnot_ps(mask, a.m_quad), _mm_and_ps(mask, b.m_quad)));
}

// True when any of the sixteen bytes of c has its top bit set (any lane true for -1/0 masks).
OV_VEC_INLINE int any(const int4& c)
{
    const std::uint32_t bits = std::uint32_t(c.x) | std::uint32_t(c.y) | std::uint32_t(c.z) | std::uint32_t(c.w);
    return (bits & 0x80808080u) != 0 ? 1 : 0;
}
// True when every lane has its sign bit set.
OV_VEC_INLINE int all(const int4& c) { return (c.x < 0 && c.y < 0 && c.z < 0 && c.w < 0) ? 1 : 0; }

// ---------------------------------------------------------------------------------------------
// Lane-wise arithmetic on float4

#define OV_CL_HOST_LANEWISE1(name)                                      \
    inline float4 name(const float4& v)                                 \
    {                                                                   \
        return float4(name(v.x), name(v.y), name(v.z), name(v.w));      \
    }
OV_CL_HOST_LANEWISE1(floor)
OV_CL_HOST_LANEWISE1(ceil)
OV_CL_HOST_LANEWISE1(round)
OV_CL_HOST_LANEWISE1(log)
OV_CL_HOST_LANEWISE1(log10)
OV_CL_HOST_LANEWISE1(exp)
OV_CL_HOST_LANEWISE1(sinh)
OV_CL_HOST_LANEWISE1(cosh)
OV_CL_HOST_LANEWISE1(tanh)
OV_CL_HOST_LANEWISE1(cbrt)
OV_CL_HOST_LANEWISE1(asin)
OV_CL_HOST_LANEWISE1(atan)
OV_CL_HOST_LANEWISE1(sign)
#undef OV_CL_HOST_LANEWISE1

// sqrt, sin, cos, tan and fabs have their float forms in ClHostShim.h.
inline float4 sqrt(const float4& v) { return float4(std::sqrt(v.x), std::sqrt(v.y), std::sqrt(v.z), std::sqrt(v.w)); }
inline float4 sin(const float4& v) { return float4(std::sin(v.x), std::sin(v.y), std::sin(v.z), std::sin(v.w)); }
inline float4 cos(const float4& v) { return float4(std::cos(v.x), std::cos(v.y), std::cos(v.z), std::cos(v.w)); }
inline float4 tan(const float4& v) { return float4(std::tan(v.x), std::tan(v.y), std::tan(v.z), std::tan(v.w)); }
OV_VEC_INLINE float4 fabs(const float4& v)
{
    return float4(std::fabs(v.x), std::fabs(v.y), std::fabs(v.z), std::fabs(v.w));
}
OV_VEC_INLINE float2 fabs(const float2& v) { return float2{std::fabs(v.x), std::fabs(v.y)}; }

inline float4 fmod(const float4& a, const float4& b)
{
    return float4(std::fmod(a.x, b.x), std::fmod(a.y, b.y), std::fmod(a.z, b.z), std::fmod(a.w, b.w));
}
inline float4 pow(const float4& a, const float4& b)
{
    return float4(std::pow(a.x, b.x), std::pow(a.y, b.y), std::pow(a.z, b.z), std::pow(a.w, b.w));
}
inline float4 pow(const float4& a, float b) { return pow(a, float4(b)); }

// Fraction with the sign of x (modff), whole part through i.
inline float fract(float x, float* i) { return std::modf(x, i); }
inline float4 fract(const float4& x, float4* i)
{
    return float4(std::modf(x.x, &i->x), std::modf(x.y, &i->y), std::modf(x.z, &i->z), std::modf(x.w, &i->w));
}

// A scalar second operand is used for every lane. The float4 pairs are the engine's own
// (orvellcommon/math/Math.h), also reachable as Orvell::cl::max and min.
using Orvell::max;
using Orvell::min;
OV_VEC_INLINE float4 max(const float4& a, float b) { return Orvell::max(a, float4(b)); }
OV_VEC_INLINE float4 min(const float4& a, float b) { return Orvell::min(a, float4(b)); }

// max(min(hi, x), lo) per lane: lo > hi gives lo, a NaN lane gives lo. The float4 triple is the
// engine's clamp.
using Orvell::clamp;
OV_VEC_INLINE float4 clamp(const float4& x, float lo, float hi) { return Orvell::clamp(x, float4(lo), float4(hi)); }

// Per lane 0 where edge > x, else 1.
OV_VEC_INLINE float4 step(const float4& edge, const float4& x)
{
    return float4(edge.x > x.x ? 0.f : 1.f, edge.y > x.y ? 0.f : 1.f, edge.z > x.z ? 0.f : 1.f,
                  edge.w > x.w ? 0.f : 1.f);
}

// t = clamp((x - e0) / (e1 - e0), 0, 1), t^2 (3 - 2t) per lane.
inline float4 smoothstep(const float4& e0, const float4& e1, const float4& x)
{
    const float4 t = clamp((x - e0) / (e1 - e0), 0.f, 1.f);
    return t * t * (float4(3.f) - float4(2.f) * t);
}

OV_VEC_INLINE float2 mix(const float2& a, const float2& b, float t) { return float2{a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t}; }
OV_VEC_INLINE float4 mix(const float4& a, const float4& b, float t) { return a + (b - a) * float4(t); }
OV_VEC_INLINE float4 mix(const float4& a, const float4& b, const float4& t) { return a + (b - a) * t; }

// ---------------------------------------------------------------------------------------------
// Conversions

inline float2 convert_float2(const int2& v) { return float2{float(v.x), float(v.y)}; }
OV_VEC_INLINE float4 convert_float4(const int4& v) { return float4(float(v.x), float(v.y), float(v.z), float(v.w)); }
// Truncation toward zero per lane (out-of-range and NaN lanes give INT_MIN).
inline int4 convert_int4(const float4& v)
{
    return int4{convert_int(v.x), convert_int(v.y), convert_int(v.z), convert_int(v.w)};
}

// ---------------------------------------------------------------------------------------------
// Geometry and loads

OV_VEC_INLINE float dot(const float2& a, const float2& b) { return a.x * b.x + a.y * b.y; }
OV_VEC_INLINE float length(const float2& v)
{
    const float s = v.x * v.x + v.y * v.y;
    return s == 0.f ? 0.f : std::sqrt(s);
}
OV_VEC_INLINE float length(const float4& v)
{
    const float s = dot4(v, v);
    return s == 0.f ? 0.f : std::sqrt(s);
}
// v / |v| over four lanes; a zero vector comes back unchanged.
OV_VEC_INLINE float4 normalize(const float4& v)
{
    float len = std::sqrt(dot4(v, v));
    if (len == 0.f)
        len = 1.f;
    return v / float4(len);
}

// (v[m.x], v[m.y], v[m.z], v[m.w]); indices are not masked.
inline float4 shuffle(const float4& v, const uint4& m) { return float4(v.s[m.x], v.s[m.y], v.s[m.z], v.s[m.w]); }

// p[4i] .. p[4i + 3], no alignment required.
inline float4 vload4(int i, const float* p)
{
    const float* q = p + 4 * i;
    return float4(q[0], q[1], q[2], q[3]);
}
inline uint4 vload4(int i, const unsigned* p)
{
    const unsigned* q = p + 4 * i;
    return uint4{q[0], q[1], q[2], q[3]};
}

// Half floats in memory: element i of p (vload_half, vstore_half) or elements 4i .. 4i + 3
// (vload_half4, vstore_half4). Stores round to the nearest half, ties to even.
inline float vload_half(int i, const half* p) { return float(p[i]); }
inline void vstore_half(float v, int i, half* p) { p[i] = half(v); }
inline float4 vload_half4(int i, const half* p)
{
    const half* q = p + 4 * i;
    return float4(float(q[0]), float(q[1]), float(q[2]), float(q[3]));
}
inline void vstore_half4(const float4& v, int i, half* p)
{
    half* q = p + 4 * i;
    q[0] = half(v.x);
    q[1] = half(v.y);
    q[2] = half(v.z);
    q[3] = half(v.w);
}

inline int isfinite(float x) { return std::isfinite(x) ? 1 : 0; }
inline int isnan(float x) { return std::isnan(x) ? 1 : 0; }

// ---------------------------------------------------------------------------------------------
// Small matrices and quaternions

struct Matrix2x2
{
    float2 m_row[2];
};

inline Matrix2x2 mt2Set(const float2& a, const float2& b)
{
    Matrix2x2 m;
    m.m_row[0] = a;
    m.m_row[1] = b;
    return m;
}
// The kernel library's four-value form: rows (a, b) and (c, d).
inline Matrix2x2 mt2Set(float a, float b, float c, float d) { return mt2Set(float2{a, b}, float2{c, d}); }
inline Matrix2x2 mt2Transpose(const Matrix2x2& m)
{
    return mt2Set(float2{m.m_row[0].x, m.m_row[1].x}, float2{m.m_row[0].y, m.m_row[1].y});
}
inline float2 mt2Project(const Matrix2x2& m, const float2& v) { return float2{dot(m.m_row[0], v), dot(m.m_row[1], v)}; }

// Rotation about one axis: that lane sin(angle / 2), w cos(angle / 2).
inline Quaternion qtSetX(float angle) { return float4(std::sin(angle / 2.f), 0.f, 0.f, std::cos(angle / 2.f)); }
inline Quaternion qtSetY(float angle) { return float4(0.f, std::sin(angle / 2.f), 0.f, std::cos(angle / 2.f)); }
inline Quaternion qtSetZ(float angle) { return float4(0.f, 0.f, std::sin(angle / 2.f), std::cos(angle / 2.f)); }

// ---------------------------------------------------------------------------------------------
// Operators of the vector types beside the engine's (lane by lane)

inline float2 operator*(const float2& a, const float2& b) { return float2{a.x * b.x, a.y * b.y}; }
inline float2 operator-(const float2& a, float s) { return float2{a.x - s, a.y - s}; }
inline float2 operator/(const float2& a, float s) { return float2{a.x / s, a.y / s}; }
inline float2 operator/(float s, const float2& a) { return float2{s / a.x, s / a.y}; }
inline float2& operator+=(float2& a, const float2& b)
{
    a.x += b.x;
    a.y += b.y;
    return a;
}
inline float2& operator-=(float2& a, const float2& b)
{
    a.x -= b.x;
    a.y -= b.y;
    return a;
}
inline float2& operator*=(float2& a, const float2& b)
{
    a.x *= b.x;
    a.y *= b.y;
    return a;
}

// 32-bit wrap-around addition.
inline int2 operator+(const int2& a, const int2& b)
{
    return int2{int(unsigned(a.x) + unsigned(b.x)), int(unsigned(a.y) + unsigned(b.y))};
}
inline int4 operator+(const int4& a, const int4& b)
{
    return int4{int(unsigned(a.x) + unsigned(b.x)), int(unsigned(a.y) + unsigned(b.y)),
                int(unsigned(a.z) + unsigned(b.z)), int(unsigned(a.w) + unsigned(b.w))};
}
inline int4 operator&(const int4& a, const int4& b) { return int4{a.x & b.x, a.y & b.y, a.z & b.z, a.w & b.w}; }
inline int4 operator|(const int4& a, const int4& b) { return int4{a.x | b.x, a.y | b.y, a.z | b.z, a.w | b.w}; }
inline int4 operator^(const int4& a, const int4& b) { return int4{a.x ^ b.x, a.y ^ b.y, a.z ^ b.z, a.w ^ b.w}; }
// 1 in each lane that is 0, 0 elsewhere (the kernel language gives -1 there).
inline int4 operator!(const int4& a) { return int4{a.x == 0, a.y == 0, a.z == 0, a.w == 0}; }

// ---------------------------------------------------------------------------------------------
// Constants of the shading texts' host build. The shading texts are compiled in
// Orvell::cl::shading (see ShadingKernels.h), where PI is the exact float value; the kernel
// library's PI (3.1415) holds for the other texts and on the device.
namespace shading
{
constexpr float PI = 3.1415927f;
}  // namespace shading
}  // namespace cl
}  // namespace Orvell
