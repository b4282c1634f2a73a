// Closest-hit casts of the GPU world's two-level and fat-node hierarchies (OpenCL; PoCL on a
// machine without a GPU) next to the CPU world's Embree casts on the same incoherent rays against
// the same scene: two placed copies of a wavy triangle grid. BM_DeviceVersusCpu prints the rates
// and their ratios from one run of each (the CPU cast runs on one thread, the device on all of its
// own).
#include <cmx/Buffer.h>
#include <cmx/Device.h>
#include <orvell/ClKernels/host/GpuDataKernel.h>
#include <orvell/shape/ShapeBase.h>
#include <orvell/shape/TransformNode.h>
#include <orvell/world/worldrt/Ray.h>
#include <orvell/world/worldrt/RtEmbree.h>
#include <orvell/world/worldrtgpu/WorldRTGpu.h>
#include <orvell/world/worldrtgpu/algorithm/RtGpuAlgorithmBase.h>
#include <orvell/shape/Face.h>
#include <orvell/world/worldrtgpu/funcs/DefaultRayCastFunc.h>
#include <orvell/world/worldrtgpu/funcs/raycast/FatNodeRayCastFunc.h>
#include <orvellcommon/acc/tree/InplaceBVH.h>
#include <orvellcommon/base/Log.h>

#include "BenchDevice.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

using namespace Orvell;

