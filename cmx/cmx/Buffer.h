#pragma once
// Typed device buffers: memory that kernels read and write, on an OpenCL device
// or on the host device, with per-device and per-tag memory accounting.

#include <cmx/Common.h>
#include <cmx/Device.h>
#include <cmx/cl/DeviceCL.h>
#include <cmx/host/DeviceHost.h>

#include <cstring>
#include <new>
#include <type_traits>

namespace cmx
{

// Buffer types of the allocation operations.
enum : int
{
    BUFFER = 0,
    BUFFER_WRITE_ONLY = 4,
    BUFFER_ZERO_COPY = 8,
};

// What every buffer has, whatever its element type (kernel binding reads m_ptr).
class BufferBase
{
public:
    virtual ~BufferBase();
    // Size of the memory in bytes.
    virtual uint64_t getByteSize() const = 0;

    Device* m_device = nullptr;
    uint64_t m_size = 0;      // elements, never bytes
    void* m_ptr = nullptr;    // cl_mem on the OpenCL device, the element array on the host
    void* m_hostPtr = nullptr; // OpenCL only: host block behind a buffer made over host memory
    bool m_allocated = false;
    int m_memTag = MEMTAG_UNTAGGED;
};

template <typename T>
class Buffer : public BufferBase
{
public:
    typedef T ElementType;

    Buffer() = default;
    Buffer(Device* device, uint64_t nElems, int type = BUFFER, int memTag = MEMTAG_UNTAGGED)
    {
        allocate(device, nElems, type, memTag);
    }
    ~Buffer() override { release(); }

    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;

    // Binds the buffer to `device` and creates its memory. A refused OpenCL
    // allocation is logged and leaves the buffer bound without memory.
    void allocate(Device* device, uint64_t nElems, int type = BUFFER, int memTag = MEMTAG_UNTAGGED)
    {
        OV_ASSERT(m_device == 0, 14);
        OV_ASSERT(device != 0, 14);
        // Checked before any memory exists, so that a bad tag leaves nothing behind.
        OV_ASSERT(memTag >= 0 && memTag < MEMTAG_MAX, 4);
        m_device = device;
        m_size = 0;
        m_ptr = nullptr;
        m_hostPtr = nullptr;
        m_memTag = memTag;
        if (nElems == 0)
            return;
        allocateOnDevice(nElems, type);
        // Only memory the device granted is counted.
        if (m_ptr)
        {
            setMemTag(memTag, int64_t(nElems * sizeof(T)));
            m_allocated = true;
        }
    }

    uint64_t getSize() const { return m_size; }
    uint64_t getByteSize() const override { return m_size * sizeof(T); }
    bool hasMemory() const { return m_ptr != nullptr; }

    int getType() const
    {
        OV_ASSERT(m_device != 0, 4);
        return m_device->getType();
    }

    // Host memory into elements [offsetNElems, offsetNElems + nElems).
    void write(const T* src, uint64_t nElems, uint64_t offsetNElems = 0, SyncObject* syncObj = nullptr)
    {
        if (nElems == 0)
            return;
        checkRange(nElems, offsetNElems);
        onDevice([&](DeviceCL* device) { device->writeBuffer(this, src, nElems, offsetNElems, syncObj); },
                 [&](DeviceHost* device) { device->writeBuffer(this, src, nElems, offsetNElems); });
    }

    // The first nElems elements of src into elements from offsetNElems on.
    void write(const Buffer<T>& src, uint64_t nElems, uint64_t offsetNElems = 0, SyncObject* syncObj = nullptr)
    {
        if (nElems == 0)
            return;
        OV_ASSERT(nElems <= m_size, 2);
        OV_ASSERT(nElems <= src.m_size, 2);
        checkRange(nElems, offsetNElems);
        onDevice([&](DeviceCL* device) { device->copyBuffer(this, &src, nElems, offsetNElems, syncObj); },
                 [&](DeviceHost* device) { device->copyBuffer(this, &src, nElems, offsetNElems); });
    }

