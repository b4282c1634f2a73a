/*
 * Answers an image request by decoding the file anew and moving the result into a CachedImage,
 * with a failed decode raised as an exception that carries the decoder's own status and text.
 */
#include "cache/HxImageCache.h"

#include <memory>

#include "ExportFrame.h"
#include "cache/ImageDecoders.h"

CachedImage HxImageCache::GetImage(HalvexSG::Node* context, const std::string& path) {
  // Compared by pointer and before Load, so a foreign context is refused without the file being
  // decoded.
  if (context != m_owner) {
    VLM_THROW(VLM_ERROR_UNIMPLEMENTED, "Image caching for multiple contexts is not yet supported", context);
  }
  return Load(context, path);
}

CachedImage SimpleImageCache::Load(HalvexSG::Node* context, const std::string& path) {
  vlm::DecodeResult decoded = vlm::DecodeImageFile(path);
  if (decoded.status != VLM_SUCCESS) {
    VLM_THROW(decoded.status, decoded.message, context);
  }
  CachedImage image;
  image.path = path;
  image.format = decoded.image.format;
  image.desc = decoded.image.desc;
  image.texels = std::move(decoded.image.texels);
  return image;
}

namespace vlm {
SharedImageCache CreateImageCache(Node* context) { return std::make_shared<SimpleImageCache>(context); }
}  // namespace vlm
