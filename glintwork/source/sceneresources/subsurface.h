// The subsurface-scattering shader of a classic material: a volume whose absorption and scattering
// follow from the shader's scattering lengths, and the blend of a transmissive lobe into the
// material's surface, weighted by the shader's strength and one minus the Fresnel term of a
// reflectance layer.
#pragma once

#include "sceneresources/shadertranslation.h"

#include <array>

namespace brevix::glintwork
{

// The diffuse Fresnel reflectance of a boundary with relative index `eta` (a polynomial fit).
Float64 FresnelDiffuseReflectance(Float64 eta);

// Absorption and scattering per channel for a target diffuse reflectance and scattering lengths
// (each at least 0.0001) at a boundary of relative index `relativeIor`: the albedo found by
// bisection of the diffusion reflectance (16 steps), then sigma_t = 1 / (length sqrt(3 (1 - albedo))).
void ComputeScatteringCoefficients(const std::array<Float64, 3>& targetReflectance,
                                   const std::array<Float64, 3>& scatteringLength, Float64 relativeIor,
                                   std::array<Float64, 3>& sigmaA, std::array<Float64, 3>& sigmaS);

// The subsurface shader (1025614) as a volume node: emission (texture or colour, times strength),
// "sigmaa", "sigmas", "g" and, with multiple scattering, "multiscatter".
ShaderNodeResult ConvertSubsurfaceShader(SceneEditContext& context, PerMaterialData& data, vlm_material_system system,
                                         const ConversionSettings& settings, BaseShader* shader, ReleasePool& pool);

// Blends the transmissive lobe of the material's subsurface shader (link 8002; without one a
// transparent white lobe at strength 0.5) into the surface held by `surface` (a black diffuse
// surface when empty). On success `surface` holds the blend; a failure leaves it as it was.
Result<void> BlendSubsurfaceIntoSurface(SceneEditContext& context, PerMaterialData& data, vlm_material_system system,
                                        const ConversionSettings& settings, vlm_material_node& surface,
                                        ReleasePool& pool);

}  // namespace brevix::glintwork
