// Node creation and deletion on the renderer over nodes as the library builds them: creation
// data refused before any engine object, grid voxel coordinates, display-texture formats, scene
// lists left by deleted nodes, nodes owned by material nodes and engine references to deleted
// buffers.

#include <orvell/glstandin/StandInGlInterop.h>
#include <orvell/material/graphmaterialsystem/GraphMaterialSystem.h>
#include <orvell/material/graphmaterialsystem/MaterialParamNames.h>
#include <orvell/material/graphmaterialsystem/ShaderNodeBase.h>
#include <orvell/framebuffer/FrameBuffer.h>
#include <orvell/orvell/ApiImpl.h>
#include <orvell/orvell/ObjectApi.h>
#include <orvell/renderer/Renderer.h>
#include <orvell/scene/DataBuffer.h>

#include <cmx/cmx/cl/GlInterop.h>

#include <ContextSupport.h>

#include <scenegraph/HxException.h>
#include <vlm/tables/InputNames.h>

#include <vlm/model/FaceMaterialChange.h>
#include <orvell/shape/ShapeBase.h>
#include <orvell/material/graphmaterialsystem/GraphMaterialDesc.h>

#include "RendererTestUtil.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace Orvell
{
namespace
{
using rendertest::expectRefused;

using ApiNode = HalvexSG::Node;
using NodeSet = std::set<ApiNode*>;

// Builds nodes through the scene graph with their creation data filled in beforehand, so the
// renderer sees a node in the state the library would hand it. The graph owns what create()
// returns; tests delete nodes through graph().DeleteNode and afterwards use the old pointers for
// comparison and lookup, not for reading.
class RendererNodeTest : public rendertest::RendererFixture
{
protected:
    void TearDown() override
    {
        // Zero means no watch was registered. The callback captures this fixture, so it has to go
        // while the fixture and the graph still exist, hence before the base class tears down.
        if (m_watch != 0)
            graph().UnregisterCallback(m_watch);
        RendererFixture::TearDown();
    }

    // Makes a node of the given type and lets init fill its creation data. An exception raised
    // while the node is being created leaves through this call, which is what the refusal tests
    // catch.
    ApiNode* create(NodeTypes type, const std::function<void(ApiNode*)>& init = nullptr)
    {
        return graph().CreateNode(type, [&](ApiNode* n) {
            // The scene graph is copied from the context before init runs, so init can rely on it
            // and a test need not set it.
            n->AddProperty<vlm::SharedSceneGraph>(HxKey::SceneGraph,
                                                  m_context->GetProperty<vlm::SharedSceneGraph>(HxKey::SceneGraph));
            if (init)
                init(n);
        });
    }

    // Creation data of a one-triangle mesh.
    static void triangle(ApiNode* n)
    {
        // Static storage keeps the arrays alive after this function returns, so the mesh data
        // stays valid even if the properties refer to the arrays instead of copying them. Meshes
        // made here share the same values, so they must not be modified.
        static float vertices[] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
        static int indices[] = {0, 1, 2};
        static int faceSizes[] = {3};
        n->GetProperty<vlm::FloatArrayRef>(1285) = vertices;
        n->GetProperty<vlm::UInt64>(1282) = 3;
        n->GetProperty<vlm::UInt64>(1292) = 12;
        n->GetProperty<vlm::IntArrayRef>(1288) = indices;
        n->GetProperty<vlm::UInt64>(1295) = 4;
        n->GetProperty<vlm::IntArrayRef>(1298) = faceSizes;
        n->GetProperty<vlm::UInt64>(1281) = 1;
    }

    // Creation data of a 1 x 1 image of four bytes.
    static void oneTexel(ApiNode* n)
    {
        // The bytes come from new[], so the array form of the deleter is needed; a plain delete on
        // them would be undefined behaviour.
        vlm::SharedBytes texel(new unsigned char[4]{255, 128, 0, 255}, std::default_delete<unsigned char[]>());
        n->GetProperty<_vlm_image_desc>(770) = {1, 1, 1, 0, 0};
        n->GetProperty<vlm::SharedBytes>(771) = texel;
    }

    // A buffer node of one float; the renderer makes its data buffer.
    ApiNode* oneFloatBuffer()
    {
        return create(NodeTypes::Buffer, [&](ApiNode* n) {
            vlm::SharedBytes value(new unsigned char[4]{0, 0, 128, 63}, std::default_delete<unsigned char[]>());
            // Descriptor and byte count have to agree: one element of one 32-bit float is four
            // bytes.
            n->GetProperty<_vlm_buffer_desc>(848) = {1, VLM_BUFFER_ELEMENT_TYPE_FLOAT32, 1};
            n->GetProperty<vlm::SharedBytes>(849) = value;
        });
    }

    // Records every list change announced on a scene.
    void watchSceneLists()
    {
        // The id is kept so that TearDown can remove the callback. Call this after the scenes have
        // been filled, so that m_changes starts with the changes the test wants to see.
        m_watch = graph().RegisterCallback(
            SceneGraphEvent::PropertyChanged,
            HalvexSG::SceneGraph::PropertyCallback([this](ApiNode* node, const unsigned& key, void* change) {
                // Property changes of other node types, and scene changes that carry no change
                // object, are passed over.
                if (node->GetType() == NodeTypes::Scene && change != nullptr)
                {
                    // The pointer arrives as void*, so this cast is unchecked and relies on scene
                    // list changes carrying a NodeListChange. The fields are copied out because
                    // the object may live no longer than the notification, as with the stack-built
                    // ones further down.
                    auto* c = static_cast<HalvexSG::NodeListChange*>(change);
                    m_changes.push_back({node, key, c->GetAction(), c->GetNode()});
                }
            }));
    }

    // One announced list change. By the time a test reads it, node may already be deleted, so
    // compare the pointer and do not follow it.
    struct Change
    {
        ApiNode* scene;
        unsigned key;
        std::int32_t action;
        ApiNode* node;
    };

    // Registration id of the scene watch; zero while there is none.
    HalvexSG::CallbackId m_watch = 0;
    std::vector<Change> m_changes;
};

TEST(RendererGridTest, VoxelCoordinatesOfEachTopology)
{
    // With x running fastest, a linear index i in a 2 x 3 x 4 grid gives x = i % 2, y = (i / 2) %
    // 3 and z = i / 6. So 7 becomes (1, 0, 1), and 23, the last of the 24 cells, becomes (1, 2,
    // 3).
    const std::uint64_t linear[] = {7, 0, 23};
    // Three indices come with 12 bytes of values, four bytes for each index; the refusal test
    // below shows that a shorter value block is an error.
    auto voxels = Renderer::GridVoxelCoordinates(2, 3, 4, linear, 3, VLM_GRID_INDICES_TOPOLOGY_I_U64, 12, nullptr);
    ASSERT_EQ(voxels.size(), 3u);
    EXPECT_EQ(voxels[0].x, 1);
    EXPECT_EQ(voxels[0].y, 0);
    EXPECT_EQ(voxels[0].z, 1);
    EXPECT_EQ(voxels[2].x, 1);
    EXPECT_EQ(voxels[2].y, 2);
    EXPECT_EQ(voxels[2].z, 3);

    // In an xyz topology one index is three consecutive integers, so the count passed below is 1
    // and not 3. The coordinates come back as given.
    const std::uint32_t triple[] = {1, 2, 3};
    voxels = Renderer::GridVoxelCoordinates(2, 3, 4, triple, 1, VLM_GRID_INDICES_TOPOLOGY_XYZ_S32, 4, nullptr);
    ASSERT_EQ(voxels.size(), 1u);
    EXPECT_EQ(voxels[0].x, 1);
    EXPECT_EQ(voxels[0].y, 2);
    EXPECT_EQ(voxels[0].z, 3);

    // A count of zero gives an empty result and no error, even with a null index pointer and no
    // value bytes.
    EXPECT_TRUE(Renderer::GridVoxelCoordinates(2, 3, 4, nullptr, 0, VLM_GRID_INDICES_TOPOLOGY_I_S64, 0, nullptr)
                    .empty());
}

TEST(RendererGridTest, EntriesOutsideTheGridOrItsValuesAreRefused)
{
    // 24 is the first linear index past the grid, since 2 * 3 * 4 cells are numbered 0 to 23.
    const std::uint64_t pastEnd[] = {24};
    const std::int64_t negative[] = {-1};
    // x may be 0 or 1 in a grid two cells wide, so 2 is the smallest x that has to be refused.
    // Checking each axis matters: folded into a linear index, (2, 0, 0) would land on the valid
    // cell (0, 1, 0).
    const std::uint32_t wideX[] = {2, 0, 0};
    const std::int32_t negativeY[] = {0, -1, 0};
    // Index 7 lies inside the grid, so the two cases that use it can fail only for their own
    // reason: three value bytes where one index needs four, and a topology value that is not
    // recognised.
    const std::uint64_t seven[] = {7};
    struct Case
    {
        const void* indices;
        std::uint32_t topology;
        std::uint64_t valueBytes;
        const char* text;
    } cases[] = {
        {pastEnd, VLM_GRID_INDICES_TOPOLOGY_I_U64, 4, "OnNodeCreate Grid index outside the grid"},
        {negative, VLM_GRID_INDICES_TOPOLOGY_I_S64, 4, "OnNodeCreate Grid index outside the grid"},
        {wideX, VLM_GRID_INDICES_TOPOLOGY_XYZ_U32, 4, "OnNodeCreate Grid index outside the grid"},
        {negativeY, VLM_GRID_INDICES_TOPOLOGY_XYZ_S32, 4, "OnNodeCreate Grid index outside the grid"},
        {seven, VLM_GRID_INDICES_TOPOLOGY_I_U64, 3, "OnNodeCreate Grid bad value count"},
        {seven, 0x954, 4, "OnNodeCreate Grid bad indicesTopology"},
    };
    for (const Case& c : cases)
    {
        // ADD_FAILURE is reached when nothing was thrown. It is not fatal, so the remaining cases
        // still run, and the expected text names the case that went wrong.
        try
        {
            Renderer::GridVoxelCoordinates(2, 3, 4, c.indices, 1, c.topology, c.valueBytes, nullptr);
            ADD_FAILURE() << c.text;
        }
        catch (const HxException& e)
        {
            EXPECT_EQ(e.GetErrorCode(), VLM_ERROR_INVALID_PARAMETER);
            EXPECT_STREQ(e.what(), c.text);
        }
    }
}

TEST(RendererGlFormatTest, OnlyFourFloatFormatsAreTaken)
{
    // Two formats map to a component type, one to 16-bit and one to 32-bit floats.
    EXPECT_EQ(Renderer::GlTextureComponentType(0x881A, nullptr), std::uint32_t(VLM_COMPONENT_TYPE_FLOAT16));
    EXPECT_EQ(Renderer::GlTextureComponentType(0x8814, nullptr), std::uint32_t(VLM_COMPONENT_TYPE_FLOAT32));
    // Other formats, zero included, raise the unsupported-format error and are not mapped to some
    // default component type.
    for (std::int32_t format : {0x805B, 0x8058, 0})
    {
        try
        {
            Renderer::GlTextureComponentType(format, nullptr);
            ADD_FAILURE() << format;
        }
        catch (const HxException& e)
        {
            EXPECT_EQ(e.GetErrorCode(), VLM_ERROR_UNSUPPORTED_IMAGE_FORMAT);
        }
    }
}

TEST_F(RendererNodeTest, CreationDataThatMakesNoEngineObjectIsRefused)
{
    // Captured by reference in the grid case below, as are value and uv, so these locals must stay
    // in scope until the loop over the cases has finished.
    const std::uint64_t outside[] = {100};
    const float value = 1.0f;
    float uv[2] = {0.0f, 0.0f};
    struct Case
    {
        // Each init sets just the properties its case needs; status and text are the error code
        // and message with which the creation must fail.
        NodeTypes type;
        std::function<void(ApiNode*)> init;
        int status;
        const char* text;
    } cases[] = {
        {NodeTypes::Image, [](ApiNode* n) { n->GetProperty<_vlm_image_format>(769) = {4, 0}; },
         VLM_ERROR_INVALID_PARAMETER, "wrong format.type"},
        {NodeTypes::Buffer, [](ApiNode* n) { n->GetProperty<_vlm_buffer_desc>(848) = {4, 3, 1}; },
         VLM_ERROR_INVALID_PARAMETER, "wrong desc.element_type"},
        {NodeTypes::Mesh, [&](ApiNode* n) { n->GetProperty<vlm::FloatArrayRef>(1300) = uv; },
         VLM_ERROR_INVALID_PARAMETER, "Orvell: Can't create Mesh Orvell object ////"},
        {NodeTypes::Grid,
         [&](ApiNode* n) {
             // The grid has 2 * 3 * 4 = 24 cells, so the single index 100 lies outside it. One
             // eight-byte index comes with one four-byte value, so the value count is right and
             // the index is what gets refused.
             n->GetProperty<vlm::UInt64>(2352) = 2;
             n->GetProperty<vlm::UInt64>(2353) = 3;
             n->GetProperty<vlm::UInt64>(2354) = 4;
             n->GetProperty<vlm::SharedBytes>(2358) =
                 vlm::SharedBytes(new unsigned char[8], std::default_delete<unsigned char[]>());
             std::memcpy(n->GetProperty<vlm::SharedBytes>(2358).get(), outside, 8);
             n->GetProperty<vlm::SharedBytes>(2355) =
                 vlm::SharedBytes(new unsigned char[4], std::default_delete<unsigned char[]>());
             std::memcpy(n->GetProperty<vlm::SharedBytes>(2355).get(), &value, 4);
             n->GetProperty<vlm::UInt64>(2356) = 4;
             n->GetProperty<vlm::UInt64>(2359) = 1;
         },
         VLM_ERROR_INVALID_PARAMETER, "OnNodeCreate Grid index outside the grid"},
    };
    for (const Case& c : cases)
    {
        // A refused creation must leave the graph as it was: the count taken here has to be the
        // same afterwards, or a half-made node would stay behind.
        const std::size_t before = graph().GetNodes().size();
        expectRefused([&] { create(c.type, c.init); }, c.status, c.text);
        EXPECT_EQ(graph().GetNodes().size(), before) << c.text;
    }
    // A frame buffer of 8-bit components has no engine counterpart.
    try
    {
        // Checked by error code alone, apart from the table, whose cases also compare the message.
        create(NodeTypes::FrameBuffer, [](ApiNode* n) { n->GetProperty<_vlm_image_format>(4865) = {4, 1}; });
        ADD_FAILURE();
    }
    catch (const HxException& e)
    {
        EXPECT_EQ(e.GetErrorCode(), VLM_ERROR_UNSUPPORTED_IMAGE_FORMAT);
    }

    // Without a second texture-coordinate channel nothing is compared; with both channels alike
    // the mesh is taken.
    ApiNode* plain = create(NodeTypes::Mesh, triangle);
    // Being listed means that the renderer has taken the node on.
    EXPECT_TRUE(m_renderer->isListed(plain));
    // Both channels refer to the same two floats, so a comparison finds them equal. The array is a
    // local of this test, which is why the mesh is deleted before the test returns.
    ApiNode* both = create(NodeTypes::Mesh, [&](ApiNode* n) {
        triangle(n);
        n->GetProperty<vlm::FloatArrayRef>(1287) = uv;
        n->GetProperty<vlm::FloatArrayRef>(1300) = uv;
    });
    EXPECT_TRUE(m_renderer->isListed(both));
    graph().DeleteNode(plain);
    graph().DeleteNode(both);
}

TEST_F(RendererNodeTest, DeletedShapesAndLightsLeaveEveryScene)
{
    // The mesh and the other shape go into both scenes, the light into the second one alone. That
    // separates a deletion two scenes must hear of from one that concerns a single scene.
    ApiNode* first = create(NodeTypes::Scene);
    ApiNode* second = create(NodeTypes::Scene);
    ApiNode* mesh = create(NodeTypes::Mesh, triangle);
    ApiNode* light = create(NodeTypes::PointLight);
    ApiNode* other = create(NodeTypes::Mesh, triangle);
    for (ApiNode* scene : {first, second})
    {
        // GetProperty returns a reference, and inserting through it announces nothing. The lists
        // can therefore be filled without leaving entries in m_changes.
        scene->GetProperty<NodeSet>(1796).insert(mesh);
        scene->GetProperty<NodeSet>(1796).insert(other);
    }
    second->GetProperty<NodeSet>(1797).insert(light);
    watchSceneLists();

    graph().DeleteNode(mesh);
    ASSERT_EQ(m_changes.size(), 2u);
    // A set, because the order in which the scenes are visited is not part of the contract. Two
    // changes that cover two different scenes mean that each scene was told once.
    std::set<ApiNode*> told;
    for (const Change& c : m_changes)
    {
        told.insert(c.scene);
        EXPECT_EQ(c.key, 1796u);
        // Action 1 stands for a removal, 0 for an addition, as in announce() further down.
        EXPECT_EQ(c.action, 1);
        EXPECT_EQ(c.node, mesh);
    }
    EXPECT_EQ(told, (std::set<ApiNode*>{first, second}));
    // The neighbour stays in both lists: removing one shape must not disturb the rest.
    EXPECT_EQ(first->GetProperty<NodeSet>(1796), NodeSet{other});
    EXPECT_EQ(second->GetProperty<NodeSet>(1796), NodeSet{other});
    EXPECT_FALSE(m_renderer->isListed(mesh));

    m_changes.clear();
    graph().DeleteNode(light);
    // The first scene never held the light, so it gets no notification.
    ASSERT_EQ(m_changes.size(), 1u);
    EXPECT_EQ(m_changes[0].scene, second);
    EXPECT_EQ(m_changes[0].key, 1797u);
    EXPECT_TRUE(second->GetProperty<NodeSet>(1797).empty());

    // A deleted scene is no longer visited.
    graph().DeleteNode(first);
    // Cleared after the scene is gone, so that whatever its own deletion announced does not count
    // towards the next check.
    m_changes.clear();
    graph().DeleteNode(other);
    ASSERT_EQ(m_changes.size(), 1u);
    EXPECT_EQ(m_changes[0].scene, second);
    graph().DeleteNode(second);
}

TEST_F(RendererNodeTest, MaterialNodeDeletesTheNodesItOwnsOnce)
{
    std::vector<ApiNode*> deleted;
    // The callback writes into the local vector, so it is unregistered before the checks begin and
    // well before the vector goes out of scope.
    const HalvexSG::CallbackId id = graph().RegisterCallback(
        SceneGraphEvent::NodeDeleted, HalvexSG::SceneGraph::NodeCallback([&](ApiNode* n) { deleted.push_back(n); }));
    auto material = [&](unsigned int type) {
        return create(NodeTypes::MaterialNode, [&](ApiNode* n) {
            // The type has to be in place during creation, because the renderer picks the kind of
            // shader node from it.
            n->GetProperty<unsigned int>(0x1101) = type;
            n->AddProperty<VelkorLumetra::float3>(VLM_MATERIAL_INPUT_VALUE, VelkorLumetra::float3(0, 0, 0, 0));
        });
    };
    ApiNode* standard = material(VLM_MATERIAL_NODE_BLEND);
    ApiNode* diffuse = material(VLM_MATERIAL_NODE_DIFFUSE);
    ApiNode* coat = material(VLM_MATERIAL_NODE_DIFFUSE);
    ApiNode* constant = material(VLM_MATERIAL_NODE_CONSTANT_TEXTURE);
    // The flag under key -10 goes together with two places that name other nodes: the component
    // map under -9 and the node set under -8. Deleting this node must delete the nodes found in
    // both.
    standard->GetProperty<bool>(static_cast<HalvexSG::PropertyKey>(-10)) = true;
    // The last entry maps a component to the material itself. Deleting the entries blindly would
    // start a second deletion of the node already being deleted; the count of one for it below
    // guards against that.
    standard->AddProperty<std::map<StandardMaterialComponent, void*>>(
        static_cast<HalvexSG::PropertyKey>(-9),
        {{Diffuse, diffuse}, {static_cast<StandardMaterialComponent>(2), coat},
         {static_cast<StandardMaterialComponent>(8), standard}});
    standard->GetProperty<NodeSet>(static_cast<HalvexSG::PropertyKey>(-8)).insert(constant);

    // This single call is expected to remove four nodes: the material, two from the map and one
    // from the set.
    graph().DeleteNode(standard);
    graph().UnregisterCallback(id);
    // Every owned node once, before the material itself finished; the material once.
    std::multiset<ApiNode*> counted(deleted.begin(), deleted.end());
    EXPECT_EQ(counted.count(diffuse), 1u);
    EXPECT_EQ(counted.count(coat), 1u);
    EXPECT_EQ(counted.count(constant), 1u);
    EXPECT_EQ(counted.count(standard), 1u);
    EXPECT_FALSE(graph().ContainsNode(diffuse));
    EXPECT_FALSE(graph().ContainsNode(constant));
}

TEST_F(RendererNodeTest, DeletedBufferLeavesNoResourceInShaderNodes)
{
    ApiNode* buffer = oneFloatBuffer();
    // The dynamic_cast also checks the kind of the engine object; any other kind gives null and
    // ends the test at the assertion.
    auto* engineBuffer = dynamic_cast<DataBuffer*>(Renderer::FindEngineObject(buffer));
    ASSERT_NE(engineBuffer, nullptr);
    ApiNode* material = create(NodeTypes::MaterialNode, [&](ApiNode* n) {
        n->GetProperty<unsigned int>(0x1101) = VLM_MATERIAL_NODE_BUFFER_SAMPLER;
        // The input exists but is empty, so the SetProperty below is what makes the connection.
        n->AddProperty<ApiNode*>(VLM_MATERIAL_INPUT_DATA, nullptr);
    });
    gm::ShaderNodeBase* sampler = Renderer::FindShaderNode(material);
    ASSERT_NE(sampler, nullptr);
    material->SetProperty<ApiNode*>(VLM_MATERIAL_INPUT_DATA, buffer);
    // For a buffer sampler, input word 0 holds the address of the engine buffer as a plain 64-bit
    // number. Nothing in such a number keeps the buffer alive.
    EXPECT_EQ(sampler->getInputWord(0), reinterpret_cast<std::uint64_t>(engineBuffer));

    graph().DeleteNode(buffer);
    // The deletion has to zero the word itself. Otherwise the shader node would keep the address
    // of a freed buffer and hand it on at the next use.
    EXPECT_EQ(sampler->getInputWord(0), 0u);
    graph().DeleteNode(material);
}

TEST_F(RendererNodeTest, NodeWithoutEngineObjectIsDeleted)
{
    // Nodes whose engine object was never recorded go without an error.
    for (NodeTypes type : {NodeTypes::Image, NodeTypes::FrameBuffer, NodeTypes::Camera, NodeTypes::Buffer,
                           NodeTypes::EnvironmentLight, NodeTypes::Grid})
    {
        ApiNode* node = create(type, [](ApiNode* n) {
            // A frame buffer needs a component type the engine supports, or the creation itself
            // would already be refused.
            if (n->GetType() == NodeTypes::FrameBuffer)
                n->GetProperty<_vlm_image_format>(4865) = {4, VLM_COMPONENT_TYPE_FLOAT32};
            // Zero elements: a buffer without data is accepted and must also be deleted without an
            // error.
            if (n->GetType() == NodeTypes::Buffer)
                n->GetProperty<_vlm_buffer_desc>(848) = {0, VLM_BUFFER_ELEMENT_TYPE_INT32, 1};
            if (n->GetType() == NodeTypes::Image)
                oneTexel(n);
            // The engine refuses grids without voxels.
            if (n->GetType() == NodeTypes::Grid)
                for (unsigned key : {2352u, 2353u, 2354u})
                    n->GetProperty<vlm::UInt64>(key) = 1;
        });
        // Deletion must not throw, and afterwards the node must be gone from the graph as well as
        // from the renderer's own list.
        EXPECT_NO_THROW(graph().DeleteNode(node));
        EXPECT_FALSE(graph().ContainsNode(node));
        EXPECT_FALSE(m_renderer->isListed(node));
    }
}
}  // namespace
}  // namespace Orvell

