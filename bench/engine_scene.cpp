// The scene walks that every scene compile runs: numbering the shapes in a stable order and the
// box of the whole scene. Shapes here carry only what the scene asks of them.
#include <orvell/scene/Scene.h>

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

using namespace Orvell;

namespace
{
class BenchShape : public TransformNode
{
public:
    explicit BenchShape(u32 idx) : TransformNode(NODE_SHAPE, nullptr, CHANGE_SHAPE), m_idx(idx)
    {
        m_box = Aabb(make_float4(-1.f, -1.f, -1.f, 0.f), make_float4(1.f, 1.f, 1.f, 0.f));
    }
    u32 getShapeIdx() const { return m_idx; }
    void setShapeIdx(u32 idx) { m_idx = idx; }
    BenchShape* getBaseShape() const { return m_base; }
    void setBaseShapeIdx(s32& idx) { m_baseIdx = idx; }
    BenchShape* buildRenderMesh(void*, void*, Scene*) { return this; }
    Aabb getWorldAabb() const
    {
        Aabb out;
        out.m_min = m_box.m_min + m_translation;
        out.m_max = m_box.m_max + m_translation;
        return out;
    }

    u32 m_idx;
    s32 m_baseIdx = -1;
    BenchShape* m_base = nullptr;
    Aabb m_box;
};

// n shapes in a scene, numbered in a shuffled order, every fourth an instance of the one before.
struct BenchScene
{
    explicit BenchScene(int n)
    {
        std::mt19937 rng(5);
        std::vector<u32> idx(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i)
            idx[static_cast<size_t>(i)] = static_cast<u32>(i);
        std::shuffle(idx.begin(), idx.end(), rng);
        std::uniform_real_distribution<float> pos(-100.f, 100.f);
        for (int i = 0; i < n; ++i)
        {
            BenchShape* s = new BenchShape(idx[static_cast<size_t>(i)]);
            s->setTranslation(make_float4(pos(rng), pos(rng), pos(rng), 0.f));
            if (i % 4 == 3)
                s->m_base = shapes.back();
            shapes.push_back(s);
            scene->attach(s);
        }
    }
    ~BenchScene()
    {
        scene->release();
        for (BenchShape* s : shapes)
            s->release();
    }
    Scene* scene = new Scene("bench");
    std::vector<BenchShape*> shapes;
};
}  // namespace

static void BM_SceneSortShapes(benchmark::State& state)
{
    BenchScene bench(int(state.range(0)));
    Array<BenchShape*> out;
    for (auto _ : state)
    {
        bench.scene->sortShapes(out);
        benchmark::DoNotOptimize(out.begin());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_SceneSortShapes)->Arg(1000)->Arg(10000);

static void BM_SceneAabb(benchmark::State& state)
{
    BenchScene bench(int(state.range(0)));
    for (auto _ : state)
    {
        Aabb box = bench.scene->getAabb<BenchShape, void, void>();
        benchmark::DoNotOptimize(box);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_SceneAabb)->Arg(1000)->Arg(10000);

BENCHMARK_MAIN();
