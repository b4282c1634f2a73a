// The scene record stream: its frame, a full write and read-back compared value by value, the
// linking of references, versions, and streams that are damaged or end early (refused, the scene
// unchanged).
#include <orvell/light/AnalyticLights.h>
#include <orvell/light/EnvLightBase.h>
#include <orvell/light/GonioPhotometricLight.h>
#include <orvell/light/Ibl.h>
#include <orvell/light/LightServices.h>
#include <orvell/material/graphmaterialsystem/GraphMaterialSystem.h>
#include <orvell/material/graphmaterialsystem/MaterialParamNames.h>
#include <orvell/material/graphmaterialsystem/ShaderNodes.h>
#include <orvell/orvell/RenderOptions.h>
#include <orvell/scene/Camera.h>
#include <orvell/scene/Scene.h>
#include <orvell/scene/SceneStream.h>
#include <orvell/shape/CurveShape.h>
#include <orvell/shape/InstancedShape.h>
#include <orvell/shape/PolygonMesh.h>
#include <orvell/texture/Texture2D.h>
#include <orvell/texture/TextureSystem.h>
#include <orvellcommon/base/Error.h>
#include <orvellcommon/base/Log.h>
#include <orvellcommon/serialization/stream/DataStream.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

using namespace Orvell;
using namespace Orvell::gm;
typedef SceneSerialization S;

namespace
{
typedef std::vector<char> Bytes;

Bytes payloadOf(const SerializableNode& node)
{
    DataStream out;
    node.write(&out);
    return Bytes(out.getData(), out.getData() + out.getSize());
}

Bytes writeScene(const Scene& scene, const Option* options)
{
    DataStream out;
    scene.write(options, &out);
    return Bytes(out.getData(), out.getData() + out.getSize());
}

// Reads bytes into the scene; the engine error code, or 0.
int readScene(Scene& scene, const Bytes& bytes, Option* options)
{
    DataStream in(bytes.data(), bytes.size());
    try
    {
        scene.read(options, &in);
    }
    catch (const Exception& e)
    {
        return e.getCode();
    }
    return 0;
}

PolygonMesh* makeQuad()
{
    const float3 positions[4] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    const float3 normals[1] = {{0, 0, 1}};
    const float2 uvs[4] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    const s32 pIdx[4] = {0, 1, 2, 3};
    const s32 nIdx[4] = {0, 0, 0, 0};
    const s32 sizes[1] = {4};
    PolygonMesh::Geometry g;
    g.positions = positions;
    g.numPositions = 4;
    g.normals = normals;
    g.numNormals = 1;
    g.uvs[0] = uvs;
    g.numUvs[0] = 4;
    g.positionIndices = pIdx;
    g.normalIndices = nIdx;
    g.uvIndices[0] = pIdx;
    g.faceSizes = sizes;
    g.numFaces = 1;
    PolygonMesh* mesh = new PolygonMesh();
    mesh->setGeometry(g);
    return mesh;
}

TextureRgba32f* makeTexture(float red)
{
    TextureRgba32f* texture = new TextureRgba32f();
    const float4 texels[2] = {make_float4(red, 0.25f, 0.5f, 1.f), make_float4(0.f, 1.f, 0.f, 1.f)};
    texture->setTexels(texels, make_int2(2, 1));
    return texture;
}

// A scene with every kind the stream carries: a camera, a mesh with a graph material on an image
// texture and a portal light, an instance of it with its own material and transform, point,
// spot, goniophotometric and image-based lights (the last also background and environment), a
// texture system and render options.
struct FullScene
{
    FullScene()
    {
        scene = new Scene("full");
        materials = new GraphMaterialSystem();
        scene->setMaterialSystem(materials);
        textures = new DefaultTextureSystem();
        scene->setTextureSystem(textures);

        texture = makeTexture(0.75f);
        textures->addTexture(texture);
        // The scene and the registry hold what is made here; the fixture keeps plain pointers.
        materials->release();
        textures->release();
        texture->release();
        ShaderNodeBase* image = createShaderNode(NODE_IMAGE_TEXTURE);
        image->setResource(texture);
        materials->addNode(image);
        ShaderNodeBase* diffuse = createShaderNode(NODE_CLOSURE_DIFFUSE);
        diffuse->setInput(0, image);
        materials->addNode(diffuse);
        material = new GraphMaterialDesc();
        material->setName("painted");
        material->m_surfaceShader = diffuse;
        materials->addMaterial(material);
        ShaderNodeBase* constant = createShaderNode(NODE_CONSTANT_TEXTURE);
        constant->setFloat4(make_float4(0.1f, 0.2f, 0.3f, 0.4f));
        materials->addNode(constant);
        instanceMaterial = new GraphMaterialDesc();
        instanceMaterial->setName("plain");
        instanceMaterial->m_surfaceShader = constant;
        materials->addMaterial(instanceMaterial);

        Camera* camera = new Camera();
        camera->setTranslation(make_float4(1, 2, 3, 0));
        camera->setFov(0.7f);
        camera->setNBlades(6);
        camera->setSensorSize(make_float2(36.f, 24.f));
        scene->attach(camera);
        camera->release();

        point = new PointLight();
        point->setTranslation(make_float4(0, 5, 0, 0));
        point->setIntensity(make_float4(10, 9, 8, 0));
        spot = new SpotLight();
        spot->setConeCosines(0.9f, 0.8f);
        spot->setDirection(make_float4(0, -1, 0, 0));
        gonio = new GonioPhotometricLight();
        gonio->setIntensity(make_float4(2, 2, 2, 0));
        ibl = new Ibl();
        TextureRgba32f* envTexture = makeTexture(2.f);
        ibl->setTexture(envTexture);
        envTexture->release();
        ibl->setIntensity(make_float4(1.5f, 0, 0, 0));
        for (LightBase* light : {static_cast<LightBase*>(point), static_cast<LightBase*>(spot),
                                 static_cast<LightBase*>(gonio), static_cast<LightBase*>(ibl)})
        {
            scene->attach(light);
            light->release();
        }
        scene->setEnvironmentLight(ibl, 0);
        scene->setBackground(ibl);

        mesh = makeQuad();
        mesh->setTranslation(make_float4(0, 0, -2, 0));
        mesh->setMaterial(material);
        mesh->setPortalLight(point);
        scene->attach(mesh);
        mesh->release();
        instance = new InstancedShape(mesh);
        instance->setTranslation(make_float4(5, 0, 0, 0));
        instance->setMaterial(instanceMaterial);
        scene->attach(instance);
        instance->release();

        options.m_rayCastEpsilon = 0.01f;
        options.m_maxRecursion = 7;
        options.m_maxDepthDiffuse = 3;
        options.m_maxDepthGlossy = 4;
        options.m_maxDepthRefraction = 5;
        options.m_maxDepthRefractionGlossy = 6;
        options.m_pdfThreshold = 0.125f;
        options.m_worldExtent = 42.f;
        options.m_xFlip = 1;
        options.m_yFlip = 0;
        options.m_radianceClamp = 9.5f;
        options.m_maxDepthShadow = 11;
    }
    ~FullScene() { scene->release(); }

