#pragma once
// Structure-of-arrays device buffers: one buffer holds k member arrays after a
// 32-byte header that tells kernels where each member lies.

#include <cmx/Buffer.h>
#include <orvellcommon/base/Types.h>

namespace Orvell
{

constexpr u32 SOA_HEADER_BYTES = 32;
constexpr int SOA_HEADER_WORDS = 8;

// (size << 24) | number; sizes below 256, numbers below 2^24.
u32 soaPack(u32 size, u32 number);
// Splits a packed word into its top byte and its low 24 bits.
void soaExtract(u32 word, u32* size, u32* number);

class SoaBuffer
{
public:
    SoaBuffer() = default;
    ~SoaBuffer();
    SoaBuffer(const SoaBuffer&) = delete;
    SoaBuffer& operator=(const SoaBuffer&) = delete;

    // Makes the device buffer (rowBytes × count + 32 bytes) for a prepared header.
    static SoaBuffer* create(cmx::Device* device, const u32* header, u32 rowBytes, u32 count, int memTag);
    cmx::Buffer<char>* getBuffer() const { return m_buffer; }
    const u32* getHeader() const { return m_header; }
    // Room for at least count elements; the contents are not kept.
    void resize(u32 count);

    cmx::Buffer<char>* m_buffer = nullptr;
    u32 m_header[SOA_HEADER_WORDS] = {};
};

SoaBuffer* createRayDataSoa(cmx::Device* device, u32 count, int memTag);
SoaBuffer* createShadingDataSoa(cmx::Device* device, u32 count, int memTag);
SoaBuffer* createPathDataSoa(cmx::Device* device, u32 count, int memTag);

// Zeroes every byte after the header (queued on the device).
void soaClear(SoaBuffer* soa);

} // namespace Orvell
