#line 2 "RayTraceWorldGpuKernels_RayGeneration.cl"
// Primary rays of the GPU path tracer: one camera ray per tile pixel, stored in 8 x 8 blocks,
// with the start state of each path. The camera model is chosen by a build define (OV_CAM_P,
// OV_CAM_O, OV_CAM_L, OV_CAM_LS, OV_CAM_CB, OV_CAM_CBS, OV_CAM_FISHEYE); the models themselves
// are those of CameraRays.cl, shared with the CPU path. Needs Math.cl, RayTraceWorldGpuKernels_Data.cl,
// Random.cl, Types.cl, GpuData.cl, Camera.cl, Directions.cl, CameraRays.cl and SoaUtils.cl first.
// The host compiles the per-pixel part of this same text as C++ (ClKernels/host/RayGenerationKernel.h).

#ifndef OV_RAY_GENERATION_CL
#define OV_RAY_GENERATION_CL

enum Flags
{
    FLAG_NO_RAY_GENERATION = 1,
};

// Whether the camera rays get their differentials: a build of the kernel for a render in which
// nothing reads them (RAYGEN_NO_RAY_DIFFS) neither works them out nor stores them.
#ifdef RAYGEN_NO_RAY_DIFFS
#define RAYGEN_DIFFERENTIALS 0
#else
#define RAYGEN_DIFFERENTIALS 1
#endif

// Header of the image-filter sampling table: type, resolution n, radius r; then the marginal
// (n weights, n + 1 cumulative values) and n conditionals laid out alike.
#define IMAGE_FILTER_TABLE_HEADER_WORDS 3

// Position in [0, 1] of u in one packed distribution of n weights and n + 1 cumulative values.
static inline float Distribution1D_SampleContinuous1(GLOBAL(const float) table, int n, float u, int* cell)
{
    GLOBAL(const float) cdf = table + n;
    if (u <= cdf[0])
    {
        *cell = 0;
        return 0.f;
    }
    if (u >= cdf[n])
    {
        *cell = n - 1;
        return 1.f;
    }
    // Upper bound over cdf[0 .. n - 1].
    int lo = 0;
    int count = n;
    while (count > 0)
    {
        const int step = count / 2;
        if (!(u < cdf[lo + step]))
        {
            lo = lo + step + 1;
            count -= step + 1;
        }
        else
            count = step;
    }
    const int c = lo - 1;
    *cell = c;
    return ((float)c + (u - cdf[c]) / (cdf[c + 1] - cdf[c])) / (float)n;
}

// A sub-pixel offset drawn from the filter table with the uniforms u0, u1; (0, 0) for radius 0.
static inline float2 ImageFilterSamplerDraw(GLOBAL(const float) table, float u0, float u1)
{
    const int n = ((GLOBAL(const int))table)[1];
    const float r = table[2];
    if (r == 0.f)
        return make_float2(0.f, 0.f);
    GLOBAL(const float) marginal = table + IMAGE_FILTER_TABLE_HEADER_WORDS;
    int m = 0;
    const float x = Distribution1D_SampleContinuous1(marginal, n, u0, &m);
    int c = 0;
    const float y = Distribution1D_SampleContinuous1(marginal + (2 * n + 1) * (m + 1), n, u1, &c);
    return make_float2((x - 0.5f) * 2.f * r, (y - 0.5f) * 2.f * r);
}

// Storage position of tile pixel (x, y) of an nx x ny tile: 8 x 8 blocks row by row, each block
// row-major; the last block row and column are as high and wide as what is left.
static inline int RayGeneration_blockPosition(int x, int y, int nx, int ny)
{
    const int bx = x / 8;
    const int dx = x % 8;
    const int by = y / 8;
    const int dy = y % 8;
    const int h = by == ny / 8 ? ny - 8 * by : 8;
    const int w = bx == nx / 8 ? nx - 8 * bx : 8;
    return by * 8 * nx + bx * 8 * h + dx + dy * w;
}

// True when pixel (i, j) is the live pixel of its 4 x 4 block in preview frame count (< 16).
static inline bool RayGeneration_previewLive(int i, int j, int count)
{
    return count >= 16 || (i % 4) + 4 * (j % 4) == count % 16;
}

