// Test rows of the lobe texts, compiled for the device (with the texts) and for the host (after
// ClKernels/host/ClosureKernels.h), so that both builds run the very same calls.
//
// A case is six float4: (BrdfType, roughness or roughness x, ior or roughness y, anisotropy),
// (rotation, Fresnel cosine, 0, 0), the normal, the tangent, the incoming and the outgoing
// direction. The geometric normal is the normal. Outputs: the value, (density, sampled density,
// dielectric Fresnel, Schlick), the sampled value, the sampled direction, the metal Fresnel.
#define LOBE_CASE_IN 6
#define LOBE_CASE_OUT 5

static inline void lobeCase(const float4* c, R_ARGS, float4* out)
{
    ClosureParams p;
    const float4 zero = make_float4(0.f, 0.f, 0.f, 0.f);
    setVolumeProps(&p, zero, zero, zero, zero);
    p.m_type = (int)c[0].x;
    p.m_pdf = 1.f;
    setCoeffAndN(&p, make_float4(0.9f, 0.6f, 0.3f, 0.f), c[2]);
    if (p.m_type == BRDF_WARD)
    {
        p.m_params.m_ward.m_tangent = c[3];
        p.m_params.m_ward.m_roughnessX = c[0].y;
        p.m_params.m_ward.m_roughnessY = c[0].z;
        p.m_params.m_ward.m_rotation = c[1].x;
        p.m_params.m_ward.m_padd = 0;
    }
    else if (p.m_type == BRDF_LAMBERT || p.m_type == BRDF_LAMBERT_REFRACTION || p.m_type == BRDF_DIFFUSE_ORENNAYAR)
    {
        p.m_params.m_diffuse.m_roughness = c[0].y;
    }
    else
    {
        p.m_params.m_microfacet.m_roughness = c[0].y;
        p.m_params.m_microfacet.m_ior = c[0].z;
        p.m_params.m_microfacet.m_anisotropic = c[0].w;
        p.m_params.m_microfacet.m_rotation = c[1].x;
        p.m_params.m_microfacet.m_tangent = c[3];
        p.m_params.m_microfacet.m_caustics = 1.f;
    }
    out[0] = closureParamsExec(&p, c[4], c[5]);
    uint tir = 0u;
    const float density = closureParamsGetPdf(&p, c[4], c[5]);
    float4 dir = make_float4(0.f, 0.f, 0.f, 0.f);
    float pdf = 0.f;
    out[2] = closureParamsSample(&p, c[4], &dir, &pdf, R_ARG_LIST, c[2]);
    out[3] = dir;
    out[1] = make_float4(density, pdf, evalFresnelDielectric(c[1].y, c[0].z, &tir), fresnelSchlick(c[0].z, c[1].y));
    out[4] = ComputeFresnelConductor(c[1].y, make_float4(0.2f, 1.1f, c[0].z, 1.f), make_float4(3.f, 2.f, c[0].y, 0.f));
}

#ifndef _CPU
__kernel void lobeCases(__global const float4* cases, __global const float* rands, const int n,
                        __global float4* out)
{
    const int i = get_global_id(0);
    if (i >= n)
        return;
    float4 c[LOBE_CASE_IN];
    for (int k = 0; k < LOBE_CASE_IN; k++)
        c[k] = cases[i * LOBE_CASE_IN + k];
    TestRandom r;
    for (int k = 0; k < TEST_RANDOM_COUNT; k++)
        r.v[k] = rands[i * TEST_RANDOM_COUNT + k];
    r.i = 0;
    float4 o[LOBE_CASE_OUT];
    lobeCase(c, &r, o);
    for (int k = 0; k < LOBE_CASE_OUT; k++)
        out[i * LOBE_CASE_OUT + k] = o[k];
}
#endif

// One run of a material program at a shading point seen from inVec, on the front of the normal
// n (tangents dpdu = (2, 0, 0), dpdv = (0, 3, 0), uv (0.25, 0.75)). Outputs: (type, pdf,
// throughput x, throughput z), the colour, the normal, the first four parameter words.
#define EVAL_CASE_OUT 4

static inline void closureEvalCase(const GLOBAL(uint4) program, uint n, float4 inVec, float4 nrm, float clampR,
                                   R_ARGS, float4* out)
{
    ShaderInputs si;
    si.m_p = make_float4(1.f, 2.f, 3.f, 1.f);
    si.m_n = nrm;
#ifdef _CPU
    si.setSide(true);
#endif
    si.m_ng = nrm;
    si.m_inVec = inVec;
    si.m_outVec = make_float4(0.f, 0.f, 0.f, 0.f);
    si.m_origin = make_float4(0.f, 0.f, 0.f, 0.f);
    setRenderOrigin(&si, make_float4(0.f, 0.f, 0.f, 0.f));
    si.m_dpdu = make_float4(2.f, 0.f, 0.f, 0.f);
    si.m_dpdv = make_float4(0.f, 3.f, 0.f, 0.f);
    si.m_uv.x = 0.25f;
    si.m_uv.y = 0.75f;
    si.m_uv.z = 0.f;
    si.m_uv1.x = 0.5f;
    si.m_uv1.y = 0.5f;
    si.m_uv1.z = 0.f;
    si.m_outsideIor = 1.f;
    si.m_isEntering = 1;
    si.m_normalIsInverted = 0;
    si.m_ignoringIor = 0;
    si.m_faceIdx = 0;
    float4 mul;
#ifdef _CPU
    const ClosureParams c = ClosureEval(program, n, 0u, &si, clampR, 1, &mul, 0, R_ARG_LIST);
#else
    const ClosureParams c = ClosureEval(program, n, 0u, &si, clampR, 1, &mul, 0, 0, 0, 0, R_ARG_LIST, 0, 0, 0, 0, 0, 0, 0, 0, 0);
#endif
    out[0] = make_float4((float)c.m_type, c.m_pdf, mul.x, mul.z);
    out[1] = getCoeff(&c);
    out[2] = getN(&c);
    out[3] = make_float4(c.m_params.m_volume.m_sSx, c.m_params.m_volume.m_sSy, c.m_params.m_volume.m_sSz,
                         c.m_params.m_volume.m_sAx);
}

#ifndef _CPU
__kernel void closureEvalCases(__global const uint4* program, __global const float4* views, const uint words,
                               const int n, __global float4* out)
{
    const int i = get_global_id(0);
    if (i >= n)
        return;
    TestRandom r;
    r.v[0] = views[i * 3 + 1].x;
    r.v[1] = views[i * 3 + 1].y;
    r.v[2] = views[i * 3 + 1].z;
    r.v[3] = views[i * 3 + 1].w;
    r.v[4] = views[i * 3 + 2].x;
    r.v[5] = views[i * 3 + 2].y;
    r.v[6] = views[i * 3 + 2].z;
    r.v[7] = views[i * 3 + 2].w;
    r.i = 0;
    float4 o[EVAL_CASE_OUT];
    closureEvalCase(program, words, views[i * 3], (float4)(0.f, 0.f, 1.f, 0.f), 0.1f, &r, o);
    for (int k = 0; k < EVAL_CASE_OUT; k++)
        out[i * EVAL_CASE_OUT + k] = o[k];
}
#endif
