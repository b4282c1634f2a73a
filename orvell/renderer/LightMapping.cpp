// Light keys of the six light kinds, the keys of the heterogeneous volume and the names of the
// data nodes: each light reduces its public 4x4 placement to what its engine light takes, the
// environment light takes an image as its texture, the profile light builds its profile texture
// and the environment and sky lights lend themselves to portal shapes.

#include <orvell/renderer/Renderer.h>

#include <orvell/light/GonioPhotometricLight.h>
#include <orvell/light/Ibl.h>
#include <orvell/light/LightBase.h>
#include <orvell/orvell/Api.h>
#include <orvell/orvell/ObjectApi.h>
#include <orvell/renderer/TransformMath.h>
#include <orvell/texture/TextureBase.h>
#include <orvell/texture/TextureSystem.h>

#include <vlm/api/PortalListChange.h>

#include <scenegraph/HxException.h>

#include <algorithm>
#include <cmath>
#include <string>

namespace Orvell
{
namespace
{
constexpr unsigned KEY_LIGHT_TRANSFORM = 2051;
constexpr unsigned KEY_POINT_POWER = 2052;
constexpr unsigned KEY_LIGHT_GROUP = 2053;
constexpr unsigned KEY_DIRECTIONAL_POWER = 2056;
constexpr unsigned KEY_DIRECTIONAL_SOFTNESS = 2057;
constexpr unsigned KEY_SPOT_POWER = 2059;
constexpr unsigned KEY_SPOT_CONE = 2060;
constexpr unsigned KEY_ENV_IMAGE = 2063;
constexpr unsigned KEY_ENV_SCALE = 2064;
constexpr unsigned KEY_SKY_TURBIDITY = 2066;
constexpr unsigned KEY_SKY_ALBEDO = 2067;
constexpr unsigned KEY_SKY_SCALE = 2068;
constexpr unsigned KEY_SKY_DIRECTION = 2069;
constexpr unsigned KEY_IES_POWER = 2070;
constexpr unsigned KEY_IES_PROFILE = 2071;
constexpr unsigned KEY_ENV_PORTALS = 2072;
constexpr unsigned KEY_SKY_PORTALS = 2080;

constexpr float QUARTER_PI = 0.7853982f;
constexpr const char* LIGHT_SINGULAR = "OrvellSpotLight: singular matrix passed in";

// (0, 0, -1) carried through the upper 3x3 block of the transform, normalised.
void lightDirection(const VelkorLumetra::matrix& m, float out[3])
{
    float d[3] = {-m.m[2][0], -m.m[2][1], -m.m[2][2]};
    const float length = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    for (int i = 0; i < 3; ++i)
        out[i] = length > 0.0f ? d[i] / length : d[i];
}

// Whether the transform mirrors: its linear part, as the split takes it (divided by m[3][3]), has
// a negative determinant.
bool isMirroring(const VelkorLumetra::matrix& m)
{
    VelkorLumetra::matrix linear = m;
    for (int i = 0; i < 3; ++i)
        linear.m[i][3] = linear.m[3][i] = 0.0f;
    linear.m[3][3] = 1.0f;
    return VelkorLumetra::determinant(linear) * m.m[3][3] < 0.0f;
}

// The transform with its x row negated when it mirrors: a transform that keeps handedness, placing
// the light's frame with its x axis mirrored.
VelkorLumetra::matrix withoutMirror(const VelkorLumetra::matrix& m)
{
    VelkorLumetra::matrix r = m;
    if (isMirroring(m))
    {
        for (int j = 0; j < 3; ++j)
            r.m[0][j] = -r.m[0][j];
    }
    return r;
}

// The transform with its linear part made a frame about its y axis: y the direction of the
// transform's y row, x its x row at right angles to that, z the third axis, negated when the
// transform mirrors; the translation kept. A lamp's or sky's axis thus follows the transform as a
// direction while a scale or shear means nothing to the rest of its frame; for axes at right angles
// the frame is the rotation (and the mirror) of the transform's split.
VelkorLumetra::matrix frameAboutY(const VelkorLumetra::matrix& m)
{
    auto row = [&m](int i) { return VelkorLumetra::float3(m.m[i][0], m.m[i][1], m.m[i][2], 0.0f); };
    auto unit = [](VelkorLumetra::float3 v) {
        const float l = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
        return l > 0.0f ? VelkorLumetra::float3(v.x / l, v.y / l, v.z / l, 0.0f) : v;
    };
    const VelkorLumetra::float3 y = unit(row(1));
    const VelkorLumetra::float3 r0 = row(0);
    const float along = r0.x * y.x + r0.y * y.y + r0.z * y.z;
    const VelkorLumetra::float3 x = unit(VelkorLumetra::float3(r0.x - along * y.x, r0.y - along * y.y,
                                                               r0.z - along * y.z, 0.0f));
    const float side = isMirroring(m) ? -1.0f : 1.0f;
    const VelkorLumetra::float3 z(side * (x.y * y.z - x.z * y.y), side * (x.z * y.x - x.x * y.z),
                                  side * (x.x * y.y - x.y * y.x), 0.0f);
    VelkorLumetra::matrix r = m;
    const VelkorLumetra::float3 rows[3] = {x, y, z};
    for (int i = 0; i < 3; ++i)
    {
        r.m[i][0] = rows[i].x * m.m[3][3];
        r.m[i][1] = rows[i].y * m.m[3][3];
        r.m[i][2] = rows[i].z * m.m[3][3];
    }
    return r;
}

TextureSystemBase* textureSystemOf(Api* api)
{
    return getImpl(api) != nullptr ? getTextureSystem(api) : nullptr;
}
}  // namespace

Renderer::Placement Renderer::SplitTransform(const VelkorLumetra::matrix& transform, const char* singularMessage,
                                             ApiNode* context, bool whole)
{
    VelkorLumetra::float3 t, s, shear, r, perspective;
    if (!VelkorLumetra::decomposeTransform(transform, t, s, shear, r, perspective))
        refuse(VLM_ERROR_INVALID_PARAMETER, singularMessage, context);
    const VelkorLumetra::float3 qx = VelkorLumetra::axisAngleQuaternion(VelkorLumetra::float3(1, 0, 0, 0), r.x);
    const VelkorLumetra::float3 qy = VelkorLumetra::axisAngleQuaternion(VelkorLumetra::float3(0, 1, 0, 0), r.y);
    const VelkorLumetra::float3 qz = VelkorLumetra::axisAngleQuaternion(VelkorLumetra::float3(0, 0, 1, 0), r.z);
    auto hamilton = [](const VelkorLumetra::float3& a, const VelkorLumetra::float3& b) {
        return VelkorLumetra::float3(a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y,
                                     a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x,
                                     a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w,
                                     a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z);
    };
    VelkorLumetra::float3 q = hamilton(hamilton(qz, qy), qx);
    Placement p{};
    p.localQuaternion[3] = 1.0f;
    // The split above keeps only axes at right angles: any other linear part is split whole.
    constexpr float kSheared = 1e-5f;
    if (whole && (std::fabs(shear.x) > kSheared || std::fabs(shear.y) > kSheared || std::fabs(shear.z) > kSheared))
    {
        VelkorLumetra::float3 local;
        if (VelkorLumetra::splitLinear(transform, local, s, q))
        {
            p.localQuaternion[0] = local.x;
            p.localQuaternion[1] = local.y;
            p.localQuaternion[2] = local.z;
            p.localQuaternion[3] = local.w;
        }
    }
    p.translation[0] = t.x;
    p.translation[1] = t.y;
    p.translation[2] = t.z;
    const float w = std::clamp(q.w, -1.0f, 1.0f);
    const float k = std::sqrt(1.0f - w * w);
    if (k < 0.001f)
    {
        p.axis[0] = 0.0f;
        p.axis[1] = 1.0f;
        p.axis[2] = 0.0f;
    }
    else
    {
        p.axis[0] = q.x / k;
        p.axis[1] = q.y / k;
        p.axis[2] = q.z / k;
    }
    p.angle = 2.0f * std::acos(w);
    p.scale[0] = s.x;
    p.scale[1] = s.y;
    p.scale[2] = s.z;
    return p;
}

void Renderer::onLightPropertyChanged(ApiNode* node, unsigned key, void* value)
{
    Api* api = m_api.get();
    Orvell::Node* light = FindEngineObject(node);
    if (api == nullptr || light == nullptr)
        return;
    auto check = [&](const char* text) { OV_CHECK_ENGINE_ERROR(api, text, m_nodeContext); };
    auto power = [&](const char* text, float w) {
        const VelkorLumetra::float3 v = node->GetProperty<VelkorLumetra::float3>(key);
        set4f(api, light, "intensity", v.x, v.y, v.z, w);
        check(text);
    };
    if (key == HxKey::ObjectName)
    {
        light->setName(node->GetProperty<std::string>(HxKey::ObjectName).c_str());
        return;
    }
    if (key == KEY_LIGHT_GROUP)
    {
        set1u(api, light, "lightgroup", node->GetProperty<unsigned int>(key));
        check("can't apply the setting");
        return;
    }
    const VelkorLumetra::matrix* transform =
        key == KEY_LIGHT_TRANSFORM ? &node->GetProperty<VelkorLumetra::matrix>(key) : nullptr;
    switch (node->GetType())
    {
    case NodeTypes::PointLight:
    {
        constexpr const char* P = "OrvellPointLight: can't apply the setting";
        if (transform != nullptr)
        {
            float at[3];
            renderedPoint(transform->m[3][0], transform->m[3][1], transform->m[3][2], at);
            set4f(api, light, "position", at[0], at[1], at[2], 0.0f);
            check(P);
        }
        else if (key == KEY_POINT_POWER)
            power(P, 0.0f);
        break;
    }
    case NodeTypes::DirectionalLight:
    {
        constexpr const char* D = "OrvellDirectionalLight: can't apply the setting";
        if (transform != nullptr)
        {
            float d[3];
            lightDirection(*transform, d);
            set4f(api, light, "direction", d[0], d[1], d[2], 0.0f);
            check(D);
        }
        else if (key == KEY_DIRECTIONAL_POWER)
            power(D, 0.0f);
        else if (key == KEY_DIRECTIONAL_SOFTNESS)
        {
            const float angle = std::clamp(node->GetProperty<float>(key) * QUARTER_PI, 0.0f, QUARTER_PI);
            set4f(api, light, "angle", angle, 0.0f, 0.0f, 0.0f);
            check(D);
        }
        break;
    }
    case NodeTypes::SpotLight:
    {
        constexpr const char* S = "OrvellSpotLight: can't apply the setting";
        if (transform != nullptr)
        {
            float d[3];
            lightDirection(*transform, d);
            float at[3];
            renderedPoint(transform->m[3][0], transform->m[3][1], transform->m[3][2], at);
            set4f(api, light, "position", at[0], at[1], at[2], 0.0f);
            set4f(api, light, "direction", d[0], d[1], d[2], 0.0f);
            check(S);
        }
        else if (key == KEY_SPOT_POWER)
            power(S, 0.0f);
        else if (key == KEY_SPOT_CONE)
        {
            const VelkorLumetra::float2 cone = node->GetProperty<VelkorLumetra::float2>(key);
            set4f(api, light, "fallOffAngle", cone.x, cone.y, 0.0f, 0.0f);
            check(S);
        }
        break;
    }
    case NodeTypes::EnvironmentLight:
    {
        constexpr const char* E = "OrvellEnvironmentLight: can't apply the setting";
        if (transform != nullptr)
        {
            // Directions follow the linear part whole: a transform whose axes are not at right
            // angles also turns the frame's own axes before the scale.
            const Placement p = SplitTransform(*transform, LIGHT_SINGULAR, m_nodeContext, true);
            set4f(api, light, "rotation", p.axis[0], p.axis[1], p.axis[2], p.angle);
            set4f(api, light, "scale", p.scale[0], p.scale[1], p.scale[2], 0.0f);
            set4f(api, light, "localquaternion", p.localQuaternion[0], p.localQuaternion[1], p.localQuaternion[2],
                  p.localQuaternion[3]);
            check("OrvellEnvLight: can't apply the setting");
        }
        else if (key == KEY_ENV_IMAGE)
            setEnvironmentImage(node, light);
        else if (key == KEY_ENV_SCALE)
        {
            const float v = node->GetProperty<float>(key);
            set4f(api, light, "intensity", v, v, v, v);
            check(E);
        }
        else if (key == KEY_ENV_PORTALS)
            onPortalChanged(light, value);
        break;
    }
    case NodeTypes::SkyLight:
    {
        constexpr const char* K = "OrvellSkyLight: can't apply the setting";
        // The sky depends on a direction only through its angles to the zenith and to the sun. A
        // mirroring transform therefore places it as the transform without the mirror (its x row
        // negated) with the sun direction mirrored in x: the zenith and the sun land where the
        // mirroring transform puts them, and so does every direction's sky.
        if (transform != nullptr || key == KEY_SKY_DIRECTION)
        {
            const VelkorLumetra::matrix& m = node->GetProperty<VelkorLumetra::matrix>(KEY_LIGHT_TRANSFORM);
            const bool mirrored = isMirroring(m);
            if (transform != nullptr)
            {
                const Placement p = SplitTransform(frameAboutY(withoutMirror(m)), LIGHT_SINGULAR, m_nodeContext);
                set4f(api, light, "rotation", p.axis[0], p.axis[1], p.axis[2], p.angle);
                check("OrvellESkyLight: can't apply the setting");
            }
            const VelkorLumetra::float3 d = node->GetProperty<VelkorLumetra::float3>(KEY_SKY_DIRECTION);
            set4f(api, light, "direction", mirrored ? -d.x : d.x, d.y, d.z, 0.0f);
            check(K);
        }
        else if (key == KEY_SKY_TURBIDITY || key == KEY_SKY_ALBEDO || key == KEY_SKY_SCALE)
        {
            const char* name = key == KEY_SKY_TURBIDITY ? "turbidity" : (key == KEY_SKY_ALBEDO ? "albedo" : "intensity");
            set1f(api, light, name, node->GetProperty<float>(key));
            check(K);
        }
        else if (key == KEY_SKY_PORTALS)
            onPortalChanged(light, value);
        break;
    }
    case NodeTypes::IESLight:
    {
        if (transform != nullptr)
        {
            // The lamp is a point: its axis (y) follows the transform as a direction, and of the
            // rest of the linear part only the handedness reaches its profile, which a mirroring
            // transform turns over (the signs of the split's scale, as the environment light takes
            // them).
            const Placement p = SplitTransform(frameAboutY(*transform), LIGHT_SINGULAR, m_nodeContext);
            float at[3];
            renderedPoint(p.translation[0], p.translation[1], p.translation[2], at);
            set4f(api, light, "position", at[0], at[1], at[2], 0.0f);
            set4f(api, light, "rotation", p.axis[0], p.axis[1], p.axis[2], p.angle);
            set4f(api, light, "scale", std::copysign(1.0f, p.scale[0]), std::copysign(1.0f, p.scale[1]),
                  std::copysign(1.0f, p.scale[2]), 0.0f);
            check("OrvellESkyLight: can't apply the setting");
        }
        else if (key == KEY_IES_POWER)
            power("OrvellIESLight: can't apply the setting", 1.0f);
        else if (key == KEY_IES_PROFILE)
            setLightProfile(node, light);
        break;
    }
    default:
        break;
    }
}

void Renderer::onPortalChanged(Orvell::Node* light, void* value)
{
    const auto* change = static_cast<const PortalListChange*>(value);
    if (change == nullptr)
        return;
    Orvell::Node* scene = FindEngineObject(change->scene);
    if (scene == nullptr || scene->getNodeType() != NODE_SCENE)
        refuse(VLM_ERROR_INTERNAL_ERROR, "OrvellContext::SetParameter can't apply the setting", m_nodeContext);
    Orvell::Node* portal = FindEngineObject(change->change.GetNode());
    if (change->change.GetAction() == 0)
        setNode(m_api.get(), portal, "portal", light);
    else if (change->change.GetAction() == 1)
        setNode(m_api.get(), portal, "portal", nullptr);
}

void Renderer::setEnvironmentImage(ApiNode* node, Orvell::Node* light)
{
    Api* api = m_api.get();
    constexpr const char* E = "OrvellEnvironmentLight: can't apply the setting";
    TextureSystemBase* system = textureSystemOf(api);
    auto* ibl = dynamic_cast<Ibl*>(light);
    TextureBase* old = ibl != nullptr ? ibl->getTexture() : nullptr;
    ApiNode* image = node->GetProperty<vlm::NodeRef>(KEY_ENV_IMAGE);
    if (image != nullptr)
    {
        auto* texture = dynamic_cast<TextureBase*>(FindEngineObject(image));
        if (texture == nullptr)
            refuse(VLM_ERROR_INVALID_OBJECT, E, m_nodeContext);
        // Every user of a texture holds its own registration, so that one user letting go
        // leaves the texture registered for the others.
        if (system != nullptr)
            system->addTextureRef(texture);
        markDirty(api, DIRTY_TEXTURES);
        setMaterial(api, light, texture);
    }
    else
    {
        setMaterial(api, light, nullptr);
    }
    OV_CHECK_ENGINE_ERROR(api, E, m_nodeContext);
    if (old != nullptr && system != nullptr)
        system->releaseTexture(old);
}

void Renderer::setLightProfile(ApiNode* node, Orvell::Node* light)
{
    Api* api = m_api.get();
    const _vlm_ies_image_desc desc = node->GetProperty<_vlm_ies_image_desc>(KEY_IES_PROFILE);
    TextureBase* texture = nullptr;
    if (desc.filename != nullptr)
        texture = CreateTextureFromFile(api, "", desc.filename, desc.w, desc.h, 4);
    else if (desc.data == nullptr)
        refuse(VLM_ERROR_INVALID_PARAMETER, "OrvellIESLight: wrong data", m_nodeContext);
    else
        texture = CreateIesTexture(api, "", desc.data, desc.w, desc.h);
    OV_CHECK_ENGINE_ERROR(api, "OrvellIESLight: can't create the texture", m_nodeContext);
    if (texture == nullptr)
        refuse(VLM_ERROR_INVALID_PARAMETER, "OrvellIESLight: can't create the texture", m_nodeContext);
    TextureSystemBase* system = textureSystemOf(api);
    auto* profileLight = dynamic_cast<GonioPhotometricLight*>(light);
    TextureBase* old = profileLight != nullptr ? profileLight->getProfileTexture() : nullptr;
    if (system != nullptr)
        system->addTexture(texture);
    set1u(api, texture, "options", 18);
    markDirty(api, DIRTY_TEXTURES);
    setMaterial(api, light, texture);
    releaseObject(texture);
    // The profile replaced goes from the texture system as well.
    if (old != nullptr && old != texture && system != nullptr)
        system->releaseTexture(old);
    OV_CHECK_ENGINE_ERROR(api, "OrvellIESLight: can't apply the setting", m_nodeContext);
}

void Renderer::onDataNodePropertyChanged(ApiNode* node, unsigned key)
{
    if (key == HxKey::ObjectName)
    {
        if (Orvell::Node* object = FindEngineObject(node))
            object->setName(node->GetProperty<std::string>(HxKey::ObjectName).c_str());
        return;
    }
    if (node->GetType() == NodeTypes::Grid)
        refuse(VLM_ERROR_INVALID_PARAMETER_TYPE, "Composite: Invalid parameter tyep", m_nodeContext);
}
}  // namespace Orvell
