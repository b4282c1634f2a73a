#line 2 "RayTraceWorldGpuKernels_RayCastTwoLevel.cl"
// Closest-hit ray casts over the two-level hierarchy of the scene: every mesh keeps its own tree
// (faces in object space), an upper tree over the shapes sits after all lower trees in the same
// node array. Walks need no stack: every node's next link gives the continuation, and a walk
// inside a shape only has to remember where to go on in the upper tree.
//
// Build defines: IS_SHADOW_RAY (only shapes visible to shadow rays stop a ray), OV_CLIPPING_PLANE
// (cb_clipPlane cuts the segments), OV_INDEXED (work item i casts ray gIdxMap[i]), OV_NODE32B
// (32-byte nodes).

#ifdef OV_NODE32B
#include "InplaceBvhCompact.cl"
#else
#include "InplaceBvh.cl"
#endif
#include "RayCastCommon.cl"

#define RC_INVALID_NODE 0xffffffffu

// Face faceIdx of shape shapeIdx (-1: no shape offsets) against the object-space segment: a hit
// strictly between lowerBound and the current fraction is kept. A quad tests both halves.
static inline bool RayCast_testFace(int faceIdx, int shapeIdx, float4 from, float4 to, float lowerBound, Hit* hit,
                                    SCENE_ONLY_ARGS)
{
    const u32 type = Scene_getType(faceIdx, shapeIdx, SCENE_ONLY_ARG_LIST);
    if (type != FACE_TRIANGLE && type != FACE_QUAD)
        return false;
    float4 v0, v1, v2, v3;
    Scene_getVtx4NoXform(faceIdx, &v0, &v1, &v2, &v3, shapeIdx, SCENE_ONLY_ARG_LIST);
    bool accepted = false;
    float t = CollideUtils_castRay(v0, v1, v2, from, to);
    if (lowerBound < t && t < hit->m_fraction)
    {
        hit->m_fraction = t;
        accepted = true;
    }
    if (type == FACE_QUAD)
    {
        t = CollideUtils_castRay(v2, v3, v0, from, to);
        if (lowerBound < t && t < hit->m_fraction)
        {
            hit->m_fraction = t;
            accepted = true;
        }
    }
    if (accepted)
    {
        if (shapeIdx != -1)
            hit->m_subShapeIdx = shapeIdx;
        hit->m_idx = faceIdx + (int)Scene_getFaceIndexShift(hit->m_subShapeIdx, SCENE_ONLY_ARG_LIST);
    }
    return accepted;
}

// The walk leaves a shape's tree: the world segment again, on in the upper tree.
static inline void RayCast_backToUpper(float4 worldFrom, float4 worldTo, float4* from, float4* to,
                                       float4* invDir, u32 continuation, u32* node, int* shape)
{
    *from = worldFrom;
    *to = worldTo;
    *invDir = RayCast_invDir(worldFrom, worldTo);
    *node = continuation;
    *shape = -1;
}

// Clears the hit of every live ray: of ray gIdxMap[i] when built with OV_INDEXED, as the casts.
__kernel void ClearHitKernel(__global Hit* gHits, __global const int* gNRays
#ifdef OV_INDEXED
                             ,
                             __global const u32* gIdxMap
#endif
)
{
    const int i = get_global_id(0);
    if (i >= gNRays[0])
        return;
    HitClear(gHits + RC_SLOT(i));
}

