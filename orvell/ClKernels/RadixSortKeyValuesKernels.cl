#line 2 "RadixSortKeyValuesKernels.cl"
// Radix sort of (key, value) pairs, four bits of the key per pass, for any
// element count: the count and scatter steps of the key-only program with
// bound checks, values travelling with their keys. The digit histogram is
// scanned by the key-only program's kernels. This program is one text of its
// own, so it carries its own copies of the small work-group helpers.

#define USE_2LEVEL_REDUCE 1
#define CHECK_BOUNDARY 1

typedef unsigned int u32;

#define WG_SIZE 64
#define ELEMENTS_PER_WORK_ITEM 4
#define BITS_PER_PASS 4
#define NUM_BUCKET (1 << BITS_PER_PASS)
#define BLOCK_SIZE (ELEMENTS_PER_WORK_ITEM * WG_SIZE)

#define GET_GROUP_IDX get_group_id(0)
#define GET_LOCAL_IDX get_local_id(0)
#define GROUP_LDS_BARRIER barrier(CLK_LOCAL_MEM_FENCE)

typedef struct
{
    int m_n;
    int m_nWGs;
    int m_startBit;
    int m_nBlocksPerWG;
} ConstBuffer;

// Exclusive sum over the work group of one value per work item; every item of
// the group must call it. scratch holds 2 * groupSize entries.
u32 localPrefixSum(u32 value, int lIdx, u32* totalSum, __local u32* scratch, int groupSize)
{
    scratch[lIdx] = 0;
    scratch[groupSize + lIdx] = value;
    GROUP_LDS_BARRIER;
    for (int offset = 1; offset < groupSize; offset <<= 1)
    {
        u32 add = scratch[groupSize + lIdx - offset];
        GROUP_LDS_BARRIER;
        scratch[groupSize + lIdx] += add;
        GROUP_LDS_BARRIER;
    }
    u32 inclusive = scratch[groupSize + lIdx];
    *totalSum = scratch[2 * groupSize - 1];
    GROUP_LDS_BARRIER;
    return inclusive - value;
}

// Exclusive scan of the four bytes of v (byte 0 receives 0).
u32 bit8Scan(u32 v)
{
    return (v << 8) + (v << 16) + (v << 24);
}

// Orders the 256 pairs of a block stably by the key digit at startBit, two bits
// per step. Item l holds positions 4l .. 4l + 3 before and after.
void sort4Bits1KeyValue(u32 sortData[4], u32 sortVal[4], int startBit, int lIdx, __local u32* ldsSortData,
                        __local u32* ldsSortVal, __local u32* scratch)
{
    for (int ibit = 0; ibit < BITS_PER_PASS; ibit += 2)
    {
        u32 packed[4];
        u32 itemSum = 0;
        for (int i = 0; i < 4; i++)
        {
            u32 d = (sortData[i] >> (startBit + ibit)) & 3;
            packed[i] = 1u << (8 * d);
            itemSum += packed[i];
        }
        u32 total;
        u32 rank = localPrefixSum(itemSum, lIdx, &total, scratch, WG_SIZE);
        u32 base = bit8Scan(total) + rank;
        u32 newPos[4];
        for (int i = 0; i < 4; i++)
        {
            u32 d = (sortData[i] >> (startBit + ibit)) & 3;
            newPos[i] = (base >> (8 * d)) & 0xFF;
            base += packed[i];
        }
        for (int i = 0; i < 4; i++)
        {
            ldsSortData[newPos[i]] = sortData[i];
            ldsSortVal[newPos[i]] = sortVal[i];
        }
        GROUP_LDS_BARRIER;
        for (int i = 0; i < 4; i++)
        {
            sortData[i] = ldsSortData[lIdx * 4 + i];
            sortVal[i] = ldsSortVal[lIdx * 4 + i];
        }
        GROUP_LDS_BARRIER;
    }
}

// Number of 256-element blocks that work group wgIdx walks.
int blocksOfGroup(int n, int nBlocksPerWG, int wgIdx)
{
    int left = (n + BLOCK_SIZE - 1) / BLOCK_SIZE - nBlocksPerWG * wgIdx;
    return min(nBlocksPerWG, left);
}

