// The library camera a render job renders through, created in the job's render context and kept in
// step with the host camera of the view it follows (see CameraTranslation). It reads the unit scale
// and the bounding box of the translated scene it belongs to; the render worker pushes its
// parameters before each slice.
#pragma once

#include "cameratranslation.h"
#include "rendercontext.h"

#include <hostsim/document.h>
#include <hostsim/drawport.h>

#include <memory>

namespace brevix::glintwork
{

class Scene;

class Camera
{
public:
  Camera(BaseDocument* doc, RenderContextRef context, BaseDraw* view);
  ~Camera();
  Camera(const Camera&) = delete;
  Camera& operator=(const Camera&) = delete;

  vlm_camera GetVlmCamera() const { return _vlmCamera; }
  BaseDraw* GetView() const { return _translation ? _translation->GetView() : nullptr; }
  void SetView(BaseDraw* view);
  BaseDocument* GetDocument() const { return _document; }
  // The full translation of the host camera; null when the library camera could not be made.
  CameraTranslation* GetTranslation() const { return _translation.get(); }

  // Stores the scale of the rendered image and the lens-shift offset of progressive rendering;
  // true (and the camera marked dirty) when either moved by a squared distance of at least 1e-4.
  bool SetResolutionScale(const Vec2& scale, const Vec2& offset);
  void SetResolution(Int32 width, Int32 height);
  void SetDirty(bool dirty);
  bool IsDirty() const;

  // Reads the host camera when it may have changed, with the unit scale and bounds of the scene
  // (none: the defaults); true when it changed (the camera is then dirty).
  bool Update(const Scene* scene, bool force);
  // Pushes every camera parameter while the camera is dirty.
  Result<void> SetParameters();
  // The camera's motion over the shutter from its global placements at shutter open and close, in
  // the units of the scene (none: the unit scale last read).
  void SetMotion(const Scene* scene, const Matrix& open, const Matrix& close);

private:
  BaseDocument* _document;
  RenderContextRef _context;  // the library camera lives in this context
  vlm_camera _vlmCamera = nullptr;
  std::unique_ptr<CameraTranslation> _translation;
};

}  // namespace brevix::glintwork
