#line 2 "GraphMaterialSystemKernels2.cl"
// Path continuation with graph materials: BrdfSampleKernel draws the next ray of each path from
// its closure (with Russian roulette) into the next wave; IncrementDepthKernel keeps the per-lobe
// bounce counters and ends paths over their depth limits. Variants by define: BRDF16
// (scattering events in media), HVX_166 (no forced diffuse sampling), GMK_NO_RAY_DIFFS (no
// shading reads a continuation ray's differentials: none are written).

// Whether the program holds a lobe kind that lets light through (the kernels are built with the
// kinds the scene's materials can produce: a closure of any other kind never reaches them).
#if defined(BRDF4) || defined(BRDF9) || defined(BRDF14) || defined(BRDF17) || defined(BRDF19)
#define GMK_TRANSMISSION 1
#else
#define GMK_TRANSMISSION 0
#endif
// ... a singular kind (a refraction may become a pass-through below) and the pass-through.
#if defined(BRDF3) || defined(BRDF4) || defined(BRDF9)
#define GMK_SINGULAR 1
#else
#define GMK_SINGULAR 0
#endif
#if defined(BRDF4) || defined(BRDF9)
#define GMK_TRANSPARENT 1
#else
#define GMK_TRANSPARENT 0
#endif

// v made unit as normalize3 makes a vector of ordinary length (zero stays zero), without the
// rescaling of tiny and huge vectors the builtin first tests for: a closure's normal is unit
// within rounding.
static inline float4 gmkUnit3(float4 v)
{
    const float l2 = dot3F4(v, v);
    return v * (l2 > 0.f ? 1.f / sqrt(l2) : 0.f);
}

static inline float gmkSurvival(const BrdfEvalConstants* c, float4 throughput)
{
    return clamp(max(max(throughput.x, throughput.y), throughput.z), c->m_rrMinThreshold, 1.f);
}

// Samples the closure of a surface hit (offPlane off its face's plane, rounded within spacings of
// errorScale: the hit normal's fields): the new ray's ends, its throughput (w: its pdf) and
// whether the sample is usable. inDir is the incoming ray's direction
// as it is stored, inVec the same made unit: the sides are told from inDir (a sign, whatever its
// length), so that the chain of the closure's normal, made unit before the side is known, does not
// wait for inVec. A Lambert sample takes the pair of the state's next draw drawn ahead where there
// is one (drawnAhead).
static inline bool sampleSurface(ClosureParams* closure, const BrdfEvalConstants* c, int depth, float4 hitPoint,
                                 float offPlane, float errorScale, float4 inDir, float4 inVec, float4 ng,
                                 float4* from, float4* to, float4* throughput, float4* out, bool drawnAhead, float2 aheadPair, R_ARGS)
{
    const u32 type = (u32)closure->m_type;
    if (closure->m_pdf < 1e-3f || brdfIsEmissive(type) ||
        (c->m_onlyReflection != 0u && !(GMK_SINGULAR && brdfIsSingular(type))))
        return false;
    const float4 nUnit = gmkUnit3(getN(closure));
    const bool transmitting = GMK_TRANSMISSION && brdfIsTransmission(type);
    const float s = transmitting ? 1.f : (dot3F4(ng, -inDir) > 0.f ? 1.f : -1.f);
    const float4 ns = getN(closure) * s;
    float4 f;
    float pdf = 0.f;
#ifndef HVX_166
    if (((c->m_diffuseRayDepth >> (depth + 1)) & 1u) != 0u)
        f = LambertSampleOf(ns, Random_pairOrAhead(drawnAhead, aheadPair, R_ARG_LIST), out, &pdf);
    else
#endif
    {
        setN(closure, ns);
        if (drawnAhead && type == BRDF_LAMBERT)
            f = getCoeff(closure) *
                LambertSampleOf(nUnit * s, Random_pairOrAhead(drawnAhead, aheadPair, R_ARG_LIST), out, &pdf);
        else
            f = closureParamsSampleAbout(closure, nUnit * s, inVec, out, &pdf, R_ARG_LIST, ng * s);
        if (!transmitting && dot3F4(ng, *out) * dot3F4(ng, inDir) >= 0.f)
            return false;
    }
    if (pdf <= c->m_pdfThreshold || isinf(pdf))
        return false;
    const float sign = dot3F4(ng, *out) > 0.f ? 1.f : -1.f;
    *from = RayOffset_continue(hitPoint, ng, sign, offPlane, errorScale, c->m_epsilon);
    *to = hitPoint + *out * c->m_worldExtent;
    // One quotient by the product of the two densities: the last step of the draw's chain.
    const float density = pdf * closure->m_pdf;
    *throughput = f * (fabs(dot3F4(ns, *out)) / density);
    throughput->w = density;
    return true;
}

