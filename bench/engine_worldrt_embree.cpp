// CPU tracer: building the ray-tracing scenes of a triangle mesh, closest-hit and shadow
// (occlusion) queries on incoherent rays through the tracer's query against calling the library
// directly, so that the overhead of the tracer's ray record is visible, and the surface
// attributes at the hits.
#include <orvell/scene/Camera.h>
#include <orvell/scene/Scene.h>
#include <orvell/shape/PolygonMesh.h>
#include <orvell/shape/TransformNode.h>
#include <orvell/world/worldrt/HitQueries.h>
#include <orvell/world/worldrt/Ray.h>
#include <orvell/world/worldrt/RtEmbree.h>
#include <orvell/world/worldrt/WorldRT.h>
#include <orvell/world/worldrt/WorldRTEmbreeFactory.h>
#include <orvellcommon/base/thread/ThreadPool.h>

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

using namespace Orvell;

namespace
{
// A wavy height field of about `triangles` triangles, each stored as (a, b, c, c).
struct GridMesh
{
    // Picks a grid with at least enough cells and stops once the count is reached. For 100000
    // triangles n is 223 + 1 = 224, which could hold 100352, so the last row is only partly
    // filled. Cells add two triangles at a time, so an odd request ends up one higher.
    explicit GridMesh(int triangles)
    {
        const int n = int(std::sqrt(triangles / 2.0)) + 1;
        // Rows hold n + 1 vertices, as a row of n cells has one more corner than cells. Positions
        // cover the unit square, and the height stays within 0.05 of zero.
        for (int y = 0; y <= n; ++y)
            for (int x = 0; x <= n; ++x)
                vertices.push_back(float4(float(x) / n, float(y) / n, 0.05f * std::sin(x * 0.3f) * std::cos(y * 0.2f), 0));
        for (int y = 0; y < n && int(quads.size() / 4) < triangles; ++y)
            for (int x = 0; x < n && int(quads.size() / 4) < triangles; ++x)
            {
                // The corners go round the cell from a at (x, y), with c diagonally opposite. For
                // n = 224 and x = y = 1 they are a = 226, b = 227, c = 452 and d = 451.
                const u32 a = u32(y * (n + 1) + x), b = a + 1, c = a + u32(n + 1) + 1, d = a + u32(n + 1);
                // Repeating the last index turns a quad into a triangle. Both halves of the cell
                // share the diagonal from a to c and keep the same winding.
                quads.insert(quads.end(), {a, b, c, c});
                quads.insert(quads.end(), {a, c, d, d});
            }
    }
    std::vector<float4> vertices;
    // Four indices per triangle, so the triangle count is a quarter of the size.
    std::vector<u32> quads;
};

// An identity placement without motion: world space equals mesh space, and the random ray times do
// not move the geometry.
TransformNode placement()
{
    TransformNode node(0, "bench", 0);
    node.setTranslation(float4(0.0f));
    node.setRotation(qtGetIdentity());
    node.setScale(float4(1, 1, 1, 0));
    node.setLinearMotion(float4(0.0f));
    node.setAngularMotion(float4(0.0f));
    node.setScaleMotion(float4(0.0f));
    return node;
}

// Builds a scene of one shape. The mesh's own scene has to exist before the instance that refers
// to it, and both steps belong between beginSceneBuild and endSceneBuild.
void buildScene(RtEmbree& alg, const GridMesh& mesh)
{
    alg.beginSceneBuild(1);
    RTCScene sub = alg.buildQuadMeshScene(0, mesh.vertices.data(), u32(mesh.vertices.size()), mesh.quads.data(),
                                          u32(mesh.quads.size() / 4));
    // The instance index is recorded for shape 0, the only shape here, and the mask has all bits
    // set.
    alg.m_shapeIdx[0] = alg.createInstance(sub, placement(), 1.0f, ~0u);
    alg.endSceneBuild();
}

// Creation callback handed to WorldRTEmbreeFactory, which lets the factory build the same tracer
// class that the direct benchmarks construct themselves.
RtAlgorithmBase* makeEmbree(int flag) { return new RtEmbree(flag != 0); }

// The engine mesh of the grid, built from client arrays.
PolygonMesh* makeMesh(const GridMesh& grid)
{
    std::vector<float3> p;
    for (const float4& v : grid.vertices)
        p.push_back(make_float3(v.x, v.y, v.z));
    std::vector<s32> idx, sizes;
    // Steps over the groups of four and drops the repeated last index, so the engine mesh gets
    // true three-sided faces.
    for (size_t q = 0; q < grid.quads.size(); q += 4)
    {
        idx.insert(idx.end(), {s32(grid.quads[q]), s32(grid.quads[q + 1]), s32(grid.quads[q + 2])});
        sizes.push_back(3);
    }
    // This description only points into the local vectors, so they must stay alive and unresized
    // until setGeometry has returned.
    PolygonMesh::Geometry g;
    g.positions = p.data();
    g.numPositions = p.size();
    g.positionIndices = idx.data();
    g.faceSizes = sizes.data();
    g.numFaces = sizes.size();
    auto* mesh = new PolygonMesh();
    mesh->setGeometry(g);
    return mesh;
}

// Rebuilding the world after a geometry change: shape compile, mesh lights and the ray-tracing
// scenes, through the factory.
void BM_SceneBuildThroughFactory(benchmark::State& state)
{
    const GridMesh grid(int(state.range(0)));
    ThreadPool* pool = new ThreadPool(ThreadPool::getHardwareConcurrency(), 0);
    Scene* scene = new Scene();
    scene->setThreadPool(pool);
    Camera* camera = new Camera();
    scene->setCamera(camera);
    PolygonMesh* mesh = makeMesh(grid);
    scene->attach(mesh);
    RenderContextSettings settings;
    auto* factory = new WorldRTEmbreeFactory(makeEmbree);
    Array<WorldBase*> worlds;
    // The first build is done here, so the loop times updates of an existing world.
    factory->create(scene, worlds, &settings);
    for (auto _ : state)
        factory->update(CHANGE_SHAPE_GEOMETRY, scene, worlds, &settings);
    state.SetItemsProcessed(state.iterations() * state.range(0));
    // The world goes first and the thread pool last, so objects are let go before the ones they
    // were set up with.
    worlds[0]->release();
    factory->release();
    scene->release();
    mesh->release();
    camera->release();
    pool->release();
}
BENCHMARK(BM_SceneBuildThroughFactory)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

// Origins lie over the unit square at z = 0.5, above the surface, and the directions all point
// downwards. Some rays still miss: an unnormalised direction of (0.5, 0, -0.2) moves 1.25 sideways
// while dropping 0.5 and can leave the square. The fixed seed gives all benchmarks the same rays.
std::vector<Ray> incoherentRays(int n)
{
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    std::vector<Ray> rays;
    for (int i = 0; i < n; ++i)
    {
        const float3 o = make_float3(u(rng), u(rng), 0.5f);
        float3 d = make_float3(u(rng) - 0.5f, u(rng) - 0.5f, -0.2f - u(rng));
        // With unit directions, tnear and tfar are distances in scene units. The length cannot be
        // zero because z is at most -0.2.
        const float l = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
        d = make_float3(d.x / l, d.y / l, d.z / l);
        rays.push_back(makeRay(o, d, 0.0f, 100.0f, u(rng)));
    }
    return rays;
}

// The mesh, the scene build and the ray set are prepared outside the loop, exactly as in the
// direct version, so the two timings differ only in how the query is made.
void BM_ClosestHitThroughTracer(benchmark::State& state)
{
    const GridMesh mesh(100000);
    RtEmbree alg(false);
    buildScene(alg, mesh);
    const std::vector<Ray> rays = incoherentRays(4096);
    size_t i = 0;
    for (auto _ : state)
    {
        // The query writes its hit into the ray, so it works on a copy and the stored ray stays
        // fresh for the next round. The mask 4095 wraps the index because there are 4096 rays.
        Ray r = rays[i++ & 4095];
        alg.intersect(r);
        benchmark::DoNotOptimize(r.primID);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ClosestHitThroughTracer);

void BM_ClosestHitDirect(benchmark::State& state)
{
    const GridMesh mesh(100000);
    RtEmbree alg(false);
    buildScene(alg, mesh);
    const std::vector<Ray> rays = incoherentRays(4096);
    size_t i = 0;
    for (auto _ : state)
    {
        // A reference is enough here, since the fields are copied into the library's own record.
        const Ray& src = rays[i++ & 4095];
        RTCIntersectContext context;
        rtcInitIntersectContext(&context);
        // The record starts uninitialised, so each input the library reads has to be assigned
        // below.
        RTCRayHit rh;
        rh.ray.org_x = src.org[0];
        rh.ray.org_y = src.org[1];
        rh.ray.org_z = src.org[2];
        rh.ray.dir_x = src.dir[0];
        rh.ray.dir_y = src.dir[1];
        rh.ray.dir_z = src.dir[2];
        rh.ray.tnear = src.tnear;
        rh.ray.tfar = src.tfar;
        rh.ray.time = src.time;
        rh.ray.mask = ~0u;
        rh.ray.id = 0;
        rh.ray.flags = 0;
        // The library leaves the hit part untouched on a miss, so the invalid id must be set
        // beforehand for a miss to be recognisable.
        rh.hit.geomID = RTC_INVALID_GEOMETRY_ID;
        rh.hit.instID[0] = RTC_INVALID_GEOMETRY_ID;
        // Traces the scene that the tracer built, so both variants walk the same acceleration
        // structure.
        rtcIntersect1(alg.m_scene, &context, &rh);
        benchmark::DoNotOptimize(rh.hit.primID);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ClosestHitDirect);

// Shadow rays: segments of random length, about half of them blocked by the surface. The tracer
// answers them with a full closest-hit query on the shadow mask, whose hit decides visibility;
// the library's own occlusion query is the reference for what an any-hit test would cost.
constexpr u32 kShadowMask = 8;

// Reuses the incoherent rays but cuts them to a random length, using a separate generator so that
// origins and directions stay unchanged. The surface reaches at most z = 0.05 and the rays start
// at 0.5, so a segment shorter than 0.45 cannot be blocked; that is about 28 percent of them.
std::vector<Ray> shadowRays(int n)
{
    std::vector<Ray> rays = incoherentRays(n);
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> u(0.05f, 1.5f);
    for (Ray& r : rays)
    {
        r.tfar = u(rng);
        setRayMask(r, kShadowMask);
    }
    return rays;
}

// Copies the geometric fields and the time, but takes the mask from the argument and not from the
// source ray. The hit part is left to callers that need one.
RTCRay toLibraryRay(const Ray& src, u32 mask)
{
    RTCRay ray;
    ray.org_x = src.org[0];
    ray.org_y = src.org[1];
    ray.org_z = src.org[2];
    ray.dir_x = src.dir[0];
    ray.dir_y = src.dir[1];
    ray.dir_z = src.dir[2];
    ray.tnear = src.tnear;
    ray.tfar = src.tfar;
    ray.time = src.time;
    ray.mask = mask;
    ray.id = 0;
    ray.flags = 0;
    return ray;
}

// Reports the queries made and the share of them that found something in the way.
void reportBlocked(benchmark::State& state, int blocked)
{
    benchmark::DoNotOptimize(blocked);
    state.SetItemsProcessed(state.iterations());
    // Dividing by the iteration count gives a share from 0 to 1: 2048 blocked out of 4096 queries
    // reports 0.5. The casts avoid an integer division that would drop the fraction.
    state.counters["blocked"] = benchmark::Counter(double(blocked) / double(state.iterations()));
}

void BM_OcclusionThroughTracer(benchmark::State& state)
{
    const GridMesh mesh(100000);
    RtEmbree alg(false);
    buildScene(alg, mesh);
    const std::vector<Ray> rays = shadowRays(4096);
    size_t i = 0;
    int blocked = 0;
    for (auto _ : state)
    {
        // A copy is needed, as a hit recorded in the stored ray would carry over to its next use.
        Ray r = rays[i++ & 4095];
        alg.intersect(r);
        blocked += hasHit(r) ? 1 : 0;
    }
    reportBlocked(state, blocked);
}
BENCHMARK(BM_OcclusionThroughTracer);

// The same closest-hit query on the shadow mask, made directly on the library.
void BM_OcclusionDirectIntersect(benchmark::State& state)
{
    const GridMesh mesh(100000);
    RtEmbree alg(false);
    buildScene(alg, mesh);
    const std::vector<Ray> rays = shadowRays(4096);
    size_t i = 0;
    int blocked = 0;
    for (auto _ : state)
    {
        RTCIntersectContext context;
        rtcInitIntersectContext(&context);
        RTCRayHit rh;
        // Only the ray half of the record is assigned, so the hit ids still need their invalid
        // values before the query.
        rh.ray = toLibraryRay(rays[i++ & 4095], kShadowMask);
        rh.hit.geomID = RTC_INVALID_GEOMETRY_ID;
        rh.hit.instID[0] = RTC_INVALID_GEOMETRY_ID;
        rtcIntersect1(alg.m_scene, &context, &rh);
        // An id that is no longer the invalid one means something was hit within the segment.
        blocked += rh.hit.geomID != RTC_INVALID_GEOMETRY_ID ? 1 : 0;
    }
    reportBlocked(state, blocked);
}
BENCHMARK(BM_OcclusionDirectIntersect);

// The library's any-hit occlusion query on the same rays (not used by the tracer).
void BM_OcclusionDirectOccluded(benchmark::State& state)
{
    const GridMesh mesh(100000);
    RtEmbree alg(false);
    buildScene(alg, mesh);
    const std::vector<Ray> rays = shadowRays(4096);
    size_t i = 0;
    int blocked = 0;
    for (auto _ : state)
    {
        RTCIntersectContext context;
        rtcInitIntersectContext(&context);
        // Not const, because the occlusion query reports its answer by changing the ray itself.
        RTCRay ray = toLibraryRay(rays[i++ & 4095], kShadowMask);
        rtcOccluded1(alg.m_scene, &context, &ray);
        // The library sets tfar to minus infinity when the ray is blocked and leaves it alone
        // otherwise. Unblocked rays keep at least 0.05, so the sign tells the two apart.
        blocked += ray.tfar < 0.0f ? 1 : 0;
    }
    reportBlocked(state, blocked);
}
BENCHMARK(BM_OcclusionDirectOccluded);
}  // namespace

// The surface attributes at a hit (normals, tangent frame, both uv sets) for the path tracer's
// shading record: the one-lookup query against the single queries it replaces.
struct SurfaceBench
{
    // Sets up a complete world through the factory, then traces 8192 rays and keeps those that
    // hit. Both surface benchmarks construct their own instance and, with the seed fixed, work on
    // the same hits.
    SurfaceBench() : grid(100000)
    {
        pool = new ThreadPool(1, 0);
        scene = new Scene();
        scene->setThreadPool(pool);
        camera = new Camera();
        scene->setCamera(camera);
        mesh = makeMesh(grid);
        scene->attach(mesh);
        factory = new WorldRTEmbreeFactory(makeEmbree);
        factory->create(scene, worlds, &settings);
        // The cast is unchecked and relies on the factory having created a WorldRT; the same holds
        // for the algorithm below.
        world = static_cast<WorldRT*>(worlds[0]);
        alg = static_cast<RtEmbree*>(world->getAlgorithm());
        // Iterating by value gives each pass its own ray for intersect to write the hit into, and
        // that completed ray is what gets stored.
        for (Ray r : incoherentRays(8192))
        {
            alg->intersect(r);
            if (hasHit(r))
                hits.push_back(r);
        }
    }
    ~SurfaceBench()
    {
        // Releasing the world comes first, after which world and alg must not be used.
        worlds[0]->release();
        factory->release();
        scene->release();
        mesh->release();
        camera->release();
        pool->release();
    }
    GridMesh grid;
    ThreadPool* pool;
    Scene* scene;
    Camera* camera;
    PolygonMesh* mesh;
    WorldRTEmbreeFactory* factory;
    Array<WorldBase*> worlds;
    RenderContextSettings settings;
    // Borrowed views of worlds[0] and of its tracer; the destructor releases only the array entry.
    WorldRT* world;
    RtEmbree* alg;
    // Completed rays with a hit, fewer than were traced whenever some miss.
    std::vector<Ray> hits;
};

void BM_SurfaceRecordOneLookup(benchmark::State& state)
{
    SurfaceBench b;
    size_t i = 0;
    for (auto _ : state)
    {
        // The number of hits is not a known power of two, so the index wraps with a modulo. This
        // needs at least one hit, as a zero size would divide by zero.
        const HitSurface h = getHitSurface(b.world, b.hits[i++ % b.hits.size()], b.alg, 0.0f);
        benchmark::DoNotOptimize(h);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SurfaceRecordOneLookup);

// Gathers the attributes with separate calls on the same kind of hits and at the same time, 0, as
// the single lookup, so the rates can be compared.
void BM_SurfaceRecordSingleQueries(benchmark::State& state)
{
    SurfaceBench b;
    size_t i = 0;
    for (auto _ : state)
    {
        const Ray& r = b.hits[i++ % b.hits.size()];
        const ShapeBase* shape = getHitShape(b.world, r, b.alg);
        // The normal is rotated by the shape's orientation at time 0 and then normalised.
        const float4 ng = normalize3(rotateAtTime(*shape, getHitGeomNormal(b.world, r, b.alg), 0.0f));
        const float4 n = normalize3(rotateAtTime(*shape, getHitShadingNormal(b.world, r, b.alg), 0.0f));
        float4 t, bt;
        // The shading normal is an input here, so it has to be computed before the tangent frame.
        getHitTangentFrame(b.world, r, b.alg, n, &t, &bt);
        const float3 uv0 = getHitUv(b.world, r, b.alg, 0);
        const float3 uv1 = getHitUv(b.world, r, b.alg, 1);
        // Each result is passed on separately, so none of the queries can be removed as unused;
        // the shading normal is kept through the tangent frame built from it.
        benchmark::DoNotOptimize(ng);
        benchmark::DoNotOptimize(t);
        benchmark::DoNotOptimize(bt);
        benchmark::DoNotOptimize(uv0);
        benchmark::DoNotOptimize(uv1);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SurfaceRecordSingleQueries);

BENCHMARK_MAIN();