// The visibility mask of each live ray from the kind of event that made it: primary rays at path
// depth 0, else diffuse, specular reflection, specular refraction, transparent, glossy reflection,
// glossy refraction; anything else sees every shape.
__kernel void SetRayCastFlagsKernel(__global char* gRays, __global char* gSdIn, __global char* gPathData,
                                    __global int* gBrdfs, __global const int* gNRays)
{
    const int i = get_global_id(0);
    if (i >= gNRays[0])
        return;
    if (!Ray_isAliveG(RAYDATA_RAY(gRays, i)))
        return;
    const u32 pixel = *SHADINGDATA_LOCALIDX(gSdIn, i);
    const PathFlags flags = *PATHDATA_PATHFLAGS(pixel);
    const u32 type = flags.m_rayType;
    int mask = SHAPEDATA_FLAG_VISIBLE_ALL;
    if (flags.m_depth == 0)
        mask = SHAPEDATA_FLAG_VISIBLE_PRIMARY;
    else if (brdfIsDiffuse(type))
        mask = SHAPEDATA_FLAG_VISIBLE_DIFFUSE;
    else if (brdfIsSpecReflection(type))
        mask = SHAPEDATA_FLAG_VISIBLE_REFLECTION;
    else if (brdfIsSpecRefraction(type))
        mask = SHAPEDATA_FLAG_VISIBLE_REFRACTION;
    else if (brdfIsTransparent(type))
        mask = SHAPEDATA_FLAG_VISIBLE_TRANSPARENT;
    else if (brdfIsGlossyReflection(type))
        mask = SHAPEDATA_FLAG_VISIBLE_GLOSSY_REFLECTION;
    else if (brdfIsGlossyRefraction(type))
        mask = SHAPEDATA_FLAG_VISIBLE_GLOSSY_REFRACTION;
    gBrdfs[i] = mask;
}

// A scene of one shape: its tree from node 0. Ray flags, layers and the clipping plane do not
// apply; with cb_checkVisibility 1 the walk stops at the first accepted hit.
__kernel void RayCast1FlatKernel(__global const char* gBvh, SCENE_ONLY_ARGS, __global char* gRays,
                                 __global Hit* gHits, __global const int* gNRays,
#ifdef OV_INDEXED
                                 __global const u32* gIdxMap,
#endif
                                 int cb_checkVisibility, int cMaxMultiHits)
{
    (void)cMaxMultiHits;
    const int i = get_global_id(0);
    if (i >= gNRays[0])
        return;
    const u32 slot = RC_SLOT(i);
    const Ray ray = *RAYDATA_RAY(gRays, slot);
    Hit hit;
    RayCast_clearHit(&hit);
    if (Ray_isAlive(&ray) && RayCastUtils_isCastableSegment(ray.m_from, ray.m_to))
    {
        if ((Scene_getSubShapeData(0, SCENE_ONLY_ARG_LIST)->m_flags & SHAPEDATA_FLAG_VISIBLE_ALL) != 0u)
        {
            float4 from = ray.m_from;
            float4 to = ray.m_to;
            Scene_invTransform2T(0, &from, &to, Ray_getTime(&ray), SCENE_ONLY_ARG_LIST);
            __global const Node* nodes = (__global const Node*)gBvh;
            // A start far from the shape is moved near it (RayCast_nearStart).
            const float moved = RayCast_nearStart(NodeGetAabb(nodes[0]), &from, to);
            const float lowerBound = RayCast_castFraction(0.f, moved);
            const float4 inv = RayCast_invDir(from, to);
            u32 node = 0u;
            while (node != RC_INVALID_NODE)
            {
                const Node n = nodes[node];
                node = NodeNext(n);
                if (AabbIntersect1(NodeGetAabb(n), &from, &to, &inv) >= hit.m_fraction)
                    continue;
                if (!NodeIsLeaf(n))
                {
                    node = NodeGetChild(n, 0);
                    continue;
                }
                if (RayCast_testFace((int)NodeGetLeafData(n), -1, from, to, lowerBound, &hit, SCENE_ONLY_ARG_LIST) &&
                    cb_checkVisibility == 1)
                    break;
            }
            if (moved > 0.f && hit.m_idx != -1)
                hit.m_fraction = RayCast_segmentFraction(hit.m_fraction, moved);
        }
        hit.m_subShapeIdx = 0;
    }
    gHits[slot] = hit;
}

