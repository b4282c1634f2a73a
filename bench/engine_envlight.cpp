// Environment lights: building the hierarchical image sampler from a 2k x 1k map (serial and on
// a pool), drawing samples and densities from it, the image-based light's host sampling, and the
// sky's per-direction radiance and its parameter update (state plus average).
#include <orvell/light/HierachicalImgSampler.h>
#include <orvell/light/Ibl.h>
#include <orvell/light/SkyLight.h>
#include <orvell/texture/Texture2D.h>

#include <orvellcommon/base/thread/ThreadPool.h>
#include <orvellcommon/randomnumber/RandomNumberGenBase.h>

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

using namespace Orvell;

namespace
{
// Times the set-up and the use of environment lights. One synthetic map, made on first use, feeds
// the sampler builds, the sampler's draws and the image-based light, while the sky benchmarks need
// no map. The sampling benchmarks build or preprocess once before their loops, whereas the build
// benchmarks construct a new sampler in every iteration.
class Generator : public RandomNumberGenBase
{
public:
    void setState(u64 state) override { m_engine.seed(u32(state)); }
    // The factor keeps the result below 1 even where generate_canonical rounds up to 1.0f, which
    // some standard libraries allow.
    float getFloat() override { return std::generate_canonical<float, 24>(m_engine) * 0.99999f; }

private:
    std::mt19937 m_engine{1};
};

// A 2048 x 1024 environment with a sun-like spot over a smooth sky; shared by the benchmarks.
TextureRgba32f* environment()
{
    // The static initialiser runs once, on the first call, and later calls return the same
    // texture.
    static TextureRgba32f* texture = [] {
        const int w = 2048, h = 1024;
        std::vector<float4> texels(size_t(w) * h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
            {
                // This is the squared distance in texels from (1400, 300). The spot adds 500 to
                // red at its centre and fades fast: 20 texels away d is 400 and the addition is
                // 500 * exp(-8), about 0.17. The sky term stays between 0.1 and 0.5, so no texel
                // is black.
                const float d = float((x - 1400) * (x - 1400) + (y - 300) * (y - 300));
                const float sky = 0.3f + 0.2f * std::sin(x * 0.003f) * std::cos(y * 0.004f);
                texels[size_t(y) * w + x] = make_float4(sky + 500.f * std::exp(-d / 50.f), sky, sky * 1.2f, 1.f);
            }
        TextureRgba32f* t = new TextureRgba32f();
        t->addRef();
        t->setTexels(texels.data(), make_int2(w, h));
        return t;
    }();
    return texture;
}

void BM_SamplerBuildSerial(benchmark::State& state)
{
    for (auto _ : state)
    {
        HierachicalImgSampler s;
        benchmark::DoNotOptimize(s.build(environment(), nullptr));
    }
}
BENCHMARK(BM_SamplerBuildSerial)->Unit(benchmark::kMillisecond);

void BM_SamplerBuildPool(benchmark::State& state)
{
    // The pool is created ahead of the loop, so starting its threads is not part of the build
    // time.
    ThreadPool* pool = new ThreadPool(int(state.range(0)), 0);
    pool->addRef();
    for (auto _ : state)
    {
        HierachicalImgSampler s;
        benchmark::DoNotOptimize(s.build(environment(), pool));
    }
    pool->release();
}
BENCHMARK(BM_SamplerBuildPool)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond);

void BM_SamplerSampleAndPdf(benchmark::State& state)
{
    HierachicalImgSampler s;
    s.build(environment(), nullptr);
    Generator g;
    for (auto _ : state)
    {
        float pdf;
        const float2 uv = s.sample(g.getFloat(), g.getFloat(), g.getFloat(), &pdf);
        // The density is looked up again at the drawn position, and adding both values keeps
        // either call from being optimised away.
        benchmark::DoNotOptimize(s.getPdf(uv.x, uv.y) + pdf);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SamplerSampleAndPdf);

void BM_IblSample(benchmark::State& state)
{
    Ibl ibl;
    ibl.setTexture(environment());
    // Read as a quaternion with w last, this is a turn of 45 degrees about y: the values are the
    // sine and cosine of 22.5 degrees.
    ibl.setRotation(make_float4(0.f, 0.38268343f, 0.f, 0.92387953f));
    ibl.preprocess(nullptr);
    Generator g;
    const float4 n = make_float4(0.f, 1.f, 0.f, 0.f), p = make_float4(0.f, 0.f, 0.f, 1.f);
    for (auto _ : state)
    {
        float4 d;
        float pdf;
        benchmark::DoNotOptimize(ibl.sample(n, p, &d, &pdf, 0.f, &g));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_IblSample);

void BM_SkyRadiance(benchmark::State& state)
{
    SkyLight sky;
    sky.setDirection(make_float4(0.3f, 0.5f, 0.8f, 0.f));
    Generator g;
    const float4 p = make_float4(0.f, 0.f, 0.f, 1.f);
    for (auto _ : state)
    {
        // The y component is never negative, so directions below the horizon are not measured. The
        // three random draws are part of the time per item.
        const float4 d = make_float4(g.getFloat() - 0.5f, g.getFloat(), g.getFloat() - 0.5f, 0.f);
        benchmark::DoNotOptimize(sky.getRadiance(p, d));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SkyRadiance);

void BM_SkyUpdate(benchmark::State& state)
{
    SkyLight sky;
    float t = 1.f;
    for (auto _ : state)
    {
        // The value runs 1.5, 2, up to 9 and then back to 1, so each call passes a turbidity
        // different from the one before. Steps of 0.5 are exact in float, so 9 is hit exactly.
        t = t >= 9.f ? 1.f : t + 0.5f;
        sky.setTurbidity(t);
    }
}
BENCHMARK(BM_SkyUpdate)->Unit(benchmark::kMillisecond);
}  // namespace

BENCHMARK_MAIN();
