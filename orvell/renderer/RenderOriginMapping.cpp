// The rendering origin of a context: placements, light positions and the camera go to the engine
// relative to it, and meshes and curves modelled far from their own origin go with their points
// rebased about a centre of their own, so that both render paths see a scene far from the world's origin
// with small coordinates. The library's nodes keep what the caller set; what leaves the engine in
// world space (the scene's bounds) is taken back to it here.

#include <orvell/renderer/Renderer.h>

#include <orvell/orvell/Api.h>
#include <orvell/orvell/ObjectApi.h>
#include <orvell/rendercontext/RenderContextNode.h>
#include <orvell/shape/ShapeBase.h>

#include <scenegraph/HxException.h>

#include <cstddef>
#include <limits>
#include <vector>

namespace Orvell
{
namespace
{
constexpr HalvexSG::PropertyKey KEY_CONTEXT_SCENE = 265;
constexpr HalvexSG::PropertyKey KEY_CONTEXT_CLIPPING_PLANE = 294;
constexpr HalvexSG::PropertyKey KEY_SCENE_CAMERA = 1798;
constexpr HalvexSG::PropertyKey KEY_CAMERA_POSITION = 524;
constexpr HalvexSG::PropertyKey KEY_SHAPE_TRANSFORM = 1027;
constexpr HalvexSG::PropertyKey KEY_INSTANCE_BASE = 5633;
constexpr unsigned KEY_LIGHT_TRANSFORM = 2051;
constexpr unsigned KEY_VOLUME_TRANSFORM = 1845;
// Instances of instances are followed this deep to the mesh whose data they place.
constexpr int kMaxInstanceDepth = 64;

bool samePoint(const RenderPoint& a, const RenderPoint& b) { return a.x == b.x && a.y == b.y && a.z == b.z; }
}  // namespace

RenderPoint Renderer::dataCentre(const ApiNode* node) const
{
    for (int depth = 0; node != nullptr && depth < kMaxInstanceDepth; ++depth)
    {
        if (node->GetType() == NodeTypes::Mesh || node->GetType() == NodeTypes::Curve)
        {
            const auto it = m_dataCentres.find(node);
            return it != m_dataCentres.end() ? it->second : RenderPoint{0.0, 0.0, 0.0};
        }
        if (node->GetType() != NodeTypes::Instance)
            break;
        node = node->GetProperty<vlm::NodeRef>(KEY_INSTANCE_BASE);
    }
    return {0.0, 0.0, 0.0};
}

void Renderer::renderedTranslation(const ApiNode* node, const VelkorLumetra::matrix& m, const float t[3],
                                   float out[3]) const
{
    const RenderPoint c = dataCentre(node);
    const double w = m.m[3][3];
    const double shift[3] = {c.x, c.y, c.z};
    for (int j = 0; j < 3; ++j)
    {
        double v = double(t[j]);
        if (shift[0] != 0.0 || shift[1] != 0.0 || shift[2] != 0.0)
            v += (shift[0] * m.m[0][j] + shift[1] * m.m[1][j] + shift[2] * m.m[2][j]) / w;
        out[j] = float(v - (j == 0 ? m_renderOrigin.x : (j == 1 ? m_renderOrigin.y : m_renderOrigin.z)));
    }
}

void Renderer::renderedPoint(double x, double y, double z, float out[3]) const
{
    out[0] = float(x - m_renderOrigin.x);
    out[1] = float(y - m_renderOrigin.y);
    out[2] = float(z - m_renderOrigin.z);
}

ShapeBase* Renderer::createMeshObject(ApiNode* node)
{
    Api* api = m_api.get();
    auto count = [node](HalvexSG::PropertyKey key) { return static_cast<s32>(node->GetProperty<vlm::UInt64>(key)); };
    auto floats = [node](HalvexSG::PropertyKey key) { return node->GetProperty<vlm::FloatArrayRef>(key); };
    auto ints = [node](HalvexSG::PropertyKey key) { return node->GetProperty<vlm::IntArrayRef>(key); };
    const float* vertices = floats(1285);
    const s32 nVertices = count(1282);
    s32 stride = count(1292);
    // Data modelled far from their own origin are sent about their centre, which the mesh's
    // placements take up (renderedTranslation).
    std::vector<float> rebased;
    const RenderPoint centre = vertices != nullptr && nVertices > 0 && stride > 0
                                   ? rebasePoints(vertices, std::size_t(nVertices), std::size_t(stride), rebased)
                                   : RenderPoint{0.0, 0.0, 0.0};
    if (!rebased.empty())
    {
        vertices = rebased.data();
        stride = s32(3 * sizeof(float));
    }
    ShapeBase* mesh = CreateMesh(api, "mesh", vertices, nVertices, stride, floats(1286), count(1283), count(1293),
                                 floats(1287), count(1284), count(1294), ints(1288), count(1295), ints(1289),
                                 count(1296), ints(1290), count(1297), ints(1301), count(1303), ints(1298),
                                 count(1281), floats(1300), static_cast<s32>(node->GetProperty<unsigned int>(1304)));
    if (mesh != nullptr && !samePoint(centre, {0.0, 0.0, 0.0}))
        keepDataCentre(node, mesh, centre);
    return mesh;
}

void Renderer::keepDataCentre(ApiNode* node, ShapeBase* shape, const RenderPoint& centre)
{
    Api* api = m_api.get();
    m_dataCentres[node] = centre;
    // Lookups in the object's space and of its position add it back (exact in float: its
    // components are multiples of coarse powers of two); instances of the shape take it over.
    set4f(api, shape, "datacentre", float(centre.x), float(centre.y), float(centre.z), 0.f);
    OV_CHECK_ENGINE_ERROR(api, "OrvellContext: can't set a shape's data centre", m_nodeContext);
}

void Renderer::updateRenderOrigin()
{
    Api* api = m_api.get();
    ApiNode* scene = m_nodeContext != nullptr ? m_nodeContext->GetProperty<vlm::NodeRef>(KEY_CONTEXT_SCENE) : nullptr;
    ApiNode* camera = scene != nullptr ? scene->GetProperty<vlm::NodeRef>(KEY_SCENE_CAMERA) : nullptr;
    if (api == nullptr || camera == nullptr)
        return;
    const VelkorLumetra::float3 eye = camera->GetProperty<VelkorLumetra::float3>(KEY_CAMERA_POSITION);
    constexpr float inf = std::numeric_limits<float>::infinity();
    float box[6] = {inf, inf, inf, -inf, -inf, -inf};
    getSceneAabb(api, box);
    OV_CHECK_ENGINE_ERROR(api, "OrvellContext: can't read the scene's bounds", m_nodeContext);
    const RenderPoint& o = m_renderOrigin;
    const RenderPoint wanted = renderOriginFor({eye.x, eye.y, eye.z}, {box[0] + o.x, box[1] + o.y, box[2] + o.z},
                                               {box[3] + o.x, box[4] + o.y, box[5] + o.z});
    if (samePoint(wanted, m_renderOrigin))
        return;
    m_renderOrigin = wanted;
    // Shading and the position AOV add it back to the positions they read (exact in float: its
    // components are multiples of coarse powers of two).
    set4f(api, m_nodeRenderContext, "renderorigin", float(wanted.x), float(wanted.y), float(wanted.z), 0.f);
    OV_CHECK_ENGINE_ERROR(api, "OrvellContext: can't set the rendering origin", m_nodeContext);
    // Everything placed goes again relative to the new origin, as any edit of a placement does,
    // and so does the clipping plane.
    for (ApiNode* node : m_listedNodes)
        sendRenderedPlacement(node);
    if (m_nodeContext->HasProperty(KEY_CONTEXT_CLIPPING_PLANE))
        onContextSettingChanged(m_nodeContext, KEY_CONTEXT_CLIPPING_PLANE, nullptr);
}

void Renderer::sendRenderedPlacement(ApiNode* node)
{
    if (node == nullptr || FindEngineObject(node) == nullptr)
        return;
    switch (node->GetType())
    {
    case NodeTypes::Mesh:
    case NodeTypes::Instance:
    case NodeTypes::Curve:
        if (node->HasProperty(KEY_SHAPE_TRANSFORM))
            onShapeSettingChanged(node, KEY_SHAPE_TRANSFORM);
        break;
    case NodeTypes::PointLight:
    case NodeTypes::SpotLight:
    case NodeTypes::IESLight:
        if (node->HasProperty(KEY_LIGHT_TRANSFORM))
            onLightPropertyChanged(node, KEY_LIGHT_TRANSFORM, nullptr);
        break;
    case NodeTypes::HeteroVolume:
        if (node->HasProperty(KEY_VOLUME_TRANSFORM))
            onVolumePropertyChanged(node, KEY_VOLUME_TRANSFORM);
        break;
    case NodeTypes::Camera:
        if (node->HasProperty(KEY_CAMERA_POSITION))
            onCameraPlacementChanged(node, KEY_CAMERA_POSITION);
        break;
    default:
        break;
    }
}

bool Renderer::placedApart(const ApiNode* node) const
{
    return !samePoint(m_renderOrigin, {0.0, 0.0, 0.0}) || !samePoint(dataCentre(node), {0.0, 0.0, 0.0});
}
}  // namespace Orvell
