// Materials, textures and scenes through the engine interface, over the engine's own graph
// material system and texture system.

#include "ApiTestHelpers.h"

#include <orvell/orvell/ObjectApi.h>

#include <orvell/light/GonioPhotometricLight.h>
#include <orvell/material/MaterialSystemBase.h>
#include <orvell/material/graphmaterialsystem/GraphMaterialDesc.h>
#include <orvell/material/graphmaterialsystem/GraphMaterialSystem.h>
#include <orvell/material/graphmaterialsystem/ShaderNodes.h>
#include <orvell/material/graphmaterialsystem/ShaderNodeBase.h>
#include <orvell/rendercontext/RenderContextApi.h>
#include <orvell/rendercontext/RenderContextNode.h>
#include <orvell/scene/Camera.h>
#include <orvell/scene/Scene.h>
#include <orvell/shape/PolygonMesh.h>
#include <orvell/texture/TextureBase.h>
#include <orvell/texture/TextureSystem.h>

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

using namespace Orvell;
using OrvellApiTest::ApiHolder;
using OrvellApiTest::CountingObserver;

namespace
{
// Also the type expected of the zero input that the refraction closures share in the last test.
constexpr s32 kConstantTextureType = 1279;

// Builds on the CPU engine held in api. The objects that the helpers create belong to the test,
// which hands them back with releaseObject.
struct MaterialTextureApiTest : OrvellApiTest::CpuApiTest
{
    TextureBase* smallTexture()
    {
        // Two by two texels of four bytes each make the 16 values: red, green, blue and one filled
        // with 9.
        const u8 texels[16] = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 9, 9, 9, 9};
        return CreateTextureU8(api.get(), "tex", texels, 2, 2, 4);
    }

    ShapeBase* quad()
    {
        // A rectangle of 2 by 1 in the plane z = 0. The scene test relies on these extents for its
        // bounding box.
        const float p0[3] = {0, 0, 0}, p1[3] = {2, 0, 0}, p2[3] = {2, 1, 0}, p3[3] = {0, 1, 0};
        return CreateQuad(api.get(), "q", p0, p1, p2, p3);
    }
};
}  // namespace

TEST_F(MaterialTextureApiTest, TheEngineHasItsSystems)
{
    ASSERT_NE(getMaterialSystem(api.get()), nullptr);
    EXPECT_EQ(getMaterialSystem(api.get())->getKind(), 2);
    ASSERT_NE(getTextureSystem(api.get()), nullptr);
}

TEST_F(MaterialTextureApiTest, EveryTextureNameIsWrittenAndReadBack)
{
    // The names are taken from the engine's own tables, so adding a texture parameter fails here
    // until the expected sets and the checks below are extended.
    const ParameterTables& tables = api.impl()->getParameterTables();
    std::set<std::string> f4, u1;
    for (const auto& e : tables.m_texF4)
        f4.insert(e.first);
    for (const auto& e : tables.m_texU1)
        u1.insert(e.first);
    EXPECT_EQ(f4, std::set<std::string>({"gamma"}));
    EXPECT_EQ(u1, std::set<std::string>({"options", "mipmap"}));

    TextureBase* texture = smallTexture();
    ASSERT_NE(texture, nullptr);
    // Records one flag for each notification, so the vector's size counts them. It lives on the
    // stack and has to be removed from the texture before the test ends.
    CountingObserver observer;
    texture->addObserver(&observer);
    // Setting accepts "Gamma" although the table holds "gamma". The value is checked with getGamma
    // because get4f returns 0 for this name and so gives no value back.
    set1f(api.get(), texture, "Gamma", 2.2f);
    EXPECT_EQ(texture->getGamma(), 2.2f);
    EXPECT_EQ(observer.m_flags, std::vector<s32>({CHANGE_TEXTURE}));
    float out[4] = {};
    EXPECT_EQ(get4f(api.get(), texture, "gamma", out), 0);

    observer.m_flags.clear();
    // One write of "options" notifies twice. Reading is case-sensitive, so "Options" gives 0 even
    // though the value is 0x15.
    set1u(api.get(), texture, "options", 0x15);
    EXPECT_EQ(get1u(api.get(), texture, "options"), 0x15u);
    EXPECT_EQ(get1u(api.get(), texture, "Options"), 0u);
    EXPECT_EQ(observer.m_flags.size(), 2u);
    // The write of 1 is accepted but reads back as 0, so get1u cannot be used to confirm it.
    set1u(api.get(), texture, "mipmap", 1);
    EXPECT_EQ(get1u(api.get(), texture, "mipmap"), 0u);
    observer.m_flags.clear();
    // Even a name that is in no table sends one notification.
    set1u(api.get(), texture, "nosuchname", 1);
    EXPECT_EQ(observer.m_flags.size(), 1u);
    texture->removeObserver(&observer);
    releaseObject(texture);
}