// One camera sample of frame pixel (i, j).
typedef struct
{
    float4 m_from;      // w: 1 alive
    float4 m_to;        // w: ray time
    float4 m_ddxDir;    // differential directions
    float4 m_ddyDir;
    float2 m_location;  // unflipped sample position in the frame
    int m_pad0;
    int m_pad1;
} PrimarySample;

// The camera values of one shutter time that every primary ray of a camera model mode shares: the
// model's parameters, its frame at the model's resolution and the unit viewing direction.
typedef struct
{
    CameraRayParams m_params;
    CameraInfo m_info;
    float4 m_unitView;
} PrimaryFrame;

// The unit direction of a perspective camera ray without lens shift or tilt correction and its
// start and end distances along it, worked out before RayGeneration_sampleIn (m_ready 1).
typedef struct
{
    float4 m_dir;
    float m_near;
    float m_far;
    int m_ready;
    int m_pad;
} PrimaryRayAhead;

// The sample position in the frame of pixel (i, j) with the sub-pixel offset o, flips applied.
static inline float2 RayGeneration_position(float2 o, int i, int j, int2 fbRes, int xFlip, int yFlip)
{
    const float pi = xFlip == 1 ? (float)fbRes.x - 1.f - ((float)i + o.x) : (float)i + o.x;
    const float pj = yFlip == 1 ? (float)fbRes.y - 1.f - ((float)j + o.y) : (float)j + o.y;
    return make_float2(pi, pj);
}

// The frame of camera model mode (CAMERA_MODE_*) at shutter time t for a frame buffer of fbRes.
static inline PrimaryFrame RayGeneration_frame(const Camera* camera, int mode, float t, int2 fbRes, float tanFov)
{
    Camera cam = *camera;
    const bool cube = mode == CAMERA_MODE_CUBEMAP || mode == CAMERA_MODE_CUBEMAP_STEREO;
    if (cube)
        cam.m_fov = 90.f;
    PrimaryFrame f;
    CameraRayParams params;
    params.m_position = Camera_getPos(&cam, t);
    params.m_view = Camera_getView(&cam, t);
    params.m_up = Camera_getUp(&cam, t);
    params.m_lensShift = Camera_getLensShift(&cam);
    params.m_tiltCorrection = Camera_getTiltCorrection(&cam);
    params.m_fov = cam.m_fov * PI / 180.f;
    params.m_near = cam.m_near;
    params.m_far = cam.m_far;
    params.m_orthoWidth = cam.m_orthoWidth;
    params.m_orthoHeight = cam.m_orthoHeight;
    params.m_ipd = cam.m_ipd;
    params.m_mode = mode;
    params.m_pad = 0;

    int2 res = fbRes;
    if (mode == CAMERA_MODE_CUBEMAP)
        res.x = res.x / 6;
    else if (mode == CAMERA_MODE_CUBEMAP_STEREO)
        res.x = res.x / 12;
    f.m_info = CameraInfo_setView(params.m_view, params.m_up, tanFov, res, params.m_lensShift,
                                  params.m_tiltCorrection, Camera_getLensTiltInRadian(&cam), cam.m_sensorSize);
    f.m_params = params;
    f.m_unitView = CameraRays_unitView(&params);
    return f;
}

