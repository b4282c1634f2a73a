// The scene compile of the GPU world on the OpenCL device: buffer sizes and records of a small
// scene against a host recomputation, the vertex streams, the device's face access on the
// compiled buffers, the mesh-light order, what each change flag recompiles, abort, the numbering
// of a compiled list with gaps and the per-device vendor define.
#include <orvell/world/worldrtgpu/factory/WorldRTGpuFactory.h>

#include "ClTestEnvironment.h"

#include <cmx/Buffer.h>
#include <cmx/BuiltinKernels.h>
#include <cmx/KernelRegistry.h>
#include <cmx/Launcher.h>
#include <cmx/host/DeviceHost.h>
#include <orvell/light/AnalyticLights.h>
#include <orvell/light/MeshLight.h>
#include <orvell/material/graphmaterialsystem/SurfaceReads.h>
#include <orvell/orvell/Api.h>
#include <orvell/scene/DataBuffer.h>
#include <orvell/scene/Camera.h>
#include <orvell/shape/CurveShape.h>
#include <orvell/shape/InstancedShape.h>
#include <orvell/texture/Texture2D.h>
#include <orvell/texture/TextureSystem.h>
#include <orvell/volume/HeteroVolumeNode.h>
#include <orvell/volume/SparseGrid.h>
#include <orvell/ClKernels/host/SparseGridKernel.h>
#include <orvell/world/worldrt/tests/WorldTestScene.h>
#include <orvell/world/worldrtgpu/WorldRTGpu.h>
#include <orvell/world/worldrtgpu/funcs/DefaultRayCastFunc.h>
#include <orvell/world/worldrtgpu/funcs/RayCastFuncBase.h>
#include <orvell/world/worldrtgpu/funcs/raycast/FatNodeRayCastFunc.h>
#include <orvell/world/worldrtgpu/tests/RayCastTestScene.h>
#include <orvellcommon/base/thread/ThreadPool.h>
#include <orvellcommon/serialization/stream/DataStreamWriter.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace Orvell;

namespace
{
// Stands in for the ray-cast function: counts builds and refits, marks every root.
class FakeRayCast : public RayCastFuncBase
{
public:
    int build(CompileContext* context, WorldRTGpu*, CompiledSceneData* data, ThreadPool*, cmx::Device* device,
              RayCastAccelBase** slot) override
    {
        ++m_builds;
        m_lastShapes = context->m_shapes->getSize();
        for (u64 i = 0; i < data->m_shapeData.getSize(); ++i)
            data->m_shapeData[i].m_rootIdx = 0xffffffffu;
        if (*slot == nullptr)
            *slot = new DefaultRayCastAccel(device);
        return m_status;
    }
    void update(const Array<ShapeBase*>&, RayCastAccelBase*, float) override { ++m_updates; }
    bool canRefit(const Array<ShapeBase*>&) const override { return m_canRefit; }
    void castRays(WorldRTGpu*, cmx::Buffer<char>*, cmx::Buffer<cl::Hit>*, cmx::Buffer<cl::HitNormal>*,
                  cmx::Buffer<s32>*, const LaunchSize&, const RayCastParams&, cmx::Buffer<s32>*) override
    {
    }
    void castShadowRays(WorldRTGpu*, cmx::Buffer<char>*, cmx::Buffer<cl::Hit>*, cmx::Buffer<s32>*,
                        const LaunchSize&, const RayCastParams&) override
    {
    }
    int m_builds = 0;
    int m_updates = 0;
    int m_status = 0;
    bool m_canRefit = true;
    u64 m_lastShapes = 0;
};

// A host device that names its vendor and tells whether it runs on the host's cores (a CPU device).
struct VendorDevice : cmx::DeviceHost
{
    explicit VendorDevice(const char* vendor, bool cpu = false) : m_vendor(vendor) { m_runsOnHostCores = cpu; }
    void getVendorName(char* out) const override { std::snprintf(out, 128, "%s", m_vendor.c_str()); }
    std::string m_vendor;
};

// Two quads in the plane z = 0 (x from 0 to 2) with normals and one uv set.
PolygonMesh* makeQuads(Node* material)
{
    static const float3 p[] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {2, 0, 0}, {2, 1, 0}};
    static const float3 n[] = {{0, 0, 1}};
    static const float2 uv[] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    static const s32 pi[] = {0, 1, 2, 3, 1, 4, 5, 2};
    static const s32 ni[] = {0, 0, 0, 0, 0, 0, 0, 0};
    static const s32 ti[] = {0, 1, 2, 3, 0, 1, 2, 3};
    static const s32 sizes[] = {4, 4};
    PolygonMesh::Geometry g;
    g.positions = p;
    g.numPositions = 6;
    g.normals = n;
    g.numNormals = 1;
    g.uvs[0] = uv;
    g.numUvs[0] = 4;
    g.positionIndices = pi;
    g.normalIndices = ni;
    g.uvIndices[0] = ti;
    g.faceSizes = sizes;
    g.numFaces = 2;
    return worldtest::makeMesh(g, material);
}

// Three triangles of a fan, without normals or uvs, placed at x0.
PolygonMesh* makeFan(Node* material, float x0)
{
    const float3 p[] = {{x0, 0, 1}, {x0 + 1, 0, 1}, {x0 + 1, 1, 1}, {x0, 1, 1}, {x0 - 1, 1, 1}};
    static const s32 pi[] = {0, 1, 2, 0, 2, 3, 0, 3, 4};
    static const s32 sizes[] = {3, 3, 3};
    PolygonMesh::Geometry g;
    g.positions = p;
    g.numPositions = 5;
    g.positionIndices = pi;
    g.faceSizes = sizes;
    g.numFaces = 3;
    return worldtest::makeMesh(g, material);
}

template <typename T>
std::vector<T> readBack(cmx::Buffer<char>* b)
{
    std::vector<T> out(b->getByteSize() / sizeof(T));
    if (!out.empty())
        b->read(reinterpret_cast<char*>(out.data()), out.size() * sizeof(T));
    return out;
}

struct CompileFixture : ::testing::Test
{
    CompileFixture() : pool(new ThreadPool(2, 0))
    {
        scene = new Scene();
        scene->setThreadPool(pool);
        materials = new GraphMaterialSystem();
        scene->setMaterialSystem(materials, &worldtest::kMaterialOps);
        m_log.reset(new OrvellTest::TempDir());
        OrvellTest::setUpLog(m_log->path(), LOG_BASE | LOG_ERROR);
    }
    ~CompileFixture() override
    {
        for (u64 i = 0; i < worlds.getSize(); ++i)
            worlds[i]->release();
        if (factory)
            factory->release();
        scene->setMaterialSystem(nullptr);
        scene->release();
        for (ReferencedObject* o : owned)
            o->release();
        materials->release();
        pool->release();
        Logger::getInstance()->clearFilter();
    }
    template <class T>
    T* add(T* object)
    {
        scene->attach(object);
        owned.push_back(object);
        return object;
    }
    // A world on the OpenCL device with the fake ray cast, compiled with every flag.
    int createWorld()
    {
        cmx::Device* device = cmxtest::clDevice();
        factory = new WorldRTGpuFactory(device);
        WorldRTGpu* w = WorldRTGpuFactory::createWorld(device, &settings);
        fake = new FakeRayCast();
        w->setRayCastFunc(fake);
        fake->release();  // the world holds it; fake stays valid while the world lives
        worlds.pushBack(w);
        return factory->update(int(GPU_CHANGE_ALL), scene, worlds, &settings);
    }
    int compile(u32 flags) { return factory->update(int(flags), scene, worlds, &settings); }
    WorldRTGpu* world() const { return static_cast<WorldRTGpu*>(worlds[0]); }
    std::string logText() const { return OrvellTest::readFile(m_log->path() + "/Lumetra.log"); }
    // (shape index, face index) of every mesh light, in light-list order.
    std::vector<std::pair<int, int>> meshLights() const
    {
        std::vector<std::pair<int, int>> out;
        for (u64 i = 0; i < scene->getLights().getSize(); ++i)
            if (auto* m = dynamic_cast<MeshLight*>(scene->getLights()[i]))
                out.push_back({m->getSubShapeIdx(), m->getFaceIdx()});
        return out;
    }

    ThreadPool* pool;
    Scene* scene;
    GraphMaterialSystem* materials;
    WorldRTGpuFactory* factory = nullptr;
    FakeRayCast* fake = nullptr;
    std::vector<ReferencedObject*> owned;
    Array<WorldBase*> worlds;
    RenderContextSettings settings;
    std::unique_ptr<OrvellTest::TempDir> m_log;
};
}  // namespace

