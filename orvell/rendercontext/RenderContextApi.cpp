/*
 * Creates render contexts for an engine handle and chooses which context, scene and camera are
 * current. Both functions run their body inside callGuarded and share the engine state behind the
 * handle: the first adds contexts to its list, the second accepts only contexts found there. A
 * context must be made current before a scene or a camera can be.
 */
#include <orvell/rendercontext/RenderContextApi.h>

#include <orvell/orvell/Api.h>
#include <orvell/orvell/ApiImpl.h>
#include <orvell/orvell/CallGuard.h>
#include <orvell/rendercontext/RenderContextNode.h>

#include <orvellcommon/base/Assert.h>

namespace Orvell
{
RenderContextNode* CreateRenderContext(Api* api, const char* name)
{
    return callGuarded<RenderContextNode*>(nullptr, [&]() -> RenderContextNode* {
        ApiImpl* impl = getImpl(api);
        OV_ASSERT(impl != nullptr, "no engine state", OV_ERROR_NO_OBJECT);
        RenderContextNode* context = new RenderContextNode(name, impl->m_devices);
        // render looks at m_profileData when it creates worlds, so it is set here, before the
        // context has a scene.
        context->getSettings().m_profileData = impl->getProfData();
        // The engine state holds the creator's reference.
        impl->m_renderContexts.pushBack(context);
        // A loaded outside plug-in may supply the context's world factory.
        if (Plugin* plugin = impl->getPluginHolder().getPlugin())
            if (WorldFactoryBase* factory = plugin->createWorldFactory(api))
                context->setWorldFactory(factory);
        return context;
    });
}

void setCurrent(Api* api, Node* object)
{
    callGuarded([&] {
        ApiImpl* impl = getImpl(api);
        OV_ASSERT(impl != nullptr, "no engine state", OV_ERROR_NO_OBJECT);
        OV_ASSERT(object != nullptr, OV_ERROR_NO_OBJECT);
        if (object->getNodeType() == NODE_RENDER_CONTEXT)
        {
            // Keeps out a context that belongs to another engine handle.
            OV_ASSERT(impl->m_renderContexts.find(object) >= 0, "not a render context of this engine",
                      OV_ERROR_NO_OBJECT);
            impl->m_r = static_cast<RenderContextNode*>(object);
            return;
        }
        OV_ASSERT(impl->m_r != nullptr, "no current render context", OV_ERROR_NO_OBJECT);
        if (object->getNodeType() == NODE_SCENE)
        {
            // A scene the context does not hold leaves the current scene as it was.
            if (!impl->m_r->selectScene(object))
                setLastError(OV_ERROR_NO_OBJECT);
            return;
        }
        // Other node types end up here too; setCamera ignores them unless they are cameras.
        impl->m_r->setCamera(object);
    });
}
}  // namespace Orvell
