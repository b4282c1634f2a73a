/*
 * Copies a host camera's state into fields and later turns those fields into one full set of
 * library camera parameters. Update does the reading and answers true on a change, but leaves it
 * to its caller to raise the dirty flag. SetParameters does nothing until that flag is up, and
 * takes it down only after its last library call went through. While the flag is up Update reads
 * nothing, so readings and pushes alternate. The setters share the mutex with both: most of them
 * make the next Update read again, while the resolution scale raises the flag itself.
 */
#include "cameratranslation.h"

#include "hash.h"
#include "sceneresources/base_node.h"
#include "sceneresources/creationhelpers.h"
#include "sceneresources/vectormath.h"
#include "utility.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace brevix::glintwork
{

namespace
{

// Host ids the camera reads.
enum CameraId : Int32
{
  VIEW_CAMERA_ACTIVE = 6302,        // view: bool, the camera takes part
  SETTINGS_PIXEL_ASPECT = 6008,     // render settings: real
  SETTINGS_FILM_ASPECT = 6006,      // render settings: real
  CAM_PROJECTION = 1001,
  CAM_APERTURE_SHAPE = 1300,        // bool
  CAM_APERTURE_BLADES = 1301,
  CAM_FOCAL_LENGTH = 500,
  CAM_ZOOM = 1000,
  CAM_NEAR_CLIP_ON = 1123,
  CAM_NEAR_CLIP = 1122,
  CAM_FAR_CLIP_ON = 1129,
  CAM_FAR_CLIP = 1128,
  CAM_SPHERICAL = 1160,
  CAM_SPHERICAL_MAPPING = 1004,
  CAM_SENSOR_WIDTH = 1006,
  CAM_FSTOP = 1201,
  CAM_FOCUS_OBJECT = 1130,
  CAM_FOCUS_DISTANCE = 1010,
  CAM_FILM_OFFSET_X = 1118,
  CAM_FILM_OFFSET_Y = 1119,
  TAG_MOTION = 5636,
  MOTION_MODE = 1010,               // integer: 2 places the camera halfway
  MOTION_MODE_HALFWAY = 2,
};

// Squared, so no root is needed: the limit of 1e-4 it is compared with is a distance of 0.01.
Float64 SquaredDistance(const Vec2& a, const Vec2& b)
{
  const Float64 dx = a[0] - b[0], dy = a[1] - b[1];
  return dx * dx + dy * dy;
}

vlm_float F(Float64 v) { return static_cast<vlm_float>(v); }

}  // namespace

// Nothing is read or pushed here; the fields keep their defaults until the first Update.
CameraTranslation::CameraTranslation(BaseDocument* doc, vlm_camera camera, BaseDraw* view)
  : _document(doc), _vlmCamera(camera), _view(view)
{
}

void CameraTranslation::SetResolution(Int32 width, Int32 height)
{
  std::lock_guard<std::mutex> guard(_lock);
  // At least 1 each way, because Update divides by the width and SetParameters by the height.
  width = std::max(width, 1);
  height = std::max(height, 1);
  // The same size again reads nothing anew (a viewport sets its size at every resize check).
  if (width == _width && height == _height)
    return;
  _width = width;
  _height = height;
  // Forgets the change count, so an object with any count but 0 is read again by the next Update.
  // The film offset needs that, as it is worked out from the width.
  _lastDirty = 0;
}

void CameraTranslation::SetCameraObject(BaseObject* object)
{
  std::lock_guard<std::mutex> guard(_lock);
  _cameraObject = object;
  // Another object may happen to have the same change count as the last one; this takes the next
  // reading past that comparison. A null object goes back to the view's camera.
  _forceUpdate = true;
}

void CameraTranslation::SetView(BaseDraw* view)
{
  std::lock_guard<std::mutex> guard(_lock);
  _view = view;
}

BaseDraw* CameraTranslation::GetView() const
{
  std::lock_guard<std::mutex> guard(_lock);
  return _view;
}

bool CameraTranslation::SetDepthOfField(bool on)
{
  std::lock_guard<std::mutex> guard(_lock);
  if (_depthOfField == on)
    return false;
  _depthOfField = on;
  // The switch is no host value but travels like one: the next Update reports a change, and the
  // caller then asks for the push.
  _lastDirty = 0;
  return true;
}

bool CameraTranslation::SetResolutionScale(const Vec2& scale, const Vec2& offset)
{
  std::lock_guard<std::mutex> guard(_lock);
  // Compared with the stored values, not with the last call's, so small steps add up. From a scale
  // of 1, 1.005 is dropped (0.000025) and 1.02 is taken (0.0004).
  if (SquaredDistance(scale, _resolutionScale) < 1e-4 && SquaredDistance(offset, _shiftOffset) < 1e-4)
    return false;
  _resolutionScale = scale;
  _shiftOffset = offset;
  // Goes straight to the flag, as both values are used by SetParameters alone and no host value
  // has to be read for them.
  _dirty.store(true);
  return true;
}

bool CameraTranslation::IsSpherical() const
{
  std::lock_guard<std::mutex> guard(_lock);
  return _spherical;
}

// The angle in radians that the last push worked out; 1.0 before the first one.
Float64 CameraTranslation::GetFieldOfView() const
{
  std::lock_guard<std::mutex> guard(_lock);
  return _fieldOfView;
}

bool CameraTranslation::Update(const SceneCameraInfo* scene, bool force)
{
  // The fields wait for their push. A host change in the meantime is not lost: the remembered hash
  // and count stay untouched, so the first Update after the push finds it.
  if (_dirty.load())
    return false;
  std::lock_guard<std::mutex> guard(_lock);
  if (!_view)
    return false;
  // The argument overrides this switch only. It does not cause a reading when nothing has changed;
  // _forceUpdate does that.
  if (!_view->GetParameters().GetBool(VIEW_CAMERA_ACTIVE, true) && !force)
    return false;

  const bool forced = _forceUpdate;
  _forceUpdate = false;
  if (!_renderSettings && _document && _document->GetActiveRenderData())
    _renderSettings = &_document->GetActiveRenderData()->GetData();
  bool settingsChanged = false;
  if (_renderSettings)
  {
    // The last value serves as the default, so a missing entry counts as unchanged.
    const Float64 pixelAspect = _renderSettings->GetFloat(SETTINGS_PIXEL_ASPECT, _settingsAspect6008);
    const Float64 filmAspect = _renderSettings->GetFloat(SETTINGS_FILM_ASPECT, _settingsAspect6006);
    settingsChanged = pixelAspect != _settingsAspect6008 || filmAspect != _settingsAspect6006;
    _settingsAspect6008 = pixelAspect;
    _settingsAspect6006 = filmAspect;
  }

  // Without a camera object of its own the camera follows the view's camera.
  BaseObject* object = _cameraObject ? _cameraObject : _view->GetSceneCamera();
  if (!object)
    return false;
  const Matrix mg = object->GetMg();
  const Int32 dirty = static_cast<Int32>(object->GetDirty(DIRTY_ALL));
  // The global matrix gets a hash of its own because it also depends on the object's parents.
  const Int32 hash = static_cast<Int32>(static_cast<UInt32>(MatrixHash(mg)));
  if (hash != _matrixHash || settingsChanged)
  {
    _matrixHash = hash;
    // With the count at 0, an object whose count is still 7 passes the comparison below although 7
    // was seen before.
    _lastDirty = 0;
  }
  if (dirty == _lastDirty && !forced)
    return false;

  _lastDirty = dirty;
  // Without a scene the last unit scale stays in use. At 0.01 a camera at 250 host units lands at
  // 2.5.
  if (scene)
    _unitScale = scene->unitScale;
  _up = Normalize(mg.v2);
  _position = Scale(mg.off, _unitScale);
  _target = Scale(Vec3{{mg.off[0] + mg.v3[0], mg.off[1] + mg.v3[1], mg.off[2] + mg.v3[2]}}, _unitScale);
  _direction = Normalize(Sub(_target, _position));
  // Has to follow the lines above: it measures the scene's corners from _position along
  // _direction.
  ReadHostCamera(*object, scene);
  const BaseContainer& data = object->GetData();
  const BaseDraw::Frame& frame = _view->GetFrame();
  // The frame's edges are inclusive, hence the + 1. A frame from 0 to 799 is 800 wide, so with a
  // width of 400 an offset of 0.1 becomes 0.2.
  _filmOffset[0] = data.GetFloat(CAM_FILM_OFFSET_X, 0) * Float64(frame.right - frame.left + 1) / Float64(_width);
  _filmOffset[1] = data.GetFloat(CAM_FILM_OFFSET_Y, 0);
  return true;
}

// Called by Update with the lock held. An object that is no camera is seen in perspective with
// zoom 1.
void CameraTranslation::ReadHostCamera(const BaseObject& object, const SceneCameraInfo* scene)
{
  const BaseContainer& data = object.GetData();
  const bool isCamera = object.GetType() == TYPE_CAMERA;
  _notCameraObject = !isCamera;
  _projection = isCamera ? data.GetInt32(CAM_PROJECTION, 0) : 0;
  _apertureBlades = data.GetBool(CAM_APERTURE_SHAPE, false) ? std::max(data.GetInt32(CAM_APERTURE_BLADES, 0), 3) : 0;
  _focalLength = data.GetFloat(CAM_FOCAL_LENGTH, 36);
  _zoom = isCamera ? data.GetFloat(CAM_ZOOM, 1) : 1;
  _exposure = 1;
  const bool nearClip = data.GetBool(CAM_NEAR_CLIP_ON, false);
  const Float64 nearValue = data.GetFloat(CAM_NEAR_CLIP, 0);
  const bool farClip = data.GetBool(CAM_FAR_CLIP_ON, false);
  const Float64 farValue = data.GetFloat(CAM_FAR_CLIP, 0);
  _spherical = data.GetBool(CAM_SPHERICAL, false);
  _sphericalMapping = data.GetInt32(CAM_SPHERICAL_MAPPING, 0);
  _sensorWidth = data.GetFloat(CAM_SENSOR_WIDTH, 36);
  _fStop = data.GetFloat(CAM_FSTOP, _fStop);

  _nearPlane = 0.01;
  _farPlane = 1000000.0;
  if (scene)
  {
    const Vec3& lo = scene->boundsMin;
    const Vec3& hi = scene->boundsMax;
    if (lo[0] <= hi[0] && lo[1] <= hi[1] && lo[2] <= hi[2])
    {
      Float64 distances[8];
      // Bits 0, 1 and 2 of i pick the upper x, y and z bound: i = 5 is the corner of high x, low y
      // and high z.
      for (int i = 0; i < 8; ++i)
      {
        const Vec3 corner{{(i & 1) ? hi[0] : lo[0], (i & 2) ? hi[1] : lo[1], (i & 4) ? hi[2] : lo[2]}};
        distances[i] = Dot(Sub(corner, _position), _direction);
      }
      std::sort(distances, distances + 8);
      // The depth of the nearest corner, negative when part of the box lies behind the camera.
      _nearPlane = distances[0];
      _farPlane = 2147483647.0;
    }
  }

  if (isCamera)
  {
    const std::shared_ptr<BaseList2D> link = data.GetLink(CAM_FOCUS_OBJECT);
    if (const auto* focus = dynamic_cast<const BaseObject*>(link.get()))
    {
      // The focus object's origin in camera space, of which only the depth counts: one at (30, 0,
      // 400) with a unit scale of 0.01 gives a distance of 4.
      const Vec3 local = InverseOrIdentity(object.GetMg()) * focus->GetMg().off;
      const Float64 z = std::isfinite(local[2]) ? local[2] : 0.0;
      _focusDistance = std::fabs(z * _unitScale);
    }
    else
    {
      _focusDistance = std::fabs(data.GetFloat(CAM_FOCUS_DISTANCE, 0) * _unitScale);
    }
  }
  else
  {
    // Never reaches the library, as SetParameters keeps depth of field off for such objects.
    _focusDistance = 2000;
  }

  _eyeOffset = 0;
  if (nearClip && _projection <= 1)
    _nearPlane = nearValue * 0.01;
  else if (_nearPlane >= 0)
    _nearPlane = 0.001;
  if (farClip && _projection <= 1)
    _farPlane = farValue * 0.01;
  // Parallel views may start behind the camera: a nearest depth of -5 gives an offset of -10,
  // which moves the eye back until the whole box is in front of it.
  if (_projection > 1)
    _eyeOffset = 2 * _nearPlane;
  // Comes after the offset, which needs the negative depth that is replaced here.
  if (_nearPlane <= 0)
    _nearPlane = 0.001;
}

Result<void> CameraTranslation::SetParameters()
{
  if (!_dirty.load())
    return OK();
  std::lock_guard<std::mutex> guard(_lock);
  const Float64 W = _width, H = _height;
  const Float64 scaleX = _resolutionScale[0], scaleY = _resolutionScale[1];
  const bool perspective = _projection == 0;

  Float64 aspect = W / H;
  _orthoWidth = W * std::ldexp(1.0, -10) * _zoom;
  // Held negative and negated again at the push. For 1024 by 1024 pixels, aspects of 1 and zoom 1
  // the pair is 1 and -1, and with a unit scale of 0.01 both pushed sizes are 10.24; zoom 2 halves
  // them.
  _orthoHeight = -_orthoWidth * _settingsAspect6008;
  const Float64 c = !perspective ? 1.0 / 36.0 : (_sensorWidth == 0 ? 1.0 : 1.0 / _sensorWidth);
  Float64 d = W * _settingsAspect6008;
  if (d < 0)
    d = 1;
  // The film aspect over the image's: a film of 1.5 on 2000 by 1000 square pixels gives 0.75. Up
  // to 1 the image is at least as wide as the film, and the film aspect sets the sensor height.
  const Float64 r = _settingsAspect6006 * H / d;
  Float64 t = H / (_focalLength * c);
  if (r <= 1)
  {
    _orthoWidth *= r;
    _orthoHeight *= r;
    aspect = _settingsAspect6006;
    t /= std::trunc(W * _settingsAspect6006 / _settingsAspect6008);
  }
  else
  {
    t /= W;
  }
  // A square image with aspects of 1 and a focal length equal to the sensor width has t = 1, about
  // 0.93 radians.
  _fieldOfView = 2 * std::atan(t / 2);
  if (scaleX > 0)
    _orthoWidth *= scaleX;
  if (scaleY > 0)
    _orthoHeight *= scaleY;

  const bool depthOfField = _depthOfField && perspective && !_notCameraObject;
  GLINTWORK_VLM_CHECK(hxCameraSetSensorSize(_vlmCamera, F(_sensorWidth), F(_sensorWidth / aspect)));
  // Scaled like the focal length below, so their quotient, the aperture's diameter, does not
  // change with the image scale.
  if (depthOfField)
    GLINTWORK_VLM_CHECK(hxCameraSetFStop(_vlmCamera, F(_fStop * scaleY)));
  if (perspective)
  {
    const vlm_uint mode = !_spherical ? VLM_CAMERA_MODE_PERSPECTIVE
                          : _sphericalMapping == 0 ? VLM_CAMERA_MODE_LATITUDE_LONGITUDE_360
                                                   : VLM_CAMERA_MODE_CUBEMAP;
    GLINTWORK_VLM_CHECK(hxCameraSetMode(_vlmCamera, mode));
    GLINTWORK_VLM_CHECK(hxCameraSetFocalLength(_vlmCamera, F(_focalLength * scaleY)));
  }
  else
  {
    GLINTWORK_VLM_CHECK(hxCameraSetMode(_vlmCamera, VLM_CAMERA_MODE_ORTHOGRAPHIC));
    GLINTWORK_VLM_CHECK(hxCameraSetOrthoWidth(_vlmCamera, F(W / _orthoWidth * _unitScale)));
    GLINTWORK_VLM_CHECK(hxCameraSetOrthoHeight(_vlmCamera, F(H / -_orthoHeight * _unitScale)));
  }
  if (depthOfField)
  {
    GLINTWORK_VLM_CHECK(hxCameraSetFocusDistance(_vlmCamera, F(std::max(0.001, _focusDistance))));
    GLINTWORK_VLM_CHECK(hxCameraSetApertureBlades(_vlmCamera, static_cast<vlm_uint>(_apertureBlades)));
  }
  else
  {
    // So high an f-stop leaves practically no aperture and thus no blur. All three values are
    // written, so none stays behind from a push with depth of field.
    GLINTWORK_VLM_CHECK(hxCameraSetFStop(_vlmCamera, FLT_MAX));
    GLINTWORK_VLM_CHECK(hxCameraSetFocusDistance(_vlmCamera, 1.0f));
    GLINTWORK_VLM_CHECK(hxCameraSetApertureBlades(_vlmCamera, 0));
  }
  GLINTWORK_VLM_CHECK(vlmCameraSetNearPlane(_vlmCamera, F(_nearPlane)));
  GLINTWORK_VLM_CHECK(vlmCameraSetFarPlane(_vlmCamera, F(_farPlane)));

  const Vec3 eye{{_position[0] + _eyeOffset * _direction[0], _position[1] + _eyeOffset * _direction[1],
                  _position[2] + _eyeOffset * _direction[2]}};
  const Vec3 back = Normalize(Sub(eye, _target));
  const Vec3 right = Normalize(Cross(_up, back));
  // Rebuilt from the other two axes, so the three stay perpendicular even if the host's up axis is
  // tilted.
  const Vec3 up = Normalize(Cross(back, right));
  const vlm_float m[16] = {F(right[0]), F(right[1]), F(right[2]), 0, F(up[0]),  F(up[1]),  F(up[2]),  0,
                           F(back[0]),  F(back[1]),  F(back[2]),  0, F(eye[0]), F(eye[1]), F(eye[2]), 1};
  GLINTWORK_VLM_CHECK(vlmCameraSetTransform(_vlmCamera, 0, m));

  // Only a film wider than the image (r above 1) changes the offsets, and just one of them: with r
  // = 1.25 and a film aspect of 1.78 the vertical one is divided by 1.25.
  const Float64 R = std::max(1.0, r);
  const Float64 dx = _settingsAspect6006 > 1 ? 1.0 : R;
  const Float64 dy = _settingsAspect6006 > 1 ? R : 1.0;
  GLINTWORK_VLM_CHECK(vlmCameraSetLensShift(_vlmCamera, F(-(_filmOffset[0] / dx * scaleX + _shiftOffset[0])),
                                            F(-(_filmOffset[1] / dy * scaleY + _shiftOffset[1]))));
  GLINTWORK_VLM_CHECK(vlmCameraSetExposure(_vlmCamera, F(_exposure)));
  _dirty.store(false);
  return OK();
}

void CameraTranslation::SetMotion(const Matrix& open, const Matrix& close, const SceneCameraInfo* scene)
{
  std::lock_guard<std::mutex> guard(_lock);
  if (scene)
    _unitScale = scene->unitScale;
  BaseObject* object = _cameraObject ? _cameraObject : (_view ? _view->GetSceneCamera() : nullptr);
  const BaseTag* tag = object ? object->GetTag(TAG_MOTION) : nullptr;
  if (tag && tag->GetData().GetInt32(MOTION_MODE, 0) == MOTION_MODE_HALFWAY)
  {
    // The global placement becomes the halfway one: the local one is taken relative to the parent.
    const Matrix halfway = HalfwayMatrix(open, close);
    const BaseObject* parent = object->GetUp();
    // The object's global matrix moves with this, so a later Update notices it by the hash.
    object->SetMl(parent ? InverseOrIdentity(parent->GetMg()) * halfway : halfway);
    return;
  }
  const Vec3 linear = Scale(Sub(close.off, open.off), _unitScale);
  if (vlmCameraSetLinearMotion(_vlmCamera, F(linear[0]), F(linear[1]), F(linear[2])) != VLM_SUCCESS)
    OutputToConsole(OUTPUT_WARNING, BREVIX_SOURCE_POS, "Could not set linear motion on camera so it will be ignored!");
  Vec3 axis;
  Float64 angle = 0;
  RelativeRotation(open, close, axis, angle);
  if (vlmCameraSetAngularMotion(_vlmCamera, F(axis[0]), F(axis[1]), F(axis[2]), F(-angle)) != VLM_SUCCESS)
    OutputToConsole(OUTPUT_WARNING, BREVIX_SOURCE_POS, "Could not set angular motion on camera so it will be ignored!");
}

}  // namespace brevix::glintwork
