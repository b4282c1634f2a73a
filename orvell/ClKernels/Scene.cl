#line 2 "Scene.cl"
// Access to the compiled scene's buffers from kernels: shape records, faces, the material
// sections, and the shape transforms between local and world space (with motion). Kernels read the scene buffers only through these functions. Needs Math.cl,
// Types.cl and GpuData.cl first. The host compiles this same text as C++
// (ClKernels/host/GpuDataKernel.h).

#ifndef OV_SCENE_CL
#define OV_SCENE_CL
// Without the texts it needs (listed above) before it, the text compiles to nothing.
#if defined(OV_TYPES_CL) && defined(OV_GPU_DATA_CL)

// Row subShapeIdx of the shape records.
static inline GLOBAL(ShapeData) Scene_getSubShapeData(int subShapeIdx, SCENE_ONLY_ARGS)
{
    return (GLOBAL(ShapeData))gScene5 + subShapeIdx;
}

// Face faceIdx of a shape; with shape index -1 the face index is global.
static inline GLOBAL(Face) Scene_getFace(int faceIdx, int subShapeIdx, SCENE_ONLY_ARGS)
{
    const u32 offset = subShapeIdx == -1 ? 0u : Scene_getSubShapeData(subShapeIdx, SCENE_ONLY_ARG_LIST)->m_faceOffset;
    return (GLOBAL(Face))gScene4 + (offset + (u32)faceIdx);
}

// A hit on a curve shape: its face index is 0 and the curve has no face records.
static inline bool Scene_isCurve(int subShapeIdx, SCENE_ONLY_ARGS)
{
    return subShapeIdx >= 0 &&
           (Scene_getSubShapeData(subShapeIdx, SCENE_ONLY_ARG_LIST)->m_flags & SHAPEDATA_FLAG_CURVE) != 0u;
}

static inline u32 Scene_getType(int faceIdx, int subShapeIdx, SCENE_ONLY_ARGS)
{
    return Scene_getFace(faceIdx, subShapeIdx, SCENE_ONLY_ARG_LIST)->m_type;
}

static inline float4 Scene_getScale(int subShapeIdx, SCENE_ONLY_ARGS)
{
    return Scene_getSubShapeData(subShapeIdx, SCENE_ONLY_ARG_LIST)->m_scale;
}

static inline u32 Scene_getFaceIndexShift(int subShapeIdx, SCENE_ONLY_ARGS)
{
    return subShapeIdx == -1 ? 0u : Scene_getSubShapeData(subShapeIdx, SCENE_ONLY_ARG_LIST)->m_faceIndexShift;
}

// (m, -1, -1, -1): the shape's material, or the face's when the shape has none ((u32)-1) or
// there is no shape.
static inline int4 Scene_getMaterialIdxForTriangle(int faceIdx, int subShapeIdx, SCENE_ONLY_ARGS)
{
    int m;
    const u32 shapeMaterial =
        subShapeIdx == -1 ? 0xffffffffu : Scene_getSubShapeData(subShapeIdx, SCENE_ONLY_ARG_LIST)->m_materialIdx;
    if (shapeMaterial != 0xffffffffu)
        m = (int)shapeMaterial;
    else
        m = Scene_getFace(faceIdx, subShapeIdx, SCENE_ONLY_ARG_LIST)->m_m;
    return make_int4(m, -1, -1, -1);
}

// Shape transforms. T, q and S are the shape's translation, rotation and scale, l its local
// rotation (turning its own axes before S; the identity but for placements whose axes are not at
// right angles); M and A its linear and angular motion (axis xyz, angle w) per unit of time, and
// ms = 1 + scale motion x time, aq = the rotation by A.w x time about A. Products are lane by lane.

// v turned by the shape's local rotation, or v itself (the same bits) where that turns nothing
// (a vector part of zero).
static inline float4 ShapeData_localRotate(GLOBAL(const ShapeData) s, float4 v)
{
    const float4 l = s->m_localQuaternion;
    return (as_uint(l.x) | as_uint(l.y) | as_uint(l.z)) == 0u ? v : qtRotate(l, v);
}

static inline float4 ShapeData_localInvRotate(GLOBAL(const ShapeData) s, float4 v)
{
    const float4 l = s->m_localQuaternion;
    return (as_uint(l.x) | as_uint(l.y) | as_uint(l.z)) == 0u ? v : qtInvRotate(l, v);
}

static inline float4 Scene_rotate(int idx, float4 v, SCENE_ONLY_ARGS)
{
    return qtRotate(Scene_getSubShapeData(idx, SCENE_ONLY_ARG_LIST)->m_quaternion, v);
}

// A vector of local space in world space's axes: local rotation, scale and rotation (no motion).
static inline float4 Scene_transformVector(int idx, float4 v, SCENE_ONLY_ARGS)
{
    GLOBAL(const ShapeData) s = Scene_getSubShapeData(idx, SCENE_ONLY_ARG_LIST);
    return qtRotate(s->m_quaternion, ShapeData_localRotate(s, v) * s->m_scale);
}

// Local to world; keeps v's w.
static inline float4 Scene_transform(int idx, float4 v, SCENE_ONLY_ARGS)
{
    GLOBAL(const ShapeData) s = Scene_getSubShapeData(idx, SCENE_ONLY_ARG_LIST);
    float4 p = qtRotate(s->m_quaternion, ShapeData_localRotate(s, v) * s->m_scale) + s->m_translation;
    p.w = v.w;
    return p;
}

