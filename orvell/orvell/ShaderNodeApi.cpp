// Shader-node operations of the engine interface: inputs by slot and by name, values and the
// shared zero refraction input.

#include <orvell/orvell/ObjectApi.h>

#include <orvell/orvell/ApiImpl.h>
#include <orvell/orvell/CallGuard.h>

#include <orvell/material/graphmaterialsystem/GraphMaterialDesc.h>
#include <orvell/material/graphmaterialsystem/GraphMaterialSystem.h>
#include <orvell/material/graphmaterialsystem/MaterialParamNames.h>
#include <orvell/material/graphmaterialsystem/ShaderNodes.h>
#include <orvell/rendercontext/RenderContextNode.h>
#include <orvell/scene/Scene.h>

#include <orvellcommon/base/Assert.h>

#include <cstring>

namespace Orvell
{
namespace
{
// Answers null for a null node, for one of another node type and for a material node that is no
// shader node, so callers need a single test before they refuse.
gm::ShaderNodeBase* shaderNodeOf(Node* node)
{
    return node != nullptr && node->getNodeType() == NODE_MATERIAL ? dynamic_cast<gm::ShaderNodeBase*>(node) : nullptr;
}

// Returns nothing, so the guarded lambdas can record the error and leave in one statement.
void refuse()
{
    setLastError(OV_ERROR_NO_OBJECT);
}
}  // namespace

// The table must have six readable entries. Null entries are skipped, the first match wins, and
// 0xFFFFFFFF means that no slot has the name.
u32 findMaterialInputIndex(const char* const* names, const char* name)
{
    if (names == nullptr || name == nullptr)
        return 0xFFFFFFFFu;
    for (u32 i = 0; i < 6; ++i)
        if (names[i] != nullptr && std::strcmp(names[i], name) == 0)
            return i;
    return 0xFFFFFFFFu;
}

void setShaderInput(Node* node, s32 index, Node* input)
{
    callGuarded([&] {
        gm::ShaderNodeBase* target = shaderNodeOf(node);
        if (target == nullptr || input == nullptr)
            return refuse();
        // A texture is attached as the node's resource, not through an input slot, so index plays
        // no part here. Targets other than an image texture stay as they are, and no error is
        // recorded.
        if (input->getNodeType() == NODE_TEXTURE)
        {
            if (dynamic_cast<gm::ImageTexture*>(target) != nullptr)
                target->setResource(input);
            return;
        }
        gm::ShaderNodeBase* source = shaderNodeOf(input);
        if (source == nullptr)
            return refuse();
        OV_ASSERT(target->setInput(index, source), "input refused", OV_ERROR_BAD_VALUE);
    });
}

void setShaderNode1u(Node* node, s32 value)
{
    callGuarded([&] {
        gm::ShaderNodeBase* target = shaderNodeOf(node);
        if (target == nullptr)
            return refuse();
        // The same integer is a lookup for two node classes and an operation for arithmetic nodes;
        // other shader nodes ignore it.
        if (dynamic_cast<gm::InputLookup*>(target) != nullptr || dynamic_cast<gm::UvMapProcedural*>(target) != nullptr)
            target->setLookup(value);
        else if (dynamic_cast<gm::Arithmetic*>(target) != nullptr)
            target->setOp(value);
    });
}

void setShaderNode4f(Node* node, float x, float y, float z, float w)
{
    callGuarded([&] {
        gm::ShaderNodeBase* target = shaderNodeOf(node);
        if (target == nullptr)
            return refuse();
        // Other shader nodes accept the call without any change or error.
        if (target->getShaderNodeType() == NODE_CONSTANT_TEXTURE)
            target->setFloat4(make_float4(x, y, z, w));
    });
}

void setShaderNodeInput(Node* node, const char* name, Node* input)
{
    callGuarded([&] {
        if (node == nullptr || name == nullptr)
            return refuse();
        // A material description has two fixed roots instead of a table of named inputs. A null
        // input is refused here as well, so this path replaces a root but cannot clear it.
        if (node->getNodeType() == NODE_MATERIAL_DESC)
        {
            gm::GraphMaterialDesc* desc = dynamic_cast<gm::GraphMaterialDesc*>(node);
            gm::ShaderNodeBase* root = shaderNodeOf(input);
            if (desc == nullptr || root == nullptr)
                return refuse();
            if (std::strcmp(name, "surface") == 0)
                desc->m_surfaceShader = root;
            else if (std::strcmp(name, "volume") == 0)
                desc->m_volumeShader = root;
            return;
        }
        gm::ShaderNodeBase* target = shaderNodeOf(node);
        if (target == nullptr || input == nullptr)
            return refuse();
        // "node" names a resource only when the target and the input fit together. Otherwise the
        // call goes on below, where a texture or data buffer is refused because it is not a shader
        // node.
        const bool byNode = std::strcmp(name, "node") == 0;
        if (byNode && dynamic_cast<gm::ImageTexture*>(target) != nullptr && input->getNodeType() == NODE_TEXTURE)
            return target->setResource(input);
        if (byNode && dynamic_cast<gm::DataBufferSampler*>(target) != nullptr && input->getNodeType() == NODE_DATA_BUFFER)
            return target->setResource(input);
        gm::ShaderNodeBase* source = shaderNodeOf(input);
        if (source == nullptr)
            return refuse();
        // Slot names depend on the target's node type, so the same name can stand for different
        // slots on different nodes.
        const MaterialParamNames& names = getMaterialParamNames(u32(target->getShaderNodeType()));
        const u32 index = findMaterialInputIndex(names.m_names, name);
        // A name the target does not have leaves it unchanged without an error; only a slot that
        // turns the source down raises one.
        if (index != 0xFFFFFFFFu)
            OV_ASSERT(target->setInput(s32(index), source), "input refused", OV_ERROR_BAD_VALUE);
    });
}

void clearRefractionInput(Api* api)
{
    // Gives every refraction closure in the graph the same zero constant at input 3. Nothing
    // happens when the engine state is absent or uses another material system.
    ApiImpl* impl = getImpl(api);
    GraphMaterialSystem* graph = impl != nullptr ? dynamic_cast<GraphMaterialSystem*>(impl->getMaterialSystem()) : nullptr;
    if (graph == nullptr)
        return;
    // The shared zero constant is made once and stays listed by the graph material system; one
    // the system no longer lists is made again.
    gm::ShaderNodeBase* zero = impl->m_zeroRefractionInput;
    // The remembered pointer is only compared, not dereferenced, because a node that has left the
    // list may no longer exist.
    bool listed = false;
    for (u32 i = 0; zero != nullptr && i < graph->getNumNodes(); ++i)
        listed = listed || graph->getNode(i) == zero;
    for (u32 i = 0; i < graph->getNumNodes(); ++i)
    {
        gm::ShaderNodeBase* node = graph->getNode(i);
        if (dynamic_cast<gm::ClosureRefraction*>(node) == nullptr)
            continue;
        // The constant is made when the first refraction closure turns up, so a graph without any
        // gains no node. If the loop later reaches the added constant, the cast above skips it.
        if (!listed)
        {
            zero = new gm::ConstantTexture(make_float4(0.0f, 0.0f, 0.0f, 0.0f));
            graph->addNode(zero);
            impl->m_zeroRefractionInput = zero;
            listed = true;
        }
        node->setInput(3, zero);
    }
}
}  // namespace Orvell
