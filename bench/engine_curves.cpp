// Curve shapes on both render paths: a field of thin blades in one curve shape (made by the curve
// creation, as the public interface makes it), a dense patch of them near a corner of a field and
// the camera close to the patch. The argument is the field's side: 100 (a wide field, as many blades
// again scattered over it) or 1 (the patch alone, whose blades keep their places in half precision
// about the shape's middle as well). Whole 64 x 64 passes of direct light and one bounce, on the CPU
// world (process CPU time, the render runs on the thread pool) and on the OpenCL world (PoCL on a
// machine without a GPU), and the creation of the shape. Counters: the bytes the shape keeps for its
// segments and the bytes of the OpenCL world's ray-cast data (the curve buffer among them).
#include <orvell/light/AnalyticLights.h>
#include <orvell/material/graphmaterialsystem/GraphMaterialSystem.h>
#include <orvell/orvell/ObjectApi.h>
#include <orvell/orvell/RenderOptions.h>
#include <orvell/scene/Camera.h>
#include <orvell/scene/Scene.h>
#include <orvell/shape/CurveShape.h>
#include <orvell/world/worldrt/WorldRT.h>
#include <orvell/world/worldrt/WorldRTEmbreeFactory.h>
#include <orvell/world/worldrt/tests/WorldTestScene.h>
#include <orvell/world/worldrtgpu/WorldRTGpu.h>
#include <orvell/world/worldrtgpu/factory/WorldRTGpuFactory.h>
#include <orvell/world/worldrtgpu/funcs/RayCastFuncBase.h>
#include <orvell/world/worldrtpt/EmbreePathTracer.h>
#include <orvellcommon/base/thread/ThreadPool.h>

#include "BenchDevice.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

using namespace Orvell;

namespace
{
constexpr int kEdge = 64;
constexpr int kPatchSide = 100;

// The control points (x, y, z each) of the blades: kPatchSide^2 in a patch 1 x 1 around
// (0.45, 0, 0.45) x the field's side and, in a field wider than the patch, as many again scattered
// over it. One cubic segment each, 0.2 tall, bent.
struct Field
{
    explicit Field(float fieldSide) : side(fieldSide)
    {
        std::uint32_t state = 7u;
        auto next = [&state]() {
            state = state * 1664525u + 1013904223u;
            return float(state >> 8) / float(1u << 24);
        };
        const float px = 0.45f * side, pz = 0.45f * side;
        const int count = (side > 1.0f ? 2 : 1) * kPatchSide * kPatchSide;
        for (int k = 0; k < count; ++k)
        {
            const bool inPatch = k < kPatchSide * kPatchSide;
            const float x = inPatch ? px - 0.5f + next() : (next() - 0.5f) * side;
            const float z = inPatch ? pz - 0.5f + next() : (next() - 0.5f) * side;
            const float bx = 0.04f * (next() - 0.5f), bz = 0.04f * (next() - 0.5f);
            const float cps[4][3] = {{x, 0.f, z},
                                     {x + 0.3f * bx, 0.07f, z + 0.3f * bz},
                                     {x + 0.7f * bx, 0.14f, z + 0.7f * bz},
                                     {x + bx, 0.2f, z + bz}};
            for (const auto& p : cps)
                points.insert(points.end(), {p[0], p[1], p[2]});
        }
        const s32 blades = s32(points.size() / 12);
        for (s32 i = 0; i < 4 * blades; ++i)
            indices.push_back(i);
        perCurve.assign(size_t(blades), 1);
        radius.assign(size_t(blades), 0.0025f);
    }

    CurveShape* create() const
    {
        const s32 blades = s32(perCurve.size());
        return static_cast<CurveShape*>(CreateCurve(nullptr, "field", points.data(), 4 * blades, 12, indices.data(),
                                                    blades, blades, perCurve.data(), radius.data(), nullptr));
    }

