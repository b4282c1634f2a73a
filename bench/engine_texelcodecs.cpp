// Host texel paths: BC3 texel decoding as the CPU texture lookups do it, BC3 compression of an
// image as texture compilation does it, and colour-table lookups over an image.
#include <orvellcommon/io/imageio/BcCodec.h>
#include <orvellcommon/io/imageio/CubeIoFunc.h>

#include <benchmark/benchmark.h>

#include <vector>

using namespace Orvell;

namespace
{
// Builds a row-major RGBA image, four bytes per texel, in which red follows x, green follows y,
// blue follows the diagonal and alpha falls with x. Blocks therefore differ in both colour and
// alpha.
std::vector<u8> gradientImage(int size)
{
    std::vector<u8> rgba(4 * size_t(size) * size);
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x)
        {
            u8* p = &rgba[4 * (size_t(y) * size + x)];
            // Multiplying before dividing keeps the integer ramp from collapsing to 0. For size 64
            // the last column gives 63 * 255 / 64 = 251, so the value fits a byte.
            p[0] = u8(x * 255 / size);
            p[1] = u8(y * 255 / size);
            p[2] = u8((x + y) * 127 / size);
            p[3] = u8(255 - x * 255 / size);
        }
    return rgba;
}
}  // namespace

static void BM_BcFetchTexels(benchmark::State& state)
{
    const int size = int(state.range(0));
    const std::vector<u8> image = gradientImage(size);
    // BC3 stores a 4x4 block in 16 bytes, which is one byte per texel. A 64x64 image has 256
    // blocks, or 4096 bytes; this sizing relies on size being a multiple of 4.
    std::vector<u8> blocks(size_t(size) * size);
    // Compression happens before the timed loop, so only decoding is measured.
    compressBcImage(image.data(), make_int2(size, size), blocks.data());
    for (auto _ : state)
    {
        u32 sum = 0;
        for (int y = 0; y < size; ++y)
            for (int x = 0; x < size; ++x)
                sum += fetchBcTexel(blocks.data(), make_int2(size, size), x, y);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * size * size);
}
BENCHMARK(BM_BcFetchTexels)->Arg(64)->Arg(512);

static void BM_BcCompressImage(benchmark::State& state)
{
    const int size = int(state.range(0));
    const std::vector<u8> image = gradientImage(size);
    std::vector<u8> blocks(size_t(size) * size);
    for (auto _ : state)
    {
        compressBcImage(image.data(), make_int2(size, size), blocks.data());
        benchmark::DoNotOptimize(blocks.data());
    }
    // Items are texels, which makes the rates of the two image sizes comparable.
    state.SetItemsProcessed(state.iterations() * size * size);
}
BENCHMARK(BM_BcCompressImage)->Arg(64)->Arg(512);

static void BM_LutLookup(benchmark::State& state)
{
    const int n = int(state.range(0));
    std::vector<float4> entries;
    // Fills an identity table with red varying fastest, so entry (r, g, b) lies at r + n * (g + n
    // * b). Dividing by n - 1 puts the last entry exactly at 1 and requires n to be at least 2.
    for (int b = 0; b < n; ++b)
        for (int g = 0; g < n; ++g)
            for (int r = 0; r < n; ++r)
                entries.push_back(make_float4(r / float(n - 1), g / float(n - 1), b / float(n - 1), 0.f));
    Lut lut;
    lut.setData(entries.data(), n);
    const int pixels = 256 * 256;
    for (auto _ : state)
    {
        float4 sum = make_float4(0.f);
        // The low eight bits of i give red and the high eight give green, so the loop covers a
        // 256x256 image at constant blue. Blue 0.5 coincides with table layer 8 for n = 17 and
        // layer 16 for n = 33.
        for (int i = 0; i < pixels; ++i)
            sum += lut.lookup(make_float4((i & 255) / 255.f, (i >> 8) / 255.f, 0.5f, 1.f));
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * pixels);
}
BENCHMARK(BM_LutLookup)->Arg(17)->Arg(33);
BENCHMARK_MAIN();