TEST_F(MaterialTextureApiTest, TexturesFromTexels)
{
    TextureBase* u8Texture = smallTexture();
    ASSERT_NE(u8Texture, nullptr);
    EXPECT_EQ(u8Texture->getType(), TextureBase::TYPE_RGBA8);
    EXPECT_STREQ(u8Texture->getName(), "tex");
    releaseObject(u8Texture);

    const float floats[4] = {0.5f, 1.5f, 2.5f, 1.0f};
    TextureBase* f32 = CreateTextureF32(api.get(), "f", floats, 1, 1, 4);
    ASSERT_NE(f32, nullptr);
    // The format for float texels is a setting, so the expected type is asked for instead of
    // fixed. Half floats, below, give RGBA16F.
    EXPECT_EQ(f32->getType(), getTextureFormatHdr());
    releaseObject(f32);

    const half halves[4] = {half(1.0f), half(0.5f), half(0.25f), half(1.0f)};
    TextureBase* f16 = CreateTextureF16(api.get(), "h", halves, 1, 1, 4);
    ASSERT_NE(f16, nullptr);
    EXPECT_EQ(f16->getType(), TextureBase::TYPE_RGBA16F);
    releaseObject(f16);

    // Null texels give 14; a width of 0 and a channel count of 5 both give 4. In each case no
    // texture is made.
    EXPECT_EQ(CreateTextureU8(api.get(), "x", nullptr, 2, 2, 4), nullptr);
    EXPECT_EQ(getLastError(api.get()), 14);
    const u8 one[4] = {};
    EXPECT_EQ(CreateTextureU8(api.get(), "x", one, 0, 2, 4), nullptr);
    EXPECT_EQ(getLastError(api.get()), 4);
    EXPECT_EQ(CreateTextureU8(api.get(), "x", one, 1, 1, 5), nullptr);
    EXPECT_EQ(getLastError(api.get()), 4);

    // The code tells the two failures apart: 3 for an image file that cannot be opened, 6 for text
    // that does not parse as a light profile.
    EXPECT_EQ(CreateTextureFromFile(api.get(), "x", "/nonexistent/none.png", 0, 0, 4), nullptr);
    EXPECT_EQ(getLastError(api.get()), 3);
    EXPECT_EQ(CreateIesTexture(api.get(), "x", "not a profile", 16, 16), nullptr);
    EXPECT_EQ(getLastError(api.get()), 6);
}

TEST_F(MaterialTextureApiTest, DeletingATextureGoesThroughTheTextureSystem)
{
    DefaultTextureSystem* textures = getTextureSystem(api.get());
    TextureBase* held = smallTexture();
    // The system takes one reference and addRef takes another, giving 2. The extra one keeps the
    // texture alive so that it can still be inspected after deleteObject, which drops the system's
    // reference (2 to 1) and its entry (index -1).
    textures->addTexture(held);
    held->addRef();
    EXPECT_EQ(held->getRefCount(), 2);
    deleteObject(api.get(), held);
    EXPECT_EQ(held->getRefCount(), 1);
    EXPECT_EQ(textures->getTextureIndex(held), -1);
    // One the system does not hold stays untouched.
    deleteObject(api.get(), held);
    EXPECT_EQ(held->getRefCount(), 1);
    // Gives back the reference taken by addRef above.
    held->release();
    releaseObject(held);
}

