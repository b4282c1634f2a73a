// The node of a host sky object or physical-sky object: the environment image (the physical sky from
// the document's sky material, or the sky object's texture-tag material), its intensity, the object's
// placement and its camera visibility. The scene environment chooses the active sky node, asks it to
// bring its image up to date and applies what it reports to the environment light.
#pragma once

#include "sceneresources/base_node.h"
#include "sceneresources/skyimages.h"

#include <hostsim/sky.h>

namespace brevix::glintwork
{

class SkyNode : public BaseNode
{
public:
  SkyNode(SceneEditContext* context, BaseObject* object, SceneTranslationInfo* scene, bool enabled);
  ~SkyNode() override;

  bool IsType(SCENERESOURCE_TYPE type) const override { return type == SCENERESOURCE_TYPE::SKY; }
  // Keeps the placement for the environment; never fails.
  Result<void> SetTransform(const Matrix& m) override;
  // Notes a change of the switch for the environment and answers false.
  Result<bool> SetEnabled(bool enabled) override;
  // Releases the image; the node is no longer active.
  Result<void> ReleaseResources() override;
  // Reads the tag's camera switch (1002); answers false.
  Result<bool> SetVisibilityTag(BaseTag* tag) override;

  // Builds the image again when its source changed; true when image or intensity changed. Failures
  // leave the node without image and answer false.
  bool UpdateEnvironment(SceneTranslationInfo& scene);
  // Releases the image (the node stays active).
  Result<void> ReleaseEnvironment();

  bool IsActive() const { return _enabled && _active; }
  // Whether the object is a physical-sky object.
  bool HasSkyObject() const;
  vlm_image GetImage() const { return _image; }
  Float32 GetIntensity() const { return _intensity; }
  const Matrix& GetMatrix() const { return _matrix; }
  bool IsCameraVisible() const { return _cameraVisible; }
  bool IsTransformChanged() const { return _transformChanged; }
  bool IsEnabledChanged() const { return _enabledChanged; }
  bool IsVisibilityChanged() const { return _visibilityChanged; }
  void ClearChanges() { _transformChanged = _enabledChanged = _visibilityChanged = false; }

  // The first material of the scene document that is a sky material, or null.
  static BaseMaterial* FindSkyMaterial(const SceneTranslationInfo& scene);

private:
  // Releases the pool and makes the image with `make`; true when an image was made.
  bool Rebuild(const std::function<Result<vlm_image>()>& make);

  vlm_image _image = nullptr;
  Matrix _matrix;
  ReleasePool _imagePool;
  Float32 _intensity = 1.0f;
  bool _cameraVisible = true;
  bool _active = true;
  UInt32 _envDirty = 0;
  bool _transformChanged = false, _enabledChanged = false, _visibilityChanged = false;
  std::weak_ptr<BaseList2D> _skyMaterial;
  GraphRecord _lastGraph;  // the node graph (and its stamp) of the last node-material build
  UInt32 _lastGraphMaterialDirty = 0;
};

}  // namespace brevix::glintwork
