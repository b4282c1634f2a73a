#pragma once

#include <orvellcommon/base/Assert.h>
#include <orvellcommon/base/Types.h>

#include <Imath/half.h>

#include <cfloat>
#include <cmath>
#include <emmintrin.h>
#include <xmmintrin.h>

// Small vector helpers that must inline wherever they are called: GCC's size heuristics otherwise
// leave some of them out of line in large callers, and an out-of-line float4 result comes back in
// two halves (two registers) to be reassembled.
#define OV_VEC_INLINE inline __attribute__((always_inline))

namespace Orvell
{
// Value types laid out as the kernel types of the same names.

struct alignas(16) float4
{
    union
    {
        __m128 m_quad;
        struct
        {
            float x, y, z, w;
        };
        float s[4];
    };

    float4() = default;
    float4(float v) : m_quad(_mm_set1_ps(v)) {}
    float4(float x_, float y_, float z_, float w_) : m_quad(_mm_setr_ps(x_, y_, z_, w_)) {}
    explicit float4(__m128 q) : m_quad(q) {}

    float& operator[](int i) { return s[i]; }
    const float& operator[](int i) const { return s[i]; }

    float4& operator+=(const float4& b) { m_quad = _mm_add_ps(m_quad, b.m_quad); return *this; }
    float4& operator-=(const float4& b) { m_quad = _mm_sub_ps(m_quad, b.m_quad); return *this; }
    float4& operator*=(const float4& b) { m_quad = _mm_mul_ps(m_quad, b.m_quad); return *this; }
    float4& operator/=(const float4& b) { m_quad = _mm_div_ps(m_quad, b.m_quad); return *this; }
};
static_assert(sizeof(float4) == 16 && alignof(float4) == 16, "float4 layout");

struct float3
{
    float x, y, z;
};
static_assert(sizeof(float3) == 12, "float3 layout");

struct float2
{
    float x, y;