// Two meshes: buffer 4 holds 80 bytes per face, buffer 5 sizeof(cl::ShapeData) per shape; the face and shape records
// equal what the shapes give; the vertex streams hold the shapes' data back to back.
TEST_F(CompileFixture, TwoMeshSceneRecordsAndStreams)
{
    gm::GraphMaterialDesc* a = worldtest::addLambert(materials, "a", 0.5f);
    gm::GraphMaterialDesc* b = worldtest::addLambert(materials, "b", 0.8f);
    PolygonMesh* quads = add(makeQuads(a));
    PolygonMesh* fan = add(makeFan(b, 4.f));
    ASSERT_EQ(createWorld(), 0);
    WorldRTGpu* w = world();
    const int F = 5, S = 2;
    ASSERT_NE(w->m_sceneBuffers[4], nullptr);
    EXPECT_EQ(w->m_sceneBuffers[4]->getByteSize(), u64(80 * F));
    EXPECT_EQ(w->m_sceneBuffers[5]->getByteSize(), u64(sizeof(cl::ShapeData) * S));
    EXPECT_EQ(w->getMemoryUsage("scene.faces"), u64(80 * F));
    EXPECT_EQ(w->m_visibilityFlags, 0xffffu);
    // Every shape is seen by every kind of ray: the casts need no per-ray masks.
    EXPECT_FALSE(w->m_rayKindVisibility);
    EXPECT_EQ(fake->m_builds, 1);
    const std::string log = logText();
    EXPECT_NE(log.find("[Scene info]"), std::string::npos);
    EXPECT_NE(log.find("- shapes  :       2"), std::string::npos);
    EXPECT_NE(log.find("- prims   :       5"), std::string::npos);

    std::vector<ShapeBase*> shapes = {quads, fan};
    ASSERT_EQ(quads->getShapeIdx() + fan->getShapeIdx(), 1);
    if (quads->getShapeIdx() == 1)
        std::swap(shapes[0], shapes[1]);
    const std::vector<cl::Face> faces = readBack<cl::Face>(w->m_sceneBuffers[4]);
    const std::vector<cl::ShapeData> records = readBack<cl::ShapeData>(w->m_sceneBuffers[5]);
    u32 v = 0, n = 0, t = 0, f = 0;
    for (int s = 0; s < S; ++s)
    {
        SCOPED_TRACE(s);
        ShapeBase* shape = shapes[size_t(s)];
        const cl::ShapeData& r = records[size_t(s)];
        EXPECT_EQ(r.m_vOffset, v);
        EXPECT_EQ(r.m_nOffset, n);
        EXPECT_EQ(r.m_tangentOffset, n + u32(shape->getNumNormals()));
        EXPECT_EQ(r.m_t0Offset, t);
        EXPECT_EQ(r.m_faceOffset, f);
        EXPECT_EQ(r.m_rootIdx, 0xffffffffu);
        EXPECT_EQ(r.m_materialIdx, u32(materials->getMaterialIdx(shape->getFaceMaterial(0))));
        EXPECT_EQ(r.m_hasUv, shape->getNumUvs(0) ? 1 : 0);
        EXPECT_EQ(r.m_shapeAddr, u64(reinterpret_cast<uintptr_t>(shape)));
        const Aabb box = shape->getWorldAabb();
        EXPECT_FLOAT_EQ(r.m_origin.x, 0.5f * (box.m_max.x + box.m_min.x));
        for (int i = 0; i < shape->getNumFaces(); ++i)
        {
            const Face* src = shape->getFace(i);
            const cl::Face& d = faces[f + u32(i)];
            EXPECT_EQ(d.m_type, u32(src->m_type));
            for (int k = 0; k < 3; ++k)
                EXPECT_EQ(d.m_v[k], src->m_v[k]);
            EXPECT_EQ(d.m_v[3], src->m_type == FACE_QUAD ? src->m_v[3] : src->m_v[2]);
            EXPECT_EQ(d.m_t1[0], -1);
            EXPECT_EQ(d.m_lightIdx, -1);
        }
        v += u32(shape->getNumVertices());
        n += u32(shape->getNumNormals() + shape->getNumTangents());
        t += u32(shape->getNumUvs(0));
        f += u32(shape->getNumFaces());
    }
    // Stream 0: positions of both shapes back to back.
    const std::vector<float4> pos = readBack<float4>(w->m_sceneBuffers[0]);
    ASSERT_EQ(pos.size(), size_t(v));
    size_t at = 0;
    for (ShapeBase* shape : shapes)
        for (u64 i = 0; i < shape->getNumVertices(); ++i, ++at)
            EXPECT_EQ(std::memcmp(&pos[at], &shape->getVertices()[i], sizeof(float4)), 0) << at;
    EXPECT_EQ(w->m_sceneBuffers[1]->getByteSize(), 8 * u64(n));
    EXPECT_EQ(w->m_sceneBuffers[2]->getByteSize(), 8 * u64(t));
    EXPECT_EQ(w->m_sceneBuffers[3]->getByteSize(), 0u);
}

// The compile notes whether some shape is seen by some kinds of path-tracer rays and not by
// others (the casts then take each ray's mask); a shape hidden from every ray, or only from
// shadow rays (whose casts have their own mask), needs no masks.
TEST_F(CompileFixture, ShapesHiddenFromSomeRayKindsNeedPerRayMasks)
{
    const u32 all = cl::SHAPEDATA_FLAG_VISIBLE_ALL;
    const struct
    {
        u32 cleared;
        bool masks;
    } cases[] = {
        {0u, false},
        {cl::SHAPEDATA_FLAG_VISIBLE_PRIMARY, true},
        {cl::SHAPEDATA_FLAG_VISIBLE_GLOSSY_REFRACTION, true},
        {cl::SHAPEDATA_FLAG_VISIBLE_SHADOW, false},
        {all, false},
    };
    PolygonMesh* quads = add(makeQuads(worldtest::addLambert(materials, "a", 0.5f)));
    add(makeFan(worldtest::addLambert(materials, "b", 0.8f), 4.f));
    const u32 flags = quads->getFlags();
    ASSERT_EQ(createWorld(), 0);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.cleared);
        quads->setFlags(flags & ~c.cleared);
        ASSERT_EQ(compile(GPU_CHANGE_ALL), 0);
        EXPECT_EQ(world()->m_rayKindVisibility, c.masks);
    }
}

// With the two-level cast the compile builds a tree per mesh and an upper tree over
// both: each shape record receives its lower tree's root, and the cast's root is the upper tree's.
TEST_F(CompileFixture, DefaultCastBuildsTheTreesOfTheCompiledShapes)
{
    add(makeQuads(worldtest::addLambert(materials, "a", 0.5f)));
    add(makeFan(worldtest::addLambert(materials, "b", 0.8f), 4.f));
    cmx::Device* device = cmxtest::clDevice();
    factory = new WorldRTGpuFactory(device);
    WorldRTGpu* w = WorldRTGpuFactory::createWorld(device, &settings);
    worlds.pushBack(w);
    auto* cast = new DefaultRayCastFunc();
    w->setRayCastFunc(cast);
    cast->release();
    ASSERT_EQ(factory->update(int(GPU_CHANGE_ALL), scene, worlds, &settings), 0);
    EXPECT_NE(cast->getRootIdx(), DefaultRayCastFunc::NO_TREE);
    EXPECT_NE(cast->getRootIdx(), 0u);
    const std::vector<cl::ShapeData> records = readBack<cl::ShapeData>(w->m_sceneBuffers[5]);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_NE(records[0].m_rootIdx, records[1].m_rootIdx);
    for (const cl::ShapeData& r : records)
        EXPECT_NE(r.m_rootIdx, DefaultRayCastFunc::NO_TREE);
}

