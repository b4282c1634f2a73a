// The engine interface's compositor functions: nodes by kind, inputs by name, parameters, LUTs
// from .cube text and files, execution and the codes of refused calls.
#include <orvell/orvell/CompositeApi.h>

#include <orvell/compositor/Compositor.h>
#include <orvell/framebuffer/FrameBuffer.h>

#include <orvellcommon/base/Error.h>
#include <orvellcommon/io/imageio/CubeIoFunc.h>
#include <orvellcommon/tests/TestHelpers.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

using namespace Orvell;

namespace
{
// Gives back one reference instead of deleting, so an object that something else still holds
// outlives its NodePtr.
struct Release
{
    void operator()(Node* n) const { n->release(); }
};
typedef std::unique_ptr<Node, Release> NodePtr;

// The smallest useful cube: two points per axis make 8 rows, with red running fastest. Each row
// equals its own grid coordinates, so a lookup returns the colour it was given.
const char* kCube = "LUT_3D_SIZE 2\n0 0 0\n1 0 0\n0 1 0\n1 1 0\n0 0 1\n1 0 1\n0 1 1\n1 1 1\n";

// Checks that creation left code 0, then hands the node to the caller, who has to release it; the
// tests do so through NodePtr.
CompositeNodeBase* node(s32 kind)
{
    CompositeNodeBase* n = CreateCompositeNode("composite", kind);
    EXPECT_EQ(getLastError(), 0);
    return n;
}
}  // namespace

TEST(CompositeApiTest, NodesInputsAndParameters)
{
    // Neither a null handle nor kind 16 leaves an error code here, so a caller has to test the
    // returned pointer.
    EXPECT_EQ(CreateCompositor(nullptr), nullptr);
    EXPECT_EQ(CreateCompositeNode("x", 16), nullptr);
    EXPECT_EQ(getLastError(), 0);

    NodePtr arith(node(0)), lut(node(13)), konst(node(15)), fbNode(node(14)), norm(node(3));
    compositeSetInput(arith.get(), "color0", lut.get());
    EXPECT_EQ(getLastError(), 0);
    // getInput returns a slot as a plain integer: the address for a connected object, the value
    // for an integer, the bit pattern for a float.
    EXPECT_EQ(static_cast<CompositeNodeBase*>(arith.get())->getInput(0), reinterpret_cast<uintptr_t>(lut.get()));
    // An unknown input name is ignored and leaves code 0, so a misspelt name goes unnoticed by the
    // error code.
    compositeSetInput(arith.get(), "nothing", lut.get());
    EXPECT_EQ(getLastError(), 0);
    // The arithmetic node does not take the four floats: the call reports code 0, yet slot 3 stays
    // 0.
    compositeSet4f(arith.get(), 1, 2, 3, 4);
    EXPECT_EQ(getLastError(), 0);
    EXPECT_EQ(static_cast<CompositeNodeBase*>(arith.get())->getInput(3), 0u);
    compositeSetOp(arith.get(), 2);
    EXPECT_EQ(static_cast<CompositeNodeBase*>(arith.get())->getInput(4), 2u);
    // This node does not look at the name, so any text stores the value in slot 1.
    compositeSet1u(norm.get(), "anything", 11);
    EXPECT_EQ(static_cast<CompositeNodeBase*>(norm.get())->getInput(1), 11u);
    compositeSet4f(konst.get(), 0.5f, 1, 2, 0.25f);
    // Slot 3 holds the fourth float as bits: 0.25 is 2 to the power -2, so the exponent field is
    // 127 - 2 = 125 and the word is 0x3E800000.
    EXPECT_EQ(static_cast<CompositeNodeBase*>(konst.get())->getInput(3), 0x3E800000u);
    EXPECT_STREQ(compositeGetInputName(arith.get(), 4), "op");
    // Index 5 lies past the five counted inputs but still yields a string; null starts at index 6,
    // as the next test shows.
    EXPECT_STREQ(compositeGetInputName(arith.get(), 5), "");
    EXPECT_EQ(compositeGetInputCount(arith.get()), 5u);
    EXPECT_EQ(compositeGetInputCount(fbNode.get()), 2u);

    // A frame buffer lands in slot 0 of a frame-buffer node whatever the name; other nodes ignore it.
    NodePtr host(createFrameBuffer(FB_RGBA32, nullptr));
    compositeSetInput(fbNode.get(), "uv", host.get());
    EXPECT_EQ(getLastError(), 0);
    EXPECT_EQ(static_cast<CompositeNodeBase*>(fbNode.get())->getInput(0), reinterpret_cast<uintptr_t>(host.get()));
    compositeSetInput(arith.get(), "color1", host.get());
    EXPECT_EQ(getLastError(), 0);
    EXPECT_EQ(static_cast<CompositeNodeBase*>(arith.get())->getInput(1), 0u);
}

