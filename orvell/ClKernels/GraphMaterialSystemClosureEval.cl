// Evaluation of a graph material's program at one shading point: a stack machine over float4
// values that runs the instruction words from a root, lets the closure-combination nodes choose
// one branch at random, and returns the first closure (lobe) reached, with the probability with
// which it was chosen.
//
// Program word: four u32 (x, y, z, w); a node is one word (A) or two (A, B). A.x bits 0-15 is
// the node type; A.y..A.w and B.y..B.w are the operand slots 1-6. An input slot holding
// NODE_NULL is unconnected (the node's default is used); any other value means that the input
// was computed before the node and is on the value stack. Inputs are popped from the last slot
// to the first. Immediate slots hold indices or raw bits.
//
// The run is checked: a pop from an empty stack, a push onto a full one, a branch that does
// not lead forward, a second word outside the program, or a node type of unknown layout ends it with no lobe
// (BRDF_DEFAULT, pdf 0). A value node of known layout without a case in this build pops its
// inputs and pushes (0, 0, 0, 0).
//
// Needs Math.cl, MaterialCmp.cl (Schlick's term), Types.cl, GpuData.cl and Scene.cl (the scene
// buffers), GraphMaterialSystem.cl (node types), ShaderInputs.cl, ArithmeticNode.cl, BrevixBlend.cl, BrevixImplicitConversion.cl, Noise.cl,
// Texture.cl, BrevixUtils.cl, ProceduralTexture.cl, BrevixPlacement.cl, BrevixReproject.cl and
// BrevixProjection.cl first, and the caller's random source (R_ARGS, R_ARG_LIST and getRandom, as
// for Brdf1.cl). The node-data nodes also need BrevixNoiseImpl1.cl (noise), BrevixGradientImpl.cl
// (gradients) and BrevixFresnel.cl (the Fresnel colour node); kernel programs compile those cases
// only with USE_NOISE, USE_NOISE_NBM, USE_GRADIENT and USE_FRESNEL, and the procedural UV case only
// with HAS_NODE_UV_PROCEDURAL. Kernel programs set STACK_SIZE; the host build has 256 entries.
//
// Textures and node data: kernel programs pass the texture arguments (TEXTURE_ARGS: texels,
// texture headers, node data words and their headers). The host passes its texture-argument
// record (HostTextureArgs: the texture system and the node data buffers by data id) and reads
// textures and data through the host functions declared below.
//
// Scene: kernel programs also pass the scene buffers (SCENE_ONLY_ARGS, after the random source)
// for the lookups of the hit sub-shape's record; the host reads its shading point's shape
// instead and passes none.
#line 35 "GraphMaterialSystemClosureEval.cl"

#ifndef GRAPH_MATERIAL_SYSTEM_CLOSURE_EVAL_CL
#define GRAPH_MATERIAL_SYSTEM_CLOSURE_EVAL_CL

// The metal Fresnel term travels with the evaluator, so every program that lists the evaluator
// has it: the kernel-text embedding puts the file's text in place of this line (its guard keeps
// one copy where a program lists it too), and the host build includes the file.
#include "ConductorFresnel.cl"
#line 44 "GraphMaterialSystemClosureEval.cl"

// Without the texts it needs (listed above) before it, the text compiles to nothing.
#if defined(OV_TYPES_CL) && defined(OV_MATERIAL_CMP_CL) && defined(OV_GRAPH_MATERIAL_SYSTEM_CL) && defined(SHADER_INPUTS_CL) && defined(CONDUCTOR_FRESNEL_CL) && defined(ARITHMETIC_NODE_CL) && defined(BREVIX_BLEND_CL) && defined(BREVIX_IMPLICIT_CONVERSION_CL) && defined(BREVIX_UTILS_CL) && defined(PROCEDURAL_TEXTURE_CL) && defined(BREVIX_PLACEMENT_CL) && defined(BREVIX_REPROJECT_CL) && defined(BREVIX_PROJECTION_CL) && defined(OV_SCENE_CL) && defined(R_ARGS)

#ifdef _CPU
#define CLOSURE_EVAL_STACK_SIZE 256
#elif defined(STACK_SIZE)
#define CLOSURE_EVAL_STACK_SIZE STACK_SIZE
#else
#define CLOSURE_EVAL_STACK_SIZE 32
#endif

#define CLOSURE_EVAL_NULL 0xFFFFFFFFu
#define BUMP_STEP 0.001953125f

// Slot masks of the operand slots that are inputs: bit 0 is A.y, ..., bit 5 is B.w.
#define SLOTS_A 0x7
#define SLOTS_ALL 0x3F

// Word count and input slots of a value node; 0 words for a type of unknown layout.
static inline int valueNodeLayout(uint type, uint* inputs)
{
    switch (type)
    {
    case NODE_LERP_VALUE: *inputs = 0x7; return 1;
    case NODE_ARITHMETIC: *inputs = 0xF; return 2;
    case NODE_FRESNEL: *inputs = 0xF; return 2;
    case NODE_FRESNEL_SCHLICK_REFLECTANCE: *inputs = 0x7; return 1;
    case NODE_TRANSFORM: *inputs = 0x1F; return 2;
    case NODE_NORMAL_DIRECTION: *inputs = 0x3; return 1;
    case NODE_FRESNEL_CONDUCTOR: *inputs = 0x1F; return 2;
    case NODE_THRESHOLD: *inputs = 0x7; return 1;
    case NODE_CONSTANT_TEXTURE: *inputs = 0x0; return 2;
    case NODE_INPUT_LOOKUP: *inputs = 0x0; return 1;
    case NODE_BREVIX_FRESNEL: *inputs = 0x6; return 1;
    case NODE_BREVIX_BLENDSHADER: *inputs = 0x1F; return 2;
    case NODE_BREVIX_RANGEMAPPER: *inputs = 0x1F; return 2;
    case NODE_BREVIX_CONVERTTOFLOAT: *inputs = 0x7; return 1;
    case NODE_BREVIX_COLORMASK: *inputs = 0xF; return 2;
    case NODE_BREVIX_COLORPROFILE: *inputs = 0x1F; return 2;
    case NODE_BREVIX_HASH: *inputs = 0x7; return 1;
    case NODE_BREVIX_IMPLICITCONVERSION: *inputs = 0x3; return 1;
    case NODE_PROJ_SPHERICAL:
    case NODE_PROJ_CYLINDRICAL:
    case NODE_PROJ_SHRINK_WRAP: *inputs = 0x3; return 1;
    case NODE_PROJ_CUBIC: *inputs = 0x7; return 1;
    case NODE_RESTRICT_UVW: *inputs = 0x3; return 1;
    case NODE_NORMAL_MAP: *inputs = 0x7; return 1;
    case NODE_AO_MAP: *inputs = 0x3; return 1;
    case NODE_BUFFER_SAMPLER: *inputs = 0x2; return 1;
    case NODE_IMAGE_TEXTURE: *inputs = 0x2; return 1;
    case NODE_UV_PROCEDURAL: *inputs = 0x3E; return 2;
    case NODE_UV_TRIPLANAR: *inputs = 0x1F; return 2;
    case NODE_NOISE2D_TEXTURE:
    case NODE_DOT_TEXTURE:
    case NODE_VORONOI_TEXTURE: *inputs = 0x1; return 1;
    case NODE_GRADIENT_TEXTURE: *inputs = 0x7; return 1;
    case NODE_CHECKER_TEXTURE: *inputs = 0xF; return 2;
    case NODE_USER_TEXTURE_0: *inputs = 0x3F; return 2;
    case NODE_USER_TEXTURE_1:
    case NODE_USER_TEXTURE_2:
    case NODE_USER_TEXTURE_3: *inputs = 0xF; return 2;
    case NODE_3D_NOISE_TEXTURE:
    case NODE_3D_CHECKER_TEXTURE: *inputs = 0x1; return 1;
    case NODE_BREVIX_NOISE: *inputs = 0x1E; return 2;
    case NODE_BREVIX_NOISENBM:
    case NODE_BREVIX_NOISENBM0:
    case NODE_BREVIX_NOISENBM1:
    case NODE_BREVIX_NOISENBM2: *inputs = 0x3E; return 2;
    case NODE_BREVIX_GRADIENT: *inputs = 0x2; return 1;
    case NODE_BREVIX_GRADIENTNBM: *inputs = 0x6; return 1;
    case NODE_BREVIX_PLACEMENT_2D: *inputs = 0x1F; return 2;
    case NODE_BREVIX_PLACEMENT_3D: *inputs = 0x3F; return 2;
    case NODE_BREVIX_UVDISTORT: *inputs = 0xF; return 2;
    case NODE_BREVIX_UVREPROJECT: *inputs = 0xF; return 2;
    case NODE_RGB2LUM:
    case NODE_3D_TEXTURE: *inputs = 0x0; return 1;
    default: *inputs = 0; return 0;
    }
}

// The operand in slot s (0..5) of the node at words a, b.
static inline uint slotOf(uint4 a, uint4 b, int s)
{
    switch (s)
    {
    case 0: return a.y;
    case 1: return a.z;
    case 2: return a.w;
    case 3: return b.y;
    case 4: return b.z;
    default: return b.w;
    }
}

// Pops the input of slot s (operand word `operand`) into v[s] when the slot is among those of
// mask and connected; false when the stack is empty.
static inline int popInput(const float4* stack, int* depth, uint mask, int s, uint operand, float4* v)
{
    if (!(mask & (1u << s)) || operand == CLOSURE_EVAL_NULL)
        return 1;
    if (*depth <= 0)
        return 0;
    v[s] = stack[--(*depth)];
    return 1;
}

