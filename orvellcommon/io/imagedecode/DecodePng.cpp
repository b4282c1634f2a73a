// PNG through libpng. libpng reports errors by a long jump back to the set-up point, so the
// functions that may jump hold no object with a destructor.
#include <png.h>

#include <csetjmp>
#include <cstring>

#include "DecodeInternal.h"

namespace Orvell {
namespace ImageDecode {
namespace detail {
namespace {

struct MemoryReader {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t offset;
};

void ReadFromMemory(png_structp png, png_bytep out, png_size_t count) {
  MemoryReader* reader = static_cast<MemoryReader*>(png_get_io_ptr(png));
  if (count > reader->size - reader->offset) png_error(png, "unexpected end of file");
  std::memcpy(out, reader->data + reader->offset, count);
  reader->offset += count;
}

void QuietWarning(png_structp, png_const_charp) {}

void FailWithJump(png_structp png, png_const_charp) { png_longjmp(png, 1); }

// Reads the header and sets up the transforms to 8-bit samples with the file's own channels:
// palettes become RGB, low bit depths are widened to the full 8-bit range, a transparency key
// becomes an alpha channel, 16-bit samples keep their high byte. No gamma is applied.
bool ReadHeader(png_structp png, png_infop info, png_uint_32* width, png_uint_32* height, int* channels, int* passes) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_read_info(png, info);
  int bitDepth = 0, colorType = 0;
  png_get_IHDR(png, info, width, height, &bitDepth, &colorType, nullptr, nullptr, nullptr);
  if (colorType == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if (colorType == PNG_COLOR_TYPE_GRAY && bitDepth < 8) png_set_expand_gray_1_2_4_to_8(png);
  if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
  if (bitDepth == 16) png_set_strip_16(png);
  *passes = png_set_interlace_handling(png);
  png_read_update_info(png, info);
  *channels = png_get_channels(png, info);
  return png_get_bit_depth(png, info) == 8;
}

// Reads the rows one at a time, every pass of an interlaced file over the whole image.
bool ReadRows(png_structp png, png_infop info, std::uint8_t* texels, std::size_t rowBytes, png_uint_32 height,
              int passes) {
  if (setjmp(png_jmpbuf(png))) return false;
  for (int pass = 0; pass < passes; ++pass) {
    for (png_uint_32 r = 0; r < height; ++r) png_read_row(png, texels + r * rowBytes, nullptr);
  }
  png_read_end(png, info);
  return true;
}

struct PngReader {
  png_structp png = nullptr;
  png_infop info = nullptr;
  ~PngReader() { png_destroy_read_struct(&png, info != nullptr ? &info : nullptr, nullptr); }
};
}  // namespace

Result DecodePng(const Bytes& file) {
  PngReader reader;
  reader.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, &FailWithJump, &QuietWarning);
  if (reader.png == nullptr) return Fail(Error::OutOfMemory);
  reader.info = png_create_info_struct(reader.png);
  if (reader.info == nullptr) return Fail(Error::OutOfMemory);
  MemoryReader source{file.data(), file.size(), 0};
  png_set_read_fn(reader.png, &source, &ReadFromMemory);

  png_uint_32 width = 0, height = 0;
  int channels = 0, passes = 1;
  if (!ReadHeader(reader.png, reader.info, &width, &height, &channels, &passes)) return Fail(Error::BadData);
  Result result;
  const Error error =
      AllocateImage(result.image, width, height, static_cast<std::uint64_t>(channels), ComponentType::UInt8);
  if (error != Error::None) return Fail(error);
  const std::size_t rowBytes = static_cast<std::size_t>(width) * static_cast<std::size_t>(channels);
  if (png_get_rowbytes(reader.png, reader.info) != rowBytes) return Fail(Error::BadLayout);

  if (!ReadRows(reader.png, reader.info, result.image.texels.get(), rowBytes, height, passes))
    return Fail(Error::BadData);
  return result;
}

}  // namespace detail
}  // namespace ImageDecode
}  // namespace Orvell
