// The default material system behind the engine interface: the engine makes it when the option
// asks for it, scenes get it, and material parameters are written through it and read back.

#include "ApiTestHelpers.h"

#include <orvell/orvell/ObjectApi.h>

#include <orvell/material/Material.h>
#include <orvell/material/defaultmaterialsystem/DefaultMaterialSystem.h>
#include <orvell/rendercontext/RenderContextApi.h>
#include <orvell/rendercontext/RenderContextNode.h>
#include <orvell/scene/Scene.h>
#include <orvell/texture/TextureBase.h>

#include <orvellcommon/base/Error.h>
#include <orvellcommon/tests/TestHelpers.h>

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using namespace Orvell;
using OrvellApiTest::ApiHolder;

namespace
{
// A constant-value shader node of the graph material system.
constexpr s32 kConstantTexture = 1279;

// An engine over the first compute device with the default material system; the option goes
// back to the graph system afterwards.
Api* createDefaultSystemEngine()
{
    setOption("materialsystem", "default");
    Api* api = create(1u, 64, 64, 0);
    setOption("materialsystem", "graph");
    return api;
}

struct DefaultMaterialApiTest : ::testing::Test
{
    DefaultMaterialApiTest() : api(createDefaultSystemEngine()) {}

    DefaultMaterialSystem* system() const { return dynamic_cast<DefaultMaterialSystem*>(getMaterialSystem(api.get())); }

    ApiHolder api;
};
}  // namespace

TEST_F(DefaultMaterialApiTest, TheOptionGivesTheEngineTheDefaultSystem)
{
    ASSERT_NE(api.impl(), nullptr);
    ASSERT_NE(system(), nullptr);
    EXPECT_EQ(system()->getKind(), 0);
    // A new system holds its Lambert material and the description over it.
    EXPECT_EQ(system()->getNumMaterials(), 1);
    EXPECT_EQ(system()->getNumMaterialDescs(), 1);

    RenderContextNode* context = CreateRenderContext(api.get(), "rc");
    Scene* scene = CreateScene(api.get(), "s", context);
    ASSERT_NE(scene, nullptr);
    EXPECT_EQ(scene->getMaterialSystem(), getMaterialSystem(api.get()));
    releaseObject(scene);
}

