#line 2 "GraphMaterialSystemKernels3.cl"
// Implicit connection with graph materials: PrepareImplicitConnectionKernel picks, per ray, the
// light that the ray found (the environment for a ray that left the scene, the face's light for
// an emitter hit) and ImplicitConnectionKernel adds that light, weighted against light sampling
// by multiple importance sampling, to the image and the illumination AOVs. Variants by define:
// OV_ZERO_FALLOFF and the illumination AOV defines; PIC_SPLIT_POWER_PDF: the preparation also
// writes the probability with which the split by-power light sampler picks the found light (as
// its CalcLightSelectionPdfKernel would after it), from the sampler's tables; PIC_NO_PASSTHROUGH:
// no material of the scene has a pass-through lobe.
#include "LightSelection.cl"
#line 10 "GraphMaterialSystemKernels3.cl"

// Constants of the implicit connection (32 bytes).
typedef struct
{
    uint4 m_randParam;
    float m_radianceMax;  // largest radiance added by a hit after the second non-transparent segment
    u32 m_onlyIndirect;   // 1: nothing is added for paths of depth below 2
    u32 m_padd0;
    u32 m_padd1;
} IcConsts;

// The arrays of the wave's rays, shading data and path data that the kernels below read and write,
// taken from the buffers' headers once at a kernel's start. A device on the host's cores runs a
// group's items one after another: behind the barrier that follows, the group keeps them once, and
// no item decodes a header again behind the stores of the items before it.
typedef struct
{
    SoaArray m_rays;
    SoaArray m_throughput;
    SoaArray m_localIdx;
    SoaArray m_globalIdx;
    SoaArray m_flags;
    SoaArray m_depth;
    SoaArray m_nPrev;
    SoaArray m_xPrev;
} PicArrays;

static inline PicArrays picArrays(GLOBAL(char) gRays, GLOBAL(char) gShadingData, GLOBAL(char) gPathData)
{
    PicArrays a;
    a.m_rays = soaArray(gRays, RAYDATA_RAY_ARRAY);
    a.m_throughput = soaArray(gShadingData, SHADINGDATA_THROUGHPUT_ARRAY);
    a.m_localIdx = soaArray(gShadingData, SHADINGDATA_LOCALIDX_ARRAY);
    a.m_globalIdx = soaArray(gShadingData, SHADINGDATA_GLOBALIDX_ARRAY);
    a.m_flags = soaArray(gPathData, PATHDATA_PATHFLAGS_ARRAY);
    a.m_depth = soaArray(gPathData, PATHDATA_PATHDEPTH_ARRAY);
    a.m_nPrev = soaArray(gPathData, PATHDATA_NPREV_ARRAY);
    a.m_xPrev = soaArray(gPathData, PATHDATA_XPREV_ARRAY);
    return a;
}


