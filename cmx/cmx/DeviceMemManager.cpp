/*
 * Hands out byte ranges of one device buffer and takes them back, using a free list and a used
 * list. allocate moves a range from the free list to the used list, and free moves it back, now
 * and then joining neighbours. Growing with contents kept appends the new bytes as a free range,
 * while other resizes start both lists afresh.
 */
#include <cmx/DeviceMemManager.h>

#include <algorithm>
#include <vector>

namespace Orvell
{

DeviceMemManager::DeviceMemManager(cmx::Device* device, int memoryTag) : m_device(device), m_memTag(memoryTag)
{
    resize(1, false);
}

DeviceMemManager::~DeviceMemManager()
{
    delete m_mem;
}

MemSegment DeviceMemManager::allocate(u64 size, u64 owner)
{
    MemSegment result;
    for (u64 i = 0; i < m_freeSegments.getSize(); i++)
    {
        MemSegment& freeSegment = m_freeSegments[i];
        if (freeSegment.m_size < size)
            continue;
        result = freeSegment;
        // A free range less than a fifth larger than the request is handed out whole.
        if (float(size) * 1.2f > float(freeSegment.m_size))
            m_freeSegments.removeAt(i);
        else
        {
            // For a request of 100, a free range of 150 is split and keeps 50 bytes at offset +
            // 100. A range of 110 would be given whole, and result.m_size would then be 110.
            result.m_size = size;
            freeSegment.m_offset += size;
            freeSegment.m_size -= size;
        }
        result.m_owner = owner;
        m_usedSegments.pushBack(result);
        return result;
    }
    return result;
}

void DeviceMemManager::free(MemSegment& segment)
{
    // The lookup compares buffer, offset and size but not owner, so the caller must pass the size
    // allocate returned, which can exceed the size requested.
    s64 idx = m_usedSegments.find(segment);
    OV_ASSERT(idx != -1, 0);
    MemSegment mem = m_usedSegments[u64(idx)];
    m_usedSegments.removeAt(u64(idx));
    DeviceMemManager& I = *this;
    OV_ASSERT(mem.m_buffer == I.m_mem, 0);
    m_freeSegments.pushBack(mem);
    segment.reset();
    // Between multiples of ten, adjacent free ranges stay separate, and allocate does not combine
    // them.
    if (m_freeSegments.getSize() % 10 == 0)
        mergeFreeSegments();
}

void DeviceMemManager::mergeFreeSegments()
{
    // Sorted by the full 64-bit offset, so pools beyond 4 GiB merge correctly.
    std::vector<MemSegment> sorted(m_freeSegments.begin(), m_freeSegments.begin() + m_freeSegments.getSize());
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const MemSegment& a, const MemSegment& b) { return a.m_offset < b.m_offset; });
    m_freeSegments.clear();
    for (size_t i = 0; i < sorted.size();)
    {
        // Ranges (offset 0, size 16), (16, 16) and (48, 16) become (0, 32) and (48, 16); the gap
        // at 32 is still in use.
        MemSegment current = sorted[i++];
        while (i < sorted.size() && current.m_offset + current.m_size == sorted[i].m_offset)
            current.m_size += sorted[i++].m_size;
        m_freeSegments.pushBack(current);
    }
}

bool DeviceMemManager::resize(u64 newSize, bool keepContents)
{
    const u64 oldSize = getSize();
    if (m_mem)
    {
        if (keepContents && newSize <= oldSize)
            return m_mem->hasMemory();
        // Queued commands may still use the buffer, so the device is drained before its memory
        // changes.
        cmx::finishDevice(m_device);
        m_mem->resize(newSize, keepContents);
    }
    else
        m_mem = new cmx::Buffer<char>(m_device, newSize, cmx::BUFFER, m_memTag);

    if (keepContents && oldSize > 0)
    {
        // A refused growth keeps the old pool and its segments as they were.
        if (getSize() != newSize)
            return false;
        MemSegment tail;
        tail.m_buffer = m_mem;
        tail.m_offset = oldSize;
        tail.m_size = newSize - oldSize;
        m_freeSegments.pushBack(tail);
        mergeFreeSegments();
    }
    else
        reset();
    return m_mem->hasMemory();
}

// Segments handed out earlier are forgotten here, so their holders must drop them rather than pass
// them to free.
void DeviceMemManager::reset()
{
    m_freeSegments.clear();
    m_usedSegments.clear();
    if (m_mem && getSize() > 0)
    {
        MemSegment all;
        all.m_buffer = m_mem;
        all.m_size = getSize();
        m_freeSegments.pushBack(all);
    }
}

} // namespace Orvell
