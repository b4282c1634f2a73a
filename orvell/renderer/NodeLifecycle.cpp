// Node creation and deletion as the scene graph announces them: the renderer's list of the nodes
// it has taken on, the checks of creation data, the scene lists a deleted node leaves, the nodes
// a material node owns, and the engine references that must not outlive a deleted node.

#include <orvell/renderer/Renderer.h>

#include <orvell/material/graphmaterialsystem/GraphMaterialDesc.h>
#include <orvell/material/graphmaterialsystem/GraphMaterialSystem.h>
#include <orvell/material/graphmaterialsystem/ShaderNodeBase.h>
#include <orvell/orvell/Api.h>
#include <orvell/orvell/ApiImpl.h>
#include <orvell/orvell/ObjectApi.h>
#include <orvell/compositor/Compositor.h>
#include <orvell/orvell/RenderOptions.h>
#include <orvell/rendercontext/RenderContextNode.h>
#include <orvell/renderer/MappingValues.h>
#include <orvell/framebuffer/FrameBuffer.h>
#include <orvell/light/LightBase.h>
#include <orvell/scene/Camera.h>
#include <orvell/scene/Scene.h>
#include <orvell/shape/ShapeBase.h>
#include <orvell/scene/DataBuffer.h>

#include <cmx/cmx/cl/GlInterop.h>

#include <scenegraph/HxException.h>
#include <vlm/tables/InputNames.h>

#include <climits>
#include <cstring>
#include <map>
#include <set>
#include <vector>

