// TIFF through libtiff: tiled files and integer samples through libtiff's RGBA reader, 32-bit float
// and untyped 8-bit or 1-bit samples line by line as stored.
#include <tiffio.h>

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

#include "DecodeInternal.h"

namespace Orvell {
namespace ImageDecode {
namespace detail {
namespace {
const char* const kOpen = "TIFFOpen";
const char* const kGetField = "TIFFGetField";
const char* const kMalloc = "_TIFFmalloc";
const char* const kReadRgba = "TIFFReadRGBAImage";

// libtiff reports through these instead of the process-wide handlers: callers get an error.
int QuietHandler(TIFF*, void*, const char*, const char*, va_list) { return 1; }

struct TiffClose {
  void operator()(TIFF* tif) const { TIFFClose(tif); }
};
struct TiffFree {
  void operator()(void* p) const { _TIFFfree(p); }
};
using TiffHandle = std::unique_ptr<TIFF, TiffClose>;

TiffHandle OpenTiff(const std::string& path) {
  TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
  if (options == nullptr) return TiffHandle();
  TIFFOpenOptionsSetErrorHandlerExtR(options, &QuietHandler, nullptr);
  TIFFOpenOptionsSetWarningHandlerExtR(options, &QuietHandler, nullptr);
  TiffHandle tif(TIFFOpenExt(path.c_str(), "r", options));
  TIFFOpenOptionsFree(options);
  return tif;
}

// Most bytes that one stored byte decodes to under a scheme whose coding bounds it: a PackBits
// run of 2 bytes gives 128, a deflate match of 258 bytes takes at least 2 bits, an LZW code of at
// least 9 bits gives at most 4096 bytes; a CCITT row takes at least one bit. 0 when the scheme
// bounds nothing per byte.
std::uint64_t MostBytesPerStoredByte(TIFF* tif, std::uint16_t compression) {
  switch (compression) {
    case COMPRESSION_PACKBITS:
      return 64;
    case COMPRESSION_LZW:
      return 4096;
    case COMPRESSION_ADOBE_DEFLATE:
    case COMPRESSION_DEFLATE:
      return 1032;
    case COMPRESSION_CCITTRLE:
    case COMPRESSION_CCITTRLEW:
    case COMPRESSION_CCITTFAX3:
    case COMPRESSION_CCITTFAX4:
      return 8 * static_cast<std::uint64_t>(TIFFIsTiled(tif) ? TIFFTileRowSize64(tif) : TIFFScanlineSize64(tif));
    default:
      return 0;
  }
}

// Adds [begin, end) to the union of ranges none of which began after `begin`: `covered` is the
// union's size, `reach` its end.
void MergeRange(std::uint64_t begin, std::uint64_t end, std::uint64_t& covered, std::uint64_t& reach) {
  if (end <= reach) return;
  covered += end - std::max(begin, reach);
  reach = end;
}

// Every strip or tile must lie inside the file, after its header, and together they must be able
// to hold the whole image: uncompressed ones byte for byte, compressed ones within what their
// scheme can decode from their bytes; a compressed strip or tile without bytes holds nothing.
// Bytes that several entries name count once (`stored` gives how many bytes the entries name
// between them): entries that all name one block, or start a byte apart in it, do not make a small
// file hold a large image. libtiff gives the strips or tiles that a short table lacks offset 0, and
// when it finds the byte counts bogus it estimates one for every strip or tile, those without an
// offset too: a strip or tile that starts inside the header is one the file does not have.
Error CheckFileHoldsStriles(TIFF* tif, std::uint64_t fileSize, std::uint32_t height, std::uint16_t samplesPerPixel,
                            std::uint16_t planarConfig, std::uint16_t compression, std::uint64_t& stored) {
  const bool tiled = TIFFIsTiled(tif) != 0;
  const std::uint32_t count = tiled ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
  if (count == 0) return Error::Truncated;
  const std::uint64_t headerBytes = TIFFIsBigTIFF(tif) ? 16 : 8;
  // Writers store the entries in the order of their bytes, which are merged as they come; a table
  // in another order is sorted once all its entries are known to lie in the file.
  std::uint64_t covered = 0, reach = 0, lastOffset = 0;
  bool inOrder = true;
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint64_t offset = TIFFGetStrileOffset(tif, i);
    const std::uint64_t bytes = TIFFGetStrileByteCount(tif, i);
    if (offset < headerBytes || offset > fileSize || bytes > fileSize - offset) return Error::Truncated;
    if (bytes == 0 && compression != COMPRESSION_NONE) return Error::Truncated;
    inOrder = inOrder && offset >= lastOffset;
    lastOffset = offset;
    if (inOrder) MergeRange(offset, offset + bytes, covered, reach);
  }
  if (!inOrder) {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;
    ranges.reserve(count);  // each entry of the table is in the file
    for (std::uint32_t i = 0; i < count; ++i) {
      const std::uint64_t offset = TIFFGetStrileOffset(tif, i);
      ranges.emplace_back(offset, offset + TIFFGetStrileByteCount(tif, i));
    }
    std::sort(ranges.begin(), ranges.end());
    covered = reach = 0;
    for (const auto& range : ranges) MergeRange(range.first, range.second, covered, reach);
  }
  stored = covered;  // within the file
  std::uint64_t needed = 0;
  if (tiled) {
    if (__builtin_mul_overflow(static_cast<std::uint64_t>(TIFFTileSize64(tif)), count, &needed))
      return Error::Truncated;
  } else {
    const std::uint64_t planes = planarConfig == PLANARCONFIG_SEPARATE ? samplesPerPixel : 1;
    if (__builtin_mul_overflow(static_cast<std::uint64_t>(TIFFVStripSize64(tif, height)), planes, &needed))
      return Error::Truncated;
  }
  if (compression == COMPRESSION_NONE) return stored < needed ? Error::Truncated : Error::None;
  const std::uint64_t perByte = MostBytesPerStoredByte(tif, compression);
  if (perByte == 0) return Error::None;
  std::uint64_t most = 0;
  if (__builtin_mul_overflow(stored, perByte, &most)) return Error::None;
  return most < needed ? Error::Truncated : Error::None;
}

// What the frame header of a JPEG stream gives: its kind (the marker), its number of lines and
// samples per line, and the sampling factors of its components.
struct JpegFrame {
  std::uint8_t marker = 0;
  std::uint32_t width = 0, height = 0;
  std::uint8_t components = 0;
  std::uint8_t hSampling[255] = {}, vSampling[255] = {};
};

// The frame header of the JPEG stream at [offset, offset + bytes) of the file, from the markers
// before it. False when the stream does not start a JPEG image or holds no whole frame header
// before its first scan or its end.
bool ReadJpegFrame(int fd, std::uint64_t offset, std::uint64_t bytes, JpegFrame& frame) {
  std::uint8_t b[6 + 3 * 255];
  const auto read = [&](std::uint64_t at, std::size_t count) {
    return at + count <= bytes &&
           pread(fd, b, count, static_cast<off_t>(offset + at)) == static_cast<ssize_t>(count);
  };
  if (!read(0, 2) || b[0] != 0xFF || b[1] != 0xD8) return false;
  // Every step moves on by at least one byte, so the walk ends within the stream.
  std::uint64_t at = 2;
  while (true) {
    if (!read(at, 2) || b[0] != 0xFF) return false;
    const std::uint8_t marker = b[1];
    if (marker == 0xFF) {  // a fill byte before the marker
      ++at;
      continue;
    }
    at += 2;
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) continue;  // markers without a segment
    if (marker == 0xD9 || marker == 0xDA) return false;                  // the end, or a scan, first
    if (!read(at, 2)) return false;
    const std::uint32_t length = (static_cast<std::uint32_t>(b[0]) << 8) | b[1];
    if (length < 2) return false;
    const bool isFrame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (isFrame) {
      // Sample precision, the number of lines, the samples per line, the number of components,
      // then per component its identifier, its sampling factors and its table.
      if (length < 8 || !read(at + 2, 6)) return false;
      frame.marker = marker;
      frame.height = (static_cast<std::uint32_t>(b[1]) << 8) | b[2];
      frame.width = (static_cast<std::uint32_t>(b[3]) << 8) | b[4];
      frame.components = b[5];
      if (frame.components == 0 || length < 8u + 3u * frame.components || !read(at + 8, 3u * frame.components))
        return false;
      for (std::uint32_t c = 0; c < frame.components; ++c) {
        frame.hSampling[c] = b[3 * c + 1] >> 4;
        frame.vSampling[c] = b[3 * c + 1] & 0x0F;
        if (frame.hSampling[c] == 0 || frame.vSampling[c] == 0) return false;
      }
      return true;
    }
    at += length;
  }
}

// The fewest bits of coded data in which a JPEG stream of this frame can hold rows x columns of
// its image. Every component is coded in 8 x 8 blocks of its own sampling; a sequential Huffman
// scan spends at least 2 bits on a block (the code of its first coefficient's difference, and an
// end-of-block code or a last coefficient's code and bits), the first scan of a progressive or the
// samples of a lossless Huffman stream at least 1. Counted over the component of fewest blocks
// only. An arithmetic-coded stream bounds nothing: it may end early and be read on as zeros.
std::uint64_t FewestJpegBits(const JpegFrame& frame, std::uint64_t rows, std::uint64_t columns) {
  std::uint64_t bitsPerBlock = 0;
  if (frame.marker == 0xC0 || frame.marker == 0xC1) bitsPerBlock = 2;
  else if (frame.marker == 0xC2 || frame.marker == 0xC3) bitsPerBlock = 1;
  if (bitsPerBlock == 0) return 0;
  std::uint64_t hMax = 1, vMax = 1;
  for (std::uint32_t c = 0; c < frame.components; ++c) {
    hMax = std::max<std::uint64_t>(hMax, frame.hSampling[c]);
    vMax = std::max<std::uint64_t>(vMax, frame.vSampling[c]);
  }
  std::uint64_t fewest = std::numeric_limits<std::uint64_t>::max();
  for (std::uint32_t c = 0; c < frame.components; ++c) {
    const std::uint64_t w = (columns * frame.hSampling[c] + hMax - 1) / hMax;
    const std::uint64_t h = (rows * frame.vSampling[c] + vMax - 1) / vMax;
    fewest = std::min(fewest, ((w + 7) / 8) * ((h + 7) / 8));
  }
  return bitsPerBlock * fewest;  // below 2 x 2^32 blocks
}

// A JPEG strip or tile decodes to at most the size its frame header gives: each must hold the
// rows and columns the TIFF fields give it (a strip its rows of the image, the last one fewer; a
// tile its whole size; a later plane of subsampled YCbCr fewer, as the JPEG codec scales them),
// and its bytes must be able to code them, else the image would be allocated at its declared size
// and filled from a few rows. Entries that name the same bytes code their rows in them only once:
// the `stored` bytes that all entries name between them must be able to code every entry's rows.
Error CheckJpegStrilesHoldTheirRows(TIFF* tif, std::uint32_t width, std::uint32_t height,
                                    std::uint16_t samplesPerPixel, std::uint16_t planarConfig,
                                    std::uint16_t photometric, std::uint64_t stored) {
  std::uint16_t hSampling = 1, vSampling = 1;
  if (photometric == PHOTOMETRIC_YCBCR) TIFFGetFieldDefaulted(tif, TIFFTAG_YCBCRSUBSAMPLING, &hSampling, &vSampling);
  if (hSampling == 0 || vSampling == 0) return Error::BadLayout;
  const bool tiled = TIFFIsTiled(tif) != 0;
  const std::uint32_t count = tiled ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
  const std::uint32_t planes = planarConfig == PLANARCONFIG_SEPARATE ? samplesPerPixel : 1;
  const std::uint32_t perPlane = count / planes;
  if (perPlane == 0) return Error::Truncated;
  std::uint32_t tileWidth = 0, tileLength = 0, rowsPerStrip = 0;
  if (tiled) {
    TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tileWidth);
    TIFFGetField(tif, TIFFTAG_TILELENGTH, &tileLength);
  } else {
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
    if (rowsPerStrip == 0 || rowsPerStrip > height) rowsPerStrip = height;
  }
  const int fd = TIFFFileno(tif);
  JpegFrame frame;
  const std::uint64_t storedBits = stored * 8;  // stored is within the file
  std::uint64_t fewestBits = 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    std::uint64_t rows = tileLength, columns = tileWidth;
    if (!tiled) {
      const std::uint64_t first = std::uint64_t{i % perPlane} * rowsPerStrip;
      if (first >= height) continue;  // a strip below the image is never decoded
      rows = std::min<std::uint64_t>(rowsPerStrip, height - first);
      columns = width;
    }
    if (i >= perPlane) {  // a later plane: the chroma of subsampled YCbCr
      rows = (rows + vSampling - 1) / vSampling;
      columns = (columns + hSampling - 1) / hSampling;
    }
    const std::uint64_t bytes = TIFFGetStrileByteCount(tif, i);
    if (!ReadJpegFrame(fd, TIFFGetStrileOffset(tif, i), bytes, frame)) return Error::BadData;
    if (frame.height < rows || frame.width < columns) return Error::Truncated;
    const std::uint64_t fewest = FewestJpegBits(frame, rows, columns);
    if (bytes * 8 < fewest) return Error::Truncated;  // bytes within the file
    fewestBits += fewest;  // exceeds storedBits by at most one entry's bits
    if (fewestBits > storedBits) return Error::Truncated;
  }
  return Error::None;
}

