// Host bitmaps as library images: rows read in the bitmap's layout, optionally converted between
// colour profiles and level-adjusted, stored bottom-up.
#pragma once

#include "sceneresources/creationhelpers.h"
#include "sceneresources/sceneresource.h"

#include <hostsim/materials.h>

#include <cstdint>
#include <vector>

namespace brevix::glintwork
{

// The texels of a bitmap as the library takes them: the first row in memory is the bottom row.
struct BitmapPixels
{
  Int32 width = 0, height = 0;
  vlm_uint components = 0;
  vlm_uint componentType = VLM_COMPONENT_TYPE_UINT8;
  std::vector<std::uint8_t> bytes;
};

// Level adjustment: v' = clamp(((v * exposureFactor) ^ gammaExponent - blackPoint) * rangeFactor).
// (1, 0, 0, 1) leaves the pixels as read.
struct BitmapLevels
{
  Float64 exposureFactor = 1, gammaExponent = 0, blackPoint = 0, rangeFactor = 1;
};

// Reads the bitmap (its alpha bitmap with `alpha`, when it has one) for the library. The profile
// selector names the source profile: 0 the bitmap's own, 1 linear, 2 sRGB, others none.
Result<BitmapPixels> ReadBitmapPixels(const BaseBitmap* bitmap, const ConversionSettings& settings,
                                      Int32 profileSelector, const BitmapLevels& levels, bool alpha, bool bump);

// The bitmap as a pooled library image named `name`.
Result<vlm_image> CreateHxImageFromBitmapShader(const BaseBitmap* bitmap, const ConversionSettings& settings,
                                                Int32 profileSelector, SceneEditContext& context, ReleasePool& pool,
                                                const String& name, const BitmapLevels& levels, bool alpha, bool bump);

}  // namespace brevix::glintwork
