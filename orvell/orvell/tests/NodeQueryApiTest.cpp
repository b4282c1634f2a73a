// The node queries of the engine interface on a scene built through it: counts and lists by type,
// search by name, current objects, material-node inputs, text settings, and saving a frame buffer.

#include "ApiTestHelpers.h"

#include <orvell/orvell/ObjectApi.h>

#include <orvell/framebuffer/FrameBuffer.h>
#include <orvell/light/LightBase.h>
#include <orvell/material/graphmaterialsystem/ShaderNodeBase.h>
#include <orvell/shape/ShapeBase.h>
#include <orvell/material/ShaderNodeTypes.h>
#include <orvell/material/graphmaterialsystem/MaterialParamNames.h>
#include <orvell/rendercontext/RenderContextApi.h>
#include <orvell/rendercontext/RenderContextNode.h>
#include <orvell/scene/Camera.h>
#include <orvell/scene/Scene.h>
#include <orvellcommon/io/imageio/ImageIo.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

using namespace Orvell;

namespace
{
// Each test starts from a scene with one quad and one light attached, a current camera and a frame
// buffer, all made through interface calls. The objects have distinct names, so the tests can
// compare what a query answers by pointer.
struct NodeQueryTest : OrvellApiTest::CurrentContextTest
{
    NodeQueryTest()
    {
        scene = CreateScene(api.get(), "stage", context);
        camera = CreateCamera(api.get(), "eye");
        // The camera is never attached with sceneAttach; making it current is what lets the scene
        // list it and the current-object query answer it.
        setCurrent(api.get(), camera);
        const float p0[3] = {0, 0, 0}, p1[3] = {1, 0, 0}, p2[3] = {1, 1, 0}, p3[3] = {0, 1, 0};
        quad = CreateQuad(api.get(), "floor", p0, p1, p2, p3);
        sceneAttach(api.get(), scene, quad);
        lamp = CreateLight(api.get(), "lamp", 0);
        sceneAttach(api.get(), scene, lamp);
        frameBuffer = CreateFrameBuffer(api.get(), "beauty", 0);
    }
    // The creation references are the test's (the frame buffer is the context's alone); the scene
    // holds the engine's material and texture systems, which would outlive the engine state.
    ~NodeQueryTest() override
    {
        // The casts give the braced list one element type, which the loop needs to deduce it. The
        // scene comes last, after the objects that were attached to it.
        for (Node* object : {static_cast<Node*>(lamp), static_cast<Node*>(quad), static_cast<Node*>(camera),
                             static_cast<Node*>(scene)})
            releaseObject(object);
    }

    // The nodes of a list, read through the item query.
    std::vector<Node*> items(Node** list, u32 count)
    {
        // The count comes from a separate getNodeCount call, so it must belong to the same
        // container and type as the list. One that is too large would show up as null entries.
        std::vector<Node*> out;
        for (u32 i = 0; i < count; ++i)
            out.push_back(getNodeListItem(api.get(), list, s32(i)));
        return out;
    }

    Scene* scene = nullptr;
    Camera* camera = nullptr;
    ShapeBase* quad = nullptr;
    LightBase* lamp = nullptr;
    FrameBufferBase* frameBuffer = nullptr;
};
}  // namespace

