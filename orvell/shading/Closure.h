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

// The unit normal of a Lambert closure (normalize3 of its normal) and the frame its
// cosine-weighted samples are lifted with (cosineLiftFrame), worked out once for the closure:
// its value, density and sample read them instead of working them out each.
struct LambertFrame
{
    float4 n, t, b;
};

// The frame of a Lambert closure with a normal; false, with f unchanged, for any other closure.
inline bool lambertFrameOf(const ClosureParams& p, LambertFrame* f)
{
    if (p.m_type != BRDF_LAMBERT)
        return false;
    const float4 n = normalize3(cl::shading::getN(&p));
    if (cl::isNoNormal(n))
        return false;
    f->n = n;
    cl::cosineLiftFrame(n, &f->t, &f->b);
    return true;
}

namespace closure_detail
{
// Every lane finite (std::isfinite of each): |v| < infinity is false for infinities and NaN.
inline bool finite4(const float4& v)
{
    const __m128 magnitude = _mm_andnot_ps(_mm_set1_ps(-0.f), v.m_quad);
    return _mm_movemask_ps(_mm_cmplt_ps(magnitude, _mm_set1_ps(INFINITY))) == 0xF;
}

// The lobe dispatchers (closureParamsExec, closureParamsSample) out of line once, with the lobe,
// direction and random-draw code they call inlined into them. Their values come back as one
// vector register: a float4 record returned from an out-of-line call comes back in two halves,
// which the caller puts together again through memory and then waits for.
__m128 execLobe(const ClosureParams& p, const float4& inVec, const float4& outVec);
// execLobe with the density of outVec (closureParamsGetPdf) worked out beside it, in one call.
__m128 execLobeWithPdf(const ClosureParams& p, const float4& inVec, const float4& outVec, float* pdf);
__m128 sampleLobe(ClosureParams& p, const float4& inVec, float4* outVec, float* pdf, RandomNumberGenBase* random,
                  const float4& ng);
// execLobeWithPdf and sampleLobe of a Lambert closure with its frame f (lambertFrameOf).
__m128 lambertLobeWithPdfIn(const ClosureParams& p, const LambertFrame& f, const float4& inVec, const float4& outVec,
                            float* pdf);
__m128 sampleLambertLobeIn(const ClosureParams& p, const LambertFrame& f, float4* outVec, float* pdf,
                           RandomNumberGenBase* random);
}  // namespace closure_detail

// Runs a graph material's program (n words) from rootIdx at the shading point and returns the
// selected closure. throughputMul receives the blend nodes' attenuation (x, y, z). The roughness
// clamp applies from ray depth 1 on (camera rays ignore it). The inputs' random source chooses
// the branches; without one every draw is 0.5. textures gives the image textures and node data
// buffers (null: none; image textures then read black and data nodes see no data).
ClosureParams hostClosureEval(const uint4* program, u32 n, u32 rootIdx, const ShaderInputs& inputs,
                              const HostTextureArgs* textures, int rayDepth, float roughnessClamp,
                              float4* throughputMul);

namespace closure_detail
{
// A lobe's value divided by the closure's selection probability; zero for a closure that was not
// selected (it has no value and no probability to divide by) and for a value not finite.
inline float4 selectedValue(const ClosureParams& p, const float4& lobeValue)
{
    if (!(p.m_pdf > 0.f))
        return float4(0.f);
    const float4 v = lobeValue / float4(p.m_pdf);
    return finite4(v) ? v : float4(0.f);
}
// A lobe's density times the selection probability, never negative.
inline float weightedPdf(const ClosureParams& p, float lobePdf)
{
    const float w = lobePdf * p.m_pdf;
    return (w > 0.f && std::isfinite(w)) ? w : 0.f;
}
}  // namespace closure_detail