// The continuation drawn for one path: the new ray's ends, the path's throughput after the step
// (w: its pdf), the closure type it was drawn from, the path's slot in the path data and its
// random state after the draw.
typedef struct
{
    float4 m_from;
    float4 m_to;
    float4 m_throughput;
    int m_type;
    u32 m_localIdx;
    uint2 m_seed;
} GmkNextRay;

// The records of a path that its step updates, their places taken before the draw stores anything
// (a store to the path data could be to its header as far as the compiler knows), and the path's
// throughput before the step.
typedef struct
{
    GLOBAL(PathFlags) m_flags;
    GLOBAL(float4) m_nPrev;
    GLOBAL(float4) m_xPrev;
    GLOBAL(PathDepth) m_depth;
    float4 m_throughput;
} GmkPathRecords;

// The arrays that BrdfSampleKernel itself reads (the wave's rays, states and pixels) and writes
// (the next wave's), taken from the buffers' headers once by the kernel.
typedef struct
{
    SoaArray m_rays;
    SoaArray m_seeds;
    SoaArray m_globalIdx;
    SoaArray m_nextRays;
    SoaArray m_nextDiffs;
    SoaArray m_nextThroughput;
    SoaArray m_nextSeeds;
    SoaArray m_nextLocalIdx;
    SoaArray m_nextGlobalIdx;
} GmkArrays;

// Advances path p by the step drawn (throughput: the step's, w its pdf; depth: the path's before
// the step; lightPoint: the point the hit's lights were sampled from) and returns the path's
// throughput after it. Done right after the draw, while the path's records are still in the caches
// (shapes: the scene's shape records).
static inline float4 gmkAdvancePath(const GmkPathRecords* p, int depth, bool scatterEvent, u32 type, float4 throughput,
                                    float4 lightPoint, GLOBAL(const ShapeData) shapes, GLOBAL(const Hit) hit,
                                    GLOBAL(const HitNormal) hn)
{
    GLOBAL(PathFlags) pathFlags = p->m_flags;
    float ipdf = throughput.w;
    const float4 incoming = p->m_throughput;
    float4 next = throughput * incoming;
    next.w = incoming.w * ipdf;
    if (!scatterEvent && depth > 0 && hit->m_subShapeIdx >= 0 &&
        !ShapeDataIsFlagSet(shapes + hit->m_subShapeIdx, SHAPEDATA_FLAG_VISIBLE_SHADOW))
        ipdf = 0.f;
    // A see-through surface passes the path on: the emission it reaches next is weighed against
    // the last scattering vertex, with that vertex's pdf, the normal its lights were drawn about
    // (none at a scattering point in a medium) and the point they were drawn from.
    // The flags and the depth are updated in registers and stored once: a byte-wise update of the
    // flags followed by the load of the whole word stalled the store buffer.
    u32 flags = pathFlags->m_flags;
    if (!(GMK_TRANSPARENT && brdfIsTransparent(type)))
    {
#ifdef BRDF4
        if (type != BRDF_REFRACT)
#endif
            flags &= ~(u32)SDFLAGS_IS_PRIMARY;
        pathFlags->m_prevPdf = ipdf;
        float4 nPrev = scatterEvent ? make_float4(0.f, 0.f, 0.f, 0.f) : hn->m_ns;
        nPrev.w = ipdf;
        *p->m_nPrev = nPrev;
        *p->m_xPrev = lightPoint;
    }
    pathFlags->m_flags = (u16)(flags & ~(u32)SDFLAGS_SCATTER_EVENT);
    pathFlags->m_depth = (u16)(depth + 1);
    PathDepthIncrementNonTransparentPathDepthG(p->m_depth, pathFlags);
    return next;
}

