// First-hit image of the first-hit world and the shadow walk through see-through surfaces and
// volumes.
#include <orvell/world/worldrtpt/FirstHit.h>
#include <orvell/world/worldrtpt/ShadowTransmittance.h>

#include <orvell/scene/Camera.h>
#include <orvell/scene/Scene.h>
#include <orvell/shape/PolygonMesh.h>
#include <orvell/world/worldrt/WorldRTEmbreeFactory.h>
#include <orvellcommon/base/thread/ThreadPool.h>

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace Orvell;

namespace
{
// n unit-sized quads stacked along z: layer k at z = -(n - 1 - k) (the last layer is the
// closest to a camera on +z), with normal (0, k / n, 1) normalised.
PolygonMesh* stackedQuads(int n)
{
    std::vector<float3> positions, normals;
    std::vector<s32> pIdx, nIdx, sizes;
    for (int k = 0; k < n; ++k)
    {
        const float z = -float(n - 1 - k);
        positions.insert(positions.end(), {{-1.f, -1.f, z}, {1.f, -1.f, z}, {1.f, 1.f, z}, {-1.f, 1.f, z}});
        normals.push_back({0.f, float(k) / float(n), 1.f});
        for (int c = 0; c < 4; ++c)
        {
            pIdx.push_back(4 * k + c);
            nIdx.push_back(k);
        }
        sizes.push_back(4);
    }
    PolygonMesh::Geometry g;
    g.positions = positions.data();
    g.numPositions = positions.size();
    g.positionIndices = pIdx.data();
    g.faceSizes = sizes.data();
    g.numFaces = sizes.size();
    g.normals = normals.data();
    g.numNormals = normals.size();
    g.normalIndices = nIdx.data();
    PolygonMesh* m = new PolygonMesh();
    m->setGeometry(g);
    return m;
}

// Planes across the x axis at the given distances from the origin, each with a closure.
struct Pane
{
    float x;
    int type;
    float coeff;
    bool volume;
};

class PaneScene : public ShadowScene
{
public:
    explicit PaneScene(std::vector<Pane> panes) : m_panes(std::move(panes)) {}
    bool intersect(const ShadowSegment& ray, ShadowHit* hit) const override
    {
        ++m_queries;
        float best = ray.m_tfar;
        bool found = false;
        for (size_t i = 0; i < m_panes.size(); ++i)
        {
            const float t = (m_panes[i].x - ray.m_origin.x) / ray.m_dir.x;
            if (t >= ray.m_tnear && t <= best)
            {
                best = t;
                hit->m_t = t;
                hit->m_ng = make_float4(1.f, 0.f, 0.f, 0.f);
                // Volume panes come in pairs: the first faces the ray (entry), the second away.
                if (m_panes[i].volume)
                    hit->m_ng = make_float4(i % 2 == 0 ? -1.f : 1.f, 0.f, 0.f, 0.f);
                hit->m_instanceId = int(i);
                hit->m_hasVolume = m_panes[i].volume;
                m_last = i;
                found = true;
            }
        }
        return found;
    }
    float4 volumeTransmittance(const ShadowHit&, const ShadowSegment&, float t0, float t1) const override
    {
        const float tr = std::exp(-0.5f * (t1 - t0));
        return make_float4(tr, tr, tr, 1.f);
    }
    ClosureParams surfaceClosure(const ShadowHit& hit, bool* transmission) const override
    {
        const Pane& p = m_panes[size_t(hit.m_instanceId)];
        ClosureParams c{};
        c.m_type = p.type;
        c.m_coeffx = c.m_coeffy = c.m_coeffz = p.coeff;
        c.m_pdf = 1.f;
        *transmission = true;
        return c;
    }
    std::vector<Pane> m_panes;
    mutable int m_queries = 0;
    mutable size_t m_last = 0;
};

ShadowSegment rayAlongX(float far)
{
    ShadowSegment s;
    s.m_origin = make_float4(0.f, 0.f, 0.f, 0.f);
    s.m_dir = make_float4(1.f, 0.f, 0.f, 0.f);
    s.m_tnear = 0.f;
    s.m_tfar = far;
    return s;
}
}  // namespace

// A first-hit world over a stack of quads, seen by a camera on +z looking down -z.
struct FirstHitFixture : ::testing::Test
{
    FirstHitFixture() : pool(new ThreadPool(2, 0)), scene(new Scene()), camera(new Camera())
    {
        scene->setThreadPool(pool);
        camera->setTranslation(make_float4(0.f, 0.f, 10.f, 0.f));
        camera->setLookAtPoint(make_float4(0.f, 0.f, -10.f, 0.f));
        camera->setUp(make_float4(0.f, 1.f, 0.f, 0.f));
        scene->setCamera(camera);
        material = new Node(NODE_MATERIAL);
        mesh = stackedQuads(40);
        mesh->setMaterial(material);
        scene->attach(mesh);
    }
    ~FirstHitFixture() override
    {
        for (u64 i = 0; i < worlds.getSize(); ++i)
            worlds[i]->release();
        scene->release();
        camera->release();
        mesh->release();
        material->release();
        pool->release();
    }
    WorldRT* world() const { return static_cast<WorldRT*>(worlds[0]); }

    ThreadPool* pool;
    Scene* scene;
    Camera* camera;
    Node* material;
    PolygonMesh* mesh;
    RenderContextSettings settings;
    Array<WorldBase*> worlds;
};

