#line 2 "GraphMaterialSystemKernels1.cl"
// Explicit connection with graph materials: BrdfEvalKernel weighs the light sample of each hit
// (the shadow ray and its light value, left by the light sampler) with the hit's closure and
// multiple importance sampling. Variants by define: BRDF16 (scattering events in media),
// AOV_SHADOW_CATCHER.

// Survival probability of Russian roulette applied to a pdf: from depth m_rrDepth on, the
// largest component of the path's throughput (read only then), at least m_rrMinThreshold and at
// most 1.
static inline float gmkRussianRouletteFactor(const BrdfEvalConstants* c, int depth, GLOBAL(const float4) throughput)
{
    if (c->m_rrDepth >= 0 && depth >= c->m_rrDepth)
    {
        const float4 t = *throughput;
        return clamp(max(max(t.x, t.y), t.z), c->m_rrMinThreshold, 1.f);
    }
    return 1.f;
}

__kernel void BrdfEvalKernel(SCENE_ARGS, TEXTURE_ARGS, GLOBAL(char) gRays, GLOBAL(Hit) gHits, GLOBAL(char) gShadingData,
                             GLOBAL(int) gNRays, GLOBAL(HitNormal) gHitNormals, GLOBAL(int2) gLightHeader,
                             GLOBAL(char) gLightData, GLOBAL(uint2) gRandSeeds, GLOBAL(float2) gLightSelectInfo,
                             GLOBAL(char) gPathData, GLOBAL(char) gShadingDataOut, GLOBAL(char) gRaysOut,
                             GLOBAL(ClosureParams) gClosureParams,
#ifdef AOV_SHADOW_CATCHER
                             GLOBAL(half) gAovShadowCatcher,
#endif
                             const BrdfEvalConstants gConstants)
{
    const int gIdx = get_global_id(0);
    // The arrays of the buffers the kernel reads and writes, taken from their headers at its
    // start. A device on the host's cores runs a group's items one after another: behind the
    // barrier these are kept once for the group, and no item decodes a header again behind the
    // stores of the items before it (which might alias it).
    const SoaArray localIdxIn = soaArray(gShadingData, SHADINGDATA_LOCALIDX_ARRAY);
    const SoaArray throughputIn = soaArray(gShadingData, SHADINGDATA_THROUGHPUT_ARRAY);
    const SoaArray seedsIn = soaArray(gShadingData, SHADINGDATA_RANDSEEDS_ARRAY);
    const SoaArray raysIn = soaArray(gRays, RAYDATA_RAY_ARRAY);
    const SoaArray lightOut = soaArray(gShadingDataOut, SHADINGDATA_THROUGHPUT_ARRAY);
    const SoaArray shadowRays = soaArray(gRaysOut, RAYDATA_RAY_ARRAY);
    const SoaArray flagsIn = soaArray(gPathData, PATHDATA_PATHFLAGS_ARRAY);
    SOA_KEEP_ARRAYS_FOR_GROUP();
    if (gIdx >= gNRays[0])
        return;
#if defined(__x86_64__) && !defined(_CPU)
    // A device on the host's cores runs a group's items one after another: the closure and the
    // hit normal of the item some places ahead are fetched while this one waits on its own (both
    // lines of each: an 80-byte record at a 16-byte boundary spans two, and the first lines alone
    // leave one line in five of a run of records out).
    if (gIdx + 16 < gNRays[0])
    {
        __builtin_prefetch((const void*)(size_t)(gClosureParams + gIdx + 16), 0);
        __builtin_prefetch((const void*)((size_t)(gClosureParams + gIdx + 16) + 64), 0);
        __builtin_prefetch((const void*)(size_t)(gHitNormals + gIdx + 16), 0);
        __builtin_prefetch((const void*)((size_t)(gHitNormals + gIdx + 16) + 64), 0);
    }
#endif
    const u32 localIdx = *(GLOBAL(const u32))soaArrayAt(localIdxIn, (u32)gIdx);
    if (localIdx == 0xffffffffu)
        return;
    GLOBAL(Ray) ray = (GLOBAL(Ray))soaArrayAt(raysIn, (u32)gIdx);
    GLOBAL(Hit) hit = gHits + gIdx;
    if (!Ray_isAliveG(ray) || !HitHasHit(hit))
        return;
    const float2 selection = gLightSelectInfo[gIdx];
    if (selection.y == 0.f)
        return;
    const float lightSelectionPdf = selection.y;
    GLOBAL(float4) out = (GLOBAL(float4))soaArrayAt(lightOut, (u32)gIdx);
    const float4 le = *out;
    // A sample the light drew with too low a density is dropped as the CPU path drops it: it adds
    // nothing (pdf 0) and its shadow ray is not read again.
    if (!lightSampleUsable(le.w, gConstants.m_pdfThreshold))
    {
        *out = make_float4(0.f, 0.f, 0.f, 0.f);
        Ray_setAliveG((GLOBAL(Ray))soaArrayAt(shadowRays, (u32)gIdx), false);
        return;
    }
#if !defined(AOV_SHADOW_CATCHER) && !defined(BRDF16)
    // A light sample without light (the light behind the surface, or blocked on the way) adds 0
    // whatever the closure's value, weight and pdf: its value stays 0, which the accumulation (its
    // one reader) adds as 0 whatever the pdf beside it, and its shadow ray is not read again.
    // Nothing of the path or its closure is read for it. (The shadow catcher reads the unshadowed
    // value; a scattering event's evaluation may draw numbers.)
    if (le.x == 0.f && le.y == 0.f && le.z == 0.f)
        return;
#endif
    // A singular light's sample is not weighed against the closure's own sampling.
    const bool singularLight = lightIsSingular(gLightHeader[(int)selection.x].x);

    GLOBAL(Ray) shadowRay = (GLOBAL(Ray))soaArrayAt(shadowRays, (u32)gIdx);
    const float pdf = le.w * lightSelectionPdf;
    const float4 inDir = ray->m_to - ray->m_from;
    const float4 inVec = normalize3(inDir);
    float4 hitPoint = ray->m_from + inDir * hit->m_fraction;
    hitPoint.w = 0.f;
    // The closure is weighed towards the light point from the point the light was sampled from (a
    // surface's hit point moved onto its face's plane): the shadow ray starts off the surface and
    // ends at the light point's offset, so its own direction leans towards the surface (and turns
    // over for a light closer than the offsets).
    float4 outVec = normalize3(shadowRay->m_to - hitPoint);
    GLOBAL(PathFlags) pathFlags = (GLOBAL(PathFlags))soaArrayAt(flagsIn, localIdx);
    const int depth = PathFlagsGetPathDepthG(pathFlags);
    GLOBAL(const float4) throughput = (GLOBAL(const float4))soaArrayAt(throughputIn, (u32)gIdx);
    const BrdfEvalConstants constants = gConstants;
    ClosureParams closure = gClosureParams[gIdx];

    GLOBAL(uint2) seeds = (GLOBAL(uint2))soaArrayAt(seedsIn, (u32)gIdx);
    OPEN_RANDOM_BRDF_EVAL(seeds);
    const uint2 drawnFrom = randStateLocal.m_seed;

    float4 f;
    float w;
    float nDotV;
    float brdfPdf;
    bool done = false;
#ifdef BRDF16
    if (PathFlagsGetFlagG(pathFlags, SDFLAGS_SCATTER_EVENT))
    {
        Volume volume;
        getVolumeProps(&closure, &volume.m_homogeneous.m_sigmaS, &volume.m_homogeneous.m_sigmaA,
                       &volume.m_homogeneous.m_emission, &volume.m_homogeneous.m_g);
        volume.m_type = VOLUME_HOMOGENEOUS;
        volume.m_flags = getVolumeFlags(&closure);
        f = Volume_Evaluate(&volume, R_ARG_LIST, hitPoint, -inVec, outVec);
        const float volumePdf = f.w * gmkRussianRouletteFactor(&constants, depth, throughput);
        w = singularLight ? 1.f : balanceH(pdf, volumePdf);
        nDotV = 1.f;
        brdfPdf = 1.f;
        done = true;
    }
#endif
    if (!done)
    {
        const u32 type = (u32)closure.m_type;
        const bool transmitting = brdfIsTransmission(type);
        const float4 ng = gHitNormals[gIdx].m_ng;
        float4 onFace = RayOffset_onFace(hitPoint, ng, gHitNormals[gIdx].m_offPlane, constants.m_epsilon);
        onFace.w = 0.f;
        outVec = normalize3(shadowRay->m_to - onFace);
        // The side from the stored direction (a sign, whatever its length) and the closure's
        // normal made unit before the side is known (the sign flip of a unit vector is exact):
        // neither waits for the other nor for inVec, which only lobes that read it take.
        const float4 nUnit = normalize3(getN(&closure));
        const float s = transmitting ? 1.f : (dot3F4(ng, -inDir) > 0.f ? 1.f : -1.f);
        if (brdfIsEmissive(type) || brdfIsSingular(type))
        {
            Ray_setAliveG(shadowRay, false);
            return;
        }
        const float4 ns = getN(&closure) * s;
#ifndef AOV_SHADOW_CATCHER
        // A light sample without light (the light behind the surface, or blocked on the way) adds
        // 0 whatever the closure's value and weight: the closure is not evaluated (its evaluation
        // draws no number) and only the pdf goes on. The shadow catcher reads the unshadowed value.
        if (le.x == 0.f && le.y == 0.f && le.z == 0.f)
        {
            f = make_float4(0.f, 0.f, 0.f, 0.f);
            w = 0.f;
        }
        else
#endif
        {
            float pdf1;
            if (((constants.m_diffuseRayDepth >> (depth + 1)) & 1u) != 0u)
            {
                f = make_float4(1.f / PI, 1.f / PI, 1.f / PI, 1.f);
                pdf1 = fabs(dot3F4(ns, outVec)) / PI;
            }
            else
            {
                setN(&closure, ns);
                const float4 n = nUnit * s;
                f = closureParamsExecAbout(&closure, n, inVec, outVec);
                pdf1 = closureParamsGetPdfAbout(&closure, n, inVec, outVec) * closure.m_pdf;
            }
            pdf1 *= gmkRussianRouletteFactor(&constants, depth, throughput);
            w = singularLight ? 1.f : balanceH(pdf, pdf1);
        }
        const float c = dot3F4(ns, outVec);
        nDotV = transmitting ? fabs(c) : max(0.f, c);
        brdfPdf = closure.m_pdf;
    }

    float4 intensity = le * f * nDotV * w;
    intensity.w = pdf * brdfPdf;
    *out = intensity;
    if (intensity.w == 0.f || nDotV == 0.f)
        Ray_setAliveG(shadowRay, false);

#ifdef AOV_SHADOW_CATCHER
    if (depth == 0)
    {
        float4 v = make_float4(0.f, 0.f, 0.f, 1.f);
        if (pdf != 0.f && nDotV != 0.f && hit->m_subShapeIdx >= 0 &&
            ShapeDataIsFlagSet(Scene_getSubShapeData(hit->m_subShapeIdx, SCENE_ONLY_ARG_LIST), SHAPEDATA_FLAG_SHADOW_CATCHER))
        {
            // The light's mean before the walk, which the walk's start keeps in the shadow ray's
            // pixel-index slot (its local-index slot holds the medium the walk starts in).
            const float leOrg = as_float(*SHADINGDATA_GLOBALIDX(gShadingDataOut, gIdx));
            const float4 third = make_float4(1.f / 3.f, 1.f / 3.f, 1.f / 3.f, 0.f);
            v = make_float4(dot3F4(third, le * nDotV / pdf), leOrg * nDotV / pdf, 1.f, 1.f);
        }
        accHalf4xyz(gAovShadowCatcher, (int)*SHADINGDATA_GLOBALIDX(gShadingData, gIdx), v);
    }
#endif
    // Most closures' evaluation draws no number: the slot's state is then not written again.
    if (randStateLocal.m_seed.x != drawnFrom.x || randStateLocal.m_seed.y != drawnFrom.y)
        CLOSE_RANDOM(seeds);
}
