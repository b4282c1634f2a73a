/*
 * Turns an image file into packed texels with a format and descriptor, reporting failures as a
 * status and text in the result. The lower-cased extension picks the decoder, and two-channel PNG
 * data is widened before the descriptor is worked out, since format and row pitch both follow from
 * the channel count. The texel block then passes from the decoder's image to shared ownership
 * without a copy.
 */
#include "cache/ImageDecoders.h"

#include <orvellcommon/io/imagedecode/ImageDecode.h>

#include <cstring>
#include <memory>
#include <new>

#include "tables/AsciiLower.h"

namespace vlm {
namespace {
namespace decode = Orvell::ImageDecode;

const char* const kCantLoadImage = "Can't load image";
const char* const kCantLoadTiff = "Can't load TIFF image";

// Keeps only the pointer, so the text must outlive the result; the texts passed in this file are
// string literals.
DecodeResult failure(vlm_int status, const char* message) {
  DecodeResult result;
  result.status = status;
  result.message = message;
  return result;
}

// The text of a failed TIFF load names the libtiff step that failed, where there is one.
const char* tiffFailureText(const char* step) {
  if (step == nullptr) return kCantLoadTiff;
  static const char* const kTexts[][2] = {
      {"TIFFOpen", "Can't load TIFF image - TIFFOpen"},
      {"TIFFGetField", "Can't load TIFF image - TIFFGetField"},
      {"_TIFFmalloc", "Can't load TIFF image - _TIFFmalloc"},
      {"TIFFReadRGBAImage", "Can't load TIFF image - TIFFReadRGBAImage"},
  };
  for (const auto& entry : kTexts) {
    // Compared by content, not address; a step missing from the table gets the general TIFF text.
    if (std::strcmp(entry[0], step) == 0) return entry[1];
  }
  return kCantLoadTiff;
}

// Two-component PNG files are widened to gray, gray, gray, alpha.
bool widenGrayAlpha(decode::Image& image) {
  const std::size_t texels = static_cast<std::size_t>(image.width) * image.height;
  // A failed allocation gives null here instead of throwing, so the caller can report it as a
  // status, and the image is still unchanged.
  std::unique_ptr<std::uint8_t[]> wide(new (std::nothrow) std::uint8_t[texels * 4]);
  if (!wide) return false;
  const std::uint8_t* src = image.texels.get();
  for (std::size_t i = 0; i < texels; ++i) {
    // The pair 200, 128 becomes 200, 200, 200, 128.
    const std::uint8_t gray = src[2 * i];
    wide[4 * i + 0] = gray;
    wide[4 * i + 1] = gray;
    wide[4 * i + 2] = gray;
    wide[4 * i + 3] = src[2 * i + 1];
  }
  image.texels = std::move(wide);
  image.channels = 4;
  image.byteSize = texels * 4;
  return true;
}
}  // namespace

std::string LowerCaseExtension(const std::string& path) {
  const std::string lower = VlmTables::AsciiLower(path);
  const size_t dot = lower.rfind('.');
  // "shots/Sky.PNG" gives ".png", while "v1.2/Sky" gives ".2/sky".
  return dot == std::string::npos ? std::string() : lower.substr(dot);
}

DecodeResult DecodeImageFile(const std::string& path) {
  const std::optional<decode::FileFormat> format = decode::FormatForExtension(LowerCaseExtension(path));
  if (!format) return failure(VLM_ERROR_UNSUPPORTED_IMAGE_FORMAT, "Unsupported image format");

  decode::Result decoded = decode::DecodeFile(path, *format);
  if (!decoded.ok()) {
    return failure(VLM_ERROR_IO_ERROR,
                   *format == decode::FileFormat::Tiff ? tiffFailureText(decoded.tiffStep) : kCantLoadImage);
  }
  decode::Image& image = decoded.image;
  // Other formats keep their two channels.
  if (*format == decode::FileFormat::Png && image.channels == 2 && !widenGrayAlpha(image))
    return failure(VLM_ERROR_IO_ERROR, kCantLoadImage);

  const bool isFloat = image.type == decode::ComponentType::Float32;
  DecodeResult result;
  result.image.format = {image.channels,
                         static_cast<std::uint32_t>(isFloat ? VLM_COMPONENT_TYPE_FLOAT32 : VLM_COMPONENT_TYPE_UINT8)};
  // The decoder keeps a packed row within 32 bits.
  const std::uint32_t rowPitch = image.width * image.channels * (isFloat ? 4u : 1u);
  // An 8-bit RGB image 640 wide has a row pitch of 640 * 3 * 1 = 1920 bytes; as float it is 7680.
  result.image.desc = {image.width, image.height, 1, rowPitch, 0};
  result.image.byteSize = image.byteSize;
  // The block is an array, so the shared owner needs the array deleter.
  result.image.texels = SharedBytes(image.texels.release(), std::default_delete<unsigned char[]>());
  return result;
}
}  // namespace vlm
