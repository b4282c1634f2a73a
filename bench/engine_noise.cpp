// Host node-noise per shading point: the lattice noise over a node's tables, the fractal sums,
// the cellular search, every noise type at five octaves and the noise node over its data block,
// as host material evaluation calls them.
#include <orvell/ClKernels/host/NoiseKernels.h>
#include <orvell/scene/DataBuffer.h>
#include <orvell/shading/NodeDataCheck.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <numeric>
#include <random>
#include <vector>

using namespace Orvell;
namespace sh = Orvell::cl::shading;

namespace
{
// A node-material data block with tables of the shapes a host plug-in writes.
struct NoiseBlock
{
    // Storage in 32-bit words gives the float and 16-bit views below the alignment they need.
    std::vector<std::uint32_t> words;
    // These point into words. They are set at the end of the constructor, so words must not be
    // resized later, and a copied block would still point at the storage of its source.
    const std::uint16_t* perm;
    const float *g3, *g4, *rnd, *fbm;

    explicit NoiseBlock(int type)
    {
        // The fixed seed gives the same tables in repeated runs of a build, so timings are
        // comparable.
        std::mt19937 rng(1);
        std::normal_distribution<float> normal;
        std::uniform_real_distribution<float> unit(0.f, 1.f);
        std::vector<std::uint16_t> p(1024), permTable;
        std::iota(p.begin(), p.end(), std::uint16_t(0));
        for (int half = 0; half < 2; half++)
        {
            // Each half is a full permutation of 0 to 1023, the second shuffled on from the first,
            // which makes a table of 2048 entries.
            std::shuffle(p.begin(), p.end(), rng);
            permTable.insert(permTable.end(), p.begin(), p.end());
        }
        std::vector<float> grad3(size_t(NOISE_GRADIENT3D_ENTRIES) * 4), grad4(size_t(NOISE_GRADIENT4D_ENTRIES) * 4),
            random(size_t(NOISE_RANDOM_ENTRIES) * 4), weights(NOISE_FBM_WORDS);
        for (float& v : grad3)
            v = normal(rng) * 0.5f;
        for (float& v : grad4)
            v = normal(rng) * 0.5f;
        for (float& v : random)
            v = unit(rng);
        // Entry 0 is set apart; from entry 1 on the weights halve: 1, 0.5, 0.25 and so on.
        weights[0] = 2.f;
        for (int k = 1; k < NOISE_FBM_WORDS; k++)
            weights[size_t(k)] = std::pow(0.5f, float(k - 1));

        // Everything but the type stays zero.
        NoiseNBMParameters record{};
        record._type = type;
        std::uint32_t offsets[8] = {};
        // The tables start after the record and the 32 bytes of the eight offsets. The copies
        // below place the offsets at sizeof(record), so that size has to equal
        // NOISE_NBM_PARAMETERS_BYTES.
        std::uint32_t at = NOISE_NBM_PARAMETERS_BYTES + 32u;
        offsets[0] = at;
        // Offsets count bytes from the start of the block. The permutation table takes 2 * 2048 =
        // 4096 bytes, a multiple of 4, so the float tables after it stay aligned. Three of the
        // eight offsets remain zero.
        at += std::uint32_t(4 * weights.size());
        offsets[1] = at;
        at += std::uint32_t(2 * permTable.size());
        offsets[2] = at;
        at += std::uint32_t(4 * grad3.size());
        offsets[3] = at;
        at += std::uint32_t(4 * grad4.size());
        offsets[4] = at;
        at += std::uint32_t(4 * random.size());
        words.assign(at / 4, 0u);
        // Taken after assign(), which allocates the storage; an earlier pointer would not be
        // valid.
        unsigned char* d = data();
        std::memcpy(d, &record, sizeof(record));
        std::memcpy(d + sizeof(record), offsets, sizeof(offsets));
        std::memcpy(d + offsets[0], weights.data(), 4 * weights.size());
        std::memcpy(d + offsets[1], permTable.data(), 2 * permTable.size());
        std::memcpy(d + offsets[2], grad3.data(), 4 * grad3.size());
        std::memcpy(d + offsets[3], grad4.data(), 4 * grad4.size());
        std::memcpy(d + offsets[4], random.data(), 4 * random.size());
        fbm = reinterpret_cast<const float*>(d + offsets[0]);
        perm = reinterpret_cast<const std::uint16_t*>(d + offsets[1]);
        g3 = reinterpret_cast<const float*>(d + offsets[2]);
        g4 = reinterpret_cast<const float*>(d + offsets[3]);
        rnd = reinterpret_cast<const float*>(d + offsets[4]);
    }
    unsigned char* data() { return reinterpret_cast<unsigned char*>(words.data()); }
};

// Expands to the six trailing arguments of the noise functions. The argument b is evaluated five
// times, so pass a plain variable.
#define BLOCK_TABLES(b) (b).perm, (b).g3, (b).g4, (b).rnd, (b).fbm, false
}  // namespace

