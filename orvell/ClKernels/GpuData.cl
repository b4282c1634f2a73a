#line 2 "GpuData.cl"
// Records that host code and kernels share byte for byte: faces and shape records of the scene
// buffers, and the per-path state of the wavefront path tracer (hits, hit normals, shading
// data, path flags, closure slots, material stacks) with the constants of its sampling kernels.
// Needs Math.cl first. The host compiles this same text as C++ (ClKernels/host/GpuDataKernel.h)
// and checks every layout there.

#ifndef OV_GPU_DATA_CL
#define OV_GPU_DATA_CL

#ifndef __private
#define __private
#endif

// ---------------------------------------------------------------------------------------------
// Scene buffer records.

typedef enum
{
    FACE_TRIANGLE = 0,
    FACE_LINE_SEGMENT = 1,
    FACE_QUAD = 2,  // split along v0-v2 into (v0, v1, v2) and (v2, v3, v0)
    FACE_OTHERS = 3
} FaceType;

// Bits of Face::m_flags (those of the host's faces).
typedef enum
{
    // The corners share one normal made from the face's plane: each triangle of a quad is shaded
    // with its own plane.
    FACE_FLAG_PLANE_NORMAL = 1
} FaceFlag;

// One face (80 bytes). Indices are local to the face's shape; a triangle repeats its third
// vertex index in m_v[3]; a texture-coordinate index of -1 reads as (0, 0, 0).
typedef struct
{
    int m_v[4];
    int m_n[4];
    int m_t[4];
    int m_t1[4];
    int m_m;         // material index
    u32 m_type;      // FaceType
    int m_lightIdx;  // area light this face emits as, -1 none
    int m_flags;     // FaceFlag bits
} Face;

typedef enum
{
    SHAPEDATA_FLAG_VISIBLE_PRIMARY = 1 << 1,
    SHAPEDATA_FLAG_VISIBLE_SHADOW = 1 << 3,
    SHAPEDATA_FLAG_VISIBLE_REFLECTION = 1 << 8,
    SHAPEDATA_FLAG_VISIBLE_REFRACTION = 1 << 9,
    SHAPEDATA_FLAG_VISIBLE_TRANSPARENT = 1 << 10,
    SHAPEDATA_FLAG_VISIBLE_DIFFUSE = 1 << 11,
    SHAPEDATA_FLAG_VISIBLE_GLOSSY_REFLECTION = 1 << 12,
    SHAPEDATA_FLAG_VISIBLE_GLOSSY_REFRACTION = 1 << 13,
    SHAPEDATA_FLAG_VISIBLE_LIGHT = 1 << 15,
    SHAPEDATA_FLAG_VISIBLE_ALL = 0xffff,
    SHAPEDATA_FLAG_SHADOW_CATCHER = 1 << 16,
    // Set by the scene compile on curve shapes: a hit on one has no face to read.
    SHAPEDATA_FLAG_CURVE = 1 << 17
} ShapeDataFlag;

// One compiled shape (224 bytes). Offsets count elements of the buffer they index.
typedef struct
{
    float4 m_translation;
    Quaternion m_quaternion;
    float4 m_linearMotion;   // translation per unit of time
    float4 m_angularMotion;  // axis xyz, angle per unit of time in w
    float4 m_scaleMotion;    // scale change per unit of time
    u32 m_rootIdx;           // root of the shape's own hierarchy
    u32 m_materialIdx;       // (u32)-1: each face's m_m applies
    u64 m_shapeAddr;         // identifies the host shape; kernels do not read it
    float4 m_scale;
    float4 m_origin;         // centre of the world-space bounding box
    float4 m_color;          // three 0xRRGGBB colours as floats; w: parent shape index, -1 none
    u32 m_flags;             // ShapeDataFlag bits
    u8 m_hasUv;              // bit 0: first coordinate set, bit 1: second set
    u8 m_objectGroupId_R;    // bits 16-23 of the object group id
    u16 m_objectGroupId;     // bits 0-15 of the object group id
    u32 m_faceIndexShift;
    u32 m_renderLayerMask;
    u32 m_vOffset;
    u32 m_nOffset;
    u32 m_t0Offset;
    u32 m_t1Offset;
    u32 m_faceOffset;
    u32 m_tangentOffset;
    float m_restGrowth;            // what the placement at rest grows a coordinate by (ShapeData_setRestMagnitudes)
    float m_restMove;              // and how far it moves one
    Quaternion m_localQuaternion;  // turns the shape's own axes before the scale
    float4 m_dataCentre;           // the point its data are given about in the caller's object space (w 0)
} ShapeData;

