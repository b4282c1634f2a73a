/*
 * Checks that a file really holds the format the caller names, then hands it to that format's
 * decoder. DecodeFile is the way in: it wraps DecodeChecked, which reads a short prefix or the
 * whole file, compares its start with the signature and only then picks a decoder. The helpers in
 * detail bound a declared size, allocate the texels and read files. Failures travel as Error
 * values, and no state is kept between calls.
 */
#include "ImageDecode.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <new>

#include "DecodeInternal.h"

namespace Orvell {
namespace ImageDecode {
namespace detail {

// The order of the tests decides the error: a 0 x 5 image is EmptyImage whatever its channel
// count. With one channel, 20000 x 20000 gives 400,000,000 texels, above the 268,435,456 of
// kMaxTexels, so TooLarge.
Error CheckDeclaredSize(std::uint64_t width, std::uint64_t height, std::uint64_t channels) {
  if (width == 0 || height == 0) return Error::EmptyImage;
  if (channels == 0 || channels > kMaxChannels) return Error::BadLayout;
  // Both sides fit 32 bits in every format read here; the product then fits 64 bits.
  if (width > UINT32_MAX || height > UINT32_MAX || width * height > kMaxTexels) return Error::TooLarge;
  return Error::None;
}

// Fills `image` only once the buffer exists; on an error it is left as it was.
Error AllocateImage(Image& image, std::uint64_t width, std::uint64_t height, std::uint64_t channels,
                    ComponentType type) {
  const Error sizeError = CheckDeclaredSize(width, height, channels);
  if (sizeError != Error::None) return sizeError;
  const std::uint64_t componentSize = type == ComponentType::Float32 ? 4 : 1;
  const std::uint64_t rowBytes = width * channels * componentSize;
  // The texel budget alone does not ensure this: 2^28 x 1 texels of 4 floats pass it, yet one row
  // takes 2^32 bytes, one more than fits.
  if (rowBytes > UINT32_MAX) return Error::TooLarge;  // a row pitch is held in 32 bits
  const std::uint64_t byteSize = rowBytes * height;
  // The trailing () zeroes the buffer, and nothrow turns a failed allocation into null, which the
  // next line reports as an Error.
  std::unique_ptr<std::uint8_t[]> texels(new (std::nothrow) std::uint8_t[static_cast<std::size_t>(byteSize)]());
  if (!texels) return Error::OutOfMemory;
  image.width = static_cast<std::uint32_t>(width);
  image.height = static_cast<std::uint32_t>(height);
  image.channels = static_cast<std::uint32_t>(channels);
  image.type = type;
  image.byteSize = byteSize;
  image.texels = std::move(texels);
  return Error::None;
}

namespace {
// Opens a regular file (or a link to one) for reading at its start and gives its size.
Error OpenForReading(const std::string& path, std::ifstream& in, std::uint64_t& size) {
  std::error_code error;
  // The error_code overload reports a missing path as false instead of throwing. Folders are
  // refused here because opening one as a stream can succeed on some platforms.
  if (!std::filesystem::is_regular_file(path, error)) return Error::CannotOpen;
  in.open(path, std::ios::binary);
  if (!in) return Error::CannotOpen;
  in.seekg(0, std::ios::end);
  const std::streamoff end = in.tellg();
  // tellg gives -1 on failure, which would become a huge size once cast to unsigned.
  if (end < 0) return Error::CannotOpen;
  in.seekg(0, std::ios::beg);
  size = static_cast<std::uint64_t>(end);
  return Error::None;
}

// Reads bytes.size() bytes from the start of `in`.
Error ReadInto(std::ifstream& in, Bytes& bytes) {
  // An empty file skips the read and succeeds here; the signature test refuses it later. A read
  // that ends short sets the stream's fail state and becomes CannotOpen.
  if (!bytes.empty() && !in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size())))
    return Error::CannotOpen;
  return Error::None;
}
}  // namespace

// `fileSize` receives the size of the whole file, while `bytes` may hold fewer than `count` bytes
// when the file is shorter.
Error ReadFilePrefix(const std::string& path, std::size_t count, Bytes& bytes, std::uint64_t& fileSize) {
  std::ifstream in;
  const Error error = OpenForReading(path, in, fileSize);
  if (error != Error::None) return error;
  bytes.assign(static_cast<std::size_t>(std::min<std::uint64_t>(fileSize, count)), 0);
  return ReadInto(in, bytes);
}

Error ReadWholeFile(const std::string& path, Bytes& bytes) {
  std::ifstream in;
  std::uint64_t size = 0;
  const Error error = OpenForReading(path, in, size);
  if (error != Error::None) return error;
  // Tested before the buffer is sized, so an oversized file costs no memory and the length of
  // `bytes` fits an int.
  if (size > INT_MAX) return Error::TooLarge;
  bytes.assign(static_cast<std::size_t>(size), 0);
  return ReadInto(in, bytes);
}

}  // namespace detail

