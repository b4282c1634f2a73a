/*
 * Translates the host's classic material into a graph of library material nodes, and places and
 * layers such materials through their texture tags. LegacyMaterial::Rebuild converts the channels
 * in a fixed order: normal, transparency, reflectance, colour, luminance. Each takes the weight
 * node that the channels before it have left, and the results are added up into one surface. The
 * nodes of a channel live in a release pool filed under the channel's key. BuildTextureProjection
 * separately derives the uv nodes from a tag and reconnects the nodes registered as uv consumers,
 * while BuildLayeredMaterial blends the materials of several slots into one node.
 */
#include "sceneresources/classicmaterial.h"

#include "nodematerial/node_material.h"
#include "sceneresources/metalpresets.h"
#include "sceneresources/shadertranslation.h"
#include "sceneresources/subsurface.h"
#include "utility.h"

#include <cmath>
#include <new>

namespace brevix::glintwork
{

namespace
{

// Host parameter ids of the classic material.
constexpr Int32 COLOR_OREN_NAYAR = 2110, COLOR_ROUGHNESS = 1135;
constexpr Int32 TRANSPARENCY_IOR = 1005, TRANSPARENCY_BLUR = 8020, TRANSPARENCY_NO_WEIGHT = 1004;
constexpr Int32 REFLECTANCE_STRENGTH = 32944;
constexpr Int32 BUMP_TEXTURE = 8006, BUMP_STRENGTH = 1009;
constexpr Int32 NORMAL_TEXTURE = 8012, NORMAL_STRENGTH = 3300, NORMAL_FLIP_X = 3302, NORMAL_FLIP_Y = 3303,
                NORMAL_SWAP = 3306;
constexpr Int32 ALPHA_TEXTURE = 8007, ALPHA_SOFT = 1012, ALPHA_PREMULTIPLIED = 1013, ALPHA_INVERT = 1014,
                ALPHA_KEY = 2900, ALPHA_TOLERANCE = 1011;
constexpr Int32 SHADER_SUBSURFACE = 1025614;


// Texture-tag parameters.
constexpr Int32 TAG_OFFSET_X = 1000, TAG_OFFSET_Y = 1001, TAG_LENGTH_X = 1002, TAG_LENGTH_Y = 1003;
constexpr Int32 TAG_TILE = 1007, TAG_REPEAT_X = 1201, TAG_REPEAT_Y = 1202;

Error MissingMaterial() { return IllegalArgumentError(BREVIX_SOURCE_POS, "Condition material != nullptr not fulfilled. "); }

// Runs the library call through ExecuteLocked, as SetN and SetU do, and narrows the four doubles
// to the library's float type.
Result<void> SetF(SceneEditContext& context, vlm_material_node node, const char* name, Float64 x, Float64 y, Float64 z,
                  Float64 w)
{
  GLINTWORK_VLM_CHECK(context.ExecuteLocked([&]() -> Int32 {
    return hxMaterialNodeSetInputF(node, name, static_cast<vlm_float>(x), static_cast<vlm_float>(y),
                                   static_cast<vlm_float>(z), static_cast<vlm_float>(w));
  }));
  return OK();
}

Result<void> SetN(SceneEditContext& context, vlm_material_node node, const char* name, vlm_material_node input)
{
  GLINTWORK_VLM_CHECK(context.ExecuteLocked([&]() -> Int32 { return hxMaterialNodeSetInputN(node, name, input); }));
  return OK();
}

Result<void> SetU(SceneEditContext& context, vlm_material_node node, const char* name, vlm_uint value)
{
  GLINTWORK_VLM_CHECK(context.ExecuteLocked([&]() -> Int32 { return hxMaterialNodeSetInputU(node, name, value); }));
  return OK();
}

Result<vlm_material_node> NewNode(ChannelConverter& c, vlm_uint type)
{
  return CreatePooledMaterialNode(c.context, c.system, type, c.pool);
}

// The node goes into the converter's pool, so it lives as long as the channel that is being
// converted.
Result<vlm_material_node> Constant(ChannelConverter& c, const Vec3& v)
{
  return CreateConstantColorNode(c.context, c.system, v, c.pool);
}

Vec3 Splat(Float64 v) { return Vec3{{v, v, v}}; }

// The shader as a node (null when it gives none).
Result<vlm_material_node> ShaderNode(ChannelConverter& c, BaseShader* shader, Float64 scale, bool alpha = false,
                                     bool bump = false)
{
  // A missing shader is a success with a null node. Callers therefore have two things to test: the
  // result for an error and its value for null.
  if (!shader)
    return static_cast<vlm_material_node>(nullptr);
  ShaderNodeResult r =
    CreateVlmNodeFromShader(c.context, c.data, c.system, c.settings, shader, scale, alpha, bump, c.pool);
  if (r.error)
    return *r.error;
  return r.node;
}

// The channel's colour combined with its texture.
Result<vlm_material_node> ChannelColor(ChannelConverter& c, const ChannelParameters& channel)
{
  // Unlike ShaderNode, this falls back to a constant of the channel's colour when no node comes
  // back, which is why callers use the value without a null test.
  ShaderNodeResult r = CreateColorWithTextureNode(c.context, c.data, c.system, c.settings, channel, c.pool);
  if (r.error)
    return *r.error;
  if (r.node)
    return r.node;
  return Constant(c, channel.color);
}

// An arithmetic node of one operand.
Result<vlm_material_node> Unary(ChannelConverter& c, vlm_uint op, vlm_material_node input)
{
  Result<vlm_material_node> node = NewNode(c, VLM_MATERIAL_NODE_ARITHMETIC);
  if (!node)
    return node;
  // The steps are chained on set, so a failed operation code skips the input and the first error
  // is the one returned.
  Result<void> set = SetU(c.context, node.GetValue(), "op", op);
  if (set)
    set = SetN(c.context, node.GetValue(), "color0", input);
  if (!set)
    return set.GetError();
  return node;
}

Result<vlm_material_node> Average(ChannelConverter& c, vlm_material_node input)
{
  // Reduces a colour to one number for use as a weight: (0.2, 0.4, 0.9) becomes 0.5.
  return Unary(c, VLM_ARITHMETIC_AVERAGE_XYZ, input);
}

// The shader under the link with its switch 1001070 forced on for the translation (restored after).
Result<vlm_material_node> ShaderNodeWithoutConversion(ChannelConverter& c, BaseShader* shader, bool alpha, bool bump)
{
  if (!shader)
    return static_cast<vlm_material_node>(nullptr);
  // Must be read before the switch is forced. When the shader has no such entry the default false
  // is kept, and that is what gets written back.
  const Data previous(shader->GetData().GetBool(SKIP_COLOR_CONVERSION, false));
  shader->SetParameter(SKIP_COLOR_CONVERSION, Data(true));
  // The result is held rather than returned at once, so the switch is restored after a failed
  // translation too.
  Result<vlm_material_node> node = ShaderNode(c, shader, 1.0, alpha, bump);
  shader->SetParameter(SKIP_COLOR_CONVERSION, previous);
  return node;
}

}  // namespace

// Builds the diffuse part as colour times weight, feeding an Oren-Nayar or a plain diffuse node.
// Problems are graded: a failed colour is an error, a node that can't be created gives a null
// success, which Rebuild treats as no contribution, and a normal that can't be connected is
// ignored.
Result<vlm_material_node> ConvertColorChannel(ChannelConverter& c, vlm_material_node normal, vlm_material_node weight)
{
  const BaseMaterial* material = c.data._baseMaterial;
  if (!material)
    return MissingMaterial();
  const BaseContainer& d = material->GetData();
  const bool orenNayar = d.GetBool(COLOR_OREN_NAYAR, true);
  const Float64 r = d.GetFloat(COLOR_ROUGHNESS, 0.5);
  Result<vlm_material_node> color =
    ChannelColor(c, ReadChannelParameters(d, c.settings, 2100, 2101, 8000, 2103, 2102, true));
  if (!color)
    return color;
  color = MultiplyNodes(c.context, c.system, c.pool, color.GetValue(), weight);
  if (!color)
    return color;
  Result<vlm_material_node> diffuse = NewNode(c, orenNayar ? VLM_MATERIAL_NODE_ORENNAYAR : VLM_MATERIAL_NODE_DIFFUSE);
  if (!diffuse)
    return static_cast<vlm_material_node>(nullptr);
  const vlm_material_node node = diffuse.GetValue();
  // The plain diffuse node gets no roughness; the short circuit skips SetF and counts as done, so
  // that its normal is still connected.
  const bool roughnessSet = !orenNayar || SetF(c.context, node, "roughness", r, r, r, 1.0).IsSuccess();
  if (roughnessSet && normal)
    (void)SetN(c.context, node, "normal", normal);
  Result<void> set = SetN(c.context, node, "color", color.GetValue());
  if (!set)
    return set.GetError();
  return node;
}

// Gives one of two kinds of node: an emission scaled by the weight, or the volume of a subsurface
// shader, to which the weight is not applied. Rebuild tells them apart by the node's type.
Result<vlm_material_node> ConvertLuminanceChannel(ChannelConverter& c, vlm_material_node weight)
{
  const BaseMaterial* material = c.data._baseMaterial;
  if (!material)
    return MissingMaterial();
  const BaseContainer& d = material->GetData();
  // A subsurface shader gives the material's volume instead of an emission.
  BaseShader* shader = ReadShaderLink(d, 8002);
  // Tested before the channel colour is read, because otherwise the same link would be translated
  // as an ordinary colour texture.
  if (shader && shader->GetType() == SHADER_SUBSURFACE)
  {
    ShaderNodeResult volume = ConvertSubsurfaceShader(c.context, c.data, c.system, c.settings, shader, c.pool);
    if (volume.error)
      return *volume.error;
    return volume.node;
  }
  Result<vlm_material_node> color =
    ChannelColor(c, ReadChannelParameters(d, c.settings, 2300, 2301, 8002, 2303, 2302, true));
  if (!color)
    return color;
  color = MultiplyNodes(c.context, c.system, c.pool, color.GetValue(), weight);
  if (!color)
    return color;
  Result<vlm_material_node> emissive = NewNode(c, VLM_MATERIAL_NODE_EMISSIVE);
  if (!emissive)
    return static_cast<vlm_material_node>(nullptr);
  Result<void> set = SetN(c.context, emissive.GetValue(), "color", color.GetValue());
  if (!set)
    return set.GetError();
  return emissive;
}

// Reports no errors: null stands for a missing material as well as for a failed step, and Rebuild
// then goes on without a transparency. The weight is an output, written only when the share left
// for the other channels has been worked out.
vlm_material_node ConvertTransparencyChannel(ChannelConverter& c, vlm_material_node normal, vlm_material_node& weight)
{
  const BaseMaterial* material = c.data._baseMaterial;
  if (!material)
    return nullptr;
  const BaseContainer& d = material->GetData();
  const Float64 ior = d.GetFloat(TRANSPARENCY_IOR, 1.0);
  const Float64 blur = d.GetFloat(TRANSPARENCY_BLUR, 1.0);
  // An index within 0.00001 of 1 does not bend light, so the plain transparent node is enough.
  // With 1.33 and a blur of 0 the type is REFRACTION, with 1.33 and a blur of 0.2 it is
  // MICROFACET_REFRACTION.
  const bool refractive = std::fabs(ior - 1.0) >= 1e-5;
  vlm_uint type = VLM_MATERIAL_NODE_TRANSPARENT;
  if (refractive)
    type = blur < 1e-5 ? VLM_MATERIAL_NODE_REFRACTION : VLM_MATERIAL_NODE_MICROFACET_REFRACTION;

  Result<vlm_material_node> color =
    ChannelColor(c, ReadChannelParameters(d, c.settings, 2400, 2401, 8003, 2403, 2402, true));
  if (!color)
    return nullptr;
  Result<vlm_material_node> made = NewNode(c, type);
  if (!made)
    return nullptr;
  const vlm_material_node refraction = made.GetValue();
  Result<void> set = OK();
  // The inputs follow the type: both refracting nodes get the index and the normal, the microfacet
  // one also the roughness, and the transparent one nothing but its colour.
  if (type != VLM_MATERIAL_NODE_TRANSPARENT)
    set = SetF(c.context, refraction, "ior", ior, ior, ior, 0);
  if (set && type == VLM_MATERIAL_NODE_MICROFACET_REFRACTION)
    set = SetF(c.context, refraction, "roughness", blur, blur, blur, 0);
  if (set && type != VLM_MATERIAL_NODE_TRANSPARENT && normal)
    set = SetN(c.context, refraction, "normal", normal);
  if (set)
    set = SetN(c.context, refraction, "color", color.GetValue());
  if (!set)
    return nullptr;

  if (!d.GetBool(TRANSPARENCY_NO_WEIGHT, false))
  {
    // What is not let through stays for the later channels: a colour of (0.8, 0.8, 0.8) averages
    // to 0.8 and leaves a weight of 0.2. When this block is skipped the weight stays null, and
    // Rebuild puts a constant 1 in its place.
    Result<vlm_material_node> average = Average(c, color.GetValue());
    if (average)
      average = InvertNode(c.context, c.system, c.pool, average.GetValue());
    if (!average)
      return nullptr;
    weight = average.GetValue();
  }

  const ReflectionLayer* layer = material->GetTransparencyReflectionLayer();
  // From here on the refraction alone is a complete result; the reflection on top is added only
  // for a visible layer with a positive brightness.
  if (!layer || !(layer->flags & REFLECTION_LAYER_VISIBLE))
    return refraction;
  const Int32 b = layer->GetDataId();
  const Float64 brightness = d.GetFloat(b + LAYER_BRIGHTNESS, 1.0);
  if (brightness <= 0)
    return refraction;
  Result<vlm_material_node> layerWeight = Constant(c, Splat(brightness));
  if (!layerWeight)
    return nullptr;
  if (BaseShader* texture = ReadShaderLink(d, b + LAYER_TEXTURE_LINK))
  {
    Result<vlm_material_node> textureNode = ShaderNode(c, texture, 1.0);
    if (!textureNode)
      return nullptr;
    // A texture that gives no node leaves the brightness as the whole weight.
    if (textureNode.GetValue())
      layerWeight = MultiplyNodes(c.context, c.system, c.pool, layerWeight.GetValue(), textureNode.GetValue());
    if (!layerWeight)
      return nullptr;
  }
  // The layer node comes without a colour, so the weight has to be connected here.
  Result<vlm_material_node> layerNode = ConvertReflectionLayer(c, layer, normal);
  if (!layerNode || !SetN(c.context, layerNode.GetValue(), "color", layerWeight.GetValue()))
    return nullptr;
  // The Fresnel term uses the same index as the refraction, so both sides of the blend agree on
  // the material.
  Result<vlm_material_node> fresnel = NewNode(c, VLM_MATERIAL_NODE_FRESNEL);
  if (!fresnel || !SetF(c.context, fresnel.GetValue(), "ior", ior, ior, ior, 0))
    return nullptr;
  Result<vlm_material_node> blend = NewNode(c, VLM_MATERIAL_NODE_BLEND);
  if (!blend)
    return nullptr;
  // Weight 0 shows color0, the refraction, and weight 1 shows color1, the reflection. The
  // reflection thus gains where the Fresnel term rises.
  Result<void> inputs = SetN(c.context, blend.GetValue(), "weight", fresnel.GetValue());
  if (inputs)
    inputs = SetN(c.context, blend.GetValue(), "color0", refraction);
  if (inputs)
    inputs = SetN(c.context, blend.GetValue(), "color1", layerNode.GetValue());
  return inputs ? blend.GetValue() : nullptr;
}

// Walks the visible layers from the top down and keeps two separate accounts. The running weight w
// falls with each normal layer and scales the layers below it; coverage sums up what the layers
// take away from the later channels. The layer nodes are chained by additions at the end, and the
// weight is replaced only when at least one layer was made.
Result<vlm_material_node> ConvertReflectanceChannel(ChannelConverter& c, vlm_material_node normal,
                                                    vlm_material_node& weight)
{
  const BaseMaterial* material = c.data._baseMaterial;
  if (!material)
    return MissingMaterial();
  const BaseContainer& d = material->GetData();
  const Float64 strength = d.GetFloat(REFLECTANCE_STRENGTH, 1.0);
  // With no strength the channel adds nothing, and the weight passes on unchanged.
  if (strength <= 1e-10)
    return static_cast<vlm_material_node>(nullptr);

  // Kept apart from w, because the weight handed on is derived from the incoming one and coverage,
  // not from what the layers left in w.
  const vlm_material_node incoming = weight;
  vlm_material_node w = weight;
  vlm_material_node coverage = nullptr;
  std::vector<vlm_material_node> layers;
  for (const ReflectionLayer& layer : material->GetReflectionLayers())
  {
    if (!(layer.flags & REFLECTION_LAYER_VISIBLE))
      continue;
    // Created on the first visible layer, so that the sum below always has a node to start from.
    if (!coverage)
    {
      Result<vlm_material_node> zero = Constant(c, Vec3{});
      if (!zero)
        return zero;
      coverage = zero.GetValue();
    }
    const Int32 b = layer.GetDataId();
    const Float64 opacity = d.GetFloat(b + LAYER_OPACITY, 1.0);
    if (opacity < 1e-10)
      continue;
    // The ids of a layer's parameters are its data id plus a fixed offset, which lets one set of
    // constants serve all layers.
    Result<vlm_material_node> color = ChannelColor(
      c, ReadChannelParameters(d, c.settings, b + LAYER_COLOR, b + LAYER_COLOR_BRIGHTNESS, b + LAYER_COLOR_SHADER,
                               b + LAYER_COLOR_MIX_MODE, b + LAYER_COLOR_MIX_STRENGTH, true));
    if (!color)
      return color;
    // The amount has no brightness of its own and is not colour-converted.
    Result<vlm_material_node> amountMade =
      ChannelColor(c, ReadChannelParameters(d, c.settings, b + LAYER_AMOUNT, -1, b + LAYER_AMOUNT_SHADER,
                                            b + LAYER_AMOUNT_MIX_MODE, b + LAYER_AMOUNT_MIX_STRENGTH, false));
    if (!amountMade)
      return amountMade;
    vlm_material_node amount = amountMade.GetValue();
    // MultiplyByColor puts the product node into its last argument; the amount from here on
    // includes the opacity.
    MultiplyByColor(c.context, c.system, c.pool, Splat(opacity), amount);
    // The amount before any Fresnel scaling, needed again when the layer is marked opaque.
    const vlm_material_node a0 = amount;
    vlm_material_node coverageSource = a0;

    const Int32 fresnelMode = d.GetInt32(b + LAYER_FRESNEL_MODE, 0);
    // Mode 1 builds a Fresnel node from an index alone, mode 2 a conductor node that also takes an
    // absorption. Other values leave the amount without any Fresnel scaling.
    if (fresnelMode == 1 || fresnelMode == 2)
    {
      const Float64 ior = d.GetFloat(b + LAYER_IOR, 0);
      const Float64 k = d.GetFloat(b + LAYER_EXTINCTION, 0);
      const Int32 preset = d.GetInt32(b + LAYER_METAL_PRESET, 0);
      // An index of refraction from its link (at least 1) or the value.
      auto iorFrom = [&](Int32 linkId) -> Result<vlm_material_node> {
        if (BaseShader* link = ReadShaderLink(d, linkId))
        {
          // The value acts as a scale for the linked shader, so a texel of 0.5 with an index of 3
          // gives 1.5. Only this path is held at 1 or above; a plain value is used as entered.
          Result<vlm_material_node> node = ShaderNode(c, link, ior);
          if (!node || !node.GetValue())
            return node;
          return MaxWithConstant(c.context, c.system, c.pool, node.GetValue(), {1, 1, 1, 0});
        }
        return Constant(c, Splat(ior));
      };
      // kNode stays null in mode 1, where it is not read.
      Result<vlm_material_node> iorNode = static_cast<vlm_material_node>(nullptr);
      Result<vlm_material_node> kNode = static_cast<vlm_material_node>(nullptr);
      if (fresnelMode == 1)
        iorNode = iorFrom(b + LAYER_IOR_LINK);
      else if (preset >= 1)
      {
        // A preset supplies both colours itself, so the links and values for index and extinction
        // are not read in this case.
        Vec3 n{}, kColor{};
        GetMetalPresetColors(d, b, preset, n, kColor);
        iorNode = Constant(c, n);
        kNode = Constant(c, kColor);
      }
      else
      {
        iorNode = iorFrom(b + LAYER_CONDUCTOR_IOR_LINK);
        if (BaseShader* link = ReadShaderLink(d, b + LAYER_EXTINCTION_LINK))
          kNode = ShaderNode(c, link, k);
        else
          kNode = Constant(c, Splat(k));
      }
      if (!iorNode)
        return iorNode;
      if (!kNode)
        return kNode;
      // The strength also scales its linked shader and is used directly as a constant otherwise.
      const Float64 s = d.GetFloat(b + LAYER_FRESNEL_STRENGTH, 0);
      Result<vlm_material_node> sNode = static_cast<vlm_material_node>(nullptr);
      if (BaseShader* link = ReadShaderLink(d, b + LAYER_FRESNEL_STRENGTH_LINK))
        sNode = ShaderNode(c, link, s);
      // Covers two cases at once: no link at all, and a link whose shader gave no node. An error
      // skips this test and is returned below.
      if (sNode && !sNode.GetValue())
        sNode = Constant(c, Splat(s));
      if (!sNode)
        return sNode;
      const bool invert = d.GetBool(b + LAYER_FRESNEL_INVERT, false);
      const bool opaque = d.GetBool(b + LAYER_FRESNEL_OPAQUE, false);

      Result<vlm_material_node> fresnel =
        NewNode(c, fresnelMode == 1 ? VLM_MATERIAL_NODE_FRESNEL : VLM_MATERIAL_NODE_FRESNEL_CONDUCTOR);
      if (!fresnel)
        return fresnel;
      vlm_material_node f = fresnel.GetValue();
      Result<void> set = OK();
      if (fresnelMode == 2)
      {
        // Preset 26 is sent as index 0, the same as when no preset is chosen, although its colours
        // were still taken from the preset branch above.
        const Float64 m = preset == 26 ? 0.0 : static_cast<Float64>(preset);
        set = SetF(c.context, f, "metal_index", m, m, m, 1.0);
        if (set)
          set = SetN(c.context, f, "absorption", kNode.GetValue());
      }
      if (set)
        set = SetN(c.context, f, "ior", iorNode.GetValue());
      if (!set)
        return set.GetError();
      // Inverted before the strength is applied, so a strength of 0 gives a factor of 1 with or
      // without the inversion.
      if (invert)
      {
        Result<vlm_material_node> inverted = InvertNode(c.context, c.system, c.pool, f);
        if (!inverted)
          return inverted;
        f = inverted.GetValue();
      }
      // From 1 towards the Fresnel term by the strength: (1 - s) + F s.
      Result<vlm_material_node> oneMinusS = InvertNode(c.context, c.system, c.pool, sNode.GetValue());
      if (!oneMinusS)
        return oneMinusS;
      Result<vlm_material_node> fs = MultiplyNodes(c.context, c.system, c.pool, f, sNode.GetValue());
      if (!fs)
        return fs;
      Result<vlm_material_node> factor = AddNodes(c.context, c.system, c.pool, oneMinusS.GetValue(), fs.GetValue());
      if (!factor)
        return factor;
      Result<vlm_material_node> scaled = MultiplyNodes(c.context, c.system, c.pool, amount, factor.GetValue());
      if (!scaled)
        return scaled;
      amount = scaled.GetValue();
      // An opaque layer hides what lies below by its full amount at each angle. Otherwise the
      // Fresnel term, inverted if asked for, decides how much is hidden.
      coverageSource = opaque ? a0 : f;
    }

    // Uses w as the layers above have left it, so this must come before w is lowered for the
    // layers below.
    Result<vlm_material_node> layerWeight = MultiplyNodes(c.context, c.system, c.pool, amount, w);
    if (!layerWeight)
      return layerWeight;
    if (d.GetInt32(b + LAYER_MODE, 0) == 0)
    {
      // A normal layer covers what lies below it.
      Result<vlm_material_node> left = Average(c, coverageSource);
      if (left)
        left = InvertNode(c.context, c.system, c.pool, left.GetValue());
      if (left)
        left = MultiplyNodes(c.context, c.system, c.pool, w, left.GetValue());
      if (!left)
        return left;
      w = left.GetValue();
    }
    vlm_material_node lw = layerWeight.GetValue();
    // Brightness and the channel's strength come in after w was lowered: they change how bright
    // this layer is, not how much it hides of the layers below.
    const Float64 g = d.GetFloat(b + LAYER_BRIGHTNESS, 1.0) * strength;
    MultiplyByColor(c.context, c.system, c.pool, Splat(g), lw);
    if (BaseShader* texture = ReadShaderLink(d, b + LAYER_TEXTURE_LINK))
    {
      Result<vlm_material_node> textureNode = ShaderNode(c, texture, 1.0);
      if (!textureNode)
        return textureNode;
      // A texture without a node is ignored, and the layer keeps its untextured weight.
      if (textureNode.GetValue())
      {
        Result<vlm_material_node> textured = MultiplyNodes(c.context, c.system, c.pool, lw, textureNode.GetValue());
        if (!textured)
          return textured;
        lw = textured.GetValue();
      }
    }
    Result<vlm_material_node> tinted = MultiplyNodes(c.context, c.system, c.pool, color.GetValue(), lw);
    if (!tinted)
      return tinted;
    const Int32 separation = d.GetInt32(b + LAYER_SEPARATION, 3);
    // Value 3 keeps the layer out of coverage, so it takes nothing from the transparency's
    // leftover weight that colour and luminance receive.
    if (separation != 3)
    {
      Result<vlm_material_node> reduce = NewNode(c, VLM_MATERIAL_NODE_ARITHMETIC);
      if (!reduce)
        return reduce;
      if (separation >= 0 && separation <= 4)
      {
        // For a tinted colour of (0.2, 0.5, 0.8) value 1 adds 0.2 to the coverage, value 2 adds
        // 0.8, and 0 or 4 add the average, 0.5.
        const vlm_uint op = separation == 1   ? VLM_ARITHMETIC_MIN
                            : separation == 2 ? VLM_ARITHMETIC_MAX
                                              : VLM_ARITHMETIC_AVERAGE_XYZ;
        Result<void> set = SetU(c.context, reduce.GetValue(), "op", op);
        if (set)
          set = SetN(c.context, reduce.GetValue(), "color0", tinted.GetValue());
        if (!set)
          return set.GetError();
      }
      // Sums over the layers, so the total can pass 1; this is dealt with once, when the final
      // weight is made.
      Result<vlm_material_node> sum = AddNodes(c.context, c.system, c.pool, coverage, reduce.GetValue());
      if (!sum)
        return sum;
      coverage = sum.GetValue();
    }
    Result<vlm_material_node> layerNode = ConvertReflectionLayer(c, &layer, normal);
    if (!layerNode)
      return layerNode;
    // The tinted weight carries opacity, Fresnel, running weight, brightness and texture, so this
    // one input scales the whole layer.
    Result<void> set = SetN(c.context, layerNode.GetValue(), "color", tinted.GetValue());
    if (!set)
      return set.GetError();
    try
    {
      layers.push_back(layerNode.GetValue());
    }
    catch (const std::bad_alloc&)
    {
      return OutOfMemoryError(BREVIX_SOURCE_POS);
    }
  }

  // No visible layer had any opacity, so the weight keeps its incoming value.
  if (layers.empty())
    return static_cast<vlm_material_node>(nullptr);
  // L0 + (L1 + (... + Ln-1)).
  vlm_material_node chain = layers.back();
  // Starts at the second to last layer and counts down to 0. Three layers run with i = 1 and i =
  // 0, giving L1 + L2 and then L0 + (L1 + L2); a single layer skips the loop and is returned as it
  // is.
  for (size_t i = layers.size() - 1; i-- > 0;)
  {
    Result<vlm_material_node> add = NewNode(c, VLM_MATERIAL_NODE_ADD);
    if (!add)
      return add;
    Result<void> set = SetN(c.context, add.GetValue(), "color0", layers[i]);
    if (set)
      set = SetN(c.context, add.GetValue(), "color1", chain);
    if (!set)
      return set.GetError();
    chain = add.GetValue();
  }
  if (coverage)
  {
    // The weight becomes incoming * max(0, 1 - coverage): 0.8 with a coverage of 0.25 gives 0.6,
    // and a coverage of 1.3 gives 0. Without the clamp the colour channel would be added with a
    // negative weight.
    Result<vlm_material_node> left = InvertNode(c.context, c.system, c.pool, coverage);
    if (left)
      left = ClampToZero(c.context, c.system, c.pool, left.GetValue());
    if (left)
      left = MultiplyNodes(c.context, c.system, c.pool, incoming, left.GetValue());
    if (!left)
      return left;
    weight = left.GetValue();
  }
  return chain;
}

// Makes the node for one layer in three steps: the normal, the distribution, then the inputs that
// this distribution takes. The color input is left open, and both callers, the reflectance and the
// transparency channel, connect their own weight to it.
Result<vlm_material_node> ConvertReflectionLayer(ChannelConverter& c, const ReflectionLayer* layer,
                                                 vlm_material_node normal)
{
  if (!layer)
    return IllegalArgumentError(BREVIX_SOURCE_POS, "Condition reflectionLayer != nullptr not fulfilled. ");
  const BaseMaterial* material = c.data._baseMaterial;
  if (!material)
    return MissingMaterial();
  const BaseContainer& d = material->GetData();
  const Int32 b = layer->GetDataId();
  const Int32 fresnelMode = d.GetInt32(b + LAYER_FRESNEL_MODE, 0);
  const Float64 ior = d.GetFloat(b + LAYER_IOR, 0);
  BaseShader* iorLink = ReadShaderLink(d, b + LAYER_IOR_LINK);
  const Float64 rho = d.GetFloat(b + LAYER_ROUGHNESS, 1.0);
  BaseShader* roughnessLink = ReadShaderLink(d, b + LAYER_ROUGHNESS_LINK);
  const Int32 bumpMode = d.GetInt32(b + LAYER_BUMP_MODE, 0);
  const Float64 beta = d.GetFloat(b + LAYER_BUMP_STRENGTH, 1.0);
  BaseShader* bumpLink = ReadShaderLink(d, b + LAYER_BUMP_STRENGTH_LINK);

  // The layer's normal.
  vlm_material_node layerNormal = nullptr;
  // A layer strength this small leaves the layer flat: not even the normal passed in is used.
  if (beta > 1e-4)
  {
    // A null strength stands for full strength: no shader node and a value of 0.9999 or more. A
    // value of 0.5 becomes a constant node.
    Result<vlm_material_node> strength = static_cast<vlm_material_node>(nullptr);
    if (bumpLink)
      strength = ShaderNode(c, bumpLink, beta);
    else if (beta < 0.9999)
      strength = Constant(c, Splat(beta));
    if (!strength)
      return strength;
    vlm_material_node s = strength.GetValue();
    Result<vlm_material_node> n = static_cast<vlm_material_node>(nullptr);
    if (bumpMode == 1 || bumpMode == 2)
    {
      const Float64 k = d.GetFloat(b + (bumpMode == 1 ? LAYER_BUMP_FACTOR : LAYER_NORMAL_FACTOR), 1.0);
      // The factor is folded into the strength; at full strength there is no node to scale, so the
      // factor itself becomes the constant.
      if (s)
        MultiplyByColor(c.context, c.system, c.pool, Splat(k), s);
      else
      {
        Result<vlm_material_node> constant = Constant(c, Splat(k));
        if (!constant)
          return constant;
        s = constant.GetValue();
      }
      vlm_material_node flip = nullptr;
      if (bumpMode == 2)
      {
        // The y flag works the other way round from x and z: with all three switches off the
        // vector is (0, 1, 0).
        Result<vlm_material_node> f =
          Constant(c, Vec3{{d.GetBool(b + LAYER_NORMAL_FLIP_X, false) ? 1.0 : 0.0,
                            d.GetBool(b + LAYER_NORMAL_FLIP_Y, false) ? 0.0 : 1.0,
                            d.GetBool(b + LAYER_NORMAL_SWAP, false) ? 1.0 : 0.0}});
        if (!f)
          return f;
        flip = f.GetValue();
      }
      // A layer without a texture gets a null node back, which counts as no normal rather than as
      // an error.
      n = CreateBumpNode(c, bumpMode == 1 ? VLM_MATERIAL_NODE_BUMP_MAP : VLM_MATERIAL_NODE_NORMAL_MAP,
                         ReadShaderLink(d, b + LAYER_BUMP_TEXTURE), s, flip);
    }
    else if (bumpMode == 0 && s)
    {
      // The material's own bump or normal texture at the layer's strength.
      vlm_uint type = VLM_MATERIAL_NODE_BUMP_MAP;
      BaseShader* texture = nullptr;
      Vec4 factor{{1, 0, 0, 0}};
      vlm_material_node flip = nullptr;
      // Bump comes before the normal map, in the same order as in Rebuild, so the layer picks the
      // texture that the shared normal was made from. With neither channel on, the texture stays
      // null and so does the normal.
      if (material->GetChannelState(CHANNEL_BUMP))
      {
        const Float64 k = d.GetFloat(BUMP_STRENGTH, 1.0);
        texture = ReadShaderLink(d, BUMP_TEXTURE);
        factor = Vec4{{k, k, k, k}};
      }
      else if (material->GetChannelState(CHANNEL_NORMAL))
      {
        type = VLM_MATERIAL_NODE_NORMAL_MAP;
        texture = ReadShaderLink(d, NORMAL_TEXTURE);
        factor = Vec4{{d.GetFloat(NORMAL_STRENGTH, 1.0), 0, 0, 0}};
        Result<vlm_material_node> f = Constant(c, Vec3{{d.GetBool(NORMAL_FLIP_X, false) ? 1.0 : 0.0,
                                                         d.GetBool(NORMAL_FLIP_Y, false) ? 0.0 : 1.0,
                                                         d.GetBool(NORMAL_SWAP, false) ? 1.0 : 0.0}});
        if (!f)
          return f;
        flip = f.GetValue();
      }
      // The shared node has the channel's strength fixed in it. A second node is built for this
      // layer, with the channel's strength multiplied by the layer's.
      MultiplyByColor4(c.context, c.system, c.pool, factor, s);
      n = CreateBumpNode(c, type, texture, s, flip);
    }
    else if (bumpMode == 0)
      n = normal;
    // At full strength in mode 0 the node passed in is reused, with no copy of it made.
    if (!n)
      return n;
    layerNormal = n.GetValue();
  }

  // The distribution.
  const Int32 distribution = d.GetInt32(b + LAYER_DISTRIBUTION, 3);
  // Distribution values not listed below keep this diffuse type.
  vlm_uint type = VLM_MATERIAL_NODE_DIFFUSE;
  switch (distribution)
  {
    case 0:
    case 3: type = VLM_MATERIAL_NODE_MICROFACET; break;
    case 2: type = VLM_MATERIAL_NODE_MICROFACET_BECKMANN; break;
    case 4: type = VLM_MATERIAL_NODE_PHONG; break;
    case 5: type = VLM_MATERIAL_NODE_WARD; break;
    case 8: type = VLM_MATERIAL_NODE_ORENNAYAR; break;
    default: break;
  }
  const bool microfacet = type == VLM_MATERIAL_NODE_MICROFACET || type == VLM_MATERIAL_NODE_MICROFACET_BECKMANN ||
                          type == VLM_MATERIAL_NODE_PHONG;
  // A constant roughness near 0 is a perfect mirror, which has its own node type. A linked shader
  // rules this out, since its texels can be rough wherever the value says otherwise.
  if (microfacet && !roughnessLink && rho <= 1e-4)
    type = VLM_MATERIAL_NODE_REFLECTION;
  Result<vlm_material_node> made = NewNode(c, type);
  if (!made)
    return made;
  vlm_material_node node = made.GetValue();

  // Worked out after the change to the mirror type, which takes neither roughness nor index, so
  // that neither input is set on it.
  const bool takesRoughness = type != VLM_MATERIAL_NODE_DIFFUSE && type != VLM_MATERIAL_NODE_REFLECTION;
  const bool takesIor = fresnelMode != 0 && takesRoughness && type != VLM_MATERIAL_NODE_WARD &&
                        type != VLM_MATERIAL_NODE_ORENNAYAR;
  if (takesRoughness)
  {
    const bool ward = type == VLM_MATERIAL_NODE_WARD;
    // Ward has one roughness per direction and gets the same value in both; the other types have
    // one input, and the null second name is skipped.
    for (const char* input : {ward ? "roughness_x" : "roughness", ward ? "roughness_y" : nullptr})
    {
      if (!input)
        continue;
      Result<void> set = OK();
      if (roughnessLink)
      {
        // The call takes the node by address, so it is given a copy, and node still names the
        // layer's node afterwards.
        vlm_material_node target = node;
        set = ConnectShaderToInput(c.context, c.data, c.system, c.settings, roughnessLink, rho, input, &target, c.pool);
      }
      else
      {
        // The stored roughness is rho to the power of 1.5: 0.25 becomes 0.125, while 0 and 1 stay
        // as they are. A linked shader gets rho unchanged as its scale.
        const Float64 r = std::sqrt(rho * rho * rho);
        set = SetF(c.context, node, input, r, 0, 0, 0);
      }
      if (!set)
        return set.GetError();
    }
  }
  // Only for layers with a Fresnel mode; otherwise the node keeps the index it was created with.
  if (takesIor)
  {
    Result<void> set = OK();
    if (iorLink)
    {
      vlm_material_node target = node;
      set = ConnectShaderToInput(c.context, c.data, c.system, c.settings, iorLink, ior, "ior", &target, c.pool);
    }
    else
      set = SetF(c.context, node, "ior", ior, 0, 0, 0);
    if (!set)
      return set.GetError();
  }
  if (layerNormal)
  {
    Result<void> set = SetN(c.context, node, "normal", layerNormal);
    if (!set)
      return set.GetError();
  }
  return node;
}

// Shared by the bump and normal channels and by single reflection layers. It gives null without an
// error when there is no texture or the texture yields no node, and strength and flip may be null,
// in which case their inputs are not set.
Result<vlm_material_node> CreateBumpNode(ChannelConverter& c, vlm_uint type, BaseShader* texture,
                                         vlm_material_node strength, vlm_material_node flip)
{
  if (!texture)
    return static_cast<vlm_material_node>(nullptr);
  // The texels are heights or directions, not colours, so they are read with colour conversion
  // switched off and with the bump flag set.
  Result<vlm_material_node> textureNode = ShaderNodeWithoutConversion(c, texture, false, true);
  if (!textureNode)
    return textureNode;
  if (!textureNode.GetValue())
  {
    LogMessage("Bump node could not be created, so it can't be used.", LOG_ERROR);
    return static_cast<vlm_material_node>(nullptr);
  }
  Result<vlm_material_node> made = NewNode(c, type);
  if (!made)
    return made;
  const vlm_material_node node = made.GetValue();
  Result<void> set = SetN(c.context, node, "color", textureNode.GetValue());
  if (!set)
    return set.GetError();
  // Registering the texture node lets BuildTextureProjection connect it to a new uv node later,
  // without the material being rebuilt.
  ConnectUvAndRegister(c.context, textureNode.GetValue(), c.data._uvNode, c.data._uvConsumers);
  if (strength)
    set = SetN(c.context, node, "bumpscale", strength);
  if (set && flip)
    set = SetN(c.context, node, "flipaxis", flip);
  if (!set)
    return set.GetError();
  return node;
}

Result<vlm_material_node> ConvertBumpChannel(ChannelConverter& c)
{
  const BaseMaterial* material = c.data._baseMaterial;
  if (!material)
    return MissingMaterial();
  const BaseContainer& d = material->GetData();
  // Bump takes the strength in all components, whereas the normal channel below passes it in x
  // alone.
  Result<vlm_material_node> strength = Constant(c, Splat(d.GetFloat(BUMP_STRENGTH, 1.0)));
  if (!strength)
    return strength;
  return CreateBumpNode(c, VLM_MATERIAL_NODE_BUMP_MAP, ReadShaderLink(d, BUMP_TEXTURE), strength.GetValue(), nullptr);
}

Result<vlm_material_node> ConvertNormalChannel(ChannelConverter& c)
{
  const BaseMaterial* material = c.data._baseMaterial;
  if (!material)
    return MissingMaterial();
  const BaseContainer& d = material->GetData();
  Result<vlm_material_node> strength =
    CreateConstantColorNode4(c.context, c.system, Vec4{{d.GetFloat(NORMAL_STRENGTH, 1.0), 0, 0, 0}}, c.pool);
  if (!strength)
    return strength;
  Result<vlm_material_node> flip =
    Constant(c, Vec3{{d.GetBool(NORMAL_FLIP_X, false) ? 1.0 : 0.0, d.GetBool(NORMAL_FLIP_Y, false) ? 0.0 : 1.0,
                      d.GetBool(NORMAL_SWAP, false) ? 1.0 : 0.0}});
  if (!flip)
    return flip;
  // The same strength and flip layout as the mode 0 path in ConvertReflectionLayer; the two must
  // change together, or layers would bend differently from the rest of the surface.
  return CreateBumpNode(c, VLM_MATERIAL_NODE_NORMAL_MAP, ReadShaderLink(d, NORMAL_TEXTURE), strength.GetValue(),
                        flip.GetValue());
}

// ---------------------------------------------------------------------------------------------
// The classic material's rebuild
// ---------------------------------------------------------------------------------------------

Result<void> LegacyMaterial::Update(BaseMaterial* material, SceneTranslationInfo& info)
{
  // Stored before the type is tested, so the data refers to this material even when the call ends
  // without a rebuild. A null or other material type is accepted and leaves the existing nodes
  // alone.
  _perMaterialData._baseMaterial = material;
  if (!material || material->GetType() != TYPE_MATERIAL)
    return OK();
  _perMaterialData._retryBake = false;
  // Set ahead of the rebuild, so that a change is noted even if Rebuild returns early with an
  // error.
  _changed = true;
  LogMessage(" -- Rebuild Triggered -- ", LOG_DEBUG);
  return Rebuild(info._materialSystem, info._defaultMaterial, info._conversionSettings);
}

// The order of the steps is part of the result. The normal comes first because transparency,
// reflectance and colour all take it; transparency then sets the weight, reflectance lowers it,
// and colour and luminance use what is left. A step that fails ends the rebuild with its error and
// no surface set.
Result<void> LegacyMaterial::Rebuild(vlm_material_system system, vlm_material_node defaultSurface,
                                     const ConversionSettings& settings)
{
  if (!_perMaterialData._baseMaterial)
    return IllegalStateError(BREVIX_SOURCE_POS,
                             "Condition _perMaterialData._baseMaterial != nullptr not fulfilled. ");
  if (_perMaterialData._baseMaterial->GetType() != TYPE_MATERIAL)
    return IllegalStateError(BREVIX_SOURCE_POS,
                             "Condition _perMaterialData._baseMaterial->GetType() == 5703 not fulfilled. ");
  if (!_renderContext)
    return IllegalStateError(BREVIX_SOURCE_POS, "Condition _renderContext != nullptr not fulfilled. ");
  // Comes after the three checks, so a call that can't run leaves the earlier nodes in place.
  ReleaseAllChannels();
  // The released surface is gone from the library: a rebuild that fails from here leaves none.
  SetVlmMaterial(nullptr);
  const BaseMaterial& material = *_perMaterialData._baseMaterial;
  vlm_material_node surface = nullptr;

  // Each step converts into a fresh pool that the channel's key then owns.
  auto channel = [&](Int32 key, const std::function<Result<vlm_material_node>(ChannelConverter&)>& convert,
                     vlm_material_node& node) -> Result<void> {
    // The converter holds a reference to this local pool, so it must not be used once the pool has
    // been moved away below.
    ReleasePool pool;
    ChannelConverter c{*_renderContext, _perMaterialData, system, settings, pool};
    Result<vlm_material_node> made = convert(c);
    // Handed over before the conversion's result is looked at, so nodes made ahead of a failure
    // are also owned by the key and go with the next ReleaseAllChannels.
    Result<void> assigned = AssignReleasePool(key, std::move(pool));
    if (!made)
      return made.GetError();
    if (!assigned)
      return assigned;
    node = made.GetValue();
    return OK();
  };
  // Keeps a channel's node under its key and adds it to the surface (in the channel's pool).
  auto addToSurface = [&](Int32 key, vlm_material_node node) -> Result<void> {
    // A null node leaves no entry under its key. The luminance step relies on this when it looks
    // for a transparency.
    if (!node)
      return OK();
    Result<void> stored = SetChannelNode(key, node);
    if (!stored)
      return stored;
    auto pool = _channelPools.find(key);
    if (pool == _channelPools.end())
      return IllegalStateError(BREVIX_SOURCE_POS, "Condition channel pool not fulfilled. ");
    // The sum node goes into the pool of the channel being added, next to the node it was made
    // for.
    Result<vlm_material_node> sum = AddShaders(*_renderContext, system, pool->second, surface, node);
    if (!sum)
      return sum.GetError();
    surface = sum.GetValue();
    return OK();
  };

  vlm_material_node normal = nullptr;
  {
    const bool bump = material.GetChannelState(CHANNEL_BUMP);
    // With both channels on, bump wins and the normal map is not used.
    const bool normalMap = !bump && material.GetChannelState(CHANNEL_NORMAL);
    if (bump || normalMap)
    {
      Result<void> step = channel(LEGACY_NORMAL, [&](ChannelConverter& c) {
        return bump ? ConvertBumpChannel(c) : ConvertNormalChannel(c);
      }, normal);
      if (!step)
        return step;
      if (normal)
      {
        Result<void> stored = SetChannelNode(LEGACY_NORMAL, normal);
        if (!stored)
          return stored;
      }
    }
  }

  // Still null after the transparency step if that channel is off, is set to give no weight, or
  // failed before it set one.
  vlm_material_node weight = nullptr;
  {
    vlm_material_node transparency = nullptr;
    // Runs even with the channel switched off, because the constant weight needs a pool that the
    // transparency key owns and the later channels depend on it.
    Result<void> step = channel(LEGACY_TRANSPARENCY, [&](ChannelConverter& c) -> Result<vlm_material_node> {
      vlm_material_node node = nullptr;
      if (material.GetChannelState(CHANNEL_TRANSPARENCY))
        node = ConvertTransparencyChannel(c, normal, weight);
      // No share was taken, so the later channels start from a full weight of 1.
      if (!weight)
      {
        Result<vlm_material_node> one = CreateConstantColorNode4(c.context, system, Vec4{{1, 1, 1, 1}}, c.pool);
        if (!one)
          return one;
        weight = one.GetValue();
      }
      return node;
    }, transparency);
    if (step)
      step = addToSurface(LEGACY_TRANSPARENCY, transparency);
    if (!step)
      return step;
  }

  if (material.GetChannelState(CHANNEL_REFLECTION))
  {
    vlm_material_node reflectance = nullptr;
    Result<void> step = channel(LEGACY_REFLECTANCE, [&](ChannelConverter& c) {
      // The weight goes in by reference and comes back lowered by the layers' coverage, so this
      // step has to precede colour and luminance.
      return ConvertReflectanceChannel(c, normal, weight);
    }, reflectance);
    if (step)
      step = addToSurface(LEGACY_REFLECTANCE, reflectance);
    if (!step)
      return step;
  }

  if (material.GetChannelState(CHANNEL_COLOR))
  {
    vlm_material_node diffuse = nullptr;
    // Colour and luminance both read the same weight; neither lowers it for the other.
    Result<void> step =
      channel(LEGACY_COLOR, [&](ChannelConverter& c) { return ConvertColorChannel(c, normal, weight); }, diffuse);
    if (step)
      step = addToSurface(LEGACY_COLOR, diffuse);
    if (!step)
      return step;
  }

  if (material.GetChannelState(CHANNEL_LUMINANCE))
  {
    vlm_material_node luminance = nullptr;
    Result<void> step =
      channel(LEGACY_LUMINANCE, [&](ChannelConverter& c) { return ConvertLuminanceChannel(c, weight); }, luminance);
    if (!step)
      return step;
    // The type decides, not the shader: a null node falls to the other branch, where addToSurface
    // ignores it.
    if (luminance && GetMaterialNodeType(luminance) == VLM_MATERIAL_NODE_VOLUME)
    {
      // A subsurface volume stays out of the surface; without a transparency the surface gets the
      // shader's transmissive lobe blended in (a failed blend keeps the surface as it was).
      if (_channelNodes.count(LEGACY_TRANSPARENCY) == 0)
      {
        // The lobe's nodes join the luminance pool, so they are released together with the volume
        // they belong to.
        auto pool = _channelPools.find(LEGACY_LUMINANCE);
        if (pool != _channelPools.end())
          (void)BlendSubsurfaceIntoSurface(*_renderContext, _perMaterialData, system, settings, surface, pool->second);
      }
      // Kept under a key of its own, which leaves LEGACY_LUMINANCE without a node in this case.
      Result<void> stored = SetChannelNode(LEGACY_VOLUME, luminance);
      if (!stored)
        return stored;
    }
    else
    {
      Result<void> stored = addToSurface(LEGACY_LUMINANCE, luminance);
      if (!stored)
        return stored;
    }
  }

  // No channel gave a node, so the caller's default surface is used; it is not in any of the
  // channel pools filled here.
  if (!surface)
    surface = defaultSurface;
  Result<void> stored = SetChannelNode(LEGACY_SURFACE, surface);
  if (!stored)
    return stored;
  SetVlmMaterial(surface);
  _changed = true;
  return OK();
}

// ---------------------------------------------------------------------------------------------
// Texture-tag projection
// ---------------------------------------------------------------------------------------------

vlm_material_node BuildTextureTagProjection(SceneEditContext& context, vlm_material_system system,
                                            const BaseTag* tag, const Matrix& objectMatrix,
                                            vlm_material_node& positionNode, vlm_material_node& normalNode,
                                            ReleasePool& pool)
{
  // Null also stands for failures and unknown projection modes further down, so a caller can't
  // tell them apart.
  if (!tag)
    return nullptr;
  const BaseContainer& t = tag->GetData();
  const Int32 mode = t.GetInt32(TEXTURE_PROJECTION, 0);
  const Float64 ox = t.GetFloat(TAG_OFFSET_X, 0), oy = t.GetFloat(TAG_OFFSET_Y, 0);
  // Keeps the divisions below finite and the sign intact: a length of 0 counts as 1e-10 and one of
  // -1e-12 as -1e-10. A length of 0.5 gives a scale of 2.
  auto length = [](Float64 l) { return std::fabs(l) < 1e-10 ? (l < 0 ? -1e-10 : 1e-10) : l; };
  const Float64 tx = 1.0 / length(t.GetFloat(TAG_LENGTH_X, 0)), ty = 1.0 / length(t.GetFloat(TAG_LENGTH_Y, 0));
  const Matrix tagMatrix = GetTextureTagMatrix(tag);

  Result<vlm_material_node> p = CreateLookupTransformNode(context, system, 8, pool);
  if (!p || !SetProjectionTransform(context, objectMatrix, tagMatrix, mode, p.GetValue()))
    return nullptr;
  // Set for all modes, even those that don't read it, since BuildTextureProjection connects it to
  // consumers of kind 2.
  positionNode = p.GetValue();

  vlm_material_node u = nullptr;
  switch (mode)
  {
    case 0:
    case 1:
    case 7:
    {
      // These modes have a projection node of their own that takes offset and scale together, so
      // they return directly and skip the scaling at the end.
      Result<vlm_uint> type = GetProjectionNodeType(mode);
      if (!type)
        return nullptr;
      Result<vlm_material_node> node = CreatePooledMaterialNode(context, system, type.GetValue(), pool);
      if (!node)
        return nullptr;
      // Outside mode 7 the x offset is reduced to its fraction, so 1.25 becomes 0.25 and -0.25
      // becomes 0.75, and y is moved by half a unit. Mode 7 takes both as entered.
      const Float64 ox2 = mode == 7 ? ox : ox - std::floor(ox);
      const Float64 oy2 = mode == 7 ? oy : oy - 0.5;
      if (!SetN(context, node.GetValue(), "position", positionNode) ||
          !SetF(context, node.GetValue(), "offscale", ox2, oy2, tx, ty))
        return nullptr;
      return node.GetValue();
    }
    case 2:
    case 5:
    {
      u = positionNode;
      // Maps a position of -1 to 1 onto uv of 0 to 1 with y turned over. With zero offsets x = -1
      // gives 0 and x = 1 gives 1, while y = 1 gives 0.
      MultiplyByColor(context, system, pool, Vec3{{0.5, -0.5, 0}}, u);
      // An unchanged node means the multiplication failed. Going on would hand the raw position
      // out as the uv.
      if (u == positionNode)
        return nullptr;
      if ((ox + 0.5) * (ox + 0.5) + (oy + 0.5) * (oy + 0.5) > 1e-10)
        AddColor(context, system, pool, Vec3{{0.5 - ox, 0.5 - oy, 0}}, u);
      break;
    }
    case 3:
    {
      // The cubic projection needs the surface normal as well as the position; this is the only
      // mode that sets normalNode.
      Result<vlm_material_node> n = CreateLookupTransformNode(context, system, 9, pool);
      if (!n || !SetNormalTransform(context, objectMatrix, tagMatrix, n.GetValue()))
        return nullptr;
      normalNode = n.GetValue();
      Result<vlm_material_node> cubic = CreatePooledMaterialNode(context, system, VLM_MATERIAL_NODE_PROJ_CUBIC, pool);
      if (!cubic || !SetN(context, cubic.GetValue(), "position", positionNode) ||
          !SetN(context, cubic.GetValue(), "normal", normalNode) ||
          !SetF(context, cubic.GetValue(), "offscale", ox, oy, tx, ty))
        return nullptr;
      return cubic.GetValue();
    }
    case 6:
    {
      Result<vlm_material_node> lookup = CreatePooledMaterialNode(context, system, VLM_MATERIAL_NODE_INPUT_LOOKUP, pool);
      if (!lookup || !SetU(context, lookup.GetValue(), "value", 0))
        return nullptr;
      u = lookup.GetValue();
      // The offset is taken off before the scaling below: u = 0.6 with an offset of 0.1 and a
      // length of 0.5 gives (0.6 - 0.1) * 2 = 1.0. A zero offset needs no node.
      if (ox * ox + oy * oy > 1e-10)
        AddColor(context, system, pool, Vec3{{-ox, -oy, 0}}, u);
      break;
    }
    default:
      return nullptr;
  }
  const Float64 tiles = tx * tx + ty * ty;
  if (!(tiles >= 0.9999999999 && tiles <= 1.0000000001))
    MultiplyByColor(context, system, pool, Vec3{{tx, ty, 0}}, u);
  return u;
}

// Builds a mask over the uv in two nodes: one that limits the uv to a number of repetitions, and
// one that picks the third component of its output as the mask value.
Result<vlm_material_node> BuildTileMask(SceneEditContext& context, vlm_material_system system, const BaseTag* tag,
                                        vlm_material_node uv, ReleasePool& pool)
{
  if (!tag)
    return IllegalArgumentError(BREVIX_SOURCE_POS, "Condition textureTag != nullptr not fulfilled. ");
  const BaseContainer& t = tag->GetData();
  Result<vlm_material_node> restrict = CreatePooledMaterialNode(context, system, VLM_MATERIAL_NODE_RESTRICT_UVW, pool);
  if (!restrict)
    return restrict;
  Result<void> set = SetN(context, restrict.GetValue(), "uv", uv);
  if (set)
  {
    // With the tile switch on the tag's own repetition counts are used; with it off the texture is
    // limited to one repetition in each direction.
    if (t.GetBool(TAG_TILE, false))
      set = SetF(context, restrict.GetValue(), "repetitions", t.GetFloat(TAG_REPEAT_X, 0), t.GetFloat(TAG_REPEAT_Y, 0), 0, 0);
    else
      set = SetF(context, restrict.GetValue(), "repetitions", 1, 1, 0, 0);
  }
  if (!set)
    return set.GetError();
  Result<vlm_material_node> mask = CreatePooledMaterialNode(context, system, VLM_MATERIAL_NODE_ARITHMETIC, pool);
  if (!mask)
    return mask;
  set = SetU(context, mask.GetValue(), "op", VLM_ARITHMETIC_SELECT_Z);
  if (set)
    set = SetN(context, mask.GetValue(), "color0", restrict.GetValue());
  if (!set)
    return set.GetError();
  return mask;
}

Result<void> MaterialBase::BuildTextureProjection(const BaseTag* tag, vlm_material_system system,
                                                  const Matrix& objectMatrix)
{
  if (!_renderContext)
    return IllegalStateError(BREVIX_SOURCE_POS, "Condition _renderContext != nullptr not fulfilled. ");
  SceneEditContext& context = *_renderContext;
  // The old projection nodes go first; if that fails, the stored pointers are left as they were.
  Result<void> released = _perMaterialData._releasePool.Release(context);
  if (!released)
    return released;
  PerMaterialData& d = _perMaterialData;
  // Cleared because the nodes behind them were just released, and because the builder writes these
  // two only for the modes that reach them.
  d._positionNode = nullptr;
  d._normalNode = nullptr;
  d._textureTagMatrix = GetTextureTagMatrix(tag);
  d._objectMatrix = objectMatrix;
  d._uvNode = BuildTextureTagProjection(context, system, tag, objectMatrix, d._positionNode, d._normalNode, d._releasePool);
  d._tileMaskNode = nullptr;
  // The mask reads the uv node, so without a projection there is none, whatever the tag asks for.
  if (d._uvNode && NeedsTileMask(tag))
  {
    Result<vlm_material_node> mask = BuildTileMask(context, system, tag, d._uvNode, d._releasePool);
    if (!mask)
      return mask.GetError();
    d._tileMaskNode = mask.GetValue();
  }
  // The texture nodes outlive the projection and still refer to its old nodes, so each is
  // connected again: kind 2 to the position, the others to the uv.
  for (const auto& [node, kind] : d._uvConsumers)
  {
    Result<void> connected = ConnectUv(context, node, kind == 2 ? d._positionNode : d._uvNode);
    if (!connected)
      return connected;
  }
  _changed = true;
  return OK();
}

// ---------------------------------------------------------------------------------------------
// Layering of texture-tag materials
// ---------------------------------------------------------------------------------------------

namespace
{

bool IsMarked(const std::vector<UInt64>& mask, size_t i)
{
  // One bit per slot: index 70 is bit 6 of word 1. Indices past the end of the mask count as
  // unmarked.
  return i / 64 < mask.size() && ((mask[i / 64] >> (i % 64)) & 1) != 0;
}

// The classic material's alpha: its alpha texture, as it is or as a colour key, inverted on request.
vlm_material_node ClassicAlpha(SceneEditContext& context, SceneTranslationInfo& scene, ReleasePool& pool,
                               MaterialBase& material)
{
  BaseMaterial* host = material.GetBaseMaterial();
  // Null means no alpha, which BlendLayer treats as an opaque layer; the failures below end the
  // same way.
  if (!host || !host->GetChannelState(CHANNEL_ALPHA))
    return nullptr;
  const BaseContainer& d = host->GetData();
  BaseShader* shader = ReadShaderLink(d, ALPHA_TEXTURE);
  if (!shader)
    return nullptr;
  ChannelConverter c{context, material.GetPerMaterialData(), scene._materialSystem, scene._conversionSettings, pool};
  Result<vlm_material_node> texture = ShaderNodeWithoutConversion(c, shader, d.GetBool(ALPHA_PREMULTIPLIED, false), false);
  if (!texture || !texture.GetValue())
    return nullptr;
  vlm_material_node alpha = texture.GetValue();
  // Without the soft switch the texture is compared with a key colour instead of being used as a
  // gradual alpha.
  if (!d.GetBool(ALPHA_SOFT, false))
  {
    const Vec3 key = d.GetVector(ALPHA_KEY, Vec3{});
    Vec3 tolerance = d.GetVector(ALPHA_TOLERANCE, Vec3{});
    // Applied to each component on its own, so (0, 0.2, 0) becomes (0.001, 0.2, 0.001) and no
    // component is left with a zero tolerance.
    for (int i = 0; i < 3; ++i)
      if (tolerance[i] == 0)
        tolerance[i] = 0.001;
    Result<vlm_material_node> keyed = NewNode(c, VLM_MATERIAL_NODE_THRESHOLD);
    if (!keyed || !SetN(context, keyed.GetValue(), "color0", alpha) ||
        !SetF(context, keyed.GetValue(), "color1", key[0], key[1], key[2], key[0]) ||
        !SetF(context, keyed.GetValue(), "weight", tolerance[0], tolerance[1], tolerance[2], tolerance[0]))
      return nullptr;
    alpha = keyed.GetValue();
  }
  // Comes last, so it turns over the result of the colour key as well as a soft alpha.
  if (d.GetBool(ALPHA_INVERT, false))
  {
    Result<vlm_material_node> inverted = InvertNode(context, scene._materialSystem, pool, alpha);
    if (!inverted)
      return nullptr;
    alpha = inverted.GetValue();
  }
  return alpha;
}

}  // namespace

// Blends a surface over the result below it, with the alpha, the tile mask or their product as the
// weight. A step that fails returns the surface unblended, so the caller gets a usable material in
// any case. With neither alpha nor mask there is nothing to blend, and the surface hides all
// below.
vlm_material_node BlendLayer(SceneEditContext& context, SceneTranslationInfo& scene, ReleasePool& pool,
                             vlm_material_node surface, vlm_material_node lower, vlm_material_node alpha,
                             vlm_material_node tileMask)
{
  const vlm_material_system system = scene._materialSystem;
  vlm_material_node w = tileMask;
  if (alpha)
  {
    w = alpha;
    // Alpha 0.5 in a tile with mask 1 gives 0.5, and outside it 0. Without a lower layer the two
    // must stay apart, because outside the tile the default surface shows and not the transparent
    // one.
    if (tileMask && lower)
    {
      Result<vlm_material_node> product = MultiplyNodes(context, system, pool, alpha, tileMask);
      if (!product)
        return surface;
      w = product.GetValue();
    }
  }
  if (!w)
    return surface;
  vlm_material_node below = lower;
  bool transparent = false;
  // With a tile mask alone and nothing below, the default surface fills the area around the tile.
  if (!below && !alpha)
    below = scene._defaultMaterial;
  // With an alpha and nothing below, the cut-out parts should let light through, so a transparent
  // node takes the lower place.
  if (!below)
  {
    Result<vlm_material_node> clear = CreatePooledMaterialNode(context, system, VLM_MATERIAL_NODE_TRANSPARENT, pool);
    if (!clear)
      return surface;
    below = clear.GetValue();
    transparent = true;
  }
  Result<vlm_material_node> blend = CreatePooledMaterialNode(context, system, VLM_MATERIAL_NODE_BLEND, pool);
  // Weight 1 shows the surface and weight 0 what lies below.
  if (!blend || !SetN(context, blend.GetValue(), "weight", w) || !SetN(context, blend.GetValue(), "color1", surface) ||
      !SetN(context, blend.GetValue(), "color0", below))
    return surface;
  // A second blend is needed only if the mask was left out of the weight above: alpha and mask
  // both given, but no lower layer.
  if (!transparent || !tileMask)
    return blend.GetValue();
  // Outside the tiles the default surface, inside the alpha-blended layer.
  Result<vlm_material_node> outer = CreatePooledMaterialNode(context, system, VLM_MATERIAL_NODE_BLEND, pool);
  if (!outer || !SetN(context, outer.GetValue(), "weight", tileMask) ||
      !SetN(context, outer.GetValue(), "color0", scene._defaultMaterial) ||
      !SetN(context, outer.GetValue(), "color1", blend.GetValue()))
    return surface;
  return outer.GetValue();
}

// Works in two passes: the first walks down the slots and collects those that can be seen, the
// second blends them from the bottom up. The result is null when no marked slot with a material is
// found.
Result<vlm_material_node> BuildLayeredMaterial(SceneEditContext& context, SceneTranslationInfo& scene, ReleasePool& pool,
                                               std::unordered_map<void*, vlm_material_node>& layerCache,
                                               const std::vector<MaterialSlot>& slots, const std::vector<UInt64>& mask,
                                               size_t currentIndex)
{
  (void)layerCache;
  if (currentIndex >= slots.size())
    return IllegalArgumentError(BREVIX_SOURCE_POS, "Condition currentNodeIndex < materials.GetCount() not fulfilled. ");
  // The slots the layering reaches, top first: from the current index down to the first marked
  // slot; when that slot lets the layers below through, on from the index below it. Walked as a list
  // so that a deep stack of tags does not deepen the call stack.
  struct Layer
  {
    MaterialBase* material;
    size_t index;
    bool classic;
  };
  std::vector<Layer> chain;
  // Counts down without letting the unsigned index wrap: with currentIndex 2 the body sees 2, 1
  // and 0.
  for (size_t next = currentIndex + 1; next-- > 0;)
  {
    // An unmarked or empty slot is passed over and does not end the walk.
    if (!IsMarked(mask, next) || !slots[next].material)
      continue;
    MaterialBase& material = *slots[next].material;
    const BaseMaterial* host = material.GetBaseMaterial();
    const bool classic = host && host->GetType() == TYPE_MATERIAL;
    // A tile mask lets lower layers through around the tile, even in the bottom slot; an alpha
    // counts only if there is a slot below. Take marked slots 3, 1 and 0: if 3 has an alpha and 1
    // is opaque, the chain is 3 and 1, and slot 0 is not reached.
    const bool passes = classic && (material.GetTileMaskNode() || (next > 0 && material.HasAlpha()));
    try
    {
      chain.push_back(Layer{&material, next, classic});
    }
    catch (const std::bad_alloc&)
    {
      return OutOfMemoryError(BREVIX_SOURCE_POS);
    }
    if (!passes)
      break;
  }
  // From the bottom up: each layer blends over the result below it.
  vlm_material_node below = nullptr;
  for (size_t j = chain.size(); j-- > 0;)
  {
    MaterialBase& material = *chain[j].material;
    // Only the last entry of the chain has nothing below it, which sends BlendLayer to the default
    // or transparent surface.
    const vlm_material_node lower = j + 1 < chain.size() ? below : nullptr;
    const vlm_material_node* surface = material.GetSurfaceMaterial();
    // Used as it is for materials that are not classic or have no surface; they hide whatever is
    // below them.
    vlm_material_node result = material.GetVlmMaterial();
    if (chain[j].classic && surface && *surface)
    {
      // Both kinds can sit on a classic host material and differ only in where the alpha comes
      // from. The cast to NodeMaterial depends on this type test.
      if (material.GetMaterialType() == MATERIAL_TYPE::NODE)
        result = BlendLayer(context, scene, pool, *surface, lower, static_cast<NodeMaterial&>(material).GetAlphaNode(),
                            material.GetTileMaskNode());
      else if (material.GetMaterialType() == MATERIAL_TYPE::CVXLEGACY)
        result = BlendLayer(context, scene, pool, *surface, lower, ClassicAlpha(context, scene, pool, material),
                            material.GetTileMaskNode());
    }
    below = result;
  }
  return below;
}

}  // namespace brevix::glintwork
