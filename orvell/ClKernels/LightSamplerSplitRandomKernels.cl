#line 2 "LightSamplerSplitRandomKernels.cl"
// Light selection of the split uniform light sampler: one shadow ray per non-empty light group
// (environment, directional, other), a uniform choice inside the group. gLightIdx holds the
// three groups' light indices back to back; a launch picks in one group (nLights members from
// cLightIdxOffset on).
#include "LightSelection.cl"
#line 8 "LightSamplerSplitRandomKernels.cl"

__kernel void SampleLightKernel(GLOBAL(char) gRays, GLOBAL(const Hit) gHits, GLOBAL(char) gShadingData,
                                GLOBAL(char) gPathData, GLOBAL(const int) gNRays, GLOBAL(const HitNormal) gHitNormals,
                                GLOBAL(const int) gLightIdx, GLOBAL(const int2) gLightHeader,
                                GLOBAL(const char) gLightData, GLOBAL(uint2) gRandSeeds,
                                GLOBAL(float2) gLightSelectInfoOut, uint4 cb_randParam, int nLights,
                                int cLightIdxOffset)
{
    int gIdx;
    float u;
    bool shadowCatcher;
    if (!LightSelect_drawForPath(gNRays, gRays, gHits, gShadingData, gPathData, cb_randParam, &gIdx, &u, &shadowCatcher))
        return;
    const int k = LightSelect_uniform(u, nLights) + cLightIdxOffset;
    gLightSelectInfoOut[gIdx] = make_float2((float)gLightIdx[k], 1.f / (float)nLights);
}

// y times the probability within the group of the hit light (cbCoeff: x environment, y
// directional, z other).
__kernel void CalcLightSelectionPdfKernel(GLOBAL(const int) gNRays, GLOBAL(const int2) gLightHeader,
                                          GLOBAL(float2) gLightSelectInfoOut, float4 cbCoeff)
{
    int gIdx;
    float2 s;
    if (!LightSelect_hitLight(gNRays, gLightSelectInfoOut, &gIdx, &s))
        return;
    const int group = LightSelect_groupOfType(gLightHeader[(int)s.x].x);
    s.y *= group == 0 ? cbCoeff.x : (group == 1 ? cbCoeff.y : cbCoeff.z);
    gLightSelectInfoOut[gIdx] = s;
}
