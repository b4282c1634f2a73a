// Keeps one library camera in step with a host camera: a camera object of the document (or another
// object the camera follows) seen through a view. Update reads the host only when the object's
// matrix, its change count or the render settings' aspect values moved, and then asks for a push;
// SetParameters pushes every camera parameter in one pass while the camera is dirty.
#pragma once

#include <hostsim/document.h>
#include <hostsim/drawport.h>

#include <Vlm/VelkorLumetra.h>

#include <atomic>
#include <mutex>

namespace brevix::glintwork
{

// What the camera takes from the translated scene of its render context.
struct SceneCameraInfo
{
  Float64 unitScale = 0.01;
  // The scene's bounding box in library units; empty when a minimum lies above its maximum.
  Vec3 boundsMin{{1, 1, 1}};
  Vec3 boundsMax{{0, 0, 0}};
};

class CameraTranslation
{
public:
  // The camera follows `view` and reads the render settings of `doc`; the library camera belongs to
  // the caller and must outlive this object.
  CameraTranslation(BaseDocument* doc, vlm_camera camera, BaseDraw* view);

  void SetResolution(Int32 width, Int32 height);
  void SetCameraObject(BaseObject* object);
  void SetView(BaseDraw* view);
  BaseDraw* GetView() const;
  bool SetDepthOfField(bool on);
  // Stores the scale of the rendered image and the lens-shift offset of progressive rendering; true
  // (and dirty) when either moved by a squared distance of at least 1e-4.
  bool SetResolutionScale(const Vec2& scale, const Vec2& offset);
  void SetDirty(bool dirty) { _dirty.store(dirty); }
  bool IsDirty() const { return _dirty.load(); }
  bool IsSpherical() const;

  // Reads the host camera when it may have changed; true when it did (the caller then marks the
  // camera dirty). `scene` is the translated scene of the render context, when there is one.
  bool Update(const SceneCameraInfo* scene, bool force);
  // Pushes the camera parameters when dirty; the first failure is answered and the camera stays dirty.
  Result<void> SetParameters();

  Float64 GetFieldOfView() const;
  // The clipping planes in scene units as last read, and the depth offset of the parallel
  // projections (twice the near plane; 0 for the perspective one).
  Float64 GetNearPlane() const { return _nearPlane; }
  Float64 GetFarPlane() const { return _farPlane; }
  Float64 GetDepthOffset() const { return _projection != 0 ? 2 * _nearPlane : 0.0; }

  // Motion blur from the camera's global placements at shutter open and close. With the camera's
  // motion tag set to its halfway mode the camera object is placed halfway instead and no motion is
  // set. A motion the library refuses is ignored with a warning. With `scene` the motion is scaled
  // by the unit scale of that translated scene (else by the one last read).
  void SetMotion(const Matrix& open, const Matrix& close, const SceneCameraInfo* scene = nullptr);

private:
  void ReadHostCamera(const BaseObject& object, const SceneCameraInfo* scene);

  BaseDocument* _document;
  const BaseContainer* _renderSettings = nullptr;
  BaseObject* _cameraObject = nullptr;
  bool _forceUpdate = false;
  vlm_camera _vlmCamera;
  mutable std::mutex _lock;
  Int32 _lastDirty = 0;
  Int32 _matrixHash = 0;
  Int32 _width = 100, _height = 100;
  BaseDraw* _view;
  bool _depthOfField = false;
  Float64 _unitScale = 0.01;
  Float64 _fieldOfView = 1.0;
  Vec3 _position{}, _target{}, _up{}, _direction{};
  Int32 _projection = 0;
  Vec2 _shiftOffset{{0, 0}};
  Vec2 _resolutionScale{{1, 1}};
  Float64 _orthoWidth = 1, _orthoHeight = 1;
  Float64 _sensorWidth = 36;
  Float64 _focalLength = 35;
  Float64 _eyeOffset = 0;
  Float64 _fStop = 8;
  Float64 _focusDistance = 20;
  Vec2 _filmOffset{{0, 0}};
  Float64 _zoom = 1;
  Float64 _settingsAspect6008 = 1, _settingsAspect6006 = 1;
  Float64 _nearPlane = 0, _farPlane = 2147483647.0;
  Float64 _exposure = 1;
  Int32 _apertureBlades = 3;
  bool _notCameraObject = false;
  bool _spherical = false;
  Int32 _sphericalMapping = -1;
  std::atomic<bool> _dirty{false};
};

}  // namespace brevix::glintwork
