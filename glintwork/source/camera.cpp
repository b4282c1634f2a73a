/*
 * Setting and applying are split: SetResolutionScale stores scale and shift under the spinlock and
 * raises the dirty flag, and SetParameters later sends the shift to the library and lowers it.
 */
#include "camera.h"

#include "utility.h"

namespace brevix::glintwork
{

Camera::Camera(BaseDocument* doc, RenderContextRef context, BaseDraw* view)
  : _document(doc), _context(std::move(context)), _view(view)
{
  if (_context && _context->GetVlmContext())
    (void)hxContextCreateCamera(_context->GetVlmContext(), &_vlmCamera);
}

Camera::~Camera()
{
  // Stays null without a context; this body runs before the _context member is released.
  if (_vlmCamera)
    (void)hxObjectDelete(_vlmCamera);
}

bool Camera::SetResolutionScale(const Vec2& scale, const Vec2& offset)
{
  ScopedLock<Spinlock> lock(_lock);
  auto dist2 = [](const Vec2& a, const Vec2& b) {
    return (a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]);
  };
  // Compared with the stored values, so small steps add up: from 0, a shift of 0.006 (3.6e-5) is
  // dropped, 0.012 (1.44e-4) is stored.
  if (dist2(scale, _resolutionScale) < 1e-4 && dist2(offset, _shiftOffset) < 1e-4)
    return false;
  _resolutionScale = scale;
  _shiftOffset = offset;
  _dirty.store(true);
  return true;
}

Vec2 Camera::GetResolutionScale() const
{
  ScopedLock<Spinlock> lock(_lock);
  return _resolutionScale;
}

Vec2 Camera::GetShiftOffset() const
{
  ScopedLock<Spinlock> lock(_lock);
  return _shiftOffset;
}

Result<void> Camera::SetParameters()
{
  if (!_dirty.load())
    return OK();
  ScopedLock<Spinlock> lock(_lock);
  // The sign flips: an offset of 0.5 is sent as -0.5.
  GLINTWORK_VLM_CHECK(vlmCameraSetLensShift(_vlmCamera, static_cast<vlm_float>(-_shiftOffset[0]),
                                            static_cast<vlm_float>(-_shiftOffset[1])));
  _dirty.store(false);
  return OK();
}

}  // namespace brevix::glintwork