// Several shapes: the upper tree from cb_rootNodeIdx, entering a shape's own tree at its
// m_rootIdx with the segment moved into the shape's space at the ray's time. Up to five nodes
// are visited between face tests. Keeps the closest hit, for shadow rays too; a cast of depth 0
// (cb_rayDepth: the camera's rays) moves a far start near the scene first.
__kernel void RayCast2TwoLevelMultiHitKernel(__global const char* gBvh, SCENE_ONLY_ARGS, __global char* gRays,
                                             __global Hit* gHits, __global const int* gNRays,
                                             __global const int* gRayFlags,
#ifdef OV_INDEXED
                                             __global const u32* gIdxMap,
#endif
                                             int cb_rootNodeIdx, int cb_rayDepth, float4 cb_clipPlane,
                                             int cMaxMultiHits, u32 cRenderLayerMask)
{
    (void)cMaxMultiHits;
    const int i = get_global_id(0);
    if (i >= gNRays[0])
        return;
    const u32 slot = RC_SLOT(i);
    Hit hit;
    RayCast_clearHit(&hit);
    const Ray ray = *RAYDATA_RAY(gRays, slot);
    float4 worldFrom = ray.m_from;
    const float4 worldTo = ray.m_to;
    const float time = Ray_getTime(&ray);
    const float4 dir = worldTo - worldFrom;
    if (!Ray_isAlive(&ray) || isnan(dot3F4(dir, dir)) || !RayCastUtils_isCastableSegment(worldFrom, worldTo))
    {
        gHits[slot] = hit;
        return;
    }

#ifdef IS_SHADOW_RAY
    const u32 visibleFlags = SHAPEDATA_FLAG_VISIBLE_SHADOW;
#else
    const u32 visibleFlags = gRayFlags != 0 ? (u32)gRayFlags[slot] : (u32)SHAPEDATA_FLAG_VISIBLE_ALL;
#endif
    float lowerBound = 0.f;
#ifdef OV_CLIPPING_PLANE
    if (!RayCast_clipSegment(worldFrom, worldTo, cb_clipPlane, &lowerBound, &hit.m_fraction))
    {
        gHits[slot] = hit;
        return;
    }
#else
    (void)cb_clipPlane;
#endif

    __global const Node* nodes = (__global const Node*)gBvh;
    // A start far from the scene is moved near it (RayCast_nearStart): that of a camera's ray (depth
    // 0); later rays start in the scene.
    const float moved =
        cb_rayDepth == 0 ? RayCast_nearStart(NodeGetAabb(nodes[cb_rootNodeIdx]), &worldFrom, worldTo) : 0.f;
    if (moved > 0.f)
    {
        lowerBound = RayCast_castFraction(lowerBound, moved);
        hit.m_fraction = RayCast_castFraction(hit.m_fraction, moved);
    }
    float4 invDir = RayCast_invDir(worldFrom, worldTo);
    float4 from = worldFrom;
    float4 to = worldTo;
    u32 node = (u32)cb_rootNodeIdx;
    u32 continuation = 0u;
    int shape = -1;
    while (node != RC_INVALID_NODE)
    {
        int face = -1;
        for (int visit = 0; visit < 5 && node != RC_INVALID_NODE; ++visit)
        {
            const Node n = nodes[node];
            node = NodeNext(n);
            if (AabbIntersect1(NodeGetAabb(n), &from, &to, &invDir) < hit.m_fraction)
            {
                if (!NodeIsLeaf(n))
                {
                    node = NodeGetChild(n, 0);
                }
                else if (shape == -1)
                {
                    const int s = (int)NodeGetLeafData(n);
                    GLOBAL(const ShapeData) sd = Scene_getSubShapeData(s, SCENE_ONLY_ARG_LIST);
                    if ((sd->m_flags & visibleFlags) != 0u && (sd->m_renderLayerMask & cRenderLayerMask) != 0u)
                    {
                        from = worldFrom;
                        to = worldTo;
                        Scene_invTransform2T(s, &from, &to, time, SCENE_ONLY_ARG_LIST);
                        invDir = RayCast_invDir(from, to);
                        shape = s;
                        continuation = node;
                        node = sd->m_rootIdx;
                    }
                }
                else
                {
                    face = (int)NodeGetLeafData(n);
                    break;
                }
            }
            if (shape != -1 && node == RC_INVALID_NODE)
                RayCast_backToUpper(worldFrom, worldTo, &from, &to, &invDir, continuation, &node, &shape);
        }
        if (face != -1)
        {
            RayCast_testFace(face, shape, from, to, lowerBound, &hit, SCENE_ONLY_ARG_LIST);
            if (shape != -1 && node == RC_INVALID_NODE)
                RayCast_backToUpper(worldFrom, worldTo, &from, &to, &invDir, continuation, &node, &shape);
        }
    }
    if (moved > 0.f)
        hit.m_fraction = hit.m_idx != -1 ? RayCast_segmentFraction(hit.m_fraction, moved) : 1.f;
    gHits[slot] = hit;
}

