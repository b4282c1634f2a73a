#line 2 "RayTraceWorldGpuKernels_AoSampling.cl"
// Ambient occlusion: cosine-weighted hemisphere rays of finite length from the hits of the
// current ray set. ShadowRayAoSamplingKernel makes one such ray per path for the occlusion render
// mode and the occlusion AOV (AoAccumulateKernel adds its outcome to the AOV), and the two node
// kernels measure the occluded fraction around the hits of materials with an occlusion radius.

// The AO ray of every path with a hit: from the hit (offset along the geometric normal to the
// side of the ray, RayOffset_leave with cb_epsilon as the floor) within aoRayLength along a
// cosine-weighted direction about the shading normal turned to the viewer. Its shading record
// carries (1/pi) cos in x, y, z and the density in w, and the path's random seed, tile-pixel and
// pixel index. cb_enableBump and cb_normalFlip are not read.
__kernel void ShadowRayAoSamplingKernel(SCENE_ARGS, TEXTURE_ARGS, GLOBAL(const char) gRays, GLOBAL(const Hit) gHits,
                                        GLOBAL(char) gShadingData, GLOBAL(const int) gNRays,
                                        GLOBAL(const HitNormal) gHitNormals, GLOBAL(const uint2) gRandSeeds,
                                        GLOBAL(char) gDataOut, GLOBAL(char) gRaysOut, GLOBAL(int) gNRaysOut,
                                        uint4 cb_randParam, float cb_epsilon, int cb_enableBump, float cb_aoRayLength,
                                        int2 cb_normalFlip)
{
    const int k = get_global_id(0);
    if (k == 0)
        gNRaysOut[0] = gNRays[0];
    if (k >= gNRays[0])
        return;
    GLOBAL(const Ray) ray = RAYDATA_RAY(gRays, k);
    GLOBAL(Ray) aoRay = RAYDATA_RAY(gRaysOut, k);
    GLOBAL(const Hit) hit = gHits + k;
    if (!Ray_isAliveG(ray) || !HitHasHit(hit))
    {
        Ray_setAliveG(aoRay, false);
        return;
    }
    GLOBAL(uint2) seeds = SHADINGDATA_RANDSEEDS(gShadingData, k);
    const uint2 entrySeed = *seeds;
    OPEN_RANDOM(seeds);
    const float4 from = make_float4(ray->m_from.x, ray->m_from.y, ray->m_from.z, 0.f);
    const float4 to = make_float4(ray->m_to.x, ray->m_to.y, ray->m_to.z, 0.f);
    const float4 x = from + (to - from) * hit->m_fraction;
    GLOBAL(const HitNormal) hn = gHitNormals + k;
    const float4 ns = make_float4(hn->m_ns.x, hn->m_ns.y, hn->m_ns.z, 0.f);
    const float4 ng = make_float4(hn->m_ng.x, hn->m_ng.y, hn->m_ng.z, 0.f);
    const float s = dot3F4(ns, from - to) > 0.f ? 1.f : -1.f;
    const float4 n = ns * s;
    const float2 u = getRandom2(R_ARG_LIST);
    const float4 d = getHemiSphericalCosWeightedFromSquare(n, u.x, u.y);
    const float nd = dot3F4(n, d);
    const float pdf = fabs(nd) / PI;
    const float cosTheta = fmax(0.f, nd);
    const float side = dot3F4(ng, d) > 0.f ? 1.f : -1.f;

    Ray out;
    out.m_from = RayOffset_leave(x, ng, side, hn->m_offPlane, hn->m_errorScale, cb_epsilon);
    out.m_to = x + d * (cb_aoRayLength * (1.f - cb_epsilon));
    Ray_setTime(&out, Ray_getTimeG(ray));
    Ray_setAlive(&out, pdf != 0.f && cosTheta != 0.f);
    *aoRay = out;

    float4 throughput = make_float4(1.f, 1.f, 1.f, 1.f) * (cosTheta / PI);
    throughput.w = pdf;
    *SHADINGDATA_THROUGHPUT(gDataOut, k) = throughput;
    *SHADINGDATA_RANDSEEDS(gDataOut, k) = entrySeed;
    *SHADINGDATA_LOCALIDX(gDataOut, k) = *SHADINGDATA_LOCALIDX(gShadingData, k);
    *SHADINGDATA_GLOBALIDX(gDataOut, k) = *SHADINGDATA_GLOBALIDX(gShadingData, k);
    CLOSE_RANDOM(seeds);
}