// The implicit connection of path slot gIdx (below the live-ray count).
static inline void implicitConnection(SCENE_ARGS, TEXTURE_ARGS, const PicArrays* arrays, GLOBAL(Hit) gHits,
                                      GLOBAL(ClosureParams) gClosureParams, GLOBAL(float2) gLightSelectionInfo,
                                      GLOBAL(int2) gLightHeader, GLOBAL(char) gLightData, GLOBAL(float4) gOutBuff,
                                      AOV_ILLUMINATION_ARG_TYPE_LIST const IcConsts cConsts, int gIdx)
{
    const u32 localIdx = *(GLOBAL(const u32))soaArrayAt(arrays->m_localIdx, (u32)gIdx);
    if (localIdx == 0xffffffffu)
        return;
    GLOBAL(Hit) hit = gHits + gIdx;
    if (!HitHasHit(hit))
        return;
    // Most hits are neither a pass-through lobe nor on a light: they leave before the path's
    // records and the rest of the closure are read (without pass-through lobes in the scene,
    // PIC_NO_PASSTHROUGH, before the closure's kind is read too).
#ifdef PIC_NO_PASSTHROUGH
    if (gLightSelectionInfo[gIdx].x == -1.f)
        return;
#else
    if ((u32)gClosureParams[gIdx].m_type != BRDF_PASSTHROUGH && gLightSelectionInfo[gIdx].x == -1.f)
        return;
#endif
    GLOBAL(PathFlags) pathFlags = (GLOBAL(PathFlags))soaArrayAt(arrays->m_flags, localIdx);
    GLOBAL(PathDepth) pathDepth = (GLOBAL(PathDepth))soaArrayAt(arrays->m_depth, localIdx);
    const int nonTransparentDepth = PathDepthGetNonTransparentPathDepth(pathDepth);
    const float radianceMax = nonTransparentDepth < 2 ? FLT_MAX : cConsts.m_radianceMax;
    GLOBAL(const Ray) ray = (GLOBAL(const Ray))soaArrayAt(arrays->m_rays, (u32)gIdx);
    const float4 rayVec = ray->m_to - ray->m_from;
    const float4 throughput = *(GLOBAL(const float4))soaArrayAt(arrays->m_throughput, (u32)gIdx);
    const int pixel = (int)*(GLOBAL(const u32))soaArrayAt(arrays->m_globalIdx, (u32)gIdx);
    ClosureParams cp = gClosureParams[gIdx];
    ClosureParams* closure = &cp;
    const u32 type = (u32)closure->m_type;
    if (type == BRDF_PASSTHROUGH)
    {
        if (dot3F4(getN(closure), rayVec) <= 0.f)
        {
            const float4 c = min(getCoeff(closure) / closure->m_pdf * throughput, radianceMax);
            accXYZ(gOutBuff, pixel, c);
        }
        return;
    }
    const float2 selection = gLightSelectionInfo[gIdx];
    if (selection.x == -1.f)
        return;
    const bool isPrimary = PathFlagsGetFlagG(pathFlags, SDFLAGS_IS_PRIMARY);
    const bool visibleAsLight =
        hit->m_subShapeIdx < 0 ||
        ShapeDataIsFlagSet(Scene_getSubShapeData(hit->m_subShapeIdx, SCENE_ONLY_ARG_LIST), SHAPEDATA_FLAG_VISIBLE_LIGHT);
    if (isPrimary && !visibleAsLight)
    {
        closure->m_type = BRDF_TRANSPARENT;
        setCoeff(closure, make_float4(1.f, 1.f, 1.f, 0.f));
        closure->m_pdf = 1.f;
        gClosureParams[gIdx] = cp;
        pathFlags->m_sampledBrdfType = (u8)BRDF_TRANSPARENT;
        return;
    }

    {
        const int lightIdx = (int)selection.x;
        const int lightType = Light_getType(lightIdx, gLightHeader);
        LightPtr light = Light_getPtr(lightIdx, gLightHeader, gLightData);
        const float time = Ray_getTimeG(ray);
        float4 c = getCoeff(closure);
        // The emission is one lobe of the material chosen with the closure's pdf: divided by it,
        // so that a material that also reflects keeps its full emission on average.
        if (brdfIsEmissive(type) && closure->m_pdf > 0.f)
            c = c / closure->m_pdf;
        {
            // A portal face shows its environment light (a sky portal its radiance alone).
            float portalPdf = 0.f;
            int portalType = -1;
            const float4 nPrev = *(GLOBAL(const float4))soaArrayAt(arrays->m_nPrev, localIdx);
            const float4 value = LightEvaluatePortal(lightType, light, ray->m_from, nPrev,
                                                     normalize3(rayVec), &portalPdf, gLightHeader, gLightData,
                                                     &portalType, TEXTURE_ARGS_PASS);
            if (portalPdf != 0.f)
                c = portalType == LIGHT_SKY ? value : c * value;
        }
        const int lightGroup = getLightGroupIdx(lightType, light);
        float4 geomN;
        const float area = Scene_getGeomNormalAndArea(hit->m_idx, hit->m_subShapeIdx, time, &geomN, SCENE_ONLY_ARG_LIST);
#ifdef OV_ZERO_FALLOFF
        const float4 dir = normalize3(rayVec);
        const float cosTheta = fabs(dot3F4(geomN, -dir));
        const float invCos = cosTheta == 0.f ? 0.f : 1.f / cosTheta;
        const float invArea = area == 0.f ? 0.f : 1.f / area;
        float lightPdf = invCos * invArea;
#else
        // The density light sampling at the previous vertex draws the hit point with: from the
        // point it drew its light samples from, not from this ray's start off its surface (far
        // from the origin the offset is a share of the distance to a light close by), by the
        // formula of the light sample itself.
        const float4 xPrev = *(GLOBAL(const float4))soaArrayAt(arrays->m_xPrev, localIdx);
        const float4 toHit = ray->m_from + rayVec * hit->m_fraction - xPrev;
        float lightPdf = MeshLight_areaPdfToSolidAngle(toHit, geomN, area);
#endif
        // The density light sampling draws this point with: times the light's selection
        // probability. After a bounce that is not singular a selection of 0 is that probability
        // (a light of no power, never drawn: the hit takes all the weight, as on the CPU path);
        // after a singular one a sampler may leave 0 for a probability it did not work out.
        const u32 rayType = pathFlags->m_rayType;
        if (selection.y != 0.f || !brdfIsSingular(rayType))
            lightPdf *= selection.y;
        const float brdfPdf = pathFlags->m_prevPdf;
        if (brdfPdf == 0.f)
            return;
        const float w = brdfPdf == IS_NOT_USE_MIS ? 1.f : balanceH(brdfPdf, lightPdf);
        if (brdfIsTransparent(rayType) ? !isPrimary : !brdfIsSpecular(rayType))
            c = c * w;
        c = min(c * throughput, radianceMax);
        c.w = 1.f;
        const int depth = PathFlagsGetPathDepthG(pathFlags);
        if (!(depth < 2 && cConsts.m_onlyIndirect == 1u))
            accXYZ(gOutBuff, pixel, c);
        aovAccumulateColor(AOV_ILLUMINATION_ARG_LIST c, pixel, pathFlags->m_firstHitBrdf, nonTransparentDepth - 1,
                           lightGroup);
#ifdef AOV_EMISSION
        if (depth == 0)
            accHalf4xyz(gAovEmission, pixel, c);
#endif
    }

    if (!visibleAsLight)
    {
        closure->m_type = BRDF_TRANSPARENT;
        setCoeff(closure, make_float4(1.f, 1.f, 1.f, 0.f));
        closure->m_pdf = 1.f;
        gClosureParams[gIdx] = cp;
        pathFlags->m_prevPdf = IS_NOT_USE_MIS;
    }
    else
        HitClear(hit);
}

