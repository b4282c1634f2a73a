// Post effects: every post-effect node has an engine post effect of its kind, and the context's
// list of post effects is mirrored in the render context, whose chain a resolve runs.

#include <orvell/renderer/Renderer.h>

#include <orvell/orvell/CallGuard.h>
#include <orvell/orvell/ObjectApi.h>
#include <orvell/posteffect/PostEffect.h>
#include <orvellcommon/base/Log.h>

#include <scenegraph/HxException.h>

namespace Orvell
{
void Renderer::createPostEffectObject(ApiNode* node)
{
    Api* api = m_api.get();
    const std::uint32_t kind =
        ToPostEffectType(static_cast<std::int32_t>(node->GetProperty<unsigned int>(0)), m_nodeContext);
    PostEffectBase* effect = CreatePostEffect(api, "posteffect", static_cast<s32>(kind));
    if (effect == nullptr)
    {
        // The engine could not make the effect: the library keeps the node and its list, and a
        // resolve passes over it.
        clearLastError();
        Logger::getInstance()->print(LOG_BASE, "post effect of kind %u: no engine effect\n", kind);
    }
    node->AddProperty<Orvell::Node*>(KEY_ENGINE_OBJECT, effect);
}

void Renderer::deletePostEffectObject(ApiNode* node, Orvell::Node* effect)
{
    // The render context lets go of it, then the creation reference goes.
    if (m_api)
        deleteObject(m_api.get(), effect);
    releaseObject(effect);
    node->GetProperty<Orvell::Node*>(KEY_ENGINE_OBJECT) = nullptr;
}

void Renderer::releaseRemainingPostEffects(const HalvexSG::SceneGraph& graph) noexcept
{
    // Post-effect nodes hold no share of the renderer, so they may outlive it: their engine
    // effects go with it.
    for (ApiNode* node : m_listedNodes)
    {
        if (node->GetType() != NodeTypes::PostEffect || !graph.ContainsNode(node))
            continue;
        try
        {
            if (Orvell::Node* effect = FindEngineObject(node))
                deletePostEffectObject(node, effect);
        }
        catch (...)
        {
            // The node lost its key: nothing of the effect is reachable from it.
        }
    }
}

void Renderer::onPostEffectListChanged(void* value)
{
    const auto* change = static_cast<const HalvexSG::NodeListChange*>(value);
    Api* api = m_api.get();
    if (change == nullptr || api == nullptr)
        return;
    Orvell::Node* effect = FindEngineObject(change->GetNode());
    if (effect == nullptr)
        return;
    if (change->GetAction() == 0)
    {
        attachToContext(api, effect);
        OV_CHECK_ENGINE_ERROR(api, "OrvellContext::SetParameter can't apply the setting", m_nodeContext);
    }
    else if (change->GetAction() == 1)
    {
        // Detaching raises no error, whatever the engine says.
        deleteObject(api, effect);
        clearLastError();
    }
}
}  // namespace Orvell
