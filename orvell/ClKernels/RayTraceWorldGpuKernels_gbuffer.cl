#line 2 "RayTraceWorldGpuKernels_gbuffer.cl"
// The geometric AOV pass: what the first hit of each primary path looks like (position, uv,
// normals, depth, ids, velocity, background), and the opacity of the path on every bounce. An
// AOV exists only when the program is built with its define (the AOV's name, its index as the
// value); its buffer holds four halves per pixel (red, green, blue, weight), indexed by the path's
// render-target pixel. Every write is an accumulation.

// A pseudo-random colour of an id: three draws of the id's hash (r, g, b).
static inline float4 Gbuffer_idColor(int id)
{
    int seed = FastHash(id);
    const float r = PseudoRandom01(&seed);
    const float g = PseudoRandom01(&seed);
    const float b = PseudoRandom01(&seed);
    return make_float4(r, g, b, 1.f);
}

#if defined(AOV_BACKGROUND) && defined(GRAPH_MAT) && defined(CLOSURE_EVAL_NULL)
// The factor of an image-based light's shader on its radiance along unit direction dir: the
// coefficient of the shader's surface closure evaluated at the direction's image coordinates
// (normal -dir) when that closure emits; 1 without a shader or emission. The random state is
// read, not advanced: the pass leaves the paths' sequences as they are.
static inline float4 Gbuffer_iblShaderFactor(GLOBAL(const IblMem) ibl, float4 dir, SCENE_ONLY_ARGS, TEXTURE_ARGS,
                                             R_ARGS)
{
    const float4 one = make_float4(1.f, 1.f, 1.f, 1.f);
    const u32 shader = Ibl_getShaderIdx(ibl);
    if (shader == 0xffffffffu)
        return one;
    GLOBAL(const GraphMaterialDescCmp) desc =
        (GLOBAL(const GraphMaterialDescCmp))Scene_getMaterialDesc(SCENE_ONLY_ARG_LIST) + shader;
    if (desc->m_surface == 0xffffffffu)
        return one;
    const float2 uv = Ibl_getUV(ibl, dir);
    const float4 zero = make_float4(0.f, 0.f, 0.f, 0.f);
    ShaderInputs si;
    initShaderInputs(&si);
    si.m_p = zero;
    si.m_n = -dir;
    si.m_ng = -dir;
    si.m_uv = make_float3(uv.x, uv.y, 0.f);
    si.m_uv1 = make_float3(0.f, 0.f, 0.f);
    si.m_inVec = dir;
    si.m_outVec = zero;
    si.m_origin = zero;
    si.m_dpdu = zero;
    si.m_dpdv = zero;
    si.m_rayDiffX[0] = si.m_rayDiffX[1] = 0;
    si.m_rayDiffY[0] = si.m_rayDiffY[1] = 0;
    si.m_aoDist = 0.f;
    si.m_aoInvDist = 0.f;
    float4 mul;
    const ClosureParams closure =
        ClosureEval((const GLOBAL(uint4))Scene_getMaterialPtr(SCENE_ONLY_ARG_LIST), 0xffffffffu, desc->m_surface, &si,
                    0.f, 0, &mul, TEXTURE_ARGS_PASS, R_ARG_LIST CLOSURE_SCENE_ARGS_PASS);
    if (!brdfIsEmissive(closure.m_type))
        return one;
    float4 k = getCoeff(&closure);
    k.w = 1.f;
    return k;
}
#endif

