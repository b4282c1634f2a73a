#line 2 "RayTraceWorldGpuKernels_LightSamplingStochastic.cl"
// Kernels of the light sampler over a tree of bounding spheres. That sampler is not available
// (its host side refuses every use), so these kernels do nothing and the program is never built.

__kernel void ComputeLightRadiusKernel() {}
__kernel void RefitKernel() {}
__kernel void RefitOneLevelKernel() {}
__kernel void UpdateLeafKernel() {}
__kernel void StochasticExchangeSampleBVHLightKernel() {}
__kernel void StochasticExchangeCalcLightSelectionPdfKernel() {}
