#line 2 "RayCastFatNodeKernels.cl"
// Closest-hit ray casts, and an occlusion cast of shadow rays, over the fat-node hierarchy: 128-byte
// inner nodes that hold the boxes of up to four children, and 64-byte leaves that hold a whole
// triangle or quad. A mesh
// has its block of nodes (vertices in object space) or has its faces in the top level in world
// space; the top level over the shapes with blocks and those faces follows all blocks. The walk
// visits the nearest entered child first and keeps the others on a stack per ray: its first
// LOCAL_STACK_SIZE entries in local memory, the rest in the ray's part of the caller's work buffer.
//
// Build defines: IS_SHADOW_RAY (only shapes visible to shadow rays stop a ray), OV_CLIPPING_PLANE
// (cb_clipPlane cuts the segments), OV_INDEXED (work item i casts ray gIdxMap[i]),
// FAT_NODE_STACK_SIZE (entries per ray in the work buffer, when the hierarchy needs more than
// the usual 16).

#include "RayCastCommon.cl"

#define USE_LOCAL_STACK 1
#define LOCAL_STACK_SIZE 16
#ifndef FAT_NODE_STACK_SIZE
#define FAT_NODE_STACK_SIZE 16
#endif
#define WG_SIZE 64
#define INVALID 0xFFFFFFFFu
#define FAT_NODE_WORLD_FACE 2u

// Inner node (two 64-byte slots): the lower x of its four children, their lower y, their lower z,
// the links of children 0 to 2 and 0 (the kind word); then their upper x, y and z, the link of
// child 3 and three unused words. A missing child has a box of not-a-number corners, which no
// segment enters. Leaf: (v0, face or shape index), (v1, face type), (v2, unused), (v3, 1).
// World-space face of the top level: (v0, face index), (v1, face type), (v2, shape index), (v3,
// FAT_NODE_WORLD_FACE). Word 15 tells the kinds apart (0 for an inner node).
typedef struct
{
    float4 m_w0;
    float4 m_w1;
    float4 m_w2;
    float4 m_w3;
} FatNode;

// The flag and the links are read as single words: the box loads of an inner node take whole
// vectors.
static inline bool FatNode_isLeaf(__global const FatNode* n) { return ((__global const u32*)n)[15] != 0u; }
static inline bool FatNode_isWorldFace(__global const FatNode* n) { return as_uint(n->m_w3.w) == FAT_NODE_WORLD_FACE; }
static inline int FatNode_worldFaceShape(__global const FatNode* n) { return as_int(n->m_w2.w); }
static inline u32 FatNode_link(__global const FatNode* n, int k) { return ((__global const u32*)n)[k < 3 ? 12 + k : 28]; }
static inline u32 FatNode_leafData(__global const FatNode* n) { return as_uint(n->m_w0.w); }
static inline int FatNode_primType(__global const FatNode* n) { return as_int(n->m_w1.w); }

// The box about the children of inner node n (missing children, of not-a-number corners, left
// out); a leaf gives a box of not-a-number corners (RayCast_nearStart leaves a segment as it is).
static inline Aabb FatNode_box(__global const FatNode* n)
{
    Aabb b;
    if (FatNode_isLeaf(n))
    {
        b.m_min = b.m_max = (float4)(NAN);
        return b;
    }
    // Lanes 0 to 3 hold the children's x, 4 to 7 their y, 8 to 11 their z (fmin and fmax pass
    // over a missing child's not-a-number corners).
    const float16 lo = vload16(0, (__global const float*)n);
    const float16 hi = vload16(1, (__global const float*)n);
    const float8 lo2 = fmin(lo.even, lo.odd);
    const float8 hi2 = fmax(hi.even, hi.odd);
    b.m_min = fmin(lo2.even.s0123, lo2.odd.s0123);
    b.m_max = fmax(hi2.even.s0123, hi2.odd.s0123);
    return b;
}

