// CPU path tracer sampling: light choice of every sampler kind over 1000 lights, primary rays of
// the perspective and fisheye cameras, free flight through a homogeneous medium and the phase
// function's direction sampling; and whole passes of the CPU world's path tracer over a small
// closed diffuse room lit by one area light, counted in samples (paths) per CPU-second of the
// whole process (the render runs on the thread pool).
#include <orvell/light/AnalyticLights.h>
#include <orvell/material/graphmaterialsystem/GraphMaterialDesc.h>
#include <orvell/material/graphmaterialsystem/GraphMaterialSystem.h>
#include <orvell/material/graphmaterialsystem/MaterialParamNames.h>
#include <orvell/material/graphmaterialsystem/ShaderNodes.h>
#include <orvell/scene/Camera.h>
#include <orvell/scene/Scene.h>
#include <orvell/shape/PolygonMesh.h>
#include <orvell/world/worldrt/WorldRT.h>
#include <orvell/world/worldrt/WorldRTEmbreeFactory.h>
#include <orvell/world/worldrtpt/EmbreePathTracer.h>
#include <orvell/world/worldrtpt/CameraRays.h>
#include <orvell/world/worldrtpt/LightSamplers.h>
#include <orvell/world/worldrtpt/Medium.h>

#include <orvellcommon/base/thread/ThreadPool.h>
#include <orvellcommon/randomnumber/RandomNumberGenBase.h>

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

using namespace Orvell;

