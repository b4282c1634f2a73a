// Host textures for the texture nodes: loading the texture an image node's parameters describe
// (with the mapping of a time to a movie or sequence frame), loading the placement-preview picture,
// and turning a loaded texture into library images through the host's sampler.
#pragma once

#include "nodematerial/vlmgraphnode.h"

#include <hostsim/renderframework.h>

namespace brevix::glintwork
{

// The texture fields of a translator that shows a host texture.
struct ImageTextureState
{
  bool _wantColor = false;
  bool _wantAlpha = false;
  Float32 _width = 0;
  Float32 _height = 0;
  Float32 _fps = 0;
  Float32 _length = 0;
  vlm_image _colorImage = nullptr;
  vlm_image _alphaImage = nullptr;
  TextureRef _texture;
  std::shared_ptr<ThreadedTexture> _threadedTexture;
};

// Ports of the image node that loading and conversion read.
namespace imageports
{
inline const Id URL{"brevix.glintwork.node.image.url"};
inline const Id LAYERSET{"brevix.glintwork.node.image.layerset"};
inline const Id MODE{"brevix.glintwork.node.image.mode"};
inline const Id ALPHA{"brevix.glintwork.node.image.alpha"};
inline const Id MOVIETIME{"brevix.glintwork.node.image.animation.movietime"};
inline const Id PLAYBACKMODE{"brevix.glintwork.node.image.animation.playbackmode"};
inline const Id PLAYBACKSTART{"brevix.glintwork.node.image.animation.playbackstart"};
inline const Id PLAYBACKEND{"brevix.glintwork.node.image.animation.playbackend"};
inline const Id FRAMESTART{"brevix.glintwork.node.image.sequence.framestart"};
inline const Id FRAMEEND{"brevix.glintwork.node.image.sequence.frameend"};
inline const Id FRAMERATE{"brevix.glintwork.node.image.sequence.framerate"};
}  // namespace imageports

// The texture of the parameters' url, searched in the locations; an empty texture when it cannot
// be loaded. The only error is running out of memory.
Result<TextureRef> LoadImageTexture(const std::vector<Url>& searchLocations, const InputParameters& parameters);

// Maps the loader's time to the played range and, for a numbered sequence (frame start and end
// differ and the loader knows no duration), to the file of the frame at that time. "once" and
// "pingpong" repeat the range; every other mode holds the last frame.
Result<void> MapTimeToFrame(const InputParameters& parameters, Float64 duration, Url& url, Float64& time);

// Loads the host's placement-preview picture and makes the state's colour image from it when the
// loaded texture changed.
Result<void> LoadPlacementPreview(ImageTextureState& state, const InputParameters& parameters,
                                  SceneEditContext* renderContext);

// Sets the four texture details and makes the colour and alpha images the state wants from the
// sampler's texels (one sample per texel, rows in parallel). Failures leave both images null.
void CreateVlmImagesFromTexture(ImageTextureState& state, const InputParameters& parameters,
                                SceneEditContext* renderContext, const TextureRef& texture,
                                const ThreadedTexture& threadedTexture);

// The texels of a texture as the library images take them: one sample per texel at the texel's
// corner (x / W, y / H), colour with C = 1 (grey) or 4 components and a one-component alpha, of
// 8-bit, half or float components by the image's bit depth.
struct ConvertedPixels
{
  Int32 width = 0;
  Int32 height = 0;
  vlm_uint type = VLM_COMPONENT_TYPE_UINT8;
  size_t components = 4;
  size_t componentSize = 1;
  std::vector<unsigned char> color;
  std::vector<unsigned char> alpha;
};
Result<ConvertedPixels> ConvertTexturePixels(const ImageInterface& image, const ThreadedTexture& sampler,
                                             const InputParameters& parameters);

// Deletes both images of the state.
void DeleteStateImages(ImageTextureState& state);

// Pixel conversions of the images: 8 bits clamp to [0, 1] and truncate x * 255; half floats use the
// table method, which truncates the mantissa.
std::uint8_t ToUnorm8(Float32 x);
UInt16 ToHalf(Float32 x);

}  // namespace brevix::glintwork
