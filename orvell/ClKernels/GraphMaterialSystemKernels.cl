#line 2 "GraphMaterialSystemKernels.cl"
// Shading of the path tracer's ray waves with graph materials: ShaderExecuteKernel runs the
// compiled material program at each ray's hit and leaves one closure record per ray for the
// later kernels; FillVolumeIdxKernel sets the medium that paths start in.
// Variants by define: EMISSIVE_ONLY (emission of light samples for the shadow rays),
// VOLUME_ONLY (volume programs of the medium a path is in), MATERIAL_STACK (nested
// dielectrics), FORCE_DIFFUSE, AOV_DIFFUSE_ALBEDO, GMK_NO_SURFACE_FRAME (no material reads the
// tangent frame or the texture footprint: both stay zero), GMK_NO_PATH_UV (no material holds a
// medium: the volume shading, the only reader of the path's texture coordinates, never runs and
// they are not stored), GMK_NO_AO (no material has an ambient-occlusion node: the occlusion
// estimates are not read and stay zero), GMK_CONSTANT_SURFACES (the surface shading of the
// materials whose closure is a constant but for the hit's normal copies it from a per-material
// table, GraphMaterialSystem::constantSurfaces, instead of running the program).

// The material program interpreter is present only when every text it needs came before;
// without it every hit gets the empty closure (BRDF_DEFAULT).
#if defined(CLOSURE_EVAL_NULL)
#define GMK_CLOSURE_EVAL 1
#endif

__kernel void FillVolumeIdxKernel(GLOBAL(char) gShadingData, GLOBAL(char) gPathData, GLOBAL(int) gNRays, uint2 cVolumeIdx)
{
    const int gIdx = get_global_id(0);
    if (gIdx >= gNRays[0])
        return;
    const u32 localIdx = *SHADINGDATA_LOCALIDX(gShadingData, gIdx);
    if (localIdx == 0xffffffffu)
        return;
    GLOBAL(PathFlags) flags = PATHDATA_PATHFLAGS(localIdx);
    if (PathFlagsGetPathDepthG(flags) != 0)
        return;
    flags->m_currentVolMaterialIdx = cVolumeIdx.x != 0xffffffffu ? cVolumeIdx.x : cVolumeIdx.y;
}

#if defined(GMK_COUNT_DEPTH) && (defined(EMISSIVE_ONLY) || defined(VOLUME_ONLY))
#error "only the surface shading counts the bounce"
#endif
#ifdef AOV_DIFFUSE_ALBEDO
#define GMK_ALBEDO_PARAM GLOBAL(half) gAovDiffuseAlbedo,
#define GMK_ALBEDO_ARG gAovDiffuseAlbedo,
#else
#define GMK_ALBEDO_PARAM
#define GMK_ALBEDO_ARG
#endif
#ifdef EMISSIVE_ONLY
#define GMK_SHADE_OUT_PARAMS GLOBAL(float4) gTempStorage, GLOBAL(char) gShadingDataOut
#define GMK_SHADE_OUT_ARGS gTempStorage, gShadingDataOut
#else
#define GMK_SHADE_OUT_PARAMS GLOBAL(ClosureParams) gClosureParamsOut
#define GMK_SHADE_OUT_ARGS gClosureParamsOut
#endif
#ifdef GMK_COUNT_DEPTH
#define GMK_COUNT_PARAM , int4 cMaxDepth
#define GMK_COUNT_ARG , cMaxDepth
// IncrementDepthKernel's count of the bounce of lobe `kind` for path slot `slot` of this ray.
#define GMK_COUNT_BOUNCE(kind, slot) \
    countPathBounce((unsigned int)(kind), cMaxDepth, PATHDATA_PATHDEPTH(slot), gHits + gIdx)
