#line 2 "RadixSort32Kernels.cl"
// Radix sort of 32-bit keys, four bits per pass: per-group digit counts, one
// scan of the digit histogram, then a stable local split of every 256-key block
// and a scatter to the output. Work items share data only through local memory
// and barriers, so no step relies on work items running in lock step.

#define USE_2LEVEL_REDUCE 1

typedef unsigned int u32;

#define WG_SIZE 64
#define ELEMENTS_PER_WORK_ITEM 4
#define BITS_PER_PASS 4
#define NUM_BUCKET (1 << BITS_PER_PASS)
#define BLOCK_SIZE (ELEMENTS_PER_WORK_ITEM * WG_SIZE)

#define GET_GROUP_IDX get_group_id(0)
#define GET_LOCAL_IDX get_local_id(0)
#define GROUP_LDS_BARRIER barrier(CLK_LOCAL_MEM_FENCE)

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

// Exclusive scan of the four components in x, y, z, w order; the total goes to *sum.
uint4 prefixScanVectorEx(uint4 data, u32* sum)
{
    uint4 r;
    r.x = 0;
    r.y = data.x;
    r.z = data.x + data.y;
    r.w = data.x + data.y + data.z;
    *sum = r.w + data.w;
    return r;
}

// Exclusive sum over a group of 128 items of four values each, in item order and
// within an item in component order.
uint4 localPrefixSum128V(uint4 data, int lIdx, u32* totalSum, __local u32* scratch)
{
    u32 itemTotal;
    uint4 r = prefixScanVectorEx(data, &itemTotal);
    u32 rank = localPrefixSum(itemTotal, lIdx, totalSum, scratch, 128);
    return r + (uint4)(rank, rank, rank, rank);
}

// Exclusive scan of the four bytes of v (byte 0 receives 0).
u32 bit8Scan(u32 v)
{
    return (v << 8) + (v << 16) + (v << 24);
}

// Orders the 256 keys of a block stably by their digit at startBit, two bits
// per step. Item l holds the keys at positions 4l .. 4l + 3 before and after.
void sort4Bits1(u32 sortData[4], int startBit, int lIdx, __local u32* ldsSortData, __local u32* scratch)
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
            ldsSortData[newPos[i]] = sortData[i];
        GROUP_LDS_BARRIER;
        for (int i = 0; i < 4; i++)
            sortData[i] = ldsSortData[lIdx * 4 + i];
        GROUP_LDS_BARRIER;
    }
}

// Number of 256-key blocks that work group wgIdx walks.
int blocksOfGroup(int n, int nBlocksPerWG, int wgIdx)
{
    int left = (n + BLOCK_SIZE - 1) / BLOCK_SIZE - nBlocksPerWG * wgIdx;
    return min(nBlocksPerWG, left);
}

__kernel __attribute__((reqd_work_group_size(WG_SIZE, 1, 1)))
void StreamCountKernel(__global const u32* gSrc, __global u32* histogramOut, int m_n, int m_nWGs, int m_startBit,
                       int m_nBlocksPerWG)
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
            u32 digit = (gSrc[addr + i] >> m_startBit) & (NUM_BUCKET - 1);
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

// Exclusive prefix sums, in place, of the 16 * m_nWGs bucket-major histogram
// entries; nPerWI entries per work item, one group of 128.
void prefixScanHistogram(__global u32* wHistogram, int m_nWGs, const int nPerWI, u32* data, __local u32* scratch)
{
    const int lIdx = GET_LOCAL_IDX;
    const int nEntries = NUM_BUCKET * m_nWGs;
    const int laneSize = nPerWI / 4;
    for (int i = 0; i < nPerWI; i++)
    {
        int idx = nPerWI * lIdx + i;
        data[i] = idx < nEntries ? wHistogram[idx] : 0;
    }
    uint4 laneSum = (uint4)(0, 0, 0, 0);
    for (int i = 0; i < laneSize; i++)
    {
        laneSum.x += data[i];
        laneSum.y += data[laneSize + i];
        laneSum.z += data[2 * laneSize + i];
        laneSum.w += data[3 * laneSize + i];
    }
    u32 total;
    uint4 laneOffset = localPrefixSum128V(laneSum, lIdx, &total, scratch);
    u32 offsets[4] = {laneOffset.x, laneOffset.y, laneOffset.z, laneOffset.w};
    for (int lane = 0; lane < 4; lane++)
    {
        u32 running = offsets[lane];
        for (int i = 0; i < laneSize; i++)
        {
            u32 v = data[lane * laneSize + i];
            data[lane * laneSize + i] = running;
            running += v;
        }
    }
    for (int i = 0; i < nPerWI; i++)
    {
        int idx = nPerWI * lIdx + i;
        if (idx < nEntries)
            wHistogram[idx] = data[i];
    }
}

