// The compositor: record programs, the evaluator on the host and on the OpenCL device (a table
// of small graphs with exact or analytic values, both builds compared), LUTs, and refused graphs
// and destinations.
#include <orvell/compositor/Compositor.h>

#include <orvell/framebuffer/FrameBuffer.h>

#include <orvellcommon/io/imageio/CubeIoFunc.h>

#include "ClTestEnvironment.h"

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

using namespace Orvell;

namespace
{
// Shared by both pointer types below; a frame buffer is a Node too and is given back through the
// same release().
struct ReleaseNode
{
    void operator()(Node* n) const { n->release(); }
};
typedef std::unique_ptr<Node, ReleaseNode> OwnedNode;
typedef std::unique_ptr<FrameBufferBase, ReleaseNode> FbPtr;

// W and H differ, so code that swaps rows and columns can't produce the expected pixels.
const int W = 4, H = 2;

// Pixel (x, y) of the source frame buffer A.
float4 pixelA(int x, int y) { return float4(float(x + 1), float(y + 1), 0.5f, 2.f); }

// Makes a float4 frame buffer on the device or on the host. The pixel list is row by row, so (x,
// y) sits at y * w + x.
FbPtr makeFb(bool device, int w, int h, const std::function<float4(int, int)>& fill = nullptr)
{
    FbPtr fb(createFrameBuffer(FB_RGBA32, device ? cmxtest::clDevice() : nullptr));
    fb->resize(w, h);
    // Without a fill the pixels are -7, which no case expects, so a destination pixel that
    // execute() leaves unwritten fails its comparison.
    std::vector<float4> px(size_t(w) * h, float4(-7.f));
    if (fill)
    {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                px[size_t(y) * w + x] = fill(x, y);
    }
    fb->writeRect(0, w, 0, h, px.data());
    return fb;
}

// Copies the whole image to host memory in the row order that makeFb uses, whichever path the
// frame buffer belongs to.
std::vector<float4> readAll(FrameBufferBase* fb)
{
    const int2 s = fb->getSize();
    std::vector<float4> px(size_t(s.x) * s.y);
    fb->readRect(0, s.x, 0, s.y, px.data());
    return px;
}

// Nodes of one graph, released together.
struct Graph
{
    std::vector<OwnedNode> nodes;

