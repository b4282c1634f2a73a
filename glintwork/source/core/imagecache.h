// The images of one render context, shared by every material, light and sky translated for it: a
// shader that is unchanged since it was last translated gives the image made for it then.
//
// Images are keyed by the CRC-32C of the shader's type, the alpha and bump flags, its change counts,
// its address and its parameter values. Users count their references through an image-key set (a
// set holds a key once, so a user holds one reference per image however often it asks); images
// nobody references are deleted by ReleaseUnused after each scene update. A shader whose key cannot
// be computed (key 0) is never shared: each request makes its own image, held under a key of its own.
#pragma once

#include <hostsim/materials.h>

#include <Vlm/VelkorLumetra.h>

#include <functional>
#include <unordered_map>
#include <unordered_set>

namespace brevix::glintwork
{

class SceneEditContext;

// The keys of the images a user holds a reference of. Shared keys are the 32-bit image keys;
// images that are not shared are held under keys above 2^32.
using ImageKeySet = std::unordered_set<UInt64>;

// Makes the image of a shader on a cache miss: (shader, a scratch key set for images the maker
// takes from the cache itself, invert, alpha, bump) -> the image or null when the shader gives none.
using ImageMaker = std::function<Result<vlm_image>(BaseShader*, ImageKeySet&, bool, bool, bool)>;

// Host types of the bitmap shaders: their images are loaded, the others baked.
constexpr Int32 SHADER_TYPE_BITMAP = 5833;
constexpr Int32 SHADER_TYPE_BITMAP_SEQUENCE = 5832;

// The image key of a shader: 0 without shader.
UInt32 ComputeImageKey(const BaseShader* shader, bool alpha, bool bump);

class ImageCache
{
public:
  // The render context is not needed by the cache itself.
  explicit ImageCache(SceneEditContext* /*context*/) {}
  ~ImageCache();
  ImageCache(const ImageCache&) = delete;
  ImageCache& operator=(const ImageCache&) = delete;

  // The shader's image: the cached one when its key is known, else one made by `maker` and cached.
  // The key joins `keys`; a reference is counted only when the key is new in `keys`. Null when the
  // shader gives no image (nothing is cached then). The invert flag is handed to the maker only.
  Result<vlm_image> GetImage(BaseShader* shader, const ImageMaker& maker, ImageKeySet& keys, bool invert, bool alpha,
                             bool bump);
  // The same for a key computed by the caller (0: not shared).
  Result<vlm_image> GetImageForKey(UInt32 key, BaseShader* shader, const ImageMaker& maker, ImageKeySet& keys,
                                   bool invert, bool alpha, bool bump);

  // One reference of the key's entry less, when it exists.
  void ReleaseKey(UInt64 key);
  void Release(const BaseShader* shader, bool alpha, bool bump);
  bool Contains(const BaseShader* shader, bool alpha, bool bump) const;
  // The cached image of a shared key (a reference counted when the key is new in `keys`), else null.
  vlm_image FindImage(UInt32 key, ImageKeySet& keys);
  // Caches a non-null image under a shared key (a new entry starts with one reference).
  Result<void> AddImage(UInt32 key, vlm_image image, ImageKeySet& keys, bool baked);

  // Deletes the images of the entries nobody references (count exactly 0).
  void ReleaseUnused();

  Int64 GetImageCount() const { return _imageCount; }
  Int64 GetBakedImageCount() const { return _bakedCount; }
  // The reference count of a key's entry; -1 when there is none (for tests and statistics).
  Int32 GetRefCount(UInt64 key) const;
  Int64 GetEntryCount() const { return static_cast<Int64>(_entries.size()); }

private:
  struct CacheEntry
  {
    Int32 refCount = 1;
    vlm_image image = nullptr;
    bool baked = false;
  };
  // Stores an image under the key and counts it.
  void Store(UInt64 key, vlm_image image, ImageKeySet& keys, bool baked);

  std::unordered_map<UInt64, CacheEntry> _entries;
  Int64 _bakedCount = 0;
  Int64 _imageCount = 0;
  UInt64 _nextPrivateKey = UInt64(1) << 32;
};

}  // namespace brevix::glintwork