// The primary ray of frame pixel (i, j) in frame f of the camera's model mode, the frame of shutter
// time `time`, which the ray keeps: the scene is met at the time the camera was taken at. Draws
// from the random state r (g: multi-jittered grid size, 0 the plain generator) in the order
// anti-aliasing pair, lens pair, lens sector, and passes one number over with a shutter interval
// (the place of the ray's time in the path's numbers). filter: the sampling table. aaDrawnAhead: the
// anti-aliasing pair is aaAhead, the pair the state's next draw gives, drawn ahead of the call (the
// state then only moves past it). rayAhead: the perspective ray's direction and distances when
// they were worked out ahead for the sample position the call finds.
OV_HOT_INLINE PrimarySample RayGeneration_sampleIn(const Camera* camera, const PrimaryFrame* f, float time, int mode,
                                               GLOBAL(const float) filter, RandStruct* r, u32 g, int i, int j,
                                               int2 fbRes, int xFlip, int yFlip, int aa, bool aaDrawnAhead,
                                               float2 aaAhead, const PrimaryRayAhead* rayAhead)
{
    const Camera* cam = camera;
    float2 o = make_float2(0.f, 0.f);
    if (aa != 0)
    {
        float2 u = aaAhead;
        if (aaDrawnAhead)
            Random_cmjStep(r);
        else
            u = Random_draw2(r, g);
        o = make_float2(u.x - 0.5f, u.y - 0.5f);
    }
    if (((GLOBAL(const int))filter)[0] != 0)
        o = ImageFilterSamplerDraw(filter, o.x + 0.5f, o.y + 0.5f);
    const float2 p = RayGeneration_position(o, i, j, fbRes, xFlip, yFlip);

    CameraRay ray;
    if (rayAhead->m_ready)
    {
        ray.m_dir = rayAhead->m_dir;
        ray.m_origin = f->m_params.m_position + ray.m_dir * rayAhead->m_near;
        ray.m_ddxDir = ray.m_dir;
        ray.m_ddyDir = ray.m_dir;
        ray.m_ddxFrom = ray.m_origin;
        ray.m_ddyFrom = ray.m_origin;
        ray.m_near = rayAhead->m_near;
        ray.m_far = rayAhead->m_far;
        ray.m_valid = 1;
        ray.m_pad1 = 0.f;
    }
    else
        CameraRays_primaryRayInto(&ray, &f->m_params, &f->m_info, f->m_unitView, fbRes, p.x, p.y, i, o.x,
                                  xFlip == 1 ? 1 : 0, RAYGEN_DIFFERENTIALS);
    float4 from = ray.m_origin;
    float4 dir = ray.m_dir;
    float far = ray.m_far;
    // The distance of the ray start along the direction, as the model worked it out: the
    // perspective model measures near and far on the viewing axis; the fisheye starts at the camera.
    const float near = ray.m_near;
    if (mode == CAMERA_MODE_FISHEYE && ray.m_valid == 0)
    {
        // Outside the circle: a zero-length ray at the camera.
        dir = make_float4(0.f, 0.f, 0.f, 0.f);
        from = f->m_params.m_position;
    }
    float4 to = from + dir * (far - near);

    if (mode == CAMERA_MODE_PERSPECTIVE && cam->m_lensr > 0.f && cam->m_fov != 360.f)
    {
        const float2 ab = Random_draw2(r, g);
        const int blades = Camera_getNBlades(cam);
        const float sector = blades > 2 ? Random_draw(r, g) : 0.f;
        const float2 l = CameraRays_lensPoint(blades, ab, sector) * cam->m_lensr;
        if (cam->m_lensTilt != 0.f)
            CameraRays_tiltedThinLensRay(&from, &dir, f->m_info, f->m_params.m_position, f->m_params.m_view, near,
                                         l, Camera_getLensTiltInRadian(cam));
        else
            CameraRays_thinLensRay(&from, &dir, f->m_info, f->m_params.m_position, f->m_params.m_view, near, l);
        to = from + dir * (far - near);
    }
    // Camera values that give no ray the casters take (a position at the limits of the float
    // range): a zero-length ray at the origin, which sees nothing.
    if (!RayCastUtils_isCastableSegment(from, to))
    {
        from = make_float4(0.f, 0.f, 0.f, 0.f);
        to = from;
    }

    PrimarySample s;
    s.m_from = from;
    s.m_from.w = 1.f;
    s.m_to = to;
    if (cam->m_shutterInterval > 0.f)
        (void)Random_draw(r, g);
    s.m_to.w = time;
    s.m_ddxDir = ray.m_ddxDir;
    s.m_ddyDir = ray.m_ddyDir;
    s.m_location = make_float2((float)i + o.x, (float)j + o.y);
    s.m_pad0 = 0;
    s.m_pad1 = 0;
    return s;
}