static void BM_NoiseLattice3d(benchmark::State& state)
{
    // The type goes into the block's record only, and the call below receives just the tables, so
    // the number does not affect this measurement.
    NoiseBlock b(13);
    float x = 0.f;
    for (auto _ : state)
    {
        // Small steps move the point through the lattice, about 77 per unit in x, so that the
        // calls do not repeat one input.
        x += 0.013f;
        benchmark::DoNotOptimize(sh::SNoise3d(float4(x, 0.5f * x, 0.25f, 0.f), false, BLOCK_TABLES(b)));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_NoiseLattice3d);

static void BM_NoiseFbmAndTurbulence(benchmark::State& state)
{
    NoiseBlock b(13);
    float x = 0.f;
    for (auto _ : state)
    {
        x += 0.013f;
        const float4 p(x, 0.5f * x, 0.25f, 0.f);
        // Both sums are taken at the same point and added, so the time is that of the pair.
        benchmark::DoNotOptimize(sh::Fbm(p, 6.5f, BLOCK_TABLES(b)) + sh::Turbulence(p, 6.5f, true, BLOCK_TABLES(b)));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_NoiseFbmAndTurbulence);

static void BM_NoiseVoronoi(benchmark::State& state)
{
    NoiseBlock b(27);
    float x = 0.f;
    for (auto _ : state)
    {
        x += 0.013f;
        // Two slots each, matching the count of 2 passed to the search; a larger count needs
        // larger arrays.
        float distance[2];
        int index[2];
        sh::Voronoi3d(float4(x, 0.5f * x, 0.25f, 0.f), 2, distance, index, BLOCK_TABLES(b));
        benchmark::DoNotOptimize(distance[1]);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_NoiseVoronoi);

// One argument: the noise type.
static void BM_NoiseType(benchmark::State& state)
{
    const int type = int(state.range(0));
    // The tables are the same for each type, because the generator seed does not depend on it.
    // Differences between the runs come from the type passed to Noise3d.
    NoiseBlock b(type);
    float x = 0.f;
    for (auto _ : state)
    {
        x += 0.013f;
        benchmark::DoNotOptimize(sh::Noise3d(float2{x, 0.5f * x}, 0.3f, 5.f, false, 0.f, type, BLOCK_TABLES(b)));
    }
    state.SetItemsProcessed(state.iterations());
}
// DenseRange includes both ends, so this registers 34 runs.
BENCHMARK(BM_NoiseType)->DenseRange(1, 34);

static void BM_NbmNoiseNode(benchmark::State& state)
{
    NoiseBlock b(NOISE_WAVY_TURB);
    float x = 0.f;
    for (auto _ : state)
    {
        x += 0.013f;
        // Takes the whole block rather than the table pointers, so here the type and the table
        // offsets come from the block itself.
        benchmark::DoNotOptimize(sh::NbmNoise1(b.data(), float4(x, 0.5f * x, 0.f, 0.f), 5.f, false, 1.f, 1.f));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_NbmNoiseNode);

// The check a material compile runs on each noise node's data buffer.
static void BM_NoiseNodeDataCheck(benchmark::State& state)
{
    NoiseBlock b(NOISE_WAVY_TURB);
    DataBuffer buffer(1, DataBuffer::TYPE_FLOAT32);
    // The length is in bytes, four per word, and has to be the same in both calls so that the
    // buffer holds the complete block.
    buffer.resize(4 * b.words.size());
    buffer.setData(b.data(), 4 * b.words.size());
    for (auto _ : state)
        benchmark::DoNotOptimize(nodeDataFault(NODE_BREVIX_NOISENBM1, &buffer));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_NoiseNodeDataCheck);

BENCHMARK_MAIN();
