#line 2 "AdaptiveSamplingKernels.cl"
// Adaptive sampling: the flags that stop primary rays for converged 8 x 8 blocks of a tile.

// Per work group of 8 x 8 tile pixels: the block keeps sampling (flag 0) while any of its pixels
// inside the tile has fewer than the minimum samples or a variance estimate at or above the
// threshold; otherwise every pixel of the block gets flag 1 (no more primary rays). The variance
// estimate is |(x / y)^(1/2.2) - (z / w)^(1/2.2)| of the pixel's variance entry (even-sample sum
// and count, all-sample sum and count). Every work item reaches both barriers.
__kernel __attribute__((reqd_work_group_size(8, 8, 1))) void SetFlag1Kernel(
    __global const float4* gVariance, __global u32* gFlagBuffer, int2 cb_iRange, int2 cb_jRange, int2 cOffsets,
    int2 cRes, int cMinSpp, int cTileSize, float cThreshold)
{
    __local u32 groupMax;
    const int x = get_global_id(0);
    const int y = get_global_id(1);
    const int nx = cb_iRange.y - cb_iRange.x;
    const int ny = cb_jRange.y - cb_jRange.x;
    const int i = cOffsets.x + x;
    const int j = cOffsets.y + y;
    const bool active = x < nx && y < ny && i < cRes.x && j < cRes.y;
    float4 v = make_float4(0.f, 0.f, 0.f, 0.f);
    if (active)
        v = gVariance[i + j * cRes.x];
    if (get_local_id(0) == 0 && get_local_id(1) == 0)
        groupMax = 0u;
    barrier(CLK_LOCAL_MEM_FENCE);
    if (active)
    {
        const float m1 = pow(v.x / v.y, 1.f / 2.2f);
        const float m2 = pow(v.z / v.w, 1.f / 2.2f);
        float variance = fabs(m1 - m2);
        // Below the minimum count the block samples on whatever the threshold (also above 1).
        if (v.w < (float)cMinSpp)
            variance = INFINITY;
        if (variance >= cThreshold)
            atomic_max(&groupMax, as_uint(variance));
    }
    barrier(CLK_LOCAL_MEM_FENCE);
    if (active)
        gFlagBuffer[x + y * nx] = as_float(groupMax) >= cThreshold ? 0u : 1u;
}