namespace
{
// A cheap, repeatable random source: without a setState() call the engine starts from its default
// seed, so each benchmark sees the same sequence.
class BenchGenerator : public RandomNumberGenBase
{
public:
    // Keeps the low 32 bits of the state, so two states that differ only above them give the same
    // sequence.
    void setState(u64 state) override { m_engine.seed(u32(state)); }
    float getFloat() override { return float(m_engine() >> 8) * (1.f / 16777216.f); }

private:
    std::minstd_rand m_engine;
};

void lightSampler(benchmark::State& state)
{
    const int kind = int(state.range(0));
    // Two lists of the same 1000 lights: this one for releasing them, the other with the
    // base-class pointers that the sampler takes.
    std::vector<PointLight*> owned;
    std::vector<LightBase*> lights;
    for (int i = 0; i < 1000; ++i)
    {
        PointLight* l = new PointLight();
        // Intensities cycle through 0.5 to 16.5 in steps of 1, so a sampler that weighs lights by
        // power has uneven weights to work with.
        const float v = 0.5f + float(i % 17);
        l->setIntensity(make_float4(v, v, v, 0.f));
        owned.push_back(l);
        lights.push_back(l);
    }
    ERandomLightSampler* sampler = createLightSampler(kind);
    sampler->setLights(nullptr, lights.data(), int(lights.size()), 10.f);
    BenchGenerator gen;
    for (auto _ : state)
    {
        int idx = 0;
        float pdf = 0.f;
        sampler->sampleLight(idx, pdf, 0, &gen);
        // Asks for the probability of the light just chosen, so an iteration covers both the
        // choice and the lookup. The index is used unchecked and must lie within lights.
        benchmark::DoNotOptimize(sampler->getLightPdf(lights[size_t(idx)], 0));
    }
    // The sampler was given pointers to the lights, so it goes first and the lights after it.
    destroyLightSampler(sampler);
    for (PointLight* l : owned)
        l->release();
}
BENCHMARK(lightSampler)->Arg(0)->Arg(1)->Arg(2)->Arg(3);

void primaryRays(benchmark::State& state)
{
    // Value-initialised, so parameters not set below are zero.
    CameraRayParams p{};
    p.m_position = make_float4(0.f, 1.f, 5.f, 0.f);
    // The negated position, so the camera looks at the origin.
    p.m_view = make_float4(0.f, -1.f, -5.f, 0.f);
    p.m_up = make_float4(0.f, 1.f, 0.f, 0.f);
    p.m_fov = 0.8f;
    p.m_near = 0.01f;
    p.m_far = 1000.f;
    p.m_mode = int(state.range(0));
    const int2 frame = make_int2(640, 480);
    // Computed once, because it depends on the camera and the frame but not on the pixel.
    const CameraInfo info = cameraRayInfo(p, frame);
    int x = 0, y = 0;
    for (auto _ : state)
    {
        // The added 0.5 aims at the pixel centre.
        benchmark::DoNotOptimize(primaryRay(p, info, frame, float(x) + 0.5f, float(y) + 0.5f, x, 0.5f, false));
        // Walks the frame row by row and starts over after 640 * 480 = 307200 rays, so coordinates
        // stay inside the frame however long the loop runs.
        if (++x == frame.x)
        {
            x = 0;
            y = (y + 1) % frame.y;
        }
    }
}
BENCHMARK(primaryRays)->Arg(0)->Arg(6);

void homogeneousFreeFlight(benchmark::State& state)
{
    // s + a differs by channel (0.4, 0.7 and 1.3), so the medium is coloured and not grey.
    const float4 s = make_float4(0.3f, 0.6f, 1.2f, 0.f), a = make_float4(0.1f, 0.1f, 0.1f, 0.f);
    const float4 e = make_float4(0.f, 0.f, 0.f, 0.f);
    BenchGenerator gen;
    for (auto _ : state)
    {
        float4 w, em;
        benchmark::DoNotOptimize(sampleHomogeneousMedium(s, a, e, 0, false, 2.f, w, em, &gen));
        benchmark::DoNotOptimize(w);
    }
}
BENCHMARK(homogeneousFreeFlight);

void phaseSampling(benchmark::State& state)
{
    BenchGenerator gen;
    const float4 dir = normalize3(make_float4(0.3f, 0.5f, -1.f, 0.f));
    for (auto _ : state)
    {
        float4 out;
        float pdf;
        // 0.7 is the mean cosine of the Henyey-Greenstein function, which gives clearly
        // forward-peaked scattering around dir.
        sampleHenyeyGreenstein(0.7f, dir, out, pdf, &gen);
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(phaseSampling);

// The room: an inward-facing box of side 2 with white Lambertian walls (albedo 0.7) and a square
// emitter of side 0.5 under its ceiling, seen from inside.
void addNothing(Observable*, Node*) {}
void removeNothing(Observable*, Node*) {}
bool holdsNothing(Observable*, Node*) { return false; }
void visitNothing(Observable*, const SceneVisitor&) {}
// The scene takes a table of callbacks along with the material system. Here they do nothing,
// because material() adds nodes and materials to the system directly. The table has static
// lifetime, so the pointer given to the scene stays valid.
const SceneMaterialSystemOps kMaterialOps = {&addNothing, &removeNothing, &holdsNothing, &visitNothing};

PolygonMesh* makeMesh(Node* material, const float3* p, int numPositions, const s32* idx, const s32* sizes,
                      int numFaces)
{
    // Geometry carries pointers and counts to arrays that belong to the caller. The sizes in
    // faceSizes say how many consecutive entries of positionIndices form each face.
    PolygonMesh::Geometry g;
    g.positions = p;
    g.numPositions = numPositions;
    g.positionIndices = idx;
    g.faceSizes = sizes;
    g.numFaces = numFaces;
    auto* m = new PolygonMesh();
    m->setGeometry(g);
    m->setMaterial(material);
    return m;
}

// Builds the smallest graph for a surface: a grey constant feeding slot 0 of the given closure,
// which becomes the root of a new material.
gm::GraphMaterialDesc* material(GraphMaterialSystem* materials, u32 closure, float value)
{
    gm::ShaderNodeBase* colour = createShaderNode(NODE_CONSTANT_TEXTURE);
    colour->setFloat4(make_float4(value, value, value, 1.f));
    materials->addNode(colour);
    gm::ShaderNodeBase* node = createShaderNode(closure);
    node->setInput(0, colour);
    materials->addNode(node);
    auto* desc = new gm::GraphMaterialDesc();
    desc->m_surfaceShader = node;
    // An emitter is registered twice, as surface shader and as emissive closure; for other
    // closures the second field keeps its default.
    if (closure == NODE_CLOSURE_EMISSIVE)
        desc->m_emissiveClosure = node;
    materials->addMaterial(desc);
    return desc;
}

void pathTraceRoom(benchmark::State& state)
{
    const int size = int(state.range(0));
    ThreadPool* pool = new ThreadPool(4, 0);
    Scene* scene = new Scene();
    scene->setThreadPool(pool);
    GraphMaterialSystem* materials = new GraphMaterialSystem();
    scene->setMaterialSystem(materials, &kMaterialOps);
    Camera* camera = new Camera();
    // Inside the box, just in front of the wall at z = 1, looking at the centre.
    camera->setTranslation(make_float4(0.f, 0.f, 0.9f, 0.f));
    camera->setLookAtPoint(make_float4(0.f, 0.f, 0.f, 0.f));
    camera->setUp(make_float4(0.f, 1.f, 0.f, 0.f));
    camera->setFov(80.f);
    scene->setCamera(camera);

    float3 corners[8];
    // The bits of i choose the signs of x, y and z in turn: corner 6, binary 110, is (-1, 1, 1).
    for (int i = 0; i < 8; ++i)
        corners[i] = float3{(i & 1) ? 1.f : -1.f, (i & 2) ? 1.f : -1.f, (i & 4) ? 1.f : -1.f};
    // Four indices per wall, wound so that the normals point into the room. The first wall, 0 1 3
    // 2, lies at z = -1: its edges along +x and +y give a normal along +z. Reversing an order
    // would turn that wall outwards.
    const s32 boxIdx[24] = {0, 1, 3, 2, 4, 6, 7, 5, 0, 2, 6, 4, 1, 5, 7, 3, 0, 4, 5, 1, 2, 3, 7, 6};
    const s32 boxSizes[6] = {4, 4, 4, 4, 4, 4};
    PolygonMesh* room = makeMesh(material(materials, NODE_CLOSURE_DIFFUSE, 0.7f), corners, 8, boxIdx, boxSizes, 6);
    // Under the ceiling (y = 1), facing down.
    const float3 lamp[4] = {{-0.25f, 0.99f, -0.25f}, {0.25f, 0.99f, -0.25f}, {0.25f, 0.99f, 0.25f}, {-0.25f, 0.99f, 0.25f}};
    // This order turns the normal down: the edges along +x and then +z have a cross product along
    // -y.
    const s32 lampIdx[4] = {0, 1, 2, 3};
    const s32 lampSizes[1] = {4};
    PolygonMesh* light = makeMesh(material(materials, NODE_CLOSURE_EMISSIVE, 10.f), lamp, 4, lampIdx, lampSizes, 1);
    scene->attach(room);
    scene->attach(light);

    RenderContextSettings settings;
    WorldRTEmbreeFactory* factory = new WorldRTEmbreeFactory(&createEmbreePathTracer);
    Array<WorldBase*> worlds;
    // A factory can report success and still give no world, so both are checked before worlds[0]
    // is read.
    if (factory->create(scene, worlds, &settings) != 0 || worlds.getSize() == 0)
    {
        state.SkipWithError("the CPU world could not be made");
        return;
    }
    // An unchecked cast: it relies on this factory producing WorldRT objects.
    WorldRT* world = static_cast<WorldRT*>(worlds[0]);
    world->setCamera(camera);
    Option option;
    option.m_maxRecursion = 5;
    // One iteration per pass, which is why the counter below takes size * size samples for a pass.
    option.m_iterations = 1;
    const int2 frame = make_int2(size, size);
    // The frame is square, so one range serves both axes and covers it completely.
    const int2 range = make_int2(0, size);
    world->prepare(range, range, frame, &option);
    world->renderToRenderBuffer(range, range, frame, &option, false);  // material compile and first pass
    for (auto _ : state)
        benchmark::DoNotOptimize(world->renderToRenderBuffer(range, range, frame, &option, false));
    // kIsRate divides the total by the measured time, which is process CPU time here. A pass at
    // size 64 adds 64 * 64 = 4096 samples. The product is formed in double, so a long run cannot
    // overflow an integer.
    state.counters["samples_per_cpu_second"] =
        benchmark::Counter(double(state.iterations()) * size * size, benchmark::Counter::kIsRate);

    // Teardown runs from users to what they use: worlds before their factory, the scene detached
    // from the material system before it goes, the meshes before the materials they refer to, and
    // the thread pool last.
    for (u64 i = 0; i < worlds.getSize(); ++i)
        worlds[i]->release();
    factory->release();
    scene->setMaterialSystem(nullptr);
    scene->release();
    camera->release();
    room->release();
    light->release();
    materials->release();
    pool->release();
}
// Process CPU time, so that the pool's threads count in the rate.
BENCHMARK(pathTraceRoom)->Arg(64)->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);
}  // namespace

BENCHMARK_MAIN();