    // Elements [offsetNElems, offsetNElems + nElems) into host memory.
    void read(T* dst, uint64_t nElems, uint64_t offsetNElems = 0, SyncObject* syncObj = nullptr) const
    {
        if (nElems == 0)
            return;
        checkRange(nElems, offsetNElems);
        onDevice([&](DeviceCL* device) { device->readBuffer(dst, this, nElems, offsetNElems, syncObj); },
                 [&](DeviceHost* device) { device->readBuffer(dst, this, nElems, offsetNElems); });
    }

    // Host pointer to the first nElems elements; all-ones means the whole buffer.
    T* map(uint64_t nElems = ~uint64_t(0), bool blocking = false)
    {
        T* out = nullptr;
        uint64_t count = nElems == ~uint64_t(0) ? m_size : nElems;
        OV_ASSERT(count <= m_size, 2);
        onDevice([&](auto* device) { device->map(this, count, &out, blocking); });
        return out;
    }

    void unmap(T* ptr)
    {
        onDevice([&](auto* device) { device->unmap(this, ptr); });
    }

    // Sets every byte to zero.
    void clear()
    {
        onDevice([&](auto* device) { device->clear(this); });
    }

    // Repeats a pattern over the buffer (byte buffers only).
    void fill(const char* pattern, int patternSize)
    {
        static_assert(std::is_same<T, unsigned char>::value, "fill is only available on Buffer<unsigned char>");
        onDevice([&](auto* device) { device->fill(this, pattern, patternSize); });
    }

    // Grows the buffer (never shrinks). With copyData the first old-size elements
    // keep their values; the new memory is obtained before the old is given back,
    // so a refused allocation leaves the buffer and its contents as they were.
    void resize(uint64_t nElems, bool copyData)
    {
        OV_ASSERT(m_device != 0, 14);
        if (!m_allocated)
        {
            OV_ASSERT(m_ptr == 0, 14);
            if (nElems > 0)
            {
                allocateOnDevice(nElems, BUFFER);
                if (m_ptr)
                {
                    setMemTag(m_memTag, int64_t(nElems * sizeof(T)));
                    m_allocated = true;
                }
            }
            return;
        }
        if (nElems <= m_size)
            return;
        Device* device = m_device;
        if (copyData)
        {
            Buffer<T> fresh;
            fresh.allocate(device, nElems, BUFFER, m_memTag);
            if (!fresh.m_ptr)
                return;
            fresh.write(*this, m_size, 0, nullptr);
            finishDevice(device);
            release();
            takeFrom(fresh);
        }
        else
        {
            int tag = m_memTag;
            release();
            allocate(device, nElems, BUFFER, tag);
            finishDevice(device);
        }
    }

    // Wraps memory created elsewhere; touches no counter and does not mark the buffer allocated.
    void setRawPtr(Device* device, T* ptr, uint64_t nElems, int type)
    {
        OV_ASSERT(type == BUFFER, 4);
        OV_ASSERT(device != 0, 4);
        OV_ASSERT(device->m_type != TYPE_DX11, 4);
        if (m_device)
            OV_ASSERT(m_device == device, 4);
        m_device = device;
        m_ptr = ptr;
        m_size = nElems;
    }

    // Stores the tag and adds the byte delta to the device's counter for it.
    void setMemTag(int tag, int64_t deltaBytes)
    {
        // A stored bad tag would make the release in the destructor fail.
        OV_ASSERT(tag >= 0 && tag < MEMTAG_MAX, 4);
        m_memTag = tag;
        if (m_device)
            m_device->addMemTagUsage(tag, deltaBytes);
    }

    // Gives the memory back and unbinds the buffer.
    void release()
    {
        if (m_allocated)
        {
            setMemTag(m_memTag, -int64_t(m_size * sizeof(T)));
            if (m_device)
            {
                switch (m_device->getType())
                {
                case TYPE_CL:
                    static_cast<DeviceCL*>(m_device)->deallocate(this);
                    break;
                case TYPE_HOST:
                    static_cast<DeviceHost*>(m_device)->deallocate(this);
                    break;
                default:
                    break;
                }
            }
        }
        m_device = nullptr;
        m_ptr = nullptr;
        m_size = 0;
        m_allocated = false;
    }

