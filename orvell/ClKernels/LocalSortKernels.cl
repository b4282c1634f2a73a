#line 2 "LocalSortKernels.cl"
// Bitonic sort of (key, value) pairs of unsigned ints in local memory, in
// independent batches of LOCAL_SIZE_LIMIT pairs, one batch per work group.

#define LOCAL_SIZE_LIMIT 2048
#define WG_SIZE 256
#define N_KEYS_PER_WI (LOCAL_SIZE_LIMIT / WG_SIZE)

// Orders a pair of (key, value) entries: swaps them when (keyA > keyB) equals dir.
void comparatorLocal(__local uint* keyA, __local uint* valA, __local uint* keyB, __local uint* valB, uint dir)
{
    if ((*keyA > *keyB) == dir)
    {
        uint t = *keyA;
        *keyA = *keyB;
        *keyB = t;
        t = *valA;
        *valA = *valB;
        *valB = t;
    }
}

// dstKey/dstVal receive each batch of srcKey/srcVal sorted ascending (sortDir 1) or descending (0).
__kernel __attribute__((reqd_work_group_size(WG_SIZE, 1, 1)))
void bitonicSortLocal(__global uint* dstKey, __global uint* dstVal, __global const uint* srcKey,
                      __global const uint* srcVal, uint sortDir)
{
    __local uint lKey[LOCAL_SIZE_LIMIT];
    __local uint lVal[LOCAL_SIZE_LIMIT];
    const uint lIdx = get_local_id(0);
    const uint base = get_group_id(0) * LOCAL_SIZE_LIMIT;

    for (uint k = 0; k < N_KEYS_PER_WI; k++)
    {
        lKey[lIdx + k * WG_SIZE] = srcKey[base + lIdx + k * WG_SIZE];
        lVal[lIdx + k * WG_SIZE] = srcVal[base + lIdx + k * WG_SIZE];
    }

    // Bitonic sequences of growing size, alternating direction.
    for (uint size = 2; size < LOCAL_SIZE_LIMIT; size <<= 1)
    {
        for (uint stride = size / 2; stride > 0; stride >>= 1)
        {
            barrier(CLK_LOCAL_MEM_FENCE);
            for (uint k = 0; k < N_KEYS_PER_WI / 2; k++)
            {
                uint c = lIdx + k * WG_SIZE;
                uint dir = (c & (size / 2)) != 0;
                uint pos = 2 * c - (c & (stride - 1));
                comparatorLocal(&lKey[pos], &lVal[pos], &lKey[pos + stride], &lVal[pos + stride], dir);
            }
        }
    }

    // The final merge in the requested direction.
    for (uint stride = LOCAL_SIZE_LIMIT / 2; stride > 0; stride >>= 1)
    {
        barrier(CLK_LOCAL_MEM_FENCE);
        for (uint k = 0; k < N_KEYS_PER_WI / 2; k++)
        {
            uint c = lIdx + k * WG_SIZE;
            uint pos = 2 * c - (c & (stride - 1));
            comparatorLocal(&lKey[pos], &lVal[pos], &lKey[pos + stride], &lVal[pos + stride], sortDir);
        }
    }
    barrier(CLK_LOCAL_MEM_FENCE);

    for (uint k = 0; k < N_KEYS_PER_WI; k++)
    {
        dstKey[base + lIdx + k * WG_SIZE] = lKey[lIdx + k * WG_SIZE];
        dstVal[base + lIdx + k * WG_SIZE] = lVal[lIdx + k * WG_SIZE];
    }
}