// One occlusion-node ray per path whose hit material has an occlusion radius on the side cb_side
// (0 front, 1 back): written at the path's index, the path listed in gIdxOut.
__kernel void AoNodeSamplingKernel(SCENE_ARGS, GLOBAL(const char) gRays, GLOBAL(const Hit) gHits,
                                   GLOBAL(char) gShadingData, GLOBAL(const int) gNRays,
                                   GLOBAL(const HitNormal) gHitNormals, GLOBAL(const uint2) gRandSeeds,
                                   GLOBAL(char) gRaysOut, GLOBAL(int) gNRaysOut, GLOBAL(u32) gIdxOut,
                                   uint4 cb_randParam, float cb_epsilon, int cb_side)
{
    const int k = get_global_id(0);
    if (k >= gNRays[0])
        return;
    GLOBAL(const Ray) ray = RAYDATA_RAY(gRays, k);
    GLOBAL(const Hit) hit = gHits + k;
    if (!Ray_isAliveG(ray) || !HitHasHit(hit))
        return;
    GLOBAL(const HitNormal) hn = gHitNormals + k;
    if (hn->m_materialIdx == 0xffffffffu)
        return;
    GLOBAL(const GraphMaterialDescCmp) desc =
        (GLOBAL(const GraphMaterialDescCmp))Scene_getMaterialDesc(SCENE_ONLY_ARG_LIST) + hn->m_materialIdx;
    const float length = cb_side == 0 ? desc->m_aoFalloff : desc->m_aoFalloffInv;
    if (length == 0.f)
        return;
    GLOBAL(uint2) seeds = SHADINGDATA_RANDSEEDS(gShadingData, k);
    OPEN_RANDOM(seeds);
    const float4 from = make_float4(ray->m_from.x, ray->m_from.y, ray->m_from.z, 0.f);
    const float4 to = make_float4(ray->m_to.x, ray->m_to.y, ray->m_to.z, 0.f);
    const float4 x = from + (to - from) * hit->m_fraction;
    const float4 ns = make_float4(hn->m_ns.x, hn->m_ns.y, hn->m_ns.z, 0.f);
    const float4 ng = make_float4(hn->m_ng.x, hn->m_ng.y, hn->m_ng.z, 0.f);
    const float sigma = (dot3F4(ng, from - to) > 0.f ? 1.f : -1.f) * (cb_side == 0 ? 1.f : -1.f);
    const float2 u = getRandom2(R_ARG_LIST);
    const float4 d = getHemiSphericalCosWeightedFromSquare(ns * sigma, u.x, u.y);
    Ray out;
    out.m_from = RayOffset_leave(x, ng, sigma, hn->m_offPlane, hn->m_errorScale, cb_epsilon);
    out.m_to = out.m_from + d * length;
    Ray_setTime(&out, Ray_getTimeG(ray));
    Ray_setAlive(&out, true);
    *RAYDATA_RAY(gRaysOut, k) = out;
    int slot;
    AtomInc1(gNRaysOut[0], slot);
    gIdxOut[slot] = (u32)k;
    CLOSE_RANDOM(seeds);
}

// Each listed occlusion-node ray that hit something adds 1 / cb_max to its path's occluded
// fraction of the side: x front, y back. cb_i is not read.
__kernel void AoNodeResolveKernel(SCENE_ARGS, GLOBAL(const char) gRays, GLOBAL(const Hit) gHits,
                                  GLOBAL(const int) gNRays, GLOBAL(const u32) gIdxMap, GLOBAL(float2) gAoOut,
                                  int cb_side, int cb_i, int cb_max)
{
    const int k = get_global_id(0);
    if (k >= gNRays[0])
        return;
    const u32 path = gIdxMap[k];
    if (!HitHasHit(gHits + path))
        return;
    const float step = 1.f / (float)max(cb_max, 1);
    if (cb_side == 0)
        gAoOut[path].x += step;
    else
        gAoOut[path].y += step;
}

// The outcome of each path's AO ray in the occlusion AOV: a camera ray without a hit and an
// occluded AO ray count a black sample, an unoccluded one a white sample; a dead AO ray of a path
// with a hit (grazing direction) adds nothing.
__kernel void AoAccumulateKernel(GLOBAL(const uint2) gRandSeeds, GLOBAL(const char) gRays, GLOBAL(const Hit) gHits,
                                 GLOBAL(char) gShadingData, GLOBAL(const int) gNRays, GLOBAL(const char) gAoRays,
                                 GLOBAL(const Hit) gAoHits, GLOBAL(half) gAovAo)
{
    const int k = get_global_id(0);
    if (k >= gNRays[0])
        return;
    if (*SHADINGDATA_LOCALIDX(gShadingData, k) == 0xffffffffu)
        return;
    const int pixel = (int)*SHADINGDATA_GLOBALIDX(gShadingData, k);
    if (!HitHasHit(gHits + k) || HitHasHit(gAoHits + k))
        accHalf4(gAovAo, pixel, make_float4(0.f, 0.f, 0.f, 1.f));
    else if (Ray_isAliveG(RAYDATA_RAY(gAoRays, k)))
        accHalf4(gAovAo, pixel, make_float4(1.f, 1.f, 1.f, 1.f));
}
