#line 2 "RayTraceWorldGpuKernels.cl"
// Utility kernels of the GPU path tracer: the per-sample advance of the pixels' random states,
// the reset of the path data's previous normals, buffer fills, the sample counter, and the
// luminance bookkeeping of adaptive sampling. One work item per element unless stated.

// Advances the random state of every tile pixel: to the next sample (count -1) or to sample
// count + 1. 2-D over the tile.
__kernel void UpdateRandSeedsKernel(__global uint2* gRandSeeds, uint4 cb_randParam, int2 cb_iRange, int2 cb_jRange,
                                    int2 cRandStateSize, int cCount)
{
    const int x = get_global_id(0);
    const int y = get_global_id(1);
    if (x >= cb_iRange.y - cb_iRange.x || y >= cb_jRange.y - cb_jRange.x)
        return;
    const int i = cb_iRange.x + x;
    const int j = cb_jRange.x + y;
    if (i >= cRandStateSize.x || j >= cRandStateSize.y)
        return;
    __global uint2* seed = gRandSeeds + i + j * cRandStateSize.x;
    RandStruct state;
    state.m_seed = *seed;
    if (cCount == -1)
    {
        NEXT_RANDOM_STATE(&state, cb_randParam.x);
    }
    else
    {
        JUMP_RANDOM_STATE(&state, cb_randParam.x, (u32)cCount);
    }
    *seed = state.m_seed;
}

__kernel void FiiF4Kernel(__global float4* gBuffer, float4 value, int n)
{
    const int i = get_global_id(0);
    if (i < n)
        gBuffer[i] = value;
}

__kernel void FillKernel(__global int* gBuffer, int value, int n)
{
    const int i = get_global_id(0);
    if (i < n)
        gBuffer[i] = value;
}

__kernel void ClearFlagKernel(__global int* gBuffer)
{
    const int i = get_global_id(0);
    if (i < 4)
        gBuffer[i] = 0;
}

// One more sample for every tile pixel. 2-D over the tile.
__kernel void IncrementCounterKernel(__global u32* gCounter, int2 cb_iRange, int2 cb_jRange, int2 cFbRes)
{
    const int x = get_global_id(0);
    const int y = get_global_id(1);
    if (x >= cb_iRange.y - cb_iRange.x || y >= cb_jRange.y - cb_jRange.x)
        return;
    gCounter[(cb_iRange.x + x) + (cb_jRange.x + y) * cFbRes.x] += 1u;
}

// ---------------------------------------------------------------------------------------------
// Adaptive sampling. Work item k of a tile nx pixels wide is region pixel (offset.x + k mod nx,
// offset.y + k / nx); pixels outside the region do nothing. Luminance: the mean of R, G and B.

static inline bool AdaptiveSampling_pixel(int k, int2 cb_iRange, int2 cb_jRange, int2 cOffsets, int2 cRes,
                                          int* regionIdx)
{
    const int nx = cb_iRange.y - cb_iRange.x;
    const int n = nx * (cb_jRange.y - cb_jRange.x);
    if (k >= n)
        return false;
    const int i = cOffsets.x + k % nx;
    const int j = cOffsets.y + k / nx;
    if (i >= cRes.x || j >= cRes.y)
        return false;
    *regionIdx = i + j * cRes.x;
    return true;
}

static inline float AdaptiveSampling_luminance(float4 c) { return (c.x + c.y + c.z) * (1.f / 3.f); }

// The luminance of each pixel's accumulation before the sample.
__kernel void StoreFbKernel(__global const float4* gRenderBuffer, __global float* gVarianceTmp, int2 cb_iRange,
                            int2 cb_jRange, int2 cOffsets, int2 cRes)
{
    int idx;
    if (!AdaptiveSampling_pixel(get_global_id(0), cb_iRange, cb_jRange, cOffsets, cRes, &idx))
        return;
    gVarianceTmp[idx] = AdaptiveSampling_luminance(gRenderBuffer[idx]);
}

// Folds the luminance the sample added into the variance AOV: (sum over even samples, their
// count, sum over all samples, their count). Flagged pixels are left alone.
__kernel void UpdateVarianceKernel(__global const float4* gRenderBuffer, __global const float* gVarianceTmp,
                                   __global float4* gVariance, __global const uint2* gRandSeeds,
                                   __global const u32* gFlagBuffer, int2 cb_iRange, int2 cb_jRange, int2 cOffsets,
                                   int2 cRes)
{
    const int k = get_global_id(0);
    int idx;
    if (!AdaptiveSampling_pixel(k, cb_iRange, cb_jRange, cOffsets, cRes, &idx))
        return;
    if (gFlagBuffer[k] != 0u)
        return;
    const float a = AdaptiveSampling_luminance(gRenderBuffer[idx]) - gVarianceTmp[idx];
    float4 v = gVariance[idx];
    const u32 c = gRandSeeds[idx].x & 0xffffu;
    if ((c & 1u) == 0u)
    {
        v.x += a;
        v.y += 1.f;
    }
    v.z += a;
    v.w += 1.f;
    gVariance[idx] = v;
}