    // The graph keeps the reference and callers get a plain pointer, valid until the Graph is
    // destroyed. Inputs may therefore be linked in any order, even into a cycle.
    CompositeNodeBase* node(s32 kind)
    {
        CompositeNodeBase* n = createCompositeNodeOfKind(kind);
        nodes.emplace_back(n);
        return n;
    }
    CompositeNodeBase* constant(float4 v)
    {
        auto* n = static_cast<CNodeConstant*>(node(CNODE_CONSTANT));
        // RGB reach the evaluator in full precision but w is rounded to half precision, so 0.1
        // comes out as 0.0999755859375. A new case that wants an exact w needs a value that a half
        // can hold, such as 0.25.
        n->setValue(v);
        return n;
    }
    CompositeNodeBase* fb(FrameBufferBase* frameBuffer)
    {
        auto* n = static_cast<CNodeFrameBuffer*>(node(CNODE_FRAMEBUFFER));
        n->setFrameBuffer(frameBuffer);
        return n;
    }
    CompositeNodeBase* arith(u32 op, CompositeNodeBase* c0, CompositeNodeBase* c1 = nullptr,
                             CompositeNodeBase* c2 = nullptr, CompositeNodeBase* c3 = nullptr)
    {
        auto* n = static_cast<CNodeArithmetic*>(node(CNODE_ARITHMETIC));
        n->setOp(static_cast<s32>(op));
        set(n, "color0", c0);
        set(n, "color1", c1);
        set(n, "color2", c2);
        set(n, "color3", c3);
        return n;
    }
    // Looks the slot up by name through the node's type, so callers don't depend on slot numbers.
    // The input is an untyped pointer because LUTs are connected this way as well as nodes. It
    // returns void because the ASSERT macros need that; a failed one leaves only this function,
    // and the caller carries on building the graph.
    static void set(CompositeNodeBase* n, const char* name, const void* input)
    {
        // A null input leaves the slot unconnected, which is how arith() passes on the operands it
        // wasn't given.
        if (input == nullptr)
            return;
        const int slot = findCompositeInput(*findCompParamNames(n->getCompType()), name);
        ASSERT_GE(slot, 0) << name;
        ASSERT_TRUE(n->setInput(slot, input));
    }
    // X + 0 * A: the graph reads the frame buffer and evaluates to X exactly.
    CompositeNodeBase* over(CompositeNodeBase* x, CompositeNodeBase* a)
    {
        // A graph that reads no frame buffer is refused, so constant cases need A somewhere. A is
        // finite, so 0 * A is zero and adding it leaves X as it was.
        return arith(OP_ADD, x, arith(OP_MUL, a, constant(float4(0.f))));
    }
};

// Gets an empty graph and the node that reads A, and returns the root to execute.
typedef std::function<CompositeNodeBase*(Graph&, CompositeNodeBase* a)> Builder;

// Runs the graph over a W x H source A into a destination of the same path.
std::vector<float4> run(bool device, const Builder& build, int w = W, int h = H)
{
    // The compositor is given the device even for host runs; the path follows the frame buffers
    // passed to execute().
    Compositor comp(cmxtest::clDevice());
    FbPtr a = makeFb(device, w, h, pixelA);
    FbPtr dst = makeFb(device, w, h);
    // Declared after the frame buffers, so the nodes that refer to them are released first.
    Graph g;
    CompositeNodeBase* root = build(g, g.fb(a.get()));
    comp.execute(root, dst.get());
    return readAll(dst.get());
}

float4 f4(float x, float y, float z, float w) { return float4(x, y, z, w); }

// One row of the table. An empty expect means that there is no analytic value and the device is
// compared with the host; tol is then not used.
struct Case
{
    const char* name;
    Builder build;
    std::function<float4(int, int)> expect;
    float tol;
};

// Operations with one operand get c1 as well, so a build that wrongly mixes color1 into floor or
// abs gives a different result.
Builder constOp(u32 op, float4 c0, float4 c1)
{
    // Captured by value, because the builder is stored in the table and runs long after the
    // arguments are gone.
    return [=](Graph& g, CompositeNodeBase* a) { return g.over(g.arith(op, g.constant(c0), g.constant(c1)), a); };
}

// A node of `kind` whose named inputs are constants (set in the order given), shown over A.
Builder constInputs(s32 kind, std::vector<std::pair<const char*, float4>> inputs)
{
    return [=](Graph& g, CompositeNodeBase* a) {
        CompositeNodeBase* n = g.node(kind);
        // The names must belong to the kind's type; an unknown one fails inside set(). Inputs left
        // out of the list stay unconnected, which is how the default gamma, white and burn are
        // reached.
        for (const auto& in : inputs)
            Graph::set(n, in.first, g.constant(in.second));
        return g.over(n, a);
    };
}

Builder unary(s32 kind, float4 c, const char* input = "color")
{
    return constInputs(kind, {{input, c}});
}

std::function<float4(int, int)> at(float4 v)
{
    return [=](int, int) { return v; };
}

const float NaN = std::numeric_limits<float>::quiet_NaN();

// Small graphs that run on both paths. The lerp weight is clamped to [0, 1]: 2 gives color1 and -1
// gives color0, while an unconnected weight acts as 0.5, so 1 and 5 give 3. Gamma raises RGB to 1
// / gamma and keeps w: with gamma 2, 16 becomes 4, and the default gives 0.5 ^ (1 / 2.2) =
// 0.72974. A colour space index outside the known sets, or NaN, falls back to the first set
// instead of reading past the table.
std::vector<Case> cases()
{
    // Worked from these two: dot3 is 5 + 12 + 21 = 38 and dot4 adds 32 to make 70. cross3 is (2*7
    // - 3*6, 3*5 - 1*7, 1*6 - 2*5) = (-4, 8, -4). combine interleaves the x and y lanes to (1, 5,
    // 2, 6).
    const float4 c0 = f4(1, 2, 3, 4), c1 = f4(5, 6, 7, 8);
    // Edge cases in the rows: dividing by a zero lane gives 0, not infinity. sin, cos, tan, pow
    // and the inverse functions write 0 to w, so the w inputs 5 and 2 of pow don't give 25,
    // whereas div, mod and floor do compute w. mod keeps the sign of the dividend, so -7 mod 2 is
    // -1, while floor rounds down, so -1.5 becomes -2. An operation number that isn't known gives
    // zero in each lane.
    std::vector<Case> t = {
        {"frame buffer", [](Graph&, CompositeNodeBase* a) { return a; }, pixelA, 0.f},
        {"add A", [](Graph& g, CompositeNodeBase* a) { return g.arith(OP_ADD, a, g.constant(f4(1, 0.5f, 0.25f, 0))); },
         [](int x, int y) { return pixelA(x, y) + f4(1, 0.5f, 0.25f, 0); }, 0.f},
        {"add", constOp(OP_ADD, c0, c1), at(f4(6, 8, 10, 12)), 0.f},
        {"sub", constOp(OP_SUB, c0, c1), at(f4(-4, -4, -4, -4)), 0.f},
        {"mul", constOp(OP_MUL, c0, c1), at(f4(5, 12, 21, 32)), 0.f},
        {"div", constOp(OP_DIV, f4(1, 1, 1, 1), f4(0, 2, 0, 4)), at(f4(0, 0.5f, 0, 0.25f)), 0.f},
        {"sin", constOp(OP_SIN, f4(0.5f, 1, 2, 3), c1), at(f4(std::sin(0.5f), std::sin(1.f), std::sin(2.f), 0)), 1e-6f},
        {"cos", constOp(OP_COS, f4(0.5f, 1, 2, 3), c1), at(f4(std::cos(0.5f), std::cos(1.f), std::cos(2.f), 0)), 1e-6f},
        {"tan", constOp(OP_TAN, f4(0.5f, 1, 0.25f, 3), c1), at(f4(std::tan(0.5f), std::tan(1.f), std::tan(0.25f), 0)), 1e-5f},
        {"bc x", constOp(OP_BC_X, c0, c1), at(f4(1, 1, 1, 1)), 0.f},
        {"bc y", constOp(OP_BC_Y, c0, c1), at(f4(2, 2, 2, 2)), 0.f},
        {"bc z", constOp(OP_BC_Z, c0, c1), at(f4(3, 3, 3, 3)), 0.f},
        {"bc w", constOp(OP_BC_W, c0, c1), at(f4(4, 4, 4, 4)), 0.f},
        {"combine", constOp(OP_COMBINE, c0, c1), at(f4(1, 5, 2, 6)), 0.f},
        {"dot3", constOp(OP_DOT3, c0, c1), at(f4(38, 38, 38, 38)), 0.f},
        {"dot4", constOp(OP_DOT4, c0, c1), at(f4(70, 70, 70, 70)), 0.f},
        {"cross3", constOp(OP_CROSS3, c0, c1), at(f4(-4, 8, -4, 0)), 0.f},
        {"length3", constOp(OP_LENGTH3, f4(2, 3, 6, 9), c1), at(f4(7, 7, 7, 7)), 0.f},
        {"normalize3", constOp(OP_NORMALIZE3, f4(3, 0, 4, 0), c1), at(f4(0.6f, 0, 0.8f, 0)), 1e-6f},
        {"pow", constOp(OP_POW, f4(2, 4, 3, 5), f4(3, 0.5f, 2, 2)), at(f4(8, 2, 9, 0)), 1e-5f},
        {"acos", constOp(OP_ACOS, f4(0.5f, -0.5f, 0, 1), c1),
         at(f4(std::acos(0.5f), std::acos(-0.5f), std::acos(0.f), 0)), 2e-4f},
        {"asin", constOp(OP_ASIN, f4(0.5f, -0.5f, 0, 1), c1), at(f4(std::asin(0.5f), std::asin(-0.5f), 0, 0)), 1e-6f},
        {"atan", constOp(OP_ATAN, f4(0.5f, -2, 0, 1), c1), at(f4(std::atan(0.5f), std::atan(-2.f), 0, 0)), 1e-6f},
        {"atan2", constOp(OP_ATAN2, f4(1, -1, 2, 1), f4(1, 2, -1, 1)),
         at(f4(std::atan2(1.f, 1.f), std::atan2(-1.f, 2.f), std::atan2(2.f, -1.f), 0)), 2e-4f},
        {"average xyz", constOp(OP_AVERAGE_XYZ, f4(3, 6, 9, 1), c1), at(f4(6, 6, 6, 6)), 0.f},
        {"average", constOp(OP_AVERAGE, c0, c1), at(f4(3, 4, 5, 6)), 0.f},
        {"min", constOp(OP_MIN, f4(1, 9, -3, 4), f4(2, 8, -4, 4)), at(f4(1, 8, -4, 4)), 0.f},
        {"max", constOp(OP_MAX, f4(1, 9, -3, 4), f4(2, 8, -4, 4)), at(f4(2, 9, -3, 4)), 0.f},
        {"floor", constOp(OP_FLOOR, f4(1.5f, -1.5f, 2, -0.25f), c1), at(f4(1, -2, 2, -1)), 0.f},
        {"mod", constOp(OP_MOD, f4(7, -7, 5.5f, 1), f4(2, 2, 2, 3)), at(f4(1, -1, 1.5f, 1)), 0.f},
        {"abs", constOp(OP_ABS, f4(-1, 2, -3.5f, 0.5f), c1), at(f4(1, 2, 3.5f, 0.5f)), 0.f},
        {"shuffle yzwx", constOp(OP_SHUFFLE_YZWX, c0, c1), at(f4(2, 3, 4, 1)), 0.f},
        {"shuffle zwxy", constOp(OP_SHUFFLE_ZWXY, c0, c1), at(f4(3, 4, 1, 2)), 0.f},
        {"shuffle wxyz", constOp(OP_SHUFFLE_WXYZ, c0, c1), at(f4(4, 1, 2, 3)), 0.f},
        {"mat mul, vector unconnected",
         [](Graph& g, CompositeNodeBase* a) {
             // The three operands are the matrix rows and color3 would be the vector. Unconnected,
             // it acts as (1, 1, 1), so each lane is a row sum: 1 + 2 + 3 = 6, then 15 and 24.
             return g.over(g.arith(OP_MAT_MUL, g.constant(f4(1, 2, 3, 0)), g.constant(f4(4, 5, 6, 0)),
                                   g.constant(f4(7, 8, 9, 0))),
                           a);
         },
         at(f4(6, 15, 24, 0)), 0.f},
        {"unknown op", constOp(40, c0, c1), at(f4(0, 0, 0, 0)), 0.f},
        {"lerp weight 2",
         constInputs(CNODE_LERP_VALUE, {{"weight", f4(2, 0, 0, 0)},
                                        {"color0", f4(1, 2, 3, 4)},
                                        {"color1", f4(5, 6, 7, 8)}}),
         at(f4(5, 6, 7, 8)), 0.f},
        {"lerp weight -1",
         constInputs(CNODE_LERP_VALUE, {{"weight", f4(-1, 0, 0, 0)},
                                        {"color0", f4(1, 2, 3, 4)},
                                        {"color1", f4(5, 6, 7, 8)}}),
         at(f4(1, 2, 3, 4)), 0.f},
        {"lerp weight unconnected",
         constInputs(CNODE_LERP_VALUE, {{"color0", f4(1, 2, 3, 4)}, {"color1", f4(5, 6, 7, 8)}}),
         at(f4(3, 4, 5, 6)), 0.f},
        {"inverse", unary(CNODE_INVERSE, f4(0.25f, 1.5f, -1, 0.5f)), at(f4(0.75f, 0, 1, 0.5f)), 0.f},
        {"normalize", unary(CNODE_NORMALIZE, f4(2, 4, 6, 2)), at(f4(1, 2, 3, 1)), 0.f},
        {"normalize w 0", unary(CNODE_NORMALIZE, f4(2, 4, 6, 0)), at(f4(2, 4, 6, 0)), 0.f},
        {"normalize shadow catcher",
         [](Graph& g, CompositeNodeBase* a) {
             CompositeNodeBase* n = g.node(CNODE_NORMALIZE);
             // The AOV type selects another formula. Plain division by w would give (0.25, 1, 0.5,
             // 1) for this colour; type 11 gives one grey value in RGB instead.
             static_cast<CNormalize*>(n)->setAovType(11);
             Graph::set(n, "color", g.constant(f4(1, 4, 2, 4)));
             return g.over(n, a);
         },
         at(f4(0.375f, 0.375f, 0.375f, 1)), 0.f},
        {"gamma default", unary(CNODE_GAMMA_CORRECTION, f4(0.5f, 0.5f, 0.5f, 1)),
         at(f4(0.729740f, 0.729740f, 0.729740f, 1)), 2e-6f},
        {"gamma 2",
         constInputs(CNODE_GAMMA_CORRECTION, {{"color", f4(0.25f, 4, 16, 1)}, {"gamma", f4(2, 0, 0, 0)}}),
         at(f4(0.5f, 2, 4, 1)), 0.f},
        {"side by side",
         [](Graph& g, CompositeNodeBase* a) {
             // The split is at half the width: columns 0 and 1 come from A, columns 2 and 3 from
             // the constant. A is read directly here, so over() isn't needed.
             CompositeNodeBase* n = g.node(CNODE_SIDE_BY_SIDE);
             Graph::set(n, "color0", a);
             Graph::set(n, "color1", g.constant(f4(9, 9, 9, 9)));
             return n;
         },
         [](int x, int y) { return x < W / 2 ? pixelA(x, y) : f4(9, 9, 9, 9); }, 0.f},
        {"colour space 0, white 1",
         constInputs(CNODE_COLOR_SPACE, {{"color", f4(0.2f, 0.5f, 0.8f, 3)}, {"white", f4(1, 1, 1, 1)}}),
         at(f4(0.2f, 0.5f, 0.8f, 3)), 2e-4f},
        {"colour space 0, default white", unary(CNODE_COLOR_SPACE, f4(1, 1, 1, 1)), at(f4(0.9587f, 1.0166f, 0.9665f, 1)),
         2e-4f},
        {"colour space 7 is the first set",
         constInputs(CNODE_COLOR_SPACE, {{"color", f4(1, 1, 1, 1)}, {"colorspace", f4(7, 0, 0, 0)}}),
         at(f4(0.9587f, 1.0166f, 0.9665f, 1)), 2e-4f},
        {"colour space NaN is the first set",
         constInputs(CNODE_COLOR_SPACE, {{"color", f4(1, 1, 1, 1)}, {"colorspace", f4(NaN, 0, 0, 0)}}),
         at(f4(0.9587f, 1.0166f, 0.9665f, 1)), 2e-4f},
        {"vignette",
         [](Graph& g, CompositeNodeBase* a) {
             // The row has no expected value; VignetteKeepsTheCentreAndDarkensTheCorner checks
             // actual numbers on a larger image.
             CompositeNodeBase* n = g.node(CNODE_VIGNETTE);
             Graph::set(n, "color", a);
             return n;
         },
         nullptr, 0.f},
        {"aces 1", unary(CNODE_TONEMAP_ACES, f4(1, 1, 1, 1)), at(f4(0.803797f, 0.803797f, 0.803797f, 0)), 2e-6f},
        {"aces mixed", unary(CNODE_TONEMAP_ACES, f4(-1, 0, 0.18f, 5)), at(f4(0, 0, 0.266899f, 0)), 2e-6f},
        {"reinhard burn unconnected", unary(CNODE_TONEMAP_REINHARD, f4(1, 2, 3, 4)), at(f4(1, 2, 3, 4)), 0.f},
        {"reinhard burn 0",
         constInputs(CNODE_TONEMAP_REINHARD, {{"color", f4(1, 1, 1, 1)}, {"burn", f4(0, 0, 0, 0)}}),
         at(f4(0.5f, 0.5f, 0.5f, 0.5f)), 1e-6f},
        {"linear tone map", unary(CNODE_TONEMAP_LINEAR, f4(1, 0.5f, 0.25f, 1)),
         at(f4(35.4129f, 17.70645f, 8.853225f, 35.4129f)), 2e-3f},
        {"linear tone map fstop and gamma",
         constInputs(CNODE_TONEMAP_LINEAR, {{"color", f4(1, 1, 1, 1)},
                                            {"fstop", f4(2, 0, 0, 0)},
                                            {"gamma", f4(0, 0, 0, 0)}}),
         at(f4(1.625f, 1.625f, 1.625f, 1.625f)), 1e-6f},
        {"constant w is half precision", [](Graph& g, CompositeNodeBase* a) { return g.over(g.constant(f4(1, 0.5f, 0.25f, 0.1f)), a); },
         at(f4(1, 0.5f, 0.25f, 0.0999755859375f)), 0.f},
        {"uv (2.7, 1.2) reads (2, 1)",
         [](Graph& g, CompositeNodeBase* a) {
             // uv counts pixels and isn't normalised to [0, 1]; the fraction is dropped, so (2.7,
             // 1.2) is column 2 of row 1.
             Graph::set(a, "uv", g.constant(f4(2.7f, 1.2f, 0, 0)));
             return a;
         },
         at(pixelA(2, 1)), 0.f},
        {"uv (-0.5, 0) reads column 0",
         [](Graph& g, CompositeNodeBase* a) {
             // The fraction is dropped towards zero. Rounding down would make this column -1,
             // which lies outside the image and reads as zero.
             Graph::set(a, "uv", g.constant(f4(-0.5f, 0, 0, 0)));
             return a;
         },
         at(pixelA(0, 0)), 0.f},
    };
    // Reads outside the image give zero.
    for (float4 uv : {f4(float(W), 0, 0, 0), f4(0, float(H), 0, 0), f4(-1, 0, 0, 0), f4(1e30f, 0, 0, 0), f4(NaN, 0, 0, 0)})
    {
        // W and H are the first coordinates past the edge, and -1 the first whole one before it.
        // 1e30 and NaN have no int value, and C++ leaves their conversion undefined, so the range
        // has to be tested while uv is still a float. The builder copies uv because the loop
        // variable is gone when the row runs.
        t.push_back({"uv outside the image",
                     [uv](Graph& g, CompositeNodeBase* a) {
                         Graph::set(a, "uv", g.constant(uv));
                         return a;
                     },
                     at(f4(0, 0, 0, 0)), 0.f});
    }
    return t;
}

// Compares lane by lane. A tolerance of 0 asks for equal values, and a NaN result fails whatever
// the tolerance.
void expectNear(const float4& got, const float4& want, float tol, const std::string& what)
{
    for (int i = 0; i < 4; ++i)
    {
        // The tolerance is relative for values above 1 and absolute below: 35.4129 with 2e-3 may
        // be off by about 0.07, while 0.25 may be off by 0.002.
        const float scale = std::max(1.f, std::fabs(want[i]));
        EXPECT_NEAR(got[i], want[i], tol * scale) << what << " lane " << i;
    }
}
}  // namespace