    const float side;
    std::vector<float> points;
    std::vector<s32> indices;
    std::vector<s32> perCurve;
    std::vector<float> radius;
};

const Field& field(int fieldSide)
{
    static const Field wide(100.0f), patch(1.0f);
    return fieldSide > 1 ? wide : patch;
}

// The field in a scene, with a point light and a camera close to the patch.
struct FieldScene
{
    explicit FieldScene(int fieldSide) : pool(new ThreadPool(4, 0))
    {
        const float side = field(fieldSide).side;
        scene = new Scene();
        scene->setThreadPool(pool);
        materials = new GraphMaterialSystem();
        scene->setMaterialSystem(materials, &worldtest::kMaterialOps);
        const float px = 0.45f * side, pz = 0.45f * side;
        camera = new Camera();
        camera->setTranslation(make_float4(px, 0.35f, pz + 0.35f, 0.f));
        camera->setLookAtPoint(make_float4(px, 0.05f, pz, 0.f));
        camera->setUp(make_float4(0.f, 1.f, 0.f, 0.f));
        camera->setFov(45.f);
        scene->setCamera(camera);
        curves = field(fieldSide).create();
        curves->setMaterial(worldtest::addLambert(materials, "grass", 0.6f));
        scene->attach(curves);
        light = new PointLight();
        light->setTranslation(make_float4(px + 0.3f, 0.8f, pz + 0.3f, 0.f));
        light->setIntensity(make_float4(4.f, 4.f, 4.f, 0.f));
        scene->attach(light);
        option.m_maxRecursion = 2;
        option.m_iterations = 1;
    }
    ~FieldScene()
    {
        for (u64 i = 0; i < worlds.getSize(); ++i)
            worlds[i]->release();
        scene->setMaterialSystem(nullptr);
        scene->release();
        camera->release();
        curves->release();
        light->release();
        materials->release();
        pool->release();
    }
    bool render()
    {
        const int2 frame = make_int2(kEdge, kEdge);
        const int2 range = make_int2(0, kEdge);
        return world->prepare(range, range, frame, &option) == 0 &&
               world->renderToRenderBuffer(range, range, frame, &option, false) == 0;
    }

    ThreadPool* pool;
    Scene* scene;
    GraphMaterialSystem* materials;
    Camera* camera;
    CurveShape* curves;
    PointLight* light;
    RenderContextSettings settings;
    Array<WorldBase*> worlds;
    WorldBase* world = nullptr;
    Option option;
};

// The segment records and the groups' offsets.
u64 shapeBytes(const CurveShape& c)
{
    return u64(c.getNumFaces()) * sizeof(CurveShape::Curve) + u64(c.getNumGroups()) * sizeof(float4);
}

void BM_CurveFieldCreate(benchmark::State& state)
{
    const Field& f = field(int(state.range(0)));
    for (auto _ : state)
    {
        CurveShape* c = f.create();
        benchmark::DoNotOptimize(c);
        c->release();
    }
    CurveShape* c = f.create();
    state.counters["shape_bytes"] = double(shapeBytes(*c));
    state.counters["segments"] = double(c->getNumFaces());
    c->release();
}
BENCHMARK(BM_CurveFieldCreate)->Arg(100)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_CurveFieldPassCpu(benchmark::State& state)
{
    FieldScene s(int(state.range(0)));
    WorldRTEmbreeFactory* factory = new WorldRTEmbreeFactory(&createEmbreePathTracer);
    const bool made = factory->create(s.scene, s.worlds, &s.settings) == 0 && s.worlds.getSize() > 0;
    factory->release();
    if (!made)
    {
        state.SkipWithError("the CPU world could not be made");
        return;
    }
    s.world = s.worlds[0];
    s.world->setCamera(s.camera);
    if (!s.render())  // material compile and first pass
    {
        state.SkipWithError("the field cannot be rendered");
        return;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(s.render());
    state.counters["samples_per_cpu_second"] =
        benchmark::Counter(double(state.iterations()) * kEdge * kEdge, benchmark::Counter::kIsRate);
    state.counters["shape_bytes"] = double(shapeBytes(*s.curves));
}
BENCHMARK(BM_CurveFieldPassCpu)->Arg(100)->Arg(1)->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);

void BM_CurveFieldPassDevice(benchmark::State& state)
{
    cmx::Device* device = openClDevice();
    if (device == nullptr)
    {
        state.SkipWithError("no OpenCL device");
        return;
    }
    FieldScene s(int(state.range(0)));
    WorldRTGpuFactory* factory = new WorldRTGpuFactory(device);
    const bool made = factory->create(s.scene, s.worlds, &s.settings) == 0 && s.worlds.getSize() > 0;
    factory->release();
    if (!made)
    {
        state.SkipWithError("the OpenCL world could not be made");
        return;
    }
    WorldRTGpu* world = static_cast<WorldRTGpu*>(s.worlds[0]);
    s.world = world;
    world->setCamera(s.camera);
    if (!s.render())  // the first render builds the kernels
    {
        state.SkipWithError("the field cannot be rendered");
        return;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(s.render());
    state.SetItemsProcessed(state.iterations() * kEdge * kEdge);
    state.counters["shape_bytes"] = double(shapeBytes(*s.curves));
    state.counters["accel_bytes"] = double(world->m_rayCastAccel->getMemorySize());
}
BENCHMARK(BM_CurveFieldPassDevice)->Arg(100)->Arg(1)->UseRealTime()->Unit(benchmark::kMillisecond);
}  // namespace

BENCHMARK_MAIN();