// Local to world at a time; at time 0 it is Scene_transform (the motion terms vanish, and the
// approximated rotation by angle 0 would only shrink the point by a rounding). Keeps v's w.
static inline float4 Scene_transformT(int idx, float4 v, float time, SCENE_ONLY_ARGS)
{
    if (time == 0.f)
        return Scene_transform(idx, v, SCENE_ONLY_ARG_LIST);
    GLOBAL(const ShapeData) s = Scene_getSubShapeData(idx, SCENE_ONLY_ARG_LIST);
    const float4 ms = make_float4(1.f, 1.f, 1.f, 1.f) + s->m_scaleMotion * time;
    const Quaternion aq = qtSet(s->m_angularMotion, s->m_angularMotion.w * time);
    float4 p = qtRotate(s->m_quaternion, ShapeData_localRotate(s, v) * s->m_scale);
    p = qtRotate(aq, p * ms) + s->m_linearMotion * time;
    p = p + s->m_translation;
    p.w = v.w;
    return p;
}

// World to local (w is not kept).
static inline float4 Scene_invTransform(int idx, float4 v, SCENE_ONLY_ARGS)
{
    GLOBAL(const ShapeData) s = Scene_getSubShapeData(idx, SCENE_ONLY_ARG_LIST);
    return ShapeData_localInvRotate(s, qtInvRotate(s->m_quaternion, v - s->m_translation) / s->m_scale);
}

// World to local at a time: the inverse of Scene_transformT.
static inline float4 Scene_invTransformT(int idx, float4 v, float time, SCENE_ONLY_ARGS)
{
    GLOBAL(const ShapeData) s = Scene_getSubShapeData(idx, SCENE_ONLY_ARG_LIST);
    float4 p = v - s->m_translation;
    if (time != 0.f)
    {
        const float4 ms = make_float4(1.f, 1.f, 1.f, 1.f) + s->m_scaleMotion * time;
        const Quaternion aq = qtSet(s->m_angularMotion, s->m_angularMotion.w * time);
        p = qtInvRotate(aq, p - s->m_linearMotion * time) / ms;
    }
    return ShapeData_localInvRotate(s, qtInvRotate(s->m_quaternion, p) / s->m_scale);
}

// Two world points (a ray's ends) into the shape's local space, in place.
static inline void Scene_invTransform2(int idx, float4* v0, float4* v1, SCENE_ONLY_ARGS)
{
    *v0 = Scene_invTransform(idx, *v0, SCENE_ONLY_ARG_LIST);
    *v1 = Scene_invTransform(idx, *v1, SCENE_ONLY_ARG_LIST);
}

// The same at a time: the inverse of Scene_transformT for both points (the angular motion undone
// by the inverse of its rotation at the time).
static inline void Scene_invTransform2T(int idx, float4* v0, float4* v1, float time, SCENE_ONLY_ARGS)
{
    *v0 = Scene_invTransformT(idx, *v0, time, SCENE_ONLY_ARG_LIST);
    *v1 = Scene_invTransformT(idx, *v1, time, SCENE_ONLY_ARG_LIST);
}

// The world point at time 0 that the shape's motion carried to v at the time; keeps v's w.
static inline float4 Scene_invertMotion(int idx, float4 v, float time, SCENE_ONLY_ARGS)
{
    if (time == 0.f)
        return v;
    GLOBAL(const ShapeData) s = Scene_getSubShapeData(idx, SCENE_ONLY_ARG_LIST);
    const float4 ms = make_float4(1.f, 1.f, 1.f, 1.f) + s->m_scaleMotion * time;
    const Quaternion aq = qtSet(s->m_angularMotion, s->m_angularMotion.w * time);
    float4 p = qtInvRotate(aq, v - s->m_translation - s->m_linearMotion * time) / ms + s->m_translation;
    p.w = v.w;
    return p;
}

// ---------------------------------------------------------------------------------------------
// Face geometry: vertices, normals, tangents and texture coordinates of a face. Indices inside a
// face are local to its shape; the shape's offsets place them in the buffers. Shape index -1: no
// offsets and no transform.

// Tells the kernels that include this text that the face geometry functions below exist.
#define OV_SCENE_GEOMETRY_CL 1

static inline u32 Scene_vOffset(int idx, SCENE_ONLY_ARGS)
{
    return idx == -1 ? 0u : Scene_getSubShapeData(idx, SCENE_ONLY_ARG_LIST)->m_vOffset;
}

static inline float4 Scene_getVtxAt(int vertex, int idx, SCENE_ONLY_ARGS)
{
    return ((GLOBAL(const float4))gScene0)[Scene_vOffset(idx, SCENE_ONLY_ARG_LIST) + (u32)vertex];
}

// The four local corner positions (a triangle repeats its third).
static inline void Scene_getVtx4NoXform(int faceIdx, float4* v0, float4* v1, float4* v2, float4* v3, int idx,
                                        SCENE_ONLY_ARGS)
{
    GLOBAL(const Face) f = Scene_getFace(faceIdx, idx, SCENE_ONLY_ARG_LIST);
    *v0 = Scene_getVtxAt(f->m_v[0], idx, SCENE_ONLY_ARG_LIST);
    *v1 = Scene_getVtxAt(f->m_v[1], idx, SCENE_ONLY_ARG_LIST);
    *v2 = Scene_getVtxAt(f->m_v[2], idx, SCENE_ONLY_ARG_LIST);
    *v3 = Scene_getVtxAt(f->m_v[3], idx, SCENE_ONLY_ARG_LIST);
}

static inline void Scene_getVtx0(int faceIdx, float4* v0, float4* v1, float4* v2, int idx, SCENE_ONLY_ARGS)
{
    GLOBAL(const Face) f = Scene_getFace(faceIdx, idx, SCENE_ONLY_ARG_LIST);
    *v0 = Scene_getVtxAt(f->m_v[0], idx, SCENE_ONLY_ARG_LIST);
    *v1 = Scene_getVtxAt(f->m_v[1], idx, SCENE_ONLY_ARG_LIST);
    *v2 = Scene_getVtxAt(f->m_v[2], idx, SCENE_ONLY_ARG_LIST);
}

