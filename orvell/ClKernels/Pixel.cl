// Accumulation of samples into pixel buffers: float4 buffers through lock-free float
// additions, half4 buffers (four halves per pixel) through plain read-add-write, which needs
// one work item per pixel at a time. Host builds (_CPU) have no concurrent writers: the
// pixel locks vanish and the float addition is a plain one with the same rules.

#ifndef PIXEL_CL
#define PIXEL_CL

#if !defined(_CPU) && !defined(make_float4)
#define make_float4 (float4)
#endif

// Takes gLock[idx] (0 free, 1 held) within 100 attempts; after that it gives up silently.
inline static void lockPixel(__global int* gLock, int idx)
{
#ifndef _CPU
    for (int i = 0; i < 100; i++)
    {
        if (atomic_cmpxchg(&gLock[idx], 0, 1) == 0)
            break;
    }
#endif
}

inline static void unlockPixel(__global int* gLock, int idx)
{
#ifndef _CPU
    atomic_xchg(&gLock[idx], 0);
#endif
}

// *p += v where no other work item adds to *p at the same time; a sum that would be exactly
// FLT_MAX is dropped (it would show as a black pixel once converted to eight bits).
inline static void addOwnedF(__global float* p, float v)
{
    const float next = *p + v;
    if (next != FLT_MAX)
        *p = next;
}

// *p += v with the rule of addOwnedF, safe against concurrent writers.
inline static void AtomicAddF(volatile __global float* p, float v)
{
#ifndef _CPU
    union
    {
        unsigned int u;
        float f;
    } prev, next;
    do
    {
        prev.f = *p;
        next.f = prev.f + v;
        if (next.f == FLT_MAX)
            next.f = prev.f;
    } while (atomic_cmpxchg((volatile __global unsigned int*)p, prev.u, next.u) != prev.u);
#else
    addOwnedF((__global float*)p, v);
#endif
}

inline static void AtomicAddF4(__global float* p, float4 v)
{
    AtomicAddF(p + 0, v.x);
    AtomicAddF(p + 1, v.y);
    AtomicAddF(p + 2, v.z);
    AtomicAddF(p + 3, v.w);
}

inline static void accXYZ(__global float4* buff, int idx, float4 d)
{
    __global float* p = (__global float*)(buff + idx);
    AtomicAddF(p + 0, d.x);
    AtomicAddF(p + 1, d.y);
    AtomicAddF(p + 2, d.z);
}

// accXYZ for a pixel that only this work item adds to during the launch (a wave holds one path
// per pixel): the same sums without the compare-and-swap loops.
inline static void accXYZOwned(__global float4* buff, int idx, float4 d)
{
    __global float* p = (__global float*)(buff + idx);
    addOwnedF(p + 0, d.x);
    addOwnedF(p + 1, d.y);
    addOwnedF(p + 2, d.z);
}

inline static void accW(__global float4* buff, int idx, float d)
{
    AtomicAddF(((__global float*)(buff + idx)) + 3, d);
}

inline static float finiteOrZero(float v)
{
    return isfinite(v) ? v : 0.f;
}

// Non-finite channels (NaN, infinities) add nothing.
inline static void acc(__global float4* buff, int idx, float4 d)
{
    float4 f = make_float4(finiteOrZero(d.x), finiteOrZero(d.y), finiteOrZero(d.z), finiteOrZero(d.w));
    AtomicAddF4((__global float*)(buff + idx), f);
}

inline static void writeHalf4(__global half* buff, int idx, float4 f)
{
    vstore_half4(f, idx, buff);
}

// The largest finite half.
#define PIXEL_HALF_MAX 65504.f

// A half channel's sum plus v: a non-finite v adds nothing, and a sum past the half range is
// held at the largest finite half of its sign, so that a half buffer never holds an infinity
// (which would stay in every later sum of the pixel). Such a sum is out of range, not exact:
// a first hit's coordinate of 1e5 in the position AOV reads 65504.
inline static float addHalfSaturated(float sum, float v)
{
    return fmin(fmax(sum + finiteOrZero(v), -PIXEL_HALF_MAX), PIXEL_HALF_MAX);
}

// The accumulations into half buffers (four halves per pixel) follow addHalfSaturated.
inline static void accHalf4(__global half* buff, int idx, float4 f)
{
    const float4 v = vload_half4(idx, buff);
    vstore_half4(make_float4(addHalfSaturated(v.x, f.x), addHalfSaturated(v.y, f.y), addHalfSaturated(v.z, f.z),
                             addHalfSaturated(v.w, f.w)),
                 idx, buff);
}

inline static void accHalf4xyz(__global half* buff, int idx, float4 f)
{
    __global half* p = buff + 4 * idx;
    vstore_half(addHalfSaturated(vload_half(0, p), f.x), 0, p);
    vstore_half(addHalfSaturated(vload_half(1, p), f.y), 1, p);
    vstore_half(addHalfSaturated(vload_half(2, p), f.z), 2, p);
}

inline static void accHalf4w(__global half* buff, int idx, float f)
{
    __global half* p = buff + 4 * idx;
    vstore_half(addHalfSaturated(vload_half(3, p), f), 3, p);
}

// The debug AOVs (indices 28 to 31) as kernel parameters, each present only with its define (the
// AOV's name): buffers of four halves per pixel like every other AOV buffer of the world, passed
// in index order; each entry carries its own trailing comma.
#ifdef AOV_DEBUG0
#define AOV_ARG_DEBUG0 gAovDebug0,
#define AOV_TYPE_DEBUG0 GLOBAL(half) gAovDebug0,
#else
#define AOV_ARG_DEBUG0
#define AOV_TYPE_DEBUG0
#endif
#ifdef AOV_DEBUG1
#define AOV_ARG_DEBUG1 gAovDebug1,
#define AOV_TYPE_DEBUG1 GLOBAL(half) gAovDebug1,
#else
#define AOV_ARG_DEBUG1
#define AOV_TYPE_DEBUG1
#endif
#ifdef AOV_DEBUG2
#define AOV_ARG_DEBUG2 gAovDebug2,
#define AOV_TYPE_DEBUG2 GLOBAL(half) gAovDebug2,
#else
#define AOV_ARG_DEBUG2
#define AOV_TYPE_DEBUG2
#endif
#ifdef AOV_DEBUG3
#define AOV_ARG_DEBUG3 gAovDebug3,
#define AOV_TYPE_DEBUG3 GLOBAL(half) gAovDebug3,
#else
#define AOV_ARG_DEBUG3
#define AOV_TYPE_DEBUG3
#endif
#define AOV_DEBUG_ARG_LIST AOV_ARG_DEBUG0 AOV_ARG_DEBUG1 AOV_ARG_DEBUG2 AOV_ARG_DEBUG3
#define AOV_DEBUG_ARG_TYPE_LIST AOV_TYPE_DEBUG0 AOV_TYPE_DEBUG1 AOV_TYPE_DEBUG2 AOV_TYPE_DEBUG3

#endif
