// Material nodes mirrored by shader nodes: creation, the inputs that the shader node stores
// (enumerations, a constant colour, links to other shader nodes, a texture or data buffer), and
// deletion with the resource the node holds. Whatever a shader node stores marks the scenes'
// materials changed (and, for a texture or data buffer, their textures), so that the next render
// compiles them again.

#include <orvell/renderer/Renderer.h>

#include <orvell/material/graphmaterialsystem/GraphMaterialDesc.h>
#include <orvell/material/graphmaterialsystem/GraphMaterialSystem.h>
#include <orvell/material/graphmaterialsystem/MaterialParamNames.h>
#include <orvell/material/graphmaterialsystem/ShaderNodeBase.h>
#include <orvell/orvell/ApiImpl.h>
#include <orvell/orvell/ObjectApi.h>
#include <orvell/scene/DataBuffer.h>
#include <orvell/texture/TextureBase.h>
#include <orvell/texture/TextureSystem.h>

#include <scenegraph/HxException.h>

#include <mutex>

namespace Orvell
{
namespace
{
constexpr HalvexSG::PropertyKey KEY_RESERVED_NODE = static_cast<HalvexSG::PropertyKey>(-11);
constexpr std::uint32_t INPUT_OP = 12;
constexpr std::uint32_t INPUT_VALUE = 15;
constexpr std::uint32_t INPUT_UV_TYPE = 33;

bool isResourceType(std::uint32_t type)
{
    switch (type)
    {
    case VLM_MATERIAL_NODE_IMAGE_TEXTURE:
    case VLM_MATERIAL_NODE_BUFFER_SAMPLER:
    case 45:
    case 82:
    case 90:
    case 91:
    case 92:
    case 46:
    case 87:
    case 47:
        return true;
    default:
        return false;
    }
}

template <typename T>
bool holds(const HalvexSG::Node* node, HalvexSG::PropertyKey key)
{
    return node->GetPropertyObject(key).GetTypeHash() == HalvexSG::TypeHashOf<T>();
}

[[noreturn]] void cannotApply(HalvexSG::Node* context)
{
    throw HxException(RENDERER_SOURCE, __LINE__, VLM_ERROR_INVALID_PARAMETER, "can't apply the setting", context);
}
}  // namespace

GraphMaterialSystem* Renderer::graphMaterialSystem() const
{
    ApiImpl* impl = getImpl(m_api.get());
    return impl != nullptr ? dynamic_cast<GraphMaterialSystem*>(impl->getMaterialSystem()) : nullptr;
}

void Renderer::createShaderNodeFor(ApiNode* node)
{
    static std::once_flag tables;
    std::call_once(tables, [] { buildMaterialParamNames(); });
    const std::uint32_t publicType = node->GetProperty<unsigned int>(KEY_MATERIAL_NODE_TYPE);
    const std::uint32_t engineType = ToShaderNodeType(static_cast<std::int32_t>(publicType), m_nodeContext);
    gm::ShaderNodeBase* shaderNode = createShaderNode(engineType);
    if (shaderNode == nullptr)
        throw HxException(RENDERER_SOURCE, __LINE__, VLM_ERROR_INTERNAL_ERROR, "invalid VLM value", m_nodeContext);
    try
    {
        node->AddProperty<gm::ShaderNodeBase*>(KEY_SHADER_NODE, shaderNode);
    }
    catch (...)
    {
        shaderNode->release();
        throw;
    }
    if (GraphMaterialSystem* system = graphMaterialSystem())
        system->addNode(shaderNode);
    if (publicType == VLM_MATERIAL_NODE_CONSTANT_TEXTURE)
    {
        const VelkorLumetra::float3 v = node->GetProperty<VelkorLumetra::float3>(INPUT_VALUE);
        shaderNode->setFloat4(float4(v.x, v.y, v.z, v.w));
    }
}

void Renderer::releaseResource(std::uint32_t type, std::uint64_t resource)
{
    if (resource == 0)
        return;
    ApiImpl* impl = getImpl(m_api.get());
    if (type == VLM_MATERIAL_NODE_IMAGE_TEXTURE)
    {
        if (impl != nullptr && impl->getTextureSystem() != nullptr)
            impl->getTextureSystem()->releaseTexture(reinterpret_cast<TextureBase*>(resource));
        return;
    }
    // Data buffers belong to the data-buffer manager; the shader node only stops using them.
    if (impl != nullptr && impl->getDataBufferManager() != nullptr)
        impl->getDataBufferManager()->remove(reinterpret_cast<const DataBuffer*>(resource));
}

void Renderer::noteShaderWorn(ApiNode* shapeNode, gm::ShaderNodeBase* shader)
{
    // The shader's emissive closure too: the description takes it as its own (ShapeMapping).
    for (gm::ShaderNodeBase* used : {shader, EmissiveClosureOf(shader)})
    {
        if (used == nullptr)
            continue;
        m_shapesWearing[used].insert(shapeNode);
        m_shadersWornBy[shapeNode].insert(used);
    }
}

void Renderer::deleteShaderNodeOf(ApiNode* node)
{
    gm::ShaderNodeBase* shaderNode = FindShaderNode(node);
    if (shaderNode == nullptr)
        return;
    const std::uint32_t type = node->GetProperty<unsigned int>(KEY_MATERIAL_NODE_TYPE);
    if (isResourceType(type))
    {
        const std::uint64_t resource = shaderNode->getInputWord(0);
        shaderNode->setResource(nullptr);
        releaseResource(type, resource);
    }
    // No shape's description may keep the shader node: a surface that wore it wears the default
    // material, and a volume shader or emissive closure that was it goes (the next compile finds
    // the emissive closures again).
    // Only the shapes noted for the shader node are visited. An emissive closure that a compile
    // found in a surface graph (which no note here follows) the material system takes out of
    // the descriptions it gave it to.
    bool changed = false;
    std::vector<ApiNode*> wearing;
    auto noted = m_shapesWearing.find(shaderNode);
    if (noted != m_shapesWearing.end())
    {
        wearing.assign(noted->second.begin(), noted->second.end());
        m_shapesWearing.erase(noted);
    }
    for (ApiNode* shape : wearing)
    {
        auto worn = m_shadersWornBy.find(shape);
        if (worn != m_shadersWornBy.end())
            worn->second.erase(shaderNode);
        auto entry = m_materialDescs.find(shape);
        if (entry == m_materialDescs.end())
            continue;
        for (gm::GraphMaterialDesc* desc : entry->second)
        {
            if (desc->m_surfaceShader == shaderNode)
            {
                desc->m_surfaceShader = dynamic_cast<gm::ShaderNodeBase*>(m_defaultShader);
                desc->m_emissiveClosure = EmissiveClosureOf(desc->m_surfaceShader);
                changed = true;
            }
            if (desc->m_volumeShader == shaderNode)
            {
                desc->m_volumeShader = nullptr;
                changed = true;
            }
            if (desc->m_emissiveClosure == shaderNode)
            {
                desc->m_emissiveClosure = nullptr;
                changed = true;
            }
        }
    }
    if (GraphMaterialSystem* system = graphMaterialSystem())
        changed = system->removeNode(shaderNode) || changed;
    if (changed && m_api)
        markDirty(m_api.get(), DIRTY_MATERIALS | DIRTY_LIGHTS);
    node->GetProperty<gm::ShaderNodeBase*>(KEY_SHADER_NODE) = nullptr;
    shaderNode->release();
}

void Renderer::OnMaterialNodePropertyChanged(ApiNode* node, const unsigned& key, void* /*value*/)
{
    gm::ShaderNodeBase* sh = FindShaderNode(node);
    if (sh == nullptr)
        return;
    const std::uint32_t t = node->GetProperty<unsigned int>(KEY_MATERIAL_NODE_TYPE);
    if (key == HxKey::ObjectName)
    {
        sh->setName(node->GetProperty<std::string>(HxKey::ObjectName).c_str());
        return;
    }
    if (holds<unsigned int>(node, key))
    {
        const auto v = static_cast<std::int32_t>(node->GetProperty<unsigned int>(key));
        if (t == VLM_MATERIAL_NODE_ARITHMETIC && key == INPUT_OP)
            sh->setOp(static_cast<int>(GetArithmeticOp(v)));
        else if (t == VLM_MATERIAL_NODE_INPUT_LOOKUP)
            sh->setLookup(static_cast<int>(GetLookupValue(v)));
        else if (t == VLM_MATERIAL_NODE_UV_PROCEDURAL && key == INPUT_UV_TYPE)
            sh->setLookup(static_cast<int>(GetUvType(v)));
        else
            return;
        markDirty(m_api.get(), DIRTY_MATERIALS);
        return;
    }
    if (holds<VelkorLumetra::float3>(node, key))
    {
        if (t == VLM_MATERIAL_NODE_CONSTANT_TEXTURE && key == INPUT_VALUE)
        {
            const VelkorLumetra::float3 v = node->GetProperty<VelkorLumetra::float3>(key);
            sh->setFloat4(float4(v.x, v.y, v.z, v.w));
            markDirty(m_api.get(), DIRTY_MATERIALS);
        }
        return;
    }
    if (!holds<ApiNode*>(node, key) || key == KEY_RESERVED_NODE)
        return;

    ApiNode* n = node->GetProperty<ApiNode*>(key);
    if (n == nullptr)
    {
        // Only the data input of an image texture or buffer sampler holds its resource; the other
        // resource-holding kinds keep theirs outside the inputs the client connects.
        const bool resourceInput =
            isResourceType(t) && ((t != VLM_MATERIAL_NODE_IMAGE_TEXTURE && t != VLM_MATERIAL_NODE_BUFFER_SAMPLER) ||
                                  key == VLM_MATERIAL_INPUT_DATA);
        const std::uint32_t slot = GetInputSlot(t, key);
        if (resourceInput)
        {
            const std::uint64_t old = sh->getInputWord(0);
            sh->setResource(nullptr);
            releaseResource(t, old);
        }
        if (slot == NO_INPUT_SLOT)
            cannotApply(m_nodeContext);
        // A resource slot was cleared above; a link slot is disconnected here.
        if (!(resourceInput && slot == 0))
            sh->setInput(static_cast<int>(slot), nullptr);
        markDirty(m_api.get(), resourceInput ? DIRTY_MATERIALS | DIRTY_TEXTURES : DIRTY_MATERIALS);
        return;
    }
    ApiImpl* impl = getImpl(m_api.get());
    if (n->GetType() == NodeTypes::Image)
    {
        if (t != VLM_MATERIAL_NODE_IMAGE_TEXTURE)
            return;
        auto* texture = dynamic_cast<TextureBase*>(FindEngineObject(n));
        const std::uint64_t old = sh->getInputWord(0);
        if (old == reinterpret_cast<std::uint64_t>(texture))
            return;
        sh->setResource(texture);
        releaseResource(t, old);
        if (texture != nullptr && impl != nullptr && impl->getTextureSystem() != nullptr)
            impl->getTextureSystem()->addTextureRef(texture);
        markDirty(m_api.get(), DIRTY_MATERIALS | DIRTY_TEXTURES);
        return;
    }
    if (n->GetType() == NodeTypes::Buffer)
    {
        if (!isResourceType(t))
            return;
        Orvell::Node* buffer = FindEngineObject(n);
        std::uint64_t old = 0;
        if (t != VLM_MATERIAL_NODE_IMAGE_TEXTURE)
        {
            old = sh->getInputWord(0);
            sh->setResource(buffer);
        }
        if (old != 0 && old != reinterpret_cast<std::uint64_t>(buffer) && impl != nullptr &&
            impl->getDataBufferManager() != nullptr)
            impl->getDataBufferManager()->remove(reinterpret_cast<const DataBuffer*>(old));
        if (buffer != nullptr && impl != nullptr && impl->getDataBufferManager() != nullptr)
            impl->getDataBufferManager()->add(static_cast<const DataBuffer*>(buffer));
        markDirty(m_api.get(), DIRTY_MATERIALS | DIRTY_TEXTURES);
        return;
    }
    const std::uint32_t slot = GetInputSlot(t, key);
    if (slot == NO_INPUT_SLOT)
        cannotApply(m_nodeContext);
    sh->setInput(static_cast<int>(slot), FindShaderNode(n));
    markDirty(m_api.get(), DIRTY_MATERIALS);
}
}  // namespace Orvell