static inline void Scene_getVtx(int faceIdx, float4* v0, float4* v1, float4* v2, int idx, SCENE_ONLY_ARGS)
{
    Scene_getVtx0(faceIdx, v0, v1, v2, idx, SCENE_ONLY_ARG_LIST);
    if (idx != -1)
    {
        *v0 = Scene_transform(idx, *v0, SCENE_ONLY_ARG_LIST);
        *v1 = Scene_transform(idx, *v1, SCENE_ONLY_ARG_LIST);
        *v2 = Scene_transform(idx, *v2, SCENE_ONLY_ARG_LIST);
    }
}

static inline void Scene_getVtx4(int faceIdx, float4* v0, float4* v1, float4* v2, float4* v3, int idx, SCENE_ONLY_ARGS)
{
    Scene_getVtx4NoXform(faceIdx, v0, v1, v2, v3, idx, SCENE_ONLY_ARG_LIST);
    if (idx != -1)
    {
        *v0 = Scene_transform(idx, *v0, SCENE_ONLY_ARG_LIST);
        *v1 = Scene_transform(idx, *v1, SCENE_ONLY_ARG_LIST);
        *v2 = Scene_transform(idx, *v2, SCENE_ONLY_ARG_LIST);
        *v3 = Scene_transform(idx, *v3, SCENE_ONLY_ARG_LIST);
    }
}

// Three corners of shape idx in its own space placed in world space at a time (Scene_transformT;
// none for idx -1). Time 0 is tested once for all of them, which are then placed by
// Scene_transform inline (the kernel compiler leaves Scene_transformT, with its motion terms, out
// of line).
static inline void Scene_placeCornersT(int idx, float4* v0, float4* v1, float4* v2, float time, SCENE_ONLY_ARGS)
{
    if (idx == -1)
        return;
    if (time == 0.f)
    {
        *v0 = Scene_transform(idx, *v0, SCENE_ONLY_ARG_LIST);
        *v1 = Scene_transform(idx, *v1, SCENE_ONLY_ARG_LIST);
        *v2 = Scene_transform(idx, *v2, SCENE_ONLY_ARG_LIST);
        return;
    }
    *v0 = Scene_transformT(idx, *v0, time, SCENE_ONLY_ARG_LIST);
    *v1 = Scene_transformT(idx, *v1, time, SCENE_ONLY_ARG_LIST);
    *v2 = Scene_transformT(idx, *v2, time, SCENE_ONLY_ARG_LIST);
}

// Scene_placeCornersT for the four corners of a quad.
static inline void Scene_placeCorners4T(int idx, float4* v0, float4* v1, float4* v2, float4* v3, float time,
                                        SCENE_ONLY_ARGS)
{
    if (idx == -1)
        return;
    if (time == 0.f)
    {
        *v0 = Scene_transform(idx, *v0, SCENE_ONLY_ARG_LIST);
        *v1 = Scene_transform(idx, *v1, SCENE_ONLY_ARG_LIST);
        *v2 = Scene_transform(idx, *v2, SCENE_ONLY_ARG_LIST);
        *v3 = Scene_transform(idx, *v3, SCENE_ONLY_ARG_LIST);
        return;
    }
    *v0 = Scene_transformT(idx, *v0, time, SCENE_ONLY_ARG_LIST);
    *v1 = Scene_transformT(idx, *v1, time, SCENE_ONLY_ARG_LIST);
    *v2 = Scene_transformT(idx, *v2, time, SCENE_ONLY_ARG_LIST);
    *v3 = Scene_transformT(idx, *v3, time, SCENE_ONLY_ARG_LIST);
}

// The corners of a face placed at a time; at time 0 the shapes at rest (Scene_getVtx,
// Scene_getVtx4).
static inline void Scene_getVtxT(int faceIdx, float4* v0, float4* v1, float4* v2, int idx, float time, SCENE_ONLY_ARGS)
{
    Scene_getVtx0(faceIdx, v0, v1, v2, idx, SCENE_ONLY_ARG_LIST);
    Scene_placeCornersT(idx, v0, v1, v2, time, SCENE_ONLY_ARG_LIST);
}

static inline void Scene_getVtx4T(int faceIdx, float4* v0, float4* v1, float4* v2, float4* v3, int idx, float time,
                                  SCENE_ONLY_ARGS)
{
    Scene_getVtx4NoXform(faceIdx, v0, v1, v2, v3, idx, SCENE_ONLY_ARG_LIST);
    Scene_placeCorners4T(idx, v0, v1, v2, v3, time, SCENE_ONLY_ARG_LIST);
}

// Element i of a buffer of four halves per element, as (x, y, z, w).
static inline float4 Scene_halfs4At(GLOBAL(char) buffer, u32 i)
{
    return makeFloat4From4HalfsG((GLOBAL(const half))buffer + 4u * i);
}

// A normal to world space: turned locally, divided by the scale, rotated (the inverse transpose
// of the shape's transform); at a time other than 0 also divided by the scale motion and turned
// by the angular motion.
static inline float4 Scene_normalToWorld(int idx, float4 n, int timed, float time, SCENE_ONLY_ARGS)
{
    GLOBAL(const ShapeData) s = Scene_getSubShapeData(idx, SCENE_ONLY_ARG_LIST);
    float4 r = qtRotate(s->m_quaternion, ShapeData_localRotate(s, n) / s->m_scale);
    if (timed && time != 0.f)
    {
        const float4 ms = make_float4(1.f, 1.f, 1.f, 1.f) + s->m_scaleMotion * time;
        r = qtRotate(qtSet(s->m_angularMotion, s->m_angularMotion.w * time), r / ms);
    }
    return r;
}

// The stored normal of a face corner, untransformed (w 0).
static inline float4 Scene_getLocalNormalAt(GLOBAL(const Face) f, int corner, int idx, SCENE_ONLY_ARGS)
{
    const u32 offset = idx == -1 ? 0u : Scene_getSubShapeData(idx, SCENE_ONLY_ARG_LIST)->m_nOffset;
    float4 n = Scene_halfs4At(gScene1, offset + (u32)f->m_n[corner]);
    n.w = 0.f;
    return n;
}