// Pops the connected inputs among the slots of mask into v (last slot first); false when the
// stack holds too few values. The slots are taken one by one in straight code (a loop over
// them picks each operand word through a jump table).
static inline int popInputs(const float4* stack, int* depth, uint4 a, uint4 b, uint mask, float4* v)
{
    return popInput(stack, depth, mask, 5, b.w, v) && popInput(stack, depth, mask, 4, b.z, v) &&
           popInput(stack, depth, mask, 3, b.y, v) && popInput(stack, depth, mask, 2, a.w, v) &&
           popInput(stack, depth, mask, 1, a.z, v) && popInput(stack, depth, mask, 0, a.y, v);
}

// Texture coordinates moved by the bump offset of a bump-map pass.
static inline float4 bumpedUv(float4 uv, float2 bumpOffset)
{
    return make_float4(uv.x + bumpOffset.x, uv.y + bumpOffset.y, uv.z, uv.w);
}

// Texture coordinates of a texture node: the tangent-frame rotation of a projected procedural
// UV no longer applies once a node reads the hit's own coordinates again.
static inline float4 nodeUv(float4 uv, const ShaderInputs* si, float2 bumpOffset, float* uvTheta)
{
    if (uv.x == si->m_uv.x && uv.y == si->m_uv.y)
        *uvTheta = 0.f;
    return bumpedUv(uv, bumpOffset);
}

// t - floor(t), kept below 1.
static inline float fract01(float t)
{
    return fmin(t - floor(t), 0.99999994f);
}

// The data of a node's data id as the data half of the texture arguments of the node functions:
// words, headers (word offset, size in bytes, channels, element type: 0 32-bit integers, else
// 32-bit floats) and the id to look up in them; id -1 (or null words) for no data.
typedef struct
{
    GLOBAL(const float) words;
    GLOBAL(const int4) headers;
    int id;
#ifdef _CPU
    int4 header;  // the one header of a host view
#endif
} NodeData;

// The texture arguments of the node functions for node data d (they read no texels).
#define NODE_DATA_PASS(d) 0, 0, (d).words, (d).headers

#ifdef _CPU
#define CLOSURE_TEXTURE_ARGS const HostTextureArgs* texArgs
#define CLOSURE_TEXTURE_ARGS_PASS texArgs
#define CLOSURE_SCENE_ARGS
#define CLOSURE_SCENE_ARGS_PASS

// Host functions (orvell/shading/Closure.cpp): a view of the data buffer of a data id (no data
// for an id without a buffer), the size of texture texIdx ((512, 512) without a texture), and the
// filtered, gamma-decoded texel of texture texIdx at the texture coordinates for the shading
// point's ray differentials ((0, 0, 0, 0) without a texture).
void hostNodeData(const HostTextureArgs* texArgs, int dataId, NodeData* d);
float2 imageTextureResolution(int texIdx, const HostTextureArgs* texArgs);
float4 imageTextureTexel(int texIdx, float4 uv, const ShaderInputs* si, const HostTextureArgs* texArgs);

static inline void nodeData(int dataId, const HostTextureArgs* texArgs, NodeData* d)
{
    hostNodeData(texArgs, dataId, d);
}
#else
#if defined(USE_OOC)
// Out-of-core programs (TextureOoc.cl ahead of this text): image textures are read through the
// device line cache for the ray oocRayIdx, whose fault flag a missing line sets.
#define CLOSURE_TEXTURE_ARGS TEXTURE_ARGS, int oocRayIdx, OOC_TEX_ARGS
#define CLOSURE_TEXTURE_ARGS_PASS TEXTURE_ARGS_PASS, oocRayIdx, OOC_TEX_ARG_LIST
#else
#define CLOSURE_TEXTURE_ARGS TEXTURE_ARGS
#define CLOSURE_TEXTURE_ARGS_PASS TEXTURE_ARGS_PASS
#endif
#define CLOSURE_SCENE_ARGS , SCENE_ONLY_ARGS
#define CLOSURE_SCENE_ARGS_PASS , SCENE_ONLY_ARG_LIST

// Data ids are checked against the scene's data buffers when the scene is compiled.
static inline void nodeData(int dataId, CLOSURE_TEXTURE_ARGS, NodeData* d)
{
    d->words = gDataBuffers;
    d->headers = gDataBufferHeaders;
    d->id = dataId < 0 ? -1 : dataId;
}

static inline float2 imageTextureResolution(int texIdx, CLOSURE_TEXTURE_ARGS)
{
    GLOBAL(const TextureHeader) h = gTextureHeaders + texIdx;
    return make_float2((float)h->m_width, (float)h->m_height);
}

static inline float4 imageTextureTexel(int texIdx, float4 uv, const ShaderInputs* si, CLOSURE_TEXTURE_ARGS)
{
    const float2 dx = make_float2(vload_half(0, (const half*)si->m_rayDiffX), vload_half(1, (const half*)si->m_rayDiffX));
    const float2 dy = make_float2(vload_half(0, (const half*)si->m_rayDiffY), vload_half(1, (const half*)si->m_rayDiffY));
    const float lod = Texture_computeLod(texIdx, dx, dy, TEXTURE_ARGS_PASS);
#if defined(USE_OOC)
    return TextureOoc_fetchLod(oocRayIdx, texIdx, uv.x, uv.y, lod, TEXTURE_ARGS_PASS, OOC_TEX_ARG_LIST);
#else
    return Texture_fetchLod(texIdx, uv.x, uv.y, lod, TEXTURE_ARGS_PASS);
#endif
}
#endif

// First byte of node data d, null for no data.
static inline GLOBAL(const uchar) nodeDataBlock(const NodeData* d)
{
    if (d->id < 0 || d->words == 0 || d->headers == 0)
        return 0;
    return GetRawPointer(d->id, 0, 0, d->words, d->headers);
}

// Element floor(coordinate) of a data buffer, clamped into the buffer: its channels in x, y, z,
// w, missing channels 0. A buffer without elements (or no data) gives (0, 0, 0, 0).
static inline float4 bufferSamplerElement(const NodeData* d, float coordinate)
{
    float4 r = make_float4(0.f, 0.f, 0.f, 0.f);
    if (d->id < 0 || d->words == 0 || d->headers == 0)
        return r;
    const int4 h = d->headers[d->id];
    // Header: word offset, channels, elements, element type.
    const int channels = h.y;
    if (channels <= 0 || channels > (1 << 20) || h.z <= 0 || h.x < 0)
        return r;
    const int count = h.z;
    if (count <= 0)
        return r;
    const float fi = floor(coordinate);
    // A NaN coordinate reads element 0.
    const int i = (fi >= (float)(count - 1)) ? count - 1 : ((fi > 0.f) ? (int)fi : 0);
    GLOBAL(const float) e = d->words + h.x + channels * i;
    const int n = min(channels, 4);
    for (int k = 0; k < n; k++)
        r[k] = (h.w == 0) ? (float)((GLOBAL(const int))e)[k] : e[k];
    return r;
}

// The random colour of a lookup: three draws from the seeded state into x, y, z; w = 1.
static inline float4 lookupRandomColour(int state)
{
    float4 r;
    r.x = PseudoRandom01(&state);
    r.y = PseudoRandom01(&state);
    r.z = PseudoRandom01(&state);
    r.w = 1.f;
    return r;
}

// A colour packed as an 8-bit RGB number, in [0, 1] with alpha 1.
static inline float4 unpackedColour(float packed)
{
    return UnpackIntToFloat4(convert_int(packed)) / make_float4(255.f, 255.f, 255.f, 1.f);
}

#ifdef _CPU
// The hit shape of the host's shading point (Closure.cpp). hostShapeData: false without a shape
// (material baking); otherwise its index, its packed colours (x object, y motion-graphics colour,
// z motion-graphics index ratio), its 24-bit object group id, its position (as the engine holds
// it), the centre its data are given about (w 0) and that centre turned by its placement's linear
// part. hostShapeToLocal: v in the shape's local space (about that centre); hostShapeToParent: v
// taken from the shape to the world placement of the shape it instances. Both return v without
// such a shape.
int hostShapeData(const ShaderInputs* si, int* shapeIdx, float4* colours, uint* groupId, float4* position,
                  float4* centre, float4* turnedCentre);
float4 hostShapeToLocal(const ShaderInputs* si, float4 v);
float4 hostShapeToParent(const ShaderInputs* si, float4 v);