namespace
{
// Hits of the rays cast by the world's own function on its compiled scene.
std::vector<cl::Hit> castWithWorld(WorldRTGpu* w, const std::vector<cl::Ray>& rays)
{
    cmx::Device* device = w->getDevice();
    const std::vector<char> set = rctest::raySet(rays);
    cmx::Buffer<char> rayBuf(device, set.size());
    rayBuf.write(set.data(), set.size());
    const s32 n = s32(rays.size());
    cmx::Buffer<s32> count(device, 1);
    count.write(&n, 1);
    const std::vector<s32> flags(rays.size(), SHAPEDATA_FLAG_VISIBLE_ALL);
    cmx::Buffer<s32> flagBuf(device, flags.size());
    flagBuf.write(flags.data(), flags.size());
    cmx::Buffer<cl::Hit> hitBuf(device, rays.size());
    RayCastFuncBase* f = w->getRayCastFunc();
    cmx::Buffer<u32> stack(device, rays.size() * (1 + f->getStackSizePerRay() / 4) + 1);
    RayCastParams params;
    params.m_stack = &stack;
    LaunchSize size;
    size.m_globalX = n;
    f->castRays(w, &rayBuf, &hitBuf, nullptr, &count, size, params, &flagBuf);
    std::vector<cl::Hit> hits(rays.size());
    hitBuf.read(hits.data(), hits.size());
    cmx::finishDevice(device);
    return hits;
}
}  // namespace

// On a compiled scene (two meshes, a subdivided one among them, and a turned instance) the
// fat-node cast finds hit for hit what the two-level cast finds.
TEST_F(CompileFixture, FatNodeCastFindsWhatTheTwoLevelCastFinds)
{
    PolygonMesh* quads = add(makeQuads(worldtest::addLambert(materials, "a", 0.5f)));
    quads->setSubdLevel(1);
    PolygonMesh* fan = add(makeFan(worldtest::addLambert(materials, "b", 0.8f), 4.f));
    auto* inst = add(new InstancedShape(fan));
    inst->setTranslation(make_float4(-3.f, 1.f, -0.5f, 0.f));
    inst->setRotation(qtSet(make_float4(0.f, 0.f, 1.f, 0.f), 0.5f));
    cmx::Device* device = cmxtest::clDevice();
    factory = new WorldRTGpuFactory(device);
    WorldRTGpu* w = WorldRTGpuFactory::createWorld(device, &settings);
    worlds.pushBack(w);
    auto* fat = new FatNodeRayCastFunc();
    w->setRayCastFunc(fat);
    fat->release();
    ASSERT_EQ(factory->update(int(GPU_CHANGE_ALL), scene, worlds, &settings), 0);
    EXPECT_TRUE(fat->hasTopLevel());

    std::mt19937 rng(37);
    std::uniform_real_distribution<float> x(-2.f, 6.f), y(-1.f, 3.f);
    std::vector<cl::Ray> rays(600);
    for (cl::Ray& r : rays)
    {
        r.m_from = make_float4(x(rng), y(rng), 3.f, 1.f);
        r.m_to = make_float4(x(rng), y(rng), -3.f, 0.f);
    }
    const std::vector<cl::Hit> fatHits = castWithWorld(w, rays);
    auto* twoLevel = new DefaultRayCastFunc();
    w->setRayCastFunc(twoLevel);
    twoLevel->release();
    ASSERT_EQ(factory->update(int(GPU_CHANGE_ALL), scene, worlds, &settings), 0);
    const std::vector<cl::Hit> twoHits = castWithWorld(w, rays);
    rctest::expectSameHits(fatHits, twoHits, "compiled scene");
}

// The kernels' face access on the compiled buffers gives, at each face's centroid, what the host
// build gives on the same bytes.
TEST_F(CompileFixture, DeviceTriangleInfoAtCentroidsEqualsTheHost)
{
    add(makeQuads(worldtest::addLambert(materials, "a", 0.5f)));
    PolygonMesh* fan = add(makeFan(worldtest::addLambert(materials, "b", 0.5f), 4.f));
    fan->setTranslation(make_float4(0.f, 2.f, 0.f, 0.f));
    ASSERT_EQ(createWorld(), 0);
    WorldRTGpu* w = world();
    cmx::Device* device = cmxtest::clDevice();
    static const char* const kKernel = R"CL(
__kernel void centroidInfo(SCENE_ONLY_ARGS, __global const Hit* hits, __global const float4* points, int n,
                           __global float4* out)
{
    int i = get_global_id(0);
    if (i >= n)
        return;
    float4 ng, ns, uv0, uv1;
    Scene_getTriangleInfo(hits[i].m_idx, hits[i].m_subShapeIdx, points[i], 0.f, &ng, &ns, &uv0, &uv1,
                          SCENE_ONLY_ARG_LIST);
    out[3 * i] = ng;
    out[3 * i + 1] = ns;
    out[3 * i + 2] = uv0;
}
)CL";
    static const char* sources[] = {getClKernelText("Math.cl"),  getClKernelText("Random.cl"),
                                    getClKernelText("Types.cl"), getClKernelText("GpuData.cl"),
                                    getClKernelText("RayTraceWorldGpuKernels_Data.cl"),
                                    getClKernelText("Scene.cl"), kKernel};
    const std::string options = std::string(baseCompileOptions) + " -D USE_SPLIT_SCENE=1";
    cmx::Kernel* kernel = cmxtest::buildKernel("centroidInfo", options.c_str(), sources, 7);
    ASSERT_NE(kernel, nullptr);

    std::vector<std::vector<char>> host(9);
    for (int j = 0; j < 6; ++j)
        host[size_t(j)] = readBack<char>(w->m_sceneBuffers[j]);
    host[6] = host[7] = host[8] = std::vector<char>(16, 0);
    for (auto& h : host)
        if (h.empty())
            h.assign(16, 0);
#define HOST_SCENE host[0].data(), host[1].data(), host[2].data(), host[3].data(), host[4].data(), host[5].data(), \
                   host[6].data(), host[7].data(), host[8].data()
    const auto* records = reinterpret_cast<const cl::ShapeData*>(host[5].data());
    std::vector<cl::Hit> hits;
    std::vector<float4> points;
    for (int s = 0; s < 2; ++s)
    {
        const u32 nf = (s + 1 < 2 ? records[s + 1].m_faceOffset : u32(host[4].size() / 80)) - records[s].m_faceOffset;
        for (u32 i = 0; i < nf; ++i)
        {
            float4 c[4];
            cl::Scene_getVtx4T(int(i), &c[0], &c[1], &c[2], &c[3], s, 0.f, HOST_SCENE);
            points.push_back((c[0] + c[1] + c[2]) * (1.f / 3.f));
            hits.push_back(cl::Hit{1.f, int(i), s});
        }
    }
    ASSERT_EQ(hits.size(), 5u);
    const int n = int(hits.size());
    std::vector<float4> dev(3 * size_t(n));
    {
        cmx::Buffer<char> dummy(device, 16);
        cmx::Buffer<cl::Hit> hitBuf(device, hits.size());
        hitBuf.write(hits.data(), hits.size());
        cmx::Buffer<float4> pointBuf(device, points.size());
        pointBuf.write(points.data(), points.size());
        cmx::Buffer<float4> out(device, dev.size());
        cmx::Buffer<char>* b[6];
        for (int j = 0; j < 6; ++j)
            b[j] = w->m_sceneBuffers[j]->getByteSize() ? w->m_sceneBuffers[j] : &dummy;
        cmx::Launcher launcher(device, kernel);
        cmx::BufferInfo infos[] = {cmx::BufferInfo(b[0], true), cmx::BufferInfo(b[1], true),
                                   cmx::BufferInfo(b[2], true), cmx::BufferInfo(b[3], true),
                                   cmx::BufferInfo(b[4], true), cmx::BufferInfo(b[5], true),
                                   cmx::BufferInfo(&dummy),     cmx::BufferInfo(&dummy),
                                   cmx::BufferInfo(&dummy),     cmx::BufferInfo(&hitBuf, true),
                                   cmx::BufferInfo(&pointBuf, true)};
        launcher.setBuffers(infos, 11);
        launcher.setConst(n);
        cmx::BufferInfo outs[] = {cmx::BufferInfo(&out)};
        launcher.setBuffers(outs, 1);
        launcher.launch1D(n, 64);
        out.read(dev.data(), dev.size());
        cmx::finishDevice(device);
    }
    for (int i = 0; i < n; ++i)
    {
        SCOPED_TRACE(i);
        float4 ng, ns, uv0, uv1;
        cl::Scene_getTriangleInfo(hits[size_t(i)].m_idx, hits[size_t(i)].m_subShapeIdx, points[size_t(i)], 0.f, &ng,
                                  &ns, &uv0, &uv1, HOST_SCENE);
        const float4 expect[3] = {ng, ns, uv0};
        for (int k = 0; k < 3; ++k)
        {
            EXPECT_NEAR(dev[3 * size_t(i) + size_t(k)].x, expect[k].x, 1e-4f) << k;
            EXPECT_NEAR(dev[3 * size_t(i) + size_t(k)].y, expect[k].y, 1e-4f) << k;
            EXPECT_NEAR(dev[3 * size_t(i) + size_t(k)].z, expect[k].z, 1e-4f) << k;
        }
        // Both meshes lie in planes of constant z: the geometric normal is +-z.
        EXPECT_NEAR(std::fabs(ng.z), 1.f, 1e-5f);
    }