TEST_F(MaterialTextureApiTest, ShaderNodesAndTheirLinks)
{
    Node* node = CreateShaderNode(api.get(), kConstantTextureType);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->getNodeType(), NODE_MATERIAL);
    EXPECT_EQ(get1u(api.get(), node, "material.type"), u32(kConstantTextureType));
    EXPECT_EQ(getNode(api.get(), node, "child0"), nullptr);
    EXPECT_EQ(getNode(api.get(), node, "child4"), nullptr);
    // An unknown node type gives null but leaves the error at 0, so callers have to test the
    // pointer.
    EXPECT_EQ(CreateShaderNode(api.get(), -5), nullptr);
    EXPECT_EQ(getLastError(api.get()), 0);
    EXPECT_EQ(CreateShaderNode(api.get(), 123456), nullptr);
    EXPECT_EQ(getLastError(api.get()), 0);

    gm::GraphMaterialDesc* desc = new gm::GraphMaterialDesc();
    // The cast is valid because CreateShaderNode gave a shader node, as its node type above
    // confirms.
    desc->m_surfaceShader = static_cast<gm::ShaderNodeBase*>(node);
    EXPECT_EQ(getNode(api.get(), desc, "surface"), node);
    EXPECT_EQ(getNode(api.get(), desc, "volume"), nullptr);
    // Cutting the link first leaves the node to its own delete below.
    desc->m_surfaceShader = nullptr;
    delete desc;
    delete static_cast<gm::ShaderNodeBase*>(node);
}

TEST_F(MaterialTextureApiTest, MaterialArgumentsAreChecked)
{
    Camera* camera = CreateCamera(api.get(), "c");
    TextureBase* texture = smallTexture();
    // Here both materials are null and the last argument is a camera, which gives code 1. The next
    // call passes a real texture last and a camera as the base material, and so reaches the node
    // type check: code 15, with the failed condition quoted in the message.
    EXPECT_EQ(CreateBlendMaterial(api.get(), "b", nullptr, nullptr, camera), nullptr);
    EXPECT_EQ(getLastError(api.get()), 1);
    EXPECT_EQ(CreateBlendMaterial(api.get(), "b", camera, nullptr, texture), nullptr);
    EXPECT_EQ(getLastError(api.get()), 15);
    EXPECT_NE(std::string(getLastErrorMessage(api.get()))
                  .find("baseMat->getNodeType()==NODE_MATERIAL ||baseMat->getNodeType()==NODE_MATERIAL_DESC"),
              std::string::npos);
    // The layered and mix materials report a camera in a material slot with code 15 as well.
    EXPECT_EQ(CreateLayeredMaterial(api.get(), "l", nullptr, camera, 1.0f), nullptr);
    EXPECT_EQ(getLastError(api.get()), 15);
    EXPECT_EQ(CreateMixMaterial(api.get(), "m", nullptr, camera, 0.5f), nullptr);
    EXPECT_EQ(getLastError(api.get()), 15);
    releaseObject(camera);
    releaseObject(texture);
}

TEST_F(MaterialTextureApiTest, ShapeMaterials)
{
    ShapeBase* shape = quad();
    // A null on either side is refused with code 1; it is not a way to clear the material. Passing
    // an object of another kind does that, as shown below.
    setMaterial(api.get(), shape, nullptr);
    EXPECT_EQ(getLastError(api.get()), 1);
    setMaterial(api.get(), nullptr, shape);
    EXPECT_EQ(getLastError(api.get()), 1);

    gm::GraphMaterialDesc* desc = new gm::GraphMaterialDesc();
    setMaterial(api.get(), shape, desc);
    EXPECT_EQ(getLastError(api.get()), 0);
    EXPECT_EQ(getNode(api.get(), shape, "material"), desc);
    // Another kind of object clears the material.
    TextureBase* texture = smallTexture();
    setMaterial(api.get(), shape, texture);
    EXPECT_EQ(getNode(api.get(), shape, "material"), nullptr);

    // Passed with count 2, the list names faces 0 and 1 and is refused with code 4, leaving the
    // shape with its single material. With count 1 only face 0 is read, and the same array is
    // accepted.
    const u32 bad[2] = {0, 1};
    setMaterialFaces(api.get(), shape, desc, bad, 2);
    EXPECT_EQ(getLastError(api.get()), 4);
    EXPECT_EQ(static_cast<PolygonMesh*>(shape)->getNumMaterials(), 1u);
    // A null list is valid as long as the count is 0.
    setMaterialFaces(api.get(), shape, desc, nullptr, 0);
    EXPECT_EQ(getLastError(api.get()), 0);
    setMaterialFaces(api.get(), shape, desc, bad, 1);
    EXPECT_EQ(static_cast<PolygonMesh*>(shape)->getFaceMaterial(0), desc);
    setMaterialFaces(api.get(), nullptr, desc, bad, 1);
    EXPECT_EQ(getLastError(api.get()), 1);

    // A goniophotometric light takes a texture as its profile through the texture system, which
    // registers it; other objects change nothing.
    LightBase* gonio = CreateLight(api.get(), "g", 6);
    // Without a profile the light gives no power, which makes the later check for a positive value
    // meaningful.
    EXPECT_EQ(gonio->getPower(1.f), 0.f);
    setMaterial(api.get(), gonio, texture);
    EXPECT_EQ(getLastError(api.get()), 0);
    GonioPhotometricLight* profiled = static_cast<GonioPhotometricLight*>(gonio);
    EXPECT_EQ(profiled->getProfileTexture(), texture);
    // The light's index must match the one in the texture system. The check against -1 matters
    // too, since two lookups that both failed would also be equal.
    EXPECT_EQ(profiled->getProfileIdx(), getTextureSystem(api.get())->getTextureIndex(texture));
    EXPECT_NE(profiled->getProfileIdx(), -1);
    // The profile's average reaches the light's power.
    set4f(api.get(), gonio, "intensity", 1.f, 1.f, 1.f, 0.f);
    EXPECT_GT(gonio->getPower(1.f), 0.f);
    // A shape is no profile, so the light keeps the texture it had.
    setMaterial(api.get(), gonio, shape);
    EXPECT_EQ(profiled->getProfileTexture(), texture);
    // The light still refers to the texture, so it is released first. In the same way desc
    // outlives the shape, whose face 0 uses it.
    releaseObject(gonio);

    releaseObject(shape);
    releaseObject(texture);
    delete desc;
}