__kernel __attribute__((reqd_work_group_size(128, 1, 1)))
void PrefixScan16PerWiKernel(__global u32* wHistogram, int m_nWGs)
{
    __local u32 scratch[2 * 128];
    u32 data[16];
    prefixScanHistogram(wHistogram, m_nWGs, 16, data, scratch);
}

__kernel __attribute__((reqd_work_group_size(128, 1, 1)))
void PrefixScan32PerWiKernel(__global u32* wHistogram, int m_nWGs)
{
    __local u32 scratch[2 * 128];
    u32 data[32];
    prefixScanHistogram(wHistogram, m_nWGs, 32, data, scratch);
}

__kernel __attribute__((reqd_work_group_size(WG_SIZE, 1, 1)))
void SortAndScatterKernel(__global const u32* gSrc, __global const u32* rHistogram, __global u32* gDst, int m_n,
                          int m_nWGs, int m_startBit, int m_nBlocksPerWG)
{
    __local u32 ldsSortData[BLOCK_SIZE + 16];
    __local u32 scratch[2 * WG_SIZE];
    __local u32 localHistogramToCarry[NUM_BUCKET];
    __local u32 localSubHistogram[4 * NUM_BUCKET];
    __local u32 localCount[NUM_BUCKET];
    __local u32 localPrefix[NUM_BUCKET];

    const int lIdx = GET_LOCAL_IDX;
    const int wgIdx = GET_GROUP_IDX;

    if (lIdx < NUM_BUCKET)
        localHistogramToCarry[lIdx] = rHistogram[lIdx * m_nWGs + wgIdx];
    GROUP_LDS_BARRIER;

    const int nBlocks = blocksOfGroup(m_n, m_nBlocksPerWG, wgIdx);
    int blockStart = BLOCK_SIZE * m_nBlocksPerWG * wgIdx;
    for (int iblock = 0; iblock < nBlocks; iblock++, blockStart += BLOCK_SIZE)
    {
        u32 sortData[ELEMENTS_PER_WORK_ITEM];
        for (int i = 0; i < ELEMENTS_PER_WORK_ITEM; i++)
            sortData[i] = gSrc[blockStart + ELEMENTS_PER_WORK_ITEM * lIdx + i];

        sort4Bits1(sortData, m_startBit, lIdx, ldsSortData, scratch);

        localSubHistogram[lIdx] = 0; // 64 items clear the 64 counters
        GROUP_LDS_BARRIER;
        for (int i = 0; i < ELEMENTS_PER_WORK_ITEM; i++)
        {
            u32 digit = (sortData[i] >> m_startBit) & (NUM_BUCKET - 1);
            atomic_inc(&localSubHistogram[(lIdx / 16) * NUM_BUCKET + digit]);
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
            u32 digit = (sortData[i] >> m_startBit) & (NUM_BUCKET - 1);
            u32 p = ELEMENTS_PER_WORK_ITEM * lIdx + i;
            gDst[localHistogramToCarry[digit] + p - localPrefix[digit]] = sortData[i];
        }
        GROUP_LDS_BARRIER;
        if (lIdx < NUM_BUCKET)
            localHistogramToCarry[lIdx] += localCount[lIdx];
        GROUP_LDS_BARRIER;
    }
}
