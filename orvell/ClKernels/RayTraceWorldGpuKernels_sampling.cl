#line 2 "RayTraceWorldGpuKernels_sampling.cl"
// Per-bounce kernels of the path tracer around shading and the implicit connection:
// - UpdateHitInfoForMissKernel prepares the hit-normal records of rays that left the scene (and of
//   hits on light portals) so that the environment's shader runs on them;
// - BackgroundShader adds the environment (or the background image) that a ray leaving the scene
//   sees, weighed against light sampling;
// - KillRaysKernel ends the paths that the render mode or the recursion limit stops;
// - ShadowRaySampleKernel samples a point on each path's selected light and writes the shadow ray
//   towards it (light radiance and pdf in the shadow throughput), and with SAMPLING_EMISSIVE_HITS
//   it also records where each live shadow ray meets its light's
//   material (normal, material, texture coordinates) for the emissive shading of light samples.
// One work item per path slot below the live-ray count gNRays[0]; slots without a path record
// (tile index -1) are skipped where path data is read.
#include "LightSelection.cl"
#line 16 "RayTraceWorldGpuKernels_sampling.cl"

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
    // A curve has no face, so no light portal; nor has a scattering point in a medium, whose hit
    // the volume pass moved off any surface (its sub-shape may be -1).
    if (hn->m_uv1.x == CURVE_HIT_MARKER || hit->m_subShapeIdx < 0)
        return;
    {
        const u32 localIdx = *SHADINGDATA_LOCALIDX(gShadingData, gIdx);
        if (localIdx != 0xffffffffu && PathFlagsGetFlagG(PATHDATA_PATHFLAGS(localIdx), SDFLAGS_SCATTER_EVENT))
            return;
    }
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
                               u32 cTranspBackground, float cPdfThreshold)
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
    // A direction to which the light gives less density than the light-sample threshold reaches
    // the path by its hits alone: the explicit connection drops its samples.
    lightPdf = lightSamplingPdf(lightPdf, cPdfThreshold);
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
    // A kind the light sampling of this build cannot draw reaches the path by its hits alone.
    if (!uber_light_canSample(type))
        lightPdf = 0.f;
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

// Light classes a mesh light may be hidden from, by the BRDF kind that looks at it.
static inline u32 samplingVisibilityFlag(u32 brdf)
{
    if (brdfIsDiffuse(brdf))
        return SHAPEDATA_FLAG_VISIBLE_DIFFUSE;
    if (brdfIsSpecReflection(brdf))
        return SHAPEDATA_FLAG_VISIBLE_REFLECTION;
    if (brdfIsSpecRefraction(brdf))
        return SHAPEDATA_FLAG_VISIBLE_REFRACTION;
    if (brdfIsTransparent(brdf))
        return SHAPEDATA_FLAG_VISIBLE_TRANSPARENT;
    if (brdfIsGlossyReflection(brdf))
        return SHAPEDATA_FLAG_VISIBLE_GLOSSY_REFLECTION;
    if (brdfIsGlossyRefraction(brdf))
        return SHAPEDATA_FLAG_VISIBLE_GLOSSY_REFRACTION;
    return SHAPEDATA_FLAG_VISIBLE_ALL;
}