Result DecodeRgba(TIFF* tif, std::uint32_t width, std::uint32_t height) {
  const Error sizeError = CheckDeclaredSize(width, height, 4);
  if (sizeError != Error::None) return Fail(sizeError, sizeError == Error::EmptyImage ? kGetField : kMalloc);
  const std::uint64_t rasterBytes = static_cast<std::uint64_t>(width) * height * 4;
  std::unique_ptr<std::uint32_t, TiffFree> raster(
      static_cast<std::uint32_t*>(_TIFFmalloc(static_cast<tmsize_t>(rasterBytes))));
  if (!raster) return Fail(Error::OutOfMemory, kMalloc);
  // Reading stops at the first strip or tile that does not decode.
  if (TIFFReadRGBAImage(tif, width, height, raster.get(), 1) == 0) return Fail(Error::BadData, kReadRgba);
  Result result;
  const Error error = AllocateImage(result.image, width, height, 4, ComponentType::UInt8);
  if (error != Error::None) return Fail(error);
  // The RGBA reader delivers the bottom row first.
  for (std::uint32_t r = 0; r < height; ++r) {
    const std::uint32_t* src = raster.get() + static_cast<std::size_t>(r) * width;
    std::uint8_t* dst = result.image.texels.get() + static_cast<std::size_t>(height - 1 - r) * width * 4;
    for (std::uint32_t x = 0; x < width; ++x) {
      const std::uint32_t texel = src[x];
      dst[4 * x + 0] = static_cast<std::uint8_t>(TIFFGetR(texel));
      dst[4 * x + 1] = static_cast<std::uint8_t>(TIFFGetG(texel));
      dst[4 * x + 2] = static_cast<std::uint8_t>(TIFFGetB(texel));
      dst[4 * x + 3] = static_cast<std::uint8_t>(TIFFGetA(texel));
    }
  }
  return result;
}

