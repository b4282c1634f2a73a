#pragma once
// Shares one device buffer among many small pieces of data: first-fit byte
// ranges of a pool that can grow.

#include <cmx/Buffer.h>
#include <orvellcommon/base/ReferencedObject.h>
#include <orvellcommon/base/memory/Allocator.h>
#include <orvellcommon/math/Array.h>

namespace Orvell
{

// One byte range of a pool. Equal when buffer, offset and size are equal.
struct MemSegment
{
    cmx::Buffer<char>* m_buffer = nullptr; // null for an empty segment
    u64 m_offset = 0;
    u64 m_size = 0;
    u64 m_owner = 0; // the allocating caller's key, carried along

    void reset() { *this = MemSegment(); }
    bool isEmpty() const { return m_buffer == nullptr; }
    bool operator==(const MemSegment& o) const
    {
        return m_buffer == o.m_buffer && m_offset == o.m_offset && m_size == o.m_size;
    }
};

class DeviceMemManager : public ReferencedObject
{
public:
    OV_DECLARE_ALLOCATOR(DeviceMemManager)

    // A pool of 1 byte (one free segment) on `device`, counted under `memoryTag`.
    DeviceMemManager(cmx::Device* device, int memoryTag);
    ~DeviceMemManager() override;

    // First fit; an empty segment when no free range is large enough.
    MemSegment allocate(u64 size, u64 owner);
    // Gives a segment from allocate back; the caller's copy becomes empty.
    void free(MemSegment& segment);
    // Grows the pool to newSize bytes; false when the pool holds no memory of that size.
    bool resize(u64 newSize, bool keepContents);
    void mergeFreeSegments();
    void reset();

    cmx::Buffer<char>* getBuffer() const { return m_mem; }
    u64 getSize() const { return m_mem ? m_mem->getSize() : 0; }
    u64 getNumFreeSegments() const { return m_freeSegments.getSize(); }
    u64 getNumUsedSegments() const { return m_usedSegments.getSize(); }
    const MemSegment& getFreeSegment(u64 i) const { return m_freeSegments[i]; }

private:
    cmx::Device* m_device;
    cmx::Buffer<char>* m_mem = nullptr;
    int m_memTag;
    Array<MemSegment> m_freeSegments;
    Array<MemSegment> m_usedSegments;
};

} // namespace Orvell