#undef HOST_SCENE
}

// Emissive faces become mesh lights sorted by (shape, face); a second compile keeps the order and
// the faces' light indices; a face that stops emitting loses its index.
TEST_F(CompileFixture, MeshLightsKeepOneOrderAndStaleIndicesAreCleared)
{
    gm::GraphMaterialDesc* e = worldtest::addEmitter(materials, "e", 2.f);
    gm::GraphMaterialDesc* dull = worldtest::addLambert(materials, "dull", 0.5f);
    PolygonMesh* quads = add(makeQuads(e));
    PolygonMesh* fan = add(makeFan(e, 4.f));
    fan->setLightGroupId(2);
    ASSERT_EQ(createWorld(), 0);
    const auto first = meshLights();
    // Each mesh light belongs to its shape's light group.
    for (u64 i = 0; i < scene->getLights().getSize(); ++i)
    {
        if (auto* m = dynamic_cast<MeshLight*>(scene->getLights()[i]))
        {
            EXPECT_EQ(m->getGroupId(), m->getSubShapeIdx() == fan->getShapeIdx() ? 2 : -1) << i;
        }
    }
    ASSERT_EQ(first.size(), 5u);
    for (size_t i = 1; i < first.size(); ++i)
        EXPECT_LT(first[i - 1], first[i]);
    auto* l0 = dynamic_cast<MeshLight*>(scene->getLights()[0]);
    ASSERT_NE(l0, nullptr);
    EXPECT_GT(l0->getIntensity().x, 0.f);
    const std::vector<cl::Face> faces1 = readBack<cl::Face>(world()->m_sceneBuffers[4]);

    ASSERT_EQ(compile(GPU_CHANGE_ALL), 0);
    EXPECT_EQ(meshLights(), first);
    const std::vector<cl::Face> faces2 = readBack<cl::Face>(world()->m_sceneBuffers[4]);
    for (size_t i = 0; i < faces1.size(); ++i)
        EXPECT_EQ(faces1[i].m_lightIdx, faces2[i].m_lightIdx) << i;

    // The quads stop emitting: only the emissive-face step runs, over the device faces.
    quads->setMaterial(dull);
    const int builds = fake->m_builds;
    ASSERT_EQ(compile(GPU_CHANGE_EMISSIVE), 0);
    EXPECT_EQ(fake->m_builds, builds);
    EXPECT_EQ(meshLights().size(), 3u);
    const std::vector<cl::Face> faces3 = readBack<cl::Face>(world()->m_sceneBuffers[4]);
    const u32 qOff = readBack<cl::ShapeData>(world()->m_sceneBuffers[5])[size_t(quads->getShapeIdx())].m_faceOffset;
    for (int i = 0; i < 2; ++i)
    {
        EXPECT_EQ(faces3[qOff + u32(i)].m_lightIdx, -1);
        EXPECT_EQ(quads->getFace(i)->m_lightIdx, -1);
    }

    // A material change alone that takes the last emission off (no shape emits now, so nothing
    // marks the emissive faces changed) numbers the mesh lights anew all the same.
    fan->setMaterial(dull);
    ASSERT_EQ(compile(GPU_CHANGE_MATERIALS), 0);
    EXPECT_EQ(meshLights().size(), 0u);
    for (const cl::Face& f : readBack<cl::Face>(world()->m_sceneBuffers[4]))
        EXPECT_EQ(f.m_lightIdx, -1);
    EXPECT_EQ(world()->m_lightHeader->getSize(), scene->getLights().getSize());
}

// Mesh lights of unusual faces, one quad each: a plain emitter faces +z with its emission and
// area; a mirrored one (scale x -1) still faces +z, its winding turned back by the scale's sign; a
// degenerate one (zero width) has no area, no emission and the normal +x; a portal's face emits
// nothing of its own and names the portal light's position in the scene's light list. A curve
// shape behind the portal in the list takes the portal's face offset but is marked as a curve.
TEST_F(CompileFixture, MeshLightsOfPortalDegenerateAndMirroredFaces)
{
    gm::GraphMaterialDesc* e = worldtest::addEmitter(materials, "e", 2.f);
    gm::GraphMaterialDesc* dull = worldtest::addLambert(materials, "dull", 0.5f);
    auto* portalLight = add(new PointLight());
    PolygonMesh* plain = add(worldtest::makeQuad(0.f, 0.f, 1.f, 2.f, 0.f, e));
    PolygonMesh* mirrored = add(worldtest::makeQuad(0.f, 0.f, 1.f, 2.f, 0.f, e));
    mirrored->setScale(make_float4(-1.f, 1.f, 1.f, 0.f));
    PolygonMesh* degenerate = add(worldtest::makeQuad(0.5f, 0.f, 0.5f, 2.f, 0.f, e));
    PolygonMesh* portal = add(worldtest::makeQuad(0.f, 0.f, 1.f, 2.f, 0.f, dull));
    portal->setPortalLight(portalLight);
    auto* curves = add(new CurveShape());
    curves->addSegment(make_float4(0.f, 0.f, 1.f, 0.f), make_float4(1.f, 0.f, 1.f, 0.f),
                       make_float4(2.f, 0.f, 1.f, 0.f), make_float4(3.f, 0.f, 1.f, 0.f), 0.1f, float2{0.f, 0.f});
    curves->setMaterial(dull);
    curves->computeAabbsForElements();
    ASSERT_EQ(createWorld(), 0);

    const s32 portalIdx = s32(scene->getLights().find(portalLight));
    ASSERT_GE(portalIdx, 0);
    struct Case
    {
        const char* name;
        PolygonMesh* mesh;
        float area;
        float emission;
        float4 normal;
        bool portal;
    };
    const Case cases[] = {
        {"plain", plain, 2.f, 2.f, make_float4(0.f, 0.f, 1.f, 0.f), false},
        {"mirrored", mirrored, 2.f, 2.f, make_float4(0.f, 0.f, 1.f, 0.f), false},
        {"degenerate", degenerate, 0.f, 0.f, make_float4(1.f, 0.f, 0.f, 0.f), false},
        {"portal", portal, 2.f, 0.f, make_float4(0.f, 0.f, 1.f, 0.f), true},
    };
    const std::vector<cl::Face> faces = readBack<cl::Face>(world()->m_sceneBuffers[4]);
    const std::vector<cl::ShapeData> shapes = readBack<cl::ShapeData>(world()->m_sceneBuffers[5]);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const s32 lightIdx = c.mesh->getFace(0)->m_lightIdx;
        ASSERT_GE(lightIdx, 0);
        EXPECT_EQ(faces[shapes[size_t(c.mesh->getShapeIdx())].m_faceOffset].m_lightIdx, lightIdx);
        auto* light = dynamic_cast<MeshLight*>(scene->getLights()[u64(lightIdx)]);
        ASSERT_NE(light, nullptr);
        EXPECT_EQ(light->getSubShapeIdx(), c.mesh->getShapeIdx());
        EXPECT_NEAR(light->getArea(), c.area, 1e-6f);
        EXPECT_NEAR(light->getIntensity().x, c.emission, 1e-6f);
        const float4 n = light->getNormal();
        EXPECT_NEAR(n.x, c.normal.x, 1e-6f);
        EXPECT_NEAR(n.y, c.normal.y, 1e-6f);
        EXPECT_NEAR(n.z, c.normal.z, 1e-6f);
        EXPECT_EQ(light->hasPortal(), c.portal);
        EXPECT_EQ(light->getPortalIdx(), c.portal ? portalIdx : -1);
        EXPECT_EQ(shapes[size_t(c.mesh->getShapeIdx())].m_flags & u32(cl::SHAPEDATA_FLAG_CURVE), 0u);
    }
    const cl::ShapeData& curveRecord = shapes[size_t(curves->getShapeIdx())];
    EXPECT_EQ(curveRecord.m_faceOffset, shapes[size_t(portal->getShapeIdx())].m_faceOffset);
    EXPECT_NE(curveRecord.m_flags & u32(cl::SHAPEDATA_FLAG_CURVE), 0u);
    portal->setPortalLight(nullptr);
}