TEST_F(FirstHitFixture, NormalOfTheClosestOfManyFaces)
{
    ASSERT_EQ(WorldRTEmbreeFactory::createFirstHitWorld(scene, worlds, &settings, new RtFirstHit()), 0);
    ASSERT_EQ(worlds.getSize(), 1u);
    world()->setCamera(camera);  // as the render context does
    const int2 frame = make_int2(8, 8);
    Array<float4> tile(64);
    Option option;
    ASSERT_EQ(world()->getAlgorithm()->render(make_int2(0, 8), make_int2(0, 8), frame, &tile, &option), 0);
    int hits = 0, misses = 0;
    // The closest layer (the last face) has the largest tilt: (0, 39 / 40, 1) normalised.
    const float ny = (39.f / 40.f) / std::sqrt(1.f + (39.f / 40.f) * (39.f / 40.f));
    for (int i = 0; i < 64; ++i)
    {
        EXPECT_EQ(tile[i].w, 0.f);
        if (tile[i].x == 0.f && tile[i].y == 0.f && tile[i].z == 0.f)
        {
            ++misses;
            continue;
        }
        ++hits;
        EXPECT_NEAR(tile[i].y, ny, 2e-3f);
    }
    EXPECT_GT(hits, 0);
    EXPECT_GT(misses, 0);
}

TEST_F(FirstHitFixture, WithoutWorldOrCamera)
{
    RtFirstHit* alg = new RtFirstHit();
    Array<float4> tile(4);
    Option option;
    EXPECT_EQ(alg->render(make_int2(0, 2), make_int2(0, 2), make_int2(2, 2), &tile, &option), 1);
    alg->release();
}

TEST(FirstHit, NormalOfARecord)
{
    PolygonMesh* mesh = stackedQuads(2);
    mesh->setRotation(qtSet(make_float4(0.f, 1.f, 0.f, 0.f), 3.1415927f / 2.f));
    FirstHitRecord hit{make_float4(0.25f, 0.25f, 0.25f, 0.25f), mesh, 0, 0.5f};
    const float4 n = firstHitNormal(hit);
    // Face 0's normal (0, 0, 1) turned a quarter about y.
    EXPECT_NEAR(n.x, 1.f, 1e-3f);
    EXPECT_NEAR(n.z, 0.f, 1e-3f);
    FirstHitRecord none{make_float4(0.f, 0.f, 0.f, 0.f), nullptr, -1, 1.f};
    EXPECT_EQ(firstHitNormal(none).x, 0.f);
    mesh->release();
}

TEST(ShadowTransmittance, TwoTransparentPanes)
{
    PaneScene scene({{1.f, kClosureTransparent, 0.5f, false}, {2.f, kClosureTransparent, 0.5f, false}});
    const float4 t = shadowTransmittance(scene, rayAlongX(5.f), 4, 1e-4f);
    EXPECT_NEAR(t.x, 0.25f, 1e-6f);
    EXPECT_NEAR(t.z, 0.25f, 1e-6f);
    EXPECT_EQ(t.w, 0.f);
    // One hit allowed: only the first pane is tested.
    EXPECT_NEAR(shadowTransmittance(scene, rayAlongX(5.f), 1, 1e-4f).x, 0.5f, 1e-6f);
}

TEST(ShadowTransmittance, OpaqueSurfaceBlocks)
{
    PaneScene scene({{1.f, kClosureTransparent, 0.5f, false}, {2.f, 1, 0.8f, false}});
    const float4 t = shadowTransmittance(scene, rayAlongX(5.f), 4, 1e-4f);
    EXPECT_EQ(t.x, 0.f);
    EXPECT_EQ(t.w, 0.f);
    // Refraction without caustics is see-through; with caustics it blocks.
    ClosureParams refract{};
    refract.m_type = kClosureRefract;
    refract.m_coeffx = refract.m_coeffy = refract.m_coeffz = 0.9f;
    refract.m_pdf = 0.5f;
    float4 f;
    EXPECT_TRUE(shadowSeeThroughFactor(refract, true, &f));
    EXPECT_NEAR(f.x, 1.8f, 1e-6f);
    EXPECT_FALSE(shadowSeeThroughFactor(refract, false, &f));
    refract.m_params.m_refraction.m_caustics = 1.f;
    EXPECT_FALSE(shadowSeeThroughFactor(refract, true, &f));
}

TEST(ShadowTransmittance, RepeatedHitIsSteppedOverNotCountedAsFree)
{
    // A pane at the ray's start (distance 0, the previous accepted distance) keeps coming back
    // unless the walk moves past it; the opaque pane behind must still block.
    PaneScene scene({{0.f, kClosureTransparent, 1.f, false}, {2.f, 1, 0.f, false}});
    const float4 t = shadowTransmittance(scene, rayAlongX(5.f), 3, 1e-4f);
    EXPECT_EQ(t.x, 0.f);
    EXPECT_LE(scene.m_queries, 3);
}

TEST(ShadowTransmittance, VolumeBetweenEntryAndExit)
{
    // Entry at 1, exit at 3: exp(-0.5 * 2) from the volume; both boundaries are clear.
    PaneScene scene({{1.f, kClosureTransparent, 1.f, true}, {3.f, kClosureTransparent, 1.f, true}});
    const float4 t = shadowTransmittance(scene, rayAlongX(5.f), 4, 1e-4f);
    EXPECT_NEAR(t.x, std::exp(-1.f), 1e-5f);

    // Starting inside: the first boundary is an exit, the transmittance is taken from 0.
    PaneScene inside({{7.f, kClosureTransparent, 1.f, true}, {3.f, kClosureTransparent, 1.f, true}});
    const float4 t2 = shadowTransmittance(inside, rayAlongX(5.f), 4, 1e-4f);
    EXPECT_NEAR(t2.x, std::exp(-1.5f), 1e-5f);
}
