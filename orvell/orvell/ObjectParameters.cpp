// Parameters by name: the setters and readers of the engine objects, routed by node type to the
// parameter tables and to the names handled in code.

#include <orvell/orvell/ObjectApi.h>

#include <orvell/orvell/ApiImpl.h>
#include <orvell/orvell/CallGuard.h>
#include <orvell/orvell/ObjectContextInternal.h>
#include <orvell/orvell/VolumeApi.h>
#include <orvell/rendercontext/RenderContextNode.h>

#include <orvell/framebuffer/FrameBuffer.h>
#include <orvell/light/AnalyticLights.h>
#include <orvell/light/Ibl.h>
#include <orvell/light/SkyLight.h>
#include <orvell/posteffect/PostEffect.h>
#include <orvell/scene/Camera.h>
#include <orvell/scene/Scene.h>
#include <orvell/shape/ShapeBase.h>
#include <orvell/material/Material.h>
#include <orvell/material/MaterialSystemBase.h>
#include <orvell/material/defaultmaterialsystem/SimpleMaterialSystem.h>
#include <orvell/material/graphmaterialsystem/GraphMaterialDesc.h>
#include <orvell/material/graphmaterialsystem/ShaderNodeBase.h>
#include <orvell/texture/TextureBase.h>

#include <orvellcommon/base/Assert.h>
#include <orvellcommon/base/Log.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <initializer_list>

