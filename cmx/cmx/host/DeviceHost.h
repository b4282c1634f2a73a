/*
 * Declares the device kind that answers the queue and sync operations of Device at once and adds
 * typed memory operations on buffers. Those are member templates, which cannot be virtual, so a
 * caller needs a DeviceHost, not just a Device, to reach them.
 */
#pragma once
// The host device: buffers are plain process memory and no kernels run.

#include <cmx/Device.h>

namespace cmx
{

template <typename T>
class Buffer;

struct DeviceHost : public Device
{
    DeviceHost();

    void initialize(const DeviceConfig* config) override;
    void release() override;
    void waitForSync(SyncObject* syncObj) override;
    void finish() override;
    bool isSyncComplete(SyncObject* syncObj) override;
    void flush() override;
    uint64_t getExecutionTime(SyncObject* syncObj) override;
    bool isExtensionSupported(int index) const override;

    // Memory operations of the buffer layer (defined with cmx::Buffer).
    template <typename T> void allocate(Buffer<T>* buf, uint64_t nElems, int type);
    template <typename T> void deallocate(Buffer<T>* buf);
    template <typename T> void readBuffer(T* dst, const Buffer<T>* src, uint64_t nElems, uint64_t offsetNElems);
    template <typename T> void writeBuffer(Buffer<T>* dst, const T* src, uint64_t nElems, uint64_t offsetNElems);
    template <typename T>
    void copyBuffer(Buffer<T>* dst, const Buffer<T>* src, uint64_t nElems, uint64_t dstOffsetNElems);
    template <typename T> void map(Buffer<T>* buf, uint64_t nElems, T** out, bool blocking);
    template <typename T> void unmap(Buffer<T>* buf, T* ptr);
    template <typename T> void clear(Buffer<T>* buf);
    // Repeats the pattern over the whole buffer, whose size in bytes must be a multiple of
    // patternSize.
    void fill(Buffer<unsigned char>* buf, const char* pattern, int patternSize);

    // The index is the extension number; isExtensionSupported repeats the length 4 as a literal,
    // so change both together.
    bool m_extensionSupport[4];
};

} // namespace cmx
