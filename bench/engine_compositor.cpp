// The compositor's host path: walk, flattening and per-pixel evaluation of a small grading graph
// (normalise, gamma, LUT lookup, vignette) over a host frame buffer.
#include <orvell/compositor/Compositor.h>
#include <orvell/framebuffer/FrameBuffer.h>

#include <orvellcommon/io/imageio/CubeIoFunc.h>

#include <benchmark/benchmark.h>

#include <vector>

using namespace Orvell;

// Times a four-step grading chain over a square host image. The source pixels and the lookup table
// are filled first, then the nodes are linked from the frame buffer through normalise, gamma and
// lookup to the vignette. The timed loop asks the compositor for that last node only, with a
// second buffer as the target.
static void BM_CompositorHostGrading(benchmark::State& state)
{
    const int size = int(state.range(0));
    FrameBufferBase* src = createFrameBuffer(FB_RGBA32, nullptr);
    FrameBufferBase* dst = createFrameBuffer(FB_RGBA32, nullptr);
    src->resize(size, size);
    dst->resize(size, size);
    std::vector<float4> px(size_t(size) * size);
    for (size_t i = 0; i < px.size(); ++i)
        px[i] = float4(float(i % 7) * 0.3f, float(i % 5) * 0.2f, float(i % 3) * 0.5f, 2.f);
    src->writeRect(0, size, 0, size, px.data());

    // The table is an identity with red varying fastest: r = 1, g = 2, b = 0 lands at 1 + 2 * 17 =
    // 35 and holds (1/16, 2/16, 0). The divisor 16 is n - 1 and must change with n.
    const int n = 17;
    std::vector<float4> table(size_t(n) * n * n);
    for (int b = 0; b < n; ++b)
        for (int g = 0; g < n; ++g)
            for (int r = 0; r < n; ++r)
                table[size_t(r + g * n + b * n * n)] = float4(r / 16.f, g / 16.f, b / 16.f, 0.f);
    Lut* lut = new Lut();
    lut->setData(table.data(), n);

    auto* fb = static_cast<CNodeFrameBuffer*>(createCompositeNodeOfKind(CNODE_FRAMEBUFFER));
    fb->setFrameBuffer(src);
    CompositeNodeBase* normalize = createCompositeNodeOfKind(CNODE_NORMALIZE);
    normalize->setInput(0, fb);
    CompositeNodeBase* gamma = createCompositeNodeOfKind(CNODE_GAMMA_CORRECTION);
    gamma->setInput(0, normalize);
    CompositeNodeBase* lookup = createCompositeNodeOfKind(CNODE_LUT);
    // Unlike the other nodes, the lookup takes its table at input 0 and the image at input 1.
    lookup->setInput(0, lut);
    lookup->setInput(1, gamma);
    CompositeNodeBase* vignette = createCompositeNodeOfKind(CNODE_VIGNETTE);
    vignette->setInput(0, lookup);

    Compositor compositor(nullptr);
    for (auto _ : state)
        compositor.execute(vignette, dst);
    state.SetItemsProcessed(state.iterations() * size * size);

    // The casts give the list a single element type, which the braces need.
    for (Node* node : {static_cast<Node*>(vignette), static_cast<Node*>(lookup), static_cast<Node*>(gamma),
                       static_cast<Node*>(normalize), static_cast<Node*>(fb), static_cast<Node*>(lut),
                       static_cast<Node*>(src), static_cast<Node*>(dst)})
        node->release();
}
BENCHMARK(BM_CompositorHostGrading)->Arg(256);

BENCHMARK_MAIN();
