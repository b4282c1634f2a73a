#pragma once
// Stream helpers of the texture records: the generic array encoding (u64 element count, u64
// capacity, elements) with bounded reading.

#include <orvellcommon/base/Assert.h>
#include <orvellcommon/math/Array.h>
#include <orvellcommon/serialization/stream/DataStream.h>
#include <orvellcommon/serialization/stream/StreamBase.h>

namespace Orvell
{
namespace TextureStream
{
template <typename T, int N>
void writeArray(StreamBase* stream, const Array<T, N>& array)
{
    const u64 count = array.getSize();
    const u64 capacity = array.getCapacity() < count ? count : array.getCapacity();
    stream->write(&count, sizeof(count));
    stream->write(&capacity, sizeof(capacity));
    if (count > 0)
        stream->write(array.begin(), count * sizeof(T));
}

// Writes count elements as an array record whose capacity equals its count.
template <typename T>
void writeElements(StreamBase* stream, const T* data, u64 count)
{
    stream->write(&count, sizeof(count));
    stream->write(&count, sizeof(count));
    if (count > 0)
        stream->write(data, count * sizeof(T));
}

// Reads an array record into array. The stored count is checked against its capacity, against
// maxCount and, for in-memory streams, against the bytes left; the array grows only as elements
// actually arrive, so a damaged count can neither read out of bounds nor allocate at will.
// Failures raise code 5.
template <typename T, int N>
void readArray(StreamBase* stream, Array<T, N>& array, u64 maxCount)
{
    u64 count = 0, capacity = 0;
    stream->read(&count, sizeof(count));
    stream->read(&capacity, sizeof(capacity));
    OV_ASSERT(count <= capacity, "stored element count exceeds the stored capacity", 5);
    OV_ASSERT(count <= maxCount, "stored element count out of range", 5);
    if (const DataStream* data = dynamic_cast<const DataStream*>(stream))
        OV_ASSERT(count <= data->getRemaining() / sizeof(T), "stored element count exceeds the stream", 5);

    const u64 chunk = (u64(1) << 22) / sizeof(T);
    array.clear();
    u64 done = 0;
    while (done < count)
    {
        const u64 n = count - done < chunk ? count - done : chunk;
        array.resize(done + n, true);
        stream->read(&array[done], n * sizeof(T));
        done += n;
    }
}
}  // namespace TextureStream
}  // namespace Orvell
