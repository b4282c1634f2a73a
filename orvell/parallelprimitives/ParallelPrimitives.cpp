/*
 * Sorts 32-bit keys or pairs and computes exclusive prefix sums on a compute device. Both sorts
 * first check their arguments and, unless the device is a non-CPU OpenCL one, sort on the host
 * through a mapped buffer; otherwise they run 4-bit radix passes of count, histogram scan and
 * scatter. The prefix sum has its own three kernels and no host path. The calls resize and
 * overwrite scratch arrays kept in the object, so one object must not serve two calls at the same
 * time.
 */
#include <orvell/parallelprimitives/ParallelPrimitives.h>

#include <cmx/BuiltinKernels.h>
#include <cmx/KernelRegistry.h>
#include <cmx/Launcher.h>
#include <orvellcommon/base/Log.h>
#include <orvellcommon/sort/RadixSort.h>

#include <algorithm>

namespace Orvell
{
namespace
{
const char* const kSortProgram = "Orvell/ClKernels/RadixSort32Kernels";
const char* const kSortKeyValueProgram = "Orvell/ClKernels/RadixSortKeyValueKernels";
const char* const kScanProgram = "Orvell/ClKernels/PrefixScanKernels";

// A work group of 128 items covers a block of 256 elements, two per item. The launch sizes and
// block counts of exclusiveScan rest on this pairing.
const int kScanWgSize = 128;
const int kScanBlockSize = 256;
const int kMaxScanBlockCount = 8192;

// A kernel of one of the programs here, built from the embedded texts.
cmx::Kernel* getKernel(cmx::Device* device, const char* program, const char* kernelName,
                       const char* const* sources, int sourceCount)
{
    char path[KERNEL_PATH_SIZE];
    getKernelPath(program, path);
    cmx::Kernel* kernel =
        device->getKernel(path, kernelName, baseCompileOptions, sources, sourceCount, nullptr, 0, true);
    OV_ASSERT(kernel != 0, "kernel build failed", 13);
    return kernel;
}

// A GPU OpenCL device runs the kernels; everything else sorts on the host.
bool runsKernels(cmx::Device* device)
{
    return device->getType() == cmx::TYPE_CL && !device->isCpuDevice();
}

// Eight groups per compute unit, capped at 255: 20 units give 160, 32 units give 255. The cap also
// bounds the histogram at 16 * 255 = 4080 counters, which scanHistogram can still handle.
int numWorkGroups(cmx::Device* device)
{
    return std::min(255, 8 * cmx::getNumComputeUnits(device));
}

// Host sort of the first n elements of a device buffer, through a mapping.
template <typename T, typename Record>
void sortOnHost(cmx::Device* device, cmx::Buffer<T>* buffer, int n)
{
    T* mapped = buffer->map(static_cast<u64>(n), false);
    // Waits until the mapping is complete before the host touches the memory.
    cmx::finishDevice(device);
    try
    {
        // The same bytes are sorted under another type, so Record must have the size and layout of
        // T.
        radixSort32(reinterpret_cast<Record*>(mapped), n);
    }
    catch (...)
    {
        // The buffer is handed back to the device even when the sort throws; otherwise it would
        // stay mapped.
        buffer->unmap(mapped);
        cmx::finishDevice(device);
        throw;
    }
    buffer->unmap(mapped);
    cmx::finishDevice(device);
}

// The histogram scan of the sorts: exclusive sums of the 16 * nWGs bucket-major counters.
void scanHistogram(cmx::Device* device, cmx::Buffer<u32>* histogram, int nWGs)
{
    // Counters per work item when 128 items share the histogram, rounded up. Up to 128 groups give
    // at most 16; 160 groups give 2560 counters and 20 per item, which takes the 32 variant.
    const int e = (16 * nWGs + 127) / 128;
    const char* name = nullptr;
    if (e <= 16)
        name = "PrefixScan16PerWiKernel";
    else if (e <= 32)
        name = "PrefixScan32PerWiKernel";
    else
        OV_ASSERT(0, "not implemented", 5);
    cmx::Kernel* kernel =
        getKernel(device, kSortProgram, name, clprograms::RadixSort32Kernels, clprograms::RadixSort32KernelsCount);
    cmx::Launcher launcher(device, kernel);
    cmx::BufferInfo bInfo[] = {cmx::BufferInfo(histogram)};
    launcher.setBuffers(bInfo, 1);
    launcher.setConst(nWGs);
    // A single group of 128 items scans the whole histogram.
    launcher.launch1D(128, 128);
}

// How a scatter kernel takes the sort record: as four int arguments or as one struct argument.
enum class ScatterRecord
{
    AsInts,
    AsStruct
};

// The 4-bit radix passes of the device sorts over the first n elements of data: per pass a
// digit count, the histogram scan and a stable scatter, ping-ponging between data and work.
// The result always ends in data.
template <typename T>
void radixSortPasses(cmx::Device* device, cmx::Kernel* count, cmx::Kernel* scatter, ScatterRecord scatterRecord,
                     cmx::Buffer<T>* data, cmx::Buffer<T>* work, cmx::Buffer<u32>* histogram, int n, int nWGs,
                     int sortBits)
{
    const int nBlocks = (n + 255) / 256;
    ParallelPrimitives::ConstBuffer cb;
    cb.m_n = n;
    cb.m_nWGs = nWGs;
    // Blocks are shared out rounding up: n = 100000 makes 391 blocks, and with 160 groups each
    // takes up to 3.
    cb.m_nBlocksPerWG = (nBlocks + nWGs - 1) / nWGs;
    int nScatterWGs = nWGs;
    // With fewer blocks than groups, each block gets its own group and the rest have nothing to
    // scatter: n = 1024 makes 4 blocks, so 4 groups scatter. The count pass still launches all
    // nWGs groups, because the scan sums 16 counters for every group and the reused histogram
    // holds old values.
    if (nBlocks < nWGs)
    {
        cb.m_nBlocksPerWG = 1;
        nScatterWGs = nBlocks;
    }

    cmx::Buffer<T>* src = data;
    cmx::Buffer<T>* dst = work;
    // Runs from the lowest digit up, relying on the stable scatter to keep the order of earlier
    // passes. The counter is a field of the record itself, so the struct handed to the scatter
    // kernel carries the current digit position.
    for (cb.m_startBit = 0; cb.m_startBit < sortBits; cb.m_startBit += 4)
    {
        {
            cmx::Launcher launcher(device, count);
            cmx::BufferInfo bInfo[] = {cmx::BufferInfo(src, true), cmx::BufferInfo(histogram)};
            launcher.setBuffers(bInfo, 2);
            launcher.setConst(cb.m_n);
            launcher.setConst(cb.m_nWGs);
            launcher.setConst(cb.m_startBit);
            launcher.setConst(cb.m_nBlocksPerWG);
            launcher.launch1D(nWGs * R32SORT_WG_SIZE, R32SORT_WG_SIZE);
        }
        scanHistogram(device, histogram, nWGs);
        {
            cmx::Launcher launcher(device, scatter);
            cmx::BufferInfo bInfo[] = {cmx::BufferInfo(src, true), cmx::BufferInfo(histogram, true),
                                       cmx::BufferInfo(dst)};
            launcher.setBuffers(bInfo, 3);
            if (scatterRecord == ScatterRecord::AsStruct)
            {
                launcher.setConst(cb);
            }
            else
            {
                launcher.setConst(cb.m_n);
                launcher.setConst(cb.m_nWGs);
                launcher.setConst(cb.m_startBit);
                launcher.setConst(cb.m_nBlocksPerWG);
            }
            launcher.launch1D(nScatterWGs * R32SORT_WG_SIZE, R32SORT_WG_SIZE);
        }
        // The output of this pass is the input of the next.
        std::swap(src, dst);
    }
    // An odd number of passes ends in work: 12 bits take 3 passes and need the copy, 32 bits take
    // 8 and do not.
    if (src == work)
        data->write(*work, static_cast<u64>(n));
}

// The shared preconditions of the device sorts.
void checkSortArguments(const cmx::BufferBase* buffer, int n, int sortBits)
{
    OV_ASSERT(buffer != 0, 4);
    // Must precede the size check: a negative n cast to u64 becomes huge and would be reported as
    // code 2 instead of 4.
    OV_ASSERT(n >= 0, 4);
    OV_ASSERT(static_cast<u64>(n) <= buffer->m_size, "n beyond the buffer", 2);
    OV_ASSERT(sortBits >= 0 && sortBits <= 32, "sortBits out of 0 ... 32", 4);
}

// Checks the arguments of a sort; on a device that does not run the kernels the sort is done
// here, on the host, and true is returned.
template <typename T, typename Record>
bool sortedOnHost(cmx::Device* device, cmx::Buffer<T>* buffer, int n, int sortBits)
{
    OV_ASSERT(device != 0, 4);
    checkSortArguments(buffer, n, sortBits);
    if (runsKernels(device))
        return false;
    // The host sort orders by the full 32 bits, so a partial sort is refused here rather than
    // silently widened. This holds for n = 0 too.
    OV_ASSERT(sortBits == 32, 4);
    if (n > 0)
        sortOnHost<T, Record>(device, buffer, n);
    return true;
}
}  // namespace

ParallelPrimitives::ParallelPrimitives()
{
    // Cleared before the first allocation so that the catch block can delete both pointers however
    // far construction got.
    m_work[0] = nullptr;
    m_work[1] = nullptr;
    m_pairWork = nullptr;
    try
    {
        m_work[0] = new uArray<u32>(1);
        m_work[1] = new uArray<u32>(1);
        m_pairWork = new uArray<uint2>(1);
    }
    catch (...)
    {
        // The destructor does not run for a constructor that throws, so the finished arrays are
        // freed here. m_pairWork is allocated last; if that fails, there is nothing of it to free.
        delete m_work[0];
        delete m_work[1];
        throw;
    }
}

ParallelPrimitives::~ParallelPrimitives()
{
    for (int i = 0; i < 2; ++i)
    {
        if (m_work[i] != nullptr)
            delete m_work[i];
    }
    if (m_pairWork != nullptr)
        delete m_pairWork;
}

// On a kernel device n must also be a multiple of R32SORT_DATA_ALIGNMENT and sortBits a multiple
// of 4; the host path returns before these checks and accepts any n within the buffer.
void ParallelPrimitives::sort32(cmx::Device* device, cmx::Buffer<u32>* keys, int n, int sortBits)
{
    if (sortedOnHost<u32, u32>(device, keys, n, sortBits))
        return;

    const int nWGs = numWorkGroups(device);
    OV_ASSERT(n%R32SORT_DATA_ALIGNMENT == 0, 4);
    // The passes hard-code steps of 4 bits and 16 counters per group, so a change of these
    // constants has to fail here.
    OV_ASSERT(R32SORT_BITS_PER_PASS == 4, 4);
    OV_ASSERT(R32SORT_WG_SIZE == 64, 4);
    OV_ASSERT((sortBits&0x3) == 0, 4);
    if (n == 0 || sortBits == 0)
        return;

    // Room for n keys as the second half of the ping-pong, and for 16 counters per work group. The
    // buffers are fetched only after both arrays have their final size.
    m_work[0]->resize(static_cast<u64>(n));
    m_work[1]->resize(static_cast<u64>(16 * nWGs));
    cmx::Buffer<u32>* work = m_work[0]->getBuffer(device);
    cmx::Buffer<u32>* histogram = m_work[1]->getBuffer(device);

    cmx::Kernel* count = getKernel(device, kSortProgram, "StreamCountKernel", clprograms::RadixSort32Kernels,
                                   clprograms::RadixSort32KernelsCount);
    cmx::Kernel* scatter = getKernel(device, kSortProgram, "SortAndScatterKernel", clprograms::RadixSort32Kernels,
                                     clprograms::RadixSort32KernelsCount);
    radixSortPasses(device, count, scatter, ScatterRecord::AsInts, keys, work, histogram, n, nWGs, sortBits);
}

// Works like sort32, but without the alignment rule on n, and its scatter kernel takes the record
// as one struct.
void ParallelPrimitives::sortKeyValue32(cmx::Device* device, cmx::Buffer<uint2>* pairs, int n, int sortBits)
{
    if (sortedOnHost<uint2, SortData>(device, pairs, n, sortBits))
        return;

    const int nWGs = numWorkGroups(device);
    OV_ASSERT(R32SORT_BITS_PER_PASS == 4, 4);
    OV_ASSERT(R32SORT_WG_SIZE == 64, 4);
    OV_ASSERT((sortBits&0x3) == 0, 4);
    if (n == 0 || sortBits == 0)
        return;

    // Grows the scratch only when it is too small. A pair takes two u32, so n = 1000 needs 2000
    // entries.
    if (m_work[0]->getSize() < 2 * static_cast<u64>(n))
        m_work[0]->resize(2 * static_cast<u64>(n));
    if (m_work[1]->getSize() < static_cast<u64>(16 * nWGs))
        m_work[1]->resize(static_cast<u64>(16 * nWGs));
    cmx::Buffer<u32>* workKeys = m_work[0]->getBuffer(device);
    cmx::Buffer<u32>* histogram = m_work[1]->getBuffer(device);
    // The work buffer seen as n pairs (a view: it owns nothing).
    cmx::Buffer<uint2> work;
    // The view points into m_work[0], so that array must not be resized until the passes are done.
    work.setRawPtr(device, static_cast<uint2*>(workKeys->m_ptr), static_cast<u64>(n), cmx::BUFFER);

    cmx::Kernel* count = getKernel(device, kSortKeyValueProgram, "StreamCountKeyValueKernel",
                                   clprograms::RadixSortKeyValuesKernels, clprograms::RadixSortKeyValuesKernelsCount);
    cmx::Kernel* scatter = getKernel(device, kSortKeyValueProgram, "SortAndScatterKeyValueKernel",
                                     clprograms::RadixSortKeyValuesKernels,
                                     clprograms::RadixSortKeyValuesKernelsCount);
    radixSortPasses(device, count, scatter, ScatterRecord::AsStruct, pairs, &work, histogram, n, nWGs, sortBits);
}

// Scans each block on its own, then scans the block sums, then adds to each block the sum of those
// before it. For 600 ones the 3 blocks sum to 256, 256 and 88; the top level turns these into 0,
// 256 and 512, with a total of 600.
void ParallelPrimitives::exclusiveScan(cmx::Device* device, cmx::Buffer<u32>* dst, cmx::Buffer<u32>* src, int n,
                                       u32* total)
{
    // Unlike the sorts, this accepts an OpenCL CPU device, and other device types are refused with
    // code 5.
    if (device == nullptr || device->getType() != cmx::TYPE_CL)
        OV_ASSERT(0, "not implemented", 5);
    OV_ASSERT(dst != 0 && src != 0, 4);
    OV_ASSERT(n >= 0, 4);
    OV_ASSERT(static_cast<u64>(n) <= dst->getSize() && static_cast<u64>(n) <= src->getSize(), "n beyond the buffer", 2);
    if (n == 0)
    {
        // No kernel runs for empty input, so the total is written here.
        if (total != nullptr)
            *total = 0;
        return;
    }

    const int nBlocks = (n + kScanBlockSize - 1) / kScanBlockSize;
    if (nBlocks >= kMaxScanBlockCount)
    {
        Logger::getInstance()->print(LOG_ERROR, "Max # of elements has to be less than %d\n", 1048576);
        return;
    }

    const int m = std::max(n / 128, 128);
    // Rounds m up to a multiple of 128 and adds one slot: n = 100000 gives m = 781, then 896 + 1 =
    // 897 entries. The 391 block sums and the total behind them fit.
    m_work[0]->resize(static_cast<u64>((m / 128 + ((m % 128) != 0 ? 1 : 0)) * 128 + 1));
    cmx::Buffer<u32>* blockSums = m_work[0]->getBuffer(device);

    const u32 count = static_cast<u32>(n);
    {
        cmx::Kernel* kernel = getKernel(device, kScanProgram, "LocalScanKernel", clprograms::PrefixScanKernels,
                                        clprograms::PrefixScanKernelsCount);
        cmx::Launcher launcher(device, kernel);
        cmx::BufferInfo bInfo[] = {cmx::BufferInfo(dst), cmx::BufferInfo(src), cmx::BufferInfo(blockSums)};
        launcher.setBuffers(bInfo, 3);
        launcher.setConst(count);
        launcher.launch1D(nBlocks * kScanWgSize, kScanWgSize);
    }
    {
        // The smallest power of two not below nBlocks: 391 blocks give 512, one block gives 1.
        u32 nScan = 1;
        while (nScan < static_cast<u32>(nBlocks))
            nScan <<= 1;
        cmx::Kernel* kernel = getKernel(device, kScanProgram, "TopLevelScanKernel", clprograms::PrefixScanKernels,
                                        clprograms::PrefixScanKernelsCount);
        cmx::Launcher launcher(device, kernel);
        cmx::BufferInfo bInfo[] = {cmx::BufferInfo(blockSums)};
        launcher.setBuffers(bInfo, 1);
        launcher.setConst(static_cast<u32>(nBlocks));
        launcher.setConst(nScan);
        launcher.launch1D(kScanWgSize, kScanWgSize);
    }
    // The total lies in slot nBlocks, just behind the block sums, and is there only after the
    // top-level scan.
    if (total != nullptr)
        blockSums->read(total, 1, static_cast<u64>(nBlocks));
    // Block 0 has offset 0 and is already final, so a single block needs no third step and the
    // launch uses one group fewer than there are blocks.
    if (nBlocks > 1)
    {
        cmx::Kernel* kernel = getKernel(device, kScanProgram, "AddOffsetKernel", clprograms::PrefixScanKernels,
                                        clprograms::PrefixScanKernelsCount);
        cmx::Launcher launcher(device, kernel);
        cmx::BufferInfo bInfo[] = {cmx::BufferInfo(dst), cmx::BufferInfo(blockSums)};
        launcher.setBuffers(bInfo, 2);
        launcher.setConst(count);
        launcher.launch1D((nBlocks - 1) * kScanWgSize, kScanWgSize);
    }
}
}  // namespace Orvell
