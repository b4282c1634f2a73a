#line 2 "RayTraceWorldGpuKernels_sampling.cl"
// Per-bounce kernels of the path tracer around shading and the implicit connection:
// - UpdateHitInfoForMissKernel prepares the hit-normal records of rays that left the scene (and of
//   hits on light portals) so that the environment's shader runs on them;
// - BackgroundShader adds the environment (or the background image) that a ray leaving the scene
//   sees, weighed against light sampling;
// - KillRaysKernel ends the paths that the render mode or the recursion limit stops.
// One work item per path slot below the live-ray count gNRays[0]; slots without a path record
// (tile index -1) are skipped where path data is read.

// The debug AOVs of a build (four halves per pixel), each with its trailing comma.
#ifdef AOV_DEBUG0
#define SAMPLING_AOV_DEBUG0 GLOBAL(half) gAovDebug0,
#else
#define SAMPLING_AOV_DEBUG0
#endif
#ifdef AOV_DEBUG1
#define SAMPLING_AOV_DEBUG1 GLOBAL(half) gAovDebug1,
#else
#define SAMPLING_AOV_DEBUG1
#endif
#ifdef AOV_DEBUG2
#define SAMPLING_AOV_DEBUG2 GLOBAL(half) gAovDebug2,
#else
#define SAMPLING_AOV_DEBUG2
#endif
#ifdef AOV_DEBUG3
#define SAMPLING_AOV_DEBUG3 GLOBAL(half) gAovDebug3,
#else
#define SAMPLING_AOV_DEBUG3
#endif
#define SAMPLING_AOV_DEBUG_ARG_TYPE_LIST SAMPLING_AOV_DEBUG0 SAMPLING_AOV_DEBUG1 SAMPLING_AOV_DEBUG2 SAMPLING_AOV_DEBUG3

// Sets the material and texture coordinates of a hit-normal record for environment light idx seen
// along unit direction dir: an image-based light with a shader runs it at the direction's image
// coordinates; anything else leaves no material (-1).
static inline void samplingSetEnvironmentHit(GLOBAL(HitNormal) hn, int idx, float4 dir, GLOBAL(const int2) gLightHeader,
                                             GLOBAL(const char) gLightData, bool setNormals)
{
    if (idx >= 0 && Light_getType(idx, gLightHeader) == LIGHT_IBL)
    {
        GLOBAL(const IblMem) ibl = (GLOBAL(const IblMem))Light_getPtr(idx, gLightHeader, gLightData);
        const u32 shader = Ibl_getShaderIdx(ibl);
        if (shader != 0xffffffffu)
        {
            const float2 uv = Ibl_getUV(ibl, dir);
            hn->m_uv.x = uv.x;
            hn->m_uv.y = uv.y;
            hn->m_materialIdx = shader;
            if (setNormals)
            {
                hn->m_ng = -dir;
                hn->m_ns = -dir;
            }
            return;
        }
    }
    hn->m_materialIdx = 0xffffffffu;
}