TEST(CompositorTest, EveryKindAndOperationOnHostAndDevice)
{
    for (const Case& c : cases())
    {
        const std::vector<float4> host = run(false, c.build);
        const std::vector<float4> dev = run(true, c.build);
        for (int y = 0; y < H; ++y)
        {
            for (int x = 0; x < W; ++x)
            {
                const size_t i = size_t(y) * W + x;
                const std::string what = std::string(c.name) + " at " + std::to_string(x) + "," + std::to_string(y);
                // Only the vignette row lacks an expected value. Its own tol is 0, so the device
                // is held to the host with 1e-3 here.
                if (c.expect)
                {
                    expectNear(host[i], c.expect(x, y), c.tol, what + " host");
                    expectNear(dev[i], c.expect(x, y), c.tol, what + " device");
                }
                else
                    expectNear(dev[i], host[i], 1e-3f, what + " device against host");
            }
        }
    }
}

TEST(CompositorTest, VignetteKeepsTheCentreAndDarkensTheCorner)
{
    auto build = [](Graph& g, CompositeNodeBase* a) {
        CompositeNodeBase* n = g.node(CNODE_VIGNETTE);
        Graph::set(n, "color", a);
        return n;
    };
    // On the 4 x 2 image no pixel is far from the edge, so a larger one is used to tell the centre
    // from the corner.
    const int w = 640, h = 480;
    const std::vector<float4> host = run(false, build, w, h);
    const std::vector<float4> dev = run(true, build, w, h);
    const size_t centre = size_t(h / 2) * w + w / 2;
    expectNear(host[centre], pixelA(w / 2, h / 2), 1e-6f, "host centre");
    expectNear(dev[centre], pixelA(w / 2, h / 2), 1e-6f, "device centre");
    // Dividing by the source pixel leaves the vignette's factor alone: the corner keeps about
    // 0.008 percent of its light.
    EXPECT_NEAR(host[0].x / pixelA(0, 0).x, 8.0e-5f, 0.05e-5f);
    // The device tangent is the kernel library's approximation.
    EXPECT_NEAR(dev[0].x / pixelA(0, 0).x, 8.0e-5f, 1.0e-5f);
}

