#line 2 "GraphMaterialSystemKernelsShadowRay1.cl"
// Bookkeeping of the shadow-ray transparency walk: GetActiveListPrepareKernel retires the shadow
// rays of paths that found no surface and records each live sample's unshadowed luminance,
// GetActiveListKernel compacts the indices of the live shadow rays, and
// FillPrevVolumeMaterialKernel records the medium each shadow ray starts in; StartShadowWalkKernel
// does all three for the walk's first pass in one launch.

// Shadow ray gIdx: a ray whose path ray has no hit dies; a dead ray's throughput becomes 0; a
// live one keeps the mean of its throughput's colour (as a float) in its pixel-index slot for
// the shadow catcher. Returns whether the ray lives.
static inline bool shadowWalkPrepare(GLOBAL(char) gShadowRays, GLOBAL(const Hit) gHits,
                                     GLOBAL(char) gShadowShadingData, int gIdx)
{
    GLOBAL(Ray) ray = RAYDATA_RAY(gShadowRays, gIdx);
    if (!HitHasHit(gHits + gIdx))
        Ray_setAliveG(ray, false);
    GLOBAL(float4) throughput = SHADINGDATA_THROUGHPUT(gShadowShadingData, gIdx);
    if (!Ray_isAliveG(ray))
    {
        *throughput = make_float4(0.f, 0.f, 0.f, 0.f);
        return false;
    }
    const float4 t = *throughput;
    *SHADINGDATA_GLOBALIDX(gShadowShadingData, gIdx) = as_uint((t.x + t.y + t.z) / 3.f);
    return true;
}

// The medium shadow ray idx starts in, as its previous volume material: the one its path
// scattered in (the path's current volume material, when that material has a volume program),
// else -1.
static inline void shadowWalkStartVolume(SCENE_ONLY_ARGS, GLOBAL(char) gShadingData, GLOBAL(char) gShadowShadingData,
                                         GLOBAL(char) gPathData, int idx)
{
    const u32 localIdx = *SHADINGDATA_LOCALIDX(gShadingData, idx);
    int prev = -1;
    if (localIdx != 0xffffffffu)
    {
        GLOBAL(const PathFlags) flags = PATHDATA_PATHFLAGS(localIdx);
        const u32 m = flags->m_currentVolMaterialIdx;
        GLOBAL(const GraphMaterialDescCmp) descs =
            (GLOBAL(const GraphMaterialDescCmp))Scene_getMaterialDesc(SCENE_ONLY_ARG_LIST);
        if (PathFlagsGetFlagG(flags, SDFLAGS_SCATTER_EVENT) && m != 0xffffffffu && descs[m].m_volumeNode != 0xffffffffu)
            prev = (int)m;
    }
    *SHADINGDATA_LOCALIDX(gShadowShadingData, idx) = (u32)prev;
}

// Per shadow ray below the ray count: shadowWalkPrepare.
__kernel void GetActiveListPrepareKernel(GLOBAL(char) gShadowRays, GLOBAL(const Hit) gHits,
                                         GLOBAL(char) gShadowShadingData, GLOBAL(const int) gNRays)
{
    const int gIdx = get_global_id(0);
    if (gIdx >= gNRays[0])
        return;
    shadowWalkPrepare(gShadowRays, gHits, gShadowShadingData, gIdx);
}

// Writes the index of every live shadow ray below the ray count into gIdxMapOut and their number
// into gNActivesOut (cleared by the host). Each work group reserves one block of the map.
__kernel void GetActiveListKernel(GLOBAL(const char) gShadowRays, GLOBAL(const int) gNRays, GLOBAL(int) gIdxMapOut,
                                  GLOBAL(int) gNActivesOut)
{
    __local SoaReserveScratch reserve;
    const int gIdx = get_global_id(0);
    const bool alive = gIdx < gNRays[0] && Ray_isAliveG(RAYDATA_RAY((GLOBAL(char))gShadowRays, gIdx));
    const int slot = soaReserveInGroup(alive, &reserve, gNActivesOut);
    if (slot >= 0)
        gIdxMapOut[slot] = gIdx;
}

// For each listed shadow ray: the medium its path scattered in (the path's current volume
// material, when that material has a volume program), else -1, as the previous volume material.
__kernel void FillPrevVolumeMaterialKernel(SCENE_ARGS, GLOBAL(const int) gIdxMap, GLOBAL(const Hit) gHits,
                                           GLOBAL(char) gShadingData, GLOBAL(const int) gNRays,
                                           GLOBAL(char) gShadowShadingData, GLOBAL(char) gPathData)
{
    const int gIdx = get_global_id(0);
    if (gIdx >= gNRays[0])
        return;
    (void)gHits;
    shadowWalkStartVolume(SCENE_ONLY_ARG_LIST, gShadingData, gShadowShadingData, gPathData, gIdxMap[gIdx]);
}

// The walk's first pass over the path wave (gNRays: its count): each shadow ray prepared as by
// GetActiveListPrepareKernel, the live ones listed in gIdxMapOut (their number in gNActivesOut,
// zero before the launch) with the medium they start in, in one read of the shadow set. cMedia 0:
// no material of the scene has a volume program, so every ray starts in none (-1) and the paths'
// flags are not read. Item 0 also zeroes the counters gZero0 and gZero1 (the continuation's and
// the next walk's: no launch of the walk reads them), which spares their clears a launch each.
__kernel void StartShadowWalkKernel(SCENE_ARGS, GLOBAL(char) gShadowRays, GLOBAL(const Hit) gHits,
                                    GLOBAL(char) gShadowShadingData, GLOBAL(const int) gNRays,
                                    GLOBAL(char) gShadingData, GLOBAL(char) gPathData, GLOBAL(int) gIdxMapOut,
                                    GLOBAL(int) gNActivesOut, GLOBAL(int) gZero0, GLOBAL(int) gZero1, u32 cMedia)
{
    __local SoaReserveScratch reserve;
    const int gIdx = get_global_id(0);
    if (gIdx == 0)
    {
        gZero0[0] = 0;
        gZero1[0] = 0;
    }
    const bool alive = gIdx < gNRays[0] && shadowWalkPrepare(gShadowRays, gHits, gShadowShadingData, gIdx);
    const int slot = soaReserveInGroup(alive, &reserve, gNActivesOut);
    if (slot < 0)
        return;
    gIdxMapOut[slot] = gIdx;
    if (cMedia != 0u)
        shadowWalkStartVolume(SCENE_ONLY_ARG_LIST, gShadingData, gShadowShadingData, gPathData, gIdx);
    else
        *SHADINGDATA_LOCALIDX(gShadowShadingData, gIdx) = 0xffffffffu;
}
