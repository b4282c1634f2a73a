// Decoding of image files from outside into tightly packed texels, one decoder per format:
// libpng (PNG), libjpeg-turbo (JPEG), OpenEXR (EXR), libtiff (TIFF) and stb_image (BMP, TGA, GIF,
// Radiance HDR). Before any decoder runs, the file's signature must match the format asked for,
// and the declared size is checked (channel count, texel budget, and the bytes the file must hold
// for uncompressed data or can decode from for coded data) before anything is allocated for the
// texels.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace Orvell {
namespace ImageDecode {

// Most texels one decoded image may have; larger declared sizes are refused unread.
constexpr std::uint64_t kMaxTexels = std::uint64_t{1} << 28;
// Most components per texel that a decoded image may have.
constexpr std::uint32_t kMaxChannels = 4;

enum class FileFormat { Png, Bmp, Tga, Jpeg, Gif, Hdr, Exr, Tiff };

enum class ComponentType { UInt8, Float32 };

enum class Error {
  None,
  CannotOpen,      // the file is missing or cannot be read
  WrongSignature,  // the content is not the format asked for
  EmptyImage,      // width or height 0
  BadLayout,       // a channel count, sample size or sample layout that is not delivered
  TooLarge,        // the declared size overflows or exceeds kMaxTexels
  Truncated,       // the file is shorter than the pixel data it declares
  OutOfMemory,     // the texel buffer could not be allocated
  BadData,         // the decoder refused the content
};

struct Image {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t channels = 0;  // 1 to kMaxChannels, interleaved
  ComponentType type = ComponentType::UInt8;
  std::uint64_t byteSize = 0;              // width x height x channels x component size
  std::unique_ptr<std::uint8_t[]> texels;  // rows top first, without gaps
};

struct Result {
  Error error = Error::None;
  // For TIFF files: the libtiff step that failed ("TIFFOpen", "TIFFGetField", "_TIFFmalloc",
  // "TIFFReadRGBAImage"), or null when the failure is in the layout or the scan lines.
  const char* tiffStep = nullptr;
  Image image;

  bool ok() const { return error == Error::None; }
};

// The format that a lower-cased extension with its dot names (".png", ".jpeg", ".tif", ...).
std::optional<FileFormat> FormatForExtension(std::string_view lowerCaseExtension);

// Decodes the file as `format`. Delivered layouts:
//  - PNG: 8-bit, 1 to 4 channels as stored (palettes become RGB, transparency keys an alpha
//    channel, 16-bit samples keep their high byte);
//  - JPEG: 8-bit, 1 channel for gray files, otherwise 3;
//  - BMP, TGA, GIF: 8-bit, the file's own channel count (GIF: 4, the first frame);
//  - HDR: 3 floats;
//  - EXR: 4 floats (R, G, B, A; a missing A is 1; a file of one channel repeats it into all four);
//  - TIFF: tiled files and integer samples through libtiff's RGBA reader as 4 x 8-bit; 32-bit
//    float samples (SampleFormat 3) and untyped 8-bit or 1-bit samples (SampleFormat 4) as stored.
Result DecodeFile(const std::string& path, FileFormat format);

// A short English description of an error.
const char* ErrorText(Error error);

// Writes `width` x `height` texels of 4 floats (RGBA, top row first) as a ZIP-compressed scan-line
// EXR file, with half or full float channels. False with `message` set when it cannot.
bool WriteExrRgba(const std::string& path, const float* rgba, std::uint32_t width, std::uint32_t height, bool asHalf,
                  std::string* message = nullptr);

}  // namespace ImageDecode
}  // namespace Orvell