// The largest coordinate of a point (by magnitude).
static inline float ShapeData_largest3(float4 v) { return fmax(fmax(fabs(v.x), fabs(v.y)), fabs(v.z)); }

// Whether a placement's rotation or its rotation of the shape's own axes turns anything.
static inline bool ShapeData_turns(Quaternion q, Quaternion l)
{
    return (as_uint(q.x) | as_uint(q.y) | as_uint(q.z) | as_uint(l.x) | as_uint(l.y) | as_uint(l.z)) != 0u;
}

// How much a placement grows a coordinate, given its largest scale factor: at most that many times
// the largest coordinate of the point placed, times sqrt(3) for a placement that turns, where a row
// of the turn may add up all three.
static inline float ShapeData_growth(float largestScale, bool turns)
{
    return turns ? 1.7320508f * largestScale : largestScale;
}

// Writes what the shape's placement at rest grows a coordinate by (ShapeData_growth) and how far it
// moves one, read per hit by the kernels instead of worked out from the placement. Called whenever
// the placement is written.
static inline void ShapeData_setRestMagnitudes(__private ShapeData* s)
{
    const bool turns = ShapeData_turns(s->m_quaternion, s->m_localQuaternion);
    s->m_restGrowth = ShapeData_growth(ShapeData_largest3(s->m_scale), turns);
    s->m_restMove = ShapeData_largest3(s->m_translation);
}

// The cleared state; translation, rotation and origin are left as they are, the rest magnitudes
// made theirs.
static inline void ShapeDataClear(__private ShapeData* s)
{
    s->m_linearMotion = make_float4(0.f, 0.f, 0.f, 0.f);
    s->m_angularMotion = make_float4(1.f, 0.f, 0.f, 0.f);
    s->m_scaleMotion = make_float4(0.f, 0.f, 0.f, 0.f);
    s->m_rootIdx = 0u;
    s->m_materialIdx = 0xffffffffu;
    s->m_scale = make_float4(1.f, 1.f, 1.f, 1.f);
    s->m_localQuaternion = make_float4(0.f, 0.f, 0.f, 1.f);
    s->m_color = make_float4(0.f, 0.f, 0.f, -1.f);
    s->m_shapeAddr = 0;
    s->m_flags = 0u;
    s->m_hasUv = 0;
    s->m_objectGroupId_R = 0;
    s->m_objectGroupId = 0;
    s->m_faceIndexShift = 0u;
    s->m_renderLayerMask = 0xffffffffu;
    s->m_vOffset = 0u;
    s->m_nOffset = 0u;
    s->m_t0Offset = 0u;
    s->m_t1Offset = 0u;
    s->m_faceOffset = 0u;
    s->m_tangentOffset = 0u;
    ShapeData_setRestMagnitudes(s);
}

static inline u32 ShapeDataIsFlagSet(GLOBAL(const ShapeData) s, u32 flag) { return s->m_flags & flag; }

static inline u32 ShapeDataIsLayerEnabled(GLOBAL(const ShapeData) s, u32 mask) { return s->m_renderLayerMask & mask; }

static inline void FaceClear(__private Face* f)
{
    for (int i = 0; i < 4; ++i)
    {
        f->m_v[i] = -1;
        f->m_n[i] = -1;
        f->m_t[i] = -1;
        f->m_t1[i] = -1;
    }
    f->m_m = 0;
    f->m_type = FACE_TRIANGLE;
    f->m_lightIdx = -1;
    f->m_flags = 0;
}

static inline void FaceSetVertex(__private Face* f, int v0, int v1, int v2, int v3)
{
    f->m_v[0] = v0;
    f->m_v[1] = v1;
    f->m_v[2] = v2;
    f->m_v[3] = v3;
}

static inline void FaceSetNormal(__private Face* f, int n0, int n1, int n2, int n3)
{
    f->m_n[0] = n0;
    f->m_n[1] = n1;
    f->m_n[2] = n2;
    f->m_n[3] = n3;
}

static inline void FaceSetTexCrd(__private Face* f, int t0, int t1, int t2, int t3)
{
    f->m_t[0] = t0;
    f->m_t[1] = t1;
    f->m_t[2] = t2;
    f->m_t[3] = t3;
}

static inline void FaceSetMaterial(__private Face* f, int m) { f->m_m = m; }

// ---------------------------------------------------------------------------------------------
// Path state.