static inline float4 Scene_getNormalAt(GLOBAL(const Face) f, int corner, int idx, int timed, float time, SCENE_ONLY_ARGS)
{
    const float4 n = Scene_getLocalNormalAt(f, corner, idx, SCENE_ONLY_ARG_LIST);
    return idx == -1 ? n : Scene_normalToWorld(idx, n, timed, time, SCENE_ONLY_ARG_LIST);
}

// Whether shape idx is placed at time t by its translation alone: time 0 (no motion), the
// identity rotations and unit scale, all bit for bit. Its transforms then reduce to adding +0
// (which is what the identity rotation does to a -0) and the translation.
static inline bool Scene_isTranslatedOnly(int idx, float time, SCENE_ONLY_ARGS)
{
    if (idx == -1 || time != 0.f)
        return false;
    GLOBAL(const ShapeData) s = Scene_getSubShapeData(idx, SCENE_ONLY_ARG_LIST);
    const float4 q = s->m_quaternion;
    const float4 k = s->m_scale;
    const float4 l = s->m_localQuaternion;
    return (as_uint(q.x) | as_uint(q.y) | as_uint(q.z) | as_uint(l.x) | as_uint(l.y) | as_uint(l.z)) == 0u &&
           as_uint(q.w) == as_uint(1.f) &&
           as_uint(k.x) == as_uint(1.f) && as_uint(k.y) == as_uint(1.f) && as_uint(k.z) == as_uint(1.f);
}

// Corner normals in world space, not normalised.
static inline void Scene_getNormal(int faceIdx, float4* n0, float4* n1, float4* n2, int idx, SCENE_ONLY_ARGS)
{
    GLOBAL(const Face) f = Scene_getFace(faceIdx, idx, SCENE_ONLY_ARG_LIST);
    *n0 = Scene_getNormalAt(f, 0, idx, 0, 0.f, SCENE_ONLY_ARG_LIST);
    *n1 = Scene_getNormalAt(f, 1, idx, 0, 0.f, SCENE_ONLY_ARG_LIST);
    *n2 = Scene_getNormalAt(f, 2, idx, 0, 0.f, SCENE_ONLY_ARG_LIST);
}

static inline void Scene_get2Normal(int faceIdx, float4* n0, float4* n1, int idx, SCENE_ONLY_ARGS)
{
    GLOBAL(const Face) f = Scene_getFace(faceIdx, idx, SCENE_ONLY_ARG_LIST);
    *n0 = Scene_getNormalAt(f, 0, idx, 0, 0.f, SCENE_ONLY_ARG_LIST);
    *n1 = Scene_getNormalAt(f, 1, idx, 0, 0.f, SCENE_ONLY_ARG_LIST);
}

static inline void Scene_getNormal4(int faceIdx, float4* n0, float4* n1, float4* n2, float4* n3, int idx,
                                    SCENE_ONLY_ARGS)
{
    GLOBAL(const Face) f = Scene_getFace(faceIdx, idx, SCENE_ONLY_ARG_LIST);
    *n0 = Scene_getNormalAt(f, 0, idx, 0, 0.f, SCENE_ONLY_ARG_LIST);
    *n1 = Scene_getNormalAt(f, 1, idx, 0, 0.f, SCENE_ONLY_ARG_LIST);
    *n2 = Scene_getNormalAt(f, 2, idx, 0, 0.f, SCENE_ONLY_ARG_LIST);
    *n3 = Scene_getNormalAt(f, 3, idx, 0, 0.f, SCENE_ONLY_ARG_LIST);
}

static inline void Scene_getNormalT(int faceIdx, float4* n0, float4* n1, float4* n2, int idx, float time,
                                    SCENE_ONLY_ARGS)
{
    GLOBAL(const Face) f = Scene_getFace(faceIdx, idx, SCENE_ONLY_ARG_LIST);
    *n0 = Scene_getNormalAt(f, 0, idx, 1, time, SCENE_ONLY_ARG_LIST);
    *n1 = Scene_getNormalAt(f, 1, idx, 1, time, SCENE_ONLY_ARG_LIST);
    *n2 = Scene_getNormalAt(f, 2, idx, 1, time, SCENE_ONLY_ARG_LIST);
}

static inline void Scene_getNormal4T(int faceIdx, float4* n0, float4* n1, float4* n2, float4* n3, int idx, float time,
                                     SCENE_ONLY_ARGS)
{
    GLOBAL(const Face) f = Scene_getFace(faceIdx, idx, SCENE_ONLY_ARG_LIST);
    *n0 = Scene_getNormalAt(f, 0, idx, 1, time, SCENE_ONLY_ARG_LIST);
    *n1 = Scene_getNormalAt(f, 1, idx, 1, time, SCENE_ONLY_ARG_LIST);
    *n2 = Scene_getNormalAt(f, 2, idx, 1, time, SCENE_ONLY_ARG_LIST);
    *n3 = Scene_getNormalAt(f, 3, idx, 1, time, SCENE_ONLY_ARG_LIST);
}

// The stored tangent of a face corner, untransformed; w: the bitangent's sign. Tangents are kept
// one per normal, so the corner's normal index finds it.
static inline float4 Scene_getTangentAt(GLOBAL(const Face) f, int corner, int idx, SCENE_ONLY_ARGS)
{
    const u32 offset = idx == -1 ? 0u : Scene_getSubShapeData(idx, SCENE_ONLY_ARG_LIST)->m_tangentOffset;
    return Scene_halfs4At(gScene1, offset + (u32)f->m_n[corner]);
}

