#line 2 "OocShaderExec.cl"
// Shading of the path tracer's ray waves with graph materials whose textures come through the
// out-of-core line cache. Each launch is one pass of the host's page-fault loop: a work item runs
// only while its fault flag is set; a texture read that misses the cache requests the line and
// sets the flag again, and the work item then leaves without writing anything (its random state
// included), so that the next pass repeats the same evaluation once the line is resident.
// Variants by define as the in-core shading kernel: EMISSIVE_ONLY, VOLUME_ONLY, MATERIAL_STACK.

__kernel void OocShaderExecKernel(SCENE_ARGS, TEXTURE_ARGS, GLOBAL(char) gRays,
#if !defined(EMISSIVE_ONLY) && !defined(VOLUME_ONLY)
                                  GLOBAL(Hit) gHits,
#endif
                                  GLOBAL(char) gShadingData, GLOBAL(int) gNRays,
#if !defined(EMISSIVE_ONLY) && !defined(VOLUME_ONLY)
                                  GLOBAL(HitNormal) gHitNormals,
#endif
                                  GLOBAL(uint2) gRandSeeds,
#ifdef EMISSIVE_ONLY
                                  GLOBAL(float4) gTempStorage, GLOBAL(char) gShadingDataOut,
#else
                                  GLOBAL(ClosureParams) gClosureParamsOut,
#endif
                                  GLOBAL(char) gPathData, OOC_TEX_ARGS, ShaderExecConsts gConstants)
{
    const int gIdx = get_global_id(0);
    if (gIdx >= gNRays[0])
        return;
    if (gOocPageFault[gIdx] == 0)
        return;
    gOocPageFault[gIdx] = 0;
    const uint4 cb_randParam = gConstants.m_randParam;

    GLOBAL(uint2) seeds = SHADINGDATA_RANDSEEDS(gShadingData, gIdx);
    OPEN_RANDOM(seeds);
#ifdef VOLUME_ONLY
    gClosureParamsOut[gIdx].m_type = BRDF_DEFAULT;
#endif
    GLOBAL(Ray) ray = RAYDATA_RAY(gRays, gIdx);
    if (!Ray_isAliveG(ray))
    {
#if !defined(VOLUME_ONLY) && !defined(EMISSIVE_ONLY)
        gClosureParamsOut[gIdx].m_type = BRDF_DEFAULT;
#endif
        return;
    }
    const u32 localIdx = *SHADINGDATA_LOCALIDX(gShadingData, gIdx);
    if (localIdx == 0xffffffffu)
        return;
    GLOBAL(PathFlags) pathFlags = PATHDATA_PATHFLAGS(localIdx);

    const float4 from = ray->m_from;
    const float4 to = ray->m_to;
    float4 position;
    float4 ns;
    float4 ng;
    float4 uv;
    float4 uv1 = make_float4(0.f, 0.f, 0.f, 0.f);
    int materialIdx;
    bool iblRay = false;
    int faceIdx = -1;
    int subShapeIdx = -1;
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
        if (pathFlags->m_currentVolMaterialIdx == 0xffffffffu)
            return;
        position = from;
        ns = make_float4(1.f, 1.f, 1.f, 1.f);
        ng = ns;
        const float2 puv = *PATHDATA_UV(localIdx);
        uv = make_float4(puv.x, puv.y, 0.f, 0.f);
        materialIdx = (int)pathFlags->m_currentVolMaterialIdx;
    }
#else
    GLOBAL(Hit) hit = gHits + gIdx;
    iblRay = !HitHasHit(hit);
    // A scattering point keeps the medium's closure.
    if (PathFlagsGetFlagG(pathFlags, SDFLAGS_SCATTER_EVENT))
        return;
    {
        GLOBAL(const HitNormal) hn = gHitNormals + gIdx;
        position = from + (to - from) * hit->m_fraction;
        HitNormalGetSurface(hn, &ng, &ns, &uv, &uv1);
        materialIdx = (int)hn->m_materialIdx;
        faceIdx = hit->m_idx;
        subShapeIdx = hit->m_subShapeIdx;
    }
#endif
    position.w = 0.f;
    if (materialIdx < 0)
        return;

    GLOBAL(const GraphMaterialDescCmp) descs = (GLOBAL(const GraphMaterialDescCmp))Scene_getMaterialDesc(SCENE_ONLY_ARG_LIST);
#ifdef VOLUME_ONLY
    const u32 start = descs[materialIdx].m_volumeNode;
#else
    const u32 start = descs[materialIdx].m_surface;
#endif
    if (start == 0xffffffffu)
        return;
    const GraphMaterialDescCmp desc = descs[materialIdx];

    ShaderInputs si;
    initShaderInputs(&si);
    setRenderOrigin(&si, gConstants.m_renderOrigin);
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
    si.m_faceIdx = faceIdx;
    si.m_subShapeIdx = subShapeIdx;
    if (!iblRay)
    {
#if !defined(EMISSIVE_ONLY) && !defined(VOLUME_ONLY)
        const bool secondTri = HitNormalGetHitSecondTri(gHitNormals + gIdx);
        calcTangentAxi1(position, hit, secondTri, Ray_getTimeG(ray), ns, &si.m_dpdu, &si.m_dpdv, SCENE_ONLY_ARG_LIST);
        GLOBAL(const RayDiffs) diffs = RAYDATA_RAYDIFFS(gRays, gIdx);
        float2 dx, dy;
        gmkTextureDifferentials(faceIdx, subShapeIdx, secondTri, from, to - from,
                                makeFloat3From4HalfsG((GLOBAL(const half))diffs->m_ddxDir),
                                makeFloat3From4HalfsG((GLOBAL(const half))diffs->m_ddyDir), &dx, &dy,
                                SCENE_ONLY_ARG_LIST);
        vstore_half(dx.x, 0, (half*)si.m_rayDiffX);
        vstore_half(dx.y, 1, (half*)si.m_rayDiffX);
        vstore_half(dy.x, 0, (half*)si.m_rayDiffY);
        vstore_half(dy.y, 1, (half*)si.m_rayDiffY);
#endif
        if (subShapeIdx >= 0)
            si.m_origin = Scene_getSubShapeData(subShapeIdx, SCENE_ONLY_ARG_LIST)->m_origin;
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
    const float roughnessClamp = depth == 0 ? 0.f : gConstants.m_roughnessCap;
    const int oocRayIdx = gIdx;
    closure = ClosureEval((const GLOBAL(uint4))Scene_getMaterialPtr(SCENE_ONLY_ARG_LIST), 0xffffffffu, start, &si,
                          roughnessClamp, depth, &throughputMul, CLOSURE_TEXTURE_ARGS_PASS, R_ARG_LIST
                          CLOSURE_SCENE_ARGS_PASS);
    // A missing line: nothing is written; the next pass repeats this evaluation.
    if (gOocPageFault[gIdx] != 0)
        return;

    GLOBAL(float4) throughput = SHADINGDATA_THROUGHPUT(gShadingData, gIdx);
    throughputMul.w = 1.f;
    *throughput = *throughput * throughputMul;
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
#if !defined(VOLUME_ONLY)
    *PATHDATA_UV(localIdx) = make_float2(uv.x, uv.y);
#endif
    pathFlags->m_sampledBrdfType = (u8)closure.m_type;
    gClosureParamsOut[gIdx] = closure;
#endif
    CLOSE_RANDOM(seeds);
}
