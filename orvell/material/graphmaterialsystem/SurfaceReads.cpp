/*
 * Answers three yes-or-no questions about a shader graph with one depth-first walk, anyNodeBelow,
 * which stops at the first node that satisfies a test. The tangent-frame question negates a list
 * of node kinds that leave the frame alone, so a kind absent from that list answers true. The UV
 * question uses the same list and adds the UV lookups. No state outlives a call, and a null root
 * answers false to all three.
 */
#include <orvell/material/graphmaterialsystem/SurfaceReads.h>

#include <orvell/material/graphmaterialsystem/ShaderNodeBase.h>

#include <unordered_set>
#include <vector>

namespace Orvell
{
namespace
{
// Whether any node of the graph below root (each looked at once) satisfies test.
template <typename Test>
bool anyNodeBelow(const gm::ShaderNodeBase* root, Test test)
{
    std::vector<const gm::ShaderNodeBase*> stack;
    std::unordered_set<const gm::ShaderNodeBase*> seen;
    if (root != nullptr)
        stack.push_back(root);
    while (!stack.empty())
    {
        const gm::ShaderNodeBase* node = stack.back();
        stack.pop_back();
        // Nodes are marked when popped, not when pushed, so a shared node may wait on the stack
        // twice but is tested once; the mark also ends the walk on a cyclic graph.
        if (!seen.insert(node).second)
            continue;
        if (test(node))
            return true;
        // Only link inputs are followed: the inputs of a constant, for which isInputValid is
        // false, hold bit patterns and no node.
        for (int i = 0; i < node->getNumInputs(); ++i)
            if (node->isInputValid(i) && node->getInput(i) != nullptr)
                stack.push_back(node->getInput(i));
    }
    return false;
}

bool isUvLookup(const gm::ShaderNodeBase* node)
{
    if (node->getShaderNodeType() != NODE_INPUT_LOOKUP)
        return false;
    const s32 kind = node->getValue(0);
    return kind == INPUT_UV || kind == INPUT_UV1;
}

// Whether a node is one known to read neither the tangent frame nor the texture footprint.
bool leavesTangentFrame(const gm::ShaderNodeBase* node)
{
    const u32 type = node->getShaderNodeType();
    if (type == NODE_INPUT_LOOKUP)
    {
        const s32 kind = node->getValue(0);
        return kind == INPUT_UV || kind == INPUT_N || kind == INPUT_P || kind == INPUT_IN || kind == INPUT_UV1 ||
               kind == INPUT_NG || kind == INPUT_POLYGON_ID || kind == INPUT_RAY_DEPTH;
    }
    if (type < NODE_CLOSURE_OPS_END)
        return true;
    if (type >= NODE_CLOSURE_DIFFUSE && type < NODE_CLOSURE_END)
        return type != NODE_CLOSURE_MICROFACET_ANISOTROPIC_REFLECTION &&
               type != NODE_CLOSURE_MICROFACET_ANISOTROPIC_REFRACTION && type != NODE_CLOSURE_WARD;
    return type == NODE_CONSTANT_TEXTURE || type == NODE_ARITHMETIC || type == NODE_LERP_VALUE ||
           type == NODE_RGB2LUM;
}
}  // namespace

bool surfaceUsesMaterialStack(const gm::ShaderNodeBase* root)
{
    return anyNodeBelow(root, [](const gm::ShaderNodeBase* node) {
        const u32 type = node->getShaderNodeType();
        return type == NODE_CLOSURE_REFRACTION || type == NODE_CLOSURE_MICROFACET_REFRACTION ||
               type == NODE_CLOSURE_MICROFACET_ANISOTROPIC_REFRACTION || type == NODE_FRESNEL ||
               (type >= NODE_USER_TEXTURE_0 && type <= NODE_USER_TEXTURE_3);
    });
}

bool surfaceReadsTangentFrame(const gm::ShaderNodeBase* root)
{
    return anyNodeBelow(root, [](const gm::ShaderNodeBase* node) { return !leavesTangentFrame(node); });
}

bool surfaceReadsUv(const gm::ShaderNodeBase* root)
{
    // A UV lookup leaves the tangent frame alone, so it has to be asked for separately.
    return anyNodeBelow(root,
                        [](const gm::ShaderNodeBase* node) { return isUvLookup(node) || !leavesTangentFrame(node); });
}
}  // namespace Orvell
