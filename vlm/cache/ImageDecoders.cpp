#include "cache/ImageDecoders.h"

#include <stb_image.h>
#include <tiffio.h>
#include <tinyexr.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "model/ObjectCreation.h"
#include "tables/AsciiLower.h"

namespace vlm {
namespace {
constexpr vlm_int kUnsupportedImageFormat = VLM_ERROR_UNSUPPORTED_IMAGE_FORMAT;
constexpr vlm_int kIoError = VLM_ERROR_IO_ERROR;
constexpr uint32_t kComponentUInt8 = VLM_COMPONENT_TYPE_UINT8;
constexpr uint32_t kComponentFloat32 = VLM_COMPONENT_TYPE_FLOAT32;

const char* const kCantLoadImage = "Can't load image";
const char* const kCantLoadTiff = "Can't load TIFF image";

DecodeResult failure(vlm_int status, const char* message) {
  DecodeResult result;
  result.status = status;
  result.message = message;
  return result;
}

// Allocates the zeroed, packed texel buffer of an image and fills in its format and descriptor;
// false when its size does not fit or cannot be allocated.
bool allocateTexels(DecodedImage& image, uint32_t width, uint32_t height, uint32_t components, uint32_t componentType) {
  const _vlm_image_format format{components, componentType};
  const uint64_t rowPitch = static_cast<uint64_t>(width) * components * ImageComponentSize(componentType);
  const _vlm_image_desc desc{width, height, 1, static_cast<uint32_t>(rowPitch), 0};
  uint64_t size = 0;
  if (rowPitch > UINT32_MAX || !PackedImageByteSize(format, desc, size) || size > PTRDIFF_MAX) return false;
  unsigned char* block = new (std::nothrow) unsigned char[static_cast<size_t>(size)]();
  if (block == nullptr) return false;
  image.texels = SharedBytes(block, std::default_delete<unsigned char[]>());
  image.byteSize = size;
  image.format = format;
  image.desc = desc;
  return true;
}

struct StbFree {
  void operator()(void* p) const { stbi_image_free(p); }
};

DecodeResult decodeLdr(const std::string& path, bool widenGrayAlpha) {
  int width = 0, height = 0, n = 0;
  std::unique_ptr<stbi_uc, StbFree> pixels(stbi_load(path.c_str(), &width, &height, &n, 0));
  if (!pixels || width <= 0 || height <= 0 || n < 1 || n > 4) return failure(kIoError, kCantLoadImage);
  const uint32_t c = (widenGrayAlpha && n == 2) ? 4u : static_cast<uint32_t>(n);
  DecodeResult result;
  if (!allocateTexels(result.image, static_cast<uint32_t>(width), static_cast<uint32_t>(height), c, kComponentUInt8))
    return failure(kIoError, kCantLoadImage);
  const size_t texels = static_cast<size_t>(width) * static_cast<size_t>(height);
  const stbi_uc* src = pixels.get();
  uint8_t* dst = result.image.texels.get();
  if (c == static_cast<uint32_t>(n)) {
    std::memcpy(dst, src, texels * c);
  } else {
    for (size_t i = 0; i < texels; ++i) {
      const stbi_uc gray = src[2 * i];
      dst[4 * i + 0] = gray;
      dst[4 * i + 1] = gray;
      dst[4 * i + 2] = gray;
      dst[4 * i + 3] = src[2 * i + 1];
    }
  }
  return result;
}

DecodeResult decodeHdr(const std::string& path) {
  int width = 0, height = 0, n = 0;
  std::unique_ptr<float, StbFree> pixels(stbi_loadf(path.c_str(), &width, &height, &n, 0));
  if (!pixels || width <= 0 || height <= 0 || n < 1 || n > 4) return failure(kIoError, kCantLoadImage);
  DecodeResult result;
  if (!allocateTexels(result.image, static_cast<uint32_t>(width), static_cast<uint32_t>(height),
                      static_cast<uint32_t>(n), kComponentFloat32))
    return failure(kIoError, kCantLoadImage);
  std::memcpy(result.image.texels.get(), pixels.get(), static_cast<size_t>(result.image.byteSize));
  return result;
}

DecodeResult decodeExr(const std::string& path) {
  float* rgba = nullptr;  // tinyexr allocates with malloc
  int width = 0, height = 0;
  const char* error = nullptr;  // tinyexr's own allocation, released by FreeEXRErrorMessage
  const int status = LoadEXR(&rgba, &width, &height, path.c_str(), &error);
  if (error != nullptr) FreeEXRErrorMessage(error);
  std::unique_ptr<float, decltype(&std::free)> pixels(rgba, &std::free);
  if (status != TINYEXR_SUCCESS || !pixels || width <= 0 || height <= 0) return failure(kIoError, kCantLoadImage);
  DecodeResult result;
  if (!allocateTexels(result.image, static_cast<uint32_t>(width), static_cast<uint32_t>(height), 4, kComponentFloat32))
    return failure(kIoError, kCantLoadImage);
  std::memcpy(result.image.texels.get(), pixels.get(), static_cast<size_t>(result.image.byteSize));
  return result;
}

// libtiff reports through these instead of the process-wide handlers: our callers get a status.
int quietTiffHandler(TIFF*, void*, const char*, const char*, va_list) { return 1; }

struct TiffClose {
  void operator()(TIFF* tif) const { TIFFClose(tif); }
};
struct TiffFree {
  void operator()(void* p) const { _TIFFfree(p); }
};
using TiffHandle = std::unique_ptr<TIFF, TiffClose>;

TiffHandle openTiff(const std::string& path) {
  TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
  if (options == nullptr) return TiffHandle(TIFFOpen(path.c_str(), "r"));
  TIFFOpenOptionsSetErrorHandlerExtR(options, &quietTiffHandler, nullptr);
  TIFFOpenOptionsSetWarningHandlerExtR(options, &quietTiffHandler, nullptr);
  TiffHandle tif(TIFFOpenExt(path.c_str(), "r", options));
  TIFFOpenOptionsFree(options);
  return tif;
}

DecodeResult decodeTiffRgba(TIFF* tif, uint32_t width, uint32_t height) {
  uint64_t rasterBytes = 0;
  if (__builtin_mul_overflow(static_cast<uint64_t>(width), static_cast<uint64_t>(height) * 4, &rasterBytes) ||
      rasterBytes > static_cast<uint64_t>(INT64_MAX))
    return failure(kIoError, "Can't load TIFF image - _TIFFmalloc");
  std::unique_ptr<uint32_t, TiffFree> raster(static_cast<uint32_t*>(_TIFFmalloc(static_cast<tmsize_t>(rasterBytes))));
  if (!raster) return failure(kIoError, "Can't load TIFF image - _TIFFmalloc");
  if (TIFFReadRGBAImage(tif, width, height, raster.get(), 0) == 0)
    return failure(kIoError, "Can't load TIFF image - TIFFReadRGBAImage");
  DecodeResult result;
  if (!allocateTexels(result.image, width, height, 4, kComponentUInt8)) return failure(kIoError, kCantLoadTiff);
  // The RGBA reader delivers the bottom row first.
  for (uint32_t r = 0; r < height; ++r) {
    const uint32_t* src = raster.get() + static_cast<size_t>(r) * width;
    uint8_t* dst = result.image.texels.get() + static_cast<size_t>(height - 1 - r) * width * 4;
    for (uint32_t x = 0; x < width; ++x) {
      const uint32_t texel = src[x];
      dst[4 * x + 0] = static_cast<uint8_t>(TIFFGetR(texel));
      dst[4 * x + 1] = static_cast<uint8_t>(TIFFGetG(texel));
      dst[4 * x + 2] = static_cast<uint8_t>(TIFFGetB(texel));
      dst[4 * x + 3] = static_cast<uint8_t>(TIFFGetA(texel));
    }
  }
  return result;
}

// Scan-line reading of contiguous float or 8-bit samples, and of 1-bit images.
DecodeResult decodeTiffScanlines(TIFF* tif, uint32_t width, uint32_t height, uint16_t samplesPerPixel,
                                 uint16_t planarConfig, uint16_t photometric, bool photometricGiven, bool isFloat,
                                 uint16_t bitsPerSample) {
  const int64_t scanlineSize = static_cast<int64_t>(TIFFScanlineSize64(tif));
  if (scanlineSize <= 0 || samplesPerPixel == 0) return failure(kIoError, kCantLoadTiff);

  bool oneBit = false;
  uint64_t bytesPerPixel = 0;
  if (isFloat) {
    if (bitsPerSample != 32) return failure(kIoError, kCantLoadTiff);
    bytesPerPixel = static_cast<uint64_t>(samplesPerPixel) * 4;
  } else if (static_cast<uint64_t>(scanlineSize) * 8 == width) {
    oneBit = true;
    // One bit per texel fills one component per texel.
    if (samplesPerPixel != 1 || width % 8 != 0) return failure(kIoError, kCantLoadTiff);
  } else {
    if (static_cast<uint64_t>(scanlineSize) % width != 0) return failure(kIoError, kCantLoadTiff);
    bytesPerPixel = static_cast<uint64_t>(scanlineSize) / width;
    if (bytesPerPixel != samplesPerPixel) return failure(kIoError, kCantLoadTiff);
  }
  if (!oneBit && (bytesPerPixel == 0 || static_cast<uint64_t>(scanlineSize) < bytesPerPixel * width))
    return failure(kIoError, kCantLoadTiff);
  // Samples stored in separate planes are not read.
  if (planarConfig != PLANARCONFIG_CONTIG) return failure(kIoError, kCantLoadTiff);

  DecodeResult result;
  if (!allocateTexels(result.image, width, height, samplesPerPixel, isFloat ? kComponentFloat32 : kComponentUInt8))
    return failure(kIoError, kCantLoadTiff);
  std::unique_ptr<uint8_t, TiffFree> scanline(static_cast<uint8_t*>(_TIFFmalloc(scanlineSize)));
  if (!scanline) return failure(kIoError, kCantLoadTiff);

  // A set bit is black unless the file says black is zero.
  const bool setBitIsWhite = photometricGiven && photometric == PHOTOMETRIC_MINISBLACK;
  const size_t rowBytes = result.image.desc.image_row_pitch;
  for (uint32_t row = 0; row < height; ++row) {
    if (TIFFReadScanline(tif, scanline.get(), row, 0) != 1) return failure(kIoError, kCantLoadTiff);
    uint8_t* dst = result.image.texels.get() + static_cast<size_t>(row) * rowBytes;
    if (!oneBit) {
      std::memcpy(dst, scanline.get(), static_cast<size_t>(bytesPerPixel) * width);
      continue;
    }
    for (uint32_t i = 0; i < width / 8; ++i) {
      const uint8_t bits = scanline.get()[i];
      for (uint32_t k = 0; k < 8; ++k) {
        const bool set = (bits & (0x80u >> k)) != 0;  // most significant bit first
        dst[8 * i + k] = (set == setBitIsWhite) ? 255 : 0;
      }
    }
  }
  return result;
}

DecodeResult decodeTiff(const std::string& path) {
  TiffHandle tif = openTiff(path);
  if (!tif) return failure(kIoError, "Can't load TIFF image - TIFFOpen");

  uint32_t width = 0, height = 0, tileWidth = 0, tileLength = 0;
  uint16_t planarConfig = 0, samplesPerPixel = 0, sampleFormat = 0, bitsPerSample = 0, photometric = 0;
  TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &width);
  TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &height);
  TIFFGetField(tif.get(), TIFFTAG_TILEWIDTH, &tileWidth);
  TIFFGetField(tif.get(), TIFFTAG_TILELENGTH, &tileLength);
  if (TIFFGetField(tif.get(), TIFFTAG_PLANARCONFIG, &planarConfig) != 1)
    planarConfig = PLANARCONFIG_CONTIG;                                                              // the TIFF default
  if (TIFFGetField(tif.get(), TIFFTAG_SAMPLESPERPIXEL, &samplesPerPixel) != 1) samplesPerPixel = 1;  // the TIFF default
  if (TIFFGetField(tif.get(), TIFFTAG_BITSPERSAMPLE, &bitsPerSample) != 1) bitsPerSample = 1;        // the TIFF default
  TIFFGetField(tif.get(), TIFFTAG_SAMPLEFORMAT, &sampleFormat);
  const bool photometricGiven = TIFFGetField(tif.get(), TIFFTAG_PHOTOMETRIC, &photometric) == 1;