TEST_F(NodeQueryTest, CountsAndListsByContainerAndType)
{
    // These checks stand here because a fatal assertion cannot be used in the fixture's
    // constructor, where the objects are made.
    ASSERT_NE(scene, nullptr);
    ASSERT_NE(quad, nullptr);
    ASSERT_NE(lamp, nullptr);
    ASSERT_NE(frameBuffer, nullptr);
    // No row expects more than one node, so the comparison does not depend on the order of a list.
    const struct
    {
        Node* container;
        s32 type;
        std::vector<Node*> expected;
    } cases[] = {
        {scene, NODE_SHAPE, {quad}},
        {scene, NODE_LIGHT, {lamp}},
        {scene, NODE_CAMERA, {camera}},
        {scene, NODE_SCENE, {}},
        {context, NODE_SHAPE, {quad}},
        {context, NODE_LIGHT, {lamp}},
        // A context answers only its attached nodes for a camera, never the scene's camera.
        {context, NODE_CAMERA, {}},
        {context, NODE_SCENE, {scene}},
        {context, NODE_FRAME_BUFFER, {frameBuffer}},
    };
    for (const auto& c : cases)
    {
        const u32 count = getNodeCount(api.get(), c.container, c.type);
        // A count of zero is a valid answer with code 0, as for scenes inside a scene.
        EXPECT_EQ(getLastError(api.get()), 0);
        EXPECT_EQ(count, u32(c.expected.size())) << c.container->getName() << " type " << c.type;
        Node** list = getNodeList(api.get(), c.container, c.type);
        ASSERT_NE(list, nullptr) << "an empty list is still a list";
        EXPECT_EQ(items(list, count), c.expected) << c.container->getName() << " type " << c.type;
        // The index equal to the count is the first one outside the list: 1 for the single quad, 0
        // for an empty list. It answers null.
        EXPECT_EQ(getNodeListItem(api.get(), list, s32(count)), nullptr) << "past the end";
        // The caller frees the list, and only after the last item has been read from it.
        freeNodeList(api.get(), list);
    }

    // Containers that are not walked, and none.
    for (Node* bad : {static_cast<Node*>(camera), static_cast<Node*>(nullptr)})
    {
        // A refused container also counts 0, so only the code tells it from an empty one: 1 here,
        // 0 in the table above.
        EXPECT_EQ(getNodeCount(api.get(), bad, NODE_SHAPE), 0u);
        EXPECT_EQ(getLastError(api.get()), 1);
        EXPECT_EQ(getNodeList(api.get(), bad, NODE_SHAPE), nullptr);
        EXPECT_EQ(getLastError(api.get()), 1);
    }
}

TEST_F(NodeQueryTest, MaterialNodesOfTheContext)
{
    // The engine's material system holds its built-in nodes ("grey" first) and materials.
    const auto names = [&](s32 type) {
        // Counts, lists and copies the names into strings before the list is freed, so the result
        // does not depend on the list.
        const u32 count = getNodeCount(api.get(), context, type);
        Node** list = getNodeList(api.get(), context, type);
        std::vector<std::string> out;
        for (Node* node : items(list, count))
            out.push_back(node->getName());
        freeNodeList(api.get(), list);
        return out;
    };
    const std::vector<std::string> nodes = names(NODE_MATERIAL);
    ASSERT_FALSE(nodes.empty());
    // The position is checked here, so a built-in node registered ahead of this one would break
    // the test. The material below is searched for at any position.
    EXPECT_EQ(nodes[0], "grey");
    const std::vector<std::string> descs = names(NODE_MATERIAL_DESC);
    EXPECT_NE(std::find(descs.begin(), descs.end(), "DefaultMaterialDesc"), descs.end());

    Node* diffuse = CreateShaderNode(api.get(), NODE_CLOSURE_DIFFUSE);
    ASSERT_NE(diffuse, nullptr);

    // Input names come from the node type's table.
    EXPECT_EQ(getMaterialInputCount(diffuse), s32(static_cast<gm::ShaderNodeBase*>(diffuse)->getNumInputs()));
    EXPECT_EQ(getLastError(api.get()), 0);
    EXPECT_STREQ(getMaterialInputName(diffuse, 0), getMaterialParamName(NODE_CLOSURE_DIFFUSE, 0));
    // An index with no input answers null with code 0. A wrong object also answers null, but with
    // code 1, so the two can be told apart.
    EXPECT_EQ(getMaterialInputName(diffuse, 6), nullptr);
    EXPECT_EQ(getLastError(api.get()), 0);
    for (Node* bad : {static_cast<Node*>(camera), static_cast<Node*>(nullptr)})
    {
        EXPECT_EQ(getMaterialInputCount(bad), 0);
        EXPECT_EQ(getLastError(api.get()), 1);
        EXPECT_EQ(getMaterialInputName(bad, 0), nullptr);
        EXPECT_EQ(getLastError(api.get()), 1);
    }
    diffuse->release();  // the creation reference: the node joined no material system
}

