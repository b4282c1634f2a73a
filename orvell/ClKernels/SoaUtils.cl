// Structure-of-arrays buffers of the path tracer: ray sets, shading-data sets and the per tile
// pixel path data. A buffer starts with eight u32 header words: word 0 holds the header size
// (bits 24-31) and the element count n (bits 0-23), word a + 1 the element size (bits 24-31)
// and the prefix (bits 0-23, sum of the element sizes of the arrays before it) of array a.
// Element e of array a starts at byte header + prefix * n + size * e.
// Needs Math.cl, GpuData.cl and RayTraceWorldGpuKernels_Data.cl first. The host compiles this
// same text as C++ (ClKernels/host/GpuDataKernel.h).

#ifndef OV_SOA_UTILS_CL
#define OV_SOA_UTILS_CL
// Without the texts it needs (listed above) before it, the text compiles to nothing.
#if defined(OV_GPU_DATA_CL) && defined(OV_RAY_TRACE_WORLD_GPU_KERNELS_DATA_CL)

// (word >> 24, word & 0xffffff)
static inline uint2 soaExtract(u32 word)
{
    uint2 r;
    r.x = word >> 24;
    r.y = word & 0xffffffu;
    return r;
}

static inline GLOBAL(char) soaGetPtr(GLOBAL(char) buffer, int array, u32 element)
{
    const GLOBAL(u32) header = (const GLOBAL(u32))buffer;
    const uint2 h = soaExtract(header[0]);          // header size, n
    const uint2 a = soaExtract(header[array + 1]);  // element size, prefix
    return buffer + h.x + a.y * h.y + a.x * element;
}

// Ray set.
#define RAYDATA_RAY(buffer, idx) ((GLOBAL(Ray))soaGetPtr((GLOBAL(char))(buffer), 0, (idx)))
#define RAYDATA_RAYDIFFS(buffer, idx) ((GLOBAL(RayDiffs))soaGetPtr((GLOBAL(char))(buffer), 1, (idx)))

// Shading-data set.
#define SHADINGDATA_THROUGHPUT(buffer, idx) ((GLOBAL(float4))soaGetPtr((GLOBAL(char))(buffer), 0, (idx)))
#define SHADINGDATA_RANDSEEDS(buffer, idx) ((GLOBAL(uint2))soaGetPtr((GLOBAL(char))(buffer), 1, (idx)))
#define SHADINGDATA_LOCALIDX(buffer, idx) ((GLOBAL(u32))soaGetPtr((GLOBAL(char))(buffer), 2, (idx)))
#define SHADINGDATA_GLOBALIDX(buffer, idx) ((GLOBAL(u32))soaGetPtr((GLOBAL(char))(buffer), 3, (idx)))

// Path data: the kernel's argument gPathData.
#define PATHDATA_PATHDEPTH(idx) ((GLOBAL(PathDepth))soaGetPtr((GLOBAL(char))gPathData, 0, (idx)))
#define PATHDATA_SAMPLELOCATION(idx) ((GLOBAL(float2))soaGetPtr((GLOBAL(char))gPathData, 1, (idx)))
#define PATHDATA_UV(idx) ((GLOBAL(float2))soaGetPtr((GLOBAL(char))gPathData, 2, (idx)))
#define PATHDATA_PATHFLAGS(idx) ((GLOBAL(PathFlags))soaGetPtr((GLOBAL(char))gPathData, 3, (idx)))
#define PATHDATA_NPREV(idx) ((GLOBAL(float4))soaGetPtr((GLOBAL(char))gPathData, 4, (idx)))
#define PATHDATA_MATERIALSTACK(idx) ((GLOBAL(MaterialStackData))soaGetPtr((GLOBAL(char))gPathData, 5, (idx)))

#ifndef _CPU
// Compaction into a wave: every work item of the group calls this (it holds barriers); those that
// take an element get its index in the wave, the others -1. The group reserves one block of
// *gCount with a single atomic, so its elements stay together and in order. localCount and
// blockStart are the caller's __local words.
static inline int soaReserveInGroup(bool take, __local int* localCount, __local int* blockStart, GLOBAL(int) gCount)
{
    if (get_local_id(0) == 0)
        *localCount = 0;
    barrier(CLK_LOCAL_MEM_FENCE);
    int slot = -1;
    if (take)
        slot = atomic_inc(localCount);
    barrier(CLK_LOCAL_MEM_FENCE);
    if (get_local_id(0) == 0)
        *blockStart = *localCount > 0 ? atomic_add(gCount, *localCount) : 0;
    barrier(CLK_LOCAL_MEM_FENCE);
    return slot < 0 ? -1 : *blockStart + slot;
}
#endif

#endif
#endif
