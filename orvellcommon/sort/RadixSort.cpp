/*
 * Forwards both overloads to one template, so records and bare keys differ only in keyOf.
 */
#include <orvellcommon/sort/RadixSort.h>
#include <orvellcommon/sort/RadixSortImpl.h>

namespace Orvell
{
void radixSort32(SortData* data, int n)
{
    radixsort::sort32<SortData, MemCheckAllocator>(data, n);
}

void radixSort32(u32* data, int n)
{
    radixsort::sort32<u32, MemCheckAllocator>(data, n);
}
}  // namespace Orvell
