#include <orvell/shading/Closure.h>

#include <orvellcommon/randomnumber/RandomNumberGenBase.h>

#include <cmath>

namespace Orvell
{
namespace
{
namespace sh = cl::shading;

bool finite4(const float4& v)
{
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z) && std::isfinite(v.w);
}
// Stands in for a missing random source: every draw is 0.5.
class HalfRandom : public RandomNumberGenBase
{
public:
    void setState(u64) override {}
    float getFloat() override { return 0.5f; }
};
}  // namespace

ClosureParams hostClosureEval(const uint4* program, u32 n, u32 rootIdx, const ShaderInputs& inputs, int rayDepth,
                              float roughnessClamp, float4* throughputMul)
{
    HalfRandom half;
    RandomNumberGenBase* random = inputs.m_random ? inputs.m_random : &half;
    float4 mul;
    const u32 words = program ? n : 0u;
    const ClosureParams p = sh::ClosureEval(program, words, rootIdx, &inputs, rayDepth > 0 ? roughnessClamp : 0.f,
                                            rayDepth, &mul, random);
    if (throughputMul)
        *throughputMul = mul;
    return p;
}

float4 hostClosureParamsExec(const ClosureParams& p, const float4& inVec, const float4& outVec)
{
    // A closure that the evaluation did not select has no value (and no probability to divide by).
    if (!(p.m_pdf > 0.f))
        return float4(0.f);
    const float4 v = sh::closureParamsExec(&p, inVec, outVec) / float4(p.m_pdf);
    return finite4(v) ? v : float4(0.f);
}

float4 hostClosureParamsSample(ClosureParams& p, const float4& inVec, float4* outVec, float* pdf,
                               RandomNumberGenBase* random, const float4& ng)
{
    float lobePdf = 0.f;
    const float4 v = sh::closureParamsSample(&p, inVec, outVec, &lobePdf, random, ng);
    const float w = lobePdf * p.m_pdf;
    *pdf = (w > 0.f) ? w : 0.f;
    if (p.m_type == BRDF_PASSTHROUGH)
        return v;
    if (*pdf == 0.f || !finite4(v) || !std::isfinite(*pdf))
    {
        *pdf = 0.f;
        return float4(0.f);
    }
    return v;
}

float closureParamsGetWeightedPdf(const ClosureParams& p, const float4& inVec, const float4& outVec)
{
    const float w = sh::closureParamsGetPdf(&p, inVec, outVec) * p.m_pdf;
    return (w > 0.f && std::isfinite(w)) ? w : 0.f;
}

float4 evaluateClosure(const ClosureParams& params, const ShaderInputs& inputs, float* pdf, float4* normal,
                       int* brdfType, bool* transmission)
{
    if (normal)
        *normal = make_float4(params.m_nx, params.m_ny, params.m_nz, 0.f);
    if (pdf)
        *pdf = closureParamsGetWeightedPdf(params, inputs.m_inVec, inputs.m_outVec);
    if (transmission)
        *transmission = brdfIsTransmission(unsigned(params.m_type));
    if (brdfType)
        *brdfType = params.m_type;
    return hostClosureParamsExec(params, inputs.m_inVec, inputs.m_outVec);
}

float4 sampleClosure(ClosureParams& params, const ShaderInputs& inputs, float4* direction, float* pdf, int* brdfType,
                     float4* normal)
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

void updateMaterialData(const ShaderInputs& inputs, int materialIdx, float materialIor, ClosureParams& params,
                        MaterialStackData& stack)
{
    sh::updateMaterialData(&inputs, materialIdx, materialIor, &params, &stack);
}

MaterialStackData makeMaterialStack()
{
    MaterialStackData s;
    for (int i = 0; i < MATERIAL_STACK_SIZE; i++)
        s.m_materialIorStack[i] = 0.f;
    sh::clearMaterialStack(&s);
    return s;
}

void updateInputInfoWithMaterialStack(const MaterialStackData& stack, int materialIdx, float materialIor,
                                      ShaderInputs& inputs)
{
    sh::updateInputInfoWithMaterialStack(&stack, materialIdx, materialIor, &inputs);
}
}  // namespace Orvell
