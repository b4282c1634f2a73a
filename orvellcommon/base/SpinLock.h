#pragma once

namespace Orvell
{
// The one process-wide busy-wait lock. It guards reference counts, the tracking allocator's
// block list and out-of-core texel fetches. A guard takes the lock on construction and frees
// it on destruction. Not re-entrant: while it is held, never take it again, never call
// addRef/release and never allocate or free through the tracking allocator.
class SpinLock
{
public:
    SpinLock();
    ~SpinLock();

    SpinLock(const SpinLock&) = delete;
    SpinLock& operator=(const SpinLock&) = delete;

    // Current value of the lock word: 0 free, 1 held (for diagnostics and tests).
    static int getLockValue();
};
}  // namespace Orvell
