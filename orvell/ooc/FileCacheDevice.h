#pragma once
// The device copy of an out-of-core file cache: the line storage, the header words, and the
// buffers through which kernels report missing lines (page requests, one fault flag per ray).
// Between two shading passes `update` reads the requests back, removes duplicates, lets the file
// cache place and read the lines, and copies the served lines and header words to the device with
// two small kernels. OpenCL devices only; one thread at a time.

#include <orvell/ooc/FileCache.h>

#include <cmx/Buffer.h>
#include <orvellcommon/math/Math.h>
#include <orvellcommon/sort/RadixSort.h>

#include <memory>
#include <vector>

namespace cmx
{
class Launcher;
}

namespace Orvell
{
class FileCacheDevice
{
public:
    // Host arrays kept from pass to pass.
    struct RequestScratch
    {
        std::vector<SortData> m_sortData;
        std::vector<Request> m_requests;
    };

    FileCacheDevice();
    ~FileCacheDevice();
    FileCacheDevice(const FileCacheDevice&) = delete;
    FileCacheDevice& operator=(const FileCacheDevice&) = delete;

    // (Re)creates every buffer on device for cache and uploads the cache's header words and
    // per-file offsets; the line storage is left unset (no header word names it yet).
    void build(cmx::Device* device, FileCache* cache);
    // Grows the request array to n entries (contents not kept).
    void setRequestCapacity(int n);
    // Zeroes the request counter; with nRays > 0 also marks every ray as still to be shaded.
    void resetRequests(int nRays);
    // Appends the seven out-of-core kernel arguments.
    void setKernelArgs(cmx::Launcher& launcher);
    // One service pass; returns the number of lines placed on the device (0 ends the caller's loop).
    int update();
    // Bytes held on the device.
    u64 getUsedMemory() const;
    // (line size, 4 ways, number of sets, request capacity).
    int4 getCacheConfig() const;

    FileCache* getFileCache() const { return m_fileCache; }
    const RequestScratch& getScratch() const { return *m_scratch; }
    cmx::Buffer<u32>* getRequestCounter() const { return m_nPageReq.get(); }
    cmx::Buffer<int2>* getRequests() const { return m_pageReqs.get(); }
    cmx::Buffer<u8>* getHeaderBuffer() const { return m_oocHeader.get(); }
    cmx::Buffer<u8>* getLineBuffer() const { return m_oocCache.get(); }
    cmx::Buffer<u8>* getFaultFlags() const { return m_oocPageFault.get(); }

    // The sorted, de-duplicated requests of n page requests (x file index, y line number), byte
    // offsets as line number times lineSize. Exposed for tests.
    static void collectRequests(const int2* pageReqs, int n, u32 lineSize, RequestScratch* scratch);

private:
    cmx::Device* m_device = nullptr;
    FileCache* m_fileCache = nullptr;
    std::unique_ptr<cmx::Buffer<u32>> m_nPageReq;
    std::unique_ptr<cmx::Buffer<int2>> m_pageReqs;
    std::unique_ptr<cmx::Buffer<u8>> m_oocHeader;
    std::unique_ptr<cmx::Buffer<u8>> m_oocCache;
    std::unique_ptr<cmx::Buffer<u64>> m_oocFileToCacheLine;
    std::unique_ptr<cmx::Buffer<u8>> m_oocPageFault;
    std::unique_ptr<cmx::Buffer<u8>> m_lineIdxStaging;
    std::unique_ptr<cmx::Buffer<u8>> m_lineDataStaging;
    std::unique_ptr<RequestScratch> m_scratch;
};
}  // namespace Orvell