#ifdef PIC_SPLIT_POWER_PDF
#define PIC_SELECTION_PDF_ARGS                                                                              \
    , GLOBAL(const int) gPdfLightIdx, GLOBAL(const float) gPdfCdf, int4 cPdfLightOffsets, int4 cPdfCdfOffsets, \
        int4 cPdfNLights
// The selection of light idx found with weight: the sampler's probability of idx replaces the
// weight, as the sampler's own probability kernel does to every selection of a light.
#define PIC_SELECTION(idx, weight)                                                                           \
    ((idx) != -1 ? make_float2((float)(idx), LightSelect_splitPowerPdf((idx), gLightHeader, gPdfLightIdx,     \
                                                                       gPdfCdf, cPdfLightOffsets,              \
                                                                       cPdfCdfOffsets, cPdfNLights))          \
                 : make_float2(-1.f, (weight)))
#define PIC_SELECTION_PDF_PASS , gPdfLightIdx, gPdfCdf, cPdfLightOffsets, cPdfCdfOffsets, cPdfNLights
#else
#define PIC_SELECTION_PDF_ARGS
#define PIC_SELECTION_PDF_PASS
#define PIC_SELECTION(idx, weight) make_float2((float)(idx), (weight))
#endif

// The preparation of path slot gIdx (below the live-ray count).
static inline void prepareImplicitConnection(SCENE_ARGS, const PicArrays* arrays, GLOBAL(Hit) gHits,
                                             GLOBAL(ClosureParams) gClosureParams, GLOBAL(int2) gLightHeader,
                                             GLOBAL(char) gLightData, GLOBAL(float2) gLightSelectionInfoOut,
                                             const int cbEnvLightIdx, const u8 hasBackgrounds PIC_SELECTION_PDF_ARGS,
                                             int gIdx)
{
    gLightSelectionInfoOut[gIdx] = make_float2(-1.f, 0.f);
    const u32 localIdx = *(GLOBAL(const u32))soaArrayAt(arrays->m_localIdx, (u32)gIdx);
    if (localIdx == 0xffffffffu)
        return;
    GLOBAL(PathFlags) pathFlags = (GLOBAL(PathFlags))soaArrayAt(arrays->m_flags, localIdx);
    if (PathFlagsGetFlagG(pathFlags, SDFLAGS_SCATTER_EVENT))
        return;
    GLOBAL(Hit) hit = gHits + gIdx;
    const float weight = brdfIsSingular((u32)pathFlags->m_rayType) ? 0.f : 1.f;
    if (!HitHasHit(hit))
    {
        if (!HitWasTerminated(hit))
            gLightSelectionInfoOut[gIdx] = PIC_SELECTION(cbEnvLightIdx, weight);
        return;
    }
    GLOBAL(Ray) ray = (GLOBAL(Ray))soaArrayAt(arrays->m_rays, (u32)gIdx);
    bool portal;
    const int lightIdx = hitFaceLight(hit, ray, gLightHeader, gLightData, &portal, SCENE_ONLY_ARG_LIST);
    if (lightIdx != -1 && (brdfIsEmissive((u32)gClosureParams[gIdx].m_type) || portal))
        gLightSelectionInfoOut[gIdx] = PIC_SELECTION(lightIdx, weight);
    const bool catcher =
        hit->m_subShapeIdx >= 0 &&
        ShapeDataIsFlagSet(Scene_getSubShapeData(hit->m_subShapeIdx, SCENE_ONLY_ARG_LIST), SHAPEDATA_FLAG_SHADOW_CATCHER);
    PathFlagsSetFlagG(pathFlags, SDFLAGS_SHADOW_CATCHER, catcher);
    if (portal && PathFlagsGetFlagG(pathFlags, SDFLAGS_IS_PRIMARY) && hasBackgrounds != 0)
        HitClear(hit);
}

