#pragma once

// The radix sort over any allocator; radixSort32 instantiates it with the tracking allocator.

#include <orvellcommon/base/Assert.h>
#include <orvellcommon/base/memory/Allocator.h>
#include <orvellcommon/math/Array.h>
#include <orvellcommon/sort/RadixSort.h>

#include <cstring>

namespace Orvell
{
namespace radixsort
{
inline u32 keyOf(const SortData& d) { return d.m_key; }
inline u32 keyOf(u32 k) { return k; }

template <typename T, typename Alloc>
void sort32(T* data, int n)
{
    OV_ASSERT(n >= 0, "negative element count", 4);
    if (n <= 1)
        return;

    Array<T, 0, Alloc> temp(static_cast<u64>(n));
    if (temp.begin() == nullptr)
        raiseOutOfMemory("Array");  // nothing touched yet

    T* src = data;
    T* dst = temp.begin();
    for (u32 shift = 0; shift < 32; shift += 8)
    {
        s32 start[256];
        s32 offset[256];
        std::memset(start, 0, sizeof(start));
        for (int i = 0; i < n; ++i)
            ++start[(keyOf(src[i]) >> shift) & 0xFF];

        s32 sum = 0;
        for (int b = 0; b < 256; ++b)
        {
            const s32 count = start[b];
            start[b] = sum;
            offset[b] = 0;
            sum += count;
        }

        for (int i = 0; i < n; ++i)
        {
            const u32 digit = (keyOf(src[i]) >> shift) & 0xFF;
            dst[start[digit] + offset[digit]] = src[i];
            ++offset[digit];
        }

        T* t = src;
        src = dst;
        dst = t;
    }
    // Four passes: the sorted data is back in the caller's array.
}
}  // namespace radixsort
}  // namespace Orvell