// Pins the record layout that the evaluator reads. In a one-record node x is the node's type (14
// frame buffer, 4 gamma) and the next lanes are its inputs as record indices. 0xFFFFFFFF marks an
// unconnected input or an unused lane.
TEST(CompositorTest, RecordsOfGammaOverAFrameBuffer)
{
    FbPtr a = makeFb(true, W, H, pixelA);
    Graph g;
    CompositeNodeBase* gamma = g.node(CNODE_GAMMA_CORRECTION);
    Graph::set(gamma, "color", g.fb(a.get()));
    CompProgram p;
    CompositorImpl::compile(gamma, &p);
    ASSERT_EQ(p.m_records.size(), 2u);
    // The input's record comes before the node that uses it. In the first record y = 0 is an index
    // into m_fbs; in the second y = 0 is the record that supplies the colour. The gamma input is
    // unconnected.
    const uint4 want[2] = {{14, 0, 0xFFFFFFFFu, 0xFFFFFFFFu}, {4, 0, 0xFFFFFFFFu, 0xFFFFFFFFu}};
    for (int i = 0; i < 2; ++i)
    {
        EXPECT_EQ(p.m_records[i].x, want[i].x);
        EXPECT_EQ(p.m_records[i].y, want[i].y);
        EXPECT_EQ(p.m_records[i].z, want[i].z);
        EXPECT_EQ(p.m_records[i].w, want[i].w);
    }
    EXPECT_EQ(p.m_rootIdx, 1);
    ASSERT_EQ(p.m_fbs.size(), 1u);
    // A device program lists the device buffer itself, while a host program lists the frame buffer
    // object, as the next test shows.
    EXPECT_EQ(p.m_fbs[0], static_cast<FrameBufferGpuF4*>(a.get())->getBuffer());
}

