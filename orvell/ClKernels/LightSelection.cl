#line 2 "LightSelection.cl"
// Choice of the light a shadow ray goes to, shared by the light-sampler kernels (included by
// their texts) and the light samplers on the host (ClKernels/host/LightSelectionKernel.h):
// searches in cumulative tables and in ascending index lists, the uniform and the by-power pick,
// the light group of a light kind. Group 0 holds the environment, group 1 the directional lights,
// group 2 every other kind.
// With Math.cl, Random.cl, GpuData.cl, RayTraceWorldGpuKernels_Data.cl and SoaUtils.cl before it,
// the device build also gets the common first steps of the sampling kernels.

#ifndef OV_LIGHT_SELECTION_CL
#define OV_LIGHT_SELECTION_CL

// Binary search of value in the n non-decreasing floats of cdf: the index of an entry equal to
// value when the search meets one, else the last index whose entry lies below value (-1 when
// value lies below cdf[0], n - 1 when it lies above every entry).
static inline int binarySearch(GLOBAL(const float) cdf, int n, float value)
{
    int lo = 0;
    int hi = n - 1;
    while (hi >= lo)
    {
        const int mid = (lo + hi) / 2;
        if (cdf[mid] < value)
            lo = mid + 1;
        else if (cdf[mid] > value)
            hi = mid - 1;
        else
            return mid;
    }
    return hi;
}

// The same search over n ascending ints.
static inline int binarySearchI(GLOBAL(const int) list, int n, int value)
{
    int lo = 0;
    int hi = n - 1;
    while (hi >= lo)
    {
        const int mid = (lo + hi) / 2;
        if (list[mid] < value)
            lo = mid + 1;
        else if (list[mid] > value)
            hi = mid - 1;
        else
            return mid;
    }
    return hi;
}

// Position of value in the n ascending ints of list, -1 when it is not there.
static inline int LightSelect_findIndex(GLOBAL(const int) list, int n, int value)
{
    const int k = binarySearchI(list, n, value);
    return (k >= 0 && k < n && list[k] == value) ? k : -1;
}

// Uniform pick among n > 0 entries by u in [0, 1): u n rounds up to n for u just below 1.
static inline int LightSelect_uniform(float u, int n)
{
    const int k = (int)(u * (float)n);
    return k < n - 1 ? k : n - 1;
}

// Pick by u among the n > 0 entries of a cumulative table of n + 1 entries (cdf[n] = 1); the one
// entry of a table of one whatever u (the search is not run).
static inline int LightSelect_byCdf(GLOBAL(const float) cdf, int n, float u)
{
    if (n == 1)
        return 0;
    const int k = binarySearch(cdf, n, u);
    return k < 0 ? 0 : (k > n - 1 ? n - 1 : k);
}

// Light group of a light kind (LightType numbers): 0 environment (image-based or sky), 1
// directional, 2 any other.
static inline int LightSelect_groupOfType(int type)
{
    if (type == 5 || type == 7)
        return 0;
    return type == 2 ? 1 : 2;
}

// The entry of v for a light group (x, y or z).
static inline int LightSelect_ofGroup(int4 v, int group) { return group == 0 ? v.x : (group == 1 ? v.y : v.z); }

// Probability with which the split by-power choice picks light idx within its group (0 for a
// light of no group): the groups' light indices back to back in lightIdx, their cumulative power
// tables in cdf, each group's start in both and its member count in offsets, cdfOffsets, counts.
static inline float LightSelect_splitPowerPdf(int idx, GLOBAL(const int2) lightHeader, GLOBAL(const int) lightIdx,
                                              GLOBAL(const float) cdf, int4 offsets, int4 cdfOffsets, int4 counts)
{
    const int group = LightSelect_groupOfType(lightHeader[idx].x);
    GLOBAL(const float) table = cdf + LightSelect_ofGroup(cdfOffsets, group);
    const int k = LightSelect_findIndex(lightIdx + LightSelect_ofGroup(offsets, group), LightSelect_ofGroup(counts, group), idx);
    return k >= 0 ? table[k + 1] - table[k] : 0.f;
}