    Scene* scene;
    GraphMaterialSystem* materials;
    DefaultTextureSystem* textures;
    TextureRgba32f* texture;
    GraphMaterialDesc* material;
    GraphMaterialDesc* instanceMaterial;
    PointLight* point;
    SpotLight* spot;
    GonioPhotometricLight* gonio;
    Ibl* ibl;
    PolygonMesh* mesh;
    InstancedShape* instance;
    Option options;
};

template <class T>
std::vector<T*> lightsOf(const Scene& scene)
{
    std::vector<T*> out;
    for (u64 i = 0; i < scene.getLights().getSize(); ++i)
        if (T* light = dynamic_cast<T*>(scene.getLights()[i]))
            out.push_back(light);
    return out;
}

template <class T>
std::vector<T*> shapesOf(const Scene& scene)
{
    std::vector<T*> out;
    for (TransformNode* node : scene.getShapes())
        if (T* shape = dynamic_cast<T*>(node))
            out.push_back(shape);
    return out;
}

// What a scene holds, to show that a refused read changed nothing.
struct Snapshot
{
    explicit Snapshot(Scene& s)
        : camera(s.getCamera()), shapes(s.getShapes()), nLights(s.getLights().getSize()), background(s.getBackground()),
          env(s.getEnvironmentLight(0)), nNodes(0), nMaterials(0), nTextures(0)
    {
        if (GraphMaterialSystem* m = dynamic_cast<GraphMaterialSystem*>(s.getMaterialSystem()))
        {
            nNodes = m->getNumNodes();
            nMaterials = m->getNumMaterials();
        }
        if (s.getTextureSystem() != nullptr)
            nTextures = s.getTextureSystem()->getNumTextures();
        if (camera != nullptr)
            cameraBytes = payloadOf(*camera);
    }
    bool operator==(const Snapshot& o) const
    {
        return camera == o.camera && shapes == o.shapes && nLights == o.nLights && background == o.background &&
               env == o.env && nNodes == o.nNodes && nMaterials == o.nMaterials && nTextures == o.nTextures &&
               cameraBytes == o.cameraBytes;
    }
    Camera* camera;
    std::set<TransformNode*> shapes;
    u64 nLights;
    TransformNode* background;
    TransformNode* env;
    u32 nNodes, nMaterials;
    s32 nTextures;
    Bytes cameraBytes;
};

bool sameOptions(const Option& a, const Option& b)
{
    S::OptionRecord ra, rb;
    ra.fromOption(a);
    rb.fromOption(b);
    return std::memcmp(&ra, &rb, sizeof(ra)) == 0;
}
}  // namespace

TEST(SceneStream, FrameOfAnEmptyScene)
{
    Scene* scene = new Scene();
    Option options;
    const Bytes with = writeScene(*scene, &options);
    const Bytes without = writeScene(*scene, nullptr);
    EXPECT_EQ(with.size(), 676u);
    EXPECT_EQ(without.size(), 88u);
    const unsigned char begin[24] = {7, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFE, 0xC0, 0, 0, 14, 0, 0, 0};
    EXPECT_EQ(std::memcmp(with.data(), begin, 24), 0);
    unsigned char end[24];
    std::memcpy(end, begin, 24);
    end[0] = 8;
    EXPECT_EQ(std::memcmp(with.data() + with.size() - 24, end, 24), 0);
    // Links record: type 5, then two zero identifiers.
    EXPECT_EQ(with[24], 5);
    const Bytes zeros(16, 0);
    EXPECT_EQ(Bytes(with.begin() + 48, with.begin() + 64), zeros);
    scene->release();
}

TEST(SceneStream, FactoriesAndLookups)
{
    S s;
    for (u32 subtype : {0u, 2u})
        EXPECT_NE(s.findFactory(S::RECORD_SHAPE, subtype), nullptr);
    EXPECT_NE(s.findFactory(S::RECORD_SHAPE, 3), nullptr);
    for (u32 subtype : {0u, 1u, 2u, 4u, 5u, 6u, 7u})
        EXPECT_NE(s.findFactory(S::RECORD_LIGHT, subtype), nullptr) << subtype;
    EXPECT_EQ(s.findFactory(S::RECORD_LIGHT, 3), nullptr);
    EXPECT_NE(s.findFactory(S::RECORD_CAMERA, 0), nullptr);
    for (u32 type : {3u, 4u, 5u, 6u, 7u, 8u, 9u, 1000u})
        EXPECT_EQ(s.findFactory(type, 0), nullptr) << type;

    // Identifier 0 and unknown identifiers give null; a later entry replaces an earlier one.
    PointLight a, b;
    s.getMap().insert(77, static_cast<Node*>(&a));
    s.getMap().insert(77, static_cast<Node*>(&b));
    EXPECT_EQ(s.relink(77), &b);
    EXPECT_EQ(s.relink(0), nullptr);
    EXPECT_EQ(s.relink(78), nullptr);
}

TEST(SceneStream, WrittenSceneReadsBackWithEveryValue)
{
    FullScene full;
    const Bytes bytes = writeScene(*full.scene, &full.options);

    Scene* back = new Scene("back");
    Option options;
    ASSERT_EQ(readScene(*back, bytes, &options), 0);

    // Camera: the same record.
    ASSERT_NE(back->getCamera(), nullptr);
    EXPECT_EQ(payloadOf(*back->getCamera()), payloadOf(*full.scene->getCamera()));
    // The scene is the sole holder (the creator's reference is not counted).
    EXPECT_EQ(back->getCamera()->getRefCount(), 0);

    // Lights: the same payloads, in the same order, each held once by the scene.
    ASSERT_EQ(back->getLights().getSize(), 4u);
    for (u64 i = 0; i < 4; ++i)
    {
        const LightBase* a = static_cast<const LightBase*>(full.scene->getLights()[i]);
        const LightBase* b = static_cast<const LightBase*>(back->getLights()[i]);
        EXPECT_EQ(b->getLightType(), a->getLightType()) << i;
        EXPECT_EQ(payloadOf(*b), payloadOf(*a)) << i;
        // The point light is also the mesh's portal, which holds it too.
        EXPECT_EQ(b->getRefCount(), i == 0 ? 1 : 0) << i;
    }
    Ibl* ibl = lightsOf<Ibl>(*back).at(0);
    PointLight* point = lightsOf<PointLight>(*back).at(0);
    EXPECT_EQ(back->getBackground(), ibl);
    EXPECT_EQ(back->getEnvironmentLight(0), ibl);

    // Material system: a graph system made for the scene, with the written nodes and materials.
    GraphMaterialSystem* materials = dynamic_cast<GraphMaterialSystem*>(back->getMaterialSystem());
    ASSERT_NE(materials, nullptr);
    GraphMaterialSystem fresh;
    EXPECT_EQ(materials->getNumNodes(), fresh.getNumNodes() + full.materials->getNumNodes());
    EXPECT_EQ(materials->getNumMaterials(), fresh.getNumMaterials() + full.materials->getNumMaterials());

    // Textures: the registry's texture plus the image-based light's own.
    TextureSystemBase* textures = back->getTextureSystem();
    ASSERT_NE(textures, nullptr);
    ASSERT_EQ(textures->getNumTextures(), 2);
    EXPECT_EQ(payloadOf(*textures->getTexture(0)), payloadOf(*full.texture));
    EXPECT_EQ(textures->getTexture(1), ibl->getTexture());

    // Shapes: the mesh with its geometry, transform, material graph and portal light.
    ASSERT_EQ(back->getShapes().size(), 2u);
    PolygonMesh* mesh = shapesOf<PolygonMesh>(*back).at(0);
    InstancedShape* instance = shapesOf<InstancedShape>(*back).at(0);
    EXPECT_EQ(mesh->getRefCount(), 1);  // the scene and the instance
    ASSERT_EQ(mesh->getNumFaces(), full.mesh->getNumFaces());
    EXPECT_EQ(std::memcmp(mesh->getFace(0), full.mesh->getFace(0), sizeof(Face)), 0);
    ASSERT_EQ(mesh->getNumVertices(), full.mesh->getNumVertices());
    EXPECT_EQ(std::memcmp(mesh->getVertexPtr(), full.mesh->getVertexPtr(), 4 * sizeof(float4)), 0);
    ASSERT_EQ(mesh->getNumNormals(), full.mesh->getNumNormals());
    EXPECT_EQ(std::memcmp(mesh->getNormalPtr(), full.mesh->getNormalPtr(), mesh->getNumNormals() * sizeof(half4)), 0);
    ASSERT_EQ(mesh->getNumUvs(0), full.mesh->getNumUvs(0));
    EXPECT_EQ(std::memcmp(mesh->getUvPtr(0), full.mesh->getUvPtr(0), 4 * sizeof(half4)), 0);
    EXPECT_EQ(mesh->getTranslation().z, -2.f);
    EXPECT_EQ(mesh->getPortalLight(), point);

    GraphMaterialDesc* material = dynamic_cast<GraphMaterialDesc*>(mesh->getFaceMaterial(0));
    ASSERT_NE(material, nullptr);
    EXPECT_NE(material, full.material);
    EXPECT_GE(materials->getMaterialIdx(material), 0);
    ShaderNodeBase* diffuse = material->m_surfaceShader;
    ASSERT_NE(diffuse, nullptr);
    EXPECT_EQ(diffuse->getShaderNodeType(), NODE_CLOSURE_DIFFUSE);
    ShaderNodeBase* image = diffuse->getInput(0);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->getShaderNodeType(), NODE_IMAGE_TEXTURE);
    // The image node's texture is the texture read for the registry.
    EXPECT_EQ(image->getInputWord(0), reinterpret_cast<u64>(textures->getTexture(0)));

    // The instance: its base is the new mesh, its own transform and material.
    EXPECT_EQ(instance->getBaseShape(), mesh);
    EXPECT_EQ(instance->getTranslation().x, 5.f);
    ASSERT_TRUE(instance->hasMaterial());
    GraphMaterialDesc* plain = dynamic_cast<GraphMaterialDesc*>(instance->getMaterial());
    ASSERT_NE(plain, nullptr);
    ASSERT_NE(plain->m_surfaceShader, nullptr);
    const float4 c = plain->m_surfaceShader->getFloat4();
    EXPECT_EQ(c.x, 0.1f);
    EXPECT_EQ(c.w, 0.4f);

    // Options: the twelve fields.
    EXPECT_TRUE(sameOptions(options, full.options));
    EXPECT_EQ(options.m_maxDepthShadow, 11);
    EXPECT_EQ(options.m_xFlip, 1);
    // Fields outside the record are not touched.
    EXPECT_EQ(options.m_tileSize, Option().m_tileSize);

    // The scene learned that everything changed.
    EXPECT_NE(back->getDirtyFlags() & u32(CHANGE_SHAPE | CHANGE_LIGHT | CHANGE_CAMERA), 0u);
    back->release();
}

