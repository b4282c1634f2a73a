/*
 * Turns a shader into a library image by one of three routes: a constant colour, the shader's own
 * bitmap with its levels, or a bake onto a grid. The bake takes its size from GetBakeResolution
 * and then either has the host fill a bitmap or samples the shader texel by texel here. Where this
 * code initialises a shader, it must release it on every way out, and it leaves both to the host
 * when hostRenderData is set. A null image without an error means that no image was made, as after
 * a cancelled bake, so callers must test for both.
 */
#include "sceneresources/shaderimages.h"

#include "settingskeys.h"
#include "utility.h"

#include <hostsim/jobs.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

namespace brevix::glintwork
{

namespace
{

const char* const BAKE_FAILED = "Could not create preview image from shader.";

// Shader parameters of the bake grid and the sampling.
enum BakeParameter : Int32
{
  // The size and depth entries count only when the own-size switch is on or the document has no
  // renderer settings.
  SHADER_BAKE_WIDTH = 9101001,
  SHADER_BAKE_HEIGHT = 9101002,
  SHADER_BAKE_32BIT = 9101003,
  SHADER_BAKE_OWN_SIZE = 9101004,
  SHADER_SAMPLING_OFFSET = 1001068,
  SHADER_SAMPLING_SCALE = 1001069,
};

// The renderer settings' bake sizes for final frames and the viewport.
struct RendererBakeIds
{
  // Container ids, not sizes. The depth entry is a switch: any value but 0 selects 32 bits.
  Int32 width, height, depth;
};
constexpr RendererBakeIds FINAL_BAKE_IDS{1030, 1032, 1034};
constexpr RendererBakeIds VIEWPORT_BAKE_IDS{1031, 1033, 1035};

// A side of the grid: refused below 1, cut to the largest bake.
Result<Int32> BakeSide(Int64 value)
{
  // Zero and negative sides are errors, while too large a side is cut without one. The cut happens
  // in 64 bits, before the cast to Int32.
  if (value < 1)
    return IllegalArgumentError(BREVIX_SOURCE_POS, FormatString("Bake size @ is not positive", value));
  return static_cast<Int32>(std::min<Int64>(value, MAX_BAKE_SIDE));
}

// Initialises the shader for rendering with the conversion settings unless the host did.
Int32 InitShader(BaseShader* shader, const ConversionSettings& settings)
{
  // InitRender is called unconditionally; testing hostRenderData is left to the callers. They also
  // call FreeRender when this fails, not just after success.
  InitRenderStruct irs;
  irs.doc = settings.document;
  irs.colorMode = settings.colorProfile;
  irs.linearWorkflow = settings.linearWorkflow;
  return shader->InitRender(irs);
}

}  // namespace

// The shader's own size wins if its switch is on or there are no renderer settings; otherwise the
// renderer's final or viewport size is used. With neither a shader nor renderer settings the grid
// is 128 by 128 at the default depth.
Result<BakeResolution> GetBakeResolution(bool finalFrame, BaseDocument* doc, const BaseShader* shader)
{
  if (!doc)
    return IllegalArgumentError(BREVIX_SOURCE_POS, "Document is null");
  const BaseContainer* renderer = FindGlintworkVideoPost(doc);
  BakeResolution r;
  Int64 width = 128, height = 128;
  if (shader && (shader->GetData().GetBool(SHADER_BAKE_OWN_SIZE) || !renderer))
  {
    const BaseContainer& bc = shader->GetData();
    // A missing entry reads as 1, not 128, so a shader without stored sizes bakes to a single
    // texel.
    width = bc.GetInt32(SHADER_BAKE_WIDTH, 1);
    height = bc.GetInt32(SHADER_BAKE_HEIGHT, 1);
    r.depth = bc.GetInt32(SHADER_BAKE_32BIT, 0) != 0 ? 32 : 8;
  }
  else if (renderer)
  {
    const RendererBakeIds& ids = finalFrame ? FINAL_BAKE_IDS : VIEWPORT_BAKE_IDS;
    width = renderer->GetInt32(ids.width, 1);
    height = renderer->GetInt32(ids.height, 1);
    r.depth = renderer->GetInt32(ids.depth, 0) != 0 ? 32 : 8;
  }
  Result<Int32> w = BakeSide(width);
  if (!w)
    return w.GetError();
  Result<Int32> h = BakeSide(height);
  if (!h)
    return h.GetError();
  r.width = w.GetValue();
  r.height = h.GetValue();
  return r;
}

Result<vlm_image> CreateVlmImageFromShader(SceneEditContext& context, PerMaterialData& data,
                                           const ConversionSettings& settings, BaseShader* baseShader,
                                           ReleasePool& pool, bool invert, bool alpha, bool bump)
{
  BREVIX_CHECK_ARGUMENT(baseShader != nullptr);
  switch (baseShader->GetType())
  {
    // A plain colour needs neither initialisation nor a grid, so it skips the bake.
    case SHADER_TYPE_COLOR:
    {
      const Vec3 color = ReadColorParameter(&baseShader->GetData(), settings, 1000, 1001, true);
      return CreateConstantColorImage(context, color, pool, invert);
    }
    case SHADER_BITMAP:
      return ConvertBitmapShader(context, settings, baseShader, pool, alpha, bump);
    default:
      return BakeShaderToVlmImage(context, data, settings, baseShader, pool, invert, alpha, bump);
  }
}

BitmapLevels ReadBitmapShaderLevels(const BaseContainer& bc, const ConversionSettings& settings, const BaseBitmap& bitmap)
{
  const Float64 exposure = bc.GetFloat(2010, 0.0);
  const Float64 gamma = bc.GetFloat(2011, 1.0);
  const Float64 black = bc.GetFloat(2013, 0.0);
  const Float64 white = bc.GetFloat(2014, 1.0);
  BitmapLevels levels;
  // Exposure counts in powers of two: 1 doubles the values, -1 halves them and 0 leaves the factor
  // at 1.
  levels.exposureFactor = std::pow(2.0, exposure);
  const bool floatBitmap = ColorModeComponentBytes(bitmap.GetColorMode()) == 4;
  // Gamma counts only in colour mode 2 without linear workflow and for bitmaps with four-byte
  // components. There 2.2 gives an exponent of about 0.4545; in all other cases, and for gamma 0,
  // it is 1.
  levels.gammaExponent =
    settings.colorProfile == 2 && !settings.linearWorkflow && floatBitmap && gamma != 0 ? 1.0 / gamma : 1.0;
  levels.blackPoint = black;
  // Stretches black to white over a range of 1: black 0.1 and white 0.6 give 2. Equal points give
  // 0 instead of a division by zero.
  levels.rangeFactor = white != black ? 1.0 / (white - black) : 0.0;
  return levels;
}

Result<vlm_image> ConvertBitmapShader(SceneEditContext& context, const ConversionSettings& settings,
                                      BaseShader* baseShader, ReleasePool& pool, bool alpha, bool bump)
{
  BREVIX_CHECK_ARGUMENT(baseShader != nullptr);
  BREVIX_CHECK_ARGUMENT(baseShader->IsInstanceOf(5833));
  const bool initialise = settings.hostRenderData == nullptr;
  if (initialise)
  {
    const Int32 init = InitShader(baseShader, settings);
    if (init != INITRENDERRESULT_OK)
    {
      // The shader is sent message 4 unless memory ran out or an asset was missing. FreeRender
      // follows in each case, and the caller gets a null image, not an error.
      if (init != INITRENDERRESULT_OUTOFMEMORY && init != INITRENDERRESULT_ASSETMISSING)
        baseShader->Message(4);
      baseShader->FreeRender();
      return vlm_image(nullptr);
    }
  }
  // Stays a null image if the shader has no bitmap, which is not treated as an error.
  Result<vlm_image> image = vlm_image(nullptr);
  if (const BaseBitmap* bitmap = baseShader->GetBitmap())
  {
    const BaseContainer& bc = baseShader->GetData();
    const Int32 profile = bc.GetInt32(2017, 0);
    const String name = bc.GetString(1000);
    const BitmapLevels levels = ReadBitmapShaderLevels(bc, settings, *bitmap);
    image = CreateHxImageFromBitmapShader(bitmap, settings, profile, context, pool, name, levels, alpha, bump);
  }
  // Released only after the image is built, since the bitmap pointer was obtained from the
  // initialised shader.
  if (initialise)
    baseShader->FreeRender();
  return image;
}

Result<vlm_image> CreateHxImageFromBakedBitmap(const BaseBitmap* bitmap, SceneEditContext& context, ReleasePool& pool,
                                               const String& name, bool alpha)
{
  BREVIX_CHECK_ARGUMENT(bitmap != nullptr);
  // No source profile and neutral levels: the rows as the host baked them.
  ConversionSettings asRead;
  // Mode 2 matches neither case of ConvertColor, so that rule leaves the colours as they are.
  asRead.colorProfile = 2;
  return CreateHxImageFromBitmapShader(bitmap, asRead, -1, context, pool, name, BitmapLevels{}, alpha, false);
}

// Samples each cell once at its centre and stores three components without row padding. Cancelling
// is not an error: the texels come back with the rest still zero, so the caller has to note the
// cancel itself.
Result<BitmapPixels> SampleShaderTexels(BaseShader* shader, const ChannelData& sample, const BakeResolution& grid,
                                        bool invert, const std::function<bool()>& cancelled)
{
  BREVIX_CHECK_ARGUMENT(shader != nullptr);
  const bool depth32 = grid.depth == 32;
  const size_t texelBytes = depth32 ? 12 : 3;
  BitmapPixels texels;
  texels.width = grid.width;
  texels.height = grid.height;
  texels.components = 3;
  texels.componentType = depth32 ? VLM_COMPONENT_TYPE_FLOAT32 : VLM_COMPONENT_TYPE_UINT8;
  try
  {
    // The sides are widened before multiplying, so a large grid cannot overflow 32 bits.
    texels.bytes.resize(static_cast<size_t>(grid.width) * static_cast<size_t>(grid.height) * texelBytes);
  }
  catch (const std::bad_alloc&)
  {
    return OutOfMemoryError(BREVIX_SOURCE_POS);
  }
  if (cancelled && cancelled())
    return texels;
  // A working copy, in which only the position changes from texel to texel.
  ChannelData cd = sample;
  for (Int32 x = 0; x < grid.width; ++x)
    for (Int32 y = 0; y < grid.height; ++y)
    {
      // The half moves the sample to the cell's centre: on a grid 4 wide, x = 0 samples at 0.125
      // and x = 3 at 0.875.
      cd.p = Vec3{{(x + 0.5) / grid.width, (y + 0.5) / grid.height, 0}};
      const Vec3 c = shader->Sample(cd);
      // Rows are stored upside down, with y = 0 in the last one. On a 4 by 2 grid with 3-byte
      // texels, x = 1, y = 0 lands at (1 * 4 + 1) * 3 = 15.
      std::uint8_t* texel = texels.bytes.data() + (static_cast<size_t>(grid.height - 1 - y) * static_cast<size_t>(grid.width) +
                                                   static_cast<size_t>(x)) *
                                                    texelBytes;
      for (int k = 0; k < 3; ++k)
      {
        if (depth32)
        {
          // Floats are not clamped, so 1.5 is kept and inverts to -0.5. The value is copied
          // bytewise because the storage is a plain byte array.
          const Float32 v = static_cast<Float32>(invert ? 1.0 - c[k] : c[k]);
          std::memcpy(texel + 4 * k, &v, 4);
        }
        else
        {
          // Clamping comes before the inversion and the cast, which keeps the product within 0 to
          // 255. The cast truncates: 0.5 gives 127, and 0.25 inverted gives 191.
          const Float64 v = std::clamp(c[k], 0.0, 1.0);
          texel[k] = static_cast<std::uint8_t>((invert ? 1.0 - v : v) * 255.0);
        }
      }
      if (cancelled && cancelled())
        return texels;
    }
  return texels;
}

Result<vlm_image> BakeShaderToVlmImage(SceneEditContext& context, PerMaterialData& data,
                                       const ConversionSettings& settings, BaseShader* baseShader, ReleasePool& pool,
                                       bool invert, bool alpha, bool bump)
{
  if (!baseShader)
  {
    LogMessage(BAKE_FAILED, LOG_ERROR);
    // Cannot pass inside this branch; it stands here so that the message is logged before the
    // argument error is returned.
    BREVIX_CHECK_ARGUMENT(baseShader != nullptr);
  }
  const bool newBaker = g_vlmUseNewBaker;
  // The host's baker is handed the shader without InitRender, so only the sampling route
  // initialises, and only when the host has not.
  const bool initialise = !newBaker && settings.hostRenderData == nullptr;
  // The guard below does not exist yet at this point, so a failed initialisation has to be
  // released by hand.
  if (initialise && InitShader(baseShader, settings) != INITRENDERRESULT_OK)
  {
    baseShader->FreeRender();
    return vlm_image(nullptr);
  }
  // Every return from here releases what the initialisation took.
  struct Release
  {
    BaseShader* shader;
    bool active;
    ~Release()
    {
      if (active)
        shader->FreeRender();
    }
  } release{baseShader, initialise};

  const BaseContainer& bc = baseShader->GetData();
  const Float64 samplingOffset = bc.GetFloat(SHADER_SAMPLING_OFFSET, 0.0);
  const Float64 samplingScale = bc.GetFloat(SHADER_SAMPLING_SCALE, 0.0);
  BaseDocument* doc = settings.document;
  if (!doc)
  {
    LogMessage(BAKE_FAILED, LOG_ERROR);
    return IllegalArgumentError(BREVIX_SOURCE_POS, "Document is null");
  }
  Result<BakeResolution> resolution = GetBakeResolution(context.IsFinalRender(), doc, baseShader);
  if (!resolution)
  {
    LogMessage(BAKE_FAILED, LOG_ERROR);
    return resolution.GetError();
  }
  const Int32 width = resolution.GetValue().width;
  const Int32 height = resolution.GetValue().height;
  const bool depth32 = resolution.GetValue().depth == 32;

  if (newBaker)
  {
    std::shared_ptr<BaseBitmap> bitmap;
    // A thrown allocation failure leaves the pointer null, so it ends in the same error as an
    // Alloc that returns null.
    try
    {
      bitmap = BaseBitmap::Alloc();
    }
    catch (const std::bad_alloc&)
    {
    }
    if (!bitmap)
      return UnknownError(BREVIX_SOURCE_POS, "Failed to allocate BaseBitmap for BaseShader baking");
    Result<void> init = bitmap->Init(width, height, depth32 ? COLORMODE_RGBf : COLORMODE_RGB);
    if (!init)
    {
      LogMessage(BAKE_FAILED, LOG_ERROR);
      return init.GetError();
    }
    // Only a final render passes its job on; a viewport bake passes null.
    const Job* thread = context.IsFinalRender() ? GetCurrentJob() : nullptr;
    // The corners are inclusive, hence width - 1 and height - 1. A failed bake gives a null image
    // without an error.
    if (!BakeShaderIntoBitmap(baseShader, doc, *bitmap, 0, 0, width - 1, height - 1, thread, alpha,
                              settings.colorProfile, settings.linearWorkflow, depth32))
      return vlm_image(nullptr);
    Result<vlm_image> image = CreateHxImageFromBakedBitmap(bitmap.get(), context, pool, "Baked Shader", alpha);
    if (!image)
      LogMessage(BAKE_FAILED, LOG_ERROR);
    return image;
  }

  ChannelData cd;
  cd.n = Vec3{{0, 1, 0}};
  // Half a texel on each axis, 0.5 / 128 = 0.00390625 for a side of 128; alpha is sampled with no
  // extent.
  cd.d = alpha ? Vec3{} : Vec3{{0.5 / width, 0.5 / height, 0}};
  cd.t = doc->GetTime();
  cd.texflag = (alpha ? 4 : 0) | (bump ? 8 : 0);
  cd.off = samplingOffset;
  cd.scale = samplingScale;

  bool cancelled = false;
  Result<BitmapPixels> texels =
    SampleShaderTexels(baseShader, cd, resolution.GetValue(), invert, [&]() {
      if (!ThreadBreak())
        return false;
      baseShader->Message(64);
      data._retryBake = true;
      LogMessage("Cancel received while sampling BaseShader. Will try again.", LOG_INFO);
      cancelled = true;
      return true;
    });
  if (!texels)
  {
    LogMessage(BAKE_FAILED, LOG_ERROR);
    return texels.GetError();
  }
  // A partly sampled grid is dropped here and never becomes an image.
  if (cancelled)
    return vlm_image(nullptr);
  const std::vector<std::uint8_t>& pixels = texels.GetValue().bytes;
  const String name = "N/A";
  const vlm_uint componentBytes = depth32 ? 4u : 1u;
  // Must match the unpadded rows of SampleShaderTexels: 128 texels take 384 bytes at 8 bits and
  // 1536 at 32 bits, and the slice pitch is that times the height.
  const vlm_uint rowPitch = static_cast<vlm_uint>(width) * componentBytes * 3u;
  const vlm_image_format format{3, depth32 ? vlm_uint(VLM_COMPONENT_TYPE_FLOAT32) : vlm_uint(VLM_COMPONENT_TYPE_UINT8)};
  const vlm_image_desc desc{static_cast<vlm_uint>(width), static_cast<vlm_uint>(height), 1, rowPitch,
                            rowPitch * static_cast<vlm_uint>(height)};
  Result<vlm_image> image = CreatePooledImage(context, format, desc, pixels.data(), pool, name);
  if (!image)
    LogMessage(BAKE_FAILED, LOG_ERROR);
  return image;
}

}  // namespace brevix::glintwork
