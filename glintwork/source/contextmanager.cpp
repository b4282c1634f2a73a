#include "contextmanager.h"

namespace brevix::glintwork
{

// No render has created a manager in this build of the module yet, so there is nothing to release.
bool ContextManagerExists() { return false; }
void ReleaseRenderCaches() {}
void FlushDelayedScenes() {}
void ReleaseContextManager() {}
void ReleasePreviewSceneCache() {}

}  // namespace brevix::glintwork
