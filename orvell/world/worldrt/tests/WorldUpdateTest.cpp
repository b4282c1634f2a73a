// What an update of the CPU world brings in besides geometry: material indices and ids of hits,
// the host material compile, default materials, light preparation, the texture level-of-detail
// settings, the algorithm flag, and the first-hit world.
#include <orvell/framebuffer/FrameBuffer.h>
#include <orvell/light/AnalyticLights.h>
#include <orvell/material/graphmaterialsystem/GraphMaterialDesc.h>
#include <orvell/material/graphmaterialsystem/GraphMaterialSystem.h>
#include <orvell/material/graphmaterialsystem/MaterialParamNames.h>
#include <orvell/material/graphmaterialsystem/ShaderNodes.h>
#include <orvell/scene/Camera.h>
#include <orvell/scene/Scene.h>
#include <orvell/shape/PolygonMesh.h>
#include <orvell/texture/TextureBc.h>
#include <orvell/texture/TextureCreate.h>
#include <orvell/texture/TextureSystem.h>
#include <orvell/world/worldrt/HitQueries.h>
#include <orvell/world/worldrt/RtEmbree.h>
#include <orvell/world/worldrt/WorldRT.h>
#include <orvell/world/worldrt/WorldRTEmbreeFactory.h>
#include <orvell/world/worldrtpt/FirstHit.h>
#include <orvellcommon/base/thread/ThreadPool.h>

#include <orvell/world/worldrt/tests/WorldTestScene.h>

#include <gtest/gtest.h>

#include <cmath>
#include <vector>
#include <vector>

using namespace Orvell;
using worldtest::kMaterialOps;

namespace
{

int g_lastAlgorithmFlag = -1;
RtAlgorithmBase* recordingEmbree(int flag)
{
    g_lastAlgorithmFlag = flag;
    return createEmbreeAlgorithm(flag);
}

// A square of side 2 in the plane z, centred on (cx, 0), facing +z, with the normal n at every
// corner; material may be null.
PolygonMesh* makeSquare(Node* material, float cx, float z, float3 n = {0, 0, 1})
{
    const float3 p[4] = {{cx - 1, -1, z}, {cx + 1, -1, z}, {cx + 1, 1, z}, {cx - 1, 1, z}};
    const float3 normals[1] = {n};
    const s32 idx[4] = {0, 1, 2, 3};
    const s32 nidx[4] = {0, 0, 0, 0};
    const s32 sizes[1] = {4};
    PolygonMesh::Geometry g;
    g.positions = p;
    g.numPositions = 4;
    g.normals = normals;
    g.numNormals = 1;
    g.positionIndices = idx;
    g.normalIndices = nidx;
    g.faceSizes = sizes;
    g.numFaces = 1;
    return worldtest::makeMesh(g, material);
}

// Counts the host preparations it is asked for.
class CountingLight : public PointLight
{
public:
    void preprocess(ThreadPool* pool) override
    {
        (void)pool;
        ++m_prepared;
    }
    int m_prepared = 0;
};

struct UpdateFixture : ::testing::Test
{
    UpdateFixture() : pool(new ThreadPool(2, 0)), factory(new WorldRTEmbreeFactory(recordingEmbree))
    {
        scene = new Scene();
        scene->setThreadPool(pool);
        camera = new Camera();
        scene->setCamera(camera);
    }
    ~UpdateFixture() override
    {
        for (u64 i = 0; i < worlds.getSize(); ++i)
            worlds[i]->release();
        factory->release();
        scene->setMaterialSystem(nullptr);
        scene->setTextureSystem(nullptr);
        scene->release();
        camera->release();
        for (ReferencedObject* o : owned)
            o->release();
        if (materials != nullptr)
            materials->release();
        pool->release();
    }
    void useGraphMaterials()
    {
        materials = new GraphMaterialSystem();
        scene->setMaterialSystem(materials, &kMaterialOps);
    }
    gm::GraphMaterialDesc* lambert(const char* name, float albedo)
    {
        return worldtest::addLambert(materials, name, albedo);
    }
    template <class T>
    T* add(T* object)
    {
        scene->attach(object);
        owned.push_back(object);
        return object;
    }
    WorldRT* world() const { return static_cast<WorldRT*>(worlds[0]); }
    RtEmbree* alg() const { return static_cast<RtEmbree*>(world()->getAlgorithm()); }
    Ray down(float x, float y) const
    {
        Ray r = makeRay(make_float3(x, y, 5.f), make_float3(0, 0, -1), 0.f, 100.f, 0.f);
        alg()->intersect(r);
        return r;
    }