// Which children's boxes of inner node n the segment enters before fraction (lane k child k; -1
// yes, 0 no), and in *entry where: for each box the same operations as AabbIntersect1, on all four
// boxes at once, and a lane is -1 exactly where AabbIntersect1 < fraction. from4 and inv4 hold the
// segment's start and reciprocal direction as (x x x x y y y y z z z z 0 0 0 0); fraction is at
// most 1.
static inline int4 FatNode_enterChildren(__global const FatNode* n, float16 from4, float16 inv4, float fraction,
                                         float4* entry)
{
    // Lanes 12 to 15 hold the links and the kind word (as floats, flushed like every denormal by
    // the programs' build options); no result reads them.
    const float16 dFar = (vload16(1, (__global const float*)n) - from4) * inv4;
    const float16 dNear = (vload16(0, (__global const float*)n) - from4) * inv4;
    const float16 f = dFar > dNear ? dFar : dNear;
    const float16 c = dFar < dNear ? dFar : dNear;
    float4 minFar = f.s4567 < f.s89ab ? f.s4567 : f.s89ab;
    minFar = f.s0123 < minFar ? f.s0123 : minFar;
    float4 maxNear = c.s4567 > c.s89ab ? c.s4567 : c.s89ab;
    maxNear = c.s0123 > maxNear ? c.s0123 : maxNear;
    maxNear = 0.f > maxNear ? (float4)(0.f) : maxNear;
    *entry = maxNear;
    // A missed box's FLT_MAX would not be below fraction either. The exit is not clamped to 1 as
    // in AabbIntersect1: with the entry below fraction (at most 1) an exit beyond 1 passes as 1
    // would.
    return minFar >= maxNear && maxNear < (float4)(fraction);
}

// The segment's start or reciprocal direction as the box test takes it.
static inline float16 FatNode_spread(float4 v)
{
    return (float16)((float4)(v.x), (float4)(v.y), (float4)(v.z), (float4)(0.f));
}

// One component of the cross products of the quad test (a1 b2 - a2 b1, lane by lane), without
// fused multiply-adds as the cross product of CollideUtils_castRay has none.
static inline float2 FatNode_crossPart(float2 a1, float2 b2, float2 a2, float2 b1)
{
#pragma OPENCL FP_CONTRACT OFF
    return a1 * b2 - a2 * b1;
}

// The segment from -> to against both triangles of a leaf at once, lane 0 v0 v1 v2 and lane 1
// v2 v3 v0, each lane by the operations of CollideUtils_castRay (the same result: the fraction, or
// -1 for a miss).
static inline float2 FatNode_castBoth(float4 v0, float4 v1, float4 v2, float4 v3, float4 from, float4 to)
{
    const float2 p0x = (float2)(v0.x, v2.x);
    const float2 p0y = (float2)(v0.y, v2.y);
    const float2 p0z = (float2)(v0.z, v2.z);
    const float2 abx = (float2)(v1.x, v3.x) - p0x;
    const float2 aby = (float2)(v1.y, v3.y) - p0y;
    const float2 abz = (float2)(v1.z, v3.z) - p0z;
    const float2 acx = (float2)(v2.x, v0.x) - p0x;
    const float2 acy = (float2)(v2.y, v0.y) - p0y;
    const float2 acz = (float2)(v2.z, v0.z) - p0z;
    const float4 qp = from - to;
    const float2 qx = (float2)(qp.x);
    const float2 qy = (float2)(qp.y);
    const float2 qz = (float2)(qp.z);
    const float2 nx = FatNode_crossPart(aby, acz, abz, acy);
    const float2 ny = FatNode_crossPart(abz, acx, abx, acz);
    const float2 nz = FatNode_crossPart(abx, acy, aby, acx);
    const float2 d = qx * nx + qy * ny + qz * nz;
    const float2 inverse = 1.f / d;
    const float2 apx = (float2)(from.x) - p0x;
    const float2 apy = (float2)(from.y) - p0y;
    const float2 apz = (float2)(from.z) - p0z;
    const float2 t = (apx * nx + apy * ny + apz * nz) * inverse;
    const float2 ex = FatNode_crossPart(qy, apz, qz, apy);
    const float2 ey = FatNode_crossPart(qz, apx, qx, apz);
    const float2 ez = FatNode_crossPart(qx, apy, qy, apx);
    const float2 v = (acx * ex + acy * ey + acz * ez) * inverse;
    const float2 w = -(abx * ex + aby * ey + abz * ez) * inverse;
    const float2 u = 1.f - v - w;
    const int2 in = d != 0.f && v >= 0.f && v <= 1.f && w >= 0.f && w <= 1.f && u >= 0.f && u <= 1.f;
    return in != 0 ? t : (float2)(-1.f);
}