TEST(CompositorTest, WalkMeetsTheLastInputFirstAndSharesFrameBuffers)
{
    FbPtr a = makeFb(false, W, H, pixelA), b = makeFb(false, W, H, pixelA);
    Graph g;
    // color1 is visited first, so b becomes frame buffer 0 and a becomes 1. The records still come
    // out in input order: the first one reads frame buffer 1, which is a, and the second reads b.
    CompositeNodeBase* add = g.arith(OP_ADD, g.fb(a.get()), g.fb(b.get()));
    CompProgram p;
    CompositorImpl::compile(add, &p);
    ASSERT_EQ(p.m_fbs.size(), 2u);
    EXPECT_EQ(p.m_fbs[0], b.get());
    EXPECT_EQ(p.m_fbs[1], a.get());
    // Five inputs and the type don't fit in four lanes, so the arithmetic node takes two records.
    // The third row holds type 0, color0 = record 0 and color1 = record 1, with color2
    // unconnected; the fourth holds the rest of the inputs.
    const uint4 want[4] = {{14, 1, 0xFFFFFFFFu, 0xFFFFFFFFu},
                           {14, 0, 0xFFFFFFFFu, 0xFFFFFFFFu},
                           {0, 0, 1, 0xFFFFFFFFu},
                           {0xFFFFFFFFu, 0xFFFFFFFFu, 0, 0xFFFFFFFFu}};
    ASSERT_EQ(p.m_records.size(), 4u);
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_EQ(p.m_records[i].x, want[i].x) << i;
        EXPECT_EQ(p.m_records[i].y, want[i].y) << i;
        EXPECT_EQ(p.m_records[i].z, want[i].z) << i;
        EXPECT_EQ(p.m_records[i].w, want[i].w) << i;
    }
    // The root is the first record of its pair, not the last record of the program.
    EXPECT_EQ(p.m_rootIdx, 2);

    Graph g2;
    // Two separate nodes read one frame buffer. The list is shared by frame buffer, not by node,
    // so both records carry index 0 although each node still gets its own record.
    CompositeNodeBase* same = g2.arith(OP_ADD, g2.fb(a.get()), g2.fb(a.get()));
    // p still holds the previous program; compile() has to start it afresh, or the count below
    // would include the old entries.
    CompositorImpl::compile(same, &p);
    EXPECT_EQ(p.m_fbs.size(), 1u);
    EXPECT_EQ(p.m_records[0].y, 0u);
    EXPECT_EQ(p.m_records[1].y, 0u);
}

