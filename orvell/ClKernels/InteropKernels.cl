// Small copy kernels of the out-of-core texture cache's device mirror: they place the lines and
// header words that the host served in a pass into the device copy of the cache.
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