    float2& operator*=(float v) { x *= v; y *= v; return *this; }
};

struct int2
{
    s32 x, y;
};

struct uint2
{
    u32 x, y;
};

struct alignas(16) int4
{
    s32 x, y, z, w;
};

struct alignas(16) uint4
{
    u32 x, y, z, w;
};

struct u8x4
{
    u8 x, y, z, w;
};

typedef Imath::half half;
static_assert(sizeof(half) == 2, "half layout");

struct half4
{
    half x, y, z, w;
    half4() = default;  // leaves the four values unset
    half4(half x_, half y_, half z_, half w_) : x(x_), y(y_), z(z_), w(w_) {}
};
static_assert(sizeof(half4) == 8, "half4 layout");

// (x, y, z) vector part, w scalar part; identity (0, 0, 0, 1).
typedef float4 Quaternion;

struct Matrix3x3
{
    float4 m_row[3];
};
static_assert(sizeof(Matrix3x3) == 48, "Matrix3x3 layout");

// ---------------------------------------------------------------------------------------------
// Construction

OV_VEC_INLINE float4 make_float4(float x, float y, float z, float w) { return float4(x, y, z, w); }
OV_VEC_INLINE float4 make_float4(float x) { return float4(x); }
OV_VEC_INLINE float2 make_float2(float x, float y) { return float2{x, y}; }
OV_VEC_INLINE float3 make_float3(float x, float y, float z) { return float3{x, y, z}; }
OV_VEC_INLINE int2 make_int2(s32 x, s32 y) { return int2{x, y}; }
OV_VEC_INLINE int4 make_int4(s32 x, s32 y, s32 z, s32 w) { return int4{x, y, z, w}; }

inline half floatToHalf(float f) { return half(f); }
OV_VEC_INLINE float halfToFloat(half h) { return float(h); }
inline half4 make_half4(float x, float y, float z, float w)
{
    return half4(floatToHalf(x), floatToHalf(y), floatToHalf(z), floatToHalf(w));
}

// ---------------------------------------------------------------------------------------------
// Lane-wise float4 operators

OV_VEC_INLINE float4 operator+(const float4& a, const float4& b) { return float4(_mm_add_ps(a.m_quad, b.m_quad)); }
OV_VEC_INLINE float4 operator-(const float4& a, const float4& b) { return float4(_mm_sub_ps(a.m_quad, b.m_quad)); }
OV_VEC_INLINE float4 operator*(const float4& a, const float4& b) { return float4(_mm_mul_ps(a.m_quad, b.m_quad)); }
OV_VEC_INLINE float4 operator/(const float4& a, const float4& b) { return float4(_mm_div_ps(a.m_quad, b.m_quad)); }
OV_VEC_INLINE float4 operator+(const float4& a, float b) { return a + float4(b); }
OV_VEC_INLINE float4 operator-(const float4& a, float b) { return a - float4(b); }
OV_VEC_INLINE float4 operator*(const float4& a, float b) { return a * float4(b); }
OV_VEC_INLINE float4 operator/(const float4& a, float b) { return a / float4(b); }
OV_VEC_INLINE float4 operator+(float a, const float4& b) { return float4(a) + b; }
OV_VEC_INLINE float4 operator-(float a, const float4& b) { return float4(a) - b; }
OV_VEC_INLINE float4 operator*(float a, const float4& b) { return float4(a) * b; }
OV_VEC_INLINE float4 operator/(float a, const float4& b) { return float4(a) / b; }
// Computed as 0 - a, so a +0 lane stays +0.
OV_VEC_INLINE float4 operator-(const float4& a) { return float4(_mm_sub_ps(_mm_setzero_ps(), a.m_quad)); }

// Lane mask: all-ones bits where the lanes are equal, zero elsewhere.
OV_VEC_INLINE float4 operator==(const float4& a, const float4& b) { return float4(_mm_cmpeq_ps(a.m_quad, b.m_quad)); }
OV_VEC_INLINE bool isAllTrue(const float4& mask) { return _mm_movemask_epi8(_mm_castps_si128(mask.m_quad)) == 0xFFFF; }

// Lane-wise maximum and minimum; where a lane is NaN or the lanes are equal, b's lane is taken.
OV_VEC_INLINE float4 max(const float4& a, const float4& b) { return float4(_mm_max_ps(a.m_quad, b.m_quad)); }
OV_VEC_INLINE float4 min(const float4& a, const float4& b) { return float4(_mm_min_ps(a.m_quad, b.m_quad)); }

OV_VEC_INLINE float4 lerp(const float4& a, const float4& b, float t)
{
    const float s = 1.f - t;
    return a * s + b * t;
}

OV_VEC_INLINE float2 operator+(const float2& a, const float2& b) { return float2{a.x + b.x, a.y + b.y}; }
OV_VEC_INLINE float2 operator-(const float2& a, const float2& b) { return float2{a.x - b.x, a.y - b.y}; }
OV_VEC_INLINE float2 operator*(const float2& a, float s) { return float2{s * a.x, s * a.y}; }
OV_VEC_INLINE float2 operator*(float s, const float2& a) { return float2{s * a.x, s * a.y}; }

// ---------------------------------------------------------------------------------------------
// Vector functions

// a.x * b.x + (a.y * b.y + a.z * b.z), the products taken in one vector multiply (the same
// roundings in the same order as the scalar sum; lanes picked from registers, not spilled).
OV_VEC_INLINE float dot3F4(const float4& a, const float4& b)
{
    const __m128 m = _mm_mul_ps(a.m_quad, b.m_quad);
    const __m128 y = _mm_shuffle_ps(m, m, _MM_SHUFFLE(1, 1, 1, 1));
    const __m128 z = _mm_movehl_ps(m, m);
    return _mm_cvtss_f32(_mm_add_ss(m, _mm_add_ss(y, z)));
}
OV_VEC_INLINE float dot4(const float4& a, const float4& b) { return ((a.x * b.x + a.y * b.y) + a.z * b.z) + a.w * b.w; }
OV_VEC_INLINE float4 cross3(const float4& a, const float4& b)
{
    // (y, z, x) * (z, x, y) - (z, x, y) * (y, z, x) lane by lane, w cleared.
    const __m128 a1 = _mm_shuffle_ps(a.m_quad, a.m_quad, _MM_SHUFFLE(3, 0, 2, 1));
    const __m128 b1 = _mm_shuffle_ps(b.m_quad, b.m_quad, _MM_SHUFFLE(3, 1, 0, 2));
    const __m128 a2 = _mm_shuffle_ps(a.m_quad, a.m_quad, _MM_SHUFFLE(3, 1, 0, 2));
    const __m128 b2 = _mm_shuffle_ps(b.m_quad, b.m_quad, _MM_SHUFFLE(3, 0, 2, 1));
    const __m128 c = _mm_sub_ps(_mm_mul_ps(a1, b1), _mm_mul_ps(a2, b2));
    return float4(_mm_and_ps(c, _mm_castsi128_ps(_mm_setr_epi32(-1, -1, -1, 0))));
}
OV_VEC_INLINE float length3(const float4& v) { return std::sqrt(dot3F4(v, v)); }

// v with its w replaced (x, y, z as they are), in registers: assigning .w through the union
// makes the compiler store the vector and load it back, a stall where the vector is read whole
// right after.
OV_VEC_INLINE float4 withW(const float4& v, float w)
{
    // (z, z, w, w), then (x, y) of v with (z, w) of that.
    const __m128 zw = _mm_shuffle_ps(v.m_quad, _mm_set_ss(w), _MM_SHUFFLE(0, 0, 2, 2));
    return float4(_mm_shuffle_ps(v.m_quad, zw, _MM_SHUFFLE(2, 0, 1, 0)));
}

// v with w 0 (x, y, z as they are), by a lane mask.
OV_VEC_INLINE float4 withoutW(const float4& v)
{
    return float4(_mm_and_ps(v.m_quad, _mm_castsi128_ps(_mm_setr_epi32(-1, -1, -1, 0))));
}

// Scales all four lanes (w too); a zero-length vector comes back unchanged.
OV_VEC_INLINE float4 normalize3(const float4& v)
{
    float len = std::sqrt(dot3F4(v, v));
    if (len == 0.f)
        len = 1.f;
    return v * float4(1.f / len);
}

// ---------------------------------------------------------------------------------------------
// Scalar functions

template <typename T>
inline T max(T a, T b) { return a > b ? a : b; }
template <typename T>
inline T min(T a, T b) { return a < b ? a : b; }
// A NaN x gives lo; lo > hi gives lo.
template <typename T>
inline T clamp(T x, T lo, T hi) { return max(min(hi, x), lo); }
inline float powi(float x, int n) { return n == 2 ? x * x : std::pow(x, float(n)); }

// ---------------------------------------------------------------------------------------------
// Quaternions and matrices

inline Quaternion qtSet(const float4& axis, float angle)
{
    const float4 n = normalize3(axis);
    const float s = std::sin(angle / 2.f);
    return make_float4(n.x * s, n.y * s, n.z * s, std::cos(angle / 2.f));
}

inline Quaternion qtMul(const Quaternion& a, const Quaternion& b)
{
    Quaternion r = cross3(a, b) + float4(a.w) * b + float4(b.w) * a;
    r.w = a.w * b.w - dot3F4(a, b);
    return r;
}

inline Quaternion qtInvert(const Quaternion& q) { return make_float4(0.f - q.x, 0.f - q.y, 0.f - q.z, q.w); }

inline float4 qtRotate(const Quaternion& q, const float4& v)
{
    return qtMul(qtMul(q, make_float4(v.x, v.y, v.z, 0.f)), qtInvert(q));
}

inline float4 qtInvRotate(const Quaternion& q, const float4& v) { return qtRotate(qtInvert(q), v); }

inline Matrix3x3 qtGetRotationMatrix(const Quaternion& q)
{
    const float x = q.x, y = q.y, z = q.z, w = q.w;
    const float xx = x * x, yy = y * y, zz = z * z;
    Matrix3x3 m;
    m.m_row[0] = make_float4(1.f - 2.f * yy - 2.f * zz, 2.f * x * y - 2.f * w * z, 2.f * x * z + 2.f * w * y, 0.f);
    m.m_row[1] = make_float4(2.f * x * y + 2.f * w * z, 1.f - 2.f * xx - 2.f * zz, 2.f * y * z - 2.f * w * x, 0.f);
    m.m_row[2] = make_float4(2.f * x * z - 2.f * w * y, 2.f * y * z + 2.f * w * x, 1.f - 2.f * xx - 2.f * yy, 0.f);
    return m;
}

// Inverse of a 3x3 matrix; a determinant of exactly 0 fails the assertion "det != 0" (code 4).
inline Matrix3x3 mtInvert(const Matrix3x3& m)
{
    const float m00 = m.m_row[0].x, m01 = m.m_row[0].y, m02 = m.m_row[0].z;
    const float m10 = m.m_row[1].x, m11 = m.m_row[1].y, m12 = m.m_row[1].z;
    const float m20 = m.m_row[2].x, m21 = m.m_row[2].y, m22 = m.m_row[2].z;
    const float det = m00 * m11 * m22 + m10 * m21 * m02 + m20 * m01 * m12 - m00 * m21 * m12 - m20 * m11 * m02 -
                      m10 * m01 * m22;
    OV_ASSERT(det != 0, 4);
    const float inv = 1.f / det;
    Matrix3x3 r;
    r.m_row[0] = make_float4(m11 * m22 - m12 * m21, m02 * m21 - m01 * m22, m01 * m12 - m02 * m11, 0.f) * inv;
    r.m_row[1] = make_float4(m12 * m20 - m10 * m22, m00 * m22 - m02 * m20, m02 * m10 - m00 * m12, 0.f) * inv;
    r.m_row[2] = make_float4(m10 * m21 - m11 * m20, m01 * m20 - m00 * m21, m00 * m11 - m01 * m10, 0.f) * inv;
    return r;
}

inline Quaternion qtGetIdentity() { return make_float4(0.f, 0.f, 0.f, 1.f); }

// 4x4 matrix of four rows, applied to column vectors (m times (x, y, z, 1)).
struct Matrix4x4
{
    float4 m_row[4];
};
static_assert(sizeof(Matrix4x4) == 64, "Matrix4x4 layout");

inline Matrix4x4 mt4x4Set(const float4& r0, const float4& r1, const float4& r2, const float4& r3)
{
    Matrix4x4 m;
    m.m_row[0] = r0;
    m.m_row[1] = r1;
    m.m_row[2] = r2;
    m.m_row[3] = r3;
    return m;
}

inline Matrix4x4 mt4x4Transpose(const Matrix4x4& m)
{
    Matrix4x4 r;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            r.m_row[i].s[j] = m.m_row[j].s[i];
    return r;
}

// (dot4(row 0, v), dot4(row 1, v), dot4(row 2, v), dot4(row 3, v)).
inline float4 mt4x4Mul1(const Matrix4x4& m, const float4& v)
{
    return make_float4(dot4(m.m_row[0], v), dot4(m.m_row[1], v), dot4(m.m_row[2], v), dot4(m.m_row[3], v));
}

// The product a * b.
inline Matrix4x4 mt4x4Mul(const Matrix4x4& a, const Matrix4x4& b)
{
    const Matrix4x4 t = mt4x4Transpose(b);
    Matrix4x4 r;
    for (int i = 0; i < 4; ++i)
        r.m_row[i] = make_float4(dot4(a.m_row[i], t.m_row[0]), dot4(a.m_row[i], t.m_row[1]),
                                 dot4(a.m_row[i], t.m_row[2]), dot4(a.m_row[i], t.m_row[3]));
    return r;
}

// Barycentric weights (a, b, c) of v in the triangle v0, v1, v2; (1, 0, 0) for a degenerate one.
inline float4 calcBaryCrd(const float4& v, const float4& v0, const float4& v1, const float4& v2)
{
    const float a = length3(cross3(v - v1, v2 - v1));
    const float b = length3(cross3(v - v2, v0 - v2));
    const float c = length3(cross3(v - v0, v1 - v0));
    const float s = (a + b) + c;
    if (s < FLT_EPSILON)
        return make_float4(1.f, 0.f, 0.f, 0.f);
    return make_float4(a, b, c, 0.f) / s;
}

// ---------------------------------------------------------------------------------------------
// Axis-aligned box, maximum corner first. Box operations look at x, y and z only.

struct Aabb
{
    float4 m_max;
    float4 m_min;