TEST_F(DefaultMaterialApiTest, EveryMaterialParameterIsWrittenAndReadBack)
{
    Node* material = CreateMaterial(api.get(), "m", 2);
    ASSERT_NE(material, nullptr);
    ASSERT_NE(dynamic_cast<Material*>(material), nullptr);
    EXPECT_EQ(material->getNodeType(), NODE_MATERIAL);

    struct Case
    {
        const char* name;
        std::vector<float> written;
        std::vector<float> read;
    };
    const Case cases[] = {
        {"kd", {0.1f, 0.2f, 0.3f, 0.4f}, {0.1f, 0.2f, 0.3f, 0.4f}},
        {"KS", {0.5f, 0.6f, 0.7f, 0.8f}, {0.5f, 0.6f, 0.7f, 0.8f}},
        {"ke", {2.f, 3.f, 4.f, 1.f}, {2.f, 3.f, 4.f, 1.f}},
        {"params", {1.f, 2.f, 3.f, 4.f}, {1.f, 2.f, 3.f, 4.f}},
        // ka's w is the lobe kind.
        {"ka", {0.25f, 0.f, 0.5f, 5.f}, {0.25f, 0.f, 0.5f, 5.f}},
        {"brdftype", {3.f, 0.f, 0.f, 0.f}, {3.f}},
        {"d", {0.75f, 9.f, 9.f, 9.f}, {0.75f}},
        // The system keeps 100 times the exponent; the reader gives back what was written.
        {"ns", {20.f, 0.f, 0.f, 0.f}, {20.f}},
        {"ni", {1.45f, 0.f, 0.f, 0.f}, {1.45f}},
    };
    for (const Case& c : cases)
    {
        set4f(api.get(), material, c.name, c.written[0], c.written[1], c.written[2], c.written[3]);
        EXPECT_EQ(getLastError(api.get()), 0) << c.name;
        float out[4] = {-7.f, -7.f, -7.f, -7.f};
        ASSERT_EQ(get4f(api.get(), material, c.name, out), s32(c.read.size())) << c.name;
        for (size_t i = 0; i < c.read.size(); ++i)
            EXPECT_NEAR(out[i], c.read[i], 1e-6f) << c.name << " " << i;
    }
    // Together with "sigmas", "sigmaa" and "temperature" below, every name of the two tables.
    const ParameterTables& tables = api.impl()->getParameterTables();
    EXPECT_EQ(tables.m_matF4.size(), 8u);
    EXPECT_EQ(tables.m_matF.size(), 4u);
    // The lobe kind written by name shows in ka's w.
    float ka[4] = {};
    ASSERT_EQ(get4f(api.get(), material, "ka", ka), 4);
    EXPECT_EQ(ka[3], 3.f);
    EXPECT_EQ(static_cast<Material*>(material)->m_ns.getValue().x, 2000.f);

    // The medium coefficients are read from the material's volume.
    static_cast<Material*>(material)->m_vol.m_homogeneous.m_sigmaS = make_float4(0.1f, 0.2f, 0.3f, 0.f);
    static_cast<Material*>(material)->m_vol.m_homogeneous.m_sigmaA = make_float4(0.4f, 0.5f, 0.6f, 0.f);
    float out[4] = {};
    ASSERT_EQ(get4f(api.get(), material, "sigmas", out), 4);
    EXPECT_FLOAT_EQ(out[1], 0.2f);
    ASSERT_EQ(get4f(api.get(), material, "sigmaa", out), 4);
    EXPECT_FLOAT_EQ(out[2], 0.6f);
}

TEST_F(DefaultMaterialApiTest, ReadsThatAreNotThere)
{
    Node* material = CreateMaterial(api.get(), "m", 0);
    float out[4] = {5.f, 5.f, 5.f, 5.f};
    EXPECT_EQ(get4f(api.get(), material, "temperature", out), 0);
    EXPECT_EQ(getLastError(api.get()), 5);
    EXPECT_EQ(get4f(api.get(), material, "roughness", out), 0);
    EXPECT_EQ(getLastError(api.get()), 0);
    EXPECT_EQ(out[0], 5.f);
    EXPECT_EQ(get1u(api.get(), material, "material.type"), 0u);
    EXPECT_EQ(getNode(api.get(), material, "child0"), nullptr);
    // A brdf kind that is no whole number reads truncated; a negative one reads 0.
    set4f(api.get(), material, "ka", 0.f, 0.f, 0.f, 2.9f);
    ASSERT_EQ(get4f(api.get(), material, "brdftype", out), 1);
    EXPECT_EQ(out[0], 2.f);
    set4f(api.get(), material, "ka", 0.f, 0.f, 0.f, -4.f);
    ASSERT_EQ(get4f(api.get(), material, "brdftype", out), 1);
    EXPECT_EQ(out[0], 0.f);
    // Descriptions have no readers.
    Node* desc = CreateSingleLayerMaterial(api.get(), "d", material);
    ASSERT_NE(desc, nullptr);
    EXPECT_EQ(get4f(api.get(), desc, "kd", out), 0);
}

