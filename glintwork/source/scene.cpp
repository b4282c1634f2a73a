/*
 * Ties one library scene to a render context for the lifetime of a Scene object: Create makes it
 * and sets it on the context, the destructor unsets and deletes it, each through ExecuteLocked
 * followed by UnlockScene.
 */
#include "scene.h"

#include "camera.h"
#include "utility.h"

namespace brevix::glintwork
{

Scene::Scene(RenderContextRef context, BaseDocument* doc) : _context(std::move(context))
{
  if (doc)
    _document = doc->GetShared();
}

Result<SceneRef> Scene::Create(const RenderContextRef& context, BaseDocument* doc)
{
  BREVIX_CHECK_ARGUMENT(context && context->GetVlmContext());
  SceneRef scene;
  try
  {
    scene.reset(new Scene(context, doc));
  }
  catch (const std::bad_alloc&)
  {
    return OutOfMemoryError(BREVIX_SOURCE_POS);
  }
  const Int32 status = context->ExecuteLocked([&] {
    Int32 s = vlmContextCreateScene(context->GetVlmContext(), &scene->_vlmScene);
    if (s == VLM_SUCCESS)
      s = vlmContextSetScene(context->GetVlmContext(), scene->_vlmScene);
    return s;
  });
  context->UnlockScene();
  // On an error the local SceneRef goes out of scope, so the destructor deletes a scene that was
  // made but not set and does nothing while the handle is null.
  GLINTWORK_VLM_CHECK(status);
  return scene;
}

Scene::~Scene()
{
  if (!_vlmScene)
    return;
  (void)_context->ExecuteLocked([&] {
    (void)vlmContextSetScene(_context->GetVlmContext(), nullptr);
    if (_camera)
      (void)vlmSceneSetCamera(_vlmScene, nullptr);
    return vlmObjectDelete(_vlmScene);
  });
  _context->UnlockScene();
}

BaseDocument* Scene::GetDocument() const
{
  std::shared_ptr<BaseList2D> doc = _document.lock();
  return static_cast<BaseDocument*>(doc.get());
}

Result<void> Scene::SetCamera(const std::shared_ptr<Camera>& camera)
{
  GLINTWORK_VLM_CHECK(vlmSceneSetCamera(_vlmScene, camera ? camera->GetVlmCamera() : nullptr));
  // Stored only after the library call succeeded, so the previous camera is kept until then.
  _camera = camera;
  return OK();
}

}  // namespace brevix::glintwork