// Where live shadow ray `ray` towards light lightIdx meets the light's material, for the
// emissive shading of the light sample, as two float4 at out: (normal, material) and (uv, 1 for
// an image-based light's shader). A selected light that is neither a mesh light nor an
// image-based light gets (0, 0, 0, -1) only.
static inline void samplingEmissiveHit(const Ray* ray, int lightIdx, GLOBAL(const int2) gLightHeader,
                                       GLOBAL(const char) gLightData, GLOBAL(float4) out)
{
    const int type = Light_getType(lightIdx, gLightHeader);
    LightPtr light = Light_getPtr(lightIdx, gLightHeader, gLightData);
    const float4 vec = ray->m_to - ray->m_from;
    float4 r0 = make_float4(0.f, 0.f, 0.f, -1.f);
    float4 r1 = make_float4(0.f, 0.f, 0.f, 0.f);
    int iblIdx = -1;
    if (type == LIGHT_IBL)
        iblIdx = lightIdx;
    else if (LightHasPortal(type, light))
    {
        const int portal = MeshLight_getHasPortal(light);
        if (Light_getType(portal, gLightHeader) == LIGHT_IBL)
            iblIdx = portal;
    }
    if (iblIdx >= 0)
    {
        GLOBAL(const IblMem) ibl = (GLOBAL(const IblMem))Light_getPtr(iblIdx, gLightHeader, gLightData);
        const float4 dir = normalize3(vec);
        const float2 uv = Ibl_getUV(ibl, dir);
        const u32 shader = Ibl_getShaderIdx(ibl);
        r0 = make_float4(-dir.x, -dir.y, -dir.z, shader == 0xffffffffu ? -1.f : (float)shader);
        r1 = make_float4(uv.x, uv.y, 0.f, 1.f);
    }
    else if (type == LIGHT_MESH && !LightHasPortal(type, light))
    {
        float4 position = ray->m_to;
        float4 normal, uv = make_float4(0.f, 0.f, 0.f, 0.f);
        const int material = MeshLight_getMaterialInformation(light, &position, &normal, &uv, ray->m_from, vec);
        r0 = make_float4(normal.x, normal.y, normal.z, (float)material);
        r1 = make_float4(uv.x, uv.y, 0.f, 0.f);
    }
    out[0] = r0;
    out[1] = r1;
}

// The emission of live shadow ray `ray` towards light lightIdx where every emitter of the scene
// is a constant (gEmitterConstants, per material: the emissive lobe's coefficient and the
// probability of its choice in w; w < 0: the material's emission is not written, le stays): the
// value the emissive shading of light samples gives there, with its side test, for a mesh light;
// other lights keep le. The face is met as in samplingEmissiveHit.
static inline float4 samplingConstantEmission(const Ray* ray, int lightIdx, float4 le,
                                              GLOBAL(const int2) gLightHeader, GLOBAL(const char) gLightData,
                                              GLOBAL(const float4) gEmitterConstants)
{
    const int type = Light_getType(lightIdx, gLightHeader);
    LightPtr light = Light_getPtr(lightIdx, gLightHeader, gLightData);
    if (type != LIGHT_MESH || LightHasPortal(type, light))
        return le;
    const float4 vec = ray->m_to - ray->m_from;
    // Only the face's material and normal matter here, not where the ray meets it.
    const int material = MeshLight_getMaterialIdxAlong(light, ray->m_from, vec);
    if (material < 0)
        return le;
    const float4 c = gEmitterConstants[material];
    if (c.w < 0.f)
        return le;
    const float4 normal = MeshLight_rec(light)->m_n;
    const float4 n = make_float4(normal.x, normal.y, normal.z, 0.f);
    if (!shadingNormalUsable(n))
        return make_float4(0.f, 0.f, 0.f, 0.f);
    // The side test reads the sign of the cosine only: the ray's vector needs no normalising.
    const bool faces = emissiveLobeFacesRay(n, vec, 1);
    return emissiveLobeEmission(faces ? make_float4(c.x, c.y, c.z, 0.f) : make_float4(0.f, 0.f, 0.f, 0.f), c.w,
                                false);
}

// Whether the emission of a sample of light `light` of the kind is its material's alone: the
// emissive pass then runs the face's material at the light point, whose emissive closure tells the
// sides apart (a two-sided material emits from its back as well, and each side with its own
// closure), as the CPU path lets the material decide. The sample goes on whatever radiance the
// light's record gave it (that of one emissive closure of the material towards the front, 0
// behind), so that the pass gives it the material's. Without the pass (constant emitters, which emit
// from their front alone) or a material, and for a portal, the record's radiance stands.
static inline bool samplingEmissionByMaterial(int type, LightPtr light)
{
#ifdef SAMPLING_EMISSIVE_HITS
    return type == LIGHT_MESH && MeshLight_getMaterialIdx(light) >= 0 && !LightHasPortal(type, light);
#else
    (void)type;
    (void)light;
    return false;
#endif
}