// A local tangent to world space at a time: the linear part of Scene_transformT (scaled, rotated;
// at a time other than 0 also scaled by the scale motion and turned by the angular motion); w 0.
static inline float4 Scene_tangentToWorld(int idx, float4 t, float time, SCENE_ONLY_ARGS)
{
    GLOBAL(const ShapeData) s = Scene_getSubShapeData(idx, SCENE_ONLY_ARG_LIST);
    float4 r = qtRotate(s->m_quaternion, ShapeData_localRotate(s, t) * s->m_scale);
    if (time != 0.f)
    {
        const float4 ms = make_float4(1.f, 1.f, 1.f, 1.f) + s->m_scaleMotion * time;
        r = qtRotate(qtSet(s->m_angularMotion, s->m_angularMotion.w * time), r * ms);
    }
    r.w = 0.f;
    return r;
}

// Surface frames of both render paths (the host builds this text too).

// The local tangent of a hit from the stored tangents of the three corners it interpolates with
// the weights w.x, w.y, w.z: the corners' handedness made to agree by majority (a corner whose
// handedness the other two outvote is negated whole), the directions interpolated and made unit;
// w: the handedness of the first corner after the vote. Directions that cancel give (0, 0, 0) rather
// than the direction of their rounding.
static inline float4 Scene_interpolateTangent(float4 t0, float4 t1, float4 t2, float4 w)
{
    const float sum = t0.w + t1.w + t2.w;
    if (sum == 1.f || sum == -1.f)
    {
        // The odd one out has the handedness -sum.
        if (t0.w == -sum)
            t0 = -t0;
        if (t1.w == -sum)
            t1 = -t1;
        if (t2.w == -sum)
            t2 = -t2;
    }
    float4 t = t0 * w.x + t1 * w.y + t2 * w.z;
    t.w = 0.f;
    const float length = length3(t);
    t = length > 1e-6f * (fabs(w.x) + fabs(w.y) + fabs(w.z)) ? t / length : make_float4(0.f, 0.f, 0.f, 0.f);
    t.w = t0.w;
    return t;
}

// The unit frame around the unit normal n of a tangent carried to world space by the shape's
// transform (any length, w ignored): the tangent made perpendicular to n and unit, or any unit
// vector perpendicular to n where next to nothing of it is left (a zero tangent, or one along n);
// the bitangent cross(n, tangent) times the handedness, which a transform that mirrors (negative
// determinant) turns over with the surface's texture space.
static inline void Scene_tangentFrame(float4 carried, float4 n, float handedness, bool mirrors, float4* tangentOut,
                                      float4* bitangentOut)
{
    n.w = 0.f;
    carried.w = 0.f;
    float4 t = carried - n * dot3F4(n, carried);
    const float left = dot3F4(t, t);
    if (!(left > 1e-10f * dot3F4(carried, carried)))
    {
        // The perpendicular of n (a zero n gives a zero frame).
        const float4 p = fabs(n.z) > 0.7f ? make_float4(0.f, -n.z, n.y, 0.f) : make_float4(n.y, -n.x, 0.f, 0.f);
        t = p;
    }
    t = normalize3(t);
    t.w = 0.f;
    *tangentOut = t;
    *bitangentOut = cross3(n, t) * (mirrors ? -handedness : handedness);
}

static inline void Scene_getTangent(int faceIdx, float4* t0, float4* t1, float4* t2, int idx, SCENE_ONLY_ARGS)
{
    GLOBAL(const Face) f = Scene_getFace(faceIdx, idx, SCENE_ONLY_ARG_LIST);
    *t0 = Scene_getTangentAt(f, 0, idx, SCENE_ONLY_ARG_LIST);
    *t1 = Scene_getTangentAt(f, 1, idx, SCENE_ONLY_ARG_LIST);
    *t2 = Scene_getTangentAt(f, 2, idx, SCENE_ONLY_ARG_LIST);
}

static inline void Scene_getTangent4(int faceIdx, float4* t0, float4* t1, float4* t2, float4* t3, int idx,
                                     SCENE_ONLY_ARGS)
{
    GLOBAL(const Face) f = Scene_getFace(faceIdx, idx, SCENE_ONLY_ARG_LIST);
    *t0 = Scene_getTangentAt(f, 0, idx, SCENE_ONLY_ARG_LIST);
    *t1 = Scene_getTangentAt(f, 1, idx, SCENE_ONLY_ARG_LIST);
    *t2 = Scene_getTangentAt(f, 2, idx, SCENE_ONLY_ARG_LIST);
    *t3 = Scene_getTangentAt(f, 3, idx, SCENE_ONLY_ARG_LIST);
}

// Texture coordinate of a corner of set uvIdx (0 or 1): the first three halves, (0, 0, 0) for
// index -1. Shape index -1 has no second set.
static inline float4 Scene_getTexCrdAt(GLOBAL(const Face) f, int corner, int uvIdx, int idx, SCENE_ONLY_ARGS)
{
    const int t = uvIdx == 0 ? f->m_t[corner] : f->m_t1[corner];
    if (t == -1 || (uvIdx != 0 && idx == -1))
        return make_float4(0.f, 0.f, 0.f, 0.f);
    u32 offset = 0u;
    if (idx != -1)
    {
        GLOBAL(const ShapeData) s = Scene_getSubShapeData(idx, SCENE_ONLY_ARG_LIST);
        offset = uvIdx == 0 ? s->m_t0Offset : s->m_t1Offset;
    }
    float4 r = Scene_halfs4At(uvIdx == 0 ? gScene2 : gScene3, offset + (u32)t);
    r.w = 0.f;
    return r;
}

static inline void Scene_getTexCrd(int faceIdx, int uvIdx, float4* t0, float4* t1, float4* t2, int idx, SCENE_ONLY_ARGS)
{
    GLOBAL(const Face) f = Scene_getFace(faceIdx, idx, SCENE_ONLY_ARG_LIST);
    *t0 = Scene_getTexCrdAt(f, 0, uvIdx, idx, SCENE_ONLY_ARG_LIST);
    *t1 = Scene_getTexCrdAt(f, 1, uvIdx, idx, SCENE_ONLY_ARG_LIST);
    *t2 = Scene_getTexCrdAt(f, 2, uvIdx, idx, SCENE_ONLY_ARG_LIST);
}