TEST(CompositorTest, TwoAndFourSourcesOnTheDevice)
{
    for (int n : {2, 3, 4})
    {
        std::vector<FbPtr> fbs;
        Graph g;
        CompositeNodeBase* sum = nullptr;
        for (int k = 0; k < n; ++k)
        {
            // Source k is A times k + 1, so the sources differ and one that is read twice or left
            // out changes the sum.
            fbs.push_back(makeFb(true, W, H, [k](int x, int y) { return pixelA(x, y) * float(k + 1); }));
            CompositeNodeBase* f = g.fb(fbs.back().get());
            sum = sum == nullptr ? f : g.arith(OP_ADD, sum, f);
        }
        FbPtr dst = makeFb(true, W, H);
        Compositor comp(cmxtest::clDevice());
        comp.execute(sum, dst.get());
        const std::vector<float4> out = readAll(dst.get());
        // 1 + 2 + ... + n, for example 6 for three sources. The values are small multiples of 0.5,
        // so the float sums are exact and the tolerance can be 0.
        const float factor = float(n * (n + 1) / 2);
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x)
                expectNear(out[size_t(y) * W + x], pixelA(x, y) * factor, 0.f, "sum of " + std::to_string(n));
    }
}

// ---------------------------------------------------------------------------------------------
// LUTs

namespace
{
// A 2 x 2 x 2 table: entry (r, g, b) = (r, g, b) * 0.5 + (0, 0, 0.25).
const char* kCube = "TITLE \"test\"\n# comment\nLUT_3D_SIZE 2\n"
                    "0 0 0.25\n0.5 0 0.25\n0 0.5 0.25\n0.5 0.5 0.25\n"
                    "0 0 0.75\n0.5 0 0.75\n0 0.5 0.75\n0.5 0.5 0.75\n";

// Returns null when the text can't be read, otherwise a new Lut that the caller has to release.
// size.x is the number of entries along one edge, 2 for kCube.
Lut* makeLut(const char* text)
{
    std::istringstream stream(text);
    int2 size = make_int2(0, 0);
    CubeIoFunc reader;
    float4* entries = reader.readFromMemory(stream, &size);
    if (entries == nullptr)
        return nullptr;
    Lut* lut = new Lut();
    lut->setData(entries, size.x);
    // The reader's array belongs to this function and is gone after this line, so nothing may keep
    // a pointer to it beyond setData().
    delete[] entries;
    return lut;
}
}  // namespace

TEST(CompositorTest, LutFromACubeTextOnHostAndDevice)
{
    OwnedNode lut(makeLut(kCube));
    ASSERT_NE(lut, nullptr);
    // N = 2: entry i stands for i / (N - 1), so a channel value c lies at c between entries 0
    // and 1; values outside [0, 1] read the edge entries.
    struct
    {
        // Worked for the fourth row: red 1 * 0.5 = 0.5, green 0.125 * 0.5 = 0.0625, blue 0.25 *
        // 0.5 + 0.25 = 0.375. w passes through unchanged, even outside [0, 1]. The numbers are
        // exact in binary, so the results are compared for equality.
        float4 in, out;
    } rows[] = {
        {f4(0, 0, 0, 3), f4(0, 0, 0.25f, 3)},
        {f4(0.25f, 0, 0, 1), f4(0.125f, 0, 0.25f, 1)},
        {f4(0.5f, 0.5f, 0.5f, 1), f4(0.25f, 0.25f, 0.5f, 1)},
        {f4(1, 0.125f, 0.25f, 0), f4(0.5f, 0.0625f, 0.375f, 0)},
        {f4(-3, 7, 0.25f, 0), f4(0, 0.5f, 0.375f, 0)},
        {f4(-1.5f, 1.5f, -0.25f, 0), f4(0, 0.5f, 0.25f, 0)},
    };
    for (const auto& row : rows)
    {
        auto build = [&](Graph& g, CompositeNodeBase* a) {
            CompositeNodeBase* n = g.node(CNODE_LUT);
            Graph::set(n, "lut", lut.get());
            Graph::set(n, "color", g.constant(row.in));
            return g.over(n, a);
        };
        for (bool device : {false, true})
        {
            // The input colour is the same everywhere, so the first pixel stands for the image.
            const float4 got = run(device, build)[0];
            for (int i = 0; i < 4; ++i)
            {
                EXPECT_EQ(got[i], row.out[i]) << (device ? "device " : "host ") << i;
            }
        }
    }
    // Without a colour the first entry's RGB with w 0; without a table the colour unchanged.
    auto noColour = [&](Graph& g, CompositeNodeBase* a) {
        CompositeNodeBase* n = g.node(CNODE_LUT);
        Graph::set(n, "lut", lut.get());
        return g.over(n, a);
    };
    auto noTable = [&](Graph& g, CompositeNodeBase* a) {
        CompositeNodeBase* n = g.node(CNODE_LUT);
        Graph::set(n, "color", g.constant(f4(0.1f, 0.2f, 0.3f, 0.5f)));
        return g.over(n, a);
    };
    for (bool device : {false, true})
    {
        expectNear(run(device, noColour)[0], f4(0, 0, 0.25f, 0), 0.f, "no colour");
        expectNear(run(device, noTable)[0], f4(0.1f, 0.2f, 0.3f, 0.5f), 0.f, "no table");
    }
}