// Surface data of every live ray that hit: normals, with withUv both coordinate sets (else both
// 0), material and the quad half. A live ray that missed gets no material (the environment's
// shader, where one applies, is set after this by UpdateHitInfoForMissKernel); dead slots keep
// their record.
static inline void fillHitNormal(SCENE_ONLY_ARGS, __global char* gRays, __global const Hit* gHits,
                                 __global const int* gNRays, __global HitNormal* gDst, bool withUv)
{
    const int i = get_global_id(0);
    if (i >= gNRays[0])
        return;
    const Ray ray = *RAYDATA_RAY(gRays, i);
    const Hit hit = gHits[i];
    if (!Ray_isAlive(&ray))
        return;
    if (hit.m_idx == -1)
    {
        gDst[i].m_materialIdx = 0xffffffffu;
        return;
    }
    float4 x = ray.m_from + (ray.m_to - ray.m_from) * hit.m_fraction;
    x.w = 0.f;
    const float time = Ray_getTime(&ray);
    float4 ng, ns;
    float4 uv0 = make_float4(0.f, 0.f, 0.f, 0.f);
    float4 uv1 = uv0;
    float4 bound = make_float4(0.f, 0.f, 1.f, 0.f);
    const bool second = Scene_getTriangleSurface(hit.m_idx, hit.m_subShapeIdx, x, time, withUv, &ng, &ns, &uv0, &uv1,
                                                 &bound, SCENE_ONLY_ARG_LIST);
    __global HitNormal* dst = gDst + i;
    dst->m_ng = ng;
    dst->m_ns = ns;
    // Written also without the sets: the slot may still mark a curve hit of an earlier bounce.
    dst->m_uv = make_float4(uv0.x, uv0.y, uv0.z, uv0.z);
    dst->m_uv1 = make_float4(uv1.x, uv1.y, uv1.z, uv1.z);
    dst->m_materialIdx = (u32)Scene_getMaterialIdxForTriangle(hit.m_idx, hit.m_subShapeIdx, SCENE_ONLY_ARG_LIST).x;
    dst->m_flags = second ? (dst->m_flags | 1u) : (dst->m_flags & ~1u);
    // Rays leave the point from its face's plane, offset by the rounding of the face's corners.
    dst->m_offPlane = bound.x;
    dst->m_errorScale = RayOffset_faceScale(x, bound.y, bound.z, bound.w);
}

__kernel void FillHitNormalKernel(SCENE_ONLY_ARGS, __global char* gRays, __global const Hit* gHits,
                                  __global const int* gNRays, __global HitNormal* gDst)
{
    fillHitNormal(SCENE_ONLY_ARG_LIST, gRays, gHits, gNRays, gDst, true);
}

// FillHitNormalKernel for a render where nothing reads the hits' texture coordinates.
__kernel void FillHitNormalNoUvKernel(SCENE_ONLY_ARGS, __global char* gRays, __global const Hit* gHits,
                                      __global const int* gNRays, __global HitNormal* gDst)
{
    fillHitNormal(SCENE_ONLY_ARG_LIST, gRays, gHits, gNRays, gDst, false);
}
