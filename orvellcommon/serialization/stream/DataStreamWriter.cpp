/*
 * Sets the starting capacity and overrides the reading side of the base stream.
 */
#include <orvellcommon/serialization/stream/DataStreamWriter.h>

#include <orvellcommon/base/Assert.h>

namespace Orvell
{
DataStreamWriter::DataStreamWriter(u64 capacity) : DataStream(WithCapacity(), capacity)
{
}

void DataStreamWriter::read(void*, u64)
{
    assertFailed(__FILE__, __LINE__, "0", "", 5);
}

void DataStreamWriter::skip(u64)
{
}

StreamBase* DataStreamWriter::clone() const
{
    // There is no return statement, so this relies on assertFailed not returning.
    assertFailed(__FILE__, __LINE__, "not implemented", "", 5);
}
}  // namespace Orvell
