#pragma once

#include <cmx/Buffer.h>
#include <orvellcommon/base/Assert.h>
#include <orvellcommon/base/memory/Allocator.h>
#include <orvellcommon/math/Array.h>

namespace Orvell
{
// A host array mirrored lazily into a device buffer of the same element type.
// The sync state says which copy is current.
template <typename T>
class uArray : public Array<T, 128>
{
public:
    OV_DECLARE_ALLOCATOR(uArray)

    enum SyncState
    {
        DEVICE_NEWER = 0,
        HOST_NEWER = 1,
        IN_SYNC = 2,
        NO_DATA = 3,
    };

    // n host elements, no device buffer yet.
    explicit uArray(u64 n) : Array<T, 128>(n), m_buffer(nullptr), m_state(NO_DATA) {}

    ~uArray() override
    {
        if (m_buffer != nullptr)
        {
            cmx::finishDevice(m_buffer->m_device);
            delete m_buffer;
        }
    }

    u64 getSize() const { return Array<T, 128>::getSize(); }

    // Resizes the host array keeping its contents, after fetching a newer device copy.
    void resize(u64 n)
    {
        if (n == getSize())
            return;
        syncToHost();
        m_state = HOST_NEWER;
        Array<T, 128>::resize(n, true);
    }

    // Makes the device buffer hold at least the host elements, uploading them when
    // the host has data the device lacks. A device that refuses the memory raises 14.
    void syncToDevice(cmx::Device* device)
    {
        if (m_buffer != nullptr && (m_state == DEVICE_NEWER || m_state == IN_SYNC))
            return;
        const u64 n = getSize();
        if (m_buffer != nullptr)
        {
            OV_ASSERT(m_buffer->m_device == device, "work array used with another device", 4);
            if (m_buffer->getSize() < n)
                m_buffer->resize(n, false);
        }
        else
        {
            m_buffer = new cmx::Buffer<T>(device, n, cmx::BUFFER, cmx::MEMTAG_UNTAGGED);
        }
        OV_ASSERT(m_buffer->hasMemory() && m_buffer->getSize() >= n, "device memory refused", 14);
        if (m_state != NO_DATA)
        {
            m_buffer->write(this->begin(), n);
            cmx::finishDevice(device);
        }
        m_state = IN_SYNC;
    }

    // The device buffer, current; the caller is expected to write it.
    cmx::Buffer<T>* getBuffer(cmx::Device* device)
    {
        syncToDevice(device);
        m_state = DEVICE_NEWER;
        return m_buffer;
    }

    // Fetches a newer device copy into the host array.
    void syncToHost()
    {
        if (m_state == HOST_NEWER || m_state == IN_SYNC)
            return;
        if (m_state == DEVICE_NEWER)
        {
            m_buffer->read(this->begin(), getSize());
            cmx::finishDevice(m_buffer->m_device);
        }
        m_state = IN_SYNC;
    }

    int getSyncState() const { return m_state; }

private:
    cmx::Buffer<T>* m_buffer;
    int m_state;
};
}  // namespace Orvell
