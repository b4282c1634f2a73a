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

// Shape transforms. T, q and S are the shape's translation, rotation and scale; M and A its
// linear and angular motion (axis xyz, angle w) per unit of time, and ms = 1 + scale motion x
// time, aq = the rotation by A.w x time about A. Products are lane by lane.

static inline float4 Scene_rotate(int idx, float4 v, SCENE_ONLY_ARGS)
{
    return qtRotate(Scene_getSubShapeData(idx, SCENE_ONLY_ARG_LIST)->m_quaternion, v);
}

// Local to world; keeps v's w.
static inline float4 Scene_transform(int idx, float4 v, SCENE_ONLY_ARGS)
{
    GLOBAL(const ShapeData) s = Scene_getSubShapeData(idx, SCENE_ONLY_ARG_LIST);
    float4 p = qtRotate(s->m_quaternion, v * s->m_scale) + s->m_translation;
    p.w = v.w;
    return p;
}

// Local to world at a time; equals Scene_transform at time 0. Keeps v's w.
static inline float4 Scene_transformT(int idx, float4 v, float time, SCENE_ONLY_ARGS)
{
    GLOBAL(const ShapeData) s = Scene_getSubShapeData(idx, SCENE_ONLY_ARG_LIST);
    const float4 ms = make_float4(1.f, 1.f, 1.f, 1.f) + s->m_scaleMotion * time;
    const Quaternion aq = qtSet(s->m_angularMotion, s->m_angularMotion.w * time);
    float4 p = qtRotate(s->m_quaternion, v * s->m_scale);
    p = qtRotate(aq, p * ms) + s->m_linearMotion * time;
    p = p + s->m_translation;
    p.w = v.w;
    return p;
}

// World to local (w is not kept).
static inline float4 Scene_invTransform(int idx, float4 v, SCENE_ONLY_ARGS)
{
    GLOBAL(const ShapeData) s = Scene_getSubShapeData(idx, SCENE_ONLY_ARG_LIST);
    return qtInvRotate(s->m_quaternion, v - s->m_translation) / s->m_scale;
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
    return qtInvRotate(s->m_quaternion, p) / s->m_scale;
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