    // Marks a wrapped buffer as owning its memory (so that release gives it back).
    void markAllocated(int memTag)
    {
        OV_ASSERT(memTag >= 0 && memTag < MEMTAG_MAX, 4);
        m_allocated = true;
        m_memTag = memTag;
    }

private:
    void checkRange(uint64_t nElems, uint64_t offsetNElems) const
    {
        OV_ASSERT(nElems <= m_size, 2);
        OV_ASSERT(offsetNElems <= m_size, 2);
        OV_ASSERT(nElems+offsetNElems <= m_size, 2);
    }

    // Runs clOp on an OpenCL device and hostOp on the host device; any other
    // device type fails with code 5.
    template <typename ClOp, typename HostOp>
    void onDevice(ClOp clOp, HostOp hostOp) const
    {
        switch (getType())
        {
        case TYPE_CL:
            clOp(static_cast<DeviceCL*>(m_device));
            break;
        case TYPE_HOST:
            hostOp(static_cast<DeviceHost*>(m_device));
            break;
        default:
            OV_ASSERT(0, 5);
        }
    }

    // The same for an operation both devices take with the same arguments.
    template <typename Op>
    void onDevice(Op op) const
    {
        onDevice(op, op);
    }

    void allocateOnDevice(uint64_t nElems, int type)
    {
        onDevice([&](auto* device) { device->allocate(this, nElems, type); });
    }

    void takeFrom(Buffer<T>& other)
    {
        m_device = other.m_device;
        m_size = other.m_size;
        m_ptr = other.m_ptr;
        m_hostPtr = other.m_hostPtr;
        m_allocated = other.m_allocated;
        m_memTag = other.m_memTag;
        other.m_device = nullptr;
        other.m_size = 0;
        other.m_ptr = nullptr;
        other.m_hostPtr = nullptr;
        other.m_allocated = false;
    }
};

// A buffer of element type T over the memory of another buffer (same device, same bytes), for a
// kernel that reads a scratch buffer as elements of another type: the view owns nothing, counts no
// memory and must not be used once the source buffer is resized or released.
template <typename T>
class BufferView : public Buffer<T>
{
public:
    explicit BufferView(const BufferBase& source)
    {
        if (source.m_device != nullptr && source.m_ptr != nullptr)
            this->setRawPtr(source.m_device, static_cast<T*>(source.m_ptr), source.getByteSize() / sizeof(T), BUFFER);
    }
};

// One buffer argument of a kernel launch.
struct BufferInfo
{
    BufferInfo() = default;
    template <typename T>
    BufferInfo(Buffer<T>* buffer, bool isReadOnly = false) : m_buffer(buffer), m_isReadOnly(isReadOnly)
    {
    }
    template <typename T>
    BufferInfo(const Buffer<T>* buffer, bool isReadOnly = false)
        : m_buffer(const_cast<Buffer<T>*>(buffer)), m_isReadOnly(isReadOnly)
    {
    }

