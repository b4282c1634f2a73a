#pragma once
// A write-only in-memory stream with a chosen starting capacity: scene objects serialise their
// device records through it (lights, grids, lookup tables) before the bytes go to a device.
// It only appends; reading (code 5) and making a reader (code 5) are refused, skipping does
// nothing.

#include <orvellcommon/serialization/stream/DataStream.h>

namespace Orvell
{
class DataStreamWriter : public DataStream
{
public:
    OV_DECLARE_ALLOCATOR(DataStreamWriter)

    // The whole capacity is allocated at once (code 14 when it cannot be). Appends grow the
    // buffer to max(2 * size, size + n) when size + n reaches the capacity.
    explicit DataStreamWriter(u64 capacity);
    ~DataStreamWriter() override = default;

    void read(void* data, u64 bytes) override;
    void skip(u64 bytes) override;
    StreamBase* clone() const override;

    // Bytes written so far (also the write position).
    u64 getSize() const { return getPosition(); }
    // Allocated bytes; those at and past getSize() carry no meaning.
    u64 getCapacity() const { return getBufferSize(); }
};
}  // namespace Orvell