// Draws the continuation of path ray gIdx and advances the path (its medium, flags, depth and
// the vertex its next emission is weighed against); false when the path ends here (no ray, hit
// or usable sample, or Russian roulette). Kept out of line: a compiler that runs the work items
// of a group in loops around the barriers keeps every private variable of the kernel in a
// per-item array of the group, so the draw's own variables stay in its own frame.
// The call takes few arguments, the constants by address: the kernel passes them anew for every
// item (descs and shapes: the scene's material descriptors and shape records).
static __attribute__((noinline)) bool gmkDrawNextRay(GLOBAL(const GraphMaterialDescCmp) descs,
                                                     GLOBAL(const ShapeData) shapes, int gIdx,
                                                     GLOBAL(char) gRays, GLOBAL(Hit) gHits,
                                                     GLOBAL(char) gShadingData, GLOBAL(int) gNRays,
                                                     GLOBAL(HitNormal) gHitNormals,
                                                     GLOBAL(ClosureParams) gClosureParams, GLOBAL(char) gPathData,
                                                     const BrdfEvalConstants* constantsIn, bool drawnAhead,
                                                     float2 aheadPair, GmkNextRay* next)
{
    const BrdfEvalConstants gConstants = *constantsIn;
    if (gIdx >= gNRays[0])
        return false;
    const u32 localIdx = *SHADINGDATA_LOCALIDX(gShadingData, gIdx);
    if (localIdx == 0xffffffffu)
        return false;
    GLOBAL(Ray) ray = RAYDATA_RAY(gRays, gIdx);
    GLOBAL(Hit) hit = gHits + gIdx;
    if (!HitHasHit(hit) || !Ray_isAliveG(ray))
        return false;
    GmkPathRecords path;
    path.m_flags = PATHDATA_PATHFLAGS(localIdx);
    path.m_nPrev = PATHDATA_NPREV(localIdx);
    path.m_xPrev = PATHDATA_XPREV(localIdx);
    path.m_depth = PATHDATA_PATHDEPTH(localIdx);
    path.m_throughput = *SHADINGDATA_THROUGHPUT(gShadingData, gIdx);
    GLOBAL(PathFlags) pathFlags = path.m_flags;
    const BrdfEvalConstants constants = gConstants;
    ClosureParams closure = gClosureParams[gIdx];
#ifdef BRDF4
    if (!PathFlagsGetFlagG(pathFlags, SDFLAGS_IS_PRIMARY) && closure.m_type == BRDF_REFRACT &&
        closure.m_params.m_refraction.m_caustics == 0.f)
        closure.m_type = BRDF_TRANSPARENT;
#endif

    GLOBAL(uint2) seeds = SHADINGDATA_RANDSEEDS(gShadingData, gIdx);
    OPEN_RANDOM_BRDF_EVAL(seeds);

    const int depth = PathFlagsGetPathDepthG(pathFlags);
    const float4 inDir = ray->m_to - ray->m_from;
    const float4 inVec = normalize3(inDir);
    float4 hitPoint = ray->m_from + inDir * hit->m_fraction;
    hitPoint.w = 0.f;
    GLOBAL(const HitNormal) hn = gHitNormals + gIdx;
    const float4 ng = hn->m_ng;
    float4 from;
    float4 to;
    float4 throughput;
    float4 out;
    bool ok;
    bool scatterEvent = false;
#ifdef BRDF16
    scatterEvent = PathFlagsGetFlagG(pathFlags, SDFLAGS_SCATTER_EVENT);
    if (scatterEvent)
    {
        Volume volume;
        getVolumeProps(&closure, &volume.m_homogeneous.m_sigmaS, &volume.m_homogeneous.m_sigmaA,
                       &volume.m_homogeneous.m_emission, &volume.m_homogeneous.m_g);
        volume.m_type = VOLUME_HOMOGENEOUS;
        volume.m_flags = getVolumeFlags(&closure);
        const float4 f = Volume_Sample(&volume, R_ARG_LIST, hitPoint, -inVec, &out);
        throughput = f / f.w;
        throughput.w = f.w;
        from = hitPoint;
        to = hitPoint + out * constants.m_worldExtent;
        ok = true;
    }
    else
#endif
    {
        ok = sampleSurface(&closure, &constants, depth, hitPoint, hn->m_offPlane, hn->m_errorScale, inDir, inVec, ng,
                           &from, &to, &throughput, &out, drawnAhead, aheadPair, R_ARG_LIST);
        if (ok)
        {
            const u32 materialIdx = hn->m_materialIdx;
            if (dot3F4(out, ng) < 0.f)
                pathFlags->m_currentVolMaterialIdx =
                    (materialIdx != 0xffffffffu && descs[materialIdx].m_volumeNode != 0xffffffffu) ? materialIdx : 0xffffffffu;
            else
                pathFlags->m_currentVolMaterialIdx = constants.m_worldVolumeShaderIdx;
            PathFlagsSetFlagG(pathFlags, SDFLAGS_SCATTERED_PATH_SEGMENT, false);
        }
    }

    if (ok)
    {
        pathFlags->m_rayType = (u8)closure.m_type;
        if (!(GMK_SINGULAR && brdfIsSingular((u32)closure.m_type)) && constants.m_rrDepth >= 0 &&
            depth >= constants.m_rrDepth)
        {
            const float q = gmkSurvival(&constants, throughput);
            if (getRandom(R_ARG_LIST) < q)
            {
                throughput.x /= q;
                throughput.y /= q;
                throughput.z /= q;
            }
            else
                ok = false;
        }
    }
    // The state goes on with the continuation alone: no kernel reads the states of this wave after
    // this one (the next wave's take its slots).
    if (!ok)
        return false;
    next->m_seed = randState->m_seed;
    next->m_from = from;
    next->m_to = to;
    // The light sample of this hit was drawn from the scattering point, or from the hit point on
    // its face's plane (as the shadow-ray kernel takes it).
    float4 lightPoint = scatterEvent ? hitPoint : RayOffset_onFace(hitPoint, ng, hn->m_offPlane, constants.m_epsilon);
    lightPoint.w = 0.f;
    next->m_throughput = gmkAdvancePath(&path, depth, scatterEvent, (u32)closure.m_type, throughput, lightPoint, shapes,
                                        hit, hn);
    next->m_type = closure.m_type;
    next->m_localIdx = localIdx;
    return true;
}

