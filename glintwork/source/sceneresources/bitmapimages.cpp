/*
 * Reads a host bitmap into a tightly packed pixel buffer and turns that buffer into a pooled
 * library image. The bitmap's colour mode decides the layout, 8-bit or float; the rows are then
 * converted between colour profiles, stored with the bottom row first and level-adjusted in place.
 * CreateHxImageFromBitmapShader runs this read first and passes its error on, so an image is made
 * only from a completely filled buffer.
 */
#include "sceneresources/bitmapimages.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <new>
#include <optional>

namespace brevix::glintwork
{

namespace
{

// The mode rows are read in: 16-bit modes as float, the CMYK modes as RGB; 0 for unsupported modes.
Int32 OutputMode(Int32 mode)
{
  switch (mode)
  {
    case COLORMODE_GRAY: case COLORMODE_AGRAY: case COLORMODE_RGB: case COLORMODE_ARGB:
    case COLORMODE_GRAYf: case COLORMODE_AGRAYf: case COLORMODE_RGBf: case COLORMODE_ARGBf:
      return mode;
    case COLORMODE_CMYK: return COLORMODE_RGB;
    case COLORMODE_ACMYK: return COLORMODE_ARGB;
    case COLORMODE_GRAYw: case COLORMODE_AGRAYw: case COLORMODE_RGBw: case COLORMODE_ARGBw:
      // Relies on each float mode constant lying exactly 16 above the 16-bit mode of the same
      // layout.
      return mode + 16;
    default: return 0;
  }
}

// One and two components count as grey, three and four as colour; the even counts carry an alpha.
bool IsColor(vlm_uint components) { return components >= 3; }

ColorProfile LinearProfile(vlm_uint components)
{
  return IsColor(components) ? ColorProfile::LINEAR_RGB : ColorProfile::LINEAR_GREY;
}
ColorProfile SrgbProfile(vlm_uint components) { return IsColor(components) ? ColorProfile::SRGB : ColorProfile::SRGB_GREY; }

}  // namespace

Result<BitmapPixels> ReadBitmapPixels(const BaseBitmap* bitmap, const ConversionSettings& settings,
                                      Int32 profileSelector, const BitmapLevels& levels, bool alpha, bool bump)
{
  BREVIX_CHECK_ARGUMENT(bitmap != nullptr);
  if (alpha && bitmap->GetInternalAlpha())
    bitmap = bitmap->GetInternalAlpha();
  // Taken after the switch to the alpha bitmap, whose colour mode can differ from that of the
  // picture it belongs to.
  const Int32 outMode = OutputMode(bitmap->GetColorMode());
  if (outMode == 0)
    return UnknownError(BREVIX_SOURCE_POS,
                        "Glintwork - CreateHxImageFromBitmapShader() is called for an unsupported image format!");
  BitmapPixels pixels;
  pixels.width = bitmap->GetWidth();
  pixels.height = bitmap->GetHeight();
  pixels.components = static_cast<vlm_uint>(ColorModeComponents(outMode));
  const bool isFloat = ColorModeComponentBytes(outMode) == 4;
  pixels.componentType = isFloat ? VLM_COMPONENT_TYPE_FLOAT32 : VLM_COMPONENT_TYPE_UINT8;

  // Profiles: a conversion applies to rows whose profiles differ, unless the colour-profile mode is 2
  // or the bitmap is a bump map. The rows are converted as they are read, in the output mode.
  std::optional<ColorProfile> source;
  if (profileSelector == 0)
    source = bitmap->GetProfile();
  else if (profileSelector == 1)
    source = LinearProfile(pixels.components);
  else if (profileSelector == 2)
    source = SrgbProfile(pixels.components);
  // The condition groups as (linearWorkflow || bump), so a bump map gets a linear destination
  // under either workflow.
  const ColorProfile destination =
    settings.linearWorkflow || bump ? LinearProfile(pixels.components) : SrgbProfile(pixels.components);
  ColorProfileConverter converter;
  bool convert = false;
  // A failed Prepare is not an error: convert stays false and the rows keep the values they were
  // read with.
  if (source && settings.colorProfile != 2 && !bump && !ProfilesEqual(*source, destination))
    convert = bool(converter.Prepare(outMode, *source, outMode, destination));

  const size_t componentBytes = isFloat ? 4 : 1;
  const size_t rowBytes = static_cast<size_t>(pixels.width) * pixels.components * componentBytes;
  try
  {
    pixels.bytes.resize(rowBytes * static_cast<size_t>(pixels.height));
  }
  catch (const std::bad_alloc&)
  {
    return OutOfMemoryError(BREVIX_SOURCE_POS);
  }
  for (Int32 y = 0; y < pixels.height; ++y)
  {
    // Host row y lands in memory row height - 1 - y: with a height of 4, row 0 goes to offset 3 *
    // rowBytes and row 3 to offset 0.
    std::uint8_t* row = pixels.bytes.data() + rowBytes * static_cast<size_t>(pixels.height - 1 - y);
    Result<void> read = bitmap->GetPixelRow(y, outMode, row, static_cast<Int>(rowBytes));
    if (!read)
      return read.GetError();
    // Source and target are the same row, which works because both sides of the converter use
    // outMode. A row that fails to convert is kept as it is.
    if (convert)
      (void)converter.Convert(row, row, pixels.width);
  }

  // The default levels must bypass the formula: pow(x, 0) is 1, so running it with them would turn
  // each adjusted component into 1.
  const bool neutral = levels.exposureFactor == 1 && levels.gammaExponent == 0 && levels.blackPoint == 0 &&
                       levels.rangeFactor == 1;
  if (!neutral)
  {
    // Every component but the alpha of 2- and 4-component images.
    const vlm_uint adjusted = pixels.components % 2 == 0 ? pixels.components - 1 : pixels.components;
    const size_t count = static_cast<size_t>(pixels.width) * static_cast<size_t>(pixels.height);
    // With exposureFactor 2, gammaExponent 1, blackPoint 0.2 and rangeFactor 1.25, an input of 0.5
    // gives (1.0 - 0.2) * 1.25 = 1.0. A negative base with a fractional exponent gives NaN, which
    // the callers below replace with 0.
    const auto level = [&levels](Float64 v) {
      return (std::pow(v * levels.exposureFactor, levels.gammaExponent) - levels.blackPoint) * levels.rangeFactor;
    };
    for (size_t i = 0; i < count; ++i)
      for (vlm_uint c = 0; c < adjusted; ++c)
      {
        const size_t at = i * pixels.components + c;
        if (isFloat)
        {
          // Copied in and out with memcpy because the buffer is an array of bytes, not of floats.
          Float32 v;
          std::memcpy(&v, pixels.bytes.data() + at * 4, 4);
          const Float64 x = level(v);
          // Float images may exceed 1; the upper bound only keeps an infinite result from being
          // stored. NaN is tested first since clamp would let it through.
          v = static_cast<Float32>(std::isnan(x) ? 0.0 : std::clamp(x, 0.0, static_cast<Float64>(FLT_MAX)));
          std::memcpy(pixels.bytes.data() + at * 4, &v, 4);
        }
        else
        {
          // Scaling back truncates: a level of 0.5 gives 127.5 and is stored as 127. The clamp and
          // the NaN test keep the cast within the range of a byte.
          const Float64 x = level(pixels.bytes[at] / 255.0);
          pixels.bytes[at] = static_cast<std::uint8_t>((std::isnan(x) ? 0.0 : std::clamp(x, 0.0, 1.0)) * 255.0);
        }
      }
  }
  return pixels;
}

Result<vlm_image> CreateHxImageFromBitmapShader(const BaseBitmap* bitmap, const ConversionSettings& settings,
                                                Int32 profileSelector, SceneEditContext& context, ReleasePool& pool,
                                                const String& name, const BitmapLevels& levels, bool alpha, bool bump)
{
  Result<BitmapPixels> read = ReadBitmapPixels(bitmap, settings, profileSelector, levels, alpha, bump);
  if (!read)
    return read.GetError();
  const BitmapPixels& pixels = read.GetValue();
  // Must match the packing used by ReadBitmapPixels. A float RGB image 100 wide and 50 high has 12
  // bytes per pixel, a pitch of 1200 and 60000 bytes in all.
  const vlm_uint pixelBytes = pixels.components * (pixels.componentType == VLM_COMPONENT_TYPE_FLOAT32 ? 4u : 1u);
  const vlm_uint rowPitch = static_cast<vlm_uint>(pixels.width) * pixelBytes;
  const vlm_image_format format{pixels.components, pixels.componentType};
  const vlm_image_desc desc{static_cast<vlm_uint>(pixels.width), static_cast<vlm_uint>(pixels.height), 1, rowPitch,
                            rowPitch * static_cast<vlm_uint>(pixels.height)};
  return CreatePooledImage(context, format, desc, pixels.bytes.data(), pool, name);
}

}  // namespace brevix::glintwork