// The normal of the surface a light point of the kind lies on (a mesh light's face where it is at
// the time), 0 for lights without a surface.
static inline float4 samplingLightNormal(int type, LightPtr light, float time)
{
#ifdef LT4
    if (type == LIGHT_MESH)
    {
        float4 v0, v1, v2, v3, n;
        MeshLight_getVtxGlobalT(light, &v0, &v1, &v2, &v3, &n, time);
        n.w = 0.f;
        return n;
    }
#endif
    (void)type;
    (void)light;
    (void)time;
    return make_float4(0.f, 0.f, 0.f, 0.f);
}

// Shadow ray per path below gNRays[0] towards a sample of the light selected in
// gLightSelectionInfo: from the hit (offset along the geometric normal to the side the light is
// sampled from, RayOffset_leave) or the scattering point, to the light point's own offset shortened
// (RayOffset_shadowEnd); the epsilon of the constants is the offsets' floor. The
// shadow throughput gets the light radiance with the light pdf in w. Paths without a hit or a
// light, singular and emissive closures, lights behind the surface and mesh lights hidden from
// the closure's kind get a dead shadow ray. gLightRadius is read only with STOCHASTIC_CLAMP.
// With SAMPLING_EMISSIVE_HITS the same argument takes samplingEmissiveHit's two records per path
// (at 2 * index) for each live shadow ray; with SAMPLING_CONSTANT_EMITTERS it holds the constant
// emission per material, and the kernel writes the emission of the light sample itself.
#if (defined(SAMPLING_EMISSIVE_HITS) || defined(SAMPLING_CONSTANT_EMITTERS)) && defined(STOCHASTIC_CLAMP)
#error "the light radii and the emissive hits share an argument"
#endif
#if defined(SAMPLING_EMISSIVE_HITS) && defined(SAMPLING_CONSTANT_EMITTERS)
#error "constant emitters leave no hits to shade"
#endif
// With SAMPLING_SPLIT_POWER_SELECTION the kernel first makes the split by-power light sampler's
// choice of each path's light (as that sampler's SampleLightKernel would in a launch before it)
// into gLightSelectionInfo: the sampler's tables and the group follow the last argument.
#ifdef SAMPLING_SPLIT_POWER_SELECTION
#define SAMPLING_SELECTION_INFO GLOBAL(float2)
#define SAMPLING_SELECTION_ARGS                                                                                   \
    , GLOBAL(const int) gSelLightIdx, GLOBAL(const float) gSelCdf, int cSelNLights, int cSelLightIdxOffset, \
        int cSelCdfOffset
