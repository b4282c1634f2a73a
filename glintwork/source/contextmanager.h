// The plug-in's side of the process-wide render context manager, as the start-up, the scene hook and
// the plug-in's end reach it: releasing render caches and the manager itself. The manager is made on
// first use by a render; until one has run, none exists and these calls only free the preview cache.
#pragma once

namespace brevix::glintwork
{

bool ContextManagerExists();
// Stops the viewport renderers and destroys the scenes waiting for delayed destruction.
void ReleaseRenderCaches();
// Destroys the scenes waiting in the scene manager's delayed-destruction queue.
void FlushDelayedScenes();
void ReleaseContextManager();
// Frees the scenes cached for material previews.
void ReleasePreviewSceneCache();

}  // namespace brevix::glintwork
