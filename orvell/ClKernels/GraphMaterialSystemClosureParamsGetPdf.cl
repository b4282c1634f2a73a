// The density with which closureParamsSample draws outVector, never negative: 0 for the
// singular kinds and pass-through, 1 for kinds without a lobe of their own. Kernel programs hold
// the case of a lobe kind n only when built with the define BRDF<n>, as closureParamsExec, whose
// value for a kind left out is 0 whatever the density; the host build has them all.
// Needs Math.cl, Types.cl, GraphMaterialSystem.cl and Brdf1.cl first.
#line 7 "GraphMaterialSystemClosureParamsGetPdf.cl"

#ifndef GRAPH_MATERIAL_SYSTEM_CLOSURE_PARAMS_GET_PDF_CL
#define GRAPH_MATERIAL_SYSTEM_CLOSURE_PARAMS_GET_PDF_CL

// Without the texts it needs (listed above) before it, the text compiles to nothing.
#if defined(OV_TYPES_CL) && defined(OV_CLOSURE_PARAMS_CL) && defined(BRDF1_CL)

// The density about n, the closure's normal made unit (normalize3(getN(p))).
static inline float closureParamsGetPdfAbout(const ClosureParams* p, float4 n, float4 inVector, float4 outVector)
{
    float pdf = 1.f;
    switch (p->m_type)
    {
#if defined(_CPU) || defined(BRDF1) || defined(BRDF17) || defined(BRDF8)
    case BRDF_LAMBERT:
    case BRDF_LAMBERT_REFRACTION:
    case BRDF_DIFFUSE_ORENNAYAR:
        pdf = fabs(dot3F4(outVector, n)) / PI;
        break;
#endif
#if defined(_CPU) || defined(BRDF2)
    case BRDF_MICROFACET:
        pdf = MicrofacetGetPdf(p->m_params.m_microfacet.m_roughness, n, inVector, outVector, 0);
        break;
#endif
#if defined(_CPU) || defined(BRDF20)
    case BRDF_MICROFACET_BECKMANN:
        pdf = MicrofacetGetPdf(p->m_params.m_microfacet.m_roughness, n, inVector, outVector, 1);
        break;
#endif
#if defined(_CPU) || defined(BRDF10)
    case BRDF_PHONG:
        pdf = MicrofacetGetPdf(p->m_params.m_microfacet.m_roughness, n, inVector, outVector, 2);
        break;
#endif
#if defined(_CPU) || defined(BRDF14)
    case BRDF_MICROFACET_REFRACTION:
        pdf = MicrofacetRefrGetPdf(p->m_params.m_microfacet.m_ior, p->m_params.m_microfacet.m_roughness, n, inVector,
                                   outVector);
        break;
#endif
#if defined(_CPU) || defined(BRDF18)
    case BRDF_MICROFACET_ANISOTROPIC_REFLECTION:
        pdf = MicrofacetAnisoReflectGetPdf(p->m_params.m_microfacet.m_ior, p->m_params.m_microfacet.m_roughness,
                                           p->m_params.m_microfacet.m_anisotropic, p->m_params.m_microfacet.m_tangent,
                                           p->m_params.m_microfacet.m_rotation, n, inVector, outVector);
        break;
#endif
#if defined(_CPU) || defined(BRDF19)
    case BRDF_MICROFACET_ANISOTROPIC_REFRACTION:
        pdf = MicrofacetAnisoRefractGetPdf(p->m_params.m_microfacet.m_ior, p->m_params.m_microfacet.m_roughness,
                                           p->m_params.m_microfacet.m_anisotropic, p->m_params.m_microfacet.m_tangent,
                                           p->m_params.m_microfacet.m_rotation, n, inVector, outVector);
        break;
#endif
#if defined(_CPU) || defined(BRDF11)
    case BRDF_WARD:
        pdf = WardGetPdf(p->m_params.m_ward.m_tangent, p->m_params.m_ward.m_roughnessX, p->m_params.m_ward.m_roughnessY,
                         p->m_params.m_ward.m_rotation, n, inVector, outVector);
        break;
#endif
    case BRDF_REFLECT:
    case BRDF_REFRACT:
    case BRDF_TRANSPARENT:
    case BRDF_PASSTHROUGH:
        pdf = 0.f;
        break;
    default:
        break;
    }
    // A NaN density counts as none.
    return (pdf > 0.f) ? pdf : 0.f;
}

static inline float closureParamsGetPdf(const ClosureParams* p, float4 inVector, float4 outVector)
{
    return closureParamsGetPdfAbout(p, normalize3(getN(p)), inVector, outVector);
}

#endif

#endif
