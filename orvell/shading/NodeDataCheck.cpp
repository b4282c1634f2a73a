/*
 * Chooses a buffer check by node type and turns its status into a message, with null meaning no
 * fault. Nothing is stored or changed, so it can be repeated for the same buffer.
 */
#include <orvell/shading/NodeDataCheck.h>

#include <orvell/ClKernels/host/NoiseKernels.h>
#include <orvell/scene/DataBuffer.h>

#include <algorithm>
#include <cstdint>

namespace Orvell
{
namespace
{
const char* gradientMessage(int status)
{
    switch (status)
    {
    case GRADIENT_BUFFER_TOO_SHORT:
        return "gradient data is missing or shorter than its header";
    case GRADIENT_BUFFER_BAD_KNOTS:
        return "gradient data has knots outside the buffer";
    case GRADIENT_BUFFER_BAD_TABLES:
        return "gradient data has noise tables outside the buffer";
    case GRADIENT_BUFFER_BAD_PERMUTATION:
        return "gradient data has a permutation entry of 1024 or more";
    // Any status not listed gives null and so passes as sound; a new failure status needs its own
    // case.
    default:
        return nullptr;
    }
}
}  // namespace

const char* nodeDataFault(u32 nodeType, const DataBuffer* buffer)
{
    // A null buffer becomes null data of size 0 and still goes to the checks, which decide what
    // that means.
    const u8* data = buffer != nullptr ? buffer->begin() : nullptr;
    const u64 bytes = buffer != nullptr ? buffer->getSize() : 0u;
    switch (nodeType)
    {
    case NODE_BREVIX_NOISE:
    case NODE_BREVIX_NOISENBM:
    case NODE_BREVIX_NOISENBM0:
    case NODE_BREVIX_NOISENBM1:
    case NODE_BREVIX_NOISENBM2:
    {
        const int status = checkNoiseDataBlock(data, std::size_t(bytes), nodeType != NODE_BREVIX_NOISE);
        return status == NOISE_BLOCK_OK ? nullptr : noiseDataBlockMessage(status);
    }
    case NODE_BREVIX_GRADIENT:
    case NODE_BREVIX_GRADIENTNBM:
    case NODE_BREVIX_FRESNEL:
    {
        // The evaluators read 32-bit sizes from 4-byte boundaries.
        if (data != nullptr && (reinterpret_cast<std::uintptr_t>(data) & 3u) != 0)
            return "gradient data does not start at a 4-byte boundary";
        // Limits the size before the cast to int: a 3 GiB buffer is checked as 2147483647 bytes
        // instead of turning negative.
        const int size = int(std::min<u64>(bytes, u64(INT32_MAX)));
        return gradientMessage(cl::shading::GradientBufferCheck(data, size, nodeType == NODE_BREVIX_GRADIENT));
    }
    // Other node types pass even with a null buffer.
    default:
        return nullptr;
    }
}
}  // namespace Orvell
