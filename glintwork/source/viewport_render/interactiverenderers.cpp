#include "interactiverenderers.h"

#include "core/hash.h"

#include <algorithm>

namespace brevix::glintwork
{

void InteractiveRendererRegistry::Add(InteractiveRendererHandle* renderer)
{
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
  _renderers.erase(std::remove(_renderers.begin(), _renderers.end(), renderer), _renderers.end());
}

void InteractiveRendererRegistry::StopAll(BaseDocument* doc, bool releaseScene)
{
  std::vector<InteractiveRendererHandle*> renderers;
  renderers.swap(_renderers);
  for (InteractiveRendererHandle* r : renderers)
    r->Stop(doc, releaseScene, false);
  _renderers.clear();
  _renderers.shrink_to_fit();
}

void InteractiveRendererRegistry::StopForDocument(BaseDocument* doc)
{
  if (!doc)
    return;
  const UInt32 key = ComputeContainerHash(doc);
  std::vector<InteractiveRendererHandle*> stopped;
  for (;;)
  {
    auto it = std::find_if(_renderers.begin(), _renderers.end(), [&](InteractiveRendererHandle* r) {
      BaseDocument* d = r->GetDocument();
      return d && ComputeContainerHash(d) == key && std::find(stopped.begin(), stopped.end(), r) == stopped.end();
    });
    if (it == _renderers.end())
      break;
    InteractiveRendererHandle* r = *it;
    stopped.push_back(r);
    r->Stop(doc, false, true);
  }
}

}  // namespace brevix::glintwork