namespace
{
// The count must stay below 1 << 24, because setRays packs it into the low bits of a header word
// whose top byte holds another value; 1 << 16 is 65536 and fits.
constexpr int kRays = 1 << 16;

// Triangles of an n x n cell height field over [0, 1]^2, as quads (a, b, c, c).
struct Terrain
{
    // The vertices go in row by row, n + 1 to a row, and the index arithmetic for the quads relies
    // on that order. For n = 300 this gives 301 * 301 = 90601 vertices and 300 * 300 * 2 = 180000
    // faces.
    explicit Terrain(int n)
    {
        for (int j = 0; j <= n; ++j)
            for (int i = 0; i <= n; ++i)
            {
                const float x = float(i) / float(n), y = float(j) / float(n);
                vertices.push_back(make_float4(x, y, 0.08f * std::sin(9.f * x) * std::cos(7.f * y), 1.f));
            }
        for (int j = 0; j < n; ++j)
            for (int i = 0; i < n; ++i)
            {
                // a is the cell's low corner, b its neighbour in x, d its neighbour in y and c the
                // corner opposite a. With n = 300, cell i = 0, j = 1 gives a = 301, b = 302, d =
                // 602, c = 603. Both triangles share the diagonal from a to c.
                const u32 a = u32(j * (n + 1) + i), b = a + 1, d = a + u32(n + 1), c = d + 1;
                const u32 tris[2][3] = {{a, b, c}, {a, c, d}};
                // Repeating the third index makes a degenerate quad, so one index array with four
                // entries per face serves both the Embree quad mesh and the device faces.
                for (const auto& t : tris)
                    quads.insert(quads.end(), {t[0], t[1], t[2], t[2]});
            }
    }
    u32 numFaces() const { return u32(quads.size() / 4); }
    std::vector<float4> vertices;
    std::vector<u32> quads;
};

// The grid as the GPU build sees a mesh: a face count and a tree over the face boxes.
class TerrainShape : public ShapeBase
{
public:
    // Computes a box per face and the box of the whole grid, builds the tree from the face boxes,
    // then keeps its own copy of the vertices and face indices. The Terrain is therefore not
    // needed by this object after construction.
    explicit TerrainShape(const Terrain& t) : ShapeBase(SHAPE_POLYGON_MESH), m_faces(int(t.numFaces()))
    {
        std::vector<Aabb> boxes(t.numFaces());
        std::vector<u32> ids(t.numFaces());
        m_aabb.setEmpty();
        for (u32 f = 0; f < t.numFaces(); ++f)
        {
            boxes[f].setEmpty();
            // Three corners are enough for the box, since the fourth index repeats the third.
            for (int k = 0; k < 3; ++k)
                boxes[f].includePoint(t.vertices[t.quads[4 * f + u32(k)]]);
            m_aabb.includeAabb(boxes[f]);
            // Identity ids tie each box to its face number, the same number that indexes
            // m_faceRecords and the uploaded face array.
            ids[f] = f;
        }
        m_bvh.build(ids.data(), boxes.data(), t.numFaces());
        m_bvh.finalize();
        m_vertices = t.vertices;
        m_faceRecords.resize(t.numFaces());
        for (u32 f = 0; f < t.numFaces(); ++f)
            for (int k = 0; k < 3; ++k)
                m_faceRecords[f].m_v[k] = s32(t.quads[4 * f + u32(k)]);
    }
    int getNumFaces() const override { return m_faces; }
    // The override is const yet must return a mutable tree, hence the cast.
    InplaceBVH* getBvh() const override { return const_cast<InplaceBVH*>(&m_bvh); }
    u64 getNumVertices() const override { return m_vertices.size(); }
    const float4* getVertexPtr() const override { return m_vertices.data(); }
    Face* getFace(int face) override { return &m_faceRecords[size_t(face)]; }

private:
    InplaceBVH m_bvh;
    int m_faces;
    std::vector<float4> m_vertices;
    std::vector<Face> m_faceRecords;
};

// Where the two copies stand.
void place(TransformNode& node, int copy)
{
    // Copy 0 stays at the origin with the identity quaternion; copy 1 moves by 0.6 in x and -0.3
    // in z and is turned by 0.4 about z. CpuScene and DeviceScene both place their copies through
    // this function, so a change here keeps the two worlds alike.
    node.setTranslation(make_float4(copy == 0 ? 0.f : 0.6f, 0.f, copy == 0 ? 0.f : -0.3f, 0.f));
    node.setRotation(copy == 0 ? make_float4(0.f, 0.f, 0.f, 1.f) : qtSet(make_float4(0.f, 0.f, 1.f, 0.f), 0.4f));
    node.setScale(make_float4(1.f, 1.f, 1.f, 1.f));
    node.setLinearMotion(make_float4(0.f, 0.f, 0.f, 0.f));
    node.setAngularMotion(make_float4(1.f, 0.f, 0.f, 0.f));
    node.setScaleMotion(make_float4(0.f, 0.f, 0.f, 0.f));
}

struct RaySet
{
    std::vector<float3> origins, directions;
};

// The fixed seed yields the same rays on each call within one build, which is what lets hit counts
// from separate benchmarks be compared.
RaySet incoherent(int n)
{
    std::mt19937 rng(9);
    std::uniform_real_distribution<float> u(0.f, 1.f);
    RaySet r;
    for (int i = 0; i < n; ++i)
    {
        // z lies between about -1.2 and -0.2, so the rays point down and the length is never zero
        // in the divisions below.
        float3 d = make_float3(u(rng) - 0.5f, u(rng) - 0.5f, -0.2f - u(rng));
        const float l = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
        // Origins sit at z = 0.6, above the terrain's peak of 0.08. In x and y they span about
        // -0.2 to 1.2, wider than the unit square of the grid, so some rays can miss.
        r.origins.push_back(make_float3(1.4f * u(rng) - 0.2f, 1.4f * u(rng) - 0.2f, 0.6f));
        r.directions.push_back(make_float3(d.x / l, d.y / l, d.z / l));
    }
    return r;
}

// Long enough to pass both copies: the lowest surface is near z = -0.38, a drop of 0.98, and the
// flattest ray falls about 0.27 per unit length, so it gets there within about 3.6.
constexpr float kRayLength = 10.f;

// The CPU world's tracer over the same two copies.
struct CpuScene
{
    CpuScene(const Terrain& t) : alg(false)
    {
        alg.beginSceneBuild(2);
        // The mesh is built once and instanced twice, so both copies share one bottom-level scene.
        RTCScene sub = alg.buildQuadMeshScene(0, t.vertices.data(), u32(t.vertices.size()), t.quads.data(),
                                              t.numFaces());
        for (int c = 0; c < 2; ++c)
        {
            TransformNode node(0, "bench", 0);
            place(node, c);
            alg.m_shapeIdx[u64(c)] = alg.createInstance(sub, node, 0.f, ~0u);
        }
        alg.endSceneBuild();
    }
    int castAll(const RaySet& rays) const
    {
        int hits = 0;
        for (size_t i = 0; i < rays.origins.size(); ++i)
        {
            // A fresh ray is made for each cast because intersect records its result in the ray;
            // geomID still being invalid afterwards means a miss.
            Ray r = makeRay(rays.origins[i], rays.directions[i], 0.f, kRayLength, 0.f);
            alg.intersect(r);
            hits += r.geomID != INVALID_GEOMETRY_ID ? 1 : 0;
        }
        return hits;
    }
    RtEmbree alg;
};

// The GPU world with its scene records filled by hand, the build of the cast function Func and
// the ray buffers.
template <class Func>
struct DeviceScene
{
    DeviceScene(cmx::Device* d, const Terrain& t) : device(d)
    {
        world = new WorldRTGpu(device);
        // Two shape objects with equal geometry are needed because each one carries its own
        // transform.
        mesh.reset(new TerrainShape(t));
        copy.reset(new TerrainShape(t));
        std::vector<cl::Face> faces(t.numFaces());
        for (u32 f = 0; f < t.numFaces(); ++f)
        {
            // Zeroing first gives defined bytes to padding and to whatever FaceClear does not set,
            // as the raw records are uploaded.
            std::memset(static_cast<void*>(&faces[f]), 0, sizeof(cl::Face));
            cl::FaceClear(&faces[f]);
            const u32* q = &t.quads[4 * f];
            cl::FaceSetVertex(&faces[f], int(q[0]), int(q[1]), int(q[2]), int(q[3]));
        }
        // One record per copy, in the same order as shapes. The transform is read back from the
        // placed shape, so the record and the shape passed to the build agree.
        std::vector<cl::ShapeData> records(2);
        Array<ShapeBase*> shapes;
        for (int c = 0; c < 2; ++c)
        {
            ShapeBase* s = c == 0 ? mesh.get() : copy.get();
            place(*s, c);
            shapes.pushBack(s);
            cl::ShapeData& r = records[size_t(c)];
            std::memset(static_cast<void*>(&r), 0, sizeof(r));
            cl::ShapeDataClear(&r);
            r.m_flags = SHAPEDATA_FLAG_VISIBLE_ALL;
            r.m_translation = s->getTranslation();
            r.m_quaternion = s->getRotation();
            r.m_scale = s->getScale();
            r.m_angularMotion = s->getAngularMotion();
        }
        // A nonzero result is only remembered in ok; castDevice turns it into a skipped benchmark.
        ok = function.buildShapes(shapes, 0.f, records.data(), world, nullptr, device, &world->m_rayCastAccel) == 0;
        // Slots 0, 4 and 5 hold vertices, faces and shape records; the others have no data. The
        // sizes beside them are in bytes.
        const char* data[6] = {reinterpret_cast<const char*>(t.vertices.data()), nullptr, nullptr, nullptr,
                               reinterpret_cast<const char*>(faces.data()),
                               reinterpret_cast<const char*>(records.data())};
        const u64 sizes[6] = {t.vertices.size() * sizeof(float4), 0, 0, 0, faces.size() * sizeof(cl::Face),
                              records.size() * sizeof(cl::ShapeData)};
        // Nine buffers are resized but data and sizes have six entries, so the test on k guards
        // both arrays. Empty slots still get 16 bytes, since OpenCL cannot create a buffer of size
        // zero.
        for (int k = 0; k < 9; ++k)
        {
            const u64 n = k < 6 ? sizes[k] : 0;
            world->m_sceneBuffers[k]->resize(n < 16 ? 16 : n, false);
            if (n > 0)
                world->m_sceneBuffers[k]->write(data[k], n);
        }
    }
    // Members are destroyed after this body runs, so the explicit resets make the ray buffers go
    // before the world is released.
    ~DeviceScene()
    {
        stack.reset();
        rays.reset();
        hits.reset();
        count.reset();
        flags.reset();
        world->release();
    }
    // Must run before cast and countHits, which use the buffers and launch size set here. It packs
    // the rays behind a 32-byte header and uploads them with one flag word per ray.
    void setRays(const RaySet& set)
    {
        const u32 n = u32(set.origins.size());
        std::vector<char> soa(32 + n * sizeof(cl::Ray), 0);
        // Eight words, the last six zero. The ray count shares a word with a value in the top
        // byte, and the size of cl::Ray must fit in 8 bits to survive its shift.
        u32 header[8] = {(32u << 24) | n, u32(sizeof(cl::Ray)) << 24};
        std::memcpy(soa.data(), header, sizeof(header));
        cl::Ray* r = reinterpret_cast<cl::Ray*>(soa.data() + 32);
        for (u32 i = 0; i < n; ++i)
        {
            const float3& o = set.origins[i];
            const float3& d = set.directions[i];
            r[i].m_from = make_float4(o.x, o.y, o.z, 1.f);
            // The device takes a ray as two end points, where the CPU takes a direction and a far
            // limit. From z = 0.6 straight down, the end is at z = -9.4, the same reach as on the
            // CPU.
            r[i].m_to = make_float4(o.x + kRayLength * d.x, o.y + kRayLength * d.y, o.z + kRayLength * d.z, 0.f);
        }
        rays.reset(new cmx::Buffer<char>(device, soa.size()));
        rays->write(soa.data(), soa.size());
        hits.reset(new cmx::Buffer<cl::Hit>(device, n));
        count.reset(new cmx::Buffer<s32>(device, 1));
        const s32 c = s32(n);
        count->write(&c, 1);
        std::vector<s32> all(n, SHAPEDATA_FLAG_VISIBLE_ALL);
        flags.reset(new cmx::Buffer<s32>(device, n));
        flags->write(all.data(), n);
        size.m_globalX = s32(n);
        // The stack size is in bytes and the buffer in 4-byte words, with one extra word per ray
        // and one for the whole buffer. At 64 bytes per ray, 65536 rays need 65536 * 17 + 1 =
        // 1114113 words. The u64 keeps the product from wrapping at 32 bits.
        stack.reset(new cmx::Buffer<u32>(device, u64(n) * (1 + function.getStackSizePerRay() / 4) + 1));
        // The upload sources are locals of this method, so the device has to be finished with them
        // before it returns.
        cmx::finishDevice(device);
    }
    void cast()
    {
        RayCastParams params;
        params.m_stack = stack.get();
        function.castRays(world, rays.get(), hits.get(), nullptr, count.get(), size, params, flags.get());
    }
    // Counts the hits left by the latest cast. The contents of h may be used only after
    // finishDevice, and an m_idx of -1 marks a miss.
    int countHits()
    {
        std::vector<cl::Hit> h(size_t(size.m_globalX));
        hits->read(h.data(), h.size());
        cmx::finishDevice(device);
        int n = 0;
        for (const cl::Hit& x : h)
            n += x.m_idx != -1 ? 1 : 0;
        return n;
    }

