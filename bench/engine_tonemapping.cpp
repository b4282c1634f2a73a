// Resolve-time post effects on the host: pixels per second of tone mapping (one operator per
// argument, the image-statistics operators included) and of the colour-space conversion over a
// 1024 x 768 accumulation frame.
#include <orvell/framebuffer/FrameBuffer.h>
#include <orvell/posteffect/BloomColorSpace.h>
#include <orvell/posteffect/ToneMapping.h>

#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <vector>

using namespace Orvell;

namespace
{
// Frame size shared by the buffers and the item counts, so the pixel rate stays right if it is
// changed.
const int W = 1024;
const int H = 768;

// Owns a source frame of random colours and a destination of equal size and format. Building it is
// outside the timed loops.
struct Frames
{
    Frames()
    {
        src.reset(createFrameBuffer(FB_RGBA32, nullptr));
        dst.reset(createFrameBuffer(FB_RGBA32, nullptr));
        src->resize(W, H);
        dst->resize(W, H);
        std::mt19937 rng(7);
        // Colours reach up to 8, well beyond the displayable range of 0 to 1, so the operators
        // have bright values to compress. The fixed seed keeps the frame the same between runs.
        std::uniform_real_distribution<float> c(0.f, 8.f);
        std::vector<float4> pixels(size_t(W) * size_t(H));
        for (auto& p : pixels)
            p = float4(c(rng), c(rng), c(rng), 4.f);
        src->writeRect(0, W, 0, H, pixels.data());
    }
    struct Deleter
    {
        void operator()(FrameBufferBase* fb) const { delete fb; }
    };
    std::unique_ptr<FrameBufferBase, Deleter> src, dst;
};

void BM_ToneMappingHost(benchmark::State& state)
{
    // Declared before the effect, which is given raw pointers to both buffers; locals are
    // destroyed in reverse order, so the buffers outlive it.
    Frames frames;
    ToneMappingCpu effect;
    // Parameters are passed by address as floats, so the integer benchmark argument is converted
    // first.
    const float type = float(state.range(0));
    effect.setParameter("tonemapping.type", &type);
    effect.setSrc(frames.src.get());
    effect.setDst(frames.dst.get());
    PostEffectParams params;
    params.m_displayGamma = 2.2f;
    for (auto _ : state)
        effect.apply(params);
    state.SetItemsProcessed(state.iterations() * W * H);
}
// Both ends are included, giving seven runs with types 0 to 6.
BENCHMARK(BM_ToneMappingHost)->DenseRange(0, 6)->Unit(benchmark::kMillisecond);

void BM_ColorSpaceHost(benchmark::State& state)
{
    // The same declaration order matters here, since this effect also holds raw pointers into the
    // frames.
    Frames frames;
    ColorSpaceFilterGpu effect;
    const float space = 2.f;
    effect.setParameter("colorspace", &space);
    effect.setSrc(frames.src.get());
    effect.setDst(frames.dst.get());
    PostEffectParams params;
    for (auto _ : state)
        effect.apply(params);
    state.SetItemsProcessed(state.iterations() * W * H);
}
BENCHMARK(BM_ColorSpaceHost)->Unit(benchmark::kMillisecond);
}  // namespace

BENCHMARK_MAIN();
