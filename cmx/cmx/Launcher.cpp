/*
 * Binds arguments to an OpenCL kernel by position, enqueues it, and can save the bound arguments
 * to a capture file or bind new ones from such a file. Buffers and constants share the counter
 * m_idx, so calls must follow the order of the kernel's parameters; nothing here sets the counter
 * back, and a fresh argument list needs a new Launcher. The setters hand an argument to OpenCL at
 * once and also note it in m_args, which serializeToFile walks later. Without profiling a launch
 * returns as soon as it is enqueued.
 */
#include <cmx/Launcher.h>

#include <cmx/Common.h>
#include <cmx/Stopwatch.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace cmx
{

Launcher::Launcher(Device* device, Kernel* kernel) : m_device(device), m_kernel(kernel), m_idx(0)
{
}

// Buffers take the next free positions in array order: with m_idx at 1, two infos become arguments
// 1 and 2, and m_idx ends at 3.
void Launcher::setBuffers(const BufferInfo* infos, int count)
{
    if (m_device->getType() != TYPE_CL)
        OV_ASSERT(0, 5);
    setBuffersCL(infos, count);
}

void Launcher::setBuffersCL(const BufferInfo* infos, int count)
{
    OV_ASSERT(m_kernel != 0 && m_kernel->m_kernel != 0, 4);
    OV_ASSERT(count >= 0 && (count == 0 || infos != 0), 4);
    for (int i = 0; i < count; i++)
    {
        OV_ASSERT(m_idx < MAX_ARGS, "too many kernel arguments", 4);
        OV_ASSERT(infos[i].m_buffer != 0, 4);
        int index = m_idx++;
        // OpenCL wants the address of the handle and copies the handle during the call. If m_ptr
        // changes afterwards, the kernel still has the old handle.
        cl_mem mem = cl_mem(infos[i].m_buffer->m_ptr);
        cl_int status = cl::api().clSetKernelArg(m_kernel->m_kernel, cl_uint(index), sizeof(cl_mem), &mem);
        OV_ASSERT(status == CL_SUCCESS, 13);
        LauncherArg& arg = m_args[index];
        arg.m_kind = LauncherArg::KIND_BUFFER;
        // Left at 0 here; serializeToFile asks OpenCL for the size and fills it in.
        arg.m_sizeInBytes = 0;
        // Borrowed, not owned: the buffer must outlive any later serializeToFile, which reads its
        // m_ptr at that time.
        arg.m_buffer = infos[i].m_buffer;
    }
}

void Launcher::setConstBytes(const void* value, size_t size)
{
    if (m_device->getType() != TYPE_CL)
        OV_ASSERT(0, 5);
    OV_ASSERT(m_kernel != 0 && m_kernel->m_kernel != 0, 4);
    OV_ASSERT(m_idx < MAX_ARGS, "too many kernel arguments", 4);
    int index = m_idx++;
    cl_int status = cl::api().clSetKernelArg(m_kernel->m_kernel, cl_uint(index), size, value);
    OV_ASSERT(status == CL_SUCCESS, 13);
    LauncherArg& arg = m_args[index];
    arg.m_kind = LauncherArg::KIND_VALUE;
    arg.m_sizeInBytes = size;
    arg.m_buffer = nullptr;
    // Kept for the capture file, since OpenCL has no call that reads an argument's value back.
    // setConst limits the size to the 128 bytes of m_value at compile time.
    memcpy(arg.m_value, value, size);
}

float Launcher::launch1D(int nThreads, int localSize, SyncObject* syncObj)
{
    if (m_device->getType() != TYPE_CL)
        OV_ASSERT(0, 5);
    // The second dimension is a single group of one item, so a 1D kernel too is enqueued with two
    // dimensions.
    return launch2D(nThreads, 1, localSize, 1, syncObj);
}

float Launcher::launch2D(int nx, int ny, int localX, int localY, SyncObject* syncObj)
{
    float time = 0.f;
    if (m_device->getType() != TYPE_CL)
        OV_ASSERT(0, 5);
    DeviceCL* device = static_cast<DeviceCL*>(m_device);
    OV_ASSERT(m_kernel != 0 && m_kernel->m_kernel != 0, 4);
    OV_ASSERT(localX >= 1 && localY >= 1, 4);
    OV_ASSERT(nx >= 0 && ny >= 0, 4);
    // Releases the event of an earlier launch before its slot is reused; otherwise that reference
    // would leak. The new event stays in the slot until the next launch with the same object.
    if (syncObj)
    {
        OV_ASSERT(syncObj->m_device->getType() == TYPE_CL, 13);
        if (syncObj->m_event && *syncObj->m_event)
        {
            cl_int status = cl::api().clReleaseEvent(cl_event(*syncObj->m_event));
            OV_ASSERT(status == CL_SUCCESS, 13);
            *syncObj->m_event = nullptr;
        }
    }
    // Clamped before the rounding below, because the global size must be a multiple of the local
    // size really used.
    if (localX > device->getMaxWorkItemSize(0))
        localX = device->getMaxWorkItemSize(0);
    if (localY > device->getMaxWorkItemSize(1))
        localY = device->getMaxWorkItemSize(1);
    OV_ASSERT(localX >= 1 && localY >= 1, 4);
    // Rounds n up to whole groups: 100 items in groups of 64 give 2 groups, so 128 items. Zero
    // gives one full group and not an empty launch, so a kernel that needs the exact number must
    // get it as an argument. 64 bits are needed near the int limit: 2147483647 in groups of 64
    // becomes 2147483648.
    auto globalSize = [](int n, int local) {
        uint64_t groups = uint64_t(n) / uint64_t(local) + (uint64_t(n) % uint64_t(local) ? 1 : 0);
        if (groups < 1)
            groups = 1;
        return size_t(groups * uint64_t(local));
    };
    size_t global[2] = {globalSize(nx, localX), globalSize(ny, localY)};
    size_t local[2] = {size_t(localX), size_t(localY)};
    Stopwatch stopwatch;
    stopwatch.start();
    // m_event points to the slot, so OpenCL writes the new event straight into it. A null pointer
    // asks for no event.
    cl_event* event = syncObj ? reinterpret_cast<cl_event*>(syncObj->m_event) : nullptr;
    cl_int status = cl::api().clEnqueueNDRangeKernel(device->getQueue(), m_kernel->m_kernel, 2, nullptr, global,
                                                     local, 0, nullptr, event);
    OV_ASSERT(status == CL_SUCCESS, 13);
    // The queue runs in order and every read, write and map of a buffer waits for it: a launch
    // returns once enqueued (the host does not wait for each kernel), except when profiling.
    if (device->getProfileFlags() != 0)
    {
        // The measured time runs from the enqueue to an empty queue, so earlier work still running
        // counts too. Flags of 1 wait but return 0; flags of 2 or 3 also return the milliseconds.
        finishDevice(m_device);
        stopwatch.stop();
        if (device->getProfileFlags() & 2)
            time = stopwatch.getMs();
    }
    return time;
}

namespace
{
struct FileCloser
{
    void operator()(FILE* f) const
    {
        if (f)
            fclose(f);
    }
};
typedef std::unique_ptr<FILE, FileCloser> FilePtr;

// Writes the low byte first whatever the host's byte order: 300 becomes 2C 01 00 00. readI32 does
// the reverse, and the two must change together.
bool writeI32(FILE* f, int32_t v)
{
    unsigned char b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(uint32_t(v) >> 24)};
    return fwrite(b, 1, 4, f) == 4;
}

bool readI32(FILE* f, int32_t* v)
{
    unsigned char b[4];
    if (fread(b, 1, 4, f) != 4)
        return false;
    *v = int32_t(uint32_t(b[0]) | (uint32_t(b[1]) << 8) | (uint32_t(b[2]) << 16) | (uint32_t(b[3]) << 24));
    return true;
}
} // namespace

