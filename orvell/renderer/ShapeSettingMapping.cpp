// Shape keys other than the surface material: placement, motion, subdivision, displacement,
// visibility, grouping, colour, and the volume material and heterogeneous volume carried by the
// shape's first material description.

#include <orvell/renderer/Renderer.h>

#include <orvell/material/graphmaterialsystem/GraphMaterialDesc.h>
#include <orvell/material/graphmaterialsystem/ShaderNodeBase.h>
#include <orvell/orvell/Api.h>
#include <orvell/orvell/ObjectApi.h>
#include <orvell/renderer/MappingValues.h>

#include <scenegraph/HxException.h>

#include <string>

namespace Orvell
{
namespace
{
// Simple switches sent as (1, 0, 0, 0) for a non-zero value and (0, 0, 0, 0) otherwise.
const char* switchName(unsigned key)
{
    // A null result means the key is not a plain switch, and the caller then goes on to its own
    // cases.
    switch (key)
    {
    case 1036:
        return "visible.primary";
    case 1038:
        return "shadowcatcher";
    case 1052:
        return "visible.shadow";
    case 1053:
        return "visible.reflection";
    case 1054:
        return "visible.refraction";
    case 1055:
        return "visible.transparent";
    case 1056:
        return "visible.diffuse";
    case 1057:
        return "visible.reflection.glossy";
    case 1058:
        return "visible.refraction.glossy";
    case 1059:
        return "visible.light";
    default:
        return nullptr;
    }
}
}  // namespace

// Sends one changed setting of a shape to its engine object. The value is read from the node
// rather than passed in, so it has to be stored there before this runs. Plain switches are handled
// first through switchName, and keys with no case are ignored.
void Renderer::onShapeSettingChanged(ApiNode* node, unsigned key)
{
    Api* api = m_api.get();
    Orvell::Node* shape = FindEngineObject(node);
    if (api == nullptr || shape == nullptr)
        return;
    // These read only when called, so a property of another type is never fetched through them by
    // accident.
    auto u = [node, key] { return node->GetProperty<unsigned int>(key); };
    auto f3 = [node, key] { return node->GetProperty<VelkorLumetra::float3>(key); };
    if (const char* name = switchName(key))
    {
        // Any non-zero number counts as on: 1 and 5 both send 1.0.
        set4f(api, shape, name, node->GetProperty<std::int32_t>(key) != 0 ? 1.0f : 0.0f, 0.0f, 0.0f, 0.0f);
        return;
    }
    switch (key)
    {
    case HxKey::ObjectName:
        shape->setName(node->GetProperty<std::string>(HxKey::ObjectName).c_str());
        break;
    case 1027:
    {
        const VelkorLumetra::matrix& m = node->GetProperty<VelkorLumetra::matrix>(key);
        const Placement p = SplitTransform(m, "Singular transform matrix passed", m_nodeContext, true);
        float t[3];
        // The translation sent is the one written to t, not p.translation itself.
        renderedTranslation(node, m, p.translation, t);
        // The four settings make up one placement and are sent together, so no part of an earlier
        // matrix stays behind. The rotation is an axis with its angle as fourth value, while
        // localquaternion is a quaternion. One error check after them covers the whole group.
        set4f(api, shape, "translation", t[0], t[1], t[2], 0.0f);
        set4f(api, shape, "rotation", p.axis[0], p.axis[1], p.axis[2], p.angle);
        set4f(api, shape, "scale", p.scale[0], p.scale[1], p.scale[2], 0.0f);
        set4f(api, shape, "localquaternion", p.localQuaternion[0], p.localQuaternion[1], p.localQuaternion[2],
              p.localQuaternion[3]);
        OV_CHECK_ENGINE_ERROR(api, "OrvellMesh: can't apply the setting", m_nodeContext);
        break;
    }
    case 1029:
    {
        const VelkorLumetra::float3 v = f3();
        set4f(api, shape, "linearmotion", v.x, v.y, v.z, 0.0f);
        break;
    }
    case 1030:
    {
        const VelkorLumetra::float3 v = f3();
        // Here the fourth component carries data and is passed on, unlike the motions of keys 1029
        // and 1048, which send a fixed one.
        set4f(api, shape, "angularmotion", v.x, v.y, v.z, v.w);
        break;
    }
    case 1033:
        // The level travels as a float. ShapeAutoAdaptSubdivisionFactor reads the same "subd"
        // setting back and stores it under this key.
        set1f(api, shape, "subd", static_cast<float>(u()));
        break;
    case 1034:
    {
        const VelkorLumetra::float2 range = node->GetProperty<VelkorLumetra::float2>(key);
        set4f(api, shape, "displacementscalerange", range.x, range.y, 0.0f, 0.0f);
        break;
    }
    case 1040:
        set1u(api, shape, "objectgroupid", u());
        break;
    case 1041:
        set1f(api, shape, "subd.creaseweight", node->GetProperty<float>(key));
        break;
    case 1042:
        // Values other than 1 and 2 make GetSubdivBoundary throw, so nothing is sent for them.
        set1u(api, shape, "subd.boundaryinterpolation", GetSubdivBoundary(static_cast<std::int32_t>(u())));
        break;
    case 1043:
        setNode(api, shape, "displacement", FindShaderNode(node->GetProperty<vlm::NodeRef>(key)));
        break;
    // Clearing a flag sends nothing, so a name switched off here stays off until another setting
    // turns it on.
    case 1046:
        // Flags only ever switch visibility off.
        for (const char* name : VisibilityFlagNames(u()))
            set4f(api, shape, name, 0.0f, 0.0f, 0.0f, 0.0f);
        break;
    case 1047:
        set1u(api, shape, "useparenttransform", u());
        break;
    case 1048:
    {
        const VelkorLumetra::float3 v = f3();
        set4f(api, shape, "scalemotion", v.x, v.y, v.z, 1.0f);
        break;
    }
    case 1050:
    {
        const VelkorLumetra::float3 v = f3();
        set4f(api, shape, "objectcolor", v.x, v.y, v.z, 0.0f);
        break;
    }
    case 1051:
        set1u(api, shape, "layer", u());
        break;
    case 1060:
        set1u(api, shape, "lightgroup", u());
        break;
    case 1039:
    case 1049:
    {
        // An instance gets its description on first use. Other shapes must have one by now, or the
        // check below throws.
        if (node->GetType() == NodeTypes::Instance && m_materialDescs.count(node) == 0)
            getMaterialDesc(node);
        const auto found = m_materialDescs.find(node);
        if (found == m_materialDescs.end() || found->second.empty())
            throw HxException(RENDERER_SOURCE, __LINE__, VLM_ERROR_INTERNAL_ERROR, "no desc for shape", m_nodeContext);
        ApiNode* target = node->GetProperty<vlm::NodeRef>(key);
        // Both keys write to the first description, so descriptions serving single faces keep what
        // they have. A volume material is also recorded with noteShaderWorn, as surface materials
        // are; a heterogeneous volume is an engine object and not a shader, so it is looked up
        // differently and not recorded.
        if (key == 1039)
        {
            gm::ShaderNodeBase* shader = FindShaderNode(target);
            noteShaderWorn(node, shader);
            setNode(api, found->second.front(), "map_vol", shader);
        }
        else
            setNode(api, found->second.front(), "heterovol", FindEngineObject(target));
        break;
    }
    default:
        break;
    }
}
}  // namespace Orvell
