// The grid and table lookups of the volume kernels on the OpenCL device against the host's
// lookups of the same volume: the device reads the images the host writes.
#include "ClTestEnvironment.h"

#include <orvell/ClKernels/host/SparseGridKernel.h>
#include <orvell/volume/HeteroVolumeNode.h>
#include <orvell/volume/SparseGrid.h>
#include <orvell/world/worldrtpt/HeteroVolumeMedium.h>
#include <orvell/world/worldrtpt/Medium.h>

#include <cmx/Buffer.h>
#include <cmx/BuiltinKernels.h>
#include <cmx/KernelRegistry.h>
#include <cmx/Launcher.h>
#include <orvellcommon/randomnumber/RandomNumberGenBase.h>
#include <orvellcommon/serialization/stream/DataStream.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

using namespace Orvell;

namespace
{
// Each point yields two float4 results: density flag, remapped density, albedo flag and table
// maximum, then the remapped albedo, with -1 marking a missing value. The variable a starts from d
// and hasA also accepts hasD, so a point that only the density grid answers still gets a colour.
const char* const kProbe = R"CL(
__kernel void VolumeLookupProbe(__global const char* data, __global const float4* points, int n,
                                __global float4* out)
{
    const int i = get_global_id(0);
    if (i >= n)
        return;
    __global const HeteroVolumeNodeData* rec = (__global const HeteroVolumeNodeData*)data;
    __global const char* albedoGrid = rec->m_grids[0] == INVALID ? 0 : data + rec->m_grids[0];
    __global const char* densityGrid = rec->m_grids[1] == INVALID ? 0 : data + rec->m_grids[1];
    float d = 0.f;
    const bool hasD = sparseGrid_sample(rec, densityGrid, points[i], &d);
    float a = d;
    const bool hasA = sparseGrid_sample(rec, albedoGrid, points[i], &a) || hasD;
    const float sigma = remap(d * rec->m_scaling[1], sparseGrid_map(data, rec, 1)).x;
    out[2 * i] = (float4)(hasD ? 1.f : 0.f, hasD ? sigma : -1.f, hasA ? 1.f : 0.f, mapMax(rec, data, 1).x);
    out[2 * i + 1] = hasA ? remap(a * rec->m_scaling[0], sparseGrid_map(data, rec, 0)) : (float4)(-1.f);
}
)CL";

// Adapts a standard generator to the interface the tracking takes. The sequence depends on the
// wrapped generator alone, because setState does nothing.
class ProbeRandom : public RandomNumberGenBase
{
public:
    explicit ProbeRandom(std::mt19937& rng) : m_rng(rng) {}
    void setState(u64) override {}
    float getFloat() override { return m_u(m_rng); }

private:
    // Held by reference and advanced by each draw, so the generator must outlive this object.
    std::mt19937& m_rng;
    // The upper bound is the largest float below 1, so a draw never reaches 1 and log(1 - u) stays
    // finite.
    std::uniform_real_distribution<float> m_u{0.f, 0.99999994f};
};

// Appends one serialized image and pads the whole vector with zeros to a multiple of 16, so the
// next image starts aligned: 20 bytes in an empty vector become 32. Callers record bytes.size() as
// the image's offset before the call.
void append(std::vector<char>& bytes, const DataStream& s)
{
    bytes.insert(bytes.end(), s.getData(), s.getData() + s.getSize());
    while (bytes.size() % 16 != 0)
        bytes.push_back(0);
}
}  // namespace