    ThreadPool* pool;
    WorldRTEmbreeFactory* factory;
    Scene* scene;
    Camera* camera;
    GraphMaterialSystem* materials = nullptr;
    std::vector<ReferencedObject*> owned;
    Array<WorldBase*> worlds;
    RenderContextSettings settings;
};
}  // namespace

// Squares side by side with materials A, B and none: the hits report the material system's index
// and the description's id; the square without material shows the default material.
TEST_F(UpdateFixture, HitMaterialIndicesAndIds)
{
    useGraphMaterials();
    gm::GraphMaterialDesc* a = lambert("a", 0.5f);
    gm::GraphMaterialDesc* b = lambert("b", 0.8f);
    add(makeSquare(a, 0.f, 0.f));
    add(makeSquare(b, 3.f, 0.f));
    PolygonMesh* bare = add(makeSquare(nullptr, 6.f, 0.f));
    ASSERT_EQ(factory->create(scene, worlds, &settings), 0);

    Node* defaultMat = materials->findMaterial("DefaultMaterialDesc");
    ASSERT_NE(defaultMat, nullptr);
    EXPECT_EQ(bare->getFaceMaterial(0), defaultMat);
    ASSERT_NE(a->getId(), b->getId());

    struct Case
    {
        float x;
        const Node* material;
        int idx;
        int id;
    };
    const Case cases[] = {
        {0.f, a, 1, a->getId()},
        {3.f, b, 2, b->getId()},
        {6.f, defaultMat, 0, static_cast<gm::GraphMaterialDesc*>(defaultMat)->getId()},
        {20.f, nullptr, 0, 0},  // a miss
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.x);
        const Ray r = down(c.x, 0.2f);
        EXPECT_EQ(getHitMaterial(world(), r, alg()), c.material);
        EXPECT_EQ(getHitMaterialIdx(world(), r, alg()), c.idx);
        EXPECT_EQ(getHitMaterialId(world(), r, alg()), c.id);
    }
}

// Without a material system a hit has index and id 0, and a shape without material stays so.
TEST_F(UpdateFixture, HitMaterialIndexWithoutMaterialSystem)
{
    Node* material = new Node(NODE_MATERIAL);
    owned.push_back(material);
    add(makeSquare(material, 0.f, 0.f));
    ASSERT_EQ(factory->create(scene, worlds, &settings), 0);
    const Ray r = down(0.f, 0.f);
    ASSERT_TRUE(hasHit(r));
    EXPECT_EQ(getHitMaterial(world(), r, alg()), material);
    EXPECT_EQ(getHitMaterialIdx(world(), r, alg()), 0);
    EXPECT_EQ(getHitMaterialId(world(), r, alg()), 0);
}

// The material change compiles one host record per material of the system; other changes leave
// the compiled tables alone.
TEST_F(UpdateFixture, MaterialChangeCompilesForTheHost)
{
    useGraphMaterials();
    add(makeSquare(lambert("a", 0.5f), 0.f, 0.f));
    ASSERT_EQ(factory->create(scene, worlds, &settings), 0);
    EXPECT_EQ(alg()->m_materials.getSize(), u64(materials->getNumMaterials()));
    EXPECT_GT(alg()->m_materialPrograms.getSize(), 0u);
    EXPECT_FALSE(world()->m_hasEmissive);
    const u64 words = alg()->m_materialPrograms.getSize();

    lambert("b", 0.25f);
    ASSERT_EQ(factory->update(CHANGE_SHAPE_PARAMS, scene, worlds, &settings), 0);
    EXPECT_EQ(alg()->m_materials.getSize(), u64(materials->getNumMaterials()) - 1);
    ASSERT_EQ(factory->update(CHANGE_MATERIALS, scene, worlds, &settings), 0);
    EXPECT_EQ(alg()->m_materials.getSize(), u64(materials->getNumMaterials()));
    EXPECT_GT(alg()->m_materialPrograms.getSize(), words);
}

