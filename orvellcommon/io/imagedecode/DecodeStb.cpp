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

// BMP data read as uncompressed (no compression, bit fields or an unknown negative kind) must be in the file: from the pixel offset,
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
  // The decoder refuses run-length data (1, 2) and the compressions from 4 on; every other value,
  // a negative one too, is read as uncompressed data.
  const std::int32_t kind = static_cast<std::int32_t>(compression);
  if (kind == 1 || kind == 2 || kind >= 4) return Error::None;
  if (bits == 0 || bits > 32) return Error::BadData;
  const std::uint64_t start = std::max<std::uint64_t>(offset, 14ull + headerSize);
  const std::uint64_t rowBytes = (width * bits + 31) / 32 * 4;
  const std::uint64_t lastRow = (width * bits + 7) / 8;
  const std::uint64_t needed = start + rowBytes * (height - 1) + lastRow;
  return needed > b.size() ? Error::Truncated : Error::None;
}

// TGA pixel data must be in the file after its header, identification field and colour map:
// uncompressed data (types 1, 2, 3) at its exact size; run-length data (types 9, 10, 11) packet by
// packet, each a header byte and one pixel (a run of up to 128) or as many pixels as it counts.
Error CheckTgaHolds(const Bytes& b, std::uint64_t width, std::uint64_t height) {
  const std::uint8_t imageType = b[2];
  const bool runLength = imageType == 9 || imageType == 10 || imageType == 11;
  if (!runLength && imageType != 1 && imageType != 2 && imageType != 3) return Error::None;
  std::uint64_t start = 18ull + b[0];
  if (imageType == 1 || imageType == 9) {
    const std::uint64_t first = Le16(&b[3]), count = Le16(&b[5]), entryBits = b[7];
    start += first + count * ((entryBits + 7) / 8);
  }
  const std::uint64_t pixelBytes = (b[16] + 7u) / 8u;
  const std::uint64_t pixels = width * height;
  if (!runLength) return start + pixels * pixelBytes > b.size() ? Error::Truncated : Error::None;
  // Every packet takes at least 1 + pixelBytes bytes: the walk ends within the file's size.
  std::uint64_t pos = start;
  for (std::uint64_t done = 0; done < pixels;) {
    if (pos >= b.size()) return Error::Truncated;
    const std::uint8_t packet = b[pos++];
    const std::uint64_t count = 1u + (packet & 0x7fu);
    const std::uint64_t stored = (packet & 0x80u) != 0 ? 1 : std::min(count, pixels - done);
    pos += stored * pixelBytes;
    if (pos > b.size()) return Error::Truncated;
    done += count;
  }
  return Error::None;
}

// Radiance HDR pixels follow the line of the resolution, which follows the first empty line.
// Scan lines of 8 to 32767 pixels may be run-length coded, each channel apart: a count above 128
// repeats the next byte count - 128 times, a count from 1 to 128 copies as many bytes. The first
// line that does not start with the run-length mark (2, 2, width) turns the rest of the image,
// from its first pixel on, into flat data of 4 bytes per pixel; other widths are flat throughout.
// The walk follows the decoder, so that data ending early (which the decoder would read as zeros,
// or as an endless run of empty counts) and counts beyond a line are refused before any pixel is
// allocated.
Error CheckHdrHolds(const Bytes& b, std::uint64_t width, std::uint64_t height) {
  const std::uint8_t* begin = b.data();
  const std::uint8_t* end = begin + b.size();
  static const std::uint8_t kEmptyLine[] = {'\n', '\n'};
  const std::uint8_t* blank = std::search(begin, end, kEmptyLine, kEmptyLine + 2);
  if (blank == end) return Error::Truncated;
  const std::uint8_t* resolutionEnd = std::find(blank + 2, end, '\n');
  if (resolutionEnd == end) return Error::Truncated;
  std::uint64_t pos = static_cast<std::uint64_t>(resolutionEnd + 1 - begin);
  const std::uint64_t size = b.size();
  const auto flatFromHere = [&] { return size - pos >= 4 * width * height ? Error::None : Error::Truncated; };
  if (width < 8 || width >= 32768) return flatFromHere();
  for (std::uint64_t row = 0; row < height; ++row) {
    if (size - pos < 4) return Error::Truncated;
    if (b[pos] != 2 || b[pos + 1] != 2 || (b[pos + 2] & 0x80) != 0) return flatFromHere();
    if ((static_cast<std::uint64_t>(b[pos + 2]) << 8 | b[pos + 3]) != width) return Error::BadData;
    pos += 4;
    for (int channel = 0; channel < 4; ++channel) {
      for (std::uint64_t done = 0; done < width;) {
        if (pos >= size) return Error::Truncated;
        std::uint64_t count = b[pos++];
        std::uint64_t stored = count;
        if (count > 128) {
          count -= 128;
          stored = 1;
        }
        if (count == 0 || count > width - done) return Error::BadData;
        if (size - pos < stored) return Error::Truncated;
        pos += stored;
        done += count;
      }
    }
  }
  return Error::None;
}

// Most pixels one byte of GIF image data can yield: a code takes at least one bit and stands for at
// most 4096 pixels (the size of the code table).
constexpr std::uint64_t kGifPixelsPerByte = 8 * 4096;

// Skips a chain of GIF data sub-blocks (length byte, bytes, ..., a zero length) from pos; false
// when the file ends inside it. `bytes` receives the data bytes of the chain.
bool SkipGifSubBlocks(const Bytes& b, std::uint64_t& pos, std::uint64_t& bytes) {
  bytes = 0;
  for (;;) {
    if (pos >= b.size()) return false;
    const std::uint8_t length = b[pos++];
    if (length == 0) return true;
    if (b.size() - pos < length) return false;
    pos += length;
    bytes += length;
  }
}

// A GIF must hold the first image the decoder delivers: the blocks up to its descriptor, the
// descriptor and its coded data. The logical screen (which the decoder allocates in full) and the
// image are bounded by the pixels their bytes can yield.
Error CheckGifHolds(const Bytes& b, std::uint64_t width, std::uint64_t height) {
  if (b.size() < 13) return Error::Truncated;
  if (width * height > kGifPixelsPerByte * b.size()) return Error::Truncated;
  std::uint64_t pos = 13;
  if ((b[10] & 0x80) != 0) pos += 3ull << ((b[10] & 7) + 1);
  for (;;) {
    if (pos >= b.size()) return Error::Truncated;
    const std::uint8_t block = b[pos++];
    std::uint64_t bytes = 0;
    if (block == 0x21) {  // extension: a label, then sub-blocks
      ++pos;
      if (!SkipGifSubBlocks(b, pos, bytes)) return Error::Truncated;
    } else if (block == 0x2c) {  // image descriptor
      if (b.size() - pos < 9) return Error::Truncated;
      const std::uint64_t frameWidth = Le16(&b[pos + 4]), frameHeight = Le16(&b[pos + 6]);
      const std::uint8_t flags = b[pos + 8];
      pos += 9;
      if ((flags & 0x80) != 0) pos += 3ull << ((flags & 7) + 1);
      ++pos;  // the code size
      if (!SkipGifSubBlocks(b, pos, bytes)) return Error::Truncated;
      return frameWidth * frameHeight > kGifPixelsPerByte * bytes ? Error::Truncated : Error::None;
    } else if (block == 0x3b) {  // the trailer before any image
      return Error::Truncated;
    } else {
      return Error::BadData;
    }
  }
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
  if (format == FileFormat::Hdr) holds = CheckHdrHolds(file, width, height);
  if (format == FileFormat::Gif) holds = CheckGifHolds(file, width, height);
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