  if (width == 0 || height == 0) return failure(kIoError, "Can't load TIFF image - TIFFGetField");
  if (tileWidth != 0 || tileLength != 0) return decodeTiffRgba(tif.get(), width, height);
  if (sampleFormat == SAMPLEFORMAT_IEEEFP)
    return decodeTiffScanlines(tif.get(), width, height, samplesPerPixel, planarConfig, photometric, photometricGiven,
                               true, bitsPerSample);
  if (sampleFormat == SAMPLEFORMAT_VOID)
    return decodeTiffScanlines(tif.get(), width, height, samplesPerPixel, planarConfig, photometric, photometricGiven,
                               false, bitsPerSample);
  return decodeTiffRgba(tif.get(), width, height);
}
}  // namespace

std::string LowerCaseExtension(const std::string& path) {
  const std::string lower = VlmTables::AsciiLower(path);
  const size_t dot = lower.rfind('.');
  return dot == std::string::npos ? std::string() : lower.substr(dot);
}

DecodeResult DecodeImageFile(const std::string& path) {
  const std::string ext = LowerCaseExtension(path);
  if (ext == ".png") return decodeLdr(path, true);
  if (ext == ".bmp" || ext == ".tga" || ext == ".jpg" || ext == ".jpeg" || ext == ".gif") return decodeLdr(path, false);
  if (ext == ".hdr") return decodeHdr(path);
  if (ext == ".exr") return decodeExr(path);
  if (ext == ".tif" || ext == ".tiff") return decodeTiff(path);
  return failure(kUnsupportedImageFormat, "Unsupported image format");
}
}  // namespace vlm
