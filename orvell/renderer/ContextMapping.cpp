// Context settings: each public context parameter reaches the render context under the engine's
// name for it, converted as the engine takes it; the image-filter radius and the tone-mapping
// parameters follow the filter and tone-mapping type they belong to; settings fixed when the
// context was made are refused.

#include <orvell/renderer/Renderer.h>

#include <orvell/orvell/Api.h>
#include <orvell/orvell/ObjectApi.h>
#include <orvell/rendercontext/RenderContextNode.h>

#include <scenegraph/HxException.h>

#include <string>

namespace Orvell
{
namespace
{
constexpr const char* CONTEXT_TEXT = "OrvellContext::SetParameter can't apply the setting";

enum class Send
{
    FloatOfUnsigned,  // set1f of the unsigned value
    Float,            // set1f of the float value
    Unsigned,         // set1u of the unsigned value
    UnsignedFlag,     // set1u of 1 for any non-zero value
    Text,             // setString of the text
};

struct Setting
{
    unsigned key;
    const char* name;
    Send send;
};

// Settings sent as they are under an engine name.
constexpr Setting SETTINGS[] = {
    {267, "iterations", Send::FloatOfUnsigned},
    {283, "maxRecursion", Send::FloatOfUnsigned},
    {284, "raycastepsilon", Send::Float},
    {285, "radianceclamp", Send::Float},
    {286, "xflip", Send::FloatOfUnsigned},
    {287, "yflip", Send::FloatOfUnsigned},
    {289, "pdfThreshold", Send::Float},
    {291, "roughnessCap", Send::Float},
    {292, "displaygamma", Send::Float},
    {313, "framecount", Send::Unsigned},
    {315, "aoraylength", Send::Float},
    {316, "ooctexcache", Send::Unsigned},
    {317, "preview", Send::Unsigned},
    {320, "maxdepth.diffuse", Send::Unsigned},
    {321, "maxdepth.glossy", Send::Unsigned},
    {322, "ooccachepath", Send::Text},
    {323, "maxdepth.refraction", Send::Unsigned},
    {324, "maxdepth.refraction.glossy", Send::Unsigned},
    {325, "visualizeload", Send::FloatOfUnsigned},
    {328, "multihitcap", Send::Unsigned},
    {329, "layer", Send::Unsigned},
    {330, "singlelevelbvh", Send::UnsignedFlag},
    {331, "transparentbackground", Send::Unsigned},
    {332, "maxdepth.shadow", Send::Unsigned},
    {336, "mps", Send::UnsignedFlag},
    {337, "usertexture0", Send::Text},
    {338, "usertexture1", Send::Text},
    {339, "usertexture2", Send::Text},
    {340, "usertexture3", Send::Text},
    {341, "mipmaplodoffset", Send::Float},
    {342, "aoraycount", Send::Unsigned},
    {345, "as.tilesize", Send::Unsigned},
    {346, "as.minspp", Send::Unsigned},
    {347, "as.threshold", Send::Float},
    {348, "maxstacksize", Send::FloatOfUnsigned},
    {365, "tilesize", Send::Float},
};

// Radius key and engine name of each image-filter type (0 has no radius).
struct FilterRadius
{
    unsigned key;
    const char* name;
};
constexpr FilterRadius FILTER_RADII[] = {{0, nullptr},
                                         {269, "imagefilter.box.radius"},
                                         {271, "imagefilter.triangle.radius"},
                                         {270, "imagefilter.gaussian.radius"},
                                         {272, "imagefilter.mitchell.radius"},
                                         {273, "imagefilter.lanczos.radius"},
                                         {274, "imagefilter.blackmanharris.radius"}};

// Parameters of each tone-mapping type, by key.
struct ToneParameter
{
    unsigned type;
    unsigned key;
    const char* name;
};
constexpr ToneParameter TONE_PARAMETERS[] = {
    {1, 276, "tonemapping.linear.scale"},
    {2, 277, "tonemapping.photolinear.sensitivity"},
    {2, 278, "tonemapping.photolinear.exposure"},
    {2, 279, "tonemapping.photolinear.fstop"},
    {5, 280, "tonemapping.reinhard02.prescale"},
    {5, 281, "tonemapping.reinhard02.postscale"},
    {5, 282, "tonemapping.reinhard02.burn"},
    {6, 312, "tonemapping.exponential.intensity"},
};

// Keys accepted without an engine call: the active plug-in, the device names and drivers, the
// last error and the name.
bool isSilentKey(unsigned key)
{
    return key == 264 || (key >= 295 && key <= 311) || key == 319 || (key >= 349 && key <= 364) ||
           key == HxKey::ObjectName;
}
}  // namespace

void Renderer::onContextSettingChanged(ApiNode* context, unsigned key, void* /*value*/)
{
    Api* api = m_api.get();
    Orvell::Node* rc = m_nodeRenderContext;
    auto check = [&] { OV_CHECK_ENGINE_ERROR(api, CONTEXT_TEXT, m_nodeContext); };
    auto u = [context](unsigned k) { return context->GetProperty<unsigned int>(k); };
    auto f = [context](unsigned k) { return context->GetProperty<float>(k); };

    if (isSilentKey(key))
        return;
    for (const Setting& setting : SETTINGS)
    {
        if (setting.key != key)
            continue;
        switch (setting.send)
        {
        case Send::FloatOfUnsigned:
            set1f(api, rc, setting.name, static_cast<float>(u(key)));
            break;
        case Send::Float:
            set1f(api, rc, setting.name, f(key));
            break;
        case Send::Unsigned:
            set1u(api, rc, setting.name, u(key));
            break;
        case Send::UnsignedFlag:
            set1u(api, rc, setting.name, u(key) != 0 ? 1u : 0u);
            break;
        case Send::Text:
            setString(api, rc, setting.name, context->GetProperty<std::string>(key).c_str());
            break;
        }
        check();
        return;
    }
    switch (key)
    {
    case 268:
    {
        const std::uint32_t type = ToContextImageFilter(static_cast<std::int32_t>(u(key)), m_nodeContext);
        set1f(api, rc, "imagefilter.type", static_cast<float>(type));
        if (type >= 1 && type <= 6)
            set1f(api, rc, FILTER_RADII[type].name, f(FILTER_RADII[type].key));
        check();
        return;
    }
    case 275:
    {
        const std::uint32_t type = ToToneMapType(static_cast<std::int32_t>(u(key)), m_nodeContext);
        set1f(api, rc, "tonemapping.type", static_cast<float>(type));
        check();
        for (const ToneParameter& p : TONE_PARAMETERS)
        {
            if (p.type == u(key))
                set1f(api, rc, p.name, f(p.key));
        }
        return;
    }
    case 288:
        set1f(api, rc, "texturegamma", f(key));
        check();
        markDirty(api, DIRTY_TEXTURES);
        return;
    case 290:
        set1f(api, rc, "stage", static_cast<float>(ToRenderStage(static_cast<std::int32_t>(u(key)), m_nodeContext)));
        check();
        return;
    case 294:
    {
        // The plane n.p + w = 0 of world points p, for points taken relative to the rendering origin.
        const VelkorLumetra::float3 plane = context->GetProperty<VelkorLumetra::float3>(key);
        const double w = double(plane.w) + double(plane.x) * m_renderOrigin.x + double(plane.y) * m_renderOrigin.y +
                         double(plane.z) * m_renderOrigin.z;
        set4f(api, rc, "clippingplane", plane.x, plane.y, plane.z, float(w));
        check();
        return;
    }
    case 314:
    {
        const unsigned compression = u(key);
        if (compression > 1)
            throw HxException(RENDERER_SOURCE, __LINE__, VLM_ERROR_INVALID_PARAMETER, CONTEXT_TEXT, m_nodeContext);
        setOption("textureformatldr", compression == 0 ? "rgba8" : "rgba8bc");
        check();
        return;
    }
    default:
        break;
    }
    if (key >= 269 && key <= 274)
    {
        const unsigned type = u(268);
        if (type >= 1 && type <= 6 && FILTER_RADII[type].key == key)
        {
            set1f(api, rc, FILTER_RADII[type].name, f(key));
            check();
        }
        return;
    }
    for (const ToneParameter& p : TONE_PARAMETERS)
    {
        if (p.key != key)
            continue;
        if (u(275) == p.type)
        {
            set1f(api, rc, p.name, f(key));
            check();
        }
        return;
    }
    // Settings fixed when the context was made, and keys the context does not have.
    throw HxException(RENDERER_SOURCE, __LINE__, VLM_ERROR_INVALID_PARAMETER, "can't apply the setting",
                      m_nodeContext);
}
}  // namespace Orvell