static inline void Scene_getTexCrd4(int faceIdx, int uvIdx, float4* t0, float4* t1, float4* t2, float4* t3, int idx,
                                    SCENE_ONLY_ARGS)
{
    GLOBAL(const Face) f = Scene_getFace(faceIdx, idx, SCENE_ONLY_ARG_LIST);
    *t0 = Scene_getTexCrdAt(f, 0, uvIdx, idx, SCENE_ONLY_ARG_LIST);
    *t1 = Scene_getTexCrdAt(f, 1, uvIdx, idx, SCENE_ONLY_ARG_LIST);
    *t2 = Scene_getTexCrdAt(f, 2, uvIdx, idx, SCENE_ONLY_ARG_LIST);
    *t3 = Scene_getTexCrdAt(f, 3, uvIdx, idx, SCENE_ONLY_ARG_LIST);
}

// ---------------------------------------------------------------------------------------------
// Surface queries.

// Unit geometric normal (written to ngOut) and area of a face at a time: for a triangle, the
// normal of its winding and half the cross product's length of its first two edges (the whole
// length for other kinds); for a quad, those of its two triangles.
static inline float Scene_getGeomNormalAndArea(int faceIdx, int idx, float time, float4* ngOut, SCENE_ONLY_ARGS)
{
    const u32 type = Scene_getType(faceIdx, idx, SCENE_ONLY_ARG_LIST);
    if (type != FACE_QUAD)
    {
        float4 v0, v1, v2;
        Scene_getVtxT(faceIdx, &v0, &v1, &v2, idx, time, SCENE_ONLY_ARG_LIST);
        const float4 g = cross3(v1 - v0, v2 - v0);
        *ngOut = normalize3(g);
        return type == FACE_TRIANGLE ? 0.5f * length3(g) : length3(g);
    }
    // The area of the two triangles (v0, v1, v2) and (v0, v2, v3) is the area the quad's light
    // samples are drawn over: the parallelogram of its first three corners is another area where
    // the quad is no parallelogram, and another again for its corners in the other winding.
    // The normal is the first triangle's, the second's where the first has no area.
    float4 v0, v1, v2, v3;
    Scene_getVtx4T(faceIdx, &v0, &v1, &v2, &v3, idx, time, SCENE_ONLY_ARG_LIST);
    const float4 g1 = cross3(v1 - v0, v2 - v0);
    const float4 g2 = cross3(v2 - v0, v3 - v0);
    const float a1 = length3(g1);
    *ngOut = normalize3(a1 > 0.f ? g1 : g2);
    return 0.5f * (a1 + length3(g2));
}

// A local point of a shape placed by its translation t alone in world space: the bits of
// Scene_transform (its identity rotation turns a -0 into +0), keeping v's w.
static inline float4 Scene_translated(float4 v, float4 t)
{
    float4 p = (v + make_float4(0.f, 0.f, 0.f, 0.f)) + t;
    p.w = v.w;
    return p;
}

static inline float4 Scene_weigh3(float4 a, float4 b, float4 c, float4 w)
{
    return a * w.x + b * w.y + c * w.z;
}

// The corner normal `corner` of a face in world space at a time; for a shape placed by its
// translation alone the stored normal as it is (with the +0 the identity rotation adds).
static inline float4 Scene_placedNormalAt(GLOBAL(const Face) f, int corner, int idx, bool translatedOnly, float time,
                                          SCENE_ONLY_ARGS)
{
    if (translatedOnly)
        return Scene_getLocalNormalAt(f, corner, idx, SCENE_ONLY_ARG_LIST) + make_float4(0.f, 0.f, 0.f, 0.f);
    return Scene_getNormalAt(f, corner, idx, 1, time, SCENE_ONLY_ARG_LIST);
}

// The largest coordinate of four points (by magnitude).
static inline float Scene_largest4(float4 a, float4 b, float4 c, float4 d)
{
    const float x = fmax(fmax(fabs(a.x), fabs(b.x)), fmax(fabs(c.x), fabs(d.x)));
    const float y = fmax(fmax(fabs(a.y), fabs(b.y)), fmax(fabs(c.y), fabs(d.y)));
    const float z = fmax(fmax(fabs(a.z), fabs(b.z)), fmax(fabs(c.z), fabs(d.z)));
    return fmax(fmax(x, y), z);
}

// How much shape idx's placement at a time, its motion included, can grow a coordinate (x,
// ShapeData_growth) and how far it moves one (y); (1, 0) without a shape. At rest the record's own
// (ShapeData_setRestMagnitudes).
static inline float2 Scene_placementMagnitudes(int idx, float time, SCENE_ONLY_ARGS)
{
    if (idx == -1)
        return make_float2(1.f, 0.f);
    GLOBAL(const ShapeData) s = Scene_getSubShapeData(idx, SCENE_ONLY_ARG_LIST);
    if (time == 0.f)
        return make_float2(s->m_restGrowth, s->m_restMove);
    const float4 g = s->m_scaleMotion, v = s->m_linearMotion;
    const float growth = ShapeData_largest3(s->m_scale) * (1.f + fabs(time) * ShapeData_largest3(g));
    const float move = ShapeData_largest3(s->m_translation) + fabs(time) * ShapeData_largest3(v);
    const bool turns = ShapeData_turns(s->m_quaternion, s->m_localQuaternion) || s->m_angularMotion.w != 0.f;
    return make_float2(ShapeData_growth(growth, turns), move);
}