TEST(SceneStream, ReadingAddsToTheSceneAndKeepsItsTextures)
{
    FullScene full;
    const Bytes bytes = writeScene(*full.scene, nullptr);
    Scene* target = new Scene();
    DefaultTextureSystem* textures = new DefaultTextureSystem();
    target->setTextureSystem(textures);
    TextureRgba32f* own = makeTexture(0.f);
    textures->addTexture(own);
    PolygonMesh* ownMesh = makeQuad();
    target->attach(ownMesh);
    GraphMaterialSystem* materials = new GraphMaterialSystem();
    target->setMaterialSystem(materials);
    // The target holds all of these now.
    textures->release();
    own->release();
    ownMesh->release();
    materials->release();
    const u32 nodesBefore = materials->getNumNodes();
    const s32 nextIdBefore = GraphMaterialDesc::s_nextId;

    // No options target: the option record is consumed and dropped.
    ASSERT_EQ(readScene(*target, bytes, nullptr), 0);
    EXPECT_EQ(target->getShapes().size(), 3u);
    EXPECT_TRUE(target->contains(ownMesh));
    EXPECT_EQ(target->getTextureSystem(), textures);
    EXPECT_EQ(textures->getTexture(0), own);
    EXPECT_EQ(textures->getNumTextures(), 3);
    EXPECT_EQ(target->getMaterialSystem(), materials);
    EXPECT_EQ(materials->getNumNodes(), nodesBefore + full.materials->getNumNodes());
    // The check pass leaves the process-wide material ids alone: they run on as for one read.
    EXPECT_EQ(GraphMaterialDesc::s_nextId, nextIdBefore + s32(full.materials->getNumMaterials()));
    target->release();
}

TEST(SceneStream, LinksToLightsOutsideTheStreamResolveToNothing)
{
    Scene* scene = new Scene();
    DataStream out;
    S::Header(S::RECORD_BEGIN, 0, 0, 0).write(&out);
    S::Header(S::RECORD_SCENE_LINKS, 0, 0, 0).write(&out);
    const u64 links[2] = {0x1234, 0x5678};
    out.write(links, sizeof(links));
    S::Header(S::RECORD_END, 0, 0, 0).write(&out);
    PointLight* old = new PointLight();
    scene->attach(old);
    scene->setBackground(old);
    old->release();
    ASSERT_EQ(readScene(*scene, Bytes(out.getData(), out.getData() + out.getSize()), nullptr), 0);
    EXPECT_EQ(scene->getBackground(), nullptr);
    EXPECT_EQ(scene->getEnvironmentLight(0), nullptr);
    scene->release();
}

TEST(SceneStream, SameIdentifierTwiceLinksTheLaterRecord)
{
    // Two point lights written under one identifier; the background names it.
    PointLight first, second;
    first.setIntensity(make_float4(1, 1, 1, 0));
    second.setIntensity(make_float4(2, 2, 2, 0));
    DataStream out;
    S::Header(S::RECORD_BEGIN, 0, 0, 0).write(&out);
    for (const PointLight* light : {&first, &second})
    {
        S::Header(S::RECORD_LIGHT, LIGHT_POINT, 0, 99).write(&out);
        light->write(&out);
    }
    S::Header(S::RECORD_SCENE_LINKS, 0, 0, 0).write(&out);
    const u64 links[2] = {99, 0};
    out.write(links, sizeof(links));
    S::Header(S::RECORD_END, 0, 0, 0).write(&out);
    Scene* scene = new Scene();
    ASSERT_EQ(readScene(*scene, Bytes(out.getData(), out.getData() + out.getSize()), nullptr), 0);
    ASSERT_EQ(scene->getLights().getSize(), 2u);
    EXPECT_EQ(scene->getBackground(), scene->getLights()[1]);
    EXPECT_EQ(static_cast<LightBase*>(scene->getBackground())->getIntensity().x, 2.f);
    scene->release();
}

