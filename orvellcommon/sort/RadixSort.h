#pragma once

#include <orvellcommon/base/Types.h>

namespace Orvell
{
// Key-value record of the radix sort: the key first, then the payload (usually the index of
// the record the key belongs to). Also the pair layout of the device sorts.
struct SortData
{
    u32 m_key;
    u32 m_value;
};
static_assert(sizeof(SortData) == 8, "SortData layout");

// Stable least-significant-digit radix sort on 32-bit unsigned keys, one byte per pass.
// Sorts the n records in place by m_key, ascending as unsigned integers; records with equal
// keys keep their input order. Uses one temporary array of n elements from the tracking
// allocator: when it cannot be had, the caller's data is left untouched and code 14 is
// raised. A negative n raises code 4.
void radixSort32(SortData* data, int n);
// The same for bare keys.
void radixSort32(u32* data, int n);
}  // namespace Orvell
