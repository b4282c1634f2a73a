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

// Array `array` of a buffer: its start and element size, read from the header once. A kernel that
// stores into its buffers takes these before its first store and then addresses every element
// from them (soaArrayAt), instead of reading the header again behind each store that might have
// changed it.
typedef struct
{
    GLOBAL(char) m_start;
    u32 m_size;
} SoaArray;

static inline SoaArray soaArray(GLOBAL(char) buffer, int array)
{
    const GLOBAL(u32) header = (const GLOBAL(u32))buffer;
    const uint2 h = soaExtract(header[0]);          // header size, n
    const uint2 a = soaExtract(header[array + 1]);  // element size, prefix
    SoaArray r;
    r.m_start = buffer + h.x + a.y * h.y;
    r.m_size = a.x;
    return r;
}

static inline GLOBAL(char) soaArrayAt(SoaArray a, u32 element) { return a.m_start + a.m_size * element; }

// Follows a kernel's soaArray calls: a device that runs a group's items one after another on the
// host's cores keeps a value taken before a barrier, the same for every item, once for the group
// (without one, each item takes its arrays anew). Other devices and the host build need none.
#if defined(__x86_64__) && !defined(_CPU)
#define SOA_KEEP_ARRAYS_FOR_GROUP() barrier(CLK_LOCAL_MEM_FENCE)
#else
#define SOA_KEEP_ARRAYS_FOR_GROUP()
#endif

// Element `element` of array `array`, the header read for it.
static inline GLOBAL(char) soaGetPtr(GLOBAL(char) buffer, int array, u32 element)
{
    return soaArrayAt(soaArray(buffer, array), element);
}

// The arrays of the sets, by number (soaArray's argument).
#define RAYDATA_RAY_ARRAY 0
#define RAYDATA_RAYDIFFS_ARRAY 1
#define SHADINGDATA_THROUGHPUT_ARRAY 0
#define SHADINGDATA_RANDSEEDS_ARRAY 1
#define SHADINGDATA_LOCALIDX_ARRAY 2
#define SHADINGDATA_GLOBALIDX_ARRAY 3
#define PATHDATA_PATHDEPTH_ARRAY 0
#define PATHDATA_SAMPLELOCATION_ARRAY 1
#define PATHDATA_UV_ARRAY 2
#define PATHDATA_PATHFLAGS_ARRAY 3
#define PATHDATA_NPREV_ARRAY 4
#define PATHDATA_MATERIALSTACK_ARRAY 5
#define PATHDATA_XPREV_ARRAY 6

// Ray set.
#define RAYDATA_RAY(buffer, idx) ((GLOBAL(Ray))soaGetPtr((GLOBAL(char))(buffer), RAYDATA_RAY_ARRAY, (idx)))
#define RAYDATA_RAYDIFFS(buffer, idx) \
    ((GLOBAL(RayDiffs))soaGetPtr((GLOBAL(char))(buffer), RAYDATA_RAYDIFFS_ARRAY, (idx)))

// Shading-data set.
#define SHADINGDATA_THROUGHPUT(buffer, idx) \
    ((GLOBAL(float4))soaGetPtr((GLOBAL(char))(buffer), SHADINGDATA_THROUGHPUT_ARRAY, (idx)))
#define SHADINGDATA_RANDSEEDS(buffer, idx) \
    ((GLOBAL(uint2))soaGetPtr((GLOBAL(char))(buffer), SHADINGDATA_RANDSEEDS_ARRAY, (idx)))
#define SHADINGDATA_LOCALIDX(buffer, idx) \
    ((GLOBAL(u32))soaGetPtr((GLOBAL(char))(buffer), SHADINGDATA_LOCALIDX_ARRAY, (idx)))
#define SHADINGDATA_GLOBALIDX(buffer, idx) \
    ((GLOBAL(u32))soaGetPtr((GLOBAL(char))(buffer), SHADINGDATA_GLOBALIDX_ARRAY, (idx)))

// Path data: the kernel's argument gPathData.
#define PATHDATA_PATHDEPTH(idx) ((GLOBAL(PathDepth))soaGetPtr((GLOBAL(char))gPathData, PATHDATA_PATHDEPTH_ARRAY, (idx)))
#define PATHDATA_SAMPLELOCATION(idx) \
    ((GLOBAL(float2))soaGetPtr((GLOBAL(char))gPathData, PATHDATA_SAMPLELOCATION_ARRAY, (idx)))