// The pending nodes of one ray. Entry k lives in the local part while k < LOCAL_STACK_SIZE, else
// at k - LOCAL_STACK_SIZE of the global part; a push beyond both parts is dropped (the host sizes
// the global part so that the hierarchy never needs that). A closest-hit walk keeps beside each
// local entry the fraction where the segment enters the node's box (m_entry); a node from the
// global part comes back with 0.
typedef struct
{
    __local u32* m_local;
    __local float* m_entry;
    __global u32* m_global;
    int m_n;
} FatNodeStack;

static inline void FatNodeStack_push(FatNodeStack* s, u32 v, float entry, bool withEntry)
{
    if (s->m_n < LOCAL_STACK_SIZE)
    {
        s->m_local[s->m_n] = v;
        if (withEntry)
            s->m_entry[s->m_n] = entry;
    }
    else if (s->m_n < LOCAL_STACK_SIZE + FAT_NODE_STACK_SIZE)
        s->m_global[s->m_n - LOCAL_STACK_SIZE] = v;
    else
        return;
    s->m_n++;
}

// INVALID once the stack is empty.
static inline u32 FatNodeStack_pop(FatNodeStack* s, float* entry, bool withEntry)
{
    if (s->m_n <= 0)
        return INVALID;
    s->m_n--;
    if (s->m_n < LOCAL_STACK_SIZE)
    {
        if (withEntry)
            *entry = s->m_entry[s->m_n];
        return s->m_local[s->m_n];
    }
    if (withEntry)
        *entry = 0.f;
    return s->m_global[s->m_n - LOCAL_STACK_SIZE];
}

// The stack of work item g: 16 local entries of the group's arrays (entries: null for a walk that
// keeps none), and FAT_NODE_STACK_SIZE words of the work buffer after its first nRays words (which
// belong to the caller).
static inline FatNodeStack FatNodeStack_make(__local u32* lds, __local float* ldsEntry, __global u32* gStack, int nRays,
                                             int g)
{
    FatNodeStack s;
    s.m_local = lds + LOCAL_STACK_SIZE * get_local_id(0);
    s.m_entry = ldsEntry + LOCAL_STACK_SIZE * get_local_id(0);
    s.m_global = gStack + nRays + FAT_NODE_STACK_SIZE * g;
    s.m_n = 0;
    return s;
}

// Whether rays of the visibility flags and render layers see shape s.
static inline bool FatNode_sees(GLOBAL(const ShapeData) sd, u32 visibleFlags, u32 layerMask)
{
    return (sd->m_flags & visibleFlags) != 0u && (sd->m_renderLayerMask & layerMask) != 0u;
}