TEST_F(NodeQueryTest, FindByNameAndCurrentObjects)
{
    // Names are compared with their case: "floor" finds the quad and "Floor" finds nothing. A miss
    // is null with code 0, not an error.
    const struct
    {
        const char* name;
        Node* expected;
    } cases[] = {
        {"rc", context}, {"stage", scene}, {"beauty", frameBuffer}, {"floor", quad},
        {"lamp", lamp},  {"eye", camera},  {"Floor", nullptr},      {"nothing", nullptr},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(findNodeByName(api.get(), c.name), c.expected) << c.name;
        EXPECT_EQ(getLastError(api.get()), 0) << c.name;
    }
    // With no container given, the answer is the engine's own current object. Shapes have no
    // current one, so that query is null although the scene holds a quad.
    EXPECT_EQ(getCurrentNode(api.get(), nullptr, NODE_RENDER_CONTEXT), context);
    EXPECT_EQ(getCurrentNode(api.get(), nullptr, NODE_SCENE), scene);
    EXPECT_EQ(getCurrentNode(api.get(), nullptr, NODE_CAMERA), camera);
    EXPECT_EQ(getCurrentNode(api.get(), nullptr, NODE_SHAPE), nullptr);
    EXPECT_EQ(getCurrentScene(api.get()), scene);

    // Nothing is created in this second engine, so a non-null answer would mean that objects leak
    // from one engine into another.
    OrvellApiTest::ApiHolder other(create(DEVICE_CPU, 16, 16, 0));
    EXPECT_EQ(findNodeByName(other.get(), "rc"), nullptr);
    EXPECT_EQ(getCurrentNode(other.get(), nullptr, NODE_RENDER_CONTEXT), nullptr);
    EXPECT_EQ(getCurrentScene(other.get()), nullptr);
}

TEST_F(NodeQueryTest, SamplerTypeText)
{
    setString(api.get(), context, "samplertype", "random");
    EXPECT_STREQ(getString(api.get(), context, "samplertype"), "random");
    // The parameter name is compared exactly. An unknown name on a context is null with code 0,
    // while asking an object that is not a context, as below, gives code 1.
    EXPECT_EQ(getString(api.get(), context, "SamplerType"), nullptr);
    EXPECT_EQ(getLastError(api.get()), 0);
    EXPECT_EQ(getString(api.get(), scene, "samplertype"), nullptr);
    EXPECT_EQ(getLastError(api.get()), 1);
}

TEST_F(NodeQueryTest, SaveFrameBufferWritesTheImage)
{
    // Unlike the fixture's frame buffer, this one belongs to the test, which releases it after the
    // last save.
    FrameBufferBase* fb = createFrameBuffer(FB_RGBA32, nullptr);
    fb->setName("host");
    fb->resize(3, 2);
    // Six pixels fill the 3 by 2 frame. They are all alike, so checking the first one holds
    // whatever the row order of the file.
    std::vector<float4> pixels(6, make_float4(0.5f, 0.25f, 1.f, 1.f));
    fb->writeRect(0, 3, 0, 2, pixels.data());
    // The process id keeps runs at the same time out of each other's directory.
    const std::string dir = (std::filesystem::temp_directory_path() / ("save-fb-" + std::to_string(::getpid()))).string();
    std::filesystem::create_directories(dir);
    const std::string png = dir + "/out.png";
    saveFrameBuffer(api.get(), fb, png.c_str());
    EXPECT_EQ(getLastError(api.get()), 0);
    int2 size{0, 0};
    // The reader hands over an array that the caller must free with delete[].
    float4* back = ImageIo::getInstance()->read(png.c_str(), &size);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(size.x, 3);
    EXPECT_EQ(size.y, 2);
    // Half of 255 is 127.5, so an 8-bit channel holds 127 or 128, and both read back within 1/255
    // of 0.5. The value 1 is stored exactly as 255, hence the tighter bound on the next line.
    EXPECT_NEAR(back[0].x, 0.5f, 1.f / 255.f + 1e-6f);
    EXPECT_NEAR(back[0].z, 1.f, 1e-6f);
    delete[] back;

    // No writer for the suffix: nothing is written and the call says so; other objects are ignored.
    const std::string odd = dir + "/out.unknownformat";
    saveFrameBuffer(api.get(), fb, odd.c_str());
    EXPECT_EQ(getLastError(api.get()), 4);
    EXPECT_FALSE(std::filesystem::exists(odd));
    saveFrameBuffer(api.get(), camera, png.c_str());
    EXPECT_EQ(getLastError(api.get()), 0);
    fb->release();
    std::error_code ec;
    // Passing an error code keeps a failed clean-up from throwing and failing the test.
    std::filesystem::remove_all(dir, ec);
}
