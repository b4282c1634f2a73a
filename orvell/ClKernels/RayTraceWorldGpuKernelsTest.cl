#line 2 "RayTraceWorldGpuKernelsTest.cl"
// Accumulation of the explicit connection: DirectIlluminationAccumKernel adds each path's light
// sample, as the shadow walk and the BRDF evaluation left it in the shadow throughput (value in
// xyz, pdf in w), times the path throughput to the render buffer and the illumination AOVs.

// Constants of the accumulation (32 bytes).
typedef struct
{
    uint4 cb_randParam;
    float cb_pdfThreshold;  // not read: BrdfEvalKernel drops the samples of too low a light density
    float cbRadianceMax;    // clamp of each channel after the first non-transparent vertex
    u32 cOnlyIndirect;      // 1: nothing is added at path depth 0
    u32 m_padd;
} Options;

__kernel void DirectIlluminationAccumKernel(SCENE_ARGS, TEXTURE_ARGS, GLOBAL(uint2) gRandSeeds,
                                            GLOBAL(const char) gShadingData, GLOBAL(const int) gNRays,
                                            GLOBAL(const char) gShadowShadingData, GLOBAL(const char) gPathData,
                                            GLOBAL(const int2) gLightHeader, GLOBAL(const char) gLightData,
                                            GLOBAL(const float2) gLightSelectionInfo, GLOBAL(float4) gOutBuff,
                                            AOV_ILLUMINATION_ARG_TYPE_LIST const Options cOptions)
{
    const int gIdx = get_global_id(0);
    // The arrays of the sets, taken from their headers at the start. A device on the host's cores
    // runs a group's items one after another: behind the barrier these are kept once for the
    // group, and no item decodes a header again behind the stores of the items before it.
    const SoaArray localIdxIn = soaArray((GLOBAL(char))gShadingData, SHADINGDATA_LOCALIDX_ARRAY);
    const SoaArray globalIdxIn = soaArray((GLOBAL(char))gShadingData, SHADINGDATA_GLOBALIDX_ARRAY);
    const SoaArray throughputIn = soaArray((GLOBAL(char))gShadingData, SHADINGDATA_THROUGHPUT_ARRAY);
    const SoaArray lightIn = soaArray((GLOBAL(char))gShadowShadingData, SHADINGDATA_THROUGHPUT_ARRAY);
    const SoaArray flagsIn = soaArray((GLOBAL(char))gPathData, PATHDATA_PATHFLAGS_ARRAY);
    const SoaArray depthIn = soaArray((GLOBAL(char))gPathData, PATHDATA_PATHDEPTH_ARRAY);
    SOA_KEEP_ARRAYS_FOR_GROUP();
    if (gIdx >= gNRays[0])
        return;
    (void)gRandSeeds;
#if defined(__x86_64__) && !defined(_CPU)
    // A device on the host's cores runs a group's items one after another: the pixel of the item
    // some places ahead is fetched while this one waits on its own.
    if (gIdx + 16 < gNRays[0])
    {
        const u32 ahead = *(GLOBAL(const u32))soaArrayAt(globalIdxIn, (u32)(gIdx + 16));
        if (ahead != 0xffffffffu)
            __builtin_prefetch((const void*)(size_t)(gOutBuff + ahead), 1);
    }
#endif
    const u32 localIdx = *(GLOBAL(const u32))soaArrayAt(localIdxIn, (u32)gIdx);
    if (localIdx == 0xffffffffu)
        return;
    const float4 lefnDotV = *(GLOBAL(const float4))soaArrayAt(lightIn, (u32)gIdx);
    const float pdf = lefnDotV.w;
    if (pdf == 0.f)
        return;
    const float4 throughput = *(GLOBAL(const float4))soaArrayAt(throughputIn, (u32)gIdx);
    float4 c = lefnDotV / pdf;
    c = throughput * c;
    c.w = 1.f;
    // The path's records are read only where they decide something: its depth only for a render
    // of indirect light alone, its non-transparent depth only for a sample above the clamp on some
    // channel (one within it on every channel is the same clamped or not) and for the AOVs.
    GLOBAL(const PathFlags) flags = (GLOBAL(const PathFlags))soaArrayAt(flagsIn, localIdx);
    if (cOptions.cOnlyIndirect == 1u && PathFlagsGetPathDepthG(flags) == 0)
        return;
    GLOBAL(const PathDepth) pathDepth = (GLOBAL(const PathDepth))soaArrayAt(depthIn, localIdx);
    const float radianceMax = cOptions.cbRadianceMax;
    if (!(c.x <= radianceMax && c.y <= radianceMax && c.z <= radianceMax) &&
        PathDepthGetNonTransparentPathDepth(pathDepth) != 0)
    {
        c.x = min(c.x, radianceMax);
        c.y = min(c.y, radianceMax);
        c.z = min(c.z, radianceMax);
    }
    const int pixel = (int)*(GLOBAL(const u32))soaArrayAt(globalIdxIn, (u32)gIdx);
    // Each path of the wave has a pixel of its own, as the illumination AOVs' plain additions
    // below rely on too.
    accXYZOwned(gOutBuff, pixel, c);
    const float2 selection = gLightSelectionInfo[gIdx];
    int group = -1;
    if (selection.y != 0.f)
    {
        const int lightIdx = (int)selection.x;
        group = getLightGroupIdx(Light_getType(lightIdx, gLightHeader), Light_getPtr(lightIdx, gLightHeader, gLightData));
    }
    aovAccumulateColor(AOV_ILLUMINATION_ARG_LIST c, pixel, flags->m_firstHitBrdf,
                       PathDepthGetNonTransparentPathDepth(pathDepth), group);
}
