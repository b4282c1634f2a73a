// The render context through the engine interface: its parameters, AOV slots, attachments,
// compilation, rendering, resolving and normalisation.

#include <orvell/orvell/ObjectApi.h>

#include <orvell/orvell/ApiImpl.h>
#include <orvell/orvell/CallGuard.h>
#include <orvell/orvell/ObjectContextInternal.h>

#include <orvell/framebuffer/FrameBuffer.h>
#include <orvell/posteffect/SmallEffects.h>
#include <orvell/rendercontext/RenderContextNode.h>
#include <orvell/scene/Scene.h>
#include <orvell/material/MaterialSystemBase.h>
#include <orvell/texture/TextureBase.h>
#include <orvell/texture/TextureSystem.h>

#include <cmx/cmx/Device.h>
#include <orvellcommon/base/Assert.h>
#include <orvellcommon/base/Log.h>
#include <orvellcommon/base/Profile.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

namespace Orvell
{
namespace
{
// The fields point into the context and copy nothing, so a table writer that stores through them
// changes the context directly. The random number offset is not filled in here; setContext4f adds
// it itself.
RenderContextFields fieldsOf(RenderContextNode* context)
{
    RenderContextFields fields;
    fields.m_options = &context->getOptions();
    fields.m_settings = &context->getSettings();
    return fields;
}

// The six names all lead to the single m_radius. Which filter a name mentions is not compared with
// the active type, so "imagefilter.box.radius" changes the radius of whichever filter is selected.
bool isFilterRadiusName(const char* name)
{
    static const char* const names[] = {"imagefilter.box.radius",      "imagefilter.triangle.radius",
                                        "imagefilter.gaussian.radius", "imagefilter.mitchell.radius",
                                        "imagefilter.lanczos.radius",  "imagefilter.blackmanharris.radius"};
    for (const char* n : names)
        if (equals(name, n))
            return true;
    return false;
}

// The unsigned context parameters that configure the out-of-core texture cache.
bool isOocCacheName(const char* name)
{
    return equals(name, "ooctexcache") || equals(name, "ooctexcachedisk");
}

// Hands the context's out-of-core settings to the engine's texture system.
void applyOocCache(ApiImpl* impl, RenderContextNode* context)
{
    // The settings are read at the moment of the call, so callers must store the new values first.
    // Only a value of exactly 1 turns the disk cache on.
    const RenderContextSettings& settings = context->getSettings();
    if (DefaultTextureSystem* textures = impl->getTextureSystem())
        textures->setOocCache(settings.m_oocDiskCache == 1, settings.m_oocCachePath);
}

// Alpha, b and tau share m_param1, since one filter is active at a time. The second Mitchell
// value, c, is the only one kept in m_param2.
bool isFilterFirstParameterName(const char* name)
{
    return equals(name, "imagefilter.gaussian.alpha") || equals(name, "imagefilter.mitchell.b") ||
           equals(name, "imagefilter.lanczos.tau");
}

// The attribute promises that control ends here, so assertFailed must not return. Callers rely on
// it and have no code for the case afterwards.
[[noreturn]] void notImplemented()
{
    assertFailed(__FILE__, __LINE__, "0", "not implemented", 5);
}

// Selecting a type also loads its default radius and parameters over the current ones, so a client
// has to set the type first and its own radius or parameters after it. Values a type has no
// default for are left alone: type 1 resets the radius to 1 but keeps m_param1 and m_param2.
void setFilterType(ImageFilterDesc& filter, s32 type)
{
    filter.m_type = u32(type);
    switch (type)
    {
    case 0:
        break;
    case 1:
        filter.m_radius = 1.0f;
        break;
    case 2:
        filter.m_radius = 1.5f;
        break;
    case 3:
        filter.m_radius = 2.0f;
        filter.m_param1 = 2.0f;
        break;
    case 4:
        filter.m_radius = 2.0f;
        filter.m_param1 = 1.0f / 3.0f;
        filter.m_param2 = 1.0f / 3.0f;
        break;
    case 5:
        filter.m_radius = 2.0f;
        filter.m_param1 = 3.0f;
        break;
    case 6:
        filter.m_radius = 2.0f;
        break;
    default:
        notImplemented();
    }
}

// False for null, so a true result is enough to allow the cast to FrameBufferBase.
bool isFrameBuffer(const Node* node)
{
    return node != nullptr && node->getNodeType() == NODE_FRAME_BUFFER;
}

PostEffectParams runParameters(ApiImpl* impl, RenderContextNode* context, s32 aov)
{
    // Works on a copy: the device, gamma and AOV index of this run do not end up in the context's
    // options. The engine state and the context must both exist.
    PostEffectParams params = context->getOptions().m_postEffectParams;
    params.m_device = impl->getDevice(0);
    params.m_displayGamma = context->getSettings().m_displayGamma;
    params.m_aovIndex = aov;
    return params;
}

// One normalisation of src into dst with a temporary effect of type EffectT.
template <class EffectT>
void normalizeWith(Node* src, Node* dst, Api* api, s32 aov)
{
    // Shared by normalizeSamples and normalizeShadowCatcher, which differ only in EffectT. It does
    // not use the context's own effect list; the context just supplies the run parameters.
    callGuarded([&] {
        RenderContextNode* context = currentContext(api);
        if (!isFrameBuffer(src) || !isFrameBuffer(dst) || context == nullptr)
        {
            setLastError(OV_ERROR_NO_OBJECT);
            return;
        }
        FrameBufferBase* source = static_cast<FrameBufferBase*>(src);
        FrameBufferBase* target = static_cast<FrameBufferBase*>(dst);
        // Width and height must both agree; a mismatch is reported with the same code as a missing
        // object.
        if (source->getSize().x != target->getSize().x || source->getSize().y != target->getSize().y)
        {
            setLastError(OV_ERROR_NO_OBJECT);
            return;
        }
        // Only the target is locked. Being declared before the effect, the lock is destroyed after
        // it and so covers the whole run.
        FrameBufferInteropLock lock(target);
        const PostEffectParams params = runParameters(getImpl(api), context, aov);
        EffectT effect;
        effect.setSrc(source);
        effect.setDst(target);
        effect.apply(params);
    });
}
}  // namespace

namespace detail
{
void setContext4f(ApiImpl* impl, RenderContextNode* context, const char* name, const float4& v)
{
    const ParameterTables& tables = impl->getParameterTables();
    RenderContextFields fields = fieldsOf(context);
    // The writers work on this local copy, because the context offers the offset only through a
    // getter and a setter.
    u32 offset = context->getRandomNumberOffset();
    fields.m_randomNumberOffset = &offset;
    // Its destructor stores the offset back however the function is left, including the early
    // returns after a table hit. It keeps a pointer to the offset, not its value, so it sees what
    // a writer changed.
    struct OffsetWriteBack
    {
        RenderContextNode* m_context;
        const u32* m_offset;
        ~OffsetWriteBack() { m_context->setRandomNumberOffset(*m_offset); }
    } writeBack{context, &offset};

    // There is no return here: the name goes on to the tables, so an entry for it is written as
    // well. Any positive value gives 1, so 0.5 and 64 both do, while 0 and negative values give 0.
    if (equals(name, "iterations"))
        context->getOptions().m_aa = v.x > 0.0f ? 1 : 0;
    if (const RcF4* e4 = findParam(tables.m_rcF4, name))
    {
        // A table hit ends the call even without a writer, so such a name is ignored here and
        // cannot fall through to a branch below.
        if (e4->m_writer != nullptr)
            e4->m_writer(&fields, v);
        return;
    }
    if (const RcF* e1 = findParam(tables.m_rcF, name))
    {
        if (e1->m_writer != nullptr)
            e1->m_writer(&fields, v.x);
        return;
    }
    Option& options = context->getOptions();
    ImageFilterDesc& filter = options.m_imageFilter;
    if (std::strstr(name, "colortable") != nullptr)
    {
        // "colortable" has 10 characters, so the number is read from offset 10: "colortable12"
        // gives 12 and the bare name gives 0. This takes the name to begin with the word, although
        // strstr would find it anywhere.
        const s32 index = std::strlen(name) > 10 ? std::atoi(name + 10) : 0;
        context->getSettings().setColor(index, v);
    }
    else if (equals(name, "imagefilter.type"))
    {
        // The value arrives as a float and loses its fraction, so 3.7 selects type 3.
        setFilterType(filter, truncToInt(v.x));
    }
    else if (equals(name, "imagefilter.radius"))
    {
        // Type 0 ignores the radius without an error, types 1 to 6 store it, and other types raise
        // an assertion.
        if (filter.m_type >= 1 && filter.m_type <= 6)
            filter.m_radius = v.x;
        else if (filter.m_type != 0)
            notImplemented();
    }
    else if (isFilterRadiusName(name))
    {
        filter.m_radius = v.x;
    }
    else if (isFilterFirstParameterName(name))
    {
        filter.m_param1 = v.x;
    }
    else if (equals(name, "imagefilter.mitchell.c"))
    {
        filter.m_param2 = v.x;
    }
    else if (std::strstr(name, "tonemapping") != nullptr)
    {
        // Each attached effect is offered the full name and decides for itself whether it applies.
        // The cast relies on this list holding post effects only.
        const Array<Node*>& effects = context->getPostEffects();
        for (u64 i = 0; i < effects.getSize(); ++i)
            static_cast<PostEffectBase*>(effects[i])->setParameter(name, &v.x);
    }
    else if (equals(name, "roughnesscap"))
    {
        // Negative caps are raised to 0: -0.5 is stored as 0.
        options.m_roughnessCap = std::max(v.x, 0.0f);
    }
    else if (equals(name, "rr.depth"))
    {
        options.m_rrDepth = truncToInt(v.x);
    }
    else if (equals(name, "rr.minthreshold"))
    {
        options.m_rrMinThreshold = v.x;
    }
}

// A table hit does not end the call here, unlike in setContext4f. For "aoraycount" the value is
// clamped to 1..2147483647 before the cast to a signed number: 0 becomes 1, and 4000000000 becomes
// 2147483647 instead of turning negative.
void setContext1u(ApiImpl* impl, RenderContextNode* context, const char* name, u32 value)
{
    const ParameterTables& tables = impl->getParameterTables();
    RenderContextFields fields = fieldsOf(context);
    // The table writer must run before the cache branch below, because applyOocCache reads its
    // values back from the context's settings.
    if (const RcU1* entry = findParam(tables.m_rcU1, name); entry != nullptr && entry->m_writer != nullptr)
        entry->m_writer(&fields, value);
    // Only the out-of-core cache's own names reconfigure the texture system's cache; other names
    // that merely contain "ooc" do not.
    if (isOocCacheName(name))
        applyOocCache(impl, context);
    else if (equals(name, "mps"))
        context->getSettings().m_mps = value != 0 ? 1 : 0;
    else if (equals(name, "aoraycount"))
        context->getOptions().m_aoRayCount = s32(std::clamp<u32>(value, 1, u32(std::numeric_limits<s32>::max())));
}

// Returns how many floats were written: 4, 1, or 0 for an unknown name or an entry without a
// reader, in which case values is untouched. The caller must provide room for four. The lookup
// order is that of setContext4f, so reading and writing meet the same entry.
s32 getContext4f(const ParameterTables& tables, RenderContextNode* context, const char* name, float* values)
{
    RenderContextFields fields = fieldsOf(context);
    if (const RcF4* e4 = findParam(tables.m_rcF4, name))
    {
        if (e4->m_reader == nullptr)
            return 0;
        const float4 v = e4->m_reader(&fields);
        values[0] = v.x, values[1] = v.y, values[2] = v.z, values[3] = v.w;
        return 4;
    }
    if (const RcF* e1 = findParam(tables.m_rcF, name))
    {
        if (e1->m_reader == nullptr)
            return 0;
        values[0] = e1->m_reader(&fields);
        return 1;
    }
    const Option& options = context->getOptions();
    const ImageFilterDesc& filter = options.m_imageFilter;
    if (equals(name, "imagefilter.type"))
        values[0] = float(filter.m_type);
    else if (equals(name, "imagefilter.radius"))
    {
        // Type 0 reports 0 whatever is stored, because choosing it leaves the old radius in place.
        // After type 1 and then type 0, m_radius is still 1, yet this name reads 0.
        if (filter.m_type == 0)
            values[0] = 0.0f;
        else if (filter.m_type >= 1 && filter.m_type <= 6)
            values[0] = filter.m_radius;
        else
            notImplemented();
    }
    else if (isFilterRadiusName(name))
        values[0] = filter.m_radius;
    else if (isFilterFirstParameterName(name))
        values[0] = filter.m_param1;
    else if (equals(name, "imagefilter.mitchell.c"))
        values[0] = filter.m_param2;
    else if (equals(name, "roughnesscap"))
        values[0] = options.m_roughnessCap;
    else if (equals(name, "rr.depth"))
        values[0] = float(options.m_rrDepth);
    else if (equals(name, "rr.minthreshold"))
        values[0] = options.m_rrMinThreshold;
    else
        return 0;
    return 1;
}

u32 getContext1u(const ParameterTables& tables, RenderContextNode* context, const char* name)
{
    if (equals(name, "ooctexcacheusage"))
    {
        // The usage is asked of the first world only; before there is one, the answer is 0.
        Array<WorldBase*>& worlds = context->getWorlds();
        if (worlds.getSize() == 0 || worlds[0] == nullptr)
            return 0;
        return u32(worlds[0]->getCacheUsage());
    }
    RenderContextFields fields = fieldsOf(context);
    const RcU1* entry = findParam(tables.m_rcU1, name);
    // An unknown name and an entry without a reader also give 0, so the caller cannot tell them
    // from a stored 0.
    return entry != nullptr && entry->m_reader != nullptr ? entry->m_reader(&fields) : 0;
}

void setContextString(ApiImpl* impl, RenderContextNode* context, const char* name, const char* text)
{
    RenderContextSettings& settings = context->getSettings();
    if (equals(name, "samplertype"))
    {
        // Only these two words reach the strcpy, so the buffer needs 7 characters at most,
        // "random" and its terminator. Other text leaves the sampler as it is and sets no error.
        if (equals(text, "random") || equals(text, "cmj"))
            std::strcpy(settings.m_samplerType, text);
    }
    else if (equals(name, "ooccachepath"))
    {
        // A path of 512 characters or more is refused and changes nothing.
        OV_ASSERT(settings.setOocCachePath(text), "out-of-core cache path too long", OV_ERROR_BAD_VALUE);
        // An empty path switches the disk cache off and any other path switches it on. Path and
        // switch must both be stored before applyOocCache hands them on together.
        settings.m_oocDiskCache = text[0] != '\0' ? 1 : 0;
        applyOocCache(impl, context);
    }
    else if (std::strncmp(name, "usertexture", 11) == 0 && name[11] >= '0' && name[11] <= '3' && name[12] == '\0')
    {
        // The slot is the single digit at offset 11, right after "usertexture": "usertexture2"
        // gives 2, while "usertexture12" is refused because its name does not end at offset 12.
        // The prefix is compared first, so offset 11 exists by the time it is read.
        if (MaterialSystemBase* system = impl->getMaterialSystem())
            system->setUserTextureSource(name[11] - '0', text);
    }
}
}  // namespace detail

// The object only has to be a render context; the value itself goes to the engine's devices, not
// to that context. Names other than "version" are ignored.
void set1ul(Api* api, Node* object, const char* name, u64 value)
{
    callGuarded([&] {
        if (object == nullptr || object->getNodeType() != NODE_RENDER_CONTEXT)
            return;
        char key[NAME_BUFFER_SIZE];
        toLowerName(name, key);
        ApiImpl* impl = getImpl(api);
        if (impl == nullptr || !equals(key, "version"))
            return;
        for (u64 i = 0; i < impl->getNumDevices(); ++i)
            if (cmx::Device* device = impl->m_devices[i])
                device->setVersion(value);
    });
}

void setAov(Api* api, s32 index, Node* frameBuffer)
{
    callGuarded([&] {
        RenderContextNode* context = currentContext(api);
        if (context == nullptr)
        {
            setLastError(OV_ERROR_NO_OBJECT);
            return;
        }
        OV_ASSERT(index >= 0 && index < NUM_AOVS, "AOV index out of range", OV_ERROR_NO_OBJECT);
        // Null, or a node that is no frame buffer, empties the slot; this is how an AOV is
        // switched off.
        context->getOptions().m_aovs[index] = isFrameBuffer(frameBuffer) ? static_cast<FrameBufferBase*>(frameBuffer) : nullptr;
    });
}

void markDirty(Api* api, u32 flags)
{
    RenderContextNode* context = currentContext(api);
    if (context == nullptr)
        return;
    // Each scene set of the current context is marked, not just the scene in use. The cast to a
    // signed number keeps the flag bits as they are.
    for (u64 i = 0; i < context->getNumSceneSets(); ++i)
        context->getSceneOfSet(i)->update(s32(flags));
}

void attachToContext(Api* api, Node* object)
{
    callGuarded([&] {
        RenderContextNode* context = currentContext(api);
        if (context == nullptr)
        {
            setLastError(OV_ERROR_NO_OBJECT);
            return;
        }
        // No change notification is sent from here, whereas ApiImpl::addToContext sends one after
        // attaching.
        context->attach(object);
    });
}

void detachAllFromContext(Api* /*api*/, Node* renderContext, s32 nodeType)
{
    callGuarded([&] {
        if (renderContext == nullptr || renderContext->getNodeType() != NODE_RENDER_CONTEXT)
        {
            setLastError(OV_ERROR_NO_OBJECT);
            return;
        }
        // Post effects are the only type handled; another type leaves the context alone and sets
        // no error.
        if (nodeType != NODE_POST_EFFECT)
            return;
        RenderContextNode* context = static_cast<RenderContextNode*>(renderContext);
        // Each entry gives back its reference, in list order.
        const Array<Node*>& list = context->getPostEffects();
        // The walk uses a copy because detach() alters the context's own list, and entries could
        // be missed if that list were walked while it shrinks.
        std::vector<Node*> effects(list.begin(), list.begin() + list.getSize());
        for (Node* effect : effects)
            context->detach(effect);
    });
}

void deleteObject(Api* api, Node* object)
{
    callGuarded([&] {
        if (object == nullptr)
            return;
        // Textures leave through the texture system; one it does not hold stays untouched.
        if (object->getNodeType() == NODE_TEXTURE)
        {
            if (DefaultTextureSystem* textures = getImpl(api)->getTextureSystem())
                textures->removeTexture(static_cast<TextureBase*>(object));
            return;
        }
        // Textures have been dealt with above, so they can be deleted even when no render context
        // is current.
        RenderContextNode* context = currentContext(api);
        if (context == nullptr)
        {
            setLastError(OV_ERROR_NO_OBJECT);
            return;
        }
        // Deleting means leaving the current context: the object lives on as long as something
        // else holds a reference.
        context->detach(object);
    });
}

void compile(Api* api)
{
    callGuarded([&] {
        RenderContextNode* context = currentContext(api);
        if (context == nullptr)
        {
            setLastError(OV_ERROR_NO_OBJECT);
            return;
        }
        const s32 status = context->compile();
        // Success leaves the last error as it was, so a zero status does not clear an earlier
        // failure.
        if (status != 0)
            setLastError(status);
    });
}

// A render context joins the engine's own list, and anything else is attached to the current
// context. Without a current context, another object is not taken by anyone, which
// registerFrameBuffer has to allow for.
void ApiImpl::addToContext(Node* object)
{
    // A context already in the list is left alone, so it is not entered twice and gains no second
    // reference.
    if (object == nullptr || m_renderContexts.find(object) >= 0)
        return;
    if (object->getNodeType() == NODE_RENDER_CONTEXT)
    {
        m_renderContexts.pushBack(object);
        // The list holds a reference of its own, which keeps the context alive while it is
        // registered.
        object->addRef();
    }
    else if (m_r != nullptr)
    {
        m_r->attach(object);
    }
    // The scene may be null at this point; notifyObjectChanged accepts that.
    if (m_r != nullptr)
        notifyObjectChanged(object, m_r->getSceneNode());
}

namespace
{
// Names the new frame buffer and hands it to the current render context, which becomes its only
// holder; the creator's hold ends here (a frame buffer nobody took is deleted, null returned).
FrameBufferBase* registerFrameBuffer(ApiImpl* impl, FrameBufferBase* fb, const char* name)
{
    // A destructor does the release, so the creator's hold ends on each way out, also if naming or
    // attaching throws.
    struct CreatorHold
    {
        FrameBufferBase* m_fb;
        ~CreatorHold() { m_fb->release(); }
    } hold{fb};
    if (name != nullptr)
        fb->setName(name);
    impl->addToContext(fb);
    // The result is worked out before hold is destroyed, so the count is read while the frame
    // buffer still exists.
    return fb->getRefCount() > 0 ? fb : nullptr;
}
}  // namespace

FrameBufferBase* CreateFrameBuffer(Api* api, const char* name, s32 format)
{
    return callGuarded<FrameBufferBase*>(nullptr, [&]() -> FrameBufferBase* {
        ApiImpl* impl = getImpl(api);
        // The render context becomes the frame buffer's only holder: without one nothing is made.
        if (impl == nullptr || impl->getRenderContext() == nullptr)
        {
            setLastError(OV_ERROR_NO_OBJECT);
            return nullptr;
        }
        return registerFrameBuffer(impl, createFrameBuffer(format, impl->getDevice(0)), name);
    });
}

FrameBufferBase* CreateFrameBufferFromGLTexture(Api* api, const char* name, u32 texture)
{
    return callGuarded<FrameBufferBase*>(nullptr, [&]() -> FrameBufferBase* {
        ApiImpl* impl = getImpl(api);
        OV_ASSERT(impl != nullptr, "engine has no state", OV_ERROR_NO_OBJECT);
        // Tested before the render context, so a machine without GPUs gets OV_ERROR_NOT_SUPPORTED
        // even when there is no context either.
        if (impl->getNumGpus() == 0)
        {
            Logger::getInstance()->print(LOG_DEBUG, "CreateFrameBufferFromGLTexture is not supported for Embree devices\n");
            setLastError(OV_ERROR_NOT_SUPPORTED);
            return nullptr;
        }
        if (impl->getRenderContext() == nullptr)
        {
            setLastError(OV_ERROR_NO_OBJECT);
            return nullptr;
        }
        FrameBufferBase* fb = createFrameBufferFromTexture(impl->getDevice(0), texture);
        // A failed creation has to stop here, because registerFrameBuffer uses and releases its
        // argument without a null test.
        if (fb == nullptr)
        {
            Logger::getInstance()->print(LOG_DEBUG, "CreateFrameBufferFromGLTexture failed\n");
            setLastError(OV_ERROR_NO_OBJECT);
            return nullptr;
        }
        return registerFrameBuffer(impl, fb, name);
    });
}

void setWorldFactory(Api* api, WorldFactoryBase* factory)
{
    RenderContextNode* context = currentContext(api);
    // A null factory does not reset anything: the context keeps the one it has, and no error is
    // set.
    if (context != nullptr && factory != nullptr)
        context->setWorldFactory(factory);
}

Array<WorldBase*>& getCurrentWorlds(Api* api)
{
    RenderContextNode* context = currentContext(api);
    // The function returns a reference and so has no null to give back; a missing context raises
    // an assertion instead.
    if (context == nullptr)
        assertFailed(__FILE__, __LINE__, "api->m_impl->m_r", "", OV_ERROR_NULL);
    return context->getWorlds();
}

// Gives 0 while there is no world. resolve() reads a share of 0 as the end of the devices.
float getDeviceWorkShare(Api* api, s32 deviceIndex)
{
    Array<WorldBase*>& worlds = getCurrentWorlds(api);
    if (worlds.getSize() == 0 || worlds[0] == nullptr)
        return 0.0f;
    return worlds[0]->getWorkShare(deviceIndex);
}

// The bounds are regrouped for render() as one range per axis, not as two corners: x from 0 to 640
// and y from 0 to 480 become (0, 640) and (0, 480).
void renderTile(Api* api, s32 xmin, s32 xmax, s32 ymin, s32 ymax, Node* frameBuffer)
{
    callGuarded([&] {
        RenderContextNode* context = currentContext(api);
        if (context == nullptr || !isFrameBuffer(frameBuffer))
        {
            setLastError(OV_ERROR_NO_OBJECT);
            return;
        }
        FrameBufferBase* fb = static_cast<FrameBufferBase*>(frameBuffer);
        // Held to the end of the lambda, so it is released only after the bracket below has ended
        // the render.
        FrameBufferInteropLock lock(fb);
        // Done by the first render that finds the flag clear. The flag is set after the settings
        // are applied, so a failure in between leaves them to be tried again.
        if (!isEnvironmentApplied())
        {
            applyEnvironmentSettings(false, api, context);
            setEnvironmentApplied(true);
        }
        // Lives outside the inner block because it is still read after the bracket has gone.
        s32 status = 0;
        {
            // An abort request ends this render, and goes with it; a render that fails otherwise
            // (or throws) before it could end, or that the request reached only after its last
            // pass, leaves the request for the next one. Without a scene nothing is rendered, but
            // a waiting request still ends the call.
            constexpr s32 aborted = 17;
            bool answered = false;
            // It holds references, so its destructor sees the final values. Status 17 with
            // answered set calls endRender(true); if render() throws, answered is still false and
            // endRender(false) runs, even if status was already 17.
            struct RenderBracket
            {
                RenderContextNode* context;
                const bool& answered;
                const s32& status;
                ~RenderBracket() { context->endRender(answered && status == aborted); }
            } bracket{context, answered, status};
            Scene* scene = context->getScene<Scene>();
            // Called after the bracket exists, so endRender follows whether this call, or the
            // render after it, returns or throws.
            context->beginRender(scene);
            if (scene == nullptr && context->isAbortRequested())
                status = aborted;
            else
                context->render(make_int2(xmin, xmax), make_int2(ymin, ymax), fb, &status);
            // Must stay the last statement of the block: it tells the bracket that the render
            // returned normally.
            answered = true;
        }
        if (status != 0)
            setLastError(status);
    });
}

// The api comes third here and in normalizeShadowCatcher, but first in normalize and resolve.
void normalizeSamples(Node* src, Node* dst, Api* api, s32 aov)
{
    normalizeWith<NormalizationFilterGpu>(src, dst, api, aov);
}

void normalizeShadowCatcher(Node* src, Node* dst, Api* api, s32 aov)
{
    normalizeWith<NormalizationFilterShadow>(src, dst, api, aov);
}

void normalize(Api* api, Node* src, Node* dst, s32 aov)
{
    callGuarded([&] {
        // Index 11 selects the shadow variant, which is then run with index 32; resolve() runs the
        // same variant with 11 itself.
        if (aov == 11)
            normalizeShadowCatcher(src, dst, api, 32);
        else
            normalizeSamples(src, dst, api, aov);
    });
}

void resolve(Api* api, Node* src, Node* dst, s32 aov)
{
    callGuarded([&] {
        // This index bypasses the context's effect chain, so attached effects play no part in it.
        // It also returns before the "resolve" profile scope is opened.
        if (aov == 11)
        {
            normalizeShadowCatcher(src, dst, api, 11);
            return;
        }
        ApiImpl* impl = getImpl(api);
        ProfScope scope(impl != nullptr ? impl->getProfData() : nullptr, "resolve");
        RenderContextNode* context = currentContext(api);
        if (!isFrameBuffer(src) || !isFrameBuffer(dst) || context == nullptr)
        {
            setLastError(OV_ERROR_NO_OBJECT);
            return;
        }
        FrameBufferBase* source = static_cast<FrameBufferBase*>(src);
        FrameBufferBase* target = static_cast<FrameBufferBase*>(dst);
        if (source->getSize().x != target->getSize().x || source->getSize().y != target->getSize().y)
        {
            setLastError(OV_ERROR_NO_OBJECT);
            return;
        }
        FrameBufferInteropLock lock(target);
        const Array<Node*>& effects = context->getPostEffects();
        // Without effects the target is left unwritten and no error is set; there is no plain copy
        // from source to target.
        if (effects.getSize() == 0)
            return;
        const PostEffectParams params = runParameters(impl, context, aov);
        PostEffectBase* first = static_cast<PostEffectBase*>(effects[0]);
        PostEffectBase* last = static_cast<PostEffectBase*>(effects[effects.getSize() - 1]);
        // With a single effect, first and last are the same object, which then gets both ends. In
        // a chain of three, the links between the effects must already have been made with setNode
        // and "in" or "out".
        first->setSrc(source);
        last->setDst(target);
        for (u64 i = 0; i < effects.getSize(); ++i)
        {
            PostEffectBase* effect = static_cast<PostEffectBase*>(effects[i]);
            // Tested as the loop reaches each effect, so those ahead of an unlinked one have
            // already run when the error is set.
            if (effect->getSrc() == nullptr || effect->getDst() == nullptr)
            {
                setLastError(OV_ERROR_BAD_VALUE);
                return;
            }
            effect->apply(params);
        }
        // Draws one vertical line per device over the finished image, at the running total of the
        // shares. For a width of 1000, shares of 0.25 and 0.5 put lines at x = 250 and x = 750.
        if (aov == 33 && context->getOptions().m_visualizeLoad != 0)
        {
            float acc = 0.0f;
            for (s32 j = 0; j < 7; ++j)
            {
                const float share = getDeviceWorkShare(api, j);
                // A share of 0 is taken as the end of the devices, so the loop usually stops
                // before its limit of seven.
                if (share == 0.0f)
                    break;
                acc += share;
                RenderLine line;
                line.setDst(target);
                const int2 offset = make_int2(truncToInt(acc * float(target->getSize().x)), 0);
                // One pixel wide and as high as the target.
                const int2 dim = make_int2(1, target->getSize().y);
                const float color[4] = {0.0f, 1.0f, 0.0f, 1.0f};
                // The int2 values travel bit for bit behind a float pointer; they are not
                // converted to float.
                line.setParameter("offset", reinterpret_cast<const float*>(&offset));
                line.setParameter("dim", reinterpret_cast<const float*>(&dim));
                line.setParameter("color", color);
                line.apply(params);
            }
        }
    });
}
}  // namespace Orvell
