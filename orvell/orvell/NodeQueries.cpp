// The engine interface's walks over the objects of a scene or render context: counts and lists by
// node type, search by name, the current objects, the inputs of material nodes, the context's text
// settings, and saving a frame buffer to an image file.

#include <orvell/orvell/Api.h>
#include <orvell/orvell/ApiImpl.h>
#include <orvell/orvell/CallGuard.h>
#include <orvell/orvell/ObjectApi.h>

#include <orvell/framebuffer/FrameBuffer.h>
#include <orvell/material/MaterialNode.h>
#include <orvell/material/MaterialSystemBase.h>
#include <orvell/material/graphmaterialsystem/MaterialParamNames.h>
#include <orvell/material/graphmaterialsystem/ShaderNodeBase.h>
#include <orvell/rendercontext/RenderContextNode.h>
#include <orvell/scene/Camera.h>
#include <orvell/scene/Scene.h>
#include <orvellcommon/io/imageio/ImageIo.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

namespace Orvell
{
namespace
{
// Visits the nodes a count or list over the container walks, in walking order; false when the
// container is null or of a kind that is not walked.
bool walkContainer(Api* api, Node* container, s32 type, const std::function<void(Node*)>& visit)
{
    // The type does not filter here, it only decides which extra sources a render context is
    // searched for. Visitors also receive nodes of other types and must compare the type
    // themselves, as both callers do.
    if (container == nullptr)
        return false;
    if (container->getNodeType() == NODE_SCENE)
    {
        Array<Node*> nodes;
        static_cast<Scene*>(container)->getAllNodes(nodes);
        for (u64 i = 0; i < nodes.getSize(); ++i)
            visit(nodes[i]);
        return true;
    }
    if (container->getNodeType() != NODE_RENDER_CONTEXT)
        return false;
    // A context yields its attached objects first. An attached scene is visited as one node
    // without its contents, so a camera held only by the current scene is found by walking that
    // scene, not the context.
    auto* context = static_cast<RenderContextNode*>(container);
    for (Node* node : context->getAttachedObjects())
        visit(node);
    // Materials come from the engine's material system and not from the context, so every context
    // of one engine reports the same ones.
    if (type == NODE_MATERIAL || type == NODE_MATERIAL_DESC)
    {
        ApiImpl* impl = getImpl(api);
        if (MaterialSystemBase* materials = impl != nullptr ? impl->getMaterialSystem() : nullptr)
        {
            MaterialSystemBase::IteratorBase* it = materials->begin();
            for (; it != nullptr && it->hasCurrent(); it->next())
                visit(const_cast<MaterialNode*>(it->get()));
            // The iterator is owned here once begin() returns it; deleting is also fine when it is
            // null, the case the loop condition allows for.
            delete it;
        }
    }
    if (const Scene* scene = context->getSceneNode())
    {
        if (type == NODE_SHAPE)
            for (TransformNode* shape : scene->getShapes())
                visit(shape);
        if (type == NODE_LIGHT)
        {
            const Array<TransformNode*>& lights = scene->getLights();
            for (u64 i = 0; i < lights.getSize(); ++i)
                visit(lights[i]);
        }
    }
    return true;
}

// Lists are handed out with their length in a hidden slot before the first entry, so that an item
// query can refuse an index outside the list.
Node** allocateNodeList(u64 count)
{
    // One slot more than the count is allocated, so an empty list is still a non-null pointer and
    // differs from a failure. For 3 nodes there are 4 slots: block[0] holds the number 3 and the
    // caller gets the address of block[1].
    auto** block = static_cast<Node**>(std::calloc(count + 1, sizeof(Node*)));
    if (block == nullptr)
        return nullptr;
    block[0] = reinterpret_cast<Node*>(static_cast<uintptr_t>(count));
    return block + 1;
}

// Valid only for pointers made by allocateNodeList, since it reads the slot before the first
// entry.
u64 nodeListLength(Node** list) { return static_cast<u64>(reinterpret_cast<uintptr_t>(list[-1])); }
}  // namespace

u32 getNodeCount(Api* api, Node* container, s32 type)
{
    return callGuarded<u32>(0u, [&]() -> u32 {
        u32 count = 0;
        // The count and the list use the same walk and the same type test, so they agree as long
        // as the objects do not change between the two calls.
        if (!walkContainer(api, container, type, [&](Node* node) { count += node->getNodeType() == type ? 1u : 0u; }))
        {
            setLastError(OV_ERROR_NO_OBJECT);
            return 0u;
        }
        return count;
    });
}

// The entries are borrowed: no reference is taken, so a node released later leaves a dangling
// pointer in the list. The list itself belongs to the caller and goes back through freeNodeList.
Node** getNodeList(Api* api, Node* container, s32 type)
{
    return callGuarded<Node**>(nullptr, [&]() -> Node** {
        // Matches are gathered first because the block's size must be known before it is
        // allocated.
        std::vector<Node*> nodes;
        if (!walkContainer(api, container, type, [&](Node* node) {
                if (node->getNodeType() == type)
                    nodes.push_back(node);
            }))
        {
            setLastError(OV_ERROR_NO_OBJECT);
            return nullptr;
        }
        Node** list = allocateNodeList(nodes.size());
        if (list == nullptr)
        {
            setLastError(OV_ERROR_NULL);
            return nullptr;
        }
        for (size_t i = 0; i < nodes.size(); ++i)
            list[i] = nodes[i];
        return list;
    });
}

void freeNodeList(Api* /*api*/, Node** list)
{
    callGuarded([&] {
        // The heap block starts one slot before the pointer the caller holds; passing the list
        // itself to free would be invalid.
        if (list != nullptr)
            std::free(list - 1);
    });
}

Node* getNodeListItem(Api* /*api*/, Node** list, s32 index)
{
    return callGuarded<Node*>(nullptr, [&]() -> Node* {
        // With a stored length of 3, indices 0 to 2 give entries and 3 gives null. A refused index
        // sets no error code.
        if (list == nullptr || index < 0 || u64(index) >= nodeListLength(list))
            return nullptr;
        return list[index];
    });
}

// The first match wins, in the order render contexts, attached frame buffers and scenes, then the
// current scene's own search. A name used twice therefore hides the later object.
Node* findNodeByName(Api* api, const char* name)
{
    return callGuarded<Node*>(nullptr, [&]() -> Node* {
        ApiImpl* impl = getImpl(api);
        RenderContextNode* context = currentContext(api);
        // A current context is required even when the name belongs to another context, because
        // this test precedes the search of the engine's context list.
        if (impl == nullptr || context == nullptr || name == nullptr)
            return nullptr;
        const auto named = [name](const Node* node) {
            return node != nullptr && node->getName() != nullptr && std::strcmp(node->getName(), name) == 0;
        };
        Array<Node*>& contexts = impl->getRenderContexts();
        for (u64 i = 0; i < contexts.getSize(); ++i)
            if (named(contexts[i]))
                return contexts[i];
        for (Node* node : context->getAttachedObjects())
            if ((node->getNodeType() == NODE_FRAME_BUFFER || node->getNodeType() == NODE_SCENE) && named(node))
                return node;
        if (const Scene* scene = context->getSceneNode())
            return scene->findByName(name);
        return nullptr;
    });
}

// Does not enter the call guard itself, unlike the queries around it. The result is borrowed, and
// null stands alike for a missing context, a missing scene or camera, and a type not handled here.
Node* getCurrentNode(Api* api, Node* /*object*/, s32 type)
{
    RenderContextNode* context = currentContext(api);
    if (context == nullptr)
        return nullptr;
    switch (type)
    {
    case NODE_RENDER_CONTEXT:
        return context;
    case NODE_SCENE:
        return context->getSceneNode();
    case NODE_CAMERA:
        return context->getSceneNode() != nullptr ? context->getSceneNode()->getCamera() : nullptr;
    default:
        return nullptr;
    }
}

Scene* getCurrentScene(Api* api)
{
    RenderContextNode* context = currentContext(api);
    return context != nullptr ? context->getSceneNode() : nullptr;
}

s32 getMaterialInputCount(Node* node)
{
    return callGuarded<s32>(0, [&]() -> s32 {
        // The node type alone is not enough: a material that is not a shader node fails the cast
        // and is reported as no object.
        const auto* shader = node != nullptr && node->getNodeType() == NODE_MATERIAL
                                 ? dynamic_cast<const gm::ShaderNodeBase*>(node)
                                 : nullptr;
        if (shader == nullptr)
        {
            setLastError(OV_ERROR_NO_OBJECT);
            return 0;
        }
        return shader->getNumInputs();
    });
}

const char* getMaterialInputName(Node* node, s32 index)
{
    return callGuarded<const char*>(nullptr, [&]() -> const char* {
        const auto* shader = node != nullptr && node->getNodeType() == NODE_MATERIAL
                                 ? dynamic_cast<const gm::ShaderNodeBase*>(node)
                                 : nullptr;
        if (shader == nullptr)
        {
            setLastError(OV_ERROR_NO_OBJECT);
            return nullptr;
        }
        // The bound is that of the name table's six entries, 0 to 5, and keeps the array access
        // below in range; it is not the node's own input count.
        if (index < 0 || index > 5)
            return nullptr;
        // Called before each lookup so that the table is filled by the time it is searched. The
        // returned text belongs to that table, and a node type without an entry gives null with no
        // error code.
        buildMaterialParamNames();
        const std::map<s32, MaterialParamNames>& table = getMaterialParamNamesTable();
        const auto entry = table.find(s32(shader->getShaderNodeType()));
        return entry != table.end() ? entry->second.m_names[index] : nullptr;
    });
}

const char* getString(Api* /*api*/, Node* object, const char* name)
{
    return callGuarded<const char*>(nullptr, [&]() -> const char* {
        if (object == nullptr || object->getNodeType() != NODE_RENDER_CONTEXT)
        {
            setLastError(OV_ERROR_NO_OBJECT);
            return nullptr;
        }
        // The name is compared exactly, so "SamplerType" gives null. The settings' own text is
        // handed out without a copy and must not be freed by the caller.
        if (name != nullptr && std::strcmp(name, "samplertype") == 0)
            return static_cast<RenderContextNode*>(object)->getSettings().m_samplerType;
        return nullptr;
    });
}

void saveFrameBuffer(Api* /*api*/, void* framebuffer, const char* path)
{
    callGuarded([&] {
        // A cast from void* adjusts no address, so the caller must pass the object as a Node
        // pointer. Null or another node type returns without an error code.
        auto* node = static_cast<Node*>(framebuffer);
        if (node == nullptr || node->getNodeType() != NODE_FRAME_BUFFER)
            return;
        auto* fb = static_cast<FrameBufferBase*>(node);
        const int2 size = fb->getSize();
        // Sizes are checked before the allocation because a negative one would turn into a huge
        // unsigned count. When the path is null and the size is bad too, the null code is
        // reported.
        if (path == nullptr || size.x <= 0 || size.y <= 0)
        {
            setLastError(path == nullptr ? OV_ERROR_NULL : OV_ERROR_BAD_VALUE);
            return;
        }
        Array<float4> pixels;
        // Each side is widened before multiplying: 65536 by 65536 pixels is 4294967296, which does
        // not fit in 32 bits.
        pixels.resize(u64(size.x) * u64(size.y));
        // The ranges are half-open, so 0 to size covers the whole image and fills the array
        // exactly.
        fb->readRect(0, size.x, 0, size.y, pixels.begin());
        // The registry logs what it wrote, or why it wrote nothing.
        if (!ImageIo::getInstance()->write(path, pixels.begin(), size))
            setLastError(OV_ERROR_BAD_VALUE);
    });
}
}  // namespace Orvell
