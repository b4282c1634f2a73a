#pragma once
// The GPU scene compile's own helpers. Scene objects serialise their device records (lights,
// grids, lookup tables) into in-memory writers; the archive writer places each record on a
// 16-byte boundary and keeps a table of the record offsets. Compiled scene sections get their
// device buffers through allocateDeviceBuffer.

#include <cmx/Buffer.h>
#include <orvellcommon/math/Array.h>
#include <orvellcommon/serialization/stream/DataStreamWriter.h>

namespace Orvell
{
class WorldRTGpuFactoryImpl
{
public:
    // Records on 16-byte boundaries, record k starting at byte getOffsets()[k]. Reading, skipping
    // and making a reader are refused (code 5).
    class ArchiveWriterWOffset : public DataStreamWriter
    {
    public:
        OV_DECLARE_ALLOCATOR(ArchiveWriterWOffset)

        explicit ArchiveWriterWOffset(u64 capacity) : DataStreamWriter(capacity) {}

        // Also forgets the recorded offsets; the capacity stays.
        void reset() override;
        void read(void* data, u64 bytes) override;
        void skip(u64 bytes) override;
        // Pads with zeros to the next multiple of 16, records that offset, appends the bytes.
        void writeRecord(const void* data, u64 bytes);

        const Array<u32>& getOffsets() const { return m_offsets; }

    private:
        Array<u32> m_offsets;
    };

    // Appends zero bytes until the writer's size is a multiple of alignment (nothing when it is).
    static void alignStream(DataStreamWriter& writer, u64 alignment);
};

// A byte buffer of size bytes on device, under the memory tag: in device memory when the device
// allows single allocations of that size and grants it, otherwise in host memory the device reads
// directly ("zero copy"), each step logged. status is set to 0, or to 2 when neither kind of
// memory is granted; the result is then null. A zero-byte request returns its buffer at once.
cmx::Buffer<char>* allocateDeviceBuffer(cmx::Device* device, u64 size, int* status, int tag);
}  // namespace Orvell
