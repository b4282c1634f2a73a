#line 2 "RayCastCurveKernels.cl"
// The curve pass of the fat-node cast: hair and fibre shapes, each segment a cubic Bezier curve
// of constant radius intersected as a chain of eight cylinders. Runs after the triangle cast and
// replaces a ray's hit only with a closer curve hit.
//
// The curve buffer holds one float4 header per shape of the scene (x, y, z: the point of the
// curve's object space its control points are stored relative to; w: as a uint, the shape's first
// entry of the group table), then the group table (a float4 per group: x, y, z the group's offset
// from that point, shape by shape), then the segments (five half4 each: four control points, then
// u, v, radius and, as a ushort, the segment's group among its shape's), then the in-place BVH
// nodes: one tree per curve shape over its segments (in the frame of that point), then a top level
// over the curve shapes from cbRoot. Rays are cast in a curve's object space less the header's
// point, and less the group's offset for each segment; the hit normal is written in world space.
//
// Build defines: OV_HITNORMAL (hit normals are written for curve hits), OV_INDEXED (work item i
// casts ray gIdxMap[i]), CURVE_STACK_SIZE (stack entries per ray, when the trees need more than
// the usual 32).

#include "InplaceBvh.cl"
#include "RayCastCommon.cl"
#include "CurveSegment.cl"

#define N_HALF4_PER_SEG 5
#ifndef CURVE_STACK_SIZE
#define CURVE_STACK_SIZE 32
#endif
#define STACK_SIZE CURVE_STACK_SIZE
#define INVALID 0xFFFFFFFFu

typedef struct
{
    half m_v[4];
} iHalf4;

// Node idx of the trees. The segments are 40 bytes each, so the trees start 8-byte aligned at
// best: nodes are read word by word rather than as 16-byte aligned records.
static inline Node Curve_loadNode(__global const float* nodes, u32 idx)
{
    __global const float* p = nodes + (size_t)idx * 12u;
    Node n;
    n.m_volume.m_max = vload4(0, p);
    n.m_volume.m_min = vload4(1, p);
    n.m_etc = as_uint4(vload4(2, p));
    return n;
}