// Links of a damaged stream that would make a shape hold itself: a mesh whose portal names the
// mesh, two instances based on each other. They are dropped, and everything read is freed with
// the scene.
TEST(SceneStream, LinksThatWouldHoldAShapeInACycleAreDropped)
{
    PolygonMesh* m1 = makeQuad();
    PolygonMesh* m2 = makeQuad();
    InstancedShape* a = new InstancedShape(m1);
    InstancedShape* b = new InstancedShape(m2);
    PointLight light;
    PolygonMesh* lit = makeQuad();
    lit->setPortalLight(&light);

    DataStream out;
    S::Header(S::RECORD_BEGIN, 0, 0, 0).write(&out);
    // Each record's identifier is what another record's link names.
    S::Header(S::RECORD_SHAPE, SHAPE_POLYGON_MESH, 0, objectId(&light)).write(&out);
    lit->write(&out);
    S::Header(S::RECORD_SHAPE, SHAPE_INSTANCED, 0, objectId(m2)).write(&out);
    a->write(&out);
    S::Header(S::RECORD_SHAPE, SHAPE_INSTANCED, 0, objectId(m1)).write(&out);
    b->write(&out);
    S::Header(S::RECORD_SCENE_LINKS, 0, 0, 0).write(&out);
    const u64 links[2] = {0, 0};
    out.write(links, sizeof(links));
    S::Header(S::RECORD_END, 0, 0, 0).write(&out);
    for (ReferencedObject* made : {static_cast<ReferencedObject*>(a), static_cast<ReferencedObject*>(b),
                                   static_cast<ReferencedObject*>(m1), static_cast<ReferencedObject*>(m2),
                                   static_cast<ReferencedObject*>(lit)})
        made->release();

    Scene* scene = new Scene();
    ASSERT_EQ(readScene(*scene, Bytes(out.getData(), out.getData() + out.getSize()), nullptr), 0);
    const std::vector<PolygonMesh*> meshes = shapesOf<PolygonMesh>(*scene);
    const std::vector<InstancedShape*> instances = shapesOf<InstancedShape>(*scene);
    ASSERT_EQ(meshes.size(), 1u);
    ASSERT_EQ(instances.size(), 2u);
    EXPECT_EQ(meshes[0]->getPortalLight(), nullptr);
    EXPECT_EQ(meshes[0]->getRefCount(), 0);
    // One of the two links is dropped, whichever was resolved second.
    const bool firstOnSecond = instances[0]->getBaseShape() == instances[1];
    const bool secondOnFirst = instances[1]->getBaseShape() == instances[0];
    EXPECT_NE(firstOnSecond, secondOnFirst);
    EXPECT_EQ(instances[0]->getBaseShape() == nullptr, !firstOnSecond);
    EXPECT_EQ(instances[1]->getBaseShape() == nullptr, !secondOnFirst);
    scene->release();
}

TEST(SceneStream, OlderVersionThroughoutReadsTheOlderCameraLayout)
{
    Camera camera;
    camera.setFov(1.25f);
    camera.setSensorSize(make_float2(10.f, 10.f));
    DataStream out;
    S::Header begin(S::RECORD_BEGIN, 0, 0, 0);
    begin.m_version = 11;
    begin.write(&out);
    S::Header cam(S::RECORD_CAMERA, 0, 0, 0);
    cam.m_version = 11;
    cam.write(&out);
    const Bytes record = payloadOf(camera);
    out.write(record.data(), 192);
    S::Header end(S::RECORD_END, 0, 0, 0);
    end.m_version = 11;
    end.write(&out);
    Scene* scene = new Scene();
    ASSERT_EQ(readScene(*scene, Bytes(out.getData(), out.getData() + out.getSize()), nullptr), 0);
    ASSERT_NE(scene->getCamera(), nullptr);
    EXPECT_EQ(scene->getCamera()->getCameraData().m_fov, 1.25f);
    EXPECT_EQ(scene->getCamera()->getCameraData().m_sensorSize.x, -1.f);
    scene->release();
}

// Streams the reader refuses: the error code, and the scene and options exactly as they were.
TEST(SceneStream, DamagedStreamsAreRefusedAndChangeNothing)
{
    FullScene full;
    const Bytes good = writeScene(*full.scene, &full.options);

    // Offsets of the record headers, found by writing the scene's pieces in order.
    std::vector<size_t> headers;
    for (size_t at = 0; at + 24 <= good.size(); ++at)
    {
        u32 hash;
        std::memcpy(&hash, good.data() + at + 16, 4);
        u16 type;
        std::memcpy(&type, good.data() + at, 2);
        if (hash == S::HASH_KEY && type <= 9)
            headers.push_back(at);
    }
    ASSERT_GE(headers.size(), 11u);

    struct Case
    {
        std::string m_what;
        Bytes m_bytes;
        int m_code;
    };
    std::vector<Case> cases;
    for (size_t n : {size_t(0), size_t(10), size_t(24), headers[2] + 30, headers[5] + 3, good.size() / 2,
                     good.size() - 300, good.size() - 24, good.size() - 1})
        cases.push_back({"cut at " + std::to_string(n), Bytes(good.begin(), good.begin() + n), 5});
    {
        Bytes b = good;
        b[headers[4] + 16] ^= 0x55;  // a hash
        cases.push_back({"hash", b, 4});
    }
    {
        Bytes b = good;
        b[headers[3] + 20] = 11;  // one record of another version
        cases.push_back({"version", b, 5});
    }
    {
        Bytes b = good;
        // The mesh record's face count (after the shape part) made huge.
        for (size_t h : headers)
        {
            u16 type, subtype;
            std::memcpy(&type, b.data() + h, 2);
            std::memcpy(&subtype, b.data() + h + 2, 2);
            if (type == S::RECORD_SHAPE && subtype == SHAPE_POLYGON_MESH)
            {
                const u64 huge = u64(1) << 40;
                std::memcpy(b.data() + h + 24 + ShapeBase::RECORD_SIZE, &huge, 8);
            }
        }
        cases.push_back({"count", b, 5});
    }
    {
        Bytes b = good;
        // A light record whose subtype has no reader: its payload is then taken for a header.
        for (size_t h : headers)
        {
            u16 type;
            std::memcpy(&type, b.data() + h, 2);
            if (type == S::RECORD_LIGHT)
            {
                const u16 uniform = LIGHT_UNIFORM;
                std::memcpy(b.data() + h + 2, &uniform, 2);
                break;
            }
        }
        cases.push_back({"no reader", b, 4});
    }

    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_what);
        // A target that already holds a camera, a mesh, a light as background and both systems.
        Scene* target = new Scene();
        Camera* camera = new Camera();
        camera->setFov(0.3f);
        target->attach(camera);
        PolygonMesh* mesh = makeQuad();
        target->attach(mesh);
        PointLight* light = new PointLight();
        target->attach(light);
        target->setBackground(light);
        GraphMaterialSystem* materials = new GraphMaterialSystem();
        target->setMaterialSystem(materials);
        DefaultTextureSystem* textures = new DefaultTextureSystem();
        target->setTextureSystem(textures);
        TextureRgba32f* texture = makeTexture(0.f);
        textures->addTexture(texture);
        Option options;
        options.m_maxRecursion = 2;
        const Option optionsBefore = options;
        const Snapshot before(*target);

        EXPECT_EQ(readScene(*target, c.m_bytes, &options), c.m_code);
        EXPECT_TRUE(Snapshot(*target) == before);
        EXPECT_TRUE(sameOptions(options, optionsBefore));
        EXPECT_EQ(textures->getTexture(0), texture);
        EXPECT_EQ(mesh->getRefCount(), 1);
        target->release();
        for (ReferencedObject* made : {static_cast<ReferencedObject*>(camera), static_cast<ReferencedObject*>(mesh),
                                       static_cast<ReferencedObject*>(light), static_cast<ReferencedObject*>(materials),
                                       static_cast<ReferencedObject*>(textures), static_cast<ReferencedObject*>(texture)})
            made->release();
    }
}

TEST(SceneStream, VersionMismatchIsReportedAndReadsNothing)
{
    Camera camera;
    DataStream out;
    S::Header(S::RECORD_BEGIN, 0, 0, 0).write(&out);
    S::Header cam(S::RECORD_CAMERA, 0, 0, 0);
    cam.m_version = 11;
    cam.write(&out);
    camera.write(&out);
    S::Header(S::RECORD_END, 0, 0, 0).write(&out);
    Scene* scene = new Scene();
    EXPECT_EQ(readScene(*scene, Bytes(out.getData(), out.getData() + out.getSize()), nullptr), 5);
    EXPECT_EQ(scene->getCamera(), nullptr);
    EXPECT_NE(std::string(getLastErrorMessage()).find("SceneSerialization::Version Mismatch"), std::string::npos);
    scene->release();
}