TEST(CompositeApiTest, RefusedCallsSetCodeOneAndChangeNothing)
{
    NodePtr arith(node(0)), lutNode(node(13)), fbNode(node(14));
    NodePtr host(createFrameBuffer(FB_RGBA32, nullptr));
    NodePtr lut(new Lut());
    // Null and an object that is no composite node are refused with the same code.
    compositeSetOp(nullptr, 1);
    EXPECT_EQ(getLastError(), 1);
    compositeSetOp(host.get(), 1);
    EXPECT_EQ(getLastError(), 1);
    compositeSetInput(arith.get(), "color0", nullptr);
    EXPECT_EQ(getLastError(), 1);
    // A bare LUT is no child; a composite node is no LUT; a composite node is no frame buffer.
    compositeSetInput(arith.get(), "color0", lut.get());
    EXPECT_EQ(getLastError(), 1);
    compositeSetInput(lutNode.get(), "lut", arith.get());
    EXPECT_EQ(getLastError(), 1);
    compositeSetInput(fbNode.get(), "node", arith.get());
    EXPECT_EQ(getLastError(), 1);
    // Reads all six slots of the three nodes, so a refused call that had stored its argument
    // anywhere would show up.
    for (int i = 0; i < 6; ++i)
    {
        EXPECT_EQ(static_cast<CompositeNodeBase*>(arith.get())->getInput(i), 0u);
        EXPECT_EQ(static_cast<CompositeNodeBase*>(lutNode.get())->getInput(i), 0u);
        EXPECT_EQ(static_cast<CompositeNodeBase*>(fbNode.get())->getInput(i), 0u);
    }
    // The bare LUT refused as a child above is accepted here: what a slot takes depends on the
    // kind of the node.
    compositeSetInput(lutNode.get(), "lut", lut.get());
    EXPECT_EQ(getLastError(), 0);
    EXPECT_EQ(compositeGetInputName(arith.get(), 6), nullptr);
    EXPECT_EQ(getLastError(), 1);
    EXPECT_EQ(compositeGetInputName(arith.get(), -1), nullptr);
    EXPECT_EQ(getLastError(), 1);
    EXPECT_EQ(compositeGetInputCount(lut.get()), 0u);
    EXPECT_EQ(getLastError(), 1);

    // One argument is wrong per call, in turn the root, the destination and the compositor, so
    // each check is exercised alone.
    Compositor comp(nullptr);
    compositorExecute(&comp, nullptr, host.get());
    EXPECT_EQ(getLastError(), 1);
    compositorExecute(&comp, fbNode.get(), arith.get());
    EXPECT_EQ(getLastError(), 1);
    compositorExecute(nullptr, fbNode.get(), host.get());
    EXPECT_EQ(getLastError(), 1);
}

