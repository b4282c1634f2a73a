// The gradient, Fresnel and noise shaders as the engine's own material nodes: their parameters,
// the gradient knots and the host noise tables packed into one byte buffer on the node's "data"
// input, in the layouts the engine's material kernels read.
#pragma once

#include "nodematerial/vlmnodes/gradientknot.h"
#include "sceneresources/creationhelpers.h"
#include "sceneresources/materialbase.h"
#include "sceneresources/shadertranslation.h"

#include <cstdint>
#include <vector>

namespace brevix::glintwork
{

// The gradient shader's header (76 bytes); knots, the permutation table (16-bit entries) and the
// 3-D gradient table (four floats an entry) follow at the offsets it gives.
struct GradientShaderParameters
{
  Int32 _offsetToKnots = 0;
  Int32 _offsetToPermutationTable = 0;
  Int32 _offsetToGradient3dTable = 0;
  Float32 _knotMaxColor = 1;
  Int32 _knotsCount = 0;
  Int32 _gradientShaderType = 0;
  Float32 _startX = 0, _startY = 0, _startZ = 0;
  Float32 _endX = 0, _endY = 0, _endZ = 0;
  Float32 _radius = 0;
  Float32 _turbulence = 0;
  Float32 _octaves = 0;
  Float32 _scale = 0;
  Float32 _sinAngle = 0;
  Float32 _cosAngle = 1;
  Int32 _flags = 0;
};
static_assert(sizeof(GradientShaderParameters) == 76, "the kernel reads a 76-byte gradient-shader header");
static_assert(offsetof(GradientShaderParameters, _knotMaxColor) == 12 &&
                offsetof(GradientShaderParameters, _gradientShaderType) == 20 &&
                offsetof(GradientShaderParameters, _startX) == 24 && offsetof(GradientShaderParameters, _endX) == 36 &&
                offsetof(GradientShaderParameters, _radius) == 48 &&
                offsetof(GradientShaderParameters, _sinAngle) == 64 && offsetof(GradientShaderParameters, _flags) == 72,
              "gradient-shader header fields at the kernel's offsets");

// Flag bits of the gradient-shader header.
constexpr Int32 GRADIENT_SHADER_CYCLE = 2;
constexpr Int32 GRADIENT_SHADER_ABSOLUTE = 4;
constexpr Int32 GRADIENT_SHADER_3D = 8;

// The noise shader's record (64 bytes); eight offset words and the five noise tables follow.
struct NoiseShaderParameters
{
  Float32 _octaves = 0;
  Float32 _animationSpeed = 0;
  Float32 _timePeriod = 0;
  Float32 _detailAttenuation = 0;
  Float32 _lowClip = 0;
  Float32 _highClip = 0;
  Float32 _brightness = 0;
  Float32 _contrast = 0;
  Float32 _windX = 0, _windY = 0, _windZ = 0;
  Float32 _cycles = 0;
  Int32 _type = 0;
  Int32 _space = 0;
  Int32 _flags = 0;
  Int32 _padding = 0;
};
static_assert(sizeof(NoiseShaderParameters) == 64, "the kernel reads a 64-byte noise record");
static_assert(offsetof(NoiseShaderParameters, _lowClip) == 16 && offsetof(NoiseShaderParameters, _windX) == 32 &&
                offsetof(NoiseShaderParameters, _cycles) == 44 && offsetof(NoiseShaderParameters, _type) == 48 &&
                offsetof(NoiseShaderParameters, _flags) == 56,
              "noise record fields at the kernel's offsets");

// The noise type numbers the kernels evaluate and the octaves their fbm table holds.
constexpr Int32 MAX_NOISE_SHADER_TYPE = 34;
constexpr Float32 MAX_NOISE_SHADER_OCTAVES = 15.0f;

// The knots of a host gradient value: colour times brightness with the colour rule, alpha 0, the
// knot's brightness, position, bias, index and interpolation, sorted by position afterwards; the
// maximum colour grows to the largest raw colour component. An error for a value that is no
// gradient.
Result<void> CollectGradientKnots(const ConversionSettings& settings, const Data& gradient,
                                  std::vector<GradientKnot>& knots, Float32& knotMaxColor);

// The Fresnel shader's knot buffer: (12, maximum, count) and the sorted knots.
Result<std::vector<std::uint8_t>> BuildFresnelGradientBytes(const ConversionSettings& settings, const Data& gradient);
// The gradient shader's buffer: the header (offsets, maximum and count filled in here), the sorted
// knots and the tables of a host noise seeded with `seed`.
Result<std::vector<std::uint8_t>> BuildGradientShaderBytes(const ConversionSettings& settings, const Data& gradient,
                                                           GradientShaderParameters header, Int32 seed);
// The noise shader's buffer: the record (type and octaves cut to the kernels' ranges), the offsets
// and the tables of a host noise seeded with `seed` with the fbm of (2.1, 0.5).
Result<std::vector<std::uint8_t>> BuildNoiseShaderBytes(NoiseShaderParameters parameters, Int32 seed);

// The translators of the three shaders (no node: bake the shader instead). The noise translator
// asks for the node's "uv" to follow the texture tag through `bindUv`.
ShaderNodeResult ConvertGradientShader(SceneEditContext& context, PerMaterialData& data, vlm_material_system system,
                                       const ConversionSettings& settings, BaseShader* baseShader, ReleasePool& pool);
ShaderNodeResult ConvertFresnelShader(SceneEditContext& context, PerMaterialData& data, vlm_material_system system,
                                      const ConversionSettings& settings, BaseShader* baseShader, ReleasePool& pool);
ShaderNodeResult ConvertNoiseShader(SceneEditContext& context, PerMaterialData& data, vlm_material_system system,
                                    const ConversionSettings& settings, BaseShader* baseShader, ReleasePool& pool,
                                    bool& bindUv);

}  // namespace brevix::glintwork
