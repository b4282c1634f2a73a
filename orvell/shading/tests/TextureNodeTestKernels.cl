// One run of a material program at a shading point given as a record, compiled for the device
// (after the evaluator's texts) and for the host (after ClKernels/host/ClosureKernels.h), so that
// both builds evaluate the very same program with the same textures and node data.
//
// Shading-point record (TEX_CASE_POINT float4): p, n (also the geometric normal), inVec, origin,
// dpdu, dpdv, uv (x, y, z), ray differentials (dx.u, dx.v, dy.u, dy.v), (aoDist, aoInvDist,
// face index, sub-shape index), the rendering origin. Outputs (TEX_CASE_OUT float4): (type, pdf, 0, 0), the closure's
// colour, its normal.

#define TEX_CASE_POINT 10
#define TEX_CASE_OUT 3

static inline void textureNodeCase(const GLOBAL(uint4) program, uint n, const float4* pt, CLOSURE_TEXTURE_ARGS,
                                   R_ARGS CLOSURE_SCENE_ARGS, float4* out)
{
    ShaderInputs si;
#ifndef _CPU
    initShaderInputs(&si);
#endif
    si.m_p = pt[0];
    si.m_n = pt[1];
    si.m_ng = pt[1];
    si.m_inVec = pt[2];
    si.m_outVec = make_float4(0.f, 0.f, 0.f, 0.f);
    si.m_origin = pt[3];
    si.m_dpdu = pt[4];
    si.m_dpdv = pt[5];
    si.m_uv.x = pt[6].x;
    si.m_uv.y = pt[6].y;
    si.m_uv.z = pt[6].z;
    si.m_uv1.x = 0.f;
    si.m_uv1.y = 0.f;
    si.m_uv1.z = 0.f;
    si.m_outsideIor = 1.f;
    si.m_isEntering = 1;
    si.m_normalIsInverted = 0;
    si.m_ignoringIor = 0;
    si.m_aoDist = pt[8].x;
    si.m_aoInvDist = pt[8].y;
    si.m_faceIdx = convert_int(pt[8].z);
    setRenderOrigin(&si, pt[9]);
#ifdef _CPU
    si.setSide(true);
    si.m_rayDiffX[0] = half(pt[7].x);
    si.m_rayDiffX[1] = half(pt[7].y);
    si.m_rayDiffY[0] = half(pt[7].z);
    si.m_rayDiffY[1] = half(pt[7].w);
#else
    si.m_subShapeIdx = convert_int(pt[8].w);
    vstore_half(pt[7].x, 0, (half*)si.m_rayDiffX);
    vstore_half(pt[7].y, 1, (half*)si.m_rayDiffX);
    vstore_half(pt[7].z, 0, (half*)si.m_rayDiffY);
    vstore_half(pt[7].w, 1, (half*)si.m_rayDiffY);
#endif
    float4 mul;
    const ClosureParams c = ClosureEval(program, n, 0u, &si, 0.f, 1, &mul, CLOSURE_TEXTURE_ARGS_PASS, R_ARG_LIST CLOSURE_SCENE_ARGS_PASS);
    out[0] = make_float4((float)c.m_type, c.m_pdf, 0.f, 0.f);
    out[1] = getCoeff(&c);
    out[2] = getN(&c);
}

#ifndef _CPU
// A case's random numbers and shading point, copied to private memory.
static void loadCase(__global const float4* points, __global const float* rands, TestRandom* r, float4* pt)
{
    for (int k = 0; k < TEST_RANDOM_COUNT; k++)
        r->v[k] = rands[k];
    r->i = 0;
    for (int k = 0; k < TEX_CASE_POINT; k++)
        pt[k] = points[k];
}
#endif

#if !defined(_CPU) && !defined(USE_OOC)
__kernel void textureNodeCases(__global const uint4* program, const uint words, __global const float4* points,
                               __global const float* rands, __global const uchar* gTexture,
                               __global const TextureHeader* gTextureHeaders, __global const float* gDataBuffers,
                               __global const int4* gDataBufferHeaders, __global float4* out)
{
    if (get_global_id(0) != 0)
        return;
    TestRandom r;
    float4 pt[TEX_CASE_POINT];
    loadCase(points, rands, &r, pt);
    float4 o[TEX_CASE_OUT];
    textureNodeCase(program, words, pt, TEXTURE_ARGS_PASS, &r, 0, 0, 0, 0, 0, 0, 0, 0, 0, o);
    for (int k = 0; k < TEX_CASE_OUT; k++)
        out[k] = o[k];
}

// The same for the lookups of the scene's shape records: scene buffers, no textures.
__kernel void sceneLookupCases(__global const uint4* program, const uint words, __global const float4* points,
                               __global const float* rands, __global char* gScene0,
                               __global char* gScene1, __global char* gScene2,
                               __global char* gScene3, __global char* gScene4,
                               __global char* gScene5, __global char* gScene6,
                               __global char* gScene7, __global char* gScene8, __global float4* out)
{
    if (get_global_id(0) != 0)
        return;
    TestRandom r;
    float4 pt[TEX_CASE_POINT];
    loadCase(points, rands, &r, pt);
    float4 o[TEX_CASE_OUT];
    textureNodeCase(program, words, pt, 0, 0, 0, 0, &r, SCENE_ONLY_ARG_LIST, o);
    for (int k = 0; k < TEX_CASE_OUT; k++)
        out[k] = o[k];
}
#endif

#if !defined(_CPU) && defined(USE_OOC)
// The texture case in an out-of-core program: the image textures come through the device line
// cache. Ray 0's fault flag tells the caller whether every texel was there; the outputs are
// written only then.
__kernel void textureNodeCasesOoc(__global const uint4* program, const uint words, __global const float4* points,
                                  __global const float* rands, __global const uchar* gTexture,
                                  __global const TextureHeader* gTextureHeaders, __global const float* gDataBuffers,
                                  __global const int4* gDataBufferHeaders, OOC_TEX_ARGS, __global float4* out)
{
    if (get_global_id(0) != 0 || gOocPageFault[0] == 0)
        return;
    gOocPageFault[0] = 0;
    TestRandom r;
    float4 pt[TEX_CASE_POINT];
    loadCase(points, rands, &r, pt);
    float4 o[TEX_CASE_OUT];
    textureNodeCase(program, words, pt, TEXTURE_ARGS_PASS, 0, OOC_TEX_ARG_LIST, &r, 0, 0, 0, 0, 0, 0, 0, 0, 0, o);
    if (gOocPageFault[0] != 0)
        return;
    for (int k = 0; k < TEX_CASE_OUT; k++)
        out[k] = o[k];
}
#endif
