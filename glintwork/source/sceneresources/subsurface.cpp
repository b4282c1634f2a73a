/*
 * Translates the subsurface part of a classic material in two independent steps. One builds a
 * volume node: it scales the shader's scattering lengths, fits an albedo to a fixed reflectance
 * and derives the absorption and scattering inputs from it. The other mixes a transmissive lobe
 * into an existing surface node, with a weight made from the strength and, if a reflection layer
 * asks for it, the inverted Fresnel term. Nodes come from the caller's ReleasePool, inputs are set
 * through ExecuteSettersLocked, and the first error that is checked ends the conversion.
 */
#include "sceneresources/subsurface.h"

#include "sceneresources/classicmaterial.h"

#include "sceneresources/shaderimages.h"
#include "utility.h"

#include <algorithm>
#include <cmath>

namespace brevix::glintwork
{

namespace
{

// The diffuse reflectance every channel of the volume is fitted to.
constexpr Float64 SUBSURFACE_TARGET_REFLECTANCE = 0.4376;
// Centimetres to metres as the host stores it, a single-precision 0.01.
constexpr Float64 SCATTERING_LENGTH_SCALE = static_cast<Float64>(0.01f);
constexpr Int32 MATERIAL_SUBSURFACE_LINK = 8002;
constexpr Int32 TYPE_CLASSIC_MATERIAL = 5703;

// The texture through the shader translation, or the constant; errors of the translation end it.
Result<vlm_material_node> TextureOrConstant(SceneEditContext& context, PerMaterialData& data,
                                            vlm_material_system system, const ConversionSettings& settings,
                                            BaseShader* texture, Float64 scale, const Vec4& constant,
                                            ReleasePool& pool)
{
  // The scale reaches the texture alone, so a caller must pass the constant already scaled. A
  // translation that yields neither error nor node falls through to the constant.
  if (texture)
  {
    ShaderNodeResult r = CreateVlmNodeFromShader(context, data, system, settings, texture, scale, false, false, pool);
    if (r.error)
      return *r.error;
    if (r.node)
      return r.node;
  }
  return CreateConstantColorNode4(context, system, constant, pool);
}

}  // namespace

Float64 FresnelDiffuseReflectance(Float64 eta)
{
  // Both polynomials divide by `eta`, which must therefore be above 0. They meet at 1, where each
  // gives 0.0017; at 1.5 the first gives about 0.597.
  if (eta >= 1.0)
    return -1.4399 / (eta * eta) + 0.7099 / eta + 0.6681 + 0.0636 * eta;
  return -0.4399 + 0.7099 / eta - 0.3319 / (eta * eta) + 0.0636 / (eta * eta * eta);
}

void ComputeScatteringCoefficients(const std::array<Float64, 3>& targetReflectance,
                                   const std::array<Float64, 3>& scatteringLength, Float64 relativeIor,
                                   std::array<Float64, 3>& sigmaA, std::array<Float64, 3>& sigmaS)
{
  const Float64 fdr = FresnelDiffuseReflectance(relativeIor);
  // Internal reflection at the boundary enters the fit through this factor. For a relative index
  // of 1 it is 1.0017 / 0.9983, about 1.003, so the boundary hardly matters.
  const Float64 a = (1.0 + fdr) / (1.0 - fdr);
  // Reflectance as a function of the albedo x. It climbs from 0 at x = 0 to 1 at x = 1 for a
  // positive `a`, and this steady rise is what makes the bisection below valid for targets between
  // 0 and 1.
  const auto reflectance = [a](Float64 x) {
    const Float64 s = std::sqrt(3.0 * (1.0 - x));
    return (1.0 + std::exp(-(4.0 / 3.0) * a * s)) * (x / 2.0) * std::exp(-s);
  };
  for (size_t k = 0; k < 3; ++k)
  {
    // Sixteen halvings narrow the albedo to 1/65536. For the target 0.4376 at index 1, the first
    // midpoint 0.5 reflects only about 0.088, so the lower bound moves up; the search settles near
    // 0.924.
    Float64 lo = 0.0, hi = 1.0;
    for (int i = 0; i < 16; ++i)
    {
      const Float64 mid = (lo + hi) / 2.0;
      if (targetReflectance[k] > reflectance(mid))
        lo = mid;
      else
        hi = mid;
    }
    // As the midpoint of the last interval, the albedo stays strictly below 1 even for a target of
    // 1 or more, so the square root below cannot become zero.
    const Float64 albedo = (lo + hi) / 2.0;
    // The floor on the length keeps a zero length finite. With albedo 0.924 and length 0.01 the
    // extinction is about 1 / (0.01 * 0.478) = 209, split into roughly 193 scattering and 16
    // absorption.
    const Float64 sigmaT = 1.0 / (std::max(0.0001, scatteringLength[k]) * std::sqrt(3.0 * (1.0 - albedo)));
    sigmaS[k] = sigmaT * albedo;
    sigmaA[k] = sigmaT - sigmaS[k];
  }
}

ShaderNodeResult ConvertSubsurfaceShader(SceneEditContext& context, PerMaterialData& data, vlm_material_system system,
                                         const ConversionSettings& settings, BaseShader* shader, ReleasePool& pool)
{
  // The result carries either an error or a node; a null shader is reported through the error
  // member.
  if (!shader)
    return {ConditionError(ErrorKind::ILLEGAL_ARGUMENT, BREVIX_SOURCE_POS, "shader != nullptr"), nullptr};
  const BaseContainer& bc = shader->GetData();
  BaseShader* emissionTexture = ReadShaderLink(bc, 9501);
  const Float64 emissionStrength = bc.GetFloat(9502, 1.0);
  const Vec3 emission = bc.GetVector(9500);
  const Float64 length = bc.GetFloat(9506, 0.0);
  const Vec3 factor = bc.GetVector(9505);
  const bool multiScatter = bc.GetBool(9508);
  const Float64 g = bc.GetFloat(9507, 0.0);
  // The colour factor spreads one length over the channels: factor (1, 0.5, 0.2) with length 2
  // gives 0.02, 0.01 and 0.004. An unset length is 0 and relies on the floor in
  // ComputeScatteringCoefficients.
  const std::array<Float64, 3> lengths{factor[0] * length * SCATTERING_LENGTH_SCALE,
                                       factor[1] * length * SCATTERING_LENGTH_SCALE,
                                       factor[2] * length * SCATTERING_LENGTH_SCALE};

  Result<vlm_material_node> made = CreatePooledMaterialNode(context, system, VLM_MATERIAL_NODE_VOLUME, pool);
  if (!made)
    return {made.GetError(), nullptr};
  vlm_material_node volume = made.GetValue();

  if (emissionTexture)
  {
    // The strength travels as the texture's scale here, whereas the constant branch multiplies it
    // in by hand.
    Result<void> connected = ConnectShaderToInput(context, data, system, settings, emissionTexture, emissionStrength,
                                                  "emission", &volume, pool);
    if (!connected)
      return {connected.GetError(), nullptr};
  }
  else
  {
    Result<void> set = ExecuteSettersLocked(context, [&]() -> Int32 {
      return SetInputF4(volume, "emission", emission[0] * emissionStrength, emission[1] * emissionStrength,
                  emission[2] * emissionStrength, 1.0);
    });
    if (!set)
      return {set.GetError(), nullptr};
  }

  std::array<Float64, 3> sigmaA{}, sigmaS{};
  // The three channels share one target and a relative index of 1, so they get the same albedo;
  // colour differences in the volume come from the lengths alone.
  ComputeScatteringCoefficients({SUBSURFACE_TARGET_REFLECTANCE, SUBSURFACE_TARGET_REFLECTANCE,
                                 SUBSURFACE_TARGET_REFLECTANCE},
                                lengths, 1.0, sigmaA, sigmaS);
  Result<void> set = ExecuteSettersLocked(context, [&]() -> Int32 {
    // Each setter runs only if the previous ones succeeded, so the status returned belongs to the
    // first failure. With multiple scattering off, its input is not touched.
    Int32 status = SetInputF4(volume, "sigmaa", sigmaA[0], sigmaA[1], sigmaA[2], 1.0);
    if (status == VLM_SUCCESS)
      status = SetInputF4(volume, "sigmas", sigmaS[0], sigmaS[1], sigmaS[2], 1.0);
    if (status == VLM_SUCCESS)
      status = SetInputF4(volume, "g", g, g, g, 1.0);
    if (status == VLM_SUCCESS && multiScatter)
      status = SetInputF4(volume, "multiscatter", 1, 1, 1, 1);
    return status;
  });
  if (!set)
    return {set.GetError(), nullptr};
  return {std::nullopt, volume};
}

Result<void> BlendSubsurfaceIntoSurface(SceneEditContext& context, PerMaterialData& data, vlm_material_system system,
                                        const ConversionSettings& settings, vlm_material_node& surface,
                                        ReleasePool& pool)
{
  BaseMaterial* material = data._baseMaterial;
  if (!material)
    return ConditionError(ErrorKind::ILLEGAL_STATE, BREVIX_SOURCE_POS, "perMaterialData._baseMaterial != nullptr");
  if (material->GetType() != TYPE_CLASSIC_MATERIAL)
    return ConditionError(ErrorKind::ILLEGAL_STATE, BREVIX_SOURCE_POS,
                          "perMaterialData._baseMaterial->GetType() == 5703");
  const BaseContainer& md = material->GetData();

  vlm_uint lobeType = VLM_MATERIAL_NODE_TRANSPARENT;
  Vec3 lobeColor{{1, 1, 1}};
  BaseShader* lobeTexture = nullptr;
  Float64 strength = 0.5;
  BaseShader* strengthTexture = nullptr;
  BaseShader* subsurface = ReadShaderLink(md, MATERIAL_SUBSURFACE_LINK);
  // A link to some other kind of shader is treated like no link: the white transparent lobe at
  // strength 0.5 stays in place.
  if (subsurface && subsurface->GetType() == SHADER_TYPE_SUBSURFACE)
  {
    const BaseContainer& sc = subsurface->GetData();
    lobeType = sc.GetBool(9509) ? VLM_MATERIAL_NODE_TRANSPARENT : VLM_MATERIAL_NODE_DIFFUSE_REFRACTION;
    lobeColor = sc.GetVector(9511);
    lobeTexture = ReadShaderLink(sc, 9512);
    strength = sc.GetFloat(9503, 0.5);
    strengthTexture = ReadShaderLink(sc, 9513);
  }

  // The lobe.
  Result<vlm_material_node> lobe = CreatePooledMaterialNode(context, system, lobeType, pool);
  if (!lobe)
    return lobe.GetError();
  Result<vlm_material_node> lobeColorNode = TextureOrConstant(context, data, system, settings, lobeTexture, 1.0,
                                                              Vec4{{lobeColor[0], lobeColor[1], lobeColor[2], 1.0}}, pool);
  if (!lobeColorNode)
    return lobeColorNode.GetError();
  Result<void> set = ExecuteSettersLocked(context, [&]() -> Int32 {
    return hxMaterialNodeSetInputN(lobe.GetValue(), "color", lobeColorNode.GetValue());
  });
  if (!set)
    return set;

  // An empty surface becomes black diffuse (kept even when a later step fails).
  if (!surface)
  {
    Result<vlm_material_node> diffuse = CreatePooledMaterialNode(context, system, VLM_MATERIAL_NODE_DIFFUSE, pool);
    if (!diffuse)
      return diffuse.GetError();
    set = ExecuteSettersLocked(context, [&]() -> Int32 { return SetInputF4(diffuse.GetValue(), "color", 0, 0, 0, 0); });
    if (!set)
      return set;
    surface = diffuse.GetValue();
  }

  // The layer whose Fresnel term is respected: the highest flagged one, else the first.
  const std::vector<ReflectionLayer>& layers = material->GetReflectionLayers();
  const ReflectionLayer* layer = nullptr;
  // Walks down from the last layer; testing before decrementing lets the unsigned index stop at 0
  // without wrapping. With layers 0 and 1 flagged out of three, layer 1 is chosen.
  for (size_t i = layers.size(); i-- > 0;)
    if ((layers[i].flags & REFLECTION_LAYER_VISIBLE) != 0)
    {
      layer = &layers[i];
      break;
    }
  if (!layer && !layers.empty())
    layer = &layers[0];
  // A layer's parameters sit in the material's container at its data id plus an offset. Without a
  // layer the mode is 0, so the zero base is not used for a lookup.
  const Int64 base = layer ? layer->GetDataId() : 0;
  const Int32 fresnelMode = layer ? md.GetInt32(static_cast<Int32>(base + LAYER_FRESNEL_MODE), 0) : 0;

  vlm_material_node weight = nullptr;
  // Any mode but 0 makes the lobe yield where the reflection layer reflects; mode 2 selects the
  // conductor node, the other modes the plain Fresnel node.
  if (fresnelMode != 0)
  {
    const bool conductor = fresnelMode == 2;
    Result<vlm_material_node> fresnel = CreatePooledMaterialNode(
      context, system, conductor ? VLM_MATERIAL_NODE_FRESNEL_CONDUCTOR : VLM_MATERIAL_NODE_FRESNEL, pool);
    if (!fresnel)
      return fresnel.GetError();
    vlm_material_node f = fresnel.GetValue();
    if (conductor)
    {
      const Float64 preset = md.GetInt32(static_cast<Int32>(base + LAYER_METAL_PRESET), 0);
      set = ExecuteSettersLocked(context, [&]() -> Int32 { return SetInputF4(f, "metal_index", preset, preset, preset, preset); });
      if (!set)
        return set;
    }
    // One number serves two roles: the scale of a linked texture, or the constant itself in the
    // first component.
    const Float64 ior = md.GetFloat(static_cast<Int32>(base + LAYER_IOR), 0.0);
    if (BaseShader* iorTexture = ReadShaderLink(md, static_cast<Int32>(base + LAYER_IOR_LINK)))
      set = ConnectShaderToInput(context, data, system, settings, iorTexture, ior, "ior", &f, pool);
    else
      set = ExecuteSettersLocked(context, [&]() -> Int32 { return SetInputF4(f, "ior", ior, 0, 0, 0); });
    if (!set)
      return set;
    // Inverting turns reflected into transmitted light: a Fresnel value of 0.04 becomes 0.96, and
    // a strength of 0.5 then gives a lobe weight of 0.48.
    Result<vlm_material_node> inverted = InvertNode(context, system, pool, f);
    if (!inverted)
      return inverted.GetError();
    weight = inverted.GetValue();
    ShaderNodeResult texture;
    if (strengthTexture)
      texture = CreateVlmNodeFromShader(context, data, system, settings, strengthTexture, strength, false, false, pool);
    // Without a strength texture this result is still empty, holding neither error nor node, and
    // the constant strength is used below. A translated texture already includes the strength as
    // its scale, so it is not multiplied in again.
    if (texture.error)
      return *texture.error;
    if (texture.node)
    {
      Result<vlm_material_node> product = MultiplyNodes(context, system, pool, texture.node, weight);
      if (!product)
        return product.GetError();
      weight = product.GetValue();
    }
    else
      MultiplyByColor(context, system, pool, Vec3{{strength, strength, strength}}, weight);
  }
  else
  {
    // With no Fresnel term the weight is the strength alone, passed both as the texture's scale
    // and as the ready-made constant.
    Result<vlm_material_node> w = TextureOrConstant(context, data, system, settings, strengthTexture, strength,
                                                    Vec4{{strength, strength, strength, 1.0}}, pool);
    if (!w)
      return w.GetError();
    weight = w.GetValue();
  }

  // The previous surface becomes an input of the blend, so calling this twice on the same surface
  // would mix in a second lobe.
  Result<vlm_material_node> blend = BlendShaders(context, system, pool, surface, lobe.GetValue(), weight);
  if (!blend)
    return blend.GetError();
  surface = blend.GetValue();
  return OK();
}

}  // namespace brevix::glintwork