// The lookups of the hit shape's data.
static inline int shapeLookup(uint kind, const ShaderInputs* si, float4* out)
{
    int shapeIdx = 0;
    float4 colours = make_float4(0.f, 0.f, 0.f, 0.f);
    uint groupId = 0u;
    const float4 zero = make_float4(0.f, 0.f, 0.f, 0.f);
    float4 position = zero, centre = zero, turnedCentre = zero;
    const int hasShape = hostShapeData(si, &shapeIdx, &colours, &groupId, &position, &centre, &turnedCentre);
    switch (kind)
    {
    case INPUT_LOCAL_P: *out = hostShapeToLocal(si, si->m_p) + centre; return 1;
    case INPUT_LOCAL_N: *out = hostShapeToLocal(si, si->m_n); return 1;
    case INPUT_PARENT_P: *out = renderedToWorld(hostShapeToParent(si, si->m_p), shadingRenderOrigin(si)); return 1;
    case INPUT_PARENT_N: *out = hostShapeToParent(si, si->m_n); return 1;
    case INPUT_OBJECT_ID:
    case INPUT_MATERIAL_ID: *out = lookupRandomColour(hasShape ? FastHash(shapeIdx) : 0); return 1;
    case INPUT_OBJECT_COLOR: *out = hasShape ? unpackedColour(colours.x) : zero; return 1;
    case INPUT_KINETRIX_COLOR: *out = hasShape ? unpackedColour(colours.y) : zero; return 1;
    case INPUT_KINETRIX_INDEX_RATIO: *out = hasShape ? unpackedColour(colours.z) : zero; return 1;
    case INPUT_OBJECT_P: *out = hasShape ? objectWorldPosition(position, turnedCentre, si) : zero; return 1;
    case INPUT_OBJECT_GROUP_ID:
    {
        const uint red = (groupId >> 16) & 0xFFu;
        const uint greenBlue = groupId & 0xFFFFu;
        *out = hasShape ? make_float4((float)red / 255.f, (float)(greenBlue >> 8) / 255.f,
                                      (float)(greenBlue & 0xFFu) / 255.f, 1.f)
                        : zero;
        return 1;
    }
    default: return 0;
    }
}
#else
// The hit sub-shape's record, null for none (index -1, or a program run without shape records).
static inline GLOBAL(const ShapeData) lookupShape(const ShaderInputs* si, SCENE_ONLY_ARGS)
{
    if (si->m_subShapeIdx < 0 || gScene5 == 0)
        return 0;
    return Scene_getSubShapeData(si->m_subShapeIdx, SCENE_ONLY_ARG_LIST);
}

// The lookups of the hit sub-shape's record in the scene buffers; the ray time is m_inVec.w.
// Without a sub-shape they give what the host gives without a shape.
static inline int shapeLookup(uint kind, const ShaderInputs* si, float4* out, SCENE_ONLY_ARGS)
{
    GLOBAL(const ShapeData) s = lookupShape(si, SCENE_ONLY_ARG_LIST);
    const int idx = si->m_subShapeIdx;
    const float time = si->m_inVec.w;
    const float4 zero = make_float4(0.f, 0.f, 0.f, 0.f);
    switch (kind)
    {
    case INPUT_LOCAL_P:
        *out = s ? Scene_invTransformT(idx, si->m_p, time, SCENE_ONLY_ARG_LIST) + s->m_dataCentre : si->m_p;
        return 1;
    case INPUT_LOCAL_N: *out = s ? Scene_invTransformT(idx, si->m_n, time, SCENE_ONLY_ARG_LIST) : si->m_n; return 1;
    case INPUT_PARENT_P:
    case INPUT_PARENT_N:
    {
        const int isP = kind == INPUT_PARENT_P;
        float4 v = isP ? si->m_p : si->m_n;
        const int parent = s ? convert_int(s->m_color.w) : -1;
        if (s && s->m_color.w > -1.f && parent != idx)
        {
            // A point first loses the motion at the ray time, then goes to local space once.
            if (isP)
                v = Scene_invTransform(idx, Scene_invertMotion(idx, v, time, SCENE_ONLY_ARG_LIST), SCENE_ONLY_ARG_LIST);
            else
                v = Scene_invTransformT(idx, v, time, SCENE_ONLY_ARG_LIST);
            v = Scene_transform(parent, v, SCENE_ONLY_ARG_LIST);
        }
        // A point leaves in world space (the centres the two placements take up cancel).
        *out = isP ? renderedToWorld(v, shadingRenderOrigin(si)) : v;
        return 1;
    }
    case INPUT_OBJECT_ID: *out = lookupRandomColour(FastHash(idx)); return 1;
    case INPUT_MATERIAL_ID:
    {
        // Without face records there is no material to seed from.
        const int m = gScene4 == 0 ? 0 : FastHash(Scene_getMaterialIdxForTriangle(si->m_faceIdx, s ? idx : -1,
                                                                                  SCENE_ONLY_ARG_LIST).x);
        *out = lookupRandomColour(m);
        return 1;
    }
    case INPUT_OBJECT_COLOR: *out = s ? unpackedColour(s->m_color.x) : zero; return 1;
    case INPUT_KINETRIX_COLOR: *out = s ? unpackedColour(s->m_color.y) : zero; return 1;
    case INPUT_KINETRIX_INDEX_RATIO: *out = s ? unpackedColour(s->m_color.z) : zero; return 1;
    case INPUT_OBJECT_P:
        *out = s ? objectWorldPosition(s->m_translation, Scene_transformVector(idx, s->m_dataCentre, SCENE_ONLY_ARG_LIST),
                                       si)
                 : zero;
        return 1;
    case INPUT_OBJECT_GROUP_ID:
    {
        const uint red = s ? (uint)s->m_objectGroupId_R : 0u;
        const uint greenBlue = s ? (uint)s->m_objectGroupId : 0u;
        *out = s ? make_float4((float)red / 255.f, (float)(greenBlue >> 8) / 255.f, (float)(greenBlue & 0xFFu) / 255.f,
                               1.f)
                 : zero;
        return 1;
    }
    default: return 0;
    }
}
#endif

#ifndef _CPU
// User textures: a program built with the defines USER_TEXTURE_0_FUNC .. USER_TEXTURE_3_FUNC (the
// material system places them before the kernel texts) runs each as the body of its node. The
// code sees its inputs in0 .. in5 (in0 .. in3 for textures 1 to 3), for texture 0 also _inputs
// (the six inputs) and _connections (the six slot words as integers), and the coordinates _uv;
// it writes out, which starts as (0, 0, 0, 0). A texture without its define gives (0, 0, 0, 0).
// The host build has no user code.
#ifdef USER_TEXTURE_0_FUNC
static inline float4 userTexture0(const float4* _inputs, const int* _connections, float4 _uv)
{
    const float4 in0 = _inputs[0], in1 = _inputs[1], in2 = _inputs[2];
    const float4 in3 = _inputs[3], in4 = _inputs[4], in5 = _inputs[5];
    float4 out = make_float4(0.f, 0.f, 0.f, 0.f);
    USER_TEXTURE_0_FUNC
    return out;
}
#endif
#ifdef USER_TEXTURE_1_FUNC
static inline float4 userTexture1(float4 in0, float4 in1, float4 in2, float4 in3, float4 _uv)
{
    float4 out = make_float4(0.f, 0.f, 0.f, 0.f);
    USER_TEXTURE_1_FUNC
    return out;
}
#endif
#ifdef USER_TEXTURE_2_FUNC
static inline float4 userTexture2(float4 in0, float4 in1, float4 in2, float4 in3, float4 _uv)
{
    float4 out = make_float4(0.f, 0.f, 0.f, 0.f);
    USER_TEXTURE_2_FUNC
    return out;
}
#endif
#ifdef USER_TEXTURE_3_FUNC
static inline float4 userTexture3(float4 in0, float4 in1, float4 in2, float4 in3, float4 _uv)
{
    float4 out = make_float4(0.f, 0.f, 0.f, 0.f);
    USER_TEXTURE_3_FUNC
    return out;
}
#endif
#endif

// The value nodes of this text; 0 for a node without a case here (its caller pushes zero).

