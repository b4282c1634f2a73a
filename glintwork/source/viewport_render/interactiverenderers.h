// The running interactive (viewport) renderers, so that all of them, or those of one document, can
// be stopped at once.
#pragma once

#include <hostsim/document.h>

#include <mutex>
#include <vector>

namespace brevix::glintwork
{

class ContextManager;

// What the registry asks of an interactive renderer.
class InteractiveRendererHandle
{
public:
  virtual ~InteractiveRendererHandle() = default;
  // Ends the renderer's job and timer; hands its scene back when releaseScene is set; removes itself
  // from the registry when unregister is set; then forgets its document. `owner` is the manager of
  // the registry (null for a registry of no manager): while it is being released it is no longer
  // the process-wide manager, yet the renderer's job, scene and camera are still its.
  virtual void Stop(ContextManager* owner, BaseDocument* doc, bool releaseScene, bool unregister) = 0;
  virtual BaseDocument* GetDocument() const = 0;
};

class InteractiveRendererRegistry
{
public:
  explicit InteractiveRendererRegistry(ContextManager* owner) : _owner(owner) {}

  void Add(InteractiveRendererHandle* renderer);
  void Remove(InteractiveRendererHandle* renderer);
  // Stops every renderer (without unregistering them), then empties the registry.
  void StopAll(BaseDocument* doc, bool releaseScene);
  // Stops, once each, the renderers of the document (the same document by its object key).
  void StopForDocument(BaseDocument* doc);

  // A copy of the list.
  std::vector<InteractiveRendererHandle*> GetRenderers() const;
  bool Contains(const InteractiveRendererHandle* renderer) const;

private:
  mutable std::mutex _mutex;  // guards the list only; renderers are stopped outside it
  std::vector<InteractiveRendererHandle*> _renderers;
  ContextManager* _owner;  // handed to the renderers it stops: while released it is no longer the process-wide one
};

}  // namespace brevix::glintwork
