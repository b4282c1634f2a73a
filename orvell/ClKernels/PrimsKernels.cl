// Small element-wise kernels: copies and fills of int, unsigned int and
// float4 arrays, one element per work item.
// Work items at or past n do nothing.
#line 5 "PrimsKernels.cl"

typedef unsigned int u32;

__kernel void CopyIntKernel(__global int* dst, __global const int* src, int n)
{
    int gIdx = get_global_id(0);
    if (gIdx >= n)
        return;
    dst[gIdx] = src[gIdx];
}

__kernel void CopyF4Kernel(__global float4* dst, __global const float4* src, int n)
{
    int gIdx = get_global_id(0);
    if (gIdx >= n)
        return;
    dst[gIdx] = src[gIdx];
}

__kernel void FillIntKernel(__global int* dst, int value, int n)
{
    int gIdx = get_global_id(0);
    if (gIdx >= n)
        return;
    dst[gIdx] = value;
}

__kernel void FillU32Kernel(__global u32* dst, u32 value, int n)
{
    int gIdx = get_global_id(0);
    if (gIdx >= n)
        return;
    dst[gIdx] = value;
}

__kernel void FillF4Kernel(__global float4* dst, float4 value, int n)
{
    int gIdx = get_global_id(0);
    if (gIdx >= n)
        return;
    dst[gIdx] = value;
}