// Geometric normal, shading normal and, with withUv, both texture-coordinate sets at the world
// point x of a face at a time (without, the sets are left as they are). Returns true when x lies
// on the second triangle (v2, v3, v0) of a quad. Faces other than triangles and quads leave the
// outputs as they are. A quad's half is the side of the plane through its diagonal spanned by the
// sum of the halves' normals (their cross products, unnormalised: any positive blend of the two
// gives a plane between the halves, and x lies on one of them); only the normal of the half
// taken is made unit. A face whose corners share one normal entry (a flat face) takes that normal
// without the weights; one whose normal its mesh made from its plane is shaded with the plane of
// the triangle that holds x. The lengths of the geometric and the shading normal come from one vector
// square root and division (two chains of them, one after the other, were most of the time of a
// hit's surface); a geometric normal whose squared length lies outside the normal range takes
// normalize3's scaled way. With boundOut (0: not asked for) it also gives what bounds the rounding
// of x: x's distance along the returned geometric normal from the plane of the corners of the
// triangle that holds x (x is computed from a ray and may be off it by the rounding of the ray's
// length), the largest coordinate of the face's corners in the shape's own space, and how much the
// placement grows and moves a coordinate (Scene_placementMagnitudes).
static inline bool Scene_getTriangleSurface(int faceIdx, int idx, float4 x, float time, bool withUv, float4* ngOut,
                                            float4* nsOut, float4* uv0Out, float4* uv1Out, float4* boundOut,
                                            SCENE_ONLY_ARGS)
{
    const u32 type = Scene_getType(faceIdx, idx, SCENE_ONLY_ARG_LIST);
    if (type != FACE_QUAD && type != FACE_TRIANGLE)
        return false;
    float4 g, ns, w;  // g: the unnormalised geometric normal of the triangle that holds x
    float4 a, b, c;  // the corners of the triangle that holds x, in the order of the weights
    // A shape placed by its translation alone skips the rotations, with the same bits.
    const bool translatedOnly = Scene_isTranslatedOnly(idx, time, SCENE_ONLY_ARG_LIST);
    GLOBAL(const Face) f = Scene_getFace(faceIdx, idx, SCENE_ONLY_ARG_LIST);
    // A face whose corners all share one normal entry is flat on either half of a quad: its
    // normal is read before the half is known.
    const int n0 = f->m_n[0];
    const bool flatAll =
        n0 == f->m_n[1] && n0 == f->m_n[2] && (type == FACE_TRIANGLE || n0 == f->m_n[3]);
    if (flatAll && translatedOnly)
        ns = Scene_getLocalNormalAt(f, 0, idx, SCENE_ONLY_ARG_LIST) + make_float4(0.f, 0.f, 0.f, 0.f);
    bool second = false;
    // The corners used, in the order of the weights.
    int c0 = 0, c1 = 1, c2 = 2;
    float objectMagnitude = 0.f;
    if (type == FACE_QUAD)
    {
        float4 v0, v1, v2, v3;
        Scene_getVtx4NoXform(faceIdx, &v0, &v1, &v2, &v3, idx, SCENE_ONLY_ARG_LIST);
        if (boundOut != 0)
            objectMagnitude = Scene_largest4(v0, v1, v2, v3);
        if (translatedOnly)
        {
            const float4 t = Scene_getSubShapeData(idx, SCENE_ONLY_ARG_LIST)->m_translation;
            v0 = Scene_translated(v0, t);
            v1 = Scene_translated(v1, t);
            v2 = Scene_translated(v2, t);
            v3 = Scene_translated(v3, t);
        }
        else
            Scene_placeCorners4T(idx, &v0, &v1, &v2, &v3, time, SCENE_ONLY_ARG_LIST);  // Scene_getVtx4T's corners
        const float4 g1 = cross3(v1 - v0, v2 - v0);
        const float4 g2 = cross3(v3 - v2, v0 - v2);
        // Chosen by lane selects rather than a branch: the half hit is as good as random.
        second = !isInside(x, v0, v2, g1, g2);
        const int k = -(int)second;
        const int4 m = make_int4(k, k, k, k);
        g = select(g1, g2, m);
        a = select(v0, v2, m);
        b = select(v1, v3, m);
        c = select(v2, v0, m);
        c0 = k & 2;
        c1 = 1 + c0;
        c2 = 2 - c0;
    }
    else
    {
        Scene_getVtx0(faceIdx, &a, &b, &c, idx, SCENE_ONLY_ARG_LIST);
        if (boundOut != 0)
            objectMagnitude = Scene_largest4(a, b, c, c);
        if (translatedOnly)
        {
            const float4 t = Scene_getSubShapeData(idx, SCENE_ONLY_ARG_LIST)->m_translation;
            a = Scene_translated(a, t);
            b = Scene_translated(b, t);
            c = Scene_translated(c, t);
        }
        else
            Scene_placeCornersT(idx, &a, &b, &c, time, SCENE_ONLY_ARG_LIST);  // Scene_getVtxT's corners
        g = cross3(b - a, c - a);
    }
    const bool flat = flatAll || (f->m_n[c0] == f->m_n[c1] && f->m_n[c1] == f->m_n[c2]);
    if (withUv || !flat)
        w = calcBaryCrd(x, a, b, c);
    // The corner normals of the triangle that holds x only.
    // (The flat normal of a shape placed by its translation is read here in line: through
    // Scene_placedNormalAt the compiler makes it a call.)
    if (flatAll && translatedOnly)
    {
        // Read above.
    }
    else if (flat && translatedOnly)
        ns = Scene_getLocalNormalAt(f, c0, idx, SCENE_ONLY_ARG_LIST) + make_float4(0.f, 0.f, 0.f, 0.f);
    else if (flat)
        ns = Scene_placedNormalAt(f, c0, idx, false, time, SCENE_ONLY_ARG_LIST);
    else
        ns = Scene_weigh3(Scene_placedNormalAt(f, c0, idx, translatedOnly, time, SCENE_ONLY_ARG_LIST),
                          Scene_placedNormalAt(f, c1, idx, translatedOnly, time, SCENE_ONLY_ARG_LIST),
                          Scene_placedNormalAt(f, c2, idx, translatedOnly, time, SCENE_ONLY_ARG_LIST), w);
    if (withUv)
    {
        const float4 uv = Scene_weigh3(Scene_getTexCrdAt(f, c0, 0, idx, SCENE_ONLY_ARG_LIST),
                                       Scene_getTexCrdAt(f, c1, 0, idx, SCENE_ONLY_ARG_LIST),
                                       Scene_getTexCrdAt(f, c2, 0, idx, SCENE_ONLY_ARG_LIST), w);
        float4 uv1 = uv;
        if (idx != -1 && (Scene_getSubShapeData(idx, SCENE_ONLY_ARG_LIST)->m_hasUv & 2u) != 0u)
            uv1 = Scene_weigh3(Scene_getTexCrdAt(f, c0, 1, idx, SCENE_ONLY_ARG_LIST),
                               Scene_getTexCrdAt(f, c1, 1, idx, SCENE_ONLY_ARG_LIST),
                               Scene_getTexCrdAt(f, c2, 1, idx, SCENE_ONLY_ARG_LIST), w);
        *uv0Out = uv;
        *uv1Out = uv1;
    }
    // A shading normal of length above 0.01 made unit with the square root of the test.
    const float gg = dot3F4(g, g);
    const float4 lengths = sqrt(make_float4(gg, dot3F4(ns, ns), 1.f, 1.f));
    const float4 inv = 1.f / lengths;
    float4 ng = gg > 1e-30f && gg < 1e30f ? g * inv.x : normalize3(g);
    ng.w = 0.f;
    *nsOut = lengths.y > 0.01f ? ns * inv.y : ng;
    if (idx != -1)
    {
        const float4 s = Scene_getScale(idx, SCENE_ONLY_ARG_LIST);
        if (s.x * s.y * s.z < 0.f)
            ng = -ng;
    }
    if ((f->m_flags & FACE_FLAG_PLANE_NORMAL) != 0)
        *nsOut = ng;
    *ngOut = ng;
    if (boundOut != 0)
    {
        const float2 placement = Scene_placementMagnitudes(idx, time, SCENE_ONLY_ARG_LIST);
        *boundOut = make_float4(dot3F4(x - a, ng), objectMagnitude, placement.x, placement.y);
    }
    return second;
}

