#line 2 "RayTraceWorldGpuKernels_Data.cl"
// The ray records of the path tracer's ray sets and their conventions: a ray is the segment from
// m_from to m_to; m_from.w is the alive flag (alive only when it equals 1), m_to.w the time in
// the shutter interval. Needs Math.cl first. The host compiles this same text as C++
// (ClKernels/host/GpuDataKernel.h).

#ifndef OV_RAY_TRACE_WORLD_GPU_KERNELS_DATA_CL
#define OV_RAY_TRACE_WORLD_GPU_KERNELS_DATA_CL

// 32 bytes.
typedef struct
{
    float4 m_from;
    float4 m_to;
} Ray;

// Directions of the x and y neighbour rays as four halves each (w unused); 16 bytes.
typedef struct
{
    u16 m_ddxDir[4];
    u16 m_ddyDir[4];
} RayDiffs;

static inline void Ray_setAlive(Ray* ray, bool alive) { ray->m_from.w = alive ? 1.f : 0.f; }
static inline bool Ray_isAlive(const Ray* ray) { return ray->m_from.w == 1.f; }
static inline void Ray_setTime(Ray* ray, float time) { ray->m_to.w = time; }
static inline float Ray_getTime(const Ray* ray) { return ray->m_to.w; }

static inline void Ray_setAliveG(GLOBAL(Ray) ray, bool alive) { ray->m_from.w = alive ? 1.f : 0.f; }
static inline bool Ray_isAliveG(GLOBAL(const Ray) ray) { return ray->m_from.w == 1.f; }
static inline void Ray_setTimeG(GLOBAL(Ray) ray, float time) { ray->m_to.w = time; }
static inline float Ray_getTimeG(GLOBAL(const Ray) ray) { return ray->m_to.w; }

#endif