namespace Orvell
{
namespace
{
// Fetches the name tables that the typed setters and readers search. set4f and set1u call it
// before their switch, and the branches there that use getImpl(api) without a null check rely on
// that order.
const ParameterTables& tablesOf(Api* api)
{
    ApiImpl* impl = getImpl(api);
    OV_ASSERT(impl != nullptr, "engine has no state", OV_ERROR_NO_OBJECT);
    return impl->getParameterTables();
}

// Material links and shader-node types are answered under the graph material system only.
bool isGraphSystem(Api* api)
{
    // A null state or an absent material system simply counts as a no here, whereas tablesOf
    // treats a null state as an error. get1u and getNode can therefore ask without checking
    // anything first.
    ApiImpl* impl = getImpl(api);
    return impl != nullptr && impl->getMaterialSystem() != nullptr && impl->getMaterialSystem()->getKind() == 2;
}

// The simple systems write into their own records only (they tell them apart by node type, which
// another system's nodes share).
bool ownsKind(MaterialSystemBase* system, Node* object)
{
    // Systems other than the simple ones are handed the object unfiltered. For a simple one the
    // casts look at the real class, since a node type of NODE_MATERIAL alone does not tell a
    // Material from a shader node.
    if (dynamic_cast<SimpleMaterialSystem*>(system) == nullptr)
        return true;
    return dynamic_cast<Material*>(object) != nullptr || dynamic_cast<MaterialDesc*>(object) != nullptr;
}

// The callers pass a key that toLowerName has already processed, so the names in the lists are
// written in lower case.
bool isOneOf(const char* name, std::initializer_list<const char*> names)
{
    for (const char* n : names)
        if (equals(name, n))
            return true;
    return false;
}

// Stores the value through the table, then tells the shape what kind of change it was. One call
// can notify twice: with a writer present, "visible.diffuse" gives notify(1) and then notify(-1),
// "objectcolor" gives 2 and then -1, and "linearmotion" gives 1 alone.
void setShape4f(const ParameterTables& tables, ShapeBase* shape, const char* name, const float4& v)
{
    // An entry without a writer (the read-only box corners) is treated as an unknown name.
    const SpF4* entry = findParam(tables.m_spF4, name);
    if (entry != nullptr && entry->m_writer != nullptr)
    {
        // The value is stored before the notification, so code that reads the shape in response
        // finds the new value.
        entry->m_writer(shape, v);
        // A table name missing from this list is announced with 2 instead of 1, so a new parameter
        // that belongs with the visibility, subdivision or motion names has to be added here as
        // well as to the table.
        const bool geometry = isOneOf(
            name, {"invisiblelight", "subd", "displacementscalerange", "invisible", "visibleprimaryonly",
                   "ignoreshadowray", "shadowcatcher", "visible.primary", "visible.reflection", "visible.refraction",
                   "visible.transparent", "visible.diffuse", "visible.reflection.glossy", "visible.refraction.glossy",
                   "resetvisibilityflag", "angularmotion", "scalemotion", "linearmotion"});
        shape->notify(geometry ? 1 : 2);
    }
    // This test stands outside the table branch, so it also runs for names that have no entry or
    // no writer. The substring search catches the dotted names and "invisiblelight" alike.
    if (std::strstr(name, "visible") != nullptr ||
        isOneOf(name, {"subd", "displacementscalerange", "invisible", "visibleprimaryonly", "ignoreshadowray",
                       "shadowcatcher", "objectcolor"}))
        shape->notify(-1);
}

void setShape1u(const ParameterTables& tables, ShapeBase* shape, const char* name, u32 value)
{
    const SpU1* entry = findParam(tables.m_spU1, name);
    if (entry != nullptr && entry->m_writer != nullptr)
    {
        entry->m_writer(shape, value);
        shape->notify(1);
    }
    else if (name[0] == '\0')
    {
        // An empty name replaces the whole flag word in one call. The branch is reached when the
        // table offers no writer for that name; an unknown name that is not empty changes nothing
        // and sends no notification.
        shape->setFlags(value);
        shape->notify(1);
    }
}

void setLight4f(const ParameterTables& tables, LightBase* light, const char* name, const float4& v)
{
    // The notification goes out before the name is examined, so even a name that turns out to be
    // unknown marks the light as changed.
    light->notify(-1);
    // The table takes precedence over the names handled below. An entry without a writer still
    // ends the call, quietly, so adding one of those names to the table switches off its branch
    // here.
    if (const LtF4* entry = findParam(tables.m_ltF4, name))
    {
        if (entry->m_writer != nullptr)
            entry->m_writer(light, v);
        return;
    }
    const s32 type = light->getLightType();
    if (equals(name, "falloffangle") || equals(name, "angle"))
    {
        // The two angles may come in either order. Cosine falls as the angle grows from 0 to pi,
        // so the smaller angle supplies the first, larger cosine: (0.6, 0.3) gives cos 0.3 = 0.955
        // and then cos 0.6 = 0.825. A directional light uses x alone, held between 0 and pi.
        if (type == LIGHT_SPOT)
            static_cast<SpotLight*>(light)->setConeCosines(std::cos(std::min(v.x, v.y)), std::cos(std::max(v.x, v.y)));
        else if (type == LIGHT_DIRECTIONAL)
            static_cast<DirectionalLight*>(light)->setSoftnessAngle(std::clamp(v.x, 0.0f, 3.14159265f));
        return;
    }
    if (equals(name, "fallofftype"))
    {
        // Exactly 1.0 selects type 1; other numbers, such as 2.0 or 0.5, select 0 and are not
        // reported.
        light->setFallOffType(v.x == 1.0f ? 1 : 0);
        return;
    }
    // The name is accepted without effect, so it does not reach the error and log lines at the
    // end.
    if (equals(name, "eulerangle"))
        return;
    // Image-based and sky lights take these; on other lights they change nothing.
    if (equals(name, "useis"))
    {
        if (type == LIGHT_IBL)
            static_cast<Ibl*>(light)->setUseIS(v.x != 0.0f);
        return;
    }
    if (equals(name, "turbidity") || equals(name, "albedo"))
    {
        if (type == LIGHT_SKY)
        {
            SkyLight* sky = static_cast<SkyLight*>(light);
            if (equals(name, "turbidity"))
                sky->setTurbidity(v.x);
            else
                sky->setAlbedo(v.x);
            // The sky is updated after the new turbidity or albedo is in place, so the update
            // works from the new value.
            sky->update();
        }
        return;
    }
    // Reached by names that neither the table nor the branches above know. Lights report these
    // through the last error and the log, while setShape4f and setCamera4f pass over them
    // silently.
    setLastError(OV_ERROR_NO_OBJECT);
    verbosePrintf("Not found %s\n", name);
    Logger::getInstance()->print(LOG_DEBUG, "Not found %s\n", name);
}

// Looks for the name in the four-, two- and one-component tables in that order and stops at the
// first hit, passing on as many leading components as the entry takes. A name held by two tables
// is therefore written through the wider one.
void setCamera4f(const ParameterTables& tables, Camera* camera, const char* name, const float4& v)
{
    if (const CamF4* entry = findParam(tables.m_camF4, name))
    {
        if (entry->m_writer != nullptr)
            entry->m_writer(camera, v);
    }
    else if (const CamF2* entry2 = findParam(tables.m_camF2, name))
    {
        if (entry2->m_writer != nullptr)
            entry2->m_writer(camera, make_float2(v.x, v.y));
    }
    else if (const CamF* entry1 = findParam(tables.m_camF, name))
    {
        if (entry1->m_writer != nullptr)
            entry1->m_writer(camera, v.x);
    }
    else
    {
        return;
    }
    // Reached after a hit in one of the tables, even if the entry had no writer. An unknown name
    // has already returned and leaves the camera unmarked.
    camera->notify(CHANGE_CAMERA);
}

void setFrameBuffer4f(FrameBufferBase* fb, const char* name, const float4& v)
{
    if (!equals(name, "resolution"))
        return;
    // Sizes outside the integer range are refused by the frame buffer (negative) or saturate here.
    auto toInt = [](float x) -> int {
        // NaN passes through std::clamp unchanged, and converting it to int is undefined, so it is
        // turned into 0 first.
        if (std::isnan(x))
            return 0;
        // The upper bound is the largest float below 2^31. Writing 2147483647 would round up to
        // 2147483648 as a float and overflow the conversion; with this bound a width of 3e9
        // becomes 2147483520.
        return int(std::clamp(x, -2147483648.0f, 2147483520.0f));
    };
    fb->resize(toInt(v.x), toInt(v.y));
}
}  // namespace

// Lowers the name once, packs the four numbers and lets the node type choose the handler. The
// static casts rely on the node type matching the object's class. A null object or a node type
// without a case is ignored without an error.
void set4f(Api* api, Node* object, const char* name, float x, float y, float z, float w)
{
    callGuarded([&] {
        if (object == nullptr)
            return;
        char key[NAME_BUFFER_SIZE];
        toLowerName(name, key);
        const ParameterTables& tables = tablesOf(api);
        const float4 v = make_float4(x, y, z, w);
        switch (object->getNodeType())
        {
        case NODE_SHAPE:
            setShape4f(tables, static_cast<ShapeBase*>(object), key, v);
            break;
        case NODE_LIGHT:
            setLight4f(tables, static_cast<LightBase*>(object), key, v);
            break;
        case NODE_CAMERA:
            setCamera4f(tables, static_cast<Camera*>(object), key, v);
            break;
        case NODE_FRAME_BUFFER:
            setFrameBuffer4f(static_cast<FrameBufferBase*>(object), key, v);
            break;
        case NODE_POST_EFFECT:
            // The effect receives a pointer to the first of four consecutive floats, so the
            // components a caller left at zero are there to be read too.
            static_cast<PostEffectBase*>(object)->setParameter(key, &v.x);
            break;
        case NODE_MATERIAL:
        case NODE_MATERIAL_DESC:
            // Desc and material nodes share this path. The system is notified after the value is
            // handed over, whatever the name was; a node that ownsKind turns away causes neither
            // step.
            if (MaterialSystemBase* system = getImpl(api)->getMaterialSystem(); system != nullptr && ownsKind(system, object))
            {
                system->setMaterialValue(object, key, v);
                system->notify(-1);
            }
            break;
        case NODE_TEXTURE:
            // The texture is marked only when a writer ran, unlike in set1u, which ends its
            // texture branch with a general notification.
            if (const TexF4* e = findParam(tables.m_texF4, key); e != nullptr && e->m_writer != nullptr)
            {
                e->m_writer(static_cast<TextureBase*>(object), v);
                static_cast<TextureBase*>(object)->notify(CHANGE_TEXTURE);
            }
            break;
        case NODE_RENDER_CONTEXT:
            detail::setContext4f(getImpl(api), static_cast<RenderContextNode*>(object), key, v);
            break;
        case NODE_HETERO_VOLUME:
            detail::setVolume4f(object, key, v);
            break;
        default:
            break;
        }
    });
}

// Fills y, z and w with zero, which matters for parameters that read more than x. On a spot light,
// "falloffangle" with 0.5 is handled as the pair (0.5, 0) and gives the cosines 1 and 0.878.
void set1f(Api* api, Node* object, const char* name, float x)
{
    callGuarded([&] { set4f(api, object, name, x, 0.0f, 0.0f, 0.0f); });
}

// Integer counterpart of set4f with fewer node types: cameras, materials, frame buffers and post
// effects fall to the default and ignore the call.
void set1u(Api* api, Node* object, const char* name, u32 value)
{
    callGuarded([&] {
        if (object == nullptr)
            return;
        char key[NAME_BUFFER_SIZE];
        toLowerName(name, key);
        const ParameterTables& tables = tablesOf(api);
        switch (object->getNodeType())
        {
        case NODE_SHAPE:
            setShape1u(tables, static_cast<ShapeBase*>(object), key, value);
            break;
        case NODE_LIGHT:
        {
            LightBase* light = static_cast<LightBase*>(object);
            // All bits set means no group and is stored as -1. Other values are capped at 3 while
            // still unsigned, so 7 becomes 3 and 0x80000000 also becomes 3 instead of turning
            // negative.
            if (equals(key, "lightgroup"))
                light->setGroupId(value == 0xFFFFFFFFu ? -1 : s32(std::min<u32>(value, 3)));
            light->notify(-1);
            break;
        }
        case NODE_TEXTURE:
        {
            TextureBase* texture = static_cast<TextureBase*>(object);
            if (const TexU1* e = findParam(tables.m_texU1, key); e != nullptr && e->m_writer != nullptr)
            {
                e->m_writer(texture, value);
                texture->notify(CHANGE_TEXTURE);
            }
            // Sent for unknown names as well; a successful write has by then sent CHANGE_TEXTURE,
            // so it notifies twice.
            texture->notify(-1);
            break;
        }
        case NODE_RENDER_CONTEXT:
            detail::setContext1u(getImpl(api), static_cast<RenderContextNode*>(object), key, value);
            break;
        default:
            break;
        }
    });
}

// A null object is recorded as an error here, where set4f and set1u return silently. The name is
// used as the caller spells it, without the toLowerName step.
void setString(Api* api, Node* object, const char* name, const char* text)
{
    callGuarded([&] {
        if (object == nullptr)
        {
            setLastError(OV_ERROR_NO_OBJECT);
            return;
        }
        OV_ASSERT(name != nullptr, "name is null", OV_ERROR_NULL);
        OV_ASSERT(text != nullptr, "text is null", OV_ERROR_NULL);
        // "name" is handled before the node type is looked at, so it works for every kind of node,
        // and a render context does not receive it as a parameter of its own.
        if (equals(name, "name"))
            object->setName(text);
        else if (object->getNodeType() == NODE_RENDER_CONTEXT)
            detail::setContextString(getImpl(api), static_cast<RenderContextNode*>(object), name, text);
    });
}

// Returns how many floats were written to out, from 0 to 4; 0 means the name has no reader for
// this node type. The caller provides room for four unless it knows the parameter is narrower.
s32 get4f(Api* api, Node* object, const char* name, float* out)
{
    return callGuarded<s32>(0, [&]() -> s32 {
        OV_ASSERT(object != nullptr, "node is 0", OV_ERROR_NULL);
        OV_ASSERT(out != nullptr, "output is 0", OV_ERROR_NULL);
        char key[NAME_BUFFER_SIZE];
        toLowerName(name, key);
        const ParameterTables& tables = tablesOf(api);
        float values[4] = {};
        s32 count = 0;
        switch (object->getNodeType())
        {
        case NODE_SHAPE:
            if (const SpF4* e = findParam(tables.m_spF4, key); e != nullptr && e->m_reader != nullptr)
            {
                const float4 v = e->m_reader(static_cast<ShapeBase*>(object));
                values[0] = v.x, values[1] = v.y, values[2] = v.z, values[3] = v.w;
                count = 4;
            }
            break;
        case NODE_LIGHT:
            // Table entries alone are readable. The names that setLight4f handles in code are
            // reached there only when the table lacks them, so asking for them here gives 0.
            if (const LtF4* e = findParam(tables.m_ltF4, key); e != nullptr && e->m_reader != nullptr)
            {
                const float4 v = e->m_reader(static_cast<LightBase*>(object));
                values[0] = v.x, values[1] = v.y, values[2] = v.z, values[3] = v.w;
                count = 4;
            }
            break;
        case NODE_CAMERA:
        {
            const Camera* camera = static_cast<Camera*>(object);
            // The first table holding the name answers; an entry without a reader is a miss.
            if (const CamF4* e4 = findParam(tables.m_camF4, key))
            {
                if (e4->m_reader != nullptr)
                {
                    const float4 v = e4->m_reader(camera);
                    values[0] = v.x, values[1] = v.y, values[2] = v.z, values[3] = v.w;
                    count = 4;
                }
            }
            else if (const CamF2* e2 = findParam(tables.m_camF2, key))
            {
                if (e2->m_reader != nullptr)
                {
                    const float2 v = e2->m_reader(camera);
                    values[0] = v.x, values[1] = v.y;
                    count = 2;
                }
            }
            else if (const CamF* e1 = findParam(tables.m_camF, key))
            {
                if (e1->m_reader != nullptr)
                {
                    values[0] = e1->m_reader(camera);
                    count = 1;
                }
            }
            break;
        }
        case NODE_MATERIAL:
            // Only material records have these parameters; shader nodes share the node type.
            if (const Material* material = dynamic_cast<const Material*>(object))
            {
                // As with cameras, a hit in the wider table ends the search even if that entry has
                // no reader.
                if (const MatF4* e4 = findParam(tables.m_matF4, key))
                {
                    if (e4->m_reader != nullptr)
                    {
                        const float4 v = e4->m_reader(material);
                        values[0] = v.x, values[1] = v.y, values[2] = v.z, values[3] = v.w;
                        count = 4;
                    }
                }
                else if (const MatF* e1 = findParam(tables.m_matF, key); e1 != nullptr && e1->m_reader != nullptr)
                {
                    values[0] = e1->m_reader(material);
                    count = 1;
                }
            }
            break;
        case NODE_RENDER_CONTEXT:
            count = detail::getContext4f(tables, static_cast<RenderContextNode*>(object), key, values);
            break;
        default:
            break;
        }
        // Just the components found are copied, so after a miss the caller's buffer keeps its old
        // contents.
        std::copy(values, values + count, out);
        return count;
    });
}

// Zero is both a possible value and the answer for an unknown name or node type, so a caller
// cannot tell the two apart from the result.
u32 get1u(Api* api, Node* object, const char* name)
{
    return callGuarded<u32>(0, [&]() -> u32 {
        if (object == nullptr)
        {
            setLastError(OV_ERROR_NO_OBJECT);
            return 0;
        }
        OV_ASSERT(name != nullptr, "name is null", OV_ERROR_NULL);
        // Answered ahead of the switch, so it works for node types that have no case below and
        // needs no parameter tables.
        if (equals(name, "type"))
            return u32(object->getNodeType());
        switch (object->getNodeType())
        {
        case NODE_RENDER_CONTEXT:
            return detail::getContext1u(tablesOf(api), static_cast<RenderContextNode*>(object), name);
        case NODE_TEXTURE:
        {
            const TexU1* e = findParam(tablesOf(api).m_texU1, name);
            return e != nullptr && e->m_reader != nullptr ? e->m_reader(static_cast<TextureBase*>(object)) : 0;
        }
        case NODE_MATERIAL:
        {
            // The cast gives null for a plain material record, which shares this node type, and
            // such a record then answers 0.
            const gm::ShaderNodeBase* node = dynamic_cast<const gm::ShaderNodeBase*>(object);
            if (equals(name, "material.type") && isGraphSystem(api) && node != nullptr)
                return u32(node->getShaderNodeType());
            return 0;
        }
        default:
            return 0;
        }
    });
}

// Follows a named link from one node to another. A null object sets the last error, but an unknown
// name or a link the node type does not have just gives null.
Node* getNode(Api* api, Node* object, const char* name)
{
    return callGuarded<Node*>(nullptr, [&]() -> Node* {
        if (object == nullptr)
        {
            setLastError(OV_ERROR_NO_OBJECT);
            return nullptr;
        }
        OV_ASSERT(name != nullptr, "name is null", OV_ERROR_NULL);
        if (object->getNodeType() == NODE_MATERIAL)
        {
            const gm::ShaderNodeBase* node = dynamic_cast<const gm::ShaderNodeBase*>(object);
            // The substring test is a quick filter; the exact match follows below, so "child4"
            // passes here and still ends in null.
            if (std::strstr(name, "child") == nullptr || !isGraphSystem(api) || node == nullptr)
                return nullptr;
            // The position in this array is the input index passed to getInput, so the order
            // matters: "child2" asks for input 2.
            static const char* const children[] = {"child0", "child1", "child2", "child3"};
            for (int i = 0; i < 4; ++i)
                if (equals(name, children[i]))
                    return node->getInput(i);
            return nullptr;
        }
        if (object->getNodeType() == NODE_MATERIAL_DESC)
        {
            const gm::GraphMaterialDesc* desc = dynamic_cast<const gm::GraphMaterialDesc*>(object);
            if (desc == nullptr || !isGraphSystem(api))
                return nullptr;
            if (equals(name, "surface"))
                return desc->m_surfaceShader;
            if (equals(name, "volume"))
                return desc->m_volumeShader;
            return nullptr;
        }
        // A shape may be asked about one material here, and face 0 answers for it.
        if (object->getNodeType() == NODE_SHAPE)
            return equals(name, "material") ? static_cast<ShapeBase*>(object)->getFaceMaterial(0) : nullptr;
        if (object->getNodeType() == NODE_SCENE)
        {
            Scene* scene = static_cast<Scene*>(object);
            if (equals(name, "backgroundplane"))
                return scene->getBackgroundPlane();
            if (equals(name, "envlight"))
                return scene->getEnvironmentLight(-1);
            if (equals(name, "background"))
                return scene->getBackground();
        }
        // Reached by scenes asked for an unlisted name and by node types without a branch above.
        return nullptr;
    });
}
}  // namespace Orvell