// The closure's value for (inVec, outVec) divided by the probability with which it was
// selected; zero for a closure that was not selected (m_pdf 0).
inline float4 hostClosureParamsExec(const ClosureParams& p, const float4& inVec, const float4& outVec)
{
    if (!(p.m_pdf > 0.f))
        return float4(0.f);
    return closure_detail::selectedValue(p, float4(closure_detail::execLobe(p, inVec, outVec)));
}

// Samples the closure: writes the direction and its density times the selection probability
// (never negative) and returns the closure's sample value. A density of 0 comes with a zero
// value, except for a pass-through closure, whose colour is returned as it is.
// A Lambert closure's frame (lambertFrameOf), when given, lifts the sample.
inline float4 hostClosureParamsSample(ClosureParams& p, const float4& inVec, float4* outVec, float* pdf,
                                      RandomNumberGenBase* random, const float4& ng,
                                      const LambertFrame* frame = nullptr)
{
    float lobePdf = 0.f;
    const float4 v = float4(frame != nullptr ? closure_detail::sampleLambertLobeIn(p, *frame, outVec, &lobePdf, random)
                                             : closure_detail::sampleLobe(p, inVec, outVec, &lobePdf, random, ng));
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

// The density of drawing outVec times the selection probability (never negative).
inline float closureParamsGetWeightedPdf(const ClosureParams& p, const float4& inVec, const float4& outVec)
{
    return closure_detail::weightedPdf(p, cl::shading::closureParamsGetPdf(&p, inVec, outVec));
}

// The CPU path tracer's evaluation of a closure at a shading point, for the directions
// m_inVec and m_outVec: the value divided by the selection probability (zero when the
// closure was not selected). Each out-parameter may be null: the density times the selection
// probability, the closure's normal, its BrdfType and whether it transmits. A Lambert closure's
// frame (lambertFrameOf), when given, serves the value and density.
inline float4 evaluateClosure(const ClosureParams& params, const ShaderInputs& inputs, float* pdf = nullptr,
                              float4* normal = nullptr, int* brdfType = nullptr, bool* transmission = nullptr,
                              const LambertFrame* frame = nullptr)
{
    if (normal)
        *normal = make_float4(params.m_nx, params.m_ny, params.m_nz, 0.f);
    if (transmission)
        *transmission = brdfIsTransmission(unsigned(params.m_type));
    if (brdfType)
        *brdfType = params.m_type;
    if (pdf)
    {
        float lobePdf = 0.f;
        const float4 v(frame != nullptr
                           ? closure_detail::lambertLobeWithPdfIn(params, *frame, inputs.m_inVec, inputs.m_outVec,
                                                                  &lobePdf)
                           : closure_detail::execLobeWithPdf(params, inputs.m_inVec, inputs.m_outVec, &lobePdf));
        *pdf = closure_detail::weightedPdf(params, lobePdf);
        return closure_detail::selectedValue(params, v);
    }
    return hostClosureParamsExec(params, inputs.m_inVec, inputs.m_outVec);
}

// The CPU path tracer's sampling of a closure at a shading point with the inputs' random source:
// writes the direction and its density times the selection probability. A reflecting sample on
// the viewer's side of the (side-oriented) geometric normal's plane is refused: zero value and
// density. Without a random source nothing is drawn and the result is zero with density 0.
// The Ward lobe may replace the closure's normal by the geometric one. A Lambert closure's frame
// (lambertFrameOf), when given, lifts the sample.
inline float4 sampleClosure(ClosureParams& params, const ShaderInputs& inputs, float4* direction, float* pdf,
                            int* brdfType, float4* normal = nullptr, const LambertFrame* frame = nullptr)
{
    if (normal)
        *normal = make_float4(params.m_nx, params.m_ny, params.m_nz, 0.f);
    *direction = float4(1.f);
    *pdf = 0.f;
    *brdfType = params.m_type;
    if (inputs.m_random == nullptr)
        return float4(0.f);
    const float4 ngs = inputs.m_ng * float4(inputs.getSide());
    const float4 value = hostClosureParamsSample(params, inputs.m_inVec, direction, pdf, inputs.m_random, ngs, frame);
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
