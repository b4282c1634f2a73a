// The value of a graph-material closure for a pair of directions: the closure's colour times the
// value of its lobe (Brdf1.cl). Kernel programs hold the case of a lobe kind n only when built
// with the define BRDF<n>; the host build has them all.
// Needs Math.cl, Types.cl, GraphMaterialSystem.cl and Brdf1.cl first.
#line 6 "GraphMaterialSystemClosureParamsExec.cl"

#ifndef GRAPH_MATERIAL_SYSTEM_CLOSURE_PARAMS_EXEC_CL
#define GRAPH_MATERIAL_SYSTEM_CLOSURE_PARAMS_EXEC_CL

// Without the texts it needs (listed above) before it, the text compiles to nothing.
#if defined(OV_TYPES_CL) && defined(OV_CLOSURE_PARAMS_CL) && defined(BRDF1_CL)

// The value about n, the closure's normal made unit (normalize3(getN(p))): a caller that also asks
// the density (closureParamsGetPdfAbout) works the unit normal out once for both.
static inline float4 closureParamsExecAbout(const ClosureParams* p, float4 n, float4 inVector, float4 outVector)
{
    const float4 ans = getCoeff(p);
    switch (p->m_type)
    {
#if defined(_CPU) || defined(BRDF1) || defined(BRDF17)
    case BRDF_LAMBERT:
    case BRDF_LAMBERT_REFRACTION:
        return ans * LambertEvaluate(n, inVector, outVector);
#endif
#if defined(_CPU) || defined(BRDF2)
    case BRDF_MICROFACET:
        return ans * MicrofacetEvaluate(p->m_params.m_microfacet.m_roughness, n, inVector, outVector, 0);
#endif
#if defined(_CPU) || defined(BRDF20)
    case BRDF_MICROFACET_BECKMANN:
        return ans * MicrofacetEvaluate(p->m_params.m_microfacet.m_roughness, n, inVector, outVector, 1);
#endif
#if defined(_CPU) || defined(BRDF10)
    case BRDF_PHONG:
        return ans * MicrofacetEvaluate(p->m_params.m_microfacet.m_roughness, n, inVector, outVector, 2);
#endif
#if defined(_CPU) || defined(BRDF14)
    case BRDF_MICROFACET_REFRACTION:
        return ans * MicrofacetRefrEvaluate(p->m_params.m_microfacet.m_ior, p->m_params.m_microfacet.m_roughness, n,
                                            inVector, outVector);
#endif
#if defined(_CPU) || defined(BRDF18)
    case BRDF_MICROFACET_ANISOTROPIC_REFLECTION:
        return ans * MicrofacetAnisoReflectEvaluate(p->m_params.m_microfacet.m_ior,
                                                    p->m_params.m_microfacet.m_roughness,
                                                    p->m_params.m_microfacet.m_anisotropic,
                                                    p->m_params.m_microfacet.m_tangent,
                                                    p->m_params.m_microfacet.m_rotation, n, inVector, outVector);
#endif
#if defined(_CPU) || defined(BRDF19)
    case BRDF_MICROFACET_ANISOTROPIC_REFRACTION:
        return ans * MicrofacetAnisoRefractEvaluate(p->m_params.m_microfacet.m_ior,
                                                    p->m_params.m_microfacet.m_roughness,
                                                    p->m_params.m_microfacet.m_anisotropic,
                                                    p->m_params.m_microfacet.m_tangent,
                                                    p->m_params.m_microfacet.m_rotation, n, inVector, outVector);
#endif
#if defined(_CPU) || defined(BRDF8)
    case BRDF_DIFFUSE_ORENNAYAR:
        return ans * OrenNayarEvaluate(p->m_params.m_diffuse.m_roughness, n, inVector, outVector, ans);
#endif
#if defined(_CPU) || defined(BRDF11)
    case BRDF_WARD:
        return ans * WardEvaluate(p->m_params.m_ward.m_tangent, p->m_params.m_ward.m_roughnessX,
                                  p->m_params.m_ward.m_roughnessY, p->m_params.m_ward.m_rotation, n, inVector,
                                  outVector);
#endif
#ifdef _CPU
    // An emissive closure's radiance, and a pass-through closure's colour, are read this way.
    case BRDF_EMISSIVE:
    case BRDF_PASSTHROUGH:
        return ans;
#endif
    default:
        return make_float4(0.f, 0.f, 0.f, 0.f);
    }
}

static inline float4 closureParamsExec(const ClosureParams* p, float4 inVector, float4 outVector)
{
    return closureParamsExecAbout(p, normalize3(getN(p)), inVector, outVector);
}

#endif

#endif
