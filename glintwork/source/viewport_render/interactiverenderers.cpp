/*
 * Keeps a mutex-guarded list of plain pointers to running renderers and stops them in bulk or by
 * document. The list does not own them, so a renderer has to be removed before it is destroyed.
 * The lock is released before Stop is called, because a renderer that unregisters itself comes
 * back through Remove, which takes the same non-recursive mutex.
 */
#include "interactiverenderers.h"

#include "core/hash.h"

#include <algorithm>

namespace brevix::glintwork
{

void InteractiveRendererRegistry::Add(InteractiveRendererHandle* renderer)
{
  std::lock_guard<std::mutex> lock(_mutex);
  try
  {
    _renderers.push_back(renderer);
  }
  catch (const std::bad_alloc&)
  {
    // The renderer stays unregistered; the host's out-of-memory error has no one to go to.
  }
}

void InteractiveRendererRegistry::Remove(InteractiveRendererHandle* renderer)
{
  std::lock_guard<std::mutex> lock(_mutex);
  _renderers.erase(std::remove(_renderers.begin(), _renderers.end(), renderer), _renderers.end());
}

std::vector<InteractiveRendererHandle*> InteractiveRendererRegistry::GetRenderers() const
{
  std::lock_guard<std::mutex> lock(_mutex);
  return _renderers;
}

bool InteractiveRendererRegistry::Contains(const InteractiveRendererHandle* renderer) const
{
  std::lock_guard<std::mutex> lock(_mutex);
  return std::find(_renderers.begin(), _renderers.end(), renderer) != _renderers.end();
}

// Takes the whole list out under the lock first, so the registry is already empty while the
// renderers stop and none needs to unregister.
void InteractiveRendererRegistry::StopAll(BaseDocument* doc, bool releaseScene)
{
  std::vector<InteractiveRendererHandle*> renderers;
  {
    std::lock_guard<std::mutex> lock(_mutex);
    renderers.swap(_renderers);
  }
  for (InteractiveRendererHandle* r : renderers)
    r->Stop(_owner, doc, releaseScene, false);
}

void InteractiveRendererRegistry::StopForDocument(BaseDocument* doc)
{
  if (!doc)
    return;
  const UInt32 key = ComputeContainerHash(doc);
  std::vector<InteractiveRendererHandle*> stopped;
  // Stopping a renderer can change the list, so a fresh copy is searched after each stop; the
  // stopped list ends the loop even if one stays registered.
  for (;;)
  {
    const std::vector<InteractiveRendererHandle*> renderers = GetRenderers();
    auto it = std::find_if(renderers.begin(), renderers.end(), [&](InteractiveRendererHandle* r) {
      BaseDocument* d = r->GetDocument();
      return d && ComputeContainerHash(d) == key && std::find(stopped.begin(), stopped.end(), r) == stopped.end();
    });
    if (it == renderers.end())
      break;
    InteractiveRendererHandle* r = *it;
    stopped.push_back(r);
    r->Stop(_owner, doc, false, true);
  }
}

}  // namespace brevix::glintwork
