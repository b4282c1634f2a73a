#pragma once
// The host build of the node-noise library (BrevixNoiseCore.cl, BrevixNoiseImpl.cl,
// BrevixNoiseImpl1.cl) in namespace Orvell::cl::shading, beside the other shading texts, and the
// host check of a noise node's data block.

#include <orvell/ClKernels/host/ShadingKernels.h>

#include <cfloat>
#include <cstddef>
#include <cstdint>

namespace Orvell
{
namespace cl
{
namespace shading
{
// The 4D pieces keep the full argument list of the 3D ones without reading it.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"
#include <orvell/ClKernels/BrevixNoiseCore.cl>
#include <orvell/ClKernels/BrevixNoiseImpl.cl>
#include <orvell/ClKernels/BrevixNoiseImpl1.cl>
#pragma GCC diagnostic pop
}  // namespace shading
}  // namespace cl

typedef cl::shading::NoiseParameters NoiseParameters;
typedef cl::shading::NoiseNBMParameters NoiseNBMParameters;

static_assert(sizeof(NoiseParameters) == NOISE_PARAMETERS_BYTES, "noise node record size");
static_assert(offsetof(NoiseParameters, _octaves) == 0, "noise node record layout");
static_assert(offsetof(NoiseParameters, _lowClip) == 16, "noise node record layout");
static_assert(offsetof(NoiseParameters, _highClip) == 20, "noise node record layout");
static_assert(offsetof(NoiseParameters, _brightness) == 24, "noise node record layout");
static_assert(offsetof(NoiseParameters, _contrast) == 28, "noise node record layout");
static_assert(offsetof(NoiseParameters, _windX) == 32, "noise node record layout");
static_assert(offsetof(NoiseParameters, _cycles) == 44, "noise node record layout");
static_assert(offsetof(NoiseParameters, _type) == 48, "noise node record layout");
static_assert(offsetof(NoiseParameters, _space) == 52, "noise node record layout");
static_assert(offsetof(NoiseParameters, _flags) == 56, "noise node record layout");
static_assert(offsetof(NoiseParameters, _padding) == 60, "noise node record layout");
static_assert(sizeof(NoiseNBMParameters) == NOISE_NBM_PARAMETERS_BYTES, "node-material noise record size");
static_assert(offsetof(NoiseNBMParameters, _type) == 0, "node-material noise record layout");
static_assert(offsetof(NoiseNBMParameters, _seed) == 4, "node-material noise record layout");
static_assert(offsetof(NoiseNBMParameters, _lacunarity) == 8, "node-material noise record layout");
static_assert(offsetof(NoiseNBMParameters, _gain) == 12, "node-material noise record layout");
static_assert(offsetof(NoiseNBMParameters, _time) == 16, "node-material noise record layout");
static_assert(offsetof(NoiseNBMParameters, _padding) == 20, "node-material noise record layout");

// Checks a noise node's data block of `bytes` bytes (isNbm: the node-material record) before it
// is handed to the noise functions: NOISE_BLOCK_OK, or the fault. A null block is too short; a
// block that does not start at a 4-byte boundary has a bad offset. Offsets are 32-bit, so only
// the first 4 GiB of a longer block can hold tables.
inline int checkNoiseDataBlock(const void* data, std::size_t bytes, bool isNbm)
{
    if (data == nullptr)
        return NOISE_BLOCK_TOO_SHORT;
    if (bytes > std::size_t(UINT32_MAX))
        bytes = std::size_t(UINT32_MAX);
    if ((reinterpret_cast<std::uintptr_t>(data) & 3u) != 0)
        return NOISE_BLOCK_BAD_OFFSET;
    return cl::shading::NoiseBlockCheck(static_cast<const unsigned char*>(data), std::uint32_t(bytes), isNbm ? 1 : 0);
}

// The message of a checkNoiseDataBlock result.
inline const char* noiseDataBlockMessage(int status)
{
    switch (status)
    {
    case NOISE_BLOCK_OK:
        return "noise data block is valid";
    case NOISE_BLOCK_TOO_SHORT:
        return "noise data block is missing or shorter than its parameters and table offsets";
    case NOISE_BLOCK_BAD_OFFSET:
        return "noise data block has a table offset inside its header or off the table's alignment";
    case NOISE_BLOCK_TABLE_PAST_END:
        return "noise data block has a table that runs past the end of the block";
    case NOISE_BLOCK_BAD_PERMUTATION:
        return "noise data block has a permutation entry of 1024 or more";
    default:
        return "noise data block check gave an unknown status";
    }
}
}  // namespace Orvell
