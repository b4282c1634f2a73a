/*
 * Gives the Embree driver its scene access through m_world: the thread pool asserts that world and
 * scene exist, while the abort flag and the light list accept a missing one.
 */
#include <orvell/world/worldrt/RtEmbree.h>

#include <orvell/light/LightBase.h>
#include <orvell/scene/Scene.h>
#include <orvell/world/worldrt/WorldRT.h>
#include <orvellcommon/base/Assert.h>

namespace Orvell
{
// The scene's services reach the render driver through its world.
ThreadPool* RtEmbree::getThreadPool() const
{
    OV_ASSERT(m_world != nullptr && m_world->getScene() != nullptr, "algorithm without scene", 14);
    return m_world->getScene()->getThreadPool();
}

bool RtEmbree::isAbortRequested() const
{
    return m_world && m_world->getScene() && m_world->getScene()->isAbortRequested() != 0;
}

void RtEmbree::refreshLights()
{
    // Emptied first, so that without a scene no lights of an earlier one stay listed.
    m_lights.resize(0);
    if (m_world && m_world->getScene())
        m_world->getScene()->getSampledLights(m_lights);
}

void RtEmbree::clearAbortRequest()
{
    if (m_world && m_world->getScene())
        m_world->getScene()->clearAbortRequest();
}
}  // namespace Orvell