namespace Orvell
{
namespace
{
// Keys must match those the properties were stored under, because a lookup that finds nothing
// throws. The four scene keys name NodeSet properties that detachFromScenes edits in place; the
// cast negative keys are read from material nodes by deleteOwnedNodes.
constexpr HalvexSG::PropertyKey KEY_SCENE_SHAPES = 1796;
constexpr HalvexSG::PropertyKey KEY_SCENE_LIGHTS = 1797;
constexpr HalvexSG::PropertyKey KEY_SCENE_VOLUMES = 1806;
constexpr HalvexSG::PropertyKey KEY_SCENE_CURVES = 1808;
constexpr HalvexSG::PropertyKey KEY_SCENE_GRAPH = static_cast<HalvexSG::PropertyKey>(-1);
constexpr HalvexSG::PropertyKey KEY_OWNED_NODES = static_cast<HalvexSG::PropertyKey>(-8);
constexpr HalvexSG::PropertyKey KEY_STANDARD_COMPONENTS = static_cast<HalvexSG::PropertyKey>(-9);
constexpr HalvexSG::PropertyKey KEY_IS_STANDARD = static_cast<HalvexSG::PropertyKey>(-10);

using NodeSet = std::set<HalvexSG::Node*>;

// The thrown line number is the one inside this helper, the same for each caller, so the text is
// what tells one refused check from another. Being noreturn, it lets callers carry on below a
// failed test without an else branch.
[[noreturn]] void refuse(const char* text, HalvexSG::Node* context)
{
    throw HxException(RENDERER_SOURCE, __LINE__, VLM_ERROR_INVALID_PARAMETER, text, context);
}

// Decides which material nodes kindListOf puts in m_listedResourceNodes. forgetEngineReferences
// searches only that list when a data buffer is deleted, so a type that can hold a buffer but
// returns false here would keep a pointer to the deleted object.
bool isResourceMaterialType(std::uint32_t type)
{
    switch (type)
    {
    case VLM_MATERIAL_NODE_IMAGE_TEXTURE:
    case 48:  // buffer sampler
    case 45:  // noise
    case 82:
    case 90:
    case 91:
    case 92:
    case 46:  // gradient
    case 87:
    case 47:  // fresnel
        return true;
    default:
        return false;
    }
}

// Scene list key of a node kind; 0 for kinds no scene lists.
HalvexSG::PropertyKey sceneListKey(NodeTypes type)
{
    switch (type)
    {
    case NodeTypes::Mesh:
    case NodeTypes::Instance:
        return KEY_SCENE_SHAPES;
    case NodeTypes::PointLight:
    case NodeTypes::DirectionalLight:
    case NodeTypes::SpotLight:
    case NodeTypes::EnvironmentLight:
    case NodeTypes::SkyLight:
    case NodeTypes::IESLight:
        return KEY_SCENE_LIGHTS;
    case NodeTypes::HeteroVolume:
        return KEY_SCENE_VOLUMES;
    case NodeTypes::Curve:
        return KEY_SCENE_CURVES;
    default:
        return 0;
    }
}

// Hands back the property by value, so changing the result does not change the node. Only the
// missing-property exception becomes the fallback; other exceptions pass through to the caller.
template <typename T>
T readOr(const HalvexSG::Node* node, HalvexSG::PropertyKey key, T fallback)
{
    try
    {
        return node->GetProperty<T>(key);
    }
    catch (const HalvexSG::property_not_found_error&)
    {
        return fallback;
    }
}
}  // namespace

// Turns the creation data of a sparse grid into one checked voxel coordinate per index entry.
// Everything is validated before or during the walk, and the first bad entry throws, so a caller
// gets either the full list or none. checkCreationData calls it for these checks alone and drops
// the list.
std::vector<Renderer::GridVoxel> Renderer::GridVoxelCoordinates(std::uint64_t nx, std::uint64_t ny, std::uint64_t nz,
                                                                 const void* indices, std::uint64_t count,
                                                                 std::uint32_t topology, std::uint64_t valueBytes,
                                                                 ApiNode* context)
{
    const bool linear = topology == VLM_GRID_INDICES_TOPOLOGY_I_U64 || topology == VLM_GRID_INDICES_TOPOLOGY_I_S64;
    const bool triples =
        topology == VLM_GRID_INDICES_TOPOLOGY_XYZ_U32 || topology == VLM_GRID_INDICES_TOPOLOGY_XYZ_S32;
    if (!linear && !triples)
        refuse("OnNodeCreate Grid bad indicesTopology", context);
    // Coordinates reach the engine as 32-bit integers.
    if (nx > std::uint64_t(INT_MAX) || ny > std::uint64_t(INT_MAX) || nz > std::uint64_t(INT_MAX))
        refuse("OnNodeCreate Grid bad size", context);
    // One float value per index entry.
    if (count > valueBytes / sizeof(float))
        refuse("OnNodeCreate Grid bad value count", context);
    // An empty grid may come without an index array: a count of zero skips the loop and yields an
    // empty list.
    if (count != 0 && indices == nullptr)
        refuse("OnNodeCreate Grid bad indices", context);

    std::vector<GridVoxel> voxels;
    voxels.reserve(static_cast<std::size_t>(count));
    const std::uint64_t slice = nx * ny;  // below 2^62
    for (std::uint64_t i = 0; i < count; ++i)
    {
        std::uint64_t x = 0, y = 0, z = 0;
        if (linear)
        {
            std::int64_t entry = 0;
            // Entries are copied out bytewise, so the index data needs no particular alignment. A
            // linear entry takes 8 bytes and a triple further down takes 12.
            std::memcpy(&entry, static_cast<const unsigned char*>(indices) + i * 8, 8);
            if (topology == VLM_GRID_INDICES_TOPOLOGY_I_S64 && entry < 0)
                refuse("OnNodeCreate Grid index outside the grid", context);
            // An unsigned entry with its top bit set was read as negative but regains its value in
            // this cast; only the signed topology refuses negatives, just above.
            const std::uint64_t l = static_cast<std::uint64_t>(entry);
            // The zero test must come first, as it guards the division; it also covers nx being
            // zero, which would break the division by nx below. Comparing the quotient with nz
            // avoids forming nx * ny * nz, which could overflow.
            if (slice == 0 || l / slice >= nz)
                refuse("OnNodeCreate Grid index outside the grid", context);
            // Linear indices run along x first, then y, then z. In a grid of 4 by 3 by 2, slice is
            // 12 and entry 17 gives z = 1, y = (17 - 12) / 4 = 1 and x = 17 - 12 - 4 = 1. Entry 24
            // was refused above, since 24 / 12 = 2 is not below nz.
            z = l / slice;
            y = (l - z * slice) / nx;
            x = l - z * slice - y * nx;
        }
        else
        {
            std::uint32_t xyz[3];
            std::memcpy(xyz, static_cast<const unsigned char*>(indices) + i * 12, 12);
            if (topology == VLM_GRID_INDICES_TOPOLOGY_XYZ_S32 &&
                (std::int32_t(xyz[0]) < 0 || std::int32_t(xyz[1]) < 0 || std::int32_t(xyz[2]) < 0))
                refuse("OnNodeCreate Grid index outside the grid", context);
            x = xyz[0];
            y = xyz[1];
            z = xyz[2];
            if (x >= nx || y >= ny || z >= nz)
                refuse("OnNodeCreate Grid index outside the grid", context);
        }
        // Both branches leave x, y and z below their grid sizes, so the narrowing loses nothing.
        // Order follows the index array, which keeps voxel i paired with value i, and duplicate
        // coordinates are kept.
        voxels.push_back(GridVoxel{std::int32_t(x), std::int32_t(y), std::int32_t(z)});
    }
    return voxels;
}

// Accepts only four-component float textures, which is why describeDisplayTexture can write a
// fixed component count of 4 beside the type returned here. Supporting a format with another count
// means changing both places.
std::uint32_t Renderer::GlTextureComponentType(std::int32_t internalFormat, ApiNode* context)
{
    switch (internalFormat)
    {
    case 0x881A:  // four half floats
        return VLM_COMPONENT_TYPE_FLOAT16;
    case 0x8814:  // four 32-bit floats
        return VLM_COMPONENT_TYPE_FLOAT32;
    default:
        throw HxException(RENDERER_SOURCE, __LINE__, VLM_ERROR_UNSUPPORTED_IMAGE_FORMAT,
                          "OrvellFrameBuffer: unsupported texture format", context);
    }
}

void Renderer::CheckMeshTexcoordChannels(ApiNode* mesh, ApiNode* context)
{
    // A mesh without a second channel has nothing to compare. Once that channel is present, the
    // first must be too, with equal figures: 100 entries in one and 90 in the other is reported as
    // a bad value.
    if (mesh->GetProperty<vlm::FloatArrayRef>(1300) == nullptr)
        return;
    // The engine reads the second channel with the first channel's count and stride.
    if (mesh->GetProperty<vlm::FloatArrayRef>(1287) == nullptr ||
        mesh->GetProperty<vlm::UInt64>(1284) != mesh->GetProperty<vlm::UInt64>(1299) ||
        mesh->GetProperty<vlm::UInt64>(1297) != mesh->GetProperty<vlm::UInt64>(1303))
        CheckEngineError(RENDERER_SOURCE, __LINE__, OV_ERROR_BAD_VALUE, "", "Orvell: Can't create Mesh Orvell object",
                         context);
}

// Runs before any engine object is made, so bad data is turned down with nothing to undo in the
// engine. The conversion helpers are called for their checks and their results dropped; creation
// converts again when it needs the value. Kinds without a case pass unchecked.
void Renderer::checkCreationData(ApiNode* node)
{
    switch (node->GetType())
    {
    case NodeTypes::Image:
    {
        const auto format = node->GetProperty<_vlm_image_format>(769);
        if (format.type != VLM_COMPONENT_TYPE_UINT8 && format.type != VLM_COMPONENT_TYPE_FLOAT16 &&
            format.type != VLM_COMPONENT_TYPE_FLOAT32)
            refuse("wrong format.type", m_nodeContext);
        break;
    }
    case NodeTypes::FrameBuffer:
        // A texture name of zero means an ordinary frame buffer, whose format must already be on
        // the node. Otherwise format and size are taken from the texture and written to the node,
        // so a caller's own values are replaced.
        if (node->GetProperty<unsigned int>(4870) == 0)
            ToFrameBufferFormat(node->GetProperty<_vlm_image_format>(4865), m_nodeContext);
        else
            describeDisplayTexture(node);
        break;
    case NodeTypes::Mesh:
        CheckMeshTexcoordChannels(node, m_nodeContext);
        break;
    case NodeTypes::Buffer:
    {
        const auto desc = node->GetProperty<_vlm_buffer_desc>(848);
        if (desc.element_type != VLM_BUFFER_ELEMENT_TYPE_INT32 && desc.element_type != VLM_BUFFER_ELEMENT_TYPE_FLOAT32)
            refuse("wrong desc.element_type", m_nodeContext);
        break;
    }
    case NodeTypes::Grid:
    {
        const vlm::SharedBytes indices = node->GetProperty<vlm::SharedBytes>(2358);
        GridVoxelCoordinates(node->GetProperty<vlm::UInt64>(2352), node->GetProperty<vlm::UInt64>(2353),
                             node->GetProperty<vlm::UInt64>(2354), indices.get(),
                             node->GetProperty<vlm::UInt64>(2359), node->GetProperty<unsigned int>(2360),
                             node->GetProperty<vlm::UInt64>(2356), m_nodeContext);
        break;
    }
    case NodeTypes::MaterialNode:
        ToShaderNodeType(static_cast<std::int32_t>(node->GetProperty<unsigned int>(KEY_MATERIAL_NODE_TYPE)),
                         m_nodeContext);
        break;
    case NodeTypes::PostEffect:
        ToPostEffectType(static_cast<std::int32_t>(node->GetProperty<unsigned int>(0)), m_nodeContext);
        break;
    case NodeTypes::Composite:
        ToCompositeType(static_cast<std::int32_t>(node->GetProperty<unsigned int>(1)), m_nodeContext);
        break;
    default:
        break;
    }
}

void Renderer::describeDisplayTexture(ApiNode* frameBuffer)
{
    const unsigned int name = frameBuffer->GetProperty<unsigned int>(4870);
    const std::int32_t level = frameBuffer->GetProperty<std::int32_t>(4869);
    cmx::gl::GlInterop& gl = cmx::gl::glInterop();
    int width = 0, height = 0, internalFormat = 0;
    // Layers without a binding step answer for the texture by name alone.
    const bool bound = gl.bindTexture(name);
    const bool known = gl.getTextureInfo(name, level, &width, &height, &internalFormat);
    // Undone before the result is judged, so that an exception from the checks below cannot leave
    // the texture bound.
    if (bound)
        gl.unbindTexture();
    // The sizes are signed here but stored unsigned; without this test a negative one would turn
    // into a huge resolution.
    if (!known || width < 0 || height < 0)
        CheckEngineError(RENDERER_SOURCE, __LINE__, OV_ERROR_NOT_SUPPORTED, "",
                         "OrvellFrameBuffer: Can't create Orvell object", m_nodeContext);
    const std::uint32_t componentType = GlTextureComponentType(internalFormat, m_nodeContext);
    frameBuffer->SetProperty<_vlm_image_format>(4865, _vlm_image_format{4, componentType});
    frameBuffer->SetProperty<_vlm_framebuffer_desc>(
        4866, _vlm_framebuffer_desc{static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)});
}