// side: 1 on the front of the normal, -1 behind; bumpOffset: the UV offset of the current
// bump-map pass (zero outside them); uvTheta: the tangent-frame rotation that a projected
// procedural UV sets and the normal map reads.
static inline int evalValueNode(uint type, uint4 a, uint4 b, const float4* v, const ShaderInputs* si, int rayDepth,
                                float side, float2 bumpOffset, float* uvTheta, CLOSURE_TEXTURE_ARGS,
                                R_ARGS CLOSURE_SCENE_ARGS, float4* out)
{
    switch (type)
    {
    case NODE_IMAGE_TEXTURE:
    {
        const int texIdx = (int)a.y;
        float4 uv = v[1];
        if (uv.x == si->m_uv.x && uv.y == si->m_uv.y)
            *uvTheta = 0.f;
        // A bump pass steps one texel.
        float2 res = make_float2(512.f, 512.f);
        if (texIdx >= 0)
        {
            const float2 r = imageTextureResolution(texIdx, CLOSURE_TEXTURE_ARGS_PASS);
            if (r.x > 0.f && r.y > 0.f)
                res = r;
        }
        if (bumpOffset.x != 0.f)
            uv.x += 1.f / res.x;
        if (bumpOffset.y != 0.f)
            uv.y += 1.f / res.y;
        if (texIdx < 0 || uv.w == -2.f)
            *out = make_float4(0.f, 0.f, 0.f, 0.f);
        else
            *out = imageTextureTexel(texIdx, uv, si, CLOSURE_TEXTURE_ARGS_PASS);
        return 1;
    }
    case NODE_BUFFER_SAMPLER:
    {
        NodeData d;
        nodeData((int)a.y, CLOSURE_TEXTURE_ARGS_PASS, &d);
        *out = bufferSamplerElement(&d, v[1].x);
        return 1;
    }
#if defined(BREVIX_NOISE_IMPL1_CL) && (defined(_CPU) || defined(USE_NOISE))
    case NODE_BREVIX_NOISE:
    {
        NodeData d;
        nodeData((int)a.y, CLOSURE_TEXTURE_ARGS_PASS, &d);
        const float4 uv = bumpedUv(v[4], bumpOffset);
        const float n = Noise(nodeDataBlock(&d), v[1], make_float4(uv.x, uv.y, uv.z, 0.f));
        *out = v[2] + (v[3] - v[2]) * n;
        return 1;
    }
#endif
#if defined(BREVIX_NOISE_IMPL1_CL) && (defined(_CPU) || defined(USE_NOISE_NBM))
    case NODE_BREVIX_NOISENBM:
    {
        const float4 uv = bumpedUv(v[5], bumpOffset);
        *out = make_float4(0.f, 0.f, 0.f, 0.f);
        if (uv.w == -2.f)
            return 1;
        NodeData d;
        nodeData((int)a.y, CLOSURE_TEXTURE_ARGS_PASS, &d);
        GLOBAL(const uchar) block = nodeDataBlock(&d);
        const float4 p = make_float4(uv.x * 10.f, (1.f - uv.y) * 10.f, uv.z * 10.f, uv.w);
        const bool absolute = v[2].x != 0.f;
        float n;
        switch (convert_int(v[1].z))
        {
        case NODE_BREVIX_NOISENBM: n = NbmNoise(block, p, v[1].x, absolute, v[3].x, v[4].x); break;
        case NODE_BREVIX_NOISENBM0: n = NbmNoise0(block, p, v[1].x, absolute, v[3].x, v[4].x); break;
        case NODE_BREVIX_NOISENBM1: n = NbmNoise1(block, p, v[1].x, absolute, v[3].x, v[4].x); break;
        case NODE_BREVIX_NOISENBM2: n = NbmNoise2(block, p, v[1].x, absolute, v[3].x, v[4].x); break;
        // Another noise kind has no value: (0, 0, 0, 0).
        default: return 1;
        }
        *out = make_float4(n, n, n, 1.f);
        return 1;
    }
#endif
#if defined(BREVIX_GRADIENT_IMPL_CL) && (defined(_CPU) || defined(USE_GRADIENT))
    case NODE_BREVIX_GRADIENT:
    {
        NodeData d;
        nodeData((int)a.y, CLOSURE_TEXTURE_ARGS_PASS, &d);
        *out = EvaluateGradient(d.id, bumpedUv(v[1], bumpOffset), shadingWorldPosition(si), NODE_DATA_PASS(d));
        return 1;
    }
    case NODE_BREVIX_GRADIENTNBM:
    {
        NodeData d;
        nodeData((int)a.y, CLOSURE_TEXTURE_ARGS_PASS, &d);
        const float4 uv = bumpedUv(v[2], bumpOffset);
        // Unconnected, the position is the node's coordinates after the bump offset.
        const float4 p = (a.z == CLOSURE_EVAL_NULL) ? uv : v[1];
        *out = EvaluateNbmGradient(d.id, make_float2(p.x, p.y), NODE_DATA_PASS(d));
        return 1;
    }
#endif
#if defined(BREVIX_FRESNEL_CL) && (defined(_CPU) || defined(USE_FRESNEL))
    case NODE_BREVIX_FRESNEL:
    {
        NodeData d;
        nodeData((int)a.y, CLOSURE_TEXTURE_ARGS_PASS, &d);
        FresnelShaderParameters prm;
        InitFresnelShaderParameters(&prm, d.id, v[1], v[2], NODE_DATA_PASS(d));
        *out = FresnelShader(&prm, si->m_inVec, si->m_ng, si->m_n);
        return 1;
    }
#endif
#if defined(_CPU) || defined(HAS_NODE_UV_PROCEDURAL)
    case NODE_UV_PROCEDURAL:
    {
        // v: origin, z axis, x axis, scale, threshold; the axes are normalised when connected.
        const float4 z = (a.w != CLOSURE_EVAL_NULL) ? normalize3(v[2]) : v[2];
        const float4 x = (b.y != CLOSURE_EVAL_NULL) ? normalize3(v[3]) : v[3];
        const float4 r = shadingWorldPosition(si) - v[1];
        const float4 scale = v[4];
        *out = make_float4(0.f, 0.f, 0.f, 0.f);
        switch (a.y)
        {
        case UV_SPHERICAL:
        case UV_CYLINDICAL:
        {
            const float2 angles = SphericalCrdUtils_vecToAngle(normalize3(r));
            const float u = (angles.y + PI) / (2.f * PI);
            if (a.y == UV_SPHERICAL)
            {
                out->x = u;
                out->y = 1.f - angles.x / PI;
            }
            else
            {
                const float4 y = normalize3(cross3(z, x));
                out->x = u;
                out->y = (clamp(dot3F4(y, r) * scale.x, -1.f, 1.f) + 1.f) / 2.f;
            }
            return 1;
        }
        case UV_PLANAR:
        {
            const float4 y = normalize3(cross3(z, x));
            out->x = dot3F4(r, x) * scale.x + 0.5f;
            out->y = dot3F4(r, y) * scale.y + 0.5f;
            return 1;
        }
        case UV_PROJECT:
        {
            const float4 y = cross3(z, x);
            if (fabs(dot3F4(z, r)) < v[5].x)
            {
                out->x = dot3F4(r, x) * scale.x + 0.5f;
                out->y = dot3F4(r, y) * scale.y + 0.5f;
            }
            else
            {
                *out = make_float4(-1.f, -1.f, -1.f, -1.f);
            }
            // The projection's x axis seen in the surface's tangent plane.
            const float4 c = cross3(si->m_dpdu, x);
            float theta = ovAtan2(length3(c), dot3F4(si->m_dpdu, x));
            if (dot3F4(si->m_n, c) < 0.f)
                theta = -theta;
            *uvTheta = theta;
            return 1;
        }
        default:
            return 1;
        }
    }
#endif
    case NODE_UV_TRIPLANAR:
    {
        // v: offset, z axis, x axis (normalised when connected), scale, blend width.
        const float4 z = (a.z != CLOSURE_EVAL_NULL) ? normalize3(v[1]) : v[1];
        const float4 x = (a.w != CLOSURE_EVAL_NULL) ? normalize3(v[2]) : v[2];
        const float4 y = cross3(z, x);
        // A difference of two points of the rendered scene.
        const float4 p = si->m_p - (si->m_origin + v[0]);
        float d[3];
        d[0] = dot3F4(p, x);
        d[1] = dot3F4(p, y);
        d[2] = dot3F4(p, z);
        float e[3];
        e[0] = fabs(d[0]);
        e[1] = fabs(d[1]);
        e[2] = fabs(d[2]);
        const int primary = (e[0] < e[1]) ? ((e[1] < e[2]) ? 2 : 1) : ((e[0] < e[2]) ? 2 : 0);
        int u = (primary + 1) % 3;
        int w = (u + 1) % 3;
        // Near the edge between two axes, project along the second one with a probability that
        // reaches one half at the edge.
        const int secondary = (e[w] < e[u]) ? u : w;
        const float diff = e[primary] - e[secondary];
        const float width = v[4].x;
        const float weight = (diff < width) ? 0.5f * (1.f - diff / width) : 0.f;
        if (weight != 0.f && getRandom(R_ARG_LIST) < weight)
        {
            u = (secondary + 1) % 3;
            w = (u + 1) % 3;
        }
        *out = make_float4(fract01((d[u] - 0.5f) * v[3].x), fract01((d[w] - 0.5f) * v[3].y), 0.f, 0.f);
        return 1;
    }
    case NODE_PROJ_SPHERICAL:
    case NODE_PROJ_CYLINDRICAL:
    case NODE_PROJ_SHRINK_WRAP:
    case NODE_PROJ_CUBIC:
#ifdef _CPU
        // Baking has no shape to project from: the hit's UV.
        if (si->m_shape == 0)
        {
            *out = make_float4(si->m_uv.x, si->m_uv.y, 0.f, 0.f);
            return 1;
        }
#endif
        if (type == NODE_PROJ_SPHERICAL)
            *out = SphericalProjection(v[1], v[0]);
        else if (type == NODE_PROJ_CYLINDRICAL)
            *out = CylindricalProjection(v[1], v[0]);
        else if (type == NODE_PROJ_SHRINK_WRAP)
            *out = ShrinkWrapProjection(v[1], v[0]);
        else
            *out = CubicProjection(v[2], v[1], v[0]);
        return 1;
    case NODE_RESTRICT_UVW:
    {
        // Coordinates clamped to [0, repetitions] on the axes with repetitions; z is 1 inside
        // the restriction and 0 outside, on every build.
        const float4 uv = bumpedUv(v[0], bumpOffset);
        const float4 rep = v[1];
        // fmin(fmax()) keeps a negative repetition count defined: the lane becomes that count.
        float4 c = make_float4(fmin(fmax(uv.x, 0.f), rep.x), fmin(fmax(uv.y, 0.f), rep.y), fmin(fmax(uv.z, 0.f), rep.z),
                               fmin(fmax(uv.w, 0.f), rep.w));
#ifdef _CPU
        const float eps = 1e-4f;
#else
        const float eps = 0.f;
#endif
        if (fabs(rep.x) <= eps)
            c.x = uv.x;
        if (fabs(rep.y) <= eps)
            c.y = uv.y;
        const int outside = fabs(c.x - uv.x) > eps || fabs(c.y - uv.y) > eps;
        *out = make_float4(c.x, c.y, outside ? 0.f : 1.f, c.w);
        return 1;
    }
    case NODE_NORMAL_MAP:
    {
        const float4 n = si->m_n;
        if (fabs(v[1].x) < 0.0001f)
        {
            *out = n * side;
            return 1;
        }
        float4 l = (v[0] - make_float4(0.5f, 0.5f, 0.5f, 0.5f)) * 2.f;
        if (v[2].z != 0.f)
        {
            const float t = l.y;
            l.y = l.z;
            l.z = t;
        }
        if (v[2].x != 0.f)
            l.x = -l.x;
        if (v[2].y != 0.f)
            l.y = -l.y;
        float4 tu = si->m_dpdu;
        float4 tv = si->m_dpdv;
        // The tangent frame turned with a projected procedural UV.
        if (*uvTheta != 0.f)
        {
            const Quaternion q = qtSet(n, *uvTheta);
            tu = qtRotate(q, tu);
            tv = qtRotate(q, tv);
        }
        tu = tu - dot3F4(n, tu) * n;
        tv = normalize3(tv - dot3F4(n, tv) * n);
        tu = normalize3(tu);
        tv = normalize3(tv - tu * dot3F4(tv, tu));
        const float4 world = l.x * tu + l.y * tv + l.z * n;
        *out = normalize3(n + world * v[1].x) * side;
        return 1;
    }
    case NODE_AO_MAP:
        if (v[0].x == 0.f)
            *out = make_float4(1.f, 1.f, 1.f, 1.f);
        else
            *out = make_f4(v[1].x == 1.f ? si->m_aoDist : si->m_aoInvDist);
        return 1;
    case NODE_NOISE2D_TEXTURE:
    {
        const float4 uv = nodeUv(v[0], si, bumpOffset, uvTheta) * PROC_UV_SCALE_NOISE;
        *out = make_f4(ugnoise2d(make_float2(uv.x, uv.y)));
        return 1;
    }
    case NODE_DOT_TEXTURE:
    {
        const float4 uv = nodeUv(v[0], si, bumpOffset, uvTheta) * PROC_UV_SCALE_DOT;
        *out = make_f4(procTextureEval(NODE_DOT_TEXTURE, make_float2(uv.x, uv.y)));
        return 1;
    }
    case NODE_GRADIENT_TEXTURE:
    {
        const float u = nodeUv(v[0], si, bumpOffset, uvTheta).x;
        *out = v[1] * (1.f - u) + v[2] * u;
        return 1;
    }
    case NODE_CHECKER_TEXTURE:
    {
        const float4 uv = nodeUv(v[3], si, bumpOffset, uvTheta);
        if (uv.w == -2.f)
        {
            *out = make_float4(0.f, 0.f, 0.f, 0.f);
            return 1;
        }
        const int cu = convert_int(floor(uv.x * v[2].x * PROC_UV_SCALE_CHECK));
        const int cv = convert_int(floor(uv.y * v[2].y * PROC_UV_SCALE_CHECK));
        *out = ((cu + cv) % 2 == 0) ? v[0] : v[1];
        return 1;
    }
    case NODE_VORONOI_TEXTURE:
    {
        const float4 uv = nodeUv(v[0], si, bumpOffset, uvTheta);
        *out = voronoi(make_float2(uv.x, uv.y), 0.95f, 20.f);
        return 1;
    }
    case NODE_3D_NOISE_TEXTURE:
        *out = make_f4(ugnoise3d(v[0]));
        return 1;
#if !defined(_CPU) && defined(USER_TEXTURE_0_FUNC)
    case NODE_USER_TEXTURE_0:
    {
        int connections[6];
        for (int s = 0; s < 6; s++)
            connections[s] = (int)slotOf(a, b, s);
        *out = userTexture0(v, connections, make_float4(si->m_uv.x, si->m_uv.y, 0.f, 0.f));
        return 1;
    }
#endif
#if !defined(_CPU) && defined(USER_TEXTURE_1_FUNC)
    case NODE_USER_TEXTURE_1:
        *out = userTexture1(v[0], v[1], v[2], v[3], make_float4(si->m_uv.x, si->m_uv.y, 0.f, 0.f));
        return 1;
#endif
#if !defined(_CPU) && defined(USER_TEXTURE_2_FUNC)
    case NODE_USER_TEXTURE_2:
        *out = userTexture2(v[0], v[1], v[2], v[3], make_float4(si->m_uv.x, si->m_uv.y, 0.f, 0.f));
        return 1;
#endif
#if !defined(_CPU) && defined(USER_TEXTURE_3_FUNC)
    case NODE_USER_TEXTURE_3:
        *out = userTexture3(v[0], v[1], v[2], v[3], make_float4(si->m_uv.x, si->m_uv.y, 0.f, 0.f));
        return 1;
#endif
    case NODE_3D_CHECKER_TEXTURE:
    {
        const int sum = convert_int(floor(v[0].x)) + convert_int(floor(v[0].y)) + convert_int(floor(v[0].z));
        *out = (sum % 2 == 0) ? make_float4(1.f, 1.f, 1.f, 1.f) : make_float4(0.f, 0.f, 0.f, 0.f);
        return 1;
    }
    case NODE_BREVIX_PLACEMENT_2D:
        *out = BrevixPlacement2D(v[4], -v[3].x, v[2], v[1], v[0]);
        return 1;
    case NODE_BREVIX_PLACEMENT_3D:
        *out = BrevixPlacement3D(bumpedUv(v[5], bumpOffset), v[4], v[3], v[2], v[1], v[0]);
        return 1;
    case NODE_BREVIX_UVDISTORT:
        *out = v[3] + (v[0] - make_f4(v[2].x)) * v[1].x;
        return 1;
    case NODE_BREVIX_UVREPROJECT:
    {
        const float2 r = BrevixReproject(make_float2(v[3].x, v[3].y), v[2], v[1], v[0].x);
        *out = make_float4(r.x, r.y, 0.f, 0.f);
        return 1;
    }
    case NODE_LERP_VALUE:
    {
        const float w = clamp(v[0].x, 0.f, 1.f);
        *out = v[1] * (1.f - w) + v[2] * w;
        return 1;
    }
    case NODE_ARITHMETIC:
        *out = ComputeArithmeticNode(v[0], v[1], v[2], v[3], b.z);
        return 1;
    case NODE_FRESNEL:
    {
        const float4 wi = -v[0];
        float etai = 1.f;
        float etat = calcRelativeIor(si, v[2].x);
        float cosi = dot3F4(v[1], wi);
        if (!(cosi > 0.f))
        {
            const float t = etai;
            etai = etat;
            etat = t;
            cosi = -cosi;
        }
        float f;
        if (v[3].x != 0.f)
        {
            const float r0 = (etai - etat) / (etai + etat);
            const float r = r0 * r0;
            f = r + (1.f - r) * pow(1.f - cosi, 5.f);
        }
        else
        {
            const float sint = etai / etat * sqrt(max(0.f, 1.f - cosi * cosi));
            if (sint > 1.f)
            {
                f = 1.f;
            }
            else
            {
                const float cost = sqrt(max(0.f, 1.f - sint * sint));
                const float rparl = (etat * cosi - etai * cost) / (etat * cosi + etai * cost);
                const float rperp = (etai * cosi - etat * cost) / (etai * cosi + etat * cost);
                f = (rparl * rparl + rperp * rperp) * 0.5f;
            }
        }
        *out = make_f4(f);
        return 1;
    }
    case NODE_FRESNEL_SCHLICK_REFLECTANCE:
    {
        const float cosi = dot3F4(v[1], -v[0]);
        const float4 r = (cosi < 0.f) ? make_float4(0.f, 0.f, 0.f, 0.f) : v[2];
        *out = make_float4(fresnelReflectanceSchlick(r.x, cosi), fresnelReflectanceSchlick(r.y, cosi),
                           fresnelReflectanceSchlick(r.z, cosi), 1.f);
        return 1;
    }
    case NODE_TRANSFORM:
        *out = make_float4(dot3F4(v[2], v[0]), dot3F4(v[3], v[0]), dot3F4(v[4], v[0]), 0.f) + v[1];
        return 1;
    case NODE_NORMAL_DIRECTION:
        *out = (dot3F4(si->m_inVec, si->m_n) <= 0.f) ? v[0] : v[1];
        return 1;
    case NODE_FRESNEL_CONDUCTOR:
        *out = ComputeFresnelConductor(fabs(dot3F4(v[0], v[1])), v[2], v[3]);
        return 1;
    case NODE_THRESHOLD:
    {
        const float4 d = fabs(v[0] - v[1]);
        const int same = d.x <= v[2].x && d.y <= v[2].y && d.z <= v[2].z;
        *out = same ? make_float4(0.f, 0.f, 0.f, 0.f) : make_float4(1.f, 1.f, 1.f, 1.f);
        return 1;
    }
    case NODE_CONSTANT_TEXTURE:
        *out = make_float4(as_float(a.y), as_float(a.z), as_float(a.w), as_float(b.y));
        return 1;
    case NODE_BREVIX_BLENDSHADER:
    {
        // v: foreground, background, mode (x blend, z alpha), weight, mask.
        float4 r = BlendRGBA(v[1], v[0], convert_int(v[2].x));
        r = ApplyMask(v[1], r, v[3].x, convert_int4(v[4]));
        BlendHandleAlpha(&r, v[1].w, v[0].w, convert_int(v[2].z), v[3].x);
        *out = r;
        return 1;
    }
    case NODE_BREVIX_RANGEMAPPER:
    {
        // v: value, input minimum, input maximum, output minimum, output maximum; per lane.
        float4 f;
        for (int k = 0; k < 4; k++)
        {
            const float lo = v[1][k];
            const float hi = v[2][k];
#ifdef _CPU
            const int same = fabs(hi - lo) < 1e-4f;
#else
            const int same = hi == lo;
#endif
            f[k] = same ? (lo > 0.f ? 0.f : 1.f) : (v[0][k] - lo) / (hi - lo);
        }
        *out = v[3] + (v[4] - v[3]) * f;
        return 1;
    }
    case NODE_BREVIX_CONVERTTOFLOAT:
        *out = make_f4(BrevixConvertToFloat(v[0], convert_int(v[1].x), convert_int(v[2].x)));
        return 1;
    case NODE_BREVIX_COLORMASK:
        *out = ApplyMask(v[0], v[1], v[2].x, convert_int4(v[3]));
        return 1;
    case NODE_BREVIX_COLORPROFILE:
        *out = BrevixConvertColor(v[0], v[3].x, v[4], convert_int(v[1].x), convert_int(v[2].x));
        return 1;
    case NODE_BREVIX_HASH:
    {
        // Four draws from the hashed seed, the first into w and on toward x.
        int state = FastHash(convert_int(v[0].x + v[0].z));
        float4 r;
        r.w = PseudoRandom01(&state);
        r.z = PseudoRandom01(&state);
        r.y = PseudoRandom01(&state);
        r.x = PseudoRandom01(&state);
        if (convert_int(v[2].x) == 1)
            r.x = r.x > 0.5f ? -1.f : 0.f;
        const int4 mask = convert_int4(v[1]);
        *out = make_float4(mask.x < 0 ? 0.f : r.x, mask.y < 0 ? 0.f : r.y, mask.z < 0 ? 0.f : r.z,
                           mask.w < 0 ? 0.f : r.w);
        return 1;
    }
    case NODE_BREVIX_IMPLICITCONVERSION:
        // Unconnected, the code is 0xFFFFFFFF (no conversion).
        *out = ConvertInput(v[0], a.z == CLOSURE_EVAL_NULL ? 0xFFFFFFFFu : convert_uint(v[1].x));
        return 1;
    case NODE_INPUT_LOOKUP:
        switch (a.y)
        {
        case INPUT_UV: *out = make_float4(si->m_uv.x, si->m_uv.y, si->m_uv.z, 0.f); return 1;
        case INPUT_N: *out = si->m_n; return 1;
        case INPUT_P: *out = shadingWorldPosition(si); return 1;
        case INPUT_IN: *out = si->m_inVec; return 1;
        case INPUT_NG: *out = si->m_ng; return 1;
        case INPUT_UV1: *out = make_float4(si->m_uv1.x, si->m_uv1.y, si->m_uv.z, 0.f); return 1;
        case INPUT_RAY_DEPTH: *out = make_float4((float)rayDepth, 0.f, 0.f, 0.f); return 1;
        case INPUT_DPDU: *out = si->m_dpdu; return 1;
        case INPUT_DPDV: *out = si->m_dpdv; return 1;
        case INPUT_POLYGON_ID: *out = lookupRandomColour(FastHash(si->m_faceIdx)); return 1;
        default: return shapeLookup(a.y, si, out CLOSURE_SCENE_ARGS_PASS);
        }
    default:
        return 0;
    }
}