__kernel void UpdateHitInfoForMissKernel(SCENE_ARGS, GLOBAL(char) gRays, GLOBAL(const Hit) gHits,
                                         GLOBAL(char) gShadingData, GLOBAL(const int) gNRays,
                                         GLOBAL(HitNormal) gHitNormals, GLOBAL(const int2) gLightHeader,
                                         GLOBAL(const char) gLightData, GLOBAL(char) gPathData, IBLSetMatIdx cIbls)
{
    const int gIdx = get_global_id(0);
    if (gIdx >= gNRays[0])
        return;
    GLOBAL(const Ray) ray = RAYDATA_RAY(gRays, gIdx);
    if (!Ray_isAliveG(ray))
        return;
    GLOBAL(const Hit) hit = gHits + gIdx;
    GLOBAL(HitNormal) hn = gHitNormals + gIdx;
    const float4 dir = normalize3(ray->m_to - ray->m_from);
    if (!HitHasHit(hit))
    {
        const u32 localIdx = *SHADINGDATA_LOCALIDX(gShadingData, gIdx);
        if (localIdx == 0xffffffffu)
            return;
        GLOBAL(const PathFlags) flags = PATHDATA_PATHFLAGS(localIdx);
        int env = cIbls.m_ibl;
        if (PathFlagsGetFlagG(flags, SDFLAGS_IS_PRIMARY) && cIbls.m_iblBackground >= 0)
            env = cIbls.m_iblBackground;
        if (PathFlagsGetPathDepthG(flags) > 0)
        {
            const u32 rayType = (u32)flags->m_rayType;
            if (brdfIsReflection(rayType) && cIbls.m_iblSpecRefl >= 0)
                env = cIbls.m_iblSpecRefl;
            if (brdfIsRefraction(rayType) && cIbls.m_iblSpecRefr >= 0)
                env = cIbls.m_iblSpecRefr;
            if (brdfIsTransparent(rayType) && cIbls.m_iblTransp >= 0)
                env = cIbls.m_iblTransp;
        }
        samplingSetEnvironmentHit(hn, env, dir, gLightHeader, gLightData, true);
        return;
    }
    // A curve has no face, so no light portal.
    if (hn->m_uv1.x == CURVE_HIT_MARKER)
        return;
    GLOBAL(const Face) face = Scene_getFace(hit->m_idx, hit->m_subShapeIdx, SCENE_ONLY_ARG_LIST);
    if (face->m_lightIdx == -1)
        return;
    LightPtr light = Light_getPtr(face->m_lightIdx, gLightHeader, gLightData);
    if (!LightHasPortal(Light_getType(face->m_lightIdx, gLightHeader), light))
        return;
    // A portal shows its environment light.
    hn->m_uv.x = 0.f;
    hn->m_uv.y = 0.f;
    samplingSetEnvironmentHit(hn, MeshLight_getHasPortal(light), dir, gLightHeader, gLightData, false);
}

__kernel void BackgroundShader(TEXTURE_ARGS, GLOBAL(char) gRays, GLOBAL(const Hit) gHits, GLOBAL(char) gShadingData,
                               GLOBAL(char) gPathData, GLOBAL(const int) gNRays, GLOBAL(const int2) gLightHeader,
                               GLOBAL(const char) gLightData, GLOBAL(const float2) gLightSelectionInfo,
                               GLOBAL(const ClosureParams) gClosureParams, GLOBAL(float4) gOutBuff,
                               AOV_ILLUMINATION_ARG_TYPE_LIST int4 cIbls, int cIblBackground,
                               int cb_backgroundTextureIdx, int2 cb_fbRes, float cbRadianceMax, u32 cOnlyIndirect,
                               u32 cTranspBackground)
{
    const int gIdx = get_global_id(0);
    if (gIdx >= gNRays[0])
        return;
    GLOBAL(const Ray) ray = RAYDATA_RAY(gRays, gIdx);
    const float4 rayVec = ray->m_to - ray->m_from;
    if (!Ray_isAliveG(ray) || dot3F4(rayVec, rayVec) == 0.f)
        return;
    const u32 localIdx = *SHADINGDATA_LOCALIDX(gShadingData, gIdx);
    if (localIdx == 0xffffffffu)
        return;
    GLOBAL(const PathFlags) flags = PATHDATA_PATHFLAGS(localIdx);
    GLOBAL(const Hit) hit = gHits + gIdx;
    const bool primary = PathFlagsGetFlagG(flags, SDFLAGS_IS_PRIMARY);
    const u32 rayType = (u32)flags->m_rayType;
    int env = (cIblBackground >= 0 && primary) ? cIblBackground : cIbls.x;
    if (brdfIsReflection(rayType) && cIbls.y >= 0)
        env = cIbls.y;
    if (brdfIsRefraction(rayType) && cIbls.z >= 0)
        env = cIbls.z;
    if (brdfIsTransparent(rayType) && cIbls.w >= 0)
        env = cIbls.w;
    if (cTranspBackground != 0u && primary && brdfIsTransparent(rayType))
        return;
    const float4 throughput = *SHADINGDATA_THROUGHPUT(gShadingData, gIdx);
    const int pixel = (int)*SHADINGDATA_GLOBALIDX(gShadingData, gIdx);
    const bool miss = !HitHasHit(hit);
    if (miss && cb_backgroundTextureIdx >= 0 && primary)
    {
        // The background image is shown even in a scene without lights.
        const float2 location = *PATHDATA_SAMPLELOCATION(localIdx);
        const float4 c = Texture_fetch(cb_backgroundTextureIdx, location.x / (float)cb_fbRes.x,
                                       1.f - location.y / (float)cb_fbRes.y, TEXTURE_ARGS_PASS);
        accXYZ(gOutBuff, pixel, c * throughput);
        return;
    }
    if (!(throughput.x > 0.f || throughput.y > 0.f || throughput.z > 0.f))
        return;
    const float2 selection = gLightSelectionInfo[gIdx];
    if (selection.x == -1.f || !miss || env < 0)
        return;
    const int type = Light_getType(env, gLightHeader);
    LightPtr light = Light_getPtr(env, gLightHeader, gLightData);
    float lightPdf = 0.f;
    float4 c = uber_env_light_getRadiance(type, light, ray->m_from, *PATHDATA_NPREV(localIdx), normalize3(rayVec),
                                          &lightPdf, TEXTURE_ARGS_PASS);
    if (type == LIGHT_IBL)
    {
        // The image-based light's shader ran on this miss and left its colour in the closure.
        ClosureParams cp = gClosureParams[gIdx];
        float4 k = getCoeff(&cp);
        k.w = 1.f;
        c = c * k;
    }
    if (selection.y != 0.f)
        lightPdf *= selection.y;
    const float prevPdf = flags->m_prevPdf;
    if (prevPdf == 0.f && lightPdf == 0.f)
        return;
    const float w = prevPdf == IS_NOT_USE_MIS ? 1.f : balanceH(prevPdf, lightPdf);
    // Seen from the camera, directly or through transparent surfaces only, or after a specular
    // bounce: not weighted.
    if (brdfIsTransparent(rayType) ? !primary : !brdfIsSpecular(rayType))
        c = c * w;
    c = c * throughput;
    c.x = isnan(c.x) ? 0.f : c.x;
    c.y = isnan(c.y) ? 0.f : c.y;
    c.z = isnan(c.z) ? 0.f : c.z;
    GLOBAL(const PathDepth) pathDepth = PATHDATA_PATHDEPTH(localIdx);
    const int nonTransparentDepth = PathDepthGetNonTransparentPathDepth(pathDepth);
    const float radianceMax = nonTransparentDepth < 2 ? FLT_MAX : cbRadianceMax;
    c = min(c, radianceMax);
    c.w = 1.f;
    if (!(PathFlagsGetPathDepthG(flags) < 2 && cOnlyIndirect == 1u))
        accXYZ(gOutBuff, pixel, c);
    aovAccumulateColor(AOV_ILLUMINATION_ARG_LIST c, pixel, flags->m_firstHitBrdf, nonTransparentDepth - 1,
                       envlightGetGroupIdx(type, light));
#ifdef AOV_EMISSION
    if (prevPdf == 1.f && primary)
        accHalf4xyz(gAovEmission, pixel, c);
#endif
}