namespace Orvell
{
namespace
{
class RendererMaterialTest : public RendererNodeTest
{
protected:
    // Every material node made here gets a value and an operator property, whatever its type, so a
    // test can change a property its type does not use. The keys in nodeInputs become node inputs
    // that start out unconnected.
    ApiNode* material(unsigned int type, std::initializer_list<unsigned int> nodeInputs)
    {
        return create(NodeTypes::MaterialNode, [&](ApiNode* n) {
            n->GetProperty<unsigned int>(0x1101) = type;
            n->AddProperty<VelkorLumetra::float3>(VLM_MATERIAL_INPUT_VALUE, VelkorLumetra::float3(0, 0, 0, 0));
            n->AddProperty<unsigned int>(VLM_MATERIAL_INPUT_OP, 0);
            for (unsigned int key : nodeInputs)
                n->AddProperty<ApiNode*>(key, nullptr);
        });
    }
};

TEST_F(RendererMaterialTest, ValuesReachTheShaderNodeAndReadBack)
{
    ApiNode* arithmetic = material(VLM_MATERIAL_NODE_ARITHMETIC, {});
    gm::ShaderNodeBase* sh = Renderer::FindShaderNode(arithmetic);
    ASSERT_NE(sh, nullptr);
    arithmetic->SetProperty<unsigned int>(VLM_MATERIAL_INPUT_OP, 3);
    // The public operator number is translated before it is stored as value 4 of the shader node.
    // Reading it back gives the public number again, here 3.
    EXPECT_EQ(sh->getValue(4), std::int32_t(m_renderer->GetArithmeticOp(3)));
    // The asked input is not consulted.
    EXPECT_EQ(m_renderer->MaterialNodeGetInputUint(arithmetic, 0), 3u);
    EXPECT_EQ(m_renderer->MaterialNodeGetInputUint(arithmetic, 77), 3u);

    ApiNode* constant = material(VLM_MATERIAL_NODE_CONSTANT_TEXTURE, {});
    constant->SetProperty<VelkorLumetra::float3>(VLM_MATERIAL_INPUT_VALUE, VelkorLumetra::float3(0.5f, 0.25f, 2, 1));
    // Despite its name, this float3 carries four components, and all four have to survive the way
    // to the shader node and back.
    const VelkorLumetra::float3 v = m_renderer->MaterialNodeGetInputFloat4(constant, 0);
    EXPECT_EQ(v.x, 0.5f);
    EXPECT_EQ(v.y, 0.25f);
    EXPECT_EQ(v.z, 2.0f);
    EXPECT_EQ(v.w, 1.0f);

    // A four-float input of any other type sends nothing.
    ApiNode* diffuse = material(VLM_MATERIAL_NODE_DIFFUSE, {VLM_MATERIAL_INPUT_COLOR});
    // The property exists on this node because material() adds it to every type. The change is
    // accepted, but a diffuse node does not take it over, so the value reads back as zero.
    diffuse->SetProperty<VelkorLumetra::float3>(VLM_MATERIAL_INPUT_VALUE, VelkorLumetra::float3(1, 1, 1, 1));
    const VelkorLumetra::float3 none = m_renderer->MaterialNodeGetInputFloat4(diffuse, 0);
    EXPECT_EQ(none.x, 0.0f);
    for (ApiNode* n : {arithmetic, constant, diffuse})
        graph().DeleteNode(n);
}

TEST_F(RendererMaterialTest, LinksAndRefusedInputs)
{
    ApiNode* constant = material(VLM_MATERIAL_NODE_CONSTANT_TEXTURE, {});
    // Key 40 is added as a property although the diffuse type has no slot for it, so that the
    // refused connection below fails on the slot lookup and not on an absent property.
    ApiNode* diffuse = material(VLM_MATERIAL_NODE_DIFFUSE, {VLM_MATERIAL_INPUT_COLOR, 40});
    gm::ShaderNodeBase* sh = Renderer::FindShaderNode(diffuse);
    // Slots depend on both the material type and the input key. A pair without a slot gives
    // NO_INPUT_SLOT, which must not be used as an index.
    const std::uint32_t slot = Renderer::GetInputSlot(VLM_MATERIAL_NODE_DIFFUSE, VLM_MATERIAL_INPUT_COLOR);
    ASSERT_NE(slot, Renderer::NO_INPUT_SLOT);
    diffuse->SetProperty<ApiNode*>(VLM_MATERIAL_INPUT_COLOR, constant);
    // The link runs between shader nodes: connecting two graph nodes puts the source's shader node
    // into the slot, and setting the property to null empties it.
    EXPECT_EQ(sh->getInput(int(slot)), Renderer::FindShaderNode(constant));
    diffuse->SetProperty<ApiNode*>(VLM_MATERIAL_INPUT_COLOR, nullptr);
    EXPECT_EQ(sh->getInput(int(slot)), nullptr);

    // Makes sure the next check tests what it is meant to: if key 40 ever gained a slot, the
    // connection would be valid and there would be nothing to refuse.
    ASSERT_EQ(Renderer::GetInputSlot(VLM_MATERIAL_NODE_DIFFUSE, 40), Renderer::NO_INPUT_SLOT);
    expectRefused([&] { diffuse->SetProperty<ApiNode*>(40, constant); }, VLM_ERROR_INVALID_PARAMETER,
                  "can't apply the setting");
    // The node holding the links is deleted before the node they may point to.
    graph().DeleteNode(diffuse);
    graph().DeleteNode(constant);
}

TEST_F(RendererMaterialTest, ImageTextureKeepsItsTextureUntilItsDataInputGoes)
{
    ApiNode* buffer = oneFloatBuffer();
    auto* engineBuffer = dynamic_cast<DataBuffer*>(Renderer::FindEngineObject(buffer));
    ASSERT_NE(engineBuffer, nullptr);
    ApiNode* uv = material(VLM_MATERIAL_NODE_CONSTANT_TEXTURE, {});
    ApiNode* textured = material(VLM_MATERIAL_NODE_IMAGE_TEXTURE, {VLM_MATERIAL_INPUT_DATA, VLM_MATERIAL_INPUT_UV});
    gm::ShaderNodeBase* sh = Renderer::FindShaderNode(textured);
    const int uvSlot = int(Renderer::GetInputSlot(VLM_MATERIAL_NODE_IMAGE_TEXTURE, VLM_MATERIAL_INPUT_UV));
    // Slot 0 is where the texture lives, so the uv input must have another slot; if both shared
    // one, the checks on slot 0 below would say nothing.
    ASSERT_GT(uvSlot, 0);

    // A buffer on an image texture is stored nowhere in the shader node.
    textured->SetProperty<ApiNode*>(VLM_MATERIAL_INPUT_DATA, buffer);
    EXPECT_EQ(sh->getInputWord(0), 0u);

    // Disconnecting the uv input unlinks it; only the data input's disconnection clears slot 0.
    sh->setResource(engineBuffer);
    textured->SetProperty<ApiNode*>(VLM_MATERIAL_INPUT_UV, uv);
    EXPECT_EQ(sh->getInput(uvSlot), Renderer::FindShaderNode(uv));
    textured->SetProperty<ApiNode*>(VLM_MATERIAL_INPUT_UV, nullptr);
    EXPECT_EQ(sh->getInput(uvSlot), nullptr);
    // Clearing slot 0 on any disconnection would drop the texture as soon as the uv input was
    // unplugged.
    EXPECT_EQ(sh->getInputWord(0), reinterpret_cast<std::uint64_t>(engineBuffer));
    textured->SetProperty<ApiNode*>(VLM_MATERIAL_INPUT_DATA, nullptr);
    EXPECT_EQ(sh->getInputWord(0), 0u);

    for (ApiNode* n : {textured, uv, buffer})
        graph().DeleteNode(n);
}
}  // namespace
}  // namespace Orvell

