#pragma once

#include <orvellcommon/base/Assert.h>
#include <orvellcommon/base/Types.h>
#include <orvellcommon/base/memory/Allocator.h>

#include <cstring>
#include <limits>
#include <new>

namespace Orvell
{
// Growable array of trivially copyable elements. Storage comes from Alloc under the tag
// "Array" and is 16-byte aligned. Elements are moved by memory copy and never destroyed.
// Growth doubles the capacity (or takes the requested size when that is larger). A growth
// that cannot get memory keeps the array as it was and raises code 14.
template <typename T, int N = 128, typename Alloc = MemCheckAllocator>
class Array
{
public:
    // Capacity N, allocated at once; the N slots are default-initialised in place.
    Array() { init(N); m_size = 0; }
    // Size and capacity n.
    explicit Array(u64 n) { init(n); }

    virtual ~Array()
    {
        if (m_data != nullptr)
        {
            deallocate(m_data);
            m_data = nullptr;
        }
    }

    Array(const Array&) = delete;
    Array& operator=(const Array&) = delete;

    // n within the capacity (and not 0) only sets the size. Otherwise the storage is replaced
    // by a block of max(n, 2 * capacity) elements (1 when n is 0), keeping the first elements
    // when copyData is set. On failure nothing changes and code 14 is raised.
    void resize(u64 n, bool copyData = true)
    {
        if (n <= m_capacity && n != 0)
        {
            m_size = n;
            return;
        }
        u64 newCapacity = 1;
        if (n != 0)
            newCapacity = (m_capacity <= std::numeric_limits<u64>::max() / 2 && 2 * m_capacity > n) ? 2 * m_capacity : n;

        T* block = nullptr;
        if (newCapacity <= std::numeric_limits<u64>::max() / sizeof(T))
            block = allocate(newCapacity * sizeof(T));
        if (block == nullptr)
            raiseOutOfMemory("Array");

        if (m_data != nullptr)
        {
            if (copyData)
                std::memcpy(static_cast<void*>(block), static_cast<const void*>(m_data),
                            (m_capacity < newCapacity ? m_capacity : newCapacity) * sizeof(T));
            deallocate(m_data);
        }
        m_data = block;
        m_capacity = newCapacity;
        m_size = n;
    }

    // Appends a copy of value; growth doubles the capacity (an empty-capacity array grows to 2).
    void pushBack(const T& value)
    {
        if (m_size == m_capacity)
        {
            // value may live inside this array: copy it before the storage moves.
            alignas(T) unsigned char copy[sizeof(T)];
            std::memcpy(copy, static_cast<const void*>(&value), sizeof(T));
            const u64 size = m_size;
            resize(2 * (m_capacity > 1 ? m_capacity : 1), true);
            m_size = size;
            std::memcpy(static_cast<void*>(&m_data[m_size]), copy, sizeof(T));
        }
        else
        {
            std::memcpy(static_cast<void*>(&m_data[m_size]), static_cast<const void*>(&value), sizeof(T));
        }
        ++m_size;
    }

    T popBack()
    {
        OV_ASSERT(m_size>0, 4);
        --m_size;
        return m_data[m_size];
    }

    // The last element moves into slot idx; the order of the others is not kept.
    void removeAt(u64 idx)
    {
        OV_ASSERT(idx<m_size, 4);
        --m_size;
        std::memmove(static_cast<void*>(&m_data[idx]), static_cast<const void*>(&m_data[m_size]), sizeof(T));
    }

    // Index of the first element equal to value, or -1.
    s64 find(const T& value) const
    {
        for (u64 i = 0; i < m_size; ++i)
        {
            if (m_data[i] == value)
                return static_cast<s64>(i);
        }
        return -1;
    }

    void clear() { m_size = 0; }

    T& operator[](u64 idx) { return m_data[idx]; }
    const T& operator[](u64 idx) const { return m_data[idx]; }

    T* begin() { return m_data; }
    const T* begin() const { return m_data; }
    u64 getSize() const { return m_size; }
    u64 getCapacity() const { return m_capacity; }

private:
    void init(u64 n)
    {
        m_data = nullptr;
        m_size = 0;
        m_capacity = 0;
        T* block = nullptr;
        if (n <= std::numeric_limits<u64>::max() / sizeof(T))
            block = allocate(n * sizeof(T));
        if (block == nullptr)
            return;  // no storage: an empty array
        for (u64 i = 0; i < n; ++i)
            new (&block[i]) T;
        m_data = block;
        m_size = n;
        m_capacity = n;
    }

    static T* allocate(u64 bytes)
    {
        void* ptr = Alloc::getInstance()->allocate(bytes, "Array", 75);
        OV_ASSERT((((u64)ptr) & 0xf) == 0, 5);
        return static_cast<T*>(ptr);
    }

    static void deallocate(T* ptr)
    {
        OV_ASSERT((((u64)ptr) & 0xf) == 0, 5);
        Alloc::getInstance()->deallocate(ptr);
    }

    T* m_data;
    u64 m_size;
    u64 m_capacity;
};
}  // namespace Orvell
