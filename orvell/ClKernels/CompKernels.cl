// Composite kernels: one work item per destination pixel evaluates the record program
// (CompImpl.cl) and stores the value. CompNExecKernel reads N frame buffers (1 to 4); gSizes
// holds their sizes in the same order.
#line 5 "CompKernels.cl"

#define COMP_EXEC_BODY(N)                                                                      \
    int idx = get_global_id(0);                                                                \
    if (idx >= cN.x * cN.y)                                                                    \
        return;                                                                                \
    CompInputs in;                                                                             \
    in.m_uv = make_int2(idx % cN.x, idx / cN.x);                                               \
    in.m_res = cN;                                                                             \
    gDst[idx] = compEval((uint)cRoot, in, gSrc, fbs, gSizes, N, gHeaders, gData);

__kernel void Comp1ExecKernel(__global const uint4* gSrc, __global float4* gDst, __global const int4* gHeaders,
                              __global const char* gData, __global const float4* g0, __global const int2* gSizes,
                              int cRoot, int2 cN)
{
    __global const float4* fbs[1];
    fbs[0] = g0;
    COMP_EXEC_BODY(1)
}

__kernel void Comp2ExecKernel(__global const uint4* gSrc, __global float4* gDst, __global const int4* gHeaders,
                              __global const char* gData, __global const float4* g0, __global const float4* g1,
                              __global const int2* gSizes, int cRoot, int2 cN)
{
    __global const float4* fbs[2];
    fbs[0] = g0;
    fbs[1] = g1;
    COMP_EXEC_BODY(2)
}

__kernel void Comp3ExecKernel(__global const uint4* gSrc, __global float4* gDst, __global const int4* gHeaders,
                              __global const char* gData, __global const float4* g0, __global const float4* g1,
                              __global const float4* g2, __global const int2* gSizes, int cRoot, int2 cN)
{
    __global const float4* fbs[3];
    fbs[0] = g0;
    fbs[1] = g1;
    fbs[2] = g2;
    COMP_EXEC_BODY(3)
}

__kernel void Comp4ExecKernel(__global const uint4* gSrc, __global float4* gDst, __global const int4* gHeaders,
                              __global const char* gData, __global const float4* g0, __global const float4* g1,
                              __global const float4* g2, __global const float4* g3, __global const int2* gSizes,
                              int cRoot, int2 cN)
{
    __global const float4* fbs[4];
    fbs[0] = g0;
    fbs[1] = g1;
    fbs[2] = g2;
    fbs[3] = g3;
    COMP_EXEC_BODY(4)
}
