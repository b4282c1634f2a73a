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
