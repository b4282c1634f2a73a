#pragma once

#include <orvellcommon/base/Types.h>

namespace Orvell
{
// Intrusive reference count. The creator holds the first reference without counting it
// (a new object has count 0); every further holder calls addRef; every holder, the creator
// included, calls release. The release that finds the count at 0 deletes the object.
// Counts are guarded by the process-wide SpinLock.
class ReferencedObject
{
public:
    ReferencedObject() = default;
    // A copy is a new object with its own count.
    ReferencedObject(const ReferencedObject&) : m_refCount(0) {}
    ReferencedObject& operator=(const ReferencedObject&) { return *this; }

    // Asserts "m_refCount == 0" (code 4): an object must not be deleted while others hold it.
    virtual ~ReferencedObject() noexcept(false);

    void addRef();
    // Asserts "m_refCount >= 0" (code 4).
    void release();
    s32 getRefCount() const { return m_refCount; }

private:
    s32 m_refCount = 0;
};
}  // namespace Orvell
