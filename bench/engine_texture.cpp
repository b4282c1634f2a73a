// Textures on the host: bilinear samples of the in-memory texture (the four-texel gather), nearest
// fetches of a block-compressed texture (per-texel BC3 decoding), trilinear lookups through the
// host build of the kernel text, and texture compilation (mip chains, BC3 compression).
#include <orvell/texture/Texture2D.h>
#include <orvell/texture/TextureBc.h>

#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

using namespace Orvell;

namespace
{
// The fixed seed gives each run the same coordinates. They span -1 to 2, so about two thirds of
// them lie outside the unit interval and put the wrap mode to work.
std::vector<float> coords(size_t n)
{
    std::mt19937 rng(1);
    std::uniform_real_distribution<float> d(-1.f, 2.f);
    std::vector<float> c(n);
    for (float& x : c)
        x = d(rng);
    return c;
}

// The byte casts make red and green repeat every 256 texels, while the exclusive or in blue adds
// detail that changes from texel to texel. Alpha is opaque throughout.
std::vector<u8x4> pixels(int w, int h)
{
    std::vector<u8x4> px(size_t(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            px[size_t(y) * w + x] = u8x4{u8(x), u8(y), u8(x ^ y), 255};
    return px;
}

void BM_Texture2DBilinear(benchmark::State& state)
{
    TextureRgba8 t;
    const std::vector<u8x4> px = pixels(1024, 1024);
    t.setTexels(px.data(), make_int2(1024, 1024));
    // Filter and wrap mode share one option word, so the benchmark argument is combined with the
    // filter flag by a bitwise or.
    t.setOptions(cl::TEXTURE_FILTER_LINEAR | s32(state.range(0)));
    const std::vector<float> c = coords(4096);
    size_t k = 0;
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(t.sample(c[k], c[k + 1], 0));
        // The mask works because the coordinate count, 4096, is a power of two. k stays even and
        // at most 4094, so k + 1 is in range, and 2048 pairs are used before they repeat.
        k = (k + 2) & 4095;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Texture2DBilinear)->Arg(cl::TEXTURE_WRAP_REPEAT)->Arg(cl::TEXTURE_WRAP_CLAMP_TO_BORDER);

void BM_TextureBcFetch(benchmark::State& state)
{
    TextureBc t;
    const std::vector<u8x4> px = pixels(1024, 1024);
    t.setPixels(px.data(), make_int2(1024, 1024));
    // Block compression is done once here, ahead of the loop, so the samples below time fetching
    // alone.
    t.compile();
    t.setOptions(cl::TEXTURE_FILTER_NEAREST | cl::TEXTURE_WRAP_REPEAT);
    const std::vector<float> c = coords(4096);
    size_t k = 0;
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(t.sample(c[k], c[k + 1], 0));
        k = (k + 2) & 4095;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TextureBcFetch);

void BM_KernelFetchLodHost(benchmark::State& state)
{
    TextureRgba8 t;
    const std::vector<u8x4> px = pixels(512, 512);
    t.setTexels(px.data(), make_int2(512, 512));
    // Mipmapping is switched on before compile, and the data size is read after it, so the copied
    // bytes are those of the compiled texture.
    t.setMipmap(true);
    t.compile();
    std::vector<unsigned char> bytes(t.getDataSize());
    t.copyData(bytes.data());
    GpuTextureHeader h;
    // Clearing the header first leaves zero in the fields and level offsets that are not filled in
    // below.
    std::memset(&h, 0, sizeof(h));
    h.m_type = u16(t.getType());
    h.m_options = u16(cl::TEXTURE_FILTER_LINEAR | cl::TEXTURE_WRAP_REPEAT);
    h.m_gamma = 1.f;
    h.m_width = h.m_height = 512;
    h.m_maxLodLevel = u8(t.getMaxLodLevel());
    h.m_lodMax = 16;
    // Offsets are multiplied by 4, the byte size of an 8-bit RGBA texel, because the kernel
    // function receives the texture as raw bytes.
    for (int l = 0; l < t.getMaxLodLevel(); ++l)
        h.m_lodOffsetTable[l] = t.getLodOffset(l) * 4;
    const float dummy = 0.f;
    const int4 dummyHeader = {0, 0, 0, 0};
    const std::vector<float> c = coords(4096);
    size_t k = 0;
    for (auto _ : state)
    {
        // The level of detail runs from 1.5 to 3, mostly between two mip levels: a coordinate of
        // 0.5 gives 2.25.
        benchmark::DoNotOptimize(
            cl::Texture_fetchLod(0, c[k], c[k + 1], 2.f + 0.5f * c[k + 2], bytes.data(), &h, &dummy, &dummyHeader));
        // Three values are read per lookup, and the modulus keeps k at 4092 or less, so k + 2
        // stays inside the 4096 entries. As 3 does not divide 4093, every start position is
        // visited before the sequence repeats.
        k = (k + 3) % 4093;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_KernelFetchLodHost);

// Texture compilation in the scene compile: the mip chain of an 8-bit texture and the BC3
// compression of a mip-mapped texture.
void BM_Texture2DMipChain(benchmark::State& state)
{
    const std::vector<u8x4> px = pixels(1024, 1024);
    for (auto _ : state)
    {
        // A new texture per iteration makes every pass compile from scratch; its construction, the
        // pixel upload and its destruction are timed as well.
        TextureRgba8 t;
        t.setTexels(px.data(), make_int2(1024, 1024));
        t.setMipmap(true);
        t.compile();
        benchmark::DoNotOptimize(t.getData());
    }
    // Only the texels of the base level are counted, not those of the smaller mip levels.
    state.SetItemsProcessed(state.iterations() * 1024 * 1024);
}
BENCHMARK(BM_Texture2DMipChain)->Unit(benchmark::kMillisecond);

void BM_TextureBcCompile(benchmark::State& state)
{
    const std::vector<u8x4> px = pixels(1024, 1024);
    for (auto _ : state)
    {
        // As in the mip chain benchmark, the texture is local to the iteration so that no compiled
        // result carries over.
        TextureBc t;
        t.setPixels(px.data(), make_int2(1024, 1024));
        t.setMipmap(true);
        t.compile();
        benchmark::DoNotOptimize(t.getData());
    }
    state.SetItemsProcessed(state.iterations() * 1024 * 1024);
}
BENCHMARK(BM_TextureBcCompile)->Unit(benchmark::kMillisecond);
}  // namespace

BENCHMARK_MAIN();