typedef enum
{
    SDFLAGS_NONE = 0,
    SDFLAGS_SCATTER_EVENT = 2,
    SDFLAGS_SCATTERED_PATH_SEGMENT = 4,
    SDFLAGS_IS_PRIMARY = 16,
    SDFLAGS_IS_NOT_USED1 = 32,
    SDFLAGS_WAS_SHADOW = 64,
    SDFLAGS_SHADOW_CATCHER = 128,
    SDFLAGS_MAX = 32768
} ShadingDataFlags;

// 16 bytes. Cleared: flags 0, depth 0, no medium, previous pdf 1, the three BRDF bytes 0xff.
typedef struct
{
    u16 m_flags;                   // ShadingDataFlags bits
    u16 m_depth;                   // bounces so far
    u32 m_currentVolMaterialIdx;   // medium the path is in, (u32)-1 none
    float m_prevPdf;               // IS_NOT_USE_MIS: no multiple importance sampling
    u8 m_rayType;                  // BrdfType of the event that produced the ray
    u8 m_sampledBrdfType;          // BrdfType chosen at the current hit
    u8 m_firstHitBrdf;             // BrdfType at the first hit
    u8 m_padd1;
} PathFlags;

// One path slot of a ray set (32 bytes).
typedef struct
{
    float4 m_intensity;            // throughput; w: pdf product after a sampling step
    uint2 m_randSeeds;             // the path's random state
    u32 m_pixelIdxInTile;          // PathData record, (u32)-1: no path
    u32 m_pixelIdxInRenderTarget;  // pixel of the accumulation and AOV buffers
} ShadingData;

// 12 bytes. Cleared (1, -1, -1); terminated by a depth limit (1, -1, -2).
typedef struct
{
    float m_fraction;
    int m_idx;          // face index, -1 no hit
    int m_subShapeIdx;
} Hit;

// 80 bytes.
typedef struct
{
    float4 m_ng;
    float4 m_ns;
    float4 m_uv;
    float4 m_uv1;
    u32 m_flags;        // bit 0: second triangle of a quad
    u32 m_materialIdx;  // (u32)-1: no material
    float m_offPlane;   // the hit point's distance along m_ng from the plane of its face's corners
    float m_errorScale; // the coordinate whose spacings bound the point's rounding (RayOffset_leave)
} HitNormal;

// Marks the hit normal of a hit on a curve (its m_uv1.x): such a hit has no face.
#define CURVE_HIT_MARKER 111.f

// 12 bytes; the material system's closure records are laid over a buffer of these.
typedef struct
{
    int m_idx;
    float m_pdf;
    float m_fresnel;
} BrdfData;

#define MATERIAL_STACK_SIZE 8
#define MATERIAL_NULL_INDEX (-1)

// The nested transparent media a path is inside (64 bytes).
typedef struct
{
    int m_materialIdxStack[MATERIAL_STACK_SIZE];    // MATERIAL_NULL_INDEX marks a free slot
    float m_materialIorStack[MATERIAL_STACK_SIZE];  // index of refraction of the same slot
} MaterialStackData;

// Constants of the sampling and light-evaluation kernels (64 bytes).
typedef struct
{
    uint4 m_randParam;           // x: grid size of the multi-jittered sampler, 0 otherwise
    int2 m_normalFlip;
    float m_epsilon;             // ray offset
    int m_nLights;
    u32 m_onlyReflection;        // 1: only singular BRDFs continue the path
    float m_worldExtent;         // length of continuation rays
    float m_roughnessCap;
    int m_rrDepth;               // first depth of Russian roulette, negative: off
    float m_rrMinThreshold;
    u32 m_diffuseRayDepth;       // bit depth + 1 forces diffuse sampling at that depth
    float m_pdfThreshold;
    u32 m_worldVolumeShaderIdx;  // medium outside all objects, (u32)-1 none
} BrdfEvalConstants;

// A light sample (32 bytes).
typedef struct
{
    float4 m_le;         // radiance; w: pdf
    float4 m_vec2Light;  // vector to the light sample
} LightSample;

// The leading fields of the AOV pass's constants, without its random parameters (80 bytes).
typedef struct
{
    float4 cEyeVec;
    float4 cEyePos;
    int2 cFbRes;
    int cNColors;
    int cBgIbl;
    int cBgTextureIdx;
    float cCameraFar;
    int cHidePortals;  // 1: a background light or image shows through the portals the camera meets
    float m_fill1;
    float4 cRenderOrigin;  // world position of the scene's rendering origin, which positions are relative to
} FillAOVF4Constants;