// Each change flag runs its own steps: which buffers are replaced, whether the ray-cast data is
// built or refitted.
TEST_F(CompileFixture, EachChangeFlagRecompilesItsSteps)
{
    gm::GraphMaterialDesc* a = worldtest::addLambert(materials, "a", 0.5f);
    gm::GraphMaterialDesc* b = worldtest::addLambert(materials, "b", 0.7f);
    PolygonMesh* quads = add(makeQuads(a));
    add(makeFan(a, 4.f));
    ASSERT_EQ(createWorld(), 0);
    struct Case
    {
        const char* name;
        u32 flags;
        int builds, updates;
        bool facesReplaced, lightsReplaced, colorsReplaced;
    };
    const Case cases[] = {
        {"geometry", GPU_CHANGE_GEOMETRY, 1, 0, true, true, false},
        {"transform", GPU_CHANGE_TRANSFORM, 0, 1, false, false, false},
        {"materials", GPU_CHANGE_MATERIALS, 0, 0, false, false, false},
        {"lights", GPU_CHANGE_LIGHTS, 0, 0, false, true, false},
        {"colour table", GPU_CHANGE_COLOR_TABLE, 0, 0, false, false, true},
        {"camera", GPU_CHANGE_CAMERA, 0, 0, false, false, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const int builds = fake->m_builds, updates = fake->m_updates;
        // Markers the steps overwrite: a face's flags word, the absent light and colour tables.
        const s32 marker = 0x7777;
        world()->m_sceneBuffers[4]->write(reinterpret_cast<const char*>(&marker), 4, offsetof(cl::Face, m_flags));
        delete world()->m_lightHeader;
        world()->m_lightHeader = nullptr;
        delete world()->m_colorTable;
        world()->m_colorTable = nullptr;
        ASSERT_EQ(compile(c.flags), 0);
        EXPECT_EQ(fake->m_builds - builds, c.builds);
        EXPECT_EQ(fake->m_updates - updates, c.updates);
        EXPECT_EQ(readBack<cl::Face>(world()->m_sceneBuffers[4])[0].m_flags != marker, c.facesReplaced);
        EXPECT_EQ(world()->m_lightHeader != nullptr, c.lightsReplaced);
        EXPECT_EQ(world()->m_colorTable != nullptr, c.colorsReplaced);
    }
    // A material change patches the indices in place.
    quads->setMaterial(b);
    cmx::Buffer<char>* faces = world()->m_sceneBuffers[4];
    ASSERT_EQ(compile(GPU_CHANGE_MATERIALS), 0);
    EXPECT_EQ(world()->m_sceneBuffers[4], faces);
    const auto records = readBack<cl::ShapeData>(world()->m_sceneBuffers[5]);
    EXPECT_EQ(records[size_t(quads->getShapeIdx())].m_materialIdx, u32(materials->getMaterialIdx(b)));
}

// A transform change that the ray-cast data cannot follow by a refit (a mesh placed in world space
// that got motion) is a new build, with the geometry's steps.
TEST_F(CompileFixture, TransformChangeTheRayCastCannotRefitIsABuild)
{
    PolygonMesh* quads = add(makeQuads(worldtest::addLambert(materials, "a", 0.5f)));
    add(makeFan(worldtest::addLambert(materials, "b", 0.5f), 4.f));
    ASSERT_EQ(createWorld(), 0);
    quads->setTranslation(make_float4(3.f, 0.f, 0.f, 0.f));
    fake->m_canRefit = false;
    const int builds = fake->m_builds, updates = fake->m_updates;
    ASSERT_EQ(compile(GPU_CHANGE_TRANSFORM), 0);
    EXPECT_EQ(fake->m_builds - builds, 1);
    EXPECT_EQ(fake->m_updates - updates, 0);
    const cl::ShapeData r = readBack<cl::ShapeData>(world()->m_sceneBuffers[5])[size_t(quads->getShapeIdx())];
    EXPECT_FLOAT_EQ(r.m_translation.x, 3.f);
}

// A transform change refreshes the record's transform, origin and scale motion.
TEST_F(CompileFixture, TransformUpdateRefreshesOriginAndScaleMotion)
{
    gm::GraphMaterialDesc* a = worldtest::addLambert(materials, "a", 0.5f);
    PolygonMesh* quads = add(makeQuads(a));
    add(makeFan(a, 4.f));
    ASSERT_EQ(createWorld(), 0);
    quads->setTranslation(make_float4(10.f, 0.f, 0.f, 0.f));
    quads->setScaleMotion(make_float4(0.5f, 0.f, 0.f, 0.f));
    ASSERT_EQ(compile(GPU_CHANGE_TRANSFORM), 0);
    const cl::ShapeData r = readBack<cl::ShapeData>(world()->m_sceneBuffers[5])[size_t(quads->getShapeIdx())];
    const Aabb box = quads->getWorldAabb();
    EXPECT_FLOAT_EQ(r.m_translation.x, 10.f);
    EXPECT_FLOAT_EQ(r.m_origin.x, 0.5f * (box.m_max.x + box.m_min.x));
    EXPECT_GT(r.m_origin.x, 9.f);
    EXPECT_FLOAT_EQ(r.m_scaleMotion.x, 0.5f);
}

// The kernels read at rest what a shape's placement grows a coordinate by and how far it moves one
// from the record: the compile and a transform update write them with the placement (the largest
// scale factor, times sqrt(3) for a turn; the largest coordinate of the translation).
TEST_F(CompileFixture, RecordsCarryTheRestMagnitudesOfTheirPlacement)
{
    gm::GraphMaterialDesc* a = worldtest::addLambert(materials, "a", 0.5f);
    PolygonMesh* quads = add(makeQuads(a));
    add(makeFan(a, 4.f));
    quads->setTranslation(make_float4(10.f, -20.f, 5.f, 0.f));
    quads->setRotation(qtSet(make_float4(0.f, 0.f, 1.f, 0.f), 0.5f));
    quads->setScale(make_float4(2.f, -3.f, 1.f, 1.f));
    ASSERT_EQ(createWorld(), 0);
    cl::ShapeData r = readBack<cl::ShapeData>(world()->m_sceneBuffers[5])[size_t(quads->getShapeIdx())];
    EXPECT_FLOAT_EQ(r.m_restGrowth, 1.7320508f * 3.f);
    EXPECT_FLOAT_EQ(r.m_restMove, 20.f);
    quads->setTranslation(make_float4(-40.f, 0.f, 0.f, 0.f));
    quads->setRotation(make_float4(0.f, 0.f, 0.f, 1.f));
    quads->setScale(make_float4(0.5f, 0.25f, 0.5f, 1.f));
    ASSERT_EQ(compile(GPU_CHANGE_TRANSFORM), 0);
    r = readBack<cl::ShapeData>(world()->m_sceneBuffers[5])[size_t(quads->getShapeIdx())];
    EXPECT_FLOAT_EQ(r.m_restGrowth, 0.5f);
    EXPECT_FLOAT_EQ(r.m_restMove, 40.f);
}

// An abort request makes the compile return 17 before it changes anything.
TEST_F(CompileFixture, AbortLeavesTheWorldUnchanged)
{
    add(makeQuads(worldtest::addLambert(materials, "a", 0.5f)));
    ASSERT_EQ(createWorld(), 0);
    cmx::Buffer<char>* buffers[9];
    std::memcpy(buffers, world()->m_sceneBuffers, sizeof(buffers));
    cmx::Buffer<int2>* lights = world()->m_lightHeader;
    const int builds = fake->m_builds;
    scene->requestAbort();
    EXPECT_EQ(compile(GPU_CHANGE_ALL), GPU_COMPILE_ABORTED);
    scene->clearAbortRequest();
    EXPECT_EQ(std::memcmp(buffers, world()->m_sceneBuffers, sizeof(buffers)), 0);
    EXPECT_EQ(world()->m_lightHeader, lights);
    EXPECT_EQ(fake->m_builds, builds);
}

// A failed ray-cast build ends the compile with its status before any scene buffer is touched.
TEST_F(CompileFixture, FailedBuildKeepsTheSceneBuffers)
{
    add(makeQuads(worldtest::addLambert(materials, "a", 0.5f)));
    ASSERT_EQ(createWorld(), 0);
    cmx::Buffer<char>* faces = world()->m_sceneBuffers[4];
    fake->m_status = 3;
    EXPECT_EQ(compile(GPU_CHANGE_GEOMETRY), 3);
    EXPECT_EQ(world()->m_sceneBuffers[4], faces);
}

// A shape without faces ahead of the kept ones: the compiled list is numbered again, so records
// and instances address the right entries.
TEST_F(CompileFixture, LeftOutShapesDoNotShiftTheRecords)
{
    gm::GraphMaterialDesc* a = worldtest::addLambert(materials, "a", 0.5f);
    PolygonMesh* empty = new PolygonMesh();
    add(empty);
    empty->setShapeIdx(0);
    PolygonMesh* fan = add(makeFan(a, 4.f));
    fan->setShapeIdx(1);
    auto* inst = add(new InstancedShape(fan));
    inst->setShapeIdx(2);
    inst->setTranslation(make_float4(0.f, 5.f, 0.f, 0.f));
    ASSERT_EQ(createWorld(), 0);
    EXPECT_EQ(fake->m_lastShapes, 2u);
    EXPECT_EQ(fan->getShapeIdx(), 0);
    EXPECT_EQ(inst->getShapeIdx(), 1);
    EXPECT_EQ(inst->getBaseShapeIdx(), 0);
    const auto records = readBack<cl::ShapeData>(world()->m_sceneBuffers[5]);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].m_shapeAddr, u64(reinterpret_cast<uintptr_t>(fan)));
    EXPECT_FLOAT_EQ(records[1].m_translation.y, 5.f);
    EXPECT_EQ(records[1].m_faceOffset, records[0].m_faceOffset);
    EXPECT_EQ(records[1].m_vOffset, records[0].m_vOffset);
    // A geometry-only compile numbers the scene's shapes once more on its way (mesh-light
    // detection); the compiled list keeps its own numbering.
    ASSERT_EQ(compile(GPU_CHANGE_GEOMETRY), 0);
    EXPECT_EQ(fan->getShapeIdx(), 0);
    EXPECT_EQ(inst->getShapeIdx(), 1);
    EXPECT_EQ(inst->getBaseShapeIdx(), 0);
    EXPECT_EQ(readBack<cl::ShapeData>(world()->m_sceneBuffers[5])[0].m_materialIdx, u32(materials->getMaterialIdx(a)));
}

