#pragma once

#include <orvellcommon/base/memory/Allocator.h>
#include <orvellcommon/math/Array.h>
#include <orvellcommon/serialization/stream/StreamBase.h>

namespace Orvell
{
// In-memory byte stream.
//
// A write stream (built without outside bytes) appends to a buffer of its own, which starts at
// INITIAL_SIZE bytes and grows as writes need; getData() and getPosition() together are the
// bytes written. A read stream reads from bytes the caller keeps alive (not copied, not owned)
// and knows their length: a read or skip past the end raises code 5 and leaves the position
// where it was, so bad or truncated data can never be read out of bounds. Readers validate
// stored counts against getRemaining() before they allocate for them.
//
// Writing to a read stream or reading from a write stream raises code 5.
class DataStream : public StreamBase
{
public:
    OV_DECLARE_ALLOCATOR(DataStream)

    static constexpr u64 INITIAL_SIZE = 8192;

    // A write stream.
    DataStream();
    // data null: a write stream. Otherwise a read stream over the 'size' bytes at data.
    DataStream(const char* data, u64 size);
    ~DataStream() override = default;
    DataStream(const DataStream&) = delete;
    DataStream& operator=(const DataStream&) = delete;

    void reset() override;
    // Grows the buffer, keeping its content, to max(2 * position, position + bytes) when
    // position + bytes reaches its size.
    void write(const void* data, u64 bytes) override;
    void read(void* data, u64 bytes) override;
    void skip(u64 bytes) override;
    u64 getPosition() const override { return m_pos; }
    // Read stream: the same bytes from position 0. Write stream: a new, empty write stream.
    StreamBase* clone() const override;

    // The buffer (write stream) or the source bytes (read stream).
    const char* getData() const;
    bool isWriting() const { return m_write; }
    // Read stream: the source length. Write stream: the bytes written so far.
    u64 getSize() const { return m_write ? m_pos : m_size; }
    // Bytes a read stream has left; 0 for a write stream.
    u64 getRemaining() const { return m_write ? 0 : m_size - m_pos; }
    // Allocated length of a write stream's buffer (not the written length).
    u64 getBufferSize() const { return m_buffer.getSize(); }

protected:
    // A write stream whose buffer starts at initialCapacity bytes, allocated at once.
    struct WithCapacity
    {
    };
    DataStream(WithCapacity, u64 initialCapacity);

private:
    bool m_write;
    u64 m_pos = 0;
    const char* m_source;
    u64 m_size;
    Array<char> m_buffer;
};
}  // namespace Orvell
