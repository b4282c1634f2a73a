/*
 * Turns an image node's recorded input parameters into library images. A texture is loaded first,
 * with MapTimeToFrame handed to the loader to pick the movie time or sequence frame.
 * ConvertTexturePixels then samples it into separate colour and alpha buffers, and
 * CreateVlmImagesFromTexture creates the images that the state's want flags ask for.
 * ImageTextureState carries those flags, the texture and the raw image handles between calls, so
 * whoever replaces a handle has to delete the old image first.
 */
#include "nodematerial/vlmnodes/image_texture.h"

#include "nodematerial/vlmnodes/parameters.h"

#include <hostsim/files.h>
#include <hostsim/jobs.h>

#include <array>
#include <cmath>
#include <cstring>

namespace brevix::glintwork
{

namespace
{
// The answer refers into the map, or to one shared empty parameter when the port was never
// recorded, so it must not be kept once the map entry is erased.
const InputParameter& ParameterOf(const InputParameters& parameters, Id port)
{
  static const InputParameter s_empty;
  auto it = parameters.find(port);
  return it == parameters.end() ? s_empty : it->second;
}

// Null covers an unrecorded port, an empty constant and a port fed by a connection (PORT or
// HANDLE) alike; the pointer is into the map and is not owned.
const Data* ConstantOf(const InputParameters& parameters, Id port)
{
  const InputParameter& p = ParameterOf(parameters, port);
  return p.kind == InputParameter::Kind::CONSTANT && !p.value.IsEmpty() ? &p.value : nullptr;
}

Float64 NumberOf(const InputParameters& parameters, Id port) { return NumberParameter(ParameterOf(parameters, port)); }

Id IdOf(const InputParameters& parameters, Id port) { return IdParameter(ParameterOf(parameters, port)); }

Url UrlOf(const InputParameters& parameters)
{
  const Data* value = ConstantOf(parameters, imageports::URL);
  if (!value)
    return Url();
  if (Result<Url> url = value->Get<Url>())
    return url.GetValue();
  if (Result<String> text = value->Get<String>())
  {
    const String& t = text.GetValue();
    if (t.empty())
      return Url();
    // A colon marks a full url unless the text starts with a slash: "asset:a.png" is taken as a
    // url, while "/vol/a:b.png" and "a.png" are file paths.
    return t.find(':') != String::npos && t[0] != '/' ? Url(t) : Url::FromPath(t);
  }
  return Url();
}

SAMPLE_ALPHA AlphaModeOf(const InputParameters& parameters)
{
  const Id alpha = IdOf(parameters, imageports::ALPHA);
  if (alpha == Id("none"))
    return SAMPLE_ALPHA::NONE;
  if (alpha == Id("premultipliedcolorspace"))
    return SAMPLE_ALPHA::PREMULTIPLIED_COLORSPACE;
  if (alpha == Id("premultiplied"))
    return SAMPLE_ALPHA::PREMULTIPLIED;
  // A missing or unknown mode id also ends here.
  return SAMPLE_ALPHA::STRAIGHT;
}

// Shared by the image node and the placement preview: loads the url with the parameters' options.
Result<TextureRef> LoadWithParameters(const Url& url, const std::vector<Url>& searchLocations,
                                      const InputParameters& parameters)
{
  const bool force32Bit = IdOf(parameters, imageports::MODE) == Id("force32bit");
  const Float64 time = NumberOf(parameters, imageports::MOVIETIME);
  const LayerSet* layerSet = nullptr;
  // The pointer carries no type, so the port must really hold a LayerSet that outlives this call.
  // A disabled set, or a LAYERS set with no layers, is passed on as null, the same as having none.
  if (const Data* value = ConstantOf(parameters, imageports::LAYERSET))
    if (Result<void*> pointer = value->Get<void*>(); pointer && pointer.GetValue())
    {
      const auto* set = static_cast<const LayerSet*>(pointer.GetValue());
      if (set->mode != LAYERSETMODE::DISABLED && (set->mode != LAYERSETMODE::LAYERS || !set->layers.empty()))
        layerSet = set;
    }
  // Holds the parameters by reference, so the delegate must not be used after they are gone.
  const FrameDelegate frames = [&parameters](Float64 duration, Url& frameUrl, Float64& t) {
    return MapTimeToFrame(parameters, duration, frameUrl, t);
  };
  Result<TextureRef> loaded = LoadTexture(url, searchLocations, force32Bit, layerSet, time, frames);
  if (loaded && loaded.GetValue())
    return loaded.GetValue();
  // A failed load is not reported: the error is dropped and an empty texture stands in, so callers
  // get an error only when even that allocation fails.
  TextureRef empty = AllocTexture();
  if (!empty)
    return OutOfMemoryError(BREVIX_SOURCE_POS);
  return empty;
}

// Lookup tables for float-to-half conversion, indexed by the float's sign and exponent (9 bits).
// Base holds the half's sign and exponent bits, shift how far the 23-bit mantissa moves right
// before it is added.
struct HalfTables
{
  std::array<UInt16, 512> base{};
  std::array<std::uint8_t, 512> shift{};
  HalfTables()
  {
    for (int i = 0; i < 256; ++i)
    {
      const int e = i - 127;
      UInt16 b;
      std::uint8_t s;
      // By exponent: below -24 becomes zero, -24 to -15 a half subnormal, -14 to 15 a normal half,
      // 16 to 127 infinity. A shift of 24 discards the whole mantissa. For -15, base 0x0200 is the
      // implicit leading one moved into the mantissa, with shift 14. The last case, 128, is
      // infinity or NaN and keeps the top mantissa bits.
      if (e < -24)
        b = 0x0000, s = 24;
      else if (e < -14)
        b = static_cast<UInt16>(0x0400 >> (-e - 14)), s = static_cast<std::uint8_t>(-e - 1);
      else if (e <= 15)
        b = static_cast<UInt16>((e + 15) << 10), s = 13;
      else if (e < 128)
        b = 0x7C00, s = 24;
      else
        b = 0x7C00, s = 13;
      base[i] = b;
      // The upper 256 entries serve negative floats: same values with the half's sign bit set.
      base[i | 0x100] = static_cast<UInt16>(b | 0x8000);
      shift[i] = shift[i | 0x100] = s;
    }
  }
};
}  // namespace

std::uint8_t ToUnorm8(Float32 x)
{
  // NaN is caught first because clamp would pass it through, and converting it to an integer is
  // undefined. The scaled value is truncated, so 0.5 gives 127.
  const Float32 c = std::isnan(x) ? 0.0f : std::clamp(x, 0.0f, 1.0f);
  return static_cast<std::uint8_t>(c * 255.0f);
}

// Truncates the mantissa instead of rounding. For 1.5 the index is 127, base 0x3C00, and the
// mantissa 0x400000 >> 13 adds 0x200, giving 0x3E00.
UInt16 ToHalf(Float32 x)
{
  static const HalfTables tables;
  std::uint32_t f;
  std::memcpy(&f, &x, sizeof f);
  const std::uint32_t index = (f >> 23) & 0x1ff;
  return static_cast<UInt16>(tables.base[index] + ((f & 0x007fffff) >> tables.shift[index]));
}

// Rewrites time in place to a position within the clip, counted from the playback start; for an
// image sequence it also replaces url with that of the frame to show.
Result<void> MapTimeToFrame(const InputParameters& parameters, Float64 duration, Url& url, Float64& time)
{
  const Float64 start = NumberOf(parameters, imageports::PLAYBACKSTART);
  const Float64 end = NumberOf(parameters, imageports::PLAYBACKEND);
  const Float64 frameStart = NumberOf(parameters, imageports::FRAMESTART);
  const Float64 frameEnd = NumberOf(parameters, imageports::FRAMEEND);
  const Float64 fps = static_cast<Float32>(NumberOf(parameters, imageports::FRAMERATE));
  const Id mode = IdOf(parameters, imageports::PLAYBACKMODE);
  const bool pingpong = mode == Id("pingpong");

  if (time > end)
    time = end;
  time -= start;
  if (time < 0)
    time = 0;
  const bool sequence = frameStart != frameEnd && duration == 0;
  // Frames 1 to 10 at 25 fps last 10/25 = 0.4 s, but 9/25 = 0.36 s in pingpong, where the time
  // runs between the first and last frame. A rate of 0 gives duration 0, which ends below with
  // time 0 and the url unchanged, before the division by duration.
  if (sequence)
    duration = (frameEnd - frameStart + (pingpong ? 0 : 1)) * (fps == 0 ? 0.0 : 1.0 / fps);
  if (duration == 0)
  {
    time = 0;
    return OK();
  }
  if (mode == Id("once") || pingpong)
  {
    const Float64 n = std::floor(time * (1.0 / duration));
    const Float64 r = time - duration * n;
    // Odd passes of pingpong run backwards: with duration 2 and time 3.5, n is 1 and r is 1.5, so
    // the time becomes 0.5.
    time = pingpong && (static_cast<Int64>(n) % 2) != 0 ? duration - r : r;
  }
  if (time > duration)
    time = duration;
  if (!sequence)
    return OK();
  // The 0.001 keeps a product that rounding left just under a whole number from falling back one
  // frame. The cap matters at the very end: frames 1 to 10 at 0.4 s and 25 fps would otherwise
  // give frame 11.
  const Float64 frame = std::min(std::floor(time * fps + 0.001) + frameStart, frameEnd);
  Result<Url> frameUrl = ResolveImageSequence(url, static_cast<Int32>(frame));
  if (!frameUrl)
    return frameUrl.GetError();
  url = frameUrl.GetValue();
  return OK();
}

Result<TextureRef> LoadImageTexture(const std::vector<Url>& searchLocations, const InputParameters& parameters)
{
  return LoadWithParameters(UrlOf(parameters), searchLocations, parameters);
}

// Clearing the handles after deletion makes a second call do nothing; the delete statuses are
// ignored.
void DeleteStateImages(ImageTextureState& state)
{
  if (state._colorImage)
    (void)vlmObjectDelete(state._colorImage);
  if (state._alphaImage)
    (void)vlmObjectDelete(state._alphaImage);
  state._colorImage = nullptr;
  state._alphaImage = nullptr;
}

Result<void> LoadPlacementPreview(ImageTextureState& state, const InputParameters& parameters,
                                  SceneEditContext* renderContext)
{
  state._wantColor = true;
  const Url folder = GetFolder(FolderKind::APPLICATION);
  if (folder.IsEmpty())
    return IllegalStateError(BREVIX_SOURCE_POS, "The application folder is unknown");
  const Url picture = folder.Append("modules").Append("tqv").Append("placementpreview.png");
  Result<TextureRef> texture = LoadWithParameters(picture, {picture}, parameters);
  if (!texture)
    return texture.GetError();
  // The same texture as last time means the existing images are kept and nothing is sampled again.
  if (texture.GetValue() == state._texture)
    return OK();
  // Must happen before CreateVlmImagesFromTexture, which overwrites the handle without deleting
  // it.
  if (state._colorImage)
    (void)vlmObjectDelete(state._colorImage);
  state._colorImage = nullptr;
  state._texture = texture.GetValue();
  state._threadedTexture = std::make_shared<ThreadedTexture>();
  Result<void> init = state._threadedTexture->Init(state._texture);
  if (!init)
    return init;
  if (state._threadedTexture->GetImage())
    CreateVlmImagesFromTexture(state, parameters, renderContext, state._texture, *state._threadedTexture);
  return OK();
}

Result<ConvertedPixels> ConvertTexturePixels(const ImageInterface& image, const ThreadedTexture& sampler,
                                             const InputParameters& parameters)
{
  if (image.width <= 0 || image.height <= 0 || image.channels <= 0)
    return IllegalArgumentError(BREVIX_SOURCE_POS, "The texture has no texels");
  ConvertedPixels out;
  const Int32 W = out.width = image.width, H = out.height = image.height;
  // A 48-bit, three-channel image has 16 bits per channel and becomes half floats; depths above 8
  // other than 16 become 32-bit floats. Anything that is not grey gets four colour components, so
  // here a texel takes 8 colour bytes and 2 alpha bytes.
  const Int32 bits = std::max(8, image.GetBitsPerPixel() / image.channels);
  out.type = bits <= 8 ? VLM_COMPONENT_TYPE_UINT8 : bits == 16 ? VLM_COMPONENT_TYPE_FLOAT16 : VLM_COMPONENT_TYPE_FLOAT32;
  const size_t S = out.componentSize = out.type == VLM_COMPONENT_TYPE_UINT8 ? 1 : out.type == VLM_COMPONENT_TYPE_FLOAT16 ? 2 : 4;
  const size_t C = out.components = image.colorSpace == Id(IMAGE_COLORSPACE_GREY) ? 1 : 4;
  try
  {
    // Widening W to size_t first keeps the whole product from being computed in 32 bits.
    out.color.assign(static_cast<size_t>(W) * H * C * S, 0);
    out.alpha.assign(static_cast<size_t>(W) * H * S, 0);
  }
  catch (const std::bad_alloc&)
  {
    return OutOfMemoryError(BREVIX_SOURCE_POS);
  }
  const SAMPLE_ALPHA alphaMode = AlphaModeOf(parameters);
  const Int32 colorFlag = IdOf(parameters, imageports::MODE) == Id("raw") ? 0 : 1;
  const vlm_uint type = out.type;
  auto write = [type](unsigned char* to, Float32 value) {
    if (type == VLM_COMPONENT_TYPE_UINT8)
      *to = ToUnorm8(value);
    else if (type == VLM_COMPONENT_TYPE_FLOAT16)
    {
      const UInt16 h = ToHalf(value);
      std::memcpy(to, &h, 2);
    }
    else
      std::memcpy(to, &value, 4);
  };
  const Float64 uStep = 1.0 / W, vStep = 1.0 / H;
  // Rows run in parallel without a lock because each one writes only its own byte ranges, in
  // buffers already at full size; resizing them inside the loop would break this.
  Result<void> filled = ParallelForDynamic(0, H, [&](Int y, Int) -> Result<void> {
    for (Int32 x = 0; x < W; ++x)
    {
      // Samples at x/W and y/H: with W = 4, u is 0, 0.25, 0.5 and 0.75.
      const Vec4 s = sampler.Sample(x * uStep, static_cast<Float64>(y) * vStep, colorFlag, alphaMode);
      const size_t pixel = static_cast<size_t>(y) * W + x;
      unsigned char* c = &out.color[pixel * C * S];
      write(c, static_cast<Float32>(s[0]));
      if (C == 4)
      {
        write(c + S, static_cast<Float32>(s[1]));
        write(c + 2 * S, static_cast<Float32>(s[2]));
        // The fourth colour component is constant; the sampled alpha goes only to the separate
        // alpha buffer.
        write(c + 3 * S, 1.0f);
      }
      write(&out.alpha[pixel * S], static_cast<Float32>(s[3]));
    }
    return OK();
  });
  if (!filled)
    return filled.GetError();
  return out;
}

// Returns nothing, so callers detect failure by null handles. Handles are overwritten with null
// and not deleted, so images still held must be released before the call.
void CreateVlmImagesFromTexture(ImageTextureState& state, const InputParameters& parameters,
                                SceneEditContext* renderContext, const TextureRef& texture,
                                const ThreadedTexture& threadedTexture)
{
  Result<ThreadedTexture::Details> details = threadedTexture.GetDetails();
  if (!details)
  {
    state._colorImage = state._alphaImage = nullptr;
    return;
  }
  state._width = static_cast<Float32>(details.GetValue().width);
  state._height = static_cast<Float32>(details.GetValue().height);
  state._fps = static_cast<Float32>(details.GetValue().frameRate);
  state._length = static_cast<Float32>(details.GetValue().length);
  // Size, frame rate and length are already updated here, even when no image is wanted; the
  // handles stay as they were.
  if (!state._wantColor && !state._wantAlpha)
    return;
  const ImageInterface* image = texture ? texture->GetImage() : nullptr;
  if (!image || !renderContext || image->width <= 0 || image->height <= 0 || image->channels <= 0)
  {
    state._colorImage = state._alphaImage = nullptr;
    return;
  }
  const Int32 W = image->width, H = image->height;

  Result<ConvertedPixels> converted = ConvertTexturePixels(*image, threadedTexture, parameters);
  if (!converted)
  {
    state._colorImage = state._alphaImage = nullptr;
    return;
  }
  const ConvertedPixels& pixels = converted.GetValue();
  const size_t S = pixels.componentSize;
  const vlm_uint type = pixels.type;
  const vlm_context context = renderContext->GetVlmContext();
  // Rows are tightly packed, matching ConvertTexturePixels: 100 half-float texels of four
  // components give a row pitch of 800 bytes.
  auto make = [&](vlm_uint components, const std::vector<unsigned char>& texels, vlm_image& out) {
    const vlm_uint rowPitch = static_cast<vlm_uint>(W * components * S);
    const vlm_image_desc desc{static_cast<vlm_uint>(W), static_cast<vlm_uint>(H), 1, rowPitch, rowPitch * static_cast<vlm_uint>(H)};
    return CheckVlmStatus(vlmContextCreateImage(context, vlm_image_format{components, type}, &desc, texels.data(), &out));
  };
  state._colorImage = state._alphaImage = nullptr;
  if (state._wantColor && !make(static_cast<vlm_uint>(pixels.components), pixels.color, state._colorImage))
  {
    DeleteStateImages(state);
    return;
  }
  // If either wanted image fails, both are dropped, so the state does not end up with colour but
  // no alpha.
  if (state._wantAlpha && !make(1, pixels.alpha, state._alphaImage))
    DeleteStateImages(state);
}

}  // namespace brevix::glintwork