// A base that joins the scene after its instance was compiled without it (the instance keeps
// its index of that compile, the base the one it was made with, so the base sorts behind it)
// still stands before the instance in the compiled list, whose records are filled from it.
TEST_F(CompileFixture, BaseJoiningAfterItsInstanceComesFirst)
{
    gm::GraphMaterialDesc* a = worldtest::addLambert(materials, "a", 0.5f);
    PolygonMesh* quads = add(makeQuads(a));
    PolygonMesh* fan = makeFan(a, 4.f);
    owned.push_back(fan);
    auto* inst = add(new InstancedShape(fan));
    inst->setTranslation(make_float4(0.f, 5.f, 0.f, 0.f));
    ASSERT_EQ(createWorld(), 0);
    EXPECT_EQ(fake->m_lastShapes, 1u);
    scene->attach(fan);
    ASSERT_EQ(compile(GPU_CHANGE_GEOMETRY), 0);
    EXPECT_EQ(fake->m_lastShapes, 3u);
    EXPECT_EQ(quads->getShapeIdx(), 0);
    EXPECT_EQ(fan->getShapeIdx(), 1);
    EXPECT_EQ(inst->getShapeIdx(), 2);
    EXPECT_EQ(inst->getBaseShapeIdx(), 1);
    const auto records = readBack<cl::ShapeData>(world()->m_sceneBuffers[5]);
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[1].m_shapeAddr, u64(reinterpret_cast<uintptr_t>(fan)));
    EXPECT_NE(records[1].m_vOffset, records[0].m_vOffset);
    EXPECT_EQ(records[2].m_vOffset, records[1].m_vOffset);
    EXPECT_EQ(records[2].m_nOffset, records[1].m_nOffset);
    EXPECT_EQ(records[2].m_faceOffset, records[1].m_faceOffset);
    EXPECT_FLOAT_EQ(records[2].m_translation.y, 5.f);
}

// An instance of a subdivided mesh uses the geometry of the mesh's render mesh, which stands at
// the base's position in the compiled list.
TEST_F(CompileFixture, InstanceOfASubdividedMeshUsesTheRenderMesh)
{
    PolygonMesh* quads = add(makeQuads(worldtest::addLambert(materials, "a", 0.5f)));
    quads->setSubdLevel(1);
    auto* inst = add(new InstancedShape(quads));
    inst->setTranslation(make_float4(0.f, 0.f, 4.f, 0.f));
    ASSERT_EQ(createWorld(), 0);
    PolygonMesh* render = quads->getRenderMesh();
    ASSERT_NE(render, nullptr);
    ASSERT_NE(render, quads);
    EXPECT_GT(render->getNumFaces(), quads->getNumFaces());
    const auto records = readBack<cl::ShapeData>(world()->m_sceneBuffers[5]);
    ASSERT_EQ(records.size(), 2u);
    const size_t base = size_t(quads->getShapeIdx()), other = 1 - base;
    EXPECT_EQ(records[base].m_shapeAddr, u64(reinterpret_cast<uintptr_t>(render)));
    EXPECT_EQ(records[other].m_faceOffset, records[base].m_faceOffset);
    EXPECT_EQ(records[other].m_vOffset, records[base].m_vOffset);
    EXPECT_FLOAT_EQ(records[other].m_translation.z, 4.f);
    EXPECT_EQ(world()->m_sceneBuffers[4]->getByteSize(), 80u * u64(render->getNumFaces()));
}

// Instances of an emissive quad: each that emits gets face records of its own, whose light is a
// mesh light of the instance's placement (a mirrored one facing as the base does); one with a dull
// material of its own emits nothing and shares the base's records. The base's faces keep the base's
// own light. When the base stops emitting, the faces are laid out anew by a build.
TEST_F(CompileFixture, EmittingInstancesGetFaceRecordsAndLightsOfTheirOwn)
{
    gm::GraphMaterialDesc* e = worldtest::addEmitter(materials, "e", 2.f);
    gm::GraphMaterialDesc* dull = worldtest::addLambert(materials, "dull", 0.5f);
    PolygonMesh* base = add(worldtest::makeQuad(0.f, 0.f, 1.f, 2.f, 0.f, e));
    auto* moved = add(new InstancedShape(base));
    moved->setTranslation(make_float4(0.f, 0.f, 4.f, 0.f));
    auto* mirrored = add(new InstancedShape(base));
    mirrored->setScale(make_float4(-2.f, 1.f, 1.f, 0.f));
    auto* covered = add(new InstancedShape(base));
    covered->setMaterial(dull);
    // An instance of an instance whose base is not in the scene places nothing, emits nothing and
    // takes no face records.
    PolygonMesh* outside = worldtest::makeQuad(0.f, 0.f, 1.f, 2.f, 0.f, e);
    owned.push_back(outside);
    add(new InstancedShape(add(new InstancedShape(outside))));
    ASSERT_EQ(createWorld(), 0);
    ASSERT_EQ(meshLights().size(), 3u);
    const std::vector<cl::Face> faces = readBack<cl::Face>(world()->m_sceneBuffers[4]);
    const std::vector<cl::ShapeData> records = readBack<cl::ShapeData>(world()->m_sceneBuffers[5]);
    ASSERT_EQ(faces.size(), 3u);
    const u32 baseOffset = records[size_t(base->getShapeIdx())].m_faceOffset;
    EXPECT_EQ(faces[baseOffset].m_lightIdx, base->getFace(0)->m_lightIdx);
    EXPECT_EQ(records[size_t(covered->getShapeIdx())].m_faceOffset, baseOffset);
    struct Case
    {
        const char* name;
        InstancedShape* instance;
        float area;
        float z;
    };
    const Case cases[] = {{"moved", moved, 2.f, 4.f}, {"mirrored", mirrored, 4.f, 0.f}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const cl::ShapeData& r = records[size_t(c.instance->getShapeIdx())];
        EXPECT_NE(r.m_faceOffset, baseOffset);
        EXPECT_EQ(r.m_vOffset, records[size_t(base->getShapeIdx())].m_vOffset);
        const cl::Face& f = faces[r.m_faceOffset];
        EXPECT_EQ(f.m_v[0], base->getFace(0)->m_v[0]);
        ASSERT_GE(f.m_lightIdx, 0);
        EXPECT_NE(f.m_lightIdx, base->getFace(0)->m_lightIdx);
        auto* light = dynamic_cast<MeshLight*>(scene->getLights()[u64(f.m_lightIdx)]);
        ASSERT_NE(light, nullptr);
        EXPECT_EQ(light->getSubShapeIdx(), c.instance->getShapeIdx());
        EXPECT_NEAR(light->getArea(), c.area, 1e-5f);
        EXPECT_NEAR(light->getIntensity().x, 2.f, 1e-6f);
        EXPECT_NEAR(light->getVertex(0).z, c.z, 1e-6f);
        EXPECT_NEAR(light->getNormal().z, 1.f, 1e-6f);
    }

    base->setMaterial(dull);
    const int builds = fake->m_builds;
    ASSERT_EQ(compile(GPU_CHANGE_EMISSIVE | GPU_CHANGE_MATERIALS), 0);
    EXPECT_GT(fake->m_builds, builds);
    EXPECT_EQ(meshLights().size(), 0u);
    EXPECT_EQ(world()->m_sceneBuffers[4]->getByteSize(), 80u);
}