// Walks the hierarchy from node start. With a top level (flat false) nodes from cRootIdx on are
// top-level nodes in world space; entering a visible shape's leaf moves the segment into that
// shape's object space at the ray's time and continues in its block, and a world-space face
// counts when its shape is visible. Flat walks one block from node 0 in the object space of
// shape 0. A hit needs fMin < t < the hit's fraction. With anyHit the walk ends at the first hit
// it finds (an occlusion answer: whether there is one, not which is the closest).
static inline void FatNode_walk(__global const FatNode* gBvh, u32 start, u32 cRootIdx, bool flat, u32 visibleFlags,
                                u32 layerMask, float4 worldFrom, float4 worldTo, float time, float fMin, Hit* hit,
                                FatNodeStack* stack, bool anyHit, SCENE_ONLY_ARGS)
{
    float4 from = worldFrom;
    float4 to = worldTo;
    const float4 worldInv = RayCast_invDir(worldFrom, worldTo);
    float4 inv = worldInv;
    float16 from4 = FatNode_spread(from);
    float16 inv4 = FatNode_spread(inv);
    u32 offset = 0u;
    int shape = 0;
    u32 node = start;
    // A lower bound of the fraction where the segment enters the box of node (a closest-hit walk
    // only): the entry pushed with it, or that of a node above it.
    float entry = 0.f;
    while (node != INVALID)
    {
        // An inner node's boxes are read as two 8-lane loads, a leaf's words one by one.
        __global const FatNode* const np = gBvh + node;
        bool goOn = false;
        if (FatNode_isLeaf(np))
        {
            const FatNode n = *np;
            const bool inWorld = !flat && FatNode_isWorldFace(np);
            if (flat || node < cRootIdx || inWorld)
            {
                // Faces of other kinds (line segments) are never hit.
                const int type = FatNode_primType(np);
                if (type == FACE_TRIANGLE || type == FACE_QUAD)
                {
                    // The corners' w words (the leaf's links) take no part in the test.
                    // A quad's second triangle counts where the first one gives no fraction
                    // above 0; both are tested at once.
                    const float2 both = FatNode_castBoth(n.m_w0, n.m_w1, n.m_w2, n.m_w3, from, to);
                    const float t = both.x <= 0.f && type == FACE_QUAD ? both.y : both.x;
                    const int s = inWorld ? FatNode_worldFaceShape(np) : shape;
                    if (fMin < t && t < hit->m_fraction &&
                        (!inWorld ||
                         FatNode_sees(Scene_getSubShapeData(s, SCENE_ONLY_ARG_LIST), visibleFlags, layerMask)))
                    {
                        hit->m_fraction = t;
                        hit->m_idx = (int)FatNode_leafData(np) +
                                     (flat ? 0 : (int)Scene_getFaceIndexShift(s, SCENE_ONLY_ARG_LIST));
                        hit->m_subShapeIdx = s;
                        if (anyHit)
                            return;
                    }
                }
            }
            else
            {
                const int s = (int)FatNode_leafData(np);
                GLOBAL(const ShapeData) sd = Scene_getSubShapeData(s, SCENE_ONLY_ARG_LIST);
                // A shape without a block of its own has nothing to hit: the walk goes on.
                if (FatNode_sees(sd, visibleFlags, layerMask) && sd->m_rootIdx != INVALID)
                {
                    shape = s;
                    from = worldFrom;
                    to = worldTo;
                    Scene_invTransform2T(s, &from, &to, time, SCENE_ONLY_ARG_LIST);
                    inv = RayCast_invDir(from, to);
                    from4 = FatNode_spread(from);
                    inv4 = FatNode_spread(inv);
                    node = sd->m_rootIdx;
                    offset = node;
                    entry = 0.f;
                    goOn = true;
                }
            }
        }
        else if (!anyHit && entry >= hit->m_fraction)
        {
            // A node that the segment enters at or beyond the hit found since it was pushed: every
            // child's box lies inside its box and so has an entry as far at least (the box test
            // takes lower corners from lower ones, in the same operations), so none is entered.
        }
        else
        {
            float4 t;
            const int4 in = FatNode_enterChildren(np, from4, inv4, hit->m_fraction, &t);
#if defined(__x86_64__) && !defined(_CPU)
            // On the host's cores the lanes' signs straight into a word, a step shorter than the
            // reduction below.
            const int mask = __builtin_ia32_movmskps(as_float4(in));
#else
            const int mask = (in.x & 1) | (in.y & 2) | (in.z & 4) | (in.w & 8);
#endif
            // The links are read before the test's outcome is known; the branches on the mask
            // (rather than an index computed from it) let the next node's loads start on the
            // predicted way.
            const u32 l0 = FatNode_link(np, 0) + offset;
            const u32 l1 = FatNode_link(np, 1) + offset;
            const u32 l2 = FatNode_link(np, 2) + offset;
            const u32 l3 = FatNode_link(np, 3) + offset;
            goOn = true;
            switch (mask)
            {
            case 0:
                goOn = false;
                break;
            case 1:
                node = l0;
                break;
            case 2:
                node = l1;
                break;
            case 4:
                node = l2;
                break;
            case 8:
                node = l3;
                break;
                // Two entered children: the nearer first, the lower one on a tie (as the sort below
                // orders two); an occlusion walk takes the lower first.
#define FAT_NODE_TWO(a, b, la, lb, ta, tb)                                   \
    {                                                                        \
        const bool swap = !anyHit && tb < ta;                                \
        FatNodeStack_push(stack, swap ? la : lb, swap ? ta : tb, !anyHit);   \
        node = swap ? lb : la;                                               \
    }
            case 3:
                FAT_NODE_TWO(0, 1, l0, l1, t.x, t.y)
                break;
            case 5:
                FAT_NODE_TWO(0, 2, l0, l2, t.x, t.z)
                break;
            case 6:
                FAT_NODE_TWO(1, 2, l1, l2, t.y, t.z)
                break;
            case 9:
                FAT_NODE_TWO(0, 3, l0, l3, t.x, t.w)
                break;
            case 10:
                FAT_NODE_TWO(1, 3, l1, l3, t.y, t.w)
                break;
            case 12:
                FAT_NODE_TWO(2, 3, l2, l3, t.z, t.w)
                break;
#undef FAT_NODE_TWO
            default:
                if (anyHit)
                {
                    // An occlusion walk takes the entered children in their order: any blocker
                    // ends it, the nearest one is not worth the sort.
                    if ((mask & 8) != 0)
                        FatNodeStack_push(stack, l3, 0.f, false);
                    if ((mask & 4) != 0 && (mask & 3) != 0)
                        FatNodeStack_push(stack, l2, 0.f, false);
                    if ((mask & 2) != 0 && (mask & 1) != 0)
                        FatNodeStack_push(stack, l1, 0.f, false);
                    node = (mask & 1) != 0 ? l0 : (mask & 2) != 0 ? l1 : l2;
                }
                else
                {
                    // The entered children by entry (missed ones last), the nearest visited
                    // first, the others pushed farthest first.
                    float k0 = in.x != 0 ? t.x : INFINITY;
                    float k1 = in.y != 0 ? t.y : INFINITY;
                    float k2 = in.z != 0 ? t.z : INFINITY;
                    float k3 = in.w != 0 ? t.w : INFINITY;
                    u32 m0 = l0;
                    u32 m1 = l1;
                    u32 m2 = l2;
                    u32 m3 = l3;
#define FAT_NODE_ORDER(a, b)                     \
    {                                            \
        const bool swap = k##b < k##a;           \
        const float ka = swap ? k##b : k##a;     \
        const float kb = swap ? k##a : k##b;     \
        const u32 la = swap ? m##b : m##a;       \
        const u32 lb = swap ? m##a : m##b;       \
        k##a = ka;                               \
        k##b = kb;                               \
        m##a = la;                               \
        m##b = lb;                               \
    }
                    FAT_NODE_ORDER(0, 1)
                    FAT_NODE_ORDER(2, 3)
                    FAT_NODE_ORDER(0, 2)
                    FAT_NODE_ORDER(1, 3)
                    FAT_NODE_ORDER(1, 2)
#undef FAT_NODE_ORDER
                    if (k3 != INFINITY)
                        FatNodeStack_push(stack, m3, k3, true);
                    if (k2 != INFINITY)
                        FatNodeStack_push(stack, m2, k2, true);
                    FatNodeStack_push(stack, m1, k1, true);
                    node = m0;
                }
            }
        }
        if (goOn)
            continue;
        const u32 left = node;
        node = FatNodeStack_pop(stack, &entry, !anyHit);
        // Back from a block into the top level: the world-space segment again.
        if (!flat && left < cRootIdx && node > cRootIdx)
        {
            from = worldFrom;
            to = worldTo;
            inv = worldInv;
            from4 = FatNode_spread(from);
            inv4 = FatNode_spread(inv);
            offset = 0u;
        }
    }
}

