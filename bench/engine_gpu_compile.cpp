// GPU scene compile: the full compile (render meshes, face and shape records, mesh processing,
// vertex streams and their upload) of a one-million-triangle mesh on the OpenCL device. The
// ray-cast build is left out (a stand-in that does nothing), so the figure is the compile's own
// work.
#include <cmx/Device.h>
#include <cmx/cl/KernelBuilder.h>
#include <orvell/material/graphmaterialsystem/GraphMaterialDesc.h>
#include <orvell/material/graphmaterialsystem/GraphMaterialSystem.h>
#include <orvell/material/graphmaterialsystem/MaterialParamNames.h>
#include <orvell/material/graphmaterialsystem/ShaderNodes.h>
#include <orvell/scene/Scene.h>
#include <orvell/shape/PolygonMesh.h>
#include <orvell/world/worldrtgpu/WorldRTGpu.h>
#include <orvell/world/worldrtgpu/factory/WorldRTGpuFactory.h>
#include <orvell/world/worldrtgpu/tests/NullRayCastFunc.h>
#include <orvellcommon/base/thread/ThreadPool.h>

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

using namespace Orvell;

namespace
{
// Keeps one scene with a single grid mesh, and one GPU world, alive in a static Setup and times
// the factory's update over them with the whole change mask set. The mesh comes from makeGrid and
// carries a grey diffuse graph material. The four callbacks that do nothing only fill the table
// under which the scene accepts the material system. Building the mesh, the scene and the device
// happens in the first call of setup(), before the timed loop, so none of it enters the figure.
void addNothing(Observable*, Node*) {}
void removeNothing(Observable*, Node*) {}
bool holdsNothing(Observable*, Node*) { return false; }
void visitNothing(Observable*, const SceneVisitor&) {}
const SceneMaterialSystemOps kOps = {&addNothing, &removeNothing, &holdsNothing, &visitNothing};

// A height field of 2 * n * n triangles with normals.
PolygonMesh* makeGrid(int n, Node* material)
{
    // Vertices are stored row by row, (n + 1) per row, so vertex (x, y) has the index y * (n + 1)
    // + x. For n = 708 that makes 709 * 709 = 502 681 vertices, and the face loop below depends on
    // this order.
    std::vector<float3> p, nrm;
    for (int y = 0; y <= n; ++y)
        for (int x = 0; x <= n; ++x)
        {
            p.push_back({float(x) / n, float(y) / n, 0.05f * std::sin(x * 0.3f) * std::cos(y * 0.2f)});
            nrm.push_back({0.f, 0.f, 1.f});
        }
    std::vector<s32> idx, sizes;
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x)
        {
            // a, b, c and d run counter-clockwise round the cell seen from +z, and both triangles
            // share the diagonal a-c. With n = 708, cell (0, 1) gives a = 709, b = 710, c = 1419,
            // d = 1418.
            const s32 a = y * (n + 1) + x, b = a + 1, c = a + n + 2, d = a + n + 1;
            idx.insert(idx.end(), {a, b, c, a, c, d});
            sizes.insert(sizes.end(), {3, 3});
        }
    // The geometry record holds raw pointers into the local vectors, so it is valid only until
    // this function returns.
    PolygonMesh::Geometry g;
    g.positions = p.data();
    g.numPositions = p.size();
    g.normals = nrm.data();
    g.numNormals = nrm.size();
    g.positionIndices = idx.data();
    // There is one normal per position in the same order, so a single index list serves both.
    g.normalIndices = idx.data();
    g.faceSizes = sizes.data();
    g.numFaces = sizes.size();
    auto* mesh = new PolygonMesh();
    mesh->setGeometry(g);
    mesh->setMaterial(material);
    return mesh;
}

struct Setup
{
    Setup()
    {
        cmx::initializeDeviceType(cmx::TYPE_CL);
        cmx::DeviceConfig config;
        device = cmx::createDevice(cmx::TYPE_CL, &config);
        pool = new ThreadPool(4, 0);
        scene = new Scene();
        scene->setThreadPool(pool);
        materials = new GraphMaterialSystem();
        scene->setMaterialSystem(materials, &kOps);
        gm::ShaderNodeBase* colour = createShaderNode(NODE_CONSTANT_TEXTURE);
        colour->setFloat4(make_float4(0.5f, 0.5f, 0.5f, 1.f));
        materials->addNode(colour);
        gm::ShaderNodeBase* diffuse = createShaderNode(NODE_CLOSURE_DIFFUSE);
        diffuse->setInput(0, colour);
        materials->addNode(diffuse);
        auto* desc = new gm::GraphMaterialDesc();
        desc->setName("grey");
        desc->m_surfaceShader = diffuse;
        materials->addMaterial(desc);
        mesh = makeGrid(708, desc);  // 1 002 528 triangles
        scene->attach(mesh);
        factory = new WorldRTGpuFactory(device);
        world = WorldRTGpuFactory::createWorld(device, &settings);
        // createWorld is given no scene, so nothing has been compiled yet. The function must be in
        // place before the first update, or that update would meet the world's own ray-cast
        // set-up.
        world->setRayCastFunc(new NullRayCastFunc());
        worlds.pushBack(world);
    }
    ~Setup()
    {
        // The world and the factory were made on the device, so the device is deleted last. The
        // scene lets go of the material system before either of the two is released.
        world->release();
        factory->release();
        scene->setMaterialSystem(nullptr);
        scene->release();
        mesh->release();
        materials->release();
        pool->release();
        cmx::deleteDevice(device);
    }
    cmx::Device* device;
    ThreadPool* pool;
    Scene* scene;
    GraphMaterialSystem* materials;
    PolygonMesh* mesh;
    WorldRTGpuFactory* factory;
    WorldRTGpu* world;
    Array<WorldBase*> worlds;
    RenderContextSettings settings;
};

Setup& setup()
{
    static Setup s;
    return s;
}

void BM_CompileMillionTriangles(benchmark::State& state)
{
    Setup& s = setup();
    if (s.device == nullptr || !s.device->hasContext())
    {
        state.SkipWithError("no OpenCL device");
        return;
    }
    // There is no untimed update before the loop, so whatever is done only once, on the first
    // update, counts in the average of the three iterations.
    for (auto _ : state)
        benchmark::DoNotOptimize(s.factory->update(int(GPU_CHANGE_ALL), s.scene, s.worlds, &s.settings));
    state.counters["triangles"] = double(s.mesh->getNumFaces());
}
BENCHMARK(BM_CompileMillionTriangles)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