// Data buffers are packed back to back: offsets in 4-byte words, channels, elements, type.
TEST_F(CompileFixture, DataBufferHeadersFollowTheRecordLayout)
{
    add(makeQuads(worldtest::addLambert(materials, "a", 0.5f)));
    auto* manager = new DataBufferManager();
    scene->setDataBufferManager(manager);
    auto* b1 = new DataBuffer(3, 1);
    const float x[6] = {1, 2, 3, 4, 5, 6};
    b1->resize(sizeof(x));
    b1->setData(x, sizeof(x));
    auto* b2 = new DataBuffer(1, 0);
    const float y[2] = {7, 8};
    b2->resize(sizeof(y));
    b2->setData(y, sizeof(y));
    scene->attach(b1);
    scene->attach(b2);
    ASSERT_EQ(createWorld(), 0);
    std::vector<WorldRTGpu::DataBufferHeader> h(world()->m_dataBufferHeaders->getSize());
    ASSERT_EQ(h.size(), 2u);
    world()->m_dataBufferHeaders->read(h.data(), h.size());
    std::vector<float> words(world()->m_dataBuffers->getSize());
    world()->m_dataBuffers->read(words.data(), words.size());
    ASSERT_EQ(words.size(), 8u);
    for (const auto& hd : h)
    {
        const float* src = hd.m_channels == 3 ? x : y;
        EXPECT_EQ(hd.m_size, hd.m_channels == 3 ? 2u : 2u);
        EXPECT_EQ(hd.m_type, hd.m_channels == 3 ? 1u : 0u);
        for (u32 k = 0; k < hd.m_size * hd.m_channels; ++k)
            EXPECT_EQ(words[hd.m_offset + k], src[k]);
    }
    // The manager releases the buffers it holds.
    scene->setDataBufferManager(nullptr);
    manager->release();
}

// Textures: one header per texture with its pool offset; a second compile of unchanged textures
// writes nothing; new texel data (same size) goes to a new segment.
TEST_F(CompileFixture, UnchangedTexturesAreNotUploadedAgain)
{
    add(makeQuads(worldtest::addLambert(materials, "a", 0.5f)));
    auto* textures = new DefaultTextureSystem();
    scene->setTextureSystem(textures);
    textures->release();
    std::vector<float4> texels(64, make_float4(0.25f, 0.5f, 0.75f, 1.f));
    auto* t1 = new TextureRgba32f();
    ASSERT_EQ(t1->setTexels(texels.data(), make_int2(8, 8)), 0);
    auto* t2 = new TextureRgba32f();
    ASSERT_EQ(t2->setTexels(texels.data(), make_int2(4, 4)), 0);
    textures->addTexture(t1);
    textures->addTexture(t2);
    t1->release();
    t2->release();
    Logger::getInstance()->addFilter(LOG_TEX);
    ASSERT_EQ(createWorld(), 0);
    EXPECT_NE(logText().find("Texture upload: 2/2"), std::string::npos);
    ASSERT_EQ(world()->m_textureHeaders->getSize(), 2u);
    std::vector<GpuTextureHeader> h(2);
    world()->m_textureHeaders->read(h.data(), 2);
    for (TextureBase* tb : {static_cast<TextureBase*>(t1), static_cast<TextureBase*>(t2)})
    {
        const GpuTextureHeader& hd = h[h[0].m_width == u32(tb->getRes().x) ? 0 : 1];
        EXPECT_EQ(hd.m_width, u32(tb->getRes().x));
        EXPECT_EQ(hd.m_maxLodLevel, tb->getMipmap() ? tb->getMaxLodLevel() : 1);
        std::vector<char> back(tb->getDataSize());
        world()->getTextureMemory()->read(back.data(), back.size(), hd.m_offset);
        EXPECT_EQ(std::memcmp(back.data(), tb->getData(), back.size()), 0);
    }
    ASSERT_EQ(compile(GPU_CHANGE_TEXTURES), 0);
    EXPECT_NE(logText().find("Texture upload: 0/2"), std::string::npos);
    // New texel data in a new block: uploaded again into a new segment.
    std::vector<float4> other(256, make_float4(1.f, 0.f, 0.f, 1.f));
    ASSERT_EQ(t2->setTexels(other.data(), make_int2(16, 16)), 0);
    ASSERT_EQ(compile(GPU_CHANGE_TEXTURES), 0);
    const std::string log = logText();
    const size_t last = log.rfind("Texture upload: ");
    ASSERT_NE(last, std::string::npos);
    EXPECT_EQ(log.compare(last, 19, "Texture upload: 1/2"), 0) << log.substr(last, 40);
    scene->setTextureSystem(nullptr);
}

// Two volumes sharing a density grid: both records carry one offset and the grid is uploaded
// once; absent grids read 0xFFFFFFFF; a recompile uploads nothing.
TEST_F(CompileFixture, GridSharedByTwoVolumesIsUploadedOnce)
{
    add(makeQuads(worldtest::addLambert(materials, "a", 0.5f)));
    SparseGridHalf8* density = createSparseGrid();
    const Aabb box(make_float4(-0.5f, -0.5f, -0.5f, 0.f), make_float4(0.5f, 0.5f, 0.5f, 0.f));
    density->init(box, make_int4(4, 4, 4, 0), 0.f);
    const s32 ijk[3] = {1, 2, 3};
    const half value(0.5f);
    density->setVoxel(ijk, &value);
    HeteroVolumeNode* v1 = add(new HeteroVolumeNode());
    HeteroVolumeNode* v2 = add(new HeteroVolumeNode());
    v1->setGrid(1, density);
    v2->setGrid(1, density);
    v2->setTranslation(make_float4(3.f, 0.f, 0.f, 0.f));
    density->release();
    ASSERT_EQ(createWorld(), 0);
    const auto records = readBack<HeteroVolumeNodeData>(world()->m_sceneBuffers[8]);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].m_grids[1], records[1].m_grids[1]);
    EXPECT_EQ(records[0].m_grids[0], 0xffffffffu);
    EXPECT_EQ(records[1].m_grids[2], 0xffffffffu);
    EXPECT_FLOAT_EQ(records[1].m_translation.x, 3.f);
    // One segment for the grid and one per volume's three lookup tables.
    const u64 segments = world()->m_gridSegments.getSize();
    EXPECT_EQ(segments, 1u + 6u);
    std::vector<char> image(density->getDataSize());
    world()->getGridMemory()->read(image.data(), image.size(), records[0].m_grids[1]);
    DataStreamWriter writer(1024);
    density->write(&writer);
    EXPECT_EQ(std::memcmp(image.data(), writer.getData(), image.size()), 0);
    ASSERT_EQ(compile(GPU_CHANGE_VOLUMES), 0);
    EXPECT_EQ(world()->m_gridSegments.getSize(), segments);
    EXPECT_EQ(readBack<HeteroVolumeNodeData>(world()->m_sceneBuffers[8])[1].m_grids[1], records[1].m_grids[1]);
}