// Several shapes: the top level from cRootIdx. Closest hit per ray; cMaxMultiHits does not change
// it, nor does cb_rayDepth (the casts of depth 0, the camera's rays, move a far start near the
// scene first).
__kernel void RayCastTwoLevelMultiHitKernel(__global const FatNode* gBvh, SCENE_ONLY_ARGS,
                                            __global const char* restrict gRays, __global Hit* gHits,
                                            __global const int* restrict gNRays,
                                            __global const int* restrict gRayFlags, __global u32* gStack,
#ifdef OV_INDEXED
                                            __global const u32* gIdxMap,
#endif
                                            u32 cRootIdx, int cb_rayDepth, float4 cb_clipPlane, int cMaxMultiHits,
                                            u32 cRenderLayerMask)
{
    __local u32 ldsStack[LOCAL_STACK_SIZE * WG_SIZE];
    __local float ldsEntry[LOCAL_STACK_SIZE * WG_SIZE];
    (void)cMaxMultiHits;
    const int g = get_global_id(0);
    // The ray array's place in its set, taken once for the group.
    const SoaArray rays = soaArray((__global char*)gRays, RAYDATA_RAY_ARRAY);
    const int nRays = min(gNRays[0], (int)get_global_size(0));
    SOA_KEEP_ARRAYS_FOR_GROUP();
    if (g >= nRays)
        return;
    const u32 r = RC_SLOT(g);
    const Ray ray = *(__global const Ray*)soaArrayAt(rays, r);
    Hit hit;
    RayCast_clearHit(&hit);
    // A segment whose squared length (w words included) is not a number is not cast either; between
    // castable ends x, y and z and their squares are finite, so only the w words can make it so.
    if (!Ray_isAlive(&ray) || !RayCastUtils_isCastableSegment(ray.m_from, ray.m_to) ||
        isnan(ray.m_to.w - ray.m_from.w))
    {
        gHits[r] = hit;
        return;
    }
#ifdef IS_SHADOW_RAY
    const u32 visibleFlags = SHAPEDATA_FLAG_VISIBLE_SHADOW;
#else
    const u32 visibleFlags = gRayFlags != 0 ? (u32)gRayFlags[r] : (u32)SHAPEDATA_FLAG_VISIBLE_ALL;
#endif
    float fMin = 0.f;
#ifdef OV_CLIPPING_PLANE
    if (!RayCast_clipSegment(ray.m_from, ray.m_to, cb_clipPlane, &fMin, &hit.m_fraction))
    {
        gHits[r] = hit;
        return;
    }
#else
    (void)cb_clipPlane;
#endif
    // A start far from the scene is moved near it (RayCast_nearStart): that of a camera's ray (depth
    // 0); later rays start in the scene.
    float4 from = ray.m_from;
    const float moved =
        cb_rayDepth == 0 ? RayCast_nearStart(FatNode_box(gBvh + cRootIdx), &from, ray.m_to) : 0.f;
    if (moved > 0.f)
    {
        fMin = RayCast_castFraction(fMin, moved);
        hit.m_fraction = RayCast_castFraction(hit.m_fraction, moved);
    }
    FatNodeStack stack = FatNodeStack_make(ldsStack, ldsEntry, gStack, nRays, g);
    FatNode_walk(gBvh, cRootIdx, cRootIdx, false, visibleFlags, cRenderLayerMask, from, ray.m_to,
                 Ray_getTime(&ray), fMin, &hit, &stack, false, SCENE_ONLY_ARG_LIST);
    if (moved > 0.f)
        hit.m_fraction = hit.m_idx != -1 ? RayCast_segmentFraction(hit.m_fraction, moved) : 1.f;
    gHits[r] = hit;
}

