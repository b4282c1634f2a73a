#line 2 "RayTraceWorldGpuKernels_Utils.cl"
// Small kernels of the GPU path tracer outside the bounce loop: the random-number test of render
// mode 0 and the scaling of an accumulation buffer.

// Render mode 0: every path slot below the live-ray counter draws one number from its state and
// adds it to red, green and blue of its accumulation entry, and 1 to the weight. One work item
// per slot; each render-target pixel has at most one slot, so plain additions suffice.
__kernel void RandomNumberGeneration1Kernel(__global const uint2* gRandSeeds, __global char* gShadingData,
                                            __global const int* gNRays, __global float4* gRenderBuffer,
                                            uint4 cb_randParam)
{
    const int k = get_global_id(0);
    if (k >= gNRays[0])
        return;
    const u32 pixel = *SHADINGDATA_GLOBALIDX(gShadingData, k);
    if (pixel == 0xffffffffu)
        return;
    __global uint2* seeds = SHADINGDATA_RANDSEEDS(gShadingData, k);
    OPEN_RANDOM_G(seeds);
    const float u = getRandom(R_ARG_LIST);
    CLOSE_RANDOM(seeds);
    gRenderBuffer[pixel] += make_float4(u, u, u, 1.f);
}

// Element i of n times scale; when gamma is not 1, x, y and z raised to 1 / gamma.
__kernel void ScaleBufferKernel(__global float4* gBuffer, float scale, float gamma, int n)
{
    const int i = get_global_id(0);
    if (i >= n)
        return;
    float4 v = gBuffer[i] * scale;
    if (gamma != 1.f)
    {
        v.x = pow(v.x, 1.f / gamma);
        v.y = pow(v.y, 1.f / gamma);
        v.z = pow(v.z, 1.f / gamma);
    }
    gBuffer[i] = v;
}