#ifdef AOV_OPACITY
#define GBUFFER_ARG_OPACITY GLOBAL(half) gAovOpacity,
#else
#define GBUFFER_ARG_OPACITY
#endif
#ifdef AOV_WORLD_COORD
#define GBUFFER_ARG_WORLD_COORD GLOBAL(half) gAovWorldCoord,
#else
#define GBUFFER_ARG_WORLD_COORD
#endif
#ifdef AOV_UV
#define GBUFFER_ARG_UV GLOBAL(half) gAovUv,
#else
#define GBUFFER_ARG_UV
#endif
#ifdef AOV_MATERIAL_IDX
#define GBUFFER_ARG_MATERIAL_IDX GLOBAL(half) gAovMaterialIdx,
#else
#define GBUFFER_ARG_MATERIAL_IDX
#endif
#ifdef AOV_DIFFUSE_ALBEDO
#define GBUFFER_ARG_DIFFUSE_ALBEDO GLOBAL(half) gAovDiffuseAlbedo,
#else
#define GBUFFER_ARG_DIFFUSE_ALBEDO
#endif
#ifdef AOV_GEOM_NORMAL
#define GBUFFER_ARG_GEOM_NORMAL GLOBAL(half) gAovGeomNormal,
#else
#define GBUFFER_ARG_GEOM_NORMAL
#endif
#ifdef AOV_SHADING_NORMAL
#define GBUFFER_ARG_SHADING_NORMAL GLOBAL(half) gAovShadingNormal,
#else
#define GBUFFER_ARG_SHADING_NORMAL
#endif
#ifdef AOV_DEPTH
#define GBUFFER_ARG_DEPTH GLOBAL(half) gAovDepth,
#else
#define GBUFFER_ARG_DEPTH
#endif
#ifdef AOV_OBJECT_ID
#define GBUFFER_ARG_OBJECT_ID GLOBAL(half) gAovObjectId,
#else
#define GBUFFER_ARG_OBJECT_ID
#endif
#ifdef AOV_OBJECT_GROUP_ID
#define GBUFFER_ARG_OBJECT_GROUP_ID GLOBAL(half) gAovObjectGroupId,
#else
#define GBUFFER_ARG_OBJECT_GROUP_ID
#endif
#ifdef AOV_AO
#define GBUFFER_ARG_AO GLOBAL(half) gAovAo,
#else
#define GBUFFER_ARG_AO
#endif
#ifdef AOV_SHADOW_CATCHER
#define GBUFFER_ARG_SHADOW_CATCHER GLOBAL(half) gAovShadowCatcher,
#else
#define GBUFFER_ARG_SHADOW_CATCHER
#endif
#ifdef AOV_BACKGROUND
#define GBUFFER_ARG_BACKGROUND GLOBAL(half) gAovBackground,
#else
#define GBUFFER_ARG_BACKGROUND
#endif
#ifdef AOV_VELOCITY
#define GBUFFER_ARG_VELOCITY GLOBAL(half) gAovVelocity,
#else
#define GBUFFER_ARG_VELOCITY
#endif

#ifdef GRAPH_MAT
#define GBUFFER_ARG_BRDF_DATA GLOBAL(const ClosureParams) gBrdfData,
#else
#define GBUFFER_ARG_BRDF_DATA
#endif

