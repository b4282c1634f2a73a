#pragma once

#include <orvellcommon/base/Node.h>
#include <orvellcommon/base/memory/Allocator.h>
#include <orvellcommon/math/Array.h>
#include <orvellcommon/math/Math.h>

#include <set>

namespace Orvell
{
// A flat array of elements of one or more 32-bit channels, all integers or all floats, stored
// channel-interleaved: channel c of element i is at byte (i * channels + c) * 4.
class DataBuffer : public Node
{
public:
    OV_DECLARE_ALLOCATOR(DataBuffer)

    enum ElementType : u32
    {
        TYPE_INT32 = 0,
        TYPE_FLOAT32 = 1,
    };

    // Refuses (code 1) zero channels and element types other than TYPE_INT32 and TYPE_FLOAT32.
    DataBuffer(u32 channels, u32 type);
    ~DataBuffer() override = default;

    // Bytes of nElems elements of 'channels' channels, in checked 64-bit arithmetic: false for
    // zero channels or when the count does not fit in 64 bits.
    static bool computeByteCount(u64 nElems, u32 channels, u64* bytesOut);

    // Resizes the data to 'bytes' bytes, keeping what it held.
    void resize(u64 bytes);
    // Copies 'bytes' bytes to the start of the data; more bytes than the data holds are refused
    // (code 1) and nothing is copied.
    void setData(const void* src, u64 bytes);

    const u8* begin() const { return m_data.begin(); }
    u64 getSize() const { return m_data.getSize(); }
    u64 getNElems() const { return m_data.getSize() / (u64(m_channels) * 4); }
    u32 getChannels() const { return m_channels; }
    u32 getType() const { return m_type; }

    // Channels 0 to 3 of element i as floats (integers converted); channels the buffer lacks are
    // 0. The caller keeps i below getNElems().
    float4 get(u64 i) const;

private:
    Array<u8> m_data;
    u32 m_channels;
    u32 m_type;
};

// The registry of the data buffers in use. Every add and remove tells the observers (change
// flag CHANGE_DATA_BUFFER_MANAGER), also when it changed nothing. Consumers number the buffers
// by their position in one getDataBuffers enumeration, which runs in ascending address order.
// Registration takes no reference; the destructor releases one reference of every buffer still
// registered.
class DataBufferManager : public Observable
{
public:
    OV_DECLARE_ALLOCATOR(DataBufferManager)

    DataBufferManager();
    ~DataBufferManager() override;
    DataBufferManager(const DataBufferManager&) = delete;
    DataBufferManager& operator=(const DataBufferManager&) = delete;

    void add(const DataBuffer* buffer);
    void remove(const DataBuffer* buffer);
    // Empties out (keeping its storage) and appends every registered buffer by ascending address.
    void getDataBuffers(Array<const DataBuffer*>& out) const;
    u64 getNumDataBuffers() const { return m_dataBuffers.size(); }

private:
    std::set<const DataBuffer*> m_dataBuffers;
};
}  // namespace Orvell
