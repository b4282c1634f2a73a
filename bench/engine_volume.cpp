// Heterogeneous volumes on the host: grid point lookups per second, and delta-tracked segments
// per second through a volume of random density (the CPU path tracer's inner loop in media).
#include <orvell/volume/HeteroVolumeNode.h>
#include <orvell/volume/SparseGrid.h>
#include <orvell/world/worldrtpt/HeteroVolumeMedium.h>
#include <orvell/world/worldrtpt/Medium.h>

#include <orvellcommon/randomnumber/RandomNumberGenBase.h>

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

using namespace Orvell;

namespace
{
// A 128^3 grid over the unit box, a fraction of its voxels set to random densities.
HeteroVolumeNode* makeVolume(float fill)
{
    SparseGridHalf8* grid = createSparseGrid();
    const s32 n = 128;
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> u(0.f, 1.f);
    // The box is centred on the origin, so positions run from -0.5 to 0.5 and a voxel is 1/128
    // wide.
    grid->init(Aabb(make_float4(-0.5f, -0.5f, -0.5f, 0.f), make_float4(0.5f, 0.5f, 0.5f, 0.f)), make_int4(n, n, n, 0),
               fill);
    for (s32 k = 0; k < n; ++k)
        for (s32 j = 0; j < n; ++j)
            for (s32 i = 0; i < n; ++i)
                if (u(rng) < fill)
                {
                    const s32 ijk[3] = {i, j, k};
                    const half v(u(rng) * 4.f);
                    grid->setVoxel(ijk, &v);
                }
    auto* volume = new HeteroVolumeNode();
    volume->setGrid(HeteroVolumeNode::CHANNEL_DENSITY, grid);
    // Drops the reference held by this function; the caller has only the returned volume to
    // release.
    grid->release();
    return volume;
}

void BM_GridSample(benchmark::State& state)
{
    // The benchmark argument is a percentage, so 5 becomes a fill of 0.05.
    HeteroVolumeNode* volume = makeVolume(float(state.range(0)) / 100.f);
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> u(-0.5f, 0.5f);
    std::vector<float4> points(4096);
    // Points are drawn beforehand, within the grid's box, which keeps random number generation out
    // of the timing.
    for (float4& p : points)
        p = make_float4(u(rng), u(rng), u(rng), 1.f);
    float sum = 0.f;
    for (auto _ : state)
    {
        for (const float4& p : points)
        {
            float sigma = 0.f;
            // The lookup's return value decides whether sigma counts towards the sum.
            if (volume->sampleDensity(p, &sigma))
                sum += sigma;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * s64(points.size()));
    volume->release();
}
BENCHMARK(BM_GridSample)->Arg(5)->Arg(50);

// Adapts a standard generator to the interface that deltaTrack draws its random numbers from.
class BenchRandom : public RandomNumberGenBase
{
public:
    // Only the low 32 bits of the state reach the seed, so states that differ above them give the
    // same sequence.
    void setState(u64 state) override { m_rng.seed(u32(state)); }
    float getFloat() override { return m_u(m_rng); }
    // Braced initialisation evaluates left to right, so x takes the first draw and y the second.
    float2 getFloat2() override { return float2{m_u(m_rng), m_u(m_rng)}; }

private:
    std::mt19937 m_rng{11};
    // The upper bound is the largest float below 1, so a result rounded up to the bound still
    // stays under 1.
    std::uniform_real_distribution<float> m_u{0.f, 0.99999994f};
};

void BM_DeltaTrack(benchmark::State& state)
{
    HeteroVolumeNode* volume = makeVolume(0.5f);
    HeteroVolumeMedium medium(volume);
    BenchRandom gen;
    // The ray starts just inside the low x face and heads mainly along x. With the direction
    // normalised, a distance of 0.95 ends near x = 0.416, still inside the box.
    const float4 origin = make_float4(-0.49f, 0.1f, -0.2f, 1.f);
    const float4 dir = normalize3(make_float4(1.f, 0.1f, 0.3f, 0.f));
    float sum = 0.f;
    for (auto _ : state)
    {
        // The generator is not reset between iterations, so successive walks along the same
        // segment draw different numbers.
        sum += deltaTrack(medium, origin, dir, &gen, 0.f, 0.95f);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations());
    volume->release();
}
BENCHMARK(BM_DeltaTrack);
}  // namespace

BENCHMARK_MAIN();
