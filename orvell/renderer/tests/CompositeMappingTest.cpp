// Composite and LUT nodes as the library builds them, read back from the engine composite nodes
// and LUTs they reach; refused inputs; deleted inputs leave no pointer behind.

#include <orvell/compositor/CompositeNode.h>
#include <orvell/framebuffer/FrameBuffer.h>
#include <orvell/renderer/Renderer.h>

#include <orvellcommon/io/imageio/CubeIoFunc.h>

#include <ContextSupport.h>

#include <scenegraph/HxException.h>

#include "RendererTestUtil.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

namespace Orvell
{
namespace
{
using rendertest::expectRefused;
using ApiNode = HalvexSG::Node;

// Each test follows one path: build a public node, write its properties, look up the engine object
// behind it and read its inputs with getInput(). Depending on the slot, the value read is an
// object's address, a plain integer or the bit pattern of a float, and 0 means unconnected.
class CompositeMappingTest : public rendertest::NodeFixture
{
protected:
    ApiNode* composite(unsigned type)
    {
        // Every input key, as the library adds those of the composite's type.
        return create(NodeTypes::Composite, [type](ApiNode* n) {
            // Key 1 is assigned through the reference GetProperty returns, while the other keys
            // are added here, so that a test can later write them with SetProperty.
            n->GetProperty<unsigned int>(1) = type;
            for (HalvexSG::PropertyKey key : {2u, 3u, 6u, 7u, 8u, 9u, 10u, 12u, 13u, 14u})
                n->AddProperty<vlm::NodeRef>(key, nullptr);
            n->AddProperty<unsigned int>(4, 0u);
            n->AddProperty<unsigned int>(11, 0u);
            n->AddProperty<VelkorLumetra::float3>(5, VelkorLumetra::float3(0.0f, 0.0f, 0.0f, 0.0f));
        });
    }

    // Gives null when the engine object is missing or is no CompositeNodeBase. Most tests
    // dereference the result directly, so they depend on the node having been built.
    static CompositeNodeBase* engine(ApiNode* node)
    {
        return dynamic_cast<CompositeNodeBase*>(Renderer::FindEngineObject(node));
    }