// The geometric AOVs (indices 0 to 13) of every live path: opacity on every bounce, the others at
// depth 0 only. The AOV buffers come in index order, each only when its define is present.
__kernel void FillAOVF4Kernel(SCENE_ARGS, TEXTURE_ARGS, GLOBAL(const int2) gLightHeader, GLOBAL(const char) gLightData,
                              GLOBAL(const char) gRays, GLOBAL(const Hit) gHits, GLOBAL(const HitNormal) gHitNormals,
                              GLOBAL(const int) gNRays, GLOBAL(char) gShadingData, GLOBAL(char) gPathData,
                              GLOBAL(const uchar4) gColors, GLOBAL(const uint2) gRandSeeds,
                              GBUFFER_ARG_BRDF_DATA GBUFFER_ARG_OPACITY GBUFFER_ARG_WORLD_COORD GBUFFER_ARG_UV
                                  GBUFFER_ARG_MATERIAL_IDX GBUFFER_ARG_DIFFUSE_ALBEDO GBUFFER_ARG_GEOM_NORMAL
                                      GBUFFER_ARG_SHADING_NORMAL GBUFFER_ARG_DEPTH GBUFFER_ARG_OBJECT_ID
                                          GBUFFER_ARG_OBJECT_GROUP_ID GBUFFER_ARG_AO GBUFFER_ARG_SHADOW_CATCHER
                                              GBUFFER_ARG_BACKGROUND GBUFFER_ARG_VELOCITY FillAovF4KernelArgs cArgs)
{
    const int k = get_global_id(0);
    if (k >= gNRays[0])
        return;
    const FillAOVF4Constants cst = cArgs.m_constants;
    GLOBAL(const Ray) ray = RAYDATA_RAY(gRays, k);
    if (!Ray_isAliveG(ray))
        return;
    const u32 tileIdx = *SHADINGDATA_LOCALIDX(gShadingData, k);
    if (tileIdx == 0xffffffffu)
        return;
    GLOBAL(PathFlags) pathFlags = PATHDATA_PATHFLAGS(tileIdx);
    const int depth = PathFlagsGetPathDepthG(pathFlags);
    const int pixel = (int)*SHADINGDATA_GLOBALIDX(gShadingData, k);
    GLOBAL(const Hit) hit = gHits + k;
    bool hasHit = HitHasHit(hit);
    // A portal the camera sees through (the scene shows a background) is a miss, as for the path.
    if (hasHit && cst.cHidePortals != 0 && PathFlagsGetFlagG(pathFlags, SDFLAGS_IS_PRIMARY))
    {
        bool portal;
        hitFaceLight(hit, ray, gLightHeader, gLightData, &portal, SCENE_ONLY_ARG_LIST);
        hasHit = !portal;
    }
    GLOBAL(const HitNormal) hn = gHitNormals + k;
    DifferentialSurface ds;
    if (hasHit)
        fillDifferentialSurface(&ds, hit, ray, hn, SCENE_ONLY_ARG_LIST);
    const float4 zero = make_float4(0.f, 0.f, 0.f, 0.f);
    const float4 none = make_float4(0.f, 0.f, 0.f, 1.f);

#ifdef AOV_OPACITY
    {
        float4 c = zero;
        // A scattering point in a medium (the volume pass moved the hit there) is no surface.
        if (hasHit && PathFlagsGetFlagG(pathFlags, SDFLAGS_IS_PRIMARY) &&
            !PathFlagsGetFlagG(pathFlags, SDFLAGS_SCATTER_EVENT))
        {
            bool opaque = (Scene_getSubShapeData(hit->m_subShapeIdx, SCENE_ONLY_ARG_LIST)->m_flags &
                           SHAPEDATA_FLAG_SHADOW_CATCHER) == 0;
#ifdef GRAPH_MAT
            if (opaque && brdfIsTransparent((u32)gBrdfData[k].m_type))
            {
                // A surface that lets the path through still counts when its material is a medium.
                opaque = false;
                const u32 m = hn->m_materialIdx;
                if (m != 0xffffffffu)
                {
                    GLOBAL(const GraphMaterialDescCmp) desc =
                        (GLOBAL(const GraphMaterialDescCmp))Scene_getMaterialDesc(SCENE_ONLY_ARG_LIST) + m;
                    opaque = desc->m_volumeNode != 0xffffffffu || desc->m_heteroVolumeNode != 0xffffffffu;
                }
            }
#endif
            if (opaque)
                c = make_float4(1.f, 1.f, 1.f, 0.f);
        }
        c.w = depth == 0 ? 1.f : 0.f;
        accHalf4(gAovOpacity, pixel, c);
    }
#endif
    if (depth != 0)
        return;

#ifdef AOV_WORLD_COORD
    accHalf4(gAovWorldCoord, pixel,
             hasHit ? renderedToWorld(make_float4(ds.m_p.x, ds.m_p.y, ds.m_p.z, 1.f), cst.cRenderOrigin) : none);
#endif
#ifdef AOV_UV
    accHalf4(gAovUv, pixel, hasHit ? make_float4(ds.m_uv.x, ds.m_uv.y, 0.f, 1.f) : none);
#endif
#ifdef AOV_MATERIAL_IDX
    {
        float4 c = none;
        const u32 m = hn->m_materialIdx;
        if (hasHit && m != 0xffffffffu)
        {
            GLOBAL(const GraphMaterialDescCmp) desc =
                (GLOBAL(const GraphMaterialDescCmp))Scene_getMaterialDesc(SCENE_ONLY_ARG_LIST) + m;
            c = Gbuffer_idColor((int)desc->m_matId);
        }
        accHalf4(gAovMaterialIdx, pixel, c);
    }
#endif
#ifdef AOV_GEOM_NORMAL
    accHalf4(gAovGeomNormal, pixel,
             hasHit ? make_float4(0.5f * ds.m_nGeometric.x + 0.5f, 0.5f * ds.m_nGeometric.y + 0.5f,
                                  0.5f * ds.m_nGeometric.z + 0.5f, 1.f)
                    : none);
#endif
#ifdef AOV_SHADING_NORMAL
    {
        float4 c = none;
        if (hasHit)
        {
#ifdef GRAPH_MAT
            const ClosureParams closure = gBrdfData[k];
            float4 n = getN(&closure);
            if (!brdfIsTransmission((u32)closure.m_type) && dot3F4(n, ds.m_n) < 0.f)
                n = -n;
#else
            const float4 n = ds.m_n;
#endif
            c = make_float4(0.5f * n.x + 0.5f, 0.5f * n.y + 0.5f, 0.5f * n.z + 0.5f, 1.f);
        }
        accHalf4(gAovShadingNormal, pixel, c);
    }
#endif
#ifdef AOV_DEPTH
    {
        const float d = hasHit ? dot3F4(ds.m_p - cst.cEyePos, cst.cEyeVec) : cst.cCameraFar;
        accHalf4(gAovDepth, pixel, make_float4(d, d, d, 1.f));
    }
#endif
#ifdef AOV_OBJECT_ID
    accHalf4(gAovObjectId, pixel, hasHit ? Gbuffer_idColor(hit->m_subShapeIdx) : none);
#endif
#ifdef AOV_OBJECT_GROUP_ID
    {
        float4 c = none;
        if (hasHit)
        {
            GLOBAL(const ShapeData) s = Scene_getSubShapeData(hit->m_subShapeIdx, SCENE_ONLY_ARG_LIST);
            c = make_float4((float)s->m_objectGroupId_R / 255.f, (float)(s->m_objectGroupId >> 8) / 255.f,
                            (float)(s->m_objectGroupId & 0xFF) / 255.f, 1.f);
        }
        accHalf4(gAovObjectGroupId, pixel, c);
    }
#endif
#ifdef AOV_BACKGROUND
    {
        float4 c = zero;
        const float4 from = ray->m_from;
        const float4 dir = normalize3(make_float4(ray->m_to.x - from.x, ray->m_to.y - from.y, ray->m_to.z - from.z, 0.f));
        if (cst.cBgTextureIdx >= 0)
        {
            const float2 loc = *PATHDATA_SAMPLELOCATION(tileIdx);
            const float u = loc.x / (float)cst.cFbRes.x;
            const float v = loc.y / (float)cst.cFbRes.y;
            c = Texture_fetch(cst.cBgTextureIdx, u, 1.f - v, TEXTURE_ARGS_PASS);
        }
        else if (cst.cBgIbl != -1)
        {
            float pdf = 0.f;
            const int type = Light_getType(cst.cBgIbl, gLightHeader);
            LightPtr light = Light_getPtr(cst.cBgIbl, gLightHeader, gLightData);
            c = uber_env_light_getRadiance(type, light, zero, -dir, dir, &pdf, TEXTURE_ARGS_PASS);
#if defined(GRAPH_MAT) && defined(CLOSURE_EVAL_NULL)
            if (type == LIGHT_IBL)
            {
                const uint4 cb_randParam = cArgs.m_randParam;
                OPEN_RANDOM(SHADINGDATA_RANDSEEDS(gShadingData, k));
                c = c * Gbuffer_iblShaderFactor((GLOBAL(const IblMem))light, dir, SCENE_ONLY_ARG_LIST, TEXTURE_ARGS_PASS,
                                                R_ARG_LIST);
            }
#endif
        }
        c.w = 1.f;
        accHalf4(gAovBackground, pixel, c);
    }
#endif
#ifdef AOV_VELOCITY
    {
        float4 c = none;
        if (hasHit)
        {
            GLOBAL(const ShapeData) s = Scene_getSubShapeData(hit->m_subShapeIdx, SCENE_ONLY_ARG_LIST);
            const float4 lm = s->m_linearMotion;
            const float4 am = s->m_angularMotion;
            const float4 sm = s->m_scaleMotion;
            if (lm.x != 0.f || lm.y != 0.f || lm.z != 0.f || am.w != 0.f || sm.x != 0.f || sm.y != 0.f || sm.z != 0.f)
            {
                c = LightMotion_velocity(ds.m_p, s->m_translation, s->m_quaternion, s->m_scale, s->m_localQuaternion, lm,
                                         am, sm);
                c.w = 1.f;
            }
        }
        accHalf4(gAovVelocity, pixel, c);
    }
#endif
#ifdef AOV_SHADOW_CATCHER
    accHalf4w(gAovShadowCatcher, pixel, 1.f);
#endif
}