__kernel __attribute__((reqd_work_group_size(WG_SIZE, 1, 1)))
void StreamCountKeyValueKernel(__global const uint2* gSrc, __global u32* histogramOut, int m_n, int m_nWGs,
                               int m_startBit, int m_nBlocksPerWG)
{
    __local u32 localHistogramMat[NUM_BUCKET * WG_SIZE];
    const int lIdx = GET_LOCAL_IDX;
    const int wgIdx = GET_GROUP_IDX;

    for (int i = 0; i < NUM_BUCKET; i++)
        localHistogramMat[i * WG_SIZE + lIdx] = 0;
    GROUP_LDS_BARRIER;

    const int nBlocks = blocksOfGroup(m_n, m_nBlocksPerWG, wgIdx);
    int addr = BLOCK_SIZE * m_nBlocksPerWG * wgIdx + ELEMENTS_PER_WORK_ITEM * lIdx;
    for (int iblock = 0; iblock < nBlocks; iblock++, addr += BLOCK_SIZE)
    {
        for (int i = 0; i < ELEMENTS_PER_WORK_ITEM; i++)
        {
            // Elements past the end count as the last digit: they only shift positions past the output.
            u32 digit = NUM_BUCKET - 1;
            if (addr + i < m_n)
                digit = (gSrc[addr + i].x >> m_startBit) & (NUM_BUCKET - 1);
            localHistogramMat[digit * WG_SIZE + lIdx]++; // each item owns its column
        }
    }
    GROUP_LDS_BARRIER;

    if (lIdx < NUM_BUCKET)
    {
        u32 sum = 0;
        for (int i = 0; i < WG_SIZE; i++)
            sum += localHistogramMat[lIdx * WG_SIZE + (i + lIdx) % WG_SIZE];
        histogramOut[lIdx * m_nWGs + wgIdx] = sum;
    }
}

__kernel __attribute__((reqd_work_group_size(WG_SIZE, 1, 1)))
void SortAndScatterKeyValueKernel(__global const uint2* gSrc, __global const u32* rHistogram, __global uint2* gDst,
                                  ConstBuffer cb)
{
    __local u32 ldsSortData[BLOCK_SIZE + 16];
    __local u32 ldsSortVal[BLOCK_SIZE + 16];
    __local u32 scratch[2 * WG_SIZE];
    __local u32 localHistogramToCarry[NUM_BUCKET];
    __local u32 localSubHistogram[4 * NUM_BUCKET];
    __local u32 localCount[NUM_BUCKET];
    __local u32 localPrefix[NUM_BUCKET];

    const int lIdx = GET_LOCAL_IDX;
    const int wgIdx = GET_GROUP_IDX;

    if (lIdx < NUM_BUCKET)
        localHistogramToCarry[lIdx] = rHistogram[lIdx * cb.m_nWGs + wgIdx];
    GROUP_LDS_BARRIER;

    const int nBlocks = blocksOfGroup(cb.m_n, cb.m_nBlocksPerWG, wgIdx);
    int blockStart = BLOCK_SIZE * cb.m_nBlocksPerWG * wgIdx;
    for (int iblock = 0; iblock < nBlocks; iblock++, blockStart += BLOCK_SIZE)
    {
        // Elements past the end sort to the end of the block and are neither counted nor written.
        const int nValid = min(BLOCK_SIZE, cb.m_n - blockStart);
        u32 sortData[ELEMENTS_PER_WORK_ITEM];
        u32 sortVal[ELEMENTS_PER_WORK_ITEM];
        for (int i = 0; i < ELEMENTS_PER_WORK_ITEM; i++)
        {
            int addr = blockStart + ELEMENTS_PER_WORK_ITEM * lIdx + i;
            uint2 e = (uint2)(0xFFFFFFFFu, 0xFFFFFFFFu);
            if (addr < cb.m_n)
                e = gSrc[addr];
            sortData[i] = e.x;
            sortVal[i] = e.y;
        }

        sort4Bits1KeyValue(sortData, sortVal, cb.m_startBit, lIdx, ldsSortData, ldsSortVal, scratch);

        localSubHistogram[lIdx] = 0; // 64 items clear the 64 counters
        GROUP_LDS_BARRIER;
        for (int i = 0; i < ELEMENTS_PER_WORK_ITEM; i++)
        {
            if (ELEMENTS_PER_WORK_ITEM * lIdx + i < nValid)
            {
                u32 digit = (sortData[i] >> cb.m_startBit) & (NUM_BUCKET - 1);
                atomic_inc(&localSubHistogram[(lIdx / 16) * NUM_BUCKET + digit]);
            }
        }
        GROUP_LDS_BARRIER;
        if (lIdx < NUM_BUCKET)
        {
            localCount[lIdx] = localSubHistogram[lIdx] + localSubHistogram[NUM_BUCKET + lIdx] +
                               localSubHistogram[2 * NUM_BUCKET + lIdx] + localSubHistogram[3 * NUM_BUCKET + lIdx];
        }
        GROUP_LDS_BARRIER;
        if (lIdx < NUM_BUCKET)
        {
            u32 prefix = 0;
            for (int b = 0; b < lIdx; b++)
                prefix += localCount[b];
            localPrefix[lIdx] = prefix;
        }
        GROUP_LDS_BARRIER;
        for (int i = 0; i < ELEMENTS_PER_WORK_ITEM; i++)
        {
            u32 p = ELEMENTS_PER_WORK_ITEM * lIdx + i;
            if ((int)p < nValid)
            {
                u32 digit = (sortData[i] >> cb.m_startBit) & (NUM_BUCKET - 1);
                gDst[localHistogramToCarry[digit] + p - localPrefix[digit]] = (uint2)(sortData[i], sortVal[i]);
            }
        }
        GROUP_LDS_BARRIER;
        if (lIdx < NUM_BUCKET)
            localHistogramToCarry[lIdx] += localCount[lIdx];
        GROUP_LDS_BARRIER;
    }
}