namespace Orvell
{
namespace
{
// A renderer whose context has a compute device (the OpenCL CPU device stands in for GPU 0) and
// the stand-in display layer for its shared textures.
class RendererDisplayTextureTest : public RendererNodeTest
{
protected:
    // Asks for a compute device when the context is created; the inherited tests run without one.
    unsigned creationFlags() const override { return VLM_CREATION_FLAGS_ENABLE_GPU0; }
    void SetUp() override
    {
        // The layer has to be installed before the base class sets up the context and the
        // renderer, which work with it.
        cmx::gl::setGlInterop(&m_layer);
        RendererNodeTest::SetUp();
    }
    void TearDown() override
    {
        // Reverse order of SetUp: the renderer goes first, while the layer is still there to
        // release textures to. Clearing the global pointer then keeps later tests from reaching
        // m_layer after this fixture is destroyed.
        RendererNodeTest::TearDown();
        cmx::gl::setGlInterop(nullptr);
    }
    // Gives the node just a texture and no format or size; those are taken from the texture during
    // creation.
    ApiNode* displayFrameBuffer(unsigned texture)
    {
        return create(NodeTypes::FrameBuffer, [&](ApiNode* n) {
            n->GetProperty<unsigned int>(4870) = texture;
            n->GetProperty<std::int32_t>(4869) = 0;
        });
    }
    StandInGlInterop m_layer;
};

TEST_F(RendererDisplayTextureTest, FrameBufferOverTheTextureTakesItsFormatAndSize)
{
    // Width and height differ on purpose, so swapping them would show up in the checks below.
    const unsigned texture = m_layer.createTexture(16, 8);
    ApiNode* fb = displayFrameBuffer(texture);
    // The creation writes the texture's format and size back into the node, where a caller can
    // read them as if they had been set there.
    const auto format = fb->GetProperty<_vlm_image_format>(4865);
    const auto size = fb->GetProperty<_vlm_framebuffer_desc>(4866);
    EXPECT_EQ(format.num_components, 4u);
    EXPECT_EQ(format.type, std::uint32_t(VLM_COMPONENT_TYPE_FLOAT32));
    EXPECT_EQ(size.fb_width, 16u);
    EXPECT_EQ(size.fb_height, 8u);
    // Its engine frame buffer is the shared texture.
    auto* engine = dynamic_cast<FrameBufferGpuF4*>(Renderer::FindEngineObject(fb));
    ASSERT_NE(engine, nullptr);
    EXPECT_TRUE(engine->isInteropBuffer());
    EXPECT_EQ(engine->getSize().x, 16);
    EXPECT_EQ(engine->getSize().y, 8);
    EXPECT_STREQ(engine->getName(), "framebuffergl");
    graph().DeleteNode(fb);
    // A count of zero shows that deleting the node left no texture held in the layer.
    EXPECT_EQ(m_layer.getHeldCount(), 0);

    // A texture the layer does not know.
    expectRefused([&] { displayFrameBuffer(texture + 100); }, VLM_ERROR_UNSUPPORTED,
                  "OrvellFrameBuffer: Can't create Orvell object ////");
    m_layer.deleteTexture(texture);
}

// A resolve writes the display texture through the post-effect chain.
TEST_F(RendererDisplayTextureTest, ResolveWritesTheTexture)
{
    const unsigned texture = m_layer.createTexture(4, 4);
    ApiNode* target = displayFrameBuffer(texture);
    ApiNode* source = create(NodeTypes::FrameBuffer, [&](ApiNode* n) {
        n->GetProperty<_vlm_image_format>(4865) = {4, VLM_COMPONENT_TYPE_FLOAT32};
        n->GetProperty<_vlm_framebuffer_desc>(4866) = {4, 4};
    });
    ApiNode* normalization = create(NodeTypes::PostEffect, [](ApiNode* n) {
        n->GetProperty<unsigned int>(0) = VLM_POST_EFFECT_NORMALIZATION;
    });
    vlm::NodeList& list = m_context->GetProperty<vlm::NodeList>(HxKey::PostEffects);
    // Adding to the list through the reference announces nothing, so the change is sent by hand.
    // Action 0 means attached, and the list is already complete when the renderer hears of it.
    list.push_back(normalization);
    HalvexSG::NodeListChange attach(0, normalization);
    m_context->NotifyPropertyChanged(HxKey::PostEffects, &attach);

    // Each pixel holds a sum of samples, with the number of samples in w. The sum (2, 4, 6) over
    // two samples resolves to (1, 2, 3), and w becomes 1.
    std::vector<float4> sums(16, float4(2.0f, 4.0f, 6.0f, 2.0f));
    static_cast<FrameBufferBase*>(Renderer::FindEngineObject(source))->writeRect(0, 4, 0, 4, sums.data());
    m_renderer->ResolveFrameBuffer(source, target, false);
    auto* engine = static_cast<FrameBufferBase*>(Renderer::FindEngineObject(target));
    std::vector<float4> out(16);
    {
        // The shared texture may be read only while it is locked. The block ends the lock before
        // the held count is checked; without it the count below would not be zero.
        FrameBufferInteropLock lock(engine);
        engine->readRect(0, 4, 0, 4, out.data());
    }
    EXPECT_FLOAT_EQ(out[5].x, 1.0f);
    EXPECT_FLOAT_EQ(out[5].z, 3.0f);
    EXPECT_FLOAT_EQ(out[5].w, 1.0f);
    // Neither the resolve nor the read above may keep hold of the texture, or the display side
    // could not use it.
    EXPECT_EQ(m_layer.getHeldCount(), 0);
    for (ApiNode* n : {normalization, source, target})
        graph().DeleteNode(n);
    m_layer.deleteTexture(texture);
}

// Without a compute device there is nothing to share the texture with.
TEST_F(RendererNodeTest, DisplayTextureFrameBufferNeedsAComputeDevice)
{
    // A layer is installed here too, so the refusal comes from the lack of a compute device and
    // not from the lack of a layer.
    StandInGlInterop layer;
    cmx::gl::setGlInterop(&layer);
    const unsigned texture = layer.createTexture(16, 8);
    expectRefused(
        [&] {
            create(NodeTypes::FrameBuffer, [&](ApiNode* n) { n->GetProperty<unsigned int>(4870) = texture; });
        },
        VLM_ERROR_UNSUPPORTED, "OrvellFrameBuffer: Can't create Orvell object ////");
    // The layer is a local of this test, so the global pointer to it must be cleared before the
    // test returns.
    cmx::gl::setGlInterop(nullptr);
    layer.deleteTexture(texture);
}
}  // namespace
}  // namespace Orvell

