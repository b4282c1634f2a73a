// Shared pieces of the format decoders of ImageDecode.cpp.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ImageDecode.h"

namespace Orvell {
namespace ImageDecode {
namespace detail {

using Bytes = std::vector<std::uint8_t>;

inline Result Fail(Error error, const char* tiffStep = nullptr) {
  Result result;
  result.error = error;
  result.tiffStep = tiffStep;
  return result;
}

// Checks a declared size: EmptyImage for a zero side, BadLayout for 0 or more than kMaxChannels
// channels, TooLarge beyond kMaxTexels.
Error CheckDeclaredSize(std::uint64_t width, std::uint64_t height, std::uint64_t channels);

// Checks the size as above, then allocates the zeroed texel buffer and fills in the image.
Error AllocateImage(Image& image, std::uint64_t width, std::uint64_t height, std::uint64_t channels,
                    ComponentType type);

// Reads the whole file (at most 2^31 - 1 bytes: larger files are TooLarge).
Error ReadWholeFile(const std::string& path, Bytes& bytes);
// Reads the first `count` bytes (fewer when the file is shorter) and the file's size.
Error ReadFilePrefix(const std::string& path, std::size_t count, Bytes& bytes, std::uint64_t& fileSize);

inline std::uint16_t Le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
inline std::uint32_t Le32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

Result DecodePng(const Bytes& file);
Result DecodeJpeg(const Bytes& file);
Result DecodeWithStb(const Bytes& file, FileFormat format);  // BMP, TGA, GIF, HDR
Result DecodeExr(const std::string& path);
Result DecodeTiff(const std::string& path, std::uint64_t fileSize);

}  // namespace detail
}  // namespace ImageDecode
}  // namespace Orvell
