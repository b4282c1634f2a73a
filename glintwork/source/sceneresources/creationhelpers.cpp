/*
 * Builds and combines the library's material nodes, images and buffers for the scene translation,
 * and reads the host's colours, shader links and projection settings that feed them. Creation goes
 * through the CreatePooled functions, which make the object under the context's lock and hand it
 * to a ReleasePool; the pool owns it from then on, so returned handles are borrowed and stay valid
 * until the pool is released. The node helpers wire inputs on top of that, and when wiring fails
 * the half-built node stays in the pool for later release. Most helpers pass failures on as a
 * Result, while the colour tinting ones keep the node they were given.
 */
#include "sceneresources/creationhelpers.h"

#include "sceneresources/vectormath.h"
#include "utility.h"

#include <hostsim/renderframework.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

namespace brevix::glintwork
{

namespace
{

// Inserts a made object into the pool; the object is deleted again when the pool cannot take it.
Result<void> AddToPool(ReleasePool& pool, void* handle)
{
  // The handle has no other owner at this point, so a failed insert would leak it. The status of
  // the delete is dropped because running out of memory is the error the caller has to see.
  try
  {
    pool.handles.insert(handle);
  }
  catch (const std::bad_alloc&)
  {
    (void)vlmObjectDelete(handle);
    return OutOfMemoryError(BREVIX_SOURCE_POS);
  }
  return OK();
}

// Makes an arithmetic node and sets its operation and operands in one locked call. `inputs` runs
// inside that call, so it uses the raw input setters and returns their status rather than calling
// helpers that go through ExecuteLocked themselves. It is skipped when setting the operation
// fails.
Result<vlm_material_node> MakeArithmetic(SceneEditContext& context, vlm_material_system system, ReleasePool& pool,
                                         vlm_uint op, const std::function<Int32(vlm_material_node)>& inputs)
{
  Result<vlm_material_node> made = CreatePooledMaterialNode(context, system, VLM_MATERIAL_NODE_ARITHMETIC, pool);
  if (!made)
    return made;
  vlm_material_node node = made.GetValue();
  GLINTWORK_VLM_CHECK(context.ExecuteLocked([&]() -> Int32 {
    const Int32 status = hxMaterialNodeSetInputU(node, "op", op);
    return status != VLM_SUCCESS ? status : inputs(node);
  }));
  return node;
}


}  // namespace

// Narrows the host's double values to the library's float type. It takes no lock itself, so it is
// meant for use inside an ExecuteLocked callback, as its callers here do.
Int32 SetInputF4(vlm_material_node node, const char* name, Float64 x, Float64 y, Float64 z, Float64 w)
{
  return hxMaterialNodeSetInputF(node, name, static_cast<vlm_float>(x), static_cast<vlm_float>(y),
                                 static_cast<vlm_float>(z), static_cast<vlm_float>(w));
}

// Runs a whole group of setters as one locked call. The callback should return the first status
// that is not VLM_SUCCESS, since its return value is what gets checked.
Result<void> ExecuteSettersLocked(SceneEditContext& context, const std::function<Int32()>& setters)
{
  GLINTWORK_VLM_CHECK(context.ExecuteLocked(setters));
  return OK();
}

// Deletes the pooled objects first and gives back the image cache keys afterwards. A failed delete
// returns at once with that handle and the remaining ones still in the pool and all keys still
// held, so a later call carries on where this one stopped.
Result<void> ReleasePool::Release(SceneEditContext& context)
{
  for (auto it = handles.begin(); it != handles.end();)
  {
    void* handle = *it;
    GLINTWORK_VLM_CHECK(context.ExecuteLocked([handle]() -> Int32 { return vlmObjectDelete(handle); }));
    // Erasing after the successful delete keeps the set free of dead handles, so a repeated
    // release cannot delete the same object twice.
    it = handles.erase(it);
  }
  if (ImageCache* cache = context.GetImageCache())
    for (const UInt64 key : imageKeys)
      cache->ReleaseKey(key);
  imageKeys.clear();
  return OK();
}

// The same delete-then-erase walk as ReleasePool::Release, but for a bare handle set: it has no
// context, so it neither goes through ExecuteLocked nor touches image cache keys. On failure the
// set still holds the handle that failed and those not reached.
Result<void> DeleteVlmObjects(VlmHandleSet& handles)
{
  for (auto it = handles.begin(); it != handles.end();)
  {
    GLINTWORK_VLM_CHECK(vlmObjectDelete(*it));
    it = handles.erase(it);
  }
  return OK();
}

// The base of the node helpers: creates an empty node of the given type and registers it before
// returning. A null handle counts as a failure even when the library reports success, so a
// successful result holds a usable node.
Result<vlm_material_node> CreatePooledMaterialNode(SceneEditContext& context, vlm_material_system system, vlm_uint type,
                                                   ReleasePool& pool)
{
  vlm_material_node node = nullptr;
  GLINTWORK_VLM_CHECK(context.ExecuteLocked([&]() -> Int32 { return hxMaterialSystemCreateNode(system, type, &node); }));
  if (!node)
    return UnknownError(BREVIX_SOURCE_POS, "HX created a material node successfully, but returned a nullptr");
  Result<void> added = AddToPool(pool, node);
  if (!added)
    return added.GetError();
  return node;
}

// Checks the expected size against the device's memory before creating the image, so that a
// texture that cannot fit gives a message with its name instead of a failed creation. With the
// out-of-core texture cache on, both limits are skipped, because textures then need not fit in
// device memory.
Result<vlm_image> CreatePooledImage(SceneEditContext& context, const vlm_image_format& format,
                                    const vlm_image_desc& desc, const void* pixels, ReleasePool& pool,
                                    const String& imageName)
{
  // Counts four channels per texel whatever the format's channel count, starting from one byte
  // each. A 1024 x 1024 image is estimated at 4 MiB, 8 MiB as half floats and 16 MiB as floats.
  // The widening to 64 bits comes before the multiplication so that large dimensions do not
  // overflow.
  UInt64 estimate = UInt64(desc.image_width) * UInt64(desc.image_height) * 4u;
  if (format.type == VLM_COMPONENT_TYPE_FLOAT32)
    estimate *= 4u;
  else if (format.type == VLM_COMPONENT_TYPE_FLOAT16)
    estimate *= 2u;

  UInt64 statistics[4] = {0, 0, 0, 0};
  GLINTWORK_VLM_CHECK(context.ExecuteLocked([&]() -> Int32 {
    return vlmContextGetInfo(context.GetVlmContext(), VLM_CONTEXT_RENDER_STATISTICS, sizeof(statistics), statistics,
                             nullptr);
  }));
  const UInt64 used = statistics[0], total = statistics[1], largest = statistics[2];
  const bool outOfCore = context.IsOutOfCoreTextureCacheEnabled();
  // Puts the image's name in place of the first '#' of the resource string; a string without the
  // mark is shown as it is.
  const auto tell = [&imageName](Int32 stringId) {
    String text = LoadResourceString(stringId);
    const size_t mark = text.find('#');
    if (mark != String::npos)
      text.replace(mark, 1, imageName);
    ShowMessage(text);
  };
  if (!outOfCore)
  {
    // A largest size of 0 is taken as unknown and does not refuse the image.
    if (largest > 0 && largest < estimate)
    {
      tell(10023);
      return OutOfMemoryError(BREVIX_SOURCE_POS).WithMessage("GPU maximum allocation size reached");
    }
    // An exact fit passes. With a total of 1000 and 700 used, an estimate of 300 is accepted and
    // one of 400 is refused, since 1100 exceeds 1000. A total of 0 skips the check.
    if (total >= 1 && total < estimate + used)
    {
      tell(10024);
      return OutOfMemoryError(BREVIX_SOURCE_POS).WithMessage("GPU Memory limit reached");
    }
  }

  vlm_image image = nullptr;
  GLINTWORK_VLM_CHECK(context.ExecuteLocked(
    [&]() -> Int32 { return hxContextCreateImage(context.GetVlmContext(), format, &desc, pixels, &image); }));
  if (!image)
    return UnknownError(BREVIX_SOURCE_POS, "VLM created an image successfully, but returned a nullptr");
  // The status is ignored, so an image that refuses the mipmap setting is still returned and used.
  if (outOfCore)
    (void)vlmImageSetMipmapEnabled(image, 1);
  Result<void> added = AddToPool(pool, image);
  if (!added)
    return added.GetError();
  return image;
}

// Creates a buffer of single floats from a raw byte block. Empty or missing data is an error, as
// is a block with more elements than the descriptor's 32-bit count can hold.
Result<vlm_buffer> CreatePooledBuffer(SceneEditContext& context, const DataBlock& block, ReleasePool& pool)
{
  if (block.size <= 0 || !block.data)
    return IllegalArgumentError(BREVIX_SOURCE_POS, "Glintwork: No valid data buffer given to create the vlm buffer!");
  // Rounds up to whole floats: 10 bytes give (10 + 3) / 4 = 3 elements, so the copy below is 12
  // bytes long and its last two stay zero.
  const UInt64 elements = (static_cast<UInt64>(block.size) + 3u) / 4u;
  if (elements > UINT32_MAX)
    return IllegalArgumentError(BREVIX_SOURCE_POS, "Glintwork: No valid data buffer given to create the vlm buffer!");
  // The library reads whole floats: a block that ends inside one is copied and padded with zeros.
  std::vector<Float32> padded;
  // Blocks of whole floats are handed over without a copy. `padded` is declared outside the branch
  // because `data` may point into it until the buffer has been created.
  const void* data = block.data;
  if (block.size % 4 != 0)
  {
    try
    {
      padded.assign(static_cast<size_t>(elements), 0.0f);
    }
    catch (const std::bad_alloc&)
    {
      return OutOfMemoryError(BREVIX_SOURCE_POS);
    }
    std::memcpy(padded.data(), block.data, static_cast<size_t>(block.size));
    data = padded.data();
  }
  const vlm_buffer_desc desc{static_cast<vlm_uint>(elements), VLM_BUFFER_ELEMENT_TYPE_FLOAT32, 1};
  vlm_buffer buffer = nullptr;
  GLINTWORK_VLM_CHECK(context.ExecuteLocked(
    [&]() -> Int32 { return vlmContextCreateBuffer(context.GetVlmContext(), &desc, data, &buffer); }));
  if (!buffer)
    return UnknownError(BREVIX_SOURCE_POS, "VLM created a buffersuccessfully, but returned a nullptr");
  Result<void> added = AddToPool(pool, buffer);
  if (!added)
    return added.GetError();
  return buffer;
}

// Makes a 4 x 4 float image with the same three components in each texel, for places that need an
// image rather than a constant node. With `invert` each component becomes one minus itself, so
// 0.25 is stored as 0.75; values are not clamped, and 1.5 would be stored as -0.5.
Result<vlm_image> CreateConstantColorImage(SceneEditContext& context, const Vec3& color, ReleasePool& pool, bool invert)
{
  std::vector<Float32> pixels;
  try
  {
    pixels.resize(16 * 3);
  }
  catch (const std::bad_alloc&)
  {
    return OutOfMemoryError(BREVIX_SOURCE_POS);
  }
  for (size_t i = 0; i < 16; ++i)
    for (int c = 0; c < 3; ++c)
      pixels[3 * i + static_cast<size_t>(c)] = static_cast<Float32>(invert ? 1.0 - color[c] : color[c]);
  const vlm_image_format format{3, VLM_COMPONENT_TYPE_FLOAT32};
  const vlm_image_desc desc{4, 4, 1, 0, 0};
  return CreatePooledImage(context, format, desc, pixels.data(), pool, "Constant Color");
}

// Uses 1 as the fourth component, so multiplying by this node leaves the other operand's fourth
// component as it was.
Result<vlm_material_node> CreateConstantColorNode(SceneEditContext& context, vlm_material_system system, const Vec3& color,
                                                  ReleasePool& pool)
{
  return CreateConstantColorNode4(context, system, Vec4{{color[0], color[1], color[2], 1.0}}, pool);
}

Result<vlm_material_node> CreateConstantColorNode4(SceneEditContext& context, vlm_material_system system,
                                                   const Vec4& color, ReleasePool& pool)
{
  Result<vlm_material_node> made = CreatePooledMaterialNode(context, system, VLM_MATERIAL_NODE_CONSTANT_TEXTURE, pool);
  if (!made)
    return made;
  vlm_material_node node = made.GetValue();
  GLINTWORK_VLM_CHECK(context.ExecuteLocked([&]() -> Int32 { return SetInputF4(node, "value", color[0], color[1], color[2], color[3]); }));
  return node;
}

// Chains two nodes: a lookup of the given kind feeds the "value" of a transform, and the transform
// is what the caller gets. Its matrix and translation are not set here. The lookup is kept alive
// by the pool and is not returned separately.
Result<vlm_material_node> CreateLookupTransformNode(SceneEditContext& context, vlm_material_system system, vlm_uint kind,
                                                    ReleasePool& pool)
{
  Result<vlm_material_node> lookup = CreatePooledMaterialNode(context, system, VLM_MATERIAL_NODE_INPUT_LOOKUP, pool);
  if (!lookup)
    return lookup;
  GLINTWORK_VLM_CHECK(context.ExecuteLocked([&]() -> Int32 { return hxMaterialNodeSetInputU(lookup.GetValue(), "value", kind); }));
  Result<vlm_material_node> transform = CreatePooledMaterialNode(context, system, VLM_MATERIAL_NODE_TRANSFORM, pool);
  if (!transform)
    return transform;
  GLINTWORK_VLM_CHECK(context.ExecuteLocked(
    [&]() -> Int32 { return hxMaterialNodeSetInputN(transform.GetValue(), "value", lookup.GetValue()); }));
  return transform;
}

void MultiplyByColor(SceneEditContext& context, vlm_material_system system, ReleasePool& pool, const Vec3& color,
                     vlm_material_node& node)
{
  MultiplyByColor4(context, system, pool, Vec4{{color[0], color[1], color[2], 1.0}}, node);
}

// Replaces `node` by its product with the colour. Failure is not reported: `node` then keeps its
// old value, so the caller goes on with the untinted graph.
void MultiplyByColor4(SceneEditContext& context, vlm_material_system system, ReleasePool& pool, const Vec4& color,
                      vlm_material_node& node)
{
  const vlm_material_node in = node;
  Result<vlm_material_node> made = MakeArithmetic(context, system, pool, VLM_ARITHMETIC_MUL, [&](vlm_material_node n) {
    const Int32 status = hxMaterialNodeSetInputN(n, "color0", in);
    return status != VLM_SUCCESS ? status : SetInputF4(n, "color1", color[0], color[1], color[2], color[3]);
  });
  if (made)
    node = made.GetValue();
}

// Adds a constant offset to `node`, with 0 as the fourth component so that one is unchanged. As in
// MultiplyByColor4, a failure leaves `node` as it was.
void AddColor(SceneEditContext& context, vlm_material_system system, ReleasePool& pool, const Vec3& v,
              vlm_material_node& node)
{
  // Compares the squared length, so offsets shorter than 0.01 cost no node: (0.005, 0.005, 0.005)
  // gives 0.000075 and is skipped, while (0.02, 0, 0) gives 0.0004 and is added. Squaring makes
  // negative offsets count as well.
  if (v[0] * v[0] + v[1] * v[1] + v[2] * v[2] < 1e-4)
    return;
  const vlm_material_node in = node;
  Result<vlm_material_node> made = MakeArithmetic(context, system, pool, VLM_ARITHMETIC_ADD, [&](vlm_material_node n) {
    const Int32 status = hxMaterialNodeSetInputN(n, "color0", in);
    return status != VLM_SUCCESS ? status : SetInputF4(n, "color1", v[0], v[1], v[2], 0.0);
  });
  if (made)
    node = made.GetValue();
}

namespace
{
// Shared body of the helpers that combine two nodes. `a` goes to "color0" and `b` to "color1",
// which matters for operations where the order of the operands counts.
Result<vlm_material_node> Binary(SceneEditContext& context, vlm_material_system system, ReleasePool& pool, vlm_uint op,
                                 vlm_material_node a, vlm_material_node b)
{
  return MakeArithmetic(context, system, pool, op, [&](vlm_material_node n) {
    const Int32 status = hxMaterialNodeSetInputN(n, "color0", a);
    return status != VLM_SUCCESS ? status : hxMaterialNodeSetInputN(n, "color1", b);
  });
}
}  // namespace

Result<vlm_material_node> MultiplyNodes(SceneEditContext& context, vlm_material_system system, ReleasePool& pool,
                                        vlm_material_node a, vlm_material_node b)
{
  return Binary(context, system, pool, VLM_ARITHMETIC_MUL, a, b);
}

Result<vlm_material_node> AddNodes(SceneEditContext& context, vlm_material_system system, ReleasePool& pool,
                                   vlm_material_node a, vlm_material_node b)
{
  return Binary(context, system, pool, VLM_ARITHMETIC_ADD, a, b);
}

// Subtracts the node from one in all four components, so a fourth component of 1 turns into 0. The
// constant has to be "color0" and the node "color1"; swapped, the result would be node minus one.
Result<vlm_material_node> InvertNode(SceneEditContext& context, vlm_material_system system, ReleasePool& pool,
                                     vlm_material_node node)
{
  return MakeArithmetic(context, system, pool, VLM_ARITHMETIC_SUB, [&](vlm_material_node n) {
    const Int32 status = SetInputF4(n, "color0", 1, 1, 1, 1);
    return status != VLM_SUCCESS ? status : hxMaterialNodeSetInputN(n, "color1", node);
  });
}

// Raises negative components to 0 and leaves values above 1 alone; the fourth component is treated
// the same way.
Result<vlm_material_node> ClampToZero(SceneEditContext& context, vlm_material_system system, ReleasePool& pool,
                                      vlm_material_node node)
{
  return MaxWithConstant(context, system, pool, node, {0, 0, 0, 0});
}

Result<vlm_material_node> MaxWithConstant(SceneEditContext& context, vlm_material_system system, ReleasePool& pool,
                                          vlm_material_node node, const std::array<Float32, 4>& value)
{
  return MakeArithmetic(context, system, pool, VLM_ARITHMETIC_MAX, [&](vlm_material_node n) {
    const Int32 status = hxMaterialNodeSetInputN(n, "color0", node);
    return status != VLM_SUCCESS ? status : hxMaterialNodeSetInputF(n, "color1", value[0], value[1], value[2], value[3]);
  });
}

// Adds two surfaces with the library's add material node, unlike AddNodes, which does arithmetic
// on values. A missing operand returns the other one without a new node, so sums can be built up
// from null. With both missing the result is a success that holds null, so callers must check the
// value as well as the Result.
Result<vlm_material_node> AddShaders(SceneEditContext& context, vlm_material_system system, ReleasePool& pool,
                                     vlm_material_node a, vlm_material_node b)
{
  if (!a || !b)
    return a ? a : b;
  Result<vlm_material_node> made = CreatePooledMaterialNode(context, system, VLM_MATERIAL_NODE_ADD, pool);
  if (!made)
    return made;
  vlm_material_node node = made.GetValue();
  GLINTWORK_VLM_CHECK(context.ExecuteLocked([&]() -> Int32 {
    const Int32 status = hxMaterialNodeSetInputN(node, "color0", a);
    return status != VLM_SUCCESS ? status : hxMaterialNodeSetInputN(node, "color1", b);
  }));
  return node;
}

// Mixes two surfaces by `weight`, with `a` as "color0" and `b` as "color1". If one surface is
// missing, the other comes back at full strength and the weight is not applied; with both missing
// the result is a successful null.
Result<vlm_material_node> BlendShaders(SceneEditContext& context, vlm_material_system system, ReleasePool& pool,
                                       vlm_material_node a, vlm_material_node b, vlm_material_node weight)
{
  if (!a || !b)
    return a ? a : b;
  Result<vlm_material_node> made = CreatePooledMaterialNode(context, system, VLM_MATERIAL_NODE_BLEND, pool);
  if (!made)
    return made;
  vlm_material_node node = made.GetValue();
  GLINTWORK_VLM_CHECK(context.ExecuteLocked([&]() -> Int32 {
    Int32 status = hxMaterialNodeSetInputN(node, "weight", weight);
    if (status == VLM_SUCCESS)
      status = hxMaterialNodeSetInputN(node, "color0", a);
    return status != VLM_SUCCESS ? status : hxMaterialNodeSetInputN(node, "color1", b);
  }));
  return node;
}

// Sets the "uv" input, so the node has to be of a type that takes one; otherwise the library's
// error status comes back as the Result.
Result<void> ConnectUv(SceneEditContext& context, vlm_material_node node, vlm_material_node uv)
{
  GLINTWORK_VLM_CHECK(context.ExecuteLocked([&]() -> Int32 { return hxMaterialNodeSetInputN(node, "uv", uv); }));
  return OK();
}

Result<void> SetColorInput(SceneEditContext& context, vlm_material_node node, vlm_material_node color)
{
  GLINTWORK_VLM_CHECK(context.ExecuteLocked([&]() -> Int32 { return hxMaterialNodeSetInputN(node, "color", color); }));
  return OK();
}

// Connects the UV and records the node in `uvConsumers` with the value 0, which also resets an
// entry that is already there. A node whose connection failed is not recorded. If the map runs out
// of memory, the connection stays in place and just the record is missing.
void ConnectUvAndRegister(SceneEditContext& context, vlm_material_node node, vlm_material_node uv,
                          std::unordered_map<vlm_material_node, Int32>& uvConsumers)
{
  if (!ConnectUv(context, node, uv))
    return;
  try
  {
    uvConsumers[node] = 0;
  }
  catch (const std::bad_alloc&)
  {
  }
}

Result<void> SetNodeTranslation(SceneEditContext& context, const Vec3& v, vlm_material_node node)
{
  GLINTWORK_VLM_CHECK(context.ExecuteLocked([&]() -> Int32 { return SetInputF4(node, "translation", v[0], v[1], v[2], 1.0); }));
  return OK();
}

// Writes the matrix transposed: each input takes one coordinate from all three axes. With v1 = (0,
// 1, 0), v2 = (-1, 0, 0) and v3 = (0, 0, 1), "m0" starts with (0, -1, 0), "m1" with (1, 0, 0) and
// "m2" with (0, 0, 1). The offset is left out and goes through SetNodeTranslation.
Result<void> SetNodeRotationRows(SceneEditContext& context, const Matrix& m, vlm_material_node node)
{
  GLINTWORK_VLM_CHECK(context.ExecuteLocked([&]() -> Int32 {
    Int32 status = SetInputF4(node, "m0", m.v1[0], m.v2[0], m.v3[0], 1.0);
    if (status == VLM_SUCCESS)
      status = SetInputF4(node, "m1", m.v1[1], m.v2[1], m.v3[1], 1.0);
    return status != VLM_SUCCESS ? status : SetInputF4(node, "m2", m.v1[2], m.v2[2], m.v3[2], 1.0);
  }));
  return OK();
}

namespace
{
// Host ids the readers use.
constexpr Int32 TAG_COLOR = 1018768;
constexpr Int32 COLOR_TAG_COLOR_A = 440000070;
constexpr Int32 COLOR_TAG_COLOR_B = 440000071;
constexpr Int32 COLOR_TAG_SOURCE_LINK = 440000073;
constexpr Int32 COLOR_TAG_USE_LIST = 440000074;
constexpr Int32 COLOR_TAG_LIST = 1019427;
constexpr Int32 TEXTURE_TILE = 1007;
constexpr Int32 TEXTURE_OFFSET_X = 1201;
constexpr Int32 TEXTURE_OFFSET_Y = 1202;
const Vec3 WHITE{{1, 1, 1}};

// Scales the colour by its brightness first and converts the product, so the conversion sees the
// final value. A missing colour reads as black and a missing brightness as 1. The container's own
// SKIP_COLOR_CONVERSION flag overrides `convert`.
Vec3 ReadConvertedColor(const BaseContainer& data, const ConversionSettings& settings, Int32 colorId,
                        Int32 brightnessId, bool convert)
{
  const Vec3 color = Scale(data.GetVector(colorId, Vec3{}), data.GetFloat(brightnessId, 1.0));
  if (!convert || data.GetBool(SKIP_COLOR_CONVERSION, false))
    return color;
  return settings.ConvertColor(color);
}

// The object's own colour tag.
const BaseTag* OwnColorTag(const BaseObject* object) { return object ? object->GetTag(TAG_COLOR) : nullptr; }

// A colour tag on the object, or an object it links as its colour source.
const BaseTag* ColorTagOrLinked(const BaseObject* object)
{
  if (const BaseTag* tag = OwnColorTag(object))
    return tag;
  const auto linked = std::dynamic_pointer_cast<BaseObject>(object->GetData().GetLink(COLOR_TAG_SOURCE_LINK));
  return linked ? OwnColorTag(linked.get()) : nullptr;
}
}  // namespace

// Returns null for a missing link and for a link to something other than a shader; the type check
// is what makes the cast valid. The pointer does not own the shader, as the shared pointer here
// ends with the call, so something else must keep it alive.
BaseShader* ReadShaderLink(const BaseContainer& data, Int32 id)
{
  const std::shared_ptr<BaseList2D> link = data.GetLink(id);
  return link && link->IsInstanceOf(TYPE_SHADER) ? static_cast<BaseShader*>(link.get()) : nullptr;
}

// Collects one channel's inputs. Absent mix settings read as mode 0 at full strength, and `shader`
// is a borrowed pointer as in ReadShaderLink.
ChannelParameters ReadChannelParameters(const BaseContainer& data, const ConversionSettings& settings, Int32 colorId,
                                        Int32 brightnessId, Int32 shaderId, Int32 mixModeId, Int32 mixStrengthId,
                                        bool convert)
{
  ChannelParameters p;
  p.color = ReadConvertedColor(data, settings, colorId, brightnessId, convert);
  p.shader = ReadShaderLink(data, shaderId);
  p.mixMode = data.GetInt32(mixModeId, 0);
  p.mixStrength = data.GetFloat(mixStrengthId, 1.0);
  return p;
}

// Accepts a null container, which gives black rather than an error.
Vec3 ReadColorParameter(const BaseContainer* data, const ConversionSettings& settings, Int32 colorId,
                        Int32 brightnessId, bool convert)
{
  return data ? ReadConvertedColor(*data, settings, colorId, brightnessId, convert) : Vec3{};
}

// Finds the nearest colour tag that applies to an object. The object's own tag wins; its source
// link is not consulted, while the links of its ancestors and cache parents are. For an object
// under P with cache parent C, the order is the object, P and its ancestors, then C and its
// ancestors.
const BaseTag* FindColorTagData(const BaseObject* object)
{
  if (!object)
    return nullptr;
  if (const BaseTag* tag = OwnColorTag(object))
    return tag;
  // Ancestors first, then each cache parent with its ancestors; every object is looked at once, so a
  // malformed hierarchy cannot loop.
  std::vector<const BaseObject*> seen{object};
  for (const BaseObject* start = object; start; start = start->GetCacheParent())
  {
    // The first round starts at the parent because the object itself was checked above; later
    // rounds include the cache parent itself.
    for (const BaseObject* up = start == object ? object->GetUp() : start; up; up = up->GetUp())
    {
      // Everything above an object already seen was walked then too, so the rest of this chain can
      // be skipped.
      if (std::find(seen.begin(), seen.end(), up) != seen.end())
        break;
      seen.push_back(up);
      if (const BaseTag* tag = ColorTagOrLinked(up))
        return tag;
    }
  }
  return nullptr;
}

// The return value tells whether the object has its own colour switched on. `color` is set either
// way: white when it is off or there is no object, and light grey when it is on but no colour is
// stored.
bool ReadObjectDisplayColor(const BaseObject* object, Vec3& color)
{
  if (object && object->GetData().GetInt32(OBJECT_USE_COLOR, 0) != 0)
  {
    color = object->GetData().GetVector(OBJECT_COLOR, Vec3{{0.8, 0.8, 0.8}});
    return true;
  }
  color = WHITE;
  return false;
}

// Takes both colours from the tag if it stores the first one as a vector, with black for an absent
// second. Otherwise `colorA` falls back to the object's display colour, or white, and `colorB` is
// not written. Without a usable tag and an object neither is touched, so callers must initialise
// both.
void ReadTagColors(const BaseTag* tag, const BaseObject* object, Vec3& colorA, Vec3& colorB)
{
  if (tag)
  {
    const Data* value = tag->GetData().GetDataPointer(COLOR_TAG_COLOR_A);
    if (value && value->GetType() && value->GetType()->GetKind() == DataKind::VECTOR)
    {
      colorA = tag->GetData().GetVector(COLOR_TAG_COLOR_A, WHITE);
      colorB = tag->GetData().GetVector(COLOR_TAG_COLOR_B, Vec3{});
      return;
    }
  }
  if (!object)
    return;
  Vec3 display;
  colorA = ReadObjectDisplayColor(object, display) ? display : WHITE;
}

// Looks up a colour in the tag's list, where the entries are sub-containers keyed by index. Each
// missing piece, such as a disabled flag, a negative index or an absent entry, gives white, which
// changes nothing when multiplied in.
Vec3 ReadIndexedColor(const BaseTag* tag, const BaseObject* object, bool flag, Int32 index)
{
  (void)object;
  if (!flag || !tag || index < 0 || !tag->GetData().GetBool(COLOR_TAG_USE_LIST, false))
    return WHITE;
  const BaseContainer* list = tag->GetData().GetContainer(COLOR_TAG_LIST);
  const BaseContainer* entry = list ? list->GetContainer(index) : nullptr;
  return entry ? entry->GetVector(COLOR_TAG_COLOR_B, WHITE) : WHITE;
}

// A mask is needed when the texture does not repeat or when it starts at a positive offset, since
// parts of the surface may then lie outside the tiles. A tag without the tile setting counts as
// not repeating.
bool NeedsTileMask(const BaseTag* textureTag)
{
  if (!textureTag)
    return false;
  const BaseContainer& data = textureTag->GetData();
  return !data.GetBool(TEXTURE_TILE, false) || data.GetFloat(TEXTURE_OFFSET_Y, 0) > 0 ||
         data.GetFloat(TEXTURE_OFFSET_X, 0) > 0;
}

// Falls back to a default matrix when `m` cannot be inverted, so the projection still gets a
// transform instead of failing the translation.
Matrix InverseOrIdentity(const Matrix& m)
{
  Result<Matrix> inverse = InvertMatrix(m);
  return inverse ? inverse.GetValue() : Matrix{};
}

// Gives the node the inverse of object times tag matrix, which takes points into the tag's own
// space. Translation and rows must come from the same inverse, so both are set here, translation
// first.
Result<void> SetProjectionTransform(SceneEditContext& context, const Matrix& objectMatrix, const Matrix& tagMatrix,
                                    Int32 projectionMode, vlm_material_node node)
{
  Matrix w = objectMatrix * tagMatrix;
  // This mode replaces the third axis by a slanted one, so the projection also shifts along depth.
  // Its original length does not count, just its direction: with unit v1 and v2 along x and y and
  // v3 = (0, 0, 5), the new axis is (-0.3, 0.4, 0.8). A zero-length axis is left at zero to avoid
  // dividing by it.
  if (projectionMode == 5)
  {
    const Float64 zLength = Length(w.v3);
    const Vec3 zUnit = zLength > 0.0 ? Scale(w.v3, 1.0 / zLength) : Vec3{};
    w.v3 = Add(Add(Scale(w.v2, 0.4), Scale(w.v1, -0.3)), Scale(zUnit, 0.4 * (Length(w.v1) + Length(w.v2))));
  }
  const Matrix n = InverseOrIdentity(w);
  Result<void> moved = SetNodeTranslation(context, n.off, node);
  if (!moved)
    return moved;
  return SetNodeRotationRows(context, n, node);
}

// Sets the rows alone, because a normal is a direction and must not be moved by the offset. The
// slanted axis of mode 5 is not applied here.
Result<void> SetNormalTransform(SceneEditContext& context, const Matrix& objectMatrix, const Matrix& tagMatrix,
                                vlm_material_node node)
{
  return SetNodeRotationRows(context, InverseOrIdentity(objectMatrix * tagMatrix), node);
}

// Covers the modes that map directly to a library projection type; any other mode is an error, so
// callers should sort those out first.
Result<vlm_uint> GetProjectionNodeType(Int32 projectionMode)
{
  switch (projectionMode)
  {
    case 0: return vlm_uint(VLM_MATERIAL_NODE_PROJ_SPHERICAL);
    case 1: return vlm_uint(VLM_MATERIAL_NODE_PROJ_CYLINDRICAL);
    case 3: return vlm_uint(VLM_MATERIAL_NODE_PROJ_CUBIC);
    case 7: return vlm_uint(VLM_MATERIAL_NODE_PROJ_SHRINK_WRAP);
    default:
      return IllegalArgumentError(BREVIX_SOURCE_POS, "Glintwork: No valid HX proj node exists for the provided projection mode!");
  }
}

// Also true for modes 2 and 5, for which GetProjectionNodeType returns an error. A true result is
// therefore not enough to call that function; those two need a node type chosen elsewhere.
bool HasProjectionNode(Int32 projectionMode)
{
  switch (projectionMode)
  {
    case 0: case 1: case 2: case 3: case 5: case 7: return true;
    default: return false;
  }
}

bool IsCameraProjection(Int32 projectionMode) { return projectionMode == 4 || projectionMode == 8; }

// Returns 0 when the query fails, so callers should treat 0 as unknown.
vlm_uint GetMaterialNodeType(vlm_material_node node)
{
  vlm_uint type = 0;
  if (vlmMaterialNodeGetInfo(node, 0x1101, sizeof(type), &type, nullptr) != VLM_SUCCESS)
    return 0;
  return type;
}

// Takes a pointer to the handle so that both a missing image and a null handle can be passed and
// are ignored. The library's status is dropped, as a failure here just leaves the setting
// unchanged.
void SetImageMipmapEnabled(const vlm_image* image, bool enabled)
{
  if (image && *image)
    (void)vlmImageSetMipmapEnabled(*image, enabled ? 1 : 0);
}

}  // namespace brevix::glintwork
