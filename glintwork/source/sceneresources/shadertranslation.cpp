/*
 * Rebuilds a host shader as one node of the material system and mixes it with a channel's colour.
 * CreateVlmNodeFromShader picks a translator by shader type and reads its answer in a fixed order:
 * an error gives the magenta constant, a node is used, and neither sends the shader to ImageNode.
 * The node then gets its texture coordinates and the scale where its type needs them. New nodes go
 * through the caller's pool, while images stay with the context's image cache.
 */
#include "sceneresources/shadertranslation.h"

#include "sceneresources/shaderbuffers.h"
#include "sceneresources/shaderimages.h"
#include "utility.h"

namespace brevix::glintwork
{

namespace
{

// Engine lookups of the input-lookup node's "value".
constexpr vlm_uint LOOKUP_OBJECT_COLOR = 14;
constexpr vlm_uint LOOKUP_CLONE_COLOR = 19;
constexpr vlm_uint LOOKUP_CLONE_INDEX_RATIO = 20;

const Vec3 MAGENTA{{1.0, 0.0, 1.0}};

Int32 SetF(vlm_material_node node, const char* name, const Vec3& c, Float64 w)
{
  return SetInputF4(node, name, c[0], c[1], c[2], w);
}

ShaderNodeResult Failed(const Error& error) { return {error, nullptr}; }

// The translators' argument check.
#define CHECK_SHADER_ARGUMENT(shader)                                                                 \
  do                                                                                                  \
  {                                                                                                   \
    if (!(shader))                                                                                    \
      return Failed(ConditionError(ErrorKind::ILLEGAL_ARGUMENT, BREVIX_SOURCE_POS, #shader " != nullptr")); \
  } while (0)

// Last resort of the dispatcher. When even the constant cannot be created, the result is empty and
// without error, so a caller simply finds no node to connect.
ShaderNodeResult MagentaNode(SceneEditContext& context, vlm_material_system system, ReleasePool& pool)
{
  Result<vlm_material_node> node = CreateConstantColorNode(context, system, MAGENTA, pool);
  if (!node)
    return {};
  return {std::nullopt, node.GetValue()};
}

// Two colours of the shader with the colour rule on the node's "color0" and "color1".
ShaderNodeResult TwoColorNode(SceneEditContext& context, vlm_material_system system, const ConversionSettings& settings,
                              const BaseShader* baseShader, ReleasePool& pool, vlm_uint type, Int32 id0,
                              const Vec3& default0, Int32 id1, const Vec3& default1,
                              const std::function<Int32(vlm_material_node)>& first)
{
  const BaseContainer& bc = baseShader->GetData();
  const Vec3 c0 = settings.ConvertColor(bc.GetVector(id0, default0));
  const Vec3 c1 = settings.ConvertColor(bc.GetVector(id1, default1));
  Result<vlm_material_node> made = CreatePooledMaterialNode(context, system, type, pool);
  if (!made)
    return Failed(made.GetError());
  const vlm_material_node node = made.GetValue();
  Result<void> set = ExecuteSettersLocked(context, [&]() -> Int32 {
    // `first` may be empty. When given it runs before the colours, and a failing status from it
    // skips both of them, so that the first failure is the one reported.
    Int32 status = first ? first(node) : VLM_SUCCESS;
    if (status == VLM_SUCCESS)
      status = SetF(node, "color0", c0, 1.0);
    return status == VLM_SUCCESS ? SetF(node, "color1", c1, 1.0) : status;
  });
  if (!set)
    return Failed(set.GetError());
  return {std::nullopt, node};
}

ShaderNodeResult ConvertCheckerboardShader(SceneEditContext& context, PerMaterialData&, vlm_material_system system,
                                           const ConversionSettings& settings, BaseShader* baseShader,
                                           ReleasePool& pool)
{
  CHECK_SHADER_ARGUMENT(baseShader);
  const BaseContainer& bc = baseShader->GetData();
  // Both values are quartered for the node's uv_scale: a missing one reads as 10 and gives 10 *
  // 0.25 = 2.5.
  const Float64 u = bc.GetFloat(1002, 10.0) * 0.25;
  const Float64 v = bc.GetFloat(1003, 10.0) * 0.25;
  return TwoColorNode(context, system, settings, baseShader, pool, VLM_MATERIAL_NODE_CHECKER_TEXTURE, 1000,
                      Vec3{{1, 1, 1}}, 1001, Vec3{{0, 0, 0}}, [u, v](vlm_material_node node) {
                        return SetF(node, "uv_scale", Vec3{{u, v, 1.0}}, 1.0);
                      });
}

ShaderNodeResult ConvertNormalDirectionShader(SceneEditContext& context, PerMaterialData&, vlm_material_system system,
                                              const ConversionSettings& settings, BaseShader* baseShader,
                                              ReleasePool& pool)
{
  CHECK_SHADER_ARGUMENT(baseShader);
  return TwoColorNode(context, system, settings, baseShader, pool, VLM_MATERIAL_NODE_NORMAL_DIRECTION, 1001,
                      Vec3{{1, 1, 1}}, 1002, Vec3{{0, 0, 0}}, nullptr);
}

Result<vlm_material_node> LookupNode(SceneEditContext& context, vlm_material_system system, ReleasePool& pool,
                                     vlm_uint value)
{
  Result<vlm_material_node> made = CreatePooledMaterialNode(context, system, VLM_MATERIAL_NODE_INPUT_LOOKUP, pool);
  if (!made)
    return made;
  const vlm_material_node node = made.GetValue();
  Result<void> set = ExecuteSettersLocked(context, [&]() -> Int32 { return hxMaterialNodeSetInputU(node, "value", value); });
  if (!set)
    return set.GetError();
  return node;
}

// `inputs` runs in the same locked setter call as the operator and after it, so it should only set
// inputs of the node it is given and answer their status. Nodes it connects have to exist before.
Result<vlm_material_node> ArithmeticNode(SceneEditContext& context, vlm_material_system system, ReleasePool& pool,
                                         vlm_uint op, const std::function<Int32(vlm_material_node)>& inputs)
{
  Result<vlm_material_node> made = CreatePooledMaterialNode(context, system, VLM_MATERIAL_NODE_ARITHMETIC, pool);
  if (!made)
    return made;
  const vlm_material_node node = made.GetValue();
  Result<void> set = ExecuteSettersLocked(context, [&]() -> Int32 {
    const Int32 status = hxMaterialNodeSetInputU(node, "op", op);
    return status == VLM_SUCCESS ? inputs(node) : status;
  });
  if (!set)
    return set.GetError();
  return node;
}

ShaderNodeResult ConvertCloneColorShader(SceneEditContext& context, PerMaterialData&, vlm_material_system system,
                                         const ConversionSettings&, BaseShader* baseShader, ReleasePool& pool)
{
  CHECK_SHADER_ARGUMENT(baseShader);
  const BaseContainer& bc = baseShader->GetData();
  const bool indexRatio = bc.GetInt32(1000, 0) == 8;
  Result<vlm_material_node> lookup =
    LookupNode(context, system, pool, indexRatio ? LOOKUP_CLONE_INDEX_RATIO : LOOKUP_CLONE_COLOR);
  if (!lookup)
    return Failed(lookup.GetError());
  if (!indexRatio)
    return {std::nullopt, lookup.GetValue()};
  const vlm_material_node l = lookup.GetValue();
  Result<vlm_material_node> a = ArithmeticNode(context, system, pool, VLM_ARITHMETIC_SELECT_X, [l](vlm_material_node n) {
    return hxMaterialNodeSetInputN(n, "color0", l);
  });
  if (!a)
    return Failed(a.GetError());
  if (!bc.GetBool(1001))
    return {std::nullopt, a.GetValue()};
  const vlm_material_node an = a.GetValue();
  Result<vlm_material_node> b = ArithmeticNode(context, system, pool, VLM_ARITHMETIC_SUB, [an](vlm_material_node n) {
    // color0 brings a w of 0 into the subtraction, so the w of 1 has to come from the SET_W node
    // below.
    const Int32 status = SetF(n, "color0", Vec3{{1, 1, 1}}, 0.0);
    return status == VLM_SUCCESS ? hxMaterialNodeSetInputN(n, "color1", an) : status;
  });
  if (!b)
    return Failed(b.GetError());
  const vlm_material_node bn = b.GetValue();
  Result<vlm_material_node> c = ArithmeticNode(context, system, pool, VLM_ARITHMETIC_SET_W, [bn](vlm_material_node n) {
    const Int32 status = hxMaterialNodeSetInputN(n, "color0", bn);
    return status == VLM_SUCCESS ? SetF(n, "color1", Vec3{{1, 1, 1}}, 1.0) : status;
  });
  if (!c)
    return Failed(c.GetError());
  return {std::nullopt, c.GetValue()};
}

ShaderNodeResult ConvertObjectColorShader(SceneEditContext& context, PerMaterialData&, vlm_material_system system,
                                          const ConversionSettings&, BaseShader* baseShader, ReleasePool& pool)
{
  CHECK_SHADER_ARGUMENT(baseShader);
  Result<vlm_material_node> lookup = LookupNode(context, system, pool, LOOKUP_OBJECT_COLOR);
  if (!lookup)
    return Failed(lookup.GetError());
  return {std::nullopt, lookup.GetValue()};
}

// The shader's image from the context's image cache as an image-texture node. The cache owns the
// image: the maker's pool hands it over and keeps only what a failed making left behind.
ShaderNodeResult ImageNode(SceneEditContext& context, PerMaterialData& data, vlm_material_system system,
                           const ConversionSettings& settings, BaseShader* shader, bool alpha, bool bump,
                           ReleasePool& pool)
{
  ImageCache* cache = context.GetImageCache();
  if (!cache)
    return Failed(IllegalStateError(BREVIX_SOURCE_POS, "The render context keeps no image cache"));
  const ImageMaker maker = [&](BaseShader* s, ImageKeySet&, bool invert, bool a, bool b) -> Result<vlm_image> {
    ReleasePool made;
    Result<vlm_image> image = CreateVlmImageFromShader(context, data, settings, s, made, invert, a, b);
    // The image has to leave the pool before the release below, or the handle answered would name
    // a deleted object. The outcome of the release is dropped, so a failed clean-up does not cost
    // a finished image.
    if (image && image.GetValue())
      made.handles.erase(image.GetValue());
    (void)made.Release(context);
    return image;
  };
  Result<vlm_image> image = cache->GetImage(shader, maker, pool.imageKeys, false, alpha, bump);
  if (!image)
    return Failed(image.GetError());
  // A null image without error means that the shader gives none, for example after a cancelled
  // bake. The empty result makes the dispatcher answer no node, where an error would have given
  // magenta.
  if (!image.GetValue())
  {
    LogMessage("Image could not be created, so it can't be used.", LOG_ERROR);
    return {};
  }
  Result<vlm_material_node> node = CreatePooledMaterialNode(context, system, VLM_MATERIAL_NODE_IMAGE_TEXTURE, pool);
  if (!node)
    return Failed(node.GetError());
  const vlm_material_node n = node.GetValue();
  const vlm_image i = image.GetValue();
  Result<void> set = ExecuteSettersLocked(context, [&]() -> Int32 { return hxMaterialNodeSetInputImageData(n, "data", i); });
  if (!set)
    return Failed(set.GetError());
  return {std::nullopt, n};
}

}  // namespace

// Two flags carry what is left to do after the translation: connecting texture coordinates and
// multiplying by the scale. `alpha` and `bump` matter only when the shader ends up as an image,
// since no translator receives them.
ShaderNodeResult CreateVlmNodeFromShader(SceneEditContext& context, PerMaterialData& data, vlm_material_system system,
                                         const ConversionSettings& settings, BaseShader* baseShader, Float64 scale,
                                         bool alpha, bool bump, ReleasePool& pool)
{
  if (!baseShader)
    return MagentaNode(context, system, pool);

  bool bindUv = true;
  bool multiply = false;
  ShaderNodeResult result;
  switch (baseShader->GetType())
  {
    case SHADER_TYPE_CHECKERBOARD:
      result = ConvertCheckerboardShader(context, data, system, settings, baseShader, pool);
      multiply = true;
      break;
    case SHADER_TYPE_COLOR:
    {
      const Vec3 c = ReadColorParameter(&baseShader->GetData(), settings, 1000, 1001, true);
      // The scale goes straight into the constant, so `multiply` stays false; setting it would
      // apply the scale twice. A component of 0.8 at scale 0.5 is written as 0.4 and would end at
      // 0.2.
      Result<vlm_material_node> node =
        CreateConstantColorNode(context, system, Vec3{{c[0] * scale, c[1] * scale, c[2] * scale}}, pool);
      result = node ? ShaderNodeResult{std::nullopt, node.GetValue()} : Failed(node.GetError());
      bindUv = false;
      break;
    }
    case SHADER_TYPE_GRADIENT:
      result = ConvertGradientShader(context, data, system, settings, baseShader, pool);
      multiply = true;
      break;
    case SHADER_TYPE_FRESNEL:
      result = ConvertFresnelShader(context, data, system, settings, baseShader, pool);
      bindUv = false;
      multiply = true;
      break;
    case SHADER_TYPE_NORMAL_DIRECTION:
      result = ConvertNormalDirectionShader(context, data, system, settings, baseShader, pool);
      multiply = true;
      break;
    case SHADER_TYPE_NOISE:
      result = ConvertNoiseShader(context, data, system, settings, baseShader, pool, bindUv);
      multiply = true;
      break;
    case SHADER_TYPE_CLONE_COLOR:
      result = ConvertCloneColorShader(context, data, system, settings, baseShader, pool);
      bindUv = false;
      break;
    case SHADER_TYPE_OBJECT_COLOR:
      result = ConvertObjectColorShader(context, data, system, settings, baseShader, pool);
      bindUv = false;
      break;
    default:
      // No translator runs, so `result` stays empty and the shader takes the image path below. A
      // bitmap shader comes this way too.
      multiply = true;
      break;
  }
  // The error is tested before the node: a failed translation has no node either and would
  // otherwise be taken for a request to make an image.
  if (result.error)
    return MagentaNode(context, system, pool);
  // Reached by types without a translator and by translators that answer neither node nor error.
  // The flags set in the switch stay in force for the image node.
  if (!result.node)
  {
    result = ImageNode(context, data, system, settings, baseShader, alpha, bump, pool);
    if (result.error)
      return MagentaNode(context, system, pool);
    if (!result.node)
      return {};
  }
  vlm_material_node node = result.node;
  // The coordinates must be connected before the multiplication: until then `node` is the texture
  // itself, afterwards it stands for the product, which is what the caller connects.
  if (bindUv)
    ConnectUvAndRegister(context, node, data._uvNode, data._uvConsumers);
  if (multiply)
    MultiplyByColor(context, system, pool, Vec3{{scale, scale, scale}}, node);
  return {std::nullopt, node};
}

Result<void> ConnectShaderToInput(SceneEditContext& context, PerMaterialData& data, vlm_material_system system,
                                  const ConversionSettings& settings, BaseShader* baseShader, Float64 scale,
                                  const char* inputName, vlm_material_node* target, ReleasePool& pool)
{
  BREVIX_CHECK_ARGUMENT(baseShader != nullptr);
  ShaderNodeResult result = CreateVlmNodeFromShader(context, data, system, settings, baseShader, scale, false, false, pool);
  if (result.error)
    return *result.error;
  if (!result.node || !target || !*target)
    return OK();
  const vlm_material_node node = result.node;
  const vlm_material_node to = *target;
  return ExecuteSettersLocked(context, [&]() -> Int32 { return hxMaterialNodeSetInputN(to, inputName, node); });
}

// Combines colour C and texture T at strength s by mode: 0 gives C * (1 - s) + T * s, 2 gives T -
// C * s, 3 gives C * T * s, and any other gives C + T * s. The factors are applied to the two
// inputs beforehand, so one arithmetic node is enough at the end. With mode 0, s = 0.25 and a
// colour of 0.8, the constant is 0.8 * 0.75 = 0.6 and the texture's scale is 0.25.
ShaderNodeResult CreateColorWithTextureNode(SceneEditContext& context, PerMaterialData& data,
                                            vlm_material_system system, const ConversionSettings& settings,
                                            const ChannelParameters& channel, ReleasePool& pool)
{
  const Int32 m = channel.mixMode;
  const Float64 s = channel.mixStrength;
  const bool hasShader = channel.shader != nullptr;

  vlm_material_node colorNode = nullptr;
  // The colour is left out where its factor would be practically zero: strength 1 in mode 0,
  // strength 0 in mode 2. A channel without shader keeps its colour node at full value.
  const bool colorOmitted = hasShader && ((s >= 0.9999 && m == 0) || (s <= 0.0001 && m == 2));
  if (!colorOmitted)
  {
    Float64 d = 1.0;
    if (hasShader && m == 0)
      d = 1.0 - s;
    else if (hasShader && m == 2)
      d = s;
    Result<vlm_material_node> made = CreateConstantColorNode(
      context, system, Vec3{{channel.color[0] * d, channel.color[1] * d, channel.color[2] * d}}, pool);
    if (!made)
      return Failed(made.GetError());
    colorNode = made.GetValue();
  }
  if (!hasShader)
    return {std::nullopt, colorNode};

  Float64 textureScale = m == 2 ? 1.0 : s;
  // With next to no strength the texture is not translated at all. colorNode is set here, since
  // the colour is omitted only in mode 2, which is excluded, or at a strength near 1. In mode 3
  // this leaves the plain colour, not black.
  if (s <= 0.0001 && m != 2)
    return {std::nullopt, colorNode};
  ShaderNodeResult texture =
    CreateVlmNodeFromShader(context, data, system, settings, channel.shader, textureScale, false, false, pool);
  if (texture.error)
    return texture;
  // The shader gave no node. The colour node is answered alone, and it is null when the colour was
  // omitted, so callers must accept a result with neither node nor error.
  if (!texture.node)
    return {std::nullopt, colorNode};
  if (!colorNode)
    return texture;

  // The texture goes to color0 and the colour to color1, an order that matters for the
  // subtraction: a texture of 0.9 less a colour of 0.5 at strength 0.4 is 0.9 - 0.2 = 0.7.
  const vlm_uint op = m == 2 ? VLM_ARITHMETIC_SUB : m == 3 ? VLM_ARITHMETIC_MUL : VLM_ARITHMETIC_ADD;
  const vlm_material_node t = texture.node;
  Result<vlm_material_node> mixed = ArithmeticNode(context, system, pool, op, [&](vlm_material_node n) {
    const Int32 status = hxMaterialNodeSetInputN(n, "color1", colorNode);
    return status == VLM_SUCCESS ? hxMaterialNodeSetInputN(n, "color0", t) : status;
  });
  if (!mixed)
    return Failed(mixed.GetError());
  return {std::nullopt, mixed.GetValue()};
}

}  // namespace brevix::glintwork