// Gives the per-kind set a node belongs in, or null for kinds that have none. Creation, its
// rollback and deletion all ask here, so the answer for a node must stay the same over its life:
// if its material type changed in between, the erase would miss the set it was put in.
std::unordered_set<Renderer::ApiNode*>* Renderer::kindListOf(ApiNode* node)
{
    switch (node->GetType())
    {
    case NodeTypes::Scene:
        return &m_listedScenes;
    case NodeTypes::PostEffect:
        return &m_listedPostEffects;
    case NodeTypes::Composite:
        return &m_listedComposites;
    case NodeTypes::MaterialNode:
        // The property is tested first because reading a missing one throws, and this also runs
        // inside the exception handler of OnNodeCreate.
        return node->HasProperty(KEY_MATERIAL_NODE_TYPE) &&
                       isResourceMaterialType(node->GetProperty<unsigned int>(KEY_MATERIAL_NODE_TYPE))
                   ? &m_listedResourceNodes
                   : nullptr;
    default:
        return nullptr;
    }
}

void Renderer::OnNodeCreate(ApiNode* node)
{
    if (node == nullptr)
        return;
    try
    {
        if (!m_listedNodes.insert(node).second)
            refuse("creating already existing node.", m_nodeContext);
        checkCreationData(node);
        // The kind is listed only after the data checks have passed, but before the engine object
        // exists. Code walking these sets must therefore cope with a node whose engine object is
        // still null, as the post effect loop in deleteEngineObject does.
        if (std::unordered_set<ApiNode*>* kind = kindListOf(node))
            kind->insert(node);
        if (node->GetType() == NodeTypes::MaterialNode)
        {
            createShaderNodeFor(node);
        }
        else
        {
            createEngineObject(node);
            // The engine object starts at the world's origin: placed relative to the rendering
            // origin, or about its rebased data, it takes its placement as rendered now.
            if (placedApart(node))
                sendRenderedPlacement(node);
        }
    }
    catch (const HxException&)
    {
        // A node whose creation failed must not stay in the lists, since later walks would reach a
        // node the renderer never took on. The exception then goes on to the caller.
        m_listedNodes.erase(node);
        if (std::unordered_set<ApiNode*>* kind = kindListOf(node))
            kind->erase(node);
        throw;
    }
}

