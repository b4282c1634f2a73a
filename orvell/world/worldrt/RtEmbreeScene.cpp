#include <orvell/world/worldrt/RtEmbree.h>

#include <orvell/world/worldrt/WorldRT.h>

namespace Orvell
{
// The scene's services reach the render driver through its world.
ThreadPool* RtEmbree::getThreadPool() const { return nullptr; }

bool RtEmbree::isAbortRequested() const { return false; }

void RtEmbree::clearAbortRequest() {}
}  // namespace Orvell