struct ScanlineLayout {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint16_t samplesPerPixel = 1;
  std::uint16_t planarConfig = PLANARCONFIG_CONTIG;
  std::uint16_t bitsPerSample = 1;
  std::uint16_t photometric = 0;
  bool photometricGiven = false;
  bool isFloat = false;
};

// Scan-line reading of contiguous float or 8-bit samples, and of 1-bit images.
Result DecodeScanlines(TIFF* tif, const ScanlineLayout& s) {
  const std::int64_t scanlineSize = static_cast<std::int64_t>(TIFFScanlineSize64(tif));
  if (scanlineSize <= 0 || s.samplesPerPixel == 0) return Fail(Error::BadLayout);

  bool oneBit = false;
  std::uint64_t bytesPerPixel = 0;
  if (s.isFloat) {
    if (s.bitsPerSample != 32) return Fail(Error::BadLayout);
    bytesPerPixel = static_cast<std::uint64_t>(s.samplesPerPixel) * 4;
  } else if (static_cast<std::uint64_t>(scanlineSize) * 8 == s.width) {
    oneBit = true;
    // One bit per texel fills one component per texel.
    if (s.samplesPerPixel != 1 || s.width % 8 != 0) return Fail(Error::BadLayout);
  } else {
    if (static_cast<std::uint64_t>(scanlineSize) % s.width != 0) return Fail(Error::BadLayout);
    bytesPerPixel = static_cast<std::uint64_t>(scanlineSize) / s.width;
    if (bytesPerPixel != s.samplesPerPixel) return Fail(Error::BadLayout);
  }
  if (!oneBit && (bytesPerPixel == 0 || static_cast<std::uint64_t>(scanlineSize) < bytesPerPixel * s.width))
    return Fail(Error::BadLayout);
  // Samples stored in separate planes are not read.
  if (s.planarConfig != PLANARCONFIG_CONTIG) return Fail(Error::BadLayout);

  Result result;
  const Error error = AllocateImage(result.image, s.width, s.height, s.samplesPerPixel,
                                    s.isFloat ? ComponentType::Float32 : ComponentType::UInt8);
  if (error != Error::None) return Fail(error);
  std::unique_ptr<std::uint8_t, TiffFree> scanline(static_cast<std::uint8_t*>(_TIFFmalloc(scanlineSize)));
  if (!scanline) return Fail(Error::OutOfMemory);

  // A set bit is black unless the file says black is zero.
  const bool setBitIsWhite = s.photometricGiven && s.photometric == PHOTOMETRIC_MINISBLACK;
  const std::size_t rowBytes = static_cast<std::size_t>(s.width) * s.samplesPerPixel * (s.isFloat ? 4 : 1);
  for (std::uint32_t row = 0; row < s.height; ++row) {
    if (TIFFReadScanline(tif, scanline.get(), row, 0) != 1) return Fail(Error::BadData);
    std::uint8_t* dst = result.image.texels.get() + static_cast<std::size_t>(row) * rowBytes;
    if (!oneBit) {
      std::memcpy(dst, scanline.get(), static_cast<std::size_t>(bytesPerPixel) * s.width);
      continue;
    }
    for (std::uint32_t i = 0; i < s.width / 8; ++i) {
      const std::uint8_t bits = scanline.get()[i];
      for (std::uint32_t k = 0; k < 8; ++k) {
        const bool set = (bits & (0x80u >> k)) != 0;  // most significant bit first
        dst[8 * i + k] = (set == setBitIsWhite) ? 255 : 0;
      }
    }
  }
  return result;
}
}  // namespace