namespace {
using detail::Bytes;

// The length is passed in because some signatures contain a zero byte, where strlen would stop
// early.
bool StartsWith(const Bytes& bytes, const char* text, std::size_t length) {
  return bytes.size() >= length && std::memcmp(bytes.data(), text, length) == 0;
}

// A TGA file has no magic number: its header must describe a colour-map type, an image type and
// a pixel size that the format knows, and a non-empty image.
bool LooksLikeTga(const Bytes& b) {
  if (b.size() < 18) return false;
  const std::uint8_t colorMapType = b[1], imageType = b[2], bits = b[16];
  if (colorMapType > 1) return false;
  const bool mapped = imageType == 1 || imageType == 9;
  const bool trueColor = imageType == 2 || imageType == 10 || imageType == 3 || imageType == 11;
  if (!mapped && !trueColor) return false;
  // A colour map must be present exactly when the image type indexes one. Text starting "P6"
  // already fails above, as '6' is 54 and the map type may be at most 1.
  if (mapped != (colorMapType == 1)) return false;
  if (mapped) {
    const std::uint8_t entryBits = b[7];
    if (entryBits != 8 && entryBits != 15 && entryBits != 16 && entryBits != 24 && entryBits != 32) return false;
    if (bits != 8 && bits != 16) return false;
  } else if (bits != 8 && bits != 15 && bits != 16 && bits != 24 && bits != 32) {
    return false;
  }
  return detail::Le16(&b[12]) != 0 && detail::Le16(&b[14]) != 0;
}

bool SignatureMatches(const Bytes& b, FileFormat format) {
  switch (format) {
    case FileFormat::Png:
      return StartsWith(b, "\x89PNG\r\n\x1a\n", 8);
    case FileFormat::Jpeg:
      return StartsWith(b, "\xff\xd8\xff", 3);
    case FileFormat::Bmp:
      return StartsWith(b, "BM", 2);
    case FileFormat::Gif:
      return StartsWith(b, "GIF87a", 6) || StartsWith(b, "GIF89a", 6);
    case FileFormat::Hdr:
      return StartsWith(b, "#?RADIANCE\n", 11) || StartsWith(b, "#?RGBE\n", 7);
    case FileFormat::Tga:
      return LooksLikeTga(b);
    case FileFormat::Exr:
      return StartsWith(b, "\x76\x2f\x31\x01", 4);
    case FileFormat::Tiff:
      // Classic TIFF carries 42 ('*') and BigTIFF 43 ('+'), each in little-endian (II) or
      // big-endian (MM) order.
      return StartsWith(b, "II*\0", 4) || StartsWith(b, "MM\0*", 4) || StartsWith(b, "II+\0", 4) ||
             StartsWith(b, "MM\0+", 4);
  }
  return false;
}
}  // namespace

// The comparison is exact, so ".PNG" or "png" without its dot yields nullopt.
std::optional<FileFormat> FormatForExtension(std::string_view ext) {
  if (ext == ".png") return FileFormat::Png;
  if (ext == ".bmp") return FileFormat::Bmp;
  if (ext == ".tga") return FileFormat::Tga;
  if (ext == ".jpg" || ext == ".jpeg") return FileFormat::Jpeg;
  if (ext == ".gif") return FileFormat::Gif;
  if (ext == ".hdr") return FileFormat::Hdr;
  if (ext == ".exr") return FileFormat::Exr;
  if (ext == ".tif" || ext == ".tiff") return FileFormat::Tiff;
  return std::nullopt;
}

namespace {
Result DecodeChecked(const std::string& path, FileFormat format) {
  if (format == FileFormat::Exr || format == FileFormat::Tiff) {
    // These decoders read the file themselves; only the signature is looked at here.
    Bytes head;
    std::uint64_t fileSize = 0;
    // Four bytes cover both signatures; a shorter file fails the match as WrongSignature.
    const Error error = detail::ReadFilePrefix(path, 4, head, fileSize);
    const char* openStep = format == FileFormat::Tiff ? "TIFFOpen" : nullptr;
    if (error != Error::None) return detail::Fail(error, openStep);
    if (!SignatureMatches(head, format)) return detail::Fail(Error::WrongSignature, openStep);
    return format == FileFormat::Exr ? detail::DecodeExr(path) : detail::DecodeTiff(path, fileSize);
  }
  Bytes file;
  const Error error = detail::ReadWholeFile(path, file);
  if (error != Error::None) return detail::Fail(error);
  if (!SignatureMatches(file, format)) return detail::Fail(Error::WrongSignature);
  switch (format) {
    case FileFormat::Png:
      return detail::DecodePng(file);
    case FileFormat::Jpeg:
      return detail::DecodeJpeg(file);
    // BMP, TGA, GIF and HDR arrive here; EXR and TIFF have already returned above. A new
    // FileFormat would land here too unless given its own case.
    default:
      return detail::DecodeWithStb(file, format);
  }
}
}  // namespace

Result DecodeFile(const std::string& path, FileFormat format) {
  try {
    return DecodeChecked(path, format);
  } catch (const std::bad_alloc&) {
    return detail::Fail(Error::OutOfMemory);
  }
}

// Returns string literals, which the caller must not free. Leaving out a default lets compilers
// warn about an enumerator without a text; values outside the enum reach the last return.
const char* ErrorText(Error error) {
  switch (error) {
    case Error::None:
      return "no error";
    case Error::CannotOpen:
      return "the file cannot be opened or read";
    case Error::WrongSignature:
      return "the file's content is not of the format its name gives";
    case Error::EmptyImage:
      return "the image has no texels";
    case Error::BadLayout:
      return "the image's channels or samples are laid out in a way that is not read";
    case Error::TooLarge:
      return "the image is larger than allowed";
    case Error::Truncated:
      return "the file is shorter than the texels it declares";
    case Error::OutOfMemory:
      return "out of memory for the texels";
    case Error::BadData:
      return "the file does not decode";
  }
  return "unknown error";
}

}  // namespace ImageDecode
}  // namespace Orvell
