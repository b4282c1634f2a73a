/*
 * Turns a host gradient, Fresnel or noise shader into a material node: parameters are read from
 * the shader's container, packed with knots or noise tables into one byte block, and connected to
 * the node's "data" input. Each translator first tests that the shader is usable directly, then
 * lets a Build function assemble the block, and makes its connections inside ExecuteLocked. A
 * physical Fresnel is the exception: it needs no block and takes its colour from a second node.
 * Gradient and Fresnel failures give an empty result, while noise failures after the first test
 * carry their error.
 */
#include "sceneresources/shaderbuffers.h"

#include "nodematerial/vlmnodes/operations/vlm_operation_nodes.h"
#include "utility.h"

#include <hostsim/renderframework.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>

namespace brevix::glintwork
{

namespace
{

// Added to the stored gradient seed, so a stored 0 seeds the tables with 665, the number the noise
// translator falls back to.
constexpr Int32 GRADIENT_SEED_OFFSET = 665;

// The gradient value of a parameter; null when the shader holds none.
const Data* GradientParameter(const BaseShader* shader, Int32 id)
{
  const Data* value = shader->GetData().GetDataPointer(id);
  // The order of the tests matters: the entry and its host value may each be null, and the type is
  // read only once both exist.
  return value && value->GetHostValue() && value->GetHostValue()->type == HOSTVALUE_GRADIENT ? value : nullptr;
}

// Creates the node, the buffer from the bytes and connects the buffer to "data".
Result<vlm_material_node> NodeWithData(SceneEditContext& context, vlm_material_system system, ReleasePool& pool,
                                       vlm_uint type, const std::vector<std::uint8_t>& bytes)
{
  Result<vlm_material_node> node = CreatePooledMaterialNode(context, system, type, pool);
  if (!node)
    return node;
  Result<vlm_buffer> buffer =
    CreatePooledBuffer(context, DataBlock{bytes.data(), static_cast<Int64>(bytes.size())}, pool);
  if (!buffer)
    return buffer.GetError();
  const vlm_material_node n = node.GetValue();
  const vlm_buffer b = buffer.GetValue();
  GLINTWORK_VLM_CHECK(context.ExecuteLocked([&]() -> Int32 { return vlmMaterialNodeSetInputBufferData(n, "data", b); }));
  return n;
}

}  // namespace

// Replaces the contents of `knots`, but only ever raises `knotMaxColor`. Callers start it at 1, so
// the stored maximum never falls below 1 even for a dark or empty gradient.
Result<void> CollectGradientKnots(const ConversionSettings& settings, const Data& gradient,
                                  std::vector<GradientKnot>& knots, Float32& knotMaxColor)
{
  Result<std::vector<GradientKnotData>> read = GetGradientKnots(gradient);
  if (!read)
    return read.GetError();
  const std::vector<GradientKnotData>& host = read.GetValue();
  // An allocation failure is turned into an error value here, so callers need only test the
  // Result.
  try
  {
    knots.resize(host.size());
  }
  catch (const std::bad_alloc&)
  {
    return OutOfMemoryError(BREVIX_SOURCE_POS);
  }
  for (size_t i = 0; i < host.size(); ++i)
  {
    const GradientKnotData& k = host[i];
    // Brightness is multiplied in before the conversion. The sRGB curves are not linear, so
    // scaling the converted colour instead would give different values.
    const Vec3 c = settings.ConvertColor(
      Vec3{{k.color[0] * k.brightness, k.color[1] * k.brightness, k.color[2] * k.brightness}});
    GradientKnot& r = knots[i];
    r._colorR = static_cast<Float32>(c[0]);
    r._colorG = static_cast<Float32>(c[1]);
    r._colorB = static_cast<Float32>(c[2]);
    r._colorA = 0;
    r._brightness = static_cast<Float32>(k.brightness);
    r._pos = static_cast<Float32>(k.position);
    r._bias = static_cast<Float32>(k.bias);
    r._index = k.index;
    r._interpolationType = k.interpolation;
    // The maximum uses the colour before brightness and conversion: a knot of 0.8 at brightness 2
    // is converted from 1.6 but leaves a maximum of 1 unchanged.
    knotMaxColor = std::max(knotMaxColor, static_cast<Float32>(std::max({k.color[0], k.color[1], k.color[2]})));
  }
  // Sorting comes last because the loop pairs knots[i] with host[i]. Knots at equal positions may
  // end up in either order; _index still holds the host's index.
  std::sort(knots.begin(), knots.end(), [](const GradientKnot& a, const GradientKnot& b) { return a._pos < b._pos; });
  return OK();
}

Result<std::vector<std::uint8_t>> BuildFresnelGradientBytes(const ConversionSettings& settings, const Data& gradient)
{
  std::vector<GradientKnot> knots;
  Float32 maximum = 1.0f;
  Result<void> collected = CollectGradientKnots(settings, gradient, knots, maximum);
  if (!collected)
    return collected.GetError();
  // The size is taken before the knots are moved into the packer, because a moved-from vector no
  // longer tells its former length.
  const size_t knotBytes = knots.size() * sizeof(GradientKnot);
  std::vector<std::uint8_t> bytes;
  try
  {
    bytes = PackGradientKnots(std::move(knots), maximum);
  }
  catch (const std::bad_alloc&)
  {
    return OutOfMemoryError(BREVIX_SOURCE_POS);
  }
  // Cross-checks the packer against this function's own idea of the layout, so a change to the
  // header or knot size on one side only ends in an error instead of a misread buffer.
  if (GRADIENT_KNOT_BUFFER_HEADER_BYTES + knotBytes != bytes.size())
    return ConditionError(ErrorKind::ILLEGAL_ARGUMENT, BREVIX_SOURCE_POS,
                          "headerOffset + gradientKnotsSize == dataBuffer.GetCount()");
  return bytes;
}

// The caller fills the shading fields; `header` is a copy, in which the offsets, maximum and count
// are overwritten whatever they held. The block is laid out without gaps as header, knots,
// permutation table and 3-D gradient table.
Result<std::vector<std::uint8_t>> BuildGradientShaderBytes(const ConversionSettings& settings, const Data& gradient,
                                                           GradientShaderParameters header, Int32 seed)
{
  std::vector<GradientKnot> knots;
  Float32 maximum = 1.0f;
  Result<void> collected = CollectGradientKnots(settings, gradient, knots, maximum);
  if (!collected)
    return collected.GetError();

  // The gradient's turbulence reads the permutation and 3-D gradient tables of the noise.
  Result<NoiseTables> tables = ReadNoiseTables(seed, 2.1f, 0.5f);
  if (!tables)
    return tables.GetError();
  const std::vector<UInt16>& p = tables.GetValue().permutation;
  const std::vector<Vector4d32>& g = tables.GetValue().gradient3;

  // Each offset is the end of the part before it. The knots start at 76, the header's size; with
  // no knots the permutation table starts at 76 as well, and 512 permutation entries would put the
  // gradient table 1024 bytes after it.
  const size_t offsetKnots = sizeof(GradientShaderParameters);
  const size_t offsetPermutation = offsetKnots + knots.size() * sizeof(GradientKnot);
  const size_t offsetGradient3 = offsetPermutation + p.size() * sizeof(UInt16);
  const size_t total = offsetGradient3 + g.size() * sizeof(Vector4d32);
  // The total is at least as large as any offset, so this one test covers the three casts to Int32
  // below. It must stay ahead of them.
  if (total > static_cast<size_t>(std::numeric_limits<Int32>::max()))
    return IllegalArgumentError(BREVIX_SOURCE_POS, "The gradient does not fit the buffer's 32-bit offsets");
  header._offsetToKnots = static_cast<Int32>(offsetKnots);
  header._offsetToPermutationTable = static_cast<Int32>(offsetPermutation);
  header._offsetToGradient3dTable = static_cast<Int32>(offsetGradient3);
  header._knotMaxColor = maximum;
  header._knotsCount = static_cast<Int32>(knots.size());

  std::vector<std::uint8_t> bytes;
  try
  {
    bytes.assign(total, 0);
  }
  catch (const std::bad_alloc&)
  {
    return OutOfMemoryError(BREVIX_SOURCE_POS);
  }
  // The header is copied only now that its offsets, maximum and count are final; later changes to
  // it would not reach the buffer.
  std::memcpy(bytes.data(), &header, sizeof(header));
  // An empty vector may return a null data pointer, which memcpy must not be given even for zero
  // bytes. The two table copies are guarded for the same reason.
  if (!knots.empty())
    std::memcpy(bytes.data() + offsetKnots, knots.data(), knots.size() * sizeof(GradientKnot));
  if (!p.empty())
    std::memcpy(bytes.data() + offsetPermutation, p.data(), p.size() * sizeof(UInt16));
  if (!g.empty())
    std::memcpy(bytes.data() + offsetGradient3, g.data(), g.size() * sizeof(Vector4d32));
  return bytes;
}

Result<std::vector<std::uint8_t>> BuildNoiseShaderBytes(NoiseShaderParameters parameters, Int32 seed)
{
  // Type numbers the kernels do not know become "no function"; octaves are cut to the fbm table.
  if (parameters._type < 0 || parameters._type > MAX_NOISE_SHADER_TYPE)
    parameters._type = 0;
  // NaN is tested first because std::clamp would pass it through: its comparisons with NaN are all
  // false. So NaN becomes 15, as does 20, while -1 becomes 0 and a fractional 3.5 is kept.
  parameters._octaves = std::isnan(parameters._octaves)
                          ? MAX_NOISE_SHADER_OCTAVES
                          : std::clamp(parameters._octaves, 0.0f, MAX_NOISE_SHADER_OCTAVES);
  // Cleared so that the record's last word does not depend on what the caller left there.
  parameters._padding = 0;
  // The tables use the same 2.1 and 0.5 as the gradient's turbulence; with equal seeds both
  // shaders ask for the same noise.
  return BuildNoiseBlockBytes(&parameters, sizeof(parameters), seed, 2.1f, 0.5f);
}

ShaderNodeResult ConvertGradientShader(SceneEditContext& context, PerMaterialData&, vlm_material_system system,
                                       const ConversionSettings& settings, BaseShader* baseShader, ReleasePool& pool)
{
  // An empty result, here and at every later failure, tells the caller to bake the shader; the
  // error itself is dropped.
  if (!baseShader || !IsShaderUsableDirectly(baseShader))
    return {};
  const BaseContainer& bc = baseShader->GetData();
  const Data* gradient = GradientParameter(baseShader, 1007);
  if (!gradient)
    return {};
  GradientShaderParameters header;
  header._gradientShaderType = bc.GetInt32(1001, 2000);
  // Types 2008 to 2010 count as 3-D. They ignore the stored angle, which becomes 0 and gives sine
  // 0 and cosine 1, and they set the 3-D flag.
  const bool is3d = header._gradientShaderType >= 2008 && header._gradientShaderType <= 2010;
  const Vec3 start = bc.GetVector(1003);
  const Vec3 end = bc.GetVector(1004);
  header._startX = static_cast<Float32>(start[0]);
  header._startY = static_cast<Float32>(start[1]);
  header._startZ = static_cast<Float32>(start[2]);
  header._endX = static_cast<Float32>(end[0]);
  header._endY = static_cast<Float32>(end[1]);
  header._endZ = static_cast<Float32>(end[2]);
  header._radius = static_cast<Float32>(bc.GetFloat(1005));
  header._turbulence = static_cast<Float32>(bc.GetFloat(1011));
  header._octaves = static_cast<Float32>(bc.GetFloat(1012));
  header._scale = static_cast<Float32>(bc.GetFloat(1013));
  const Float64 angle = is3d ? 0.0 : bc.GetFloat(1016);
  header._sinAngle = static_cast<Float32>(std::sin(angle));
  header._cosAngle = static_cast<Float32>(std::cos(angle));
  // The bits combine freely: a cycling gradient of type 2009 without the absolute switch gives 2 |
  // 8 = 10.
  header._flags = (bc.GetBool(1002) ? GRADIENT_SHADER_CYCLE : 0) | (bc.GetBool(1015) ? GRADIENT_SHADER_ABSOLUTE : 0) |
                  (is3d ? GRADIENT_SHADER_3D : 0);
  const Int32 seed = bc.GetInt32(1017, 0) + GRADIENT_SEED_OFFSET;

  Result<std::vector<std::uint8_t>> bytes = BuildGradientShaderBytes(settings, *gradient, header, seed);
  if (!bytes)
    return {};
  Result<vlm_material_node> node =
    NodeWithData(context, system, pool, VLM_MATERIAL_NODE_BREVIX_GRADIENT, bytes.GetValue());
  if (!node)
    return {};
  return {std::nullopt, node.GetValue()};
}

// Builds the node in one of two ways. Physical mode feeds a library Fresnel node into "color";
// otherwise the gradient's knots go to "data". Both then store the render type and flags in
// "color0", where bit 1 of the flags names the mode in use.
ShaderNodeResult ConvertFresnelShader(SceneEditContext& context, PerMaterialData&, vlm_material_system system,
                                      const ConversionSettings& settings, BaseShader* baseShader, ReleasePool& pool)
{
  if (!baseShader || !IsShaderUsableDirectly(baseShader))
    return {};
  const BaseContainer& bc = baseShader->GetData();
  const Int32 renderType = bc.GetInt32(1002, 2001);
  const bool physical = bc.GetBool(1010);
  const Float64 ior = bc.GetFloat(1011, 1.666);
  // Bit 1 marks physical mode and bit 2 is parameter 1012, so both together give 3.
  const Int32 flags = (physical ? 1 : 0) | (bc.GetBool(1012) ? 2 : 0);

  vlm_material_node node = nullptr;
  if (physical)
  {
    Result<vlm_material_node> made = CreatePooledMaterialNode(context, system, VLM_MATERIAL_NODE_BREVIX_FRESNEL, pool);
    if (!made)
      return {};
    node = made.GetValue();
    // The one index of refraction is repeated in the first three components, so the colour
    // constant holds the same value in each channel.
    Result<vlm_material_node> constant = CreateConstantColorNode4(context, system, Vec4{{ior, ior, ior, 1.0}}, pool);
    if (!constant)
      return {};
    Result<vlm_material_node> fresnel = CreatePooledMaterialNode(context, system, VLM_MATERIAL_NODE_FRESNEL, pool);
    if (!fresnel)
      return {};
    const vlm_material_node f = fresnel.GetValue();
    const vlm_material_node c = constant.GetValue();
    // Both links are made within one locked call. The second is tried only if the first succeeds,
    // and the first failing status is the one returned.
    if (context.ExecuteLocked([&]() -> Int32 {
          const Int32 status = hxMaterialNodeSetInputN(f, "ior", c);
          return status != VLM_SUCCESS ? status : hxMaterialNodeSetInputN(node, "color", f);
        }) != VLM_SUCCESS)
      return {};
  }
  else
  {
    // The gradient is looked up only in this branch, so a physical shader without one is still
    // translated.
    const Data* gradient = GradientParameter(baseShader, 1003);
    if (!gradient)
      return {};
    Result<std::vector<std::uint8_t>> bytes = BuildFresnelGradientBytes(settings, *gradient);
    if (!bytes)
      return {};
    Result<vlm_material_node> made =
      NodeWithData(context, system, pool, VLM_MATERIAL_NODE_BREVIX_FRESNEL, bytes.GetValue());
    if (!made)
      return {};
    node = made.GetValue();
  }
  // Render type and flags travel as the first two numbers of a four-component input; type 2001
  // with flags 2 is sent as (2001, 2, 0, 1).
  if (context.ExecuteLocked([&]() -> Int32 { return SetInputF4(node, "color0", renderType, flags, 0, 1.0); }) !=
      VLM_SUCCESS)
    return {};
  return {std::nullopt, node};
}

ShaderNodeResult ConvertNoiseShader(SceneEditContext& context, PerMaterialData&, vlm_material_system system,
                                    const ConversionSettings& settings, BaseShader* baseShader, ReleasePool& pool,
                                    bool& bindUv)
{
  if (!baseShader || !IsShaderUsableDirectly(baseShader))
    return {};
  const BaseContainer& bc = baseShader->GetData();
  const Vec3 color0 = settings.ConvertColor(bc.GetVector(1009, Vec3{{1, 1, 1}}));
  const Vec3 color1 = settings.ConvertColor(bc.GetVector(1010, Vec3{}));
  // Used as stored, without the offset the gradient translator adds.
  const Int32 seed = bc.GetInt32(1024, 665);
  const Float64 globalScale = bc.GetFloat(1002, 1.0);
  const Vec3 scale = bc.GetVector(1003, Vec3{{1, 1, 1}});
  const Vec3 movement = bc.GetVector(1019);
  const Float64 speed = bc.GetFloat(1020);

  NoiseShaderParameters p;
  p._octaves = static_cast<Float32>(bc.GetFloat(1007));
  p._animationSpeed = static_cast<Float32>(bc.GetFloat(1005));
  // The period is scaled by the animation speed: speed 0.5 with a parameter 1023 of 4 gives 2, and
  // speed 0 gives 0.
  p._timePeriod = static_cast<Float32>(bc.GetFloat(1005) * bc.GetFloat(1023));
  p._detailAttenuation = static_cast<Float32>(bc.GetFloat(1006));
  p._lowClip = static_cast<Float32>(bc.GetFloat(1013));
  p._highClip = static_cast<Float32>(bc.GetFloat(1014));
  p._brightness = static_cast<Float32>(bc.GetFloat(1015));
  p._contrast = static_cast<Float32>(bc.GetFloat(1016));
  // Direction times speed times 1000 for each axis: a movement of 0.2 at speed 0.01 gives 2.
  p._windX = static_cast<Float32>(movement[0] * speed * 1000.0);
  p._windY = static_cast<Float32>(movement[1] * speed * 1000.0);
  p._windZ = static_cast<Float32>(movement[2] * speed * 1000.0);
  p._cycles = static_cast<Float32>(bc.GetFloat(1012));
  // Host types count from 2000, so 2008 becomes 8. The subtraction is done in 64 bits because a
  // very negative stored type would overflow Int32; numbers outside 0 to 34 are set to 0 in
  // BuildNoiseShaderBytes.
  p._type = static_cast<Int32>(static_cast<Int64>(bc.GetInt32(1001, 2000)) - 2000);
  p._space = 0;
  // Four independent switches, one bit each: 1011 and 1018 alone give 1 | 4 = 5.
  p._flags = (bc.GetBool(1011) ? 1 : 0) | (bc.GetBool(1017) ? 2 : 0) | (bc.GetBool(1018) ? 4 : 0) |
             (bc.GetBool(3000) ? 8 : 0);

  Result<vlm_material_node> made = CreatePooledMaterialNode(context, system, VLM_MATERIAL_NODE_BREVIX_NOISE, pool);
  if (!made)
    return {made.GetError(), nullptr};
  const vlm_material_node node = made.GetValue();
  Result<std::vector<std::uint8_t>> bytes = BuildNoiseShaderBytes(p, seed);
  if (!bytes)
    return {bytes.GetError(), nullptr};
  const std::vector<std::uint8_t>& block = bytes.GetValue();
  Result<vlm_buffer> buffer = CreatePooledBuffer(context, DataBlock{block.data(), static_cast<Int64>(block.size())}, pool);
  if (!buffer)
    return {buffer.GetError(), nullptr};

  // A zero divisor gives 0; the global scale is divided by 12.8 in single precision first.
  const auto inverse = [](Float64 v) { return v != 0 ? 1.0 / v : 0.0; };
  // A global scale of 1 becomes 0.078125 and its inverse w is 12.8; a scale of 2 gives 6.4. An
  // axis scale of 2 is sent as 0.5.
  const Float32 g = static_cast<Float32>(globalScale) / 12.8f;
  const Float32 w = g != 0 ? 1.0f / g : 0.0f;
  const vlm_buffer b = buffer.GetValue();
  Result<void> set;
  // All four inputs are set under one lock, and each step runs only if those before it succeeded,
  // so the status is that of the first failure.
  const Int32 status = context.ExecuteLocked([&]() -> Int32 {
    Int32 s = vlmMaterialNodeSetInputBufferData(node, "data", b);
    if (s == VLM_SUCCESS)
      s = vlmMaterialNodeSetInputF(node, "color", static_cast<vlm_float>(inverse(scale[0])),
                                   static_cast<vlm_float>(inverse(scale[1])), static_cast<vlm_float>(inverse(scale[2])),
                                   w);
    if (s == VLM_SUCCESS)
      s = vlmMaterialNodeSetInputF(node, "color0", static_cast<vlm_float>(color0[0]), static_cast<vlm_float>(color0[1]),
                                   static_cast<vlm_float>(color0[2]), 1.0f);
    if (s == VLM_SUCCESS)
      s = vlmMaterialNodeSetInputF(node, "color1", static_cast<vlm_float>(color1[0]), static_cast<vlm_float>(color1[1]),
                                   static_cast<vlm_float>(color1[2]), 1.0f);
    return s;
  });
  if (status != VLM_SUCCESS)
  {
    // `set` starts out as success and receives an error only here, which is why GetError is read
    // from it just on this path.
    VlmStatusToResult(status, set, UnknownError(VLM_CHECK_POSITION));
    return {set.GetError(), nullptr};
  }
  // Set only once the node is complete; on every earlier return the caller's flag keeps its value.
  bindUv = true;
  return {std::nullopt, node};
}

}  // namespace brevix::glintwork
