// The image cache of a context: turns an image file into texels, a format and a descriptor for
// the image-from-file export. Bound to the context that made it; it keeps nothing between
// requests, so every request decodes the file again.
#pragma once

#include <Vlm/VelkorLumetra.h>

#include <string>

#include "PropertyTypes.h"

// What a request answers for a path.
struct CachedImage {
  std::string path;  // as the caller gave it
  _vlm_image_format format{0, 0};
  _vlm_image_desc desc{0, 0, 0, 0, 0};  // depth 1, slice pitch 0, packed rows
  vlm::SharedBytes texels;              // packed, top row first
};

class HxImageCache {
 public:
  explicit HxImageCache(HalvexSG::Node* owner) : m_owner(owner) {}
  virtual ~HxImageCache() = default;
  HxImageCache(const HxImageCache&) = delete;
  HxImageCache& operator=(const HxImageCache&) = delete;

  // Loads the file for `context`. A context other than the owner fails with HxException
  // VLM_ERROR_UNIMPLEMENTED "Image caching for multiple contexts is not yet supported"; load
  // failures are HxExceptions naming `context`.
  CachedImage GetImage(HalvexSG::Node* context, const std::string& path);

  virtual CachedImage Load(HalvexSG::Node* context, const std::string& path) = 0;

 protected:
  HalvexSG::Node* m_owner;
};

// Decodes by extension with the shared image-decoding library.
class SimpleImageCache : public HxImageCache {
 public:
  using HxImageCache::HxImageCache;
  CachedImage Load(HalvexSG::Node* context, const std::string& path) override;
};

namespace vlm {
// The cache that context creation stores under the context's key -3.
SharedImageCache CreateImageCache(Node* context);
}  // namespace vlm