// The primary ray of frame pixel (i, j) for the camera model mode (CAMERA_MODE_*), drawing from
// the random state r (g: multi-jittered grid size, 0 the plain generator) in the order shutter
// time (the camera's and the ray's), then as RayGeneration_sampleIn. filter: the sampling table.
static inline PrimarySample RayGeneration_sample(const Camera* camera, int mode, GLOBAL(const float) filter,
                                                 RandStruct* r, u32 g, int i, int j, int2 fbRes, float tanFov,
                                                 int xFlip, int yFlip, int aa)
{
    const float t = camera->m_shutterInterval != 0.f ? Random_draw(r, g) * camera->m_shutterInterval : 0.f;
    const PrimaryFrame f = RayGeneration_frame(camera, mode, t, fbRes, tanFov);
    PrimaryRayAhead none;
    none.m_ready = 0;
    return RayGeneration_sampleIn(camera, &f, t, mode, filter, r, g, i, j, fbRes, xFlip, yFlip, aa, false,
                                  make_float2(0.f, 0.f), &none);
}

#ifndef _CPU

// The camera model of this build.
#if defined(OV_CAM_O)
#define RAYGEN_CAMERA_MODE CAMERA_MODE_ORTHOGRAPHIC
#elif defined(OV_CAM_L)
#define RAYGEN_CAMERA_MODE CAMERA_MODE_LATLONG
#elif defined(OV_CAM_LS)
#define RAYGEN_CAMERA_MODE CAMERA_MODE_LATLONG_STEREO
#elif defined(OV_CAM_CB)
#define RAYGEN_CAMERA_MODE CAMERA_MODE_CUBEMAP
#elif defined(OV_CAM_CBS)
#define RAYGEN_CAMERA_MODE CAMERA_MODE_CUBEMAP_STEREO
#elif defined(OV_CAM_FISHEYE)
#define RAYGEN_CAMERA_MODE CAMERA_MODE_FISHEYE
#else
#define RAYGEN_CAMERA_MODE CAMERA_MODE_PERSPECTIVE
#endif

