// The translated scene of a document as the render jobs reach it: its render context, the library
// scene set on that context, the host document, the camera the scene renders through and the job
// whose frame buffers and post effects are bound to the context. The translation of the document's
// objects, materials and environment into it builds on this class.
#pragma once

#include "rendercontext.h"

#include <hostsim/document.h>

#include <atomic>
#include <memory>

namespace brevix::glintwork
{

class Camera;
class ContextManager;

class Scene
{
public:
  // Creates the library scene in the context and makes it the context's scene.
  static Result<std::shared_ptr<Scene>> Create(const RenderContextRef& context, BaseDocument* doc);
  ~Scene();
  Scene(const Scene&) = delete;
  Scene& operator=(const Scene&) = delete;

  RenderContext* GetRenderContext() const { return _context.get(); }
  const RenderContextRef& GetRenderContextRef() const { return _context; }
  vlm_scene GetVlmScene() const { return _vlmScene; }
  // The host document while it exists, else null.
  BaseDocument* GetDocument() const;

  // The job whose frame buffers and post effects are bound to the context; -1 for none.
  Int64 GetActiveJobId() const { return _activeJobId.load(); }
  void SetActiveJobId(Int64 id) { _activeJobId.store(id); }

  // The camera the scene renders through.
  Camera* GetCameraSlot() const { return _camera.get(); }
  Result<void> SetCamera(const std::shared_ptr<Camera>& camera);

private:
  Scene(RenderContextRef context, BaseDocument* doc);

  RenderContextRef _context;
  std::weak_ptr<BaseList2D> _document;
  vlm_scene _vlmScene = nullptr;
  std::atomic<Int64> _activeJobId{-1};
  std::shared_ptr<Camera> _camera;
};
using SceneRef = std::shared_ptr<Scene>;

// The scenes of the manager's contexts. Scenes are built and kept by the front ends for now; the
// manager starts and ends this object with itself.
class SceneManager
{
public:
  explicit SceneManager(ContextManager* owner) : _owner(owner) {}
  Result<void> Init() { return OK(); }
  Result<void> Free() { return OK(); }
  // Destroys the scenes waiting for delayed destruction (none are kept yet).
  void FlushDelayedScenes() {}

private:
  ContextManager* _owner;
};

}  // namespace brevix::glintwork
