/*
 * Keeps engine images by key and counts the users of each. A request computes the shader's key and
 * looks for its entry; on a miss it calls the maker and stores the image made. The caller's key
 * set decides whether a reference is counted. Releasing only lowers the count, and deletion waits
 * for ReleaseUnused or the destructor. Nothing here takes a lock, so calls on one cache must not
 * overlap.
 */
#include "imagecache.h"

#include "hash.h"
#include "utility.h"

#include <cstdint>
#include <new>

namespace brevix::glintwork
{

UInt32 ComputeImageKey(const BaseShader* shader, bool alpha, bool bump)
{
  if (!shader)
    return 0;
  UInt32 crc = 0xFFFFFFFFu;
  crc = Crc32cUpdateValue(crc, shader->GetType());
  crc = Crc32cUpdateValue(crc, static_cast<std::uint8_t>(alpha ? 1 : 0));
  crc = Crc32cUpdateValue(crc, static_cast<std::uint8_t>(bump ? 1 : 0));
  crc = Crc32cUpdateValue(crc, shader->GetDirty(DIRTY_SHADER));
  crc = Crc32cUpdateValue(crc, shader->GetHDirty(DIRTY_SHADER));
  crc = Crc32cUpdateValue(crc, static_cast<UInt64>(reinterpret_cast<uintptr_t>(shader)));
  crc = UpdateContainerHash(shader->GetData(), crc);
  return ~crc;
}

ImageCache::~ImageCache()
{
  // Deletes the images whatever their counts say, so none of them may be used once the cache is
  // gone.
  for (auto& [key, entry] : _entries)
    if (entry.image)
      (void)vlmObjectDelete(entry.image);
  _entries.clear();
}

void ImageCache::Store(UInt64 key, vlm_image image, ImageKeySet& keys, bool baked)
{
  auto [it, inserted] = _entries.try_emplace(key);
  it->second.image = image;
  it->second.baked = baked;
  // A new entry's first reference is this user's; an entry kept without image (its maker gave none
  // before) already counted the user when it was found.
  if (keys.insert(key).second && !inserted)
    ++it->second.refCount;
  ++(baked ? _bakedCount : _imageCount);
}

Result<vlm_image> ImageCache::GetImage(BaseShader* shader, const ImageMaker& maker, ImageKeySet& keys, bool invert,
                                       bool alpha, bool bump)
{
  return GetImageForKey(ComputeImageKey(shader, alpha, bump), shader, maker, keys, invert, alpha, bump);
}

Result<vlm_image> ImageCache::GetImageForKey(UInt32 key, BaseShader* shader, const ImageMaker& maker,
                                             ImageKeySet& keys, bool invert, bool alpha, bool bump)
{
  try
  {
    if (key != 0)
    {
      // User A's miss makes the entry with count 1, user B's hit raises it to 2, and B asking
      // again with the same set leaves it at 2.
      auto it = _entries.find(key);
      if (it != _entries.end())
      {
        if (keys.insert(key).second)
          ++it->second.refCount;
        if (it->second.image)
        {
          LogMessage(FormatString("VLMImage @ CACHED with key @", reinterpret_cast<UInt64>(it->second.image), key),
                     LOG_DEBUG);
          return it->second.image;
        }
      }
    }
    // Tested after the lookup, so a cached image is returned even to a caller without a maker.
    if (!maker)
      return IllegalArgumentError(BREVIX_SOURCE_POS, "No image maker for the shader");
    ImageKeySet scratch;
    Result<vlm_image> made = maker(shader, scratch, invert, alpha, bump);
    if (!made)
      return made.GetError();
    const vlm_image image = made.GetValue();
    if (image)
    {
      const bool baked = !shader || (shader->GetType() != SHADER_TYPE_BITMAP && shader->GetType() != SHADER_TYPE_BITMAP_SEQUENCE);
      // Shared keys end at 2^32 - 1 and private ones start at 2^32, so they cannot meet. The
      // caller learns a private key only through `keys`, and needs it for ReleaseKey.
      const UInt64 storeKey = key != 0 ? UInt64(key) : _nextPrivateKey++;
      Store(storeKey, image, keys, baked);
    }
    LogMessage(FormatString("VLMImage @ CREATED with key @", reinterpret_cast<UInt64>(image), key), LOG_DEBUG);
    return image;
  }
  catch (const std::bad_alloc&)
  {
    return OutOfMemoryError(BREVIX_SOURCE_POS);
  }
}

// An entry whose count falls to 0 can still be found and counted again until ReleaseUnused runs.
// The key stays in the user's set, which the user has to update itself.
void ImageCache::ReleaseKey(UInt64 key)
{
  auto it = _entries.find(key);
  if (it != _entries.end())
    --it->second.refCount;
}

void ImageCache::Release(const BaseShader* shader, bool alpha, bool bump)
{
  // The key comes from the shader's present state, so it leads to the stored entry only while the
  // shader is unchanged.
  const UInt32 key = ComputeImageKey(shader, alpha, bump);
  if (key != 0)
    ReleaseKey(key);
}

bool ImageCache::Contains(const BaseShader* shader, bool alpha, bool bump) const
{
  const UInt32 key = ComputeImageKey(shader, alpha, bump);
  return key != 0 && _entries.count(key) != 0;
}

vlm_image ImageCache::FindImage(UInt32 key, ImageKeySet& keys)
{
  if (key == 0)
    return nullptr;
  auto it = _entries.find(key);
  if (it == _entries.end())
    return nullptr;
  // The insertion may allocate; when that fails, no reference is counted and the answer is the
  // same as for an unknown key.
  try
  {
    if (keys.insert(key).second)
      ++it->second.refCount;
  }
  catch (const std::bad_alloc&)
  {
    return nullptr;
  }
  return it->second.image;
}

Result<void> ImageCache::AddImage(UInt32 key, vlm_image image, ImageKeySet& keys, bool baked)
{
  BREVIX_CHECK_ARGUMENT(image != nullptr);
  BREVIX_CHECK_ARGUMENT(key != 0);
  try
  {
    Store(key, image, keys, baked);
  }
  catch (const std::bad_alloc&)
  {
    return OutOfMemoryError(BREVIX_SOURCE_POS);
  }
  return OK();
}

void ImageCache::ReleaseUnused()
{
  for (auto it = _entries.begin(); it != _entries.end();)
  {
    if (it->second.refCount != 0)
    {
      ++it;
      continue;
    }
    // Lowered before the erase, which destroys the entry and its baked flag. The erase returns the
    // next position, so only kept entries step forward themselves.
    --(it->second.baked ? _bakedCount : _imageCount);
    if (it->second.image)
      (void)vlmObjectDelete(it->second.image);
    it = _entries.erase(it);
  }
}

Int32 ImageCache::GetRefCount(UInt64 key) const
{
  auto it = _entries.find(key);
  return it == _entries.end() ? -1 : it->second.refCount;
}

}  // namespace brevix::glintwork
