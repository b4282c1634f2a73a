#pragma once

#include <cmx/Buffer.h>
#include <orvellcommon/base/Types.h>
#include <orvellcommon/base/memory/Allocator.h>
#include <orvellcommon/math/Math.h>
#include <orvell/parallelprimitives/uArray.h>

namespace Orvell
{
#define R32SORT_BITS_PER_PASS 4
#define R32SORT_WG_SIZE 64
#define R32SORT_DATA_ALIGNMENT 256

// Radix sorts and the exclusive prefix sum on an OpenCL device. The object keeps its work
// arrays (and their device buffers) between calls; it serves one caller at a time. Kernels
// are queued on the device's queue; synchronise with the device before reading results.
class ParallelPrimitives
{
public:
    OV_DECLARE_ALLOCATOR(ParallelPrimitives)

    // Sort record of the kernels: four ints, in this order.
    struct ConstBuffer
    {
        s32 m_n;
        s32 m_nWGs;
        s32 m_startBit;
        s32 m_nBlocksPerWG;
    };

    ParallelPrimitives();
    ~ParallelPrimitives();

    ParallelPrimitives(const ParallelPrimitives&) = delete;
    ParallelPrimitives& operator=(const ParallelPrimitives&) = delete;

    // Sorts the first n keys in place, ascending as unsigned, on their lowest sortBits bits
    // (a multiple of 4, at most 32), stably. On the device n must be a multiple of 256. On a
    // device that is not a GPU OpenCL device the keys are sorted on the host, which requires
    // sortBits = 32. Failures raise code 4 (arguments) or 2 (n beyond the buffer).
    void sort32(cmx::Device* device, cmx::Buffer<u32>* keys, int n, int sortBits);
    // Sorts n (key, value) pairs in place by key, stably; any n.
    void sortKeyValue32(cmx::Device* device, cmx::Buffer<uint2>* pairs, int n, int sortBits);
    // dst[i] = src[0] + ... + src[i - 1] (wrapping), for i < n; *total receives the sum of all
    // n elements when total is not null. Needs an OpenCL device (code 5 otherwise); at most
    // 8191 blocks of 256 elements, beyond which it only logs an error.
    void exclusiveScan(cmx::Device* device, cmx::Buffer<u32>* dst, cmx::Buffer<u32>* src, int n, u32* total = nullptr);

private:
    uArray<u32>* m_work[2];  // 0: sort temporary and scan block sums; 1: digit histogram
    uArray<uint2>* m_pairWork;
};
}  // namespace Orvell
