/*
 * Decides, once per pass, what the scene's single environment light shows, and loads, places and
 * detaches it accordingly. Update picks the active sky and a mode, brings the needed image up to
 * date, and calls Apply and SetTransform when something changed. The default image is loaded
 * lazily: a reload flag stays set until the file has been converted, and is set again whenever its
 * pool is released. Image handles are compared to skip needless light updates, so the remembered
 * handle must be cleared whenever an image is replaced. Init has to run first, because the light
 * stays null until then.
 */
#include "sceneenvironment.h"

#include "sceneresources/bitmapimages.h"
#include "sceneresources/sky_node.h"
#include "utility.h"

#include <hostsim/files.h>
#include <hostsim/jobs.h>
#include <hostsim/materials.h>

#include <cmath>

namespace brevix::glintwork
{

namespace
{
// The host's "stopped" answer of a bitmap load.
constexpr Int32 IMAGE_LOAD_STOPPED = -8;
const Vec3 DEFAULT_GREY{{0.8, 0.8, 0.8}};
}  // namespace

void SceneEnvironment::ForgetDefaultImage()
{
  // A deleted image's handle may come back for a new image: the light must be given that one again.
  if (_currentImage == _defaultImage)
    _currentImage = nullptr;
  _defaultImage = nullptr;
}

Result<void> SceneEnvironment::Init()
{
  GLINTWORK_VLM_CHECK(vlmContextCreateEnvironmentLight(_renderContext->GetVlmContext(), &_envLight));
  GLINTWORK_VLM_CHECK(vlmEnvironmentLightSetIntensityScale(_envLight, 1.0f));
  // The black image has its own pool, so releasing the default image between passes leaves it
  // alive.
  Result<vlm_image> black = CreateConstantColorImage(*_renderContext, Vec3{}, _blackPool, false);
  if (!black)
    return black.GetError();
  _blackImage = black.GetValue();
  return OK();
}

Result<void> SceneEnvironment::LoadDefaultEnvironment(SceneTranslationInfo& scene)
{
  // The old image goes first. If that fails, its handle is kept and the reload flag makes the next
  // pass that needs the image try again.
  Result<void> released = _defaultPool.Release(*_renderContext);
  if (!released)
  {
    _reloadDefault = true;
    return released;
  }
  ForgetDefaultImage();
  const Url path = GetFolder(FolderKind::APPLICATION)
                     .Append("resource")
                     .Append("modules")
                     .Append("xtensions")
                     .Append("preview_scenes")
                     .Append("matprev_env.hdr");
  std::shared_ptr<BaseBitmap> bitmap = BaseBitmap::Alloc();
  const Int32 code = bitmap ? bitmap->Load(path) : IMAGERESULT_OUTOFMEMORY;
  if (bitmap && code == IMAGERESULT_OK && !ThreadBreak())
  {
    Result<vlm_image> image = CreateHxImageFromBitmapShader(bitmap.get(), scene._conversionSettings, 1, *_renderContext,
                                                            _defaultPool, "default cvx environment map",
                                                            BitmapLevels{}, false, false);
    // A failed or interrupted conversion still counts as success here. With a null image Apply
    // detaches the light, and the flag brings the load back on a later pass.
    if (!image || ThreadBreak())
    {
      _defaultImage = nullptr;
      _reloadDefault = true;
    }
    else
    {
      _defaultImage = image.GetValue();
      _reloadDefault = false;
    }
    return OK();
  }
  if (code == IMAGE_LOAD_STOPPED || ThreadBreak())
  {
    _reloadDefault = true;
    _defaultImage = nullptr;
    return OK();
  }
  // The file is missing or unreadable: grey, and the file is tried again when next needed.
  _reloadDefault = true;
  // The flag is still set here, so while the file is unreadable each pass needing the default
  // image rebuilds the grey and Update reports a change.
  Result<vlm_image> grey = CreateConstantColorImage(*_renderContext, DEFAULT_GREY, _defaultPool, false);
  if (!grey)
    return grey.GetError();
  _defaultImage = grey.GetValue();
  return OK();
}

Result<bool> SceneEnvironment::Update(const std::vector<std::shared_ptr<SceneResource>>& skies,
                                      SceneTranslationInfo& scene, bool useDefaultEnvironment)
{
  bool changed = false;
  std::shared_ptr<SkyNode> active;
  for (const std::shared_ptr<SceneResource>& resource : skies)
  {
    auto sky = std::dynamic_pointer_cast<SkyNode>(resource);
    if (!sky)
      continue;
    // The first active sky in list order wins. With skies A (inactive), B and C (both active), B
    // is kept while A and C release their images.
    if (!active && sky->IsActive())
    {
      active = sky;
      continue;
    }
    Result<void> released = sky->ReleaseEnvironment();
    if (!released)
      return released.GetError();
  }
  Int32 mode = MODE_NONE;
  if (!active)
  {
    // A visible light suppresses the default environment, so the scene's flag for it must be up to
    // date before this pass.
    if (!useDefaultEnvironment || scene._hasVisibleLight)
    {
      Result<void> released = _defaultPool.Release(*_renderContext);
      if (!released)
        return released.GetError();
      _reloadDefault = true;
      ForgetDefaultImage();
    }
    else
    {
      mode = MODE_DEFAULT;
      if (_reloadDefault)
      {
        Result<void> loaded = LoadDefaultEnvironment(scene);
        if (!loaded)
          return loaded.GetError();
        changed = true;
      }
    }
  }
  else if (!active->HasTextureTag() && !active->HasSkyObject())
  {
    mode = MODE_SKY_DEFAULT;
    // A sky that showed its own image in the previous pass left the flag set, so losing its
    // texture leads here: its image is released and the default one loaded.
    if (_reloadDefault)
    {
      Result<void> released = active->ReleaseEnvironment();
      if (!released)
        return released.GetError();
      Result<void> loaded = LoadDefaultEnvironment(scene);
      if (!loaded)
        return loaded.GetError();
      changed = true;
    }
  }
  else
  {
    mode = MODE_SKY;
    Result<void> released = _defaultPool.Release(*_renderContext);
    if (!released)
      return released.GetError();
    _reloadDefault = true;
    ForgetDefaultImage();
    if (active->UpdateEnvironment(scene))
    {
      // The sky's new image may have the handle of the one it replaced: the light takes it again.
      _currentImage = nullptr;
      changed = true;
    }
  }
  if (mode != _mode)
  {
    _mode = mode;
    changed = true;
  }
  // The sky is held weakly, so a deleted one locks to null and would compare equal to having no
  // active sky. The extra flag catches that case once and is then cleared.
  if (active != _activeSky.lock() || (!active && _hadActiveSky))
  {
    _activeSky = active;
    _hadActiveSky = active != nullptr;
    changed = true;
  }
  if (active)
    changed = changed || active->IsVisibilityChanged() || active->IsEnabledChanged();
  if (changed)
  {
    Result<void> applied = Apply(active.get(), scene, mode);
    if (!applied)
      return applied.GetError();
  }
  if (active)
  {
    // A change of any kind also places the light again, since it may have been following another
    // sky or the identity matrix.
    if (active->IsTransformChanged() || changed)
    {
      Result<void> placed = SetTransform(active->GetMatrix());
      if (!placed)
        return placed.GetError();
      changed = true;
    }
    // Cleared only after the flags were read and applied; an early error return leaves them set
    // for the next pass.
    active->ClearChanges();
  }
  else if (changed && mode == MODE_DEFAULT)
  {
    // Without a sky the light goes back to the identity placement, replacing whatever the last sky
    // set.
    Result<void> placed = SetTransform(Matrix{});
    if (!placed)
      return placed.GetError();
  }
  return changed;
}

Result<void> SceneEnvironment::Apply(SkyNode* sky, SceneTranslationInfo& scene, Int32 mode)
{
  vlm_image image = nullptr;
  vlm_image background = nullptr;
  if (mode == MODE_SKY)
    image = sky ? sky->GetImage() : nullptr;
  else if (mode == MODE_DEFAULT || mode == MODE_SKY_DEFAULT)
    image = _defaultImage;
  // A sky hidden from the camera still lights the scene, but black is seen behind it. For a
  // camera-visible sky the background passed on is null.
  if (mode == MODE_DEFAULT || (sky && !sky->IsCameraVisible()))
    background = _blackImage;
  if (mode != MODE_NONE && _envLight && image)
  {
    if (image != _currentImage)
    {
      GLINTWORK_VLM_CHECK(_renderContext->ExecuteLocked([&]() -> Int32 { return vlmEnvironmentLightSetImage(_envLight, image); }));
      _currentImage = image;
    }
    const vlm_float intensity = sky ? sky->GetIntensity() : 1.0f;
    GLINTWORK_VLM_CHECK(_renderContext->ExecuteLocked(
      [&]() -> Int32 { return vlmEnvironmentLightSetIntensityScale(_envLight, intensity); }));
    GLINTWORK_VLM_CHECK(vlmSceneSetBackgroundImage(scene._vlmScene, background));
    if (!_attached)
    {
      GLINTWORK_VLM_CHECK(vlmSceneAttachLight(scene._vlmScene, _envLight));
      _attached = true;
    }
  }
  else if (_attached)
  {
    GLINTWORK_VLM_CHECK(vlmSceneDetachLight(scene._vlmScene, _envLight));
    _attached = false;
    // What the light showed may be gone by the time it is attached again: it gets its image anew.
    _currentImage = nullptr;
  }
  return OK();
}

Result<void> SceneEnvironment::SetTransform(const Matrix& m)
{
  if (!_envLight)
    return OK();
  const Float64 a = 4.71238898038469;
  Matrix turn;
  turn.v1 = Vec3{{std::cos(a), 0, std::sin(a)}};
  turn.v2 = Vec3{{0, 1, 0}};
  turn.v3 = Vec3{{-std::sin(a), 0, std::cos(a)}};
  // The rightmost factors act in the light's own space, before the sky's matrix. Negating two axes
  // amounts to a half turn, so handedness is kept.
  const Matrix placed = m * turn * MatrixScale(Vec3{{-1, -1, 1}});
  const Vec3* rows[4] = {&placed.v1, &placed.v2, &placed.v3, &placed.off};
  vlm_float values[16];
  for (int r = 0; r < 4; ++r)
  {
    // Each group of four values holds one axis, with the offset last: the translation lands in
    // values 12 to 14 and value 15 is 1.
    for (int c = 0; c < 3; ++c)
      values[4 * r + c] = static_cast<vlm_float>((*rows[r])[c]);
    values[4 * r + 3] = r == 3 ? 1.0f : 0.0f;
  }
  GLINTWORK_VLM_CHECK(_renderContext->ExecuteLocked([&]() -> Int32 { return vlmLightSetTransform(_envLight, 1, values); }));
  return OK();
}

Result<void> SceneEnvironment::AttachPortal(vlm_shape shape, SceneTranslationInfo& scene)
{
  // With no light, scene or shape there is nothing to link, and the call succeeds; DetachPortal
  // does the same.
  if (!_envLight || !scene._vlmScene || !shape)
    return OK();
  GLINTWORK_VLM_CHECK(_renderContext->ExecuteLocked(
    [&]() -> Int32 { return vlmEnvironmentLightAttachPortal(scene._vlmScene, _envLight, shape); }));
  return OK();
}

Result<void> SceneEnvironment::DetachPortal(vlm_shape shape, SceneTranslationInfo& scene)
{
  if (!_envLight || !scene._vlmScene || !shape)
    return OK();
  GLINTWORK_VLM_CHECK(_renderContext->ExecuteLocked(
    [&]() -> Int32 { return vlmEnvironmentLightDetachPortal(scene._vlmScene, _envLight, shape); }));
  return OK();
}

void SceneEnvironment::Release()
{
  // Images go before the light. If a pool cannot be released the light is kept, so a later call
  // can finish. Once the light is null, placement and portal calls do nothing.
  if (!_defaultPool.Release(*_renderContext))
    return;
  _reloadDefault = true;
  ForgetDefaultImage();
  if (_blackPool.Release(*_renderContext) && _envLight)
  {
    (void)_renderContext->ExecuteLocked([this]() -> Int32 { return vlmObjectDelete(_envLight); });
    _envLight = nullptr;
  }
}

}  // namespace brevix::glintwork