// Writes the argument count, then kind, size and bytes of each argument, then the launch record. A
// 16-byte buffer and a 4-byte constant make 4 + (8 + 16) + (8 + 4) + 28 = 68 bytes. Buffers are
// saved as they are at this call, so capture before the launch if the kernel overwrites its
// inputs.
void Launcher::serializeToFile(const char* fileName, const void* launchRecord)
{
    if (m_device->getType() != TYPE_CL)
        OV_ASSERT(0, 5);
    OV_ASSERT(fileName != 0, 4);
    DeviceCL* device = static_cast<DeviceCL*>(m_device);
    FilePtr file(fopen(fileName, "wb"));
    OV_ASSERT(file.get() != 0, "cannot create the capture file", 4);
    bool ok = writeI32(file.get(), m_idx);
    // Once a write fails, ok stays false, the rest is skipped, and the check at the end reports
    // it.
    for (int k = 0; ok && k < m_idx; k++)
    {
        LauncherArg& arg = m_args[k];
        if (arg.m_kind == LauncherArg::KIND_BUFFER)
        {
            size_t bytes = 0;
            // A buffer without a handle is written with size 0 and no bytes.
            cl_mem mem = arg.m_buffer ? cl_mem(arg.m_buffer->m_ptr) : nullptr;
            if (mem)
            {
                cl_int e = cl::api().clGetMemObjectInfo(mem, CL_MEM_SIZE, sizeof(bytes), &bytes, nullptr);
                OV_ASSERT(e == CL_SUCCESS, 13);
            }
            // The file stores sizes as signed 32-bit numbers.
            OV_ASSERT(bytes <= 0x7fffffffu, "buffer too large to capture", 4);
            arg.m_sizeInBytes = bytes;
            ok = writeI32(file.get(), LauncherArg::KIND_BUFFER) && writeI32(file.get(), int32_t(bytes));
            if (ok && bytes)
            {
                std::vector<char> data(bytes);
                cl_int e = cl::api().clEnqueueReadBuffer(device->getQueue(), mem, CL_TRUE, 0, bytes, data.data(), 0,
                                                         nullptr, nullptr);
                OV_ASSERT(e == CL_SUCCESS, 13);
                finishDevice(m_device);
                ok = fwrite(data.data(), 1, bytes, file.get()) == bytes;
            }
        }
        else if (arg.m_kind == LauncherArg::KIND_VALUE)
        {
            ok = writeI32(file.get(), LauncherArg::KIND_VALUE) && writeI32(file.get(), int32_t(arg.m_sizeInBytes)) &&
                 fwrite(arg.m_value, 1, size_t(arg.m_sizeInBytes), file.get()) == arg.m_sizeInBytes;
        }
        else
            OV_ASSERT(0, 11);
    }
    // A null record becomes 28 zero bytes, because the reader insists on a record.
    static const char zeros[LAUNCH_RECORD_SIZE] = {};
    ok = ok && fwrite(launchRecord ? launchRecord : zeros, 1, LAUNCH_RECORD_SIZE, file.get()) == LAUNCH_RECORD_SIZE;
    OV_ASSERT(ok, "writing the capture file failed", 4);
}

