#pragma once

#include <orvellcommon/math/Array.h>

#include <unordered_map>

namespace Orvell
{
// An array of pointers that also finds an element by its address in constant time, so that the
// material system registers and removes one of many thousands of nodes and materials without a
// walk of its list. Same interface and order as Array: a removal moves the last element into the
// gap. When an address is listed twice (or the address table could not take an entry) find walks
// the array as Array does.
template <typename T>
class AddressIndexedArray
{
public:
    u64 getSize() const { return m_array.getSize(); }
    T operator[](u64 idx) const { return m_array[idx]; }

    void pushBack(T value)
    {
        m_array.pushBack(value);
        if (m_walk)
            return;
        try
        {
            if (!m_positions.emplace(value, m_array.getSize() - 1).second)
                m_walk = true;
        }
        catch (...)
        {
            m_walk = true;
        }
    }

    // Index of the element equal to value, or -1.
    s64 find(T value) const
    {
        if (m_walk)
            return m_array.find(value);
        const auto it = m_positions.find(value);
        return it != m_positions.end() ? static_cast<s64>(it->second) : -1;
    }

    void removeAt(u64 idx)
    {
        const T removed = m_array[idx];
        m_array.removeAt(idx);
        if (m_walk)
            return;
        m_positions.erase(removed);
        if (idx < m_array.getSize())
            m_positions[m_array[idx]] = idx;  // the moved element (an existing entry: no allocation)
    }

    void clear()
    {
        m_array.clear();
        m_positions.clear();
        m_walk = false;
    }

private:
    Array<T> m_array;
    std::unordered_map<T, u64> m_positions;
    bool m_walk = false;  // find walks the array
};
}  // namespace Orvell
