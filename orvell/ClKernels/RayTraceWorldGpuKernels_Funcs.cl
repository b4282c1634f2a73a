#line 2 "RayTraceWorldGpuKernels_Funcs.cl"
// Helpers of the path tracer's kernels on top of the scene access functions. Needs Math.cl,
// Types.cl, GpuData.cl, RayTraceWorldGpuKernels_Data.cl and Scene.cl first.

#ifndef OV_RAY_TRACE_WORLD_GPU_KERNELS_FUNCS_CL
#define OV_RAY_TRACE_WORLD_GPU_KERNELS_FUNCS_CL
// Without the texts it needs (listed above) before it, the text compiles to nothing.
#if defined(OV_GPU_DATA_CL)

// Multiple importance weights of a sample drawn with pdf a against a strategy with pdf b.
static inline float balanceH(float a, float b) { return a / (a + b); }
static inline float powerH(float a, float b) { return (a * a) / (a * a + b * b); }

// v projected onto the plane of axis, dotted with v.
static inline float dotWithNormalPlane(float4 axis, float4 v) { return dot3F4(v - axis * dot3F4(v, axis), v); }

#endif
#endif
