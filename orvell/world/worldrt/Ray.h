#pragma once
// The CPU tracer's ray record and its helpers. The record is the tracer's own; queries convert it to
// and from the ray-tracing library's record at the call.

#include <orvellcommon/base/Types.h>
#include <orvellcommon/math/Math.h>

#include <cstddef>
#include <cstring>

namespace Orvell
{
constexpr u32 INVALID_GEOMETRY_ID = 0xFFFFFFFFu;

struct alignas(16) Ray
{
    float org[3];
    float pad0;
    float dir[3];
    float pad1;
    float tnear;
    float tfar;
    float time;
    u32 mask;
    float Ng[3];
    float pad2;
    float u;
    float v;
    u32 geomID;
    u32 primID;
    u32 instID;
    u32 pad3[3];
};
static_assert(sizeof(Ray) == 96, "ray record size");
static_assert(offsetof(Ray, dir) == 16 && offsetof(Ray, tnear) == 32 && offsetof(Ray, mask) == 44 &&
                  offsetof(Ray, Ng) == 48 && offsetof(Ray, u) == 64 && offsetof(Ray, geomID) == 72 &&
                  offsetof(Ray, instID) == 80,
              "ray record layout");

// tnear = tfar = 0 and no hit; the other fields are left as they are.
inline void initRay(Ray& ray)
{
    ray.tnear = 0.0f;
    ray.tfar = 0.0f;
    ray.geomID = ray.primID = ray.instID = INVALID_GEOMETRY_ID;
    ray.pad3[1] = ray.pad3[2] = 0;
}

inline Ray makeRay(const float3& origin, const float3& direction, float tnear, float tfar, float time)
{
    Ray ray;
    initRay(ray);
    ray.org[0] = origin.x;
    ray.org[1] = origin.y;
    ray.org[2] = origin.z;
    ray.dir[0] = direction.x;
    ray.dir[1] = direction.y;
    ray.dir[2] = direction.z;
    ray.tnear = tnear;
    ray.tfar = tfar;
    ray.time = time;
    ray.mask = 0xFFFFFFFFu;
    return ray;
}

// The record of makeRay(org, dir, tnear, tfar, time) with that mask, written in whole 16-byte
// pieces (org and dir keep their w in the pads): a record written in parts and then read whole, as
// the cast reads it, waits for the parts' stores.
inline void setRay(Ray& out, const float4& org, const float4& dir, float tnear, float tfar, float time, u32 mask)
{
    float maskBits;
    std::memcpy(&maskBits, &mask, sizeof(maskBits));
    _mm_store_ps(out.org, org.m_quad);
    _mm_store_ps(out.dir, dir.m_quad);
    _mm_store_ps(&out.tnear, _mm_setr_ps(tnear, tfar, time, maskBits));
    out.geomID = out.primID = out.instID = INVALID_GEOMETRY_ID;
    out.pad3[1] = out.pad3[2] = 0;
}

inline float4 getRayOrigin(const Ray& ray) { return float4(ray.org[0], ray.org[1], ray.org[2], 0.0f); }
inline float4 getRayDirection(const Ray& ray) { return float4(ray.dir[0], ray.dir[1], ray.dir[2], 0.0f); }
inline void setRayMask(Ray& ray, u32 mask) { ray.mask = mask; }
inline u32 getRayMask(const Ray& ray) { return ray.mask; }
inline void setRayTnear(Ray& ray, float tnear) { ray.tnear = tnear; }
inline void setRayMaskBits(Ray& ray, u32 bits) { ray.mask |= bits; }
inline void clearRayMaskBits(Ray& ray, u32 bits) { ray.mask &= ~bits; }
inline u32 getRayInstId(const Ray& ray) { return ray.instID; }
inline void setRayInstId(Ray& ray, u32 instId)
{
    ray.instID = instId;
    ray.primID = 0;
}

// Turns the ray into a scattering event inside a medium at t.
inline void setMediumHit(Ray& ray, float t)
{
    ray.geomID = ray.primID = ray.instID = 0;
    ray.tfar = t;
    ray.Ng[0] = 0.0f;
    ray.Ng[1] = 1.0f;
    ray.Ng[2] = 0.0f;
}

inline bool hasHit(const Ray& ray) { return ray.instID != INVALID_GEOMETRY_ID && ray.geomID != INVALID_GEOMETRY_ID; }

// The library accepts ray times in [0, 1] only: others are clamped, a time that is not a number
// (and -0) becomes +0. Without a branch: the lane maximum takes its second operand unless the first
// is greater, the minimum unless the first is smaller.
inline float clampRayTime(float t)
{
    return _mm_cvtss_f32(_mm_min_ss(_mm_max_ss(_mm_set_ss(t), _mm_setzero_ps()), _mm_set_ss(1.0f)));
}

// Whether a node moves: any linear motion, an angular motion angle, or a scale motion in x, y or z.
inline bool hasMotion(const float4& linear, const float4& angular, const float4& scaleMotion)
{
    return linear.x != 0.0f || linear.y != 0.0f || linear.z != 0.0f || linear.w != 0.0f || angular.w != 0.0f ||
           scaleMotion.x != 0.0f || scaleMotion.y != 0.0f || scaleMotion.z != 0.0f;
}
}  // namespace Orvell
