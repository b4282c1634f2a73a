// Small copy kernels: tile results and AOVs into frame buffers (buffers or images), float/half
// conversion, the merge of several devices' shares of an image, a clear, and the out-of-core
// texture cache's device mirror (the lines and header words that the host served in a pass).
#line 4 "InteropKernels.cl"

// Work item g copies 16 bytes: part g % parts of line g / parts, from the staged line bytes into
// the slot named by the staged slot index.
__kernel void fillCacheLineKernel(__global const uchar* lineIdx, __global const uchar* lineData, __global uchar* cache,
                                  int nLines, int partsPerLine)
{
    const int g = get_global_id(0);
    if (g >= nLines * partsPerLine)
        return;
    const int line = g / partsPerLine;
    const int part = g % partsPerLine;
    const uint slot = ((__global const uint*)lineIdx)[line];
    const ulong lineSize = (ulong)partsPerLine * 16;
    const uint4 v = vload4(0, (__global const uint*)(lineData + (ulong)line * lineSize + (ulong)part * 16));
    vstore4(v, 0, (__global uint*)(cache + (ulong)slot * lineSize + (ulong)part * 16));
}

// Work item g writes staged header word g into the slot named by staged slot index g.
__kernel void fillHeaderKernel(__global const uchar* lineIdx, __global const uchar* headerData, __global uchar* headers,
                               int nLines)
{
    const int g = get_global_id(0);
    if (g >= nLines)
        return;
    const uint slot = ((__global const uint*)lineIdx)[g];
    ((__global ulong*)headers)[slot] = ((__global const ulong*)headerData)[g];
}

// ---------------------------------------------------------------------------------------------
// Tile and AOV copies. Every sub-rectangle kernel maps work item i to the pixel delta =
// (i % srcSize.x, i / srcSize.x) of the copied rectangle, read at srcOffset + delta of a source of
// srcRes pixels and written at dstOffset + delta of a destination of destRes pixels; pixels that
// fall outside either buffer are skipped. Rows are x-major (pixel (x, y) is element x + y * width).
// Half-precision pixels are four halves read with vload_half and written with vstore_half (round
// to nearest even), so no half arithmetic is needed.

// Element indices of work item i, or false when it copies nothing.
static inline bool subRectIndices(int i, int2 srcOffset, int2 srcSize, int2 srcRes, int2 dstOffset, int2 destRes,
                                  int* srcIndex, int* dstIndex, int2* dst)
{
    if (srcSize.x <= 0 || srcSize.y <= 0 || i >= srcSize.x * srcSize.y)
        return false;
    const int2 delta = (int2)(i % srcSize.x, i / srcSize.x);
    const int2 src = delta + srcOffset;
    *dst = delta + dstOffset;
    if (src.x < 0 || src.x >= srcRes.x || src.y < 0 || src.y >= srcRes.y)
        return false;
    if (dst->x < 0 || dst->x >= destRes.x || dst->y < 0 || dst->y >= destRes.y)
        return false;
    *srcIndex = src.x + src.y * srcRes.x;
    *dstIndex = dst->x + dst->y * destRes.x;
    return true;
}

#define SUB_RECT_ARGS int2 srcOffset, int2 srcSize, int2 srcRes, int2 dstOffset, int2 destRes
#define SUB_RECT_INDICES                                                                                      \
    int srcIndex, dstIndex;                                                                                   \
    int2 dst;                                                                                                 \
    if (!subRectIndices(GET_GLOBAL_IDX, srcOffset, srcSize, srcRes, dstOffset, destRes, &srcIndex, &dstIndex, \
                        &dst))                                                                                \
        return;

__constant sampler_t kPixelSampler = CLK_NORMALIZED_COORDS_FALSE | CLK_ADDRESS_CLAMP | CLK_FILTER_NEAREST;

// First half of accumulating into an image: the image's pixel is added into the source.
__kernel void AddSubRectFromImageKernel(__global float4* gSrc, __read_only image2d_t gDst, SUB_RECT_ARGS)
{
    SUB_RECT_INDICES
    gSrc[srcIndex] += read_imagef(gDst, kPixelSampler, dst);
}

// Second half: the sums are written back into the image (overwrites).
__kernel void CopySubRectToImageKernel(__global const float4* gSrc, __write_only image2d_t gDst, SUB_RECT_ARGS)
{
    SUB_RECT_INDICES
    write_imagef(gDst, dst, gSrc[srcIndex]);
}

__kernel void CopySubRectToF4Kernel(__global const float4* gSrc, __global float4* gDst, SUB_RECT_ARGS)
{
    SUB_RECT_INDICES
    gDst[dstIndex] += gSrc[srcIndex];
}