// The device side keeps one LUT between calls. The test follows the buffer address and the list of
// uploaded LUTs through a repeat, a refusal, a change of LUT and a host run on the same
// compositor.
TEST(CompositorTest, DeviceLutsUploadOnceAndMoreThanOneIsRefused)
{
    OwnedNode lut1(makeLut(kCube)), lut2(makeLut(kCube));
    Compositor comp(cmxtest::clDevice());
    CompositorImpl* impl = comp.getImpl();
    FbPtr a = makeFb(true, W, H, pixelA), dst = makeFb(true, W, H);
    auto lutOver = [&](Graph& g, const Lut* lut) {
        CompositeNodeBase* n = g.node(CNODE_LUT);
        Graph::set(n, "lut", lut);
        Graph::set(n, "color", g.fb(a.get()));
        return n;
    };
    Graph g1;
    CompositeNodeBase* r1 = lutOver(g1, static_cast<Lut*>(lut1.get()));
    comp.execute(r1, dst.get());
    cmx::Buffer<char>* data = impl->getLutData();
    ASSERT_EQ(impl->getUploadedLuts().size(), 1u);
    comp.execute(r1, dst.get());
    EXPECT_EQ(impl->getLutData(), data) << "the same LUT is not uploaded again";

    Graph g2;
    // The two LUTs have the same contents but are separate objects, and they count as two.
    CompositeNodeBase* both = g2.arith(OP_ADD, lutOver(g2, static_cast<Lut*>(lut1.get())),
                                       lutOver(g2, static_cast<Lut*>(lut2.get())));
    std::vector<float4> before = readAll(dst.get());
    // The refusal has to come before any state changes: the lines below expect the first LUT to be
    // still loaded and the destination to be byte for byte the same.
    EXPECT_OV_ERROR(comp.execute(both, dst.get()), 5);
    EXPECT_NE(std::strstr(getLastErrorMessage(), "n==1"), nullptr);
    EXPECT_EQ(impl->getLutData(), data);
    EXPECT_EQ(impl->getUploadedLuts()[0], lut1.get());
    const std::vector<float4> after = readAll(dst.get());
    EXPECT_EQ(std::memcmp(before.data(), after.data(), before.size() * sizeof(float4)), 0);

    // Another LUT object replaces both device buffers.
    Graph g4;
    // The uploaded LUT is recognised by object and not by content, so equal entries in lut2 still
    // cause a new upload.
    comp.execute(lutOver(g4, static_cast<Lut*>(lut2.get())), dst.get());
    EXPECT_NE(impl->getLutData(), data);
    ASSERT_EQ(impl->getUploadedLuts().size(), 1u);
    EXPECT_EQ(impl->getUploadedLuts()[0], lut2.get());

    // The host has no such limit.
    FbPtr ha = makeFb(false, W, H, pixelA), hdst = makeFb(false, W, H);
    Graph g3;
    CompositeNodeBase* n1 = g3.node(CNODE_LUT);
    Graph::set(n1, "lut", lut1.get());
    Graph::set(n1, "color", g3.fb(ha.get()));
    CompositeNodeBase* n2 = g3.node(CNODE_LUT);
    Graph::set(n2, "lut", lut2.get());
    // The w of 0 passes through the table, so the w of the sum is the 2 that comes from A.
    Graph::set(n2, "color", g3.constant(f4(0, 0, 0, 0)));
    comp.execute(g3.arith(OP_ADD, n1, n2), hdst.get());
    // A(0, 0) = (1, 1, 0.5, 2): the last red and green entries, blue halfway: (0.5, 0.5, 0.5), +
    // the first entry (0, 0, 0.25).
    expectNear(readAll(hdst.get())[0], f4(0.5f, 0.5f, 0.75f, 2), 0.f, "two LUTs on the host");
}

// ---------------------------------------------------------------------------------------------
// Refused graphs and destinations: a non-zero code, the destination unchanged.

namespace
{
// Runs a graph that must fail and checks the code, a part of the message and that the destination
// kept its contents. A caller may hand over its own destination, which is then released here;
// otherwise a float4 one filled with -7 is made.
void expectRefused(bool device, const Builder& build, int code, const char* text, FbPtr dst = nullptr)
{
    Compositor comp(cmxtest::clDevice());
    FbPtr a = makeFb(device, W, H, pixelA);
    if (!dst)
        dst = makeFb(device, W, H);
    const std::vector<float4> before = readAll(dst.get());
    Graph g;
    CompositeNodeBase* root = build(g, g.fb(a.get()));
    EXPECT_OV_ERROR(comp.execute(root, dst.get()), code) << text;
    EXPECT_NE(std::strstr(getLastErrorMessage(), text), nullptr) << getLastErrorMessage();
    const std::vector<float4> after = readAll(dst.get());
    // Compares bytes rather than values, so even a zero with a changed sign would count as a
    // write.
    EXPECT_EQ(std::memcmp(before.data(), after.data(), before.size() * sizeof(float4)), 0) << text;
}
}  // namespace

TEST(CompositorTest, CyclesAreRefused)
{
    for (bool device : {false, true})
    {
        expectRefused(device,
                      [](Graph& g, CompositeNodeBase* a) {
                          CompositeNodeBase* x = g.arith(OP_ADD, a);
                          CompositeNodeBase* y = g.node(CNODE_INVERSE);
                          Graph::set(y, "color", x);
                          // The loop can only be closed once both nodes exist. setInput() refuses
                          // just the node itself, so x -> y -> x is built without complaint and
                          // has to be found when the graph is flattened. Its code is 4, where the
                          // other refusals here give 5.
                          Graph::set(x, "color1", y);
                          return y;
                      },
                      4, "cycle");
    }
}

