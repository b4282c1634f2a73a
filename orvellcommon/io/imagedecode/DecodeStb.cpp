// BMP, TGA, GIF and Radiance HDR through stb_image, built here with only those four decoders so
// that no other content can be taken for an image, and reading from memory only.
#include <algorithm>
#include <cstring>

#include "DecodeInternal.h"

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_NO_STDIO
#define STBI_ONLY_BMP
#define STBI_ONLY_TGA
#define STBI_ONLY_GIF
#define STBI_ONLY_HDR
#define STBI_NO_FAILURE_STRINGS
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#endif
#include <stb_image.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

namespace Orvell {
namespace ImageDecode {
namespace detail {
namespace {

struct StbFree {
  void operator()(void* p) const { stbi_image_free(p); }
};

// Uncompressed BMP data (no compression or bit fields) must be in the file: from the pixel offset,
// all rows but the last at their padded size, the last one at least unpadded.
Error CheckBmpHolds(const Bytes& b, std::uint64_t width, std::uint64_t height) {
  if (b.size() < 18) return Error::Truncated;
  const std::uint32_t offset = Le32(&b[10]);
  const std::uint32_t headerSize = Le32(&b[14]);
  std::uint32_t bits = 0, compression = 0;
  if (headerSize == 12) {
    if (b.size() < 26) return Error::Truncated;
    bits = Le16(&b[24]);
  } else {
    if (b.size() < 34) return Error::Truncated;
    bits = Le16(&b[28]);
    compression = Le32(&b[30]);
  }
  if (compression != 0 && compression != 3) return Error::None;  // the decoder refuses the rest
  if (bits == 0 || bits > 32) return Error::BadData;
  const std::uint64_t start = std::max<std::uint64_t>(offset, 14ull + headerSize);
  const std::uint64_t rowBytes = (width * bits + 31) / 32 * 4;
  const std::uint64_t lastRow = (width * bits + 7) / 8;
  const std::uint64_t needed = start + rowBytes * (height - 1) + lastRow;
  return needed > b.size() ? Error::Truncated : Error::None;
}

// Uncompressed TGA data (types 1, 2, 3) must be in the file after its header, identification
// field and colour map.
Error CheckTgaHolds(const Bytes& b, std::uint64_t width, std::uint64_t height) {
  const std::uint8_t imageType = b[2];
  if (imageType != 1 && imageType != 2 && imageType != 3) return Error::None;
  std::uint64_t needed = 18ull + b[0];
  if (imageType == 1) {
    const std::uint64_t first = Le16(&b[3]), count = Le16(&b[5]), entryBits = b[7];
    needed += first + count * ((entryBits + 7) / 8);
  }
  needed += width * height * ((b[16] + 7u) / 8u);
  return needed > b.size() ? Error::Truncated : Error::None;
}
}  // namespace

Result DecodeWithStb(const Bytes& file, FileFormat format) {
  int width = 0, height = 0, n = 0;
  const stbi_uc* data = file.data();
  const int length = static_cast<int>(file.size());
  if (stbi_info_from_memory(data, length, &width, &height, &n) == 0) return Fail(Error::BadData);
  if (width < 0 || height < 0) return Fail(Error::BadData);
  const Error sizeError = CheckDeclaredSize(static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height),
                                            static_cast<std::uint64_t>(n));
  if (sizeError != Error::None) return Fail(sizeError);
  Error holds = Error::None;
  if (format == FileFormat::Bmp) holds = CheckBmpHolds(file, width, height);
  if (format == FileFormat::Tga) holds = CheckTgaHolds(file, width, height);
  if (holds != Error::None) return Fail(holds);

  Result result;
  int w = 0, h = 0, channels = 0;
  if (format == FileFormat::Hdr) {
    std::unique_ptr<float, StbFree> pixels(stbi_loadf_from_memory(data, length, &w, &h, &channels, 0));
    if (!pixels || w != width || h != height || channels != n) return Fail(Error::BadData);
    const Error error = AllocateImage(result.image, w, h, channels, ComponentType::Float32);
    if (error != Error::None) return Fail(error);
    std::memcpy(result.image.texels.get(), pixels.get(), result.image.byteSize);
    return result;
  }
  std::unique_ptr<stbi_uc, StbFree> pixels(stbi_load_from_memory(data, length, &w, &h, &channels, 0));
  if (!pixels || w != width || h != height || channels < 1 || channels > static_cast<int>(kMaxChannels))
    return Fail(Error::BadData);
  const Error error = AllocateImage(result.image, w, h, channels, ComponentType::UInt8);
  if (error != Error::None) return Fail(error);
  std::memcpy(result.image.texels.get(), pixels.get(), result.image.byteSize);
  return result;
}

}  // namespace detail
}  // namespace ImageDecode
}  // namespace Orvell