// Lights are prepared for the host on the lights' change only.
TEST_F(UpdateFixture, LightsArePreparedOnTheirChange)
{
    add(makeSquare(nullptr, 0.f, 0.f));
    CountingLight* light = add(new CountingLight());
    ASSERT_EQ(factory->create(scene, worlds, &settings), 0);
    EXPECT_EQ(light->m_prepared, 1);
    ASSERT_EQ(factory->update(CHANGE_SHAPE_GEOMETRY | CHANGE_TEXTURES, scene, worlds, &settings), 0);
    EXPECT_EQ(light->m_prepared, 1);
    ASSERT_EQ(factory->update(CHANGE_LIGHTS, scene, worlds, &settings), 0);
    EXPECT_EQ(light->m_prepared, 2);
}

// The settings' level limit and level-of-detail offset override the textures' own on the texture
// change; 16 and 0 leave them alone.
TEST_F(UpdateFixture, TextureLevelOfDetailSettings)
{
    auto* textures = new DefaultTextureSystem();
    scene->setTextureSystem(textures);
    textures->release();
    TextureBase* tex = createTextureOfType(TextureBase::TYPE_RGBA32F);
    ASSERT_NE(tex, nullptr);
    textures->addTexture(tex);
    tex->release();
    tex->setLodMax(7);
    tex->setLodOffset(0.25f);

    struct Case
    {
        s32 limit;
        float offset;
        int flags;
        s32 lodMax;
        float lodOffset;
    };
    const Case cases[] = {
        {16, 0.f, CHANGE_TEXTURES, 7, 0.25f},      // no override
        {5, 0.f, CHANGE_TEXTURES, 5, 0.25f},       // limit only
        {16, -1.f, CHANGE_TEXTURES, 5, -1.f},      // offset only (the settings' initial value)
        {3, 2.f, CHANGE_SHAPE_GEOMETRY, 5, -1.f},  // not a texture change: nothing happens
        {3, 2.f, CHANGE_TEXTURES, 3, 2.f},
    };
    settings.m_maxMipmapLevel = 16;
    settings.m_mipmapLodOffset = 0.f;
    ASSERT_EQ(factory->create(scene, worlds, &settings), 0);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.limit);
        settings.m_maxMipmapLevel = c.limit;
        settings.m_mipmapLodOffset = c.offset;
        ASSERT_EQ(factory->update(c.flags, scene, worlds, &settings), 0);
        EXPECT_EQ(tex->getLodMax(), c.lodMax);
        EXPECT_EQ(tex->getLodOffset(), c.lodOffset);
    }
}

// The world builds the scene's textures before rendering: a block-compressed texture handed raw
// pixels is compressed (host lookups read blocks), and building again leaves it as it is.
TEST_F(UpdateFixture, TexturesAreBuiltOnTheTextureChange)
{
    auto* textures = new DefaultTextureSystem();
    scene->setTextureSystem(textures);
    textures->release();
    auto* bc = new TextureBc();
    std::vector<u8x4> pixels(64, u8x4{200, 100, 50, 255});
    bc->setPixels(pixels.data(), make_int2(8, 8));
    textures->addTexture(bc);
    bc->release();
    ASSERT_EQ(bc->getNumWords(), 0u);  // raw pixels, no blocks yet
    ASSERT_EQ(factory->create(scene, worlds, &settings), 0);
    EXPECT_EQ(bc->getNumWords(), 16u);  // four 4x4 blocks of 16 bytes
    ASSERT_EQ(factory->update(CHANGE_TEXTURES, scene, worlds, &settings), 0);
    EXPECT_EQ(bc->getNumWords(), 16u);
}