#else
#define GMK_COUNT_PARAM
#define GMK_COUNT_ARG
#define GMK_COUNT_BOUNCE(kind, slot)
#endif
#ifdef GMK_CONSTANT_SURFACES
#if defined(EMISSIVE_ONLY) || defined(VOLUME_ONLY) || defined(MATERIAL_STACK)
#error "the table of constant closures serves the surface shading without the stack of media"
#endif
#define GMK_CONSTANT_PARAM , GLOBAL(const ClosureParams) gSurfaceConstants
#define GMK_CONSTANT_ARG , gSurfaceConstants
#else
#define GMK_CONSTANT_PARAM
#define GMK_CONSTANT_ARG
#endif
// The shading of ray gIdx (ShaderExecuteKernel); variant GMK_COUNT_DEPTH then counts the bounce
// as IncrementDepthKernel does (cMaxDepth: the largest diffuse, glossy, refraction and
// glossy-refraction depths), with the lobe and the path slot it holds; variant
// GMK_CONSTANT_SURFACES reads the closures of the constant materials from gSurfaceConstants (one
// record per material, type CONSTANT_SURFACE_NONE where the program runs). Kept out of line: a
// compiler that runs the work items of a group in a loop keeps every private record of the
// kernel (the shading inputs, the closure, the material program's stack: about 1 KB per item) in
// an array over the group, which a group of 2048 items streamed through the caches as 2 MB of
// stack; in a frame of its own the records of one item stay in the first-level cache.
// cb_renderOrigin: the world position of the scene's rendering origin, which positions are
// relative to (xyz).
static __attribute__((noinline)) void gmkShaderExecute(const int gIdx, SCENE_ARGS, TEXTURE_ARGS, GLOBAL(char) gRays,
                                                       GLOBAL(Hit) gHits, GLOBAL(char) gShadingData,
                                                       GLOBAL(int) gNRays, GLOBAL(HitNormal) gHitNormals,
                                                       GLOBAL(float2) gAoDist, GMK_SHADE_OUT_PARAMS,
                                                       GLOBAL(char) gPathData, GMK_ALBEDO_PARAM
                                                       float cb_mfRoughnessCap, uint4 cb_randParam,
                                                       IBLSetMatIdx cb_iblMatIdx, float4 cb_renderOrigin GMK_COUNT_PARAM
                                                       GMK_CONSTANT_PARAM)
{
    if (gIdx >= gNRays[0])
        return;
#ifdef VOLUME_ONLY
    gClosureParamsOut[gIdx].m_type = BRDF_DEFAULT;
#endif
    GLOBAL(Ray) ray = RAYDATA_RAY(gRays, gIdx);
    if (!Ray_isAliveG(ray))
    {
#if !defined(VOLUME_ONLY) && !defined(EMISSIVE_ONLY)
        gClosureParamsOut[gIdx].m_type = BRDF_DEFAULT;
#endif
#ifdef GMK_COUNT_DEPTH
        const u32 deadIdx = *SHADINGDATA_LOCALIDX(gShadingData, gIdx);
        if (deadIdx != 0xffffffffu)
            GMK_COUNT_BOUNCE(BRDF_DEFAULT, deadIdx);
#endif
        return;
    }
    const u32 localIdx = *SHADINGDATA_LOCALIDX(gShadingData, gIdx);
    if (localIdx == 0xffffffffu)
        return;
    GLOBAL(PathFlags) pathFlags = PATHDATA_PATHFLAGS(localIdx);
    GLOBAL(Hit) hit = gHits + gIdx;
    const bool isIbl = !HitHasHit(hit);
#if !defined(VOLUME_ONLY) && !defined(EMISSIVE_ONLY)
    // A scattering point inside a medium keeps the medium's closure, whatever surface lies beyond.
    if (PathFlagsGetFlagG(pathFlags, SDFLAGS_SCATTER_EVENT))
    {
        GMK_COUNT_BOUNCE(gClosureParamsOut[gIdx].m_type, localIdx);
        return;
    }
#endif
#ifdef VOLUME_ONLY
    if (pathFlags->m_currentVolMaterialIdx == 0xffffffffu)
        return;
#endif

    GLOBAL(uint2) seeds = SHADINGDATA_RANDSEEDS(gShadingData, gIdx);
    OPEN_RANDOM(seeds);

    const float4 from = ray->m_from;
    const float4 to = ray->m_to;
    float4 position;
    float4 ns;
    float4 ng;
    float4 uv;
    float4 uv1 = make_float4(0.f, 0.f, 0.f, 0.f);
    int materialIdx;
    bool iblRay = isIbl;
#if defined(EMISSIVE_ONLY)
    {
        const float4 t0 = gTempStorage[2 * gIdx];
        const float4 t1 = gTempStorage[2 * gIdx + 1];
        position = to;
        ns = make_float4(t0.x, t0.y, t0.z, 0.f);
        ng = ns;
        materialIdx = (int)t0.w;
        uv = make_float4(t1.x, t1.y, 0.f, 0.f);
        iblRay = t1.w != 0.f;
    }
#elif defined(VOLUME_ONLY)
    {
        position = from;
        ns = make_float4(1.f, 1.f, 1.f, 1.f);
        ng = ns;
        const float2 puv = *PATHDATA_UV(localIdx);
        uv = make_float4(puv.x, puv.y, 0.f, 0.f);
        materialIdx = (int)pathFlags->m_currentVolMaterialIdx;
    }
#else
    {
        GLOBAL(const HitNormal) hn = gHitNormals + gIdx;
        position = from + (to - from) * hit->m_fraction;
        HitNormalGetSurface(hn, &ng, &ns, &uv, &uv1);
        materialIdx = (int)hn->m_materialIdx;
    }
#endif
    position.w = 0.f;

    GLOBAL(const GraphMaterialDescCmp) descs = (GLOBAL(const GraphMaterialDescCmp))Scene_getMaterialDesc(SCENE_ONLY_ARG_LIST);
    u32 start = 0xffffffffu;
    if (materialIdx >= 0)
    {
#ifdef VOLUME_ONLY
        start = descs[materialIdx].m_volumeNode;
#else
        start = descs[materialIdx].m_surface;
#endif
    }
    if (start == 0xffffffffu)
    {
#if !defined(VOLUME_ONLY) && !defined(EMISSIVE_ONLY)
        // No lobe here (a miss without an environment shader): the slot still holds the closure
        // of an earlier bounce, which the depth count must not take for this one.
        gClosureParamsOut[gIdx].m_type = BRDF_DEFAULT;
#endif
        CLOSE_RANDOM(seeds);
        GMK_COUNT_BOUNCE(BRDF_DEFAULT, localIdx);
        return;
    }
    const GraphMaterialDescCmp desc = descs[materialIdx];

    ShaderInputs si;
#if defined(GMK_CONSTANT_SURFACES) && defined(GMK_CLOSURE_EVAL)
    // A closure that is a constant but for the normal reads nothing of the hit or the ray.
    const ClosureParams constantClosure = gSurfaceConstants[materialIdx];
    const bool interpret = constantClosure.m_type == CONSTANT_SURFACE_NONE;
#else
    const bool interpret = true;
#endif
    if (interpret)
    {
        initShaderInputs(&si);
        setRenderOrigin(&si, cb_renderOrigin);
        si.m_p = position;
        si.m_n = ns;
        si.m_ng = ng;
        si.m_uv = make_float3(uv.x, uv.y, uv.z);
        si.m_uv1 = make_float3(uv1.x, uv1.y, uv1.z);
        si.m_inVec = normalize3(to - from);
        si.m_inVec.w = Ray_getTimeG(ray);
        si.m_outVec = make_float4(0.f, 0.f, 0.f, 0.f);
        si.m_origin = make_float4(0.f, 0.f, 0.f, 0.f);
        si.m_dpdu = make_float4(0.f, 0.f, 0.f, 0.f);
        si.m_dpdv = make_float4(0.f, 0.f, 0.f, 0.f);
        si.m_rayDiffX[0] = si.m_rayDiffX[1] = 0;
        si.m_rayDiffY[0] = si.m_rayDiffY[1] = 0;
        si.m_aoDist = 0.f;
        si.m_aoInvDist = 0.f;
        si.m_faceIdx = hit->m_idx;
        si.m_subShapeIdx = hit->m_subShapeIdx;
#if !defined(EMISSIVE_ONLY) && !defined(VOLUME_ONLY)
        if (!iblRay)
        {
#ifndef GMK_NO_AO
            const float2 ao = gAoDist[gIdx];
            si.m_aoDist = 1.f - ao.x;
            si.m_aoInvDist = 1.f - ao.y;
#endif
            if (hit->m_subShapeIdx >= 0)
                si.m_origin = Scene_getSubShapeData(hit->m_subShapeIdx, SCENE_ONLY_ARG_LIST)->m_origin;
#ifndef GMK_NO_SURFACE_FRAME
            // The tangent frame and the texture footprint, for the materials that read them.
            const bool secondTri = HitNormalGetHitSecondTri(gHitNormals + gIdx);
            calcTangentAxi1(position, hit, secondTri, Ray_getTimeG(ray), ns, &si.m_dpdu, &si.m_dpdv,
                            SCENE_ONLY_ARG_LIST);
            GLOBAL(const RayDiffs) diffs = RAYDATA_RAYDIFFS(gRays, gIdx);
            float2 dx, dy;
            gmkTextureDifferentials(hit->m_idx, hit->m_subShapeIdx, secondTri, from, to - from,
                                    makeFloat3From4HalfsG((GLOBAL(const half))diffs->m_ddxDir),
                                    makeFloat3From4HalfsG((GLOBAL(const half))diffs->m_ddyDir), &dx, &dy,
                                    SCENE_ONLY_ARG_LIST);
            vstore_half(dx.x, 0, (half*)si.m_rayDiffX);
            vstore_half(dx.y, 1, (half*)si.m_rayDiffX);
            vstore_half(dy.x, 0, (half*)si.m_rayDiffY);
            vstore_half(dy.y, 1, (half*)si.m_rayDiffY);
#endif
        }
#endif
    }

    const int depth = PathFlagsGetPathDepthG(pathFlags);
#if defined(MATERIAL_STACK) && !defined(EMISSIVE_ONLY)
    MaterialStackData stack = *PATHDATA_MATERIALSTACK(localIdx);
    if (depth == 0)
        clearMaterialStack(&stack);
    updateInputInfoWithMaterialStack(&stack, materialIdx, desc.m_materialIor, &si);
#endif

    ClosureParams closure;
    ClosureParamsInit(&closure);
    float4 throughputMul = make_float4(1.f, 1.f, 1.f, 1.f);
#if defined(GMK_CLOSURE_EVAL)
#ifdef GMK_CONSTANT_SURFACES
    if (!interpret)
        closure = constantSurfaceClosure(constantClosure, ns);
    else
#endif
    {
        const float roughnessClamp = depth == 0 ? 0.f : cb_mfRoughnessCap;
        closure = ClosureEval((const GLOBAL(uint4))Scene_getMaterialPtr(SCENE_ONLY_ARG_LIST), 0xffffffffu, start,
                              &si, roughnessClamp, depth, &throughputMul, TEXTURE_ARGS_PASS, R_ARG_LIST
#ifdef CLOSURE_SCENE_ARGS_PASS
                              CLOSURE_SCENE_ARGS_PASS
#endif
        );
    }
#endif

#if defined(FORCE_DIFFUSE) && !defined(EMISSIVE_ONLY)
    if (!brdfIsEmissive(closure.m_type) && !brdfIsRefraction(closure.m_type) && !brdfIsTransmission(closure.m_type))
    {
        closure.m_type = BRDF_LAMBERT;
        setCoeff(&closure, make_float4(0.5f, 0.5f, 0.5f, 0.f));
        closure.m_pdf = 1.f;
    }
#endif

#ifdef AOV_DIFFUSE_ALBEDO
    {
        const u32 pixel = *SHADINGDATA_GLOBALIDX(gShadingData, gIdx);
        float4 albedo;
        if ((int)desc.m_diffuse >= 0)
        {
            if (brdfIsDiffuseReflection(closure.m_type))
            {
                albedo = clamp(getCoeff(&closure), 0.f, 1.f);
                albedo.w = 1.f;
            }
            else
                albedo = make_float4(0.f, 0.f, 0.f, 1.f);
        }
        else
            albedo = iblRay ? make_float4(0.f, 0.f, 0.f, 1.f) : make_float4(1.f, 1.f, 1.f, 1.f);
        accHalf4(gAovDiffuseAlbedo, pixel, albedo);
    }
#endif

    // A factor of one leaves the path's throughput as it is: most materials give one, and the
    // throughput is then neither read nor written.
    if (throughputMul.x != 1.f || throughputMul.y != 1.f || throughputMul.z != 1.f)
    {
        GLOBAL(float4) throughput = SHADINGDATA_THROUGHPUT(gShadingData, gIdx);
        throughputMul.w = 1.f;
        *throughput = *throughput * throughputMul;
    }
    if (closure.m_type == BRDF_VOLUME)
        setGridIdx(&closure, (int)desc.m_heteroVolumeNode);

#if defined(EMISSIVE_ONLY)
    {
        GLOBAL(float4) out = SHADINGDATA_THROUGHPUT(gShadingDataOut, gIdx);
        if (iblRay)
        {
            closure.m_type = BRDF_EMISSIVE;
            setCoeff(&closure, getCoeff(&closure) * (*out).x);
        }
        float4 e = lightSampleEmission(&closure, iblRay);
        e.w = (*out).w;
        *out = e;
    }
#else
#if defined(MATERIAL_STACK)
    updateMaterialData(&si, materialIdx, desc.m_materialIor, &closure, &stack);
    *PATHDATA_MATERIALSTACK(localIdx) = stack;
#endif
#if !defined(VOLUME_ONLY) && !defined(GMK_NO_PATH_UV)
    *PATHDATA_UV(localIdx) = make_float2(uv.x, uv.y);
#endif
    pathFlags->m_sampledBrdfType = (u8)closure.m_type;
    gClosureParamsOut[gIdx] = closure;
    if (pathFlags->m_firstHitBrdf == 0xff)
    {
#if defined(VOLUME_ONLY)
        if (closure.m_type == BRDF_VOLUME)
            pathFlags->m_firstHitBrdf = (u8)BRDF_VOLUME;
#else
        if (!brdfIsTransparent(closure.m_type))
            pathFlags->m_firstHitBrdf = (u8)closure.m_type;
#endif
    }
#endif
#if defined(EMISSIVE_ONLY)
    // Emitters mostly draw no number: the slot's state is then not written again.
    const uint2 drawnFrom = *seeds;
    if (randStateLocal.m_seed.x != drawnFrom.x || randStateLocal.m_seed.y != drawnFrom.y)
        CLOSE_RANDOM(seeds);
#else
    CLOSE_RANDOM(seeds);
#endif
    GMK_COUNT_BOUNCE(closure.m_type, localIdx);
}

