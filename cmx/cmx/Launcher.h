#pragma once
// Binds the arguments of one kernel and runs it on its OpenCL device. A launch
// is synchronous: the device's queue is finished before it returns.

#include <cmx/Buffer.h>
#include <cmx/Kernel.h>

#include <cstdint>

namespace cmx
{

// One bound argument (kept for argument capture).
struct LauncherArg
{
    enum
    {
        KIND_BUFFER = 0,
        KIND_VALUE = 2,
    };
    int m_kind = KIND_BUFFER;
    uint64_t m_sizeInBytes = 0;
    BufferBase* m_buffer = nullptr;
    char m_value[128];
};

class Launcher
{
public:
    enum
    {
        MAX_ARG_SIZE = 128,
        MAX_ARGS = 64,
        LAUNCH_RECORD_SIZE = 28,
    };

    Launcher(Device* device, Kernel* kernel);

    // Each buffer becomes the next argument (its OpenCL memory handle).
    void setBuffers(const BufferInfo* infos, int count);

    // The next argument, by value.
    template <typename T>
    void setConst(const T& value)
    {
        static_assert(sizeof(T) <= MAX_ARG_SIZE, "sizeof(T) <= Launcher::MAX_ARG_SIZE");
        setConstBytes(&value, sizeof(T));
    }

    // Runs nThreads work items (rounded up to whole groups); returns milliseconds
    // when the device's profile flags ask for timing (waiting for the kernel), else 0
    // once the launch is enqueued (buffer reads, writes and maps wait for the queue).
    float launch1D(int nThreads, int localSize = 64, SyncObject* syncObj = nullptr);
    float launch2D(int nx, int ny, int localX = 8, int localY = 8, SyncObject* syncObj = nullptr);

    // Writes the bound arguments, with the contents of every buffer, and a
    // 28-byte launch record to a capture file.
    void serializeToFile(const char* fileName, const void* launchRecord);
    // Replays a capture file onto this launcher: buffer arguments get new byte
    // buffers on the launcher's device (returned to the caller, who owns them;
    // the file must not hold more than `capacity`). Returns false, binding
    // nothing, when the file cannot be read or is malformed.
    bool deserializeFromFile(const char* fileName, int capacity, Buffer<char>** buffersOut, int* bufferCountOut,
                             void* launchRecordOut);

    int getNumArgs() const { return m_idx; }
    const LauncherArg& getArg(int index) const { return m_args[index]; }
    Device* getDevice() const { return m_device; }
    Kernel* getKernel() const { return m_kernel; }

private:
    void setBuffersCL(const BufferInfo* infos, int count);
    void setConstBytes(const void* value, size_t size);

    Device* m_device;
    Kernel* m_kernel;
    int m_idx;
    LauncherArg m_args[MAX_ARGS];
};

} // namespace cmx
