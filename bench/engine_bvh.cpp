// The in-place hierarchy: build time and tree shape for 100 k and 1 M triangles with the
// hierarchy's build (binned surface-area splits) and with middle splits only, and segment casts
// per second through the hierarchy against testing every triangle of a small mesh.
#include <orvellcommon/acc/tree/AabbKernel.h>
#include <orvellcommon/acc/tree/InplaceBVH.h>

#include <benchmark/benchmark.h>

#include <cmath>
#include <map>
#include <memory>
#include <random>
#include <vector>

using namespace Orvell;

namespace
{
// Measures how fast a triangle hierarchy is built and queried, over synthetic height fields that
// are generated once per requested size and then shared. Two build benchmarks take the same mesh,
// one through the hierarchy's own build and one through a loop written here around its split
// function, and both report node count and depth so that the trees can be compared. Two cast
// benchmarks send identical segments through the hierarchy and through a plain scan of the boxes,
// and both report leaves per segment. Meshes and segments are made before the timed loops.
struct Mesh
{
    // Corners are not shared between triangles: triangle t owns entries 3t to 3t + 2, and boxes[t]
    // and data[t] belong to it.
    std::vector<float4> v;
    std::vector<Aabb> boxes;
    std::vector<u32> data;
};

// A bumpy height field of about n triangles over [0, 100]^2.
Mesh heightField(u32 n)
{
    // A cell gives two triangles, so the truncated root lands a little under n: 2000 gives 31
    // cells a side and 1922 triangles, 100000 gives 223 and 99458. The counters and rates
    // therefore use the box count instead of n.
    const int cells = static_cast<int>(std::sqrt(n / 2.0));
    const float step = 100.f / float(cells);
    // Heights depend on the grid indices alone, so neighbouring cells compute identical corners
    // and the surface has no cracks. The result stays within -3.5 to 3.5, which the end heights in
    // segments() rely on.
    auto height = [&](int i, int j) {
        const float x = i * step, z = j * step;
        return 3.f * std::sin(0.31f * x) * std::cos(0.17f * z) + 0.5f * std::sin(1.7f * x + z);
    };
    Mesh m;
    m.v.reserve(size_t(cells) * cells * 6);
    for (int i = 0; i < cells; ++i)
        for (int j = 0; j < cells; ++j)
        {
            const float4 a(i * step, height(i, j), j * step, 0.f), b((i + 1) * step, height(i + 1, j), j * step, 0.f),
                c(i * step, height(i, j + 1), (j + 1) * step, 0.f),
                d((i + 1) * step, height(i + 1, j + 1), (j + 1) * step, 0.f);
            m.v.insert(m.v.end(), {a, b, c, b, d, c});
        }
    for (size_t t = 0; t * 3 < m.v.size(); ++t)
    {
        Aabb box;
        box.setEmpty();
        for (int k = 0; k < 3; ++k)
            box.includePoint(m.v[3 * t + k]);
        m.boxes.push_back(box);
        m.data.push_back(static_cast<u32>(t));
    }
    return m;
}

// Builds the mesh on the first request for a size and keeps it until exit. Indexing the map
// inserts a null slot for a new size, which the test below fills; the returned reference stays
// valid when other sizes are added later.
const Mesh& meshOf(u32 n)
{
    static std::map<u32, std::unique_ptr<Mesh>> meshes;
    std::unique_ptr<Mesh>& slot = meshes[n];
    if (!slot)
        slot.reset(new Mesh(heightField(n)));
    return *slot;
}

// Depth of the tree at node i.
int depthOf(const InplaceBVH& bvh, u32 i)
{
    int deepest = 0;
    // An explicit stack replaces recursion, so a very deep tree cannot exhaust the call stack. The
    // start node counts as 1: a lone leaf has depth 1, a root with two leaves depth 2.
    std::vector<std::pair<u32, int>> stack{{i, 1}};
    while (!stack.empty())
    {
        const auto [node, d] = stack.back();
        stack.pop_back();
        deepest = d > deepest ? d : deepest;
        if (!bvh.getNode(node).isLeaf())
        {
            stack.push_back({bvh.getNode(node).getChild(0), d + 1});
            stack.push_back({bvh.getNode(node).getChild(1), d + 1});
        }
    }
    return deepest;
}

void BM_BvhBuildBinned(benchmark::State& state)
{
    const Mesh& m = meshOf(static_cast<u32>(state.range(0)));
    // The same object is rebuilt in every iteration, and the counters after the loop describe the
    // last build.
    std::unique_ptr<InplaceBVH> bvh(new InplaceBVH());
    for (auto _ : state)
    {
        bvh->build(m.data.data(), m.boxes.data(), static_cast<u32>(m.boxes.size()));
        benchmark::ClobberMemory();
    }
    state.counters["triangles"] = double(m.boxes.size());
    state.counters["nodes"] = double(bvh->getNumNodes());
    state.counters["depth"] = depthOf(*bvh, 0);
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(m.boxes.size()));
}