TEST_F(DefaultMaterialApiTest, ShaderNodesAreNotTakenForMaterialRecords)
{
    // A graph shader node (made while a graph system exists) has the material node type but is
    // no record of this system.
    ApiHolder graphEngine(create(DEVICE_CPU, 64, 64, 0));
    Node* node = CreateShaderNode(graphEngine.get(), kConstantTexture);
    ASSERT_NE(node, nullptr);
    ASSERT_EQ(node->getNodeType(), NODE_MATERIAL);
    set4f(api.get(), node, "kd", 1.f, 1.f, 1.f, 1.f);
    EXPECT_EQ(getLastError(api.get()), 0);
    float out[4] = {};
    EXPECT_EQ(get4f(api.get(), node, "kd", out), 0);

    Node* material = CreateMaterial(api.get(), "m", 0);
    const s32 descs = system()->getNumMaterialDescs();
    EXPECT_EQ(CreateLayeredMaterial(api.get(), "l", node, material, 1.5f), nullptr);
    EXPECT_EQ(getLastError(api.get()), 0);
    EXPECT_EQ(CreateMixMaterial(api.get(), "x", material, node, 0.5f), nullptr);
    const u8 texel[4] = {255, 255, 255, 255};
    TextureBase* weight = CreateTextureU8(api.get(), "w", texel, 1, 1, 4);
    EXPECT_EQ(CreateBlendMaterial(api.get(), "b", node, material, weight), nullptr);
    EXPECT_EQ(system()->getNumMaterialDescs(), descs);
    // The system's own records still combine.
    Node* layered = CreateLayeredMaterial(api.get(), "l", material, nullptr, 1.5f);
    ASSERT_NE(layered, nullptr);
    EXPECT_EQ(layered->getNodeType(), NODE_MATERIAL_DESC);
    releaseObject(weight);
    // releaseObject leaves material-typed nodes to their system; this one belongs to no system.
    node->release();
}

TEST(GraphMaterialReadersTest, ShaderNodesHaveNoMaterialReaders)
{
    ApiHolder api(create(DEVICE_CPU, 64, 64, 0));
    Node* node = CreateShaderNode(api.get(), kConstantTexture);
    ASSERT_NE(node, nullptr);
    float out[4] = {};
    for (const char* name : {"kd", "ka", "ns", "brdftype", "temperature"})
    {
        EXPECT_EQ(get4f(api.get(), node, name, out), 0) << name;
        EXPECT_EQ(getLastError(api.get()), 0) << name;
    }
    node->release();  // held by no material system
}

TEST_F(DefaultMaterialApiTest, ImportedLibraryMaterialsAreReadBackThroughTheEngine)
{
    OrvellTest::TempDir dir;
    OrvellTest::writeFile(dir.path() + "/lib.mtl", "newmtl red\nKd 0.8 0.1 0.1\nNs 20\n");
    const std::string path = dir.path() + "/tri.obj";
    OrvellTest::writeFile(path, "mtllib lib.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nusemtl red\nf 1 2 3\n");
    RenderContextNode* context = CreateRenderContext(api.get(), "rc");
    setCurrent(api.get(), context);
    Scene* scene = CreateScene(api.get(), "s", context);
    ImportMeshFile(api.get(), nullptr, path.c_str(), 0.f);
    EXPECT_EQ(getLastError(api.get()), 0);
    ASSERT_EQ(scene->getShapes().size(), 1u);
    Node* shape = *scene->getShapes().begin();

    // The shape carries the library's description; its lobe answers the library's values.
    Node* desc = getNode(api.get(), shape, "material");
    ASSERT_NE(desc, nullptr);
    EXPECT_STREQ(desc->getName(), "red");
    ASSERT_EQ(desc, system()->findMaterial("red"));
    Material* lobe = nullptr;
    for (s32 i = 0; i < system()->getNumMaterials() && lobe == nullptr; ++i)
        if (std::string(system()->getMaterial(i)->getName()).rfind("red", 0) == 0)
            lobe = system()->getMaterial(i);
    ASSERT_NE(lobe, nullptr);
    float kd[4] = {};
    ASSERT_EQ(get4f(api.get(), lobe, "kd", kd), 4);
    EXPECT_FLOAT_EQ(kd[0], 0.8f);
    EXPECT_FLOAT_EQ(kd[1], 0.1f);
    releaseObject(scene);
}