__kernel void RayCastCurveKernel(SCENE_ONLY_ARGS, __global char* gRays, __global Hit* gHits,
                                 __global const int* gNRays, __global const char* gSpheres,
#ifdef OV_HITNORMAL
                                 __global HitNormal* gHitNormals,
#endif
#ifdef OV_INDEXED
                                 __global const u32* gIdxMap,
#endif
                                 u32 nCurves, u32 nGroups, u32 nSegs, u32 cbRoot)
{
    const int g = get_global_id(0);
    if (g >= gNRays[0])
        return;
    const u32 r = RC_SLOT(g);
    const Ray ray = *RAYDATA_RAY(gRays, r);
    Hit hit = gHits[r];
    if (!Ray_isAlive(&ray) || !RayCastUtils_isCastableSegment(ray.m_from, ray.m_to))
        return;
    const float4 worldFrom = ray.m_from;
    const float4 worldTo = ray.m_to;
    float4 from = worldFrom;
    float4 to = worldTo;
    float4 inv = RayCast_invDir(from, to);
    __global const float* groups = (__global const float*)(gSpheres + (size_t)nCurves * 16u);
    __global const char* afterGroups = gSpheres + (size_t)nCurves * 16u + (size_t)nGroups * 16u;
    __global const half* segs = (__global const half*)afterGroups;
    __global const float* nodes = (__global const float*)(afterGroups + (size_t)nSegs * 40u);

    u32 stack[STACK_SIZE];
    int sp = 0;
    stack[sp++] = INVALID;
    u32 node = cbRoot;
    u32 offset = cbRoot;
    u32 curve = INVALID;
    u32 groupStart = 0;
    while (node != INVALID)
    {
        const Node n = Curve_loadNode(nodes, node);
        if (AabbIntersect1(NodeGetAabb(n), &from, &to, &inv) < hit.m_fraction)
        {
            if (NodeIsLeaf(n) && node < cbRoot)
            {
                __global const half* seg = segs + (size_t)NodeGetLeafData(n) * (N_HALF4_PER_SEG * 4);
                const float4 p0 = vload_half4(0, seg);
                const float4 p1 = vload_half4(1, seg);
                const float4 p2 = vload_half4(2, seg);
                const float4 p3 = vload_half4(3, seg);
                const float4 extra = vload_half4(4, seg);
                const float rad = extra.z;
                // The segment's points are stored about its group's offset from the header's point.
                const u32 group = groupStart + (u32)((__global const ushort*)seg)[19];
                const float4 segFrom = from - vload4(group, groups);
                const float4 d = to - from;
                const float len = sqrt(dot3F4(d, d));
                float4 dir = d / len;
                dir.w = 0.f;
                float t, u;
                float4 nrm;
                // Only distances below the current hit along this segment can win.
                if (len > 0.f && rad > 0.f &&
                    Curve_intersectSegment(p0, p1, p2, p3, segFrom, dir, rad, 0.f, hit.m_fraction * len, &t, &u, &nrm))
                {
                    const float f = t / len;
                    if (f < hit.m_fraction)
                    {
                        hit.m_fraction = f;
                        hit.m_idx = 0;
                        hit.m_subShapeIdx = (int)curve;
#ifdef OV_HITNORMAL
                        // The normal found in the curve's space goes to world space, as the
                        // shading and the shadow walk read it.
                        const float tubeW = nrm.w;
                        nrm.w = 0.f;
                        nrm = normalize3(Scene_normalToWorld((int)curve, nrm, 0, 0.f, SCENE_ONLY_ARG_LIST));
                        nrm.w = tubeW;
                        __global HitNormal* hn = gHitNormals + r;
                        hn->m_ng = nrm;
                        hn->m_ns = nrm;
                        hn->m_uv = make_float4(extra.x, extra.y, nrm.w, 0.f);
                        hn->m_uv1 = make_float4(CURVE_HIT_MARKER, 0.f, 0.f, 0.f);
                        hn->m_materialIdx =
                            (u32)Scene_getMaterialIdxForTriangle(0, (int)curve, SCENE_ONLY_ARG_LIST).x;
                        // A point on a curve is not rebuilt from the curve: it keeps the rounding
                        // of the ray's length, which follows the start's coordinates as well.
                        const float4 p = worldFrom + (worldTo - worldFrom) * f;
                        hn->m_offPlane = 0.f;
                        hn->m_errorScale = fmax(RayOffset_largest(p), RayOffset_largest(worldFrom));
#endif
                    }
                }
                (void)u;
            }
            else if (NodeIsLeaf(n))
            {
                curve = NodeGetLeafData(n);
                from = worldFrom;
                to = worldTo;
                Scene_invTransform2((int)curve, &from, &to, SCENE_ONLY_ARG_LIST);
                // Far from the origin of the object space the control points are stored about a
                // point near them: the ray goes there too, where both keep their precision.
                __global const char* header = gSpheres + (size_t)curve * 16u;
                float4 base = vload4(0, (__global const float*)header);
                base.w = 0.f;
                // Read as an integer: the word is no float.
                groupStart = ((__global const u32*)header)[3];
                from -= base;
                to -= base;
                inv = RayCast_invDir(from, to);
                node = Scene_getSubShapeData((int)curve, SCENE_ONLY_ARG_LIST)->m_rootIdx;
                offset = node;
                continue;
            }
            else if (sp + 2 <= STACK_SIZE)
            {
                stack[sp++] = NodeGetChild(n, 0) + offset;
                stack[sp++] = NodeGetChild(n, 1) + offset;
            }
        }
        const u32 left = node;
        node = stack[--sp];
        if (left < cbRoot && node > cbRoot)
        {
            from = worldFrom;
            to = worldTo;
            inv = RayCast_invDir(from, to);
            offset = cbRoot;
        }
    }
    gHits[r] = hit;
}
