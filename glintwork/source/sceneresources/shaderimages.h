// Host shaders as library images: a colour shader as a small constant image, a bitmap shader as
// the image of its loaded bitmap, any other shader baked on a grid of texels (by sampling it here,
// or through the host's baking service when the new baker is switched on).
#pragma once

#include "sceneresources/bitmapimages.h"
#include "sceneresources/creationhelpers.h"
#include "sceneresources/materialbase.h"

#include <functional>

namespace brevix::glintwork
{

// Host shader types with a translation of their own.
constexpr Int32 SHADER_TYPE_CHECKERBOARD = 5800;
constexpr Int32 SHADER_TYPE_COLOR = 5832;
constexpr Int32 SHADER_TYPE_GRADIENT = 1011100;
constexpr Int32 SHADER_TYPE_FRESNEL = 1011103;
constexpr Int32 SHADER_TYPE_NORMAL_DIRECTION = 1011107;
constexpr Int32 SHADER_TYPE_NOISE = 1011116;
constexpr Int32 SHADER_TYPE_CLONE_COLOR = 1018767;
constexpr Int32 SHADER_TYPE_OBJECT_COLOR = 1033961;
constexpr Int32 SHADER_TYPE_SUBSURFACE = 1025614;

// The largest bake side; a larger setting is cut to it (a side of 2^15 texels would already need
// 12 GiB for a float bake).
constexpr Int32 MAX_BAKE_SIDE = 8192;

// The texel grid of a bake: width, height and bits per component (8 or 32).
struct BakeResolution
{
  Int32 width = 128;
  Int32 height = 128;
  Int32 depth = 8;
};

// The grid a shader is baked at: the shader's own (9101001 x 9101002, 32-bit with 9101003) when its
// switch 9101004 is on or the document has no renderer settings; else the renderer's final-frame
// (1030 x 1032, 1034) or viewport (1031 x 1033, 1035) sizes; 128 x 128 without either. A size below
// 1 is refused; a side above MAX_BAKE_SIDE is cut to it.
Result<BakeResolution> GetBakeResolution(bool finalFrame, BaseDocument* doc, const BaseShader* shader);

// The image maker of the image cache for a material's shaders. No image and no error: the shader
// gives none (a failed initialisation, no bitmap, a cancelled bake).
Result<vlm_image> CreateVlmImageFromShader(SceneEditContext& context, PerMaterialData& data,
                                           const ConversionSettings& settings, BaseShader* baseShader,
                                           ReleasePool& pool, bool invert, bool alpha, bool bump);

// The level adjustment of a bitmap shader: exposure 2010 as 2^e, the gamma 2011 only for float
// bitmaps of colour-profile mode 2 outside a linear workflow, black point 2013 and the range
// 1 / (white 2014 - black), 0 when they are equal.
BitmapLevels ReadBitmapShaderLevels(const BaseContainer& data, const ConversionSettings& settings,
                                    const BaseBitmap& bitmap);

// A bitmap shader (5833) as the image of its loaded bitmap, with its profile and levels.
Result<vlm_image> ConvertBitmapShader(SceneEditContext& context, const ConversionSettings& settings,
                                      BaseShader* baseShader, ReleasePool& pool, bool alpha, bool bump);

// A bitmap the host has just baked, as read (no profile conversion, no levels).
Result<vlm_image> CreateHxImageFromBakedBitmap(const BaseBitmap* bitmap, SceneEditContext& context, ReleasePool& pool,
                                               const String& name, bool alpha);

// The texels of a shader sampled at the centres of the grid's texels, column by column: (u, v) =
// ((x + 0.5) / width, (y + 0.5) / height) stored at row height - 1 - y; 8-bit texels are clamped,
// float ones not; 1 - colour when inverted. `cancelled` is asked before the first texel and after
// each one; when it answers true the texels made so far are answered.
Result<BitmapPixels> SampleShaderTexels(BaseShader* shader, const ChannelData& sample, const BakeResolution& grid,
                                        bool invert, const std::function<bool()>& cancelled);

// Any shader sampled on the bake grid (stored bottom-up, 1 - colour when inverted).
Result<vlm_image> BakeShaderToVlmImage(SceneEditContext& context, PerMaterialData& data,
                                       const ConversionSettings& settings, BaseShader* baseShader, ReleasePool& pool,
                                       bool invert, bool alpha, bool bump);

}  // namespace brevix::glintwork