    // Borrowed from the caller; the destructor does not release it.
    cmx::Device* device;
    WorldRTGpu* world = nullptr;
    std::unique_ptr<TerrainShape> mesh, copy;
    Func function;
    std::unique_ptr<cmx::Buffer<u32>> stack;
    std::unique_ptr<cmx::Buffer<char>> rays;
    std::unique_ptr<cmx::Buffer<cl::Hit>> hits;
    std::unique_ptr<cmx::Buffer<s32>> count, flags;
    LaunchSize size;
    bool ok = false;
};

// Shared body of the device benchmarks, with Func choosing the hierarchy and its traversal. Setup
// and the first cast stay outside the timed loop, and hits are read back after it, so neither
// counts towards the rate.
template <class Func>
void castDevice(benchmark::State& state)
{
    cmx::Device* device = openClDevice();
    if (device == nullptr)
    {
        state.SkipWithError("no OpenCL device");
        return;
    }
    const Terrain terrain(int(state.range(0)));
    DeviceScene<Func> scene(device, terrain);
    if (!scene.ok)
    {
        state.SkipWithError("the build failed");
        return;
    }
    scene.setRays(incoherent(kRays));
    scene.cast();  // builds the kernel
    for (auto _ : state)
        scene.cast();
    state.SetItemsProcessed(state.iterations() * kRays);
    state.counters["hits"] = double(scene.countHits());
}

void BM_TwoLevelCastDevice(benchmark::State& state) { castDevice<DefaultRayCastFunc>(state); }
// Real time is measured because the work runs on the device, where the calling thread's CPU time
// would not show it.
BENCHMARK(BM_TwoLevelCastDevice)->Arg(300)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_FatNodeCastDevice(benchmark::State& state) { castDevice<FatNodeRayCastFunc>(state); }
BENCHMARK(BM_FatNodeCastDevice)->Arg(300)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_EmbreeCastCpu(benchmark::State& state)
{
    const Terrain terrain(int(state.range(0)));
    const CpuScene scene(terrain);
    const RaySet rays = incoherent(kRays);
    int hits = 0;
    // The assignment keeps the hit count for the counter, while DoNotOptimize stops the casts from
    // being dropped as unused.
    for (auto _ : state)
        benchmark::DoNotOptimize(hits = scene.castAll(rays));
    state.SetItemsProcessed(state.iterations() * kRays);
    state.counters["hits"] = double(hits);
}
BENCHMARK(BM_EmbreeCastCpu)->Arg(300)->UseRealTime()->Unit(benchmark::kMillisecond);

// Both casts once each on the same rays: rays per second of each and device / CPU.
void BM_DeviceVersusCpu(benchmark::State& state)
{
    cmx::Device* device = openClDevice();
    if (device == nullptr)
    {
        state.SkipWithError("no OpenCL device");
        return;
    }
    const Terrain terrain(int(state.range(0)));
    const RaySet rays = incoherent(kRays);
    DeviceScene<DefaultRayCastFunc> gpu(device, terrain);
    gpu.setRays(rays);
    // An untimed cast for each function keeps the kernel build out of the measurements below.
    gpu.cast();
    DeviceScene<FatNodeRayCastFunc> fat(device, terrain);
    fat.setRays(rays);
    fat.cast();
    const CpuScene cpu(terrain);
    double deviceRate = 0.0, fatRate = 0.0, cpuRate = 0.0;
    int cpuHits = 0;
    // The three casts run one after another, so they do not compete for the machine. The rates are
    // overwritten on each pass; with the single iteration registered below they describe that one
    // run.
    for (auto _ : state)
    {
        const auto t0 = std::chrono::steady_clock::now();
        gpu.cast();
        const auto t1 = std::chrono::steady_clock::now();
        fat.cast();
        const auto t2 = std::chrono::steady_clock::now();
        cpuHits = cpu.castAll(rays);
        const auto t3 = std::chrono::steady_clock::now();
        // 65536 rays in 0.01 s would give 6553600 rays per second.
        deviceRate = kRays / std::chrono::duration<double>(t1 - t0).count();
        fatRate = kRays / std::chrono::duration<double>(t2 - t1).count();
        cpuRate = kRays / std::chrono::duration<double>(t3 - t2).count();
    }
    state.counters["device_rays_per_s"] = deviceRate;
    state.counters["fatnode_rays_per_s"] = fatRate;
    state.counters["cpu_rays_per_s"] = cpuRate;
    // Above 1 means the device was faster than the single CPU thread.
    state.counters["device_over_cpu"] = deviceRate / cpuRate;
    state.counters["fatnode_over_cpu"] = fatRate / cpuRate;
    // The three hit counts come from the same rays and placement, so a marked difference between
    // them points to a traversal or setup that disagrees.
    state.counters["device_hits"] = double(gpu.countHits());
    state.counters["fatnode_hits"] = double(fat.countHits());
    state.counters["cpu_hits"] = double(cpuHits);
}
BENCHMARK(BM_DeviceVersusCpu)->Arg(300)->Iterations(1)->Unit(benchmark::kMillisecond);
}  // namespace
BENCHMARK_MAIN();