    // The address is that of the pointer type passed in, so callers hand over a CompositeNodeBase*
    // or Lut* as it stands.
    static u64 word(const void* p) { return static_cast<u64>(reinterpret_cast<uintptr_t>(p)); }

};

TEST_F(CompositeMappingTest, EachPublicTypeMakesItsEngineKind)
{
    // The mapping is no fixed offset: types 1, 6 and 7 share kind 0, types 9 to 11 gain one, 12
    // and 13 gain two, and 14 drops back to 13.
    const struct
    {
        unsigned type;
        s32 kind;
    } rows[] = {{1, 0},  {2, 1},   {3, 2},   {4, 3},   {5, 4},   {6, 0},  {7, 0},
                {8, 7},  {9, 10},  {10, 11}, {11, 12}, {12, 14}, {13, 15}, {14, 13}};
    for (const auto& row : rows)
    {
        CompositeNodeBase* c = engine(composite(row.type));
        ASSERT_NE(c, nullptr) << row.type;
        EXPECT_EQ(c->getCompType(), row.kind) << row.type;
        EXPECT_STREQ(c->getName(), "");
    }
}

TEST_F(CompositeMappingTest, InputsReachTheEngineNodes)
{
    ApiNode* arith = composite(1);
    ApiNode* child = composite(13);
    // One child on both keys shows that slots 0 and 1 are filled independently and that a
    // duplicate is accepted.
    arith->SetProperty<vlm::NodeRef>(9, child);
    arith->SetProperty<vlm::NodeRef>(10, child);
    arith->SetProperty<unsigned int>(11, 2);
    EXPECT_EQ(engine(arith)->getInput(0), word(engine(child)));
    EXPECT_EQ(engine(arith)->getInput(1), word(engine(child)));
    EXPECT_EQ(engine(arith)->getInput(4), 2u);

    // Written after the child was connected. All four components arrive, one per slot: 0.5f has
    // the bits 0x3F000000 and 0.25f, in slot 3, has 0x3E800000.
    child->SetProperty<VelkorLumetra::float3>(5, VelkorLumetra::float3(0.5f, 1.0f, 2.0f, 0.25f));
    EXPECT_EQ(engine(child)->getInput(0), 0x3F000000u);
    EXPECT_EQ(engine(child)->getInput(3), 0x3E800000u);

    ApiNode* normalize = composite(4);
    normalize->SetProperty<unsigned int>(4, 10);  // public AOV 10 is the engine's 11
    EXPECT_EQ(engine(normalize)->getInput(1), 11u);
    // The fixture adds key 4 with value 0 and creation accepts it; writing 0 afterwards is what
    // gets refused.
    expectRefused([&] { normalize->SetProperty<unsigned int>(4, 0); }, VLM_ERROR_INTERNAL_ERROR,
                  "no Orvell key for VLM_AOV_COLOR.");

    ApiNode* lerp = composite(2);
    // Slots don't follow key order: key 8 lands in slot 0 and key 7 in slot 2.
    lerp->SetProperty<vlm::NodeRef>(8, child);
    lerp->SetProperty<vlm::NodeRef>(7, normalize);
    EXPECT_EQ(engine(lerp)->getInput(0), word(engine(child)));
    EXPECT_EQ(engine(lerp)->getInput(2), word(engine(normalize)));

    ApiNode* fb = create(NodeTypes::FrameBuffer, [](ApiNode* n) {
        n->GetProperty<_vlm_image_format>(4865) = {4, VLM_COMPONENT_TYPE_FLOAT32};
        n->GetProperty<_vlm_framebuffer_desc>(4866) = {4, 2};
    });
    ApiNode* source = composite(12);
    source->SetProperty<vlm::NodeRef>(2, fb);
    auto* fbNode = dynamic_cast<CNodeFrameBuffer*>(engine(source));
    ASSERT_NE(fbNode, nullptr);
    EXPECT_EQ(fbNode->getSource(), Renderer::FindEngineObject(fb));
    EXPECT_NE(fbNode->getInput(0), 0u);
}

TEST_F(CompositeMappingTest, LutsFromTextJoinTheLutComposite)
{
    ApiNode* lut = create(NodeTypes::LUT, [](ApiNode* n) {
        // The path leads nowhere, so a table can only come from the text under key 2129. Size 2
        // needs 2 x 2 x 2 = 8 rows.
        n->GetProperty<std::string>(2128) = "/nonexistent/ignored.cube";
        n->GetProperty<std::string>(2129) = "LUT_3D_SIZE 2\n0 0 0\n1 0 0\n0 1 0\n1 1 0\n0 0 1\n1 0 1\n0 1 1\n1 1 1\n";
    });
    auto* table = dynamic_cast<Lut*>(Renderer::FindEngineObject(lut));
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->getResolution(), 2);
    // Read before any composite uses the table, so the single reference isn't the lookup's.
    EXPECT_EQ(table->getRefCount(), 1) << "the compositor keeps the table";
    ApiNode* lookup = composite(14);
    lookup->SetProperty<vlm::NodeRef>(13, lut);
    EXPECT_EQ(engine(lookup)->getInput(0), word(table));
    expectRefused(
        [&] {
            // With a path alone there is no text to fall back on, and creation itself is refused.
            create(NodeTypes::LUT, [](ApiNode* n) { n->GetProperty<std::string>(2128) = "/nonexistent/table.cube"; });
        },
        VLM_ERROR_INVALID_PARAMETER, "not able to create LUT");
}

TEST_F(CompositeMappingTest, RefusedInputsChangeNothing)
{
    ApiNode* source = composite(12);
    ApiNode* other = composite(3);
    expectRefused([&] { source->SetProperty<vlm::NodeRef>(2, other); }, VLM_ERROR_INVALID_PARAMETER,
                  "Composite: Invalid parameter");
    EXPECT_EQ(engine(source)->getInput(0), 0u);
    // Type 6 shares engine kind 0 with type 1, whose key 9 took a type 13 composite; here the same
    // key refuses a type 3 one.
    ApiNode* exposure = composite(6);
    expectRefused([&] { exposure->SetProperty<vlm::NodeRef>(9, other); }, VLM_ERROR_INVALID_PARAMETER,
                  "Composite: Invalid parameter");
    EXPECT_EQ(engine(exposure)->getInput(0), 0u);
}

TEST_F(CompositeMappingTest, DeletedInputsAreUnconnected)
{
    ApiNode* gamma = composite(5);
    ApiNode* source = composite(12);
    ApiNode* fb = create(NodeTypes::FrameBuffer, [](ApiNode* n) {
        n->GetProperty<_vlm_image_format>(4865) = {4, VLM_COMPONENT_TYPE_FLOAT32};
        n->GetProperty<_vlm_framebuffer_desc>(4866) = {4, 2};
    });
    source->SetProperty<vlm::NodeRef>(2, fb);
    gamma->SetProperty<vlm::NodeRef>(12, source);
    // Without this check, the zeros expected below could pass on a chain that was never connected.
    ASSERT_NE(engine(gamma)->getInput(0), 0u);
    // Fetched before the deletions and usable only until source is deleted; the last check
    // therefore goes through gamma.
    CompositeNodeBase* fbNode = engine(source);
    graph().DeleteNode(fb);
    EXPECT_EQ(fbNode->getInput(0), 0u);
    EXPECT_EQ(static_cast<CNodeFrameBuffer*>(fbNode)->getSource(), nullptr);
    graph().DeleteNode(source);
    EXPECT_EQ(engine(gamma)->getInput(0), 0u);
}
}  // namespace
}  // namespace Orvell
