// JPEG through libjpeg-turbo's TurboJPEG interface.
#include <turbojpeg.h>

#include <vector>

#include "DecodeInternal.h"

namespace Orvell {
namespace ImageDecode {
namespace detail {
namespace {
// Owns the decompressor so that every early return in DecodeJpeg releases it; creation can fail,
// so the handle must be tested before use.
struct TjHandle {
  tjhandle handle = tjInitDecompress();
  ~TjHandle() {
    if (handle != nullptr) tjDestroy(handle);
  }
};
}  // namespace

Result DecodeJpeg(const Bytes& file) {
  TjHandle tj;
  if (tj.handle == nullptr) return Fail(Error::OutOfMemory);
  int width = 0, height = 0, subsampling = 0, colorspace = 0;
  // Parses the header only, so the size is checked by AllocateImage before any pixel is decoded.
  if (tjDecompressHeader3(tj.handle, file.data(), file.size(), &width, &height, &subsampling, &colorspace) != 0)
    return Fail(Error::BadData);
  if (width <= 0 || height <= 0) return Fail(Error::EmptyImage);
  const bool gray = colorspace == TJCS_GRAY;
  const bool cmyk = colorspace == TJCS_CMYK || colorspace == TJCS_YCCK;
  // CMYK and YCCK files also get 3 channels, because their black component is folded into the
  // colours below.
  const int channels = gray ? 1 : 3;

  Result result;
  const Error error = AllocateImage(result.image, static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height),
                                    channels, ComponentType::UInt8);
  if (error != Error::None) return Fail(error);

  // Any warning counts as a failure: a truncated or damaged stream is not an image.
  if (!cmyk) {
    // Pitch 0 means tightly packed rows of width * channels bytes, the layout the texel buffer is
    // sized for.
    if (tjDecompress2(tj.handle, file.data(), file.size(), result.image.texels.get(), width, 0, height,
                      gray ? TJPF_GRAY : TJPF_RGB, TJFLAG_ACCURATEDCT) != 0)
      return Fail(Error::BadData);
    return result;
  }
  // Four-component files are delivered as RGB, each colour scaled by the black component.
  const std::size_t texels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  // The four-component pixels need their own buffer, as the image has room for only three bytes
  // per texel.
  std::vector<std::uint8_t> inks(texels * 4);
  if (tjDecompress2(tj.handle, file.data(), file.size(), inks.data(), width, 0, height, TJPF_CMYK,
                    TJFLAG_ACCURATEDCT) != 0)
    return Fail(Error::BadData);
  std::uint8_t* out = result.image.texels.get();
  for (std::size_t i = 0; i < texels; ++i) {
    const unsigned k = inks[4 * i + 3];
    for (int c = 0; c < 3; ++c) {
      // Computes colour * k / 255, rounded to nearest, without a division: 200 and 128 give t =
      // 25728, then (25728 + 100) >> 8 = 100. With k = 255 the colour is unchanged, with k = 0 it
      // becomes black.
      const unsigned t = inks[4 * i + c] * k + 128;
      out[3 * i + c] = static_cast<std::uint8_t>((t + (t >> 8)) >> 8);
    }
  }
  return result;
}

}  // namespace detail
}  // namespace ImageDecode
}  // namespace Orvell
