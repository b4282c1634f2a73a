/*
 * Gives the answers of a device that has no command queue: waiting, flushing and finishing do
 * nothing, and a sync object counts as complete at once. Only the pattern fill touches memory.
 */
#include <cmx/host/DeviceHost.h>

#include <cmx/Buffer.h>
#include <cmx/Common.h>

#include <cstring>

namespace cmx
{

DeviceHost::DeviceHost() : Device(TYPE_HOST), m_extensionSupport{true, true, false, false}
{
}

void DeviceHost::initialize(const DeviceConfig*)
{
}

void DeviceHost::release()
{
}

void DeviceHost::waitForSync(SyncObject*)
{
}

void DeviceHost::finish()
{
}

bool DeviceHost::isSyncComplete(SyncObject*)
{
    return true;
}

void DeviceHost::flush()
{
}

uint64_t DeviceHost::getExecutionTime(SyncObject*)
{
    return ~uint64_t(0);
}

bool DeviceHost::isExtensionSupported(int index) const
{
    // The range test runs first, so an index outside 0 to 3 gives false without reading the array.
    return index >= 0 && index < 4 && m_extensionSupport[index];
}

void DeviceHost::fill(Buffer<unsigned char>* src, const char* pattern, int patternSize)
{
    // This check must precede the next one, which takes a remainder by the pattern size.
    OV_ASSERT(patternSize > 0, 4);
    OV_ASSERT(src->getSize()%patternSize == 0, 4);
    unsigned char* dst = static_cast<unsigned char*>(src->m_ptr);
    uint64_t n = src->getSize() / uint64_t(patternSize);
    for (uint64_t i = 0; i < n; i++)
        memcpy(dst + i * uint64_t(patternSize), pattern, size_t(patternSize));
}

} // namespace cmx
