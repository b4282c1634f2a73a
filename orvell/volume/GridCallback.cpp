/*
 * Keeps the callback list behind grids and lookup tables; the lookup on adding keeps entries
 * unique, so one change reaches a callback once.
 */
#include <orvell/volume/GridCallback.h>

namespace Orvell
{
GridCallback::GridCallback() : Observable(NODE_GRID_CALLBACK, nullptr, CHANGE_GRID_CALLBACK) {}

// The derived object is already destroyed here: a callback may use the source's address to find
// its copy, but not the derived data.
GridCallback::~GridCallback() { invokeCallbacks(); }

void GridCallback::addCallback(GridCallbackBase* callback)
{
    if (m_callbacks.find(callback) < 0)
        m_callbacks.pushBack(callback);
}

void GridCallback::removeCallback(GridCallbackBase* callback)
{
    const s64 at = m_callbacks.find(callback);
    if (at >= 0)
        m_callbacks.removeAt(u64(at));
}

void GridCallback::invokeCallbacks()
{
    for (u64 i = 0; i < m_callbacks.getSize(); ++i)
        m_callbacks[i]->invoke(this);
}
}  // namespace Orvell
