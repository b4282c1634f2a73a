// Links between engine objects, scene attachment, ownership and frame-buffer read-back.

#include <orvell/orvell/ObjectApi.h>

#include <orvell/orvell/ApiImpl.h>
#include <orvell/orvell/CallGuard.h>
#include <orvell/orvell/VolumeApi.h>

#include <orvell/framebuffer/FrameBuffer.h>
#include <orvell/light/LightBase.h>
#include <orvell/posteffect/PostEffect.h>
#include <orvell/scene/Scene.h>
#include <orvell/shape/ShapeBase.h>
#include <orvell/light/GonioPhotometricLight.h>
#include <orvell/light/Ibl.h>
#include <orvell/material/MaterialSystemBase.h>
#include <orvell/material/graphmaterialsystem/GraphMaterialSystem.h>
#include <orvell/material/graphmaterialsystem/ShaderNodeBase.h>
#include <orvell/rendercontext/RenderContextNode.h>
#include <orvell/texture/TextureBase.h>
#include <orvell/texture/TextureSystem.h>

#include <orvellcommon/base/Assert.h>
#include <orvellcommon/base/Log.h>
#include <orvellcommon/base/Profile.h>
#include <orvellcommon/serialization/stream/DataStream.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace Orvell
{
namespace
{
// The node type is tested before the cast, so getLightType() is reached only on a light; null
// gives false.
bool isLightOfType(const Node* node, s32 lightType)
{
    return node != nullptr && node->getNodeType() == NODE_LIGHT &&
           static_cast<const LightBase*>(node)->getLightType() == lightType;
}

// The name must arrive in lower case, as setNode passes it. A light of another kind that matches a
// slot name ends the search there: nothing changes and no error is set.
void setSceneNode(Scene* scene, const char* name, Node* node)
{
    // Environment slots take image-based and sky lights (or null); the plane takes a texture (or null).
    const bool eligible = node == nullptr || isLightOfType(node, LIGHT_IBL) || isLightOfType(node, LIGHT_SKY);
    // A null light means either "clear the slot" or "refused node". That is why the branches below
    // test eligible again before they pass light on; without the test a refused node would clear
    // the slot.
    TransformNode* light = eligible && node != nullptr ? static_cast<LightBase*>(node) : nullptr;
    struct Slot
    {
        const char* m_name;
        s32 m_lobe;
    };
    // A match hands its m_lobe to setEnvironmentLight: "envlight.transp" passes 9, the plain
    // "envlight" passes -1.
    static const Slot slots[] = {{"envlight", -1}, {"envlight.spec.refl", 3}, {"envlight.spec.refr", 4}, {"envlight.transp", 9}};
    for (const Slot& slot : slots)
    {
        if (matchNodeParameter(node, name, NODE_LIGHT, slot.m_name))
        {
            if (eligible)
            {
                scene->setEnvironmentLight(light, slot.m_lobe);
                scene->update(4);
            }
            return;
        }
    }
    if (matchNodeParameter(node, name, NODE_LIGHT, "background"))
    {
        if (eligible)
        {
            scene->setBackground(light);
            scene->update(4);
        }
        return;
    }
    // No eligibility test is needed here, because the match itself admits just a texture or null.
    if (matchNodeParameter(node, name, NODE_TEXTURE, "backgroundplane"))
    {
        scene->setBackgroundPlane(node);
        scene->update(32);
    }
}

// Folds three failures into one null result, so attach and detach report them alike: no scene, a
// node that is not a scene, or no object. The object's own type is not examined.
Scene* checkedScene(Node* scene, Node* object)
{
    if (scene == nullptr || scene->getNodeType() != NODE_SCENE || object == nullptr)
        return nullptr;
    return static_cast<Scene*>(scene);
}
}  // namespace

// A null node matches on the name alone, because null is how a caller clears a parameter. A node
// of the wrong type gives the same false as a wrong name, so setSceneNode goes on to its next
// candidate.
bool matchNodeParameter(Node* node, const char* name, s32 expectedType, const char* parameterName)
{
    if (name == nullptr || parameterName == nullptr || !equals(name, parameterName))
        return false;
    return node == nullptr || node->getNodeType() == expectedType;
}

// Dispatches on the type of the receiving object, not on that of the node. Receiver types without
// a case, and names a case does not know, are passed over without setting an error here.
void setNode(Api* api, Node* object, const char* name, Node* node)
{
    callGuarded([&] {
        if (object == nullptr)
        {
            setLastError(OV_ERROR_NO_OBJECT);
            return;
        }
        // The cases below compare against this lower-cased copy, so a literal added to them must
        // be written in lower case or it will not match.
        char key[NAME_BUFFER_SIZE];
        toLowerName(name, key);
        switch (object->getNodeType())
        {
        case NODE_MATERIAL:
        case NODE_MATERIAL_DESC:
            if (MaterialSystemBase* system = getImpl(api)->getMaterialSystem())
            {
                // The node is put in place before the notification, so whoever reacts to it finds
                // the new link.
                system->setMaterialNode(object, key, node);
                system->notify(-1);
            }
            break;
        case NODE_SHAPE:
        {
            ShapeBase* shape = static_cast<ShapeBase*>(object);
            if (std::strcmp(key, "displacement") == 0)
            {
                // Only a shader node (NODE_MATERIAL) or null may displace a shape. A
                // NODE_MATERIAL_DESC is refused with OV_ERROR_BAD_VALUE, although setMaterial
                // accepts one for the same shape.
                if (node != nullptr && node->getNodeType() != NODE_MATERIAL)
                {
                    setLastError(OV_ERROR_BAD_VALUE);
                    return;
                }
                shape->setDisplacementShader(node);
                shape->notify(-1);
            }
            else if (std::strcmp(key, "portal") == 0)
            {
                if (node == nullptr || node->getNodeType() == NODE_LIGHT)
                    shape->setPortalLight(node);
                shape->notify(5);
            }
            break;
        }
        case NODE_SCENE:
            setSceneNode(static_cast<Scene*>(object), key, node);
            break;
        case NODE_HETERO_VOLUME:
            detail::setVolumeNode(object, key, node);
            break;
        case NODE_POST_EFFECT:
        {
            // Null is an error here, unlike for scenes and shapes, so this path cannot clear the
            // source or destination of an effect.
            if (node == nullptr)
            {
                setLastError(OV_ERROR_NO_OBJECT);
                return;
            }
            if (node->getNodeType() != NODE_FRAME_BUFFER)
                return;
            PostEffectBase* effect = static_cast<PostEffectBase*>(object);
            FrameBufferBase* fb = static_cast<FrameBufferBase*>(node);
            // These links matter between the effects of a chain: resolve() overwrites the source
            // of the first effect and the destination of the last, but expects the ones in between
            // to be set already.
            if (equals(key, "in"))
                effect->setSrc(fb);
            else if (equals(key, "out"))
                effect->setDst(fb);
            break;
        }
        default:
            break;
        }
    });
}

// Picks the route by which a change becomes known: observable objects tell their own observers,
// materials go through the material system, and a grid callback marks the scene directly. The
// scene may be null; the first route does not use it.
void ApiImpl::notifyObjectChanged(Node* object, Observer* scene)
{
    if (object == nullptr)
        return;
    switch (object->getNodeType())
    {
    case NODE_SHAPE:
    case NODE_LIGHT:
    case NODE_CAMERA:
    case NODE_TEXTURE:
        // Node itself offers no notify() here, so the cast looks for the Observable side of the
        // object and skips an object that has none.
        if (Observable* observable = dynamic_cast<Observable*>(object))
            observable->notify(-1);
        break;
    case NODE_MATERIAL:
    case NODE_MATERIAL_DESC:
        markMaterialDirty(object, scene);
        break;
    case NODE_GRID_CALLBACK:
        if (scene != nullptr)
            scene->update(0x30000);
        break;
    default:
        break;
    }
}

// Needs both a scene and a material system; if one is missing, not even the notification is sent.
// For a volume the flags are OR-ed in, so 0x14 (bits 4 and 16) joins whatever is already pending
// instead of replacing it.
void ApiImpl::markMaterialDirty(Node* material, Observer* scene)
{
    if (scene == nullptr || m_materialSystem == nullptr)
        return;
    // A volume material changes what the scene's rays pass through.
    if (m_materialSystem->hasVolume(material))
        if (Scene* target = dynamic_cast<Scene*>(scene))
            target->getDirtyFlags() |= 0x14;
    m_materialSystem->notify(-1);
}

namespace
{
// Null if there is no engine state, no current render context or no scene in it. markMaterialDirty
// accepts that null and does nothing.
Observer* currentSceneOf(ApiImpl* impl)
{
    RenderContextNode* context = impl != nullptr ? impl->getRenderContext() : nullptr;
    return context != nullptr ? context->getSceneNode() : nullptr;
}

// The description a shape takes for the material: a description as it is, a shader node wrapped
// in a new description by the material system; null for any other object.
Node* resolveMaterial(ApiImpl* impl, Node* material)
{
    MaterialSystemBase* system = impl->getMaterialSystem();
    Node* description = nullptr;
    // The material must not be null here; setMaterial and setMaterialFaces both refuse null before
    // they call. A shader node also needs a material system, otherwise the result stays null.
    if (material->getNodeType() == NODE_MATERIAL_DESC)
        description = material;
    else if (material->getNodeType() == NODE_MATERIAL && system != nullptr)
        description = system->createLayeredMaterial(material->getName(), material, nullptr, 1.0f, 1.0f);
    // For a shader node it is the wrapping description that is marked, not the node. Marking it
    // here covers whole-shape and per-face assignment alike.
    if (description != nullptr)
        impl->markMaterialDirty(description, currentSceneOf(impl));
    return description;
}
}  // namespace

// What "material" may be depends on the receiver: a shape takes a material, an image-based or
// goniophotometric light takes a texture, and a render context takes a shader node or a post
// effect.
void setMaterial(Api* api, Node* object, Node* material)
{
    callGuarded([&] {
        ApiImpl* impl = getImpl(api);
        if (object == nullptr || impl == nullptr)
        {
            setLastError(OV_ERROR_NO_OBJECT);
            return;
        }
        switch (object->getNodeType())
        {
        case NODE_SHAPE:
            // Null is refused before resolveMaterial, which reads the node's type at once. A
            // non-null object that is no material gets past this test, and the shape is then given
            // a null description.
            if (material == nullptr)
            {
                setLastError(OV_ERROR_NO_OBJECT);
                return;
            }
            static_cast<ShapeBase*>(object)->setMaterial(resolveMaterial(impl, material));
            break;
        case NODE_LIGHT:
            if (isLightOfType(object, LIGHT_IBL))
            {
                // Any texture, or nothing, becomes the environment image.
                TextureBase* image = material != nullptr && material->getNodeType() == NODE_TEXTURE
                                         ? static_cast<TextureBase*>(material)
                                         : nullptr;
                static_cast<Ibl*>(object)->setTexture(image);
                static_cast<Ibl*>(object)->notify(-1);
            }
            else if (isLightOfType(object, LIGHT_GONIOPHOTO) && material != nullptr && material->getNodeType() == NODE_TEXTURE)
            {
                // The profile is taken from the texture system: an unregistered texture joins it.
                GonioPhotometricLight* light = static_cast<GonioPhotometricLight*>(object);
                // Null or a non-texture never gets this far and leaves the goniophotometric light
                // as it was, whereas the image-based light above has its image replaced by null.
                TextureBase* profile = static_cast<TextureBase*>(material);
                DefaultTextureSystem* textures = impl->getTextureSystem();
                // An index of -1 means the system does not hold the texture yet. Adding it must
                // come before setProfile, which receives the system together with the profile.
                if (textures != nullptr && textures->getTextureIndex(profile) == -1)
                    textures->addTexture(profile);
                light->setProfile(textures, profile);
                light->notify(-1);
            }
            break;
        case NODE_RENDER_CONTEXT:
            if (material == nullptr)
            {
                setLastError(OV_ERROR_NO_OBJECT);
                return;
            }
            if (material->getNodeType() == NODE_MATERIAL)
            {
                GraphMaterialSystem* graph = dynamic_cast<GraphMaterialSystem*>(impl->getMaterialSystem());
                gm::ShaderNodeBase* node = dynamic_cast<gm::ShaderNodeBase*>(material);
                // Both casts have to succeed: the active material system may be of another kind,
                // or the material may not be a graph node. In either case nothing is added.
                if (graph != nullptr && node != nullptr)
                    graph->addNode(node);
            }
            else if (material->getNodeType() == NODE_POST_EFFECT)
            {
                // The effect goes to the context passed in, while attachToContext uses the
                // engine's current one.
                static_cast<RenderContextNode*>(object)->attach(material);
            }
            break;
        default:
            break;
        }
    });
}

// Works in three steps: check the arguments, resolve the material once, then assign it face by
// face. An object that is not a shape is ignored without an error.
void setMaterialFaces(Api* api, Node* shape, Node* material, const u32* faces, u32 count)
{
    callGuarded([&] {
        ApiImpl* impl = getImpl(api);
        if (shape == nullptr || material == nullptr || impl == nullptr)
        {
            setLastError(OV_ERROR_NO_OBJECT);
            return;
        }
        if (shape->getNodeType() != NODE_SHAPE)
            return;
        // A null list is accepted when count is 0, since it is then never read.
        OV_ASSERT(faces != nullptr || count == 0, "faces is 0", OV_ERROR_NULL);
        ShapeBase* target = static_cast<ShapeBase*>(shape);
        // Every face is checked first, so a bad index changes no face.
        for (u32 i = 0; i < count; ++i)
            OV_ASSERT(faces[i] < u32(target->getNumFaces()), "face index out of range", OV_ERROR_BAD_VALUE);
        // Resolved after the index check and outside the loop, so a bad index creates no
        // description and the listed faces share a single one. With count 0 the material is still
        // resolved and marked, though no face changes.
        Node* description = resolveMaterial(impl, material);
        for (u32 i = 0; i < count; ++i)
            target->setFaceMaterial(description, int(faces[i]));
    });
}

void sceneAttach(Api* api, Node* scene, Node* object)
{
    callGuarded([&] {
        Scene* target = checkedScene(scene, object);
        ApiImpl* impl = getImpl(api);
        if (target == nullptr || impl == nullptr)
        {
            setLastError(OV_ERROR_NO_OBJECT);
            return;
        }
        // Attached first and announced second; sceneDetach uses the opposite order.
        target->attach(object);
        impl->notifyObjectChanged(object, target);
    });
}

void sceneDetach(Api* api, Node* scene, Node* object)
{
    callGuarded([&] {
        Scene* target = checkedScene(scene, object);
        ApiImpl* impl = getImpl(api);
        if (target == nullptr || impl == nullptr)
        {
            setLastError(OV_ERROR_NO_OBJECT);
            return;
        }
        // Announced while the object is still linked to the scene. The object is not touched after
        // detach(), which matters if the scene held its last reference.
        impl->notifyObjectChanged(object, target);
        target->detach(object);
    });
}

// Empties the two systems but leaves them in place for further use. Either may be absent, and each
// is handled on its own.
void clearMemory(Api* api)
{
    ApiImpl* impl = getImpl(api);
    if (impl == nullptr)
        return;
    if (impl->getMaterialSystem() != nullptr)
        impl->getMaterialSystem()->clear();
    if (impl->getTextureSystem() != nullptr)
        impl->getTextureSystem()->clear();
}

void releaseObject(Node* object)
{
    callGuarded([&] {
        if (object == nullptr)
            return;
        const s32 type = object->getNodeType();
        // Materials and descriptions are not released through this call; the request is ignored
        // without an error.
        if (type == NODE_MATERIAL || type == NODE_MATERIAL_DESC)
            return;
        // This may give up the last reference, so the caller must not use the pointer afterwards.
        object->release();
    });
}

void frameBufferClear(Api* /*api*/, Node* object)
{
    callGuarded([&] {
        if (object != nullptr && object->getNodeType() == NODE_FRAME_BUFFER)
            static_cast<FrameBufferBase*>(object)->clear();
    });
}

void deserializeContext(Api* api, Node* renderContext, const void* data, u64 size)
{
    callGuarded([&] {
        if (renderContext == nullptr || renderContext->getNodeType() != NODE_RENDER_CONTEXT)
        {
            setLastError(OV_ERROR_NO_OBJECT);
            return;
        }
        OV_ASSERT(data != nullptr, "data is 0", OV_ERROR_NULL);
        ApiImpl* impl = getImpl(api);
        // The scene comes from the engine's current context, while the options are read into the
        // context passed in; the two may be different nodes. Without a current scene nothing is
        // read.
        RenderContextNode* current = impl != nullptr ? impl->getRenderContext() : nullptr;
        Scene* scene = current != nullptr ? current->getSceneNode() : nullptr;
        if (scene == nullptr)
        {
            setLastError(OV_ERROR_NO_OBJECT);
            return;
        }
        DataStream stream(static_cast<const char*>(data), size);
        RenderContextNode* target = static_cast<RenderContextNode*>(renderContext);
        // The options must be filled before the line below copies the rendering origin out of
        // them, or the settings would keep the previous origin.
        scene->read(&target->getOptions(), &stream);
        // The world builders keep their own copy of the rendering origin, as the option's setter
        // gives them.
        target->getSettings().m_renderOrigin = target->getOptions().m_renderOrigin;
    });
}

void loadContextFromFile(Api* api, const char* path, Node* renderContext)
{
    if (path == nullptr)
        return;
    // Binary mode keeps the length found below a count of bytes, also on platforms that translate
    // line ends in text mode.
    std::FILE* file = std::fopen(path, "rb");
    // Zero covers a file that cannot be opened, a failed seek, a failed ftell (-1, raised to 0
    // below) and a truly empty file. All four end in the same log message.
    long length = 0;
    if (file != nullptr)
    {
        if (std::fseek(file, 0, SEEK_END) == 0)
            length = std::ftell(file);
        if (length < 0)
            length = 0;
    }
    if (length == 0)
    {
        if (file != nullptr)
            std::fclose(file);
        Logger::getInstance()->print(LOG_ERROR, "The file %s was empty\n", path);
        return;
    }
    // The file is known to be open from here on, because the length can only be non-zero if fopen
    // succeeded.
    std::vector<unsigned char> block(static_cast<size_t>(length));
    // The seek that measured the length left the position at the end; without rewinding, fread
    // would return 0 bytes.
    std::rewind(file);
    // With an element size of 1 the result counts bytes: if 900 of 1000 can be read, 900 is passed
    // on as the size.
    const size_t got = std::fread(block.data(), 1, block.size(), file);
    std::fclose(file);
    // Only the bytes actually read are handed on.
    deserializeContext(api, renderContext, block.data(), u64(got));
}

// The bounds come as x0, x1, y0, y1, both x values first, and go to readRect unchanged. The caller
// must provide room in out for the whole rectangle.
void readFrameBuffer(Api* api, Node* object, s32 x0, s32 x1, s32 y0, s32 y1, float4* out)
{
    callGuarded([&] {
        if (object == nullptr || object->getNodeType() != NODE_FRAME_BUFFER)
            return;
        ApiImpl* impl = getImpl(api);
        // The scope lasts to the end of the lambda, so the measurement spans the read below.
        ProfScope scope(impl != nullptr ? impl->getProfData() : nullptr, "readFb");
        static_cast<FrameBufferBase*>(object)->readRect(x0, x1, y0, y1, out);
    });
}

// The handle is the address returned by getData(), widened to 64 bits; 0 stands for "not a frame
// buffer". It means something only as long as the frame buffer keeps that storage.
u64 getFrameBufferHandle(Api* /*api*/, Node* object)
{
    if (object == nullptr || object->getNodeType() != NODE_FRAME_BUFFER)
        return 0;
    return u64(reinterpret_cast<uintptr_t>(static_cast<FrameBufferBase*>(object)->getData()));
}

// The block must come from the malloc family, as it ends in std::free; null is allowed and does
// nothing.
void freeData(Api* /*api*/, void* block)
{
    callGuarded([&] { std::free(block); });
}
}  // namespace Orvell