// Makes the engine counterpart of a node and stores it under KEY_ENGINE_OBJECT, where later
// updates and deletion find it. Engine errors are checked before the object is recorded, so a
// failed call does not leave its result on the node. Without an engine interface nothing is made
// and the node simply has no counterpart.
void Renderer::createEngineObject(ApiNode* node)
{
    Api* api = m_api.get();
    if (api == nullptr)
        return;
    auto record = [node](Orvell::Node* object) { node->AddProperty<Orvell::Node*>(KEY_ENGINE_OBJECT, object); };
    // A light made directly by the engine, of the engine kind.
    auto makeLight = [&](const char* name, s32 kind) {
        LightBase* light = CreateLight(api, name, kind);
        OV_CHECK_ENGINE_ERROR(api, "OrvellLight: can't create Orvell object", m_nodeContext);
        record(light);
        attachToContext(api, light);
    };
    switch (node->GetType())
    {
    case NodeTypes::Scene:
    {
        Scene* scene = CreateScene(api, "", m_nodeRenderContext);
        OV_CHECK_ENGINE_ERROR(api, "OrvellContext: can't create Orvell object", m_nodeContext);
        record(scene);
        break;
    }
    case NodeTypes::Camera:
    {
        Camera* camera = CreateCamera(api, "camera");
        OV_CHECK_ENGINE_ERROR(api, "OrvellCamera: can't create Orvell object", m_nodeContext);
        Orvell::Node* object = camera;
        record(object);
        set4f(api, object, "near", 0.01f, 0.0f, 0.0f, 0.0f);
        set4f(api, object, "far", 10000.0f, 0.0f, 0.0f, 0.0f);
        attachToContext(api, object);
        // Gives the new camera its first lens values by the same path as later changes. That
        // method looks the engine object up through the node, so it must run after the object has
        // been recorded.
        OnCameraPropertyChanged(node);
        break;
    }
    case NodeTypes::FrameBuffer:
    {
        // The key exists, holding null, before the engine object is made.
        record(nullptr);
        // Frame buffers over display textures keep to the size and format taken at the check;
        // their pixels are the texture's.
        if (const unsigned int texture = node->GetProperty<unsigned int>(4870); texture != 0)
        {
            FrameBufferBase* shared = CreateFrameBufferFromGLTexture(api, "framebuffergl", texture);
            OV_CHECK_ENGINE_ERROR(api, "OrvellFrameBuffer: Can't create Orvell object", m_nodeContext);
            // The key was added above, so the value is set here, not added a second time. If
            // creation throws in between, the node holds null and deleteEngineObject returns at
            // once.
            node->SetProperty<Orvell::Node*>(KEY_ENGINE_OBJECT, shared);
            break;
        }
        const std::uint32_t format = ToFrameBufferFormat(node->GetProperty<_vlm_image_format>(4865), m_nodeContext);
        const _vlm_framebuffer_desc desc = node->GetProperty<_vlm_framebuffer_desc>(4866);
        FrameBufferBase* frameBuffer = CreateFrameBuffer(api, "framebuffer", static_cast<s32>(format));
        OV_CHECK_ENGINE_ERROR(api, "OrvellFrameBuffer: Can't create Orvell object", m_nodeContext);
        set4f(api, frameBuffer, "resolution", static_cast<float>(desc.fb_width), static_cast<float>(desc.fb_height),
              0.0f, 0.0f);
        if (getLastError(api) != 0)
        {
            // Not left to the render context: the failed node goes without its frame buffer.
            const int code = getLastError(api);
            // Code and message are taken before the frame buffer is deleted, so the report does
            // not depend on what that call does to the engine's error state. The string is a copy
            // for the same reason.
            const std::string message = getLastErrorMessage(api);
            deleteObject(api, frameBuffer);
            CheckEngineError(RENDERER_SOURCE, __LINE__, code, message.c_str(),
                             "OrvellFrameBuffer: Can't apply the setting", m_nodeContext);
        }
        node->SetProperty<Orvell::Node*>(KEY_ENGINE_OBJECT, frameBuffer);
        break;
    }
    case NodeTypes::Mesh:
    {
        ShapeBase* mesh = createMeshObject(node);
        OV_CHECK_ENGINE_ERROR(api, "Orvell: Can't create Mesh Orvell object", m_nodeContext);
        record(mesh);
        attachToContext(api, mesh);
        // A mesh starts with one description carrying the default shader, so it has a material
        // before one is assigned. The call binds it to the recorded engine object and must come
        // after record.
        getMaterialDesc(node);
        break;
    }
    case NodeTypes::Instance:
    {
        // The instance is built on the engine object of the node it refers to, so that node has to
        // be created first.
        Orvell::Node* base = FindEngineObject(node->GetProperty<vlm::NodeRef>(5633));
        ShapeBase* instance = CreateInstance(api, "instance", base);
        OV_CHECK_ENGINE_ERROR(api, "OrvellInstance: can't create Orvell object", m_nodeContext);
        // A null result without an engine error is refused as well; recording it would leave an
        // instance node that looks created but has nothing behind it.
        if (instance == nullptr)
            refuse("OrvellInstance: can't create Orvell object", m_nodeContext);
        record(instance);
        break;
    }
    case NodeTypes::PointLight:
        makeLight("pointlight", 0);
        break;
    case NodeTypes::DirectionalLight:
        makeLight("directionallight", 2);
        break;
    case NodeTypes::SpotLight:
        makeLight("spotlight", 1);
        break;
    case NodeTypes::IESLight:
        makeLight("ieslight", 6);
        break;
    case NodeTypes::PostEffect:
        createPostEffectObject(node);
        break;
    default:
        // Kinds without a case above arrive here, among them environment and sky lights, volumes
        // and curves. Deletion has a matching default, so a kind given its own case here needs its
        // counterpart in deleteEngineObject.
        createResourceObject(node);
        break;
    }
}

