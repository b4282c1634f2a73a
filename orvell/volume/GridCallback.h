#pragma once
// Objects whose data a compute device copies to its own memory (voxel grids, lookup tables) keep
// a list of callbacks to tell when they go away or their data changes, so that the device copy
// is dropped and made again from the new data.

#include <orvellcommon/base/Node.h>
#include <orvellcommon/base/memory/Allocator.h>
#include <orvellcommon/math/Array.h>

namespace Orvell
{
class GridCallback;

// Told about a source object; the holder of a device copy frees it and forgets the source.
// (Textures have a callback interface of their own, CallbackBase, taking the texture.)
class GridCallbackBase
{
public:
    virtual ~GridCallbackBase() = default;
    virtual void invoke(GridCallback* source) = 0;
};

// An observable with the callback list. Callbacks are not owned. The destructor invokes every
// registered callback with this object, in list order.
class GridCallback : public Observable
{
public:
    OV_DECLARE_ALLOCATOR(GridCallback)

    GridCallback();
    ~GridCallback() override;

    // Appends the callback unless it is registered already.
    void addCallback(GridCallbackBase* callback);
    // Removes it (the last entry takes its place); nothing when it is not registered.
    void removeCallback(GridCallbackBase* callback);
    u64 getNumCallbacks() const { return m_callbacks.getSize(); }

protected:
    // Every registered callback, with this object.
    void invokeCallbacks();

    Array<GridCallbackBase*, 128> m_callbacks;
};
}  // namespace Orvell