TEST(SceneStream, MaterialRecordNeedsAGraphMaterialSystem)
{
    // A scene whose material system is of another class cannot take the graph system's record.
    FullScene full;
    const Bytes bytes = writeScene(*full.scene, nullptr);
    Scene* target = new Scene();
    Observable* other = new Observable(NODE_OTHER, "other", CHANGE_MATERIAL_SYSTEM);
    static const SceneMaterialSystemOps ops = {
        [](Observable*, Node*) {}, [](Observable*, Node*) {}, [](Observable*, Node*) { return false; },
        [](Observable*, const SceneVisitor&) {}};
    target->setMaterialSystem(other, &ops);
    other->release();
    EXPECT_EQ(readScene(*target, bytes, nullptr), 5);
    EXPECT_TRUE(target->getShapes().empty());
    EXPECT_EQ(target->getLights().getSize(), 0u);
    target->release();
}

namespace
{
// The engine's light services (texture lookups for profiles) for one test, then the ones before.
struct WithLightServices : public ::testing::Test
{
    void SetUp() override
    {
        m_saved = getLightServices();
        installEnvironmentLightServices();
    }
    void TearDown() override { setLightServices(m_saved); }
    LightServices m_saved;
};

// Offsets of the record headers in a written stream.
std::vector<size_t> headerOffsets(const Bytes& bytes)
{
    std::vector<size_t> out;
    for (size_t at = 0; at + 24 <= bytes.size(); ++at)
    {
        u32 hash, version;
        u16 type;
        std::memcpy(&hash, bytes.data() + at + 16, 4);
        std::memcpy(&version, bytes.data() + at + 20, 4);
        std::memcpy(&type, bytes.data() + at, 2);
        if (hash == S::HASH_KEY && version == S::SERIALIZATION_VERSION && type <= 9)
            out.push_back(at);
    }
    return out;
}

size_t firstHeaderOfType(const Bytes& bytes, u16 wanted)
{
    for (size_t h : headerOffsets(bytes))
    {
        u16 type;
        std::memcpy(&type, bytes.data() + h, 2);
        if (type == wanted)
            return h;
    }
    return bytes.size();
}

// Two segments; with a group, the second is stored about a point of its own.
CurveShape* makeCurves(float4 origin = make_float4(0, 0, 0, 0), bool grouped = false)
{
    CurveShape* curves = new CurveShape();
    curves->reserve(2);
    curves->setOrigin(origin);
    const int group = grouped ? curves->addGroup(make_float4(3.f, 1.5f, 1.f, 0.f)) : 0;
    curves->addSegment(make_float4(0, 0, 0, 0), make_float4(1, 0, 0, 0.125f), make_float4(2, 0, 0, 0.25f),
                       make_float4(3, 0, 0, 0.375f), 0.5f, make_float2(0.25f, 0.75f));
    curves->addSegment(make_float4(3, 0, 0, 0.5f), make_float4(3, 1, 0, 0.625f), make_float4(3, 2, 1, 0.75f),
                       make_float4(3, 3, 2, 0.875f), 0.125f, make_float2(1.f, 0.5f), group);
    curves->computeAabbsForElements();
    return curves;
}
}  // namespace

TEST(SceneStream, CurvesReadBackWithTheirSegmentsTransformAndMaterial)
{
    FullScene full;
    // Stored about a point of their own and a group: the points read back where they were given.
    CurveShape* curves = makeCurves(make_float4(2.f, 1.f, 0.5f, 0.f), true);
    curves->setTranslation(make_float4(0, 4, 0, 0));
    curves->setLayer(3);
    curves->setMaterial(full.material);
    full.scene->attach(curves);
    curves->release();
    const Bytes bytes = writeScene(*full.scene, nullptr);

    // The curve's header says that its segments, its origin and its groups follow.
    bool seen = false;
    for (size_t h : headerOffsets(bytes))
    {
        u16 type, subtype;
        u32 reserved;
        std::memcpy(&type, bytes.data() + h, 2);
        std::memcpy(&subtype, bytes.data() + h + 2, 2);
        std::memcpy(&reserved, bytes.data() + h + 4, 4);
        if (type == S::RECORD_SHAPE && subtype == SHAPE_CURVE)
        {
            EXPECT_EQ(reserved, S::RESERVED_CURVE_SEGMENTS | S::RESERVED_CURVE_ORIGIN | S::RESERVED_CURVE_GROUPS);
            seen = true;
        }
    }
    EXPECT_TRUE(seen);

    Scene* back = new Scene();
    ASSERT_EQ(readScene(*back, bytes, nullptr), 0);
    ASSERT_EQ(back->getShapes().size(), 3u);
    const std::vector<CurveShape*> read = shapesOf<CurveShape>(*back);
    ASSERT_EQ(read.size(), 1u);
    CurveShape* c = read[0];
    EXPECT_EQ(c->getRefCount(), 0);  // the scene is the sole holder
    ASSERT_EQ(c->getNumFaces(), 2);
    EXPECT_EQ(std::memcmp(c->getCurves(), curves->getCurves(), 2 * sizeof(CurveShape::Curve)), 0);
    EXPECT_EQ(c->getOrigin().x, 2.f);
    EXPECT_EQ(c->getOrigin().y, 1.f);
    EXPECT_EQ(c->getOrigin().z, 0.5f);
    ASSERT_EQ(c->getNumGroups(), 2);
    EXPECT_EQ(c->getGroups()[1].x, 1.f);
    EXPECT_EQ(c->getGroups()[1].y, 0.5f);
    EXPECT_EQ(c->getGroups()[1].z, 0.5f);
    EXPECT_EQ(c->getCurves()[1].m_group, 1u);
    EXPECT_EQ(c->getAabb().m_min.x, -0.5f);
    EXPECT_EQ(c->getAabb().m_max.z, 2.125f);
    EXPECT_EQ(c->getTranslation().y, 4.f);
    EXPECT_EQ(c->getLayer(), 3);
    // Boxes computed from the stored halves, as for the written shape.
    ASSERT_NE(c->getAabbsForElements(), nullptr);
    EXPECT_EQ(std::memcmp(c->getAabbsForElements(), curves->getAabbsForElements(), 2 * sizeof(Aabb)), 0);
    EXPECT_EQ(c->getAabb().m_max.x, curves->getAabb().m_max.x);
    EXPECT_EQ(c->getAabb().m_min.y, curves->getAabb().m_min.y);
    // The material is the read copy of the written one.
    GraphMaterialDesc* material = dynamic_cast<GraphMaterialDesc*>(c->getFaceMaterial(0));
    ASSERT_NE(material, nullptr);
    EXPECT_NE(material, full.material);
    ASSERT_NE(material->m_surfaceShader, nullptr);
    EXPECT_EQ(material->m_surfaceShader->getShaderNodeType(), NODE_CLOSURE_DIFFUSE);
    // Written again, the curve gives the same payload (the material's identifier aside).
    Bytes a = payloadOf(*curves), b = payloadOf(*c);
    ASSERT_EQ(a.size(), ShapeBase::RECORD_SIZE + 16u + 2u * 40u);
    ASSERT_EQ(b.size(), a.size());
    std::memset(a.data() + ShapeBase::RECORD_SIZE, 0, 8);
    std::memset(b.data() + ShapeBase::RECORD_SIZE, 0, 8);
    EXPECT_EQ(a, b);
    back->release();
}