    BufferBase* m_buffer = nullptr;
    bool m_isReadOnly = false;
};

// ---------------------------------------------------------------------------
// OpenCL device memory operations

namespace detail
{
// Logs a refused device allocation (the request and the device's usage, in MiB).
void logAllocationFailure(uint64_t bytes, uint64_t used);
void logMaxAllocSize(DeviceCL* device);
// Creates OpenCL memory; null when refused. `hostBlock` receives a host block
// when the request is served over host memory.
cl_mem createClMemory(DeviceCL* device, uint64_t bytes, int type, void** hostBlock);
void releaseClMemory(cl_mem mem, void* hostBlock);
} // namespace detail

template <typename T>
void DeviceCL::allocate(Buffer<T>* buf, uint64_t nElems, int type)
{
    buf->m_device = this;
    buf->m_size = nElems;
    buf->m_ptr = nullptr;
    const uint64_t reserve = 268435456ull;
    bool overflow = nElems > ~uint64_t(0) / sizeof(T);
    uint64_t bytes = overflow ? ~uint64_t(0) : nElems * sizeof(T);
    uint64_t total = getTotalMemory();
    bool refused = overflow || getUsedMemory() + bytes > total - reserve || bytes > getMaxAllocSize();
    void* hostBlock = nullptr;
    cl_mem mem = nullptr;
    if (!refused)
    {
        mem = detail::createClMemory(this, bytes, type, &hostBlock);
        if (!mem)
        {
            detail::logAllocationFailure(bytes, m_memoryUsage);
            detail::logMaxAllocSize(this);
        }
    }
    else
        detail::logAllocationFailure(bytes, m_memoryUsage);
    if (!mem)
    {
        buf->m_size = 0;
        buf->m_ptr = nullptr;
        buf->m_allocated = false;
        buf->m_hostPtr = nullptr;
        return;
    }
    buf->m_ptr = mem;
    buf->m_hostPtr = hostBlock;
    m_memoryUsage += bytes;
    if (m_memoryUsage > m_peakMemory)
        m_peakMemory = m_memoryUsage;
}

template <typename T>
void DeviceCL::deallocate(Buffer<T>* buf)
{
    // A buffer over a host block: kernels still queued may use the block, which goes with it.
    if (buf->m_hostPtr)
        finish();
    if (buf->m_ptr)
    {
        OV_ASSERT(m_memoryUsage >= buf->m_size*sizeof(T), 4);
        m_memoryUsage -= buf->m_size * sizeof(T);
        detail::releaseClMemory(cl_mem(buf->m_ptr), buf->m_hostPtr);
    }
    else if (buf->m_hostPtr)
        detail::releaseClMemory(nullptr, buf->m_hostPtr);
    buf->m_device = nullptr;
    buf->m_size = 0;
    buf->m_ptr = nullptr;
    buf->m_allocated = false;
    buf->m_hostPtr = nullptr;
}

template <typename T>
void DeviceCL::readBuffer(T* dst, const Buffer<T>* src, uint64_t nElems, uint64_t offsetNElems,
                          SyncObject* syncObj)
{
    cl_int status = cl::api().clEnqueueReadBuffer(m_commandQueue, cl_mem(src->m_ptr), CL_FALSE,
                                                   offsetNElems * sizeof(T), nElems * sizeof(T), dst, 0, nullptr,
                                                   prepareSyncEvent(syncObj));
    OV_ASSERT(status == CL_SUCCESS, 13);
    finish();
}

template <typename T>
void DeviceCL::writeBuffer(Buffer<T>* dst, const T* src, uint64_t nElems, uint64_t offsetNElems,
                           SyncObject* syncObj)
{
    cl_int status = cl::api().clEnqueueWriteBuffer(m_commandQueue, cl_mem(dst->m_ptr), CL_FALSE,
                                                    offsetNElems * sizeof(T), nElems * sizeof(T), src, 0, nullptr,
                                                    prepareSyncEvent(syncObj));
    OV_ASSERT(status == CL_SUCCESS, 13);
    finish();
}

template <typename T>
void DeviceCL::copyBuffer(Buffer<T>* dst, const Buffer<T>* src, uint64_t nElems, uint64_t dstOffsetNElems,
                          SyncObject* syncObj)
{
    const int srcType = src->m_device ? src->m_device->getType() : -1;
    if (srcType == TYPE_CL)
    {
        cl_int status = cl::api().clEnqueueCopyBuffer(m_commandQueue, cl_mem(src->m_ptr), cl_mem(dst->m_ptr), 0,
                                                      dstOffsetNElems * sizeof(T), nElems * sizeof(T), 0, nullptr,
                                                      prepareSyncEvent(syncObj));
        OV_ASSERT(status == CL_SUCCESS, 13);
    }
    else if (srcType == TYPE_HOST)
    {
        OV_ASSERT(dst->getType() == TYPE_CL, 13);
        dst->write(static_cast<const T*>(src->m_ptr), nElems, dstOffsetNElems, syncObj);
    }
    else
        OV_ASSERT(0, 5);
}

template <typename T>
void DeviceCL::map(Buffer<T>* buf, uint64_t nElems, T** out, bool blocking)
{
    cl_int e = CL_SUCCESS;
    void* p = cl::api().clEnqueueMapBuffer(m_commandQueue, cl_mem(buf->m_ptr), blocking ? CL_TRUE : CL_FALSE,
                                           CL_MAP_READ | CL_MAP_WRITE, 0, nElems * sizeof(T), 0, nullptr, nullptr,
                                           &e);
    OV_ASSERT(e == CL_SUCCESS, 13);
    finish();
    *out = static_cast<T*>(p);
}

template <typename T>
void DeviceCL::unmap(Buffer<T>* buf, T* ptr)
{
    cl_int e = cl::api().clEnqueueUnmapMemObject(m_commandQueue, cl_mem(buf->m_ptr), ptr, 0, nullptr, nullptr);
    OV_ASSERT(e == CL_SUCCESS, 13);
    finish();
}

template <typename T>
void DeviceCL::clear(Buffer<T>* buf)
{
    launchClear(buf, buf->m_size * sizeof(T));
}

// ---------------------------------------------------------------------------
// Host device memory operations

template <typename T>
void DeviceHost::allocate(Buffer<T>* buf, uint64_t nElems, int)
{
    buf->m_device = this;
    buf->m_ptr = (nElems <= ~uint64_t(0) / sizeof(T)) ? new (std::nothrow) T[size_t(nElems)] : nullptr;
    OV_ASSERT(buf->m_ptr != 0, 14);
    buf->m_size = nElems;
}

template <typename T>
void DeviceHost::deallocate(Buffer<T>* buf)
{
    if (buf->m_ptr)
        delete[] static_cast<T*>(buf->m_ptr);
    buf->m_device = nullptr;
    buf->m_size = 0;
    buf->m_ptr = nullptr;
    buf->m_allocated = false;
    buf->m_hostPtr = nullptr;
}

template <typename T>
void DeviceHost::readBuffer(T* dst, const Buffer<T>* src, uint64_t nElems, uint64_t offsetNElems)
{
    OV_ASSERT(src->getType() == TYPE_HOST, 15);
    memcpy(static_cast<void*>(dst), static_cast<const T*>(src->m_ptr) + offsetNElems, size_t(nElems * sizeof(T)));
}

template <typename T>
void DeviceHost::writeBuffer(Buffer<T>* dst, const T* src, uint64_t nElems, uint64_t offsetNElems)
{
    OV_ASSERT(dst->getType() == TYPE_HOST, 15);
    memcpy(static_cast<void*>(static_cast<T*>(dst->m_ptr) + offsetNElems), src, size_t(nElems * sizeof(T)));
}

template <typename T>
void DeviceHost::copyBuffer(Buffer<T>* dst, const Buffer<T>* src, uint64_t nElems, uint64_t dstOffsetNElems)
{
    OV_ASSERT(src->getType() == TYPE_HOST, 15);
    writeBuffer(dst, static_cast<const T*>(src->m_ptr), nElems, dstOffsetNElems);
}

template <typename T>
void DeviceHost::map(Buffer<T>* buf, uint64_t, T** out, bool)
{
    *out = static_cast<T*>(buf->m_ptr);
}

template <typename T>
void DeviceHost::unmap(Buffer<T>*, T*)
{
}

template <typename T>
void DeviceHost::clear(Buffer<T>* buf)
{
    if (buf->m_ptr)
        memset(buf->m_ptr, 0, size_t(buf->m_size * sizeof(T)));
}

} // namespace cmx
