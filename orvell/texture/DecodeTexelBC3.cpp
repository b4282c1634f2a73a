/*
 * Both functions forward to the kernels' BC3 decoder; the single-block one presents its block as a
 * 4 x 4 level.
 */
#include <orvell/texture/DecodeTexelBC3.h>

#include <orvell/ClKernels/host/TextureKernel.h>

namespace Orvell
{
u32 decodeTexelBC3(const void* blocks, int2 res, int i, int j)
{
    return cl::TextureBc_decompress(static_cast<const u32*>(blocks), res, i, j);
}

u32 decodeBlockTexelBC3(const void* block, int x, int y)
{
    return cl::TextureBc_decompress(static_cast<const u32*>(block), make_int2(4, 4), x & 3, y & 3);
}
}  // namespace Orvell