namespace Orvell
{
namespace
{
// Adds nothing to the node fixture; it gives the engine object tests a suite name of their own.
class RendererEngineObjectTest : public RendererNodeTest
{
};

TEST_F(RendererEngineObjectTest, ScenesCamerasAndLightsGetEngineObjectsOfTheirKind)
{
    Api* api = m_renderer->getApi();
    struct Case
    {
        // The engine type number is shared by all four kinds of light, so the name is what tells
        // them apart.
        NodeTypes type;
        u32 engineType;
        const char* name;
    } cases[] = {
        {NodeTypes::Scene, 6, ""},
        {NodeTypes::Camera, 2, "camera"},
        {NodeTypes::PointLight, 1, "pointlight"},
        {NodeTypes::DirectionalLight, 1, "directionallight"},
        {NodeTypes::SpotLight, 1, "spotlight"},
        {NodeTypes::IESLight, 1, "ieslight"},
    };
    std::vector<ApiNode*> nodes;
    for (const Case& c : cases)
    {
        ApiNode* node = create(c.type);
        nodes.push_back(node);
        Orvell::Node* object = Renderer::FindEngineObject(node);
        ASSERT_NE(object, nullptr) << c.name;
        EXPECT_EQ(get1u(api, object, "type"), c.engineType) << c.name;
        // An object may have no name at all. Null is read as an empty string, because building a
        // std::string from null is undefined behaviour.
        EXPECT_EQ(std::string(object->getName() != nullptr ? object->getName() : ""), c.name);
    }
    // Deleted in reverse and in creation order: the nodes hold no engine object afterwards.
    graph().DeleteNode(nodes[3]);
    graph().DeleteNode(nodes[0]);
    graph().DeleteNode(nodes[5]);
    for (ApiNode* node : {nodes[1], nodes[2], nodes[4]})
        graph().DeleteNode(node);
    for (ApiNode* node : nodes)
        EXPECT_FALSE(m_renderer->isListed(node));
}

TEST_F(RendererEngineObjectTest, CameraLensFollowsTheNode)
{
    Api* api = m_renderer->getApi();
    ApiNode* camera = create(NodeTypes::Camera);
    Orvell::Node* object = Renderer::FindEngineObject(camera);
    ASSERT_NE(object, nullptr);
    float v[4] = {};
    // get4f returns how many components it wrote, so the assertion makes sure v[0] is fresh and
    // not left over from an earlier call.
    ASSERT_GE(get4f(api, object, "near", v), 1);
    EXPECT_FLOAT_EQ(v[0], 0.01f);
    ASSERT_GE(get4f(api, object, "far", v), 1);
    EXPECT_FLOAT_EQ(v[0], 10000.0f);

    // Focal length 50, f-number 2 and a 36 x 24 sensor, all lengths in millimetres; the engine
    // works in metres.
    camera->SetProperty<float>(518, 50.0f);
    camera->SetProperty<float>(514, 2.0f);
    camera->SetProperty<VelkorLumetra::float2>(519, VelkorLumetra::float2(36.0f, 24.0f));
    ASSERT_GE(get4f(api, object, "fov", v), 1);
    // The field of view is vertical and in degrees: 2 * atan((24 / 2) / 50) = 2 * atan(0.24),
    // which is about 26.99.
    EXPECT_NEAR(v[0], 26.9915f, 1e-3f);
    ASSERT_GE(get4f(api, object, "lensr", v), 1);
    // The lens radius is the focal length over twice the f-number: 50 / (2 * 2) = 12.5 mm, or
    // 0.0125 m.
    EXPECT_NEAR(v[0], 0.0125f, 1e-6f);
    ASSERT_GE(get4f(api, object, "sensorsize", v), 2);
    EXPECT_NEAR(v[0], 0.036f, 1e-6f);
    EXPECT_NEAR(v[1], 0.024f, 1e-6f);
    graph().DeleteNode(camera);
}

TEST_F(RendererEngineObjectTest, FrameBufferTakesTheNodeFormatAndSize)
{
    struct Case
    {
        std::uint32_t componentType;
        int engineFormat;
    } cases[] = {{VLM_COMPONENT_TYPE_FLOAT32, 0}, {VLM_COMPONENT_TYPE_FLOAT16, 1}};
    for (const Case& c : cases)
    {
        ApiNode* node = create(NodeTypes::FrameBuffer, [&](ApiNode* n) {
            n->GetProperty<_vlm_image_format>(4865) = {4, c.componentType};
            n->GetProperty<_vlm_framebuffer_desc>(4866) = {5, 3};
        });
        auto* fb = static_cast<FrameBufferBase*>(Renderer::FindEngineObject(node));
        ASSERT_NE(fb, nullptr);
        // FB_HOST is masked out, because where the buffer is stored does not matter here, just its
        // pixel format.
        EXPECT_EQ(fb->getFormat() & ~FB_HOST, c.engineFormat);
        EXPECT_EQ(fb->getSize().x, 5);
        EXPECT_EQ(fb->getSize().y, 3);
        EXPECT_STREQ(fb->getName(), "framebuffer");
        graph().DeleteNode(node);
    }
}

TEST_F(RendererEngineObjectTest, MeshAndInstanceGetShapesAndTheMeshItsDescription)
{
    Api* api = m_renderer->getApi();
    ApiNode* mesh = create(NodeTypes::Mesh, triangle);
    Orvell::Node* engineMesh = Renderer::FindEngineObject(mesh);
    ASSERT_NE(engineMesh, nullptr);
    // Mesh and instance both report engine type 0, so only their names distinguish them.
    EXPECT_EQ(get1u(api, engineMesh, "type"), 0u);
    EXPECT_STREQ(engineMesh->getName(), "mesh");
    // Key 5633 holds the shape that the instance repeats. Creating an instance without it is
    // refused, as checked below.
    ApiNode* instance = create(NodeTypes::Instance, [&](ApiNode* n) { n->GetProperty<vlm::NodeRef>(5633) = mesh; });
    Orvell::Node* engineInstance = Renderer::FindEngineObject(instance);
    ASSERT_NE(engineInstance, nullptr);
    EXPECT_EQ(get1u(api, engineInstance, "type"), 0u);
    EXPECT_STREQ(engineInstance->getName(), "instance");

    // An instance of nothing has no engine counterpart and is not taken on.
    const std::size_t before = graph().GetNodes().size();
    EXPECT_THROW(create(NodeTypes::Instance), HxException);
    // The failed creation must not leave its node in the graph.
    EXPECT_EQ(graph().GetNodes().size(), before);

    // The usual order, instance before prototype; the second half of the test turns it round.
    graph().DeleteNode(instance);
    graph().DeleteNode(mesh);
    EXPECT_FALSE(m_renderer->isListed(mesh));

    // The prototype goes first: the instance keeps the engine mesh, which no longer leads to the
    // released description.
    mesh = create(NodeTypes::Mesh, triangle);
    instance = create(NodeTypes::Instance, [&](ApiNode* n) { n->GetProperty<vlm::NodeRef>(5633) = mesh; });
    graph().DeleteNode(mesh);
    EXPECT_TRUE(m_renderer->isListed(instance));
    graph().DeleteNode(instance);
}

TEST_F(RendererMaterialTest, ShapeMaterialsReachTheShapeDescriptions)
{
    ApiNode* mesh = create(NodeTypes::Mesh, triangle);
    ASSERT_NE(m_renderer->defaultShader(), nullptr);
    // This points at the renderer's own list and not at a copy, so later checks see it grow and
    // shrink. It must not be used once the mesh is deleted.
    const std::list<gm::GraphMaterialDesc*>* descs = m_renderer->materialDescsOf(mesh);
    ASSERT_NE(descs, nullptr);
    ASSERT_EQ(descs->size(), 1u);
    gm::GraphMaterialDesc* first = descs->front();
    // A shape that was given no material still has one description, which wears the default
    // shader.
    EXPECT_EQ(first->m_surfaceShader, m_renderer->defaultShader());

    ApiNode* a = material(VLM_MATERIAL_NODE_DIFFUSE, {});
    ApiNode* b = material(VLM_MATERIAL_NODE_DIFFUSE, {});
    ApiNode* light = material(VLM_MATERIAL_NODE_EMISSIVE, {});

    // The shape material becomes the surface of the bound description; an emissive one is known
    // as such at once, and null brings the default material back.
    mesh->SetProperty<vlm::NodeRef>(1028, a);
    EXPECT_EQ(first->m_surfaceShader, Renderer::FindShaderNode(a));
    EXPECT_EQ(first->m_emissiveClosure, nullptr);
    // Changing the shape's material alters the existing description in place, so the face keeps
    // pointing at the same one.
    EXPECT_EQ(static_cast<ShapeBase*>(Renderer::FindEngineObject(mesh))->getFaceMaterial(0), first);
    mesh->SetProperty<vlm::NodeRef>(1028, light);
    EXPECT_EQ(first->m_emissiveClosure, Renderer::FindShaderNode(light));
    mesh->SetProperty<vlm::NodeRef>(1028, nullptr);
    EXPECT_EQ(first->m_surfaceShader, m_renderer->defaultShader());
    EXPECT_EQ(first->m_emissiveClosure, nullptr);

    // Per-face materials: A then B on the same face leaves one description, for B; clearing
    // leaves only the bound one, and the face is back on it.
    int face = 0;
    // Mirrors a per-face assignment: the new table is a copy of the old one with one entry
    // replaced, and the change object names the faces concerned. It holds a pointer to face, which
    // therefore has to outlive the SetProperty call.
    auto assign = [&](ApiNode* m) {
        vlm::NodeByIntMap table = mesh->GetProperty<vlm::NodeByIntMap>(1045);
        table[face] = m;
        FaceMaterialChange change{&face, 1, m};
        mesh->SetProperty<vlm::NodeByIntMap>(1045, table, &change);
    };
    assign(a);
    // The bound description stays at the front, and the one for the face is added behind it.
    ASSERT_EQ(descs->size(), 2u);
    EXPECT_EQ(descs->back()->m_surfaceShader, Renderer::FindShaderNode(a));
    assign(b);
    // Still two and not three: no face wears the first material any more, so its description has
    // gone.
    ASSERT_EQ(descs->size(), 2u);
    EXPECT_EQ(descs->back()->m_surfaceShader, Renderer::FindShaderNode(b));
    EXPECT_EQ(static_cast<ShapeBase*>(Renderer::FindEngineObject(mesh))->getFaceMaterial(0), descs->back());
    // An empty table without a change object clears every per-face material at once.
    mesh->SetProperty<vlm::NodeByIntMap>(1045, vlm::NodeByIntMap(), nullptr);
    ASSERT_EQ(descs->size(), 1u);
    EXPECT_EQ(static_cast<ShapeBase*>(Renderer::FindEngineObject(mesh))->getFaceMaterial(0), first);

    // The shape is deleted before the materials, so its descriptions are gone before the shader
    // nodes they refer to.
    graph().DeleteNode(mesh);
    for (ApiNode* n : {a, b, light})
        graph().DeleteNode(n);
}

// An assignment of no faces (a call the library accepts) changes no face: the descriptions that
// faces wear stay, and a material no face wears gets no description, whatever the material.
TEST_F(RendererMaterialTest, AnAssignmentOfNoFacesChangesNoFace)
{
    ApiNode* mesh = create(NodeTypes::Mesh, triangle);
    const std::list<gm::GraphMaterialDesc*>* descs = m_renderer->materialDescsOf(mesh);
    ASSERT_NE(descs, nullptr);
    gm::GraphMaterialDesc* first = descs->front();
    ApiNode* a = material(VLM_MATERIAL_NODE_DIFFUSE, {});
    ApiNode* b = material(VLM_MATERIAL_NODE_DIFFUSE, {});
    mesh->SetProperty<vlm::NodeRef>(1028, a);
    auto* shape = static_cast<ShapeBase*>(Renderer::FindEngineObject(mesh));
    auto assignNoFace = [&](ApiNode* m) {
        // Zero faces with a null face pointer, so the pointer must not be followed. The table
        // passed along is the unchanged current one.
        FaceMaterialChange change{nullptr, 0, m};
        mesh->SetProperty<vlm::NodeByIntMap>(1045, mesh->GetProperty<vlm::NodeByIntMap>(1045), &change);
    };
    // Three different situations: a material no one wears, the shape's own material, and no
    // material. None of them may add a description or move the face.
    for (ApiNode* m : {b, a, static_cast<ApiNode*>(nullptr)})
    {
        assignNoFace(m);
        EXPECT_EQ(descs->size(), 1u);
        EXPECT_EQ(shape->getFaceMaterial(0), first);
    }

    int face = 0;
    vlm::NodeByIntMap table;
    table[face] = b;
    FaceMaterialChange change{&face, 1, b};
    // Now one face really gets its own material, so the same three assignments can be repeated
    // with a second description in place.
    mesh->SetProperty<vlm::NodeByIntMap>(1045, table, &change);
    ASSERT_EQ(descs->size(), 2u);
    gm::GraphMaterialDesc* onFace = descs->back();
    EXPECT_EQ(onFace->m_surfaceShader, Renderer::FindShaderNode(b));
    for (ApiNode* m : {b, a, static_cast<ApiNode*>(nullptr)})
    {
        assignNoFace(m);
        ASSERT_EQ(descs->size(), 2u);
        // The pointer is compared as well as the count: dropping the description and making an
        // equal one would keep the count at two but leave the face on a freed object.
        EXPECT_EQ(descs->back(), onFace);
        EXPECT_EQ(shape->getFaceMaterial(0), onFace);
    }

    graph().DeleteNode(mesh);
    for (ApiNode* n : {a, b})
        graph().DeleteNode(n);
}

// A deleted material node's shader node leaves every description: a surface that wore it wears the
// default material, and a volume shader or emissive closure that was it goes, on meshes and
// instances alike, before anyone clears the shapes' keys.
TEST_F(RendererMaterialTest, DeletedMaterialLeavesTheShapeDescriptions)
{
    ApiNode* mesh = create(NodeTypes::Mesh, triangle);
    ApiNode* instance =
        create(NodeTypes::Instance, [mesh](ApiNode* n) { n->GetProperty<vlm::NodeRef>(5633) = mesh; });
    ApiNode* light = material(VLM_MATERIAL_NODE_EMISSIVE, {});
    ApiNode* fog = material(VLM_MATERIAL_NODE_DIFFUSE, {});
    // An emissive material is both the surface shader and the emissive closure of its description,
    // so deleting it has to clean up two places there. The volume shader comes from a separate
    // key, 1039.
    mesh->SetProperty<vlm::NodeRef>(1028, light);
    mesh->SetProperty<vlm::NodeRef>(1039, fog);
    instance->SetProperty<vlm::NodeRef>(1028, light);
    // The descriptions belong to shapes that outlive both deletions, so these pointers can still
    // be read afterwards.
    gm::GraphMaterialDesc* onMesh = m_renderer->materialDescsOf(mesh)->front();
    gm::GraphMaterialDesc* onInstance = m_renderer->materialDescsOf(instance)->front();
    ASSERT_EQ(onMesh->m_emissiveClosure, Renderer::FindShaderNode(light));
    ASSERT_EQ(onMesh->m_volumeShader, Renderer::FindShaderNode(fog));
    ASSERT_EQ(onInstance->m_surfaceShader, Renderer::FindShaderNode(light));

    // The shapes' material keys are deliberately left as they are: the clean-up has to follow from
    // deleting the material node alone.
    graph().DeleteNode(light);
    graph().DeleteNode(fog);
    for (gm::GraphMaterialDesc* desc : {onMesh, onInstance})
    {
        // The surface falls back to the default shader because a shape needs one; closure and
        // volume shader are optional and become null.
        EXPECT_EQ(desc->m_surfaceShader, m_renderer->defaultShader());
        EXPECT_EQ(desc->m_emissiveClosure, nullptr);
        EXPECT_EQ(desc->m_volumeShader, nullptr);
    }
    graph().DeleteNode(instance);
    graph().DeleteNode(mesh);
}

// A compile takes an emissive node deep in a surface's graph as the description's emissive
// closure, also one connected after the shape took the material: deleting that node leaves the
// description without it, not with a freed node.
TEST_F(RendererMaterialTest, DeletedEmissiveNodeALaterCompileFoundLeavesTheDescriptions)
{
    ApiNode* mesh = create(NodeTypes::Mesh, triangle);
    ApiNode* surface = material(VLM_MATERIAL_NODE_BLEND, {VLM_MATERIAL_INPUT_COLOR0, VLM_MATERIAL_INPUT_COLOR1});
    // The material is assigned while both blend inputs are still empty, so at this moment there is
    // nothing emissive to find in its graph.
    mesh->SetProperty<vlm::NodeRef>(1028, surface);
    ApiNode* glow = material(VLM_MATERIAL_NODE_EMISSIVE, {});
    surface->SetProperty<ApiNode*>(VLM_MATERIAL_INPUT_COLOR1, glow);
    gm::GraphMaterialDesc* desc = m_renderer->materialDescsOf(mesh)->front();
    ASSERT_EQ(desc->m_surfaceShader, Renderer::FindShaderNode(surface));
    // Connecting the emissive node changed the blend's shader node and not the shape's
    // description, which learns of the closure in the compile below.
    ASSERT_EQ(desc->m_emissiveClosure, nullptr);
    auto* system = dynamic_cast<GraphMaterialSystem*>(getImpl(m_renderer->getApi())->getMaterialSystem());
    ASSERT_NE(system, nullptr);
    gm::MaterialProgram program;
    gm::MaterialDescCmpArray compiled;
    gm::DataBufferList buffers;
    s32 status = 0;
    // The results are not used. The call is made for its side effect: it walks the surface's graph
    // and stores the emissive shader node it finds in the description.
    system->compile(nullptr, buffers, program, compiled, nullptr, &status);
    ASSERT_EQ(status, 0);
    ASSERT_EQ(desc->m_emissiveClosure, Renderer::FindShaderNode(glow));

    // The renderer did not set this closure itself when a shape took a material, so it has to
    // search the descriptions for the shader node and cannot rely on its own record of
    // assignments.
    graph().DeleteNode(glow);
    EXPECT_EQ(desc->m_emissiveClosure, nullptr);
    EXPECT_EQ(desc->m_surfaceShader, Renderer::FindShaderNode(surface));
    graph().DeleteNode(mesh);
    graph().DeleteNode(surface);
}

}  // namespace
}  // namespace Orvell

