/*
 * Creates and grows device buffers that hold several members per row behind one small header, and
 * clears them with a kernel. The create functions give the member sizes, createLayout packs them
 * into header words, and SoaBuffer::create allocates the buffer and uploads the header. The header
 * exists twice, in m_header and at the start of the device buffer, and resize has to update both.
 */
#include <cmx/SoaBuffer.h>

#include <cmx/BuiltinKernels.h>
#include <cmx/KernelRegistry.h>
#include <cmx/Launcher.h>

#include <cstring>
#include <initializer_list>

namespace Orvell
{
namespace
{
// Word 0 holds the header size and the row count; each later word holds a member's size and the
// sum of the sizes before it. For {32, 16} these are (32, 0) and (16, 32), and a row takes 48
// bytes.
SoaBuffer* createLayout(cmx::Device* device, u32 count, int memTag, std::initializer_list<u32> memberSizes)
{
    u32 header[SOA_HEADER_WORDS] = {};
    header[0] = soaPack(SOA_HEADER_BYTES, count);
    u32 prefix = 0;
    int k = 0;
    for (u32 size : memberSizes)
    {
        header[1 + k++] = soaPack(size, prefix);
        prefix += size;
    }
    return SoaBuffer::create(device, header, prefix, count, memTag);
}

// Unused words are zero and add nothing to the sum.
u32 rowBytesOf(const u32* header)
{
    u32 row = 0;
    for (int k = 1; k < SOA_HEADER_WORDS; k++)
        row += header[k] >> 24;
    return row;
}

void writeHeader(cmx::Buffer<char>* buffer, const u32* header)
{
    char bytes[SOA_HEADER_BYTES];
    for (int i = 0; i < SOA_HEADER_WORDS; i++)
        for (int b = 0; b < 4; b++)
            bytes[i * 4 + b] = char(header[i] >> (8 * b));
    buffer->write(bytes, SOA_HEADER_BYTES, 0);
    // The source is a stack array, so the write must be finished before this function returns.
    cmx::finishDevice(buffer->m_device);
}

u64 byteSizeFor(u32 rowBytes, u32 count)
{
    // Widened before the multiplication, so a product that is too large reaches the check instead
    // of wrapping.
    u64 bytes = u64(rowBytes) * count + SOA_HEADER_BYTES;
    // Kernels address the buffer with 32-bit offsets.
    OV_ASSERT(bytes <= 0xffffffffull, "structure-of-arrays buffer must stay below 4 GiB", 4);
    return bytes;
}
} // namespace

// The size takes the top 8 bits and the number the low 24: (32, 1000) gives 0x200003E8. A row
// count can thus be 16777215 at most.
u32 soaPack(u32 size, u32 number)
{
    OV_ASSERT(size < 256 && number < (1u << 24), 4);
    return (size << 24) | number;
}

void soaExtract(u32 word, u32* size, u32* number)
{
    *size = word >> 24;
    *number = word & 0xffffffu;
}

SoaBuffer::~SoaBuffer()
{
    delete m_buffer;
}

SoaBuffer* SoaBuffer::create(cmx::Device* device, const u32* header, u32 rowBytes, u32 count, int memTag)
{
    cmx::Buffer<char>* buffer = new cmx::Buffer<char>(device, byteSizeFor(rowBytes, count), cmx::BUFFER, memTag);
    try
    {
        writeHeader(buffer, header);
    }
    catch (...)
    {
        delete buffer;
        throw;
    }
    SoaBuffer* soa = new SoaBuffer();
    memcpy(soa->m_header, header, sizeof(soa->m_header));
    soa->m_buffer = buffer;
    return soa;
}

void SoaBuffer::resize(u32 count)
{
    if (!m_buffer)
        return;
    u32 size, n;
    soaExtract(m_header[0], &size, &n);
    // The buffer only grows; an equal or smaller count changes nothing.
    if (count <= n)
        return;
    u32 header[SOA_HEADER_WORDS];
    memcpy(header, m_header, sizeof(header));
    // The other words hold sizes and sums within one row, so they do not depend on the count.
    header[0] = soaPack(SOA_HEADER_BYTES, count);
    m_buffer->resize(byteSizeFor(rowBytesOf(m_header), count), false);
    writeHeader(m_buffer, header);
    memcpy(m_header, header, sizeof(header));
}

SoaBuffer* createRayDataSoa(cmx::Device* device, u32 count, int memTag)
{
    return createLayout(device, count, memTag, {32, 16});
}

SoaBuffer* createShadingDataSoa(cmx::Device* device, u32 count, int memTag)
{
    return createLayout(device, count, memTag, {16, 8, 4, 4});
}

SoaBuffer* createPathDataSoa(cmx::Device* device, u32 count, int memTag)
{
    return createLayout(device, count, memTag, {16, 8, 8, 16, 16, 64, 16});
}

} // namespace Orvell

namespace Orvell
{
void soaClear(SoaBuffer* soa)
{
    if (!soa || !soa->m_buffer)
        return;
    cmx::Buffer<char>* buffer = soa->m_buffer;
    cmx::Device* device = buffer->m_device;
    OV_ASSERT(buffer->getSize() >= SOA_HEADER_BYTES, 4);
    const u64 n = buffer->getSize() - SOA_HEADER_BYTES;
    int count, offset;
    const char* options;
    // Uses the wider element when the size allows it: 1000 rows of 48 bytes give 48000 / 16 = 3000
    // int4. The offset is in elements too, and 2 int4 or 8 int both come to 32 bytes.
    if (n % 16 == 0)
    {
        count = int(n / 16);
        offset = 2;
        options = "-I ../ -D TYPE=int4";
    }
    else if (n % 4 == 0)
    {
        count = int(n / 4);
        offset = 8;
        options = "-I ../ -D TYPE=int";
    }
    else
        OV_ASSERT(0, "unimplemented", 5);
    char kernelPath[KERNEL_PATH_SIZE];
    cmx::Kernel* kernel = device->getKernel(getKernelPath("Orvell/ClKernels/BuiltinKernels", kernelPath), "_soaclear4",
                                            options, clprograms::BuiltinKernels, clprograms::BuiltinKernelsCount,
                                            nullptr, 0, true);
    cmx::Launcher launcher(device, kernel);
    cmx::BufferInfo info(buffer);
    // The buffer, count and offset become arguments 0, 1 and 2. The count is passed as well
    // because launch1D may round the work items up.
    launcher.setBuffers(&info, 1);
    launcher.setConst(count);
    launcher.setConst(offset);
    launcher.launch1D(count, device->streamGroupSize(), nullptr);
}
} // namespace Orvell
