#include "camera.h"

#include "scene.h"
#include "utility.h"

namespace brevix::glintwork
{

Camera::Camera(BaseDocument* doc, RenderContextRef context, BaseDraw* view)
  : _document(doc), _context(std::move(context))
{
  // Under the context's scene lock, like every edit of the context (a scene of the context may be
  // going on another thread).
  if (_context && _context->GetVlmContext())
    (void)_context->ExecuteLockedOnce([this]() -> Int32 { return hxContextCreateCamera(_context->GetVlmContext(), &_vlmCamera); });
  if (_vlmCamera)
    _translation = std::make_unique<CameraTranslation>(doc, _vlmCamera, view);
}

Camera::~Camera()
{
  _translation.reset();
  if (!_vlmCamera)
    return;
  // The last holder may be a render job going on the render worker, or a front end while the worker
  // renders the context: the library camera goes under the context's scene lock.
  void* camera = _vlmCamera;
  if (_context)
    (void)_context->ExecuteLockedOnce([camera]() -> Int32 { return hxObjectDelete(camera); });
  else
    (void)hxObjectDelete(camera);
}

void Camera::SetView(BaseDraw* view)
{
  if (_translation)
    _translation->SetView(view);
}

bool Camera::SetResolutionScale(const Vec2& scale, const Vec2& offset)
{
  return _translation && _translation->SetResolutionScale(scale, offset);
}

void Camera::SetResolution(Int32 width, Int32 height)
{
  if (_translation)
    _translation->SetResolution(width, height);
}

void Camera::SetDirty(bool dirty)
{
  if (_translation)
    _translation->SetDirty(dirty);
}

bool Camera::IsDirty() const { return _translation && _translation->IsDirty(); }

namespace
{
SceneCameraInfo CameraInfoOf(const Scene* scene)
{
  SceneCameraInfo info;
  if (scene)
  {
    info.unitScale = scene->GetUnitScale();
    info.boundsMin = scene->_boundsMin;
    info.boundsMax = scene->_boundsMax;
  }
  return info;
}
}  // namespace

bool Camera::Update(const Scene* scene, bool force)
{
  if (!_translation)
    return false;
  const SceneCameraInfo info = CameraInfoOf(scene);
  const bool changed = _translation->Update(scene ? &info : nullptr, force);
  if (changed)
    _translation->SetDirty(true);
  return changed;
}

void Camera::SetMotion(const Scene* scene, const Matrix& open, const Matrix& close)
{
  if (!_translation)
    return;
  const SceneCameraInfo info = CameraInfoOf(scene);
  _translation->SetMotion(open, close, scene ? &info : nullptr);
}

Result<void> Camera::SetParameters()
{
  if (!_translation)
    return IllegalStateError(BREVIX_SOURCE_POS, "The camera has no library camera");
  return _translation->SetParameters();
}

}  // namespace brevix::glintwork