#else
#define SAMPLING_SELECTION_INFO GLOBAL(const float2)
#define SAMPLING_SELECTION_ARGS
#endif
#ifdef SAMPLING_EMISSIVE_HITS
#define SAMPLING_RADIUS_OR_HITS GLOBAL(float4) gTempStorage
#elif defined(SAMPLING_CONSTANT_EMITTERS)
#define SAMPLING_RADIUS_OR_HITS GLOBAL(const float4) gEmitterConstants
#else
#define SAMPLING_RADIUS_OR_HITS GLOBAL(const float2) gLightRadius
#endif
__kernel void ShadowRaySampleKernel(SCENE_ARGS, TEXTURE_ARGS, GLOBAL(char) gRays, GLOBAL(const Hit) gHits,
                                    GLOBAL(char) gShadingData, GLOBAL(const int) gNRays,
                                    GLOBAL(const HitNormal) gHitNormals, GLOBAL(const int2) gLightHeader,
                                    GLOBAL(const char) gLightData, GLOBAL(uint2) gRandSeeds,
                                    SAMPLING_SELECTION_INFO gLightSelectionInfo, GLOBAL(char) gPathData,
                                    GLOBAL(char) gDataOut, GLOBAL(char) gRaysOut, GLOBAL(int) gNRaysOut,
                                    SAMPLING_RADIUS_OR_HITS, SAMPLING_AOV_DEBUG_ARG_TYPE_LIST
                                    const BrdfEvalConstants gConstants, int4 cb_Ibls SAMPLING_SELECTION_ARGS)
{
    const int gIdx = get_global_id(0);
    // The arrays of the buffers the kernel reads and writes, taken from their headers at its
    // start: the same for every item, they are kept once for the work group, and no item reads a
    // header again behind its stores (which might alias it).
    const SoaArray raysIn = soaArray(gRays, RAYDATA_RAY_ARRAY);
    const SoaArray raysOut = soaArray(gRaysOut, RAYDATA_RAY_ARRAY);
    const SoaArray localIdxIn = soaArray(gShadingData, SHADINGDATA_LOCALIDX_ARRAY);
    const SoaArray seedsIn = soaArray(gShadingData, SHADINGDATA_RANDSEEDS_ARRAY);
    const SoaArray throughputOutA = soaArray(gDataOut, SHADINGDATA_THROUGHPUT_ARRAY);
    const SoaArray seedsOutA = soaArray(gDataOut, SHADINGDATA_RANDSEEDS_ARRAY);
    const SoaArray flagsIn = soaArray(gPathData, PATHDATA_PATHFLAGS_ARRAY);
    // The light sample's numbers of the engine's grid (the choice's number, then the pair of the
    // point on a mesh light) are drawn ahead for every slot below the live-ray count: the number
    // and the pair's cell in a first barrier-free stretch, the pair in the stretches of
    // Random_cmjPairAheadInGroup. The rest of the kernel takes these numbers where it draws them
    // (the same numbers) and moves the state past them. The live rays take the first slots of the
    // wave: a group wholly past their count (about a third of the slots over the box's five
    // bounces) works out no pair.
#ifdef OV_CMJ
    const int nRays = gNRays[0];
    const bool drawnAhead = gConstants.m_randParam.x == OV_RANDOM_CMJ_GRID && soaGroupLive(nRays);
    GLOBAL(const uint2) aheadSeeds = (GLOBAL(const uint2))soaArrayAt(seedsIn, (u32)gIdx);
    const bool ahead = drawnAhead && gIdx < nRays;
    float aheadU = 0.f;
    u32 aheadCell = 0u;
    u32 aheadPattern = 0u;
    if (ahead)
    {
        RandStruct r;
        r.m_seed = *aheadSeeds;
#ifdef SAMPLING_SPLIT_POWER_SELECTION
        // The choice in a group of one light needs no number: the state only moves past it.
        if (cSelNLights != 1)
            aheadU = Random_cmjFloatOf(&r, OV_RANDOM_CMJ_GRID);
        else
            Random_cmjStep(&r);
#endif
        aheadPattern = Random_cmjPatternOf(&r);
        aheadCell = Random_cmjPairCell(Random_cmjSampleOf(&r), aheadPattern, OV_RANDOM_CMJ_GRID);
    }
    const float2 aheadPair = Random_cmjPairAheadInGroup(drawnAhead, aheadCell, aheadPattern);
#else
    const bool drawnAhead = false;
    const float aheadU = 0.f;
    const float2 aheadPair = make_float2(0.f, 0.f);
#endif
    (void)aheadU;
    if (gIdx == 0)
        gNRaysOut[0] = gNRays[0];
    if (gIdx >= gNRays[0])
        return;
    (void)gRandSeeds;
#if defined(__x86_64__) && !defined(_CPU)
    // A device on the host's cores runs a group's items one after another: the two normals of the
    // item some places ahead (they may straddle two lines) are fetched while this one works.
    if (gIdx + 16 < gNRays[0])
    {
        __builtin_prefetch((const void*)(size_t)(gHitNormals + gIdx + 16), 0);
        __builtin_prefetch((const void*)((size_t)(gHitNormals + gIdx + 16) + 31), 0);
    }
#endif
#if !defined(SAMPLING_EMISSIVE_HITS) && !defined(SAMPLING_CONSTANT_EMITTERS)
    (void)gLightRadius;
#endif
    GLOBAL(Ray) shadowRayG = (GLOBAL(Ray))soaArrayAt(raysOut, (u32)gIdx);
    Ray shadowRay;
    shadowRay.m_from = make_float4(0.f, 0.f, 0.f, 0.f);
    shadowRay.m_to = make_float4(0.f, 0.f, 0.f, 0.f);
    GLOBAL(const Ray) ray = (GLOBAL(const Ray))soaArrayAt(raysIn, (u32)gIdx);
    GLOBAL(const Hit) hit = gHits + gIdx;
    const bool traced = Ray_isAliveG(ray) && HitHasHit(hit);
    const u32 localIdx = *(GLOBAL(const u32))soaArrayAt(localIdxIn, (u32)gIdx);
    GLOBAL(uint2) seeds = (GLOBAL(uint2))soaArrayAt(seedsIn, (u32)gIdx);
    GLOBAL(const PathFlags) flags = (GLOBAL(const PathFlags))soaArrayAt(flagsIn, localIdx);
    OPEN_RANDOM_BRDF_EVAL(seeds);
#ifdef SAMPLING_SPLIT_POWER_SELECTION
    // The split by-power choice of the slot's light, as LightSelect_splitPowerForPath makes it.
    float2 selection = make_float2(0.f, 0.f);
    if (traced)
    {
        // (In a group of one light u is not read, and the number drawn ahead was not worked out.)
        const float u = Random_numberOrAhead(drawnAhead, aheadU, R_ARG_LIST);
        const bool shadowCatcher = localIdx != 0xffffffffu && PathFlagsGetFlagG(flags, SDFLAGS_SHADOW_CATCHER);
        selection = LightSelect_splitPowerPick(u, shadowCatcher, gSelLightIdx, gSelCdf, cSelNLights,
                                               cSelLightIdxOffset, cSelCdfOffset);
        gLightSelectionInfo[gIdx] = selection;
        if (localIdx == 0xffffffffu)
            CLOSE_RANDOM(seeds);
    }
#endif
    if (!traced || localIdx == 0xffffffffu)
    {
        *shadowRayG = shadowRay;
        return;
    }
    GLOBAL(float4) throughputOut = (GLOBAL(float4))soaArrayAt(throughputOutA, (u32)gIdx);
    GLOBAL(uint2) seedsOut = (GLOBAL(uint2))soaArrayAt(seedsOutA, (u32)gIdx);
#ifndef SAMPLING_SPLIT_POWER_SELECTION
    const float2 selection = gLightSelectionInfo[gIdx];
#endif
    float4 le = make_float4(0.f, 0.f, 0.f, 0.f);
    float pdf = 0.f;
    bool alive = false;
    // The segment from the shading point to the light point itself, which the emitter's face is
    // looked up along (the shadow ray runs between the two points' offsets).
    Ray toLight;
    toLight.m_from = make_float4(0.f, 0.f, 0.f, 0.f);
    toLight.m_to = make_float4(0.f, 0.f, 0.f, 0.f);
    const float epsilon = gConstants.m_epsilon;
    const float time = ray->m_to.w;
    if (selection.y != 0.f)
    {
        int lightIdx = (int)selection.x;
        int type = Light_getType(lightIdx, gLightHeader);
        // The path's segment enters sign tests only (the sides of the surface): not normalised.
        const float4 segment = ray->m_to - ray->m_from;
        float4 x = ray->m_from + segment * hit->m_fraction;
        x.w = 0.f;
        float4 lightVec = make_float4(0.f, 0.f, 0.f, 0.f);
        if (PathFlagsGetFlagG(flags, SDFLAGS_SCATTER_EVENT))
        {
            // A scattering point has no normal: lights drawn about one draw over the whole sphere,
            // where the phase function continues the path too.
            LightPtr light = Light_getPtr(lightIdx, gLightHeader, gLightData);
            le = uber_light_sample(type, light, x, make_float4(0.f, 0.f, 0.f, 0.f), gConstants.m_worldExtent, time,
                                   &lightVec, &pdf, TEXTURE_ARGS_PASS, R_ARG_LIST);
            shadowRay.m_from = x;
            shadowRay.m_to = RayOffset_shadowEnd(x, x, x + lightVec, samplingLightNormal(type, light, time), epsilon);
            alive = pdf != 0.f &&
                    (le.x != 0.f || le.y != 0.f || le.z != 0.f || samplingEmissionByMaterial(type, light));
        }
        else
        {
            const u32 brdf = (u32)flags->m_sampledBrdfType;
            GLOBAL(const HitNormal) hn = gHitNormals + gIdx;
            const float4 ng = hn->m_ng;
            const float4 ns = hn->m_ns;
            const bool transmission = brdfIsTransmission(brdf);
            bool visible = !brdfIsSingular(brdf) && !brdfIsEmissive(brdf);
            float s = dot3F4(ng, -segment) > 0.f ? 1.f : -1.f;
            if (transmission)
                s = -s;
            if (visible && type == LIGHT_IBL)
            {
                if (brdfIsReflection(brdf) && cb_Ibls.y >= 0)
                    lightIdx = cb_Ibls.y;
                else if (brdfIsRefraction(brdf) && cb_Ibls.z >= 0)
                    lightIdx = cb_Ibls.z;
                type = Light_getType(lightIdx, gLightHeader);
            }
            LightPtr light = Light_getPtr(lightIdx, gLightHeader, gLightData);
            if (visible && type == LIGHT_MESH)
                visible = (MeshLight_getShapeFlags(light) & samplingVisibilityFlag(brdf)) != 0u;
            if (visible)
            {
                // The shadow ray leaves from the face's plane, and the light is sampled and its side
                // told from the point on that plane: a light in the face's own plane lies along it.
                const float4 from = RayOffset_leave(x, ng, s, hn->m_offPlane, hn->m_errorScale, epsilon);
                x = RayOffset_onFace(x, ng, hn->m_offPlane, epsilon);
                x.w = 0.f;
                const float4 n = ns * s;
#ifdef LT4
                if (type == LIGHT_MESH)
                    le = MeshLight_sampleAt(light, x, &lightVec, &pdf, time,
                                            Random_pairOrAhead(drawnAhead, aheadPair, R_ARG_LIST));
                else
#endif
                    le = uber_light_sample(type, light, x, n, gConstants.m_worldExtent, time, &lightVec, &pdf,
                                           TEXTURE_ARGS_PASS, R_ARG_LIST);
                // The direction towards the light is normalised only for a portal.
                if (pdf != 0.f && LightHasPortal(type, light))
                {
                    float portalPdf = 0.f;
                    int portalType = -1;
                    const float4 portal = LightEvaluatePortal(type, light, x, n, normalize3(lightVec), &portalPdf,
                                                              gLightHeader, gLightData, &portalType, TEXTURE_ARGS_PASS);
                    if (portalPdf != 0.f)
                        le = portal;
                }
#ifdef STOCHASTIC_CLAMP
                if (type == LIGHT_MESH && lightIdx < gConstants.m_nLights)
                {
                    const float2 radius = gLightRadius[lightIdx];
                    const float d = length3(lightVec);
                    if (d > radius.x)
                        pdf *= radius.x * radius.x / (d * d);
                    if (d > radius.y)
                        pdf = 0.f;
                }
#endif
                const bool wrongSide = !lightOnLeavingSide(ng, lightVec, segment, transmission);
                shadowRay.m_from = from;
                shadowRay.m_to = RayOffset_shadowEnd(shadowRay.m_from, x, x + lightVec,
                                                     samplingLightNormal(type, light, time), epsilon);
                alive = !wrongSide && pdf != 0.f &&
                        (le.x != 0.f || le.y != 0.f || le.z != 0.f || samplingEmissionByMaterial(type, light));
            }
        }
        toLight.m_from = x;
        toLight.m_to = x + lightVec;
    }
    shadowRay.m_from.w = alive ? 1.f : 0.f;
    shadowRay.m_to.w = time;
    // Shadow rays carry no differentials: no kernel shades with a shadow ray's footprint (the
    // emissive pass and the see-through walk leave the texture footprint out).
#ifdef SAMPLING_CONSTANT_EMITTERS
    if (alive)
        le = samplingConstantEmission(&toLight, (int)selection.x, le, gLightHeader, gLightData, gEmitterConstants);
#endif
    le.w = pdf;
    *throughputOut = alive ? le : make_float4(0.f, 0.f, 0.f, 0.f);
    // The path goes on with the numbers after the light sample's, and so does the shadow record.
    // The shadow record's path and pixel words are not written: the walk's start fills them for
    // its live rays, and the later kernels take both from the path's own record.
    CLOSE_RANDOM(seeds);
    *seedsOut = randStateLocal.m_seed;
    *shadowRayG = shadowRay;
#ifdef SAMPLING_EMISSIVE_HITS
    if (alive)
        samplingEmissiveHit(&toLight, (int)selection.x, gLightHeader, gLightData, gTempStorage + 2 * gIdx);
#endif
}
#undef SAMPLING_RADIUS_OR_HITS