// The closure kinds of closure node types 0xFF.., BRDF_DEFAULT for the others.
static inline int closureBrdfType(uint type)
{
    switch (type)
    {
    case NODE_CLOSURE_DIFFUSE: return BRDF_LAMBERT;
    case NODE_CLOSURE_DIFFUSE_REFRACTION: return BRDF_LAMBERT_REFRACTION;
    case NODE_CLOSURE_DIFFUSE_OREN_NAYAR: return BRDF_DIFFUSE_ORENNAYAR;
    case NODE_CLOSURE_MICROFACET: return BRDF_MICROFACET;
    case NODE_CLOSURE_MICROFACET_BECKMANN: return BRDF_MICROFACET_BECKMANN;
    case NODE_CLOSURE_PHONG: return BRDF_PHONG;
    case NODE_CLOSURE_MICROFACET_REFRACTION: return BRDF_MICROFACET_REFRACTION;
    case NODE_CLOSURE_MICROFACET_ANISOTROPIC_REFLECTION: return BRDF_MICROFACET_ANISOTROPIC_REFLECTION;
    case NODE_CLOSURE_MICROFACET_ANISOTROPIC_REFRACTION: return BRDF_MICROFACET_ANISOTROPIC_REFRACTION;
    case NODE_CLOSURE_REFLECTION: return BRDF_REFLECT;
    case NODE_CLOSURE_REFRACTION: return BRDF_REFRACT;
    case NODE_CLOSURE_TRANSPARENT: return BRDF_TRANSPARENT;
    case NODE_CLOSURE_PASSTHROUGH: return BRDF_PASSTHROUGH;
    case NODE_CLOSURE_EMISSIVE: return BRDF_EMISSIVE;
    case NODE_CLOSURE_WARD: return BRDF_WARD;
    case NODE_CLOSURE_VOLUME: return BRDF_VOLUME;
    default: return BRDF_DEFAULT;
    }
}

