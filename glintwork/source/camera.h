// The library camera a render job renders through, created in the job's render context. It keeps
// the view it follows and the resolution scale and shift of progressive rendering; the render worker
// pushes its parameters before each slice.
#pragma once

#include "rendercontext.h"

#include <hostsim/document.h>
#include <hostsim/drawport.h>

#include <atomic>

namespace brevix::glintwork
{

class Camera
{
public:
  Camera(BaseDocument* doc, RenderContextRef context, BaseDraw* view);
  ~Camera();
  Camera(const Camera&) = delete;
  Camera& operator=(const Camera&) = delete;

  vlm_camera GetVlmCamera() const { return _vlmCamera; }
  BaseDraw* GetView() const { return _view; }
  void SetView(BaseDraw* view) { _view = view; }
  BaseDocument* GetDocument() const { return _document; }

  // Stores the scale of the rendered image and the lens-shift offset of progressive rendering;
  // true (and the camera marked dirty) when either moved by a squared distance of at least 1e-4.
  bool SetResolutionScale(const Vec2& scale, const Vec2& offset);
  Vec2 GetResolutionScale() const;
  Vec2 GetShiftOffset() const;
  void SetDirty(bool dirty) { _dirty.store(dirty); }
  bool IsDirty() const { return _dirty.load(); }

  // Pushes the camera's parameters when it is dirty: the lens shift of the progressive offset.
  Result<void> SetParameters();

private:
  BaseDocument* _document;
  RenderContextRef _context;  // the library camera lives in this context
  BaseDraw* _view;
  vlm_camera _vlmCamera = nullptr;
  mutable Spinlock _lock;
  Vec2 _shiftOffset{{0, 0}};
  Vec2 _resolutionScale{{1, 1}};
  std::atomic<bool> _dirty{false};
};

}  // namespace brevix::glintwork
