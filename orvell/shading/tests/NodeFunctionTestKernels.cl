// Test rows of the node-function texts (procedural textures, placement, reprojection,
// projections, gradients, the Fresnel node), compiled for the device (with the texts) and for
// the host (after ClKernels/host/ShadingKernels.h), so that both builds run the very same calls.
// Each case reads six float4 operands a[0..5]; a[5].x is the data id of the data-reading rows.

#define NODE_CASE_INPUTS 6

static inline float4 nodeFunctionCase(int fn, const float4* a, TEXTURE_ARGS)
{
    int dataId = convert_int(a[5].x);
    switch (fn)
    {
    case 0:
    {
        int type = convert_int(a[1].x);
        return make_float4(procTextureEval(type, make_float2(a[0].x, a[0].y)), isProcedural(type) ? 1.f : 0.f, 0.f,
                           0.f);
    }
    case 1:
        return voronoi(make_float2(a[0].x, a[0].y), a[1].x, a[1].y);
    case 2:
        return procTextureFetchBumpNormal(convert_int(a[1].x), make_float2(a[0].x, a[0].y), a[1].y);
    case 3:
        return applyNormalMapProc(a[0], a[1], a[2], convert_int(a[3].x), make_float2(a[3].y, a[3].z),
                                  convert_int4(a[4]), a[3].w, false, TEXTURE_ARGS_PASS);
    case 4:
        return BrevixPlacement2D(a[0], a[1].x, a[2], a[3], a[4]);
    case 5:
        return BrevixPlacement3D(a[0], a[1], a[2], a[3], a[4], a[5]);
    case 6:
    {
        float2 r = BrevixReproject(make_float2(a[0].x, a[0].y), a[1], a[2], a[3].x);
        return make_float4(r.x, r.y, 0.f, 0.f);
    }
    case 7:
        return SphericalProjection(a[0], a[1]);
    case 8:
        return CylindricalProjection(a[0], a[1]);
    case 9:
        return ShrinkWrapProjection(a[0], a[1]);
    case 10:
        return CubicProjection(a[0], a[2], a[1]);
    case 11:
        return EvaluateGradient(dataId, a[0], a[1], TEXTURE_ARGS_PASS);
    case 12:
        return EvaluateNbmGradient(dataId, make_float2(a[0].x, a[0].y), TEXTURE_ARGS_PASS);
    case 13:
    {
        Gradient g;
        LoadGradient(GetRawPointer(dataId, TEXTURE_ARGS_PASS), GetRawSize(dataId, TEXTURE_ARGS_PASS), &g);
        return CalcGradientPixel(a[0].x, g._gradientKnots, g._knotMaxColor, g._knotsCount, a[0].y != 0.f);
    }
    case 15:
        return make_float4(sl_noise1d(a[0].x), sl_noise2d(a[0].x, a[0].y), sl_noise3d(a[0].x, a[0].y, a[0].z), 0.f);
    case 16:
        return make_float4(sl_snoise1d(a[0].x), sl_snoise2d(a[0].x, a[0].y), sl_snoise3d(a[0].x, a[0].y, a[0].z),
                           0.f);
    default:
    {
        FresnelShaderParameters p;
        InitFresnelShaderParameters(&p, dataId, a[0], a[1], TEXTURE_ARGS_PASS);
        return FresnelShader(&p, a[2], a[3], a[4]);
    }
    }
}

#ifndef _CPU
__kernel void nodeFunctionCases(__global const float4* in, __global const int* fns, __global const float* gDataBuffers,
                                __global const int4* gDataBufferHeaders, int n, __global float4* out)
{
    int i = get_global_id(0);
    if (i >= n)
        return;
    float4 a[NODE_CASE_INPUTS];
    for (int k = 0; k < NODE_CASE_INPUTS; k++)
        a[k] = in[NODE_CASE_INPUTS * i + k];
    out[i] = nodeFunctionCase(fns[i], a, 0, 0, gDataBuffers, gDataBufferHeaders);
}
#endif
