// The out-of-core texture cache: host reads through the line cache (hits, and a working set
// larger than the cache that keeps evicting), and bilinear lookups of the kernels' host build
// through a warm cache next to the resident lookups.
#include <orvell/ClKernels/host/TextureOocKernel.h>
#include <orvell/ooc/FileCacheDisk.h>
#include <orvell/ooc/FileCacheMem.h>
#include <orvell/texture/TextureCreate.h>

#include <stdlib.h>

#include <benchmark/benchmark.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

using namespace Orvell;

namespace
{
struct MemCache
{
    MemCache(u64 lines, u64 fileBytes) : file(fileBytes)
    {
        for (size_t i = 0; i < file.size(); ++i)
            file[i] = u8(i * 131u);
        cache.init(lines * 512, "", 512);
        memory.resize(cache.getCacheSize());
        cache.setCacheData(memory.data());
        cache.store(0, "", file.data(), file.size());
    }
    std::vector<u8> file;
    FileCacheMem cache;
    std::vector<u8> memory;
};

void BM_FileCacheFetchResident(benchmark::State& state)
{
    MemCache m(4096, 512 * 1024);
    for (u64 o = 0; o < m.file.size(); o += 512)
        m.cache.fetch(0, o);
    u64 offset = 0;
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(m.cache.fetch(0, offset));
        offset = (offset + 4099) % m.file.size();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FileCacheFetchResident);

void BM_FileCacheFetchEvicting(benchmark::State& state)
{
    MemCache m(256, 4 * 1024 * 1024);
    u64 offset = 0;
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(m.cache.fetch(0, offset));
        offset = (offset + 7 * 512 + 13) % m.file.size();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FileCacheFetchEvicting);

// A 256 x 256 RGBA8 level whose lines are all resident, looked up bilinearly (arg 1) or resident
// (arg 0).
void BM_TextureOocBilinear(benchmark::State& state)
{
    const int w = 256, h = 256;
    MemCache m(2048, u64(w) * h * 4);
    for (u64 o = 0; o < m.file.size(); o += 512)
        m.cache.loadLine(Request{0, u32(o)});
    GpuTextureHeader header;
    std::memset(&header, 0, sizeof(header));
    header.m_type = cl::TEX_RGBA8;
    header.m_options = cl::TEXTURE_FILTER_LINEAR | cl::TEXTURE_WRAP_REPEAT;
    header.m_gamma = 1.f;
    header.m_width = w;
    header.m_height = h;
    header.m_maxLodLevel = 1;
    header.m_lodMax = 16;
    const float noData = 0.f;
    const int4 noHeader = {0, 0, 0, 0};
    int counter = 0;
    std::vector<int2> requests(64);
    u8 fault = 0;
    const std::vector<u64>& offsets = m.cache.getFileOffsets();
    const u64 noOffset = 0;
    const int4 cfg = {512, 4, s32(m.cache.getNumSets()), 64};
    const bool ooc = state.range(0) != 0;
    float u = 0.f, v = 0.f;
    for (auto _ : state)
    {
        float4 r;
        if (ooc)
            r = cl::TextureOoc_fetch(0, 0, u, v, m.file.data(), &header, &noData, &noHeader, m.cache.getHeaders(),
                                     m.cache.getCacheData(), offsets.empty() ? &noOffset : offsets.data(), &counter,
                                     requests.data(), &fault, cfg);
        else
            r = cl::Texture_fetch(0, u, v, m.file.data(), &header, &noData, &noHeader);
        benchmark::DoNotOptimize(r);
        u += 0.013f;
        v += 0.007f;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TextureOocBilinear)->Arg(0)->Arg(1);
}  // namespace
// Host bilinear sampling of a 512 x 512 texture: resident (first arg 0), attached to a memory
// cache (1) and to a disk cache (2), both large enough to hold every line once warm; the second
// arg picks the texel format (0 RGBA8, 1 block-compressed).
void BM_TextureSampleThroughCache(benchmark::State& state)
{
    std::vector<unsigned char> px(512 * 512 * 4);
    for (size_t i = 0; i < px.size(); ++i)
        px[i] = static_cast<unsigned char>(i * 37u);
    int status = 0;
    const s32 format = state.range(1) != 0 ? TextureBase::TYPE_RGBA8_BC : TextureBase::TYPE_RGBA8;
    TextureBase* texture = createTextureFromU8(format, px.data(), make_int2(512, 512), 4, &status);
    texture->compile();
    std::unique_ptr<FileCache> cache;
    std::vector<u8> memory;
    std::string dir;
    if (state.range(0) != 0)
    {
        if (state.range(0) == 2)
        {
            char pattern[] = "/tmp/oocbench-XXXXXX";
            dir = mkdtemp(pattern) != nullptr ? pattern : "";
            cache.reset(new FileCacheDisk());
        }
        else
            cache.reset(new FileCacheMem());
        cache->init(4 * 1024 * 1024, dir.c_str(), 512);
        memory.resize(cache->getCacheSize());
        cache->setCacheData(memory.data());
        texture->setFileCache(cache.get());
    }
    float u = 0.f, v = 0.f;
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(texture->sample(u, v, 0));
        u += 0.0137f;
        v += 0.0071f;
        if (u > 1.f)
            u -= 1.f;
        if (v > 1.f)
            v -= 1.f;
    }
    state.SetItemsProcessed(state.iterations());
    texture->release();
    if (!dir.empty())
    {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
}
BENCHMARK(BM_TextureSampleThroughCache)->ArgsProduct({{0, 1, 2}, {0, 1}});

BENCHMARK_MAIN();