// The constants of the geometric AOV pass (96 bytes): the leading fields and the random
// parameters.
typedef struct
{
    FillAOVF4Constants m_constants;
    uint4 m_randParam;
} FillAovF4KernelArgs;

// Light slots of the world's image-based lights, -1 where there is none (20 bytes).
typedef struct
{
    int m_iblBackground;
    int m_ibl;
    int m_iblSpecRefl;
    int m_iblSpecRefr;
    int m_iblTransp;
} IBLSetMatIdx;

// Constants of the out-of-core shading kernel (64 bytes); m_renderOrigin: the world position of
// the scene's rendering origin, which positions are relative to (xyz).
typedef struct
{
    uint4 m_randParam;
    float m_roughnessCap;
    IBLSetMatIdx m_cIblLightIdx;
    u32 m_padd0;
    u32 m_padd1;
    float4 m_renderOrigin;
} ShaderExecConsts;

// Bounce counters of a path per lobe kind (16 bytes); the non-transparent depth counts every
// bounce whose sampled BRDF kind is not BRDF_TRANSPARENT.
typedef struct
{
    u16 m_depthDiffuse;
    u16 m_depthGlossy;
    u16 m_depthRefraction;
    u16 m_depthGlossyRefraction;
    u16 m_depthNonTransparent;
    u16 m_padd2[3];
} PathDepth;

// Per tile pixel state of a path (144 bytes); path slots of a ray set reach it through
// ShadingData::m_pixelIdxInTile.
typedef struct
{
    PathDepth m_depth;
    float2 m_sampleLocation;  // pixel-plane sample position
    float2 m_uv;
    PathFlags m_pflags;
    float4 m_nPrev;           // shading normal of the previous hit; w: pdf of that sampling step
    MaterialStackData m_materialStackData;
    // The point the previous hit's lights were sampled from: its hit point on its face's plane
    // (RayOffset_onFace), a medium's scattering point, the camera's at the start. An emitter the
    // path hits next is weighed against the light sample drawn there, not from the ray's start
    // off the surface.
    float4 m_xPrev;
} PathData;

// Hit and path-state queries.
static inline bool HitHasHit(GLOBAL(const Hit) h) { return h->m_idx != -1; }
static inline bool HitWasTerminated(GLOBAL(const Hit) h) { return h->m_subShapeIdx == -2; }
static inline void HitClear(GLOBAL(Hit) h)
{
    h->m_fraction = 1.f;
    h->m_idx = -1;
    h->m_subShapeIdx = -1;
}
static inline void HitTerminate(GLOBAL(Hit) h)
{
    h->m_fraction = 1.f;
    h->m_idx = -1;
    h->m_subShapeIdx = -2;
}
static inline bool HitNormalGetHitSecondTri(GLOBAL(const HitNormal) hn) { return (hn->m_flags & 1u) != 0u; }
// The surface a hit normal holds: geometric and shading normals and both sets of texture
// coordinates. The only source of a curve hit's surface, which has no face to read.
static inline void HitNormalGetSurface(GLOBAL(const HitNormal) hn, float4* ng, float4* ns, float4* uv, float4* uv1)
{
    *ng = hn->m_ng;
    *ns = hn->m_ns;
    *uv = hn->m_uv;
    *uv1 = hn->m_uv1;
}

static inline bool PathFlagsGetFlagG(GLOBAL(const PathFlags) f, u32 flag) { return (f->m_flags & flag) != 0u; }
static inline void PathFlagsSetFlagG(GLOBAL(PathFlags) f, u32 flag, bool on)
{
    f->m_flags = (u16)(on ? (f->m_flags | flag) : (f->m_flags & ~flag));
}
static inline int PathFlagsGetPathDepthG(GLOBAL(const PathFlags) f) { return f->m_depth; }
static inline void PathFlagsIncrementPathDepthG(GLOBAL(PathFlags) f) { f->m_depth = (u16)(f->m_depth + 1); }

// Raises the non-transparent depth unless the path's sampled BRDF kind is transparent (the BRDF
// kinds come with Types.cl).
#ifdef OV_TYPES_CL
static inline void PathDepthIncrementNonTransparentPathDepthG(GLOBAL(PathDepth) d, GLOBAL(const PathFlags) f)
{
    if (f->m_sampledBrdfType != BRDF_TRANSPARENT)
        d->m_depthNonTransparent = (u16)(d->m_depthNonTransparent + 1);
}
#endif
static inline int PathDepthGetNonTransparentPathDepth(GLOBAL(const PathDepth) d) { return d->m_depthNonTransparent; }

#endif