// The same topology work with middle splits of the centre boxes only (the split of the light
// trees): the partition cost without binning, and the depth it gives.
void BM_BvhBuildMidpoint(benchmark::State& state)
{
    const Mesh& m = meshOf(static_cast<u32>(state.range(0)));
    const u32 n = static_cast<u32>(m.boxes.size());
    std::vector<float4> centers(n);
    for (u32 i = 0; i < n; ++i)
        centers[i] = m.boxes[i].getCenter();
    std::vector<u32> ids(n);
    int depth = 0;
    u64 nodes = 0;
    for (auto _ : state)
    {
        // The ids go back to the identity order so that every iteration partitions the same input;
        // without this, later iterations would start from ids already grouped by the previous one.
        for (u32 i = 0; i < n; ++i)
            ids[i] = i;
        struct Range
        {
            u32 start;
            int count;
            int depth;
            Aabb space;
        };
        Aabb space;
        space.setEmpty();
        for (const float4& c : centers)
            space.includePoint(c);
        std::vector<Range> stack{{0, int(n), 1, space}};
        depth = 0;
        nodes = 1;
        while (!stack.empty())
        {
            const Range r = stack.back();
            stack.pop_back();
            depth = r.depth > depth ? r.depth : depth;
            Aabb left, right;
            // The call returns the size of the left part and fills the boxes that the two child
            // ranges carry on. Progress needs both parts to be non-empty: a left size of 0 would
            // push the whole range again.
            const int numLeft = InplaceBVH::split(r.space, r.start, centers.data(), ids.data(), r.count, left, right);
            // Each split adds two children, so n ids end at 2n - 1 nodes, for example 5 ids at 9.
            nodes += 2;
            // Single ids are never pushed, so the leaves of a pair are counted here. A single id
            // beside a larger range needs no count, as that range goes deeper: 3 ids at depth 1
            // split into 1 and 2, the pair sits at depth 2 and its leaves set the depth to 3.
            if (r.count == 2)
            {
                depth = r.depth + 1 > depth ? r.depth + 1 : depth;
                continue;
            }
            if (numLeft > 1)
                stack.push_back({r.start, numLeft, r.depth + 1, left});
            if (r.count - numLeft > 1)
                stack.push_back({r.start + u32(numLeft), r.count - numLeft, r.depth + 1, right});
        }
        benchmark::DoNotOptimize(ids.data());
    }
    state.counters["triangles"] = double(n);
    state.counters["nodes"] = double(nodes);
    state.counters["depth"] = depth;
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(n));
}

// Segments across a small mesh: from above the field down through it.
std::vector<float4> segments(int count, u32 seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> pos(0.f, 100.f), dir(-20.f, 20.f);
    std::vector<float4> s;
    for (int i = 0; i < count; ++i)
    {
        // Entries come in pairs, start then end. The start is at height 10 and the end at -10,
        // outside the range of the field's heights on both sides.
        const float4 from(pos(rng), 10.f, pos(rng), 0.f);
        s.push_back(from);
        s.push_back(from + float4(dir(rng), -20.f, dir(rng), 0.f));
    }
    return s;
}

void BM_SegmentCastBvh(benchmark::State& state)
{
    const Mesh& m = meshOf(static_cast<u32>(state.range(0)));
    std::unique_ptr<InplaceBVH> bvh(new InplaceBVH());
    bvh->build(m.data.data(), m.boxes.data(), static_cast<u32>(m.boxes.size()));
    // The brute-force benchmark uses the same count and seed, which makes the two leaves/segment
    // counters comparable.
    const std::vector<float4> segs = segments(1024, 9);
    u32 out[64];
    u64 leaves = 0;
    for (auto _ : state)
    {
        for (size_t i = 0; i < segs.size(); i += 2)
            leaves += u64(bvh->castRay(segs[i], segs[i + 1], out, 64, 0));
        benchmark::DoNotOptimize(out);
    }
    state.counters["leaves/segment"] = double(leaves) / double(state.iterations() * (segs.size() / 2));
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(segs.size() / 2));
}

// The reference: every triangle's box tested against every segment.
void BM_SegmentCastBruteForce(benchmark::State& state)
{
    const Mesh& m = meshOf(static_cast<u32>(state.range(0)));
    const std::vector<float4> segs = segments(1024, 9);
    // The boxes are converted to the kernel type ahead of the loop, so the timing holds only the
    // tests.
    std::vector<clk::Aabb> boxes;
    for (const Aabb& b : m.boxes)
        boxes.push_back(clk::toKernel(b));
    u64 leaves = 0;
    for (auto _ : state)
    {
        for (size_t i = 0; i < segs.size(); i += 2)
        {
            const float4 from = segs[i], to = segs[i + 1];
            // The reciprocal depends on the segment alone and is computed once for all boxes.
            const float4 inv = float4(1.f) / (to - from);
            for (const clk::Aabb& b : boxes)
                leaves += clk::AabbIntersect(b, &from, &to, &inv) ? 1 : 0;
        }
        benchmark::DoNotOptimize(leaves);
    }
    state.counters["leaves/segment"] = double(leaves) / double(state.iterations() * (segs.size() / 2));
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(segs.size() / 2));
}
}  // namespace

BENCHMARK(BM_BvhBuildBinned)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BvhBuildMidpoint)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SegmentCastBvh)->Arg(2000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SegmentCastBruteForce)->Arg(2000)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