// Works in two passes: it parses the file into entries, then creates buffers and sets arguments
// from m_idx on. The false returns all lie in the first pass, so m_idx and the kernel are
// unchanged by them.
bool Launcher::deserializeFromFile(const char* fileName, int capacity, Buffer<char>** buffersOut,
                                   int* bufferCountOut, void* launchRecordOut)
{
    if (bufferCountOut)
        *bufferCountOut = 0;
    if (m_device->getType() != TYPE_CL)
        OV_ASSERT(0, 5);
    if (!fileName)
        return false;
    FilePtr file(fopen(fileName, "rb"));
    if (!file)
        return false;
    if (fseek(file.get(), 0, SEEK_END) != 0)
        return false;
    long fileSize = ftell(file.get());
    if (fileSize < 0 || fseek(file.get(), 0, SEEK_SET) != 0)
        return false;

    // Read and check the whole file before anything is created or bound.
    struct Entry
    {
        int32_t flag;
        std::vector<char> data;
    };
    std::vector<Entry> entries;
    int32_t n = 0;
    // Only free positions count: with 3 arguments bound, a file may hold at most 61.
    if (!readI32(file.get(), &n) || n < 0 || n > MAX_ARGS - m_idx)
        return false;
    long remaining = fileSize - 4;
    int nBuffers = 0;
    for (int32_t i = 0; i < n; i++)
    {
        Entry entry;
        int32_t size = 0;
        if (!readI32(file.get(), &entry.flag) || !readI32(file.get(), &size))
            return false;
        remaining -= 8;
        // Tested before the resize below, so a size the file cannot hold never becomes an
        // allocation. The record's 28 bytes are set aside: in a 68-byte file the first entry has
        // 64 - 8 = 56 bytes left, hence at most 28 of data.
        if (size < 0 || long(size) > remaining - LAUNCH_RECORD_SIZE)
            return false;
        // A buffer may be empty, but a constant must have 1 to 128 bytes.
        if (entry.flag == LauncherArg::KIND_BUFFER)
            nBuffers++;
        else if (entry.flag != LauncherArg::KIND_VALUE || size == 0 || size > MAX_ARG_SIZE)
            return false;
        entry.data.resize(size_t(size));
        if (size && fread(entry.data.data(), 1, size_t(size), file.get()) != size_t(size))
            return false;
        remaining -= size;
        entries.push_back(std::move(entry));
    }
    char record[LAUNCH_RECORD_SIZE];
    // Exactly the record must be left, so extra bytes at the end are refused like missing ones.
    if (remaining != LAUNCH_RECORD_SIZE || fread(record, 1, LAUNCH_RECORD_SIZE, file.get()) != LAUNCH_RECORD_SIZE)
        return false;
    if (nBuffers > capacity || (nBuffers > 0 && !buffersOut))
        return false;
    OV_ASSERT(m_kernel != 0 && m_kernel->m_kernel != 0, 4);

    int count = 0;
    for (Entry& entry : entries)
    {
        int index = m_idx++;
        cl_int status;
        if (entry.flag == LauncherArg::KIND_BUFFER)
        {
            Buffer<char>* buffer = new Buffer<char>(m_device, entry.data.size());
            // Handed over and counted at once, so the caller can reach the buffers already made if
            // a later step fails.
            buffersOut[count++] = buffer;
            if (bufferCountOut)
                *bufferCountOut = count;
            if (!entry.data.empty())
            {
                buffer->write(entry.data.data(), entry.data.size());
                finishDevice(m_device);
            }
            cl_mem mem = cl_mem(buffer->m_ptr);
            status = cl::api().clSetKernelArg(m_kernel->m_kernel, cl_uint(index), sizeof(cl_mem), &mem);
        }
        else
            status = cl::api().clSetKernelArg(m_kernel->m_kernel, cl_uint(index), entry.data.size(),
                                              entry.data.data());
        OV_ASSERT(status == CL_SUCCESS, 13);
    }
    if (launchRecordOut)
        memcpy(launchRecordOut, record, LAUNCH_RECORD_SIZE);
    return true;
}

} // namespace cmx
