#line 2 "OocShadowThroughput.cl"
// One pass of the shadow-ray transparency walk for worlds whose textures come through the
// out-of-core line cache: ExtendShadowRayKernel lets each listed shadow ray reach its light, pass a
// see-through surface (scaled by its transmission and moved past it) or be blocked, and with
// HAS_VOLUME attenuates it by the media it crosses, as the in-core pass does. Each launch is one
// pass of the host's page-fault loop: a work item runs only while its fault flag is set, and a
// closure evaluation that misses a line leaves the shadow ray, its throughput, its medium slot and
// its random state as they were, so that the next pass repeats the same step once the line is
// resident. The light pdf in the throughput's w is never changed.

// The throughput of a blocked ray: colour 0 with the light pdf kept. With the strale workaround the
// pdf is read where the value is used rather than on entry.
#ifdef HVX_0_OOC_STRALE_WORKAROUND
#define SHADOW_BLOCKED make_float4(0.f, 0.f, 0.f, (*throughputG).w)
#else
#define SHADOW_BLOCKED zero
#endif

// Arguments as the in-core pass, then the cache's: the path seeds, the index map of listed shadow
// rays and their count, the path wave's shading data, the shadow set (rays, hits, the hit normals
// of its curve hits, shading data), the path data, the cache arguments, the random parameters and
// the floor of the ray offsets and the scene's rendering origin.
__kernel void ExtendShadowRayKernel(SCENE_ARGS, TEXTURE_ARGS, GLOBAL(uint2) gRandSeeds, GLOBAL(const int) gIdxMap,
                                    GLOBAL(char) gShadingData, GLOBAL(const int) gNRays, GLOBAL(char) gShadowRays,
                                    GLOBAL(const Hit) gShadowHits, GLOBAL(const HitNormal) gShadowHitNormals,
                                    GLOBAL(char) gShadowShadingData,
                                    GLOBAL(char) gPathData, OOC_TEX_ARGS, uint4 cb_randParam, float cb_epsilon,
                                    float4 cb_renderOrigin)
{
    const int gIdx = get_global_id(0);
    if (gIdx >= gNRays[0])
        return;
    if (gOocPageFault[gIdx] == 0)
        return;
    gOocPageFault[gIdx] = 0;
    (void)gRandSeeds;
    (void)gPathData;
    (void)gShadingData;
    const int idx = gIdxMap[gIdx];
    GLOBAL(Ray) rayG = RAYDATA_RAY(gShadowRays, idx);
    if (!Ray_isAliveG(rayG))
        return;
    GLOBAL(uint2) seeds = SHADINGDATA_RANDSEEDS(gShadowShadingData, idx);
    OPEN_RANDOM(seeds);
    Ray ray = *rayG;
    GLOBAL(float4) throughputG = SHADINGDATA_THROUGHPUT(gShadowShadingData, idx);
    float4 throughput = *throughputG;
    float4 c = make_float4(1.f, 1.f, 1.f, 1.f);
    const float4 zero = make_float4(0.f, 0.f, 0.f, throughput.w);
    (void)zero;
    GLOBAL(u32) prevSlot = SHADINGDATA_LOCALIDX(gShadowShadingData, idx);
    int prevVolume = (int)*prevSlot;
    GLOBAL(const Hit) hit = gShadowHits + idx;
    const bool hasHit = HitHasHit(hit);
    GLOBAL(const GraphMaterialDescCmp) descs =
        (GLOBAL(const GraphMaterialDescCmp))Scene_getMaterialDesc(SCENE_ONLY_ARG_LIST);
    const int oocRayIdx = gIdx;

    // The segment reached the light.
    if (!hasHit && prevVolume == -1)
    {
        ray.m_from.w = 0.f;
        *rayG = ray;
        CLOSE_RANDOM(seeds);
        return;
    }
    const bool terminatedInVolume = !hasHit;
    const int materialIdx =
        terminatedInVolume ? prevVolume : Scene_getMaterialIdxForTriangle(hit->m_idx, hit->m_subShapeIdx, SCENE_ONLY_ARG_LIST).x;
    const GraphMaterialDescCmp desc = descs[materialIdx];
    if (!terminatedInVolume && desc.m_hasTransmission == 0u)
    {
        *throughputG = SHADOW_BLOCKED;
        ray.m_from.w = 0.f;
        *rayG = ray;
        CLOSE_RANDOM(seeds);
        return;
    }

    ShaderInputs si;
    const ShadowRayStop stop = shadowRayStop(&ray, hit, gShadowHitNormals + idx, terminatedInVolume, &si, SCENE_ONLY_ARG_LIST);
    setRenderOrigin(&si, cb_renderOrigin);
    const float4 hitPoint = stop.m_point;
    const bool exiting = stop.m_exiting;
    float4 throughputMul = make_float4(1.f, 1.f, 1.f, 1.f);
    const GLOBAL(uint4) program = (const GLOBAL(uint4))Scene_getMaterialPtr(SCENE_ONLY_ARG_LIST);

#ifdef HAS_VOLUME
    if (desc.m_volumeNode != 0xffffffffu)
    {
        if (exiting)
        {
            ClosureParams v = ClosureEval(program, 0xffffffffu, desc.m_volumeNode, &si, 0.f, 0, &throughputMul,
                                          CLOSURE_TEXTURE_ARGS_PASS, R_ARG_LIST CLOSURE_SCENE_ARGS_PASS);
            // A missing line: nothing is written; the next pass repeats this step.
            if (gOocPageFault[gIdx] != 0)
                return;
            if ((u32)v.m_type == BRDF_VOLUME)
                c = c * shadowRayMediumTransmittance(&v, desc.m_heteroVolumeNode, ray.m_from, &stop, R_ARG_LIST,
                                                     SCENE_ARG_LIST);
            prevVolume = -1;
        }
        else
            prevVolume = materialIdx;
        if (terminatedInVolume)
        {
            *prevSlot = (u32)prevVolume;
            *throughputG = throughput * make_float4(c.x, c.y, c.z, 1.f);
            ray.m_from.w = 0.f;
            *rayG = ray;
            CLOSE_RANDOM(seeds);
            return;
        }
    }
#endif
    if (terminatedInVolume)
    {
        // Without volume code a medium cannot attenuate: the segment reached the light.
        ray.m_from.w = 0.f;
        *rayG = ray;
        CLOSE_RANDOM(seeds);
        return;
    }

    if (desc.m_surface != 0xffffffffu)
    {
        if (hit->m_subShapeIdx >= 0)
            si.m_origin = Scene_getSubShapeData(hit->m_subShapeIdx, SCENE_ONLY_ARG_LIST)->m_origin;
        const ClosureParams closure = ClosureEval(program, 0xffffffffu, desc.m_surface, &si, 0.f, 0, &throughputMul,
                                                  CLOSURE_TEXTURE_ARGS_PASS, R_ARG_LIST CLOSURE_SCENE_ARGS_PASS);
        if (gOocPageFault[gIdx] != 0)
            return;
        if (shadowRayPasses(&closure))
        {
            c = c * (getCoeff(&closure) / closure.m_pdf);
            ray.m_from = RayOffset_pastHit(hitPoint, stop.m_dir, ray.m_from, cb_epsilon);
            ray.m_from.w = 1.f;
        }
        else
        {
            c = SHADOW_BLOCKED;
            ray.m_from.w = 0.f;
        }
    }

    // Every evaluation is done: the step is written.
#ifdef HAS_VOLUME
    *prevSlot = (u32)prevVolume;
#endif
    if (c.x + c.y + c.z == 0.f)
        throughput = SHADOW_BLOCKED;
    else
        throughput = throughput * make_float4(c.x, c.y, c.z, 1.f);
    *throughputG = throughput;
    *rayG = ray;
    CLOSE_RANDOM(seeds);
}
