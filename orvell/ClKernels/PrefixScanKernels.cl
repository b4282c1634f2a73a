#line 2 "PrefixScanKernels.cl"
// Exclusive prefix sum of 32-bit unsigned integers: every 256-element block is
// scanned locally, the block totals are scanned by one work group, and each
// block past the first adds the total of the blocks before it.

typedef unsigned int u32;

#define WG_SIZE 128
#define BLOCK_SIZE (2 * WG_SIZE)
#define MAX_SCAN_BLOCK_COUNT 8192

#define GET_GROUP_IDX get_group_id(0)
#define GET_LOCAL_IDX get_local_id(0)
#define GROUP_LDS_BARRIER barrier(CLK_LOCAL_MEM_FENCE)

// Exclusive scan, in place, of n entries (n a power of two) by the whole group;
// returns the total. Every item of the group must call it.
u32 ScanExclusive(__local u32* data, u32 n, int lIdx, int lSize)
{
    u32 offset = 1;
    for (u32 nActive = n >> 1; nActive > 0; nActive >>= 1, offset <<= 1)
    {
        GROUP_LDS_BARRIER;
        for (u32 i = lIdx; i < nActive; i += lSize)
        {
            u32 ai = offset * (2 * i + 1) - 1;
            u32 bi = offset * (2 * i + 2) - 1;
            data[bi] += data[ai];
        }
    }
    GROUP_LDS_BARRIER;
    u32 total = data[n - 1];
    GROUP_LDS_BARRIER;
    if (lIdx == 0)
        data[n - 1] = 0;
    for (u32 nActive = 1; nActive < n; nActive <<= 1)
    {
        offset >>= 1;
        GROUP_LDS_BARRIER;
        for (u32 i = lIdx; i < nActive; i += lSize)
        {
            u32 ai = offset * (2 * i + 1) - 1;
            u32 bi = offset * (2 * i + 2) - 1;
            u32 t = data[ai];
            data[ai] = data[bi];
            data[bi] += t;
        }
    }
    GROUP_LDS_BARRIER;
    return total;
}

__kernel __attribute__((reqd_work_group_size(WG_SIZE, 1, 1)))
void LocalScanKernel(__global u32* dst, __global u32* src, __global u32* sumBuffer, u32 n)
{
    __local u32 ldsData[BLOCK_SIZE];
    const int lIdx = GET_LOCAL_IDX;
    const u32 gIdx = GET_GROUP_IDX;
    const u32 base = gIdx * BLOCK_SIZE + 2 * lIdx;

    ldsData[2 * lIdx] = base < n ? src[base] : 0;
    ldsData[2 * lIdx + 1] = base + 1 < n ? src[base + 1] : 0;

    u32 sum = ScanExclusive(ldsData, BLOCK_SIZE, lIdx, WG_SIZE);

    if (lIdx == 0)
        sumBuffer[gIdx] = sum;
    if (base < n)
        dst[base] = ldsData[2 * lIdx];
    if (base + 1 < n)
        dst[base + 1] = ldsData[2 * lIdx + 1];
}

__kernel __attribute__((reqd_work_group_size(WG_SIZE, 1, 1)))
void TopLevelScanKernel(__global u32* dst, u32 numBlocks, u32 numScanBlocks)
{
    __local u32 ldsData[MAX_SCAN_BLOCK_COUNT];
    const int lIdx = GET_LOCAL_IDX;

    for (u32 i = lIdx; i < numScanBlocks; i += WG_SIZE)
        ldsData[i] = i < numBlocks ? dst[i] : 0;

    u32 sum = ScanExclusive(ldsData, numScanBlocks, lIdx, WG_SIZE);

    for (u32 i = lIdx; i < numBlocks; i += WG_SIZE)
        dst[i] = ldsData[i];
    if (lIdx == 0)
        dst[numBlocks] = sum;
}

__kernel __attribute__((reqd_work_group_size(WG_SIZE, 1, 1)))
void AddOffsetKernel(__global u32* dst, __global u32* blockSum, u32 n)
{
    const int lIdx = GET_LOCAL_IDX;
    const u32 gIdx = GET_GROUP_IDX;
    const u32 offset = blockSum[gIdx + 1];
    const u32 start = (gIdx + 1) * BLOCK_SIZE;
    const u32 end = min(start + BLOCK_SIZE, n);
    for (u32 i = start + lIdx; i < end; i += WG_SIZE)
        dst[i] += offset;
}