TEST(VolumeKernels, DeviceLookupsMatchTheHost)
{
    // Two grids over different boxes, tables on both channels, a rotated, scaled, moved volume.
    SparseGridHalf8* density = createSparseGrid();
    SparseGridHalf8* albedo = createSparseGrid();
    // The box measures 2 x 1 x 4, so 20 x 10 x 40 voxels are cubes with sides of 0.1.
    const Aabb box(make_float4(-1.f, -0.5f, -2.f, 0.f), make_float4(1.f, 0.5f, 2.f, 0.f));
    const int4 res = make_int4(20, 10, 40, 0);
    density->init(box, res, 0.f);
    // The same box in 5 x 5 x 5 cells has voxels of 0.4 x 0.2 x 0.8, so one point has different
    // voxel indices in the two grids.
    albedo->init(box, make_int4(5, 5, 5, 0), 0.f);
    // The strides in k and j leave unwritten voxels between written ones, which gives the lookups
    // both kinds within a small neighbourhood.
    for (s32 k = 0; k < res.z; k += 3)
        for (s32 j = 0; j < res.y; j += 2)
            for (s32 i = 0; i < res.x; ++i)
            {
                const s32 ijk[3] = {i, j, k};
                // Values run from 0 to 1 in tenths: i = 1, j = 2, k = 3 gives 16 % 11 = 5, stored
                // as 0.5. Some written voxels therefore hold zero.
                const half v(float((i * 7 + j * 3 + k) % 11) / 10.f);
                density->setVoxel(ijk, &v);
            }
    const s32 a0[3] = {1, 1, 1};
    const half av(0.8f);
    albedo->setVoxel(a0, &av);

    HeteroVolumeNode* volume = new HeteroVolumeNode();
    volume->setGrid(0, albedo);
    volume->setGrid(1, density);
    volume->setTranslation(make_float4(0.5f, -2.f, 3.f, 0.f));
    volume->setRotation(qtSet(normalize3(make_float4(1.f, 2.f, 0.5f, 0.f)), 0.7f));
    volume->setScale(make_float4(1.5f, 0.5f, 2.f, 1.f));
    volume->setScaling(0, 1.25f);
    volume->setScaling(1, 0.9f);
    // Four entries of three floats, of which the probe reads only the first for density: 0, 3, 1,
    // 6. They do not rise steadily, so a lookup shifted by one entry changes the result.
    const float densityTable[] = {0.f, 0.f, 0.f, 3.f, 0.f, 0.f, 1.f, 0.f, 0.f, 6.f, 0.f, 0.f};
    const float albedoTable[] = {0.1f, 0.2f, 0.3f, 0.9f, 0.5f, 0.1f};
    volume->setLookup(1, 4, densityTable);
    volume->setLookup(0, 2, albedoTable);

    // The device images: record, tables, grids, at 16-byte offsets.
    HeteroVolumeNodeData rec;
    std::memset(&rec, 0, sizeof(rec));
    rec.m_translation = volume->getTranslation();
    rec.m_quat = volume->getRotation();
    rec.m_scale = volume->getScale();
    // The record's space comes first, so every offset counts from the start of the buffer, just as
    // the probe adds it to data. The contents follow once the loops below have filled in the
    // offsets.
    std::vector<char> bytes(sizeof(rec), 0);
    for (int c = 0; c < 3; ++c)
    {
        rec.m_scaling[c] = volume->getScaling(c);
        rec.m_remapFuncs[c] = u32(bytes.size());
        DataStream s;
        volume->getRemapFunction(c)->write(&s);
        append(bytes, s);
    }
    for (int c = 0; c < 3; ++c)
    {
        const SparseGridHalf8* g = static_cast<const SparseGridHalf8*>(volume->getGrid(c));
        // A channel without a grid carries the invalid mark, which the probe checks before it
        // forms a pointer.
        rec.m_grids[c] = g == nullptr ? SPARSE_GRID_INVALID : u32(bytes.size());
        if (g == nullptr)
            continue;
        DataStream s;
        g->write(&s);
        append(bytes, s);
    }
    std::memcpy(bytes.data(), &rec, sizeof(rec));

    // Points at voxel centres of the density grid (some of them empty), and points outside.
    std::vector<float4> points;
    // The divisor's w is 1 so that the unused fourth component is not divided by zero.
    const float4 voxel = (box.m_max - box.m_min) / make_float4(20.f, 10.f, 40.f, 1.f);
    // The bounds run past the grid in k and i: k = 40 and i = 20 lie just outside, while j stops
    // at 9, inside. That makes 9 x 4 x 6 = 216 points.
    for (s32 k = 0; k < 44; k += 5)
        for (s32 j = 0; j < 12; j += 3)
            for (s32 i = 0; i < 22; i += 4)
            {
                // The half steps aim at voxel centres, away from the borders where rounding could
                // pick different voxels on host and device: i = 4 gives x = -1 + 4.5 * 0.1 =
                // -0.55.
                const float4 local = box.m_min + make_float4((float(i) + 0.5f) * voxel.x, (float(j) + 0.5f) * voxel.y,
                                                             (float(k) + 0.5f) * voxel.z, 0.f);
                points.push_back(volume->transformPoint(local));
            }
    points.push_back(volume->transformPoint(box.m_min - make_float4(0.3f, 0.f, 0.f, 0.f)));
    // This far point must stay last, because the final check reads the last result as a certain
    // miss.
    points.push_back(make_float4(100.f, 100.f, 100.f, 0.f));
    const int n = int(points.size());

    cmx::Device* device = cmxtest::clDevice();
    const char* sources[] = {getClKernelText("Math.cl"), getClKernelText("SparseGrid.cl"), kProbe};
    cmx::Kernel* kernel = cmxtest::buildKernel("VolumeLookupProbe", baseCompileOptions, sources, 3);
    ASSERT_NE(kernel, nullptr);
    cmx::Buffer<char> bData(device, bytes.size());
    bData.write(bytes.data(), bytes.size());
    // The 2 is the number of float4 results per point and must match the probe's out[2 * i] and
    // out[2 * i + 1].
    const std::vector<float4> out =
        cmxtest::runFormulaKernel(device, kernel, points, n, 2, {cmx::BufferInfo(&bData, true)});

    int found = 0, empty = 0;
    for (int i = 0; i < n; ++i)
    {
        SCOPED_TRACE(i);
        float sigma = -1.f;
        const bool hasD = volume->sampleDensity(points[size_t(i)], &sigma);
        float4 colour = float4(-1.f);
        const bool hasA = volume->sampleAlbedo(points[size_t(i)], &colour);
        const float4 head = out[size_t(2 * i)];
        const float4 alb = out[size_t(2 * i + 1)];
        // The flags are compared exactly and stop the test on a mismatch, since the values behind
        // them mean nothing when one side missed.
        ASSERT_EQ(head.x, hasD ? 1.f : 0.f);
        ASSERT_EQ(head.z, hasA ? 1.f : 0.f);
        EXPECT_EQ(head.w, volume->getRemapFunction(1)->getMax().x);
        if (hasD)
        {
            EXPECT_NEAR(head.y, sigma, 1e-5f);
            ++(sigma > 0.f ? found : empty);
        }
        if (hasA)
        {
            EXPECT_NEAR(alb.x, colour.x, 1e-5f);
            EXPECT_NEAR(alb.y, colour.y, 1e-5f);
            EXPECT_NEAR(alb.z, colour.z, 1e-5f);
        }
    }
    // The probe covered voxels with values, empty voxels of filled blocks and misses.
    EXPECT_GT(found, 10);
    // These counts guard against a test that passes because nearly all its points missed.
    EXPECT_GT(empty, 3);
    EXPECT_EQ(out[size_t(2 * (n - 1))].x, 0.f);
    volume->release();
    density->release();
    albedo->release();
}

