#line 2 "RayTraceWorldGpuKernels_LightSampling.cl"
// Light selection of the uniform and the by-power light samplers: per path with a hit, the light
// its shadow ray goes to (gLightSelectInfoOut x: the light index as a float) and the probability
// of that choice (y); for a path that hit a light, the probability with which the sampler would
// have chosen it. gLightIdx lists the indices of the lights that may be sampled, ascending; gCdf is
// the cumulative power table over that list (nLights + 1 entries).
#include "LightSelection.cl"
#line 9 "RayTraceWorldGpuKernels_LightSampling.cl"

// Writes the pick of path gIdx: light gLightIdx[k] with probability pdf; no light (-1, 0) when
// the list is empty.
static inline void lsWritePick(GLOBAL(float2) out, int gIdx, GLOBAL(const int) gLightIdx, int k, float pdf, int nLights)
{
    out[gIdx] = nLights > 0 ? make_float2((float)gLightIdx[k], pdf) : make_float2(-1.f, 0.f);
}

__kernel void SampleLightKernel(GLOBAL(char) gRays, GLOBAL(const Hit) gHits, GLOBAL(char) gShadingData,
                                GLOBAL(char) gPathData, GLOBAL(const int) gNRays, GLOBAL(const HitNormal) gHitNormals,
                                GLOBAL(const int) gLightIdx, GLOBAL(const int2) gLightHeader,
                                GLOBAL(const char) gLightData, GLOBAL(uint2) gRandSeeds,
                                GLOBAL(float2) gLightSelectInfoOut, uint4 cb_randParam, int nLights)
{
    int gIdx;
    float u;
    bool shadowCatcher;
    if (!LightSelect_drawForPath(gNRays, gRays, gHits, gShadingData, gPathData, cb_randParam, &gIdx, &u, &shadowCatcher))
        return;
    const int k = nLights > 0 ? LightSelect_uniform(u, nLights) : 0;
    lsWritePick(gLightSelectInfoOut, gIdx, gLightIdx, k, 1.f / (float)nLights, nLights);
}

__kernel void CalcLightSelectionPdfKernel(GLOBAL(const int) gNRays, GLOBAL(float2) gLightSelectInfoOut, float cbCoeff)
{
    int gIdx;
    float2 s;
    if (!LightSelect_hitLight(gNRays, gLightSelectInfoOut, &gIdx, &s))
        return;
    s.y *= cbCoeff;
    gLightSelectInfoOut[gIdx] = s;
}

__kernel void SampleLightPowerKernel(GLOBAL(char) gRays, GLOBAL(const Hit) gHits, GLOBAL(char) gShadingData,
                                     GLOBAL(char) gPathData, GLOBAL(const int) gNRays,
                                     GLOBAL(const HitNormal) gHitNormals, GLOBAL(const int) gLightIdx,
                                     GLOBAL(const int2) gLightHeader, GLOBAL(const char) gLightData,
                                     GLOBAL(uint2) gRandSeeds, GLOBAL(const float) gCdf,
                                     GLOBAL(float2) gLightSelectInfoOut, uint4 cb_randParam, int nLights)
{
    int gIdx;
    float u;
    bool shadowCatcher;
    if (!LightSelect_drawForPath(gNRays, gRays, gHits, gShadingData, gPathData, cb_randParam, &gIdx, &u, &shadowCatcher))
        return;
    if (nLights <= 0)
    {
        lsWritePick(gLightSelectInfoOut, gIdx, gLightIdx, 0, 0.f, 0);
        return;
    }
    // A shadow-catcher path chooses uniformly.
    if (shadowCatcher)
    {
        lsWritePick(gLightSelectInfoOut, gIdx, gLightIdx, LightSelect_uniform(u, nLights), 1.f / (float)nLights, nLights);
        return;
    }
    const int k = LightSelect_byCdf(gCdf, nLights, u);
    lsWritePick(gLightSelectInfoOut, gIdx, gLightIdx, k, gCdf[k + 1] - gCdf[k], nLights);
}

// The probability replaces y; a light outside the list (an environment override) has none.
__kernel void CalcLightSelectionPdfPowerKernel(GLOBAL(const int) gNRays, GLOBAL(float2) gLightSelectInfoOut,
                                               GLOBAL(const int) gLightIdx, GLOBAL(const float) gCdf, int cNLights)
{
    int gIdx;
    float2 s;
    if (!LightSelect_hitLight(gNRays, gLightSelectInfoOut, &gIdx, &s))
        return;
    const int k = LightSelect_findIndex(gLightIdx, cNLights, (int)s.x);
    s.y = k >= 0 ? gCdf[k + 1] - gCdf[k] : 0.f;
    gLightSelectInfoOut[gIdx] = s;
}
