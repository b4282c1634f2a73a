#include <orvell/ooc/FileCacheDevice.h>

#include <cmx/Launcher.h>
#include <orvell/world/worldrtgpu/interop/InteropLaunch.h>
#include <orvellcommon/base/Assert.h>

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace Orvell
{
// Page requests are read back as the kernels write them (int2: file index, line number).
static_assert(sizeof(int2) == 8 && offsetof(int2, x) == 0 && offsetof(int2, y) == 4, "page request layout");
static_assert(sizeof(int4) == 16, "cache configuration layout");

namespace
{
template <typename T>
std::unique_ptr<cmx::Buffer<T>> makeBuffer(cmx::Device* device, u64 n)
{
    // Every buffer gets at least one element, so that each kernel argument exists.
    return std::make_unique<cmx::Buffer<T>>(device, std::max<u64>(n, 1));
}
}  // namespace

FileCacheDevice::FileCacheDevice() : m_scratch(std::make_unique<RequestScratch>())
{
}

FileCacheDevice::~FileCacheDevice() = default;

void FileCacheDevice::build(cmx::Device* device, FileCache* cache)
{
    OV_ASSERT(device != nullptr && cache != nullptr, "no device or file cache", 14);
    OV_ASSERT(device->getType() == cmx::TYPE_CL, "the out-of-core device cache needs an OpenCL device", 4);
    m_device = device;
    m_fileCache = cache;
    const u64 lineSize = cache->getCacheLineSize();
    const u64 lines = lineSize == 0 ? 0 : cache->getCacheSize() / lineSize;
    const std::vector<u64>& offsets = cache->getFileOffsets();

    m_nPageReq.reset();
    m_nPageReq = makeBuffer<u32>(device, 1);
    m_pageReqs.reset();
    m_pageReqs = makeBuffer<int2>(device, 1);
    m_oocHeader.reset();
    m_oocHeader = makeBuffer<u8>(device, lines * 8);
    m_oocCache.reset();
    m_oocCache = makeBuffer<u8>(device, cache->getCacheSize());
    m_oocFileToCacheLine.reset();
    m_oocFileToCacheLine = makeBuffer<u64>(device, offsets.size());
    m_oocPageFault.reset();
    m_oocPageFault = makeBuffer<u8>(device, 128);
    m_lineIdxStaging.reset();
    m_lineIdxStaging = makeBuffer<u8>(device, 128);
    m_lineDataStaging.reset();
    m_lineDataStaging = makeBuffer<u8>(device, 128);

    // A buffer the device refused would leave a kernel argument without memory.
    const bool allocated = m_nPageReq->hasMemory() && m_pageReqs->hasMemory() && m_oocHeader->hasMemory() &&
                           m_oocCache->hasMemory() && m_oocFileToCacheLine->hasMemory() &&
                           m_oocPageFault->hasMemory() && m_lineIdxStaging->hasMemory() &&
                           m_lineDataStaging->hasMemory();
    OV_ASSERT(allocated, "device memory for the out-of-core cache not available", 14);
    m_oocHeader->write(reinterpret_cast<const u8*>(cache->getHeaders()), cache->getHeaderTableBytes());
    m_oocFileToCacheLine->write(offsets.data(), offsets.size());
    m_nPageReq->clear();
    cmx::finishDevice(device);
}

void FileCacheDevice::setRequestCapacity(int n)
{
    OV_ASSERT(m_pageReqs != nullptr, "device cache not built", 4);
    OV_ASSERT(n >= 0, "negative request capacity", 4);
    m_pageReqs->resize(u64(n), false);
}

void FileCacheDevice::resetRequests(int nRays)
{
    OV_ASSERT(m_nPageReq != nullptr, "device cache not built", 4);
    OV_ASSERT(nRays >= 0, "negative ray count", 4);
    m_nPageReq->clear();
    if (nRays != 0)
    {
        m_oocPageFault->resize(u64(nRays), false);
        const char one = 1;
        m_oocPageFault->fill(&one, 1);
    }
    cmx::finishDevice(m_device);
}

void FileCacheDevice::setKernelArgs(cmx::Launcher& launcher)
{
    OV_ASSERT(m_nPageReq != nullptr, "device cache not built", 4);
    cmx::BufferInfo infos[] = {cmx::BufferInfo(m_oocHeader.get()),          cmx::BufferInfo(m_oocCache.get()),
                               cmx::BufferInfo(m_oocFileToCacheLine.get()), cmx::BufferInfo(m_nPageReq.get()),
                               cmx::BufferInfo(m_pageReqs.get()),           cmx::BufferInfo(m_oocPageFault.get())};
    launcher.setBuffers(infos, 6);
    launcher.setConst(getCacheConfig());
}

int4 FileCacheDevice::getCacheConfig() const
{
    const s32 lineSize = m_fileCache != nullptr ? s32(m_fileCache->getCacheLineSize()) : 0;
    const s32 sets = m_fileCache != nullptr ? s32(m_fileCache->getNumSets()) : 0;
    const s32 capacity = m_pageReqs != nullptr ? s32(m_pageReqs->getSize()) : 0;
    return int4{lineSize, s32(FileCache::N_WAYS), sets, capacity};
}

u64 FileCacheDevice::getUsedMemory() const
{
    if (m_nPageReq == nullptr)
        return 0;
    return 4 * m_nPageReq->getSize() + 8 * m_pageReqs->getSize() + m_oocHeader->getByteSize() +
           m_oocCache->getByteSize() + 8 * m_oocFileToCacheLine->getSize() + m_oocPageFault->getByteSize() +
           m_lineIdxStaging->getByteSize() + m_lineDataStaging->getByteSize();
}

void FileCacheDevice::collectRequests(const int2* pageReqs, int n, u32 lineSize, RequestScratch* scratch)
{
    std::vector<SortData>& sortData = scratch->m_sortData;
    if (sortData.size() < size_t(n))
        sortData.resize(size_t(n));
    for (int i = 0; i < n; ++i)
    {
        sortData[size_t(i)].m_key = (u32(pageReqs[i].x) << 20) | (u32(pageReqs[i].y) & 0xFFFFFu);
        sortData[size_t(i)].m_value = u32(i);
    }
    radixSort32(sortData.data(), n);

    std::vector<Request>& requests = scratch->m_requests;
    requests.clear();
    requests.reserve(size_t(n / 4));
    int2 prev = {-1, -1};
    for (int i = 0; i < n; ++i)
    {
        const int2 r = pageReqs[sortData[size_t(i)].m_value];
        // Whole pairs are compared: different requests may share a sort key.
        if (r.x != prev.x || r.y != prev.y)
            requests.push_back(Request{u32(r.x), u32(r.y) * lineSize});
        prev = r;
    }
}

int FileCacheDevice::update()
{
    OV_ASSERT(m_nPageReq != nullptr && m_fileCache != nullptr, "device cache not built", 4);
    u32 counter = 0;
    m_nPageReq->read(&counter, 1);
    cmx::finishDevice(m_device);
    if (counter == 0)
        return 0;

    const int n = int(std::min<u64>(counter, m_pageReqs->getSize()));
    int2* mapped = m_pageReqs->map(u64(n), true);
    cmx::finishDevice(m_device);
    OV_ASSERT(mapped != nullptr, "page requests could not be mapped", 13);

    const u32 L = m_fileCache->getCacheLineSize();
    collectRequests(mapped, n, L, m_scratch.get());
    const std::vector<Request>& requests = m_scratch->m_requests;
    const int m = int(requests.size());

    std::vector<u32> slots(static_cast<size_t>(m));
    std::vector<u8> lineBytes(size_t(m) * L + 512);
    u8* lineArea = lineBytes.data() + (512 - reinterpret_cast<uintptr_t>(lineBytes.data()) % 512) % 512;
    std::vector<u64> headers(static_cast<size_t>(m));
    const int served = m_fileCache->requestLines(requests.data(), m, slots.data(), lineArea, headers.data());

    if (served > 0)
    {
        m_lineIdxStaging->resize(u64(served) * 4, false);
        m_lineDataStaging->resize(u64(served) * L, false);
        m_lineIdxStaging->write(reinterpret_cast<const u8*>(slots.data()), u64(served) * 4);
        m_lineDataStaging->write(lineArea, u64(served) * L);
        cmx::finishDevice(m_device);
        {
            cmx::Launcher launcher(m_device, getInteropKernel(m_device, "fillCacheLineKernel"));
            cmx::BufferInfo infos[] = {cmx::BufferInfo(m_lineIdxStaging.get()), cmx::BufferInfo(m_lineDataStaging.get()),
                                       cmx::BufferInfo(m_oocCache.get())};
            launcher.setBuffers(infos, 3);
            launcher.setConst(s32(served));
            launcher.setConst(s32(L / 16));
            launcher.launch1D(served * int(L / 16), 64);
        }
        m_lineDataStaging->write(reinterpret_cast<const u8*>(headers.data()), u64(served) * 8);
        cmx::finishDevice(m_device);
        {
            cmx::Launcher launcher(m_device, getInteropKernel(m_device, "fillHeaderKernel"));
            cmx::BufferInfo infos[] = {cmx::BufferInfo(m_lineIdxStaging.get()), cmx::BufferInfo(m_lineDataStaging.get()),
                                       cmx::BufferInfo(m_oocHeader.get())};
            launcher.setBuffers(infos, 3);
            launcher.setConst(s32(served));
            launcher.launch1D(served, 64);
        }
        cmx::finishDevice(m_device);
    }

    cmx::finishDevice(m_device);
    m_pageReqs->unmap(mapped);
    cmx::finishDevice(m_device);
    m_fileCache->advancePassStamp();
    return served;
}
}  // namespace Orvell