// Writes the continuation of path ray gIdx to slot `slot` of the next wave. The records' places
// are all taken, and the values read, before the first store: a store to a wave's buffer could be
// to its header as far as the compiler knows, which would have it read the header anew for each
// record after it.
static inline void gmkWriteNextRay(int gIdx, int slot, const GmkNextRay* drawn, const GmkArrays* arrays,
                                   GLOBAL(int) gIndexMapOut)
{
    const u32 localIdx = drawn->m_localIdx;
    const float4 from = drawn->m_from;
    float4 to = drawn->m_to;
    const float4 next = drawn->m_throughput;
#ifndef GMK_NO_RAY_DIFFS
    const u32 type = (u32)drawn->m_type;
#endif
    GLOBAL(const Ray) ray = (GLOBAL(const Ray))soaArrayAt(arrays->m_rays, (u32)gIdx);
    GLOBAL(const u32) globalIdx = (GLOBAL(const u32))soaArrayAt(arrays->m_globalIdx, (u32)gIdx);
    GLOBAL(Ray) nextRay = (GLOBAL(Ray))soaArrayAt(arrays->m_nextRays, (u32)slot);
#ifndef GMK_NO_RAY_DIFFS
    GLOBAL(RayDiffs) diffs = (GLOBAL(RayDiffs))soaArrayAt(arrays->m_nextDiffs, (u32)slot);
#endif
    GLOBAL(float4) nextThroughput = (GLOBAL(float4))soaArrayAt(arrays->m_nextThroughput, (u32)slot);
    GLOBAL(uint2) nextSeeds = (GLOBAL(uint2))soaArrayAt(arrays->m_nextSeeds, (u32)slot);
    GLOBAL(u32) nextLocalIdx = (GLOBAL(u32))soaArrayAt(arrays->m_nextLocalIdx, (u32)slot);
    GLOBAL(u32) nextGlobalIdx = (GLOBAL(u32))soaArrayAt(arrays->m_nextGlobalIdx, (u32)slot);
    const float time = Ray_getTimeG(ray);
    const u32 pixel = *globalIdx;

    // The new ray alive (from.w 1) at the incoming ray's time (to.w).
    float4 fromAlive = from;
    fromAlive.w = 1.f;
    to.w = time;
    nextRay->m_from = fromAlive;
    nextRay->m_to = to;
#ifndef GMK_NO_RAY_DIFFS
    {
        // Differentials of the new ray, spread by how wide the lobe is.
        const float4 dir = normalize3(to - from);
        float4 t;
        float4 b;
        getBasis(dir, &t, &b);
        const float spread = brdfIsSingular(type) ? 0.1f / 20.f : (brdfIsDiffuseReflection(type) ? 0.2f : 0.1f / 8.f);
        const float4 ddx = normalize3(dir + t * spread);
        const float4 ddy = normalize3(dir + b * spread);
        vstore_half4(ddx, 0, (GLOBAL(half))diffs->m_ddxDir);
        vstore_half4(ddy, 0, (GLOBAL(half))diffs->m_ddyDir);
    }
#endif
    *nextThroughput = next;
    *nextSeeds = drawn->m_seed;
    *nextLocalIdx = localIdx;
    *nextGlobalIdx = pixel;
    gIndexMapOut[slot] = gIdx;
}

