// The environment of a translated scene: its one environment light and the background. The first
// active sky of the document shows its image (or the default image when it has nothing of its own);
// without a sky, and with the renderer's default environment on and no visible light, the light
// shows the default environment image (the host's "matprev_env.hdr", or a uniform grey of 0.8 while
// that cannot be loaded) over a black background; otherwise the light is detached.
#pragma once

#include "sceneresources/creationhelpers.h"
#include "sceneresources/sceneresource.h"

#include <memory>
#include <vector>

namespace brevix::glintwork
{

class SkyNode;

class SceneEnvironment
{
public:
  // What the light shows: 0 a sky's image, 1 a sky lit by the default image, 2 the default image
  // over black, 3 nothing (the light is detached).
  enum Mode : Int32
  {
    MODE_SKY = 0,
    MODE_SKY_DEFAULT = 1,
    MODE_DEFAULT = 2,
    MODE_NONE = 3,
  };

  explicit SceneEnvironment(SceneEditContext* context) : _renderContext(context) {}

  // Makes the environment light and the black image.
  Result<void> Init();
  // One pass: chooses the active sky among the pass's sky nodes (the others release their images) and
  // the mode, and applies them; true when the environment changed.
  Result<bool> Update(const std::vector<std::shared_ptr<SceneResource>>& skies, SceneTranslationInfo& scene,
                      bool useDefaultEnvironment);
  // The same for a pass without sky nodes.
  Result<bool> Update(SceneTranslationInfo& scene, bool useDefaultEnvironment) { return Update({}, scene, useDefaultEnvironment); }
  // Loads the default image, or the grey substitute while the file cannot be loaded.
  Result<void> LoadDefaultEnvironment(SceneTranslationInfo& scene);
  // Image, intensity and background of the mode (the sky's, when there is one) on the light.
  Result<void> Apply(SkyNode* sky, SceneTranslationInfo& scene, Int32 mode);
  // The light's placement: the matrix turned by 3/2 pi about Y and mirrored in X and Y.
  Result<void> SetTransform(const Matrix& m);
  Result<void> AttachPortal(vlm_shape shape, SceneTranslationInfo& scene);
  Result<void> DetachPortal(vlm_shape shape, SceneTranslationInfo& scene);
  bool IsAttached() const { return _attached; }
  // Releases the images and deletes the light.
  void Release();

  Int32 GetMode() const { return _mode; }
  vlm_light GetLight() const { return _envLight; }
  vlm_image GetDefaultImage() const { return _defaultImage; }
  vlm_image GetBlackImage() const { return _blackImage; }
  std::shared_ptr<SkyNode> GetActiveSky() const { return _activeSky.lock(); }

private:
  void ForgetDefaultImage();

  bool _reloadDefault = true;
  ReleasePool _defaultPool;
  ReleasePool _blackPool;
  vlm_image _defaultImage = nullptr;
  vlm_image _blackImage = nullptr;
  vlm_image _currentImage = nullptr;
  vlm_light _envLight = nullptr;
  bool _attached = false;
  Int32 _mode = MODE_NONE;
  std::weak_ptr<SkyNode> _activeSky;
  bool _hadActiveSky = false;
  SceneEditContext* _renderContext;
};

}  // namespace brevix::glintwork
