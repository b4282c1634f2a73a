/*
 * Produces the pictures a sky contributes to the scene from three sources: the host's physical
 * sky, a classic material, or a node graph's emission. The physical path picks a size, evaluates
 * the sky texel by texel into a float buffer and wraps that as an image. The classic path first
 * reduces the material to a colour plus optional texture, then bakes the texture or falls back to
 * the colour. The node path reads the emission constants, bakes what is connected, multiplies the
 * two bakes and uploads the result. Images are created through the caller's ReleasePool, and the
 * node path empties that pool before adding its own.
 */
#include "sceneresources/skyimages.h"

#include "nodematerial/ids.h"
#include "nodematerial/node_material.h"
#include "nodematerial/vlmgraphnode.h"
#include "sceneresources/shaderimages.h"
#include "utility.h"

#include <hostsim/jobs.h>
#include <hostsim/sky.h>

#include <cmath>
#include <new>
#include <vector>

namespace brevix::glintwork
{

namespace
{
// Exponents below this do not shrink the image further; they select the default width instead.
constexpr Int32 SKY_MIN_EXPONENT = 6;
constexpr Int32 SKY_DEFAULT_WIDTH = 256;
constexpr Int32 SKY_MAX_EXPONENT = 14;

// Classic material parameters of the environment: the luminance and colour channels' colour,
// brightness, texture strength and texture link.
constexpr Int32 LUMINANCE_COLOR = 2300, LUMINANCE_BRIGHTNESS = 2301, LUMINANCE_TEXTURE_STRENGTH = 2302;
constexpr Int32 LUMINANCE_SHADER = 8002;
constexpr Int32 COLOR_COLOR = 2100, COLOR_BRIGHTNESS = 2101, COLOR_TEXTURE_STRENGTH = 2102;
constexpr Int32 COLOR_SHADER = 8000;
constexpr Int32 COLOR_SHADER_COLOR = 1000, COLOR_SHADER_BRIGHTNESS = 1001;

// The resolution node-material emission is baked at: the document's bake size for the kind of render.
Result<std::pair<Int64, Int64>> NodeBakeResolution(bool finalFrame, BaseDocument* doc)
{
  Result<BakeResolution> r = GetBakeResolution(finalFrame, doc, nullptr);
  if (!r)
    return r.GetError();
  return std::pair<Int64, Int64>(r.GetValue().width, r.GetValue().height);
}

// Accepts a double or a float, widening the latter; a value of any other type, an integer for
// instance, ends in the error below.
Result<Float64> ReadScalar(const GraphNode& port)
{
  Result<Data> value = port.GetDefaultValue();
  if (!value)
    return value.GetError();
  if (Result<Float64> d = value.GetValue().Get<Float64>())
    return d;
  if (Result<Float32> f = value.GetValue().Get<Float32>())
    return static_cast<Float64>(f.GetValue());
  return IllegalArgumentError(BREVIX_SOURCE_POS, "The emission intensity is not a number");
}

// The value is read as four components and the fourth is dropped, so an alpha has no influence on
// the emission.
Result<Vec3> ReadColor(const GraphNode& port)
{
  Result<Data> value = port.GetDefaultValue();
  if (!value)
    return value.GetError();
  Result<Vec4> v = value.GetValue().GetVector();
  if (!v)
    return v.GetError();
  return Vec3{{v.GetValue()[0], v.GetValue()[1], v.GetValue()[2]}};
}

// Bakes the graph behind the output port at the resolution, four floats per texel; empty pixels when
// the bake failed. Answers the resolution baked.
std::pair<Int64, Int64> BakePort(const GraphNode& port, std::pair<Int64, Int64> resolution, bool takeImageNodeResolution,
                                 std::vector<Float32>& pixels)
{
  Result<GraphNode> owner = port.GetOwnerNode();
  if (!owner)
  {
    pixels.clear();
    return resolution;
  }
  // The bake starts from the node owning the port, and it may choose another size than the one
  // asked for, so callers must go on with the returned pair.
  const std::pair<Int64, Int64> baked =
    VlmGraphNodeInterface::Bake(owner.GetValue(), resolution, 4, pixels, takeImageNodeResolution);
  // A buffer that does not match its reported size is treated as a failed bake: 512 x 256 must
  // come with exactly 524288 floats. Callers recognise failure by the empty vector and must test
  // it before using the returned size, which may then be zero or negative.
  if (baked.first <= 0 || baked.second <= 0 ||
      pixels.size() != static_cast<size_t>(baked.first) * static_cast<size_t>(baked.second) * 4)
    pixels.clear();
  return baked;
}

// The image of a texture other than a colour shader: a bitmap shader's bitmap, any other shader
// baked, on a per-material record of its own (no projection, no retry state of a material).
Result<vlm_image> CreateTextureImage(SceneEditContext& context, const ConversionSettings& settings, BaseShader* shader,
                                     ReleasePool& pool)
{
  PerMaterialData data;
  return CreateVlmImageFromShader(context, data, settings, shader, pool, false, false, false);
}
}  // namespace

Result<std::pair<Int32, Int32>> PhysicalSkyResolution(const BaseContainer& skyParameters)
{
  const Int32 exponent = skyParameters.GetInt32(PHYSICAL_SKY_RESOLUTION, 2);
  // The bound is checked before the shift, so the shift below runs with 6 to 14 only.
  if (exponent > SKY_MAX_EXPONENT)
    return IllegalArgumentError(BREVIX_SOURCE_POS,
                                FormatString("Physical sky resolution exponent @ is above @", exponent, SKY_MAX_EXPONENT));
  // The width is not monotonic in the exponent: 5 gives 256 x 128, 6 gives 64 x 32 and 10 gives
  // 1024 x 512. Negative exponents land on the default as well.
  const Int32 width = exponent < SKY_MIN_EXPONENT ? SKY_DEFAULT_WIDTH : (Int32(1) << exponent);
  return std::pair<Int32, Int32>(width, width / 2);
}

Float64 SkyColumnAzimuth(Int32 column, Int32 width)
{
  // The half puts the sample in the middle of its column and forces floating-point division. With
  // four columns the azimuths are pi/4, -pi/4, -3pi/4 and -5pi/4, decreasing to the right without
  // wrapping, which the sine and cosine taken later do not mind.
  return M_PI / 2 - 2 * M_PI * (column + 0.5) / width;
}

// Rows are sampled at their upper edge, unlike columns. With four rows the elevations are pi/2,
// pi/4, 0 and -pi/4, so the nadir itself is not sampled.
Float64 SkyRowElevation(Int32 row, Int32 height) { return M_PI / 2 - M_PI * row / height; }

Result<std::vector<Float32>> RenderPhysicalSky(BaseMaterial& skyMaterial, const ConversionSettings& settings, Int32 w,
                                               Int32 h)
{
  std::vector<Float32> pixels;
  std::vector<std::pair<Float64, Float64>> azimuths;
  // Both buffers are allocated before the sky is initialised for rendering, so running out of
  // memory can return without a FreeSkyRender being owed.
  try
  {
    pixels.resize(static_cast<size_t>(w) * static_cast<size_t>(h) * 3);
    azimuths.resize(static_cast<size_t>(w));
  }
  catch (const std::bad_alloc&)
  {
    return OutOfMemoryError(BREVIX_SOURCE_POS);
  }
  InitRenderStruct irs;
  irs.doc = settings.document;
  irs.linearWorkflow = settings.linearWorkflow;
  irs.threadCount = static_cast<Int32>(GetParallelWorkerCount());
  (void)InitSkyRender(skyMaterial, irs);
  // Sine and cosine depend on the column alone, so they are computed once here and then only read
  // by the parallel rows.
  for (Int32 j = 0; j < w; ++j)
  {
    const Float64 a = SkyColumnAzimuth(j, w);
    azimuths[static_cast<size_t>(j)] = {std::sin(a), std::cos(a)};
  }
  // Row i looks at elevation pi/2 - pi i / h and is stored at h - 1 - i: the zenith row comes last.
  Result<void> rendered = ParallelForDynamic(0, h, [&](Int row, Int) -> Result<void> {
    const Int32 i = static_cast<Int32>(row);
    const Float64 e = SkyRowElevation(i, h);
    const Float64 ce = std::cos(e), se = std::sin(e);
    // Each row owns a separate slice of the buffer, so the workers write without a lock. At 256 x
    // 128, row 0 starts at float 127 * 256 * 3 = 97536, the last slice.
    Float32* out = pixels.data() + static_cast<size_t>(h - 1 - i) * static_cast<size_t>(w) * 3;
    for (Int32 j = 0; j < w; ++j)
    {
      const auto& [sa, ca] = azimuths[static_cast<size_t>(j)];
      // The direction is a unit vector with y pointing up. In row 0 the cosine of the elevation is
      // practically zero, so its columns all look straight up.
      const Vec3 c = EvaluateSky(skyMaterial, Vec3{{ce * sa, se, ce * ca}});
      for (int k = 0; k < 3; ++k)
        out[3 * j + k] = static_cast<Float32>(c[k]);
    }
    return OK();
  });
  // Freed before the loop's result is examined, so a failed row does not leave the material
  // initialised.
  FreeSkyRender(skyMaterial);
  if (!rendered)
    return rendered.GetError();
  return pixels;
}

Result<vlm_image> CreatePhysicalSkyImage(SceneEditContext& context, const ConversionSettings& settings,
                                         BaseMaterial* skyMaterial, const BaseContainer& skyParameters,
                                         ReleasePool& pool)
{
  if (!skyMaterial)
    return IllegalArgumentError(BREVIX_SOURCE_POS, "Condition skyMaterial not fulfilled.");
  if (!skyMaterial->IsInstanceOf(TYPE_SKY_MATERIAL))
    return IllegalArgumentError(BREVIX_SOURCE_POS,
                                "Condition skyMaterial->IsInstanceOf(1011149) not fulfilled.");
  Result<std::pair<Int32, Int32>> size = PhysicalSkyResolution(skyParameters);
  if (!size)
    return size.GetError();
  const Int32 w = size.GetValue().first, h = size.GetValue().second;
  Result<std::vector<Float32>> pixels = RenderPhysicalSky(*skyMaterial, settings, w, h);
  if (!pixels)
    return pixels.GetError();
  const vlm_image_format format{3, VLM_COMPONENT_TYPE_FLOAT32};
  // Three 4-byte floats make 12 bytes per texel: 256 x 128 has a row pitch of 3072 and 393216
  // bytes in total. The largest permitted size, 16384 x 8192, comes to 1610612736 bytes.
  const vlm_uint rowPitch = static_cast<vlm_uint>(w) * 12;
  const vlm_image_desc desc{static_cast<vlm_uint>(w), static_cast<vlm_uint>(h), 1, rowPitch,
                            rowPitch * static_cast<vlm_uint>(h)};
  return CreatePooledImage(context, format, desc, pixels.GetValue().data(), pool, "Physical Sky");
}

EnvironmentSource ReadEnvironmentSource(const BaseMaterial* material, const ConversionSettings& settings)
{
  EnvironmentSource source;
  // A missing material or one of another type yields the default source, black without a texture,
  // which later becomes a black constant image rather than an error.
  if (!material || material->GetType() != TYPE_MATERIAL)
    return source;
  const BaseContainer& data = material->GetData();
  // The texture counts only with a strength above 0.
  if (material->GetChannelState(CHANNEL_LUMINANCE))
  {
    // The colour is read even when a texture is linked, because it is what remains if the texture
    // cannot be turned into an image.
    source.color = ReadColorParameter(&data, settings, LUMINANCE_COLOR, LUMINANCE_BRIGHTNESS, true);
    if (data.GetFloat(LUMINANCE_TEXTURE_STRENGTH, 1.0) > 0)
      source.texture = ReadShaderLink(data, LUMINANCE_SHADER);
  }
  else if (material->GetChannelState(CHANNEL_COLOR))
  {
    source.color = ReadColorParameter(&data, settings, COLOR_COLOR, COLOR_BRIGHTNESS, true);
    if (data.GetFloat(COLOR_TEXTURE_STRENGTH, 1.0) > 0)
      source.texture = ReadShaderLink(data, COLOR_SHADER);
  }
  // A colour shader is constant, so it is folded into the colour, replacing the channel's own, and
  // the link is cleared to spare a bake.
  if (source.texture && source.texture->GetType() == SHADER_COLOR)
  {
    source.color =
      ReadColorParameter(&source.texture->GetData(), settings, COLOR_SHADER_COLOR, COLOR_SHADER_BRIGHTNESS, true);
    source.texture = nullptr;
  }
  return source;
}

Result<vlm_image> CreateEnvironmentImageFromMaterial(SceneEditContext& context, const ConversionSettings& settings,
                                                     BaseMaterial* material, ReleasePool& pool, Float32& intensity)
{
  intensity = 1.0f;
  const EnvironmentSource source = ReadEnvironmentSource(material, settings);
  if (source.texture)
  {
    // A failed texture falls back to the constant colour; its error is dropped.
    Result<vlm_image> image = CreateTextureImage(context, settings, source.texture, pool);
    // Success with a null image counts as failure too and leads to the constant colour.
    if (image && image.GetValue())
      return image;
  }
  return CreateConstantColorImage(context, source.color, pool, false);
}

Result<NodeEnvironmentImage> CreateEnvironmentImageFromNodeMaterial(SceneEditContext& context,
                                                                    const ConversionSettings& settings,
                                                                    const NodeGraph& graph,
                                                                    const GraphRecord& lastGraph, ReleasePool& pool)
{
  NodeEnvironmentImage out;
  // Returning the untouched result, with `made` false, tells the caller that this graph supplies
  // no environment. The same happens below for a missing surface node, an unreadable asset id or a
  // surface other than the uber node.
  if (!graph.IsValid())
    return out;
  const GraphNode uber = NodeMaterial::FindSurfaceNode(graph);
  if (!uber.IsValid())
    return out;
  Result<Id> asset = GetNodeAssetId(uber);
  if (!asset || asset.GetValue() != ids::NODE_UBER)
    return out;
  Result<GraphNode> inputs = uber.GetInputs();
  if (!inputs)
    return inputs.GetError();
  Result<GraphNode> colorInput = inputs.GetValue().FindChild(Id("emission.color"));
  Result<GraphNode> intensityInput = inputs.GetValue().FindChild(Id("emission.intensity"));
  if (!colorInput)
    return colorInput.GetError();
  if (!intensityInput)
    return intensityInput.GetError();
  // The constants are read before the connections are looked at, so an unreadable default value
  // fails the call even where a connected graph would supply the input.
  Result<Vec3> c = ReadColor(colorInput.GetValue());
  if (!c)
    return c.GetError();
  Result<Float64> k = ReadScalar(intensityInput.GetValue());
  if (!k)
    return k.GetError();
  // A failed lookup and a missing connection both become an empty node, so the code below needs
  // just IsValid to tell the cases apart.
  auto connectedTo = [](const GraphNode& input) {
    Result<GraphNode> connected = input.GetConnectedPort();
    return connected && connected.GetValue().IsValid() ? connected.GetValue() : GraphNode();
  };
  GraphNode colorPort = connectedTo(colorInput.GetValue());
  GraphNode intensityPort = connectedTo(intensityInput.GetValue());
  // The intensity alone connected: its graph is baked as the image.
  if (!colorPort.IsValid() && intensityPort.IsValid())
    std::swap(colorPort, intensityPort);

  Result<std::pair<Int64, Int64>> bakeSize = NodeBakeResolution(context.IsFinalRender(), settings.document);
  if (!bakeSize)
    return bakeSize.GetError();
  std::pair<Int64, Int64> resolution = bakeSize.GetValue();
  // The graph record of the last build plays no part in whether a port can be baked.
  (void)lastGraph;
  const bool bakeable =
    VlmGraphNodeInterface::IsPortBakeable(colorPort) || VlmGraphNodeInterface::IsPortBakeable(intensityPort);
  // The product may exceed 1: colour (0.5, 0.25, 1) at intensity 4 gives (2, 1, 4).
  const Vec3 scaled{{c.GetValue()[0] * k.GetValue(), c.GetValue()[1] * k.GetValue(), c.GetValue()[2] * k.GetValue()}};
  Vec3 constant = scaled;
  // Empties the pool and then writes a single-colour image into `out`. It captures `out` by
  // reference, so it must be called as the final step of a path.
  auto constantImage = [&](const Vec3& color) -> Result<NodeEnvironmentImage> {
    Result<void> released = pool.Release(context);
    if (!released)
      return released.GetError();
    Result<vlm_image> image = CreateConstantColorImage(context, color, pool, false);
    if (!image)
      return image.GetError();
    out.image = image.GetValue();
    out.made = true;
    return out;
  };
  if (!colorPort.IsValid() && !intensityPort.IsValid())
    return constantImage(constant);

  std::vector<Float32> intensityPixels;
  if (intensityPort.IsValid() && bakeable)
    (void)BakePort(intensityPort, resolution, false, intensityPixels);
  else
    out.intensity = static_cast<Float32>(k.GetValue());
  if (!colorPort.IsValid() || !bakeable)
    return constantImage(constant);
  std::vector<Float32> colorPixels;
  // The image node's own resolution may be adopted only when no intensity graph is connected.
  // Otherwise both bakes are asked for the same document size, because the product below needs
  // matching texels. The size returned here describes the final image.
  resolution = BakePort(colorPort, resolution, !intensityPort.IsValid(), colorPixels);
  // A colour graph that failed to bake shows as black, not as the input's constant.
  if (colorPixels.empty())
    return constantImage(Vec3{});
  // Equal lengths are required for the element-wise product. An intensity buffer left empty,
  // because nothing was connected or its bake failed, skips it.
  if (intensityPixels.size() == colorPixels.size())
  {
    const Int rows = static_cast<Int>(resolution.second);
    const size_t rowFloats = static_cast<size_t>(resolution.first) * 4;
    Result<void> multiplied = ParallelForDynamic(0, rows, [&](Int row, Int) -> Result<void> {
      // Rows cover disjoint ranges, so no lock is needed: at width 512, row 2 covers floats 4096
      // to 6143. The fourth component is multiplied like the others.
      const size_t start = static_cast<size_t>(row) * rowFloats;
      for (size_t i = start; i < start + rowFloats; ++i)
        colorPixels[i] *= intensityPixels[i];
      return OK();
    });
    if (!multiplied)
      return multiplied.GetError();
  }
  // The earlier contents are released just before the replacement is made; the errors from reading
  // the inputs or multiplying return with the pool untouched.
  Result<void> released = pool.Release(context);
  if (!released)
    return released.GetError();
  // Computed in 64 bits before narrowing, at 16 bytes per texel. 16384 x 8192 passes with
  // 2147483648 bytes, while 16384 x 16384 needs 4294967296 and misses the limit by one byte. The
  // sides are positive here, since BakePort empties the buffer otherwise.
  if (static_cast<UInt64>(resolution.first) * static_cast<UInt64>(resolution.second) * 16 > 0xFFFFFFFFull)
    return IllegalArgumentError(BREVIX_SOURCE_POS, "The baked environment is too large for one image");
  const vlm_uint w = static_cast<vlm_uint>(resolution.first), h = static_cast<vlm_uint>(resolution.second);
  const vlm_image_format format{4, VLM_COMPONENT_TYPE_FLOAT32};
  const vlm_image_desc desc{w, h, 1, w * 16, w * h * 16};
  Result<vlm_image> image = CreatePooledImage(context, format, desc, colorPixels.data(), pool, colorPort.GetPath());
  if (!image)
    return image.GetError();
  out.image = image.GetValue();
  out.made = true;
  return out;
}

}  // namespace brevix::glintwork
