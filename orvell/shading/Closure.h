#pragma once
// Host shading with a selected closure: its value for the shading point's pair of directions,
// a sampled outgoing direction, the density of a direction, and the nested-dielectric
// bookkeeping of a path (the material stack). The lobes are the kernel texts' own
// (ClKernels/Brdf1.cl and the closure dispatchers), compiled for the host.

#include <orvell/ClKernels/host/ClosureKernels.h>
#include <orvell/shading/ShaderInputs.h>

namespace Orvell
{
class RandomNumberGenBase;

// Runs a graph material's program (n words) from rootIdx at the shading point and returns the
// selected closure. throughputMul receives the blend nodes' attenuation (x, y, z). The roughness
// clamp applies from ray depth 1 on (camera rays ignore it). The inputs' random source chooses
// the branches; without one every draw is 0.5. textures gives the image textures and node data
// buffers (null: none; image textures then read black and data nodes see no data).
ClosureParams hostClosureEval(const uint4* program, u32 n, u32 rootIdx, const ShaderInputs& inputs,
                              const HostTextureArgs* textures, int rayDepth, float roughnessClamp,
                              float4* throughputMul);

// The closure's value for (inVec, outVec) divided by the probability with which it was
// selected; zero for a closure that was not selected (m_pdf 0).
float4 hostClosureParamsExec(const ClosureParams& p, const float4& inVec, const float4& outVec);

// Samples the closure: writes the direction and its density times the selection probability
// (never negative) and returns the closure's sample value. A density of 0 comes with a zero
// value, except for a pass-through closure, whose colour is returned as it is.
float4 hostClosureParamsSample(ClosureParams& p, const float4& inVec, float4* outVec, float* pdf,
                               RandomNumberGenBase* random, const float4& ng);

// The density of drawing outVec times the selection probability (never negative).
float closureParamsGetWeightedPdf(const ClosureParams& p, const float4& inVec, const float4& outVec);

// The CPU path tracer's evaluation of a closure at a shading point, for the directions
// m_inVec and m_outVec: the value divided by the selection probability (zero when the
// closure was not selected). Each out-parameter may be null: the density times the selection
// probability, the closure's normal, its BrdfType and whether it transmits.
float4 evaluateClosure(const ClosureParams& params, const ShaderInputs& inputs, float* pdf = nullptr,
                       float4* normal = nullptr, int* brdfType = nullptr, bool* transmission = nullptr);

// The CPU path tracer's sampling of a closure at a shading point with the inputs' random source:
// writes the direction and its density times the selection probability. A reflecting sample on
// the viewer's side of the (side-oriented) geometric normal's plane is refused: zero value and
// density. Without a random source nothing is drawn and the result is zero with density 0.
// The Ward lobe may replace the closure's normal by the geometric one.
float4 sampleClosure(ClosureParams& params, const ShaderInputs& inputs, float4* direction, float* pdf,
                     int* brdfType, float4* normal = nullptr);

// After a hit: a refracting closure's ior becomes the relative ior at the surface, and the
// material enters or leaves the path's material stack.
void updateMaterialData(const ShaderInputs& inputs, int materialIdx, float materialIor, ClosureParams& params,
                        MaterialStackData& stack);

// A fresh, empty material stack for a path.
MaterialStackData makeMaterialStack();

// The stacked-IOR fields of a hit on a material (m_isEntering, m_outsideIor, m_ignoringIor,
// m_normalIsInverted).
void updateInputInfoWithMaterialStack(const MaterialStackData& stack, int materialIdx, float materialIor,
                                      ShaderInputs& inputs);
// The same fields for a path whose stack is empty (it is inside no refractive material), without
// looking at a stack.
void updateInputInfoOutsideMaterials(ShaderInputs& inputs);
}  // namespace Orvell
