// Image files to texel records for the image cache: the file's extension chooses the format, the
// shared image-decoding library decodes it, and the outcome becomes the library's statuses and
// texts.
#pragma once

#include <Vlm/VelkorLumetra.h>

#include <cstdint>
#include <string>

#include "PropertyTypes.h"

namespace vlm {

struct DecodedImage {
  _vlm_image_format format{0, 0};
  _vlm_image_desc desc{0, 0, 0, 0, 0};  // depth 1, slice pitch 0, row pitch of a packed row
  std::uint64_t byteSize = 0;
  SharedBytes texels;  // byteSize bytes, top row first, rows without gaps
};

struct DecodeResult {
  vlm_int status = VLM_SUCCESS;
  const char* message = "";  // the failure's text
  DecodedImage image;
};

// The lower-cased text from the last '.' of the whole path to its end ("" without any dot).
std::string LowerCaseExtension(const std::string& path);

// Decodes the file by its extension (in any case). An unknown extension fails with
// VLM_ERROR_UNSUPPORTED_IMAGE_FORMAT "Unsupported image format" before the file is opened; a file
// that does not decode, whose content is not of the format its extension names, or whose declared
// size is refused fails with VLM_ERROR_IO_ERROR and "Can't load image" or one of the
// "Can't load TIFF image" texts.
DecodeResult DecodeImageFile(const std::string& path);

}  // namespace vlm