// The algorithm is made with the settings' multi-device flag.
TEST_F(UpdateFixture, AlgorithmFlagComesFromTheSettings)
{
    add(makeSquare(nullptr, 0.f, 0.f));
    settings.m_multiDevice = 1;
    ASSERT_EQ(factory->create(scene, worlds, &settings), 0);
    EXPECT_EQ(g_lastAlgorithmFlag, 1);
    EXPECT_TRUE(alg()->m_noPoolWait);
}

// The exposure the instances were built for is the camera's exposure time.
TEST_F(UpdateFixture, ExposureIsTheShutterInterval)
{
    camera->setShutterInterval(0.5f);
    EXPECT_EQ(camera->getExposure(), 0.5f);
    PolygonMesh* mesh = add(makeSquare(nullptr, 0.f, 0.f));
    mesh->setLinearMotion(float4(4, 0, 0, 0));
    ASSERT_EQ(factory->create(scene, worlds, &settings), 0);
    EXPECT_EQ(alg()->m_shutterTime, 0.5f);
    // At time 1 the square has moved 4 * 0.5 = 2 along x.
    Ray r = makeRay(make_float3(2.9f, 0.f, 5.f), make_float3(0, 0, -1), 0.f, 100.f, 1.f);
    alg()->intersect(r);
    EXPECT_TRUE(hasHit(r));
    r = makeRay(make_float3(-0.9f, 0.f, 5.f), make_float3(0, 0, -1), 0.f, 100.f, 1.f);
    alg()->intersect(r);
    EXPECT_FALSE(hasHit(r));
}

// The first-hit world renders through the world into a frame buffer: the square's normal where
// the camera sees it, zero around it, and no samples counted.
TEST_F(UpdateFixture, FirstHitWorldRendersNormals)
{
    const float3 n = {0.f, 0.6f, 0.8f};
    add(makeSquare(nullptr, 0.f, 0.f, n));
    camera->setTranslation(make_float4(0.f, 0.f, 10.f, 0.f));
    camera->setLookAtPoint(make_float4(0.f, 0.f, -10.f, 0.f));
    camera->setUp(make_float4(0.f, 1.f, 0.f, 0.f));
    camera->setFov(40.f);
    ASSERT_EQ(WorldRTEmbreeFactory::createFirstHitWorld(scene, worlds, &settings), 0);
    ASSERT_NE(dynamic_cast<RtFirstHit*>(world()->getAlgorithm()), nullptr);
    world()->setCamera(camera);

    FrameBufferHostF4 target;
    target.resize(8, 8);
    target.clear();
    Option option;
    ASSERT_EQ(world()->render(make_int2(0, 8), make_int2(0, 8), &target, &option), 0);
    const float4* px = target.getPixels();
    // The square spans about two pixels each way about the centre; rows count from the top, so
    // the image plane's rows are sampled one row lower (rows 4 and 5).
    for (int i : {4 * 8 + 3, 4 * 8 + 4, 5 * 8 + 3, 5 * 8 + 4})
    {
        SCOPED_TRACE(i);
        EXPECT_NEAR(px[i].x, n.x, 1e-3f);
        EXPECT_NEAR(px[i].y, n.y, 1e-3f);
        EXPECT_NEAR(px[i].z, n.z, 1e-3f);
        EXPECT_EQ(px[i].w, 0.f);
    }
    for (int i : {0, 7, 56, 63, 2 * 8 + 3})
    {
        SCOPED_TRACE(i);
        EXPECT_EQ(px[i].x, 0.f);
        EXPECT_EQ(px[i].y, 0.f);
        EXPECT_EQ(px[i].z, 0.f);
        EXPECT_EQ(px[i].w, 0.f);
    }
}