// Adds into a half4 destination: widened, added in float, narrowed again.
__kernel void CopySubRectToH4Kernel(__global const float4* gSrc, __global half* gDst, SUB_RECT_ARGS)
{
    SUB_RECT_INDICES
    vstore_half4_rte(vload_half4(dstIndex, gDst) + gSrc[srcIndex], dstIndex, gDst);
}

// Overwrites a half4 destination.
__kernel void SetSubRectToH4Kernel(__global const float4* gSrc, __global half* gDst, SUB_RECT_ARGS)
{
    SUB_RECT_INDICES
    vstore_half4_rte(gSrc[srcIndex], dstIndex, gDst);
}

__kernel void CopySubRectH4ToF4Kernel(__global const u16* gSrc, __global float4* gDst, SUB_RECT_ARGS)
{
    SUB_RECT_INDICES
    gDst[dstIndex] += vload_half4(srcIndex, (__global const half*)gSrc);
}

// Adds widened half4 values into a float4 destination and zeroes them in the source: an AOV
// buffer drained into its float sum between two passes of a render call.
__kernel void DrainSubRectH4ToF4Kernel(__global u16* gSrc, __global float4* gDst, SUB_RECT_ARGS)
{
    SUB_RECT_INDICES
    gDst[dstIndex] += vload_half4(srcIndex, (__global const half*)gSrc);
    vstore_half4((float4)(0.f, 0.f, 0.f, 0.f), srcIndex, (__global half*)gSrc);
}

// Overwrites a float4 destination with widened half4 values (a tile's variance written back in
// place of the frame buffer's older values of that tile).
__kernel void SetSubRectH4ToF4Kernel(__global const u16* gSrc, __global float4* gDst, SUB_RECT_ARGS)
{
    SUB_RECT_INDICES
    gDst[dstIndex] = vload_half4(srcIndex, (__global const half*)gSrc);
}

// Overwrites a float4 destination (a tile's variance loaded from its frame buffer, and written
// back in place of the frame buffer's older values of that tile).
__kernel void SetSubRectToF4Kernel(__global const float4* gSrc, __global float4* gDst, SUB_RECT_ARGS)
{
    SUB_RECT_INDICES
    gDst[dstIndex] = gSrc[srcIndex];
}

// The first n pixels of a float4 buffer narrowed into a half4 buffer.
__kernel void F4_H4Kernel(__global const float4* gSrc, __global half* gDst, int n)
{
    const int i = GET_GLOBAL_IDX;
    if (i >= n)
        return;
    vstore_half4_rte(gSrc[i], i, gDst);
}

// ---------------------------------------------------------------------------------------------
// Merging a device's share of an image into the target: work item (gx, gy) adds pixel
// gx + gy * shareWidth + srcOffset of the densely stored share into pixel (siRange.x + gx,
// sjRange.x + gy) of the target of res pixels. diRange, djRange (the rendered region) and
// copyFromHead are carried for the callers; the addressing does not need them.

static inline bool mergeIndices(int2 siRange, int2 sjRange, int2 res, int srcOffset, int* srcIndex, int* dstIndex)
{
    const int gx = get_global_id(0);
    const int gy = get_global_id(1);
    const int shareWidth = siRange.y - siRange.x;
    if (gx >= shareWidth || gy >= sjRange.y - sjRange.x)
        return false;
    *dstIndex = (gx + siRange.x) + (gy + sjRange.x) * res.x;
    *srcIndex = gx + gy * shareWidth + srcOffset;
    return true;
}

__kernel void MergeKernel(__global const float4* gSrc, __global float4* gDst, int2 siRange, int2 sjRange,
                          int2 diRange, int2 djRange, int2 res, int copyFromHead, int srcOffset)
{
    int srcIndex, dstIndex;
    if (!mergeIndices(siRange, sjRange, res, srcOffset, &srcIndex, &dstIndex))
        return;
    const float4 v = gSrc[srcIndex];
    gDst[dstIndex].x += v.x;
    gDst[dstIndex].y += v.y;
    gDst[dstIndex].z += v.z;
    gDst[dstIndex].w += v.w;
}

__kernel void Merge16Kernel(__global const half* gSrc, __global float4* gDst, int2 siRange, int2 sjRange,
                            int2 diRange, int2 djRange, int2 res, int copyFromHead, int srcOffset)
{
    int srcIndex, dstIndex;
    if (!mergeIndices(siRange, sjRange, res, srcOffset, &srcIndex, &dstIndex))
        return;
    const float4 v = vload_half4(srcIndex, gSrc);
    gDst[dstIndex].x += v.x;
    gDst[dstIndex].y += v.y;
    gDst[dstIndex].z += v.z;
    gDst[dstIndex].w += v.w;
}

__kernel void ClearKernel(__global float4* gDst, int n)
{
    const int i = GET_GLOBAL_IDX;
    if (i >= n)
        return;
    gDst[i] = (float4)(0.f, 0.f, 0.f, 0.f);
}