__kernel void ImplicitConnectionKernel(SCENE_ARGS, TEXTURE_ARGS, GLOBAL(uint2) gRandSeeds, GLOBAL(char) gRays,
                                       GLOBAL(Hit) gHits, GLOBAL(char) gShadingData, GLOBAL(int) gNRays,
                                       GLOBAL(ClosureParams) gClosureParams, GLOBAL(float2) gLightSelectionInfo,
                                       GLOBAL(int2) gLightHeader, GLOBAL(char) gLightData, GLOBAL(float4) gOutBuff,
                                       GLOBAL(char) gPathData, AOV_ILLUMINATION_ARG_TYPE_LIST const IcConsts cConsts)
{
    (void)gRandSeeds;
    const int gIdx = get_global_id(0);
    const PicArrays arrays = picArrays(gRays, gShadingData, gPathData);
    SOA_KEEP_ARRAYS_FOR_GROUP();
    if (gIdx >= gNRays[0])
        return;
    implicitConnection(SCENE_ARG_LIST, TEXTURE_ARGS_PASS, &arrays, gHits, gClosureParams, gLightSelectionInfo,
                       gLightHeader, gLightData, gOutBuff, AOV_ILLUMINATION_ARG_LIST cConsts, gIdx);
}

__kernel void PrepareImplicitConnectionKernel(SCENE_ARGS, TEXTURE_ARGS, GLOBAL(char) gRays, GLOBAL(Hit) gHits,
                                              GLOBAL(char) gShadingData, GLOBAL(int) gNRays,
                                              GLOBAL(ClosureParams) gClosureParams, GLOBAL(char) gPathData,
                                              GLOBAL(int2) gLightHeader, GLOBAL(char) gLightData,
                                              GLOBAL(float2) gLightSelectionInfoOut, const int cbEnvLightIdx,
                                              const u8 hasBackgrounds PIC_SELECTION_PDF_ARGS)
{
    const int gIdx = get_global_id(0);
    const PicArrays arrays = picArrays(gRays, gShadingData, gPathData);
    SOA_KEEP_ARRAYS_FOR_GROUP();
    if (gIdx >= gNRays[0])
        return;
    prepareImplicitConnection(SCENE_ARG_LIST, &arrays, gHits, gClosureParams, gLightHeader, gLightData,
                              gLightSelectionInfoOut, cbEnvLightIdx, hasBackgrounds PIC_SELECTION_PDF_PASS, gIdx);
}

// Both in one launch, for a render in which nothing runs between them (no background shader and
// the selection probabilities from the preparation): the connection's arguments, then the
// preparation's constants and tables.
__kernel void PrepareAndConnectImplicitKernel(SCENE_ARGS, TEXTURE_ARGS, GLOBAL(uint2) gRandSeeds, GLOBAL(char) gRays,
                                              GLOBAL(Hit) gHits, GLOBAL(char) gShadingData, GLOBAL(int) gNRays,
                                              GLOBAL(ClosureParams) gClosureParams,
                                              GLOBAL(float2) gLightSelectionInfo, GLOBAL(int2) gLightHeader,
                                              GLOBAL(char) gLightData, GLOBAL(float4) gOutBuff,
                                              GLOBAL(char) gPathData,
                                              AOV_ILLUMINATION_ARG_TYPE_LIST const IcConsts cConsts,
                                              const int cbEnvLightIdx, const u8 hasBackgrounds PIC_SELECTION_PDF_ARGS)
{
    (void)gRandSeeds;
    const int gIdx = get_global_id(0);
    const PicArrays arrays = picArrays(gRays, gShadingData, gPathData);
    SOA_KEEP_ARRAYS_FOR_GROUP();
    if (gIdx >= gNRays[0])
        return;
    prepareImplicitConnection(SCENE_ARG_LIST, &arrays, gHits, gClosureParams, gLightHeader, gLightData,
                              gLightSelectionInfo, cbEnvLightIdx, hasBackgrounds PIC_SELECTION_PDF_PASS, gIdx);
    implicitConnection(SCENE_ARG_LIST, TEXTURE_ARGS_PASS, &arrays, gHits, gClosureParams, gLightSelectionInfo,
                       gLightHeader, gLightData, gOutBuff, AOV_ILLUMINATION_ARG_LIST cConsts, gIdx);
}
