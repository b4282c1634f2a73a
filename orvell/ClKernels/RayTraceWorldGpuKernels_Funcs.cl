#line 2 "RayTraceWorldGpuKernels_Funcs.cl"
// Helpers of the path tracer's kernels on top of the scene access functions. Needs Math.cl,
// Types.cl, GpuData.cl, RayTraceWorldGpuKernels_Data.cl and Scene.cl first. No kernel of the
// programs built so far uses a helper of this text, so it holds nothing yet.