    Aabb() = default;
    Aabb(const float4& minCorner, const float4& maxCorner) : m_max(maxCorner), m_min(minCorner) {}

    void setEmpty()
    {
        m_max = float4(-FLT_MAX);
        m_min = float4(FLT_MAX);
    }

    void includePoint(const float4& p)
    {
        for (int i = 0; i < 3; ++i)
        {
            m_max.s[i] = max(m_max.s[i], p.s[i]);
            m_min.s[i] = min(m_min.s[i], p.s[i]);
        }
    }

    void includeAabb(const Aabb& b)
    {
        for (int i = 0; i < 3; ++i)
        {
            m_max.s[i] = max(m_max.s[i], b.m_max.s[i]);
            m_min.s[i] = min(m_min.s[i], b.m_min.s[i]);
        }
    }

    float4 getCenter() const { return float4(0.5f) * (m_max + m_min); }
    float4 getExtent() const { return m_max - m_min; }
    float getSurfaceArea() const
    {
        const float4 e = getExtent();
        return 2.f * (e.x * e.y + e.y * e.z + e.z * e.x);
    }

    // The box tests of the kernels, run on the host (orvellcommon/acc/tree/AabbKernel.cpp).
    // Points on the boundary are inside, a NaN coordinate is outside.
    bool overlaps(const float4& p) const;
    // Boxes that touch overlap.
    bool overlaps(const Aabb& other) const;
    // Whether the segment from -> from + 1 / invDir (parameter t in [0, 1]) crosses the box.
    bool intersectSegment(const float4& from, const float4& invDir) const;

    // Index of the longest side; ties keep the lower index.
    int getMaxExtentAxis() const
    {
        const float4 e = getExtent();
        int r = 0;
        if (e.y > e.x)
            r = 1;
        if (e.z > e.s[r])
            r = 2;
        return r;
    }
};
static_assert(sizeof(Aabb) == 32, "Aabb layout");
}  // namespace Orvell
