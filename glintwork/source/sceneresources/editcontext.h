// What scene translation needs of the render context it edits: the library context its objects are
// made in, the scene lock every edit runs under, whether the context keeps an out-of-core texture
// cache, and the context's image cache. Render contexts implement it; tests implement it over a
// plain library context.
#pragma once

#include <hostsim/core.h>

#include <Vlm/VelkorLumetra.h>

#include <functional>

namespace brevix::glintwork
{

class ImageCache;

class SceneEditContext
{
public:
  virtual ~SceneEditContext() = default;

  virtual vlm_context GetVlmContext() const = 0;
  // Runs one edit of the library scene under the scene lock and answers the edit's status.
  virtual Int32 ExecuteLocked(const std::function<Int32()>& edit) = 0;
  // Whether the context keeps an out-of-core texture cache; false when it cannot be read.
  virtual bool IsOutOfCoreTextureCacheEnabled() const = 0;
  // Whether the context renders final frames or previews (not the viewport).
  virtual bool IsFinalRender() const = 0;
  // Whether the context was made for material previews, viewport material bundles or shader
  // baking rather than for a document's renders.
  virtual bool IsPrivate() const { return false; }
  // The context's image cache; null for a context that keeps none.
  virtual ImageCache* GetImageCache() = 0;
};

}  // namespace brevix::glintwork