namespace
{
// Each work item traces one ray with its own seed, derived from its index: item 0 starts from
// (12345, 54321), item 1 from (20264, 159050). The result is the ray's transmittance in x.
const char* const kTransmissionProbe = R"CL(
__kernel void TransmissionProbe(SCENE_ARGS, __global float* out, int n, float4 from, float4 to)
{
    const int i = get_global_id(0);
    if (i >= n)
        return;
    RandStruct state;
    state.m_seed = (uint2)((u32)i * 7919u + 12345u, (u32)i * 104729u + 54321u);
    RandStruct* randState = &state;
    float4 transmittance, emission;
    sparseGridTransmission(SCENE_ARG_LIST, 0, false, R_ARG_LIST, from, to, &transmittance, &emission);
    out[i] = transmittance.x;
}
)CL";
}  // namespace

// Delta tracking through a slab of grid medium (a column of four density steps scaled over
// 0 <= z <= 1, density table doubling the values: optical depth 1): the device's shadow
// transmission and the host's tracking both let exp(-1) of the rays through.
TEST(VolumeKernels, DeviceAndHostTrackingTransmitExpMinusTau)
{
    SparseGridHalf8* grid = createSparseGrid();
    // Four cells along a unit cube make each density step 0.25 thick.
    grid->init(Aabb(make_float4(-0.5f, -0.5f, -0.5f, 0.f), make_float4(0.5f, 0.5f, 0.5f, 0.f)), make_int4(1, 1, 4, 0),
               1.f);
    const float steps[4] = {0.2f, 0.6f, 1.0f, 0.2f};
    for (s32 k = 0; k < 4; ++k)
    {
        const s32 ijk[3] = {0, 0, k};
        const half v(steps[k]);
        grid->setVoxel(ijk, &v);
    }
    HeteroVolumeNode* volume = new HeteroVolumeNode();
    volume->setGrid(HeteroVolumeNode::CHANNEL_DENSITY, grid);
    // The volume goes on using the grid after this release, so it must hold its own reference.
    grid->release();
    const float table[6] = {0.f, 0.f, 0.f, 2.f, 0.f, 0.f};
    volume->setLookup(HeteroVolumeNode::CHANNEL_DENSITY, 2, table);
    // The shift moves the column from -0.5..0.5 to 0..1 in z. The scale below widens x and y to
    // -50..50, so the ray enters and leaves through the z faces only.
    volume->setTranslation(make_float4(0.f, 0.f, 0.5f, 0.f));
    volume->setScale(make_float4(100.f, 100.f, 1.f, 1.f));
    // The sum is 2 * (0.2 + 0.6 + 1.0 + 0.2) * 0.25 = 1, taken from the half values because the
    // grid stores those.
    double tau = 0.0;
    for (float s : steps)
        tau += 2.0 * double(half(s)) * 0.25;
    const double expected = std::exp(-tau);
    const float4 from = make_float4(0.1f, 0.2f, -0.5f, 1.f);
    const float4 to = make_float4(0.1f, 0.2f, 1.5f, 1.f);
    const int n = 20000;
    // Four standard deviations of a pass rate over n independent rays: with p = 0.368 and n =
    // 20000 this is about 0.014.
    const double tolerance = 4.0 * std::sqrt(expected * (1.0 - expected) / n);

    // The host: the CPU path tracer's tracking of the same volume.
    {
        HeteroVolumeMedium medium(volume);
        int passed = 0;
        std::mt19937 rng(5);
        ProbeRandom gen(rng);
        const float4 dir = normalize3(to - from);
        const float length = length3(to - from);
        // A collision distance short of the segment's length of 2 counts as absorbed, anything
        // else as passed.
        for (int i = 0; i < n; ++i)
            passed += deltaTrack(medium, from, dir, &gen, 0.f, length) < length ? 0 : 1;
        EXPECT_NEAR(double(passed) / n, expected, tolerance);
    }

    // The device: record, table and grid images in the pool, the record in scene buffer 8.
    HeteroVolumeNodeData rec;
    std::memset(&rec, 0, sizeof(rec));
    rec.m_translation = volume->getTranslation();
    rec.m_quat = volume->getRotation();
    rec.m_scale = volume->getScale();
    rec.m_densityMajorant = volume->getDensityMajorant();
    // Offsets count from the start of the pool here, as the record has its own buffer. The table
    // lands at offset 0, a valid position, so absent entries need the separate invalid mark.
    std::vector<char> pool;
    for (int c = 0; c < 3; ++c)
    {
        rec.m_scaling[c] = volume->getScaling(c);
        rec.m_grids[c] = SPARSE_GRID_INVALID;
        rec.m_remapFuncs[c] = SPARSE_GRID_INVALID;
    }
    {
        DataStream s;
        volume->getRemapFunction(1)->write(&s);
        rec.m_remapFuncs[1] = u32(pool.size());
        append(pool, s);
        DataStream g;
        static_cast<const SparseGridHalf8*>(volume->getGrid(1))->write(&g);
        rec.m_grids[1] = u32(pool.size());
        append(pool, g);
    }
    const std::string options = std::string(baseCompileOptions) + " -D USE_SPLIT_SCENE=1";
    const char* sources[] = {getClKernelText("Math.cl"),   getClKernelText("Types.cl"),
                             getClKernelText("GpuData.cl"), getClKernelText("Random.cl"),
                             getClKernelText("Scene.cl"),  getClKernelText("SparseGrid.cl"), kTransmissionProbe};
    cmx::Kernel* kernel = cmxtest::buildKernel("TransmissionProbe", options.c_str(), sources, 7);
    ASSERT_NE(kernel, nullptr);
    cmx::Device* device = cmxtest::clDevice();
    // The -1 lets the check for 0 or 1 below catch a ray the kernel never wrote.
    std::vector<float> out(size_t(n), -1.f);
    {
        std::vector<std::unique_ptr<cmx::Buffer<char>>> scene;
        // Only buffer 8 gets contents; the others just fill the kernel's scene arguments. The
        // record must fit in 256 bytes.
        for (int i = 0; i < 9; ++i)
            scene.emplace_back(new cmx::Buffer<char>(device, 256));
        scene[8]->write(reinterpret_cast<const char*>(&rec), sizeof(rec));
        cmx::Buffer<char> bPool(device, pool.size());
        bPool.write(pool.data(), pool.size());
        cmx::Buffer<float> bOut(device, out.size());
        // The order must follow the kernel's parameters: nine scene buffers, the pool, the output,
        // then the constants n, from and to.
        std::vector<cmx::BufferInfo> infos;
        for (auto& b : scene)
            infos.emplace_back(b.get(), true);
        infos.emplace_back(&bPool, true);
        infos.emplace_back(&bOut);
        cmx::Launcher launcher(device, kernel);
        launcher.setBuffers(infos.data(), int(infos.size()));
        launcher.setConst(n);
        launcher.setConst(from);
        launcher.setConst(to);
        // 20000 is not a multiple of 64; if the range is rounded up to 20032, the kernel's i >= n
        // test keeps the extra items from writing past the output.
        launcher.launch1D(n, 64);
        bOut.read(out.data(), out.size());
        // The device must be finished before out is examined and before the buffers are destroyed
        // at the end of this block.
        cmx::finishDevice(device);
    }
    double passed = 0.0;
    for (float v : out)
    {
        // Tracking either stops a ray or lets it through whole, so the mean of these values is the
        // pass rate.
        ASSERT_TRUE(v == 0.f || v == 1.f) << v;
        passed += v;
    }
    EXPECT_NEAR(passed / n, expected, tolerance);
    volume->release();
}
