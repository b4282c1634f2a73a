// The Fresnel colour node: a physical Fresnel value (optionally inverted), or a ramp looked up
// by the cosine between the arriving ray and the shading normal, per side of the surface.
// Needs BrevixGradientCore.cl first on the device; the host compiles the same text as C++
// (ClKernels/host).

// Without the ramp text before it, the text compiles to nothing.
#if !defined(BREVIX_FRESNEL_CL) && defined(BREVIX_GRADIENT_CORE_CL)
#define BREVIX_FRESNEL_CL

typedef enum
{
    FRESNEL_RENDER_FRONT_ONLY = 2001,
    FRESNEL_RENDER_FRONT_TRANS = 2002,
    FRESNEL_RENDER_BACK_ONLY = 2003,
    FRESNEL_RENDER_BACK_TRANS = 2004,
    FRESNEL_RENDER_FRONT_BACK = 2005
} FresnelRenderTypes;

#define FRESNEL_FLAG_PHYSICAL 1
#define FRESNEL_FLAG_INVERT 2

typedef struct
{
    Gradient _gradient;
    float4 _fresnelValue;
    int _renderType;
    int _flags;
} FresnelShaderParameters;

// Builds the parameters of the node: param.x is the render type, param.y the flags; the ramp is
// read only for a data id of 0 or more (otherwise the ramp is empty).
static inline void InitFresnelShaderParameters(FresnelShaderParameters* params, int dataId, float4 fresnelValue,
                                               float4 param, TEXTURE_ARGS)
{
    params->_fresnelValue = fresnelValue;
    params->_renderType = convert_int(param.x);
    params->_flags = convert_int(param.y);
    LoadGradient(GetRawPointer(dataId, TEXTURE_ARGS_PASS), GetRawSize(dataId, TEXTURE_ARGS_PASS),
                 &params->_gradient);
}

// incoming points at the surface; the front side is where it arrives against the geometric
// normal (g <= 0).
static inline float4 FresnelShader(const FresnelShaderParameters* params, float4 incoming, float4 geometryNormal,
                                   float4 normal)
{
    if ((params->_flags & FRESNEL_FLAG_PHYSICAL) != 0)
    {
        if ((params->_flags & FRESNEL_FLAG_INVERT) != 0)
            return make_float4(1.f, 1.f, 1.f, 1.f) - params->_fresnelValue;
        return params->_fresnelValue;
    }
    const float4 white = make_float4(1.f, 1.f, 1.f, 1.f);
    const float4 black = make_float4(0.f, 0.f, 0.f, 0.f);
    bool front = dot3F4(incoming, geometryNormal) <= 0.f;
    int useGradient = 0;  // 1 ramp, 0 white, -1 black
    switch (params->_renderType)
    {
    case FRESNEL_RENDER_FRONT_ONLY:
        useGradient = front ? 1 : -1;
        break;
    case FRESNEL_RENDER_FRONT_TRANS:
        useGradient = front ? 1 : 0;
        break;
    case FRESNEL_RENDER_BACK_ONLY:
        useGradient = front ? -1 : 1;
        break;
    case FRESNEL_RENDER_BACK_TRANS:
        useGradient = front ? 0 : 1;
        break;
    case FRESNEL_RENDER_FRONT_BACK:
        useGradient = 1;
        break;
    default:
        useGradient = 0;
        break;
    }
    if (useGradient == 0)
        return white;
    if (useGradient < 0)
        return black;
    float s = fabs(dot3F4(incoming, normal));
    const Gradient* g = &params->_gradient;
    return CalcGradientPixel(s, g->_gradientKnots, g->_knotMaxColor, g->_knotsCount, false);
}

#endif