TEST(CompositorTest, GraphsNeedingMoreThan32StackEntriesAreRefused)
{
    // Each arithmetic node keeps color0's value on the stack while color1's subtree runs.
    auto chain = [](int n) {
        return [n](Graph& g, CompositeNodeBase* a) {
            CompositeNodeBase* node = a;
            for (int i = 0; i < n; ++i)
                node = g.arith(OP_ADD, g.constant(f4(1, 1, 1, 1)), node);
            return node;
        };
    };
    CompProgram p;
    Graph g;
    FbPtr a = makeFb(false, W, H, pixelA);
    CompositorImpl::compile(chain(31)(g, g.fb(a.get())), &p);
    // 31 waiting constants and the value of A make 32, the most that is accepted; chain(32) needs
    // one more and is refused.
    EXPECT_EQ(p.m_stackDepth, 32);
    const std::vector<float4> ok = run(false, chain(31));
    expectNear(ok[0], pixelA(0, 0) + f4(31, 31, 31, 31), 0.f, "31 levels");
    for (bool device : {false, true})
        expectRefused(device, chain(32), 5, "32 stack entries");
    // A long chain of one-input nodes needs one entry but is nested too deep to flatten.
    expectRefused(false,
                  [](Graph& g, CompositeNodeBase* a) {
                      CompositeNodeBase* node = a;
                      // The stack limit doesn't catch this chain, so nesting has a limit of its
                      // own with its own message.
                      for (int i = 0; i < 5000; ++i)
                      {
                          CompositeNodeBase* inv = g.node(CNODE_INVERSE);
                          Graph::set(inv, "color", node);
                          node = inv;
                      }
                      return node;
                  },
                  5, "nested too deep");
}

TEST(CompositorTest, SmallerSourcesReadZeroOutsideThemselves)
{
    for (bool device : {false, true})
    {
        Compositor comp(cmxtest::clDevice());
        FbPtr small = makeFb(device, 2, 1, pixelA);
        FbPtr dst = makeFb(device, W, H);
        Graph g;
        // The source isn't stretched to the destination: pixel (x, y) reads the source at (x, y).
        // The 2 x 1 source covers two pixels, and the others are written as zero and don't keep
        // their -7.
        comp.execute(g.fb(small.get()), dst.get());
        const std::vector<float4> out = readAll(dst.get());
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x)
                expectNear(out[size_t(y) * W + x], (x < 2 && y < 1) ? pixelA(x, y) : f4(0, 0, 0, 0), 0.f,
                           device ? "device" : "host");
    }
}

TEST(CompositorTest, RefusedDestinationsAndSourceCounts)
{
    // No frame buffer read: the destination is kept and the failure reported.
    for (bool device : {false, true})
        expectRefused(device, [](Graph& g, CompositeNodeBase*) { return g.constant(f4(1, 1, 1, 1)); }, 5,
                      "reads no frame buffer");
    // Half and eight-bit destinations.
    for (int format : {FB_RGBA16, FB_RGBA8})
    {
        for (bool device : {false, true})
        {
            FbPtr dst(createFrameBuffer(format, device ? cmxtest::clDevice() : nullptr));
            dst->resize(W, H);
            // These destinations don't go through makeFb, so they get known contents here for the
            // before and after comparison.
            dst->clear();
            expectRefused(device, [](Graph&, CompositeNodeBase* a) { return a; }, 5, "float4 pixels", std::move(dst));
        }
    }
    // Five sources on the device; the host computes them.
    auto five = [](bool device, std::vector<FbPtr>* keep) {
        // The frame buffers go into a list owned by the test, since they must outlive the builder
        // and still exist when the graph is executed. With A, the four added here make five
        // sources.
        return [device, keep](Graph& g, CompositeNodeBase* a) {
            CompositeNodeBase* sum = a;
            for (int k = 0; k < 4; ++k)
            {
                keep->push_back(makeFb(device, W, H, pixelA));
                sum = g.arith(OP_ADD, sum, g.fb(keep->back().get()));
            }
            return sum;
        };
    };
    std::vector<FbPtr> keep;
    expectRefused(true, five(true, &keep), 5, "more than 4 frame buffers");
    const std::vector<float4> host = run(false, five(false, &keep));
    // The sources are equal, so the sum is five times A: (5, 5, 2.5, 10) at the first pixel.
    expectNear(host[0], pixelA(0, 0) * 5.f, 0.f, "five on the host");

    // 129 distinct sources on the host.
    auto many = [&keep](Graph& g, CompositeNodeBase* a) {
        CompositeNodeBase* sum = a;
        // 128 new sources and A make 129, one over the limit. They are separate objects because a
        // repeated frame buffer would share one entry, and 1 x 1 pixels keep them small.
        for (int k = 0; k < 128; ++k)
        {
            keep.push_back(makeFb(false, 1, 1, pixelA));
            sum = g.arith(OP_MAX, sum, g.fb(keep.back().get()));
        }
        return sum;
    };
    expectRefused(false, many, 5, "more than 128 frame buffers");
    // Sources of the other path.
    FbPtr hostSrc = makeFb(false, W, H, pixelA);
    // A itself matches the destination's path here, so the refusal must come from checking each
    // source and not just the first. The host run below does the same the other way round.
    expectRefused(true, [&](Graph& g, CompositeNodeBase* a) { return g.arith(OP_ADD, a, g.fb(hostSrc.get())); }, 5,
                  "not a device float4 frame buffer");
    FbPtr devSrc = makeFb(true, W, H, pixelA);
    expectRefused(false, [&](Graph& g, CompositeNodeBase* a) { return g.arith(OP_ADD, a, g.fb(devSrc.get())); }, 5,
                  "not a host float4 frame buffer");
}