TEST(CompositeApiTest, ExecutionReportsTheCompositorsRefusals)
{
    NodePtr src(createFrameBuffer(FB_RGBA32, nullptr)), dst(createFrameBuffer(FB_RGBA32, nullptr));
    static_cast<FrameBufferBase*>(src.get())->resize(2, 1);
    static_cast<FrameBufferBase*>(dst.get())->resize(2, 1);
    const float4 px[2] = {float4(1, 2, 3, 4), float4(5, 6, 7, 8)};
    static_cast<FrameBufferBase*>(src.get())->writeRect(0, 2, 0, 1, px);
    NodePtr fbNode(node(14)), inverse(node(2)), konst(node(15));
    compositeSetInput(fbNode.get(), "node", src.get());
    compositeSetInput(inverse.get(), "color", fbNode.get());
    Compositor comp(nullptr);
    compositorExecute(&comp, inverse.get(), dst.get());
    EXPECT_EQ(getLastError(), 0);
    float4 out[2];
    static_cast<FrameBufferBase*>(dst.get())->readRect(0, 2, 0, 1, out);
    // The source pixel has x = 1, which the inverse node has to turn into 0.
    EXPECT_EQ(out[0].x, 0.f);
    // Replacing the child leaves a tree without any frame-buffer node. The refusal comes from the
    // execution, with code 5 and a text.
    compositeSetInput(inverse.get(), "color", konst.get());
    compositorExecute(&comp, inverse.get(), dst.get());
    EXPECT_EQ(getLastError(), 5);
    EXPECT_NE(std::strstr(getLastErrorMessage(), "reads no frame buffer"), nullptr);
    // Unlike compositorExecute, this call works with a null first argument. The frame-buffer node
    // alone copies the source, so the second pixel keeps w = 8.
    compositeExecuteWith(nullptr, fbNode.get(), dst.get());
    EXPECT_EQ(getLastError(), 0);
    static_cast<FrameBufferBase*>(dst.get())->readRect(0, 2, 0, 1, out);
    EXPECT_EQ(out[1].w, 8.f);
}

TEST(CompositeApiTest, LutsFromTextAndFiles)
{
    Compositor comp(nullptr);
    std::istringstream text(kCube);
    Lut* lut = CreateLutFromStream(&comp, text);
    ASSERT_NE(lut, nullptr);
    EXPECT_EQ(lut->getResolution(), 2);
    // A count of 1 means two holders, the caller and the compositor, because a new object starts
    // at 0 with its creator as holder.
    EXPECT_EQ(lut->getRefCount(), 1);
    ASSERT_EQ(comp.getLuts().getSize(), 1u);
    EXPECT_EQ(comp.getLuts()[0], lut);
    lut->release();  // the caller's hold; the compositor keeps it

    // One row where eight are needed: the text is refused and the compositor's list does not grow.
    std::istringstream bad("LUT_3D_SIZE 2\n0 0 0\n");
    EXPECT_EQ(CreateLutFromStream(&comp, bad), nullptr);
    EXPECT_EQ(comp.getLuts().getSize(), 1u);
    // A fresh stream with good text, so the missing compositor is the only reason for the refusal.
    std::istringstream again(kCube);
    EXPECT_EQ(CreateLutFromStream(nullptr, again), nullptr);
    EXPECT_EQ(getLastError(), 1);

    // A marker code is planted to show that a file that cannot be opened gives null without
    // touching the error code.
    setLastError(42);
    EXPECT_EQ(CreateLutFromFile(&comp, "/nonexistent/file.cube"), nullptr);
    EXPECT_EQ(getLastError(), 42);
    EXPECT_EQ(CreateLutFromFile(&comp, "/tmp"), nullptr);
    // Takes the marker away so that it cannot leak into later checks.
    setLastError(0);

    const std::string path = std::string(::testing::TempDir()) + "/composite_api_test.cube";
    OrvellTest::writeFile(path, kCube);
    Lut* fromFile = CreateLutFromFile(&comp, path.c_str());
    ASSERT_NE(fromFile, nullptr);
    EXPECT_EQ(comp.getLuts().getSize(), 2u);
    // Between the grid values 0 and 1 the lookup interpolates: 0.75 * 0 + 0.25 * 1 = 0.25, which a
    // float holds exactly.
    EXPECT_EQ(fromFile->lookup(float4(0.25f, 0.5f, 0.f, 1.f)).x, 0.25f);
    fromFile->release();
    std::remove(path.c_str());
}