#ifndef _CPU
// First steps of every probability kernel: the work item's slot (gIdx out) and its selection
// info s; false for a slot at or past the live-ray count or one whose path found no light (x -1).
static inline bool LightSelect_hitLight(GLOBAL(const int) gNRays, GLOBAL(const float2) info, int* gIdxOut, float2* s)
{
    const int gIdx = get_global_id(0);
    *gIdxOut = gIdx;
    if (gIdx >= gNRays[0])
        return false;
    *s = info[gIdx];
    return s->x != -1.f;
}
#endif

#if !defined(_CPU) && defined(OV_SOA_UTILS_CL) && defined(OV_RANDOM_CL)
// First steps of every sampling kernel for the work item's path slot (gIdx out): false for a slot
// at or past the live-ray count, a dead ray or a ray without a hit (the slot's selection is left as
// it is); otherwise one uniform draw from the slot's random state (stored back advanced) and
// whether the path is a shadow-catcher path.
static inline bool LightSelect_drawForPath(GLOBAL(const int) gNRays, GLOBAL(char) gRays, GLOBAL(const Hit) gHits,
                                           GLOBAL(char) gShadingData, GLOBAL(char) gPathData, uint4 cb_randParam,
                                           int* gIdxOut, float* u, bool* shadowCatcher)
{
    const int gIdx = get_global_id(0);
    *gIdxOut = gIdx;
    if (gIdx >= gNRays[0])
        return false;
    GLOBAL(const Ray) ray = RAYDATA_RAY(gRays, gIdx);
    if (!Ray_isAliveG(ray) || !HitHasHit(gHits + gIdx))
        return false;
    GLOBAL(uint2) seeds = SHADINGDATA_RANDSEEDS(gShadingData, gIdx);
    OPEN_RANDOM(seeds);
    *u = getRandom(R_ARG_LIST);
    CLOSE_RANDOM(seeds);
    const u32 localIdx = *SHADINGDATA_LOCALIDX(gShadingData, gIdx);
    *shadowCatcher =
        localIdx != 0xffffffffu && PathFlagsGetFlagG(PATHDATA_PATHFLAGS(localIdx), SDFLAGS_SHADOW_CATCHER);
    return true;
}

// The split by-power sampler's choice by u in one light group (nLights members of gLightIdx from
// cLightIdxOffset on, their table in gCdf from cCdfOffset on): the light and its probability. A
// shadow-catcher path chooses uniformly within the group.
static inline float2 LightSelect_splitPowerPick(float u, bool shadowCatcher, GLOBAL(const int) gLightIdx,
                                                GLOBAL(const float) gCdf, int nLights, int cLightIdxOffset,
                                                int cCdfOffset)
{
    if (shadowCatcher)
    {
        const int k = LightSelect_uniform(u, nLights) + cLightIdxOffset;
        return make_float2((float)gLightIdx[k], 1.f / (float)nLights);
    }
    GLOBAL(const float) cdf = gCdf + cCdfOffset;
    const int k = LightSelect_byCdf(cdf, nLights, u);
    return make_float2((float)gLightIdx[k + cLightIdxOffset], cdf[k + 1] - cdf[k]);
}

// The split by-power sampler's choice for the work item's path slot in one light group (nLights
// members of gLightIdx from cLightIdxOffset on, their table in gCdf from cCdfOffset on): the
// light and its probability into gLightSelectInfoOut (LightSelect_splitPowerPick); slots
// LightSelect_drawForPath turns down keep theirs.
static inline void LightSelect_splitPowerForPath(GLOBAL(const int) gNRays, GLOBAL(char) gRays, GLOBAL(const Hit) gHits,
                                                 GLOBAL(char) gShadingData, GLOBAL(char) gPathData, uint4 cb_randParam,
                                                 GLOBAL(const int) gLightIdx, GLOBAL(const float) gCdf, int nLights,
                                                 int cLightIdxOffset, int cCdfOffset, GLOBAL(float2) gLightSelectInfoOut)
{
    int gIdx;
    float u;
    bool shadowCatcher;
    if (!LightSelect_drawForPath(gNRays, gRays, gHits, gShadingData, gPathData, cb_randParam, &gIdx, &u, &shadowCatcher))
        return;
    gLightSelectInfoOut[gIdx] =
        LightSelect_splitPowerPick(u, shadowCatcher, gLightIdx, gCdf, nLights, cLightIdxOffset, cCdfOffset);
}
#endif

#endif  // OV_LIGHT_SELECTION_CL