// Vertex data beyond the device's largest allocation is refused before any buffer is given up.
TEST_F(CompileFixture, VertexDataBeyondTheLargestAllocationIsRefused)
{
    add(makeQuads(worldtest::addLambert(materials, "a", 0.5f)));
    ASSERT_EQ(createWorld(), 0);
    struct SmallDevice : cmx::DeviceHost
    {
        uint64_t getMaxAllocSize() const override { return 64; }
    };
    std::unique_ptr<SmallDevice> small(new SmallDevice());
    WorldRTGpu* w = WorldRTGpuFactory::createWorld(small.get(), &settings);
    auto* fake2 = new FakeRayCast();
    w->setRayCastFunc(fake2);
    fake2->release();
    Array<WorldBase*> worlds2;
    worlds2.pushBack(w);
    auto* f2 = new WorldRTGpuFactory(small.get());
    cmx::Buffer<char>* before[9];
    std::memcpy(before, w->m_sceneBuffers, sizeof(before));
    EXPECT_EQ(f2->update(int(GPU_CHANGE_GEOMETRY), scene, worlds2, &settings), 2);
    EXPECT_EQ(std::memcmp(before, w->m_sceneBuffers, sizeof(before)), 0);
    w->release();
    f2->release();
}

// The vendor define of a device goes to that device's world only, never to the process-wide
// options; create keeps the world even when it is aborted. It is a workaround for one vendor's GPU
// drivers: a CPU device names the processor's maker as its vendor and never gets it.
TEST(GpuWorldFactory, VendorDefineStaysWithItsWorld)
{
    char saved[COMPILE_OPTIONS_SIZE];
    std::memcpy(saved, baseCompileOptions, sizeof(saved));
    ThreadPool* pool = new ThreadPool(1, 0);
    Scene* scene = new Scene();
    scene->setThreadPool(pool);
    RenderContextSettings settings;
    struct Case
    {
        const char* vendor;
        bool cpu;
        const char* define;
    };
    const Case cases[] = {
        {"Intel(R) Corporation", false, " -D __INTEL__=1"},
        {"Intel Vardane Graphics", false, " -D __INTEL__=1"},
        {"Intel Vardane Graphics", true, ""},
        {"VardaneIntel", true, ""},
        {"Quorvane Silicon", true, ""},
        {"Quorvane Silicon", false, ""},
        {"Portable Computing Language", false, ""},
        {"Portable Computing Language", true, ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.vendor) + (c.cpu ? ", CPU" : ", GPU"));
        std::unique_ptr<VendorDevice> device(new VendorDevice(c.vendor, c.cpu));
        auto* factory = new WorldRTGpuFactory(device.get());
        Array<WorldBase*> worlds;
        scene->requestAbort();
        EXPECT_EQ(factory->create(scene, worlds, &settings), GPU_COMPILE_ABORTED);
        scene->clearAbortRequest();
        ASSERT_EQ(worlds.getSize(), 1u);
        EXPECT_EQ(static_cast<WorldRTGpu*>(worlds[0])->m_deviceOptions, c.define);
        EXPECT_EQ(std::strstr(baseCompileOptions, "__INTEL__"), nullptr);
        worlds[0]->release();
        factory->release();
    }
    scene->release();
    pool->release();
    std::memcpy(baseCompileOptions, saved, sizeof(saved));
}

namespace
{
// The nodes of the shader graphs a test builds, released with it.
class GraphNodes
{
public:
    GraphNodes() = default;
    GraphNodes(const GraphNodes&) = delete;
    GraphNodes& operator=(const GraphNodes&) = delete;
    ~GraphNodes()
    {
        for (gm::ShaderNodeBase* node : m_nodes)
            node->release();
    }
    gm::ShaderNodeBase* make(u32 type)
    {
        gm::ShaderNodeBase* node = createShaderNode(type);
        m_nodes.push_back(node);
        return node;
    }
    gm::ShaderNodeBase* lookup(int kind)
    {
        gm::ShaderNodeBase* node = make(NODE_INPUT_LOOKUP);
        node->setLookup(kind);
        return node;
    }
    // A diffuse closure fed by arithmetic over a constant and a value.
    gm::ShaderNodeBase* diffuseOf(gm::ShaderNodeBase* value)
    {
        gm::ShaderNodeBase* colour = make(NODE_CONSTANT_TEXTURE);
        colour->setFloat4(make_float4(0.5f, 0.5f, 0.5f, 1.f));
        gm::ShaderNodeBase* product = make(NODE_ARITHMETIC);
        product->setInput(0, colour);
        product->setInput(1, value);
        product->setOp(OP_MUL);
        gm::ShaderNodeBase* diffuse = make(NODE_CLOSURE_DIFFUSE);
        diffuse->setInput(0, product);
        return diffuse;
    }
    gm::ShaderNodeBase* added(gm::ShaderNodeBase* a, gm::ShaderNodeBase* b)
    {
        gm::ShaderNodeBase* sum = make(NODE_ADD_CLOSURE);
        sum->setInput(0, a);
        sum->setInput(1, b);
        return sum;
    }

private:
    std::vector<gm::ShaderNodeBase*> m_nodes;
};
}  // namespace

// Which surface graphs need the hit's tangent frame and texture footprint: a graph of frame-free
// nodes does not; any node that reads dpdu, dpdv or the ray differentials anywhere in it (a
// closure input, a value below an arithmetic node, a lookup kind) does, and so does a node this
// list does not know. Which read the texture coordinates: those with a UV lookup or a node that
// needs the frame. Which need the stack of nested dielectrics: those with a refracting closure,
// a Fresnel node or a user texture anywhere in them.
TEST(SceneCompileTest, SurfaceFrameAndStackNeedsFollowTheGraphsNodes)
{
    buildMaterialParamNames();
    GraphNodes g;
    auto make = [&](u32 type) { return g.make(type); };
    auto lookup = [&](int kind) { return g.lookup(kind); };
    auto diffuseOf = [&](gm::ShaderNodeBase* value) { return g.diffuseOf(value); };
    auto added = [&](gm::ShaderNodeBase* a, gm::ShaderNodeBase* b) { return g.added(a, b); };
    struct Case
    {
        const char* name;
        gm::ShaderNodeBase* root;
        bool frame;
        bool stack;
        bool uv;
    };
    const Case cases[] = {
        {"no surface", nullptr, false, false, false},
        {"diffuse of uv", diffuseOf(lookup(INPUT_UV)), false, false, true},
        {"diffuse of uv set 1", diffuseOf(lookup(INPUT_UV1)), false, false, true},
        {"diffuse of normal and incoming", added(diffuseOf(lookup(INPUT_N)), diffuseOf(lookup(INPUT_IN))), false,
         false, false},
        {"emissive and microfacet", added(make(NODE_CLOSURE_EMISSIVE), make(NODE_CLOSURE_MICROFACET)), false, false,
         false},
        {"diffuse of dpdu", diffuseOf(lookup(INPUT_DPDU)), true, false, true},
        {"diffuse of dpdv under a sum", added(diffuseOf(lookup(INPUT_UV)), diffuseOf(lookup(INPUT_DPDV))), true,
         false, true},
        {"diffuse of object position", diffuseOf(lookup(INPUT_OBJECT_P)), true, false, true},
        {"anisotropic microfacet", make(NODE_CLOSURE_MICROFACET_ANISOTROPIC_REFLECTION), true, false, true},
        {"ward under a sum", added(make(NODE_CLOSURE_DIFFUSE), make(NODE_CLOSURE_WARD)), true, false, true},
        {"diffuse of an image texture", diffuseOf(make(NODE_IMAGE_TEXTURE)), true, false, true},
        {"diffuse of a normal map", diffuseOf(make(NODE_NORMAL_MAP)), true, false, true},
        {"diffuse of a procedural uv", diffuseOf(make(NODE_UV_PROCEDURAL)), true, false, true},
        {"refraction", make(NODE_CLOSURE_REFRACTION), false, true, false},
        {"microfacet refraction under a sum", added(make(NODE_CLOSURE_DIFFUSE), make(NODE_CLOSURE_MICROFACET_REFRACTION)),
         false, true, false},
        {"anisotropic refraction", make(NODE_CLOSURE_MICROFACET_ANISOTROPIC_REFRACTION), true, true, true},
        {"diffuse of a fresnel", diffuseOf(make(NODE_FRESNEL)), true, true, true},
        {"diffuse of a user texture", diffuseOf(make(NODE_USER_TEXTURE_0)), true, true, true},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(surfaceReadsTangentFrame(c.root), c.frame) << c.name;
        EXPECT_EQ(surfaceUsesMaterialStack(c.root), c.stack) << c.name;
        EXPECT_EQ(surfaceReadsUv(c.root), c.uv) << c.name;
    }
}