// The shadow walk of a scene whose surfaces all block shadow rays and whose materials hold no
// medium, in one launch over the path wave (gNRays: its count; the shadow set gRays and
// gShadowShadingData are indexed like the wave and its hits gPathHits). The shadow ray of a path
// without a hit dies and a dead ray's throughput becomes 0; a live ray that a shape visible to
// shadow rays blocks keeps only its light pdf (throughput (0, 0, 0, w)), one that none blocks
// keeps its throughput: what the walk's start, the cast and the extension leave there. The walk
// stops at the first blocker found. No hit records are written and the rays are left as they are
// (no later kernel reads the shadow rays' state). Item 0 zeroes the counters gZero0 and gZero1,
// as the walk's start does (the continuation's count and the next walk's).
__kernel void RayCastTwoLevelOcclusionKernel(__global const FatNode* gBvh, SCENE_ONLY_ARGS,
                                             __global const char* restrict gRays,
                                             __global const Hit* restrict gPathHits,
                                             __global const int* restrict gNRays,
                                             __global char* gShadowShadingData, __global u32* gStack,
                                             __global int* gZero0, __global int* gZero1, u32 cRootIdx,
                                             u32 cRenderLayerMask)
{
    __local u32 ldsStack[LOCAL_STACK_SIZE * WG_SIZE];
    const int g = get_global_id(0);
    if (g == 0)
    {
        gZero0[0] = 0;
        gZero1[0] = 0;
    }
    // The arrays' places in their sets, taken once for the group.
    const SoaArray rays = soaArray((__global char*)gRays, RAYDATA_RAY_ARRAY);
    const SoaArray throughputs = soaArray(gShadowShadingData, SHADINGDATA_THROUGHPUT_ARRAY);
    const int nRays = min(gNRays[0], (int)get_global_size(0));
    SOA_KEEP_ARRAYS_FOR_GROUP();
    if (g >= nRays)
        return;
    __global float4* throughput = (__global float4*)soaArrayAt(throughputs, g);
    const Ray ray = *(__global const Ray*)soaArrayAt(rays, g);
    if (!HitHasHit(gPathHits + g) || !Ray_isAlive(&ray))
    {
        *throughput = make_float4(0.f, 0.f, 0.f, 0.f);
        return;
    }
    // Segments the closest-hit cast would not cast (see there) are not blocked.
    if (!RayCastUtils_isCastableSegment(ray.m_from, ray.m_to) || isnan(ray.m_to.w - ray.m_from.w))
        return;
    Hit hit;
    RayCast_clearHit(&hit);
    // (The segments start at the path's hit points, in the scene: their start is never far from it,
    // RayCast_nearStart.)
    FatNodeStack stack = FatNodeStack_make(ldsStack, 0, gStack, nRays, g);
    FatNode_walk(gBvh, cRootIdx, cRootIdx, false, SHAPEDATA_FLAG_VISIBLE_SHADOW, cRenderLayerMask, ray.m_from,
                 ray.m_to, Ray_getTime(&ray), 0.f, &hit, &stack, true, SCENE_ONLY_ARG_LIST);
    if (hit.m_idx != -1)
        *throughput = make_float4(0.f, 0.f, 0.f, throughput->w);
}