TEST(SceneStream, CurveRecordsWithoutSegmentsArePassedOver)
{
    // The form older streams have: a curve header with nothing after it, then a point light.
    PointLight light;
    light.setIntensity(make_float4(3, 3, 3, 0));
    DataStream out;
    S::Header(S::RECORD_BEGIN, 0, 0, 0).write(&out);
    S::Header(S::RECORD_SHAPE, SHAPE_CURVE, 0, 5).write(&out);
    S::Header(S::RECORD_LIGHT, LIGHT_POINT, 0, 6).write(&out);
    light.write(&out);
    S::Header(S::RECORD_END, 0, 0, 0).write(&out);
    Scene* scene = new Scene();
    ASSERT_EQ(readScene(*scene, Bytes(out.getData(), out.getData() + out.getSize()), nullptr), 0);
    EXPECT_TRUE(scene->getShapes().empty());
    ASSERT_EQ(scene->getLights().getSize(), 1u);
    EXPECT_EQ(static_cast<LightBase*>(scene->getLights()[0])->getIntensity().x, 3.f);
    scene->release();
}

namespace
{
// A scene of the two segments about `origin` and a point light, written, with the curve record
// put in an older form: its reserved word `reserved`, and `dropCount` bytes less from `dropAt`
// bytes after its segments.
Bytes olderCurveStream(float4 origin, u32 reserved, size_t dropAt, size_t dropCount)
{
    Scene* source = new Scene();
    CurveShape* curves = makeCurves(origin);
    source->attach(curves);
    curves->release();
    PointLight* light = new PointLight();
    source->attach(light);
    light->release();
    Bytes bytes = writeScene(*source, nullptr);
    source->release();
    const size_t h = firstHeaderOfType(bytes, S::RECORD_SHAPE);
    EXPECT_LT(h, bytes.size());
    if (h >= bytes.size())
        return Bytes();
    std::memcpy(bytes.data() + h + 4, &reserved, 4);
    const size_t at = h + 24 + ShapeBase::RECORD_SIZE + 16 + 2 * 40 + dropAt;
    bytes.erase(bytes.begin() + std::ptrdiff_t(at), bytes.begin() + std::ptrdiff_t(at + dropCount));
    return bytes;
}
}  // namespace

TEST(SceneStream, CurveRecordsWithoutTheirOriginAreStoredAboutTheOrigin)
{
    // The form written before curves kept an origin: the segments, then the next record (less the
    // origin and an empty group list).
    const Bytes bytes = olderCurveStream(make_float4(0, 0, 0, 0), S::RESERVED_CURVE_SEGMENTS, 0, 12 + 8);

    Scene* back = new Scene();
    ASSERT_EQ(readScene(*back, bytes, nullptr), 0);
    const std::vector<CurveShape*> read = shapesOf<CurveShape>(*back);
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read[0]->getOrigin().x, 0.f);
    EXPECT_EQ(read[0]->getAabb().m_min.x, -0.5f);
    EXPECT_EQ(read[0]->getAabb().m_max.x, 3.5f);
    EXPECT_EQ(back->getLights().getSize(), 1u);
    back->release();
}

TEST(SceneStream, CurveRecordsWithOneOriginAreStoredAboutIt)
{
    // The form written before curves kept groups: the segments and the origin, then the next
    // record; the segments read about the origin alone.
    const Bytes bytes = olderCurveStream(make_float4(2.f, 1.f, 0.5f, 0.f),
                                         S::RESERVED_CURVE_SEGMENTS | S::RESERVED_CURVE_ORIGIN, 12, 8);

    Scene* back = new Scene();
    ASSERT_EQ(readScene(*back, bytes, nullptr), 0);
    const std::vector<CurveShape*> read = shapesOf<CurveShape>(*back);
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read[0]->getOrigin().x, 2.f);
    EXPECT_EQ(read[0]->getNumGroups(), 1);
    EXPECT_EQ(read[0]->getAabb().m_min.x, -0.5f);
    EXPECT_EQ(read[0]->getAabb().m_max.x, 3.5f);
    EXPECT_EQ(read[0]->getAabb().m_max.z, 2.125f);
    EXPECT_EQ(back->getLights().getSize(), 1u);
    back->release();
}

TEST(SceneStream, DamagedCurveRecordsAreRefused)
{
    Scene* source = new Scene();
    CurveShape* curves = makeCurves(make_float4(0, 0, 0, 0), true);
    source->attach(curves);
    curves->release();
    const Bytes good = writeScene(*source, nullptr);
    source->release();
    const size_t h = firstHeaderOfType(good, S::RECORD_SHAPE);
    ASSERT_LT(h, good.size());
    const size_t countAt = h + 24 + ShapeBase::RECORD_SIZE + 8;

    std::vector<std::pair<std::string, Bytes>> cases;
    const size_t originAt = countAt + 8 + 2 * 40;
    const size_t groupsAt = originAt + 12;
    for (size_t n : {h + 24 + 100, countAt + 4, countAt + 8 + 40 + 7, originAt + 5, groupsAt + 3, groupsAt + 8 + 6})
        cases.push_back({"cut at " + std::to_string(n), Bytes(good.begin(), good.begin() + n)});
    for (u64 count : {u64(4), u64(1) << 31, ~u64(0)})
    {
        Bytes b = good;
        std::memcpy(b.data() + countAt, &count, 8);
        cases.push_back({"count " + std::to_string(count), b});
    }
    for (u64 count : {u64(CurveShape::MAX_GROUPS - 1), u64(CurveShape::MAX_GROUPS), ~u64(0)})
    {
        Bytes b = good;
        std::memcpy(b.data() + groupsAt, &count, 8);
        cases.push_back({"group count " + std::to_string(count), b});
    }
    {
        Bytes b = good;
        const float inf = INFINITY;
        std::memcpy(b.data() + originAt + 4, &inf, 4);
        cases.push_back({"origin not finite", b});
    }
    {
        Bytes b = good;
        const float nan = NAN;
        std::memcpy(b.data() + groupsAt + 8 + 8, &nan, 4);
        cases.push_back({"group not finite", b});
    }
    {
        // The second segment names a group the record does not hold.
        Bytes b = good;
        const u16 group = 2;
        std::memcpy(b.data() + countAt + 8 + 40 + 38, &group, 2);
        cases.push_back({"segment of a group not held", b});
    }
    {
        // A record of the form without groups whose segment names one.
        Bytes b = good;
        const u32 reserved = S::RESERVED_CURVE_SEGMENTS | S::RESERVED_CURVE_ORIGIN;
        std::memcpy(b.data() + h + 4, &reserved, 4);
        b.erase(b.begin() + std::ptrdiff_t(groupsAt), b.begin() + std::ptrdiff_t(groupsAt + 8 + 12));
        cases.push_back({"older record naming a group", b});
    }
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.first);
        Scene* target = new Scene();
        PolygonMesh* mesh = makeQuad();
        target->attach(mesh);
        mesh->release();  // the scene holds it
        const Snapshot before(*target);
        EXPECT_EQ(readScene(*target, c.second, nullptr), 5);
        EXPECT_TRUE(Snapshot(*target) == before);
        target->release();
    }
}

TEST(SceneStream, LightGroupsReadBack)
{
    struct Case
    {
        const char* m_what;
        LightBase* m_light;
        s32 m_group;
    };
    const Case cases[] = {{"point", new PointLight(), 2},       {"point none", new PointLight(), -1},
                          {"spot", new SpotLight(), 1},         {"directional", new DirectionalLight(), 3},
                          {"goniophotometric", new GonioPhotometricLight(), 0}};
    Scene* source = new Scene();
    for (const Case& c : cases)
    {
        c.m_light->setGroupId(c.m_group);
        source->attach(c.m_light);
        c.m_light->release();
    }
    const Bytes bytes = writeScene(*source, nullptr);
    Scene* back = new Scene();
    ASSERT_EQ(readScene(*back, bytes, nullptr), 0);
    ASSERT_EQ(back->getLights().getSize(), source->getLights().getSize());
    for (u64 i = 0; i < back->getLights().getSize(); ++i)
    {
        SCOPED_TRACE(cases[i].m_what);
        const LightBase* light = static_cast<const LightBase*>(back->getLights()[i]);
        EXPECT_EQ(light->getGroupId(), cases[i].m_group);
        EXPECT_EQ(payloadOf(*light), payloadOf(*static_cast<const LightBase*>(source->getLights()[i])));
    }
    source->release();
    back->release();
}