__kernel void RayGeneration3Kernel(__global char* gRays, __global const uint2* gRandSeeds, __global int* gNRaysOut,
                                   __global char* gDataOut, __global char* gPathData,
                                   __global const Camera* gCamera, __global u32* gSampleCounter,
                                   __global const u32* gFlagBuffer, __global const float* gImageFilter,
                                   uint4 cb_randParam, int2 cb_iRange, int2 cb_jRange, int2 cRandSeedRes,
                                   int2 cFbRes, int2 cRtRes, int2 cRtOffsets, float cbTanFov, int cb_xFlip,
                                   int cb_yFlip, int cb_aaCellSize, int cbAa, int cCount,
                                   __global float4* gRenderBuffer, int cMarkWeight)
{
    // Without motion blur every ray of the group shares the camera frame at time 0: the group's
    // first work item makes it once.
    __local PrimaryFrame groupFrame;
    if (get_local_id(0) == 0 && get_local_id(1) == 0)
    {
        const Camera first = gCamera[0];
        groupFrame = RayGeneration_frame(&first, RAYGEN_CAMERA_MODE, 0.f, cFbRes, cbTanFov);
    }
    // The arrays of the sets the kernel writes, taken from their headers before the barrier: a
    // device on the host's cores then keeps them once for the group, and no item decodes a header
    // again behind the stores of the items before it (or its own).
    const SoaArray raysOut = soaArray(gRays, RAYDATA_RAY_ARRAY);
    const SoaArray localIdxOut = soaArray(gDataOut, SHADINGDATA_LOCALIDX_ARRAY);
    const SoaArray globalIdxOut = soaArray(gDataOut, SHADINGDATA_GLOBALIDX_ARRAY);
    const SoaArray seedsOut = soaArray(gDataOut, SHADINGDATA_RANDSEEDS_ARRAY);
    const SoaArray throughputOut = soaArray(gDataOut, SHADINGDATA_THROUGHPUT_ARRAY);
    const SoaArray locationOut = soaArray(gPathData, PATHDATA_SAMPLELOCATION_ARRAY);
    const SoaArray flagsOut = soaArray(gPathData, PATHDATA_PATHFLAGS_ARRAY);
    const SoaArray depthOut = soaArray(gPathData, PATHDATA_PATHDEPTH_ARRAY);
    const SoaArray uvOut = soaArray(gPathData, PATHDATA_UV_ARRAY);
    const SoaArray nPrevOut = soaArray(gPathData, PATHDATA_NPREV_ARRAY);
    const SoaArray xPrevOut = soaArray(gPathData, PATHDATA_XPREV_ARRAY);
#ifndef RAYGEN_NO_RAY_DIFFS
    const SoaArray diffsOut = soaArray(gRays, RAYDATA_RAYDIFFS_ARRAY);
#endif
    barrier(CLK_LOCAL_MEM_FENCE);
    const int x = get_global_id(0);
    const int y = get_global_id(1);
    const int nx = cb_iRange.y - cb_iRange.x;
    const int ny = cb_jRange.y - cb_jRange.x;
    const int i = cb_iRange.x + x;
    const int j = cb_jRange.x + y;
    const bool inFrame = x < nx && y < ny && i < cFbRes.x && j < cFbRes.y;
#ifdef OV_CMJ
    // The anti-aliasing pair, the first draw of a camera without a shutter interval, is drawn ahead
    // for the group's pixels of the engine's grid (its cell first, then the pair in the stretches
    // of Random_cmjPairAheadInGroup), off the chain of each pixel's ray.
    const bool drawAhead =
        cb_randParam.x == OV_RANDOM_CMJ_GRID && cbAa != 0 && gCamera[0].m_shutterInterval == 0.f;
    u32 aheadCell = 0u;
    u32 aheadPattern = 0u;
    if (drawAhead && inFrame)
    {
        const int si = i < cRandSeedRes.x ? i : i % cRandSeedRes.x;
        const int sj = j < cRandSeedRes.y ? j : j % cRandSeedRes.y;
        RandStruct r;
        r.m_seed = gRandSeeds[si + sj * cRandSeedRes.x];
        aheadPattern = Random_cmjPatternOf(&r);
        aheadCell = Random_cmjPairCell(Random_cmjSampleOf(&r), aheadPattern, OV_RANDOM_CMJ_GRID);
    }
    const float2 aheadPair = Random_cmjPairAheadInGroup(drawAhead, aheadCell, aheadPattern);
#else
    const bool drawAhead = false;
    const float2 aheadPair = make_float2(0.f, 0.f);
#endif
    // With the anti-aliasing pair drawn ahead, a perspective camera without lens shift, tilt
    // correction, image filter or ray differentials has each ray's direction and distances worked
    // out ahead too, in a stretch of their own: a short loop over the group's items, in which the
    // square root and divisions of one item overlap those of the next.
    PrimaryRayAhead rayAhead;
    rayAhead.m_ready = drawAhead && RAYGEN_CAMERA_MODE == CAMERA_MODE_PERSPECTIVE && !RAYGEN_DIFFERENTIALS &&
                       ((GLOBAL(const int))gImageFilter)[0] == 0 && groupFrame.m_params.m_lensShift.x == 0.f &&
                       groupFrame.m_params.m_lensShift.y == 0.f && groupFrame.m_params.m_tiltCorrection.x == 0.f &&
                       groupFrame.m_params.m_tiltCorrection.y == 0.f;
    if (rayAhead.m_ready)
    {
        const float2 p = RayGeneration_position(make_float2(aheadPair.x - 0.5f, aheadPair.y - 0.5f), i, j, cFbRes,
                                                cb_xFlip, cb_yFlip);
        rayAhead.m_near = groupFrame.m_params.m_near;
        rayAhead.m_far = groupFrame.m_params.m_far;
        rayAhead.m_dir = CameraRays_perspectiveUnit(CameraRays_primaryRayDirection(p.x, p.y, groupFrame.m_info),
                                                    groupFrame.m_unitView, &rayAhead.m_near, &rayAhead.m_far);
    }
    barrier(CLK_LOCAL_MEM_FENCE);
    if (!inFrame)
        return;

#if defined(__x86_64__)
    // A device on the host's cores runs a group's items one after another, row by row, and a
    // thread's groups one after another along x: what the item two rows down reads (its flag,
    // sample count and render-buffer pixel) is fetched while this item works, in the next group
    // for the group's last two rows; and the random state this item's counterpart in the next
    // group reads when that group draws ahead.
    {
        const int lx = (int)get_local_size(0);
        const int ly = (int)get_local_size(1);
        const bool below = (int)get_local_id(1) + 2 < ly;
        const int x2 = below ? x : x + lx;
        const int y2 = below ? y + 2 : y + 2 - ly;
        if (x2 < nx && y2 < ny)
        {
            const int i2 = cb_iRange.x + x2;
            const int j2 = cb_jRange.x + y2;
            __builtin_prefetch((const void*)(size_t)(gFlagBuffer + x2 + y2 * nx), 0);
            if (i2 < cFbRes.x && j2 < cFbRes.y)
                __builtin_prefetch((const void*)(size_t)(gSampleCounter + i2 + j2 * cFbRes.x), 1);
            if (cMarkWeight != 0)
                __builtin_prefetch(
                    (const void*)(size_t)(gRenderBuffer + cRtOffsets.x + x2 + (cRtOffsets.y + y2) * cRtRes.x), 1);
        }
        const int in = i + lx;
        if (x + lx < nx && in < cRandSeedRes.x && j < cRandSeedRes.y)
            __builtin_prefetch((const void*)(size_t)(gRandSeeds + in + j * cRandSeedRes.x), 0);
    }
#endif
    const int position = RayGeneration_blockPosition(x, y, nx, ny);
    __global Ray* ray = (__global Ray*)soaArrayAt(raysOut, (u32)position);
    if (x == 0 && y == 0)
        gNRaysOut[0] = nx * ny;

    // A slot without a path gets a dead ray and no path index; a live one gets its values once.
    const bool inactive = (cCount < 16 && !RayGeneration_previewLive(i, j, cCount)) ||
                          (gFlagBuffer[x + y * nx] & FLAG_NO_RAY_GENERATION) != 0u;
    if (inactive)
    {
        ray->m_from = make_float4(0.f, 0.f, 0.f, 0.f);
        ray->m_to = make_float4(0.f, 0.f, 0.f, 0.f);
        *(__global u32*)soaArrayAt(localIdxOut, (u32)position) = 0xffffffffu;
        *(__global u32*)soaArrayAt(globalIdxOut, (u32)position) = 0xffffffffu;
        return;
    }

    RandStruct state;
    // The state grid covers the frame: the remainders are taken only where it does not.
    const int si = i < cRandSeedRes.x ? i : i % cRandSeedRes.x;
    const int sj = j < cRandSeedRes.y ? j : j % cRandSeedRes.y;
    state.m_seed = gRandSeeds[si + sj * cRandSeedRes.x];
#ifdef OV_CMJ
    const u32 g = cb_randParam.x;
#else
    const u32 g = 0u;
#endif
    // Each branch copies the camera for itself: the copy of the frame's branch, whose calls are all
    // inlined, then comes down to the few values it reads, not a whole record per item.
    PrimarySample s;
    if (gCamera[0].m_shutterInterval != 0.f)
    {
        const Camera camera = gCamera[0];
        s = RayGeneration_sample(&camera, RAYGEN_CAMERA_MODE, gImageFilter, &state, g, i, j, cFbRes, cbTanFov,
                                 cb_xFlip, cb_yFlip, cbAa);
    }
    else
    {
        const Camera camera = gCamera[0];
        const PrimaryFrame frame = groupFrame;
        s = RayGeneration_sampleIn(&camera, &frame, 0.f, RAYGEN_CAMERA_MODE, gImageFilter, &state, g, i, j, cFbRes,
                                   cb_xFlip, cb_yFlip, cbAa, drawAhead, aheadPair, &rayAhead);
    }

    // The path's slot in the path data is its ray's position: the later waves keep the rays in
    // this order, so their path data is read in order too, not eight rows at a time.
    const u32 tileIdx = (u32)position;
    *(__global u32*)soaArrayAt(localIdxOut, (u32)position) = tileIdx;
    const int pixel = cRtOffsets.x + x + (cRtOffsets.y + y) * cRtRes.x;
    *(__global u32*)soaArrayAt(globalIdxOut, (u32)position) = (u32)pixel;
    if (cMarkWeight != 0)
    {
        // The new path's sample weight (its throughput's w, 1) in the render buffer's weight
        // channel, which the first-hit pass adds otherwise; the pixel is this item's alone. A sum
        // that would be exactly FLT_MAX is dropped, as the render buffer's other additions do.
        __global float* weight = (__global float*)(gRenderBuffer + pixel) + 3;
        const float next = *weight + 1.f;
        if (next != FLT_MAX)
            *weight = next;
    }
    *(__global uint2*)soaArrayAt(seedsOut, (u32)position) = state.m_seed;
    *(__global float2*)soaArrayAt(locationOut, tileIdx) = s.m_location;
    *(__global float4*)soaArrayAt(throughputOut, (u32)position) = make_float4(1.f, 1.f, 1.f, 1.f);
    __global PathFlags* flags = (__global PathFlags*)soaArrayAt(flagsOut, tileIdx);
    flags->m_flags = SDFLAGS_IS_PRIMARY;
    flags->m_depth = 0;
    flags->m_currentVolMaterialIdx = 0xffffffffu;
    flags->m_prevPdf = 1.f;
    flags->m_rayType = BRDF_TRANSPARENT;
    flags->m_sampledBrdfType = 0xff;
    flags->m_firstHitBrdf = 0xff;
    flags->m_padd1 = 0;
    // The rest of the path data that a kernel may read before writing it (the shading clears the
    // medium stack at the first hit): depth counters and coordinates 0, previous normal (1, 0, 0, 1),
    // previous point the camera ray's start.
    __global PathDepth* depth = (__global PathDepth*)soaArrayAt(depthOut, tileIdx);
    depth->m_depthDiffuse = 0;
    depth->m_depthGlossy = 0;
    depth->m_depthRefraction = 0;
    depth->m_depthGlossyRefraction = 0;
    depth->m_depthNonTransparent = 0;
    depth->m_padd2[0] = 0;
    depth->m_padd2[1] = 0;
    depth->m_padd2[2] = 0;
    *(__global float2*)soaArrayAt(uvOut, tileIdx) = make_float2(0.f, 0.f);
    *(__global float4*)soaArrayAt(nPrevOut, tileIdx) = make_float4(1.f, 0.f, 0.f, 1.f);
    *(__global float4*)soaArrayAt(xPrevOut, tileIdx) = make_float4(s.m_from.x, s.m_from.y, s.m_from.z, 0.f);
    ray->m_from = s.m_from;
    ray->m_to = s.m_to;
#ifndef RAYGEN_NO_RAY_DIFFS
    __global RayDiffs* diffs = (__global RayDiffs*)soaArrayAt(diffsOut, (u32)position);
    vstore_half4(s.m_ddxDir, 0, (__global half*)diffs->m_ddxDir);
    vstore_half4(s.m_ddyDir, 0, (__global half*)diffs->m_ddyDir);
#endif
    gSampleCounter[i + j * cFbRes.x] += 1u;
}

// n float4 values to zero (not launched by the engine).
__kernel void ClearBufferKernel(__global float4* gBuffer, int n)
{
    const int i = get_global_id(0);
    if (i < n)
        gBuffer[i] = make_float4(0.f, 0.f, 0.f, 0.f);
}

// Adds batches 1 .. nBatches - 1 of a buffer of nBatches batches of n float4 values into batch 0
// and zeroes them (not launched by the engine).
__kernel void GatherBufferKernel(__global float4* gBuffer, int n, int nBatches)
{
    const int i = get_global_id(0);
    if (i >= n)
        return;
    float4 sum = gBuffer[i];
    for (int b = 1; b < nBatches; b++)
    {
        sum += gBuffer[i + b * n];
        gBuffer[i + b * n] = make_float4(0.f, 0.f, 0.f, 0.f);
    }
    gBuffer[i] = sum;
}

#endif
#endif