TEST_F(MaterialTextureApiTest, ScenesOfARenderContext)
{
    RenderContextNode* context = CreateRenderContext(api.get(), "rc");
    Camera* camera = CreateCamera(api.get(), "c");
    // The parent has to be a render context; a camera and null are both refused with code 1.
    EXPECT_EQ(CreateScene(api.get(), "s", camera), nullptr);
    EXPECT_EQ(getLastError(api.get()), 1);
    EXPECT_EQ(CreateScene(api.get(), "s", nullptr), nullptr);
    EXPECT_EQ(getLastError(api.get()), 1);

    Scene* scene = CreateScene(api.get(), "s", context);
    ASSERT_NE(scene, nullptr);
    EXPECT_STREQ(scene->getName(), "s");
    EXPECT_EQ(scene->getRefCount(), 1);
    // Creating the scene also makes it the context's scene, with no separate call to attach it.
    EXPECT_EQ(context->getSceneNode(), scene);
    EXPECT_EQ(scene->getMaterialSystem(), getMaterialSystem(api.get()));
    EXPECT_EQ(scene->getDataBufferManager(), getDataBufferManager(api.get()));

    // Filled with 9 so that values left unwritten by a later call would not pass for a real box.
    float box[6] = {9, 9, 9, 9, 9, 9};
    getSceneAabb(api.get(), box);
    EXPECT_EQ(getLastError(api.get()), 1);  // no current render context yet
    // The context comes first: the box query looks for the scene through the current context.
    setCurrent(api.get(), context);
    setCurrent(api.get(), scene);
    EXPECT_EQ(getLastError(api.get()), 0);

    ShapeBase* shape = quad();
    set4f(api.get(), shape, "translation", 1, 0, 0, 0);
    // The quad spans x 0 to 2 and y 0 to 1. Moved by 1 along x it spans 1 to 3, so box[0] is 1,
    // box[3] is 3 and box[4], the largest y, is 1. The box holds the three minima, then the three
    // maxima.
    sceneAttach(api.get(), scene, shape);
    EXPECT_EQ(getLastError(api.get()), 0);
    getSceneAabb(api.get(), box);
    EXPECT_EQ(getLastError(api.get()), 0);
    EXPECT_FLOAT_EQ(box[0], 1.0f);
    EXPECT_FLOAT_EQ(box[3], 3.0f);
    EXPECT_FLOAT_EQ(box[4], 1.0f);

    // Detached before its release, so the scene is not left with a shape that is gone.
    sceneDetach(api.get(), scene, shape);
    releaseObject(shape);
    // Takes the scene out of its context. The object itself remains and is released separately
    // below.
    deleteObject(api.get(), scene);
    EXPECT_EQ(context->getSceneNode(), nullptr);
    releaseObject(scene);
    releaseObject(camera);
}