// Geometric normal, shading normal and both texture-coordinate sets at the world point x of a
// face at a time: Scene_getTriangleSurface with the sets.
static inline bool Scene_getTriangleInfo(int faceIdx, int idx, float4 x, float time, float4* ngOut, float4* nsOut,
                                         float4* uv0Out, float4* uv1Out, SCENE_ONLY_ARGS)
{
    return Scene_getTriangleSurface(faceIdx, idx, x, time, true, ngOut, nsOut, uv0Out, uv1Out, 0, SCENE_ONLY_ARG_LIST);
}

// A unit vector perpendicular to n.
static inline float4 getOrthoVector(float4 n)
{
    float4 p;
    if (fabs(n.z) > 0.7f)
    {
        const float k = sqrt(n.y * n.y + n.z * n.z);
        p = make_float4(0.f, -n.z / k, n.y / k, 0.f);
    }
    else
    {
        const float k = sqrt(n.x * n.x + n.y * n.y);
        p = make_float4(n.y / k, -n.x / k, 0.f, 0.f);
    }
    return normalize3(p);
}

// The surface frame (dp/du, dp/dv) at a hit point with unit world normal n at a time: from the
// interpolated stored tangents carried by the shape's transform (Scene_tangentFrame) when the
// shape has texture coordinates, else any frame about n.
static inline void calcTangentAxi1(float4 hitpoint, GLOBAL(const Hit) hit, bool hitSecondTri, float time, float4 n,
                                   float4* dpduOut, float4* dpdvOut, SCENE_ONLY_ARGS)
{
    const int idx = hit->m_subShapeIdx;
    if (idx == -1 || Scene_getSubShapeData(idx, SCENE_ONLY_ARG_LIST)->m_hasUv == 0 ||
        Scene_isCurve(idx, SCENE_ONLY_ARG_LIST))
    {
        getBasis(n, dpduOut, dpdvOut);
        return;
    }
    float4 v[4];
    Scene_getVtx4T(hit->m_idx, &v[0], &v[1], &v[2], &v[3], idx, time, SCENE_ONLY_ARG_LIST);
    GLOBAL(const Face) f = Scene_getFace(hit->m_idx, idx, SCENE_ONLY_ARG_LIST);
    const int c0 = hitSecondTri ? 2 : 0;
    const int c1 = hitSecondTri ? 3 : 1;
    const int c2 = hitSecondTri ? 0 : 2;
    const float4 t = Scene_interpolateTangent(Scene_getTangentAt(f, c0, idx, SCENE_ONLY_ARG_LIST),
                                              Scene_getTangentAt(f, c1, idx, SCENE_ONLY_ARG_LIST),
                                              Scene_getTangentAt(f, c2, idx, SCENE_ONLY_ARG_LIST),
                                              calcBaryCrd(hitpoint, v[c0], v[c1], v[c2]));
    const float4 s = Scene_getScale(idx, SCENE_ONLY_ARG_LIST);
    Scene_tangentFrame(Scene_tangentToWorld(idx, t, time, SCENE_ONLY_ARG_LIST), n, t.w, s.x * s.y * s.z < 0.f,
                       dpduOut, dpdvOut);
}

// Starts of the material records, the material descriptors and the volume records.
static inline GLOBAL(char) Scene_getMaterialPtr(SCENE_ONLY_ARGS) { return gScene6; }
static inline GLOBAL(char) Scene_getMaterialDesc(SCENE_ONLY_ARGS) { return gScene7; }
static inline GLOBAL(u64) Scene_getVolumeGridOffsets(SCENE_ONLY_ARGS) { return (GLOBAL(u64))gScene8; }

// No material marks its faces emissive here.
static inline bool Scene_isEmissive(int matIdx)
{
    (void)matIdx;
    return false;
}

#endif
#endif