__kernel void ShaderExecuteKernel(SCENE_ARGS, TEXTURE_ARGS, GLOBAL(char) gRays, GLOBAL(Hit) gHits,
                                  GLOBAL(char) gShadingData, GLOBAL(int) gNRays, GLOBAL(HitNormal) gHitNormals,
                                  GLOBAL(float2) gAoDist, GLOBAL(uint2) gRandSeeds, GMK_SHADE_OUT_PARAMS,
                                  GLOBAL(char) gPathData, GMK_ALBEDO_PARAM float cb_mfRoughnessCap,
                                  uint4 cb_randParam, IBLSetMatIdx cb_iblMatIdx,
                                  float4 cb_renderOrigin GMK_COUNT_PARAM GMK_CONSTANT_PARAM)
{
    // A slot past the live rays does not call the shading (out of line, with its many arguments).
    if ((int)get_global_id(0) >= gNRays[0])
        return;
    gmkShaderExecute((int)get_global_id(0), SCENE_ARG_LIST, TEXTURE_ARGS_PASS, gRays, gHits, gShadingData, gNRays,
                     gHitNormals, gAoDist, GMK_SHADE_OUT_ARGS, gPathData, GMK_ALBEDO_ARG cb_mfRoughnessCap,
                     cb_randParam, cb_iblMatIdx, cb_renderOrigin GMK_COUNT_ARG GMK_CONSTANT_ARG);
}
#undef GMK_ALBEDO_PARAM
#undef GMK_ALBEDO_ARG
#undef GMK_SHADE_OUT_PARAMS
#undef GMK_SHADE_OUT_ARGS
#undef GMK_COUNT_PARAM
#undef GMK_COUNT_ARG
#undef GMK_COUNT_BOUNCE
#undef GMK_CONSTANT_PARAM
#undef GMK_CONSTANT_ARG
