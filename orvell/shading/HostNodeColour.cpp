/*
 * Turns a shader node into a colour by compiling it as input 0 of a temporary diffuse closure and
 * reading back that closure's coefficient. compile fills the program, its descriptor and the data
 * buffer list; evaluate runs them through hostClosureEval for each shading point. compile must
 * succeed first, and the texture system and data buffers must outlive the evaluations, since plain
 * pointers to them are kept.
 */
#include <orvell/shading/HostNodeColour.h>

#include <orvell/material/graphmaterialsystem/GraphMaterialDesc.h>
#include <orvell/material/graphmaterialsystem/GraphMaterialSystem.h>
#include <orvell/material/graphmaterialsystem/MaterialParamNames.h>
#include <orvell/material/graphmaterialsystem/ShaderNodeBase.h>
#include <orvell/scene/DataBuffer.h>
#include <orvell/scene/Scene.h>
#include <orvell/shading/Closure.h>

#include <orvellcommon/base/Assert.h>

#include <cfloat>

namespace Orvell
{
namespace
{
constexpr s32 GRAPH_MATERIAL_SYSTEM = 2;
}

bool HostNodeColour::compile(MaterialSystemBase* materials, const TextureSystemBase* textures, Scene* scene,
                             Node* node)
{
    // Cleared first, so a compile that fails or throws leaves the object invalid instead of
    // holding the previous node's program.
    m_valid = false;
    m_program.clear();
    m_buffers.clear();
    auto* graph = dynamic_cast<GraphMaterialSystem*>(materials);
    auto* shader = dynamic_cast<gm::ShaderNodeBase*>(node);
    if (graph == nullptr || materials->getKind() != GRAPH_MATERIAL_SYSTEM || shader == nullptr)
        return false;
    if (scene != nullptr && scene->getDataBufferManager() != nullptr)
        scene->getDataBufferManager()->getDataBuffers(m_buffers);
    m_textures.textureSystem = textures;
    // Points into m_buffers, so the list must be filled before this and stay unchanged until the
    // next compile.
    m_textures.dataBuffer = m_buffers.begin();
    m_textures.numDataBuffers = u32(m_buffers.getSize());

    gm::ShaderNodeBase* diffuse = createShaderNode(NODE_CLOSURE_DIFFUSE);
    OV_ASSERT(diffuse != nullptr, "no diffuse closure", 2);
    auto* desc = new gm::GraphMaterialDesc();
    desc->m_surfaceShader = diffuse;
    diffuse->setInput(0, shader);
    try
    {
        graph->compileMaterial(m_desc, textures, m_buffers, desc, m_program);
    }
    catch (...)
    {
        // The description and closure created above are released on both paths. node belongs to
        // the caller and is not released here.
        desc->release();
        diffuse->release();
        throw;
    }
    desc->release();
    diffuse->release();
    m_valid = true;
    // An empty program also counts as failure, even though m_valid is now true.
    return isValid();
}

float4 HostNodeColour::evaluate(const ShaderInputs& inputs) const
{
    if (!isValid())
        return make_float4(0.f, 0.f, 0.f, 0.f);
    float4 attenuation;
    const ClosureParams c = hostClosureEval(m_program.begin(), u32(m_program.getSize()), m_desc.m_surface, inputs,
                                            &m_textures, 0, 0.f, &attenuation);
    // The coefficient is the node's colour itself; no lobe or light direction enters into it.
    return make_float4(c.m_coeffx, c.m_coeffy, c.m_coeffz, 0.f);
}

ShaderInputs HostNodeColour::defaultInputs()
{
    ShaderInputs inputs;
    inputs.m_p = make_float4(0.f, 0.f, 0.f, 0.f);
    inputs.m_n = make_float4(0.f, 1.f, 0.f, 0.f);
    // The w of both normals is 0, so getSide() gives 0 until the caller uses setSide.
    inputs.m_ng = inputs.m_n;
    inputs.m_inVec = inputs.m_outVec = inputs.m_origin = inputs.m_dpdu = inputs.m_dpdv =
        make_float4(0.f, 0.f, 0.f, 0.f);
    inputs.m_uv = inputs.m_uv1 = make_float3(0.f, 0.f, 0.f);
    inputs.m_outsideIor = 1.f;
    inputs.m_isEntering = 1;
    inputs.m_normalIsInverted = 0;
    inputs.m_ignoringIor = 0;
    inputs.m_aoDist = inputs.m_aoInvDist = FLT_MAX;
    inputs.m_faceIdx = 0;
    return inputs;
}
}  // namespace Orvell