void Renderer::OnCameraPropertyChanged(ApiNode* camera)
{
    Orvell::Node* object = FindEngineObject(camera);
    if (object == nullptr || !m_api)
        return;
    const VelkorLumetra::float2 sensor = camera->GetProperty<VelkorLumetra::float2>(519);
    // Field of view, lens radius and sensor size are computed together, so a change to one camera
    // property resends all of them.
    const CameraLens lens =
        ComputeCameraLens(camera->GetProperty<float>(518), camera->GetProperty<float>(514), sensor.x, sensor.y);
    Api* api = m_api.get();
    set4f(api, object, "fov", lens.fov, 0.0f, 0.0f, 0.0f);
    set4f(api, object, "lensr", lens.lensRadius, 0.0f, 0.0f, 0.0f);
    set4f(api, object, "sensorsize", lens.sensorWidth, lens.sensorHeight, 0.0f, 0.0f);
    OV_CHECK_ENGINE_ERROR(api, "Orvell camera can't apply the setting", m_nodeContext);
}

// Undoes createEngineObject according to who holds the object. Kinds with a creation reference are
// dropped by the render context and then released; frame buffers have only the context's hold.
// Clearing the stored pointer afterwards makes a second call return at the first test.
void Renderer::deleteEngineObject(ApiNode* node)
{
    Orvell::Node* object = FindEngineObject(node);
    if (object == nullptr)
        return;
    switch (node->GetType())
    {
    case NodeTypes::Scene:
    case NodeTypes::Camera:
    case NodeTypes::Mesh:
    case NodeTypes::Instance:
    case NodeTypes::PointLight:
    case NodeTypes::DirectionalLight:
    case NodeTypes::SpotLight:
    case NodeTypes::IESLight:
        // The render context lets go of what it holds, then the creation reference goes.
        if (m_api)
            deleteObject(m_api.get(), object);
        releaseObject(object);
        // The node no longer leads to the released object.
        node->GetProperty<Orvell::Node*>(KEY_ENGINE_OBJECT) = nullptr;
        break;
    case NodeTypes::FrameBuffer:
        // No AOV slot of the render context and no post effect may lead to it any more.
        if (m_nodeRenderContext != nullptr)
        {
            Option& options = m_nodeRenderContext->getOptions();
            // The slots are taken by reference because they are compared and cleared in place; a
            // copy would leave the options pointing at the deleted frame buffer.
            for (FrameBufferBase*& slot : options.m_aovs)
            {
                if (slot == object)
                    slot = nullptr;
            }
        }
        if (m_api)
        {
            for (ApiNode* listed : m_listedPostEffects)
            {
                Orvell::Node* effect = FindEngineObject(listed);
                if (effect == nullptr)
                    continue;
                for (const char* end : {"in", "out"})
                {
                    // Each end is compared first, so an effect keeps its other input or output
                    // when only one of them used this frame buffer.
                    if (getNode(m_api.get(), effect, end) == object)
                        setNode(m_api.get(), effect, end, nullptr);
                }
            }
            // Held by the render context alone: it lets go of it.
            deleteObject(m_api.get(), object);
        }
        node->GetProperty<Orvell::Node*>(KEY_ENGINE_OBJECT) = nullptr;
        break;
    case NodeTypes::PostEffect:
        deletePostEffectObject(node, object);
        break;
    default:
        deleteResourceObject(node, object);
        break;
    }
}

