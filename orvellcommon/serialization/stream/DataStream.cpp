/*
 * Moves bytes to or from memory in a direction fixed at construction: m_write selects the stream's
 * own buffer or the caller's source bytes. The write, read and skip methods check direction and
 * length before they change m_pos, so a refused call leaves the position alone.
 */
#include <orvellcommon/serialization/stream/DataStream.h>

#include <orvellcommon/base/Assert.h>

#include <algorithm>
#include <cstring>
#include <limits>

namespace Orvell
{
DataStream::DataStream() : m_write(true), m_source(nullptr), m_size(0)
{
    m_buffer.resize(INITIAL_SIZE, false);
}

DataStream::DataStream(const char* data, u64 size) : m_write(data == nullptr), m_source(data), m_size(data ? size : 0)
{
    if (m_write)
        m_buffer.resize(INITIAL_SIZE, false);
}

DataStream::DataStream(WithCapacity, u64 initialCapacity) : m_write(true), m_source(nullptr), m_size(0)
{
    m_buffer.resize(initialCapacity, false);
}

void DataStream::reset()
{
    m_pos = 0;
}

void DataStream::write(const void* data, u64 bytes)
{
    OV_ASSERT(m_write, 5);
    if (bytes == 0)
        return;
    // Keeps both m_pos + bytes and the later 2 * m_pos from wrapping around.
    OV_ASSERT(bytes <= std::numeric_limits<u64>::max() / 2 - m_pos, "data stream too long", 5);
    const u64 end = m_pos + bytes;
    if (end >= m_buffer.getSize())
        m_buffer.resize(std::max(2 * m_pos, end), true);
    std::memcpy(m_buffer.begin() + m_pos, data, bytes);
    m_pos = end;
}

void DataStream::read(void* data, u64 bytes)
{
    OV_ASSERT(!m_write, 5);
    // Compares with the remaining length because m_pos + bytes could wrap; m_pos never exceeds
    // m_size, so the subtraction cannot.
    OV_ASSERT(bytes <= m_size - m_pos, "read past the end of the data stream", 5);
    if (bytes == 0)
        return;
    std::memcpy(data, m_source + m_pos, bytes);
    m_pos += bytes;
}

void DataStream::skip(u64 bytes)
{
    OV_ASSERT(!m_write, 5);
    OV_ASSERT(bytes <= m_size - m_pos, "skip past the end of the data stream", 5);
    m_pos += bytes;
}

StreamBase* DataStream::clone() const
{
    if (m_write)
        return new DataStream();
    return new DataStream(m_source, m_size);
}

const char* DataStream::getData() const
{
    return m_write ? m_buffer.begin() : m_source;
}
}  // namespace Orvell
