// Composite nodes: kinds and their factories, input classes, slots and the kind table's names.
#include <orvell/compositor/CompositeNode.h>

#include <gtest/gtest.h>

#include <memory>

using namespace Orvell;

namespace
{
// Deleter that calls release() where unique_ptr would otherwise use delete. unique_ptr skips it
// for a null pointer, so a refused kind can pass through make().
struct Release
{
    void operator()(Node* n) const { n->release(); }
};
typedef std::unique_ptr<CompositeNodeBase, Release> NodePtr;

NodePtr make(s32 kind) { return NodePtr(createCompositeNodeOfKind(kind)); }
}  // namespace

TEST(CompositeNodeTest, EveryKindMakesItsClassAndExposureAndContrastAreArithmetic)
{
    // Kinds 5 and 6 report type 0, the type of kind 0, so the kind asked for can't be read back
    // from getCompType().
    struct Row
    {
        s32 kind, compType, numInputs;
    } rows[] = {{0, 0, 5},   {1, 1, 3},   {2, 2, 3},   {3, 3, 3},   {4, 4, 3},   {5, 0, 5},
                {6, 0, 5},   {7, 7, 3},   {8, 8, 3},   {9, 9, 3},   {10, 10, 3}, {11, 11, 3},
                {12, 12, 5}, {13, 13, 2}, {14, 14, 2}, {15, 15, 3}};
    for (const Row& r : rows)
    {
        NodePtr n = make(r.kind);
        ASSERT_NE(n, nullptr) << r.kind;
        EXPECT_EQ(n->getCompType(), r.compType) << r.kind;
        EXPECT_EQ(n->getNumInputs(), r.numInputs) << r.kind;
        EXPECT_EQ(n->getNodeType(), NODE_COMPOSITE);
        EXPECT_EQ(n->isConstant(), r.kind == 15);
        // Slots past getNumInputs() are read as well: each node has six slots, and a new node must
        // hold 0 in them.
        for (int i = 0; i < 6; ++i)
            EXPECT_EQ(n->getInput(i), 0u);
    }
    EXPECT_EQ(createCompositeNodeOfKind(16), nullptr);
    EXPECT_EQ(createCompositeNodeOfKind(-1), nullptr);
    EXPECT_EQ(findCompParamNames(16), nullptr);

    NodePtr exposure = make(5);
    EXPECT_NE(dynamic_cast<CNodeArithmetic*>(exposure.get()), nullptr);
    // The names come from the type and not the kind: type 0 gives kind 5 the arithmetic table,
    // with op in slot 4.
    const CompParamNames& names = *findCompParamNames(exposure->getCompType());
    EXPECT_EQ(findCompositeInput(names, "color0"), 0);
    EXPECT_EQ(findCompositeInput(names, "color3"), 3);
    EXPECT_EQ(findCompositeInput(names, "op"), 4);
}

TEST(CompositeNodeTest, InputClassesFollowTheKind)
{
    NodePtr arith = make(0), norm = make(3), lut = make(13), fb = make(14), konst = make(15), lin = make(12);
    EXPECT_TRUE(arith->isInputNode(3));
    // Slot 4 holds the operation as a plain number, so it must not be followed as a node pointer.
    // The same goes for slot 1 of kind 3, which holds the AOV type.
    EXPECT_FALSE(arith->isInputNode(4));
    EXPECT_FALSE(norm->isInputNode(1));
    EXPECT_TRUE(norm->isInputNode(0));
    EXPECT_TRUE(lut->isResourceInput(0));
    EXPECT_FALSE(lut->isInputNode(0));
    EXPECT_TRUE(lut->isInputNode(1));
    EXPECT_TRUE(fb->isResourceInput(0));
    EXPECT_TRUE(fb->isInputNode(1));
    EXPECT_FALSE(konst->isInputNode(0));
    EXPECT_TRUE(lin->isInputNode(4));
    EXPECT_EQ(findCompositeInput(*findCompParamNames(12), "fstop"), 3);
    EXPECT_EQ(findCompositeInput(*findCompParamNames(12), "gamma"), 4);
}

TEST(CompositeNodeTest, SetInputRefusesBadIndicesAndTheNodeItself)
{
    NodePtr a = make(1), b = make(2);
    EXPECT_FALSE(a->setInput(6, b.get()));
    EXPECT_FALSE(a->setInput(-1, b.get()));
    EXPECT_FALSE(a->setInput(0, a.get()));
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(a->getInput(i), 0u);
    // Slot 5 is accepted although kind 1 has three inputs: the index is checked against the six
    // slots, not against the kind's own count.
    EXPECT_TRUE(a->setInput(5, b.get()));
    EXPECT_EQ(a->getInput(5), reinterpret_cast<uintptr_t>(b.get()));
    EXPECT_FALSE(a->clearInput(6));
    EXPECT_TRUE(a->clearInput(5));
    EXPECT_EQ(a->getInput(5), 0u);
}

TEST(CompositeNodeTest, NamesAreExactAndPlainValuesKeepTheirBits)
{
    const CompParamNames& lerp = *findCompParamNames(1);
    EXPECT_EQ(findCompositeInput(lerp, "weight"), 0);
    EXPECT_EQ(findCompositeInput(lerp, "color1"), 2);
    EXPECT_EQ(findCompositeInput(lerp, "Color1"), -1);
    EXPECT_EQ(findCompositeInput(lerp, ""), -1);

    NodePtr konst = make(15);
    static_cast<CNodeConstant*>(konst.get())->setValue(float4(0.5f, 1.f, 2.f, 0.25f));
    // The slot holds the float's bit pattern, not a converted integer: 0.5f is 0x3F000000.
    EXPECT_EQ(konst->getInput(0), 0x3F000000u);
    EXPECT_EQ(konst->getInput(1), 0x3F800000u);
    EXPECT_EQ(konst->getInput(2), 0x40000000u);
    EXPECT_EQ(konst->getInput(3), 0x3E800000u);

    NodePtr arith = make(0), norm = make(3);
    static_cast<CNodeArithmetic*>(arith.get())->setOp(-2);
    // The signed value is widened with its sign, so -2 fills the upper half of the 64-bit slot
    // with ones.
    EXPECT_EQ(arith->getInput(4), 0xFFFFFFFFFFFFFFFEull);
    static_cast<CNormalize*>(norm.get())->setAovType(11);
    EXPECT_EQ(norm->getInput(1), 11u);
}
