#include <orvell/world/worldrtgpu/factory/WorldRTGpuFactoryImpl.h>

#include <orvellcommon/base/Assert.h>
#include <orvellcommon/base/Log.h>

#include <limits>
#include <memory>

namespace Orvell
{
namespace
{
void writeZeros(DataStreamWriter& writer, u64 count)
{
    static const char zeros[16] = {};
    while (count > 0)
    {
        const u64 n = count < sizeof(zeros) ? count : sizeof(zeros);
        writer.write(zeros, n);
        count -= n;
    }
}
}  // namespace

void WorldRTGpuFactoryImpl::ArchiveWriterWOffset::reset()
{
    DataStreamWriter::reset();
    m_offsets.clear();
}

void WorldRTGpuFactoryImpl::ArchiveWriterWOffset::read(void*, u64)
{
    assertFailed(__FILE__, __LINE__, "not implemented", "", 5);
}

void WorldRTGpuFactoryImpl::ArchiveWriterWOffset::skip(u64)
{
    assertFailed(__FILE__, __LINE__, "not implemented", "", 5);
}

void WorldRTGpuFactoryImpl::ArchiveWriterWOffset::writeRecord(const void* data, u64 bytes)
{
    alignStream(*this, 16);
    // Offsets are 32-bit in the light header: a record must start below 4 GiB.
    OV_ASSERT(getSize() <= std::numeric_limits<u32>::max(), "record archive too large", 5);
    m_offsets.pushBack(u32(getSize()));
    write(data, bytes);
}

void WorldRTGpuFactoryImpl::alignStream(DataStreamWriter& writer, u64 alignment)
{
    if (alignment == 0)
        return;
    const u64 rest = writer.getSize() % alignment;
    if (rest != 0)
        writeZeros(writer, alignment - rest);
}

cmx::Buffer<char>* allocateDeviceBuffer(cmx::Device* device, u64 size, int* status, int tag)
{
    OV_ASSERT(device != nullptr && status != nullptr, "no device or status", 4);
    *status = 0;
    const double gib = 1024.0 * 1024.0 * 1024.0;
    const u64 maxAlloc = device->getMaxAllocSize();
    Logger* log = Logger::getInstance();
    int type = cmx::BUFFER;
    if (size > maxAlloc)
    {
        log->print(LOG_GPU,
                   "Allocation Size is more than max allocation size of the device (%3.2fGB).\nTrying to allocate "
                   "%3.2fGB.\n",
                   double(maxAlloc) / gib, double(size) / gib);
        type = cmx::BUFFER_ZERO_COPY;
    }
    std::unique_ptr<cmx::Buffer<char>> buffer(new cmx::Buffer<char>(device, size, type, tag));
    if (buffer->hasMemory() || size == 0)
        return buffer.release();
    log->print(LOG_ERROR, "Buffer allocation failed %3.2fGB\n", double(size) / gib);
    buffer.reset();
    buffer.reset(new cmx::Buffer<char>(device, size, cmx::BUFFER_ZERO_COPY, tag));
    if (!buffer->hasMemory())
    {
        *status = 2;
        return nullptr;
    }
    log->print(LOG_ERROR, "Buffer allocated using zero copy mem %3.2fGB\n", double(size) / gib);
    return buffer.release();
}
}  // namespace Orvell
