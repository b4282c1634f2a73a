// Draws an outgoing direction from a graph-material closure: returns the closure's colour times
// the lobe's sample value and writes the direction and its density (0 when there is none).
// Kinds without a lobe of their own sample Lambert and give 0 below the geometric normal ng.
// Kernel programs hold the case of a lobe kind n only when built with the define BRDF<n>.
// Needs Math.cl, Types.cl, GraphMaterialSystem.cl and Brdf1.cl first, and the caller's
// random-source macros (see Brdf1.cl).
#line 8 "GraphMaterialSystemClosureParamsSample.cl"

#ifndef GRAPH_MATERIAL_SYSTEM_CLOSURE_PARAMS_SAMPLE_CL
#define GRAPH_MATERIAL_SYSTEM_CLOSURE_PARAMS_SAMPLE_CL

// Without the texts it needs (listed above) before it, the text compiles to nothing.
#if defined(OV_TYPES_CL) && defined(OV_CLOSURE_PARAMS_CL) && defined(BRDF1_CL)

// The sample about n, the closure's normal made unit (normalize3(getN(p))): a caller that has
// the unit normal before it knows the side to draw on passes it turned to that side (the sign
// flip of a unit vector is exact).
OV_HOT_INLINE float4 closureParamsSampleAbout(ClosureParams* p, float4 n, float4 inVector, float4* outVector,
                                             float* pdf, R_ARGS, float4 ng)
{
    float4 ans = getCoeff(p);
    *pdf = 0.f;
    switch (p->m_type)
    {
#if defined(_CPU) || defined(BRDF1)
    case BRDF_LAMBERT:
        return ans * LambertSample(n, inVector, outVector, pdf, R_ARG_LIST);
#endif
#if defined(_CPU) || defined(BRDF17)
    case BRDF_LAMBERT_REFRACTION:
    {
#ifdef _CPU
        // Drawn in the hemisphere opposite the normal.
        return ans * LambertSample(-n, inVector, outVector, pdf, R_ARG_LIST);
#else
        const float4 v = LambertSample(n, inVector, outVector, pdf, R_ARG_LIST);
        if (dot3F4(n, -inVector) > 0.f)
            *outVector = -*outVector;
        return ans * v;
#endif
    }
#endif
#if defined(_CPU) || defined(BRDF8)
    case BRDF_DIFFUSE_ORENNAYAR:
        return ans * OrenNayarSample(p->m_params.m_diffuse.m_roughness, n, inVector, outVector, pdf, ans, R_ARG_LIST);
#endif
#if defined(_CPU) || defined(BRDF2)
    case BRDF_MICROFACET:
        return ans * MicrofacetSample(p->m_params.m_microfacet.m_roughness, n, ng, inVector, outVector, pdf, 0,
                                      R_ARG_LIST);
#endif
#if defined(_CPU) || defined(BRDF20)
    case BRDF_MICROFACET_BECKMANN:
        return ans * MicrofacetSample(p->m_params.m_microfacet.m_roughness, n, ng, inVector, outVector, pdf, 1,
                                      R_ARG_LIST);
#endif
#if defined(_CPU) || defined(BRDF10)
    case BRDF_PHONG:
        return ans * MicrofacetSample(p->m_params.m_microfacet.m_roughness, n, ng, inVector, outVector, pdf, 2,
                                      R_ARG_LIST);
#endif
#if defined(_CPU) || defined(BRDF14)
    case BRDF_MICROFACET_REFRACTION:
        return ans * MicrofacetRefrSample(p->m_params.m_microfacet.m_ior, p->m_params.m_microfacet.m_roughness, n,
                                          inVector, outVector, pdf, R_ARG_LIST);
#endif
#if defined(_CPU) || defined(BRDF18)
    case BRDF_MICROFACET_ANISOTROPIC_REFLECTION:
        return ans * MicrofacetAnisoReflectSample(p->m_params.m_microfacet.m_ior,
                                                  p->m_params.m_microfacet.m_roughness,
                                                  p->m_params.m_microfacet.m_anisotropic,
                                                  p->m_params.m_microfacet.m_tangent,
                                                  p->m_params.m_microfacet.m_rotation, n, inVector, outVector, pdf,
                                                  R_ARG_LIST);
#endif
#if defined(_CPU) || defined(BRDF19)
    case BRDF_MICROFACET_ANISOTROPIC_REFRACTION:
        return ans * MicrofacetAnisoRefractSample(p->m_params.m_microfacet.m_ior,
                                                  p->m_params.m_microfacet.m_roughness,
                                                  p->m_params.m_microfacet.m_anisotropic,
                                                  p->m_params.m_microfacet.m_tangent,
                                                  p->m_params.m_microfacet.m_rotation, n, inVector, outVector, pdf,
                                                  R_ARG_LIST);
#endif
#if defined(_CPU) || defined(BRDF3)
    case BRDF_REFLECT:
        return ans * ReflectionSample(n, ng, inVector, outVector, pdf);
#endif
#if defined(_CPU) || defined(BRDF4)
    case BRDF_REFRACT:
        return ans * RefractionSample(p->m_params.m_refraction.m_ior, n, inVector, outVector, pdf);
#endif
#if defined(_CPU) || defined(BRDF9)
    case BRDF_TRANSPARENT:
        return ans * TransparentSample(n, inVector, outVector, pdf);
#endif
#if defined(_CPU) || defined(BRDF11)
    case BRDF_WARD:
    {
        const float v = WardSample(p->m_params.m_ward.m_tangent, p->m_params.m_ward.m_roughnessX,
                                   p->m_params.m_ward.m_roughnessY, p->m_params.m_ward.m_rotation, &n, ng, inVector,
                                   outVector, pdf, R_ARG_LIST);
        // The sampler may have replaced the normal by ng.
        setN(p, n);
        return ans * v;
    }
#endif
    case BRDF_PASSTHROUGH:
        return ans;
    default:
    {
        const float4 v = LambertSample(n, inVector, outVector, pdf, R_ARG_LIST);
        if (dot3F4(*outVector, ng) < 0.f)
            return make_float4(0.f, 0.f, 0.f, 0.f);
        return ans * v;
    }
    }
}

OV_HOT_INLINE float4 closureParamsSample(ClosureParams* p, float4 inVector, float4* outVector, float* pdf, R_ARGS,
                                        float4 ng)
{
    return closureParamsSampleAbout(p, normalize3(getN(p)), inVector, outVector, pdf, R_ARG_LIST, ng);
}

#endif

#endif