// Each work group reserves one block of the next wave for its continued paths (one atomic on the
// global count per group, and the paths of a group stay together in the wave).
__kernel void BrdfSampleKernel(SCENE_ARGS, TEXTURE_ARGS, GLOBAL(uint2) gRandSeeds, GLOBAL(char) gRays, GLOBAL(Hit) gHits,
                               GLOBAL(char) gShadingData, GLOBAL(int) gNRays, GLOBAL(HitNormal) gHitNormals,
                               GLOBAL(char) gRaysNext, GLOBAL(char) gShadingDataNext, GLOBAL(int) gNRaysNext,
                               GLOBAL(ClosureParams) gClosureParams, GLOBAL(char) gPathData, GLOBAL(int) gIndexMapOut,
                               const BrdfEvalConstants gConstants)
{
    __local SoaReserveScratch reserve;
    const int gIdx = get_global_id(0);
    // The arrays the kernel reads and writes, taken from their headers at its start. A device on
    // the host's cores runs a group's items one after another: behind the barrier these are kept
    // once for the group, and no item decodes a header again behind the stores of the items before
    // it. (The draw, out of line, finds its own records before its first store.)
    GmkArrays arrays;
    arrays.m_rays = soaArray(gRays, RAYDATA_RAY_ARRAY);
    arrays.m_seeds = soaArray(gShadingData, SHADINGDATA_RANDSEEDS_ARRAY);
    arrays.m_globalIdx = soaArray(gShadingData, SHADINGDATA_GLOBALIDX_ARRAY);
    arrays.m_nextRays = soaArray(gRaysNext, RAYDATA_RAY_ARRAY);
    arrays.m_nextDiffs = soaArray(gRaysNext, RAYDATA_RAYDIFFS_ARRAY);
    arrays.m_nextThroughput = soaArray(gShadingDataNext, SHADINGDATA_THROUGHPUT_ARRAY);
    arrays.m_nextSeeds = soaArray(gShadingDataNext, SHADINGDATA_RANDSEEDS_ARRAY);
    arrays.m_nextLocalIdx = soaArray(gShadingDataNext, SHADINGDATA_LOCALIDX_ARRAY);
    arrays.m_nextGlobalIdx = soaArray(gShadingDataNext, SHADINGDATA_GLOBALIDX_ARRAY);
    SOA_KEEP_ARRAYS_FOR_GROUP();
    // A group past the live paths skips the draws ahead, the draw and the reservation.
    if (!soaGroupLive(gNRays[0]))
        return;
    // The pair of the engine's grid that a Lambert draw takes is drawn ahead for every slot below
    // the live-ray count (its cell first, then the pair in the stretches of
    // Random_cmjPairAheadInGroup), off the chain of each slot's draw. The draw takes the pair where
    // it would draw it (the same numbers) and moves the state past it.
#ifdef OV_CMJ
    const bool drawAhead = gConstants.m_randParam.x == OV_RANDOM_CMJ_GRID;
    GLOBAL(const uint2) aheadSeeds = (GLOBAL(const uint2))soaArrayAt(arrays.m_seeds, (u32)gIdx);
    const bool drawnAhead = drawAhead && gIdx < gNRays[0];
    u32 aheadCell = 0u;
    u32 aheadPattern = 0u;
    if (drawnAhead)
    {
        RandStruct r;
        r.m_seed = *aheadSeeds;
        aheadPattern = Random_cmjPatternOf(&r);
        aheadCell = Random_cmjPairCell(Random_cmjSampleOf(&r), aheadPattern, OV_RANDOM_CMJ_GRID);
    }
    const float2 aheadPair = Random_cmjPairAheadInGroup(drawAhead, aheadCell, aheadPattern);
#else
    const bool drawnAhead = false;
    const float2 aheadPair = make_float2(0.f, 0.f);
#endif
    GmkNextRay drawn;
    const bool drawnOk = gmkDrawNextRay((GLOBAL(const GraphMaterialDescCmp))Scene_getMaterialDesc(SCENE_ONLY_ARG_LIST),
                                        Scene_getSubShapeData(0, SCENE_ONLY_ARG_LIST), gIdx, gRays, gHits,
                                        gShadingData, gNRays, gHitNormals, gClosureParams, gPathData, &gConstants,
                                        drawnAhead, aheadPair, &drawn);
    const int slot = soaReserveInGroup(drawnOk, &reserve, gNRaysNext);
    if (slot >= 0)
        gmkWriteNextRay(gIdx, slot, &drawn, &arrays, gIndexMapOut);
}

__kernel void IncrementDepthKernel(GLOBAL(Hit) gHits, GLOBAL(char) gShadingData, GLOBAL(char) gPathData,
                                   GLOBAL(int) gNRays, GLOBAL(ClosureParams) gClosureParams, int4 cMaxDepth)
{
    const int gIdx = get_global_id(0);
    if (gIdx >= gNRays[0])
        return;
    const u32 localIdx = *SHADINGDATA_LOCALIDX(gShadingData, gIdx);
    if (localIdx == 0xffffffffu)
        return;
    countPathBounce((unsigned int)gClosureParams[gIdx].m_type, cMaxDepth, PATHDATA_PATHDEPTH(localIdx), gHits + gIdx);
}
