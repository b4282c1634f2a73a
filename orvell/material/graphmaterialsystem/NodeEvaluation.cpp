/*
 * Computes material-graph values on the host with two recursive walks over the same nodes.
 * evaluate works at a shading point and puts a fixed neutral value where it has no rule for a node
 * type, whereas fold accepts only what is constant and gives up with false on anything else. Both
 * use lerpValue and the shading library's arithmetic, so a folded node and an evaluated one agree.
 * Each level of links adds one to a depth counter, and that counter is what ends the walk in a
 * graph with a loop.
 */
#include <orvell/material/graphmaterialsystem/NodeEvaluation.h>

#include <orvell/ClKernels/host/ShadingKernels.h>
#include <orvell/shading/Closure.h>
#include <orvell/shape/ShapeBase.h>

#include <orvellcommon/base/Assert.h>

#include <cmath>

namespace Orvell
{
namespace gm
{
namespace
{
// Deeper links than this are taken as a loop in the graph: evaluation stops there.
constexpr int kMaxDepth = 512;

// Callers end a non-void function with this call, so assertFailed must not come back: returning
// from a noreturn function is undefined behaviour.
[[noreturn]] void notImplemented(int line) { assertFailed(__FILE__, line, "0", "not implemented", 5); }

float4 lerpValue(const float4& weight, const float4& c0, const float4& c1)
{
    const float w = std::fmin(std::fmax(weight.x, 0.f), 1.f);
    return c0 * (1.f - w) + c1 * w;
}

// The float is converted to int by value, not reinterpreted bit by bit. x, y and z are divided by
// 255, while w is passed on as unpacked.
float4 unpackColor(float packed)
{
    const float4 c = cl::shading::UnpackIntToFloat4(static_cast<int>(packed));
    return make_float4(c.x / 255.f, c.y / 255.f, c.z / 255.f, c.w);
}

float4 lookupShape(int kind, const ShaderInputs& in)
{
    const ShapeBase* shape = in.m_shape;
    if (shape == nullptr)
        return make_float4(0.f, 0.f, 0.f, 0.f);
    switch (kind)
    {
    case INPUT_OBJECT_ID:
    case INPUT_MATERIAL_ID:
    case INPUT_POLYGON_ID:
        // A float holds integers exactly only up to 16777216, so a larger index may be rounded.
        return make_float4(static_cast<float>(static_cast<u32>(shape->getShapeIdx())));
    case INPUT_OBJECT_COLOR:
        return unpackColor(shape->getObjectColor().x);
    case INPUT_KINETRIX_COLOR:
        return unpackColor(shape->getObjectColor().y);
    case INPUT_KINETRIX_INDEX_RATIO:
        return unpackColor(shape->getObjectColor().z);
    default:
    {
        // lookup forwards just one kind without a case above, the group id. Its low three bytes
        // become a colour and the top byte is dropped: 0x00FF8040 gives 255/255 = 1, 128/255 =
        // 0.502 and 64/255 = 0.251.
        const u32 g = shape->getObjectGroupId();
        return make_float4(static_cast<float>((g >> 16) & 0xFF) / 255.f, static_cast<float>((g & 0xFFFF) >> 8) / 255.f,
                           static_cast<float>(g & 0xFF) / 255.f, 1.f);
    }
    }
}

float4 lookup(int kind, const ShaderInputs& in)
{
    switch (kind)
    {
    case INPUT_UV:
        return make_float4(in.m_uv.x, in.m_uv.y, in.m_uv.z, 0.f);
    case INPUT_N:
    case INPUT_LOCAL_N:
    case INPUT_PARENT_N:
        return in.m_n;
    case INPUT_P:
        return cl::shading::shadingWorldPosition(&in);
    case INPUT_LOCAL_P:
    case INPUT_PARENT_P:
    case INPUT_OBJECT_P:
    {
        // As shading reads them: about the shape's placement, its data's centre and the
        // rendering origin.
        float4 out = make_float4(0.f, 0.f, 0.f, 0.f);
        cl::shading::shapeLookup(u32(kind), &in, &out);
        return out;
    }
    case INPUT_IN:
        return in.m_inVec;
    case INPUT_UV1:
        return make_float4(in.m_uv1.x, in.m_uv1.y, in.m_uv.z, 0.f);
    case INPUT_NG:
        return in.m_ng;
    case INPUT_RAY_DEPTH:
        return make_float4(1.f, 0.f, 0.f, 0.f);
    case INPUT_DPDU:
        return in.m_dpdu;
    case INPUT_DPDV:
        return in.m_dpdv;
    case INPUT_OBJECT_ID:
    case INPUT_MATERIAL_ID:
    case INPUT_POLYGON_ID:
    case INPUT_OBJECT_COLOR:
    case INPUT_KINETRIX_COLOR:
    case INPUT_KINETRIX_INDEX_RATIO:
    case INPUT_OBJECT_GROUP_ID:
        return lookupShape(kind, in);
    default:
        notImplemented(__LINE__);
    }
}

float4 evaluate(const ShaderNodeBase* node, const ShaderInputs& in, TextureBase** texture, int depth);

// The fallback stands for an unconnected input only. Testing for null here keeps evaluate's own
// answer for a null node, 1, from replacing it. This is also the one place where the depth grows,
// so operands should be evaluated through it. getInput checks no bound: i must be below 6.
float4 inputOr(const ShaderNodeBase* node, int i, const float4& fallback, const ShaderInputs& in,
               TextureBase** texture, int depth)
{
    const ShaderNodeBase* child = node->getInput(i);
    return child == nullptr ? fallback : evaluate(child, in, texture, depth + 1);
}

float4 evaluate(const ShaderNodeBase* node, const ShaderInputs& in, TextureBase** texture, int depth)
{
    if (node == nullptr)
        return make_float4(1.f);
    if (depth > kMaxDepth)
        return make_float4(0.5f);
    switch (node->getShaderNodeType())
    {
    case NODE_LERP_VALUE:
    {
        const float4 w = inputOr(node, 0, make_float4(0.5f), in, texture, depth);
        const float4 c0 = inputOr(node, 1, make_float4(1.f), in, texture, depth);
        const float4 c1 = inputOr(node, 2, make_float4(1.f), in, texture, depth);
        return lerpValue(w, c0, c1);
    }
    case NODE_ARITHMETIC:
    {
        // The operation is a plain value in word 4, so it is not evaluated as an input. As
        // unsigned, a negative value becomes a huge one, and the single comparison with OP_MIX
        // refuses it too.
        const u32 op = static_cast<u32>(node->getValue(4));
        if (op > OP_MIX)
            notImplemented(__LINE__);
        const float4 one = make_float4(1.f);
        const float4 a = inputOr(node, 0, one, in, texture, depth);
        const float4 b = inputOr(node, 1, one, in, texture, depth);
        const float4 c = inputOr(node, 2, one, in, texture, depth);
        const float4 d = inputOr(node, 3, one, in, texture, depth);
        return cl::shading::ComputeArithmeticNode(a, b, c, d, op);
    }
    case NODE_AO_MAP:
        return make_float4(0.5f);
    case NODE_BUFFER_SAMPLER:
        return make_float4(1.f);
    case NODE_IMAGE_TEXTURE:
        // A later image texture overwrites an earlier one. A lerp evaluates its inputs in the
        // order 0, 1, 2 whatever the weight is, so with a texture under both values the one under
        // input 2 is reported.
        if (texture != nullptr)
            *texture = reinterpret_cast<TextureBase*>(node->getInputWord(0));
        return make_float4(1.f);
    case NODE_CHECKER_TEXTURE:
    {
        const float4 c0 = inputOr(node, 0, make_float4(1.f), in, texture, depth);
        const float4 c1 = inputOr(node, 1, make_float4(0.f), in, texture, depth);
        const float4 s = inputOr(node, 2, make_float4(0.8f), in, texture, depth);
        const float4 t = inputOr(node, 3, make_float4(in.m_uv.x, in.m_uv.y, 0.f, 0.f), in, texture, depth);
        // The parity of the cell indices picks the colour. With the default scale 0.8, uv (3, 0)
        // gives 2.4, cut to 2, plus 0: even, so c0; uv (1.5, 0) gives 1.2, cut to 1: odd, so c1. A
        // negative odd sum leaves the remainder -1, which also picks c1.
        const int i = static_cast<int>(t.x * s.x);
        const int j = static_cast<int>(t.y * s.y);
        return (i + j) % 2 == 0 ? c0 : c1;
    }
    case NODE_NORMAL_DIRECTION:
    {
        const float4 c0 = inputOr(node, 0, make_float4(0.f), in, texture, depth);
        const float4 c1 = inputOr(node, 1, make_float4(1.f), in, texture, depth);
        const float d = in.m_inVec.x * in.m_n.x + in.m_inVec.y * in.m_n.y + in.m_inVec.z * in.m_n.z;
        // A product of exactly 0, the vector lying in the surface plane, counts as the c0 side.
        return d > 0.f ? c1 : c0;
    }
    case NODE_CONSTANT_TEXTURE:
        return node->getFloat4();
    case NODE_INPUT_LOOKUP:
        return lookup(node->getValue(0), in);
    default:
        return make_float4(0.5f);
    }
}

// 'value' is written only on success; operands fold into local copies, so a failure halfway leaves
// the caller's variable as it was.
bool fold(const ShaderNodeBase* node, float4& value, int depth)
{
    if (node == nullptr || depth > kMaxDepth)
        return false;
    switch (node->getShaderNodeType())
    {
    case NODE_CONSTANT_TEXTURE:
        value = node->getFloat4();
        return true;
    case NODE_LERP_VALUE:
    {
        float4 v[3];
        for (int i = 0; i < 3; ++i)
            if (!fold(node->getInput(i), v[i], depth + 1))
                return false;
        value = lerpValue(v[0], v[1], v[2]);
        return true;
    }
    case NODE_ARITHMETIC:
    {
        const u32 op = static_cast<u32>(node->getValue(4));
        int count = 0;
        if (node->isUnaryArithmetic())
            count = 1;
        else if (isBinaryArithmeticOp(op))
            count = 2;
        else
            return false;
        // Unused operands are 1, the same fallback evaluate gives unconnected ones, so both walks
        // hand the arithmetic identical arguments: a one-operand operation on a constant 4 gets 4,
        // 1, 1, 1.
        float4 v[4] = {make_float4(1.f), make_float4(1.f), make_float4(1.f), make_float4(1.f)};
        for (int i = 0; i < count; ++i)
            if (!fold(node->getInput(i), v[i], depth + 1))
                return false;
        value = cl::shading::ComputeArithmeticNode(v[0], v[1], v[2], v[3], op);
        return true;
    }
    default:
        return false;
    }
}
}  // namespace

// Works together with the list in isUnaryArithmetic: an operation in neither list does not fold,
// and one added to both would fold with its first operand alone, because fold asks for unary
// first.
bool isBinaryArithmeticOp(u32 op)
{
    switch (op)
    {
    case OP_ADD: case OP_SUB: case OP_MUL: case OP_DIV: case OP_COMBINE: case OP_DOT3: case OP_DOT4:
    case OP_CROSS3: case OP_POW: case OP_ATAN2: case OP_AVERAGE: case OP_MIN: case OP_MAX: case OP_MOD:
    case OP_STEP: case OP_ROOT: case OP_REFLECT: case OP_BREVIX_LENGTH: case OP_QUANTIZE: case OP_ANGLE:
        return true;
    default:
        return false;
    }
}

float4 evaluateNode(const ShaderNodeBase* node, const ShaderInputs& inputs, TextureBase** texture)
{
    // Nothing is stored through 'texture' unless an image texture is reached, so the caller has to
    // initialise its pointer beforehand.
    return evaluate(node, inputs, texture, 0);
}

bool foldConstant(const ShaderNodeBase* node, float4& value) { return fold(node, value, 0); }
}  // namespace gm
}  // namespace Orvell
