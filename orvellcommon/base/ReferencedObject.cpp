#include <orvellcommon/base/ReferencedObject.h>

#include <orvellcommon/base/Assert.h>
#include <orvellcommon/base/SpinLock.h>

namespace Orvell
{
ReferencedObject::~ReferencedObject() noexcept(false)
{
    OV_ASSERT(m_refCount == 0, 4);
}

void ReferencedObject::addRef()
{
    SpinLock lock;
    m_refCount += 1;
}

void ReferencedObject::release()
{
    s32 count;
    {
        SpinLock lock;
        count = m_refCount;
        if (count > 0)
            m_refCount = count - 1;
    }
    // Checked on the value read under the lock; raised after it is released.
    if (count < 0)
        assertFailed(__FILE__, __LINE__, "m_refCount >= 0", "", 4);
    const bool last = count == 0;
    // Deleted outside the lock: the destructor may free tracked memory.
    if (last)
        delete this;
}
}  // namespace Orvell
