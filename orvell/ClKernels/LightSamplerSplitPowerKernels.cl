#line 2 "LightSamplerSplitPowerKernels.cl"
// Light selection of the split by-power light sampler: one shadow ray per non-empty light group
// (environment, directional, other), a choice in proportion to power inside the group. gLightIdx
// holds the groups' light indices back to back, gCdf their cumulative power tables (members + 1
// entries each); a launch picks in one group (nLights members from cLightIdxOffset on, its table
// from cCdfOffset on).
#include "LightSelection.cl"
#line 9 "LightSamplerSplitPowerKernels.cl"

__kernel void SampleLightKernel(GLOBAL(char) gRays, GLOBAL(const Hit) gHits, GLOBAL(char) gShadingData,
                                GLOBAL(char) gPathData, GLOBAL(const int) gNRays, GLOBAL(const HitNormal) gHitNormals,
                                GLOBAL(const int) gLightIdx, GLOBAL(const float) gCdf, GLOBAL(const int2) gLightHeader,
                                GLOBAL(const char) gLightData, GLOBAL(uint2) gRandSeeds,
                                GLOBAL(float2) gLightSelectInfoOut, uint4 cb_randParam, int nLights,
                                int cLightIdxOffset, int cCdfOffset)
{
    (void)gHitNormals;
    (void)gLightHeader;
    (void)gLightData;
    (void)gRandSeeds;
    LightSelect_splitPowerForPath(gNRays, gRays, gHits, gShadingData, gPathData, cb_randParam, gLightIdx, gCdf, nLights,
                                  cLightIdxOffset, cCdfOffset, gLightSelectInfoOut);
}

// The probability of the hit light within its group replaces y; a light in no group (an
// environment override) has none.
__kernel void CalcLightSelectionPdfKernel(GLOBAL(const int) gNRays, GLOBAL(const int2) gLightHeader,
                                          GLOBAL(float2) gLightSelectInfoOut, GLOBAL(const int) gLightIdx,
                                          GLOBAL(const float) gCdf, int4 cLightOffsets, int4 cCdfOffsets,
                                          int4 cNLights)
{
    int gIdx;
    float2 s;
    if (!LightSelect_hitLight(gNRays, gLightSelectInfoOut, &gIdx, &s))
        return;
    s.y = LightSelect_splitPowerPdf((int)s.x, gLightHeader, gLightIdx, gCdf, cLightOffsets, cCdfOffsets, cNLights);
    gLightSelectInfoOut[gIdx] = s;
}