// Makes a new description on each call and appends it to the shape's list; it does not look up an
// earlier one. Only the first is bound to the whole shape, later ones are left for the caller to
// bind. The list owns them until ReleaseMaterialDescs, so callers must not release the result.
gm::GraphMaterialDesc* Renderer::getMaterialDesc(ApiNode* shapeNode)
{
    auto* desc = new gm::GraphMaterialDesc();
    desc->m_surfaceShader = dynamic_cast<gm::ShaderNodeBase*>(m_defaultShader);
    std::list<gm::GraphMaterialDesc*>& descs = m_materialDescs[shapeNode];
    descs.push_back(desc);
    if (descs.size() == 1)
        setMaterial(m_api.get(), FindEngineObject(shapeNode), desc);
    if (GraphMaterialSystem* system = graphMaterialSystem())
        system->addMaterial(desc);
    return desc;
}

// Drops all descriptions of a shape and the records of which shaders it wears. Calling it for a
// shape without descriptions does nothing, and that includes leaving the wearing records alone.
void Renderer::ReleaseMaterialDescs(ApiNode* shapeNode)
{
    auto it = m_materialDescs.find(shapeNode);
    if (it == m_materialDescs.end())
        return;
    ApiImpl* impl = getImpl(m_api.get());
    auto* system = impl != nullptr ? dynamic_cast<GraphMaterialSystem*>(impl->getMaterialSystem()) : nullptr;
    // Unbound from the shape's faces first (the caller), then unlisted and released in order.
    for (gm::GraphMaterialDesc* desc : it->second)
    {
        // The material system lets go before the release, otherwise its list could lead to a freed
        // description. With no system the descriptions are still released.
        if (system != nullptr)
            system->removeMaterial(desc);
        desc->release();
    }
    m_materialDescs.erase(it);
    auto worn = m_shadersWornBy.find(shapeNode);
    if (worn != m_shadersWornBy.end())
    {
        // The two maps mirror each other and must change together. If shape A wears s1 and s2
        // while B wears s1 too, dropping A leaves s1 with B alone and removes the entry of s2, so
        // no empty sets remain.
        for (const gm::ShaderNodeBase* shader : worn->second)
        {
            auto wearing = m_shapesWearing.find(shader);
            if (wearing == m_shapesWearing.end())
                continue;
            wearing->second.erase(shapeNode);
            if (wearing->second.empty())
                m_shapesWearing.erase(wearing);
        }
        m_shadersWornBy.erase(worn);
    }
}