// Words of a closure node.
static inline int closureWords(uint type)
{
    switch (type)
    {
    case NODE_CLOSURE_DIFFUSE:
    case NODE_CLOSURE_DIFFUSE_REFRACTION:
    case NODE_CLOSURE_DIFFUSE_OREN_NAYAR:
    case NODE_CLOSURE_TRANSPARENT:
    case NODE_CLOSURE_PASSTHROUGH:
    case NODE_CLOSURE_EMISSIVE:
        return 1;
    default:
        return 2;
    }
}

// Fills the result from a closure node (words a, b; its inputs are on the stack); false when
// the stack holds too few values.
static inline int evalClosureNode(uint type, uint4 a, uint4 b, float4* stack, int* depth, const ShaderInputs* si,
                                  float side, int selectedSide, float pdf, float mfRoughnessClamp,
                                  ClosureParams* res)
{
    float4 v[6];
    const float4 one = make_float4(1.f, 1.f, 1.f, 1.f);
    const float4 zero = make_float4(0.f, 0.f, 0.f, 0.f);
    const int brdf = closureBrdfType(type);
    const int plainNormal = type == NODE_CLOSURE_MICROFACET_REFRACTION ||
                            type == NODE_CLOSURE_MICROFACET_ANISOTROPIC_REFRACTION || type == NODE_CLOSURE_REFLECTION ||
                            type == NODE_CLOSURE_REFRACTION || type == NODE_CLOSURE_TRANSPARENT ||
                            type == NODE_CLOSURE_PASSTHROUGH || type == NODE_CLOSURE_EMISSIVE;
    v[0] = one;
    v[1] = plainNormal ? si->m_n : si->m_n * side;
    v[2] = zero;
    v[3] = one;
    v[4] = one;
    v[5] = zero;
    uint mask = SLOTS_A;
    switch (type)
    {
    case NODE_CLOSURE_MICROFACET:
    case NODE_CLOSURE_MICROFACET_BECKMANN:
    case NODE_CLOSURE_PHONG:
    case NODE_CLOSURE_REFRACTION:
        v[2] = one;  // ior 1
        mask = 0xF;
        break;
    case NODE_CLOSURE_MICROFACET_REFRACTION:
        v[2] = one;
        mask = 0x1F;
        break;
    case NODE_CLOSURE_MICROFACET_ANISOTROPIC_REFLECTION:
    case NODE_CLOSURE_MICROFACET_ANISOTROPIC_REFRACTION:
        v[2] = one;
        mask = SLOTS_ALL;
        break;
    case NODE_CLOSURE_REFLECTION:
    case NODE_CLOSURE_TRANSPARENT:
    case NODE_CLOSURE_PASSTHROUGH:
    case NODE_CLOSURE_EMISSIVE:
        mask = 0x3;
        break;
    case NODE_CLOSURE_WARD:
        v[2] = make_f4(0.5f);
        v[3] = make_f4(0.5f);
        v[4] = zero;
        mask = 0x1F;
        break;
    case NODE_CLOSURE_VOLUME:
        v[0] = zero;
        v[1] = zero;
        v[2] = zero;
        v[3] = zero;
        v[4] = zero;
        mask = 0x1F;
        break;
    default:
        break;
    }
    if (!popInputs(stack, depth, a, b, mask, v))
        return 0;

    res->m_type = brdf;
    res->m_pdf = pdf;
    setCoeffAndN(res, v[0], v[1]);
    switch (type)
    {
    case NODE_CLOSURE_DIFFUSE:
    case NODE_CLOSURE_DIFFUSE_REFRACTION:
    case NODE_CLOSURE_DIFFUSE_OREN_NAYAR:
        res->m_params.m_diffuse.m_roughness = v[2].x;
        break;
    case NODE_CLOSURE_MICROFACET:
    case NODE_CLOSURE_MICROFACET_BECKMANN:
    case NODE_CLOSURE_PHONG:
    case NODE_CLOSURE_MICROFACET_REFRACTION:
    {
        const int refraction = type == NODE_CLOSURE_MICROFACET_REFRACTION;
        const float ior = v[2].x;
        const float roughness = v[3].x;
        const float caustics = refraction ? v[4].x : 1.f;
        res->m_params.m_microfacet.m_ior = ior;
        res->m_params.m_microfacet.m_roughness = max(mfRoughnessClamp, roughness);
        res->m_params.m_microfacet.m_caustics = caustics;
        if (roughness < 1e-4f || (refraction && fabs(1.f - ior) < 1e-4f))
        {
            res->m_type = refraction ? BRDF_REFRACT : BRDF_REFLECT;
            if (refraction)
            {
                res->m_params.m_refraction.m_ior = ior;
                res->m_params.m_refraction.m_caustics = caustics;
            }
        }
        break;
    }
    case NODE_CLOSURE_MICROFACET_ANISOTROPIC_REFLECTION:
    case NODE_CLOSURE_MICROFACET_ANISOTROPIC_REFRACTION:
    {
        const int refraction = type == NODE_CLOSURE_MICROFACET_ANISOTROPIC_REFRACTION;
        res->m_params.m_microfacet.m_ior = v[2].x;
        res->m_params.m_microfacet.m_roughness = v[3].x;
        res->m_params.m_microfacet.m_anisotropic = v[4].x;
        res->m_params.m_microfacet.m_rotation = v[5].x;
        res->m_params.m_microfacet.m_tangent = si->m_dpdu;
        if (v[3].x < 1e-4f)
        {
            res->m_type = refraction ? BRDF_REFRACT : BRDF_REFLECT;
            // Caustics stay on for the perfect lobe (the shared word held the roughness).
            if (refraction)
                res->m_params.m_refraction.m_caustics = 1.f;
        }
        break;
    }
    case NODE_CLOSURE_REFRACTION:
        res->m_params.m_refraction.m_ior = v[2].x;
        res->m_params.m_refraction.m_caustics = v[3].x;
        break;
    case NODE_CLOSURE_EMISSIVE:
        // The back of a surface that was not chosen through a select-side branch does not emit.
        if (!emissiveLobeFacesRay(si->m_ng, si->m_inVec, selectedSide))
            setCoeff(res, zero);
        break;
    case NODE_CLOSURE_WARD:
        res->m_params.m_ward.m_tangent = si->m_dpdu;
        res->m_params.m_ward.m_roughnessX = v[2].x;
        res->m_params.m_ward.m_roughnessY = v[3].x;
        res->m_params.m_ward.m_rotation = v[4].x;
        res->m_params.m_ward.m_padd = 0;
        break;
    case NODE_CLOSURE_VOLUME:
        setCoeffAndN(res, one, si->m_n);
        setVolumeProps(res, v[0], v[1], v[2], v[3]);
        setVolumeFlags(res, v[4].x);
        break;
    default:
        break;
    }
    return 1;
}