TEST_F(WithLightServices, GoniophotometricProfileReadsBackAfterTheTextureRegistry)
{
    FullScene full;
    // A second texture, so that the profile is not the registry's first.
    TextureRgba32f* profile = makeTexture(0.5f);
    full.textures->addTexture(profile);
    full.gonio->setProfile(full.textures, profile);
    ASSERT_EQ(full.gonio->getProfileIdx(), 1);
    const Bytes bytes = writeScene(*full.scene, nullptr);

    struct Case
    {
        const char* m_what;
        bool m_ownTexture;
        s32 m_index;
    };
    // Into an empty scene, and into one whose registry holds a texture already (indices move up).
    for (const Case& c : {Case{"empty scene", false, 1}, Case{"scene with a texture", true, 2}})
    {
        SCOPED_TRACE(c.m_what);
        Scene* target = new Scene();
        TextureRgba32f* own = nullptr;
        if (c.m_ownTexture)
        {
            DefaultTextureSystem* textures = new DefaultTextureSystem();
            target->setTextureSystem(textures);
            textures->release();
            own = makeTexture(0.f);
            textures->addTexture(own);
            own->release();
        }
        ASSERT_EQ(readScene(*target, bytes, nullptr), 0);
        const std::vector<GonioPhotometricLight*> gonios = lightsOf<GonioPhotometricLight>(*target);
        ASSERT_EQ(gonios.size(), 1u);
        GonioPhotometricLight* gonio = gonios[0];
        EXPECT_EQ(gonio->getPendingProfileIdx(), -1);
        ASSERT_TRUE(gonio->hasProfile());
        TextureSystemBase* textures = target->getTextureSystem();
        ASSERT_NE(textures, nullptr);
        EXPECT_EQ(gonio->getProfileIdx(), c.m_index);
        EXPECT_EQ(textures->getTexture(c.m_index), gonio->getProfileTexture());
        EXPECT_EQ(payloadOf(*gonio->getProfileTexture()), payloadOf(*profile));
        if (own != nullptr)
        {
            EXPECT_EQ(textures->getTexture(0), own);
        }
        // The light emits through its profile again.
        EXPECT_GT(gonio->getPower(0.f), 0.f);
        // Written again, the record names the profile at its new place.
        Bytes record = payloadOf(*gonio);
        s32 stored;
        std::memcpy(&stored, record.data() + 128, 4);
        EXPECT_EQ(stored, c.m_index);
        target->release();
    }
    profile->release();
}

TEST_F(WithLightServices, GoniophotometricProfileMissingFromTheStreamLeavesNone)
{
    // The light names a profile index the stream's registry does not have.
    GonioPhotometricLight* light = new GonioPhotometricLight();
    Bytes record = payloadOf(*light);
    const s32 index = 4;
    std::memcpy(record.data() + 128, &index, 4);
    DataStream out;
    S::Header(S::RECORD_BEGIN, 0, 0, 0).write(&out);
    S::Header(S::RECORD_LIGHT, LIGHT_GONIOPHOTO, 0, 9).write(&out);
    out.write(record.data(), record.size());
    S::Header(S::RECORD_END, 0, 0, 0).write(&out);
    light->release();
    Scene* scene = new Scene();
    ASSERT_EQ(readScene(*scene, Bytes(out.getData(), out.getData() + out.getSize()), nullptr), 0);
    GonioPhotometricLight* read = lightsOf<GonioPhotometricLight>(*scene).at(0);
    EXPECT_FALSE(read->hasProfile());
    EXPECT_EQ(read->getProfileIdx(), -1);
    EXPECT_EQ(read->getPendingProfileIdx(), -1);
    EXPECT_EQ(read->getPower(0.f), 0.f);
    scene->release();
}

// A texture record that ends early or claims more texels than it carries: refused with a code
// before anything is allocated for it, the scene and its registry as they were.
TEST(SceneStream, TruncatedTextureRecordsAreRefused)
{
    Scene* source = new Scene();
    DefaultTextureSystem* sourceTextures = new DefaultTextureSystem();
    source->setTextureSystem(sourceTextures);
    sourceTextures->release();
    TextureRgba32f* texture = new TextureRgba32f();
    std::vector<float4> texels(8 * 4, make_float4(0.5f, 0.25f, 0.125f, 1.f));
    texture->setTexels(texels.data(), make_int2(8, 4));
    sourceTextures->addTexture(texture);
    texture->release();
    const Bytes good = writeScene(*source, nullptr);
    source->release();

    // Texture system record: count (4), then type (4), key (8), resolution (8), element count (8),
    // capacity (8), texels.
    const size_t h = firstHeaderOfType(good, S::RECORD_TEXTURE_SYSTEM);
    ASSERT_LT(h, good.size());
    const size_t resAt = h + 24 + 4 + 4 + 8;
    const size_t countAt = resAt + 8;
    const size_t texelsAt = countAt + 16;
    {
        u64 n;
        std::memcpy(&n, good.data() + countAt, 8);
        ASSERT_EQ(n, 32u);
    }

    struct Case
    {
        std::string m_what;
        Bytes m_bytes;
    };
    std::vector<Case> cases;
    for (size_t n : {resAt + 4, countAt + 8, texelsAt + 16 * 31, texelsAt + 16 * 32 - 1})
        cases.push_back({"cut at " + std::to_string(n), Bytes(good.begin(), good.begin() + n)});
    {
        // A resolution of about 2^31 texels over the 32 the record holds.
        Bytes b = good;
        const int2 res = make_int2(46336, 46336);
        std::memcpy(b.data() + resAt, &res, 8);
        cases.push_back({"huge resolution", b});
    }
    for (u64 count : {u64(1) << 31, u64(1) << 40})
    {
        Bytes b = good;
        std::memcpy(b.data() + countAt, &count, 8);
        std::memcpy(b.data() + countAt + 8, &count, 8);
        cases.push_back({"element count " + std::to_string(count), b});
    }
    {
        // Both: the resolution and the element count agree with each other, not with the data.
        Bytes b = good;
        const int2 res = make_int2(32768, 32768);
        const u64 count = u64(32768) * 32768;
        std::memcpy(b.data() + resAt, &res, 8);
        std::memcpy(b.data() + countAt, &count, 8);
        std::memcpy(b.data() + countAt + 8, &count, 8);
        cases.push_back({"resolution and count", b});
    }

    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_what);
        Scene* target = new Scene();
        DefaultTextureSystem* textures = new DefaultTextureSystem();
        target->setTextureSystem(textures);
        TextureRgba32f* own = makeTexture(0.f);
        textures->addTexture(own);
        const Bytes ownBytes = payloadOf(*own);
        const Snapshot before(*target);
        EXPECT_EQ(readScene(*target, c.m_bytes, nullptr), 5);
        EXPECT_TRUE(Snapshot(*target) == before);
        ASSERT_EQ(textures->getNumTextures(), 1);
        EXPECT_EQ(textures->getTexture(0), own);
        EXPECT_EQ(payloadOf(*own), ownBytes);
        own->release();
        textures->release();
        target->release();
    }
}

