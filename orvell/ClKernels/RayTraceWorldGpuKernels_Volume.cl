#line 2 "RayTraceWorldGpuKernels_Volume.cl"
// The medium along each path segment: free-flight sampling through the medium the path travels
// in, up to the surface the segment reached. A path that scatters gets its hit moved to the
// scattering point and the scatter-event flag; every path in a medium has its throughput
// multiplied by the transmittance and adds the medium's emission to the image.

__kernel void ApplyVolumeToPathRayKernel(SCENE_ARGS, GLOBAL(uint2) gRandSeeds, GLOBAL(const char) gRays,
                                         GLOBAL(Hit) gHits, GLOBAL(char) gShadingData, GLOBAL(char) gPathData,
                                         GLOBAL(const int) gNRays, GLOBAL(float4) gOutBuff,
                                         GLOBAL(const ClosureParams) gClosureParams,
                                         AOV_DEBUG_ARG_TYPE_LIST uint4 cb_randParam, int2 cb_iRange, int2 cb_jRange)
{
    const int k = get_global_id(0);
    if (k >= gNRays[0])
        return;
    GLOBAL(const Ray) ray = RAYDATA_RAY(gRays, k);
    if (!Ray_isAliveG(ray))
        return;
    const u32 localIdx = *SHADINGDATA_LOCALIDX(gShadingData, k);
    if (localIdx == 0xffffffffu)
        return;
    const ClosureParams closure = gClosureParams[k];
    if (closure.m_type != BRDF_VOLUME)
        return;

    Volume volume;
    volume.m_type = VOLUME_HOMOGENEOUS;
    float4 g;
    getVolumeProps(&closure, &volume.m_homogeneous.m_sigmaS, &volume.m_homogeneous.m_sigmaA,
                   &volume.m_homogeneous.m_emission, &g);
    volume.m_homogeneous.m_g = g;
    volume.m_flags = getVolumeFlags(&closure);

    GLOBAL(uint2) seeds = SHADINGDATA_RANDSEEDS(gShadingData, k);
    OPEN_RANDOM(seeds);
    GLOBAL(PathFlags) pathFlags = PATHDATA_PATHFLAGS(localIdx);
    GLOBAL(Hit) hit = gHits + k;
    const float4 from = make_float4(ray->m_from.x, ray->m_from.y, ray->m_from.z, 0.f);
    const float4 to = make_float4(ray->m_to.x, ray->m_to.y, ray->m_to.z, 0.f);
    const float4 exitPoint = from + (to - from) * hit->m_fraction;
    const bool scattered = PathFlagsGetFlagG(pathFlags, SDFLAGS_SCATTERED_PATH_SEGMENT);
    const u32 grid = getGridIdx(&closure);

    float4 transmittance;
    float4 emission;
    float distance;
    if (grid == 0xffffffffu)
        distance = Volume_Scatter(SCENE_ARG_LIST, &volume, scattered, R_ARG_LIST, from, exitPoint, &transmittance,
                                  &emission);
    else
    {
        distance = sparseGridScatter(SCENE_ARG_LIST, (int)grid, scattered, R_ARG_LIST, from, exitPoint,
                                     &transmittance, &emission);
        if (distance >= length3(exitPoint - from))
            distance = -1.f;
    }

    if (distance > 0.f)
    {
        hit->m_idx = 0;
        hit->m_fraction = distance / length3(to - from);
        PathFlagsSetFlagG(pathFlags, SDFLAGS_SCATTER_EVENT, true);
        PathFlagsSetFlagG(pathFlags, SDFLAGS_SCATTERED_PATH_SEGMENT, true);
        transmittance.w = 1.f;
    }
    else
        PathFlagsSetFlagG(pathFlags, SDFLAGS_SCATTER_EVENT, false);

    GLOBAL(float4) throughput = SHADINGDATA_THROUGHPUT(gShadingData, k);
    if (!isZero3(emission))
        accXYZ(gOutBuff, (int)*SHADINGDATA_GLOBALIDX(gShadingData, k), *throughput * emission);
    *throughput = *throughput * transmittance;
    CLOSE_RANDOM(seeds);
}