void Renderer::detachFromScenes(ApiNode* node, HalvexSG::PropertyKey listKey)
{
    // Notifications may change the listed scenes: walk a copy, skipping scenes that went meanwhile.
    const std::vector<ApiNode*> listed(m_listedScenes.begin(), m_listedScenes.end());
    for (ApiNode* scene : listed)
    {
        if (m_listedScenes.count(scene) == 0)
            continue;
        // A reference to the scene's own property, so the erase changes the scene itself. Scenes
        // that did not list the node are passed over without a notification.
        NodeSet& members = scene->GetProperty<NodeSet>(listKey);
        if (members.erase(node) == 0)
            continue;
        HalvexSG::NodeListChange change(1, node);
        scene->NotifyPropertyChanged(listKey, &change);
    }
}

void Renderer::forgetEngineReferences(ApiNode* node)
{
    Orvell::Node* object = FindEngineObject(node);
    if (object == nullptr)
        return;
    const NodeTypes type = node->GetType();
    if (type == NodeTypes::FrameBuffer || type == NodeTypes::Composite || type == NodeTypes::LUT)
        forgetCompositeReferences(object);
    // A data buffer still held as the resource of a material node's shader node.
    if (node->GetType() == NodeTypes::Buffer)
    {
        for (ApiNode* listed : m_listedResourceNodes)
        {
            gm::ShaderNodeBase* shaderNode = FindShaderNode(listed);
            // Input word 0 holds the resource as an address, so it is compared with the engine
            // object's address. This has to happen while the object still exists and is still
            // recorded on its node.
            if (shaderNode != nullptr && shaderNode->getInputWord(0) == reinterpret_cast<std::uint64_t>(object))
                shaderNode->setResource(nullptr);
        }
        // Nor may the engine's registry of data buffers keep it.
        ApiImpl* impl = getImpl(m_api.get());
        const DataBuffer* buffer = dynamic_cast<const DataBuffer*>(object);
        if (buffer != nullptr && impl != nullptr && impl->getDataBufferManager() != nullptr)
            impl->getDataBufferManager()->remove(buffer);
    }
}