namespace
{
// A scene about a rendering origin at 1e5: a quad and a curve rebased about centres of their own,
// an instance of the quad, and a point light; the options carry the origin.
struct FarScene
{
    FarScene()
    {
        scene = new Scene("far");
        mesh = makeQuad();
        mesh->setDataCentre(make_float4(99328.f, -512.f, 1024.f, 0.f));
        scene->attach(mesh);
        mesh->release();
        curves = makeCurves(make_float4(2.f, 1.f, 0.5f, 0.f), true);
        curves->setDataCentre(make_float4(-100352.f, 2048.f, 0.f, 0.f));
        scene->attach(curves);
        curves->release();
        InstancedShape* instance = new InstancedShape(mesh);
        scene->attach(instance);
        instance->release();
        PointLight* light = new PointLight();
        scene->attach(light);
        light->release();
        options.m_renderOrigin = float4(99328.f, 0.f, -1024.f, 0.f);
    }
    ~FarScene() { scene->release(); }
    Scene* scene;
    PolygonMesh* mesh;
    CurveShape* curves;
    Option options;
};

void expectPoint(const float4& p, float x, float y, float z, const char* what)
{
    EXPECT_EQ(p.x, x) << what;
    EXPECT_EQ(p.y, y) << what;
    EXPECT_EQ(p.z, z) << what;
}
}  // namespace

TEST(SceneStream, RenderingOriginAndDataCentresReadBack)
{
    FarScene far;
    const Bytes bytes = writeScene(*far.scene, &far.options);

    Scene* back = new Scene("back");
    Option options;
    ASSERT_EQ(readScene(*back, bytes, &options), 0);
    expectPoint(options.m_renderOrigin, 99328.f, 0.f, -1024.f, "rendering origin");
    EXPECT_EQ(options.m_renderOrigin.w, 0.f);

    const std::vector<PolygonMesh*> meshes = shapesOf<PolygonMesh>(*back);
    const std::vector<CurveShape*> curves = shapesOf<CurveShape>(*back);
    const std::vector<InstancedShape*> instances = shapesOf<InstancedShape>(*back);
    ASSERT_EQ(meshes.size(), 1u);
    ASSERT_EQ(curves.size(), 1u);
    ASSERT_EQ(instances.size(), 1u);
    expectPoint(meshes[0]->getDataCentre(), 99328.f, -512.f, 1024.f, "mesh");
    expectPoint(curves[0]->getDataCentre(), -100352.f, 2048.f, 0.f, "curve");
    // The instance takes its base's.
    ASSERT_EQ(instances[0]->getBaseShape(), meshes[0]);
    expectPoint(instances[0]->getDataCentre(), 99328.f, -512.f, 1024.f, "instance");
    // What follows a shape's centre reads as before: the curve's own origin and groups, the light.
    EXPECT_EQ(curves[0]->getOrigin().x, 2.f);
    EXPECT_EQ(curves[0]->getNumGroups(), 2);
    EXPECT_EQ(curves[0]->getAabb().m_max.x, far.curves->getAabb().m_max.x);
    EXPECT_EQ(back->getLights().getSize(), 1u);
    back->release();
}

namespace
{
u32 reservedWordAt(const Bytes& bytes, size_t header)
{
    u32 reserved = 0;
    std::memcpy(&reserved, bytes.data() + header + 4, 4);
    return reserved;
}

// The offset of the first shape record of the subtype; the stream's size without one.
size_t firstShapeRecord(const Bytes& bytes, u16 subtype)
{
    for (size_t h : headerOffsets(bytes))
    {
        u16 type, sub;
        std::memcpy(&type, bytes.data() + h, 2);
        std::memcpy(&sub, bytes.data() + h + 2, 2);
        if (type == S::RECORD_SHAPE && sub == subtype)
            return h;
    }
    return bytes.size();
}

// The offset of the header that follows the one at `header`; the stream's size after the last.
size_t nextHeader(const Bytes& bytes, size_t header)
{
    for (size_t h : headerOffsets(bytes))
    {
        if (h > header)
            return h;
    }
    return bytes.size();
}
}  // namespace

TEST(SceneStream, StreamsWithoutOriginOrCentresReadThemAsZero)
{
    // Shapes about their own origin and options without a rendering origin write the form older
    // streams have: shape records without the centre's bit or bytes, the origin's bytes zero.
    FarScene far;
    far.mesh->setDataCentre(make_float4(0.f, 0.f, 0.f, 0.f));
    far.curves->setDataCentre(make_float4(0.f, 0.f, 0.f, 0.f));
    far.options.m_renderOrigin = float4(0.f, 0.f, 0.f, 0.f);
    const Bytes bytes = writeScene(*far.scene, &far.options);
    const size_t mesh = firstShapeRecord(bytes, SHAPE_POLYGON_MESH);
    ASSERT_LT(mesh, bytes.size());
    EXPECT_EQ(reservedWordAt(bytes, mesh), 0u);
    EXPECT_EQ(nextHeader(bytes, mesh) - mesh, 24 + payloadOf(*far.mesh).size());
    const size_t options = firstHeaderOfType(bytes, S::RECORD_OPTIONS);
    ASSERT_LT(options, bytes.size());
    EXPECT_EQ(nextHeader(bytes, options) - options, 24 + sizeof(S::OptionRecord));
    for (size_t i = 24 + 44; i < 24 + sizeof(S::OptionRecord); ++i)
        ASSERT_EQ(bytes[options + i], 0) << i;

    // Read over a context about another origin: the stream's positions are the world's.
    Scene* back = new Scene("back");
    Option read;
    read.m_renderOrigin = float4(4096.f, 4096.f, 4096.f, 0.f);
    ASSERT_EQ(readScene(*back, bytes, &read), 0);
    expectPoint(read.m_renderOrigin, 0.f, 0.f, 0.f, "rendering origin");
    for (ShapeBase* shape : shapesOf<ShapeBase>(*back))
        expectPoint(shape->getDataCentre(), 0.f, 0.f, 0.f, "centre");
    ASSERT_EQ(shapesOf<CurveShape>(*back).size(), 1u);
    EXPECT_EQ(shapesOf<CurveShape>(*back)[0]->getOrigin().x, 2.f);
    back->release();
}

TEST(SceneStream, DamagedOriginsAndCentresAreRefused)
{
    FarScene far;
    const Bytes good = writeScene(*far.scene, &far.options);
    const size_t mesh = firstShapeRecord(good, SHAPE_POLYGON_MESH);
    const size_t options = firstHeaderOfType(good, S::RECORD_OPTIONS);
    ASSERT_LT(mesh, good.size());
    ASSERT_LT(options, good.size());
    EXPECT_NE(reservedWordAt(good, mesh) & S::RESERVED_DATA_CENTRE, 0u);
    const size_t centre = nextHeader(good, mesh) - 12;
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();

    const struct
    {
        const char* name;
        size_t at;  // where a float is put (the stream's size: the centre's bytes are cut instead)
        float value;
        int code;  // 4: the next header is read from the wrong place
    } cases[] = {
        {"origin x infinite", options + 24 + 44, inf, 5},
        {"origin z not a number", options + 24 + 52, nan, 5},
        {"centre y infinite", centre + 4, -inf, 5},
        {"centre z not a number", centre + 8, nan, 5},
        {"centre cut", good.size(), 0.f, 4},
    };
    for (const auto& c : cases)
    {
        Bytes bytes = good;
        if (c.at < bytes.size())
            std::memcpy(bytes.data() + c.at, &c.value, 4);
        else
            bytes.erase(bytes.begin() + std::ptrdiff_t(centre), bytes.begin() + std::ptrdiff_t(centre + 12));
        Scene* back = new Scene("back");
        Option read;
        read.m_renderOrigin = float4(4096.f, 0.f, 0.f, 0.f);
        EXPECT_EQ(readScene(*back, bytes, &read), c.code) << c.name;
        EXPECT_TRUE(back->getShapes().empty()) << c.name;
        EXPECT_EQ(back->getLights().getSize(), 0u) << c.name;
        expectPoint(read.m_renderOrigin, 4096.f, 0.f, 0.f, c.name);
        back->release();
    }
}
