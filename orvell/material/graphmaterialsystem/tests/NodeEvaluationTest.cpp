// Host evaluation of material-graph values and constant folding, and the emission estimates
// built on them.
#include "CompileTestUtil.h"

#include "ClTestEnvironment.h"

#include <orvell/material/graphmaterialsystem/NodeEvaluation.h>
#include <orvell/shape/ShapeBase.h>
#include <orvell/texture/Texture2D.h>

#include <gtest/gtest.h>

#include <cmath>

using namespace compiletest;

namespace
{
// Compares all four lanes against an absolute tolerance. EXPECT_NEAR does not stop at the first
// miss, so a failure reports each bad lane along with the label passed in what.
void expectNear(const float4& a, const float4& b, const std::string& what, float tol = 1e-5f)
{
    for (int l = 0; l < 4; ++l)
        EXPECT_NEAR(a[l], b[l], tol) << what << " lane " << l;
}

// Evaluates single nodes without compiling a graph, first at default inputs and then at a
// filled-in shading point. Nodes the host cannot shade still need a fixed answer, while unknown
// codes must raise an error.
TEST(NodeEvaluation, ValueNodes)
{
    Graph g;
    const ShaderInputs origin = ShaderInputs();
    struct Case
    {
        const char* name;
        ShaderNodeBase* node;
        float4 expected;
    };
    // Kept outside the table because the same node is evaluated again further down at another
    // texture coordinate.
    ShaderNodeBase* checker = g.node(NODE_CHECKER_TEXTURE);
    // The inputs are the two colours 1 and 0, then 1, then (-1.5, 0.5). With the coordinate at
    // zero, the last input alone moves the lookup into a cell showing the second colour, so 0 is
    // expected.
    ShaderNodeBase* scaled = g.make(NODE_CHECKER_TEXTURE, {g.constant(float4(1.f)), g.constant(float4(0.f)),
                                                           g.constant(float4(1.f)), g.constant(float4(-1.5f, 0.5f, 0.f, 0.f))});
    // The lerp takes its weight from input 0: weight 2 is clamped to 1 and gives 0 + 1 * (1 - 0) =
    // 1, where an unclamped weight would give 2. Division yields 0 in any lane whose divisor is 0,
    // so (1, 2, 3, 4) / (0, 2, 0, 4) becomes (0, 1, 0, 1) with no infinity. Mix takes its weight
    // last: 0 + (10 - 0) * 0.25 = 2.5.
    const std::vector<Case> cases = {
        {"null", nullptr, float4(1.f)},
        {"closure", g.node(NODE_CLOSURE_DIFFUSE), float4(0.5f)},
        {"voronoi", g.node(NODE_VORONOI_TEXTURE), float4(0.5f)},
        {"open lerp", g.node(NODE_LERP_VALUE), float4(1.f)},
        {"clamped lerp weight", g.make(NODE_LERP_VALUE, {g.constant(float4(2.f)), g.constant(float4(0.f)), g.constant(float4(1.f))}),
         float4(1.f)},
        {"division by zero lanes",
         g.arith(OP_DIV, g.constant(float4(1.f, 2.f, 3.f, 4.f)), g.constant(float4(0.f, 2.f, 0.f, 4.f))),
         float4(0.f, 1.f, 0.f, 1.f)},
        {"sign", g.arith(OP_SIGN, g.constant(float4(-3.f, 2.f, 0.f, -0.5f))), float4(-1.f, 1.f, 0.f, -1.f)},
        {"combine4", g.arith(OP_COMBINE4, g.constant(float4(1.f)), g.constant(float4(2.f)), g.constant(float4(3.f)), g.constant(float4(4.f))),
         float4(1.f, 2.f, 3.f, 4.f)},
        {"clamp", g.arith(OP_CLAMP, g.constant(float4(5.f)), g.constant(float4(0.f)), g.constant(float4(1.f))), float4(1.f)},
        {"mix", g.arith(OP_MIX, g.constant(float4(0.f)), g.constant(float4(10.f)), g.constant(float4(0.25f))), float4(2.5f)},
        {"ao map", g.node(NODE_AO_MAP), float4(0.5f)},
        {"buffer sampler", g.node(NODE_BUFFER_SAMPLER), float4(1.f)},
        {"default checker at the origin", checker, float4(1.f)},
        {"checker with odd cell", scaled, float4(0.f)},
        {"normal direction facing away", g.node(NODE_NORMAL_DIRECTION), float4(0.f)},
    };
    for (const Case& c : cases)
        expectNear(evaluateNode(c.node, origin), c.expected, c.name);

    // Each texture coordinate component gets its own value, so a swapped channel or set shows up
    // in the result.
    ShaderInputs p = ShaderInputs();
    p.m_uv = make_float3(0.1f, 0.2f, 0.3f);
    p.m_uv1 = make_float3(0.4f, 0.5f, 0.6f);
    p.m_n = float4(0.f, 0.f, 1.f, 0.f);
    p.m_inVec = float4(0.f, 0.f, 1.f, 0.f);
    // The second set supplies only x and y. The third lane is 0.3 from m_uv, not 0.6 from m_uv1.
    expectNear(evaluateNode(g.lookup(INPUT_UV1), p), float4(0.4f, 0.5f, 0.3f, 0.f), "uv1");
    expectNear(evaluateNode(g.lookup(INPUT_OBJECT_ID), p), float4(0.f), "object id without a shape");
    // No depth is set on the inputs; the evaluator answers 1 in the first lane and 0 in the
    // others.
    expectNear(evaluateNode(g.lookup(INPUT_RAY_DEPTH), p), float4(1.f, 0.f, 0.f, 0.f), "ray depth");
    // Normal and incoming vector now agree, so their dot product is 1 and the node gives 1. With
    // the default inputs above it gave 0.
    expectNear(evaluateNode(g.node(NODE_NORMAL_DIRECTION), p), float4(1.f), "normal direction facing");
    p.m_uv = make_float3(0.5f, 0.5f, 0.f);
    expectNear(evaluateNode(checker, p), float4(1.f), "checker cell (0, 0)");

    // An unknown lookup or operation code must raise error 5, unlike a null node or a closure,
    // which evaluate to a plain default value.
    ShaderNodeBase* unknownLookup = g.lookup(21);
    EXPECT_OV_ERROR(evaluateNode(unknownLookup, p), 5);
    ShaderNodeBase* unknownOp = g.arith(78, g.constant(float4(1.f)));
    EXPECT_OV_ERROR(evaluateNode(unknownOp, p), 5);
}

// An image counts as 1 in host evaluation, so the product is 1 * 2 = 2. The texture itself comes
// back through the optional third argument, even though the image sits below a multiply.
TEST(NodeEvaluation, ImageTexturesAreReported)
{
    Graph g;
    TextureRgba32f* texture = new TextureRgba32f();
    ShaderNodeBase* image = g.node(NODE_IMAGE_TEXTURE);
    image->setResource(texture);
    // Starts as null so that the comparison below proves the evaluator wrote it.
    TextureBase* reported = nullptr;
    const ShaderInputs p = ShaderInputs();
    expectNear(evaluateNode(g.arith(OP_MUL, image, g.constant(float4(2.f))), p, &reported), float4(2.f), "image");
    EXPECT_EQ(reported, texture);
    texture->release();
}

TEST(NodeEvaluation, Folding)
{
    Graph g;
    // Read only after an ASSERT_TRUE on the fold, so a failed fold ends the test before a stale
    // value is compared.
    float4 v;
    EXPECT_FALSE(foldConstant(nullptr, v));
    // An open input blocks folding, although evaluateNode does give a value for an open lerp.
    EXPECT_FALSE(foldConstant(g.make(NODE_LERP_VALUE, {nullptr, g.constant(float4(0.f)), g.constant(float4(1.f))}), v));
    EXPECT_FALSE(foldConstant(g.arith(OP_ADD, g.lookup(INPUT_UV), g.constant(float4(1.f))), v));
    // Clamp needs three operands and the third is left open, so there is nothing to fold even with
    // two constants.
    EXPECT_FALSE(foldConstant(g.arith(OP_CLAMP, g.constant(float4(1.f)), g.constant(float4(0.f))), v));
    ASSERT_TRUE(foldConstant(g.arith(OP_ADD, g.constant(float4(1.f)), g.constant(float4(2.f))), v));
    expectNear(v, float4(3.f), "add");
    ASSERT_TRUE(foldConstant(g.arith(OP_SIN, g.constant(float4(0.f, 0.f, 0.f, 5.f))), v));
    expectNear(v, float4(0.f, 0.f, 0.f, std::sin(5.f)), "sin of a constant, with the kernels' arithmetic");
    // Operations outside the simple evaluator fold too, with the kernels' arithmetic.
    ASSERT_TRUE(foldConstant(g.arith(OP_TANH, g.constant(float4(0.5f))), v));
    expectNear(v, float4(std::tanh(0.5f)), "tanh");
    ASSERT_TRUE(foldConstant(g.arith(OP_QUANTIZE, g.constant(float4(0.26f)), g.constant(float4(4.f))), v));
    // A loop does not fold (and does not hang).
    ShaderNodeBase* a = g.arith(OP_ADD, g.constant(float4(1.f)));
    ShaderNodeBase* b = g.arith(OP_ADD, a, g.constant(float4(1.f)));
    // Closes the loop a to b to a, using the second operand that was left open when a was made.
    a->setInput(1, b);
    EXPECT_FALSE(foldConstant(b, v));
}

TEST(NodeEvaluation, Emission)
{
    Graph g;
    GraphMaterialDesc* dark = g.material(g.node(NODE_CLOSURE_DIFFUSE));
    ShaderNodeBase* emissive = g.make(NODE_CLOSURE_EMISSIVE, {g.arith(OP_MUL, g.lookup(INPUT_UV), g.constant(float4(2.f)))});
    // The emissive closure sits under an add closure, so the estimate has to search the closure
    // tree instead of looking at the root alone.
    GraphMaterialDesc* light = g.material(g.make(NODE_ADD_CLOSURE, {g.node(NODE_CLOSURE_DIFFUSE), emissive}));
    const float4 positions[2] = {float4(0.f), float4(1.f)};
    const float4 normals[2] = {float4(0.f, 0.f, 1.f, 0.f), float4(0.f, 1.f, 0.f, 0.f)};
    const float2 uvs[2] = {make_float2(0.25f, 0.5f), make_float2(1.f, 0.f)};
    // Filled with 9 so that the zeros expected from the dark material show that the results were
    // really written.
    float4 colours[2] = {float4(9.f), float4(9.f)};
    g.system().evaluateEmission(dark, 2, positions, normals, uvs, nullptr, colours);
    expectNear(colours[0], float4(0.f), "no emission");
    expectNear(colours[1], float4(0.f), "no emission");
    // Emission is twice the coordinate at each point: (0.25, 0.5) gives (0.5, 1) and (1, 0) gives
    // (2, 0).
    g.system().evaluateEmission(light, 2, positions, normals, uvs, nullptr, colours);
    expectNear(colours[0], float4(0.5f, 1.f, 0.f, 0.f), "emission at uv 0");
    expectNear(colours[1], float4(2.f, 0.f, 0.f, 0.f), "emission at uv 1");

    // The emission texture is the image reached from the compiled emissive closure.
    EXPECT_EQ(g.system().getEmissionTexture(light), nullptr);
    TextureRgba32f* texture = new TextureRgba32f();
    ShaderNodeBase* image = g.node(NODE_IMAGE_TEXTURE);
    image->setResource(texture);
    emissive->setInput(0, image);
    // The texture query depends on the compiled closure, so the graph is compiled after the image
    // replaces the multiply.
    g.compile();
    EXPECT_EQ(light->m_emissiveClosure, emissive);
    EXPECT_EQ(g.system().getEmissionTexture(light), texture);
    texture->release();
}

// A shape with unit scale and an identity quaternion, so the translation and data centre set by
// the test are all that place it.
class PlacedShape : public ShapeBase
{
public:
    PlacedShape() : ShapeBase(SHAPE_POLYGON_MESH)
    {
        setScale(make_float4(1.f, 1.f, 1.f, 0.f));
        setRotation(make_float4(0.f, 0.f, 0.f, 1.f));
    }
    int getNumFaces() const override { return 0; }
};

// The estimate of an emitter's power reads positions as shading does: a scene rendered about an
// origin o, a mesh rebased about a centre c (its placement at t taking up c less o).
TEST(NodeEvaluation, EmissionReadsPositionsInWorldSpace)
{
    // Floats near 98304 are 1/128 apart, about 0.0078. The values used here fall on that grid, and
    // the tolerance of 1e-2 below is just over one step.
    const float4 o = make_float4(98304.f, 0.f, -98304.f, 0.f);
    const float4 c = make_float4(1024.f, 512.f, 0.f, 0.f);
    const float4 t = make_float4(98305.f, 2.f, -98303.f, 0.f);
    PlacedShape shape;
    shape.setDataCentre(c);
    // The stored placement works out to (1025, 514, 1): the world placement t, moved by the centre
    // and taken relative to the origin.
    shape.setTranslation(t + c - o);
    const float4 positions[1] = {make_float4(1.5f, 2.5f, 3.5f, 1.f)};
    const float4 normals[1] = {make_float4(0.f, 1.f, 0.f, 0.f)};
    const float2 uvs[1] = {make_float2(0.f, 0.f)};
    // World position is the point plus o: (1.5, 2.5, 3.5) becomes (98305.5, 2.5, -98300.5). Object
    // position undoes the rebasing and returns t. Local position is (1.5, 2.5, 3.5) - (1025, 514,
    // 1) + (1024, 512, 0) = (0.5, 0.5, 2.5), the same as world position less t.
    const struct
    {
        int kind;
        float4 expected;
    } cases[] = {
        {INPUT_P, make_float4(98305.5f, 2.5f, -98300.5f, 0.f)},
        {INPUT_OBJECT_P, t},
        {INPUT_LOCAL_P, make_float4(1.5f, 2.5f, 3.5f, 0.f) - (t + c - o) + c},
    };
    for (const auto& k : cases)
    {
        Graph g;
        // The lookup feeds the emission directly, so the returned colour is the coordinate itself.
        ShaderNodeBase* emissive = g.make(NODE_CLOSURE_EMISSIVE, {g.lookup(k.kind)});
        GraphMaterialDesc* light = g.material(emissive);
        float4 colour = float4(0.f);
        g.system().evaluateEmission(light, 1, positions, normals, uvs, &shape, &colour, o);
        for (int l = 0; l < 3; ++l)
            EXPECT_NEAR(colour[l], k.expected[l], 1e-2f) << "lookup " << k.kind << " lane " << l;
    }
}
}  // namespace