#define PATHDATA_UV(idx) ((GLOBAL(float2))soaGetPtr((GLOBAL(char))gPathData, PATHDATA_UV_ARRAY, (idx)))
#define PATHDATA_PATHFLAGS(idx) ((GLOBAL(PathFlags))soaGetPtr((GLOBAL(char))gPathData, PATHDATA_PATHFLAGS_ARRAY, (idx)))
#define PATHDATA_NPREV(idx) ((GLOBAL(float4))soaGetPtr((GLOBAL(char))gPathData, PATHDATA_NPREV_ARRAY, (idx)))
#define PATHDATA_MATERIALSTACK(idx) \
    ((GLOBAL(MaterialStackData))soaGetPtr((GLOBAL(char))gPathData, PATHDATA_MATERIALSTACK_ARRAY, (idx)))
#define PATHDATA_XPREV(idx) ((GLOBAL(float4))soaGetPtr((GLOBAL(char))gPathData, PATHDATA_XPREV_ARRAY, (idx)))

#ifndef _CPU
// A wave's live elements take its first n slots: false for a work group of a linear launch over
// the wave whose items all lie at or past n. Such a group has nothing to do: its items skip the
// work ahead of the slots together, or leave the kernel together at the cost of one test instead
// of running every item through each stretch between barriers. A kernel leaves on it only after
// its first barrier: PoCL's work-group compiler broke kernels that returned before it (the box's
// image came out not a number).
static inline bool soaGroupLive(int n)
{
    return (int)(get_group_id(0) * get_local_size(0) + get_global_offset(0)) < n;
}

// Largest work group whose reservation goes by the scan below (the engine's linear launches use
// at most 2048 items); a larger group reserves with a local atomic counter.
#define SOA_RESERVE_SCAN_MAX 2048

// Local words of a group's reservation: each item's wish, a bit mask of the wishes per run of
// 32 items, the block start of each run in the wave, and the counter of larger groups.
typedef struct
{
    uchar m_take[SOA_RESERVE_SCAN_MAX];
    u32 m_mask[SOA_RESERVE_SCAN_MAX / 32];
    int m_start[SOA_RESERVE_SCAN_MAX / 32];
    int m_count;
} SoaReserveScratch;

// Compaction into a wave: every work item of the group calls this (it holds barriers); those that
// take an element get its index in the wave, the others -1. The group reserves one block of
// *gCount with a single atomic, so its elements stay together and in the order of their local
// ids. The slots come from a scan (a mask per run of 32 items, the runs' counts summed by one
// item) rather than a local atomic per item: a compiler that runs a group's items in a loop
// makes every local atomic a locked instruction. s: the caller's __local scratch.
static inline int soaReserveInGroup(bool take, __local SoaReserveScratch* s, GLOBAL(int) gCount)
{
    const u32 lid = (u32)get_local_id(0);
    const u32 size = (u32)get_local_size(0);
    if (size > SOA_RESERVE_SCAN_MAX)
    {
        if (lid == 0u)
            s->m_count = 0;
        barrier(CLK_LOCAL_MEM_FENCE);
        int slot = -1;
        if (take)
            slot = atomic_inc(&s->m_count);
        barrier(CLK_LOCAL_MEM_FENCE);
        if (lid == 0u)
            s->m_start[0] = s->m_count > 0 ? atomic_add(gCount, s->m_count) : 0;
        barrier(CLK_LOCAL_MEM_FENCE);
        return slot < 0 ? -1 : s->m_start[0] + slot;
    }
    const u32 run = lid / 32u;
    const u32 lane = lid % 32u;
    s->m_take[lid] = take ? (uchar)1 : (uchar)0;
    barrier(CLK_LOCAL_MEM_FENCE);
    if (lane == 0u)
    {
        const u32 n = min(32u, size - lid);
        u32 mask = 0u;
        for (u32 k = 0u; k < n; ++k)
            mask |= (u32)s->m_take[lid + k] << k;
        s->m_mask[run] = mask;
    }
    barrier(CLK_LOCAL_MEM_FENCE);
    if (lid == 0u)
    {
        const u32 runs = (size + 31u) / 32u;
        int total = 0;
        for (u32 r = 0u; r < runs; ++r)
        {
            s->m_start[r] = total;
            total += (int)popcount(s->m_mask[r]);
        }
        const int base = total > 0 ? atomic_add(gCount, total) : 0;
        for (u32 r = 0u; r < runs; ++r)
            s->m_start[r] += base;
    }
    barrier(CLK_LOCAL_MEM_FENCE);
    if (!take)
        return -1;
    return s->m_start[run] + (int)popcount(s->m_mask[run] & ((1u << lane) - 1u));
}
#endif

#endif
#endif