#include <orvell/rendercontext/RenderContextNode.h>
#include <orvell/posteffect/BloomColorSpace.h>
#include <orvell/posteffect/SmallEffects.h>
#include <orvell/posteffect/ToneMapping.h>
#include <orvellcommon/math/Color.h>

#include <cmath>

namespace Orvell
{
namespace
{
class RendererPostEffectTest : public RendererNodeTest
{
protected:
    // Property 0 carries the public effect type and must be set during creation, as the engine
    // effect is chosen from it. A new effect belongs to no chain until it is announced.
    ApiNode* effect(unsigned int publicType)
    {
        return create(NodeTypes::PostEffect, [&](ApiNode* n) { n->GetProperty<unsigned int>(0) = publicType; });
    }
    // As the library attaches (0) and detaches (1) an effect in the context's list.
    void announce(std::int32_t action, ApiNode* node)
    {
        // The list is altered before the notification goes out, so a handler that reads it sees
        // the new state. The change object lives on the stack and is valid just for the call.
        vlm::NodeList& list = m_context->GetProperty<vlm::NodeList>(HxKey::PostEffects);
        if (action == 0)
            list.push_back(node);
        else
            list.remove(node);
        HalvexSG::NodeListChange change(action, node);
        m_context->NotifyPropertyChanged(HxKey::PostEffects, &change);
    }
    ApiNode* frameBuffer(vlm_uint width, vlm_uint height)
    {
        return create(NodeTypes::FrameBuffer, [&](ApiNode* n) {
            n->GetProperty<_vlm_image_format>(4865) = {4, VLM_COMPONENT_TYPE_FLOAT32};
            n->GetProperty<_vlm_framebuffer_desc>(4866) = {width, height};
        });
    }
    // Copies the engine effects in the order in which a resolve runs them. The copy does not
    // follow later changes, so the tests call it again after each step.
    std::vector<Orvell::Node*> chain() const
    {
        const Array<Node*>& effects = m_renderer->getRenderContext()->getPostEffects();
        return std::vector<Orvell::Node*>(effects.begin(), effects.begin() + effects.getSize());
    }
};

// The effects attached to the context form the render context's chain, which a resolve runs:
// without them the resolved frame buffer stayed black.
TEST_F(RendererPostEffectTest, AttachedEffectsResolveTheAccumulatedSamples)
{
    ApiNode* normalization = effect(VLM_POST_EFFECT_NORMALIZATION);
    ApiNode* gamma = effect(VLM_POST_EFFECT_GAMMA_CORRECTION);
    for (ApiNode* node : {normalization, gamma})
    {
        Orvell::Node* object = Renderer::FindEngineObject(node);
        ASSERT_NE(object, nullptr);
        EXPECT_EQ(object->getNodeType(), 11);
    }
    announce(0, normalization);
    announce(0, gamma);
    // The order counts. A sum of 4 over four samples gives 1 when divided first and then encoded
    // with gamma 2, but sqrt(4) / 4 = 0.5 the other way round.
    EXPECT_EQ(chain(), (std::vector<Orvell::Node*>{Renderer::FindEngineObject(normalization),
                                                   Renderer::FindEngineObject(gamma)}));
    m_context->SetProperty<float>(Renderer::KEY_DISPLAY_GAMMA, 2.0f);
    EXPECT_FLOAT_EQ(m_renderer->getRenderContext()->getSettings().m_displayGamma, 2.0f);

    // Four samples in every pixel of a 4 x 4 frame; the first two pixels are checked.
    ApiNode* source = frameBuffer(4, 4);
    ApiNode* target = frameBuffer(4, 4);
    std::vector<float4> sums(16, float4(1.0f, 1.0f, 1.0f, 4.0f));
    // Divided by the four samples, the first pixel is (1, 0.25, 0.09), and its square roots are
    // (1, 0.5, 0.3). The second is (0.04, 0.16, 0.64) and gives (0.2, 0.4, 0.8). The filling value
    // gives 0.25 and so 0.5.
    sums[0] = float4(4.0f, 1.0f, 0.36f, 4.0f);
    sums[1] = float4(0.16f, 0.64f, 2.56f, 4.0f);
    static_cast<FrameBufferBase*>(Renderer::FindEngineObject(source))->writeRect(0, 4, 0, 4, sums.data());
    m_renderer->ResolveFrameBuffer(source, target, false);
    std::vector<float4> out(16);
    static_cast<FrameBufferBase*>(Renderer::FindEngineObject(target))->readRect(0, 4, 0, 4, out.data());
    // The mean of the samples, encoded with the display gamma.
    const float expected[3][3] = {{1.0f, 0.5f, 0.3f}, {0.2f, 0.4f, 0.8f}, {0.5f, 0.5f, 0.5f}};
    for (int p = 0; p < 3; ++p)
    {
        EXPECT_NEAR(out[p].x, expected[p][0], 1e-5f) << p;
        EXPECT_NEAR(out[p].y, expected[p][1], 1e-5f) << p;
        EXPECT_NEAR(out[p].z, expected[p][2], 1e-5f) << p;
    }

    // Detaching takes the effect out of the chain; deleting an attached one does too.
    announce(1, gamma);
    EXPECT_EQ(chain(), std::vector<Orvell::Node*>{Renderer::FindEngineObject(normalization)});
    // This effect is still attached, so its deletion must also take the engine effect out of the
    // chain, or the next resolve would run a freed object.
    graph().DeleteNode(normalization);
    EXPECT_TRUE(chain().empty());
    graph().DeleteNode(gamma);
    graph().DeleteNode(source);
    graph().DeleteNode(target);
}

// Post-effect nodes hold no share of the renderer: the engine effects of those still in the graph
// go with the renderer, and their nodes no longer lead to them.
TEST_F(RendererPostEffectTest, EffectsOutlivingTheRendererGoWithIt)
{
    ApiNode* attached = effect(VLM_POST_EFFECT_NORMALIZATION);
    ApiNode* loose = effect(VLM_POST_EFFECT_GAMMA_CORRECTION);
    announce(0, attached);
    ASSERT_NE(Renderer::FindEngineObject(attached), nullptr);
    ASSERT_NE(Renderer::FindEngineObject(loose), nullptr);
    // Destroys the renderer while both nodes are still in the graph, one attached to the context
    // and one not. Looking up an engine object is a static call and therefore still works.
    m_renderer.reset();
    EXPECT_EQ(Renderer::FindEngineObject(attached), nullptr);
    EXPECT_EQ(Renderer::FindEngineObject(loose), nullptr);
    // Deleting the nodes now must not touch the engine effects a second time, since they went with
    // the renderer.
    graph().DeleteNode(attached);
    graph().DeleteNode(loose);
}

// Every public post-effect type has its engine effect; tone mapping runs on the host when the
// engine has no compute device.
TEST_F(RendererPostEffectTest, EveryPublicTypeHasItsEngineEffect)
{
    struct Case
    {
        unsigned type;
        // dynamic_cast on null gives null, so an effect without an engine object fails its case
        // and does not crash the test.
        std::function<bool(Orvell::Node*)> isKind;
    };
    const Case cases[] = {
        {VLM_POST_EFFECT_TONE_MAP, [](Orvell::Node* n) { return dynamic_cast<ToneMappingCpu*>(n) != nullptr; }},
        {VLM_POST_EFFECT_WHITE_BALANCE, [](Orvell::Node* n) { return dynamic_cast<ColorSpaceFilterGpu*>(n) != nullptr; }},
        {VLM_POST_EFFECT_SIMPLE_TONEMAP, [](Orvell::Node* n) { return dynamic_cast<SimpleToneMapping*>(n) != nullptr; }},
        {VLM_POST_EFFECT_NORMALIZATION, [](Orvell::Node* n) { return dynamic_cast<NormalizationFilterGpu*>(n) != nullptr; }},
        {VLM_POST_EFFECT_GAMMA_CORRECTION, [](Orvell::Node* n) { return dynamic_cast<GammaCorrectionFilterGpu*>(n) != nullptr; }},
        {VLM_POST_EFFECT_BLOOM, [](Orvell::Node* n) { return dynamic_cast<BloomFilter*>(n) != nullptr; }},
    };
    for (const Case& c : cases)
    {
        ApiNode* node = effect(c.type);
        EXPECT_TRUE(c.isKind(Renderer::FindEngineObject(node))) << c.type;
        announce(0, node);
        // Each effect is detached again before the next one is made, so the one just attached is
        // the last in the chain, and the chain is empty after the loop.
        EXPECT_EQ(chain().back(), Renderer::FindEngineObject(node));
        announce(1, node);
        graph().DeleteNode(node);
        EXPECT_FALSE(m_renderer->isListed(node));
    }
    EXPECT_TRUE(chain().empty());
}

// The context's tone-mapping settings reach the attached tone-mapping effect, which a resolve
// then applies to the accumulated samples.
TEST_F(RendererPostEffectTest, ContextToneMappingReachesTheChain)
{
    ApiNode* toneMap = effect(VLM_POST_EFFECT_TONE_MAP);
    announce(0, toneMap);
    auto* engine = dynamic_cast<ToneMappingBase*>(Renderer::FindEngineObject(toneMap));
    ASSERT_NE(engine, nullptr);
    m_context->GetProperty<float>(276) = 2.0f;  // linear scale, sent with the operator
    // The linear scale above was written through the reference, which notifies no one. Setting the
    // operator is what sends it, so the scale has to be written first.
    m_context->SetProperty<unsigned int>(275, 1u);
    EXPECT_EQ(engine->getSettings().m_type, TM_LINEAR);
    EXPECT_FLOAT_EQ(engine->getSettings().m_linearScale, 2.0f);
    // A photographic parameter is sent only while its operator is the current one.
    m_context->SetProperty<float>(279, 4.0f);
    // The operator is the linear one at this point, so the 4.0 stays in the context and the effect
    // keeps 2.8.
    EXPECT_FLOAT_EQ(engine->getSettings().m_photoFstop, 2.8f);

    ApiNode* source = frameBuffer(4, 4);
    ApiNode* target = frameBuffer(4, 4);
    // Tone mapping is the only effect in the chain, so it does the division itself: (2, 4, 6) over
    // two samples is (1, 2, 3), and the linear scale of 2 makes it (2, 4, 6) again, with w at 1.
    std::vector<float4> sums(16, float4(2.0f, 4.0f, 6.0f, 2.0f));
    static_cast<FrameBufferBase*>(Renderer::FindEngineObject(source))->writeRect(0, 4, 0, 4, sums.data());
    m_renderer->ResolveFrameBuffer(source, target, false);
    float4 out;
    static_cast<FrameBufferBase*>(Renderer::FindEngineObject(target))->readRect(0, 1, 0, 1, &out);
    EXPECT_FLOAT_EQ(out.x, 2.0f);
    EXPECT_FLOAT_EQ(out.y, 4.0f);
    EXPECT_FLOAT_EQ(out.z, 6.0f);
    EXPECT_FLOAT_EQ(out.w, 1.0f);
    graph().DeleteNode(toneMap);
    graph().DeleteNode(source);
    graph().DeleteNode(target);
}

// White balance: the public colour space (1 to 4) and colour temperature (at least 1000 K) reach
// the engine effect as an index and a white colour.
TEST_F(RendererPostEffectTest, WhiteBalanceSettingsReachTheEngineEffect)
{
    ApiNode* balance = create(NodeTypes::PostEffect, [](ApiNode* n) {
        n->GetProperty<unsigned int>(0) = VLM_POST_EFFECT_WHITE_BALANCE;
        // Both settings are added during creation, so the SetProperty calls below change
        // properties that already exist.
        n->AddProperty<unsigned int>(4, 1u);
        n->AddProperty<float>(5, 6500.0f);
    });
    auto* engine = dynamic_cast<ColorSpaceFilterGpu*>(Renderer::FindEngineObject(balance));
    ASSERT_NE(engine, nullptr);
    balance->SetProperty<unsigned int>(4, 3u);
    // The public numbers start at 1 and the engine index at 0, so 3 becomes 2.
    EXPECT_EQ(engine->getColorSpace(), 2);
    // The values just outside the range on either side. The refused setting must not reach the
    // engine effect, which keeps index 2.
    for (unsigned bad : {0u, 5u})
    {
        EXPECT_ANY_THROW(balance->SetProperty<unsigned int>(4, bad));
        EXPECT_EQ(engine->getColorSpace(), 2);
    }
    // 500 K is below the lower limit. It is raised to 1000 K and not refused, which is why the
    // expected white is computed for 1000.
    balance->SetProperty<float>(5, 500.0f);
    // The expected colour goes through a second effect of the same class, so whatever the effect
    // does to a white colour when it takes it applies to both sides of the comparison.
    ColorSpaceFilterGpu reference;
    const float4 white = normalize3(kelvinToRgb(1000.0f));
    reference.setParameter("whitergb", &white.x);
    EXPECT_FLOAT_EQ(engine->getWhite().x, reference.getWhite().x);
    EXPECT_FLOAT_EQ(engine->getWhite().y, reference.getWhite().y);
    graph().DeleteNode(balance);
}
}  // namespace
}  // namespace Orvell