__kernel void KillRaysKernel(GLOBAL(uint2) gRandSeeds, GLOBAL(char) gRays, GLOBAL(Hit) gHits, GLOBAL(char) gShadingData,
                             GLOBAL(const int) gNRays, GLOBAL(char) gPathData, GLOBAL(float4) gOutBuff,
                             SAMPLING_AOV_DEBUG_ARG_TYPE_LIST int cForceKill, int cMaxRecursion)
{
    const int gIdx = get_global_id(0);
    if (gIdx >= gNRays[0])
        return;
    const u32 localIdx = *SHADINGDATA_LOCALIDX(gShadingData, gIdx);
    if (localIdx == 0xffffffffu)
        return;
    GLOBAL(const PathFlags) flags = PATHDATA_PATHFLAGS(localIdx);
    if (PathFlagsGetFlagG(flags, SDFLAGS_SCATTER_EVENT))
        return;
    GLOBAL(Hit) hit = gHits + gIdx;
#if defined(AOV_DEBUG0) && defined(AOVDBG_TYPE0) && AOVDBG_TYPE0 == AOVDBG_RAY_ALIVE
    if (Ray_isAliveG(RAYDATA_RAY(gRays, gIdx)) && PathFlagsGetFlagG(flags, SDFLAGS_IS_PRIMARY))
        vstore_half4(HitHasHit(hit) ? make_float4(1.f, 1.f, 1.f, 1.f) : make_float4(1.f, 0.f, 0.f, 1.f),
                     (int)*SHADINGDATA_GLOBALIDX(gShadingData, gIdx), gAovDebug0);
#endif
    const int depth = PathFlagsGetPathDepthG(flags);
    const bool kill = (cForceKill != 0 && depth != 0) || cMaxRecursion < depth;
    // The following stages take a killed path for a miss.
    if (kill && flags->m_prevPdf != 1.f)
        HitClear(hit);
}
