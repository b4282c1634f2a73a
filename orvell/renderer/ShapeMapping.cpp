// Shape material keys: the material of the whole shape, its material id and the per-face
// materials, each kept in the shape's list of material descriptions (the first one bound to the
// engine shape, the others serving per-face assignments).

#include <orvell/renderer/Renderer.h>

#include <orvell/material/graphmaterialsystem/GraphMaterialDesc.h>
#include <orvell/material/graphmaterialsystem/GraphMaterialSystem.h>
#include <orvell/material/graphmaterialsystem/ShaderNodeBase.h>
#include <orvell/orvell/Api.h>
#include <orvell/orvell/ObjectApi.h>

#include <scenegraph/HxException.h>
#include <vlm/model/FaceMaterialChange.h>

#include <iterator>

namespace Orvell
{
namespace
{
constexpr unsigned KEY_SHAPE_MATERIAL = 1028;
constexpr unsigned KEY_SHAPE_MATERIALS_PER_FACE = 1045;
constexpr unsigned KEY_SHAPE_MATERIAL_ID = 1061;

// Unlists a description from the material system and drops the renderer's reference.
void dropDesc(GraphMaterialSystem* system, gm::GraphMaterialDesc* desc)
{
    if (system != nullptr)
        system->removeMaterial(desc);
    desc->release();
}
}  // namespace

gm::ShaderNodeBase* Renderer::EmissiveClosureOf(gm::ShaderNodeBase* shader)
{
    return shader != nullptr ? gm::findNodeOfType(shader, NODE_CLOSURE_EMISSIVE) : nullptr;
}

void Renderer::OnShapePropertyChanged(ApiNode* node, unsigned key, void* value)
{
    Api* api = m_api.get();
    if (api == nullptr ||
        (key != KEY_SHAPE_MATERIAL && key != KEY_SHAPE_MATERIAL_ID && key != KEY_SHAPE_MATERIALS_PER_FACE))
        return;
    Orvell::Node* shape = FindEngineObject(node);
    const bool instance = node->GetType() == NodeTypes::Instance;

    if (key == KEY_SHAPE_MATERIALS_PER_FACE)
    {
        if (instance)
            return;
        auto found = m_materialDescs.find(node);
        if (found == m_materialDescs.end() || found->second.empty())
            throw HxException(RENDERER_SOURCE, __LINE__, VLM_ERROR_INTERNAL_ERROR, "no desc for shape", m_nodeContext);
        std::list<gm::GraphMaterialDesc*>& descs = found->second;
        GraphMaterialSystem* system = graphMaterialSystem();
        const auto* change = static_cast<const FaceMaterialChange*>(value);
        if (change == nullptr)
        {
            // Every face goes back to the shape's own description before the others are released,
            // so that no face keeps a released description.
            if (descs.size() > 1)
                setMaterial(api, shape, descs.front());
            while (descs.size() > 1)
            {
                gm::GraphMaterialDesc* desc = *std::next(descs.begin());
                descs.erase(std::next(descs.begin()));
                dropDesc(system, desc);
            }
            return;
        }
        Orvell::Node* chosen = m_defaultShader;
        if (change->material != nullptr)
        {
            gm::ShaderNodeBase* shader = FindShaderNode(change->material);
            gm::GraphMaterialDesc* match = nullptr;
            for (auto it = std::next(descs.begin()); it != descs.end(); ++it)
            {
                if ((*it)->m_surfaceShader == shader)
                {
                    match = *it;
                    break;
                }
            }
            noteShaderWorn(node, shader);
            if (match == nullptr)
            {
                match = getMaterialDesc(node);
                match->m_surfaceShader = shader;
                match->m_emissiveClosure = EmissiveClosureOf(shader);
            }
            chosen = match;
        }
        // Descriptions that no face uses any more go; those still in use stay.
        bool unworn = false;
        const vlm::NodeByIntMap& faces = node->GetProperty<vlm::NodeByIntMap>(KEY_SHAPE_MATERIALS_PER_FACE);
        for (auto it = std::next(descs.begin()); it != descs.end();)
        {
            bool used = false;
            for (const auto& entry : faces)
            {
                if (entry.second != nullptr && FindShaderNode(entry.second) == (*it)->m_surfaceShader)
                {
                    used = true;
                    break;
                }
            }
            if (used)
            {
                ++it;
                continue;
            }
            gm::GraphMaterialDesc* desc = *it;
            it = descs.erase(it);
            // Only an assignment of no faces leaves its own description unworn: then no face
            // changes and nothing is sent.
            unworn = unworn || desc == chosen;
            dropDesc(system, desc);
        }
        if (unworn)
            return;
        std::vector<u32> indices(change->count);
        for (std::size_t i = 0; i < change->count; ++i)
            indices[i] = static_cast<u32>(change->faces[i]);
        setMaterialFaces(api, shape, chosen, indices.data(), static_cast<u32>(change->count));
        OV_CHECK_ENGINE_ERROR(api, "mat per face fail", m_nodeContext);
        return;
    }

    auto found = m_materialDescs.find(node);
    if (key == KEY_SHAPE_MATERIAL_ID && found != m_materialDescs.end())
    {
        if (!found->second.empty() && found->second.front() != nullptr)
        {
            found->second.front()->m_materialId = static_cast<s32>(node->GetProperty<int>(KEY_SHAPE_MATERIAL_ID));
            markDirty(api, DIRTY_MATERIALS);
        }
        return;
    }
    // The shape material (a material id on a shape without descriptions counts as one too).
    if (instance && found == m_materialDescs.end())
    {
        getMaterialDesc(node);
        found = m_materialDescs.find(node);
    }
    if (found == m_materialDescs.end() || found->second.empty())
        throw HxException(RENDERER_SOURCE, __LINE__, VLM_ERROR_INTERNAL_ERROR, "no desc for shape", m_nodeContext);
    gm::GraphMaterialDesc* first = found->second.front();
    ApiNode* material = node->GetProperty<vlm::NodeRef>(KEY_SHAPE_MATERIAL);
    if (material != nullptr)
    {
        gm::ShaderNodeBase* shader = FindShaderNode(material);
        noteShaderWorn(node, shader);
        first->m_surfaceShader = shader;
        // The emissive closure is known before any compile, so that the shape is a light from the
        // first render on.
        first->m_emissiveClosure = EmissiveClosureOf(shader);
        setMaterial(api, shape, first);
        if (first->m_emissiveClosure != nullptr)
            markDirty(api, DIRTY_LIGHTS);
    }
    else if (!instance)
    {
        first->m_surfaceShader = dynamic_cast<gm::ShaderNodeBase*>(m_defaultShader);
        first->m_emissiveClosure = EmissiveClosureOf(first->m_surfaceShader);
        first->m_volumeShader = nullptr;
    }
    markDirty(api, DIRTY_MATERIALS);
}
}  // namespace Orvell
