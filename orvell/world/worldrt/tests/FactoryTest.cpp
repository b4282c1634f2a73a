#include "ClTestEnvironment.h"

#include <orvell/light/AnalyticLights.h>
#include <orvell/light/MeshLight.h>
#include <orvell/rendercontext/RenderContextNode.h>
#include <orvell/scene/Camera.h>
#include <orvell/scene/Scene.h>
#include <orvell/shape/CurveShape.h>
#include <orvell/shape/Face.h>
#include <orvell/shape/InstancedShape.h>
#include <orvell/shape/PolygonMesh.h>
#include <orvell/world/worldrt/HitQueries.h>
#include <orvell/world/worldrt/RtEmbree.h>
#include <orvell/world/worldrt/WorldRT.h>
#include <orvell/world/worldrt/WorldRTEmbreeFactory.h>
#include <orvellcommon/acc/tree/InplaceBVH.h>
#include <orvellcommon/base/thread/ThreadPool.h>

#include <orvell/world/worldrt/tests/WorldTestScene.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

using namespace Orvell;

namespace
{
RtAlgorithmBase* makeEmbree(int flag) { return createEmbreeAlgorithm(flag); }

// A unit quad in z = 0 (counter-clockwise seen from +z) with normals tilted per corner (or the
// four given ones) and texture coordinates equal to the positions.
PolygonMesh* makeQuad(Node* material, const float3* normals = nullptr)
{
    const float3 p[4] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    const float3 tilted[4] = {{0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};
    const float3* n = normals != nullptr ? normals : tilted;
    const float2 uv[4] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    const s32 idx[4] = {0, 1, 2, 3};
    const s32 sizes[1] = {4};
    PolygonMesh::Geometry g;
    g.positions = p;
    g.numPositions = 4;
    g.normals = n;
    g.numNormals = 4;
    g.uvs[0] = uv;
    g.numUvs[0] = 4;
    g.positionIndices = idx;
    g.normalIndices = idx;
    g.uvIndices[0] = idx;
    g.faceSizes = sizes;
    g.numFaces = 1;
    return worldtest::makeMesh(g, material);
}

PolygonMesh* makeTriangle(Node* material, float z)
{
    const float3 p[3] = {{0, 0, z}, {1, 0, z}, {0, 1, z}};
    const s32 idx[3] = {0, 1, 2};
    const s32 sizes[1] = {3};
    PolygonMesh::Geometry g;
    g.positions = p;
    g.numPositions = 3;
    g.positionIndices = idx;
    g.faceSizes = sizes;
    g.numFaces = 1;
    return worldtest::makeMesh(g, material);
}

struct SceneFixture : ::testing::Test
{
    SceneFixture() : pool(new ThreadPool(2, 0)), factory(new WorldRTEmbreeFactory(makeEmbree))
    {
        scene = new Scene();
        scene->setThreadPool(pool);
        camera = new Camera();
        scene->setCamera(camera);
        matA = new Node(NODE_MATERIAL);
        matB = new Node(NODE_MATERIAL);
    }
    ~SceneFixture() override
    {
        for (u64 i = 0; i < worlds.getSize(); ++i)
            worlds[i]->release();
        factory->release();
        scene->release();
        camera->release();
        for (ShapeBase* s : owned)
            s->release();
        matA->release();
        matB->release();
        pool->release();
    }
    template <class T>
    T* add(T* shape)
    {
        scene->attach(shape);
        owned.push_back(shape);
        return shape;
    }
    WorldRT* world() const { return static_cast<WorldRT*>(worlds[0]); }
    RtEmbree* alg() const { return static_cast<RtEmbree*>(world()->getAlgorithm()); }
    Ray trace(float3 o, float3 d, float time = 0.0f) const
    {
        Ray r = makeRay(o, d, 0.0f, 100.0f, time);
        alg()->intersect(r);
        return r;
    }

    ThreadPool* pool;
    WorldRTEmbreeFactory* factory;
    Scene* scene;
    Camera* camera;
    Node* matA;
    Node* matB;
    std::vector<ShapeBase*> owned;
    Array<WorldBase*> worlds;
    RenderContextSettings settings;
};
}  // namespace

// Meshes, an instance and a curve go into the scenes; queries name the right shape, face,
// material and attributes.
TEST_F(SceneFixture, QueriesOnAHandMadeScene)
{
    PolygonMesh* quad = add(makeQuad(matA));
    PolygonMesh* tri = add(makeTriangle(matB, -2.0f));
    auto* inst = add(new InstancedShape(quad));
    inst->setTranslation(float4(5, 0, 0, 0));
    inst->setScale(float4(2, 2, 2, 0));
    auto* curve = add(new CurveShape());
    curve->addSegment(float4(0, 0, 0, 0), float4(1, 0, 0, 0), float4(2, 0, 0, 0), float4(3, 0, 0, 0), 0.25f,
                      float2{0.5f, 0.5f});
    curve->setTranslation(float4(0, 10, 0, 0));
    curve->setMaterial(matB);
    curve->computeAabbsForElements();

    ASSERT_EQ(factory->create(scene, worlds, &settings), 0);
    ASSERT_EQ(worlds.getSize(), 1u);
    ASSERT_EQ(world()->m_shapesCopy.getSize(), 4u);

    // The quad's second triangle at (0.75, 0.5).
    Ray r = trace(make_float3(0.75f, 0.5f, 1.0f), make_float3(0, 0, -1));
    ASSERT_TRUE(hasHit(r));
    EXPECT_EQ(getHitShape(world(), r, alg()), quad);
    EXPECT_EQ(getHitFace(world(), r, alg()), quad->getFace(0));
    EXPECT_EQ(getHitMaterial(world(), r, alg()), matA);
    const float4 ng = getHitGeomNormal(world(), r, alg());
    EXPECT_NEAR(ng.z, 1.0f, 1e-6f);
    const float3 uv = getHitUv(world(), r, alg(), 0);
    EXPECT_NEAR(uv.x, 0.75f, 1e-3f);
    EXPECT_NEAR(uv.y, 0.5f, 1e-3f);
    // Normals at corners 2, 3, 1 with weights (0.25, 0.5): (0.75, 0.5, 1) normalised.
    const float4 ns = getHitShadingNormal(world(), r, alg());
    const float l = std::sqrt(0.75f * 0.75f + 0.25f + 1.0f);
    EXPECT_NEAR(ns.x, 0.75f / l, 2e-3f);
    EXPECT_NEAR(ns.y, 0.5f / l, 2e-3f);
    EXPECT_NEAR(ns.z, 1.0f / l, 2e-3f);

    // The triangle below the quad, reached past it: stored as (a, b, c, c).
    r = trace(make_float3(0.2f, 0.1f, -1.0f), make_float3(0, 0, -1));
    ASSERT_TRUE(hasHit(r));
    EXPECT_EQ(getHitShape(world(), r, alg()), tri);
    EXPECT_EQ(getHitMaterial(world(), r, alg()), matB);
    EXPECT_LE(r.u + r.v, 1.0f);
    EXPECT_NEAR(r.tfar, 1.0f, 1e-5f);
    // No uv set: zero.
    EXPECT_EQ(getHitUv(world(), r, alg(), 0).x, 0.0f);

    // The instance: scaled by 2 and moved to x = 5; its material is the base's.
    r = trace(make_float3(6.5f, 1.0f, 3.0f), make_float3(0, 0, -1));
    ASSERT_TRUE(hasHit(r));
    EXPECT_EQ(getHitShape(world(), r, alg()), inst);
    EXPECT_EQ(getHitMaterial(world(), r, alg()), matA);
    // Object (0.75, 0.5); the library's quad starts at the face's corner 1: (u, v) = (y, 1 - x).
    EXPECT_NEAR(r.u, 0.5f, 1e-5f);
    EXPECT_NEAR(r.v, 0.25f, 1e-5f);
    EXPECT_NEAR(getHitGeomNormal(world(), r, alg()).z, 1.0f, 1e-6f);
    EXPECT_NEAR(getHitUv(world(), r, alg(), 0).x, 0.75f, 1e-3f);

    // The curve.
    r = trace(make_float3(1.6f, 10.0f, 5.0f), make_float3(0, 0, -1));
    ASSERT_TRUE(hasHit(r));
    EXPECT_EQ(getHitShape(world(), r, alg()), curve);
    EXPECT_EQ(getHitMaterial(world(), r, alg()), matB);
    EXPECT_NEAR(r.tfar, 4.75f, 1e-2f);
    const float4 cn = getHitShadingNormal(world(), r, alg());
    EXPECT_NEAR(cn.z, 1.0f, 1e-3f);

    // A miss.
    r = trace(make_float3(20.0f, 20.0f, 5.0f), make_float3(0, 0, -1));
    EXPECT_FALSE(hasHit(r));
    EXPECT_EQ(getHitShape(world(), r, alg()), nullptr);
    EXPECT_EQ(getHitFace(world(), r, alg()), nullptr);
    EXPECT_EQ(getHitMaterial(world(), r, alg()), nullptr);
    EXPECT_OV_ERROR(getHitGeomNormal(world(), r, alg()), 4);
    EXPECT_OV_ERROR(getHitShapeIdx(r, alg()), 4);
}

// The CPU world casts through Embree's own acceleration: its meshes get their tangents but no
// hierarchy over their faces, which a build for a world that reads it (the OpenCL world) still
// makes.
TEST_F(SceneFixture, MeshesOfTheCpuWorldGetNoFaceHierarchy)
{
    PolygonMesh* quad = add(makeQuad(matA));
    ASSERT_EQ(factory->create(scene, worlds, &settings), 0);
    ASSERT_EQ(world()->m_shapesCopy.getSize(), 1u);
    EXPECT_EQ(world()->m_shapesCopy[0], quad);
    EXPECT_EQ(quad->getBvh(), nullptr);
    EXPECT_EQ(quad->getNumTangents(), quad->getNumNormals());
    EXPECT_GT(quad->getNumTangents(), 0u);
    EXPECT_EQ(getHitShape(world(), trace(make_float3(0.5f, 0.5f, 1.0f), make_float3(0, 0, -1)), alg()), quad);

    EXPECT_EQ(quad->buildRenderMesh(nullptr, nullptr, nullptr), quad);
    ASSERT_NE(quad->getBvh(), nullptr);
    EXPECT_EQ(quad->getBvh()->getNumNodes(), 1u);
}

TEST_F(SceneFixture, VisibilityFlagsBecomeInstanceMasks)
{
    PolygonMesh* quad = add(makeQuad(matA));
    quad->setFlags(SHAPEDATA_FLAG_VISIBLE_SHADOW);
    PolygonMesh* below = add(makeQuad(matB));
    below->setTranslation(float4(0, 0, -1, 0));
    ASSERT_EQ(factory->create(scene, worlds, &settings), 0);
    Ray r = makeRay(make_float3(0.5f, 0.5f, 1.0f), make_float3(0, 0, -1), 0.0f, 100.0f, 0.0f);
    setRayMask(r, SHAPEDATA_FLAG_VISIBLE_PRIMARY);
    alg()->intersect(r);
    ASSERT_TRUE(hasHit(r));
    EXPECT_EQ(getHitShape(world(), r, alg()), below);
    Ray s = makeRay(make_float3(0.5f, 0.5f, 1.0f), make_float3(0, 0, -1), 0.0f, 100.0f, 0.0f);
    setRayMask(s, SHAPEDATA_FLAG_VISIBLE_SHADOW);
    alg()->intersect(s);
    EXPECT_EQ(getHitShape(world(), s, alg()), quad);
}

// A moving shape with the camera's exposure: rays at the end of the shutter see it moved; a longer
// exposure rebuilds the scenes although no shape changed.
TEST_F(SceneFixture, MotionFollowsTheExposure)
{
    PolygonMesh* quad = add(makeQuad(matA));
    quad->setLinearMotion(float4(2, 0, 0, 0));
    camera->setShutterInterval(0.5f);
    ASSERT_EQ(factory->create(scene, worlds, &settings), 0);
    EXPECT_EQ(alg()->m_shutterTime, 0.5f);
    EXPECT_TRUE(hasHit(trace(make_float3(1.5f, 0.5f, 1), make_float3(0, 0, -1), 1.0f)));
    EXPECT_FALSE(hasHit(trace(make_float3(2.5f, 0.5f, 1), make_float3(0, 0, -1), 1.0f)));
    camera->setShutterInterval(1.0f);
    ASSERT_EQ(factory->update(0x80, scene, worlds, &settings), 0);
    EXPECT_EQ(alg()->m_shutterTime, 1.0f);
    EXPECT_TRUE(hasHit(trace(make_float3(2.5f, 0.5f, 1), make_float3(0, 0, -1), 1.0f)));
}

// An instance of an instance places the mesh by its own transform alone, hidden from the rays its
// visibility flags leave out; an instance whose instance is not in the scene goes with it.
TEST_F(SceneFixture, InstanceOfAnInstancePlacesTheMeshByItsOwnTransform)
{
    PolygonMesh* quad = add(makeQuad(matA));
    auto* inst = add(new InstancedShape(quad));
    inst->setTranslation(float4(3, 0, 0, 0));
    auto* outer = add(new InstancedShape(inst));
    outer->setTranslation(float4(0, 5, 0, 0));
    outer->setFlags(u32(SHAPEDATA_FLAG_VISIBLE_ALL) & ~u32(SHAPEDATA_FLAG_VISIBLE_SHADOW));
    auto* stray = new InstancedShape(new PolygonMesh());
    add(new InstancedShape(stray));
    ASSERT_EQ(factory->create(scene, worlds, &settings), 0);
    EXPECT_EQ(world()->m_shapesCopy.getSize(), 3u);
    Ray r = trace(make_float3(0.5f, 5.5f, 1), make_float3(0, 0, -1));
    ASSERT_TRUE(hasHit(r));
    EXPECT_EQ(getHitShape(world(), r, alg()), outer);
    EXPECT_EQ(getHitMaterial(world(), r, alg()), matA);
    EXPECT_NEAR(getHitGeomNormal(world(), r, alg()).z, 1.0f, 1e-6f);
    EXPECT_FALSE(hasHit(trace(make_float3(3.5f, 5.5f, 1), make_float3(0, 0, -1))));
    EXPECT_TRUE(hasHit(trace(make_float3(3.5f, 0.5f, 1), make_float3(0, 0, -1))));
    Ray s = makeRay(make_float3(0.5f, 5.5f, 1), make_float3(0, 0, -1), 0.0f, 100.0f, 0.0f);
    setRayMask(s, SHAPEDATA_FLAG_VISIBLE_SHADOW);
    alg()->intersect(s);
    EXPECT_FALSE(hasHit(s));
    stray->getBaseShape()->release();
    stray->release();
}

// A scale motion grows the shape over the shutter about its own position: at the shutter's end
// (twice the size along x) rays meet it where at its start they pass by.
TEST_F(SceneFixture, ScaleMotionGrowsTheShapeOverTheShutter)
{
    PolygonMesh* quad = add(makeQuad(matA));
    quad->setScaleMotion(float4(1, 0, 0, 1));
    camera->setShutterInterval(1.0f);
    ASSERT_EQ(factory->create(scene, worlds, &settings), 0);
    EXPECT_FALSE(hasHit(trace(make_float3(1.5f, 0.5f, 1), make_float3(0, 0, -1), 0.0f)));
    EXPECT_TRUE(hasHit(trace(make_float3(1.5f, 0.5f, 1), make_float3(0, 0, -1), 1.0f)));
    EXPECT_TRUE(hasHit(trace(make_float3(1.2f, 0.5f, 1), make_float3(0, 0, -1), 0.5f)));
    EXPECT_FALSE(hasHit(trace(make_float3(1.2f, 1.5f, 1), make_float3(0, 0, -1), 1.0f)));
}

// Empty shapes leave the list (the last entry moving into their place) and instances of dropped
// shapes go with them; portal faces become mesh lights that name the shape's position in the list.
TEST_F(SceneFixture, MeshLightsNameTheirShapesPositionInTheList)
{
    auto* empty = add(new PolygonMesh());
    (void)empty;
    auto* emptyInstance = add(new InstancedShape(empty));
    (void)emptyInstance;
    PointLight* portal = new PointLight();
    PolygonMesh* a = add(makeQuad(matA));
    PolygonMesh* b = add(makeTriangle(matB, 1.0f));
    a->setPortalLight(portal);
    b->setPortalLight(portal);
    ASSERT_EQ(factory->create(scene, worlds, &settings), 0);
    ASSERT_EQ(world()->m_shapesCopy.getSize(), 2u);

    Array<MeshLight*> lights;
    for (u64 i = 0; i < scene->getLights().getSize(); ++i)
        if (auto* m = dynamic_cast<MeshLight*>(scene->getLights()[i]))
            lights.pushBack(m);
    ASSERT_EQ(lights.getSize(), 2u);
    for (u64 i = 0; i < lights.getSize(); ++i)
    {
        MeshLight* m = lights[i];
        ASSERT_GE(m->getSubShapeIdx(), 0);
        ASSERT_LT(u64(m->getSubShapeIdx()), world()->m_shapesCopy.getSize());
        ShapeBase* s = world()->m_shapesCopy[u64(m->getSubShapeIdx())];
        EXPECT_EQ(s->getFace(0)->m_lightIdx, s32(scene->getLights().find(m)));
        EXPECT_EQ(m->getPortalLight(), portal);
        EXPECT_EQ(m->getFaceType(), s == a ? MeshLight::FACE_QUAD : MeshLight::FACE_TRIANGLE);
        EXPECT_NEAR(m->getArea(), s == a ? 1.0f : 0.5f, 1e-6f);
    }
    // An update replaces the mesh lights instead of adding more.
    ASSERT_EQ(factory->update(0x2, scene, worlds, &settings), 0);
    u64 count = 0;
    for (u64 i = 0; i < scene->getLights().getSize(); ++i)
        count += dynamic_cast<MeshLight*>(scene->getLights()[i]) != nullptr;
    EXPECT_EQ(count, 2u);

    int flags = 0;
    WorldRTEmbreeFactory::detectMeshLights(scene, &flags);
    EXPECT_EQ(flags, CHANGE_LIGHTS);
    flags = CHANGE_LIGHTS | 0x1;
    WorldRTEmbreeFactory::detectMeshLights(scene, &flags);
    EXPECT_EQ(flags, CHANGE_LIGHTS | 0x1);
    a->setPortalLight(nullptr);
    b->setPortalLight(nullptr);
    portal->release();
}

TEST_F(SceneFixture, ColourTableIsCopiedOnItsFlag)
{
    add(makeQuad(matA));
    ASSERT_EQ(factory->create(scene, worlds, &settings), 0);
    EXPECT_EQ(world()->m_colorTable.getSize(), settings.m_colorTable.getSize());
    settings.setColor(3, float4(1.0f, 0.0f, 0.0f, 0.0f));
    ASSERT_EQ(factory->update(0x1, scene, worlds, &settings), 0);
    EXPECT_EQ(world()->m_colorTable[3].x, 3u);
    ASSERT_EQ(factory->update(CHANGE_COLOR_TABLE, scene, worlds, &settings), 0);
    EXPECT_EQ(world()->m_colorTable[3].x, 255u);
}

namespace
{
class NoAlgorithm : public RtAlgorithmBase
{
public:
    int render(int2, int2, int2, Array<float4>*, Option*) override { return 0; }
};
}  // namespace

// Per-shape hierarchies: the closest face over meshes and a scaled instance, and every face of a
// dense mesh is reachable.
TEST_F(SceneFixture, FirstHitHierarchiesFindTheClosestFace)
{
    PolygonMesh* quad = add(makeQuad(matA));
    PolygonMesh* tri = add(makeTriangle(matB, -1.0f));
    auto* inst = add(new InstancedShape(quad));
    inst->setTranslation(float4(10, 0, 0, 0));
    inst->setScale(float4(3, 3, 3, 0));
    ASSERT_EQ(WorldRTEmbreeFactory::createFirstHitWorld(scene, worlds, &settings, new NoAlgorithm()), 0);

    struct Case
    {
        float4 from, to;
        ShapeBase* shape;
        float t;
    } cases[] = {
        {float4(0.2f, 0.2f, 1, 0), float4(0.2f, 0.2f, -3, 0), quad, 0.25f},
        {float4(0.2f, 0.2f, -0.5f, 0), float4(0.2f, 0.2f, -3, 0), tri, 0.2f},
        {float4(0.8f, 0.9f, 1, 0), float4(0.8f, 0.9f, -3, 0), quad, 0.25f},  // the quad's second triangle
        {float4(12.5f, 2.5f, 1, 0), float4(12.5f, 2.5f, -1, 0), inst, 0.5f},
        {float4(5, 5, 1, 0), float4(5, 5, -1, 0), nullptr, 1.0f},
    };
    int candidates[4];
    for (const Case& c : cases)
    {
        FirstHitRecord hit{float4(0.0f), nullptr, -1, 1.0f};
        world()->intersectBvhs(c.from, c.to, &hit, candidates, 4);
        EXPECT_EQ(hit.m_shape, c.shape);
        EXPECT_NEAR(hit.m_t, c.t, 1e-5f);
        if (c.shape)
        {
            EXPECT_EQ(hit.m_faceIdx, 0);
            EXPECT_NEAR(hit.m_weights.x + hit.m_weights.y + hit.m_weights.z + hit.m_weights.w, 1.0f, 1e-5f);
        }
    }
}

TEST_F(SceneFixture, FirstHitDenseMeshLosesNoFaces)
{
    // 64 coplanar strips crossed by one segment: far more candidate boxes than the scratch space.
    std::vector<float3> p;
    std::vector<s32> idx, sizes;
    for (int i = 0; i < 64; ++i)
    {
        const float z = -float(i) * 0.01f;
        p.insert(p.end(), {{0, 0, z}, {1, 0, z}, {1, 1, z}, {0, 1, z}});
        for (int c = 0; c < 4; ++c)
            idx.push_back(4 * i + c);
        sizes.push_back(4);
    }
    PolygonMesh::Geometry g;
    g.positions = p.data();
    g.numPositions = p.size();
    g.positionIndices = idx.data();
    g.faceSizes = sizes.data();
    g.numFaces = sizes.size();
    auto* m = add(new PolygonMesh());
    m->setGeometry(g);
    m->setMaterial(matA);
    ASSERT_EQ(WorldRTEmbreeFactory::createFirstHitWorld(scene, worlds, &settings, new NoAlgorithm()), 0);
    int candidates[2];
    // From below the stack the closest face is the last one.
    FirstHitRecord hit{float4(0.0f), nullptr, -1, 1.0f};
    world()->intersectBvhs(float4(0.5f, 0.5f, -1, 0), float4(0.5f, 0.5f, 1, 0), &hit, candidates, 2);
    EXPECT_EQ(hit.m_shape, m);
    EXPECT_EQ(hit.m_faceIdx, 63);
}

// ---- hit attributes ------------------------------------------------------------------------

TEST_F(SceneFixture, UvDifferentialsAndMissingUvCorners)
{
    PolygonMesh* quad = add(makeQuad(matA));
    quad->setTranslation(float4(5, 0, 0, 0));
    ASSERT_EQ(factory->create(scene, worlds, &settings), 0);
    const Ray r = trace(make_float3(5.5f, 0.5f, 1.0f), make_float3(0, 0, -1));
    ASSERT_TRUE(hasHit(r));
    const float4 d = getHitUvDifferentials(world(), r, alg(), float4(5.51f, 0.5f, 1, 0), float4(0, 0, -1, 0),
                                           float4(5.5f, 0.52f, 1, 0), float4(0, 0, -1, 0));
    EXPECT_NEAR(d.x, 0.01f, 1e-4f);
    EXPECT_NEAR(d.y, 0.0f, 1e-4f);
    EXPECT_NEAR(d.z, 0.0f, 1e-4f);
    EXPECT_NEAR(d.w, 0.02f, 1e-4f);
    // A differential ray parallel to the plane gives no footprint instead of a division by zero.
    const float4 flat = getHitUvDifferentials(world(), r, alg(), float4(5.5f, 0.5f, 1, 0), float4(1, 0, 0, 0),
                                              float4(5.5f, 0.52f, 1, 0), float4(0, 0, -1, 0));
    EXPECT_EQ(flat.x, 0.0f);
    EXPECT_NEAR(flat.w, 0.02f, 1e-4f);

    // A corner without uv index interpolates as uv (0, 0): object (0.5, 0.25) lies in the triangle
    // of corners 1, 2, 0 with weights 0.25, 0.25, 0.5, so corner 1's (1, 0) read as (0, 0) gives
    // 0.25 (1, 1) + 0.5 (0, 0).
    quad->getFace(0)->m_t[1] = -1;
    const Ray h = trace(make_float3(5.5f, 0.25f, 1.0f), make_float3(0, 0, -1));
    const float3 uv = getHitUv(world(), h, alg(), 0);
    EXPECT_NEAR(uv.x, 0.25f, 1e-3f);
    EXPECT_NEAR(uv.y, 0.25f, 1e-3f);
    EXPECT_EQ(getHitUv(world(), h, alg(), 1).x, 0.0f);  // no second set
}

TEST_F(SceneFixture, TangentFramesByMajorityHandedness)
{
    PolygonMesh* quad = add(makeQuad(matA));
    quad->setRotation(qtSet(float4(0, 0, 1, 0), float(M_PI / 2)));
    ASSERT_EQ(factory->create(scene, worlds, &settings), 0);
    Array<half4, 0>& tangents = quad->getTangentArray();
    tangents.resize(4);
    const float4 n(0, 0, 1, 0);
    // A hit on the first triangle, corners 1, 2, 0 with weights 0.25, 0.25, 0.5: object (0.5, 0.25),
    // at world (-0.25, 0.5) as the quad is turned a quarter about z.
    const Ray r = trace(make_float3(-0.25f, 0.5f, 1.0f), make_float3(0, 0, -1));
    ASSERT_TRUE(hasHit(r));
    ASSERT_NEAR(r.u, 0.25f, 1e-5f);
    ASSERT_NEAR(r.v, 0.5f, 1e-5f);
    struct Case
    {
        float w0, w1, w2;
        float3 t2;
        float4 expectT;
        float bitangentSign;
    } cases[] = {
        // (+1, +1, -1): corner 2's is negated to (0, 1, 0, +1); T = 0.75 (1, 0, 0) + 0.25 (0, 1, 0)
        // turned by 90 degrees.
        {1, 1, -1, {0, -1, 0}, normalize3(float4(-0.25f, 0.75f, 0, 0)), 1.0f},
        // (-1, -1, -1) stays as it is.
        {-1, -1, -1, {0, 1, 0}, normalize3(float4(-0.25f, 0.75f, 0, 0)), -1.0f},
    };
    for (const Case& c : cases)
    {
        tangents[0] = make_half4(1, 0, 0, c.w0);
        tangents[1] = make_half4(1, 0, 0, c.w1);
        tangents[2] = make_half4(c.t2.x, c.t2.y, c.t2.z, c.w2);
        tangents[3] = make_half4(0, 0, 1, 1);
        float4 t, b;
        getHitTangentFrame(world(), r, alg(), n, &t, &b);
        EXPECT_NEAR(t.x, c.expectT.x, 2e-3f);
        EXPECT_NEAR(t.y, c.expectT.y, 2e-3f);
        const float4 cb = cross3(n, t) * c.bitangentSign;
        EXPECT_NEAR(b.x, cb.x, 1e-5f);
        EXPECT_NEAR(b.y, cb.y, 1e-5f);
    }
    // Without tangents: a unit vector perpendicular to N and the bitangent cross(N, T).
    tangents.resize(0);
    float4 t, b;
    getHitTangentFrame(world(), r, alg(), n, &t, &b);
    EXPECT_NEAR(length3(t), 1.0f, 1e-5f);
    EXPECT_NEAR(dot3F4(t, n), 0.0f, 1e-6f);
    EXPECT_NEAR(length3(b), 1.0f, 1e-5f);
}

// The tangent follows the whole linear part of the shape's transform, then is made perpendicular
// to the normal; the bitangent follows a mirroring scale. A quad with the stored tangent (1, 1, 0):
// stretched twice along x it reads (2, 1, 0); mirrored in x (-1, 1, 0) with the bitangent turned
// over; on the same quad again, turned a quarter about z, (-1, 2, 0) and (-1, -1, 0).
TEST_F(SceneFixture, TangentFramesFollowTheWholeTransform)
{
    struct Case
    {
        float4 scale;
        float angle;
        float4 expectT;
        float bitangentSign;
    } cases[] = {
        {float4(2, 1, 1, 0), 0.0f, float4(2, 1, 0, 0), 1.0f},
        {float4(-1, 1, 1, 0), 0.0f, float4(-1, 1, 0, 0), -1.0f},
        {float4(2, 1, 1, 0), float(M_PI / 2), float4(-1, 2, 0, 0), 1.0f},
        {float4(-1, 1, 1, 0), float(M_PI / 2), float4(-1, -1, 0, 0), -1.0f},
    };
    const float3 up[4] = {{0, 0, 1}, {0, 0, 1}, {0, 0, 1}, {0, 0, 1}};
    std::vector<PolygonMesh*> quads;
    for (int k = 0; k < 4; ++k)
    {
        PolygonMesh* quad = add(makeQuad(matA, up));
        quad->setScale(cases[k].scale);
        quad->setRotation(qtSet(float4(0, 0, 1, 0), cases[k].angle));
        quad->setTranslation(float4(0, 0, -float(k + 1) * 10.0f, 0));
        quads.push_back(quad);
    }
    ASSERT_EQ(factory->create(scene, worlds, &settings), 0);
    for (int k = 0; k < 4; ++k)
    {
        SCOPED_TRACE(k);
        Array<half4, 0>& tangents = quads[size_t(k)]->getTangentArray();
        tangents.resize(4);
        for (u64 i = 0; i < 4; ++i)
            tangents[i] = make_half4(0.70710678f, 0.70710678f, 0, 1);
        // The quad's object point (0.3, 0.3), seen from above.
        const float4 p = quads[size_t(k)]->transformPoint(float4(0.3f, 0.3f, 0, 1));
        const Ray r = trace(make_float3(p.x, p.y, p.z + 1.0f), make_float3(0, 0, -1));
        ASSERT_TRUE(hasHit(r));
        const HitSurface h = getHitSurface(world(), r, alg(), 0.0f);
        EXPECT_NEAR(std::fabs(h.normal.z), 1.0f, 1e-5f);
        const float4 t = normalize3(cases[k].expectT);
        EXPECT_NEAR(h.tangent.x, t.x, 2e-3f);
        EXPECT_NEAR(h.tangent.y, t.y, 2e-3f);
        EXPECT_NEAR(h.tangent.z, 0.0f, 1e-6f);
        const float4 b = cross3(h.normal, h.tangent) * cases[k].bitangentSign;
        EXPECT_NEAR(length3(h.bitangent - b), 0.0f, 1e-5f);
    }
}

// The surface record's one-lookup query gives bit for bit what the single queries and the turn
// by the shape's rotation give: both triangles of a quad with normals, uvs, tangents and angular
// motion, a triangle without normals or uvs, a turned instance with uneven scale, a curve, and
// static quads with equal corner normals (read from the world-space placement's normals tables,
// one turned with uneven scale, one with signed zeros in its normal), all at times the tables
// serve and at a negative one they do not.
TEST_F(SceneFixture, SurfaceQueryMatchesTheSingleQueries)
{
    const float3 tiltedFlat[4] = {{0.3f, -0.2f, 1}, {0.3f, -0.2f, 1}, {0.3f, -0.2f, 1}, {0.3f, -0.2f, 1}};
    const float3 signedZeros[4] = {{-0.0f, -0.0f, 1}, {-0.0f, -0.0f, 1}, {-0.0f, -0.0f, 1}, {-0.0f, -0.0f, 1}};
    PolygonMesh* flat = add(makeQuad(matA, tiltedFlat));
    flat->setTranslation(float4(0, -5, 0, 0));
    flat->setRotation(qtSet(float4(1, 0, 0, 0), 0.4f));
    flat->setScale(float4(2, 1, 3, 0));
    PolygonMesh* zeros = add(makeQuad(matB, signedZeros));
    zeros->setTranslation(float4(0, -10, 0, 0));
    PolygonMesh* quad = add(makeQuad(matA));
    quad->setAngularMotion(float4(0, 0, 1, float(M_PI)));
    add(makeTriangle(matB, -2.0f));
    auto* inst = add(new InstancedShape(quad));
    inst->setTranslation(float4(5, 0, 0, 0));
    inst->setRotation(qtSet(float4(0, 0, 1, 0), 0.3f));
    inst->setScale(float4(2, 1, 3, 0));
    auto* curve = add(new CurveShape());
    curve->addSegment(float4(0, 0, 0, 0), float4(1, 0, 0, 0), float4(2, 0, 0, 0), float4(3, 0, 0, 0), 0.25f,
                      float2{0.5f, 0.5f});
    curve->setTranslation(float4(0, 10, 0, 0));
    curve->setMaterial(matB);
    curve->computeAabbsForElements();
    ASSERT_EQ(factory->create(scene, worlds, &settings), 0);

    const auto same = [](const float4& a, const float4& b) { return std::memcmp(&a, &b, sizeof(float4)) == 0; };
    const auto sameUv = [](const float3& a, const float3& b) {
        return a.x == b.x && a.y == b.y && a.z == b.z && std::signbit(a.x) == std::signbit(b.x);
    };
    const auto check = [&](const Ray& r, float time, bool withTangents) {
        const Array<half4, 0>& tangents = quad->getTangentArray();
        SCOPED_TRACE(::testing::Message() << "hit at u " << r.u << " v " << r.v << " time " << time
                                          << (withTangents ? " with" : " without") << " tangents "
                                          << tangents.getSize());
        ShapeBase* shape = getHitShape(world(), r, alg());
        float4 ng = normalize3(rotateAtTime(*shape, getHitGeomNormal(world(), r, alg()), time));
        float4 n = normalize3(rotateAtTime(*shape, getHitShadingNormal(world(), r, alg()), time));
        ng.w = 0.0f;
        n.w = 0.0f;
        const HitSurface h = getHitSurface(world(), r, alg(), time);
        EXPECT_EQ(h.shape, shape);
        EXPECT_TRUE(same(h.geomNormal, ng));
        EXPECT_TRUE(same(h.normal, n));
        // The frame is the single query's around the record's normal where the shape does not
        // turn or has no tangents (any frame about the normal); a turning one's is its frame at
        // time 0 turned on to the time.
        if (shape->getAngularMotion().w == 0.0f || time == 0.0f || !withTangents)
        {
            float4 t, b;
            getHitTangentFrame(world(), r, alg(), n, &t, &b);
            EXPECT_TRUE(same(h.tangent, t));
            EXPECT_TRUE(same(h.bitangent, b));
        }
        else
        {
            float4 n0 = normalize3(rotateAtTime(*shape, getHitShadingNormal(world(), r, alg()), 0.0f));
            n0.w = 0.0f;
            float4 t0, b0;
            getHitTangentFrame(world(), r, alg(), n0, &t0, &b0);
            const float4 t = rotateAtTime(*shape, t0, time), b = rotateAtTime(*shape, b0, time);
            EXPECT_NEAR(length3(h.tangent - t), 0.0f, 1e-5f);
            EXPECT_NEAR(length3(h.bitangent - b), 0.0f, 1e-5f);
        }
        EXPECT_TRUE(sameUv(h.uv0, getHitUv(world(), r, alg(), 0)));
        EXPECT_TRUE(sameUv(h.uv1, getHitUv(world(), r, alg(), 1)));
        // Asked for one of tangent frame and texture coordinates, the record has that one alone
        // (a curve has no frame and always its coordinates).
        const bool onFace = shape->getShapeType() != SHAPE_CURVE;
        const HitSurface frameOnly = getHitSurface(world(), r, alg(), time, true, false);
        const HitSurface uvOnly = getHitSurface(world(), r, alg(), time, false, true);
        for (const HitSurface* p : {&frameOnly, &uvOnly})
        {
            EXPECT_TRUE(same(p->geomNormal, h.geomNormal));
            EXPECT_TRUE(same(p->normal, h.normal));
        }
        EXPECT_TRUE(same(frameOnly.tangent, h.tangent));
        EXPECT_TRUE(same(frameOnly.bitangent, h.bitangent));
        EXPECT_TRUE(sameUv(frameOnly.uv0, onFace ? make_float3(0, 0, 0) : h.uv0));
        EXPECT_TRUE(sameUv(uvOnly.uv0, h.uv0));
        EXPECT_TRUE(sameUv(uvOnly.uv1, h.uv1));
        EXPECT_TRUE(same(uvOnly.tangent, onFace ? float4(0.0f) : h.tangent));
    };
    const float3 origins[] = {{0.25f, 0.25f, 1.0f}, {0.75f, 0.5f, 1.0f},  {0.2f, 0.1f, -1.0f},
                              {6.0f, 0.6f, 3.0f},   {1.6f, 10.0f, 5.0f},  {0.5f, -4.8f, 5.0f},
                              {1.6f, -4.2f, 5.0f},  {0.3f, -9.7f, 1.0f},  {0.8f, -9.2f, 1.0f}};
    // The static quads' hits come from their tables, in both corner selections: flat ones, and the
    // turned instance's interpolated ones; the turning quad has none.
    for (const float3& o : {origins[5], origins[6], origins[7], origins[8], origins[3]})
    {
        const Ray r = trace(o, make_float3(0, 0, -1));
        ASSERT_TRUE(hasHit(r));
        ShapeBase* shape = getHitShape(world(), r, alg());
        const HitMeshNormals* tables = alg()->hitMeshNormals(r.instID, shape);
        ASSERT_NE(tables, nullptr);
        ASSERT_LT(r.primID, tables->faces.size());
        EXPECT_EQ(tables->faces[r.primID].shading[r.u + r.v > 1.0f ? 1 : 0],
                  shape == inst ? HitFaceNormals::SHADING_INTERPOLATED : HitFaceNormals::SHADING_FLAT);
        EXPECT_EQ(tables->turnIdentity, shape == zeros);
    }
    const Ray onQuad = trace(origins[0], make_float3(0, 0, -1));
    EXPECT_EQ(alg()->hitMeshNormals(onQuad.instID, getHitShape(world(), onQuad, alg())), nullptr);
    for (int withTangents = 0; withTangents < 2; ++withTangents)
    {
        Array<half4, 0>& tangents = quad->getTangentArray();
        tangents.resize(withTangents ? 4 : 0);
        // Corner 2 holds the same frame with the other handedness, which the vote turns back.
        for (u64 i = 0; i < tangents.getSize(); ++i)
            tangents[i] = i == 2 ? make_half4(-1, 0, 0, -1) : make_half4(1, 0, 0, 1);
        for (const float3& o : origins)
        {
            const Ray r = trace(o, make_float3(0, 0, -1));
            ASSERT_TRUE(hasHit(r));
            for (float time : {0.0f, 0.5f, -0.25f})
                check(r, time, withTangents != 0);
        }
    }
    const Ray r = trace(make_float3(6.0f, 0.6f, 3.0f), make_float3(0, 0, -1));
    EXPECT_EQ(getHitShape(world(), r, alg()), inst);
    EXPECT_EQ(getHitShape(world(), trace(make_float3(1.6f, 10.0f, 5.0f), make_float3(0, 0, -1)), alg()), curve);
    EXPECT_OV_ERROR(getHitSurface(world(), trace(make_float3(20.0f, 20.0f, 5.0f), make_float3(0, 0, -1)), alg(), 0.0f),
                    4);
}

TEST(HitHelpers, BarycentricsBasisAndDistances)
{
    const float4 a(0, 0, 0, 0), b(2, 0, 0, 0), c(0, 2, 0, 0);
    float4 w = computeBarycentrics(a, a, b, c);
    EXPECT_NEAR(w.z, 1.0f, 1e-6f);
    w = computeBarycentrics(float4(0.5f, 1.0f, 0, 0), a, b, c);
    EXPECT_NEAR(w.x, 0.25f, 1e-6f);
    EXPECT_NEAR(w.y, 0.5f, 1e-6f);
    EXPECT_NEAR(w.z, 0.25f, 1e-6f);
    const float4 plane = makePlane(a, b, c);
    EXPECT_NEAR(planeIntersectDistance(plane, float4(0, 0, -2, 0), float4(1, 1, 3, 0)), 1.5f, 1e-3f);
    EXPECT_NEAR(pointLineDistanceSq(a, b, float4(0.5f, 2, 0, 0)), 4.0f, 1e-6f);

    const float4 normals[] = {float4(0, 0, 1, 0), float4(1, 0, 0, 0), normalize3(float4(0.3f, -0.8f, 0.2f, 0)),
                              normalize3(float4(-0.9f, 0.1f, -0.4f, 0))};
    for (const float4& n : normals)
    {
        float4 t, bt;
        makeOrthonormalBasis(n, &t, &bt);
        EXPECT_NEAR(length3(t), 1.0f, 1e-5f);
        EXPECT_NEAR(length3(bt), 1.0f, 1e-5f);
        EXPECT_NEAR(dot3F4(t, n), 0.0f, 1e-5f);
        EXPECT_NEAR(dot3F4(bt, n), 0.0f, 1e-5f);
        EXPECT_NEAR(dot3F4(t, bt), 0.0f, 1e-5f);
        const float4 up = localToWorld(float4(0, 0, 1, 0), n);
        EXPECT_NEAR(dot3F4(up, n), 1.0f, 1e-5f);
    }
}

TEST(HitHelpers, RotateAtTime)
{
    TransformNode node(0, "n", 0);
    node.setRotation(qtGetIdentity());
    node.setAngularMotion(float4(0, 0, 1, 0));
    const float4 v(1, 0, 0, 0);
    float4 r = rotateAtTime(node, v, 0.7f);
    EXPECT_EQ(r.x, 1.0f);
    node.setAngularMotion(float4(0, 0, 1, float(M_PI)));
    r = rotateAtTime(node, v, 0.5f);
    EXPECT_NEAR(r.x, 0.0f, 1e-6f);
    EXPECT_NEAR(r.y, 1.0f, 1e-6f);
    node.setRotation(qtSet(float4(0, 0, 1, 0), float(M_PI / 2)));
    r = rotateAtTime(node, v, 0.5f);
    EXPECT_NEAR(r.x, -1.0f, 1e-6f);
}

TEST(CpuWorldFactory, ContextWithoutDevicesGetsTheCpuWorld)
{
    EXPECT_EQ(getWorldFactoryMaker(WORLD_FACTORY_CPU), &makeCpuWorldFactory);
    Array<cmx::Device*> none;
    WorldFactoryBase* factory = createWorldFactory(none);
    ASSERT_NE(factory, nullptr);
    EXPECT_NE(dynamic_cast<WorldRTEmbreeFactory*>(factory), nullptr);
    factory->release();
}