// The record ClosureEval starts from and returns where no lobe is selected: every field zero.
static inline ClosureParams closureEvalEmpty(void)
{
    ClosureParams res;
    ClosureParamsInit(&res);
    setN(&res, make_float4(0.f, 0.f, 0.f, 0.f));
    setVolumeProps(&res, make_float4(0.f, 0.f, 0.f, 0.f), make_float4(0.f, 0.f, 0.f, 0.f),
                   make_float4(0.f, 0.f, 0.f, 0.f), make_float4(0.f, 0.f, 0.f, 0.f));
    return res;
}

// Runs the program from rootIdx (n words) for the shading point. throughputMul receives the
// attenuation of the blend nodes passed (x, y, z; w is not defined). mfRoughnessClamp raises
// the roughness of the isotropic microfacet lobes; rayDepth is what the ray-depth lookup reads.
// The texture arguments give the image textures and the node data buffers; kernel programs
// add the scene buffers after the random source.
static inline ClosureParams ClosureEval(const GLOBAL(uint4) program, uint n, uint rootIdx, const ShaderInputs* si,
                                        float mfRoughnessClamp, int rayDepth, float4* throughputMul,
                                        CLOSURE_TEXTURE_ARGS, R_ARGS CLOSURE_SCENE_ARGS)
{
    ClosureParams res = closureEvalEmpty();
    *throughputMul = make_float4(1.f, 1.f, 1.f, 1.f);
#ifdef _CPU
    const float side = (si->getSide() == 1.f) ? 1.f : -1.f;
#else
    const float side = 1.f;
#endif
    if (!shadingNormalUsable(si->m_n))
        return res;

    float4 stack[CLOSURE_EVAL_STACK_SIZE];
    int depth = 0;
    float pdf = 1.f;
    uint idx = rootIdx;
    int bumpStage = 0;
    int selectedSide = 1;
    float uvTheta = 0.f;
    float2 bumpOffset = make_float2(0.f, 0.f);
    uint4 none;
    none.x = none.y = none.z = none.w = CLOSURE_EVAL_NULL;

    while (idx < n)
    {
        const uint4 a = program[idx];
        const uint type = a.x & 0xFFFFu;
        // A constant (the commonest node) pushes its two words' value, as the value nodes below
        // would, without their input handling.
        if (type == NODE_CONSTANT_TEXTURE)
        {
            if (idx + 2u > n || depth >= CLOSURE_EVAL_STACK_SIZE)
                break;
            const uint4 b = program[idx + 1];
            stack[depth++] = make_float4(as_float(a.y), as_float(a.z), as_float(a.w), as_float(b.y));
            idx += 2u;
            continue;
        }
        // Branches lie after the node that chooses them; a jump backwards would never end.
        if (type == NODE_ADD_CLOSURE)
        {
            const float r = getRandom(R_ARG_LIST);
            const uint next = (r < 0.5f) ? a.y : a.z;
            if (next <= idx)
                break;
            idx = next;
            pdf *= 0.5f;
            continue;
        }
        if (type == NODE_BLEND_CLOSURE)
        {
            if (idx + 1 >= n)
                break;
            const uint4 b = program[idx + 1];
            float4 v[6];
            v[0] = make_f4(0.5f);  // weight (A.y)
            v[3] = make_float4(1.f, 1.f, 1.f, 1.f);  // transmission colour (B.y)
            v[4] = make_f4(0.f);  // thickness (B.z)
            // A.z and A.w are jump targets.
            if (!popInputs(stack, &depth, a, b, 0x19, v))
                break;
            const float w = v[0].x;
            const float thickness = v[4].x;
            const float r = getRandom(R_ARG_LIST);
            const uint next = (r < w) ? a.w : a.z;
            if (next <= idx)
                break;
            if (r < w)
            {
                idx = a.w;
            }
            else
            {
                idx = a.z;
                if (thickness > 0.f)
                {
                    float d = thickness;
                    const float c = dot3F4(si->m_n, -si->m_inVec);
                    if (c > 0.f)
                        d = d / c;
                    throughputMul->x *= exp(-v[3].x * d);
                    throughputMul->y *= exp(-v[3].y * d);
                    throughputMul->z *= exp(-v[3].z * d);
                }
            }
            continue;
        }
        if (type == NODE_SELECT_SIDE_CLOSURE)
        {
            selectedSide = dot3F4(si->m_ng, si->m_inVec) < 0.f;
            const uint next = selectedSide ? a.y : a.z;
            if (next <= idx)
                break;
            idx = next;
            continue;
        }
        if (type < NODE_CLOSURE_END)
        {
            if (type >= NODE_CLOSURE_DIFFUSE)
            {
                // The second word of a reflection closure is not read.
                const int words = (type == NODE_CLOSURE_REFLECTION) ? 1 : closureWords(type);
                if (idx + (uint)words > n)
                    break;
                const uint4 b = (words == 2) ? program[idx + 1] : none;
                ClosureParams c = res;
                if (evalClosureNode(type, a, b, stack, &depth, si, side, selectedSide, pdf, mfRoughnessClamp, &c))
                    res = c;
            }
            return res;
        }
        if (type == NODE_BUMP_MAP)
        {
            const int hasScale = a.z != CLOSURE_EVAL_NULL;
            if (a.y == CLOSURE_EVAL_NULL)
            {
                if (depth >= CLOSURE_EVAL_STACK_SIZE)
                    break;
                stack[depth++] = si->m_n;
                idx += 1;
                continue;
            }
            if (bumpStage == 0 || bumpStage == 1)
            {
                if (hasScale)
                {
                    if (depth <= 0)
                        break;
                    depth--;
                }
                if (bumpStage == 0)
                {
                    if (depth >= CLOSURE_EVAL_STACK_SIZE)
                        break;
                    stack[depth++] = make_float4(si->m_uv.x, si->m_uv.y, 0.f, 0.f);
                    bumpOffset = make_float2(BUMP_STEP, 0.f);
                }
                else
                {
                    bumpOffset = make_float2(0.f, BUMP_STEP);
                }
                bumpStage++;
                // The height's instructions run again from A.w (and must lie before this node).
                if (a.w >= idx)
                    break;
                idx = a.w;
                continue;
            }
            float scale = 1.f;
            if (hasScale)
            {
                if (depth <= 0)
                    break;
                scale = stack[--depth].x;
            }
            if (depth < 4)
                break;
            const float4 h01 = stack[--depth];
            const float4 h10 = stack[--depth];
            depth--;  // the placeholder
            const float4 h00 = stack[--depth];
            bumpOffset = make_float2(0.f, 0.f);
            bumpStage = 0;
            const float4 nn = si->m_n;
            float4 tu = normalize3(si->m_dpdu);
            float4 tv = normalize3(si->m_dpdv);
            const float s = 0.02f * scale;
            tu = tu + nn * (s * (h10.x - h00.x) / BUMP_STEP);
            tv = tv + nn * (s * (h01.x - h00.x) / BUMP_STEP);
            const float4 m = normalize3(cross3(tu, tv));
            stack[depth++] = (side * dot3F4(m, nn) > 0.f) ? m : -m;
            idx += 1;
            continue;
        }
        if (type < NODE_RGB2LUM)
            return res;

        // A value node.
        uint inputs = 0u;
        const int words = valueNodeLayout(type, &inputs);
        if (words == 0 || idx + (uint)words > n)
            break;
        const uint4 b = (words == 2) ? program[idx + 1] : none;
        float4 v[6];
        // Defaults of the inputs, by node.
        for (int s = 0; s < 6; s++)
            v[s] = make_float4(0.f, 0.f, 0.f, 0.f);
        switch (type)
        {
        case NODE_LERP_VALUE:
            v[0] = make_f4(0.5f);
            v[1] = make_float4(1.f, 1.f, 1.f, 1.f);
            v[2] = make_float4(1.f, 1.f, 1.f, 1.f);
            break;
        case NODE_FRESNEL:
            v[0] = si->m_inVec;
            v[1] = si->m_n;
            v[2] = make_f4(1.f);
            break;
        case NODE_FRESNEL_SCHLICK_REFLECTANCE:
            v[0] = si->m_inVec;
            v[1] = si->m_n;
            v[2] = make_float4(1.f, 1.f, 1.f, 1.f);
            break;
        case NODE_TRANSFORM:
            v[0] = make_float4(0.f, 0.f, 0.f, 1.f);
            v[1] = make_float4(0.f, 0.f, 0.f, 1.f);
            v[2] = make_float4(1.f, 0.f, 0.f, 0.f);
            v[3] = make_float4(0.f, 1.f, 0.f, 0.f);
            v[4] = make_float4(0.f, 0.f, 1.f, 0.f);
            break;
        case NODE_NORMAL_DIRECTION:
            v[0] = make_float4(1.f, 1.f, 1.f, 1.f);
            v[1] = make_float4(0.f, 0.f, 0.f, 1.f);
            break;
        case NODE_FRESNEL_CONDUCTOR:
            v[0] = si->m_inVec;
            v[1] = si->m_n;
            v[2] = make_f4(1.33f);
            v[3] = make_float4(1.f, 1.f, 1.f, 1.f);
            break;
        case NODE_THRESHOLD:
            v[0] = make_float4(1.f, 1.f, 1.f, 1.f);
            v[1] = make_float4(0.f, 0.f, 0.f, 1.f);
            v[2] = make_float4(0.5f, 0.5f, 0.5f, 0.001f);
            break;
        case NODE_PROJ_SPHERICAL:
        case NODE_PROJ_CYLINDRICAL:
        case NODE_PROJ_SHRINK_WRAP:
            v[0] = make_float4(0.f, 0.f, 0.f, 1.f);
            v[1] = make_float4(0.f, 0.f, 1.f, 1.f);
            break;
        case NODE_PROJ_CUBIC:
            v[0] = make_float4(0.f, 0.f, 0.f, 1.f);
            v[1] = make_float4(0.f, 1.f, 0.f, 1.f);
            v[2] = make_float4(0.f, 0.f, 1.f, 1.f);
            break;
        case NODE_IMAGE_TEXTURE:
        case NODE_BREVIX_GRADIENT:
            v[1] = make_float4(si->m_uv.x, si->m_uv.y, 0.f, 0.f);
            break;
        case NODE_BREVIX_GRADIENTNBM:
            v[2] = make_float4(si->m_uv.x, si->m_uv.y, 0.f, 0.f);
            break;
        case NODE_BREVIX_NOISE:
            v[1] = make_float4(1.f, 1.f, 1.f, 1.f);
            v[3] = make_float4(1.f, 1.f, 1.f, 1.f);
            v[4] = make_float4(si->m_uv.x, si->m_uv.y, 0.f, 0.f);
            break;
        case NODE_BREVIX_NOISENBM:
            v[1] = make_float4(5.f, 5.f, 527.f, 527.f);
            v[3] = make_float4(2.f, 2.f, 2.f, 2.f);
            v[5] = make_float4(si->m_uv.x, si->m_uv.y, 0.f, 0.f);
            break;
        case NODE_BREVIX_FRESNEL:
            v[2] = make_float4(2005.f, ((int)a.y < 0) ? 1.f : 0.f, 0.f, 0.f);
            break;
        case NODE_UV_PROCEDURAL:
            // The projection's origin is a world point.
            v[1] = shadingWorldShapeOrigin(si);
            v[2] = make_float4(0.f, 0.f, 1.f, 0.f);
            v[3] = make_float4(1.f, 0.f, 0.f, 0.f);
            v[4] = make_float4(1.f, 1.f, 1.f, 1.f);
            v[5] = make_f4(1.f);
            break;
        case NODE_UV_TRIPLANAR:
            v[1] = make_float4(0.f, 0.f, 1.f, 0.f);
            v[2] = make_float4(1.f, 0.f, 0.f, 0.f);
            v[3] = make_float4(1.f, 1.f, 1.f, 1.f);
            break;
        case NODE_RESTRICT_UVW:
        case NODE_NOISE2D_TEXTURE:
        case NODE_DOT_TEXTURE:
        case NODE_VORONOI_TEXTURE:
            v[0] = make_float4(si->m_uv.x, si->m_uv.y, 0.f, 0.f);
            break;
        case NODE_NORMAL_MAP:
            v[0] = make_float4(0.5f, 0.5f, 1.f, 1.f);
            v[1] = make_float4(1.f, 0.f, 0.f, 0.f);
            break;
        case NODE_GRADIENT_TEXTURE:
            v[0] = make_float4(si->m_uv.x, si->m_uv.y, 0.f, 0.f);
            v[1] = make_float4(1.f, 1.f, 1.f, 1.f);
            break;
        case NODE_CHECKER_TEXTURE:
            v[0] = make_float4(1.f, 1.f, 1.f, 1.f);
            v[2] = make_f4(8.f);
            v[3] = make_float4(si->m_uv.x, si->m_uv.y, 0.f, 0.f);
            break;
        case NODE_3D_NOISE_TEXTURE:
        case NODE_3D_CHECKER_TEXTURE:
        {
            const float4 p = shadingWorldPosition(si);
            v[0] = make_float4(p.x, p.y, p.z, 0.f);
            break;
        }
        case NODE_BREVIX_PLACEMENT_2D:
            v[0] = make_float4(0.f, 0.f, 1.f, 1.f);
            v[1] = make_float4(0.5f, 0.5f, 1.f, 1.f);
            v[4] = make_float4(si->m_uv.x, si->m_uv.y, 0.f, 0.f);
            break;
        case NODE_BREVIX_PLACEMENT_3D:
            v[0] = make_float4(1.f, 0.f, 0.f, 0.f);
            v[2] = make_float4(1.f, 1.f, 1.f, 0.f);
            v[5] = make_float4(si->m_uv.x, si->m_uv.y, 0.f, 0.f);
            break;
        case NODE_BREVIX_UVDISTORT:
            v[1] = make_f4(1.f);
            v[2] = make_f4(0.5f);
            v[3] = make_float4(si->m_uv.x, si->m_uv.y, 0.f, 0.f);
            break;
        case NODE_BREVIX_UVREPROJECT:
            v[3] = make_float4(si->m_uv.x, si->m_uv.y, 0.f, 0.f);
            break;
        case NODE_BREVIX_BLENDSHADER:
            v[0] = make_float4(0.f, 0.f, 0.f, 1.f);
            v[1] = make_float4(0.f, 0.f, 0.f, 1.f);
            v[3] = make_f4(1.f);
            v[4] = make_float4(-1.f, -1.f, -1.f, 0.f);
            break;
        case NODE_BREVIX_COLORMASK:
            v[2] = make_f4(1.f);
            v[3] = make_float4(-1.f, -1.f, -1.f, 0.f);
            break;
        case NODE_BREVIX_COLORPROFILE:
            v[0] = make_float4(1.f, 1.f, 1.f, 1.f);
            v[3] = make_f4(2.2f);
            v[4] = make_float4(300.f, 685.f, 0.6f, 0.f);
            break;
        case NODE_BREVIX_HASH:
            v[0] = make_f4(12345.f);
            v[1] = make_f4(-1.f);
            break;
        case NODE_BREVIX_IMPLICITCONVERSION:
            v[0] = make_float4(0.f, 0.f, 0.f, 1.f);
            break;
        default:
            break;
        }
        if (!popInputs(stack, &depth, a, b, inputs, v))
            break;
        float4 out = make_float4(0.f, 0.f, 0.f, 0.f);
        evalValueNode(type, a, b, v, si, rayDepth, side, bumpOffset, &uvTheta, CLOSURE_TEXTURE_ARGS_PASS,
                      R_ARG_LIST CLOSURE_SCENE_ARGS_PASS, &out);
        if (depth >= CLOSURE_EVAL_STACK_SIZE)
            break;
        stack[depth++] = out;
        idx += (uint)words;
    }
    // The end of the program, or a run stopped by a check: no lobe.
    ClosureParamsInit(&res);
    return res;
}

// The type a record of the table of constant surface closures (GraphMaterialSystem::
// constantSurfaces) holds for a material whose program must run at each hit.
#define CONSTANT_SURFACE_NONE (-1)

// What ClosureEval gives at a shading point of shading normal n (side 1, as in the kernels) for a
// surface program whose lobe reads nothing of the point but the normal it takes for its own:
// that lobe's record c (as the table holds it) with the normal n, or the empty closure where the
// program does not run for n.
static inline ClosureParams constantSurfaceClosure(ClosureParams c, float4 n)
{
    if (!shadingNormalUsable(n))
        return closureEvalEmpty();
    setN(&c, n);
    return c;
}

#endif

#endif