// Deletes the nodes a material brought with it: the components of a standard material, then those
// in its owned set. A material without a scene graph is left as it is. The shared pointer keeps
// the graph alive while its nodes are being deleted.
void Renderer::deleteOwnedNodes(ApiNode* materialNode)
{
    const vlm::SharedSceneGraph graph = readOr<vlm::SharedSceneGraph>(materialNode, KEY_SCENE_GRAPH, nullptr);
    if (!graph)
        return;
    if (readOr<bool>(materialNode, KEY_IS_STANDARD, false))
    {
        // Copy first: each deletion notifies again and may change the map.
        std::vector<ApiNode*> components;
        for (const auto& entry : materialNode->GetProperty<std::map<StandardMaterialComponent, void*>>(KEY_STANDARD_COMPONENTS))
        {
            auto* component = static_cast<ApiNode*>(entry.second);
            // Empty components are skipped, and so is the material itself, which is already being
            // deleted and would otherwise be deleted again from within its own notification.
            if (component != nullptr && component != materialNode)
                components.push_back(component);
        }
        for (ApiNode* component : components)
        {
            if (graph->ContainsNode(component))
                graph->DeleteNode(component);
        }
    }
    NodeSet& owned = materialNode->GetProperty<NodeSet>(KEY_OWNED_NODES);
    const std::vector<ApiNode*> implicit(owned.begin(), owned.end());
    for (ApiNode* n : implicit)
    {
        // An earlier deletion in this walk may have taken the node with it, so the graph is asked
        // before each one.
        if (graph->ContainsNode(n))
            graph->DeleteNode(n);
    }
    materialNode->GetProperty<NodeSet>(KEY_OWNED_NODES).clear();
}

// Takes a node out in a fixed order: material descriptions, scene lists, engine references, its
// engine object, and the renderer's own lists last. The earlier steps find the engine object
// through the node, so deleteEngineObject, which clears that pointer, must stay after them.
void Renderer::OnNodeDelete(ApiNode* node)
{
    if (node == nullptr)
        return;
    const NodeTypes type = node->GetType();
    m_dataCentres.erase(node);
    if (type == NodeTypes::Mesh || type == NodeTypes::Instance || type == NodeTypes::Curve)
    {
        // The engine shape may outlive the node (an instance still holds it): it lets go of the
        // descriptions before they are released.
        Orvell::Node* shape = FindEngineObject(node);
        // The node type is tested before the static cast, because the object found is only known
        // as a general engine node.
        if (shape != nullptr && shape->getNodeType() == NODE_SHAPE && m_materialDescs.count(node) != 0)
            static_cast<ShapeBase*>(shape)->setMaterial(nullptr);
        ReleaseMaterialDescs(node);
    }
    const HalvexSG::PropertyKey listKey = sceneListKey(type);
    if (listKey != 0)
        detachFromScenes(node, listKey);
    forgetEngineReferences(node);

    switch (type)
    {
    case NodeTypes::Context:
        if (m_compositor != nullptr)
            releaseObject(m_compositor);
        m_compositor = nullptr;
        // This pointer is what refusals and engine error reports name as their context, so it must
        // not outlive the context node.
        m_nodeContext = nullptr;
        break;
    case NodeTypes::Scene:
        m_sceneEnvLights[node] = nullptr;
        // The background's registration goes with the scene, as when it is cleared.
        if (Orvell::Node* engineScene = FindEngineObject(node))
            releaseBackgroundImage(engineScene);
        break;
    case NodeTypes::MaterialNode:
        deleteShaderNodeOf(node);
        // The deletions made here come back into OnNodeDelete, and by then the material's own
        // shader node is already gone.
        deleteOwnedNodes(node);
        break;
    case NodeTypes::Camera:
    case NodeTypes::Mesh:
    case NodeTypes::Instance:
    case NodeTypes::PointLight:
    case NodeTypes::DirectionalLight:
    case NodeTypes::SpotLight:
    case NodeTypes::EnvironmentLight:
    case NodeTypes::SkyLight:
    case NodeTypes::IESLight:
    case NodeTypes::HeteroVolume:
    case NodeTypes::Curve:
    case NodeTypes::Grid:
        // The map's values are light nodes, so a deleted one is looked for in all scenes. Entries
        // are emptied, not erased, which keeps the scene's key and leaves the loop's iteration
        // valid.
        for (auto& entry : m_sceneEnvLights)
        {
            if (entry.second == node)
                entry.second = nullptr;
        }
        break;
    default:
        break;
    }
    deleteEngineObject(node);
    m_listedNodes.erase(node);
    // kindListOf reads the node's type and properties, so this depends on the node still being
    // intact when the notification arrives.
    if (std::unordered_set<ApiNode*>* kind = kindListOf(node))
        kind->erase(node);
}
}  // namespace Orvell