TEST_F(MaterialTextureApiTest, ShaderNodeOperations)
{
    Node* constant = CreateShaderNode(api.get(), kConstantTextureType);
    setShaderNode4f(constant, 1.f, 2.f, 3.f, 4.f);
    EXPECT_EQ(static_cast<gm::ShaderNodeBase*>(constant)->getFloat4().z, 3.f);
    // These functions take no engine argument, yet their errors can be read through the engine.
    // Null and a node that is no shader node both give code 1.
    setShaderNode4f(nullptr, 1.f, 2.f, 3.f, 4.f);
    EXPECT_EQ(getLastError(api.get()), 1);
    Camera* camera = CreateCamera(api.get(), "c");
    setShaderNode1u(camera, 3);
    EXPECT_EQ(getLastError(api.get()), 1);
    setShaderInput(constant, 0, nullptr);
    EXPECT_EQ(getLastError(api.get()), 1);
    setShaderInput(constant, 0, camera);
    EXPECT_EQ(getLastError(api.get()), 1);

    gm::GraphMaterialDesc* desc = new gm::GraphMaterialDesc();
    // The input is chosen by name, and one node may serve several inputs at once.
    setShaderNodeInput(desc, "surface", constant);
    EXPECT_EQ(desc->m_surfaceShader, constant);
    setShaderNodeInput(desc, "volume", constant);
    EXPECT_EQ(desc->m_volumeShader, constant);
    setShaderNodeInput(desc, "surface", camera);
    EXPECT_EQ(getLastError(api.get()), 1);
    // Both links point at the same node, which is deleted on its own at the end, so they are
    // cleared before desc goes.
    desc->m_surfaceShader = nullptr;
    desc->m_volumeShader = nullptr;
    delete desc;

    // Null entries are gaps that the search must step over. "color" stands at 1 and 4 and the
    // first match wins; a name that is absent gives 0xFFFFFFFF.
    const char* names[6] = {nullptr, "color", "weight", nullptr, "color", nullptr};
    EXPECT_EQ(findMaterialInputIndex(names, "color"), 1u);
    EXPECT_EQ(findMaterialInputIndex(names, "weight"), 2u);
    EXPECT_EQ(findMaterialInputIndex(names, "normal"), 0xFFFFFFFFu);

    releaseObject(camera);
    delete static_cast<gm::ShaderNodeBase*>(constant);
}

TEST_F(MaterialTextureApiTest, DisplayTextureFrameBuffersNeedComputeDevices)
{
    // Emptied so that the message found below can only come from this call.
    OrvellApiTest::clearLog();
    EXPECT_EQ(CreateFrameBufferFromGLTexture(api.get(), "gl", 7), nullptr);
    EXPECT_EQ(getLastError(api.get()), 11);
    EXPECT_TRUE(OrvellApiTest::logContains("CreateFrameBufferFromGLTexture is not supported for Embree devices\n"));
}

TEST_F(MaterialTextureApiTest, RefractionClosuresShareOneZeroInput)
{
    // A dynamic cast gives null for any other material system, which the next line reports before
    // the pointer is used.
    GraphMaterialSystem* graph = dynamic_cast<GraphMaterialSystem*>(getMaterialSystem(api.get()));
    ASSERT_NE(graph, nullptr);
    // Called before counting, so that work pending from earlier does not show up in the numbers
    // below.
    clearRefractionInput(api.get());
    const u32 before = graph->getNumNodes();

    RenderContextNode* context = CreateRenderContext(api.get(), "rc");
    setCurrent(api.get(), context);
    gm::ShaderNodeBase* a = gm::ClosureRefraction::create();
    gm::ShaderNodeBase* b = gm::ClosureRefraction::create();
    // Setting a closure on the context adds it to the material system, one node each, but does not
    // yet create the shared input.
    setMaterial(api.get(), context, a);
    setMaterial(api.get(), context, b);
    EXPECT_EQ(graph->getNumNodes(), before + 2);

    // This call fills input 3 of both closures. With a and b the count was before + 2; one shared
    // constant makes it before + 3, where an input for each would give before + 4.
    clearRefractionInput(api.get());
    ASSERT_NE(a->getInput(3), nullptr);
    EXPECT_EQ(a->getInput(3), b->getInput(3));
    EXPECT_EQ(a->getInput(3)->getShaderNodeType(), kConstantTextureType);
    EXPECT_EQ(a->getInput(3)->getFloat4().x, 0.0f);
    EXPECT_EQ(graph->getNumNodes(), before + 3);
    // Both closures have their input by now, so a repeated call adds no node.
    clearRefractionInput(api.get());
    EXPECT_EQ(graph->getNumNodes(), before + 3);
}
