#line 2 "Scene.cl"
// Access to the compiled scene's buffers from kernels: shape records, faces and the material
// sections. Kernels read the scene buffers only through these functions. Needs Math.cl,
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
