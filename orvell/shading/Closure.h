#pragma once
// Host shading with a selected closure: its value for the shading point's pair of directions,
// a sampled outgoing direction, the density of a direction, and the nested-dielectric
// bookkeeping of a path (the material stack). The lobes are the kernel texts' own
// (ClKernels/Brdf1.cl and the closure dispatchers), compiled for the host.

#include <orvell/ClKernels/host/ClosureKernels.h>
#include <orvell/shading/ShaderInputs.h>

#include <cmath>

namespace Orvell
{
class RandomNumberGenBase;

namespace closure_detail
{
// Every lane finite (std::isfinite of each): |v| < infinity is false for infinities and NaN.
inline bool finite4(const float4& v)
{
    const __m128 magnitude = _mm_andnot_ps(_mm_set1_ps(-0.f), v.m_quad);
    return _mm_movemask_ps(_mm_cmplt_ps(magnitude, _mm_set1_ps(INFINITY))) == 0xF;
}
}  // namespace closure_detail

// Runs a graph material's program (n words) from rootIdx at the shading point and returns the
// selected closure. throughputMul receives the blend nodes' attenuation (x, y, z). The roughness
// clamp applies from ray depth 1 on (camera rays ignore it). The inputs' random source chooses
// the branches; without one every draw is 0.5. textures gives the image textures and node data
// buffers (null: none; image textures then read black and data nodes see no data).
ClosureParams hostClosureEval(const uint4* program, u32 n, u32 rootIdx, const ShaderInputs& inputs,
                              const HostTextureArgs* textures, int rayDepth, float roughnessClamp,
                              float4* throughputMul);

// hostClosureParamsExec about n, the closure's normal made unit.
OV_VEC_INLINE float4 hostClosureParamsExecAbout(const ClosureParams& p, const float4& n, const float4& inVec,
                                                const float4& outVec)
{
    // A closure that the evaluation did not select has no value (and no probability to divide by).
    if (!(p.m_pdf > 0.f))
        return float4(0.f);
    const float4 v = cl::shading::closureParamsExecAbout(&p, n, inVec, outVec) / float4(p.m_pdf);
    return closure_detail::finite4(v) ? v : float4(0.f);
}

// The closure's value for (inVec, outVec) divided by the probability with which it was
// selected; zero for a closure that was not selected (m_pdf 0).
inline float4 hostClosureParamsExec(const ClosureParams& p, const float4& inVec, const float4& outVec)
{
    return hostClosureParamsExecAbout(p, normalize3(cl::shading::getN(&p)), inVec, outVec);
}

// Samples the closure: writes the direction and its density times the selection probability
// (never negative) and returns the closure's sample value. A density of 0 comes with a zero
// value, except for a pass-through closure, whose colour is returned as it is.
inline float4 hostClosureParamsSample(ClosureParams& p, const float4& inVec, float4* outVec, float* pdf,
                                      RandomNumberGenBase* random, const float4& ng)
{
    float lobePdf = 0.f;
    const float4 v = cl::shading::closureParamsSample(&p, inVec, outVec, &lobePdf, random, ng);
    const float w = lobePdf * p.m_pdf;
    *pdf = (w > 0.f) ? w : 0.f;
    if (p.m_type == BRDF_PASSTHROUGH)
        return v;
    if (*pdf == 0.f || !closure_detail::finite4(v) || !std::isfinite(*pdf))
    {
        *pdf = 0.f;
        return float4(0.f);
    }
    return v;
}

// closureParamsGetWeightedPdf about n, the closure's normal made unit.
OV_VEC_INLINE float closureParamsGetWeightedPdfAbout(const ClosureParams& p, const float4& n, const float4& inVec,
                                                     const float4& outVec)
{
    const float w = cl::shading::closureParamsGetPdfAbout(&p, n, inVec, outVec) * p.m_pdf;
    return (w > 0.f && std::isfinite(w)) ? w : 0.f;
}

// The density of drawing outVec times the selection probability (never negative).
inline float closureParamsGetWeightedPdf(const ClosureParams& p, const float4& inVec, const float4& outVec)
{
    return closureParamsGetWeightedPdfAbout(p, normalize3(cl::shading::getN(&p)), inVec, outVec);
}

// The CPU path tracer's evaluation of a closure at a shading point, for the directions
// m_inVec and m_outVec: the value divided by the selection probability (zero when the
// closure was not selected), into *value. Each other out-parameter may be null: the density
// times the selection probability, the closure's normal, its BrdfType and whether it transmits.
// The value goes out through a pointer: a call the compiler keeps out of line then stores it
// whole, where a float4 returned by value comes back in two halves that the caller stores and
// reads again as one vector (a stall).
inline void evaluateClosureTo(float4* value, const ClosureParams& params, const ShaderInputs& inputs,
                              float* pdf = nullptr, float4* normal = nullptr, int* brdfType = nullptr,
                              bool* transmission = nullptr)
{
    if (normal)
        *normal = make_float4(params.m_nx, params.m_ny, params.m_nz, 0.f);
    // The unit normal serves the density and the value alike.
    const float4 n = normalize3(cl::shading::getN(&params));
    if (pdf)
        *pdf = closureParamsGetWeightedPdfAbout(params, n, inputs.m_inVec, inputs.m_outVec);
    if (transmission)
        *transmission = brdfIsTransmission(unsigned(params.m_type));
    if (brdfType)
        *brdfType = params.m_type;
    *value = hostClosureParamsExecAbout(params, n, inputs.m_inVec, inputs.m_outVec);
}

// evaluateClosureTo's value returned.
OV_VEC_INLINE float4 evaluateClosure(const ClosureParams& params, const ShaderInputs& inputs, float* pdf = nullptr,
                                     float4* normal = nullptr, int* brdfType = nullptr, bool* transmission = nullptr)
{
    float4 value;
    evaluateClosureTo(&value, params, inputs, pdf, normal, brdfType, transmission);
    return value;
}

// The CPU path tracer's sampling of a closure at a shading point with the inputs' random source:
// writes the direction and its density times the selection probability. A reflecting sample on
// the viewer's side of the (side-oriented) geometric normal's plane is refused: zero value and
// density. Without a random source nothing is drawn and the result is zero with density 0.
// The Ward lobe may replace the closure's normal by the geometric one.
inline float4 sampleClosure(ClosureParams& params, const ShaderInputs& inputs, float4* direction, float* pdf,
                            int* brdfType, float4* normal = nullptr)
{
    if (normal)
        *normal = make_float4(params.m_nx, params.m_ny, params.m_nz, 0.f);
    *direction = float4(1.f);
    *pdf = 0.f;
    *brdfType = params.m_type;
    if (inputs.m_random == nullptr)
        return float4(0.f);
    const float4 ngs = inputs.m_ng * float4(inputs.getSide());
    const float4 value = hostClosureParamsSample(params, inputs.m_inVec, direction, pdf, inputs.m_random, ngs);
    if (!brdfIsTransmission(unsigned(params.m_type)) &&
        dot3F4(ngs, *direction) * dot3F4(ngs, inputs.m_inVec) >= 0.f)
    {
        *pdf = 0.f;
        return float4(0.f);
    }
    return value;
}

// After a hit: a refracting closure's ior becomes the relative ior at the surface, and the
// material enters or leaves the path's material stack.
inline void updateMaterialData(const ShaderInputs& inputs, int materialIdx, float materialIor, ClosureParams& params,
                               MaterialStackData& stack)
{
    cl::shading::updateMaterialData(&inputs, materialIdx, materialIor, &params, &stack);
}

// A fresh, empty material stack for a path.
MaterialStackData makeMaterialStack();

// The stacked-IOR fields of a hit on a material (m_isEntering, m_outsideIor, m_ignoringIor,
// m_normalIsInverted).
inline void updateInputInfoWithMaterialStack(const MaterialStackData& stack, int materialIdx, float materialIor,
                                             ShaderInputs& inputs)
{
    cl::shading::updateInputInfoWithMaterialStack(&stack, materialIdx, materialIor, &inputs);
}
// The same fields for a path whose stack is empty (it is inside no refractive material), without
// looking at a stack.
inline void updateInputInfoOutsideMaterials(ShaderInputs& inputs)
{
    cl::shading::setStackedIorInputs(0, 0, 1.f, 1.f, &inputs);
}
}  // namespace Orvell