Result DecodeTiff(const std::string& path, std::uint64_t fileSize) {
  TiffHandle tif = OpenTiff(path);
  if (!tif) return Fail(Error::CannotOpen, kOpen);

  ScanlineLayout s;
  std::uint32_t tileWidth = 0, tileLength = 0;
  std::uint16_t sampleFormat = 0;
  TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &s.width);
  TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &s.height);
  TIFFGetField(tif.get(), TIFFTAG_TILEWIDTH, &tileWidth);
  TIFFGetField(tif.get(), TIFFTAG_TILELENGTH, &tileLength);
  // Fields the file lacks take the TIFF defaults.
  if (TIFFGetField(tif.get(), TIFFTAG_PLANARCONFIG, &s.planarConfig) != 1) s.planarConfig = PLANARCONFIG_CONTIG;
  if (TIFFGetField(tif.get(), TIFFTAG_SAMPLESPERPIXEL, &s.samplesPerPixel) != 1) s.samplesPerPixel = 1;
  if (TIFFGetField(tif.get(), TIFFTAG_BITSPERSAMPLE, &s.bitsPerSample) != 1) s.bitsPerSample = 1;
  TIFFGetField(tif.get(), TIFFTAG_SAMPLEFORMAT, &sampleFormat);
  s.photometricGiven = TIFFGetField(tif.get(), TIFFTAG_PHOTOMETRIC, &s.photometric) == 1;

  if (s.width == 0 || s.height == 0) return Fail(Error::EmptyImage, kGetField);
  const bool rgbaPath =
      tileWidth != 0 || tileLength != 0 || (sampleFormat != SAMPLEFORMAT_IEEEFP && sampleFormat != SAMPLEFORMAT_VOID);
  // The declared size is checked before the strip table is walked or anything is allocated; the
  // RGBA reader always delivers 4 components, the scan-line paths the stored samples.
  const Error sizeError = CheckDeclaredSize(s.width, s.height, rgbaPath ? 4 : s.samplesPerPixel);
  if (sizeError != Error::None) return Fail(sizeError, rgbaPath ? kMalloc : nullptr);
  std::uint16_t compression = COMPRESSION_NONE;
  TIFFGetFieldDefaulted(tif.get(), TIFFTAG_COMPRESSION, &compression);
  // A scheme that libtiff has no codec for decodes no strip.
  if (TIFFIsCODECConfigured(compression) == 0) return Fail(Error::BadData, rgbaPath ? kReadRgba : nullptr);
  std::uint64_t stored = 0;
  const Error holds =
      CheckFileHoldsStriles(tif.get(), fileSize, s.height, s.samplesPerPixel, s.planarConfig, compression, stored);
  if (holds != Error::None) return Fail(holds, rgbaPath ? kReadRgba : nullptr);
  if (compression == COMPRESSION_JPEG) {
    const Error frames = CheckJpegStrilesHoldTheirRows(tif.get(), s.width, s.height, s.samplesPerPixel,
                                                       s.planarConfig, s.photometric, stored);
    if (frames != Error::None) return Fail(frames, rgbaPath ? kReadRgba : nullptr);
  }
  if (rgbaPath) return DecodeRgba(tif.get(), s.width, s.height);
  s.isFloat = sampleFormat == SAMPLEFORMAT_IEEEFP;
  return DecodeScanlines(tif.get(), s);
}

}  // namespace detail
}  // namespace ImageDecode
}  // namespace Orvell
