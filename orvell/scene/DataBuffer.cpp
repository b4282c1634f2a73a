/*
 * Stores elements of 32-bit integers or floats as raw bytes and reads them back as float4, while a
 * manager tracks a set of buffers and notifies its observers when the set changes. A buffer must
 * be resized before setData, which copies into existing storage and never grows it.
 */
#include <orvell/scene/DataBuffer.h>

#include <orvellcommon/base/Assert.h>

#include <cstring>
#include <limits>

namespace Orvell
{
DataBuffer::DataBuffer(u32 channels, u32 type) : Node(NODE_DATA_BUFFER, nullptr), m_channels(channels), m_type(type)
{
    OV_ASSERT(channels != 0, "a data buffer needs at least one channel", 1);
    OV_ASSERT(type == TYPE_INT32 || type == TYPE_FLOAT32, "unknown data buffer element type", 1);
}

bool DataBuffer::computeByteCount(u64 nElems, u32 channels, u64* bytesOut)
{
    if (channels == 0)
        return false;
    const u64 elementBytes = u64(channels) * 4;  // cannot overflow: channels < 2^32
    // Dividing the limit avoids a product that wraps: with 4 channels, 2^60 elements would need
    // 2^64 bytes and are refused, leaving bytesOut unwritten.
    if (nElems > std::numeric_limits<u64>::max() / elementBytes)
        return false;
    *bytesOut = nElems * elementBytes;
    return true;
}

void DataBuffer::resize(u64 bytes)
{
    if (bytes == 0)
    {
        m_data.clear();
        return;
    }
    m_data.resize(bytes, true);
}

void DataBuffer::setData(const void* src, u64 bytes)
{
    OV_ASSERT(bytes <= m_data.getSize(), "more data than the buffer holds", 1);
    if (bytes != 0)
        std::memcpy(m_data.begin(), src, bytes);
}

float4 DataBuffer::get(u64 i) const
{
    float4 r(0.f, 0.f, 0.f, 0.f);
    const u64 b = i * u64(m_channels);
    // Channels past the fourth are dropped and missing ones stay 0. The index is not checked here.
    const u32 n = m_channels < 4 ? m_channels : 4;
    const u8* base = m_data.begin() + b * 4;
    for (u32 c = 0; c < n; ++c)
    {
        if (m_type == TYPE_FLOAT32)
        {
            float v;
            std::memcpy(&v, base + 4 * c, 4);
            r[c] = v;
        }
        else
        {
            s32 v;
            std::memcpy(&v, base + 4 * c, 4);
            // Integers beyond 2^24 in magnitude may be rounded.
            r[c] = float(v);
        }
    }
    return r;
}

DataBufferManager::DataBufferManager() : Observable(NODE_OTHER, "", CHANGE_DATA_BUFFER_MANAGER)
{
}

DataBufferManager::~DataBufferManager()
{
    // Releases the buffers still in the set; one taken out by remove is not released here.
    for (const DataBuffer* buffer : m_dataBuffers)
        const_cast<DataBuffer*>(buffer)->release();
    m_dataBuffers.clear();
}

void DataBufferManager::add(const DataBuffer* buffer)
{
    m_dataBuffers.insert(buffer);
    notify(-1);
}

void DataBufferManager::remove(const DataBuffer* buffer)
{
    m_dataBuffers.erase(buffer);
    notify(-1);
}

void DataBufferManager::getDataBuffers(Array<const DataBuffer*>& out) const
{
    out.clear();
    for (const DataBuffer* buffer : m_dataBuffers)
        out.pushBack(buffer);
}
}  // namespace Orvell