// One shape whose block starts at node 0: walked in shape 0's object space. Ray flags, layers, the
// clipping plane, cb_checkVisibility and cMaxMultiHits do not change the result.
__kernel void RayCastFlatKernel(__global const FatNode* gBvh, SCENE_ONLY_ARGS, __global char* gRays,
                                __global Hit* gHits, __global const int* gNRays, __global u32* gStack,
#ifdef OV_INDEXED
                                __global const u32* gIdxMap,
#endif
                                int cb_checkVisibility, int cMaxMultiHits)
{
    __local u32 ldsStack[LOCAL_STACK_SIZE * WG_SIZE];
    __local float ldsEntry[LOCAL_STACK_SIZE * WG_SIZE];
    (void)cb_checkVisibility;
    (void)cMaxMultiHits;
    const int g = get_global_id(0);
    const int nRays = min(gNRays[0], (int)get_global_size(0));
    if (g >= nRays)
        return;
    const u32 r = RC_SLOT(g);
    const Ray ray = *RAYDATA_RAY(gRays, r);
    Hit hit;
    RayCast_clearHit(&hit);
    if (Ray_isAlive(&ray) && RayCastUtils_isCastableSegment(ray.m_from, ray.m_to))
    {
        if ((Scene_getSubShapeData(0, SCENE_ONLY_ARG_LIST)->m_flags & SHAPEDATA_FLAG_VISIBLE_ALL) != 0u)
        {
            float4 from = ray.m_from;
            float4 to = ray.m_to;
            Scene_invTransform2T(0, &from, &to, Ray_getTime(&ray), SCENE_ONLY_ARG_LIST);
            // A start far from the shape is moved near it (RayCast_nearStart).
            const float moved = RayCast_nearStart(FatNode_box(gBvh), &from, to);
            FatNodeStack stack = FatNodeStack_make(ldsStack, ldsEntry, gStack, nRays, g);
            FatNode_walk(gBvh, 0u, 0u, true, 0u, 0u, from, to, 0.f, RayCast_castFraction(0.f, moved), &hit, &stack,
                         false, SCENE_ONLY_ARG_LIST);
            if (moved > 0.f && hit.m_idx != -1)
                hit.m_fraction = RayCast_segmentFraction(hit.m_fraction, moved);
        }
        hit.m_subShapeIdx = 0;
    }
    gHits[r] = hit;
}
